// The JTAG link of a logic analyzer's partition: the box ports whose names
// hold "_jtagpins_". Before the tap partition is exported, the logic on the
// paths between those ports and the edge of the surrounding netlist moves
// into the partition, so that the exported partition carries its own JTAG
// connection logic and only the edge stays outside.
#pragma once

#include <string>
#include <string_view>

class NLX_ATOM_NODE;

// Whether a box port name is one of the JTAG link.
bool glt_is_jtag_port_name(std::string_view port);

struct GLT_JTAG_MOVES {
  int inputs = 0;   // nodes moved from the input side
  int outputs = 0;  // nodes moved from the output side
  // Why a chain stopped before the edge (the first such chain): a node
  // that also feeds other logic, or with more than one connected input or
  // output, stays outside, and so does everything beyond it.
  std::string stopped;
};

// Moves, port by port (the last JTAG port first), the chain of single-input
// nodes between each JTAG input port of `box` and the edge of its netlist (a
// boundary port of that netlist or a pin of the design, an IO pad), the node
// next to the box first; and likewise the chain of single-output nodes
// between each JTAG output port and the edge. A moved node is named in the
// partition's namespace with its old path and sits just inside the
// boundary, between the port and the logic it fed before; outside, the
// edge connects to the port directly. Placement and routing records are not
// touched.
GLT_JTAG_MOVES glt_move_jtag_logic_into_partition(NLX_ATOM_NODE* box);

// Says what a move did: a debug line of the counts, and a warning naming
// why a chain stopped. `word` names the step ("glt_export").
void glt_post_jtag_moves(const char* word, const GLT_JTAG_MOVES& moves);
