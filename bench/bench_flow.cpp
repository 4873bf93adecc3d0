// Compile-flow figures: a generated design imported, placed, routed and
// timed with the functions of the fitter's stages (host/flow): the place
// stage's placement (timing-driven as the flow runs it), the route stage's
// criticalities and routing, the connectivity check and the summary's
// timing. Prints "name value unit" per design: place and route time (and
// the time of the timing analysis that gives the router its
// criticalities), wirelength, router passes, overused elements, critical
// path and WNS per clock, the time of each stage (device and its routing
// graph, import, place, route, timing) and the process's peak memory so far (a design per process, as
// bench/run runs the MCNC circuits, gives each design's own peak). Of the
// route stage also the kernel's share: its system time, page faults, waits
// (voluntary context switches) and preemptions.
//
//   bench_flow                          the 5k-LUT design on ZX2M
//   bench_flow --large                  also the 20k-LUT design on ZX3L (the router does not
//                                       converge on it quickly yet)
//   --mode off|route|estimate|refine    how timing drives placement and routing (default: the flow's)
//   --period PS                         period of both clocks (default 4000)
//   --clock NAME                        a clock port of the BLIF circuits constrained at the period
//                                       (without: their clocks at the default period)
//   --set KEY=VALUE                     an ini setting (place_*, skerry_*, timing_*), before the designs
//   --trace                             a line per router pass and the memory after each stage on stderr
//   --adders PERCENT                    that share of the generated designs' logic cells as adder bits
//                                       in carry chains (default 0: the plain LUT designs)
//   --widths MIN-MAX                    the chains' widths in bits (default 8-64)
//   --as-luts                           each adder bit as two LUTs instead (the same design without chains)
//   --luts N                            N logic cells in the first generated design instead of 5000
//   --write-blif DIR                    also write each generated design to DIR/<name>.blif
//   --write-routes DIR                  write each design's routing records to DIR/<name>.routes (a
//                                       line per record: parent and element; to compare two builds' routes)
//   --part P                            the BLIF circuits on part P instead of ZX2M
//   --region "X1 Y1 X2 Y2"              every atom of the BLIF circuits placed in that box of tiles
//   --device-area TEXT                  the device built for that area (ini device_area): its routing
//                                       graph holds the area's edges only
//   FILE...                             BLIF circuits (ZX2M; clocks at the default period) instead of
//                                       the generated designs
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <fmt/format.h>

#include "bench_blif_gen.h"
#include "bench_memory.h"
#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "flow_engines.h"
#include "flow_place.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_routing.h"
#include "place/place.h"
#include "timing/kem.h"
#include "timing/timing_model.h"
#include "timing/wiv.h"
#include "zhd/zhd_clock_ports.h"

namespace {

double now_s()
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Processor time of the process so far (s, user and system, every thread):
// on a machine shared with other work it says more than the wall time.
double cpu_s()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The kernel's part of a stage: its system time (s; page faults, memory
// compaction), the page faults it met and its context switches (waits,
// and the processor taken away), from the counts before and after it.
struct KERNEL_SHARE {
  double system_s = 0;
  long minor_faults = 0;
  long major_faults = 0;
  long waits = 0;
  long preempted = 0;
  static KERNEL_SHARE now()
  {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {double(u.ru_stime.tv_sec) + 1e-6 * double(u.ru_stime.tv_usec), u.ru_minflt, u.ru_majflt, u.ru_nvcsw,
            u.ru_nivcsw};
  }
  KERNEL_SHARE operator-(const KERNEL_SHARE& o) const
  {
    return {system_s - o.system_s, minor_faults - o.minor_faults, major_faults - o.major_faults, waits - o.waits,
            preempted - o.preempted};
  }
};

// Peak resident memory of the process so far (MB), over the restarts of
// the peak that --trace makes for each stage's own.
double peak_memory_mb()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return std::max(double(u.ru_maxrss) / 1024.0, bench_peak_before_reset());  // KiB on Linux
}

void figure(const std::string& name, double value, const char* unit)
{
  if (value == double(int64_t(value)))
    fmt::print("{} {} {}\n", name, int64_t(value), unit);
  else
    fmt::print("{} {:.3f} {}\n", name, value, unit);
  std::fflush(stdout);
}

