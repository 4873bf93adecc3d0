// Tap sources carried out of nested partitions (export_oterm_for_tap), on the
// fixture project with a netlist nested below its core partition: one port
// and one box output per level, shared by a second export of the same
// driver, and nothing made when a level on the way is read-only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arx/arx_names.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_glintrace.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_fixture_session.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

constexpr std::string_view k_prefix = "ZORVANT_CREATED_PORT_FOR_POSTFIT_TAP~";

class glt_tap_ports : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_EQ(m_session.open("glt_tap_ports", {"post_message"}, &m_calls), "");
    MSG_INTERNAL_ERROR::set_test_mode(true);
    ASSERT_EQ(m_session.load(ZHD_SNAPSHOT_BASE::final, "finalize"), "");
    init_eco_state(snapshot_enum_from_name(ZHD_ROOT::get().get_current_snapshot_name()));
    top = TREN_ENV::get_env()->get_atom_netlist();
    core = ZHD_ROOT::get().get_design()->find_partition(FIXTURE_PARTITION)->get_netlist();
    ASSERT_NE(core, nullptr);
    core_box = core->get_parent_blackbox();
    ASSERT_NE(core_box, nullptr);
    ASSERT_EQ(core_box->get_parent_netlist(), top);
    // A netlist below the core partition holding one LUT.
    NLX_DESIGN& design = TREN_ENV::get_env()->get_nlx_design();
    low_box = NLX_ATOM_FACTORY::create_node(design.family(), NLX_ATOM_TYPE_BLACKBOX);
    low_box->set_instance_name(core->get_namespace()->create_instance_name("u_low"));
    core->add_node(low_box);
    low = core->create_child_netlist(low_box, design.create_namespace("u_core|u_low"));
    ASSERT_NE(low, nullptr);
    deep = add_lut(low, "deep");
  }
  void TearDown() override { m_session.close(); }

  NLX_ATOM_OTERM* add_lut(NLX_ATOM_NETLIST* in, const char* name)
  {
    NLX_ATOM_NODE* n =
        NLX_ATOM_FACTORY::create_node(TREN_ENV::get_env()->get_nlx_design().family(), NLX_ATOM_TYPE_LCELL_COMB);
    n->set_instance_name(in->get_namespace()->create_instance_name(name));
    in->add_node(n);
    return n->create_output_term(NLX_OPORT::COMBOUT);
  }
  static std::vector<NLX_ATOM_NODE*> tap_ports(const NLX_ATOM_NETLIST* netlist)
  {
    std::vector<NLX_ATOM_NODE*> out;
    for (NLX_ATOM_NODE* n : netlist->raw_nodes())
      if (!n->is_deleted() && n->is_port() && n->get_instance_name()->get_unit_name().starts_with(k_prefix))
        out.push_back(n);
    return out;
  }
  static std::vector<NLX_ATOM_OTERM*> tap_outputs(NLX_ATOM_NODE* box)
  {
    std::vector<NLX_ATOM_OTERM*> out;
    for (NLX_ATOM_OTERM* o : box->oterms())
      if (o->get_instance_name() && o->get_instance_name()->get_unit_name().starts_with(k_prefix)) out.push_back(o);
    return out;
  }

  PLEK_FIXTURE_SESSION m_session;
  std::vector<PLEK_FIXTURE_SESSION::WORDS> m_calls;
  NLX_ATOM_NETLIST* top = nullptr;
  NLX_ATOM_NETLIST* core = nullptr;
  NLX_ATOM_NETLIST* low = nullptr;
  NLX_ATOM_NODE* core_box = nullptr;
  NLX_ATOM_NODE* low_box = nullptr;
  NLX_ATOM_OTERM* deep = nullptr;
};

