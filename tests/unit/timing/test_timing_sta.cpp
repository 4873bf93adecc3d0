// Slacks of small hand-computed circuits: delays from placement and routing,
// clocks, corners, paths and sentinels.
#include <functional>
#include <optional>
#include <thread>

#include "cfg/cfg.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_params.h"
#include "timing/sta_held.h"
#include "timing_test_util.h"

namespace {

class timing_reg_lut_reg : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(fx.ok()) << fx.error(); }
  NLX_FIXTURE fx{"ZX1S"};
  REG_LUT_REG c{fx};
  TIMING_CONSTRAINTS clocks_1000()
  {
    TIMING_CONSTRAINTS t;
    t.clocks["clk"] = {1000, std::nullopt};
    return t;
  }
};

TEST_F(timing_reg_lut_reg, SetupAndHoldSlackToThePicosecond)
{
  KEM_NETLIST kem(fx.design(), clocks_1000());
  const KEM_NODE* d = kem.get_kem_node_from_iterm(c.to_r2);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(node_slacks(kem, c.to_r2), (std::map<std::string, int32_t>{{"clk", 550}}));
  EXPECT_EQ(sta_get_node_worst_hold_slack(d), 308);
  // Every node of the path sees the path's slack.
  EXPECT_EQ(node_slacks(kem, out(c.r1)), (std::map<std::string, int32_t>{{"clk", 550}}));
  EXPECT_EQ(node_slacks(kem, c.to_lut), (std::map<std::string, int32_t>{{"clk", 550}}));
  const int32_t clk_id = WIV_CLOCK_UTIL(&kem).find_clock("clk");
  ASSERT_GE(clk_id, 0);
  EXPECT_EQ(sta_get_node_max_arrival(d, clk_id), 410);
  EXPECT_EQ(sta_get_node_min_arrival(d, clk_id), 328);
  EXPECT_EQ(sta_get_node_setup_required(d, clk_id), -40) << "before the relationship (the period) is added";
  const WIV_INCR_WNS_MAP wns = sta_get_wns_map(&kem);
  ASSERT_EQ(wns.size(), 1u);
  EXPECT_EQ(wns.begin()->first.name, "clk");
  EXPECT_EQ(wns.begin()->second, (WIV_INCR_DOMAIN_VALUES{550, 0, 0}));
  EXPECT_EQ(sta_get_design_wns(&kem), 0) << "design WNS is min(0, ...)";
}

TEST_F(timing_reg_lut_reg, LaterLutInputsAndFartherPlacementCostTheExpectedSteps)
{
  KEM_NETLIST kem(fx.design(), clocks_1000());
  struct CASE {
    const char* what;
    std::function<void()> change;
    int32_t slack;
  };
  const CASE cases[] = {
      {"sink register one column farther (+30)", [&] { fx.place(c.r2, "X6_Y6_N1"); }, 520},
      {"and one row farther (+30)", [&] { fx.place(c.r2, "X6_Y7_N1"); }, 490},
      {"r1 onto the LUT's tile (-90)", [&] { fx.place(c.r1, "X5_Y3_N1"); }, 580},
      {"the path on DATAC (+20)",
       [&] {
         nlx_disconnect(c.to_lut);
         c.to_lut = fx.connect(c.r1, c.lut, NLX_IPORT::DATAC);
       },
       560},
  };
  for (const CASE& k : cases) {
    k.change();
    kem.get_taint_manager()->taint_everything();  // no change tracker here
    EXPECT_EQ(node_slacks(kem, c.to_r2)["clk"], k.slack) << k.what;
  }
}

TEST_F(timing_reg_lut_reg, AnUnplacedEndCostsThePenalty)
{
  KEM_NETLIST kem(fx.design(), clocks_1000());
  ASSERT_EQ(fx.place(c.lut, NLX_LOCATION_UNPLACED), "");
  kem.full_update_timing();
  // Both connections of the LUT: 1000 each instead of 140.
  EXPECT_EQ(node_slacks(kem, c.to_r2)["clk"], 550 - 2 * (1000 - 140));
  const KEM_EDGE* e = kem.get_ic_edge_to_iterm(c.to_r2);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->get_flags() & KEM_EDGE_FLAG_UNPLACED);
  EXPECT_EQ(e->get_4_delays(), (std::array<int32_t, 4>{1000, 800, 1000, 800}));
}

// Documented delays (max, ps) of the element kinds a data route uses.
int32_t documented_delay(std::string_view kind)
{
  static const std::map<std::string_view, int32_t> table = {
      {"CELL_OUT", 20}, {"LOCAL_LINE", 30}, {"DIRECT_LINK", 40}, {"LAB_RE", 30}, {"H1", 60},  {"H2", 80},
      {"H4", 120},      {"H6", 150},        {"H12", 220},        {"V1", 70},     {"V4", 120}, {"V8", 190}};
  auto it = table.find(kind);
  return it == table.end() ? -1 : it->second;
}

TEST_F(timing_reg_lut_reg, ARoutedConnectionSumsTheElementsOfItsPath)
{
  std::vector<uint32_t> path = fx.find_path(c.to_lut);
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(fx.route(c.to_lut, path), "");
  int32_t sum = 0;
  for (uint32_t g : path) {
    const int32_t d = documented_delay(fx.die()->get_route_info()->get_element_type_name(g));
    ASSERT_GE(d, 0) << fx.die()->get_route_info()->get_name(g);
    sum += d;
  }
  KEM_NETLIST kem(fx.design(), clocks_1000());
  const KEM_EDGE* routed = kem.get_ic_edge_to_iterm(c.to_lut);
  ASSERT_NE(routed, nullptr);
  EXPECT_TRUE(routed->get_flags() & KEM_EDGE_FLAG_ROUTED);
  EXPECT_EQ(routed->get_max_delay(), sum);
  EXPECT_EQ(routed->get_min_delay(), sum * 8 / 10) << "element minimum is 0.8 of the maximum";
  const KEM_EDGE* estimated = kem.get_ic_edge_to_iterm(c.to_r2);
  EXPECT_TRUE(estimated->get_flags() & KEM_EDGE_FLAG_ESTIMATED);
  EXPECT_EQ(node_slacks(kem, c.to_r2)["clk"], 1000 - 40 - (80 + sum + 50 + 140));
  // The per-hop delays reported to the edit engine add up to the edge, at every corner.
  for (const auto& corner : kem.get_corner_manager()->corners()) {
    kem.get_corner_manager()->change_corner(corner.get());
    kem.update_timing();
    int32_t hops_max = 0, hops_min = 0;
    for (uint32_t g : path) {
      hops_max += kem_routing_element_delay(kem, g).max;
      hops_min += kem_routing_element_delay(kem, g).min;
    }
    EXPECT_EQ(routed->get_max_delay(), hops_max) << corner->get_name();
    EXPECT_EQ(routed->get_min_delay(), hops_min) << corner->get_name();
  }
  kem.get_corner_manager()->change_corner(kem.get_corner_manager()->get_default_corner());

  // A route of the same connection that no longer starts at its driver (the
  // sink was reconnected) is not used: the estimate is back.
  NLX_ATOM_NODE* other = fx.add_ff("other");
  ASSERT_EQ(fx.place(other, "X2_Y4_N1"), "");
  nlx_connect(c.to_lut, out(other));
  fx.connect(c.clk, other, NLX_IPORT::CLK);
  kem.full_update_timing();
  EXPECT_TRUE(kem.get_ic_edge_to_iterm(c.to_lut)->get_flags() & KEM_EDGE_FLAG_ESTIMATED);
}

