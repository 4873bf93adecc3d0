// The ECO report tables: the library's record of a table, how it becomes a
// table of the fit report (folders, replace or merge), the change rows that
// wait for a commit and their history (current, reverted, committed, from an
// earlier load), the console and Tcl-list forms of tables, text and
// interactive objects, and the builders of every table the ECO commands show.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <tcl.h>

class ARX_INSTANCE_NAME;
class NLX_ATOM_NODE;
class WEP_FOLDER_OBJECT;
class WEP_INTERACTIVE_REPORT_DATA_OBJECT;
class WEP_OBJECT;
class WEP_TABLE_OBJECT;
class WEP_TCL_TABLE_OBJECT;

// ------------------------------------------------------------ records

// One cell of a row: the shown text, linked to a netlist node's instance when
// it names one (the front end cross-probes it).
struct PLEK_ECO_REPORT_CELL {
  std::string text;
  const ARX_INSTANCE_NAME* instance = nullptr;
  PLEK_ECO_REPORT_CELL() = default;
  PLEK_ECO_REPORT_CELL(std::string t, const ARX_INSTANCE_NAME* i = nullptr) : text(std::move(t)), instance(i) {}
  PLEK_ECO_REPORT_CELL(const char* t) : text(t ? t : "") {}
  bool operator==(const PLEK_ECO_REPORT_CELL&) const = default;
};
using PLEK_ECO_REPORT_ROW = std::vector<PLEK_ECO_REPORT_CELL>;

// A right-click command of a table: three labels and the command text, in
// which "%COL_<n>%" stands for column n of the clicked row.
struct PLEK_ECO_COMMAND_TEMPLATE {
  std::string label1;
  std::string label2;
  std::string label3;
  std::string command;
  bool operator==(const PLEK_ECO_COMMAND_TEMPLATE&) const = default;
};

struct PLEK_ECO_REPORT_TABLE {
  const char* folder = nullptr;
  std::string name;
  std::vector<std::string> columns;
  std::vector<PLEK_ECO_COMMAND_TEMPLATE> templates;
  std::vector<unsigned> hidden_columns;
  std::vector<PLEK_ECO_REPORT_ROW> rows;

  // Files the table into its folder of the fit report (replacing or merging,
  // see add_to_eco_report_folder) and asks the front end to reload it.
  void show_report_table() const;
};

// A change table as its builder returns it, plus the rows stored so far
// under its name (filled only by the merge of connection changes).
struct PLEK_ECO_CHANGE_TABLE : PLEK_ECO_REPORT_TABLE {
  std::vector<PLEK_ECO_REPORT_ROW> stored_rows;
};

// ------------------------------------------------------------ database tables and folders

// Fixed words of the front end: the subsystem of its dialogs, its console's
// name, and the application name under which the whole report reloads.
inline constexpr const char* PLEK_ECO_DIALOG_SUBSYSTEM = "eco";
inline constexpr const char* PLEK_ECO_CONSOLE_NAME = "eco_console";
inline constexpr const char* PLEK_ECO_REPORT_APP_NAME = "Fitter";

// The name of the report the ECO folders live in: the loaded design's
// revision, else the open project's current revision; none without a project.
std::optional<std::string> eco_report_name();
// The folder of that name under the fit report's main folder. With `create`
// the folder (and the fit report) is made when missing; without a project
// that is the internal error "!create". Without `create`, null when absent.
WEP_FOLDER_OBJECT* get_eco_report_folder(const char* folder, bool create);
// Takes a new, unowned table or text object into the folder: replaces an
// object of its name in the seven front-end query folders (and the
// unplaced-nodes table anywhere); appends a table's rows to the table of its
// name elsewhere; otherwise adds it.
void add_to_eco_report_folder(WEP_OBJECT* object, const char* folder);
WEP_TABLE_OBJECT* make_wep_table(const std::vector<PLEK_ECO_REPORT_ROW>& rows, const PLEK_ECO_REPORT_TABLE& layout);
WEP_TCL_TABLE_OBJECT* make_wep_tcl_table(const std::vector<PLEK_ECO_REPORT_ROW>& rows,
                                         const PLEK_ECO_REPORT_TABLE& layout);

// ------------------------------------------------------------ change rows

// Keeps the rows of a change table until the next commit (merging repeated
// automatic RAM connection changes away) and, with `show`, shows the table at
// once in the interactive change folder.
void save_report_table(PLEK_ECO_CHANGE_TABLE table, bool show);
// Rows of the connection-change table are the same change when Action,
// Source Output Signal, Destination Node and Destination Port are equal; of
// such a pair one "Auto RAM ECO" row goes. Returns the new table with the
// surviving stored rows in its second list.
PLEK_ECO_CHANGE_TABLE merge_connection_change_rows(PLEK_ECO_CHANGE_TABLE table,
                                                   std::vector<PLEK_ECO_REPORT_ROW> stored);
