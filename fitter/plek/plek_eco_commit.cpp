// Committing the design loaded for engineering changes: the refusals, the
// checks, the change report, the timing update, the host's write of the
// snapshot and the invalidation of the later snapshots.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "fio/fio.h"
#include "lur/lur_change_scope.h"
#include "msg/msg_problems.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "obik/obik.h"
#include "plek_eco_basic.h"
#include "plek_eco_commit.h"
#include "plek_eco_lur.h"
#include "plek_eco_reports.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_utils.h"
#include "timing/kem.h"
#include "wep/wep.h"
#include "wep/wep_files.h"
#include "wep/wep_names.h"
#include "x3n3/x3n3.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"
#include "zhd/zhd_retime.h"
#include "zhd/zhd_snapshot_files.h"

namespace {

constexpr int k_snapshot_placed = 8;
constexpr int k_snapshot_routed = 9;
constexpr int k_snapshot_final = 12;
constexpr int k_report_flow = 1;
constexpr int k_report_fit = 8;
constexpr int k_report_snap = 13;

std::string short_name(const NLX_ATOM_NODE* node)
{
  if (const ARX_INSTANCE_NAME* name = node->get_instance_name()) return name->get_short_hpath();
  return safe_format("atom{}", node->get_id());
}

// Warns about every edited node with an input without a source or an output
// without fan-out; errors and true when edited nodes are left unplaced.
void warn_unconnected_modified_nodes()
{
  for (NLX_ATOM_NODE* node : get_modified_nodes_if_session())
    post_eco_message(msg_PLEK_ECO_MODIFIED_NODE_UNCONNECTED(short_name(node)));
}

bool report_unplaced_modified_nodes(const std::vector<NLX_ATOM_NODE*>& unplaced)
{
  if (unplaced.empty()) return false;
  post_eco_message(msg_PLEK_ECO_MODIFIED_NODES_UNPLACED());
  for (NLX_ATOM_NODE* node : unplaced) post_eco_message(msg_PLEK_ECO_MODIFIED_NODE_UNPLACED(short_name(node)));
  return true;
}

// Evaluates a host command given as words. A failure is posted with the
// host's own text and answers false.
bool eval_host_command(Tcl_Interp* interp, const std::vector<std::string>& words)
{
  const int code = obik_tcl_eval_words(interp, words);
  if (code == TCL_OK) {
    Tcl_ResetResult(interp);
    return true;
  }
  std::string command;
  for (const std::string& word : words) command += (command.empty() ? "" : " ") + word;
  post_eco_error("ECO: %s failed: %s", command, std::string(Tcl_GetStringResult(interp)));
  return false;
}

// Removes the saved snapshot report of the committed snapshot: it describes
// the snapshot as it was before the commit.
void remove_stale_snapshot_report(const std::string& design, int snapshot)
{
  const std::string path = wep_saved_report_path(design, WEP_REPORT_TYPE(k_report_snap, snapshot));
  if (!path.empty()) FIO_FILE_SYSTEM::remove_if_exists(FIO_PATH(path));
}

// Tells what a completed commit left on disk: the snapshot written (or not,
// with skip_write) and the later snapshots that are gone, from the valid
// snapshots before and after the invalidation.
void post_commit_outcome(int snapshot, bool written, const std::vector<ZHD_SNAPSHOT>& before,
                         const std::vector<ZHD_SNAPSHOT>& after)
{
  std::string removed;
  for (const ZHD_SNAPSHOT s : before)
    if (int(s.value()) > snapshot && std::find(after.begin(), after.end(), s) == after.end())
      removed += (removed.empty() ? "" : ", ") + std::string(s.to_string());
  const std::optional<ZHD_SNAPSHOT> committed = ZHD_SNAPSHOT::from_int(snapshot);
  const std::string name = committed ? committed->to_string() : std::to_string(snapshot);
  const std::string wrote = written ? safe_format("wrote snapshot {}", name)
                                   : safe_format("snapshot {} not written (skip_write)", name);
  post_tcl_message("info", "ECO: changes committed: %s; %s", wrote,
                   removed.empty() ? std::string("no later snapshots to remove")
                                   : "removed the later snapshots " + removed);
}

// The translation-unit check of the loaded design's port map: "" when it
// agrees with the design, otherwise what was found. A map the update has
// just built from placement holds what placement gives by its build (the
// design unchanged since): only its entries' routing-graph ports are looked
// at then.
std::string check_translation_units(TREN_ENV* env)
{
  HEVX_BUNDLE* bundle = HEVX_BUNDLE_SINGLETON::get_bundle();
  if (!bundle) return "the design has no port map";
  X3N3_CHECK_OP check(*bundle);
  const NLX_DESIGN* chip = &env->get_nlx_design();
  if (env->port_map_built_anew() ? check.work_on_built(chip) : check.work(chip)) return "";
  std::string text;
  for (const std::string& line : check.messages()) text += (text.empty() ? "" : "; ") + line;
  return text.empty() ? std::string("the port map does not agree with the design") : text;
}

// Limits the next port-map update to the change the edit engine heard; false
// when the engine does not follow the port map (the update walks the whole
// design then).
bool limit_post_fit_update(TREN_ENV* env)
{
  if (!PLEK_ECO_LUR::exists()) return false;
  std::vector<const NLX_ATOM_NODE*> nodes;
  std::vector<const NLX_ATOM_TERM*> terms;
  if (!PLEK_ECO_LUR::get_instance()->engine().port_map_changes(&nodes, &terms)) return false;
  env->limit_next_port_map_update(std::move(nodes), std::move(terms));
  return true;
}

// The registers whose retiming bit the last commit left set, and what the
// design's writers touched since: a register with its bit set now is one of
// them or one of the atoms written since (setting a bit, attaching or
// bringing back an atom are writes), so the next commit clears the bits of
// those alone instead of reading every register. Dropped with the commit
// checks (a design loaded or unloaded).
struct RETIMING_BITS_LEFT {
  std::unique_ptr<LUR_CHANGE_SCOPE> since;
  std::vector<NLX_ATOM_ID> registers;
};

RETIMING_BITS_LEFT& retiming_bits_left()
{
  static RETIMING_BITS_LEFT left;
  return left;
}

// Clears every retiming bit of the design, then sets those borrowing helps
// (murl_revert_tbff, murl_optimize_tbff): the bits left are the registers
// chosen, remembered for the next commit.
void recompute_retiming_bits(TREN_ENV* env)
{
  RETIMING_BITS_LEFT& left = retiming_bits_left();
  const NLX_DESIGN& design = env->get_nlx_design();
  const bool followed = left.since && &left.since->design() == &design && left.since->unscoped().empty();
  int cleared = 0;
  if (followed) {
    std::vector<NLX_ATOM_NODE*> candidates;
    auto add = [&](NLX_ATOM_ID id) {
      if (NLX_ATOM_NODE* n = nlx_find_atom_below(&design.netlist(), id)) candidates.push_back(n);
    };
    for (NLX_ATOM_ID id : left.registers) add(id);
    for (NLX_ATOM_ID id : left.since->atoms()) add(id);
    cleared = murl_revert_tbff_of(candidates);
  } else {
    cleared = murl_revert_tbff(env);
  }
  std::vector<NLX_ATOM_NODE*> chosen;
  const int set = murl_optimize_tbff(env, {}, &chosen);
  left.registers.clear();
  for (const NLX_ATOM_NODE* n : chosen) left.registers.push_back(n->get_id());
  if (left.since && &left.since->design() == &design)
    left.since->restart();
  else
    left.since = std::make_unique<LUR_CHANGE_SCOPE>(design);
  PLEK_DEBUG("ECO: retiming bits: {} cleared ({}), {} set", cleared,
             followed ? "of the registers written" : "every register", set);
}

// Where a commit's time went, step by step: posted as its "commit times"
// line once the commit has gone through.
class COMMIT_TIMES {
public:
  void lap(const char* step)
  {
    const auto now = std::chrono::steady_clock::now();
    m_text += safe_format("{}{} {:.2f}s", m_text.empty() ? "" : ", ", step,
                          std::chrono::duration<double>(now - m_last).count());
    m_last = now;
  }
  void post() const { post_tcl_message("info", "%s", "ECO: commit times: " + m_text); }

private:
  std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
  std::string m_text;
};

}  // namespace

