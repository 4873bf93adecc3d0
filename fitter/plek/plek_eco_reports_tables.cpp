// The builders of the ECO report tables: the six change tables, the
// connection report, region and signal tables, port and modifiable-settings
// tables, location, partition and routing tables, and the move of timing
// panels into the ECO timing folder.
#include <algorithm>
#include <cctype>
#include <memory>
#include <boost/regex.hpp>
#include <string>

#include "arx/arx_names.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_reports.h"
#include "plek_utils.h"
#include "wep/wep.h"
#include "wep/wep_names.h"
#include "zhd/zhd_env.h"

namespace {

using ROWS = std::vector<PLEK_ECO_REPORT_ROW>;

// One dialog parameter item: the text in double quotes.
std::string item(const std::string& text) { return "\"" + text + "\""; }
// Builds two quoted items with one blank between them, so a dialog gets two separate parameters.
// For example, "Destination node=%COL_0%" and "Destination port=%COL_1%" each keep their own pair
// of quotes, and the blank inside "Destination node" does not split the item.
std::string items(const std::string& a, const std::string& b) { return item(a) + " " + item(b); }

// Used for commands that open a dialog with the parameters already filled in, whereas backend()
// below takes a complete command. The params text must arrive already split into quoted or braced
// items, because nothing is quoted here.
PLEK_ECO_COMMAND_TEMPLATE dialog(const std::string& name, const std::string& params, const std::string& label)
{
  return make_dialog_command_template(name, params, label);
}
// The command must bring its own outer Tcl braces, as the callers in this file do. They make the
// whole command one word with its placeholders still inside.
PLEK_ECO_COMMAND_TEMPLATE backend(const std::string& command, const std::string& label)
{
  return make_backend_command_template(command, label);
}

// Shared by the six change tables. It reads column 0, which change_table() fills with the
// checkpoint from before the change, so restoring it undoes the row's own change. A change table
// whose column 0 held something else would restore the wrong checkpoint.
PLEK_ECO_COMMAND_TEMPLATE revert_template()
{
  return backend("{restore_eco_checkpoint %COL_0%}", "Revert to before this change");
}

std::string upper(std::string text)
{
  // The lambda takes unsigned char because std::toupper is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return text;
}

// A change table of one row: Pre_CID, the cells, "Current", Checkpoint.
PLEK_ECO_CHANGE_TABLE change_table(const char* name, std::vector<std::string> columns,
                                   std::vector<PLEK_ECO_COMMAND_TEMPLATE> templates, PLEK_ECO_REPORT_ROW cells,
                                   int checkpoint, int pre_checkpoint)
{
  // Callers pass the column titles complete, including Pre_CID, Iteration and Checkpoint, but pass
  // only the cells between them. The titles must therefore number three more than the cells, and
  // nothing here checks that. The first cell passed becomes column 1, which is the index the
  // command placeholders have to use.
  PLEK_ECO_CHANGE_TABLE table;
  table.templates = std::move(templates);
  table.folder = WEP_ECO_GUI_CHANGE_FOLDER_NAME;
  // Column 0 is hidden from the user but stays in the row, because the revert command reads it
  // through %COL_0%.
  table.hidden_columns = {0};
  table.name = name;
  table.columns = std::move(columns);
  PLEK_ECO_REPORT_ROW row;
  row.reserve(cells.size() + 3);
  row.emplace_back(std::to_string(pre_checkpoint));
  // The cells parameter is the function's own copy, so moving out of it leaves the caller's cells
  // untouched, and the instance links travel with the texts.
  for (PLEK_ECO_REPORT_CELL& cell : cells) row.push_back(std::move(cell));
  // This is the Iteration cell. Each new change starts as "Current"; the functions that keep the
  // history of the change folders later turn it into reverted or committed.
  row.emplace_back("Current");
  row.emplace_back(std::to_string(checkpoint));
  table.rows.push_back(std::move(row));
  return table;
}

// Lower-case hexadecimal without leading zeros: 255 gives "0xff" and 0 gives "0x0". Masks of
// different widths therefore give texts of different lengths.
std::string mask_text(uint64_t mask) { return safe_format("0x{:x}", mask); }

std::string trim(const std::string& text)
{
  // As in upper(), the unsigned char parameter keeps bytes above 127 valid for std::isspace.
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  size_t a = 0, b = text.size();
  while (a < b && blank(text[a])) ++a;
  while (b > a && blank(text[b - 1])) --b;
  // For a text of blanks alone, a has run up to b, so the length is 0 and the result is empty. The
  // same holds for an empty input.
  return text.substr(a, b - a);
}

// Common assembly for the query tables. The folder pointer is stored as it is, not copied, so it
// must outlive the table; callers pass the fixed WEP folder names. No column is hidden by default,
// so builders that carry argument columns set hidden_columns on the returned table.
PLEK_ECO_REPORT_TABLE table_of(const char* folder, std::string name, std::vector<std::string> columns,
                               std::vector<PLEK_ECO_COMMAND_TEMPLATE> templates, ROWS rows = {})
{
  PLEK_ECO_REPORT_TABLE table;
  table.templates = std::move(templates);
  table.folder = folder;
  table.name = std::move(name);
  table.columns = std::move(columns);
  table.rows = std::move(rows);
  return table;
}

// The cell order must match the columns chosen in ports_table(): port, setup, hold, signal with
// timing, and port, signal without it. The signal comes last, so its index depends on with_timing.
PLEK_ECO_REPORT_ROW port_row(const std::string& port, const PLEK_PORT_SIGNAL_INFO& info, bool with_timing)
{
  PLEK_ECO_REPORT_ROW row{PLEK_ECO_REPORT_CELL(port)};
  if (with_timing) {
    // "Not connected" is the default signal text of PLEK_PORT_SIGNAL_INFO and serves as the marker
    // here. Such a port shows "--" for both slacks, while a connected port whose slack is still
    // 2147483647 shows "Invalid".
    const bool none = info.signal == "Not connected";
    row.emplace_back(none ? "--" : slack_ps_to_text(info.setup_slack));
    row.emplace_back(none ? "--" : slack_ps_to_text(info.hold_slack));
  }
  row.emplace_back(info.signal, info.instance);
  return row;
}

PLEK_ECO_REPORT_TABLE ports_table(const std::string& node, const PLEK_PORT_SIGNAL_MAP& ports, bool with_timing,
                                  bool input)
{
  // The two slack columns push the signal name from column 1 to column 3. All commands below that
  // act on the signal use this placeholder, so a change to the column layout must change it too.
  const std::string s = with_timing ? "%COL_3%" : "%COL_1%";
  // The placeholder goes in as an argument of safe_printf, so its percent signs are not read as
  // format directives. Where a placeholder stands in the format text itself, as in the connection
  // reports below, it is written %%COL_0%% and comes out as %COL_0%.
  std::vector<PLEK_ECO_COMMAND_TEMPLATE> templates = {
      dialog("make_connection", safe_printf("{Source node=%s}", s), "Make connection from node..."),
      dialog("make_connection", safe_printf("{Destination node=%s}", s), "Make connection to node...")};
  if (!input)
    templates.push_back(
        backend(safe_printf("{remove_connection -from %s -to %s -port %%COL_0%%}", s, node), "Remove this connection"));
  templates.push_back(dialog("report_timing", safe_printf("To=%s", s), "Report timing to node..."));
  templates.push_back(dialog("report_timing", safe_printf("Through=%s", s), "Report timing through node..."));
  templates.push_back(dialog("report_timing", safe_printf("From=%s", s), "Report timing from node..."));
  // The node is fixed when the table is built, since no column holds it. For inputs the command
  // covers every connection to the node; for outputs it is narrowed to the clicked row's port
  // through column 0.
  if (input) {
    templates.push_back(backend(safe_printf("{report_connections -to %s} ", node), "Report connection to destination"));
  } else {
    templates.push_back(backend(safe_printf("{report_connections -from %s -from_port %%COL_0%%} ", node),
                                "Report all connections from source port"));
  }
  std::vector<std::string> columns = with_timing
                                         ? std::vector<std::string>{"Port", "Setup Slack", "Hold Slack", "Signal Name"}
                                         : std::vector<std::string>{"Port", "Signal Name"};
  ROWS rows;
  for (const auto& [port, info] : ports) rows.push_back(port_row(port, info, with_timing));
  // The comparison is by bytes, not by number, so a port DATA10 is listed before DATA2.
  sort_rows_by_first_cell(rows);
  return table_of(WEP_ECO_GUI_NODE_PORTS_FOLDER_NAME, node + (input ? " - Input Ports" : " - Output Ports"),
                  std::move(columns), std::move(templates), std::move(rows));
}

// The location placeholder in double quotes, as the location commands pass it.
const char* const k_quoted_location = "\"%COL_1%\"";

}  // namespace

