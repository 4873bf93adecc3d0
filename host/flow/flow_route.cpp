// The route stage's engines: the whole placed design routed by the
// negotiated-congestion router over the design's routing records, and the
// connectivity check of a routing.
//
// A connection needs routing when both its ends have routing elements (the
// driver's output element, the sink's input multiplexers); pads and their
// buffers are wired directly and have none. The translation between records
// and router nets is the edit engine's (lur_skerry_nets.h), so both route
// the same way; the flow hands it every unrouted connection at once, with
// the criticalities of static timing on the placed design.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <span>

#include "cfg/cfg.h"
#include "dev/dev.h"
#include "flow_engines.h"
#include "lur/lur_skerry_nets.h"
#include "lur/lur_util.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_lutmask.h"
#include "nlx/nlx_netlist.h"
#include "skerry/skerry.h"

namespace {

// Most problems of one kind listed; the rest are counted.
constexpr size_t k_max_listed = 20;

struct DIE_VIEW {
  const DEV_DIE_INFO* die = nullptr;
  const RGV_ROUTE_INFO* info = nullptr;
  const RGV_ROUTE_GRAPH* graph = nullptr;
};

bool die_of(const NLX_DESIGN& design, DIE_VIEW* view, std::string* error)
{
  const DEV_DEVICE* device = design.device();
  if (!device) return *error = fmt::format("the design has no device ({})", design.device_error()), false;
  view->die = device->get_die_info();
  view->info = view->die ? view->die->get_route_info() : nullptr;
  view->graph = view->die ? view->die->get_rgv_die_info()->get_route_graph() : nullptr;
  if (!view->info || !view->graph) return *error = fmt::format("device {} has no routing graph", device->get_part_name()), false;
  return true;
}

std::string element_name(const DIE_VIEW& v, uint32_t node)
{
  std::string name = v.info->get_name(RGV_ROUTE_INFO::get_global_id(node));
  return name.empty() ? fmt::format("element {}", node) : fmt::format("element {} ({})", node, name);
}

// Every driver of the design's atoms with its fan-out, in netlist order.
template <class F>
void for_each_driver(const NLX_DESIGN& design, F&& f)
{
  for (NLX_ATOM_NETLIST* nl : design.all_netlists())
    for (NLX_ATOM_NODE* n : nl->raw_nodes()) {
      if (n->is_hierarchical() || n->is_deleted()) continue;
      for (NLX_ATOM_OTERM* o : n->oterms())
        if (o->get_first_fanout()) f(o);
    }
}

bool reached_by(const NLX_RE_ROUTING& rt, const NLX_ATOM_ITERM* t, int32_t root)
{
  if (root < 0) return false;
  for (int32_t r : rt.raw_sink_records(t))
    if (rt.is_used_record(r) && rt.get_root(r) == root) return true;
  return false;
}

void add_listed(std::vector<std::string>* out, size_t* count, std::string line)
{
  if (++*count <= k_max_listed) out->push_back(std::move(line));
}

// A die's graph reduced to an area for one route (FLOW_ROUTE_REQUEST::
// area_graph); the edges it had are built again when the scope ends. The
// graph is rebuilt in place: no router and no edge list of it may be alive
// across set() or the end of the scope.
class AREA_GRAPH_SCOPE {
public:
  AREA_GRAPH_SCOPE(const DEV_DIE_INFO* die, const RGV_ROUTE_GRAPH& graph) : m_die(die), m_before(graph.edge_area()) {}
  ~AREA_GRAPH_SCOPE() { restore(); }
  AREA_GRAPH_SCOPE(const AREA_GRAPH_SCOPE&) = delete;
  AREA_GRAPH_SCOPE& operator=(const AREA_GRAPH_SCOPE&) = delete;
  void set(const RGV_GRAPH_AREA& area)
  {
    m_active = true;
    dev_set_route_graph_area(m_die, area);
  }
  bool active() const { return m_active; }
  void restore()
  {
    if (!m_active) return;
    m_active = false;
    dev_set_route_graph_area(m_die, m_before);
  }

private:
  const DEV_DIE_INFO* m_die;
  const RGV_GRAPH_AREA m_before;
  bool m_active = false;
};

// The tiles the searches of a route of these sinks can use: the nets as
// the router takes them (planned on the whole die's graph, then let go),
// their boxes allowing for `route_area_widenings` widenings (2; beyond
// them a search meets the area's edge and stays inside it). The whole die
// when a sink cannot take part (the route then says why).
RGV_GRAPH_AREA route_area(const DIE_VIEW& v, NLX_RE_ROUTING& rt, std::span<NLX_ATOM_ITERM* const> sinks,
                          const SKERRY_CONFIG& config)
{
  SKERRY_ROUTER router(*v.graph, config);
  lur_skerry_mark_used_elements(rt, router);
  LUR_SKERRY_NETS nets(rt, v.die, router);
  nets.plan(sinks, LUR_SKERRY_WEIGHTS{});
  if (!nets.refusals().empty()) return RGV_GRAPH_AREA::whole_die();
  return skerry_route_area(*v.graph, nets.nets(), config, std::max(0, cfg_get_int_value("route_area_widenings", 2)));
}

// Blocks the fence's wires of the graph that no routing uses (nodes of
// tiles outside the graph's area are left alone); the number blocked.
size_t block_fenced_wires(const RGV_ROUTE_GRAPH& graph, const FLOW_ROUTE_FENCE& fence, SKERRY_ROUTER& router)
{
  const int width = graph.width(), height = graph.height();
  std::vector<uint8_t> fenced(size_t(std::max(width, 0)) * size_t(std::max(height, 0)), 0);
  bool any = false;
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y)
      if (fence.fences(x, y) && graph.edge_area().has_tile(x, y))
        fenced[size_t(x) * size_t(height) + size_t(y)] = any = 1;
  if (!any) return 0;
  size_t n = 0;
  for (uint32_t node = 0; node < graph.size(); ++node) {
    if (!fenced[size_t(graph.x(node)) * size_t(height) + size_t(graph.y(node))]) continue;
    if (!graph.element(node).is_wire() || router.owner(node) != SKERRY_NONE) continue;
    if (router.set_blocked(node)) ++n;
  }
  return n;
}