PLEK_PORT_MAP_ASIDE::PLEK_PORT_MAP_ASIDE() = default;

PLEK_PORT_MAP_ASIDE::~PLEK_PORT_MAP_ASIDE() { join(); }

bool PLEK_PORT_MAP_ASIDE::start()
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (m_thread.joinable() || m_heard || !env || !cfg_is_on("eco_commit_port_map_beside_checks", true)) return false;
  NLX_DESIGN* chip = &env->get_nlx_design();
  if (x3n3_port_map_of(chip)) return false;
  // Heard from before the making begins: whatever is written after the
  // join, take() brings the map in step with.
  m_heard = std::make_unique<LUR_CHANGE_SCOPE>(*chip);
  try {
    m_thread = std::thread([this, chip] {
      try {
        m_made = std::make_unique<HEVX_BUNDLE>(chip);
        m_ports_named = m_made->built_from_placement() && X3N3_CHECK_OP(*m_made).work_on_built(chip);
      } catch (...) {
        m_failed = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    m_heard.reset();
    return false;
  }
  return true;
}

void PLEK_PORT_MAP_ASIDE::join()
{
  if (m_thread.joinable()) m_thread.join();
}

std::unique_ptr<HEVX_BUNDLE> PLEK_PORT_MAP_ASIDE::take(bool* checked)
{
  *checked = false;
  join();
  std::unique_ptr<LUR_CHANGE_SCOPE> heard = std::move(m_heard);
  std::unique_ptr<HEVX_BUNDLE> made = std::move(m_made);
  TREN_ENV* env = TREN_ENV::get_env();
  if (!made || m_failed || !heard || !env || &heard->design() != &env->get_nlx_design() || !heard->unscoped().empty())
    return nullptr;
  NLX_DESIGN* chip = &env->get_nlx_design();
  std::vector<const NLX_ATOM_NODE*> written;
  for (NLX_ATOM_ID id : heard->atoms())
    if (const NLX_ATOM_NODE* node = nlx_find_atom_below(&chip->netlist(), id)) written.push_back(node);
  // The atoms' order is the scope's: the entries set do not depend on it,
  // and what the check finds is said only when the update checks again.
  if (!written.empty() && !x3n3_update_changed(*made, written, {})) return nullptr;
  *checked = m_ports_named && (written.empty() || X3N3_CHECK_OP(*made).work_on(chip, written, {}));
  return made;
}

void forget_retiming_bits()
{
  RETIMING_BITS_LEFT& left = retiming_bits_left();
  left.since.reset();
  left.registers.clear();
}

bool is_commit_option_word(const std::string& word)
{
  for (const char* known : PLEK_COMMIT_OPTION_WORDS)
    if (word == known) return true;
  return false;
}

PLEK_COMMIT_FLAGS parse_commit_options(const std::string& text)
{
  PLEK_COMMIT_FLAGS flags;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string word = text.substr(start, comma - start);
    if (word == "update_timing") flags.update_timing = true;
    if (word == "force" || word == "force_write") flags.force = true;
    if (word == "skip_write") flags.skip_write = true;
    if (word == "skip_tbff") flags.skip_retiming_bits = true;
    if (word == "include_fit_rpt") flags.skip_fit_reports = false;
    if (word == "skip_update_timing") flags.skip_update_timing = true;
    if (!word.empty() && !is_commit_option_word(word)) flags.ignored.push_back(word);
    start = comma + 1;
  }
  if (flags.force) flags.skip_retiming_bits = true;
  return flags;
}

namespace {

// The change folder of the loaded design's fit report; null when there is no
// fit report (the shell makes it when it builds the design; a script may
// have removed it since).
WEP_FOLDER_OBJECT* eco_change_folder(const std::string& design)
{
  WEP_REPORT* fit = WEP_REPORT::get_report(design, WEP_REPORT_TYPE(k_report_fit, 0));
  if (!fit) {
    PLEK_DEBUG("ECO: no fit report for {}; change report not written", design);
    return nullptr;
  }
  return wep_get_folder_by_name(fit->get_main_folder_r(), WEP_ECO_CHANGE_FOLDER_NAME, false);
}

// "<project dir>/<design>.fit.eco.rpt".
std::string eco_change_report_path(const std::string& design)
{
  ZHD_PROJECT* project = zhd_get_open_project();
  const std::string dir = project ? project->output_directory() : std::string();
  return FIO_PATH(FIO_PATH(dir), design + ".fit.eco.rpt").str();
}

}  // namespace

bool open_eco_change_report(std::unique_ptr<FIO_ATOMIC_FILE>* file, std::string* why)
{
  file->reset();
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return true;
  const std::string design = env->get_revision();
  if (!WEP_REPORT::get_report(design, WEP_REPORT_TYPE(k_report_fit, 0))) return true;
  const WEP_FOLDER_OBJECT* folder = eco_change_folder(design);
  // The pending tables join the folder before the report is written.
  if ((!folder || folder->empty()) && pending_change_rows().empty()) return true;
  auto opened = std::make_unique<FIO_ATOMIC_FILE>(FIO_PATH(eco_change_report_path(design)));
  if (!opened->open(why)) return false;
  *file = std::move(opened);
  return true;
}

bool write_eco_change_report(FIO_ATOMIC_FILE* file, std::string* why)
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return true;
  const std::string design = env->get_revision();
  const WEP_FOLDER_OBJECT* folder = eco_change_folder(design);
  if (!folder || folder->empty()) return true;
  WEP_REPORT_GEN gen(folder, safe_format("Fitter ECO Change Report for {}", design));
  gen.add_toc_entry();
  const std::string path = eco_change_report_path(design);
  std::string error;
  const bool written = file ? file->write(gen.render(), &error) && file->commit(&error)
                            : gen.write_report_files(path, false, &error);
  if (!written) {
    if (why) *why = error.empty() ? safe_format("cannot write {}", path) : error;
    return false;
  }
  // The flow report keeps its summary; with no flow report in memory or on
  // disk there is nothing to refresh.
  if (!WEP_REPORT::get_report(design, WEP_REPORT_TYPE(k_report_flow, 0)))
    PLEK_DEBUG("ECO: no flow report for {}; summary not refreshed", design);
  return true;
}

