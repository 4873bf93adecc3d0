// Terminal and node lookups shared by the edit words: the input port a word
// is about (with "" or "-" for the port of the previous word), a node with a
// logged failure, and the inputs that hang from one top-level routing tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class NLX_ATOM_ITERM;
class NLX_ATOM_NODE;
class OBIK_ARGS;

// The input port named by `name` ("node:port[index]", "node/port" or a bare
// node name); "" or "-" is the port the last disconnect, reconnect or
// wire-LUT word worked on. A missing port posts
//   Failed to find iterm: "<name>"
// unless `quiet`; null either way.
NLX_ATOM_ITERM* find_iterm_or_last(const std::string& name, bool quiet);

// Records the input port a disconnect, reconnect or wire-LUT word worked on
// (the ECO state's last iterm) together with the edit context it belongs to,
// so that "" or "-" never reaches a port of an engine that is gone.
void set_last_iterm(NLX_ATOM_ITERM* iterm);

// A node by name; a miss is a debug line and, unless `quiet`, the catalogue
// error PLEK_ECO_NODE_NOT_FOUND.
NLX_ATOM_NODE* find_atom_logged(const std::string& name, bool quiet);

// The input ports whose routing hangs from the same top-level routing tree as
// `iterm` (it may be among them); empty when it has no routing.
std::vector<NLX_ATOM_ITERM*> get_shared_tlp_iterms(NLX_ATOM_ITERM* iterm);

// Legality of the nodes of one ALE (logic element) through the ALE
// engine: each placed node takes the role of its sub-location (s mod 6:
// LUT0, FF0, FF1, LUT1, FF2, FF3). Non-zero means legal. Every node must be
// placed (an internal error otherwise); a family without an ALE engine has
// no ALE rules beyond the LAB rules and answers legal.
uint8_t check_ale_nodes_legality_status(const std::vector<NLX_ATOM_NODE*>& nodes);

// Positional argument `index` (1..9) of the eco call; "" when absent.
std::string eco_word_arg(const OBIK_ARGS& args, int index);
