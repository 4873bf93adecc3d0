// The router step on the incremental router (SKERRY_ROUTER).
//
// The router works on routing-graph node ids; the translation between them
// and the routing records is LUR_SKERRY_NETS (lur_skerry_nets.h). This step
// keeps the router's occupancy in step with the engine: every element some
// record uses is an obstacle (owned by LUR_SKERRY_OTHER). The engine counts
// the records per element as the routing writers report them (restores
// included) and hands over the elements whose use started or stopped; the
// router's map follows them, so a call costs what the nets it routes cost,
// not what the design holds.
#include <algorithm>
#include <map>
#include <limits>
#include <fmt/format.h>

#include "dev/dev.h"
#include "lur/lur_skerry_nets.h"
#include "lur_impl.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_iterators.h"
#include "skerry/skerry.h"

// ---------------------------------------------------------------- shared translation

namespace {

// The records of the tree at `root` in pre-order. Without split records
// the raw links give the merged view's order, without its climb back up
// from every leaf; a tree with one is walked in the merged view.
std::vector<int32_t> tree_records(const NLX_RE_ROUTING& rt, int32_t root)
{
  std::vector<int32_t> out;
  std::vector<int32_t> stack{root};
  while (!stack.empty()) {
    const int32_t x = stack.back();
    stack.pop_back();
    if (!rt.is_used_record(x) || rt.is_split_record(x) || out.size() >= size_t(rt.record_count()))
      return rt.preorder_subtree(root);
    out.push_back(x);
    const size_t first = stack.size();
    for (int32_t c = rt.raw_first_child(x); c != -1; c = rt.raw_next_sibling(c)) stack.push_back(c);
    std::reverse(stack.begin() + std::ptrdiff_t(first), stack.end());
  }
  return out;
}

// The data input of a register in the routing, or null.
bool is_register_data_input(const NLX_ATOM_ITERM* t)
{
  return t && t->is_used_as(NLX_IPORT::D) && lur_skerry_is_routing_register(t->get_my_node());
}

// The registers in the routing in front of `t` (through their data inputs).
size_t registers_in_front(const NLX_ATOM_ITERM* t)
{
  size_t n = 0;
  for (const NLX_ATOM_OTERM* s = t->get_source(NLX_TRAVERSE_FLATTEN); s && n < 4096; ++n) {
    const NLX_ATOM_NODE* r = s->get_my_node();
    if (!lur_skerry_is_routing_register(r)) break;
    const NLX_ATOM_ITERM* d = r->get_input_term_by_type(NLX_IPORT::D, 0);
    s = d ? d->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
  }
  return n;
}

}  // namespace

std::optional<SKERRY_DELAY_BUDGET> lur_skerry_sink_budget(
    const boost::unordered_flat_map<NLX_ATOM_ITERM*, std::vector<LUR_DELAY_BUDGET>>& budgets, NLX_ATOM_ITERM* t)
{
  // The end point of the path through `t`: past the registers in the routing
  // that `t` feeds one after the other.
  NLX_ATOM_ITERM* end = t;
  size_t after = 0;
  while (is_register_data_input(end) && !budgets.contains(end) && after < 4096) {
    const NLX_ATOM_OTERM* q = end->get_my_node()->get_output_term_by_type(NLX_OPORT::Q, 0);
    if (!q || !q->has_fanout_exactly(1, NLX_TRAVERSE_FLATTEN)) return std::nullopt;
    end = q->get_first_fanout(NLX_TRAVERSE_FLATTEN);
    ++after;
  }
  auto b = budgets.find(end);
  if (b == budgets.end() || b->second.empty()) return std::nullopt;
  const std::vector<LUR_DELAY_BUDGET>& v = b->second;
  // One budget per segment of the path: the segment ending at `t` has its own.
  const size_t before = registers_in_front(end);
  if (before > 0 && v.size() == before + 1 && after <= before)
    return lur_skerry_path_budget(std::span<const LUR_DELAY_BUDGET>(&v[before - after], 1));
  if (after > 0) return std::nullopt;
  return lur_skerry_path_budget(v);
}


