// The import of a compiled tap partition into the loaded design: the
// database (<revision>.zdb) that the tap revision's compile exported, and
// its side file (<revision>.zdb.extra: the tap file, the acquisition
// clocks). The partition's content replaces the design's debug partition;
// nodes on sites the design uses are placed again, the global routes of the
// partition come back where they do not collide, the acquisition clocks of
// the side file are connected, the taps of the tap file are made (as
// `eco process_glt` makes them, pipeline registers included) and the whole
// is legalised.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class ARX_NAMESPACE;
class NLX_ATOM_NETLIST;
class NLX_RE_ROUTING;
struct GLT_SIDE_ASSIGNMENT;
struct GLT_SIDE_FILE;
struct Tcl_Interp;

// The assignment-library codes of the analyzer's settings: the section of
// the imported partition's setting (ARX_ASGN_PARTITION_SETTING "on"), the
// project's logic-analyzer section and its enable (with ARX_ASGN_GLT_FILE).
inline constexpr int GLT_IMPORTED_SETTING_SECTION_KIND = 37;
inline constexpr int GLT_ANALYZER_SECTION_KIND = 20;
inline constexpr int GLT_ANALYZER_ENABLE_TYPE = 1735;

// What one import did.
struct GLT_IMPORT_REPORT {
  bool imported = false;        // the database's content is in the design
  size_t side_connections = 0;  // acquisition clocks connected from the side file
  size_t restored_routes = 0;   // global inputs whose saved route came back
  size_t bad_clocks = 0;        // clock sources whose saved route collided
  size_t rerouted_clocks = 0;   // of them, taken out and allocated again
  size_t grounded = 0;          // acquisition inputs tied to ground before the taps
  size_t assignments = 0;       // partition assignments re-created from the side file
  size_t floating_pipeline_registers = 0;  // of the partition, on wires no route used: unplaced
  // JTAG pins the partition brought that became pins of the design:
  // "<pin> (<box port>)", in port order.
  std::vector<std::string> new_jtag_pins;
};

// The partition the import fills: the design's debug partition, else
// "auto_fab_0".
std::string glt_import_partition_name();

// Reads "<database>.extra" from the project folder; a missing file is no
// error (nothing read). False with `why` ("<file>:<line>: ...") for a
// malformed line.
bool glt_read_import_side_file(const std::string& database, GLT_SIDE_FILE* side, std::string* why);

// Re-creates each assignment line of a side file on the root instance of
// every partition of its name (none for a name no partition has); answers
// the number created.
size_t glt_create_partition_assignments(const std::vector<GLT_SIDE_ASSIGNMENT>& assignments);

// The imported partition's setting: ARX_ASGN_PARTITION_SETTING "on" on the
// root instance of its namespace; true when made.
bool glt_create_imported_partition_setting(ARX_NAMESPACE& partition_names);

// The project's logic analyzer uses `tap_file` and is on: the settings
// USE_GLINTRACE_FILE and ENABLE_GLINTRACE ON (exported to the settings file;
// none for an empty name) and, in the design's logic-analyzer section (made
// when there is none), the tap file and the enable.
bool glt_create_tap_file_assignments(Tcl_Interp* interp, const std::string& tap_file);

// Pipeline registers of the partition's netlist placed on a wire that no
// route of the design uses are unplaced (and the routes of every unplaced
// node erased), for the legalisation to place; answers how many.
size_t glt_unplace_floating_pipeline_registers(NLX_RE_ROUTING& routing, NLX_ATOM_NETLIST& partition);

// The import. Refused with `why`, the design unchanged, when no design is
// loaded, the database or the tap file is missing or lies outside the
// project folder, or the side file is malformed. A failure after the
// database came in (report->imported) says so: the design then holds the
// partition and must be loaded again to drop it; no file is changed.
bool glt_import_tap_partition(const std::string& database, const std::string& tap_file, GLT_IMPORT_REPORT* report,
                              std::string* why);
