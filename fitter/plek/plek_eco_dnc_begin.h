// The begin stage and the mid-compile stages of the divide-and-conquer
// stage driver (`eco post_apl_partition_flow <stage>`): the set-up of the
// partitioned design (the split or the planned partitions, the shell,
// virtual pins, regions, clocks, the other partitions emptied), the
// partitioning at post_watm or post_bsyn, and the region constraints of the
// constraint stages. The entry and the dispatch are in plek_eco_dnc.cpp.
#pragma once

#include <string>

#include <tcl.h>

#include "plek_eco_dnc.h"
#include "plek_eco_dnc_eplace.h"

// Dispatch rule 1: the begin stage (and load_gids). Every step this build
// lacks that the switches call for is named before anything changes.
DNC_STAGE_OUTCOME dnc_begin_stage(int id, const std::string& stage, const DNC_FLOW_SWITCHES& switches);
// Dispatch rule 2: the partitions dissolved at post_bsyn.
DNC_STAGE_OUTCOME dnc_dissolve_at_post_bsyn(const std::string& stage, const DNC_FLOW_SWITCHES& switches);
// Dispatch rule 5: the trial partitioning at post_watm of the post_bsyn flow.
DNC_STAGE_OUTCOME dnc_trial_partitioning(const std::string& stage, const DNC_FLOW_SWITCHES& switches);
// Dispatch rule 6: the partition region constraints widened at post_apl_ble.
DNC_STAGE_OUTCOME dnc_remove_regions_at_post_apl_ble(const std::string& stage, const DNC_FLOW_SWITCHES& switches);
// Dispatch rule 7: the partitions made at post_watm or post_bsyn.
DNC_STAGE_OUTCOME dnc_mid_compile_partitioning(int id, const std::string& stage, const DNC_FLOW_SWITCHES& switches);
// The timing refresh of the stages: the netlist marked modified and a quick
// analysis of the timing netlist (made when there is none).
void dnc_timing_refresh();
// Dispatch rule 10: the missing region constraints of an active flow.
DNC_STAGE_OUTCOME dnc_constraint_stage(int id, const std::string& stage, const DNC_FLOW_SWITCHES& switches);

namespace PLEK_DNC {
// The id of the "dcp_" partition with the most nodes (the first of equals);
// -1 when there is none.
int get_largest_dnc_partition();
}  // namespace PLEK_DNC
