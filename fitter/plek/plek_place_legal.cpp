// Legal locations of a node: every point of a box tried on the live design
// (`get_legal_locations`), and the report word `report_legal_locations` of
// the edit dispatcher with the `eco` package command that issues it.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cfg/cfg.h"
#include "dev/dev.h"
#include "gen/gen.h"
#include "legality/gote_volu_manager.h"
#include "lur/lur.h"
#include "nlx/nlx_routing.h"
#include "zhd/zhd_env.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_core_grid.h"
#include "plek_eco_lur.h"
#include "plek_eco_ports.h"
#include "plek_eco_reports.h"
#include "plek_eco_tcl.h"
#include "plek_gui_report.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_place_node.h"
#include "plek_svg.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "wep/wep_names.h"

namespace {

// The slots run input setup, input hold, output setup, output hold. draw_legal_locations relies on
// that order: it colours a location by slot 0 and judges it by the minimum of all four.
PLEK_LOC_SLACK loc_slack(std::string location, const NODE_SLACKS& s)
{
  PLEK_LOC_SLACK l;
  l.location = std::move(location);
  l.slacks[0] = s.input_setup;
  l.slacks[1] = s.input_hold;
  l.slacks[2] = s.output_setup;
  l.slacks[3] = s.output_hold;
  return l;
}

}  // namespace

// Moves the node to each point of the box in turn on the live design and takes the move back
// before the next one. With check_routing a point must also legalise, and its slacks are read
// while the node still sits there; without it a point gets the placement check alone and default
// slacks. A point counts as legal only with both a success status and a real location id.
LEGAL_LOCATIONS get_legal_locations(NLX_ATOM_NODE* node, const PLEK_BOX& box, uint8_t sta_mode, bool check_routing)
{
  GEN_PROFILER profile(PLEK_TAG, "get_legal_locations");
  // Slacks need the timing netlist (built from the revision's clocks when missing).
  if (check_routing) ensure_placement_timing();
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  LEGAL_LOCATIONS out;
  LUR_CHECKPOINT_ID h = lur->get_checkpoint_id();
  LUR& engine = lur->engine();
  // The engine keeps this option after the call, so the mode named by sta_mode is put back on both
  // ways out, the normal one and the catch block.
  engine.set_implement_sta_option(LUR_STA_INCR_ONLY);
  try {
    for (int x = box.lx(); x <= box.hx(); ++x)
      for (int y = box.ly(); y <= box.hy(); ++y) {
        const LUR_FIND_LOC_RESULT r = gid_after_move(node, {x, y}, check_routing);
        const std::string text = xy_to_string({x, y});
        if (r.status == LUR_FIND_LOC_SUCCESS && r.gid != DEV_ILLEGAL_GLOBAL_ID) {
          out.legal.push_back(loc_slack(text, check_routing ? get_node_slacks(node) : NODE_SLACKS{}));
        } else {
          CLOCK_REGION_VERDICT verdict;
          // The verdict is worked out for clock refusals alone, because illegal_reason reads it
          // for no other status.
          if (r.status == LUR_FIND_LOC_CLOCK_LEGALITY) verdict = get_clock_region_verdict(node, PLEK_BOX(x, y, x, y));
          out.illegal.push_back({text, r, verdict});
        }
        // Slacks and verdict have to be taken before this restore, which removes the node from the
        // point. The checkpoint id is then read anew, and the next point and the catch block go
        // back to that one.
        lur->restore_checkpoint(h);
        h = lur->get_checkpoint_id();
      }
  } catch (...) {
    lur->restore_checkpoint(h);
    engine.set_implement_sta_option(LUR_IMPLEMENT_STA_MODE(sta_mode));
    throw;
  }
  engine.set_implement_sta_option(LUR_IMPLEMENT_STA_MODE(sta_mode));
  return out;
}

