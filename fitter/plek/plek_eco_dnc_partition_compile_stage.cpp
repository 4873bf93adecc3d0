// The set-up of the partitioned design at the begin stage of a compile,
// from the locking of the placed virtual pins on (see
// plek_eco_dnc_partition_compile.h).
#include <optional>

#include "cfg/cfg.h"
#include "plek_eco_dnc_grid.h"
#include "plek_eco_dnc_partition_compile.h"
#include "plek_eco_dnc_top_routing.h"
#include "plek_eco_dnc_vpins.h"
#include "plek_eco_lur.h"
#include "plek_utils.h"

namespace {

DNC_STAGE_OUTCOME refused(const std::string& stage, const std::string& why)
{
  return {false, safe_format("ECO: post_apl_partition_flow {}: {}", stage.empty() ? std::string("begin") : stage, why)};
}

// The first step of the set-up this build does not have, in the order the
// set-up runs them, or nothing.
std::optional<std::string> first_missing_step(int id, bool split_here, bool run_jiv, bool plain)
{
  if (!split_here) return "assigning the partitions to regions (dnc_assign_partitions_to_regions)";
  if (run_jiv && plain) return "the clock allocation of a partition compile (dnc_clocks_run_jiv)";
  if (!plain && cfg_is_on("dnc_svt_largest", false) && id >= 0)
    return "the choice of the largest partition (get_largest_dnc_partition)";
  return "trimming the partition regions (dnc_trim_regions)";
}

}  // namespace

DNC_STAGE_OUTCOME PLEK_DNC::dnc_set_up_partitioned_design(int id, const std::string& stage, bool split_here,
                                                          Tcl_Interp* interp)
{
  const bool svt = cfg_is_on("dnc_flow_svt", false), km = cfg_is_on("dnc_flow_km", false);
  const bool plain = !svt && !km;
  const bool monolithic = cfg_is_on("dnc_flow_regions", false) || cfg_is_on("dnc_flow_vpins", false);
  const bool run_jiv = id >= 1 && !monolithic && plain && cfg_is_on("dnc_flow_run_jiv", true);
  // Every step is checked before anything changes.
  if (const std::optional<std::string> missing = first_missing_step(id, split_here, run_jiv, plain))
    return refused(stage, *missing +
                              " is not built yet, so the stage cannot set up the partitioned design; the "
                              "design is unchanged");
  // The set-up proper, in order; the steps of this file are the virtual-pin
  // stubs, the clock routing and the emptying of the other partitions.
  PLEK_ECO_DNC::lock_nodes_at_gid(false);
  PLEK_ECO_DNC::lock_nodes_at_gid(true);
  const PLEK_ECO_DNC::PARTITION_INFO grid;
  if (!grid.ok()) return refused(stage, grid.error);
  PLEK_ECO_LUR& eco = *PLEK_ECO_LUR::get_instance();
  if (run_jiv && plain)
    if (const DNC_CLOCK_ROUTING_OUTCOME clocks = dnc_route_clocks_to_shell(eco); !clocks.ok())
      return refused(stage, clocks.why);
  if (id >= 1 && plain) {
    cfg_set_on("routing_region_dnc_vpins");
    const DNC_STUB_OUTCOME stubs = create_vpin_stub_routing(grid);
    if (stubs.failed > 0) PLEK_DEBUG("Failed to create stubs for {} vpins", stubs.failed);
    if (const TOP_ROUTING_OUTCOME saved = DNC_TOP_ROUTING().save_top_routing(); !saved.ok)
      return refused(stage, saved.why);
  }
  if (cfg_is_on("dnc_zsf_empty_others_initial", true) && id >= 0 && !monolithic)
    if (const DNC_EMPTY_OTHERS_OUTCOME emptied = dnc_zsf_empty_other_partitions(eco, id, interp); !emptied.ok())
      return refused(stage, emptied.why);
  return {};
}
