// What the recompile placer asks of the design around a node: which placed
// atoms new logic should be near, which global signals a node takes, and the
// parts of the device their routed clock networks reach.
#include <algorithm>

#include "arx/arx_names.h"
#include "dev/dev_enums.h"
#include "dev/rgv_place.h"
#include "legality/gote_volu_manager.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_recompile.h"
#include "plek_utils.h"

bool rr_is_periphery_atom(const NLX_ATOM_NODE* node)
{
  if (node->is_io() || node->is_clkbuf() || node->is_pll() || node->is_clock_gate() || node->is_jtag()) return true;
  return node->is_ff() && node->is_placed() && node->get_location_element() == DEV_ELEMENT_IO;
}

bool rr_is_placement_target(const NLX_ATOM_NODE* node)
{
  if (!node->is_placed() || node->is_hierarchical() || rr_is_periphery_atom(node)) return false;
  const ARX_INSTANCE_NAME* name = node->get_instance_name();
  return !name || !name->get_unit_name().starts_with("acq_");
}

void rr_collect_global_sources(RR_GLOBAL_SOURCES& sources, const NLX_ATOM_NODE* node)
{
  for (const NLX_ATOM_ITERM* t : node->iterms())
    if (t->is_global())
      if (const NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN); src && sources.set.insert(src).second)
        sources.list.push_back(src);
}

void rr_add_clock_regions(const GOTE_VOLU_MANAGER& signals, const NLX_ATOM_OTERM* source,
                          std::vector<RR_REGION_BOX>& regions, bool intersect)
{
  if (source->get_my_node()->is_hierarchical())
    PLEK_INTERNAL_ERROR("!::nlx_is_hierarchical(clk_oterm->get_my_node())");
  std::vector<RR_REGION_BOX> routed;
  for (const DEV_BOX& b : signals.get_routed_clock_region(source)) routed.push_back({b.lx(), b.ly(), b.hx(), b.hy()});
  // A clock network not routed yet is built where its sinks go.
  if (routed.empty()) return;
  if (!intersect || regions.empty()) {
    regions.insert(regions.end(), routed.begin(), routed.end());
    return;
  }
  std::vector<RR_REGION_BOX> old = std::move(regions);
  regions.clear();
  for (const RR_REGION_BOX& r : routed)
    for (const RR_REGION_BOX& o : old) {
      const RR_REGION_BOX c{std::max(o.x1, r.x1), std::max(o.y1, r.y1), std::min(o.x2, r.x2), std::min(o.y2, r.y2)};
      if (c.x1 <= c.x2 && c.y1 <= c.y2) regions.push_back(c);
    }
}

void rr_intersect_clock_regions(const GOTE_VOLU_MANAGER& signals, const std::vector<const NLX_ATOM_OTERM*>& sources,
                                std::vector<RR_REGION_BOX>& regions)
{
  for (const NLX_ATOM_OTERM* s : sources) rr_add_clock_regions(signals, s, regions, true);
}

std::string rr_clock_signature(const std::vector<const NLX_ATOM_OTERM*>& sources)
{
  std::string key;
  for (const NLX_ATOM_OTERM* s : sources) key += safe_format(":{}.{}.{}", s->get_my_node()->get_id(), s->get_port_type(), s->get_literal_index());
  return key;
}

bool rr_lab_in_regions(const RGV_PLACE_INFO* place, const std::vector<RR_REGION_BOX>& regions, RR_XY xy)
{
  if (!rr_is_lab_location(place, xy.first, xy.second)) return false;
  return regions.empty() || std::any_of(regions.begin(), regions.end(), [&](const RR_REGION_BOX& b) {
           return b.holds({xy.first, xy.second});
         });
}
