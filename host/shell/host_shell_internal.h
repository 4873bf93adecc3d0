#pragma once

#include <tcl.h>

#include <string>
#include <vector>

namespace zorvant::host {

void create_host_commands(Tcl_Interp* interp);
// `load_package rapid_recompile`: the recompile engine's `rr` command.
int load_rapid_recompile_package(Tcl_Interp* interp);
// zorvant_sh --flow recompile (args: the words after the program name).
int run_recompile_flow(const char* argv0, const std::vector<std::string>& args);
// zorvant_sh --flow compile on a revision whose RAPID_RECOMPILE_MODE is ON and
// whose final snapshot is valid: the compile is a recompile.
bool recompile_requested(const std::vector<std::string>& args);
// zorvant_nlx <project> ... --back_annotate --clocks --file <file> (args: the
// words after the program name).
int run_nlx_back_annotation(const char* argv0, const std::vector<std::string>& args);

}  // namespace zorvant::host
