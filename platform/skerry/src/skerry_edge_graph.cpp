// A routing graph from edge lists.
#include <algorithm>

#include <fmt/format.h>

#include "skerry/skerry_edge_graph.h"

// Checks all input before filling any array: the first fault found sets m_error and returns. The
// delays are taken by value so that they can be moved into place.
SKERRY_EDGE_GRAPH::SKERRY_EDGE_GRAPH(uint32_t node_count, const std::vector<std::pair<uint32_t, uint32_t>>& edges,
                                     std::vector<int32_t> delays)
{
  if (node_count >= 0x7FFFFFFFu) {
    // The largest count accepted is 2147483646, so every node id also fits a signed 32-bit
    // integer.
    m_error = fmt::format("an edge-list graph holds fewer than {} nodes, not {}", 0x7FFFFFFFu, node_count);
    return;
  }
  if (!delays.empty() && delays.size() != node_count) {
    m_error = fmt::format("{} delays given for {} nodes", delays.size(), node_count);
    return;
  }
  for (size_t i = 0; i < delays.size(); ++i)
    if (delays[i] < 0) {
      m_error = fmt::format("node {} has a negative delay ({} ps)", i, delays[i]);
      return;
    }
  // Sorting is done on a copy, because the lists built below follow the order of edges itself.
  std::vector<std::pair<uint32_t, uint32_t>> sorted = edges;
  for (const auto& [a, b] : sorted) {
    if (a >= node_count || b >= node_count) {
      // Widened before subtracting, so a graph of 0 nodes reports 0..-1 and not a wrapped unsigned
      // number.
      m_error = fmt::format("edge {} -> {} names a node outside 0..{}", a, b, int64_t(node_count) - 1);
      return;
    }
    if (a == b) {
      m_error = fmt::format("edge {} -> {} is a self loop", a, b);
      return;
    }
  }
  std::sort(sorted.begin(), sorted.end());
  // Equal pairs are neighbours after the sort. Direction counts: 0 -> 1 and 1 -> 0 are different
  // edges and may both be given.
  if (auto dup = std::adjacent_find(sorted.begin(), sorted.end()); dup != sorted.end()) {
    m_error = fmt::format("edge {} -> {} is given twice", dup->first, dup->second);
    return;
  }
  m_delay = delays.empty() ? std::vector<int32_t>(node_count, 0) : std::move(delays);
  m_clock.assign(node_count, 0);
  // CSR in both directions; each list keeps the order the edges were given in.
  m_fanout_offset.assign(size_t(node_count) + 1, 0);
  m_fanin_offset.assign(size_t(node_count) + 1, 0);
  for (const auto& [a, b] : edges) {
    // Counts go one slot up, so that the running sum turns slot n into the start of node n's list.
    // With 3 nodes and edges 0->2, 0->1, 1->2 the fan-out slots 0 2 1 0 become 0 2 3 3, and
    // m_fanout ends as 2 1 2.
    ++m_fanout_offset[a + 1];
    ++m_fanin_offset[b + 1];
  }
  for (uint32_t n = 0; n < node_count; ++n) {
    m_fanout_offset[n + 1] += m_fanout_offset[n];
    m_fanin_offset[n + 1] += m_fanin_offset[n];
  }
  m_fanout.resize(edges.size());
  m_fanin.resize(edges.size());
  // Write cursors, one per node, copied so that the offsets stay intact; the last offset is only
  // an end mark and gets none.
  std::vector<uint32_t> out_fill(m_fanout_offset.begin(), m_fanout_offset.end() - 1);
  std::vector<uint32_t> in_fill(m_fanin_offset.begin(), m_fanin_offset.end() - 1);
  for (const auto& [a, b] : edges) {
    m_fanout[out_fill[a]++] = b;
    m_fanin[in_fill[b]++] = a;
  }
}

void SKERRY_EDGE_GRAPH::set_clock(uint32_t node, bool on)
{
  // An id outside the graph is ignored.
  if (node < m_clock.size()) m_clock[node] = on ? 1 : 0;
}

bool SKERRY_EDGE_GRAPH::has_edge(uint32_t from, uint32_t to) const
{
  // Both ids are tested before fanout() is called; the search is then linear in the length of
  // from's list.
  if (from >= size() || to >= size()) return false;
  for (uint32_t v : fanout(from))
    if (v == to) return true;
  return false;
}
