// What the search and the checker need of a routing graph, one view per graph
// type. Everything on the search's hot path is inline.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dev/dev_enums.h"
#include "dev/rgv_route.h"
#include "skerry/skerry_edge_graph.h"
#include "skerry_lookahead.h"

namespace skerry_detail {

// Estimates of the rest of a path from the end of a node to a target, the
// target included.
struct BOUNDS {
  int32_t delay = 0;   // lower bound of the delay (admissible)
  int32_t nodes = 0;   // lower bound of the number of nodes
  int32_t tiles = 0;   // tiles left to cover (Manhattan), a lower bound of the nodes' spans
};

// What the router keeps of a node that never changes: where its signal
// leaves it, its delay, how far it carries the signal, and its class.
struct NODE_INFO {
  // F_PARTIAL: the graph stores only part of the node's fan-out (a graph of
  // an area, RGV_GRAPH_AREA).
  static constexpr uint8_t F_CLOCK = 1, F_H = 2, F_V = 4, F_DEAD_END = 8, F_PARTIAL = 16;
  uint16_t end_x = 0;
  uint16_t end_y = 0;
  int32_t delay = 0;
  uint16_t span = 0;  // tiles the signal travels through the node
  uint8_t flags = 0;
};

// The device graph. The router copies each node's NODE_INFO into its own
// per-node record, so a search reads the graph only for adjacency.
class RGV_VIEW {
public:
  explicit RGV_VIEW(const RGV_ROUTE_GRAPH& g, bool with_bounds = true) : m_g(g)
  {
    if (!with_bounds) return;
    // Longest step a node makes along each axis: the signal moves from the
    // node's driver tile to its end tile (a wire's length, one tile for a
    // direct link, none for pins and local lines). The graph works it out
    // once, for every router made on it.
    const RGV_ROUTE_GRAPH::REACH& reach = g.reach();
    m_step_x = reach.step_x;
    m_step_y = reach.step_y;
    const int max_x = reach.max_x, max_y = reach.max_y;
    // Steps needed per distance, looked up instead of divided on every visit.
    auto steps = [](int most, int step) {
      std::vector<int32_t> v(size_t(most) + 1, 0);
      for (int d = 0; d <= most; ++d) v[size_t(d)] = step > 0 ? (d + step - 1) / step : 0;
      return v;
    };
    m_steps_x = steps(max_x, m_step_x);
    m_steps_y = steps(max_y, m_step_y);
    // The tile-to-tile bounds are linear in the distance; take their rates,
    // and keep them only if they reproduce the graph's own answers.
    m_min_h = g.lower_bound_delay_xy(0, 0, 1, 0);
    m_min_v = g.lower_bound_delay_xy(0, 0, 0, 1);
    const int32_t e0 = g.estimate_delay_xy(0, 0, 0, 0);
    m_typ_h = g.estimate_delay_xy(0, 0, 1, 0) - e0;
    m_typ_v = g.estimate_delay_xy(0, 0, 0, 1) - e0;
    // The estimate's terms per distance along each axis (see ESTIMATE_TABLES).
    for (int d = 0; d <= max_x; ++d) {
      m_tables.steps_tiles_x.push_back(m_steps_x[size_t(d)] + d);
      m_tables.typ_x.push_back(d * m_typ_h);
      m_tables.min_x.push_back(d * m_min_h);
    }
    for (int d = 0; d <= max_y; ++d) {
      m_tables.steps_tiles_y.push_back(m_steps_y[size_t(d)] + d);
      m_tables.typ_y.push_back(d * m_typ_v);
      m_tables.min_y.push_back(d * m_min_v);
    }
    m_fast = g.size() > 0;
    for (uint32_t k = 0; k < 64 && m_fast; ++k) {
      const uint32_t a = uint32_t((uint64_t(k) * 2654435761u) % g.size());
      const uint32_t b = uint32_t((uint64_t(k + 7) * 40503u * 65537u) % g.size());
      if (a == b || is_clock(a) || is_clock(b)) continue;
      const TARGET t = target(b);
      const NODE_INFO ia = info(a);
      m_fast = bounds(ia.end_x, ia.end_y, a, t).delay == g.lower_bound_delay(a, b) &&
               estimate_delay(ia.end_x, ia.end_y, a, t) == g.estimate_delay(a, b);
    }
  }

  struct TARGET {
    uint32_t node = 0;
    int x = 0;
    int y = 0;
    int32_t delay = 0;
  };

