// Tap sources carried out of the partitions that hold them
// (export_oterm_for_tap, plek_eco_glintrace.h).
//
// A tap is made in the netlist that holds the analyzer's box, while the
// signal it observes may be driven inside another partition. Connections do
// not cross netlists, so the driver is carried up level by level: at each
// level a boundary port made for the tap inside the partition, driven by the
// signal, and the box output it pairs with in the parent netlist. Every level
// of one export uses the same port name, derived from the driver's name, so
// a second tap of the same signal finds and shares the ports of the first.
#include <algorithm>
#include <string>

#include "arx/arx_interfaces.h"
#include "arx/arx_names.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_glintrace.h"
#include "plek_eco_lur.h"
#include "plek_netlist_utils.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "ztl/ztl_hashing.h"

namespace {

constexpr std::string_view k_tap_port_prefix = "ZORVANT_CREATED_PORT_FOR_POSTFIT_TAP~";
constexpr const char* k_tap_port_interface = "hollin:instrumentation:endpoint_monitor_post_fit:1.0";
constexpr const char* k_tap_port_role = "endpoint_monitor_post_fit";

const ARX_INSTANCE_NAME* oterm_name(const NLX_ATOM_OTERM* oterm)
{
  if (const ARX_INSTANCE_NAME* own = oterm->get_instance_name()) return own;
  return oterm->get_my_node()->get_instance_name();
}

std::string node_path(const NLX_ATOM_NODE* node)
{
  return node && node->get_instance_name() ? node->get_instance_name()->get_short_hpath() : std::string("null");
}

// Whether the partition whose netlist is `child` is exchanged by partial
// reconfiguration: the routing enters and leaves it only through its wire
// LUTs, so no new port may cross its boundary.
bool is_partial_reconfiguration_netlist(const NLX_ATOM_NETLIST* child)
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return false;
  for (const auto& p : design->partitions())
    if (p->get_netlist() == child) return p->is_pr_partition();
  return false;
}

// Whether the driver's netlist lies below `target` through partitions that
// can take a new port: every netlist on the way and its box modifiable, no
// box exchanged by partial reconfiguration. A driver in `target` itself is
// not below it.
bool can_export_to(const NLX_ATOM_OTERM* driver, const NLX_ATOM_NETLIST* target)
{
  const NLX_ATOM_NETLIST* level = driver->get_my_node()->get_parent_netlist();
  do {
    if (!level) return false;
    const NLX_ATOM_NODE* box = level->get_parent_blackbox();
    if (!box) {
      PLEK_DEBUG("export_oterm_for_tap: the target netlist does not enclose {}", node_path(driver->get_my_node()));
      return false;
    }
    if (!box->is_modifiable() || !level->is_modifiable()) {
      PLEK_DEBUG("export_oterm_for_tap: partition {} is read-only", node_path(box));
      return false;
    }
    if (is_partial_reconfiguration_netlist(level)) {
      PLEK_DEBUG("export_oterm_for_tap: partition {} is a partial-reconfiguration partition", node_path(box));
      return false;
    }
    level = box->get_parent_netlist();
  } while (level != target);
  return true;
}

ARX_INSTANCE_NAME* create_tap_port_name(ARX_NAMESPACE& names, const std::string& port_name,
                                        const std::string& component, ARX_INSTANCE_NAME* parent)
{
  ARX_INSTANCE_NAME* name = names.create_instance_name(port_name, component, "", parent);
  if (name) name->set_flag(ARX_INAME_FLAG_POST_FIT_TAP);
  return name;
}

// The port name of every level of an export of `driver`.
std::string tap_port_name(const NLX_ATOM_OTERM* driver)
{
  const ARX_INSTANCE_NAME* name = oterm_name(driver);
  if (!name) return "";
  return std::string(k_tap_port_prefix) + ZTL_MD5::hex_digest(name->get_short_hpath()) + "_bp";
}

// The output-kind boundary port `name` of `netlist`, made when absent, and
// its input; null when the name is taken by an input port.
NLX_ATOM_NODE* get_or_create_port_atom(ARX_INSTANCE_NAME* name, NLX_ATOM_NETLIST* netlist, NLX_ATOM_ITERM** input)
{
  NLX_ATOM_NODE* port = netlist->get_boundary_port(name->get_unit_name());
  if (port && !port->is_output()) return nullptr;  // the name is taken by a port of the other direction
  if (!port) {
    port = create_boundary_port_node(netlist, name, false);
    if (!port) PLEK_INTERNAL_ERROR("new_atom");
    NLX_ATOM_OTERM* out = port->get_output_term_by_type(NLX_OPORT::BOUNDARY);
    if (!out) PLEK_INTERNAL_ERROR("bp_oterm");
    out->set_instance_name(name);
    PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
    if (!lur) PLEK_INTERNAL_ERROR("lur");
    if (!lur->engine().insert_atom(port, false)) PLEK_INTERNAL_ERROR("insert_atom");
    PLEK_DEBUG("create_bp: bp={}", name->get_short_hpath());
  }
  NLX_ATOM_ITERM* in = port->get_input_term_by_type(NLX_IPORT::D);
  if (!in) in = port->create_input_term(NLX_IPORT::D);
  if (!in) PLEK_INTERNAL_ERROR("bp_iterm");
  *input = in;
  return port;
}

