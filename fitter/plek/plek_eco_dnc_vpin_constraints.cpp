// Constraints of the virtual pins: edge delays as SDC statements of the top
// partition, delay wire LUTs on the crossings, location locks at the current
// placement and their demotion to a bank band, and the export modifier.
#include <algorithm>

#include <boost/regex.hpp>

#include "arx/arx_assignments.h"
#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "nlx/nlx_constraints.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_add_node.h"
#include "plek_eco_dnc_vpins.h"
#include "plek_eco_lur.h"
#include "plek_eco_names.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "timing/kem.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_timing_analysis.h"

namespace PLEK_ECO_DNC {

namespace {

// Goes through the PLEK_ECO_LUR singleton on each call instead of keeping a reference, and reports
// an internal error when there is no instance. The undo actions journaled in this file go through
// this engine.
LUR& engine()
{
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("eco_lur");
  return lur->engine();
}

// A missing environment and an environment without a netlist both end as a null pointer, so one
// check reports either.
NLX_ATOM_NETLIST* atom_netlist()
{
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  if (!netlist) PLEK_INTERNAL_ERROR("netlist");
  return netlist;
}

// An unnamed atom gives an empty string, so log lines and lookups can use the result without a
// null test.
std::string short_path(const NLX_ATOM_NODE* node)
{
  const ARX_INSTANCE_NAME* name = node->get_instance_name();
  return name ? name->get_short_hpath() : std::string();
}

// The first of two ini integers that is set (-1 is unset), else `fallback`.
int ini_delay(const char* key, const char* second, int fallback)
{
  // Since -1 stands for unset, a key set to -1 falls through like a missing one. With only the
  // second key set to 250 the result is 250; with neither set it is the fallback.
  int v = cfg_get_int_value(key, -1);
  if (v == -1) v = cfg_get_int_value(second, -1);
  return v == -1 ? fallback : v;
}

// Inputs without a local source are not counted. A virtual pin that no crossing passes through yet
// has no input at all and gives 0, which the callers use to skip it.
size_t driven_inputs(const NLX_ATOM_NODE* node)
{
  size_t n = 0;
  for (NLX_ATOM_ITERM* in : node->iterms())
    if (in->get_source(NLX_TRAVERSE_LOCAL)) ++n;
  return n;
}

}  // namespace

// ------------------------------------------------------------ edge delays

bool is_horizontal_vpin(const NLX_ATOM_NODE* vpin)
{
  // Static, so the expression is compiled once. "vpin_dnc12E_3" matches and "vpin_dnc12N_3" does
  // not; an unnamed pin is tested as an empty string and counts as vertical.
  static const boost::regex horizontal("^vpin_dnc([0-9]+)[EW]_");
  const ARX_INSTANCE_NAME* iname = vpin->get_instance_name();
  boost::smatch m;
  const std::string unit = iname ? iname->get_unit_name() : std::string();
  return boost::regex_search(unit, m, horizontal) && m.size() == 2;
}

void add_vpin_edge_delay(std::vector<std::string>& statements, const NLX_ATOM_NODE* vpin, int vmax, int vmin, int hmax,
                         int hmin)
{
  // Without a driven input there is no data-to-output edge to constrain.
  if (driven_inputs(vpin) == 0) return;
  const std::string name = short_path(vpin);
  int max = vmax, min = vmin;
  // The name is matched only when the two directions differ; otherwise the vertical values serve
  // both. With vertical 100:500 and horizontal 100:800, a pin on an E or W side gets 100:800.
  if ((vmax != hmax || hmin != vmin) && is_horizontal_vpin(vpin)) {
    max = hmax;
    min = hmin;
  }
  const std::string base =
      "set_edge_delay -from {" + name + "|data*} -to {" + name + "|combout} -maintain_existing_unateness ";
  // Equal bounds need one statement without -min or -max: 200 and 200 give a single "200ps".
  if (max == min) {
    statements.push_back(base + std::to_string(max) + "ps");
    return;
  }
  // A negative bound writes no statement, so a pin can be held on one side only.
  if (max >= 0) statements.push_back(safe_format("{} -max {}ps", base, max));
  if (min >= 0) statements.push_back(safe_format("{} -min {}ps", base, min));
}

namespace {

// The timing netlist, when there is one, takes the statements as they now
// stand (the edge delays are read from them).
void refresh_timing_constraints()
{
  TREN_ENV* env = TREN_ENV::get_env();
  // Without a timing netlist there is nothing to bring up to date.
  if (!env || !KEM_MANAGER::get()->get_kem_netlist()) return;
  zhd_analyse_timing(*env, 0, 2);
}

// Destroys the newest SDC_STATEMENT of the component with this text.
void destroy_statement(ARX_SOURCE_COMPONENT* component, const std::string& text)
{
  // Walks from the newest back and stops at the first match, so when several statements carry the
  // same text, one call takes away just one and the older ones stay.
  const std::vector<ARX_ASSIGNMENT*> all = component->get_root_section()->find_assignments(ARX_ASGN_SDC_STATEMENT);
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if ((*it)->get_value_str() == text) {
      if (ARX_SECTION* section = (*it)->get_section()) section->destroy_assignment(*it);
      return;
    }
}

}  // namespace

// Makes each statement once per source component of the top partition's namespace, journals the
// removal of each, and then refreshes timing. Two components and three statements give up to six
// assignments, so "created" can be longer than "statements".
void create_sdc_statement_assignments(const std::vector<std::string>& statements, std::vector<ARX_ASSIGNMENT*>* created)
{
  PLEK_DEBUG("DNC sdc_statements={}", statements.size());
  // Leaves before the design is looked up, so an empty list needs no loaded design and causes no
  // timing refresh.
  if (statements.empty()) return;
  ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  ZHD_PARTITION* top = design ? design->get_top_partition() : nullptr;
  if (!top) PLEK_INTERNAL_ERROR("partition_cap_inst");
  ARX_NAMESPACE* names = top->get_arx();
  if (!names) {
    PLEK_INTERNAL_ERROR("partition_cap_inst");
    return;
  }
  // A namespace without source components takes the statements in its
  // default component.
  std::vector<ARX_SOURCE_COMPONENT*> components;
  // Plain pointers only: the components stay owned by the namespace.
  for (const auto& c : names->get_source_components()) components.push_back(c.get());
  if (components.empty()) components.push_back(names->get_component());
  LUR& edit = engine();
  for (ARX_SOURCE_COMPONENT* component : components) {
    // One request serves all statements of the component; only its value changes in the loop.
    ARX_CREATE_ASGN_INFO request;
    request.section_kind = 39;
    request.type = ARX_ASGN_SDC_STATEMENT;
    request.component = component;
    for (const std::string& s : statements) {
      request.value = s;
      ARX_ASSIGNMENT* a = component->create_assignment(request);
      // A statement the component does not take is passed over: it gets no undo action and no
      // entry in "created".
      if (!a) continue;
      // Found again by its text: a later step may have destroyed and made it anew.
      edit.journal_undo_action([component, s]() {
        destroy_statement(component, s);
        refresh_timing_constraints();
      });
      if (created) created->push_back(a);
    }
    PLEK_DEBUG("Create SDC_STATEMENT={}", statements.size());
  }
  // Once after all components, so that timing is not analysed again for each statement.
  refresh_timing_constraints();
}

std::vector<std::string> dnc_add_timing_constraints_for_partition_crossings()
{
  std::vector<std::string> statements;
  // dnc_flow_km only supplies the default of dnc_use_vpin_cost; an explicit setting of the latter
  // decides.
  const bool km = cfg_is_on("dnc_flow_km", false);
  if (cfg_is_on("dnc_use_vpin_cost", km)) {
    // The values fall back in steps: the key of one direction and bound, the key of that
    // direction, then the general bound. With nothing set, both directions get 100:500. With only
    // dnc_vpin_delay=250, all four values are 250 and each pin gets one statement. With only
    // dnc_vpin_hdelay_max=800, horizontal becomes 100:800 and vertical stays 100:500.
    const int dmin = ini_delay("dnc_vpin_delay_min", "dnc_vpin_delay", 100);
    const int dmax = ini_delay("dnc_vpin_delay_max", "dnc_vpin_delay", 500);
    const int hmin = ini_delay("dnc_vpin_hdelay_min", "dnc_vpin_hdelay", dmin);
    const int hmax = ini_delay("dnc_vpin_hdelay_max", "dnc_vpin_hdelay", dmax);
    const int vmin = ini_delay("dnc_vpin_vdelay_min", "dnc_vpin_vdelay", dmin);
    const int vmax = ini_delay("dnc_vpin_vdelay_max", "dnc_vpin_vdelay", dmax);
    PLEK_DEBUG("DNC_VPIN_SDC: using vpin vertical={}:{} horizontal={}:{}", vmin, vmax, hmin, hmax);
    for (NLX_ATOM_NODE* node : atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN))
      if (is_dnc_vpin_node(node) && driven_inputs(node) > 0)
        add_vpin_edge_delay(statements, node, vmax, vmin, hmax, hmin);
  }
  // Also called with an empty list when the pin cost is off, which creates nothing. No created
  // list is asked for, so callers of this function get the texts and not the assignments.
  create_sdc_statement_assignments(statements, nullptr);
  return statements;
}

