// The placement grid of the small member: ids, names, blocks and sub-locations.
#include <gtest/gtest.h>

#include <map>

#include "dev_test_util.h"

namespace {

// Checks the placement grid of the small member: how ids run through the tiles, which blocks and
// sub-locations a tile has, how ids, names and coordinates convert into one another, and which
// sites and ports a block offers. place() gives the tests the grid of the shared device, and the
// die adds names and the routing elements. A block's sub-locations directly follow it in id order,
// so the tests reach sub-location i of a block as its id + 1 + i. Lookups that find nothing give
// the illegal id or null.
const RGV_PLACE_INFO& place() { return *small_die().get_place_info(); }

// Every place id and every routing gid names itself, parses back to the same
// id, and maps to coordinates that find it again.
TEST(devPlaceGrid, EveryLocationRoundTripsThroughItsName)
{
  const DEV_DIE_INFO& die = small_die();
  // Place ids start at 0 without gaps, so counting up to the total visits each block and
  // sub-location.
  for (DEV_GID id = 0; id < place().get_num_place_ids(); ++id) {
    const std::string name = die.location_name(id);
    ASSERT_FALSE(name.empty()) << id;
    ASSERT_EQ(die.find_location(name), id) << name;
    DEV_LOCATION loc;
    ASSERT_TRUE(die.get_location(id, &loc));
    const RGV_PLACE_BLOCK* b = place().get_place_block(id);
    if (b->is_top_level()) {
      // A block has no sub-location number, so n is -1 and its z has to be passed separately to
      // tell apart the blocks of one tile.
      EXPECT_EQ(loc.n, -1);
      EXPECT_EQ(die.location_to_index(loc, DEV_LOCATION_KIND_BLOCK, 0, b->get_z()), id);
    } else {
      // n is numbered through the whole tile, so x, y and n are enough and no z is passed.
      EXPECT_EQ(die.location_to_index(loc, DEV_LOCATION_KIND_SUBLOC), id);
    }
  }
  const RGV_ROUTE_INFO& r = *die.get_route_info();
  for (DEV_GID gid : r.gids()) {
    const std::string name = die.location_name(gid);
    ASSERT_EQ(die.find_location(name), gid) << name;
    DEV_LOCATION loc;
    uint16_t kind = 0;
    int index = -1;
    // Kind and index are not part of the coordinates; without them the routing id could not be
    // found again.
    ASSERT_EQ(die.parse_location_name(name, &loc, &kind, &index), DEV_LOCATION_KIND_ROUTING);
    EXPECT_EQ(die.location_to_index(loc, DEV_LOCATION_KIND_ROUTING, kind, index), gid);
  }
}

TEST(devPlaceGrid, NamesOfEachForm)
{
  const DEV_DIE_INFO& die = small_die();
  const DEV_GID lab = place().get_location_id(RGV_PLACE_ID_BLOCK, 2, 3, 0);
  const DEV_GID reg = place().get_location_id(RGV_PLACE_ID_SUBLOC, 2, 3, 4);
  ASSERT_NE(lab, DEV_ILLEGAL_GLOBAL_ID);
  EXPECT_EQ(die.location_name(lab), "X2_Y3");
  EXPECT_EQ(die.location_name(reg), "X2_Y3_N4");
  // The alternative name puts the element kind and a colon before the usual name; position 4 is a
  // register.
  EXPECT_EQ(die.get_alternative_name(reg), "LAB_REG:X2_Y3_N4");
  // The arguments after the kind are x, y, n and index, which the name repeats in that order. H4
  // is written as R4, and V4 as C4.
  const DEV_GID h4 = die.get_route_info()->find_gid(DEV_ELEMENT_H4, 2, 3, 0, 5);
  ASSERT_NE(h4, DEV_ILLEGAL_GLOBAL_ID);
  EXPECT_EQ(die.location_name(h4), "R4_X2_Y3_N0_I5");
  EXPECT_EQ(die.location_name(die.get_route_info()->find_gid(DEV_ELEMENT_V4, 2, 3, 1, 0)), "C4_X2_Y3_N1_I0");
  EXPECT_EQ(die.location_name(die.get_route_info()->find_gid(DEV_ELEMENT_LAB_RE, 2, 3, 0, 5)), "LAB_RE_X2_Y3_N0_I5");
  // A tile's second block is named by its z.
  const auto blocks = place().get_place_blocks(0, 1);  // IO tile with a PLL
  // The second entry is read next, so a missing PLL block has to end the test.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(die.location_name(blocks[1]->get_id()), "X0_Y1_B1");
  EXPECT_EQ(die.location_name(DEV_ILLEGAL_GLOBAL_ID), "");
  // A well-formed routing id whose node lies beyond the die's graph also has no name.
  EXPECT_EQ(die.location_name(dev_gid_from_node(0x7FFFFFF0u)), "");
}

TEST(devPlaceGrid, TextsThatNameNothing)
{
  const DEV_DIE_INFO& die = small_die();
  // Besides bad spelling, names are refused when the die lacks the place: X99_Y0 is off the grid,
  // and N999 lies beyond the 100 sub-locations of the LAB at (2, 3). Trailing characters are
  // refused too.
  for (const char* text : {"", "X", "X2", "X2_Y", "X2_Y3_", "X2_Y3_N", "X-1_Y3", "X2_Y3_N100_", "X2_Y3_N999",
                           "X99_Y0", "X2_Y3_Q1", "X2 Y3", "X2_Y3_N4 ", "Unplaced", "R4_X2_Y3_N0_I99",
                           "R4_X2_Y3_N0", "Q4_X2_Y3_N0_I0", "R3_X2_Y3_N0_I0", "LAB_RE_X2_Y3_N0_I5_", "X9999999999_Y1"}) {
    // Values that a failed parse must leave alone; the comparison below would show a partly
    // written location.
    DEV_LOCATION loc(7, 7, 7);
    EXPECT_EQ(die.parse_location_name(text, &loc), DEV_LOCATION_KIND_NONE) << text;
    EXPECT_EQ(loc, DEV_LOCATION(7, 7, 7)) << text;
    EXPECT_EQ(die.find_location(text), DEV_ILLEGAL_GLOBAL_ID) << text;
  }
  // Letters are read in either case.
  EXPECT_EQ(die.find_location("x2_y3_n4"), place().get_location_id(RGV_PLACE_ID_SUBLOC, 2, 3, 4));
}

TEST(devPlaceGrid, IdsAreDenseTileByTile)
{
  // x outer, y inner; within a tile each block followed by its sub-locations.
  DEV_GID expect = 0;
  for (int x = 0; x < place().get_width(); ++x)
    for (int y = 0; y < place().get_height(); ++y) {
      // The range is half open: e is the first id of the next tile.
      auto [b, e] = place().get_tile_id_range(x, y);
      ASSERT_EQ(b, expect) << x << "," << y;
      for (const RGV_PLACE_BLOCK* blk : place().get_place_blocks(x, y)) {
        ASSERT_EQ(blk->get_id(), expect);
        for (int i = 0; i < blk->get_num_sublocations(); ++i) {
          // The extra 1 steps over the block itself.
          const RGV_PLACE_BLOCK* s = place().get_place_block(blk->get_id() + 1 + DEV_GID(i));
          EXPECT_EQ(s->get_container(), blk);
          // A later block on the tile continues the numbering of the earlier ones instead of
          // starting again at 0.
          EXPECT_EQ(s->get_z(), blk->get_first_sublocation_n() + i);
          EXPECT_EQ(place().get_top_level_block_gid(s->get_id()), blk->get_id());
        }
        // Tile (0, 0) has an IO block with 12 sub-locations and a CFG block with 1, so it uses 13
        // + 2 = 15 ids and tile (0, 1) starts at 15.
        expect += DEV_GID(1 + blk->get_num_sublocations());
      }
      EXPECT_EQ(e, expect);
    }
  EXPECT_EQ(expect, place().get_num_place_ids());
  // One past the last id gives null.
  EXPECT_EQ(place().get_place_block(expect), nullptr);
  // A routing id is not taken as an index into the grid, although its node number is 0.
  EXPECT_EQ(place().get_place_block(dev_gid_from_node(0)), nullptr);
}

// The core-kind scan: the first block of type 226, 262 or 1336 per column,
// with RLAB columns recognised by 645 in the second listing.
TEST(devPlaceGrid, CoreKindsPerColumn)
{
  const std::string columns = small_device().get_member_description().columns;  // "IULLRLLULLDI"
  for (int x = 0; x < place().get_width(); ++x) {
    for (int y = 0; y < place().get_height(); ++y) {
      const auto top = place().get_place_blocks(x, y);
      ASSERT_FALSE(top.empty());
      uint16_t core = 0;
      // Stops at the first core kind, because a tile can hold further blocks, such as the pulse
      // block beside the LAB at (1, 0).
      for (const RGV_PLACE_BLOCK* b : top)
        if (b->get_element_enum() == 226 || b->get_element_enum() == 262 || b->get_element_enum() == 1336) {
          core = b->get_element_enum();
          break;
        }
      bool rlab = false;
      // The first listing shows a 'U' tile as a plain 226, so the 645 has to be looked for in the
      // full listing.
      for (const RGV_PLACE_BLOCK* b : place().get_all_place_blocks(x, y)) rlab |= b->get_element_enum() == 645;
      const char c = columns[size_t(x)];
      // 'I' columns have no core kind and expect 0.
      const uint16_t expected = (c == 'L' || c == 'U') ? 226 : c == 'R' ? 262 : c == 'D' ? 1336 : 0;
      EXPECT_EQ(core, expected) << x << "," << y;
      EXPECT_EQ(rlab, c == 'U') << x << "," << y;
    }
  }
}

TEST(devPlaceGrid, LabSublocations)
{
  const int x = 2, y = 3;  // a LAB
  const DEV_GID lab = place().get_location_id(RGV_PLACE_ID_BLOCK, x, y, 0);
  const RGV_PLACE_BLOCK* b = place().get_place_block(lab);
  ASSERT_EQ(b->get_element_enum(), DEV_ELEMENT_LAB);
  EXPECT_EQ(b->get_num_sublocations(), DEV_LAB::ALL_SUBLOCS);
  for (int z = 0; z < DEV_LAB::ALL_SUBLOCS; ++z) {
    const RGV_PLACE_BLOCK* s = place().get_place_block(place().get_location_id(RGV_PLACE_ID_SUBLOC, x, y, z));
    ASSERT_NE(s, nullptr) << z;
    // Positions 60..99 are not LUT positions, so they count as LAB_REG here and differ from the
    // core registers in their physical implementation.
    EXPECT_EQ(s->get_element_enum(), DEV_LAB::is_lut_z(z) ? DEV_ELEMENT_LAB_LUT : DEV_ELEMENT_LAB_REG) << z;
    // The range test comes first, which gives positions from 60 upwards their own kind before the
    // register test is tried.
    EXPECT_EQ(s->get_phys_impl(), z >= 60 ? DEV_PHYS_IMPL_VOLU : DEV_LAB::is_register_z(z) ? DEV_PHYS_IMPL_LAB_REG : DEV_PHYS_IMPL_GENERIC);
    EXPECT_EQ(s->get_physical_implementation().get_physical_implementation_enum(), s->get_phys_impl());
  }
  // The n-th six-slot group through its first register position.
  for (int n = 0; n < DEV_LAB::ALE_SLOTS; ++n)
    EXPECT_EQ(place().get_location_id_by_element(DEV_ELEMENT_LAB_REG, x, y, 6 * n + 1), lab + 1 + DEV_GID(6 * n + 1));
  // Position 1 exists but is a register, and the lookup requires the element to match.
  EXPECT_EQ(place().get_location_id_by_element(DEV_ELEMENT_LAB_LUT, x, y, 1), DEV_ILLEGAL_GLOBAL_ID);
  EXPECT_EQ(place().get_location_id_by_element(DEV_ELEMENT_LAB, x, y, 0), lab);
  // A LAB's sub-locations are numbered 0..99.
  EXPECT_EQ(place().get_location_id(RGV_PLACE_ID_SUBLOC, x, y, 101), DEV_ILLEGAL_GLOBAL_ID);
  EXPECT_EQ(place().get_location_id(RGV_PLACE_ID_BLOCK, x, y, 1), DEV_ILLEGAL_GLOBAL_ID);
  EXPECT_EQ(place().get_location_id(RGV_PLACE_ID_SUBLOC, -1, y, 0), DEV_ILLEGAL_GLOBAL_ID);
  // An RLAB's LUT positions are 645.
  EXPECT_EQ(place().get_place_block(place().get_location_id(RGV_PLACE_ID_SUBLOC, 1, 3, 0))->get_element_enum(), DEV_ELEMENT_RLAB_LUT);
}

TEST(devPlaceGrid, OtherBlocks)
{
  struct CASE {
    int x, y;
    std::vector<uint16_t> blocks;  // first listing, ascending z
    // Sub-locations per block, in the same order as blocks.
    std::vector<int> counts;
  } cases[] = {
      {4, 2, {DEV_ELEMENT_RAM}, {40}},
      {10, 2, {DEV_ELEMENT_MAC}, {2}},
      {11, 5, {DEV_ELEMENT_IO}, {12}},
      {0, 1, {DEV_ELEMENT_IO, DEV_ELEMENT_PLL}, {12, 1}},
      {0, 4, {DEV_ELEMENT_IO, DEV_ELEMENT_CLKCTRL}, {12, 8}},
      {0, 0, {DEV_ELEMENT_IO, DEV_ELEMENT_CFG}, {12, 1}},
      {1, 0, {DEV_ELEMENT_LAB, DEV_ELEMENT_CLK_PULSE_BLOCK}, {100, 1}},  // sector (0, 0)'s pulse block
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    const auto blocks = place().get_place_blocks(c.x, c.y);
    // The loop below uses one index for both lists, so their sizes must agree first.
    ASSERT_EQ(blocks.size(), c.blocks.size());
    int n = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i]->get_element_enum(), c.blocks[i]);
      EXPECT_EQ(blocks[i]->get_z(), int(i));
      EXPECT_EQ(blocks[i]->get_num_sublocations(), c.counts[i]);
      // The count carries on across blocks: at (0, 4) the IO block takes 0..11 and the CLKCTRL
      // block 12..19.
      EXPECT_EQ(blocks[i]->get_first_sublocation_n(), n);
      n += c.counts[i];
    }
  }
  const auto io = place().get_place_blocks(11, 5);
  const int kinds[] = {DEV_ELEMENT_IO_PAD, DEV_ELEMENT_IO_IBUF, DEV_ELEMENT_IO_OBUF};
  // The 12 sub-locations form four groups of pad, input buffer and output buffer, so i % 3 selects
  // the kind.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(place().get_place_block(io[0]->get_id() + 1 + DEV_GID(i))->get_element_enum(), kinds[i % 3]);
  EXPECT_EQ(small_die().get_rgv_die_info()->get_floorplan_info()->get_io_columns(), (std::vector<int32_t>{0, 11}));
}

