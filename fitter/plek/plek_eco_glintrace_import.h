// The careful steps around the import of a separately compiled tap
// partition into the loaded design: preparing the imported state before it
// is stamped in (sites already used, global routes and mappings recorded,
// assignments carried over), rebuilding a recorded global route afterwards,
// putting its mappings back, and tracing the import's legalisation.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "legality/r7m.h"

class ARX_NAMESPACE;
class DEV_DIE_INFO;
class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;
class NLX_RE_ROUTING_MODIFIER;
class RGV_ROUTE_INFO;
class ZHD_PARTITION;
class ZHD_STATE;
struct LUR_RESULT;

// Per global input of the imported partition, the route words from each of
// its sinks up to the route's root, sink first: -1 for the input's own sink,
// a routing element's word (its gid with the top bit, a value below -1) for
// each wire; the lists of several sinks follow each other.
using GLT_SAVED_ROUTES = std::unordered_map<NLX_ATOM_ITERM*, std::vector<int32_t>>;
// Per global input, its atom-to-chip mappings.
using GLT_SAVED_MAPPINGS = std::unordered_map<NLX_ATOM_ITERM*, std::vector<R7M_SYMBOL>>;
// Route word -> record of the live routing that carries it.
using GLT_USED_ROUTE_WORDS = std::unordered_map<int32_t, int32_t>;
// Sources whose clock route collided, each once.
struct GLT_BAD_CLOCK_SOURCES {
  std::vector<NLX_ATOM_OTERM*> sources;
  std::unordered_set<NLX_ATOM_OTERM*> seen;
};

struct GLT_IMPORT_STATE_INPUTS {
  bool debug = false;          // write the imported netlist and routing beside the database
  std::string database_file;   // the dumps are "<database>.netlist" and "<database>.rt"
  std::string partition_name;  // the tap partition (its own sites do not count as used)
  const DEV_DIE_INFO* die = nullptr;
  GLT_SAVED_ROUTES* saved_routes = nullptr;
  R7M_INTERFACE* r7m = nullptr;  // may be null: no mappings are recorded then
  GLT_SAVED_MAPPINGS* saved_mappings = nullptr;
};

// The callback of the partition import, run once the database is loaded
// into `imported` and before it is stamped into the live design: imported
// nodes on sites that another partition's nodes use are unplaced and lose
// their routing (an I/O buffer or pad there is taken out, its input's source
// taking over its fan-out); the routes and mappings of every global input
// are recorded; assignments of kind GLT_IMPORTED_ASSIGNMENT_KIND are copied
// into the live state.
void prepare_imported_glt_state(ZHD_PARTITION* partition, ZHD_STATE& live, ZHD_STATE& imported,
                                const GLT_IMPORT_STATE_INPUTS& inputs);

// The kind of assignment a tap partition carries over into the design.
inline constexpr int GLT_IMPORTED_ASSIGNMENT_KIND = 45;
// Copies every assignment of `kind` of the source namespace into the target
// namespace (targets named again there); answers the number copied.
size_t import_partition_section_assignments(ARX_NAMESPACE& target, const ARX_NAMESPACE& source, int kind);

struct GLT_ROUTE_RESTORE_INPUTS {
  const RGV_ROUTE_INFO* route_info = nullptr;  // tells clock-network wires
  GLT_BAD_CLOCK_SOURCES* bad_clock_sources = nullptr;
};

// Rebuilds the recorded route of `iterm` in the live routing through
// `edit`. A wire that the live routing already uses is not taken: when the
// clock network has begun at or before it, nothing is built and the input's
// source is marked a bad clock source; otherwise only the clock part of the
// route is built. Joining an existing tree at a used wire ends the rebuild.
// True when the whole route was rebuilt (or joined) without a collision.
bool restore_iterm_routing_from_gids(NLX_ATOM_ITERM* iterm, const GLT_SAVED_ROUTES& saved,
                                     GLT_USED_ROUTE_WORDS& used, NLX_RE_ROUTING_MODIFIER& edit,
                                     const GLT_ROUTE_RESTORE_INPUTS& inputs);

// Puts back the recorded mappings of an input whose route was restored.
void apply_iterm_r7m_mappings(R7M_INTERFACE* r7m, NLX_ATOM_ITERM* iterm, const GLT_SAVED_MAPPINGS& saved);

// Debug lines of the import's legalisation: its status and every input
// that failed to route, with both ends' places and names.
void trace_glt_legalize_result(const LUR_RESULT& result, const DEV_DIE_INFO* die);
