// Moving a clock input onto another row clock: the input's branch leaves
// its row clock below the same sector clock mux and enters the new row clock,
// then a LAB clock line of its block, written through the routing writers (so
// the journal holds it). Row clocks are named by the node id of their
// ROW_CLK element.
#include <algorithm>
#include <fmt/format.h>

#include "dev/dev.h"
#include "lur_impl.h"
#include "nlx/nlx_device.h"

namespace {

// The record of `element` among the children of `parent`, -1 when none.
int32_t child_with_element(const NLX_RE_ROUTING& rt, int32_t parent, uint32_t element)
{
  for (int32_t c = rt.raw_first_child(parent); c != -1; c = rt.raw_next_sibling(c))
    if (rt.is_routing_element(c) && rt.element_node_id(c) == element) return c;
  return -1;
}

// The records using `element`, in index order.
std::vector<int32_t> records_of(const NLX_RE_ROUTING& rt, uint32_t element)
{
  std::vector<int32_t> out;
  for (int32_t r = rt.next_used_record(-1); r >= 0; r = rt.next_used_record(r))
    if (rt.is_routing_element(r) && rt.element_node_id(r) == element) out.push_back(r);
  return out;
}

// Erases element records that no longer lead anywhere, from `r` upwards.
void prune(NLX_RE_ROUTING& rt, int32_t r)
{
  while (r != -1 && rt.is_routing_element(r) && rt.is_leaf(r) && rt.raw_parent(r) != -1) {
    const int32_t parent = rt.raw_parent(r);
    rt.erase_record(r);
    r = parent;
  }
}

}  // namespace

// 0: the input does not run over a row clock or `rowclock` names no row
// clock (the caller records the wish and marks the input); 1: moved; -1:
// refused, the engine's error says why.
int lur_route_sink_on_rowclock(LUR& engine, NLX_ATOM_ITERM* t, int rowclock)
{
  LUR::IMPL& m = engine.internals();
  if (!m.die || rowclock < 0) return 0;
  const RGV_ROUTE_GRAPH& graph = *m.die->get_rgv_die_info()->get_route_graph();
  const RGV_ROUTE_INFO* ri = m.die->get_route_info();
  const uint32_t target = uint32_t(rowclock);
  if (target >= graph.size() || graph.kind(target) != DEV_ELEMENT_ROW_CLK) return 0;
  NLX_RE_ROUTING& rt = m.design.routing();
  const NLX_RE_ROUTING::SINK_LIST sinks = rt.find_sink_records(t);
  if (sinks.empty()) return 0;
  const int32_t sink = sinks.front();
  const int32_t line = rt.raw_parent(sink);
  const int32_t old_rc = rt.raw_parent(line);
  if (!rt.is_routing_element(line) || !rt.is_routing_element(old_rc) ||
      graph.kind(rt.element_node_id(old_rc)) != DEV_ELEMENT_ROW_CLK)
    return 0;
  const int32_t mux = rt.raw_parent(old_rc);
  const uint32_t old_node = rt.element_node_id(old_rc);
  if (target == old_node) return 1;
  const RGV_ROUTE_ELEMENT& a = graph.element(old_node);
  const RGV_ROUTE_ELEMENT& b = graph.element(target);
  auto label = [&](uint32_t node) { return ri->get_name(dev_gid_from_node(node)); };
  if (a.get_x() != b.get_x() || a.get_y() != b.get_y()) {
    m.fail(fmt::format("row clock {} ({}) does not serve the row of the input's row clock {} ({})", target,
                       label(target), old_node, label(old_node)));
    return -1;
  }
  if (!rt.is_routing_element(mux) || !ri->has_edge(rt.element_node_id(mux), target)) {
    m.fail(fmt::format("row clock {} ({}) cannot be reached from the input's clock mux", target, label(target)));
    return -1;
  }
  const int32_t root = rt.get_root(sink);
  int32_t rc_record = child_with_element(rt, mux, target);
  if (rc_record == -1)
    for (int32_t r : records_of(rt, target))
      if (rt.get_root(r) != root) {
        m.fail(fmt::format("row clock {} ({}) carries another clock", target, label(target)));
        return -1;
      }
  // The input's LAB clock line goes along when nothing else hangs from it;
  // otherwise it takes a line of its block that the new row clock feeds.
  const uint32_t line_node = rt.element_node_id(line);
  const bool alone = rt.children(line).size() == 1 && ri->has_edge(target, line_node);
  if (alone) {
    if (rc_record == -1) rc_record = rt.append_child(mux, target);
    rt.move_tree_under(rc_record, line);
  } else {
    int32_t line_record = -1;
    uint32_t chosen = 0xFFFFFFFFu;
    for (uint32_t e : nlx_term_pin_elements(m.die, t)) {
      if (graph.kind(e) != graph.kind(line_node) || !ri->has_edge(target, e)) continue;
      if (rc_record != -1 && (line_record = child_with_element(rt, rc_record, e)) != -1) {
        chosen = e;
        break;
      }
      if (records_of(rt, e).empty()) {
        chosen = e;
        break;
      }
    }
    if (chosen == 0xFFFFFFFFu) {
      m.fail(fmt::format("no clock line of the input's block is free for row clock {} ({})", target, label(target)));
      return -1;
    }
    if (rc_record == -1) rc_record = rt.append_child(mux, target);
    if (line_record == -1) line_record = rt.append_child(rc_record, chosen);
    rt.insert_sink(line_record, t);
    rt.erase_record(sink);
    prune(rt, line);
  }
  prune(rt, old_rc);
  return 1;
}
