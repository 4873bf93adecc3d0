// The invariant-routing words of the partition states: saving the routing of
// chosen sources in the invariant-routing file and loading it at another
// place, translating routing to another origin (a dry run that counts, and a
// stitching into the live routing), and resolving the conflicts that
// translated routing leaves behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <tcl.h>

#include "dev/dev_location.h"
#include "plek_eco_stamp_routing.h"

class OBIK_ARGS;
class RGV_PLACE_INFO;

// The words (arguments as the eco command line gives them).
bool handle_save_invariant_routing(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_load_invariant_routing(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_try_routing_translation(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_translate_and_stitch_routing(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_finalize_translated_routing(Tcl_Interp* interp, const OBIK_ARGS& args);

// The work behind them; false after a posted error.
bool save_invariant_routing(const std::string& sources, const std::string& file);
bool load_invariant_routing(const std::string& file, const std::string& x, const std::string& y);
bool translate_and_stitch_routing(const std::string& sources, const std::string& x, const std::string& y);

// The x position of the device's zipper column, when it has one.
std::optional<double> stamp_zipper_position();

// The routing of the sources as a route-match forest at the destination
// (`dest_x` negative: mirrored), excluded sinks pruned.
ROUTE_MATCH_FOREST build_translated_route_forest(const RGV_ROUTE_INFO* route_info,
                                                 const MOJ_RE_GID_TO_RTL_MAPPER* mapper,
                                                 const NLX_RE_ROUTING& routing, const ROUTING_SOURCES& sources,
                                                 const REGISTER_MAP& registers, int16_t origin_x, int16_t origin_y,
                                                 int16_t dest_x, int16_t dest_y);

struct TRANSLATION_COUNTS {
  uint64_t sources = 0;
  uint64_t destinations = 0;
  uint64_t untranslated_wires = 0;
  uint64_t untranslated_paths = 0;
  uint64_t conflicting_wires = 0;
  uint64_t conflicting_paths = 0;
};
// Counts of a translation; conflicts only when the set of elements in use is given.
TRANSLATION_COUNTS count_translation(const ROUTE_MATCH_FOREST& forest,
                                     const boost::unordered_flat_set<int32_t>* in_use);

// The ports at the translated place (null when there is none); the
// untranslated port goes to `untranslated`.
NLX_ATOM_OTERM* translate_source_port(PLACE_DB* db, const RGV_PLACE_INFO* place, const NLX_ATOM_NETLIST* netlist,
                                      const PLEK::OUT_PORT& port, int dest_x, int dest_y,
                                      NLX_ATOM_OTERM** untranslated);
NLX_ATOM_ITERM* translate_sink_port(PLACE_DB* db, const RGV_PLACE_INFO* place, const NLX_ATOM_NETLIST* netlist,
                                    const std::optional<double>& zipper, const PLEK::IN_PORT& port, int origin_x,
                                    int origin_y, int dest_x, int dest_y, NLX_ATOM_ITERM** untranslated);

// Port equivalences of the LCELL and logic-module atoms sharing an ALE: no
// answer when none applies; a null answer when one applies but finds no port.
std::optional<NLX_ATOM_ITERM*> map_ale_input_port(bool from_lcell, bool from_logic_module, bool high_input,
                                                  PLACE_DB* db, DEV_GID location, int type);
std::optional<NLX_ATOM_OTERM*> map_ale_output_port(bool from_lcell, bool from_logic_module, PLACE_DB* db,
                                                   DEV_GID location, int type);
// One mapping name of a logic-module input by its port type (none for others).
void set_logic_module_port_name(NLX_ATOM_ITERM* iterm, int port_type);

struct FINALIZE_COUNTS {
  uint64_t removed_paths = 0;
  uint64_t removed_trees = 0;
};
// Keeps the first tree in root order that claims a routing element: later
// trees lose the sinks below an element already claimed, or the whole tree
// when such a branch ends without a sink.
FINALIZE_COUNTS finalize_translated_routing(NLX_RE_ROUTING& routing);
