// Checks of single routing records of a design, for checks that look again
// only at what changed.
#pragma once

#include <cstdint>
#include <string>

class NLX_DESIGN;

// What nlx_check_saveable says of one routing record: "" when it is no port
// record or names a live port of the design's netlists.
std::string nlx_check_saveable_record(const NLX_DESIGN& design, int32_t record);
