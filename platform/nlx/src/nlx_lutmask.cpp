/*
 * Turns equations such as "A & !B" into truth tables of up to six inputs and rearranges the inputs
 * of such tables. Bit i of a table is the function's value when input v equals bit v of i. The
 * parser computes directly on whole 64-bit tables, one grammar level per operator, so no syntax
 * tree is built. set_value then repeats a smaller table over all 64 entries, which lets the input
 * operations below loop over 64 entries whatever the input count.
 */
#include "nlx/nlx_lutmask.h"

#include <cctype>

namespace {
uint64_t replicate(uint32_t inputs, uint64_t table)
{
  // Six inputs fill the word already, and a width of 64 would make the shift below undefined.
  if (inputs >= 6) return table;
  uint32_t width = 1u << inputs;
  uint64_t part = table & ((1ull << width) - 1ull);
  uint64_t out = 0;
  // With 2 inputs and table 0x8 the width is 4, and the sixteen copies give 0x8888888888888888.
  for (uint32_t s = 0; s < 64; s += width) out |= part << s;
  return out;
}

// Recursive-descent equation parser over 64-bit truth tables.
class EQUATION_PARSER {
public:
  explicit EQUATION_PARSER(std::string_view t) : m_text(t) {}
  bool parse(uint64_t& out, int& max_var)
  {
    if (!expr_or(out)) return false;
    skip();
    max_var = m_max_var;
    // Text left over after a complete expression is an error, so "A B" fails although "A" alone
    // parses.
    return m_pos == m_text.size();
  }

private:
  void skip()
  {
    while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
  }
  bool eat(char c)
  {
    skip();
    if (m_pos < m_text.size() && m_text[m_pos] == c) {
      ++m_pos;
      return true;
    }
    return false;
  }
  bool expr_or(uint64_t& v)
  {
    if (!expr_xor(v)) return false;
    while (eat('|')) {
      uint64_t r;
      if (!expr_xor(r)) return false;
      v |= r;
    }
    return true;
  }
  bool expr_xor(uint64_t& v)
  {
    if (!expr_and(v)) return false;
    while (eat('^')) {
      uint64_t r;
      if (!expr_and(r)) return false;
      v ^= r;
    }
    return true;
  }
  bool expr_and(uint64_t& v)
  {
    if (!unary(v)) return false;
    while (eat('&')) {
      uint64_t r;
      if (!unary(r)) return false;
      v &= r;
    }
    return true;
  }
  bool unary(uint64_t& v)
  {
    // Parentheses come back through here as well as chains of '!', so this bounds the whole
    // recursion. The count falls again on return: it measures nesting, not length.
    if (++m_depth > 200) return false;
    bool ok;
    if (eat('!')) {
      ok = unary(v);
      v = ~v;
    } else {
      ok = primary(v);
    }
    --m_depth;
    return ok;
  }
  bool primary(uint64_t& v)
  {
    skip();
    if (m_pos >= m_text.size()) return false;
    char c = m_text[m_pos];
    if (c == '(') {
      ++m_pos;
      if (!expr_or(v)) return false;
      return eat(')');
    }
    // The constant functions as the equation printer writes them.
    if (m_text.substr(m_pos, 3) == "VCC" || m_text.substr(m_pos, 3) == "GND") {
      v = m_text[m_pos] == 'V' ? ~0ull : 0;
      m_pos += 3;
      return true;
    }
    ++m_pos;
    if (c >= 'A' && c <= 'F') {
      int var = c - 'A';
      if (var > m_max_var) m_max_var = var;
      v = NLX_LUTMASK::variable_mask(uint32_t(var));
      return true;
    }
    if (c == '0') {
      v = 0;
      return true;
    }
    if (c == '1') {
      v = ~0ull;
      return true;
    }
    return false;
  }
  std::string_view m_text;
  size_t m_pos = 0;
  int m_max_var = -1;
  int m_depth = 0;
};
}  // namespace

