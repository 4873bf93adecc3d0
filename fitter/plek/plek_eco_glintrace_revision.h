// The tap revision words of eco: glt_create_revision, glt_export,
// glt_import, glt_activate (and their aliases). Each reads the tap file and
// partition database names of its arguments, checks them, and starts the
// flow of the separate tap revision (create the revision, export its
// compiled partition, import that partition into the loaded design, or all
// of it; docs/glintrace.md). A refusal posts its reason.
#pragma once

#include <tcl.h>

#include <string>
#include <vector>

class OBIK_ARGS;

// The tap file and the partition database name of a revision word.
struct GLT_FILE_ARGS {
  std::string tap_file;
  std::string database;
};

// Reads `tap_file` (it must end with ".glt", any letter case) and `database`
// (when empty: the tap file without its extension). A tap file without the
// ending gives an empty tap file and database, and `why` says so.
GLT_FILE_ARGS parse_glt_file_args(const std::string& tap_file, const std::string& database, std::string* why);

// The word handlers: arg1 and arg2 of the eco command. True when the flow
// they started succeeded; a refusal posts its reason.
bool handle_glt_create_revision(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_glt_export(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_glt_import(Tcl_Interp* interp, const OBIK_ARGS& args);
bool glt_activate(Tcl_Interp* interp, const OBIK_ARGS& args);

// ------------------------------------------------------------ tap revision flows
// Each answers true when its flow succeeded; a refusal posts its reason.

// Writes and runs the script that creates the tap revision `revision`.
bool glt_create_revision(const std::string& revision, const std::string& tap_file);
// Exports the debug partition `partition` of the loaded design into
// `database` with its side file (plek_eco_glintrace_export.h).
bool glt_export(const std::string& partition, const std::string& database);
// Imports the compiled tap partition from `database` into the loaded design.
bool l_import_glt_partition(const std::string& database, const std::string& tap_file);
// Creates, compiles and imports the tap revision of `tap_file`; `database`
// (the tap file's base name) becomes the database file name (".zdb" added).
bool run_glt_activation_flow(const std::string& tap_file, std::string& database);
// Writes a tap file for the acquisition clock and the signals to tap.
bool create_postfit_glt_file(const std::string& tap_file, const std::string& clock,
                             const std::vector<std::string>& signals);
