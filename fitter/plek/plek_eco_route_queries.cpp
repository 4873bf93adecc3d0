// Read-only routing questions: TLPs, pipeline-register chains, the clock-pulse
// input of a clock route and walks over the routing records.
#include "plek_eco_route_queries.h"

#include <algorithm>
#include <unordered_set>

#include "dev/dev.h"
#include "dev/dev_utils.h"
#include "dev/rgv_place.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_lur.h"
#include "plek_eco_masks.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

namespace {

// The port type through which a path is followed backwards from a register's output to its input.
constexpr DB_INPUT_PORT_TYPE k_data_input = DB_INPUT_PORT_TYPE(20);

// The node must not be null, but the result can be. The callers differ there:
// count_tlp_fanout_registers returns -1, while count_volu_chain raises an internal error.
NLX_ATOM_ITERM* data_input_of(const NLX_ATOM_NODE* node) { return node->get_input_term_by_type(k_data_input, 0); }

}  // namespace

// Null when there is no environment yet. The walks below that need the routing treat this as an
// internal error.
NLX_RE_ROUTING* get_chip_routing()
{
  TREN_ENV* env = TREN_ENV::get_env();
  return env ? env->get_routing() : nullptr;
}

const RGV_ROUTE_INFO* get_current_route_info()
{
  DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  return die ? die->get_route_info() : nullptr;
}

// The top bit of the location index marks a place in the routing. The unplaced value is tested
// separately, so that a register without a place is not taken for one in the routing.
bool is_in_routing_register(const NLX_ATOM_NODE* node)
{
  if (!node || !node->is_ff()) return false;
  const uint32_t location = node->get_location_index();
  return location != NLX_LOCATION_UNPLACED && (location & 0x80000000u) != 0;
}

namespace {

// The first ports with routing of their own downstream of `iterm`, depth first
// with a stack: a popped port with routing is taken; from any other port the
// walk goes on with every fan-out of every output of its node when
// `passes_through` says so. Each port is visited once, so a loop of unrouted
// ports ends.
template <typename PASSES>
std::vector<NLX_ATOM_ITERM*> first_routed_ports_downstream(NLX_ATOM_ITERM* iterm, PASSES passes_through)
{
  std::vector<NLX_ATOM_ITERM*> out;
  if (!iterm) return out;
  const NLX_RE_ROUTING* routing = get_chip_routing();
  if (!routing) PLEK_INTERNAL_ERROR("routing");
  std::vector<NLX_ATOM_ITERM*> stack{iterm};
  // The start port counts as visited, so a loop that leads back to it does not queue it again.
  std::unordered_set<const NLX_ATOM_ITERM*> seen{iterm};
  while (!stack.empty()) {
    NLX_ATOM_ITERM* t = stack.back();
    stack.pop_back();
    // The walk does not look behind a routed port. If the start port has routing, it is the sole
    // result.
    if (has_iterm_routing(t, routing)) {
      out.push_back(t);
      continue;
    }
    const NLX_ATOM_NODE* node = t->get_my_node();
    // A refused node ends its branch without a result, so an unrouted port on it is silently left
    // out.
    if (!passes_through(node)) continue;
    for (NLX_ATOM_OTERM* o : node->oterms())
      for (NLX_ATOM_ITERM* f : o->fanout(NLX_TRAVERSE_FLATTEN))
        if (seen.insert(f).second) stack.push_back(f);
  }
  return out;
}

}  // namespace

// A routed port is its own end point. An unrouted one on a pipeline register whose output feeds
// two routed ports gives those two.
std::vector<NLX_ATOM_ITERM*> collect_tlp_end_points(NLX_ATOM_ITERM* iterm)
{
  // Paths continue through pipeline registers only (in the routing, or
  // waiting for a place there): behind a cell or a register in a block lies
  // another connection, not more of this one.
  return first_routed_ports_downstream(iterm, [](const NLX_ATOM_NODE* node) {
    return is_in_routing_register(node) || node->is_volu_register();
  });
}

// Unlike collect_tlp_end_points, this walk goes through every kind of node, so the ports it
// returns may belong to connections further down the logic.
std::vector<NLX_ATOM_ITERM*> collect_fanout_delays(NLX_ATOM_ITERM* iterm)
{
  return first_routed_ports_downstream(iterm, [](const NLX_ATOM_NODE*) { return true; });
}

// The root of the routing tree is preferred to the netlist source, because with registers in the
// routing the source is merely the nearest register while the root is the real start of the route.
// Without a usable root the source is returned, unless it is an unplaced pipeline register with no
// source record, which gives null.
NLX_ATOM_OTERM* find_routing_root_oterm(const NLX_ATOM_ITERM* iterm)
{
  const NLX_RE_ROUTING* routing = get_chip_routing();
  if (!routing) PLEK_INTERNAL_ERROR("routing");
  if (const int32_t sink = routing->find_sink_record(iterm); sink != -1) {
    const NLX_RE_ROUTING_PORT_REF ref = routing->get_port_ref(routing->get_root(sink));
    if (ref.is_output_atom_port()) return ref.get_oterm();
  }
  NLX_ATOM_OTERM* source = iterm->get_source(NLX_TRAVERSE_FLATTEN);
  if (!source || routing->find_source_record(source) != -1) return source;
  const NLX_ATOM_NODE* node = source->get_my_node();
  if (node->is_volu_register() && !node->is_placed()) return nullptr;
  return source;
}

