// Netlist figures: build time and memory of a 100k-atom design, routing of
// its connections, and save/load of the whole design. Prints "name value unit".
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <unistd.h>

#include "nlx/nlx_fixture.h"
#include "nlx/nlx_iterators.h"

namespace {

// Seconds on the monotonic clock: only the difference of two readings means anything, and a change
// of the system time does not disturb it.
double now_s()
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Resident memory of the process in MB of 1e6 bytes, from the second field of statm, which counts
// pages: 2560 pages of 4096 bytes give 10.486. It is 0 when the file cannot be opened or read.
double rss_mb()
{
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / 1e6;
}

void figure(const char* name, double value, const char* unit) { fmt::print("{} {:.3f} {}\n", name, value, unit); }

}  // namespace

int main(int argc, char** argv)
{
  // The 100k in the figure names is fixed text, so a run with another count prints the same names.
  size_t atoms = argc > 1 ? size_t(std::stoul(argv[1])) : 100000;
  const char* part = "ZX3L";

  double t0 = now_s();
  NLX_FIXTURE fx(part);
  if (!fx.ok()) {
    fmt::print(stderr, "bench_nlx: {}\n", fx.error());
    return 1;
  }
  figure("nlx_device_build_zx3l", now_s() - t0, "s");

  // Later fixtures and loads share this device.
  HWM_UTILITY::set_current_device(fx.design().device_shared());

  // Netlist alone (names, atoms, terms, connections), then placement.
  NLX_GENERATE_OPTIONS opt;
  opt.atoms = atoms;
  opt.lut_inputs = 3;
  opt.place = false;
  opt.route = false;
  {
    // A second fixture takes the netlist-only build, so fx stays without a generated design until
    // the placed and routed build; the end of the block destroys it before that build starts.
    NLX_FIXTURE scratch(part);
    // Read once the fixture exists, so the growth printed below leaves out what the fixture itself
    // takes.
    double rss0 = rss_mb();
    t0 = now_s();
    NLX_GENERATE_REPORT rep = nlx_generate_design(scratch, opt);
    double built = now_s() - t0;
    if (!rep.error.empty()) {
      fmt::print(stderr, "bench_nlx: {}\n", rep.error);
      return 1;
    }
    figure("nlx_build_100k_atoms", built, "s");
    figure("nlx_build_100k_connections", double(rep.connections), "count");
    figure("nlx_memory_100k_atoms", rss_mb() - rss0, "MB");
    t0 = now_s();
    size_t n = 0, sinks = 0;
    for (NLX_ATOM_NODE* a : scratch.netlist().nodes(NLX_TRAVERSE_FLATTEN))
      for (NLX_ATOM_OTERM* o : a->oterms())
        for (NLX_ATOM_ITERM* t : o->fanout(NLX_TRAVERSE_FLATTEN)) {
          (void)t;
          ++sinks;
        }
    n = scratch.netlist().atom_count();
    figure("nlx_walk_100k_atoms_and_sinks", (now_s() - t0) * 1e3, "ms");
    (void)n;
    (void)sinks;
  }

  // The other options stay the same, so the time below contains a netlist build again as well as
  // placement and routing.
  opt.place = true;
  opt.route = true;
  t0 = now_s();
  NLX_GENERATE_REPORT rep = nlx_generate_design(fx, opt);
  if (!rep.error.empty()) {
    fmt::print(stderr, "bench_nlx: {}\n", rep.error);
    return 1;
  }
  figure("nlx_build_place_route_100k", now_s() - t0, "s");
  figure("nlx_routed_connections_100k", double(rep.routed), "count");
  figure("nlx_unrouted_connections_100k", double(rep.unrouted), "count");
  figure("nlx_routing_records_100k", double(fx.routing().used_record_count()), "count");

  // The process id keeps runs going on at the same time from sharing one file.
  std::string path = (std::filesystem::temp_directory_path() / fmt::format("bench_nlx_{}.zdb", ::getpid())).string();
  for (bool compress : {false, true}) {
    std::string err;
    t0 = now_s();
    if (!nlx_save_design(fx.design(), path, compress, &err)) {
      fmt::print(stderr, "bench_nlx: {}\n", err);
      return 1;
    }
    // Taken before the size is read, so that the file_size call is not part of the save time.
    double saved = now_s() - t0;
    double size = double(std::filesystem::file_size(path)) / 1e6;
    t0 = now_s();
    NLX_LOAD_RESULT r = nlx_load_design(path);
    double loaded = now_s() - t0;
    if (!r) {
      fmt::print(stderr, "bench_nlx: {}\n", r.error);
      return 1;
    }
    const char* tag = compress ? "gz" : "plain";
    figure(fmt::format("nlx_save_100k_{}", tag).c_str(), saved, "s");
    figure(fmt::format("nlx_load_100k_{}", tag).c_str(), loaded, "s");
    figure(fmt::format("nlx_file_100k_{}", tag).c_str(), size, "MB");
  }
  std::filesystem::remove(path);
  return 0;
}