// A build of the whole design works out its cell edges and interconnect
// delays on threads (ini kem_build_threads) and makes the edges in the atom
// order after: the same netlist as a build on one thread, routed and
// estimated connections alike.
TEST_F(timing_reg_lut_reg, AWholeBuildOnThreadsMakesTheSameNetlist)
{
  ASSERT_EQ(fx.route(c.to_lut, fx.find_path(c.to_lut)), "");
  for (int i = 0; i < 4; ++i) {
    NLX_ATOM_NODE* lut = fx.add_lut(fmt::format("extra_lut{}", i), 4);
    NLX_ATOM_NODE* reg = fx.add_ff(fmt::format("extra_reg{}", i));
    ASSERT_EQ(fx.place(lut, fmt::format("X{}_Y{}_N0", i < 2 ? 2 : 5, 4 + i % 2)), "");
    ASSERT_EQ(fx.place(reg, fmt::format("X{}_Y{}_N1", i < 2 ? 2 : 5, 4 + i % 2)), "");
    fx.connect(c.r1, lut, NLX_IPORT::DATAA);
    fx.connect(c.lut, lut, i % 2 ? NLX_IPORT::DATAB : NLX_IPORT::DATAC);
    fx.connect(lut, reg, NLX_IPORT::D);
    fx.connect(c.clk, reg, NLX_IPORT::CLK);
  }
  auto build = [&](const char* threads, int32_t* slack) {
    const CFG_SCOPED_VALUE t("kem_build_threads", threads);
    const CFG_SCOPED_VALUE least("kem_build_threads_least_atoms", "1");
    KEM_NETLIST kem(fx.design(), clocks_1000());
    const KEM_EDGE* routed = kem.get_ic_edge_to_iterm(c.to_lut);
    EXPECT_TRUE(routed && (routed->get_flags() & KEM_EDGE_FLAG_ROUTED)) << threads << " threads";
    *slack = node_slacks(kem, c.to_r2)["clk"];
    return kem.dump_text();
  };
  int32_t slack_one = 0;
  const std::string one = build("1", &slack_one);
  for (const char* threads : {"2", "4", "7"}) {
    int32_t slack = 0;
    EXPECT_EQ(build(threads, &slack), one) << threads << " threads";
    EXPECT_EQ(slack, slack_one) << threads << " threads";
  }
}

// A build whose whole propagation is held does what reads the design on its
// own thread; the propagation finished on another thread gives the analysis
// of the design as it was built, whatever was edited and marked meanwhile
// (the marks wait for the next update), and a held propagation nobody
// finished is done whole by the next update.
TEST_F(timing_reg_lut_reg, AHeldPropagationFinishedOnAThreadAnalysesTheDesignAsBuilt)
{
  struct CASE {
    const char* what;
    bool finish_on_thread;
    int32_t slack_before_update;  // read before the next update
  };
  const CASE cases[] = {{"finished on a thread", true, 550}, {"never finished", false, 520}};
  for (const CASE& k : cases) {
    ASSERT_EQ(fx.place(c.r2, "X5_Y6_N1"), "");
    std::optional<KEM_NETLIST> kem;
    {
      const STA_HOLD_FULL_PROPAGATION_SCOPE hold;
      kem.emplace(fx.design(), clocks_1000());
    }
    ASSERT_TRUE(sta_full_propagation_held(*kem)) << k.what;
    const KEM_NODE* d = kem->get_kem_node_from_iterm(c.to_r2);
    ASSERT_NE(d, nullptr);
    // An edit while the propagation is held: r2 one column farther (+30),
    // marked as a change tracker marks it.
    ASSERT_EQ(fx.place(c.r2, "X6_Y6_N1"), "");
    kem->get_taint_manager()->taint_everything();
    int32_t slack = STA_NO_SLACK;
    WIV_INCR_WNS_MAP map;
    if (k.finish_on_thread) {
      std::thread analysis([&] {
        const STA_AS_ANALYSED_SCOPE as_analysed;
        EXPECT_TRUE(sta_finish_held_propagation(*kem));
        map = sta_get_wns_map(&*kem);
        slack = STA_SLACK_READER(*kem).worst_setup_slack(d);
      });
      analysis.join();
      EXPECT_FALSE(sta_full_propagation_held(*kem));
      EXPECT_FALSE(sta_finish_held_propagation(*kem)) << "nothing held any more";
      EXPECT_EQ(by_name(map), (std::map<std::string, int32_t>{{"clk", 550}})) << k.what;
    } else {
      kem->update_timing();
      EXPECT_FALSE(sta_full_propagation_held(*kem));
      slack = STA_SLACK_READER(*kem).worst_setup_slack(d);
    }
    EXPECT_EQ(slack, k.slack_before_update) << k.what;
    // The next update takes the edit in.
    EXPECT_EQ(STA_SLACK_READER(*kem).worst_setup_slack(d), 520) << k.what;
    EXPECT_EQ(by_name(sta_get_wns_map(&*kem)), (std::map<std::string, int32_t>{{"clk", 520}})) << k.what;
  }
  // Without the scope nothing is held.
  KEM_NETLIST plain(fx.design(), clocks_1000());
  EXPECT_FALSE(sta_full_propagation_held(plain));
  EXPECT_FALSE(sta_finish_held_propagation(plain));
}

