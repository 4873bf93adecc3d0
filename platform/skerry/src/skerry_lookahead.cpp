// The router's A* lookahead (see skerry_lookahead.h).
#include "skerry_lookahead.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <limits>
#include <mutex>
#include <tuple>
#include <utility>

#include "dev/dev_enums.h"
#include "dev/rgv_route.h"

namespace {

constexpr uint32_t FAR = std::numeric_limits<uint32_t>::max();
constexpr uint32_t DIRECTIONS = 8;

// Thrown by a build whose stop flag was set.
struct BUILD_STOPPED {};

void check_stop(const std::atomic<bool>* stop)
{
  if (stop && stop->load(std::memory_order_relaxed)) throw BUILD_STOPPED{};
}

// The tables of the last few graphs (a process routes on one or two), by
// graph serial, each finished or being built by one thread.
using TABLE = std::shared_ptr<const SKERRY_LOOKAHEAD>;
struct KEPT_TABLE {
  uint64_t serial = 0;
  std::shared_future<TABLE> table;
};
std::mutex g_kept_mutex;
std::atomic<uint64_t> g_builds{0};
std::vector<KEPT_TABLE> g_kept;

// The table of a graph kept or being built; or, when there is none, an
// entry for it whose promise the caller must keep (*build set).
std::shared_future<TABLE> claim(uint64_t serial, std::promise<TABLE>* build, bool* building)
{
  std::lock_guard<std::mutex> lock(g_kept_mutex);
  for (const KEPT_TABLE& k : g_kept)
    if (k.serial == serial) return *building = false, k.table;
  if (g_kept.size() >= 2) g_kept.erase(g_kept.begin());
  g_kept.push_back({serial, build->get_future().share()});
  *building = true;
  return g_kept.back().table;
}

// Builds a claimed table and hands it to every caller waiting for it; a
// build that fails or stops leaves no entry (the next caller builds again)
// and hands its error to the callers waiting.
void build_claimed(std::promise<TABLE>& build, uint64_t serial, const RGV_ROUTE_GRAPH& g,
                   const SKERRY_LOOKAHEAD::FLOOR& floor, const std::atomic<bool>* stop)
{
  try {
    build.set_value(std::make_shared<const SKERRY_LOOKAHEAD>(g, floor, stop));
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(g_kept_mutex);
      std::erase_if(g_kept, [&](const KEPT_TABLE& k) { return k.serial == serial; });
    }
    build.set_exception(std::current_exception());
  }
}

// An edge of the folded graph, kept at the node it enters: a node of kind
// `from` drives one of this kind whose signal leaves (dx, dy) tiles on from
// its own; entering it costs `units` and `delay`.
struct FOLDED_EDGE {
  uint8_t from = 0;
  int16_t dx = 0;
  int16_t dy = 0;
  uint32_t units = 0;
  uint32_t delay = 0;
};

int span_of(const RGV_ROUTE_ELEMENT& e)
{
  const auto [ex, ey] = e.get_end_xy();
  const auto [dx, dy] = e.get_driver_xy();
  return std::abs(ex - dx) + std::abs(ey - dy);
}

}  // namespace

uint8_t SKERRY_LOOKAHEAD::type_of(const RGV_ROUTE_ELEMENT& e) const
{
  const size_t key = size_t(e.get_element_enum()) * DIRECTIONS + (e.get_direction() & (DIRECTIONS - 1));
  return key < m_type.size() ? m_type[key] : uint8_t(m_away.size() - 1);
}

