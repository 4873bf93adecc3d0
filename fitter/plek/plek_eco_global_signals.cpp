// The device's sector-space transform and the signals that drive global
// networks.
#include "plek_eco_global_signals.h"

#include <memory>

#include "dev/dev.h"
#include "dev/dev_device.h"
#include "legality/gote_volu_manager.h"
#include "lur/lur.h"
#include "nlx/nlx_netlist.h"
#include "plek_box_grid.h"
#include "plek_eco_tcl.h"
#include "plek_netlist_queries.h"
#include "plek_place_node.h"
#include "plek_utils.h"

// Collects one row of texts for each distinctly named output terminal that feeds a global input,
// and creates the sector-space transform those rows are computed with. collect_global_signals
// walks the flattened netlist, skips terminals without global fan-out and passes the rest to
// make_global_signal_row. That method maps the routed clock region into sector space and has
// global_signal_sector_texts turn the boxes into text. The transform is passed in, so one object
// serves the whole walk, and no state is kept here between calls.
JIV::SECTOR_SPACE_TRANSFORM make_sector_space_transform(const DEV_DEVICE* device)
{
  return JIV::QI::create_sector_space_transform(device);
}

std::vector<std::string> make_global_signal_row(const NLX_ATOM_OTERM* oterm,
                                                const JIV::SECTOR_SPACE_TRANSFORM& transform,
                                                LUR_VOLU_LEGALITY& legality)
{
  const NLX_ATOM_NODE* node = oterm->get_my_node();
  const NLX_ATOM_NODE* source = get_pad_node(oterm);
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  std::vector<std::string> row{get_node_location_name(source, device ? device->get_die_info() : nullptr),
                               safe_format("{}", count_global_fanouts(oterm))};
  if (node->is_port() || node->is_box()) PLEK_INTERNAL_ERROR("!::nlx_is_hierarchical(clk_oterm->get_my_node())");
  const GOTE_VOLU_MANAGER* manager = legality.get_volu_manager();
  // The VOLU manager's view of the region wins; the free function is used when the legality object
  // has no manager.
  const std::vector<PLEK_BOX32> region =
      manager ? manager->get_routed_clock_region(oterm) : get_routed_clock_region(oterm);
  const std::vector<PLEK_BOX16> sectors = boxes_to_sector_space(transform, region);
  // The row ends here with two entries, otherwise it has four, so a reader must check its size
  // before using the sector texts.
  if (sectors.empty()) return row;
  auto [lines, points] = global_signal_sector_texts(sectors);
  row.push_back(std::move(lines));
  row.push_back(std::move(points));
  return row;
}

std::pair<std::string, std::string> global_signal_sector_texts(const std::vector<PLEK_BOX16>& sectors)
{
  std::string lines, points;
  for (const PLEK_BOX16& s : sectors) {
    // The newline goes before every entry but the first, so neither text ends in one, and line n
    // of both texts describes the same box.
    lines += (lines.empty() ? "" : "\n") + safe_format("Sectors ({}, {}) to ({}, {})", s.lx(), s.ly(), s.hx(), s.hy());
    points += (points.empty() ? "" : "\n") +
              safe_format("{} {}", format_sector_xy({s.lx(), s.ly()}), format_sector_xy({s.hx(), s.hy()}));
  }
  return {lines, points};
}

std::unordered_map<std::string, std::vector<std::string>> collect_global_signals(
    const NLX_ATOM_NETLIST* netlist, const JIV::SECTOR_SPACE_TRANSFORM& transform, LUR_VOLU_LEGALITY& legality)
{
  std::unordered_map<std::string, std::vector<std::string>> rows;
  if (!netlist) return rows;
  for (const NLX_ATOM_NODE* node : netlist->cnodes(NLX_TRAVERSE_FLATTEN))
    for (const NLX_ATOM_OTERM* oterm : node->oterms()) {
      if (count_global_fanouts(oterm) == 0) continue;
      std::string key = get_oterm_user_name(oterm);
      // Testing the name before building the row avoids computing a clock region whose result
      // would be dropped.
      if (rows.contains(key)) continue;
      rows.emplace(std::move(key), make_global_signal_row(oterm, transform, legality));
    }
  return rows;
}
