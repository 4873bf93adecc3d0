// The shell's set_edge_delay command: an edge-delay constraint given to the
// timing netlist of the loaded design.
#pragma once

#include <tcl.h>

#include "host_project_commands.h"

namespace zorvant::host {

// Creates set_edge_delay.
void create_edge_delay_command(Tcl_Interp* interp, HOST_CALL_RECORDER record);

}  // namespace zorvant::host
