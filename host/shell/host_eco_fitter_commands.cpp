#include "host_eco_fitter_commands.h"

#include <fmt/format.h>

#include <functional>
#include <memory>

#include "bsyn/bsyn.h"
#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "lur/lur.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "timing/kem.h"
#include "timing/wiv.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_retime.h"
#include "zhd/zhd_timing_analysis.h"

namespace zorvant::host {

namespace {

enum class ALGORITHM {
  HOLD,
  POST_ROUTE,
  REROUTE,
  REPLACE,
  RESYNTHESIS,
  BYPASS_REMOVAL,
  WIRELUT_REMOVAL,
  RETIMING,
  CLEAR_TBFF,
  OPTIMIZE_TBFF,
  PRE_PLACEMENT,
  EARLY_PLACEMENT,
  PARTITION,
  CLOCKS,
  SKEW
};

struct COMMAND {
  const char* name;
  ALGORITHM algorithm;
  // The outcome line's title.
  const char* title;
};

constexpr COMMAND k_commands[] = {
    {"murl_irspar", ALGORITHM::HOLD, "Hold fixing"},
    {"bsyn_post_route", ALGORITHM::POST_ROUTE, "Physical synthesis"},
    {"bsyn_reroute", ALGORITHM::REROUTE, "Physical synthesis (rerouting)"},
    {"bsyn_replace", ALGORITHM::REPLACE, "Physical synthesis (re-placement)"},
    {"bsyn_resynthesis", ALGORITHM::RESYNTHESIS, "Physical synthesis (duplication)"},
    {"bsyn_bypass_removal", ALGORITHM::BYPASS_REMOVAL, "Bypass register removal"},
    {"bsyn_remove_wireluts", ALGORITHM::WIRELUT_REMOVAL, "Wire LUT removal"},
    {"bsyn_retiming", ALGORITHM::RETIMING, "Retiming"},
    {"bsyn_useful_skew", ALGORITHM::SKEW, "Useful clock skew"},
    {"clear_tbff", ALGORITHM::CLEAR_TBFF, "Retiming bit clearing"},
    {"optimize_tbff", ALGORITHM::OPTIMIZE_TBFF, "Retiming bit optimisation"},
    {"murl_pre_place", ALGORITHM::PRE_PLACEMENT, "Periphery pre-placement"},
    {"murl_apl", ALGORITHM::EARLY_PLACEMENT, "Early placement"},
    {"murl_part", ALGORITHM::PARTITION, "Partitioning"},
    {"murl_jiv", ALGORITHM::CLOCKS, "Clock allocation"},
};

void post(MSG_POST_TYPE type, const std::string& text) { msg_post_text(type, text); }

// The cut grid of the partitioner: the cells of the cut file that
// murl_part_cuts_file names (partitioner_cuts.txt when early placement is
// told to use the partitioner), else, for murl_part, the die's clock sectors.
bool partition_grid(const DEV_DIE_INFO& die, bool need_file, PLACE_CUT_GRID* grid, std::string* why)
{
  std::string file = cfg_get_value("murl_part_cuts_file");
  if (file.empty() && need_file) file = "partitioner_cuts.txt";
  if (file.empty()) {
    *grid = place_sector_cut_grid(die.get_sectors());
    return true;
  }
  return place_read_cut_file(file, die.get_width(), die.get_height(), grid, why);
}

// Partitioning over the cut grid: murl_part always; murl_apl after placing
// when part_instead_of_apl_ble is on. `analysed`: the timing netlist was
// analysed whole just before, the design unchanged since.
BSYN_RESULT run_partitioner(LUR& lur, KEM_NETLIST& kem, bool need_file, bool analysed)
{
  BSYN_RESULT r;
  std::vector<std::string> problems;
  const PLACE_PARTITION_OPTIONS options = PLACE_PARTITION_OPTIONS::from_settings(&problems);
  PLACE_CUT_GRID grid;
  std::string why;
  if (!problems.empty())
    r.error = "bad partitioner settings: " + problems.front();
  else if (!lur.die())
    r.error = "the design has no device";
  else if (!partition_grid(*lur.die(), need_file, &grid, &why))
    r.error = "no cut grid: " + why;
  else
    return bsyn_partition_stage(lur, kem, grid, options, nullptr, analysed);
  return r;
}

// Runs the algorithm; the outcome line, or the reason it could not run.
bool run(const COMMAND& command, std::string* text)
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) {
    *text = "no design is loaded (load one with eco_load_design)";
    return false;
  }
  // Early placement in the eco session's engine runs the analysis itself
  // (beside an untimed placer); everything else starts from the design
  // analysed now.
  const bool deferred =
      command.algorithm == ALGORITHM::EARLY_PLACEMENT && LUR::engine_of(env->get_nlx_design()) != nullptr;
  std::function<void()> analyse;
  TREN_WIV_UTILITY* wiv = zhd_timing_to_analyse(*env, 0, 2, &analyse);
  if (wiv && !deferred) {
    analyse();
    analyse = nullptr;
  }
  if (!wiv || !wiv->get_kem_netlist()) {
    *text = fmt::format("the design has no timing: {}", env->last_error());
    return false;
  }
  KEM_NETLIST& kem = *wiv->get_kem_netlist();
  NLX_DESIGN& design = env->get_nlx_design();
  // The eco session's engine, so that its checkpoints (undo) cover the run.
  LUR* lur = LUR::engine_of(design);
  std::unique_ptr<LUR> own;
  if (!lur) {
    own = std::make_unique<LUR>(LUR_STATE_ROUTED, true, design, "eco_fitter");
    lur = own.get();
  }
  BSYN_RESULT result;
  if (command.algorithm == ALGORITHM::HOLD) {
    BSYN_HOLD_CONFIG config;
    bsyn_config_from_ini(config);
    result = bsyn_fix_hold(*lur, kem, config);
    for (const std::string& line : result.unfixed_report) post(MSG_POST_TYPE_INFO, "Hold not met at " + line);
  } else if (command.algorithm == ALGORITHM::PRE_PLACEMENT || command.algorithm == ALGORITHM::EARLY_PLACEMENT) {
    const LUR_CHECKPOINT_ID start = lur->get_checkpoint_id();
    // murl_apl_locations_only: the early-placement locations without a
    // placement or routing left behind (what the divide-and-conquer split reads).
    BSYN_PLACE_STAGE stage = BSYN_PLACE_STAGE::PRE_PLACEMENT;
    if (command.algorithm == ALGORITHM::EARLY_PLACEMENT)
      stage = cfg_is_on("murl_apl_locations_only", false) ? BSYN_PLACE_STAGE::EARLY_LOCATIONS
                                                          : BSYN_PLACE_STAGE::EARLY_PLACEMENT;
    result = bsyn_place_stage(*lur, kem, stage, analyse);
    // With the partitioner instead of early placement's own locations, the
    // placed atoms take their locations from the cells of the cut file; a
    // failed partitioning takes the placement back too.
    if (result.ok && command.algorithm == ALGORITHM::EARLY_PLACEMENT && cfg_is_on("part_instead_of_apl_ble", false)) {
      BSYN_RESULT part = run_partitioner(*lur, kem, true, false);
      if (part.ok) {
        part.before = result.before;
        part.placed_nodes = result.placed_nodes;
        part.note = result.note + "; " + part.note;
      } else if (const LUR_RESTORE_RESULT back = lur->restore_checkpoint(start); !back) {
        part.error += "; the placement could not be taken back: " + back.message;
      }
      result = part;
    }
  } else if (command.algorithm == ALGORITHM::SKEW) {
    BSYN_SKEW_CONFIG config;
    bsyn_config_from_ini(config);
    result = bsyn_useful_skew(*lur, kem, config);
  } else if (command.algorithm == ALGORITHM::CLOCKS) {
    result = bsyn_clock_allocation(*lur, kem);
  } else if (command.algorithm == ALGORITHM::PARTITION) {
    // The timing was analysed whole above.
    result = run_partitioner(*lur, kem, false, true);
  } else if (command.algorithm == ALGORITHM::BYPASS_REMOVAL) {
    result = bsyn_remove_bypass_registers(*lur, kem);
  } else if (command.algorithm == ALGORITHM::WIRELUT_REMOVAL) {
    result = bsyn_remove_wire_luts(*lur, kem);
  } else if (command.algorithm == ALGORITHM::RETIMING) {
    BSYN_PHYSYN_CONFIG config;
    bsyn_config_from_ini(config);
    result = bsyn_retime(*lur, kem, config);
  } else if (command.algorithm == ALGORITHM::CLEAR_TBFF || command.algorithm == ALGORITHM::OPTIMIZE_TBFF) {
    const bool clear = command.algorithm == ALGORITHM::CLEAR_TBFF;
    result = bsyn_retiming_bits(*lur, kem, clear, [&](const BSYN_NODE_TEST& may_change) {
      return clear ? murl_revert_tbff(env, may_change) : murl_optimize_tbff(env, may_change);
    });
  } else {
    BSYN_PHYSYN_CONFIG config;
    bsyn_config_from_ini(config);
    const bool all = command.algorithm == ALGORITHM::POST_ROUTE;
    config.reroute = all || command.algorithm == ALGORITHM::REROUTE;
    config.replace = all || command.algorithm == ALGORITHM::REPLACE;
    config.duplicate = all || command.algorithm == ALGORITHM::RESYNTHESIS;
    config.rewire = all || command.algorithm == ALGORITHM::RESYNTHESIS;
    result = bsyn_physical_synthesis(*lur, kem, config);
  }
  *text = result.ok ? bsyn_summary(command.title, result) : result.error;
  return result.ok;
}

