// What the search and the checker need of a routing graph, one view per graph
// type. Everything on the search's hot path is inline.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dev/dev_enums.h"
#include "dev/rgv_route.h"
#include "skerry/skerry_edge_graph.h"

namespace skerry_detail {

// Estimates of the rest of a path from the end of a node to a target, the
// target included.
struct BOUNDS {
  int32_t delay = 0;   // lower bound of the delay (admissible)
  int32_t nodes = 0;   // lower bound of the number of nodes
  int32_t tiles = 0;   // tiles left to cover (Manhattan), a lower bound of the nodes' spans
};

// The device graph. With bounds, a compact copy of what the search reads per
// node (end tile, delay, class) sits in one array, so a visit touches one
// small record instead of the element record and the graph's delay tables.
class RGV_VIEW {
public:
  explicit RGV_VIEW(const RGV_ROUTE_GRAPH& g, bool with_bounds = true) : m_g(g)
  {
    if (!with_bounds) return;
    m_info.resize(g.size());
    for (uint32_t n = 0; n < g.size(); ++n) {
      const RGV_ROUTE_ELEMENT& e = g.element(n);
      const int cls = e.get_element_class();
      const auto [ex, ey] = e.get_end_xy();
      INFO& i = m_info[n];
      i.end_x = uint16_t(ex);
      i.end_y = uint16_t(ey);
      i.delay = g.delay(n).max;
      i.flags = uint8_t((cls == DEV_ELEMENT_CLASS_CLOCK ? F_CLOCK : 0) | (cls == DEV_ELEMENT_CLASS_H_WIRE ? F_H : 0) |
                        (cls == DEV_ELEMENT_CLASS_V_WIRE ? F_V : 0) | (g.fanout(n).empty() ? F_DEAD_END : 0));
      if (cls == DEV_ELEMENT_CLASS_CLOCK) continue;
      // Longest step a node makes along each axis: the signal moves from the
      // node's driver tile to its end tile (a wire's length, one tile for a
      // direct link, none for pins and local lines).
      const auto [dx0, dy0] = e.get_driver_xy();
      m_step_x = std::max(m_step_x, std::abs(ex - dx0));
      m_step_y = std::max(m_step_y, std::abs(ey - dy0));
      i.span = uint16_t(std::min(0xFFFF, std::abs(ex - dx0) + std::abs(ey - dy0)));
    }
    // The tile-to-tile bounds are linear in the distance; take their rates,
    // and keep them only if they reproduce the graph's own answers.
    m_min_h = g.lower_bound_delay_xy(0, 0, 1, 0);
    m_min_v = g.lower_bound_delay_xy(0, 0, 0, 1);
    const int32_t e0 = g.estimate_delay_xy(0, 0, 0, 0);
    m_typ_h = g.estimate_delay_xy(0, 0, 1, 0) - e0;
    m_typ_v = g.estimate_delay_xy(0, 0, 0, 1) - e0;
    m_fast = g.size() > 0;
    for (uint32_t k = 0; k < 64 && m_fast; ++k) {
      const uint32_t a = uint32_t((uint64_t(k) * 2654435761u) % g.size());
      const uint32_t b = uint32_t((uint64_t(k + 7) * 40503u * 65537u) % g.size());
      if (a == b || is_clock(a) || is_clock(b)) continue;
      const TARGET t = target(b);
      m_fast = bounds(a, t).delay == g.lower_bound_delay(a, b) && estimate_delay(a, t) == g.estimate_delay(a, b);
    }
  }

  struct TARGET {
    uint32_t node = 0;
    int x = 0;
    int y = 0;
    int32_t delay = 0;
  };

