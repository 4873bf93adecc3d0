// The small helpers of the legacy edits: checkpoint positions, input-port
// names on nodes, and the guard of a tentative edit.
#include <gtest/gtest.h>

#include <stdexcept>

#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "plek_eco_basic.h"

using PLEK_ECO_BASIC::get_checkpoint_position;
using PLEK_ECO_BASIC::parse_node_input_port;

TEST(plekEcoBasic, CheckpointPositionIsTheFirstMatchOrTheSize)
{
  const std::vector<LUR_CHECKPOINT_ID> stack = {LUR_CHECKPOINT_ID(4), LUR_CHECKPOINT_ID(7), LUR_CHECKPOINT_ID(7),
                                                LUR_CHECKPOINT_ID(9)};
  EXPECT_EQ(get_checkpoint_position(stack, LUR_CHECKPOINT_ID(4)), 0u);
  EXPECT_EQ(get_checkpoint_position(stack, LUR_CHECKPOINT_ID(7)), 1u);
  EXPECT_EQ(get_checkpoint_position(stack, LUR_CHECKPOINT_ID(9)), 3u);
  EXPECT_EQ(get_checkpoint_position(stack, LUR_CHECKPOINT_ID(5)), 4u);
  EXPECT_EQ(get_checkpoint_position({}, LUR_CHECKPOINT_ID(5)), 0u);
}

TEST(plekEcoBasic, InputPortTextsOnNodes)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  msg_set_printing(false);
  NLX_FIXTURE fx("ZX1S");
  NLX_ATOM_NODE* lut = fx.add_lut("l", 2, 0x6);
  NLX_ATOM_NODE* ff = fx.add_ff("r");
  NLX_ATOM_NODE* ram = fx.add_atom(NLX_ATOM_TYPE_RAM, "ram");
  ram->create_input_term(NLX_IPORT::RAM_ADDR, 0);
  // A port the node already has is found whatever its index.
  lut->create_input_term(NLX_IPORT::DATAB, 3);
  using PAIR = std::pair<uint16_t, uint16_t>;
  struct ROW {
    NLX_ATOM_NODE* node;
    const char* text;
    std::optional<PAIR> expected;
  };
  const ROW rows[] = {
      {lut, "datab", PAIR{13, 0}},
      {lut, "DATAB", PAIR{13, 0}},
      {lut, "DB_IPORT_DATAC", PAIR{14, 0}},
      {lut, "dataa[0]", PAIR{12, 0}},
      {lut, "dataa[1]", std::nullopt},  // one bit wide
      {lut, "dataa[2]", std::nullopt},
      {lut, "dataa[65536]", std::nullopt},  // not cut to 16 bits
      {lut, "datab[3]", PAIR{13, 3}},
      {ram, "portaaddr[31]", PAIR{121, 31}},
      {ram, "portaaddr[32]", std::nullopt},
      {ram, "clk0[1]", std::nullopt},
      {lut, "d", std::nullopt},       // a register input on a LUT
      {lut, "nosuch", std::nullopt},
      {lut, "", std::nullopt},
      {lut, "data[x]", std::nullopt},  // not of the bus form: looked up whole
      {ff, "d", PAIR{20, 0}},
      {ff, "clk", PAIR{7, 0}},
      {ff, "datab", std::nullopt},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse_node_input_port(row.node, row.text), row.expected);
  }
  EXPECT_FALSE(parse_node_input_port(nullptr, "datab"));
  // An index beyond 32 bits leaves as the standard exception.
  EXPECT_THROW(parse_node_input_port(lut, "dataa[99999999999]"), std::out_of_range);
}

TEST(plekEcoBasic, GuardWithoutEditContextDoesNothing)
{
  // No edit context exists: an armed guard must neither throw nor create one.
  { PLEK_ECO_BASIC::restore_checkpoint_guard guard(3); }
  PLEK_ECO_BASIC::restore_checkpoint_guard disarmed(5);
  disarmed.disarm();
  EXPECT_EQ(disarmed.id(), -1);
}
