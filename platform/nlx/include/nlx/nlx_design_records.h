// Checks of single routing records of a design, for checks that look again
// only at what changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nlx/nlx_types.h"

class NLX_DESIGN;

// What nlx_check_saveable says of one routing record: "" when it is no port
// record or names a live port of the design's netlists.
std::string nlx_check_saveable_record(const NLX_DESIGN& design, int32_t record);
// What nlx_check_saveable says of the records a change touched: the
// records `records` and those of the terms of the atoms `atoms` still in
// the design. For a design that passed nlx_check_saveable before the change
// when the lists name every write since (no atom or term left the design).
std::string nlx_check_saveable_of(const NLX_DESIGN& design, const std::vector<int32_t>& records,
                                  const std::vector<NLX_ATOM_ID>& atoms);
