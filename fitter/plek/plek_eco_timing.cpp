// Timing updates of the design loaded for engineering changes, and the
// routing of new connections at the end of an ECO script.
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "gen/gen.h"
#include "plek_eco_commit.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "timing/kem.h"
#include "timing/wiv.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

constexpr int k_snapshot_routed = 9;

}  // namespace

bool check_tlp_routing()
{
  // The translation-unit port map lists, per driven input port, the routing
  // entries the timing expects. This build has no translation-unit library,
  // so no port has entries and there is nothing to compare.
  return true;
}

void update_timing(bool full, bool pre_check)
{
  GEN_PROFILER profile(PLEK_TAG, "update_timing");
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) PLEK_INTERNAL_ERROR("env");
  if (!env->wiv_is_on()) {
    PLEK_DEBUG("OPTIMIZE_TIMING is off - skipping update_timing!");
    return;
  }
  if (pre_check && cfg_is_on("eco_update_timing_pre_check", true)) {
    GEN_PROFILER pre(PLEK_TAG, "update_timing_pre_check");
    if (get_eco_state().run_idat && !check_tlp_routing()) {
      PLEK_DEBUG("Design is not fully routed - cannot perform full timing update!");
      return;
    }
  }
  reset_eco_lur();

  KEM_MANAGER* manager = KEM_MANAGER::get();
  if (full || !manager->get_kem_netlist()) {
    PLEK_DEBUG("ECO: UPDATE_TIMING: indicate_that_atom_netlist_is_modified full rebuild");
    env->set_full_update_flag(true);
    env->indicate_that_atom_netlist_is_modified();
    TREN_WIV_UTILITY* wiv = env->get_wiv_utility_or_create_if_necessary(0, 3, 5);
    if (!wiv) {
      post_eco_error("ECO: timing was not updated: %s", env->last_error());
      return;
    }
    wiv->perform_quick_timing_analysis();
  }

  KEM_NETLIST* kem = manager->get_kem_netlist();
  if (!kem) PLEK_INTERNAL_ERROR("kem_netlist");
  KEM_CORNER_MANAGER* corners = kem->get_corner_manager();
  const KEM_TIMING_MODEL default_model = KEM_TIMING_MODEL::create_default_timing_model(nullptr, 0, false);
  if (corners->get_current_corner() != corners->find_corner(default_model)) corners->change_corner(default_model);

  if (cfg_is_on("eco_update_timing_fmax_summary", true)) {
    WIV_ACCESSORIES* acc = wiv_get_accessories();
    if (!acc) PLEK_INTERNAL_ERROR("wiv_accessories");
    acc->report_fmax_summary("ECO update_timing", true);
  }
  if (cfg_is_on("eco_update_timing_do_wiv_style_analysis", false)) {
    WIV_ACCESSORIES* acc = wiv_get_accessories();
    if (!acc) PLEK_INTERNAL_ERROR("wiv_accessories");
    acc->run_style_analysis(0, 0, true);
  }
}

void update_timing_in_retimer_mode()
{
  const std::string name = ZHD_ROOT::get().get_current_snapshot_name();
  if (snapshot_enum_from_name(name) != k_snapshot_routed) {
    PLEK_DEBUG("Update timing in retimer mode is only supported for the routed snapshot");
    return;
  }
  // The retimer library that supplies the timing models of retimer mode is
  // not part of this build: say so and leave timing as it is.
  post_tcl_message("warning", "%s",
                   "ECO: the retimer library is not available; timing was not updated in retimer mode.");
}

bool commit_eco_routing()
{
  // The incremental router's connection collection needs the
  // translation-unit port map, which this build does not have. The routing
  // is left unchanged and the caller is told.
  post_eco_error("%s", "ECO: routing of new connections (eco_mimic_legacy_legalize) is not available in this build; "
                       "the routing is unchanged.");
  return false;
}
