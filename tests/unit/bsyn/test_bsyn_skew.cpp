// Useful skew and LUT pin rewiring: the row-clock delay settings in the
// timing analysis and in saved designs, the skew schedule's optimality on
// small problems, and the properties of both algorithms on compiled circuits
// (never worse setup, hold no worse, the function unchanged).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "bsyn/bsyn.h"
#include "bsyn/bsyn_sim.h"
#include "bsyn_compiled_design.h"
#include "cfg/cfg.h"
#include "lur/lur.h"
#include "msg/msg.h"
#include "nlx/nlx_netlist.h"
#include "timing/timing_rowclock.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t k_none = BSYN_TIMING::none;

// ------------------------------------------------------------ the schedule

// What every schedule promises: settings within range, fixed groups kept,
// no hold pair below min(its slack, 0), the worst setup pair no worse.
void expect_sound(const BSYN_SKEW_PROBLEM& p, const BSYN_SKEW_SCHEDULE& s)
{
  ASSERT_EQ(s.settings.size(), p.current.size());
  for (size_t g = 0; g < p.current.size(); ++g) {
    EXPECT_GE(s.settings[g], 0);
    EXPECT_LE(s.settings[g], p.max_setting);
    if (p.fixed[g]) {
      EXPECT_EQ(s.settings[g], p.current[g]) << "group " << g;
    }
  }
  for (const BSYN_SKEW_PAIR& pair : p.pairs) {
    if (pair.hold_slack == k_none) continue;
    const int64_t shift = (s.settings[pair.from] - p.current[pair.from]) - (s.settings[pair.to] - p.current[pair.to]);
    EXPECT_GE(pair.hold_slack + p.step_ps * shift, std::min(pair.hold_slack, 0)) << pair.from << "->" << pair.to;
  }
  EXPECT_GE(s.worst_setup_after, s.worst_setup_before);
  EXPECT_EQ(s.worst_setup_after, bsyn_skew_worst_setup(p, s.settings));
}

struct SCHEDULE_CASE {
  const char* what;
  BSYN_SKEW_PROBLEM problem;
  std::vector<int> settings;  // expected
  int64_t worst_after;
};

TEST(bsyn_skew, ScheduleTable)
{
  // Group 0 is the inputs on no row clock (fixed at 0); step 50 ps, settings 0..3.
  auto problem = [](std::vector<int> current, std::vector<bool> fixed, std::vector<BSYN_SKEW_PAIR> pairs) {
    return BSYN_SKEW_PROBLEM{std::move(current), std::move(fixed), std::move(pairs), 50, 3};
  };
  const SCHEDULE_CASE cases[] = {
      {"a late capture borrows from the next stage",
       problem({0, 0, 0}, {true, false, false}, {{1, 2, -100, 500}, {2, 1, 300, 500}}),
       {0, 0, 3},
       50},
      {"the borrow is bounded by the other direction's slack",
       problem({0, 0, 0}, {true, false, false}, {{1, 2, -100, 500}, {2, 1, 20, 500}}),
       {0, 0, 1},
       -50},
      {"hold of the same pair forbids it",
       problem({0, 0, 0}, {true, false, false}, {{1, 2, -100, 30}, {2, 1, 300, 500}}),
       {0, 0, 0},
       -100},
      {"a failing hold pair may not get worse",
       problem({0, 0, 0}, {true, false, false}, {{1, 2, -100, -10}, {2, 1, 300, 500}}),
       {0, 0, 0},
       -100},
      {"a fixed capture group stays; the launch group cannot go earlier than 0",
       problem({0, 0, 0}, {true, false, true}, {{1, 2, -100, 500}, {2, 1, 300, 500}}),
       {0, 0, 0},
       -100},
      {"a launch group set late goes back earlier",
       problem({0, 3, 0}, {true, false, true}, {{1, 2, -100, 500}, {2, 1, 300, 500}}),
       {0, 0, 0},
       50},
      {"a group's paths to itself do not change", problem({0, 0}, {true, false}, {{1, 1, -100, 500}}), {0, 0}, -100},
      {"paths from fixed inputs bound the capture delay",
       problem({0, 0, 0}, {true, false, false}, {{0, 1, -100, 500}, {1, 2, 40, 500}, {2, 0, 500, 500}}),
       {0, 3, 3},
       40},
      {"nothing to do without pairs", problem({0, 0}, {true, false}, {}), {0, 0}, INT64_MAX},
  };
  // Group 2 is one register of row clock 1 that may leave it.
  auto single = [&](std::vector<int> current, std::vector<BSYN_SKEW_PAIR> pairs) {
    BSYN_SKEW_PROBLEM p = problem(std::move(current), {true, false, false}, std::move(pairs));
    p.parent = {-1, -1, 1};
    return p;
  };
  const SCHEDULE_CASE singles[] = {
      {"a register on its own captures later than the rest of its row clock",
       single({0, 0, 0}, {{1, 2, -100, 500}, {2, 1, 300, 500}, {1, 1, 200, 500}}),
       {0, 0, 3},
       50},
      {"a register that gains nothing stays with its row clock",
       single({0, 0, 0}, {{1, 1, -50, 500}, {1, 2, 100, 500}}),
       {0, 0, 0},
       -50},
      {"it follows its row clock when the whole row clock is delayed",
       single({0, 0, 0}, {{0, 1, -100, 500}, {1, 2, 200, 500}, {2, 0, 500, 500}}),
       {0, 3, 3},
       50},
      {"it keeps its row clock's present setting",
       single({0, 2, 2}, {{1, 1, -50, 500}, {2, 1, 100, 500}}),
       {0, 2, 2},
       -50},
  };
  std::vector<SCHEDULE_CASE> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(singles), std::end(singles));
  for (const SCHEDULE_CASE& c : all) {
    SCOPED_TRACE(c.what);
    const BSYN_SKEW_SCHEDULE s = bsyn_schedule_skew(c.problem);
    expect_sound(c.problem, s);
    EXPECT_EQ(s.settings, c.settings);
    EXPECT_EQ(s.worst_setup_after, c.worst_after);
  }
}