FLOW_TIMING_MODE g_mode = FLOW_DEFAULT_TIMING_MODE;
int32_t g_period_ps = 4000;
bool g_trace = false;
int g_luts = 5000;
BENCH_GEN_ADDERS g_adders;
std::string g_blif_dir;
std::string g_routes_dir;
std::string g_part = "ZX2M";
std::vector<std::string> g_blif_clocks;
NLX_TILE_BOX g_region;  // invalid: no region

// With --trace, the memory after a stage.
void trace_memory(const char* stage)
{
  if (g_trace) bench_trace_memory(stage);
}

// `clocks`: ports constrained at the period (none: every clock at the
// default period).
bool run(const std::string& name, const std::string& part, const BLIF_NETLIST& blif,
         const std::vector<std::string>& clocks)
{
  std::string error;
  if (!g_blif_dir.empty()) {
    const std::filesystem::path path = std::filesystem::path(g_blif_dir) / (name + ".blif");
    std::FILE* f = std::fopen(path.c_str(), "w");
    const std::string text = blif_text(blif);
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
      fmt::print(stderr, "bench_flow: cannot write {}\n", path.string());
      return false;
    }
  }
  const double t_device0 = now_s();
  if (!HWM_UTILITY::create_device(part, &error)) {
    fmt::print(stderr, "bench_flow: {}\n", error);
    return false;
  }
  NLX_DESIGN design(part);
  if (!design.device()) {
    fmt::print(stderr, "bench_flow: {}\n", design.device_error());
    return false;
  }
  // As the fit run does: the router's lookahead map is built on a thread
  // of its own during the import and the placement (ini
  // route_lookahead_early; the routing graph is built here for it).
  const std::unique_ptr<SKERRY_EARLY_LOOKAHEAD> early_lookahead = flow_route_prepare(design);
  const double t_device = now_s() - t_device0;
  trace_memory("the device's build");
  const double t_import0 = now_s();
  PLACE_IMPORT_RESULT imp = place_import_blif(blif, design);
  const double t_import = now_s() - t_import0;
  if (!imp.ok()) {
    fmt::print(stderr, "bench_flow: {}: {}\n", name, imp.error_text());
    return false;
  }
  if (g_region.is_valid()) {
    NLX_LOCATION_CONSTRAINTS& table = design.location_constraints();
    NLX_LOCATION_CONSTRAINT c;
    c.region = table.add_region({"bench_region", {g_region}});
    for (NLX_ATOM_NETLIST* nl : design.all_netlists())
      for (NLX_ATOM_NODE* n : nl->raw_nodes())
        if (!n->is_hierarchical()) table.set(n->get_id(), c);
  }
  // The timing netlist of the design, with both clock ports constrained; it
  // is brought up to date (everything derived again) before each use, as
  // the fitter environment's timing utility does.
  TIMING_CONSTRAINTS constraints;
  for (const std::string& clock : clocks)
    for (std::string_view suffix : ZHD_PORT_NODE_SUFFIXES)
      constraints.clocks[clock + std::string(suffix)] = TIMING_CLOCK_CONSTRAINT{g_period_ps, std::nullopt};
  KEM_NETLIST* kem = KEM_MANAGER::get()->create_kem_netlist(design, constraints, &error);
  if (!kem) {
    fmt::print(stderr, "bench_flow: {}: timing: {}\n", name, error);
    return false;
  }
  trace_memory("the import and the timing netlist");
  auto up_to_date = [kem]() -> KEM_NETLIST& {
    kem->get_taint_manager()->indicate_atom_netlist_modified();
    return *kem;
  };
  const FLOW_CRITICALITY_ENGINE engine = [&](NLX_DESIGN&, std::vector<std::string>*) {
    return flow_kem_criticalities(up_to_date());
  };

  const std::string p = "flow_" + name + "_";
  double t0 = now_s();
  double c0 = cpu_s();
  std::vector<std::string> problems;
  const PLACE_CONFIG config = PLACE_CONFIG::from_settings(&problems);
  for (const std::string& e : problems) fmt::print(stderr, "bench_flow: settings: {}\n", e);
  if (!problems.empty()) return false;
  FLOW_PLACE_RESULT placed = flow_place_design(design, config, g_mode, engine);
  const double t_place = now_s() - t0;
  const double c_place = cpu_s() - c0;
  if (!placed.place.ok()) {
    fmt::print(stderr, "bench_flow: {}: {}\n", name, placed.place.error_text());
    return false;
  }
  trace_memory("the placement");
  const FLOW_TIMING_RESULT estimate = flow_kem_timing(up_to_date());
  t0 = now_s();
  FLOW_ROUTE_REQUEST route_request;
  const FLOW_CRITICALITIES& crit = route_request.criticalities;
  if (g_mode != FLOW_TIMING_MODE::OFF) route_request.criticalities = engine(design, nullptr);
  const double t_crit = now_s() - t0;
  // Between passes: the router's delays annotated on the timing netlist as it
  // stands (not derived again), as the route stage does.
  double t_refresh = 0;
  route_request.refresh = [&](const FLOW_CONNECTION_DELAYS& delays) {
    const double r0 = now_s();
    FLOW_CRITICALITIES c = flow_kem_routed_criticalities(*kem, delays);
    t_refresh += now_s() - r0;
    return c;
  };
  route_request.bind_refresh = [&](std::span<NLX_ATOM_ITERM* const> inputs) -> FLOW_RENEWAL {
    auto bound = std::make_shared<FLOW_KEM_RENEWAL>(*kem, inputs);
    return [&, bound](std::span<const int32_t> delays, std::span<float> crit) {
      const double r0 = now_s();
      const bool ok = bound->renew(delays, crit);
      t_refresh += now_s() - r0;
      return ok;
    };
  };
  if (g_trace)
    route_request.on_pass = [&name, k = 0](const SKERRY_PASS& ps) mutable {
      fmt::print(stderr, "{} pass {}: {}\n", name, ++k, flow_route_pass_text(ps));
    };
  t0 = now_s();
  c0 = cpu_s();
  const bool route_peak_known = bench_reset_peak();
  const KERNEL_SHARE k_route0 = KERNEL_SHARE::now();
  const FLOW_ROUTE_RESULT routed = flow_route_design(design, route_request);
  const double t_route = now_s() - t0;
  const double c_route = cpu_s() - c0;
  const KERNEL_SHARE k_route = KERNEL_SHARE::now() - k_route0;
  const double route_peak = bench_memory().peak_mb;
  trace_memory("the route");
  uint64_t pops = 0;
  for (const SKERRY_PASS& ps : routed.passes) pops += ps.heap_pops;
  for (const std::string& e : routed.errors) fmt::print(stderr, "bench_flow: {}: route: {}\n", name, e);
  problems = routed.ok() ? flow_check_routing(design) : std::vector<std::string>{};
  if (!g_routes_dir.empty()) {
    const std::filesystem::path path = std::filesystem::path(g_routes_dir) / (name + ".routes");
    const NLX_RE_ROUTING& rt = design.routing();
    std::string text;
    for (int32_t r = 0; r < rt.record_count(); ++r)
      text += rt.is_used_record(r) ? fmt::format("{} {}\n", rt.raw_parent(r), rt.raw_element(r)) : "-\n";
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
      fmt::print(stderr, "bench_flow: cannot write {}\n", path.string());
      return false;
    }
  }
  for (const std::string& e : problems) fmt::print(stderr, "bench_flow: {}: routing check: {}\n", name, e);
  t0 = now_s();
  const FLOW_TIMING_RESULT timing = flow_kem_timing(up_to_date());
  const double t_timing = now_s() - t0;
  trace_memory("the timing");

  figure(p + "luts", imp.stats.luts, "count");
  figure(p + "registers", imp.stats.registers, "count");
  if (imp.stats.chain_cells > 0) figure(p + "chain_cells", imp.stats.chain_cells, "count");
  figure(p + "device_time", t_device, "s");
  figure(p + "import_time", t_import, "s");
  figure(p + "place_time", t_place, "s");
  figure(p + "place_cpu_time", c_place, "s");
  figure(p + "wirelength", placed.place.final_wirelength, "tiles");
  if (placed.place.congestion_start > 0) {
    figure(p + "place_congestion_start", placed.place.congestion_start, "count");
    figure(p + "place_overflow_start", placed.place.initial_overflow, "tiles");
    figure(p + "place_overflow", placed.place.final_overflow, "tiles");
  }
  if (estimate.has_critical_path) figure(p + "placed_critical_path", double(estimate.critical_path_ps), "ps");
  figure(p + "critical_connections", double(crit.of.size()), "count");
  figure(p + "route_criticality_time", t_crit, "s");
  figure(p + "route_time", t_route, "s");
  figure(p + "route_cpu_time", c_route, "s");
  figure(p + "route_system_time", k_route.system_s, "s");
  figure(p + "route_page_faults", double(k_route.minor_faults + k_route.major_faults), "count");
  figure(p + "route_waits", double(k_route.waits), "count");
  figure(p + "route_preemptions", double(k_route.preempted), "count");
  if (route_peak_known) figure(p + "route_peak_memory", route_peak, "MB");
  figure(p + "route_passes", routed.iterations, "count");
  figure(p + "route_heap_pops", double(pops), "count");
  figure(p + "route_criticality_updates", routed.criticality_updates, "count");
  figure(p + "route_criticality_update_time", t_refresh, "s");
  figure(p + "wires_used", double(routed.wires_used), "count");
  if (routed.lut_inputs_moved > 0) figure(p + "route_lut_inputs_moved", double(routed.lut_inputs_moved), "count");
  figure(p + "overused", double(routed.overused), "count");
  if (timing.has_critical_path) figure(p + "critical_path", double(timing.critical_path_ps), "ps");
  for (const FLOW_CLOCK_TIMING& c : timing.clocks) {
    std::string clock = zhd_port_of_node_name(c.clock);
    if (clock.empty()) clock = c.clock;
    if (c.has_paths) figure(p + "wns_" + clock, double(c.wns_ps), "ps");
  }
  if (timing.has_longest_path) figure(p + "longest_path", double(timing.longest_path_ps), "ps");
  figure(p + "timing_time", t_timing, "s");
  const RGV_ROUTE_GRAPH& graph = *design.device()->get_die(0)->get_rgv_die_info()->get_route_graph();
  figure(p + "graph_memory", double(graph.memory_breakdown().total()) / 1e6, "MB");
  figure(p + "graph_growths", graph.growths(), "count");
  figure(p + "route_area_tiles", double(routed.area_tiles), "count");
  figure(p + "route_area_exits", double(routed.area_exits), "count");
  figure(p + "peak_memory", peak_memory_mb(), "MB");
  KEM_MANAGER::get()->delete_kem_netlist_in_memory();
  return routed.ok() && problems.empty();
}

}  // namespace

