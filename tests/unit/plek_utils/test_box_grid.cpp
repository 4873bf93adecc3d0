// Boxes on the sector grid and the sector-space conversions.
#include <gtest/gtest.h>

#include "msg/msg.h"
#include "plek_box_grid.h"

namespace {

using B = PLEK_BOX16;

// Sector columns start at x 0, 10, 25, 40 (far edge); rows at y 0, 8, 16.
JIV::SECTOR_SPACE_TRANSFORM transform()
{
  JIV::SECTOR_SPACE_TRANSFORM t;
  t.m_boundaries = {{0, 10, 25, 40}, {0, 8, 16}};
  return t;
}

TEST(plekutils_boxes, SubBoxesAndGridBoxes)
{
  // The window is the distance from low to high corner, and the limits are the largest high corner
  // allowed. Window 1 along x with limit 2 lets the low x run from 0 to 1, which gives two boxes.
  EXPECT_EQ(enumerate_sub_boxes({1, 1}, {2, 1}), (std::vector<B>{B(0, 0, 1, 1), B(1, 0, 2, 1)}));
  EXPECT_EQ(enumerate_sub_boxes({3, 2}, {3, 2}), std::vector<B>{B(0, 0, 3, 2)}) << "a window equal to the limits";
  EXPECT_TRUE(enumerate_sub_boxes({4, 1}, {3, 2}).empty()) << "a window larger than the limits";
  EXPECT_TRUE(enumerate_sub_boxes({0, 0}, {-1, 2}).empty());
  // A window of 0 along x gives boxes whose low and high x are equal, so x 0 and x 1 each yield
  // one.
  EXPECT_EQ(enumerate_sub_boxes({0, 1}, {1, 1}), (std::vector<B>{B(0, 0, 0, 1), B(1, 0, 1, 1)}));
  // The order is part of the contract: x is the outer loop and y the inner one.
  EXPECT_EQ(enumerate_grid_boxes({2, 2}, 1),
            (std::vector<B>{B(0, 0, 1, 1), B(0, 1, 1, 2), B(1, 0, 2, 1), B(1, 1, 2, 2)}));
  EXPECT_TRUE(enumerate_grid_boxes({3, 0}, 1).empty());
  EXPECT_TRUE(enumerate_grid_boxes({-1, 3}, 1).empty());
}

TEST(plekutils_boxes, DeviceAndSectorPoints)
{
  const auto t = transform();
  EXPECT_EQ(device_to_sector_point(t, 0, 0), std::make_pair(0.0f, 0.0f));
  // The whole part is the sector and the fraction the way through it: x 5 of width 10 is 0.5, and
  // y 12 is 4 of 8 into row 1, so 1.5.
  EXPECT_EQ(device_to_sector_point(t, 5, 12), std::make_pair(0.5f, 1.5f));
  EXPECT_EQ(device_to_sector_point(t, 10, 8), std::make_pair(1.0f, 1.0f));
  EXPECT_EQ(device_to_sector_point(t, 40, 16), std::make_pair(3.0f, 2.0f)) << "the far edge";
  MSG_INTERNAL_ERROR::set_test_mode(true);
  msg_set_printing(false);
  EXPECT_THROW(device_to_sector_point(t, 41, 0), MSG_INTERNAL_ERROR_EXCEPTION);
  EXPECT_THROW(device_to_sector_point(t, 0, 17), MSG_INTERNAL_ERROR_EXCEPTION);
  EXPECT_THROW(device_to_sector_point(t, -1, 0), MSG_INTERNAL_ERROR_EXCEPTION);
  EXPECT_THROW(device_to_sector_point(JIV::SECTOR_SPACE_TRANSFORM{}, 0, 0), MSG_INTERNAL_ERROR_EXCEPTION);

  EXPECT_EQ(sector_to_device_point(t, 1.0f, 1.0f), std::make_pair(int16_t(10), int16_t(8)));
  // Fractions are dropped, not rounded: column 1 is 15 wide, so 10 + 0.5 * 15 = 17.5 becomes 17.
  EXPECT_EQ(sector_to_device_point(t, 1.5f, 0.25f), std::make_pair(int16_t(17), int16_t(2)));
  EXPECT_EQ(sector_to_device_point(t, 1.99f, 0.99f), std::make_pair(int16_t(24), int16_t(7)));
  EXPECT_EQ(sector_to_device_point(t, 9.0f, -3.0f), std::make_pair(int16_t(40), int16_t(0))) << "clamped";
}

TEST(plekutils_boxes, DeviceBoxesToSectorCells)
{
  const auto t = transform();
  const std::vector<PLEK_BOX32> boxes = {
      PLEK_BOX32(10, 8, 24, 15),  // exactly sector (1, 1)
      PLEK_BOX32(12, 2, 13, 3),   // inside sector (1, 0)
      PLEK_BOX32(5, 3, 30, 9),    // across sectors (0..2, 0..1)
      PLEK_BOX32(0, 0, 39, 15),   // the whole die
  };
  // High corners are inclusive: x 24 still belongs to column 1 because column 2 starts at 25.
  // Results keep the input order, and equal results are not merged, as the last two show.
  EXPECT_EQ(boxes_to_sector_space(t, boxes),
            (std::vector<B>{B(1, 1, 1, 1), B(1, 0, 1, 0), B(0, 0, 2, 1), B(0, 0, 2, 1)}));
}

}  // namespace
