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

}  // namespace PLEK_ECO_BASIC
