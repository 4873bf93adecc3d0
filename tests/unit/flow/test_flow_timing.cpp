// Timing-driven placement and routing of the compile flow: the criticalities
// of connections from static timing, the place stage's timing-driven
// placement (deterministic, nothing lost when timing has nothing to say),
// and the whole flow against its wirelength-only form.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "blif/blif.h"
#include "cfg/cfg.h"
#include "dev/dev.h"
#include "flow.h"
#include "flow_engines.h"
#include "flow_place.h"
#include "flow_test_project.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "place/place.h"
#include "timing/kem.h"
#include "timing/sta.h"
#include "timing/timing_model.h"
#include "timing/wiv.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"
#include "zhd/zhd_snapshot_files.h"

namespace {

namespace fs = std::filesystem;

// A register-to-register path through eight LUTs (critical), one through a
// single LUT (slack), a pad-to-pad path and register-to-pad outputs (no
// clock captures them). The one-input LUTs are inverters: the import would
// sweep buffers.
constexpr const char* k_paths_blif = R"(.model paths
.inputs clk a b c
.outputs y z
.latch a q0 re clk 0
.names q0 n1
0 1
.names n1 n2
0 1
.names n2 n3
0 1
.names n3 n4
0 1
.names n4 n5
0 1
.names n5 n6
0 1
.names n6 n7
0 1
.names n7 n8
0 1
.latch n8 q1 re clk 0
.latch b p0 re clk 0
.names p0 m1
0 1
.latch m1 p1 re clk 0
.names b c y
11 1
.names q1 p1 z
11 1
.end
)";

// Two LUTs between pads: no clock.
constexpr const char* k_comb_blif = ".model c\n.inputs a b\n.outputs y\n.names a b t\n11 1\n.names t a y\n10 1\n.end\n";

class flow_timing : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    HWM_UTILITY::create_device("ZX1S");
  }
  void TearDown() override { cfg_clear(); }

  static std::unique_ptr<NLX_DESIGN> import(const char* text)
  {
    auto design = std::make_unique<NLX_DESIGN>("ZX1S");
    BLIF_READ_RESULT r = blif_read_text(text, "t.blif");
    EXPECT_TRUE(r.ok()) << r.error_text();
    PLACE_IMPORT_RESULT imp = place_import_blif(r.netlist, *design);
    EXPECT_TRUE(imp.ok()) << imp.error_text();
    return design;
  }
  static NLX_ATOM_NODE* atom(const NLX_DESIGN& design, const std::string& unit)
  {
    for (NLX_ATOM_NODE* n : design.netlist().raw_nodes())
      if (n->get_instance_name() && n->get_instance_name()->get_unit_name() == unit) return n;
    ADD_FAILURE() << "no atom " << unit;
    return nullptr;
  }
  static const NLX_ATOM_ITERM* input(const NLX_DESIGN& design, const std::string& unit, DB_INPUT_PORT_TYPE port)
  {
    NLX_ATOM_NODE* a = atom(design, unit);
    const NLX_ATOM_ITERM* t = a ? a->get_input_term_by_type(port) : nullptr;
    EXPECT_NE(t, nullptr) << unit;
    return t;
  }
  static TIMING_CONSTRAINTS clock(int32_t period_ps)
  {
    TIMING_CONSTRAINTS c;
    c.clocks["clk~pad"] = TIMING_CLOCK_CONSTRAINT{period_ps, std::nullopt};
    return c;
  }
  // Each atom's location by name.
  static std::map<std::string, uint32_t> locations(const NLX_DESIGN& design)
  {
    std::map<std::string, uint32_t> out;
    for (NLX_ATOM_NODE* n : design.netlist().raw_nodes())
      if (n->get_instance_name()) out[n->get_instance_name()->get_unit_name()] = n->get_location_index();
    return out;
  }
};

