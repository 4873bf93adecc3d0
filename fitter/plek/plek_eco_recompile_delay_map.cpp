// The routed delay between LABs by their offset on the device, for the
// recompile's timing moves: the distance between two LABs is not their
// delay (a LAB four rows away is one long wire from it, the one beside it
// may need three short ones), so a move ranks the LABs it tries by the
// delays of the atom's connections as well as by distance.
//
// The map is measured once per routing graph on the empty device: a
// shortest-delay search over the graph from the outputs of the LAB nearest
// the device's centre to the input multiplexers of every LAB within
// RR_LAB_DELAY_MAP::k_radius tiles of it. Offsets that hold no LAB there
// (a RAM or IO column) take their neighbours' delay plus a typical step,
// offsets beyond the measured square the delay at its edge plus the typical
// delay per tile beyond it.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <utility>
#include <vector>

#include "dev/dev.h"
#include "dev/rgv_place.h"
#include "dev/rgv_route.h"
#include "plek_eco_recompile.h"

namespace {

constexpr int32_t k_unknown = std::numeric_limits<int32_t>::max();

// How far beyond the measured square the search follows wires (the longest
// wire of the family spans 12 tiles): a route may leave the square and come back.
constexpr int k_search_margin = 12;

RR_XY centre_lab(const RGV_PLACE_INFO& place)
{
  RR_XY best{-1, -1};
  int best_d = std::numeric_limits<int>::max();
  const int cx = place.get_width() / 2, cy = place.get_height() / 2;
  for (int x = 0; x < place.get_width(); ++x)
    for (int y = 0; y < place.get_height(); ++y)
      if (rr_is_lab_location(&place, x, y))
        if (const int d = std::abs(x - cx) + std::abs(y - cy); d < best_d) {
          best_d = d;
          best = {x, y};
        }
  return best;
}

}  // namespace

RR_LAB_DELAY_MAP::RR_LAB_DELAY_MAP(const RGV_ROUTE_GRAPH& graph, const RGV_PLACE_INFO& place)
{
  m_step_h = std::max(1, graph.estimate_delay_xy(0, 0, 1, 0) - graph.estimate_delay_xy(0, 0, 0, 0));
  m_step_v = std::max(1, graph.estimate_delay_xy(0, 0, 0, 1) - graph.estimate_delay_xy(0, 0, 0, 0));
  const int side = 2 * k_radius + 1;
  m_delay.assign(size_t(side) * size_t(side), k_unknown);
  const RR_XY source = centre_lab(place);
  if (source.first < 0) return;
  m_source = source;
  const auto [sx, sy] = source;
  auto cell = [&](int dx, int dy) -> int32_t& {
    return m_delay[size_t(dx + k_radius) * size_t(side) + size_t(dy + k_radius)];
  };
  auto in_search = [&](int x, int y) {
    return std::abs(x - sx) <= k_radius + k_search_margin && std::abs(y - sy) <= k_radius + k_search_margin;
  };

  // Shortest delay from any output of the source LAB: each element adds its
  // own (maximum) delay; an input multiplexer of a LAB ends a route there.
  std::vector<int32_t> best(graph.size(), k_unknown);
  using ENTRY = std::pair<int32_t, uint32_t>;
  std::priority_queue<ENTRY, std::vector<ENTRY>, std::greater<ENTRY>> open;
  const auto [first, end] = graph.tile_nodes(sx, sy);
  for (uint32_t n = first; n < end; ++n)
    if (graph.kind(n) == DEV_ELEMENT_CELL_OUT) {
      best[n] = graph.delay(n).max;
      open.emplace(best[n], n);
    }
  while (!open.empty()) {
    const auto [d, n] = open.top();
    open.pop();
    if (d != best[n]) continue;
    const RGV_FANOUT_LIST fanout = graph.fanout(n);
    for (const uint32_t entry : fanout) {
      const uint32_t v = entry & RGV_EDGE_NODE_MASK;
      const RGV_ROUTE_ELEMENT& e = graph.element(v);
      if (e.get_flags() & RGV_FLAG_GLOBAL_CLOCK) continue;
      const int32_t nd = d + graph.delay(v).max;
      if (e.get_element_enum() == DEV_ELEMENT_LAB_RE) {
        const int dx = e.get_x() - sx, dy = e.get_y() - sy;
        if (std::abs(dx) <= k_radius && std::abs(dy) <= k_radius) cell(dx, dy) = std::min(cell(dx, dy), nd);
        continue;
      }
      // Other cells' inputs end routes that a LAB cannot use.
      if (e.get_flags() & (RGV_FLAG_SINK | RGV_FLAG_PIN)) continue;
      if (nd >= best[v] || !in_search(e.get_x(), e.get_y())) continue;
      best[v] = nd;
      open.emplace(nd, v);
    }
  }

  // Offsets without a LAB (or out of the device) take their neighbours'
  // delay plus a step, so that the table holds a delay everywhere; measured
  // delays stay as they are.
  std::vector<bool> measured(m_delay.size());
  for (size_t k = 0; k < m_delay.size(); ++k) measured[k] = m_delay[k] != k_unknown;
  for (bool changed = true; changed;) {
    changed = false;
    for (int dx = -k_radius; dx <= k_radius; ++dx)
      for (int dy = -k_radius; dy <= k_radius; ++dy) {
        if (measured[size_t(dx + k_radius) * size_t(side) + size_t(dy + k_radius)]) continue;
        int32_t v = cell(dx, dy);
        auto from = [&](int ox, int oy, int32_t step) {
          if (std::abs(ox) <= k_radius && std::abs(oy) <= k_radius && cell(ox, oy) != k_unknown)
            v = std::min(v, cell(ox, oy) + step);
        };
        from(dx - 1, dy, m_step_h);
        from(dx + 1, dy, m_step_h);
        from(dx, dy - 1, m_step_v);
        from(dx, dy + 1, m_step_v);
        if (v < cell(dx, dy)) {
          cell(dx, dy) = v;
          changed = true;
        }
      }
  }
  m_valid = cell(0, 0) != k_unknown;
}

int32_t RR_LAB_DELAY_MAP::delay(int dx, int dy) const
{
  const int cx = std::clamp(dx, -k_radius, k_radius), cy = std::clamp(dy, -k_radius, k_radius);
  const int32_t at = m_valid ? m_delay[size_t(cx + k_radius) * size_t(2 * k_radius + 1) + size_t(cy + k_radius)] : 0;
  return at + std::abs(dx - cx) * m_step_h + std::abs(dy - cy) * m_step_v;
}

const RR_LAB_DELAY_MAP* RR_LAB_DELAY_MAP::of(const DEV_DIE_INFO* die)
{
  const RGV_PLACE_INFO* place = die ? die->get_place_info() : nullptr;
  const RGV_ROUTE_INFO* route = die ? die->get_route_info() : nullptr;
  if (!place || !route) return nullptr;
  const RGV_ROUTE_GRAPH& graph = route->get_route_graph();
  // A graph is known by its serial and its edges (an area's graph that grew
  // to the whole die holds other edges).
  using KEY = std::pair<uint64_t, uint64_t>;
  const KEY key{graph.serial(), graph.get_num_edges()};
  static std::mutex guard;
  static std::map<KEY, std::unique_ptr<RR_LAB_DELAY_MAP>> maps;
  const std::lock_guard<std::mutex> lock(guard);
  std::unique_ptr<RR_LAB_DELAY_MAP>& map = maps[key];
  if (!map) map = std::make_unique<RR_LAB_DELAY_MAP>(graph, *place);
  return map->valid() ? map.get() : nullptr;
}
