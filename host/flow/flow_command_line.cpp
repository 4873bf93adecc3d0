// Command lines of the compile modes:
//   zorvant_syn <project> [-c <revision>]
//   zorvant_fit <project> [-c <revision>] [--plan] [--place] [--route] [--retime]
//               [--finalize | --final] [--set=NAME=VALUE]...
//   zorvant_fit <project> [-c <revision>] --plan --split=<cut command> [--set=NAME=VALUE]...
//   zorvant_sh --flow compile <project> [-c <revision>] [-end fitter] [--set=NAME=VALUE]...
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "flow.h"

namespace {

// Callers return its result directly as the exit code. An empty `problem` prints the usage text
// alone, and a program name other than the two tested gets the zorvant_fit text.
int usage(const std::string& program, const std::string& problem)
{
  if (!problem.empty()) fmt::print(stderr, "{}: {}\n", program, problem);
  if (program == "zorvant_syn")
    fmt::print(stderr, "Usage: zorvant_syn <project> [-c <revision>] [--recompile]\n");
  else if (program == "zorvant_sh")
    fmt::print(stderr,
               "Usage: zorvant_sh --flow compile <project> [-c <revision>] [-end fitter] [--set=NAME=VALUE]...\n"
               "       zorvant_sh --flow recompile <project> [-c <revision>]\n");
  else
    fmt::print(stderr,
               "Usage: {0} <project> [-c <revision>] [--plan] [--place] [--route] [--retime] [--finalize] "
               "[--set=NAME=VALUE]...\n"
               "       {0} <project> [-c <revision>] --plan --split=<cut command> [--set=NAME=VALUE]...\n",
               program);
  return FLOW_EXIT_USAGE;
}

// Project and revision words shared by the three command lines; `extra`
// handles the program's own words (answers false for an unknown word).
template <class EXTRA>
bool parse_common(const std::vector<std::string>& args, size_t first, std::string* project, std::string* revision,
                  std::string* problem, EXTRA extra)
{
  // `i` reaches `extra` by reference, so a handler that takes a value word after its own advances
  // the loop past it.
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-c" || a == "--revision") {
      // The comma expression stores the message and then yields false. The word after -c is taken
      // whatever it looks like, even with a leading dash, and a repeated -c replaces the earlier
      // revision.
      if (i + 1 >= args.size()) return *problem = a + " needs a revision name", false;
      *revision = args[++i];
    } else if (!a.empty() && a[0] != '-') {
      if (!project->empty()) return *problem = fmt::format("more than one project given ('{}', '{}')", *project, a), false;
      *project = a;
    } else if (!extra(args, i)) {
      // A message `extra` has already set is kept, since it says more than the generic one. An
      // empty word also ends up here, as it is neither an option nor a project.
      if (problem->empty()) *problem = "unknown argument '" + a + "'";
      return false;
    }
  }
  if (project->empty()) return *problem = "no project given", false;
  return true;
}

}  // namespace

// A `--set=NAME=VALUE` word: adds the setting and answers true; false for
// another word, or with `problem` set for a setting without NAME=VALUE.
bool flow_parse_set_word(const std::string& word, std::vector<std::pair<std::string, std::string>>* settings,
                    std::string* problem)
{
  // Searching backwards from position 0 can match only at the start of the word, which makes this
  // a prefix test.
  if (word.rfind("--set=", 0) != 0) return false;
  const std::string setting = word.substr(6);
  const auto eq = setting.find('=');
  // The name must not be empty, but the value may be: `--set=A=` stores "A" with "". Only the
  // first '=' separates, so `--set=A=B=C` stores "A" with "B=C".
  if (eq == std::string::npos || eq == 0) {
    *problem = "--set needs NAME=VALUE, not '" + setting + "'";
    return false;
  }
  settings->emplace_back(setting.substr(0, eq), setting.substr(eq + 1));
  return true;
}

bool flow_wants_command_line(const std::string& program, const std::vector<std::string>& args)
{
  if (args.empty()) return false;
  if (program == "zorvant_sh") return args[0] == "--flow";
  // The project has to come first for these two programs: `top --plan` counts as a compile,
  // `--plan top` does not, although parse_common would take either order.
  if (program == "zorvant_fit" || program == "zorvant_syn") return !args[0].empty() && args[0][0] != '-';
  return false;
}

