// The truth-table arithmetic of the LUT-mask words, and the rotations: after
// any sequence of input rotations the node computes the same function of the
// signals on its input wires.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <random>
#include <vector>

#include "nlx/nlx_lutmask.h"
#include "nlx/nlx_types.h"
#include "plek_eco_masks.h"

namespace {

bool bit(uint64_t t, unsigned i) { return (t >> i) & 1u; }

// The reference swap: output at i is the input table at i with bits a and b exchanged.
uint64_t swap_by_definition(uint64_t t, int a, int b)
{
  uint64_t out = 0;
  for (unsigned i = 0; i < 64; ++i) {
    unsigned j = i;
    const unsigned ba = (i >> a) & 1u, bb = (i >> b) & 1u;
    j = (j & ~((1u << a) | (1u << b))) | (ba << b) | (bb << a);
    out |= uint64_t(bit(t, j)) << i;
  }
  return out;
}

std::vector<uint64_t> sample_tables()
{
  std::mt19937_64 rng(7);
  std::vector<uint64_t> tables = {0, ~0ull, 0x8000000000000001ull, 0x6996966996696996ull, 0xCAFEBABEDEADBEEFull};
  for (int i = 0; i < 12; ++i) tables.push_back(rng());
  return tables;
}

// Applies the transpositions that take the identity to `perm` (perm[v] = the
// wire on variable v at the end), calling `rotate(a, b)` for each exchange of
// the connections of variables a and b; returns the wire on each variable.
template <class ROTATE>
std::array<int, 6> realise_permutation(const std::array<int, 6>& perm, ROTATE rotate)
{
  std::array<int, 6> wire{0, 1, 2, 3, 4, 5};
  for (int v = 0; v < 6; ++v) {
    if (wire[v] == perm[v]) continue;
    const int u = int(std::find(wire.begin(), wire.end(), perm[v]) - wire.begin());
    rotate(v, u);
    std::swap(wire[v], wire[u]);
  }
  return wire;
}

// The function seen at the output: table t' over variables whose wires are
// `wire`, against the original table t over wires 0..5.
void expect_same_function(uint64_t original, uint64_t rotated, const std::array<int, 6>& wire, unsigned positions)
{
  for (unsigned w = 0; w < positions; ++w) {
    unsigned v = 0;
    for (int var = 0; var < 6; ++var) v |= ((w >> wire[var]) & 1u) << var;
    ASSERT_EQ(bit(rotated, v), bit(original, w)) << std::hex << original << " wires " << wire[0] << wire[1] << wire[2]
                                                 << wire[3] << wire[4] << wire[5] << " at " << w;
  }
}

}  // namespace

TEST(plekTruthTable, VariableMasksAndCofactors)
{
  for (int v = 0; v < 6; ++v)
    for (unsigned i = 0; i < 64; ++i) EXPECT_EQ(bit(truth_table_variable_mask(v), i), ((i >> v) & 1u) != 0);
  EXPECT_EQ(truth_table_variable_mask(6), 0u);
  EXPECT_EQ(truth_table_variable_mask(-1), 0u);
  for (uint64_t t : sample_tables())
    for (int v = 0; v < 6; ++v) {
      const uint64_t c0 = truth_table_cofactor0(t, v), c1 = truth_table_cofactor1(t, v);
      for (unsigned i = 0; i < 64; ++i) {
        EXPECT_EQ(bit(c0, i), bit(t, i & ~(1u << v)));
        EXPECT_EQ(bit(c1, i), bit(t, i | (1u << v)));
      }
      EXPECT_EQ(truth_table_shift_up(t, v), t << (1u << v));
      EXPECT_EQ(truth_table_shift_down(t, v), t >> (1u << v));
    }
}

TEST(plekTruthTable, SwapAgreesWithDefinitionAndLutMask)
{
  for (uint64_t t : sample_tables())
    for (int a = 0; a < 6; ++a)
      for (int b = 0; b < 6; ++b) {
        const uint64_t swapped = truth_table_swap_variables(t, a, b);
        EXPECT_EQ(swapped, swap_by_definition(t, a, b)) << a << " " << b;
        NLX_LUTMASK mask(6, t);
        mask.switch_inputs(uint32_t(a), uint32_t(b));
        EXPECT_EQ(mask.get_value(), swapped) << a << " " << b;
        EXPECT_EQ(truth_table_swap_variables(swapped, b, a), t);
      }
}

