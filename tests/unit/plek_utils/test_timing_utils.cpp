// Slack questions answered from the timing netlist of the loaded design.
#include "../timing/timing_test_util.h"

#include "msg/msg.h"
#include "plek_timing_utils.h"

namespace {

// The slack queries take no netlist argument; they find the one that KEM_MANAGER holds. A test
// therefore adds its nodes first, calls analyse with a clock period, and asks afterwards. fx is
// declared before c because the register-LUT-register path is built inside it.
class plekutils_timing : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    msg_set_printing(false);
    ASSERT_TRUE(fx.ok()) << fx.error();
  }
  // The manager outlives the fixture. Without this, the next test would find the old timing
  // netlist, and WithoutATimingNetlist would fail.
  void TearDown() override { KEM_MANAGER::get()->delete_kem_netlist_in_memory(); }
  void analyse(int32_t period)
  {
    TIMING_CONSTRAINTS t;
    t.clocks["clk"] = {period, std::nullopt};
    std::string error;
    // A fatal failure here leaves analyse but not the calling test, which goes on to its own
    // checks.
    ASSERT_NE(KEM_MANAGER::get()->create_kem_netlist(fx.design(), t, &error), nullptr) << error;
  }
  NLX_FIXTURE fx{"ZX1S"};
  REG_LUT_REG c{fx};  // slack 550 / hold 308 at r2.D with a 1000 ps clock
};

TEST_F(plekutils_timing, PortAndNodeSlacksOfAKnownPath)
{
  analyse(1000);
  EXPECT_NE(iterm_timing_node(c.to_r2), nullptr);
  EXPECT_EQ(iterm_worst_slack(c.to_r2), 550);
  EXPECT_EQ(iterm_worst_hold_slack(c.to_r2), 308);
  EXPECT_EQ(iterm_hold_slack(c.to_r2, true), 308);
  EXPECT_EQ(oterm_worst_slack(out(c.lut)), 550);
  const NODE_SLACKS lut = get_node_slacks(c.lut);
  EXPECT_EQ(lut.input_setup, 550);
  // One path runs through the LUT, so its input and output share the same setup slack.
  EXPECT_EQ(lut.output_setup, 550);
  EXPECT_EQ(node_worst_slack(c.lut, false), 550);
  // With true the hold slacks join the minimum, so the result can be lower than the setup value
  // but not higher.
  EXPECT_LE(node_worst_slack(c.lut, true), 550);
  EXPECT_EQ(node_worst_slack(c.lut, true), std::min({lut.input_setup, lut.input_hold, lut.output_setup, lut.output_hold}));
  // The worst slack is 550, but positive values are reported as 0.
  EXPECT_EQ(design_wns(), 0) << "every domain meets its target";
  EXPECT_EQ(design_negative_wns_sum(), 0);
}

TEST_F(plekutils_timing, NegativeDomainsAddUp)
{
  analyse(300);  // 550 - 700
  EXPECT_EQ(iterm_worst_slack(c.to_r2), -150);
  EXPECT_EQ(design_wns(), -150);
  // There is one clock domain, so the sum equals its worst slack.
  EXPECT_EQ(design_negative_wns_sum(), -150);
}

// Counted from a level (a recompile's worst slack before on a design that
// met its clocks): a domain below it adds how far below it lies.
TEST_F(plekutils_timing, NegativeSumFromALevel)
{
  analyse(1000);  // worst slack 550
  // Each domain adds the smaller of 0 and its slack minus the level: 550 against 700 gives -150,
  // and against -100 nothing.
  const struct {
    int32_t level;
    int64_t sum;
  } rows[] = {{0, 0}, {550, 0}, {551, -1}, {700, -150}, {-100, 0}};
  for (const auto& r : rows) EXPECT_EQ(design_negative_wns_sum(r.level), r.sum) << r.level;
}

