// Edge-delay statements given to a live timing netlist (the shell's
// set_edge_delay): bounds kept for later derivations, written at once with
// -immediate over an annotated delay, refusals that change nothing.
#include "timing/edge_delay.h"
#include "timing_test_util.h"

namespace {

// Gives set_edge_delay statements to the timing netlist of a small register-LUT-register circuit
// and reads back what they act on: the kept constraints, the LUT's input arcs and the slack at r2.
// timing_apply_edge_delay records the bounds, and the slack follows after update_timing; with its
// flag true it writes the arcs as well. The expected slacks are worked out from the model's 50 ps
// maximum and 40 ps minimum, so another circuit or cell model moves them.
class timing_edge_delay_apply : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(fx.ok()) << fx.error(); }
  static TIMING_CONSTRAINTS clocks_1000()
  {
    TIMING_CONSTRAINTS t;
    t.clocks["clk"] = {1000, std::nullopt};
    return t;
  }
  // The LUT's DATAA arc.
  static KEM_EDGE* data_arc(KEM_NETLIST& kem, const REG_LUT_REG& c)
  {
    const KEM_NODE* lut_out = kem.get_kem_node_from_oterm(out(c.lut));
    const KEM_NODE* lut_in = kem.get_kem_node_from_iterm(c.to_lut);
    for (KEM_EDGE* e : kem.fanin(lut_out))
      if (e->get_from_node() == lut_in) return e;
    return nullptr;
  }
  // fx must stay declared before c: members are built in declaration order, and c is constructed
  // from fx.
  NLX_FIXTURE fx{"ZX1S"};
  REG_LUT_REG c{fx};
};

// The model gives DATAA 50 ps (min 40): setup slack 550, hold slack 308.
TEST_F(timing_edge_delay_apply, BoundsJoinTheConstraintsAndKeepTheOtherBound)
{
  KEM_NETLIST kem(fx.design(), clocks_1000());
  const KEM_NODE* d = kem.get_kem_node_from_iterm(c.to_r2);
  TIMING_EDGE_DELAY_APPLIED applied;
  std::string why;
  ASSERT_TRUE(timing_apply_edge_delay(
      kem, "set_edge_delay -from {lut|data*} -to {lut|combout} -maintain_existing_unateness  -max 500ps", false,
      &applied, &why))
      << why;
  EXPECT_EQ(applied.lut, "lut");
  // The maximum comes first, then the minimum; -1 stands for a bound that no statement has given.
  EXPECT_EQ(applied.bounds, (TIMING_EDGE_DELAY{500, -1}));
  EXPECT_EQ(applied.arcs_written, 0u);
  kem.update_timing();
  // The arc's maximum goes from 50 to 500 ps, so the slack falls by 450: 550 - 450 = 100.
  EXPECT_EQ(node_slacks(kem, c.to_r2)["clk"], 100);
  // A -min statement keeps the maximum given before.
  ASSERT_TRUE(timing_apply_edge_delay(kem, "set_edge_delay -min 100ps -from {lut|data*} -to {lut|combout}", false,
                                      &applied, &why))
      << why;
  EXPECT_EQ(applied.bounds, (TIMING_EDGE_DELAY{500, 100}));
  EXPECT_EQ(kem.get_constraints().edge_delays.at("lut"), (TIMING_EDGE_DELAY{500, 100}));
  kem.update_timing();
  EXPECT_EQ(node_slacks(kem, c.to_r2)["clk"], 100);
  // The minimum rises from 40 to 100 ps, which adds 60 to the hold slack: 308 + 60 = 368.
  EXPECT_EQ(sta_get_node_worst_hold_slack(d), 368);
}

// An annotation wrote over the arc: the bound is in the constraints already,
// so only -immediate puts it back on the arc, and the slack follows at once.
TEST_F(timing_edge_delay_apply, ImmediateWritesTheArcOverAnAnnotation)
{
  TIMING_CONSTRAINTS t = clocks_1000();
  t.edge_delays["lut"] = {500, 100};
  KEM_NETLIST kem(fx.design(), t);
  EXPECT_EQ(node_slacks(kem, c.to_r2)["clk"], 100);
  KEM_EDGE* arc = data_arc(kem, c);
  ASSERT_NE(arc, nullptr);
  arc->set_4_delays(77, 60, 77, 60);
  kem.update_timing();
  // 77 ps is 27 more than the model's 50, hence 550 - 27 = 523.
  EXPECT_EQ(node_slacks(kem, c.to_r2)["clk"], 523);
  const std::string statement = "set_edge_delay -from {lut|data*} -to {lut|combout} -max 500ps";
  TIMING_EDGE_DELAY_APPLIED applied;
  std::string why;
  ASSERT_TRUE(timing_apply_edge_delay(kem, statement, false, &applied, &why)) << why;
  kem.update_timing();
  EXPECT_EQ(arc->get_max_delay(), 77) << "the constraints did not change: nothing is derived again";
  ASSERT_TRUE(timing_apply_edge_delay(kem, statement + " -immediate", true, &applied, &why)) << why;
  EXPECT_EQ(applied.arcs_written, 4u) << "one arc per data input of the four-input LUT";
  EXPECT_EQ(arc->get_max_delay(), 500);
  // The statement names only -max; the 100 is the minimum kept in the constraints, so the write
  // takes both bounds from there.
  EXPECT_EQ(arc->get_min_delay(), 100);
  EXPECT_EQ(node_slacks(kem, c.to_r2)["clk"], 100);
}

TEST_F(timing_edge_delay_apply, RefusalsSayWhyAndChangeNothing)
{
  KEM_NETLIST kem(fx.design(), clocks_1000());
  struct CASE {
    const char* statement;
    const char* why;
  };
  const CASE cases[] = {
      {"set_edge_delay 300ps -from {nosuch|data*} -to {nosuch|combout}", "the design has no LUT named \"nosuch\""},
      {"set_edge_delay 300ps -from {r1|data*} -to {r1|combout}", "the design has no LUT named \"r1\""},
      {"set_false_path -from {lut}", "the statement is no set_edge_delay"},
      {"set_edge_delay -from {lut|data*} -to {lut|combout}", "no delay (<n>ps) given"},
      {"set_edge_delay 5ps -from {lut|data*} -to {r2|combout}",
       "-from must be {<lut>|data*} and -to {<lut>|combout} of the same LUT"},
  };
  for (const CASE& k : cases) {
    std::string why;
    // Both modes must refuse alike and accept a null result pointer. The string is shared by the
    // two passes, so the exact comparison also shows that a refusal replaces the earlier text.
    for (const bool immediate : {false, true}) {
      EXPECT_FALSE(timing_apply_edge_delay(kem, k.statement, immediate, nullptr, &why)) << k.statement;
      EXPECT_EQ(why, k.why) << k.statement;
    }
  }
  EXPECT_TRUE(kem.get_constraints().edge_delays.empty());
  kem.update_timing();
  // Still the model's 550, so no refusal wrote an arc, with the immediate flag or without it.
  EXPECT_EQ(node_slacks(kem, c.to_r2)["clk"], 550);
}

}  // namespace
