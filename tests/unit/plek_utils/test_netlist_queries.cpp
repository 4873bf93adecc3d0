// The texts of the netlist package: trait values, port specifications,
// sector texts and 64-bit masks.
#include <gtest/gtest.h>

#include "gen/gen.h"
#include "nlx/nlx_fixture.h"
#include "plek_netlist_tcl.h"

namespace {

// Each row pairs a value with its exact text: bools become 1 or 0, floating-point values get six
// decimals, and strings pass through without quoting, even with a brace in them. On failure the
// variant index tells which type was held.
TEST(NetlistTraitText, EveryValueTypeIsWrittenAsTheTableSays)
{
  struct CASE {
    OWLT::VALUE value;
    const char* text;
  };
  // Bytes are written in hexadecimal without padding: 0x0A gives a, 0x01 gives 1 and 0xFF gives
  // ff, together a1ff. Such a text cannot be split back into bytes.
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

// trait_text looks for the object's own value first, then the definition's default, and returns
// nullopt if there is neither.
TEST(NetlistTraitText, AnObjectsValueWinsOverTheDefaultAndNeitherIsNoText)
{
  // This table is global and outlives the test, so definitions made here stay visible to later
  // tests and need names of their own.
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
  // Callers have to test the optional itself, since an empty string and no value mean different
  // things.
  EXPECT_EQ(trait_text(*without, &object), "") << "an empty text is a value";
  // The values are stored under the address of a local variable. Left behind, they could be found
  // again by another object at the same address.
  table.forget_object(&object);
}

TEST(NetlistPortSpec, NamesAndLiteralIndexes)
{
  using SPEC = std::optional<std::pair<std::string, int32_t>>;
  EXPECT_EQ(parse_port_spec("data[3]"), SPEC(std::make_pair(std::string("data"), 3)));
  EXPECT_EQ(parse_port_spec("datab"), SPEC(std::make_pair(std::string("datab"), 0)));
  // A bracket counts as an index only at the very end. Here an x follows it, so the full text is
  // the port name and the index is 0.
  EXPECT_EQ(parse_port_spec("q[0]x"), SPEC(std::make_pair(std::string("q[0]x"), 0))) << "the whole text must match";
  EXPECT_EQ(parse_port_spec("d[2147483647]"), SPEC(std::make_pair(std::string("d"), 2147483647)));
  // One more than the largest int32_t is refused instead of wrapping to a negative index; the
  // longer number below, too large even for 64 bits, is refused as well.
  EXPECT_EQ(parse_port_spec("d[2147483648]"), std::nullopt);
  EXPECT_EQ(parse_port_spec("d[99999999999999999999]"), std::nullopt);
}

TEST(NetlistSectorText, SectorTextsWithoutADevice)
{
  // A single location becomes a box with both corners the same.
  EXPECT_EQ(parse_sector_box("SX3 SY1"), NL_BOX(3, 1, 3, 1));
  EXPECT_EQ(parse_sector_box("  sx1 sy0 sx2 sy3 "), NL_BOX(1, 0, 2, 3));
  const auto reversed = parse_sector_box("sx5 sy0 sx2 sy3");
  ASSERT_TRUE(reversed);
  // Parsing succeeds although the left edge 5 lies beyond the right edge 2, so a caller has to
  // check is_valid() before using the box.
  EXPECT_FALSE(reversed->is_valid()) << "no order is required of the text";
  EXPECT_EQ(parse_sector_box("X3 Y1"), std::nullopt);
  EXPECT_EQ(parse_sector_box("sx_max sy0"), std::nullopt) << "sx_max needs the device's clock grid";
}

// The last argument selects the radix by code: 4 writes hexadecimal, 2 binary and 1 signed
// decimal. Hexadecimal shows the bit pattern, so -1 becomes sixteen f digits, and leading zeros
// are dropped, so 5 in binary is 101.
TEST(NetlistMaskText, SixtyFourBitsInEachRadix)
{
  EXPECT_EQ(big_64_to_string(int64_t(0x1a0a1a0a1a0a1a0aull), "", 4), "1a0a1a0a1a0a1a0a");
  EXPECT_EQ(big_64_to_string(-1, "", 4), "ffffffffffffffff");
  EXPECT_EQ(big_64_to_string(0, "", 4), "0");
  EXPECT_EQ(big_64_to_string(5, "0b", 2), "0b101");
  EXPECT_EQ(big_64_to_string(-5, "", 1), "-5");
}

// Tcl objects need the library set up for this thread.
[[maybe_unused]] const bool g_tcl_ready = (Tcl_FindExecutable(nullptr), Tcl_CreateInterp() != nullptr);

// The answer's text, or "error: <text>".
std::string text_of(NETLIST_ANSWER a)
{
  if (a.code != TCL_OK) return "error: " + a.error;
  // An answer may be TCL_OK without a value, which reads as an empty text. The string is copied
  // here because the object may be gone a few lines later.
  std::string t = a.value ? Tcl_GetString(a.value) : "";
  if (a.value) {
    // A new Tcl object starts with a reference count of zero. Raising and then lowering the count
    // frees it if nobody else holds it.
    Tcl_IncrRefCount(a.value);
    Tcl_DecrRefCount(a.value);
  }
  return t;
}

// Just the LUT is marked encrypted, so the register serves as the counterexample. Trait queries
// and lutmask are refused for the LUT, while connections and is_encrypted are still answered.
TEST(NetlistPortInfo, EncryptedNodesKeepTheirTraitsAndMaskButAnswerTheRest)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok()) << fx.error();
  NLX_ATOM_NODE* lut = fx.add_lut("secret|lut");
  NLX_ATOM_NODE* ff = fx.add_ff("secret|q");
  fx.connect(lut, ff, NLX_IPORT::D);
  lut->set_from_encrypted_file(true);
  const int id = int(lut->get_id());
  // The default gives every node a value for e_count, so a refusal below cannot come from a
  // missing trait.
  auto* def = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get().find_or_create_definition(
      OWLT::OBJECT_KIND::NODE, OWLT::TYPE_INT32, PIV_TRAIT_NAME("e_count"), OWLT::VALUE(int32_t(1)));
  ASSERT_NE(def, nullptr);
  const std::string refused = "error: ERROR: Node " + std::to_string(id) + " is encrypted, cannot access information";
  EXPECT_EQ(text_of(netlist_node_trait(fx.netlist(), id, "e_count")), refused);
  EXPECT_EQ(text_of(netlist_node_trait(fx.netlist(), id, "no_such_trait")), refused) << "before the trait lookup";
  EXPECT_EQ(text_of(netlist_port_trait(fx.netlist(), id, 99, true, "x")), refused) << "before the port lookup";
  EXPECT_EQ(text_of(netlist_port_info(fx.netlist(), id, false, "lutmask", "", 0)),
            "error: ERROR: Cannot access lutmask data of the encrypted node " + std::to_string(id) + ".");
  EXPECT_EQ(text_of(netlist_port_info(fx.netlist(), id, true, "lutmask", "", 0)),
            "error: ERROR: Cannot access lutmask data of the encrypted node " + std::to_string(id) + ".")
      << "refused for an input port too";
  // The answer comes from the node alone: index 77 matches no port made here, yet the query
  // succeeds.
  EXPECT_EQ(text_of(netlist_port_info(fx.netlist(), id, true, "is_encrypted", "", 77)), "1");
  // Fan-outs form a list of pairs, so even a single one is wrapped in braces, unlike the bare pair
  // that fanin returns in the next test.
  EXPECT_EQ(text_of(netlist_port_info(fx.netlist(), id, false, "fanout", "", 0)),
            "{" + std::to_string(ff->get_id()) + " 0}");
  EXPECT_EQ(text_of(netlist_node_info(fx.netlist(), "is_encrypted", id, "")), "1");
  EXPECT_EQ(text_of(netlist_node_trait(fx.netlist(), int(ff->get_id()), "e_count")), "1") << "the default";
}