// With `write`, files the kept rows into the change-report folder, one table
// per name in first-save order; in every case the kept rows are dropped.
void write_change_tables(bool write);
// The kept rows, by table name in first-save order (tests).
std::vector<std::pair<std::string, std::vector<PLEK_ECO_REPORT_ROW>>> pending_change_rows();

// History of the rows already in the two change folders.
// Rows recorded after checkpoint `checkpoint` become Reverted / Discarded.
void revert_change_rows_after_checkpoint(unsigned checkpoint);
// Rows neither discarded nor committed become Committed.
void mark_change_rows_committed();
// A new design load: the front-end query folders are cleared, committed rows
// become rows of the previous load, every other change row goes.
void reset_eco_gui_report();

// ------------------------------------------------------------ templates

PLEK_ECO_COMMAND_TEMPLATE make_dialog_command_template(const std::string& dialog, const std::string& params,
                                                       const std::string& label);
PLEK_ECO_COMMAND_TEMPLATE make_backend_command_template(const std::string& command, const std::string& label);
// Upper-cases the first character of every word but the small ones ("a",
// "of", "to", ...), or of the word at `word` only; words split at runs of
// blanks and tabs and are joined by one blank.
std::string to_title_case(const std::string& text, std::optional<size_t> word = std::nullopt);

// ------------------------------------------------------------ text output

// Cells right-aligned in their widths (none: no fill), two blanks apart.
std::string format_report_row(const PLEK_ECO_REPORT_ROW& row, const std::vector<int>& widths);
std::string format_report_header(const std::vector<std::string>& columns, const std::vector<int>& widths);
// Appends the header line and one line per row to `list` (no fill).
Tcl_Obj* report_table_to_tcl_list(Tcl_Interp* interp, const PLEK_ECO_REPORT_TABLE& table, Tcl_Obj* list);
Tcl_Obj* routing_rows_to_tcl_list(Tcl_Interp* interp, const std::vector<PLEK_ECO_REPORT_ROW>& routing_rows);
// Post the table as information lines, one post_message per line.
void print_connection_report(Tcl_Interp* interp, const PLEK_ECO_REPORT_TABLE& table);
void print_illegal_locations(Tcl_Interp* interp, const PLEK_ECO_REPORT_TABLE& table);
void print_legal_locations(Tcl_Interp* interp, const PLEK_ECO_REPORT_TABLE& table);
void print_unplaced_nodes(Tcl_Interp* interp, const PLEK_ECO_REPORT_TABLE& table);
void print_node_ports(Tcl_Interp* interp, const PLEK_ECO_REPORT_TABLE& inputs, const PLEK_ECO_REPORT_TABLE& outputs);
void print_routing_fanout(Tcl_Interp* interp, const std::vector<PLEK_ECO_REPORT_ROW>& routing_rows);

// ------------------------------------------------------------ interactive and SVG objects

// Stores the document (compact JSON) as the interactive report `name` of the
// default drawing folder, replacing one of that name.
void show_interactive_report(const nlohmann::json& document, const std::string& name);
WEP_INTERACTIVE_REPORT_DATA_OBJECT* find_interactive_report(const std::string& name);
// Stores an SVG text as the text object `name` of the folder; false (nothing
// stored) when the text does not look like SVG.
bool show_svg_text_report(std::string text, const std::string& name, const char* folder);
// The first 500 characters, trimmed, start with "<svg", or with "<?xml" and
// hold "<svg" (any case).
bool looks_like_svg(std::string_view text);

// ------------------------------------------------------------ value texts

// Nanoseconds with three decimals; "Invalid" for 2147483647 and -2147483647.
std::string slack_ps_to_text(int ps);
int ns_to_ps(float ns);

// ------------------------------------------------------------ row rules

std::string sector_coordinates_text(const std::string& region);
// Rows sorted ascending by the first cell's text, byte order.
void sort_rows_by_first_cell(std::vector<PLEK_ECO_REPORT_ROW>& rows);

// ------------------------------------------------------------ change tables

using PLEK_SLACK_PAIR = std::pair<int, int>;  // setup, hold (ps)

PLEK_ECO_CHANGE_TABLE make_node_changes_table(const std::string& action, const PLEK_ECO_REPORT_CELL& node,
                                              const std::string& type, int checkpoint, int pre_checkpoint);
PLEK_ECO_CHANGE_TABLE make_connection_changes_table(const std::string& action, const PLEK_ECO_REPORT_CELL& source,
                                                    const PLEK_ECO_REPORT_CELL& destination, const std::string& port,
                                                    const std::string& reason, int checkpoint, int pre_checkpoint);
