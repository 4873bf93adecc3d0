// Clock rerouting and row clocks: redo_clocks (rip up selected clock nets,
// pin them to clock regions, build their clock trees again), route_clk_pulse,
// route_pr_tmem20_with_new_rowclocks, and the row-clock words
// get_unused_rowclocks, set_rowclock_skew and
// find_r4_c4_lutram_hold_candidates.
//
// The clock trees are built on the device's clock network (global clock ->
// spine -> upper, middle and lower sector muxes -> row clocks -> LAB clock
// lines) by the router, with the clock elements outside a clock's
// CLOCK_REGION sectors closed to it. Everything goes through the routing
// writers the edit engine journals, so the word's checkpoint undoes it; the
// CLOCK_REGION assignments it creates are assignments, which no checkpoint
// holds.
#include <algorithm>
#include <boost/regex.hpp>
#include <set>

#include "arx/arx_assignments.h"
#include "arx/arx_names.h"
#include "dev/dev.h"
#include "gen/gen.h"
#include "legality/gote_volu_manager.h"
#include "legality/r7m.h"
#include "lur/lur.h"
#include "lur/lur_skerry_nets.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "obik/obik.h"
#include "plek_eco_clock_region.h"
#include "plek_eco_lur.h"
#include "plek_eco_reroute.h"
#include "plek_eco_route_search.h"
#include "plek_eco_terms.h"
#include "plek_eco_translator.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "skerry/skerry.h"
#include "x3n3/x3n3.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_retime.h"

namespace {

std::string arg(const OBIK_ARGS& args, PLEK_AUTO_ARGUMENT_ENUM id) { return args.get_one_arg_pos_option(id); }

// The name under which a clock source is matched against rules, looked up among the CLOCK_REGION
// assignments and shown in messages. The output's instance name comes first, and the path of its
// node stands in when it has none.
std::string short_name(const NLX_ATOM_OTERM* o)
{
  if (const ARX_INSTANCE_NAME* n = o->get_instance_name()) return n->get_short_hpath();
  return o->get_my_node()->get_string_hpath();
}

std::string port_type_name(const NLX_ATOM_ITERM* t) { return nlx_input_port_name(DB_INPUT_PORT_TYPE(t->get_port_type())); }

// ---------------------------------------------------------------- clock rules

struct CLOCK_RULE {
  std::string region;  // the clock-region word current at the rule
  std::string rule;
};

}  // namespace

namespace {

// Creates the CLOCK_REGION assignment of a clock source for the region word
// (none for "", "auto" or a word that is no region), listed in `created`.
bool record_clock_region(NLX_ATOM_OTERM* oterm, const std::string& word, std::vector<ARX_ASSIGNMENT*>& created_list)
{
  // Making no assignment is not a failure: for "" or "auto" the call returns null, nothing is
  // listed and the result is still true.
  if (ARX_ASSIGNMENT* created = redo_clock_of_oterm(oterm, word)) created_list.push_back(created);
  return true;
}

// Takes back the assignments a failed redo_clocks made (no checkpoint holds
// assignments).
void drop_assignments(std::vector<ARX_ASSIGNMENT*>& created)
{
  // Newest first, the reverse of creation. The list is emptied afterwards because its pointers no
  // longer refer to live assignments.
  for (auto it = created.rbegin(); it != created.rend(); ++it) (*it)->get_section()->destroy_assignment(*it);
  created.clear();
}

// The regular expression of an "RE:" rule, or an error.
bool matches_clock_rule(const NLX_ATOM_OTERM* driver, const std::string& name, const std::string& rule,
                        bool* bad_regex)
{
  // The search succeeds on a match anywhere in the name, so "RE:clk" selects "top|clk_a"; a
  // pattern must carry its own anchors to match the whole name.
  if (rule.rfind("RE:", 0) == 0) {
    try {
      return boost::regex_search(name, boost::regex(rule.substr(3)));
    } catch (const std::exception&) {
      // An invalid pattern, or one too complex to match.
      *bad_regex = true;
      return false;
    }
  }
  // The id is compared as text: "ID:42" selects node 42, but "ID:042" does not.
  if (rule.rfind("ID:", 0) == 0) return rule.substr(3) == std::to_string(driver->get_my_node()->get_id());
  return name == rule;
}

bool is_periphery(const NLX_ATOM_NODE* n) { return n->is_io() || n->is_pll() || n->is_clkbuf(); }

// ---------------------------------------------------------------- clock allocation

std::string clock_region_value(const NLX_ATOM_OTERM* source);

}  // namespace

// Turns the source's region text into sector numbers. An empty set means no restriction, and it is
// also the answer for text that does not parse into four numbers; {-1} means that everything is
// closed. Callers must keep these two apart.
std::set<int> clock_region_sectors(const NLX_ATOM_OTERM* source, const DEV_DIE_INFO* die)
{
  std::set<int> out;
  const std::string text = clock_region_value(source);
  if (text.empty()) return out;
  int x1, y1, x2, y2;
  if (std::sscanf(text.c_str(), "SX%d SY%d SX%d SY%d", &x1, &y1, &x2, &y2) != 4) return out;
  const DEV_SECTORS& sectors = die->get_sectors();
  // The corners may come in either order, and the rectangle is clipped to the die. With 4 columns
  // and 3 rows, "SX2 SY1 SX1 SY1" gives sectors 1*4+1=5 and 1*4+2=6, and "SX2 SY2 SX9 SY9" is cut
  // down to sectors 10 and 11.
  for (int sy = std::max(0, std::min(y1, y2)); sy <= std::max(y1, y2) && sy < sectors.num_rows(); ++sy)
    for (int sx = std::max(0, std::min(x1, x2)); sx <= std::max(x1, x2) && sx < sectors.num_columns(); ++sx)
      out.insert(sy * sectors.num_columns() + sx);
  if (out.empty()) out.insert(-1);  // a region with no sector: nothing may be used
  return out;
}

