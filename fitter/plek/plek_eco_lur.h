// The edit context over the netlist-edit engine LUR, its checkpoint stack, the
// implement-and-legalize step and the dispatcher of the edit words of `eco`.
//
// The edit words are rows of the eco command's word table (plek_eco_words.h),
// whose handlers take the edit context (PLEK_EDIT_HANDLER). Rules for them:
// - Handlers run with a loaded design and an edit context. They change the
//   design only through the engine (lur.engine() or the wrappers below) or
//   through writers the engine journals. A failing modifying handler may
//   leave partial edits: the dispatcher restores the checkpoint it pushed.
//   Tentative edits inside one handler take and restore their own ids with
//   get_checkpoint_id / restore_checkpoint and never touch checkpoints().
// - A handler that destroys the edit context (PLEK_ECO_LUR::destroy) must not
//   use its `lur` argument afterwards; the dispatcher notices the destruction
//   and then only sets the Tcl result to the handler's bool.
// - An exception leaving a handler restores the word's checkpoint and pops
//   it (the design returns to its state before the word); the dispatcher
//   then posts the exception's text as an error and answers 0.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tcl.h>

#include "lur/lur.h"
#include "lur/lur_types.h"
#include "plek_eco_words.h"

class OBIK_ARGS;
class TREN_ENV;
class NLX_ATOM_NODE;
class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;

class PLEK_ECO_LUR;

// ---------------------------------------------------------------- edit context

class PLEK_ECO_LUR {
public:
  // The edit context; created on first use for the loaded design (with the
  // engine state of the current snapshot unless `state` is given; an
  // existing context is returned unchanged). Requires a loaded design:
  // callers reached from user input check is_state_loaded() first.
  static PLEK_ECO_LUR* get_instance(std::optional<LUR_STATE> state = std::nullopt);
  static bool exists();
  // Destroys the context and its engine (nothing is restored); no-op without one.
  static void destroy();
  // Ends the context as destroy() does for everything that looks at the
  // design, leaving its memory (and the atoms its history kept) to the
  // process's exit (LUR::leave_to_exit): for a process that ends right after.
  static void leave_to_exit();
  // Frees the engine's router search state (LUR::release_router_search_state)
  // between steps that route apart; no-op without a context.
  static void release_router_search_state();
  // Counts the contexts created in this process; a handler or the dispatcher
  // compares it to notice that a context was replaced.
  static uint64_t generation();

  // Runs one edit word of `eco` by its row of the word table, under the
  // row's undo protocol (see the top of this file). Never
  // creates an edit context without a loaded design: the word then fails
  // with PLEK_ECO_REPORT_NO_DESIGN_LOADED and Tcl result 0 ("help" excepted).
  static bool process_command(const std::string& word, Tcl_Interp* interp, const OBIK_ARGS& args);

  // Implement the pending edits (placement, routing, legality, timing).
  // Returns `out` carrying the status only (13 = success, 12 = deferred
  // because edited nodes are unplaced). With `interp` a failure text is left
  // in the Tcl result. The full result is kept (last_implement_result()).
  LUR_RESULT& legalize(LUR_RESULT& out, Tcl_Interp* interp = nullptr);
  // The same, answering only the status.
  uint8_t legalize(Tcl_Interp* interp = nullptr);

  // ---- engine and state
  LUR& engine() { return *m_lur; }
  TREN_ENV* env() const { return m_env; }
  LUR_IMPLEMENT_ARGS& implement_args() { return m_implement_args; }
  // The checkpoint stack of the edit words (bottom first). Only the
  // dispatcher pushes and pops; handlers read it at most.
  std::vector<LUR_CHECKPOINT_ID>& checkpoints() { return m_checkpoints; }

  // ---- checkpoints
  LUR_CHECKPOINT_ID get_checkpoint_id();
  // Returns the design to the state named by `id` (the stack is unchanged,
  // names are not refreshed). A refused restore is a debug line.
  void restore_checkpoint(LUR_CHECKPOINT_ID id);
  void clear_checkpoint_data();

  // ---- thin engine wrappers
  // Disconnects `iterm` first when it is driven by another driver; then
  // connects it to `driver` (global type 2 when `global`).
  bool connect_to_driver(NLX_ATOM_ITERM* iterm, NLX_ATOM_OTERM* driver, bool remove_routing, bool invert,
                         bool global);
  // Forgets the node's names in the name translator, then deletes it.
  bool delete_atom(NLX_ATOM_NODE* node);
  // delete_atom on each node in order (`before`, when given, first), the
  // nodes leaving their netlists' lists together at the end (see
  // LUR::delete_atoms); the number deleted.
  size_t delete_atoms(const std::vector<NLX_ATOM_NODE*>& nodes, const std::function<void(NLX_ATOM_NODE*)>& before = {});
  bool disconnect(NLX_ATOM_ITERM* iterm, bool remove_routing);
  bool set_location(NLX_ATOM_NODE* node, uint32_t gid);
  bool reroute(NLX_ATOM_ITERM* iterm);