void write_eco_change_report()
{
  std::string why;
  if (!write_eco_change_report(nullptr, &why)) post_eco_error("ECO: %s", why);
}

int commit_eco_design(Tcl_Interp* interp, ZHD_PARTITION* root, int snapshot, TREN_ENV* env,
                      const PLEK_COMMIT_FLAGS& flags)
{
  COMMIT_TIMES times;
  if (snapshot >= k_snapshot_placed) {
    warn_unconnected_modified_nodes();
    std::vector<NLX_ATOM_NODE*> unplaced = get_unplaced_modified_nodes_if_session();
    if (snapshot == k_snapshot_placed)
      std::erase_if(unplaced, [](const NLX_ATOM_NODE* node) { return node->is_volu_register(); });
    if (report_unplaced_modified_nodes(unplaced)) return TCL_ERROR;
  }

  bool checks_passed = true;
  MSG_PROBLEM_SCOPE problems;
  const bool ran_checks = snapshot >= k_snapshot_placed && !flags.force;
  // The final commit's port map, when the process holds none of the design,
  // is made beside the checks; taken by the post-fit update below, dropped
  // when the commit is refused.
  PLEK_PORT_MAP_ASIDE port_map;
  if (ran_checks && snapshot == k_snapshot_final) port_map.start();
  if (ran_checks) checks_passed = run_commit_checks();
  port_map.join();
  times.lap("checks");
  // The change rows wait until the commit has gone through (below): a commit
  // that fails leaves the change report as it was, and the rows for the next
  // commit.
  if (!checks_passed) {
    const std::string why = problems.reason();
    const std::string text = "ECO: The design was not committed: its checks failed" + (why.empty() ? "." : ": " + why);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), int(text.size())));
    return TCL_ERROR;
  }

  // The change report is opened before anything is stored: a commit whose
  // change report cannot be written commits nothing and keeps the edits.
  std::unique_ptr<FIO_ATOMIC_FILE> change_report;
  if (!obik_is_ipc_sh_mode()) {
    std::string why;
    if (!open_eco_change_report(&change_report, &why)) {
      post_eco_error("ECO: nothing was committed: the change report cannot be written: %s", why);
      return TCL_ERROR;
    }
  }

  PLEK_ECO_STATE& state = get_eco_state();
  const std::optional<std::pair<uint64_t, bool>> idat = state.idat_change;
  state.idat_change.reset();

  bool full_timing = flags.update_timing;
  if (!full_timing && snapshot >= k_snapshot_routed && idat && !flags.force && !flags.skip_update_timing) {
    if (!PLEK_ECO_LUR::exists()) {
      full_timing = true;
    } else {
      const auto& stack = PLEK_ECO_LUR::get_instance()->checkpoints();
      full_timing = std::find(stack.begin(), stack.end(), idat->first) != stack.end();
    }
  }
  if (full_timing) {
    PLEK_DEBUG("eco_commit_design: running full_timing");
    if (snapshot == k_snapshot_routed && cfg_is_on("eco_commit_routed_use_retimer_mode", false)) {
      env->delete_wiv_utility_completely();
      if (KEM_MANAGER::get()->get_kem_netlist()) KEM_MANAGER::get()->delete_kem_netlist_in_memory();
      update_timing_in_retimer_mode();
    } else {
      update_timing(true, false);
    }
  }
  // The edit engine heard every change since it brought the port map in
  // step: the post-fit update derives again and checks only what it heard.
  const bool port_map_followed = snapshot == k_snapshot_final && !flags.force && limit_post_fit_update(env);
  // A process that ends right after the commit (ini
  // eco_commit_leaves_edits_to_exit, set by the one-process split) frees
  // nothing of the edit context; everything that looks at the design sees
  // it ended as a reset does.
  if (cfg_is_on("eco_commit_leaves_edits_to_exit", false))
    leave_eco_lur_to_exit();
  else
    reset_eco_lur();

  if (snapshot == k_snapshot_final) {
    if (cfg_is_on("eco_recompute_tbff", !flags.skip_retiming_bits)) recompute_retiming_bits(env);
    // The store's image is made beside the port map's update and check,
    // which only read the design; it is taken whatever they come to.
    struct IMAGE_BESIDE {
      bool on;
      ~IMAGE_BESIDE()
      {
        if (on) join_image_beside_port_map();
      }
    } image{!flags.force && !flags.skip_write && start_image_beside_port_map()};
    if (!flags.force) {
      bool made_checked = false;
      std::unique_ptr<HEVX_BUNDLE> made = port_map.take(&made_checked);
      if (!env->run_x3n3_postfit(std::move(made), made_checked)) {
        post_eco_error("ECO: the post-fit update failed: %s", env->last_error());
        return TCL_ERROR;
      }
      // The port map the update left must agree with the design before it
      // is stored; a disagreement fails the commit with what was found. A
      // limited update checked the change itself, a whole one the whole map.
      if (const std::string why =
              port_map_followed || env->port_map_checked() ? std::string() : check_translation_units(env);
          !why.empty()) {
        post_eco_error("ECO: the post-fit check of the port map failed: %s", why);
        return TCL_ERROR;
      }
    }
    env->get_design()->set_post_fit_atom_bit_info();
  }

  // The timing update, the retiming bits and the port map's update and
  // check (the store's image made beside it).
  times.lap("update");
  // Writing a snapshot makes the later ones invalid too: the valid ones are
  // taken before.
  const std::vector<ZHD_SNAPSHOT> valid_before = ZHD_DATABASE_UTILS::get_available_snapshots();
  if (flags.skip_write) {
    PLEK_DEBUG("Skipping write to disk...");
  } else {
    // The design is committed only when the host has written it: a failed
    // write leaves the later snapshots valid, the state uncommitted and the
    // change rows waiting.
    if (!flags.force) env->write_out_kem_netlist(false);
    offer_image_changes();
    // The checks above found the design saveable: the store looks at what
    // was written since alone.
    if (ran_checks) offer_saveable_changes();
    const bool stored = eval_host_command(interp, {"commit_fitter_netlist", "-zhd"});
    zhd_forget_saveable_offer();
    follow_stored_image();
    if (!stored) return TCL_ERROR;
  }

  ZDB_PATH path;
  path.set_root(root->get_vlnv());
  for (int value = snapshot + 1; value <= k_snapshot_final; ++value) {
    const ZHD_SNAPSHOT later = *ZHD_SNAPSHOT::from_int(value);
    if (ZHD_STATUS s = ZHD_DATABASE_UTILS::invalidate_stale_snapshots(path, later); !s)
      post_tcl_message("warning", "%s",
                       safe_format("ECO: the later snapshot {} was not marked stale and may still be loaded: {}",
                                   later.to_string(), s.error));
  }
  remove_stale_snapshot_report(env->get_revision(), snapshot);
  times.lap("store");
  state.committed = true;
  post_commit_outcome(snapshot, !flags.skip_write, valid_before, ZHD_DATABASE_UTILS::get_available_snapshots());

  // Committed: the change rows join the change folder and the reports are
  // written. The fitter report comes last so that it holds this commit's
  // changes; it describes a design that is stored whatever becomes of it.
  // The rows of both change folders describe the stored design: they are
  // marked committed before the two reports show them.
  if (!obik_is_ipc_sh_mode()) write_change_tables(true);
  mark_change_rows_committed();
  std::string report_error;
  if (!obik_is_ipc_sh_mode() && !write_eco_change_report(change_report.get(), &report_error)) {
    post_eco_error("ECO: The design was committed; its change report was not written: %s", report_error);
    return TCL_ERROR;
  }
  if (!flags.skip_write && !flags.skip_fit_reports && !eval_host_command(interp, {"write_fitter_report"})) {
    post_eco_error("%s", "ECO: The design was committed; its fitter report was not written.");
    return TCL_ERROR;
  }
  times.lap("reports");
  times.post();
  return TCL_OK;
}
