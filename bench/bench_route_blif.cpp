// Place-and-route figures: a LUT netlist is imported, packed and placed with
// platform/place, then every net is routed with the skerry router over the
// device's routing graph. Prints "name value unit" per circuit: LUTs,
// registers, place and route time, router passes, wires used, overused
// elements, unroutable sinks and the slowest routed connection.
//
//   bench_route_blif                       a 5k-LUT design on ZX2M and a 20k-LUT design on ZX3L
//   bench_route_blif [--part P] FILE...    BLIF files (default part ZX2M)
//   bench_route_blif [--part P] --gen N    a generated design of N LUTs
//   --set KEY=VALUE                        a router or placer setting (skerry_* / place_* keys), before the designs
//   --trace                                a line per router pass and the memory after each stage on stderr
//   --crit C                               every sink gets criticality C (default 0), before the designs
//   --area                                 the routing graph holds the edges of the tiles the router's searches may
//                                          use (skerry_route_area) and of the clock network only; before the designs.
//                                          Where a search leaves them anyway (a net's box widened more often than
//                                          allowed for), the design is routed again on a wider area, then on the whole
//                                          die's graph
//   --adders PERCENT                       that share of a --gen design's logic cells as adder bits in carry
//                                          chains of 8-64 bits (default 0: the plain LUT design), before --gen
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "bench_blif_gen.h"
#include "bench_memory.h"
#include "blif/blif.h"
#include "dev/dev.h"
#include "lur/lur_skerry_nets.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_netlist.h"
#include "place/place.h"
#include "skerry/skerry.h"