TEST_F(timing_reg_lut_reg, TheWorstPathListsItsArcs)
{
  KEM_NETLIST kem(fx.design(), clocks_1000());
  STA_GET_TIMING_PATHS_PARAMS p;
  p.npaths = 5;
  auto paths = sta_get_timing_paths(kem, p);
  ASSERT_TRUE(paths);
  ASSERT_EQ(paths->size(), 1u) << "one register-to-register path";
  const STA_PATH& path = paths->front();
  EXPECT_EQ(path.slack, 550);
  EXPECT_EQ(path.src_clk_name, "clk");
  EXPECT_EQ(path.dst_clk_name, "clk");
  EXPECT_EQ(path.src_node, kem.get_kem_node_from_iterm(in(c.r1, NLX_IPORT::CLK)));
  EXPECT_EQ(path.dst_node, kem.get_kem_node_from_iterm(c.to_r2));
  std::vector<int32_t> delays;
  for (const STA_PATH_ARC& a : path.arcs) delays.push_back(a.delay);
  EXPECT_EQ(delays, (std::vector<int32_t>{80, 140, 50, 140}));
  for (size_t i = 1; i < path.arcs.size(); ++i) EXPECT_EQ(path.arcs[i].src_node_id, path.arcs[i - 1].dst_node_id);
  EXPECT_EQ(path.data_arrival, 410);
  EXPECT_EQ(path.data_required, 960);

  // The critical range of 0 is the worst path's nodes (the clock pin has no data slack).
  const auto crit = sta_get_crit_range_nodes(&kem, nullptr, 0);
  ASSERT_EQ(crit.size(), 4u);
  for (const auto& [n, s] : crit) EXPECT_EQ(s, 550) << n->get_name();
  EXPECT_EQ(crit.front().first, kem.get_kem_node_from_oterm(out(c.r1))) << "canonical order among equals";

  p.analysis_type = STA_ANALYSIS_HOLD;
  paths = sta_get_timing_paths(kem, p);
  ASSERT_EQ(paths->size(), 1u);
  EXPECT_EQ(paths->front().slack, 308);
  p.analysis_type = STA_ANALYSIS_RECOVERY;
  EXPECT_TRUE(sta_get_timing_paths(kem, p)->empty()) << "no asynchronous clear is driven";
  p.analysis_type = 3;
  EXPECT_FALSE(sta_get_timing_paths(kem, p)) << "not an analysis type";
}

TEST_F(timing_reg_lut_reg, CornersScaleEveryDelay)
{
  KEM_NETLIST kem(fx.design(), clocks_1000());
  KEM_CORNER_MANAGER* cm = kem.get_corner_manager();
  ASSERT_EQ(cm->get_loaded_timing_models().size(), 2u);
  EXPECT_EQ(cm->get_current_corner()->get_name(), "slow_900mv_100c");
  EXPECT_EQ(cm->find_corner("Slow_900mv_100c"), nullptr) << "names match exactly";
  const KEM_TIMING_MODEL fast(29, 2, KEM_DEFAULT_MODEL_SET, KEM_FAST_CORNER);
  ASSERT_TRUE(cm->change_corner(fast));
  EXPECT_EQ(cm->get_current_corner()->get_name(), "fast_900mv_0c");
  // 0.6 of every delay: 48 + 84 + 30 + 84 = 246 against 1000 - 24.
  EXPECT_EQ(node_slacks(kem, c.to_r2)["clk"], 730);
  EXPECT_EQ(kem.get_ic_edge_to_iterm(c.to_r2)->get_max_delay(), 84);

  // Hold analysis only (the model's flag), then the update restores the default.
  KEM_TIMING_MODEL hold_only = fast;
  hold_only.set_analysis_flag(true);
  std::string err;
  ASSERT_TRUE(sta_set_corners_for_analysis(kem, {hold_only}, {STA_SHORT_PATH_ANALYSIS}, &err)) << err;
  EXPECT_TRUE(node_slacks(kem, c.to_r2).empty());
  EXPECT_NE(sta_get_node_worst_hold_slack(kem.get_kem_node_from_iterm(c.to_r2)), STA_NO_VALUE);
  sta_full_update_timing(kem, true);
  EXPECT_EQ(cm->get_current_corner()->get_name(), "slow_900mv_100c");
  EXPECT_EQ(node_slacks(kem, c.to_r2)["clk"], 550);

  const KEM_TIMING_MODEL nowhere(29, 2, KEM_DEFAULT_MODEL_SET, 7);
  EXPECT_FALSE(sta_set_corners_for_analysis(kem, {nowhere}, {STA_LONG_AND_SHORT_PATH_ANALYSIS}, &err));
  EXPECT_NE(err.find("unknown timing corner"), std::string::npos) << err;
  EXPECT_FALSE(sta_set_corners_for_analysis(kem, {fast}, {}, &err));
  EXPECT_EQ(cm->get_current_corner()->get_name(), "slow_900mv_100c") << "a refused call changes nothing";
}

TEST_F(timing_reg_lut_reg, UnconstrainedClocksTakeTheDefaultPeriod)
{
  {
    CFG_SCOPED_VALUE period("timing_default_clock_period_ps", "1500");
    std::string err;
    KEM_NETLIST* kem = KEM_MANAGER::get()->create_kem_netlist(fx.design(), TIMING_CONSTRAINTS(), &err);
    ASSERT_NE(kem, nullptr) << err;
    EXPECT_EQ(node_slacks(*kem, c.to_r2)["clk"], 1050);
    TIMING_CONSTRAINTS t;
    t.default_period_ps = 700;
    ASSERT_EQ(kem->set_constraints(t), "");
    EXPECT_EQ(node_slacks(*kem, c.to_r2)["clk"], 250);
    t.clocks["clk"] = {1000, 30};
    ASSERT_EQ(kem->set_constraints(t), "");
    EXPECT_EQ(node_slacks(*kem, c.to_r2)["clk"], 520) << "the uncertainty comes off";
    EXPECT_EQ(sta_get_node_worst_hold_slack(kem->get_kem_node_from_iterm(c.to_r2)), 278);
  }
  {
    CFG_SCOPED_VALUE bad("timing_reg_setup_ps", "-4");
    std::string err;
    EXPECT_EQ(KEM_MANAGER::get()->create_kem_netlist(fx.design(), TIMING_CONSTRAINTS(), &err), nullptr);
    EXPECT_NE(err.find("timing_reg_setup_ps"), std::string::npos) << err;
  }
  KEM_MANAGER::get()->delete_kem_netlist_in_memory();
}

