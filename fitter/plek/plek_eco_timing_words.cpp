// Timing questions of get_info (connection delays, slacks, clock resources)
// and the timing words of the edit context: corners, router criticalities,
// delay budgets and the filing of a timing panel.
//
// Criticalities and budgets live in the edit context's implement arguments
// and reach the router at the next implement step (legalize): a sink's
// criticality weighs delay against congestion, its budget pulls the path's
// delay into [min, max]. They survive undo and end with the edit context.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <boost/regex.hpp>

#include "dev/dev.h"
#include "legality/gote_volu_manager.h"
#include "lur/lur_skerry_nets.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "obik/obik.h"
#include "plek_eco_commit.h"
#include "plek_eco_get_info.h"
#include "plek_eco_lur.h"
#include "plek_eco_masks.h"
#include "plek_eco_pkg_helpers.h"
#include "plek_eco_reports.h"
#include "plek_eco_route_queries.h"
#include "plek_eco_terms.h"
#include "plek_eco_translator.h"
#include "plek_timing_utils.h"
#include "plek_utils.h"
#include "skerry/skerry.h"
#include "timing/kem.h"
#include "timing/sta.h"
#include "timing/wiv.h"
#include "wep/wep.h"
#include "zhd/zhd_env.h"

namespace {

// Stands for a missing bound on either side of a budget. Lists print it as the plain number
// 2147483647, and budget_value reads that number back to the same value, so printed text can be
// given to set_delay_budget again.
constexpr int32_t k_unbounded = INT_MAX;

// A failure of a timing word: the reason as a debug line and as an error
// naming the word.
bool word_fail(const char* word, const std::string& reason)
{
  // Takes the interpreter from obik itself because several handlers below leave their interpreter
  // parameter unnamed. The result goes straight into the caller's return statement.
  return query_word_fail(obik_get_interpreter(), word, reason);
}

}  // namespace

// ------------------------------------------------------------ budget lists

std::string delay_budget_list_text(const std::vector<NLX_ATOM_ITERM*>& ports, const LUR_DELAY_MAP& budgets)
{
  // One line per port, in the order of `ports`. A port budgeted with 100 and 200 and then with 0
  // and 50 gives "name { (100, 200) (0, 50) }", and an entry whose list is empty gives "name { }".
  std::string text;
  for (NLX_ATOM_ITERM* port : ports) {
    if (!text.empty()) text += '\n';
    auto it = budgets.find(port);
    // A port without an entry still gets its line, with one unbounded pair. Callers that must tell
    // "no entry" from "unbounded" have to look into the map first, as parse_get_delay_budget does.
    if (it == budgets.end()) {
      text += safe_printf("%s { (%d, %d) }", get_iterm_name(port), k_unbounded, k_unbounded);
      continue;
    }
    text += safe_printf("%s {", get_iterm_name(port));
    for (const LUR_DELAY_BUDGET& b : it->second) text += safe_printf(" (%d, %d)", b.min, b.max);
    text += " }";
  }
  return text;
}

void format_delay_budget_list(Tcl_Interp* interp, const std::vector<NLX_ATOM_ITERM*>& ports,
                              const LUR_DELAY_MAP& budgets)
{
  set_query_text(interp, delay_budget_list_text(ports, budgets));
}

