// Routing at the partition borders of a divide-and-conquer compile: the
// virtual pins' stubs, the routing cache around a clock allocation, and the
// routing filter of a partition export (see plek_eco_dnc_partition_compile.h).
#include <algorithm>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "dev/dev_location.h"
#include "dev/rgv_route.h"
#include "legality/gote_volu_manager.h"
#include "legality/r7m.h"
#include "lur/lur.h"
#include "nlx/cut_atom.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_listener.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_dnc_grid.h"
#include "plek_eco_dnc_partition_compile.h"
#include "plek_eco_dnc_shell.h"
#include "plek_eco_dnc_vpin_info.h"
#include "plek_eco_glintrace_trace.h"
#include "plek_eco_lur.h"
#include "plek_utils.h"
#include "x3n3/x3n3.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_partition_db.h"

namespace {

constexpr int k_stub_depth_limit = 8;

std::string path_of(const NLX_ATOM_NODE* node)
{
  const ARX_INSTANCE_NAME* name = node ? node->get_instance_name() : nullptr;
  return name ? name->get_short_hpath() : safe_format("#{}", node ? node->get_id() : 0);
}

NLX_RE_ROUTING* live_routing()
{
  TREN_ENV* env = TREN_ENV::get_env();
  return env ? env->get_routing() : nullptr;
}

bool is_border_pin(const NLX_ATOM_NODE* node)
{
  return node && node->is_lcell_comb() &&
         (node->test_bit(NLX_ATOM_BITS_ECO_MODIFIED) || PLEK_ECO_DNC::is_dnc_vpin_node(node));
}

// The split partition ("dcp_<n>") whose netlist holds the node, directly or
// below; "" for the top and other partitions.
class PARTITION_OF {
public:
  PARTITION_OF()
  {
    if (const ZHD_DESIGN* design = ZHD_ROOT::get().get_design())
      for (const auto& p : design->partitions())
        if (!p->is_top() && p->get_netlist() && PLEK_ECO_DNC::is_dnc_partition_name(p->get_name()))
          m_names.emplace(p->get_netlist(), p->get_name());
  }
  std::string operator()(const NLX_ATOM_NODE* node) const
  {
    for (const NLX_ATOM_NETLIST* nl = node ? node->get_parent_netlist() : nullptr; nl;) {
      if (auto it = m_names.find(nl); it != m_names.end()) return it->second;
      const NLX_ATOM_NODE* box = nl->get_parent_blackbox();
      nl = box ? box->get_parent_netlist() : nullptr;
    }
    return {};
  }

private:
  std::unordered_map<const NLX_ATOM_NETLIST*, std::string> m_names;
};

// ------------------------------------------------------------ stub search

// Side of the box the pin lies on: 1 right of it, 2 left, 3 below, 4 above;
// 0 inside or diagonal to it.
int side_of(int x, int y, const NLX_TILE_BOX& box)
{
  if (x < box.xmin || x > box.xmax) {
    if (y < box.ymin || y > box.ymax) return 0;
    return x > box.xmax ? 1 : 2;
  }
  if (y >= box.ymin && y <= box.ymax) return 0;
  return y < box.ymin ? 3 : 4;
}
// The wire direction (route node code) heading from that side to the box.
int towards(int side) { return side == 1 ? 2 : side == 2 ? 1 : side == 3 ? 4 : 3; }
bool perpendicular(int side, int direction)
{
  const bool across = side == 1 || side == 2;
  return across ? (direction == 3 || direction == 4) : (direction == 1 || direction == 2);
}

// Whether an edge taken from `from`'s fan-out list belongs to the general
// routing (not the clock muxes, not a cell's dedicated output into a block
// or a global clock input, not a carry), as the route info classes edges;
// the list is not searched again for the edge, which on a device built for
// an area would read the whole die's list of a node near the area's edge.
bool general_edge(const RGV_ROUTE_GRAPH& graph, uint32_t from, uint32_t to)
{
  const uint16_t a = graph.kind(from), b = graph.kind(to);
  if (a == DEV_ELEMENT_SCLKMUX_RE && b == DEV_ELEMENT_SCLKMUX_RE) return false;
  if (a == DEV_ELEMENT_CELL_OUT && (b == DEV_ELEMENT_BLOCK_RE || b == DEV_ELEMENT_GCLK_IN)) return false;
  return a != DEV_ELEMENT_CARRY_OUT;
}

class STUB_SEARCH {
public:
  STUB_SEARCH(const RGV_ROUTE_INFO& ri, NLX_RE_ROUTING_MODIFIER& modifier, std::unordered_set<uint32_t>& used)
      : m_ri(ri), m_modifier(modifier), m_used(used)
  {}

