// Partial-reconfiguration partitions and their boundary wire LUTs (zpr.h).
#include "zhd/zpr.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <fmt/format.h>

#include "arx/arx_names.h"
#include "dev/dev.h"
#include "nlx/nlx_constraints.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "zhd/zhd_assignments.h"
#include "zhd/zhd_partitions.h"

namespace {

// Checks the partial-reconfiguration assignments of a settings store, puts marked pass-through
// LUTs on the boundary ports of a partition's netlist, and locks such LUTs to their placed
// location. The mark is an enum parameter on the LUT that holds one of these two values. Insertion
// writes it and the wire LUT queries read it back, which is how a later insertion recognises ports
// already served and how the locking step refuses other nodes. Locking needs a placed node, so it
// comes after insertion and placement.
enum : int64_t { PR_INPUT = 1, PR_OUTPUT = 2 };

int64_t pr_kind(const NLX_ATOM_NODE* node)
{
  // The result 0 equals neither kind, so a null node, another atom type and an unmarked LUT all
  // answer false to both wire LUT queries.
  if (!node || !node->is_lcell_comb()) return 0;
  const NLX_PARAM* p = node->find_parameter(NLX_PARAM_KIND::ENUM, NLX_ENUM_PARAM_PR_WIRELUT);
  return p ? p->number : 0;
}

std::string upper(std::string_view text)
{
  std::string out(text);
  // The unsigned char parameter matters: std::toupper is undefined for negative values, which a
  // plain char can hold for non-ASCII text.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return out;
}

// A new pass-through LUT in the block's netlist, named after the port.
NLX_ATOM_NODE* make_wirelut(NLX_DESIGN& design, NLX_ATOM_NETLIST* netlist, const NLX_ATOM_NODE* port, int64_t kind)
{
  ARX_NAMESPACE* names = netlist->get_namespace();
  MSG_ASSERT(names != nullptr, "zpr_names");
  const ARX_INSTANCE_NAME* port_name = port->get_instance_name();
  const std::string base = (port_name ? port_name->get_unit_name() : fmt::format("port{}", port->get_id())) +
                           "~pr_wirelut";
  std::string unit = base;
  // Counts up until the name is free in the namespace. For a port "d" the candidates are
  // "d~pr_wirelut", then "d~pr_wirelut~2", then "d~pr_wirelut~3".
  for (int k = 2; names->get_instance_name(arx_escape_unit_name(unit)); ++k) unit = fmt::format("{}~{}", base, k);
  NLX_ATOM_NODE* wire = NLX_ATOM_FACTORY::create_node(design.family(), NLX_ATOM_TYPE_LCELL_COMB);
  MSG_ASSERT(wire != nullptr, "zpr_wirelut");
  wire->set_instance_name(names->create_instance_name(unit));
  wire->create_input_term(NLX_IPORT::DATAA);
  wire->create_output_term(NLX_OPORT::COMBOUT);
  // Mask 0x2 is binary 10: the output is 0 for input 0 and 1 for input 1, so the signal passes
  // unchanged.
  wire->set_lutmask(NLX_LUTMASK(1, 0x2));
  NLX_PARAM mark;
  mark.kind = NLX_PARAM_KIND::ENUM;
  mark.id = NLX_ENUM_PARAM_PR_WIRELUT;
  mark.number = kind;
  wire->set_parameter(mark);
  // Flows that take a placement back keep the location of such a node.
  wire->set_bit(NLX_ATOM_BITS_DONT_TOUCH);
  netlist->add_node(wire);
  MSG_ASSERT(wire->get_preferred_oterm() != nullptr, "zpr_wirelut_out");
  return wire;
}

}  // namespace

// Case does not matter, so "pr_base" is accepted. Any other text, the empty one included, gives
// nullopt, and the caller decides whether that is an error.
std::optional<int> zpr_revision_type_value(std::string_view value)
{
  const std::string v = upper(value);
  if (v == "PR_IMPL") return ZPR_REVISION_TYPE_PR_IMPL;
  if (v == "PR_BASE") return ZPR_REVISION_TYPE_PR_BASE;
  return std::nullopt;
}