// ------------------------------------------------------------ row rules

std::string sector_coordinates_text(const std::string& region)
{
  // The pattern needs plain digits and exactly one blank after the comma; any other text passes
  // through unchanged. Each point is replaced where it stands, so "(1, 2) (3, 4)" becomes "SX1 SY2
  // SX3 SY4". The expression is static, so it is compiled once, on the first call.
  static const boost::regex k_point(R"(\((\d+), (\d+)\))", boost::regex::ECMAScript);
  return boost::regex_replace(region, k_point, "SX$1 SY$2");
}

void sort_rows_by_first_cell(std::vector<PLEK_ECO_REPORT_ROW>& rows)
{
  // std::sort is not stable, so rows with equal first cells may end up in any order among
  // themselves. A caller that needs a fixed order for such rows has to compare a further column,
  // and a caller that sorts by another column needs its own comparison.
  std::sort(rows.begin(), rows.end(), [](const PLEK_ECO_REPORT_ROW& a, const PLEK_ECO_REPORT_ROW& b) {
    // A row without cells counts as an empty text and sorts to the front instead of being indexed
    // out of range. The conditional yields a temporary string, which the const reference keeps
    // alive until the comparison is done.
    const std::string& x = a.empty() ? std::string() : a[0].text;
    const std::string& y = b.empty() ? std::string() : b[0].text;
    return x < y;
  });
}