TEST_F(flow_timing, TheCriticalChainOutweighsShortPathsAndUntimedConnectionsGetNothing)
{
  std::unique_ptr<NLX_DESIGN> design = import(k_paths_blif);
  ASSERT_TRUE(place_design(*design).ok());
  // With a period the chain fails and with one it meets: the chain is the
  // most critical, its endpoint at 1.
  for (int32_t period : {2000, 100000}) {
    SCOPED_TRACE(period);
    KEM_NETLIST kem(*design, clock(period));
    const FLOW_CRITICALITIES c = flow_kem_criticalities(kem);
    const NLX_DESIGN& d = *design;
    EXPECT_FLOAT_EQ(c.get(input(d, "q1", NLX_IPORT::D)), 1.0f);
    float chain_least = 1.0f;
    for (const char* lut : {"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8"})
      chain_least = std::min(chain_least, c.get(input(d, lut, NLX_IPORT::DATAA)));
    EXPECT_FLOAT_EQ(chain_least, 1.0f) << "one path: one slack";
    const float short_path = c.get(input(d, "p1", NLX_IPORT::D));
    EXPECT_GT(short_path, 0.0f);
    EXPECT_LT(short_path, 0.5f);
    EXPECT_FLOAT_EQ(c.get(input(d, "m1", NLX_IPORT::DATAA)), short_path);
    // No clock captures these: pad to pad, register to pad, pad to register.
    for (const auto& [unit, port] : std::vector<std::pair<std::string, DB_INPUT_PORT_TYPE>>{
             {"y", NLX_IPORT::DATAA}, {"y", NLX_IPORT::DATAB}, {"z", NLX_IPORT::DATAA}, {"z", NLX_IPORT::DATAB},
             {"z~output", NLX_IPORT::OBUF_DATA}, {"q0", NLX_IPORT::D}})
      EXPECT_EQ(c.get(input(d, unit, port)), 0.0f) << unit;
    for (const char* reg : {"q0", "q1", "p0", "p1"}) EXPECT_EQ(c.get(input(d, reg, NLX_IPORT::CLK)), 0.0f) << reg;
    for (const auto& [sink, value] : c.of) {
      EXPECT_GT(value, 0.0f);
      EXPECT_LE(value, 1.0f);
    }
  }
}

// Between router passes the route stage times the design with the router's
// delays: a slow route on the short path makes it the critical one, and the
// delays count only until the timing netlist is derived again.
TEST_F(flow_timing, RoutedDelaysMoveTheCriticalityToTheSlowPath)
{
  std::unique_ptr<NLX_DESIGN> design = import(k_paths_blif);
  ASSERT_TRUE(place_design(*design).ok());
  const NLX_DESIGN& d = *design;
  KEM_NETLIST kem(*design, clock(100000));
  const FLOW_CRITICALITIES before = flow_kem_criticalities(kem);
  ASSERT_FLOAT_EQ(before.get(input(d, "n8", NLX_IPORT::DATAA)), 1.0f);
  ASSERT_LT(before.get(input(d, "p1", NLX_IPORT::D)), 0.5f);

  FLOW_CONNECTION_DELAYS delays;
  delays[input(d, "m1", NLX_IPORT::DATAA)] = 30000;
  delays[input(d, "p1", NLX_IPORT::D)] = 30000;
  const FLOW_CRITICALITIES routed = flow_kem_routed_criticalities(kem, delays);
  EXPECT_FLOAT_EQ(routed.get(input(d, "p1", NLX_IPORT::D)), 1.0f);
  EXPECT_FLOAT_EQ(routed.get(input(d, "m1", NLX_IPORT::DATAA)), 1.0f);
  EXPECT_LT(routed.get(input(d, "n8", NLX_IPORT::DATAA)), 0.5f);
  // The annotation holds the delay (min at the model's percentage).
  bool found = false;
  for (uint32_t id = 0; id < kem.get_edge_count(); ++id) {
    const KEM_EDGE* e = kem.get_edge(id);
    if (!e || e->get_iterm() != input(d, "p1", NLX_IPORT::D)) continue;
    found = true;
    EXPECT_EQ(e->get_max_delay(), 30000);
    EXPECT_EQ(e->get_min_delay(), 24000);
  }
  EXPECT_TRUE(found);

  kem.get_taint_manager()->indicate_atom_netlist_modified();
  EXPECT_EQ(flow_kem_criticalities(kem).of, before.of);
}

// The renewal bound once to the router's inputs gives each of them what
// the map-keyed call gives, renewal after renewal: an input listed twice
// takes its last delay given, a delay not given leaves the last one, and
// a list of untimed inputs is still renewed (at 0) while the design has
// critical connections. The same on one thread and with the inputs in runs
// on several (ini flow_renewal_threads, flow_renewal_run_inputs), the last
// run taking what is left.
class flow_timing_renewal_threads : public flow_timing,
                                    public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {};

INSTANTIATE_TEST_SUITE_P(Runs, flow_timing_renewal_threads,
                         ::testing::Values(std::tuple{"1", "4096"}, std::tuple{"3", "1"}, std::tuple{"2", "4"},
                                           std::tuple{"4", "2"}),
                         [](const auto& info) {
                           return std::string("threads") + std::get<0>(info.param) + "_run" + std::get<1>(info.param);
                         });

