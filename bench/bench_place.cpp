// Placement figures: import and place time, wirelength and LABs used of the
// largest public benchmark circuits on ZX2M and of generated designs on ZX2M
// and ZX3L. Prints "name value unit".
//
//   bench_place [designs-folder]   (default: the shared designs beside the repository)
//   bench_place FILE.blif...       those circuits only (ZX2M)
//   --only-large                   the generated 20k-LUT design only
//   --set KEY=VALUE                an ini setting (place_*) before the designs
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <sys/resource.h>

#include "bench_blif_gen.h"
#include "blif/blif.h"
#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "nlx/nlx_design.h"
#include "place/place.h"

namespace {

double now_s()
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Processor time of the process so far (s, user and system).
double cpu_s()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // RUSAGE_SELF adds up all threads of the process, so this can grow faster than wall time. User 3
  // s 250000 us and system 0 s 500000 us give 3 + 0.75 = 3.75.
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

void figure(const std::string& name, double value, const char* unit) { fmt::print("{} {:.3f} {}\n", name, value, unit); }


// Imports, places and checks one circuit. The figures are printed only after every check has
// passed, so a circuit that fails leaves its reason on stderr and no figures; false makes main end
// with a non-zero code.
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
  std::vector<std::string> settings;
  // Read anew for each circuit, after main has stored the --set values. Any message about the
  // settings ends the run before placement starts.
  const PLACE_CONFIG config = PLACE_CONFIG::from_settings(&settings);
  for (const std::string& e : settings) fmt::print(stderr, "bench_place: settings: {}\n", e);
  if (!settings.empty()) return false;
  t0 = now_s();
  const double c0 = cpu_s();
  PLACE_RESULT res = place_design(design, config);
  const double t_place = now_s() - t0;
  const double c_place = cpu_s() - c0;
  if (!res.ok()) {
    fmt::print(stderr, "bench_place: {}: {}\n", name, res.error_text());
    return false;
  }
  // Runs after both clocks were read, so the check adds nothing to the figures.
  const std::vector<std::string> problems = place_check(design);
  if (!problems.empty()) {
    fmt::print(stderr, "bench_place: {}: {} placement problems, first: {}\n", name, problems.size(), problems.front());
    return false;
  }
  figure(fmt::format("place_{}_import", name), t_import, "s");
  figure(fmt::format("place_{}_time", name), t_place, "s");
  figure(fmt::format("place_{}_cpu_time", name), c_place, "s");
  figure(fmt::format("place_{}_temperatures", name), res.temperatures, "count");
  figure(fmt::format("place_{}_moves", name), double(res.moves), "count");
  figure(fmt::format("place_{}_wirelength", name), place_wirelength(design), "tiles");
  figure(fmt::format("place_{}_initial_wirelength", name), res.initial_wirelength, "tiles");
  figure(fmt::format("place_{}_labs", name), double(res.clusters), "count");
  // Virtual pins count as LUTs here, and max keeps a result without clusters from dividing by
  // zero: 990 LUTs and 10 virtual pins in 125 clusters give 8.
  figure(fmt::format("place_{}_luts_per_lab", name), double(imp.stats.luts + imp.stats.virtual_pins) / double(std::max<size_t>(1, res.clusters)), "count");
  return true;
}

}  // namespace

int main(int argc, char** argv)
{
  namespace fs = std::filesystem;
  fs::path designs = fs::path(ZORVANT_DESIGNS_DIR) / "mcnc-lut6";
  std::vector<std::string> files;
  bool only_large = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--only-large") {
      only_large = true;
    } else if (arg == "--set") {
      // Uses up the next argument too. When --set comes last, kv is empty, has no '=' and is
      // refused below.
      const std::string kv = i + 1 < argc ? argv[++i] : "";
      // The first '=' splits, so the value may hold more of them: a=b=c gives key a and value b=c.
      // An empty key is refused, an empty value is not.
      const size_t eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) {
        fmt::print(stderr, "bench_place: --set needs KEY=VALUE, not '{}'\n", kv);
        return 2;
      }
      cfg_set_value(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (arg.starts_with("--")) {
      fmt::print(stderr, "bench_place: unknown argument '{}' (--only-large, --set KEY=VALUE)\n", arg);
      return 2;
    } else if (arg.ends_with(".blif")) {
      files.push_back(arg);
    } else {
      designs = arg;
    }
  }
  bool ok = true;
  // Device builds are not placement time: each part is built once up front.
  for (const char* part : {"ZX2M", "ZX3L"}) {
    std::string error;
    if (!HWM_UTILITY::create_device(part, &error)) {
      fmt::print(stderr, "bench_place: {}\n", error);
      return 1;
    }
  }
  // Named files win over --only-large and over a folder.
  if (!files.empty()) {
    for (const std::string& f : files) {
      BLIF_READ_RESULT r = blif_read_file(f);
      if (!r.ok()) {
        fmt::print(stderr, "bench_place: {}\n", r.error_text());
        // One unreadable file does not stop the others, but the exit code becomes 1.
        ok = false;
        continue;
      }
      std::string name = fs::path(f).stem().string();
      // stem() drops only the last extension, so dots can remain: s38584.1.blif becomes s38584_1,
      // and its figures get names like place_s38584_1_zx2m_time.
      for (char& c : name)
        if (c == '.') c = '_';
      // run stands left of && so that it is called even when an earlier circuit failed; the other
      // way round, the first failure would skip the rest.
      ok = run(name + "_zx2m", "ZX2M", r.netlist) && ok;
    }
    return ok ? 0 : 1;
  }
  // The same arguments as the last design of the full run, so the figures carry the same names in
  // both.
  if (only_large) return run("gen20k_zx3l", "ZX3L", generate_blif_design(20000, 2)) ? 0 : 1;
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
    // A missing folder leaves ok as it is: the generated designs below still run and decide the
    // exit code.
    fmt::print(stderr, "bench_place: no benchmark circuits at {}; skipping them\n", designs.string());
  }
  ok = run("gen8k_zx2m", "ZX2M", generate_blif_design(8000, 1)) && ok;
  ok = run("gen20k_zx3l", "ZX3L", generate_blif_design(20000, 2)) && ok;
  return ok ? 0 : 1;
}
