// The drivers of the tap revision flow.
#include "plek_eco_glintrace_flow.h"

#include <filesystem>

#include "cfg/cfg.h"
#include "gen/gen.h"
#include "obik/obik.h"
#include "plek_eco_glintrace.h"
#include "plek_eco_glintrace_children.h"
#include "plek_eco_glintrace_deadzones.h"
#include "plek_eco_glintrace_revision.h"
#include "plek_eco_lur.h"
#include "plek_eco_translator.h"
#include "plek_eco_words.h"
#include "plek_folder_check.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_current_revision.h"
#include "zhd/zhd_project.h"

namespace fs = std::filesystem;

namespace {

// Compiles a tap file as a revision of its own and brings the resulting partition database into
// the user's revision. handle_add_glt starts from command words sorted by glt_classify_add_words
// and runs its steps in children; run_glt_activation_flow starts from the open project and imports
// in a child or in this process, as the settings say. Both look for the database file between
// compile and import, because a compile reported as successful is not taken as proof of it. Both
// also hold a USER_REVISION_BACK guard from before the revision is created until its compile is
// done.
constexpr const char* k_auto_tap_file = "glt1.glt";
constexpr const char* k_fabric_instance = "auto_fab_0";
constexpr const char* k_profile_logs[] = {"profile_bins_zorvant_fit.log", "profile_bins_tagged_zorvant_fit.log",
                                          "profile_bins_zorvant_syn.log", "profile_bins_tagged_zorvant_syn.log"};

// Only the word is lowered, so the ending must be passed in lower case: "Tap.GLT" matches ".glt",
// while an ending of ".GLT" would match no word.
bool has_ending(const std::string& word, const char* ending)
{
  const size_t n = std::char_traits<char>::length(ending);
  if (word.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(word[word.size() - n + i])) != ending[i]) return false;
  return true;
}

bool exists_in(const std::string& folder, const std::string& name)
{
  // With an error_code an unreadable folder does not throw; the file then counts as missing.
  std::error_code ec;
  return fs::exists(fs::path(folder) / name, ec);
}

bool refuse(const char* word, const std::string& why)
{
  post_eco_error("ECO: %s: %s.", word, why);
  return false;
}

bool check_name(const char* what, const std::string& name, std::string* why)
{
  if (zhd_is_valid_name(name)) return true;
  *why = safe_format("\"{}\" is no {} name (letters, digits, _ and -, not starting with -)", name, what);
  return false;
}

// Removes the files of `folder` named "<stem>.<anything><suffix>".
void remove_matching(const std::string& folder, const std::string& stem, const std::string& suffix)
{
  std::error_code ec;
  // The matches are gathered first because it is unspecified whether a directory iterator still
  // sees entries deleted while it runs.
  std::vector<fs::path> doomed;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // The size test demands at least one character between the stem's dot and the suffix, and
    // keeps the start position of compare from wrapping. For stem "glt1" and suffix ".rpt" the
    // limit is 9: "glt1.fit.rpt" (12) goes, "glt1.rpt" (8) stays.
    if (name.size() > stem.size() + 1 + suffix.size() && name.rfind(stem + ".", 0) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      doomed.push_back(entry.path());
  }
  for (const fs::path& path : doomed) fs::remove(path, ec);
}

// What the compile of a tap revision leaves behind besides its database.
void clean_up_revision(Tcl_Interp* interp, const std::string& folder, const std::string& base)
{
  PLEK_DEBUG("delete_revision {}", base);
  // Without an interpreter the revision itself is not deleted, but the files below still are.
  if (interp) obik_tcl_eval(interp, glt_tcl_command({"delete_revision", base}).c_str(), false);
  std::error_code ec;
  for (const std::string& name :
       {base + "." + k_fabric_instance + ".bbox", base + ".done", base + ".pin", base + ".zarlog"})
    fs::remove(fs::path(folder) / name, ec);
  remove_matching(folder, base, ".rpt");
  remove_matching(folder, base, ".summary");
}

