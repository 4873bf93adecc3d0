// Multi-die devices: dies, dorlets, the device context and die-to-die bridges.
#include <gtest/gtest.h>

#include <algorithm>

#include "dev_test_util.h"

namespace {

const DEV_DEVICE& two_die() { return test_device("ZX2D"); }

TEST(devDies, TwoDieMemberHasTwoIndependentDies)
{
  const DEV_DEVICE& d = two_die();
  ASSERT_EQ(d.get_num_dies(), 2);
  const DEV_DIE_INFO* d0 = d.get_die(0);
  const DEV_DIE_INFO* d1 = d.get_die(1);
  ASSERT_TRUE(d0 && d1);
  EXPECT_EQ(d.get_die(2), nullptr);
  EXPECT_EQ(d0->get_die_index(), 0);
  EXPECT_EQ(d1->get_die_index(), 1);
  EXPECT_NE(d0->get_route_info(), d1->get_route_info());
  // Each die has its own location space; the same ids name the same spots.
  EXPECT_EQ(d0->get_place_info()->get_num_place_ids(), d1->get_place_info()->get_num_place_ids());
  EXPECT_EQ(d0->get_route_info()->get_node_count(), d1->get_route_info()->get_node_count());
  EXPECT_EQ(d0->location_name(1234), d1->location_name(1234));
  EXPECT_EQ(d.get_die_info(), d0);
}

TEST(devDies, DorletsOfTheTwoDieMember)
{
  KORA_DB* k = two_die().get_kora();
  ASSERT_NE(k, nullptr);
  EXPECT_TRUE(k->is_mega_device());
  const auto all = k->get_all_dorlets();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0]->get_type(), KORA_DORLET_TOP);
  EXPECT_EQ(all[1]->get_type(), KORA_DORLET_DIE);
  EXPECT_EQ(all[2]->get_type(), KORA_DORLET_DIE);
  EXPECT_EQ(all[3]->get_type(), KORA_DORLET_INTERFACE);
  for (uint32_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i]->get_id(), i);
    EXPECT_EQ(k->get_dorlet_by_id(i), all[i]);
  }
  EXPECT_EQ(k->get_dorlet_by_id(4), nullptr);
  EXPECT_EQ(k->get_dorlets_of_type(KORA_DORLET_DIE).size(), 2u);
  EXPECT_EQ(k->get_top_dorlet(), all[0]);
  EXPECT_EQ(all[2]->get_die_info(), two_die().get_die(1));
  EXPECT_EQ(all[0]->get_num_nodes(), 0u);
  EXPECT_GT(all[3]->get_num_nodes(), 0u);

  KORA_DB* single = small_device().get_kora();
  EXPECT_FALSE(single->is_mega_device());
  EXPECT_EQ(single->get_all_dorlets().size(), 2u);
  EXPECT_TRUE(single->get_dorlets_of_type(KORA_DORLET_INTERFACE).empty());
}

TEST(devDies, DeviceContextFollowsTheLatestHolder)
{
  const DEV_DEVICE& d = two_die();
  KORA_DB* k = d.get_kora();
  const KORA_DORLET* die1 = k->get_die_dorlet(1);
  // Without a context held the top is in force (on die 0).
  EXPECT_EQ(k->get_device_context(), k->get_top_dorlet());
  {
    KORA_DEVICE_CONTEXT top = k->set_device_context(k->get_top_dorlet());
    EXPECT_EQ(k->get_device_context(), k->get_top_dorlet());
    EXPECT_EQ(d.get_die_info(), d.get_die(0));
  }
  {
    KORA_DEVICE_CONTEXT c = k->set_device_context(die1);
    EXPECT_TRUE(c.active());
    EXPECT_EQ(d.get_die_info(), d.get_die(1));
    EXPECT_EQ(k->get_device_context(), die1);
  }
  EXPECT_EQ(d.get_die_info(), d.get_die(0));
  EXPECT_EQ(k->get_device_context(), k->get_top_dorlet());

  // A later set replaces the earlier context; the earlier one, when it goes,
  // leaves the later one in force.
  auto first = std::make_unique<KORA_DEVICE_CONTEXT>(k->set_device_context(k->get_die_dorlet(0)));
  KORA_DEVICE_CONTEXT second = k->set_device_context(die1);
  EXPECT_FALSE(first->active());
  first.reset();
  EXPECT_EQ(d.get_die_info(), d.get_die(1));
  // Moving keeps the hold; clear releases it.
  KORA_DEVICE_CONTEXT moved = std::move(second);
  EXPECT_FALSE(second.active());
  EXPECT_TRUE(moved.active());
  EXPECT_EQ(d.get_die_info(), d.get_die(1));
  moved.clear();
  EXPECT_EQ(d.get_die_info(), d.get_die(0));
  // Assigning a new context over a held one releases the old hold.
  KORA_DEVICE_CONTEXT held = k->set_device_context(die1);
  held = k->set_device_context(k->get_top_dorlet());
  EXPECT_TRUE(held.active());
  EXPECT_EQ(d.get_die_info(), d.get_die(0));
}

