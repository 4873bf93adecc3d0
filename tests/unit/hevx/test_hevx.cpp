// The block-configuration model: bit texts, instances of place blocks, values
// kept in the design's block settings and saved with the design.
#include <gtest/gtest.h>

#include <string>

#include "dev/dev_device.h"
#include "dev/dev_enums.h"
#include "dev/rgv_place.h"
#include "fixture_designs.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_fixture.h"
#include "x3n3/hevx.h"

namespace {

TEST(hevx, BitTexts)
{
  // Hex digits are grouped from the right: 10 1100 1111 gives 0x2CF. Leading zeros are lost, so
  // 0000 gives 0x0, and the width survives only in the size of the bits. No bits at all give a
  // bare 0x.
  const struct {
    const char* text;
    const char* hex;
  } cases[] = {{"1011001111", "0x2CF"}, {"", "0x"}, {"11111", "0x1F"}, {"0000", "0x0"}, {"1", "0x1"}};
  for (const auto& c : cases) {
    const auto bits = hevx_bits_from_text(c.text);
    ASSERT_TRUE(bits) << c.text;
    EXPECT_EQ(bits->size(), std::string(c.text).size());
    EXPECT_EQ(hevx_bits_to_hex(*bits), c.hex) << c.text;
    EXPECT_EQ(hevx_bits_to_text(*bits), c.text);
  }
  const auto ten = hevx_bits_from_text("1011001111");
  // The rightmost character is bit 0 and the leftmost the highest, so in this ten-character text
  // the leading 1 is bit 9 and the 0 after it is bit 8.
  for (size_t bit : {0, 1, 2, 3, 6, 7, 9}) EXPECT_TRUE(ten->test(bit)) << bit;
  for (size_t bit : {4, 5, 8}) EXPECT_FALSE(ten->test(bit)) << bit;
  // One character other than 0 or 1, even a space, makes the whole text fail.
  EXPECT_FALSE(hevx_bits_from_text("10a1"));
  EXPECT_FALSE(hevx_bits_from_text("1 0"));
}

class hevx_design : public ::testing::Test {
protected:
  // The fixture returns an error text, and empty means the design was built.
  void SetUp() override { ASSERT_EQ(fixture_build_small_design(m_fx, true), ""); }

  // The top-level block of the first placed LUT.
  int64_t lut_block()
  {
    // An atom's location may lie inside a block, so it is mapped to the top-level block, which is
    // what the settings are keyed by. Unplaced atoms are passed over before their location is
    // looked up.
    for (NLX_ATOM_NODE* n : m_fx.netlist().raw_nodes())
      if (n->is_lcell_comb() && nlx_location_is_placed(n->get_location_index()))
        return int64_t(m_fx.die()->get_place_info()->get_top_level_block_gid(DEV_GID(n->get_location_index())));
    // No placed LUT was found; block ids are not negative, so callers can tell.
    return -1;
  }

