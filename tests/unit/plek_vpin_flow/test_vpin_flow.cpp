// The minimum-cost-flow placer of virtual pins on small synthetic splits.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <lemon/preflow.h>
#include <tbb/global_control.h>

#include "cfg/cfg.h"
#include "msg/msg.h"
#include "vpin_flow_split_fixture.h"

namespace {

class vpin_flow : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    cfg_clear();
    cfg_set_off("dnc_vpins_flow_use_timing");
  }
  void TearDown() override { cfg_clear(); }
};

using ASSIGNMENT = std::vector<std::pair<NLX_ATOM_ITERM*, VPIN_REC*>>;

// Cost of every (crossing, vpin) pair by the placer's own model.
int64_t pair_cost(VPIN_FLOW_SPLIT_FIXTURE& f, VPIN_FLOW_PLACER& p, NLX_ATOM_ITERM* c, const VPIN_REC* v)
{
  auto [x, y] = vpin_flow_location_xy(f.fx.die(), uint32_t(v->gid));
  int64_t cost = 0;
  p.connection_cost(c->get_source(), c, x, y, cost);
  return cost;
}

// The reference pickers: every crossing in order takes the cheapest free
// vpin (greedy) or the first free vpin of the bank (in order), within the
// channel limit. The total cost of what they placed, and the count.
std::pair<int64_t, int> reference_pick(VPIN_FLOW_SPLIT_FIXTURE& f, VPIN_FLOW_PLACER& p, bool cheapest, int ylimit)
{
  std::map<std::string, int> use;
  std::vector<bool> taken(f.vpins.size(), false);
  int64_t total = 0;
  int placed = 0;
  for (NLX_ATOM_ITERM* c : f.crossings) {
    int best = -1;
    int64_t best_cost = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < f.vpins.size(); ++i) {
      const VPIN_REC& v = f.vpins[i];
      if (taken[i] || (ylimit > 0 && use[v.key] >= ylimit)) continue;
      const int64_t cost = pair_cost(f, p, c, &v);
      if (!cheapest) {
        best = int(i);
        best_cost = cost;
        break;
      }
      if (cost < best_cost) {
        best = int(i);
        best_cost = cost;
      }
    }
    if (best < 0) continue;
    taken[size_t(best)] = true;
    ++use[f.vpins[size_t(best)].key];
    total += best_cost;
    ++placed;
  }
  return {total, placed};
}

// The flow network of one pass with its maps.
struct PASS_GRAPH {
  VPIN_FLOW_PLACER::GRAPH g;
  VPIN_FLOW_PLACER::ARC_MAP cap{g}, cost{g};
  VPIN_FLOW_PLACER::NAME_MAP names{g};
  std::vector<VPIN_FLOW_PLACER::SOLUTION> sols;
  VPIN_FLOW_PLACER::GRAPH::Node s, t;
  int demand = 0;
  bool build(VPIN_FLOW_PLACER& p, int max_num_cand, int pass)
  {
    return p.build_graph(g, cap, cost, names, &sols, s, t, max_num_cand, demand, pass);
  }
};

TEST_F(vpin_flow, finds_the_known_optimum_that_the_greedy_order_misses)
{
  VPIN_FLOW_SPLIT_FIXTURE f;
  ASSERT_TRUE(f.fx.ok()) << f.fx.error();
  const int xv = f.border;
  VPIN_REC* v0 = f.add_vpin(xv, 0);
  VPIN_REC* v1 = f.add_vpin(xv, 5);
  // a: rows 2 (cost 381 through v0, 521 through v1); b: row 0 (101 / 801).
  NLX_ATOM_ITERM* a = f.add_crossing(xv - 1, 2, {{xv + 1, 2}});
  NLX_ATOM_ITERM* b = f.add_crossing(xv - 1, 0, {{xv + 1, 0}});
  VPIN_FLOW_PLACER p = f.make_placer();
  EXPECT_EQ(pair_cost(f, p, a, v0), 381);
  EXPECT_EQ(pair_cost(f, p, a, v1), 521);
  EXPECT_EQ(pair_cost(f, p, b, v0), 101);
  EXPECT_EQ(pair_cost(f, p, b, v1), 801);
  EXPECT_EQ(reference_pick(f, p, true, 0).first, 381 + 801);

  ASSERT_TRUE(p.run()) << p.failure_reason();
  EXPECT_EQ(p.placed_count(), 2);
  EXPECT_EQ(p.total_cost(), 521 + 101);
  ASSERT_EQ(f.committed.size(), 2u);
  std::map<NLX_ATOM_ITERM*, VPIN_REC*> got(f.committed.begin(), f.committed.end());
  EXPECT_EQ(got[a], v1);
  EXPECT_EQ(got[b], v0);
  EXPECT_TRUE(f.assigned.contains(a->get_source()));
  EXPECT_TRUE(f.assigned.contains(b->get_source()));
  EXPECT_EQ(f.uses["dnc1E2W/0"], 1);
  EXPECT_EQ(f.uses["dnc1E2W/5"], 1);
}