// Die-to-die bridges: die 0's rightward wires ending on its last column reach
// die 1's wires leaving its first column, and back; fan-in and fan-out agree
// across the dies.
TEST(devDies, BridgesConnectTheDiesBothWays)
{
  KORA_DB* k = two_die().get_kora();
  const KORA_DORLET* iface = k->get_dorlets_of_type(KORA_DORLET_INTERFACE).front();
  ASSERT_EQ(iface->get_num_nodes(), k->num_bridge_nodes());
  int right = 0, left = 0;
  for (uint32_t b = 0; b < iface->get_num_nodes(); ++b) {
    const KORA_NODE bridge = iface->get_node(b);
    ASSERT_TRUE(bridge.valid());
    EXPECT_EQ(bridge.get_element_enum(), DEV_ELEMENT_DIE_BRIDGE);
    const auto in = bridge.get_fanins();
    const auto out = bridge.get_fanouts();
    ASSERT_EQ(in.size(), 1u);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(in[0].get_kora_gid().dorlet, out[0].get_kora_gid().dorlet);
    // Symmetry: the bridge is among its driver's fan-outs and its sink's fan-ins.
    const auto drv_out = in[0].get_fanouts();
    EXPECT_NE(std::find(drv_out.begin(), drv_out.end(), bridge), drv_out.end());
    const auto sink_in = out[0].get_fanins();
    EXPECT_NE(std::find(sink_in.begin(), sink_in.end(), bridge), sink_in.end());
    // Mega coordinates: die 0 on the left, the bridge column between, die 1 to the right.
    const int W = 12;
    const KORA_WXYZI from = in[0].get_mega_wxyzi(), to = out[0].get_mega_wxyzi(), at = bridge.get_mega_wxyzi();
    EXPECT_EQ(at.x, W);
    if (from.w == 0) {
      ++right;
      EXPECT_EQ(to.w, 1);
      EXPECT_LT(from.x, at.x);
      EXPECT_GT(to.x, at.x);
    } else {
      ++left;
      EXPECT_EQ(to.w, 0);
      EXPECT_GT(from.x, at.x);
    }
  }
  EXPECT_EQ(right, left);
  EXPECT_EQ(right, 8 * 8);  // 8 rows x 8 H1 tracks
}

TEST(devDies, NodesPlacementsAndNames)
{
  KORA_DB* k = two_die().get_kora();
  const KORA_DORLET* die1 = k->get_die_dorlet(1);
  const DEV_DIE_INFO* d1 = two_die().get_die(1);
  const DEV_GID h4 = d1->get_route_info()->find_gid(DEV_ELEMENT_H4, 3, 2, 0, 1);
  const KORA_NODE n = die1->get_node(dev_node_from_gid(h4));
  ASSERT_TRUE(n.valid());
  EXPECT_EQ(n.get_kora_gid().to_string(), fmt::format("DLID:2, GID:{}", dev_node_from_gid(h4)));
  EXPECT_EQ(n.get_element_enum(), DEV_ELEMENT_H4);
  EXPECT_EQ(n.get_per_die_xyzi_name(), "R4_X3_Y2_N0_I1");
  EXPECT_EQ(n.get_mega_xyzi_name(), "R4_X16_Y2_N0_I1");
  EXPECT_EQ(n.get_mega_wxyzi_name(), "D1:R4_X16_Y2_N0_I1");
  EXPECT_EQ(n.get_mega_wxyzi(), (KORA_WXYZI{1, 16, 2, 0, 1}));
  // Fan-outs of a die node are that die's graph (redundant edges on request).
  const auto outs = n.get_fanouts(KORA_INTERDIE_REDUNDANT_OFF);
  EXPECT_EQ(outs.size(), d1->get_route_info()->get_route_element(h4)->get_fanout_size());
  EXPECT_FALSE(die1->get_node(die1->get_num_nodes()).valid());

  const DEV_GID reg = d1->get_place_info()->get_location_id(RGV_PLACE_ID_SUBLOC, 2, 3, 4);
  const KORA_PLACE p = die1->get_placement(reg);
  ASSERT_TRUE(p.valid());
  EXPECT_EQ(p.get_kora_gid(), (KORA_GLOBAL_ID{2, reg}));
  EXPECT_EQ(p.get_mega_xyz().x, 2 + 13);
  EXPECT_EQ(die1->get_placement(DEV_ELEMENT_LAB_REG, 2, 3, 4).get_kora_gid(), p.get_kora_gid());
  EXPECT_FALSE(die1->get_placement(DEV_ILLEGAL_GLOBAL_ID).valid());
  EXPECT_FALSE(k->get_top_dorlet()->get_placement(reg).valid());
}

