// The partial-reconfiguration (PR) wire LUTs of partition netlists: their
// list by name and location, the comparison that insists that two
// implementations of a PR partition keep them in the same places, the one box
// to which a PR implementation partition may move, and, at activation, the
// move of the routing outside the partition from the live wire LUTs onto
// those of the state that replaces them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "plek_core_grid.h"

class LUR;
class NLX_ATOM_ITERM;
class NLX_ATOM_NETLIST;
class NLX_ATOM_NODE;
class NLX_ATOM_OTERM;
class NLX_RE_ROUTING;
class ZHD_PARTITION;

// (unit name, location index) per wire LUT, sorted by name, then by location
// as an unsigned number; an unplaced wire LUT has location 0xFFFFFFFF.
using PR_WIRELUT_LIST = std::vector<std::pair<std::string, unsigned>>;

// A PR input or output wire LUT.
bool is_pr_wirelut(const NLX_ATOM_NODE* node);
// The nodes of the netlist (its child netlists included) that the predicate
// accepts.
PR_WIRELUT_LIST collect_pr_wireluts(const NLX_ATOM_NETLIST* netlist,
                                    const std::function<bool(const NLX_ATOM_NODE*)>& predicate);
// Whether the netlist (its child netlists included) has a PR wire LUT.
bool has_pr_wireluts(const NLX_ATOM_NETLIST* netlist);
// Whether the two netlists have their PR wire LUTs under the same names at
// the same locations (an unplaced one matches only an unplaced one).
bool pr_wireluts_match(const NLX_ATOM_NETLIST* a, const NLX_ATOM_NETLIST* b);
// `box` moved by the displacement that carries the first PR wire LUT (by
// name) of the partition's current netlist onto the first of `netlist`. The
// partition must be a PR implementation partition for `netlist`, and both
// netlists must have PR wire LUTs (internal errors otherwise).
CORE_BOX pr_relocation_offset(const ZHD_PARTITION* partition, const NLX_ATOM_NETLIST* netlist, const CORE_BOX& box);

// What move_pr_wirelut_routing made: per stored input wire LUT's input, the
// sink records created for it; per stored output wire LUT's output, the root
// of the routing tree it now drives.
struct PR_WIRELUT_ROUTING {
  boost::unordered_flat_map<const NLX_ATOM_ITERM*, std::vector<int32_t>> inputs;
  boost::unordered_flat_map<const NLX_ATOM_OTERM*, int32_t> o_mapping;
};

// Before the live atoms of a PR implementation partition are deleted: moves
// the routing outside the partition from each live wire LUT of `src_netlist`
// onto the wire LUT of the same unit name in `dst_netlist` (the state being
// activated): the sinks of a live input wire LUT become sinks of the stored
// one under the same parents, the tree of a live output wire LUT is rooted at
// the stored one, and the live output is disconnected through the engine. The
// caller has checked that both netlists' wire LUTs agree in names and
// locations (pr_wireluts_match); a difference is an internal error.
PR_WIRELUT_ROUTING move_pr_wirelut_routing(NLX_ATOM_NETLIST* src_netlist, NLX_ATOM_NETLIST* dst_netlist,
                                           NLX_RE_ROUTING& routing, LUR& engine);