// ------------------------------------------------------------ delay wire LUTs

namespace {

// Kept inside a function so that the set exists on first use, whatever the order in which static
// objects are built. It records the atoms that dnc_add_delay_wireluts inserts and
// dnc_remove_delay_wireluts takes out; it does not own them.
std::unordered_set<NLX_ATOM_NODE*>& delay_wireluts()
{
  static std::unordered_set<NLX_ATOM_NODE*> nodes;
  return nodes;
}
// The statements that belong to the recorded LUTs, as unowned pointers: an assignment is destroyed
// through its section and has to leave this list as well.
std::vector<ARX_ASSIGNMENT*>& delay_wirelut_assignments()
{
  static std::vector<ARX_ASSIGNMENT*> list;
  return list;
}

// The lists name atoms and statements of the loaded design: they go with it
// (an unload, a project close), so that a later design never meets them.
void forget_delay_wireluts()
{
  // Only the records are dropped; no atom or assignment is touched here.
  delay_wireluts().clear();
  delay_wirelut_assignments().clear();
}

// Ties the listener to the lifetime of one static object: it is registered while the program's
// statics are built and taken off when they are destroyed, so the callback is not left registered
// beyond that.
struct DELAY_WIRELUT_DROP_REGISTRAR {
  DELAY_WIRELUT_DROP_REGISTRAR() { zhd_add_design_drop_listener(&forget_delay_wireluts); }
  ~DELAY_WIRELUT_DROP_REGISTRAR() { zhd_remove_design_drop_listener(&forget_delay_wireluts); }
};
const DELAY_WIRELUT_DROP_REGISTRAR k_delay_wirelut_drop_registrar;

// Whether the node is a delay wire LUT of the crossings (by its address and
// the name the LUTs are made with).
bool is_delay_wirelut(const NLX_ATOM_NODE* node)
{
  // The address alone is not enough, because a new atom can be given the address of a deleted one;
  // the name prefix rules that out. The cast only matches the set's key type, and the node is not
  // changed.
  if (!delay_wireluts().contains(const_cast<NLX_ATOM_NODE*>(node))) return false;
  const ARX_INSTANCE_NAME* name = node->get_instance_name();
  return name && name->get_unit_name().starts_with("dnc_delay_");
}

}  // namespace

