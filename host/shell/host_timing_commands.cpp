// Timing-report commands of the shell. Both analyse the loaded design through
// the fitter environment's timing utility (the timing netlist with the clocks
// of the revision's CLOCK_PERIOD assignments), post their table as info
// messages, put it as a panel into the timing report of the current revision
// and answer it as a Tcl list.
//
//   create_timing_summary [-setup|-hold|-recovery|-removal] [-panel_name <p>]
//     one row per clock that captures paths of the analysis: worst slack,
//     total negative slack of its endpoints and failing endpoints (ns).
//   report_timing [-setup|-hold|-recovery|-removal] [-from <n>] [-through <n>]
//                 [-to <n>] [-from_clock <c>] [-to_clock <c>] [-npaths <n>]
//                 [-panel_name <p>] [-extra_info basic|all|none]
//                 [-detail summary|path_only|path_and_clock|full_path]
//                 [-show_routing | -show_routing_topology_only]
//     the npaths worst paths (default 1), worst first.
//   report_clocks
//     the clocks with their periods and offsets (ps), as a Tcl list.
//
// Node options name a timing node ("reg|D") or its atom ("reg"), exactly or
// as a glob pattern; clock options name a clock as the summary shows it.
#include "host_timing_commands.h"

#include "host_status_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "msg/msg.h"
#include "timing/kem.h"
#include "timing/sta.h"
#include "timing/sta_summary.h"
#include "timing/wiv.h"
#include "wep/wep.h"
#include "zhd/zhd_clock_ports.h"
#include "zhd/zhd_command_words.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_timing_analysis.h"

namespace zorvant::host {

namespace {

using WORDS = HOST_WORDS;
using BODY = ZHD_STATUS (*)(const WORDS& words, Tcl_Obj** result);

struct COMMAND {
  const char* name;
  BODY body;
  HOST_CALL_RECORDER record;
};

struct ANALYSIS {
  const char* option;
  const char* title;  // as panel names and messages show it
  int type;
};

constexpr ANALYSIS k_analyses[] = {
    {"-setup", "Setup", STA_ANALYSIS_SETUP},
    {"-hold", "Hold", STA_ANALYSIS_HOLD},
    {"-recovery", "Recovery", STA_ANALYSIS_RECOVERY},
    {"-removal", "Removal", STA_ANALYSIS_REMOVAL},
};

ZHD_STATUS parse(const WORDS& words, const ZHD_COMMAND_SYNTAX& syntax, ZHD_PARSED_WORDS* parsed)
{
  std::string error;
  if (!zhd_parse_command_words(words, syntax, parsed, &error)) return ZHD_STATUS::fail(error);
  return ZHD_STATUS::ok();
}

// The analysis named by the words: at most one type switch, setup by default.
ZHD_STATUS analysis_of(const ZHD_PARSED_WORDS& p, const ANALYSIS** out)
{
  const ANALYSIS* found = nullptr;
  for (const ANALYSIS& a : k_analyses) {
    if (!p.has(a.option)) continue;
    if (found) return ZHD_STATUS::fail(fmt::format("{} and {} cannot be used together", found->option, a.option));
    found = &a;
  }
  *out = found ? found : &k_analyses[0];
  return ZHD_STATUS::ok();
}

// The loaded design's timing netlist, brought up to date with every change
// of the design (also those no change hook reported).
ZHD_STATUS design_timing(KEM_NETLIST** out)
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return ZHD_STATUS::fail("no design is loaded (load one with eco_load_design)");
  TREN_WIV_UTILITY* wiv = zhd_analyse_timing(*env, 0, 2);
  if (!wiv || !wiv->get_kem_netlist()) return ZHD_STATUS::fail(env->last_error());
  *out = wiv->get_kem_netlist();
  return ZHD_STATUS::ok();
}

// A clock as users name it: a domain named after a clock port's pad or
// virtual pin ("clk~pad", "clk~vpin") shows as the port, unless another
// domain bears that name.
std::string clock_display_name(const WIV_CLOCK_UTIL& clocks, int32_t id)
{
  std::string name = clocks.get_clock_name(id);
  if (std::string port = zhd_port_of_node_name(name); !port.empty() && clocks.find_clock(port) < 0) return port;
  return name;
}

// The domain of a clock option: its own name or its port's name.
ZHD_STATUS find_clock(const WIV_CLOCK_UTIL& clocks, const std::string& option, const std::string& name, int32_t* id)
{
  int32_t found = clocks.find_clock(name);
  for (std::string_view suffix : ZHD_PORT_NODE_SUFFIXES)
    if (found < 0) found = clocks.find_clock(name + std::string(suffix));
  // A clock port a divide-and-conquer split put under a partition instance.
  for (int32_t c : clocks.get_clock_ids())
    if (found < 0 && !name.empty() && zhd_port_of_node_name(clocks.get_clock_name(c)) == name) found = c;
  if (found < 0) {
    std::vector<std::string> known;
    for (int32_t c : clocks.get_clock_ids()) known.push_back(clock_display_name(clocks, c));
    return ZHD_STATUS::fail(fmt::format("{}: no clock named \"{}\" (clocks: {})", option, name,
                                        known.empty() ? std::string("none") : fmt::format("{}", fmt::join(known, ", "))));
  }
  *id = found;
  return ZHD_STATUS::ok();
}

// Text of a time in ps as ns with three decimals ("Invalid" for no value).
std::string ns(int64_t ps)
{
  if (ps < INT32_MIN || ps > INT32_MAX) return fmt::format("{:.3f}", double(ps) / 1000.0);
  return sta_format_slack(int32_t(ps));
}

// Table rows as padded lines, each column as wide as its widest cell; the
// columns from `right_from` on (figures) are aligned to the right.
std::vector<std::string> padded_lines(const std::vector<std::vector<std::string>>& rows,
                                      size_t right_from = SIZE_MAX)
{
  std::vector<size_t> width;
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) {
      if (width.size() <= i) width.push_back(0);
      width[i] = std::max(width[i], row[i].size());
    }
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) line += "  ";
      if (i >= right_from) line.append(width[i] - row[i].size(), ' ');
      line += row[i];
      if (i < right_from && i + 1 < row.size()) line.append(width[i] - row[i].size(), ' ');
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

