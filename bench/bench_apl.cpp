// Early placement against the full placer on the MCNC circuits: each circuit
// is compiled by the flow's stages (import, timing-driven annealing
// placement, timing-driven routing) and its critical path measured; then,
// through the edit engine, its atoms are unplaced and the early placement
// (`eco run apl`: the analytic placer, then routing) places and routes them
// again. Two cases: every atom unplaced ("all"), and the LUTs and registers
// only, the periphery kept where the full placer put it ("core"). Per case:
// the critical path and its ratio to the full placer's, the wirelength, and
// the run time of the early placement with its routing (the full compile's
// time beside it). The circuits without registers have no clock and so no
// timed path: their wirelength is compared only. Last, the number of
// clocked circuits within 15% of the full placer's critical path. The
// clocked ones are timed 10% below the period the full placement meets:
// worst and total negative setup slack of the full placement and after the
// early placement; atoms added (none) and whether a cycle simulation gives
// the outputs it gave before (1).
//
//   bench_apl [CIRCUIT...]      names in ../shared/designs/mcnc-lut6 (default: all 16)
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_common.h"
#include "bsyn/bsyn.h"
#include "bsyn/bsyn_sim.h"
#include "bsyn_compiled_design.h"
#include "lur/lur.h"
#include "msg/msg.h"
#include "place/place_check.h"

namespace {

namespace fs = std::filesystem;

struct TALLY {
  int circuits = 0;        // clocked circuits (those with a critical path)
  int within[2] = {0, 0};  // by case: critical path within 15% of the full placer's
};

bool run(const std::string& name, TALLY& tally)
{
  const fs::path path = fs::path(ZORVANT_DESIGNS_DIR) / "mcnc-lut6" / (name + ".blif");
  BSYN_COMPILED_DESIGN c;
  const double t0 = bench_now_s();
  if (!bsyn_compile_blif(path.string(), c)) {
    fmt::print(stderr, "bench_apl: {}: {}\n", name, c.error);
    return false;
  }
  const std::string p = "apl_" + name + "_";
  bench_figure(p + "full_compile_time", bench_now_s() - t0, "s");
  const int32_t full = c.min_period(1000);
  // A circuit without registers has no clock, so no timed path: its
  // wirelength is compared only.
  const bool clocked = full > 0;
  if (clocked) bench_figure(p + "full_critical_path", full, "ps");
  const double full_wl = place_wirelength(*c.design);
  bench_figure(p + "full_wirelength", full_wl, "tiles");
  tally.circuits += clocked;
  // Timed 10% below the period the full placement meets, as the other
  // optimisation benchmarks are.
  const int32_t period = std::max(100, full * 9 / 10);
  if (clocked && !c.constrain(period, 0)) {
    fmt::print(stderr, "bench_apl: {}: {}\n", name, c.error);
    return false;
  }
  const BSYN_TIMING full_timing = bsyn_measure(c.refresh());
  if (clocked) {
    bench_figure(p + "period", period, "ps");
    bench_figure(p + "full_setup_wns", full_timing.setup_wns, "ps");
    bench_figure(p + "full_setup_tns", double(full_timing.setup_tns), "ps");
  }
  const BSYN_SIM_TRACE reference = bsyn_simulate(*c.design, 100, 1);
  const int atoms = bsyn_count_atoms(*c.design);
  LUR lur(LUR_STATE_ROUTED, true, *c.design, "bench");
  const LUR_CHECKPOINT_ID compiled = lur.get_checkpoint_id();
  bool ok = true;
  for (int k = 0; k < 2; ++k) {
    const std::string q = p + (k == 0 ? "all_" : "core_");
    lur.restore_checkpoint(compiled);
    for (NLX_ATOM_NODE* n : c.design->netlist().nodes(NLX_TRAVERSE_FLATTEN))
      if (k == 0 || n->is_lcell_comb() || n->is_ff()) lur.set_location(n, NLX_LOCATION_UNPLACED);
    const double t1 = bench_now_s();
    const BSYN_RESULT r = bsyn_place_stage(lur, c.refresh(), BSYN_PLACE_STAGE::EARLY_PLACEMENT);
    const double t_run = bench_now_s() - t1;
    if (!r.ok) {
      fmt::print(stderr, "bench_apl: {}: early placement: {}\n", name, r.error);
      ok = false;
      continue;
    }
    const int32_t early = clocked ? c.min_period(period) : 0;
    const BSYN_TIMING timing = bsyn_measure(c.refresh());
    const bool legal = place_check(*c.design).empty();
    bench_figure(q + "atoms_added", bsyn_count_atoms(*c.design) - atoms, "count");
    bench_figure(q + "same_function", bsyn_trace_difference(reference, bsyn_simulate(*c.design, 100, 1)).empty(),
                 "bool");
    bench_figure(q + "placed_atoms", r.placed_nodes, "count");
    bench_figure(q + "legal", legal ? 1 : 0, "bool");
    const double wl = place_wirelength(*c.design);
    bench_figure(q + "wirelength", wl, "tiles");
    bench_figure(q + "wirelength_ratio", full_wl > 0 ? wl / full_wl : 0.0, "ratio");
    bench_figure(q + "time", t_run, "s");
    if (!clocked) continue;
    bench_figure(q + "setup_wns", timing.setup_wns, "ps");
    bench_figure(q + "setup_tns", double(timing.setup_tns), "ps");
    bench_figure(q + "critical_path", early, "ps");
    bench_figure(q + "critical_path_ratio", double(early) / double(full), "ratio");
    tally.within[k] += legal && early * 100 <= full * 115;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv)
{
  MSG_INTERNAL_ERROR::set_test_mode(false);
  std::vector<std::string> circuits(argv + 1, argv + argc);
  if (circuits.empty())
    circuits = {"alu4", "apex2",  "apex4", "bigkey", "des",      "diffeq", "dsip", "ex1010",
                "ex5p", "misex3", "pdc",   "s298",   "s38584.1", "seq",    "spla", "tseng"};
  if (!fs::is_directory(fs::path(ZORVANT_DESIGNS_DIR) / "mcnc-lut6")) {
    fmt::print(stderr, "bench_apl: no benchmark circuits at {}; skipped\n", ZORVANT_DESIGNS_DIR);
    return 0;
  }
  TALLY tally;
  bool ok = true;
  for (const std::string& name : circuits) ok = run(name, tally) && ok;
  bench_figure("apl_clocked_circuits", tally.circuits, "count");
  bench_figure("apl_all_within_15_percent_circuits", tally.within[0], "count");
  bench_figure("apl_core_within_15_percent_circuits", tally.within[1], "count");
  return ok ? 0 : 1;
}
