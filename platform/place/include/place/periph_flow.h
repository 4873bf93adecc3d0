// The periphery steps of the fitter's flows (TUF_PERIPH_FLOW): the design's
// IO (pads with their input and output buffers), PLLs and clock buffers,
// placed before the core.
//
// early_place_load: at the planned snapshot the core is packed but nothing is
// placed; the early periphery placement puts every unplaced IO atom on a pad
// position now, inside its location constraints, pads first and each buffer
// beside its pad (place_atoms: the free position nearest the placed atoms it
// connects to, the middle of the die when there are none). Atoms that are
// placed already stay. All or nothing: when one atom finds no position, the
// atoms this call placed are unplaced again and the errors say which.
// The placement that follows keeps these atoms where they are.
//
// plan: the periphery planner of a design that is placed already (a
// recompile adds pins, PLLs or clock buffers): the positions place_atoms
// gives every unplaced periphery atom around the placed ones, pads first,
// each buffer beside its pad, then the PLLs, then the clock buffers (next to
// the PLL or pin that drives them), with `allowed` on top of the location
// constraints. Nothing is written to the atoms; the caller places them
// through its own checks (the edit engine checks each site's clock regions).
// All or nothing as above.
#pragma once

#include <vector>

#include "place/placer.h"

class NLX_DESIGN;
class NLX_ATOM_NODE;

struct PERIPH_PLAN {
  std::vector<std::string> errors;                             // no positions when not empty
  std::vector<std::pair<NLX_ATOM_NODE*, uint32_t>> positions;  // in the order to place them
  bool ok() const { return errors.empty(); }
};

class TUF_PERIPH_FLOW {
public:
  static PLACE_RESULT early_place_load(NLX_DESIGN& design, const PLACE_CONFIG& config = {});
  static PERIPH_PLAN plan(NLX_DESIGN& design, const PLACE_ALLOWED& allowed = {}, const PLACE_CONFIG& config = {});
  // Whether every periphery atom (IO, PLL, clock buffer) of the design is placed.
  static bool all_periphery_atoms_are_placed(const NLX_DESIGN& design);
};