// One matching ON entry is enough; an OFF entry for the same instance does not cancel it. Entries
// whose target gives no path are passed over here and reported by zpr_assignment_problem. The path
// comparison is case-sensitive, unlike that of the value.
bool zpr_is_assigned_pr_instance(const ZHD_ASSIGNMENT_STORE& store, std::string_view instance)
{
  for (const ZHD_ASSIGNMENT& a : store.instance_assignments(ZHD_PR_PARTITION_ASSIGNMENT)) {
    std::string path;
    if (upper(a.value) == "ON" && zhd_partition_instance_path(a.to, &path) && path == instance) return true;
  }
  return false;
}

// Returns the text of the first problem found, or an empty string when there is none. OFF entries
// must name a partition instance too.
std::string zpr_assignment_problem(const ZHD_ASSIGNMENT_STORE& store,
                                   const std::vector<std::string>& partition_instances)
{
  for (const ZHD_ASSIGNMENT& a : store.instance_assignments(ZHD_PR_PARTITION_ASSIGNMENT)) {
    const std::string value = upper(a.value);
    if (value != "ON" && value != "OFF")
      return fmt::format("{}: the value must be ON or OFF, not '{}'", zhd_assignment_line(a), a.value);
    std::string path;
    if (!zhd_partition_instance_path(a.to, &path))
      return fmt::format("{}: '{}' is not a hierarchy path", zhd_assignment_line(a), a.to);
    if (std::find(partition_instances.begin(), partition_instances.end(), path) == partition_instances.end())
      return fmt::format("{}: '{}' is not the instance of a PARTITION assignment; only a partition can be partially "
                         "reconfigurable",
                         zhd_assignment_line(a), a.to);
  }
  // An unset or empty revision type passes; only a non-empty unknown value is reported.
  if (const std::optional<std::string> type = store.get_global(ZHD_REVISION_TYPE);
      type && !type->empty() && !zpr_revision_type_value(*type))
    return fmt::format("REVISION_TYPE '{}' is neither PR_BASE nor PR_IMPL", *type);
  return "";
}

bool ZPR::WIRELUTS::is_pr_input_wirelut(const NLX_ATOM_NODE* node) { return pr_kind(node) == PR_INPUT; }

bool ZPR::WIRELUTS::is_pr_output_wirelut(const NLX_ATOM_NODE* node) { return pr_kind(node) == PR_OUTPUT; }

// Judged by the sinks: one global sink in the flattened fanout is enough. A null terminal counts
// as not global.
bool ZPR::UTILS::has_global_source(const NLX_ATOM_OTERM* oterm)
{
  if (!oterm) return false;
  for (const NLX_ATOM_ITERM* sink : oterm->cfanout(NLX_TRAVERSE_FLATTEN))
    if (sink->is_global()) return true;
  return false;
}