// Counts the registers between the routing root and end_point, or between the root and port if
// port lies on that path. For driver, R1, R2, end_point the count is 2; with R2's input as port,
// one step lies behind it and the result is 2 - 1 = 1. A null port, or one off the path, gives the
// full count.
int count_tlp_fanout_registers(const NLX_ATOM_ITERM* end_point, const NLX_ATOM_ITERM* port)
{
  if (!end_point) PLEK_INTERNAL_ERROR("tlp_iterm");
  const NLX_ATOM_OTERM* driver = find_routing_root_oterm(end_point);
  int steps = 0;
  int port_steps = -1;
  std::unordered_set<const NLX_ATOM_NODE*> seen;
  for (const NLX_ATOM_ITERM* t = end_point;;) {
    if (t == port) port_steps = steps;
    const NLX_ATOM_OTERM* source = t->get_source(NLX_TRAVERSE_FLATTEN);
    if (source && source == driver) break;
    // A path that leaves its registers before it reaches the driver (the
    // routing and the netlist disagree until the next legalize) has no
    // segment count.
    const NLX_ATOM_NODE* reg = source ? source->get_my_node() : nullptr;
    // The set of visited registers ends a loop of registers, which would otherwise never reach the
    // driver.
    if (!reg || !reg->is_ff() || !seen.insert(reg).second) return -1;
    t = data_input_of(reg);
    if (!t) return -1;
    ++steps;
  }
  if (!port || port_steps < 0) return steps;
  return steps - port_steps;
}

// Counts the unbroken run of pipeline registers directly upstream that are unplaced or in the
// routing. For a register in a block, an unplaced one, one in the routing and then iterm, the
// result is 2.
int count_volu_chain(const NLX_ATOM_ITERM* iterm)
{
  if (!iterm) PLEK_INTERNAL_ERROR("iterm");
  int count = 0;
  const NLX_ATOM_ITERM* t = iterm;
  std::unordered_set<const NLX_ATOM_NODE*> seen;
  for (;;) {
    const NLX_ATOM_OTERM* source = t->get_source(NLX_TRAVERSE_FLATTEN);
    if (!source) break;
    const NLX_ATOM_NODE* node = source->get_my_node();
    if (!node->is_volu_register()) break;
    const uint32_t location = node->get_location_index();
    if (location != NLX_LOCATION_UNPLACED && (location & 0x80000000u) == 0) break;
    if (!seen.insert(node).second) break;  // a loop of pipeline registers counts each once
    ++count;
    t = data_input_of(node);
    if (!t) PLEK_INTERNAL_ERROR("iterm");
  }
  return count;
}

// A register that drives several inputs appears once, and the ids come out in ascending order.
std::set<uint32_t> collect_volu_register_sources(const std::vector<NLX_ATOM_NODE*>& nodes, const VOLU::UTIL& volu)
{
  std::set<uint32_t> out;
  for (const NLX_ATOM_NODE* node : nodes)
    for (const NLX_ATOM_ITERM* t : node->iterms()) {
      const NLX_ATOM_OTERM* source = t->get_source(NLX_TRAVERSE_FLATTEN);
      if (!source) continue;
      const NLX_ATOM_NODE* reg = source->get_my_node();
      if (!reg->is_volu_register()) continue;
      const uint32_t location = reg->get_location_index();
      // Only a place in a block passes, so the type lookup below is not asked about unplaced
      // registers or places in the routing.
      if (location == NLX_LOCATION_UNPLACED || (location & 0x80000000u) != 0) continue;
      if (volu.get_lab_volu_type(location) == 2) continue;
      out.insert(reg->get_id());
    }
  return out;
}

// Climbs from the sink towards the root and looks at everything each element could drive in the
// device, not just what this route uses. The match nearest the sink wins. An unrouted port or a
// route without a match gives -1.
int64_t find_clk_pulse_input_gid(const NLX_ATOM_ITERM* iterm, const NLX_RE_ROUTING& routing,
                                 const RGV_ROUTE_INFO& route_info)
{
  const int32_t sink = routing.find_sink_record(iterm);
  if (sink == -1) return -1;
  for (int32_t r = routing.get_parent(sink); r != -1; r = routing.get_parent(r)) {
    if (!routing.is_routing_element(r)) continue;
    const DEV_GID gid = routing.element_gid(r);
    for (auto it = route_info.begin_fanout_gids(gid), end = route_info.end_fanout_gids(gid); it != end; ++it) {
      // The route bit is added before the element and its block are looked up by this id.
      const DEV_GID fanout = DEV_GID(*it) | DEV_GID_ROUTE_BIT;
      const RGV_ROUTE_ELEMENT_PTR element = route_info.get_route_element(fanout);
      if (element && element->get_element_enum() == DEV_ELEMENT_CLK_PULSE_INPUT) {
        const DEV_GID block = route_info.get_blc_place_block_gid(fanout);
        if (block != DEV_ILLEGAL_GLOBAL_ID) return int64_t(block);
      }
    }
  }
  return -1;
}

