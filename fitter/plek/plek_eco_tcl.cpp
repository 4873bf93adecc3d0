#include "plek_eco_tcl.h"
#include "plek_eco_glintrace.h"

#include <algorithm>
#include <fstream>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev_enums.h"
#include "dev/dev_family.h"
#include "dev/kora.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "obik/obik.h"
#include "place/periph_flow.h"
#include "plek_eco_arx_cleanup.h"
#include "plek_eco_basic.h"
#include "plek_eco_commit.h"
#include "plek_eco_cross_die.h"
#include "plek_eco_lur.h"
#include "plek_eco_reports.h"
#include "plek_eco_stamp.h"
#include "plek_eco_translator.h"
#include "plek_eco_words.h"
#include "plek_eco_x3n3_selftest.h"
#include "plek_gui_report.h"
#include "plek_messages.h"
#include "plek_netlist_tcl.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "rapid_recompile/rapid_recompile.h"
#include "timing/kem.h"
#include "timing/wiv.h"
#include "wep/wep.h"
#include "zhd/zcu_framework.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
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

std::string& uncommittable_reason()
{
  static std::string why;
  return why;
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
  glt_reset_module_state();
  forget_commit_checks();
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

void reset_eco_state()
{
  // The tap insertion's state holds pointers into the design that goes.
  glt_reset_module_state();
  forget_commit_checks();
  state_slot().reset();
}

bool is_state_loaded() { return state_slot().has_value(); }

int check_design_loaded()
{
  if (is_state_loaded() && TREN_ENV::get_env()) return 0;
  PLEK_DEBUG("check_design_loaded: 0");
  return 1;
}

void mark_design_uncommittable(const std::string& why) { uncommittable_reason() = why; }

const std::string& design_uncommittable_reason() { return uncommittable_reason(); }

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

// The refusal of words that need a built design when there is none.
PLEK_WORD_OUTCOME refuse_without_design() { return plek_refuse_with_message(msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED()); }

// A refusal posted as "ECO: <text>" whose Tcl error result is the text.
PLEK_WORD_OUTCOME refuse_eco(const std::string& text)
{
  post_eco_error("ECO: %s", text);
  return PLEK_WORD_OUTCOME::refused_posted(text);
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

PLEK_WORD_OUTCOME load_design(Tcl_Interp* interp, std::string snapshot, std::string options)
{
  if (check_design_loaded() == 0) return plek_refuse_with_message(msg_PLEK_ECO_REPORT_DESIGN_LOADED());
  if (options.empty() && snapshot == "force") {
    options = "force";
    snapshot.clear();
  }
  int build_code = TCL_OK;
  const bool building = !TREN_ENV::get_env();
  if (building) {
    uncommittable_reason().clear();
    cfg_set_on("zhd_disable_dangling_port_checks");
    // The project's processor setting bounds every parallel step of this
    // process; it is read once, at the first build.
    static bool thread_resources_initialised = false;
    if (!thread_resources_initialised) {
      ZCU_THREAD_RESOURCE_MANAGER::initialize(ZCU_FRAMEWORK::get_zcu_instance()->get_facade(), true);
      thread_resources_initialised = true;
    }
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
        return refuse_eco(safe_format("Cannot load snapshot \"{}\": load_design loads final, retimed, "
                                               "routed, placed, planned or synthesized. Stored snapshots: {}.",
                                               snapshot, stored_snapshots_text()));
      }
      // The options given first, an empty word for each one not given after
      // them: the shell ignores trailing empty words only (an empty word
      // before -recompile was refused as an argument).
      std::vector<std::string> words = {"create_fitter_netlist", "-stage", found->stage, "-snapshot", snapshot};
      for (const char* option : {"-eco", "-recompile"})
        if (contains(options, option)) words.push_back(option);
      words.resize(7);
      build_code = eval_tcl_words(interp, words);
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
    return refuse_eco(safe_format("Cannot load snapshot \"{}\": {}", snapshot.empty() ? "final" : snapshot, why));
  }
  const std::optional<KORA_DEVICE_CONTEXT> die_context = switch_to_design_die();
  init_eco_state(current_snapshot_value());
  if (check_design_loaded() != 0) return refuse_eco("load_design: the design state could not be made");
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
      return PLEK_WORD_OUTCOME::done();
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
  return PLEK_WORD_OUTCOME::done();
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

PLEK_WORD_OUTCOME set_snapshot(const std::string& name)
{
  static const std::pair<const char*, int> names[] = {{"synthesized", 5}, {"planned", 6}, {"placed", 8}, {"routed", 9},
                                                      {"retimed", 10},    {"final", 12},  {"finalized", 12}};
  int value = -1;
  for (auto [n, v] : names)
    if (name == n) value = v;
  if (value < 0) {
    PLEK_DEBUG("Unsupported set_current_snapshot arg: {}", name);
    return PLEK_WORD_OUTCOME::refused(safe_format("ECO: set_snapshot: \"{}\" is not a snapshot: give synthesized, "
                                                  "planned, placed, routed, retimed or final",
                                                  name));
  }
  if (!TREN_ENV::get_env()) return refuse_without_design();
  const ZHD_STATUS stored = ZHD_DATABASE_UTILS::set_current_snapshot(*ZHD_SNAPSHOT::from_int(value), true, true);
  PLEK_ECO_LUR::destroy();
  init_eco_state(current_snapshot_value());
  if (!PLEK_ECO_LUR::get_instance()) PLEK_INTERNAL_ERROR("eco");
  if (!stored)
    return PLEK_WORD_OUTCOME::refused(
        safe_format("ECO: set_snapshot: the snapshot {} was not stored: {}", name, stored.error));
  return PLEK_WORD_OUTCOME::done();
}

PLEK_WORD_OUTCOME commit_design(Tcl_Interp* interp, const std::string& options)
{
  if (const std::string& why = uncommittable_reason(); !why.empty())
    return PLEK_WORD_OUTCOME::refused(
        safe_format("ECO: commit_design: the loaded design is not committed: {}; unload it (eco unload_design) and "
                    "load it again",
                    why));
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
  if (commit_eco_design(interp, ZHD_ROOT::get().get_root_partition(), current_snapshot_value(), TREN_ENV::get_env(),
                        flags) == TCL_OK)
    return PLEK_WORD_OUTCOME::done();
  // The commit posted why; its text is the error result.
  return PLEK_WORD_OUTCOME::refused_posted(Tcl_GetStringResult(interp));
}

// Writes the chip routing's debug dump into a file.
PLEK_WORD_OUTCOME dump_routing(const std::string& file)
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return refuse_without_design();
  std::ofstream out(file);
  if (file.empty() || !out) return PLEK_WORD_OUTCOME::refused(safe_format("ECO: cannot open {} for writing", file));
  out << env->get_routing()->debug_dump();
  out.close();
  if (!out) return PLEK_WORD_OUTCOME::fault(safe_format("ECO: cannot write {}", file));
  return PLEK_WORD_OUTCOME::done();
}

PLEK_WORD_OUTCOME process_script(Tcl_Interp* interp, const std::string& file)
{
  if (!is_state_loaded()) return refuse_without_design();
  // The script is the ECO script of a recompile from the final snapshot; an
  // argument the recompile engine cannot read is refused before anything runs.
  std::string why;
  const std::string recompile_text = "final -eco " + RAPID_RECOMPILE_OP::quote_recompile_word(file);
  if (!RAPID_RECOMPILE_OP::parse_recompile_argument(recompile_text, &why))
    return PLEK_WORD_OUTCOME::refused(safe_format("ECO: process_script: {}", why));
  get_eco_state().script_mode = true;
  const bool ok = PLEK_ECO_BASIC::process_script(interp, file);  // the ECO script runner (plek_eco_basic)
  if (!TREN_ENV::get_env())
    return PLEK_WORD_OUTCOME::refused("ECO: Design is unloaded during ECO processing. Remove commands that unload the "
                                      "project, and try again.");
  for (NLX_ATOM_NODE* node : get_modified_nodes_if_session())
    post_eco_message(msg_PLEK_ECO_MODIFIED_NODE_UNCONNECTED(node_short_name(node)));
  const std::vector<NLX_ATOM_NODE*> unplaced = get_unplaced_modified_nodes_if_session();
  if (!unplaced.empty()) {
    PLEK_WORD_OUTCOME refusal = plek_refuse_with_message(msg_PLEK_ECO_MODIFIED_NODES_UNPLACED());
    for (NLX_ATOM_NODE* node : unplaced) post_eco_message(msg_PLEK_ECO_MODIFIED_NODE_UNPLACED(node_short_name(node)));
    return refusal;
  }
  // The script may have re-created the state (init_design): clear the flag
  // of the state that exists now.
  if (is_state_loaded()) get_eco_state().script_mode = false;
  bool result = ok;
  if (ok && cfg_is_on("eco_mimic_legacy_legalize", false)) result = commit_eco_routing();
  return PLEK_WORD_OUTCOME::done(result);
}

// The full incremental update of the translation units.
PLEK_WORD_OUTCOME x3n3_full(bool postfit)
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return refuse_without_design();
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
  if (!ok) return PLEK_WORD_OUTCOME::refused(safe_format("ECO: {}", env->last_error()));
  return PLEK_WORD_OUTCOME::done();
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
    // Loaded for the recompile: a PARTITION assignment made since the
    // compile names no block yet (the recompile makes it).
    eval_tcl_words(interp, {"create_fitter_netlist", "-stage", "finalize", "-snapshot", "final", "-recompile"});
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

// ------------------------------------------------------------ the words of the eco command itself

using O = PLEK_WORD_OUTCOME;

O handle_help(const PLEK_WORD_CALL& call)
{
  if (call.arg(1) != "words") {
    PLEK_ECO_LUR::process_command(call.word, call.interp, call.args);
    return O::done();
  }
  // Every word the command can carry out, as a list.
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const std::string& word : plek_eco_word_names())
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(word.data(), int(word.size())));
  Tcl_SetObjResult(call.interp, list);
  return O::done();
}

