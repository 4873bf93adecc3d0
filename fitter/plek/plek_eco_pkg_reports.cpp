// Commands of the eco package that report on the loaded design by re-issuing
// one eco subcommand (connections, ports, the nodes at a location, the
// slack-driven reroute), and the routing reports that walk the routing
// records of one connection or one record's neighbours into a table of the
// fit report. Re-issued subcommands are built as Tcl lists, so any name
// arrives as one word.
#include <algorithm>
#include <memory>
#include <optional>
#include <boost/regex.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "dev/dev.h"
#include "dev/dev_clock.h"
#include "dev/dev_device.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "obik/obik.h"
#include "plek_box_grid.h"
#include "plek_eco_pkg_helpers.h"
#include "plek_eco_reports.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "plek_eco_global_signals.h"
#include "plek_eco_lur.h"
#include "plek_eco_partitions.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_regions.h"

namespace {

// The order of the two tests matters: the eco state is read only once it is known to be loaded.
// With no state loaded, errors are not suppressed.
bool suppress_errors() { return is_state_loaded() && get_eco_state().suppress_errors; }

// TCL_OK under suppress-errors, else the evaluation's code.
int suppress_rule(int eval_code) { return suppress_errors() ? TCL_OK : eval_code; }

// Posts the error itself, so callers simply return TCL_ERROR. That code does not pass through
// suppress_rule(), so a missing design fails the command even under suppress-errors.
bool design_loaded()
{
  if (check_design_loaded() == 0) return true;
  post_eco_message(msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED());
  return false;
}

// Flags travel to the eco subcommands as the words "1" and "0". Both are string literals, so the
// pointer stays valid however long a caller keeps it.
const char* bit(bool on) { return on ? "1" : "0"; }

// ------------------------------------------------------------ routing rows

NLX_RE_ROUTING* loaded_routing()
{
  // Null when there is no environment or it has no routing. Callers must test it:
  // plek_report_routing then shows an empty table, plek_report_routing_step refuses.
  TREN_ENV* env = TREN_ENV::get_env();
  return env ? env->get_routing() : nullptr;
}

// The sign of the raw element tells what the record stands for. Zero or more is a port reference,
// named after its output or input terminal. A negative value may be a routing element, whose bits
// are reused unsigned as the device id (-5 would become 4294967291) and turned into a location
// name. Anything else, or a missing device, gives an empty name.
std::string path_element_name(const NLX_RE_ROUTING& routing, int32_t r)
{
  const int32_t element = routing.raw_element(r);
  if (element >= 0) {
    const NLX_RE_ROUTING_PORT_REF ref = routing.get_port_ref(r);
    if (ref.is_output_atom_port()) return get_oterm_name(ref.get_oterm());
    if (ref.is_input_atom_port()) return get_iterm_name(routing.get_input_atom_port(ref));
    return "";
  }
  if (NLX_RE_ROUTING::is_routing_element_value(element)) {
    const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
    const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
    return die ? die->location_name(DEV_GID(uint32_t(element))) : "";
  }
  return "";
}

// Counts the children by following the sibling links until -1. The bound ends the walk if damaged
// links form a cycle: with 10 records it stops at a count of 11, more than a sound tree could
// give.
size_t fanout_count(const NLX_RE_ROUTING& routing, int32_t r)
{
  size_t count = 0;
  for (int32_t c = routing.raw_first_child(r); c != -1 && count <= size_t(routing.record_count());
       c = routing.raw_next_sibling(c))
    ++count;
  return count;
}

// The cells are name, fan-out and record id. A record without children, such as the sink at the
// end of a path, gets a blank fan-out rather than "0". The id is the number
// plek_report_routing_step takes as its rid, so a row can be followed further from there.
PLEK_ECO_REPORT_ROW routing_row(const NLX_RE_ROUTING& routing, int32_t r)
{
  const size_t fanout = fanout_count(routing, r);
  return {path_element_name(routing, r), fanout == 0 ? std::string() : std::to_string(fanout), std::to_string(r)};
}

// A port text "name[3]" as (name, 3); any other text whole, with index 0.
std::pair<std::string, uint16_t> split_port_text(const std::string& text)
{
  // Compiled once and reused by later calls. regex_match needs the whole text to fit, so a name
  // with other characters, such as a slash, falls through and is kept whole.
  static const boost::regex form(R"(([_a-zA-Z0-9]*)\[(\d+)\])");
  boost::smatch m;
  if (boost::regex_match(text, m, form)) {
    // Cutting the digits to nine keeps std::stoul in range, since 999999999 fits an unsigned long.
    // An index above 65535 does not fit uint16_t, so "d[70000]" is not split and comes back whole
    // with index 0.
    const unsigned long index = std::stoul(m[2].str().substr(0, 9));
    if (index <= 0xFFFF) return {m[1].str(), uint16_t(index)};
  }
  return {text, 0};
}

// The nanosecond text of an option in picoseconds, or the default when the
// option is absent or its text is no number.
int ps_option(const OBIK_ARGS& args, int id, int fallback)
{
  // The fallback is already in picoseconds, while the user's text is in nanoseconds: "0.25" gives
  // 250. The text is tested before std::stof because that throws on text that is no number; such
  // text quietly yields the fallback.
  if (!args.is_option_specified_by_user(id)) return fallback;
  const std::string text = args.get_one_arg_option(id);
  if (!is_float_text(text)) return fallback;
  return ns_to_ps(std::stof(text));
}

}  // namespace