  PLEK_ECO_LUR(const PLEK_ECO_LUR&) = delete;
  PLEK_ECO_LUR& operator=(const PLEK_ECO_LUR&) = delete;
  ~PLEK_ECO_LUR();

private:
  PLEK_ECO_LUR(TREN_ENV* env, std::unique_ptr<LUR> lur);

  TREN_ENV* m_env = nullptr;
  std::unique_ptr<LUR> m_lur;
  LUR_IMPLEMENT_ARGS m_implement_args;
  std::vector<LUR_CHECKPOINT_ID> m_checkpoints;
};

// Destroys the edit context when one exists (the eco words reset, reset_lur,
// unload_design, commit_design and the timing updates call it).
void reset_eco_lur();
// reset_eco_lur for a process that ends right after (PLEK_ECO_LUR::leave_to_exit).
void leave_eco_lur_to_exit();

// Switches the engine's incremental delay and timing updates and records the
// switch in the ECO state; returns the checkpoint id current afterwards.
// Requires a loaded design (creates the edit context).
LUR_CHECKPOINT_ID set_idat_enabled(bool on);

// Edited nodes (created or changed since the context was made) with an
// unconnected input or output; hierarchical nodes are never listed.
std::vector<NLX_ATOM_NODE*> get_modified_nodes();
// Edited nodes without a location; `skip_volu` leaves out registers marked
// for VOLU placement.
std::vector<NLX_ATOM_NODE*> get_unplaced_modified_nodes(bool skip_volu);
// The same two lists, empty (and no context created) while no edit context exists.
std::vector<NLX_ATOM_NODE*> get_modified_nodes_if_session();
std::vector<NLX_ATOM_NODE*> get_unplaced_modified_nodes_if_session();
// Appends the nodes of `nodes` that have an input without a source or an
// output without fan-out (hierarchical nodes skipped); returns `out`.
std::vector<NLX_ATOM_NODE*>& collect_dangling_nodes(std::span<NLX_ATOM_NODE* const> nodes,
                                                    std::vector<NLX_ATOM_NODE*>& out);

// Whether the nodes of one ALE (six-slot logic group) may share it, by the
// ALE legality engine of the device's family (check_ale_nodes_legality_status,
// plek_eco_terms.h). The nodes must be placed; an unplaced node or a missing
// device is an internal error (callers pass the placed nodes of one ALE).
bool check_ale_nodes_legality(const std::vector<NLX_ATOM_NODE*>& nodes);

// The full result of the most recent non-deferred legalisation (null before
// the first one, and after the ECO state is reset).
const LUR_RESULT* last_implement_result();
// Why the latest legalisation failed: "eco legalize: failed (<status text>)"
// and the failing step's reason, or the edited nodes that wait for a location
// when it was deferred; "" after a success. Searches that try locations
// legalise quietly; the words whose outcome is that legalisation post it.
const std::string& last_legalize_failure();
void post_legalize_failure();

// Texts of the implement status 0..13 and of the location-search status
// 0..9 (at 14..23); "" outside.
const char* implement_status_text(int index);

// ---------------------------------------------------------------- Tcl helpers

// Sets the Tcl result to 1 or 0 and returns `ok`.
bool set_word_result(Tcl_Interp* interp, bool ok);
// Evaluates a command given as words (a proper Tcl list: every word arrives
// as one argument, unevaluated). An error is posted and answers false.
bool eval_tcl_words_checked(Tcl_Interp* interp, const std::vector<std::string>& words);
// Evaluates a command given as words and reads its result as an integer:
// true when the command succeeded and the result is a non-zero integer.
bool eval_tcl_words_int_test(Tcl_Interp* interp, const std::vector<std::string>& words);

// The help lines of the word `help` with argument `topic` ("" for all).
std::vector<std::string> lur_help_lines(const std::string& topic);
// The lines of one word's help topic: a usage heading, the usage, a
// separator, then what the word does, one line each.
std::vector<std::string> help_topic_lines(const std::string& usage, std::span<const char* const> lines);
// The topic of a word outside the partition-state table; empty for a word
// without one.
std::vector<std::string> edit_word_help(const std::string& word);
// Posts the help lines as information messages.
void print_lur_help(const OBIK_ARGS& args);

// ---------------------------------------------------------------- query helpers
// Results, report rows and routing walks shared by the query and routing words.