ZPR::WIRELUTS::INSERTED ZPR::WIRELUTS::insert(NLX_DESIGN& design, NLX_ATOM_NODE* box)
{
  INSERTED out;
  NLX_ATOM_NETLIST* netlist = box ? box->get_child_netlist() : nullptr;
  MSG_ASSERT(netlist != nullptr, "zpr_block");
  // The ports are collected before any change, because make_wirelut adds nodes to the netlist that
  // this loop walks.
  std::vector<NLX_ATOM_NODE*> inputs, outputs;
  for (NLX_ATOM_NODE* n : netlist->nodes(NLX_TRAVERSE_LOCAL)) {
    if (n->is_input()) inputs.push_back(n);
    if (n->is_output()) outputs.push_back(n);
  }
  // Inputs first: a signal that passes the block from an input port straight
  // to an output port gets both wire LUTs, the output's behind the input's.
  for (NLX_ATOM_NODE* port : inputs) {
    NLX_ATOM_OTERM* o = port->get_preferred_oterm();
    // Ports that drive nothing inside the block and ports with a global sink keep their direct
    // connections.
    if (!o || !o->has_fanout(NLX_TRAVERSE_LOCAL) || UTILS::has_global_source(o)) continue;
    // One input wire LUT among the sinks shows that the port was served by an earlier call, so
    // repeating the insertion adds no second LUT.
    bool done = false;
    for (const NLX_ATOM_ITERM* s : o->cfanout(NLX_TRAVERSE_LOCAL))
      done = done || is_pr_input_wirelut(s->get_my_node());
    if (done) continue;
    NLX_ATOM_NODE* wire = make_wirelut(design, netlist, port, PR_INPUT);
    // The LUT takes over the sinks before its own input is connected to the port. In the other
    // order that input would be among the moved sinks and the LUT would drive itself.
    wire->get_preferred_oterm()->adopt_fanouts(o);
    nlx_connect(wire->get_input_term_by_type(NLX_IPORT::DATAA, 0), o);
    ++out.inputs;
  }
  for (NLX_ATOM_NODE* port : outputs) {
    NLX_ATOM_ITERM* in = port->iterms().empty() ? nullptr : port->iterms().front();
    // For a straight feed-through this driver is already the input's wire LUT, placed by the loop
    // above.
    NLX_ATOM_OTERM* driver = in ? in->get_source(NLX_TRAVERSE_LOCAL) : nullptr;
    if (!driver || in->is_global() || is_pr_output_wirelut(driver->get_my_node())) continue;
    // The inversion is read before the rewiring and moves to the LUT's input. An inverted port
    // still receives NOT driver: the LUT passes the inverted value on and the port's own inversion
    // is cleared below.
    const bool inverted = in->is_inverted();
    NLX_ATOM_NODE* wire = make_wirelut(design, netlist, port, PR_OUTPUT);
    NLX_ATOM_ITERM* wire_in = wire->get_input_term_by_type(NLX_IPORT::DATAA, 0);
    in->disconnect_from_source(2);
    nlx_connect(wire_in, driver);
    // Inverts only on a difference, since an unconditional call would flip an input that already
    // has the wanted polarity.
    if (inverted != wire_in->is_inverted()) wire_in->invert();
    nlx_connect(in, wire->get_preferred_oterm());
    if (in->is_inverted()) in->clear_invert();
    ++out.outputs;
  }
  return out;
}

// Returns false and leaves the constraint table alone unless the node is a live, placed wire LUT
// whose location the device's die knows.
bool ZPR::WIRELUTS::fix_in_place(NLX_DESIGN& design, const NLX_ATOM_NODE* node)
{
  if (!node || node->is_deleted() || !node->is_placed()) return false;
  if (!is_pr_input_wirelut(node) && !is_pr_output_wirelut(node)) return false;
  const DEV_DIE_INFO* die = design.device() ? design.device()->get_die_info() : nullptr;
  DEV_LOCATION loc;
  if (!die || !die->get_location(node->get_location_index(), &loc)) return false;
  NLX_LOCATION_CONSTRAINTS& table = design.location_constraints();
  NLX_LOCATION_CONSTRAINT c;
  // A rectangle of a single point: a LUT at x 5, y 7 gives {5, 7, 5, 7}. The exact index below
  // narrows it to the node's own location.
  c.locked = {loc.x, loc.y, loc.x, loc.y};
  c.exact = node->get_location_index();
  c.location_text = die->location_name(node->get_location_index());
  c.source_text = "partial-reconfiguration wire LUT " + node->get_string_hpath();
  // A region the atom lies in still holds for it.
  if (const NLX_LOCATION_CONSTRAINT* old = table.get(node->get_id())) c.region = old->region;
  table.set(node->get_id(), std::move(c));
  return true;
}
