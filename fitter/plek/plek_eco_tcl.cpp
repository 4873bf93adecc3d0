#include "plek_eco_tcl.h"

#include <algorithm>
#include <fstream>

#include "arx/arx_names.h"
#include "dev/dev_enums.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "cfg/cfg.h"
#include "dev/dev_family.h"
#include "dev/kora.h"
#include "obik/obik.h"
#include "plek_eco_arx_cleanup.h"
#include "plek_eco_basic.h"
#include "plek_netlist_tcl.h"
#include "plek_eco_commit.h"
#include "plek_eco_cross_die.h"
#include "plek_gui_report.h"
#include "plek_eco_lur.h"
#include "plek_eco_stamp.h"
#include "plek_eco_reports.h"
#include "plek_eco_translator.h"
#include "plek_eco_x3n3_selftest.h"
#include "plek_messages.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "place/periph_flow.h"
#include "rapid_recompile/rapid_recompile.h"
#include "wep/wep.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "timing/kem.h"
#include "timing/wiv.h"
#include "zhd/zhd_project.h"
#include "zhd/zhd_snapshot_files.h"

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
  if (zhd_get_global_assignment("FAMILY", &family) && !family.empty()) return pvu_get_dev_family_enum_by_string(family);
  // Without a FAMILY assignment the family is the DEVICE's.
  std::string device;
  if (!zhd_get_global_assignment("DEVICE", &device) || device.empty()) return 0;
  const std::optional<DEV_PART> part = dev_find_part(device);
  return part && part->family ? part->family->family_enum : 0;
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
  apply_forced_ravel_marks(*env->get_atom_netlist());
  PLEK_ECO_STATE fresh;
  fresh.snapshot = snapshot;
  fresh.suppress_errors =
      cfg_is_on("rapid_eco_suppress_errors", false) || cfg_is_on("plek_eco_suppress_errors", false);
  state_slot() = std::move(fresh);
  if (snapshot < 8) {
    // Before placement there is no timing to keep up to date: the edit
    // engine skips its incremental updates and timing analysis.
    set_idat_enabled(false);
    get_eco_state().sta_mode = 0;
    PLEK_ECO_LUR::get_instance()->engine().set_implement_sta_option(LUR_IMPLEMENT_STA_MODE(0));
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

constexpr int k_snapshot_routed = 9;

std::string node_short_name(const NLX_ATOM_NODE* node)
{
  if (const ARX_INSTANCE_NAME* name = node->get_instance_name()) return name->get_short_hpath();
  return safe_format("atom{}", node->get_id());
}

bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// A Tcl error whose result is `text`.
int word_error(Tcl_Interp* interp, const std::string& text)
{
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), int(text.size())));
  return TCL_ERROR;
}

std::string not_available_text(const std::string& word)
{
  return "ERROR: eco " + word + ": this word is not available yet";
}

// A word whose work is not in this build: says so and fails as an error.
int not_available(Tcl_Interp* interp, const std::string& word)
{
  post_eco_error("ECO: the eco word \"%s\" is not available in this build yet.", word);
  return word_error(interp, not_available_text(word));
}

// The refusal of words that need a built design when there is none.
int refuse_without_design(Tcl_Interp* interp)
{
  post_eco_message(msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED());
  return set_int_result(interp, false);
}

// "synthesized, planned, ..." of the open revision; what the database says
// when it cannot be read; "none" when nothing is stored.
std::string stored_snapshots_text()
{
  ZHD_PROJECT* project = zhd_get_open_project();
  if (!project) return "none (no project is open)";
  std::vector<ZHD_SNAPSHOT> stored;
  if (ZHD_STATUS s = zhd_available_snapshots(project->database_folder(project->current_revision()), &stored); !s)
    return s.error;
  std::string text;
  for (ZHD_SNAPSHOT s : stored) text += (text.empty() ? "" : ", ") + std::string(s.to_string());
  return text.empty() ? "none" : text;
}

// Refuses a load with a reason: posted, and the command's result.
int refuse_load(Tcl_Interp* interp, const std::string& text)
{
  post_eco_error("ECO: %s", text);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), -1));
  return TCL_ERROR;
}

