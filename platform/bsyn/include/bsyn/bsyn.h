// Timing repair of a placed and routed design. Both algorithms change the
// design only through an edit engine (LUR) and keep a change only when the
// engine's implement (legality, routing, timing) succeeds and the timing it
// gives is better by the algorithm's measure; every other trial is restored
// at once. A run that ends in an error restores the engine to the state it
// found, so the caller sees either the improved design or the one it had.
//
// Hold fixing (bsyn_fix_hold): for each hold-violating register input, the
// connections along its shortest path (the input, then back through the LUTs
// in front of it) are ranked by the room their setup slack leaves: those with
// room for the whole miss first, nearest the input first. A delay goes where
// the room is: a longer route into the connection (a minimum delay budget
// within the room) first, a delay LUT (a one-input LUT passing its input
// through) placed near it last; failing both, the register moves to a free
// register site nearby. A change is kept only when hold improves there and
// no setup slack drops below min(its value, floor), floor being the worst
// setup slack before the run less `setup_budget_ps`, and never below 0: the
// design's worst setup slack gets worse by the budget at most, and no input
// that met setup starts to fail it. Rounds repeat while they keep changes.
//
// Physical synthesis (bsyn_physical_synthesis): the critical connections into
// the nodes on the paths within a range of the worst setup slack are routed
// again with their delay first; the inputs of the LUTs among those nodes are
// put on the LUT's pins in the order of their slack, the most critical on the
// fastest pin, the mask permuted alike (the function stays); the LUTs are moved towards the tiles of the nodes
// they connect with, and LUTs whose output feeds both critical and other
// inputs are duplicated, the copy driving the critical inputs from a place
// near them. A change is kept only when it improves the worst setup slack,
// or keeps it and improves the total negative setup slack, without making
// hold worse than min(its value before, 0). Functions never change: moves
// keep the netlist, and a copy has its original's mask and inputs.
//
// Removal (bsyn_remove_bypass_registers, bsyn_remove_wire_luts): nodes that
// only pass a signal on (registers with the bypass setting on, LUTs that
// pass one input through) are taken out, their fan-outs reading the passed
// signal's driver. All of them go at once when the design then keeps its
// timing (no worst slack below min(before, 0), no total negative slack
// worse, setup and hold); else each alone, kept on the same terms. A hold
// delay LUT therefore stays while hold needs it.
//
// Retiming (bsyn_retime): register moves driven by the setup slacks. A
// critical register moves back across the fanout-free cone of LUTs in front
// of it, grown one LUT at a time along the input with the worst setup slack
// (up to `retime_max_luts`; each depth one trial, the best kept); the
// registers in front of a critical LUT (all on one clock) move forward to its
// output. Start values are computed, not assumed: forward, the new register
// starts at the LUT's value over the old start values; backward, the new
// registers start at values the cone maps to the old one (justified LUT by
// LUT), so the circuit shows the same outputs in every cycle from the start
// (a register without a declared high start value starts low). The registers
// that move have their data input and clock only and no bypass; a register
// that still drives other nodes after a forward move stays. New registers
// are placed beside the LUT they feed or read; a move is kept on the
// physical-synthesis terms (better setup, hold no worse than min(before, 0)).
// `retime_max_passes` passes while one keeps a move, each over at most
// `max_nodes` critical registers and LUTs.
//
// Retiming bits (bsyn_retiming_bits): the bits of the changeable registers
// are cleared, or set where the borrow helps, by the caller's `change` (the
// design's own bit rules, handed the test of a changeable register); the
// changes are parameter changes the engine journals, so a run is undone like
// any other. Setting bits is kept only when hold stays no worse than
// min(before, 0) (a later clock edge asks more of hold at the register);
// else the run takes its bits back and says so.
//
// Placement stages (bsyn_place_stage): the unplaced atoms are placed (placed
// atoms stay, location constraints kept) and their connections are routed.
// Pre-placement takes the periphery only, through the engine's placer
// (nearest free legal site to what they connect with), and leaves the core
// unplaced for a later stage; early placement takes every unplaced atom
// through the analytic placer (place/place_analytic.h), for wirelength and
// then, when the design is timed, for the criticalities of that first
// placement, routes them with the final criticalities, and then gives every
// placed atom the middle of its tile as its early-placement location. The
// early-locations stage places as early placement does for those locations
// only: the atoms it placed go back to unplaced and nothing is routed.
// Each run is taken back whole when an atom finds no place or the routing
// fails. `analyse`, when given, is the timing analysis the caller left to
// the stage (zhd_timing_to_analyse): the stage runs it before it reads a
// time, and an untimed early-locations run (the analytic placer reads no
// timing and changes nothing until its locations are written) runs it on a
// thread of its own beside the placer.
//
// Tunables come from ini keys (bsyn_config_from_ini); defaults in the structs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "place/place_partition.h"

