// The netlist query package: node, port and trait queries, the mapping
// between ports and timing nodes, periphery ravel-register questions and
// placement boxes, and the atom netlist dump and cookie of the developer
// package. Each command's work is a function here that answers with a
// NETLIST_ANSWER; the Tcl handlers only read their options and set the result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tcl.h>

#include "nlx/owlt.h"
#include "ztl/ztl_bbox.h"

class NLX_ATOM_NETLIST;
class NLX_ATOM_NODE;

// The outcome of one command: an error text (code TCL_ERROR), or a value
// (null: the result stays empty). A value is a fresh object owned by the
// answer until the handler hands it to the interpreter.
struct NETLIST_ANSWER {
  int code = TCL_OK;
  std::string error;
  Tcl_Obj* value = nullptr;

  static NETLIST_ANSWER fail(std::string text);
  static NETLIST_ANSWER text(const std::string& text);
  static NETLIST_ANSWER integer(int64_t v);
  static NETLIST_ANSWER object(Tcl_Obj* obj);
  static NETLIST_ANSWER empty() { return {}; }
  // Sets the interpreter's result (or error text) and gives the code.
  int apply(Tcl_Interp* interp);
};

// ---- nodes
// A node by atom id, anywhere in the netlist's tree; null when none.
NLX_ATOM_NODE* netlist_node_by_id(const NLX_ATOM_NETLIST& netlist, uint32_t id);
// A node by name (or decimal atom id). Without a name index only atom ids are
// read, and `why` says so.
NLX_ATOM_NODE* netlist_node_by_name(const NLX_ATOM_NETLIST& netlist, const std::string& name, std::string* why);

NETLIST_ANSWER netlist_node_id(const NLX_ATOM_NETLIST& netlist, const std::string& name);
NETLIST_ANSWER netlist_node_info(const NLX_ATOM_NETLIST& netlist, const std::string& key, std::optional<int> node_id,
                                 const std::string& name);

// ---- traits
// The text of a trait value: flags 1/0, integers in decimal, reals "%f",
// texts as they are, bytes as lower-case hex numbers without leading zeros.
std::string trait_value_text(const OWLT::VALUE& value);
// The object's value of the definition as text, else the default's; empty
// when there is neither.
std::optional<std::string> trait_text(const OWLT::DETAIL::DEFINITION& def, const void* object);
NETLIST_ANSWER netlist_node_trait(const NLX_ATOM_NETLIST& netlist, int node_id, const std::string& trait);
NETLIST_ANSWER netlist_port_trait(const NLX_ATOM_NETLIST& netlist, int node_id, int port_id, bool input,
                                  const std::string& trait);

// ---- ports
NETLIST_ANSWER netlist_port_info(const NLX_ATOM_NETLIST& netlist, int node_id, bool input, const std::string& key,
                                 const std::string& port_text, int port_id);

// ---- timing nodes
// "data[3]" → (data, 3); "datab" → (datab, 0); an index that does not fit 32
// bits gives nothing.
std::optional<std::pair<std::string, int32_t>> parse_port_spec(const std::string& text);
NETLIST_ANSWER timing_node_of_port(NLX_ATOM_NETLIST& netlist, const std::string& node_path,
                                   const std::string& port_text, bool input);
NETLIST_ANSWER port_of_timing_node(int id, const std::string& name, bool input);

// ---- periphery ravel registers
// The text of a legality warning; an unknown value is an internal error.
std::string depop_warning_text(int warning);
NETLIST_ANSWER ravel_register_candidate(const NLX_ATOM_NETLIST& netlist, std::optional<int> node_id,
                                        const std::string& name, const std::string& type, bool quiet);
NETLIST_ANSWER forced_ravel_registers(NLX_ATOM_NETLIST& netlist);
// The forcing marks of the atom-to-chip mapping, from the open revision's
// P2C_VOLU instance assignments (C2P, UIB_ESRAM_C2P or P2C on a register);
// earlier marks of the netlist's nodes are dropped. Assignments that name no
// register or another value are posted as warnings and ignored.
void apply_forced_ravel_marks(NLX_ATOM_NETLIST& netlist);

// ---- boxes
using NL_BOX = ZTL::BBOX<2, int>;
// A location text as a grid box: a region, a point, a placed node (by id or
// name) or a device location name; an invalid box when it is none of them.
NL_BOX parse_location_box(const std::string& text);
std::optional<std::pair<int, int>> parse_location_point(const std::string& text);
// A sector text ("SX1 SY2", "sx1 sy2 sx_max sy3") as a sector box.
std::optional<NL_BOX> parse_sector_box(const std::string& text);
NETLIST_ANSWER containing_bbox(const std::vector<std::string>& locations);
NETLIST_ANSWER bbox_intersection(const std::vector<std::string>& boxes);
struct BOX_CHANGE {
  std::optional<int> expand, shrink;
  bool enlarge_sector_aligned = false, clamp_sector_aligned = false;
};
NETLIST_ANSWER modify_bbox(const std::string& box, const BOX_CHANGE& change);

// ---- atom netlist dump and cookie
NETLIST_ANSWER dump_atom_netlist(const std::string& name);
NETLIST_ANSWER atom_netlist_cookie();