// On small random problems the schedule reaches the best worst setup slack
// any allowed settings give (found by trying them all).
TEST(bsyn_skew, ScheduleReachesTheBestWorstSlack)
{
  std::mt19937 random(7);
  std::uniform_int_distribution<int> slack(-300, 300), setting(0, 3), coin(0, 3);
  for (int round = 0; round < 300; ++round) {
    BSYN_SKEW_PROBLEM p{{0}, {true}, {}, 50, 3};
    const int groups = 2 + round % 3;
    for (int g = 1; g < groups; ++g) {
      p.current.push_back(setting(random));
      p.fixed.push_back(coin(random) == 0);
    }
    for (int from = 0; from < groups; ++from)
      for (int to = 0; to < groups; ++to)
        if (coin(random) != 0) p.pairs.push_back({uint32_t(from), uint32_t(to), slack(random), slack(random)});
    // The last group one register of group 1 that may leave its row clock.
    if (groups >= 3 && round % 2 == 0) {
      p.parent.assign(size_t(groups), -1);
      p.parent.back() = 1;
      p.current.back() = p.current[1];
    }
    const BSYN_SKEW_SCHEDULE s = bsyn_schedule_skew(p);
    SCOPED_TRACE(round);
    expect_sound(p, s);
    // Every combination of settings the constraints allow.
    int64_t best = bsyn_skew_worst_setup(p, p.current);
    std::vector<int> k(size_t(groups), 0);
    for (int code = 0; code < (1 << (2 * groups)); ++code) {
      bool allowed = true;
      for (int g = 0; g < groups; ++g) {
        k[size_t(g)] = (code >> (2 * g)) & 3;
        allowed = allowed && (!p.fixed[size_t(g)] || k[size_t(g)] == p.current[size_t(g)]);
      }
      for (const BSYN_SKEW_PAIR& pair : p.pairs) {
        const int64_t shift = (k[pair.from] - p.current[pair.from]) - (k[pair.to] - p.current[pair.to]);
        allowed = allowed && pair.hold_slack + 50 * shift >= std::min(pair.hold_slack, 0);
      }
      if (allowed) best = std::max(best, bsyn_skew_worst_setup(p, k));
    }
    EXPECT_EQ(s.worst_setup_after, best);
  }
}

// ------------------------------------------------------------ compiled circuits

