// The border budget file: written and read back equal, a bad record refused
// with the file and line; a pin's path slack shared between the two sides;
// a budget fitted to the partition compile's own names of nodes and clocks;
// the model's delays put back after the budgets, and set only once the
// structure is up to date.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../timing/timing_test_util.h"
#include "plek_eco_dnc_budget.h"
#include "timing/wiv.h"
#include "ztl/ztl_serial.h"

namespace {

using PLEK_DNC::DNC_BORDER_BUDGET;

class dnc_budget_file : public ::testing::Test {
protected:
  void SetUp() override
  {
    dir = std::filesystem::temp_directory_path() /
          ("dnc_budget_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir);
    path = (dir / "dcp_1.budget.txt").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void write(const std::string& text) { std::ofstream(path) << text; }
  std::filesystem::path dir;
  std::string path;
};

TEST_F(dnc_budget_file, RoundTrips)
{
  const std::vector<DNC_BORDER_BUDGET> budgets = {
      {true, "clk", 1234, "dcp_1|vpin_dnc1W_X21_Y4_N0|COMBOUT"},
      {false, "pll|CLKOUT[1]", -56, "dcp_2|vpin_dnc2E_X20_Y9_N3|DATAA"},
      {false, "clk~vpin", 3751, "vpin_dnc1E_X60_Y41_N0|DATAA", 4000},
  };
  std::string error;
  ASSERT_TRUE(ztl_write_file_atomically(path, PLEK_DNC::dnc_budget_text(budgets), false, &error)) << error;
  std::vector<DNC_BORDER_BUDGET> back;
  std::string why;
  ASSERT_TRUE(PLEK_DNC::dnc_read_budget_file(path, &back, &why)) << why;
  EXPECT_EQ(back, budgets);
}

TEST_F(dnc_budget_file, BadRecordsAreRefusedWithFileAndLine)
{
  struct CASE {
    const char* record;
    const char* why;
  };
  const CASE cases[] = {
      {"input\tclk\t12", "3 field(s), a record has 4 (kind, clock, ps, node) or 5 (and the launch to capture ps)"},
      {"input\tclk\t12\tn|COMBOUT\t4000\t1",
       "6 field(s), a record has 4 (kind, clock, ps, node) or 5 (and the launch to capture ps)"},
      {"output\tclk\t12\tn|DATAA\t0",
       "the launch to capture time \"0\" is not a whole number of picoseconds from 1 to 2^29"},
      {"output\tclk\t12\tn|DATAA\t4ns",
       "the launch to capture time \"4ns\" is not a whole number of picoseconds from 1 to 2^29"},
      {"inout\tclk\t12\tn|COMBOUT", "the kind \"inout\" is neither input nor output"},
      {"input\t\t12\tn|COMBOUT", "the clock name \"\" is empty or holds a blank, brace or control character"},
      {"input\tclk\t12ps\tn|COMBOUT", "the time \"12ps\" is not a whole number of picoseconds within +-2^29"},
      {"input\tclk\t999999999999\tn|COMBOUT",
       "the time \"999999999999\" is not a whole number of picoseconds within +-2^29"},
      {"output\tclk\t5\tn} {x|DATAA",
       "the node name \"n} {x|DATAA\" is empty or holds a blank, brace or control character"},
  };
  for (const CASE& k : cases) {
    write(std::string("# header\n\ninput\tclk\t7\tgood|COMBOUT\n") + k.record + "\n");
    std::vector<DNC_BORDER_BUDGET> out = {{true, "kept", 1, "kept"}};
    std::string why;
    EXPECT_FALSE(PLEK_DNC::dnc_read_budget_file(path, &out, &why)) << k.record;
    EXPECT_EQ(why, path + ":4: " + k.why) << k.record;
    EXPECT_EQ(out.size(), 1u) << "nothing is returned from a refused file";
  }
  std::vector<DNC_BORDER_BUDGET> out;
  std::string why;
  EXPECT_FALSE(PLEK_DNC::dnc_read_budget_file((dir / "missing.txt").string(), &out, &why));
  EXPECT_EQ(why, (dir / "missing.txt").string() + ": cannot be read");
}

// A pin's path: a before it, b after, slack S. Shared in proportion, the
// two sides' slacks add up to S; whole, a failing path fails by S on each
// side, as it does whole, the other side's share taken up to the cap.
TEST(dnc_budget_share, SlackSharedOrWhole)
{
  struct CASE {
    int64_t a, b, slack;
    bool whole;
    int64_t cap;
    PLEK_DNC::DNC_BUDGET_TIMES want;
  };
  const CASE cases[] = {
      {1000, 3000, 400, false, 4000, {1100, 1100}},  // a quarter of the slack before the pin
      {1000, 3000, 400, true, 4000, {1100, 1100}},   // a positive slack is shared either way
      {1000, 3000, -800, false, 4000, {800, 800}},   // the source side fails by 200, the sinks' by 600
      {1000, 3000, -800, true, 4000, {200, 1000}},   // each side fails by 800
      {1000, 3000, -800, true, 300, {500, 1000}},    // the source takes 300 of the sinks' 600, the sinks all 200
      {1000, 3000, -800, true, 0, {800, 800}},       // no cap: the shares
      {0, 0, -60, false, 4000, {-30, -30}},          // no delay on either side: half each
      {0, 0, -60, true, 4000, {-60, 0}},
      {-50, 2000, 100, false, 4000, {-50, -50}},  // a negative side counts as none
  };
  for (const CASE& k : cases)
    EXPECT_EQ(PLEK_DNC::dnc_share_border_slack(k.a, k.b, k.slack, k.whole, k.cap), k.want)
        << k.a << " " << k.b << " " << k.slack << " " << k.whole << " " << k.cap;
}

// r1 -> lut -> r2 on the port "clk" of 1000 ps (see timing_test_util.h): the
// split named the clock otherwise and counted against 4000 ps.
TEST(dnc_budget_fit, NodesAndClocksAsTheCompileNamesThem)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok()) << fx.error();
  REG_LUT_REG c(fx);
  TIMING_CONSTRAINTS t;
  t.clocks["clk"] = {1000, std::nullopt};
  KEM_NETLIST kem(fx.design(), t);
  kem.update_timing();
  using PLEK_DNC::DNC_BUDGET_FIT;
  struct CASE {
    const char* partition;
    DNC_BORDER_BUDGET budget;
    DNC_BUDGET_FIT fit;
    DNC_BORDER_BUDGET want;
  };
  const CASE cases[] = {
      // The clock by its name: as written.
      {"dcp_1",
       {false, "clk", 3000, "lut|COMBOUT", 4000},
       DNC_BUDGET_FIT::AS_WRITTEN,
       {false, "clk", 3000, "lut|COMBOUT", 4000}},
      // Another name: the clock launching what arrives at the node; the
      // output delay keeps the time to reach the node (1000 after launch).
      {"dcp_1",
       {false, "clk~vpin", 3000, "lut|COMBOUT", 4000},
       DNC_BUDGET_FIT::RENAMED_CLOCK,
       {false, "clk", 0, "lut|COMBOUT", 1000}},
      // Without the split's time the output delay stays.
      {"dcp_1",
       {false, "clk~vpin", 3000, "lut|COMBOUT"},
       DNC_BUDGET_FIT::RENAMED_CLOCK,
       {false, "clk", 3000, "lut|COMBOUT"}},
      // An input delay: the clock capturing what leaves the node; its time
      // counts from the launch edge and stays.
      {"dcp_1",
       {true, "clk~vpin", 700, "lut|COMBOUT", 4000},
       DNC_BUDGET_FIT::RENAMED_CLOCK,
       {true, "clk", 700, "lut|COMBOUT", 4000}},
      // The node under the partition's prefix.
      {"lut", {true, "clk", 700, "COMBOUT"}, DNC_BUDGET_FIT::AS_WRITTEN, {true, "clk", 700, "lut|COMBOUT"}},
      {"dcp_1", {true, "clk", 700, "nosuch|COMBOUT"}, DNC_BUDGET_FIT::NO_NODE, {true, "clk", 700, "nosuch|COMBOUT"}},
      // Nothing launched arrives at r1's clock pin: no clock stands for it.
      {"dcp_1", {false, "clk~vpin", 700, "r1|CLK"}, DNC_BUDGET_FIT::NO_CLOCK, {false, "clk~vpin", 700, "r1|CLK"}},
  };
  for (const CASE& k : cases) {
    DNC_BORDER_BUDGET b = k.budget;
    EXPECT_EQ(PLEK_DNC::dnc_resolve_border_budget(kem, k.partition, &b), k.fit) << k.budget.node;
    EXPECT_EQ(b, k.want) << k.budget.node << " " << k.budget.clock;
  }
}

// The budgets' model delays (estimates scaled, here twice as long) are put
// back afterwards without an analysis of their own: every edge has its
// delays again, and the next query brings the timing up to date itself, as
// a fresh analysis of the design has it.
TEST(dnc_budget_model, DelaysPutBackAndTheNextQueryTimesAsBefore)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok()) << fx.error();
  REG_LUT_REG c(fx);
  TIMING_CONSTRAINTS t;
  t.clocks["clk"] = {1000, std::nullopt};
  KEM_NETLIST kem(fx.design(), t);
  kem.update_timing();
  KEM_NODE* d = kem.find_node("r2|D");
  ASSERT_NE(d, nullptr);
  WIV_CLOCK_UTIL clocks(&kem);
  ASSERT_FALSE(clocks.get_clock_ids().empty());
  const int32_t clock = clocks.get_clock_ids().front();
  const int32_t before = sta_get_node_max_arrival(d, clock);
  std::vector<std::array<int32_t, 4>> delays;
  for (uint32_t id = 0; id < kem.get_edge_count(); ++id)
    delays.push_back(kem.get_edge(id) ? kem.get_edge(id)->get_4_delays() : std::array<int32_t, 4>{});

  PLEK_DNC::DNC_BUDGET_MODEL model;
  model.ic_percent = 200;
  EXPECT_TRUE(PLEK_DNC::dnc_border_budgets(kem, model).empty()) << "no pins, no budgets";

  for (uint32_t id = 0; id < kem.get_edge_count(); ++id)
    if (kem.get_edge(id)) {
      EXPECT_EQ(kem.get_edge(id)->get_4_delays(), delays[id]) << "edge " << id;
    }
  EXPECT_EQ(sta_get_node_max_arrival(d, clock), before);
  KEM_NETLIST fresh(fx.design(), t);
  fresh.update_timing();
  EXPECT_EQ(sta_get_node_max_arrival(fresh.find_node("r2|D"), clock), before);
}

