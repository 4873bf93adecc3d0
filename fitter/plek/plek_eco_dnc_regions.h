// Placement regions of the divide-and-conquer partitions: every partition
// of a split becomes a region of the fitter's region list, named after the
// partition, and its nodes are locked to the partition's box with a location
// constraint that refers to that region; the nodes outside every partition
// join the root region "root_gowen" over the whole device. The stages of a
// partition compile add the constraints that nodes lack, narrow them
// (trimming, virtual-pin banks) and widen them again.
//
// The regions of the flow live in the design's location-constraint table
// (NLX_LOCATION_CONSTRAINTS): an entry of its region list per region, found
// by name (the first entry of a name counts), with no boxes of its own; a
// node is a member of a region when its constraint refers to the region,
// and its locked box is where it may go. So trimming narrows and the
// removal widens the members' boxes without touching the regions.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "plek_eco_dnc_eplace.h"
#include "plek_eco_dnc_grid.h"

class NLX_ATOM_NODE;
class NLX_LOCATION_CONSTRAINTS;

namespace PLEK_DNC {

inline constexpr const char* DNC_ROOT_REGION = "root_gowen";

// What a region step did, for messages and tests.
struct DNC_REGION_COUNTS {
  size_t regions = 0;      // regions created
  size_t constrained = 0;  // nodes that took the region constraint beside what they had
  size_t clipped = 0;      // nodes whose present box was clipped to the region's box
  size_t replaced = 0;     // nodes whose present box missed the region's box: replaced by it
  size_t unassigned = 0;   // regions-only mode: nodes outside every box
};

// The first entry of the region list named `name`; -1 when none.
int dnc_region_index(const NLX_LOCATION_CONSTRAINTS& table, const std::string& name);
// The name of the region a node's constraint refers to; "" when none.
std::string dnc_node_region_name(const NLX_ATOM_NODE* node);

// One region per partition of the grid (partition mode: the design's "dcp_"
// partitions; regions-only mode, ini dnc_regions_only: the nodes whose
// early-placement location lies in a partition box) and the root region,
// each member locked to its box. Refused (nothing changed) without a
// loaded design.
DNC_STEP dnc_assign_partitions_to_regions(const PLEK_ECO_DNC::PARTITION_INFO& grid,
                                          DNC_REGION_COUNTS* counts = nullptr);

// Locks the nodes to `box` in region `region` (-1 for none): beside the
// node's present constraint when both can hold, else its present box
// clipped to `box`, else `box` alone. With ini dnc_regions_only_assign_ffs
// (read once per process) only registers are constrained.
void add_regions_only_ff_constraints(const std::vector<NLX_ATOM_NODE*>& nodes, const std::string& name, int region,
                                     const DEV_BOX& box, DNC_REGION_COUNTS* counts = nullptr);

// The nodes of partition `id` (0: every partition) that are not members of
// their partition's region get its constraint; then the regions are
// trimmed (unless dnc_flow_regions).
DNC_STEP dnc_add_missing_partition_region_constraints(int id, DNC_REGION_COUNTS* counts = nullptr);

// Narrows the partition regions' constraints on a grid of one column or one
// row: the competitive trim (dnc_trim_regions_competitive) and the
// virtual-pin bank reservation (dnc_reserve_vpin_regions). The number of
// nodes whose box was narrowed.
size_t dnc_trim_regions(const PLEK_ECO_DNC::PARTITION_INFO& grid);

// Partition p's box less the virtual-pin banks of depth d along its inner
// borders (grids of one column or one row).
DEV_BOX dnc_banked_box(const PLEK_ECO_DNC::PARTITION_INFO& grid, int p, int depth);

// Widens every constraint that holds a node to its partition's box, or to
// the banked box, to the whole device, keeping the node's region (grids of
// one column or one row). The number widened.
size_t remove_partition_region_constraints(const PLEK_ECO_DNC::PARTITION_INFO& grid);

}  // namespace PLEK_DNC
