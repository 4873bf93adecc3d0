// The signals that drive global networks, for the global-signal report: where
// each source sits, how many global inputs it feeds and which clock sectors
// its routed clock region covers; and the device's sector-space transform.
#include "plek_eco_global_signals.h"

#include <map>

#include "dev/dev.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_box_grid.h"
#include "plek_eco_reports.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_netlist_queries.h"
#include "plek_place_node.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

JIV::SECTOR_SPACE_TRANSFORM make_sector_space_transform(const DEV_DEVICE* device)
{
  JIV::SECTOR_SPACE_TRANSFORM transform;
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  const RGV_CLOCK_REGION_INFO* regions = die ? die->get_rgv_die_info()->get_clock_region_info() : nullptr;
  if (!regions) return transform;
  const auto list = regions->get_clock_region_list(7);
  std::shared_ptr<const CLK::BLOCK_DB> db = CLK::obtain_block_db(device, false);
  if (db) transform = JIV::QI::create_sector_space_transform(*db, list);
  return transform;
}

std::vector<std::string> make_global_signal_row(const NLX_ATOM_OTERM* oterm,
                                                const JIV::SECTOR_SPACE_TRANSFORM& transform)
{
  const NLX_ATOM_NODE* node = oterm->get_my_node();
  if (node->is_port() || node->is_box()) PLEK_INTERNAL_ERROR("!::nlx_is_hierarchical(clk_oterm->get_my_node())");
  const NLX_ATOM_NODE* source = get_pad_node(oterm);
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  std::vector<std::string> row{location_name(source->get_location_index(), die),
                               safe_format("{}", count_global_fanouts(oterm))};
  std::vector<PLEK_BOX32> boxes;
  for (const PLEK_BOX& b : get_routed_clock_region(oterm)) boxes.push_back(b);
  const std::vector<PLEK_BOX16> sectors = boxes_to_sector_space(transform, boxes);
  if (sectors.empty()) return row;
  std::string lines, points;
  for (const PLEK_BOX16& s : sectors) {
    lines += (lines.empty() ? "" : "\n") +
             safe_format("Sectors ({}, {}) to ({}, {})", s.lx(), s.ly(), s.hx(), s.hy());
    points += (points.empty() ? "" : "\n") + safe_format("{} {}", format_sector_xy({s.lx(), s.ly()}),
                                                         format_sector_xy({s.hx(), s.hy()}));
  }
  row.push_back(std::move(lines));
  row.push_back(std::move(points));
  return row;
}

std::unordered_map<std::string, std::vector<std::string>> collect_global_signals(
    const NLX_ATOM_NETLIST* netlist, const JIV::SECTOR_SPACE_TRANSFORM& transform)
{
  std::unordered_map<std::string, std::vector<std::string>> rows;
  for (const NLX_ATOM_NODE* node : netlist->cnodes(NLX_TRAVERSE_FLATTEN))
    for (const NLX_ATOM_OTERM* oterm : node->oterms()) {
      if (count_global_fanouts(oterm) == 0) continue;
      const std::string key = get_oterm_user_name(oterm);
      if (rows.contains(key)) continue;
      rows.emplace(key, make_global_signal_row(oterm, transform));
    }
  return rows;
}

int plek_eco_report_global_fast_signals(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  if (int code = process_eco_report_global_fast_signals_arguments(&args, &help, objc, objv); code != TCL_OK || help)
    return code;
  if (check_design_loaded() != 0) {
    post_eco_message(msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED());
    Tcl_SetObjResult(interp, Tcl_NewStringObj("ERROR: eco::report_global_fast_signals: no design is loaded", -1));
    return TCL_ERROR;
  }
  const auto signals = collect_global_signals(TREN_ENV::get_env()->get_atom_netlist(),
                                              make_sector_space_transform(HWM_UTILITY::get_current_device()));
  if (signals.empty()) {
    obik_tcl_eval_words(interp, {"post_message", "-type", "info", "No global signals"});
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  const PLEK_ECO_REPORT_TABLE table =
      make_global_signals_table(std::map<std::string, std::vector<std::string>>(signals.begin(), signals.end()));
  table.show_report_table();
  Tcl_SetObjResult(interp, report_table_to_tcl_list(interp, table, Tcl_NewListObj(0, nullptr)));
  return TCL_OK;
}
