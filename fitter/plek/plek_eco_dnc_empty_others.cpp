// Emptying the other partitions of a partition compile and rewiring the
// virtual pins at its border (see plek_eco_dnc_partition_compile.h).
#include <unordered_map>
#include <unordered_set>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "gen/gen.h"
#include "lur/lur.h"
#include "nlx/cut_atom.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_dnc_eplace.h"
#include "plek_eco_dnc_partition_compile.h"
#include "plek_eco_dnc_regions.h"
#include "plek_eco_dnc_shell.h"
#include "plek_eco_dnc_shell_services.h"
#include "plek_eco_dnc_vpin_info.h"
#include "plek_eco_dnc_vpins.h"
#include "plek_eco_lur.h"
#include "plek_eco_names.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

// Cuts a loaded design down to one partition for its own compile. dnc_zsf_empty_other_partitions
// drives the steps in a fixed order: note the global ports and open inputs, empty, tie off, empty
// again, rewire the border through dnc_move_vpin_sources, add region constraints and locations,
// then check the result. The border code works on pairs of terms, a box's pin seen from its parent
// and the matching port inside the box, and crosses between the two levels with the
// nlx_hier_get_equivalent calls. A step that fails fills `why` and ends the run at once, without
// undoing the earlier steps here.
std::string path_of(const NLX_ATOM_NODE* node)
{
  const ARX_INSTANCE_NAME* name = node ? node->get_instance_name() : nullptr;
  return name ? name->get_short_hpath() : safe_format("#{}", node ? node->get_id() : 0);
}

// A virtual pin of the split: a logic cell marked as made by the flow, or a
// pin of the virtual-pin step.
bool is_border_pin(const NLX_ATOM_NODE* node)
{
  return node && node->is_lcell_comb() &&
         (node->test_bit(NLX_ATOM_BITS_ECO_MODIFIED) || PLEK_ECO_DNC::is_dnc_vpin_node(node));
}

// A handled pin: the virtual-pin and don't-touch bits, and its name marked
// as a virtual pin and a pin of the design (journalled: names are not).
void mark_handled(LUR& lur, NLX_ATOM_NODE* pin, bool input)
{
  pin->set_bit(NLX_ATOM_BITS_VPIN);
  pin->set_bit(NLX_ATOM_BITS_DONT_TOUCH);
  ARX_INSTANCE_NAME* name = pin->get_instance_name();
  if (!name) return;
  const uint32_t before = name->get_flags();
  // The whole flag word is saved before the first change, so an undo also keeps flags the name
  // carried earlier.
  lur.journal_undo_action([name, before] { name->set_flags(before); });
  name->set_flag(ARX_INAME_FLAG_DNC_VPIN | ARX_INAME_FLAG_OUTPUT_PIN | ARX_INAME_FLAG_INPUT_PIN);
  if (input)
    name->set_input_pin(true);
  else
    name->set_output_pin(true);
}

std::vector<NLX_ATOM_ITERM*> local_fanout(const NLX_ATOM_OTERM* out)
{
  std::vector<NLX_ATOM_ITERM*> loads;
  // A copy, because callers disconnect loads while they walk the list.
  for (NLX_ATOM_ITERM* t : out->fanout(NLX_TRAVERSE_LOCAL)) loads.push_back(t);
  return loads;
}

