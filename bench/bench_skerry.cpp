// Router benchmarks: random nets (fan-out 1-8, random LUT outputs to random
// LUT inputs anywhere on the die) routed from scratch on the medium and large
// members, then single new nets routed incrementally around them. Prints
// "name value unit" lines.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "dev/dev.h"
#include "skerry/skerry.h"

namespace {

double peak_rss_mb()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

double seconds_since(std::chrono::steady_clock::time_point t)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void line(const std::string& name, double value, const char* unit)
{
  if (value == double(int64_t(value))) fmt::print("{} {} {}\n", name, int64_t(value), unit);
  else fmt::print("{} {:.4f} {}\n", name, value, unit);
}

// LUT outputs and LUT inputs of the LABs, shuffled.
struct PINS {
  std::vector<uint32_t> outs;
  std::vector<uint32_t> ins;
  size_t next_out = 0;
  size_t next_in = 0;
};

PINS lab_pins(const RGV_ROUTE_GRAPH& g, std::mt19937& rng)
{
  PINS p;
  for (int x = 0; x < g.width(); ++x)
    for (int y = 0; y < g.height(); ++y) {
      auto [ib, ie] = g.tile_kind_nodes(DEV_ELEMENT_LAB_RE, x, y);
      if (ib == ie) continue;
      for (uint32_t n = ib; n < ie; ++n)
        if (DEV_LAB::is_lut_z(g.element(n).get_z())) p.ins.push_back(n);
      auto [ob, oe] = g.tile_kind_nodes(DEV_ELEMENT_CELL_OUT, x, y);
      for (uint32_t n = ob; n < oe; ++n)
        if (DEV_LAB::is_lut_z(g.element(n).get_z())) p.outs.push_back(n);
    }
  std::shuffle(p.outs.begin(), p.outs.end(), rng);
  std::shuffle(p.ins.begin(), p.ins.end(), rng);
  return p;
}

SKERRY_NET random_net(uint32_t id, PINS& pins, std::mt19937& rng)
{
  SKERRY_NET net;
  net.id = id;
  net.source = pins.outs[pins.next_out++];
  const int fanout = 1 + int(rng() % 8);
  for (int k = 0; k < fanout; ++k) net.sinks.push_back({pins.ins[pins.next_in++], 0.0f, {}, false, {}});
  return net;
}

void run(const char* member, const char* tag, int net_count, int incremental_count)
{
  auto built = DEV_DEVICE::build(member);
  if (!built) {
    fmt::print(stderr, "bench_skerry: {}\n", built.error);
    std::exit(1);
  }
  const RGV_ROUTE_GRAPH& g = *(*built)->get_die(0)->get_rgv_die_info()->get_route_graph();
  std::mt19937 rng(20240611u);
  PINS pins = lab_pins(g, rng);

  std::vector<SKERRY_NET> nets;
  size_t sinks = 0;
  for (int i = 0; i < net_count; ++i) {
    nets.push_back(random_net(uint32_t(i), pins, rng));
    sinks += nets.back().sinks.size();
  }

  auto t = std::chrono::steady_clock::now();
  SKERRY_ROUTER router(g);
  const double setup_s = seconds_since(t);

  t = std::chrono::steady_clock::now();
  const SKERRY_RESULT r = router.route(nets);
  const double route_s = seconds_since(t);
  size_t nodes = 0;
  for (const SKERRY_NET_RESULT& n : r.nets) nodes += n.tree.size();

  t = std::chrono::steady_clock::now();
  const std::vector<std::string> problems = skerry_check_routing(g, nets, r);
  const double check_s = seconds_since(t);

  const std::string p = fmt::format("skerry_{}", tag);
  line(p + "_nets", double(nets.size()), "count");
  line(p + "_sinks", double(sinks), "count");
  line(p + "_router_setup_time", setup_s, "s");
  line(p + "_route_time", route_s, "s");
  line(p + "_route_us_per_sink", route_s * 1e6 / double(sinks), "us");
  line(p + "_iterations", r.iterations, "count");
  line(p + "_heap_pops", double(r.heap_pops), "count");
  line(p + "_routing_nodes", double(nodes), "count");
  line(p + "_unroutable_sinks", double(r.unroutable.size()), "count");
  line(p + "_overused_nodes", double(r.overused.size()), "count");
  line(p + "_check_time", check_s, "s");
  // Unroutable sinks show up in the check; anything else is a fault.
  line(p + "_check_problems", double(problems.size()), "count");

  // Incremental: keep what routed, then route single new nets one at a time.
  SKERRY_RESULT kept = r;
  if (!r.success) {
    // Commit only needs a clean result: drop the nets with problems.
    std::vector<bool> bad(nets.size(), false);
    for (const SKERRY_UNROUTABLE& u : r.unroutable) bad[u.net] = true;
    for (const SKERRY_OVERUSE& o : r.overused)
      for (uint32_t i : o.nets) bad[i] = true;
    kept.nets.clear();
    for (size_t i = 0; i < nets.size(); ++i)
      if (!bad[i]) kept.nets.push_back(r.nets[i]);
    kept.success = true;
    kept.unroutable.clear();
    kept.overused.clear();
  }
  router.commit(kept);
  std::vector<double> times;
  int failed = 0;
  for (int i = 0; i < incremental_count; ++i) {
    const SKERRY_NET net = random_net(uint32_t(1000000 + i), pins, rng);
    t = std::chrono::steady_clock::now();
    const SKERRY_RESULT one = router.route(std::span(&net, 1));
    times.push_back(seconds_since(t));
    if (!one.success || !router.commit(one)) ++failed;
  }
  std::sort(times.begin(), times.end());
  line(p + "_incremental_net_median", times[times.size() / 2] * 1e3, "ms");
  line(p + "_incremental_net_max", times.back() * 1e3, "ms");
  line(p + "_incremental_failed", failed, "count");
  line(p + "_peak_rss", peak_rss_mb(), "MB");
}

}  // namespace

int main()
{
  // The medium member's fabric saturates near 1,500 random nets (each LAB's
  // 200 input multiplexers draw on 38 wires); 1,000 leave room to converge.
  run("ZX2M", "medium", 1000, 50);
  run("ZX3L", "large", 5000, 50);
  return 0;
}
