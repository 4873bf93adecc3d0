// The host shell shared by the suite's programs: it owns the one Tcl
// interpreter, provides the host commands and loads the library's packages.
#pragma once

#include <tcl.h>

#include <deque>
#include <string>
#include <vector>

namespace zorvant::host {

// One evaluated host command, kept for tests and diagnostics. Words and result
// longer than 4 KiB are kept as their start and their length.
struct HOST_CALL {
  std::vector<std::string> words;
  int code = TCL_OK;
  std::string result;
};

// Creates the interpreter, hands it to the command layer and creates the host
// commands. Returns null (with `error` set) when Tcl cannot be initialised.
Tcl_Interp* create_shell(const char* argv0, std::string* error);
// Deletes the interpreter made by create_shell.
void destroy_shell(Tcl_Interp* interp);

// Loads one of the library's packages ("eco", "::zorvant::eco", ...), and the
// package its commands need (eco needs eco_advanced), and makes their commands
// callable unqualified. Idempotent.
int load_library_package(Tcl_Interp* interp, const std::string& name);
// Path of libplek.so (beside the running program unless set).
std::string library_path();
void set_library_path(const std::string& path);

// The newest host calls, oldest first: at most host_call_log_max_entries() of
// them (1000 unless set; 0 keeps none), within 16 MiB.
const std::deque<HOST_CALL>& host_call_log();
void clear_host_call_log();
size_t host_call_log_max_entries();
void set_host_call_log_max_entries(size_t entries);

// Runs a program of the suite with its command line; returns the exit code.
int host_main(const char* program, int argc, char** argv);

}  // namespace zorvant::host