TEST_F(vpin_flow, channel_limits_count_the_uses_recorded_before)
{
  // Three crossings, four vpins on one border row (one key); ylimit bounds
  // the row's vpins, minus the uses recorded before the run.
  struct CASE {
    int ylimit;
    int recorded;
    int placed;
  } cases[] = {{0, 0, 3}, {2, 0, 2}, {2, 1, 1}, {2, 3, 0}, {5, 1, 3}};
  for (const CASE& k : cases) {
    VPIN_FLOW_SPLIT_FIXTURE f;
    for (int n = 0; n < 4; ++n) f.add_vpin(f.border, 3, n);
    for (int i = 0; i < 3; ++i) f.add_crossing(1, 3, {{f.width - 2, 3}});
    if (k.recorded) f.uses["dnc1E2W/3"] = k.recorded;
    VPIN_FLOW_PLACER p = f.make_placer(0, k.ylimit);
    EXPECT_TRUE(p.run()) << p.failure_reason();
    EXPECT_EQ(p.placed_count(), k.placed) << "ylimit " << k.ylimit << " recorded " << k.recorded;
    EXPECT_EQ(f.uses["dnc1E2W/3"], k.recorded + k.placed);
  }
}

TEST_F(vpin_flow, the_limit_of_a_direction_applies_only_to_its_keys)
{
  VPIN_FLOW_SPLIT_FIXTURE f;
  VPIN_FLOW_PLACER p = f.make_placer(3, 7);
  EXPECT_EQ(p.get_channel_limit("N"), 3);
  EXPECT_EQ(p.get_channel_limit("S"), 3);
  EXPECT_EQ(p.get_channel_limit("E"), 7);
  EXPECT_EQ(p.get_channel_limit("W"), 7);
  EXPECT_EQ(p.get_channel_limit("NE"), -1);
  VPIN_FLOW_PLACER q = f.make_placer(0, -2);
  EXPECT_EQ(q.get_channel_limit("N"), -1);
  EXPECT_EQ(q.get_channel_limit("E"), -1);
  EXPECT_EQ(VPIN_FLOW_PLACER::get_bank_key(1, 12), "p1p12");
}

TEST_F(vpin_flow, a_connection_without_a_free_vpin_fails_the_run_with_the_reason)
{
  VPIN_FLOW_SPLIT_FIXTURE f;
  VPIN_REC* v = f.add_vpin(f.border, 2);
  f.add_crossing(1, 2, {{f.width - 2, 2}});
  f.used.insert(vpin_info(v));  // taken by an earlier strategy
  VPIN_FLOW_PLACER p = f.make_placer();
  EXPECT_FALSE(p.run());
  EXPECT_EQ(p.placed_count(), 0);
  EXPECT_NE(p.failure_reason().find("no free virtual pin in bank p1p2"), std::string::npos) << p.failure_reason();
  EXPECT_NE(p.failure_reason().find("dcp_1 ==> dcp_2"), std::string::npos) << p.failure_reason();
  EXPECT_TRUE(f.committed.empty());
}

TEST_F(vpin_flow, more_crossings_than_vpins_place_what_fits_and_leave_the_rest)
{
  VPIN_FLOW_SPLIT_FIXTURE f;
  f.add_vpin(f.border, 4);
  for (int i = 0; i < 3; ++i) f.add_crossing(1, 4, {{f.width - 2, 4 + i}});
  VPIN_FLOW_PLACER p = f.make_placer();
  // The first pass places one; the next pass finds no free vpin for the others.
  EXPECT_FALSE(p.run());
  EXPECT_EQ(p.placed_count(), 1);
  EXPECT_EQ(f.committed.size(), 1u);
}

TEST_F(vpin_flow, no_crossings_and_crossings_without_a_bank_are_no_work)
{
  VPIN_FLOW_SPLIT_FIXTURE f;
  {
    VPIN_FLOW_PLACER p = f.make_placer();
    EXPECT_TRUE(p.run());
  }
  f.add_vpin(f.border, 1);
  f.add_crossing(1, 1, {{f.width - 2, 1}});
  f.banks.clear();  // no bank joins the two partitions
  VPIN_FLOW_PLACER p = f.make_placer();
  EXPECT_TRUE(p.run());
  EXPECT_EQ(p.placed_count(), 0);
}

