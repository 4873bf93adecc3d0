// The shell's PLL edits of the loaded design, behind the eco package's PLL
// commands (adjust_pll_refclk, eco_modify_pll_division, eco_modify_pll_phase,
// eco_modify_pll_bandwidth), which forward their option values here in a
// fixed order:
//
//   _internal_eco_adjust_pll_internal_ <refclk> <to>
//   _internal_eco_modify_pll_division_internal_ <counter> <to> <ip> <value>
//   _internal_eco_modify_pll_phase_internal_ <counter> <to> <ip> <value>
//   _internal_eco_modify_pll_bandwidth_internal_ <to> <ip> <high|medium|low>
//
// <to> names a PLL of the loaded design and <ip> the IP instance it belongs
// to (the PLL itself or a hierarchy instance above it). Counters: m
// (feedback multiplier), n (reference divider), c0..c8 (output dividers), each
// 1 to 512; output k runs at the reference frequency x m / (n x ck). A phase
// shift of output ck is 0 to 1000000 ps (taken modulo the output's period).
// <refclk> names the new reference clock: a node (its main output), a node's
// output as "node/PORT", an input pin's pad or port name (its input buffer).
//
// Each edit is checked here first (a refusal says why and changes nothing),
// then carried out with the library's eco words, so that it takes a
// checkpoint, shows in the design dump, is undone by `eco undo` and committed
// by eco_commit_design; the timing of the PLL's output clocks follows it.
#pragma once

#include <tcl.h>

#include "host_project_commands.h"

namespace zorvant::host {

void create_pll_commands(Tcl_Interp* interp, HOST_CALL_RECORDER record);

}  // namespace zorvant::host