// Walks from record `start` against the signal, through the fan-ins, and appends the places on the
// way where the register could sit, nearest to `start` first. A start of -1 adds nothing. The list
// is appended to, not cleared, so several chains can be gathered into one.
void collect_volu_chain_locations(const NLX_ATOM_ITERM* clock, const DEV_DIE_INFO* die, const GOTE_VOLU_MANAGER* manager,
                                  const NLX_RE_ROUTING* routing, int32_t start, std::vector<uint32_t>& list)
{
  PLEK_ASSERT(die->get_route_info());  // "route_info"
  PLEK_ASSERT(die->get_place_info());  // "place_info"
  const NLX_ATOM_NODE* node = clock->get_my_node();
  const NLX_ATOM_OTERM* clock_source = clock->get_source(NLX_TRAVERSE_FLATTEN);
  const VOLU::UTIL volu(HWM_UTILITY::get_current_device());
  for (int32_t r = start; r != -1; r = routing->get_fanin(r)) {
    // Above the start, a record that feeds more than one branch ends the chain.
    const int32_t child = routing->get_first_child(r);
    // Beyond a branching record the wire also serves other sinks. With records 5 <- 4 <- 3 and 3
    // feeding two branches, a walk from 5 looks at 5 and 4 and stops at 3. The start is exempt
    // because it may itself be the point where the branches of the register's output meet.
    if (r != start && child != -1 && routing->get_next_sibling(child) != -1) break;
    const int32_t element = routing->raw_element(r);
    // A record without a routing element is passed over, but the walk goes on above it.
    if (!NLX_RE_ROUTING::is_routing_element_value(element)) continue;
    const uint32_t gid = uint32_t(element);
    // The register's present location is taken as it is; any other element must be a place of the
    // right kind that the manager accepts for this clock and its inversion.
    if (gid == node->get_location_index()) {
      list.push_back(gid);
    } else if (volu.is_volu(gid, die->get_route_info(), die->get_place_info()) && manager && clock_source) {
      PLEK_ASSERT(!clock_source->get_my_node()->is_hierarchical());
      if (manager->can_place(gid, clock_source, clock->is_inverted(), true).first) list.push_back(gid);
    }
  }
}

// Gathers the places along the register's own routing: first up from the point where all branches
// of its output meet, then up from its data input. With slacks each candidate is tried on the live
// design and listed only if it legalises; without slacks the candidates are named untried.
std::vector<PLEK_LOC_SLACK> get_legal_volu_locations(NLX_ATOM_NODE* node, uint8_t sta_mode, bool with_slacks)
{
  GEN_PROFILER profile(PLEK_TAG, "get_legal_volu_locations");
  std::vector<PLEK_LOC_SLACK> out;
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  LUR_CHECKPOINT_ID h = lur->get_checkpoint_id();
  NLX_ATOM_OTERM* q = node->get_output_term_by_type(NLX_OPORT::Q, 0);
  NLX_ATOM_ITERM* d = node->get_input_term_by_type(NLX_IPORT::D, 0);
  NLX_ATOM_ITERM* clk = node->get_input_term_by_type(NLX_IPORT::CLK, 0);
  NLX_ATOM_ITERM* first = q ? q->get_first_fanout(NLX_TRAVERSE_FLATTEN) : nullptr;
  // A register without data, clock or output port, or whose output drives nothing, gives an empty
  // list rather than an error.
  if (!q || !d || !clk || !first) return out;
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  PLEK_ASSERT(device);                   // "device"
  const DEV_DIE_INFO* die = device->get_die_info();
  PLEK_ASSERT(die);                      // "dev_die_info"
  const GOTE_VOLU_MANAGER* manager = lur->engine().get_volu_legality().get_volu_manager();
  const NLX_RE_ROUTING* routing = TREN_ENV::get_env()->get_routing();
  std::vector<uint32_t> candidates;
  int32_t b = routing->find_sink_record(first);
  if (b != -1) {
    // A single sink can have several routing records. The stretch below their common ancestor is
    // then searched too, from the first record, before the ancestor's own chain.
    if (!first->get_next_fanout(NLX_TRAVERSE_FLATTEN) && routing->find_sink_records(first).size() > 1)
      collect_volu_chain_locations(clk, die, manager, routing, b, candidates);
    for (NLX_ATOM_ITERM* t : q->fanout(NLX_TRAVERSE_FLATTEN)) {
      const auto& sinks = routing->find_sink_records(t);
      if (sinks.empty()) return out;
      for (int32_t l : sinks) {
        // Folds the sink records pairwise, so that b climbs to a record above all those seen so
        // far. A sink without a record, or two records without a common ancestor, ends the search
        // with an empty list.
        b = routing->get_common_ancestor(b, l);
        if (b == -1) return out;
      }
    }
    collect_volu_chain_locations(clk, die, manager, routing, b, candidates);
  }
  collect_volu_chain_locations(clk, die, manager, routing, routing->find_sink_record(d), candidates);
  if (!with_slacks) {
    // The chains were gathered against the signal, output side first, so reading them backwards
    // lists the places from the source of the data input towards the sinks of the output. The loop
    // with slacks below keeps the same order.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
      out.push_back(loc_slack(get_location_name(*it, die), NODE_SLACKS{}));
    return out;
  }
  LUR& engine = lur->engine();
  engine.set_implement_sta_option(LUR_STA_INCR_ONLY);
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    lur->set_location(node, *it);
    // The slacks belong to the register at this candidate and must be read before the restore that
    // follows.
    if (lur->legalize() == LUR_IMPLEMENT_SUCCESS) out.push_back(loc_slack(get_location_name(*it, die), get_node_slacks(node)));
    lur->restore_checkpoint(h);
    h = lur->get_checkpoint_id();
  }
  engine.set_implement_sta_option(LUR_IMPLEMENT_STA_MODE(sta_mode));
  return out;
}