TEST_F(glt_tap_ports, ADriverTwoLevelsDownGetsAPortAndABoxOutputPerLevelSharedByASecondExport)
{
  uint16_t core_largest = 0;
  for (NLX_ATOM_OTERM* o : core_box->oterms()) core_largest = std::max(core_largest, o->get_literal_index());
  ASSERT_TRUE(low_box->oterms().empty());
  LUR& engine = PLEK_ECO_LUR::get_instance()->engine();
  const LUR_CHECKPOINT_ID before = engine.get_checkpoint_id();

  NLX_ATOM_OTERM* carried = export_oterm_for_tap(deep, top);
  ASSERT_NE(carried, nullptr);
  EXPECT_EQ(carried->get_my_node(), core_box);
  EXPECT_EQ(nlx_hier_get_equivalent_iterm(carried)->get_source(NLX_TRAVERSE_FLATTEN), deep)
      << "the box output carries the driver";
  ASSERT_EQ(tap_ports(low).size(), 1u);
  ASSERT_EQ(tap_ports(core).size(), 1u);
  NLX_ATOM_NODE* low_port = tap_ports(low).front();
  NLX_ATOM_NODE* core_port = tap_ports(core).front();
  const std::string name = low_port->get_instance_name()->get_unit_name();
  EXPECT_EQ(name.size(), k_prefix.size() + 32 + 3) << name;
  EXPECT_TRUE(name.ends_with("_bp")) << name;
  EXPECT_EQ(core_port->get_instance_name()->get_unit_name(), name) << "every level uses the same name";
  EXPECT_TRUE(low_port->is_output());
  EXPECT_TRUE(low_port->get_instance_name()->test_flag(ARX_INAME_FLAG_POST_FIT_TAP));
  EXPECT_EQ(low_port->get_input_term_by_type(NLX_IPORT::D)->get_source(NLX_TRAVERSE_LOCAL), deep);
  ASSERT_EQ(tap_outputs(low_box).size(), 1u);
  EXPECT_EQ(tap_outputs(low_box).front()->get_literal_index(), 1) << "a box without outputs gives literal 1";
  EXPECT_EQ(core_port->get_input_term_by_type(NLX_IPORT::D)->get_source(NLX_TRAVERSE_LOCAL),
            tap_outputs(low_box).front());
  EXPECT_EQ(carried->get_literal_index(), core_largest + 1) << "one above the box's largest";
  EXPECT_EQ(NLX_ATOM_BLACKBOX(core_box).get_oterm(name), carried);

  EXPECT_EQ(export_oterm_for_tap(deep, top), carried) << "a second export finds the first one's ports";
  EXPECT_EQ(tap_ports(low).size(), 1u);
  EXPECT_EQ(tap_ports(core).size(), 1u);
  EXPECT_EQ(tap_outputs(low_box).size(), 1u);
  EXPECT_EQ(tap_outputs(core_box).size(), 1u);
  EXPECT_EQ(export_oterm_for_tap(deep, core), tap_outputs(low_box).front()) << "to the level in between";

  engine.restore_checkpoint(before);
  EXPECT_TRUE(tap_ports(low).empty());
  EXPECT_TRUE(tap_ports(core).empty());
  EXPECT_TRUE(tap_outputs(low_box).empty());
  EXPECT_TRUE(tap_outputs(core_box).empty());
}

TEST_F(glt_tap_ports, NothingIsMadeWhenALevelOnTheWayIsReadOnlyOrTheTargetIsNotAbove)
{
  const size_t low_nodes = low->raw_nodes().size(), core_nodes = core->raw_nodes().size();
  core->set_modifiable(false);
  EXPECT_EQ(export_oterm_for_tap(deep, top), nullptr) << "the middle level is read-only";
  core->set_modifiable(true);
  EXPECT_EQ(low->raw_nodes().size(), low_nodes) << "nothing made at the lowest level";
  EXPECT_EQ(core->raw_nodes().size(), core_nodes);
  EXPECT_TRUE(low_box->oterms().empty());

  NLX_ATOM_OTERM* in_core = add_lut(core, "beside");
  EXPECT_EQ(export_oterm_for_tap(in_core, low), nullptr) << "the target lies below the driver";
  EXPECT_EQ(export_oterm_for_tap(in_core, core), nullptr) << "the driver lies in the target already";
  EXPECT_EQ(low->raw_nodes().size(), low_nodes);
  EXPECT_TRUE(tap_outputs(core_box).empty());
}

// A virtual pin of the divide-and-conquer flow passes its one connected
// input through: the signal a tap of it reads is that input's source; with
// two connected inputs, or without the mark, the LUT itself.
TEST_F(glt_tap_ports, AVirtualPinLutWithOneConnectedInputIsTappedAtItsSource)
{
  NLX_ATOM_OTERM* a = add_lut(core, "a");
  NLX_ATOM_OTERM* b = add_lut(core, "b");
  NLX_ATOM_OTERM* v = add_lut(core, "v");
  NLX_ATOM_NODE* pin = v->get_my_node();
  a->insert_fanout(pin->create_input_term(NLX_IPORT::DATAA));
  pin->create_input_term(NLX_IPORT::DATAB);
  EXPECT_EQ(get_tappable_target_oterm(v), v);
  pin->set_bit(NLX_ATOM_BITS_VPIN);
  EXPECT_EQ(get_tappable_target_oterm(v), a);
  b->insert_fanout(pin->get_input_term_by_type(NLX_IPORT::DATAB, 0));
  EXPECT_EQ(get_tappable_target_oterm(v), v);
  EXPECT_EQ(get_tappable_target_oterm(nullptr), nullptr);
}

// The precheck file's reason: one piece as it is, several as rows of five
// columns under the header (adjacent separators count as one).
TEST(glt_precheck, ReasonTable)
{
  EXPECT_EQ(glt_precheck_reason_text("the project names no tap file"), "the project names no tap file\n");
  EXPECT_EQ(glt_precheck_reason_text("only;"), "only;\n");
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += std::to_string(i) + (i == 4 ? ";;" : ";");
  EXPECT_EQ(glt_precheck_reason_text(ten), "Instance, Property, Previous, Current, Status\n0,1,2,3,4\n5,6,7,8,9\n");
}

}  // namespace