// ---- a LUT's data inputs on any of its free data pins (lut_input_swap)
//
// A plain LUT (data inputs DATAA..DATAF only, its one output COMBOUT) can
// take a data input on any of its data pins when its mask is permuted
// with it. A pin is free when no input of any atom uses its element: the
// LUTs of an ALE that share their pins' elements then leave each other's
// inputs alone. An input takes part when its element serves it alone, it
// is neither global nor tied to a constant, and its net is no global net.

bool plain_lut(const NLX_ATOM_NODE* n)
{
  if (!n->is_lcell_comb() || !n->is_placed()) return false;
  for (const NLX_ATOM_ITERM* t : n->iterms()) {
    const uint16_t p = t->get_port_type();
    if (p < NLX_IPORT::DATAA || p > NLX_IPORT::DATAF || t->get_any_usage_as() != p || t->get_literal_index() != 0)
      return false;
  }
  for (const NLX_ATOM_OTERM* o : n->oterms())
    if (o->get_port_type() != NLX_OPORT::COMBOUT) return false;
  return true;
}

class LUT_PIN_SWAP {
public:
  LUT_PIN_SWAP(const NLX_DESIGN& design, const DEV_DIE_INFO* die) : m_die(die)
  {
    for (NLX_ATOM_NETLIST* nl : design.all_netlists())
      for (NLX_ATOM_NODE* n : nl->raw_nodes()) {
        if (n->is_hierarchical() || n->is_deleted()) continue;
        for (NLX_ATOM_ITERM* t : n->iterms()) {
          const DEV_PIN_ELEMENTS pins = nlx_term_pin_elements(die, t);
          for (int k = 0; k < pins.count; ++k) ++m_users[pins.nodes[k]];
        }
      }
  }

