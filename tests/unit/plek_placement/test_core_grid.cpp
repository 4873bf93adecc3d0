#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "msg/msg.h"
#include "plek_core_grid.h"

namespace {

class plekCoreGrid : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    msg_set_printing(false);
  }
  // A core of `w` columns of `h` rows, every cell `kind`.
  static CORE_GRID grid(int w, int h, int kind = CORE_LAB)
  {
    CORE_GRID g;
    g.core.assign(size_t(w), std::vector<int>(size_t(h), kind));
    g.placement.assign(size_t(w), std::vector<bool>(size_t(h), false));
    return g;
  }
  static PLACEMENT_GRID empty(int w, int h) { return PLACEMENT_GRID(size_t(w), std::vector<bool>(size_t(h), false)); }
};

TEST_F(plekCoreGrid, ZipperOfMirroredCores)
{
  // Symmetric around column 20 (kinds differ on each side, mirrored).
  CORE_KINDS around_column(41, std::vector<int>(3, CORE_LAB));
  for (int d = 1; d <= 20; ++d) around_column[size_t(20 - d)][1] = around_column[size_t(20 + d)][1] = d % 4;
  ASSERT_TRUE(find_zipper_position(around_column, 10).has_value());
  EXPECT_DOUBLE_EQ(*find_zipper_position(around_column, 10), 20.0);
  // Symmetric between columns 19 and 20.
  CORE_KINDS between(40, std::vector<int>(3, CORE_LAB));
  for (int d = 0; d < 20; ++d) between[size_t(19 - d)][1] = between[size_t(20 + d)][1] = d % 4;
  ASSERT_TRUE(find_zipper_position(between, 10).has_value());
  EXPECT_DOUBLE_EQ(*find_zipper_position(between, 10), 19.5);
  // No mirror run of 10 columns: no zipper.
  CORE_KINDS none(12, std::vector<int>(3, CORE_LAB));
  for (size_t x = 0; x < none.size(); ++x) none[x][1] = int(x % 5);
  EXPECT_FALSE(find_zipper_position(none, 10).has_value());
}