TEST_F(vpin_flow, the_candidate_limit_keeps_only_the_cheapest_arcs)
{
  VPIN_FLOW_SPLIT_FIXTURE f;
  for (int y = 0; y < 6; ++y) f.add_vpin(f.border, y);
  f.add_crossing(f.border - 1, 0, {{f.border + 1, 0}});
  f.add_crossing(f.border - 1, 5, {{f.border + 1, 5}});
  VPIN_FLOW_PLACER p = f.make_placer();
  PASS_GRAPH n;
  ASSERT_TRUE(n.build(p, 2, 1));
  EXPECT_EQ(n.demand, 2);
  ASSERT_EQ(n.sols.size(), 4u);
  EXPECT_EQ(vpin_rec(n.sols[0].vpin)->name, "vpin_dnc1E_X" + std::to_string(f.border) + "_Y0_N0");
  EXPECT_EQ(vpin_rec(n.sols[1].vpin)->name, "vpin_dnc1E_X" + std::to_string(f.border) + "_Y1_N0");
  EXPECT_EQ(vpin_rec(n.sols[2].vpin)->name, "vpin_dnc1E_X" + std::to_string(f.border) + "_Y5_N0");
  EXPECT_EQ(vpin_rec(n.sols[3].vpin)->name, "vpin_dnc1E_X" + std::to_string(f.border) + "_Y4_N0");
  // s, t, 2 connections, 4 sites, 4 channels (one key per row).
  EXPECT_EQ(lemon::countNodes(n.g), 2 + 2 + 4 + 4);
  // s->conn (2), conn->site (4), site->chan (4), chan->t (4).
  EXPECT_EQ(lemon::countArcs(n.g), 14);
  for (VPIN_FLOW_PLACER::GRAPH::OutArcIt a(n.g, n.s); a != lemon::INVALID; ++a) EXPECT_EQ(n.cap[a], 1);
  for (VPIN_FLOW_PLACER::GRAPH::InArcIt a(n.g, n.t); a != lemon::INVALID; ++a) EXPECT_EQ(n.cap[a], p.infinite_capacity);
}

// Vpins of one position (slots of a border row, listed apart in the bank)
// share one price: every free vpin is a candidate at the cost the model
// gives its own position, in the order of (cost, bank position); taken
// vpins are left out.
TEST_F(vpin_flow, vpins_of_one_position_are_candidates_at_that_positions_cost)
{
  VPIN_FLOW_SPLIT_FIXTURE f;
  for (int n = 0; n < 3; ++n)
    for (int y = 0; y < 6; ++y) f.add_vpin(f.border - (y % 2), y, n);
  f.used.insert(vpin_info(&f.vpins[2]));
  f.used.insert(vpin_info(&f.vpins[9]));
  NLX_ATOM_ITERM* c = f.add_crossing(f.border - 3, 1, {{f.border + 2, 4}, {f.border + 4, 0}});
  VPIN_FLOW_PLACER p = f.make_placer();
  PASS_GRAPH n;
  ASSERT_TRUE(n.build(p, 100, 1));

  std::vector<std::tuple<int64_t, size_t, const VPIN_REC*>> expected;
  for (size_t i = 0; i < f.vpins.size(); ++i)
    if (i != 2 && i != 9) expected.emplace_back(pair_cost(f, p, c, &f.vpins[i]), i, &f.vpins[i]);
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(n.sols.size(), expected.size());
  std::set<int64_t> costs;
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(vpin_rec(n.sols[k].vpin), std::get<2>(expected[k])) << k;
    EXPECT_EQ(n.cost[VPIN_FLOW_PLACER::GRAPH::arcFromId(n.sols[k].arc)], std::get<0>(expected[k])) << k;
    costs.insert(std::get<0>(expected[k]));
  }
  EXPECT_GT(costs.size(), 3u);  // the positions do differ in cost
}