SKERRY_DELAY_BUDGET lur_skerry_path_budget(std::span<const LUR_DELAY_BUDGET> segments)
{
  constexpr int32_t unbounded = std::numeric_limits<int32_t>::max();
  int64_t min = 0, max = 0;
  bool max_bounded = true;
  for (const LUR_DELAY_BUDGET& s : segments) {
    if (s.min != unbounded && s.min > 0) min += s.min;
    if (s.max == unbounded)
      max_bounded = false;
    else
      max += std::max<int32_t>(s.max, 0);
  }
  SKERRY_DELAY_BUDGET out;
  out.min = int32_t(std::min<int64_t>(min, unbounded - 1));
  out.max = max_bounded ? int32_t(std::min<int64_t>(max, unbounded - 1)) : unbounded;
  // A window that cannot be met keeps its upper bound: the path aims below it.
  if (out.min > out.max) out.min = out.max;
  return out;
}

std::string lur_skerry_term_label(const NLX_ATOM_TERM* t)
{
  const NLX_ATOM_NODE* n = t->get_my_node();
  std::string path = n->get_string_hpath();
  std::string node = path.empty() ? fmt::format("atom {}", n->get_id()) : path;
  return fmt::format("{}.{}", node, t->is_input() ? nlx_input_port_name(t->get_port_type()) : nlx_output_port_name(t->get_port_type()));
}

bool lur_skerry_is_clock_element(const RGV_ROUTE_GRAPH& g, uint32_t node)
{
  const DEV_ELEMENT_INFO* info = dev_element_info(g.kind(node));
  return info && info->cls == DEV_ELEMENT_CLASS_CLOCK;
}

bool lur_skerry_is_global_sink(const DEV_DIE_INFO* die, const NLX_ATOM_ITERM* t)
{
  if (t->is_global()) return true;
  DEV_PIN_ELEMENTS pins = nlx_term_pin_elements(die, t);
  if (pins.empty()) return false;
  const RGV_ROUTE_GRAPH& graph = *die->get_rgv_die_info()->get_route_graph();
  for (uint32_t e : pins)
    if (!lur_skerry_is_clock_element(graph, e)) return false;
  return true;
}

bool lur_skerry_is_routing_register(const NLX_ATOM_NODE* node)
{
  return node->is_volu_register() && node->is_placed() && dev_gid_is_route(node->get_location_index());
}

size_t lur_skerry_mark_used_elements(const NLX_RE_ROUTING& rt, SKERRY_ROUTER& router)
{
  size_t n = 0;
  for (int32_t r = rt.next_used_record(-1); r >= 0; r = rt.next_used_record(r)) {
    if (!rt.is_routing_element(r)) continue;
    const uint32_t node = rt.element_node_id(r);
    if (router.owner(node) != LUR_SKERRY_OTHER && router.set_owner(node, LUR_SKERRY_OTHER)) ++n;
  }
  return n;
}

LUR_SKERRY_NETS::LUR_SKERRY_NETS(NLX_RE_ROUTING& routing, const DEV_DIE_INFO* die, SKERRY_ROUTER& router)
    : m_rt(routing), m_die(die), m_router(router)
{
}

LUR_SKERRY_NETS::~LUR_SKERRY_NETS() { give_back(); }

void LUR_SKERRY_NETS::refuse(NLX_ATOM_ITERM* sink, uint8_t status, std::string why)
{
  m_refusals.push_back({sink, status, std::move(why)});
}