PLEK_ECO_CHANGE_TABLE make_io_setting_changes_table(const PLEK_ECO_REPORT_CELL& pin, const std::string& setting,
                                                    const std::string& original, const std::string& changed,
                                                    int checkpoint, int pre_checkpoint);
PLEK_ECO_CHANGE_TABLE make_lutmask_changes_table(const std::string& action, const PLEK_ECO_REPORT_CELL& node,
                                                 uint64_t original, uint64_t changed, const std::string& equation,
                                                 int checkpoint, int pre_checkpoint);
PLEK_ECO_CHANGE_TABLE make_placement_changes_table(const PLEK_ECO_REPORT_CELL& node, const std::string& location,
                                                   int checkpoint, int pre_checkpoint);
PLEK_ECO_CHANGE_TABLE make_reroute_changes_table(const PLEK_ECO_REPORT_CELL& node, const std::string& port,
                                                 PLEK_SLACK_PAIR original, PLEK_SLACK_PAIR target,
                                                 PLEK_SLACK_PAIR now, int checkpoint, int pre_checkpoint);

// ------------------------------------------------------------ query tables

PLEK_ECO_REPORT_TABLE make_connection_report_table(const std::string& name, std::vector<PLEK_ECO_REPORT_ROW> rows,
                                                   bool with_timing);

PLEK_ECO_REPORT_TABLE make_compatible_regions_table(const std::string& partition,
                                                    std::vector<PLEK_ECO_REPORT_ROW> rows);
// Sector entries: (region text, bounding-box text).
PLEK_ECO_REPORT_TABLE make_sectors_table(const std::vector<std::pair<std::string, std::string>>& sectors);
PLEK_ECO_REPORT_TABLE make_global_signals_table(const std::map<std::string, std::vector<std::string>>& signals);
PLEK_ECO_REPORT_TABLE make_pinfold_regions_table(const std::map<std::string, std::string>& regions);

// A port of a node as the port tables show it.
struct PLEK_PORT_SIGNAL_INFO {
  std::string signal = "Not connected";
  const ARX_INSTANCE_NAME* instance = nullptr;
  int setup_slack = 2147483647;
  int hold_slack = 2147483647;
};
using PLEK_PORT_SIGNAL_MAP = std::map<std::string, PLEK_PORT_SIGNAL_INFO>;
PLEK_ECO_REPORT_TABLE make_input_ports_table(const std::string& node, const PLEK_PORT_SIGNAL_MAP& ports,
                                             bool with_timing);
PLEK_ECO_REPORT_TABLE make_output_ports_table(const std::string& node, const PLEK_PORT_SIGNAL_MAP& ports,
                                              bool with_timing);
PLEK_ECO_REPORT_TABLE make_modifiable_attributes_table(const std::string& node,
                                                       const std::map<std::string, std::string>& attributes);
PLEK_ECO_REPORT_TABLE make_modifiable_nodes_table(const std::vector<std::pair<std::string, std::string>>& nodes);
PLEK_ECO_REPORT_TABLE make_modifiable_params_table(
    const std::string& node, const std::map<std::string, std::pair<std::string, std::string>>& params);

// A candidate location with its slacks: input setup, input hold, output
// setup, output hold (ps).
struct PLEK_LOC_SLACK {
  std::string location;
  int slacks[4] = {2147483647, 2147483647, 2147483647, 2147483647};
};
PLEK_ECO_REPORT_TABLE make_legal_locations_table(const std::vector<PLEK_LOC_SLACK>& locations,
                                                 const PLEK_ECO_REPORT_CELL& node, bool with_timing);
// Failures: (location text, reason text); the placement search gives the
// reason of a status pair or of a clock failure.
PLEK_ECO_REPORT_TABLE make_illegal_locations_table(const std::vector<std::pair<std::string, std::string>>& failures,
                                                   const std::string& node);
PLEK_ECO_REPORT_TABLE make_nodes_at_location_table(const std::string& name, std::vector<PLEK_ECO_REPORT_ROW> rows);
PLEK_ECO_REPORT_TABLE make_unplaced_nodes_table(const std::vector<NLX_ATOM_NODE*>& nodes);
PLEK_ECO_REPORT_TABLE make_partitions_table(std::vector<PLEK_ECO_REPORT_ROW> rows);
PLEK_ECO_REPORT_TABLE make_routing_fanout_table(const std::string& name, std::vector<PLEK_ECO_REPORT_ROW> rows);

// ------------------------------------------------------------ timing panels

// Moves the timing panel `panel` from the timing report into the ECO timing
// folder; a table with commands loses them and, for a non-empty analysis
// word ("setup", "hold", ...), gets the two clock-row timing commands. Null
// when there is no such panel.
WEP_OBJECT* add_timing_report_clock_commands(const std::string& panel, const std::string& analysis);
