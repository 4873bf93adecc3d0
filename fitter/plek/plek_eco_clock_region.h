// The clock-region assignment of a clock output, written when the clocks of
// the design are reassigned, so that the following clock planning keeps the
// clock in that region.
#pragma once

#include <set>
#include <string>

class ARX_ASSIGNMENT;
class DEV_DIE_INFO;
class NLX_ATOM_OTERM;

// Writes a CLOCK_REGION assignment (type 1224, kind '%', flags 5 and 14, the
// output's instance name as option target) for the clock output `oterm`
// into the assignments of its netlist's root source component. `region`:
// "" or "auto" (any case) make none; "chip" (any case) covers the device,
// "SX0 SY0 SX<nx-2> SY<ny-2>"; four "/"-separated tokens x1/y1/x2/y2 (runs of
// "/" count as one) give "SX<x1> SY<y1> SX<x2> SY<y2>"; any other text makes
// none. A clock output of an IO buffer is assigned under its pad's output.
// Returns the assignment made, or null when none was.
ARX_ASSIGNMENT* redo_clock_of_oterm(NLX_ATOM_OTERM* oterm, const std::string& region);

// The sectors (row * columns + column) a clock source may use: those of its
// latest CLOCK_REGION assignment; empty for the whole die, {-1} for a region
// that holds no sector of the die.
std::set<int> clock_region_sectors(const NLX_ATOM_OTERM* source, const DEV_DIE_INFO* die);
