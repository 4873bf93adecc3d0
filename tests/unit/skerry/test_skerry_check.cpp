// The connectivity checker finds what is broken in routed trees.
#include <functional>

#include "skerry_test_util.h"

namespace {

// Two routed nets on the small member.
std::vector<SKERRY_NET> routed_pair()
{
  std::vector<SKERRY_NET> nets{make_net(1, good_out(2, 2, 0), {lut_in(6, 5, 0, 0), lut_in(6, 5, 1, 3)}),
                               make_net(2, good_out(3, 6, 0), {lut_in(8, 1, 2, 4)})};
  const SKERRY_RESULT r = skerry_route(small_graph(), nets);
  if (!r.success) throw std::runtime_error(r.describe());
  return with_trees(nets, r);
}

TEST(skerryCheck, FindsEveryKindOfBrokenRouting)
{
  const RGV_ROUTE_GRAPH& g = small_graph();
  const std::vector<SKERRY_NET> good = routed_pair();
  ASSERT_TRUE(skerry_check_routing(g, good).empty());
  ASSERT_GE(good[0].tree.size(), 4u);

  using EDIT = std::function<void(std::vector<SKERRY_NET>&)>;
  struct CASE {
    const char* what;
    EDIT edit;
    const char* expected;
  };
  auto n0 = [](std::vector<SKERRY_NET>& n) -> SKERRY_TREE& { return n[0].tree; };
  const CASE cases[] = {
      {"no edge to the parent",
       [&](auto& n) { n0(n).nodes.back().parent = n0(n).nodes[0].node; },  // the sink hangs off the source
       "does not drive"},
      {"parent not in the tree", [&](auto& n) { n0(n).nodes.back().parent = good_out(9, 0, 0); }, "is not in the tree"},
      {"cycle",
       [&](auto& n) {
         // The first node after the source points at a node below it.
         auto& nodes = n0(n).nodes;
         nodes[1].parent = nodes[2].node;
       },
       "cycle"},
      {"root is not the source", [&](auto& n) { n0(n).nodes[0].node = good_out(9, 0, 1); }, "is not the source"},
      {"sink not reached",
       [&](auto& n) {
         n[1].sinks.push_back({lut_in(9, 7, 0, 0), 0.0f, {}, false, {}});
       },
       "is not reached"},
      {"node twice", [&](auto& n) { n0(n).nodes.push_back(n0(n).nodes[1]); }, "appears twice"},
      {"node of two nets",
       [&](auto& n) {
         // Net 2 also claims net 1's first node after the source, hanging it off its own source.
         n[1].tree.nodes.push_back({n0(n).nodes[1].node, n[1].source});
       },
       "is used by net 1 and net 2"},
      {"no routing", [&](auto& n) { n[1].tree.nodes.clear(); }, "has no routing"},
      {"node outside the graph",
       [&](auto& n) {
         n[1].tree.nodes.push_back({g.size() + 3, n[1].source});
       },
       "outside the graph"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SKERRY_NET> nets = good;
    c.edit(nets);
    const std::vector<std::string> problems = skerry_check_routing(g, nets);
    ASSERT_FALSE(problems.empty());
    EXPECT_TRUE(std::any_of(problems.begin(), problems.end(),
                            [&](const std::string& p) { return p.find(c.expected) != std::string::npos; }))
        << problems[0];
  }
}

// The result form checks the result's trees against the call's nets.
TEST(skerryCheck, ChecksResultTrees)
{
  const SKERRY_EDGE_GRAPH g(4, {{0, 1}, {1, 2}, {0, 3}}, {});
  const std::vector<SKERRY_NET> nets{make_net(1, 0, {2})};
  SKERRY_RESULT r = skerry_route(g, nets);
  ASSERT_TRUE(r.success);
  EXPECT_TRUE(skerry_check_routing(g, nets, r).empty());
  r.nets[0].tree.nodes = {{0, SKERRY_NONE}, {3, 0}, {2, 3}};
  const std::vector<std::string> problems = skerry_check_routing(g, nets, r);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0], "net 1: node 3 does not drive node 2 (no such edge)");
  r.nets.clear();
  EXPECT_EQ(skerry_check_routing(g, nets, r).size(), 1u);
}

// A register on node 2 splits a connection: net 1 ends there, net 2 starts
// there. Together in one call or one after the other, the node is net 1's;
// no other net may use it, and a net starting at a register that no net
// ends at is a fault of the routing.
TEST(skerryCheck, RegisterSourceIsTheSinkOfTheNetEndingThere)
{
  // 0 -> 1 -> 2 -> 3 -> 4, and 5 -> 2 as another way into the register's node.
  const SKERRY_EDGE_GRAPH g(6, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {5, 2}}, {});
  SKERRY_NET in = make_net(1, 0, {2});
  SKERRY_NET out = make_net(2, 2, {4});
  out.register_source = true;
  const std::vector<SKERRY_NET> both{in, out};
  SKERRY_ROUTER router(g);
  SKERRY_RESULT r = router.route(both);
  ASSERT_TRUE(r.success) << r.describe();
  EXPECT_EQ(r.nets[1].tree.nodes, (std::vector<SKERRY_TREE_NODE>{{2, SKERRY_NONE}, {3, 2}, {4, 3}}));
  std::vector<SKERRY_NET> routed = with_trees(both, r);
  EXPECT_EQ(skerry_check_routing(g, routed), std::vector<std::string>{});
  ASSERT_TRUE(router.commit(r));
  EXPECT_EQ(router.owner(2), 1u);
  EXPECT_EQ(router.owner(3), 2u);

  // Net 2 again, alone, around net 1's committed routing.
  out.sinks[0].reroute = true;
  out.tree = routed[1].tree;
  SKERRY_RESULT again = router.route(std::vector<SKERRY_NET>{out});
  EXPECT_TRUE(again.success) << again.describe();
  // Without the mark the source is a node of another net.
  SKERRY_NET plain = out;
  plain.register_source = false;
  EXPECT_FALSE(router.route(std::vector<SKERRY_NET>{plain}).errors.empty());

  std::vector<SKERRY_NET> lone{routed[1]};
  ASSERT_EQ(skerry_check_routing(g, lone).size(), 1u);
  EXPECT_EQ(skerry_check_routing(g, lone)[0], "net 2 starts at the register on node 2, which no net ends at");
  std::vector<SKERRY_NET> shared = routed;
  SKERRY_NET third = make_net(3, 5, {});
  third.tree.nodes = {{5, SKERRY_NONE}, {2, 5}};
  shared.push_back(third);
  const std::vector<std::string> problems = skerry_check_routing(g, shared);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0], "node 2 is used by net 1 and net 3");
}

}  // namespace