// Hands out the live set, not a copy: later additions, removals, restores and a design drop change
// it, so copy it before editing LUTs while walking it.
const std::unordered_set<NLX_ATOM_NODE*>& dnc_delay_wirelut_nodes() { return delay_wireluts(); }

// Works in two passes: first the boundary port inputs behind the crossings are gathered, then a
// one-input LUT is spliced in front of each. The gathering is complete before the first splice, so
// it sees the netlist unedited.
size_t dnc_add_delay_wireluts(const PARTITION_INFO& info)
{
  std::vector<NLX_ATOM_ITERM*> targets;
  for (NLX_ATOM_ITERM* crossing : collect_partition_crossings(info)) {
    NLX_ATOM_OTERM* src = crossing->get_source(NLX_TRAVERSE_LOCAL);
    if (!src) PLEK_INTERNAL_ERROR("src_oterm");
    // Only connections that run from box to box, with both boxes known as partitions, get a LUT.
    if (!src->get_my_node()->is_box() || !crossing->get_my_node()->is_box()) continue;
    if (info.get_partition_id(src->get_my_node()) == -1 || info.get_partition_id(crossing->get_my_node()) == -1)
      continue;
    // Crossings that share a source lead to the same inner input, so the search keeps one entry:
    // an output feeding three partitions gets one LUT. The vector also keeps the crossing order.
    if (NLX_ATOM_ITERM* inner = nlx_hier_get_equivalent_iterm(src))
      if (std::find(targets.begin(), targets.end(), inner) == targets.end()) targets.push_back(inner);
  }
  // The plain delay counts only while both bounds are unset. Setting either of them makes
  // dnc_wirelut_delay irrelevant.
  const int dmax = cfg_get_int_value("dnc_wirelut_delay_max", -1);
  const int dmin = cfg_get_int_value("dnc_wirelut_delay_min", -1);
  const int delay = cfg_get_int_value("dnc_wirelut_delay", 200);
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("eco_lur");
  std::vector<std::string> statements;
  std::vector<NLX_ATOM_NODE*> added;
  for (NLX_ATOM_ITERM* target : targets) {
    NLX_ATOM_NETLIST* netlist = target->get_my_node()->get_parent_netlist();
    if (!netlist) PLEK_INTERNAL_ERROR("netlist");
    // Read while the target is still connected; after the disconnect below the former driver could
    // no longer be asked for.
    NLX_ATOM_OTERM* source = target->get_source(NLX_TRAVERSE_LOCAL);
    if (!source) PLEK_INTERNAL_ERROR("src_oterm");
    std::string name;
    ARX_INSTANCE_NAME* iname = make_unique_instance_name(name, "dnc_delay_", netlist->get_namespace(), false);
    if (!iname) PLEK_INTERNAL_ERROR("dnc_delay iname");
    NLX_ATOM_NODE* wire = create_lut(*lur, iname, netlist, 1, PLEK_WIRE_LUT_TABLE);
    if (!wire) PLEK_INTERNAL_ERROR("dnc_delay wire");
    register_node_names(wire);
    // The inversion belongs to the connection about to be cut, so it is read first and moved to
    // the LUT's input. The LUT's output then drives the target uninverted, and the signal keeps
    // its polarity.
    const bool inverted = target->is_inverted();
    LUR& edit = lur->engine();
    edit.disconnect(target, true);
    if (!edit.connect_to_driver(source, wire->get_input_term_by_type(NLX_IPORT::DATAA, 0), inverted, NLX_GLOBAL_NONE) ||
        !edit.connect_to_driver(wire->get_preferred_oterm(), target, false, NLX_GLOBAL_NONE))
      PLEK_INTERNAL_ERROR("dnc_delay connect");
    added.push_back(wire);
    const std::string path = short_path(wire);
    std::string part;
    // Here the bounds share one statement. A minimum of 50 alone gives "-min 50ps ", and 50 with
    // 300 gives "-min 50ps -max 300ps ". The trailing blank separates the part from "-from".
    if (dmax == -1 && dmin == -1) {
      part = std::to_string(delay) + "ps ";
    } else {
      if (dmin >= 0) part += "-min " + std::to_string(dmin) + "ps ";
      if (dmax >= 0) part += "-max " + std::to_string(dmax) + "ps ";
    }
    statements.push_back("set_edge_delay " + part + "-from {" + path + "|data*} -to {" + path +
                         "|combout} -maintain_existing_unateness");
  }
  std::vector<ARX_ASSIGNMENT*> created;
  create_sdc_statement_assignments(statements, &created);
  // Recorded only after the statements are made, so that the sets name LUTs that are fully
  // connected and constrained.
  for (NLX_ATOM_NODE* w : added) delay_wireluts().insert(w);
  for (ARX_ASSIGNMENT* a : created) delay_wirelut_assignments().push_back(a);
  // A restore forgets them again (the atoms and assignments go with it).
  lur->engine().journal_undo_action([added, statements]() {
    for (NLX_ATOM_NODE* w : added) delay_wireluts().erase(w);
    auto& list = delay_wirelut_assignments();
    for (const std::string& text : statements)
      list.erase(
          std::remove_if(list.begin(), list.end(), [&text](ARX_ASSIGNMENT* a) { return a->get_value_str() == text; }),
          list.end());
  });
  // The log shows the sizes of the lists over all calls, while the return value counts the LUTs of
  // this call.
  PLEK_DEBUG("dnc_add_delay_wireluts added={} asgns={}", delay_wireluts().size(), delay_wirelut_assignments().size());
  return added.size();
}

