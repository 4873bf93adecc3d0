// The JTAG link's logic moved into the analyzer's partition before the
// export, on small netlists: a pin's chain (pad, input buffer, inverter)
// into a JTAG input, an output buffer after a JTAG output, and the chains
// that stay where they are.
#include <gtest/gtest.h>

#include <string>

#include "arx/arx_names.h"
#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_types.h"
#include "plek_eco_glintrace_jtag.h"

namespace {

class glt_jtag : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    ASSERT_TRUE(fx.ok()) << fx.error();
    box = fx.add_box("mbx_glintrace_inst");
    child = box->get_child_netlist();
  }
  // A JTAG input port of the box fed by `from`; inside, it feeds a register's data.
  NLX_ATOM_NODE* input_port(const std::string& name, NLX_ATOM_NODE* from, NLX_ATOM_NODE** inner_ff)
  {
    NLX_ATOM_NODE* port = fx.add_box_port(box, name, true);
    *inner_ff = fx.add_ff("tap_" + name, child);
    nlx_connect((*inner_ff)->get_input_term_by_type(NLX_IPORT::D), port->get_preferred_oterm());
    nlx_connect(NLX_ATOM_BLACKBOX(box).get_iterm(name), from->get_output_term(0));
    return port;
  }
  static NLX_ATOM_NODE* source_node(NLX_ATOM_ITERM* in)
  {
    NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL);
    return src ? src->get_my_node() : nullptr;
  }
  static std::string unit(const NLX_ATOM_NODE* n) { return n->get_instance_name()->get_unit_name(); }

  NLX_FIXTURE fx{"ZX1S"};
  NLX_ATOM_NODE* box = nullptr;
  NLX_ATOM_NETLIST* child = nullptr;
};

// pad -> input buffer -> inverter -> JTAG input: the inverter and the buffer
// move in (the one next to the box first), the pad stays and feeds the port.
TEST_F(glt_jtag, AnInputChainMovesInUpToThePin)
{
  NLX_ATOM_NODE* pad = fx.add_atom(NLX_ATOM_TYPE_IOPAD, "tck~pad");
  NLX_ATOM_NODE* ibuf = fx.add_atom(NLX_ATOM_TYPE_IBUF, "tck~input");
  NLX_ATOM_NODE* inv = fx.add_lut("tck_n", 1, 0x1);
  fx.connect(pad, ibuf, NLX_IPORT::IBUF_PAD);
  fx.connect(ibuf, inv, NLX_IPORT::DATAA);
  NLX_ATOM_NODE* ff = nullptr;
  input_port("glintrace_jtagpins_tck", inv, &ff);
  NLX_ATOM_ITERM* box_in = NLX_ATOM_BLACKBOX(box).get_iterm("glintrace_jtagpins_tck");

  const GLT_JTAG_MOVES moves = glt_move_jtag_logic_into_partition(box);
  EXPECT_EQ(moves.inputs, 2);
  EXPECT_EQ(moves.outputs, 0);
  EXPECT_EQ(moves.stopped, "");
  EXPECT_EQ(source_node(box_in), pad) << "the pin feeds the port directly";
  EXPECT_EQ(pad->get_parent_netlist(), &fx.netlist());
  EXPECT_EQ(ibuf->get_parent_netlist(), child);
  EXPECT_EQ(inv->get_parent_netlist(), child);
  EXPECT_EQ(ibuf->get_instance_name()->get_namespace(), child->get_namespace());
  EXPECT_EQ(unit(ibuf), "tck~input");
  // Inside: port -> buffer -> inverter -> register.
  NLX_ATOM_NODE* inner_port = source_node(ibuf->get_input_term_by_type(NLX_IPORT::IBUF_PAD));
  ASSERT_NE(inner_port, nullptr);
  EXPECT_TRUE(inner_port->is_port());
  EXPECT_EQ(source_node(inv->get_input_term_by_type(NLX_IPORT::DATAA)), ibuf);
  EXPECT_EQ(source_node(ff->get_input_term_by_type(NLX_IPORT::D)), inv);
  EXPECT_EQ(box_in->get_source(NLX_TRAVERSE_FLATTEN), pad->get_output_term(0));
}

