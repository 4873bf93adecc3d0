// Readable Boolean equations of LUT truth tables.
//
// The printer reads a table the way the LUT-equation report always has:
// input k (letter 'A' + k) is true at the positions whose index has bit k
// clear, so bit 0 is the output with every input true. The back end's
// tables (nlx_lutmask.h) read variable v as bit v of the index; convert them
// with `lutmask_to_printer_order` first.
//
// The equation is a recursive Shannon decomposition that splits, at every
// level, on the cheapest input, writes exclusive-or chains as such, drops
// inputs the function does not depend on and carries a don't-care set so
// that a term covered by another is not written twice. Operators: "!",
// " & ", " ^ ", " | " (C precedence), "(", ")" and "1"; the constant
// functions print as "VCC" and "GND".
#pragma once

#include <cstdint>
#include <string>

namespace PLEK_LUT_EQUATION {

constexpr int MAX_LUT_INPUT_SIZE = 6;

// All ones for n inputs (n = 0..6).
uint64_t vcc_mask(int n);
bool is_mask_vcc(uint64_t mask, int n);
bool is_mask_gnd(uint64_t mask);
// The positions below 2^n whose index has bit k set.
uint64_t imask(int n, int k);
// The (n-1)-input tables formed by the positions with bit k of the index set
// (clear), in increasing position order.
uint64_t set_half(uint64_t mask, int n, int k);
uint64_t clear_half(uint64_t mask, int n, int k);
bool is_independent_of_input(uint64_t mask, int n, int k);
bool is_xor_decomposable(uint64_t mask, int n, int k);
bool is_one_sided(uint64_t mask, uint64_t dont_care, int n, int k);

int split_cost(uint64_t mask, int n, int k);
int choose_split_input(uint64_t mask, int n);

// The equation of an n-input table (n = 1..6) over the letters A.. .
std::string lutmask_to_equation(uint64_t mask, int n);

// A back-end 6-input table (variable v = bit v of the index) in the
// printer's reading (position i holds the output at position 63 - i).
uint64_t lutmask_to_printer_order(uint64_t table);

}  // namespace PLEK_LUT_EQUATION