TEST(NetlistPortInfo, FlagBitsAndLiteralIndexes)
{
  NLX_FIXTURE fx("ZX1S");
  NLX_ATOM_NODE* lut = fx.add_lut("f|lut");
  NLX_ATOM_NODE* ff = fx.add_ff("f|q");
  NLX_ATOM_ITERM* d = fx.connect(lut, ff, NLX_IPORT::D);
  NLX_ATOM_OTERM* out = lut->get_preferred_oterm();
  const int l = int(lut->get_id()), q = int(ff->get_id());
  struct CASE {
    uint8_t flags;
    bool input;
    const char* key;
    const char* text;
  };
  // Outputs and inputs lay out the flag byte differently. An output is inverted if exactly one of
  // bits 0 and 4 is set. An input uses 0x20 for that and reads its low bits as one number, which
  // must be 4 for row global: 0x24 qualifies, 0x05 does not.
  const CASE cases[] = {
      {0x11, false, "is_inverted", "0"},  // bits 0 and 4 cancel
      {0x10, false, "is_inverted", "1"},  {0x01, false, "is_inverted", "1"},
      {0x08, false, "is_row_global", "1"}, {0x02, false, "is_auto_global", "1"},
      {0x20, true, "is_inverted", "1"},   {0x04, true, "is_row_global", "1"},
      {0x24, true, "is_row_global", "1"}, {0x05, true, "is_row_global", "0"},
  };
  for (const CASE& c : cases) {
    // The whole byte is replaced in each round, so no bit survives from the row before.
    if (c.input) d->set_flag_byte(c.flags);
    else out->set_flag_byte(c.flags);
    EXPECT_EQ(text_of(netlist_port_info(fx.netlist(), c.input ? q : l, c.input, c.key, c.input ? "d" : "combout", 0)), c.text)
        << c.key << " " << int(c.flags);
  }
  ff->set_literal_threshold(true, 0);
  EXPECT_EQ(text_of(netlist_port_info(fx.netlist(), q, true, "literal_index", "d", 0)), "0");
  // The port's literal index is 0, which passes a threshold of 0 but lies below 8, so the answer
  // is empty rather than an error.
  ff->set_literal_threshold(true, 8);
  EXPECT_EQ(text_of(netlist_port_info(fx.netlist(), q, true, "literal_index", "d", 0)), "") << "below the threshold";
  EXPECT_EQ(text_of(netlist_port_info(fx.netlist(), q, true, "fanin", "d", 0)), std::to_string(l) + " 0");
  EXPECT_EQ(text_of(netlist_port_info(fx.netlist(), q, true, "fanin", "clk", 0)), "") << "an unconnected input";
}

}  // namespace
