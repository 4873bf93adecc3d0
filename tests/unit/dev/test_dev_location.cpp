// The location encoding, LAB geometry and pin ids.
#include <gtest/gtest.h>

#include <set>

#include "dev_test_util.h"

namespace {

// ------------------------------------------------------------- encoding

struct GID_CASE {
  uint32_t gid;
  bool place;
  bool route;
  bool unplaced;
};

// The top bit separates place ids from routing ids, and the rows test both ends of each range.
// 0xFFFFFFFF has the top bit set as well, so the routing test must exclude it; exactly one flag is
// true per row.
TEST(devLocationEncoding, ClassifiesEveryRange)
{
  const GID_CASE cases[] = {
      {0u, true, false, false},
      {1u, true, false, false},
      {0x7FFFFFFFu, true, false, false},   // largest place id
      {0x80000000u, false, true, false},   // routing node 0
      {0x80000001u, false, true, false},
      {0xFFFFFFFEu, false, true, false},   // largest routing node
      {0xFFFFFFFFu, false, false, true},   // unplaced, not a routing element
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gid);
    EXPECT_EQ(dev_gid_is_place(c.gid), c.place);
    EXPECT_EQ(rgv_is_placer_id(c.gid), c.place);
    EXPECT_EQ(dev_gid_is_route(c.gid), c.route);
    EXPECT_EQ(dev_gid_is_unplaced(c.gid), c.unplaced);
    // Callers read the value signed: "routing element" = v < 0 && v != -1.
    const int32_t v = int32_t(c.gid);
    EXPECT_EQ(v < 0 && v != -1, c.route);
  }
}

TEST(devLocationEncoding, NodeIdsRoundTripThroughTheTopBit)
{
  // Node 12345 is 0x3039, so its id is 0x80003039.
  for (uint32_t node : {0u, 1u, 12345u, DEV_MAX_NODE_ID}) {
    const DEV_GID gid = dev_gid_from_node(node);
    EXPECT_TRUE(dev_gid_is_route(gid)) << node;
    EXPECT_EQ(dev_node_from_gid(gid), node);
    EXPECT_EQ(RGV_ROUTE_INFO::get_global_id(node), gid);
    EXPECT_EQ(RGV_ROUTE_INFO::get_node_id(gid), node);
  }
  // The one node id that cannot be encoded is the one that would read as -1.
  EXPECT_EQ(dev_gid_from_node(DEV_MAX_NODE_ID + 1), DEV_ILLEGAL_GLOBAL_ID);
  // Node 0x7FFFFFFF with the top bit set would be this value, so the largest usable node is
  // 0x7FFFFFFE.
  EXPECT_EQ(DEV_ILLEGAL_GLOBAL_ID, 4294967295u);
}

