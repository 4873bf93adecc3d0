// The query word get_info of the edit dispatcher and the timing words of the
// edit context: corners, router criticalities and delay budgets.
//
// get_info <key> [operands]: one question about the loaded design per key
// (lur_help_lines("get_info") lists them). An answer is the Tcl result and
// true; a question that cannot be answered posts why ("ECO: get_info <key>:
// <reason>", a warning while errors are suppressed) and answers false with the
// Tcl result untouched, so the eco command reports the word as failed. No key
// changes the netlist, the placement or the routing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <tcl.h>

#include "lur/lur_types.h"
#include "lur/lur_util.h"

class OBIK_ARGS;
class PLEK_ECO_LUR;
class NLX_ATOM_ITERM;

// One call of get_info: the key (arg1) and its operands (arg2..arg6).
struct GET_INFO_CALL {
  PLEK_ECO_LUR& lur;
  Tcl_Interp* interp;
  const OBIK_ARGS& args;
  std::string key;
  // Positional word `index` (1..9); "" when absent.
  std::string arg(int index) const;
  // Posts the reason the key cannot answer and returns false.
  bool fail(const std::string& reason) const;
};

bool parse_get_info(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args);

// The keys answered by the routing-record file and the timing file; empty
// when the key is not theirs.
std::optional<bool> get_info_routing_key(const GET_INFO_CALL& call);
std::optional<bool> get_info_timing_key(const GET_INFO_CALL& call);

// Sets the Tcl result to one line per port: "<port> { (min, max) ... }" from
// the store (a port without an entry shows one unbounded pair).
void format_delay_budget_list(Tcl_Interp* interp, const std::vector<NLX_ATOM_ITERM*>& ports,
                              const LUR_DELAY_MAP& budgets);
std::string delay_budget_list_text(const std::vector<NLX_ATOM_ITERM*>& ports, const LUR_DELAY_MAP& budgets);

// Posts why a query or timing word cannot answer ("ECO: <word>: <reason>", a
// warning while errors are suppressed) and returns false. In a script the
// reason is also the Tcl result, so the error that stops the script says it.
bool query_word_fail(Tcl_Interp* interp, const std::string& word, const std::string& reason);

// Keeps the nodes-at-location table "Nodes at X<x> Y<y>" of the atoms at a
// tile, ordered by their sub-location (block atoms) or routing-element index
// (atoms in the routing); shown at once under the front end's shell.
class NLX_ATOM_NODE;
void save_nodes_at_location_table(int x, int y, const std::vector<NLX_ATOM_NODE*>& atoms, bool block);

// Tcl results of the query words: a text, an integer.
void set_query_text(Tcl_Interp* interp, const std::string& text);
void set_query_int(Tcl_Interp* interp, long long value);

// Reads the leading decimal number of a text as the query words do
// (blanks, one sign, digits); empty when the text does not start with one.
std::optional<long long> leading_decimal(const std::string& text);
// The same as a signed 32-bit number; -1 for a text that is none.
int signed_word(const std::string& text);
