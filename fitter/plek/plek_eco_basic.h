// The legacy edits behind the eco words that begin "__legacy_" (connections,
// tie-offs to VCC or GND, connection removal) and ECO script files, with the
// primitives they share: name lookups that report what they miss, the
// connect / disconnect step, the replication of shared RAM port changes, the
// checkpoint guard of a tentative edit and the legalisation step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tcl.h>

#include "lur/lur_types.h"
#include "plek_eco_reports.h"


class OBIK_ARGS;
class NLX_ATOM_NODE;
class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;
class ARX_INSTANCE_NAME;
class LUR;
class NLX_LUTMASK;
class MSG_POST;

namespace PLEK_ECO_BASIC {

// ---------------------------------------------------------------- entry points

// Runs the legacy edit named by `word` with the positional words of the eco
// call; true when the edit succeeded.
bool process_legacy_command(const std::string& word, Tcl_Interp* interp, const OBIK_ARGS& args);
// Evaluates the ECO script named by arg1 in the library's interpreter; true
// when the file exists and its evaluation did not end in an error.
bool process_script(Tcl_Interp* interp, const OBIK_ARGS& args);
bool process_script(Tcl_Interp* interp, const std::string& path);
// The evaluation step of process_script.
bool run_eco_script(const std::string& path);

// ---------------------------------------------------------------- edits

// Connects the output named `source` to input `port` of node `destination`.
bool make_connection(const std::string& source, const std::string& destination, const std::string& port);
// Ties input `port` of node `destination` to VCC (`to_vcc`) or GND.
bool tie_off_to_constant(bool to_vcc, const std::string& destination, const std::string& port);
// Disconnects input `port` of node `destination` from the output `source`
// ("vcc" / "gnd" remove a constant tie).
bool remove_connection(const std::string& source, const std::string& destination, const std::string& port);

// Reads the LUT-mask word (arg1: "0b..." / "0x..." in any letter case, or
// "EQ:" and an equation; arg2: input count 1..6; arg3: node) and runs
// modify_lutmask; false, with the reason posted, when the text is refused.
bool parse_modify_lutmask(Tcl_Interp* interp, const OBIK_ARGS& args);
// Gives the LUT cell or logic module `name` the new function; the old one
// stays when an input the new one uses has no connection. Recorded in the
// LUT-mask change table.
bool modify_lutmask(const std::string& name, const NLX_LUTMASK& function, const std::string& equation);
// "0b" and binary digits, or "0x" and hexadecimal digits (lower-case
// prefixes and digits), at most 64 bits; empty for anything else.
std::optional<uint64_t> parse_mask_value(const std::string& text);

// I/O settings of the pin or pad `name`: the current strength (a value of
// the output buffer's current_strength setting), a delay chain ("input",
// "output", "oe", "data" or "strobe") within the pad's range, and the
// output buffer's slew rate. Recorded in the I/O-setting change table.
bool modify_current_strength(const std::string& name, const std::string& value);
bool modify_delay_chain(const std::string& name, int value, const std::string& kind_word);
bool modify_slew_rate(const std::string& name, int value);

// Gives every RAM and LUT-RAM that names a memory-initialisation file the
// file's present contents and lists the files used; always true (faults are
// posted per file).
bool update_memory_init_files();

// ---------------------------------------------------------------- primitives

NLX_ATOM_NODE* find_atom_or_report(const std::string& name);
NLX_ATOM_OTERM* find_output_port_or_report(const std::string& name);
// Creates a missing port of an admitted kind (tied to GND through `engine`).
NLX_ATOM_ITERM* find_input_port_or_report(LUR& engine, const std::string& node_name, const std::string& port_name);
// Connects `port` to `source` (disconnects it when `source` is null) and
// cleans up what the change leaves dangling; false when an I/O input buffer
// is left without fan-out.
bool apply_connection(NLX_ATOM_OTERM* source, NLX_ATOM_ITERM* port, bool global);
bool is_unplaced_lut_or_ff(const NLX_ATOM_NODE* node);
bool iterm_is_routable(const NLX_ATOM_ITERM* port);
bool oterm_is_routable(const NLX_ATOM_OTERM* port);
bool fanout_has_global_iterm(const NLX_ATOM_OTERM* port);
// Legalises the pending edits; true for "success!" and "incomplete placement".
bool legalize_eco_edit();
// Repeats a change of a shared RAM port on the RAM and LUTRAM atoms placed
// at the same location.
bool apply_auto_ram_eco(NLX_ATOM_ITERM* port, NLX_ATOM_OTERM* new_source, const std::string& source_name);

// The port type and literal index a port text names on a node ("datab",
// "DATAB", "data[3]"); empty when the node takes no such input.
std::optional<std::pair<uint16_t, uint16_t>> parse_node_input_port(const NLX_ATOM_NODE* node,
                                                                   const std::string& text);
// Index of the first entry equal to `id`; the stack's size when none is.
size_t get_checkpoint_position(const std::vector<LUR_CHECKPOINT_ID>& stack, LUR_CHECKPOINT_ID id);

// Restores the edit context to the checkpoint when the scope ends, unless
// disarmed (id -1). Never throws.
class restore_checkpoint_guard {
public:
  explicit restore_checkpoint_guard(int32_t id) : m_id(id) {}
  ~restore_checkpoint_guard();
  void disarm() { m_id = -1; }
  int32_t id() const { return m_id; }
  restore_checkpoint_guard(const restore_checkpoint_guard&) = delete;
  restore_checkpoint_guard& operator=(const restore_checkpoint_guard&) = delete;

private:
  int32_t m_id;
};

// Posts a catalogue message with the given report flag and deletes it;
// what the post answered (null: true). Unlike post_eco_message it keeps the
// message's type under the suppress-errors latch: an error stays an error.
bool post_msg_with_report_flag(MSG_POST* msg, bool report_flag);

// ---------------------------------------------------------------- change rows

// One cell of a change row: a text, optionally linked to an instance.
using CHANGE_CELL = PLEK_ECO_REPORT_CELL;
// One row of a change table for a change just made (`depth` checkpoints
// after it, `position` before it): kept until the design is committed
// (write_change_tables, plek_eco_reports.h) and shown at once under the
// front end's shell.
void record_connection_change(const std::string& action, const CHANGE_CELL& source, const CHANGE_CELL& destination,
                              const std::string& port, const std::string& reason, size_t depth, size_t position);
void record_node_change(const std::string& action, const CHANGE_CELL& node, const std::string& type, size_t depth,
                        size_t position);
void record_placement_change(const CHANGE_CELL& node, const std::string& location, size_t depth, size_t position);
// Slacks (setup, hold) in ps before the reroute, aimed at, and reached.
void record_reroute_change(const CHANGE_CELL& node, const std::string& port, std::pair<int, int> original,
                           std::pair<int, int> target, std::pair<int, int> reached, size_t depth, size_t position);

}  // namespace PLEK_ECO_BASIC
