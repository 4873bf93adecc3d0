// The common frame of the shell's commands whose work is a platform function
// answering a ZHD_STATUS: collects the words, keeps C++ exceptions out of
// Tcl's frames, turns a failure into "ERROR: <command>: <problem>" and
// records the call in the host call log.
#pragma once

#include <tcl.h>

#include <functional>
#include <string>
#include <vector>

#include "host_project_commands.h"
#include "zhd/zhd_project.h"

namespace zorvant::host {

using HOST_WORDS = std::vector<std::string>;  // the words after the command name
// A body sets *result to its answer (or leaves it null for none).
using HOST_STATUS_BODY = std::function<ZHD_STATUS(const HOST_WORDS& words, Tcl_Obj** result)>;

int run_status_command(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], const char* name,
                       HOST_CALL_RECORDER record, const HOST_STATUS_BODY& body);

}  // namespace zorvant::host