// Destroys the statements first, then removes the LUTs, then empties the records, and journals
// each part so that a restore brings back both lists.
size_t dnc_remove_delay_wireluts()
{
  if (delay_wireluts().empty()) return 0;
  LUR& edit = engine();
  // Copies, because the lists are emptied below while the loop and the undo action still need
  // their contents.
  const std::vector<ARX_ASSIGNMENT*> assignments = delay_wirelut_assignments();
  const std::unordered_set<NLX_ATOM_NODE*> nodes = delay_wireluts();
  // The statements go for good: their values are kept so that a restore
  // makes them again.
  for (ARX_ASSIGNMENT* a : assignments) {
    ARX_SECTION* section = a->get_section();
    if (!section) PLEK_INTERNAL_ERROR("sect");
    // Made again by a restore, in the same place.
    ARX_CREATE_ASGN_INFO again;
    // Everything is read before the assignment is destroyed. The section is captured too, since it
    // can no longer be reached through the assignment.
    again.section_kind = section->get_kind();
    again.section_name = section->get_name();
    again.type = a->get_type();
    again.value = a->get_value_str();
    section->destroy_assignment(a);
    edit.journal_undo_action([section, again]() {
      if (ARX_ASSIGNMENT* made = section->create_assignment(again)) delay_wirelut_assignments().push_back(made);
      refresh_timing_constraints();
    });
  }
  // Timing lets go of the statements while the LUTs they name still exist.
  refresh_timing_constraints();
  // Collected first: a removal takes the node out of the list being walked.
  std::vector<NLX_ATOM_NODE*> found;
  // The atoms are found by walking the netlist rather than the recorded set, so a recorded address
  // whose atom has since gone is never followed.
  for (NLX_ATOM_NODE* node : atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN))
    if (is_delay_wirelut(node)) found.push_back(node);
  size_t removed = 0;
  for (NLX_ATOM_NODE* node : found) {
    // A LUT has to be driven at its first input before it is handed to remove_wirelut.
    if (node->iterms().empty() || !node->iterms().front()->get_source(NLX_TRAVERSE_LOCAL))
      PLEK_INTERNAL_ERROR("src_oterm");
    if (remove_wirelut(node)) ++removed;
  }
  // Logs the number of recorded LUTs; the return value counts only those that remove_wirelut took
  // out, so the two can differ.
  PLEK_DEBUG("dnc_remove_delay_wireluts removed={}", nodes.size());
  delay_wireluts().clear();
  delay_wirelut_assignments().clear();
  // Only the node set is put back here. The list of assignments refills itself, as each
  // statement's own undo action adds the assignment it makes again.
  edit.journal_undo_action([nodes]() { delay_wireluts() = nodes; });
  return removed;
}

