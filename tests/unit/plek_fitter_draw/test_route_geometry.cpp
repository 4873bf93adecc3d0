// Routed connection geometry on the small fixture device: every element is
// drawn from the tile that drives it to the tile where its signal leaves, so
// the lines of a route join up from the driver's cell to the sink's cell, in
// every direction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <map>
#include <set>

#include "dev/dev.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_fitter_draw_tcl.h"
#include "plek_svg.h"

namespace {

using POINT = std::pair<float, float>;

// Holds the fixture device and two helpers for the tests below, which compare the drawing
// functions with the routing data itself: element positions, lengths and directions, and the chain
// of parents from a sink back to its driver. Tests that need a route build it in order: add nodes,
// place them, connect them, then call route_connection.
class RouteGeometry : public ::testing::Test {
protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test dereferences a die of a
  // fixture that failed to load.
  void SetUp() override { ASSERT_TRUE(fx.ok()) << fx.error(); }
  const RGV_ROUTE_INFO& route() const { return *fx.die()->get_rgv_die_info()->get_route_info(); }

  // True when the lines form a path from `from` to `to` (each line leaves a
  // point some earlier line reached).
  static bool joined(const std::vector<PLEK::UI_GEOMETRY>& lines, POINT from, POINT to)
  {
    // Grows the set of reached points until a pass adds none, so the lines may come in any order.
    // With (8,2)-(8,6) listed before (4,2)-(8,2) and a start at (4,2), the first pass reaches
    // (8,2) and the second (8,6). insert().second is true only for a new point, which ends the
    // loop even when lines form a ring.
    std::set<POINT> reached{from};
    for (bool grew = true; grew;) {
      grew = false;
      for (const PLEK::UI_GEOMETRY& g : lines) {
        const PLEK::UI_LINE& l = std::get<PLEK::UI_LINE>(g);
        if (reached.count({l.from.x, l.from.y}) && reached.insert({l.to.x, l.to.y}).second) grew = true;
      }
    }
    return reached.count(to) > 0;
  }