// ------------------------------------------------------------ change tables

PLEK_ECO_CHANGE_TABLE make_node_changes_table(const std::string& action, const PLEK_ECO_REPORT_CELL& node,
                                              const std::string& type, int checkpoint, int pre_checkpoint)
{
  // With Pre_CID in front, the cells land as action in column 1, node in column 2 and type in
  // column 3, which is why both dialogs read %COL_2%.
  return change_table(WEP_ECO_NODE_CHANGES, {"Pre_CID", "Action", "Name", "Type", "Iteration", "Checkpoint"},
                      {revert_template(),
                       dialog("make_connection", item("Destination node=%COL_2%"), "Make connection to node..."),
                       dialog("report_ports", item("Target node=%COL_2%"), "Report node ports...")},
                      {PLEK_ECO_REPORT_CELL(action), node, PLEK_ECO_REPORT_CELL(type)}, checkpoint, pre_checkpoint);
}

// The port is stored in upper case, so "datac" and "DATAC" give the same cell. This matters to
// merge_connection_change_rows(), which takes two rows for the same change when action, source,
// destination and port are equal. The source lands in column 2 and the destination in column 3,
// the indexes the commands use. Those columns must not move without the commands.
PLEK_ECO_CHANGE_TABLE make_connection_changes_table(const std::string& action, const PLEK_ECO_REPORT_CELL& source,
                                                    const PLEK_ECO_REPORT_CELL& destination, const std::string& port,
                                                    const std::string& reason, int checkpoint, int pre_checkpoint)
{
  return change_table(
      WEP_ECO_CONNECTION_CHANGES,
      {"Pre_CID", "Action", "Source Output Signal", "Destination Node", "Destination Port", "Reason", "Iteration",
       "Checkpoint"},
      {revert_template(),
       dialog("make_connection", item("Source node=%COL_2%"), "Make connection from source output signal..."),
       dialog("remove_connection", item("Source node=%COL_2%"), "Remove connection from source output signal..."),
       dialog("report_ports", item("Target node=%COL_3%"), "Report destination node ports..."),
       backend("{report_connections -from {%COL_2%}}", "Report all connections from source"),
       backend("{report_connections -to {%COL_3%}}", "Report all connections to destination")},
      {PLEK_ECO_REPORT_CELL(action), source, destination, PLEK_ECO_REPORT_CELL(upper(port)),
       PLEK_ECO_REPORT_CELL(reason)},
      checkpoint, pre_checkpoint);
}

// The cells are stored in another order than the parameters: the setting goes to column 1 and the
// pin to column 2. The three dialogs therefore take their target pin from %COL_2%.
PLEK_ECO_CHANGE_TABLE make_io_setting_changes_table(const PLEK_ECO_REPORT_CELL& pin, const std::string& setting,
                                                    const std::string& original, const std::string& changed,
                                                    int checkpoint, int pre_checkpoint)
{
  return change_table(
      WEP_ECO_IO_SETTING_CHANGES,
      {"Pre_CID", "I/O Setting", "Pin", "Original Value", "Changed Value", "Iteration", "Checkpoint"},
      {revert_template(), dialog("modify_io_slew_rate", item("Target pin=%COL_2%"), "Modify pin's slew rate..."),
       dialog("modify_io_current_strength", item("Target pin=%COL_2%"), "Modify pin's current strength..."),
       dialog("modify_io_delay_chain", item("Target pin=%COL_2%"), "Modify pin's delay chain...")},
      {PLEK_ECO_REPORT_CELL(setting), pin, PLEK_ECO_REPORT_CELL(original), PLEK_ECO_REPORT_CELL(changed)}, checkpoint,
      pre_checkpoint);
}

