// The router's budget of a connection from the edit engine's per-segment
// budgets: sums of the bounded sides, INT_MAX as an unbounded side.
#include <climits>
#include <vector>

#include <gtest/gtest.h>

#include "lur/lur_skerry_nets.h"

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

}  // namespace
