// The virtual-pin step of one split: banks, assignment, blockers, metadata.
#include "plek_eco_dnc_vpins.h"

#include <set>
#include <tuple>

#include "cfg/cfg.h"
#include "legality/r7m.h"
#include "nlx/nlx_constraints.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_lur.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

namespace PLEK_ECO_DNC {

namespace {

// A placed logic cell with the border-pin bits.
bool is_placed_vpin_atom(const NLX_ATOM_NODE* node)
{
  // The placement is part of the test because the callers turn the location into coordinates or
  // mark the cell at its place.
  return node->is_lcell_comb() && has_dnc_vpin_bits(node) && node->is_placed();
}

// Fills the slots that no crossing took with blockers: placed, locked pins
// connected to nothing. The number made.
size_t create_blockers(VPIN_BANK_MAP& banks, bool debug)
{
  const bool svt = cfg_is_on("dnc_flow_svt", false), km = cfg_is_on("dnc_flow_km", false);
  const bool skip_free_labs = cfg_is_on("svt_reserve_vpin_regions_skip_free_labs", svt);
  // The divisor sets how many neighbouring slots count as one. With 6, n = 7 and n = 11 both give
  // 1, so a pin in one keeps a blocker out of the other; with 1 every slot stands for itself.
  const int g = svt || km ? 1 : 6;
  std::set<std::tuple<int, int, int>> occupied;
  // Filled from the pins found in the netlist and not from the blockers made later, so a blocker
  // never opens an otherwise empty LAB to further blockers.
  std::set<std::pair<int, int>> used_labs;
  for (NLX_ATOM_NODE* node : TREN_ENV::get_env()->get_atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) {
    if (!is_placed_vpin_atom(node)) continue;
    const VPIN_COORDINATES at = vpin_location_coordinates(node->get_location_index());
    occupied.insert({at.x, at.y, at.n / g});
    if (skip_free_labs) used_labs.insert({at.x, at.y});
  }
  size_t made = 0;
  for (auto& entry : banks)
    for (VPIN_INFO* v : entry.second) {
      const VPIN_COORDINATES at = vpin_location_coordinates(uint32_t(v->m_gid));
      if (occupied.contains({at.x, at.y, at.n / g})) continue;
      if (skip_free_labs && !used_labs.contains({at.x, at.y})) continue;
      // Marked before the cell is made, so the rest of the group, or the same slot listed in a
      // second bank, gets no further blocker. This also holds when the creation fails: the group
      // is not tried again.
      occupied.insert({at.x, at.y, at.n / g});
      NLX_ATOM_NODE* blocker = v->create_vpin_atom();
      if (!blocker) continue;
      ++made;
      if (debug)
        PLEK_DEBUG("BLOCK xy={},{},{} with node={} name={}", at.x, at.y, at.n, blocker->get_id(),
                   blocker->get_string_hpath());
    }
  return made;
}

// "EXCLUSIVE_ALE_GROUP" = "1" on every placed pin; a restore removes it.
void mark_exclusive_groups()
{
  R7M_INTERFACE* r7m = R7M_INTERFACE::get_or_create_instance();
  if (!r7m) PLEK_INTERNAL_ERROR("r7m");
  NLX_ATOM_NETLIST* netlist = TREN_ENV::get_env()->get_atom_netlist();
  if (!netlist) PLEK_INTERNAL_ERROR("netlist");
  LUR& engine = PLEK_ECO_LUR::get_instance()->engine();
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN)) {
    if (!is_placed_vpin_atom(node)) continue;
    // Read before the new value is written, as the undo below needs it.
    const std::string old = r7m->get_atom_metadata(node, "EXCLUSIVE_ALE_GROUP");
    r7m->set_atom_metadata(node->get_instance_name(), node, "EXCLUSIVE_ALE_GROUP", "1");
    // The action runs long after this loop, so it holds the node and the old value by copy and
    // looks the interface up again. If no interface exists by then, there is nothing to put back.
    // An empty old value means that the mark was not there, so it is deleted and not set to an
    // empty text.
    engine.journal_undo_action([node, old]() {
      if (R7M_INTERFACE* r = R7M_INTERFACE::get_instance()) {
        if (old.empty())
          r->delete_atom_metadata(node, "EXCLUSIVE_ALE_GROUP");
        else
          r->set_atom_metadata(node->get_instance_name(), node, "EXCLUSIVE_ALE_GROUP", old);
      }
    });
  }
}

void dump_if(bool debug, const char* stem)
{
  if (!debug) return;
  // A dump that fails is only logged; the step goes on without it.
  if (const std::string why = debug_dump_netlist(stem, false); !why.empty()) PLEK_DEBUG("{}", why);
}

}  // namespace