// What one created command knows: its row and the shell's call recorder.
struct COMMAND_DATA {
  const COMMAND* command;
  HOST_CALL_RECORDER record;
};

int algorithm_cmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  const COMMAND_DATA& bound = *static_cast<const COMMAND_DATA*>(data);
  const COMMAND& command = *bound.command;
  std::string text;
  int code = TCL_OK;
  if (objc != 1) {
    text = fmt::format("{} takes no arguments", command.name);
    code = TCL_ERROR;
  } else if (!run(command, &text)) {
    text = fmt::format("{}: {}", command.name, text);
    code = TCL_ERROR;
  } else {
    post(MSG_POST_TYPE_INFO, text);
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), -1));
  return bound.record ? bound.record(interp, objc, objv, code) : code;
}

}  // namespace

bool is_eco_fitter_package(std::string name)
{
  if (name.rfind("::", 0) == 0) name.erase(0, 2);
  if (name.rfind("zorvant::", 0) == 0) name.erase(0, 9);
  return name == "eco_fitter";
}

int load_eco_fitter_package(Tcl_Interp* interp, HOST_CALL_RECORDER record)
{
  // Loading again keeps the commands as they are (a procedure the user put
  // in place of one stays).
  static const char* const k_loaded = "zorvant::eco_fitter";
  if (Tcl_GetAssocData(interp, k_loaded, nullptr)) {
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  Tcl_SetAssocData(interp, k_loaded, nullptr, reinterpret_cast<ClientData>(1));
  for (const COMMAND& command : k_commands)
    Tcl_CreateObjCommand(interp, command.name, algorithm_cmd, new COMMAND_DATA{&command, record},
                         [](ClientData data) { delete static_cast<COMMAND_DATA*>(data); });
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace zorvant::host
