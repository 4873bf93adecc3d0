// Device benchmarks: build time and memory of the large member, and the speed
// of the graph operations a router leans on. Prints "name value unit" lines.
//
//   bench_dev                   everything
//   bench_dev --build-only      the large member's build figures only
//   bench_dev --area TEXT       the large member built for an area (ini device_area's boxes,
//                               "X0 Y0 X30 Y59"): its graph holds that area's edges
//   bench_dev --file-only       the graph handed over in a file only (below)
// The graph handed from one process to the next in a file
// (dev_set_route_graph_folder), on ZX3L and ZX2M: the graph built alone
// (dev_<member>_graph_build_s, _cpu_s: wall and processor time of every
// thread), built and written to its file (_graph_build_write_s, _cpu_s), read
// from the file by the next device (_graph_file_read_s, _cpu_s), the file's
// size (_graph_file_mb) and the read's processor time against the build's
// (_graph_read_vs_build_cpu).
#include <sys/resource.h>
#include <unistd.h>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "dev/dev.h"
#include "dev/rgv_graph_file.h"

namespace {

double peak_rss_mb()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// Resident memory now (VmRSS), 0 when unknown: what the process keeps
// once the build's own scratch is gone.
double rss_now_mb()
{
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0.0;
  char text[256];
  double kb = 0.0;
  while (std::fgets(text, sizeof text, f))
    if (std::string_view(text).starts_with("VmRSS:")) kb = std::atof(text + 6);
  std::fclose(f);
  return kb / 1024.0;
}

double seconds_since(std::chrono::steady_clock::time_point t)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void line(const char* name, double value, const char* unit)
{
  if (value == double(int64_t(value))) fmt::print("{} {} {}\n", name, int64_t(value), unit);
  else fmt::print("{} {:.4f} {}\n", name, value, unit);
}

// Size of a routing graph and where its bytes go.
void graph_figures(const std::string& prefix, const RGV_ROUTE_GRAPH& g)
{
  const RGV_GRAPH_MEMORY m = g.memory_breakdown();
  const double mb = 1024.0 * 1024.0;
  auto figure = [&](const char* name, double value, const char* unit) { line((prefix + name).c_str(), value, unit); };
  figure("_graph_memory", double(m.total()) / mb, "MB");
  figure("_graph_elements_memory", double(m.elements) / mb, "MB");
  figure("_graph_fanout_memory", double(m.fanout) / mb, "MB");
  figure("_graph_fanin_memory", double(m.fanin) / mb, "MB");
  figure("_graph_index_memory", double(m.index) / mb, "MB");
  figure("_graph_rule_memory", double(m.rule) / mb, "MB");
  figure("_graph_fanout_rule_memory", double(m.fanout_rule) / mb, "MB");
  figure("_graph_fanin_derived", double(m.fanin_derived), "count");
  figure("_graph_fanout_derived", double(m.fanout_derived), "count");
  figure("_graph_bytes_per_element", double(m.total()) / double(std::max<uint32_t>(1, g.size())), "B");
  figure("_graph_bytes_per_edge", double(m.fanout + m.fanin) / double(std::max<uint64_t>(1, g.get_num_edges())), "B");
}

// Processor time of the process so far (user and system, every thread).
double cpu_seconds()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The graph of a fresh device of the part: wall and processor seconds.
bool time_graph(const char* part, double* wall, double* cpu)
{
  const auto t = std::chrono::steady_clock::now();
  const double c = cpu_seconds();
  auto d = DEV_DEVICE::build(part);
  if (!d) return false;
  (*d)->get_die_info()->get_route_info();
  *wall = seconds_since(t);
  *cpu = cpu_seconds() - c;
  return true;
}

// The graph built, built and written, and read from its file (see the top).
bool file_figures()
{
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / fmt::format("bench_dev_graph_file_{}", ::getpid());
  fs::remove_all(root);
  fs::create_directories(root);
  bool ok = true;
  for (const char* part : {"ZX3L", "ZX2M"}) {
    std::string name = part;
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    double build_s = 0, build_cpu = 0, write_s = 0, write_cpu = 0, read_s = 0, read_cpu = 0;
    dev_set_route_graph_folder({}, {});
    ok = ok && time_graph(part, &build_s, &build_cpu);
    dev_set_route_graph_folder((root / "zdb").string(), root.string());
    ok = ok && time_graph(part, &write_s, &write_cpu);
    const uint64_t reads = dev_route_graph_reads();
    ok = ok && time_graph(part, &read_s, &read_cpu) && dev_route_graph_reads() == reads + 1;
    dev_set_route_graph_folder({}, {});
    if (!ok) break;
    std::error_code ec;
    const double mb = double(fs::file_size(root / "zdb" / (std::string(part) + ".rgv"), ec)) / (1024.0 * 1024.0);
    line(fmt::format("dev_{}_graph_build_s", name).c_str(), build_s, "s");
    line(fmt::format("dev_{}_graph_build_cpu_s", name).c_str(), build_cpu, "s");
    line(fmt::format("dev_{}_graph_build_write_s", name).c_str(), write_s, "s");
    line(fmt::format("dev_{}_graph_build_write_cpu_s", name).c_str(), write_cpu, "s");
    line(fmt::format("dev_{}_graph_file_read_s", name).c_str(), read_s, "s");
    line(fmt::format("dev_{}_graph_file_read_cpu_s", name).c_str(), read_cpu, "s");
    line(fmt::format("dev_{}_graph_file_mb", name).c_str(), mb, "MB");
    line(fmt::format("dev_{}_graph_read_vs_build_cpu", name).c_str(), read_cpu / std::max(1e-6, build_cpu), "ratio");
  }
  fs::remove_all(root);
  if (!ok) fmt::print(stderr, "bench_dev: the graph was not handed over in its file\n");
  return ok;
}

}  // namespace