// Moves the pin `pin` (driving nothing) into the target's netlist under its
// root with its unit name, and gives it the loads of the target's inner
// input port `inner`.
std::string move_pin_into_target(PLEK_ECO_LUR& eco, NLX_ATOM_NODE* pin, NLX_ATOM_OTERM* inner)
{
  LUR& lur = eco.engine();
  NLX_ATOM_NETLIST* sibling = pin->get_parent_netlist();
  NLX_ATOM_NETLIST* target = inner->get_my_node()->get_parent_netlist();
  if (!sibling || !target) return safe_format("the pin {} or its target has no netlist", path_of(pin));
  const ARX_INSTANCE_NAME* old_name = pin->get_instance_name();
  std::string unit = old_name ? old_name->get_unit_name() : std::string();
  if (unit.empty()) return safe_format("the pin {} has no name", path_of(pin));
  // The new name is made in the target's namespace before the pin is touched; this check and the
  // one for the output refuse while the pin still sits whole in its old netlist.
  ARX_INSTANCE_NAME* name = make_unique_instance_name(unit, nullptr, target->get_namespace(), false);
  if (!name)
    return safe_format("no name {} can be made in the partition of the pin {}", unit, path_of(inner->get_my_node()));
  NLX_ATOM_OTERM* out = pin->get_preferred_oterm();
  if (!out) return safe_format("the pin {} has no output", path_of(pin));
  // Names are unregistered while the pin still has its old name and netlist, and registered again
  // only once both are new; otherwise the old entry could be left behind.
  unregister_node_names(pin);
  if (!sibling->remove_node(pin) || !target->add_node(pin, false))
    return safe_format("the pin {} cannot move into the partition of {}", path_of(pin), path_of(inner->get_my_node()));
  pin->set_instance_name(name);
  out->set_instance_name(name);
  register_node_names(pin);
  for (NLX_ATOM_ITERM* load : local_fanout(inner)) {
    const bool inverted = load->is_inverted();
    lur.disconnect(load, true);
    if (!lur.connect_to_driver(out, load, inverted, load->get_global()))
      return safe_format("the pin {} cannot drive {}", path_of(pin), path_of(load->get_my_node()));
  }
  return {};
}

}  // namespace