  // The free data pins of the input's LUT (element, pin 0..5); empty when
  // the input takes no part.
  std::vector<std::pair<uint32_t, uint16_t>> free_pins(const NLX_ATOM_ITERM* t, uint32_t node) const
  {
    std::vector<std::pair<uint32_t, uint16_t>> out;
    const NLX_ATOM_NODE* n = t->get_my_node();
    if (!plain_lut(n) || t->get_global() != 0 || t->is_vcc_or_gnd() || !t->get_source(NLX_TRAVERSE_FLATTEN)) return out;
    if (users(node) != 1) return out;
    const uint32_t loc = n->get_location_index();
    if (loc == DEV_ILLEGAL_GLOBAL_ID || !dev_gid_is_place(loc)) return out;
    const std::array<uint32_t, 6> elements = data_pins(loc);
    for (uint16_t p = 0; p < 6; ++p) {
      if (p == t->get_port_type() - NLX_IPORT::DATAA) continue;
      const uint32_t e = elements[p];
      if (e != NO_ELEMENT && e != node && users(e) == 0) out.emplace_back(e, p);
    }
    return out;
  }

private:
  static constexpr uint32_t NO_ELEMENT = 0xFFFFFFFFu;
  // The elements of a LUT location's data pins DATAA..DATAF (NO_ELEMENT
  // where a pin has not exactly one), looked up once per location.
  std::array<uint32_t, 6> data_pins(uint32_t loc) const
  {
    auto [it, fresh] = m_data_pins.try_emplace(loc);
    if (fresh)
      for (uint16_t p = 0; p < 6; ++p) {
        const DEV_PIN_ELEMENTS e = m_die->get_route_info()->get_pin_elements(loc, DEV_PIN{DEV_PIN_DATA, p});
        it->second[p] = e.count == 1 ? e.nodes[0] : NO_ELEMENT;
      }
    return it->second;
  }
  mutable boost::unordered_flat_map<uint32_t, std::array<uint32_t, 6>> m_data_pins;
  uint32_t users(uint32_t node) const
  {
    auto it = m_users.find(node);
    return it == m_users.end() ? 0 : it->second;
  }
  const DEV_DIE_INFO* m_die;
  boost::unordered_flat_map<uint32_t, uint32_t> m_users;  // element -> inputs on it
};

// One input that ended at another pin of its LUT.
struct LUT_PIN_MOVE {
  NLX_ATOM_ITERM* term = nullptr;
  uint16_t pin = 0;  // 0..5: DATAA..DATAF
};

// Moves the inputs to their new pins and permutes their LUTs' masks so
// each computes the same function; answers the new input terms (in the
// order of `moves`). Every target pin is free and no two moves share one.
std::vector<NLX_ATOM_ITERM*> move_lut_inputs(const std::vector<LUT_PIN_MOVE>& moves)
{
  std::vector<NLX_ATOM_ITERM*> out(moves.size(), nullptr);
  boost::unordered_flat_map<NLX_ATOM_NODE*, std::vector<size_t>> by_lut;
  std::vector<NLX_ATOM_NODE*> luts;
  for (size_t k = 0; k < moves.size(); ++k) {
    NLX_ATOM_NODE* n = moves[k].term->get_my_node();
    auto [it, fresh] = by_lut.try_emplace(n);
    if (fresh) luts.push_back(n);
    it->second.push_back(k);
  }
  for (NLX_ATOM_NODE* n : luts) {
    const NLX_LUTMASK before = n->get_lutmask();
    NLX_LUTMASK mask(6, before.get_value());
    uint32_t inputs = before.get_num_inputs();
    for (size_t k : by_lut[n]) {
      const LUT_PIN_MOVE& m = moves[k];
      // The new pin is free: the function does not read it, and the old
      // pin takes its place.
      mask.switch_inputs(uint32_t(m.term->get_port_type() - NLX_IPORT::DATAA), m.pin);
      inputs = std::max<uint32_t>(inputs, uint32_t(m.pin) + 1);
    }
    for (const NLX_ATOM_ITERM* t : n->iterms())
      inputs = std::max<uint32_t>(inputs, t->get_port_type() - NLX_IPORT::DATAA + 1u);
    for (size_t k : by_lut[n]) {
      NLX_ATOM_ITERM* t = moves[k].term;
      NLX_ATOM_OTERM* source = t->get_source(NLX_TRAVERSE_LOCAL);
      const uint8_t flags = t->get_flag_byte();
      n->delete_input_term(t);
      NLX_ATOM_ITERM* moved = n->create_input_term(DB_INPUT_PORT_TYPE(NLX_IPORT::DATAA + moves[k].pin), 0);
      nlx_connect(moved, source);
      moved->set_flag_byte(flags);
      out[k] = moved;
    }
    n->set_lutmask(NLX_LUTMASK(std::min<uint32_t>(inputs, 6), mask.get_value()));
  }
  return out;
}

}  // namespace