  NLX_FIXTURE m_fx;
};

TEST_F(hevx_design, InstancesKeepTheirValuesInTheBlockSettings)
{
  const int64_t block = lut_block();
  ASSERT_GE(block, 0);
  EXPECT_EQ(hevx_instance_index(m_fx.device(), block), block);
  EXPECT_EQ(hevx_instance_index(m_fx.device(), -1), -1);
  EXPECT_EQ(hevx_instance_index(m_fx.device(), block + 1), -1);  // a sub-location, not a block
  std::optional<HEVX_INSTANCE> lab = hevx_get_instance(&m_fx.design(), block);
  ASSERT_TRUE(lab);
  EXPECT_EQ(lab->get_definition().get_name(), "lab");
  EXPECT_EQ(lab->get_symbol("lab_power_mode"), "HIGH_SPEED");  // the default
  EXPECT_EQ(hevx_bits_to_text(lab->get_bitvec("lab_clock_invert")), "000");
  EXPECT_FALSE(lab->set_symbol("lab_power_mode", "low_power"));  // values match exactly
  EXPECT_FALSE(lab->set_symbol("lab_clock_invert", "LOW_POWER"));  // not a symbol attribute
  EXPECT_FALSE(lab->set_bitvec("lab_clock_invert", *hevx_bits_from_text("1010")));  // 4 bits for 3
  // Neither the reads of defaults nor the three refused writes above may leave an entry behind.
  EXPECT_TRUE(m_fx.design().block_settings().empty());
  EXPECT_TRUE(lab->set_symbol("lab_power_mode", "LOW_POWER"));
  EXPECT_TRUE(lab->set_bitvec("lab_clock_invert", *hevx_bits_from_text("101")));
  EXPECT_EQ(lab->get_symbol("lab_power_mode"), "LOW_POWER");
  EXPECT_EQ(hevx_bits_to_hex(lab->get_bitvec("lab_clock_invert")), "0x5");
  // Both attributes sit under the one block's key, the symbol and the bits together.
  EXPECT_EQ(m_fx.design().block_settings().at(uint32_t(block)).size(), 2u);
  // Back to the default: the setting goes.
  EXPECT_TRUE(lab->set_bitvec("lab_clock_invert", *hevx_bits_from_text("000")));
  EXPECT_TRUE(lab->set_symbol("lab_power_mode", "HIGH_SPEED"));
  // Once its last setting is gone the block's own key must go too, or the outer map would not be
  // empty.
  EXPECT_TRUE(m_fx.design().block_settings().empty());
  EXPECT_FALSE(lab->get_definition().is_valid_attribute("lab_carry_bypass"));
  EXPECT_TRUE(lab->get_definition().is_valid_attribute("lab_type"));
  // Being a known attribute is not enough to be changed: lab_type is valid but fixed.
  EXPECT_FALSE(lab->get_definition().is_modifiable("lab_type"));
}

TEST_F(hevx_design, SettingsAreSavedWithTheDesignAndChecked)
{
  // Taken before any setting is made, as the reference for the image compared after the defaults
  // are restored.
  const std::string plain = nlx_design_to_image(m_fx.design());
  std::optional<HEVX_INSTANCE> lab = hevx_get_instance(&m_fx.design(), lut_block());
  ASSERT_TRUE(lab);
  ASSERT_TRUE(lab->set_symbol("lab_power_mode", "LOW_POWER"));
  ASSERT_TRUE(lab->set_bitvec("lab_clock_invert", *hevx_bits_from_text("110")));
  NLX_LOAD_RESULT back = nlx_design_from_image(nlx_design_to_image(m_fx.design()), "mem");
  ASSERT_TRUE(back) << back.error;
  EXPECT_EQ(back.design->block_settings(), m_fx.design().block_settings());
  EXPECT_EQ(nlx_compare_designs(*back.design, m_fx.design()), "");
  // A design whose blocks keep their defaults is written as before.
  lab->set_symbol("lab_power_mode", "HIGH_SPEED");
  lab->set_bitvec("lab_clock_invert", *hevx_bits_from_text("000"));
  EXPECT_EQ(nlx_design_to_image(m_fx.design()), plain);
  // The loaded design has its own settings and still holds LOW_POWER and 110, so the comparison
  // must now report a difference.
  EXPECT_NE(nlx_compare_designs(*back.design, m_fx.design()), "");
  // Settings of a location that is no block, or bits that are not base 2.
  const struct {
    uint32_t block;
    NLX_BLOCK_SETTING setting;
    const char* error;
  } damaged[] = {{uint32_t(lut_block() + 1), {false, "LOW_POWER"}, "which the device does not have"},
                 {uint32_t(lut_block()), {true, "12"}, "is not base-2 text"}};
  for (const auto& d : damaged) {
    // Each round starts from no settings, so the image carries just the one damaged entry and the
    // error can only come from it.
    m_fx.design().block_settings().clear();
    // Written straight into the map, because the instance's setters check values and would not be
    // a way to store a bad one.
    m_fx.design().block_settings()[d.block]["lab_clock_invert"] = d.setting;
    NLX_LOAD_RESULT bad = nlx_design_from_image(nlx_design_to_image(m_fx.design()), "mem");
    EXPECT_FALSE(bad);
    // Only a part of the message is matched, so its other wording may change.
    EXPECT_NE(bad.error.find(d.error), std::string::npos) << bad.error;
  }
}

}  // namespace
