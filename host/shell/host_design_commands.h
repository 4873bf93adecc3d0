// The shell's design commands: build, commit and drop the fitter's design.
#pragma once

#include <tcl.h>

#include "host_project_commands.h"

namespace zorvant::host {

// Creates create_fitter_netlist, commit_fitter_netlist, delete_fitter_netlist,
// write_per_stage_report, import_design_snapshot, list_design_snapshots,
// fitter_netlist_info and dump_fitter_netlist.
void create_design_commands(Tcl_Interp* interp, HOST_CALL_RECORDER record);

}  // namespace zorvant::host