int64_t clk_pulse_block_of_port(const NLX_ATOM_ITERM* iterm, const NLX_RE_ROUTING& routing,
                                const RGV_ROUTE_INFO& route_info)
{
  // The route has the first say. The netlist is asked when the route gives no block, and there the
  // port's direct driver must be a placed clock-pulse atom, since its location is used as a block
  // id.
  if (const int64_t block = find_clk_pulse_input_gid(iterm, routing, route_info); block >= 0) return block;
  const NLX_ATOM_OTERM* source = iterm->get_source(NLX_TRAVERSE_FLATTEN);
  const NLX_ATOM_NODE* pulse = source ? source->get_my_node() : nullptr;
  if (!pulse || pulse->get_atom_type() != NLX_ATOM_TYPE_CLK_PULSE || !pulse->is_placed()) return -1;
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  const RGV_PLACE_INFO* place = die ? die->get_place_info() : nullptr;
  if (!place || !place->get_place_block(DEV_GID(pulse->get_location_index()))) return -1;
  return int64_t(place->get_top_level_block_gid(DEV_GID(pulse->get_location_index())));
}

bool is_valid_routing_id(const NLX_RE_ROUTING& routing, int32_t id) { return routing.is_used_record(id); }

std::vector<int32_t> routing_record_children(const NLX_RE_ROUTING& routing, int32_t id)
{
  std::vector<int32_t> out;
  for (int32_t c = routing.raw_first_child(id); c != -1; c = routing.raw_next_sibling(c)) out.push_back(c);
  return out;
}

// The descent along first children finds the leaf to start from. If id is itself a leaf, it stops
// at once with first equal to id.
std::vector<int32_t> routing_record_dests(const NLX_RE_ROUTING& routing, int32_t id)
{
  std::vector<int32_t> out;
  int32_t first = id;
  while (routing.raw_first_child(first) != -1) first = routing.raw_first_child(first);
  for (ROUTING_LEAF_ITERATOR it{&routing, first, id}; it.current != -1; it.advance()) out.push_back(it.current);
  return out;
}

std::vector<int32_t> routing_path_of(const NLX_RE_ROUTING& routing, const NLX_ATOM_ITERM* iterm)
{
  std::vector<int32_t> out;
  for (int32_t r = routing.find_sink_record(iterm); r != -1; r = routing.raw_parent(r)) {
    out.push_back(r);
    // A path without repeats cannot be longer than the number of records, so a longer one proves
    // that the parent links form a loop.
    if (out.size() > size_t(routing.record_count())) PLEK_INTERNAL_ERROR("routing cycle");
  }
  // The climb starts at the sink, so the list is turned round to run from root to sink. An
  // unrouted port gives an empty list.
  std::reverse(out.begin(), out.end());
  return out;
}

// Returns the element nearest to b's sink that a's route uses as well, or 0 if there is none. If
// the routes read 7, 5, 3 and 9, 5, 3 from their sinks upwards, the result is 5. Element values
// are compared, not record ids, and the root record is left out because the walk stops at a record
// without a parent.
int32_t common_routing_element(const NLX_RE_ROUTING& routing, const NLX_ATOM_ITERM* a, const NLX_ATOM_ITERM* b)
{
  auto walk = [&](const NLX_ATOM_ITERM* t, auto&& visit) {
    int32_t r = routing.find_sink_record(t);
    while (r != -1 && routing.raw_parent(r) != -1) {
      if (NLX_RE_ROUTING::is_routing_element_value(routing.raw_element(r)) && visit(routing.raw_element(r)))
        return true;
      r = routing.get_parent(r);
    }
    return false;
  };
  std::set<int32_t> first;
  // Returning false keeps the walk going, so all of a's elements are gathered before b's route is
  // compared with them.
  walk(a, [&](int32_t value) {
    first.insert(value);
    return false;
  });
  int32_t found = 0;
  walk(b, [&](int32_t value) {
    if (!first.count(value)) return false;
    found = value;
    return true;
  });
  return found;
}

ROUTING_RECORD_TEXT describe_routing_record(const NLX_RE_ROUTING& routing, int32_t id)
{
  ROUTING_RECORD_TEXT out;
  const NLX_RE_ROUTING_PORT_REF ref = routing.get_port_ref(id);
  // Port records are sorted out first, so that the element value is read for the remaining records
  // alone.
  if (ref.is_output_atom_port()) {
    out.text = get_oterm_name(ref.get_oterm());
  } else if (ref.is_input_atom_port()) {
    out.text = get_iterm_name(routing.get_input_atom_port(ref));
  } else if (routing.raw_element(id) == -1) {
    out.text = "virtual";
  } else {
    out.is_number = true;
    // The value is shown unsigned: a stored -2 would read 4294967294.
    out.number = uint32_t(routing.raw_element(id));
    out.text = std::to_string(out.number);
  }
  return out;
}