// On a multi-die device (ini kora_context_switch_prototype) a load made in
// the top context works in the die of the design's logic: the die of the
// first node that is neither a boundary port nor a black box, else the first
// die. The context is held as long as the returned object lives.
std::optional<KORA_DEVICE_CONTEXT> switch_to_design_die()
{
  if (!cfg_is_on("kora_context_switch_prototype", false)) return std::nullopt;
  const KORA_DB* kora = KORA::obtain_kora(0);
  if (!kora || !kora->is_mega_device()) return std::nullopt;
  const uint32_t top = kora->get_top_dorlet()->get_id();
  if (kora->get_device_context()->get_id() != top) return std::nullopt;
  uint32_t id = top;
  if (const TREN_ENV* env = TREN_ENV::get_env(); env && env->get_atom_netlist())
    for (const NLX_ATOM_NODE* node : env->get_atom_netlist()->cnodes(NLX_TRAVERSE_FLATTEN))
      if (!node->is_hierarchical()) {
        id = node->get_dorlet_id();
        break;
      }
  if (id == top)
    if (const std::vector<const KORA_DORLET*> dies = kora->get_dorlets_of_type(KORA_DORLET_DIE); !dies.empty())
      id = dies.front()->get_id();
  const KORA_DORLET* dorlet = kora->get_dorlet_by_id(id);
  if (!dorlet) {
    PLEK_DEBUG("load_design: the design's logic is on dorlet {}, which the device does not have", id);
    return std::nullopt;
  }
  PLEK_DEBUG("load_design: device context {} (dorlet {}) for the load", dorlet->get_name(), id);
  return kora->set_device_context(dorlet);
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
  int build_code = TCL_OK;
  const bool building = !TREN_ENV::get_env();
  if (building) {
    cfg_set_on("zhd_disable_dangling_port_checks");
    // The messages of the build and of the session go to the fit report's
    // message panel of the final stage.
    tarp_create_split_fit_message_report("finalize");
    cfg_set_off("fit_save_and_restore_timing_netlist");
    // The host command is built as a list of words, so the snapshot text
    // arrives as it was given.
    if (snapshot.empty()) {
      build_code = eval_tcl_words(interp, {"create_fitter_netlist", "-stage", "finalize", "-snapshot", "final"});
    } else {
      const SNAPSHOT_STAGE* found = nullptr;
      for (const SNAPSHOT_STAGE& s : k_load_stages)
        if (snapshot == s.snapshot) found = &s;
      if (!found) {
        PLEK_DEBUG("Unsupported snapshot {}", snapshot);
        return refuse_load(interp, safe_format("Cannot load snapshot \"{}\": load_design loads final, retimed, "
                                               "routed, placed, planned or synthesized. Stored snapshots: {}.",
                                               snapshot, stored_snapshots_text()));
      }
      build_code = eval_tcl_words(interp, {"create_fitter_netlist", "-stage", found->stage, "-snapshot", snapshot,
                                           contains(options, "-eco") ? "-eco" : "",
                                           contains(options, "-recompile") ? "-recompile" : ""});
    }
  } else if (!snapshot.empty() && snapshot != ZHD_ROOT::get().get_current_snapshot_name()) {
    // The design built in memory is the one loaded, whatever the name says.
    post_tcl_message("warning",
                     "ECO: Snapshot \"%s\" is not built: the design in memory (snapshot %s) is loaded. Drop it with "
                     "delete_fitter_netlist to load another snapshot.",
                     snapshot, ZHD_ROOT::get().get_current_snapshot_name());
  }
  if (!ZHD_ROOT::get().has_root_partition() || !TREN_ENV::get_env()) {
    // The shell's reason is the result of its command.
    const std::string why = build_code == TCL_OK ? std::string("the design was not built")
                                                 : std::string(Tcl_GetStringResult(interp));
    return refuse_load(interp, safe_format("Cannot load snapshot \"{}\": {}", snapshot.empty() ? "final" : snapshot,
                                           why));
  }
  const std::optional<KORA_DEVICE_CONTEXT> die_context = switch_to_design_die();
  init_eco_state(current_snapshot_value());
  if (check_design_loaded() != 0) return TCL_ERROR;
  // A new load: the query folders of the last one go, and of its change rows
  // only the committed ones stay, as rows of the previous load.
  reset_eco_gui_report();
  // The drawing starts afresh with each load: no groups, no group name, no region.
  install_fresh_draw_state();
  // Location and region assignments the design could not take: each is
  // ignored, and the user hears which one and why.
  if (building)
    for (const std::string& problem : TREN_ENV::get_env()->constraint_problems())
      post_tcl_message("warning", "ECO: Location constraints: %s", problem);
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
  for (const char* skip : {"force", "lite", "skip_timing"})
    if (contains(options, skip)) {
      note_missing_timing(
          safe_format("the design was loaded with \"{}\", which skips timing (eco update_timing builds it)", skip));
      return TCL_OK;
    }
  // Post-load steps: timing for a timing-driven design, the port map at final.
  note_missing_timing("");
  const bool peek = contains(options, "peek");
  finish_eco_load_design(current_snapshot_value(), KEM_MANAGER::get()->get_kem_netlist(), TREN_ENV::get_env(),
                         !peek && !contains(options, "skip_x3n3"), !peek && !contains(options, "skip_tbff"));
  if (TREN_ENV::get_env()->wiv_is_on()) {
    // One implement step with nothing pending brings the engine in line with
    // the loaded design; the first edit then starts from a clean history.
    PLEK_ECO_LUR* context = PLEK_ECO_LUR::get_instance();
    context->engine().implement(LUR_IMPLEMENT_ARGS{});
    context->clear_checkpoint_data();
  }
  return TCL_OK;
}

}  // namespace