O handle_load_design(const PLEK_WORD_CALL& call) { return load_design(call.interp, call.arg(1), call.arg(2)); }

O handle_check_design_loaded(const PLEK_WORD_CALL&) { return O::done(check_design_loaded() == 0); }

O handle_check_design_committed(const PLEK_WORD_CALL&)
{
  return O::done(is_state_loaded() && check_design_committed() == 0);
}

O handle_set_snapshot(const PLEK_WORD_CALL& call) { return set_snapshot(call.arg(1)); }

O handle_commit_design(const PLEK_WORD_CALL& call) { return commit_design(call.interp, call.arg(1)); }

O handle_unload_design(const PLEK_WORD_CALL&)
{
  // The edit context goes first: it refers to the state and the design.
  reset_eco_lur();
  reset_eco_state();
  uncommittable_reason().clear();
  clear_name_lookup();
  // Answers 1: eco_unload_design then drops the fitter netlist too.
  return O::done();
}

O handle_reset(const PLEK_WORD_CALL&)
{
  if (PLEK_ECO_LUR::exists()) reset_eco_lur();
  return O::done();
}

O handle_init_design(const PLEK_WORD_CALL&)
{
  if (!TREN_ENV::get_env()) return refuse_without_design();
  init_eco_state(current_snapshot_value());
  return O::done();
}