void post(MSG_POST_TYPE type, const std::string& text) { msg_post_text(type, text); }

void post_info(const std::string& text) { post(MSG_POST_TYPE_INFO, text); }

// Puts a table as the panel `name` of the current revision's timing report,
// replacing an older object of that name at the report's top level.
ZHD_STATUS put_panel(const std::string& name, const std::vector<std::vector<std::string>>& rows)
{
  TREN_ENV* env = TREN_ENV::get_env();
  WEP_REPORT* report = WEP_REPORT::create_report(env->get_revision(), WEP_REPORT_TYPE(WEP_REPORT_STA));
  if (!report) return ZHD_STATUS::fail("the timing report cannot be made");
  WEP_FOLDER_OBJECT* folder = report->get_main_folder_r();
  folder->remove_object(name);
  std::unique_ptr<WEP_TCL_TABLE_OBJECT> table(wep_create_wep_tcl_table(name));
  for (const auto& row : rows) table->add_row(row);
  folder->add_object(std::move(table));
  return ZHD_STATUS::ok();
}

Tcl_Obj* rows_list(const std::vector<std::vector<std::string>>& rows)
{
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const auto& row : rows) {
    Tcl_Obj* r = Tcl_NewListObj(0, nullptr);
    for (const std::string& cell : row) Tcl_ListObjAppendElement(nullptr, r, Tcl_NewStringObj(cell.data(), int(cell.size())));
    Tcl_ListObjAppendElement(nullptr, list, r);
  }
  return list;
}

// ------------------------------------------------------------ create_timing_summary

