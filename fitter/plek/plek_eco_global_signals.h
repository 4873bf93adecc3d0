// The signals that drive global networks (the global-signal report) and the
// device's sector-space transform.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "dev/dev_clock.h"

class DEV_DEVICE;
class NLX_ATOM_NETLIST;
class NLX_ATOM_OTERM;

// The device's mapping from device coordinates to its grid of clock sectors
// (empty without a device or clock regions).
JIV::SECTOR_SPACE_TRANSFORM make_sector_space_transform(const DEV_DEVICE* device);
// [location of the source (its pad for an I/O buffer), global fan-out count]
// and, when its routed clock region covers sectors, one "Sectors (lx, ly) to
// (hx, hy)" line and one "SXlx SYly SXhx SYhy" line per sector box.
std::vector<std::string> make_global_signal_row(const NLX_ATOM_OTERM* oterm,
                                                const JIV::SECTOR_SPACE_TRANSFORM& transform);
// One row per user name of an output that feeds global inputs (the first
// output met in the node walk keeps a shared name).
std::unordered_map<std::string, std::vector<std::string>> collect_global_signals(
    const NLX_ATOM_NETLIST* netlist, const JIV::SECTOR_SPACE_TRANSFORM& transform);