  // The stub of one pin's output towards the box; false (nothing left
  // behind) when there is none within the depth limit.
  bool make(NLX_ATOM_OTERM* out, uint32_t start_node, const NLX_TILE_BOX& box, int side, size_t* elements)
  {
    m_box = box;
    m_side = side;
    m_failed.clear();
    NLX_RE_ROUTING& routing = m_modifier.routing();
    m_source = m_modifier.insert_source(out);
    if (m_source < 0) return false;
    m_any_direction = false;
    if (explore(start_node, 0) < 0) {
      // The wires of a cell's output are shared by the cells of its LAB: a
      // pin whose neighbours in the LAB took every wire towards the region
      // (or beside it) may leave by any other wire and turn later.
      m_any_direction = true;
      m_failed.clear();
      if (explore(start_node, 0) < 0) {
        m_modifier.erase(out);
        return false;
      }
      ++m_turned;
    }
    m_modifier.mark_as_changed();
    for (int32_t r : routing.preorder_subtree(m_source))
      if (routing.is_routing_element(r)) {
        m_used.insert(routing.element_gid(r));
        ++*elements;
      }
    return true;
  }

  // The stubs that had to leave by a wire heading away from the region.
  size_t turned() const { return m_turned; }

private:
  static constexpr int k_passes = 4;

  static uint32_t gid_of(uint32_t node) { return uint32_t(dev_gid_from_node(node)); }

  bool qualifies(int pass, const RGV_ROUTE_NODE& n) const
  {
    if (pass == 3) return m_any_direction && n.stub_flag != 0;
    if (n.stub_direction == towards(m_side)) return true;
    if (!perpendicular(m_side, n.stub_direction)) return false;
    return pass == 2 || (pass == 1 && n.stub_flag == 0);
  }

  // The record of `node` made for the stub below the source, or -1.
  int32_t explore(uint32_t node, int depth)
  {
    if (depth > k_stub_depth_limit) return -1;
    // Within one search the used wires do not change: an element that found
    // nothing at some depth finds nothing deeper either.
    if (auto it = m_failed.find(node); it != m_failed.end() && it->second <= depth) return -1;
    const RGV_ROUTE_ELEMENT_PTR element = m_ri.get_route_element(DEV_GID(gid_of(node)));
    if (!element) return -1;
    // The edges the graph holds: a device built for an area keeps the stubs
    // inside it (as the router does) instead of growing to the whole die.
    const RGV_ROUTE_GRAPH& graph = element->graph();
    const RGV_FANOUT_LIST list = graph.area_fanout(node);
    size_t plain = list.size();
    while (plain > 0 && (list[plain - 1] & RGV_EDGE_REDUNDANT_BIT)) --plain;
    for (int pass = 0; pass < k_passes; ++pass)
      for (size_t i = 0; i < plain; ++i) {
        const uint32_t f = list[i] & RGV_EDGE_NODE_MASK;
        if (!general_edge(graph, node, f)) continue;
        if (m_used.contains(gid_of(f))) continue;
        const RGV_ROUTE_ELEMENT_PTR next = m_ri.get_route_element(DEV_GID(gid_of(f)));
        if (!next || !qualifies(pass, next->get_route_node())) continue;
        const auto [x, y] = next->get_driver_xy();
        if (x >= m_box.xmin && x <= m_box.xmax && y >= m_box.ymin && y <= m_box.ymax) {
          m_used.insert(gid_of(f));
          return m_modifier.append_child(m_source, gid_of(node));
        }
        if (const int32_t below = explore(f, depth + 1); below >= 0)
          return m_modifier.insert_wire_as_parent(below, gid_of(node));
      }
    auto [it, fresh] = m_failed.emplace(node, depth);
    if (!fresh && depth < it->second) it->second = depth;
    return -1;
  }