TEST(timing_constraints, BadValuesAreRefusedWithTheClockNamed)
{
  struct CASE {
    TIMING_CONSTRAINTS c;
    const char* message;  // "" = accepted
  };
  auto one = [](int32_t period, std::optional<int32_t> unc) {
    TIMING_CONSTRAINTS t;
    t.clocks["clk"] = {period, unc};
    return t;
  };
  TIMING_CONSTRAINTS bad_default;
  bad_default.default_period_ps = 0;
  const CASE cases[] = {
      {one(1000, std::nullopt), ""},
      {one(1000, 999), ""},
      {one(0, std::nullopt), "clock 'clk' has period 0 ps"},
      {one(-5, std::nullopt), "clock 'clk' has period -5 ps"},
      {one(1000, 1000), "clock 'clk' has uncertainty 1000 ps"},
      {one(1000, -1), "clock 'clk' has uncertainty -1 ps"},
      {bad_default, "the default clock period is 0 ps"},
  };
  for (const CASE& k : cases) {
    const std::string e = timing_check_constraints(k.c);
    if (*k.message == 0)
      EXPECT_EQ(e, "");
    else
      EXPECT_EQ(e.rfind(k.message, 0), 0u) << e;
  }
}

// a1 -> a2 on clkA (1000), b1 -> b2 on clkB (1600), and a1 -> b2's enable
// across (relationship gcd(1000, 1600) = 200).
// Every node's setup slacks per domain as STA_SLACK_READER reads them, each
// domain once, against the node's map; "" when all agree.
std::string reader_against_maps(KEM_NETLIST& kem)
{
  const STA_SLACK_READER reader(kem);
  std::vector<STA_DOMAIN_SLACK> slacks;
  for (uint32_t id = 0; id < kem.get_node_count(); ++id) {
    const KEM_NODE* n = kem.get_node(id);
    if (!n) continue;
    reader.slacks(n, slacks);
    std::map<int32_t, int32_t> read, mapped;
    for (const STA_DOMAIN_SLACK& s : slacks)
      if (!read.emplace(s.domain, s.worst_slack).second)
        return fmt::format("{}: domain {} twice", n->get_name(), s.domain);
    for (const auto& [domain, values] : sta_get_node_wns_map(n)) mapped[domain.clock_id] = values.worst_slack;
    if (read != mapped) return fmt::format("{}: the reader's slacks differ from the map's", n->get_name());
    if (reader.worst_setup_slack(n) != sta_get_node_worst_setup_slack(n))
      return fmt::format("{}: the reader's worst setup slack {}, the node's {}", n->get_name(),
                         reader.worst_setup_slack(n), sta_get_node_worst_setup_slack(n));
  }
  return "";
}

TEST(timing_clocks, TwoClocksGiveOneWnsPerDomain)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok());
  NLX_ATOM_NODE* ca = add_port(fx, "clkA");
  NLX_ATOM_NODE* cb = add_port(fx, "clkB");
  NLX_ATOM_NODE* a1 = fx.add_ff("a1");
  NLX_ATOM_NODE* a2 = fx.add_ff("a2");
  NLX_ATOM_NODE* b1 = fx.add_ff("b1");
  NLX_ATOM_NODE* b2 = fx.add_ff("b2");
  ASSERT_EQ(fx.place(a1, "X2_Y3_N1"), "");
  ASSERT_EQ(fx.place(a2, "X2_Y5_N1"), "");
  ASSERT_EQ(fx.place(b1, "X3_Y3_N1"), "");
  ASSERT_EQ(fx.place(b2, "X3_Y6_N1"), "");
  for (NLX_ATOM_NODE* r : {a1, a2}) fx.connect(ca, r, NLX_IPORT::CLK);
  for (NLX_ATOM_NODE* r : {b1, b2}) fx.connect(cb, r, NLX_IPORT::CLK);
  fx.connect(a1, a2, NLX_IPORT::D);
  fx.connect(b1, b2, NLX_IPORT::D);
  NLX_ATOM_ITERM* cross = fx.connect(a1, b2, NLX_IPORT::SECONDARY_3);
  TIMING_CONSTRAINTS t;
  t.clocks["clkA"] = {1000, std::nullopt};
  t.clocks["clkB"] = {1600, std::nullopt};
  KEM_NETLIST kem(fx.design(), t);

  // a1 -> a2: 80 + (2 rows: 110) = 190; b1 -> b2: 80 + 140 = 220;
  // a1 -> b2.ENA: 80 + (1 column, 3 rows: 170) = 250 against 200 - 40.
  const WIV_INCR_WNS_MAP wns = sta_get_wns_map(&kem);
  EXPECT_EQ(by_name(wns), (std::map<std::string, int32_t>{{"clkA", 770}, {"clkB", -90}}));
  for (const auto& [dom, v] : wns) {
    if (dom.name == "clkB") {
      EXPECT_EQ(v, (WIV_INCR_DOMAIN_VALUES{-90, -90, 1}));
    }
  }
  EXPECT_EQ(sta_get_design_wns(&kem), -90);
  EXPECT_EQ(sta_get_design_tns(&kem), -90);
  EXPECT_EQ(node_slacks(kem, out(a1)), (std::map<std::string, int32_t>{{"clkA", 770}, {"clkB", -90}}));
  EXPECT_EQ(node_slacks(kem, cross), (std::map<std::string, int32_t>{{"clkB", -90}}));
  EXPECT_EQ(reader_against_maps(kem), "");

  WIV_CLOCK_UTIL clocks(&kem);
  const int32_t ida = clocks.find_clock("clkA"), idb = clocks.find_clock("clkB");
  ASSERT_GE(ida, 0);
  ASSERT_GE(idb, 0);
  EXPECT_EQ(clocks.get_clock_ids().size(), 2u);
  EXPECT_EQ(clocks.get_period(idb), 1600);
  EXPECT_EQ(clocks.get_clock_nodes(ida).size(), 3u) << "the source and two clock pins";
  // Paths filtered by clocks.
  STA_GET_TIMING_PATHS_PARAMS p;
  p.npaths = 10;
  EXPECT_EQ(sta_get_timing_paths(kem, p)->size(), 3u);
  p.to_clock_id = idb;
  auto to_b = sta_get_timing_paths(kem, p);
  ASSERT_EQ(to_b->size(), 2u);
  EXPECT_EQ(to_b->front().slack, -90) << "worst first";
  EXPECT_EQ(to_b->front().src_clk_name, "clkA");
  p.from_clock_id = idb;
  ASSERT_EQ(sta_get_timing_paths(kem, p)->size(), 1u);
  EXPECT_EQ(sta_get_timing_paths(kem, p)->front().slack, 1340);

  // The summary per capture clock: each endpoint once (b2's data and enable
  // inputs are two), and the clock's worst path as the path list gives it.
  const std::vector<STA_CLOCK_SUMMARY> summary = sta_get_clock_summaries(kem);
  ASSERT_EQ(summary.size(), 2u);
  std::map<std::string, std::vector<int64_t>> figures;
  for (const STA_CLOCK_SUMMARY& s : summary) {
    figures[s.clock_name] = {s.worst_slack, s.total_negative_slack, s.failing_endpoints, s.endpoints};
    STA_GET_TIMING_PATHS_PARAMS q;
    q.to_clock_id = s.clock_id;
    const STA_PATH first = sta_get_timing_paths(kem, q)->front();
    EXPECT_EQ(s.worst_path.src_node, first.src_node) << s.clock_name;
    EXPECT_EQ(s.worst_path.dst_node, first.dst_node) << s.clock_name;
    EXPECT_EQ(s.worst_path.data_required, first.data_required) << s.clock_name;
    EXPECT_EQ(s.worst_path.arcs, first.arcs) << s.clock_name;
    if (s.clock_name == "clkB") {
      EXPECT_EQ(s.worst_path.dst_node, kem.get_kem_node_from_iterm(cross));
    }
  }
  EXPECT_EQ(figures,
            (std::map<std::string, std::vector<int64_t>>{{"clkA", {770, 0, 0, 1}}, {"clkB", {-90, -90, 1, 2}}}));

  // clkB at 1500 ps: the crossing's capture edge is then 500 ps after its
  // launch (the clocks' common period), 250 + 40 of it used.
  t.clocks["clkB"] = {1500, std::nullopt};
  ASSERT_EQ(kem.set_constraints(t), "");
  EXPECT_EQ(node_slacks(kem, cross), (std::map<std::string, int32_t>{{"clkB", 210}}));
  EXPECT_EQ(sta_get_node_worst_setup_slack(kem.get_kem_node_from_iterm(cross)), 210);
  EXPECT_EQ(node_slacks(kem, out(a1)), (std::map<std::string, int32_t>{{"clkA", 770}, {"clkB", 210}}));
}