bool FLOW_ROUTE_FENCE::fences(int x, int y) const
{
  if (ring <= 0 || own.contains(x, y)) return false;
  auto holds = [x, y](const BOX& b) { return b.contains(x, y); };
  if (std::ranges::any_of(open, holds)) return false;
  if (own.distance(x, y) > ring && !std::ranges::any_of(stubs, holds)) return false;
  return std::ranges::any_of(others, holds);
}

std::string flow_route_pass_text(const SKERRY_PASS& ps)
{
  return fmt::format(
      "{} nets, {} connections ripped up, {} searches, {} heap pops, {} overused, present factor "
      "{:.3g}{}, {:.2f} s",
      ps.nets, ps.ripped, ps.searches, ps.heap_pops, ps.overused, ps.present_factor,
      ps.criticalities_updated ? fmt::format(", new criticalities ({:.2f} s)", ps.criticality_seconds) : "",
      ps.seconds);
}

std::unique_ptr<SKERRY_EARLY_LOOKAHEAD> flow_route_prepare(const NLX_DESIGN& design, const FLOW_ROUTE_FENCE& fence)
{
  if (!cfg_is_on("route_lookahead_early", true) || cfg_is_on("route_area_graph", false)) return nullptr;
  std::vector<std::string> problems;
  const SKERRY_CONFIG config = SKERRY_CONFIG::from_settings(&problems);
  if (!problems.empty() || !config.lookahead) return nullptr;  // the route says why
  DIE_VIEW v;
  std::string error;
  if (!die_of(design, &v, &error) || !v.graph->edge_area().whole) return nullptr;
  // A partition's route keeps to its cell and the tiles around it: on a
  // die too large for the facts of every node (they would cost more than
  // the route saves), the nodes' facts of those tiles only.
  SKERRY_FACT_TILES tiles;
  if (const int margin = cfg_get_int_value("dnc_route_facts_margin", 10);
      v.graph->size() > SKERRY_FACTS_WHOLE_DIE_NODES && fence.own.hx >= fence.own.lx && margin >= 0)
    tiles = {fence.own.lx - margin, fence.own.ly - margin, fence.own.hx + margin, fence.own.hy + margin};
  return std::make_unique<SKERRY_EARLY_LOOKAHEAD>(*v.graph, config, tiles);
}

FLOW_ROUTE_RESULT flow_route_design(NLX_DESIGN& design, const FLOW_CRITICALITIES& criticalities)
{
  FLOW_ROUTE_REQUEST request;
  request.criticalities = criticalities;
  return flow_route_design(design, request);
}

