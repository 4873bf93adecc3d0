// The shell's project, assignment and report-database commands.
#pragma once

#include <tcl.h>

namespace zorvant::host {

// Records one call of a host command in the host call log and returns `code`.
using HOST_CALL_RECORDER = int (*)(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], int code);

// Creates project_new, project_open, project_close, is_project_open, the
// assignment commands, export_assignments, create_revision, delete_revision,
// write_fitter_report, create_report_database, save_report_database,
// allow_and_flush_report_disk_writes and get_ini_value.
void create_project_commands(Tcl_Interp* interp, HOST_CALL_RECORDER record);

}  // namespace zorvant::host
