// The flow placer's timing view: the partition map of the grid, the border
// count of a connection and the switches that turn timing off.
#include <gtest/gtest.h>

#include "cfg/cfg.h"
#include "msg/msg.h"
#include "vpin_flow_split_fixture.h"

namespace {

class vpin_flow_timing : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    cfg_clear();
  }
  void TearDown() override { cfg_clear(); }
};

TEST_F(vpin_flow_timing, the_grid_map_marks_each_cell_with_its_last_box)
{
  VPIN_FLOW_SPLIT_FIXTURE f;
  f.split.boxes = {DEV_BOX(), DEV_BOX(0, 0, 3, 3), DEV_BOX(3, 3, 5, 5), DEV_BOX(6, 0, 5, 0)};
  VPIN_FLOW_PLACER p = f.make_placer();
  const auto& map = p.grid_to_part_map();
  ASSERT_EQ(map.size(), size_t(f.width) * size_t(f.height));
  auto at = [&](int x, int y) { return map[size_t(y) * size_t(f.width) + size_t(x)]; };
  EXPECT_EQ(at(0, 0), 1);
  EXPECT_EQ(at(2, 3), 1);
  EXPECT_EQ(at(3, 3), 2);  // overlap: the later box wins
  EXPECT_EQ(at(5, 5), 2);
  EXPECT_EQ(at(6, 0), -1);  // the empty box marks nothing
  EXPECT_EQ(at(f.width - 1, f.height - 1), -1);
}

TEST_F(vpin_flow_timing, borders_are_the_distinct_partitions_of_the_box_minus_one)
{
  VPIN_FLOW_SPLIT_FIXTURE f;
  // Three boxes in a row: columns 0-1, 2-3, 4-5 of row 0 and 1.
  f.split.boxes = {DEV_BOX(), DEV_BOX(0, 0, 1, 1), DEV_BOX(2, 0, 3, 1), DEV_BOX(4, 0, 5, 1)};
  VPIN_FLOW_PLACER p = f.make_placer();
  struct CASE {
    int x1, y1, x2, y2, borders;
  } cases[] = {
      {0, 0, 1, 1, 0},                   // one partition
      {0, 0, 2, 0, 1}, {5, 1, 0, 0, 2},  // ends in either order
      {7, 3, 8, 4, 0},                   // outside every box
      {1, 3, 2, 1, 1},                   // partly outside
  };
  for (const CASE& c : cases)
    EXPECT_EQ(p.count_crossed_borders(c.x1, c.y1, c.x2, c.y2), c.borders) << c.x1 << "," << c.y1;
}

TEST_F(vpin_flow_timing, a_box_beyond_the_grid_is_a_broken_invariant)
{
  VPIN_FLOW_SPLIT_FIXTURE f;
  f.split.boxes = {DEV_BOX(), DEV_BOX(0, 0, f.width, 0)};
  EXPECT_THROW(f.make_placer(), std::exception);
}

TEST_F(vpin_flow_timing, criticality_from_slack_and_from_slack_ratio)
{
  // Worst slack -500, percentile slack -100, target 0.1.
  struct SLACK {
    int32_t slack;
    double crit;
  } slacks[] = {{-500, 1.0}, {-300, 0.316}, {-100, 0.1}, {0, 0.056}};
  for (const SLACK& c : slacks)
    EXPECT_NEAR(VPIN_FLOW_PLACER::slack_criticality(c.slack, -500, -100, 0.1), c.crit, 0.001) << c.slack;
  // Relative: all slacks positive, 100 the worst, 300 the percentile.
  EXPECT_DOUBLE_EQ(VPIN_FLOW_PLACER::slack_criticality(100, 100, 300, 0.1), 1.0);
  EXPECT_NEAR(VPIN_FLOW_PLACER::slack_criticality(300, 100, 300, 0.1), 0.1, 1e-12);
  // The percentile slack equal to the worst: the span becomes one picosecond,
  // the worst gets 1 and every slack above it less (never more than 1).
  EXPECT_DOUBLE_EQ(VPIN_FLOW_PLACER::slack_criticality(40, 40, 40, 0.1), 1.0);
  EXPECT_NEAR(VPIN_FLOW_PLACER::slack_criticality(41, 40, 40, 0.1), 0.1, 1e-12);
  EXPECT_NEAR(VPIN_FLOW_PLACER::slack_criticality(500, 40, 40, 0.1), 0.0, 1e-12);
  struct RATIO {
    double ratio;
    double crit;
  } ratios[] = {{0.0, 1.0}, {0.5, 0.0078125}, {0.9, 1e-7}, {1.0, 0.0}, {1.5, 0.0}, {-0.5, 1.0}};
  for (const RATIO& c : ratios) EXPECT_NEAR(VPIN_FLOW_PLACER::ratio_criticality(c.ratio, 7.0), c.crit, 1e-9) << c.ratio;
}

TEST_F(vpin_flow_timing, switches_that_turn_timing_off)
{
  {
    cfg_set_value("dnc_vpins_flow_ctim", "0");
    VPIN_FLOW_SPLIT_FIXTURE f;
    VPIN_FLOW_PLACER p = f.make_placer();
    EXPECT_FALSE(p.use_timing);
    EXPECT_TRUE(p.grid_to_part_map().empty());
  }
  cfg_clear();
  {
    // No timing netlist: nothing is critical, and timing goes off.
    VPIN_FLOW_SPLIT_FIXTURE f;
    f.add_vpin(f.border, 0);
    f.add_crossing(1, 0, {{f.width - 2, 0}});
    VPIN_FLOW_PLACER p = f.make_placer();
    EXPECT_TRUE(p.use_timing);
    p.compute_timing();
    EXPECT_FALSE(p.use_timing);
    EXPECT_TRUE(p.timing().empty());
    EXPECT_EQ(p.get_timcost(f.crossings[0]).slack, VPIN_FLOW_PLACER::INFINITE_SLACK);
    EXPECT_TRUE(p.run());
    EXPECT_EQ(p.placed_count(), 1);
  }
}

}  // namespace