void load_early_periphery_placement(TREN_ENV* env)
{
  if (!env) PLEK_INTERNAL_ERROR("env");
  const PLACE_RESULT placed = TUF_PERIPH_FLOW::early_place_load(env->get_nlx_design());
  if (!placed.ok()) {
    post_tcl_message("warning", "ECO: The early periphery placement placed no IO: %s", placed.error_text());
    return;
  }
  if (placed.placed_atoms == 0) return;
  PLEK_DEBUG("ECO: early periphery placement: {} IO atoms placed", placed.placed_atoms);
  // The placement belongs to the loaded design: an edit context made before
  // it would take it for an edit (and undo it); a new one starts from it.
  if (PLEK_ECO_LUR::exists()) {
    PLEK_ECO_LUR::destroy();
    PLEK_ECO_LUR::get_instance();
  }
}

namespace {

int set_snapshot(Tcl_Interp* interp, const std::string& name)
{
  static const std::pair<const char*, int> names[] = {{"synthesized", 5}, {"planned", 6}, {"placed", 8}, {"routed", 9},
                                                      {"retimed", 10},    {"final", 12},  {"finalized", 12}};
  int value = -1;
  for (auto [n, v] : names)
    if (name == n) value = v;
  if (value < 0) {
    PLEK_DEBUG("Unsupported set_current_snapshot arg: {}", name);
    const std::string why = safe_format("ECO: set_snapshot: \"{}\" is not a snapshot: give synthesized, planned, "
                                        "placed, routed, retimed or final",
                                        name);
    post_eco_error("%s", why);
    return word_error(interp, why);
  }
  if (!TREN_ENV::get_env()) return refuse_without_design(interp);
  const ZHD_STATUS stored = ZHD_DATABASE_UTILS::set_current_snapshot(*ZHD_SNAPSHOT::from_int(value), true, true);
  PLEK_ECO_LUR::destroy();
  init_eco_state(current_snapshot_value());
  if (!PLEK_ECO_LUR::get_instance()) PLEK_INTERNAL_ERROR("eco");
  if (!stored) {
    const std::string why = safe_format("ECO: set_snapshot: the snapshot {} was not stored: {}", name, stored.error);
    post_eco_error("%s", why);
    return word_error(interp, why);
  }
  return set_int_result(interp, true);
}

int commit_design(Tcl_Interp* interp, const std::string& options)
{
  if (check_design_loaded() != 0) {
    post_eco_message(msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED());
    return TCL_ERROR;
  }
  const PLEK_COMMIT_FLAGS flags = parse_commit_options(options);
  PLEK_DEBUG("eco_commit_design: skip_fit_rpts={}", flags.skip_fit_reports ? "true" : "false");
  PLEK_DEBUG("eco_commit_design: skip_write={}", flags.skip_write ? "true" : "false");
  PLEK_DEBUG("eco_commit_design: skip_tbff={}", flags.skip_retiming_bits ? "true" : "false");
  PLEK_DEBUG("eco_commit_design: update_timing={}", flags.update_timing ? "true" : "false");
  PLEK_DEBUG("eco_commit_design: force={}", flags.force ? "true" : "false");
  if (!flags.ignored.empty()) {
    // Ignored as before, but a mistyped option must not pass unnoticed.
    std::string words, known;
    for (const std::string& w : flags.ignored) words += (words.empty() ? "\"" : ", \"") + w + "\"";
    for (const char* w : PLEK_COMMIT_OPTION_WORDS) known += (known.empty() ? "" : ", ") + std::string(w);
    post_tcl_message("warning", "ECO: commit_design ignores the option words %s; its options are %s.", words, known);
  }
  return commit_eco_design(interp, ZHD_ROOT::get().get_root_partition(), current_snapshot_value(), TREN_ENV::get_env(),
                           flags);
}

// Writes the chip routing's debug dump into a file.
int dump_routing(Tcl_Interp* interp, const std::string& file)
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return refuse_without_design(interp);
  std::ofstream out(file);
  if (file.empty() || !out) {
    post_eco_error("ECO: cannot open %s for writing", file);
    return set_int_result(interp, false);
  }
  out << env->get_routing()->debug_dump();
  out.close();
  if (!out) {
    post_eco_error("ECO: cannot write %s", file);
    return set_int_result(interp, false);
  }
  return set_int_result(interp, true);
}

