// The annealer's routing-demand map, on a model built by hand.
#include <gtest/gtest.h>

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

}  // namespace
