// The routing graph: consistency, reachability, clock trees, pins, delays.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <queue>
#include <set>
#include <span>
#include <thread>

#include "cfg/cfg.h"
#include "dev_test_util.h"
#include "gen/gen_threads.h"

namespace {

const RGV_ROUTE_INFO& route() { return *small_die().get_route_info(); }
const RGV_ROUTE_GRAPH& graph() { return route().get_route_graph(); }

bool is_clock(uint16_t kind)
{
  const DEV_ELEMENT_INFO* i = dev_element_info(kind);
  return i && i->cls == DEV_ELEMENT_CLASS_CLOCK;
}

// e in fanout(f) <=> f in fanin(e), with the same redundant flag, for both
// built members; plain edges precede redundant ones; no edge twice; fan-out
// lists ascend as raw entries (edge lookups search them).
TEST(devRgvGraph, FanInAndFanOutAgree)
{
  for (const char* part : {"ZX1S", "ZX2M"}) {
    SCOPED_TRACE(part);
    const RGV_ROUTE_GRAPH& g = *test_device(part).get_die(0)->get_rgv_die_info()->get_route_graph();
    uint64_t out_total = 0, in_total = 0;
    auto check_list = [&](const auto& list, uint32_t n) {
      bool seen_redundant = false;
      std::vector<uint32_t> nodes;
      for (uint32_t v : list) {
        const bool red = (v & RGV_EDGE_REDUNDANT_BIT) != 0;
        EXPECT_FALSE(seen_redundant && !red) << "plain edge after a redundant one at node " << n;
        seen_redundant |= red;
        EXPECT_LT(v & RGV_EDGE_NODE_MASK, g.size());
        nodes.push_back(v & RGV_EDGE_NODE_MASK);
      }
      std::sort(nodes.begin(), nodes.end());
      EXPECT_EQ(std::adjacent_find(nodes.begin(), nodes.end()), nodes.end()) << "edge listed twice at node " << n;
    };
    for (uint32_t n = 0; n < g.size(); ++n) {
      const RGV_FANOUT_LIST fanout = g.fanout(n);
      check_list(fanout, n);
      ASSERT_TRUE(std::is_sorted(fanout.begin(), fanout.end())) << "fan-out of node " << n << " out of order";
      ASSERT_EQ(g.fanout_size(n), fanout.size());
      ASSERT_EQ(g.has_fanout(n), !fanout.empty()) << n;
      check_list(g.fanin(n), n);
      ASSERT_LT(g.fanin(n).size(), 65535u);
      for (uint32_t v : g.fanout(n)) {
        const auto in = g.fanin(v & RGV_EDGE_NODE_MASK);
        const uint32_t back = n | (v & RGV_EDGE_REDUNDANT_BIT);
        ASSERT_NE(std::find(in.begin(), in.end(), back), in.end()) << "node " << n << " -> " << (v & RGV_EDGE_NODE_MASK);
        // The edge lookup answers as the list does, for the edge and for
        // its target's neighbours (mostly no edge, in the same tile); on a
        // sample of the nodes, to keep the test short.
        const uint32_t to = v & RGV_EDGE_NODE_MASK;
        if (n % 13 != 0) continue;
        for (uint32_t m : {to, to - 1, to + 1, to + 7, n}) {
          if (m >= g.size()) continue;
          const bool listed =
              std::any_of(fanout.begin(), fanout.end(), [&](uint32_t w) { return (w & RGV_EDGE_NODE_MASK) == m; });
          ASSERT_EQ(g.has_edge(n, m), listed) << "node " << n << " -> " << m;
        }
      }
      out_total += g.fanout(n).size();
      in_total += g.fanin(n).size();
    }
    // Every fan-out has its fan-in entry and the totals agree, so the reverse holds too.
    EXPECT_EQ(out_total, in_total);
    EXPECT_EQ(out_total, g.get_num_edges());
    EXPECT_NE(g.get_redundant_edge_flag(), 0);
  }
}

TEST(devRgvGraph, ElementAccessorsMatchTheRawLists)
{
  const RGV_ROUTE_GRAPH& g = graph();
  int with_redundant = 0;
  for (uint32_t n = 0; n < g.size(); ++n) {
    const RGV_ROUTE_ELEMENT_PTR e = g.get_rgv_route_element(n);
    ASSERT_EQ(e->get_node_id(), n);
    const auto out = g.fanout(n);
    ASSERT_EQ(e->get_fanout_size_incl_purely_redundant_edges(), out.size());
    uint32_t plain = 0;
    for (uint32_t v : out) plain += (v & RGV_EDGE_REDUNDANT_BIT) == 0;
    ASSERT_EQ(e->get_fanout_size(), plain);
    with_redundant += plain != out.size();
    for (uint32_t i = 0; i < plain; ++i) ASSERT_EQ(e->get_fanout(i), out[i]);
    ASSERT_EQ(e->get_fanin_size(), g.fanin(n).size());
    // The gid iterators give node ids with the flag removed, redundant edges included.
    std::vector<uint32_t> via_iter(route().begin_fanout_gids(e->get_gid()), route().end_fanout_gids(e->get_gid()));
    ASSERT_EQ(via_iter.size(), out.size());
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(via_iter[i], out[i] & RGV_EDGE_NODE_MASK);
  }
  EXPECT_GT(with_redundant, 0);
  EXPECT_EQ(g.get_rgv_route_element(g.size()), nullptr);
  EXPECT_EQ(route().get_route_element(DEV_ILLEGAL_GLOBAL_ID), nullptr);
  EXPECT_EQ(route().get_route_element(0), nullptr);  // a place id
  EXPECT_EQ(route().begin_fanin_gids(DEV_ILLEGAL_GLOBAL_ID), route().end_fanin_gids(DEV_ILLEGAL_GLOBAL_ID));
}

TEST(devRgvGraph, NodeIdsFollowTilesAndLookupFindsEveryElement)
{
  const RGV_ROUTE_GRAPH& g = graph();
  uint32_t expect = 0;
  for (int x = 0; x < g.width(); ++x)
    for (int y = 0; y < g.height(); ++y) {
      auto [b, e] = g.tile_nodes(x, y);
      ASSERT_EQ(b, expect);
      for (uint32_t n = b; n < e; ++n) {
        const RGV_ROUTE_ELEMENT& el = g.element(n);
        ASSERT_EQ(el.get_x(), x);
        ASSERT_EQ(el.get_y(), y);
        ASSERT_EQ(route().find_gid(el.get_element_enum(), x, y, el.get_z(), el.get_index()), dev_gid_from_node(n));
      }
      expect = e;
    }
  EXPECT_EQ(expect, g.size());
  EXPECT_EQ(route().find_gid(DEV_ELEMENT_H4, 2, 3, 0, 16), DEV_ILLEGAL_GLOBAL_ID);  // 16 tracks: 0..15
  EXPECT_EQ(route().find_gid(DEV_ELEMENT_H4, -1, 3, 0, 0), DEV_ILLEGAL_GLOBAL_ID);
  EXPECT_EQ(route().find_gid(DEV_ELEMENT_LAB, 2, 3, 0, 0), DEV_ILLEGAL_GLOBAL_ID);  // not a routing kind
}

// Every LUT input can be reached from some wire, every wire is driven, every
// LAB output reaches a wire.
TEST(devRgvGraph, PinsConnectToTheWires)
{
  const RGV_ROUTE_GRAPH& g = graph();
  for (uint32_t n = 0; n < g.size(); ++n) {
    const uint16_t k = g.kind(n);
    if (k == DEV_ELEMENT_LAB_RE) {
      bool wire = false;
      for (uint32_t v : g.fanin(n)) wire |= dev_element_is_wire(g.kind(v & RGV_EDGE_NODE_MASK));
      ASSERT_TRUE(wire) << route().get_name(dev_gid_from_node(n));
    } else if (dev_element_is_wire(k)) {
      ASSERT_FALSE(g.fanin(n).empty()) << route().get_name(dev_gid_from_node(n));
    }
  }
  // Every cell output (LAB, RAM, MAC, IO, PLL) drives a wire directly.
  for (DEV_GID gid : route().gids(DEV_ELEMENT_CELL_OUT)) {
    const auto out = g.fanout(dev_node_from_gid(gid));
    ASSERT_TRUE(std::any_of(out.begin(), out.end(), [&](uint32_t v) { return dev_element_is_wire(g.kind(v & RGV_EDGE_NODE_MASK)); }))
        << route().get_name(gid);
  }
}

// Outside the clock network, one LAB output reaches every LAB input
// multiplexer of the die.
TEST(devRgvGraph, EveryLabInputIsReachableFromAnyCorner)
{
  const RGV_ROUTE_GRAPH& g = graph();
  for (auto [x, y] : {std::pair{1, 0}, std::pair{9, 7}}) {
    const uint32_t src = g.find(DEV_ELEMENT_CELL_OUT, x, y, 17, 0);
    ASSERT_NE(src, DEV_NODE_ID_MASK);
    std::vector<bool> seen(g.size());
    std::deque<uint32_t> q{src};
    seen[src] = true;
    while (!q.empty()) {
      const uint32_t n = q.front();
      q.pop_front();
      for (uint32_t v : g.fanout(n)) {
        const uint32_t m = v & RGV_EDGE_NODE_MASK;
        if (seen[m] || is_clock(g.kind(m))) continue;
        seen[m] = true;
        q.push_back(m);
      }
    }
    for (DEV_GID gid : route().gids(DEV_ELEMENT_LAB_RE)) ASSERT_TRUE(seen[dev_node_from_gid(gid)]) << route().get_name(gid);
    for (DEV_GID gid : route().gids(DEV_ELEMENT_BLOCK_RE)) ASSERT_TRUE(seen[dev_node_from_gid(gid)]) << route().get_name(gid);
  }
}

// The wires form one strongly connected graph outside the clock network
// (every wire reaches every other one), on each member small enough to walk:
// with every cell output driving a wire and every input multiplexer taking
// one, any output reaches any input.
TEST(devRgvGraph, WiresAreStronglyConnected)
{
  for (const char* part : {"ZX1S", "ZX2M"}) {
    SCOPED_TRACE(part);
    const RGV_ROUTE_GRAPH& g = test_device(part).get_die(0)->get_route_info()->get_route_graph();
    uint32_t start = DEV_NODE_ID_MASK;
    size_t wires = 0;
    for (uint32_t n = 0; n < g.size(); ++n)
      if (dev_element_is_wire(g.kind(n))) {
        ++wires;
        if (start == DEV_NODE_ID_MASK) start = n;
      }
    ASSERT_NE(start, DEV_NODE_ID_MASK);
    for (bool forward : {true, false}) {
      std::vector<bool> seen(g.size());
      std::vector<uint32_t> todo{start};
      seen[start] = true;
      size_t reached = 0;
      while (!todo.empty()) {
        const uint32_t n = todo.back();
        todo.pop_back();
        ++reached;
        const auto out = g.fanout(n);
        for (uint32_t v : forward ? RGV_FANIN_LIST(out.data(), out.data() + out.size()) : g.fanin(n)) {
          const uint32_t m = v & RGV_EDGE_NODE_MASK;
          if (seen[m] || !dev_element_is_wire(g.kind(m))) continue;
          seen[m] = true;
          todo.push_back(m);
        }
      }
      EXPECT_EQ(reached, wires) << (forward ? "forward" : "backward");
    }
  }
}

// Connectivity of a LAB in the middle of the medium member: the LAB's
// inputs take every wire arriving at the tile, each LUT's inputs at least
// half of them, each input several; every output drives several wires, in
// all four directions.
TEST(devRgvGraph, LabInputAndOutputConnectivity)
{
  const RGV_ROUTE_INFO& r = *test_device("ZX2M").get_die(0)->get_route_info();
  const RGV_ROUTE_GRAPH& g = r.get_route_graph();
  int x = g.width() / 2, y = g.height() / 2;
  while (g.tile_kind_nodes(DEV_ELEMENT_LAB_RE, x, y).first == g.tile_kind_nodes(DEV_ELEMENT_LAB_RE, x, y).second) ++x;
  std::set<uint32_t> arriving;  // wires ending at the tile
  for (uint32_t n = 0; n < g.size(); ++n)
    if (dev_element_is_wire(g.kind(n)) && g.end_xy(n) == std::make_pair(x, y)) arriving.insert(n);
  ASSERT_GT(arriving.size(), 100u);
  auto [ib, ie] = g.tile_kind_nodes(DEV_ELEMENT_LAB_RE, x, y);
  std::set<uint32_t> lab_seen;
  for (int z = 0; z < DEV_LAB::SUBLOCS; z += 3) {
    std::set<uint32_t> seen;
    for (uint32_t n = ib; n < ie; ++n) {
      if (g.element(n).get_z() != z) continue;
      size_t wires = 0;
      for (uint32_t v : g.fanin(n))
        if (arriving.contains(v & RGV_EDGE_NODE_MASK)) {
          seen.insert(v & RGV_EDGE_NODE_MASK);
          ++wires;
        }
      EXPECT_GE(wires, 12u) << r.get_name(dev_gid_from_node(n));
    }
    EXPECT_GE(2 * seen.size(), arriving.size()) << "LUT z " << z;
    lab_seen.insert(seen.begin(), seen.end());
  }
  EXPECT_EQ(lab_seen.size(), arriving.size());
  // Inside the LAB: every input sees all twenty local lines; a register's D
  // also takes its half's LUT output; local line h carries the outputs of
  // halves h and h + 1.
  auto [lb, le] = g.tile_kind_nodes(DEV_ELEMENT_LOCAL_LINE, x, y);
  ASSERT_EQ(le - lb, uint32_t(DEV_LAB::LOCAL_LINES));
  auto cell_out = [&](int z) { return g.find(DEV_ELEMENT_CELL_OUT, x, y, z, 0); };
  for (uint32_t n = ib; n < ie; ++n) {
    std::set<uint32_t> in;
    for (uint32_t v : g.fanin(n)) in.insert(v & RGV_EDGE_NODE_MASK);
    for (uint32_t l = lb; l < le; ++l) EXPECT_TRUE(in.contains(l)) << r.get_name(dev_gid_from_node(n));
    const int z = g.element(n).get_z();
    if (DEV_LAB::is_register_z(z)) {
      EXPECT_TRUE(in.contains(cell_out(z - z % 3))) << r.get_name(dev_gid_from_node(n));
    }
  }
  for (uint32_t l = lb; l < le; ++l) {
    const int h = g.element(l).get_z();
    std::set<uint32_t> in;
    for (uint32_t v : g.fanin(l)) in.insert(v & RGV_EDGE_NODE_MASK);
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(in.contains(cell_out(3 * h + k)));
      EXPECT_TRUE(in.contains(cell_out(3 * ((h + 1) % DEV_LAB::LOCAL_LINES) + k)));
    }
  }
  auto [ob, oe] = g.tile_kind_nodes(DEV_ELEMENT_CELL_OUT, x, y);
  for (uint32_t n = ob; n < oe; ++n) {
    std::set<int> directions;
    size_t wires = 0;
    for (uint32_t v : g.fanout(n)) {
      const uint32_t m = v & RGV_EDGE_NODE_MASK;
      if (!dev_element_is_wire(g.kind(m))) continue;
      ++wires;
      directions.insert(g.element(m).get_direction());
    }
    EXPECT_GE(wires, 6u) << r.get_name(dev_gid_from_node(n));
    EXPECT_EQ(directions.size(), 4u) << r.get_name(dev_gid_from_node(n));
  }
}

