// Retiming and hold fixing on compiled circuits: the property each promises.
// Retiming keeps what the circuit does in every cycle from the start (a
// cycle simulation of the retimed netlist against the original) and never
// makes setup worse; hold fixing keeps the function and spends at most its
// budget of the worst setup slack.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bsyn/bsyn.h"
#include "bsyn/bsyn_sim.h"
#include "bsyn_compiled_design.h"
#include "lur/lur.h"
#include "msg/msg.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_params.h"

namespace {

namespace fs = std::filesystem;

constexpr int k_cycles = 150;

// Registers starting high and low in front of and behind a long chain of
// LUTs between two registers (the critical path), with a feedback loop
// through the chain's end register: moves need computed start values.
constexpr const char* k_chain_blif = R"(.model chain
.inputs clk a b c d e
.outputs y z
.latch a ra re clk 1
.latch b rb re clk 0
.latch c rc re clk 1
.names ra rb t1
10 1
01 1
.names t1 rc u1
11 1
00 1
.names u1 d u2
1- 1
-1 1
.names u2 e rz u3
1-0 1
-11 1
.names u3 c u4
10 1
01 1
.names u4 d u5
11 1
.names u5 a u6
11 1
.latch u6 rz re clk 1
.names rz y
0 1
.names rz rb z
11 1
.end
)";

// tseng travels with the tests; the other MCNC circuits come from the shared
// benchmark folder, which a machine may not have (their cases are skipped).
fs::path mcnc(const std::string& name)
{
  if (name == "tseng") return fs::path(ZORVANT_TEST_DESIGNS_DIR) / "tseng.blif";
  return fs::path(ZORVANT_DESIGNS_DIR) / "mcnc-lut6" / (name + ".blif");
}

class bsyn_engines : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    m_dir = fs::temp_directory_path() / fmt::format("bsyn_engines_{}", ::getpid());
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string circuit_path(const std::string& name)
  {
    if (name != "chain") return mcnc(name).string();
    const fs::path path = m_dir / "chain.blif";
    std::ofstream(path) << k_chain_blif;
    return path.string();
  }

  // Compiles the circuit and times it 10% below the period it meets.
  void compile(const std::string& name, int32_t uncertainty_ps)
  {
    if (name != "chain" && !fs::exists(mcnc(name))) GTEST_SKIP() << "no benchmark circuit at " << mcnc(name);
    ASSERT_TRUE(bsyn_compile_blif(circuit_path(name), m_c)) << m_c.error;
    const int32_t period = std::max(200, m_c.min_period(1000) * 9 / 10);
    ASSERT_TRUE(m_c.constrain(period, uncertainty_ps)) << m_c.error;
  }

  fs::path m_dir;
  BSYN_COMPILED_DESIGN m_c;
};

int count_registers(const NLX_DESIGN& design)
{
  int n = 0;
  for (const NLX_ATOM_NODE* node : design.netlist().cnodes(NLX_TRAVERSE_FLATTEN)) n += node->is_ff() ? 1 : 0;
  return n;
}

TEST_P(bsyn_engines, RetimingKeepsTheCycleBehaviourAndNeverMakesSetupWorse)
{
  compile(GetParam(), 0);
  if (IsSkipped() || HasFatalFailure()) return;
  const BSYN_SIM_TRACE before = bsyn_simulate(*m_c.design, k_cycles, 11);
  ASSERT_FALSE(before.loop);
  LUR lur(LUR_STATE_ROUTED, true, *m_c.design, "test");
  BSYN_PHYSYN_CONFIG config;
  config.max_nodes = 12;
  config.retime_max_passes = 2;
  const BSYN_RESULT r = bsyn_retime(lur, m_c.refresh(), config);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_GE(r.after.setup_wns, r.before.setup_wns);
  const BSYN_SIM_TRACE after = bsyn_simulate(*m_c.design, k_cycles, 11);
  EXPECT_EQ(bsyn_trace_difference(before, after), "") << bsyn_summary("Retiming", r);
  EXPECT_EQ(r.after.setup_wns, bsyn_measure(m_c.refresh()).setup_wns);
}