// The budgets' model delays go onto the edges once the structure is brought
// up to date (the changes the split left waiting taken in, no times
// propagated): one analysis afterwards times the design as a fresh
// analysis with the same delays does. Set before the waiting changes are
// taken in, the changed atom's edges would be derived again over them.
TEST(dnc_budget_model, DelaysSetAfterTheStructureAloneAreTimedAsByAFreshAnalysis)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok()) << fx.error();
  REG_LUT_REG c(fx);
  TIMING_CONSTRAINTS t;
  t.clocks["clk"] = {1000, std::nullopt};
  auto doubled = [](KEM_NETLIST& kem) {
    for (uint32_t id = 0; id < kem.get_edge_count(); ++id) {
      KEM_EDGE* e = kem.get_edge(id);
      if (!e || e->get_kind() != KEM_EDGE_KIND::INTERCONNECT) continue;
      const std::array<int32_t, 4> d = e->get_4_delays();
      e->set_4_delays(2 * d[0] + 7, 2 * d[1] + 7, 2 * d[2] + 7, 2 * d[3] + 7);
    }
  };
  KEM_NETLIST kem(fx.design(), t);
  kem.update_timing();
  WIV_CLOCK_UTIL clocks(&kem);
  ASSERT_FALSE(clocks.get_clock_ids().empty());
  const int32_t clock = clocks.get_clock_ids().front();
  const int32_t before = sta_get_node_max_arrival(kem.find_node("r2|D"), clock);
  // A change waits: the LUT's edges are to be derived again.
  kem.get_taint_manager()->taint_atom(c.lut->get_id());
  kem.update_structure();
  doubled(kem);
  kem.update_timing();
  const int32_t after = sta_get_node_max_arrival(kem.find_node("r2|D"), clock);
  const int32_t required = sta_get_node_setup_required(kem.find_node("r2|D"), clock);

  KEM_NETLIST fresh(fx.design(), t);
  fresh.update_timing();
  doubled(fresh);
  fresh.update_timing();
  EXPECT_EQ(after, sta_get_node_max_arrival(fresh.find_node("r2|D"), clock));
  EXPECT_EQ(required, sta_get_node_setup_required(fresh.find_node("r2|D"), clock));
  EXPECT_GT(after, before);
}

}  // namespace