ZHD_STATUS create_timing_summary(const WORDS& words, Tcl_Obj** result)
{
  ZHD_PARSED_WORDS p;
  if (ZHD_STATUS s = parse(words,
                           {{{"-setup", false},
                             {"-hold", false},
                             {"-recovery", false},
                             {"-removal", false},
                             {"-panel_name", true}},
                            {},
                            0,
                            {}},
                           &p);
      !s)
    return s;
  const ANALYSIS* analysis = nullptr;
  if (ZHD_STATUS s = analysis_of(p, &analysis); !s) return s;
  KEM_NETLIST* kem = nullptr;
  if (ZHD_STATUS s = design_timing(&kem); !s) return s;
  std::string panel = p.value("-panel_name");
  if (panel.empty()) panel = fmt::format("Fitter Timing Summary - {}", analysis->title);

  // The summary every reader of a design gives, each clock named as users
  // name it, the worst clock first.
  WIV_CLOCK_UTIL clocks(kem);
  std::vector<STA_CLOCK_SUMMARY> summary = sta_get_clock_summaries(*kem, analysis->type);
  for (STA_CLOCK_SUMMARY& c : summary) c.clock_name = clock_display_name(clocks, c.clock_id);
  std::sort(summary.begin(), summary.end(), [](const STA_CLOCK_SUMMARY& a, const STA_CLOCK_SUMMARY& b) {
    return a.worst_slack != b.worst_slack ? a.worst_slack < b.worst_slack : a.clock_name < b.clock_name;
  });

  std::vector<std::vector<std::string>> rows{{"Clock", "Slack (ns)", "End Point TNS (ns)", "Failing End Points"}};
  for (const STA_CLOCK_SUMMARY& c : summary)
    rows.push_back({c.clock_name, ns(c.worst_slack), ns(c.total_negative_slack), std::to_string(c.failing_endpoints)});
  if (ZHD_STATUS s = put_panel(panel, rows); !s) return s;

  post_info(panel);
  if (summary.empty())
    post_info(fmt::format("No {} paths to report", analysis->title));
  else
    for (const std::string& line : padded_lines(rows, 1)) post_info(line);
  rows.erase(rows.begin());
  *result = rows_list(rows);
  return ZHD_STATUS::ok();
}

// ------------------------------------------------------------ report_timing

// Whether a timing node is named by an option text: its own name or its
// atom's ("reg" for "reg|D"), exactly or as a glob pattern.
bool node_matches(const KEM_NODE* node, const std::string& pattern)
{
  if (!node) return false;
  const std::string name = node->get_name();
  const size_t bar = name.rfind('|');
  const std::string atom = bar == std::string::npos ? name : name.substr(0, bar);
  if (pattern == name || pattern == atom) return true;
  return Tcl_StringMatch(name.c_str(), pattern.c_str()) || Tcl_StringMatch(atom.c_str(), pattern.c_str());
}

ZHD_STATUS check_node_option(const KEM_NETLIST& kem, const char* option, const std::string& pattern)
{
  for (uint32_t id = 0; id < kem.get_node_count(); ++id)
    if (node_matches(kem.get_node(id), pattern)) return ZHD_STATUS::ok();
  return ZHD_STATUS::fail(fmt::format("{}: \"{}\" names no timing node", option, pattern));
}

bool path_passes_through(const KEM_NETLIST& kem, const STA_PATH& path, const std::string& pattern)
{
  for (const STA_PATH_ARC& arc : path.arcs)
    if (node_matches(kem.get_node(arc.src_node_id), pattern) || node_matches(kem.get_node(arc.dst_node_id), pattern))
      return true;
  return false;
}

// The kind of one arc ("IC", "CELL", "uTco"), with the source of an
// interconnect delay when routing is shown.
std::string arc_kind(const KEM_NETLIST& kem, const STA_PATH_ARC& arc, bool show_routing)
{
  const KEM_NODE* to = kem.get_node(arc.dst_node_id);
  if (!to) return "?";
  for (KEM_EDGE* e : kem.fanin(to)) {
    if (e->get_from_node_id() != arc.src_node_id) continue;
    switch (e->get_kind()) {
      case KEM_EDGE_KIND::LAUNCH: return "uTco";
      case KEM_EDGE_KIND::CELL: return "CELL";
      case KEM_EDGE_KIND::CHECK: return "uTsu";
      case KEM_EDGE_KIND::INTERCONNECT:
        if (!show_routing) return "IC";
        if (e->get_flags() & KEM_EDGE_FLAG_ROUTED) return "IC (routed)";
        if (e->get_flags() & KEM_EDGE_FLAG_ESTIMATED) return "IC (estimated)";
        if (e->get_flags() & KEM_EDGE_FLAG_UNPLACED) return "IC (unplaced)";
        return "IC";
    }
  }
  return "?";
}