TEST(plekTruthTable, InputInversion)
{
  for (uint64_t t : sample_tables())
    for (int v = 0; v < 6; ++v) {
      uint64_t table = t;
      ASSERT_TRUE(absorb_input_inversion(table, v));
      for (unsigned i = 0; i < 64; ++i) EXPECT_EQ(bit(table, i), bit(t, i ^ (1u << v)));
      NLX_LUTMASK mask(6, t);
      mask.invert_input(uint32_t(v));
      EXPECT_EQ(mask.get_value(), table);
    }
  uint64_t table = 0x1234;
  EXPECT_FALSE(absorb_input_inversion(table, 6));
  EXPECT_FALSE(absorb_input_inversion(table, -1));
  EXPECT_EQ(table, 0x1234u);
}

// Every one of the 720 orders of the six inputs, reached by rotations of a
// plain LUT, leaves the function unchanged.
TEST(plekTruthTable, LutRotationsKeepTheFunctionForEveryPermutation)
{
  std::array<int, 6> perm{0, 1, 2, 3, 4, 5};
  int count = 0;
  do {
    for (uint64_t t : sample_tables()) {
      uint64_t table = t;
      const std::array<int, 6> wire = realise_permutation(perm, [&](int a, int b) {
        ASSERT_TRUE(lut_rotation_allowed(LUT_ROTATION_MODE::NORMAL, a, b));
        table = lut_rotation_mask(table, a, b, LUT_ROTATION_MODE::NORMAL);
      });
      ASSERT_EQ(wire, perm);
      expect_same_function(t, table, wire, 64);
    }
    ++count;
  } while (std::next_permutation(perm.begin(), perm.end()));
  EXPECT_EQ(count, 720);
}

// In arithmetic mode the two 4-input quarters of the low half hold the
// function; every order of DATAA..DATAD keeps both.
TEST(plekTruthTable, ArithmeticRotationsKeepBothQuarters)
{
  std::array<int, 4> perm4{0, 1, 2, 3};
  do {
    const std::array<int, 6> perm{perm4[0], perm4[1], perm4[2], perm4[3], 4, 5};
    for (uint64_t t : sample_tables()) {
      uint64_t table = t;
      const std::array<int, 6> wire = realise_permutation(perm, [&](int a, int b) {
        ASSERT_TRUE(lut_rotation_allowed(LUT_ROTATION_MODE::ARITHMETIC, a, b));
        table = lut_rotation_mask(table, a, b, LUT_ROTATION_MODE::ARITHMETIC);
      });
      expect_same_function(t, table, wire, 32);  // variable 5 = 0: the arithmetic half
      if (perm != std::array<int, 6>{0, 1, 2, 3, 4, 5}) {
        EXPECT_EQ(table >> 32, 0u);
      }
    }
  } while (std::next_permutation(perm4.begin(), perm4.end()));
  EXPECT_FALSE(lut_rotation_allowed(LUT_ROTATION_MODE::ARITHMETIC, 0, 4));
  EXPECT_FALSE(lut_rotation_allowed(LUT_ROTATION_MODE::ARITHMETIC, 1, 5));
}

// Extended LUTs rotate only DATAA/DATAB/DATAE among themselves (any order of
// the three), DATAC with DATAD in the half with variable 5 = 0, and DATAF
// with DATAG as variables 2 and 3 of the other half.
TEST(plekTruthTable, ExtendedRotations)
{
  std::array<int, 3> three{0, 1, 4};
  do {
    const std::array<int, 6> perm{three[0], three[1], 2, 3, three[2], 5};
    for (uint64_t t : sample_tables()) {
      uint64_t table = t;
      const std::array<int, 6> wire = realise_permutation(perm, [&](int a, int b) {
        const int g = std::min(a, b), l = std::max(a, b);
        ASSERT_TRUE(lut_rotation_allowed(LUT_ROTATION_MODE::EXTENDED, g, l)) << g << l;
        table = lut_rotation_mask(table, g, l, LUT_ROTATION_MODE::EXTENDED);
      });
      expect_same_function(t, table, wire, 64);
    }
  } while (std::next_permutation(three.begin(), three.end()));

  for (uint64_t t : sample_tables()) {
    const uint64_t cd = lut_rotation_mask(t, 2, 3, LUT_ROTATION_MODE::EXTENDED);
    EXPECT_EQ(cd >> 32, t >> 32);
    EXPECT_EQ(cd & 0xFFFFFFFFull, truth_table_swap_variables(t, 2, 3) & 0xFFFFFFFFull);
    const uint64_t fg = lut_rotation_mask(t, 5, 6, LUT_ROTATION_MODE::EXTENDED);
    EXPECT_EQ(fg & 0xFFFFFFFFull, t & 0xFFFFFFFFull);
    EXPECT_EQ(fg >> 32, truth_table_swap_variables(t, 2, 3) >> 32);
  }
  int allowed = 0;
  for (int g = 0; g < 8; ++g)
    for (int l = 0; l < 8; ++l) allowed += lut_rotation_allowed(LUT_ROTATION_MODE::EXTENDED, g, l);
  EXPECT_EQ(allowed, 5);
}

