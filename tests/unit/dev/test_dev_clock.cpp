// Sectors, clock regions, the clock grid, box texts and cut commands.
#include <gtest/gtest.h>

#include "dev_test_util.h"

namespace {

// Checks how a die is cut into sectors and that the clock grid, region lists, sector transform,
// box texts and cut commands agree with that cut. DEV_SECTORS is the common source: a block db is
// built from it, and a transform is built from a block db plus a region list. The small member
// supplies numbers worked out by hand, and the closing test repeats the relations for four members
// with values taken from their descriptions. Tile boxes include both end tiles, while boundary
// lists end one past the last tile.
TEST(devSectors, BoundariesAndClockGrid)
{
  const DEV_SECTORS& s = small_die().get_sectors();
  EXPECT_EQ(s.x_boundaries(), (std::vector<int>{0, 6, 12}));
  EXPECT_EQ(s.y_boundaries(), (std::vector<int>{0, 4, 8}));
  EXPECT_EQ(s.count(), 4);
  auto db = small_die().get_clock_block_db();
  // nx, ny are boundary counts: "chip" = (0, 0)-(nx-2, ny-2) covers every sector.
  EXPECT_EQ(db->get_nx(), 3);
  EXPECT_EQ(db->get_ny(), 3);
  // The arguments number boundaries, not tiles: boundary 1 in x lies at column 6, boundary 0 in y
  // at row 0.
  EXPECT_EQ(db->get_xy_sector_boundaries(1, 0), std::make_pair(6, 0));
  EXPECT_EQ(db->get_xy_sector_boundaries(0, 2), std::make_pair(0, 8));  // the far edge
  // Both indices lie outside 0..2 here, and both results are -1.
  EXPECT_EQ(db->get_xy_sector_boundaries(3, -1), std::make_pair(-1, -1));
  // Three boundaries enclose two sectors, so nx - 2 = 1 is the last sector column; its last tile
  // is 11, one before the boundary at 12.
  EXPECT_EQ(s.sector_range_box(0, 0, db->get_nx() - 2, db->get_ny() - 2), DEV_BOX(0, 0, 11, 7));
  // The large member's grid has nx = 8 (seven sector columns) and ny = 6.
  auto [f, m] = dev_find_member("ZX3L");
  // The grid needs nothing but the sector cut, so it is made from the description without building
  // the large device.
  const CLK::BLOCK_DB large(DEV_SECTORS(m->width(), m->rows, m->sector_x, m->sector_y));
  EXPECT_EQ(large.get_nx(), 8);
  EXPECT_EQ(large.get_ny(), 6);
  // The last valid indices, nx - 1 = 7 and ny - 1 = 5, give the die's width and height.
  EXPECT_EQ(large.get_xy_sector_boundaries(7, 5), std::make_pair(142, 60));
}

// Sectors are numbered along a row first, sy * columns + sx, so tile (5, 4) in column 0 of row 1
// gives 1 * 2 + 0 = 2. A boundary belongs to the sector that starts there, and tiles off the die
// give -1.
TEST(devSectors, TilesAndBoxesToSectors)
{
  const DEV_SECTORS& s = small_die().get_sectors();
  EXPECT_EQ(s.sector_of(0, 0), 0);
  EXPECT_EQ(s.sector_of(5, 3), 0);
  EXPECT_EQ(s.sector_of(6, 3), 1);
  EXPECT_EQ(s.sector_of(5, 4), 2);
  EXPECT_EQ(s.sector_of(11, 7), 3);
  EXPECT_EQ(s.sector_of(12, 0), -1);
  EXPECT_EQ(s.sector_of(0, -1), -1);
  struct CASE {
    DEV_BOX box;
    // Counted in sector columns and rows, with both ends included.
    DEV_BOX sectors;
  } cases[] = {
      {DEV_BOX(0, 0, 5, 3), DEV_BOX(0, 0, 0, 0)},    // ends just before the boundaries
      {DEV_BOX(0, 0, 6, 3), DEV_BOX(0, 0, 1, 0)},    // reaches column 6
      {DEV_BOX(2, 2, 9, 5), DEV_BOX(0, 0, 1, 1)},
      {DEV_BOX(6, 4, 6, 4), DEV_BOX(1, 1, 1, 1)},    // a single tile
      {DEV_BOX(-5, -5, 100, 100), DEV_BOX(0, 0, 1, 1)},  // clipped to the die
      {DEV_BOX(20, 20, 30, 30), DEV_BOX()},          // misses the die
      {DEV_BOX(), DEV_BOX()},                        // empty stays empty
  };
  for (const auto& c : cases) EXPECT_EQ(s.box_to_sectors(c.box), c.sectors) << c.box;
  // A range whose first column lies after its last is refused, not swapped.
  EXPECT_FALSE(s.sector_range_box(1, 0, 0, 0).is_valid());
  // Sector column 2 does not exist, and unlike box_to_sectors this call does not clip.
  EXPECT_FALSE(s.sector_range_box(0, 0, 2, 0).is_valid());
}

TEST(devClockRegions, SectorListFeedsTheTransform)
{
  const RGV_CLOCK_REGION_INFO& info = *small_die().get_rgv_die_info()->get_clock_region_info();
  const auto& sectors = info.get_clock_region_list(RGV_CLOCK_REGION_SECTOR);
  // Must stop on a mismatch, because the loop below indexes four entries.
  ASSERT_EQ(sectors.size(), 4u);
  // Same order as sector_of: along the lower row, then along the upper one.
  const DEV_BOX expected[] = {DEV_BOX(0, 0, 5, 3), DEV_BOX(6, 0, 11, 3), DEV_BOX(0, 4, 5, 7), DEV_BOX(6, 4, 11, 7)};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sectors[i].get_box(), expected[i]);
    EXPECT_EQ(sectors[i].get_lower_left_corner(), expected[i].min_point());
    EXPECT_EQ(sectors[i].get_upper_right_corner(), expected[i].max_point());
  }
  EXPECT_EQ(info.get_clock_region_list(RGV_CLOCK_REGION_ROUTING).size(), 4u);
  // A region kind without a list gives an empty list, not an error.
  EXPECT_TRUE(info.get_clock_region_list(5).empty());

  const auto db = small_die().get_clock_block_db();
  const JIV::SECTOR_SPACE_TRANSFORM t = JIV::QI::create_sector_space_transform(*db, sectors);
  ASSERT_EQ(t.m_boundaries.size(), 2u);
  // The transform stores boundaries as int16_t, so the expected vectors need that element type to
  // compare.
  EXPECT_EQ(t.m_boundaries[0], (std::vector<int16_t>{0, 6, 12}));
  EXPECT_EQ(t.m_boundaries[1], (std::vector<int16_t>{0, 4, 8}));
  EXPECT_EQ(t.m_pairs.size(), 4u);
  // The arguments are accepted in either order with the same result.
  EXPECT_EQ(JIV::QI::create_sector_space_transform(sectors, *db).m_boundaries, t.m_boundaries);
}