ZHD_STATUS report_timing(const WORDS& words, Tcl_Obj** result)
{
  ZHD_PARSED_WORDS p;
  if (ZHD_STATUS s = parse(words,
                           {{{"-setup", false},
                             {"-hold", false},
                             {"-recovery", false},
                             {"-removal", false},
                             {"-from", true},
                             {"-through", true},
                             {"-to", true},
                             {"-from_clock", true},
                             {"-to_clock", true},
                             {"-npaths", true},
                             {"-panel_name", true},
                             {"-extra_info", true},
                             {"-detail", true},
                             {"-show_routing", false},
                             {"-show_routing_topology_only", false}},
                            {},
                            0,
                            {}},
                           &p);
      !s)
    return s;
  const ANALYSIS* analysis = nullptr;
  if (ZHD_STATUS s = analysis_of(p, &analysis); !s) return s;
  if (p.has("-show_routing") && p.has("-show_routing_topology_only"))
    return ZHD_STATUS::fail("-show_routing and -show_routing_topology_only cannot be used together");
  const bool show_routing = p.has("-show_routing") || p.has("-show_routing_topology_only");
  const bool show_delays = !p.has("-show_routing_topology_only");

  const std::string detail = p.has("-detail") ? p.value("-detail") : std::string("path_only");
  static const std::vector<std::string> k_details = {"summary", "path_only", "path_and_clock", "full_path"};
  if (std::find(k_details.begin(), k_details.end(), detail) == k_details.end())
    return ZHD_STATUS::fail(fmt::format("-detail: \"{}\" is not one of summary, path_only, path_and_clock, full_path",
                                        detail));
  const std::string extra = p.has("-extra_info") ? p.value("-extra_info") : std::string("basic");
  if (extra != "basic" && extra != "all" && extra != "none")
    return ZHD_STATUS::fail(fmt::format("-extra_info: \"{}\" is not one of basic, all, none", extra));

  uint64_t npaths = 1;
  if (p.has("-npaths")) {
    const std::string text = p.value("-npaths");
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), npaths);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
      return ZHD_STATUS::fail(fmt::format("-npaths: \"{}\" is not a whole number of 0 or more", text));
  }

  KEM_NETLIST* kem = nullptr;
  if (ZHD_STATUS s = design_timing(&kem); !s) return s;
  WIV_CLOCK_UTIL clocks(kem);
  STA_GET_TIMING_PATHS_PARAMS params;
  params.analysis_type = analysis->type;
  for (const char* option : {"-from_clock", "-to_clock"}) {
    if (!p.has(option) || p.value(option).empty()) continue;
    int32_t id = -1;
    if (ZHD_STATUS s = find_clock(clocks, option, p.value(option), &id); !s) return s;
    (option[1] == 'f' ? params.from_clock_id : params.to_clock_id) = id;
  }
  const std::string from = p.value("-from"), through = p.value("-through"), to = p.value("-to");
  const std::pair<const char*, const std::string*> node_options[] = {
      {"-from", &from}, {"-through", &through}, {"-to", &to}};
  for (const auto& [option, text] : node_options)
    if (!text->empty())
      if (ZHD_STATUS s = check_node_option(*kem, option, *text); !s) return s;
  const bool filtered = !from.empty() || !through.empty() || !to.empty();
  params.npaths = filtered ? INT64_MAX : int64_t(std::min<uint64_t>(npaths, uint64_t(INT64_MAX)));

  std::vector<STA_PATH> chosen;
  if (std::unique_ptr<std::vector<STA_PATH>> paths = npaths ? sta_get_timing_paths(*kem, params) : nullptr)
    for (STA_PATH& path : *paths) {
      if (chosen.size() >= npaths) break;
      if (!from.empty() && !node_matches(path.src_node, from)) continue;
      if (!to.empty() && !node_matches(path.dst_node, to)) continue;
      if (!through.empty() && !path_passes_through(*kem, path, through)) continue;
      chosen.push_back(std::move(path));
    }

  std::string panel = p.value("-panel_name");
  if (panel.empty()) panel = fmt::format("Fitter - {}", analysis->title);
  auto node_name = [](const KEM_NODE* n) { return n ? n->get_name() : std::string("?"); };
  std::vector<std::vector<std::string>> rows{
      {"Path", "Slack", "From Node", "To Node", "Launch Clock", "Latch Clock", "Data Arrival Time", "Data Required Time"}};
  int violated = 0;
  for (size_t i = 0; i < chosen.size(); ++i) {
    const STA_PATH& path = chosen[i];
    if (path.slack < 0) ++violated;
    rows.push_back({std::to_string(i + 1), ns(path.slack), node_name(path.src_node), node_name(path.dst_node),
                    clock_display_name(clocks, path.src_clock_id), clock_display_name(clocks, path.dst_clock_id),
                    ns(path.data_arrival), ns(path.data_required)});
  }
  if (ZHD_STATUS s = put_panel(panel, rows); !s) return s;

  post_info(panel);
  if (chosen.empty()) {
    post_info(fmt::format("No {} paths to report", analysis->title));
  } else {
    post_info(fmt::format("Report Timing: Found {} {} paths ({} violated). Worst case slack is {}", chosen.size(),
                          analysis->title, violated, ns(chosen.front().slack)));
    for (size_t i = 0; i < chosen.size(); ++i) {
      const STA_PATH& path = chosen[i];
      post_info(fmt::format("Path #{}: {} slack is {}{}", i + 1, analysis->title, ns(path.slack),
                            path.slack < 0 ? " (VIOLATED)" : ""));
      std::vector<std::vector<std::string>> info{
          {"From Node", node_name(path.src_node)},
          {"To Node", node_name(path.dst_node)},
          {"Launch Clock", clock_display_name(clocks, path.src_clock_id)},
          {"Latch Clock", clock_display_name(clocks, path.dst_clock_id)},
          {"Data Arrival Time", ns(path.data_arrival)},
          {"Data Required Time", ns(path.data_required)}};
      if (detail == "path_and_clock" || detail == "full_path")
        info.push_back({"Launch Clock Arrival", ns(path.launch_clock_arrival)});
      if (extra == "all") info.push_back({"Arcs", std::to_string(path.arcs.size())});
      size_t width = 0;
      for (const auto& row : info) width = std::max(width, row[0].size());
      for (const auto& row : info) post_info(fmt::format("  {:<{}} : {}", row[0], width, row[1]));
      if (detail == "summary") continue;
      std::vector<std::vector<std::string>> arcs{{"Total", "Incr", "Type", "Element"}};
      int64_t total = path.launch_clock_arrival;
      for (const STA_PATH_ARC& arc : path.arcs) {
        total += arc.delay;
        arcs.push_back({show_delays ? ns(total) : "-", show_delays ? ns(arc.delay) : "-",
                        arc_kind(*kem, arc, show_routing), node_name(kem->get_node(arc.dst_node_id))});
      }
      for (const std::string& line : padded_lines(arcs)) post_info("  " + line);
    }
  }
  rows.erase(rows.begin());
  *result = rows_list(rows);
  return ZHD_STATUS::ok();
}

