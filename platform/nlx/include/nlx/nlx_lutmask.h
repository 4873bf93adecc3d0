// LUT masks: bit i of the table is the output for input combination i, and
// variable v is bit v of i. Tables cover variables 0..5 (DATAA..DATAF).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class NLX_LUTMASK {
public:
  NLX_LUTMASK() = default;
  NLX_LUTMASK(uint32_t inputs, uint64_t table) { set_value(inputs, table); }

  // Keeps only the bits an `inputs`-variable table uses (2^inputs bits,
  // replicated up to 64 so the table reads the same for unused variables).
  void set_value(uint32_t inputs, uint64_t table);
  uint32_t get_num_inputs() const { return m_inputs; }
  uint64_t get_value() const { return m_table; }

  // The table of variable v alone (0xAAAA... for v = 0) over `inputs` variables.
  static NLX_LUTMASK imask(uint32_t inputs, uint32_t v);
  static uint64_t variable_mask(uint32_t v);

  NLX_LUTMASK operator~() const;
  void invert() { *this = ~*this; }
  bool is_gnd() const { return m_table == 0; }
  bool is_vcc() const { return m_table == ~0ull; }
  // Exchanges variables a and b.
  void switch_inputs(uint32_t a, uint32_t b);
  // Moves variable v to variable order[v] (order: a permutation of 0..5), so
  // that the table computes the same function of the moved inputs.
  void permute_inputs(const std::array<uint32_t, 6>& order);
  // The table with variable v inverted.
  void invert_input(uint32_t v);
  // The output for an input combination.
  bool evaluate(uint32_t combination) const { return (m_table >> (combination & 63)) & 1u; }
  // Whether the function depends on variable v.
  bool depends_on(uint32_t v) const;

  // A 6-input table from four 16-bit quarter tables (b0 in the low bits).
  static NLX_LUTMASK get_sub_lutmask_from_4luts(uint16_t b0, uint16_t b1, uint16_t b2, uint16_t b3);

  // Parses an equation over A..F with ! & ^ | ( ) and the constants 0 / 1
  // (also VCC / GND)
  // (precedence ! > & > ^ > |). `six_inputs` true makes a 6-input table;
  // otherwise the table has as many inputs as the highest variable used.
  // Returns false (leaving the mask unchanged) on anything else.
  bool set_equation(std::string_view text, bool six_inputs = true);

  bool operator==(const NLX_LUTMASK&) const = default;

private:
  uint32_t m_inputs = 0;
  uint64_t m_table = 0;
};
