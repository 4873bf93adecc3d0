// The shell's timing-report commands over the loaded design.
#pragma once

#include <tcl.h>

#include "host_project_commands.h"

namespace zorvant::host {

// Creates create_timing_summary, report_timing and report_clocks.
void create_timing_commands(Tcl_Interp* interp, HOST_CALL_RECORDER record);

}  // namespace zorvant::host
