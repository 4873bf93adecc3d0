// The protection of the partition boundaries at the starts of routing,
// retiming and finalization: the partition blackboxes lose their model
// linkers, the virtual pins become don't-touch, and a callback keeps their
// edge delays after every delay annotation.
#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_dnc_grid.h"
#include "plek_eco_dnc_helpers.h"
#include "plek_eco_dnc_stages.h"
#include "plek_eco_dnc_vpins.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"

namespace {

DNC_STAGE_OUTCOME missing(const std::string& stage, const std::string& what, const std::string& step)
{
  return {false, safe_format("ECO: post_apl_partition_flow {}: {} is not built yet, so the stage cannot {}; the "
                             "design is unchanged",
                             stage, what, step)};
}

}  // namespace

bool dnc_is_late_vpin(const NLX_ATOM_NODE* node)
{
  if (!node->is_lcell_comb()) return false;
  const ARX_INSTANCE_NAME* name = node->get_instance_name();
  return name && !name->get_hierarchy_equivalent() && name->get_unit_name().starts_with("vpin_dnc");
}

DNC_STAGE_OUTCOME dnc_late_vpin_protection(const std::string& stage)
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  std::vector<NLX_ATOM_NODE*> vpins;
  bool dnc_boxes = false;
  if (design)
    for (const auto& p : design->partitions()) {
      if (!p || !p->get_netlist()) continue;
      if (!p->is_top() && PLEK_ECO_DNC::is_dnc_partition(p.get())) dnc_boxes = true;
      for (NLX_ATOM_NODE* n : p->get_netlist()->nodes(NLX_TRAVERSE_LOCAL))
        if (dnc_is_late_vpin(n)) vpins.push_back(n);
    }
  std::vector<NLX_ATOM_ID> driven;
  for (const NLX_ATOM_NODE* n : vpins)
    for (const NLX_ATOM_ITERM* in : n->iterms())
      if (in->get_source(NLX_TRAVERSE_FLATTEN)) {
        driven.push_back(n->get_id());
        break;
      }

  // What this build lacks, before anything changes.
  const bool unlink = cfg_is_on("dnc_flow_init_unlink_partitions", true);
  const bool dont_touch = cfg_is_on("dnc_finalize_vpin_dont_touch", true);
  const bool callback = cfg_is_on("dnc_vpin_callback", true);
  if (unlink && dnc_boxes)
    return missing(stage, "removing the model linkers of the partition blackboxes (cleanup_bbox_model_linkers)",
                   "protect the partition boundaries");

  if (unlink) cfg_set_on("disable_brise");
  if (dont_touch) {
    for (NLX_ATOM_NODE* n : vpins) n->set_bit(NLX_ATOM_BITS_DONT_TOUCH);
    PLEK_DEBUG("Added DT flags to {} vpins", vpins.size());
  }
  if (callback) {
    cfg_set_off("sta_detect_stale_res");
    (void)PLEK_ECO_DNC::dnc_register_vpin_sdc_restore(std::move(driven));
  }
  return {};
}
