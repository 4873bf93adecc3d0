// A routing graph given by edge lists: nodes 0..n-1 with a delay each and
// directed edges. The router and the connectivity checker accept it beside
// the device's RGV_ROUTE_GRAPH, for small hand-made fabrics (tests, what-if
// experiments). It has no geometry, so the A* estimate degenerates to the
// target's own cost and the search is Dijkstra's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

class SKERRY_EDGE_GRAPH {
public:
  SKERRY_EDGE_GRAPH() = default;
  // `delays` holds one delay (ps, >= 0) per node, or is empty (every node 0).
  // Edges naming a node outside 0..node_count-1, duplicate edges, self loops
  // and bad delays are refused: the graph is then empty and error() says why.
  SKERRY_EDGE_GRAPH(uint32_t node_count, const std::vector<std::pair<uint32_t, uint32_t>>& edges,
                    std::vector<int32_t> delays = {});

  const std::string& error() const { return m_error; }
  uint32_t size() const { return uint32_t(m_delay.size()); }
  uint64_t get_num_edges() const { return m_fanout.size(); }
  // Edge lists in the same form as RGV_ROUTE_GRAPH (no edge carries the
  // redundant bit). The node must be below size().
  std::span<const uint32_t> fanout(uint32_t node) const
  {
    return {m_fanout.data() + m_fanout_offset[node], m_fanout.data() + m_fanout_offset[node + 1]};
  }
  std::span<const uint32_t> fanin(uint32_t node) const
  {
    return {m_fanin.data() + m_fanin_offset[node], m_fanin.data() + m_fanin_offset[node + 1]};
  }
  int32_t delay(uint32_t node) const { return m_delay[node]; }
  // Nodes marked as clock network: only global nets may use them.
  void set_clock(uint32_t node, bool on = true);
  bool is_clock(uint32_t node) const { return node < m_clock.size() && m_clock[node] != 0; }
  bool has_edge(uint32_t from, uint32_t to) const;

private:
  std::string m_error;
  std::vector<int32_t> m_delay;
  std::vector<uint8_t> m_clock;
  std::vector<uint32_t> m_fanout_offset{0};
  std::vector<uint32_t> m_fanout;
  std::vector<uint32_t> m_fanin_offset{0};
  std::vector<uint32_t> m_fanin;
};
