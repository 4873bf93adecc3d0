// The placement checker: is the design's placement complete and legal?
#pragma once

#include <string>
#include <vector>

#include "place/lab_rules.h"

class NLX_DESIGN;

struct PLACE_CHECK_OPTIONS {
  bool require_all_placed = true;  // an unplaced atom is a problem
  LAB_RULES rules;
};

// One readable line per problem (empty when all is well):
// - an atom left unplaced (when required);
// - a location that does not suit the atom (kind of site, device range);
// - two atoms on one location;
// - an input or output buffer not on the pad position of the pad it is
//   wired to;
// - a LAB whose atoms break a LAB rule ("X3_Y4: ALE 2 (z 12-17): ...").
std::vector<std::string> place_check(const NLX_DESIGN& design, const PLACE_CHECK_OPTIONS& options = {});
