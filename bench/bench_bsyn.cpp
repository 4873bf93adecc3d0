// Timing repair on the MCNC circuits: each circuit is compiled (import,
// timing-driven placement, routing) and timed 10% below the period it
// meets; then, each from the compiled design again, retiming, physical
// synthesis (rerouting, pin rewiring, re-placement, duplication), retiming
// followed by physical synthesis, and useful skew (the row clocks' delay
// settings) run on it without clock uncertainty, and hold fixing at 400 ps
// clock uncertainty. Per run:
// worst and total negative setup slack (and hold slack for hold fixing)
// before and after, atoms added, run time, and whether a cycle simulation
// from the start gives the same outputs as before (1) or not (0). Last, the
// number of circuits where each setup algorithm improved the worst setup slack, where
// hold fixing met hold on every endpoint, and where it kept the worst setup
// slack within its budget.
//
//   bench_bsyn [CIRCUIT...]      names in ../shared/designs/mcnc-lut6 (default: all 16)
//   --debug                      the algorithms' debug lines (tag BSYN, level 2)
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_common.h"
#include "bsyn/bsyn.h"
#include "bsyn/bsyn_sim.h"
#include "bsyn_compiled_design.h"
#include "lur/lur.h"
#include "msg/msg.h"

namespace {

namespace fs = std::filesystem;

constexpr int k_cycles = 100;
constexpr int32_t k_uncertainty_ps = 400;

struct TALLY {
  int circuits = 0, retime_improved = 0, retime_same_function = 0, physyn_improved = 0, physyn_same_function = 0,
      both_improved = 0, both_same_function = 0, skew_improved = 0, skew_same_function = 0, hold_met = 0,
      hold_within_budget = 0, hold_same_function = 0;
};

bool run(const std::string& name, TALLY& tally)
{
  const fs::path path = fs::path(ZORVANT_DESIGNS_DIR) / "mcnc-lut6" / (name + ".blif");
  BSYN_COMPILED_DESIGN c;
  double t0 = bench_now_s();
  if (!bsyn_compile_blif(path.string(), c)) {
    fmt::print(stderr, "bench_bsyn: {}: {}\n", name, c.error);
    return false;
  }
  const double t_compile = bench_now_s() - t0;
  const int32_t achieved = c.min_period(1000);
  const int32_t period = std::max(100, achieved * 9 / 10);
  const std::string p = "bsyn_" + name + "_";
  bench_figure(p + "compile_time", t_compile, "s");
  // A circuit without registers has no clock: nothing to time, retime or fix.
  bench_figure(p + "clocked", c.clocks.empty() ? 0 : 1, "bool");
  if (c.clocks.empty()) return true;
  bench_figure(p + "achieved_period", achieved, "ps");
  bench_figure(p + "period", period, "ps");
  ++tally.circuits;

  LUR lur(LUR_STATE_ROUTED, true, *c.design, "bench");
  const LUR_CHECKPOINT_ID compiled = lur.get_checkpoint_id();
  if (!c.constrain(period, 0)) {
    fmt::print(stderr, "bench_bsyn: {}: {}\n", name, c.error);
    return false;
  }
  BSYN_PHYSYN_CONFIG physyn_config;
  bsyn_config_from_ini(physyn_config);
  BSYN_SKEW_CONFIG skew_config;
  bsyn_config_from_ini(skew_config);

  // One setup algorithm (or several in turn) from the compiled design, without
  // clock uncertainty: its figures under `what`; whether it improved the
  // worst setup slack and kept the function.
  auto setup_run = [&](const std::string& what, const std::vector<std::function<BSYN_RESULT()>>& steps, bool* same) {
    lur.restore_checkpoint(compiled);
    const BSYN_SIM_TRACE reference = bsyn_simulate(*c.design, k_cycles, 1);
    const int atoms = bsyn_count_atoms(*c.design);
    const BSYN_TIMING before = bsyn_measure(c.refresh());
    BSYN_RESULT last;
    int32_t trials = 0;
    const double start = bench_now_s();
    for (const auto& step : steps) {
      last = step();
      trials += last.trials;
      if (!last.ok) fmt::print(stderr, "bench_bsyn: {}: {}: {}\n", name, what, last.error);
    }
    const double time = bench_now_s() - start;
    const BSYN_TIMING after = bsyn_measure(c.refresh());
    *same = bsyn_trace_difference(reference, bsyn_simulate(*c.design, k_cycles, 1)).empty();
    bench_figure(p + what + "_setup_wns_before", before.setup_wns, "ps");
    bench_figure(p + what + "_setup_wns_after", after.setup_wns, "ps");
    bench_figure(p + what + "_setup_tns_before", double(before.setup_tns), "ps");
    bench_figure(p + what + "_setup_tns_after", double(after.setup_tns), "ps");
    bench_figure(p + what + "_hold_wns_before", before.hold_wns, "ps");
    bench_figure(p + what + "_hold_wns_after", after.hold_wns, "ps");
    bench_figure(p + what + "_atoms_added", bsyn_count_atoms(*c.design) - atoms, "count");
    bench_figure(p + what + "_trials", trials, "count");
    bench_figure(p + what + "_time", time, "s");
    bench_figure(p + what + "_same_function", *same ? 1 : 0, "bool");
    if (what == "skew") {
      bench_figure(p + "skew_settings_changed", last.changed_settings, "count");
      bench_figure(p + "skew_own_rowclock_registers", last.own_rowclocks, "count");
    }
    if (what == "physyn") bench_figure(p + "physyn_luts_rewired", last.rewired_nodes, "count");
    return last.ok && after.setup_wns > before.setup_wns;
  };
  auto retime = [&] { return bsyn_retime(lur, c.refresh(), physyn_config); };
  auto physyn = [&] { return bsyn_physical_synthesis(lur, c.refresh(), physyn_config); };
  auto skew = [&] { return bsyn_useful_skew(lur, c.refresh(), skew_config); };
  bool same = false;
  tally.retime_improved += setup_run("retime", {retime}, &same);
  tally.retime_same_function += same;
  tally.physyn_improved += setup_run("physyn", {physyn}, &same);
  tally.physyn_same_function += same;
  tally.both_improved += setup_run("retime_physyn", {retime, physyn}, &same);
  tally.both_same_function += same;
  tally.skew_improved += setup_run("skew", {skew}, &same);
  tally.skew_same_function += same;

  // Hold fixing, from the compiled design.
  lur.restore_checkpoint(compiled);
  if (!c.constrain(period, k_uncertainty_ps)) {
    fmt::print(stderr, "bench_bsyn: {}: {}\n", name, c.error);
    return false;
  }
  const BSYN_SIM_TRACE reference = bsyn_simulate(*c.design, k_cycles, 2);
  const int atoms = bsyn_count_atoms(*c.design);
  BSYN_HOLD_CONFIG hold_config;
  bsyn_config_from_ini(hold_config);
  t0 = bench_now_s();
  const BSYN_RESULT r = bsyn_fix_hold(lur, c.refresh(), hold_config);
  const double t_run = bench_now_s() - t0;
  same = bsyn_trace_difference(reference, bsyn_simulate(*c.design, k_cycles, 2)).empty();
  if (!r.ok) fmt::print(stderr, "bench_bsyn: {}: hold fixing: {}\n", name, r.error);
  bench_figure(p + "hold_setup_wns_before", r.before.setup_wns, "ps");
  bench_figure(p + "hold_setup_wns_after", r.after.setup_wns, "ps");
  bench_figure(p + "hold_setup_tns_before", double(r.before.setup_tns), "ps");
  bench_figure(p + "hold_setup_tns_after", double(r.after.setup_tns), "ps");
  bench_figure(p + "hold_wns_before", r.before.hold_wns, "ps");
  bench_figure(p + "hold_wns_after", r.after.hold_wns, "ps");
  bench_figure(p + "hold_tns_before", double(r.before.hold_tns), "ps");
  bench_figure(p + "hold_tns_after", double(r.after.hold_tns), "ps");
  bench_figure(p + "hold_failing_before", r.before.hold_failing, "count");
  bench_figure(p + "hold_failing_after", r.after.hold_failing, "count");
  bench_figure(p + "hold_atoms_added", bsyn_count_atoms(*c.design) - atoms, "count");
  bench_figure(p + "hold_detours", r.detours, "count");
  // The inputs left failing, by cause: the delay needed exceeds the setup
  // slack of the path (no delay can meet both), no delay fitted where there
  // is room, the connection cannot take a delay.
  bench_figure(p + "hold_unfixed_no_room", r.unfixed_no_room, "count");
  bench_figure(p + "hold_unfixed_no_fit", r.unfixed_no_fit, "count");
  bench_figure(p + "hold_unfixed_not_changeable", r.unfixed_not_changeable, "count");
  if (MSG_D().is_enabled("BSYN", 2))
    for (const std::string& line : r.unfixed_report)
      fmt::print(stderr, "bench_bsyn: {}: hold not met at {}\n", name, line);
  bench_figure(p + "hold_time", t_run, "s");
  bench_figure(p + "hold_same_function", same ? 1 : 0, "bool");
  tally.hold_met += r.ok && r.after.hold_failing == 0;
  tally.hold_within_budget += r.ok && r.after.setup_wns >= r.before.setup_wns - hold_config.setup_budget_ps;
  tally.hold_same_function += same;
  return r.ok;
}

}  // namespace

