// The annealer's routing-demand map, on a model built by hand.
#include <gtest/gtest.h>

#include "place_design_model.h"
#include "place_model.h"

using namespace place_detail;

namespace {

// A grid of w x h tiles with one site per tile, `objs` movable objects and
// nets of 2 to 5 objects drawn near each other in creation order.
MODEL grid_model(int w, int h, int objs, uint64_t seed)
{
  MODEL m;
  m.width = w;
  m.height = h;
  m.types.resize(1);
  SITE_TYPE& st = m.types[0];
  st.name = "LABs";
  st.central = true;
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      st.sites.push_back({int16_t(x), int16_t(y), DEV_ILLEGAL_GLOBAL_ID});
      st.occupant.push_back(SITE_FREE);
    }
  st.index(w, h);
  for (int i = 0; i < objs; ++i) m.objects.push_back(OBJECT{0, 0, 0, -1});
  RNG rng(seed);
  for (int i = 0; i < objs; ++i) {
    std::vector<int32_t> net{i};
    const int pins = rng.range(1, 4);
    for (int k = 0; k < pins; ++k) net.push_back(rng.below(8) ? std::max(0, i - 1 - rng.below(12)) : rng.below(objs));
    m.add_net(net);
  }
  m.finish();
  return m;
}

TEST(place_anneal, demand_map_stays_exact_where_hot_and_moves_pay_its_prices)
{
  // Within a temperature the map is redrawn on accepted moves only where it
  // is near its supply; there it must hold exactly what drawing every net's
  // box anew gives. A move is charged, for each net whose box changes, its
  // demand per tile times the prices under the new box less the same under
  // the old one: the running sums of the prices must give what adding them
  // up tile by tile at the map's present prices gives (boxes over bin edges
  // and die edges, small and wide). Both kinds of supply: one figure for the
  // whole demand of a tile, and per orientation (tighter vertically, thinner
  // at the left edge).
  struct CASE {
    bool joint;
    float h, v;
  };
  for (const CASE c : {CASE{true, 3.0f, 0.0f}, CASE{false, 1.6f, 1.0f}}) {
    SCOPED_TRACE(c.joint ? "joint" : "per orientation");
    MODEL m = grid_model(24, 20, 400, 5);
    const size_t tiles = size_t(m.width) * size_t(m.height);
    m.supply_joint = c.joint;
    m.supply_h.assign(tiles, c.h);
    m.supply_v.assign(tiles, c.v);
    for (int y = 0; y < m.height; ++y) m.supply_h[size_t(y)] = c.h / 4;
    PLACE_CONFIG cfg;
    cfg.effort = 0.3;
    cfg.congestion_weight = 4;
    cfg.congestion_start_rate = 0.95;
    RNG rng(1);
    std::string why;
    ASSERT_TRUE(initial_placement(m, rng, &why)) << why;
    ANNEAL_CHECK check;
    const ANNEAL_STATS s = anneal(m, cfg, rng, &check);
    EXPECT_GT(s.congestion_start, 0);
    EXPECT_GT(s.initial_overflow, 0);
    EXPECT_LT(s.final_overflow, s.initial_overflow);
    EXPECT_GT(check.moves_checked, 1000u);
    EXPECT_GT(check.moves_charged, 100u);
    EXPECT_EQ(check.moves_differing, 0u);
    EXPECT_GT(check.bins_checked, 100u);
    EXPECT_EQ(check.bins_differing, 0u);
    EXPECT_EQ(check.nets_astray, 0u);
  }
}

TEST(place_anneal, timing_cost_kept_move_by_move_is_the_sum_of_its_connections)
{
  // A move's change of timing cost is summed over the connections of the
  // objects it moves: connections between the two objects of a swap (both
  // ways, more than one), of an object with itself, and to others, with
  // moves into free sites and swaps, and macro moves. The cost kept that way
  // must stay the fresh sum over all connections at every temperature.
  MODEL m = grid_model(24, 20, 400, 5);
  RNG pick(9);
  m.conns.clear();
  for (int i = 0; i < 400; ++i) {
    const int32_t near = std::max(0, i - 1 - pick.below(6));
    m.conns.push_back({i, near, float(pick.range(1, 9)) / 8.0f});
    m.conns.push_back({near, i, 0.25f});
    if (i % 37 == 0) m.conns.push_back({i, i, 1.0f});
    if (i % 5 == 0) m.conns.push_back({i, pick.below(400), 0.5f});
  }
  m.macros.push_back({10, 11, 12});
  m.finish();
  PLACE_CONFIG cfg;
  cfg.effort = 0.3;
  cfg.congestion_weight = 0;
  RNG rng(3);
  std::string why;
  ASSERT_TRUE(initial_placement(m, rng, &why)) << why;
  ANNEAL_CHECK check;
  const ANNEAL_STATS s = anneal(m, cfg, rng, &check);
  EXPECT_GT(check.timing_checked, 10u);
  EXPECT_EQ(check.timing_differing, 0u);
  EXPECT_LT(s.final_timing_cost, 0.5 * s.initial_timing_cost);
}