// A circuit by name: one of this tree's test designs (tseng, adders, ...),
// else the MCNC circuit.
fs::path mcnc(const std::string& name)
{
  const fs::path own = fs::path(ZORVANT_TEST_DESIGNS_DIR) / (name + ".blif");
  if (fs::exists(own)) return own;
  return fs::path(ZORVANT_DESIGNS_DIR) / "mcnc-lut6" / (name + ".blif");
}

// A register clock input of the design routed over a row clock, its timing node and the row clock.
struct CLOCK_INPUT {
  KEM_NODE* node = nullptr;
  int64_t rowclock = -1;
};
CLOCK_INPUT clock_input_on_rowclock(BSYN_COMPILED_DESIGN& c)
{
  KEM_NETLIST& kem = c.refresh();
  for (uint32_t id = 0; id < kem.get_node_count(); ++id)
    if (KEM_NODE* n = kem.get_node(id); n && n->is_clock_pin())
      if (const int64_t rc = timing_routed_rowclock(*c.design, n->get_iterm()); rc >= 0) return {n, rc};
  return {};
}

class bsyn_skew_compiled : public ::testing::Test {
protected:
  void SetUp() override { MSG_INTERNAL_ERROR::set_test_mode(true); }
  void compile(const std::string& name, int32_t uncertainty_ps)
  {
    if (!fs::exists(mcnc(name))) GTEST_SKIP() << "no benchmark circuit at " << mcnc(name);
    ASSERT_TRUE(bsyn_compile_blif(mcnc(name).string(), m_c)) << m_c.error;
    const int32_t period = std::max(200, m_c.min_period(1000) * 9 / 10);
    ASSERT_TRUE(m_c.constrain(period, uncertainty_ps)) << m_c.error;
  }
  BSYN_COMPILED_DESIGN m_c;
};

// A setting delays the clock at the inputs below its row clock, min and max
// alike, at the next query; taking it away restores the timing exactly.
TEST_F(bsyn_skew_compiled, RowClockSettingDelaysTheClockInSetupAndHold)
{
  compile("tseng", 0);
  if (IsSkipped() || HasFatalFailure()) return;
  const CLOCK_INPUT in = clock_input_on_rowclock(m_c);
  ASSERT_NE(in.node, nullptr) << "no clock input on a row clock";
  const auto before = sta_get_clock_arrival(in.node);
  ASSERT_TRUE(before);
  const BSYN_TIMING timing = bsyn_measure(m_c.refresh());
  const int32_t step = m_c.kem->get_delay_model().rowclock_delay_step_ps;
  ASSERT_GT(step, 0);
  m_c.design->set_rowclock_delay(uint32_t(in.rowclock), 2);
  const auto after = sta_get_clock_arrival(in.node);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->first, before->first + 2 * step);
  EXPECT_EQ(after->second, before->second + 2 * step);
  // The register's own data input now captures later: its setup slack gains
  // unless its paths start under the same row clock.
  const BSYN_TIMING skewed = bsyn_measure(*m_c.kem);
  EXPECT_TRUE(skewed.setup_tns != timing.setup_tns || skewed.hold_tns != timing.hold_tns);
  m_c.design->set_rowclock_delay(uint32_t(in.rowclock), -1);
  const BSYN_TIMING back = bsyn_measure(*m_c.kem);
  EXPECT_EQ(back.setup_wns, timing.setup_wns);
  EXPECT_EQ(back.setup_tns, timing.setup_tns);
  EXPECT_EQ(back.hold_tns, timing.hold_tns);
  EXPECT_EQ(sta_get_clock_arrival(in.node), before);
}