// ------------------------------------------------------------ locks

size_t lock_nodes_at_gid(bool all_placed)
{
  // With all_placed, placed atoms at every level are locked if they are virtual pins or have a
  // routed output. Without it, only atoms that sit directly in the top netlist are locked, so
  // those inside the partitions stay free.
  const bool debug = cfg_is_on("dnc_debug", false);
  const bool floating = cfg_is_on("dnc_floating_vpins", false);
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* top = atom_netlist();
  // The environment is not tested again, since atom_netlist() above has already reported a missing
  // one. The routing may be null; then all_placed locks virtual pins only.
  const NLX_RE_ROUTING* routing = env->get_routing();
  LUR& edit = engine();
  size_t locks = 0;
  for (NLX_ATOM_NODE* node : top->nodes(NLX_TRAVERSE_FLATTEN)) {
    if (node->is_clock_gate() || !node->is_placed() || node->is_hierarchical()) continue;
    const bool vpin = is_dnc_vpin_node(node);
    // Floating pins are left unlocked in both modes.
    if (floating && vpin) continue;
    if (all_placed) {
      // A virtual pin needs no routing to qualify. For other atoms one output with a source record
      // is enough.
      bool routed = vpin;
      if (!routed && routing)
        for (NLX_ATOM_OTERM* out : node->oterms())
          if (routing->find_source_record_for_port(out, NLX_ATOM_LOGICAL_PORT(out)) != -1) routed = true;
      if (!routed) {
        if (debug)
          PLEK_DEBUG("Not adding GLOM constraints for placed node={} with gid={} name={}", node->get_id(),
                     node->get_location_index(), short_path(node));
        continue;
      }
    } else if (node->get_parent_netlist() != top) {
      continue;
    }
    // Each lock is journaled inside lock_node_at, so a restore gives the atom its former
    // constraint.
    lock_node_at(edit, node, node->get_location_index());
    ++locks;
  }
  PLEK_DEBUG("lock_nodes_at_gid added locks={}", locks);
  return locks;
}

