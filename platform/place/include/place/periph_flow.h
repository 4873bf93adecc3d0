// The periphery steps of the fitter's flows (TUF_PERIPH_FLOW): the design's
// IO, pads with their input and output buffers, placed before the core.
//
// early_place_load: at the planned snapshot the core is packed but nothing is
// placed; the early periphery placement puts every unplaced IO atom on a pad
// position now, inside its location constraints, pads first and each buffer
// beside its pad (place_atoms: the free position nearest the placed atoms it
// connects to, the middle of the die when there are none). Atoms that are
// placed already stay. All or nothing: when one atom finds no position, the
// atoms this call placed are unplaced again and the errors say which.
// The placement that follows keeps these atoms where they are.
#pragma once

#include "place/placer.h"

class NLX_DESIGN;

class TUF_PERIPH_FLOW {
public:
  static PLACE_RESULT early_place_load(NLX_DESIGN& design, const PLACE_CONFIG& config = {});
  // Whether every IO atom of the design is placed.
  static bool all_periphery_atoms_are_placed(const NLX_DESIGN& design);
};