TEST_F(plekutils_timing, MissingValuesUseTheirOwnMarkers)
{
  // A LUT off every clocked path, and a node with no ports at all.
  NLX_ATOM_NODE* idle = fx.add_lut("idle", 2);
  NLX_ATOM_NODE* bare = NLX_ATOM_FACTORY::create_node(0, NLX_ATOM_TYPE_LCELL_COMB);
  fx.netlist().add_node(bare);
  analyse(1000);
  EXPECT_EQ(iterm_worst_slack(nullptr), PLEK_NO_SLACK);
  EXPECT_EQ(iterm_worst_hold_slack(nullptr), PLEK_NO_SLACK);
  EXPECT_EQ(oterm_worst_hold_slack(nullptr), PLEK_NO_SLACK);
  // This query marks a missing value with INT_MAX, which drops out of a minimum by itself; the
  // queries above return PLEK_NO_SLACK, which has to be tested for.
  EXPECT_EQ(iterm_hold_slack(nullptr, true), INT_MAX);
  EXPECT_EQ(iterm_timing_node(nullptr), nullptr);
  EXPECT_EQ(timing_node_worst_slack(nullptr), PLEK_NO_SLACK);
  EXPECT_EQ(iterm_worst_slack(in(idle, NLX_IPORT::DATAA)), PLEK_NO_SLACK) << "no clock domain is not INT_MAX";
  EXPECT_EQ(get_node_slacks(bare), NODE_SLACKS{});
  EXPECT_EQ(node_worst_slack(bare, true), INT_MAX);
}

TEST_F(plekutils_timing, WithoutATimingNetlist)
{
  EXPECT_EQ(get_timing_netlist(false), nullptr);
  EXPECT_THROW(get_timing_netlist(true), MSG_INTERNAL_ERROR_EXCEPTION);
  // Port queries insist on a timing netlist, while the node and design queries below fall back to
  // their empty values.
  EXPECT_THROW(iterm_worst_slack(c.to_r2), MSG_INTERNAL_ERROR_EXCEPTION);
  EXPECT_EQ(get_node_slacks(c.lut), NODE_SLACKS{});
  EXPECT_EQ(node_worst_slack(c.lut, false), INT_MAX);
  // A result of 0 can also mean that nothing was analysed, not just that timing is met.
  EXPECT_EQ(design_wns(), 0);
}

// The first two pairs are the setup and hold violations of the new and the old result, the last
// two their slacks. Total violations decide first, then hold violations, then setup slack, then
// hold slack; a full tie is not better. For example, {3, 2} against {4, 1} ties at 5 and loses on
// hold, 2 to 1.
TEST(plekutils_reroute, BetterResultRules)
{
  using P = std::pair<int, int>;
  struct CASE {
    const char* what;
    P a, b, c, d;
    bool better;
  };
  const CASE cases[] = {
      {"met beats any violation, whatever the slacks", {0, 0}, {1, 0}, {-500, -500}, {100, 100}, true},
      {"both met: higher setup slack", {0, 0}, {0, 0}, {20, 0}, {10, 50}, true},
      {"both met: setup tie, higher hold slack", {0, 0}, {0, 0}, {10, 6}, {10, 5}, true},
      {"both met: equal slacks", {0, 0}, {0, 0}, {10, 5}, {10, 5}, false},
      {"violation never beats met", {1, 0}, {0, 0}, {100, 100}, {-5, -5}, false},
      {"fewer violations in total", {2, 1}, {1, 3}, {0, 0}, {0, 0}, true},
      {"more violations in total", {2, 3}, {1, 3}, {9, 9}, {0, 0}, false},
      {"sums tie: smaller hold violation wins", {3, 2}, {4, 1}, {0, 0}, {0, 0}, false},
      {"sums tie: smaller hold violation wins (other way)", {4, 1}, {3, 2}, {0, 0}, {0, 0}, true},
      {"hold tie: higher setup slack", {3, 2}, {3, 2}, {5, 0}, {4, 0}, true},
      {"setup only: fewer in total", {2, 0}, {3, 0}, {0, 0}, {0, 0}, true},
      {"setup only, sums tie and equal: higher hold slack", {3, 0}, {3, 0}, {0, 7}, {0, 6}, true},
      {"hold against setup only, sums tie", {0, 3}, {3, 0}, {9, 9}, {0, 0}, false},
  };
  for (const CASE& k : cases) EXPECT_EQ(is_better_reroute_result(k.a, k.b, k.c, k.d), k.better) << k.what;
}

}  // namespace
