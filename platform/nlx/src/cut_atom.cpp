/*
 * Classifies netlist nodes from their type, placement and register marks; a null node answers
 * false to both questions.
 */
#include "nlx/cut_atom.h"

#include "dev/dev_enums.h"
#include "nlx/nlx_netlist.h"

bool CUT_ATOM_UTIL::must_be_in_periphery(const NLX_ATOM_NODE* node)
{
  if (!node || node->is_hierarchical()) return false;
  if (node->is_io() || node->is_pll() || node->is_clkbuf() || node->is_clock_gate() || node->is_jtag()) return true;
  const uint16_t type = node->get_atom_type();
  if (type == NLX_ATOM_TYPE_NOC_INITIATOR || type == NLX_ATOM_TYPE_NOC_TARGET) return true;
  // An unplaced register, or one at a routing-element id, is ruled out before the element is read.
  return node->is_ff() && node->is_placed() && !nlx_location_is_routing_element(node->get_location_index()) &&
         node->get_location_element() == DEV_ELEMENT_IO;
}

bool CUT_ATOM_UTIL::is_volu_marked_reg(const NLX_ATOM_NODE* node) { return node && node->is_volu_register(); }