void LUR_SKERRY_NETS::plan(std::span<NLX_ATOM_ITERM* const> sinks, const LUR_SKERRY_WEIGHTS& weights)
{
  give_back();
  m_plans.clear();
  m_active.clear();
  m_refusals.clear();
  NLX_RE_ROUTING& rt = m_rt;
  const RGV_ROUTE_INFO* ri = m_die->get_route_info();
  const RGV_ROUTE_GRAPH& graph = *m_die->get_rgv_die_info()->get_route_graph();
  auto label = lur_skerry_term_label;
  // Why a term has no routing element.
  auto no_element = [&](NLX_ATOM_TERM* x, const char* side) {
    return x->get_my_node()->is_placed()
               ? fmt::format("{} has no {} element", label(x), side)
               : fmt::format("{} has no {} element (its atom is not placed)", label(x), side);
  };

  // ---- one net per driver
  boost::unordered_flat_map<NLX_ATOM_OTERM*, size_t> plan_of;
  for (NLX_ATOM_ITERM* t : sinks) {
    // The real driver: a route runs from atom to atom, through the boundary
    // ports of blocks on the way.
    NLX_ATOM_OTERM* d = t->get_source(NLX_TRAVERSE_FLATTEN);
    if (!d) {
      refuse(t, LUR_IMPLEMENT_NO_ROUTE, fmt::format("{} has no driver", label(t)));
      continue;
    }
    // The clock of a register on a wire comes over the region's clock
    // network: nothing to route (the clock-resource check judges it).
    if (lur_skerry_is_routing_register(t->get_my_node()) && nlx_term_pin_elements(m_die, t).empty()) continue;
    // A pad and its buffers sit on one pad position, wired directly: the
    // only direct connections of this device. Any other end without a
    // routing element is refused below, saying which.
    if (t->get_my_node()->is_io_pad() || (d && d->get_my_node()->is_io_pad())) continue;
    auto [it, fresh] = plan_of.try_emplace(d, m_plans.size());
    if (fresh) {
      m_plans.emplace_back();
      m_plans.back().driver = d;
    }
    m_plans[it->second].new_sinks.emplace_back(t, SKERRY_NONE);
  }

  m_lent = true;
  for (size_t i = 0; i < m_plans.size(); ++i) {
    LUR_SKERRY_PLAN& p = m_plans[i];
    SKERRY_NET& net = p.net;
    net.id = uint32_t(i);
    DEV_PIN_ELEMENTS src = nlx_term_pin_elements(m_die, p.driver);
    if (src.empty()) {
      for (auto& [t, node] : p.new_sinks)
        refuse(t, LUR_IMPLEMENT_NO_ROUTE, fmt::format("{} -> {}: {}", label(p.driver), label(t), no_element(p.driver, "output")));
      continue;
    }
    net.source = src.nodes[0];
    net.register_source = lur_skerry_is_routing_register(p.driver->get_my_node());
    // The net's records: lent to it for the call, given as its tree.
    p.root = rt.raw_source_record(p.driver);
    if (!rt.is_used_record(p.root)) p.root = -1;
    bool tree_ok = true;
    if (p.root >= 0) {
      if (net.register_source) {
        // The register's wire is recorded in the net that ends there; the
        // source record stands for it.
        p.record_of.emplace(net.source, p.root);
        net.tree.nodes.push_back({net.source, SKERRY_NONE});
      }
      for (int32_t r : tree_records(rt, p.root)) {
        if (rt.is_split_record(r) || rt.is_virtual(r)) tree_ok = false;
        if (!rt.is_routing_element(r)) continue;
        const uint32_t node = rt.element_node_id(r);
        if (node >= m_router.num_nodes()) {
          tree_ok = false;
          continue;
        }
        if (!p.record_of.try_emplace(node, r).second) tree_ok = false;
        if (m_router.owner(node) == LUR_SKERRY_OTHER && m_router.set_owner(node, net.id)) p.claimed.push_back(node);
        const int32_t parent = rt.raw_parent(r);
        const uint32_t parent_node =
            parent != p.root ? rt.element_node_id(parent) : net.register_source ? net.source : SKERRY_NONE;
        if (parent != p.root && !rt.is_routing_element(parent)) tree_ok = false;
        if (parent == p.root && !net.register_source && node != net.source) tree_ok = false;
        if (parent_node != SKERRY_NONE && !ri->has_edge(parent_node, node)) tree_ok = false;
        net.tree.nodes.push_back({node, parent_node});
      }
    }
    if (!tree_ok || (!net.tree.nodes.empty() && net.tree.nodes.front().node != net.source)) {
      // Records the router cannot read as a tree: route from the source
      // alone; the new paths may cross the old ones (they stay lent).
      net.tree.nodes.clear();
      p.record_of.clear();
    }
    // Each parent of the tree was found driving its node above.
    net.tree_edges_checked = true;
    boost::unordered_flat_set<uint32_t> named;
    auto usable = [&](uint32_t node) {
      uint32_t o = m_router.owner(node);
      return o == SKERRY_NONE || o == net.id;
    };
    // Requested sinks: a pin element the net may use; a global connection
    // enters over the clock network, an ordinary one never does.
    // Whether each requested sink is global, for the walk over the
    // driver's fan-out below (a look-up of its pins costs more).
    boost::unordered_flat_map<const NLX_ATOM_ITERM*, bool> global_sink;
    global_sink.reserve(p.new_sinks.size());
    for (auto& [t, node] : p.new_sinks) {
      DEV_PIN_ELEMENTS pins = nlx_term_pin_elements(m_die, t);
      // lur_skerry_is_global_sink() with the pins at hand.
      bool global = t->is_global();
      if (!global && !pins.empty())
        global =
            std::all_of(pins.begin(), pins.end(), [&](uint32_t e) { return lur_skerry_is_clock_element(graph, e); });
      global_sink.emplace(t, global);
      bool any_kind = false;
      for (uint32_t e : pins) {
        if (lur_skerry_is_clock_element(graph, e) != global) continue;
        any_kind = true;
        if (usable(e)) {
          node = e;
          break;
        }
      }
      if (node == SKERRY_NONE) {
        if (global && !any_kind)
          refuse(t, LUR_IMPLEMENT_GLOBAL_NOT_ON_CLOCK_NETWORK,
                 fmt::format("{} -> {}: the input cannot be reached over the clock network", label(p.driver), label(t)));
        else
          refuse(t, LUR_IMPLEMENT_NO_ROUTE,
                 pins.empty() ? fmt::format("{} -> {}: {}", label(p.driver), label(t), no_element(t, "input"))
                              : fmt::format("{} -> {}: every element into the input is used by another net",
                                            label(p.driver), label(t)));
        continue;
      }
      // A carry connection has one route, the dedicated edge between
      // consecutive chain positions; between any other positions it has none.
      if ((graph.kind(net.source) == DEV_ELEMENT_CARRY_OUT || graph.kind(node) == DEV_ELEMENT_CARRY_IN) &&
          !ri->has_edge(net.source, node)) {
        refuse(t, LUR_IMPLEMENT_NO_ROUTE,
               fmt::format("{} -> {}: a carry connection runs only from a carry output to the carry input of the "
                           "next chain position, and {} is not the chain position after {}",
                           label(p.driver), label(t), m_die->location_name(t->get_my_node()->get_location_index()),
                           m_die->location_name(p.driver->get_my_node()->get_location_index())));
        node = SKERRY_NONE;
        continue;
      }
      if (global) net.global = true;
      if (!named.insert(node).second) continue;
      SKERRY_SINK s;
      s.node = node;
      if (weights.criticality)
        if (std::optional<float> c = weights.criticality(t); c && *c >= 0.0f && *c <= 1.0f) s.criticality = *c;
      if (weights.budget)
        if (std::optional<SKERRY_DELAY_BUDGET> b = weights.budget(t)) s.budget = *b;
      net.sinks.push_back(s);
    }
    std::erase_if(p.new_sinks, [](const auto& x) { return x.second == SKERRY_NONE; });
    // Sinks the net already reaches keep their paths.
    // A record of the net's tree is the one its element maps to (the walk
    // above made the map, one record per element), so no climb to the root
    // is needed to tell.
    // A sink entered from an element off the clock network has an input
    // element there: it is global only when marked so (its input elements
    // are not looked up; a net of many sinks would look up every one).
    for (NLX_ATOM_ITERM* s : p.driver->fanout(NLX_TRAVERSE_FLATTEN, true)) {
      bool off_clock = false;
      for (int32_t r : rt.raw_sink_records(s)) {
        int32_t parent = rt.raw_parent(r);
        if (!rt.is_routing_element(parent)) continue;
        uint32_t node = rt.element_node_id(parent);
        off_clock |= node < graph.size() && !lur_skerry_is_clock_element(graph, node);
        const auto in_tree = p.record_of.find(node);
        if (in_tree != p.record_of.end() && in_tree->second == parent && named.insert(node).second)
          net.sinks.push_back(SKERRY_SINK{node, 0.0f, {}, false, {}});
      }
      if (net.global) continue;
      if (off_clock) {
        net.global = s->is_global();
      } else if (auto known = global_sink.find(s); known != global_sink.end()) {
        net.global = known->second;
      } else {
        net.global = lur_skerry_is_global_sink(m_die, s);
      }
    }
    if (!p.new_sinks.empty()) m_active.push_back(&p);
  }
}

