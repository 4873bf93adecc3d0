// Tcl results, report rows and routing walks shared by the query and routing
// words of the eco command.
#include <stdexcept>

#include "arx/arx_names.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_lur.h"
#include "plek_eco_reports.h"
#include "plek_place_node.h"
#include "plek_timing_utils.h"
#include "plek_utils.h"
#include "x3n3/x3n3.h"

// Turns values into Tcl results and report cells, and answers whether the source of a netlist
// input has routing that reaches it. The report helpers fill rows, maps and token tables that the
// caller owns, so one container can collect the output of many calls. The routing checks agree on
// what the source is through get_route_all_source_oterm, then climb parent links from the sink
// records to that source's record. ROUTE_ALL_CLIMBS answers the same question as
// route_all_global_iterm but remembers where climbs ended, so it needs routing that does not
// change between calls.
void set_tcl_bool_result(Tcl_Interp* interp, bool value) { Tcl_SetObjResult(interp, Tcl_NewIntObj(value ? 1 : 0)); }

void set_tcl_uint_result(Tcl_Interp* interp, unsigned value)
{
  // Goes through the wide type because a value above 2147483647 would turn negative in a plain int
  // object.
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(Tcl_WideInt(value)));
}

std::string empty_info_text() { return {}; }

std::pair<int, int> parse_budget_pair(const std::string& min_text, const std::string& max_text)
{
  // The largest int stands for "no limit". It is returned for "none" and also stays in place when
  // stoul throws on empty, non-numeric or out-of-range text. Parsing stops at the first non-digit,
  // so "120ps" gives 120.
  auto one = [](const std::string& text) {
    int value = 2147483647;
    if (text == "none") return value;
    try {
      value = static_cast<int>(std::stoul(text, nullptr, 10));
    } catch (const std::exception&) {
    }
    return value;
  };
  const int min = one(min_text);
  const int max = one(max_text);
  return {min, max};
}

std::string slack_text(int32_t ps) { return slack_ps_to_text(ps); }

namespace {

PLEK_REPORT_CELL text_cell(std::string text, const ARX_INSTANCE_NAME* instance = nullptr)
{
  PLEK_REPORT_CELL cell;
  cell.text = std::move(text);
  cell.instance = instance;
  return cell;
}

}  // namespace

// The cell order is the column order of the report: seven cells, or nine when with_slacks adds the
// worst slack and then the worst hold slack. A caller's header must follow the same order and the
// same flag.
PLEK_REPORT_ROW make_connection_report_row(const PLEK_REPORT_CELL& source_node, const std::string& source_port,
                                           const NLX_ATOM_OTERM* source, bool with_slacks,
                                           const NLX_ATOM_NODE* dest_node, const NLX_ATOM_ITERM* dest_port,
                                           bool cross_partition)
{
  PLEK_REPORT_ROW row;
  row.push_back(source_node);
  row.push_back(text_cell(source_port));
  row.push_back(text_cell(get_node_location_name(source->get_my_node(), nullptr)));
  const ARX_INSTANCE_NAME* dest_name = dest_node->get_instance_name();
  // A node without an instance name still gets a readable path, but its cell then carries a null
  // instance.
  row.push_back(text_cell(dest_name ? dest_name->get_short_hpath() : dest_node->get_string_hpath(), dest_name));
  row.push_back(text_cell(get_iterm_display_name(dest_port)));
  row.push_back(text_cell(get_node_location_name(dest_node, nullptr)));
  row.push_back(text_cell(cross_partition ? "True" : "False"));
  if (with_slacks) {
    row.push_back(text_cell(slack_text(iterm_worst_slack(dest_port))));
    row.push_back(text_cell(slack_text(iterm_worst_hold_slack(dest_port))));
  }
  return row;
}

namespace {

std::string box_port_label(NLX_ATOM_NODE* box, const NLX_ATOM_TERM* port, const std::string& suffix)
{
  NLX_ATOM_BLACKBOX bb(box);
  // The name is looked up and read back through its index, so the label uses the box's own
  // spelling for that index. A negative index means the box does not list the port, and the term's
  // name is used as it is.
  const long index = bb.get_index(bb.get_name(port));
  const std::string name = index >= 0 ? bb.get_port_by_index(size_t(index)) : bb.get_name(port);
  return name + suffix;
}

}  // namespace