int process_script(Tcl_Interp* interp, const std::string& file)
{
  if (!is_state_loaded()) {
    post_eco_message(msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED());
    return TCL_ERROR;
  }
  // The script is the ECO script of a recompile from the final snapshot; an
  // argument the recompile engine cannot read is refused before anything runs.
  std::string why;
  const std::string recompile_text = "final -eco " + RAPID_RECOMPILE_OP::quote_recompile_word(file);
  if (!RAPID_RECOMPILE_OP::parse_recompile_argument(recompile_text, &why)) {
    post_eco_error("ECO: process_script: %s", why);
    return set_int_result(interp, false);
  }
  get_eco_state().script_mode = true;
  const bool ok = PLEK_ECO_BASIC::process_script(interp, file);  // the ECO script runner (plek_eco_basic)
  if (!TREN_ENV::get_env()) {
    post_eco_error("%s", "ECO: Design is unloaded during ECO processing. Remove commands that unload the project, and "
                         "try again.");
    return TCL_ERROR;
  }
  for (NLX_ATOM_NODE* node : get_modified_nodes_if_session())
    post_eco_message(msg_PLEK_ECO_MODIFIED_NODE_UNCONNECTED(node_short_name(node)));
  const std::vector<NLX_ATOM_NODE*> unplaced = get_unplaced_modified_nodes_if_session();
  if (!unplaced.empty()) {
    post_eco_message(msg_PLEK_ECO_MODIFIED_NODES_UNPLACED());
    for (NLX_ATOM_NODE* node : unplaced) post_eco_message(msg_PLEK_ECO_MODIFIED_NODE_UNPLACED(node_short_name(node)));
    return TCL_ERROR;
  }
  // The script may have re-created the state (init_design): clear the flag
  // of the state that exists now.
  if (is_state_loaded()) get_eco_state().script_mode = false;
  bool result = ok;
  if (ok && cfg_is_on("eco_mimic_legacy_legalize", false)) result = commit_eco_routing();
  return set_int_result(interp, result);
}

// The full incremental update of the translation units.
int x3n3_full(Tcl_Interp* interp, bool postfit)
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return refuse_without_design(interp);
  bool ok = false;
  if (postfit) {
    ok = env->run_x3n3_postfit();
  } else if (current_snapshot_value() < k_snapshot_routed) {
    ok = env->run_x3n3_prefit();
  } else {
    env->enable_x3n3_routing(true);
    if (WIV_ATOM_NETLIST_TAINT_MANAGER* taint = wiv_get_atom_netlist_taint_manager())
      taint->indicate_atom_netlist_modified();
    env->set_full_update_flag(true);
    ok = env->run_x3n3(false);
  }
  if (!ok) post_eco_error("ECO: %s", env->last_error());
  return set_int_result(interp, ok);
}

