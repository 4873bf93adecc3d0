// The routed delay between LABs by their offset, by which the recompile's
// timing moves rank LABs: it grows with distance on the empty device, is
// about the same both ways where the device is, and is made once per device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "nlx/nlx_fixture.h"
#include "plek_eco_recompile.h"

namespace {

TEST(RapidRecompileDelayMap, GrowsWithDistanceAndIsSymmetricWhereTheDeviceIs)
{
  NLX_FIXTURE f("ZX2M");
  ASSERT_TRUE(f.ok()) << f.error();
  const RR_LAB_DELAY_MAP* map = RR_LAB_DELAY_MAP::of(f.die());
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(RR_LAB_DELAY_MAP::of(f.die()), map) << "made once per device";
  const int r = RR_LAB_DELAY_MAP::k_radius;
  // The LAB's own inputs are the nearest; the mean over the offsets at each
  // distance grows with the distance (a long wire may make one offset
  // faster than a nearer one, not a whole ring).
  std::vector<double> ring(size_t(r) + 1, 0.0);
  std::vector<int> count(size_t(r) + 1, 0);
  for (int dx = -r; dx <= r; ++dx)
    for (int dy = -r; dy <= r; ++dy) {
      const int d = std::abs(dx) + std::abs(dy);
      if (d > 0) {
        EXPECT_LT(map->delay(0, 0), map->delay(dx, dy)) << dx << "," << dy;
      }
      if (d > r) continue;
      ring[size_t(d)] += map->delay(dx, dy);
      ++count[size_t(d)];
    }
  for (int d = 1; d <= r; ++d) ring[size_t(d)] /= count[size_t(d)];
  for (int d = 2; d <= r; ++d) EXPECT_GT(ring[size_t(d)], ring[size_t(d) - 1]) << "distance " << d;
  // Beyond the measured square the delay goes on growing.
  EXPECT_GT(map->delay(r + 10, 0), map->delay(r, 0));
  EXPECT_GT(map->delay(-r - 3, r + 3), map->delay(-r, r));
  // Rows are alike (the columns are not, about the LAB the map starts
  // from: a RAM column lies on one side): an offset up costs about what
  // the same offset down does.
  for (int d = 1; d <= 8; ++d)
    for (int dx = -4; dx <= 4; ++dx)
      EXPECT_NEAR(map->delay(dx, d), map->delay(dx, -d), 0.15 * map->delay(dx, d)) << dx << "," << d;
}

}  // namespace
