// Incremental routing: a call routes only the nets it is given, keeps the
// paths of a net's other sinks, and never touches nets outside the call
// (unless fixed nets may be ripped up).
#include <algorithm>
#include <set>

#include "skerry_test_util.h"

namespace {

// A routed base design on the small member, committed to a router.
struct BASE {
  SKERRY_ROUTER router{small_graph()};
  std::vector<SKERRY_NET> nets;

  BASE()
  {
    uint32_t id = 10;
    for (int i = 0; i < 20; ++i) {
      const int sx = (i % 2) ? 2 : 3, tx = (i % 2) ? 8 : 6;
      std::vector<uint32_t> sinks{lut_in(tx, 2 + i % 4, i, 0)};
      if (i % 3 == 0) sinks.push_back(lut_in(tx + 1, 3, i, 1));
      if (i % 5 == 0) sinks.push_back(lut_in(tx, 6, i, 2));
      nets.push_back(make_net(id++, good_out(sx, 1 + i % 6, i), sinks));
    }
    const SKERRY_RESULT r = router.route(nets);
    if (!r.success || !router.commit(r)) throw std::runtime_error(r.describe());
    nets = with_trees(nets, r);
  }

  std::vector<uint32_t> owners() const
  {
    std::vector<uint32_t> out(router.num_nodes());
    for (uint32_t n = 0; n < out.size(); ++n) out[n] = router.owner(n);
    return out;
  }
};

TEST(skerryIncremental, CommitRecordsOwners)
{
  BASE base;
  EXPECT_TRUE(skerry_check_routing(small_graph(), base.nets).empty());
  size_t owned = 0;
  for (uint32_t n = 0; n < base.router.num_nodes(); ++n) owned += base.router.owner(n) != SKERRY_NONE;
  size_t used = 0;
  for (const SKERRY_NET& net : base.nets) {
    used += net.tree.size();
    for (const SKERRY_TREE_NODE& tn : net.tree.nodes) EXPECT_EQ(base.router.owner(tn.node), net.id);
  }
  EXPECT_EQ(owned, used);
}

// A new net routed alone avoids every committed net; the call changes no
// occupancy until its result is committed.
TEST(skerryIncremental, NewNetAvoidsCommittedNets)
{
  BASE base;
  const std::vector<uint32_t> before = base.owners();
  const std::vector<SKERRY_NET> extra{make_net(500, good_out(3, 3, 19), {lut_in(6, 3, 19, 0), lut_in(8, 4, 19, 3)})};
  const SKERRY_RESULT r = base.router.route(extra);
  ASSERT_TRUE(r.success) << r.describe();
  ASSERT_EQ(r.nets.size(), 1u);
  EXPECT_EQ(base.owners(), before);
  for (const SKERRY_TREE_NODE& tn : r.nets[0].tree.nodes) EXPECT_EQ(before[tn.node], SKERRY_NONE);

  std::vector<SKERRY_NET> all = base.nets;
  all.push_back(extra[0]);
  all.back().tree = r.nets[0].tree;
  EXPECT_TRUE(skerry_check_routing(small_graph(), all).empty());

  ASSERT_TRUE(base.router.commit(r));
  const std::vector<uint32_t> after = base.owners();
  for (uint32_t n = 0; n < after.size(); ++n) {
    if (r.nets[0].tree.contains(n)) EXPECT_EQ(after[n], 500u);
    else EXPECT_EQ(after[n], before[n]);
  }
}

// Rerouting one sink keeps the paths to the others; adding a sink keeps the
// whole tree and branches off it.
TEST(skerryIncremental, NetKeepsThePathsOfItsOtherSinks)
{
  BASE base;
  const RGV_ROUTE_GRAPH& g = small_graph();
  // Net 10 has three sinks.
  SKERRY_NET net = base.nets[0];
  ASSERT_EQ(net.sinks.size(), 3u);

  // Reroute sink 1 around a node of its current path.
  const std::vector<uint32_t> old1 = net.tree.path_to(net.sinks[1].node);
  const uint32_t avoid = old1[old1.size() - 2];
  const bool shared_with_others = net.tree.path_to(net.sinks[0].node).size() > 0 &&
                                  (std::ranges::count(net.tree.path_to(net.sinks[0].node), avoid) ||
                                   std::ranges::count(net.tree.path_to(net.sinks[2].node), avoid));
  ASSERT_FALSE(shared_with_others) << "the fixture should avoid a node only sink 1 uses";
  base.router.set_blocked(avoid);
  ASSERT_TRUE(base.router.is_blocked(avoid));
  // Blocking a node the call would keep is refused; rerouting the sink behind it is not.
  const SKERRY_RESULT refused = base.router.route(std::span(&net, 1));
  ASSERT_EQ(refused.errors.size(), 1u);
  EXPECT_NE(refused.errors[0].find("kept routing of net 10"), std::string::npos) << refused.errors[0];
  net.sinks[1].reroute = true;
  const SKERRY_RESULT r = base.router.route(std::span(&net, 1));
  ASSERT_TRUE(r.success) << r.describe();
  const SKERRY_TREE& tree = r.nets[0].tree;
  EXPECT_TRUE(r.nets[0].changed);
  EXPECT_FALSE(tree.contains(avoid));
  for (int s : {0, 2}) EXPECT_EQ(tree.path_to(net.sinks[s].node), net.tree.path_to(net.sinks[s].node));
  EXPECT_NE(tree.path_to(net.sinks[1].node), old1);
  EXPECT_TRUE(std::ranges::count(r.nets[0].released, avoid));
  for (uint32_t v : r.nets[0].released) EXPECT_FALSE(tree.contains(v));
  for (const SKERRY_TREE_NODE& tn : tree.nodes) {
    const uint32_t o = base.router.owner(tn.node);
    EXPECT_TRUE(o == SKERRY_NONE || o == net.id) << "node " << tn.node << " of net " << o;
  }
  base.router.set_blocked(avoid, false);
  ASSERT_TRUE(base.router.commit(r));
  EXPECT_EQ(base.router.owner(avoid), SKERRY_NONE);
  net.tree = tree;
  net.sinks[1].reroute = false;
  base.nets[0] = net;
  EXPECT_TRUE(skerry_check_routing(g, base.nets).empty());

  // A new sink on a routed net: nothing is released, the old tree stays whole.
  SKERRY_NET grown = base.nets[1];
  grown.sinks.push_back({lut_in(9, 5, 17, 6), 0.0f, {}, false, {}});
  const SKERRY_RESULT r2 = base.router.route(std::span(&grown, 1));
  ASSERT_TRUE(r2.success) << r2.describe();
  EXPECT_TRUE(r2.nets[0].released.empty());
  const SKERRY_TREE& t2 = r2.nets[0].tree;
  EXPECT_TRUE(std::equal(grown.tree.nodes.begin(), grown.tree.nodes.end(), t2.nodes.begin()));
  const std::vector<uint32_t> new_path = t2.path_to(grown.sinks.back().node);
  EXPECT_EQ(new_path.front(), grown.source);
  EXPECT_EQ(r2.nets[0].sink_delay.back(), path_delay(g, new_path));
}

// Several new nets squeezed between committed ones still negotiate among
// themselves; the committed nets keep their nodes.
TEST(skerryIncremental, NewNetsNegotiateAroundKeptOnes)
{
  BASE base;
  const std::vector<uint32_t> before = base.owners();
  std::vector<SKERRY_NET> nets;
  const std::vector<uint32_t> sources = good_outs(6, 5, 10);
  for (int i = 0; i < 10; ++i) nets.push_back(make_net(uint32_t(600 + i), sources[size_t(i)], {lut_in(8, 5, (i + 5) % 20, i % 8)}));
  const SKERRY_RESULT r = base.router.route(nets);
  ASSERT_TRUE(r.success) << r.describe();
  EXPECT_GT(r.iterations, 1) << "the new nets compete with each other";
  std::vector<SKERRY_TREE> trees;
  for (const SKERRY_NET_RESULT& n : r.nets) trees.push_back(n.tree);
  EXPECT_TRUE(shared_nodes(trees).empty());
  for (const SKERRY_TREE& t : trees)
    for (const SKERRY_TREE_NODE& tn : t.nodes) EXPECT_EQ(before[tn.node], SKERRY_NONE);
}

// A fixed net in the call is an obstacle, unless ripping up uncritical kept
// nets is allowed; the nodes of nets outside the call always are.
TEST(skerryIncremental, RippingUpKeptNetsIsAnOption)
{
  // Kept net: 0 -> 2 -> 4 (or the slower 0 -> 3 -> 4). New net: 1 -> 2 -> 5, nothing else.
  const SKERRY_EDGE_GRAPH g(6, {{0, 2}, {0, 3}, {2, 4}, {3, 4}, {1, 2}, {2, 5}}, {10, 10, 10, 40, 10, 10});
  ASSERT_EQ(g.error(), "");
  SKERRY_NET kept = make_net(1, 0, {4});
  kept.tree.nodes = {{0, SKERRY_NONE}, {2, 0}, {4, 2}};
  kept.fixed = true;
  const SKERRY_NET fresh = make_net(2, 1, {5});

  struct CASE {
    const char* what;
    bool option;
    float kept_criticality;
    bool routed;
  };
  for (const CASE c : {CASE{"option off", false, 0.1f, false}, CASE{"uncritical", true, 0.1f, true},
                       CASE{"critical", true, 0.9f, false}}) {
    SCOPED_TRACE(c.what);
    SKERRY_CONFIG cfg;
    cfg.rip_up_kept_nets = c.option;
    std::vector<SKERRY_NET> nets{kept, fresh};
    nets[0].sinks[0].criticality = c.kept_criticality;
    const SKERRY_RESULT r = skerry_route(g, nets, cfg);
    EXPECT_EQ(r.success, c.routed) << r.describe();
    if (c.routed) {
      EXPECT_EQ(r.ripped_kept, std::vector<uint32_t>{0});
      EXPECT_TRUE(r.nets[0].changed);
      EXPECT_EQ(r.nets[0].released, std::vector<uint32_t>{2});
      EXPECT_EQ(r.nets[0].tree.path_to(4), (std::vector<uint32_t>{0, 3, 4}));
      EXPECT_EQ(r.nets[1].tree.path_to(5), (std::vector<uint32_t>{1, 2, 5}));
      EXPECT_TRUE(skerry_check_routing(g, nets, r).empty());
    } else {
      ASSERT_EQ(r.unroutable.size(), 1u);
      EXPECT_EQ(r.unroutable[0].net, 1u);
      EXPECT_FALSE(r.nets[0].changed);
      EXPECT_EQ(r.nets[0].tree, kept.tree);
    }
  }

  // The same kept net known only through the occupancy map is never ripped.
  SKERRY_CONFIG cfg;
  cfg.rip_up_kept_nets = true;
  SKERRY_ROUTER router(g, cfg);
  for (const SKERRY_TREE_NODE& tn : kept.tree.nodes) router.set_owner(tn.node, kept.id);
  const SKERRY_RESULT r = router.route(std::span(&fresh, 1));
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.unroutable.size(), 1u);
}

}  // namespace
