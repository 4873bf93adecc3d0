#include "plek_netlist_utils.h"

#include "plek_utils.h"

namespace {

// The device family of a netlist's atoms: that of its first atom, else of
// the box that holds it, else 0.
int netlist_family(const NLX_ATOM_NETLIST* netlist)
{
  if (!netlist) return 0;
  if (!netlist->raw_nodes().empty()) return netlist->raw_nodes().front()->get_device_family();
  if (const NLX_ATOM_NODE* box = netlist->get_parent_blackbox()) return box->get_device_family();
  return 0;
}

}  // namespace

NLX_ATOM_NODE* create_blackbox_node(NLX_ATOM_NETLIST& netlist, ARX_INSTANCE_NAME* name)
{
  NLX_ATOM_NODE* node = NLX_ATOM_FACTORY::create_node(netlist_family(&netlist), NLX_ATOM_TYPE_BLACKBOX);
  PLEK_ASSERT(node);
  NLX_ATOM_BLACKBOX box(node);  // checks that the node is a box
  node->set_instance_name(name);
  netlist.add_node(node, false);
  return node;
}

NLX_ATOM_NODE* create_boundary_port_node(NLX_ATOM_NETLIST* netlist, ARX_INSTANCE_NAME* name, bool input)
{
  // The factory makes the one input (type 20) and one output (type 3) as the
  // node's unordered ports and sets bit 4 or 5.
  NLX_ATOM_NODE* node = NLX_ATOM_FACTORY::create_boundary_port(netlist_family(netlist), input);
  PLEK_ASSERT(node);
  node->set_instance_name(name);
  if (netlist) netlist->add_node(node, false);
  return node;
}

PLEK_PORT_PAIR<NLX_ATOM_ITERM> add_blackbox_input_port(NLX_ATOM_NETLIST& netlist, NLX_ATOM_NODE* box,
                                                       const std::string& port_name, ARX_INSTANCE_NAME* port_node_name)
{
  NLX_ATOM_NODE* port_node = create_boundary_port_node(&netlist, port_node_name, true);
  NLX_ATOM_ITERM* port = box->insert_unordered_fanin_term(NLX_IPORT::D);
  port->set_literal_index(uint16_t(box->get_input_count()));
  NLX_ATOM_BLACKBOX(box).set_port_by_name(port_name, port, nullptr);
  return {port, port_node};
}

PLEK_PORT_PAIR<NLX_ATOM_OTERM> add_blackbox_output_port(NLX_ATOM_NETLIST& netlist, NLX_ATOM_NODE* box,
                                                        const std::string& port_name,
                                                        ARX_INSTANCE_NAME* port_node_name,
                                                        ARX_INSTANCE_NAME* oterm_name)
{
  NLX_ATOM_NODE* port_node = create_boundary_port_node(&netlist, port_node_name, false);
  NLX_ATOM_OTERM* port = box->insert_unordered_fanout_term(NLX_OPORT::BOUNDARY);
  port->set_literal_index(uint16_t(box->get_output_count()));
  port->set_instance_name(oterm_name);
  NLX_ATOM_BLACKBOX(box).set_port_by_name(port_name, nullptr, port);
  return {port, port_node};
}

NLX_ATOM_ITERM* create_input_term(NLX_ATOM_NODE* atom, DB_INPUT_PORT_TYPE iport, uint16_t i)
{
  if (atom->get_input_term_by_type(iport, i) != nullptr)
    MSG_INTERNAL_ERROR::report("atom->get_input_term_by_type(iport, i) == nullptr", PLEK_TAG, "plek_utils", __LINE__);
  // The netlist puts the port in the type's ordered slot when the node has
  // one (and it is free), else at the end of the unordered ports.
  NLX_ATOM_ITERM* term = atom->create_input_term(iport, i);
  term->set_usage_as(iport);
  return term;
}

NLX_ATOM_OTERM* create_output_term(NLX_ATOM_NODE* atom, DB_OUTPUT_PORT_TYPE oport, uint16_t i)
{
  NLX_ATOM_OTERM* term = atom->create_output_term(oport, i);
  term->set_port_type(oport);
  return term;
}