PLEK_ECO_CHANGE_TABLE make_lutmask_changes_table(const std::string& action, const PLEK_ECO_REPORT_CELL& node,
                                                 uint64_t original, uint64_t changed, const std::string& equation,
                                                 int checkpoint, int pre_checkpoint)
{
  // The mask comes first and the equation, if there is one, follows in parentheses, trimmed and in
  // upper case. For example, mask 8 with the equation " a & b " gives "0x8(A & B)". With an empty
  // equation the cell holds the mask alone, without parentheses.
  std::string changed_text = mask_text(changed);
  if (!equation.empty()) changed_text += "(" + trim(upper(equation)) + ")";
  return change_table(WEP_ECO_LUTMASK_CHANGES,
                      {"Pre_CID", "Action", "Node", "Original Value", "Changed Value", "Iteration", "Checkpoint"},
                      {revert_template(), dialog("modify_lutmask", item("Target LUT=%COL_2%"), "Modify LUT-mask...")},
                      {PLEK_ECO_REPORT_CELL(action), node, PLEK_ECO_REPORT_CELL(mask_text(original)),
                       PLEK_ECO_REPORT_CELL(changed_text)},
                      checkpoint, pre_checkpoint);
}

// This table has no Action column, so the node sits in column 1 rather than column 2 as in the
// node and LUT-mask tables. Commands copied from those tables need their index changed.
PLEK_ECO_CHANGE_TABLE make_placement_changes_table(const PLEK_ECO_REPORT_CELL& node, const std::string& location,
                                                   int checkpoint, int pre_checkpoint)
{
  return change_table(WEP_ECO_PLACEMENT_CHANGES, {"Pre_CID", "Name", "Location", "Iteration", "Checkpoint"},
                      {revert_template(), dialog("place_node", item("Node name=%COL_1%"), "Place node..."),
                       backend("{unplace_node -name {%COL_1%}}", "Unplace node"),
                       dialog("report_legal_locations", item("Node name=%COL_1%"), "Report legal locations for node...")},
                      {node, PLEK_ECO_REPORT_CELL(location)}, checkpoint, pre_checkpoint);
}

// Each pair holds setup first and hold second, in picoseconds, and is spread over two cells in the
// order original, target, new. A slack of 1234 shows as "1.234", and the two limit values that
// stand for no slack show as "Invalid". The eight cells and the three added by change_table() fill
// the eleven columns.
PLEK_ECO_CHANGE_TABLE make_reroute_changes_table(const PLEK_ECO_REPORT_CELL& node, const std::string& port,
                                                 PLEK_SLACK_PAIR original, PLEK_SLACK_PAIR target,
                                                 PLEK_SLACK_PAIR now, int checkpoint, int pre_checkpoint)
{
  return change_table(
      WEP_ECO_REROUTE_CONNECTION_CHANGES,
      {"Pre_CID", "Destination Node", "Destination Port", "Original Setup", "Original Hold", "Target Setup",
       "Target Hold", "New Setup", "New Hold", "Iteration", "Checkpoint"},
      {revert_template(),
       dialog("reroute", items("Destination node=%COL_1%", "Destination port=%COL_2%"), "Reroute node..."),
       dialog("report_timing", item("To=%COL_1%"), "Report timing to node..."),
       dialog("report_timing", item("Through=%COL_1%"), "Report timing through node..."),
       dialog("report_routing", items("Destination node name=%COL_1%", "Destination port name=%COL_2%"),
              "Report routing to node...")},
      {node, PLEK_ECO_REPORT_CELL(upper(port)), slack_ps_to_text(original.first), slack_ps_to_text(original.second),
       slack_ps_to_text(target.first), slack_ps_to_text(target.second), slack_ps_to_text(now.first),
       slack_ps_to_text(now.second)},
      checkpoint, pre_checkpoint);
}

// ------------------------------------------------------------ connection report