// A PLL on the reference clock "ref" (1000 ps): output 0 drives r1, output 1
// drives r2, and r1 -> r2 crosses. Output k runs at 1000 x n x ck / m.
struct PLL_PAIR {
  explicit PLL_PAIR(NLX_FIXTURE& fx)
  {
    ref = add_port(fx, "ref");
    pll = fx.add_atom(NLX_ATOM_TYPE_PLL, "pll");
    c1 = pll->create_output_term(NLX_OPORT::PLL_CLK, 1);
    r1 = fx.add_ff("r1");
    r2 = fx.add_ff("r2");
    EXPECT_EQ(fx.place(r1, "X2_Y3_N1"), "");
    EXPECT_EQ(fx.place(r2, "X2_Y3_N2"), "");
    fx.connect(ref, pll, NLX_IPORT::PLL_REFCLK);
    fx.connect(pll, r1, NLX_IPORT::CLK);
    nlx_connect(in(r2, NLX_IPORT::CLK), c1);
    d = fx.connect(r1, r2, NLX_IPORT::D);
    constraints.clocks["ref"] = {1000, std::nullopt};
  }
  NLX_ATOM_NODE *ref, *pll, *r1, *r2;
  NLX_ATOM_OTERM* c1;
  NLX_ATOM_ITERM* d;
  TIMING_CONSTRAINTS constraints;
};

TEST(timing_clocks, PllOutputsFollowTheirCountersAndPhase)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok());
  PLL_PAIR c(fx);
  c.pll->set_uint_parameter_value(NLX_UINT_PARAM_PLL_M, 3);
  c.pll->set_uint_parameter_value(NLX_UINT_PARAM_PLL_C0 + 1, 2);
  c.pll->set_uint_parameter_value(NLX_UINT_PARAM_PLL_N, 2);
  c.pll->set_int_parameter_value(NLX_INT_PARAM_PLL_PHASE_C0 + 1, 1400);
  KEM_NETLIST kem(fx.design(), c.constraints);
  WIV_CLOCK_UTIL clocks(&kem);
  const int32_t k0 = clocks.find_clock("pll|CLKOUT[0]"), k1 = clocks.find_clock("pll|CLKOUT[1]");
  ASSERT_GE(k0, 0);
  ASSERT_GE(k1, 0);
  // 1000 x 2 x 1 / 3 = 666.7 rounds to 667; 1000 x 2 x 2 / 3 = 1333; the
  // phase is taken within the period.
  EXPECT_EQ(clocks.get_period(k0), 667);
  EXPECT_EQ(clocks.get_period(k1), 1333);
  EXPECT_EQ(clocks.get_offset(k0), 0);
  EXPECT_EQ(clocks.get_offset(k1), 67);
  EXPECT_TRUE(clocks.is_derived(k1));
  EXPECT_FALSE(clocks.is_derived(clocks.find_clock("ref")));
}

