#include "plek_eco_tcl.h"

#include "dev/dev_enums.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "cfg/cfg.h"
#include "obik/obik.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"

// ------------------------------------------------------------- text helpers

std::string format_xy(PLEK_XY p) { return safe_format("X{} Y{}", p.x, p.y); }

std::string format_xy_box(const PLEK_XY_BOX& box) { return format_xy(box.lo) + " " + format_xy(box.hi); }

std::string format_sector_xy(PLEK_XY p) { return safe_format("SX{} SY{}", p.x, p.y); }

bool is_lut_or_lab_ff(const NLX_ATOM_NODE* node)
{
  if (node->is_ff() && (node->get_mode() == NLX_PHYS_LAB_REGISTER || node->get_mode() == NLX_PHYS_VOLU)) return true;
  return node->is_lcell_comb() || node->is_logic_module();
}

int get_project_family()
{
  if (!zhd_is_project_open()) return 0;
  std::string family;
  if (!zhd_get_global_assignment("FAMILY", &family) || family.empty()) return 0;
  return pvu_get_dev_family_enum_by_string(family);
}

size_t count_global_fanouts(const NLX_ATOM_OTERM* oterm)
{
  size_t count = 0;
  for (const NLX_ATOM_ITERM* iterm : oterm->cfanout(NLX_TRAVERSE_FLATTEN))
    if (iterm->is_global()) ++count;
  return count;
}

PLEK_ROUTING_CHILD_ITERATOR& PLEK_ROUTING_CHILD_ITERATOR::operator++()
{
  m_record = m_routing->raw_next_sibling(m_record);
  return *this;
}

PLEK_ROUTING_CHILDREN routing_children_range(const NLX_RE_ROUTING& routing, int32_t record)
{
  return {PLEK_ROUTING_CHILD_ITERATOR(&routing, routing.raw_first_child(record)),
          PLEK_ROUTING_CHILD_ITERATOR(&routing, -1)};
}

PLEK_ROUTING_PARENT_ITERATOR& PLEK_ROUTING_PARENT_ITERATOR::operator++()
{
  m_record = m_routing->raw_parent(m_record);
  return *this;
}

PLEK_ROUTING_PARENT_ITERATOR routing_parent_chain_iterator(const NLX_RE_ROUTING& routing, int32_t record,
                                                           bool at_record)
{
  return PLEK_ROUTING_PARENT_ITERATOR(&routing, at_record ? record : routing.raw_parent(record));
}

// ------------------------------------------------------------ ECO state

namespace {

std::optional<PLEK_ECO_STATE>& state_slot()
{
  static std::optional<PLEK_ECO_STATE> slot;
  return slot;
}

int current_snapshot_value()
{
  ZHD_PARTITION* root = ZHD_ROOT::get().get_root_partition();
  if (!root) return 0;
  return snapshot_enum_from_name(ZHD_ROOT::get().get_current_snapshot_name());
}

}  // namespace

void init_eco_state(int snapshot)
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) PLEK_INTERNAL_ERROR("env");
  build_name_lookup(env->get_atom_netlist());
  PLEK_ECO_STATE fresh;
  fresh.snapshot = snapshot;
  fresh.suppress_errors =
      cfg_is_on("rapid_eco_suppress_errors", false) || cfg_is_on("plek_eco_suppress_errors", false);
  state_slot() = fresh;
  if (snapshot < 8) {
    // Before placement there is no timing to keep up to date.
    state_slot()->run_idat = false;
    state_slot()->sta_mode = 0;
  }
}

PLEK_ECO_STATE& get_eco_state()
{
  if (!is_state_loaded()) PLEK_INTERNAL_ERROR("is_state_loaded()");
  return *state_slot();
}

void reset_eco_state() { state_slot().reset(); }

bool is_state_loaded() { return state_slot().has_value(); }

int check_design_loaded()
{
  if (is_state_loaded() && TREN_ENV::get_env()) return 0;
  PLEK_DEBUG("check_design_loaded: 0");
  return 1;
}

int check_design_committed()
{
  if (get_eco_state().committed) return 0;
  PLEK_DEBUG("check_design_committed: 0");
  return 1;
}

// ------------------------------------------------------------ the eco command

int set_int_result(Tcl_Interp* interp, bool value)
{
  Tcl_SetObjResult(interp, Tcl_NewIntObj(value ? 1 : 0));
  return value ? TCL_OK : TCL_ERROR;
}

int get_int_result(Tcl_Interp* interp)
{
  int value = 0;
  if (Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &value) != TCL_OK) return -1;
  return value;
}

int eval_tcl_command(Tcl_Interp* interp, const std::string& text)
{
  int code = obik_tcl_eval(interp, text.c_str(), false);
  if (code == TCL_OK) Tcl_ResetResult(interp);
  return code;
}

int eval_tcl_words(Tcl_Interp* interp, const std::vector<std::string>& words)
{
  int code = obik_tcl_eval_words(interp, words);
  if (code == TCL_OK) Tcl_ResetResult(interp);
  return code;
}

