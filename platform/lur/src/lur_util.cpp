// Routing queries over the records, and the engine's delay queries.
#include "lur/lur_util.h"

#include <algorithm>
#include <deque>

#include "dev/dev.h"
#include "lur/lur_skerry_nets.h"
#include "lur_impl.h"

namespace {

// At most this many pipeline registers are stepped over in a chain.
constexpr int MAX_CHAIN = 50;

// Null for a null node, for a node that is no register and for one without this input. Callers
// compare the result with a term they know is not null, since two nulls would compare equal.
NLX_ATOM_ITERM* data_input_of_register(const NLX_ATOM_NODE* n)
{
  return n && n->is_volu_register() ? n->get_input_term_by_type(NLX_IPORT::D) : nullptr;
}

// The chain walks below turn on this test: a register whose data input has no sink record is
// stepped through, one whose input has a record ends the walk.
bool has_own_routing(const NLX_ATOM_ITERM* t, const NLX_RE_ROUTING& rt)
{
  return !rt.find_sink_records(t).empty();
}

// The input term a port record names (null for other records).
NLX_ATOM_ITERM* record_iterm(const NLX_RE_ROUTING& rt, int32_t r)
{
  if (!rt.is_port_record(r)) return nullptr;
  int32_t pid = rt.raw_element(r);
  // The cast to size_t turns a negative id into a huge one, so a single comparison rejects both
  // ends. The namespace test is what makes the cast to an input term valid.
  if (size_t(pid) >= rt.port_namespaces().size() || rt.port_namespaces()[size_t(pid)] != NLX_PORT_NS_INPUT)
    return nullptr;
  return static_cast<NLX_ATOM_ITERM*>(rt.get_port_term(pid));
}

// Appends to what the caller already collected and skips terms seen before, so several trees can
// share one list. Order of discovery is kept; the search is linear.
void add_leaves(const NLX_RE_ROUTING& rt, int32_t root, std::vector<NLX_ATOM_ITERM*>& out)
{
  for (int32_t leaf : rt.leaves(root))
    if (NLX_ATOM_ITERM* t = record_iterm(rt, leaf))
      if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
}

// Records that are no routing elements count as zero, and so does everything when there is no
// route info. Path sums then become zero, but the number of hops stays right.
LUR_DELAY_BUDGET element_delay(const RGV_ROUTE_INFO* ri, const NLX_RE_ROUTING& rt, int32_t r)
{
  if (!ri || !rt.is_routing_element(r)) return {0, 0};
  RGV_DELAY d = ri->get_delay(rt.element_gid(r));
  return {d.min, d.max};
}

}  // namespace

// ------------------------------------------------------------- the forest

int LUR_ITERM_FOREST::add(NLX_ATOM_ITERM* value, int parent)
{
  int id = int(m_nodes.size());
  m_nodes.push_back(NODE{value, parent, {}});
  // After the push, size minus one is the new node's own id, so only an earlier node can gain a
  // child. Any other parent value is stored but linked nowhere.
  if (parent >= 0 && size_t(parent) < m_nodes.size() - 1) m_nodes[size_t(parent)].children.push_back(id);
  return id;
}

std::vector<int> LUR_ITERM_FOREST::roots() const
{
  std::vector<int> out;
  for (size_t i = 0; i < m_nodes.size(); ++i)
    if (m_nodes[i].parent < 0) out.push_back(int(i));
  return out;
}

// Linear in the size of the forest. The forest builder calls it for each fanout it meets, so its
// cost grows with the square of the terms.
int LUR_ITERM_FOREST::find(const NLX_ATOM_ITERM* value) const
{
  for (size_t i = 0; i < m_nodes.size(); ++i)
    if (m_nodes[i].value == value) return int(i);
  return -1;
}

// ---------------------------------------------------------------- queries

std::vector<NLX_ATOM_ITERM*> LUR_UTIL::get_shared_tlp_iterms(NLX_ATOM_ITERM* iterm, const NLX_RE_ROUTING& rt,
                                                             const RGV_ROUTE_INFO*)
{
  std::vector<NLX_ATOM_ITERM*> out;
  int32_t r = rt.find_sink_record(iterm);
  if (r < 0) return out;
  // Takes the leaves of the whole routing tree that holds the input's record, so the input itself
  // is normally among them. An input without a record gives an empty list.
  add_leaves(rt, rt.get_root(r), out);
  return out;
}

