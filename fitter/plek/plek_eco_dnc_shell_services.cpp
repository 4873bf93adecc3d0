// What the divide-and-conquer shell needs of the split's partition model.
#include "plek_eco_dnc_shell_services.h"

#include <algorithm>

#include "dev/dev_device.h"
#include "dev/dev_enums.h"
#include "lur/lur.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

// Answers questions about the loaded design by reading partition names, location constraints and
// node kinds, and grounds a cell through the edit engine. The functions keep no state: each call
// looks at the design as it stands, so an answer holds only until the next edit. A missing design,
// environment or constraint gives an empty list or the empty box.
bool PLEK_DNC_SERVICES::is_dnc_partition(const ZHD_PARTITION& partition)
{
  return partition.get_name().starts_with("dcp_");
}

std::string PLEK_DNC_SERVICES::dnc_partition_name(int id) { return safe_format("dcp_{}", id); }

std::vector<ZHD_PARTITION*> PLEK_DNC_SERVICES::dnc_partitions()
{
  std::vector<ZHD_PARTITION*> out;
  if (const ZHD_DESIGN* design = ZHD_ROOT::get().get_design())
    for (const auto& p : design->partitions())
      if (!p->is_top() && is_dnc_partition(*p) && p->get_netlist()) out.push_back(p.get());
  return out;
}

NLX_TILE_BOX PLEK_DNC_SERVICES::get_node_location_box(const NLX_ATOM_NODE* node)
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env || !node) return {};
  const NLX_LOCATION_CONSTRAINTS& constraints = env->get_nlx_design().location_constraints();
  const NLX_LOCATION_CONSTRAINT* c = constraints.get(node->get_id());
  if (!c) return {};
  // UINT32_MAX means no exact location. An exact location that cannot be turned into x, y falls
  // through to the locked box and region below.
  if (c->exact != UINT32_MAX) {
    const DEV_DEVICE* device = env->get_dev_device();
    const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
    if (const auto xy = location_xy(die, c->exact)) return {xy->first, xy->second, xy->first, xy->second};
  }
  NLX_TILE_BOX box = c->locked;
  if (const NLX_PLACE_REGION* region = constraints.region(c->region); region && !region->boxes.empty()) {
    NLX_TILE_BOX around = region->boxes.front();
    for (const NLX_TILE_BOX& b : region->boxes) {
      around.xmin = std::min(around.xmin, b.xmin);
      around.ymin = std::min(around.ymin, b.ymin);
      around.xmax = std::max(around.xmax, b.xmax);
      around.ymax = std::max(around.ymax, b.ymax);
    }
    if (!box.is_valid()) return around;
    // Locked 2, 2, 8, 8 and region 5, 0, 12, 6 give 5, 2, 8, 6. Boxes without a common tile give
    // crossed bounds, which the return turns into the empty box.
    box = {std::max(box.xmin, around.xmin), std::max(box.ymin, around.ymin), std::min(box.xmax, around.xmax),
           std::min(box.ymax, around.ymax)};
  }
  return box.is_valid() ? box : NLX_TILE_BOX{};
}

double PLEK_DNC_SERVICES::box_area(const NLX_TILE_BOX& box)
{
  return (double(box.xmax) - double(box.xmin)) * (double(box.ymax) - double(box.ymin));
}

void PLEK_DNC_SERVICES::tie_off_lcell_to_gnd(LUR& lur, NLX_ATOM_NODE* node)
{
  const std::vector<NLX_ATOM_ITERM*> inputs = node->iterms();
  if (inputs.empty()) return;
  // The other inputs keep their sources, since a constant mask ignores them.
  lur.disconnect(inputs.front(), true);
  lur.set_lutmask(node, NLX_LUTMASK(6, 0));
}

bool PLEK_DNC_SERVICES::is_periphery_node(const NLX_ATOM_NODE* node)
{
  if (node->is_io() || node->is_clkbuf() || node->is_pll() || node->is_clock_gate() || node->is_jtag()) return true;
  // Placement is tested before the location element is read, so an unplaced register is not
  // periphery.
  return node->is_ff() && node->is_placed() && node->get_location_element() == DEV_ELEMENT_IO;
}
