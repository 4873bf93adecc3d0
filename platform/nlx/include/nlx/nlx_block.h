// Making a block of a design from some of its atoms: a black box with a
// child netlist of its own and its own namespace, the atoms moved into that
// netlist, and one boundary port per connection that crosses the block's
// edge. Used by the ECO shell's finalize_partition and by the compile flow's
// import of PARTITION assignments.
//
// - Every outside source that drives members gets one input port: a box
//   input term fed by the source, and a boundary-port node inside that feeds
//   the members' inputs.
// - Every member output with fan-out outside gets one output port: a
//   boundary-port node inside fed by the output, and a box output term that
//   drives the outside sinks.
// - Ports are named as the caller's namers say, else "<prefix>_NNNN" with a
//   number free in the block's namespace.
// - Members keep their placement. With `rename`, each member (and each of its
//   outputs with a name of its own) is named in the block's namespace with
//   its old path; otherwise it keeps its name.
// Routing records are not touched: they name atoms wherever they lie.
#pragma once

#include <functional>
#include <string>
#include <vector>

class ARX_INSTANCE_NAME;
class ARX_NAMESPACE;
class NLX_ATOM_ITERM;
class NLX_ATOM_NETLIST;
class NLX_ATOM_NODE;
class NLX_ATOM_OTERM;
class NLX_DESIGN;

struct NLX_BLOCK_REQUEST {
  // The box's instance name, in the namespace of the members' netlist.
  ARX_INSTANCE_NAME* instance = nullptr;
  // Root unit of the block's namespace.
  std::string namespace_name;
  // Atoms (no boxes, no boundary ports) of one netlist, in order.
  std::vector<NLX_ATOM_NODE*> members;
  // Port names wanted for a member input / output ("" or no function: a
  // generated one).
  std::function<std::string(NLX_ATOM_ITERM*)> input_port_name;
  std::function<std::string(NLX_ATOM_OTERM*)> output_port_name;
  std::string input_prefix = "iport";
  std::string output_prefix = "oport";
  bool rename = true;
  // Called for each member just before it leaves its netlist.
  std::function<void(NLX_ATOM_NODE*)> before_move;
};

struct NLX_BLOCK {
  NLX_ATOM_NODE* box = nullptr;
  NLX_ATOM_NETLIST* netlist = nullptr;
  ARX_NAMESPACE* names = nullptr;
  int input_ports = 0;
  int output_ports = 0;
};

// Builds the block. The caller has checked the request (members non-empty,
// in one netlist, no hierarchy nodes, the instance name free); a request
// that breaks these is an internal error.
NLX_BLOCK nlx_make_block(NLX_DESIGN& design, const NLX_BLOCK_REQUEST& request);
