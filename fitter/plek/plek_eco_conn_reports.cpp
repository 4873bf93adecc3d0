// The connection reports and the port report of the edit context: the
// connections that end at or start from a node or a port, and every port of a
// node with its signal (and slacks). Each builds its report table, shows it,
// prints it outside the front end's shell and answers it as a Tcl list when
// asked. None of them changes the design.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "arx/arx_names.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "dev/dev.h"
#include "dev/dev_device.h"
#include "plek_eco_basic.h"
#include "plek_eco_conn_reports.h"
#include "plek_eco_commit.h"
#include "plek_eco_get_info.h"
#include "plek_eco_lur.h"
#include "plek_eco_ports.h"
#include "plek_eco_reports.h"
#include "plek_eco_tcl.h"
#include "plek_eco_terms.h"
#include "plek_eco_translator.h"
#include "plek_tcl_args_auto.h"
#include "plek_messages.h"
#include "plek_place_node.h"
#include "plek_timing_utils.h"
#include "plek_utils.h"

namespace {

using ROWS = std::vector<PLEK_ECO_REPORT_ROW>;

// A switch word is on only when it reads as the integer 1.
bool switch_on(const std::string& word)
{
  // The word goes through Tcl's own integer reader, so "1" and "0x1" are on, while "2", "true" and
  // the empty word are off. The count is raised to one here so that the matching decrement frees
  // the temporary object.
  Tcl_Obj* obj = Tcl_NewStringObj(word.data(), int(word.size()));
  Tcl_IncrRefCount(obj);
  // A null interpreter keeps a failed parse silent: a word that is no integer reads as off and
  // leaves no error text in the result.
  int value = 0;
  const bool on = Tcl_GetIntFromObj(nullptr, obj, &value) == TCL_OK && value == 1;
  Tcl_DecrRefCount(obj);
  return on;
}

// The row limit of the source reports: the leading number, 0 when none.
long long limit_word(const std::string& word) { return leading_decimal(word).value_or(0); }

// A node without an instance name shows its full path text instead, and the cell then carries a
// null instance.
PLEK_ECO_REPORT_CELL short_path_cell(const NLX_ATOM_NODE* node)
{
  const ARX_INSTANCE_NAME* name = node->get_instance_name();
  return PLEK_ECO_REPORT_CELL(name ? name->get_short_hpath() : node->get_string_hpath(), name);
}

// The node the report walks keeps its name as typed.
PLEK_ECO_REPORT_CELL typed_cell(const NLX_ATOM_NODE* node, const std::string& typed)
{
  return PLEK_ECO_REPORT_CELL(typed, node->get_instance_name());
}

// Only the text and the instance of each cell carry over. The third member of PLEK_REPORT_CELL,
// which connection_row leaves empty for the source, has no place in the report table.
PLEK_ECO_REPORT_ROW to_report_row(const PLEK_REPORT_ROW& row)
{
  PLEK_ECO_REPORT_ROW out;
  out.reserve(row.size());
  for (const PLEK_REPORT_CELL& cell : row) out.emplace_back(cell.text, cell.instance);
  return out;
}

// Joins the two cells the caller has made with the columns that make_connection_report_row derives
// from the terms. The shared builder makes its own cell for the destination node, so `dest_cell`
// has to be put in afterwards, whereas the source cell can be passed in. `dest` must have a node,
// which the callers see to.
PLEK_ECO_REPORT_ROW connection_row(const PLEK_ECO_REPORT_CELL& source_cell, const NLX_ATOM_OTERM* source,
                                   const PLEK_ECO_REPORT_CELL& dest_cell, const NLX_ATOM_ITERM* dest, bool timing,
                                   bool cross_partition)
{
  PLEK_REPORT_CELL source_node{source_cell.text, source_cell.instance, std::nullopt};
  PLEK_ECO_REPORT_ROW row = to_report_row(make_connection_report_row(
      source_node, get_oterm_display_name(source), source, timing, dest->get_my_node(), dest, cross_partition));
  // Columns 0 to 2 are the source's node, port and location, so column 3 is the destination node.
  // Overwriting it lets a report show the name as typed; a change in the builder's column order
  // must be followed here.
  row[3] = dest_cell;
  return row;
}

}  // namespace