TEST_P(flow_timing_renewal_threads, TheBoundRenewalGivesWhatTheMapKeyedCallGives)
{
  cfg_set_value("flow_renewal_threads", std::get<0>(GetParam()));
  cfg_set_value("flow_renewal_run_inputs", std::get<1>(GetParam()));
  std::unique_ptr<NLX_DESIGN> design = import(k_paths_blif);
  ASSERT_TRUE(place_design(*design).ok());
  const NLX_DESIGN& d = *design;
  auto in = [&](const char* unit, DB_INPUT_PORT_TYPE port) {
    return const_cast<NLX_ATOM_ITERM*>(input(d, unit, port));
  };
  const std::vector<NLX_ATOM_ITERM*> list = {in("m1", NLX_IPORT::DATAA), in("p1", NLX_IPORT::D),
                                             in("n8", NLX_IPORT::DATAA), in("p1", NLX_IPORT::D),
                                             in("q1", NLX_IPORT::D),     in("y", NLX_IPORT::DATAA)};
  // Per renewal, the delays of the list's inputs (-1: not given).
  const std::vector<std::vector<int32_t>> rounds = {
      {30000, 30000, 500, 20000, -1, 700},  // p1 listed twice: 20000 counts
      {-1, 40000, -1, -1, 900, -1},         // the second p1 not given: 40000 counts
      {100, -1, 90000, 100, -1, -1},        // m1 fast again, n8 slow
  };
  KEM_NETLIST by_map(*design, clock(100000));
  KEM_NETLIST by_list(*design, clock(100000));
  FLOW_KEM_RENEWAL renewal(by_list, list);
  EXPECT_TRUE(renewal.bound_to(by_list));
  EXPECT_FALSE(renewal.bound_to(by_map));
  for (size_t r = 0; r < rounds.size(); ++r) {
    SCOPED_TRACE(r);
    FLOW_CONNECTION_DELAYS delays;
    for (size_t k = 0; k < list.size(); ++k)
      if (rounds[r][k] >= 0) delays[list[k]] = rounds[r][k];
    const FLOW_CRITICALITIES want = flow_kem_routed_criticalities(by_map, delays);
    std::vector<float> got(list.size(), -1.0f);
    ASSERT_EQ(renewal.renew(rounds[r], got), !want.empty());
    for (size_t k = 0; k < list.size(); ++k) EXPECT_EQ(got[k], want.get(list[k])) << k;
    EXPECT_EQ(flow_kem_timing(by_list).clocks.front().wns_ps, flow_kem_timing(by_map).clocks.front().wns_ps);
  }
  // The last round made n8 the critical path.
  EXPECT_FLOAT_EQ(flow_kem_criticalities(by_list).get(list[2]), 1.0f);

  // Untimed inputs only: renewed at 0 while others are critical.
  const std::vector<NLX_ATOM_ITERM*> untimed = {in("y", NLX_IPORT::DATAA), in("z~output", NLX_IPORT::OBUF_DATA)};
  FLOW_KEM_RENEWAL quiet(by_list, untimed);
  std::vector<float> got(untimed.size(), -1.0f);
  EXPECT_TRUE(quiet.renew(std::vector<int32_t>{300, -1}, got));
  EXPECT_EQ(got, std::vector<float>(untimed.size(), 0.0f));
  // Wrong sizes change nothing.
  got.assign(untimed.size(), -1.0f);
  EXPECT_FALSE(quiet.renew(std::vector<int32_t>{300}, got));
  EXPECT_EQ(got, std::vector<float>(untimed.size(), -1.0f));
}

