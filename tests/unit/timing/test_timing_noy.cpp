// The estimator's client callbacks and the fast timing flow's per-edge
// slacks, on the small hand-placed register -> LUT -> register circuit.
#include <cmath>

#include "dev/dev_device.h"
#include "msg/msg.h"
#include "timing/noy.h"
#include "timing_test_util.h"

namespace {

// Rounds to the nearest picosecond. A float such as 0.85e-9f is not exact, and cutting off the
// fraction could give 849 instead of 850.
int ps(float seconds) { return int(std::lround(double(seconds) * 1e12)); }

// Makes the circuit's timing netlist through KEM_MANAGER with a 1000 ps clock. The tests call
// run_flow without passing a netlist and expect its result to refer to this one. The manager holds
// it, so kem is a plain pointer that TearDown ends through the manager, before the fixture's
// design goes away.
class timing_noy : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    ASSERT_TRUE(fx.ok()) << fx.error();
    HWM_UTILITY::set_current_device(HWM_UTILITY::obtain_device("ZX1S").value.value());
    TIMING_CONSTRAINTS t;
    t.clocks["clk"] = {1000, std::nullopt};
    kem = KEM_MANAGER::get()->create_kem_netlist(fx.design(), t);
    ASSERT_NE(kem, nullptr);
  }
  void TearDown() override
  {
    KEM_MANAGER::get()->delete_kem_netlist_in_memory();
    HWM_UTILITY::clear_current_device();
  }
  NLX_FIXTURE fx{"ZX1S"};
  REG_LUT_REG c{fx};
  KEM_NETLIST* kem = nullptr;
};

// A client that knows better: fixed positions, or a replacing delay.
struct CLIENT : HUO_DEM::CONNECTION_CALLBACKS {
  // With all three flags off, the position and crossing callbacks return false, which leaves the
  // estimator to its own values. The tests switch the flags on one at a time.
  bool locations = false;
  bool crossing = false;
  bool dedicated = false;
  bool get_connection_locations(int16_t& sx, int16_t& sy, int16_t& sz, int16_t& dx, int16_t& dy, int16_t& dz,
                                const NLX_ATOM_ITERM*, int) const override
  {
    if (!locations) return false;
    sx = 2, sy = 3, sz = 0, dx = 2, dy = 3, dz = 0;  // both ends in one tile
    return true;
  }
  bool is_dedicated_link(bool& d, const NLX_ATOM_ITERM*, int) const override
  {
    d = dedicated;
    return true;
  }
  bool get_crossing_delays(float d[4], const NLX_ATOM_ITERM*, int) const override
  {
    if (!crossing) return false;
    // The first two entries are the minimum delays and the last two the maximum, in seconds: 850
    // and 1000 ps.
    d[0] = d[1] = 0.85e-9f;
    d[2] = d[3] = 1e-9f;
    return true;
  }
};

TEST_F(timing_noy, the_estimate_follows_what_the_client_says)
{
  const HUO_DEM* dem = HUO_DEM::get_instance();
  const KEM_EDGE* edge = kem->get_ic_edge_to_iterm(c.to_lut);
  float own[4] = {};
  ASSERT_TRUE(dem->estimate(own, c.to_lut, nullptr, -1));
  EXPECT_EQ(ps(own[2]), edge->get_max_delay()) << "the placed ends, as the analysis estimates";
  EXPECT_EQ(ps(own[0]), edge->get_min_delay());

  CLIENT client;
  float d[4] = {};
  ASSERT_TRUE(dem->estimate(d, c.to_lut, &client, -1));
  EXPECT_EQ(ps(d[2]), ps(own[2])) << "a client that answers nothing changes nothing";
  client.locations = true;
  ASSERT_TRUE(dem->estimate(d, c.to_lut, &client, -1));
  EXPECT_LT(ps(d[2]), ps(own[2])) << "the client's positions: one tile";
  client.crossing = true;
  ASSERT_TRUE(dem->estimate(d, c.to_lut, &client, -1));
  EXPECT_EQ(ps(d[2]), 1000);
  EXPECT_EQ(ps(d[0]), 850);
  // The crossing delays stay switched on, so a result other than 1000 shows that a dedicated link
  // takes precedence over them.
  client.dedicated = true;
  ASSERT_TRUE(dem->estimate(d, c.to_lut, &client, -1));
  EXPECT_NE(ps(d[2]), 1000) << "a dedicated link keeps its estimate";

  float p[4] = {};
  // Column 2 to column 5 in row 3 is the distance between the placed ends of c.to_lut, so the
  // estimate from bare coordinates must agree with the one from the term.
  ASSERT_TRUE(dem->point_to_point(p, 2, 3, 5, 3, true, 0, 9));
  EXPECT_EQ(ps(p[2]), ps(own[2]));
  EXPECT_FALSE(dem->point_to_point(p, -1, 3, 5, 3, true, 0, 9));
  NLX_ATOM_NODE* loose = fx.add_lut("loose", 4);
  NLX_ATOM_ITERM* to_loose = fx.connect(c.r1, loose, NLX_IPORT::DATAA);
  EXPECT_FALSE(dem->estimate(d, to_loose, nullptr, -1)) << "an unplaced sink has no position";
}

