// Connection words of the edit dispatcher: connect an output to an input,
// connect two ports named by node, port and index (creating the input), cut
// an input from its driver, and connect an input again to its driver. Also
// the mapping of a partition boundary port's terminal to the terminal that
// really carries the signal.
#pragma once

#include <string>
#include <vector>

#include <tcl.h>

class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;
class OBIK_ARGS;
class PLEK_ECO_LUR;

// The option words of a connection word's last argument, split at ","
// (empty items kept; unknown words are ignored by the words).
struct PLEK_CONNECT_OPTIONS {
  bool keep_routing = false;
  bool force = false;
  bool invert = false;
  bool no_invert = false;
  bool global = false;
  bool no_global = false;
  bool disconnect_tlp = false;
};
PLEK_CONNECT_OPTIONS parse_connect_options(const std::string& text);
// The inversion and global flags a new connection gets: "invert" wins over
// "no_invert", "global" over "no_global", and without either the present
// value stays.
bool connect_option_invert(const PLEK_CONNECT_OPTIONS& options, bool present);
bool connect_option_global(const PLEK_CONNECT_OPTIONS& options, bool present);

// connect <driver oterm> <iterm> [options]
bool parse_connect_iterm(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args);
// connect_new_port <src node> <src port> <src index> <dst node> <dst port> <dst index> [options]
bool parse_connect_new_port(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args);
// disconnect | disconnect_tlp <iterm | "" | -> [options]
bool parse_disconnect_iterm(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args);
// reconnect <iterm | "" | ->
bool parse_reconnect(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args);

// The driving output port named by `text`: an output port's own instance
// name, else "node" (the node's main output), "node/port" or
// "node:port[index]"; null when none.
NLX_ATOM_OTERM* find_driver_oterm(const std::string& text);

// The input terminal to use for an input terminal of a boundary port (null
// when none), and the output terminal to use for a boundary port's output
// terminal (null when none). The terminal must belong to a boundary port.
NLX_ATOM_ITERM* get_equivalent_boundary_iterm(NLX_ATOM_ITERM* bp_iterm);
NLX_ATOM_OTERM* get_equivalent_boundary_oterm(NLX_ATOM_OTERM* bp_oterm);
