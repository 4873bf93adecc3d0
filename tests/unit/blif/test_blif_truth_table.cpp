/*
 * Checks a truth table of up to six inputs held as a 64-bit mask, in which bit `a` is the output
 * for assignment `a` and input i is bit i of `a`. Fixed masks pin that encoding, while seeded
 * random tables are resized and reordered and then compared with the original over every
 * assignment. `old_assignment()` carries the ordering convention: new input j of `permuted(order)`
 * reads old input `order[j]`, and rotations and swaps are checked by writing them as such orders.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "blif/blif_truth_table.h"
#include "msg/msg.h"

namespace {

// Bit j of the result is bit order[j] of `assignment`: the assignment of the
// old inputs that corresponds to a new assignment under permuted(order).
uint64_t old_assignment(uint64_t new_assignment, const std::vector<int>& order)
{
  // With order {2, 0, 1}, new assignment 3 has bits 0 and 1 set; they land on old bits 2 and 0,
  // giving 5.
  uint64_t old = 0;
  for (size_t j = 0; j < order.size(); ++j)
    if ((new_assignment >> j) & 1u) old |= 1ull << order[j];
  return old;
}

std::vector<BLIF_TRUTH_TABLE> random_tables(int inputs, int count)
{
  // A fixed seed per width makes a failure repeatable.
  std::mt19937_64 random(1234 + inputs);
  std::vector<BLIF_TRUTH_TABLE> tables;
  // The draw is a full 64 bits, so narrow tables rely on the constructor to drop the bits past
  // 2^inputs.
  for (int i = 0; i < count; ++i) tables.emplace_back(inputs, random());
  return tables;
}

TEST(BlifTruthTable, VariablesAndConstants)
{
  // Input 0 is true at the odd assignments, so each hex digit is 1010; input 5 is true from 32 to
  // 63, the upper half.
  EXPECT_EQ(BLIF_TRUTH_TABLE::variable(6, 0).mask(), 0xAAAAAAAAAAAAAAAAull);
  EXPECT_EQ(BLIF_TRUTH_TABLE::variable(6, 5).mask(), 0xFFFFFFFF00000000ull);
  EXPECT_EQ(BLIF_TRUTH_TABLE::variable(2, 1).mask(), 0xCull);
  // Without a width the constant has no inputs, hence a single mask bit.
  EXPECT_EQ(BLIF_TRUTH_TABLE::constant(true).mask(), 1u);
  EXPECT_EQ(BLIF_TRUTH_TABLE::constant(true, 3).mask(), 0xFFu);
  EXPECT_EQ(BLIF_TRUTH_TABLE::constant(true, 6).mask(), ~0ull);
  EXPECT_TRUE(BLIF_TRUTH_TABLE::constant(false, 4).is_constant());
  EXPECT_FALSE(BLIF_TRUTH_TABLE::variable(4, 3).is_constant());
  // Bits beyond the table are dropped.
  EXPECT_EQ(BLIF_TRUTH_TABLE(2, 0xFF8).mask(), 0x8u);
  EXPECT_EQ(BLIF_TRUTH_TABLE(2, 0x8), BLIF_TRUTH_TABLE(2, 0xF8));
}

TEST(BlifTruthTable, EvaluateIgnoresUpperAssignmentBits)
{
  const BLIF_TRUTH_TABLE and2(2, 0x8);
  EXPECT_TRUE(and2.evaluate(3));
  EXPECT_FALSE(and2.evaluate(2));
  EXPECT_TRUE(and2.evaluate(0x7));  // input 2 does not exist
  const BLIF_TRUTH_TABLE and6(6, 0x8000000000000000ull);
  EXPECT_TRUE(and6.evaluate(63));
  EXPECT_FALSE(and6.evaluate(62));
}

TEST(BlifTruthTable, ReplicatedMaskReadsTheSameForUnusedInputs)
{
  // The four bits of a 2-input table repeat 16 times to fill the word.
  EXPECT_EQ(BLIF_TRUTH_TABLE(2, 0x8).replicated_mask(), 0x8888888888888888ull);
  EXPECT_EQ(BLIF_TRUTH_TABLE::constant(true).replicated_mask(), ~0ull);
  EXPECT_EQ(BLIF_TRUTH_TABLE(5, 0x12345678).replicated_mask(), 0x1234567812345678ull);
  for (const auto& t : random_tables(3, 20)) {
    const BLIF_TRUTH_TABLE wide = t.resized(6);
    // Bits 3 to 5 of `a` only pick one of eight equal copies of the 8-bit table, so `a & 7`
    // decides the output.
    for (uint64_t a = 0; a < 64; ++a) EXPECT_EQ(wide.evaluate(a), t.evaluate(a & 7));
    EXPECT_EQ(wide.resized(3), t);
  }
}

TEST(BlifTruthTable, DependsOn)
{
  // a & c over three inputs: b is unused.
  const BLIF_TRUTH_TABLE t(3, 0xA0);
  // 0xA0 sets bits 5 (101) and 7 (111): a and c are both true, with b either way.
  EXPECT_TRUE(t.depends_on(0));
  EXPECT_FALSE(t.depends_on(1));
  EXPECT_TRUE(t.depends_on(2));
  // An input past the table's width is answered with false, not treated as misuse.
  EXPECT_FALSE(t.depends_on(5));
  for (int n = 1; n <= 6; ++n)
    for (int v = 0; v < n; ++v) {
      const auto var = BLIF_TRUTH_TABLE::variable(n, v);
      for (int u = 0; u < 6; ++u) EXPECT_EQ(var.depends_on(u), u == v) << n << " " << v << " " << u;
    }
}

// Every reordering must keep the function: evaluating the new table at an
// assignment equals evaluating the old one at the matching old assignment.
TEST(BlifTruthTable, PermuteRotateSwapKeepTheFunction)
{
  for (int n = 1; n <= 6; ++n) {
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    std::mt19937 random(static_cast<unsigned>(n));
    for (const auto& t : random_tables(n, 10)) {
      std::shuffle(order.begin(), order.end(), random);
      const auto p = t.permuted(order);
      for (uint64_t a = 0; a < (1u << n); ++a) ASSERT_EQ(p.evaluate(a), t.evaluate(old_assignment(a, order)));

      // The range passes every width in both directions, so negative shifts and more than a full
      // turn are covered.
      for (int k = -7; k <= 7; ++k) {
        const auto r = t.rotated(k);
        // Old input i is new input (i + k) mod n, so new input j reads old input (j - k) mod n.
        std::vector<int> rotation(static_cast<size_t>(n));
        // `%` keeps the sign of the dividend, hence the added n. For n = 3, j = 0, k = 2: -2 % 3
        // is -2, plus 3 is 1, so new input 0 reads old input 1.
        for (int j = 0; j < n; ++j) rotation[static_cast<size_t>(j)] = (((j - k) % n) + n) % n;
        for (uint64_t a = 0; a < (1u << n); ++a) ASSERT_EQ(r.evaluate(a), t.evaluate(old_assignment(a, rotation)));
      }
      EXPECT_EQ(t.rotated(n), t);

      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
          // The loops include a == b, where a swap must change nothing.
          EXPECT_EQ(t.swapped(a, b).swapped(a, b), t);
          std::vector<int> swap_order(static_cast<size_t>(n));
          for (int i = 0; i < n; ++i) swap_order[static_cast<size_t>(i)] = i;
          std::swap(swap_order[static_cast<size_t>(a)], swap_order[static_cast<size_t>(b)]);
          EXPECT_EQ(t.swapped(a, b), t.permuted(swap_order));
        }
    }
  }
}

TEST(BlifTruthTable, KnownRotations)
{
  // Input 0 alone over three inputs, rotated by one, is input 1 alone.
  EXPECT_EQ(BLIF_TRUTH_TABLE::variable(3, 0).rotated(1), BLIF_TRUTH_TABLE::variable(3, 1));
  EXPECT_EQ(BLIF_TRUTH_TABLE::variable(3, 2).rotated(1), BLIF_TRUTH_TABLE::variable(3, 0));
  EXPECT_EQ(BLIF_TRUTH_TABLE::variable(6, 5).rotated(-5), BLIF_TRUTH_TABLE::variable(6, 0));
  // a & !b becomes b & !a.
  EXPECT_EQ(BLIF_TRUTH_TABLE(2, 0x2).swapped(0, 1), BLIF_TRUTH_TABLE(2, 0x4));
}

TEST(BlifTruthTable, InvertedAndText)
{
  EXPECT_EQ(BLIF_TRUTH_TABLE(2, 0x8).inverted(), BLIF_TRUTH_TABLE(2, 0x7));
  EXPECT_EQ(BLIF_TRUTH_TABLE(6, 0).inverted().mask(), ~0ull);
  EXPECT_EQ(BLIF_TRUTH_TABLE(2, 0x8).to_string(), "2'h8");
  // Sixteen mask bits print as four digits, leading zeros kept.
  EXPECT_EQ(BLIF_TRUTH_TABLE(4, 0x80).to_string(), "4'h0080");
  EXPECT_EQ(BLIF_TRUTH_TABLE(6, 0xAAAAAAAAAAAAAAAAull).to_string(), "6'hAAAAAAAAAAAAAAAA");
  EXPECT_EQ(BLIF_TRUTH_TABLE().to_string(), "0'h0");
}

TEST(BlifTruthTable, MisuseIsAnInternalError)
{
  // Has to precede the first misuse: in test mode an internal error arrives as an exception that
  // EXPECT_THROW can catch. Both settings are put back below for the tests that run later in the
  // process.
  MSG_INTERNAL_ERROR::set_test_mode(true);
  msg_set_printing(false);
  const BLIF_TRUTH_TABLE t(3, 0x80);
  const std::array<int, 3> repeated = {0, 0, 1};
  const std::array<int, 2> short_order = {0, 1};
  EXPECT_THROW(BLIF_TRUTH_TABLE(7, 0), MSG_INTERNAL_ERROR_EXCEPTION);
  EXPECT_THROW(t.permuted(repeated), MSG_INTERNAL_ERROR_EXCEPTION);
  EXPECT_THROW(t.permuted(short_order), MSG_INTERNAL_ERROR_EXCEPTION);
  EXPECT_THROW(t.swapped(0, 3), MSG_INTERNAL_ERROR_EXCEPTION);
  EXPECT_THROW(t.resized(2), MSG_INTERNAL_ERROR_EXCEPTION);  // depends on input 2
  MSG_INTERNAL_ERROR::set_test_mode(false);
  msg_set_printing(true);
}

}  // namespace