// Whether the last recompile_flow loaded the design itself.
bool& recompile_tried()
{
  static bool tried = false;
  return tried;
}

bool is_classic_recompile_family(int family) { return family == 0 || family == 15 || family == 54; }

// Loads the final snapshot for the recompile flow when no design is loaded.
// False when the flow is to run the classic way instead.
bool prepare_recompile_flow(Tcl_Interp* interp, const std::string& word)
{
  recompile_tried() = false;
  if (!cfg_is_on("fit_try_micro_rr_flow", true)) {
    PLEK_DEBUG("ECO RR disabled by INI - running legacy RR flow...");
    return false;
  }
  if (check_design_loaded() != 0) {
    const int family = get_project_family();
    if (is_classic_recompile_family(family)) {
      PLEK_DEBUG("ECO RR not supported for family {} - running legacy RR flow...", family);
      return false;
    }
    tarp_create_split_fit_message_report("plan");
    cfg_set_off("fit_save_and_restore_timing_netlist");
    eval_tcl_words(interp, {"create_fitter_netlist", "-stage", "finalize", "-snapshot", "final"});
    eval_tcl_words(interp, {"eco", "load_design", "final", "-recompile"});
    recompile_tried() = true;
  }
  if (check_design_loaded() != 0) {
    PLEK_DEBUG("ECO: Failed to load design for {}", word);
    return false;
  }
  return true;
}

bool recompile_flow_try_classic()
{
  bool decision = cfg_is_on("eco_recompile_fallback", false) || cfg_is_on("rr_classic_enabled", false);
  if (!decision && is_classic_recompile_family(get_project_family())) {
    PLEK_DEBUG("Enabling classic RR for Y3...");
    decision = true;
  }
  PLEK_DEBUG("RR-CLASSIC: {}", decision ? "true" : "false");
  return decision;
}

// TCL_ERROR, with the reason as the error text, for a word whose work is not
// part of this build or that is no eco word; TCL_OK for any other word.
int refuse_unavailable_word(Tcl_Interp* interp, const std::string& command)
{
  switch (plek_edit_word_state(command)) {
  case PLEK_EDIT_WORD_STATE::AVAILABLE: return TCL_OK;
  case PLEK_EDIT_WORD_STATE::NOT_BUILT: return word_error(interp, not_available_text(command));
  case PLEK_EDIT_WORD_STATE::UNKNOWN: break;
  }
  return word_error(interp, "ERROR: eco: unknown word \"" + command + "\" (eco help lists the words)");
}

// The edit words and every other word without a row of its own.
int fallback_dispatch(Tcl_Interp* interp, const std::string& command, const OBIK_ARGS& args)
{
  const bool ok = PLEK_ECO_LUR::process_command(command, interp, args);
  if (!ok) {
    PLEK_DEBUG("ECO command failed: {}", command);
    // A word whose work is not built, or no word at all, is an error (the
    // dispatcher posted why): a bare 0 would read as an answer.
    if (const int code = refuse_unavailable_word(interp, command); code != TCL_OK) return code;
    if (command != "recompile_flow" && command != "rapid_recompile_fitter_flow" && command.rfind("__legacy_", 0) != 0)
      PLEK_ECO_BASIC::post_msg_with_report_flag(msg_PLEK_ECO_COMMAND_FAILED(command), false);
    // A list query that could not answer is an error: an empty list would
    // read as an answer (its handler left the reason as the result).
    if (command == "get_unused_rowclocks" || command == "check_route_regions") return TCL_ERROR;
  }
  if (!is_state_loaded() || !get_eco_state().script_mode) return TCL_OK;
  return ok ? TCL_OK : TCL_ERROR;
}

// Keeps the edit context's undo history within the bound of the ini
// setting eco_undo_history_mb (64 MB by default; 0 keeps all of it), as the
// message log is bounded: the oldest checkpoints go first.
void bound_undo_history()
{
  if (!PLEK_ECO_LUR::exists()) return;
  const int mb = cfg_get_int_value("eco_undo_history_mb", 64);
  if (mb <= 0) return;
  LUR& engine = PLEK_ECO_LUR::get_instance()->engine();
  if (const size_t dropped = engine.trim_history(size_t(mb) << 20); dropped > 0)
    PLEK_DEBUG("Undo history over {} MB: {} oldest checkpoints dropped", mb, dropped);
}