TEST(place_anneal, boxes_kept_move_by_move_are_those_of_their_pins)
{
  // A move changes the box of each net of the objects it moves from the
  // box before (one pin leaves its place, another may take it); an axis
  // whose edge loses its last pin is worked out from the pins again. The
  // boxes kept that way must be, at every temperature, the ones the pins'
  // places give (edges and the pins on each): small nets on a crowded die
  // (many pins share an edge), nets of many pins across it, swaps of two
  // pins of one net, and macro moves.
  struct CASE {
    const char* name;
    int w, h, objs, wide_nets;
    bool macro;
  };
  for (const CASE& c :
       {CASE{"small nets, crowded", 21, 20, 400, 0, false}, CASE{"wide nets, room to move", 30, 30, 400, 12, false},
        CASE{"wide nets and a macro", 24, 20, 400, 12, true}}) {
    SCOPED_TRACE(c.name);
    MODEL m = grid_model(c.w, c.h, c.objs, 5);
    RNG pick(11);
    for (int k = 0; k < c.wide_nets; ++k) {
      std::vector<int32_t> net;
      const int pins = pick.range(15, 40);
      for (int j = 0; j < pins; ++j) net.push_back(pick.below(c.objs));
      m.add_net(net);
    }
    if (c.macro) m.macros.push_back({20, 21, 22, 23});
    m.finish();
    PLACE_CONFIG cfg;
    cfg.effort = 0.3;
    cfg.congestion_weight = 0;
    RNG rng(7);
    std::string why;
    ASSERT_TRUE(initial_placement(m, rng, &why)) << why;
    ANNEAL_CHECK check;
    const ANNEAL_STATS s = anneal(m, cfg, rng, &check);
    EXPECT_GT(check.boxes_checked, 10u * size_t(m.net_count()));
    EXPECT_EQ(check.boxes_differing, 0u);
    EXPECT_LT(s.final_wirelength, 0.5 * s.initial_wirelength);
  }
}

TEST(place_anneal, exit_on_small_gain_ends_only_cold_temperatures)
{
  // The exit on a small gain ends the annealing at the first temperature
  // that accepts few moves and takes less than the share off the cost: a
  // share of 1 stops at the first cold temperature, after the hot ones have
  // run as before; the wirelength reached stays near the full schedule's.
  auto run = [](double exit_gain) {
    MODEL m = grid_model(24, 20, 400, 5);
    PLACE_CONFIG cfg;
    cfg.effort = 0.3;
    cfg.congestion_weight = 0;
    cfg.exit_gain = exit_gain;
    RNG rng(1);
    std::string why;
    EXPECT_TRUE(initial_placement(m, rng, &why)) << why;
    return anneal(m, cfg, rng);
  };
  const ANNEAL_STATS full = run(0), small = run(0.001), first = run(1);
  EXPECT_LT(first.temperatures, small.temperatures);
  EXPECT_LE(small.temperatures, full.temperatures);
  // Every temperature before the first cold one ran: the acceptance over
  // the run stays above what cold temperatures alone would give.
  EXPECT_GT(double(first.accepted) / double(first.moves), 0.15);
  EXPECT_GT(first.temperatures, 10);
  EXPECT_LT(small.final_wirelength, 1.05 * full.final_wirelength);
  EXPECT_LT(full.final_wirelength, 0.5 * full.initial_wirelength);
}

TEST(place_anneal, shorter_schedules_keep_the_wirelength)
{
  // Each way of doing less work must do less (fewer temperatures or fewer
  // moves than the full schedule) and still reach about the full schedule's
  // wirelength: a start no hotter than accepting 80 % of random moves skips
  // the temperatures that accept nearly everything; the analytic placement
  // as the start, annealed from a temperature accepting 10 % in a window of
  // four tiles.
  struct CASE {
    const char* name;
    double start_rate, start_window;
    bool analytic;
  };
  auto run = [](const CASE& c) {
    MODEL m = grid_model(24, 20, 400, 5);
    PLACE_CONFIG cfg;
    cfg.effort = 0.3;
    cfg.congestion_weight = 0;
    cfg.start_rate = c.start_rate;
    cfg.start_window = c.start_window;
    RNG rng(1);
    std::string why;
    EXPECT_TRUE(initial_placement(m, rng, &why)) << why;
    if (c.analytic) {
      EXPECT_TRUE(analytic_placement(m, cfg, &why)) << why;
    }
    return anneal(m, cfg, rng);
  };
  const ANNEAL_STATS full = run({"full", 0, 0, false});
  EXPECT_GT(full.first_rate, 0.96);
  for (const CASE& c : {CASE{"start rate", 0.8, 0, false}, CASE{"analytic start", 0.1, 4, true}}) {
    SCOPED_TRACE(c.name);
    const ANNEAL_STATS s = run(c);
    EXPECT_LT(s.moves, full.moves * 0.9);
    EXPECT_LT(s.final_wirelength, 1.05 * full.final_wirelength);
    if (c.start_rate > 0) {
      EXPECT_LT(s.first_rate, 0.96);
    }
    if (c.analytic) {
      EXPECT_LT(s.first_rate, 0.3);
      EXPECT_LT(s.temperatures, full.temperatures / 2);
    }
  }
}

}  // namespace