namespace {

// The default of -1 in both fields means "no point", and callers test for it.
struct BORDER_POINT {
  int x = -1, y = -1;
};

// The border point an unplaced virtual pin (or delay wire LUT) belongs to:
// on its partition's box, towards the partition its crossing leads to.
// {-1, -1} when the node has no crossing between two partitions of the
// grid; "why" says why a crossing cannot be given a point (its partitions
// share neither a column nor a row, or one lies outside the grid).
BORDER_POINT crossing_border_point(const PARTITION_INFO& info, const NLX_ATOM_NODE* node, std::string* why)
{
  NLX_ATOM_OTERM* out = node->get_preferred_oterm();
  if (!out) PLEK_INTERNAL_ERROR("oterm");
  // The box that holds the node's netlist is the source partition. A node in the top netlist has
  // no such box and finds no point.
  const NLX_ATOM_NODE* own_box = node->get_parent_netlist()->get_parent_blackbox();
  for (NLX_ATOM_ITERM* fan : out->fanout(NLX_TRAVERSE_LOCAL)) {
    // Only a fan-out into a boundary port leaves the partition. From there the walk goes to the
    // matching output outside, and the first box it feeds is taken as the destination.
    if (!fan->get_my_node()->is_port()) continue;
    NLX_ATOM_OTERM* across = nlx_hier_get_equivalent_oterm(fan);
    if (!across) continue;
    const NLX_ATOM_NODE* box = nullptr;
    for (NLX_ATOM_ITERM* far : across->fanout(NLX_TRAVERSE_LOCAL))
      if (far->get_my_node()->is_box()) {
        box = far->get_my_node();
        break;
      }
    if (!box || !own_box) continue;
    const int dst = info.get_partition_id(box), src = info.get_partition_id(own_box);
    if (dst <= 0 || src <= 0) continue;
    // Entry 0 of the regions is not a partition, so five entries cover ids 1 to 4 and a crossing
    // to dcp_5 is refused.
    if (size_t(std::max(src, dst)) >= info.regions.size()) {
      *why = safe_format("the virtual pin {} crosses from dcp_{} to dcp_{}, but the grid has {} partition(s)",
                         short_path(node), src, dst, info.regions.size() - 1);
      return {};
    }
    const DNC_BOX& sb = info.regions[size_t(src)];
    const DNC_BOX& db = info.regions[size_t(dst)];
    // One column: the point is on the source's top or bottom edge. A source with rows 0 to 99 and
    // a destination starting at row 100 gives y 99; the opposite direction gives y 100.
    if (sb.lx() == db.lx()) return {sb.lx(), db.ly() >= sb.ly() ? sb.hy() : sb.ly()};
    // One row: the point is on the source's left or right edge. With the source at columns 50 to
    // 99 and the destination at 0 to 49, x is 50.
    if (sb.ly() == db.ly()) return {db.lx() < sb.lx() ? sb.lx() : sb.hx(), sb.ly()};
    *why = safe_format(
        "the virtual pin {} crosses from dcp_{} to dcp_{}, partitions in neither one column nor one row of the grid",
        short_path(node), src, dst);
    return {};
  }
  // "why" stays empty here, which lets the caller tell a node to skip from a crossing that refuses
  // the demotion.
  return {};
}

}  // namespace

