// Placement figures: import and place time, wirelength and LABs used of the
// largest public benchmark circuits on ZX2M and of generated designs on ZX2M
// and ZX3L. Prints "name value unit".
//
//   bench_place [designs-folder]   (default: the shared designs beside the repository)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "blif/blif.h"
#include "dev/dev_device.h"
#include "nlx/nlx_design.h"
#include "place/place.h"

namespace {

double now_s()
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void figure(const std::string& name, double value, const char* unit) { fmt::print("{} {:.3f} {}\n", name, value, unit); }

// A LUT netlist with locality: each LUT takes its inputs from the nets made
// shortly before it, one in fifty from anywhere; a quarter of the LUTs feed a
// register; registers use one of two clocks.
BLIF_NETLIST generate(int luts, uint32_t seed)
{
  BLIF_NETLIST b;
  b.file_name = fmt::format("gen{}", luts);
  b.model = b.file_name;
  std::mt19937 rng(seed);
  std::vector<BLIF_NET_ID> sources;
  for (int i = 0; i < 64; ++i) {
    BLIF_NET_ID n = b.add_net(fmt::format("in[{}]", i));
    b.inputs.push_back({n, 0});
    sources.push_back(n);
  }
  BLIF_NET_ID clk[2] = {b.add_net("clk_a"), b.add_net("clk_b")};
  for (BLIF_NET_ID c : clk) b.inputs.push_back({c, 0});
  for (int i = 0; i < luts; ++i) {
    BLIF_LUT l;
    const int k = 2 + int(rng() % 5);
    for (int j = 0; j < k; ++j) {
      const size_t window = std::min<size_t>(sources.size(), 150);
      const size_t pick = rng() % 50 ? sources.size() - 1 - rng() % window : rng() % sources.size();
      l.inputs.push_back(sources[pick]);
    }
    l.output = b.add_net(fmt::format("u{}/n{}", i / 500, i));
    l.mask = (uint64_t(rng()) << 32 | rng()) & BLIF_TRUTH_TABLE::used_bits(k);
    b.luts.push_back(l);
    sources.push_back(l.output);
    if (i % 4 == 0) {
      BLIF_LATCH r;
      r.d = l.output;
      r.q = b.add_net(fmt::format("u{}/q{}", i / 500, i));
      r.clock = clk[(i / 2000) % 2];
      r.type = BLIF_LATCH_TYPE::RISING_EDGE;
      r.init = BLIF_LATCH_INIT::ZERO;
      b.latches.push_back(r);
      sources.push_back(r.q);
    }
  }
  for (int i = 0; i < 64; ++i) b.outputs.push_back({sources[sources.size() - 1 - size_t(i) * 7], 0});
  return b;
}

bool run(const std::string& name, const std::string& part, const BLIF_NETLIST& blif)
{
  HWM_UTILITY::create_device(part);  // built once, cached: the design shares it
  NLX_DESIGN design(part);
  if (!design.device()) {
    fmt::print(stderr, "bench_place: {}\n", design.device_error());
    return false;
  }
  double t0 = now_s();
  PLACE_IMPORT_RESULT imp = place_import_blif(blif, design);
  const double t_import = now_s() - t0;
  if (!imp.ok()) {
    fmt::print(stderr, "bench_place: {}\n", imp.error_text());
    return false;
  }
  t0 = now_s();
  PLACE_RESULT res = place_design(design);
  const double t_place = now_s() - t0;
  if (!res.ok()) {
    fmt::print(stderr, "bench_place: {}: {}\n", name, res.error_text());
    return false;
  }
  const std::vector<std::string> problems = place_check(design);
  if (!problems.empty()) {
    fmt::print(stderr, "bench_place: {}: {} placement problems, first: {}\n", name, problems.size(), problems.front());
    return false;
  }
  figure(fmt::format("place_{}_import", name), t_import, "s");
  figure(fmt::format("place_{}_time", name), t_place, "s");
  figure(fmt::format("place_{}_wirelength", name), place_wirelength(design), "tiles");
  figure(fmt::format("place_{}_initial_wirelength", name), res.initial_wirelength, "tiles");
  figure(fmt::format("place_{}_labs", name), double(res.clusters), "count");
  figure(fmt::format("place_{}_luts_per_lab", name), double(imp.stats.luts + imp.stats.virtual_pins) / double(std::max<size_t>(1, res.clusters)), "count");
  return true;
}

}  // namespace

int main(int argc, char** argv)
{
  namespace fs = std::filesystem;
  const fs::path designs = argc > 1 ? fs::path(argv[1]) : fs::path(ZORVANT_DESIGNS_DIR) / "mcnc-lut6";
  bool ok = true;
  // Device builds are not placement time: each part is built once up front.
  for (const char* part : {"ZX2M", "ZX3L"}) {
    std::string error;
    if (!HWM_UTILITY::create_device(part, &error)) {
      fmt::print(stderr, "bench_place: {}\n", error);
      return 1;
    }
  }
  if (fs::is_directory(designs)) {
    for (const char* circuit : {"pdc", "s38584.1", "ex1010", "spla"}) {
      BLIF_READ_RESULT r = blif_read_file((designs / (std::string(circuit) + ".blif")).string());
      if (!r.ok()) {
        fmt::print(stderr, "bench_place: {}\n", r.error_text());
        ok = false;
        continue;
      }
      std::string name = circuit;
      for (char& c : name)
        if (c == '.') c = '_';
      ok = run(name + "_zx2m", "ZX2M", r.netlist) && ok;
    }
  } else {
    fmt::print(stderr, "bench_place: no benchmark circuits at {}; skipping them\n", designs.string());
  }
  ok = run("gen8k_zx2m", "ZX2M", generate(8000, 1)) && ok;
  ok = run("gen20k_zx3l", "ZX3L", generate(20000, 2)) && ok;
  return ok ? 0 : 1;
}
