// Where a partition state can sit on the device: the search for the origins
// its placement fits at cell for cell, the origin query, the check of one
// origin, the check of how much of its routing survives a move, and the
// removal of its placement.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <tcl.h>

#include "plek_core_grid.h"
#include "plek_eco_reports.h"

class OBIK_ARGS;
class NLX_ATOM_NETLIST;
class ZHD_PARTITION;

// The box that the clock trees feeding the partition's clock inputs reach,
// cut to `start`; nothing when the partition has no clock input (or no
// routed clock). A clock reaching several sectors counts with the box around
// them.
std::optional<CORE_BOX> partition_clock_region(const NLX_ATOM_NETLIST* default_netlist, const CORE_BOX& start);

// Why the placement of `state_netlist` cannot move so that its placed box
// starts at `origin`; nothing when it can. Changes nothing.
std::optional<std::string> can_relocate_partition(const ZHD_PARTITION* partition, const NLX_ATOM_NETLIST* state_netlist,
                                                  const NLX_ATOM_NETLIST* default_netlist, const CORE_GRID& grid,
                                                  std::pair<int16_t, int16_t> origin,
                                                  const std::optional<CORE_BOX>& clock_region);

// Merges adjacent regions of one orientation into larger ones, never across
// a sector start.
std::vector<CORE_BOX> merge_compatible_regions(const std::vector<CORE_BOX>& regions,
                                               const JIV::SECTOR_SPACE_TRANSFORM& sectors);

// The debug dumps of the origin search: the core grid and the reference
// placement grid, each with the hash of its schema in front.
std::string serialize_core_grid(const CORE_GRID& grid);
std::string serialize_placement_grid(const PLACEMENT_GRID& grid);

// The rows of the compatible-regions table: "(x0,y0)", "(x1,y1)", the
// orientation, and the partition, x0 and y0 that its relocation action takes.
std::vector<std::vector<PLEK_ECO_REPORT_CELL>> compatible_region_rows(const std::vector<CORE_BOX>& regions,
                                                                     const std::string& orientation,
                                                                     const std::string& partition);

// The words.
bool handle_partition_get_origin(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_partition_find_compatible_origins(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_partition_can_relocate_to(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_partition_check_routing_compatibility(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_partition_unplace(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_partition_add_interface_wireluts(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_partition_annotate_pr_wireluts_r7m(Tcl_Interp* interp, const OBIK_ARGS& args);
