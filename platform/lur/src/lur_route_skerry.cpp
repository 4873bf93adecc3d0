// The router step on the incremental router (SKERRY_ROUTER).
//
// The router works on routing-graph node ids; this step translates between
// them and the routing records:
// - Occupancy: every element some record uses is an obstacle (owned by the
//   id OTHER). The engine counts the records per element as the routing
//   writers report them (restores included) and hands over the elements
//   whose use started or stopped; the router's map follows them, so a call
//   costs what the nets it routes cost, not what the design holds.
// - Nets: one per driver of the requested sinks. Its tree is the driver's
//   records (element records from the driver's output element down), its
//   sinks the requested ones plus every sink it already reaches, so that the
//   paths of the others are kept. The records of the net are lent to it for
//   the call.
// - Results are written back through the routing writers: new element
//   records under their parents, a sink record under each new sink's pin
//   element; branches the router let go that lead to no sink are erased.
#include <algorithm>
#include <fmt/format.h>

#include "dev/dev.h"
#include "lur_impl.h"
#include "nlx/nlx_device.h"
#include "skerry/skerry.h"

namespace {

constexpr uint32_t OTHER = SKERRY_MAX_NET_ID;

std::string label(const NLX_ATOM_TERM* t)
{
  const NLX_ATOM_NODE* n = t->get_my_node();
  std::string path = n->get_string_hpath();
  std::string node = path.empty() ? fmt::format("atom {}", n->get_id()) : path;
  return fmt::format("{}.{}", node, t->is_input() ? nlx_input_port_name(t->get_port_type()) : nlx_output_port_name(t->get_port_type()));
}

// The router keeps ordinary nets off elements of the clock class.
bool is_clock_element(const RGV_ROUTE_GRAPH& g, uint32_t node)
{
  const DEV_ELEMENT_INFO* info = dev_element_info(g.kind(node));
  return info && info->cls == DEV_ELEMENT_CLASS_CLOCK;
}

struct NET_PLAN {
  NLX_ATOM_OTERM* driver = nullptr;
  int32_t root = -1;                                             // the driver's source record
  boost::unordered_flat_map<uint32_t, int32_t> record_of;        // element node -> its record in the tree
  std::vector<std::pair<NLX_ATOM_ITERM*, uint32_t>> new_sinks;   // requested sinks and their pin elements
  std::vector<uint32_t> claimed;                                 // nodes lent to the net for the call
  SKERRY_NET net;
};

class LUR_SKERRY_ROUTER final : public LUR_ROUTER {
public:
  const char* name() const override { return "skerry"; }
  LUR_ROUTE_OUTCOME route(LUR& engine, const LUR_ROUTE_REQUEST& request) override;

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
    if (m.element_use.count[n]) m_router->set_owner(n, OTHER);
  for (uint32_t n : m.element_use.dirty) m.element_use.is_dirty[n] = 0;
  m.element_use.dirty.clear();
  return true;
}

void LUR_SKERRY_ROUTER::sync(LUR::IMPL& m)
{
  for (uint32_t n : m.element_use.dirty) {
    m.element_use.is_dirty[n] = 0;
    if (m.element_use.count[n])
      m_router->set_owner(n, OTHER);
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
  const DEV_DIE_INFO* die = m.die;
  const RGV_ROUTE_INFO* ri = die->get_route_info();
  std::vector<std::string> problems;
  uint8_t status = LUR_IMPLEMENT_SUCCESS;
  auto refuse = [&](NLX_ATOM_ITERM* t, uint8_t st, std::string why) {
    out.failed.push_back(t);
    if (status == LUR_IMPLEMENT_SUCCESS || st == LUR_IMPLEMENT_GLOBAL_NOT_ON_CLOCK_NETWORK) status = st;
    problems.push_back(std::move(why));
  };

  // ---- one net per driver
  std::vector<NET_PLAN> plans;
  boost::unordered_flat_map<NLX_ATOM_OTERM*, size_t> plan_of;
  for (NLX_ATOM_ITERM* t : request.sinks) {
    NLX_ATOM_OTERM* d = t->get_source();
    if (d->get_my_node()->is_volu_register() || t->get_my_node()->is_volu_register()) {
      refuse(t, LUR_IMPLEMENT_UNSUPPORTED_ROUTE,
             fmt::format("{} -> {}: connections of registers in the routing are not routed by this router", label(d),
                         label(t)));
      continue;
    }
    auto [it, fresh] = plan_of.try_emplace(d, plans.size());
    if (fresh) {
      plans.emplace_back();
      plans.back().driver = d;
    }
    plans[it->second].new_sinks.emplace_back(t, SKERRY_NONE);
  }

  std::vector<NET_PLAN*> active;
  for (size_t i = 0; i < plans.size(); ++i) {
    NET_PLAN& p = plans[i];
    SKERRY_NET& net = p.net;
    net.id = uint32_t(i);
    DEV_PIN_ELEMENTS src = nlx_term_pin_elements(die, p.driver);
    if (src.empty()) {
      for (auto& [t, node] : p.new_sinks) refuse(t, LUR_IMPLEMENT_NO_ROUTE, fmt::format("{} has no output element", label(p.driver)));
      continue;
    }
    net.source = src.nodes[0];
    // The net's records: lent to it for the call, given as its tree.
    p.root = rt.raw_source_record(p.driver);
    if (!rt.is_used_record(p.root)) p.root = -1;
    bool tree_ok = true;
    if (p.root >= 0) {
      for (int32_t r : rt.preorder_subtree(p.root)) {
        if (rt.is_split_record(r) || rt.is_virtual(r)) tree_ok = false;
        if (!rt.is_routing_element(r)) continue;
        const uint32_t node = rt.element_node_id(r);
        if (node >= m_router->num_nodes()) {
          tree_ok = false;
          continue;
        }
        if (!p.record_of.try_emplace(node, r).second) tree_ok = false;
        if (m_router->owner(node) == OTHER && m_router->set_owner(node, net.id)) p.claimed.push_back(node);
        const int32_t parent = rt.raw_parent(r);
        const uint32_t parent_node = parent == p.root ? SKERRY_NONE : rt.element_node_id(parent);
        if (parent != p.root && !rt.is_routing_element(parent)) tree_ok = false;
        if (parent == p.root && node != net.source) tree_ok = false;
        if (parent != p.root && !ri->has_edge(parent_node, node)) tree_ok = false;
        net.tree.nodes.push_back({node, parent_node});
      }
    }
    if (!tree_ok || (!net.tree.nodes.empty() && net.tree.nodes.front().node != net.source)) {
      // Records the router cannot read as a tree: route from the source
      // alone; the new paths may cross the old ones (they stay lent).
      net.tree.nodes.clear();
      p.record_of.clear();
    }
    const auto* crit = request.args ? &request.args->criticalities : nullptr;
    const auto* budgets = request.args ? &request.args->delay_budgets : nullptr;
    boost::unordered_flat_set<uint32_t> named;
    auto usable = [&](uint32_t node) {
      uint32_t o = m_router->owner(node);
      return o == SKERRY_NONE || o == net.id;
    };
    // Requested sinks: a pin element the net may use; a global connection
    // enters over the clock network, an ordinary one never does.
    for (auto& [t, node] : p.new_sinks) {
      DEV_PIN_ELEMENTS pins = nlx_term_pin_elements(die, t);
      const bool global = t->is_global();
      bool any_kind = false;
      for (uint32_t e : pins) {
        if (is_clock_element(*m_graph, e) != global) continue;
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
                 pins.empty() ? fmt::format("{} has no input element", label(t))
                              : fmt::format("{} -> {}: every element into the input is used by another net",
                                            label(p.driver), label(t)));
        continue;
      }
      if (t->is_global()) net.global = true;
      if (!named.insert(node).second) continue;
      SKERRY_SINK s;
      s.node = node;
      if (crit)
        if (auto c = crit->find(t); c != crit->end() && c->second >= 0.0f && c->second <= 1.0f) s.criticality = c->second;
      if (budgets)
        if (auto b = budgets->find(t); b != budgets->end() && !b->second.empty())
          s.budget = SKERRY_DELAY_BUDGET{b->second.front().min, b->second.front().max};
      net.sinks.push_back(s);
    }
    std::erase_if(p.new_sinks, [](const auto& x) { return x.second == SKERRY_NONE; });
    // Sinks the net already reaches keep their paths.
    for (NLX_ATOM_ITERM* s = p.driver->get_first_fanout(); s; s = s->get_next_fanout()) {
      if (s->is_global()) net.global = true;
      for (int32_t r : rt.raw_sink_records(s)) {
        int32_t parent = rt.raw_parent(r);
        if (!rt.is_routing_element(parent) || rt.get_root(parent) != p.root) continue;
        uint32_t node = rt.element_node_id(parent);
        if (p.record_of.contains(node) && named.insert(node).second) net.sinks.push_back(SKERRY_SINK{node, 0.0f, {}, false});
      }
    }
    if (!p.new_sinks.empty()) active.push_back(&p);
  }

  // ---- route
  std::vector<SKERRY_NET> nets;
  for (NET_PLAN* p : active) nets.push_back(p->net);
  SKERRY_RESULT res;
  if (!nets.empty()) {
    m_router->set_config(config_for(engine, request));
    res = m_router->route(nets);
  }
  auto give_back = [&] {
    for (NET_PLAN* p : active)
      for (uint32_t node : p->claimed)
        if (m_router->owner(node) == p->net.id) m_router->set_owner(node, OTHER);
  };
  if (!nets.empty() && !res.success) {
    give_back();
    for (size_t k = 0; k < active.size(); ++k) {
      bool global = active[k]->net.global;
      for (auto& [t, node] : active[k]->new_sinks)
        refuse(t, global ? LUR_IMPLEMENT_GLOBAL_NOT_ON_CLOCK_NETWORK : LUR_IMPLEMENT_NO_ROUTE,
               fmt::format("{} -> {}: no route", label(active[k]->driver), label(t)));
    }
    std::string why = res.describe();
    out.outcome = LUR_STEP_OUTCOME::failure(status, fmt::format("{}{}{}", problems.front(), why.empty() ? "" : "; ", why));
    return out;
  }

  // ---- write the paths back
  for (size_t k = 0; k < active.size(); ++k) {
    NET_PLAN& p = *active[k];
    const SKERRY_NET_RESULT& r = res.nets[k];
    NLX_RE_ROUTING_MODIFIER mod(rt, "eco_implement_route");
    if (p.root < 0) p.root = mod.insert_source(p.driver);
    for (const SKERRY_TREE_NODE& tn : r.tree.nodes) {
      if (p.record_of.contains(tn.node)) continue;
      int32_t parent = tn.parent == SKERRY_NONE ? p.root : p.record_of.at(tn.parent);
      p.record_of[tn.node] = mod.append_child(parent, tn.node);
    }
    for (auto& [t, node] : p.new_sinks) {
      mod.insert_sink(p.record_of.at(node), t);
      out.routed.push_back(t);
    }
    for (auto it = r.released.rbegin(); it != r.released.rend(); ++it) {
      auto rec = p.record_of.find(*it);
      if (rec == p.record_of.end() || !rt.is_used_record(rec->second)) continue;
      bool holds_sink = false;
      for (int32_t x : rt.preorder_subtree(rec->second)) holds_sink |= rt.is_port_record(x);
      if (!holds_sink) mod.erase_record(rec->second);
    }
  }
  give_back();
  sync(m);
  for (NLX_ATOM_ITERM* t : out.routed) {
    std::vector<std::pair<int32_t, int32_t>> hops;
    for (const LUR_DELAY_BUDGET& h : LUR_UTIL::get_tlp_hop_delays(t, rt, ri)) hops.emplace_back(h.min, h.max);
    out.delays->add(t->get_source(), t, std::move(hops));
  }
  if (!out.failed.empty())
    out.outcome = LUR_STEP_OUTCOME::failure(status, problems.empty() ? std::string("no route") : problems.front());
  return out;
}

}  // namespace

std::shared_ptr<LUR_ROUTER> lur_skerry_router() { return std::make_shared<LUR_SKERRY_ROUTER>(); }
