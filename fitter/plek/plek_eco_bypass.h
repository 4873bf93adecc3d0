// Bypass-register removal. The edit words
//   remove_bypass_ff <register>, remove_internal_bypass_ff <register>,
//   remove_all_bypass_ff [maximum], remove_all_internal_bypass_ff
// take registers that only pass their data input through out of the design.
#pragma once

#include <string>

class NLX_ATOM_NODE;
class PLEK_ECO_LUR;

// Why the node is no bypass register ("" when it is one): a register whose
// inputs are exactly a driven data input (not driven by a hierarchy node)
// and a driven clock, whose output feeds no hierarchy node, in a modifiable
// partition.
std::string bypass_register_problem(const NLX_ATOM_NODE* node);
bool is_bypass_register(const NLX_ATOM_NODE* node);

// Joins the register's data driver to its fan-outs (each with the data
// input's global type) and deletes it. False, with the reason posted, for a
// register that is no bypass register.
bool remove_bypass_ff(PLEK_ECO_LUR& lur, NLX_ATOM_NODE* node);
// The same for a register fed inside its logic element (its data input has
// no routing): its output routing moves to the data driver. Undone (false)
// when the logic element it leaves is illegal.
bool remove_internal_bypass_ff(PLEK_ECO_LUR& lur, NLX_ATOM_NODE* node);
