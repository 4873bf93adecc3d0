// The router on whole calls: path quality on an empty fabric, negotiation,
// termination, budgets and criticality, determinism, bad input.
#include <algorithm>
#include <cmath>
#include <set>

#include "skerry_test_util.h"

namespace {

struct PAIR {
  int sx, sy, slut;
  int tx, ty, tlut, tin;
};
// Connections across the small member: neighbours, same row, same column,
// corner to corner, across the RAM and MAC columns.
const PAIR PAIRS[] = {
    {2, 2, 0, 3, 2, 4, 0}, {2, 2, 0, 2, 2, 7, 3}, {1, 0, 3, 9, 7, 19, 7}, {9, 7, 5, 1, 0, 2, 1},
    {3, 1, 8, 3, 6, 8, 2}, {5, 4, 2, 6, 4, 11, 5}, {2, 6, 1, 8, 1, 0, 4}, {7, 3, 9, 3, 3, 12, 6},
};

SKERRY_CONFIG exact_config(bool lookahead = false)
{
  SKERRY_CONFIG c;
  c.max_criticality = 1.0;  // criticality 1: delay only
  c.astar_factor = 1.0;     // admissible estimate: optimal paths ...
  c.lookahead = lookahead;  // ... from the distance alone, or from the map where it is a bound
  return c;
}

// On an empty fabric a single connection gets the least delay when it is
// fully critical and the least wire (congestion units: 1 + tiles spanned,
// per node) when it is not critical at all.
void expect_shortest_paths(const SKERRY_CONFIG& config)
{
  const RGV_ROUTE_GRAPH& g = small_graph();
  for (const PAIR& p : PAIRS) {
    const uint32_t src = good_out(p.sx, p.sy, p.slut), dst = lut_in(p.tx, p.ty, p.tlut, p.tin);
    SCOPED_TRACE(fmt::format("{} -> {}", src, dst));
    for (float crit : {1.0f, 0.0f}) {
      const std::vector<SKERRY_NET> nets{make_net(1, src, {dst}, crit)};
      const SKERRY_RESULT r = skerry_route(g, nets, config);
      ASSERT_TRUE(r.success) << r.describe();
      EXPECT_TRUE(skerry_check_routing(g, nets, r).empty());
      const std::vector<uint32_t> path = r.nets[0].tree.path_to(dst);
      ASSERT_FALSE(path.empty());
      EXPECT_EQ(path.size(), r.nets[0].tree.size()) << "a one-sink tree is one path";
      EXPECT_EQ(r.nets[0].sink_delay[0], path_delay(g, path));
      if (crit == 1.0f) EXPECT_EQ(r.nets[0].sink_delay[0], dijkstra_delay(g, src, dst));
      else {
        int64_t units = 0;
        for (uint32_t n : path) units += node_units(g, n);
        EXPECT_EQ(units, dijkstra(g, src, dst, [&](uint32_t n) { return node_units(g, n); }));
      }
      EXPECT_EQ(r.iterations, 1);
    }
  }
}

TEST(skerryRouter, SingleConnectionsAreShortestPaths) { expect_shortest_paths(exact_config()); }

// The map of least costs per kind of node and offset is a lower bound on a
// die whose row and column layouts its samples all see (the small member),
// so with an A* factor of 1 it too gives shortest paths.
TEST(skerryRouter, SingleConnectionsAreShortestPathsWithTheLookahead) { expect_shortest_paths(exact_config(true)); }

// Later sinks of a net branch off the tree built for the earlier ones.
TEST(skerryRouter, SinksOfANetShareItsTree)
{
  const RGV_ROUTE_GRAPH& g = small_graph();
  const uint32_t src = good_out(2, 1, 0);
  const std::vector<uint32_t> sinks{lut_in(8, 6, 0, 0), lut_in(8, 6, 1, 2), lut_in(8, 6, 2, 5), lut_in(9, 6, 3, 1)};
  size_t separate = 0;
  for (uint32_t s : sinks) {
    const std::vector<SKERRY_NET> one{make_net(1, src, {s})};
    const SKERRY_RESULT r = skerry_route(g, one);
    ASSERT_TRUE(r.success) << r.describe();
    separate += r.nets[0].tree.size() - 1;  // without the source
  }
  const std::vector<SKERRY_NET> nets{make_net(1, src, sinks)};
  const SKERRY_RESULT r = skerry_route(g, nets);
  ASSERT_TRUE(r.success) << r.describe();
  EXPECT_TRUE(skerry_check_routing(g, nets, r).empty());
  // Four paths to one far LAB share part of their way there.
  EXPECT_LT(r.nets[0].tree.size() - 1, separate);
}

// Three nets, each with a fast and two slow ways through a middle layer; all
// three prefer the fast node first. Negotiation gives each its own node.
TEST(skerryRouter, NetsCompetingForOneNodeAreSpreadOut)
{
  // sources 0-2, middle 3-5 (3 fastest), sinks 6-8
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  for (uint32_t s = 0; s < 3; ++s)
    for (uint32_t m = 3; m < 6; ++m) edges.emplace_back(s, m);
  for (uint32_t m = 3; m < 6; ++m)
    for (uint32_t t = 6; t < 9; ++t) edges.emplace_back(m, t);
  const SKERRY_EDGE_GRAPH g(9, edges, {10, 10, 10, 50, 80, 80, 10, 10, 10});
  ASSERT_EQ(g.error(), "");
  std::vector<SKERRY_NET> nets;
  for (uint32_t i = 0; i < 3; ++i) nets.push_back(make_net(i, i, {6 + i}, 0.5f));
  SKERRY_CONFIG c;
  c.criticality_exponent = 1.0;  // the sinks weigh delay at 0.5 as given
  const SKERRY_RESULT r = skerry_route(g, nets, c);
  ASSERT_TRUE(r.success) << r.describe();
  EXPECT_GT(r.iterations, 1) << "the first pass puts every net on the fast node";
  EXPECT_TRUE(skerry_check_routing(g, nets, r).empty());
  std::set<uint32_t> middles;
  for (const SKERRY_NET_RESULT& n : r.nets) middles.insert(n.tree.nodes[1].node);
  EXPECT_EQ(middles, (std::set<uint32_t>{3, 4, 5}));
}

// Criticalities refreshed between passes: the update sees each sink's path
// delay after the pass, and the net it makes critical keeps the fast node
// while the other detours.
TEST(skerryRouter, CriticalityUpdateBetweenPassesDecidesWhoKeepsTheFastNode)
{
  // sources 0-1, middle 2 (fast) and 3 (slow), sinks 4-5
  const SKERRY_EDGE_GRAPH g(6, {{0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 4}, {2, 5}, {3, 4}, {3, 5}}, {10, 10, 10, 200, 10, 10});
  ASSERT_EQ(g.error(), "");
  const std::vector<SKERRY_NET> nets{make_net(7, 0, {4}, 0.9f), make_net(8, 1, {5}, 0.9f)};
  for (uint32_t critical : {0u, 1u}) {
    SCOPED_TRACE(fmt::format("net {} made critical", critical));
    SKERRY_CONFIG every_pass;
    every_pass.timing_update_passes = 1;
    SKERRY_ROUTER router(g, every_pass);
    std::vector<std::vector<std::vector<int32_t>>> seen;
    router.set_criticality_update([&](const std::vector<std::vector<int32_t>>& delay, std::vector<std::vector<float>>& crit) {
      seen.push_back(delay);
      EXPECT_EQ(crit, (std::vector<std::vector<float>>{{0.9f}, {0.9f}}));
      crit = {{critical == 0 ? 1.0f : 0.0f}, {critical == 1 ? 1.0f : 0.0f}};
      return true;
    });
    std::vector<bool> updated;
    router.set_pass_listener([&](const SKERRY_PASS& p) { updated.push_back(p.criticalities_updated); });
    const SKERRY_RESULT r = router.route(nets);
    ASSERT_TRUE(r.success) << r.describe();
    // After the first pass both share the fast node (30 ps paths); the update
    // comes once, since the second pass leaves no overuse.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (std::vector<std::vector<int32_t>>{{30}, {30}}));
    EXPECT_EQ(updated, (std::vector<bool>{true, false}));
    EXPECT_EQ(r.nets[critical].tree.nodes[1].node, 2u);
    EXPECT_EQ(r.nets[1 - critical].tree.nodes[1].node, 3u);
  }
  // skerry_timing_update_passes 0: never called.
  SKERRY_CONFIG c;
  c.timing_update_passes = 0;
  SKERRY_ROUTER router(g, c);
  bool called = false;
  router.set_criticality_update([&](const auto&, auto&) { return called = true; });
  EXPECT_TRUE(router.route(nets).success);
  EXPECT_FALSE(called);
}

// With criticalities renewed between passes, the negotiating passes take
// the least critical nets first, and of those the ones with fewer sinks: of
// two uncritical nets sharing a node, the one with one sink gives it up and
// the net with four keeps the four connections through it. Without renewal
// the net with most sinks goes first and reroutes all four.
TEST(skerryRouter, WithRenewedCriticalitiesTheSmallUncriticalNetGivesUpASharedNode)
{
  // sources 0 (four sinks 5-8) and 1 (sink 9); the shared node 2 reaches
  // every sink; detours of two nodes: 3-4 to 5-8, 10-11 to 9
  std::vector<std::pair<uint32_t, uint32_t>> edges{{0, 2}, {1, 2}, {0, 3}, {3, 4}, {1, 10}, {10, 11}, {11, 9}};
  for (uint32_t t = 5; t <= 9; ++t) edges.emplace_back(2, t);
  for (uint32_t t = 5; t <= 8; ++t) edges.emplace_back(4, t);
  const SKERRY_EDGE_GRAPH g(12, edges, std::vector<int32_t>(12, 10));
  ASSERT_EQ(g.error(), "");
  const std::vector<SKERRY_NET> nets{make_net(1, 0, {5, 6, 7, 8}, 0.0f), make_net(2, 1, {9}, 0.0f)};
  for (const bool renewed : {true, false}) {
    SCOPED_TRACE(renewed ? "renewed" : "not renewed");
    SKERRY_CONFIG c;
    c.timing_update_passes = renewed ? 1 : 0;
    SKERRY_ROUTER router(g, c);
    router.set_criticality_update([](const auto&, std::vector<std::vector<float>>& crit) {
      for (auto& net : crit) std::fill(net.begin(), net.end(), 0.0f);
      return true;
    });
    const SKERRY_RESULT r = router.route(nets);
    ASSERT_TRUE(r.success) << r.describe();
    EXPECT_TRUE(skerry_check_routing(g, nets, r).empty());
    ASSERT_EQ(r.passes.size(), 2u) << "the first pass shares node 2";
    EXPECT_EQ(r.passes[0].overused, 1u);
    EXPECT_EQ(r.passes[1].ripped, renewed ? 1u : 4u);
    EXPECT_EQ(r.nets[0].tree.contains(2), renewed);
    EXPECT_EQ(r.nets[1].tree.contains(2), !renewed);
  }
}

// A bundle of connections from one LAB to three LABs side by side six tiles
// away on the real fabric: the nets' lone shortest routes overlap, routed
// together they share nothing.
TEST(skerryRouter, BundleBetweenTwoLabsIsNegotiated)
{
  const RGV_ROUTE_GRAPH& g = small_graph();
  std::vector<SKERRY_NET> nets;
  const std::vector<uint32_t> sources = good_outs(3, 4, 20);
  for (int i = 0; i < 20; ++i)
    nets.push_back(make_net(uint32_t(100 + i), sources[size_t(i)], {lut_in(9, 4, i, i % 8), lut_in(9, 3, i, i % 8), lut_in(9, 5, i, i % 8)}));
  std::vector<SKERRY_TREE> alone;
  for (const SKERRY_NET& n : nets) {
    const SKERRY_RESULT r = skerry_route(g, std::span(&n, 1));
    ASSERT_TRUE(r.success) << r.describe();
    alone.push_back(r.nets[0].tree);
  }
  ASSERT_FALSE(shared_nodes(alone).empty()) << "the fixture needs competing nets";

  const SKERRY_RESULT r = skerry_route(g, nets);
  ASSERT_TRUE(r.success) << r.describe();
  EXPECT_GT(r.iterations, 1);
  EXPECT_TRUE(skerry_check_routing(g, nets, r).empty());
  std::vector<SKERRY_TREE> together;
  for (const SKERRY_NET_RESULT& n : r.nets) together.push_back(n.tree);
  EXPECT_TRUE(shared_nodes(together).empty());
}

// No path at all: the sink is reported and everything else is routed.
TEST(skerryRouter, SinkWithoutAPathIsReported)
{
  const RGV_ROUTE_GRAPH& g = small_graph();
  SKERRY_ROUTER router(g);
  const uint32_t cut = lut_in(6, 6, 4, 2);
  for (uint32_t raw : g.fanin(cut)) router.set_blocked(raw & RGV_EDGE_NODE_MASK);
  const std::vector<SKERRY_NET> nets{
      make_net(1, good_out(2, 2, 0), {lut_in(5, 5, 0, 0), cut, lut_in(6, 6, 4, 3)}),
      make_net(2, good_out(3, 3, 0), {lut_in(5, 5, 1, 0)}),
  };
  const SKERRY_RESULT r = router.route(nets);
  EXPECT_FALSE(r.success);
  ASSERT_EQ(r.unroutable.size(), 1u) << r.describe();
  EXPECT_EQ(r.unroutable[0].net, 0u);
  EXPECT_EQ(r.unroutable[0].sink, 1u);
  EXPECT_EQ(r.unroutable[0].node, cut);
  EXPECT_NE(r.unroutable[0].reason.find("no path"), std::string::npos);
  EXPECT_TRUE(r.overused.empty());
  EXPECT_EQ(r.nets[0].sink_delay[1], -1);
  EXPECT_GT(r.nets[0].sink_delay[0], 0);
  EXPECT_GT(r.nets[0].sink_delay[2], 0);
  EXPECT_GT(r.nets[1].sink_delay[0], 0);
  for (const SKERRY_NET_RESULT& n : r.nets)
    for (const SKERRY_TREE_NODE& tn : n.tree.nodes) EXPECT_FALSE(router.is_blocked(tn.node));
  EXPECT_FALSE(router.commit(r)) << "a failed result is not committed";

  // A search budget too small for the far sink makes it unroutable too.
  SKERRY_CONFIG tight;
  tight.max_heap_ops = 3;
  router.set_config(tight);
  const SKERRY_RESULT t = router.route(std::span(&nets[1], 1));
  ASSERT_EQ(t.unroutable.size(), 1u);
  EXPECT_NE(t.unroutable[0].reason.find("heap operations"), std::string::npos);
}

// A sink under a delay budget whose LAB inputs are fed, inside the net's
// box, only through taken nodes: the search inside the box could only fail
// after going through all of the box it reaches, so it is left out, and the
// search without the box routes the sink as it would have. A sink whose
// every way in is taken is unroutable without any search.
TEST(skerryRouter, BudgetedSinkBehindTakenInputsIsSearchedOutsideTheBoxAtOnce)
{
  const RGV_ROUTE_GRAPH& g = small_graph();
  const uint32_t src = good_out(2, 2, 0), dst = lut_in(6, 2, 4, 0);
  SKERRY_CONFIG boxed;
  boxed.bbox_margin = 0;
  SKERRY_CONFIG anywhere = boxed;
  anywhere.bbox_margin = -1;
  auto inside = [&](uint32_t n) {
    const auto [x, y] = g.element(n).get_end_xy();
    return x >= 2 && x <= 6 && y == 2;
  };
  // Take every node that feeds the sink's input multiplexers and ends in
  // the box; keep count of those that end outside it.
  std::set<uint32_t> taken;
  size_t outside = 0;
  for (uint32_t raw : g.fanin(dst))
    for (uint32_t raw2 : g.fanin(raw & RGV_EDGE_NODE_MASK)) {
      const uint32_t u = raw2 & RGV_EDGE_NODE_MASK;
      if (u == src || is_clock_node(g, u)) continue;
      if (inside(u))
        taken.insert(u);
      else
        ++outside;
    }
  ASSERT_GT(outside, 0u) << "the sink's LAB is fed from outside the box too";
  std::vector<SKERRY_NET> nets{make_net(1, src, {dst}, 0.5f)};
  nets[0].sinks[0].budget = {400, 1200};
  auto route = [&](const SKERRY_CONFIG& c) {
    SKERRY_ROUTER router(g, c);
    for (uint32_t n : taken) router.set_blocked(n);
    return router.route(nets);
  };
  const SKERRY_RESULT r = route(boxed);
  const SKERRY_RESULT free = route(anywhere);
  ASSERT_TRUE(r.success) << r.describe();
  ASSERT_TRUE(free.success) << free.describe();
  EXPECT_TRUE(skerry_check_routing(g, nets, r).empty());
  EXPECT_EQ(r.nets[0].tree, free.nets[0].tree);
  EXPECT_EQ(r.nets[0].sink_delay, free.nets[0].sink_delay);
  EXPECT_EQ(r.searches, free.searches) << "no search inside the box";

  // Every way in taken: no search at all.
  for (uint32_t raw : g.fanin(dst))
    for (uint32_t raw2 : g.fanin(raw & RGV_EDGE_NODE_MASK))
      if ((raw2 & RGV_EDGE_NODE_MASK) != src) taken.insert(raw2 & RGV_EDGE_NODE_MASK);
  const SKERRY_RESULT cut = route(boxed);
  ASSERT_EQ(cut.unroutable.size(), 1u) << cut.describe();
  EXPECT_NE(cut.unroutable[0].reason.find("no path"), std::string::npos);
  EXPECT_EQ(cut.searches, 0u);
}

// Two nets that can only pass one node: negotiation gives up after the
// configured passes and says which node and which nets.
TEST(skerryRouter, UnresolvableOveruseStopsAndIsReported)
{
  const SKERRY_EDGE_GRAPH g(5, {{0, 2}, {1, 2}, {2, 3}, {2, 4}}, {});
  const std::vector<SKERRY_NET> nets{make_net(7, 0, {3}), make_net(9, 1, {4})};
  struct CASE {
    int max_iterations, stall, expected;
  };
  for (const CASE c : {CASE{10, 0, 10}, CASE{1000, 5, 6}}) {
    SKERRY_CONFIG cfg;
    cfg.max_iterations = c.max_iterations;
    cfg.stall_iterations = c.stall;
    const SKERRY_RESULT r = skerry_route(g, nets, cfg);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.iterations, c.expected);
    EXPECT_TRUE(r.unroutable.empty());
    ASSERT_EQ(r.overused.size(), 1u);
    EXPECT_EQ(r.overused[0].node, 2u);
    EXPECT_EQ(r.overused[0].nets, (std::vector<uint32_t>{0, 1}));
    EXPECT_NE(r.describe().find("overused: node 2 by nets 7 9"), std::string::npos) << r.describe();
  }
}