TEST(timing_clocks, APhaseShiftMovesTheSetupAndHoldEdges)
{
  // r1 -> r2 in one LAB: arrival max 80 + 50 = 130, min 64 + 40 = 104;
  // setup 40, hold 20. Both outputs at 1000 ps; output 1 shifted by s.
  auto slacks = [](int64_t shift) {
    NLX_FIXTURE fx("ZX1S");
    EXPECT_TRUE(fx.ok());
    PLL_PAIR c(fx);
    c.pll->set_int_parameter_value(NLX_INT_PARAM_PLL_PHASE_C0 + 1, shift);
    KEM_NETLIST kem(fx.design(), c.constraints);
    const KEM_NODE* n = kem.get_kem_node_from_term(c.d);
    const WIV_INCR_WNS_MAP setup = sta_get_node_wns_map(n);
    EXPECT_EQ(setup.size(), 1u);
    EXPECT_EQ(reader_against_maps(kem), "") << "shift " << shift;
    return std::pair<int32_t, int32_t>{setup.empty() ? 0 : setup.begin()->second.worst_slack,
                                       sta_get_node_worst_hold_slack(n)};
  };
  // No shift: setup edge 1000, hold edge 0.
  EXPECT_EQ(slacks(0), (std::pair<int32_t, int32_t>{1000 - 40 - 130, 104 - 20}));
  // 300 ps later: the next capture edge is 300 after launch, the one before
  // it 700 before launch.
  EXPECT_EQ(slacks(300), (std::pair<int32_t, int32_t>{300 - 40 - 130, 104 - 20 + 700}));
  // A whole period is no shift at all.
  EXPECT_EQ(slacks(1000), slacks(0));
}

// r1 -> r2 in one LAB: r1 clocked by the port clk, r2 through a clock
// block of `type` (not placed) whose clock inputs `inputs` clk drives.
struct CLOCKED_THROUGH_BLOCK {
  NLX_ATOM_NODE* block = nullptr;
  NLX_ATOM_NODE* r2 = nullptr;
  NLX_ATOM_ITERM* d = nullptr;
};
CLOCKED_THROUGH_BLOCK clocked_through_block(NLX_FIXTURE& fx, uint16_t type, const char* name,
                                            std::initializer_list<uint16_t> inputs)
{
  CLOCKED_THROUGH_BLOCK c;
  NLX_ATOM_NODE* clk = add_port(fx, "clk");
  c.block = fx.add_atom(type, name);
  NLX_ATOM_NODE* r1 = fx.add_ff("r1");
  c.r2 = fx.add_ff("r2");
  EXPECT_EQ(fx.place(r1, "X2_Y3_N1"), "");
  EXPECT_EQ(fx.place(c.r2, "X2_Y3_N2"), "");
  fx.connect(clk, r1, NLX_IPORT::CLK);
  for (uint16_t in : inputs) fx.connect(clk, c.block, in);
  fx.connect(c.block, c.r2, NLX_IPORT::CLK);
  c.d = fx.connect(r1, c.r2, NLX_IPORT::D);
  return c;
}

// Propagated clocks: r2's clock passes a clock buffer that is not placed, so
// its clock arrives late (buffer 100 + unplaced connection 1000; min 80 + 800)
// and the short path r1 -> r2 breaks hold.
TEST(timing_clocks, ClockSkewFromTheClockNetworkBreaksHold)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok());
  const CLOCKED_THROUGH_BLOCK c = clocked_through_block(fx, NLX_ATOM_TYPE_CLKBUF, "buf", {NLX_IPORT::CLKBUF_IN});
  NLX_ATOM_NODE* buf = c.block;
  NLX_ATOM_NODE* r2 = c.r2;
  NLX_ATOM_ITERM* d = c.d;
  TIMING_CONSTRAINTS t;
  t.clocks["clk"] = {1000, std::nullopt};
  KEM_NETLIST kem(fx.design(), t);
  const KEM_NODE* dn = kem.get_kem_node_from_iterm(d);
  // Ideal: data min 64 + 40 (same tile) against hold 20; max 80 + 50.
  EXPECT_EQ(sta_get_node_worst_hold_slack(dn), 84);
  EXPECT_EQ(node_slacks(kem, d)["clk"], 830);

  t.propagated_clocks = true;
  ASSERT_EQ(kem.set_constraints(t), "");
  const auto arrival = sta_get_clock_arrival(kem.get_kem_node_from_iterm(in(r2, NLX_IPORT::CLK)));
  ASSERT_TRUE(arrival);
  EXPECT_EQ(*arrival, std::make_pair(880, 1100));
  EXPECT_EQ(sta_get_node_worst_hold_slack(dn), 104 - (1100 + 20));
  EXPECT_EQ(node_slacks(kem, d)["clk"], 1000 + 880 - 40 - 130);
  EXPECT_TRUE(sta_is_node_in_clock_network(kem.get_kem_node_from_oterm(out(buf))));
  EXPECT_FALSE(sta_is_node_in_clock_network(dn));
  STA_GET_TIMING_PATHS_PARAMS p;
  p.analysis_type = STA_ANALYSIS_HOLD;
  auto paths = sta_get_timing_paths(kem, p);
  ASSERT_EQ(paths->size(), 1u);
  EXPECT_EQ(paths->front().slack, -1016);
}