// The revision script and the children name the revision they work on and
// leave the project file's current revision alone; should a child change it
// all the same, the user's comes back once the children that compile the
// tap revision are done, or when the flow stops.
class USER_REVISION_BACK {
public:
  // Remembers the current revision as the project file on disk states it, so the guard must be
  // built before the first child that might change it. An unreadable project file leaves
  // m_revision empty, which turns restore into a no-op.
  explicit USER_REVISION_BACK(std::string project_file) : m_file(std::move(project_file))
  {
    std::vector<std::string> revisions;
    if (!zhd_read_project_file(m_file, &revisions, &m_revision)) m_revision.clear();
  }
  USER_REVISION_BACK(const USER_REVISION_BACK&) = delete;
  USER_REVISION_BACK& operator=(const USER_REVISION_BACK&) = delete;
  ~USER_REVISION_BACK() { restore(); }
  // Works once: m_revision is cleared at the end, so after an explicit call the destructor does
  // nothing and cannot disturb what a later step makes current. The file is read anew and written
  // only if its current revision differs; a failed write is a warning and the flow goes on.
  void restore()
  {
    if (m_revision.empty()) return;
    std::vector<std::string> revisions;
    std::string now;
    if (zhd_read_project_file(m_file, &revisions, &now) && now != m_revision)
      if (ZHD_STATUS s = zhd_set_project_file_current(m_file, m_revision); !s)
        post_tcl_message("warning", "ECO: the project's current revision could not be set back to %s: %s", m_revision,
                         s.error);
    m_revision.clear();
  }

private:
  std::string m_file;
  std::string m_revision;
};

// Used when the compile step reported success and the database is still absent, so the children's
// outcomes are the clue the message can offer.
std::string missing_database(const std::string& database, const std::vector<PLEK_CHILD_RUN>& runs)
{
  return safe_format("Missing GLT partition database: {} (the compile children: {})", database,
                     runs.empty() ? std::string("none ran") : glt_child_outcomes(runs));
}

}  // namespace

bool glt_tap_file_inside_folder(const std::string& tap_file, std::string* why)
{
  if (plek_name_stays_in_folder(tap_file, glt_flow_folder())) return true;
  *why = safe_format("tap file \"{}\" lies outside the project folder", tap_file);
  return false;
}

// The callers pass the tap file's stem as the revision, so a tap file in a subfolder is refused as
// well: "sub/glt1.glt" gives "sub/glt1", and "/" is not allowed in a revision name.
bool glt_check_tap_file_names(const std::string& tap_file, const std::string& revision, std::string* why)
{
  if (!glt_tap_file_inside_folder(tap_file, why)) return false;
  if (zhd_is_valid_name(revision)) return true;
  *why = safe_format(
      "the tap revision \"{}\" (named by the tap file) is no revision name (letters, digits, _ and -, "
      "not starting with -)",
      revision);
  return false;
}

// Fills `out` without resetting it, so the caller passes a fresh one. A later word with an ending
// replaces an earlier one of its kind, whereas a bare name never replaces a project already known.
bool glt_classify_add_words(const std::vector<std::string>& words, const std::string& folder, GLT_ADD_WORDS* out,
                            std::string* why)
{
  for (const std::string& word : words) {
    if (word.empty()) break;
    if (word == "GLT_AUTO") out->automatic = true;
    // All three endings are four characters long, so one stem serves each branch: "chip.zpf" gives
    // "chip". The length test keeps the subtraction from wrapping on shorter words.
    const std::string stem = word.size() >= 4 ? word.substr(0, word.size() - 4) : std::string();
    if (has_ending(word, ".glt")) {
      out->tap_file = word;
      out->tap_base = stem;
    } else if (has_ending(word, ".zpf")) {
      if (!check_name("project", stem, why)) return false;
      out->project = stem;
    } else if (has_ending(word, ".zsf")) {
      if (!check_name("revision", stem, why)) return false;
      out->revision = stem;
    } else if (zhd_is_valid_name(word)) {
      // Both tests see the same word, project first: with chip.zpf and chip.zsf in the folder, the
      // single word "chip" sets both. A second bare name "fast" then replaces the revision if
      // fast.zsf exists. A name that matches no file is passed over without a message.
      if (out->project.empty() && exists_in(folder, word + ".zpf")) out->project = word;
      if (!out->project.empty() && exists_in(folder, word + ".zsf")) out->revision = word;
    }
  }
  // Checked after the loop, so only the last tap file named counts; in automatic mode there may be
  // none yet.
  if (!out->tap_file.empty() && !glt_check_tap_file_names(out->tap_file, out->tap_base, why)) return false;
  return true;
}