class ARX_INSTANCE_NAME;
class NLX_RE_ROUTING;
class X3N3_PORT_MAP_DB;

void set_tcl_bool_result(Tcl_Interp* interp, bool value);
void set_tcl_uint_result(Tcl_Interp* interp, unsigned value);
std::string empty_info_text();

// (min, max) delay budget from two texts: "none" or a decimal number; a text
// that does not convert leaves 2147483647 (no budget).
std::pair<int, int> parse_budget_pair(const std::string& min_text, const std::string& max_text);

// One cell of a report row: a text, a text linked to an instance, or a number.
struct PLEK_REPORT_CELL {
  std::string text;
  const ARX_INSTANCE_NAME* instance = nullptr;
  std::optional<int> number;
  bool operator==(const PLEK_REPORT_CELL&) const = default;
};
using PLEK_REPORT_ROW = std::vector<PLEK_REPORT_CELL>;

// A slack in picoseconds as nanoseconds with three decimals; "Invalid" for
// the no-value sentinels.
std::string slack_text(int32_t ps);

// The row of a connection report: source node, source port, source location,
// destination node (linked), destination port, destination location,
// cross-partition, then setup and hold slack when `with_slacks`.
PLEK_REPORT_ROW make_connection_report_row(const PLEK_REPORT_CELL& source_node, const std::string& source_port,
                                           const NLX_ATOM_OTERM* source, bool with_slacks,
                                           const NLX_ATOM_NODE* dest_node, const NLX_ATOM_ITERM* dest_port,
                                           bool cross_partition);

// A row of the port report, keyed by the port's label.
struct PORT_REPORT_ROW {
  std::string signal;
  const ARX_INSTANCE_NAME* instance = nullptr;
  int32_t setup_slack = 2147483647;
  int32_t hold_slack = 2147483647;
  bool operator==(const PORT_REPORT_ROW&) const = default;
};
using PORT_REPORT_MAP = std::map<std::string, PORT_REPORT_ROW>;
void add_input_port_report_row(PORT_REPORT_MAP& rows, NLX_ATOM_NODE* box, const std::string& suffix,
                               const NLX_ATOM_ITERM* port);
void add_output_port_report_row(PORT_REPORT_MAP& rows, NLX_ATOM_NODE* box, const std::string& suffix,
                                const NLX_ATOM_OTERM* port);

// "<token>|<unit name>": the token stands for the instance's parent ("n<k>",
// the k-th parent seen, listed in `parents`).
std::string format_lab_dump_instance_name(std::map<const ARX_INSTANCE_NAME*, std::string>& tokens,
                                          std::vector<const ARX_INSTANCE_NAME*>& parents,
                                          const ARX_INSTANCE_NAME* instance);

// The output term route_all routes `iterm` from: its source, stepping back
// over unplaced pipeline registers (at most 50); null when there is none.
NLX_ATOM_OTERM* get_route_all_source_oterm(const NLX_ATOM_ITERM* iterm);
// Whether route_all can route the input port: its ports have port-map
// entries in `port_map`, or with `derive` (a map that holds none yet) the
// entries placement gives them, which a map built now would hold.
bool route_all_consider_iterm(bool debug, const NLX_RE_ROUTING& routing, const X3N3_PORT_MAP_DB& port_map,
                              const NLX_ATOM_ITERM* iterm, bool derive = false);
// Whether the port is routed all the way from its route source.
bool route_all_global_iterm(const NLX_RE_ROUTING& routing, const NLX_ATOM_ITERM* iterm);
// route_all_global_iterm for many ports of a routing that does not change
// meanwhile: the climb from each record towards its tree's source is
// walked once and kept (the inputs of a net share most of their records:
// the clock inputs of a merged design climbed the same trees 1.8 M steps).
class ROUTE_ALL_CLIMBS {
public:
  explicit ROUTE_ALL_CLIMBS(const NLX_RE_ROUTING& routing) : m_routing(routing) {}
  bool routed(const NLX_ATOM_ITERM* iterm);

private:
  // The first record at or above `r` that holds no element or is its
  // tree's top.
  int32_t end_of(int32_t r);
  const NLX_RE_ROUTING& m_routing;
  std::vector<int32_t> m_end;
  std::vector<int32_t> m_path;
};

// Walks the leaves of a routing subtree; current -1 is the end.
struct ROUTING_LEAF_ITERATOR {
  const NLX_RE_ROUTING* routing = nullptr;
  int32_t current = -1;
  int32_t stop = -1;
  void advance();
};

// False, with an error naming `command` and `option` and the way back, when
// timing updates are switched off (`disable_idat`, or `sta_mode` 0) or when
// `others` is false (an edited node other than the target is unplaced).
bool check_timing_updates_enabled(bool others, const char* command, const char* option);
