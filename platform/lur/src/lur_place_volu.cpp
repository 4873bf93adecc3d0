// Placement of pipeline registers in the routing (mode 403): each goes to a
// free wire that can hold a register, between its data driver and its
// sinks, as near to the middle of that connection as a free site allows.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <fmt/format.h>

#include "dev/dev.h"
#include "lur_impl.h"

namespace {

constexpr uint32_t k_none = 0xFFFFFFFFu;

struct XY {
  int x = 0, y = 0;
};

// Where a node's signal is: the tile of a place location, the far end of a
// wire for a register on it; nullopt when unplaced.
std::optional<XY> tile_of(const DEV_DIE_INFO* die, const RGV_ROUTE_GRAPH& g, const NLX_ATOM_NODE* n)
{
  if (!n->is_placed()) return std::nullopt;
  const uint32_t loc = n->get_location_index();
  if (dev_gid_is_route(loc)) {
    const uint32_t node = dev_node_from_gid(loc);
    if (node >= g.size()) return std::nullopt;
    auto [x, y] = g.end_xy(node);
    return XY{x, y};
  }
  DEV_LOCATION l;
  if (!die->get_location(loc, &l)) return std::nullopt;
  return XY{l.x, l.y};
}

// The tile a wire is entered from: the tile before its low end for a
// rightward / upward wire, the tile after its high end otherwise.
XY entry_of(const RGV_ROUTE_GRAPH& g, uint32_t node)
{
  const RGV_ROUTE_ELEMENT& e = g.element(node);
  const int h = e.get_element_class() == DEV_ELEMENT_CLASS_H_WIRE ? 1 : 0, v = 1 - h;
  auto [ex, ey] = e.get_end_xy();
  if (ex == e.get_x() && ey == e.get_y()) return XY{e.get_x() + h * e.get_length(), e.get_y() + v * e.get_length()};
  return XY{e.get_x() - h, e.get_y() - v};
}

int manhattan(XY a, XY b) { return std::abs(a.x - b.x) + std::abs(a.y - b.y); }

std::string label(const NLX_ATOM_NODE* n)
{
  std::string path = n->get_string_hpath();
  return path.empty() ? fmt::format("atom {}", n->get_id()) : fmt::format("'{}'", path);
}

}  // namespace

LUR_STEP_OUTCOME lur_place_routing_registers(LUR& engine, const std::vector<NLX_ATOM_NODE*>& nodes)
{
  LUR::IMPL& m = engine.internals();
  const DEV_DIE_INFO* die = m.die;
  const RGV_ROUTE_GRAPH* graph = die ? die->get_rgv_die_info()->get_route_graph() : nullptr;
  if (!graph) return LUR_STEP_OUTCOME::failure(LUR_IMPLEMENT_INCOMPLETE_PLACEMENT, "the design has no routing graph");
  const RGV_ROUTE_GRAPH& g = *graph;
  m.element_use_enable();
  for (NLX_ATOM_NODE* n : nodes) {
    if (n->is_placed()) continue;
    // The ends of the connection through the register.
    std::optional<XY> from;
    if (NLX_ATOM_ITERM* d = n->get_input_term_by_type(NLX_IPORT::D))
      if (NLX_ATOM_OTERM* src = d->get_source()) from = tile_of(die, g, src->get_my_node());
    long sx = 0, sy = 0, count = 0;
    if (NLX_ATOM_OTERM* q = n->get_output_term_by_type(NLX_OPORT::Q))
      for (NLX_ATOM_ITERM* t = q->get_first_fanout(); t; t = t->get_next_fanout())
        if (std::optional<XY> at = tile_of(die, g, t->get_my_node())) {
          sx += at->x, sy += at->y, ++count;
        }
    std::optional<XY> to;
    if (count) to = XY{int(sx / count), int(sy / count)};
    if (!from) from = to;
    if (!to) to = from;
    if (!from) from = to = XY{g.width() / 2, g.height() / 2};
    // Free sites in the box of the two ends, widened until one is found.
    const int x0 = std::min(from->x, to->x), x1 = std::max(from->x, to->x);
    const int y0 = std::min(from->y, to->y), y1 = std::max(from->y, to->y);
    uint32_t best = k_none;
    long best_cost = LONG_MAX;
    bool refused_by_clock = false;
    for (int margin = 2; best == k_none; margin *= 2) {
      const int bx0 = std::max(0, x0 - margin), bx1 = std::min(g.width() - 1, x1 + margin);
      const int by0 = std::max(0, y0 - margin), by1 = std::min(g.height() - 1, y1 + margin);
      for (int x = bx0; x <= bx1; ++x)
        for (int y = by0; y <= by1; ++y) {
          auto [b, e] = g.tile_nodes(x, y);
          for (uint32_t v = b; v < e; ++v) {
            if (!g.element(v).is_volu_capable()) continue;
            if (v < m.element_use.count.size() && m.element_use.count[v]) continue;
            const uint32_t gid = dev_gid_from_node(v);
            if (engine.get_atom_at(gid)) continue;
            auto [ex, ey] = g.end_xy(v);
            const int d1 = manhattan(*from, entry_of(g, v)), d2 = manhattan(XY{ex, ey}, *to);
            // Short first, then balanced, then the lower id.
            const long cost = 4L * (d1 + d2) + std::abs(d1 - d2);
            if (cost >= best_cost) continue;
            if (m.legality && m.legality->check_site(engine, n, gid).status != LUR_FIND_LOC_SUCCESS) {
              refused_by_clock = true;
              continue;
            }
            best = v;
            best_cost = cost;
          }
        }
      if (bx0 == 0 && by0 == 0 && bx1 == g.width() - 1 && by1 == g.height() - 1) break;
    }
    if (best == k_none)
      return LUR_STEP_OUTCOME::failure(
          LUR_IMPLEMENT_INCOMPLETE_PLACEMENT,
          fmt::format("no free wire can hold the pipeline register {}{}", label(n),
                      refused_by_clock ? " (the free ones lie outside the regions its clock reaches)" : ""));
    if (!engine.set_location(n, dev_gid_from_node(best)))
      return LUR_STEP_OUTCOME::failure(LUR_IMPLEMENT_INCOMPLETE_PLACEMENT,
                                       fmt::format("placing the pipeline register {}: {}", label(n), engine.last_error()));
    m.mark_node_connections(n);
  }
  return LUR_STEP_OUTCOME::success();
}
