// The protection of the partition boundaries at the starts of routing,
// retiming and finalization: the partition blackboxes lose their model
// linkers, the virtual pins become don't-touch, and a callback keeps their
// edge delays after every delay annotation.
#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_dnc_grid.h"
#include "plek_eco_dnc_helpers.h"
#include "plek_eco_dnc_shell.h"
#include "plek_eco_dnc_stages.h"
#include "plek_eco_dnc_vpins.h"
#include "plek_eco_lur.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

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
  if (design)
    for (const auto& p : design->partitions()) {
      if (!p || !p->get_netlist()) continue;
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

  // The switches of the step.
  const bool unlink = cfg_is_on("dnc_flow_init_unlink_partitions", true);
  const bool dont_touch = cfg_is_on("dnc_finalize_vpin_dont_touch", true);
  const bool callback = cfg_is_on("dnc_vpin_callback", true);

  if (unlink) {
    // Only the empty user partitions lose their links; the partitions of
    // the flow keep theirs (their exports need them).
    if (design && TREN_ENV::get_env()) {
      // An edit context made only for this step goes with it: the fitter's
      // own phases follow.
      const bool had_context = PLEK_ECO_LUR::exists();
      for (const std::string& name : PLEK_DNC::cleanup_bbox_model_linkers(*PLEK_ECO_LUR::get_instance()))
        PLEK_DEBUG("{}: unlinked the box of the empty partition {}", stage, name);
      if (!had_context) PLEK_ECO_LUR::destroy();
    }
    cfg_set_on("disable_brise");
  }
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