// Sinks with alternatives (the free inputs of a LUT whose inputs can be
// swapped): two nets whose own sinks are reached only through one node,
// and one free pin that either can end at through a node of its own. The
// same nets without the alternative stay on the shared node for good; with
// it, one net keeps the shared node and the other ends at the free pin, and
// the result says where each path ends.
TEST(skerryRouter, ASinkMayEndAtAnAlternativePin)
{
  // sources 0, 1; shared 2; own pins 4, 5 behind it; free pin 6 behind 3
  const SKERRY_EDGE_GRAPH g(7, {{0, 2}, {1, 2}, {2, 4}, {2, 5}, {0, 3}, {1, 3}, {3, 6}}, std::vector<int32_t>(7, 10));
  ASSERT_EQ(g.error(), "");
  struct CASE {
    const char* what;
    std::vector<uint32_t> alt0, alt1;
    bool success;
  };
  for (const CASE& c : {CASE{"none", {}, {}, false}, CASE{"both", {6}, {6}, true}, CASE{"one", {}, {6}, true},
                        CASE{"twice", {6, 6}, {6}, true}}) {
    SCOPED_TRACE(c.what);
    std::vector<SKERRY_NET> nets{make_net(7, 0, {4}), make_net(9, 1, {5})};
    nets[0].sinks[0].alternatives = c.alt0;
    nets[1].sinks[0].alternatives = c.alt1;
    SKERRY_CONFIG cfg;
    cfg.max_iterations = 20;
    const SKERRY_RESULT r = skerry_route(g, nets, cfg);
    EXPECT_EQ(r.success, c.success) << r.describe();
    if (!c.success) {
      ASSERT_EQ(r.overused.size(), 1u);
      EXPECT_EQ(r.overused[0].node, 2u);
      continue;
    }
    EXPECT_TRUE(skerry_check_routing(g, nets, r).empty());
    std::set<uint32_t> ends;
    for (size_t i = 0; i < 2; ++i) {
      ASSERT_EQ(r.nets[i].sink_node.size(), 1u);
      const uint32_t end = r.nets[i].sink_node[0];
      ends.insert(end);
      EXPECT_TRUE(r.nets[i].tree.contains(end));
      EXPECT_EQ(r.nets[i].tree.path_to(end).size(), 3u);
      EXPECT_EQ(r.nets[i].sink_delay[0], 30) << "source, middle node and pin at 10 ps each";
    }
    EXPECT_TRUE(ends.count(6u)) << "one net ends at the free pin";
    EXPECT_EQ(ends.size(), 2u);
    if (c.alt0.empty()) {
      EXPECT_EQ(r.nets[0].sink_node[0], 4u) << "a sink without alternatives ends at its own pin";
    }
    // The checker takes an alternative for the sink, and a free pin on two
    // nets' trees as shared.
    std::vector<SKERRY_NET> both = with_trees(nets, r);
    const uint32_t at6 = r.nets[0].sink_node[0] == 6 ? 0 : 1;
    both[1 - at6].sinks[0].alternatives = {6};
    both[1 - at6].tree.nodes.push_back({3, both[1 - at6].source});
    both[1 - at6].tree.nodes.push_back({6, 3});
    const std::vector<std::string> problems = skerry_check_routing(g, both);
    ASSERT_FALSE(problems.empty());
    EXPECT_NE(problems[0].find("is used by net"), std::string::npos) << problems[0];
  }
}

