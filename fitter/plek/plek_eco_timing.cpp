// Timing updates of the design loaded for engineering changes, and the
// routing of new connections at the end of an ECO script.
#include <memory>
#include <string>
#include <vector>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "gen/gen.h"
#include "lur/lur.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_commit.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "timing/kem.h"
#include "timing/timing_model.h"
#include "timing/wiv.h"
#include "x3n3/x3n3.h"
#include "zhd/zcu_framework.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"
#include "zhd/zhd_retime.h"
#include "zhd/zhd_timing_analysis.h"

namespace {

constexpr int k_snapshot_planned = 6;
constexpr int k_snapshot_routed = 9;
constexpr int k_snapshot_final = 12;

std::string node_short_name(const NLX_ATOM_NODE* node)
{
  if (const ARX_INSTANCE_NAME* name = node->get_instance_name()) return name->get_short_hpath();
  return safe_format("atom{}", node->get_id());
}

}  // namespace

// The process's bundle when it belongs to the loaded design; otherwise one
// made in `own` for the call, its port map derived from placement (the
// entries the process's bundle would hold).
static HEVX_BUNDLE* design_bundle(TREN_ENV* env, std::unique_ptr<HEVX_BUNDLE>& own)
{
  NLX_DESIGN* chip = &env->get_nlx_design();
  HEVX_BUNDLE* bundle = HEVX_BUNDLE_SINGLETON::get_bundle();
  if (bundle && bundle->get_port_map_db()->chip() == chip) return bundle;
  own = std::make_unique<HEVX_BUNDLE>(chip);
  return own.get();
}

namespace {

// Atoms whose place is the periphery (pads, their buffers, clock buffers,
// PLLs, JTAG): their connections may disagree with the port map without
// making the core's timing meaningless.
bool must_be_in_periphery(const NLX_ATOM_NODE* node)
{
  return node->is_io() || node->is_clkbuf() || node->is_pll() || node->is_jtag();
}

}  // namespace

bool check_tlp_routing()
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) PLEK_INTERNAL_ERROR("env");
  const NLX_RE_ROUTING* routing = env->get_routing();
  if (!routing) PLEK_INTERNAL_ERROR("routing");
  std::unique_ptr<HEVX_BUNDLE> own;
  std::unique_ptr<X3N3_TIMING_UTIL> util = X3N3_TIMING_UTIL::create_util(design_bundle(env, own));
  // Every driven input port the port map covers must have its routing: as
  // many sink records as the map holds entries. Every port is visited, so
  // each mismatch gets its line.
  bool ok = true;
  for (NLX_ATOM_NODE* node : env->get_atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) {
    for (NLX_ATOM_ITERM* iterm : node->iterms()) {
      if (!iterm->get_source(NLX_TRAVERSE_FLATTEN)) continue;
      const int mapped = util->count_entries(iterm);
      if (mapped == 0) continue;
      const size_t routed = routing->find_sink_records(iterm).size();
      if (routed == size_t(mapped)) continue;
      PLEK_DEBUG("TLP_CHECK: routing={} != x3n3={} for iterm {}", routed, mapped, get_iterm_name(iterm));
      if (!must_be_in_periphery(node)) ok = false;
    }
  }
  return ok;
}

namespace {

// Why the last load left the design without a timing netlist, or why the
// last attempt to build one failed; empty once timing is built.
std::string& timing_note()
{
  static std::string note;
  return note;
}

}  // namespace

void note_missing_timing(const std::string& why) { timing_note() = why; }

std::string missing_timing_reason()
{
  const TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return "no design is loaded";
  if (!env->is_timing_driven())
    return "the design is not timed: its revision is not open, or the timing engine is not part of this build";
  // Clock assignments that do not read keep every timing analysis away.
  if (const ZHD_PROJECT* project = zhd_get_open_project()) {
    TIMING_CONSTRAINTS constraints;
    std::string error;
    if (!zhd_timing_constraints(project->assignments(), env->get_nlx_design(), &constraints, &error))
      return safe_format("timing of revision '{}': {}", env->get_revision(), error);
  }
  if (!is_state_loaded()) return "the design is not loaded for engineering changes (eco load_design times it)";
  if (!timing_note().empty()) return timing_note();
  return "no timing analysis has run since the timing netlist was dropped (eco update_timing builds it)";
}

std::string no_timing_refusal(const std::string& what)
{
  return safe_format("the design has no timing netlist, so {}: {}", what, missing_timing_reason());
}

void load_timing_from_disk()
{
  if (cfg_is_on("rr_eco_skip_kem_load_from_disk", false)) {
    note_missing_timing("the load skips timing while ini rr_eco_skip_kem_load_from_disk is on "
                        "(eco update_timing builds it)");
    return;
  }
  GEN_PROFILER profile(PLEK_TAG, "load_timing_from_disk");
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) PLEK_INTERNAL_ERROR("env");
  const std::string name = ZHD_ROOT::get().get_current_snapshot_name();
  if (name.empty()) PLEK_INTERNAL_ERROR("!str.empty()");
  // The timing netlist is not kept with the snapshot: the utility builds it
  // from the loaded netlist, its placement and routing, and the revision's
  // clocks.
  const bool routed = snapshot_enum_from_name(name) >= k_snapshot_routed;
  TREN_WIV_UTILITY* wiv = routed ? zhd_analyse_timing(*env, 2, 3) : zhd_analyse_timing(*env, 0, 2);
  if (!wiv) {
    post_tcl_message("warning", "ECO: timing is off for this design: %s", env->last_error());
    note_missing_timing(env->last_error());
    return;
  }
  if (WIV_ACCESSORIES* acc = wiv_get_accessories(); routed && acc && acc->get_kem_netlist())
    WIV_INCR::enable_timing_on_all_corners(acc->get_kem_netlist(), ZCU_FRAMEWORK::get_zcu_instance()->get_facade(),
                                           true, true);
}

