// Small decisions the recompile hands to the steps it calls: which device
// locations a RAM group may take, which inputs keep their routes across the
// rebuild of the netlist, which partitions are made writable, and in which
// order a LAB's inputs are taken; and the check that a port symbol is an
// input-port symbol.
//
// Each predicate keeps references to what it captured (never owns it): the
// captured objects must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "zsym/zsym.h"
#include "ztl/ztl_bbox.h"

class GOTE_VOLU_MANAGER;
class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;
class RGV_PLACE_INFO;
class ZHD_PARTITION;

using RR_LOCATION_TEST = std::function<bool(ZTL::POINT<int>)>;
using RR_ITERM_TEST = std::function<bool(const NLX_ATOM_ITERM*)>;
using RR_PARTITION_TEST = std::function<bool(const ZHD_PARTITION&)>;
using RR_ITERM_ORDER = std::function<bool(const NLX_ATOM_ITERM*, const NLX_ATOM_ITERM*)>;
// A number per input (a use count, or a slack: fewer first is worse first).
using RR_ITERM_COUNTS = boost::unordered_flat_map<const NLX_ATOM_ITERM*, int32_t>;

// An inclusive box (x1, y1, x2, y2) of device coordinates.
struct RR_REGION_BOX {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool holds(ZTL::POINT<int> p) const { return x1 <= p.x && p.x <= x2 && y1 <= p.y && p.y <= y2; }
};

// True for a RAM block (element types 261..263) at (x, y) that lies inside
// the device without its last column and row, and inside one of the boxes
// (any place when there are none).
RR_LOCATION_TEST ram_block_location_in_boxes(const int& width, const int& height, const RGV_PLACE_INFO& place,
                                             const std::vector<RR_REGION_BOX>& regions);
// A global input that no core clock can serve (the VOLU manager's view).
RR_ITERM_TEST global_iterm_without_core_clock(const GOTE_VOLU_MANAGER& volu);
// An input of a periphery atom whose global routing was switched off (global type 3).
RR_ITERM_TEST iterm_usage_kind_3();
// A non-global input fed by one of the outputs of `sources`.
RR_ITERM_TEST local_iterm_fed_from_set(const std::unordered_set<const NLX_ATOM_OTERM*>& sources);
// A partition that holds no logic-analyzer (debug) logic.
RR_PARTITION_TEST not_mbx_partition();
// The tie-off LUTs left dangling at the ports of a logic-analyzer (debug)
// partition's netlist: a LUT that a port drives directly and that drives
// nothing itself, taken only from a port that also drives something else
// (a port whose every load is such a LUT keeps them). Port by port, in
// fan-out order.
class NLX_ATOM_NETLIST;
class NLX_ATOM_NODE;
std::vector<NLX_ATOM_NODE*> rr_unused_port_tieoffs(const NLX_ATOM_NETLIST& debug_netlist);
// Inputs with fewer uses in `counts` first (no entry: 0 uses). The LAB
// reroute passes its slack map, so that the worst input comes first.
RR_ITERM_ORDER fewer_uses_first(const RR_ITERM_COUNTS& counts);

// The symbol as an input-port symbol: the null symbol passes; a symbol of
// another namespace is a broken invariant (internal error "Symbol <full name>
// does not belong to namespace <name>").
ZSYM_TYPED<ZSYM_NS_INPUT_PORT> check_symbol_namespace(ZSYM symbol);