// report_clocks: one {name period_ps offset_ps kind} entry per clock of the
// loaded design, kind "pll" for a PLL output (its period and offset follow
// the PLL's counters and reference clock), "generated" for the clock of a
// clock pulse block (those of the clock at its input) and "clock" for the
// others.
ZHD_STATUS report_clocks(const WORDS& words, Tcl_Obj** result)
{
  ZHD_PARSED_WORDS p;
  if (ZHD_STATUS s = parse(words, {{}, {}, 0, {}}, &p); !s) return s;
  KEM_NETLIST* kem = nullptr;
  if (ZHD_STATUS s = design_timing(&kem); !s) return s;
  WIV_CLOCK_UTIL clocks(kem);
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (int32_t id : clocks.get_clock_ids()) {
    const std::string name = clock_display_name(clocks, id);
    Tcl_Obj* entry[4] = {Tcl_NewStringObj(name.data(), int(name.size())), Tcl_NewIntObj(clocks.get_period(id)),
                         Tcl_NewIntObj(clocks.get_offset(id)),
                         Tcl_NewStringObj(clocks.is_generated(id) ? "generated"
                                          : clocks.is_derived(id) ? "pll"
                                                                  : "clock",
                                          -1)};
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(4, entry));
  }
  *result = list;
  return ZHD_STATUS::ok();
}

int run_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  const auto* command = static_cast<const COMMAND*>(data);
  const int code = run_status_command(interp, objc, objv, command->name, command->record, command->body);
  // Callers that run a report for its panel do not look at the code, so a
  // failure is also posted: the user always sees why no report came.
  if (code == TCL_ERROR) post(MSG_POST_TYPE_ERROR, Tcl_GetStringResult(interp));
  return code;
}

void delete_command(ClientData data) { delete static_cast<COMMAND*>(data); }

struct COMMAND_ROW {
  const char* name;
  BODY body;
};

constexpr COMMAND_ROW k_commands[] = {
    {"create_timing_summary", create_timing_summary},
    {"report_timing", report_timing},
    {"report_clocks", report_clocks},
};

}  // namespace

void create_timing_commands(Tcl_Interp* interp, HOST_CALL_RECORDER record)
{
  for (const COMMAND_ROW& row : k_commands)
    Tcl_CreateObjCommand(interp, row.name, run_command, new COMMAND{row.name, row.body, record}, delete_command);
}

}  // namespace zorvant::host