// The row of the connection that ends at `iterm`, when something drives it.
void make_input_connection_row(ROWS& rows, const NLX_ATOM_ITERM* iterm, const PLEK_ECO_REPORT_CELL& dest_cell,
                               bool timing)
{
  // An input without a driver at its own level adds no row and is no error, so a report on an
  // undriven port ends with an empty table.
  const NLX_ATOM_OTERM* source = iterm->get_source(NLX_TRAVERSE_LOCAL);
  if (!source) return;
  rows.push_back(connection_row(short_path_cell(source->get_my_node()), source, dest_cell, iterm, timing, false));
}

// The rows of the connections that start at `oterm`, until `limit` rows are
// collected; a boundary or partition node's far side adds its rows first.
void collect_fanout_connection_rows(ROWS& rows, const NLX_ATOM_OTERM* oterm, const PLEK_ECO_REPORT_CELL& source_cell,
                                    long long limit, bool timing)
{
  for (const NLX_ATOM_ITERM* sink = oterm->get_first_fanout(NLX_TRAVERSE_LOCAL); sink;
       sink = sink->get_next_fanout(NLX_TRAVERSE_LOCAL)) {
    // The limit is tested once per sink, before its rows are added, and against all of `rows`,
    // including what earlier calls collected. With limit 2 and a first sink on a box with three
    // far sinks, 3 + 1 = 4 rows go in before the walk stops. A limit of 0, which is also what a
    // word without a leading number becomes, yields no rows.
    if (static_cast<long long>(rows.size()) >= limit) break;
    const NLX_ATOM_NODE* node = sink->get_my_node();
    if (node && (node->is_port() || node->is_box())) {
      // The far side is the output that continues this sink beyond the port or box. Its fan-out is
      // walked flattened, yet the rows still name `oterm` as their source, so the reader sees the
      // connection as starting at the reported port. Without a far side only the sink's own row is
      // added.
      if (const NLX_ATOM_OTERM* far = nlx_hier_get_equivalent_oterm(sink))
        for (const NLX_ATOM_ITERM* t : far->fanout(NLX_TRAVERSE_FLATTEN))
          if (t->get_my_node())
            rows.push_back(connection_row(source_cell, oterm, short_path_cell(t->get_my_node()), t, timing, true));
    }
    if (node) rows.push_back(connection_row(source_cell, oterm, short_path_cell(node), sink, timing, false));
  }
}