namespace {

std::string arg(const OBIK_ARGS& args, int id) { return args.get_one_arg_pos_option(id); }

Tcl_Obj* table_as_list(Tcl_Interp* interp, const PLEK_ECO_REPORT_TABLE& table)
{
  return report_table_to_tcl_list(interp, table, Tcl_NewListObj(0, nullptr));
}

// A clock refusal is explained by its region verdict, which says more than the status text; the
// other refusals use the text of the result.
std::string illegal_reason(const ILLEGAL_LOCATION& l)
{
  return l.result.status == LUR_FIND_LOC_CLOCK_LEGALITY ? clock_region_verdict_text(l.verdict)
                                                        : find_loc_result_text(l.result);
}

// Largest number of points searched without -patient. A 10 by 10 region has exactly 100 points and
// passes; 10 by 11 has 110 and is refused.
constexpr uint64_t k_region_limit = 100;

// Slack colours: yellow at 0 to green at the bound for locations where every
// slack is positive, red at minus the bound to orange at 0 for the others.
constexpr std::pair<uint32_t, uint32_t> k_positive_gradient{0xFFFF00u, 0x008000u};
constexpr std::pair<uint32_t, uint32_t> k_negative_gradient{0xFF0000u, 0xFFA500u};

// The front end's view of a search: the region and every legal location
// coloured by its input setup slack, as a picture and (with
// plek_show_wyn_interactive) as an interactive floorplan whose cells carry
// the place_node action.
void draw_legal_locations(const std::string& text, const std::string& name, const PLEK_BOX& box,
                          const std::vector<PLEK_LOC_SLACK>& legal, bool check_routing)
{
  const DRAW_STATE* state = ensure_draw_state();
  NLX_ATOM_NETLIST* netlist = current_atom_netlist();
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  if (!state || !netlist || !device) {
    PLEK_DEBUG("report_legal_locations: no drawing of {}: no device or netlist to draw on", name);
    return;
  }
  SVG_SCENE scene;
  const PLEK::UI_DEVICE_BOX region(int16_t(box.lx()), int16_t(box.ly()), int16_t(box.hx()), int16_t(box.hy()));
  scene.region_boxes.insert(UI::REGION{region, qRgb(255, 0, 0)});
  scene.labelled_boxes.insert(region);
  // The view leaves five cells around the region: a box (10, 10)-(14, 12) is shown as (5, 5)-(19,
  // 17).
  scene.view_region = PLEK::UI_DEVICE_BOX(int16_t(box.lx() - 5), int16_t(box.ly() - 5), int16_t(box.hx() + 5),
                                          int16_t(box.hy() + 5));
  // A location is judged by the smallest of its four slacks but coloured by input setup alone. The
  // tests against 1 put a slack of exactly 0 among the failing ones.
  const auto worst = [](const PLEK_LOC_SLACK& l) { return *std::min_element(std::begin(l.slacks), std::end(l.slacks)); };
  int64_t bound = INT32_MIN;
  std::vector<std::array<int32_t, 4>> failing;
  for (const PLEK_LOC_SLACK& l : legal)
    if (worst(l) >= 1)
      bound = std::max<int64_t>(bound, l.slacks[0]);
    else
      failing.push_back({l.slacks[0], l.slacks[1], l.slacks[2], l.slacks[3]});
  // One bound serves both gradients, so equal distances from 0 look equally strong on either side.
  // The 64-bit type matters here: the magnitude of INT32_MIN does not fit in 32 bits.
  bound = std::max<int64_t>(bound, std::llabs(int64_t(min_failing_candidate_slack(failing, INT32_MAX))));
  // Only failing locations whose worst input setup slack is 0: no range to
  // spread the colours over, one unit keeps them orange.
  const double w = double(std::max<int64_t>(bound, 1));
  UI::SLACK_MAP slacks;
  for (const PLEK_LOC_SLACK& l : legal) {
    const auto xy = parse_xy_location(l.location);
    if (!xy) continue;
    const bool positive = worst(l) >= 1;
    // With w = 800, a positive location at 400 gets the colour halfway from yellow to green, while
    // a failing one at -800 is pure red and one at 0 orange.
    const uint32_t rgb = positive ? value_to_gradient_rgb(l.slacks[0], {0.0, w}, k_positive_gradient)
                                  : value_to_gradient_rgb(l.slacks[0], {-w, 0.0}, k_negative_gradient);
    // The top byte is the alpha channel of a QRgb; setting it to FF makes the cell opaque, as the
    // gradients carry only the three colour bytes.
    scene.cell_colors.insert(UI::CELL{PLEK::UI_DEVICE_POINT(xy->first, xy->second), QRgb(0xFF000000u | rgb)});
    slacks[l.location] = {l.slacks[0] / 1000.0, l.slacks[1] / 1000.0, l.slacks[2] / 1000.0, l.slacks[3] / 1000.0};
  }
  const DEV_DIE_INFO* die = device->get_die_info();
  // Packs the device size into one int, width in the low 16 bits and height in the high 16: 100 by
  // 50 becomes 100 + 50 * 65536 = 3276900.
  const SVG_OCCUPANCY occupied = make_occupied_location_grid(
      netlist, int(uint16_t(state->device.width)) | (int(uint16_t(state->device.height)) << 16), die, 1);
  if (!show_svg_text_report(write_svg(layout_svg_canvas(*state, scene, &occupied)), name + " Visualization",
                            WEP_ECO_GUI_LEGAL_LOCATION_FOLDER_NAME))
    PLEK_DEBUG("report_legal_locations: no report folder to show the drawing of {} in", name);
  if (!cfg_is_on("plek_show_wyn_interactive", false)) return;
  nlohmann::json document;
  add_device_json(document, state->device);
  for (const PLEK::UI_GROUP& g :
       UI::report_legal_locations(scene.region_boxes, scene.cell_colors, slacks, name, check_routing))
    document["groups"]["other"].push_back(nlohmann::json(g));
  show_interactive_report(document, safe_format("Legal Locations - {}", text));
}

// Checks the request step by step, each failure posting its own message and returning false before
// the design is touched. A register of the routing kind takes a branch of its own, where the
// region is a keyword; for other nodes the region is parsed into a box. Finding no legal location
// is not a failure: it posts an info line and returns true.
bool parse_report_legal_locations(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  const std::string text = arg(args, PLEK_ARG_arg1), region = arg(args, PLEK_ARG_arg2);
  const bool return_result = place_switch_on(arg(args, PLEK_ARG_arg3));
  const bool report_illegal = place_switch_on(arg(args, PLEK_ARG_arg4));
  const bool check_routing = place_switch_on(arg(args, PLEK_ARG_arg5));
  const bool patient = place_switch_on(arg(args, PLEK_ARG_arg6));
  PLEK_DEBUG("report_legal_locations({}), region({}), return_result({}), report_illegal({}), check_routing({}) "
             "patient({})",
             text, region, return_result, report_illegal, check_routing, patient);
  NLX_ATOM_NODE* node = text.empty() ? nullptr : find_node_by_name(text);
  if (!node) {
    if (!text.empty() && starts_with_digit(text))
      post_eco_message(msg_PLEK_ECO_GENERIC_NODE_NOT_FOUND());
    else
      post_eco_error("Failed to find node: \"%s\"", text);
    return false;
  }
  const std::string name = node_short_name(node);
  if (node->is_ff()) {
    const NLX_ATOM_ITERM* clk = node->get_input_term_by_type(NLX_IPORT::CLK, 0);
    if (!clk || !clk->is_connected(false)) {
      post_eco_message(msg_PLEK_ECO_PLACE_NODE_WITHOUT_CLOCK("report legal locations for", name));
      return false;
    }
  }
  // Legalising a trial also covers work pending for other nodes, so an unplaced node elsewhere
  // would spoil the answer for this one. They are listed by name so that the user can place them
  // first.
  if (check_routing) {
    std::vector<std::string> others;
    for (NLX_ATOM_NODE* n : get_unplaced_modified_nodes(true))
      if (n != node) others.push_back(node_short_name(n));
    if (!others.empty()) {
      post_eco_error("report_legal_locations with -check_routing is not supported when there exists an unplaced "
                     "node other than the target node. Either call report_legal_locations without -check_routing "
                     "or place the following node(s) and try again.");
      for (const std::string& o : others) post_eco_error("\t%s", o);
      return false;
    }
    if (!check_timing_updates_enabled(true, "report_legal_locations", "-check_routing")) return false;
  }
  // This test comes before the one for LCELLs and supported FFs, so these registers never reach
  // the box search.
  if (node->is_volu_register()) {
    // The positions of a register in the routing: along its routing.
    if (region != "routing" && region != "routing without slacks") {
      post_eco_error("ECO: Use -location \"routing\" for report_legal_locations on Ravel-Register %s.", name);
      return false;
    }
    // The shorter keyword asks for trials with slacks; "routing without slacks" lists the
    // candidates untried.
    const bool slacks = region == "routing";
    const std::vector<PLEK_LOC_SLACK> found = get_legal_volu_locations(node, get_eco_state().sta_mode, slacks);
    const PLEK_ECO_REPORT_TABLE table =
        make_legal_locations_table(found, PLEK_ECO_REPORT_CELL(name, node->get_instance_name()), slacks);
    table.show_report_table();
    if (found.empty()) {
      obik_tcl_eval_words(interp, {"post_message", "-type", "info", "No valid locations found."});
      return true;
    }
    if (!obik_is_ipc_sh_mode()) print_legal_locations(interp, table);
    if (return_result)
      Tcl_SetObjResult(interp, table_as_list(interp, table));
    else
      Tcl_SetObjResult(interp, Tcl_NewIntObj(1));
    return true;
  }
  if (!is_lut_or_lab_ff(node) && !(node->is_ff() && node->get_mode() == 394)) {
    post_eco_error("\"%s\" is not an LCELL or a supported FF", name);
    return false;
  }
  if (region.empty()) {
    post_eco_error("A search region is required");
    return false;
  }
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  PLEK_ASSERT(device);
  const DEV_BOX parsed = CLK::parse_string_into_xy(point_text_to_box_text(region), device);
  if (!parsed.is_valid()) {
    post_eco_message(msg_PLEK_ECO_REPORT_LEGAL_LOCATION_INVALID_REGION(name, region));
    return false;
  }
  const PLEK_BOX box(parsed.lx(), parsed.ly(), parsed.hx(), parsed.hy());
  // The extents are widened before the product, so a huge region cannot overflow and slip under
  // the limit.
  if (uint64_t(box.extent(0)) * uint64_t(box.extent(1)) > k_region_limit && !patient) {
    post_eco_message(msg_PLEK_ECO_REPORT_LEGAL_LOCATION_LARGE_SEARCH_REGION(region, int(k_region_limit)));
    return false;
  }
  (void)lur;
  const LEGAL_LOCATIONS found = get_legal_locations(node, box, get_eco_state().sta_mode, check_routing);
  const PLEK_ECO_REPORT_TABLE legal =
      make_legal_locations_table(found.legal, PLEK_ECO_REPORT_CELL(name, node->get_instance_name()), check_routing);
  legal.show_report_table();
  const bool ipc = obik_is_ipc_sh_mode();
  // In IPC mode the result is drawn for the front end; otherwise the tables are printed in the
  // shell further down. The drawing is made even when no legal location was found.
  if (ipc) draw_legal_locations(text, name, box, found.legal, check_routing);
  if (report_illegal && !found.illegal.empty()) {
    std::vector<std::pair<std::string, std::string>> failures;
    for (const ILLEGAL_LOCATION& l : found.illegal) failures.emplace_back(l.name, illegal_reason(l));
    const PLEK_ECO_REPORT_TABLE illegal = make_illegal_locations_table(failures, name);
    if (!ipc) print_illegal_locations(interp, illegal);
    illegal.show_report_table();
  }
  if (found.legal.empty()) {
    obik_tcl_eval_words(interp, {"post_message", "-type", "info", "No valid locations found."});
    return true;
  }
  if (!ipc) print_legal_locations(interp, legal);
  if (return_result) Tcl_SetObjResult(interp, table_as_list(interp, legal));
  return true;
}

const PLEK_ECO_WORD k_legal_location_words[] = {
    {"report_legal_locations", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_report_legal_locations},
};
PLEK_REGISTER_ECO_WORDS(k_legal_location_words);

}  // namespace

