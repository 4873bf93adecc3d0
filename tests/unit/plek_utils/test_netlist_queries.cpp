// The texts of the netlist package: trait values, port specifications,
// sector texts and 64-bit masks.
#include <gtest/gtest.h>

#include "gen/gen.h"
#include "plek_netlist_tcl.h"

namespace {

TEST(NetlistTraitText, EveryValueTypeIsWrittenAsTheTableSays)
{
  struct CASE {
    OWLT::VALUE value;
    const char* text;
  };
  const CASE cases[] = {
      {OWLT::VALUE(true), "1"},
      {OWLT::VALUE(false), "0"},
      {OWLT::VALUE(int32_t(-7)), "-7"},
      {OWLT::VALUE(int64_t(-5)), "-5"},
      {OWLT::VALUE(int64_t(1) << 40), "1099511627776"},
      {OWLT::VALUE(1.5f), "1.500000"},
      {OWLT::VALUE(-0.25), "-0.250000"},
      {OWLT::VALUE(std::string("a b}")), "a b}"},
      {OWLT::VALUE(std::string()), ""},
      {OWLT::VALUE(std::vector<uint8_t>{0x0A, 0x01, 0xFF}), "a1ff"},
      {OWLT::VALUE(std::vector<uint8_t>{}), ""},
  };
  for (const CASE& c : cases) EXPECT_EQ(trait_value_text(c.value), c.text) << c.value.index();
}

TEST(NetlistTraitText, AnObjectsValueWinsOverTheDefaultAndNeitherIsNoText)
{
  OWLT::TRAIT_TABLE& table = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
  const auto* with_default = table.find_or_create_definition(OWLT::OBJECT_KIND::NODE, OWLT::TYPE_INT32,
                                                             PIV_TRAIT_NAME("q_default"), OWLT::VALUE(int32_t(4)));
  const auto* without = table.find_or_create_definition(OWLT::OBJECT_KIND::NODE, OWLT::TYPE_TEXT, PIV_TRAIT_NAME("q_plain"));
  int object = 0;
  EXPECT_EQ(trait_text(*with_default, &object), "4");
  EXPECT_EQ(trait_text(*without, &object), std::nullopt);
  ASSERT_TRUE(table.set_value(*with_default, &object, OWLT::VALUE(int32_t(9))));
  ASSERT_TRUE(table.set_value(*without, &object, OWLT::VALUE(std::string())));
  EXPECT_EQ(trait_text(*with_default, &object), "9");
  EXPECT_EQ(trait_text(*without, &object), "") << "an empty text is a value";
  table.forget_object(&object);
}

TEST(NetlistPortSpec, NamesAndLiteralIndexes)
{
  using SPEC = std::optional<std::pair<std::string, int32_t>>;
  EXPECT_EQ(parse_port_spec("data[3]"), SPEC(std::make_pair(std::string("data"), 3)));
  EXPECT_EQ(parse_port_spec("datab"), SPEC(std::make_pair(std::string("datab"), 0)));
  EXPECT_EQ(parse_port_spec("q[0]x"), SPEC(std::make_pair(std::string("q[0]x"), 0))) << "the whole text must match";
  EXPECT_EQ(parse_port_spec("d[2147483647]"), SPEC(std::make_pair(std::string("d"), 2147483647)));
  EXPECT_EQ(parse_port_spec("d[2147483648]"), std::nullopt);
  EXPECT_EQ(parse_port_spec("d[99999999999999999999]"), std::nullopt);
}

TEST(NetlistSectorText, SectorTextsWithoutADevice)
{
  EXPECT_EQ(parse_sector_box("SX3 SY1"), NL_BOX(3, 1, 3, 1));
  EXPECT_EQ(parse_sector_box("  sx1 sy0 sx2 sy3 "), NL_BOX(1, 0, 2, 3));
  const auto reversed = parse_sector_box("sx5 sy0 sx2 sy3");
  ASSERT_TRUE(reversed);
  EXPECT_FALSE(reversed->is_valid()) << "no order is required of the text";
  EXPECT_EQ(parse_sector_box("X3 Y1"), std::nullopt);
  EXPECT_EQ(parse_sector_box("sx_max sy0"), std::nullopt) << "sx_max needs the device's clock grid";
}

TEST(NetlistMaskText, SixtyFourBitsInEachRadix)
{
  EXPECT_EQ(big_64_to_string(int64_t(0x1a0a1a0a1a0a1a0aull), "", 4), "1a0a1a0a1a0a1a0a");
  EXPECT_EQ(big_64_to_string(-1, "", 4), "ffffffffffffffff");
  EXPECT_EQ(big_64_to_string(0, "", 4), "0");
  EXPECT_EQ(big_64_to_string(5, "0b", 2), "0b101");
  EXPECT_EQ(big_64_to_string(-5, "", 1), "-5");
}

}  // namespace
