// Walks over routing records that the query words answer from: children,
// leaves, the path to a sink, the element two routes share, what a record is.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_route_queries.h"

namespace {

class plek_route_queries : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    msg_set_printing(false);
    ASSERT_TRUE(fx.ok()) << fx.error();
  }
  void TearDown() override { msg_set_printing(true); }

  NLX_FIXTURE fx{"ZX1S"};
};

using IDS = std::vector<int32_t>;

}  // namespace

TEST_F(plek_route_queries, ChildrenLeavesAndValidity)
{
  NLX_RE_ROUTING& rt = fx.routing();
  const int32_t root = rt.insert_element_root(100);
  const int32_t a = rt.append_child(root, 101);
  const int32_t b = rt.append_child(root, 102);
  const int32_t a1 = rt.append_child(a, 103);
  const int32_t a2 = rt.append_child(a, 104);
  EXPECT_EQ(routing_record_children(rt, root), (IDS{a, b}));
  EXPECT_EQ(routing_record_children(rt, b), IDS{});
  EXPECT_EQ(routing_record_dests(rt, root), (IDS{a1, a2, b}));
  EXPECT_EQ(routing_record_dests(rt, a), (IDS{a1, a2}));
  // A leaf is its own destination.
  EXPECT_EQ(routing_record_dests(rt, b), IDS{b});
  for (int32_t bad : {-1, -5, rt.record_count()}) EXPECT_FALSE(is_valid_routing_id(rt, bad)) << bad;
  EXPECT_TRUE(is_valid_routing_id(rt, a2));
  // An element record is described by its value, an unsigned number with the top bit set.
  const ROUTING_RECORD_TEXT d = describe_routing_record(rt, a1);
  EXPECT_TRUE(d.is_number);
  EXPECT_EQ(d.number, 103u | 0x80000000u);
}

TEST_F(plek_route_queries, PathsOfSinksAndTheElementTheyShare)
{
  NLX_ATOM_NODE* lut = fx.add_lut("l", 2, 0x6);
  NLX_ATOM_NODE* q = fx.add_ff("q");
  NLX_ATOM_NODE* r = fx.add_ff("r");
  NLX_ATOM_NODE* s = fx.add_ff("s");
  ASSERT_EQ(fx.place(lut, "X2_Y3_N0"), "");
  ASSERT_EQ(fx.place(q, "X2_Y3_N1"), "");
  ASSERT_EQ(fx.place(r, "X2_Y3_N2"), "");
  ASSERT_EQ(fx.place(s, "X2_Y4_N1"), "");
  NLX_ATOM_ITERM* dq = fx.connect(lut, q, NLX_IPORT::D);
  NLX_ATOM_ITERM* dr = fx.connect(lut, r, NLX_IPORT::D);
  NLX_ATOM_ITERM* ds = fx.connect(lut, s, NLX_IPORT::D);
  ASSERT_EQ(fx.route_connection(dq), "");
  ASSERT_EQ(fx.route_connection(dr), "");
  NLX_RE_ROUTING& rt = fx.routing();

  const IDS path = routing_path_of(rt, dq);
  ASSERT_GE(path.size(), 3u);
  EXPECT_EQ(path.back(), rt.find_sink_record(dq));
  EXPECT_EQ(rt.raw_parent(path.front()), -1);
  for (size_t i = 1; i < path.size(); ++i) EXPECT_EQ(rt.raw_parent(path[i]), path[i - 1]);
  // The unrouted sink has no path and shares nothing.
  EXPECT_EQ(routing_path_of(rt, ds), IDS{});
  EXPECT_EQ(common_routing_element(rt, dq, ds), 0);

  // The shared element is on both paths; below it (toward the second sink) the paths part.
  const int32_t shared = common_routing_element(rt, dq, dr);
  ASSERT_NE(shared, 0);
  const IDS other = routing_path_of(rt, dr);
  int32_t at = -1;
  for (size_t i = 0; i < other.size(); ++i)
    if (rt.raw_element(other[i]) == shared) at = int32_t(i);
  ASSERT_GE(at, 0);
  const int32_t below = other[size_t(at) + 1];
  EXPECT_EQ(std::find(path.begin(), path.end(), below), path.end());
}
