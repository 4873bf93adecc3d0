// The children of the tap revision flow: the command lines of the suite's
// programs that create, compile and import a tap revision or write random
// taps, and their runs, one after another in the project folder. Every
// child's command line and exit code is posted as an info line
// ("GLT child: ..."). Names reach a child as words of its argument vector;
// inside a `--tcl_eval` script each name is quoted as a Tcl list element.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "plek_child_process.h"

using GLT_COMMAND = std::vector<std::string>;

// One Tcl command of a child script from its words, each quoted as a list
// element.
std::string glt_tcl_command(std::initializer_list<std::string> words);
// A Tcl command of a 1/0 eco word that fails (the child exits with 1) when
// the word answers 0.
std::string glt_tcl_checked_command(std::initializer_list<std::string> words);

// The compile of revision `revision` of project `project`: with ini
// `glt_use_flow_compile` one flow command of zorvant_sh; else zorvant_syn,
// then zorvant_fit (as a planning and a place-route-retime-final step with
// ini `glt_use_split_fit`).
std::vector<GLT_COMMAND> glt_compile_commands(const std::string& project, const std::string& revision);
// zorvant_fit --tcl_eval: open the project at `revision`, load its final
// snapshot and write random taps into `tap_file` (which also runs the
// activation flow in that child).
GLT_COMMAND glt_random_tap_command(const std::string& project, const std::string& revision,
                                   const std::string& tap_file);
// zorvant_fit --tcl_eval: create the tap revision of `tap_file` from the
// final snapshot of `revision`.
GLT_COMMAND glt_create_revision_command(const std::string& project, const std::string& revision,
                                        const std::string& tap_file);
// zorvant_fit --tcl_eval: import `database` (with `tap_file` when not
// empty) into the final snapshot of `revision` and commit it.
GLT_COMMAND glt_import_command(const std::string& project, const std::string& revision, const std::string& database,
                               const std::string& tap_file);

// The folder the children run in and the flow's files are named in: the
// open project's folder, else the current folder.
std::string glt_flow_folder();

// Runs one child in the flow's folder, posting its command line before and
// its exit code (or the runner's error) after; appends the run to `runs`.
// True when the child could be run and waited for (whatever its exit code).
bool glt_run_child(const GLT_COMMAND& command, std::vector<PLEK_CHILD_RUN>* runs);

// The children's outcomes, "; "-separated ("<command>: exit code N").
std::string glt_child_outcomes(const std::vector<PLEK_CHILD_RUN>& runs);

// Compiles the tap revision: runs glt_compile_commands one after another,
// each whatever the exit code of the one before (the compile is judged by the
// partition database it leaves). False, with `why`, only when a child could
// not be run (the later ones are not started then).
bool glt_compile_revision(const std::string& revision, const std::string& project, std::vector<PLEK_CHILD_RUN>* runs,
                          std::string* why);
// Runs the random-tap child; false with `why` (its command and exit code)
// unless it ended with exit code 0.
bool run_glt_random_tap_process(const std::string& project, const std::string& revision, const std::string& tap_file,
                                std::vector<PLEK_CHILD_RUN>* runs, std::string* why);
