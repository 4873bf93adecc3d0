#include "host_shell.h"

#include <fmt/format.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>

#include "cfg/cfg.h"
#include "flow.h"
#include "flow_engines.h"
#include "gen/gen.h"
#include "gen/main_globals.h"
#include "host_shell_internal.h"
#include "msg/msg.h"
#include "obik/obik.h"
#include "zhd/zhd_env.h"

namespace zorvant::host {

namespace {

struct LIBRARY_PACKAGE {
  const char* name;
  const char* ns;
  const char* prefix;
  // A package whose commands this package's commands evaluate, loaded with it.
  const char* needs;
};

// The eco package's commands re-issue their work as `eco` words, the command
// of eco_advanced.
constexpr LIBRARY_PACKAGE k_library_packages[] = {
    {"eco", "::zorvant::eco", "Eco", "eco_advanced"},
    {"eco_advanced", "::zorvant::eco_advanced", "Eco_advanced", nullptr},
    {"fitter_draw", "::zorvant::fitter_draw", "Fitter_draw", nullptr},
    {"fitter_utilities", "::zorvant::fitter_utilities", "Fitter_utilities", nullptr},
    {"netlist", "::zorvant::netlist", "Netlist", nullptr},
};

std::string& library_path_setting()
{
  static std::string path;
  return path;
}

const LIBRARY_PACKAGE* find_package(std::string name)
{
  if (name.rfind("::", 0) == 0) name.erase(0, 2);
  if (name.rfind("zorvant::", 0) == 0) name.erase(0, 9);
  for (const auto& p : k_library_packages)
    if (name == p.name) return &p;
  return nullptr;
}

int eval_words(Tcl_Interp* interp, std::initializer_list<std::string> words)
{
  return obik_tcl_eval_words(interp, std::vector<std::string>(words));
}

// Makes the package's commands callable unqualified; a command whose name holds
// "::" (eco::report_partitions) is reached through an alias of that name.
int import_globally(Tcl_Interp* interp, const LIBRARY_PACKAGE& p)
{
  std::string ns = p.ns;
  if (eval_words(interp, {"namespace", "eval", ns, "namespace export *"}) != TCL_OK) return TCL_ERROR;
  if (eval_words(interp, {"namespace", "import", "-force", ns + "::*"}) != TCL_OK) return TCL_ERROR;
  for (const std::string& full : obik_package_commands(ns)) {
    std::string row = full.substr(ns.size() + 2);
    auto sep = row.rfind("::");
    if (sep == std::string::npos) continue;
    if (eval_words(interp, {"namespace", "eval", "::" + row.substr(0, sep), ""}) != TCL_OK) return TCL_ERROR;
    if (eval_words(interp, {"interp", "alias", "", "::" + row, "", full}) != TCL_OK) return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

std::string executable_dir()
{
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

int run_interactive(Tcl_Interp* interp)
{
  std::string script;
  std::string line;
  bool tty = isatty(0);
  if (tty) std::fputs("zorvant> ", stdout), std::fflush(stdout);
  while (std::getline(std::cin, line)) {
    script += line + "\n";
    if (!Tcl_CommandComplete(script.c_str())) continue;
    int code = Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
    script.clear();
    const char* result = Tcl_GetStringResult(interp);
    if (code != TCL_OK)
      std::fprintf(stderr, "%s\n", result);
    else if (*result)
      std::fprintf(stdout, "%s\n", result);
    if (tty) std::fputs("zorvant> ", stdout);
    std::fflush(stdout);
  }
  return 0;
}

void report_error(Tcl_Interp* interp)
{
  const char* info = Tcl_GetVar2(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", info && *info ? info : Tcl_GetStringResult(interp));
}

int usage(const char* program, const std::string& problem)
{
  if (!problem.empty()) std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
  std::fprintf(stderr,
               "Usage: %s -t <script> [args...]\n"
               "       %s --tcl_eval <script words...>\n"
               "       %s -s\n"
               "Compile modes: zorvant_syn <project> [-c <revision>]; zorvant_fit <project> [-c <revision>] "
               "[--plan] [--place] [--route] [--retime] [--finalize] [--set=NAME=VALUE]...; zorvant_sh --flow "
               "compile <project> [-c <revision>] [-end fitter] [--set=NAME=VALUE]... (docs/flow.md)\n",
               program, program, program);
  return 2;
}

// Opens libplek.so once. The library announces its five packages as static
// packages while it loads, which Tcl's own `load` of a file cannot host (it
// holds its package lock during the open).
bool open_library(Tcl_Interp* interp)
{
  static void* handle = nullptr;
  if (handle) return true;
  std::string path = library_path();
  if (!std::filesystem::exists(path)) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(fmt::format("ERROR: load_package: library {} not found", path).c_str(), -1));
    return false;
  }
  obik_set_dynamically_loading(false);
  handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    const char* why = dlerror();
    Tcl_SetObjResult(interp, Tcl_NewStringObj(fmt::format("ERROR: load_package: cannot load {}: {}", path, why ? why : "").c_str(), -1));
    return false;
  }
  return true;
}

}  // namespace

std::string library_path()
{
  if (!library_path_setting().empty()) return library_path_setting();
  return executable_dir() + "/libplek.so";
}

void set_library_path(const std::string& path) { library_path_setting() = path; }

int load_library_package(Tcl_Interp* interp, const std::string& name)
{
  const LIBRARY_PACKAGE* p = find_package(name);
  if (!p) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(fmt::format("ERROR: load_package: unknown package \"{}\"", name).c_str(), -1));
    return TCL_ERROR;
  }
  if (p->needs && load_library_package(interp, p->needs) != TCL_OK) return TCL_ERROR;
  if (eval_words(interp, {"package", "present", p->ns}) != TCL_OK) {
    if (!open_library(interp)) return TCL_ERROR;
    // The library announced its packages as static packages while it loaded.
    if (eval_words(interp, {"load", "", p->prefix}) != TCL_OK) return TCL_ERROR;
  }
  return import_globally(interp, *p);
}