// Climbs from the sink to the nearest LAB_RE element and collects the inputs below it. The list is
// empty without routing, without route info or when no such element lies on the way.
std::vector<NLX_ATOM_ITERM*> LUR_UTIL::get_shared_lab_line_iterms(NLX_ATOM_ITERM* iterm, const NLX_RE_ROUTING& rt,
                                                                  const RGV_ROUTE_INFO* ri)
{
  std::vector<NLX_ATOM_ITERM*> out;
  int32_t r = rt.find_sink_record(iterm);
  if (r < 0 || !ri) return out;
  for (int32_t p = rt.get_parent(r); p >= 0; p = rt.get_parent(p)) {
    if (rt.is_routing_element(p) && ri->get_dev_element_from_gid(rt.element_gid(p)) == DEV_ELEMENT_LAB_RE) {
      add_leaves(rt, p, out);
      break;
    }
  }
  return out;
}

// Walks upstream through registers whose data input has no routing. With A driving register R's
// unrouted data input and R driving the given input, the result is A; were R's data input routed,
// it would be R's output.
NLX_ATOM_OTERM* LUR_UTIL::get_route_source(NLX_ATOM_ITERM* iterm, const NLX_RE_ROUTING& rt)
{
  NLX_ATOM_OTERM* src = iterm ? iterm->get_source() : nullptr;
  // The step limit also ends the walk when registers form a loop.
  for (int step = 0; src && step < MAX_CHAIN; ++step) {
    NLX_ATOM_ITERM* d = data_input_of_register(src->get_my_node());
    if (!d || !d->get_source() || has_own_routing(d, rt)) break;
    src = d->get_source();
  }
  return src;
}

// The downstream counterpart of get_route_source: collects the routed inputs of the driver's own
// tree, then those of the outputs reached through unrouted registers.
std::vector<NLX_ATOM_ITERM*> LUR_UTIL::get_route_dests(NLX_ATOM_OTERM* oterm, const NLX_RE_ROUTING& rt)
{
  std::vector<NLX_ATOM_ITERM*> out;
  if (!oterm) return out;
  int32_t root = rt.find_source_record(oterm);
  if (root >= 0) add_leaves(rt, root, out);
  // Registers whose data input has no routing of its own pass the signal on.
  std::deque<std::pair<NLX_ATOM_OTERM*, int>> work{{oterm, 0}};
  while (!work.empty()) {
    auto [o, depth] = work.front();
    work.pop_front();
    for (NLX_ATOM_ITERM* s = o->get_first_fanout(); s; s = s->get_next_fanout()) {
      NLX_ATOM_NODE* n = s->get_my_node();
      // Only a register's data input passes the signal on; its other inputs do not. The depth
      // limit stops a register loop from queueing work forever.
      if (data_input_of_register(n) != s || has_own_routing(s, rt) || depth >= MAX_CHAIN) continue;
      if (NLX_ATOM_OTERM* q = n->get_preferred_oterm()) {
        int32_t qr = rt.find_source_record(q);
        if (qr >= 0) add_leaves(rt, qr, out);
        work.emplace_back(q, depth + 1);
      }
    }
  }
  return out;
}

// Starts at the route source rather than at the given input, so the forest also holds the other
// inputs that source reaches. The source's direct fanouts become the roots.
LUR_ITERM_FOREST LUR_UTIL::get_iterm_forest_for_reroute(NLX_ATOM_ITERM* iterm, const NLX_RE_ROUTING& rt)
{
  LUR_ITERM_FOREST forest;
  NLX_ATOM_OTERM* src = get_route_source(iterm, rt);
  if (!src) return forest;
  // Breadth-first from the route source; a pipeline register's data input is
  // the parent of what its output reaches.
  std::deque<std::tuple<NLX_ATOM_OTERM*, int, int>> work{{src, -1, 0}};
  while (!work.empty()) {
    auto [o, parent, depth] = work.front();
    work.pop_front();
    for (NLX_ATOM_ITERM* s = o->get_first_fanout(); s; s = s->get_next_fanout()) {
      // A term already in the forest is neither added nor expanded again, which keeps ids unique
      // per term and ends register loops.
      if (forest.find(s) >= 0) continue;
      int id = forest.add(s, parent);
      NLX_ATOM_NODE* n = s->get_my_node();
      // A register input with routing of its own still gets a node, but the walk does not go on
      // behind it.
      if (data_input_of_register(n) == s && !has_own_routing(s, rt) && depth < MAX_CHAIN)
        if (NLX_ATOM_OTERM* q = n->get_preferred_oterm()) work.emplace_back(q, id, depth + 1);
    }
  }
  return forest;
}