  const RGV_ROUTE_INFO& m_ri;
  NLX_RE_ROUTING_MODIFIER& m_modifier;
  std::unordered_set<uint32_t>& m_used;
  std::unordered_map<uint32_t, int> m_failed;
  NLX_TILE_BOX m_box{};
  int m_side = 0;
  int32_t m_source = -1;
  bool m_any_direction = false;
  size_t m_turned = 0;
};

// Gives a pin's output that has no atom-to-chip mapping (in the service or
// the generator's own) the device ports the port map holds for it, in the
// generator's interface; false when it had one or the map holds none.
bool map_pin_output(R7M_DIRECTIVE_GENERATOR& generator, X3N3_PORT_MAP_DB& port_map, const RGV_ROUTE_INFO& ri,
                    const NLX_ATOM_OTERM* out)
{
  const R7M_INTERFACE* service = R7M_INTERFACE::get_instance();
  if ((service && service->has_atom_mapping(out)) || generator.get_interface().has_atom_mapping(out)) return false;
  // A pin placed since the map was made has its entries derived now.
  if (!port_map.has_entry(out)) port_map.update_term(out);
  std::vector<R7M_SYMBOL> symbols;
  for (const uint64_t entry : port_map.entries(out))
    if (const RGV_TOP_LEVEL_PORT port = ri.get_top_level_port(uint64_t(x3n3_entry_port_id(entry))); port.found)
      symbols.push_back(R7M_SYMBOL{R7M_EVX_NAMESPACE, port.name});
  return !symbols.empty() && generator.get_interface().set_atom_mapping(out, symbols, false);
}

}  // namespace

PLEK_DNC::DNC_STUB_OUTCOME PLEK_DNC::create_vpin_stub_routing(const PLEK_ECO_DNC::PARTITION_INFO& info)
{
  DNC_STUB_OUTCOME outcome;
  const bool debug = cfg_is_on("dnc_debug", false);
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  NLX_RE_ROUTING* routing = live_routing();
  if (!netlist || !routing || !PLEK_ECO_DNC::fill_vpin_device_cache()) {
    outcome.failures.push_back("no design with a device is loaded");
    return outcome;
  }
  const PLEK_ECO_DNC::VPIN_DEVICE_CACHE& cache = PLEK_ECO_DNC::vpin_device_cache();
  if (!cache.route_info || !cache.die_info) {
    outcome.failures.push_back("the device has no routing graph");
    return outcome;
  }
  const RGV_ROUTE_INFO& ri = *cache.route_info;
  if (debug)
    if (std::string why = debug_dump_netlist("pre_create_vpin_interface_routing", false); !why.empty())
      PLEK_DEBUG("pre_create_vpin_interface_routing: {}", why);
  std::unordered_set<uint32_t> used;
  for (int32_t r = routing->next_used_record(-1); r != -1; r = routing->next_used_record(r))
    if (routing->is_routing_element(r)) used.insert(routing->element_gid(r));
  const PARTITION_OF partition_of;
  // The pins' outputs without a device-port mapping get those of the port map.
  const bool create_directives = cfg_is_on("dnc_vpin_iface_create_directives", false);
  HEVX_BUNDLE* bundle = create_directives ? HEVX_BUNDLE_SINGLETON::get_bundle() : nullptr;
  if (bundle && bundle->get_port_map_db()->chip() != &env->get_nlx_design()) bundle = nullptr;
  std::unique_ptr<R7M_DIRECTIVE_GENERATOR> generator =
      bundle ? R7M_DIRECTIVE_GENERATOR::create(env->get_base_family_code(), &env->get_nlx_design(), bundle) : nullptr;
  if (create_directives && !generator)
    outcome.mapping_why = "no configuration bundle of the loaded design: the pins' outputs get no device-port mapping";
  NLX_RE_ROUTING_MODIFIER modifier(*routing, "dnc_create_vpin_routing");
  STUB_SEARCH search(ri, modifier, used);
  std::vector<NLX_ATOM_NODE*> pins;
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN))
    if (is_border_pin(node) && node->is_placed()) pins.push_back(node);
  for (NLX_ATOM_NODE* pin : pins) {
    NLX_ATOM_OTERM* out = pin->get_preferred_oterm();
    if (!out || !out->has_fanout(NLX_TRAVERSE_LOCAL)) continue;
    // The partitions the pin's signal enters, in the order of its loads.
    const std::string own = partition_of(pin);
    std::vector<int> targets;
    for (const NLX_ATOM_ITERM* load : out->cfanout(NLX_TRAVERSE_FLATTEN)) {
      const std::string other = partition_of(load->get_my_node());
      const int pid = other.empty() || other == own ? -1 : info.get_partition_id(other);
      if (pid >= 1 && pid < int(info.regions.size()) && std::find(targets.begin(), targets.end(), pid) == targets.end())
        targets.push_back(pid);
    }
    if (targets.empty()) continue;
    if (routing->find_source_record(out) != -1) {
      PLEK_DEBUG("vpin_stub_routing: vpin={} is routed already", path_of(pin));
      continue;
    }
    const PLEK_ECO_DNC::VPIN_COORDINATES at = PLEK_ECO_DNC::vpin_location_coordinates(pin->get_location_index());
    const DEV_PIN_ELEMENTS start = nlx_term_pin_elements(cache.die_info, out);
    if (generator && map_pin_output(*generator, *bundle->get_port_map_db(), ri, out)) ++outcome.mapped;
    for (int pid : targets) {
      ++outcome.pins;
      const DEV_BOX& region = info.regions[size_t(pid)];
      const NLX_TILE_BOX box{region.lx(), region.ly(), region.hx(), region.hy()};
      PLEK_DEBUG("Create routing for VPIN {} to box {},{}-{},{} vpin={}", pin->get_id(), box.xmin, box.ymin, box.xmax,
                 box.ymax, path_of(pin));
      std::string why;
      const int side = side_of(at.x, at.y, box);
      if (start.empty())
        why = "its output has no routing element";
      else if (side == 0)
        why = safe_format("it lies at {},{}, inside or diagonal to the region {},{}-{},{} of {}", at.x, at.y, box.xmin,
                          box.ymin, box.xmax, box.ymax, info.pnames[size_t(pid)]);
      else if (!search.make(out, start.nodes[0], box, side, &outcome.elements))
        why = safe_format("no free path of at most {} wires reaches the region of {}", k_stub_depth_limit,
                          info.pnames[size_t(pid)]);
      if (why.empty()) {
        ++outcome.stubs;
        continue;
      }
      PLEK_DEBUG("Failed to create stub for vpin={}", pin->get_id());
      ++outcome.failed;
      outcome.failures.push_back(path_of(pin) + ": " + why);
    }
  }
  if (search.turned() > 0) PLEK_DEBUG("vpin_stub_routing: {} stub(s) leave by a wire heading away", search.turned());
  if (generator && outcome.mapped > 0) {
    // The mappings written go again with the edit that made the stubs.
    std::vector<R7M_INTERFACE::PORT_KEY> made;
    for (const auto& [key, symbols] : generator->get_interface().mappings()) made.push_back(key);
    generator->run();
    if (PLEK_ECO_LUR* lur = PLEK_ECO_LUR::exists() ? PLEK_ECO_LUR::get_instance() : nullptr)
      lur->engine().journal_undo_action([made]() {
        if (R7M_INTERFACE* service = R7M_INTERFACE::get_instance())
          for (const R7M_INTERFACE::PORT_KEY& key : made) service->put_mapping(key, {});
      });
  }
  if (debug)
    if (std::string why = debug_dump_netlist("post_create_vpin_interface_routing", false); !why.empty())
      PLEK_DEBUG("post_create_vpin_interface_routing: {}", why);
  return outcome;
}