int plek_report_connections(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_report_connections_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  const std::string from = args.get_one_arg_option(PLEK_ARG_from);
  const std::string from_port = args.get_one_arg_option(PLEK_ARG_from_port);
  const std::string to = args.get_one_arg_option(PLEK_ARG_to);
  const std::string to_port = args.get_one_arg_option(PLEK_ARG_to_port);
  bool given = false;
  int limit = args.get_int_arg_option(PLEK_ARG_limit, &given);
  // An absent limit and an explicit 0 both mean 100. The limit is passed on by the two source-only
  // forms below and has no effect on the others.
  if (!given || limit == 0) limit = 100;
  const char* result = bit(args.get_no_arg_option(PLEK_ARG_return_result));
  const char* timing = bit(args.get_no_arg_option(PLEK_ARG_timing));
  // One bit per option given: from 1, from_port 2, to 4, to_port 8. The sum picks the subcommand:
  // from with from_port is 3, from with to is 5, to with to_port is 12. Other sums are refused,
  // for example 0 (nothing given), 2 (a port without its node) or 15 (all four).
  const int which = (from.empty() ? 0 : 1) | (from_port.empty() ? 0 : 2) | (to.empty() ? 0 : 4) | (to_port.empty() ? 0 : 8);
  std::vector<std::string> words;
  switch (which) {
  case 1: words = {"eco", "report_connections_src", from, std::to_string(limit), result, timing}; break;
  case 3: words = {"eco", "report_connections_src_port", from, from_port, std::to_string(limit), result, timing}; break;
  case 4: words = {"eco", "report_connections_dest", to, result, timing}; break;
  case 12: words = {"eco", "report_connections_dest_port", to, to_port, result, timing}; break;
  case 5: words = {"eco", "report_connections_src_dest", from, to, result, timing}; break;
  default:
    post_eco_message(msg_PLEK_ECO_REDUNDANT_ARGUMENT());
    return TCL_ERROR;
  }
  // Suppress-errors softens the evaluation's code alone; the argument error above fails the
  // command regardless.
  return suppress_rule(obik_tcl_eval_words(interp, words));
}

int plek_report_ports(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_report_ports_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  const std::string node_text = args.get_one_arg_option(PLEK_ARG_node);
  // -node wins when both options are given; -name is the fallback. If both are empty, the
  // subcommand receives an empty word, which keeps the later words in their positions.
  const std::string node = node_text.empty() ? args.get_one_arg_option(PLEK_ARG_name) : node_text;
  const int eval_code = obik_tcl_eval_words(interp, {"eco", "report_ports", node,
                                                     bit(args.get_no_arg_option(PLEK_ARG_return_result)),
                                                     bit(args.get_no_arg_option(PLEK_ARG_timing))});
  return suppress_rule(eval_code);
}

int plek_report_nodes_at_location(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_report_nodes_at_location_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  const std::string location = args.get_one_arg_option(PLEK_ARG_location);
  // Coordinates must be written in exactly this form with one blank: "X10 Y20" is sent as the
  // words 10 and 20. Any other text, "X10_Y20" included, goes on unchanged as a location name.
  static const boost::regex xy(R"(X(\d+) Y(\d+))");
  boost::smatch m;
  if (boost::regex_match(location, m, xy))
    return obik_tcl_eval_words(interp, {"eco", "get_info", "at", "xy", m[1].str(), m[2].str()});
  return obik_tcl_eval_words(interp, {"eco", "get_info", "at", "loc", location});
}