  NLX_FIXTURE fx{"ZX1S"};
};

TEST_F(RouteGeometry, ElementSegmentsRunFromDriverTileToEndTile)
{
  // An element's own x and y are the low end of its span in either direction. At x 5 with length 4
  // it covers 5 to 8: RIGHT is driven from 5 - 1 = 4 and leaves at 5 + 4 - 1 = 8, LEFT is driven
  // from 5 + 4 = 9 and leaves at 5.
  struct CASE {
    uint16_t kind;
    int direction;
    POINT from, to;
  } cases[] = {
      {DEV_ELEMENT_H4, DEV_DIRECTION_RIGHT, {4, 2}, {8, 2}},  // at (5, 2): driven from x 4, leaves at x 8
      {DEV_ELEMENT_H4, DEV_DIRECTION_LEFT, {9, 2}, {5, 2}},   // driven from x 9, leaves at x 5
      {DEV_ELEMENT_V4, DEV_DIRECTION_UP, {5, 1}, {5, 5}},
      {DEV_ELEMENT_V4, DEV_DIRECTION_DOWN, {5, 6}, {5, 2}},
  };
  for (const CASE& c : cases) {
    RGV_ROUTE_ELEMENT_PTR found;
    for (const RGV_ROUTE_ELEMENT& e : route().route_element_ptrs(c.kind))
      if (e.get_x() == 5 && e.get_y() == 2 && e.get_direction() == c.direction) found = RGV_ROUTE_ELEMENT_PTR(e);
    ASSERT_NE(found, nullptr) << c.kind << " " << c.direction;
    // The expected end points hold only for length 4, so any other length must stop the test here.
    ASSERT_EQ(found->get_length(), 4);
    const ROUTE_SEGMENT s = route_element_segment(*found);
    EXPECT_EQ(std::tuple(s.x0, s.y0, s.x1, s.y1), std::tuple(c.from.first, c.from.second, c.to.first, c.to.second))
        << "kind " << c.kind << " direction " << c.direction;
  }
}

TEST_F(RouteGeometry, RoutesJoinUpFromDriverToSinkInEveryDirection)
{
  // A driver in the middle and sinks up-right, down-left, right and up of it,
  // so the routes use wires of all four directions between them.
  NLX_ATOM_NODE* driver = fx.add_lut("driver");
  ASSERT_EQ(fx.place(driver, "X5_Y4_N0"), "");
  const char* sinks[] = {"X9_Y7_N1", "X1_Y0_N1", "X9_Y4_N1", "X5_Y0_N1", "X1_Y7_N1", "X6_Y4_N1"};
  std::set<int> directions;
  int i = 0;
  // All sinks hang on the same driver, so later connections are routed while earlier ones exist.
  // Each one's lines must still start at the driver's cell (5, 4).
  for (const char* place : sinks) {
    NLX_ATOM_NODE* ff = fx.add_ff("q" + std::to_string(i++));
    ASSERT_EQ(fx.place(ff, place), "");
    NLX_ATOM_ITERM* sink = fx.connect(driver, ff, NLX_IPORT::D);
    // The fixture calls return an error text; an empty one means success.
    ASSERT_EQ(fx.route_connection(sink, 6), "") << place;
    const std::vector<PLEK::UI_GEOMETRY> lines = route_geometry_to_sink(sink, fx.routing(), *fx.device());
    ASSERT_FALSE(lines.empty());
    for (const PLEK::UI_GEOMETRY& g : lines) EXPECT_EQ(std::get<PLEK::UI_LINE>(g).arrow, 2);
    const auto* to = fx.die()->get_place_info()->get_place_block(ff->get_location_index());
    EXPECT_TRUE(joined(lines, {5, 4}, {float(to->get_x()), float(to->get_y())})) << "route to " << place;
    NLX_ATOM_LOGICAL_PORT lp{};
    // Walks from the sink's entry through the parents until -1. Entries that are not routing
    // elements are skipped before their gid is asked for.
    for (int32_t r = fx.routing().find_sink_entry_for_port(sink, lp)[0]; r != -1; r = fx.routing().get_parent(r))
      if (fx.routing().is_routing_element(r)) {
        const RGV_ROUTE_ELEMENT_PTR e = route().get_route_element(fx.routing().element_gid(r));
        if (e->is_wire()) directions.insert(e->get_direction());
      }
  }
  // Equality, not just inclusion: a wire reporting direction 0 would fail as well.
  EXPECT_EQ(directions, (std::set<int>{1, 2, 3, 4})) << "the routes cover every wire direction";
}

TEST_F(RouteGeometry, NoStoredRouteGivesNoLines)
{
  NLX_ATOM_NODE* a = fx.add_lut("a");
  NLX_ATOM_NODE* b = fx.add_ff("b");
  ASSERT_EQ(fx.place(a, "X2_Y3_N0"), "");
  ASSERT_EQ(fx.place(b, "X6_Y5_N1"), "");
  // Both ends are placed and connected, so the missing route_connection call is the only reason
  // for an empty result.
  NLX_ATOM_ITERM* sink = fx.connect(a, b, NLX_IPORT::D);
  EXPECT_TRUE(route_geometry_to_sink(sink, fx.routing(), *fx.device()).empty());
}

TEST_F(RouteGeometry, DensityStripsCoverDriverTileToEndTile)
{
  auto strip = [](int direction) {
    const PLEK::UI_BOX b = wire_density_strip(10, 20, 0, 4, direction);
    return std::tuple(b.lx(), b.ly(), b.hx(), b.hy());
  };
  const float w = 1.0f / 90.0f;
  // A strip ends at the far edge of its last tile. UP at y 20 with length 4 is driven from tile 19
  // and ends in tile 23, hence 19 to 24; DOWN ends in tile 20 and is driven from 24, hence 20 to
  // 25. Without a direction the box is the whole tile.
  EXPECT_EQ(strip(DEV_DIRECTION_UP), std::tuple(10.f, 19.f, 10.f + w, 24.f));
  EXPECT_EQ(strip(DEV_DIRECTION_DOWN), std::tuple(10.f, 20.f, 10.f + w, 25.f));
  EXPECT_EQ(strip(DEV_DIRECTION_RIGHT), std::tuple(9.f, 20.f, 14.f, 20.f + w));
  EXPECT_EQ(strip(DEV_DIRECTION_LEFT), std::tuple(10.f, 20.f, 15.f, 20.f + w));
  EXPECT_EQ(strip(0), std::tuple(10.f, 20.f, 11.f, 21.f));
}

TEST_F(RouteGeometry, WireDensityGroupHasOneStripPerWireOfTheDirection)
{
  const PLEK::UI_GROUP group = make_wire_density_group(route(), DEV_ELEMENT_H4, DEV_DIRECTION_LEFT, "H4:LEFT");
  size_t left = 0;
  for (const RGV_ROUTE_ELEMENT& e : route().route_element_ptrs(DEV_ELEMENT_H4))
    left += e.get_direction() == DEV_DIRECTION_LEFT;
  ASSERT_EQ(group.items.size(), left);
  // Keeps the count comparison above from passing with zero wires on both sides.
  ASSERT_GT(left, 0u);
  EXPECT_EQ(group.property, (PLEK::UI_PROPERTY{1, 0xFFFF00FFu, false, true}));
  for (const PLEK::UI_ITEM& item : group.items) {
    int x, y, z, i, l;
    ASSERT_EQ(std::sscanf(item.name.c_str(), "X%dY%dZ%dI%d L%d", &x, &y, &z, &i, &l), 5) << item.name;
    // The second info row holds the gid, which leads back to the element, so the numbers in the
    // item's name are checked against the device.
    const uint32_t gid = uint32_t(std::stoul(item.info.at(1).second));
    const RGV_ROUTE_ELEMENT_PTR e = route().get_route_element(gid);
    ASSERT_NE(e, nullptr) << "the GID row names the wire";
    EXPECT_EQ(std::tuple(e->get_x(), e->get_y(), e->get_z(), e->get_index(), e->get_length(), e->get_direction()),
              std::tuple(x, y, z, i, l, int(DEV_DIRECTION_LEFT)));
    const PLEK::UI_BOX& strip = std::get<PLEK::UI_BOX>(item.data.at(0));
    const ROUTE_SEGMENT s = route_element_segment(*e);
    // For LEFT the driver tile has the larger x. An element at x 5 has the segment 9 to 5 and its
    // strip runs from 5 to 9 + 1 = 10.
    EXPECT_EQ(std::tuple(strip.lx(), strip.hx()), std::tuple(s.x1, s.x0 + 1)) << "end tile to driver tile";
  }
}

TEST_F(RouteGeometry, HeatBinsCountTheRoutedWiresOverTheirSpan)
{
  NLX_ATOM_NODE* a = fx.add_lut("a");
  NLX_ATOM_NODE* b = fx.add_ff("b");
  ASSERT_EQ(fx.place(a, "X2_Y1_N0"), "");
  ASSERT_EQ(fx.place(b, "X9_Y6_N1"), "");
  NLX_ATOM_ITERM* sink = fx.connect(a, b, NLX_IPORT::D);
  const std::vector<uint16_t> kinds = heat_map_wire_kinds(*fx.device(), route());
  // A kind listed twice would count its wires twice in the bins.
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), DEV_ELEMENT_H4), 1);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), DEV_ELEMENT_DIRECT_LINK), 0) << "wires only";
  const int w = route().get_width(), h = route().get_height();
  // Bins are stored column by column, so the index is x * h + y and not y * w + x.
  auto at = [&](const std::vector<ROUTING_HEAT_BIN>& bins, int x, int y) { return bins[size_t(x * h + y)]; };
  // Taken before routing, to show zero use and to have the capacities that routing must leave
  // unchanged.
  const std::vector<ROUTING_HEAT_BIN> before = routing_heat_bins(route(), fx.routing(), kinds);
  uint32_t used = 0;
  for (const ROUTING_HEAT_BIN& bin : before) used += bin.use;
  EXPECT_EQ(used, 0u);
  ASSERT_EQ(fx.route_connection(sink, 6), "");
  const std::vector<ROUTING_HEAT_BIN> after = routing_heat_bins(route(), fx.routing(), kinds);
  // Expected use: each routed element over the tiles it spans.
  std::map<std::pair<int, int>, uint32_t> expected;
  NLX_ATOM_LOGICAL_PORT lp{};
  for (int32_t r = fx.routing().find_sink_entry_for_port(sink, lp)[0]; r != -1; r = fx.routing().get_parent(r)) {
    if (!fx.routing().is_routing_element(r)) continue;
    const RGV_ROUTE_ELEMENT_PTR e = route().get_route_element(fx.routing().element_gid(r));
    const bool vertical = e->get_direction() == DEV_DIRECTION_UP || e->get_direction() == DEV_DIRECTION_DOWN;
    // Counts upwards from the element's own tile for both directions of an axis, since that tile
    // is the low end. A LEFT wire at x 5 with length 4 uses tiles 5 to 8; its driver tile 9 is not
    // counted, although the density strip covers it.
    for (int i = 0; i < e->get_length(); ++i) ++expected[{e->get_x() + (vertical ? 0 : i), e->get_y() + (vertical ? i : 0)}];
  }
  ASSERT_FALSE(expected.empty());
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      EXPECT_EQ(at(after, x, y).capacity, at(before, x, y).capacity);
      const auto found = expected.find({x, y});
      EXPECT_EQ(at(after, x, y).use, found == expected.end() ? 0u : found->second) << x << "," << y;
    }
  // Tiles the route passes are no longer blue; the others are.
  const SVG_SCENE scene = routing_heat_scene(after, w, h);
  size_t not_blue = 0;
  for (const UI::CELL& cell : scene.cell_colors) {
    const bool used_here = expected.count({cell.location.x, cell.location.y}) > 0;
    // Checked both ways: an unused tile must be pure blue, and a tile with any use must not be.
    EXPECT_EQ(cell.color != qRgb(0, 0, 255), used_here) << cell.location.x << "," << cell.location.y;
    not_blue += cell.color != qRgb(0, 0, 255);
  }
  // The loop would also pass on a scene without cells; this makes sure that used tiles were seen.
  EXPECT_GT(not_blue, 0u);
}

}  // namespace
