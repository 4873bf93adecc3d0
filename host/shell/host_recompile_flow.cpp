// zorvant_sh --flow recompile <project> [-c <revision>] [--set=NAME=VALUE]...: carries a changed
// source netlist into the revision's placed and routed design. The changed
// netlist is imported as the recompile input (zorvant_syn --recompile), the
// final snapshot is loaded for ECO work, the library's recompile driver
// (eco recompile_flow) applies the engine's difference, places and routes
// what changed and legalises, and the result is committed as the final
// snapshot. A refused or failed recompile commits nothing. --set values
// hold for this run, as in zorvant_fit.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "flow.h"
#include "host_shell.h"
#include "host_shell_internal.h"
#include "obik/obik.h"
#include "zhd/zhd_project.h"
#include "zhd/zhd_snapshot_files.h"

namespace zorvant::host {

namespace {

int usage(const std::string& problem)
{
  std::fprintf(stderr, "zorvant_sh: %s\nUsage: zorvant_sh --flow recompile <project> [-c <revision>] [--set=NAME=VALUE]...\n",
               problem.c_str());
  return FLOW_EXIT_USAGE;
}

// Evaluates one command given as words; on an error prints it and answers false.
bool run(Tcl_Interp* interp, const std::vector<std::string>& words, std::string* result = nullptr)
{
  const int code = obik_tcl_eval_words(interp, words);
  const std::string text = Tcl_GetStringResult(interp);
  if (result) *result = text;
  if (code == TCL_OK) return true;
  std::string command;
  for (const std::string& w : words) command += (command.empty() ? "" : " ") + w;
  std::fprintf(stderr, "Error: recompile: %s: %s\n", command.c_str(), text.c_str());
  return false;
}

}  // namespace

bool recompile_requested(const std::vector<std::string>& args)
{
  std::string project, revision, end = "fitter", problem;
  std::vector<std::pair<std::string, std::string>> settings;
  for (size_t i = 2; i < args.size(); ++i) {
    if ((args[i] == "-c" || args[i] == "--revision") && i + 1 < args.size())
      revision = args[++i];
    else if (args[i] == "-end" && i + 1 < args.size())
      end = args[++i];
    else if (flow_parse_set_word(args[i], &settings, &problem))
      continue;  // a setting for the run
    else if (!args[i].empty() && args[i][0] != '-' && project.empty())
      project = args[i];
    else
      return false;  // the compile's own command line reports it
  }
  if (project.empty() || end != "fitter" || zhd_is_project_open()) return false;
  if (!zhd_project_open(project, revision)) return false;
  std::string mode;
  bool wanted = zhd_get_global_assignment("RAPID_RECOMPILE_MODE", &mode) && (mode == "ON" || mode == "on" || mode == "On");
  if (wanted) {
    const ZHD_PROJECT* p = zhd_get_open_project();
    std::vector<ZHD_SNAPSHOT> valid;
    wanted = p && zhd_available_snapshots(p->database_folder(p->current_revision()), &valid) &&
             std::find(valid.begin(), valid.end(), ZHD_SNAPSHOT(ZHD_SNAPSHOT_BASE::final)) != valid.end();
  }
  // Only read: closing without writing the assignments back cannot lose anything.
  static_cast<void>(zhd_project_close(false));
  return wanted;
}

int run_recompile_flow(const char* argv0, const std::vector<std::string>& args)
{
  FLOW_SYN_OPTIONS syn;
  syn.recompile = true;
  std::vector<std::pair<std::string, std::string>> settings;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string problem;
    if (flow_parse_set_word(a, &settings, &problem)) continue;
    if (!problem.empty()) return usage(problem);
    if (a == "-c" || a == "--revision") {
      if (i + 1 >= args.size()) return usage(a + " needs a revision name");
      syn.revision = args[++i];
    } else if (!a.empty() && a[0] != '-' && syn.project.empty()) {
      syn.project = a;
    } else {
      return usage("unknown argument '" + a + "'");
    }
  }
  if (syn.project.empty()) return usage("no project given");
  using CLOCK = std::chrono::steady_clock;
  auto since = [](CLOCK::time_point t) { return std::chrono::duration<double>(CLOCK::now() - t).count(); };
  // Processor seconds of this process since `c` (the machine may be shared).
  auto cpu_since = [](std::clock_t c) { return double(std::clock() - c) / CLOCKS_PER_SEC; };
  const auto start = CLOCK::now();
  std::clock_t cpu = std::clock();
  if (int rc = flow_run_syn(syn); rc != FLOW_EXIT_OK) return rc;
  const double syn_s = since(start), syn_cpu = cpu_since(cpu);

  std::string error;
  Tcl_Interp* interp = create_shell(argv0, &error);
  if (!interp) {
    std::fprintf(stderr, "Error: recompile: cannot start the shell: %s\n", error.c_str());
    return FLOW_EXIT_FAILED;
  }
  std::vector<std::string> open = {"project_open", syn.project};
  if (!syn.revision.empty()) open.insert(open.end(), {"-revision", syn.revision});
  int rc = FLOW_EXIT_FAILED;
  std::string answer;
  double load_s = 0, recompile_s = 0, commit_s = 0;
  double load_cpu = 0, recompile_cpu = 0, commit_cpu = 0;
  if (run(interp, {"load_package", "eco"}) && run(interp, open)) {
    // --set values hold for this run, above zorvant.ini and INI_VARS.
    for (const auto& [key, value] : settings) cfg_set_value(key, value);
    auto t = CLOCK::now();
    cpu = std::clock();
    // The placed and routed design, loaded for ECO work (the flow would load it
    // itself), as a recompile loads it: a PARTITION assignment made since the
    // compile names no block of it yet (the recompile makes that partition).
    const bool loaded =
        run(interp, {"create_fitter_netlist", "-stage", "finalize", "-snapshot", "final", "-recompile"}) &&
        run(interp, {"eco", "load_design", "final", "-recompile"});
    load_s = since(t);
    load_cpu = cpu_since(cpu);
    t = CLOCK::now();
    cpu = std::clock();
    const bool recompiled = loaded && run(interp, {"eco", "recompile_flow"}, &answer) && answer == "1";
    recompile_s = since(t);
    recompile_cpu = cpu_since(cpu);
    if (recompiled) {
      t = CLOCK::now();
      cpu = std::clock();
      if (run(interp, {"eco", "commit_design"}, &answer) && answer != "0") rc = FLOW_EXIT_OK;
      commit_s = since(t);
      commit_cpu = cpu_since(cpu);
    } else if (loaded && answer == "0") {
      std::fprintf(stderr, "Error: recompile: the recompile was refused or failed; nothing was committed\n");
    }
    run(interp, {"project_close"});
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("Info: recompile: syn %.2f s, load %.2f s, recompile %.2f s, commit %.2f s\n", syn_s, load_s, recompile_s,
              commit_s);
  std::printf("Info: recompile: processor time syn %.2f s, load %.2f s, recompile %.2f s, commit %.2f s\n", syn_cpu,
              load_cpu, recompile_cpu, commit_cpu);
  std::printf("Info: recompile: %s (%.2f s)\n", rc == FLOW_EXIT_OK ? "successful" : "FAILED", seconds);
  std::fflush(stdout);
  destroy_shell(interp);
  return rc;
}

}  // namespace zorvant::host