TEST_F(vpin_flow, the_cost_model_follows_its_switches)
{
  // A driver two columns west of the vpin, two sinks one and three columns east.
  struct CASE {
    const char* setting;
    const char* value;
    int64_t cost;
  } cases[] = {
      {"", "", 100 + 1 + 150},                                  // largest sink
      {"dnc_vpins_flow_use_maxcost", "0", 2 * 101 + 50 + 150},  // sum over sinks
      {"dnc_vpins_flow_flimit", "1", 100 + 1 + 50},             // the first sink only
      {"dnc_vpins_flow_inter_lab_delay", "10", 20 + 1 + 30},
  };
  for (const CASE& k : cases) {
    cfg_clear();
    cfg_set_off("dnc_vpins_flow_use_timing");
    if (*k.setting) cfg_set_value(k.setting, k.value);
    VPIN_FLOW_SPLIT_FIXTURE f;
    VPIN_REC* v = f.add_vpin(f.border, 4);
    NLX_ATOM_ITERM* c = f.add_crossing(f.border - 2, 4, {{f.border + 1, 4}, {f.border + 3, 4}});
    VPIN_FLOW_PLACER p = f.make_placer();
    EXPECT_EQ(pair_cost(f, p, c, v), k.cost) << k.setting;
  }
  // Rows weigh yscale: one row is 70 ps with the defaults.
  cfg_clear();
  cfg_set_off("dnc_vpins_flow_use_timing");
  VPIN_FLOW_SPLIT_FIXTURE f;
  VPIN_REC* v = f.add_vpin(f.border, 4);
  NLX_ATOM_ITERM* c = f.add_crossing(f.border, 3, {{f.border, 6}});
  VPIN_FLOW_PLACER p = f.make_placer();
  EXPECT_EQ(pair_cost(f, p, c, v), 70 + 1 + 140);
}

TEST_F(vpin_flow, sink_criticality_weighs_the_cost)
{
  cfg_set_on("dnc_vpins_flow_use_timing");
  VPIN_FLOW_SPLIT_FIXTURE f;
  VPIN_REC* v = f.add_vpin(f.border, 4);
  NLX_ATOM_ITERM* c = f.add_crossing(f.border - 1, 4, {{f.border + 1, 4}, {f.border + 2, 4}});
  VPIN_FLOW_PLACER p = f.make_placer();
  ASSERT_TRUE(p.use_timing);
  NLX_ATOM_ITERM* near_sink = f.inner_oterm[c]->get_first_fanout();
  p.timing()[near_sink] = VPIN_FLOW_PLACER::TIMCOST{1.0, 0.0, -100};
  // near sink: (1e6 + 1) x 101; far sink: 1 x 151.
  EXPECT_EQ(pair_cost(f, p, c, v), int64_t(1000001.0 * 101 + 0.5));
  EXPECT_EQ(p.find_rep_inner_iterm(c), near_sink);
  p.use_pbew = true;
  p.timing()[near_sink].pbew = 0.0;  // ln(2.72) > 1
  EXPECT_EQ(pair_cost(f, p, c, v), int64_t((1e6 * std::log(2.72) + 1.0) * 101 + 0.5));
}

TEST_F(vpin_flow, never_costs_more_than_the_greedy_or_the_in_order_picker)
{
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const int ylimit = seed % 2 ? 0 : 2;
    VPIN_FLOW_SPLIT_FIXTURE f("ZX2M");
    f.add_random(40, 3, seed);
    VPIN_FLOW_PLACER p = f.make_placer(0, ylimit);
    const auto greedy = reference_pick(f, p, true, ylimit);
    const auto in_order = reference_pick(f, p, false, ylimit);
    ASSERT_EQ(greedy.second, 40) << seed;
    ASSERT_EQ(in_order.second, 40) << seed;
    ASSERT_TRUE(p.run()) << p.failure_reason();
    EXPECT_EQ(p.placed_count(), 40) << seed;
    EXPECT_LE(p.total_cost(), greedy.first) << seed;
    EXPECT_LE(p.total_cost(), in_order.first) << seed;
    // What was committed: distinct vpins, within each row's limit.
    std::map<std::string, int> per_key;
    std::set<VPIN_REC*> distinct;
    int64_t sum = 0;
    for (auto& [c, v] : f.committed) {
      distinct.insert(v);
      ++per_key[v->key];
      sum += pair_cost(f, p, c, v);
    }
    EXPECT_EQ(distinct.size(), f.committed.size());
    EXPECT_EQ(sum, p.total_cost());
    if (ylimit > 0) {
      for (auto& [key, n] : per_key) EXPECT_LE(n, ylimit) << key;
    }
  }
}