// Saved with the design and read back; a file naming no row clock or a value
// beyond the settings is refused with the reason.
TEST_F(bsyn_skew_compiled, RowClockSettingsAreSavedWithTheDesign)
{
  compile("tseng", 0);
  if (IsSkipped() || HasFatalFailure()) return;
  const CLOCK_INPUT in = clock_input_on_rowclock(m_c);
  ASSERT_NE(in.node, nullptr);
  const fs::path path = fs::temp_directory_path() / fmt::format("bsyn_skew_{}.zdb", ::getpid());
  std::string error;
  m_c.design->set_rowclock_delay(uint32_t(in.rowclock), 3);
  ASSERT_TRUE(nlx_save_design(*m_c.design, path.string(), true, &error)) << error;
  {
    NLX_LOAD_RESULT loaded = nlx_load_design(path.string());
    ASSERT_TRUE(loaded) << loaded.error;
    EXPECT_EQ(loaded.design->rowclock_delays(), m_c.design->rowclock_delays());
    EXPECT_EQ(loaded.design->get_rowclock_delay(uint32_t(in.rowclock)), 3);
  }
  struct BAD {
    uint32_t rowclock;
    int value;
    const char* says;
  };
  const BAD bad[] = {{uint32_t(in.rowclock), 7, "above 3"}, {0, 1, "no row clock of the device"}};
  for (const BAD& b : bad) {
    m_c.design->set_rowclock_delay(b.rowclock, b.value);
    ASSERT_TRUE(nlx_save_design(*m_c.design, path.string(), false, &error)) << error;
    NLX_LOAD_RESULT loaded = nlx_load_design(path.string());
    EXPECT_FALSE(loaded);
    EXPECT_NE(loaded.error.find(b.says), std::string::npos) << loaded.error;
    m_c.design->set_rowclock_delay(b.rowclock, -1);
  }
  fs::remove(path);
}

class bsyn_skew_circuits : public bsyn_skew_compiled, public ::testing::WithParamInterface<std::string> {};

// Useful skew: never worse setup, hold no worse, the settings undone with the
// engine's checkpoint; the function cannot change (no node changes).
TEST_P(bsyn_skew_circuits, UsefulSkewImprovesOrKeepsAndHoldGetsNoWorse)
{
  compile(GetParam(), 100);
  if (IsSkipped() || HasFatalFailure()) return;
  LUR lur(LUR_STATE_ROUTED, true, *m_c.design, "test");
  const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
  const auto settings = m_c.design->rowclock_delays();
  const BSYN_RESULT r = bsyn_useful_skew(lur, m_c.refresh(), BSYN_SKEW_CONFIG{});
  ASSERT_TRUE(r.ok) << r.error;
  const std::string summary = bsyn_summary("Useful clock skew", r);
  EXPECT_GE(r.after.setup_wns, r.before.setup_wns) << summary;
  EXPECT_GE(r.after.hold_wns, std::min(r.before.hold_wns, 0)) << summary;
  EXPECT_GE(r.after.hold_tns, r.before.hold_tns) << summary;
  EXPECT_EQ(r.after.setup_wns, bsyn_measure(m_c.refresh()).setup_wns);
  if (r.changed_settings > 0) {
    EXPECT_GT(r.after.setup_wns, r.before.setup_wns) << summary;
    EXPECT_NE(m_c.design->rowclock_delays(), settings);
  } else {
    EXPECT_NE(r.note.find("nothing to do"), std::string::npos) << summary;
  }
  ASSERT_TRUE(lur.restore_checkpoint(start));
  EXPECT_EQ(m_c.design->rowclock_delays(), settings);
  EXPECT_EQ(bsyn_measure(m_c.refresh()).setup_wns, r.before.setup_wns);
}

// The distinct row clocks the design's clock inputs run over.
size_t rowclocks_in_use(BSYN_COMPILED_DESIGN& c)
{
  KEM_NETLIST& kem = c.refresh();
  std::set<int64_t> used;
  for (uint32_t id = 0; id < kem.get_node_count(); ++id)
    if (KEM_NODE* n = kem.get_node(id); n && n->is_clock_pin())
      if (const int64_t rc = timing_routed_rowclock(*c.design, n->get_iterm()); rc >= 0) used.insert(rc);
  return used.size();
}