TEST(devDies, ObtainKoraFollowsTheCurrentDevice)
{
  std::string error;
  DEV_DEVICE* d = HWM_UTILITY::create_device("ZX2D", &error);
  ASSERT_NE(d, nullptr) << error;
  EXPECT_EQ(KORA::obtain_kora(0), d->get_kora());
  EXPECT_TRUE(KORA::obtain_kora(0)->is_mega_device());
  HWM_UTILITY::clear_current_device();
  EXPECT_EQ(KORA::obtain_kora(0), nullptr);
}

TEST(devDies, PathsAcrossTheDiesTakeOneBridgeAndAvoidBlockedNodes)
{
  const DEV_DEVICE& d = two_die();
  const KORA_DB& k = *d.get_kora();
  const RGV_ROUTE_GRAPH& g = *d.get_die(0)->get_rgv_die_info()->get_route_graph();
  const uint32_t iface = k.get_dorlets_of_type(KORA_DORLET_INTERFACE).front()->get_id();
  // A LAB input multiplexer in the middle of each die.
  uint32_t node = 0;
  while (g.kind(node) != DEV_ELEMENT_LAB_RE || g.element(node).get_x() != 6) ++node;
  const KORA_GLOBAL_ID a{1, node}, b{2, node};
  auto bridges = [&](const std::vector<KORA_GLOBAL_ID>& path) {
    return std::count_if(path.begin(), path.end(), [&](const KORA_GLOBAL_ID& id) { return id.dorlet == iface; });
  };
  auto edges_hold = [&](const std::vector<KORA_GLOBAL_ID>& path) {
    for (size_t i = 1; i < path.size(); ++i)
      if (!kora_is_edge(k, path[i - 1], path[i])) return false;
    return true;
  };
  // From a wire leaving a LAB of die 0 to the same LAB input on die 1.
  uint32_t wire = 0;
  while (!dev_element_is_wire(g.kind(wire)) || g.element(wire).get_x() != 6) ++wire;
  const KORA_GLOBAL_ID start{1, wire};
  const std::vector<KORA_GLOBAL_ID> across = kora_find_path(k, start, b, {});
  ASSERT_FALSE(across.empty());
  EXPECT_EQ(across.front(), start);
  EXPECT_EQ(across.back(), b);
  EXPECT_EQ(bridges(across), 1);
  EXPECT_TRUE(edges_hold(across));
  // Within die 0 no bridge is taken.
  const std::vector<KORA_GLOBAL_ID> within = kora_find_path(k, start, a, {});
  ASSERT_FALSE(within.empty());
  EXPECT_EQ(bridges(within), 0);
  // Blocking every bridge leaves no way across; blocking the one found finds another.
  EXPECT_TRUE(kora_find_path(k, start, b, [&](const KORA_GLOBAL_ID& id) { return id.dorlet == iface; }).empty());
  KORA_GLOBAL_ID used;
  for (const KORA_GLOBAL_ID& id : across)
    if (id.dorlet == iface) used = id;
  const std::vector<KORA_GLOBAL_ID> other = kora_find_path(k, start, b, [&](const KORA_GLOBAL_ID& id) { return id == used; });
  ASSERT_FALSE(other.empty());
  EXPECT_EQ(std::find(other.begin(), other.end(), used), other.end());
  // A bridge costs the family's DIE_BRIDGE delay.
  EXPECT_EQ(k.node(used).get_delay().max, 300);
}

}  // namespace