TEST_F(plekCoreGrid, DumpWritesEveryCellAndBox)
{
  CORE_GRID g = grid(2, 3);
  g.core[1][2] = CORE_RAM;
  g.placement[0][1] = true;
  const auto dir = std::filesystem::temp_directory_path() / "plek_core_grid_dump";
  std::filesystem::create_directories(dir);
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  dump_place_grid(g, {CORE_BOX(10, 20, 30, 40)}, {CORE_BOX(0, 0, 5, -1)});
  auto read = [](const char* f) {
    std::ifstream in(f);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_EQ(read("device.txt"), "0,0,LAB\n0,1,PLACED\n0,2,LAB\n1,0,LAB\n1,1,LAB\n1,2,RAM\n");
  EXPECT_EQ(read("regions.txt"), "10,20,30,40\n");
  EXPECT_EQ(read("sectors.txt"), "0,0,5,-1\n");
  std::filesystem::current_path(here);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(core_block_type_name(CORE_RLAB), "RLAB");
  EXPECT_THROW(core_block_type_name(7), std::exception);
}

TEST_F(plekCoreGrid, SimilarRegionsOfOneCell)
{
  CORE_GRID g = grid(4, 3);
  g.core[2][1] = CORE_RAM;
  g.placement[0][0] = true;  // taken
  PLACEMENT_GRID ref = empty(4, 3);
  ref[1][1] = true;
  // Every free LAB cell, its own included, in x-then-y order.
  const std::vector<CORE_BOX> all = get_similar_regions(g, ref, std::nullopt, false);
  EXPECT_EQ(all.size(), size_t(4 * 3 - 2));
  EXPECT_EQ(all.front(), CORE_BOX(0, 1, 0, 1));
  for (const CORE_BOX& b : all) EXPECT_FALSE(b.lx() == 2 && b.ly() == 1);
  // Inside a region only.
  EXPECT_EQ(get_similar_regions(g, ref, CORE_BOX(3, 0, 3, 0), false), std::vector<CORE_BOX>{CORE_BOX(3, 0, 3, 0)});
  // Mirrored without a zipper: nothing.
  EXPECT_TRUE(get_similar_regions(g, ref, std::nullopt, true).empty());
  // Nothing placed in the reference is a broken invariant.
  EXPECT_THROW(get_similar_regions(g, empty(4, 3), std::nullopt, false), std::exception);
}

TEST_F(plekCoreGrid, MirroredCandidateReversesColumns)
{
  CORE_GRID g = grid(6, 1);
  g.core[0][0] = CORE_RAM;  // reference: RAM then LAB at columns 0, 1
  g.core[5][0] = CORE_RAM;  // mirrored copy: LAB then RAM at 4, 5
  g.zipper = 2.5;
  PLACEMENT_GRID ref = empty(6, 1);
  ref[0][0] = ref[1][0] = true;
  g.placement[0][0] = g.placement[1][0] = true;
  EXPECT_EQ(get_similar_regions(g, ref, std::nullopt, true), std::vector<CORE_BOX>{CORE_BOX(4, 0, 5, 0)});
  EXPECT_TRUE(get_similar_regions(g, ref, std::nullopt, false).empty());  // same side: only taken cells
}

TEST_F(plekCoreGrid, MergeAdjacentBoxesKeepsCuts)
{
  std::vector<CORE_BOX> unit;
  for (int x = 3; x <= 6; ++x) unit.emplace_back(int16_t(x), 0, int16_t(x), 0);
  EXPECT_EQ(merge_adjacent_boxes(unit, {}, {}), std::vector<CORE_BOX>{CORE_BOX(3, 0, 6, 0)});
  EXPECT_EQ(merge_adjacent_boxes(unit, {5}, {}), (std::vector<CORE_BOX>{CORE_BOX(3, 0, 4, 0), CORE_BOX(5, 0, 6, 0)}));
  std::vector<CORE_BOX> column{CORE_BOX(1, 1, 2, 1), CORE_BOX(1, 2, 2, 2), CORE_BOX(1, 3, 2, 3)};
  EXPECT_EQ(merge_adjacent_boxes(column, {}, {}), std::vector<CORE_BOX>{CORE_BOX(1, 1, 2, 3)});
  EXPECT_EQ(merge_adjacent_boxes(column, {}, {3}), (std::vector<CORE_BOX>{CORE_BOX(1, 1, 2, 2), CORE_BOX(1, 3, 2, 3)}));
}

TEST_F(plekCoreGrid, AdjacentStripBesideRegion)
{
  CORE_GRID g = grid(5, 6);
  for (int x = 0; x < 5; ++x) g.core[size_t(x)][4] = CORE_RAM;
  const CORE_BOX region(1, 1, 3, 2);
  EXPECT_EQ(adjacent_box_in_direction("north", 0, region, 3, g), CORE_BOX(1, 3, 3, 3));
  // Row 4 holds no LAB: the box grows on over row 5.
  EXPECT_EQ(adjacent_box_in_direction("north", 1, region, 3, g), CORE_BOX(1, 4, 3, 5));
  EXPECT_EQ(adjacent_box_in_direction("west", 0, region, 2, g), CORE_BOX(0, 1, 0, 2));
  EXPECT_FALSE(adjacent_box_in_direction("north", 0, CORE_BOX(1, 4, 3, 5), 1, g).has_value());
  EXPECT_FALSE(adjacent_box_in_direction("", 0, region, 1, g).has_value());
  EXPECT_THROW(adjacent_box_in_direction("up", 0, region, 1, g), std::exception);
}

TEST_F(plekCoreGrid, AdjacentBoxCountsOnlyFreeCells)
{
  CORE_GRID g = grid(6, 8);
  const CORE_BOX region(2, 2, 3, 3);
  // The row north of the region is taken: the box grows over the next row,
  // which is free, and on while it holds too few free cells.
  g.placement[2][4] = g.placement[3][4] = true;
  EXPECT_EQ(adjacent_box_in_direction("north", 0, region, 2, g), CORE_BOX(2, 4, 3, 5));
  g.placement[2][5] = true;
  EXPECT_EQ(adjacent_box_in_direction("north", 0, region, 2, g), CORE_BOX(2, 4, 3, 6));
  // West: both columns are taken next to the region; east the first is free.
  for (int y = 2; y <= 3; ++y) g.placement[0][size_t(y)] = g.placement[1][size_t(y)] = true;
  EXPECT_FALSE(adjacent_box_in_direction("west", 0, region, 1, g).has_value());
  EXPECT_EQ(adjacent_box_in_direction("east", 0, region, 2, g), CORE_BOX(4, 2, 4, 3));
}

TEST_F(plekCoreGrid, AdjacentBoxGrowsBesideANarrowRegion)
{
  CORE_GRID g = grid(6, 8);
  g.core[2][5] = CORE_RAM;
  // A region one column wide: its strip holds one cell a row, so the box
  // grows away from the region until it holds the cells asked for, the RAM
  // cell passed over.
  const CORE_BOX narrow(2, 2, 2, 3);
  EXPECT_EQ(adjacent_box_in_direction("north", 0, narrow, 1, g), CORE_BOX(2, 4, 2, 4));
  EXPECT_EQ(adjacent_box_in_direction("north", 0, narrow, 2, g), CORE_BOX(2, 4, 2, 6));
  EXPECT_EQ(adjacent_box_in_direction("south", 0, narrow, 2, g), CORE_BOX(2, 0, 2, 1));
  EXPECT_EQ(adjacent_box_in_direction("east", 1, narrow, 4, g), CORE_BOX(4, 2, 5, 3));
  EXPECT_EQ(adjacent_box_in_direction("west", 0, narrow, 4, g), CORE_BOX(0, 2, 1, 3));
  // More cells than the device has on that side: no box.
  EXPECT_FALSE(adjacent_box_in_direction("south", 0, narrow, 3, g).has_value());
  EXPECT_FALSE(adjacent_box_in_direction("west", 0, narrow, 5, g).has_value());
}

TEST_F(plekCoreGrid, BoxPositionsWithin)
{
  const auto p = box_positions_within(CORE_BOX(0, 0, 1, 0), CORE_BOX(2, 3, 4, 4));
  EXPECT_EQ(p, (std::vector<CORE_BOX>{CORE_BOX(2, 3, 3, 3), CORE_BOX(2, 4, 3, 4), CORE_BOX(3, 3, 4, 3),
                                      CORE_BOX(3, 4, 4, 4)}));
}

}  // namespace
