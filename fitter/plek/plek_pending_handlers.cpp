// Commands whose work is not available in this build yet: each checks its
// arguments (so help and argument errors work), then fails with a clear error.
// A command leaves this list when its handler is written.
#include "plek_tcl_args_auto.h"

#define PLEK_PENDING_HANDLER(handler, record)                                      \
  int plek_##handler(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) \
  {                                                                               \
    return plek_not_available(PLEK_CMD_##record, interp, objc, objv);             \
  }

PLEK_PENDING_HANDLER(get_timing_node_from_iport, get_timing_node_from_iport)
PLEK_PENDING_HANDLER(get_timing_node_from_oport, get_timing_node_from_oport)
PLEK_PENDING_HANDLER(get_netlist_iport_from_timing_node, get_netlist_iport_from_timing_node)
PLEK_PENDING_HANDLER(get_netlist_oport_from_timing_node, get_netlist_oport_from_timing_node)
PLEK_PENDING_HANDLER(get_netlist_node_info, get_netlist_node_info)
PLEK_PENDING_HANDLER(get_containing_bbox, get_containing_bbox)
PLEK_PENDING_HANDLER(get_bbox_intersection, get_bbox_intersection)
PLEK_PENDING_HANDLER(modify_bbox, modify_bbox)
PLEK_PENDING_HANDLER(get_netlist_node_trait_value, get_netlist_node_trait_value)
PLEK_PENDING_HANDLER(get_netlist_port_trait_value, get_netlist_port_trait_value)
PLEK_PENDING_HANDLER(get_netlist_port_info, get_netlist_port_info)
PLEK_PENDING_HANDLER(get_netlist_node_id, get_netlist_node_id)
PLEK_PENDING_HANDLER(is_node_periphery_ravel_register_candidate, is_node_periphery_ravel_register_candidate)
PLEK_PENDING_HANDLER(get_forced_periphery_ravel_registers, get_forced_periphery_ravel_registers)
PLEK_PENDING_HANDLER(fit_get_netlist_cookie, fit_get_netlist_cookie)
PLEK_PENDING_HANDLER(fit_dump_atom_netlist, fit_dump_atom_netlist)