std::vector<SKERRY_NET> LUR_SKERRY_NETS::nets() const
{
  std::vector<SKERRY_NET> out;
  out.reserve(m_active.size());
  for (const LUR_SKERRY_PLAN* p : m_active) out.push_back(p->net);
  return out;
}

void LUR_SKERRY_NETS::give_back()
{
  if (!m_lent) return;
  m_lent = false;
  for (LUR_SKERRY_PLAN& p : m_plans)
    for (uint32_t node : p.claimed)
      if (m_router.owner(node) == p.net.id) m_router.set_owner(node, LUR_SKERRY_OTHER);
}

std::vector<NLX_ATOM_ITERM*> LUR_SKERRY_NETS::write_back(const SKERRY_RESULT& res, const std::string& change)
{
  std::vector<NLX_ATOM_ITERM*> routed;
  NLX_RE_ROUTING& rt = m_rt;
  for (size_t k = 0; k < m_active.size() && k < res.nets.size(); ++k) {
    LUR_SKERRY_PLAN& p = *m_active[k];
    const SKERRY_NET_RESULT& r = res.nets[k];
    NLX_RE_ROUTING_MODIFIER mod(rt, change);
    if (p.root < 0) p.root = mod.insert_source(p.driver);
    if (p.net.register_source) p.record_of.try_emplace(p.net.source, p.root);
    for (const SKERRY_TREE_NODE& tn : r.tree.nodes) {
      int32_t parent = tn.parent == SKERRY_NONE ? p.root : p.record_of.at(tn.parent);
      if (auto rec = p.record_of.find(tn.node); rec != p.record_of.end()) {
        // A record the net held before may come back under another parent
        // (the router released the path to it and reached it anew): it
        // moves there, so that the released records above it, which the
        // router may have given to another net, are erased below.
        if (rec->second != p.root && rt.is_used_record(rec->second) && rt.raw_parent(rec->second) != parent)
          mod.move_tree_under(parent, rec->second);
        continue;
      }
      p.record_of[tn.node] = mod.append_child(parent, tn.node);
    }
    for (auto& [t, node] : p.new_sinks) {
      mod.insert_sink(p.record_of.at(node), t);
      routed.push_back(t);
    }
    for (auto it = r.released.rbegin(); it != r.released.rend(); ++it) {
      auto rec = p.record_of.find(*it);
      if (rec == p.record_of.end() || !rt.is_used_record(rec->second)) continue;
      bool holds_sink = false;
      for (int32_t x : rt.preorder_subtree(rec->second)) holds_sink |= rt.is_port_record(x);
      if (!holds_sink) mod.erase_record(rec->second);
    }
  }
  return routed;
}