namespace {

// ------------------------------------------------------------ get_info: delays

// The fastest path from the element `source` to one of `targets` when it is
// routed alone on an empty device: (min, max) summed over its elements as
// the routing records sum them (the source element is counted unless it is
// a pipeline register's wire, which belongs to the hop into the register).
// Empty when no path exists.
std::optional<LUR_DELAY_BUDGET> route_hop_alone(const DEV_DIE_INFO* die, uint32_t source, bool register_source,
                                                const std::vector<uint32_t>& targets, bool global)
{
  // Each target gets a search of its own with a one-sink net, so the candidates do not influence
  // each other and the quickest can be picked afterwards.
  const RGV_ROUTE_GRAPH& graph = *die->get_rgv_die_info()->get_route_graph();
  const RGV_ROUTE_INFO* route_info = die->get_route_info();
  SKERRY_CONFIG config;
  config.max_criticality = 1.0;  // delay only
  std::optional<LUR_DELAY_BUDGET> best;
  for (uint32_t pin : targets) {
    // Clock elements are tried only for a global connection and ordinary ones only for a
    // non-global one. If no target is of the wanted kind, the result is empty, as for an
    // unroutable hop.
    if (lur_skerry_is_clock_element(graph, pin) != global) continue;
    SKERRY_NET net;
    net.id = 0;
    net.source = source;
    net.global = global;
    net.register_source = register_source;
    net.sinks.push_back(SKERRY_SINK{pin, 1.0f, {}, false, {}});
    const SKERRY_RESULT result = skerry_route(graph, std::span<const SKERRY_NET>(&net, 1), config);
    // A target that cannot be reached is passed over; the hop fails only when this happens for all
    // of them.
    if (!result.success || result.nets.empty()) continue;
    LUR_DELAY_BUDGET sum{0, 0};
    for (uint32_t node : result.nets.front().tree.path_to(pin)) {
      // The previous hop ended on this wire and has already counted its delay; adding it here
      // would count it twice in the sum over the path.
      if (register_source && node == source) continue;
      const RGV_DELAY d = route_info->get_delay(DEV_GID(node) | DEV_GID_ROUTE_BIT);
      sum.min += d.min;
      sum.max += d.max;
    }
    // Candidates compare by maximum delay alone, and the first one wins a tie. With sums (50, 120)
    // and (70, 110) the second is kept, although its minimum is larger.
    if (!best || sum.max < best->max) best = sum;
  }
  return best;
}

// The minimum delay of every hop of the path into `end` (a port with routing
// of its own), each hop routed alone, from the path's driver through the
// pipeline registers held in the routing in front of `end`: one pair per
// hop, driver side first. Empty when a hop cannot be routed.
std::vector<LUR_DELAY_BUDGET> minimum_hops(const NLX_ATOM_ITERM* end)
{
  // Works in two passes: back from the end point to collect the registers and find the driver,
  // then forward from the driver, routing one hop to each register and a last one to the end
  // point. Two registers therefore give three pairs.
  DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  if (!die) return {};
  // The registers in the routing, from the end point back to the driver.
  std::vector<const NLX_ATOM_NODE*> registers;
  const NLX_ATOM_OTERM* driver = end->get_source(NLX_TRAVERSE_FLATTEN);
  // The bound of 64 registers ends the walk even if the registers feed each other in a ring.
  while (driver && is_in_routing_register(driver->get_my_node()) && registers.size() < 64) {
    registers.push_back(driver->get_my_node());
    const NLX_ATOM_ITERM* d = driver->get_my_node()->get_input_term_by_type(DB_INPUT_PORT_TYPE(20), 0);
    driver = d ? d->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
  }
  // The walk lost the driver: the end point or a register on the way has no source, or a register
  // lacks the input the walk follows. There is no first hop to route then.
  if (!driver) return {};
  const DEV_PIN_ELEMENTS from = nlx_term_pin_elements(die, driver);
  if (from.empty()) return {};
  std::vector<LUR_DELAY_BUDGET> hops;
  // The search starts from the first of the driver's pin elements only.
  uint32_t source = *from.begin();
  bool register_source = false;
  // The registers were collected from the end point backwards, so they are read in reverse to give
  // the hops driver side first, the order in which get_info_delays indexes them.
  for (auto it = registers.rbegin(); it != registers.rend(); ++it) {
    // A register held in the routing sits on a wire. That wire is the target of this hop and the
    // source of the next, which is why register_source is set from the second hop on.
    const uint32_t wire = dev_node_from_gid((*it)->get_location_index());
    const std::optional<LUR_DELAY_BUDGET> hop = route_hop_alone(die, source, register_source, {wire}, false);
    // One missing hop empties the whole result: a shorter list would shift the positions by which
    // callers pick a hop.
    if (!hop) return {};
    hops.push_back(*hop);
    source = wire;
    register_source = true;
  }
  const DEV_PIN_ELEMENTS into = nlx_term_pin_elements(die, end);
  // Only the last hop can be a global one, and it may end on any of the end point's pin elements;
  // the hops before it each have a single register wire as their target.
  const std::optional<LUR_DELAY_BUDGET> last =
      route_hop_alone(die, source, register_source, std::vector<uint32_t>(into.begin(), into.end()),
                      lur_skerry_is_global_sink(die, end));
  if (!last) return {};
  hops.push_back(*last);
  return hops;
}

bool get_info_delays(const GET_INFO_CALL& c)
{
  // The key delay1 asks for a single pair even at an end point. The other keys give the whole list
  // there, but still a single pair for a port on a register inside the path.
  const bool all_hops = c.key != "delay1";
  const bool minimum = c.arg(3) == "min_delay" || c.key == "min_delay";
  const std::string word = c.arg(2);
  NLX_ATOM_ITERM* asked = find_iterm_or_last(word, false);
  if (!asked) return c.fail("Failed to find iterm: " + word);
  const NLX_RE_ROUTING* routing = get_chip_routing();
  if (!routing) PLEK_INTERNAL_ERROR("routing");
  NLX_ATOM_ITERM* current = asked;
  // An input of a register held in the routing may have no routing record of its own; delays are
  // kept for the port at the end of the path. The walk follows the first fanout of each register
  // until it meets a port with routing, so where a register feeds several paths only the first is
  // looked at.
  if (is_in_routing_register(asked->get_my_node())) {
    std::set<const NLX_ATOM_ITERM*> seen{asked};
    while (!has_iterm_routing(current, routing)) {
      const NLX_ATOM_OTERM* out = current->get_my_node()->get_preferred_oterm();
      NLX_ATOM_ITERM* next = out ? out->get_first_fanout(NLX_TRAVERSE_FLATTEN) : nullptr;
      // Ends the walk when a register drives nothing or when a port comes up a second time, which
      // would otherwise loop forever.
      if (!next || !seen.insert(next).second) return c.fail("Failed to find TLP iterm: " + word);
      current = next;
    }
  }
  LUR_DELAY_MAP delays;
  // Both branches fill `delays` under the end point with one pair per hop, so the code below need
  // not know whether the pairs are the routed delays or the fastest possible ones.
  if (minimum) {
    std::vector<LUR_DELAY_BUDGET> hops = minimum_hops(current);
    if (hops.empty()) return c.fail("Failed to get current delays for connection: " + word);
    delays[current] = std::move(hops);
  } else if (!c.lur.engine().get_current_delays_for_connection(current, delays, nullptr)) {
    return c.fail("Failed to get current delays for connection: " + word + " (" + c.lur.engine().last_error() + ")");
  }
  // The asked port is itself the end point, so the whole list belongs to it. In the other cases
  // one pair has to be picked out.
  if (all_hops && current == asked) {
    format_delay_budget_list(c.interp, {asked}, delays);
    return true;
  }
  auto it = delays.find(current);
  if (it == delays.end()) PLEK_INTERNAL_ERROR("find_it != delay_budgets.end()");
  // This is the index of the last hop, the one into the end point, and not the number of hops.
  const int hops = int(it->second.size()) - 1;
  // The asked port's hop: count the registers back from the end point to it.
  int offset = 0;
  // With three pairs, `hops` is 2. If the asked port is the input of the register nearest the end,
  // one step back is made and pair 2 - 1 = 1 is read; for the next register back it is pair 0. For
  // delay1 at the end point no step is made and pair 2 is read.
  for (const NLX_ATOM_ITERM* t = current; t != asked; ++offset) {
    const NLX_ATOM_OTERM* source = t->get_source(NLX_TRAVERSE_FLATTEN);
    const NLX_ATOM_NODE* reg = source ? source->get_my_node() : nullptr;
    t = reg && reg->is_ff() ? reg->get_input_term_by_type(DB_INPUT_PORT_TYPE(20), 0) : nullptr;
    // Stops before `offset` can pass `hops`, which keeps the index below from going negative when
    // the netlist has more registers on the path than the delay list has pairs for.
    if (!t || offset >= hops)
      return c.fail(get_iterm_name(asked) + " is not the data input of a register on the path into " +
                    get_iterm_name(current));
  }
  const LUR_DELAY_BUDGET& pair = it->second[size_t(hops - offset)];
  set_query_text(c.interp, safe_printf("%d %d", pair.min, pair.max));
  return true;
}

bool get_info_remove_node_delays(const GET_INFO_CALL& c)
{
  const std::string word = c.arg(2);
  NLX_ATOM_NODE* node = word.empty() ? nullptr : find_node_by_name(word);
  if (!node) return c.fail("Failed to find node: " + word);
  LUR_DELAY_MAP delays;
  std::vector<NLX_ATOM_ITERM*> joined;
  // The engine fills both containers: `joined` decides which ports are printed and in what order,
  // `delays` holds their pairs.
  if (!c.lur.engine().get_current_delays_for_remove_node(node, delays, joined))
    return c.fail("Failed to get current delays for removing node " + word + ": " + c.lur.engine().last_error());
  format_delay_budget_list(c.interp, joined, delays);
  return true;
}

// ------------------------------------------------------------ get_info: slacks

bool get_info_slack(const GET_INFO_CALL& c)
{
  // Tested before the words are looked at, so a design without timing always gets the reason for
  // that and not a complaint about its arguments.
  if (!get_timing_netlist(false)) return c.fail(no_timing_refusal("there are no slacks"));
  const std::string mode = c.arg(2);
  if (mode != "setup" && mode != "hold") return c.fail("Error: must specify setup or hold");
  const bool setup = mode == "setup";
  const std::string word = c.arg(3);
  // The keys input_slack and output_slack fix the side. The key slack decides by the name: empty
  // or "-" means an input port, as does a name that finds an input port but no node.
  bool input = c.key == "input_slack";
  if (c.key == "slack") {
    // A name of a node whole is the node (its output), not its default input.
    input = word.empty() || word == "-" ||
            (!find_node_by_name(word) && get_iterm_by_name(word, false) != nullptr);
  }
  int32_t slack = 0;
  if (input) {
    NLX_ATOM_ITERM* t = find_iterm_or_last(word, false);
    if (!t) return c.fail("Can't find iterm " + word);
    slack = setup ? iterm_worst_slack(t) : iterm_worst_hold_slack(t);
  } else {
    // The node is tried first, through its preferred output; a name that is no node, or a node
    // without such an output, is then looked up as an output port. An empty name fails here, since
    // the last-port rule serves inputs only.
    const NLX_ATOM_NODE* node = word.empty() ? nullptr : find_node_by_name(word);
    const NLX_ATOM_OTERM* o = node ? node->get_preferred_oterm() : nullptr;
    if (!o && !word.empty()) o = find_oterm_by_name(word);
    if (!o) return c.fail("Can't find node or oterm " + word);
    slack = setup ? oterm_worst_slack(o) : oterm_worst_hold_slack(o);
  }
  set_query_int(c.interp, slack);
  return true;
}

bool get_info_wns_cost(const GET_INFO_CALL& c)
{
  if (!get_timing_netlist(false)) return c.fail(no_timing_refusal("there is no worst slack"));
  set_query_int(c.interp, design_negative_wns_sum());
  return true;
}

// ------------------------------------------------------------ get_info: clocks

GOTE_VOLU_MANAGER* volu_manager(const GET_INFO_CALL& c)
{
  // Posts the error itself, so a caller that gets null just returns false; a second c.fail would
  // report the same failure twice.
  GOTE_VOLU_MANAGER* m = c.lur.engine().get_clock_skew_legality().get_volu_manager();
  if (!m) c.fail("the edit engine has no clock-resource legality");
  return m;
}

// The delay setting of the row clock the port is routed over, read from the
// routing as get_unused_rowclocks and set_rowclock_skew read it; -1 for a
// port that runs over no row clock.
bool get_info_rowclock_skew(const GET_INFO_CALL& c)
{
  NLX_ATOM_ITERM* t = find_iterm_or_last(c.arg(2), false);
  if (!t) return c.fail("Failed to find iterm: " + c.arg(2));
  GOTE_VOLU_MANAGER* m = volu_manager(c);
  if (!m) return false;
  set_query_int(c.interp, m->get_routed_rowclock_delay(t));
  return true;
}

bool get_info_unused_labclks(const GET_INFO_CALL& c)
{
  const int x = signed_word(c.arg(2));
  const int y = signed_word(c.arg(3));
  // The value -1 marks a word that is no number here, so a coordinate of -1 is refused with it.
  if (x == -1 || y == -1) return c.fail("Invalid input, expecting two numbers");
  GOTE_VOLU_MANAGER* m = volu_manager(c);
  if (!m) return false;
  const int unused = m->get_num_unused_labclks(x, y);
  // Only a negative count means that there is no LAB; zero is a valid answer, saying that no LAB
  // clock is left.
  if (unused < 0) return c.fail(safe_format("the device has no LAB at X{}Y{}, so no LAB clocks there", x, y));
  set_query_int(c.interp, unused);
  return true;
}

bool get_info_clock_region(const GET_INFO_CALL& c)
{
  GOTE_VOLU_MANAGER* m = c.lur.engine().get_volu_legality().get_volu_manager();
  if (!m) return c.fail("the edit engine has no clock-resource legality");
  // The list has no owner until it becomes the interpreter's result, so the early exits below have
  // to release it by hand. An exit added later must do the same or the list leaks.
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  // Appends the four corners flat, as lx ly hx hy, and not as a nested list. A reader has to step
  // through the result by a fixed stride.
  auto add_box = [&](const DEV_BOX& b) {
    for (int v : {b.lx(), b.ly(), b.hx(), b.hy()}) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(v));
  };
  const std::string word = c.arg(2);
  if (!word.empty()) {
    const NLX_ATOM_OTERM* o = find_oterm_by_name(word);
    if (!o) {
      Tcl_DecrRefCount(list);
      return c.fail("Failed to find oterm: " + word);
    }
    if (o->get_my_node()->is_hierarchical()) {
      Tcl_DecrRefCount(list);
      return c.fail(get_oterm_name(o) + " is a port of a hierarchy block, which has no clock routing of its own");
    }
    // With a name given, the result is only coordinates: two boxes make eight numbers. The form
    // without a name puts a label before each box and so has five elements per box.
    for (const DEV_BOX& b : m->get_routed_clock_region(o)) add_box(b);
    Tcl_SetObjResult(c.interp, list);
    return true;
  }
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  if (!netlist) PLEK_INTERNAL_ERROR("netlist");
  // A clock driver usually feeds many global inputs; the set lets its boxes be listed once, at the
  // first input found.
  std::set<const NLX_ATOM_OTERM*> seen;
  for (const NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN))
    for (const NLX_ATOM_ITERM* t : node->iterms()) {
      if (!t->is_global()) continue;
      const NLX_ATOM_OTERM* driver = t->get_source(NLX_TRAVERSE_FLATTEN);
      if (!driver || driver->get_my_node()->is_hierarchical() || !seen.insert(driver).second) continue;
      std::string label = get_oterm_user_name(driver);
      // The label must not be empty, or the reader could not tell which clock a box belongs to;
      // the node's full path stands in when the port has no user name.
      if (label.empty()) label = driver->get_my_node()->get_string_hpath();
      for (const DEV_BOX& b : m->get_routed_clock_region(driver)) {
        // The label is repeated for each box. A driver without any routed region adds nothing, so
        // it does not show up in the list at all.
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(label.data(), int(label.size())));
        add_box(b);
      }
    }
  Tcl_SetObjResult(c.interp, list);
  return true;
}

