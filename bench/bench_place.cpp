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

#include "bench_blif_gen.h"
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
  ok = run("gen8k_zx2m", "ZX2M", generate_blif_design(8000, 1)) && ok;
  ok = run("gen20k_zx3l", "ZX3L", generate_blif_design(20000, 2)) && ok;
  return ok ? 0 : 1;
}