// A clock pulse block generates a clock from the clock at its direct input:
// the same period and edge (not the default period), its own domain, and,
// with propagated clocks, the block's delay (100) and the unplaced
// connection to r2 (1000; min 80 + 800) on r2's clock.
TEST(timing_clocks, APulseBlockGeneratesTheClockOfItsInput)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok());
  const CLOCKED_THROUGH_BLOCK c = clocked_through_block(fx, NLX_ATOM_TYPE_CLK_PULSE, "pulse",
                                                        {NLX_IPORT::CLK_PULSE_DIRECT, NLX_IPORT::CLK_PULSE_DELAY});
  NLX_ATOM_NODE* pulse = c.block;
  NLX_ATOM_NODE* r2 = c.r2;
  NLX_ATOM_ITERM* d = c.d;
  TIMING_CONSTRAINTS t;
  t.clocks["clk"] = {3000, 25};
  KEM_NETLIST kem(fx.design(), t);
  WIV_CLOCK_UTIL clocks(&kem);
  const int32_t master = clocks.find_clock("clk"), generated = clocks.find_clock("pulse");
  ASSERT_GE(master, 0);
  ASSERT_GE(generated, 0);
  EXPECT_EQ(clocks.get_clock_ids().size(), 2u);
  EXPECT_EQ(clocks.get_period(generated), 3000);
  EXPECT_EQ(clocks.get_offset(generated), 0);
  EXPECT_EQ(clocks.get_uncertainty(generated), 25);
  EXPECT_TRUE(clocks.is_derived(generated));
  EXPECT_TRUE(clocks.is_generated(generated));
  EXPECT_FALSE(clocks.is_generated(master));
  // Ideal clocks: the path from r1 (clk) to r2 (the generated clock) has a
  // whole period, as it would between two registers of clk.
  const KEM_NODE* dn = kem.get_kem_node_from_iterm(d);
  EXPECT_EQ(node_slacks(kem, d), (std::map<std::string, int32_t>{{"pulse", 3000 - 40 - 130 - 25}}));
  EXPECT_EQ(sta_get_node_worst_hold_slack(dn), 84 - 25);

  t.propagated_clocks = true;
  ASSERT_EQ(kem.set_constraints(t), "");
  const auto arrival = sta_get_clock_arrival(kem.get_kem_node_from_iterm(in(r2, NLX_IPORT::CLK)));
  ASSERT_TRUE(arrival);
  EXPECT_EQ(*arrival, std::make_pair(880, 1100));
  EXPECT_EQ(node_slacks(kem, d)["pulse"], 3000 + 880 - 40 - 130 - 25);

  // A constraint naming the block sets its uncertainty only; without a
  // clock at its input the block's clock is a clock of its own.
  t.clocks["pulse"] = {500, 7};
  ASSERT_EQ(kem.set_constraints(t), "");
  EXPECT_EQ(clocks.get_period(clocks.find_clock("pulse")), 3000);
  EXPECT_EQ(clocks.get_uncertainty(clocks.find_clock("pulse")), 7);
  nlx_disconnect(in(pulse, NLX_IPORT::CLK_PULSE_DIRECT));
  kem.get_taint_manager()->taint_everything();
  const int32_t own = clocks.find_clock("pulse");
  ASSERT_GE(own, 0);
  EXPECT_EQ(clocks.get_period(own), 500);
  EXPECT_FALSE(clocks.is_generated(own));
}

TEST(timing_sentinels, ValuesWithoutTimingAreMarked)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok());
  NLX_ATOM_NODE* unclocked = fx.add_ff("unclocked");
  NLX_ATOM_NODE* lut = fx.add_lut("lut", 2);
  fx.connect(lut, unclocked, NLX_IPORT::D);
  NLX_ATOM_NODE* box = fx.add_box("box");
  NLX_ATOM_BLACKBOX bb(box);
  fx.add_box_port(box, "p", true);
  KEM_NETLIST kem(fx.design());
  const KEM_NODE* d = kem.get_kem_node_from_iterm(in(unclocked, NLX_IPORT::D));
  ASSERT_NE(d, nullptr);
  struct CASE {
    const char* what;
    int32_t setup;
    int32_t hold;
  };
  const CASE cases[] = {
      {"null node", sta_get_node_worst_setup_slack(nullptr), sta_get_node_worst_hold_slack(nullptr)},
      {"term without a node (box port)", sta_get_term_setup_slack(kem, bb.get_iterm("p")),
       sta_get_term_hold_slack(kem, bb.get_iterm("p"))},
      {"null term", sta_get_term_setup_slack(kem, nullptr), sta_get_term_hold_slack(kem, nullptr)},
      {"node without a domain", sta_get_node_worst_setup_slack(d), STA_NO_SLACK},
  };
  for (const CASE& k : cases) {
    EXPECT_EQ(k.setup, STA_NO_SLACK) << k.what;
    EXPECT_EQ(k.hold, STA_NO_SLACK) << k.what;
  }
  EXPECT_EQ(sta_get_node_worst_hold_slack(d), STA_NO_VALUE) << "a node without a hold value";
  EXPECT_TRUE(sta_get_wns_map(&kem).empty());
  EXPECT_TRUE(sta_get_wns_map(nullptr).empty());

  KEM_MANAGER::get()->delete_kem_netlist_in_memory();
  EXPECT_EQ(KEM_MANAGER::get()->get_kem_netlist(), nullptr);
  EXPECT_EQ(wiv_get_atom_netlist_taint_manager(), nullptr);
  EXPECT_EQ(wiv_get_clock_util(), nullptr);
  EXPECT_EQ(wiv_get_accessories(), nullptr);
  EXPECT_FALSE(sta_get_timing_paths(STA_GET_TIMING_PATHS_PARAMS()));
  EXPECT_TRUE(sta_get_corners().empty());
  std::string err;
  EXPECT_FALSE(sta_set_corners_for_analysis({KEM_TIMING_MODEL()}, {STA_LONG_PATH_ANALYSIS}, &err));
  EXPECT_EQ(err, "No KEM netlist!");
  sta_full_update_timing(true);  // no-op without a timing netlist

  const std::pair<int32_t, const char*> texts[] = {
      {STA_NO_SLACK, "Invalid"}, {STA_NO_VALUE, "Invalid"}, {STA_TRIAL_WITHOUT_TIMING, "Invalid"},
      {1234, "1.234"},           {-125, "-0.125"},          {0, "0.000"}};
  for (const auto& [v, text] : texts) EXPECT_EQ(sta_format_slack(v), text) << v;
}