TEST(devPlaceGrid, SiteCompatibility)
{
  TREN_DEVICE dev(&small_device());
  struct CASE {
    // phys tells apart the two register implementations: in these rows 394 fits core position 1
    // and 403 fits position 60, and neither fits in the other's range.
    int site, phys, x, y, n;
    bool ok;
  } cases[] = {
      {DEV_SITE_LUT, 0, 2, 3, 0, true},          {DEV_SITE_LUT, 0, 2, 3, 1, false},
      {DEV_SITE_LUTRAM, 0, 2, 3, 0, false},      {DEV_SITE_LUTRAM, 0, 1, 3, 3, true},
      {DEV_SITE_REGISTER, 394, 2, 3, 1, true},   {DEV_SITE_REGISTER, 394, 2, 3, 60, false},
      {DEV_SITE_REGISTER, 403, 2, 3, 60, true},  {DEV_SITE_REGISTER, 403, 2, 3, 2, false},
      {DEV_SITE_RAM, 0, 4, 0, 39, true},         {DEV_SITE_RAM, 0, 4, 0, 40, false},
      {DEV_SITE_MAC, 0, 10, 7, 1, true},         {DEV_SITE_IO_PAD, 0, 0, 5, 3, true},
      {DEV_SITE_IO_OBUF, 0, 0, 5, 5, true},      {DEV_SITE_IO_OBUF, 0, 0, 5, 4, false},
      {DEV_SITE_PLL, 0, 11, 1, 12, true},        {DEV_SITE_CLKBUF, 0, 0, 4, 19, true},
      {DEV_SITE_CLKBUF, 0, 0, 4, 20, false},     {DEV_SITE_LUT, 0, 40, 3, 0, false},
  };
  // The numbers follow the tile's own layout. n = 5 is an output buffer (5 % 3 = 2) and 4 is not,
  // PLL position 12 comes right after the 12 IO ones, and 19 is the last clock buffer. LUTRAM fits
  // in the 'U' column but not in column 2, and a column off the grid gives false, not an error.
  for (const auto& c : cases)
    EXPECT_EQ(dev.can_atom_type_and_mode_be_placed_at_location(c.site, c.phys, c.x, c.y, c.n), c.ok)
        << c.site << " " << c.x << "," << c.y << "," << c.n;
  ASSERT_NE(dev.get_loc_device(), nullptr);
  DEV_LOCATION loc;
  EXPECT_EQ(dev.get_loc_device()->parse("X2_Y3_N4", &loc), DEV_LOCATION_KIND_SUBLOC);
  EXPECT_EQ(dev.get_loc_device()->name(loc, DEV_LOCATION_KIND_SUBLOC), "X2_Y3_N4");
}