// ------------------------------------------------------------ budget values

// "none" is unbounded; otherwise the leading decimal number (blanks and a
// sign allowed) as the unsigned-long conversion reads it, stored in 32 bits.
std::optional<int32_t> budget_value(const std::string& text)
{
  if (text == "none") return k_unbounded;
  const char* start = text.c_str();
  while (*start == ' ' || *start == '\t') ++start;
  const char* digits = start;
  if (*digits == '+' || *digits == '-') ++digits;
  // strtoul returns 0 without an error for text that has no number, so "abc" would pass as a
  // budget of 0. Asking for a digit first catches this and the empty word.
  if (*digits < '0' || *digits > '9') return std::nullopt;
  errno = 0;
  // strtoul accepts a minus sign and returns the negated value as unsigned. For "-5" the low 32
  // bits are 4294967291, which the casts below turn back into -5. Text after the digits is
  // ignored, so "120ps" reads as 120.
  const unsigned long value = std::strtoul(start, nullptr, 10);
  // Catches only numbers too large for unsigned long, not those too large for 32 bits. It relies
  // on errno being cleared just before the call.
  if (errno == ERANGE) return std::nullopt;
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

bool bad_budget_value(const char* word, const std::string& text)
{
  return word_fail(word, safe_printf("\"%s\" is no delay budget value: give a number of picoseconds or none", text));
}

// An input port under the last-port rule; the rule posts the error of a name
// it cannot find.
NLX_ATOM_ITERM* budget_port(const std::string& word)
{
  NLX_ATOM_ITERM* t = find_iterm_or_last(word, false);
  if (!t) PLEK_DEBUG("No iterm named {}", word);
  return t;
}

// ------------------------------------------------------------ 5.110: delay budgets

bool parse_set_delay_budget(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string a1 = eco_word_arg(args, 1), a2 = eco_word_arg(args, 2), a3 = eco_word_arg(args, 3);
  NLX_ATOM_ITERM* port = budget_port(a1);
  if (!port) return false;
  std::vector<LUR_DELAY_BUDGET> list;
  // A third word selects the form "port min max", which sets one pair. Without it the second word
  // is a list of pairs, one per hop.
  if (!a3.empty()) {
    const std::optional<int32_t> min = budget_value(a2), max = budget_value(a3);
    if (!min) return bad_budget_value("set_delay_budget", a2);
    if (!max) return bad_budget_value("set_delay_budget", a3);
    PLEK_DEBUG("set_delay_budget({},{},{})", a1, *min, *max);
    list.push_back({*min, *max});
  } else {
    PLEK_DEBUG("set_delay_budget({})", a1);
    // Two words with blanks or commas between them make a pair; an opening parenthesis needs no
    // handling because the search skips over it.
    static const boost::regex pair_re(R"(([\w\d]+)[\s,]+([\w\d]+))");
    size_t start = 0;
    for (;;) {
      // The list is cut at each closing parenthesis. "(100, 200) (none, 300)" gives the pieces
      // "(100, 200", " (none, 300" and an empty one; the first two become pairs and the last
      // matches nothing. Pieces without a pair are skipped silently, so a list with no pair at all
      // stores an empty entry for the port.
      const size_t close = a2.find(')', start);
      const std::string token = a2.substr(start, close == std::string::npos ? std::string::npos : close - start);
      boost::smatch m;
      if (boost::regex_search(token, m, pair_re)) {
        PLEK_DEBUG("  ==> [{}] [{}]", m[1].str(), m[2].str());
        const std::optional<int32_t> min = budget_value(m[1].str()), max = budget_value(m[2].str());
        if (!min) return bad_budget_value("set_delay_budget", m[1].str());
        if (!max) return bad_budget_value("set_delay_budget", m[2].str());
        PLEK_DEBUG("  ==> {}, {}", *min, *max);
        list.push_back({*min, *max});
      }
      if (close == std::string::npos) break;
      start = close + 1;
    }
  }
  // The values are checked before the old entry goes: a refused call leaves it.
  lur.implement_args().delay_budgets[port] = std::move(list);
  return true;
}

bool parse_get_delay_budget(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  const std::string a1 = eco_word_arg(args, 1);
  NLX_ATOM_ITERM* port = budget_port(a1);
  if (!port) return false;
  const auto& store = lur.implement_args().delay_budgets;
  // Needed because the formatter would print a missing port as unbounded, which looks the same as
  // a budget of "none none".
  if (store.find(port) == store.end())
    return word_fail("get_delay_budget", safe_printf("No entry for %s: no delay budget is set for it", a1));
  format_delay_budget_list(interp, {port}, store);
  return true;
}

// ------------------------------------------------------------ 5.109: single budgets

bool parse_get_single_db(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  const std::string a1 = eco_word_arg(args, 1);
  NLX_ATOM_ITERM* port = budget_port(a1);
  if (!port) return false;
  const auto& store = lur.implement_args().delay_budgets;
  // Budgets are stored under the end points of a path, while the asked port may be a register
  // input in its middle. Only the first end point that has an entry is used; if its list does not
  // cover the port, the word fails without trying the others.
  for (NLX_ATOM_ITERM* end : collect_tlp_end_points(port)) {
    auto it = store.find(end);
    if (it == store.end()) continue;
    const int k = count_tlp_fanout_registers(end, port);
    // A list shorter than the path, or a path that changed since it was
    // routed, has no budget at this position.
    if (k < 0 || size_t(k) >= it->second.size()) break;
    const LUR_DELAY_BUDGET& b = it->second[size_t(k)];
    // Printed as unsigned: an unbounded value shows as 2147483647, and a stored -5 shows as
    // 4294967291.
    const std::string text = safe_printf("%u %u", uint32_t(b.min), uint32_t(b.max));
    set_query_text(interp, text);
    PLEK_DEBUG("SINGLE_DB: {}", text);
    return true;
  }
  return word_fail("get_single_db", safe_printf("No entry found for iterm %s: no delay budget covers it", a1));
}

bool parse_set_single_db(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string a1 = eco_word_arg(args, 1), a2 = eco_word_arg(args, 2), a3 = eco_word_arg(args, 3);
  NLX_ATOM_ITERM* port = budget_port(a1);
  if (!port) return false;
  const std::optional<int32_t> min = budget_value(a2), max = budget_value(a3);
  if (!min) return bad_budget_value("set_single_db", a2);
  if (!max) return bad_budget_value("set_single_db", a3);
  auto& store = lur.implement_args().delay_budgets;
  // This form stores one pair under the port itself and asks for no routed path. try_emplace adds
  // an entry only where there is none; budgets already set for the port stay as they are.
  if (eco_word_arg(args, 4) == "simple") {
    store.try_emplace(port, std::vector<LUR_DELAY_BUDGET>{{*min, *max}});
    return true;
  }
  // A register input can lead to several end points. The budget goes into the list of each, so
  // that whichever path is routed next finds it.
  const std::vector<NLX_ATOM_ITERM*> ends = collect_tlp_end_points(port);
  if (ends.empty())
    return word_fail("set_single_db", "no routed connection runs through " + get_iterm_name(port) +
                                          ", so it has no segment to budget; legalize first");
  // A pass of its own before anything is written: if one path no longer matches its routing, the
  // word is refused with none of the lists changed.
  for (NLX_ATOM_ITERM* end : ends)
    if (count_tlp_fanout_registers(end, nullptr) < 0)
      return word_fail("set_single_db", "the path from " + get_iterm_name(port) + " to " + get_iterm_name(end) +
                                            " changed since it was routed; legalize first");
  for (NLX_ATOM_ITERM* end : ends) {
    auto it = store.find(end);
    // The new list has one pair per segment, which is one more than the number of registers. With
    // two registers and the port at position 1, the result is unbounded, the given pair,
    // unbounded.
    if (it == store.end())
      it = store.emplace(end, std::vector<LUR_DELAY_BUDGET>(size_t(count_tlp_fanout_registers(end, nullptr)) + 1,
                                                            LUR_DELAY_BUDGET{k_unbounded, k_unbounded}))
               .first;
    const size_t k = size_t(count_tlp_fanout_registers(end, port));
    // A shorter list (set by set_delay_budget) grows with unbounded budgets.
    if (it->second.size() <= k) it->second.resize(k + 1, LUR_DELAY_BUDGET{k_unbounded, k_unbounded});
    // Replaces only this segment's pair, so budgets set earlier for other segments of the path
    // remain.
    it->second[k] = {*min, *max};
  }
  return true;
}

// ------------------------------------------------------------ 5.109: criticalities

bool parse_get_router_criticality(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  const std::string a1 = eco_word_arg(args, 1);
  const auto& map = lur.implement_args().criticalities;
  if (!a1.empty()) {
    NLX_ATOM_ITERM* port = budget_port(a1);
    if (!port) return false;
    PLEK_DEBUG("lur_args.criticalities.size={}", map.size());
    auto it = map.find(port);
    // The value -1 means no criticality. It is also what set_router_criticality stores for a
    // number out of range, so a port never set and a port reset read alike.
    const float value = it == map.end() ? -1.0f : it->second;
    PLEK_DEBUG("{}:{}[{}] => {}", port->get_my_node()->get_id(), nlx_input_port_name(port->get_port_type()),
               port->get_literal_index(), value);
    // The stored single-precision value as the double that prints like it
    // (0.01, not 0.009999999776482582).
    Tcl_SetObjResult(interp, Tcl_NewDoubleObj(std::strtod(safe_format("{}", value).c_str(), nullptr)));
    return true;
  }
  PLEK_DEBUG("lur_args.criticalities.size={}", map.size());
  std::string text;
  for (const auto& [port, value] : map) {
    // A port that left the design (a node removed, or an edit undone) keeps
    // its entry but is not listed.
    if (!lur.engine().is_alive(port)) continue;
    if (!text.empty()) text += '\n';
    // The list prints six decimals, so 0.5 appears as 0.500000, while the query for one port
    // returns 0.5. Ports reset to -1 are listed too.
    text += get_iterm_name(port) + " " + safe_printf("%f", double(value));
    PLEK_DEBUG("{}:{}[{}] => {}", port->get_my_node()->get_id(), nlx_input_port_name(port->get_port_type()),
               port->get_literal_index(), value);
  }
  set_query_text(interp, text);
  return true;
}

bool parse_set_router_criticality(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string a1 = eco_word_arg(args, 1), a2 = eco_word_arg(args, 2);
  NLX_ATOM_ITERM* port = budget_port(a1);
  if (!port) return false;
  const char* start = a2.c_str();
  char* end = nullptr;
  errno = 0;
  float value = std::strtof(start, &end);
  // Refuses text without a leading number, including the empty word, and numbers a float cannot
  // hold. Unlike a number merely out of range, this leaves the old criticality in place.
  if (end == start || errno == ERANGE)
    return word_fail("set_router_criticality",
                     safe_printf("\"%s\" is no criticality: give a number from 0.01 to 0.99", a2));
  // Written as the negation of "in range" so that "nan", which strtof accepts, ends up here as
  // well; a test for below or above the limits would let it through to the router.
  if (!(value >= 0.01f && value <= 0.99f)) {
    PLEK_DEBUG("Invalid criticality: {}, setting to sentinel default value", a2);
    post_tcl_message("warning", "ECO: set_router_criticality: %s is outside 0.01 to 0.99; %s has no criticality now",
                     a2, get_iterm_name(port));
    value = -1.0f;
  }
  // Reached for out-of-range numbers too: the word then succeeds with a warning and overwrites the
  // old value with -1.
  lur.implement_args().criticalities[port] = value;
  return true;
}

// ------------------------------------------------------------ 5.109: corners

KEM_CORNER_MANAGER* corner_manager(const char* word)
{
  // Accessories, timing netlist and corner manager depend on each other in this order; whichever
  // is missing, the user gets the same refusal with the reason why timing is absent. Callers only
  // return false.
  WIV_ACCESSORIES* accessories = wiv_get_accessories();
  KEM_NETLIST* kem = accessories ? accessories->get_kem_netlist() : nullptr;
  KEM_CORNER_MANAGER* manager = kem ? kem->get_corner_manager() : nullptr;
  if (!manager) word_fail(word, no_timing_refusal("it has no timing corners"));
  return manager;
}

bool corner_query(Tcl_Interp* interp, bool all)
{
  KEM_CORNER_MANAGER* manager = corner_manager(all ? "get_available_corners" : "get_corner");
  if (!manager) return false;
  std::string text;
  if (all) {
    // The names come from the same call that set_corner compares its argument with, so a name
    // listed here selects its corner there.
    for (const KEM_TIMING_MODEL& model : manager->get_loaded_timing_models()) {
      const std::string name = model.get_debug_string();
      PLEK_DEBUG("{}", name);
      if (!text.empty()) text += ' ';
      text += name;
    }
  } else {
    text = manager->get_current_corner()->get_name();
    PLEK_DEBUG("{}", text);
  }
  set_query_text(interp, text);
  return true;
}

bool parse_get_corner(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS&) { return corner_query(interp, false); }
bool parse_get_available_corners(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS&)
{
  return corner_query(interp, true);
}

bool parse_set_corner(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  const std::string a1 = eco_word_arg(args, 1);
  if (a1.empty()) return word_fail("set_corner", "Error: please specify target corner!");
  KEM_CORNER_MANAGER* manager = corner_manager("set_corner");
  if (!manager) return false;
  // Gathers the corners passed over. The text is used only when none matched, and by then it holds
  // all of them for the error message.
  std::string names;
  for (const KEM_TIMING_MODEL& model : manager->get_loaded_timing_models()) {
    const std::string name = model.get_debug_string();
    PLEK_DEBUG("{}", name);
    // The name must match in full and in case; there are no abbreviations.
    if (name != a1) {
      names += (names.empty() ? "" : ", ") + name;
      continue;
    }
    // Two places have to agree on the corner: the timing netlist, switched here, and the analysis
    // settings, set just below with this one model.
    if (!manager->change_corner(model))
      return word_fail("set_corner", safe_printf("the timing netlist refused corner %s", a1));
    // A model with its analysis flag set is analysed for short paths only; the others get both
    // long and short paths.
    const STA_DO_LONG_OR_SHORT_PATH_ANALYSIS kind =
        model.get_analysis_flag() ? STA_SHORT_PATH_ANALYSIS : STA_LONG_AND_SHORT_PATH_ANALYSIS;
    std::string error;
    if (!sta_set_corners_for_analysis({model}, {kind}, &error)) return word_fail("set_corner", error);
    Tcl_SetObjResult(interp, Tcl_NewIntObj(1));
    return true;
  }
  return word_fail("set_corner", safe_printf("Error: invalid corner specified: %s (the corners are %s)", a1, names));
}

// ------------------------------------------------------------ 5.109: timing panel

bool parse_show_timing_report(PLEK_ECO_LUR&, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string a1 = eco_word_arg(args, 1);
  if (a1.empty()) return word_fail("show_timing_report", "give the name of a timing report panel");
  // The panel is filed before the reload so that the reload can show it; an unknown name stops
  // here and leaves the report alone.
  if (!add_timing_report_clock_commands(a1, ""))
    return word_fail("show_timing_report", safe_printf("the timing report has no panel named \"%s\"", a1));
  tarp_reload_report(a1);
  return true;
}

// The setters are marked QUERY like the getters: what they change is held in the implement
// arguments or the timing corner and not in the netlist, so there is no design edit to undo. A new
// word needs a row here to be callable.
const PLEK_ECO_WORD k_timing_words[] = {
    {"set_delay_budget", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_set_delay_budget},
    {"get_delay_budget", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_get_delay_budget},
    {"set_single_db", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_set_single_db},
    {"get_single_db", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_get_single_db},
    {"set_router_criticality", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_set_router_criticality},
    {"get_router_criticality", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_get_router_criticality},
    {"set_corner", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_set_corner},
    {"get_corner", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_get_corner},
    {"get_available_corners", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_get_available_corners},
    {"show_timing_report", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_show_timing_report},
};
PLEK_REGISTER_ECO_WORDS(k_timing_words);

}  // namespace

std::optional<bool> get_info_timing_key(const GET_INFO_CALL& c)
{
  // The answer has three states. An empty one means that the key is not a timing key and nothing
  // was done or posted; false means that the key was recognised but its query failed with an
  // error; true means that the result is set.
  const std::string& k = c.key;
  // Spellings that share a handler are not always equal: get_info_delays reads the key again to
  // tell delay1 and min_delay from the rest, and get_info_slack does so to choose the side.
  if (k == "delay" || k == "delays" || k == "delay1" || k == "min_delay") return get_info_delays(c);
  if (k == "remove_node_delay" || k == "remove_node_delays") return get_info_remove_node_delays(c);
  if (k == "input_slack" || k == "output_slack" || k == "slack") return get_info_slack(c);
  if (k == "wns_cost") return get_info_wns_cost(c);
  if (k == "get_rowclock_skew") return get_info_rowclock_skew(c);
  if (k == "num_unused_labclks") return get_info_unused_labclks(c);
  if (k == "clk_region" || k == "cr" || k == "cregion" || k == "clock_region") return get_info_clock_region(c);
  return std::nullopt;
}