O handle_write_report(const PLEK_WORD_CALL&)
{
  write_eco_change_report();
  return O::done();
}

O handle_dump_routing(const PLEK_WORD_CALL& call) { return dump_routing(call.arg(1)); }

O handle_debug_dump(const PLEK_WORD_CALL& call)
{
  if (!TREN_ENV::get_env()) return refuse_without_design();
  if (const std::string why = debug_dump_netlist(call.arg(1), true); !why.empty())
    return O::refused(safe_format("ECO: debug_dump: {}", why));
  return O::done();
}

O handle_set_ini_off(const PLEK_WORD_CALL& call)
{
  cfg_set_off(call.arg(1));
  return O::done();
}

O handle_set_ini_on(const PLEK_WORD_CALL& call)
{
  cfg_set_on(call.arg(1));
  return O::done();
}

O handle_check_netlist(const PLEK_WORD_CALL&) { return O::done(run_check_netlist()); }

O handle_check_placement(const PLEK_WORD_CALL&)
{
  if (!ZHD_ROOT::get().get_root_partition() || !TREN_ENV::get_env()) return refuse_without_design();
  return O::done(check_placement());
}

O handle_check_netlist_and_placement(const PLEK_WORD_CALL&)
{
  if (!ZHD_ROOT::get().get_root_partition() || !TREN_ENV::get_env()) return refuse_without_design();
  return O::done(run_check_netlist() && check_placement());
}