SKERRY_LOOKAHEAD::SKERRY_LOOKAHEAD(const RGV_ROUTE_GRAPH& g, const FLOOR& floor, const std::atomic<bool>* stop)
{
  const auto started = std::chrono::steady_clock::now();
  m_width = std::max(1, g.width());
  m_height = std::max(1, g.height());
  m_row = size_t(2 * m_width - 1);
  m_plane = m_row * size_t(2 * m_height - 1);

  // The kinds of node, numbered as met; the last type is the one of every
  // node outside them (the clock network, kinds the samples missed): its
  // table is the floor alone.
  uint16_t max_kind = 0;
  for (uint16_t k : g.kinds()) max_kind = std::max(max_kind, k);
  const size_t no_type = 0xFE;
  m_type.assign((size_t(max_kind) + 1) * DIRECTIONS, uint8_t(no_type));
  uint32_t types = 0;
  bool counted = false;  // every kind of the sampled tiles numbered
  auto type = [&](const RGV_ROUTE_ELEMENT& e) -> int {
    if (e.get_element_class() == DEV_ELEMENT_CLASS_CLOCK) return -1;
    uint8_t& t = m_type[size_t(e.get_element_enum()) * DIRECTIONS + (e.get_direction() & (DIRECTIONS - 1))];
    if (t == no_type) {
      if (counted || types >= no_type) return -1;
      t = uint8_t(types++);
    }
    return t;
  };

  // The sampled tiles: the row and the column across the die's middle, so
  // every column and row layout is seen (tiles nearer the die's edges hold
  // fewer wires, the same kinds of edge).
  std::vector<std::pair<int, int>> tiles;
  for (int x = 0; x < m_width; ++x) tiles.emplace_back(x, m_height / 2);
  for (int y = 0; y < m_height; ++y)
    if (y != m_height / 2) tiles.emplace_back(m_width / 2, y);
  for (const auto& [x, y] : tiles) {
    const auto [first, end] = g.tile_nodes(x, y);
    for (uint32_t n = first; n < end; ++n) type(g.element(n));
  }
  counted = true;
  const size_t kinds = types + 1;  // and the type of every other node

  // The edges and input pins seen from the sampled tiles, folded: per kind
  // of node, the offsets at which it drives an input pin, and per pair of
  // kinds and offset the least cost of entering the node driven (offsets
  // up to REACH tiles; none is longer on these dies, a longer one is left
  // out).
  constexpr int REACH = 16;
  constexpr size_t SIDE = 2 * REACH + 1, BOX = SIDE * SIDE;
  constexpr uint32_t NONE = 0xFFFF;
  std::vector<uint8_t> pin_at(kinds * BOX, 0);
  std::vector<std::pair<uint16_t, uint16_t>> edge_at(kinds * kinds * BOX, {NONE, NONE});
  std::vector<uint8_t> pair_seen(kinds * kinds, 0);
  auto offset = [](int dx, int dy) { return size_t(dy + REACH) * SIDE + size_t(dx + REACH); };
  // The nodes of a kind at a tile differ only in which tracks they drive
  // (a wire's tracks, the twenty local lines into every input of their
  // LAB), so one of each kind per tile shows its edges (most of the edges
  // go into input pins: the sampling's main cost); but every cell output,
  // since each drives wires of other kinds.
  constexpr uint32_t NODES_PER_TILE = 1;
  std::vector<uint32_t> seen(kinds, 0);
  for (const auto& [x, y] : tiles) {
    check_stop(stop);
    const auto [first, end] = g.tile_nodes(x, y);
    std::fill(seen.begin(), seen.end(), 0);
    for (uint32_t n = first; n < end; ++n) {
      const RGV_ROUTE_ELEMENT e = g.element(n);
      const int a = type(e);
      if (a < 0 || !g.fanout_complete(n) || !g.has_fanout(n)) continue;
      if (e.get_element_enum() != DEV_ELEMENT_CELL_OUT && ++seen[size_t(a)] > NODES_PER_TILE) continue;
      const auto [ex, ey] = e.get_end_xy();
      const RGV_FANOUT_LIST list = g.fanout(n);
      for (const uint32_t raw : list) {
        const RGV_ROUTE_ELEMENT m = g.element(raw & RGV_EDGE_NODE_MASK);
        if (m.get_element_class() == DEV_ELEMENT_CLASS_CLOCK) continue;
        const bool pin = !g.has_fanout(m.get_node_id());
        const auto [mx, my] = pin ? m.get_driver_xy() : m.get_end_xy();
        const int dx = mx - ex, dy = my - ey;
        if (std::abs(dx) > REACH || std::abs(dy) > REACH) continue;
        if (pin) {
          pin_at[size_t(a) * BOX + offset(dx, dy)] = 1;
          continue;
        }
        const int b = type(m);
        if (b < 0) continue;
        pair_seen[size_t(a) * kinds + size_t(b)] = 1;
        auto& w = edge_at[(size_t(a) * kinds + size_t(b)) * BOX + offset(dx, dy)];
        w.first = uint16_t(std::min<uint32_t>(w.first, uint32_t(1 + span_of(m))));
        w.second = uint16_t(std::min<uint32_t>(w.second, uint32_t(std::clamp(g.delay(m).max, 0, 0xFFFE))));
      }
    }
  }

  m_away.assign(kinds, ENTRY{});
  for (uint8_t& t : m_type)
    if (t == no_type) t = uint8_t(types);
  std::vector<std::vector<FOLDED_EDGE>> into(kinds);
  std::vector<std::tuple<uint8_t, int16_t, int16_t>> pins;
  for (size_t a = 0; a < types; ++a)
    for (int dy = -REACH; dy <= REACH; ++dy)
      for (int dx = -REACH; dx <= REACH; ++dx)
        if (pin_at[a * BOX + offset(dx, dy)]) pins.emplace_back(uint8_t(a), int16_t(dx), int16_t(dy));
  for (size_t a = 0; a < types; ++a)
    for (size_t b = 0; b < types; ++b)
      if (pair_seen[a * kinds + b])
        for (int dy = -REACH; dy <= REACH; ++dy)
          for (int dx = -REACH; dx <= REACH; ++dx) {
            const auto& w = edge_at[(a * kinds + b) * BOX + offset(dx, dy)];
            if (w.first != NONE) into[b].push_back({uint8_t(a), int16_t(dx), int16_t(dy), w.first, w.second});
          }

  // Least values backwards from the input pins: a state is (kind, offset
  // from the node's end tile to the pin's tile), up to SEARCHED tiles
  // along each axis (further on, the values grow as the distance bounds
  // do: by the longest wires' rates), on planes with a border of REACH
  // offsets that no search enters (its values are 0), so a step is one
  // addition to the state's index; a bucket per value.
  constexpr int SEARCHED = 32;
  const int w = m_width, h = m_height;
  const int wx = std::min(w - 1, SEARCHED), wy = std::min(h - 1, SEARCHED);
  auto state = [&](size_t t, int dx, int dy) { return t * m_plane + size_t(dy + h - 1) * m_row + size_t(dx + w - 1); };
  const size_t prow = size_t(2 * wx + 1) + 2 * REACH, pplane = prow * (size_t(2 * wy + 1) + 2 * REACH);
  auto padded = [&](size_t t, int dx, int dy) {
    return t * pplane + size_t(dy + wy + REACH) * prow + size_t(dx + wx + REACH);
  };
  struct STEP {
    int64_t shift;  // of the state's index
    uint32_t cost;  // of the measure searched
  };
  // A bucket per value, on a ring of one more bucket than the dearest step
  // (the values waiting lie within a step of the one taken).
  auto least = [&](bool delay) {
    std::vector<std::vector<STEP>> steps(kinds);
    uint32_t dearest = 0;
    for (size_t b = 0; b < kinds; ++b)
      for (const FOLDED_EDGE& e : into[b]) {
        const uint32_t cost = delay ? e.delay : e.units;
        dearest = std::max(dearest, cost);
        steps[b].push_back(
            {(int64_t(e.from) - int64_t(b)) * int64_t(pplane) + int64_t(e.dy) * int64_t(prow) + e.dx, cost});
      }
    std::vector<uint32_t> dist(kinds * pplane, 0);
    for (size_t t = 0; t < kinds; ++t)
      for (int dy = -wy; dy <= wy; ++dy) std::fill_n(dist.begin() + ptrdiff_t(padded(t, -wx, dy)), 2 * wx + 1, FAR);
    const size_t ring = size_t(dearest) + 1;
    std::vector<std::vector<uint32_t>> buckets(ring);
    size_t waiting = 0;
    auto reach = [&](size_t s, uint32_t d) __attribute__((always_inline))
    {
      if (d >= dist[s]) return;
      dist[s] = d;
      buckets[d % ring].push_back(uint32_t(s));
      ++waiting;
    };
    for (const auto& [a, dx, dy] : pins)
      if (std::abs(dx) <= wx && std::abs(dy) <= wy) reach(padded(a, dx, dy), 0);
    for (uint32_t d = 0; waiting > 0; ++d) {
      if ((d & 63) == 0) check_stop(stop);
      std::vector<uint32_t>& bucket = buckets[d % ring];
      for (size_t i = 0; i < bucket.size(); ++i) {  // a step of cost 0 adds to it
        const uint32_t s = bucket[i];
        if (dist[s] != d) continue;
        for (const STEP& st : steps[s / pplane]) reach(size_t(int64_t(s) + st.shift), d + st.cost);
      }
      waiting -= bucket.size();
      bucket.clear();
    }
    return dist;
  };
  const std::vector<uint32_t> units = least(false), delays = least(true);

  // The table, raised to the distance bounds; values past 16 bits (and
  // offsets no path reaches) saturate.
  auto floor_of = [&](int dx, int dy) {
    const size_t ax = size_t(std::abs(dx)), ay = size_t(std::abs(dy));
    const int64_t u = (ax < floor.steps_tiles_x.size() ? floor.steps_tiles_x[ax] : 0) +
                      (ay < floor.steps_tiles_y.size() ? floor.steps_tiles_y[ay] : 0);
    const int64_t d = (ax < floor.min_x.size() ? floor.min_x[ax] : 0) + (ay < floor.min_y.size() ? floor.min_y[ay] : 0);
    return std::pair<int64_t, int64_t>{u, d};
  };
  auto entry_over = [](uint32_t u, uint32_t d, int64_t fu, int64_t fd) {
    const int64_t eu = std::max<int64_t>(u == FAR ? 0xFFFF : int64_t(u), fu);
    const int64_t ed = std::max<int64_t>(d == FAR ? 0xFFFF : int64_t(d), fd);
    return ENTRY{uint16_t(std::min<int64_t>(eu, 0xFFFF)), uint16_t(std::min<int64_t>(ed, 0xFFFF))};
  };
  auto entry = [&](uint32_t u, uint32_t d, int dx, int dy) {
    const auto [fu, fd] = floor_of(dx, dy);
    return entry_over(u, d, fu, fd);
  };
  // The floor's terms per distance along each axis, as floor_of() adds them.
  auto axis = [](const std::vector<int32_t>& v, int n) {
    std::vector<int64_t> out(size_t(n), 0);
    for (size_t a = 0; a < out.size() && a < v.size(); ++a) out[a] = v[a];
    return out;
  };
  const std::vector<int64_t> ux = axis(floor.steps_tiles_x, w), uy = axis(floor.steps_tiles_y, h);
  const std::vector<int64_t> mx = axis(floor.min_x, w), my = axis(floor.min_y, h);
  auto further = [](uint32_t v, int64_t more) {
    return v == FAR ? FAR : uint32_t(std::min<int64_t>(v + more, FAR - 1));
  };
  m_entries.resize(kinds * m_plane);
  for (size_t t = 0; t < kinds; ++t)
    for (int dy = -(h - 1); dy < h; ++dy) {
      const int cy = std::clamp(dy, -wy, wy);
      const size_t ay = size_t(std::abs(dy)), acy = size_t(std::abs(cy));
      ENTRY* const row = &m_entries[state(t, 0, dy)];
      for (int dx = -(w - 1); dx < w; ++dx) {
        const int cx = std::clamp(dx, -wx, wx);
        const size_t ax = size_t(std::abs(dx)), acx = size_t(std::abs(cx));
        const int64_t fu = ux[ax] + uy[ay], fd = mx[ax] + my[ay];
        if (t == types) {
          row[dx] = entry_over(0, 0, fu, fd);
          continue;
        }
        const size_t p = padded(t, cx, cy);
        const int64_t cu = ux[acx] + uy[acy], cd = mx[acx] + my[acy];
        row[dx] = entry_over(further(units[p], fu - cu), further(delays[p], fd - cd), fu, fd);
      }
    }
  // At the pin's tile without driving the pin: one more node first.
  std::vector<uint32_t> away_units(kinds, FAR), away_delay(kinds, FAR);
  for (size_t b = 0; b < types; ++b)
    for (const FOLDED_EDGE& e : into[b]) {
      if (std::abs(e.dx) > wx || std::abs(e.dy) > wy) continue;
      const size_t s = padded(b, -e.dx, -e.dy);
      if (units[s] != FAR) away_units[e.from] = std::min(away_units[e.from], e.units + units[s]);
      if (delays[s] != FAR) away_delay[e.from] = std::min(away_delay[e.from], e.delay + delays[s]);
    }
  for (size_t t = 0; t < kinds; ++t)
    m_away[t] = t == types ? entry(0, 0, 0, 0) : entry(away_units[t], away_delay[t], 0, 0);
  m_build_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  g_builds.fetch_add(1, std::memory_order_relaxed);
}