int main(int argc, char** argv)
{
  bool build_only = false;
  RGV_GRAPH_AREA area;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--build-only") == 0) {
      build_only = true;
    } else if (std::strcmp(argv[i], "--file-only") == 0) {
      return file_figures() ? 0 : 1;
    } else if (std::strcmp(argv[i], "--area") == 0 && i + 1 < argc) {
      const std::optional<DEV_PART> part = dev_find_part("ZX3L");
      std::string why;
      if (!part || !dev_parse_device_area(argv[++i], part->member->width(), part->member->rows, &area, &why)) {
        fmt::print(stderr, "bench_dev: bad area '{}': {}\n", argv[i], why);
        return 2;
      }
    } else {
      fmt::print(stderr, "bench_dev: unknown argument '{}' (--build-only, --file-only, --area TEXT)\n", argv[i]);
      return 2;
    }
  }
  // The large member first, so the peak RSS is its own.
  const auto t0 = std::chrono::steady_clock::now();
  const std::optional<DEV_PART> large = dev_find_part("ZX3L");
  if (!large) return 1;
  auto built = DEV_DEVICE::build(*large->family, *large->member, large->speed, &area);
  const double base_s = seconds_since(t0);
  if (!built) {
    fmt::print(stderr, "bench_dev: {}\n", built.error);
    return 1;
  }
  // The routing graphs are built on first use; the build time counts them.
  (*built)->get_routing_graph_id();
  const double build_s = seconds_since(t0);
  const double rss = peak_rss_mb();
  const double rss_after = rss_now_mb();
  const DEV_DEVICE& dev = **built;
  const DEV_DIE_INFO& die = *dev.get_die_info();
  const RGV_ROUTE_GRAPH& g = *die.get_rgv_die_info()->get_route_graph();
  const RGV_PLACE_INFO& p = *die.get_place_info();
  const auto& m = dev.get_member_description();
  int luts = 0;
  for (char c : m.columns) luts += (c == 'L' || c == 'U') ? DEV_LAB::LUTS * m.rows : 0;

  line("dev_large_build_time", build_s, "s");
  line("dev_large_build_time_without_graph", base_s, "s");
  line("dev_large_peak_rss", rss, "MB");
  line("dev_large_rss_after_build", rss_after, "MB");
  graph_figures("dev_large", g);
  line("dev_large_routing_elements", g.size(), "count");
  line("dev_large_routing_edges", double(g.get_num_edges()), "count");
  line("dev_large_place_ids", p.get_num_place_ids(), "count");
  line("dev_large_lut_sites", luts, "count");
  if (!area.whole)
    line("dev_large_area_tiles",
         double(area.height > 0 ? area.tile_count() : size_t(area.x1 - area.x0 + 1) * size_t(m.rows)), "count");
  if (build_only) return 0;

  // Breadth-first walk over the whole graph outside the clock network.
  {
    const auto t = std::chrono::steady_clock::now();
    std::vector<uint8_t> seen(g.size());
    std::deque<uint32_t> q{g.find(DEV_ELEMENT_CELL_OUT, 70, 30, 0, 0)};
    seen[q.front()] = 1;
    uint64_t edges = 0, visited = 1;
    while (!q.empty()) {
      const uint32_t n = q.front();
      q.pop_front();
      for (uint32_t v : g.fanout(n)) {
        ++edges;
        const uint32_t to = v & RGV_EDGE_NODE_MASK;
        if (seen[to] || (g.element(to).get_flags() & RGV_FLAG_GLOBAL_CLOCK)) continue;
        seen[to] = 1;
        ++visited;
        q.push_back(to);
      }
    }
    const double s = seconds_since(t);
    line("dev_large_bfs_time", s, "s");
    line("dev_large_bfs_visited", double(visited), "count");
    line("dev_large_bfs_edges_per_second", double(edges) / s / 1e6, "M/s");
  }

  // Element lookup by (kind, x, y, z, index) and the A* lower bound.
  {
    std::mt19937 rng(7);
    std::vector<uint32_t> nodes(1 << 20);
    for (auto& n : nodes) n = uint32_t(rng() % g.size());
    auto t = std::chrono::steady_clock::now();
    uint64_t found = 0;
    for (uint32_t n : nodes) {
      const RGV_ROUTE_ELEMENT& e = g.element(n);
      found += g.find(e.get_element_enum(), e.get_x(), e.get_y(), e.get_z(), e.get_index()) == n;
    }
    line("dev_large_find_time", seconds_since(t) * 1e9 / double(nodes.size()), "ns");
    if (found != nodes.size()) fmt::print(stderr, "bench_dev: lookup missed {} elements\n", nodes.size() - found);
    t = std::chrono::steady_clock::now();
    int64_t sum = 0;
    for (size_t i = 0; i + 1 < nodes.size(); ++i) sum += g.lower_bound_delay(nodes[i], nodes[i + 1]);
    line("dev_large_lower_bound_time", seconds_since(t) * 1e9 / double(nodes.size() - 1), "ns");
    if (sum < 0) fmt::print(stderr, "bench_dev: negative bound\n");
  }

  // The other members, for scale.
  for (const char* part : {"ZX1S", "ZX2M", "ZX2D"}) {
    const auto t = std::chrono::steady_clock::now();
    auto d = DEV_DEVICE::build(part);
    if (!d) return 1;
    (*d)->get_routing_graph_id();
    const double s = seconds_since(t);
    std::string name = part;
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    line(fmt::format("dev_{}_build_time", name).c_str(), s, "s");
    // The first die's graph (each die of ZX2D has its own).
    const RGV_ROUTE_GRAPH& g2 = *(*d)->get_die_info()->get_rgv_die_info()->get_route_graph();
    line(fmt::format("dev_{}_routing_elements", name).c_str(), g2.size(), "count");
    line(fmt::format("dev_{}_routing_edges", name).c_str(), double(g2.get_num_edges()), "count");
    graph_figures("dev_" + name, g2);
  }
  return file_figures() ? 0 : 1;
}