// The `eco` package command: issues the edit word with the node, the
// region and the three switches, and the sixth word 1 with -patient.
int plek_report_legal_locations(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_report_legal_locations_arguments(&args, &help, objc, objv);
  // Asking for help ends the command here with the parser's code, before any edit word is issued.
  if (code != TCL_OK || help) return code;
  const std::string node = args.get_one_arg_option(PLEK_ARG_node);
  const bool return_result = args.get_no_arg_option(PLEK_ARG_return_result);
  // The order of the words is the contract with parse_report_legal_locations, which reads node,
  // region, result, illegal and routing switches by position. The node option wins over the name
  // option when both are given.
  std::vector<std::string> words{"eco",
                                 "report_legal_locations",
                                 node.empty() ? args.get_one_arg_option(PLEK_ARG_name) : node,
                                 args.get_one_arg_option(PLEK_ARG_location),
                                 return_result ? "1" : "0",
                                 args.get_no_arg_option(PLEK_ARG_report_illegal) ? "1" : "0",
                                 args.get_no_arg_option(PLEK_ARG_check_routing) ? "1" : "0"};
  if (args.get_no_arg_option(PLEK_ARG_patient)) words.push_back("1");
  const int eval_code = obik_tcl_eval_words(interp, words);
  // The state is read after the word has run, and only when one is loaded. With errors suppressed,
  // a failed word still returns TCL_OK to the calling script.
  const bool suppress = is_state_loaded() && get_eco_state().suppress_errors;
  // Without -return_result whatever the edit word left as its result is cleared, including the 1
  // set for registers in the routing.
  if (!return_result) Tcl_ResetResult(interp);
  return suppress ? TCL_OK : eval_code;
}