void NLX_LUTMASK::set_value(uint32_t inputs, uint64_t table)
{
  m_inputs = inputs > 6 ? 6 : inputs;
  m_table = replicate(m_inputs, table);
}

uint64_t NLX_LUTMASK::variable_mask(uint32_t v)
{
  // Bit i of masks[v] is bit v of i, so A & B is 0xAAAA... & 0xCCCC... = 0x8888..., true just
  // where both low index bits are set.
  static constexpr uint64_t masks[6] = {0xAAAAAAAAAAAAAAAAull, 0xCCCCCCCCCCCCCCCCull, 0xF0F0F0F0F0F0F0F0ull,
                                        0xFF00FF00FF00FF00ull, 0xFFFF0000FFFF0000ull, 0xFFFFFFFF00000000ull};
  return v < 6 ? masks[v] : 0;
}

NLX_LUTMASK NLX_LUTMASK::imask(uint32_t inputs, uint32_t v) { return NLX_LUTMASK(inputs, variable_mask(v)); }

NLX_LUTMASK NLX_LUTMASK::operator~() const { return NLX_LUTMASK(m_inputs, ~m_table); }

void NLX_LUTMASK::switch_inputs(uint32_t a, uint32_t b)
{
  if (a == b || a >= 6 || b >= 6) return;
  uint64_t out = 0;
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t ba = (i >> a) & 1u, bb = (i >> b) & 1u;
    // Entry i moves to the index with bits a and b exchanged: for a=0, b=1, entry 1 goes to entry
    // 2.
    uint32_t j = (i & ~((1u << a) | (1u << b))) | (ba << b) | (bb << a);
    if ((m_table >> i) & 1u) out |= 1ull << j;
  }
  m_table = out;
}

// Old input v is read from new input order[v]. The modulo keeps the shift within the six inputs.
void NLX_LUTMASK::permute_inputs(const std::array<uint32_t, 6>& order)
{
  uint64_t out = 0;
  for (uint32_t j = 0; j < 64; ++j) {
    uint32_t i = 0;
    for (uint32_t v = 0; v < 6; ++v)
      if ((j >> (order[v] % 6)) & 1u) i |= 1u << v;
    if ((m_table >> i) & 1u) out |= 1ull << j;
  }
  m_table = out;
}

void NLX_LUTMASK::invert_input(uint32_t v)
{
  if (v >= 6) return;
  uint64_t out = 0;
  for (uint32_t i = 0; i < 64; ++i)
    if ((m_table >> (i ^ (1u << v))) & 1u) out |= 1ull << i;
  m_table = out;
}

// An input matters if inverting it changes the table. For v of 6 or more invert_input does
// nothing, so the answer is false.
bool NLX_LUTMASK::depends_on(uint32_t v) const
{
  NLX_LUTMASK m = *this;
  m.invert_input(v);
  return m.m_table != m_table;
}

NLX_LUTMASK NLX_LUTMASK::get_sub_lutmask_from_4luts(uint16_t b0, uint16_t b1, uint16_t b2, uint16_t b3)
{
  // Index bits 4 and 5 choose the quarter: b1 serves E=1, F=0 and b2 serves E=0, F=1.
  return NLX_LUTMASK(6, uint64_t(b0) | uint64_t(b1) << 16 | uint64_t(b2) << 32 | uint64_t(b3) << 48);
}

bool NLX_LUTMASK::set_equation(std::string_view text, bool six_inputs)
{
  uint64_t table = 0;
  int max_var = -1;
  EQUATION_PARSER p(text);
  if (!p.parse(table, max_var)) return false;
  // The count follows the highest variable, not how many occur: "C" alone gives 3 inputs and a
  // constant gives 0. A failed parse returns earlier and leaves the mask as it was.
  set_value(six_inputs ? 6 : uint32_t(max_var + 1), table);
  return true;
}