O handle_process_script(const PLEK_WORD_CALL& call) { return process_script(call.interp, call.arg(1)); }

// Loads the design when needed, then the edit dispatcher runs the flow under
// the same word; 0 (not a failure) when the classic flow is to run instead.
O handle_recompile_flow(const PLEK_WORD_CALL& call)
{
  if (!prepare_recompile_flow(call.interp, call.word)) return O::done(false);
  return plek_run_edit_word(call);
}

O handle_tried_recompile_flow(const PLEK_WORD_CALL& call)
{
  Tcl_SetObjResult(call.interp, Tcl_NewIntObj(recompile_tried() ? 1 : 0));
  return O::done();
}

O handle_recompile_flow_try_classic(const PLEK_WORD_CALL& call)
{
  Tcl_SetObjResult(call.interp, Tcl_NewIntObj(recompile_flow_try_classic() ? 1 : 0));
  return O::done();
}

O handle_arx_cleanup(const PLEK_WORD_CALL&)
{
  if (!ZHD_ROOT::get().get_design()) return refuse_without_design();
  const int destroyed = arx_cleanup_all_partitions();
  PLEK_DEBUG("arx_cleanup: {} names destroyed", destroyed);
  return O::done();
}

O handle_kem_cleanup(const PLEK_WORD_CALL&)
{
  if (TREN_ENV* env = TREN_ENV::get_env()) env->delete_wiv_utility_completely();
  if (KEM_MANAGER::get()->get_kem_netlist()) KEM_MANAGER::get()->delete_kem_netlist_in_memory();
  return O::done();
}

// The self-tests of the translation units stop the process on an
// inconsistency of the split; a missing design is the user's, refused like
// any other word's.
O run_x3n3_selftest(void (*test)())
{
  if (!TREN_ENV::get_env()) return refuse_without_design();
  test();
  return O::done();
}
O handle_x3n3_units(const PLEK_WORD_CALL&) { return run_x3n3_selftest(test_x3n3_work_translation_units); }
O handle_x3n3_units_no_netlist(const PLEK_WORD_CALL&)
{
  return run_x3n3_selftest(test_x3n3_work_translation_units_no_netlist);
}
O handle_x3n3_units_new_routing(const PLEK_WORD_CALL&)
{
  return run_x3n3_selftest(test_x3n3_work_translation_units_new_routing);
}

O handle_x3n3_full(const PLEK_WORD_CALL&) { return x3n3_full(false); }
O handle_x3n3_postfit_full(const PLEK_WORD_CALL&) { return x3n3_full(true); }

O handle_full_update_timing(const PLEK_WORD_CALL& call)
{
  update_timing(true, call.arg(1) != "skip_precheck");
  return O::done();
}