// The create and import steps append their child to `runs`, so runs.back() is the step just tried
// and supplies the text of its refusal. Such a step passes only if glt_run_child returns true and
// the exit code is 0.
bool handle_add_glt(const std::vector<std::string>& words)
{
  GLT_ADD_WORDS w;
  std::string why;
  const std::string folder = glt_flow_folder();
  if (!glt_classify_add_words(words, folder, &w, &why)) return refuse("add_glt", why);
  PLEK_DEBUG("PARSED_ARGS: prj={} rev={} glt={} auto={}", w.project, w.revision, w.tap_file, w.automatic);
  std::vector<PLEK_CHILD_RUN> runs;
  // A tap file is generated only when project and revision are known and none was named; a named
  // tap file wins over GLT_AUTO.
  if (!w.project.empty() && !w.revision.empty() && w.tap_file.empty() && w.automatic) {
    w.tap_file = k_auto_tap_file;
    w.tap_base = w.tap_file.substr(0, w.tap_file.size() - 4);
    // A failure here shows in the steps that follow; a child that cannot
    // run at all stops the flow.
    if (!run_glt_random_tap_process(w.project, w.revision, w.tap_file, &runs, &why) && !runs.back().ran())
      return refuse("add_glt", why);
  }
  if (w.project.empty() || w.revision.empty() || w.tap_file.empty()) {
    PLEK_DEBUG("Error: Failed due to missing project, revision or GLT filename!");
    return refuse("add_glt", safe_format("Failed due to missing project, revision or GLT filename (project \"{}\", "
                                         "revision \"{}\", tap file \"{}\")",
                                         w.project, w.revision, w.tap_file));
  }
  USER_REVISION_BACK user_revision((fs::path(folder) / (w.project + ".zpf")).string());
  const GLT_COMMAND create = glt_create_revision_command(w.project, w.revision, w.tap_file);
  PLEK_DEBUG("GLT-CR: cmd={}", plek_command_text(create));
  if (!glt_run_child(create, &runs) || runs.back().exit_code != 0) {
    PLEK_DEBUG("Error: Failed to create GLT revision: {}", w.tap_base);
    return refuse("add_glt",
                  safe_format("Failed to create GLT revision: {} ({})", w.tap_base, runs.back().outcome_text()));
  }
  // Kept apart from `runs`, so that a missing database is explained by the compile children alone.
  std::vector<PLEK_CHILD_RUN> compile_runs;
  if (!glt_compile_revision(w.tap_base, w.project, &compile_runs, &why)) return refuse("add_glt", why);
  const std::string database = w.tap_base + ".zdb";
  if (!exists_in(folder, database)) {
    PLEK_DEBUG("Error: Missing GLT partition database: {}", database);
    return refuse("add_glt", missing_database(database, compile_runs));
  }
  user_revision.restore();
  const GLT_COMMAND import = glt_import_command(w.project, w.revision, database, w.tap_file);
  PLEK_DEBUG("GLT-IM: cmd={}", plek_command_text(import));
  if (!glt_run_child(import, &runs) || runs.back().exit_code != 0) {
    PLEK_DEBUG("Error: Failed to import GLT partition: {}", w.tap_base);
    return refuse("add_glt",
                  safe_format("Failed to import GLT partition: {} ({})", w.tap_base, runs.back().outcome_text()));
  }
  return true;
}

// `database` comes in as the tap revision's name and goes out as the file name, "glt1" to
// "glt1.zdb". It is extended before the first check, so the caller sees the ending after a failure
// too. `base` keeps the bare name for the revision, the log names and the clean-up.
bool run_glt_activation_flow(const std::string& tap_file, std::string& database)
{
  const std::string base = database;
  database += ".zdb";
  std::string why;
  if (!glt_check_tap_file_names(tap_file, base, &why)) return refuse("glt_activate", why);
  const ZHD_PROJECT* project = zhd_get_open_project();
  if (!project) return refuse("glt_activate", "no project is open");
  USER_REVISION_BACK user_revision(project->project_file());
  if (!glt_create_revision(base, tap_file)) return false;
  const std::string project_name = project->get_name();
  const std::string revision = project->current_revision();
  const std::string folder = project->get_directory();
  std::vector<PLEK_CHILD_RUN> runs;
  if (!glt_compile_revision(base, project_name, &runs, &why)) return refuse("glt_activate", why);
  if (!exists_in(folder, database)) {
    PLEK_DEBUG("Error: Missing GLT partition database: {}", database);
    return refuse("glt_activate", missing_database(database, runs));
  }
  std::error_code ec;
  // These log names carry no revision, so a later compile writing them in the same folder would
  // replace them. They get the tap revision's name in front, as in
  // "glt1.profile_bins_zorvant_fit.log"; a failed rename is ignored.
  for (const char* log : k_profile_logs)
    if (exists_in(folder, log)) fs::rename(fs::path(folder) / log, fs::path(folder) / (base + "." + log), ec);
  Tcl_Interp* interp = obik_get_interpreter();
  // Comes before the clean-up, so that the project file does not name the tap revision as current
  // when that revision is deleted.
  user_revision.restore();
  if (!cfg_is_on("glt_keep_temp_revision", true)) clean_up_revision(interp, folder, base);
  // A successful import in a child returns at once, so the reload and the reports below belong to
  // the import in this process only.
  if (cfg_is_on("glt_activate_import_process", false)) {
    if (glt_run_child(glt_import_command(project_name, revision, database, tap_file), &runs) &&
        runs.back().exit_code == 0)
      return true;
    PLEK_DEBUG("Error: Failed to import GLT partition: {}", database);
    return refuse("glt_activate",
                  safe_format("Failed to import GLT partition: {} ({})", database, runs.back().outcome_text()));
  }
  if (cfg_is_on("glt_activate_reload_design", false) && interp)
    obik_tcl_eval(interp, "eco unload_design; eco load_design final lite", false);
  if (!l_import_glt_partition(database, tap_file)) {
    PLEK_DEBUG("Error: Failed to import GLT partition: {}", database);
    return false;
  }
  generate_brise_reports(interp);
  return true;
}