// Several alternatives, each behind its own drivers: the search ends at the
// nearest pin it may enter, through a node that drives that pin, whatever
// the order the alternatives are given in and whichever of them are
// blocked; one node driving two pins leads into both, and the target's own
// driver into the target while alternatives are open.
TEST(skerryRouter, TheNearestOpenPinOfSeveralEndsTheConnection)
{
  // source 0; 1 drives the pins 11 and 12; 3 drives the target 10 and the
  // pin 13 (0 -> 2 -> 3); 6 drives the pin 14 (0 -> 4 -> 5 -> 6)
  const SKERRY_EDGE_GRAPH g(
      15, {{0, 1}, {1, 11}, {1, 12}, {0, 2}, {2, 3}, {3, 10}, {3, 13}, {0, 4}, {4, 5}, {5, 6}, {6, 14}},
      std::vector<int32_t>(15, 10));
  ASSERT_EQ(g.error(), "");
  struct CASE {
    const char* what;
    std::vector<uint32_t> alternatives, blocked;
    uint32_t end;
  };
  for (const CASE& c : {CASE{"all open", {11, 12, 13, 14}, {}, 11}, CASE{"given backwards", {14, 13, 12, 11}, {}, 11},
                        CASE{"the first pin of a node blocked", {11, 12, 13, 14}, {11}, 12},
                        CASE{"the second pin of a node alone", {14, 12}, {}, 12},
                        CASE{"the near pins blocked", {13, 12, 11, 14}, {11, 12}, 10},
                        CASE{"the target's driver blocked", {14, 13, 11}, {3, 11}, 14},
                        CASE{"every pin blocked", {11, 12, 13, 14}, {11, 12, 13, 14}, 10}}) {
    SCOPED_TRACE(c.what);
    std::vector<SKERRY_NET> nets{make_net(1, 0, {10})};
    nets[0].sinks[0].alternatives = c.alternatives;
    SKERRY_ROUTER router(g);
    for (uint32_t b : c.blocked) router.set_blocked(b);
    const SKERRY_RESULT r = router.route(nets);
    ASSERT_TRUE(r.success) << r.describe();
    EXPECT_EQ(r.nets[0].sink_node, std::vector<uint32_t>{c.end});
    EXPECT_TRUE(skerry_check_routing(g, nets, r).empty());
    const std::vector<uint32_t> path = r.nets[0].tree.path_to(c.end);
    EXPECT_EQ(r.nets[0].sink_delay[0], int32_t(10 * path.size()));
    EXPECT_EQ(path.size(), r.nets[0].tree.size()) << "the one path";
  }
}

// A free pin nearer than the sinks' own: both nets end at it in the first
// pass, and the negotiation rips up a path that ends at an alternative like
// any other: one net moves to its own pin behind the two-node way.
TEST(skerryRouter, APathEndingAtAnAlternativeIsRippedUpLikeAnyOther)
{
  // sources 0, 1; own pins 4, 5 behind 2 -> 7; free pin 6 behind 3
  const SKERRY_EDGE_GRAPH g(8, {{0, 2}, {1, 2}, {2, 7}, {7, 4}, {7, 5}, {0, 3}, {1, 3}, {3, 6}},
                            std::vector<int32_t>(8, 10));
  ASSERT_EQ(g.error(), "");
  std::vector<SKERRY_NET> nets{make_net(7, 0, {4}), make_net(9, 1, {5})};
  nets[0].sinks[0].alternatives = {6};
  nets[1].sinks[0].alternatives = {6};
  std::vector<uint32_t> first_pass;
  SKERRY_CONFIG cfg;
  cfg.first_present_factor = 0.0;  // the first pass shares freely
  SKERRY_ROUTER router(g, cfg);
  router.set_pass_listener([&](const SKERRY_PASS& p) { first_pass.push_back(p.overused); });
  const SKERRY_RESULT r = router.route(nets);
  ASSERT_TRUE(r.success) << r.describe();
  ASSERT_FALSE(first_pass.empty());
  EXPECT_EQ(first_pass[0], 2u) << "both nets on the free pin and the node before it";
  EXPECT_TRUE(skerry_check_routing(g, nets, r).empty());
  std::multiset<uint32_t> ends{r.nets[0].sink_node[0], r.nets[1].sink_node[0]};
  EXPECT_EQ(ends.count(6u), 1u);
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(r.nets[i].sink_delay[0], r.nets[i].sink_node[0] == 6 ? 30 : 40) << i;
}

// On the device: a LUT input whose every driver is blocked is reached at
// another input of the same LUT given as its alternative, through the
// nodes that drive that one; an alternative that another net names as its
// sink, that is owned or blocked, is never entered.
TEST(skerryRouter, AnAlternativeTakesASinkWhoseDriversAreBlocked)
{
  const RGV_ROUTE_GRAPH& g = small_graph();
  const uint32_t src = good_out(2, 2, 0), other = good_out(3, 3, 0);
  const uint32_t cut = lut_in(6, 6, 4, 2), free_pin = lut_in(6, 6, 4, 5), taken = lut_in(6, 6, 4, 3);
  struct CASE {
    const char* what;
    bool other_net_on_it, owned, blocked;
    uint32_t expected;  // SKERRY_NONE: unroutable
  };
  for (const CASE& c :
       {CASE{"free", false, false, false, free_pin}, CASE{"another net's sink", true, false, false, SKERRY_NONE},
        CASE{"owned", false, true, false, SKERRY_NONE}, CASE{"blocked", false, false, true, SKERRY_NONE}}) {
    SCOPED_TRACE(c.what);
    SKERRY_ROUTER router(g);
    for (uint32_t raw : g.fanin(cut)) router.set_blocked(raw & RGV_EDGE_NODE_MASK);
    if (c.owned) router.set_owner(free_pin, 44);
    if (c.blocked) router.set_blocked(free_pin);
    std::vector<SKERRY_NET> nets{make_net(1, src, {cut, lut_in(5, 5, 0, 0)}), make_net(2, other, {taken})};
    nets[0].sinks[0].alternatives = {free_pin};
    if (c.other_net_on_it) nets[1].sinks[0].node = free_pin;
    const SKERRY_RESULT r = router.route(nets);
    if (c.expected == SKERRY_NONE) {
      ASSERT_EQ(r.unroutable.size(), 1u) << r.describe();
      EXPECT_EQ(r.unroutable[0].node, cut);
      EXPECT_EQ(r.nets[0].sink_node[0], SKERRY_NONE);
      EXPECT_EQ(r.nets[0].sink_delay[0], -1);
      EXPECT_FALSE(r.nets[0].tree.contains(free_pin));
      continue;
    }
    ASSERT_TRUE(r.success) << r.describe();
    EXPECT_EQ(r.nets[0].sink_node, (std::vector<uint32_t>{free_pin, lut_in(5, 5, 0, 0)}));
    EXPECT_FALSE(r.nets[0].tree.contains(cut));
    const std::vector<uint32_t> path = r.nets[0].tree.path_to(free_pin);
    EXPECT_EQ(r.nets[0].sink_delay[0], path_delay(g, path));
    EXPECT_TRUE(skerry_check_routing(g, nets, r).empty());
    EXPECT_TRUE(router.commit(r));
    EXPECT_EQ(router.owner(free_pin), 1u);
  }
}

