// The virtual-pin step's pass through the min-cost-flow placer.
#include "plek_eco_dnc_vpins.h"
#include "plek_vpin_flow.h"

namespace PLEK_ECO_DNC {

bool run_vpin_flow_placer(const VPIN_FLOW_PLACER_INPUT& input, std::string* why)
{
  if (!fill_vpin_device_cache()) {
    if (why) *why = "no device is loaded";
    return false;
  }
  const VPIN_FLOW_SPLIT split = vpin_flow_split(input.info, vpin_device_cache().die_info);
  VPIN_FLOW_PLACER placer(input.mark_used, input.is_available, split, input.crossings, input.banks,
                          input.assigned_sources, input.inner_oterms, input.inner_iterms, input.key_use_counts,
                          input.xlimit, input.ylimit, vpin_flow_records());
  const bool ok = placer.run();
  if (!ok && why) *why = placer.failure_reason();
  return ok;
}

}  // namespace PLEK_ECO_DNC