Tcl_Interp* create_shell(const char* argv0, std::string* error)
{
  Tcl_FindExecutable(argv0);
  Tcl_Interp* interp = Tcl_CreateInterp();
  if (Tcl_Init(interp) != TCL_OK) {
    if (error) *error = Tcl_GetStringResult(interp);
    Tcl_DeleteInterp(interp);
    return nullptr;
  }
  obik_set_interpreter(interp);
  create_host_commands(interp);
  // `package require ::zorvant::<pkg>` loads the package the same way as load_package.
  for (const auto& p : k_library_packages)
    eval_words(interp, {"package", "ifneeded", p.ns, "1.0", std::string("load_package ") + p.name});
  Tcl_ResetResult(interp);
  return interp;
}

void destroy_shell(Tcl_Interp* interp)
{
  if (!interp) return;
  if (obik_get_interpreter() == interp) obik_set_interpreter(nullptr);
  Tcl_DeleteInterp(interp);
}

namespace {

// The shell a compile evaluates the divide-and-conquer stage word and the
// logic-analyzer step in: made at the first stage point, with the eco
// package loaded, and deleted when the compile ends.
class FLOW_STAGE_SHELL {
public:
  explicit FLOW_STAGE_SHELL(std::string argv0) : m_argv0(std::move(argv0)) {}
  ~FLOW_STAGE_SHELL() { destroy_shell(m_interp); }
  // Makes the shell at the first call; "" when it has the eco package.
  std::string start()
  {
    if (!m_interp) {
      std::string why;
      m_interp = create_shell(m_argv0.c_str(), &why);
      if (!m_interp) return "cannot start Tcl: " + why;
      if (load_library_package(m_interp, "eco") != TCL_OK) {
        m_load_error = Tcl_GetStringResult(m_interp);
        if (m_load_error.empty()) m_load_error = "the eco package cannot be loaded";
      }
    }
    return m_load_error;
  }
  std::string eval_stage(const std::string& stage)
  {
    if (std::string why = start(); !why.empty()) return why;
    if (obik_tcl_eval_words(m_interp, {"eco", "post_apl_partition_flow", stage}) == TCL_OK) return "";
    std::string why = Tcl_GetStringResult(m_interp);
    return why.empty() ? "eco post_apl_partition_flow " + stage + " failed without saying why" : why;
  }
  // The split of the planned design in memory, as the split's own process
  // runs it from the stored plan: the design taken as loaded (the project's
  // cut command set already), split and committed.
  std::string eval_split()
  {
    if (std::string why = start(); !why.empty()) return why;
    const std::vector<std::vector<std::string>> steps = {
        {"eco", "load_design", "planned"}, {"eco", "dnc_split"}, {"eco", "commit_design"}};
    for (const std::vector<std::string>& words : steps) {
      // A check of the plan still running beside the split (the split joins
      // it before it changes the netlist) is over before anything is stored.
      if (words[1] == "commit_design")
        if (const std::string failed = zhd_join_design_check(); !failed.empty()) return "the plan: " + failed;
      // The process ends after the commit: the edit context's memory is left
      // to its exit, as the design's is.
      std::optional<CFG_SCOPED_VALUE> leave;
      if (words.back() == "commit_design") leave.emplace("eco_commit_leaves_edits_to_exit", "on");
      if (obik_tcl_eval_words(m_interp, words) == TCL_OK) continue;
      std::string text = words.front();
      for (size_t i = 1; i < words.size(); ++i) text.append(" ").append(words[i]);
      const char* why = Tcl_GetStringResult(m_interp);
      return text.append(*why ? ": " : " failed without saying why").append(why);
    }
    return "";
  }
  // The logic-analyzer step: "" when the word answered 1.
  std::string eval_glt_stage(const std::string& stage)
  {
    if (std::string why = start(); !why.empty()) return why;
    if (obik_tcl_eval_words(m_interp, {"eco", "glintrace_fitter_flow", stage}) == TCL_OK &&
        std::string(Tcl_GetStringResult(m_interp)) == "1")
      return "";
    return "eco glintrace_fitter_flow " + stage + " answered 0 (the messages above say why)";
  }

private:
  std::string m_argv0;
  Tcl_Interp* m_interp = nullptr;
  std::string m_load_error;
};

// The programs allocate hundreds of megabytes in many small blocks; with the
// kernel's transparent huge pages on request only ("madvise"), glibc's
// allocator asks for them when its tunable says so, which it reads before
// main. A program started without it runs itself again with it, once (the
// variable ZORVANT_MALLOC_TUNED marks the second start); not under valgrind,
// which would lose the process, and not when the user set the tunable or
// ZORVANT_HUGE_PAGES=0.
void run_again_with_huge_pages(char** argv)
{
  if (std::getenv("ZORVANT_MALLOC_TUNED")) return;
  if (const char* off = std::getenv("ZORVANT_HUGE_PAGES"); off && std::strcmp(off, "0") == 0) return;
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload && std::strstr(preload, "vgpreload")) return;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables && std::strstr(tunables, "glibc.malloc.hugetlb")) return;
  std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
  if (!f) return;
  char mode[128] = {};
  const size_t n = std::fread(mode, 1, sizeof mode - 1, f);
  std::fclose(f);
  mode[n] = 0;
  if (!std::strstr(mode, "[madvise]")) return;
  const std::string value =
      tunables && *tunables ? std::string(tunables) + ":glibc.malloc.hugetlb=1" : std::string("glibc.malloc.hugetlb=1");
  if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0 || setenv("ZORVANT_MALLOC_TUNED", "1", 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Not run again: this start goes on as it is.
  if (tunables)
    setenv("GLIBC_TUNABLES", tunables, 1);
  else
    unsetenv("GLIBC_TUNABLES");
}

}  // namespace

