#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "nlx/nlx_lutmask.h"
#include "plek_eco_lut_equation.h"

using namespace PLEK_LUT_EQUATION;

namespace {

struct EXAMPLE {
  uint64_t mask;
  int inputs;
  const char* text;
};

// The printer's own examples: exact texts, term order and negated letters.
const EXAMPLE k_examples[] = {
    {0x5555555555555555ull, 6, "A"},
    {0xAAAAAAAAAAAAAAAAull, 6, "!A"},
    {0x1111111111111111ull, 6, "A & B"},
    {0x7777777777777777ull, 6, "B | A"},
    {0x6666666666666666ull, 6, "!A ^ !B"},
    {0x6969696969696969ull, 6, "!A ^ !B ^ C"},
    {0x1B1B1B1B1B1B1B1Bull, 6, "!A & C | A & B"},
    {0x1717171717171717ull, 6, "B & C | A & (C | B)"},
    {0x111F111F111F111Full, 6, "C & D | A & B"},
    {0x0000000000000001ull, 6, "A & B & C & D & E & F"},
    {0x8000000000000000ull, 6, "!A & !B & !C & !D & !E & !F"},
    {0x00000000FFFFFFFFull, 6, "F"},
    {~0ull, 6, "VCC"},
    {0, 6, "GND"},
    {7, 2, "B | A"},
    {0xE7, 3, "!A & (!C | B) | A & (!B | C)"},
    {0x48, 3, "!B & (!A ^ !C)"},
    {0x61, 3, "!A & B & !C | A & (!B ^ C)"},
    {0xE8, 3, "!A & (!B | !C) | !B & !C"},
    {1, 1, "A"},
    {2, 1, "!A"},
    {3, 1, "VCC"},
};

// The table an equation stands for in the printer's reading, through the
// back end's equation parser (whose reading is the mirror image).
uint64_t printer_table_of(const std::string& text)
{
  NLX_LUTMASK parsed;
  EXPECT_TRUE(parsed.set_equation(text, true)) << text;
  return lutmask_to_printer_order(parsed.get_value());
}

}  // namespace

TEST(LutEquation, ExamplesPrintExactly)
{
  for (const EXAMPLE& e : k_examples)
    EXPECT_EQ(lutmask_to_equation(e.mask, e.inputs), e.text) << std::hex << e.mask << " inputs " << e.inputs;
}

TEST(LutEquation, MaskPrimitives)
{
  const uint64_t vcc[] = {1, 3, 15, 255, 65535, 4294967295ull, ~0ull};
  for (int n = 0; n <= 6; ++n) EXPECT_EQ(vcc_mask(n), vcc[n]) << n;
  EXPECT_EQ(imask(3, 1), 0xCCull);
  EXPECT_EQ(imask(6, 5), 0xFFFFFFFF00000000ull);
  // Halves keep increasing position order; the higher inputs move down.
  EXPECT_EQ(set_half(0xE7, 3, 0), 0xDull);  // positions 1, 3, 5, 7
  EXPECT_EQ(clear_half(0xE7, 3, 0), 0xBull);  // positions 0, 2, 4, 6
  EXPECT_EQ(set_half(0x00000000FFFFFFFFull, 6, 5), 0u);
  EXPECT_EQ(clear_half(0x00000000FFFFFFFFull, 6, 5), 0xFFFFFFFFull);
  EXPECT_TRUE(is_independent_of_input(0x5555555555555555ull, 6, 3));
  EXPECT_TRUE(is_xor_decomposable(0x6, 2, 0));
  EXPECT_FALSE(is_xor_decomposable(0x7, 2, 0));
}

// Every printed equation stands for the table it was printed from: the
// edge masks, every 3-input function and random 6-input masks.
TEST(LutEquation, PrintedEquationsGiveTheSameTable)
{
  std::vector<uint64_t> masks = {0x5555555555555555ull, 0xAAAAAAAAAAAAAAAAull, 1, 0x8000000000000000ull,
                                 0x00000000FFFFFFFFull, 0xFFFFFFFF00000000ull, 0x6996966996696996ull,
                                 0x7FFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFEull, 0x0123456789ABCDEFull, ~0ull, 0};
  for (int v = 0; v < 6; ++v) masks.push_back(1ull << v), masks.push_back(~(1ull << (63 - v)));
  for (uint64_t t = 0; t < 256; ++t) masks.push_back(t * 0x0101010101010101ull);  // 3-input functions
  std::mt19937_64 random(20261214);
  for (int i = 0; i < 400; ++i) {
    uint64_t m = random();
    // Sparse and dense masks too: and / or of two draws.
    if (i % 3 == 1) m &= random();
    if (i % 3 == 2) m |= random();
    masks.push_back(m);
  }
  for (uint64_t m : masks) {
    const std::string text = lutmask_to_equation(m, 6);
    EXPECT_EQ(printer_table_of(text), m) << std::hex << m << ": " << text;
  }
}

TEST(LutEquation, BackEndTablesConvertToThePrinterReading)
{
  // Variable 0 (A) true is 0xAAAA... in the back end; the printer calls it A.
  EXPECT_EQ(lutmask_to_equation(lutmask_to_printer_order(NLX_LUTMASK::variable_mask(0)), 6), "A");
  EXPECT_EQ(lutmask_to_equation(lutmask_to_printer_order(NLX_LUTMASK::variable_mask(5)), 6), "F");
  NLX_LUTMASK and_ab;
  ASSERT_TRUE(and_ab.set_equation("A & B", true));
  EXPECT_EQ(lutmask_to_equation(lutmask_to_printer_order(and_ab.get_value()), 6), "A & B");
  EXPECT_EQ(lutmask_to_printer_order(lutmask_to_printer_order(0x0123456789ABCDEFull)), 0x0123456789ABCDEFull);
}