std::string file_bytes(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class bsyn_skew_own_rowclocks : public bsyn_skew_compiled, public ::testing::WithParamInterface<std::string> {};

// Where the worst paths start and end under one row clock, no row-clock
// setting helps; once the settings have done what they can (nothing, or a
// little where some worst paths cross row clocks), registers moved onto free
// row clocks of their own help further, the routing stays legal, the
// function cannot change, and taking both runs back gives the design as it
// was, byte for byte in its saved file.
TEST_P(bsyn_skew_own_rowclocks, RegistersLeaveTheirRowClockWhereSettingsCannotHelp)
{
  compile(GetParam(), 0);
  if (IsSkipped() || HasFatalFailure()) return;
  const fs::path before_file = fs::temp_directory_path() / fmt::format("bsyn_own_a_{}.zdb", ::getpid());
  const fs::path after_file = fs::temp_directory_path() / fmt::format("bsyn_own_b_{}.zdb", ::getpid());
  std::string error;
  ASSERT_TRUE(nlx_save_design(*m_c.design, before_file.string(), false, &error)) << error;
  const BSYN_SIM_TRACE trace = bsyn_simulate(*m_c.design, 40, 3);
  const size_t rowclocks = rowclocks_in_use(m_c);
  LUR lur(LUR_STATE_ROUTED, true, *m_c.design, "test");
  const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
  const int64_t start_wns = bsyn_measure(m_c.refresh()).setup_wns;
  BSYN_SKEW_CONFIG settings_only;
  settings_only.max_registers = 0;
  const BSYN_RESULT alone = bsyn_useful_skew(lur, m_c.refresh(), settings_only);
  ASSERT_TRUE(alone.ok) << alone.error;
  EXPECT_GE(alone.after.setup_wns, alone.before.setup_wns) << bsyn_summary("Useful clock skew", alone);
  const BSYN_RESULT r = bsyn_useful_skew(lur, m_c.refresh(), BSYN_SKEW_CONFIG{});
  ASSERT_TRUE(r.ok) << r.error;
  const std::string summary = bsyn_summary("Useful clock skew", r);
  EXPECT_GT(r.own_rowclocks, 0) << summary;
  EXPECT_GT(r.after.setup_wns, r.before.setup_wns) << summary;
  EXPECT_GE(r.after.hold_wns, std::min(r.before.hold_wns, 0)) << summary;
  EXPECT_GE(r.after.hold_tns, r.before.hold_tns) << summary;
  EXPECT_EQ(r.after.setup_wns, bsyn_measure(m_c.refresh()).setup_wns);
  EXPECT_GT(rowclocks_in_use(m_c), rowclocks) << summary;
  EXPECT_EQ(nlx_check_saveable(*m_c.design), "");
  EXPECT_EQ(bsyn_trace_difference(trace, bsyn_simulate(*m_c.design, 40, 3)), "");
  ASSERT_TRUE(lur.restore_checkpoint(start));
  ASSERT_TRUE(nlx_save_design(*m_c.design, after_file.string(), false, &error)) << error;
  EXPECT_TRUE(file_bytes(before_file) == file_bytes(after_file));
  EXPECT_EQ(bsyn_measure(m_c.refresh()).setup_wns, start_wns);
  fs::remove(before_file);
  fs::remove(after_file);
}

// The circuits whose worst paths start and end under one row clock as
// compiled: bigkey, the adders test design (-150 -> 0 ps with six registers
// moved) and the clock_ring test design. On dsip, s298, tseng and diffeq a
// row-clock setting alone helps; on s38584.1 as placed today no register
// move helps.
INSTANTIATE_TEST_SUITE_P(circuits, bsyn_skew_own_rowclocks, ::testing::Values("bigkey", "adders", "clock_ring"));

// Pin rewiring: the function stays (simulation), setup never gets worse and
// hold no worse than min(before, 0).
TEST_P(bsyn_skew_circuits, PinRewiringKeepsTheFunction)
{
  compile(GetParam(), 0);
  if (IsSkipped() || HasFatalFailure()) return;
  const BSYN_SIM_TRACE before = bsyn_simulate(*m_c.design, 60, 9);
  LUR lur(LUR_STATE_ROUTED, true, *m_c.design, "test");
  BSYN_PHYSYN_CONFIG config;
  config.reroute = config.replace = config.duplicate = false;
  config.max_nodes = 20;
  const BSYN_RESULT r = bsyn_physical_synthesis(lur, m_c.refresh(), config);
  ASSERT_TRUE(r.ok) << r.error;
  const std::string summary = bsyn_summary("Physical synthesis", r);
  EXPECT_GE(r.after.setup_wns, r.before.setup_wns) << summary;
  EXPECT_GE(r.after.hold_wns, std::min(r.before.hold_wns, 0)) << summary;
  EXPECT_EQ(bsyn_trace_difference(before, bsyn_simulate(*m_c.design, 60, 9)), "") << summary;
}

INSTANTIATE_TEST_SUITE_P(circuits, bsyn_skew_circuits, ::testing::Values("tseng", "s298", "diffeq"));

// A chain whose critical signal comes in on each LUT's last (slowest) pin,
// compiled and timed just below its own minimum period.
bool compile_pin_chain(BSYN_COMPILED_DESIGN& c)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  std::string blif =
      ".model pins\n.inputs clk a b c d\n.outputs y\n.latch a ra re clk 0\n.latch b rb re clk 0\n"
      ".latch c rc re clk 0\n.latch d rd re clk 0\n";
  std::string previous = "rd";
  for (int k = 0; k < 8; ++k) {
    const std::string out = fmt::format("t{}", k);
    blif += fmt::format(".names ra rb rc {} {}\n1--1 1\n-1-1 1\n--11 1\n", previous, out);
    previous = out;
  }
  blif += fmt::format(".latch {} ry re clk 0\n.names ry y\n1 1\n.end\n", previous);
  const fs::path path = fs::temp_directory_path() / fmt::format("bsyn_pins_{}.blif", ::getpid());
  std::ofstream(path) << blif;
  const bool compiled = bsyn_compile_blif(path.string(), c);
  fs::remove(path);
  return compiled && c.constrain(std::max(200, c.min_period(1000) * 9 / 10), 0);
}

