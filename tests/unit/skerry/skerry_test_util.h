// Shared fixtures of the router tests: the small device member, LAB pins on
// it, reference shortest paths, and net builders.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <queue>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dev/dev.h"
#include "skerry/skerry.h"

inline const DEV_DEVICE& skerry_small_device()
{
  static std::shared_ptr<DEV_DEVICE> device = [] {
    auto built = DEV_DEVICE::build("ZX1S");
    if (!built) throw std::runtime_error(built.error);
    return *built;
  }();
  return *device;
}

// ZX1S: 12 x 8 tiles, columns "IULLRLLULLDI"; LABs at x 1-3, 5-9, every y.
inline const RGV_ROUTE_GRAPH& small_graph() { return *skerry_small_device().get_die(0)->get_rgv_die_info()->get_route_graph(); }

// Output of LUT `lut` (0..19) of the LAB at (x, y), and its input `input` (0..7).
inline uint32_t lut_out(int x, int y, int lut)
{
  const uint32_t n = small_graph().find(DEV_ELEMENT_CELL_OUT, x, y, 3 * lut, 0);
  if (n == DEV_NODE_ID_MASK) throw std::runtime_error("no LUT output there");
  return n;
}
// Whether an output reaches most of the fabric: some outputs near the small
// member's edges drive only wires that lead into dead ends.
inline bool reaches_fabric(uint32_t out)
{
  const RGV_ROUTE_GRAPH& g = small_graph();
  static std::vector<int8_t> cache(g.size(), -1);
  if (cache[out] < 0) {
    std::vector<uint8_t> seen(g.size(), 0);
    std::vector<uint32_t> q{out};
    seen[out] = 1;
    for (size_t h = 0; h < q.size(); ++h)
      for (uint32_t raw : g.fanout(q[h])) {
        const uint32_t v = raw & RGV_EDGE_NODE_MASK;
        if (!(raw & RGV_EDGE_REDUNDANT_BIT) && !seen[v]) {
          seen[v] = 1;
          q.push_back(v);
        }
      }
    cache[out] = q.size() > g.size() / 2 ? 1 : 0;
  }
  return cache[out] == 1;
}
// The output of LUT `lut` of the LAB at (x, y), or of the next LUT there whose
// output reaches the fabric.
inline uint32_t good_out(int x, int y, int lut)
{
  for (int k = 0; k < 20; ++k) {
    const uint32_t n = lut_out(x, y, (lut + k) % 20);
    if (reaches_fabric(n)) return n;
  }
  throw std::runtime_error("no LUT output of that LAB reaches the fabric");
}

// The first `count` LUT outputs of the LAB at (x, y) that reach the fabric.
inline std::vector<uint32_t> good_outs(int x, int y, size_t count)
{
  std::vector<uint32_t> out;
  for (int lut = 0; lut < 20 && out.size() < count; ++lut)
    if (reaches_fabric(lut_out(x, y, lut))) out.push_back(lut_out(x, y, lut));
  if (out.size() < count) throw std::runtime_error("too few LUT outputs of that LAB reach the fabric");
  return out;
}

inline uint32_t lut_in(int x, int y, int lut, int input)
{
  const uint32_t n = small_graph().find(DEV_ELEMENT_LAB_RE, x, y, 3 * lut, input);
  if (n == DEV_NODE_ID_MASK) throw std::runtime_error("no LUT input there");
  return n;
}

inline bool is_clock_node(const RGV_ROUTE_GRAPH& g, uint32_t n)
{
  return g.element(n).get_element_class() == DEV_ELEMENT_CLASS_CLOCK;
}

// Reference search outside the clock network, over plain edges: the least
// sum of node weights from `from` to `to`, both included.
template <class WEIGHT>
int64_t dijkstra(const RGV_ROUTE_GRAPH& g, uint32_t from, uint32_t to, WEIGHT weight)
{
  std::vector<int64_t> dist(g.size(), std::numeric_limits<int64_t>::max());
  using ITEM = std::pair<int64_t, uint32_t>;
  std::priority_queue<ITEM, std::vector<ITEM>, std::greater<ITEM>> q;
  dist[from] = weight(from);
  q.push({dist[from], from});
  while (!q.empty()) {
    auto [d, u] = q.top();
    q.pop();
    if (d != dist[u]) continue;
    if (u == to) return d;
    for (uint32_t raw : g.fanout(u)) {
      if (raw & RGV_EDGE_REDUNDANT_BIT) continue;
      const uint32_t v = raw & RGV_EDGE_NODE_MASK;
      if (is_clock_node(g, v)) continue;
      const int64_t nd = d + weight(v);
      if (nd < dist[v]) {
        dist[v] = nd;
        q.push({nd, v});
      }
    }
  }
  return -1;
}

// Least path delay (node delays summed, source and sink included).
inline int32_t dijkstra_delay(const RGV_ROUTE_GRAPH& g, uint32_t from, uint32_t to)
{
  return int32_t(dijkstra(g, from, to, [&](uint32_t n) { return int64_t(g.delay(n).max); }));
}

// Congestion units of a node: 1 + the tiles its signal travels.
inline int64_t node_units(const RGV_ROUTE_GRAPH& g, uint32_t n)
{
  const auto [dx, dy] = g.element(n).get_driver_xy();
  const auto [ex, ey] = g.element(n).get_end_xy();
  return 1 + std::abs(ex - dx) + std::abs(ey - dy);
}

// Sum of node delays along a tree path.
inline int32_t path_delay(const RGV_ROUTE_GRAPH& g, const std::vector<uint32_t>& path)
{
  int32_t d = 0;
  for (uint32_t n : path) d += g.delay(n).max;
  return d;
}

inline SKERRY_NET make_net(uint32_t id, uint32_t source, std::vector<uint32_t> sinks, float criticality = 0.0f)
{
  SKERRY_NET net;
  net.id = id;
  net.source = source;
  for (uint32_t s : sinks) net.sinks.push_back({s, criticality, {}, false, {}});
  return net;
}

// Nets with the trees of a result (what a caller keeps after a commit).
inline std::vector<SKERRY_NET> with_trees(std::vector<SKERRY_NET> nets, const SKERRY_RESULT& r)
{
  for (size_t i = 0; i < nets.size() && i < r.nets.size(); ++i) nets[i].tree = r.nets[i].tree;
  return nets;
}

// Nodes used by more than one tree.
inline std::vector<uint32_t> shared_nodes(const std::vector<SKERRY_TREE>& trees)
{
  std::vector<uint32_t> all, shared;
  for (const SKERRY_TREE& t : trees)
    for (const SKERRY_TREE_NODE& n : t.nodes) all.push_back(n.node);
  std::sort(all.begin(), all.end());
  for (size_t i = 1; i < all.size(); ++i)
    if (all[i] == all[i - 1] && (shared.empty() || shared.back() != all[i])) shared.push_back(all[i]);
  return shared;
}
