/*
 * Answers questions about a loaded netlist and its design without changing either: which outputs
 * drive global inputs, where an input's signal really comes from, whether two netlists have the
 * same boundary, and how partitions are marked. The terminal queries walk from inputs to their
 * sources or from outputs to their sinks, and the walks that could run in a circle are bounded.
 * The partition queries start from the current design in ZHD_ROOT and answer false when there is
 * none. Absent data gives an empty, null or false result, while a broken assumption ends in
 * query_error.
 */
#include "plek_netlist_queries.h"

#include <charconv>
#include <set>
#include <string>

#include "arx/arx_assignments.h"
#include "arx/arx_names.h"
#include "nlx/cut_atom_io.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"

namespace {

// Being noreturn, it lets callers use a pointer right after the check. The line is a parameter
// because __LINE__ written in here would name this function and not the failed check.
[[noreturn]] void query_error(const char* condition, int line)
{
  MSG_INTERNAL_ERROR::report(condition, PLEK_TAG, "plek_utils", line);
}

bool has_global_fanout(const NLX_ATOM_OTERM* oterm)
{
  for (const NLX_ATOM_ITERM* sink : oterm->cfanout(NLX_TRAVERSE_FLATTEN))
    if (sink->is_global()) return true;
  return false;
}

// Ports are collected by unit name, so duplicates merge and ports without a name share the empty
// string. A port that is both input and output enters both sets, which is why the name is copied
// into the first and moved only into the second.
void boundary_names(const NLX_ATOM_NETLIST& netlist, std::set<std::string>& in, std::set<std::string>& out)
{
  for (const NLX_ATOM_NODE* node : netlist.cnodes(NLX_TRAVERSE_LOCAL)) {
    if (!node->is_port()) continue;
    const ARX_INSTANCE_NAME* name = node->get_instance_name();
    std::string unit = name ? name->get_unit_name() : std::string();
    if (node->is_input()) in.insert(unit);
    if (node->is_output()) out.insert(std::move(unit));
  }
}

}  // namespace

std::vector<GLOBAL_SIGNAL_ENTRY> collect_global_signal_drivers(const NLX_ATOM_NETLIST& netlist,
                                                               const ROUTED_CLOCK_REGION_FN& routed_clock_region)
{
  std::vector<GLOBAL_SIGNAL_ENTRY> out;
  for (const NLX_ATOM_NODE* node : netlist.cnodes(NLX_TRAVERSE_FLATTEN)) {
    if (!is_node_placed(node)) continue;
    // One entry is made per output with a global sink, so a node can appear several times. An
    // empty callback is allowed and gives an entry without regions.
    for (const NLX_ATOM_OTERM* oterm : node->oterms())
      if (has_global_fanout(oterm))
        out.push_back({oterm, routed_clock_region ? routed_clock_region(oterm) : std::vector<ZTL::BBOX<2, int>>{}});
  }
  return out;
}

std::vector<const NLX_ATOM_NODE*> get_fanout_nodes(const NLX_ATOM_OTERM* oterm)
{
  std::vector<const NLX_ATOM_NODE*> nodes;
  if (!oterm) return nodes;
  // Only sinks that are global are returned. A node fed through two global inputs is listed twice,
  // and get_fanout_ids keeps those repeats and their order.
  for (const NLX_ATOM_ITERM* sink : oterm->cfanout(NLX_TRAVERSE_FLATTEN))
    if (sink->is_global()) nodes.push_back(sink->get_my_node());
  return nodes;
}

std::vector<uint32_t> get_fanout_ids(const NLX_ATOM_OTERM* oterm)
{
  std::vector<uint32_t> ids;
  for (const NLX_ATOM_NODE* node : get_fanout_nodes(oterm)) ids.push_back(node->get_id());
  return ids;
}

NLX_ATOM_ITERM* get_modifiable_equivalent_iterm(NLX_ATOM_ITERM* iterm)
{
  // Each step crosses one hierarchy boundary outwards; the bound only stops a
  // corrupt (cyclic) pairing.
  for (int steps = 0; iterm && !iterm->get_my_node()->is_modifiable() && steps < 4096; ++steps) {
    // The walk goes from the input to its local source, and from a boundary port to the equivalent
    // input one level further out. It also stops at an unconnected input or an ordinary driver, so
    // the result may still sit on a node that is not modifiable.
    const NLX_ATOM_OTERM* src = iterm->get_source(NLX_TRAVERSE_LOCAL);
    if (!src) return iterm;
    const NLX_ATOM_NODE* from = src->get_my_node();
    if (!from->is_port() && !from->is_box()) return iterm;
    if (!(from->is_input() && from->get_atom_type() == NLX_ATOM_TYPE_BOUNDARY_PORT))
      query_error("src->get_my_node()->is_input() && src->get_my_node()->get_atom_type() == NLX_ATOM_BOUNDARY_PORT_ENUM",
                  __LINE__);
    NLX_ATOM_ITERM* outer = nlx_hier_get_equivalent_iterm(src);
    if (!outer) return iterm;  // a top-level input port: nothing further out
    iterm = outer;
  }
  return iterm;
}

