// The device's sector-space transform and the signals that drive global
// networks, for the clock-sector and global-signal reports.
#pragma once

#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

#include "dev/dev_clock.h"

class DEV_DEVICE;
class LUR_VOLU_LEGALITY;
class NLX_ATOM_NETLIST;
class NLX_ATOM_OTERM;

// The mapping from device coordinates to the device's grid of clock sectors
// (empty without a device or clock regions).
JIV::SECTOR_SPACE_TRANSFORM make_sector_space_transform(const DEV_DEVICE* device);

// One signal's row: [location of its source (the pad behind an I/O buffer's
// pad-side output), number of global inputs it feeds] and, when its routed
// clock region (as the legality's VOLU manager sees it) covers sectors, one
// "Sectors (lx, ly) to (hx, hy)" line per sector box and one line "SXlx SYly
// SXhx SYhy" per box, lines joined by "\n". A hierarchical source node is an
// internal error.
std::vector<std::string> make_global_signal_row(const NLX_ATOM_OTERM* oterm,
                                                const JIV::SECTOR_SPACE_TRANSFORM& transform,
                                                LUR_VOLU_LEGALITY& legality);

// Texts 3 and 4 of a row for sector boxes: the "Sectors" lines and the
// "SX SY" argument lines (both empty for no box).
std::pair<std::string, std::string> global_signal_sector_texts(const std::vector<ZTL::BBOX<2, int16_t>>& sectors);

// The rows of every output port with at least one global fan-out, keyed by
// the port's user name; of two ports with one name the first in the node walk
// keeps its row. Empty when the netlist has no global signal.
std::unordered_map<std::string, std::vector<std::string>> collect_global_signals(
    const NLX_ATOM_NETLIST* netlist, const JIV::SECTOR_SPACE_TRANSFORM& transform, LUR_VOLU_LEGALITY& legality);
