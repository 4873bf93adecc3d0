// Pieces of the ALE rotation: the truth-table permutation behind the LUT
// input order (the signal on variable v moves to variable order[v] and the
// function stays the same), the LAB contexts with their carry-chain ALPs, and
// the budget cost.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"
#include "place_db/place_db.h"
#include "place_db/place_db_fixture.h"
#include "plek_eco_masks.h"
#include "plek_eco_recompile_rotation.h"

namespace {

using FIXTURE_SOURCE = PLACE_DB_FIXTURE_SOURCE;

// A LUT at sub-location `sub` of the LAB at X6 Y4; with `chain`, a carry-chain cell.
NLX_ATOM_NODE* lut_at(NLX_FIXTURE& f, int sub, bool chain = false)
{
  NLX_ATOM_NODE* n = f.add_lut("l" + std::to_string(sub), 2);
  EXPECT_EQ(f.place(n, "X6_Y4_N" + std::to_string(sub)), "");
  if (chain) f.connect(f.add_lut("c" + std::to_string(sub), 2), n, NLX_IPORT::ARITH);
  return n;
}

TEST(RapidRecompileRotation, CarryChainAlpsStayAndTheOthersArePositionsInOrder)
{
  NLX_FIXTURE f("ZX1S");
  ASSERT_TRUE(f.ok()) << f.error();
  FIXTURE_SOURCE source(f);
  PLACE_DB db(&source, f.die());
  for (int alp : {0, 3, 9}) lut_at(f, 6 * alp);
  for (int alp : {2, 5}) lut_at(f, 6 * alp, true);
  LAB_PERMUTATION_CONTEXT c(f.die(), db, 6, 4);
  EXPECT_TRUE(c.movable);
  EXPECT_EQ(c.m_atom_vector.size(), 5u);
  EXPECT_EQ(c.chain_alps, (std::unordered_set<int>{2, 5}));
  EXPECT_EQ(c.perm, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(c.alp_of_position(2), 3);
  EXPECT_EQ(c.alp_of_position(7), 9);
  EXPECT_EQ(c.text(), "LAB_IMAGE(6,4) chain_ales=2");
  EXPECT_NE(c.slots[18], nullptr);
  EXPECT_EQ(c.slots[1], nullptr);

  // Chain cells in all ALPs but one: nothing left to exchange.
  for (int alp : {1, 4, 6, 7, 8}) lut_at(f, 6 * alp + 3, true);
  LAB_PERMUTATION_CONTEXT most(f.die(), db, 6, 4);
  EXPECT_EQ(most.chain_alps.size(), 7u);
  EXPECT_TRUE(most.movable);  // ALPs 0, 3 and 9 hold plain cells only
  lut_at(f, 6 * 0 + 3, true);
  lut_at(f, 6 * 3 + 3, true);
  LAB_PERMUTATION_CONTEXT one_left(f.die(), db, 6, 4);
  EXPECT_FALSE(one_left.movable);
  // A tile that is no LAB, and a LAB without atoms, are not movable.
  EXPECT_FALSE(LAB_PERMUTATION_CONTEXT(f.die(), db, 0, 4).movable);
  EXPECT_FALSE(LAB_PERMUTATION_CONTEXT(f.die(), db, 7, 5).movable);
}

TEST(RapidRecompileRotation, BudgetCostCountsOveragesAboveTheMarginAndACachedSourceNeverAsksTheEngine)
{
  NLX_FIXTURE f("ZX1S");
  ASSERT_TRUE(f.ok()) << f.error();
  FIXTURE_SOURCE source(f);
  PLACE_DB db(&source, f.die());
  NLX_ATOM_NODE* s = f.add_lut("s", 2);
  NLX_ATOM_NODE* l = lut_at(f, 0);
  NLX_ATOM_ITERM* a = f.connect(s, l, NLX_IPORT::DATAA);
  NLX_ATOM_ITERM* b = f.connect(s, l, NLX_IPORT::DATAB);
  LAB_PERMUTATION_CONTEXT c(f.die(), db, 6, 4);
  std::vector<LAB_PERMUTATION_CONTEXT*> contexts{&c};
  RR_DELAY_SOURCE delays;  // no engine: a cached source must not need one
  delays.cache[a] = 500;
  std::unordered_map<const NLX_ATOM_ITERM*, int32_t> budgets{{a, 620}, {b, 100}};
  // 120 below the budget: nothing; b has no cached delay: 0, not counted.
  EXPECT_EQ(ale_iterm_cost(contexts, false, budgets, delays), 0);
  EXPECT_EQ(current_delay_of_iterm(delays, b), 0u);
  // 10 above the budget: 130.
  budgets[a] = 490;
  EXPECT_EQ(ale_iterm_cost(contexts, false, budgets, delays), 130);
  delays.cache[b] = 300;
  EXPECT_EQ(ale_iterm_cost(contexts, false, budgets, delays), 130 + 320);
}

TEST(RapidRecompileRotation, BudgetIsTheDelayAtWhichTheSlackReachesTheLevel)
{
  struct CASE {
    int32_t slack, delay, level, budget;
  };
  const CASE cases[] = {
      {-200, 700, 0, 500},              // failing design: the delay that meets timing
      {300, 700, 0, 1000},              // passing, counted from 0: the whole slack
      {2570, 400, 2910, 120},           // the change cost 340 ps of a 2910 ps slack: under the smallest budget
      {2570, 700, 2910, 360},           // ... so a connection with 700 ps must lose 340 of them
      {3000, 700, 2910, 790},           // better than the level: room to spare
      {INT32_MAX, 700, -5, INT32_MAX},  // no overflow
      {INT32_MIN, 700, 10, 120},
  };
  for (const CASE& c : cases)
    EXPECT_EQ(delay_budget(c.slack, c.delay, c.level, 120), c.budget) << c.slack << " " << c.delay << " " << c.level;
}

// The table's value when variable v reads bit v of `inputs`.
bool eval(uint64_t table, uint32_t inputs) { return (table >> inputs) & 1u; }

TEST(RapidRecompileRotation, PermutedTableComputesTheSameFunctionOfTheMovedSignals)
{
  std::mt19937_64 random(7);
  std::vector<int> order(6);
  std::iota(order.begin(), order.end(), 0);
  for (int round = 0; round < 200; ++round) {
    const uint64_t table = random();
    std::shuffle(order.begin(), order.end(), random);
    const uint64_t moved = permute_truth_table(table, order);
    // Signals s0..s5 on the old variables; after the move signal v sits on order[v].
    for (uint32_t signals = 0; signals < 64; ++signals) {
      uint32_t at_new = 0;
      for (int v = 0; v < 6; ++v)
        if ((signals >> v) & 1u) at_new |= 1u << order[size_t(v)];
      ASSERT_EQ(eval(moved, at_new), eval(table, signals)) << "round " << round;
    }
  }
}

TEST(RapidRecompileRotation, OneExchangeIsTheSwapOfTwoVariablesAndTheIdentityChangesNothing)
{
  const uint64_t table = 0x0123456789abcdefull;
  EXPECT_EQ(permute_truth_table(table, {0, 1, 2, 3, 4, 5}), table);
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 6; ++b) {
      std::vector<int> order = {0, 1, 2, 3, 4, 5};
      std::swap(order[size_t(a)], order[size_t(b)]);
      EXPECT_EQ(permute_truth_table(table, order), truth_table_swap_variables(table, a, b)) << a << " " << b;
    }
  // A move and its inverse give the table back.
  const std::vector<int> order = {3, 0, 5, 1, 4, 2};
  std::vector<int> inverse(6);
  for (int v = 0; v < 6; ++v) inverse[size_t(order[size_t(v)])] = v;
  EXPECT_EQ(permute_truth_table(permute_truth_table(table, order), inverse), table);
}

}  // namespace