// ---------------------------------------------------------------- the route step

namespace {

// ---- connections between the dies of a multi-die device
//
// A node or routing record without a dorlet id stands on the first die. A
// connection whose ends stand on different dies is routed over the dies'
// graphs and the bridges between them (kora_find_path); its records carry
// the dorlet of each element. Elements of other nets are not used.

uint32_t first_die_dorlet(const KORA_DB& kora)
{
  const KORA_DORLET* d = kora.get_die_dorlet(0);
  return d ? d->get_id() : 0;
}

uint32_t node_dorlet(const KORA_DB& kora, const NLX_ATOM_NODE* n)
{
  return n->get_dorlet_id() != 0 ? n->get_dorlet_id() : first_die_dorlet(kora);
}

KORA_GLOBAL_ID record_id(const KORA_DB& kora, const NLX_RE_ROUTING& rt, int32_t r)
{
  const uint32_t d = rt.get_dorlet_id(r);
  return KORA_GLOBAL_ID{d != 0 ? d : first_die_dorlet(kora), rt.element_node_id(r)};
}

int32_t tree_root_of(const NLX_RE_ROUTING& rt, int32_t r)
{
  for (int32_t up = rt.raw_parent(r); up != -1; up = rt.raw_parent(up)) r = up;
  return r;
}

// Routes the sinks whose driver stands on another die and returns the
// others. Routed and failed sinks go into `out`.
template <typename REFUSE>
std::vector<NLX_ATOM_ITERM*> route_cross_die(const KORA_DB& kora, NLX_RE_ROUTING& rt, const DEV_DIE_INFO* die,
                                             const std::vector<NLX_ATOM_ITERM*>& sinks, LUR_ROUTE_OUTCOME& out,
                                             REFUSE&& refuse)
{
  std::vector<NLX_ATOM_ITERM*> rest;
  std::vector<NLX_ATOM_ITERM*> cross;
  for (NLX_ATOM_ITERM* t : sinks) {
    // The real driver, through the boundary ports of blocks; a sink without
    // one goes on to the router, which refuses it.
    const NLX_ATOM_OTERM* d = t->get_source(NLX_TRAVERSE_FLATTEN);
    if (d && node_dorlet(kora, d->get_my_node()) != node_dorlet(kora, t->get_my_node()))
      cross.push_back(t);
    else
      rest.push_back(t);
  }
  if (cross.empty()) return rest;
  // Which tree holds each element now.
  std::map<KORA_GLOBAL_ID, int32_t> owner;
  for (int32_t root : rt.roots())
    for (int32_t r : rt.preorder_subtree(root))
      if (rt.is_routing_element(r)) owner.emplace(record_id(kora, rt, r), root);
  for (NLX_ATOM_ITERM* t : cross) {
    NLX_ATOM_OTERM* d = t->get_source(NLX_TRAVERSE_FLATTEN);
    const DEV_PIN_ELEMENTS src = nlx_term_pin_elements(die, d);
    const DEV_PIN_ELEMENTS pins = nlx_term_pin_elements(die, t);
    if (src.empty() || pins.empty()) {
      refuse(t, LUR_IMPLEMENT_NO_ROUTE,
             fmt::format("{} -> {}: no routing element at an end", lur_skerry_term_label(d), lur_skerry_term_label(t)));
      continue;
    }
    const int32_t source = rt.find_source_record(d);
    const int32_t own_root = source >= 0 ? tree_root_of(rt, source) : -2;
    auto blocked = [&](const KORA_GLOBAL_ID& id) {
      auto it = owner.find(id);
      return it != owner.end() && it->second != own_root;
    };
    const KORA_GLOBAL_ID from{node_dorlet(kora, d->get_my_node()), src.nodes[0]};
    std::vector<KORA_GLOBAL_ID> path;
    for (uint32_t pin : pins) {
      const KORA_GLOBAL_ID to{node_dorlet(kora, t->get_my_node()), pin};
      if (blocked(to)) continue;
      path = kora_find_path(kora, from, to, blocked);
      if (!path.empty()) break;
    }
    if (path.empty()) {
      refuse(t, LUR_IMPLEMENT_NO_ROUTE,
             fmt::format("{} -> {}: no route across the dies", lur_skerry_term_label(d), lur_skerry_term_label(t)));
      continue;
    }
    NLX_RE_ROUTING_MODIFIER mod(rt, "eco_implement_route");
    int32_t current = source >= 0 ? source : mod.insert_source(d);
    const int32_t root = tree_root_of(rt, current);
    std::vector<std::pair<int32_t, int32_t>> hops;
    for (const KORA_GLOBAL_ID& id : path) {
      int32_t next = -1;
      for (int32_t c = rt.raw_first_child(current); c != -1; c = rt.raw_next_sibling(c))
        if (rt.is_routing_element(c) && record_id(kora, rt, c) == id) {
          next = c;
          break;
        }
      if (next < 0) {
        next = mod.append_child(current, id.node);
        mod.set_dorlet_id(next, id.dorlet);
        owner[id] = root;
      }
      const RGV_DELAY delay = kora.node(id).get_delay();
      hops.emplace_back(delay.min, delay.max);
      current = next;
    }
    mod.insert_sink(current, t);
    out.routed.push_back(t);
    out.delays->add(d, t, std::move(hops));
  }
  return rest;
}

class LUR_SKERRY_ROUTER final : public LUR_ROUTER {
public:
  const char* name() const override { return "skerry"; }
  LUR_ROUTE_OUTCOME route(LUR& engine, const LUR_ROUTE_REQUEST& request) override;
  // The router and its records go; prepare() makes a new one, its owners
  // from the element use, at the next call.
  void release_search_state() override
  {
    m_router.reset();
    m_engine = nullptr;
    m_graph = nullptr;
  }

private:
  bool prepare(LUR& engine);
  void sync(LUR::IMPL& m);
  SKERRY_CONFIG config_for(LUR& engine, const LUR_ROUTE_REQUEST& request) const;

