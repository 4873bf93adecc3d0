// The JTAG link of a logic analyzer's partition: the box ports whose names
// hold "_jtagpins_". Before the tap partition is exported, the logic on the
// paths between those ports and the edge of the surrounding netlist moves
// into the partition, so that the exported partition carries its own JTAG
// connection logic and only the edge stays outside.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// The ini switch that makes the export take the JTAG link's pins into the
// partition too. The tap revision of a design whose analyzer has no JTAG
// link yet sets it, so that the pins the revision's compile gives the
// analyzer travel with the partition.
inline constexpr const char* GLT_EXPORT_JTAG_PINS = "glt_export_jtag_pins";

// Moves the pins (IO pads) at the edge of the JTAG link of `box` into its
// partition, once the link's logic is inside: an input pin that drives only
// its JTAG port is fed by the port inside (its port input) and drives what
// the port drove there; an output pin that only its JTAG port feeds reads
// the buffer inside and drives the port's inner end. Outside, the ports are
// left unconnected. Answers the number of pins moved.
int glt_move_jtag_pins_into_partition(NLX_ATOM_NODE* box);

struct GLT_JTAG_PIN {
  std::string port;  // the box port
  std::string pin;   // the pin's name in the design
  bool input = true;
};

// The reverse at the import: each JTAG port of `box` unconnected outside
// whose inner end leads straight to a pin of the partition (the form the
// export above leaves) gets that pin as a pin of the design, moved into the
// box's parent netlist with its name (made unique there when taken) and its
// location, and connected to the port; inside, the port drives (or reads)
// the pin's buffer directly. A port whose inner end leads to no pin is left
// as it is. Answers the pins made.
std::vector<GLT_JTAG_PIN> glt_make_jtag_pins_design_pins(NLX_ATOM_NODE* box);

// Whether `node` is a pin in the form the export leaves a JTAG pin in: an IO
// pad fed by a port of its netlist, or one whose output feeds such a port.
bool glt_is_partition_jtag_pin(const NLX_ATOM_NODE* node);
