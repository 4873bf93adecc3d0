// Commands whose work is not available in this build yet: each checks its
// arguments (so help and argument errors work), then fails with a clear error.
// A command leaves this list when its handler is written.
#include "plek_tcl_args_auto.h"

#define PLEK_PENDING_HANDLER(handler, record)                                      \
  int plek_##handler(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) \
  {                                                                               \
    return plek_not_available(PLEK_CMD_##record, interp, objc, objv);             \
  }

PLEK_PENDING_HANDLER(eco_report_pinfold_regions, eco_report_pinfold_regions)
PLEK_PENDING_HANDLER(eco_report_global_fast_signals, eco_report_global_fast_signals)
PLEK_PENDING_HANDLER(eco_report_partitions, eco_report_partitions)
PLEK_PENDING_HANDLER(fitter_draw_load, fitter_draw_load)
PLEK_PENDING_HANDLER(fitter_draw_set_group_name, fitter_draw_set_group_name)
PLEK_PENDING_HANDLER(fitter_draw_device, fitter_draw_device)
PLEK_PENDING_HANDLER(fitter_draw_clear_all, fitter_draw_clear_all)
PLEK_PENDING_HANDLER(fitter_draw_highlight_regions, fitter_draw_highlight_regions)
PLEK_PENDING_HANDLER(fitter_draw_highlight_cells, fitter_draw_highlight_cells)
PLEK_PENDING_HANDLER(fitter_draw_highlight_node, fitter_draw_highlight_node)
PLEK_PENDING_HANDLER(fitter_draw_add_svg_text, fitter_draw_add_svg_text)
PLEK_PENDING_HANDLER(fitter_draw_save_svg_report, fitter_draw_save_svg_report)
PLEK_PENDING_HANDLER(fitter_draw_export_svg, fitter_draw_export_svg)
PLEK_PENDING_HANDLER(fitter_draw_refresh_canvas, fitter_draw_refresh_canvas)
PLEK_PENDING_HANDLER(fitter_draw_report_routing_wire_density, fitter_draw_report_routing_wire_density)
PLEK_PENDING_HANDLER(fitter_draw_connections, fitter_draw_connections)
PLEK_PENDING_HANDLER(fitter_draw_timing_paths, fitter_draw_timing_paths)
PLEK_PENDING_HANDLER(fitter_draw_get_next_color, fitter_draw_get_next_color)
PLEK_PENDING_HANDLER(fitter_draw_routing_heatmap, fitter_draw_routing_heatmap)
PLEK_PENDING_HANDLER(fit_rpt_summary, fit_rpt_summary)
PLEK_PENDING_HANDLER(fit_debug, fit_debug)
PLEK_PENDING_HANDLER(fit_rpt_gid, fit_rpt_gid)
PLEK_PENDING_HANDLER(fit_find_gid, fit_find_gid)
PLEK_PENDING_HANDLER(fit_find_node_loc, fit_find_node_loc)
PLEK_PENDING_HANDLER(fit_rpt_block, fit_rpt_block)
PLEK_PENDING_HANDLER(fit_rpt_blocks, fit_rpt_blocks)
PLEK_PENDING_HANDLER(fit_rpt_route_nodes, fit_rpt_route_nodes)
PLEK_PENDING_HANDLER(fit_rpt_block_icd_ports, fit_rpt_block_icd_ports)
PLEK_PENDING_HANDLER(fit_rpt_opt_dly, fit_rpt_opt_dly)
PLEK_PENDING_HANDLER(fit_rpt_opt_dly_path, fit_rpt_opt_dly_path)
PLEK_PENDING_HANDLER(fit_rpt_connectivity, fit_rpt_connectivity)
PLEK_PENDING_HANDLER(fit_rpt_dem_dly, fit_rpt_dem_dly)
PLEK_PENDING_HANDLER(fit_rpt_dem_cmp, fit_rpt_dem_cmp)
PLEK_PENDING_HANDLER(fit_report_routing_delays, fit_report_routing_delays)
PLEK_PENDING_HANDLER(fit_rpt_portmap, fit_rpt_portmap)
PLEK_PENDING_HANDLER(fit_place_atom, fit_place_atom)
PLEK_PENDING_HANDLER(fit_rpt_sectors, fit_rpt_sectors)
PLEK_PENDING_HANDLER(fit_rpt_evx_atoms, fit_rpt_evx_atoms)