TEST(plekTruthTable, PortTables)
{
  const char* lut_names[] = {"DATAA", "DATAB", "DATAC", "DATAD", "DATAE", "DATAF", "DATAG", "DATAH"};
  for (int v = 0; v < 8; ++v) {
    EXPECT_EQ(lut_port_type_by_name(lut_names[v]), 12 + v);
    EXPECT_EQ(lut_port_variable(12 + v), v);
  }
  for (const char* bad : {"dataa", "DATAI", "", "A"}) EXPECT_EQ(lut_port_type_by_name(bad), -1) << bad;
  EXPECT_EQ(lut_port_variable(11), -1);
  EXPECT_EQ(lut_port_variable(20), -1);

  struct ROW {
    const char* name;
    int type;
    LM_PORT_POSITION position;
  };
  for (const ROW& r : {ROW{"A", 3690, {2, 0}}, ROW{"B", 3693, {2, 1}}, ROW{"C0", 3696, {0, 2}}, ROW{"D0", 3694, {0, 3}},
                       ROW{"E", 3691, {0, 4}}, ROW{"C1", 3689, {1, 2}}, ROW{"D1", 3697, {1, 3}}, ROW{"F", 3687, {1, 4}}}) {
    EXPECT_EQ(lm_port_type_by_name(r.name), r.type) << r.name;
    EXPECT_EQ(lm_port_position(r.type), r.position) << r.name;
    EXPECT_EQ(lm_port_type_at(r.position), r.type) << r.name;
  }
  EXPECT_EQ(lm_port_type_by_name("c0"), -1);
  EXPECT_FALSE(lm_port_position(12).valid());
  // The shared positions of a 6-LUT: C and D name the C1 / D1 ports.
  EXPECT_EQ(lm_port_type_at({2, 2}), 3689);
  EXPECT_EQ(lm_port_type_at({2, 3}), 3697);
  EXPECT_EQ(lm_port_type_at({2, 4}), -1);
  EXPECT_EQ(lm_port_type_at({0, 5}), -1);
}

// A fracturable logic module: two 5-input functions lo(A, B, C0, D0, E) and
// hi(A, B, C1, D1, F). Rotations inside one half keep both functions.
TEST(plekTruthTable, LogicModuleHalfRotations)
{
  using P = LM_PORT_POSITION;
  for (int half = 0; half < 2; ++half) {
    std::array<int, 3> order{2, 3, 4};
    do {
      const std::array<int, 6> perm{0, 1, order[0], order[1], order[2], 5};
      for (uint64_t t : sample_tables()) {
        uint64_t table = t;
        const std::array<int, 6> wire = realise_permutation(perm, [&](int a, int b) {
          table = lm_rotation_mask(table, P{half, a}, P{half, b});
        });
        // The rotated half computes the same function; the other half is untouched.
        for (unsigned w = 0; w < 32; ++w) {
          unsigned v = 0;
          for (int var = 0; var < 5; ++var) v |= ((w >> wire[var]) & 1u) << var;
          ASSERT_EQ(bit(table, 32 * half + v), bit(t, 32 * half + w));
          ASSERT_EQ(bit(table, 32 * (1 - half) + w), bit(t, 32 * (1 - half) + w));
        }
      }
    } while (std::next_permutation(order.begin(), order.end()));
  }
  // A with B: both halves at once.
  for (uint64_t t : sample_tables())
    EXPECT_EQ(lm_rotation_mask(t, P{2, 0}, P{2, 1}), truth_table_swap_variables(t, 0, 1));
}

// A logic module used as one 6-LUT f(A, B, C, D, E, F) with F as variable 5:
// every order of the six inputs reached by rotations through a shared input
// keeps the function.
TEST(plekTruthTable, LogicModuleSixLutRotationsForEveryPermutation)
{
  using P = LM_PORT_POSITION;
  // Variable v of the 6-LUT at its position in 6-LUT mode (C and D shared).
  const P positions[6] = {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {0, 4}, {1, 4}};
  std::array<int, 6> perm{0, 1, 2, 3, 4, 5};
  do {
    for (uint64_t t : sample_tables()) {
      uint64_t table = t;
      auto rotate = [&](int a, int b) { table = lm_rotation_mask(table, positions[a], positions[b]); };
      // Every exchange goes through A (a shared input): (a b) = (A a)(A b)(A a).
      const std::array<int, 6> wire = realise_permutation(perm, [&](int a, int b) {
        if (a == 0 || b == 0) {
          rotate(a, b);
        } else {
          rotate(0, a);
          rotate(0, b);
          rotate(0, a);
        }
      });
      ASSERT_EQ(wire, perm);
      expect_same_function(t, table, wire, 64);
    }
  } while (std::next_permutation(perm.begin(), perm.end()));
}
