// Adding nodes and ports to an atom netlist the same way everywhere: black
// boxes (a partition inside its parent netlist), boundary-port nodes (one port
// of a partition inside the partition's own netlist), a black-box port with
// the boundary-port node that mirrors it, and single input or output ports of
// a port type and literal index.
#pragma once

#include <cstdint>
#include <string>

#include "nlx/nlx_netlist.h"

// The new black box (in `netlist`, named `name`).
NLX_ATOM_NODE* create_blackbox_node(NLX_ATOM_NETLIST& netlist, ARX_INSTANCE_NAME* name);
// A boundary-port node with one input (type 20) and one output (type 3) and
// node bit 4 (input) or 5 (output); added to `netlist` when one is given.
NLX_ATOM_NODE* create_boundary_port_node(NLX_ATOM_NETLIST* netlist, ARX_INSTANCE_NAME* name, bool input);

// A black-box port and the boundary-port node made for it (in `netlist`, the
// partition's own netlist).
template <class TERM>
struct PLEK_PORT_PAIR {
  TERM* port = nullptr;
  NLX_ATOM_NODE* boundary_port = nullptr;
};
// The new port's literal index is the box's count of ports of that direction
// after it is made; it is registered on the box under `port_name`.
PLEK_PORT_PAIR<NLX_ATOM_ITERM> add_blackbox_input_port(NLX_ATOM_NETLIST& netlist, NLX_ATOM_NODE* box,
                                                       const std::string& port_name, ARX_INSTANCE_NAME* port_node_name);
PLEK_PORT_PAIR<NLX_ATOM_OTERM> add_blackbox_output_port(NLX_ATOM_NETLIST& netlist, NLX_ATOM_NODE* box,
                                                        const std::string& port_name,
                                                        ARX_INSTANCE_NAME* port_node_name,
                                                        ARX_INSTANCE_NAME* oterm_name);

// A new input port of the type and literal index, in the type's ordered slot
// when the node has one, else appended to the unordered ports. A node that
// already has that port is an internal error.
NLX_ATOM_ITERM* create_input_term(NLX_ATOM_NODE* node, DB_INPUT_PORT_TYPE type, uint16_t literal);
// The output twin; an existing port of the type and index is not checked.
NLX_ATOM_OTERM* create_output_term(NLX_ATOM_NODE* node, DB_OUTPUT_PORT_TYPE type, uint16_t literal);
