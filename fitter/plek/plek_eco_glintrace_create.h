// Creation of a tap revision: the Tcl script that makes a revision of the
// project which compiles only the design's logic analyzer (its debug
// partitions), and the side files that script and its compile read:
//
//   <revision>.tcl        the script, run by a `zorvant_fit -t` child
//   <revision>.fit.bbox   the analyzer's place region when it is long
//   <revision>.syn.empty  which ports of the emptied user logic stay driven
//   <revision>.zsf.tcl    the clock back annotation (a `zorvant_nlx` child)
//   <revision>.fit.rt     the base design's top-level routing
//
// Every name that reaches the script is quoted as a Tcl list element, so no
// name can run a command there.
#pragma once

#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class DEV_DIE_INFO;
class NLX_ATOM_NETLIST;
class WEP_TABLE_OBJECT;

// The state of one creation run; nothing of it outlives the run.
struct GLT_REVISION_BUILD {
  std::string revision;   // the tap revision, stem of every file written
  std::string glt_file;   // the tap file, as given
  std::string folder;     // the project folder every file is written in
  std::string script;     // the lines of <revision>.tcl, each ending with a line break
  bool compress = false;  // ini glt_compress_revision (this back end writes plain text)
  NLX_ATOM_NETLIST* netlist = nullptr;
  const DEV_DIE_INFO* die_info = nullptr;
  int grid_width = 0;
  int grid_height = 0;
  std::string keep_ip_list;
  // The design's analyzer has no JTAG link: the revision keeps whatever
  // link its source gives the analyzer, and its export takes the link's pins.
  bool new_jtag_pins = false;
  // signal name -> "GLT_GND_<id>", the ground that replaces it in the
  // emptied partitions (filled by the keep file, read by the clock lines).
  std::unordered_map<std::string, std::string> ground_substitutes;
  std::string acquisition_clock;  // the last clock named by the tap file
  std::string back_annotation_file;
  // The targets of the imported location lines (for the periphery lines).
  std::set<std::string> location_assigned;
  // Files written besides the script, in the order written.
  std::vector<std::string> side_files;

  void line(const std::string& text) { script += text + "\n"; }
};

// The instance the tap revision's place region confines: the design's debug
// partition's block ("auto_fab_0" when the design has none).
std::string glt_fabric_instance();

// Whether no analyzer of the design has a JTAG link (a JTAG input with a
// source, or a JTAG output feeding a pin).
bool glt_design_lacks_jtag_link();

// The sections of the script, each on the run's record.
void write_glt_fabric_region(GLT_REVISION_BUILD& build);
void write_mbx_location_constraints(GLT_REVISION_BUILD& build);
void write_glt_empty_keep_file(GLT_REVISION_BUILD& build);
void write_glt_clock_constraints(GLT_REVISION_BUILD& build);
void write_periphery_location_assignments(GLT_REVISION_BUILD& build);

// The lines of the fitter report's global-signal table (rows of
// {key, value}) as clock constraints: GLOBAL_SIGNAL ON per signal and its
// CLOCK_REGION and CLOCK_SPINE, a clock of the analyzer's fabric only where
// it meets the acquisition clock's sectors. `global_signals` holds the
// names given GLOBAL_SIGNAL ON so far and is extended.
void write_report_clock_constraints(GLT_REVISION_BUILD& build, const WEP_TABLE_OBJECT& table,
                                    std::set<std::string>& global_signals);

// Filters the lines of a clock back annotation into the script: location
// lines (a fitter-inserted target dropped, "~pad" taken out of a target that
// names no atom with it) and, with `locations_only` off, the other lines, a CLOCK_SPINE line
// preceded by GLOBAL_SIGNAL ON of its target (dropped for a target replaced
// by a ground). A line that is no Tcl list is dropped.
void import_back_annotation(GLT_REVISION_BUILD& build, const std::string& text, bool locations_only,
                            std::set<std::string>& global_signals);

// Writes the script and the side files of the tap revision `revision` from
// the loaded design (no child runs). False with `why` when no design or
// project is loaded or a file cannot be written.
bool glt_write_revision_files(GLT_REVISION_BUILD& build, std::string* why);

// The whole creation: the files above, then `zorvant_fit -t <revision>.tcl`
// (its exit code posted, not judged: the compile is judged by the database
// it leaves). False with `why` when the files cannot be written or the
// child cannot be run.
bool glt_create_revision_files_and_run(const std::string& revision, const std::string& tap_file, std::string* why);