namespace {

// The value of the clock source's latest CLOCK_REGION assignment; "" when none.
std::string clock_region_value(const NLX_ATOM_OTERM* source)
{
  const NLX_ATOM_NETLIST* netlist = source->get_my_node()->get_parent_netlist();
  ARX_NAMESPACE* ns = netlist ? netlist->get_namespace() : nullptr;
  // Read only: the component that redo_clock_of_oterm writes to, when it exists.
  const ARX_SOURCE_COMPONENT* component = ns ? ns->get_root()->get_source_component() : nullptr;
  // With no component named by the root, the one with neither a name nor a file is taken as the
  // default. Nothing is created here, so asking for a region does not change the assignments.
  if (!component && ns)
    for (const auto& each : ns->get_source_components())
      if (each->get_name().empty() && each->get_file().empty()) component = each.get();
  if (!component) return {};
  const std::vector<ARX_ASSIGNMENT*> found =
      component->get_root_section()->find_assignments(ARX_ASGN_CLOCK_REGION, short_name(source));
  // Several assignments can stand for one clock, for example after repeated redo_clocks calls; the
  // last one found counts.
  return found.empty() ? std::string() : found.back()->get_value_str();
}

// Whether a clock element serves the allowed sectors (spines by their column).
bool clock_element_allowed(const RGV_ROUTE_GRAPH& graph, const DEV_SECTORS& sectors, uint32_t node,
                           const std::set<int>& allowed)
{
  const RGV_ROUTE_ELEMENT& e = graph.element(node);
  const uint16_t kind = e.get_element_enum();
  // Global clock elements pass for any region, since the tree of each clock starts on them before
  // it reaches a sector.
  if (kind == DEV_ELEMENT_GCLK || kind == DEV_ELEMENT_GCLK_IN) return true;
  if (kind == DEV_ELEMENT_CLK_SPINE) {
    // A spine is judged by its column alone. With 4 columns, allowed sector 6 lies in column
    // 6%4=2, so the spines of column 2 pass in whatever row they stand. The test s >= 0 keeps the
    // marker -1 from being taken for a sector.
    const int column = sectors.column_of(e.get_x());
    for (int s : allowed)
      if (s >= 0 && s % sectors.num_columns() == column) return true;
    return false;
  }
  return allowed.count(sectors.sector_of(e.get_x(), e.get_y())) != 0;
}

}  // namespace

// Routes the global sinks that have no routing, one clock at a time. Each finished clock is
// written back and marked as used before the next starts, so later clocks have to work around
// earlier ones and the netlist order affects the outcome. The first clock that fails ends the call
// with false; clocks already written stay, and undoing them is left to the caller's checkpoint.
bool allocate_unrouted_clocks(Tcl_Interp*)
{
  GEN_PROFILER profile(PLEK_TAG, "eco_run_jiv");
  TREN_ENV* env = TREN_ENV::get_env();
  const DEV_DEVICE* device = env ? env->get_dev_device() : nullptr;
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  if (!die) {
    post_eco_error("%s", "ECO: the clock allocation needs a device: the loaded design has none.");
    return false;
  }
  NLX_RE_ROUTING& rt = *env->get_routing();
  const RGV_ROUTE_GRAPH& graph = *die->get_rgv_die_info()->get_route_graph();
  // Clock sources with global sinks that lack routing, in netlist order.
  std::vector<std::pair<NLX_ATOM_OTERM*, std::vector<NLX_ATOM_ITERM*>>> clocks;
  // Maps a source to its position in clocks. The vector keeps the netlist order, which walking the
  // hash map would not give.
  boost::unordered_flat_map<NLX_ATOM_OTERM*, size_t> index;
  for (NLX_ATOM_NODE* node : env->get_atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN))
    for (NLX_ATOM_ITERM* t : node->iterms()) {
      // Sinks that already have a record keep their route, which is why redo_clocks must rip up
      // its clocks before it calls this. Unplaced sinks and sources are passed over without an
      // error.
      if (!t->is_global() || !rt.find_sink_records(t).empty() || !node->is_placed()) continue;
      NLX_ATOM_OTERM* d = t->get_source(NLX_TRAVERSE_FLATTEN);
      if (!d || !d->get_my_node()->is_placed()) continue;
      // The size is read before the push, so a new source gets the index of the entry added on the
      // next line, and a known source keeps its old index.
      auto [it, fresh] = index.try_emplace(d, clocks.size());
      if (fresh) clocks.push_back({d, {}});
      clocks[it->second].second.push_back(t);
    }
  if (clocks.empty()) return true;
  SKERRY_ROUTER router(graph);
  // Routing that exists already must be known to the router before the first clock, or new trees
  // could be laid over it.
  lur_skerry_mark_used_elements(rt, router);
  // Collected once, because the scan covers the whole graph and the list is needed again for each
  // clock that has a region.
  std::vector<uint32_t> clock_nodes;
  for (uint32_t n = 0; n < graph.size(); ++n)
    if (lur_skerry_is_clock_element(graph, n)) clock_nodes.push_back(n);
  for (auto& [source, sinks] : clocks) {
    const std::set<int> allowed = clock_region_sectors(source, die);
    // Holds only the elements that this clock's region closed: those with no owner, outside the
    // allowed sectors, for which set_blocked returned true. Reopening exactly these leaves blocks
    // set for other reasons in place.
    std::vector<uint32_t> closed;
    if (!allowed.empty())
      for (uint32_t n : clock_nodes)
        if (router.owner(n) == SKERRY_NONE && !clock_element_allowed(graph, die->get_sectors(), n, allowed) &&
            router.set_blocked(n))
          closed.push_back(n);
    LUR_SKERRY_NETS nets(rt, die, router);
    nets.plan(sinks);
    std::string why;
    // When several sinks are refused, the reason of the last one is reported.
    for (const LUR_SKERRY_REFUSAL& r : nets.refusals()) why = r.why;
    std::vector<SKERRY_NET> list = nets.nets();
    SKERRY_RESULT res;
    // One refusal stops the whole clock, so no partial tree is routed. An empty net list without a
    // refusal counts as success and writes nothing.
    if (why.empty() && !list.empty()) {
      res = router.route(list);
      if (!res.success) why = res.describe();
    }
    // The result is written first and the used elements are marked again afterwards, so that the
    // next clock sees this tree as occupied.
    if (why.empty() && !list.empty()) {
      nets.write_back(res, "eco_activate_state_rt");
      nets.give_back();
      lur_skerry_mark_used_elements(rt, router);
    }
    // Done before the error check, so the elements are open again on success and on failure alike;
    // otherwise one clock's region would restrict the clocks after it.
    for (uint32_t n : closed) router.set_blocked(n, false);
    if (!why.empty()) {
      if (allowed.empty())
        post_eco_error("ECO: the clock %s cannot be routed: %s", short_name(source), why);
      else
        post_eco_error("ECO: the clock %s cannot reach all its sinks inside its CLOCK_REGION %s (clock elements "
                       "outside the region are closed to it): %s",
                       short_name(source), clock_region_value(source), why);
      return false;
    }
  }
  return true;
}

