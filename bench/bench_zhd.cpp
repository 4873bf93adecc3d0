// Snapshot figures: saving and loading a placed and routed 100k-atom design
// as a snapshot of a revision's database (the three files and design.meta).
// Goal: under 1 s each. The first save makes the snapshot, the later ones
// replace it as a commit does; the "commit" figures are medians of those
// rounds. Prints "name value unit".
//
//   bench_zhd [atoms] [rounds]
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <unistd.h>

#include <vector>

#include "nlx/nlx_fixture.h"
#include "zhd/zhd_snapshot_files.h"

namespace {

double now_s()
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void figure(const std::string& name, double value, const char* unit) { fmt::print("{} {:.3f} {}\n", name, value, unit); }

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

uint64_t folder_bytes(const std::filesystem::path& dir)
{
  uint64_t n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

}  // namespace

int main(int argc, char** argv)
{
  size_t atoms = argc > 1 ? size_t(std::stoul(argv[1])) : 100000;
  const int rounds = argc > 2 ? std::max(2, std::stoi(argv[2])) : 6;
  NLX_FIXTURE fx("ZX3L");
  if (!fx.ok()) {
    fmt::print(stderr, "bench_zhd: {}\n", fx.error());
    return 1;
  }
  // Loads share the fixture's device.
  HWM_UTILITY::set_current_device(fx.design().device_shared());
  NLX_GENERATE_OPTIONS opt;
  opt.atoms = atoms;
  opt.lut_inputs = 3;
  NLX_GENERATE_REPORT rep = nlx_generate_design(fx, opt);
  if (!rep.error.empty()) {
    fmt::print(stderr, "bench_zhd: {}\n", rep.error);
    return 1;
  }

  const auto dir = std::filesystem::temp_directory_path() / fmt::format("bench_zhd_{}", ::getpid());
  std::filesystem::remove_all(dir);
  const std::string db = (dir / "zdb" / "top").string();
  int status = 0;
  std::vector<double> saves, loads;
  for (int round = 1; round <= rounds && status == 0; ++round) {
    double t0 = now_s();
    ZHD_STATUS s = zhd_store_snapshot(db, ZHD_SNAPSHOT_BASE::final, fx.design(), nullptr);
    double saved = now_s() - t0;
    if (!s) {
      fmt::print(stderr, "bench_zhd: {}\n", s.error);
      status = 1;
      break;
    }
    ZHD_LOADED_SNAPSHOT loaded;
    t0 = now_s();
    s = zhd_load_snapshot(db, ZHD_SNAPSHOT_BASE::final, &loaded);
    double load = now_s() - t0;
    if (!s) {
      fmt::print(stderr, "bench_zhd: {}\n", s.error);
      status = 1;
      break;
    }
    if (round == 1) {
      figure("zhd_snapshot_save_100k_first", saved, "s");
      figure("zhd_snapshot_load_100k_first", load, "s");
      figure("zhd_snapshot_size_100k", double(folder_bytes(dir)) / 1e6, "MB");
      figure("zhd_snapshot_routing_records_100k", double(fx.routing().used_record_count()), "count");
    } else {
      // Later rounds replace an existing iteration, as a commit does.
      saves.push_back(saved);
      loads.push_back(load);
    }
  }
  if (!saves.empty()) {
    figure("zhd_snapshot_save_100k_commit", median(saves), "s");
    figure("zhd_snapshot_load_100k_commit", median(loads), "s");
  }
  std::filesystem::remove_all(dir);
  return status;
}
