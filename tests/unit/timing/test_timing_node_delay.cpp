// Input and output delays at timing nodes (a block's port budgets): an
// output delay makes the node an endpoint on its clock, an input delay adds
// an arrival there; both follow a change of the constraints.
#include "timing_test_util.h"

namespace {

class timing_node_delay : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(fx.ok()) << fx.error(); }
  static TIMING_CONSTRAINTS clocks_1000()
  {
    TIMING_CONSTRAINTS t;
    t.clocks["clk"] = {1000, std::nullopt};
    return t;
  }
  static int32_t worst(KEM_NETLIST& kem) { return by_name(sta_get_wns_map(&kem))["clk"]; }
  NLX_FIXTURE fx{"ZX1S"};
  REG_LUT_REG c{fx};
};

// r1 -> lut arrives at lut|COMBOUT at 80 + 140 + 50 = 270; r2.D's slack is 550.
TEST_F(timing_node_delay, OutputDelayMakesTheNodeAnEndpoint)
{
  TIMING_CONSTRAINTS t = clocks_1000();
  t.output_delays["lut|COMBOUT"] = {"clk", 300};
  KEM_NETLIST kem(fx.design(), t);
  EXPECT_EQ(worst(kem), 1000 - 300 - 270);
  const KEM_NODE* lut_out = kem.get_kem_node_from_oterm(out(c.lut));
  STA_GET_TIMING_PATHS_PARAMS p;
  auto paths = sta_get_timing_paths(kem, p);
  ASSERT_TRUE(paths && paths->size() == 1);
  EXPECT_EQ(paths->front().dst_node, lut_out);
  EXPECT_EQ(paths->front().slack, 430);
  EXPECT_EQ(paths->front().data_required, 700);
  // The budget tightens: the endpoint fails and counts in the total.
  t.output_delays["lut|COMBOUT"].delay_ps = 800;
  ASSERT_EQ(kem.set_constraints(t), "");
  EXPECT_EQ(worst(kem), -70);
  EXPECT_EQ(sta_get_design_tns(&kem), -70);
  // The slack reaches back into the logic in front of it.
  EXPECT_EQ(node_slacks(kem, c.to_lut)["clk"], -70);
}

TEST_F(timing_node_delay, InputDelayArrivesAtTheNode)
{
  TIMING_CONSTRAINTS t = clocks_1000();
  // Later than what arrives through DATAA: r2.D sees 700 + 140.
  t.input_delays["lut|COMBOUT"] = {"clk", 700};
  KEM_NETLIST kem(fx.design(), t);
  EXPECT_EQ(node_slacks(kem, c.to_r2)["clk"], 1000 - 40 - 840);
  // Earlier than the real arrival: no change.
  t.input_delays["lut|COMBOUT"].delay_ps = 100;
  ASSERT_EQ(kem.set_constraints(t), "");
  EXPECT_EQ(node_slacks(kem, c.to_r2)["clk"], 550);
  // A clock or node the design does not have leaves the delay unused.
  t.input_delays.clear();
  t.input_delays["lut|COMBOUT"] = {"nosuch", 700};
  t.output_delays["nosuch|COMBOUT"] = {"clk", 900};
  ASSERT_EQ(kem.set_constraints(t), "");
  EXPECT_EQ(worst(kem), 550);
}

// A copy of a netlist analysed with an input and an output delay holds
// them as the netlist does: the delays taken off the copy's constraints, its
// slacks are those of a netlist built without them, and put back, the
// original's again.
TEST_F(timing_node_delay, ACopyTakesTheDelaysOffAndBackAsTheNetlistDoes)
{
  TIMING_CONSTRAINTS t = clocks_1000();
  t.input_delays["lut|COMBOUT"] = {"clk", 700};
  t.output_delays["lut|COMBOUT"] = {"clk", 800};
  KEM_NETLIST kem(fx.design(), t);
  ASSERT_EQ(node_slacks(kem, c.to_r2)["clk"], 1000 - 40 - 840);
  ASSERT_EQ(worst(kem), 1000 - 800 - 700);
  KEM_NETLIST plain(fx.design(), clocks_1000());
  ASSERT_EQ(worst(plain), 550);

  std::unique_ptr<KEM_NETLIST> copy = kem.copy();
  ASSERT_EQ(copy->set_constraints(clocks_1000()), "");
  EXPECT_EQ(worst(*copy), worst(plain));
  EXPECT_EQ(node_slacks(*copy, c.to_r2)["clk"], node_slacks(plain, c.to_r2)["clk"]);
  EXPECT_EQ(node_slacks(*copy, c.to_lut)["clk"], node_slacks(plain, c.to_lut)["clk"]);
  ASSERT_EQ(copy->set_constraints(t), "");
  EXPECT_EQ(worst(*copy), worst(kem));
  EXPECT_EQ(node_slacks(*copy, c.to_r2)["clk"], node_slacks(kem, c.to_r2)["clk"]);
  EXPECT_EQ(node_slacks(*copy, c.to_lut)["clk"], node_slacks(kem, c.to_lut)["clk"]);
}

TEST(timing_node_delay_parse, StatementsAndRefusals)
{
  TIMING_CONSTRAINTS t;
  std::string why;
  ASSERT_TRUE(timing_parse_node_delay("set_input_delay -clock {clk} 1200ps {dcp_2|vpin_a|COMBOUT}", &t, &why)) << why;
  ASSERT_TRUE(timing_parse_node_delay("set_output_delay -150ps -clock clk {dcp_1|vpin_b|DATAA}", &t, &why)) << why;
  EXPECT_EQ(t.input_delays.at("dcp_2|vpin_a|COMBOUT"), (TIMING_NODE_DELAY{"clk", 1200}));
  EXPECT_EQ(t.output_delays.at("dcp_1|vpin_b|DATAA"), (TIMING_NODE_DELAY{"clk", -150}));
  struct CASE {
    const char* statement;
    const char* why;
  };
  const CASE cases[] = {
      {"set_edge_delay 5ps -from {a|data*} -to {a|combout}", ""},
      {"set_input_delay 5ps {a|COMBOUT}", "no clock (-clock <name>) given"},
      {"set_input_delay -clock clk {a|COMBOUT}", "no delay (<n>ps) given"},
      {"set_output_delay -clock clk 5ps", "no timing node given"},
      {"set_output_delay -clock clk 5xps {a}", "the delay \"5xps\" is not a whole number of picoseconds within +-2^29"},
      {"set_output_delay -clock clk 99999999999ps {a}",
       "the delay \"99999999999ps\" is not a whole number of picoseconds within +-2^29"},
      {"set_output_delay -clock clk 5ps {a} {b}", "unexpected word \"b\""},
      {"set_output_delay -clock clk 5ps {a", "a brace is not closed"},
  };
  for (const CASE& k : cases) {
    TIMING_CONSTRAINTS none;
    EXPECT_FALSE(timing_parse_node_delay(k.statement, &none, &why)) << k.statement;
    EXPECT_EQ(why, k.why) << k.statement;
    EXPECT_EQ(none, TIMING_CONSTRAINTS()) << k.statement;
  }
}

}  // namespace
