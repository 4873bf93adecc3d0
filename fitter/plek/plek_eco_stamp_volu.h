// Pipeline registers in the routing at partition boundaries.
#pragma once

#include <cstddef>

#include <tcl.h>

class OBIK_ARGS;

// Removes, pass after pass until none is left, every register placed in the
// routing that is driven by a boundary port or a box or drives one (a
// register whose only fan-out is a memory input stays); its fan-outs are
// connected to its source. Returns the number removed.
size_t remove_cross_partition_volu();
// The word: always succeeds.
bool handle_remove_cross_partition_volu(Tcl_Interp* interp, const OBIK_ARGS& args);