// Adds up the elements above the sink within its own routing tree, one hop only;
// get_tlp_hop_delays goes on across registers. On false the output is left untouched.
bool LUR_UTIL::get_routed_delay(const NLX_ATOM_ITERM* iterm, const NLX_RE_ROUTING& rt, const RGV_ROUTE_INFO* ri,
                                LUR_DELAY_BUDGET* out)
{
  int32_t r = rt.find_sink_record(iterm);
  if (r < 0) return false;
  LUR_DELAY_BUDGET sum{0, 0};
  for (int32_t x = rt.raw_parent(r); x >= 0; x = rt.raw_parent(x)) {
    LUR_DELAY_BUDGET d = element_delay(ri, rt, x);
    sum.min += d.min;
    sum.max += d.max;
  }
  if (out) *out = sum;
  return true;
}

// Gives one summed budget per routing tree, source side first. An empty result means the input has
// no routing or a split root's twin was not found.
std::vector<LUR_DELAY_BUDGET> LUR_UTIL::get_tlp_hop_delays(NLX_ATOM_ITERM* iterm, const NLX_RE_ROUTING& rt,
                                                           const RGV_ROUTE_INFO* ri)
{
  std::vector<LUR_DELAY_BUDGET> hops;
  int32_t r = rt.find_sink_record(iterm);
  if (r < 0) return hops;
  for (int step = 0; r >= 0 && step <= MAX_CHAIN; ++step) {
    LUR_DELAY_BUDGET sum{0, 0};
    // The record starts as its own root, so one without a parent still yields a hop, with a delay
    // of zero.
    int32_t root = r;
    for (int32_t x = rt.raw_parent(r); x >= 0; x = rt.raw_parent(x)) {
      LUR_DELAY_BUDGET d = element_delay(ri, rt, x);
      sum.min += d.min;
      sum.max += d.max;
      root = x;
    }
    hops.push_back(sum);
    // A split root continues at its twin (the register's data input); a
    // route from a pipeline register held in the routing continues at the
    // route into the register.
    if (!rt.is_split_record(root)) {
      const NLX_ATOM_TERM* t = rt.is_port_record(root) ? rt.get_port_term(rt.raw_element(root)) : nullptr;
      const NLX_ATOM_NODE* reg = t && !t->is_input() ? t->get_my_node() : nullptr;
      if (!reg || !lur_skerry_is_routing_register(reg)) break;
      const NLX_ATOM_ITERM* d = reg->get_input_term_by_type(NLX_IPORT::D);
      r = d ? rt.find_sink_record(d) : -1;
      // A register whose input has no route ends the path here, and the hops found so far are
      // kept.
      if (r < 0) break;
      continue;
    }
    int32_t twin = -1;
    try {
      twin = rt.get_split_twin(root);
    } catch (const std::out_of_range&) {
      // A missing twin drops the hops already collected, so callers see an unrouted connection
      // instead of a path that is too short.
      return {};
    }
    r = twin;
  }
  // The walk ran from sink to source: a path source, register, sink was collected as its second
  // hop, then its first.
  std::reverse(hops.begin(), hops.end());
  return hops;
}

// ---------------------------------------------------------- engine queries

namespace {

// The end point of the top-level path through `iterm`: itself when it has
// routing; through a pipeline register without routing of its own, the
// first routed sink downstream.
NLX_ATOM_ITERM* tlp_end_point(NLX_ATOM_ITERM* iterm, const NLX_RE_ROUTING& rt)
{
  NLX_ATOM_ITERM* t = iterm;
  for (int step = 0; t && step < MAX_CHAIN; ++step) {
    if (has_own_routing(t, rt)) return t;
    NLX_ATOM_NODE* n = t->get_my_node();
    // An unrouted input that is not a register's data input has nothing downstream to stand in for
    // it.
    if (data_input_of_register(n) != t) return nullptr;
    NLX_ATOM_OTERM* q = n->get_preferred_oterm();
    // Only the first fanout is followed; a routed sink on another branch is not found.
    t = q ? q->get_first_fanout() : nullptr;
  }
  return nullptr;
}

}  // namespace