int plek_report_routing(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_report_routing_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  const std::string node_text = args.get_one_arg_option(PLEK_ARG_to);
  const std::string port_text = args.get_one_arg_option(PLEK_ARG_to_port);
  const std::string title = safe_format("Routing to {} Port {}", node_text, port_text);
  const auto [port_name, index] = split_port_text(port_text);
  NLX_ATOM_NODE* node = node_text.empty() ? nullptr : find_node_by_name(node_text);
  if (!node) {
    post_eco_message(msg_PLEK_ECO_NODE_NOT_FOUND(node_text));
    return TCL_ERROR;
  }
  // The test below holds a plain pointer to this object, so it has to live until the port search
  // is over. For a node that is no box the pointer stays null.
  std::unique_ptr<NLX_ATOM_BLACKBOX> box;
  if (node->is_box()) box = std::make_unique<NLX_ATOM_BLACKBOX>(node);
  const PORT_LABEL_TEST test{box.get(), port_name, index};
  NLX_ATOM_ITERM* port = nullptr;
  for (NLX_ATOM_ITERM* iterm : node->iterms())
    if (port_label_matches(test, iterm)) {
      port = iterm;
      break;
    }
  if (!port) {
    post_eco_message(msg_PLEK_ECO_INPUT_PORT_NOT_FOUND(port_name, node_text));
    return TCL_ERROR;
  }
  std::vector<PLEK_ECO_REPORT_ROW> rows;
  // Without a loaded routing, or without a sink entry for the port, the rows stay empty. That is
  // no error: an empty table is shown and the command answers TCL_OK.
  if (const NLX_RE_ROUTING* routing = loaded_routing()) {
    NLX_ATOM_LOGICAL_PORT lp;
    const auto& sinks = routing->find_sink_entry_for_port(port, lp);
    // Walk from the sink up to the source; a cycle in damaged records ends
    // after as many steps as there are records.
    for (int32_t r = sinks.empty() ? -1 : sinks.front(); r != -1 && rows.size() <= size_t(routing->record_count());
         r = routing->raw_parent(r))
      rows.push_back(routing_row(*routing, r));
  }
  // The walk collected the rows from sink to source; reversed, they read in signal direction,
  // source first.
  std::reverse(rows.begin(), rows.end());
  if (!obik_is_ipc_sh_mode()) print_routing_fanout(interp, rows);
  // The result has to be built before the rows are moved into the table at the end. With no rows,
  // the script still gets a list, holding just the heading as its one element.
  if (args.get_no_arg_option(PLEK_ARG_return_result)) {
    if (rows.empty()) {
      Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
      Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj("Location or Port    Fanout", -1));
      Tcl_SetObjResult(interp, list);
    } else {
      Tcl_SetObjResult(interp, routing_rows_to_tcl_list(interp, rows));
    }
  }
  make_routing_fanout_table(title, std::move(rows)).show_report_table();
  return TCL_OK;
}

int plek_report_routing_step(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_report_routing_step_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  bool given = false;
  const int32_t rid = args.get_int_arg_option(PLEK_ARG_rid, &given);
  const std::string direction = args.get_one_arg_option(PLEK_ARG_direction);
  const NLX_RE_ROUTING* routing = loaded_routing();
  // An id that names no record of the routing is refused rather than read.
  if (!routing || !routing->is_used_record(rid)) {
    post_eco_error("ECO: %d is not the id of a routing record of the loaded design.", rid);
    return TCL_ERROR;
  }
  const std::string name = path_element_name(*routing, rid);
  std::vector<PLEK_ECO_REPORT_ROW> rows;
  std::string title;
  if (direction == "fanin") {
    for (int32_t c = routing->raw_first_child(rid); c != -1 && rows.size() <= size_t(routing->record_count());
         c = routing->raw_next_sibling(c))
      rows.push_back(routing_row(*routing, c));
    title = safe_format("Fan-out of {}", name);
  } else {
    // A record has one parent link, so this branch shows at most one row. A parent of -1 marks the
    // top of the tree and leaves the table empty.
    if (const int32_t parent = routing->raw_parent(rid); parent != -1) rows.push_back(routing_row(*routing, parent));
    title = safe_format("Fan-in of {}", name);
  }
  make_routing_fanout_table(title, std::move(rows)).show_report_table();
  return TCL_OK;
}