int main(int argc, char** argv)
{
  MSG_INTERNAL_ERROR::set_test_mode(false);
  std::vector<std::string> circuits;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--debug") {
      msg_set_debug(true);
      msg_set_debug_tag_level("BSYN", 2);
      continue;
    }
    circuits.push_back(argv[i]);
  }
  if (circuits.empty())
    circuits = {"alu4", "apex2", "apex4", "bigkey", "des",  "diffeq", "dsip", "ex1010",
                "ex5p", "misex3", "pdc",  "s298",  "s38584.1", "seq", "spla", "tseng"};
  // Only the clocked circuits count in the tallies.
  TALLY tally;
  bool ok = true;
  for (const std::string& name : circuits) ok = run(name, tally) && ok;
  bench_figure("bsyn_circuits", tally.circuits, "count");
  bench_figure("bsyn_retime_improved_circuits", tally.retime_improved, "count");
  bench_figure("bsyn_retime_same_function_circuits", tally.retime_same_function, "count");
  bench_figure("bsyn_physyn_improved_circuits", tally.physyn_improved, "count");
  bench_figure("bsyn_physyn_same_function_circuits", tally.physyn_same_function, "count");
  bench_figure("bsyn_retime_physyn_improved_circuits", tally.both_improved, "count");
  bench_figure("bsyn_retime_physyn_same_function_circuits", tally.both_same_function, "count");
  bench_figure("bsyn_skew_improved_circuits", tally.skew_improved, "count");
  bench_figure("bsyn_skew_same_function_circuits", tally.skew_same_function, "count");
  bench_figure("bsyn_hold_met_circuits", tally.hold_met, "count");
  bench_figure("bsyn_hold_setup_within_budget_circuits", tally.hold_within_budget, "count");
  bench_figure("bsyn_hold_same_function_circuits", tally.hold_same_function, "count");
  return ok ? 0 : 1;
}
