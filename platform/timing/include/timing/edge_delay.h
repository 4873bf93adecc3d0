// Edge-delay constraints given to a live timing netlist: the work of the
// shell's `set_edge_delay` command. A statement names one LUT and the
// bounds of its data arcs (see timing_parse_edge_delay); the bounds join
// the timing netlist's constraints, so that every later derivation of the
// LUT's arcs keeps them, and with `immediate` they are written onto the
// arcs at once and the timing brought up to date, so that a delay some
// annotation wrote over them is replaced now.
#pragma once

#include <cstddef>
#include <string>

#include "timing/timing_model.h"

class KEM_NETLIST;

// What one statement did.
struct TIMING_EDGE_DELAY_APPLIED {
  std::string lut;           // the LUT's path
  TIMING_EDGE_DELAY bounds;  // the LUT's bounds after the statement
  size_t arcs_written = 0;   // data arcs given the bounds at once (immediate)
};

// Applies one set_edge_delay statement to `kem`. False with `why` when the
// statement does not read, is another command, or names no LUT of the
// design; nothing changes then.
bool timing_apply_edge_delay(KEM_NETLIST& kem, const std::string& statement, bool immediate,
                             TIMING_EDGE_DELAY_APPLIED* applied, std::string* why);
