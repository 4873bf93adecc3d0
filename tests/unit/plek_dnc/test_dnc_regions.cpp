// The banked boxes of the partition regions: on a grid of one column or one
// row every inner border loses the bank depth on both of its sides.
#include <gtest/gtest.h>

#include "msg/msg.h"
#include "plek_eco_dnc_regions.h"

namespace {

std::vector<int> corners(const DEV_BOX& b) { return {b.lx(), b.ly(), b.hx(), b.hy()}; }

TEST(dnc_regions, banked_boxes_lose_the_depth_along_inner_borders)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  struct CASE {
    std::vector<int> x_cuts, y_cuts;
    int depth;
    std::vector<std::vector<int>> boxes;  // per partition 1..n
  } cases[] = {
      // One column, three partitions, depth 15.
      {{}, {40, 80}, 15, {{0, 0, 99, 24}, {0, 55, 99, 64}, {0, 95, 99, 119}}},
      // One row, two partitions, depth 3.
      {{50}, {}, 3, {{0, 0, 46, 119}, {53, 0, 99, 119}}},
  };
  for (const CASE& c : cases) {
    const PLEK_ECO_DNC::PARTITION_INFO grid(c.x_cuts, c.y_cuts, 100, 120);
    ASSERT_TRUE(grid.ok()) << grid.error;
    ASSERT_EQ(size_t(grid.count()), c.boxes.size());
    for (int p = 1; p <= grid.count(); ++p)
      EXPECT_EQ(corners(PLEK_DNC::dnc_banked_box(grid, p, c.depth)), c.boxes[size_t(p - 1)]) << p;
  }
}

}  // namespace