FLOW_ROUTE_RESULT flow_route_design(NLX_DESIGN& design, const FLOW_ROUTE_REQUEST& request)
{
  const FLOW_CRITICALITIES& criticalities = request.criticalities;
  FLOW_ROUTE_RESULT out;
  DIE_VIEW v;
  std::string error;
  if (!die_of(design, &v, &error)) {
    out.errors.push_back(error);
    return out;
  }
  std::vector<std::string> problems;
  const SKERRY_CONFIG config = SKERRY_CONFIG::from_settings(&problems);
  for (const std::string& p : problems) out.errors.push_back("router settings: " + p);
  if (!out.errors.empty()) return out;

  NLX_RE_ROUTING& rt = design.routing();
  out.wires_total = v.graph->size();

  // The connections to route: every one with elements at both ends that no
  // record of its driver reaches yet.
  std::vector<NLX_ATOM_ITERM*> sinks;
  size_t one_sided = 0;
  FLOW_ROUTE_FENCE fence_of = request.fence;
  const int fence_stub_margin = request.fence.stub_margin;
  // A corridor from a terminal in the fence to the cell's nearest tile
  // (once per terminal's tile).
  std::set<std::pair<int, int>> corridor_ends;
  auto open_corridor = [&](const NLX_ATOM_TERM* t) {
    const DEV_PIN_ELEMENTS pins = nlx_term_pin_elements(v.die, t);
    if (pins.empty()) return;
    const int x = v.graph->x(pins.nodes[0]), y = v.graph->y(pins.nodes[0]);
    if (corridor_ends.contains({x, y}) || !fence_of.fences(x, y)) return;
    corridor_ends.emplace(x, y);
    const FLOW_ROUTE_FENCE::BOX& c = fence_of.own;
    const int cx = std::clamp(x, c.lx, c.hx), cy = std::clamp(y, c.ly, c.hy);
    constexpr int k_side = 2;
    fence_of.open.push_back(
        {std::min(x, cx) - k_side, std::min(y, cy) - k_side, std::max(x, cx) + k_side, std::max(y, cy) + k_side});
  };
  for_each_driver(design, [&](NLX_ATOM_OTERM* d) {
    const bool driver_pins = !nlx_term_pin_elements(v.die, d).empty();
    const int32_t root = rt.is_used_record(rt.raw_source_record(d)) ? rt.raw_source_record(d) : -1;
    // Sinks through the boundary ports of blocks: a route runs from atom to atom.
    for (NLX_ATOM_ITERM* t : d->fanout(NLX_TRAVERSE_FLATTEN, true)) {
      const bool sink_pins = !nlx_term_pin_elements(v.die, t).empty();
      if (!driver_pins && !sink_pins) {
        ++out.direct_connections;
      } else if (!driver_pins || !sink_pins) {
        add_listed(&out.errors, &one_sided,
                   fmt::format("{} -> {}: {} has no routing element", lur_skerry_term_label(d),
                               lur_skerry_term_label(t), lur_skerry_term_label(driver_pins ? (NLX_ATOM_TERM*)t : d)));
      } else if (reached_by(rt, t, root)) {
        ++out.kept_connections;
      } else {
        sinks.push_back(t);
        if (fence_of.active() && root == -1) {
          open_corridor(d);
          open_corridor(t);
        }
      }
    }
  });
  if (one_sided > k_max_listed) out.errors.push_back(fmt::format("... and {} more such connections", one_sided - k_max_listed));
  if (!out.errors.empty()) return out;

  // On a graph of an area the route is run again on the whole die's when
  // it fails there (a sink the area left out, or too little room).
  AREA_GRAPH_SCOPE area(v.die, *v.graph);
  // A device built for an area (ini device_area): the route keeps to it,
  // and makes the graph grow to the whole die when it cannot.
  const size_t die_tiles = size_t(v.graph->width()) * size_t(v.graph->height());
  const bool device_area = !sinks.empty() && !v.graph->edge_area().whole;
  if (device_area) {
    const RGV_GRAPH_AREA& a = v.graph->edge_area();
    out.area_tiles = a.height > 0 ? a.tile_count() : size_t(std::max(0, a.x1 - a.x0 + 1)) * size_t(v.graph->height());
  }
  auto grow = [&](const std::string& why) {
    v.graph->grow_to_whole_die("the route (" + why.substr(0, why.find('\n')) + ")");
    out.area_fallback = true;
    out.criticality_updates = 0;
  };
  if (!sinks.empty() && request.area_graph && v.graph->edge_area().whole) {
    const RGV_GRAPH_AREA a = route_area(v, rt, sinks, config);
    const size_t all = size_t(v.graph->width()) * size_t(v.graph->height());
    const size_t tiles = a.whole ? all : a.tile_count();
    // Not worth the rebuild when the area is almost the die.
    if (tiles * 10 < all * 9) {
      area.set(a);
      out.area_tiles = tiles;
    } else {
      out.warnings.push_back(
          fmt::format("routed on the whole die's routing graph: the area its connections can use "
                      "holds {} of its {} tiles",
                      tiles, all));
    }
  }
  // Beyond the ring too, the tiles around the wires routing holds in the
  // other cells (the stub of a pin that had to leave its bank away from the
  // border and turns back): the crossing follows its stub there. Closed
  // after the corridors are chosen: a terminal beside such a stub gets none.
  if (fence_of.active() && fence_stub_margin > 0)
    for (int32_t r = rt.next_used_record(-1); r >= 0; r = rt.next_used_record(r)) {
      if (!rt.is_routing_element(r)) continue;
      const uint32_t node = rt.element_node_id(r);
      if (node >= v.graph->size() || !v.graph->element(node).is_wire()) continue;
      const int x = v.graph->x(node), y = v.graph->y(node);
      if (fence_of.own.distance(x, y) <= fence_of.ring) continue;
      fence_of.stubs.push_back(
          {x - fence_stub_margin, y - fence_stub_margin, x + fence_stub_margin, y + fence_stub_margin});
    }
  std::optional<LUT_PIN_SWAP> swap;
  if (!sinks.empty() && (request.lut_input_swap || cfg_is_on("route_lut_input_swap", false)))
    swap.emplace(design, v.die);
  bool fence = fence_of.active();
  std::string fence_why;
  for (bool retry = !sinks.empty(); retry;) {
    retry = false;
    if (out.area_fallback) {
      area.restore();
      out.criticality_updates = 0;
    }
    SKERRY_ROUTER router(*v.graph, config);
    lur_skerry_mark_used_elements(rt, router);
    out.fenced = fence ? block_fenced_wires(*v.graph, fence_of, router) : 0;
    LUR_SKERRY_NETS nets(rt, v.die, router);
    // Each sink's criticality weighs delay against congestion; the router
    // caps it (skerry_max_criticality).
    LUR_SKERRY_WEIGHTS weights;
    if (!criticalities.empty())
      weights.criticality = [&criticalities](NLX_ATOM_ITERM* t) -> std::optional<float> {
        const float c = criticalities.get(t);
        return c > 0.0f ? std::optional<float>(c) : std::nullopt;
      };
    nets.plan(sinks, weights);
    if (!nets.refusals().empty() && !v.graph->edge_area().whole) {
      grow(nets.refusals().front().why);
      retry = true;
      continue;
    }
    size_t listed = 0;
    for (const LUR_SKERRY_REFUSAL& r : nets.refusals()) add_listed(&out.errors, &listed, r.why);
    if (listed > k_max_listed) out.errors.push_back(fmt::format("... and {} more connections", listed - k_max_listed));
    if (!out.errors.empty()) return out;

    std::vector<SKERRY_NET> list = nets.nets();
    // lut_input_swap: per sink given alternatives, the one input it serves
    // and the pins of its alternatives.
    struct SWAPPABLE {
      NLX_ATOM_ITERM* term = nullptr;
      std::vector<std::pair<uint32_t, uint16_t>> pins;
    };
    std::vector<std::vector<SWAPPABLE>> swappable;  // [net][sink]
    if (swap) {
      swappable.resize(list.size());
      const auto& active = nets.active();
      for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].global) continue;
        swappable[i].resize(list[i].sinks.size());
        boost::unordered_flat_map<uint32_t, size_t> sink_of;
        for (size_t s = 0; s < list[i].sinks.size(); ++s) sink_of.emplace(list[i].sinks[s].node, s);
        for (const auto& [t, node] : active[i]->new_sinks) {
          auto it = sink_of.find(node);
          if (it == sink_of.end()) continue;
          SWAPPABLE& w = swappable[i][it->second];
          w.pins = swap->free_pins(t, node);
          if (w.pins.empty()) continue;
          w.term = t;
          for (const auto& [pin_node, pin] : w.pins) list[i].sinks[it->second].alternatives.push_back(pin_node);
        }
      }
    }
    // Between passes, timing with the router's paths gives new
    // criticalities. A sink element may serve several inputs of its net: it
    // takes the largest of theirs.
    std::vector<std::vector<std::vector<NLX_ATOM_ITERM*>>> inputs;  // [net][sink]
    if ((request.bind_refresh || request.refresh) && !criticalities.empty() && config.timing_update_passes > 0) {
      inputs.resize(list.size());
      const auto& active = nets.active();
      for (size_t i = 0; i < list.size(); ++i) {
        boost::unordered_flat_map<uint32_t, size_t> sink_of;
        for (size_t s = 0; s < list[i].sinks.size(); ++s) sink_of.emplace(list[i].sinks[s].node, s);
        inputs[i].resize(list[i].sinks.size());
        for (const auto& [t, node] : active[i]->new_sinks)
          if (auto it = sink_of.find(node); it != sink_of.end()) inputs[i][it->second].push_back(t);
      }
      size_t input_count = 0;
      for (const auto& net_inputs : inputs)
        for (const auto& sink_inputs : net_inputs) input_count += sink_inputs.size();
      if (request.bind_refresh) {
        // The inputs in one list, bound once: each renewal hands the
        // delays and takes the criticalities by position in it.
        std::vector<NLX_ATOM_ITERM*> flat;
        flat.reserve(input_count);
        for (const auto& net_inputs : inputs)
          for (const auto& sink_inputs : net_inputs) flat.insert(flat.end(), sink_inputs.begin(), sink_inputs.end());
        auto renew = std::make_shared<FLOW_RENEWAL>(request.bind_refresh(flat));
        auto flat_delay = std::make_shared<std::vector<int32_t>>(input_count);
        auto flat_crit = std::make_shared<std::vector<float>>(input_count);
        router.set_criticality_update([&, renew, flat_delay, flat_crit](const std::vector<std::vector<int32_t>>& delay,
                                                                        std::vector<std::vector<float>>& crit) {
          if (!*renew) return false;
          size_t k = 0;
          for (size_t i = 0; i < inputs.size(); ++i)
            for (size_t s = 0; s < inputs[i].size(); ++s)
              for (size_t n = inputs[i][s].size(); n > 0; --n) (*flat_delay)[k++] = delay[i][s] >= 0 ? delay[i][s] : -1;
          if (!(*renew)(*flat_delay, *flat_crit)) return false;
          k = 0;
          for (size_t i = 0; i < inputs.size(); ++i)
            for (size_t s = 0; s < inputs[i].size(); ++s) {
              if (inputs[i][s].empty()) continue;
              float worst = 0.0f;
              for (size_t n = inputs[i][s].size(); n > 0; --n) worst = std::max(worst, (*flat_crit)[k++]);
              crit[i][s] = worst;
            }
          ++out.criticality_updates;
          return true;
        });
      } else {
        router.set_criticality_update(
            [&, input_count](const std::vector<std::vector<int32_t>>& delay, std::vector<std::vector<float>>& crit) {
              FLOW_CONNECTION_DELAYS delays;
              delays.reserve(input_count);
              for (size_t i = 0; i < inputs.size(); ++i)
                for (size_t s = 0; s < inputs[i].size(); ++s)
                  if (delay[i][s] >= 0)
                    for (NLX_ATOM_ITERM* t : inputs[i][s]) delays[t] = delay[i][s];
              const FLOW_CRITICALITIES c = request.refresh(delays);
              if (c.empty()) return false;
              for (size_t i = 0; i < inputs.size(); ++i)
                for (size_t s = 0; s < inputs[i].size(); ++s) {
                  if (inputs[i][s].empty()) continue;
                  float worst = 0.0f;
                  for (NLX_ATOM_ITERM* t : inputs[i][s]) worst = std::max(worst, c.get(t));
                  crit[i][s] = worst;
                }
              ++out.criticality_updates;
              return true;
            });
      }
    }
    if (request.on_pass) router.set_pass_listener(request.on_pass);
    const SKERRY_RESULT res = router.route(list);
    out.iterations = res.iterations;
    out.passes = res.passes;
    out.area_exits = res.area_exits;
    if (!res.success && fence) {
      // The fence costs the route its success: the neighbours' wires are
      // taken after all (the merge routes again what both sides took).
      fence = false;
      fence_why = res.describe();
      fence_why = fence_why.substr(0, fence_why.find('\n'));
      if (!res.unroutable.empty() && res.unroutable.front().net < nets.active().size())
        fence_why += " from " + lur_skerry_term_label(nets.active()[res.unroutable.front().net]->driver) + " at " +
                     element_name(v, res.unroutable.front().node) +
                     fmt::format(" ({} unroutable)", res.unroutable.size());
      out.fence_dropped = retry = true;
      out.criticality_updates = 0;
      continue;
    }
    if (!res.success && area.active()) {
      retry = out.area_fallback = true;
      continue;  // the router and the nets go first
    }
    if (!res.success && !v.graph->edge_area().whole) {
      grow("it failed inside the area: " + (res.errors.empty() ? res.describe() : res.errors.front()));
      retry = true;
      continue;
    }
    if (!res.success) {
      const auto& active = nets.active();
      auto driver_of = [&](uint32_t net) {
        return net < active.size() ? lur_skerry_term_label(active[net]->driver) : fmt::format("net {}", net);
      };
      listed = 0;
      for (const std::string& e : res.errors) add_listed(&out.errors, &listed, "router input: " + e);
      for (const SKERRY_UNROUTABLE& u : res.unroutable) {
        std::string sink = element_name(v, u.node);
        if (u.net < active.size())
          for (const auto& [t, node] : active[u.net]->new_sinks)
            if (node == u.node) {
              sink = lur_skerry_term_label(t);
              break;
            }
        add_listed(&out.errors, &listed, fmt::format("{} -> {}: no route ({})", driver_of(u.net), sink, u.reason));
      }
      if (listed > k_max_listed) out.errors.push_back(fmt::format("... and {} more problems", listed - k_max_listed));
      out.overused = res.overused.size();
      for (size_t i = 0; i < res.overused.size() && i < 5; ++i) {
        std::string who;
        for (uint32_t n : res.overused[i].nets) who += (who.empty() ? "" : ", ") + driver_of(n);
        out.warnings.push_back(fmt::format("{} is wanted by {}", element_name(v, res.overused[i].node), who));
      }
      if (out.overused == 0 && out.errors.empty()) out.errors.push_back("the router gave up: " + res.describe());
      return out;
    }
    if (swap) {
      // Inputs whose paths ended at another pin of their LUT move there
      // before the routes are written back.
      std::vector<LUT_PIN_MOVE> moves;
      std::vector<std::pair<size_t, uint32_t>> where;  // per move: net, the pin's element
      for (size_t i = 0; i < swappable.size() && i < res.nets.size(); ++i)
        for (size_t s = 0; s < swappable[i].size(); ++s) {
          const SWAPPABLE& w = swappable[i][s];
          if (!w.term || s >= res.nets[i].sink_node.size()) continue;
          const uint32_t end = res.nets[i].sink_node[s];
          if (end == list[i].sinks[s].node) continue;
          for (const auto& [pin_node, pin] : w.pins)
            if (pin_node == end) {
              moves.push_back({w.term, pin});
              where.emplace_back(i, end);
            }
        }
      const std::vector<NLX_ATOM_ITERM*> moved = move_lut_inputs(moves);
      const auto& active = nets.active();
      for (size_t k = 0; k < moves.size(); ++k)
        for (auto& [t, node] : active[where[k].first]->new_sinks)
          if (t == moves[k].term) t = moved[k], node = where[k].second;
      out.lut_inputs_moved = moves.size();
    }
    out.routed_connections = nets.write_back(res, "new_routing").size();
  }

  if (out.fence_dropped)
    out.warnings.push_back(
        fmt::format("the route failed without the wires of the neighbouring partitions' cells within {} tiles of "
                    "its own (ini dnc_route_fence_ring: {}) and was run again with them",
                    request.fence.ring, fence_why));
  else if (out.fenced > 0)
    out.warnings.push_back(
        fmt::format("{} wires of the neighbouring partitions' cells within {} tiles of its own "
                    "left to their compiles (ini dnc_route_fence_ring)",
                    out.fenced, request.fence.ring));
  const char* whose = device_area ? "the area the device was built for" : "the area its connections can use";
  if (out.area_tiles > 0)
    out.warnings.push_back(
        out.area_fallback
            ? fmt::format("the route failed on the routing graph of {} of {} tiles ({}) and was run again on the "
                          "whole die's",
                          out.area_tiles, die_tiles, whose)
            : fmt::format("routed on the routing graph of {} of {} tiles ({}; its searches met the area's edge {} "
                          "times)",
                          out.area_tiles, die_tiles, whose, out.area_exits));
  std::vector<uint32_t> used;
  for (int32_t r = rt.next_used_record(-1); r >= 0; r = rt.next_used_record(r))
    if (rt.is_routing_element(r)) used.push_back(rt.element_node_id(r));
  std::sort(used.begin(), used.end());
  out.wires_used = size_t(std::unique(used.begin(), used.end()) - used.begin());
  out.routed_nets = rt.roots().size();
  return out;
}

// The edit engine's check, so that a design changed in the ECO shell is
// checked as the flow checks it.
std::vector<std::string> flow_check_routing(const NLX_DESIGN& design) { return lur_check_routing(design); }
