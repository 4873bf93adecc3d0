// The edge-delay restore of the virtual pins through the routing stages: which
// recorded pins get their statements again after a delay annotation.
#include <gtest/gtest.h>

#include "cfg/cfg.h"
#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "plek_eco_dnc_vpins.h"
#include "timing/timing.h"

namespace {

class vpin_sdc_restore : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    cfg_clear();
    ASSERT_TRUE(fx.ok()) << fx.error();
    NLX_ATOM_NODE* r1 = fx.add_ff("r1");
    NLX_ATOM_NODE* r2 = fx.add_ff("r2");
    east = fx.add_lut("vpin_dnc1E_X3_Y4_N0", 1);
    north = fx.add_lut("vpin_dnc2N_X3_Y4_N3", 1);
    ground = fx.add_lut("vpin_dnc2N_X3_Y5_N0", 1);
    EXPECT_EQ(fx.place(r1, "X2_Y3_N1"), "");
    EXPECT_EQ(fx.place(east, "X3_Y4_N0"), "");
    EXPECT_EQ(fx.place(north, "X3_Y4_N3"), "");
    EXPECT_EQ(fx.place(ground, "X3_Y5_N0"), "");
    EXPECT_EQ(fx.place(r2, "X5_Y6_N1"), "");
    fx.connect(r1, east, NLX_IPORT::DATAA);
    fx.connect(east, north, NLX_IPORT::DATAA);
    fx.connect(north, r2, NLX_IPORT::D);
    restore.delays = {150, 700, 100, 500};  // horizontal min, max; vertical min, max
    restore.ids = {east->get_id(), north->get_id(), ground->get_id(), 999999};
    constraints.edge_delays["vpin_dnc1E_X3_Y4_N0"] = {700, 150};
    constraints.edge_delays["vpin_dnc2N_X3_Y4_N3"] = {500, 100};
  }
  void TearDown() override { cfg_clear(); }
  static KEM_EDGE* data_arc(KEM_NETLIST& kem, NLX_ATOM_NODE* lut)
  {
    const KEM_NODE* node = kem.get_kem_node_from_oterm(lut->get_preferred_oterm());
    for (KEM_EDGE* e : kem.fanin(node))
      if (e->get_kind() == KEM_EDGE_KIND::CELL) return e;
    return nullptr;
  }
  NLX_FIXTURE fx{"ZX1S"};
  NLX_ATOM_NODE *east = nullptr, *north = nullptr, *ground = nullptr;
  PLEK_ECO_DNC::DNC_VPIN_SDC_RESTORE restore;
  TIMING_CONSTRAINTS constraints;
};

TEST_F(vpin_sdc_restore, only_pins_whose_annotated_arc_lost_its_own_bound_get_statements)
{
  KEM_NETLIST kem(fx.design(), constraints);
  // Arcs derived from the constraints carry no annotation: nothing to restore.
  EXPECT_TRUE(restore.statements(kem).empty());
  KEM_EDGE* east_arc = data_arc(kem, east);
  KEM_EDGE* north_arc = data_arc(kem, north);
  ASSERT_TRUE(east_arc && north_arc);
  // An annotation that keeps each pin's own maximum (horizontal 700 on the
  // east side, vertical 500 on the north) changes nothing.
  east_arc->set_4_delays(700, 150, 700, 150);
  north_arc->set_4_delays(500, 100, 500, 100);
  EXPECT_TRUE(restore.statements(kem).empty());
  // The east pin's arc written over: its two statements, with the
  // horizontal bounds; the north pin stays out.
  east_arc->set_4_delays(500, 100, 500, 100);
  const std::string east_base =
      "set_edge_delay -from {vpin_dnc1E_X3_Y4_N0|data*} -to {vpin_dnc1E_X3_Y4_N0|combout} "
      "-maintain_existing_unateness ";
  EXPECT_EQ(restore.statements(kem), (std::vector<std::string>{east_base + " -max 700ps", east_base + " -min 150ps"}));
  // Both written over: the recorded order; the undriven pin and the id of a
  // pin gone are skipped.
  north_arc->set_4_delays(77, 60, 77, 60);
  const std::vector<std::string> both = restore.statements(kem);
  ASSERT_EQ(both.size(), 4u);
  EXPECT_EQ(both[2],
            "set_edge_delay -from {vpin_dnc2N_X3_Y4_N3|data*} -to {vpin_dnc2N_X3_Y4_N3|combout} "
            "-maintain_existing_unateness  -max 500ps");
}

}  // namespace