  uint32_t size() const { return m_g.size(); }
  std::span<const uint32_t> fanout(uint32_t n) const { return m_g.fanout(n); }
  std::span<const uint32_t> fanin(uint32_t n) const { return m_g.fanin(n); }
  int32_t delay(uint32_t n) const { return m_info.empty() ? m_g.delay(n).max : m_info[n].delay; }
  bool is_clock(uint32_t n) const
  {
    return m_info.empty() ? m_g.element(n).get_element_class() == DEV_ELEMENT_CLASS_CLOCK : (m_info[n].flags & F_CLOCK) != 0;
  }
  // 1 horizontal wire, 2 vertical wire, 0 anything else.
  int orientation(uint32_t n) const { return (m_info[n].flags & F_H) ? 1 : (m_info[n].flags & F_V) ? 2 : 0; }
  // A node that drives nothing (an input pin): a search enters it only as
  // its target.
  bool dead_end(uint32_t n) const { return m_info.empty() ? m_g.fanout(n).empty() : (m_info[n].flags & F_DEAD_END) != 0; }
  // Tiles the signal travels through the node (a wire's length, 1 for a
  // direct link, 0 for pins and local lines).
  int span(uint32_t n) const { return m_info[n].span; }
  void prefetch(uint32_t n) const { __builtin_prefetch(&m_info[n]); }
  // The tile where the node's signal leaves it.
  static constexpr bool HAS_TILES = true;
  int end_x(uint32_t n) const { return m_info[n].end_x; }
  int end_y(uint32_t n) const { return m_info[n].end_y; }
  TARGET target(uint32_t t) const
  {
    const auto [x, y] = m_g.element(t).get_driver_xy();
    return {t, x, y, delay(t)};
  }
  BOUNDS bounds(uint32_t n, const TARGET& t) const
  {
    if (n == t.node) return {};
    const INFO& i = m_info[n];
    const int dx = std::abs(t.x - int(i.end_x)), dy = std::abs(t.y - int(i.end_y));
    BOUNDS b;
    b.delay = m_fast ? dx * m_min_h + dy * m_min_v + t.delay : m_g.lower_bound_delay(n, t.node);
    b.nodes = 1 + (m_step_x > 0 ? (dx + m_step_x - 1) / m_step_x : 0) + (m_step_y > 0 ? (dy + m_step_y - 1) / m_step_y : 0);
    b.tiles = dx + dy;
    return b;
  }
  // Typical delay of the rest of a path (not a bound).
  int32_t estimate_delay(uint32_t n, const TARGET& t) const
  {
    if (n == t.node) return 0;
    if (!m_fast) return m_g.estimate_delay(n, t.node);
    const INFO& i = m_info[n];
    return std::abs(t.x - int(i.end_x)) * m_typ_h + std::abs(t.y - int(i.end_y)) * m_typ_v + t.delay;
  }
  bool has_edge(uint32_t from, uint32_t to) const
  {
    for (uint32_t v : m_g.fanout(from))
      if ((v & RGV_EDGE_NODE_MASK) == to) return true;
    return false;
  }
  std::string describe(uint32_t n) const
  {
    if (n >= m_g.size()) return fmt::format("node {} (not in the graph)", n);
    const RGV_ROUTE_ELEMENT& e = m_g.element(n);
    return fmt::format("node {} ({} X{} Y{} N{} I{})", n, dev_element_name(e.get_element_enum()), e.get_x(), e.get_y(),
                       e.get_z(), e.get_index());
  }

private:
  static constexpr uint8_t F_CLOCK = 1, F_H = 2, F_V = 4, F_DEAD_END = 8;
  struct INFO {
    uint16_t end_x = 0;
    uint16_t end_y = 0;
    int32_t delay = 0;
    uint16_t span = 0;
    uint8_t flags = 0;
  };
  const RGV_ROUTE_GRAPH& m_g;
  std::vector<INFO> m_info;
  int m_step_x = 0;
  int m_step_y = 0;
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
  std::span<const uint32_t> fanin(uint32_t n) const { return m_g.fanin(n); }
  int32_t delay(uint32_t n) const { return m_g.delay(n); }
  bool dead_end(uint32_t n) const { return m_g.fanout(n).empty(); }
  bool is_clock(uint32_t n) const { return m_g.is_clock(n); }
  int orientation(uint32_t) const { return 0; }
  int span(uint32_t) const { return 0; }
  void prefetch(uint32_t) const {}
  static constexpr bool HAS_TILES = false;
  int end_x(uint32_t) const { return 0; }
  int end_y(uint32_t) const { return 0; }
  TARGET target(uint32_t t) const { return {t, m_g.delay(t)}; }
  BOUNDS bounds(uint32_t n, const TARGET& t) const { return n == t.node ? BOUNDS{} : BOUNDS{t.delay, 1}; }
  int32_t estimate_delay(uint32_t n, const TARGET& t) const { return n == t.node ? 0 : t.delay; }
  bool has_edge(uint32_t from, uint32_t to) const { return m_g.has_edge(from, to); }
  std::string describe(uint32_t n) const { return fmt::format("node {}", n); }

private:
  const SKERRY_EDGE_GRAPH& m_g;
};

}  // namespace skerry_detail
