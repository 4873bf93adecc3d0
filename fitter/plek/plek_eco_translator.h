// The name translator between the texts of ECO commands and netlist objects,
// and message posting.
//
// Posting: catalogue messages go through post_eco_message; free texts go to
// the host command post_message, as an error (post_eco_error) or with the
// caller's type word (post_tcl_message). A process-wide suppress-errors
// latch, read once at the first posting, turns everything that
// post_eco_message and post_eco_error post into warnings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "msg/msg.h"
#include "nlx/nlx_netlist.h"
#include "plek_utils.h"
#include "ztl/ztl_hash_lite.h"

// Longest free text handed to post_message; longer texts keep their start.
inline constexpr size_t PLEK_MAX_POST_TEXT = 4095;

// Reads the suppress-errors latch unless it has been read in this process:
// on when ini rapid_eco_suppress_errors is on, else when ini
// plek_eco_suppress_errors is on. Later changes of the switches do not count.
void init_suppress_errors_flag();
// The latch (read first when it has not been read yet).
bool posting_suppresses_errors();
// Forgets the latch, so that the next posting reads the switches again. Tests only.
void reset_suppress_errors_flag_for_testing();

// Posts a catalogue message to the default report and deletes it; null is
// ignored. Under the latch every message is posted as a warning.
void post_eco_message(MSG_POST* msg);

// Evaluates the host command post_message with the words -type, `type` and
// `text`. The command is built as a list of four words, so the text arrives
// as one word exactly as given (brackets, braces, "$", quotes, backslashes
// and blanks included); a text longer than PLEK_MAX_POST_TEXT bytes is cut
// (never inside a UTF-8 character). The evaluation's result is ignored.
// No interpreter is an internal error.
void eval_post_message(std::string_view type, std::string text);

// Posts a printf-style text as an error (as a warning under the latch).
// A format that does not fit its arguments posts the mismatch listing.
template <typename... Args>
void post_eco_error(const char* format, const Args&... args)
{
  init_suppress_errors_flag();
  eval_post_message(posting_suppresses_errors() ? "warning" : "error", safe_printf(format, args...));
}

// Posts a printf-style text with the caller's type word ("info", "warning",
// "error"); the latch does not change the type.
template <typename... Args>
void post_tcl_message(std::string_view type, const char* format, const Args&... args)
{
  init_suppress_errors_flag();
  eval_post_message(type, safe_printf(format, args...));
}

// Reports a node that could not be resolved: the named message when only a
// name is known, otherwise the generic one (and a debug line with the id).
void post_node_not_found(const std::string& id_text, const std::string& name_text);

// ------------------------------------------------------------ name translator
//
// One table for the loaded design: instance names of nodes and of output
// ports (keyed by the name objects, never by text) to atom ids and logical
// ports. Built when a design is loaded, kept current by the edit commands.

// An output port is held by its logical port whose port id is the id of its
// port type's symbol (ZSYM_NS_OUTPUT_PORT; oterm_lookup_port).
struct NAME_LOOKUP {
  ZTL_HASH_LITE<const ARX_INSTANCE_NAME*, uint32_t> m_nodes_by_iname;
  ZTL_HASH_LITE<const ARX_INSTANCE_NAME*, NLX_ATOM_LOGICAL_PORT> m_oterms_by_iname;

  void build(NLX_ATOM_NETLIST* netlist);
};

// The logical port the translator holds for an output port.
NLX_ATOM_LOGICAL_PORT oterm_lookup_port(const NLX_ATOM_OTERM* oterm);
// Replaces any translator by one built from the netlist.
void build_name_lookup(NLX_ATOM_NETLIST* netlist);
// Drops the translator (and forgets its netlist).
void clear_name_lookup();
bool has_name_lookup();
// After a restore: the lookup is checked against the netlist on each answer
// and rebuilt on the first name it cannot answer (instead of at once).
void mark_name_lookup_stale();
// The translator; an internal error when there is none.
const NAME_LOOKUP& get_name_lookup();
// Adds / removes a node's names (black boxes are skipped). A renaming is an
// unregister under the old name followed by a register under the new one.
void register_node_names(NLX_ATOM_NODE* node);
void unregister_node_names(NLX_ATOM_NODE* node);

// An instance name from its text. The text as written comes first: the whole
// text as one name, or its levels split at '|' only, so that names holding
// ':' or backslashes (as synthesis tools write them) are found as they are.
// Only otherwise is it read in the hierarchy library's path syntax (escapes,
// "component:unit" levels).
ARX_INSTANCE_NAME* find_instance_name(const std::string& name);
// Only the first of those: the text as written.
ARX_INSTANCE_NAME* find_written_instance_name(const std::string& name);
// A node by hierarchical instance name; a text that is no instance name is
// read as a decimal atom id when it is nothing but one (blanks and a sign
// allowed; "3abc" is no id).
NLX_ATOM_NODE* find_node_by_name(const std::string& name);
// The same with the text taken only as written (no path syntax): whether a
// new node may take the name.
NLX_ATOM_NODE* find_node_by_written_name(const std::string& name);
// Reports a node text that resolved to nothing: a name is named in the
// message; an atom id (or an empty text) gets the generic message.
void post_node_text_not_found(const std::string& text);
NLX_ATOM_OTERM* find_oterm_by_name(const std::string& name);
// An input port from "node:port", "node/port", "node:port[3]" or "node"; a
// text that names a node whole is that node (its default input).
NLX_ATOM_ITERM* get_iterm_by_name(const std::string& text, bool verbose);
NLX_ATOM_ITERM* find_iterm(const std::string& node_text, const std::string& port_text, bool verbose);
// Display names "<short path>/<label>[<index>]"; "nullptr" for none.
std::string get_iterm_name(const NLX_ATOM_ITERM* iterm);
std::string get_oterm_name(const NLX_ATOM_OTERM* oterm);

// The port-label test of the report commands: the label (the black box's port
// name when a box is given, else the port's name) and the literal index match.
struct PORT_LABEL_TEST {
  const NLX_ATOM_BLACKBOX* box = nullptr;
  std::string label;
  uint16_t index = 0;
};
bool port_label_matches(const PORT_LABEL_TEST& test, const NLX_ATOM_ITERM* iterm);
