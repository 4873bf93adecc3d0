// The placement library: BLIF import, LAB rules, packing, placement and its checks.
#pragma once

#include "place/lab_rules.h"
#include "place/place_analytic.h"
#include "place/place_check.h"
#include "place/place_config.h"
#include "place/place_import.h"
#include "place/place_pack.h"
#include "place/place_partition.h"
#include "place/placer.h"