// Two critical nets on one fast node, each with a slow way of its own: a
// critical sink weighs sharing at (1 - c) of its price, so the price must
// rise for a dozen passes before one of them takes its detour. Those passes
// leave the overuse as it was, and are no stall while the price of sharing
// for the most critical sink on it is still below a free node's.
TEST(skerryRouter, CriticalNetsOnASharedNodeAreNotGivenUpWhileThePriceRises)
{
  // sources 0 and 1, the fast node 2, slow nodes 3 (net 0) and 4 (net 1), sinks 5 and 6
  const SKERRY_EDGE_GRAPH g(7, {{0, 2}, {1, 2}, {0, 3}, {1, 4}, {2, 5}, {2, 6}, {3, 5}, {4, 6}},
                            {10, 10, 10, 110, 110, 10, 10});
  ASSERT_EQ(g.error(), "");
  const std::vector<SKERRY_NET> nets{make_net(0, 0, {5}, 1.0f), make_net(1, 1, {6}, 1.0f)};
  SKERRY_CONFIG c;
  c.stall_iterations = 5;
  const SKERRY_RESULT r = skerry_route(g, nets, c);
  ASSERT_TRUE(r.success) << r.describe();
  EXPECT_GT(r.iterations, 6) << "the sharing went on past the stall limit";
  EXPECT_TRUE(skerry_check_routing(g, nets, r).empty());
  std::set<uint32_t> middles{r.nets[0].tree.nodes[1].node, r.nets[1].tree.nodes[1].node};
  EXPECT_TRUE(middles == (std::set<uint32_t>{2, 3}) || middles == (std::set<uint32_t>{2, 4}));
}

// A node with hundreds of fan-outs (a hub): every sink behind it is reached,
// each through the one hub node that drives it, including sinks that have
// fan-out of their own and sinks the hub drives directly.
TEST(skerryRouter, WideFanoutNodesAreFollowed)
{
  // 0 -> 1 (hub) -> 2..601 (middles); middle k drives sink 602 + k/2 for
  // even k, and the hub drives sink 902 directly; sink 903 follows sink 902.
  std::vector<std::pair<uint32_t, uint32_t>> edges{{0, 1}, {1, 902}, {902, 903}};
  for (uint32_t m = 2; m < 602; ++m) {
    edges.emplace_back(1, m);
    if (m % 2 == 0) edges.emplace_back(m, 602 + (m - 2) / 2);
  }
  const SKERRY_EDGE_GRAPH g(904, edges, {});
  ASSERT_TRUE(g.error().empty()) << g.error();
  std::vector<uint32_t> sinks{902, 903, 602, 750, 901};
  const std::vector<SKERRY_NET> nets{make_net(1, 0, sinks)};
  const SKERRY_RESULT r = skerry_route(g, nets);
  ASSERT_TRUE(r.success) << r.describe();
  EXPECT_TRUE(skerry_check_routing(g, nets, r).empty());
  EXPECT_EQ(r.nets[0].tree.path_to(901), (std::vector<uint32_t>{0, 1, 600, 901}));
  EXPECT_EQ(r.nets[0].tree.path_to(903), (std::vector<uint32_t>{0, 1, 902, 903}));
}

// The same conflict on the real fabric: two LUT inputs whose every other
// fan-in is blocked must share one line.
TEST(skerryRouter, UnresolvableOveruseOnTheFabric)
{
  const RGV_ROUTE_GRAPH& g = small_graph();
  // Two inputs of one LAB that share a wire among their fan-ins.
  uint32_t a = 0, b = 0, common = SKERRY_NONE;
  for (int lut = 1; lut < 20 && common == SKERRY_NONE; ++lut) {
    a = lut_in(5, 3, 0, 0);
    b = lut_in(5, 3, lut, 0);
    for (uint32_t x : g.fanin(a))
      for (uint32_t y : g.fanin(b))
        if (x == y && g.element(x & RGV_EDGE_NODE_MASK).is_wire()) common = x & RGV_EDGE_NODE_MASK;
  }
  ASSERT_NE(common, SKERRY_NONE);
  SKERRY_ROUTER router(g, [] {
    SKERRY_CONFIG c;
    c.max_iterations = 8;
    return c;
  }());
  for (uint32_t sink : {a, b})
    for (uint32_t raw : g.fanin(sink))
      if ((raw & RGV_EDGE_NODE_MASK) != common) router.set_blocked(raw & RGV_EDGE_NODE_MASK);
  const std::vector<SKERRY_NET> nets{make_net(1, good_out(2, 5, 0), {a}), make_net(2, good_out(8, 1, 0), {b})};
  const SKERRY_RESULT r = router.route(nets);
  EXPECT_FALSE(r.success);
  EXPECT_LE(r.iterations, 8);
  ASSERT_FALSE(r.overused.empty());
  EXPECT_TRUE(std::any_of(r.overused.begin(), r.overused.end(), [&](const SKERRY_OVERUSE& o) {
    return o.node == common && o.nets == std::vector<uint32_t>{0, 1};
  })) << r.describe();
}

// Criticality trades nodes for delay; budgets pull a path's delay into range.
TEST(skerryRouter, CriticalityAndBudgetsChooseThePath)
{
  const RGV_ROUTE_GRAPH& g = small_graph();
  bool faster_somewhere = false;
  for (const PAIR& p : PAIRS) {
    const uint32_t src = good_out(p.sx, p.sy, p.slut), dst = lut_in(p.tx, p.ty, p.tlut, p.tin);
    SCOPED_TRACE(fmt::format("{} -> {}", src, dst));
    auto route_one = [&](float crit, SKERRY_DELAY_BUDGET budget) {
      std::vector<SKERRY_NET> nets{make_net(1, src, {dst}, crit)};
      nets[0].sinks[0].budget = budget;
      const SKERRY_RESULT r = skerry_route(g, nets);
      EXPECT_TRUE(r.success) << r.describe();
      EXPECT_TRUE(skerry_check_routing(g, nets, r).empty());
      return r.success ? r.nets[0].sink_delay[0] : -1;
    };
    const int32_t best = dijkstra_delay(g, src, dst);
    const int32_t critical = route_one(1.0f, {});
    const int32_t relaxed = route_one(0.0f, {});
    EXPECT_LE(critical, relaxed);
    EXPECT_LE(critical, best + best / 20) << "a critical sink gets (nearly) the fastest path";
    faster_somewhere |= critical < relaxed;
    // A maximum below the uncritical path's delay makes even an uncritical sink fast.
    if (relaxed > best) {
      EXPECT_LE(route_one(0.0f, {0, best}), best);
    }
    // A minimum forces a detour; a window is met from both sides.
    const int32_t min_delay = relaxed + 400;
    EXPECT_GE(route_one(0.0f, {min_delay, std::numeric_limits<int32_t>::max()}), min_delay);
    const int32_t in_window = route_one(0.5f, {min_delay, min_delay + 300});
    EXPECT_GE(in_window, min_delay);
    EXPECT_LE(in_window, min_delay + 300);
  }
  EXPECT_TRUE(faster_somewhere) << "criticality changed no path of the table";
}

// Same input, same output: twice on one router and once on a fresh one.
TEST(skerryRouter, RoutingIsDeterministic)
{
  const RGV_ROUTE_GRAPH& g = small_graph();
  std::vector<SKERRY_NET> nets;
  uint32_t id = 0;
  for (int i = 0; i < 24; ++i) {
    const int sx = 1 + (i * 5) % 9, sy = (i * 3) % 8;
    if (sx == 4) continue;  // RAM column
    std::vector<uint32_t> sinks;
    for (int k = 0; k < 1 + i % 4; ++k) sinks.push_back(lut_in(5 + k % 3, (i + 2 * k) % 8, (i + k) % 20, (i * 7 + k) % 8));
    nets.push_back(make_net(id++, good_out(sx, sy, i % 20), sinks, float(i % 5) / 4.0f));
  }
  SKERRY_ROUTER router(g);
  const SKERRY_RESULT a = router.route(nets);
  const SKERRY_RESULT b = router.route(nets);
  const SKERRY_RESULT c = skerry_route(g, nets);
  ASSERT_TRUE(a.success) << a.describe();
  for (const SKERRY_RESULT* other : {&b, &c}) {
    EXPECT_EQ(other->iterations, a.iterations);
    EXPECT_EQ(other->heap_pops, a.heap_pops);
    ASSERT_EQ(other->nets.size(), a.nets.size());
    for (size_t i = 0; i < a.nets.size(); ++i) {
      EXPECT_EQ(other->nets[i].tree, a.nets[i].tree) << "net " << i;
      EXPECT_EQ(other->nets[i].sink_delay, a.nets[i].sink_delay);
    }
  }
}

