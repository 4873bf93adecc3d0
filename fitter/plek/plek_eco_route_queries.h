// Read-only questions about the chip routing and the connections it carries:
// top-level paths (TLPs) through registers placed in the routing, pipeline
// register chains, the clock-pulse input a clock route reaches, and walks over
// the routing records. The query words (get_info) and the routing words build
// on these; none of them changes the design.
//
// TLP: from the output at the root of a routing tree, through registers placed
// in the routing (their data inputs have no routing of their own), to the
// first input that has routing of its own, the TLP's end point. n registers
// give n + 1 segments, segment 0 leaving the driver.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class NLX_ATOM_ITERM;
class NLX_ATOM_NODE;
class NLX_ATOM_OTERM;
class NLX_RE_ROUTING;
class RGV_ROUTE_INFO;
namespace VOLU {
class UTIL;
}

// The chip routing of the loaded design (null without one).
NLX_RE_ROUTING* get_chip_routing();
// The route information of the current device's die (null without a device).
const RGV_ROUTE_INFO* get_current_route_info();

// A register placed on a routing element (location index with the top bit
// set, not all ones).
bool is_in_routing_register(const NLX_ATOM_NODE* node);

// The TLP end points reachable from `iterm`: depth first from the port; a port
// with routing of its own is an end point, an unrouted input of a pipeline
// register (in the routing or to be placed there) continues with every
// fan-out of every output of the register, and an unrouted input of any
// other node ends there (a cell or block register starts a new connection). Pop order (the last fan-out pushed is visited first); a port
// with routing answers itself. Each port is visited once, so a loop of
// unrouted registers ends.
std::vector<NLX_ATOM_ITERM*> collect_tlp_end_points(NLX_ATOM_ITERM* iterm);

// The first routed ports downstream of `iterm`: as collect_tlp_end_points,
// but an unrouted input of any node continues with every fan-out of every
// output of that node (cells included), so the answer is where the delays of
// routed connections begin again behind unrouted logic.
std::vector<NLX_ATOM_ITERM*> collect_fanout_delays(NLX_ATOM_ITERM* iterm);

// The driver of the TLP that ends at `iterm`: the output at the root of its
// routing; without routing its source, unless that is a pipeline register
// still to be placed (null then).
NLX_ATOM_OTERM* find_routing_root_oterm(const NLX_ATOM_ITERM* iterm);

// Walks back from the TLP end point through the registers of its path to the
// path's driver. With a null `port`: the number n of registers; with a port:
// n minus the steps taken to reach it (the end point itself, or a port off the
// path, gives n; the data input of the register nearest the driver gives 0).
// -1 when the walk leaves the registers before it reaches the driver (the
// netlist changed since the routing was made). A null end point is an
// internal error.
int count_tlp_fanout_registers(const NLX_ATOM_ITERM* end_point, const NLX_ATOM_ITERM* port);

// Consecutive pipeline registers (unplaced or placed in the routing) in front
// of the port, stepping through each one's data input.
int count_volu_chain(const NLX_ATOM_ITERM* iterm);

// Atom ids of the registers at block locations (LAB VOLU type other than 2)
// that drive an input of the nodes.
std::set<uint32_t> collect_volu_register_sources(const std::vector<NLX_ATOM_NODE*>& nodes, const VOLU::UTIL& volu);

// The place gid of the clock-pulse block whose input the port's routing
// passes: from the parent of the port's first sink record up to the root, the
// first routing element with a fan-out of kind CLK_PULSE_INPUT; -1 when the
// port is unrouted or its route passes none.
int64_t find_clk_pulse_input_gid(const NLX_ATOM_ITERM* iterm, const NLX_RE_ROUTING& routing,
                                 const RGV_ROUTE_INFO& route_info);

// The place gid of the clock-pulse block that serves the port: the block
// whose input its route passes (find_clk_pulse_input_gid), or, for a port
// that a placed clock-pulse generator drives (insert_clk_pulse put it
// there), the block that generator sits in; -1 when neither.
int64_t clk_pulse_block_of_port(const NLX_ATOM_ITERM* iterm, const NLX_RE_ROUTING& routing,
                                const RGV_ROUTE_INFO& route_info);

// Routing records: a routing id is valid when it names a record in use.
bool is_valid_routing_id(const NLX_RE_ROUTING& routing, int32_t id);
// The raw child links of a record, first child then next siblings.
std::vector<int32_t> routing_record_children(const NLX_RE_ROUTING& routing, int32_t id);
// The leaves under a record, left to right (a leaf answers itself).
std::vector<int32_t> routing_record_dests(const NLX_RE_ROUTING& routing, int32_t id);
// The records from the root down to the port's first sink record (empty when
// the port is unrouted), following the raw parent links.
std::vector<int32_t> routing_path_of(const NLX_RE_ROUTING& routing, const NLX_ATOM_ITERM* iterm);
// The routing element nearest the second port's sink that the first port's
// route also uses (element value as stored, below -1); 0 when none. Roots are
// never taken.
int32_t common_routing_element(const NLX_RE_ROUTING& routing, const NLX_ATOM_ITERM* a, const NLX_ATOM_ITERM* b);
// What a record stands for: the display name of its output or input atom
// port, "virtual", or the element value as an unsigned number in `number`.
struct ROUTING_RECORD_TEXT {
  std::string text;
  bool is_number = false;
  uint32_t number = 0;
};
ROUTING_RECORD_TEXT describe_routing_record(const NLX_RE_ROUTING& routing, int32_t id);