// The output of `box` paired with the inner port `port_name`, made when
// absent (its literal index one above the box's largest).
NLX_ATOM_OTERM* get_or_create_box_output(NLX_ATOM_NODE* box, const std::string& port_name)
{
  NLX_ATOM_NETLIST* parent = box->get_parent_netlist();
  ARX_NAMESPACE* names = parent ? parent->get_namespace() : nullptr;
  if (!names) PLEK_INTERNAL_ERROR("name_space");
  ARX_INSTANCE_NAME* box_parent = box->get_instance_name() ? box->get_instance_name()->get_parent() : nullptr;
  if (!box_parent) PLEK_INTERNAL_ERROR("oterm_iname");
  ARX_INSTANCE_NAME* name = create_tap_port_name(*names, port_name, "", box_parent);
  if (!name) PLEK_INTERNAL_ERROR("oterm_iname");
  NLX_ATOM_OTERM* out = nullptr;
  int largest = 0;
  for (NLX_ATOM_OTERM* o : box->oterms()) {
    if (o->get_instance_name() == name) out = o;
    largest = std::max(largest, int(o->get_literal_index()));
  }
  NLX_ATOM_BLACKBOX view(box);
  if (!out) out = view.get_oterm(port_name);
  if (!out) {
    out = box->insert_unordered_fanout_term(NLX_OPORT::BOUNDARY, uint16_t(largest + 1));
    if (!out) PLEK_INTERNAL_ERROR("bbox_oterm");
    out->set_instance_name(name);
  }
  view.set_port_by_name(port_name, nullptr, out);
  return out;
}

}  // namespace

void add_tap_port_to_interfaces_json(ARX_INSTANCE_NAME* root, const std::string& port_name)
{
  if (!root) PLEK_INTERNAL_ERROR("iname");
  PLEK_DEBUG("Adding Post-Fit Glintrace boundary port: {} to INTERFACES JSON @ iname: {}", port_name,
             root->get_short_hpath());
  ARX_IF_JSON description(root);
  description.init();
  // A port shared by an earlier tap of the same signal is entered already.
  if (description.add_type(k_tap_port_interface, {{port_name, k_tap_port_role, port_name}}, {})) description.apply();
}

NLX_ATOM_OTERM* export_oterm_for_tap(NLX_ATOM_OTERM* driver, NLX_ATOM_NETLIST* target)
{
  if (!driver) PLEK_INTERNAL_ERROR("oterm");
  if (!target) PLEK_INTERNAL_ERROR("netlist");
  if (!driver->get_my_node()) PLEK_INTERNAL_ERROR("node");
  if (!can_export_to(driver, target)) return nullptr;
  const std::string port_name = tap_port_name(driver);
  if (port_name.empty()) PLEK_INTERNAL_ERROR("name_ok");
  NLX_ATOM_OTERM* d = driver;
  while (d->get_my_node()->get_parent_netlist() != target) {
    NLX_ATOM_NETLIST* level = d->get_my_node()->get_parent_netlist();
    NLX_ATOM_NODE* box = level->get_parent_blackbox();
    ARX_NAMESPACE* names = level->get_namespace();
    if (!names) PLEK_INTERNAL_ERROR("name_space");
    // The port sits beside the driver in the hierarchy of names.
    const ARX_INSTANCE_NAME* dname = oterm_name(d);
    ARX_INSTANCE_NAME* parent = dname ? dname->get_parent() : nullptr;
    if (parent && parent->get_namespace() != names) parent = names->get_root();
    if (!parent) PLEK_INTERNAL_ERROR("bp_iname");
    ARX_INSTANCE_NAME* name = create_tap_port_name(*names, port_name, dname->get_component_name(), parent);
    if (!name) PLEK_INTERNAL_ERROR("bp_iname");
    NLX_ATOM_ITERM* in = nullptr;
    NLX_ATOM_NODE* port = get_or_create_port_atom(name, level, &in);
    if (!port) {
      PLEK_DEBUG("export_oterm_for_tap: {} names an input port of {}", port_name, node_path(box));
      return nullptr;
    }
    add_tap_port_to_interfaces_json(names->get_root(), port_name);
    // A port made by an earlier tap of the same signal keeps its connection.
    if (!in->get_source(NLX_TRAVERSE_LOCAL)) d->insert_fanout(in);
    if (in->get_source(NLX_TRAVERSE_LOCAL) != d) {
      PLEK_DEBUG("export_oterm_for_tap: port {} carries another signal", name->get_short_hpath());
      return nullptr;
    }
    d = get_or_create_box_output(box, port_name);
    PLEK_DEBUG("Exported {} out of {} as {}", node_path(driver->get_my_node()), node_path(box), port_name);
  }
  return d;
}