int plek_eco_reroute(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_eco_reroute_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  // Defaults are in picoseconds: 0 for both slacks, then 10 and 15 for the two gb values.
  const int setup_slack = ps_option(args, PLEK_ARG_setup_slack, 0);
  const int hold_slack = ps_option(args, PLEK_ARG_hold_slack, 0);
  const int setup_gb = ps_option(args, PLEK_ARG_setup_gb, 10);
  const int hold_gb = ps_option(args, PLEK_ARG_hold_gb, 15);
  bool given = false;
  const int iterations = args.get_int_arg_option(PLEK_ARG_max_iteration, &given);
  const bool want_result = args.get_no_arg_option(PLEK_ARG_return_result);
  // The subcommand gets its arguments by position, so the order must not change: the two slacks,
  // the iteration count, then the two gb values and the flags. Five iterations apply when the
  // option is absent; a given 0 is passed on as 0, unlike the limit of plek_report_connections.
  const std::vector<std::string> words = {"eco",
                                          "reroute_with_slacks",
                                          args.get_one_arg_option(PLEK_ARG_node),
                                          args.get_one_arg_option(PLEK_ARG_port),
                                          std::to_string(setup_slack),
                                          std::to_string(hold_slack),
                                          std::to_string(given ? iterations : 5),
                                          std::to_string(setup_gb),
                                          std::to_string(hold_gb),
                                          bit(args.get_no_arg_option(PLEK_ARG_keep_best)),
                                          bit(want_result)};
  // The joined text is for the log and is built only when debug output is on. The words themselves
  // are evaluated, so a name with blanks is not split.
  if (msg_debug_enabled(PLEK_DEBUG_LEVEL)) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    plek_debug_line(text);
  }
  const int eval_code = obik_tcl_eval_words(interp, words);
  // The evaluation leaves its result in the interpreter; it is cleared unless asked for. The code
  // was saved before, so a failure is still reported.
  if (!want_result) Tcl_ResetResult(interp);
  return suppress_rule(eval_code);
}

int plek_eco_report_clock_sectors(ClientData, Tcl_Interp*, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_eco_report_clock_sectors_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  const JIV::SECTOR_SPACE_TRANSFORM transform = make_sector_space_transform(HWM_UTILITY::get_current_device());
  // Both axes must be present before entries 0 and 1 are read below. Their absence is treated as
  // nothing to report, not as an error.
  if (transform.m_boundaries.size() < 2) return TCL_OK;
  const size_t columns = transform.m_boundaries[0].size(), rows = transform.m_boundaries[1].size();
  // Fewer than two boundaries on an axis: no sectors.
  if (columns < 2 || rows < 2) return TCL_OK;
  // Boundaries enclose one sector fewer than their own number: 5 column and 4 row boundaries make
  // a grid of 4 by 3.
  const std::vector<PLEK_BOX16> sectors =
      enumerate_grid_boxes({int16_t(columns - 1), int16_t(rows - 1)}, 1);
  const std::vector<std::pair<std::string, std::string>> texts = make_clock_sector_rows(sectors, transform);
  if (!texts.empty()) make_sectors_table(texts).show_report_table();
  return TCL_OK;
}

int plek_eco_report_global_fast_signals(ClientData, Tcl_Interp*, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_eco_report_global_fast_signals_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  // The routed clock regions come from the edit context's clock legality.
  LUR_VOLU_LEGALITY& legality = PLEK_ECO_LUR::get_instance()->engine().get_volu_legality();
  const JIV::SECTOR_SPACE_TRANSFORM transform = make_sector_space_transform(HWM_UTILITY::get_current_device());
  TREN_ENV* env = TREN_ENV::get_env();
  const std::unordered_map<std::string, std::vector<std::string>> signals =
      collect_global_signals(env ? env->get_atom_netlist() : nullptr, transform, legality);
  // The collection is unordered, so it is copied into a std::map to list the signals sorted by
  // name, in the same order on every run. With none, a message replaces the table.
  if (signals.empty())
    post_tcl_message("info", "No global signals");
  else
    make_global_signals_table(std::map<std::string, std::vector<std::string>>(signals.begin(), signals.end()))
        .show_report_table();
  return TCL_OK;
}

int plek_eco_report_pinfold_regions(ClientData, Tcl_Interp*, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_eco_report_pinfold_regions_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  std::vector<PLEK_REGION_VIEW> regions;
  // Each region is copied into a plain view, so the text helper works without the manager's types.
  // A region without boxes keeps its view, with an empty box list.
  for (const GOWEN::REGION& region : GOWEN::MANAGER::get().regions()) {
    PLEK_REGION_VIEW view{region.name, region.reserved, {}};
    for (const GOWEN::BOX& b : region.boxes) view.boxes.emplace_back(b.x1, b.y1, b.x2, b.y2);
    regions.push_back(std::move(view));
  }
  make_pinfold_regions_table(collect_pinfold_region_texts(regions)).show_report_table();
  return TCL_OK;
}

int plek_eco_report_partitions(ClientData, Tcl_Interp*, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_eco_report_partitions_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  std::vector<PLEK_ECO_REPORT_ROW> rows;
  // Starts at the top partition with depth 0. Without a design object the rows stay empty and an
  // empty table is shown.
  if (const ZHD_DESIGN* design = ZHD_ROOT::get().get_design()) list_partitions(rows, design->get_top_partition(), 0);
  // Must come before the next statement, which moves the rows away.
  PLEK_DEBUG("{}", partition_rows_debug_text(rows, PLEK_DEBUG_LAYOUT{50, 2, 0, true}));
  make_partitions_table(std::move(rows)).show_report_table();
  return TCL_OK;
}