namespace {

std::string element_label(const RGV_ROUTE_INFO& ri, uint32_t node) { return ri.get_name(dev_gid_from_node(node)); }

// Logs the debug text, hands the user's text to the caller when it asked for one, and returns
// false so that a check can fail in a single return statement.
bool splice_fail(std::string* why, const std::string& debug, const std::string& text)
{
  PLEK_DEBUG("{}", debug);
  if (why) *why = text;
  return false;
}

// A pin can have several routing elements, so the node is looked for among all those of the
// terminal.
bool is_pin_of(const DEV_DIE_INFO* die, const NLX_ATOM_TERM* term, uint32_t node)
{
  const DEV_PIN_ELEMENTS pins = nlx_term_pin_elements(die, term);
  return std::find(pins.begin(), pins.end(), node) != pins.end();
}

}  // namespace

// Splices a placed clock-pulse generator into the existing route of its first sink: the upper mux
// is made to feed the generator's two inputs, and its output drives the lower mux with everything
// below it. All checks that can return false come before the first edit, so a refusal leaves the
// routing as it was. The caller owns the modifier and reports the text left in why.
bool route_clk_pulse_outputs(PLEK_ECO_LUR& lur, NLX_ATOM_NODE* pulse, NLX_RE_ROUTING_MODIFIER& edit, std::string* why)
{
  const std::string name = pulse->get_string_hpath();
  NLX_ATOM_OTERM* out = pulse->get_output_term_by_type(NLX_OPORT::CLK_PULSE_OUT, 0);
  if (!out)
    return splice_fail(why, "Failed to get clk_pulse oterm: " + name,
                       name + " is not a clock-pulse generator (it has no pulse output)");
  // The first sink only serves to find the place of the splice. Other sinks below the same lower
  // mux move along with it, and the rest are queued for routing at the end.
  NLX_ATOM_ITERM* first = out->get_first_fanout(NLX_TRAVERSE_FLATTEN);
  if (!first)
    return splice_fail(why, "Failed to get fanout of clk_pulse: " + name, "the pulse output of " + name + " drives nothing");
  NLX_RE_ROUTING& rt = edit.routing();
  const int32_t sink = rt.find_sink_record(first);
  if (sink == -1)
    return splice_fail(why, "Iterm " + first->get_my_node()->get_string_hpath() + " has no associated routing",
                       get_iterm_name(first) + ", the first sink of " + name +
                           ", has no routing to splice the generator into");
  const DEV_DIE_INFO* die = lur.engine().die();
  const RGV_ROUTE_INFO* ri = die ? die->get_route_info() : nullptr;
  if (!ri) PLEK_INTERNAL_ERROR("route_info");
  const RGV_ROUTE_GRAPH& graph = ri->get_route_graph();

  // The lower mux (the first whose mux test holds, with another one above it)
  // and the upper mux (the last whose test fails) on the way to the root.
  int32_t lower = -1, upper = -1;
  bool above_lower = false;
  // The walk goes from the sink upwards. For sink, lower mux A, lower mux B, upper mux C, root it
  // sets lower=A, then above_lower at B, then upper=C. With A directly below C, above_lower stays
  // false and the splice is refused.
  for (int32_t r = rt.get_parent(sink); r != -1; r = rt.get_parent(r)) {
    if (!rt.is_routing_element(r) || rt.element_node_id(r) >= graph.size() ||
        graph.kind(rt.element_node_id(r)) != DEV_ELEMENT_SCLKMUX_RE)
      continue;
    if (ri->is_sclkmux_lower(rt.element_gid(r))) {
      if (lower == -1)
        lower = r;
      else
        above_lower = true;
    } else {
      // Overwritten at each further mux of this sort, so the one nearest the root remains.
      upper = r;
    }
  }
  if (lower == -1 || upper == -1 || !above_lower)
    return splice_fail(why, "Could not find SCLKMUX_RE gids in routing",
                       "the route of " + get_iterm_name(first) +
                           " passes no upper and lower sector clock mux to splice " + name + " between");
  // Everything below the lower mux moves to the generator: it must drive it.
  std::vector<NLX_ATOM_ITERM*> moved;
  // The subtree moves as a whole, so one sink with another driver would end up on the wrong clock;
  // finding one refuses the splice. Leaves that are not input ports are skipped.
  for (int32_t leaf : rt.leaves(lower)) {
    NLX_ATOM_ITERM* t = rt.get_port_ref(leaf).get_iterm();
    if (!t) continue;
    if (t->get_source(NLX_TRAVERSE_FLATTEN) != out)
      return splice_fail(why, "Sink under SCLKMUX_RE not driven by clk_pulse",
                         safe_format("the lower clock mux {} also feeds {}, which {} does not drive",
                                     element_label(*ri, rt.element_node_id(lower)), get_iterm_name(t), name));
    moved.push_back(t);
  }
  const uint32_t lower_node = rt.element_node_id(lower);
  const uint32_t upper_node = rt.element_node_id(upper);
  // The pulse block's elements the generator uses: found before anything
  // changes, and they must be the generator's own pins.
  std::vector<uint32_t> out_path;
  // The path starts at the pulse output and ends at the lower mux. Its front is checked against
  // the generator's output pin further down.
  if (!find_route_path(ROUTE_NODE_TYPE_GOAL{ri, DEV_ELEMENT_CLK_PULSE_OUTPUT}, lower_node, graph, out_path, BREADTH_FIRST))
    return splice_fail(why, "Could not find CLK_PULSE_OUTPUT node from SCLKMUX_RE",
                       "no clock-pulse output feeds the lower clock mux " + element_label(*ri, lower_node));
  NLX_ATOM_ITERM* direct = pulse->get_input_term_by_type(NLX_IPORT::CLK_PULSE_DIRECT, 0);
  NLX_ATOM_ITERM* delayed = pulse->get_input_term_by_type(NLX_IPORT::CLK_PULSE_DELAY, 0);
  if (!direct || !delayed) PLEK_INTERNAL_ERROR("clk_pulse inputs");
  ROUTE_FANOUT_BFS search(graph);
  const uint32_t starts[1] = {upper_node};
  std::vector<uint32_t> direct_path, delay_path;
  search.breadth_first_find_node_type(starts, starts + 1, ROUTE_NODE_TYPE_GOAL{ri, DEV_ELEMENT_CLK_PULSE_INPUT},
                                      direct_path);
  if (direct_path.empty())
    return splice_fail(why, "Could not find CLK_PULSE_INPUT::DIRECT_IN node from SCLKMUX_RE",
                       "no clock-pulse input is fed by the upper clock mux " + element_label(*ri, upper_node));
  // The second search excludes the input found by the first, so the two paths end at different
  // pins of the block.
  search.breadth_first_find_other_node_type(
      starts, starts + 1, OTHER_ROUTE_NODE_TYPE_GOAL{direct_path.front(), ri, DEV_ELEMENT_CLK_PULSE_INPUT}, delay_path);
  if (delay_path.empty())
    return splice_fail(why, "Could not find CLK_PULSE_INPUT::DELAY_IN node from SCLKMUX_RE",
                       "only one clock-pulse input is fed by the upper clock mux " + element_label(*ri, upper_node));
  // The block's two inputs are alike: the nearer one feeds the direct input.
  const bool swapped = !is_pin_of(die, direct, direct_path.front()) && is_pin_of(die, direct, delay_path.front());
  if (swapped) std::swap(direct_path, delay_path);
  // The searches find whichever block serves these muxes, while the generator may be placed at
  // another one. Each path must therefore begin at a pin of this very generator before anything is
  // edited.
  if (!is_pin_of(die, out, out_path.front()) || !is_pin_of(die, direct, direct_path.front()) ||
      !is_pin_of(die, delayed, delay_path.front()))
    return splice_fail(why, "clk_pulse not at the CLK_PULSE block of the SCLKMUX_RE",
                       safe_format("{} is not placed at the clock-pulse block {} that serves the clock muxes of {}",
                                   name, element_label(*ri, out_path.front()), get_iterm_name(first)));

  // The branch above the lower mux stays while its subtree moves.
  const int32_t keep = edit.insert_virtual_sink(rt.get_parent(lower));
  // The generator's output needs a root record of its own before the subtree can be moved below
  // it.
  const int32_t source = edit.insert_source(out);
  if (keep < 0 || source < 0 || !edit.move_tree_under(source, lower)) PLEK_INTERNAL_ERROR("clk_pulse splice");
  // Each wire goes in directly above the lower mux, so the path is inserted from its front. For
  // {P, W, L}, where L is the lower mux itself, P and then W give source, P, W, L. The last entry
  // is left out because it is already in the tree.
  for (size_t i = 0; i + 1 < out_path.size(); ++i) edit.insert_wire_as_parent(lower, out_path[i]);
  for (auto [input, path] : {std::pair{direct, &direct_path}, std::pair{delayed, &delay_path}}) {
    const int32_t r = edit.insert_sink(upper, input, false);
    for (size_t i = path->size() - 1; i-- > 0;) edit.insert_wire_as_parent(r, (*path)[i]);
  }
  // The virtual sink goes, and the branch that led only to it.
  int32_t dead = rt.get_parent(keep);
  // The parent was read first, because the record of the virtual sink is gone after this call.
  edit.erase_leaf(keep);
  // Climbs from the old place of the lower mux and erases elements that feed nothing any more. It
  // stops at the first one with another branch, and at the latest at the upper mux, which now
  // feeds the generator.
  while (dead != -1 && dead != upper && rt.is_routing_element(dead) && rt.is_leaf(dead)) {
    const int32_t parent = rt.get_parent(dead);
    edit.erase_leaf(dead);
    dead = parent;
  }
  // The spliced connections are routed; the generator's other sinks are not.
  LUR& engine = lur.engine();
  // Marks the moved sinks and both inputs as routed, so the engine does not route again what was
  // just spliced.
  for (NLX_ATOM_ITERM* t : moved) engine.keep_routing(t);
  engine.keep_routing(direct);
  engine.keep_routing(delayed);
  for (NLX_ATOM_ITERM* t : out->fanout(NLX_TRAVERSE_FLATTEN))
    if (std::find(moved.begin(), moved.end(), t) == moved.end()) engine.reroute(t, false, false);
  PLEK_DEBUG("route_clk_pulse_outputs: {} sinks of {} spliced below {}", moved.size(), name,
             element_label(*ri, lower_node));
  return true;
}

