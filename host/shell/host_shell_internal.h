#pragma once

#include <tcl.h>

namespace zorvant::host {

void create_host_commands(Tcl_Interp* interp);

}  // namespace zorvant::host
