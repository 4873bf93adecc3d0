/*
 * Finds carry chains by following carry outputs to carry inputs through hierarchy, and models the
 * sum and carry of one arithmetic cell. Whole chains are built by repeating the single-step
 * lookups backward, then forward.
 */
#include "nlx/cut_lcell.h"

#include <unordered_set>

#include "nlx/nlx_netlist.h"

bool CUT_LOGIC_MODULE_UTIL::is_atom_part_of_chain(const NLX_ATOM_NODE* node)
{
  if (!node || !node->is_logic_module()) return false;
  // Having the output is not enough: one of the two must reach a sink, looked up through
  // hierarchy.
  for (DB_OUTPUT_PORT_TYPE type : {NLX_OPORT::LM_4889, NLX_OPORT::LM_4893})
    if (NLX_ATOM_OTERM* chain = node->get_output_term_by_type(type, 0); chain && chain->has_fanout(NLX_TRAVERSE_FLATTEN))
      return true;
  return false;
}

NLX_ATOM_ITERM* CUT_LCELL_UTIL::get_carry_in(const NLX_ATOM_NODE* node)
{
  return node && node->is_lcell_comb() ? node->get_input_term_by_type(NLX_IPORT::ARITH, 0) : nullptr;
}

NLX_ATOM_OTERM* CUT_LCELL_UTIL::get_carry_out(const NLX_ATOM_NODE* node)
{
  return node && node->is_lcell_comb() ? node->get_output_term_by_type(NLX_OPORT::COUT, 0) : nullptr;
}

bool CUT_LCELL_UTIL::is_atom_part_of_chain(const NLX_ATOM_NODE* node)
{
  if (!node) return false;
  if (node->is_logic_module()) return CUT_LOGIC_MODULE_UTIL::is_atom_part_of_chain(node);
  if (!node->is_lcell_comb()) return false;
  NLX_ATOM_ITERM* cin = get_carry_in(node);
  NLX_ATOM_OTERM* cout = get_carry_out(node);
  return (cin && cin->get_source(NLX_TRAVERSE_FLATTEN)) || (cout && cout->has_fanout(NLX_TRAVERSE_FLATTEN));
}

bool CUT_LCELL_UTIL::is_arithmetic_cell(const NLX_ATOM_NODE* node)
{
  if (!node || !node->is_lcell_comb()) return false;
  // A carry or sum output marks the cell by its presence alone, connected or not; a carry input
  // counts only when something drives it.
  if (get_carry_out(node) || node->get_output_term_by_type(NLX_OPORT::SUMOUT, 0)) return true;
  NLX_ATOM_ITERM* cin = get_carry_in(node);
  return cin && cin->get_source(NLX_TRAVERSE_FLATTEN);
}

NLX_ATOM_NODE* CUT_LCELL_UTIL::get_chain_prev(const NLX_ATOM_NODE* node)
{
  NLX_ATOM_ITERM* cin = get_carry_in(node);
  NLX_ATOM_OTERM* src = cin ? cin->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
  if (!src || src->get_port_type() != NLX_OPORT::COUT) return nullptr;
  NLX_ATOM_NODE* prev = src->get_my_node();
  return prev && prev->is_lcell_comb() ? prev : nullptr;
}

NLX_ATOM_NODE* CUT_LCELL_UTIL::get_chain_next(const NLX_ATOM_NODE* node)
{
  NLX_ATOM_OTERM* cout = get_carry_out(node);
  if (!cout) return nullptr;
  for (NLX_ATOM_ITERM* sink : cout->fanout(NLX_TRAVERSE_FLATTEN)) {
    NLX_ATOM_NODE* next = sink->get_my_node();
    if (next && next->is_lcell_comb() && sink->get_port_type() == NLX_IPORT::ARITH && sink->get_literal_index() == 0)
      return next;
  }
  return nullptr;
}

std::vector<NLX_ATOM_NODE*> CUT_LCELL_UTIL::get_atoms_in_chain(NLX_ATOM_NODE* node)
{
  if (!node) return {};
  // Back to the head; a loop stops where it comes round again.
  std::unordered_set<const NLX_ATOM_NODE*> seen{node};
  NLX_ATOM_NODE* head = node;
  while (NLX_ATOM_NODE* prev = get_chain_prev(head)) {
    if (!seen.insert(prev).second) break;
    head = prev;
  }
  std::vector<NLX_ATOM_NODE*> chain{head};
  // The backward walk has already marked cells the forward walk must visit, so the set starts
  // afresh. In a loop A to B to C to A entered at B, the head becomes C and the result is C, A, B.
  seen = {head};
  for (NLX_ATOM_NODE* cell = get_chain_next(head); cell && seen.insert(cell).second; cell = get_chain_next(cell))
    chain.push_back(cell);
  return chain;
}

// Bits 0 to 15 of the table give a and bits 16 to 31 give b, both at the index in the low four
// data bits. With halves 0xAAAA and 0xCCCC, data 1 and carry-in 1, a is 1 and b is 0, so the sum
// is 0 and the carry 1.
CUT_CARRY_RESULT CUT_LCELL_UTIL::evaluate_arithmetic(uint64_t lut_table, uint32_t data, bool cin)
{
  const uint32_t index = data & 15u;
  const bool a = (lut_table >> index) & 1u;
  const bool b = (lut_table >> (16 + index)) & 1u;
  return {bool(a ^ b ^ cin), bool((a && b) || (a && cin) || (b && cin))};
}

uint64_t CUT_LCELL_UTIL::arithmetic_table(uint16_t a, uint16_t b)
{
  return uint64_t(a) | uint64_t(b) << 16;
}