class LUR;
class KEM_NETLIST;
class NLX_ATOM_NODE;
class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;

// Worst and total negative slack of the design over all clock domains
// (ps). `none` when nothing is timed in that analysis.
struct BSYN_TIMING {
  static constexpr int32_t none = INT32_MAX;
  int32_t setup_wns = none;
  int64_t setup_tns = 0;
  int32_t hold_wns = none;
  int64_t hold_tns = 0;
  int32_t hold_failing = 0;
};

// Brings timing up to date and reads it.
BSYN_TIMING bsyn_measure(KEM_NETLIST& kem);

struct BSYN_HOLD_CONFIG {
  int32_t max_rounds = 12;          // bsyn_hold_max_rounds
  int32_t max_inputs_per_round = 200;  // bsyn_hold_max_inputs
  int32_t place_radius = 2;         // bsyn_hold_place_radius: tiles around the register tried for a delay LUT
  int32_t max_place_tries = 8;      // bsyn_hold_place_tries: locations tried per delay LUT
  int32_t min_delay_percent = 80;   // bsyn_hold_min_delay_percent: minimum delays as a share of the maximum ones
  int32_t detour_margin_ps = 10;    // bsyn_hold_detour_margin_ps: asked of a detour beyond the hold miss
  int32_t setup_budget_ps = 50;     // bsyn_hold_setup_budget_ps: how much of the worst setup slack hold fixing may spend
  int32_t max_upstream = 4;         // bsyn_hold_max_upstream: connections back along the shortest path considered
};

struct BSYN_PHYSYN_CONFIG {
  int32_t critical_range_ps = 100;  // bsyn_critical_range_ps: nodes within this of the worst setup slack
  int32_t max_nodes = 40;           // bsyn_max_nodes: critical nodes tried per pass
  int32_t max_passes = 2;           // bsyn_max_passes
  int32_t place_radius = 1;         // bsyn_place_radius: tiles around each target tile tried
  int32_t max_move_fanout = 4;      // bsyn_max_move_fanout: LUTs with more fan-out are copied, not moved
  int32_t max_steps = 3;            // bsyn_max_steps: one-tile steps towards the critical neighbours tried
  int32_t retime_max_luts = 6;      // bsyn_retime_max_luts: LUTs a register crosses back in one move
  int32_t retime_max_passes = 4;    // bsyn_retime_max_passes: passes of retiming while one keeps a move
  bool reroute = true;    // route critical connections again, delay first
  bool replace = true;    // move critical LUTs
  bool duplicate = true;  // copy critical LUTs for their critical fan-out
  bool rewire = true;     // put critical LUT inputs on the faster pins (mask permuted)
  // When set, the only critical nodes worked on (a caller that knows where
  // the delay it can mend lies); unset, every critical node.
  std::function<bool(const NLX_ATOM_NODE*)> only;
};