PLEK_ECO_REPORT_TABLE make_connection_report_table(const std::string& name, std::vector<PLEK_ECO_REPORT_ROW> rows,
                                                   bool with_timing)
{
  // Builds one timing command for an analysis word. The word appears as the option and,
  // capitalised, at the head of the panel name: "setup" gives "-setup -panel_name {Setup - %COL_0%
  // - %COL_3%}". Source and destination are both in the panel name, so reports for different
  // connections get different panels.
  const auto timing = [](const char* analysis, const char* label) {
    return backend(safe_printf("{fitter_report_timing -%s -panel_name {%s - %%COL_0%% - %%COL_3%%} -from %%COL_0%% "
                               "-to %%COL_3%% -detail full_path}",
                               analysis, to_title_case(analysis, 0).c_str()),
                   label);
  };
  // Column 0 is the source node, 1 its port, 3 the destination node and 4 its port. Either end of
  // a listed connection can serve as the source or the destination of a new one. Making a
  // connection to a node passes its port as well, while making one from a node passes the node
  // alone.
  std::vector<PLEK_ECO_COMMAND_TEMPLATE> templates = {
      dialog("make_connection", items("Destination node=%COL_0%", "Destination port=%COL_1%"),
             "Make connection to source node..."),
      dialog("make_connection", item("Source node=%COL_0%"), "Make connection from source node..."),
      dialog("make_connection", items("Destination node=%COL_3%", "Destination port=%COL_4%"),
             "Make connection to destination node..."),
      dialog("make_connection", item("Source node=%COL_3%"), "Make connection from destination node...")};
  // The timing commands are offered only together with the slack columns, so a table built without
  // timing has neither.
  if (with_timing) {
    templates.push_back(timing("setup", "Report setup timing for this connection"));
    templates.push_back(timing("hold", "Report hold timing for this connection"));
    templates.push_back(timing("recovery", "Report recovery timing for this connection"));
    templates.push_back(timing("removal", "Report removal timing for this connection"));
  }
  templates.push_back(
      dialog("report_connections", item("Source node name=%COL_0%"), "Report all connections from source node..."));
  // Here the row's source node is used as a destination: the dialog lists what drives it, not what
  // it drives. The entry for the destination node as a source below is the mirror case.
  templates.push_back(
      dialog("report_connections", item("Destination node name=%COL_0%"), "Report all connections to source node..."));
  templates.push_back(dialog("report_connections", item("Source node name=%COL_3%"),
                             "Report all connections from destination node..."));
  templates.push_back(dialog("report_connections", item("Destination node name=%COL_3%"),
                             "Report all connections to destination node..."));
  templates.push_back(backend("{report_routing -to %COL_3% -to_port %COL_4%}", "Report routing in this connection"));
  std::vector<std::string> columns = {"Source Node", "Source Port", "Source Location", "Dest Node",
                                      "Dest Port",   "Dest Location", "Cross-partition"};
  // The slack columns go at the end, so the placeholders %COL_0% to %COL_4% mean the same with and
  // without timing. The caller's rows must already have the matching width, nine cells with timing
  // and seven without, because they are passed on unchecked.
  if (with_timing) columns.insert(columns.end(), {"Setup Slack", "Hold Slack"});
  return table_of(WEP_ECO_GUI_CONNECTION_REPORT_FOLDER_NAME, name, std::move(columns), std::move(templates),
                  std::move(rows));
}

// ------------------------------------------------------------ region and signal tables

PLEK_ECO_REPORT_TABLE make_compatible_regions_table(const std::string& partition, std::vector<PLEK_ECO_REPORT_ROW> rows)
{
  // The caller's rows must hold six cells: three to show, then the partition name and the raw x
  // and y. The relocate command reads the last three, because the shown start and end texts are
  // not in the form it takes its arguments in.
  PLEK_ECO_REPORT_TABLE table = table_of(
      WEP_ECO_GUI_PARTITION_LIST_FOLDER_NAME, safe_format("{} Compatible Regions", partition),
      {"Region Start", "Region End", "Orientation", "partition-name-hidden", "raw-x-hidden", "raw-y-hidden"},
      {backend("{eco partition_relocate_origin %COL_3% %COL_4% %COL_5%}", "Relocate partition here")},
      std::move(rows));
  // Hidden columns still answer to their placeholders, so hiding these three keeps the command
  // arguments out of sight without losing them. The indexes must follow any change of the column
  // order.
  table.hidden_columns = {3, 4, 5};
  return table;
}

PLEK_ECO_REPORT_TABLE make_sectors_table(const std::vector<std::pair<std::string, std::string>>& sectors)
{
  ROWS rows;
  // The region is stored twice, as given and with its points rewritten, so "(3, 5)" is followed by
  // "SX3 SY5". Both commands read column 1 and so pass on the rewritten form. The sectors stay in
  // the caller's order.
  for (const auto& [region, box] : sectors) rows.push_back({region, sector_coordinates_text(region), box});
  return table_of(WEP_ECO_GUI_DEFAULT_DRAW_FOLDER_NAME, "Sectors", {"Sector Region", "Sector Coordinates", "Bounding Box"},
                  {backend("{fitter_draw_device -region {%COL_1%}}", "Draw sector..."),
                   backend("{fitter_draw_highlight_regions {%COL_1%}}", "Highlight sector...")},
                  std::move(rows));
}

PLEK_ECO_REPORT_TABLE make_global_signals_table(const std::map<std::string, std::vector<std::string>>& signals)
{
  ROWS rows;
  for (const auto& [name, texts] : signals) {
    PLEK_ECO_REPORT_ROW row{PLEK_ECO_REPORT_CELL(name)};
    // The texts follow the name in the order given, so each list should hold four entries:
    // location, fan-out, clock regions and the clock regions argument. The number is not checked,
    // and a shorter list would leave the highlight command without its column 4.
    for (const std::string& text : texts) row.emplace_back(text);
    rows.push_back(std::move(row));
  }
  sort_rows_by_first_cell(rows);
  PLEK_ECO_REPORT_TABLE table =
      table_of(WEP_ECO_GUI_DEFAULT_DRAW_FOLDER_NAME, "Global & Fast Signals",
               {"Name", "Location", "Fan-Out", "Clock Regions", "Clock Regions Argument"},
               {backend("{fitter_draw_highlight_regions {%COL_4%}}", "Highlight Clock Regions...")}, std::move(rows));
  // The clock regions appear twice: column 3 is the text for the reader and the hidden column 4 is
  // the form handed to the highlight command.
  table.hidden_columns = {4};
  return table;
}