std::vector<VPIN_REPORT_ROW> report_vpins()
{
  std::vector<VPIN_REPORT_ROW> rows;
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env || !env->get_atom_netlist() || !fill_vpin_device_cache()) return rows;
  const NLX_LOCATION_CONSTRAINTS& locks = env->get_nlx_design().location_constraints();
  for (NLX_ATOM_NODE* node : env->get_atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) {
    if (!is_dnc_vpin_node(node)) continue;
    VPIN_REPORT_ROW row;
    row.name = node->get_string_hpath();
    if (const NLX_ATOM_NODE* box = node->get_parent_netlist()->get_parent_blackbox())
      row.partition = box->get_string_hpath();
    const VPIN_COORDINATES at = vpin_location_coordinates(node->get_location_index());
    row.x = at.x, row.y = at.y, row.n = at.n;
    const NLX_LOCATION_CONSTRAINT* lock = locks.get(node->get_id());
    // A lock counts only when it names the very location the pin sits at. A pin locked elsewhere,
    // or one without a placement, is reported as unlocked.
    row.locked = node->is_placed() && lock && lock->exact == node->get_location_index();
    for (NLX_ATOM_ITERM* in : node->iterms())
      if (in->get_source(NLX_TRAVERSE_LOCAL)) row.driven = true;
    if (NLX_ATOM_OTERM* out = node->get_preferred_oterm()) {
      for (NLX_ATOM_ITERM* fan : out->fanout(NLX_TRAVERSE_LOCAL)) {
        // Counts every local sink, block ports included. Should several ports have a counterpart
        // outside, the last one visited names the crossing.
        ++row.fanouts;
        // A pin in the source partition drives the block's output port.
        if (fan->get_my_node()->is_port())
          if (NLX_ATOM_OTERM* box_out = nlx_hier_get_equivalent_oterm(fan)) row.port = crossing_port_path(box_out);
      }
    }
    // A pin in the destination partition is fed by the block's input port.
    if (row.port.empty())
      for (NLX_ATOM_ITERM* in : node->iterms())
        if (NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL); src && src->get_my_node()->is_port())
          if (NLX_ATOM_ITERM* box_in = nlx_hier_get_equivalent_iterm(src))
            if (NLX_ATOM_OTERM* far = box_in->get_source(NLX_TRAVERSE_LOCAL)) row.port = crossing_port_path(far);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The settings are tested first because they are cheap and the crossings need a walk of the
// netlist. Their names and defaults must stay equal to those in insert_vpins: with dnc_flow_km on
// and nothing else set, svt_reserve_vpin_regions defaults to on there, so the answer here has to
// be false even when every crossing has its pin.
bool insert_vpins_changes_nothing(const PARTITION_INFO& info)
{
  const bool svt = cfg_is_on("dnc_flow_svt", false), km = cfg_is_on("dnc_flow_km", false);
  if (cfg_is_on("dnc_debug", false) || cfg_is_on("dnc_vpin_exit_post_assign", false) ||
      cfg_is_on("svt_reserve_vpin_regions", svt || km) || cfg_is_on("dnc_vpin_use_excl_grp", svt))
    return false;
  return count_crossings_without_pin(info) == 0;
}

// The banks live from create_vpin_interface to release_vpin_banks, and both ways out release them
// once. The blockers are made from bank records and so come before the release; the exclusive
// marks walk the netlist instead and come last, so that they reach the blockers as well as the
// assigned pins.
VPIN_STEP_RESULT insert_vpins(const PARTITION_INFO& info)
{
  VPIN_STEP_RESULT result;
  const bool debug = cfg_is_on("dnc_debug", false);
  if (!fill_vpin_device_cache()) PLEK_INTERNAL_ERROR("dev_device");
  VPIN_BANK_MAP banks = create_vpin_interface(info);
  // Counted now, because the records are gone once the banks are released.
  for (const auto& entry : banks) result.candidates += entry.second.size();
  dump_if(debug, "post_create_vpin_interface");
  result.assignment = assign_vpin_interface(info, banks);
  dump_if(debug, "post_assign_vpin_interface");
  if (cfg_is_on("dnc_vpin_exit_post_assign", false)) {
    // The step ends here, but the process goes on: the caller is told why.
    release_vpin_banks(banks);
    result.stopped_after_assign = true;
    result.assignment.ok = false;
    // A refusal from the assignment itself says more than the stop does, so it is kept.
    if (result.assignment.refusal.empty())
      result.assignment.refusal = "the virtual-pin step stops after the assignment (ini dnc_vpin_exit_post_assign)";
    return result;
  }
  const bool svt = cfg_is_on("dnc_flow_svt", false), km = cfg_is_on("dnc_flow_km", false);
  // The test is on the refusal and not on ok: when some crossings merely got no pin, the free
  // slots are still filled, while after a refusal nothing was assigned and blockers would take the
  // slots for no split.
  if (result.assignment.refusal.empty() && cfg_is_on("svt_reserve_vpin_regions", svt || km))
    result.blockers = create_blockers(banks, debug);
  release_vpin_banks(banks);
  if (result.assignment.refusal.empty() && cfg_is_on("dnc_vpin_use_excl_grp", svt)) mark_exclusive_groups();
  PLEK_DEBUG("final_vpin_interface cookie={}", TREN_ENV::get_env()->get_design()->get_cookie());
  dump_if(debug, "final_vpin_interface");
  return result;
}

}  // namespace PLEK_ECO_DNC