TEST(devPlaceGrid, LabIcdPorts)
{
  const RGV_PLACE_BLOCK* lab = place().get_place_block(place().get_location_id(RGV_PLACE_ID_BLOCK, 2, 3, 0));
  // The second argument selects the direction: 2 lists outputs and 1 lists inputs.
  const auto outs = place().get_block_icd_port_names(lab, 2);
  const auto ins = place().get_block_icd_port_names(lab, 1);
  EXPECT_EQ(outs.size(), 40u);
  EXPECT_EQ(ins.size(), 60u);
  const RGV_ROUTE_INFO& r = *small_die().get_route_info();
  RGV_ROUTE_ELEMENT_PTR e = r.get_route_element(place().get_block_icd_port_gid(lab, 2, "laboutt[3]"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->get_element_enum(), DEV_ELEMENT_CELL_OUT);
  // laboutt[3] is the fourth register position in 1, 2, 4, 5; laboutb[3] lies 30 higher, at 35.
  EXPECT_EQ(e->get_z(), 5);
  e = r.get_route_element(place().get_block_icd_port_gid(lab, 2, "laboutb[3]"));
  EXPECT_EQ(e->get_z(), 35);
  e = r.get_route_element(place().get_block_icd_port_gid(lab, 1, "leimc0[4]"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->get_element_enum(), DEV_ELEMENT_LAB_RE);
  // Position 24 is 4 * 6, the first LUT of slot 4, so the bracketed number selects the slot.
  EXPECT_EQ(e->get_z(), 24);
  EXPECT_EQ(e->get_index(), 2);
  // The loop picks the direction from the second letter: 'a' for the labout names, otherwise
  // inputs. 20 and 10 are each one past the last index, and a missing or non-numeric index is
  // refused as well.
  for (const char* bad : {"laboutt[20]", "laboutt", "laboutt[x]", "leimg[0]", "leima[10]"})
    EXPECT_EQ(place().get_block_icd_port_gid(lab, bad[1] == 'a' ? 2 : 1, bad), DEV_ILLEGAL_GLOBAL_ID) << bad;
  // Other blocks list their pin elements.
  const RGV_PLACE_BLOCK* ram = place().get_place_blocks(4, 0)[0];
  EXPECT_EQ(place().get_block_icd_port_names(ram, 2).size(), 40u);
  // 112 inputs in all, which is why datain[111] below is the last that exists.
  EXPECT_EQ(place().get_block_icd_port_names(ram, 1).size(), 40u * 2 + 32);
  EXPECT_NE(place().get_block_icd_port_gid(ram, 1, "datain[111]"), DEV_ILLEGAL_GLOBAL_ID);
  EXPECT_EQ(place().get_block_icd_port_gid(ram, 1, "datain[112]"), DEV_ILLEGAL_GLOBAL_ID);
}

TEST(devPlaceGrid, WuxInstanceIsTheBlock)
{
  const DEV_GID reg = place().get_location_id(RGV_PLACE_ID_SUBLOC, 2, 3, 4);
  WUX_LEGACY_PLACE_BLOCK_ID id(reg, small_device().get_wux_db()->get_legacy_api()->get_place_info());
  ASSERT_NE(id.get(), nullptr);
  // The register's id leads to the LAB that contains it, so the instance number is the block's id
  // and not the register's own.
  EXPECT_EQ(id.get()->get_unfolded_instance(), int64_t(place().get_top_level_block_gid(reg)));
  WUX_LEGACY_PLACE_BLOCK_ID none(DEV_ILLEGAL_GLOBAL_ID, &place());
  // The illegal id can be wrapped, but the wrapper then yields null.
  EXPECT_EQ(none.get(), nullptr);
}

}  // namespace