TEST_P(bsyn_engines, HoldFixingKeepsTheFunctionAndSpendsAtMostItsBudget)
{
  compile(GetParam(), 400);
  if (IsSkipped() || HasFatalFailure()) return;
  const BSYN_SIM_TRACE before = bsyn_simulate(*m_c.design, 40, 5);
  LUR lur(LUR_STATE_ROUTED, true, *m_c.design, "test");
  BSYN_HOLD_CONFIG config;
  const BSYN_RESULT r = bsyn_fix_hold(lur, m_c.refresh(), config);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_GE(r.after.setup_wns, r.before.setup_wns - config.setup_budget_ps);
  EXPECT_GE(r.after.hold_tns, r.before.hold_tns);
  EXPECT_EQ(bsyn_trace_difference(before, bsyn_simulate(*m_c.design, 40, 5)), "") << bsyn_summary("Hold fixing", r);
  // Every input left failing is said, with its cause.
  EXPECT_EQ(r.unfixed_inputs, r.after.hold_failing);
  EXPECT_EQ(r.unfixed_no_room + r.unfixed_no_fit + r.unfixed_not_changeable, r.unfixed_inputs);
  ASSERT_EQ(r.unfixed_report.size(), size_t(r.unfixed_inputs));
  for (const std::string& line : r.unfixed_report) EXPECT_NE(line.find(": hold slack -"), std::string::npos) << line;
  // At bigkey's period the setup requirement comes before the hold one:
  // no delay can meet hold at any endpoint, and each is said so.
  if (GetParam() == "bigkey") {
    EXPECT_GT(r.unfixed_inputs, 0);
    EXPECT_EQ(r.unfixed_no_room, r.unfixed_inputs);
    EXPECT_EQ(r.added_nodes + r.detours + r.moved_nodes, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(circuits, bsyn_engines, ::testing::Values("chain", "s298", "tseng", "diffeq", "dsip", "bigkey"));

TEST(bsyn_retime, RegistersCrossSeveralLutsWithComputedStartValues)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  const fs::path path = fs::temp_directory_path() / fmt::format("bsyn_chain_{}.blif", ::getpid());
  std::ofstream(path) << k_chain_blif;
  BSYN_COMPILED_DESIGN c;
  ASSERT_TRUE(bsyn_compile_blif(path.string(), c)) << c.error;
  fs::remove(path);
  ASSERT_TRUE(c.constrain(std::max(200, c.min_period(1000) * 9 / 10), 0)) << c.error;
  const BSYN_SIM_TRACE before = bsyn_simulate(*c.design, k_cycles, 3);
  const int registers = count_registers(*c.design);
  LUR lur(LUR_STATE_ROUTED, true, *c.design, "test");
  const BSYN_RESULT r = bsyn_retime(lur, c.refresh(), BSYN_PHYSYN_CONFIG{});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_GT(r.after.setup_wns, r.before.setup_wns) << bsyn_summary("Retiming", r);
  EXPECT_GT(r.removed_nodes, 0);
  EXPECT_EQ(count_registers(*c.design), registers + r.added_nodes - r.removed_nodes);
  // Some new register starts high: the start values were computed.
  bool high = false;
  for (NLX_ATOM_NODE* node : c.design->netlist().nodes(NLX_TRAVERSE_FLATTEN))
    if (node->is_ff() && node->get_string_hpath().find("~retimed") != std::string::npos)
      high = high || nlx_get_enum_param(node, NLX_ENUM_PARAM_POWER_UP).value_or(0) == NLX_POWER_UP_HIGH;
  EXPECT_TRUE(high) << bsyn_summary("Retiming", r);
  EXPECT_EQ(bsyn_trace_difference(before, bsyn_simulate(*c.design, k_cycles, 3)), "");
}

}  // namespace