// ------------------------------------------------------------ clock routing

namespace {

// A cell the fitter put into a clock path: its unit name was synthesized
// from a base name and continues it with "~FITTER_INSERTED".
bool is_fitter_inserted_cell(const NLX_ATOM_NODE* node)
{
  const ARX_INSTANCE_NAME* name = node->is_lcell_comb() ? node->get_instance_name() : nullptr;
  const ARX_INSTANCE_NAME* base = name ? name->get_base_name() : nullptr;
  if (!base || base == name) return false;
  const std::string unit = name->get_unit_name(), base_unit = base->get_unit_name();
  return unit.size() > base_unit.size() && unit.compare(base_unit.size(), 16, "~FITTER_INSERTED") == 0;
}

}  // namespace

PLEK_DNC::DNC_CLOCK_ROUTING_OUTCOME PLEK_DNC::dnc_route_clocks_to_shell(PLEK_ECO_LUR& eco)
{
  DNC_CLOCK_ROUTING_OUTCOME outcome;
  TREN_ENV* env = TREN_ENV::get_env();
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  const ZHD_PARTITION* top = design ? design->get_top_partition() : nullptr;
  NLX_ATOM_NETLIST* netlist = top ? top->get_netlist() : nullptr;
  if (!env || !netlist) {
    outcome.why = "no design is loaded";
    return outcome;
  }
  outcome.virtual_records = dnc_remove_global_virtual_nodes();
  GOTE_VOLU_MANAGER manager(env->get_nlx_design());
  manager.initialize(false, false, false, false, false);
  std::vector<NLX_ATOM_ITERM*> register_clocks;
  std::vector<NLX_ATOM_NODE*> inserted;
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_LOCAL)) {
    if (!node->is_placed()) continue;
    const uint32_t location = node->get_location_index();
    if (CUT_ATOM_UTIL::is_volu_marked_reg(node)) {
      NLX_ATOM_ITERM* clk = node->get_input_term_by_type(NLX_IPORT::CLK, 0);
      if (!clk) {
        outcome.why = safe_format("the pipeline register {} has no clock input", path_of(node));
        return outcome;
      }
      if (!manager.place(location, clk->get_source(NLX_TRAVERSE_FLATTEN), clk->is_inverted(), true)) {
        outcome.why = safe_format("the pipeline register {} cannot take its clock at its site", path_of(node));
        return outcome;
      }
      register_clocks.push_back(clk);
      ++outcome.pipeline_registers;
    }
    if (dev_gid_is_place(DEV_GID(location)))
      for (NLX_ATOM_ITERM* in : node->iterms())
        if (manager.supports_core_atom_clock(in) && manager.incremental_commit_core_atom_clock_routing(in))
          ++outcome.core_clocks;
    if (is_fitter_inserted_cell(node)) inserted.push_back(node);
  }
  manager.incremental_commit_clock_routing(register_clocks, false);
  if (inserted.empty()) return outcome;
  LUR& lur = eco.engine();
  for (NLX_ATOM_NODE* node : inserted)
    for (NLX_ATOM_ITERM* in : node->iterms()) {
      if (!in->get_source(NLX_TRAVERSE_LOCAL)) continue;
      PLEK_DEBUG("reroute iterm on FITTER_INSERTED node={} gid={} name={}", node->get_id(), node->get_location_index(),
                 path_of(node));
      lur.reroute(in, false, false);
      ++outcome.fitter_inserted;
    }
  const bool skip = lur.get_implement_skip_ix3n3();
  lur.set_implement_skip_ix3n3(true);
  const LUR_RESULT result = lur.implement(LUR_IMPLEMENT_ARGS{});
  lur.set_implement_skip_ix3n3(skip);
  PLEK_DEBUG("DNC_SHELL: FITTER_INSERTED routing ok={} rerouted={}", result.ok(), result.rerouted.size());
  if (!result.ok())
    outcome.why = safe_format("the inputs of the fitter-inserted cells could not be routed again: {}", result.message);
  return outcome;
}