// Works in three passes. The first only looks up boundary ports, so a missing one there refuses
// before anything has changed. The second follows each target input back through the sibling box's
// output to the pin inside the sibling, ties that pin to ground and, with dnc_move_vpin_sources
// on, moves it into the target. The third follows each target output from the pin inside the
// target to the box it feeds, cuts the pin from its port and collects the sibling pins left
// without a load.
PLEK_DNC::DNC_VPIN_SOURCES_OUTCOME PLEK_DNC::dnc_move_vpin_sources(PLEK_ECO_LUR& eco, NLX_ATOM_NODE* target_box)
{
  DNC_VPIN_SOURCES_OUTCOME outcome;
  if (!target_box || !target_box->is_box()) {
    outcome.why = "there is no target partition";
    return outcome;
  }
  const bool move_sources = cfg_is_on("dnc_move_vpin_sources", false);
  const bool disconnect_outputs = cfg_is_on("dnc_disconnect_output_vpin", true);
  LUR& lur = eco.engine();
  auto refuse = [&outcome](std::string why) {
    outcome.why = std::move(why);
    return outcome;
  };
  // Input boundary ports of the target and the sibling ports that feed them.
  std::unordered_map<NLX_ATOM_ITERM*, NLX_ATOM_OTERM*> inner_oterms;
  std::unordered_map<NLX_ATOM_OTERM*, NLX_ATOM_ITERM*> sibling_ports;
  for (NLX_ATOM_ITERM* in : target_box->iterms()) {
    NLX_ATOM_OTERM* inner = nlx_hier_get_equivalent_oterm(in);
    if (!inner)
      return refuse(safe_format("the input {} of the target's box has no boundary port", in->get_port_type()));
    inner_oterms.emplace(in, inner);
    NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL);
    // Several target inputs can share one sibling output, so it is looked up once. Inputs with no
    // source or one outside a box are left out here, and the next loop skips them by the same
    // test, so its at() finds an entry.
    if (!src || !src->get_my_node()->is_box() || sibling_ports.contains(src)) continue;
    NLX_ATOM_ITERM* port_in = nlx_hier_get_equivalent_iterm(src);
    if (!port_in)
      return refuse(
          safe_format("the output of box {} feeding the target has no boundary port", path_of(src->get_my_node())));
    sibling_ports.emplace(src, port_in);
  }
  // Input side: the sibling's pin becomes a constant driver.
  for (NLX_ATOM_ITERM* in : target_box->iterms()) {
    NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL);
    if (!src || !src->get_my_node()->is_box()) continue;
    NLX_ATOM_ITERM* port_in = sibling_ports.at(src);
    NLX_ATOM_OTERM* pin_out = port_in->get_source(NLX_TRAVERSE_LOCAL);
    if (!pin_out) continue;
    NLX_ATOM_NODE* pin = pin_out->get_my_node();
    if (!is_border_pin(pin)) continue;
    PLEK_DNC_SERVICES::tie_off_lcell_to_gnd(lur, pin);
    ++outcome.input_pins;
    if (move_sources) {
      // The pin changes netlist, so a second load left in the sibling would be driven from another
      // partition.
      if (!pin_out->has_fanout_exactly(1, NLX_TRAVERSE_LOCAL))
        return refuse(safe_format("the pin {} feeds more than its boundary port", path_of(pin)));
      lur.disconnect(port_in, true);
      if (std::string why = move_pin_into_target(eco, pin, inner_oterms.at(in)); !why.empty()) return refuse(why);
      ++outcome.moved;
    }
    // Marked after the move, which gives the pin a new instance name; flags set earlier would stay
    // on the old one.
    mark_handled(lur, pin, true);
  }
  // Output side: the target's pin leaves its boundary port.
  std::vector<NLX_ATOM_NODE*> removal;
  for (NLX_ATOM_OTERM* out : target_box->oterms()) {
    NLX_ATOM_ITERM* port_in = nlx_hier_get_equivalent_iterm(out);
    if (!port_in)
      return refuse(safe_format("the output {} of the target's box has no boundary port", out->get_port_type()));
    NLX_ATOM_OTERM* pin_out = port_in->get_source(NLX_TRAVERSE_LOCAL);
    if (!pin_out) continue;
    NLX_ATOM_NODE* pin = pin_out->get_my_node();
    if (!is_border_pin(pin)) continue;
    // Only a pin whose port leads into exactly one sibling partition: a port
    // the top reads as well keeps its driver.
    const std::vector<NLX_ATOM_ITERM*> outside = local_fanout(out);
    // A port with two loads, or whose one load is a plain cell, is passed over entirely: its pin
    // is neither cut nor marked.
    if (outside.size() != 1 || !outside.front()->get_my_node()->is_box()) continue;
    if (disconnect_outputs) {
      if (!pin_out->has_fanout_exactly(1, NLX_TRAVERSE_LOCAL))
        return refuse(safe_format("the pin {} drives more than its boundary port", path_of(pin)));
      const std::string unit = pin->get_instance_name() ? pin->get_instance_name()->get_unit_name() : std::string();
      // Noted before the cut, because afterwards the netlist no longer shows which port the pin
      // drove; the export at the end of the compile lets output pins drive their ports again.
      PLEK_ECO_DNC::vpin_boundary_ports().emplace(unit, path_of(port_in->get_my_node()));
      lur.disconnect(port_in, true);
      ++outcome.output_pins;
      // The sibling's input pin behind the port drives nothing any more.
      {
        NLX_ATOM_OTERM* sibling_port = nlx_hier_get_equivalent_oterm(outside.front());
        const std::vector<NLX_ATOM_ITERM*> behind =
            sibling_port ? local_fanout(sibling_port) : std::vector<NLX_ATOM_ITERM*>();
        if (behind.size() == 1) {
          NLX_ATOM_NODE* far_pin = behind.front()->get_my_node();
          NLX_ATOM_OTERM* far_out = far_pin->get_preferred_oterm();
          // The far pin goes only if it is a border pin without loads of its own; one that still
          // drives something in the sibling stays connected.
          if (is_border_pin(far_pin) && (!far_out || !far_out->has_fanout(NLX_TRAVERSE_LOCAL))) {
            lur.disconnect(behind.front(), true);
            removal.push_back(far_pin);
          }
        }
        // A sibling whose port drives nothing now no longer takes the signal.
        if (sibling_port && !sibling_port->has_fanout(NLX_TRAVERSE_LOCAL)) lur.disconnect(outside.front(), true);
      }
    }
    // Reached with the cut switched off as well: the pin is then marked but still drives its port.
    mark_handled(lur, pin, false);
  }
  PLEK_DEBUG("update_vpin_iface: removing {} nodes after disconnecting output vpins", removal.size());
  for (NLX_ATOM_NODE* node : removal) eco.delete_atom(node);
  outcome.removed = removal.size();
  return outcome;
}