// The searches without delay budgets, bend costs or kept nets to rip up
// (and of those, the ones for sinks of criticality 0) run through code of
// their own; they must find exactly the paths of the general search. Asking
// for rip-ups of kept nets when there are none sends every search through
// the general code at the same costs.
// Many nets into the LABs of x 5 to 8 of the small member, every terminal
// used once, at criticalities 0, 0.5 and 1: they must negotiate.
std::vector<SKERRY_NET> contested_nets()
{
  std::vector<SKERRY_NET> nets;
  std::set<uint32_t> used;
  uint32_t id = 0;
  for (int i = 0; i < 60; ++i) {
    const uint32_t source = good_out(5 + i % 5, (i * 3) % 8, (i * 7) % 20);
    if (!used.insert(source).second) continue;
    std::vector<uint32_t> sinks;
    for (int k = 0; k < 1 + i % 4; ++k) {
      const uint32_t t = lut_in(5 + (i + k) % 4, (i + 2 * k) % 8, (i * 3 + 5 * k) % 20, (i * 7 + k) % 8);
      if (used.insert(t).second) sinks.push_back(t);
    }
    if (!sinks.empty()) nets.push_back(make_net(id++, source, sinks, float(i % 3) / 2.0f));
  }
  return nets;
}

TEST(skerryRouter, TheLeanSearchesFindTheGeneralSearchsPaths)
{
  const RGV_ROUTE_GRAPH& g = small_graph();
  // Criticality 0 takes the leanest search.
  const std::vector<SKERRY_NET> nets = contested_nets();
  SKERRY_CONFIG general;
  general.rip_up_kept_nets = true;
  const SKERRY_RESULT lean = skerry_route(g, nets);
  const SKERRY_RESULT full = skerry_route(g, nets, general);
  ASSERT_TRUE(lean.success) << lean.describe();
  ASSERT_GT(lean.iterations, 2) << "the nets should have to negotiate";
  EXPECT_EQ(full.iterations, lean.iterations);
  EXPECT_EQ(full.heap_pops, lean.heap_pops);
  ASSERT_EQ(full.nets.size(), lean.nets.size());
  for (size_t i = 0; i < lean.nets.size(); ++i) {
    EXPECT_EQ(full.nets[i].tree, lean.nets[i].tree) << "net " << i;
    EXPECT_EQ(full.nets[i].sink_delay, lean.nets[i].sink_delay) << "net " << i;
  }
}

// What the router keeps of a negotiation under way (the nets using each
// node, the nodes it takes as overused, every node's congestion cost)
// agrees with the trees after every pass and after the call. A call
// stopped while nodes are still shared reports the nodes its trees share,
// and leaves nothing behind: the next call on the router routes as a fresh
// router does.
TEST(skerryRouter, TheBookkeepingOfEveryPassAgreesWithTheTrees)
{
  const RGV_ROUTE_GRAPH& g = small_graph();
  const std::vector<SKERRY_NET> nets = contested_nets();
  SKERRY_ROUTER router(g);
  int passes = 0;
  router.set_pass_listener([&](const SKERRY_PASS&) {
    ++passes;
    EXPECT_EQ(router.audit(), std::vector<std::string>{}) << "after pass " << passes;
  });
  // Stopped after one and after two passes (nodes still shared), then
  // negotiated to the end.
  for (const int max_passes : {1, 2, 1000}) {
    SCOPED_TRACE(fmt::format("at most {} passes", max_passes));
    SKERRY_CONFIG c;
    c.max_iterations = max_passes;
    router.set_config(c);
    passes = 0;
    const SKERRY_RESULT r = router.route(nets);
    EXPECT_EQ(router.audit(), std::vector<std::string>{}) << "after the call";
    EXPECT_EQ(r.success, max_passes > 2) << r.describe();
    std::vector<SKERRY_TREE> trees;
    for (const SKERRY_NET_RESULT& n : r.nets) trees.push_back(n.tree);
    std::vector<uint32_t> overused;
    for (const SKERRY_OVERUSE& o : r.overused) overused.push_back(o.node);
    EXPECT_EQ(overused, shared_nodes(trees));
    const SKERRY_RESULT fresh = skerry_route(g, nets, c);
    EXPECT_EQ(fresh.heap_pops, r.heap_pops);
    ASSERT_EQ(fresh.nets.size(), r.nets.size());
    for (size_t i = 0; i < r.nets.size(); ++i) EXPECT_EQ(fresh.nets[i].tree, r.nets[i].tree) << "net " << i;
  }
  EXPECT_GT(passes, 2) << "the nets should have to negotiate";
}

// A sink added to a large routed net branches off the best point of the
// whole tree: with an admissible estimate the new branch costs what a search
// from every tree node at once finds (in wire units when not critical, in
// path delay from the source when fully critical), however far from the
// new sink the best branching point lies in the tree's order.
TEST(skerryRouter, ABranchOffALargeTreeStartsAtItsBestNode)
{
  const RGV_ROUTE_GRAPH& g = small_graph();
  const uint32_t src = good_out(2, 1, 0);
  std::vector<uint32_t> sinks;
  for (int x : {1, 3, 5, 6, 8, 9})
    for (int y = 0; y < 8; ++y) sinks.push_back(lut_in(x, y, (x + y) % 20, (x * 3 + y) % 8));
  SKERRY_CONFIG open = exact_config();
  open.bbox_margin = -1;  // the reference search knows no box
  const std::vector<SKERRY_NET> base{make_net(1, src, sinks)};
  const SKERRY_RESULT routed = skerry_route(g, base, open);
  ASSERT_TRUE(routed.success) << routed.describe();
  const SKERRY_TREE& tree = routed.nets[0].tree;
  ASSERT_GE(tree.size(), 100u) << "a tree large enough to be seeded by parts";

  // Delay from the source along the tree, node included.
  std::vector<int64_t> tree_delay(g.size(), -1);
  for (const SKERRY_TREE_NODE& tn : tree.nodes)
    tree_delay[tn.node] = (tn.parent == SKERRY_NONE ? 0 : tree_delay[tn.parent]) + g.delay(tn.node).max;
  // The least cost from any tree node (starting at `start` of it) to `to`,
  // through nodes outside the tree and the clock network.
  auto from_tree = [&](uint32_t to, auto start, auto weight) {
    std::vector<int64_t> dist(g.size(), std::numeric_limits<int64_t>::max());
    using ITEM = std::pair<int64_t, uint32_t>;
    std::priority_queue<ITEM, std::vector<ITEM>, std::greater<ITEM>> q;
    for (const SKERRY_TREE_NODE& tn : tree.nodes) {
      dist[tn.node] = start(tn.node);
      q.push({dist[tn.node], tn.node});
    }
    while (!q.empty()) {
      auto [d, u] = q.top();
      q.pop();
      if (d != dist[u]) continue;
      if (u == to) return d;
      for (uint32_t raw : g.fanout(u)) {
        const uint32_t v = raw & RGV_EDGE_NODE_MASK;
        if ((raw & RGV_EDGE_REDUNDANT_BIT) || is_clock_node(g, v) || tree_delay[v] >= 0) continue;
        if (d + weight(v) < dist[v]) {
          dist[v] = d + weight(v);
          q.push({dist[v], v});
        }
      }
    }
    return int64_t(-1);
  };

  int checked = 0;
  for (int x : {1, 2, 5, 7, 9})
    for (int y : {1, 4, 7}) {
      const uint32_t extra = lut_in(x, y, (3 * x + y) % 20, (x + 2 * y) % 8);
      if (tree_delay[extra] >= 0) continue;
      for (float crit : {0.0f, 1.0f}) {
        SCOPED_TRACE(fmt::format("sink at X{} Y{}, criticality {}", x, y, crit));
        std::vector<SKERRY_NET> nets = with_trees(base, routed);
        nets[0].sinks.push_back({extra, crit, {}, false, {}});
        const SKERRY_RESULT r = skerry_route(g, nets, open);
        ASSERT_TRUE(r.success) << r.describe();
        EXPECT_TRUE(skerry_check_routing(g, nets, r).empty());
        const std::vector<uint32_t> path = r.nets[0].tree.path_to(extra);
        ASSERT_FALSE(path.empty());
        if (crit == 1.0f) {
          EXPECT_EQ(r.nets[0].sink_delay.back(),
                    from_tree(extra, [&](uint32_t n) { return tree_delay[n]; }, [&](uint32_t n) { return int64_t(g.delay(n).max); }));
        } else {
          int64_t units = 0;
          for (uint32_t n : path)
            if (tree_delay[n] < 0) units += node_units(g, n);
          EXPECT_EQ(units, from_tree(extra, [](uint32_t) { return int64_t(0); }, [&](uint32_t n) { return node_units(g, n); }));
        }
        ++checked;
      }
    }
  EXPECT_GE(checked, 20);
}

// A clock pin drives a clock buffer input: any IO output that does
// (SKERRY_NONE: none).
uint32_t clock_pin(const RGV_ROUTE_GRAPH& g)
{
  uint32_t pin = SKERRY_NONE;
  for (uint32_t n = 0; n < g.size() && pin == SKERRY_NONE; ++n)
    if (g.kind(n) == DEV_ELEMENT_GCLK_IN)
      for (uint32_t raw : g.fanin(n))
        if (g.kind(raw & RGV_EDGE_NODE_MASK) == DEV_ELEMENT_CELL_OUT) pin = raw & RGV_EDGE_NODE_MASK;
  return pin;
}