// JTAG output -> output buffer -> pad: the buffer moves in, between the
// logic that fed the port and the port; outside, the port feeds the pad.
TEST_F(glt_jtag, AnOutputBufferMovesIn)
{
  NLX_ATOM_NODE* port = fx.add_box_port(box, "glintrace_jtagpins_tdo", false);
  NLX_ATOM_NODE* shift = fx.add_ff("shift", child);
  nlx_connect(port->get_input_term_by_type(20, 0), shift->get_output_term(0));
  NLX_ATOM_NODE* obuf = fx.add_atom(NLX_ATOM_TYPE_OBUF, "tdo~output");
  NLX_ATOM_NODE* pad = fx.add_atom(NLX_ATOM_TYPE_IOPAD, "tdo~pad");
  NLX_ATOM_OTERM* box_out = NLX_ATOM_BLACKBOX(box).get_oterm("glintrace_jtagpins_tdo");
  nlx_connect(obuf->get_input_term_by_type(NLX_IPORT::OBUF_DATA), box_out);
  fx.connect(obuf, pad, NLX_IPORT::PAD_FROM_OBUF);

  const GLT_JTAG_MOVES moves = glt_move_jtag_logic_into_partition(box);
  EXPECT_EQ(moves.inputs, 0);
  EXPECT_EQ(moves.outputs, 1);
  EXPECT_EQ(moves.stopped, "");
  EXPECT_EQ(obuf->get_parent_netlist(), child);
  EXPECT_EQ(source_node(pad->get_input_term_by_type(NLX_IPORT::PAD_FROM_OBUF)), box);
  EXPECT_EQ(source_node(obuf->get_input_term_by_type(NLX_IPORT::OBUF_DATA)), shift);
  EXPECT_EQ(source_node(port->get_input_term_by_type(20, 0)), obuf);
}

// What stays: a port fed by a pin or by a boundary port, a node that also
// feeds other logic, a node with two connected inputs, and ports that are
// no JTAG ports.
TEST_F(glt_jtag, ChainsThatCannotMoveStayAsTheyAre)
{
  NLX_ATOM_NODE* pad = fx.add_atom(NLX_ATOM_TYPE_IOPAD, "tms~pad");
  NLX_ATOM_NODE* ff = nullptr;
  input_port("glintrace_jtagpins_tms", pad, &ff);
  NLX_ATOM_NODE* shared = fx.add_lut("shared", 1, 0x1);
  NLX_ATOM_NODE* user = fx.add_ff("user_reg");
  fx.connect(shared, user, NLX_IPORT::D);
  input_port("glintrace_jtagpins_tdi", shared, &ff);
  NLX_ATOM_NODE* two = fx.add_lut("two_inputs", 2, 0x8);
  fx.connect(fx.add_lut("a", 0, 0), two, NLX_IPORT::DATAA);
  fx.connect(fx.add_lut("b", 0, 0), two, NLX_IPORT::DATAB);
  input_port("glintrace_jtagpins_trst", two, &ff);
  NLX_ATOM_NODE* data = fx.add_lut("data", 1, 0x2);
  fx.connect(fx.add_lut("c", 0, 0), data, NLX_IPORT::DATAA);
  input_port("glintrace_acq_data_in[0]", data, &ff);

  const GLT_JTAG_MOVES moves = glt_move_jtag_logic_into_partition(box);
  EXPECT_EQ(moves.inputs + moves.outputs, 0);
  for (NLX_ATOM_NODE* n : {pad, shared, two, data}) EXPECT_EQ(n->get_parent_netlist(), &fx.netlist()) << unit(n);
  // The last JTAG port is examined first.
  EXPECT_NE(moves.stopped.find("two_inputs has more than one connected input"), std::string::npos) << moves.stopped;
}

TEST_F(glt_jtag, SharedNodesAreNamedInTheStop)
{
  NLX_ATOM_NODE* shared = fx.add_lut("shared", 1, 0x1);
  fx.connect(fx.add_lut("a", 0, 0), shared, NLX_IPORT::DATAA);
  fx.connect(shared, fx.add_ff("user_reg"), NLX_IPORT::D);
  NLX_ATOM_NODE* ff = nullptr;
  input_port("glintrace_jtagpins_tdi", shared, &ff);
  const GLT_JTAG_MOVES moves = glt_move_jtag_logic_into_partition(box);
  EXPECT_EQ(moves.inputs, 0);
  EXPECT_EQ(moves.stopped, "shared feeds more than the JTAG port glintrace_jtagpins_tdi");
  EXPECT_TRUE(glt_is_jtag_port_name("glintrace_jtagpins_tck"));
  EXPECT_FALSE(glt_is_jtag_port_name("jtagpins_tck"));
}

}  // namespace