PLEK_ECO_REPORT_TABLE make_pinfold_regions_table(const std::map<std::string, std::string>& regions)
{
  ROWS rows;
  // The bounding box in column 1 is itself the argument of the highlight command, so its text must
  // stay in a form that command can read. No separate hidden column is used here.
  for (const auto& [name, box] : regions) rows.push_back({name, box});
  sort_rows_by_first_cell(rows);
  return table_of(WEP_ECO_GUI_DEFAULT_DRAW_FOLDER_NAME, "Pinfold Regions", {"Pinfold Region", "Bounding Box"},
                  {backend("{fitter_draw_highlight_regions {%COL_1%}}", "Highlight Pinfold Region...")},
                  std::move(rows));
}

// ------------------------------------------------------------ port and modifiable-settings tables

PLEK_ECO_REPORT_TABLE make_input_ports_table(const std::string& node, const PLEK_PORT_SIGNAL_MAP& ports,
                                             bool with_timing)
{
  return ports_table(node, ports, with_timing, true);
}

PLEK_ECO_REPORT_TABLE make_output_ports_table(const std::string& node, const PLEK_PORT_SIGNAL_MAP& ports,
                                              bool with_timing)
{
  return ports_table(node, ports, with_timing, false);
}

PLEK_ECO_REPORT_TABLE make_modifiable_attributes_table(const std::string& node,
                                                       const std::map<std::string, std::string>& attributes)
{
  ROWS rows;
  for (const auto& [name, setting] : attributes) rows.push_back({name, setting});
  sort_rows_by_first_cell(rows);
  // The node name is written into the dialog parameters when the table is built, because the rows
  // hold only name and setting. Doubled braces in the format give literal ones, so the result
  // reads {Node name=<node>} {Attribute name=%COL_0%}, and the second part is filled in from the
  // clicked row.
  return table_of(WEP_ECO_GUI_NODE_PORTS_FOLDER_NAME, node, {"Attribute Name", "Attribute Setting"},
                  {dialog("eco_edit_modifiable_attribute",
                          safe_format("{{Node name={}}} {{Attribute name={}}}", node, "%COL_0%"),
                          "Edit attribute setting")},
                  std::move(rows));
}

PLEK_ECO_REPORT_TABLE make_modifiable_nodes_table(const std::vector<std::pair<std::string, std::string>>& nodes)
{
  ROWS rows;
  for (const auto& [type, path] : nodes) rows.push_back({type, path});
  // The first cell is the type, so this groups the nodes by type. Many nodes can share a type, and
  // their order within the group is not defined.
  sort_rows_by_first_cell(rows);
  return table_of(WEP_ECO_GUI_NODE_PORTS_FOLDER_NAME, "List of Modifiable Nodes", {"Type", "Node instance path"},
                  {dialog("eco_report_modifiable_params", safe_format("{{Node name={}}}", "%COL_1%"),
                          "Report modifiable parameters for this node")},
                  std::move(rows));
}

PLEK_ECO_REPORT_TABLE make_modifiable_params_table(
    const std::string& node, const std::map<std::string, std::pair<std::string, std::string>>& params)
{
  ROWS rows;
  // The first value of the pair is the present setting and the second the text of the
  // alternatives. The edit dialog gets only the node and the parameter name, so neither value is
  // passed on from the row.
  for (const auto& [name, values] : params) rows.push_back({name, values.first, values.second});
  sort_rows_by_first_cell(rows);
  return table_of(WEP_ECO_GUI_NODE_PORTS_FOLDER_NAME, node,
                  {"Parameter name", "Parameter setting", "Alternative settings"},
                  {dialog("eco_edit_modifiable_param",
                          safe_format("{{Node name={}}} {{Parameter name={}}}", node, "%COL_0%"),
                          "Edit parameter setting")},
                  std::move(rows));
}

// ------------------------------------------------------------ location, partition and routing tables

