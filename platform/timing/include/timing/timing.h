// The timing library: timing netlist, delay model, static timing analysis
// and the incremental-update utilities.
#pragma once

#include "timing/huo.h"
#include "timing/kem.h"
#include "timing/sta.h"
#include "timing/sta_summary.h"
#include "timing/timing_model.h"
#include "timing/timing_rowclock.h"
#include "timing/wiv.h"