namespace {

float g_criticality = 0.0f;  // of every sink (--crit)

double now_s()
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void figure(const std::string& name, double value, const char* unit)
{
  if (value == double(int64_t(value))) fmt::print("{} {} {}\n", name, int64_t(value), unit);
  else fmt::print("{} {:.3f} {}\n", name, value, unit);
}

// One router net per driver of the placed design: the driver's output
// element to the input elements of its sinks (a global input on the clock
// network, an ordinary one off it where it can). Terms without elements
// (pads and their buffers are wired directly) are left out; an input whose
// elements are all taken as sinks of other nets is counted in `lost`.
std::vector<SKERRY_NET> design_nets(const NLX_DESIGN& design, const RGV_ROUTE_GRAPH& g, size_t* lost)
{
  const DEV_DIE_INFO* die = design.device()->get_die(0);
  std::vector<SKERRY_NET> nets;
  boost::unordered_flat_map<uint32_t, uint32_t> sink_owner;  // sink node -> net id
  for (NLX_ATOM_NETLIST* nl : design.all_netlists())
    for (NLX_ATOM_NODE* a : nl->raw_nodes())
      for (NLX_ATOM_OTERM* o : a->oterms()) {
        if (!o->get_first_fanout()) continue;
        DEV_PIN_ELEMENTS src = nlx_term_pin_elements(die, o);
        if (src.empty()) continue;
        SKERRY_NET net;
        net.id = uint32_t(nets.size());
        net.source = src.nodes[0];
        for (NLX_ATOM_ITERM* t = o->get_first_fanout(); t; t = t->get_next_fanout()) {
          DEV_PIN_ELEMENTS pins = nlx_term_pin_elements(die, t);
          if (pins.empty()) continue;
          const bool global = t->is_global();
          uint32_t node = SKERRY_NONE;
          bool shared = false;
          for (uint32_t e : pins) {
            if (lur_skerry_is_clock_element(g, e) != global) continue;
            auto it = sink_owner.find(e);
            if (it == sink_owner.end()) {
              node = e;
              break;
            }
            if (it->second == net.id) {
              shared = true;
              break;
            }
          }
          if (shared) continue;
          if (node == SKERRY_NONE && !global) {
            // An ordinary input whose only elements are on the clock network
            // (a clock buffer's input): the net enters the clock network there.
            for (uint32_t e : pins)
              if (lur_skerry_is_clock_element(g, e) && !sink_owner.contains(e)) {
                node = e;
                net.global = true;
                break;
              }
          }
          if (node == SKERRY_NONE) {
            ++*lost;
            continue;
          }
          sink_owner.emplace(node, net.id);
          if (global) net.global = true;
          net.sinks.push_back({node, g_criticality, {}, false, {}});
        }
        if (!net.sinks.empty()) nets.push_back(std::move(net));
      }
  return nets;
}

SKERRY_CONFIG g_config;
PLACE_CONFIG g_place_config;
BENCH_GEN_ADDERS g_adders;
bool g_trace = false;
bool g_area = false;  // --area
// Box widenings the area allows for, in turn, before the whole die.
constexpr int AREA_WIDENINGS[] = {6, 16};

// With --trace, the memory after a stage.
void trace_memory(const char* stage)
{
  if (g_trace) bench_trace_memory(stage);
}

bool run(const std::string& name, const std::string& part, const BLIF_NETLIST& blif)
{
  std::string error;
  // A device built here starts with the edges of no column; the design's
  // columns get theirs once it is placed.
  if (g_area) dev_set_route_graph_area_on_build(RGV_GRAPH_AREA::no_columns());
  if (!HWM_UTILITY::create_device(part, &error)) {
    fmt::print(stderr, "bench_route_blif: {}\n", error);
    return false;
  }
  NLX_DESIGN design(part);
  if (!design.device()) {
    fmt::print(stderr, "bench_route_blif: {}\n", design.device_error());
    return false;
  }
  const RGV_ROUTE_GRAPH& g = *design.device()->get_die(0)->get_rgv_die_info()->get_route_graph();
  trace_memory("the device's build");
  PLACE_IMPORT_RESULT imp = place_import_blif(blif, design);
  if (!imp.ok()) {
    fmt::print(stderr, "bench_route_blif: {}\n", imp.error_text());
    return false;
  }
  double t0 = now_s();
  PLACE_RESULT placed = place_design(design, g_place_config);
  const double t_place = now_s() - t0;
  if (g_trace) fmt::print(stderr, "placed in {:.2f} s\n", t_place);
  trace_memory("the placement");
  if (!placed.ok()) {
    fmt::print(stderr, "bench_route_blif: {}: {}\n", name, placed.error_text());
    return false;
  }
  size_t lost = 0;
  std::vector<SKERRY_NET> nets = design_nets(design, g, &lost);
  size_t sinks = 0;
  for (const SKERRY_NET& n : nets) sinks += n.sinks.size();
  const DEV_DIE_INFO* die = design.device()->get_die(0);
  RGV_GRAPH_AREA area = RGV_GRAPH_AREA::whole_die();
  double t_area = 0.0;
  size_t area_bytes = 0;
  if (g_area) {
    t0 = now_s();
    area = skerry_route_area(g, nets, g_config, AREA_WIDENINGS[0]);
    dev_set_route_graph_area(die, area);
    t_area = now_s() - t0;
    area_bytes = g.memory_bytes();
    if (g_trace) {
      const RGV_GRAPH_MEMORY m = g.memory_breakdown();
      fmt::print(stderr, "area graph: elements {} fan-out {} fan-in {} index {} rule {} patterns {} area {} bytes\n",
                 m.elements, m.fanout, m.fanin, m.index, m.rule, m.fanout_rule, m.area);
    }
  } else if (!g.edge_area().whole) {
    dev_set_route_graph_area(die, area);  // a device built by an --area run before
  }
  double t_setup = 0.0, t_route = 0.0;
  uint64_t area_exits = 0;
  int fallbacks = 0;
  SKERRY_RESULT r;
  size_t router_state = 0;
  const bool route_peak_known = bench_reset_peak();
  for (;;) {
    t0 = now_s();
    SKERRY_ROUTER router(g, g_config);
    t_setup += now_s() - t0;
    int pass_no = 0;
    if (g_trace)
      router.set_pass_listener([&](const SKERRY_PASS& ps) {
        fmt::print(stderr,
                   "pass {}: {} nets, {} connections ripped up, {} searches, {} heap pops, {} overused, present factor "
                   "{:.3g}, {:.2f} s\n",
                   ++pass_no, ps.nets, ps.ripped, ps.searches, ps.heap_pops, ps.overused, ps.present_factor,
                   ps.seconds);
      });
    r = router.route(nets);
    t_route += now_s() - t0;
    router_state = router.state_bytes();
    if (g.edge_area().whole || (r.errors.empty() && r.area_exits == 0)) break;
    // The routes may differ from the whole die's, or a terminal lies
    // outside the area: route again on the whole die's graph.
    area_exits += r.area_exits;
    ++fallbacks;
    area = fallbacks < int(std::size(AREA_WIDENINGS)) && r.errors.empty()
               ? skerry_route_area(g, nets, g_config, AREA_WIDENINGS[fallbacks])
               : RGV_GRAPH_AREA::whole_die();
    fmt::print(
        stderr, "bench_route_blif: {}: {}; routing again on {}\n", name,
        r.errors.empty() ? fmt::format("the searches left the graph's area {} times", r.area_exits) : r.errors.front(),
        area.whole ? std::string("the whole die's graph") : fmt::format("a wider area ({} tiles)", area.tile_count()));
    dev_set_route_graph_area(die, area);
  }
  if (!r.errors.empty()) {
    fmt::print(stderr, "bench_route_blif: {}: router input error: {}\n", name, r.errors.front());
    return false;
  }
  size_t wires = 0;
  int32_t slowest = 0;
  for (const SKERRY_NET_RESULT& nr : r.nets) {
    for (const SKERRY_TREE_NODE& tn : nr.tree.nodes) {
      const DEV_ELEMENT_INFO* info = dev_element_info(g.kind(tn.node));
      if (info && (info->cls == DEV_ELEMENT_CLASS_H_WIRE || info->cls == DEV_ELEMENT_CLASS_V_WIRE)) ++wires;
    }
    for (int32_t d : nr.sink_delay) slowest = std::max(slowest, d);
  }
  const double route_peak = bench_memory().peak_mb;
  trace_memory("the route");
  const std::vector<std::string> problems = skerry_check_routing(g, nets, r);
  trace_memory("the routing check");
  const std::string p = "route_" + name + "_";
  figure(p + "luts", imp.stats.luts, "count");
  figure(p + "registers", imp.stats.registers, "count");
  figure(p + "nets", double(nets.size()), "count");
  figure(p + "sinks", double(sinks), "count");
  figure(p + "place_time", t_place, "s");
  figure(p + "route_time", t_route, "s");
  figure(p + "router_setup_time", t_setup, "s");
  if (g_area) {
    figure(p + "area_tiles", double(area.whole ? size_t(g.width()) * size_t(g.height()) : area.tile_count()), "count");
    figure(p + "area_whole_die", area.whole ? 1 : 0, "count");
    figure(p + "die_tiles", double(size_t(g.width()) * size_t(g.height())), "count");
    figure(p + "area_build_time", t_area, "s");
    figure(p + "area_graph_bytes", double(area_bytes), "bytes");
    figure(p + "area_exits", double(area_exits), "count");
    figure(p + "area_reroutes", fallbacks, "count");
  }
  figure(p + "iterations", r.iterations, "count");
  figure(p + "searches", double(r.searches), "count");
  figure(p + "heap_pops", double(r.heap_pops), "count");
  figure(p + "wires_used", double(wires), "count");
  figure(p + "overused", double(r.overused.size()), "count");
  figure(p + "unroutable", double(r.unroutable.size() + lost), "count");
  figure(p + "slowest_connection", slowest, "ps");
  figure(p + "router_state", double(router_state) / 1e6, "MB");
  if (route_peak_known) figure(p + "route_peak_memory", route_peak, "MB");
  figure(p + "peak_memory", bench_process_peak_mb(), "MB");
  if (!r.success) {
    std::map<std::string, int> kinds;
    for (const SKERRY_OVERUSE& o : r.overused) ++kinds[std::string(dev_element_name(g.kind(o.node)))];
    std::string by_kind;
    for (const auto& [k, n] : kinds) by_kind += fmt::format(" {} {}", k, n);
    fmt::print(stderr, "bench_route_blif: {}: not routed: {} overused ({} ), {} unroutable\n", name, r.overused.size(),
               by_kind, r.unroutable.size());
    return false;
  }
  if (!problems.empty()) {
    fmt::print(stderr, "bench_route_blif: {}: routing check: {}\n", name, problems.front());
    return false;
  }
  return true;
}

std::string circuit_name(const std::filesystem::path& file)
{
  std::string name = file.stem().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace

int main(int argc, char** argv)
{
  bool ok = true;
  if (argc == 1) {
    ok = run("gen5k_zx2m", "ZX2M", generate_blif_design(5000, 1)) && ok;
    ok = run("gen20k_zx3l", "ZX3L", generate_blif_design(20000, 1)) && ok;
    return ok ? 0 : 1;
  }
  std::string part = "ZX2M";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--part" || arg == "--gen" || arg == "--set" || arg == "--adders") && i + 1 >= argc) {
      fmt::print(stderr, "bench_route_blif: {} needs a value\n", arg);
      return 2;
    }
    if (arg == "--trace") {
      g_trace = true;
    } else if (arg == "--crit" && i + 1 < argc) {
      g_criticality = std::clamp(float(std::atof(argv[++i])), 0.0f, 1.0f);
    } else if (arg == "--part") {
      part = argv[++i];
    } else if (arg == "--set") {
      const std::string kv = argv[++i];
      const size_t eq = kv.find('=');
      const bool placer = kv.rfind("place_", 0) == 0;
      if (eq == std::string::npos ||
          !(placer ? g_place_config.set(kv.substr(0, eq), kv.substr(eq + 1)) : g_config.set(kv.substr(0, eq), kv.substr(eq + 1)))) {
        fmt::print(stderr, "bench_route_blif: bad router setting {}\n", kv);
        return 2;
      }
    } else if (arg == "--area") {
      g_area = true;
    } else if (arg == "--adders") {
      const int percent = std::atoi(argv[++i]);
      if (percent < 0 || percent > 100) {
        fmt::print(stderr, "bench_route_blif: bad adder share {} (percent, 0 .. 100)\n", argv[i]);
        return 2;
      }
      g_adders.percent = percent;
    } else if (arg == "--gen") {
      const int luts = std::atoi(argv[++i]);
      if (luts <= 0) {
        fmt::print(stderr, "bench_route_blif: bad LUT count {}\n", argv[i]);
        return 2;
      }
      const std::string tag = g_adders.percent ? fmt::format("_a{}", g_adders.percent) : std::string();
      ok = run(fmt::format("gen{}{}", luts, tag), part, generate_blif_design(luts, 1, g_adders)) && ok;
    } else {
      BLIF_READ_RESULT r = blif_read_file(arg);
      if (!r.ok()) {
        fmt::print(stderr, "bench_route_blif: {}\n", r.error_text());
        ok = false;
        continue;
      }
      ok = run(circuit_name(arg), part, r.netlist) && ok;
    }
  }
  return ok ? 0 : 1;
}