// A readable text has four words in the order x, y, x, y, either tile words throughout or sector
// words throughout. Sector words widen to whole sectors: SX1 SY0 SX1 SY1 becomes columns 6..11 and
// rows 0..7. Tile words are not held to the die, so X50 Y100 is accepted on a 12 x 8 member, but
// sector words must name existing sectors.
TEST(devClockText, BoxTexts)
{
  const DEV_DEVICE* dev = &small_device();
  struct CASE {
    const char* text;
    DEV_BOX box;  // invalid = unreadable
  } cases[] = {
      {"X5 Y10 X50 Y100", DEV_BOX(5, 10, 50, 100)},
      {"x5 y10 x50 y100", DEV_BOX(5, 10, 50, 100)},
      {"  X0   Y0 X0 Y0 ", DEV_BOX(0, 0, 0, 0)},
      {"SX1 SY0 SX1 SY1", DEV_BOX(6, 0, 11, 7)},
      {"sx0 sy0 sx1 sy1", DEV_BOX(0, 0, 11, 7)},
      {"SX0 SY0 SX2 SY0", DEV_BOX()},   // no sector column 2
      {"X5 Y10 X50", DEV_BOX()},
      {"Y5 X10 X50 Y100", DEV_BOX()},
      {"X5 Y10 SX1 SY1", DEV_BOX()},
      {"X-5 Y10 X50 Y100", DEV_BOX()},
      {"X5 Y10 X50 Y100 X1", DEV_BOX()},
      {"X5,Y10,X50,Y100", DEV_BOX()},
      {"", DEV_BOX()},
      {"garbage", DEV_BOX()},
      {"X99999999 Y1 X1 Y1", DEV_BOX()},
  };
  for (const auto& c : cases) {
    const DEV_BOX b = CLK::parse_string_into_xy(c.text, dev);
    EXPECT_EQ(b, c.box) << c.text;
    EXPECT_EQ(CLK::parse_string_into_xy(dev, c.text), b);
  }
  // Sector texts need a device; coordinate texts do not.
  EXPECT_FALSE(CLK::parse_string_into_xy("SX0 SY0 SX0 SY0", nullptr).is_valid());
  EXPECT_TRUE(CLK::parse_string_into_xy("X0 Y0 X1 Y1", nullptr).is_valid());
  EXPECT_EQ(CLK::sector_region_text(0, 1, 2, 3), "SX0 SY1 SX2 SY3");
  // An unreadable text gives a box that can be built and tested but not measured.
  INTERNAL_ERRORS_THROW guard;
  // extent() on an invalid box raises an internal error, which the guard above turns into an
  // exception for the rest of this scope.
  EXPECT_THROW((void)CLK::parse_string_into_xy("nonsense", dev).extent(0), MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST(devClockText, CutCommands)
{
  TREN_DEVICE_QUERIES q(&small_device());
  // Words are split at blanks and commas. SX1 becomes 6 and SY1 becomes 4, the second x3 is
  // merged, and junk, the empty word, SY9 and X40 are skipped, leaving sorted lists.
  const CUT_LINES c = q.get_cut_lines_from_dnc_cut_command("X3 SY1, junk Y2,,SX1 x3 SY9 X40 Y5");
  EXPECT_EQ(c.x_lines, (std::vector<int>{3, 6}));
  EXPECT_EQ(c.y_lines, (std::vector<int>{2, 4, 5}));
  const auto regions = q.get_regions_from_dnc_cut_command("SX1 SY1");
  EXPECT_EQ(regions, (std::vector<DEV_BOX>{DEV_BOX(0, 0, 5, 3), DEV_BOX(6, 0, 11, 3), DEV_BOX(0, 4, 5, 7), DEV_BOX(6, 4, 11, 7)}));
  // No cuts leave the die as one region.
  EXPECT_EQ(q.get_regions_from_dnc_cut_command(""), (std::vector<DEV_BOX>{DEV_BOX(0, 0, 11, 7)}));
  // Without a device there is no die to divide, so even a readable command gives no regions.
  TREN_DEVICE_QUERIES none(nullptr);
  EXPECT_TRUE(none.get_regions_from_dnc_cut_command("X3").empty());
}

// Every member of the family: its sectors tile each die exactly, the sector
// boxes and the box-to-sector mapping round-trip, the transform carries the
// boundaries, and the cut-line query finds the sector starts.
TEST(devSectors, EveryMemberRoundTrips)
{
  struct MEMBER {
    const char* name;
    bool build;  // ZX3L's routing graph is large: its sectors come from the description
  } members[] = {{"ZX1S", true}, {"ZX2M", true}, {"ZX2D", true}, {"ZX3L", false}};
  for (const MEMBER& m : members) {
    SCOPED_TRACE(m.name);
    const auto [family, member] = dev_find_member(m.name);
    ASSERT_TRUE(member);
    std::vector<DEV_SECTORS> dies;
    // Null marks a member checked from its description alone.
    const DEV_DEVICE* device = m.build ? &test_device(m.name) : nullptr;
    if (device)
      for (int d = 0; d < device->get_num_dies(); ++d) dies.push_back(device->get_die(d)->get_sectors());
    else
      dies.push_back(DEV_SECTORS(member->width(), member->rows, member->sector_x, member->sector_y));
    for (const DEV_SECTORS& s : dies) {
      // The description lists inner boundaries, so n of them make n + 1 sectors.
      EXPECT_EQ(s.num_columns(), int(member->sector_x.size()) + 1);
      EXPECT_EQ(s.num_rows(), int(member->sector_y.size()) + 1);
      const int w = s.x_boundaries().back(), h = s.y_boundaries().back();
      EXPECT_EQ(w, member->width());
      EXPECT_EQ(h, member->rows);
      std::vector<int> tiles(size_t(s.count()), 0);
      for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
          const int k = s.sector_of(x, y);
          // k is used as an index next, so a -1 has to end the test here.
          ASSERT_GE(k, 0);
          ++tiles[size_t(k)];
          ASSERT_TRUE(s.sector_box(k % s.num_columns(), k / s.num_columns()).contains(x, y));
        }
      for (int sy = 0; sy < s.num_rows(); ++sy)
        for (int sx = 0; sx < s.num_columns(); ++sx) {
          const DEV_BOX b = s.sector_box(sx, sy);
          // An end tile one too far would reach the neighbouring sector and widen this result.
          EXPECT_EQ(s.box_to_sectors(b), DEV_BOX(sx, sy, sx, sy));
          // With the containment check above, equal counts mean that the sector's tiles fill its
          // box with no gap.
          EXPECT_EQ(tiles[size_t(sy * s.num_columns() + sx)], b.get_width(0) * b.get_width(1));
        }
      const CLK::BLOCK_DB db(s);
      // The temporary region info lives until the end of this full expression, so its list can be
      // read throughout the call.
      const JIV::SECTOR_SPACE_TRANSFORM t = JIV::QI::create_sector_space_transform(db, RGV_CLOCK_REGION_INFO(s).get_clock_region_list(7));
      ASSERT_EQ(t.m_boundaries.size(), 2u);
      EXPECT_EQ(std::vector<int>(t.m_boundaries[0].begin(), t.m_boundaries[0].end()), s.x_boundaries());
      EXPECT_EQ(std::vector<int>(t.m_boundaries[1].begin(), t.m_boundaries[1].end()), s.y_boundaries());
      EXPECT_EQ(t.m_pairs.size(), size_t(s.count()));
    }
    // The remaining checks query a built device.
    if (!device) continue;
    // The device's own transform is the one of its (first) die.
    EXPECT_EQ(JIV::QI::create_sector_space_transform(device).m_boundaries,
              JIV::QI::create_sector_space_transform(*device->get_die(0)->get_clock_block_db(),
                                                     device->get_die(0)->get_rgv_die_info()->get_clock_region_info()->get_clock_region_list(7))
                  .m_boundaries);
    const DEV_SECTORS& s = dies.front();
    TREN_DEVICE_QUERIES q(device);
    std::string all;
    // Starts at 1 because sector 0 begins at the die's edge. For ZX1S the finished text is "
    // SX1,SY1 SX0 SY0 SX2 SY2 X0 Y8".
    for (int i = 1; i < s.num_columns(); ++i) all += fmt::format(" SX{}", i);
    for (int j = 1; j < s.num_rows(); ++j) all += fmt::format(",SY{}", j);
    // The die's edges (sector 0, the far boundary, X0, Y<h>) cut nothing.
    all += fmt::format(" SX0 SY0 SX{} SY{} X0 Y{}", s.num_columns(), s.num_rows(), s.y_boundaries().back());
    const CUT_LINES c = q.get_cut_lines_from_dnc_cut_command(all);
    // Dropping the first and last boundary leaves the inner ones: {0, 6, 12} becomes {6}.
    EXPECT_EQ(c.x_lines, std::vector<int>(s.x_boundaries().begin() + 1, s.x_boundaries().end() - 1)) << all;
    EXPECT_EQ(c.y_lines, std::vector<int>(s.y_boundaries().begin() + 1, s.y_boundaries().end() - 1)) << all;
    EXPECT_EQ(q.get_regions_from_dnc_cut_command(all).size(), size_t(s.count()));
  }
  // The cast gives the null pointer the device type that overload resolution needs.
  EXPECT_TRUE(JIV::QI::create_sector_space_transform(static_cast<const DEV_DEVICE*>(nullptr)).m_boundaries.empty());
}

}  // namespace