// ------------------------------------------------------------ export filter

namespace {

using ELEMENT_MAP = std::unordered_map<uint32_t, int32_t>;

class EXPORT_FILTER {
public:
  EXPORT_FILTER(NLX_RE_ROUTING& child, NLX_ATOM_NETLIST& child_netlist, const NLX_RE_ROUTING& chip,
                NLX_ATOM_NETLIST& live_top)
      : m_child(child), m_chip(chip), m_child_top(&child_netlist), m_live_top(live_top)
  {
    while (m_child_top->get_parent_blackbox() && m_child_top->get_parent_blackbox()->get_parent_netlist())
      m_child_top = m_child_top->get_parent_blackbox()->get_parent_netlist();
  }

  // The loaded design's term of the partition design's term, and back
  // (atom ids are shared).
  template <class TERM>
  TERM* other_side(const TERM* term, const NLX_ATOM_NETLIST* top) const
  {
    const NLX_ATOM_NODE* node = term ? nlx_find_atom_below(top, term->get_my_node()->get_id()) : nullptr;
    if (!node) return nullptr;
    if constexpr (std::is_same_v<TERM, NLX_ATOM_ITERM>)
      return node->get_input_term_by_type(term->get_port_type(), term->get_literal_index());
    else
      return node->get_output_term_by_type(term->get_port_type(), term->get_literal_index());
  }
  template <class TERM>
  TERM* child_term(const TERM* live) const
  {
    return other_side(live, m_child_top);
  }

  void seed(ELEMENT_MAP& map, const NLX_ATOM_OTERM* child_source) const
  {
    const int32_t root = child_source ? m_child.find_source_record(child_source) : -1;
    if (root == -1) return;
    for (int32_t r : m_child.preorder_subtree(root))
      if (m_child.is_routing_element(r)) map.emplace(m_child.element_gid(r), r);
  }

