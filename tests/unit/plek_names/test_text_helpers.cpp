/*
 * Checks the helpers that turn user text into locations, bus names and snapshot numbers, and those
 * that write coordinates back as text. Input that merely does not match yields an empty result or
 * a default, while a broken precondition raises an internal error. Such errors can be caught here
 * only once test mode is on, so that call opens the test that expects them. The last test needs
 * real nodes and builds a small netlist for them.
 */
#include <gtest/gtest.h>

#include "msg/msg.h"
#include "plek_utils.h"

// Accepted is x, a number, exactly one blank, y and a number, with nothing after it; the letters
// may be of either case and each number may have one sign. Values must fit 16 signed bits: -32768
// passes, while 32768 is refused and not wrapped around.
TEST(TextHelpers, XyLocation)
{
  using XY = std::optional<std::pair<int16_t, int16_t>>;
  const std::pair<const char*, XY> cases[] = {
      {"x5 y7", std::make_pair<int16_t, int16_t>(5, 7)},
      {"X12 Y-3", std::make_pair<int16_t, int16_t>(12, -3)},
      {"x-0 y+2", std::make_pair<int16_t, int16_t>(0, 2)},
      {"x5 y7 ", std::nullopt},
      {"x12,y3", std::nullopt},
      {"x12  y3", std::nullopt},
      {"y1 x2", std::nullopt},
      {"x1 y", std::nullopt},
      {"x40000 y1", std::nullopt},
      {"x1 y2z", std::nullopt},
      {"", std::nullopt},
      // Coordinates of any length: leading zeros, the range's ends, and
      // values far past it.
      {"x0000012 y00000003", std::make_pair<int16_t, int16_t>(12, 3)},
      {"x-000000032768 y+0000032767", std::make_pair<int16_t, int16_t>(-32768, 32767)},
      {"x32768 y0", std::nullopt},
      {"x-32769 y0", std::nullopt},
      {"x1 y99999999999999999999999", std::nullopt},
      {"x00000000000000000000000 y-00000000000000000000001", std::make_pair<int16_t, int16_t>(0, -1)},
      {"x+ y1", std::nullopt},
      {"x1 y+-1", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_xy_location(text), expected) << "'" << text << "'";
}

TEST(TextHelpers, BusNames)
{
  struct CASE {
    const char* text;
    const char* name;
    uint32_t index;
  };
  for (const CASE& c : {CASE{"q", "q", 0}, CASE{"a.b[1]", "a.b[1]", 0}, CASE{"q[01]", "q", 1}, CASE{"[4]", "", 4},
                        CASE{"bus[70000]", "bus", 70000}}) {
    BUS_NAME b = parse_bus_name(c.text);
    EXPECT_EQ(b.name, c.name) << c.text;
    EXPECT_EQ(b.index, c.index) << c.text;
  }
  // The index is 32 bits wide, so 70000 above is fine, but 99999999999 exceeds 4294967295 and
  // throws.
  EXPECT_THROW(parse_bus_name("bus[99999999999]"), std::out_of_range);
}

TEST(TextHelpers, NewNodeNamesAndSnapshots)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  msg_set_printing(false);
  EXPECT_TRUE(is_valid_new_node_name("_tmp1"));
  for (const char* bad : {"9lives", "a~b", "~"}) EXPECT_FALSE(is_valid_new_node_name(bad)) << bad;
  EXPECT_THROW(starts_with_digit(""), MSG_INTERNAL_ERROR_EXCEPTION);
  EXPECT_EQ(snapshot_enum_from_name("routed"), 9);
  EXPECT_EQ(snapshot_enum_from_name("final"), 12);
  // A name's position in the table is its enum value, so the round trip also fails if two entries
  // share a name.
  for (int v = 0; v < PLEK_SNAPSHOT_COUNT; ++v) EXPECT_EQ(snapshot_enum_from_name(PLEK_SNAPSHOT_NAMES[v]), v);
  EXPECT_THROW(snapshot_enum_from_name("Routed"), MSG_INTERNAL_ERROR_EXCEPTION);
  EXPECT_THROW(snapshot_enum_from_name(""), MSG_INTERNAL_ERROR_EXCEPTION);
  EXPECT_EQ(snapshot_display_name(9), "Routed");
  EXPECT_EQ(snapshot_display_name(7), "Early-placed");
  EXPECT_EQ(snapshot_display_name(0), "Invalid");
  EXPECT_EQ(snapshot_display_name(3), "");
  EXPECT_EQ(snapshot_display_name(17), "");
  // This id means "no location" and is answered without a device, which is why null is accepted
  // here; any real id, such as 5 below, needs one.
  EXPECT_EQ(location_name(0xFFFFFFFFu, nullptr), "Unplaced");
  EXPECT_FALSE(location_xy(nullptr, 0xFFFFFFFFu));
  EXPECT_THROW(location_xy(nullptr, 5), MSG_INTERNAL_ERROR_EXCEPTION);
}

#include "nlx/nlx_fixture.h"
#include "plek_eco_tcl.h"

TEST(TextHelpers, XyTextsAndNodeKinds)
{
  EXPECT_EQ(format_xy({-3, 12}), "X-3 Y12");
  EXPECT_EQ(format_xy_box({{1, 2}, {3, 4}}), "X1 Y2 X3 Y4");
  EXPECT_EQ(format_sector_xy({0, 5}), "SX0 SY5");
  EXPECT_EQ(get_project_family(), 0);  // no project open

  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok());
  NLX_ATOM_NODE* lut = fx.add_lut("l");
  NLX_ATOM_NODE* ff = fx.add_ff("f");
  NLX_ATOM_NODE* pll = fx.add_atom(NLX_ATOM_TYPE_PLL, "p");
  EXPECT_TRUE(is_lut_or_lab_ff(lut));
  // The fixture's register may start in either kind of mode, so the expectation is derived from
  // it; the lines below then force one mode of each kind.
  EXPECT_EQ(is_lut_or_lab_ff(ff), ff->get_mode() == NLX_PHYS_LAB_REGISTER || ff->get_mode() == NLX_PHYS_VOLU);
  ff->set_mode(NLX_PHYS_LAB_REGISTER);
  EXPECT_TRUE(is_lut_or_lab_ff(ff));
  ff->set_mode(NLX_PHYS_GENERIC);
  EXPECT_FALSE(is_lut_or_lab_ff(ff));
  ASSERT_NE(pll, nullptr);
  EXPECT_FALSE(is_lut_or_lab_ff(pll));
}