namespace {

PLEK_WORD_OUTCOME word_add_glt(const PLEK_WORD_CALL& call)
{
  std::vector<std::string> words;
  for (int n = 1; n <= 5; ++n) words.push_back(call.arg(n));
  return PLEK_WORD_OUTCOME::of(handle_add_glt(words));
}

// `eco __internal_test_glt_flow deadzones`: the routing dead zones of the
// loaded design, as a list of boxes {x1 y1 x2 y2}.
PLEK_WORD_OUTCOME internal_test_deadzones(const PLEK_WORD_CALL& call)
{
  std::vector<GLT_ZONE_BOX> boxes;
  std::set<GLT_XY> reserved;
  std::string why;
  if (!glt_detect_routing_deadzones(boxes, reserved, &why))
    return PLEK_WORD_OUTCOME::refused(safe_format("ECO: {}: {}", call.word, why));
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const GLT_ZONE_BOX& box : boxes) {
    // New Tcl objects start unreferenced; each list takes hold of its elements and the
    // interpreter's result takes hold of the outer list, so nothing is released by hand.
    Tcl_Obj* words[] = {Tcl_NewIntObj(box[0]), Tcl_NewIntObj(box[1]), Tcl_NewIntObj(box[2]), Tcl_NewIntObj(box[3])};
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(4, words));
  }
  Tcl_SetObjResult(call.interp, list);
  return PLEK_WORD_OUTCOME::done();
}

// `eco __internal_test_glt_flow compile <revision>`: compiles a revision of
// the open project as the tap revision flow does; the result lists each
// child as {command exit-code}. `deadzones`: see above.
PLEK_WORD_OUTCOME word_internal_test_glt_flow(const PLEK_WORD_CALL& call)
{
  const std::string what = call.arg(1);
  const std::string revision = call.arg(2);
  // Answered before the project and name checks, which only the compile needs.
  if (what == "deadzones") return internal_test_deadzones(call);
  if (what != "compile")
    return PLEK_WORD_OUTCOME::refused(safe_format("ECO: {}: \"{}\" is not compile or deadzones", call.word, what));
  const ZHD_PROJECT* project = zhd_get_open_project();
  if (!project) return PLEK_WORD_OUTCOME::refused(safe_format("ECO: {}: no project is open", call.word));
  std::string why;
  if (!check_name("revision", revision, &why))
    return PLEK_WORD_OUTCOME::refused(safe_format("ECO: {}: {}", call.word, why));
  std::vector<PLEK_CHILD_RUN> runs;
  // A failed compile is refused with its reason, so the list of exit codes appears only when
  // glt_compile_revision returns true.
  if (!glt_compile_revision(revision, project->get_name(), &runs, &why))
    return PLEK_WORD_OUTCOME::refused(safe_format("ECO: {}: {}", call.word, why));
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const PLEK_CHILD_RUN& run : runs) {
    Tcl_Obj* pair[] = {Tcl_NewStringObj(run.command_text().c_str(), -1), Tcl_NewIntObj(run.exit_code)};
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, pair));
  }
  Tcl_SetObjResult(call.interp, list);
  return PLEK_WORD_OUTCOME::done();
}

// add_glt needs nothing loaded because it names its project by file and leaves the work to
// children; the test word looks for an open project itself.
const PLEK_ECO_WORD k_glt_flow_words[] = {
    {"add_glt", "glt_wrapper", PLEK_NEEDS::NOTHING, PLEK_UNDO::STEPS, PLEK_RESULT::ONE_ZERO_OK, word_add_glt},
    {"__internal_test_glt_flow", "", PLEK_NEEDS::NOTHING, PLEK_UNDO::QUERY, PLEK_RESULT::CODE,
     word_internal_test_glt_flow},
};
PLEK_REGISTER_ECO_WORDS(k_glt_flow_words);

}  // namespace