void add_input_port_report_row(PORT_REPORT_MAP& rows, NLX_ATOM_NODE* box, const std::string& suffix,
                               const NLX_ATOM_ITERM* port)
{
  const NLX_ATOM_OTERM* source = port->get_source(NLX_TRAVERSE_LOCAL);
  PORT_REPORT_ROW row;
  row.signal = source ? source->get_string_hpath() : "none";
  row.instance = source ? source->get_instance_name() : nullptr;
  // The label is the map key, so a second port with the same label and suffix replaces the earlier
  // row.
  rows[box_port_label(box, port, suffix)] = row;
}

void add_output_port_report_row(PORT_REPORT_MAP& rows, NLX_ATOM_NODE* box, const std::string& suffix,
                                const NLX_ATOM_OTERM* port)
{
  PORT_REPORT_ROW row;
  row.signal = port->get_string_hpath();
  row.instance = port->get_instance_name();
  rows[box_port_label(box, port, suffix)] = row;
}

// Shortens names by giving each distinct parent a token. The first parent becomes n1, so a unit x
// below it prints as "n1|x", and the next new parent becomes n2. The number is the parent's
// one-based place in parents, so tokens and parents must start empty together and be passed on
// together from call to call.
std::string format_lab_dump_instance_name(std::map<const ARX_INSTANCE_NAME*, std::string>& tokens,
                                          std::vector<const ARX_INSTANCE_NAME*>& parents,
                                          const ARX_INSTANCE_NAME* instance)
{
  const ARX_INSTANCE_NAME* parent = instance->get_parent();
  auto it = tokens.find(parent);
  if (it == tokens.end()) {
    parents.push_back(parent);
    it = tokens.emplace(parent, safe_format("n{}", parents.size())).first;
  }
  return it->second + "|" + instance->get_unit_name();
}

// Finds the output that counts as the driver for routing, looking through registers that have no
// usable place of their own. Returns null when the chain ends without a driver, meets a
// hierarchical node or is too long.
NLX_ATOM_OTERM* get_route_all_source_oterm(const NLX_ATOM_ITERM* iterm)
{
  if (!iterm) PLEK_INTERNAL_ERROR("iterm");
  NLX_ATOM_OTERM* source = iterm->get_source(NLX_TRAVERSE_FLATTEN);
  for (int steps = 0;; ++steps) {
    if (!source || source->get_my_node()->is_hierarchical()) return nullptr;
    const NLX_ATOM_NODE* node = source->get_my_node();
    if (!node->is_ff()) return source;
    const uint32_t location = node->get_location_index();
    // Location indexes that are negative as signed numbers, other than the unplaced mark, do not
    // count as placed, so such a register is passed through.
    if (location != NLX_LOCATION_UNPLACED && int32_t(location) >= 0) return source;
    if (location == NLX_LOCATION_UNPLACED && node->get_mode() != NLX_PHYS_VOLU) return source;
    // Bounds the walk, since registers can feed each other in a loop: after 50 hops, one more
    // register to pass through gives null.
    if (steps >= 50) return nullptr;
    const NLX_ATOM_ITERM* data = node->get_input_term_by_type(DB_INPUT_PORT_TYPE(20), 0);
    source = data ? data->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
  }
}

bool route_all_consider_iterm(bool debug, const NLX_RE_ROUTING& routing, const X3N3_PORT_MAP_DB& port_map,
                              const NLX_ATOM_ITERM* iterm, bool derive)
{
  // With derive set, a term counts as mapped when entries can be derived for it; otherwise it
  // needs an entry of its own.
  auto mapped = [&](const NLX_ATOM_TERM* t) {
    return derive ? !port_map.derived_entries(t).empty() : port_map.has_entry(t);
  };
  auto say = [&](bool answer, const char* why) {
    if (debug)
      PLEK_DEBUG("is_iterm_routable {}:{}={} {}", unsigned(iterm->get_my_node()->get_id()),
                 nlx_input_port_name(DB_INPUT_PORT_TYPE(iterm->get_port_type())), answer ? "true" : "false", why);
    return answer;
  };
  if (!mapped(iterm)) return say(false, "iterm has no portmap");
  const NLX_ATOM_OTERM* source = get_route_all_source_oterm(iterm);
  if (!source) return say(false, "iterm has no source");
  // Tested before the source's port map, because a source that already has a routing record is
  // accepted even without a port map entry.
  if (routing.find_source_record(source) != -1) return say(true, "oterm has routing");
  if (!mapped(source)) return say(false, "oterm has no portmap");
  return say(true, "oterm has portmap");
}