// The same elements and fan-in links exist wherever the block pattern
// repeats. A member with a periodic column pattern, large enough that the
// longest wires fit around the tiles compared.
TEST(devRgvGraph, TranslationInvariance)
{
  DEV_FAMILY_DESCRIPTION f = dev_builtin_family();
  f.name = "TT";
  DEV_MEMBER_DESCRIPTION m = f.members[0];
  m.name = "TT1";
  m.columns = "I";
  for (int i = 0; i < 10; ++i) m.columns += "LURLLD";
  m.columns += "I";
  m.rows = 40;
  m.sector_x = {};
  m.sector_y = {};
  m.plls = {};
  m.clkctrl = {0, 20};
  f.members = {m};
  auto dev = DEV_DEVICE::build(f, m, 1);
  ASSERT_TRUE(dev) << dev.error;
  const DEV_DIE_INFO& die = *(*dev)->get_die(0);
  const RGV_ROUTE_GRAPH& g = *die.get_rgv_die_info()->get_route_graph();
  int checked = 0;
  for (auto [dx, dy] : {std::pair{6, 0}, std::pair{0, 5}, std::pair{12, 3}}) {
    for (int x = 19; x <= 24; ++x) {        // one period of the pattern
      for (int y = 12; y <= 15; ++y) {
        auto [b, e] = g.tile_nodes(x, y);
        for (uint32_t n = b; n < e; ++n) {
          const RGV_ROUTE_ELEMENT& el = g.element(n);
          if (is_clock(el.get_element_enum())) continue;
          const uint32_t m2 = g.find(el.get_element_enum(), x + dx, y + dy, el.get_z(), el.get_index());
          ASSERT_NE(m2, DEV_NODE_ID_MASK) << die.location_name(el.get_gid());
          ASSERT_EQ(g.fanin(m2).size(), g.fanin(n).size()) << die.location_name(el.get_gid());
          for (uint32_t v : g.fanin(n)) {
            const RGV_ROUTE_ELEMENT& fe = g.element(v & RGV_EDGE_NODE_MASK);
            if (is_clock(fe.get_element_enum())) continue;
            const uint32_t f2 = g.find(fe.get_element_enum(), fe.get_x() + dx, fe.get_y() + dy, fe.get_z(), fe.get_index());
            ASSERT_NE(f2, DEV_NODE_ID_MASK) << die.location_name(fe.get_gid()) << " -> " << die.location_name(el.get_gid());
            const auto fi = g.fanin(m2);
            ASSERT_TRUE(std::any_of(fi.begin(), fi.end(), [&](uint32_t w) { return (w & RGV_EDGE_NODE_MASK) == f2; }))
                << die.location_name(el.get_gid()) << " <- " << die.location_name(fe.get_gid());
            ++checked;
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 10000);
}

TEST(devRgvGraph, VoluCapableWiresAreTheEvenH4AndV4Tracks)
{
  const RGV_ROUTE_GRAPH& g = graph();
  VOLU::UTIL volu(&small_device());
  int capable = 0;
  for (uint32_t n = 0; n < g.size(); ++n) {
    const RGV_ROUTE_ELEMENT& e = g.element(n);
    const bool expected = (e.get_element_enum() == 273 || e.get_element_enum() == 294) && e.get_index() % 2 == 0;
    ASSERT_EQ(e.is_volu_capable(), expected);
    ASSERT_EQ(route().get_volu_register_gid(e.get_gid()), expected ? e.get_gid() : DEV_ILLEGAL_GLOBAL_ID);
    ASSERT_EQ(volu.is_volu(e.get_gid(), &route(), nullptr), expected);
    capable += expected;
  }
  EXPECT_GT(capable, 0);
  const RGV_PLACE_INFO& p = *small_die().get_place_info();
  EXPECT_EQ(volu.get_lab_volu_type(p.get_location_id(RGV_PLACE_ID_SUBLOC, 2, 3, DEV_LAB::volu_z(4, 1, 3))), 3);
  EXPECT_EQ(volu.get_lab_volu_type(p.get_location_id(RGV_PLACE_ID_SUBLOC, 2, 3, DEV_LAB::volu_z(4, 1, 2))), 2);
  EXPECT_EQ(volu.get_lab_volu_type(p.get_location_id(RGV_PLACE_ID_SUBLOC, 2, 3, 4)), 0);
}

TEST(devRgvGraph, WireKindsOfTheSmallMember)
{
  // 12 x 8 tiles hold no H12 (needs 13 columns) and no V8 (needs 9 rows).
  for (uint16_t k : {DEV_ELEMENT_H1, DEV_ELEMENT_H2, DEV_ELEMENT_H4, DEV_ELEMENT_H6, DEV_ELEMENT_V1, DEV_ELEMENT_V4, DEV_ELEMENT_LAB_RE})
    EXPECT_TRUE(route().routes_element_type(k)) << k;
  EXPECT_FALSE(route().routes_element_type(DEV_ELEMENT_H12));
  EXPECT_FALSE(route().routes_element_type(DEV_ELEMENT_V8));
  EXPECT_TRUE(test_device("ZX2M").get_die(0)->get_route_info()->routes_element_type(DEV_ELEMENT_H12));
  // Wire geometry: (x, y) is the low end; RIGHT driven from x-1, LEFT from x+len.
  const RGV_ROUTE_ELEMENT_PTR r = route().get_route_element(route().find_gid(DEV_ELEMENT_H4, 3, 2, 0, 1));
  const RGV_ROUTE_ELEMENT_PTR l = route().get_route_element(route().find_gid(DEV_ELEMENT_H4, 3, 2, 1, 1));
  ASSERT_TRUE(r && l);
  EXPECT_EQ(r->get_direction(), DEV_DIRECTION_RIGHT);
  EXPECT_EQ(r->get_driver_xy(), std::make_pair(2, 2));
  EXPECT_EQ(r->get_end_xy(), std::make_pair(6, 2));
  EXPECT_EQ(l->get_direction(), DEV_DIRECTION_LEFT);
  EXPECT_EQ(CUT_DEV_DRIVER_LOCATION_UTIL::get_driver_location(l), std::make_pair(7, 2));
  EXPECT_EQ(l->get_end_xy(), std::make_pair(3, 2));
  EXPECT_EQ(r->get_route_node().stub_direction, 1);
  EXPECT_EQ(l->get_route_node().stub_direction, 2);
  const RGV_ROUTE_ELEMENT_PTR d = route().get_route_element(route().find_gid(DEV_ELEMENT_V4, 3, 2, 1, 0));
  EXPECT_EQ(d->get_route_node().stub_direction, 3);
  EXPECT_EQ(d->get_driver_xy(), std::make_pair(3, 6));
}

// Clock trees: spine → upper mux (test false) → middle mux (test true) →
// lower mux (test true) → row clocks → LAB clocks; the pulse block beside.
TEST(devRgvGraph, ClockTreeOfEverySector)
{
  const RGV_ROUTE_INFO& r = route();
  const RGV_ROUTE_GRAPH& g = graph();
  const DEV_SECTORS& s = small_die().get_sectors();
  const int G = small_device().get_member_description().global_clocks;
  auto fanout_kinds = [&](DEV_GID gid, uint16_t kind) {
    std::vector<DEV_GID> out;
    for (auto it = r.begin_fanout_gids(gid); it != r.end_fanout_gids(gid); ++it)
      if (g.kind(*it) == kind) out.push_back(dev_gid_from_node(*it));
    return out;
  };
  for (int sy = 0; sy < s.num_rows(); ++sy)
    for (int sx = 0; sx < s.num_columns(); ++sx)
      for (int c = 0; c < G; ++c) {
        SCOPED_TRACE(testing::Message() << "sector " << sx << "," << sy << " clock " << c);
        const DEV_GID up = r.get_sclkmux_gid(sx, sy, 0, c), mid = r.get_sclkmux_gid(sx, sy, 1, c), low = r.get_sclkmux_gid(sx, sy, 2, c);
        ASSERT_TRUE(r.is_valid_route_gid(up) && r.is_valid_route_gid(mid) && r.is_valid_route_gid(low));
        EXPECT_FALSE(r.is_sclkmux_lower(up));
        EXPECT_TRUE(r.is_sclkmux_lower(mid));
        EXPECT_TRUE(r.is_sclkmux_lower(low));
        EXPECT_EQ(r.get_element_type_name(up), "SCLKMUX_RE");
        EXPECT_EQ(r.get_top_level_graph_from_edge(dev_node_from_gid(up), dev_node_from_gid(mid)), RGV_GRAPH_CLOCK_MUX);
        EXPECT_EQ(r.get_top_level_graph_from_edge(dev_node_from_gid(mid), dev_node_from_gid(low)), RGV_GRAPH_CLOCK_MUX);
        EXPECT_EQ(r.get_top_level_graph_from_edge(dev_node_from_gid(up), dev_node_from_gid(low)), RGV_GRAPH_NONE);
        // The spine of the sector column feeds the upper mux, and the global clock the spine.
        bool from_spine = false;
        for (auto it = r.begin_fanin_gids(up); it != r.end_fanin_gids(up); ++it) from_spine |= g.kind(*it) == DEV_ELEMENT_CLK_SPINE;
        EXPECT_TRUE(from_spine);
        // Two distinct pulse inputs after the upper mux, a pulse output before the lower one.
        const auto pulse_in = fanout_kinds(up, DEV_ELEMENT_CLK_PULSE_INPUT);
        ASSERT_EQ(pulse_in.size(), 2u);
        const DEV_GID block = r.get_blc_place_block_gid(pulse_in[0]);
        EXPECT_EQ(small_die().get_place_info()->get_place_block(block)->get_element_enum(), DEV_ELEMENT_CLK_PULSE_BLOCK);
        EXPECT_EQ(r.get_blc_place_block_gid(pulse_in[1]), block);
        const RGV_PLACE_BLOCK* pb = small_die().get_place_info()->get_place_block(block);
        EXPECT_EQ(s.sector_of(pb->get_x(), pb->get_y()), sy * s.num_columns() + sx);
        bool pulse_out = false;
        for (auto it = r.begin_fanin_gids(low); it != r.end_fanin_gids(low); ++it) pulse_out |= g.kind(*it) == DEV_ELEMENT_CLK_PULSE_OUTPUT;
        EXPECT_TRUE(pulse_out);
        // The lower mux drives a row clock on every row of the sector.
        std::set<int> rows;
        for (DEV_GID rc : fanout_kinds(low, DEV_ELEMENT_ROW_CLK)) rows.insert(g.y(dev_node_from_gid(rc)));
        EXPECT_EQ(int(rows.size()), s.y_boundaries()[size_t(sy) + 1] - s.y_boundaries()[size_t(sy)]);
      }
  // A global clock reaches every LAB clock of the die, only through clock elements.
  const DEV_GID gclk_in = r.find_gid(DEV_ELEMENT_GCLK_IN, 0, 4, 0, 3);
  std::vector<bool> seen(g.size());
  std::deque<uint32_t> q{dev_node_from_gid(gclk_in)};
  while (!q.empty()) {
    const uint32_t n = q.front();
    q.pop_front();
    for (uint32_t v : g.fanout(n)) {
      const uint32_t m = v & RGV_EDGE_NODE_MASK;
      if (!seen[m] && is_clock(g.kind(m))) {
        seen[m] = true;
        q.push_back(m);
      }
    }
  }
  for (DEV_GID gid : r.gids(DEV_ELEMENT_LAB_CLK)) ASSERT_TRUE(seen[dev_node_from_gid(gid)]) << r.get_name(gid);
}

TEST(devRgvGraph, EdgeGraphTypes)
{
  const RGV_ROUTE_INFO& r = route();
  const RGV_ROUTE_GRAPH& g = graph();
  // PLL reference clock: a hard wire from the input buffer of pad 1.
  const uint32_t ibuf = g.find(DEV_ELEMENT_CELL_OUT, 0, 1, 4, 0);
  const uint32_t refclk = g.find(DEV_ELEMENT_BLOCK_RE, 0, 1, 12, 0);
  EXPECT_EQ(r.get_top_level_graph_from_edge(ibuf, refclk), RGV_GRAPH_DEDICATED);
  const uint32_t lut_out = g.find(DEV_ELEMENT_CELL_OUT, 2, 3, 0, 0);
  const uint32_t local = g.find(DEV_ELEMENT_LOCAL_LINE, 2, 3, 0, 0);
  EXPECT_EQ(r.get_top_level_graph_from_edge(lut_out, local), RGV_GRAPH_GENERAL);
  EXPECT_EQ(r.get_top_level_graph_from_edge(local, lut_out), RGV_GRAPH_NONE);
  EXPECT_EQ(r.get_top_level_graph_from_edge(lut_out | RGV_EDGE_REDUNDANT_BIT, local), RGV_GRAPH_GENERAL);
}

// Carry connections: every chain position below the top row has a carry
// output whose only edge goes to the carry input of the next position (z + 3,
// or z 0 of the LAB below after z 57), and a carry input driven by nothing
// else; no other element reaches or leaves them. Checked on every member.
TEST(devRgvGraph, CarryOutputsDriveOnlyTheNextChainPosition)
{
  for (const char* part : {"ZX1S", "ZX2M", "ZX3L", "ZX2D"}) {
    SCOPED_TRACE(part);
    const DEV_DEVICE& dev = test_device(part);
    for (int d = 0; d < dev.get_num_dies(); ++d) {
      const RGV_ROUTE_INFO& r = *dev.get_die(d)->get_route_info();
      const RGV_ROUTE_GRAPH& g = r.get_route_graph();
      const RGV_PLACE_INFO& p = *dev.get_die(d)->get_place_info();
      uint32_t outs = 0, ins = 0;
      for (int x = 0; x < g.width(); ++x)
        for (int y = 0; y < g.height(); ++y) {
          const DEV_GID lab = p.get_location_id(RGV_PLACE_ID_BLOCK, x, y, 0);
          const RGV_PLACE_BLOCK* b = lab == DEV_ILLEGAL_GLOBAL_ID ? nullptr : p.get_place_block(lab);
          const bool chain_row = b && b->get_element_enum() == DEV_ELEMENT_LAB && y < g.height() - 1;
          for (int z = 0; z < DEV_LAB::SUBLOCS; z += 3) {
            const uint32_t co = g.find(DEV_ELEMENT_CARRY_OUT, x, y, z, 0);
            const uint32_t ci = g.find(DEV_ELEMENT_CARRY_IN, x, y, z, 0);
            ASSERT_EQ(co != DEV_NODE_ID_MASK, chain_row) << x << "," << y << "," << z;
            ASSERT_EQ(ci != DEV_NODE_ID_MASK, chain_row) << x << "," << y << "," << z;
            if (!chain_row) continue;
            ++outs;
            ++ins;
            const bool last = z == DEV_LAB::LAST_CARRY_Z;
            const uint32_t next = last ? g.find(DEV_ELEMENT_CARRY_IN, x, y - 1, 0, 0) : g.find(DEV_ELEMENT_CARRY_IN, x, y, z + 3, 0);
            EXPECT_TRUE(g.fanin(co).empty());
            if (next == DEV_NODE_ID_MASK) {
              EXPECT_TRUE(last && y == 0) << x << "," << y << "," << z;
              EXPECT_TRUE(g.fanout(co).empty());
            } else {
              ASSERT_EQ(g.fanout(co).size(), 1u);
              EXPECT_EQ(g.fanout(co)[0], next);
              EXPECT_EQ(r.get_top_level_graph_from_edge(co, next), RGV_GRAPH_DEDICATED);
              // The signal leaves the carry output where the next position is.
              EXPECT_EQ(g.end_xy(co), std::make_pair(x, last ? y - 1 : y));
            }
            EXPECT_TRUE(g.fanout(ci).empty());
            const bool first_row_head = z == 0 && y + 1 >= g.height() - 1;
            EXPECT_EQ(g.fanin(ci).size(), first_row_head ? 0u : 1u) << x << "," << y << "," << z;
            if (!first_row_head) {
              EXPECT_EQ(g.fanin(ci)[0], z > 0 ? g.find(DEV_ELEMENT_CARRY_OUT, x, y, z - 3, 0)
                                              : g.find(DEV_ELEMENT_CARRY_OUT, x, y + 1, DEV_LAB::LAST_CARRY_Z, 0));
            }
            // Each carry element names its pin back.
            DEV_GID place = DEV_ILLEGAL_GLOBAL_ID;
            DEV_PIN pin;
            ASSERT_TRUE(r.get_pin_of_element(dev_gid_from_node(ci), &place, &pin));
            EXPECT_EQ(place, p.get_location_id(RGV_PLACE_ID_SUBLOC, x, y, z));
            EXPECT_EQ(pin, (DEV_PIN{DEV_PIN_DATA, uint16_t(DEV_LAB::CARRY_IN_PIN)}));
            ASSERT_TRUE(r.get_pin_of_element(dev_gid_from_node(co), &place, &pin));
            EXPECT_EQ(pin, (DEV_PIN{DEV_PIN_OUT, uint16_t(DEV_LAB::CARRY_OUT_PIN)}));
          }
        }
      EXPECT_GT(outs, 0u);
      EXPECT_EQ(g.count_of_kind(DEV_ELEMENT_CARRY_OUT), outs);
      EXPECT_EQ(g.count_of_kind(DEV_ELEMENT_CARRY_IN), ins);
      // Nothing else reaches a carry input or leaves from a carry output.
      for (uint32_t n = 0; n < g.size(); ++n) {
        if (g.kind(n) == DEV_ELEMENT_CARRY_OUT) continue;
        for (uint32_t v : g.fanout(n))
          ASSERT_NE(g.kind(v & RGV_EDGE_NODE_MASK), DEV_ELEMENT_CARRY_IN) << r.get_name(dev_gid_from_node(n));
        if (g.kind(n) == DEV_ELEMENT_CARRY_IN) continue;
        for (uint32_t v : g.fanin(n))
          ASSERT_NE(g.kind(v & RGV_EDGE_NODE_MASK), DEV_ELEMENT_CARRY_OUT) << r.get_name(dev_gid_from_node(n));
      }
    }
  }
}

// The pins of each kind of sub-location and their elements, both ways.
TEST(devRgvGraph, PinsOfSublocations)
{
  const RGV_ROUTE_INFO& r = route();
  const RGV_PLACE_INFO& p = *small_die().get_place_info();
  struct CASE {
    int x, y, n;
    DEV_PIN pin;
    uint16_t kind;  // kind of the canonical element; 0 = no such pin
    int count;      // number of candidate elements
  } cases[] = {
      {2, 3, 0, {DEV_PIN_DATA, 0}, DEV_ELEMENT_LAB_RE, 1},   {2, 3, 3, {DEV_PIN_DATA, 7}, DEV_ELEMENT_LAB_RE, 1},
      {2, 3, 3, {DEV_PIN_DATA, 8}, DEV_ELEMENT_CARRY_IN, 1},  {2, 3, 3, {DEV_PIN_OUT, 0}, DEV_ELEMENT_CELL_OUT, 1},
      {2, 3, 3, {DEV_PIN_OUT, 1}, DEV_ELEMENT_CARRY_OUT, 1},  {2, 3, 3, {DEV_PIN_DATA, 9}, 0, 0},
      {2, 7, 3, {DEV_PIN_DATA, 8}, 0, 0},                     {2, 7, 3, {DEV_PIN_OUT, 1}, 0, 0},
      {2, 3, 4, {DEV_PIN_OUT, 1}, 0, 0},
      {2, 3, 4, {DEV_PIN_DATA, 0}, DEV_ELEMENT_LAB_RE, 1},   {2, 3, 4, {DEV_PIN_CLK, 0}, DEV_ELEMENT_LAB_CLK, 3 + 4},
      {2, 3, 4, {DEV_PIN_CTRL, 1}, DEV_ELEMENT_LAB_CTRL_RE, 4}, {2, 3, 4, {DEV_PIN_DATA, 1}, 0, 0},
      {2, 3, 61, {DEV_PIN_DATA, 0}, DEV_ELEMENT_LAB_RE, 1},  {2, 3, 61, {DEV_PIN_OUT, 0}, 0, 0},
      {4, 3, 7, {DEV_PIN_DATA, 1}, DEV_ELEMENT_BLOCK_RE, 1}, {4, 3, 7, {DEV_PIN_BLOCK, 31}, DEV_ELEMENT_BLOCK_RE, 1},
      {4, 3, 7, {DEV_PIN_CLK, 0}, DEV_ELEMENT_BLOCK_CTRL_RE, 2}, {10, 3, 1, {DEV_PIN_OUT, 35}, DEV_ELEMENT_CELL_OUT, 1},
      {10, 3, 1, {DEV_PIN_DATA, 35}, DEV_ELEMENT_BLOCK_RE, 1}, {0, 5, 4, {DEV_PIN_OUT, 0}, DEV_ELEMENT_CELL_OUT, 1},
      {0, 5, 5, {DEV_PIN_DATA, 1}, DEV_ELEMENT_BLOCK_RE, 1}, {0, 5, 3, {DEV_PIN_OUT, 0}, 0, 0},
      {11, 1, 12, {DEV_PIN_OUT, 3}, DEV_ELEMENT_CELL_OUT, 1}, {11, 1, 12, {DEV_PIN_DATA, 0}, DEV_ELEMENT_BLOCK_RE, 1},
      {0, 4, 15, {DEV_PIN_DATA, 0}, DEV_ELEMENT_GCLK_IN, 1}, {0, 4, 15, {DEV_PIN_OUT, 0}, DEV_ELEMENT_GCLK, 1},
      {1, 0, 100, {DEV_PIN_DATA, 1}, DEV_ELEMENT_CLK_PULSE_INPUT, 1}, {1, 0, 100, {DEV_PIN_OUT, 0}, DEV_ELEMENT_CLK_PULSE_OUTPUT, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.n << " pin " << int(c.pin.cls) << "/" << c.pin.index);
    const DEV_GID place = p.get_location_id(RGV_PLACE_ID_SUBLOC, c.x, c.y, c.n);
    ASSERT_NE(place, DEV_ILLEGAL_GLOBAL_ID);
    const DEV_PIN_ELEMENTS e = r.get_pin_elements(place, c.pin);
    ASSERT_EQ(e.count, c.count);
    const DEV_GID port = r.get_port_gid(dev_port_id(place, c.pin));
    if (c.kind == 0) {
      EXPECT_EQ(port, DEV_ILLEGAL_GLOBAL_ID);
      EXPECT_FALSE(r.get_top_level_port(dev_port_id(place, c.pin)).found);
      continue;
    }
    EXPECT_EQ(r.get_dev_element_from_gid(port), c.kind);
    EXPECT_EQ(port, dev_gid_from_node(e.nodes[0]));
    const RGV_TOP_LEVEL_PORT tp = r.get_top_level_port(dev_port_id(place, c.pin));
    EXPECT_TRUE(tp.found);
    EXPECT_EQ(tp.number, e.nodes[0]);
    EXPECT_EQ(tp.direction, c.pin.cls == DEV_PIN_OUT ? 2 : 1);
    // An element serving one pin names that pin back.
    if (c.count == 1 && !(c.x == 2 && c.n == 61) && c.pin.cls != DEV_PIN_BLOCK) {
      DEV_GID back = DEV_ILLEGAL_GLOBAL_ID;
      DEV_PIN pin;
      ASSERT_TRUE(r.get_pin_of_element(port, &back, &pin));
      EXPECT_EQ(back, place);
      EXPECT_EQ(pin, c.pin);
    }
  }
  const CUT_DEV_RGV_HEVX_UTIL hevx = cut_dev_obtain_rgv_hevx_util(&small_die(), &small_device());
  const DEV_GID reg = p.get_location_id(RGV_PLACE_ID_SUBLOC, 2, 3, 4);
  EXPECT_EQ(hevx.get_top_level_hevx_instance_id(hevx.get_top_level_rgv_port_gid(dev_port_id(reg, {DEV_PIN_OUT, 0}))),
            int(p.get_top_level_block_gid(reg)));
  EXPECT_EQ(hevx.get_top_level_rgv_port_gid(dev_port_id(DEV_GID(p.get_num_place_ids()), {DEV_PIN_OUT, 0})), DEV_ILLEGAL_GLOBAL_ID);
  EXPECT_EQ(hevx.get_top_level_hevx_instance_id(route().find_gid(DEV_ELEMENT_H4, 3, 2, 0, 0)), -1);
}

TEST(devRgvGraph, DelaysAndEstimates)
{
  const RGV_ROUTE_INFO& r = route();
  const RGV_ROUTE_GRAPH& g = graph();
  EXPECT_EQ(r.get_delay(r.find_gid(DEV_ELEMENT_H4, 3, 2, 0, 1)), (RGV_DELAY{96, 120}));
  EXPECT_EQ(r.get_delay(r.find_gid(DEV_ELEMENT_LAB_RE, 3, 2, 0, 1)), (RGV_DELAY{24, 30}));
  // Row clocks grow with their length (6 tiles here).
  EXPECT_EQ(r.get_delay(r.find_gid(DEV_ELEMENT_ROW_CLK, 0, 2, 0, 0)), (RGV_DELAY{32 + 6, 40 + 12}));
  EXPECT_EQ(r.get_delay(DEV_ILLEGAL_GLOBAL_ID), RGV_DELAY{});

  // The lower bound never exceeds the best max-delay path outside the clock
  // network (Dijkstra from one LAB output).
  const uint32_t src = g.find(DEV_ELEMENT_CELL_OUT, 2, 1, 10, 0);
  std::vector<int64_t> dist(g.size(), INT64_MAX);
  using ITEM = std::pair<int64_t, uint32_t>;
  std::priority_queue<ITEM, std::vector<ITEM>, std::greater<>> pq;
  dist[src] = 0;
  pq.push({0, src});
  while (!pq.empty()) {
    auto [d, n] = pq.top();
    pq.pop();
    if (d != dist[n]) continue;
    for (uint32_t v : g.fanout(n)) {
      const uint32_t m = v & RGV_EDGE_NODE_MASK;
      if (is_clock(g.kind(m))) continue;
      const int64_t nd = d + g.delay(m).max;
      if (nd < dist[m]) {
        dist[m] = nd;
        pq.push({nd, m});
      }
    }
  }
  int checked = 0;
  for (DEV_GID gid : r.gids(DEV_ELEMENT_LAB_RE)) {
    const uint32_t t = dev_node_from_gid(gid);
    ASSERT_NE(dist[t], INT64_MAX);
    ASSERT_LE(g.lower_bound_delay(src, t), dist[t]) << r.get_name(gid);
    ++checked;
  }
  EXPECT_GT(checked, 1000);
  // Farther targets cost more in both estimates.
  const uint32_t near = g.find(DEV_ELEMENT_LAB_RE, 3, 1, 0, 0), far = g.find(DEV_ELEMENT_LAB_RE, 9, 6, 0, 0);
  EXPECT_LT(g.lower_bound_delay(src, near), g.lower_bound_delay(src, far));
  EXPECT_LT(g.estimate_delay(src, near), g.estimate_delay(src, far));
  EXPECT_EQ(g.distance(src, far), 7 + 5);
}

// The graph's reach, made from its distinct tile layouts, is what a walk
// over every element outside the clock network finds: the longest step from
// driver tile to end tile along each axis, and the largest coordinates.
TEST(devRgvGraph, ReachIsTheWalkOverEveryElement)
{
  for (const char* part : {"ZX1S", "ZX2M"}) {
    SCOPED_TRACE(part);
    const RGV_ROUTE_GRAPH& g = *test_device(part).get_die(0)->get_rgv_die_info()->get_route_graph();
    RGV_ROUTE_GRAPH::REACH walk;
    for (uint32_t n = 0; n < g.size(); ++n) {
      const RGV_ROUTE_ELEMENT e = g.element(n);
      if (e.get_element_class() == DEV_ELEMENT_CLASS_CLOCK) continue;
      const auto [ex, ey] = e.get_end_xy();
      const auto [dx, dy] = e.get_driver_xy();
      walk.step_x = std::max(walk.step_x, std::abs(ex - dx));
      walk.step_y = std::max(walk.step_y, std::abs(ey - dy));
      walk.max_x = std::max({walk.max_x, ex, dx});
      walk.max_y = std::max({walk.max_y, ey, dy});
    }
    EXPECT_EQ(g.reach(), walk);
    EXPECT_GT(walk.step_x, 1);
    EXPECT_GE(walk.max_x, g.width() - 1);
    EXPECT_GE(walk.max_y, g.height() - 1);
    // Made once: the same object on every call.
    EXPECT_EQ(&g.reach(), &g.reach());
  }
}

TEST(devRgvGraph, ClockRegionLookupAndRtlPaths)
{
  CUT_DEV_CLOCK_REGION_LOOKUP lookup;
  EXPECT_FALSE(lookup.load_clock_region_mapping_from_rgv(small_die().get_place_info(), &route(), 7, 29));
  EXPECT_TRUE(lookup.load_clock_region_mapping_from_rgv(small_die().get_place_info(), &route(), 3, 29));
  EXPECT_TRUE(lookup.is_clock_region_routing_gid(route().get_sclkmux_gid(1, 1, 0, 0), nullptr));
  EXPECT_TRUE(lookup.is_clock_region_routing_gid(route().find_gid(DEV_ELEMENT_LAB_CLK, 2, 3, 0, 0), nullptr));
  EXPECT_FALSE(lookup.is_clock_region_routing_gid(route().find_gid(DEV_ELEMENT_H4, 3, 2, 0, 0), nullptr));

  std::string error;
  ASSERT_NE(HWM_UTILITY::create_device("ZX1S-C1", &error), nullptr) << error;
  const RGV_ROUTE_INFO& cur = *HWM_UTILITY::get_current_device()->get_die_info()->get_route_info();
  const DEV_GID h4 = cur.find_gid(DEV_ELEMENT_H4, 3, 2, 0, 1);
  const std::string path = MOJ_RE_GID_TO_RTL_MAPPER::get().get_core_rtl_path(h4);
  EXPECT_EQ(path, "core/x3/y2/H4/z0/i1/R4_X3_Y2_N0_I1");
  EXPECT_GE(std::count(path.begin(), path.end(), '/'), 6);
  EXPECT_EQ(MOJ_RE_GID_TO_RTL_MAPPER::get().get_core_rtl_path(cur.get_sclkmux_gid(0, 0, 0, 0)), "");
  EXPECT_TRUE(cur.has_no_core_rtl_path(cur.get_sclkmux_gid(0, 0, 0, 0)));
  HWM_UTILITY::clear_current_device();
}

}  // namespace

namespace {

// 64-bit FNV-1a over 32-bit words.
struct FINGERPRINT {
  uint64_t h = 1469598103934665603ull;
  void add(uint32_t v)
  {
    for (int i = 0; i < 4; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 1099511628211ull;
    }
  }
};

}  // namespace

// The edge lists of every member, pinned: each die's fan-in lists hash to a
// recorded value, and its fan-out lists are exactly the plain transpose of
// the fan-in lists (per source: targets with their redundant flag, sorted as
// raw entries), computed here the straightforward way.
TEST(devRgvGraph, EdgeListsOfEveryMemberAreUnchanged)
{
  struct CASE {
    const char* part;
    uint64_t fanin;
    uint64_t fanout;
  };
  const CASE cases[] = {
      {"ZX1S", 0x4ef548118d4c58a1ull, 0x2ee422299b05a03dull},
      {"ZX2M", 0xe3dc22877ffa02a8ull, 0xfa525dc72681024full},
      {"ZX3L", 0x4d74af716c97a24full, 0x701b9b773ad5443eull},
      {"ZX2D", 0x456562c5c84f001full, 0x6cc99785f76ad1afull},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.part);
    auto built = DEV_DEVICE::build(c.part);
    ASSERT_TRUE(built) << built.error;
    const DEV_DEVICE& dev = **built;
    FINGERPRINT in, out;
    for (int d = 0; d < dev.get_num_dies(); ++d) {
      const RGV_ROUTE_GRAPH& g = *dev.get_die(d)->get_rgv_die_info()->get_route_graph();
      const uint32_t n = g.size();
      // Reference transpose: counting sort by source, then each list sorted.
      std::vector<uint32_t> offset(size_t(n) + 1, 0);
      for (uint32_t t = 0; t < n; ++t)
        for (uint32_t v : g.fanin(t)) ++offset[(v & RGV_EDGE_NODE_MASK) + 1];
      for (uint32_t i = 0; i < n; ++i) offset[i + 1] += offset[i];
      std::vector<uint32_t> entries(offset[n]);
      std::vector<uint32_t> cursor(offset.begin(), offset.end() - 1);
      for (uint32_t t = 0; t < n; ++t)
        for (uint32_t v : g.fanin(t)) entries[cursor[v & RGV_EDGE_NODE_MASK]++] = t | (v & RGV_EDGE_REDUNDANT_BIT);
      in.add(n);
      out.add(n);
      for (uint32_t s = 0; s < n; ++s) {
        std::sort(entries.begin() + offset[s], entries.begin() + offset[s + 1]);
        const auto fo = g.fanout(s);
        ASSERT_TRUE(std::equal(fo.begin(), fo.end(), entries.begin() + offset[s], entries.begin() + offset[s + 1]))
            << "fan-out of node " << s << " differs from the transpose of the fan-in lists";
        const auto fi = g.fanin(s);
        in.add(uint32_t(fi.size()));
        for (uint32_t v : fi) in.add(v);
        out.add(uint32_t(fo.size()));
        for (uint32_t v : fo) out.add(v);
      }
    }
    EXPECT_EQ(in.h, c.fanin) << fmt::format("fan-in fingerprint {:#x}", in.h);
    EXPECT_EQ(out.h, c.fanout) << fmt::format("fan-out fingerprint {:#x}", out.h);
  }
}

// The stored patterns, their numbers and every group's pattern number
// included, are the same whatever number of threads builds the graph.
TEST(devRgvGraph, StoredPatternsDoNotDependOnTheThreads)
{
  auto lists = [](unsigned threads) {
    gen_set_worker_thread_limit(threads);
    auto built = DEV_DEVICE::build("ZX2M");
    gen_set_worker_thread_limit(0);
    EXPECT_TRUE(built) << built.error;
    const RGV_ROUTE_GRAPH& g = *(*built)->get_die(0)->get_rgv_die_info()->get_route_graph();
    return std::make_pair(g.stored_lists(false), g.stored_lists(true));
  };
  const auto one = lists(1);
  const auto seven = lists(7);
  for (const bool fanout : {false, true}) {
    SCOPED_TRACE(fanout ? "fan-out" : "fan-in");
    const RGV_TILE_LISTS& a = fanout ? one.second : one.first;
    const RGV_TILE_LISTS& b = fanout ? seven.second : seven.first;
    EXPECT_GT(a.patterns(), 100u);
    EXPECT_LT(a.patterns() * 4, a.group_pattern.size()) << "groups share few patterns";
    EXPECT_EQ(a.group_pattern, b.group_pattern);
    EXPECT_EQ(a.pattern_first, b.pattern_first);
    EXPECT_EQ(a.bound, b.bound);
    EXPECT_EQ(a.entries, b.entries);
  }
}

// Every element of the four members keeps its node id and its fields (the
// graph makes them from its tile layouts and keeps no record per element,
// so the bytes it needs for them stay far below one per element on the
// large member), and find() gives each element's id back.
TEST(devRgvGraph, ElementsOfEveryMemberAreUnchanged)
{
  struct CASE {
    const char* part;
    uint64_t fingerprint;
  };
  const CASE cases[] = {
      {"ZX1S", 0x490a5f4892dba2fcull},
      {"ZX2M", 0x5a15d1d42e69d5e2ull},
      {"ZX3L", 0x9cd39ee809686926ull},
      {"ZX2D", 0x5070494e301e2b3bull},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.part);
    auto built = DEV_DEVICE::build(c.part);
    ASSERT_TRUE(built) << built.error;
    const DEV_DEVICE& dev = **built;
    FINGERPRINT f;
    for (int d = 0; d < dev.get_num_dies(); ++d) {
      const RGV_ROUTE_GRAPH& g = *dev.get_die(d)->get_rgv_die_info()->get_route_graph();
      f.add(g.size());
      uint32_t missed = 0;
      for (uint32_t n = 0; n < g.size(); ++n) {
        const RGV_ROUTE_ELEMENT e = g.element(n);
        const auto [dx, dy] = e.get_driver_xy();
        const auto [ex, ey] = e.get_end_xy();
        const RGV_DELAY delay = g.delay(n);
        for (const int v : {int(e.get_node_id()), int(e.get_element_enum()), e.get_x(), e.get_y(), e.get_z(),
                            e.get_index(), e.get_length(), e.get_direction(), int(e.get_flags()), e.get_element_class(),
                            dx, dy, ex, ey, delay.min, delay.max})
          f.add(uint32_t(v));
        missed += g.find(e.get_element_enum(), e.get_x(), e.get_y(), e.get_z(), e.get_index()) != n;
        missed += g.kind(n) != e.get_element_enum() || g.x(n) != e.get_x() || g.y(n) != e.get_y() ||
                  g.end_xy(n) != std::make_pair(ex, ey);
      }
      EXPECT_EQ(missed, 0u);
      if (std::string_view(c.part) == "ZX3L")
        EXPECT_LT(g.memory_breakdown().elements, size_t(g.size()) / 2) << "the elements take a record each";
    }
    EXPECT_EQ(f.h, c.fingerprint) << fmt::format("element fingerprint {:#x}", f.h);
  }
}

// A graph of an area (dev_set_route_graph_area): node ids and elements stay;
// every list the graph calls complete equals the whole die's, every other
// list holds only edges of the whole die's; the fan-in of the area's
// columns and of the clock network is complete; whether a node has fan-out
// and the edge count are the whole die's. Back to the whole die, every list
// is as before.
// An entry of a tile's shared lists names its target by a shift of the
// tile index and a position in that tile; what does not fit is refused
// (the group then keeps node ids).
TEST(devRgvGraph, RelativeEntriesRoundTripWithinTheirRange)
{
  constexpr int64_t B = RGV_TILE_LISTS::SHIFT_BIAS;
  constexpr uint32_t P = RGV_TILE_LISTS::POS_MASK;
  const struct {
    int64_t shift;
    uint32_t pos;
    uint32_t redundant;
    bool fits;
  } cases[] = {{0, 0, 0, true},      {-1, 5, RGV_EDGE_REDUNDANT_BIT, true},
               {1 - B, P, 0, true},  {B - 1, P, RGV_EDGE_REDUNDANT_BIT, true},
               {-B, 0, 0, false},    {B, 0, 0, false},
               {0, P + 1, 0, false}, {-61, 17, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shift);
    uint32_t e = 0;
    ASSERT_EQ(RGV_TILE_LISTS::encode(c.shift, c.pos, c.redundant, &e), c.fits);
    if (!c.fits) continue;
    EXPECT_EQ(RGV_TILE_LISTS::shift_of(e), c.shift);
    EXPECT_EQ(e & RGV_TILE_LISTS::POS_MASK, c.pos);
    EXPECT_EQ(e & RGV_EDGE_REDUNDANT_BIT, c.redundant);
  }
}

TEST(devRgvGraph, AreaGraphHoldsTheWholeDiesListsWhereItSaysSo)
{
  const RGV_ROUTE_GRAPH& whole = *test_device("ZX2M").get_die(0)->get_rgv_die_info()->get_route_graph();
  auto built = DEV_DEVICE::build("ZX2M");
  ASSERT_TRUE(built) << built.error;
  const DEV_DIE_INFO* die = (*built)->get_die(0);
  const RGV_ROUTE_GRAPH& g = *die->get_rgv_die_info()->get_route_graph();
  ASSERT_EQ(g.size(), whole.size());
  const int w = g.width();
  auto is_subsequence = [](const auto& part, const auto& all) {
    auto it = all.begin();
    for (uint32_t v : part) {
      it = std::find(it, all.end(), v);
      if (it == all.end()) return false;
      ++it;
    }
    return true;
  };
  RGV_GRAPH_AREA boxes = RGV_GRAPH_AREA::tiles(w, g.height());
  boxes.add_box(5, 3, 12, 9);
  boxes.add_box(w - 8, -2, w + 3, 2);  // clipped at the die's corner
  const RGV_GRAPH_AREA areas[] = {RGV_GRAPH_AREA::columns(w / 3, w / 3 + 6), RGV_GRAPH_AREA::columns(0, 4),
                                  RGV_GRAPH_AREA::columns(w - 5, w - 1), RGV_GRAPH_AREA::no_columns(), boxes};
  const size_t whole_fanout_bytes = whole.memory_breakdown().fanout;
  for (const RGV_GRAPH_AREA& area : areas) {
    SCOPED_TRACE(fmt::format("columns {}..{}, {} tiles of a mask", area.x0, area.x1, area.tile_count()));
    dev_set_route_graph_area(die, area);
    ASSERT_EQ(g.edge_area(), area);
    EXPECT_EQ(g.get_num_edges(), whole.get_num_edges());
    EXPECT_LT(g.memory_breakdown().fanout, whole_fanout_bytes / 2);
    uint32_t complete_out = 0, partial_out = 0;
    for (uint32_t n = 0; n < g.size(); ++n) {
      const RGV_ROUTE_ELEMENT& e = g.element(n);
      ASSERT_EQ(e.get_node_id(), n);
      ASSERT_EQ(g.has_fanout(n), whole.has_fanout(n)) << n;
      const RGV_FANOUT_LIST fo = g.area_fanout(n), wfo = whole.fanout(n);
      if (g.fanout_complete(n)) {
        ++complete_out;
        ASSERT_TRUE(std::equal(fo.begin(), fo.end(), wfo.begin(), wfo.end())) << "fan-out of " << n;
      } else {
        ++partial_out;
        ASSERT_LT(fo.size(), wfo.size()) << n;
        ASSERT_TRUE(is_subsequence(fo, wfo)) << "fan-out of " << n;
      }
      const RGV_FANIN_LIST fi = g.area_fanin(n), wfi = whole.fanin(n);
      if (area.has_tile(e.get_x(), e.get_y()) || is_clock(e.get_element_enum())) {
        ASSERT_TRUE(g.fanin_complete(n)) << n;
      }
      if (is_clock(e.get_element_enum())) {
        ASSERT_TRUE(g.fanout_complete(n)) << "the clock network stays whole: " << n;
      }
      if (g.fanin_complete(n)) {
        ASSERT_TRUE(std::equal(fi.begin(), fi.end(), wfi.begin(), wfi.end())) << "fan-in of " << n;
      } else {
        ASSERT_TRUE(fi.empty()) << n;
      }
    }
    EXPECT_GT(partial_out, 0u);
    EXPECT_GT(complete_out, 0u);
  }
  dev_set_route_graph_area(die, RGV_GRAPH_AREA::whole_die());
  EXPECT_EQ(g.memory_breakdown().fanout, whole_fanout_bytes);
  for (uint32_t n = 0; n < g.size(); ++n) {
    ASSERT_TRUE(g.fanout_complete(n) && g.fanin_complete(n));
    const RGV_FANOUT_LIST fo = g.fanout(n), wfo = whole.fanout(n);
    ASSERT_TRUE(std::equal(fo.begin(), fo.end(), wfo.begin(), wfo.end())) << "fan-out of " << n;
    const RGV_FANIN_LIST fi = g.fanin(n), wfi = whole.fanin(n);
    ASSERT_TRUE(std::equal(fi.begin(), fi.end(), wfi.begin(), wfi.end())) << "fan-in of " << n;
  }
}

// A device built after dev_set_route_graph_area_on_build starts with that
// area; devices already built keep theirs.
TEST(devRgvGraph, AreaOnBuildAppliesToNewDevicesOnly)
{
  const RGV_ROUTE_GRAPH& before = *test_device("ZX1S").get_die(0)->get_rgv_die_info()->get_route_graph();
  dev_set_route_graph_area_on_build(RGV_GRAPH_AREA::columns(2, 5));
  auto built = DEV_DEVICE::build("ZX1S");
  dev_set_route_graph_area_on_build(RGV_GRAPH_AREA::whole_die());
  ASSERT_TRUE(built) << built.error;
  const RGV_ROUTE_GRAPH& g = *(*built)->get_die(0)->get_rgv_die_info()->get_route_graph();
  EXPECT_EQ(g.edge_area(), RGV_GRAPH_AREA::columns(2, 5));
  EXPECT_TRUE(before.edge_area().whole);
  EXPECT_EQ(g.get_num_edges(), before.get_num_edges());
  // The routing graph id (which stored routings carry) does not depend on the area.
  EXPECT_EQ((*built)->get_routing_graph_id(), test_device("ZX1S").get_routing_graph_id());
}

// The area of ini device_area: boxes as placement regions write them; a
// full-height box gives columns, boxes over the whole die the whole die.
TEST(devRgvGraph, DeviceAreaReadsBoxesAndRefusesOthersSayingWhy)
{
  struct CASE {
    const char* text;
    bool ok;
    RGV_GRAPH_AREA area;  // when ok
    const char* why;      // when not
  };
  RGV_GRAPH_AREA mask = RGV_GRAPH_AREA::tiles(12, 8);
  mask.add_box(2, 1, 5, 3);
  mask.add_box(7, 0, 8, 7);
  const CASE cases[] = {
      {"X0 Y0 X4 Y7", true, RGV_GRAPH_AREA::columns(0, 4), ""},
      {"x2 y1 x5 y3; 7 0 8 7;", true, mask, ""},
      {"X0 Y0 X5 Y7; X6 Y0 X11 Y7", true, RGV_GRAPH_AREA::whole_die(), ""},
      {"  ", true, RGV_GRAPH_AREA::whole_die(), ""},
      {"X0 Y0 X4", false, {}, "is not a box"},
      {"X5 Y0 X4 Y7", false, {}, "first corner above or right"},
      {"X0 Y0 X12 Y7", false, {}, "reaches outside the die (X0 Y0 to X11 Y7)"},
      {"X0 Y0 X4 Y7; [exit]", false, {}, "\"[exit]\" is not a box"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.text);
    RGV_GRAPH_AREA area;
    std::string why;
    ASSERT_EQ(dev_parse_device_area(c.text, 12, 8, &area, &why), c.ok) << why;
    if (c.ok)
      EXPECT_EQ(area, c.area);
    else
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

// A device obtained with ini device_area is cached apart from the whole
// die's and its graph holds the area's edges; a reader of a list the area
// lacks makes the graph grow to the whole die, once, with one warning,
// while other threads read it, and lists taken before stay readable.
TEST(devRgvGraph, DeviceAreaGraphListsAreTheWholeDiesAndGrowForShortLists)
{
  const RGV_ROUTE_GRAPH& whole = *test_device("ZX2M").get_die(0)->get_rgv_die_info()->get_route_graph();
  cfg_set_value("device_area", "X0 Y0 X9");
  const auto refused = HWM_UTILITY::obtain_device("ZX2M");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error.find("ini device_area \"X0 Y0 X9\" does not read for ZX2M"), std::string::npos)
      << refused.error;
  cfg_set_value("device_area", "X20 Y0 X27 Y23");
  auto obtained = HWM_UTILITY::obtain_device("ZX2M");
  auto again = HWM_UTILITY::obtain_device("ZX2M");
  cfg_set_value("device_area", "");
  auto whole_die = HWM_UTILITY::obtain_device("ZX2M");
  ASSERT_TRUE(obtained && again && whole_die) << obtained.error;
  EXPECT_EQ(obtained->get(), again->get());
  EXPECT_NE(obtained->get(), whole_die->get());
  EXPECT_TRUE((*whole_die)->get_die(0)->get_rgv_die_info()->get_route_graph()->edge_area().whole);
  const RGV_ROUTE_GRAPH& g = *(*obtained)->get_die(0)->get_rgv_die_info()->get_route_graph();
  ASSERT_EQ(g.edge_area(), RGV_GRAPH_AREA::columns(20, 27));
  EXPECT_EQ((*obtained)->get_routing_graph_id(), test_device("ZX2M").get_routing_graph_id());
  EXPECT_LT(g.memory_breakdown().fanout, whole.memory_breakdown().fanout / 2);

  // A stored list of the area, held across the growth.
  uint32_t inside = 0;
  for (; inside < g.size(); ++inside) {
    const RGV_FANOUT_LIST l = g.fanout_beyond_derived_dead_ends(inside);
    if (g.x(inside) == 24 && l.size() > 2) break;
  }
  ASSERT_LT(inside, g.size());
  const RGV_FANOUT_LIST held = g.fanout_beyond_derived_dead_ends(inside);
  const std::vector<uint32_t> held_entries(held.begin(), held.end());

  msg_clear_log();
  std::atomic<uint32_t> mismatches{0};
  std::vector<std::thread> readers;
  for (uint32_t t = 0; t < 4; ++t)
    readers.emplace_back([&, t] {
      for (uint32_t i = 0; i < g.size(); ++i) {
        const uint32_t n = (i * 7919u + t * 104729u) % g.size();
        const RGV_FANOUT_LIST fo = g.fanout(n), wfo = whole.fanout(n);
        const RGV_FANIN_LIST fi = g.fanin(n), wfi = whole.fanin(n);
        if (!std::equal(fo.begin(), fo.end(), wfo.begin(), wfo.end()) ||
            !std::equal(fi.begin(), fi.end(), wfi.begin(), wfi.end()) || g.fanout_size(n) != wfo.size())
          ++mismatches;
      }
    });
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(g.growths(), 1);
  EXPECT_TRUE(g.edge_area().whole);
  size_t warnings = 0;
  for (const MSG_LOG_RECORD& r : msg_log())
    if (r.type == MSG_POST_TYPE_WARNING && r.text.find("now holds the whole die's edges") != std::string::npos) {
      ++warnings;
      EXPECT_NE(r.text.find("columns X20..X27"), std::string::npos) << r.text;
    }
  EXPECT_EQ(warnings, 1u);
  for (uint32_t n = 0; n < g.size(); ++n) ASSERT_TRUE(g.fanout_complete(n) && g.fanin_complete(n)) << n;
  EXPECT_TRUE(std::equal(held.begin(), held.end(), held_entries.begin(), held_entries.end()));
  EXPECT_GT(g.memory_breakdown().retired, 0u);
  EXPECT_FALSE(g.grow_to_whole_die("a second reader"));
}

// A device's routing graph is built on first use, once: the placement grid,
// names of place locations and the floorplan leave it alone; threads that
// ask for it at once get one build and one graph; the routing graph's
// identity (which builds it) equals that of a device built before.
TEST(devRgvGraph, BuiltOnFirstUseOnce)
{
  // The shared test device's graph identity first: asking for it may build that device's graph.
  const auto shared_graph_id = test_device("ZX1S").get_routing_graph_id();
  auto built = DEV_DEVICE::build("ZX1S");
  ASSERT_TRUE(built) << built.error;
  const DEV_DEVICE& dev = **built;
  const DEV_DIE_INFO& die = *dev.get_die(0);
  const RGV_DIE_INFO& rgv = *die.get_rgv_die_info();
  const uint64_t builds = dev_route_graph_builds();
  EXPECT_FALSE(rgv.is_route_graph_built());
  EXPECT_EQ(dev.get_route_graph_build_seconds(), 0.0);
  const RGV_PLACE_INFO& place = *die.get_place_info();
  const DEV_GID lab = place.get_location_id(1, 2, 2, 0);
  ASSERT_NE(lab, DEV_ILLEGAL_GLOBAL_ID);
  EXPECT_NE(die.location_name(lab), "");
  EXPECT_EQ(die.find_location(die.location_name(lab)), lab);
  EXPECT_FALSE(rgv.get_floorplan_info()->get_io_columns().empty());
  EXPECT_FALSE(rgv.is_route_graph_built());
  EXPECT_EQ(dev_route_graph_builds(), builds);

  std::vector<const RGV_ROUTE_INFO*> seen(8, nullptr);
  std::vector<std::thread> threads;
  const auto asked = std::chrono::steady_clock::now();
  for (size_t t = 0; t < seen.size(); ++t) threads.emplace_back([&, t] { seen[t] = rgv.get_route_info(); });
  for (std::thread& t : threads) t.join();
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  EXPECT_EQ(dev_route_graph_builds(), builds + 1);
  EXPECT_TRUE(rgv.is_route_graph_built());
  // The build's time is recorded once, by the build: the die's, within the
  // time the askers waited, the same at a later ask. How long it is depends
  // on the clock and the machine's load, not on this code: no lower bound.
  const double seconds = dev.get_route_graph_build_seconds();
  EXPECT_EQ(seconds, rgv.get_route_graph_build_seconds());
  EXPECT_GE(seconds, 0.0);
  EXPECT_LE(seconds, waited);
  for (const RGV_ROUTE_INFO* r : seen) EXPECT_EQ(r, seen.front());
  EXPECT_EQ(&seen.front()->get_route_graph(), rgv.get_route_graph());
  EXPECT_EQ(place.route_info(), seen.front());
  EXPECT_EQ(dev.get_routing_graph_id(), shared_graph_id);
  EXPECT_EQ(dev_route_graph_builds(), builds + 1);
  EXPECT_EQ(dev.get_route_graph_build_seconds(), seconds);
}
