// zorvant_nlx <project> [-c <revision>] --back_annotate --clocks [--spines]
// --file <file>: writes where the fitted design (final snapshot) put its
// clock logic as location assignments into <file>, a Tcl script in the
// project folder. The device has no clock spines, so --spines adds nothing.
#include <cstdio>
#include <string>
#include <vector>

#include "host_shell.h"
#include "host_shell_internal.h"
#include "obik/obik.h"

namespace zorvant::host {

namespace {

constexpr int k_usage = 2;

int usage(const std::string& problem)
{
  std::fprintf(stderr,
               "zorvant_nlx: %s\nUsage: zorvant_nlx <project> [-c <revision>] --back_annotate --clocks [--spines] "
               "--file <file>\n",
               problem.c_str());
  return k_usage;
}

}  // namespace

// Checks the arguments before a shell is made. Answers 2 for a usage error or when Tcl cannot
// start, 1 when the package or a step fails, and 0 when every step succeeded.
int run_nlx_back_annotation(const char* argv0, const std::vector<std::string>& args)
{
  std::string project, revision, file;
  bool back_annotate = false, clocks = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option with a value needs a word after it: a last "--file" fails this test, starts with a
    // dash and so ends as an unknown argument. The value is taken as it stands, even with a
    // leading dash.
    if ((a == "-c" || a == "--revision" || a == "--file") && i + 1 < args.size())
      (a == "--file" ? file : revision) = args[++i];
    else if (a == "--back_annotate")
      back_annotate = true;
    else if (a == "--clocks")
      clocks = true;
    else if (a == "--spines")
      continue;
    else if (!a.empty() && a[0] != '-' && project.empty())
      project = a;
    else
      return usage("unknown argument '" + a + "'");
  }
  if (!back_annotate || !clocks) return usage("only --back_annotate --clocks is supported");
  if (file.empty()) return usage("--file needs a file name");
  std::string error;
  Tcl_Interp* interp = create_shell(argv0, &error);
  if (!interp) {
    std::fprintf(stderr, "zorvant_nlx: cannot start Tcl: %s\n", error.c_str());
    return k_usage;
  }
  int rc = 0;
  std::vector<std::vector<std::string>> steps = {
      {"project_open", project}, {"eco", "load_design", "final", "peek"}, {"eco", "glt_back_annotate_clocks", file}};
  // The revision belongs to project_open alone; without -c that step keeps its two words.
  if (!revision.empty()) steps[0].insert(steps[0].end(), {"-revision", revision});
  if (load_library_package(interp, "eco") != TCL_OK) {
    std::fprintf(stderr, "zorvant_nlx: %s\n", Tcl_GetStringResult(interp));
    rc = 1;
  }
  for (const auto& words : steps) {
    // A failed package load also stops here, so no step runs but the shell is still destroyed
    // below.
    if (rc != 0) break;
    if (obik_tcl_eval_words(interp, words) == TCL_OK) continue;
    // words[1] is the project's name for the first step and the eco word, such as load_design, for
    // the others.
    std::fprintf(stderr, "Error: zorvant_nlx: %s: %s\n", words[1].c_str(), Tcl_GetStringResult(interp));
    rc = 1;
  }
  std::fflush(stdout);
  destroy_shell(interp);
  return rc;
}

}  // namespace zorvant::host