  uint32_t size() const { return m_g.size(); }
  // The lists the graph holds: on a graph of an area the router keeps to
  // the area (it never makes the graph grow).
  RGV_FANOUT_LIST fanout(uint32_t n) const { return m_g.area_fanout(n); }
  bool has_fanout(uint32_t n) const { return m_g.has_fanout(n); }
  uint64_t edges() const { return m_g.get_num_edges(); }
  // fanout(n) or less, with every edge into a node that has fan-out (what
  // the live fan-out lists keep).
  RGV_FANOUT_LIST fanout_live_candidates(uint32_t n) const { return m_g.fanout_beyond_derived_dead_ends(n); }
  RGV_FANIN_LIST fanin(uint32_t n) const { return m_g.area_fanin(n); }
  bool fanin_complete(uint32_t n) const { return m_g.fanin_complete(n); }
  bool is_clock(uint32_t n) const { return m_g.element(n).get_element_class() == DEV_ELEMENT_CLASS_CLOCK; }
  // A node as the block build reads it: its element, made once for its
  // info and its fan-out (one look-up of its tile).
  RGV_ROUTE_ELEMENT node(uint32_t n) const { return m_g.element(n); }
  RGV_FANOUT_LIST fanout_live_candidates(const RGV_ROUTE_ELEMENT& e) const
  {
    return m_g.fanout_beyond_derived_dead_ends(e);
  }
  NODE_INFO info(uint32_t n) const { return info(m_g.element(n), !m_g.has_fanout(n)); }
  NODE_INFO info(const RGV_ROUTE_ELEMENT& e, bool dead_end) const
  {
    const int cls = e.get_element_class();
    const auto [ex, ey] = e.get_end_xy();
    const auto [dx0, dy0] = e.get_driver_xy();
    NODE_INFO i;
    i.end_x = uint16_t(ex);
    i.end_y = uint16_t(ey);
    i.delay = m_g.delay(e).max;
    i.flags = uint8_t((cls == DEV_ELEMENT_CLASS_CLOCK ? NODE_INFO::F_CLOCK : 0) |
                      (cls == DEV_ELEMENT_CLASS_H_WIRE ? NODE_INFO::F_H : 0) |
                      (cls == DEV_ELEMENT_CLASS_V_WIRE ? NODE_INFO::F_V : 0) | (dead_end ? NODE_INFO::F_DEAD_END : 0) |
                      (m_g.fanout_complete(e.get_node_id()) ? 0 : NODE_INFO::F_PARTIAL));
    if (cls != DEV_ELEMENT_CLASS_CLOCK) i.span = uint16_t(std::min(0xFFFF, std::abs(ex - dx0) + std::abs(ey - dy0)));
    return i;
  }
  static constexpr bool HAS_TILES = true;
  TARGET target(uint32_t t) const
  {
    const auto [x, y] = m_g.element(t).get_driver_xy();
    return {t, x, y, m_g.delay(t).max};
  }
  // Bounds of the rest of a path from node n, whose signal leaves at (x, y).
  BOUNDS bounds(int x, int y, uint32_t n, const TARGET& t) const
  {
    if (n == t.node) return {};
    const int dx = std::abs(t.x - x), dy = std::abs(t.y - y);
    BOUNDS b;
    b.delay = m_fast ? dx * m_min_h + dy * m_min_v + t.delay : m_g.lower_bound_delay(n, t.node);
    b.nodes = 1 + steps(m_steps_x, dx, m_step_x) + steps(m_steps_y, dy, m_step_y);
    b.tiles = dx + dy;
    return b;
  }
  // Typical delay of the rest of a path (not a bound).
  int32_t estimate_delay(int x, int y, uint32_t n, const TARGET& t) const
  {
    if (n == t.node) return 0;
    if (!m_fast) return m_g.estimate_delay(n, t.node);
    return std::abs(t.x - x) * m_typ_h + std::abs(t.y - y) * m_typ_v + t.delay;
  }
  // True when bounds() and estimate_delay() of a node other than the target
  // depend only on its distance (dx, dy) from the target, and never fall as
  // the distance grows: then distance_terms() of the nearest corner of a box
  // bounds them for every node that ends inside it.
  bool monotone_in_distance() const { return m_fast && m_min_h >= 0 && m_min_v >= 0 && m_typ_h >= 0 && m_typ_v >= 0; }
  // For a node (dx, dy) tiles from the target: BOUNDS::nodes + BOUNDS::tiles,
  // and the delay of the rest (typical or bound), as bounds() and
  // estimate_delay() give them (monotone_in_distance() only).
  std::pair<int32_t, int32_t> distance_terms(int dx, int dy, const TARGET& t, bool typical) const
  {
    const int32_t delay = typical ? dx * m_typ_h + dy * m_typ_v + t.delay : dx * m_min_h + dy * m_min_v + t.delay;
    return {1 + steps(m_steps_x, dx, m_step_x) + steps(m_steps_y, dy, m_step_y) + dx + dy, delay};
  }
  // The terms of bounds() and estimate_delay() per distance along each
  // axis: for a node other than the target, dx and dy tiles from it,
  // BOUNDS::nodes + BOUNDS::tiles = 1 + steps_tiles_x[dx] + steps_tiles_y[dy],
  // the delay bound min_x[dx] + min_y[dy] + target delay, the typical delay
  // typ_x[dx] + typ_y[dy] + target delay. Null where the bounds are not
  // linear rates (then bounds() and estimate_delay() answer).
  struct ESTIMATE_TABLES {
    std::vector<int32_t> steps_tiles_x, typ_x, min_x;
    std::vector<int32_t> steps_tiles_y, typ_y, min_y;
  };
  const ESTIMATE_TABLES* estimate_tables() const { return m_fast ? &m_tables : nullptr; }
  // The map of least costs per kind of node and offset (see
  // SKERRY_LOOKAHEAD), raised to the distance bounds above; null where
  // those are not linear rates.
  std::shared_ptr<const SKERRY_LOOKAHEAD> lookahead() const
  {
    if (!m_fast) return nullptr;
    return SKERRY_LOOKAHEAD::of(m_g, {m_tables.steps_tiles_x, m_tables.steps_tiles_y, m_tables.min_x, m_tables.min_y});
  }
  // Builds the map lookahead() gives, for a later router (see
  // SKERRY_LOOKAHEAD::build_ahead).
  void build_lookahead_ahead(const std::atomic<bool>& stop) const
  {
    if (m_fast)
      SKERRY_LOOKAHEAD::build_ahead(
          m_g, {m_tables.steps_tiles_x, m_tables.steps_tiles_y, m_tables.min_x, m_tables.min_y}, stop);
  }
  static uint8_t lookahead_type(const SKERRY_LOOKAHEAD& l, const RGV_ROUTE_ELEMENT& e) { return l.type_of(e); }
  // The whole die's edges: a given tree may leave the area.
  bool has_edge(uint32_t from, uint32_t to) const { return m_g.has_edge(from, to); }
  std::string describe(uint32_t n) const
  {
    if (n >= m_g.size()) return fmt::format("node {} (not in the graph)", n);
    const RGV_ROUTE_ELEMENT& e = m_g.element(n);
    return fmt::format("node {} ({} X{} Y{} N{} I{})", n, dev_element_name(e.get_element_enum()), e.get_x(), e.get_y(),
                       e.get_z(), e.get_index());
  }

private:
  static int32_t steps(const std::vector<int32_t>& table, int d, int step)
  {
    if (size_t(d) < table.size()) return table[size_t(d)];
    return step > 0 ? (d + step - 1) / step : 0;
  }
  const RGV_ROUTE_GRAPH& m_g;
  ESTIMATE_TABLES m_tables;
  int m_step_x = 0;
  int m_step_y = 0;
  std::vector<int32_t> m_steps_x, m_steps_y;
  int32_t m_min_h = 0, m_min_v = 0, m_typ_h = 0, m_typ_v = 0;
  bool m_fast = false;  // the linear rates reproduce the graph's bounds
};

class EDGE_VIEW {
public:
  explicit EDGE_VIEW(const SKERRY_EDGE_GRAPH& g) : m_g(g) {}