TEST_F(vpin_flow, results_do_not_depend_on_the_thread_count)
{
  auto place = [](int threads) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
    VPIN_FLOW_SPLIT_FIXTURE f("ZX2M");
    f.add_random(150, 8, 7);
    VPIN_FLOW_PLACER p = f.make_placer(0, 7);
    p.max_num_cand_init = 5;  // several passes
    EXPECT_TRUE(p.run());
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [c, v] : f.committed)
      out.emplace_back(c->get_my_node()->get_string_hpath() + "/" + std::to_string(c->get_port_index()), v->name);
    return std::make_pair(out, p.total_cost());
  };
  const auto one = place(1);
  const auto four = place(4);
  EXPECT_FALSE(one.first.empty());
  EXPECT_EQ(one.first, four.first);
  EXPECT_EQ(one.second, four.second);
}

TEST_F(vpin_flow, pass_zero_places_only_critical_connections_first)
{
  cfg_set_on("dnc_vpins_flow_use_timing");
  VPIN_FLOW_SPLIT_FIXTURE f;
  const int xv = f.border;
  VPIN_REC* v0 = f.add_vpin(xv, 0);
  f.add_vpin(xv, 5);
  // Both prefer v0; the critical one (b, listed second) gets it in pass 0.
  f.add_crossing(xv - 1, 1, {{xv + 1, 1}});
  NLX_ATOM_ITERM* b = f.add_crossing(xv - 1, 0, {{xv + 1, 2}});
  VPIN_FLOW_PLACER p = f.make_placer();
  p.timing()[f.inner_oterm[b]->get_first_fanout()] = VPIN_FLOW_PLACER::TIMCOST{0.5, 0.0, -10};
  // The run computes its own timing view; pass 0 is shown with the record set
  // by hand through build_graph.
  PASS_GRAPH n;
  ASSERT_TRUE(n.build(p, 800, 0));
  EXPECT_EQ(n.demand, 1);
  p.solve_flow(n.g, n.cap, n.cost, n.names, n.s, n.t, 1);
  ASSERT_EQ(f.committed.size(), 1u);
  EXPECT_EQ(f.committed[0].first, b);
  EXPECT_EQ(f.committed[0].second, v0);
}

TEST_F(vpin_flow, a_pass_commits_its_flow_arcs_in_the_order_of_its_candidates)
{
  // Many crossings with several candidates each: the network's own arc
  // iteration runs node by node, newest arc first, so only the candidates'
  // order gives the commitment order (which names the pins).
  VPIN_FLOW_SPLIT_FIXTURE f("ZX2M");
  f.add_random(80, 8, 11);
  VPIN_FLOW_PLACER p = f.make_placer(0, 7);
  PASS_GRAPH n;
  ASSERT_TRUE(n.build(p, 6, 1));
  lemon::Preflow<VPIN_FLOW_PLACER::GRAPH, VPIN_FLOW_PLACER::ARC_MAP> preflow(n.g, n.cap, n.s, n.t);
  preflow.runMinCut();
  ASSERT_GT(preflow.flowValue(), 10);
  p.solve_flow(n.g, n.cap, n.cost, n.names, n.s, n.t, preflow.flowValue());
  ASSERT_EQ(int64_t(f.committed.size()), preflow.flowValue());
  size_t at = 0;
  for (const auto& [crossing, vpin] : f.committed) {
    while (at < n.sols.size() && !(n.sols[at].iterm == crossing && vpin_rec(n.sols[at].vpin) == vpin)) ++at;
    ASSERT_LT(at, n.sols.size()) << "a committed pin out of the candidates' order";
    ++at;
  }
}

TEST_F(vpin_flow, debug_dumps_write_the_network_and_its_residual_graph)
{
  cfg_set_value("dnc_vpins_flow_debug", "5");
  cfg_set_value("dnc_vpins_flow_debug_residual", "1");
  VPIN_FLOW_SPLIT_FIXTURE f;
  f.add_vpin(f.border, 0);
  f.add_crossing(1, 0, {{f.width - 2, 0}});
  f.add_crossing(1, 1, {{f.width - 2, 1}});
  VPIN_FLOW_PLACER p = f.make_placer();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(p.run());  // the second pass finds no free vpin for the second crossing
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("@nodes\nlabel\t"), std::string::npos) << out;
  EXPECT_NE(out.find("s_node"), std::string::npos);
  EXPECT_NE(out.find("chan_dnc1E2W/0"), std::string::npos);
  EXPECT_NE(out.find("flow\tupper_capacity"), std::string::npos) << out;
  EXPECT_NE(out.find("reached_s"), std::string::npos);
  EXPECT_NE(out.find("reached_t"), std::string::npos);
  EXPECT_NE(out.find("residual"), std::string::npos);
  EXPECT_EQ(p.placed_count(), 1);
}

}  // namespace