  // Copies the chip's route from `chip_root` down to `sink` under the
  // child's source `source`: with `skip_sink`, up to the wire before it.
  void copy(NLX_RE_ROUTING_MODIFIER& modifier, NLX_ATOM_OTERM* source, NLX_ATOM_ITERM* sink, int32_t chip_root,
            ELEMENT_MAP& map, bool skip_sink)
  {
    NLX_ATOM_ITERM* child_sink = skip_sink ? nullptr : child_term(sink);
    if (!skip_sink && !child_sink) return;
    for (int32_t t : m_chip.find_sink_records(sink)) {
      if (t < 0) continue;
      int32_t root = m_child.find_source_record(source);
      if (root == -1) root = modifier.insert_source(source);
      if (root == -1) return;
      int32_t at = t, current = -1;
      if (skip_sink) {
        at = m_chip.get_parent(t);
        if (at == -1 || !m_chip.is_routing_element(at)) {
          PLEK_DEBUG("SKIP: top_leaf_id={} is not a routing element!", at);
          return;
        }
        if (map.contains(m_chip.element_gid(at))) return;
        current = modifier.append_child(root, m_chip.element_gid(at));
        map.emplace(m_chip.element_gid(at), current);
      } else {
        current = modifier.insert_sink(root, child_sink, false);
      }
      if (current == -1) return;
      for (int32_t up = m_chip.get_parent(at); up != chip_root; up = m_chip.get_parent(up)) {
        if (up == -1) return;
        if (m_chip.is_virtual(up)) {
          current = modifier.insert_virtual_connection_as_parent(current);
          continue;
        }
        if (!m_chip.is_routing_element(up)) {
          PLEK_DEBUG("LOOP: top_leaf_id={} is not a routing element!", up);
          return;
        }
        const uint32_t word = m_chip.element_gid(up);
        if (auto joined = map.find(word); joined != map.end()) {
          modifier.move_tree_under(joined->second, current);
          break;
        }
        current = modifier.insert_wire_as_parent(current, word);
        map.emplace(word, current);
      }
    }
  }

  bool inside(const NLX_ATOM_NODE* node, const NLX_ATOM_NETLIST* partition) const
  {
    for (const NLX_ATOM_NETLIST* nl = node ? node->get_parent_netlist() : nullptr; nl;) {
      if (nl == partition) return true;
      const NLX_ATOM_NODE* box = nl->get_parent_blackbox();
      nl = box ? box->get_parent_netlist() : nullptr;
    }
    return false;
  }

  NLX_RE_ROUTING& m_child;
  const NLX_RE_ROUTING& m_chip;
  NLX_ATOM_NETLIST* m_child_top;
  NLX_ATOM_NETLIST& m_live_top;
};

}  // namespace