// Results are stored under the end point, which differs from the given input when that one is an
// unrouted register input.
bool LUR::get_current_delays_for_connection(NLX_ATOM_ITERM* iterm, LUR_DELAY_MAP& out, LUR_DELAY_MAP* single)
{
  if (!is_alive(iterm)) return m->fail("get_current_delays_for_connection: the input is not part of the design");
  const NLX_RE_ROUTING& rt = m->design.routing();
  const RGV_ROUTE_INFO* ri = m->die ? m->die->get_route_info() : nullptr;
  NLX_ATOM_ITERM* end = tlp_end_point(iterm, rt);
  if (!end) return m->fail("get_current_delays_for_connection: the connection has no routing");
  std::vector<LUR_DELAY_BUDGET> hops = LUR_UTIL::get_tlp_hop_delays(end, rt, ri);
  if (hops.empty()) return m->fail("get_current_delays_for_connection: the connection has no routing");
  if (single) {
    // The single form is a list with one entry: hops of {1, 2} and {3, 5} give {4, 7}.
    LUR_DELAY_BUDGET total{0, 0};
    for (const auto& h : hops) {
      total.min += h.min;
      total.max += h.max;
    }
    (*single)[end] = {total};
  }
  out[end] = std::move(hops);
  return true;
}

// Joins the hops into the node with those from its output to each routed sink: one hop before and
// two after give three. The node's own delay is not added. Both outputs are extended, not cleared
// first.
bool LUR::get_current_delays_for_remove_node(NLX_ATOM_NODE* node, LUR_DELAY_MAP& out,
                                             std::vector<NLX_ATOM_ITERM*>& joined)
{
  if (!m->check_node(node, "get_current_delays_for_remove_node")) return false;
  const NLX_RE_ROUTING& rt = m->design.routing();
  const RGV_ROUTE_INFO* ri = m->die ? m->die->get_route_info() : nullptr;
  NLX_ATOM_ITERM* in = nullptr;
  for (NLX_ATOM_ITERM* t : node->iterms())
    if (t->get_source()) {
      // With two connected inputs it would be unclear which path the sinks inherit.
      if (in) return m->fail("get_current_delays_for_remove_node: the node has more than one connected input");
      in = t;
    }
  NLX_ATOM_OTERM* o = node->get_preferred_oterm();
  if (!in || !o) return m->fail("get_current_delays_for_remove_node: the node needs one connected input and an output");
  std::vector<LUR_DELAY_BUDGET> before = LUR_UTIL::get_tlp_hop_delays(in, rt, ri);
  if (before.empty()) return m->fail("get_current_delays_for_remove_node: the node's input has no routing");
  bool any = false;
  for (NLX_ATOM_ITERM* s = o->get_first_fanout(); s; s = s->get_next_fanout()) {
    std::vector<LUR_DELAY_BUDGET> after = LUR_UTIL::get_tlp_hop_delays(s, rt, ri);
    // Unrouted sinks are passed over; the query fails only when no sink is left.
    if (after.empty()) continue;
    std::vector<LUR_DELAY_BUDGET> all = before;
    all.insert(all.end(), after.begin(), after.end());
    out[s] = std::move(all);
    joined.push_back(s);
    any = true;
  }
  if (!any) return m->fail("get_current_delays_for_remove_node: no routed sink follows the node");
  return true;
}

// Keeps going past dead or unrouted terms, so false can come with a partly filled map. Entries of
// the skipped terms are not touched.
bool LUR::get_current_delays_for_iterm_forest(const LUR_ITERM_FOREST& forest, LUR_FOREST_DELAY_MAP& out)
{
  const NLX_RE_ROUTING& rt = m->design.routing();
  const RGV_ROUTE_INFO* ri = m->die ? m->die->get_route_info() : nullptr;
  bool all = true;
  for (const auto& node : forest.nodes()) {
    if (!is_alive(node.value)) {
      all = false;
      continue;
    }
    std::vector<LUR_DELAY_BUDGET> hops = LUR_UTIL::get_tlp_hop_delays(node.value, rt, ri);
    if (hops.empty()) {
      all = false;
      continue;
    }
    auto& v = out[node.value];
    // A term may have an entry from an earlier call; clearing it keeps old hops from preceding the
    // new ones.
    v.clear();
    for (const auto& h : hops) v.emplace_back(h.min, h.max);
  }
  if (!all) m->fail("get_current_delays_for_iterm_forest: some terms of the forest have no routing");
  return all;
}

LUR_ITERM_FOREST LUR::get_iterm_forest_for_reroute_with_shared_tlp_iterms(NLX_ATOM_ITERM* iterm)
{
  // A failed check returns an empty forest, as an input without a source does; only the recorded
  // error tells them apart.
  if (!is_alive(iterm)) {
    m->fail("get_iterm_forest_for_reroute: the input is not part of the design");
    return {};
  }
  return LUR_UTIL::get_iterm_forest_for_reroute(iterm, m->design.routing());
}
