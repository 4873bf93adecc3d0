// Clock region constraints of a divide-and-conquer compile: every node that
// the shell's constraints file "dnc_constraints.txt" lists gets a location
// constraint of its clock region's box.
#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_dnc_constraints.h"
#include "plek_eco_dnc_helpers.h"
#include "plek_eco_dnc_stages.h"
#include "plek_eco_dnc_svg.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

DNC_CLOCK_REGION_OUTCOME add_clock_region_constraints()
{
  DNC_CLOCK_REGION_OUTCOME r;
  if (cfg_is_on("dnc_use_netlist_clk_regions", false)) {
    PLEK_DEBUG("Using clock region constraints from netlist...");
    r.why = "the clock regions of the netlist (the periphery flow's late placement load) are not built yet";
    return r;
  }
  if (cfg_is_on("dnc_init_use_lur_for_clock_regions", false)) {
    r.why = "the clock regions of the routed clocks (dnc_init_use_lur_for_clock_regions) are not built yet";
    return r;
  }
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env || !env->get_atom_netlist()) {
    r.why = "no fitter design is loaded";
    return r;
  }
  NLX_DESIGN& design = env->get_nlx_design();
  PLEK_DNC::CONSTRAINTS_COLLECTION collection;
  if (cfg_is_on("dnc_use_txt_constraints", true))
    for (const std::string& refused : collection.read_from_disk(PLEK_DNC::k_constraints_file))
      post_tcl_message("warning", "Refused constraint record %s", refused);
  NLX_LOCATION_CONSTRAINTS& constraints = design.location_constraints();
  for (NLX_ATOM_NODE* node : collection.clock_region_nodes()) {
    if (node->is_hierarchical()) continue;
    const NLX_TILE_BOX* region = collection.clock_region(node);
    if (!region || !region->is_valid()) continue;
    const NLX_TILE_BOX& box = *region;
    // The new box goes beside the node's present constraint: both hold.
    const NLX_LOCATION_CONSTRAINT* present = constraints.get(node->get_id());
    const std::optional<NLX_LOCATION_CONSTRAINT> old = present ? std::optional(*present) : std::nullopt;
    NLX_LOCATION_CONSTRAINT c = old.value_or(NLX_LOCATION_CONSTRAINT{});
    c.locked = !c.has_locked() ? box
                               : NLX_TILE_BOX{std::max(box.xmin, c.locked.xmin), std::max(box.ymin, c.locked.ymin),
                                              std::min(box.xmax, c.locked.xmax), std::min(box.ymax, c.locked.ymax)};
    if (c.source_text.empty()) c.source_text = "dnc_constraints.txt";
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