bool dnc_demote_vpin_constraints(const PARTITION_INFO& info, int depth, std::string* why)
{
  const auto [columns, rows] = info.get_grid_size();
  // A single partition passes as well and is then handled as one column.
  if (columns != 1 && rows != 1) {
    PLEK_DEBUG("demote_vpin_constraints not supported yet! px={} py={}", columns, rows);
    if (why)
      *why =
          "the grid has more than one row and more than one column; pins are demoted only on a one-row or "
          "one-column grid";
    return false;
  }
  const bool remove = cfg_is_on("dnc_remove_vpin_constraints", false);
  // A depth of zero or less asks for the default bank depth.
  if (depth <= 0) depth = vpin_bank_depth(15);
  if (!fill_vpin_device_cache()) PLEK_INTERNAL_ERROR("dev_device");
  const VPIN_DEVICE_CACHE& c = vpin_device_cache();
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("eco_lur");
  // The point of every node first: a crossing the grid cannot place refuses
  // the demotion before any node changes.
  std::vector<std::pair<NLX_ATOM_NODE*, BORDER_POINT>> handled;
  for (NLX_ATOM_NODE* node : atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) {
    // Virtual pins are taken by their bits and not by name, so a LUT that is merely named like one
    // is left alone.
    if (!(node->is_lcell_comb() && has_dnc_vpin_bits(node)) && !is_delay_wirelut(node)) continue;
    if (node->is_placed()) {
      const VPIN_COORDINATES at = vpin_location_coordinates(node->get_location_index());
      // A location that is no virtual pin location: the node keeps it.
      if (at.x == -1 || at.y == -1) {
        PLEK_DEBUG("VPIN node={} name={} is placed at gid={}, no virtual pin location: not demoted", node->get_id(),
                   short_path(node), node->get_location_index());
        continue;
      }
      // A placed node brings its own coordinates; the crossing is consulted only for unplaced
      // ones.
      handled.emplace_back(node, BORDER_POINT{at.x, at.y});
      continue;
    }
    std::string problem;
    const BORDER_POINT at = crossing_border_point(info, node, &problem);
    if (!problem.empty()) {
      PLEK_DEBUG("demote_vpin_constraints refused: {}", problem);
      if (why) *why = problem + "; nothing changed";
      return false;
    }
    // Without a crossing between two partitions there is no border to hold
    // the node to: it keeps what it had.
    if (at.x == -1 || at.y == -1) {
      PLEK_DEBUG("Unexpected connectivity for VPIN node={} name={}: not demoted", node->get_id(), short_path(node));
      continue;
    }
    handled.emplace_back(node, at);
  }
  for (auto [node, at] : handled) {
    const int vx = at.x, vy = at.y;
    // The location is given up so that the node can move within its band. Its old coordinates were
    // saved in the first pass.
    if (node->is_placed()) lur->set_location(node, uint32_t(-1));
    // The zero box marks "no band": it fails the size test below, so a node whose point lies in no
    // region gets no new lock.
    DNC_BOX band{0, 0, 0, 0};
    for (const DNC_BOX& b : info.regions) {
      if (b.is_empty() || !b.contains(vx, vy)) continue;
      band = b;
      if (columns == 1) {
        // The nearer edge wins, and a tie goes to the upper one. In rows 0 to 99 with depth 15, y
        // 3 gives rows 0 to 14, and y 97 gives rows 85 to 99. Both ends are inclusive, hence the 1
        // in the sums.
        if (vy - b.ly() < b.hy() - vy)
          band.set_hy(b.ly() + depth - 1);
        else
          band.set_ly(b.hy() - depth + 1);
      } else {
        // The same choice along x: in columns 50 to 99 with depth 15, x 50 gives columns 50 to 64.
        if (vx - b.lx() < b.hx() - vx)
          band.set_hx(b.lx() + depth - 1);
        else
          band.set_lx(b.hx() - depth + 1);
      }
      break;
    }
    // With the constraints to be removed, the band becomes the whole device, even for a point that
    // no region contains.
    if (remove) band = DNC_BOX{0, 0, c.width - 1, c.height - 1};
    if (band.lx() != band.hx() && band.ly() != band.hy())
      lock_node_in_box(lur->engine(), node, band.lx(), band.ly(), band.hx(), band.hy());
  }
  cfg_set_on("BRV_DEPOPULATE_CHECK_REGION_OVERLAP");
  return true;
}