  const LUR::IMPL* m_engine = nullptr;
  const RGV_ROUTE_GRAPH* m_graph = nullptr;
  std::unique_ptr<SKERRY_ROUTER> m_router;
};

bool LUR_SKERRY_ROUTER::prepare(LUR& engine)
{
  LUR::IMPL& m = engine.internals();
  const RGV_ROUTE_GRAPH* graph = m.die ? m.die->get_rgv_die_info()->get_route_graph() : nullptr;
  if (!graph) return false;
  m.element_use_enable();
  if (m_router && m_engine == &m && m_graph == graph) {
    sync(m);
    return true;
  }
  m_engine = &m;
  m_graph = graph;
  m_router = std::make_unique<SKERRY_ROUTER>(*graph);
  for (uint32_t n = 0; n < m.element_use.count.size(); ++n)
    if (m.element_use.count[n]) m_router->set_owner(n, LUR_SKERRY_OTHER);
  for (uint32_t n : m.element_use.dirty) m.element_use.is_dirty[n] = 0;
  m.element_use.dirty.clear();
  return true;
}

void LUR_SKERRY_ROUTER::sync(LUR::IMPL& m)
{
  for (uint32_t n : m.element_use.dirty) {
    m.element_use.is_dirty[n] = 0;
    if (m.element_use.count[n])
      m_router->set_owner(n, LUR_SKERRY_OTHER);
    else
      m_router->clear_owner(n);
  }
  m.element_use.dirty.clear();
}

SKERRY_CONFIG LUR_SKERRY_ROUTER::config_for(LUR& engine, const LUR_ROUTE_REQUEST& request) const
{
  SKERRY_CONFIG c;
  // The instance's settings that the router knows; the others are kept by
  // the engine for whoever reads them.
  for (const auto& [key, value] : engine.get_skerry_settings()) c.set(key, value);
  if (request.args && request.args->aggressive_routability) c.max_iterations = std::max(c.max_iterations, 100);
  return c;
}

LUR_ROUTE_OUTCOME LUR_SKERRY_ROUTER::route(LUR& engine, const LUR_ROUTE_REQUEST& request)
{
  LUR_ROUTE_OUTCOME out;
  out.delays = std::make_unique<LUR_IR_RESULT>();
  if (request.sinks.empty()) return out;
  LUR::IMPL& m = engine.internals();
  if (!prepare(engine)) {
    out.failed = request.sinks;
    out.outcome = LUR_STEP_OUTCOME::failure(LUR_IMPLEMENT_NO_ROUTE, "the design has no routing graph");
    return out;
  }
  NLX_RE_ROUTING& rt = m.design.routing();
  const RGV_ROUTE_INFO* ri = m.die->get_route_info();
  std::vector<std::string> problems;
  uint8_t status = LUR_IMPLEMENT_SUCCESS;
  auto refuse = [&](NLX_ATOM_ITERM* t, uint8_t st, std::string why) {
    out.failed.push_back(t);
    if (status == LUR_IMPLEMENT_SUCCESS || st == LUR_IMPLEMENT_GLOBAL_NOT_ON_CLOCK_NETWORK) status = st;
    problems.push_back(std::move(why));
  };

  // Connections between dies take the bridges; the router sees the rest.
  std::vector<NLX_ATOM_ITERM*> sinks = request.sinks;
  const DEV_DEVICE* device = m.design.device();
  if (device && device->get_num_dies() > 1 && device->get_kora())
    sinks = route_cross_die(*device->get_kora(), rt, m.die, sinks, out, refuse);

  LUR_SKERRY_NETS nets(rt, m.die, *m_router);
  LUR_SKERRY_WEIGHTS weights;
  if (request.args) {
    const auto* crit = &request.args->criticalities;
    const auto* budgets = &request.args->delay_budgets;
    weights.criticality = [crit](NLX_ATOM_ITERM* t) -> std::optional<float> {
      if (auto c = crit->find(t); c != crit->end()) return c->second;
      return std::nullopt;
    };
    weights.budget = [budgets](NLX_ATOM_ITERM* t) { return lur_skerry_sink_budget(*budgets, t); };
  }
  nets.plan(sinks, weights);
  for (const LUR_SKERRY_REFUSAL& r : nets.refusals()) refuse(r.sink, r.status, r.why);

  // ---- route
  std::vector<SKERRY_NET> list = nets.nets();
  SKERRY_RESULT res;
  if (!list.empty()) {
    m_router->set_config(config_for(engine, request));
    res = m_router->route(list);
  }
  if (!list.empty() && !res.success) {
    nets.give_back();
    for (const LUR_SKERRY_PLAN* p : nets.active()) {
      bool global = p->net.global;
      for (auto& [t, node] : p->new_sinks)
        refuse(t, global ? LUR_IMPLEMENT_GLOBAL_NOT_ON_CLOCK_NETWORK : LUR_IMPLEMENT_NO_ROUTE,
               fmt::format("{} -> {}: no route", lur_skerry_term_label(p->driver), lur_skerry_term_label(t)));
    }
    std::string why = res.describe();
    const std::string first = problems.empty() ? std::string("no route") : problems.front();
    out.outcome = LUR_STEP_OUTCOME::failure(status, fmt::format("{}{}{}", first, why.empty() ? "" : "; ", why));
    return out;
  }

  // ---- write the paths back
  const std::vector<NLX_ATOM_ITERM*> written = nets.write_back(res, "eco_implement_route");
  out.routed.insert(out.routed.end(), written.begin(), written.end());
  nets.give_back();
  sync(m);
  for (NLX_ATOM_ITERM* t : written) {
    std::vector<std::pair<int32_t, int32_t>> hops;
    for (const LUR_DELAY_BUDGET& h : LUR_UTIL::get_tlp_hop_delays(t, rt, ri)) hops.emplace_back(h.min, h.max);
    out.delays->add(t->get_source(NLX_TRAVERSE_FLATTEN), t, std::move(hops));
  }
  if (!out.failed.empty())
    out.outcome = LUR_STEP_OUTCOME::failure(status, problems.empty() ? std::string("no route") : problems.front());
  return out;
}

}  // namespace

std::shared_ptr<LUR_ROUTER> lur_skerry_router() { return std::make_shared<LUR_SKERRY_ROUTER>(); }