namespace {

struct SNAPSHOT_STAGE {
  const char* snapshot;
  const char* stage;
};
constexpr SNAPSHOT_STAGE k_load_stages[] = {{"final", "finalize"}, {"retimed", "retime"}, {"routed", "route"},
                                            {"placed", "place"},   {"planned", "plan"},    {"synthesized", "plan"}};

bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// A word whose work is not in this build: says so and fails.
int not_available(Tcl_Interp* interp, const std::string& word)
{
  post_eco_error("ECO: the eco word \"%s\" is not available in this build yet.", word);
  return set_int_result(interp, false);
}

int load_design(Tcl_Interp* interp, std::string snapshot, std::string options)
{
  if (check_design_loaded() == 0) {
    post_eco_message(msg_PLEK_ECO_REPORT_DESIGN_LOADED());
    return TCL_ERROR;
  }
  if (options.empty() && snapshot == "force") {
    options = "force";
    snapshot.clear();
  }
  if (!TREN_ENV::get_env()) {
    cfg_set_on("zhd_disable_dangling_port_checks");
    cfg_set_off("fit_save_and_restore_timing_netlist");
    // The host command is built as a list of words, so the snapshot text
    // arrives as it was given.
    if (snapshot.empty()) {
      eval_tcl_words(interp, {"create_fitter_netlist", "-stage", "finalize", "-snapshot", "final"});
    } else {
      const SNAPSHOT_STAGE* found = nullptr;
      for (const SNAPSHOT_STAGE& s : k_load_stages)
        if (snapshot == s.snapshot) found = &s;
      if (found)
        eval_tcl_words(interp, {"create_fitter_netlist", "-stage", found->stage, "-snapshot", snapshot,
                                contains(options, "-eco") ? "-eco" : "", contains(options, "-recompile") ? "-recompile" : ""});
      else
        PLEK_DEBUG("Unsupported snapshot {}", snapshot);
    }
  }
  if (!ZHD_ROOT::get().has_root_partition() || !TREN_ENV::get_env()) return TCL_ERROR;
  init_eco_state(current_snapshot_value());
  if (check_design_loaded() != 0) return TCL_ERROR;
  if (cfg_is_on("plek_fixup_pr_read_only", true) && ZHD_ROOT::get().get_design()) {
    for (const auto& partition : ZHD_ROOT::get().get_design()->partitions()) {
      ZHD_STATE* state = partition->get_state(ZHD_PARTITION::s_unspecified);
      if (!state) continue;
      PLEK_DEBUG("Partition \"{}\", imported={}, path={}", partition->get_name(), state->is_imported(),
                 state->get_path().to_string());
      if (state->is_imported()) {
        PLEK_DEBUG(" -> set partition read_only: {}", partition->get_name());
        ZHD_UTILS::set_read_only_status(state, true);
      }
    }
  }
  return TCL_OK;
}

int set_snapshot(Tcl_Interp* interp, const std::string& name)
{
  static const std::pair<const char*, int> names[] = {{"synthesized", 5}, {"planned", 6}, {"placed", 8}, {"routed", 9},
                                                      {"retimed", 10},    {"final", 12},  {"finalized", 12}};
  int value = -1;
  for (auto [n, v] : names)
    if (name == n) value = v;
  if (value < 0) {
    PLEK_DEBUG("Unsupported set_current_snapshot arg: {}", name);
    return set_int_result(interp, false);
  }
  if (!TREN_ENV::get_env()) {
    post_eco_message(msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED());
    return set_int_result(interp, false);
  }
  ZHD_DATABASE_UTILS::set_current_snapshot(*ZHD_SNAPSHOT::from_int(value), true, true);
  init_eco_state(current_snapshot_value());
  return set_int_result(interp, true);
}

}  // namespace

int plek_eco_command(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  int code = process_eco_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  const std::string command = args.get_one_arg_pos_option(PLEK_ARG_command);
  const std::string arg1 = args.get_one_arg_pos_option(PLEK_ARG_arg1);
  PLEK_DEBUG("ECO_COMMAND: {}", command);
  PLEK_DEBUG("ECO_COMMAND_ARG: {}", arg1);

  if (command == "load_design") return load_design(interp, arg1, args.get_one_arg_pos_option(PLEK_ARG_arg2));
  if (command == "check_design_loaded") return set_int_result(interp, check_design_loaded() == 0);
  if (command == "check_design_committed")
    return set_int_result(interp, is_state_loaded() && check_design_committed() == 0);
  if (command == "set_snapshot") return set_snapshot(interp, arg1);
  if (command == "unload_design") {
    reset_eco_state();
    clear_name_lookup();
    return TCL_OK;
  }
  if (command == "reset" || command == "reset_lur") return TCL_OK;  // no edit context exists in this build
  if (command == "init_design") {
    if (!TREN_ENV::get_env()) {
      post_eco_message(msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED());
      return set_int_result(interp, false);
    }
    init_eco_state(current_snapshot_value());
    return set_int_result(interp, true);
  }
  if (command == "set_ini_off") {
    cfg_set_off(arg1);
    return set_int_result(interp, true);
  }
  if (command == "set_ini_on") {
    cfg_set_on(arg1);
    return set_int_result(interp, true);
  }
  if (command == "commit_design" && check_design_loaded() != 0) return TCL_ERROR;
  if (command == "tried_recompile_flow" || command == "tried_rapid_recompile_fitter_flow") {
    set_int_result(interp, false);
    return TCL_OK;
  }
  if (check_design_loaded() != 0) {
    post_eco_message(msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED());
    return TCL_ERROR;
  }
  // Every other word belongs to the edit dispatcher, which this build does not have yet.
  not_available(interp, command);
  PLEK_DEBUG("ECO command failed: {}", command);
  if (command.rfind("__legacy_", 0) != 0) post_eco_message(msg_PLEK_ECO_COMMAND_FAILED(command));
  Tcl_SetObjResult(interp, Tcl_NewIntObj(0));
  if (!is_state_loaded() || !get_eco_state().script_mode) return TCL_OK;
  return TCL_ERROR;
}
