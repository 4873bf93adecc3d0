// Logic cells in carry chains.
//
// A chain cell is an LCELL_COMB whose carry-in (ARITH, index 0) is driven by
// the carry-out (COUT) of the cell before it; the head's carry-in is free or
// constant and the tail's carry-out has no sinks. A chain cell computes from
// its LUT mask two operands of DATAA..DATAD: a = the low quarter of the table
// (bits 0..15), b = the second quarter (bits 16..31); then
//   SUMOUT = a ^ b ^ cin      COUT = majority(a, b, cin)
// (cin is 0 when the carry-in is free). DATAE and DATAF are unused in a chain
// cell. COMBOUT stays the plain 6-input LUT output.
#pragma once

#include <cstdint>
#include <vector>

class NLX_ATOM_NODE;
class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;

struct CUT_CARRY_RESULT {
  bool sum = false;
  bool cout = false;
};

class CUT_LCELL_UTIL {
public:
  // A logic cell whose carry-in has a driver or whose carry-out has sinks,
  // or a logic module whose chain outputs have sinks
  // (CUT_LOGIC_MODULE_UTIL). False for null and every other node.
  static bool is_atom_part_of_chain(const NLX_ATOM_NODE* node);
  // The whole carry chain `node` belongs to, head first, following each
  // carry-out to the carry-in it drives. A node in no chain gives itself.
  // A malformed chain (a carry-out with several carry-in sinks, a loop) is
  // cut where it stops being a simple path: the first carry-in sink is
  // followed and no cell appears twice.
  static std::vector<NLX_ATOM_NODE*> get_atoms_in_chain(NLX_ATOM_NODE* node);
  // A logic cell that computes in arithmetic mode: it has a SUMOUT or COUT
  // output, or a driven carry-in (also a cell in no chain, such as a lone
  // adder bit). Its LUT mask is read as the two operand quarters.
  static bool is_arithmetic_cell(const NLX_ATOM_NODE* node);
  // The cell whose carry-out drives this cell's carry-in; null at a head.
  static NLX_ATOM_NODE* get_chain_prev(const NLX_ATOM_NODE* node);
  // The cell whose carry-in this cell's carry-out drives (the first such
  // sink); null at a tail.
  static NLX_ATOM_NODE* get_chain_next(const NLX_ATOM_NODE* node);
  // The carry-in term (ARITH index 0) of a logic cell; null otherwise.
  static NLX_ATOM_ITERM* get_carry_in(const NLX_ATOM_NODE* node);
  // The carry-out term (COUT index 0) of a logic cell; null when it has none.
  static NLX_ATOM_OTERM* get_carry_out(const NLX_ATOM_NODE* node);
  // The sum and carry of a chain cell with this LUT mask for the data
  // inputs `data` (bit v = DATA input v) and carry-in `cin`.
  static CUT_CARRY_RESULT evaluate_arithmetic(uint64_t lut_table, uint32_t data, bool cin);
  // The LUT table of a chain cell whose operands are a and b (16-bit tables
  // over DATAA..DATAD).
  static uint64_t arithmetic_table(uint16_t a, uint16_t b);
};

class CUT_LOGIC_MODULE_UTIL {
public:
  // A logic module whose chain outputs have sinks.
  static bool is_atom_part_of_chain(const NLX_ATOM_NODE* node);
};
