// Timing figures: full static timing analysis of a generated, placed
// 100k-atom design on the large member, and incremental updates after single
// changes. Prints "name value unit".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "nlx/nlx_fixture.h"
#include "timing/timing.h"

namespace {

// Seconds on the steady clock. The zero point is arbitrary, so only the difference between two
// readings means something.
double now_s()
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The second field of statm is the resident set in pages, scaled by the page size to decimal
// megabytes: 25600 pages of 4096 bytes give 104.9. When the file can't be opened or parsed the
// result is 0.
double rss_mb()
{
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / 1e6;
}

void figure(const std::string& name, double value, const char* unit) { fmt::print("{} {:.3f} {}\n", name, value, unit); }

// Takes the vector by value, so sorting leaves the caller's samples in order. With an even count
// the upper of the two middle values is returned, not their mean; the 25 samples of the loop below
// give index 12, the true middle.
double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

// bench_timing [atoms] [route]: route = 1 also routes the connections first (slow).
int main(int argc, char** argv)
{
  size_t atoms = 100000;
  if (argc > 1) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(argv[1], &end, 10);
    // The test on `end` refuses trailing text such as "100k". An empty argument parses as 0 and
    // fails the lower bound.
    if (!end || *end != 0 || n < 10 || n > 10000000) {
      fmt::print(stderr, "bench_timing: '{}' is not an atom count between 10 and 10000000\n", argv[1]);
      return 2;
    }
    atoms = size_t(n);
  }
  const bool route = argc > 2 && std::string(argv[2]) == "1";
  NLX_FIXTURE fx("ZX3L");
  if (!fx.ok()) {
    fmt::print(stderr, "bench_timing: {}\n", fx.error());
    return 1;
  }
  NLX_GENERATE_OPTIONS opt;
  opt.atoms = atoms;
  opt.lut_inputs = 3;
  opt.route = route;
  NLX_GENERATE_REPORT rep = nlx_generate_design(fx, opt);
  if (!rep.error.empty()) {
    fmt::print(stderr, "bench_timing: {}\n", rep.error);
    return 1;
  }
  // One clock pin for every register.
  NLX_ATOM_NODE* clk = NLX_ATOM_FACTORY::create_boundary_port(fx.design().family(), true);
  clk->set_instance_name(fx.netlist().get_namespace()->create_instance_name_from_path("clk"));
  fx.netlist().add_node(clk);
  std::vector<NLX_ATOM_NODE*> regs, luts;
  for (NLX_ATOM_NODE* a : fx.netlist().raw_nodes()) {
    if (a->is_ff()) {
      // With the clock input of each register on this one pin, the single constraint below covers
      // them all.
      fx.connect(clk, a, NLX_IPORT::CLK);
      regs.push_back(a);
    } else if (a->is_lcell_comb()) {
      luts.push_back(a);
    }
  }
  const std::string size = fmt::format("{}k", atoms / 1000);
  TIMING_CONSTRAINTS constraints;
  // The key repeats the name given to the clock pin above; change both together.
  constraints.clocks["clk"] = {1500, std::nullopt};

  // Read after the design is generated and wired, so the memory figure leaves out the netlist and
  // counts what the timing objects add.
  const double rss0 = rss_mb();
  double t0 = now_s();
  KEM_NETLIST kem(fx.design(), constraints);
  const double full = now_s() - t0;
  t0 = now_s();
  const WIV_INCR_WNS_MAP wns = sta_get_wns_map(&kem);
  const double wns_query = now_s() - t0;
  figure("timing_full_analysis_" + size, full, "s");
  figure("timing_wns_query_after_full", wns_query * 1e3, "ms");
  figure("timing_nodes", double(kem.get_live_node_count()), "count");
  figure("timing_edges", double(kem.get_live_edge_count()), "count");
  figure("timing_memory", rss_mb() - rss0, "MB");
  // Reports the first entry of the map, or 0 when the map is empty.
  figure("timing_design_wns", double(wns.empty() ? 0 : wns.begin()->second.worst_slack), "ps");
  figure("timing_routed_connections", double(rep.routed), "count");

  t0 = now_s();
  // Runs on the timing netlist that already exists, so unlike the first figure this one leaves out
  // its construction.
  kem.full_update_timing();
  figure("timing_full_update_" + size, now_s() - t0, "s");

  // Single changes through the change hooks: a register moves, a LUT input
  // changes its driver. Each is timed up to an up-to-date slack query.
  WIV_CHANGE_TRACKER tracker(&kem);
  // The fixed seed gives the same sequence of picks in each run, which keeps the figures
  // comparable.
  std::mt19937 rng(5);
  std::vector<double> move_ms, connect_ms, query_ms;
  size_t evaluations = 0;
  const int rounds = 25;
  for (int i = 0; i < rounds; ++i) {
    NLX_ATOM_NODE* r = regs[rng() % regs.size()];
    NLX_ATOM_NODE* other = regs[rng() % regs.size()];
    fx.place(r, other->get_location_index());  // onto another register's site: a move across the die
    // The clock starts after the edit, so the sample covers update_timing() but not the cost of
    // placing the register.
    t0 = now_s();
    kem.update_timing();
    const double upd = now_s() - t0;
    // Must be read before the second update_timing() of the round, which has statistics of its
    // own. The sum therefore counts the moves and not the reconnections.
    evaluations += kem.get_last_update_stats().arrival_evaluations + kem.get_last_update_stats().required_evaluations;
    t0 = now_s();
    const int32_t s = sta_get_node_worst_setup_slack(kem.get_kem_node_from_term(r->get_input_term_by_type(NLX_IPORT::D)));
    query_ms.push_back((now_s() - t0) * 1e3);
    (void)s;
    move_ms.push_back(upd * 1e3);

    NLX_ATOM_NODE* lut = luts[rng() % luts.size()];
    // The 3 matches opt.lut_inputs above; the two must change together.
    NLX_ATOM_ITERM* t = lut->get_input_term(rng() % 3);
    // The new driver is a register output, so the rewiring adds no LUT-to-LUT path and can't close
    // a combinational loop.
    nlx_connect(t, regs[rng() % regs.size()]->get_preferred_oterm());
    t0 = now_s();
    kem.update_timing();
    connect_ms.push_back((now_s() - t0) * 1e3);
  }
  figure("timing_incremental_move_median", median(move_ms), "ms");
  figure("timing_incremental_connect_median", median(connect_ms), "ms");
  figure("timing_node_slack_query_median", median(query_ms), "ms");
  figure("timing_incremental_evaluations_per_move", double(evaluations) / rounds, "count");
  t0 = now_s();
  const WIV_INCR_WNS_MAP after = sta_get_wns_map(&kem);
  figure("timing_wns_query_after_change", (now_s() - t0) * 1e3, "ms");
  (void)after;
  return 0;
}