PLEK_ECO_REPORT_TABLE make_legal_locations_table(const std::vector<PLEK_LOC_SLACK>& locations,
                                                 const PLEK_ECO_REPORT_CELL& node, bool with_timing)
{
  ROWS rows;
  for (const PLEK_LOC_SLACK& location : locations) {
    // The node is repeated in each row because the place command needs both the node from column 0
    // and the location from column 1 of the clicked row.
    PLEK_ECO_REPORT_ROW row{node, PLEK_ECO_REPORT_CELL(location.location)};
    // The four slacks are stored as input setup, input hold, output setup and output hold, the
    // same order as the columns added below. The two orders must change together.
    if (with_timing)
      for (int slack : location.slacks) row.emplace_back(slack_ps_to_text(slack));
    rows.push_back(std::move(row));
  }
  std::vector<std::string> columns = {"Node Name", "Legal Location"};
  if (with_timing) columns.insert(columns.end(), {"Input Setup", "Input Hold", "Output Setup", "Output Hold"});
  return table_of(
      WEP_ECO_GUI_LEGAL_LOCATION_FOLDER_NAME, node.text, std::move(columns),
      {backend(std::string("{place_node -name {%COL_0%} -location ") + k_quoted_location + " }",
               "Place node at this location"),
       backend(std::string("{report_nodes_at_location -location ") + k_quoted_location + " }",
               "Report all nodes at this location")},
      std::move(rows));
}

PLEK_ECO_REPORT_TABLE make_illegal_locations_table(const std::vector<std::pair<std::string, std::string>>& failures,
                                                   const std::string& node)
{
  ROWS rows;
  for (const auto& [location, reason] : failures) rows.push_back({location, reason});
  // The prefix keeps this table apart from the legal one, which uses the bare node name in the
  // same folder. The failures stay in the order in which they were given, and no command is
  // offered for a place the node cannot take.
  return table_of(WEP_ECO_GUI_LEGAL_LOCATION_FOLDER_NAME, "Illegal Locations " + node, {"Illegal Location", "Reason"},
                  {}, std::move(rows));
}

PLEK_ECO_REPORT_TABLE make_nodes_at_location_table(const std::string& name, std::vector<PLEK_ECO_REPORT_ROW> rows)
{
  // The location is column 0 and the node column 1, so the commands here act on the node rather
  // than on the place. The caller's rows must keep that order.
  const std::string node = item("Node name=%COL_1%");
  return table_of(WEP_ECO_GUI_NODES_AT_LOCATION_REPORT_FOLDER_NAME, name, {"Location", "Node Name"},
                  {dialog("place_node", node, "Place node..."),
                   backend("{unplace_node -name {%COL_1%}}", "Unplace node"),
                   backend("{report_ports -name {%COL_1%}}", "Report node ports"),
                   backend("{report_connections -from {%COL_1%}}", "Report all connections from the node"),
                   backend("{report_connections -to {%COL_1%}}", "Report all connections to the node"),
                   dialog("report_legal_locations", node, "Report legal locations for node...")},
                  std::move(rows));
}

PLEK_ECO_REPORT_TABLE make_unplaced_nodes_table(const std::vector<NLX_ATOM_NODE*>& nodes)
{
  ROWS rows;
  for (const NLX_ATOM_NODE* node : nodes) {
    // The flip-flop test comes first, then the LUT test; a node that passes neither is listed as
    // "Others". The entries of the list are dereferenced without a check, so it must hold no null
    // pointers.
    const char* kind = node->is_ff() ? "FF" : node->is_lcell_comb() ? "LUT" : "Others";
    const ARX_INSTANCE_NAME* name = node->get_instance_name();
    // A node without an instance name falls back to its own path text, and its cell then has a
    // null instance, so the row shows plain text without a link.
    rows.push_back({kind, PLEK_ECO_REPORT_CELL(name ? name->get_short_hpath(0) : node->get_string_hpath(), name)});
  }
  // Sorted by the name in column 1 rather than by the type in column 0, so
  // sort_rows_by_first_cell() does not fit here.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a[1].text < b[1].text; });
  const std::string param = item("Node name=%COL_1%");
  // The table goes into the change folder, where tables of the same name otherwise grow by
  // appended rows. add_to_eco_report_folder() makes an exception for this name and replaces the
  // table, so nodes placed in the meantime drop out of the list.
  return table_of(WEP_ECO_GUI_CHANGE_FOLDER_NAME, WEP_ECO_UNPLACED_NODES, {"Type", "Name"},
                  {dialog("place_node", param, "Place node..."),
                   dialog("report_legal_locations", param, "Report legal locations for node...")},
                  std::move(rows));
}