// A register in the routing ends a segment: each side of it is a connection
// of its own, with its own routed delay, and the register's clock to Q and
// setup apply.
TEST(timing_routing, APipelineRegisterOnAWireSplitsThePath)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok());
  NLX_ATOM_NODE* clk = add_port(fx, "clk");
  NLX_ATOM_NODE* a = fx.add_ff("a");
  NLX_ATOM_NODE* c = fx.add_ff("c");
  NLX_ATOM_NODE* pipe = fx.add_ff("pipe");
  ASSERT_EQ(fx.place(a, "X2_Y3_N1"), "");
  ASSERT_EQ(fx.place(c, "X6_Y5_N4"), "");
  const RGV_ROUTE_INFO* ri = fx.die()->get_route_info();
  DEV_GID wire = DEV_ILLEGAL_GLOBAL_ID;
  for (DEV_GID g : ri->gids())
    if (ri->get_volu_register_gid(g) == g && ri->get_xy(g) == std::make_pair(4, 4)) {
      wire = g;
      break;
    }
  ASSERT_NE(wire, DEV_ILLEGAL_GLOBAL_ID);
  pipe->set_mode(NLX_PHYS_VOLU);
  ASSERT_EQ(fx.place(pipe, wire), "");
  for (NLX_ATOM_NODE* r : {a, c, pipe}) fx.connect(clk, r, NLX_IPORT::CLK);
  // Route a -> c through the wire first, then make the netlist go through the register.
  NLX_ATOM_ITERM* tc = fx.connect(a, c, NLX_IPORT::D);
  auto out_elem = nlx_term_pin_elements(fx.die(), out(a));
  auto in_elem = nlx_term_pin_elements(fx.die(), tc);
  std::vector<uint32_t> p1 = fx.find_element_path(dev_gid_from_node(out_elem.nodes[0]), wire, 8);
  std::vector<uint32_t> p2 = fx.find_element_path(wire, dev_gid_from_node(in_elem.nodes[0]), 8);
  ASSERT_FALSE(p1.empty());
  ASSERT_FALSE(p2.empty());
  std::vector<uint32_t> path = p1;
  path.insert(path.end(), p2.begin() + 1, p2.end());
  ASSERT_EQ(fx.route(tc, path), "");
  NLX_ATOM_ITERM* pd = fx.connect(a, pipe, NLX_IPORT::D);
  nlx_connect(tc, out(pipe));
  NLX_RE_ROUTING& rt = fx.routing();
  int32_t wire_record = -1;
  for (int32_t r : rt.preorder_subtree(rt.find_source_record(out(a))))
    if (rt.is_routing_element(r) && rt.element_gid(r) == wire) wire_record = r;
  ASSERT_NE(wire_record, -1);
  auto [up, down] = rt.make_split_pair(wire_record, pd, out(pipe));
  ASSERT_NE(up, -1);

  auto sum = [&](const std::vector<uint32_t>& gids) {
    int32_t s = 0;
    for (uint32_t g : gids) s += ri->get_delay(g).max;
    return s;
  };
  // Upstream: the elements up to and including the wire; downstream: after it.
  const int32_t upstream = sum(p1);
  const int32_t downstream = sum(std::vector<uint32_t>(p2.begin() + 1, p2.end()));
  TIMING_CONSTRAINTS t;
  t.clocks["clk"] = {1000, std::nullopt};
  KEM_NETLIST kem(fx.design(), t);
  const KEM_EDGE* e1 = kem.get_ic_edge_to_iterm(pd);
  const KEM_EDGE* e2 = kem.get_ic_edge_to_iterm(tc);
  ASSERT_TRUE(e1 && e2);
  EXPECT_TRUE(e1->get_flags() & KEM_EDGE_FLAG_ROUTED);
  EXPECT_TRUE(e2->get_flags() & KEM_EDGE_FLAG_ROUTED);
  EXPECT_EQ(e1->get_max_delay(), upstream);
  EXPECT_EQ(e2->get_max_delay(), downstream);
  EXPECT_EQ(node_slacks(kem, tc)["clk"], 1000 - 40 - 80 - downstream);
  EXPECT_EQ(node_slacks(kem, pd)["clk"], 1000 - 40 - 80 - upstream);
}

}  // namespace

namespace {

// An edge-delay constraint on the LUT replaces its DATAA arc (50, min 40):
// max and min bounds move the setup and hold slacks by their difference.
TEST_F(timing_reg_lut_reg, EdgeDelaysFixTheLutArcAndFollowTheConstraints)
{
  KEM_NETLIST kem(fx.design(), clocks_1000());
  const KEM_NODE* d = kem.get_kem_node_from_iterm(c.to_r2);
  ASSERT_NE(d, nullptr);
  struct CASE {
    const char* statement;
    int32_t setup;
    int32_t hold;
  };
  const CASE cases[] = {
      {"set_edge_delay -from {lut|data*} -to {lut|combout} -maintain_existing_unateness  -max 500ps", 100, 308},
      {"set_edge_delay -from {lut|data*} -to {lut|combout} -maintain_existing_unateness  -min 100ps", 550, 368},
      {"set_edge_delay -from {lut|data*} -to {lut|combout} -maintain_existing_unateness 300ps", 300, 568},
      {"set_edge_delay -from {other|data*} -to {other|combout} 300ps", 550, 308},
  };
  for (const CASE& k : cases) {
    TIMING_CONSTRAINTS t = clocks_1000();
    std::string why;
    ASSERT_TRUE(timing_parse_edge_delay(k.statement, &t.edge_delays, &why)) << why;
    ASSERT_EQ(kem.set_constraints(t), "");
    kem.update_timing();
    EXPECT_EQ(node_slacks(kem, c.to_r2)["clk"], k.setup) << k.statement;
    EXPECT_EQ(sta_get_node_worst_hold_slack(d), k.hold) << k.statement;
  }
  // Without constraints the model's delay is back.
  ASSERT_EQ(kem.set_constraints(clocks_1000()), "");
  kem.update_timing();
  EXPECT_EQ(node_slacks(kem, c.to_r2)["clk"], 550);
}

TEST(timing_edge_delay, StatementsThatDoNotReadSayWhy)
{
  struct CASE {
    const char* statement;
    bool ok;
    const char* why;
  };
  const CASE cases[] = {
      {"set_false_path -from a", false, ""},
      {"set_edge_delay -max 5ps -from {a|data*} -to {a|combout} -immediate", true, ""},
      {"set_edge_delay -from {a|data*} -to {a|combout}", false, "no delay (<n>ps) given"},
      {"set_edge_delay 99999999999ps -from {a|data*} -to {a|combout}", false,
       "the delay \"99999999999ps\" is not a whole number of picoseconds that fits"},
      {"set_edge_delay 5ps -from {a|data*} -to {b|combout}", false,
       "-from must be {<lut>|data*} and -to {<lut>|combout} of the same LUT"},
      {"set_edge_delay 5ps -from {a|data*", false, "a brace is not closed"},
      {"set_edge_delay 5ps -bogus", false, "unexpected word \"-bogus\""},
  };
  for (const CASE& k : cases) {
    std::map<std::string, TIMING_EDGE_DELAY> delays;
    std::string why;
    EXPECT_EQ(timing_parse_edge_delay(k.statement, &delays, &why), k.ok) << k.statement;
    EXPECT_EQ(why, k.why) << k.statement;
  }
}

}  // namespace