namespace {

// Shows, prints and answers one connection table.
bool finish_connection_report(Tcl_Interp* interp, const std::string& title, ROWS rows, bool return_result,
                              bool timing)
{
  const PLEK_ECO_REPORT_TABLE table = make_connection_report_table(title, std::move(rows), timing);
  table.show_report_table();
  if (!obik_is_ipc_sh_mode()) print_connection_report(interp, table);
  // The result is set after the printing, so the answer replaces whatever was in the interpreter's
  // result by then. Without the list the answer is 1 even when the table has no rows: finding no
  // connection is a success.
  if (return_result)
    Tcl_SetObjResult(interp, report_table_to_tcl_list(interp, table, Tcl_NewListObj(0, nullptr)));
  else
    Tcl_SetObjResult(interp, Tcl_NewIntObj(1));
  return true;
}

// A report word that cannot report: the catalogue message is posted and, in
// a script, its text is the error the script stops with.
bool report_fails(Tcl_Interp* interp, MSG_POST* message, const std::string& text)
{
  post_eco_message(message);
  // The state is read only when it is known to be loaded. Outside a script the posted message is
  // the whole report of the failure and the Tcl result is left alone. The return value is false in
  // every case, so that callers can return this call directly.
  if (is_state_loaded() && get_eco_state().script_mode) set_query_text(interp, text);
  return false;
}

// Shared by the report words for each name that does not resolve, so the posted message and the
// script's error text always quote the name as typed.
bool node_not_found(Tcl_Interp* interp, const std::string& name)
{
  return report_fails(interp, msg_PLEK_ECO_NODE_NOT_FOUND(name),
                      "ECO: Node with name " + name + " cannot be found in the netlist.");
}

// The slack columns need the design's timing netlist.
bool timing_missing(Tcl_Interp* interp, const OBIK_ARGS& args, bool timing)
{
  // True means the report must stop, the opposite sense of most checks here. A report without
  // slack columns passes without a timing netlist being asked for. The refusal takes the command
  // word from the arguments because several report words share this helper.
  if (!timing || get_timing_netlist(false)) return false;
  query_word_fail(interp, args.get_one_arg_pos_option(PLEK_ARG_command), no_timing_refusal("there are no slacks"));
  return true;
}

// An empty name counts as not found without a look-up, so a report word called without its node
// ends in the ordinary message.
NLX_ATOM_NODE* find_named_node(const std::string& name) { return name.empty() ? nullptr : find_node_by_name(name); }

bool parse_report_connections_dest(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  const std::string name = eco_word_arg(args, 1);
  const bool return_result = switch_on(eco_word_arg(args, 2));
  const bool timing = switch_on(eco_word_arg(args, 3));
  NLX_ATOM_NODE* node = find_named_node(name);
  if (!node) return node_not_found(interp, name);
  const PLEK_ECO_REPORT_CELL cell = typed_cell(node, name);
  if (timing_missing(interp, args, timing)) return false;
  ROWS rows;
  // An input boundary port is followed through its main output to the input term that is
  // equivalent to it across the hierarchy, and the driver of that term is the connection reported.
  // The row still shows the port's name as typed, while the port label, location and slacks come
  // from the inner term. Without an output or an equivalent term the table stays empty.
  if (node->is_input() && node->get_atom_type() == NLX_ATOM_TYPE_BOUNDARY_PORT) {
    const NLX_ATOM_OTERM* out = node->get_preferred_oterm();
    if (const NLX_ATOM_ITERM* inner = out ? nlx_hier_get_equivalent_iterm(out) : nullptr)
      make_input_connection_row(rows, inner, cell, timing);
  } else {
    // Each driven input term gives one row, so a node with four inputs of which three are driven
    // gives three rows.
    for (const NLX_ATOM_ITERM* t : node->iterms()) make_input_connection_row(rows, t, cell, timing);
  }
  return finish_connection_report(interp, safe_format("All Connections to {}", name), std::move(rows), return_result,
                                  timing);
}

bool parse_report_connections_dest_port(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  const std::string name = eco_word_arg(args, 1);
  const std::string port = eco_word_arg(args, 2);
  const bool return_result = switch_on(eco_word_arg(args, 3));
  const bool timing = switch_on(eco_word_arg(args, 4));
  NLX_ATOM_NODE* node = find_named_node(name);
  if (!node) return node_not_found(interp, name);
  const auto parsed = PLEK_ECO_BASIC::parse_node_input_port(node, port);
  // The parse yields a port type and a literal index. Text that does not parse and a port the node
  // does not have both leave `iterm` null and end in the same message.
  const NLX_ATOM_ITERM* iterm =
      parsed ? node->get_input_term_by_type(DB_INPUT_PORT_TYPE(parsed->first), parsed->second) : nullptr;
  if (!iterm)
    return report_fails(interp, msg_PLEK_ECO_INPUT_PORT_NOT_FOUND(port, name),
                        "ECO: Could not find input port " + port + " on node " + name + ".");
  // The timing check comes after the names are resolved, so a mistyped node or port is reported as
  // such even when there is no timing netlist either.
  if (timing_missing(interp, args, timing)) return false;
  ROWS rows;
  make_input_connection_row(rows, iterm, typed_cell(node, name), timing);
  return finish_connection_report(interp, safe_format("Connections to {}, Port {}", name, port), std::move(rows),
                                  return_result, timing);
}

bool parse_report_connections_src_dest(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  const std::string source_name = eco_word_arg(args, 1);
  const std::string dest_name = eco_word_arg(args, 2);
  const bool return_result = switch_on(eco_word_arg(args, 3));
  const bool timing = switch_on(eco_word_arg(args, 4));
  NLX_ATOM_NODE* source = find_named_node(source_name);
  if (!source) return node_not_found(interp, source_name);
  NLX_ATOM_NODE* dest = find_named_node(dest_name);
  if (!dest) return node_not_found(interp, dest_name);
  const PLEK_ECO_REPORT_CELL cell = typed_cell(dest, dest_name);
  if (timing_missing(interp, args, timing)) return false;
  ROWS rows;
  // The driver is taken at the input's own level, the same traversal make_input_connection_row
  // uses, so the filter and the row agree on the source. Undriven inputs are skipped. A source
  // that feeds two inputs of `dest` gives two rows, and naming one node twice lists its feedback
  // connections.
  for (const NLX_ATOM_ITERM* t : dest->iterms()) {
    const NLX_ATOM_OTERM* driver = t->get_source(NLX_TRAVERSE_LOCAL);
    if (driver && driver->get_my_node() == source) make_input_connection_row(rows, t, cell, timing);
  }
  return finish_connection_report(interp, safe_format("Connections from {} to {}", source_name, dest_name),
                                  std::move(rows), return_result, timing);
}

bool parse_report_connections_src(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  const std::string name = eco_word_arg(args, 1);
  const long long limit = limit_word(eco_word_arg(args, 2));
  const bool return_result = switch_on(eco_word_arg(args, 3));
  const bool timing = switch_on(eco_word_arg(args, 4));
  NLX_ATOM_NODE* node = find_named_node(name);
  if (!node) return node_not_found(interp, name);
  const PLEK_ECO_REPORT_CELL cell = typed_cell(node, name);
  if (timing_missing(interp, args, timing)) return false;
  ROWS rows;
  // All outputs add to the same `rows`, so the limit holds for the whole report and not per
  // output. With limit 10 and plain sinks, a first output with 7 leaves room for 3 from the
  // second, and later outputs add nothing.
  for (const NLX_ATOM_OTERM* o : node->oterms()) collect_fanout_connection_rows(rows, o, cell, limit, timing);
  return finish_connection_report(interp, safe_format("All Connections from {}", name), std::move(rows),
                                  return_result, timing);
}

bool parse_report_connections_src_port(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  const std::string name = eco_word_arg(args, 1);
  const std::string port = eco_word_arg(args, 2);
  const long long limit = limit_word(eco_word_arg(args, 3));
  const bool return_result = switch_on(eco_word_arg(args, 4));
  const bool timing = switch_on(eco_word_arg(args, 5));
  NLX_ATOM_NODE* node = find_named_node(name);
  if (!node) return node_not_found(interp, name);
  // As with the input port report, a failed parse and an absent term are treated alike: both leave
  // `oterm` null.
  const auto parsed = parse_node_output_port_type(node, port);
  const NLX_ATOM_OTERM* oterm =
      parsed ? node->get_output_term_by_type(DB_OUTPUT_PORT_TYPE(parsed->type), parsed->literal_index) : nullptr;
  if (!oterm)
    return report_fails(interp, msg_PLEK_ECO_OUTPUT_PORT_NOT_FOUND(port, name),
                        "ECO: Could not find output port " + port + " on node " + name + ".");
  if (timing_missing(interp, args, timing)) return false;
  ROWS rows;
  collect_fanout_connection_rows(rows, oterm, typed_cell(node, name), limit, timing);
  return finish_connection_report(interp, safe_format("Connections from {}, Port {}", name, port), std::move(rows),
                                  return_result, timing);
}

// ------------------------------------------------------------ port report

// Counts of the node's ports per port name (a name several ports carry is a bus).
template <class TERMS, class NAME>
std::map<std::string, int> count_names(const TERMS& terms, NAME name)
{
  // A name not seen before starts at 0, so terms named A, A and B give A = 2 and B = 1.
  std::map<std::string, int> counts;
  for (const auto* t : terms) ++counts[name(t)];
  return counts;
}

std::string input_name(const NLX_ATOM_ITERM* t) { return nlx_input_port_name(DB_INPUT_PORT_TYPE(t->get_port_type())); }
std::string output_name(const NLX_ATOM_OTERM* t)
{
  return nlx_output_port_name(DB_OUTPUT_PORT_TYPE(t->get_port_type()));
}

// A port named D at literal index 3 is labelled D[3].
std::string bus_label(const std::string& name, const NLX_ATOM_TERM* t)
{
  return safe_format("{}[{}]", name, unsigned(t->get_literal_index()));
}

// The slacks are those the row already holds; none are looked up here.
PLEK_PORT_SIGNAL_INFO signal_info(const PORT_REPORT_ROW& row)
{
  return PLEK_PORT_SIGNAL_INFO{row.signal, row.instance, row.setup_slack, row.hold_slack};
}

// Fills both maps in two passes. The node's definition first seeds an empty entry per port name,
// so that ports without a signal are listed too; the terms that exist then overwrite their entries
// or, for a bus, replace the bare name with indexed labels. The maps are expected to be empty on
// entry. With `timing` set, the caller must have passed timing_ready, because the slacks are read
// here without further checks.
void collect_node_ports(NLX_ATOM_NODE* node, bool timing, PLEK_PORT_SIGNAL_MAP& inputs, PLEK_PORT_SIGNAL_MAP& outputs)
{
  if (const NLX_ATOM_DEFINITION* def = node->get_definition()) {
    for (DB_INPUT_PORT_TYPE type : def->ordered_inputs) inputs[nlx_input_port_name(type)] = PLEK_PORT_SIGNAL_INFO{};
    for (DB_OUTPUT_PORT_TYPE type : def->ordered_outputs)
      outputs[nlx_output_port_name(type)] = PLEK_PORT_SIGNAL_INFO{};
  }
  // A box takes its labels and signals from the port report rows and returns early, so the bus
  // labelling and slack look-ups below are for ordinary nodes only.
  if (node->is_box()) {
    PORT_REPORT_MAP in_rows, out_rows;
    for (const NLX_ATOM_ITERM* t : node->iterms()) add_input_port_report_row(in_rows, node, " (Partition Port)", t);
    for (const NLX_ATOM_OTERM* o : node->oterms()) add_output_port_report_row(out_rows, node, " (Partition Port)", o);
    for (const auto& [label, row] : in_rows) inputs[label] = signal_info(row);
    for (const auto& [label, row] : out_rows) outputs[label] = signal_info(row);
    return;
  }
  const std::vector<NLX_ATOM_ITERM*> iterms = node->iterms();
  // The counts must be complete before the first label is made, because the first term of a bus
  // needs its index as much as the later ones.
  const std::map<std::string, int> in_counts = count_names(iterms, input_name);
  for (const NLX_ATOM_ITERM* t : iterms) {
    std::string label = input_name(t);
    // For two terms named A at indexes 0 and 1, the seeded entry A is removed and A[0] and A[1]
    // take its place. The erase runs again for the second term and then finds nothing, which is
    // harmless.
    if (in_counts.at(label) > 1) {
      inputs.erase(label);
      label = bus_label(label, t);
    }
    // A driver takes precedence; the constants are looked at only when there is none. Without
    // `timing` both slacks are set to the largest 32-bit signed integer and the slack functions
    // are not called.
    if (const NLX_ATOM_OTERM* source = t->get_source(NLX_TRAVERSE_LOCAL)) {
      inputs[label] = PLEK_PORT_SIGNAL_INFO{source->get_string_hpath(), source->get_instance_name(),
                                            timing ? iterm_worst_slack(t) : 2147483647,
                                            timing ? iterm_worst_hold_slack(t) : 2147483647};
    } else if (t->is_vcc()) {
      inputs[label] = PLEK_PORT_SIGNAL_INFO{"VCC"};
    } else if (t->is_gnd()) {
      inputs[label] = PLEK_PORT_SIGNAL_INFO{"GND"};
    }
  }
  const std::vector<NLX_ATOM_OTERM*> oterms = node->oterms();
  const std::map<std::string, int> out_counts = count_names(oterms, output_name);
  for (const NLX_ATOM_OTERM* o : oterms) {
    std::string label = output_name(o);
    if (out_counts.at(label) > 1) {
      outputs.erase(label);
      label = bus_label(label, o);
    }
    // An output term is its own signal, so every one gets an entry, whether or not it has fan-out.
    outputs[label] = PLEK_PORT_SIGNAL_INFO{o->get_string_hpath(), o->get_instance_name(),
                                           timing ? oterm_worst_slack(o) : 2147483647,
                                           timing ? oterm_worst_hold_slack(o) : 2147483647};
  }
}

// The preconditions of the slack columns; false (with the reason posted) when
// the slacks would be missing or stale.
bool timing_ready(Tcl_Interp* interp, const NLX_ATOM_NODE* node, const std::string& label)
{
  if (!get_timing_netlist(false))
    return query_word_fail(interp, "report_ports", no_timing_refusal("there are no slacks"));
  if (node->is_ff()) {
    // The clock is looked up as input port type 7, index 0. An absent, an unconnected and a
    // constant clock all end in the same refusal, since a flip-flop whose clock never toggles has
    // no edge to measure a slack against.
    const NLX_ATOM_ITERM* clock = node->get_input_term_by_type(DB_INPUT_PORT_TYPE(7), 0);
    if (!clock || !clock->is_connected(false) || clock->is_vcc_or_gnd())
      return report_fails(interp, msg_PLEK_ECO_PLACE_NODE_WITHOUT_CLOCK("report the timing of the ports of", label),
                          "ECO: Unable to report the timing of the ports of flip-flop " + label +
                              " without CLK port. Use make_connection to connect to the CLK port and try again.");
  }
  if (!check_timing_updates_enabled(true, "report_ports", "-timing")) {
    // No message is posted here; only the error text is set, and only for a script.
    if (is_state_loaded() && get_eco_state().script_mode)
      set_query_text(interp, "ECO: report_ports: timing updates are disabled, so the slacks would be stale");
    return false;
  }
  return true;
}

bool parse_report_ports(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  const std::string name = eco_word_arg(args, 1);
  const bool return_result = switch_on(eco_word_arg(args, 2));
  const bool timing = switch_on(eco_word_arg(args, 3));
  PLEK_DEBUG("report_ports({}), return_result({}), timing({})", name, return_result, timing);
  NLX_ATOM_NODE* node = find_named_node(name);
  if (!node) {
    // A name such as "412" that starts with a digit gets the generic message, which does not quote
    // it. The empty test comes first, so starts_with_digit is not asked about an empty name.
    if (!name.empty() && starts_with_digit(name))
      return report_fails(interp, msg_PLEK_ECO_GENERIC_NODE_NOT_FOUND(), "ECO: Node cannot be found in the netlist.");
    return node_not_found(interp, name);
  }
  // The tables are headed by the node's short path and not by the typed name, unlike the
  // connection reports.
  const std::string label = short_path_cell(node).text;
  if (timing && !timing_ready(interp, node, label)) return false;
  PLEK_PORT_SIGNAL_MAP inputs, outputs;
  collect_node_ports(node, timing, inputs, outputs);
  const PLEK_ECO_REPORT_TABLE in_table = make_input_ports_table(label, inputs, timing);
  const PLEK_ECO_REPORT_TABLE out_table = make_output_ports_table(label, outputs, timing);
  if (!obik_is_ipc_sh_mode()) print_node_ports(interp, in_table, out_table);
  if (return_result) {
    // Both tables go into this one list, inputs before outputs. It has no owner until
    // Tcl_SetObjResult takes it, so an early return added in between would have to free it.
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    report_table_to_tcl_list(interp, in_table, list);
    report_table_to_tcl_list(interp, out_table, list);
    Tcl_SetObjResult(interp, list);
  } else {
    // A report without its list answers 1, as the connection reports do: a
    // failed report is never mistaken for one.
    Tcl_SetObjResult(interp, Tcl_NewIntObj(1));
  }
  in_table.show_report_table();
  out_table.show_report_table();
  return true;
}

}  // namespace

