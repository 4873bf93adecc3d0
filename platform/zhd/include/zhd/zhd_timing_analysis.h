// The one way a design's timing is analysed, whoever asks.
#pragma once

#include <functional>

#include "zhd/zhd_env.h"

// The timing analysis of the environment's design as it is now, for every
// reader of a design: the compile flow's summary, the load, the shell's
// timing commands, the full ECO timing update and so the commit (through
// which the recompile, the merge and the tap flows store their designs) and
// the merge's own timing steps. The timing utility (made when missing, the call
// recorded with the caller's request type, invoke mode and timing models,
// which select nothing else), every delay derived again from the netlist,
// placement and routing (changes no hook reported and delays written
// straight onto edges included) and the whole design analysed at the
// current corner. A stored design therefore gets one answer from every
// program and word that reads it. Null with env.last_error() when the
// design cannot be timed.
TREN_WIV_UTILITY* zhd_analyse_timing(TREN_ENV& env, int request_type, int invoke_mode, int timing_models = 5);

// zhd_analyse_timing in two halves: the timing utility it analyses (made
// when missing, null with env.last_error() as there), and in `analyse` the
// analysis it would run next, which the caller runs before it reads a time.
// The analysis reads the design and writes the timing netlist only: it may
// run on a thread of its own while the design is read, not changed.
TREN_WIV_UTILITY* zhd_timing_to_analyse(TREN_ENV& env, int request_type, int invoke_mode,
                                        std::function<void()>* analyse, int timing_models = 5);
