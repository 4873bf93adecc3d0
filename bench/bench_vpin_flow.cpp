// The virtual-pin flow placer on 10,000 crossings of a two-partition split of
// ZX3L: the time of a whole run (candidate costs, flow graphs, network
// simplex, commitment) on 1 and on 4 threads, wall time and processor time
// (of every thread of the process), and what it placed. The two runs must
// place the same vpins at the same total cost.
#include <cstdio>
#include <ctime>
#include <random>
#include <string>

#include <fmt/format.h>
#include <tbb/global_control.h>

#include "bench_common.h"
#include "cfg/cfg.h"
#include "vpin_flow_split_fixture.h"

namespace {

constexpr int CROSSINGS = 10000;

// Processor time of the whole process (all threads).
double process_cpu_s()
{
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct RUN {
  double seconds = 0;
  double cpu_seconds = 0;
  int placed = 0;
  long long cost = 0;
  bool ok = false;
  VPIN_FLOW_PLACER::PHASE_SECONDS phases;
};

RUN run(int threads)
{
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
  VPIN_FLOW_SPLIT_FIXTURE f("ZX3L");
  // A bank four columns deep on each side of the border, 30 slots per LAB.
  for (int x = f.border - 3; x <= f.border + 4; ++x)
    for (int y = 0; y < f.height; ++y)
      for (int n = 0; n < 30; ++n) f.add_vpin(x, y, n, x <= f.border ? "E" : "W");
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> west(0, f.border), east(f.border + 1, f.width - 1), row(0, f.height - 1),
      fan(1, 4);
  for (int i = 0; i < CROSSINGS; ++i) {
    const int y = row(rng);
    std::normal_distribution<double> near(y, 4.0);
    std::vector<std::pair<int, int>> sinks;
    for (int k = fan(rng); k > 0; --k) sinks.emplace_back(east(rng), std::clamp(int(near(rng)), 0, f.height - 1));
    f.add_crossing(west(rng), y, sinks);
  }
  RUN r;
  const double t0 = bench_now_s();
  const double c0 = process_cpu_s();
  VPIN_FLOW_PLACER p = f.make_placer(0, 200);
  r.ok = p.run();
  r.seconds = bench_now_s() - t0;
  r.cpu_seconds = process_cpu_s() - c0;
  r.placed = p.placed_count();
  r.cost = p.total_cost();
  r.phases = p.phase_seconds();
  return r;
}

}  // namespace

int main()
{
  cfg_set_off("dnc_vpins_flow_use_timing");
  const RUN one = run(1);
  const RUN four = run(4);
  if (!one.ok || !four.ok || one.placed != four.placed || one.cost != four.cost) {
    fmt::print(stderr,
               "bench_vpin_flow: runs differ or failed (1 thread: {} placed, cost {}; 4 threads: {} placed, cost {})\n",
               one.placed, one.cost, four.placed, four.cost);
    return 1;
  }
  bench_figure("vpin_flow_10k_crossings_1_thread", one.seconds, "s");
  bench_figure("vpin_flow_10k_crossings_4_threads", four.seconds, "s");
  bench_figure("vpin_flow_10k_crossings_speedup", one.seconds / four.seconds, "x");
  bench_figure("vpin_flow_10k_crossings_1_thread_cpu", one.cpu_seconds, "s");
  bench_figure("vpin_flow_10k_crossings_4_threads_cpu", four.cpu_seconds, "s");
  for (const auto& [label, r] : {std::pair<const char*, const RUN&>{"1_thread", one}, {"4_threads", four}}) {
    bench_figure(fmt::format("vpin_flow_10k_candidates_{}", label), r.phases.candidates, "s");
    bench_figure(fmt::format("vpin_flow_10k_graph_{}", label), r.phases.graph, "s");
    bench_figure(fmt::format("vpin_flow_10k_max_flow_{}", label), r.phases.max_flow, "s");
    bench_figure(fmt::format("vpin_flow_10k_min_cost_{}", label), r.phases.min_cost, "s");
  }
  bench_figure("vpin_flow_10k_crossings_placed", one.placed, "crossings");
  bench_figure("vpin_flow_10k_crossings_mean_cost", double(one.cost) / double(one.placed ? one.placed : 1), "ps");
  return 0;
}
