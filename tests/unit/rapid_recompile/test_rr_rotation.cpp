// The truth-table permutation behind the LUT input order of the ALE
// rotation: the signal on variable v moves to variable order[v] and the
// function stays the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "plek_eco_masks.h"
#include "plek_eco_recompile_rotation.h"

namespace {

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
