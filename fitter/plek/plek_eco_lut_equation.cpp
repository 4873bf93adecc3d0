// The LUT equation printer (see plek_eco_lut_equation.h).
#include "plek_eco_lut_equation.h"

#include <array>

#include "plek_utils.h"

namespace PLEK_LUT_EQUATION {

namespace {

// The letters of the inputs of the function being printed, input k at place k.
struct LETTERS {
  std::array<char, MAX_LUT_INPUT_SIZE> letter{'A', 'B', 'C', 'D', 'E', 'F'};
  // Only the first size letters count; places beyond it may hold stale copies after a removal.
  int size = MAX_LUT_INPUT_SIZE;
};

// The letters with input k removed; the letters of the higher inputs move
// down one place.
LETTERS remove_input_letter(const LETTERS& letters, int k)
{
  // Removing input 1 from A B C D leaves A C D with size 3, so letters stay in step with the half
  // masks, which drop the same input.
  LETTERS out = letters;
  int j = k;
  for (; j + 1 < out.size; ++j) out.letter[size_t(j)] = out.letter[size_t(j + 1)];
  // Fails when k was not below size, as the loop then never runs and j stays too high.
  if (!(j == out.size - 1)) PLEK_INTERNAL_ERROR("j == size - 1");
  --out.size;
  return out;
}

// Gathers the blocks of 2^k positions whose index has bit k equal to `bit`.
uint64_t half(uint64_t mask, int n, int k, int bit)
{
  // The result is a mask over n - 1 inputs. For mask 0xCA with n = 3 and k = 1, blocks are two
  // bits wide: bit 1 gathers positions 2, 3, 6, 7 into 0xE, and bit 0 gathers 0, 1, 4, 5 into 0x2.
  if (n > MAX_LUT_INPUT_SIZE || k < 0 || k >= n) PLEK_INTERNAL_ERROR("Problem with the mask or LUT size in imask");
  const int block = 1 << k;
  const uint64_t block_bits = block == 64 ? ~0ull : (1ull << block) - 1;
  const int pairs = (1 << n) / (2 * block);
  uint64_t out = 0;
  for (int p = 0; p < pairs; ++p) {
    const uint64_t part = (mask >> (2 * p * block + bit * block)) & block_bits;
    out |= part << (p * block);
  }
  return out;
}

// Recurses through choose_split_input and decomposition_cost, and ends because each round has one
// input fewer.
int cost_of(uint64_t mask, int n) { return split_cost(mask, n, choose_split_input(mask, n)); }

// The zero test looks at all 64 bits, so masks must have no bits set above position 2^n - 1.
bool is_constant(uint64_t mask, int n) { return is_mask_vcc(mask, n) || is_mask_gnd(mask); }

// Steps 4 to 6 of the cost: f neither constant nor independent of k.
int decomposition_cost(uint64_t f, int n, int k)
{
  const uint64_t s = set_half(f, n, k);
  const uint64_t c = clear_half(f, n, k);
  // In the XOR case one half is the complement of the other, so only one needs printing. A
  // constant half likewise adds nothing beyond the letter.
  if (is_xor_decomposable(f, n, k) || is_constant(s, n - 1)) return cost_of(c, n - 1) + 1;
  if (is_constant(c, n - 1)) return cost_of(s, n - 1) + 1;
  return cost_of(s, n - 1) + 1 + cost_of(c, n - 1);
}

// Prints f, which must not be constant, split on input k; positions set in d may come out either
// way. Index bits are inverted: a set bit k means input k is false, so set_half is the function
// with the letter false. For n = 2, mask 1 prints "A & B".
void print(std::string& out, uint64_t f, uint64_t d, int n, int k, const LETTERS& letters);

// Writes the term of a half (mask `g`, don't-cares `dg`) after "!c & " or
// "c & " as the Shannon step does; `prefix` is skipped when `covered`.
void print_side(std::string& out, uint64_t g, uint64_t dg, int n, const std::string& prefix, bool covered,
                const LETTERS& rest)
{
  const int j = choose_split_input(g, n);
  // A one-sided function prints as a single product, which needs no parentheses after " & ".
  const bool one_sided = is_one_sided(g, dg, n, j);
  bool open = false;
  if (!covered) {
    out += prefix;
    out += " & ";
    if (!one_sided) {
      out += '(';
      open = true;
    }
  }
  print(out, g, dg, n, j, rest);
  if (open) out += ')';
}

void print(std::string& out, uint64_t f, uint64_t d, int n, int k, const LETTERS& letters)
{
  if (!((n <= MAX_LUT_INPUT_SIZE) && (n >= 0))) PLEK_INTERNAL_ERROR("(size <= MAX_LUT_INPUT_SIZE) && (size >= 0)");
  if (!((k <= n) && (k >= 0))) PLEK_INTERNAL_ERROR("(pos <= size) && (pos >= 0)");
  const char c = letters.letter[size_t(k)];
  if (n == 1) {
    if (is_mask_vcc(f, n)) PLEK_INTERNAL_ERROR("!is_mask_vcc(lut_mask, size)");
    if (is_mask_gnd(f)) PLEK_INTERNAL_ERROR("!is_mask_gnd(lut_mask, size)");
    // Position 1 is the letter being false, so mask 2 is the negated letter and mask 1 the plain
    // one.
    if (f == 2) out += '!';
    out += c;
    return;
  }
  const int m = n - 1;
  const LETTERS rest = remove_input_letter(letters, k);
  if (is_xor_decomposable(f, n, k)) {
    const uint64_t g = clear_half(f, n, k);
    // The remaining half is printed once for both values of c, so a position is free only if it is
    // free in both halves.
    const uint64_t d2 = clear_half(d, n, k) & set_half(d, n, k);
    const int j = choose_split_input(g, m);
    const bool x = is_xor_decomposable(g, m, j);
    const uint64_t e = g & ~d2;
    const uint64_t u = g | d2;
    // True when the rest comes down to one literal, which needs no parentheses. Mask 6 with n = 2
    // prints "!A ^ !B".
    const bool single = (set_half(e, m, j) == 0 && is_mask_vcc(clear_half(u, m, j), m - 1)) ||
                        (clear_half(e, m, j) == 0 && is_mask_vcc(set_half(u, m, j), m - 1));
    out += '!';
    out += c;
    out += (x || single) ? " ^ " : " ^ (";
    print(out, g, d2, m, j, rest);
    if (!x && !single) out += ')';
    return;
  }
  if (is_independent_of_input(f, n, k)) {
    const uint64_t s = set_half(f, n, k);
    print(out, s, 0, m, choose_split_input(s, m), rest);
    return;
  }
  // Shannon split: F with c false, T with c true.
  uint64_t ff = set_half(f, n, k), df = set_half(d, n, k);
  uint64_t tt = clear_half(f, n, k), dt = clear_half(d, n, k);
  // Uses the don't-cares to make a half constant where they allow it, which lets the steps below
  // drop a term or a letter.
  auto tidy = [m](uint64_t& g, uint64_t& dg) {
    if ((g & ~dg) == 0) {
      g = dg = 0;
    } else if (is_mask_vcc(g | dg, m)) {
      g = vcc_mask(m);
      dg = 0;
    }
  };
  tidy(ff, df);
  tidy(tt, dt);
  // If F lies within T, F can be printed without "!c", and what it covers becomes free in T. F
  // then applies for both values of c, so its own don't-cares must go, or it could add ones
  // outside T. The same holds with the roles swapped. For mask 7 with n = 2 this gives "B | A". If
  // both halves are equal, only T is printed.
  const uint64_t h = ff & tt;
  if (h == ff) {
    dt |= ff;
    df = 0;
  }
  if (h == tt) df |= tt;
  const uint64_t et = h == tt ? 0 : dt;
  const std::string negated = std::string("!") + c;
  if ((ff & ~df) != 0) {
    if (is_mask_vcc(ff | df, m))
      out += h == ff ? std::string("1") : negated;
    else
      print_side(out, ff, df, m, negated, h == ff, rest);
    if ((tt & ~et) == 0) return;
    out += " | ";
  } else if ((tt & ~et) == 0) {
    return;
  }
  if (is_mask_vcc(tt | et, m)) {
    if (h == tt)
      out += '1';
    else
      out += c;
    return;
  }
  print_side(out, tt, et, m, std::string(1, c), h == tt, rest);
}

}  // namespace

uint64_t vcc_mask(int n)
{
  if (n > MAX_LUT_INPUT_SIZE || n < 0) PLEK_INTERNAL_ERROR("Too many inputs for vcc_mask()");
  // Shifting a 64-bit value by 64 is undefined, so six inputs need their own case. Two inputs give
  // 15, and zero inputs give 1.
  return n == MAX_LUT_INPUT_SIZE ? ~0ull : (1ull << (1u << n)) - 1;
}

bool is_mask_vcc(uint64_t mask, int n)
{
  const uint64_t ones = vcc_mask(n);
  return (mask & ones) == ones;
}

bool is_mask_gnd(uint64_t mask) { return mask == 0; }

uint64_t imask(int n, int k)
{
  if (n > MAX_LUT_INPUT_SIZE || k < 0 || k >= n) PLEK_INTERNAL_ERROR("Problem with the mask or LUT size in imask");
  // Sets the positions whose index has bit k: n = 3 and k = 1 give 0xCC.
  uint64_t out = 0;
  for (int i = 0; i < (1 << n); ++i)
    if (i & (1 << k)) out |= 1ull << i;
  return out;
}

uint64_t set_half(uint64_t mask, int n, int k) { return half(mask, n, k, 1); }
uint64_t clear_half(uint64_t mask, int n, int k) { return half(mask, n, k, 0); }

bool is_independent_of_input(uint64_t mask, int n, int k) { return set_half(mask, n, k) == clear_half(mask, n, k); }

bool is_xor_decomposable(uint64_t mask, int n, int k)
{
  const uint64_t s = set_half(mask, n, k);
  const uint64_t c = clear_half(mask, n, k);
  // The halves must be complements. The zero tests exclude a function that is just the letter or
  // its negation, where the halves are complementary constants.
  return s != 0 && c != 0 && is_mask_vcc(s ^ c, n - 1);
}

bool is_one_sided(uint64_t mask, uint64_t dont_care, int n, int k)
{
  const uint64_t r = mask & ~dont_care;
  return set_half(r, n, k) == 0 || clear_half(r, n, k) == 0;
}

int split_cost(uint64_t mask, int n, int k)
{
  if (is_constant(mask, n)) return 0;
  if (n == 1) return 1;
  if (is_independent_of_input(mask, n, k)) return 0;
  return decomposition_cost(mask, n, k);
}

int choose_split_input(uint64_t mask, int n)
{
  if (n <= 1) return 0;
  int best = 0;
  int best_cost = 0;
  const bool constant = is_constant(mask, n);
  for (int k = 0; k < n; ++k) {
    const int cost = constant || is_independent_of_input(mask, n, k) ? 0 : decomposition_cost(mask, n, k);
    // Cost 0 marks an input not worth splitting on, so it never wins. The strict comparison gives
    // ties to the lowest input.
    if (cost != 0 && (best_cost == 0 || cost < best_cost)) {
      best = k;
      best_cost = cost;
    }
  }
  return best;
}

std::string lutmask_to_equation(uint64_t mask, int n)
{
  // Constants are answered here because print reports an internal error if one reaches its
  // single-input step.
  if (is_mask_vcc(mask, n)) return "VCC";
  if (is_mask_gnd(mask)) return "GND";
  std::string out;
  LETTERS letters;
  // Must equal n, since each split removes one letter and one input together.
  letters.size = n;
  print(out, mask, 0, n, choose_split_input(mask, n), letters);
  return out;
}

// Reversing all 64 positions inverts the six index bits, which turns a table where a set index bit
// means a true input into the order print expects. Position 0 moves to 63.
uint64_t lutmask_to_printer_order(uint64_t table)
{
  uint64_t out = 0;
  for (int i = 0; i < 64; ++i)
    if ((table >> i) & 1u) out |= 1ull << (63 - i);
  return out;
}

}  // namespace PLEK_LUT_EQUATION
