// Whole-design placement words: replace_failing_nodes gives the nodes of the
// worst failing input ports a new timing-driven placement search each, and
// reset_to_planned takes the placed design back to an unplaced (planned)
// netlist.
#include <algorithm>
#include <charconv>
#include <unordered_set>
#include <vector>

#include "arx/arx_assignments.h"
#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev.h"
#include "gen/gen.h"
#include "legality/r7m.h"
#include "lur/lur.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx/owlt.h"
#include "plek_eco_commit.h"
#include "plek_eco_lur.h"
#include "plek_eco_names.h"
#include "plek_eco_ports.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_place_node.h"
#include "plek_tcl_args_auto.h"
#include "plek_timing_utils.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

// The input ports of the design with a negative slack, worst first (ties
// in netlist order), with their slacks.
std::vector<std::pair<NLX_ATOM_ITERM*, int32_t>> failing_iterms()
{
  std::vector<std::pair<NLX_ATOM_ITERM*, int32_t>> out;
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return out;
  for (NLX_ATOM_NODE* node : env->get_atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN))
    for (NLX_ATOM_ITERM* it : node->iterms()) {
      const int32_t slack = iterm_worst_slack(it);
      if (slack < 0 && slack != PLEK_NO_SLACK) out.emplace_back(it, slack);
    }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return out;
}

bool parse_replace_failing_nodes(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  GEN_PROFILER profile(PLEK_TAG, "replace_failing_nodes");
  const std::string text = args.get_one_arg_pos_option(PLEK_ARG_arg1);
  unsigned long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  int limit;
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 0x7FFFFFFFul) {
    limit = cfg_get_int_value("plek_eco_replace_max_nodes", 8);
    PLEK_DEBUG("replace_failing_nodes: No valid number of nodes specified.");
  } else {
    limit = int(value);
  }
  PLEK_DEBUG("replace_failing_nodes: Re-placing no more than {} nodes.", limit);
  // The failing nodes are found by their slacks: timing is built when missing.
  if (!ensure_placement_timing()) {
    post_eco_error("ECO: replace_failing_nodes: %s", no_timing_refusal("no node is known to fail timing"));
    return false;
  }
  lur.legalize();
  const auto failing = failing_iterms();
  PLEK_DEBUG("Found {} failing_iterms", failing.size());
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  PLEK_ASSERT(device && device->get_die_info());  // "dev_die_info"
  const DEV_DIE_INFO* die = device->get_die_info();
  if (limit <= 0) return true;
  std::unordered_set<const NLX_ATOM_NODE*> replaced;
  for (const auto& [it, slack] : failing) {
    NLX_ATOM_NODE* node = it->get_my_node();
    if (replaced.count(node) || !is_lut_or_lab_ff(node)) continue;
    if (node->is_volu_register() || CUT_LCELL_UTIL::is_atom_part_of_chain(node) ||
        (node->is_ff() && node->get_bool_parameter_value(NLX_BOOL_PARAM_REGISTER_BYPASS)))
      continue;
    PLEK_DEBUG("FAILING NODE with original slack={} at {}: {}", slack, get_node_location_name(node, die),
               node_short_name(node));
    place_one_node(node, slack, design_wns(), PLEK_NO_POINT, 20, die, false);
    replaced.insert(node);
    if (int(replaced.size()) >= limit) break;
  }
  return true;
}

// Nodes that stay where they are: the periphery.
bool must_be_in_periphery(const NLX_ATOM_NODE* node) { return node->is_io() || node->is_pll() || node->is_clkbuf(); }

// The location assignment that keeps a node where it is, in the source
// component of its namespace; null when there is no component.
ARX_ASSIGNMENT* keep_location(NLX_ATOM_NODE* node, const std::string& location)
{
  ARX_INSTANCE_NAME* name = node->get_instance_name();
  ARX_NAMESPACE* ns = name ? name->get_namespace() : nullptr;
  ARX_SOURCE_COMPONENT* component = ns ? ns->get_root()->get_source_component() : nullptr;
  if (!component && ns) component = ns->get_component();
  if (!component) return nullptr;
  ARX_CREATE_ASGN_INFO info;
  info.section_kind = 37;
  info.type = ARX_ASGN_LOCATION;
  info.value = location;
  info.target = name->get_hierarchy_path(nullptr);
  info.target_instance = name;
  info.has_target_instance = true;
  info.component = component;
  return create_fitter_assignment(*component->create_section(info), info, name);
}

// The settings that only mean something for a placed atom go back to 0:
// the clock delay chains of RAM and MAC blocks and the pulse width of a LAB
// register (only where the atom has them; absent means 0 already).
void reset_placement_settings(LUR& engine, NLX_ATOM_NODE* node)
{
  std::vector<uint16_t> ids;
  if (node->is_ram() && !node->is_lutram())
    ids = {81, 82};
  else if (node->is_mac())
    ids = {75, 76, 77};
  else if (node->is_ff() && !node->is_volu_register())
    ids = {73};
  for (uint16_t id : ids)
    if (const NLX_PARAM* p = node->find_parameter(NLX_PARAM_KIND::ENUM, id); p && p->number != 0)
      engine.set_atom_parameter(node, LUR_ENUM_PARAM{id}, 0);
}

