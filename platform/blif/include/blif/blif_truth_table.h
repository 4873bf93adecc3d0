// Truth tables of up to six inputs: bit i of the mask is the output for the
// input assignment whose binary value is i, input 0 being the least
// significant bit (so input 0 alone is 0xAAAA...).
#pragma once

#include <cstdint>
#include <span>
#include <string>

class BLIF_TRUTH_TABLE {
public:
  static constexpr int MAX_INPUTS = 6;

  // The constant 0 of no inputs.
  BLIF_TRUTH_TABLE() = default;
  // `num_inputs` in 0..6 (anything else is an internal error); mask bits at
  // 2^num_inputs and above are dropped.
  BLIF_TRUTH_TABLE(int num_inputs, uint64_t mask);

  static BLIF_TRUTH_TABLE constant(bool value, int num_inputs = 0);
  // The function that passes input `input` through, over `num_inputs` inputs.
  static BLIF_TRUTH_TABLE variable(int num_inputs, int input);
  // The six-input mask of input `input` alone (0xAAAAAAAAAAAAAAAA for 0).
  static uint64_t variable_mask(int input);
  // The mask bits a table of `num_inputs` inputs uses (2^num_inputs ones).
  static uint64_t used_bits(int num_inputs);

  int num_inputs() const { return m_inputs; }
  uint64_t mask() const { return m_mask; }
  // The 2^n-bit pattern repeated across all 64 bits, so that the table reads
  // the same whatever the unused upper inputs are.
  uint64_t replicated_mask() const;

  // The output for an assignment (bit i = input i; bits from num_inputs() up are ignored).
  bool evaluate(uint64_t assignment) const;
  bool depends_on(int input) const;
  bool is_constant() const { return m_mask == 0 || m_mask == used_bits(m_inputs); }

  BLIF_TRUTH_TABLE inverted() const;
  // Exchanges inputs a and b.
  BLIF_TRUTH_TABLE swapped(int a, int b) const;
  // Reorders the inputs: new input j is old input order[j]. `order` must be a
  // permutation of 0..num_inputs()-1 (anything else is an internal error).
  BLIF_TRUTH_TABLE permuted(std::span<const int> order) const;
  // Old input i becomes new input (i + k) mod num_inputs(); k may be negative.
  BLIF_TRUTH_TABLE rotated(int k) const;
  // The same function over `num_inputs` inputs. Growing adds inputs it does
  // not depend on; shrinking is allowed only over inputs it does not depend
  // on (an internal error otherwise).
  BLIF_TRUTH_TABLE resized(int num_inputs) const;

  // "6'h8000000000000000": input count and the used bits in hexadecimal.
  std::string to_string() const;

  bool operator==(const BLIF_TRUTH_TABLE&) const = default;

private:
  int m_inputs = 0;
  uint64_t m_mask = 0;
};