void bsyn_config_from_ini(BSYN_HOLD_CONFIG& config);
void bsyn_config_from_ini(BSYN_PHYSYN_CONFIG& config);

struct BSYN_RESULT {
  bool ok = false;
  // Why the run could not be done (ok false); the design is as it was.
  std::string error;
  // Said of a run that found nothing to work on.
  std::string note;
  BSYN_TIMING before;
  BSYN_TIMING after;
  int32_t added_nodes = 0;  // delay LUTs or copies kept
  int32_t moved_nodes = 0;  // re-placements kept (LUTs; registers in hold fixing)
  int32_t rewired_nodes = 0;  // LUTs whose inputs were put on other pins (physical synthesis)
  int32_t detours = 0;      // connections rerouted along a longer way (hold fixing)
  int32_t trials = 0;       // implements tried
  // Hold fixing: hold-violating inputs left (none fixable without breaking
  // setup or legality), by cause: the delay the miss needs exceeds the room
  // the setup slack of its paths leaves above the bound (no delay can meet
  // both); there is room but no longer route, delay LUT or move legalised and
  // helped; the connection cannot take a delay. One line per input says which
  // and the figures.
  int32_t unfixed_inputs = 0;
  int32_t unfixed_no_room = 0;
  int32_t unfixed_no_fit = 0;
  int32_t unfixed_not_changeable = 0;
  std::vector<std::string> unfixed_report;
  // Removal: nodes taken out, and candidates kept (their removal broke timing or legality).
  bool removal = false;
  int32_t removed_nodes = 0;
  int32_t kept_nodes = 0;
  // Retiming: LUTs whose input registers could move past them.
  int32_t candidates = 0;
  // Retiming bits: registers whose bit was set (or cleared).
  bool retiming_bits = false;
  bool bits_cleared = false;
  int32_t changed_bits = 0;
  // Hold fixing: how much of the worst setup slack it may spend (-1: not a hold run).
  int32_t setup_budget = -1;
  // Placement stages: atoms placed.
  int32_t placed_nodes = 0;
  // Useful skew: row clocks whose setting could change, and settings changed.
  bool skew = false;
  int32_t rowclocks = 0;
  int32_t changed_settings = 0;
  int32_t own_rowclocks = 0;  // registers moved onto a row clock of their own
};

// Useful clock skew (bsyn_useful_skew): clock-skew scheduling over the row
// clocks. The clock inputs under one row clock form a group whose clock the
// row clock's delay setting (0 .. NLX_ROWCLOCK_DELAY_MAX steps of the delay
// model) makes later; inputs on no row clock, and row clocks that clock a node
// the run may not change, keep their timing. For each pair of groups (one
// launching, one capturing) the worst setup and hold slacks of the paths
// between them are taken from the analysis; a setting s gives a pair
// setup slack S + step * (s_capture - s_launch) and hold slack
// H - step * (s_capture - s_launch) (both relative to the present settings).
// The worst pair setup slack is maximised (binary search over the target)
// subject to no pair's hold slack dropping below min(H, 0), a system of
// difference constraints solved by Bellman-Ford; of the best settings, those
// changing the fewest row clocks are taken. The settings are kept only when
// the full analysis confirms a better worst setup slack and hold no worse
// (worst slack no worse than min(before, 0), total and failing count no worse).
//
// One setting moves every register under a row clock, so paths between them
// gain nothing. The registers nearest the worst setup slack (as launch or
// capture) may therefore leave their row clock: each is a group of its own
// whose setting the schedule chooses too, tied to its row clock's while that
// keeps the best worst slack. One whose setting differs has its clock input
// moved onto a free row clock of the same row (one per row clock and setting,
// shared by the registers that want it), that row clock set, the routing
// checked by the engine's implement; a register whose move is refused stays
// with its row clock and the schedule is made again without it.
struct BSYN_SKEW_CONFIG {
  int32_t max_passes = 2;           // bsyn_skew_max_passes: schedules tried while one is kept
  int32_t max_registers = 16;       // bsyn_skew_max_registers: registers that may leave their row clock, per pass
  int32_t critical_range_ps = 100;  // bsyn_critical_range_ps: registers within this of the worst setup slack
};
void bsyn_config_from_ini(BSYN_SKEW_CONFIG& config);