// ------------------------------------------------------------ nodes at a tile

void save_nodes_at_location_table(int x, int y, const std::vector<NLX_ATOM_NODE*>& atoms, bool block)
{
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  // `die` is null both without a current device and for a device without die information. The key
  // function and the location names below need it, so neither case can go on.
  if (!die) PLEK_INTERNAL_ERROR("die");
  // The sort key of an atom at the tile. `block` decides how the location index is read: as a
  // placement block, whose z is the key, or as a routing element, whose index is the key. An atom
  // whose location resolves to nothing gets -1 and so comes before the placed ones.
  auto key = [&](const NLX_ATOM_NODE* atom) {
    const DEV_GID gid = atom->get_location_index();
    if (block) {
      const RGV_PLACE_BLOCK* b = die->get_place_info()->get_place_block(gid);
      return b ? b->get_z() : -1;
    }
    const RGV_ROUTE_ELEMENT_PTR e = die->get_route_info()->get_route_element(gid);
    return e ? e->get_index() : -1;
  };
  // Each key is worked out once here, so the sort compares plain integers and repeats no device
  // look-up.
  std::vector<std::pair<int, const NLX_ATOM_NODE*>> keyed;
  for (const NLX_ATOM_NODE* atom : atoms) keyed.emplace_back(key(atom), atom);
  // Keys 2, -1, 0 come out as -1, 0, 2. The stable sort keeps atoms with equal keys, such as
  // several at -1, in the order the caller gave them.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ROWS rows;
  for (const auto& [k, atom] : keyed)
    rows.push_back({PLEK_ECO_REPORT_CELL(get_node_location_name(atom, die)),
                    PLEK_ECO_REPORT_CELL(atom->get_string_hpath(), atom->get_instance_name())});
  PLEK_ECO_CHANGE_TABLE table;
  // The builder's result fills only the base part of the table that save_report_table is given;
  // the members PLEK_ECO_CHANGE_TABLE adds keep their default values.
  static_cast<PLEK_ECO_REPORT_TABLE&>(table) = make_nodes_at_location_table(safe_format("Nodes at X{} Y{}", x, y), std::move(rows));
  save_report_table(std::move(table), obik_is_ipc_sh_mode());
}

namespace {

// The entries are marked as queries because their functions only read the netlist, and OWN_OK
// because each sets the Tcl result itself. A word added here that changes the design would need a
// different undo mark.
const PLEK_ECO_WORD k_report_words[] = {
    {"report_connections_dest", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_report_connections_dest},
    {"report_connections_dest_port", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_report_connections_dest_port},
    {"report_connections_src", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_report_connections_src},
    {"report_connections_src_port", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_report_connections_src_port},
    {"report_connections_src_dest", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_report_connections_src_dest},
    {"report_ports", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_report_ports},
};
PLEK_REGISTER_ECO_WORDS(k_report_words);

}  // namespace