// Only global nets enter the clock network.
TEST(skerryRouter, GlobalNetsUseTheClockNetwork)
{
  const RGV_ROUTE_GRAPH& g = small_graph();
  const uint32_t clock_sink = g.find(DEV_ELEMENT_LAB_CLK, 5, 5, 0, 0);
  ASSERT_NE(clock_sink, DEV_NODE_ID_MASK);
  const uint32_t pin = clock_pin(g);
  ASSERT_NE(pin, SKERRY_NONE);
  std::vector<SKERRY_NET> nets{make_net(1, pin, {clock_sink})};
  nets[0].global = true;
  const SKERRY_RESULT r = skerry_route(g, nets);
  ASSERT_TRUE(r.success) << r.describe();
  EXPECT_TRUE(skerry_check_routing(g, nets, r).empty());
  int muxes = 0;
  for (const SKERRY_TREE_NODE& tn : r.nets[0].tree.nodes) muxes += g.kind(tn.node) == DEV_ELEMENT_SCLKMUX_RE;
  EXPECT_EQ(muxes, 3) << "upper, middle and lower sector mux";

  nets[0].global = false;
  const SKERRY_RESULT ordinary = skerry_route(g, nets);
  EXPECT_FALSE(ordinary.success);
  ASSERT_EQ(ordinary.errors.size(), 1u);
  EXPECT_NE(ordinary.errors[0].find("clock network"), std::string::npos);
}

// A global connection from a cell across the die to a clock buffer's input,
// which the general routing drives: with global_estimate its search walks
// towards the input instead of through the whole box, and ends as legal.
// A sink the clock network drives is searched for as before.
TEST(skerryRouter, GlobalEstimateDirectsSearchesForInputsOffTheClockNetwork)
{
  const RGV_ROUTE_GRAPH& g = small_graph();
  uint32_t buffer = SKERRY_NONE;
  for (uint32_t n = 0; n < g.size() && buffer == SKERRY_NONE; ++n)
    if (g.kind(n) == DEV_ELEMENT_GCLK_IN)
      for (uint32_t raw : g.fanin(n))
        if (g.kind(raw & RGV_EDGE_NODE_MASK) != DEV_ELEMENT_CELL_OUT &&
            dev_element_info(g.kind(raw & RGV_EDGE_NODE_MASK))->cls != DEV_ELEMENT_CLASS_CLOCK)
          buffer = n;
  ASSERT_NE(buffer, SKERRY_NONE) << "a clock buffer input the general routing drives";
  const uint32_t clock_sink = g.find(DEV_ELEMENT_LAB_CLK, 5, 5, 0, 0);
  ASSERT_NE(clock_sink, DEV_NODE_ID_MASK);
  const uint32_t pin = clock_pin(g);
  ASSERT_NE(pin, SKERRY_NONE);
  SKERRY_CONFIG directed;
  directed.global_estimate = true;
  struct CASE {
    const char* what;
    uint32_t source, sink;
    bool fewer;  // the estimate applies: fewer pops; else the same search
  };
  const CASE cases[] = {
      {"far cell to the buffer's input", good_out(9, 6, 0), buffer, true},
      {"near cell to the buffer's input", good_out(2, 2, 1), buffer, true},
      {"clock pin to a LAB clock line", pin, clock_sink, false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SKERRY_NET> nets{make_net(1, c.source, {c.sink})};
    nets[0].global = true;
    const SKERRY_RESULT plain = skerry_route(g, nets);
    const SKERRY_RESULT r = skerry_route(g, nets, directed);
    ASSERT_TRUE(plain.success) << plain.describe();
    ASSERT_TRUE(r.success) << r.describe();
    EXPECT_TRUE(skerry_check_routing(g, nets, r).empty());
    if (c.fewer) {
      EXPECT_LT(r.heap_pops * 2, plain.heap_pops);
    } else {
      EXPECT_EQ(r.heap_pops, plain.heap_pops);
      EXPECT_EQ(r.nets[0].tree.nodes, plain.nets[0].tree.nodes);
    }
  }
}

// A clock net to the LAB clock lines of many LABs: the sinks whose line a
// node of the tree already drives take that edge without a search, and the
// tree is the one the full searches make (a search bounded by a heap limit
// always searches).
TEST(skerryRouter, ClockSinksDrivenByTheTreeTakeTheSearchsEdge)
{
  const RGV_ROUTE_GRAPH& g = small_graph();
  const uint32_t pin = clock_pin(g);
  ASSERT_NE(pin, SKERRY_NONE);
  std::vector<uint32_t> sinks;
  for (int y = 1; y <= 6; ++y)
    for (int x = 1; x <= 9; ++x)
      for (int i = 0; i < 3; ++i)
        if (const uint32_t s = g.find(DEV_ELEMENT_LAB_CLK, x, y, 0, i); s != DEV_NODE_ID_MASK) sinks.push_back(s);
  ASSERT_GE(sinks.size(), 30u);
  std::vector<SKERRY_NET> nets{make_net(1, pin, sinks)};
  nets[0].global = true;
  const SKERRY_RESULT r = skerry_route(g, nets);
  ASSERT_TRUE(r.success) << r.describe();
  EXPECT_TRUE(skerry_check_routing(g, nets, r).empty());
  SKERRY_CONFIG searching;
  searching.max_heap_ops = std::numeric_limits<int32_t>::max();
  const SKERRY_RESULT full = skerry_route(g, nets, searching);
  ASSERT_TRUE(full.success) << full.describe();
  EXPECT_EQ(r.nets[0].tree.nodes, full.nets[0].tree.nodes);
  EXPECT_EQ(r.nets[0].sink_delay, full.nets[0].sink_delay);
  EXPECT_EQ(r.searches, full.searches);
  EXPECT_LT(r.heap_pops * 2, full.heap_pops) << "most sinks hang off the tree";
}

// Bad input ends in a clear error and routes nothing.
TEST(skerryRouter, BadInputIsRefused)
{
  const RGV_ROUTE_GRAPH& g = small_graph();
  const uint32_t src = good_out(2, 2, 0), other = good_out(3, 3, 0);
  const uint32_t t1 = lut_in(5, 5, 0, 0), t2 = lut_in(5, 5, 1, 0);
  struct CASE {
    const char* what;
    std::vector<SKERRY_NET> nets;
    const char* expected;
  };
  auto net = [](uint32_t id, uint32_t s, std::vector<uint32_t> sinks) { return make_net(id, s, std::move(sinks)); };
  std::vector<CASE> cases = {
      {"source outside", {net(1, g.size() + 5, {t1})}, "outside the graph"},
      {"sink outside", {net(1, src, {0xFFFFFFF0u})}, "outside the graph"},
      {"no sinks", {net(1, src, {})}, "has no sinks"},
      {"sink twice", {net(1, src, {t1, t1})}, "names twice"},
      {"sink is the source", {net(1, src, {src})}, "names twice"},
      {"shared id", {net(1, src, {t1}), net(1, other, {t2})}, "share the id"},
      {"id too large", {net(SKERRY_BLOCKED, src, {t1})}, "above the largest id"},
      {"shared sink", {net(1, src, {t1}), net(2, other, {t1})}, "also a terminal of net 1"},
  };
  {
    CASE c{"criticality", {net(1, src, {t1})}, "outside [0, 1]"};
    c.nets[0].sinks[0].criticality = std::nanf("");
    cases.push_back(c);
  }
  {
    CASE c{"budget", {net(1, src, {t1})}, "min 500 ps above max 400 ps"};
    c.nets[0].sinks[0].budget = {500, 400};
    cases.push_back(c);
  }
  for (const auto& [what, alt] : {std::pair<const char*, uint32_t>{"alternative outside", 0xFFFFFFF0u},
                                  {"alternative is the sink", t1},
                                  {"alternative with fan-out", other}}) {
    CASE c{what, {net(1, src, {t1})}, alt == 0xFFFFFFF0u ? "outside the graph" : "not another input pin"};
    c.nets[0].sinks[0].alternatives = {alt};
    cases.push_back(c);
  }
  {
    CASE c{"alternative on a global net", {net(1, src, {t1})}, "a global net's sinks cannot take"};
    c.nets[0].global = true;
    c.nets[0].sinks[0].alternatives = {t2};
    cases.push_back(c);
  }
  {
    CASE c{"tree root", {net(1, src, {t1})}, "does not start at its source"};
    c.nets[0].tree.nodes = {{other, SKERRY_NONE}};
    cases.push_back(c);
  }
  {
    CASE c{"tree edge", {net(1, src, {t1})}, "does not drive"};
    c.nets[0].tree.nodes = {{src, SKERRY_NONE}, {t1, src}};
    cases.push_back(c);
  }
  {
    CASE c{"tree parent order", {net(1, src, {t1})}, "is not listed before it"};
    const uint32_t first = g.fanout(src)[0] & RGV_EDGE_NODE_MASK;
    c.nets[0].tree.nodes = {{src, SKERRY_NONE}, {first, t2}};
    cases.push_back(c);
  }
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const SKERRY_RESULT r = skerry_route(g, c.nets);
    EXPECT_FALSE(r.success);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_NE(r.errors[0].find(c.expected), std::string::npos) << r.errors[0];
    EXPECT_TRUE(r.nets.empty());
  }

  // Blocked terminals, nodes owned by nets outside the call, a bad config.
  SKERRY_ROUTER router(g);
  router.set_blocked(t1);
  router.set_owner(t2, 44);
  const std::vector<SKERRY_NET> one{net(1, src, {t1}), net(2, other, {t2})};
  const SKERRY_RESULT r = router.route(one);
  ASSERT_EQ(r.errors.size(), 2u);
  EXPECT_NE(r.errors[0].find("a blocked node"), std::string::npos);
  EXPECT_NE(r.errors[1].find("used by net 44"), std::string::npos);
  SKERRY_CONFIG bad;
  bad.max_iterations = 0;
  router.set_config(bad);
  router.set_blocked(t1, false);
  router.clear_owner(t2);
  const SKERRY_RESULT rc = router.route(one);
  ASSERT_EQ(rc.errors.size(), 1u);
  EXPECT_NE(rc.errors[0].find("skerry_max_iterations"), std::string::npos);
  // The occupancy calls refuse what they cannot do.
  EXPECT_FALSE(router.set_owner(g.size(), 1));
  EXPECT_FALSE(router.set_owner(src, SKERRY_BLOCKED));
  router.set_blocked(src);
  EXPECT_FALSE(router.set_owner(src, 3));
  EXPECT_EQ(router.owner(g.size() + 1), SKERRY_NONE);
}

}  // namespace