// One pair of groups: `from` launches, `to` captures; their worst setup and
// hold slack at the present settings (BSYN_TIMING::none: no such path).
struct BSYN_SKEW_PAIR {
  uint32_t from = 0, to = 0;
  int32_t setup_slack = BSYN_TIMING::none;
  int32_t hold_slack = BSYN_TIMING::none;
};
struct BSYN_SKEW_PROBLEM {
  std::vector<int> current;  // present setting by group
  std::vector<bool> fixed;   // groups whose setting may not change
  std::vector<BSYN_SKEW_PAIR> pairs;
  int32_t step_ps = 0;
  int max_setting = 0;
  // By group: for a register that may leave its row clock, the group of that
  // row clock (kept at its setting when the best worst slack allows); -1 or
  // absent for the others.
  std::vector<int> parent = {};
};
struct BSYN_SKEW_SCHEDULE {
  std::vector<int> settings;               // by group
  int64_t worst_setup_before = INT64_MAX;  // worst pair setup slack (INT64_MAX: no pair)
  int64_t worst_setup_after = INT64_MAX;
};
BSYN_SKEW_SCHEDULE bsyn_schedule_skew(const BSYN_SKEW_PROBLEM& problem);
// The worst pair setup slack the settings give (INT64_MAX without a setup pair).
int64_t bsyn_skew_worst_setup(const BSYN_SKEW_PROBLEM& problem, const std::vector<int>& settings);

BSYN_RESULT bsyn_useful_skew(LUR& lur, KEM_NETLIST& kem, const BSYN_SKEW_CONFIG& config);

BSYN_RESULT bsyn_fix_hold(LUR& lur, KEM_NETLIST& kem, const BSYN_HOLD_CONFIG& config);
BSYN_RESULT bsyn_physical_synthesis(LUR& lur, KEM_NETLIST& kem, const BSYN_PHYSYN_CONFIG& config);
BSYN_RESULT bsyn_remove_bypass_registers(LUR& lur, KEM_NETLIST& kem);
BSYN_RESULT bsyn_remove_wire_luts(LUR& lur, KEM_NETLIST& kem);
BSYN_RESULT bsyn_retime(LUR& lur, KEM_NETLIST& kem, const BSYN_PHYSYN_CONFIG& config);

enum class BSYN_PLACE_STAGE {
  PRE_PLACEMENT,    // the unplaced periphery atoms (pads, IO buffers, PLLs, clock blocks)
  EARLY_PLACEMENT,  // every unplaced atom, then early-placement locations for all
  EARLY_LOCATIONS,  // as EARLY_PLACEMENT for the early-placement locations only: the atoms it
                    // placed go back to unplaced and nothing is routed
};
BSYN_RESULT bsyn_place_stage(LUR& lur, KEM_NETLIST& kem, BSYN_PLACE_STAGE stage,
                             const std::function<void()>& analyse = {});

// Early placement's analytic placer (bsyn_place_stage reads them with the
// prefix "apl_"): at most `iterations` spreading iterations (1..1000), stop
// when the legal wirelength comes within `gap` of the quadratic one (above
// 0, at most 1), local annealing of `refine_effort` (0..100, 0: none), and
// with `timing_driven` a second placement weighing each connection by its
// criticality on the first (when the design is timed).
struct BSYN_EARLY_PLACEMENT_SETTINGS {
  int iterations = 30;
  double gap = 0.08;
  double refine_effort = 0.3;
  bool timing_driven = true;
};
// Reads `<prefix>iterations`, `<prefix>gap`, `<prefix>refine_effort` and
// `<prefix>timing_driven` over the values `settings` holds (a key not set,
// or set to nothing, keeps its value). False, naming the key, the value and what it must be,
// for a value that does not read or lies outside its range; `settings` is
// then unchanged.
bool bsyn_early_placement_settings(const std::string& prefix, BSYN_EARLY_PLACEMENT_SETTINGS* settings,
                                   std::string* why);