namespace {

// Runs in a fixed order: read the rules, select clocks and write their regions, rip up, build the
// trees, then queue the sinks that were waiting before. The regions must exist before the trees
// are built, since allocate_unrouted_clocks reads them back from the assignments. The failures
// from the selection on go through fail(), which takes those assignments back.
bool parse_redo_clocks(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  GEN_PROFILER profile(PLEK_TAG, "eco_redo_clocks");
  const std::string list = arg(args, PLEK_ARG_arg1);
  PLEK_DEBUG("redo_clocks({})", list);
  std::vector<CLOCK_RULE> rules;
  std::string region;
  if (!list.empty()) {
    size_t start = 0;
    // A "CR:" item sets the region for the rules after it until the next one.
    // "CR:0/0/1/1,clka,CR:,clkb" gives clka the region 0/0/1/1 and clkb none. A comma ends an item
    // wherever it stands, also inside an "RE:" pattern.
    for (;;) {
      const size_t comma = list.find(',', start);
      const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (item.rfind("CR:", 0) == 0) {
        region = item.substr(3);
      } else {
        rules.push_back({region, item});
        PLEK_DEBUG("redo_clocks: rule={},{}", region, item);
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  LUR& engine = lur.engine();
  // A copy of the sinks already waiting for routing, taken before the rip-up; they are queued
  // again once the clock trees stand.
  const std::vector<NLX_ATOM_ITERM*> waiting = engine.get_modified_atoms().candidate_iterms_to_route;
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  if (!netlist) PLEK_INTERNAL_ERROR("netlist");
  GOTE_VOLU_MANAGER* clocks = engine.get_volu_legality().get_volu_manager();

  // The clock sources.
  std::vector<ARX_ASSIGNMENT*> assignments;
  auto fail = [&assignments]() {
    drop_assignments(assignments);
    return false;
  };
  std::vector<NLX_ATOM_OTERM*> selected;
  boost::unordered_flat_set<NLX_ATOM_OTERM*> seen;
  bool bad_regex = false;
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN))
    for (NLX_ATOM_ITERM* t : node->iterms()) {
      if (!t->is_global()) continue;
      NLX_ATOM_OTERM* d = t->get_source(NLX_TRAVERSE_FLATTEN);
      if (!d) {
        PLEK_DEBUG("BAD BAD: global iterm with no driver {}:{} {}", unsigned(node->get_id()), port_type_name(t),
                   node->get_string_hpath());
        continue;
      }
      // A clock is judged once, at its first global sink, however many sinks it has.
      if (!seen.insert(d).second) continue;
      // Without rules each clock is selected, with the region of the last "CR:" item: "CR:chip"
      // alone puts them all in the chip-wide region, and an empty list reroutes them without new
      // assignments.
      if (rules.empty()) {
        selected.push_back(d);
        if (!record_clock_region(d, region, assignments)) return fail();
        continue;
      }
      // The loop goes on after a match, so a clock that fits two rules gets an assignment from
      // each rule that names a region, and the later one is what clock_region_value reads.
      for (const CLOCK_RULE& r : rules)
        if (matches_clock_rule(d, short_name(d), r.rule, &bad_regex)) {
          selected.push_back(d);
          if (!record_clock_region(d, r.region, assignments)) return fail();
        }
      if (bad_regex) {
        post_eco_error("ECO: redo_clocks: a clock rule is not a valid regular expression (%s).", list);
        return fail();
      }
    }
  // Only a warning: the word goes on, and allocate_unrouted_clocks still routes clocks that had no
  // routing before.
  if (selected.empty() && !rules.empty())
    post_tcl_message("warning", "ECO: redo_clocks: no clock matches \"%s\"; no clock was rerouted.", list);

  // Rip up. (The selected clocks are not tainted: their trees are built here,
  // inside their regions, not by the next implement.)
  NLX_RE_ROUTING& rt = *env->get_routing();
  {
    // The enclosing block ends this modifier before allocate_unrouted_clocks writes to the same
    // routing.
    NLX_RE_ROUTING_MODIFIER edit(rt, "eco_activate_state_rt");
    R7M_INTERFACE* r7m = R7M_INTERFACE::get_instance();
    for (NLX_ATOM_OTERM* d : selected) {
      bool still = false;
      for (NLX_ATOM_ITERM* t = d->get_first_fanout(); t; t = t->get_next_fanout()) {
        // Only global sinks that the clock manager supports, or that sit on IO, PLL or clock
        // buffer nodes, lose their route. Without a manager just the periphery sinks do. What the
        // others keep is noted in still.
        if (t->is_global() && ((clocks && clocks->supports_core_atom_clock(t)) || is_periphery(t->get_my_node()))) {
          edit.erase(t);
          if (r7m) r7m->delete_atom_mapping(t, true);
        }
        if (!rt.find_sink_records(t).empty()) {
          still = true;
          PLEK_DEBUG("iterm still has routing {}:{} oterm {} {}", unsigned(t->get_my_node()->get_id()),
                     port_type_name(t), unsigned(d->get_my_node()->get_id()), short_name(d));
        }
      }
      // The mapping of the output may go only when none of its sinks is routed, because a
      // remaining route still starts from it.
      if (r7m && !still) r7m->delete_atom_mapping(d, false);
      const int32_t root = rt.find_source_record(d);
      if (root == -1) continue;
      // Children come before their parents, so an element whose whole subtree was erased has
      // become a leaf when its turn comes. Elements that still lead to a kept sink are meant to
      // survive this sweep.
      for (int32_t r : rt.postorder_subtree(root))
        if (rt.is_routing_element(r)) edit.erase_leaf(r);
      if (rt.is_used_record(root) && !rt.is_leaf(root))
        PLEK_DEBUG("oterm still has routing {}:{} {}", unsigned(d->get_my_node()->get_id()),
                   nlx_output_port_name(DB_OUTPUT_PORT_TYPE(d->get_port_type())), short_name(d));
    }
  }
  if (!allocate_unrouted_clocks(interp)) return fail();
  PLEK_DEBUG("LUR reset - re-add {} iterms to route", waiting.size());
  for (NLX_ATOM_ITERM* t : waiting) {
    // The waiting list was copied earlier, so an entry is checked for being alive before it is
    // used.
    if (!engine.is_alive(t)) continue;
    if (t->is_global()) {
      if (!t->get_source(NLX_TRAVERSE_LOCAL)) PLEK_INTERNAL_ERROR("src_oterm");
      // Global sinks are queued again in any case, the others only when they still have no route.
      engine.reroute(t, true, false);
    } else if (rt.find_sink_records(t).empty()) {
      engine.reroute(t, false, false);
    }
  }
  route_all(lur, ROUTE_ALL_MODE::GLOBALS);
  // When sinks were already waiting at the start, the word ends here: neither the legalization nor
  // the directive generator below is run.
  if (!waiting.empty()) return true;
  const LUR_RESULT result = engine.implement(lur.implement_args());
  if (result.status != LUR_IMPLEMENT_SUCCESS) {
    post_eco_error("ECO: redo_clocks: the clock routing could not be legalized: %s", result.message);
    return fail();
  }
  std::unique_ptr<HEVX_BUNDLE> own;
  HEVX_BUNDLE* bundle = HEVX_BUNDLE_SINGLETON::get_bundle();
  // The shared bundle is used only when it was made for this very design. Otherwise a private one
  // is built, and own keeps it alive until the generator has run.
  if (!bundle || bundle->get_port_map_db()->chip() != &env->get_nlx_design()) {
    own = std::make_unique<HEVX_BUNDLE>(&env->get_nlx_design());
    bundle = own.get();
  }
  if (auto generator = R7M_DIRECTIVE_GENERATOR::create(env->get_base_family_code(), &env->get_nlx_design(), bundle))
    generator->run();
  return true;
}

// Finds the generator by name and lets route_clk_pulse_outputs do the splice. The modifier lives
// only in the inner block, so the edit is closed before an error is posted.
bool parse_route_clk_pulse(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string name = arg(args, PLEK_ARG_arg1);
  PLEK_DEBUG("route_clk_pulse({})", name);
  NLX_ATOM_NODE* node = find_node_by_name(name);
  if (!node) {
    PLEK_DEBUG("Failed to find clk_pulse node: {}", name);
    post_eco_error("ECO: route_clk_pulse: cannot find the clock-pulse node \"%s\".", name);
    return false;
  }
  NLX_RE_ROUTING* rt = eco_chip_routing();
  if (!rt) PLEK_INTERNAL_ERROR("re_routing");
  std::string why;
  bool ok = false;
  {
    NLX_RE_ROUTING_MODIFIER edit(*rt, "eco_route_clk_pulse");
    ok = route_clk_pulse_outputs(lur, node, edit, &why);
  }
  if (!ok) post_eco_error("ECO: route_clk_pulse: %s", why);
  return ok;
}

bool parse_route_pr_tmem20_with_new_rowclocks(PLEK_ECO_LUR&, Tcl_Interp*, const OBIK_ARGS& args)
{
  // An empty word is accepted without a lookup. Both outcomes return false and leave the routing
  // alone; a name that is not found is only logged.
  const std::string word = arg(args, PLEK_ARG_arg1);
  PLEK_DEBUG("route_pr_tmem20_with_new_rowclocks({})", word);
  if (!word.empty() && !find_iterm_or_last(word, false)) {
    PLEK_DEBUG("Failed to find node: {}", word);
    return false;
  }
  post_eco_error("%s", "ECO: route_pr_tmem20_with_new_rowclocks: the device has no partial-reconfiguration memory "
                       "clocks to route on new row clocks.");
  return false;
}

// The preparation and completion around route_pr_tmem20_with_new_rowclocks.
bool parse_pre_route_pr_tmem20_rowclocks(PLEK_ECO_LUR&, Tcl_Interp*, const OBIK_ARGS&)
{
  PLEK_DEBUG("pre_route_pr_tmem20_rowclocks: {} memory blocks prepared",
             MURL_POSTROUTE_OPS::pre_route_pr_tmem20_rowclocks());
  return true;
}

bool parse_post_route_pr_tmem20_rowclocks(PLEK_ECO_LUR&, Tcl_Interp*, const OBIK_ARGS&)
{
  PLEK_DEBUG("post_route_pr_tmem20_rowclocks: {} memory blocks completed",
             MURL_POSTROUTE_OPS::post_route_pr_tmem20_rowclocks());
  return true;
}

// ---------------------------------------------------------------- row clocks

GOTE_VOLU_MANAGER* rowclock_manager(PLEK_ECO_LUR& lur)
{
  // Posts the error itself when there is no manager, so callers only have to stop on null.
  GOTE_VOLU_MANAGER* m = lur.engine().get_clock_skew_legality().get_volu_manager();
  if (!m) post_eco_error("%s", "ECO: row clocks need the clock-resource manager, which is not part of this build.");
  return m;
}

bool parse_get_unused_rowclocks(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  const std::string word = arg(args, PLEK_ARG_arg1);
  NLX_ATOM_ITERM* t = find_iterm_or_last(word, false);
  if (!t) {
    PLEK_DEBUG("Failed to find node: {}", word);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(safe_format("ECO: get_unused_rowclocks: cannot find the port \"{}\"", word).c_str(), -1));
    return false;
  }
  GOTE_VOLU_MANAGER* m = rowclock_manager(lur);
  // A missing manager and a port without a row clock both end up as -1; the text below tells them
  // apart by m.
  const int rowclock = m ? m->get_routed_rowclock(t).first : -1;
  if (rowclock == -1) {
    PLEK_DEBUG("Iterm not routed through a rowclock");
    const std::string text = m ? safe_format("ECO: get_unused_rowclocks: {} is not routed through a row clock.",
                                             get_iterm_name(t))
                               : std::string("ECO: get_unused_rowclocks: row clocks need the clock-resource manager.");
    // With m null, rowclock_manager has already posted an error, so only the Tcl result is still
    // set.
    if (m) post_eco_error("%s", text);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), int(text.size())));
    return false;
  }
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  // The list may be empty, which is still a success: the port has a row clock but no unused one
  // goes with it.
  for (int rc : m->get_unused_rowclocks(rowclock)) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewWideIntObj(rc));
  Tcl_SetObjResult(interp, list);
  return true;
}

