// Early-placement locations for a divide-and-conquer split: the partition
// creation cuts every node out by its early-placement location, so before
// it the nodes get one, from the cache file "dnc_eplace_cache.txt", the
// custom partitions file "dnc_custom_partitions.txt", a fake placement or a
// run of early placement (`eco run apl`) steered by the partitioner's cut
// file "partitioner_cuts.txt"; nodes still without one get a neighbour's,
// their constraint's or the device's centre.
//
// The readers check every line they use: a number field that is not a
// decimal number, or does not fit, refuses the whole file with
// "<file>:<line>: <reason>" before any location changes.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tcl.h>

#include "dev/dev_clock.h"
#include "place/place_partition.h"

class NLX_ATOM_NODE;
class NLX_ATOM_NETLIST;

namespace PLEK_DNC {

// What a step did: ok, or why not.
struct DNC_STEP {
  bool ok = true;
  std::string why;
  static DNC_STEP fail(std::string reason) { return {false, std::move(reason)}; }
};

// The partitionable nodes of the flow: atoms the partitioner places (core
// atoms), never hierarchy nodes, pads, IO buffers or PLLs.
bool dnc_is_core_node(const NLX_ATOM_NODE* node);
// Every node of the loaded design in the flow's order (into blocks).
std::vector<NLX_ATOM_NODE*> dnc_all_nodes();

// The partitioner's cut file: "X <cut> 20 1" per x cut, then "Y <cut> 20 1".
DNC_STEP write_partitioner_cuts(const std::string& path);
// The early placer's scaling file: "X <cut-1> <f> 0", then "Y <cut-1> <f> 0"
// (f = dnc_apl_scaling_factor, default 20).
DNC_STEP write_apl_floorplan_scaling(const std::string& path);
// The scaling file of this process, "apl_floorplan_scaling.<process id>.txt"
// (processes of the flow share the working folder), set as ini
// apl_floorplan_scaling_file, which early placement reads.
std::string dnc_floorplan_scaling_file();

// "dnc_eplace_cache.txt": "<atom id>,<x>,<y>" per located node ("%f").
DNC_STEP write_eplace_cache();
// Restores the locations of the cache file. `loaded` false when there is no
// file (nothing changes); a bad line refuses the file with file:line.
DNC_STEP read_eplace_cache(bool* loaded);

// "dnc_custom_partitions.txt": point rules "<node>,<x>,<y>" and pattern rules
// "<regex>,<partition>". `loaded` false when there is no file.
DNC_STEP load_custom_partitions(bool* loaded);

// Gives the nodes their early-placement locations (the decision order of
// the split: fake placement, cache, custom file, early placement with the
// partitioner or the floorplan scaling). `placed` (when given) tells
// whether early placement ran for them.
DNC_STEP run_partitioner(Tcl_Interp* interp, bool* placed = nullptr);
// Whether run_partitioner, as the settings stand, leaves the netlist as it
// is (the partitioner alone, or the fake placement: early-placement
// locations and the timing netlist are all they set).
bool dnc_partitioner_leaves_netlist();

// After early placement with the floorplan scaling: refused, naming the
// cells, when a cell of the cut grid holds more core atoms (by their
// early-placement locations) than its share, in proportion to its core
// sites, by more than ini dnc_apl_max_imbalance percent (default 10).
DNC_STEP check_early_placement_balance();

// The cut grid of the split over the die, each cell's core sites and the
// allowed excess over a share (ini dnc_apl_max_imbalance, percent).
struct DNC_BALANCE_GRID {
  PLACE_CUT_GRID grid;
  std::vector<int64_t> capacity;
  int percent = 10;
};
// Refused with the reason when there is no grid, no device or the
// percentage is below 0.
DNC_STEP dnc_balance_grid(DNC_BALANCE_GRID* out);
// The cells (indices) whose load exceeds their share of the total load, in
// proportion to their capacity, by more than `percent` percent and one atom
// (in increasing order); `shares` (when given) gets every cell's share.
// None when there is no capacity or no load.
std::vector<size_t> dnc_cells_over_share(const std::vector<int64_t>& capacity, const std::vector<int64_t>& load,
                                         int percent, std::vector<double>* shares = nullptr);

// Runs early placement (`eco run apl`) for its locations only
// (murl_apl_locations_only): nothing is routed and every atom it placed
// goes back to unplaced. Refused with the command's result.
DNC_STEP run_early_placement(Tcl_Interp* interp);
// Early placement from scratch (ini dnc_zsf_flow_run_apl_from_scratch, on
// by default): every node loses its location, then early placement without
// the partitioner gives new ones.
DNC_STEP dnc_zsf_flow_run_apl_from_scratch(Tcl_Interp* interp);

// Proposed locations of unlocated nodes from their single sink, first
// located driver or first located sink, repeated until nothing changes;
// chains share the location of their first atom.
void dnc_propagate_eplace_xy(std::unordered_map<NLX_ATOM_NODE*, std::pair<int, int>>* locations);
// The partitionable nodes without a location; those locked to one location
// get it meanwhile.
int count_nodes_without_eplace_location();
// Gives every partitionable node a location: a rerun of early placement
// (dnc_rerun_apl and `allow_rerun`), the propagation, then the centre of its
// location constraint or of the device.
DNC_STEP set_missing_eplace_locations(Tcl_Interp* interp, bool allow_rerun);

}  // namespace PLEK_DNC
