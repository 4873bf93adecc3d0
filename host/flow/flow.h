// The compile flow: netlist import (zorvant_syn) and the fitter's stages
// (zorvant_fit <project> ...). Each function opens the project, does its
// work through the platform libraries, prints progress and a summary, closes
// the project and answers the program's exit code (docs/flow.md):
//   0  every requested stage succeeded
//   1  the flow failed (bad project, import error, unplaceable design, a
//      stage whose engine is missing, ...); the message says why
//   2  bad command line
#pragma once

#include <string>
#include <utility>
#include <vector>

inline constexpr int FLOW_EXIT_OK = 0;
inline constexpr int FLOW_EXIT_FAILED = 1;
inline constexpr int FLOW_EXIT_USAGE = 2;

enum class FLOW_STAGE { PLAN, PLACE, ROUTE, RETIME, FINALIZE };
inline constexpr int FLOW_STAGE_COUNT = 5;
// "plan", "place", "route", "retime", "finalize".
const char* flow_stage_name(FLOW_STAGE stage);

struct FLOW_SYN_OPTIONS {
  std::string project;
  std::string revision;  // "" for the project's current revision
  // Writes the result as the recompile input of the revision
  // (rr_new_netlist_file) instead of the synthesized snapshot: the
  // snapshots, the placed and routed ones included, stay as they are.
  bool recompile = false;
};

struct FLOW_FIT_OPTIONS {
  std::string project;
  std::string revision;
  std::vector<FLOW_STAGE> stages;  // empty: all stages
  std::vector<std::pair<std::string, std::string>> settings;  // --set=NAME=VALUE, in order
  // The program ends after the run (its command line): the loaded design's
  // memory is left to the system instead of being freed.
  bool program_ends = false;
  // --split=<cut command>: after the plan, the same process splits the
  // planned design in memory by that cut and commits the split (the
  // project's DNC_CUT_COMMAND set to it), as `eco load_design planned`,
  // `eco dnc_split` and `eco commit_design` in a process of their own
  // would. Empty: no split.
  std::string split = {};
};

int flow_run_syn(const FLOW_SYN_OPTIONS& options);
int flow_run_fit(const FLOW_FIT_OPTIONS& options);

// Command lines of the programs' compile modes. `args` are the words after
// the program name. flow_wants_command_line tells whether a program's
// command line is a compile (not a shell mode such as -t or --tcl_eval).
// A `--set=NAME=VALUE` word of zorvant_fit and zorvant_sh --flow: adds the
// setting and answers true; false for another word, or with `problem` set
// for a setting without NAME=VALUE.
bool flow_parse_set_word(const std::string& word, std::vector<std::pair<std::string, std::string>>* settings,
                         std::string* problem);
bool flow_wants_command_line(const std::string& program, const std::vector<std::string>& args);
int flow_main(const std::string& program, const std::vector<std::string>& args);