// A path through an output delay (a partition's border, timed against a
// time given from outside) failing far worse than the chain: with the whole
// share it pushes the chain's criticality down as any path does; else the
// scale's worst lies that share of the way below the design's own worst (a
// second analysis without the delays), when that fails by less than the
// given part of the period. The delays and the slacks are as they were
// afterwards.
TEST_F(flow_timing, PathsThroughOutputDelaysCountOnlyTheirShareBelowTheDesignsOwnWorst)
{
  std::unique_ptr<NLX_DESIGN> design = import(k_paths_blif);
  ASSERT_TRUE(place_design(*design).ok());
  const NLX_DESIGN& d = *design;
  constexpr int32_t period = 800;
  KEM_NETLIST plain(*design, clock(period));
  const FLOW_CRITICALITIES without = flow_kem_criticalities(plain, {0, 10000});
  EXPECT_EQ(without.of, flow_kem_criticalities(plain).of) << "no delays: the share changes nothing";
  ASSERT_FLOAT_EQ(without.get(input(d, "n8", NLX_IPORT::DATAA)), 1.0f);
  const int32_t own = sta_get_node_worst_setup_slack(plain.get_kem_node_from_iterm(input(d, "n8", NLX_IPORT::DATAA)));

  TIMING_CONSTRAINTS c = clock(period);
  WIV_CLOCK_UTIL clocks(&plain);
  ASSERT_EQ(clocks.get_clock_ids().size(), 1u);
  c.output_delays["m1|COMBOUT"] = {clocks.get_clock_name(clocks.get_clock_ids()[0]), 20000};
  KEM_NETLIST kem(*design, c);
  kem.update_timing();
  const WIV_INCR_WNS_MAP before = sta_get_wns_map(&kem);
  const double all = sta_get_design_wns(&kem);
  ASSERT_LT(all, own - 10000) << "the delayed path fails far worse than the chain";
  struct CASE {
    FLOW_IO_DELAY_SCALE scale;
    double worst;
  };
  ASSERT_LT(own, 0) << "the chain fails the clock";
  const int32_t edge = int32_t(int64_t(-own) * 100 / period);  // own fails by this percent of the period
  for (const CASE& k : std::vector<CASE>{{{100, 10000}, all},
                                         {{50, 10000}, (own + all) / 2},
                                         {{0, 10000}, double(own)},
                                         {{0, edge + 1}, double(own)},
                                         {{0, edge}, all},
                                         {{0, 0}, all}}) {
    SCOPED_TRACE(testing::Message() << k.scale.percent << "% " << k.scale.period_percent << "%");
    const FLOW_CRITICALITIES got = flow_kem_criticalities(kem, k.scale);
    EXPECT_NEAR(got.get(input(d, "n8", NLX_IPORT::DATAA)), 1.0 - (own - k.worst) / (period - k.worst), 1e-4);
    EXPECT_FLOAT_EQ(got.get(input(d, "m1", NLX_IPORT::DATAA)), 1.0f);
    EXPECT_EQ(kem.get_constraints(), c);
    EXPECT_EQ(sta_get_wns_map(&kem), before);
  }
  EXPECT_LT(flow_kem_criticalities(kem).get(input(d, "n8", NLX_IPORT::DATAA)), 0.5f);
}

// Renewed on a netlist with an output delay whose paths count only their
// share, round after round: each gives what the map-keyed call gives on a
// netlist of its own (the delays set aside and put back every time), while
// the design's own worst path moves (the chain, then the path through m1,
// then the chain again) and with it the scale; the netlist keeps its
// constraints and its slacks are the other's.
TEST_F(flow_timing, TheBoundRenewalWithTheDesignsOwnWorstGivesWhatTheMapKeyedCallGives)
{
  std::unique_ptr<NLX_DESIGN> design = import(k_paths_blif);
  ASSERT_TRUE(place_design(*design).ok());
  const NLX_DESIGN& d = *design;
  auto in = [&](const char* unit, DB_INPUT_PORT_TYPE port) {
    return const_cast<NLX_ATOM_ITERM*>(input(d, unit, port));
  };
  constexpr int32_t period = 800;
  TIMING_CONSTRAINTS c = clock(period);
  {
    KEM_NETLIST plain(*design, c);
    WIV_CLOCK_UTIL clocks(&plain);
    ASSERT_EQ(clocks.get_clock_ids().size(), 1u);
    c.output_delays["m1|COMBOUT"] = {clocks.get_clock_name(clocks.get_clock_ids()[0]), 20000};
  }
  const std::vector<NLX_ATOM_ITERM*> list = {in("n8", NLX_IPORT::DATAA), in("n4", NLX_IPORT::DATAA),
                                             in("m1", NLX_IPORT::DATAA), in("p1", NLX_IPORT::D),
                                             in("q1", NLX_IPORT::D)};
  const std::vector<std::vector<int32_t>> rounds = {
      {3000, -1, 200, -1, 400},   // the chain fails by a few periods
      {100, 100, -1, 900, -1},    // the chain meets the clock; p1's path is the own worst
      {-1, 2500, 40000, -1, -1},  // the chain fails again, the delayed path far worse
      {200, 200, 100, 100, 100},
  };
  const FLOW_IO_DELAY_SCALE scale{0, 10000};
  KEM_NETLIST by_map(*design, c);
  KEM_NETLIST by_list(*design, c);
  FLOW_KEM_RENEWAL renewal(by_list, list, scale);
  std::set<float> p1;  // p1's criticalities over the rounds
  for (size_t r = 0; r < rounds.size(); ++r) {
    SCOPED_TRACE(r);
    FLOW_CONNECTION_DELAYS delays;
    for (size_t k = 0; k < list.size(); ++k)
      if (rounds[r][k] >= 0) delays[list[k]] = rounds[r][k];
    const FLOW_CRITICALITIES want = flow_kem_routed_criticalities(by_map, delays, scale);
    ASSERT_FALSE(want.empty());
    std::vector<float> got(list.size(), -1.0f);
    ASSERT_TRUE(renewal.renew(rounds[r], got));
    for (size_t k = 0; k < list.size(); ++k) EXPECT_EQ(got[k], want.get(list[k])) << k;
    p1.insert(got[3]);
    EXPECT_EQ(by_list.get_constraints(), c);
    EXPECT_EQ(sta_get_wns_map(&by_list), sta_get_wns_map(&by_map));
  }
  EXPECT_EQ(p1.size(), rounds.size()) << "every round moves the scale";
}

