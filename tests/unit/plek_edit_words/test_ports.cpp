// Port and colour routines shared by the edit and query words.
#include <gtest/gtest.h>

#include <QtGui/qrgb.h>

#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "plek_color.h"
#include "plek_eco_add_node.h"
#include "plek_eco_connect.h"
#include "plek_eco_ports.h"

// Lookup ignores case and takes a name with or without its DB_IPORT_ or DB_OPORT_ prefix. A failed
// lookup gives an empty result that tests false.
TEST(plekPorts, PortTypesByName)
{
  EXPECT_EQ(input_port_type_from_name("DATAA"), 12);
  EXPECT_EQ(input_port_type_from_name("dataa"), 12);
  EXPECT_EQ(input_port_type_from_name("DB_IPORT_CLK"), 7);
  EXPECT_EQ(input_port_type_from_name("d"), 20);
  EXPECT_FALSE(input_port_type_from_name("nosuch"));
  // Digits are not a name, even though 12 is the type that DATAA maps to.
  EXPECT_FALSE(input_port_type_from_name("12"));
  EXPECT_EQ(output_port_type_from_name("combout"), 1);
  EXPECT_EQ(output_port_type_from_name("DB_OPORT_Q"), 10);
  EXPECT_FALSE(output_port_type_from_name(""));
}

TEST(plekPorts, OutputPortsOfNodes)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  msg_set_printing(false);
  NLX_FIXTURE fx("ZX1S");
  NLX_ATOM_NODE* lut = fx.add_lut("l", 2, 0x6);
  NLX_ATOM_NODE* ff = fx.add_ff("r");
  using REF = PLEK_OUTPUT_PORT_REF;
  EXPECT_EQ(parse_node_output_port_type(lut, "combout"), (REF{NLX_OPORT::COMBOUT, 0}));
  // A name without an index means index 0, so both spellings must give the same reference.
  EXPECT_EQ(parse_node_output_port_type(lut, "COMBOUT[0]"), parse_node_output_port_type(lut, "combout"));
  EXPECT_FALSE(parse_node_output_port_type(lut, "combout[1]"));
  EXPECT_EQ(parse_node_output_port_type(ff, "q"), (REF{NLX_OPORT::Q, 0}));
  EXPECT_FALSE(parse_node_output_port_type(ff, "combout"));
  // The index exceeds 32 bits and must be refused, not wrapped round to some smaller index.
  EXPECT_FALSE(parse_node_output_port_type(ff, "q[99999999999]"));

  std::vector<NLX_ATOM_OTERM*> outs = lut->oterms();
  EXPECT_EQ(find_output_port_by_name(outs, "CombOut", 0), lut->get_output_term_by_type(NLX_OPORT::COMBOUT, 0));
  EXPECT_EQ(find_output_port_by_name(outs, "combout", 1), nullptr);
  EXPECT_EQ(find_output_port_by_name(outs, "q", 0), nullptr);
}

TEST(plekPorts, IntegersOptionsAndMasks)
{
  // Leading blanks are skipped and reading stops at the first non-digit. Text with no leading
  // number, or a number too large for an int, gives -1.
  EXPECT_EQ(read_int_or_minus_one(""), -1);
  EXPECT_EQ(read_int_or_minus_one("12ab"), 12);
  EXPECT_EQ(read_int_or_minus_one("  7"), 7);
  EXPECT_EQ(read_int_or_minus_one("x1"), -1);
  EXPECT_EQ(read_int_or_minus_one("99999999999"), -1);

  // The positive word wins in either order: invert stands before its opposite, global after. Empty
  // and unknown items do not stop the parsing.
  PLEK_CONNECT_OPTIONS o = parse_connect_options("invert,no_invert,,keep_routing,no_global,global,bogus");
  EXPECT_TRUE(o.keep_routing);
  EXPECT_TRUE(connect_option_invert(o, false));
  EXPECT_TRUE(connect_option_global(o, false));
  PLEK_CONNECT_OPTIONS none = parse_connect_options("");
  // The second argument is the default, used when neither word of the pair was given.
  EXPECT_TRUE(connect_option_invert(none, true));
  EXPECT_FALSE(connect_option_global(none, false));
  EXPECT_FALSE(connect_option_invert(parse_connect_options("no_invert"), true));
  EXPECT_TRUE(parse_connect_options("force,disconnect_tlp").disconnect_tlp);

  EXPECT_EQ(parse_lut_mask_text("0x6"), 6u);
  EXPECT_EQ(parse_lut_mask_text("0b110"), 6u);
  EXPECT_EQ(parse_lut_mask_text("6"), 6u);
  EXPECT_EQ(parse_lut_mask_text("0xFFFFFFFFFFFFFFFF"), ~0ull);
  // Unlike the integer reader above, the whole text must be a number: blanks, signs and trailing
  // letters are refused, as is the 17-digit hex value, which needs 65 bits.
  for (const char* bad : {"", "0x", "0b12", "12a", "0x1FFFFFFFFFFFFFFFF", "-1", " 1"})
    EXPECT_FALSE(parse_lut_mask_text(bad)) << bad;
}

TEST(plekPorts, GradientColours)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  msg_set_printing(false);
  const auto scale = PLEK::COLOR::GRADIENT_YELLOW_TO_GREEN;
  // Halfway from 0xFFFF00 to 0x008000, red is 127.5 and green 191.5, both cut down to whole
  // numbers. Values outside the range take the nearer end colour.
  EXPECT_EQ(value_to_gradient_rgb(50, {0, 100}, scale), (127u << 16 | 191u << 8 | 0u));
  EXPECT_EQ(value_to_gradient_rgb(-5, {0, 100}, scale), 0xFFFF00u);
  EXPECT_EQ(value_to_gradient_rgb(500, {0, 100}, scale), 0x008000u);
  EXPECT_THROW(value_to_gradient_rgb(1, {3, 3}, scale), MSG_INTERNAL_ERROR_EXCEPTION);

  const std::array<int32_t, 4> failing{-20, 5, 5, 5}, good{10, 10, 10, 10};
  std::vector<std::array<int32_t, 4>> cands{good, failing, {-7, -1, 3, 3}};
  // Only candidates with a negative slack count, so the result is the lower of -20 and -7. With
  // none failing, the second argument comes back, not the 10 of the good candidate.
  EXPECT_EQ(min_failing_candidate_slack(cands, 2147483647), -20);
  EXPECT_EQ(min_failing_candidate_slack(std::vector<std::array<int32_t, 4>>{good}, 2147483647), 2147483647);
}
