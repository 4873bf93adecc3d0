// Pipeline registers on the acquisition paths of the logic analyzer: the
// acquisition ports of the debug partitions, the chains of pipeline registers
// in the routing (VOLU registers) inserted behind them and their delay
// budgets, their placement on the present routing of a tap path, the
// balancing of the segments' delays, and the hold check and repair of the
// acquisition data registers.
//
// Every operation that can meet a condition of an ordinary design (a port
// whose first fan-out is no register, a tap path that is not routed, a
// number out of range) refuses with the reason in `why`; the caller restores
// its checkpoint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lur/lur_types.h"
#include "lur/lur_util.h"

struct Tcl_Interp;
class NLX_ATOM_ITERM;
class NLX_ATOM_NODE;
class NLX_ATOM_OTERM;
class PLEK_ECO_LUR;

// ------------------------------------------------ insertion and removal

// A port node of a debug partition whose unit name names an acquisition
// input ("_acq_data_in", "_acq_trigger_in", "_acq_storage_qualifier_in",
// "_storage_enable"; never "_acq_clk") and whose output feeds something.
bool is_glt_acq_port(const NLX_ATOM_NODE* node);
// Every acquisition port of the modifiable debug partitions, in partition
// and netlist order. With `check`, `bad` (when given) counts the ports whose
// fan-out is not exactly one register.
void find_glt_acq_ports(std::vector<NLX_ATOM_NODE*>& out, bool check, size_t* bad = nullptr);
// Registers per port for a request `n` (-1: the default): ini
// eco_glintrace_num_volus when set, else `n` when not -1, else 3 on the
// family that needs three, else 4.
int glt_pipeline_length(int n);
// Largest chain a caller may ask for.
constexpr int k_glt_max_pipeline_length = 32;

// Makes the chain of every acquisition port `n` registers long (-1: the
// default). False, with the reason, when a port's chain cannot be built.
bool insert_glt_pipelines(int n, std::string* why);
bool insert_glt_pipeline_on_port(NLX_ATOM_NODE* port, int n, std::string* why);
// Appends `count` registers behind the port (between it and its register).
bool insert_glt_pipeline_ffs(NLX_ATOM_NODE* port, int count, std::string* why);
// One register between the sample's source and all of that source's
// fan-outs: a copy of the sample's flip-flop in mode VOLU, named after
// `port_out` with "GLT_FF" and the tag. Null (with the reason) when refused.
NLX_ATOM_NODE* insert_glt_ff(NLX_ATOM_ITERM* sample, NLX_ATOM_OTERM* port_out, const char* tag, std::string* why);
// The pipeline registers not placed at a site (unplaced or on a wire) that
// feed `sink`, source side first, in `out`; returns the first driver before
// them (null when the path has none).
NLX_ATOM_OTERM* get_volu_chain(NLX_ATOM_ITERM* sink, std::vector<NLX_ATOM_NODE*>& out);
// The inputs the port's output reaches through its pipeline registers.
std::vector<NLX_ATOM_ITERM*> glt_port_dests(NLX_ATOM_NODE* port);
// The registers inserted for the port, source side first.
std::vector<NLX_ATOM_NODE*> find_glt_pipeline_volus(NLX_ATOM_NODE* port);
bool is_glt_inserted_volu(const NLX_ATOM_NODE* node);
void remove_glt_pipeline_ffs_on_port(NLX_ATOM_NODE* port);
void remove_glt_pipeline_ffs();

// Replaces the delay budgets of the connection into `t` in the edit
// context's table (none: removes them); a restore of the engine puts the
// old ones back.
void glt_set_delay_budgets(NLX_ATOM_ITERM* t, std::optional<std::vector<LUR_DELAY_BUDGET>> budgets);

// ------------------------------------------------ placement and balancing

// Moves the pipeline registers of the tap path ending at `tap` onto wires
// of its present routing, spread evenly from the source to the tap input.
// False (with the reason) when the path is not routed, holds too few usable
// wires or the engine refuses a move; the engine is then back where it was.
bool place_volus_on_existing_routing(NLX_ATOM_ITERM* tap, bool strict, std::string* why);
// Forests of inputs that share routing (the engine's reroute forests):
// children ordered by logical port (atom, port, literal), and the merge of
// two ordered forests (equal nodes once, their children merged).
LUR_ITERM_FOREST sort_iterm_forest(const LUR_ITERM_FOREST& forest);
LUR_ITERM_FOREST merge_iterm_forests(const LUR_ITERM_FOREST& into, const LUR_ITERM_FOREST& from);
// Gives every segment of the tap paths a minimum-delay budget so that each
// register at a segment end gets at least `hold_target` ps hold slack,
// reroutes, and relaxes the budgets of failing paths, ten tries at most.
// After ten failures the engine and the budget table are as on entry and
// the answer is false with the reason.
bool balance_volu_delays(const std::vector<NLX_ATOM_ITERM*>& taps, int hold_target, std::string* why);

// The tap path behind a boundary port: its pipeline registers and the input
// at its end (null when the port reaches nothing).
struct TAP_PIPELINE {
  std::vector<NLX_ATOM_NODE*> chain;
  NLX_ATOM_ITERM* tlp_iterm = nullptr;
};
TAP_PIPELINE find_tap_pipeline(NLX_ATOM_NODE* port);
// Moves the pipeline registers behind each port onto their routing and
// legalises; a failed legalisation puts them back. Counts in `placed` the
// paths whose registers were moved. False (with the reason) only when the
// design does not legalise before or after.
bool fixup_volu_pipeline_locations(const std::vector<NLX_ATOM_NODE*>& ports, size_t* placed, std::string* why);
// The registers one after the other behind a port (single fan-outs), at
// most `limit` unless they are VOLU registers.
std::vector<NLX_ATOM_NODE*> collect_registers_after_port(NLX_ATOM_NODE* port, size_t limit);
// The fix-up of a tap insertion: the ports of the tap requests (none
// without a debug-partition state); false (posted) when the design does not
// legalise.
bool fixup_volu_pipeline_locations(Tcl_Interp* interp);
// Turns a register into a VOLU register (unplaced); false when an input it
// uses is of a kind a VOLU register cannot have.
bool convert_register_to_volu(NLX_ATOM_NODE* node);

// ------------------------------------------------ hold

// Worst hold slack (ps) of the acquisition data registers, 0 when none is
// negative; the failing inputs, worst first, in `out`.
int glt_check_hold(std::vector<std::pair<int32_t, NLX_ATOM_ITERM*>>& out);
// The inputs at the far end of the tap paths through a failing input.
void collect_hold_fix_sinks(std::vector<NLX_ATOM_ITERM*>& sinks, std::vector<const NLX_ATOM_ITERM*>& seen,
                            NLX_ATOM_ITERM* failing);
// Checks hold on the acquisition data registers and, with `repair`, balances
// the failing tap paths with growing hold targets (five tries). Returns the
// worst hold slack left.
int glt_check_and_repair_hold(bool repair);
// The hold step of a tap insertion: check, repair with ini
// plek_glt_hold_fixup, and with slack left and ini plek_glt_try_irspar the
// host's hold fixing ("murl_irspar") after the edit context is dropped.
bool glt_hold_step(Tcl_Interp* interp);