// Carry connections: each net from a carry output to the next position's
// carry input takes its one edge with one search step per net, whatever
// else competes for the fabric, and never costs another pass; a carry net
// whose sink is not the next position is unroutable at once.
TEST(skerryRouter, CarryNetsTakeTheirOneEdge)
{
  const RGV_ROUTE_GRAPH& g = small_graph();
  SKERRY_ROUTER router(g);
  auto carry = [&](uint16_t kind, int x, int y, int z) {
    const uint32_t n = g.find(kind, x, y, z, 0);
    if (n == DEV_NODE_ID_MASK) throw std::runtime_error("no carry element there");
    return n;
  };
  // A chain of 24 positions from (6, 5, 0) into the LAB below, and nets
  // across the same LABs over the general fabric.
  std::vector<SKERRY_NET> nets;
  std::vector<std::pair<uint32_t, uint32_t>> hops;
  for (int k = 0; k + 1 < 24; ++k) {
    const uint32_t from = carry(DEV_ELEMENT_CARRY_OUT, 6, 5 - k / 20, 3 * (k % 20));
    const uint32_t to = carry(DEV_ELEMENT_CARRY_IN, 6, 5 - (k + 1) / 20, 3 * ((k + 1) % 20));
    nets.push_back(make_net(uint32_t(k), from, {to}));
    hops.emplace_back(from, to);
  }
  // Alone: one pass, a pop or two per net.
  {
    SKERRY_ROUTER alone(g);
    const SKERRY_RESULT r = alone.route(nets);
    ASSERT_TRUE(r.success) << r.describe();
    EXPECT_EQ(r.passes.size(), 1u);
    EXPECT_LE(r.heap_pops, 2 * nets.size());
  }
  for (int k = 0; k < 8; ++k)
    nets.push_back(make_net(100 + uint32_t(k), good_out(5, 5, k), {lut_in(6, 5, k, 1), lut_in(6, 4, k, 2)}));
  const SKERRY_RESULT r = router.route(nets);
  ASSERT_TRUE(r.success) << r.describe();
  for (size_t k = 0; k < hops.size(); ++k) {
    const SKERRY_TREE& t = r.nets[k].tree;
    ASSERT_EQ(t.nodes.size(), 2u) << k;
    EXPECT_EQ(t.nodes[0].node, hops[k].first);
    EXPECT_EQ(t.nodes[1].node, hops[k].second);
    EXPECT_EQ(r.nets[k].sink_delay[0], g.delay(hops[k].first).max + g.delay(hops[k].second).max) << k;
  }
  EXPECT_TRUE(skerry_check_routing(g, nets, r).empty());
  // A sink two positions on: no path, found without a search of the fabric.
  SKERRY_ROUTER fresh(g);
  const SKERRY_NET broken = make_net(1, carry(DEV_ELEMENT_CARRY_OUT, 6, 5, 0), {carry(DEV_ELEMENT_CARRY_IN, 6, 5, 6)});
  const SKERRY_RESULT b = fresh.route(std::span(&broken, 1));
  ASSERT_EQ(b.unroutable.size(), 1u) << b.describe();
  EXPECT_NE(b.unroutable[0].reason.find("no path"), std::string::npos);
  EXPECT_LT(b.heap_pops, 10u);
}

// The router builds its node records as the searches reach them: on a graph
// of many thousand nodes, owners set before any search (the far end of a
// ladder blocked, a rung owned by a net outside the call) hold, nodes no
// search reached report no owner, and a net across the whole graph routes
// as on a graph whose records were all needed at once.
TEST(skerryRouter, RecordsBuiltAsNeededKeepOwnersAndPaths)
{
  // Two rails 0..n-1 and n..2n-1 with rungs both ways every 100 nodes.
  constexpr uint32_t n = 6000;
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  for (uint32_t i = 0; i + 1 < n; ++i) {
    edges.emplace_back(i, i + 1);
    edges.emplace_back(n + i, n + i + 1);
  }
  for (uint32_t i = 0; i < n; i += 100) {
    edges.emplace_back(i, n + i);
    edges.emplace_back(n + i, i);
  }
  const SKERRY_EDGE_GRAPH g(2 * n, edges, std::vector<int32_t>(2 * n, 10));
  ASSERT_TRUE(g.error().empty()) << g.error();
  struct CASE {
    const char* what;
    std::vector<uint32_t> blocked, owned;  // before the call
    uint32_t avoided;                      // a node the path must not take (SKERRY_NONE: any)
  };
  const CASE cases[] = {
      {"nothing set", {}, {}, SKERRY_NONE},
      {"rail A blocked far out", {4500}, {}, 4500},
      {"rail A owned far out", {}, {5200}, 5200},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SKERRY_ROUTER router(g);
    EXPECT_EQ(router.owner(9000), SKERRY_NONE);  // never needed
    for (uint32_t b : c.blocked) EXPECT_TRUE(router.set_blocked(b));
    for (uint32_t o : c.owned) EXPECT_TRUE(router.set_owner(o, 77));
    for (uint32_t b : c.blocked) EXPECT_TRUE(router.is_blocked(b));
    for (uint32_t o : c.owned) EXPECT_EQ(router.owner(o), 77u);
    const std::vector<SKERRY_NET> nets{make_net(1, 0, {n - 1})};
    const SKERRY_RESULT r = router.route(nets);
    ASSERT_TRUE(r.success) << r.describe();
    const std::vector<uint32_t> path = r.nets[0].tree.path_to(n - 1);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), 0u);
    EXPECT_EQ(path.back(), n - 1);
    EXPECT_EQ(std::count(path.begin(), path.end(), c.avoided), 0);
    // Straight along rail A unless a node of it is taken: then over to rail
    // B before it and back after it, two rungs more.
    EXPECT_EQ(path.size(), c.avoided == SKERRY_NONE ? size_t(n) : size_t(n + 2));
    EXPECT_TRUE(skerry_check_routing(g, nets, r).empty());
    EXPECT_TRUE(router.commit(r));
    EXPECT_EQ(router.owner(n - 1), 1u);
    router.clear_occupancy();
    EXPECT_EQ(router.owner(n - 1), SKERRY_NONE);
    for (uint32_t b : c.blocked) EXPECT_FALSE(router.is_blocked(b));
  }
}

// The router's per-node state follows what the calls need: a net in the
// middle of a long graph builds the records and lists of the few blocks of
// nodes around it, not of the graph, and so does a query or an owner set
// far away (one block each).
TEST(skerryRouter, StateGrowsWithTheNodesUsedOnly)
{
  constexpr uint32_t n = 100000;  // one rail 0 -> n-1
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  for (uint32_t i = 0; i + 1 < n; ++i) edges.emplace_back(i, i + 1);
  const SKERRY_EDGE_GRAPH g(n, edges, std::vector<int32_t>(n, 10));
  ASSERT_TRUE(g.error().empty()) << g.error();
  constexpr size_t whole = size_t(n) * 64;  // a 64-byte record per node
  SKERRY_ROUTER router(g);
  EXPECT_LT(router.state_bytes(), size_t(64));  // nothing built yet
  EXPECT_EQ(router.owner(90000), SKERRY_NONE);  // a query builds nothing
  EXPECT_LT(router.state_bytes(), size_t(64));
  const std::vector<SKERRY_NET> nets{make_net(1, 50000, {50010})};
  const SKERRY_RESULT r = router.route(nets);
  ASSERT_TRUE(r.success) << r.describe();
  EXPECT_EQ(r.nets[0].tree.path_to(50010).size(), 11u);
  const size_t after_route = router.state_bytes();
  EXPECT_GT(after_route, size_t(11 * 64));  // the path's records at least
  EXPECT_LT(after_route, whole / 40);       // a block or two of the graph's
  // Occupancy far away builds no block (a routed design's kept routes mark
  // nodes all over the die); a search that reaches the node sees it.
  ASSERT_TRUE(router.set_owner(99000, 7));
  EXPECT_EQ(router.state_bytes(), after_route);
  EXPECT_EQ(router.owner(99000), 7u);
  EXPECT_EQ(router.owner(50005), SKERRY_NONE);  // routed, not committed
  const SKERRY_RESULT through = router.route(std::vector<SKERRY_NET>{make_net(2, 98990, {99010})});
  EXPECT_FALSE(through.success);  // the rail's only path holds net 7's node
  EXPECT_GT(router.state_bytes(), after_route);
  EXPECT_LT(router.state_bytes() - after_route, whole / 40);
  EXPECT_EQ(router.owner(99000), 7u);  // moved into the block's record
  ASSERT_TRUE(router.clear_owner(99000));
  EXPECT_TRUE(router.route(std::vector<SKERRY_NET>{make_net(2, 98990, {99010})}).success);
  // The records keep their node: the net routes again the same way.
  const SKERRY_RESULT again = router.route(nets);
  ASSERT_TRUE(again.success) << again.describe();
  EXPECT_EQ(again.nets[0].tree.path_to(50010), r.nets[0].tree.path_to(50010));
}