void PLEK_DNC::export_partition_rt_filter(NLX_RE_ROUTING* child, NLX_ATOM_NETLIST* netlist)
{
  MSG_ASSERT(child != nullptr, "child_routing");
  MSG_ASSERT(netlist != nullptr, "netlist");
  const NLX_ATOM_NODE* child_box = netlist->get_parent_blackbox();
  MSG_ASSERT(child_box != nullptr, "bbox");
  TREN_ENV* env = TREN_ENV::get_env();
  const NLX_RE_ROUTING* chip = live_routing();
  NLX_ATOM_NETLIST* live_top = env ? env->get_atom_netlist() : nullptr;
  MSG_ASSERT(chip != nullptr && live_top != nullptr, "re_routing");
  NLX_ATOM_NODE* box = nlx_find_atom_below(live_top, child_box->get_id());
  // A partition design that does not come from the loaded design keeps its
  // routing as it is.
  if (!box || !box->is_box() || !box->get_child_netlist()) {
    PLEK_DEBUG("export_partition_rt_filter: box {} is not in the loaded design", child_box->get_id());
    return;
  }
  const NLX_ATOM_NETLIST* partition = box->get_child_netlist();
  const bool debug = cfg_is_on("dnc_debug", false);
  const std::string unit = box->get_instance_name() ? box->get_instance_name()->get_unit_name() : std::string();
  auto dump = [&](const char* prefix) {
    if (!debug) return;
    const std::string file = safe_format("{}{}.child.rt", prefix, unit);
    if (!dump_routing(*child, file)) PLEK_DEBUG("export_partition_rt_filter: cannot write {}", file);
  };
  ZHD_ROUTING_LISTENER_PAUSE pause;
  EXPORT_FILTER filter(*child, *netlist, *chip, *live_top);
  dump("export_partition_rt_filter-begin.");
  {
    NLX_RE_ROUTING_MODIFIER modifier(*child, "dnc_export_rt");
    // Input ports: the routing the partition compile redoes goes.
    for (NLX_ATOM_ITERM* in : box->iterms()) {
      NLX_ATOM_OTERM* port = nlx_hier_get_equivalent_oterm(in);
      MSG_ASSERT(port != nullptr, "bp_oterm");
      size_t loads = 0, global = 0;
      for (const NLX_ATOM_ITERM* load : port->cfanout(NLX_TRAVERSE_LOCAL)) {
        ++loads;
        if (load->is_global()) ++global;
      }
      if (loads == 0) {
        PLEK_DEBUG("Skip bp with no fanout oterm={}", port->get_string_hpath());
        continue;
      }
      if (loads == global) {
        modifier.erase(filter.child_term(port));
        continue;
      }
      for (NLX_ATOM_ITERM* load : port->fanout(NLX_TRAVERSE_LOCAL))
        if (!load->is_global()) modifier.erase(filter.child_term(load));
    }
  }
  child->compress();
  dump("export_partition_rt_filter-mid.");
  {
    NLX_RE_ROUTING_MODIFIER modifier(*child, "dnc_export_rt");
    // Input ports: each load inside gets the chip's path from the driver.
    for (NLX_ATOM_ITERM* in : box->iterms()) {
      NLX_ATOM_OTERM* port = nlx_hier_get_equivalent_oterm(in);
      MSG_ASSERT(port != nullptr, "bp_oterm");
      const NLX_ATOM_ITERM* first = nullptr;
      for (const NLX_ATOM_ITERM* load : port->cfanout(NLX_TRAVERSE_FLATTEN)) {
        first = load;
        break;
      }
      if (!first) continue;
      NLX_ATOM_OTERM* driver = first->get_source(NLX_TRAVERSE_FLATTEN);
      if (!driver) continue;
      const int32_t chip_root = chip->find_source_record(driver);
      NLX_ATOM_OTERM* child_port = filter.child_term(port);
      if (chip_root == -1 || !child_port) continue;
      ELEMENT_MAP map;
      filter.seed(map, child_port);
      size_t added = 0;
      for (NLX_ATOM_ITERM* load : driver->fanout(NLX_TRAVERSE_FLATTEN)) {
        if (!filter.inside(load->get_my_node(), partition)) continue;
        const NLX_ATOM_ITERM* child_load = filter.child_term(load);
        if (!child_load) continue;
        if (!child->find_sink_records(child_load).empty()) {
          PLEK_DEBUG("iterm has pre-existing routing is_global={} iterm={}:{} {}", load->is_global(),
                     load->get_my_node()->get_id(), load->get_port_type(), path_of(load->get_my_node()));
          continue;
        }
        filter.copy(modifier, child_port, load, chip_root, map, false);
        ++added;
      }
      PLEK_DEBUG("Added input routing vpin={} nn={} for bp={} {}", is_border_pin(driver->get_my_node()), added,
                 port->get_my_node()->get_id(), path_of(port->get_my_node()));
    }
    // Output ports: the driver's tree gains the chip's path up to the wire
    // before each load outside.
    for (NLX_ATOM_OTERM* out : box->oterms()) {
      NLX_ATOM_ITERM* port_in = nlx_hier_get_equivalent_iterm(out);
      MSG_ASSERT(port_in != nullptr && port_in->get_my_node()->is_port(), "bp_node->is_port()");
      NLX_ATOM_OTERM* driver = port_in->get_source(NLX_TRAVERSE_LOCAL);
      if (!driver) continue;
      const int32_t chip_root = chip->find_source_record(driver);
      NLX_ATOM_OTERM* child_driver = filter.child_term(driver);
      if (chip_root == -1 || !child_driver) continue;
      ELEMENT_MAP map;
      filter.seed(map, child_driver);
      for (NLX_ATOM_ITERM* load : driver->fanout(NLX_TRAVERSE_FLATTEN))
        if (load->get_source(NLX_TRAVERSE_LOCAL) != driver)
          filter.copy(modifier, child_driver, load, chip_root, map, true);
    }
  }
  dump("export_partition_rt_filter-done.");
}