TEST_F(flow_timing, TheIoDelayScaleComesFromItsSettingsWithinTheirRanges)
{
  const FLOW_IO_DELAY_SCALE fitter = flow_io_delay_scale_from_settings();
  // A user's input and output delays are requirements: by default they
  // count like any path (only a partition compile's budgets are weighed).
  EXPECT_EQ(fitter.percent, 100);
  EXPECT_EQ(fitter.percent, FLOW_IO_DELAY_SCALE().percent);
  EXPECT_EQ(fitter.period_percent, FLOW_IO_DELAY_SCALE().period_percent);
  for (const auto& [text, percent, period] :
       std::vector<std::tuple<const char*, int32_t, int32_t>>{{"30", 30, 30}, {"50000", 100, 10000}, {"-5", 0, 0}}) {
    cfg_set_value(FLOW_IO_DELAY_PERCENT_KEY, text);
    cfg_set_value(FLOW_IO_DELAY_PERIOD_PERCENT_KEY, text);
    EXPECT_EQ(flow_io_delay_scale_from_settings().percent, percent) << text;
    EXPECT_EQ(flow_io_delay_scale_from_settings().period_percent, period) << text;
  }
}

TEST_F(flow_timing, ACombinationalDesignHasNoCriticalConnections)
{
  std::unique_ptr<NLX_DESIGN> design = import(k_comb_blif);
  ASSERT_TRUE(place_design(*design).ok());
  KEM_NETLIST kem(*design, {});
  EXPECT_TRUE(flow_kem_criticalities(kem).empty());
}

TEST_F(flow_timing, TimingDrivenPlacementIsDeterministicAndKeepsFixedAtoms)
{
  // The timing netlist of each design is built afresh for every question,
  // as the flow's engine brings its own up to date.
  auto engine = [](NLX_DESIGN& design, std::vector<std::string>*) {
    KEM_NETLIST kem(design, clock(2000));
    return flow_kem_criticalities(kem);
  };
  std::map<std::string, uint32_t> first;
  for (FLOW_TIMING_MODE mode : {FLOW_TIMING_MODE::REFINE, FLOW_TIMING_MODE::ESTIMATE}) {
    SCOPED_TRACE(flow_timing_mode_name(mode));
    std::vector<std::map<std::string, uint32_t>> runs;
    for (int i = 0; i < 2; ++i) {
      std::unique_ptr<NLX_DESIGN> design = import(k_paths_blif);
      FLOW_PLACE_RESULT r = flow_place_design(*design, PLACE_CONFIG{}, mode, engine);
      ASSERT_TRUE(r.place.ok()) << r.place.error_text();
      EXPECT_TRUE(r.timing_driven);
      EXPECT_GT(r.critical_connections, 8u);
      EXPECT_EQ(place_check(*design), std::vector<std::string>{});
      runs.push_back(locations(*design));
    }
    EXPECT_EQ(runs[0], runs[1]);
  }
  // A placed atom stays where it is through both placements of refine.
  std::unique_ptr<NLX_DESIGN> design = import(k_paths_blif);
  ASSERT_TRUE(place_design(*design).ok());
  NLX_ATOM_NODE* fixed = atom(*design, "n4");
  const uint32_t where = fixed->get_location_index();
  for (NLX_ATOM_NODE* n : design->netlist().raw_nodes())
    if (n != fixed) n->set_location(0, NLX_LOCATION_UNPLACED);
  FLOW_PLACE_RESULT r = flow_place_design(*design, PLACE_CONFIG{}, FLOW_TIMING_MODE::REFINE, engine);
  ASSERT_TRUE(r.place.ok()) << r.place.error_text();
  EXPECT_EQ(r.place.fixed_atoms, 1u);
  EXPECT_EQ(fixed->get_location_index(), where);
  EXPECT_EQ(place_check(*design), std::vector<std::string>{});
}