// Partitioned early placement: the atoms are partitioned over the cells of
// the cut grid (place_partition: a min-cut partitioning, each cell's share
// of the core atoms in proportion to its core sites); every atom's
// early-placement location becomes the middle of its tile (the tile of its
// early-placement location when it is not placed), or of the tile of the
// atom's cell nearest to it when that tile lies in another cell; an atom
// with neither gets the middle of its cell. Placement and
// routing are not changed. With the options' timing weight the nets weigh by
// the criticalities of the design as timed now (unless the options bring
// their own). The outcome line names the cells, the balance and the nets
// cut; `partition` (when given) receives the partitioning. With `analysed`
// the caller has just analysed the timing netlist whole, the design
// unchanged since: its criticalities are read as they stand, not analysed
// again.
BSYN_RESULT bsyn_partition_stage(LUR& lur, KEM_NETLIST& kem, const PLACE_CUT_GRID& grid,
                                 const PLACE_PARTITION_OPTIONS& options, PLACE_PARTITION_RESULT* partition = nullptr,
                                 bool analysed = false);

// Clock allocation over the sectors: every global clock of the design is
// ripped up and routed again by the engine's router over the sector clock
// network (spine, sector clock muxes, row clocks of the sectors its sinks
// lie in). The outcome names the clocks and the sectors they reach. Refused
// while edits are not legalised, and for a clock reaching a partition that
// may not be changed; a failed routing takes the run back whole. With
// `only`, the clocks it accepts alone (a recompile allocates the clocks of
// the clock buffers and PLLs it placed; the others keep their routes).
using BSYN_CLOCK_FILTER = std::function<bool(const NLX_ATOM_OTERM*)>;
BSYN_RESULT bsyn_clock_allocation(LUR& lur, KEM_NETLIST& kem, const BSYN_CLOCK_FILTER& only = {});

// Whether an algorithm may change the node (modifiable, in a modifiable netlist).
using BSYN_NODE_TEST = std::function<bool(const NLX_ATOM_NODE*)>;
// `change` sets (`clear` false) or clears the retiming bits of the registers
// the test allows and returns how many it changed.
BSYN_RESULT bsyn_retiming_bits(LUR& lur, KEM_NETLIST& kem, bool clear,
                               const std::function<int32_t(const BSYN_NODE_TEST&)>& change);

// Why the node is no bypass register ("" when it is one): a register whose
// inputs are exactly a driven data input (not driven by a hierarchy node)
// and a driven clock, whose output feeds no hierarchy node, in a modifiable
// partition. The bypass setting itself is not looked at.
std::string bsyn_bypass_register_problem(const NLX_ATOM_NODE* node);
// The input a wire LUT passes through (a LUT whose output equals one data
// input, with no other input connected); null for any other node.
NLX_ATOM_ITERM* bsyn_wire_lut_input(const NLX_ATOM_NODE* node);
// Joins the fan-outs of a node that passes `input` through to the input's
// driver (with the input's global type; an inversion on the input moves onto
// each fan-out) and disconnects the input; the node itself stays, for the
// caller to delete. False (the engine's last_error() says why) when the
// engine refuses a step or the input has no driver.
bool bsyn_join_past(LUR& lur, NLX_ATOM_NODE* node, NLX_ATOM_ITERM* input);

// One line of the outcome ("worst hold slack -0.104 ns -> 0.012 ns, ...").
std::string bsyn_summary(const char* what, const BSYN_RESULT& result);