// Gives a port another skew by moving it to an unused row clock that carries that skew, not by
// changing the row clock it is on. All arguments and conditions are checked before the engine is
// asked to change anything.
bool parse_set_rowclock_skew(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string word = arg(args, PLEK_ARG_arg1), skew_word = arg(args, PLEK_ARG_arg2);
  auto fail = [](const std::string& text) {
    post_eco_error("ECO: set_rowclock_skew: %s", text);
    return false;
  };
  NLX_ATOM_ITERM* t = find_iterm_or_last(word, false);
  if (!t) {
    PLEK_DEBUG("Failed to find node: {}", word);
    return false;
  }
  if (!t->get_my_node()->is_modifiable()) return fail("Node is read-only");
  GOTE_VOLU_MANAGER* m = rowclock_manager(lur);
  if (!m) return false;
  std::vector<NLX_ATOM_ITERM*> sharing;
  m->get_same_rowclock_shared_iterms(t, sharing);
  // One read-only port on the same row clock is enough to refuse the change.
  for (NLX_ATOM_ITERM* s : sharing)
    if (!s->get_my_node()->is_modifiable()) return fail("Rowclock-sharing node is read-only");
  int skew = 0;
  try {
    // std::stoi stops at the first character that is no digit, so "2x" counts as 2. Text with no
    // leading number and numbers too large for an int throw, and both end in the same message.
    skew = std::stoi(skew_word, nullptr, 10);
  } catch (const std::exception&) {
    return fail(safe_format("Illegal integer {}", skew_word));
  }
  // The cast folds both bounds into one test: -1 turns into a very large unsigned value and is
  // refused like 4.
  if (unsigned(skew) > 3) return fail(safe_format("Illegal rowclock skew value: {}, legal values are 0-3", skew_word));
  const int rowclock = m->get_routed_rowclock(t).first;
  if (rowclock == -1) return fail(safe_format("{} is not routed through a rowclock", get_iterm_name(t)));
  const std::vector<int> free = m->get_unused_rowclocks(rowclock);
  if (free.empty()) return fail(safe_format("No available rowclock next to the row clock of {}", get_iterm_name(t)));
  LUR& engine = lur.engine();
  // The skew is put on the free row clock first, so that it is in place when the port arrives.
  if (!engine.assign_rowclock_to_delay(free.front(), skew)) return fail(engine.last_error());
  const size_t before = engine.get_pending_sinks().size();
  engine.move_iterm_to_rowclock(t, free.front());
  // The move is judged by its effect: the port must now be on the chosen row clock, and the number
  // of pending sinks must be the same as before.
  if (engine.get_iterm_rowclock(t) != free.front() || engine.get_pending_sinks().size() != before)
    return fail(safe_format("cannot move {} onto row clock {}: {}", get_iterm_name(t), free.front(),
                            engine.last_error()));
  return true;
}

