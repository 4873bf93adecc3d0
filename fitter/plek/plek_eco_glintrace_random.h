// The random tap generator: `eco glt_random_tap` (alias glt_auto_tap) picks
// an acquisition clock and a reproducible pseudo-random sample of the
// tappable register outputs of that clock in the loaded, placed design,
// writes them as a tap file and runs the tap revision flow on it.
#pragma once

#include <tcl.h>

#include <string>
#include <vector>

class NLX_ATOM_NODE;
class NLX_ATOM_OTERM;
class OBIK_ARGS;

// What a call asks for.
struct GLT_RANDOM_TAP_ARGS {
  std::string tap_file = "glt1.glt";
  int num_taps = 40;  // 0 or below: every candidate
  std::string clock;
  std::vector<std::string> targets;
  bool write_only = false;
};

// Reads up to five words (the first empty one ends the reading): "<file>.glt",
// "glt_only", "NUM=<n>", "CLK=<clock>", or a comma-separated list whose
// first item is the clock while none is set and whose other items are
// targets. False with `why` when a NUM= value is no 32-bit number.
bool parse_random_tap_args(const std::vector<std::string>& words, GLT_RANDOM_TAP_ARGS* out, std::string* why);

// The clock name of a register (empty for other nodes, bypassed and
// pipeline registers, registers of the analyzer's partition, and registers
// without a clock source).
std::string register_clock_name(const NLX_ATOM_NODE& node);
// The name a clock source is known by: an IO buffer stands for its pad; a
// pad goes by the name its output's name was made from.
std::string clock_source_name(const NLX_ATOM_OTERM& source);

// Completes `args` on the loaded design: the clock (from the targets, else
// the clock whose registers spread over the largest area, clocks named
// "freeze_wrapper..." left out), then, when no targets were given, up to
// num_taps tappable register outputs of that clock in an order shuffled by a
// fresh std::mt19937 with its default seed (the same design gives the same
// taps). False with `why` when no clock can be chosen.
bool choose_random_taps(GLT_RANDOM_TAP_ARGS& args, std::string* why);

// Whether the tap file `tap_file` (in the project folder) asks nothing of
// the loaded design's analyzer that the tap step after the revision's
// import refuses (more taps than acquisition data inputs, another clock,
// ...); false with the reason and what to change in `why`.
bool glt_random_tap_file_fits(const std::string& tap_file, std::string* why);

// The word: the arguments arg1..arg5 of the eco command.
bool glt_random_tap(Tcl_Interp* interp, const OBIK_ARGS& args);
