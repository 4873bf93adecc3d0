// The word `run`: fitter optimisation algorithms of the host's eco_fitter
// package, run one after another on the loaded design.
#include <algorithm>
#include <optional>
#include <unordered_set>

#include "cfg/cfg.h"
#include "obik/obik.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

namespace {

struct ALGORITHM_COMMAND {
  const char* algorithm;
  const char* command;
};
constexpr ALGORITHM_COMMAND k_algorithm_commands[] = {
    {"resynthesis", "bsyn_resynthesis"},  {"retiming", "bsyn_retiming"},
    {"reroute", "bsyn_reroute"},          {"replace", "bsyn_replace"},
    {"bypass_removal", "bsyn_bypass_removal"}, {"wirelut_removal", "bsyn_remove_wireluts"},
    {"skew_opt", "bsyn_useful_skew"},     {"high_effort", "bsyn_post_route"},
    {"clear_tbff", "clear_tbff"},         {"optimize_tbff", "optimize_tbff"},
    {"ir_spar", "murl_irspar"},           {"pre_place", "murl_pre_place"},
    {"apl", "murl_apl"},                  {"fit_part", "murl_part"},
    {"jiv", "murl_jiv"},
};

bool is_fitter_algorithm(const std::string& name)
{
  static const std::unordered_set<std::string> fitter_algorithms{"pre_place", "apl", "fit_part", "jiv"};
  return fitter_algorithms.count(name) != 0;
}

const char* command_of(const std::string& algorithm)
{
  for (const ALGORITHM_COMMAND& row : k_algorithm_commands)
    if (algorithm == row.algorithm) return row.command;
  return nullptr;
}

std::vector<std::string> split_commas(const std::string& text)
{
  std::vector<std::string> words;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    words.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return words;
}

bool command_exists(Tcl_Interp* interp, const char* command)
{
  Tcl_CmdInfo info;
  return Tcl_GetCommandInfo(interp, command, &info) != 0;
}

// Runs one algorithm command with the extra words; false (with an error
// posted) when it ends in a Tcl error.
bool run_command(Tcl_Interp* interp, const std::string& algorithm, const char* command,
                 const std::vector<std::string>& extra)
{
  std::vector<std::string> words{command};
  words.insert(words.end(), extra.begin(), extra.end());
  const int code = obik_tcl_eval_words(interp, words);
  if (code == TCL_OK) return true;
  post_eco_error("ECO: algorithm %s failed: %s", algorithm, std::string(Tcl_GetStringResult(interp)));
  return false;
}

// The Tcl command of every algorithm of the list; empty, with an error
// posted, when one of them is unknown or its command is not available.
std::optional<std::vector<const char*>> commands_of(Tcl_Interp* interp, const std::vector<std::string>& algorithms)
{
  std::vector<const char*> commands;
  for (const std::string& algorithm : algorithms) {
    const char* command = command_of(algorithm);
    if (!command) {
      PLEK_DEBUG("Unknown algorithm: {}", algorithm);
      post_eco_error("ECO: unknown algorithm \"%s\"; nothing was run.", algorithm);
      return std::nullopt;
    }
    commands.push_back(command);
  }
  for (size_t i = 0; i < algorithms.size(); ++i)
    if (!command_exists(interp, commands[i])) {
      post_eco_error("ECO: algorithm %s is not available in this build (no command %s); nothing was run.",
                     algorithms[i], std::string(commands[i]));
      return std::nullopt;
    }
  return commands;
}

void refresh_names(PLEK_ECO_LUR& lur)
{
  if (TREN_ENV* env = lur.env()) {
    clear_name_lookup();
    build_name_lookup(env->get_atom_netlist());
  }
}

// Back to the state before the run; the context and its history stay.
void take_back(PLEK_ECO_LUR& lur, LUR_CHECKPOINT_ID entry)
{
  lur.restore_checkpoint(entry);
  refresh_names(lur);
}

// The algorithms of this build change the design through the edit context's
// own engine (the shell's eco_fitter commands use the engine of the loaded
// design), so its journal holds everything they did: a run keeps the context
// and its history, and `undo` takes a successful run back like any word. A
// run that cannot start changes nothing, and a run whose algorithm or final
// legalisation fails is taken back to its start; the history stays in both.
bool parse_run_algorithm(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string list = args.get_one_arg_pos_option(PLEK_ARG_arg1);
  const std::string options = args.get_one_arg_pos_option(PLEK_ARG_arg2);
  PLEK_DEBUG("run({},{})", list, options);
  Tcl_Interp* interp = obik_get_interpreter();
  if (!interp) PLEK_INTERNAL_ERROR("tcl_interp");
  if (list.empty()) {
    post_eco_error("%s", "ECO: run needs the comma-separated names of the algorithms to run.");
    return false;
  }
  obik_tcl_eval_words(interp, {"load_package", "eco_fitter"});

  bool skip_clear = false;
  bool pass_args = false;
  if (!options.empty())
    for (const std::string& option : split_commas(options)) {
      if (option == "skip_clear_tbff")
        skip_clear = true;
      else if (option == "pass_args")
        pass_args = true;
      else
        PLEK_DEBUG("Unknown option: {}", option);
    }

  // Extra words are handed on as words of the command (a Tcl list), never
  // pasted into a command text.
  std::vector<std::string> extra;
  if (pass_args) {
    std::string shown;
    for (int id : {PLEK_ARG_arg3, PLEK_ARG_arg4, PLEK_ARG_arg5, PLEK_ARG_arg6, PLEK_ARG_arg7}) {
      const std::string word = args.get_one_arg_pos_option(id);
      if (word.empty()) continue;
      extra.push_back(word);
      shown += " \"" + word + "\"";
    }
    PLEK_DEBUG("Running with additional arguments:{}", shown);
  }
  if (list == "clear_tbff" || list == "optimize_tbff") skip_clear = true;

  const std::vector<std::string> algorithms = split_commas(list);
  const std::optional<std::vector<const char*>> commands = commands_of(interp, algorithms);
  if (!commands) return false;

  const LUR_CHECKPOINT_ID entry = lur.get_checkpoint_id();
  const bool any_fitter = std::any_of(algorithms.begin(), algorithms.end(), is_fitter_algorithm);
  if (!any_fitter && !skip_clear) {
    PLEK_DEBUG("ECO_RUN: clear_tbff before running Fitter algorithms!");
    if (command_exists(interp, "clear_tbff"))
      obik_tcl_eval_words(interp, {"clear_tbff"});
    else
      PLEK_DEBUG("ECO_RUN: clear_tbff not available");
  }

  bool legalize_after = true;
  for (size_t i = 0; i < algorithms.size(); ++i) {
    const std::string& algorithm = algorithms[i];
    PLEK_DEBUG("ALGORITHM: {}", algorithm);
    if (is_fitter_algorithm(algorithm)) {
      if (!TREN_ENV::get_env()) PLEK_INTERNAL_ERROR("env");
      // The placement-stage algorithms re-place the core; periphery locations
      // stay where they are (the lock lives with the fitter's own design
      // object, which this build does not have).
      PLEK_DEBUG("ECO_RUN: periphery location lock not available");
      legalize_after = false;
      if (algorithm == "apl") cfg_set_on("apl_ble_standalone_unload");
    }
    const uint64_t generation = PLEK_ECO_LUR::generation();
    const bool ok = run_command(interp, algorithm, (*commands)[i], extra);
    if (algorithm == "apl") cfg_set_off("apl_ble_standalone_unload");
    if (!PLEK_ECO_LUR::exists() || PLEK_ECO_LUR::generation() != generation) {
      // The command ended the edit session (a Tcl procedure of that name may
      // do anything); its context, and with it the run's start, is gone.
      post_eco_error("ECO: algorithm %s ended the edit session; the run stops and cannot be undone.", algorithm);
      return false;
    }
    if (!ok) {
      take_back(lur, entry);
      return false;
    }
  }

  // The algorithms name the nodes they add; the name lookup learns them.
  refresh_names(lur);
  if (legalize_after && get_eco_state().sta_mode != 0) {
    const uint8_t status = lur.legalize(nullptr);
    if (status != LUR_IMPLEMENT_SUCCESS && status != LUR_IMPLEMENT_INCOMPLETE_PLACEMENT) {
      post_eco_error("ECO: the design could not be legalised after the run (%s); the run was taken back.",
                     std::string(lur_status_text(status)));
      take_back(lur, entry);
      return false;
    }
  }
  return true;
}

const PLEK_ECO_WORD k_run_words[] = {
    {"run", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::FLOW, PLEK_RESULT::ONE_ZERO_OK, parse_run_algorithm},
};
PLEK_REGISTER_ECO_WORDS(k_run_words);

}  // namespace