// The words plek_eco_command answers itself, before the partition-state and
// edit dispatchers (keep in step with the comparisons below).
constexpr const char* k_eco_command_words[] = {
    "help", "load_design", "check_design_loaded", "check_design_committed", "set_snapshot", "commit_design",
    "unload_design", "reset", "reset_lur", "init_design", "write_report", "dump_routing", "debug_dump",
    "set_ini_off", "set_ini_on", "check_netlist", "check_placement", "check_netlist_and_placement",
    "process_script", "recompile_flow", "rapid_recompile_fitter_flow", "tried_recompile_flow",
    "tried_rapid_recompile_fitter_flow", "recompile_flow_try_classic", "arx_cleanup", "kem_cleanup",
    "timing_cleanup", "x3n3_work_translation_units", "x3n3_work_translation_units_no_netlist",
    "x3n3_work_translation_units_new_routing", "x3n3_full", "x3n3_postfit_full", "full_update_timing",
    "update_timing", "update_timing_in_retimer_mode", "set_kora_device_context", "clear_kora_device_context",
    "init_multi_die_routing", "make_cross_die", "dump_huo_design_snapshot", "begin_report_timing",
    "end_report_timing",
};

}  // namespace

std::vector<std::string> plek_eco_word_names()
{
  std::vector<std::string> words(std::begin(k_eco_command_words), std::end(k_eco_command_words));
  for (const PLEK_STAMP_WORD& row : stamp_word_table())
    if (row.handler) words.emplace_back(row.name);
  for (std::string& word : plek_available_edit_words()) words.push_back(std::move(word));
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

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
  // Between the script's words (never inside a command that may still
  // restore a checkpoint of its own) the undo history is kept within bounds.
  if (obik_running_commands() <= 1) bound_undo_history();

  if (command == "help" && arg1 == "words") {
    // Every word the command can carry out, as a list.
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const std::string& word : plek_eco_word_names())
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(word.data(), int(word.size())));
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
  }
  if (command == "help") {
    PLEK_ECO_LUR::process_command(command, interp, args);
    return TCL_OK;
  }
  if (command == "load_design") return load_design(interp, arg1, args.get_one_arg_pos_option(PLEK_ARG_arg2));
  if (command == "check_design_loaded") return set_int_result(interp, check_design_loaded() == 0);
  if (command == "check_design_committed")
    return set_int_result(interp, is_state_loaded() && check_design_committed() == 0);
  if (command == "set_snapshot") return set_snapshot(interp, arg1);
  if (command == "commit_design") return commit_design(interp, arg1);
  if (command == "unload_design") {
    // The edit context goes first: it refers to the state and the design.
    reset_eco_lur();
    reset_eco_state();
    clear_name_lookup();
    // Answers 1: eco_unload_design then drops the fitter netlist too.
    return set_int_result(interp, true);
  }
  if (command == "reset" || command == "reset_lur") {
    if (PLEK_ECO_LUR::exists()) reset_eco_lur();
    return TCL_OK;
  }
  if (command == "init_design") {
    if (!TREN_ENV::get_env()) return refuse_without_design(interp);
    init_eco_state(current_snapshot_value());
    return set_int_result(interp, true);
  }
  if (command == "write_report") {
    write_eco_change_report();
    return TCL_OK;
  }
  if (command == "dump_routing") return dump_routing(interp, arg1);
  if (command == "debug_dump") {
    if (!TREN_ENV::get_env()) return refuse_without_design(interp);
    if (const std::string why = debug_dump_netlist(arg1, true); !why.empty()) {
      post_eco_error("ECO: debug_dump: %s", why);
      return set_int_result(interp, false);
    }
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
  if (command == "check_netlist") return set_int_result(interp, run_check_netlist());
  if (command == "check_placement" || command == "check_netlist_and_placement") {
    if (!ZHD_ROOT::get().get_root_partition() || !TREN_ENV::get_env()) return refuse_without_design(interp);
    if (command == "check_placement") return set_int_result(interp, check_placement());
    return set_int_result(interp, run_check_netlist() && check_placement());
  }
  if (command == "process_script") return process_script(interp, arg1);
  if (command == "recompile_flow" || command == "rapid_recompile_fitter_flow") {
    if (!prepare_recompile_flow(interp, command)) {
      set_int_result(interp, false);
      return TCL_OK;
    }
    // Loaded: the edit dispatcher runs the flow under the same word.
  }
  if (command == "tried_recompile_flow" || command == "tried_rapid_recompile_fitter_flow") {
    set_int_result(interp, recompile_tried());
    return TCL_OK;
  }
  if (command == "recompile_flow_try_classic") {
    set_int_result(interp, recompile_flow_try_classic());
    return TCL_OK;
  }
  if (command == "arx_cleanup") {
    if (!ZHD_ROOT::get().get_design()) {
      post_eco_message(msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED());
      return TCL_ERROR;
    }
    const int destroyed = arx_cleanup_all_partitions();
    PLEK_DEBUG("arx_cleanup: {} names destroyed", destroyed);
    return TCL_OK;
  }
  if (command == "kem_cleanup" || command == "timing_cleanup") {
    if (TREN_ENV* env = TREN_ENV::get_env()) env->delete_wiv_utility_completely();
    if (KEM_MANAGER::get()->get_kem_netlist()) KEM_MANAGER::get()->delete_kem_netlist_in_memory();
    return TCL_OK;
  }
  if (command == "x3n3_work_translation_units" || command == "x3n3_work_translation_units_no_netlist" ||
      command == "x3n3_work_translation_units_new_routing") {
    // The tests stop the process on an inconsistency of the split; a missing
    // design is the user's, refused like any other word's.
    if (!TREN_ENV::get_env()) return refuse_without_design(interp);
    if (command == "x3n3_work_translation_units") test_x3n3_work_translation_units();
    else if (command == "x3n3_work_translation_units_no_netlist") test_x3n3_work_translation_units_no_netlist();
    else test_x3n3_work_translation_units_new_routing();
    return TCL_OK;
  }
  if (command == "x3n3_full") return x3n3_full(interp, false);
  if (command == "x3n3_postfit_full") return x3n3_full(interp, true);

  if (is_stamp_subcommand(command)) return plek_eco_stamp_command(interp, command, args);
  if (plek_edit_word_state(command) == PLEK_EDIT_WORD_STATE::NOT_BUILT) {
    // Said before the design check: loading a design would not help.
    return not_available(interp, command);
  }
  if (check_design_loaded() != 0) {
    post_eco_message(msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED());
    return TCL_ERROR;
  }
  if (command == "full_update_timing") {
    update_timing(true, arg1 != "skip_precheck");
    return TCL_OK;
  }
  if (command == "update_timing") {
    update_timing(arg1 == "force_dat", true);
    return TCL_OK;
  }
  if (command == "update_timing_in_retimer_mode") {
    update_timing_in_retimer_mode();
    return TCL_OK;
  }
  if (command == "set_kora_device_context" || command == "clear_kora_device_context") {
    set_die_device_context(args, command == "set_kora_device_context" ? 2147483647 : -1);
    return TCL_OK;
  }
  if (command == "init_multi_die_routing") return set_int_result(interp, handle_init_multi_die_routing(args));
  if (command == "make_cross_die") return set_int_result(interp, handle_make_cross_die(args));
  if (command == "dump_huo_design_snapshot") {
    if (const std::string why = dump_design_snapshot_json(arg1); !why.empty()) {
      post_eco_error("ECO: dump_huo_design_snapshot: %s", why);
      return word_error(interp, "ERROR: eco dump_huo_design_snapshot: " + why);
    }
    return TCL_OK;
  }
  if (command == "begin_report_timing" || command == "end_report_timing") {
    // Without a timing netlist there are no accessories and nothing to report.
    if (WIV_ACCESSORIES* acc = wiv_get_accessories()) {
      if (command == "begin_report_timing")
        acc->begin_report_timing(nullptr);
      else
        acc->end_report_timing();
    }
    return TCL_OK;
  }
  return fallback_dispatch(interp, command, args);
}