O handle_update_timing(const PLEK_WORD_CALL& call)
{
  update_timing(call.arg(1) == "force_dat", true);
  return O::done();
}

O handle_update_timing_in_retimer_mode(const PLEK_WORD_CALL&)
{
  update_timing_in_retimer_mode();
  return O::done();
}

O handle_set_kora_device_context(const PLEK_WORD_CALL& call)
{
  set_die_device_context(call.args, 2147483647);
  return O::done();
}

O handle_clear_kora_device_context(const PLEK_WORD_CALL& call)
{
  set_die_device_context(call.args, -1);
  return O::done();
}

O handle_init_multi_die_routing_word(const PLEK_WORD_CALL& call)
{
  return O::of(handle_init_multi_die_routing(call.args));
}

O handle_make_cross_die_word(const PLEK_WORD_CALL& call) { return O::of(handle_make_cross_die(call.args)); }

O handle_dump_huo_design_snapshot(const PLEK_WORD_CALL& call)
{
  if (const std::string why = dump_design_snapshot_json(call.arg(1)); !why.empty())
    return O::refused(safe_format("ECO: dump_huo_design_snapshot: {}", why));
  return O::done();
}

// Without a timing netlist there are no accessories and nothing to report.
O handle_begin_report_timing(const PLEK_WORD_CALL&)
{
  if (WIV_ACCESSORIES* acc = wiv_get_accessories()) acc->begin_report_timing(nullptr);
  return O::done();
}

O handle_end_report_timing(const PLEK_WORD_CALL&)
{
  if (WIV_ACCESSORIES* acc = wiv_get_accessories()) acc->end_report_timing();
  return O::done();
}

using N = PLEK_NEEDS;
using U = PLEK_UNDO;
using R = PLEK_RESULT;