int main(int argc, char** argv)
{
  bool large = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--mode" || arg == "--period" || arg == "--set" || arg == "--adders" || arg == "--widths" ||
         arg == "--luts" || arg == "--write-blif" || arg == "--write-routes" || arg == "--part" || arg == "--clock" ||
         arg == "--region" || arg == "--device-area") &&
        i + 1 >= argc) {
      fmt::print(stderr, "bench_flow: {} needs a value\n", arg);
      return 2;
    }
    if (arg == "--large") {
      large = true;
    } else if (arg == "--trace") {
      g_trace = true;
    } else if (arg == "--as-luts") {
      g_adders.as_luts = true;
    } else if (arg == "--write-blif") {
      g_blif_dir = argv[++i];
    } else if (arg == "--write-routes") {
      g_routes_dir = argv[++i];
    } else if (arg == "--adders") {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (!end || *end || v < 0 || v > 100) {
        fmt::print(stderr, "bench_flow: bad adder share '{}' (percent, 0 .. 100)\n", argv[i]);
        return 2;
      }
      g_adders.percent = int(v);
    } else if (arg == "--luts") {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (!end || *end || v < 1 || v > 10000000) {
        fmt::print(stderr, "bench_flow: bad LUT count '{}' (1 .. 1e7)\n", argv[i]);
        return 2;
      }
      g_luts = int(v);
    } else if (arg == "--widths") {
      int lo = 0, hi = 0;
      char tail = 0;
      if (std::sscanf(argv[++i], "%d-%d%c", &lo, &hi, &tail) != 2 || lo < 1 || hi < lo || hi > 4096) {
        fmt::print(stderr, "bench_flow: bad widths '{}' (MIN-MAX bits, 1 .. 4096)\n", argv[i]);
        return 2;
      }
      g_adders.min_width = lo;
      g_adders.max_width = hi;
    } else if (!arg.starts_with("--")) {
      files.push_back(arg);
    } else if (arg == "--set") {
      const std::string kv = argv[++i];
      const size_t eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) {
        fmt::print(stderr, "bench_flow: --set needs KEY=VALUE, not '{}'\n", kv);
        return 2;
      }
      cfg_set_value(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (arg == "--part") {
      g_part = argv[++i];
    } else if (arg == "--clock") {
      g_blif_clocks.push_back(argv[++i]);
    } else if (arg == "--device-area") {
      cfg_set_value("device_area", argv[++i]);
    } else if (arg == "--region") {
      int b[4];
      char tail = 0;
      if (std::sscanf(argv[++i], "X%d Y%d X%d Y%d%c", &b[0], &b[1], &b[2], &b[3], &tail) != 4 || b[0] > b[2] ||
          b[1] > b[3]) {
        fmt::print(stderr, "bench_flow: bad region '{}' (\"X1 Y1 X2 Y2\")\n", argv[i]);
        return 2;
      }
      g_region = NLX_TILE_BOX{b[0], b[1], b[2], b[3]};
    } else if (arg == "--mode") {
      const std::optional<FLOW_TIMING_MODE> m = flow_timing_mode_from_text(argv[++i]);
      if (!m) {
        fmt::print(stderr, "bench_flow: --mode takes off, route, estimate or refine, not '{}'\n", argv[i]);
        return 2;
      }
      g_mode = *m;
    } else if (arg == "--period") {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (!end || *end || v < 1 || v > 1000000000) {
        fmt::print(stderr, "bench_flow: bad period '{}' (ps, 1 .. 1e9)\n", argv[i]);
        return 2;
      }
      g_period_ps = int32_t(v);
    } else {
      fmt::print(
          stderr,
          "bench_flow: unknown argument '{}' (--large, --mode M, --period PS, --set KEY=VALUE, --adders PERCENT, "
          "--widths MIN-MAX, --luts N, --as-luts, --write-blif DIR, --write-routes DIR, --part P, --clock NAME, "
          "--region BOX, --device-area TEXT)\n",
          arg);
      return 2;
    }
  }
  if (!files.empty()) {
    bool ok = true;
    for (const std::string& f : files) {
      // The import checks the netlist itself (a net used but never driven is
      // tied to ground there, as the fitter does).
      BLIF_READ_RESULT r = blif_read_file(f, {.check = false});
      if (!r.ok()) {
        fmt::print(stderr, "bench_flow: {}\n", r.error_text());
        ok = false;
        continue;
      }
      std::string name = std::filesystem::path(f).stem().string();
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      ok = run(name, g_part, r.netlist, g_blif_clocks) && ok;
    }
    return ok ? 0 : 1;
  }
  const std::vector<std::string> clocks{"clk_a", "clk_b"};
  // With adders the names say so: gen5k_a25_zx2m (gen5k_a25l_zx2m: the adders as LUTs).
  const std::string tag =
      g_adders.percent > 0 ? fmt::format("_a{}{}", g_adders.percent, g_adders.as_luts ? "l" : "") : std::string();
  const std::string small = g_luts % 1000 ? fmt::format("gen{}", g_luts) : fmt::format("gen{}k", g_luts / 1000);
  bool ok = run(small + tag + "_zx2m", "ZX2M", generate_blif_design(g_luts, 1, g_adders), clocks);
  if (large) ok = run("gen20k" + tag + "_zx3l", "ZX3L", generate_blif_design(20000, 1, g_adders), clocks) && ok;
  return ok ? 0 : 1;
}
