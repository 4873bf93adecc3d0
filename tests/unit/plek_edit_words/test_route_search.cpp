// The route-graph searches (nearest element of a kind over fan-ins or
// fan-outs) on the clock network of the small device, and the ordering and
// merging of reroute forests.
#include <gtest/gtest.h>

#include "dev/dev.h"
#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "plek_eco_reroute.h"
#include "plek_eco_route_search.h"

namespace {

class plekRouteSearch : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    msg_set_printing(false);
    device = HWM_UTILITY::create_device("ZX1S");
    ASSERT_TRUE(device);
    ri = device->get_die_info()->get_route_info();
    graph = &ri->get_route_graph();
  }
  uint32_t mux(int level, int clock) const { return dev_node_from_gid(ri->get_sclkmux_gid(0, 0, level, clock)); }
  uint16_t kind(uint32_t node) const { return graph->kind(node); }

  const DEV_DEVICE* device = nullptr;
  const RGV_ROUTE_INFO* ri = nullptr;
  const RGV_ROUTE_GRAPH* graph = nullptr;
};

TEST_F(plekRouteSearch, BreadthFirstOverFaninsFindsTheNearestNodeOfTheKind)
{
  // The lower mux of a sector is fed by its middle mux and by the sector's
  // clock-pulse output: the output lies one step away.
  std::vector<uint32_t> path{7, 7};
  ASSERT_TRUE(find_route_path({ri, DEV_ELEMENT_CLK_PULSE_OUTPUT}, mux(2, 0), *graph, path, BREADTH_FIRST));
  ASSERT_EQ(path.size(), 2u);
  EXPECT_EQ(kind(path.front()), DEV_ELEMENT_CLK_PULSE_OUTPUT);
  EXPECT_EQ(path.back(), mux(2, 0));
  // Over the muxes and the spine to the global clock: goal first, start last.
  ASSERT_TRUE(find_route_path({ri, DEV_ELEMENT_GCLK}, mux(2, 0), *graph, path, BREADTH_FIRST));
  ASSERT_EQ(path.size(), 5u);
  EXPECT_EQ(kind(path[0]), DEV_ELEMENT_GCLK);
  EXPECT_EQ(kind(path[1]), DEV_ELEMENT_CLK_SPINE);
  EXPECT_EQ(path[2], mux(0, 0));
  EXPECT_EQ(path[3], mux(1, 0));
  EXPECT_EQ(path[4], mux(2, 0));
  for (size_t i = 0; i + 1 < path.size(); ++i) EXPECT_TRUE(ri->has_edge(path[i], path[i + 1]));
}

TEST_F(plekRouteSearch, DepthFirstFollowsTheFirstFaninsAndStartsAreNeverGoalsThemselves)
{
  std::vector<uint32_t> path;
  ASSERT_TRUE(find_route_path({ri, DEV_ELEMENT_GCLK}, mux(2, 0), *graph, path, DEPTH_FIRST));
  EXPECT_EQ(kind(path.front()), DEV_ELEMENT_GCLK);
  EXPECT_EQ(path.back(), mux(2, 0));
  for (size_t i = 0; i + 1 < path.size(); ++i) EXPECT_TRUE(ri->has_edge(path[i], path[i + 1]));
  // A start of the wanted kind is not reported by itself: nothing upstream
  // of the pulse output is another pulse output.
  std::vector<uint32_t> p2;
  ASSERT_TRUE(find_route_path({ri, DEV_ELEMENT_CLK_PULSE_OUTPUT}, mux(2, 0), *graph, p2, BREADTH_FIRST));
  for (uint32_t style : {uint32_t(DEPTH_FIRST), uint32_t(BREADTH_FIRST)}) {
    std::vector<uint32_t> p3{1, 2, 3};
    EXPECT_FALSE(find_route_path({ri, DEV_ELEMENT_CLK_PULSE_OUTPUT}, p2.front(), *graph, p3, style));
    EXPECT_TRUE(p3.empty());  // emptied even when nothing is found
  }
}

TEST_F(plekRouteSearch, BreadthFirstOverFanoutsAppendsAndCanPassOverOneNode)
{
  // The upper mux feeds the sector's two clock-pulse inputs.
  const uint32_t upper = mux(0, 0);
  std::vector<uint32_t> path{42};
  ROUTE_FANOUT_BFS search(*graph);
  search.breadth_first_find_node_type(&upper, &upper + 1, {ri, DEV_ELEMENT_CLK_PULSE_INPUT}, path);
  ASSERT_EQ(path.size(), 3u);  // appended to what was there
  EXPECT_EQ(path[0], 42u);
  EXPECT_EQ(kind(path[1]), DEV_ELEMENT_CLK_PULSE_INPUT);
  EXPECT_EQ(path[2], upper);
  const uint32_t first = path[1];
  // The same state serves a second search; the excluded input is passed over.
  std::vector<uint32_t> other;
  search.breadth_first_find_other_node_type(&upper, &upper + 1, {first, ri, DEV_ELEMENT_CLK_PULSE_INPUT}, other);
  ASSERT_EQ(other.size(), 2u);
  EXPECT_EQ(kind(other[0]), DEV_ELEMENT_CLK_PULSE_INPUT);
  EXPECT_NE(other[0], first);
  // Nothing of the kind downstream: nothing appended.
  std::vector<uint32_t> none;
  search.breadth_first_find_node_type(&upper, &upper + 1, {ri, DEV_ELEMENT_GCLK_IN}, none);
  EXPECT_TRUE(none.empty());
}