const PLEK_ECO_WORD k_session_words[] = {
    {"help", "", N::NOTHING, U::QUERY, R::CODE, handle_help},
    {"load_design", "", N::NOTHING, U::NOT_UNDOABLE, R::CODE, handle_load_design},
    {"check_design_loaded", "", N::NOTHING, U::QUERY, R::ONE_ZERO, handle_check_design_loaded},
    {"check_design_committed", "", N::NOTHING, U::QUERY, R::ONE_ZERO, handle_check_design_committed},
    {"set_snapshot", "", N::NOTHING, U::NOT_UNDOABLE, R::ONE_ZERO, handle_set_snapshot},
    {"commit_design", "", N::DESIGN, U::NOT_UNDOABLE, R::CODE, handle_commit_design},
    {"unload_design", "", N::NOTHING, U::NOT_UNDOABLE, R::ONE_ZERO, handle_unload_design},
    {"reset", "reset_lur", N::NOTHING, U::NOT_UNDOABLE, R::CODE, handle_reset},
    {"init_design", "", N::NOTHING, U::NOT_UNDOABLE, R::ONE_ZERO, handle_init_design},
    {"write_report", "", N::NOTHING, U::QUERY, R::CODE, handle_write_report},
    {"dump_routing", "", N::NOTHING, U::QUERY, R::ONE_ZERO, handle_dump_routing},
    {"debug_dump", "", N::NOTHING, U::QUERY, R::ONE_ZERO, handle_debug_dump},
    {"set_ini_off", "", N::NOTHING, U::NOT_UNDOABLE, R::ONE_ZERO, handle_set_ini_off},
    {"set_ini_on", "", N::NOTHING, U::NOT_UNDOABLE, R::ONE_ZERO, handle_set_ini_on},
    {"check_netlist", "", N::NOTHING, U::QUERY, R::ONE_ZERO, handle_check_netlist},
    {"check_placement", "", N::NOTHING, U::QUERY, R::ONE_ZERO, handle_check_placement},
    {"check_netlist_and_placement", "", N::NOTHING, U::QUERY, R::ONE_ZERO, handle_check_netlist_and_placement},
    {"process_script", "", N::NOTHING, U::STEPS, R::ONE_ZERO, handle_process_script},
    {"recompile_flow", "rapid_recompile_fitter_flow", N::NOTHING, U::STEPS, R::ONE_ZERO_OK, handle_recompile_flow},
    {"tried_recompile_flow", "tried_rapid_recompile_fitter_flow", N::NOTHING, U::QUERY, R::OWN_OK,
     handle_tried_recompile_flow},
    {"recompile_flow_try_classic", "", N::NOTHING, U::QUERY, R::OWN_OK, handle_recompile_flow_try_classic},
    {"arx_cleanup", "", N::NOTHING, U::NOT_UNDOABLE, R::CODE, handle_arx_cleanup},
    {"kem_cleanup", "timing_cleanup", N::NOTHING, U::NOT_UNDOABLE, R::CODE, handle_kem_cleanup},
    {"x3n3_work_translation_units", "", N::NOTHING, U::QUERY, R::CODE, handle_x3n3_units},
    {"x3n3_work_translation_units_no_netlist", "", N::NOTHING, U::QUERY, R::CODE, handle_x3n3_units_no_netlist},
    {"x3n3_work_translation_units_new_routing", "", N::NOTHING, U::QUERY, R::CODE, handle_x3n3_units_new_routing},
    {"x3n3_full", "", N::NOTHING, U::NOT_UNDOABLE, R::ONE_ZERO, handle_x3n3_full},
    {"x3n3_postfit_full", "", N::NOTHING, U::NOT_UNDOABLE, R::ONE_ZERO, handle_x3n3_postfit_full},
    {"full_update_timing", "", N::DESIGN, U::NOT_UNDOABLE, R::CODE, handle_full_update_timing},
    {"update_timing", "", N::DESIGN, U::NOT_UNDOABLE, R::CODE, handle_update_timing},
    {"update_timing_in_retimer_mode", "", N::DESIGN, U::NOT_UNDOABLE, R::CODE, handle_update_timing_in_retimer_mode},
    {"set_kora_device_context", "", N::DESIGN, U::NOT_UNDOABLE, R::CODE, handle_set_kora_device_context},
    {"clear_kora_device_context", "", N::DESIGN, U::NOT_UNDOABLE, R::CODE, handle_clear_kora_device_context},
    {"init_multi_die_routing", "", N::DESIGN, U::NOT_UNDOABLE, R::ONE_ZERO, handle_init_multi_die_routing_word},
    {"make_cross_die", "", N::DESIGN, U::NOT_UNDOABLE, R::ONE_ZERO, handle_make_cross_die_word},
    {"dump_huo_design_snapshot", "", N::DESIGN, U::QUERY, R::CODE, handle_dump_huo_design_snapshot},
    {"begin_report_timing", "", N::DESIGN, U::QUERY, R::CODE, handle_begin_report_timing},
    {"end_report_timing", "", N::DESIGN, U::QUERY, R::CODE, handle_end_report_timing},
};
PLEK_REGISTER_ECO_WORDS(k_session_words);

}  // namespace

std::vector<std::string> plek_eco_word_names()
{
  std::vector<std::string> words;
  for (const PLEK_ECO_WORD* row : plek_eco_word_table())
    if (row->handler && std::string_view(row->name) != "__legacy_")
      for (std::string& name : plek_eco_row_names(*row)) words.push_back(std::move(name));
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
  const PLEK_WORD_CALL call{args.get_one_arg_pos_option(PLEK_ARG_command), interp, args};
  PLEK_DEBUG("ECO_COMMAND: {}", call.word);
  PLEK_DEBUG("ECO_COMMAND_ARG: {}", call.arg(1));
  // Between the script's words (never inside a command that may still
  // restore a checkpoint of its own) the undo history is kept within bounds.
  if (obik_running_commands() <= 1) bound_undo_history();
  return plek_run_eco_word(call);
}