TEST_F(flow_timing, WithoutCriticalConnectionsTheWirelengthPlacementIsKept)
{
  // A design no clock times, and an engine that cannot time: the placement
  // is the wirelength-driven one, and the notes say why.
  std::unique_ptr<NLX_DESIGN> plain = import(k_comb_blif);
  ASSERT_TRUE(place_design(*plain).ok());
  struct CASE {
    const char* what;
    FLOW_CRITICALITY_ENGINE engine;
    const char* note;
  };
  const std::vector<CASE> cases = {
      {"untimed design",
       [](NLX_DESIGN& d, std::vector<std::string>*) {
         KEM_NETLIST kem(d, {});
         return flow_kem_criticalities(kem);
       },
       "no connection is on a path that a clock times"},
      {"timing fails",
       [](NLX_DESIGN&, std::vector<std::string>* errors) {
         errors->push_back("no timing here");
         return FLOW_CRITICALITIES{};
       },
       "timing: no timing here"},
  };
  for (const CASE& c : cases)
    for (FLOW_TIMING_MODE mode : {FLOW_TIMING_MODE::REFINE, FLOW_TIMING_MODE::ESTIMATE}) {
      SCOPED_TRACE(std::string(c.what) + ", " + flow_timing_mode_name(mode));
      std::unique_ptr<NLX_DESIGN> design = import(k_comb_blif);
      FLOW_PLACE_RESULT r = flow_place_design(*design, PLACE_CONFIG{}, mode, c.engine);
      ASSERT_TRUE(r.place.ok());
      EXPECT_FALSE(r.timing_driven);
      ASSERT_FALSE(r.timing_notes.empty());
      EXPECT_EQ(r.timing_notes.front(), c.note);
      EXPECT_EQ(locations(*design), locations(*plain));
    }
}

TEST_F(flow_timing, TheSettingNamesAMode)
{
  const std::vector<std::pair<const char*, std::optional<FLOW_TIMING_MODE>>> cases = {
      {"off", FLOW_TIMING_MODE::OFF},       {"0", FLOW_TIMING_MODE::OFF},
      {"On", FLOW_DEFAULT_TIMING_MODE},     {"estimate", FLOW_TIMING_MODE::ESTIMATE},
      {"REFINE", FLOW_TIMING_MODE::REFINE}, {"route", FLOW_TIMING_MODE::ROUTE},
      {"", std::nullopt},
      {"fast", std::nullopt},               {"off ", std::nullopt},
  };
  for (const auto& [text, mode] : cases) EXPECT_EQ(flow_timing_mode_from_text(text), mode) << "'" << text << "'";
  std::vector<std::string> problems;
  EXPECT_EQ(flow_timing_mode_from_settings(&problems), FLOW_DEFAULT_TIMING_MODE);
  EXPECT_TRUE(problems.empty());
  cfg_set_value(FLOW_TIMING_MODE_KEY, "sometimes");
  EXPECT_EQ(flow_timing_mode_from_settings(&problems), FLOW_DEFAULT_TIMING_MODE);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("fit_timing_driven: 'sometimes'"), std::string::npos) << problems[0];
}