void finish_eco_load_design(int snapshot, KEM_NETLIST* kem, TREN_ENV* env, bool run_full_update,
                            bool clear_retiming_bits)
{
  if (snapshot > k_snapshot_planned && !kem && env->is_timing_driven()) load_timing_from_disk();
  else if (snapshot <= k_snapshot_planned)
    note_missing_timing(safe_format("the {} snapshot is not placed, so the load does not time it "
                                    "(eco update_timing builds timing)",
                                    ZHD_ROOT::get().get_current_snapshot_name()));
  if (snapshot == k_snapshot_final && cfg_is_on("plek_eco_load_design_full_x3n3", run_full_update)) {
    PLEK_DEBUG("ECO: load design calling full X3N3 with routing to clear postfit X3N3 bits");
    if (!env) PLEK_INTERNAL_ERROR("fit_env");
    env->set_full_update_flag(true);
    if (!env->run_x3n3(false)) PLEK_DEBUG("ECO: {}", env->last_error());
  }
  // The retiming bits are part of the stored design and timed (a register
  // with its bit set captures and launches later by the borrow step). A load
  // that cleared them would time another design than the one stored, and the
  // shell would disagree with the compile flow and with the session that
  // committed it. They are cleared only with ini eco_clear_tbff_on_load set
  // on (whatever the options say, as when that switch is given explicitly);
  // a commit at final derives them again in any case. So the load's options
  // (`clear_retiming_bits`: neither peek nor skip_tbff) do not decide it.
  static_cast<void>(clear_retiming_bits);
  if (snapshot >= k_snapshot_routed && cfg_is_on("eco_clear_tbff_on_load", false)) {
    const int cleared = murl_revert_tbff(env);
    PLEK_DEBUG("ECO: cleared the retiming bits of {} registers", cleared);
  }
  if (snapshot == k_snapshot_planned) load_early_periphery_placement(env);
}

void update_timing(bool full, bool pre_check)
{
  GEN_PROFILER profile(PLEK_TAG, "update_timing");
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) PLEK_INTERNAL_ERROR("env");
  if (!env->is_timing_driven()) {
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
    if (!zhd_analyse_timing(*env, 0, 3)) {
      post_eco_error("ECO: timing was not updated: %s", env->last_error());
      note_missing_timing(env->last_error());
      return;
    }
    note_missing_timing("");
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
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) PLEK_INTERNAL_ERROR("env");
  std::unique_ptr<BRV_UTILITY> retimer = brv_utility_factory(env->get_brv_env());
  if (!retimer) PLEK_INTERNAL_ERROR("brv_util");
  const std::vector<KEM_TIMING_MODEL> models = retimer->get_timing_models();
  TREN_WIV_RETIMER_MODE retimer_mode(env);
  if (!env->get_wiv_utility_or_create_if_necessary(0, 3, models))
    post_eco_error("ECO: timing was not updated in retimer mode: %s", env->last_error());
}

bool commit_eco_routing()
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) PLEK_INTERNAL_ERROR("env");
  NLX_RE_ROUTING* routing = env->get_routing();
  if (!routing) PLEK_INTERNAL_ERROR("routing");
  if (!env->get_dev_device()) PLEK_INTERNAL_ERROR("device");

  // The port map says which input ports the routing graph can reach.
  std::unique_ptr<HEVX_BUNDLE> own;
  const X3N3_PORT_MAP_DB* port_map = design_bundle(env, own)->get_port_map_db();

  // The new connections: driven input ports with port-map entries and no
  // sink record. Pipeline registers in routing and IO atoms are left out.
  std::vector<NLX_ATOM_ITERM*> connections;
  for (NLX_ATOM_NODE* node : env->get_atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) {
    if (node->is_volu_register() || node->is_io_pad() || node->is_io_ibuf() || node->is_io_obuf()) continue;
    for (NLX_ATOM_ITERM* iterm : node->iterms()) {
      NLX_ATOM_OTERM* source = iterm->get_source(NLX_TRAVERSE_FLATTEN);
      if (!source || !port_map->has_entry(iterm)) continue;
      if (!routing->find_sink_records(iterm).empty()) continue;
      connections.push_back(iterm);
      PLEK_DEBUG("ECO: add_connection({} -> {})", node_short_name(source->get_my_node()), node_short_name(node));
    }
  }
  PLEK_DEBUG("ECO will re-route {} connections", connections.size());

  // Routed by the edit engine's implement step; a failure is taken back
  // whole, so the routing is left as it was.
  PLEK_ECO_LUR* context = PLEK_ECO_LUR::get_instance();
  const LUR_CHECKPOINT_ID start = context->get_checkpoint_id();
  for (NLX_ATOM_ITERM* iterm : connections) context->reroute(iterm);
  const LUR_RESULT result = context->engine().implement(LUR_IMPLEMENT_ARGS{});
  if (result.status != LUR_IMPLEMENT_SUCCESS) {
    PLEK_DEBUG("ECO: route_all_new_connections did not succeed.");
    context->restore_checkpoint(start);
    post_eco_error("ECO: routing of new connections failed (%s): %s; the routing is unchanged.",
                   implement_status_text(result.status), result.message);
    return false;
  }
  PLEK_DEBUG("ECO: Successfully committed routing.\n");
  env->indicate_that_atom_netlist_is_modified();
  env->set_full_update_flag(true);
  env->run_x3n3_postfit();
  return true;
}