int flow_main(const std::string& program, const std::vector<std::string>& args)
{
  std::string problem;
  if (program == "zorvant_syn") {
    FLOW_SYN_OPTIONS o;
    auto extra = [&](const std::vector<std::string>& words, size_t& i) {
      if (words[i] != "--recompile") return false;
      o.recompile = true;
      return true;
    };
    if (!parse_common(args, 0, &o.project, &o.revision, &problem, extra))
      return usage(program, problem);
    return flow_run_syn(o);
  }
  if (program == "zorvant_fit") {
    static const std::map<std::string, FLOW_STAGE> k_stage_flags = {
        {"--plan", FLOW_STAGE::PLAN},     {"--place", FLOW_STAGE::PLACE},       {"--route", FLOW_STAGE::ROUTE},
        {"--retime", FLOW_STAGE::RETIME}, {"--finalize", FLOW_STAGE::FINALIZE}, {"--final", FLOW_STAGE::FINALIZE}};
    FLOW_FIT_OPTIONS o;
    auto extra = [&](const std::vector<std::string>& words, size_t& i) {
      const std::string& a = words[i];
      if (auto it = k_stage_flags.find(a); it != k_stage_flags.end()) {
        // Stages are kept in the order of the words, repeats included.
        o.stages.push_back(it->second);
        return true;
      }
      if (a.rfind("--split=", 0) == 0) {
        o.split = a.substr(8);
        if (o.split.empty()) problem = "--split needs a cut command (--split=DNC4, --split=X21, ...)";
        // False with `problem` set makes parse_common stop with this message instead of "unknown
        // argument".
        return !o.split.empty();
      }
      return flow_parse_set_word(a, &o.settings, &problem);
    };
    if (!parse_common(args, 0, &o.project, &o.revision, &problem, extra)) return usage(program, problem);
    // Tested after the whole line is parsed, so the order of --split and the stage words does not
    // matter.
    if (!o.split.empty() &&
        std::any_of(o.stages.begin(), o.stages.end(), [](FLOW_STAGE s) { return s != FLOW_STAGE::PLAN; }))
      return usage(program, "--split splits the plan: it goes with --plan and no other stage");
    // Covers --split without --plan, where an empty list would mean all stages, and reduces a
    // repeated --plan to one.
    if (!o.split.empty()) o.stages = {FLOW_STAGE::PLAN};
    o.program_ends = true;
    return flow_run_fit(o);
  }
  if (program == "zorvant_sh") {
    if (args.size() < 2 || args[0] != "--flow") return usage(program, "--flow needs a flow name");
    if (args[1] != "compile") return usage(program, "unknown flow '" + args[1] + "' (compile, recompile)");
    std::string end = "fitter";
    FLOW_SYN_OPTIONS syn;
    FLOW_FIT_OPTIONS fit;
    auto extra = [&](const std::vector<std::string>& words, size_t& i) {
      // A malformed --set also answers false here, but it then fails the -end test and
      // parse_common reports the `problem` it left.
      if (flow_parse_set_word(words[i], &fit.settings, &problem)) return true;
      if (words[i] != "-end" || i + 1 >= words.size()) return false;
      end = words[++i];
      return true;
    };
    // Starts at 2 to skip `--flow compile`. Project and revision are parsed into `syn` only and
    // copied to `fit` below.
    if (!parse_common(args, 2, &syn.project, &syn.revision, &problem, extra)) return usage(program, problem);
    if (end != "fitter" && end != "synthesis")
      return usage(program, "unknown end '" + end + "' (synthesis or fitter)");
    // A failed import ends the flow with its own exit code, so the fitter never runs after it.
    if (int rc = flow_run_syn(syn); rc != FLOW_EXIT_OK) return rc;
    if (end == "synthesis") return FLOW_EXIT_OK;
    fit.project = syn.project;
    fit.revision = syn.revision;
    // `fit.stages` is still empty here, which requests all stages.
    fit.program_ends = true;
    return flow_run_fit(fit);
  }
  return usage(program, "no compile mode");
}