// True when the climb from each valid sink record meets the source's record over records that all
// hold an element. An iterm with sink records must have a source, or this is an internal error.
bool route_all_global_iterm(const NLX_RE_ROUTING& routing, const NLX_ATOM_ITERM* iterm)
{
  const auto& sinks = routing.find_sink_records(iterm);
  if (sinks.empty()) return false;
  const NLX_ATOM_OTERM* source = get_route_all_source_oterm(iterm);
  if (!source) PLEK_INTERNAL_ERROR("src_oterm");
  const int32_t root = routing.find_source_record(source);
  if (root == -1) return false;
  for (int32_t sink : sinks) {
    if (sink == -1) continue;
    int32_t r = sink;
    // The source's own element is not tested, because the loop ends on reaching that record.
    while (r != root) {
      if (r == -1 || routing.raw_element(r) == -1) return false;
      r = routing.get_parent(r);
    }
  }
  return true;
}

// Returns the record where the climb from r stops: the first one that holds no element or has no
// parent. Every record passed is given the same answer, so with 7 below 5 below 2, asking for 7
// also settles 5 and 2.
int32_t ROUTE_ALL_CLIMBS::end_of(int32_t r)
{
  constexpr int32_t UNKNOWN = -2;
  // Sized once, on first use. Records numbered beyond that size are still climbed correctly but
  // not remembered, and -2 cannot be mistaken for a record or for the "none" value -1.
  if (m_end.empty()) m_end.assign(size_t(std::max(0, m_routing.record_count())), UNKNOWN);
  auto known = [&](int32_t x) { return size_t(x) < m_end.size() ? m_end[size_t(x)] : UNKNOWN; };
  m_path.clear();
  int32_t end = r;
  for (;;) {
    if (const int32_t e = known(end); e != UNKNOWN) {
      end = e;
      break;
    }
    m_path.push_back(end);
    if (m_routing.raw_element(end) == -1) break;
    const int32_t up = m_routing.get_parent(end);
    if (up == -1) break;
    end = up;
  }
  for (int32_t k : m_path)
    if (size_t(k) < m_end.size()) m_end[size_t(k)] = end;
  return end;
}

bool ROUTE_ALL_CLIMBS::routed(const NLX_ATOM_ITERM* iterm)
{
  const auto& sinks = m_routing.find_sink_records(iterm);
  if (sinks.empty()) return false;
  const NLX_ATOM_OTERM* source = get_route_all_source_oterm(iterm);
  if (!source) PLEK_INTERNAL_ERROR("src_oterm");
  const int32_t root = m_routing.find_source_record(source);
  if (root == -1) return false;
  // The walk from a sink reaches the source's record over records that
  // each hold an element: the source's record is its tree's top, so the
  // first record on the climb that holds none or is a top must be it. A
  // source record below another (not met in routed designs) is walked to
  // as before.
  if (m_routing.get_parent(root) != -1) return route_all_global_iterm(m_routing, iterm);
  // A source record without an element still matches, since the climb stops on that record itself.
  for (int32_t sink : sinks)
    if (sink != -1 && end_of(sink) != root) return false;
  return true;
}

// Moves to the next leaf below stop in child-before-parent order, and sets current to -1 when none
// is left. If stop has children A (with leaves a1, a2) and leaf B, the walk goes a1, a2, B, then
// -1.
void ROUTING_LEAF_ITERATOR::advance()
{
  auto leftmost_leaf = [this](int32_t r) {
    while (routing->raw_first_child(r) != -1) r = routing->raw_first_child(r);
    return r;
  };
  if (current == stop) {
    current = -1;
    return;
  }
  const int32_t q = leftmost_leaf(current);
  // With no sibling left the step goes up to the parent, which is how the walk finally arrives at
  // stop.
  auto step = [&](int32_t from) {
    const int32_t sibling = routing->raw_next_sibling(from);
    return sibling != -1 ? leftmost_leaf(sibling) : routing->raw_parent(from);
  };
  // Parents reached on the way up have children, so they are stepped over and only leaves are
  // reported.
  int32_t b = step(q);
  while (b != stop && b != -1 && routing->raw_first_child(b) != -1) b = step(b);
  current = b == stop ? -1 : b;
}