PLEK_ECO_REPORT_TABLE make_partitions_table(std::vector<PLEK_ECO_REPORT_ROW> rows)
{
  // The partition name in column 0 is the key for every command of this table, so the caller's
  // rows must start with it. Loading a state and relocating go through a dialog because they need
  // further input; the other commands run on the name alone.
  const std::string param = item("Partition name=%COL_0%");
  return table_of(WEP_ECO_GUI_PARTITION_LIST_FOLDER_NAME, WEP_ECO_PARTITIONS,
                  {"Partition Name", "Hierarchy Path", "Region Start", "Region End", "Scratch state loaded"},
                  {dialog("load_state", param, "Load state..."), backend("{eco unload_state %COL_0%}", "Unload state"),
                   backend("{eco partition_find_compatible_origins %COL_0%}", "Find compatible regions"),
                   dialog("partition_relocate_origin", param, "Relocate partition..."),
                   backend("{eco partition_unplace_all %COL_0%}", "Unplace partition"),
                   backend("{eco activate_state %COL_0%}", "Activate partition")},
                  std::move(rows));
}

PLEK_ECO_REPORT_TABLE make_routing_fanout_table(const std::string& name, std::vector<PLEK_ECO_REPORT_ROW> rows)
{
  PLEK_ECO_REPORT_TABLE table =
      table_of(WEP_ECO_GUI_ROUTING_REPORT_FOLDER_NAME, name, {"Location or Port", "Fan-out", "RID"},
               {backend("{report_routing_step -rid %COL_2% -direction fanin}", "Report routing fan-out"),
                backend("{report_routing_step -rid %COL_2% -direction fanout}", "Report routing fan-in")},
               std::move(rows));
  // The RID is of no use to the reader but has to stay in the rows, since both commands identify
  // the routing step by column 2.
  table.hidden_columns = {2};
  return table;
}

// ------------------------------------------------------------ timing panels

WEP_OBJECT* add_timing_report_clock_commands(const std::string& panel, const std::string& analysis)
{
  // All conditions are checked before the panel is taken out of the timing report, so each early
  // return leaves that report as it was. This test also has to come before the folder is asked
  // for, because creating a folder without a project is an internal error.
  const std::optional<std::string> name = eco_report_name();
  if (!name) return nullptr;
  WEP_REPORT* timing = WEP_REPORT::get_report(*name, WEP_REPORT_TYPE(WEP_REPORT_STA));
  if (!timing) return nullptr;
  WEP_OBJECT* found = timing->get_main_folder_r()->find_object_recursively(panel);
  // The parent is needed because the panel is removed through the folder that holds it. The panel
  // is moved, not copied, so a second call finds nothing and returns null unless the timing report
  // has been given the panel again.
  if (!found || !found->get_parent()) return nullptr;
  WEP_FOLDER_OBJECT* folder = get_eco_report_folder(WEP_ECO_GUI_TIMING_REPORT_FOLDER_NAME, true);
  // Checked while the panel still sits in its old folder. After the transfer below, an early
  // return would destroy the panel together with the unique_ptr.
  if (!folder || !folder->is_writable()) return nullptr;
  // From here on this function owns the panel until add_object() takes it over.
  std::unique_ptr<WEP_OBJECT> object = found->get_parent()->remove_and_transfer(found);
  // A panel of another kind fails the cast and is moved unchanged. A table loses its old commands
  // even when the analysis word is empty; it then ends up with none.
  if (auto* table = dynamic_cast<WEP_TCL_TABLE_OBJECT*>(object.get())) {
    table->clear_cmds();
    if (!analysis.empty()) {
      const std::string cap = to_title_case(analysis, 0);
      // Both formats must take exactly these five texts in this order. For "setup" the result
      // begins "itc_backend_cmd -creator eco_console {fitter_report_timing -setup -panel_name
      // {Setup - %COL_0%}". Column 0 of the clicked row is the clock name.
      const auto command = [&](const char* format) {
        return safe_printf(format, "itc_backend_cmd", "creator", PLEK_ECO_CONSOLE_NAME, analysis, cap);
      };
      table->add_cmd_template(wep_create_wep_tcl_table_cmd_template(
          "Report Timing", "Report Timing", "Report timing of a clock path",
          command("%s -%s %s {fitter_report_timing -%s -panel_name {%s - %%COL_0%%} -to_clock %%COL_0%% -npaths 10 "
                  "-detail full_path} "),
          -1, -1));
      table->add_cmd_template(wep_create_wep_tcl_table_cmd_template(
          "Report Timing (Detailed)", "Report Timing (Detailed)", "Report timing of a clock path (detailed)",
          command("%s -%s %s {fitter_report_timing -%s -panel_name {%s - %%COL_0%%} -to_clock %%COL_0%% -npaths 50 "
                  "-show_routing -extra_info all -detail full_path} "),
          -1, -1));
    }
  }
  // A panel of the same name from an earlier call goes first, so the folder does not end up with
  // two of them.
  folder->remove_object(panel);
  WEP_OBJECT* moved = folder->add_object(std::move(object));
  // The reload comes after the add, so that the front end finds the panel in its new folder. The
  // returned pointer does not own the panel; the folder does.
  tarp_reload_report(panel);
  return moved;
}