int host_main(const char* program, int argc, char** argv)
{
  run_again_with_huge_pages(argv);
  gen_set_command_line(argc, argv);
  // The suite's fatal-exit policy holds in the shell and in the library it loads.
  main_set_eh_enabled(true);
  std::string ini_error;
  if (std::filesystem::exists("zorvant.ini") && !cfg_read_ini_file("zorvant.ini", &ini_error))
    std::fprintf(stderr, "%s: %s\n", program, ini_error.c_str());
  msg_configure_debug_from_settings();

  // The compile modes (zorvant_syn, zorvant_fit <project> ..., zorvant_sh --flow compile).
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (std::string(program) == "zorvant_sh" && args.size() >= 2 && args[0] == "--flow" && args[1] == "recompile")
    return run_recompile_flow(argv[0], args);
  if (std::string(program) == "zorvant_nlx" && !args.empty() && !args[0].empty() && args[0][0] != '-')
    return run_nlx_back_annotation(argv[0], args);
  // A compile of a revision that asks for rapid recompile (RAPID_RECOMPILE_MODE ON)
  // recompiles its final snapshot; a refused recompile falls back to the full compile.
  if (std::string(program) == "zorvant_sh" && args.size() >= 2 && args[0] == "--flow" && args[1] == "compile" &&
      recompile_requested(args)) {
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "-end") {
        ++i;
        continue;
      }
      words.push_back(args[i]);
    }
    if (run_recompile_flow(argv[0], words) == 0) return 0;
    std::printf("Info: recompile: not possible for this change; running a full compile\n");
    std::fflush(stdout);
  }
  if (flow_wants_command_line(program, args) && !(args.size() == 1 && (args[0] == "-h" || args[0] == "--help"))) {
    FLOW_STAGE_SHELL stage_shell(argv[0]);
    flow_engines().dnc_stage = [&stage_shell](const std::string& stage) { return stage_shell.eval_stage(stage); };
    flow_engines().glt_stage = [&stage_shell](const std::string& stage) { return stage_shell.eval_glt_stage(stage); };
    flow_engines().dnc_split = [&stage_shell] { return stage_shell.eval_split(); };
    const int rc = flow_main(program, args);
    flow_engines().dnc_split = nullptr;
    flow_engines().dnc_stage = nullptr;
    flow_engines().glt_stage = nullptr;
    return rc;
  }

  enum class MODE { NONE, SCRIPT, EVAL, SHELL } mode = MODE::NONE;
  std::string script_file, eval_text;
  std::vector<std::string> script_args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-t" && mode == MODE::NONE) {
      if (i + 1 >= argc) return usage(program, "-t needs a script file");
      mode = MODE::SCRIPT;
      script_file = argv[++i];
      for (++i; i < argc; ++i) script_args.emplace_back(argv[i]);
    } else if (a == "--tcl_eval" && mode == MODE::NONE) {
      mode = MODE::EVAL;
      for (++i; i < argc; ++i) eval_text += (eval_text.empty() ? "" : " ") + std::string(argv[i]);
    } else if (a == "-s" && mode == MODE::NONE) {
      mode = MODE::SHELL;
    } else if (a == "-h" || a == "--help") {
      return usage(program, "") , 0;
    } else {
      return usage(program, "unknown argument " + a);
    }
  }
  if (mode == MODE::NONE) return usage(program, "nothing to do");

  std::string error;
  Tcl_Interp* interp = create_shell(argv[0], &error);
  if (!interp) {
    std::fprintf(stderr, "%s: cannot start Tcl: %s\n", program, error.c_str());
    return 2;
  }
  int rc = 0;
  if (mode == MODE::SCRIPT) {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const auto& a : script_args) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(a.c_str(), -1));
    Tcl_SetVar2Ex(interp, "argv", nullptr, list, TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "argc", nullptr, Tcl_NewIntObj(int(script_args.size())), TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "argv0", nullptr, Tcl_NewStringObj(script_file.c_str(), -1), TCL_GLOBAL_ONLY);
    if (Tcl_EvalFile(interp, script_file.c_str()) != TCL_OK) {
      report_error(interp);
      rc = 1;
    }
  } else if (mode == MODE::EVAL) {
    if (Tcl_EvalEx(interp, eval_text.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK) {
      report_error(interp);
      rc = 1;
    } else if (*Tcl_GetStringResult(interp)) {
      std::fprintf(stdout, "%s\n", Tcl_GetStringResult(interp));
    }
  } else {
    rc = run_interactive(interp);
  }
  std::fflush(stdout);
  destroy_shell(interp);
  return rc;
}

}  // namespace zorvant::host
