// The virtual pins at the stages of a partition compile: the export modifier
// around each export of a compiled partition, the post-processing at the
// end of the compile, the removal with reroute after routing and the
// removal after placement.
#include "cfg/cfg.h"
#include "plek_eco_dnc_helpers.h"
#include "plek_eco_dnc_merge.h"
#include "plek_eco_dnc_vpins.h"
#include "plek_eco_lur.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"

namespace PLEK_ECO_DNC {

std::unique_ptr<DNC_EXPORT_MODIFIER> dnc_vpin_export_modifier(const std::string& partition)
{
  ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  ZHD_PARTITION* p = design ? design->find_partition(partition) : nullptr;
  if (!p) return nullptr;
  return std::make_unique<DNC_EXPORT_MODIFIER>(p);
}

bool dnc_vpins_remove_after_router()
{
  return cfg_is_on("dnc_flow_vpins", false) && cfg_is_on("dnc_svt_remove_wireluts", cfg_is_on("dnc_flow_svt", false)) &&
         cfg_is_on("dnc_flow_vpins_remove_vpins_after_router", true) &&
         !cfg_is_on("dnc_flow_vpins_remove_vpins_after_placer", false);
}

DNC_VPIN_END_OUTCOME dnc_vpin_end_processing(bool remove_after_router, Tcl_Interp* interp)
{
  DNC_VPIN_END_OUTCOME out;
  if (!remove_after_router) {
    out.update_timing = dnc_post_merge_vpin_processing(cfg_is_on("dnc_flow_place", false));
    return out;
  }
  PLEK_DNC::dnc_report_fmax("DNC Remove VPINS Before");
  PLEK_ECO_LUR::destroy();
  out.reroute = dnc_remove_and_reroute_vpins(interp);
  out.removed = true;
  PLEK_DNC::dnc_report_fmax("DNC Remove VPINS After");
  return out;
}

bool dnc_vpins_after_placer()
{
  if (!cfg_is_on("dnc_flow_vpins_remove_vpins_after_placer", false)) return false;
  return dnc_post_merge_vpin_processing(true);
}

void dnc_merge_vpin_processing(bool allow_removal)
{
  // The svt flow keeping its pins takes out only those without routing.
  if (cfg_is_on("dnc_flow_svt", false) && !cfg_is_on("dnc_svt_remove_all_vpins", true)) {
    (void)dnc_remove_unrouted_vpins();
    return;
  }
  (void)dnc_post_merge_vpin_processing(allow_removal);
}

}  // namespace PLEK_ECO_DNC