TEST(devLocation, IndexedByElementEnum)
{
  DEV_LOCATION loc(3, 4, 5);
  EXPECT_EQ(loc[DEV_ELEMENT_X], 3);
  EXPECT_EQ(loc[14], 4);
  EXPECT_EQ(loc[15], 5);
  // Indexing gives a writable reference to the coordinate, so the member n changes with it.
  loc[15] = 7;
  EXPECT_EQ(loc.n, 7);
  // The tuple runs n, y, x, the reverse of the constructor.
  EXPECT_EQ(loc.get_location_coordinates(), std::make_tuple(7, 4, 3));
  INTERNAL_ERRORS_THROW guard;
  // 12 names no coordinate; the guard makes the internal error catchable.
  EXPECT_THROW((void)loc[12], MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST(devPortIds, RoundTrip)
{
  for (DEV_GID g : {0u, 1u, 758496u, 0x7FFFFFFFu}) {
    for (DEV_PIN pin : {DEV_PIN{DEV_PIN_OUT, 0}, DEV_PIN{DEV_PIN_DATA, 7}, DEV_PIN{DEV_PIN_BLOCK, 31}, DEV_PIN{DEV_PIN_CTRL, 2}}) {
      const uint64_t id = dev_port_id(g, pin);
      EXPECT_EQ(dev_port_place_gid(id), g);
      // The left shift drops the top three bits and the signed shift back copies the sign, so
      // equality holds just for ids that fit in 61 signed bits.
      EXPECT_EQ(dev_port_pin(id), pin);
      // Port-map entries keep the id above three flag bits in 64 bits.
      EXPECT_EQ((int64_t(id) << 3) >> 3, int64_t(id));
    }
  }
}

// ----------------------------------------------------------- LAB geometry

struct Z_CASE {
  int z;
  int slot;
  int half;
  DEV_LAB::ROLE role;
  bool lut;
  int partner;  // -1 for LUT positions
};

// Positions 0..59 are ten slots of six, each with two halves holding a LUT and two registers. For
// z = 29, 29 / 6 gives slot 4 with remainder 5, which is half 1 and its second register, so the
// partner is 28.
TEST(devLabGeometry, SlotsHalvesRolesAndPartners)
{
  const Z_CASE cases[] = {
      {0, 0, 0, DEV_LAB::LUT0, true, -1}, {1, 0, 0, DEV_LAB::FF0, false, 2},  {2, 0, 0, DEV_LAB::FF1, false, 1},
      {3, 0, 1, DEV_LAB::LUT1, true, -1}, {4, 0, 1, DEV_LAB::FF2, false, 5},  {5, 0, 1, DEV_LAB::FF3, false, 4},
      {6, 1, 0, DEV_LAB::LUT0, true, -1}, {29, 4, 1, DEV_LAB::FF3, false, 28}, {30, 5, 0, DEV_LAB::LUT0, true, -1},
      {58, 9, 1, DEV_LAB::FF2, false, 59}, {59, 9, 1, DEV_LAB::FF3, false, 58},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.z);
    EXPECT_EQ(DEV_LAB::ale_slot(c.z), c.slot);
    EXPECT_EQ(DEV_LAB::half(c.z), c.half);
    EXPECT_EQ(DEV_LAB::role(c.z), c.role);
    EXPECT_EQ(DEV_LAB::is_lut_z(c.z), c.lut);
    EXPECT_EQ(DEV_LAB::is_register_z(c.z), !c.lut);
    // The LUT comes first in its half, so 29 - 29 % 3 = 27.
    EXPECT_EQ(DEV_LAB::lut_z(c.slot, c.half), c.z - c.z % 3);
    // LUT positions have no partner, so their -1 is not compared.
    if (!c.lut) {
      EXPECT_EQ(DEV_LAB::partner_register_z(c.z), c.partner);
    }
  }
  // 60 is the first position past the core and divisible by 3, so remainder alone would take it
  // for a LUT.
  EXPECT_FALSE(DEV_LAB::is_register_z(60));
  EXPECT_FALSE(DEV_LAB::is_lut_z(60));
}

TEST(devLabGeometry, VoluPositionsAreDistinctAndDecode)
{
  std::set<int> seen;
  for (int i = 0; i < DEV_LAB::ALE_SLOTS; ++i)
    for (int h = 0; h < 2; ++h)
      for (int type = 2; type <= 3; ++type) {
        const int z = DEV_LAB::volu_z(i, h, type);
        EXPECT_TRUE(DEV_LAB::is_volu_z(z)) << z;
        EXPECT_FALSE(DEV_LAB::is_core_z(z));
        // insert() reports false for a value already present, which exposes two inputs sharing a
        // position.
        EXPECT_TRUE(seen.insert(z).second) << z;
        EXPECT_EQ(DEV_LAB::volu_slot(z), i);
        EXPECT_EQ(DEV_LAB::volu_half(z), h);
        EXPECT_EQ(DEV_LAB::volu_type(z), type);
      }
  // 10 slots x 2 halves x 2 types give 40 distinct values; with the ends at 60 and 99 there can be
  // no gap.
  EXPECT_EQ(seen.size(), 40u);
  EXPECT_EQ(*seen.begin(), 60);
  EXPECT_EQ(*seen.rbegin(), 99);
}

TEST(devLabGeometry, RegisterOutputTable)
{
  // laboutt[k] at z in {1, 2, 4, 5, ..., 28, 29}, laboutb[k] at z + 30.
  std::vector<int> expected;
  // Dropping multiples of 3 drops the LUT positions and leaves the registers of the first five
  // slots.
  for (int z = 0; z < 30; ++z)
    if (z % 3 != 0) expected.push_back(z);
  ASSERT_EQ(expected.size(), 20u);
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(DEV_LAB::labout_z(k, false), expected[size_t(k)]) << k;
    EXPECT_EQ(DEV_LAB::labout_z(k, true), expected[size_t(k)] + 30) << k;
    EXPECT_EQ(DEV_LAB::labout_index(expected[size_t(k)]), k);
    // Both halves of the table give the same k, so the index alone does not tell laboutt from
    // laboutb.
    EXPECT_EQ(DEV_LAB::labout_index(expected[size_t(k)] + 30), k);
  }
  EXPECT_EQ(DEV_LAB::labout_index(0), -1);
  // 33 is a LUT position (33 % 3 = 0) and so has no entry.
  EXPECT_EQ(DEV_LAB::labout_index(33), -1);
}

}  // namespace