// Rewiring puts the critical signal on the fastest pin and the worst slack
// improves.
TEST(bsyn_rewire, CriticalInputsMoveToTheFastestPin)
{
  BSYN_COMPILED_DESIGN c;
  ASSERT_TRUE(compile_pin_chain(c)) << c.error;
  const BSYN_SIM_TRACE before = bsyn_simulate(*c.design, 60, 4);
  LUR lur(LUR_STATE_ROUTED, true, *c.design, "test");
  BSYN_PHYSYN_CONFIG config;
  config.reroute = config.replace = config.duplicate = false;
  const BSYN_RESULT r = bsyn_physical_synthesis(lur, c.refresh(), config);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_GT(r.rewired_nodes, 0) << bsyn_summary("Physical synthesis", r);
  EXPECT_GT(r.after.setup_wns, r.before.setup_wns) << bsyn_summary("Physical synthesis", r);
  EXPECT_EQ(r.added_nodes, 0);
  EXPECT_EQ(bsyn_trace_difference(before, bsyn_simulate(*c.design, 60, 4)), "");
}

// With `only` set, physical synthesis changes no node the filter refuses:
// none at all when it refuses every node, only the admitted LUTs (every
// other one of the chain) when it admits some.
TEST(bsyn_rewire, OnlyTheAdmittedNodesChange)
{
  BSYN_COMPILED_DESIGN c;
  ASSERT_TRUE(compile_pin_chain(c)) << c.error;
  const BSYN_SIM_TRACE before = bsyn_simulate(*c.design, 60, 4);
  std::vector<NLX_ATOM_NODE*> luts;
  for (NLX_ATOM_NODE* n : c.design->netlist().nodes(NLX_TRAVERSE_FLATTEN))
    if (n->is_lcell_comb()) luts.push_back(n);
  ASSERT_GE(luts.size(), 8u);
  std::vector<NLX_LUTMASK> masks;
  for (const NLX_ATOM_NODE* n : luts) masks.push_back(n->get_lutmask());
  std::set<const NLX_ATOM_NODE*> admitted;
  for (size_t k = 0; k < luts.size(); k += 2) admitted.insert(luts[k]);
  LUR lur(LUR_STATE_ROUTED, true, *c.design, "test");
  BSYN_PHYSYN_CONFIG config;
  config.only = [](const NLX_ATOM_NODE*) { return false; };
  BSYN_RESULT r = bsyn_physical_synthesis(lur, c.refresh(), config);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.trials, 0);
  EXPECT_EQ(r.after.setup_wns, r.before.setup_wns);
  config.only = [&admitted](const NLX_ATOM_NODE* n) { return admitted.count(n) != 0; };
  config.reroute = config.replace = config.duplicate = false;
  r = bsyn_physical_synthesis(lur, c.refresh(), config);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_GT(r.rewired_nodes, 0) << bsyn_summary("Physical synthesis", r);
  for (size_t k = 0; k < luts.size(); ++k)
    if (!admitted.count(luts[k])) {
      EXPECT_TRUE(luts[k]->get_lutmask() == masks[k]) << "LUT " << k << " changed";
    }
  EXPECT_EQ(bsyn_trace_difference(before, bsyn_simulate(*c.design, 60, 4)), "");
}

}  // namespace