// A node's list of live fan-out is made when a search first expands it,
// not when its block is built: a search labels every node around the ones
// it expands (their records are needed) and expands few of them. A hub
// drives 1000 middles, each of which drives the same 50 nodes before the
// sink; the search expands the hub and the one fast middle, so it makes
// their lists, not the 1000 lists of 50 entries of the middles only
// labelled. A middle expanded later makes its list then, and routes as
// well.
TEST(skerryRouter, FanOutListsAreMadeForTheNodesExpandedOnly)
{
  constexpr uint32_t middles = 1000, fan = 50;
  constexpr uint32_t first_fan = 1 + middles, sink = first_fan + fan;
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  for (uint32_t m = 1; m <= middles; ++m) {
    edges.emplace_back(0, m);
    for (uint32_t f = first_fan; f < sink; ++f) edges.emplace_back(m, f);
  }
  for (uint32_t f = first_fan; f < sink; ++f) edges.emplace_back(f, sink);
  std::vector<int32_t> delay(sink + 1, 10);
  for (uint32_t m = 2; m <= middles; ++m) delay[m] = 1000;  // middle 1 is the fast one
  const SKERRY_EDGE_GRAPH g(sink + 1, edges, delay);
  ASSERT_TRUE(g.error().empty()) << g.error();
  SKERRY_CONFIG config = exact_config();
  SKERRY_ROUTER router(g, config);
  const std::vector<SKERRY_NET> nets{make_net(1, 0, {sink}, 1.0f)};
  const SKERRY_RESULT r = router.route(nets);
  ASSERT_TRUE(r.success) << r.describe();
  const std::vector<uint32_t> path = r.nets[0].tree.path_to(sink);
  ASSERT_EQ(path.size(), 4u);
  EXPECT_EQ(path[1], 1u);
  // Every block of the graph is built (64 records of 64 bytes each); the
  // middles' lists alone would take 200 kB.
  const size_t records = size_t((sink + 64) / 64) * 64 * 64;
  EXPECT_LT(router.state_bytes(), records + 20 * 1024);
  // With middle 1 taken, the search expands a slow middle: its list is
  // made now and leads to the sink.
  ASSERT_TRUE(router.set_blocked(1));
  const SKERRY_RESULT around = router.route(nets);
  ASSERT_TRUE(around.success) << around.describe();
  const std::vector<uint32_t> slow = around.nets[0].tree.path_to(sink);
  ASSERT_EQ(slow.size(), 4u);
  EXPECT_GE(slow[1], 2u);
  EXPECT_LE(slow[1], middles);
  EXPECT_TRUE(skerry_check_routing(g, nets, around).empty());
}

namespace {
// Nets between the LABs of columns [x0, x1] of ZX2M: a LUT output each,
// to one to four LUT inputs, none shared.
std::vector<SKERRY_NET> nets_in_columns(const RGV_ROUTE_GRAPH& g, int x0, int x1, size_t count, uint32_t seed)
{
  std::vector<uint32_t> outs, ins;
  for (int x = x0; x <= x1; ++x)
    for (int y = 0; y < g.height(); ++y)
      for (int lut = 0; lut < 20; ++lut) {
        const uint32_t o = g.find(DEV_ELEMENT_CELL_OUT, x, y, 3 * lut, 0);
        if (o != DEV_NODE_ID_MASK) outs.push_back(o);
        for (int i = 0; i < 8; ++i) {
          const uint32_t n = g.find(DEV_ELEMENT_LAB_RE, x, y, 3 * lut, i);
          if (n != DEV_NODE_ID_MASK) ins.push_back(n);
        }
      }
  std::vector<SKERRY_NET> nets;
  std::set<uint32_t> used;
  uint32_t r = seed;
  auto next = [&r] { return r = r * 1664525u + 1013904223u; };
  while (nets.size() < count && !outs.empty()) {
    const uint32_t src = outs[(next() >> 8) % outs.size()];
    if (!used.insert(src).second) continue;
    std::vector<uint32_t> sinks;
    const size_t k = 1 + (next() >> 8) % 4;
    while (sinks.size() < k) {
      const uint32_t s = ins[(next() >> 8) % ins.size()];
      if (used.insert(s).second) sinks.push_back(s);
    }
    nets.push_back(make_net(uint32_t(nets.size() + 1), src, sinks, float((next() >> 8) % 100) / 100.0f));
  }
  return nets;
}
}  // namespace

// On a graph of an area (dev_set_route_graph_area) a design that fits the
// area routes exactly as on the whole die's graph: the same searches, heap
// pops and trees, no search leaving the area. An area too narrow for the
// searches is reported (area_exits), its searches stay inside it and its
// routes are sound on the whole die's graph; a sink outside the area is
// refused by name.
TEST(skerryRouter, AreaGraphRoutesAsTheWholeDieWhereTheDesignFits)
{
  auto built = DEV_DEVICE::build("ZX2M");
  ASSERT_TRUE(built) << built.error;
  const DEV_DIE_INFO* die = (*built)->get_die(0);
  const RGV_ROUTE_GRAPH& g = *die->get_rgv_die_info()->get_route_graph();
  const int x0 = g.width() / 2 - 3, x1 = g.width() / 2 + 3;
  const std::vector<SKERRY_NET> nets = nets_in_columns(g, x0, x1, 120, 7);
  SKERRY_RESULT whole;
  {
    SKERRY_ROUTER router(g);
    whole = router.route(nets);
  }
  ASSERT_TRUE(whole.success) << whole.describe();
  EXPECT_EQ(whole.area_exits, 0u);
  auto route_on = [&](const RGV_GRAPH_AREA& area) {
    dev_set_route_graph_area(die, area);
    SKERRY_ROUTER router(g);
    return router.route(nets);
  };
  const RGV_GRAPH_AREA area = skerry_route_area(g, nets, SKERRY_CONFIG{});
  EXPECT_LT(area.tile_count(), size_t(g.width()) * size_t(g.height()));
  EXPECT_TRUE(area.has_tile(x0, 0) && area.has_tile(x1, g.height() - 1));
  EXPECT_FALSE(area.has_tile(0, 0));  // 16 columns beyond the terminals at most: box margin 3, H12, one
  const SKERRY_RESULT fits = route_on(area);
  ASSERT_TRUE(fits.success) << fits.describe();
  EXPECT_EQ(fits.area_exits, 0u);
  EXPECT_EQ(fits.iterations, whole.iterations);
  EXPECT_EQ(fits.searches, whole.searches);
  EXPECT_EQ(fits.heap_pops, whole.heap_pops);
  ASSERT_EQ(fits.nets.size(), whole.nets.size());
  for (size_t i = 0; i < nets.size(); ++i) {
    ASSERT_EQ(fits.nets[i].tree.nodes.size(), whole.nets[i].tree.nodes.size()) << "net " << i;
    for (size_t k = 0; k < fits.nets[i].tree.nodes.size(); ++k) {
      EXPECT_EQ(fits.nets[i].tree.nodes[k].node, whole.nets[i].tree.nodes[k].node);
      EXPECT_EQ(fits.nets[i].tree.nodes[k].parent, whole.nets[i].tree.nodes[k].parent);
    }
    EXPECT_EQ(fits.nets[i].sink_delay, whole.nets[i].sink_delay);
  }

  // The design's own columns only: searches at the border meet the area's
  // edge and stay inside it (no node but a net's source, whose fan-out the
  // graph holds in part, is taken into a route), so the routes are those of
  // a smaller graph, sound on the whole die's.
  const SKERRY_RESULT narrow = route_on(RGV_GRAPH_AREA::columns(x0, x1));
  EXPECT_GT(narrow.area_exits, 0u);
  size_t partial = 0;
  for (const SKERRY_NET_RESULT& r : narrow.nets)
    for (const SKERRY_TREE_NODE& n : r.tree.nodes)
      if (n.parent != SKERRY_NONE && !g.fanout_complete(n.node)) ++partial;
  EXPECT_EQ(partial, 0u);
  dev_set_route_graph_area(die, RGV_GRAPH_AREA::whole_die());
  if (narrow.success) {
    const std::vector<std::string> problems = skerry_check_routing(g, nets, narrow);
    EXPECT_TRUE(problems.empty()) << problems.front();
  } else {
    EXPECT_NE(narrow.describe().find("route on the whole die's graph"), std::string::npos) << narrow.describe();
  }

  // A sink beyond the area.
  std::vector<SKERRY_NET> far = nets;
  far[0].sinks[0].node = g.find(DEV_ELEMENT_BLOCK_RE, 0, 1, 2, 0);
  ASSERT_NE(far[0].sinks[0].node, DEV_NODE_ID_MASK);
  dev_set_route_graph_area(die, area);
  {
    SKERRY_ROUTER router(g);
    const SKERRY_RESULT r = router.route(far);
    ASSERT_EQ(r.errors.size(), 1u) << r.describe();
    EXPECT_NE(r.errors.front().find("outside the tiles whose edges the graph holds"), std::string::npos)
        << r.errors.front();
  }
  dev_set_route_graph_area(die, RGV_GRAPH_AREA::whole_die());
}
