// Clock region constraints of a divide-and-conquer compile: every node that
// the shell's constraints file "dnc_constraints.txt" lists (or, with
// dnc_use_netlist_clk_regions, every load of a clock whose source has a
// CLOCK_REGION assignment) gets a location constraint of its clock region's
// box.
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "legality/gote_volu_manager.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_clock_region.h"
#include "plek_eco_dnc_constraints.h"
#include "plek_eco_dnc_helpers.h"
#include "plek_eco_dnc_stages.h"
#include "plek_eco_dnc_svg.h"
#include "plek_eco_lur.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

namespace {

// The clock regions of the netlist: every node with a global input whose
// driver (the clock source the clock allocation confines) has a
// CLOCK_REGION assignment gets the box of the assignment's sectors (its first
// such input decides).
std::vector<std::pair<NLX_ATOM_NODE*, NLX_TILE_BOX>> netlist_clock_regions(NLX_ATOM_NETLIST& netlist,
                                                                           const DEV_DIE_INFO* die)
{
  std::vector<std::pair<NLX_ATOM_NODE*, NLX_TILE_BOX>> out;
  if (!die) return out;
  const DEV_SECTORS& sectors = die->get_sectors();
  std::unordered_map<const NLX_ATOM_OTERM*, std::optional<NLX_TILE_BOX>> box_of;
  for (NLX_ATOM_NODE* node : netlist.nodes(NLX_TRAVERSE_FLATTEN)) {
    if (node->is_port() || node->is_box()) continue;
    for (const NLX_ATOM_ITERM* in : node->iterms()) {
      const NLX_ATOM_OTERM* source = in->is_global() ? in->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
      if (!source) continue;
      auto [it, fresh] = box_of.try_emplace(source);
      if (fresh) {
        const std::set<int> allowed = clock_region_sectors(source, die);
        if (allowed.count(-1) != 0)
          PLEK_DEBUG("BAD: the clock region of {} holds no sector of the die",
                     source->get_my_node()->get_string_hpath());
        if (!allowed.empty() && allowed.count(-1) == 0) {
          const int first = *allowed.begin(), last = *allowed.rbegin(), columns = sectors.num_columns();
          const DEV_BOX b = sectors.sector_range_box(first % columns, first / columns, last % columns, last / columns);
          it->second = NLX_TILE_BOX{b.lx(), b.ly(), b.hx(), b.hy()};
        }
      }
      if (it->second) {
        out.emplace_back(node, *it->second);
        break;
      }
    }
  }
  return out;
}

}  // namespace

DNC_CLOCK_REGION_OUTCOME add_clock_region_constraints()
{
  DNC_CLOCK_REGION_OUTCOME r;
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env || !env->get_atom_netlist()) {
    r.why = "no fitter design is loaded";
    return r;
  }
  NLX_DESIGN& design = env->get_nlx_design();
  std::vector<std::pair<NLX_ATOM_NODE*, NLX_TILE_BOX>> wanted;
  PLEK_DNC::CONSTRAINTS_COLLECTION collection;
  const bool from_netlist = cfg_is_on("dnc_use_netlist_clk_regions", false);
  if (from_netlist) {
    PLEK_DEBUG("Using clock region constraints from netlist...");
    wanted = netlist_clock_regions(*env->get_atom_netlist(),
                                   env->get_dev_device() ? env->get_dev_device()->get_die_info() : nullptr);
  } else if (cfg_is_on("dnc_use_txt_constraints", true))
    for (const std::string& refused : collection.read_from_disk(PLEK_DNC::k_constraints_file))
      post_tcl_message("warning", "Refused constraint record %s", refused);
  if (cfg_is_on("dnc_init_use_lur_for_clock_regions", false)) {
    // A fresh edit context, and the sectors that the routed clock trees of
    // the outputs of the nodes the file does not list reach: logged and
    // counted, no constraint (one box per node is what a constraint takes).
    PLEK_ECO_LUR::destroy();
    if (!PLEK_ECO_LUR::get_instance()) PLEK_INTERNAL_ERROR("lur");
    GOTE_VOLU_MANAGER clocks(design);
    clocks.initialize(false, false, false, false, false);
    for (NLX_ATOM_NODE* node : env->get_atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) {
      if (node->is_port() || node->is_box() || node->is_hierarchical()) continue;
      if (const NLX_TILE_BOX* listed = collection.clock_region(node); listed && listed->is_valid()) continue;
      for (const NLX_ATOM_OTERM* out : node->oterms())
        for (const DEV_BOX& b : clocks.get_routed_clock_region(out)) {
          PLEK_DEBUG("oterm {} has clk box {},{}-{},{} name={}", node->get_id(), b.lx(), b.ly(), b.hx(), b.hy(),
                     node->get_string_hpath());
          ++r.routed_clock_boxes;
        }
    }
  }
  for (NLX_ATOM_NODE* node : collection.clock_region_nodes())
    if (const NLX_TILE_BOX* region = collection.clock_region(node); region && region->is_valid())
      wanted.emplace_back(node, *region);
  NLX_LOCATION_CONSTRAINTS& constraints = design.location_constraints();
  for (const auto& [node, box] : wanted) {
    if (node->is_hierarchical()) continue;
    // The new box goes beside the node's present constraint: both hold.
    const NLX_LOCATION_CONSTRAINT* present = constraints.get(node->get_id());
    const std::optional<NLX_LOCATION_CONSTRAINT> old = present ? std::optional(*present) : std::nullopt;
    NLX_LOCATION_CONSTRAINT c = old.value_or(NLX_LOCATION_CONSTRAINT{});
    c.locked = !c.has_locked() ? box
                               : NLX_TILE_BOX{std::max(box.xmin, c.locked.xmin), std::max(box.ymin, c.locked.ymin),
                                              std::min(box.xmax, c.locked.xmax), std::min(box.ymax, c.locked.ymax)};
    if (c.source_text.empty()) c.source_text = from_netlist ? "CLOCK_REGION assignment" : "dnc_constraints.txt";
    bool fits = c.locked.is_valid();
    // An exact location must lie in the box.
    DEV_LOCATION at;
    const DEV_DEVICE* device = env->get_dev_device();
    if (fits && c.exact != UINT32_MAX && device && device->get_die_info() &&
        device->get_die_info()->get_location(c.exact, &at))
      fits = c.locked.contains(at.x, at.y);
    if (fits) {
      constraints.set(node->get_id(), c);
      const std::vector<NLX_TILE_BOX> allowed = constraints.allowed_boxes(node->get_id());
      fits = !(allowed.size() == 1 && !allowed[0].is_valid());
      if (!fits) {
        if (old)
          constraints.set(node->get_id(), *old);
        else
          constraints.clear(node->get_id());
      }
    }
    if (!fits) {
      PLEK_DEBUG("BAD: clock region conflicts with existing constraint! node={} cbox={},{}-{},{} name={}",
                 node->get_id(), box.xmin, box.ymin, box.xmax, box.ymax, node->get_string_hpath());
      ++r.refused;
      continue;
    }
    ++r.added;
  }
  PLEK_DEBUG("DNC applied {} constraints to netlist", r.added);
  return r;
}