// Lists nodes placed on H4 or V4 wires that reach a LUT RAM over a short local path while both
// clocks branch from a nearby point of the clock tree. Nothing is changed, and without an
// environment, routing or route info the list is just empty.
bool parse_find_r4_c4_lutram_hold_candidates(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS&)
{
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_RE_ROUTING* rt = eco_chip_routing();
  const RGV_ROUTE_INFO* ri = eco_route_info();
  if (env && rt && ri) {
    const RGV_ROUTE_GRAPH& graph = ri->get_route_graph();
    // Returns -1 for records that are no routing element or lie outside the graph, so they fail
    // each comparison with an element kind below.
    auto kind_of = [&](int32_t r) -> int {
      if (!rt->is_routing_element(r) || rt->element_node_id(r) >= graph.size()) return -1;
      return graph.kind(rt->element_node_id(r));
    };
    for (NLX_ATOM_NODE* node : env->get_atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) {
      const uint32_t location = node->get_location_index();
      // Only locations with the top bit set go on: 0x80000005 is negative as int32_t and is read
      // as a routing element, while 5 is skipped.
      if (!node->is_modifiable() || location == NLX_LOCATION_UNPLACED || int32_t(location) >= 0) continue;
      const uint32_t element = dev_node_from_gid(location);
      if (element >= graph.size()) continue;
      const int reg_kind = graph.kind(element);
      if (reg_kind != DEV_ELEMENT_H4 && reg_kind != DEV_ELEMENT_V4) continue;
      NLX_ATOM_OTERM* out = node->get_output_term_by_type(DB_OUTPUT_PORT_TYPE(10), 0);
      if (!out) PLEK_INTERNAL_ERROR("reg_out");
      NLX_ATOM_LOGICAL_PORT lp;
      const int32_t root = rt->find_source_entry_for_port(out, lp);
      if (root == -1) continue;
      for (int32_t leaf : rt->leaves(root)) {
        NLX_ATOM_ITERM* t = rt->get_port_ref(leaf).get_iterm();
        if (!t || !t->get_my_node()->is_lutram() || !(t->is_used_as(83) || t->is_used_as(109))) continue;
        // Seen from the root, the accepted route is: one record, cell output, local line or direct
        // link, LAB input element, port. The last test on p3 makes sure that just one record lies
        // between the root and the cell output, so longer routes drop out.
        const int32_t p1 = rt->get_parent(leaf), p2 = rt->get_parent(p1), p3 = rt->get_parent(p2);
        if (kind_of(p1) != DEV_ELEMENT_LAB_RE) continue;
        if (kind_of(p2) != DEV_ELEMENT_LOCAL_LINE && kind_of(p2) != DEV_ELEMENT_DIRECT_LINK) continue;
        if (kind_of(p3) != DEV_ELEMENT_CELL_OUT || rt->get_parent(p3) == -1 || rt->get_parent(rt->get_parent(p3)) != root)
          continue;
        const NLX_ATOM_ITERM* ram_clk = t->get_my_node()->get_input_term_by_type(DB_INPUT_PORT_TYPE(35), 0);
        const NLX_ATOM_ITERM* reg_clk = node->get_input_term_by_type(DB_INPUT_PORT_TYPE(7), 0);
        // Both clocks must be routed, because the comparison below looks for the point where their
        // routes part.
        const int32_t a = ram_clk ? rt->find_sink_record(ram_clk) : -1;
        const int32_t b = reg_clk ? rt->find_sink_record(reg_clk) : -1;
        if (a == -1 || b == -1) continue;
        // The lowest element shared by the two clock routes decides. For H4 it has to be a sector
        // clock mux; for V4 a spine will do as well.
        const int k = kind_of(rt->get_common_ancestor(a, b));
        const bool shared = reg_kind == DEV_ELEMENT_H4 ? k == DEV_ELEMENT_SCLKMUX_RE
                                                       : (k == DEV_ELEMENT_CLK_SPINE || k == DEV_ELEMENT_SCLKMUX_RE);
        if (!shared) continue;
        const std::string name = node->get_string_hpath();
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(name.c_str(), int(name.size())));
        // One matching port is enough, so a node appears in the list only once.
        break;
      }
    }
  }
  Tcl_SetObjResult(interp, list);
  return true;
}

// Ties each Tcl word to its handler and to the way the edit engine treats it. The handlers of
// get_unused_rowclocks and find_r4_c4_lutram_hold_candidates set the Tcl result themselves and
// carry CODE and OWN_OK; the other words use ONE_ZERO_OK with a checkpoint. A handler that starts
// to edit the design needs its undo entry changed to match.
const PLEK_ECO_WORD k_clock_words[] = {
    {"redo_clocks", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_redo_clocks},
    {"route_clk_pulse", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_route_clk_pulse},
    {"route_pr_tmem20_with_new_rowclocks", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_route_pr_tmem20_with_new_rowclocks},
    {"pre_route_pr_tmem20_rowclocks", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_pre_route_pr_tmem20_rowclocks},
    {"post_route_pr_tmem20_rowclocks", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_post_route_pr_tmem20_rowclocks},
    {"get_unused_rowclocks", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::CODE, parse_get_unused_rowclocks},
    {"set_rowclock_skew", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_set_rowclock_skew},
    {"find_r4_c4_lutram_hold_candidates", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::FLOW, PLEK_RESULT::OWN_OK, parse_find_r4_c4_lutram_hold_candidates},
};
PLEK_REGISTER_ECO_WORDS(k_clock_words);

}  // namespace
