// The router's budget of a connection from the edit engine's per-segment
// budgets: sums of the bounded sides, INT_MAX as an unbounded side.
#include <climits>
#include <vector>

#include <gtest/gtest.h>

#include "dev/dev.h"
#include "lur/lur_skerry_nets.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"

namespace {

struct CASE {
  const char* what;
  std::vector<LUR_DELAY_BUDGET> segments;
  SKERRY_DELAY_BUDGET expected;
};

TEST(lur_skerry_budget, SegmentsSumIntoOnePathBudget)
{
  const CASE cases[] = {
      {"one segment", {{100, 200}}, {100, 200}},
      {"unbounded min is no lower bound", {{INT_MAX, 300}}, {0, 300}},
      {"both sides unbounded", {{INT_MAX, INT_MAX}}, {0, INT_MAX}},
      {"segments add up", {{100, 200}, {50, 80}}, {150, 280}},
      {"one unbounded max frees the path's max", {{100, 200}, {50, INT_MAX}}, {150, INT_MAX}},
      {"negative minimums count as none", {{-5, 200}}, {0, 200}},
      {"a min above the max is lowered to it", {{500, 100}}, {100, 100}},
  };
  for (const CASE& c : cases) {
    const SKERRY_DELAY_BUDGET b = lur_skerry_path_budget(c.segments);
    EXPECT_EQ(b.min, c.expected.min) << c.what;
    EXPECT_EQ(b.max, c.expected.max) << c.what;
    // Whatever the store holds, the router never sees a window it refuses.
    EXPECT_LE(b.min, b.max) << c.what;
  }
}

// A path through registers in the routing has one budget per segment: each
// connection of the path is routed under its own segment's budget, not the
// whole path's.
TEST(lur_skerry_budget, EachSegmentOfAPathThroughRoutingRegistersHasItsOwnBudget)
{
  NLX_FIXTURE fx{"ZX1S"};
  NLX_ATOM_NODE* src = fx.add_ff("src");
  NLX_ATOM_NODE* r0 = fx.add_ff("r0");
  NLX_ATOM_NODE* r1 = fx.add_ff("r1");
  NLX_ATOM_NODE* dst = fx.add_ff("dst");
  uint32_t wire = 100;
  for (NLX_ATOM_NODE* r : {r0, r1}) {
    r->set_mode(NLX_PHYS_VOLU);
    r->set_location(DEV_ELEMENT_ENUM_VALUE(0), dev_gid_from_node(wire += 2));
    ASSERT_TRUE(lur_skerry_is_routing_register(r));
  }
  NLX_ATOM_ITERM* d0 = fx.connect(src, r0, NLX_IPORT::D);
  NLX_ATOM_ITERM* d1 = fx.connect(r0, r1, NLX_IPORT::D);
  NLX_ATOM_ITERM* end = fx.connect(r1, dst, NLX_IPORT::D);
  boost::unordered_flat_map<NLX_ATOM_ITERM*, std::vector<LUR_DELAY_BUDGET>> budgets;
  budgets[end] = {{300, 900}, {400, INT_MAX}, {500, 800}};
  auto at = [&](NLX_ATOM_ITERM* t) { return lur_skerry_sink_budget(budgets, t); };
  ASSERT_TRUE(at(d0) && at(d1) && at(end));
  EXPECT_EQ(at(d0)->min, 300);
  EXPECT_EQ(at(d0)->max, 900);
  EXPECT_EQ(at(d1)->min, 400);
  EXPECT_EQ(at(d1)->max, INT_MAX);
  EXPECT_EQ(at(end)->min, 500);
  EXPECT_EQ(at(end)->max, 800);
  // A list that does not match the path's segments is the path's budget at
  // its end point and nothing at the segments before.
  budgets[end] = {{300, 900}, {400, 1000}};
  EXPECT_FALSE(at(d0));
  EXPECT_FALSE(at(d1));
  ASSERT_TRUE(at(end));
  EXPECT_EQ(at(end)->min, 700);
  EXPECT_EQ(at(end)->max, 1900);
  // A segment's own entry wins over the end point's list.
  budgets[d1] = {{50, 60}};
  ASSERT_TRUE(at(d1));
  EXPECT_EQ(at(d1)->min, 50);
  // No budget anywhere: none.
  budgets.clear();
  EXPECT_FALSE(at(d0));
  EXPECT_FALSE(at(end));
}

}  // namespace