uint64_t SKERRY_LOOKAHEAD::builds() { return g_builds.load(std::memory_order_relaxed); }

std::shared_ptr<const SKERRY_LOOKAHEAD> SKERRY_LOOKAHEAD::of(const RGV_ROUTE_GRAPH& g, const FLOOR& floor)
{
  for (;;) {
    std::promise<TABLE> build;
    bool building = false;
    const std::shared_future<TABLE> table = claim(g.serial(), &build, &building);
    if (building) build_claimed(build, g.serial(), g, floor, nullptr);
    try {
      return table.get();
    } catch (const BUILD_STOPPED&) {
      // A build ahead was stopped before it finished: build it here.
    }
  }
}

std::shared_ptr<const SKERRY_LOOKAHEAD> SKERRY_LOOKAHEAD::kept(const RGV_ROUTE_GRAPH& g)
{
  std::shared_future<TABLE> table;
  {
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    for (const KEPT_TABLE& k : g_kept)
      if (k.serial == g.serial()) table = k.table;
  }
  if (!table.valid() || table.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return nullptr;
  try {
    return table.get();
  } catch (...) {
    return nullptr;
  }
}

void SKERRY_LOOKAHEAD::build_ahead(const RGV_ROUTE_GRAPH& g, const FLOOR& floor, const std::atomic<bool>& stop)
{
  std::promise<TABLE> build;
  bool building = false;
  claim(g.serial(), &build, &building);
  if (building) build_claimed(build, g.serial(), g, floor, &stop);
}