// ------------------------------------------------------------ driver

namespace {

void dump(bool debug, const char* stem)
{
  if (!debug) return;
  if (std::string why = debug_dump_netlist(stem, false); !why.empty()) PLEK_DEBUG("{}: {}", stem, why);
}

}  // namespace

PLEK_DNC::DNC_EMPTY_OTHERS_OUTCOME PLEK_DNC::dnc_zsf_empty_other_partitions(PLEK_ECO_LUR& eco, int id,
                                                                            Tcl_Interp* interp)
{
  DNC_EMPTY_OTHERS_OUTCOME outcome;
  if (id < 0) {
    outcome.why = safe_format("the partition id {} is not 0 (the shell compile) or that of a partition", id);
    return outcome;
  }
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  if (!netlist) {
    outcome.why = "no design is loaded";
    return outcome;
  }
  const bool debug = cfg_is_on("dnc_debug", false);
  CONSTRAINTS_COLLECTION collection;
  DNC_GLOBAL_PORT_MAP ports;
  // Collected before the first emptying, which removes nodes that show how the global ports are
  // used.
  collect_dnc_global_ports(ports);
  dump(debug, "dnc_empty_other_initial");
  ZTL_HASH_LITE_SET<const NLX_ATOM_ITERM*> unconnected;
  // Remembers the inputs that were open from the start, so that the ILM branch can tell them from
  // inputs opened by the emptying below.
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN))
    for (const NLX_ATOM_ITERM* in : node->iterms())
      if (!in->is_connected(false)) unconnected.insert(in);
  NODE_SET idle;
  outcome.removed_first = dnc_select_shell_keep_nodes(eco, idle, collection, id);
  dump(debug, "dnc_empty_other_after_first_empty");
  dnc_tie_off_shell_ports(eco, ports, idle, collection, &outcome.tie_offs);
  dump(debug, "dnc_empty_other_after_tieoffs");
  // Stays null when no partition has the name of this id; the second emptying then gets no target
  // to spare, and the pin step is skipped instead of refusing.
  NLX_ATOM_NODE* target_box = nullptr;
  if (const ZHD_DESIGN* design = ZHD_ROOT::get().get_design())
    for (const auto& p : design->partitions())
      if (!p->is_top() && p->get_netlist() && p->get_name() == PLEK_DNC_SERVICES::dnc_partition_name(id)) {
        target_box = p->get_netlist()->get_parent_blackbox();
        break;
      }
  // With this on, the second emptying and the pin step are both left out, and
  // tie_off_timing_ilm_inputs takes their place.
  const bool use_ilm = cfg_is_on("plek_dnc_use_sta_ilm", false);
  if (!use_ilm) {
    outcome.removed_second = dnc_empty_partitions_except_target(eco, target_box, &outcome.tie_offs);
    dump(debug, "dnc_empty_other_after_second_empty");
  }
  if (use_ilm) {
    tie_off_timing_ilm_inputs(eco, target_box, unconnected);
  } else if (target_box) {
    outcome.vpins = dnc_move_vpin_sources(eco, target_box);
    if (!outcome.vpins.ok()) {
      outcome.why = "the virtual pins at the border of " + path_of(target_box) + ": " + outcome.vpins.why;
      return outcome;
    }
  }
  // The partitions' nodes that lack the constraint of their partition's
  // compiler region get it.
  if (const DNC_STEP regions = dnc_add_missing_partition_region_constraints(0); !regions.ok) {
    outcome.why = "the region constraints of the partitions: " + regions.why;
    return outcome;
  }
  if (const DNC_STEP placed = set_missing_eplace_locations(interp, false); !placed.ok) {
    outcome.why = placed.why;
    return outcome;
  }
  // Runs after the emptying and rewiring so that it sees the resulting fanouts. Three findings
  // give the first one's text followed by '(and 2 more)'.
  outcome.inconsistencies = dnc_walk_partition_boundary_fanouts(id > 0, true);
  if (!outcome.inconsistencies.empty()) {
    outcome.why = safe_format("the emptied design is inconsistent: {}{}", outcome.inconsistencies.front(),
                              outcome.inconsistencies.size() > 1
                                  ? safe_format(" (and {} more)", outcome.inconsistencies.size() - 1)
                                  : std::string());
    return outcome;
  }
  if (cfg_is_on("dnc_flow_route", false) && (cfg_is_on("dnc_flow_svt", false) || cfg_is_on("dnc_flow_km", false)))
    outcome.pipeline_registers_removed = dnc_svt_route_post_empty_ops(eco);
  env->indicate_that_atom_netlist_is_modified();
  return outcome;
}