// A partition compile's placement settings: its own defaults under the keys
// the settings set, the partition's cooling key above place_cooling, and a
// bad cooling refused with nothing changed.
TEST_F(flow_timing, APartitionCompilesPlacementKeepsTheKeysTheSettingsSet)
{
  struct CASE {
    const char* ini;
    double cooling;
    int early_start;
    double start_rate, start_window, exit_gain;
    const char* problem;  // "" for none
  };
  const double rate = FLOW_PARTITION_PLACE_START_RATE, window = FLOW_PARTITION_PLACE_START_WINDOW,
               gain = FLOW_PARTITION_PLACE_EXIT_GAIN, cooling = FLOW_PARTITION_PLACE_COOLING;
  const PLACE_CONFIG plain;
  const std::vector<CASE> cases = {
      {"", cooling, 1, rate, window, gain, ""},
      {"place_cooling=0.9", 0.9, 1, rate, window, gain, ""},
      {"place_cooling=0.9;dnc_partition_place_cooling=0.7", 0.7, 1, rate, window, gain, ""},
      {"dnc_partition_place_cooling=0", 0.0, 1, rate, window, gain, ""},
      {"place_start_rate=0.5;place_exit_gain=0;place_early_start=0", cooling, 0, 0.5, window, 0.0, ""},
      {"place_start_window=4", cooling, 1, rate, 4.0, gain, ""},
      {"dnc_partition_place_from_split=off;dnc_partition_place_cooling=0.5", plain.cooling, plain.early_start,
       plain.start_rate, plain.start_window, plain.exit_gain, ""},
      {"dnc_partition_place_cooling=1", plain.cooling, plain.early_start, plain.start_rate, plain.start_window,
       plain.exit_gain, "dnc_partition_place_cooling"},
      {"dnc_partition_place_cooling=fast;place_cooling=0.9", 0.9, plain.early_start, plain.start_rate,
       plain.start_window, plain.exit_gain, "\"fast\""},
  };
  for (const CASE& c : cases) {
    cfg_clear();
    cfg_apply_ini_vars(c.ini);
    std::vector<std::string> problems;
    PLACE_CONFIG config = PLACE_CONFIG::from_settings(&problems);
    ASSERT_TRUE(problems.empty()) << c.ini;
    flow_partition_place_settings(config, &problems);
    EXPECT_DOUBLE_EQ(config.cooling, c.cooling) << c.ini;
    EXPECT_EQ(config.early_start, c.early_start) << c.ini;
    EXPECT_DOUBLE_EQ(config.start_rate, c.start_rate) << c.ini;
    EXPECT_DOUBLE_EQ(config.start_window, c.start_window) << c.ini;
    EXPECT_DOUBLE_EQ(config.exit_gain, c.exit_gain) << c.ini;
    if (*c.problem) {
      ASSERT_EQ(problems.size(), 1u) << c.ini;
      EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
      EXPECT_NE(problems[0].find("dnc_partition_place_cooling"), std::string::npos) << problems[0];
    } else {
      EXPECT_TRUE(problems.empty()) << c.ini << ": " << (problems.empty() ? "" : problems[0]);
    }
  }
}

// ------------------------------------------------------------ the whole flow

// The small two-clock design compiled without timing, timing-driven (the
// flow's default), with timing in the router only, and with the refined
// placement; the routed timing of each.
class flow_timing_compile : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    s_dir = make_small_flow_project("flow_timing", "set_instance_assignment -name CLOCK_PERIOD 2ns -to clk_a\n"
                                                   "set_instance_assignment -name CLOCK_PERIOD 3ns -to clk_b\n");
    s_syn = flow_run_syn({project(), ""});
    for (const char* mode : {"off", "on", "route", "refine"}) {
      testing::internal::CaptureStdout();
      const int rc = flow_run_fit({project(), "", {}, {{"fit_timing_driven", mode}}});
      s_output[mode] = testing::internal::GetCapturedStdout();
      cfg_clear();
      if (rc != FLOW_EXIT_OK) {
        s_fit = rc;
        return;
      }
      s_timing[mode] = timing_of_final();
    }
    s_fit = FLOW_EXIT_OK;
  }
  static void TearDownTestSuite() { fs::remove_all(s_dir); }
  void SetUp() override
  {
    ASSERT_EQ(s_syn, FLOW_EXIT_OK);
    ASSERT_EQ(s_fit, FLOW_EXIT_OK) << s_output["off"] << s_output["on"] << s_output["route"] << s_output["refine"];
  }

  static std::string project() { return (s_dir / "p").string(); }
  static FLOW_TIMING_RESULT timing_of_final()
  {
    FLOW_TIMING_RESULT t;
    if (!zhd_project_open(project(), "")) return t;
    ZHD_BUILD_OPTIONS o;
    o.stage = "finalize";
    o.snapshot = ZHD_SNAPSHOT_BASE::final;
    if (zhd_create_fitter_netlist(o)) t = flow_design_timing(TREN_ENV::get_env()->get_nlx_design());
    zhd_delete_fitter_netlist();
    EXPECT_TRUE(zhd_project_close(false));
    return t;
  }

  static inline fs::path s_dir;
  static inline int s_syn = -1, s_fit = -1;
  static inline std::map<std::string, std::string> s_output;
  static inline std::map<std::string, FLOW_TIMING_RESULT> s_timing;
};

