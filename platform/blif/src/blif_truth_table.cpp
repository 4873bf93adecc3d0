/*
 * Stores a Boolean function of up to MAX_INPUTS inputs as one 64-bit mask, where bit r is the
 * output for the row whose binary digits are the input values, input 0 lowest. The constructor
 * clears the bits past the last row, and the factories and transformations build their results
 * through it, so their masks keep that rule. Swapping and rotating only build an input order and
 * leave the row shuffling to the general permutation. Resizing repeats the table over all 64 bits
 * and lets the constructor cut it.
 */
#include "blif/blif_truth_table.h"

#include <array>
#include <fmt/format.h>

#include "msg/msg.h"

namespace {

// Bit r of entry i equals bit i of r: entry 1 ends in binary 1100, as input 1 is high in rows 2
// and 3.
constexpr std::array<uint64_t, BLIF_TRUTH_TABLE::MAX_INPUTS> VARIABLE_MASKS = {
    0xAAAAAAAAAAAAAAAAull, 0xCCCCCCCCCCCCCCCCull, 0xF0F0F0F0F0F0F0F0ull,
    0xFF00FF00FF00FF00ull, 0xFFFF0000FFFF0000ull, 0xFFFFFFFF00000000ull,
};

bool valid_input_count(int n)
{
  return n >= 0 && n <= BLIF_TRUTH_TABLE::MAX_INPUTS;
}

}  // namespace

BLIF_TRUTH_TABLE::BLIF_TRUTH_TABLE(int num_inputs, uint64_t mask)
{
  MSG_ASSERT(valid_input_count(num_inputs), "BLIF");
  m_inputs = num_inputs;
  m_mask = mask & used_bits(num_inputs);
}

BLIF_TRUTH_TABLE BLIF_TRUTH_TABLE::constant(bool value, int num_inputs)
{
  return BLIF_TRUTH_TABLE(num_inputs, value ? ~0ull : 0ull);
}

BLIF_TRUTH_TABLE BLIF_TRUTH_TABLE::variable(int num_inputs, int input)
{
  MSG_ASSERT(input >= 0 && input < num_inputs, "BLIF");
  return BLIF_TRUTH_TABLE(num_inputs, variable_mask(input));
}

uint64_t BLIF_TRUTH_TABLE::variable_mask(int input)
{
  MSG_ASSERT(input >= 0 && input < MAX_INPUTS, "BLIF");
  return VARIABLE_MASKS[static_cast<size_t>(input)];
}

uint64_t BLIF_TRUTH_TABLE::used_bits(int num_inputs)
{
  MSG_ASSERT(valid_input_count(num_inputs), "BLIF");
  // Six inputs use all 64 bits, and shifting a 64-bit value by 64 is undefined, hence the separate
  // case. Two inputs give (1 << 4) - 1 = 0xF.
  return num_inputs == MAX_INPUTS ? ~0ull : (1ull << (1u << num_inputs)) - 1ull;
}

uint64_t BLIF_TRUTH_TABLE::replicated_mask() const
{
  uint64_t mask = m_mask;
  // Each step doubles the filled width: two inputs with mask 0x8 become 0x88, then 0x8888, up to
  // 64 bits.
  for (int width = 1 << m_inputs; width < 64; width *= 2) mask |= mask << width;
  return mask;
}

bool BLIF_TRUTH_TABLE::evaluate(uint64_t assignment) const
{
  // Assignment bits above the table's inputs are masked off, so callers may pass wider values.
  return (m_mask >> (assignment & ((1u << m_inputs) - 1u))) & 1u;
}

bool BLIF_TRUTH_TABLE::depends_on(int input) const
{
  MSG_ASSERT(input >= 0 && input < MAX_INPUTS, "BLIF");
  if (input >= m_inputs) return false;
  const uint64_t var = VARIABLE_MASKS[static_cast<size_t>(input)];
  const int shift = 1 << input;
  // The cofactor with the input at 1, moved onto the cofactor with it at 0.
  return ((m_mask & var) >> shift) != (m_mask & ~var & used_bits(m_inputs));
}

BLIF_TRUTH_TABLE BLIF_TRUTH_TABLE::inverted() const
{
  return BLIF_TRUTH_TABLE(m_inputs, ~m_mask);
}

BLIF_TRUTH_TABLE BLIF_TRUTH_TABLE::swapped(int a, int b) const
{
  MSG_ASSERT(a >= 0 && a < m_inputs && b >= 0 && b < m_inputs, "BLIF");
  std::array<int, MAX_INPUTS> order{};
  for (int i = 0; i < m_inputs; ++i) order[static_cast<size_t>(i)] = i;
  std::swap(order[static_cast<size_t>(a)], order[static_cast<size_t>(b)]);
  return permuted(std::span<const int>(order.data(), static_cast<size_t>(m_inputs)));
}

BLIF_TRUTH_TABLE BLIF_TRUTH_TABLE::permuted(std::span<const int> order) const
{
  MSG_ASSERT(order.size() == static_cast<size_t>(m_inputs), "BLIF");
  unsigned seen = 0;
  for (int old_input : order) {
    // With the size already checked, no repeats and no value out of range make the order a full
    // permutation.
    MSG_ASSERT(old_input >= 0 && old_input < m_inputs && !(seen & (1u << old_input)), "BLIF");
    seen |= 1u << old_input;
  }
  uint64_t mask = 0;
  const unsigned rows = 1u << m_inputs;
  // order[j] names the old input that new input j takes over. With order {1, 0} and mask 0x2, new
  // row 2 reads old row 1, giving 0x4.
  for (unsigned row = 0; row < rows; ++row) {
    unsigned old_row = 0;
    for (size_t j = 0; j < order.size(); ++j)
      if (row & (1u << j)) old_row |= 1u << order[j];
    if ((m_mask >> old_row) & 1u) mask |= 1ull << row;
  }
  return BLIF_TRUTH_TABLE(m_inputs, mask);
}

BLIF_TRUTH_TABLE BLIF_TRUTH_TABLE::rotated(int k) const
{
  if (m_inputs == 0) return *this;
  std::array<int, MAX_INPUTS> order{};
  // The second modulo brings negative k into range: k = -1 with three inputs gives 2.
  const int shift = ((k % m_inputs) + m_inputs) % m_inputs;
  // Old input i lands on new input (i + shift) mod n.
  for (int i = 0; i < m_inputs; ++i) order[static_cast<size_t>((i + shift) % m_inputs)] = i;
  return permuted(std::span<const int>(order.data(), static_cast<size_t>(m_inputs)));
}

BLIF_TRUTH_TABLE BLIF_TRUTH_TABLE::resized(int num_inputs) const
{
  MSG_ASSERT(valid_input_count(num_inputs), "BLIF");
  for (int i = num_inputs; i < m_inputs; ++i) MSG_ASSERT(!depends_on(i), "BLIF");
  // Replicating makes the table ignore the added inputs; cutting keeps the
  // part where the dropped (unused) inputs are 0.
  return BLIF_TRUTH_TABLE(num_inputs, replicated_mask());
}

std::string BLIF_TRUTH_TABLE::to_string() const
{
  // A hex digit covers four rows, so three inputs need two digits; the number before 'h counts
  // inputs, not bits.
  const int digits = m_inputs <= 2 ? 1 : 1 << (m_inputs - 2);
  return fmt::format("{}'h{:0{}X}", m_inputs, m_mask, digits);
}
