// Routines of the edit words that read the netlist: ALE legality through the
// ALE engine, routing of an input, whether an input's connection may change.
#include <gtest/gtest.h>

#include "dev/dev_device.h"
#include "legality/gova.h"
#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_connect.h"
#include "plek_eco_masks.h"
#include "plek_eco_terms.h"

namespace {

class plekNetlistRoutines : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    msg_set_printing(false);
    ASSERT_TRUE(HWM_UTILITY::create_device("ZX1S"));
    lut = fx.add_lut("l", 2, 0x8);
    ff = fx.add_ff("r");
    src = fx.add_ff("s");
    ASSERT_EQ(fx.place(lut, "X2_Y3_N0"), "");
    ASSERT_EQ(fx.place(ff, "X2_Y3_N1"), "");
    ASSERT_EQ(fx.place(src, "X2_Y4_N1"), "");
    d_in = fx.connect(lut, ff, NLX_IPORT::D);
    a_in = fx.connect(src, lut, NLX_IPORT::DATAA);
  }
  void TearDown() override { GOVA_ENGINE::clear_node_overrides(); }

  NLX_FIXTURE fx{"ZX1S"};
  NLX_ATOM_NODE* lut = nullptr;
  NLX_ATOM_NODE* ff = nullptr;
  NLX_ATOM_NODE* src = nullptr;
  NLX_ATOM_ITERM* d_in = nullptr;
  NLX_ATOM_ITERM* a_in = nullptr;
};

}  // namespace