TEST_F(flow_timing_compile, TheTimingDrivenFlowShortensTheCriticalPath)
{
  // Without timing the router takes the cheapest wires whatever the path;
  // on this design that leaves the worst path several hundred ps longer.
  const FLOW_TIMING_RESULT& off = s_timing["off"];
  ASSERT_TRUE(off.ok() && off.has_critical_path);
  for (const char* mode : {"on", "route", "refine"}) {
    SCOPED_TRACE(mode);
    const FLOW_TIMING_RESULT& on = s_timing[mode];
    ASSERT_TRUE(on.ok() && on.has_critical_path);
    EXPECT_LT(on.critical_path_ps, off.critical_path_ps);
    EXPECT_GT(on.critical_slack_ps, off.critical_slack_ps);
  }
}

TEST_F(flow_timing_compile, TheProgressLinesSayWhatTimingDid)
{
  const std::map<std::string, std::vector<const char*>> expected = {
      {"off",
       {"seed 1, without timing; wrote snapshot placed", "connectivity checked, without timing; wrote snapshot routed"}},
      {"on", {"seed 1, timing-driven (", "connectivity checked, timing-driven ("}},
      {"route", {"seed 1, without timing; wrote snapshot placed", "connectivity checked, timing-driven ("}},
      {"refine", {"seed 1, timing-driven (", "placed again after a wirelength-driven placement (wirelength ",
                  "connectivity checked, timing-driven ("}},
  };
  for (const auto& [mode, texts] : expected)
    for (const char* text : texts)
      EXPECT_NE(s_output[mode].find(text), std::string::npos) << mode << ": " << text << "\n" << s_output[mode];
  EXPECT_EQ(s_output["on"].find("placed again"), std::string::npos);
}

TEST_F(flow_timing_compile, TheRouteStageHandsTheRouterTheCriticalities)
{
  // The route engine sees, per mode, what the stage passes: nothing without
  // timing; with it the worst endpoint at 1 and most connections far below.
  struct SEEN {
    size_t count = 0, below_half = 0;
    float worst_endpoint = -1, largest = 0;
    bool refresh = false;  // criticalities refreshed between router passes
  };
  std::map<std::string, SEEN> seen;
  std::string mode;
  auto keep = flow_engines().route;
  flow_engines().route = [&](NLX_DESIGN& design, const FLOW_ROUTE_REQUEST& request) {
    const FLOW_CRITICALITIES& c = request.criticalities;
    SEEN& s = seen[mode];
    s.count = c.of.size();
    s.refresh = bool(request.refresh);
    for (const auto& [sink, value] : c.of) {
      s.largest = std::max(s.largest, value);
      if (value < 0.5f) ++s.below_half;
    }
    const FLOW_TIMING_RESULT t = flow_design_timing(design);
    std::vector<std::string> errors;
    KEM_NETLIST* kem = flow_design_timing_netlist(design, &errors);
    if (KEM_NODE* end = kem && t.has_critical_path ? kem->find_node(t.critical_to) : nullptr)
      s.worst_endpoint = c.get(end->get_iterm());
    return flow_route_design(design, request);
  };
  for (const char* m : {"off", "on"}) {
    mode = m;
    testing::internal::CaptureStdout();
    EXPECT_EQ(flow_run_fit({project(), "", {FLOW_STAGE::ROUTE}, {{"fit_timing_driven", m}}}), FLOW_EXIT_OK);
    testing::internal::GetCapturedStdout();
    cfg_clear();
  }
  flow_engines().route = keep;
  EXPECT_EQ(seen["off"].count, 0u);
  EXPECT_FALSE(seen["off"].refresh);
  EXPECT_TRUE(seen["on"].refresh);
  EXPECT_GT(seen["on"].count, 20u);
  EXPECT_FLOAT_EQ(seen["on"].worst_endpoint, 1.0f);
  EXPECT_FLOAT_EQ(seen["on"].largest, 1.0f);
  EXPECT_GT(seen["on"].below_half, 0u);
}

TEST_F(flow_timing_compile, ABadModeFailsTheRunBeforeAnyStage)
{
  testing::internal::CaptureStderr();
  const int rc = flow_run_fit({project(), "", {FLOW_STAGE::PLACE}, {{"fit_timing_driven", "always"}}});
  const std::string err = testing::internal::GetCapturedStderr();
  cfg_clear();
  EXPECT_EQ(rc, FLOW_EXIT_FAILED);
  EXPECT_NE(err.find("fit_timing_driven: 'always' is not one of off, on, route, estimate, refine"), std::string::npos)
      << err;
}

}  // namespace