// Looks one step back from each partition box input and, where a placed, marked register sits
// there, bypasses it from its D input to its loads and deletes it. Answers how many went.
size_t PLEK_DNC::dnc_svt_route_post_empty_ops(PLEK_ECO_LUR& eco)
{
  GEN_PROFILER profile(PLEK_TAG, "dnc_svt_route_post_empty_ops", "DNC");
  if (!cfg_is_on("svt_route_volu_hack", false)) return 0;
  LUR& lur = eco.engine();
  std::vector<NLX_ATOM_NODE*> removal;
  std::unordered_set<const NLX_ATOM_NODE*> listed;
  for (ZHD_PARTITION* partition : PLEK_DNC_SERVICES::dnc_partitions()) {
    const NLX_ATOM_NODE* box = partition->get_netlist() ? partition->get_netlist()->get_parent_blackbox() : nullptr;
    if (!box) continue;
    for (const NLX_ATOM_ITERM* in : box->iterms()) {
      NLX_ATOM_OTERM* out = in->get_source(NLX_TRAVERSE_LOCAL);
      NLX_ATOM_NODE* reg = out ? out->get_my_node() : nullptr;
      if (!reg || listed.contains(reg) || !reg->is_placed() || !CUT_ATOM_UTIL::is_volu_marked_reg(reg)) continue;
      NLX_ATOM_ITERM* data = reg->get_input_term_by_type(NLX_IPORT::D, 0);
      NLX_ATOM_OTERM* driver = data ? data->get_source(NLX_TRAVERSE_LOCAL) : nullptr;
      // A register with nothing on D has no driver to hand its loads to, so it stays.
      if (!driver) continue;
      // The register's driver takes over every load of the register.
      lur.disconnect(data, true);
      // The loads include the box input being visited, so `in` has the new driver afterwards;
      // inversion and global use of each load are carried over.
      for (NLX_ATOM_ITERM* load : local_fanout(out))
        eco.connect_to_driver(load, driver, true, load->is_inverted(), load->is_global());
      listed.insert(reg);
      removal.push_back(reg);
    }
  }
  PLEK_DEBUG("SVT-ROUTE: removing {} volu atoms driving DNC partition inputs", removal.size());
  // Deleted only now, when no box input is being walked any more and the registers have lost their
  // loads.
  for (NLX_ATOM_NODE* reg : removal) eco.delete_atom(reg);
  return removal.size();
}