TEST_F(plekRouteSearch, AnUnknownSearchStyleIsAnInternalError)
{
  std::vector<uint32_t> path;
  EXPECT_ANY_THROW(find_route_path({ri, DEV_ELEMENT_GCLK}, mux(2, 0), *graph, path, 2));
}

TEST_F(plekRouteSearch, FaninsAndFanoutsAreTheGraphsLists)
{
  std::vector<uint32_t> list;
  route_search_fanins(*graph, mux(2, 0), list);
  EXPECT_EQ(list.size(), graph->fanin(mux(2, 0)).size());
  route_search_fanouts(*graph, mux(0, 0), list);
  EXPECT_EQ(list.size(), graph->get_rgv_route_element(mux(0, 0))->get_fanout_size_incl_purely_redundant_edges());
}

// ---------------------------------------------------------------- reroute forests

class plekRerouteForest : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    msg_set_printing(false);
    src = fx.add_lut("src", 4);
    l1 = fx.add_lut("l1", 4);
    l2 = fx.add_lut("l2", 4);
    a1 = fx.connect(src, l1, NLX_IPORT::DATAA);
    b1 = fx.connect(src, l1, NLX_IPORT::DATAB);
    a2 = fx.connect(src, l2, NLX_IPORT::DATAA);
    b2 = fx.connect(src, l2, NLX_IPORT::DATAB);
    ASSERT_LT(l1->get_id(), l2->get_id());
  }
  // The forest as text: "port(children) port(...)", roots in order.
  std::string text(const REROUTE_FOREST& f, int parent = -1) const
  {
    std::string out;
    for (int n : f.list(parent)) {
      if (!out.empty()) out += " ";
      const NLX_ATOM_ITERM* t = f.nodes[size_t(n)].value;
      out += name(t);
      if (!f.nodes[size_t(n)].children.empty()) out += "(" + text(f, n) + ")";
    }
    return out;
  }
  std::string name(const NLX_ATOM_ITERM* t) const
  {
    return (t->get_my_node() == l1 ? "l1." : "l2.") + std::string(t->get_port_type() == NLX_IPORT::DATAA ? "a" : "b");
  }

  NLX_FIXTURE fx{"ZX1S"};
  NLX_ATOM_NODE *src = nullptr, *l1 = nullptr, *l2 = nullptr;
  NLX_ATOM_ITERM *a1 = nullptr, *b1 = nullptr, *a2 = nullptr, *b2 = nullptr;
};

TEST_F(plekRerouteForest, WalkOrdersEveryListByPort)
{
  REROUTE_FOREST f;
  f.add(b2, -1);
  const int r = f.add(b1, -1);
  f.add(a2, r);
  f.add(a1, r);
  EXPECT_EQ(text(f), "l2.b l1.b(l2.a l1.a)");
  REROUTE_FOREST shallow = f;
  incr_reroute_forest_walk(shallow, -1, false);
  EXPECT_EQ(text(shallow), "l1.b(l2.a l1.a) l2.b");
  incr_reroute_forest_walk(f, -1, true);
  EXPECT_EQ(text(f), "l1.b(l1.a l2.a) l2.b");
  EXPECT_EQ(reroute_forest_leaves(f), (std::vector<NLX_ATOM_ITERM*>{a1, a2, b2}));
}

TEST_F(plekRerouteForest, MergingCopiesNewPortsInOrderAndKeepsCommonOnesOnce)
{
  REROUTE_FOREST a;
  const int r = a.add(b1, -1);
  a.add(a2, r);
  REROUTE_FOREST merged;
  incr_reroute_forest_step(merged, -1, a, -1);
  EXPECT_EQ(text(merged), "l1.b(l2.a)");
  incr_reroute_forest_step(merged, -1, a, -1);  // the same forest again changes nothing
  EXPECT_EQ(text(merged), "l1.b(l2.a)");
  EXPECT_EQ(merged.nodes.size(), 2u);
  REROUTE_FOREST b;
  b.add(a1, -1);
  const int rb = b.add(b1, -1);
  b.add(a1, rb);
  b.add(b2, rb);
  incr_reroute_forest_step(merged, -1, b, -1);
  EXPECT_EQ(text(merged), "l1.a l1.b(l1.a l2.a l2.b)");
}

TEST_F(plekRerouteForest, LongSiblingListsAreOrderedToo)
{
  REROUTE_FOREST f;
  const int r = f.add(a1, -1);
  std::vector<NLX_ATOM_ITERM*> kids;
  for (int i = 0; i < 40; ++i) kids.push_back(i % 2 ? b2 : a2);
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) f.add(*it, r);
  incr_reroute_forest_walk(f, -1, true);
  const std::vector<int>& list = f.list(r);
  ASSERT_EQ(list.size(), 40u);
  for (size_t i = 0; i + 1 < list.size(); ++i)
    EXPECT_FALSE(iterm_port_less(f.nodes[size_t(list[i + 1])].value, f.nodes[size_t(list[i])].value));
}

}  // namespace