// ------------------------------------------------------------ export modifier

std::unordered_map<std::string, std::string>& vpin_boundary_ports()
{
  // Maps the unit name of a virtual pin to the short path of the boundary port it belongs to. One
  // map serves the whole process and is read by DNC_EXPORT_MODIFIER.
  static std::unordered_map<std::string, std::string> map;
  return map;
}

// Connects, for the lifetime of the object, each mapped virtual pin without fan-out to its
// boundary port, and the destructor takes these connections away again. The pins and ports must
// therefore outlive the object. A null partition or one without a netlist changes nothing.
DNC_EXPORT_MODIFIER::DNC_EXPORT_MODIFIER(ZHD_PARTITION* partition) : m_partition(partition)
{
  NLX_ATOM_NETLIST* netlist = partition ? partition->get_netlist() : nullptr;
  if (!netlist) return;
  // Keyed by short path because the values of vpin_boundary_ports() are such paths.
  std::unordered_map<std::string, NLX_ATOM_NODE*> bp_lookup;
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_LOCAL))
    if (node->is_port()) bp_lookup.emplace(short_path(node), node);
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_LOCAL)) {
    if (!is_dnc_vpin_node(node)) continue;
    NLX_ATOM_OTERM* out = node->get_preferred_oterm();
    if (!out) PLEK_INTERNAL_ERROR("vpin_oterm");
    const ARX_INSTANCE_NAME* iname = node->get_instance_name();
    auto mapped = vpin_boundary_ports().find(iname ? iname->get_unit_name() : std::string());
    // A pin without an entry in the map is left as it is.
    if (mapped == vpin_boundary_ports().end()) continue;
    auto port = bp_lookup.find(mapped->second);
    if (port == bp_lookup.end()) PLEK_INTERNAL_ERROR("ffind_it != bp_lookup.end()");
    const std::vector<NLX_ATOM_ITERM*> port_ins = port->second->iterms();
    if (port_ins.empty()) PLEK_INTERNAL_ERROR("bp_iterm");
    NLX_ATOM_ITERM* bp_in = port_ins.front();
    // Only connections made here are recorded. A pin that already drives its port is checked below
    // but not recorded, so the destructor leaves that connection in place.
    if (!out->has_fanout(NLX_TRAVERSE_LOCAL)) {
      m_vpins.push_back(node);
      m_iterms.push_back(bp_in);
      out->insert_fanout(bp_in);
      // The pin drives the port now: its name is no output pin of its own.
      if (ARX_INSTANCE_NAME* name = node->get_instance_name()) name->set_output_pin(false);
      continue;
    }
    bool found_good = false, found_bad = false;
    for (NLX_ATOM_ITERM* fan : out->fanout(NLX_TRAVERSE_LOCAL)) {
      if (fan == bp_in) {
        found_good = true;
        continue;
      }
      found_bad = true;
      PLEK_DEBUG("-> fanout={}:{} {}", fan->get_my_node()->get_id(), fan->get_port_type(),
                 short_path(fan->get_my_node()));
    }
    // A pin with fan-out must drive its own port and nothing else; a stray load and a missing port
    // are both errors.
    if (found_bad || !found_good) {
      PLEK_DEBUG("BAD vpin={} has unexpected fanout! vpin={}", node->get_id(), short_path(node));
      PLEK_INTERNAL_ERROR(found_bad ? "!found_bad" : "found_good");
    }
  }
}

DNC_EXPORT_MODIFIER::~DNC_EXPORT_MODIFIER()
{
  PLEK_DEBUG("DNC_EXPORT_MODIFIER: vpins_cleared={} iterms_connected={}", m_vpins.size(), m_iterms.size());
  // Undoes the constructor's two changes: the pins get their output mark back, then the port
  // inputs are disconnected.
  for (NLX_ATOM_NODE* pin : m_vpins)
    if (ARX_INSTANCE_NAME* name = pin->get_instance_name()) name->set_output_pin(true);
  for (NLX_ATOM_ITERM* in : m_iterms) in->disconnect_from_source(2);
}

}  // namespace PLEK_ECO_DNC
