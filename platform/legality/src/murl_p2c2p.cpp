/*
 * Recognises registers next to I/O atoms in the flattened netlist and gathers warnings about how
 * they are connected. A register is P2C when an I/O atom drives its D input and C2P when one of
 * its outputs reaches an I/O atom, so it can be both. The warning check does not test this itself:
 * the caller passes the type, and can get the strict flag from the device's base family. No state
 * is kept between calls.
 */
#include "legality/murl_p2c2p.h"

#include "dev/dev_device.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"

namespace MURL_P2C2P {

namespace {

bool is_periphery(const NLX_ATOM_NODE* node) { return node && node->is_io(); }

// Null when D is missing or has no source; is_periphery accepts that null.
const NLX_ATOM_NODE* data_source(const NLX_ATOM_NODE* node)
{
  const NLX_ATOM_ITERM* d = node->get_input_term_by_type(NLX_IPORT::D);
  const NLX_ATOM_OTERM* source = d ? d->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
  return source ? source->get_my_node() : nullptr;
}

std::vector<const NLX_ATOM_ITERM*> sinks(const NLX_ATOM_NODE* node)
{
  std::vector<const NLX_ATOM_ITERM*> out;
  for (const NLX_ATOM_OTERM* o : node->oterms())
    for (const NLX_ATOM_ITERM* t : o->cfanout(NLX_TRAVERSE_FLATTEN)) out.push_back(t);
  return out;
}

}  // namespace

bool is_p2c(const NLX_ATOM_NODE* node) { return node && node->is_ff() && is_periphery(data_source(node)); }

bool is_c2p(const NLX_ATOM_NODE* node)
{
  if (!node || !node->is_ff()) return false;
  for (const NLX_ATOM_ITERM* t : sinks(node))
    if (is_periphery(t->get_my_node())) return true;
  return false;
}

bool requires_strict_p2c_multi_fanout_check(const DEV_BASIC_INFO& info) { return info.get_base_family_enum() != 52; }

std::vector<DEPOP_WARNING_TYPE> check_atom_for_possible_legality(const NLX_ATOM_NODE* node, DEPOP_TYPE type,
                                                                 bool strict_p2c_multi_fanout)
{
  std::vector<DEPOP_WARNING_TYPE> warnings;
  if (!node) return warnings;
  for (const NLX_ATOM_ITERM* t : node->iterms()) {
    // Any other connected input counts as a secondary signal, even one tied to a constant, and the
    // break keeps it to one warning.
    if (t->get_port_type() == NLX_IPORT::D || t->get_port_type() == NLX_IPORT::CLK) continue;
    if (t->get_source(NLX_TRAVERSE_LOCAL) || t->is_vcc_or_gnd()) {
      warnings.push_back(SECONDARY_SIGNAL_USAGE);
      break;
    }
  }
  const std::vector<const NLX_ATOM_ITERM*> out = sinks(node);
  const NLX_ATOM_NODE* source = data_source(node);
  if (type == DEPOP_P2C) {
    // Stays false for a register with no sinks, so that is reported as well as one feeding only
    // I/O.
    bool drives_core = false;
    for (const NLX_ATOM_ITERM* t : out) drives_core = drives_core || !is_periphery(t->get_my_node());
    if (!drives_core) warnings.push_back(DISCONNECTED_CORE_REGISTER);
    if (strict_p2c_multi_fanout && out.size() > 1) warnings.push_back(MULTI_FANOUT);
    if (is_periphery(source)) {
      // Counts sinks on other nodes: an I/O atom feeding this register and two others gives 2, but
      // still one warning.
      size_t others = 0;
      for (const NLX_ATOM_OTERM* o : source->oterms())
        for (const NLX_ATOM_ITERM* t : o->cfanout(NLX_TRAVERSE_FLATTEN)) others += t->get_my_node() != node;
      if (others > 0) warnings.push_back(PERIPHERY_SOURCE_OTHER_FANOUT);
      if (source->get_parent_netlist() != node->get_parent_netlist()) warnings.push_back(PARTITION_BOUNDARY_CROSSING);
    }
  } else {
    // For this type the same warning means that D has no source.
    if (!source) warnings.push_back(DISCONNECTED_CORE_REGISTER);
    if (out.size() > 1) warnings.push_back(MULTI_FANOUT);
    for (const NLX_ATOM_ITERM* t : out)
      if (is_periphery(t->get_my_node()) && t->get_my_node()->get_parent_netlist() != node->get_parent_netlist()) {
        warnings.push_back(PARTITION_BOUNDARY_CROSSING);
        break;
      }
  }
  return warnings;
}

}  // namespace MURL_P2C2P