  struct TARGET {
    uint32_t node = 0;
    int32_t delay = 0;
  };

  uint32_t size() const { return m_g.size(); }
  std::span<const uint32_t> fanout(uint32_t n) const { return m_g.fanout(n); }
  bool has_fanout(uint32_t n) const { return !m_g.fanout(n).empty(); }
  std::span<const uint32_t> fanout_live_candidates(uint32_t n) const { return m_g.fanout(n); }
  uint64_t edges() const { return m_g.get_num_edges(); }
  std::span<const uint32_t> fanin(uint32_t n) const { return m_g.fanin(n); }
  static bool fanin_complete(uint32_t) { return true; }
  bool is_clock(uint32_t n) const { return m_g.is_clock(n); }
  uint32_t node(uint32_t n) const { return n; }
  NODE_INFO info(uint32_t n) const { return info(n, m_g.fanout(n).empty()); }
  NODE_INFO info(uint32_t n, bool dead_end) const
  {
    NODE_INFO i;
    i.delay = m_g.delay(n);
    i.flags = uint8_t((m_g.is_clock(n) ? NODE_INFO::F_CLOCK : 0) | (dead_end ? NODE_INFO::F_DEAD_END : 0));
    return i;
  }
  static constexpr bool HAS_TILES = false;
  TARGET target(uint32_t t) const { return {t, m_g.delay(t)}; }
  BOUNDS bounds(int, int, uint32_t n, const TARGET& t) const { return n == t.node ? BOUNDS{} : BOUNDS{t.delay, 1}; }
  int32_t estimate_delay(int, int, uint32_t n, const TARGET& t) const { return n == t.node ? 0 : t.delay; }
  bool monotone_in_distance() const { return false; }
  std::pair<int32_t, int32_t> distance_terms(int, int, const TARGET& t, bool) const { return {1, t.delay}; }
  struct ESTIMATE_TABLES {
    std::vector<int32_t> steps_tiles_x, typ_x, min_x;
    std::vector<int32_t> steps_tiles_y, typ_y, min_y;
  };
  const ESTIMATE_TABLES* estimate_tables() const { return nullptr; }
  std::shared_ptr<const SKERRY_LOOKAHEAD> lookahead() const { return nullptr; }
  static uint8_t lookahead_type(const SKERRY_LOOKAHEAD&, uint32_t) { return 0; }
  bool has_edge(uint32_t from, uint32_t to) const { return m_g.has_edge(from, to); }
  std::string describe(uint32_t n) const { return fmt::format("node {}", n); }

private:
  const SKERRY_EDGE_GRAPH& m_g;
};

}  // namespace skerry_detail