TEST_F(timing_noy, the_flow_gives_each_edge_the_slack_of_its_worst_path)
{
  // Slacks, ratios and criticalities are indexed by edge id, which is why their size is compared
  // with the edge count. With a 1000 ps clock, 550 gives a ratio of 0.55 and a criticality of 1 -
  // 0.55 = 0.45.
  NOY_SYS::FLOW_OPTIONS options;
  options.compute_criticalities = true;
  const NOY_SYS::FLOW_RESULT r = NOY_SYS::run_flow(options);
  ASSERT_EQ(r.slacks.size(), kem->get_edge_count());
  ASSERT_EQ(r.netlist.get_kem_netlist(), kem);
  // Every edge of r1 -> lut -> r2 carries the path's slack of 550 ps.
  for (const NLX_ATOM_ITERM* sink : {c.to_lut, c.to_r2}) {
    const KEM_EDGE* e = kem->get_ic_edge_to_iterm(sink);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(r.slacks[e->get_id()].value, 550);
    EXPECT_FLOAT_EQ(r.slack_ratios[e->get_id()].value, 0.55f);
    EXPECT_FLOAT_EQ(r.criticalities[e->get_id()].value, 0.45f);
  }
  // Clock edges lie on no data path.
  size_t unchanged = 0;
  for (const STA_SAFE_TIME& s : r.slacks) unchanged += s.is_unchanged();
  EXPECT_GT(unchanged, 0u);

  auto guardband = NOY_SLACK_GUARDBAND_PARAMS_SYS::make_instance();
  // The guardband is taken off the slack: 550 - 100 = 450.
  guardband->set_guardband(100);
  options.guardband = guardband;
  options.compute_criticalities = false;
  const NOY_SYS::FLOW_RESULT g = NOY_SYS::run_flow(options);
  EXPECT_EQ(g.slacks[kem->get_ic_edge_to_iterm(c.to_r2)->get_id()].value, 450);
  EXPECT_TRUE(g.criticalities.empty());
}

TEST_F(timing_noy, an_annotated_delay_moves_the_slack)
{
  KEM_EDGE* e = kem->get_ic_edge_to_iterm(c.to_lut);
  const int32_t before = e->get_max_delay();
  // Only the maximum delays grow, so the setup slack drops from 550 to 250. Both connections lie
  // on the same path, so the one to r2 shows the same loss although its own delay is unchanged.
  e->set_4_delays(before + 300, e->get_min_delay(), before + 300, e->get_min_delay());
  const NOY_SYS::FLOW_RESULT r = NOY_SYS::run_flow({});
  EXPECT_EQ(r.slacks[e->get_id()].value, 250);
  EXPECT_EQ(r.slacks[kem->get_ic_edge_to_iterm(c.to_r2)->get_id()].value, 250);
}

TEST_F(timing_noy, the_lifetime_mode_exchange_returns_the_previous_mode)
{
  auto* m = NOY_NETLIST_INTERNAL::NOY_NETLIST_LIFETIME_MANAGER_BASE::get_inst();
  // The manager is shared by the whole process, so the second exchange both checks that 0 was
  // stored and puts the earlier mode back for later tests.
  const int was = m->exchange_mode(0);
  EXPECT_EQ(m->exchange_mode(was), 0);
}

}  // namespace