// What reset_to_planned changes outside the engine's journal, kept so that
// undoing the word puts it back.
struct PLANNED_RESET_UNDO {
  std::vector<ARX_ASSIGNMENT*> created;
  std::vector<std::pair<const NLX_ATOM_OTERM*, OWLT::VALUE>> clock_roots;
  std::vector<std::pair<const NLX_ATOM_NODE*, std::vector<std::pair<std::string, std::string>>>> metadata;
};

// The clock-tree roots recorded on output terms belong to a placed design:
// every term reads the trait's default again.
void reset_clock_tree_roots(NLX_ATOM_NODE* node, const OWLT::DETAIL::DEFINITION* def, PLANNED_RESET_UNDO& undo)
{
  if (!def) return;
  // A read-only netlist (a preserved partition) keeps its own record.
  if (!node->is_modifiable()) return;
  OWLT::TRAIT_TABLE& table = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
  for (NLX_ATOM_OTERM* term : node->oterms()) {
    if (!term || term->is_deleted()) continue;
    const OWLT::VALUE* value = table.find_value(*def, term);
    if (!value) continue;
    undo.clock_roots.emplace_back(term, *value);
    table.reset_value(*def, term);
  }
}

// The atom-to-chip data of an unplaced node describes a place it no longer
// has. Without a mapping service there is nothing to drop.
void drop_chip_metadata(const NLX_ATOM_NODE* node, PLANNED_RESET_UNDO& undo)
{
  R7M_INTERFACE* r7m = R7M_INTERFACE::get_instance();
  if (!r7m) return;
  auto kept = r7m->get_all_atom_metadata(node);
  if (kept.empty()) return;
  undo.metadata.emplace_back(node, std::move(kept));
  r7m->delete_atom_metadata(node);
}

void undo_planned_reset(const PLANNED_RESET_UNDO& undo)
{
  for (auto it = undo.created.rbegin(); it != undo.created.rend(); ++it) (*it)->get_section()->destroy_assignment(*it);
  if (!undo.clock_roots.empty()) {
    OWLT::TRAIT_TABLE& table = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
    const OWLT::DETAIL::DEFINITION* def = table.find_definition(OWLT::OBJECT_KIND::OTERM, "clock_tree_roots");
    if (def)
      for (const auto& [term, value] : undo.clock_roots) table.set_value(*def, term, value);
  }
  if (R7M_INTERFACE* r7m = R7M_INTERFACE::get_instance())
    for (const auto& [node, entries] : undo.metadata)
      for (const auto& [key, value] : entries) r7m->set_atom_metadata(nullptr, node, key, value);
}

bool parse_reset_to_planned(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS&)
{
  GEN_PROFILER profile(PLEK_TAG, "eco_reset_to_planned");
  // Text values; a definition of that name with another type is someone
  // else's and is left alone.
  const OWLT::DETAIL::DEFINITION* clock_roots = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get().find_or_create_definition(
      OWLT::OBJECT_KIND::OTERM, OWLT::TYPE_TEXT, PIV_TRAIT_NAME("clock_tree_roots", "clocks"));
  if (!clock_roots) PLEK_DEBUG("reset_to_planned: clock_tree_roots has another value type; its values are kept.");
  TREN_ENV* env = TREN_ENV::get_env();
  PLEK_ASSERT(env);  // "env"
  const DEV_DIE_INFO* die = env->get_dev_device() ? env->get_dev_device()->get_die_info() : nullptr;
  PLEK_ASSERT(die);  // "dloc_translator"
  LUR& engine = lur.engine();
  PLANNED_RESET_UNDO undo;
  for (NLX_ATOM_NODE* node : env->get_atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) {
    reset_clock_tree_roots(node, clock_roots, undo);
    if (!node->is_placed() || node->is_hierarchical()) continue;
    if (node->test_bit(NLX_ATOM_BITS_DONT_TOUCH)) {
      const std::string location = die->location_name(node->get_location_index());
      if (!location.empty())
        if (ARX_ASSIGNMENT* a = keep_location(node, location)) undo.created.push_back(a);
      continue;
    }
    if (must_be_in_periphery(node)) continue;
    lur.set_location(node, DEV_ILLEGAL_GLOBAL_ID);
    drop_chip_metadata(node, undo);
    reset_placement_settings(engine, node);
  }
  // The assignments, trait values, chip data and the snapshot name live
  // outside the journal: undoing the word puts them back and names the old
  // snapshot again.
  const ZHD_SNAPSHOT before = ZHD_ROOT::get().get_current_snapshot();
  engine.journal_undo_action([undo = std::move(undo), before]() {
    undo_planned_reset(undo);
    ZHD_ROOT::get().set_current_snapshot(before);
  });
  ZHD_ROOT::get().set_current_snapshot(ZHD_SNAPSHOT(ZHD_SNAPSHOT_BASE::synthesized));
  env->indicate_that_atom_netlist_is_modified();
  // The port map here has no translation units to rebuild for an unplaced
  // netlist; the next fit derives it again from the placement.
  PLEK_DEBUG("reset_to_planned: no translation-unit update, the port map is derived again by the next fit.");
  return true;
}

const PLEK_ECO_WORD k_replace_words[] = {
    {"replace_failing_nodes", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_replace_failing_nodes},
    {"reset_to_planned", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_reset_to_planned},
};
PLEK_REGISTER_ECO_WORDS(k_replace_words);

}  // namespace
