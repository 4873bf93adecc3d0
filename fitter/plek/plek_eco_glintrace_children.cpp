/*
 * Builds argument vectors for the suite's programs and runs them one at a time. A builder returns
 * either plain argument words or one semicolon-joined Tcl script for `--tcl_eval`, and starts
 * nothing itself. The runners pass such a vector to glt_run_child, which appends the run to the
 * caller's list; they then read that list's last entry to judge or describe the outcome.
 */
#include "plek_eco_glintrace_children.h"

#include <filesystem>

#include "cfg/cfg.h"
#include "gen/gen.h"
#include "obik/obik.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_project.h"

namespace {

GLT_COMMAND tcl_eval_command(const std::string& script) { return {"zorvant_fit", "--tcl_eval", script}; }

// The script ends in ";" so a caller can append its own command directly. The load mode is all
// that differs between callers: "peek" for the random-tap and create-revision children, "lite" for
// the import, which goes on to commit.
std::string open_and_load(const std::string& project, const std::string& revision, const char* load_mode)
{
  return glt_tcl_command({"load_package", "eco_advanced"}) + ";" +
         glt_tcl_command({"project_open", project, "-revision", revision}) + ";" +
         glt_tcl_command({"eco", "load_design", "final", load_mode}) + ";";
}

}  // namespace

// Quoting keeps a name with spaces or brackets one literal word, so Tcl neither splits nor
// evaluates it.
std::string glt_tcl_command(std::initializer_list<std::string> words)
{
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + obik_quote_word(word);
  return text;
}

std::string glt_tcl_checked_command(std::initializer_list<std::string> words)
{
  // The command text is used twice: bare inside the brackets, where Tcl runs it, and quoted in the
  // message, where its own brackets or spaces must stay plain text for `error`.
  const std::string command = glt_tcl_command(words);
  return "if {![" + command + "]} {error " + obik_quote_word(command + " answered 0") + "}";
}

std::vector<GLT_COMMAND> glt_compile_commands(const std::string& project, const std::string& revision)
{
  // Returns before the split setting is read, so `glt_use_split_fit` has no effect when this one
  // is on.
  if (cfg_is_on("glt_use_flow_compile", false))
    return {{"zorvant_sh", "--flow", "compile", project, "-c", revision, "-end", "fitter"}};
  std::vector<GLT_COMMAND> commands = {{"zorvant_syn", project, "-c", revision}};
  if (cfg_is_on("glt_use_split_fit", false)) {
    commands.push_back({"zorvant_fit", project, "-c", revision, "--plan"});
    commands.push_back({"zorvant_fit", project, "-c", revision, "--place", "--route", "--retime", "--final"});
  } else {
    commands.push_back({"zorvant_fit", project, "-c", revision});
  }
  return commands;
}

GLT_COMMAND glt_random_tap_command(const std::string& project, const std::string& revision, const std::string& tap_file)
{
  return tcl_eval_command(open_and_load(project, revision, "peek") +
                          glt_tcl_checked_command({"eco", "glt_random_tap", tap_file}) + ";");
}

GLT_COMMAND glt_create_revision_command(const std::string& project, const std::string& revision,
                                        const std::string& tap_file)
{
  return tcl_eval_command(open_and_load(project, revision, "peek") +
                          glt_tcl_checked_command({"eco", "glt_create_revision", tap_file}) + ";");
}

GLT_COMMAND glt_import_command(const std::string& project, const std::string& revision, const std::string& database,
                               const std::string& tap_file)
{
  // Without a tap file the word is left out altogether, not passed as an empty argument.
  const std::string import = tap_file.empty() ? glt_tcl_checked_command({"eco", "glt_import", database})
                                              : glt_tcl_checked_command({"eco", "glt_import", database, tap_file});
  // An import that answers 0 raises a Tcl error, which ends the script before commit_design is
  // reached.
  return tcl_eval_command(open_and_load(project, revision, "lite") + import + ";" +
                          glt_tcl_command({"eco", "commit_design", "skip_update_timing"}));
}

std::string glt_flow_folder()
{
  if (const ZHD_PROJECT* project = zhd_get_open_project()) return project->get_directory();
  std::error_code ec;
  // The error_code overload reports failure without throwing; "." then still names the current
  // folder.
  const std::filesystem::path here = std::filesystem::current_path(ec);
  return ec ? std::string(".") : here.string();
}

bool glt_run_child(const GLT_COMMAND& command, std::vector<PLEK_CHILD_RUN>* runs)
{
  PLEK_DEBUG("GLT_CMD: {}", plek_command_text(command));
  post_tcl_message("info", "GLT child: running %s", plek_command_text(command));
  PLEK_CHILD_RUN run = plek_run_child(command, glt_flow_folder());
  if (run.ran())
    post_tcl_message("info", "GLT child: %s", run.outcome_text());
  else
    post_tcl_message("warning", "GLT child: %s", run.outcome_text());
  // Read before the move below, which leaves `run` unfit for reading.
  const bool ran = run.ran();
  // Appended even when the child could not be run, so callers may use runs->back() straight after
  // the call.
  runs->push_back(std::move(run));
  return ran;
}

std::string glt_child_outcomes(const std::vector<PLEK_CHILD_RUN>& runs)
{
  std::string text;
  for (const PLEK_CHILD_RUN& run : runs) text += (text.empty() ? "" : "; ") + run.outcome_text();
  return text;
}

bool glt_compile_revision(const std::string& revision, const std::string& project, std::vector<PLEK_CHILD_RUN>* runs,
                          std::string* why)
{
  GEN_PROFILER profile(PLEK_TAG, "glt_compile_revision");
  for (const GLT_COMMAND& command : glt_compile_commands(project, revision)) {
    // Tests only whether the child ran: if zorvant_syn exits with 3, zorvant_fit is still started.
    if (glt_run_child(command, runs)) continue;
    *why =
        safe_format("the compile of tap revision {} could not run a child: {}", revision, runs->back().outcome_text());
    return false;
  }
  return true;
}

bool run_glt_random_tap_process(const std::string& project, const std::string& revision, const std::string& tap_file,
                                std::vector<PLEK_CHILD_RUN>* runs, std::string* why)
{
  const GLT_COMMAND command = glt_random_tap_command(project, revision, tap_file);
  PLEK_DEBUG("GLT-AT: cmd={}", plek_command_text(command));
  // A nonzero exit code is a failure here, unlike in the compile; it is how a 0 answer from the
  // checked eco word arrives. The code is read only once the child is known to have run.
  if (glt_run_child(command, runs) && runs->back().exit_code == 0) return true;
  PLEK_DEBUG("Error: Failed to create GLT file: {}", tap_file);
  *why = safe_format("Failed to create GLT file: {} ({})", tap_file, runs->back().outcome_text());
  return false;
}