// Only the sets of names count: order, repeats and what the ports connect to play no part.
bool same_boundary_ports(const NLX_ATOM_NETLIST& a, const NLX_ATOM_NETLIST& b)
{
  std::set<std::string> a_in, a_out, b_in, b_out;
  boundary_names(a, a_in, a_out);
  boundary_names(b, b_in, b_out);
  return a_in == b_in && a_out == b_out;
}

NLX_ATOM_OTERM* get_placed_source(const NLX_ATOM_ITERM* iterm)
{
  // A null input is a caller's error, while an input without a source simply gives null.
  if (!iterm) query_error("iterm", __LINE__);
  NLX_ATOM_OTERM* src = iterm->get_source(NLX_TRAVERSE_LOCAL);
  // A register chain cannot be longer than the netlist; the bound stops a
  // loop of unplaced registers.
  const size_t limit = src && src->get_my_node()->get_parent_netlist()
                           ? src->get_my_node()->get_parent_netlist()->atom_count() + 1
                           : 1;
  for (size_t steps = 0; src && steps <= limit; ++steps) {
    const NLX_ATOM_NODE* node = src->get_my_node();
    if (is_node_placed(node)) return src;
    // Only unplaced registers are stepped over, through their D input. An unplaced port or any
    // other unplaced node ends the search without a result.
    if (node->is_port() || !node->is_ff()) return nullptr;
    const NLX_ATOM_ITERM* d = node->get_input_term_by_type(NLX_IPORT::D, 0);
    src = d ? d->get_source(NLX_TRAVERSE_LOCAL) : nullptr;
  }
  return nullptr;
}

NLX_ATOM_NODE* get_pad_node(const NLX_ATOM_OTERM* oterm)
{
  NLX_ATOM_NODE* node = oterm->get_my_node();
  // Both conditions must hold: the node is an I/O buffer and this output is its buffer output. For
  // other outputs the node itself is the answer.
  if ((node->is_io_ibuf() || node->is_io_obuf()) && oterm->is_used_as(NLX_OPORT::IO_BUF)) {
    NLX_ATOM_NODE* pad = CUT_ATOM_IO::get_pad_from_buffer(node, true);
    if (!pad) query_error("atom", __LINE__);
    return pad;
  }
  return node;
}

bool is_pr_impl_partition(const ZHD_PARTITION& partition, const NLX_ATOM_NETLIST& netlist,
                          const ARX_SECTION* design_options)
{
  if (!partition.is_pr_partition()) return false;
  const NLX_ATOM_NODE* box = netlist.get_parent_blackbox();
  if (!box || box->is_modifiable()) return false;
  if (!design_options) return false;
  // An option that is absent or not a whole number counts as no match.
  std::optional<int32_t> kind = get_int_option(*design_options, 185);
  return kind && *kind == 5;
}

bool is_pr_impl_partition(const ZHD_PARTITION* partition, const NLX_ATOM_NETLIST* netlist)
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  return partition && netlist && design && is_pr_impl_partition(*partition, *netlist, design->get_design_options());
}

bool is_pr_design()
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return false;
  for (const auto& p : design->partitions())
    if (p->is_pr_partition()) return true;
  return false;
}

bool node_in_pr_partition(const NLX_ATOM_NODE* node)
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  const NLX_ATOM_NETLIST* netlist = node ? node->get_parent_netlist() : nullptr;
  if (!design || !netlist) return false;
  // The netlists are compared by address, so only the netlist that directly holds the node is
  // considered.
  for (const auto& p : design->partitions())
    if (p->is_pr_partition() && p->get_netlist() == netlist) return true;
  return false;
}

bool is_node_placed(const NLX_ATOM_NODE* node) { return node->get_location_index() != NLX_LOCATION_UNPLACED; }

std::optional<int32_t> get_int_option(const ARX_SECTION& options, int id)
{
  // The first assignment whose whole text is a 32-bit decimal number wins, and others are passed
  // over. "12" gives 12, while "12ab", " 12" and "+12" are skipped, since std::from_chars takes
  // neither leading blanks nor a plus sign.
  for (const ARX_ASSIGNMENT* a : options.find_assignments(id)) {
    const std::string& text = a->get_value_str();
    int32_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec == std::errc() && ptr == end && !text.empty()) return value;
  }
  return std::nullopt;
}