TEST_F(plekNetlistRoutines, AleLegalityUsesTheRolesOfTheSubLocations)
{
  EXPECT_NE(check_ale_nodes_legality_status({lut, ff}), 0);
  GOVA_ENGINE::set_node_override(ff, false);
  EXPECT_EQ(check_ale_nodes_legality_status({lut, ff}), 0);
  EXPECT_NE(check_ale_nodes_legality_status({lut}), 0);
  NLX_ATOM_NODE* unplaced = fx.add_lut("u", 1, 0x2);
  EXPECT_THROW(check_ale_nodes_legality_status({unplaced}), MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST_F(plekNetlistRoutines, InputRoutingAndModifiability)
{
  const NLX_RE_ROUTING& routing = fx.design().routing();
  EXPECT_FALSE(has_iterm_routing(d_in, &routing));
  ASSERT_EQ(fx.route_connection(d_in), "");
  EXPECT_TRUE(has_iterm_routing(d_in, &routing));

  EXPECT_TRUE(is_iterm_modifiable(d_in));
  // A read-only node's input stays modifiable through a modifiable driver.
  fx.netlist().set_modifiable(false);
  EXPECT_FALSE(is_iterm_modifiable(d_in));
  fx.netlist().set_modifiable(true);

  NLX_ATOM_NODE* box = fx.add_box("blk");
  NLX_ATOM_NODE* inner = fx.add_lut("in_l", 1, 0x2, box->get_child_netlist());
  NLX_ATOM_NODE* port = fx.add_box_port(box, "i", true);
  fx.connect(src, box, NLX_IPORT::D);
  NLX_ATOM_ITERM* inner_a = fx.connect(port, inner, NLX_IPORT::DATAA);
  box->get_child_netlist()->set_modifiable(false);
  EXPECT_TRUE(is_iterm_modifiable(inner_a));  // driven (through the port) by src, a modifiable node
  fx.netlist().set_modifiable(false);
  EXPECT_FALSE(is_iterm_modifiable(inner_a));
}

TEST_F(plekNetlistRoutines, SixLutLogicModules)
{
  NLX_ATOM_NODE* lm = fx.add_atom(NLX_ATOM_TYPE_LOGIC_MODULE, "lm", nullptr, 0);
  for (uint16_t t : {NLX_IPORT::LM_C0, NLX_IPORT::LM_C1, NLX_IPORT::LM_D0, NLX_IPORT::LM_D1}) lm->create_input_term(t);
  EXPECT_FALSE(is_6lut_logic_module(lm));
  fx.connect(src, lm, NLX_IPORT::LM_C0);
  fx.connect(src, lm, NLX_IPORT::LM_C1);
  EXPECT_FALSE(is_6lut_logic_module(lm));  // D0 and D1 undriven
  fx.connect(lut, lm, NLX_IPORT::LM_D0);
  fx.connect(lut, lm, NLX_IPORT::LM_D1);
  EXPECT_TRUE(is_6lut_logic_module(lm));
  fx.connect(ff, lm, NLX_IPORT::LM_D1);
  EXPECT_FALSE(is_6lut_logic_module(lm));
  EXPECT_EQ(get_num_lut_inputs(lm), 6u);
  EXPECT_EQ(get_num_lut_inputs(lut), 2u);
}

// Terminals of partition boundary ports map to the terminals that carry the
// signal: the box side for a partition's ports, the output buffer's data
// input for a top-level output port.
TEST_F(plekNetlistRoutines, BoundaryPortTerminals)
{
  NLX_ATOM_NODE* box = fx.add_box("blk");
  NLX_ATOM_NODE* in_port = fx.add_box_port(box, "i", true);
  NLX_ATOM_NODE* out_port = fx.add_box_port(box, "o", false);
  NLX_ATOM_NODE* inner = fx.add_lut("in_l", 1, 0x2, box->get_child_netlist());
  NLX_ATOM_ITERM* box_in = fx.connect(src, box, NLX_IPORT::D);
  fx.connect(in_port, inner, NLX_IPORT::DATAA);
  NLX_ATOM_ITERM* out_port_in = fx.connect(inner, out_port, NLX_IPORT::D);
  NLX_ATOM_ITERM* user = fx.connect(box, lut, NLX_IPORT::DATAB);
  NLX_ATOM_OTERM* box_out = user->get_source();

  // Input-kind port: its input maps to the box input, its output to itself.
  EXPECT_EQ(get_equivalent_boundary_iterm(in_port->iterms().front()), box_in);
  EXPECT_EQ(get_equivalent_boundary_oterm(in_port->get_preferred_oterm()), in_port->get_preferred_oterm());
  // Output-kind port inside a partition: the input stays, the output is the box output.
  EXPECT_EQ(get_equivalent_boundary_iterm(out_port_in), out_port_in);
  EXPECT_EQ(get_equivalent_boundary_oterm(out_port->get_preferred_oterm()), box_out);

  // A top-level output port fed by an output buffer: the buffer's data input,
  // which loses its inversion.
  NLX_ATOM_NODE* obuf = fx.add_atom(NLX_ATOM_TYPE_OBUF, "ob");
  NLX_ATOM_ITERM* data = fx.connect(lut, obuf, NLX_IPORT::OBUF_DATA);
  data->invert();
  NLX_ATOM_NODE* top_port = NLX_ATOM_FACTORY::create_boundary_port(fx.design().family(), false);
  ASSERT_TRUE(fx.netlist().add_node(top_port));
  NLX_ATOM_ITERM* top_in = top_port->iterms().front();
  EXPECT_EQ(get_equivalent_boundary_iterm(top_in), top_in);  // nothing drives it yet
  nlx_connect(top_in, obuf->get_preferred_oterm());
  EXPECT_EQ(get_equivalent_boundary_iterm(top_in), data);
  EXPECT_FALSE(data->is_inverted());
  EXPECT_EQ(get_equivalent_boundary_oterm(top_port->get_preferred_oterm()), nullptr);
  // A top-level input-kind port has no equivalent input.
  NLX_ATOM_NODE* top_in_port = NLX_ATOM_FACTORY::create_boundary_port(fx.design().family(), true);
  ASSERT_TRUE(fx.netlist().add_node(top_in_port));
  EXPECT_EQ(get_equivalent_boundary_iterm(top_in_port->iterms().front()), nullptr);

  EXPECT_THROW(get_equivalent_boundary_iterm(d_in), MSG_INTERNAL_ERROR_EXCEPTION);
}
