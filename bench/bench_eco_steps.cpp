// The steps of the ECO commit, of undo and of the worst-slack map that should
// cost what the change touched, on the generated designs bench_eco_commit
// stores (one of `large` atoms and one ten times smaller, on ZX3L): a placed
// LUT moved to a free site of a nearby tile and its connections routed again
// by the edit engine, then
//
//   eco_steps_postfit_full_*     the post-fit port-map update walking the
//                                whole design (what the commit did)
//   eco_steps_postfit_limited_*  the same limited to what the engine heard
//                                (what the commit does now)
//   eco_steps_slack_map_*        the design's worst-slack map after the change
//   eco_steps_slack_map_full_*   the same map from every endpoint (what every
//                                map build did before)
//   eco_steps_restore_*          the engine's restore of the change (the
//                                heart of `undo`), and the journal entries
//                                it undid (the size of the change)
//
// Medians over the changes in milliseconds of the thread's processor time,
// and the ratios large/small. Prints "name value unit".
//
//   bench_eco_steps [large_atoms] [changes]
//   BENCH_ECO_COMMIT_CACHE=<dir>  take the stored designs from there (as
//                                 bench_eco_commit keeps them; built when absent)
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_common.h"

#include "dev/dev.h"
#include "lur/lur.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"
#include "timing/kem.h"
#include "timing/sta.h"
#include "timing/wiv.h"
#include "x3n3/x3n3.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"
#include "zhd/zhd_snapshot_files.h"

namespace {

namespace fs = std::filesystem;

double cpu_ms()
{
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

struct FIGURES {
  double postfit_full = 0, postfit_limited = 0, map = 0, map_full = 0, restore = 0, restore_entries = 0;
  size_t changes = 0, endpoints_taken = 0;
};

// The stored project of `atoms` atoms in `dir`: copied from the cache, or
// generated (connections left unrouted are cut) and stored.
std::string store_design(const fs::path& dir, size_t atoms)
{
  const char* cache_root = getenv("BENCH_ECO_COMMIT_CACHE");
  const fs::path cache = cache_root ? fs::path(cache_root) / std::to_string(atoms) : fs::path();
  if (!cache.empty() && fs::exists(cache / "project")) {
    fs::copy(cache / "project", dir, fs::copy_options::recursive);
    return "";
  }
  std::string error;
  auto project = bench_create_project(dir, error);
  if (!project) return error;
  NLX_FIXTURE fx("ZX3L");
  NLX_GENERATE_OPTIONS opt;
  opt.atoms = atoms;
  opt.lut_inputs = 3;
  const NLX_GENERATE_REPORT rep = nlx_generate_design(fx, opt);
  if (!rep.error.empty()) return rep.error;
  for (NLX_ATOM_NODE* n : fx.netlist().raw_nodes())
    for (NLX_ATOM_ITERM* in : n->iterms())
      if (in->get_source() && fx.routing().raw_sink_records(in).empty()) nlx_disconnect(in);
  if (ZHD_STATUS s =
          zhd_store_snapshot(project->database_folder("bench"), ZHD_SNAPSHOT_BASE::final, fx.design(), nullptr);
      !s)
    return s.error;
  return "";
}

// Moves the nth placed LUT to a free site of a tile near its own; false when
// none is free.
bool move_lut(LUR& eng, NLX_DESIGN& design, size_t nth)
{
  std::vector<NLX_ATOM_NODE*> luts;
  for (NLX_ATOM_NODE* n : design.netlist().raw_nodes())
    if (n->is_lcell_comb() && n->is_placed()) luts.push_back(n);
  if (luts.empty()) return false;
  NLX_ATOM_NODE* lut = luts[nth % luts.size()];
  DEV_LOCATION loc;
  design.device()->get_die_info()->get_location(lut->get_location_index(), &loc);
  for (int dx = -2; dx <= 2; ++dx)
    for (int dy = -2; dy <= 2; ++dy) {
      if ((dx == 0 && dy == 0) || loc.x + dx < 0 || loc.y + dy < 0) continue;
      const LUR_FIND_LOC_RESULT r = eng.find_location_at_xy(lut, {uint32_t(loc.x + dx), uint32_t(loc.y + dy)});
      if (r.success() && eng.set_location(lut, r.gid)) return true;
    }
  return false;
}

std::string measure(const fs::path& dir, size_t atoms, size_t count, FIGURES* f)
{
  if (std::string why = store_design(dir, atoms); !why.empty()) return why;
  if (ZHD_STATUS s = zhd_project_open((dir / "bench").string(), ""); !s) return s.error;
  ZHD_BUILD_OPTIONS build;
  build.snapshot = ZHD_SNAPSHOT_BASE::final;
  build.stage = "finalize";
  if (ZHD_STATUS s = zhd_create_fitter_netlist(build); !s) return s.error;
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_DESIGN& design = env->get_nlx_design();
  if (!env->run_x3n3(false)) return env->last_error();
  std::vector<double> full, limited, map, map_full, restore, entries;
  {
    // The timing netlist hears the changes first; the engine's hub forwards
    // them to it.
    KEM_NETLIST kem(design);
    WIV_CHANGE_TRACKER tracker(&kem);
    sta_get_wns_map(&kem);
    LUR eng(LUR_STATE_ROUTED, true, design, "bench");
    eng.set_implement_sta_option(LUR_STA_OFF);
    eng.implement(LUR_IMPLEMENT_ARGS{});  // brings the port map in step once
    for (size_t i = 0; i < count; ++i) {
      const LUR_CHECKPOINT_ID id = eng.get_checkpoint_id();
      if (!move_lut(eng, design, i * 7919 + 101)) continue;
      if (!eng.implement(LUR_IMPLEMENT_ARGS{}).ok()) {
        eng.restore_checkpoint(id);
        continue;
      }
      ++f->changes;
      kem.update_timing();
      double t0 = cpu_ms();
      sta_get_wns_map(&kem);
      map.push_back(cpu_ms() - t0);
      f->endpoints_taken += kem.get_last_update_stats().map_endpoints;
      // The same analyses asked again: the next map takes every endpoint.
      kem.set_analysis(kem.analyses_long_paths(), kem.analyses_short_paths());
      t0 = cpu_ms();
      sta_get_wns_map(&kem);
      map_full.push_back(cpu_ms() - t0);

      t0 = cpu_ms();
      std::vector<const NLX_ATOM_NODE*> nodes;
      std::vector<const NLX_ATOM_TERM*> terms;
      if (!eng.port_map_changes(&nodes, &terms)) return "the engine does not follow the port map";
      env->limit_next_port_map_update(std::move(nodes), std::move(terms));
      if (!env->run_x3n3_postfit()) return env->last_error();
      limited.push_back(cpu_ms() - t0);
      t0 = cpu_ms();
      if (!env->run_x3n3_postfit()) return env->last_error();
      full.push_back(cpu_ms() - t0);

      const size_t journal = eng.journal_size();
      t0 = cpu_ms();
      if (!eng.restore_checkpoint(id).ok) return "the restore failed";
      restore.push_back(cpu_ms() - t0);
      entries.push_back(double(journal - eng.journal_size()));
    }
  }
  f->postfit_full = bench_median(full);
  f->postfit_limited = bench_median(limited);
  f->map = bench_median(map);
  f->map_full = bench_median(map_full);
  f->restore = bench_median(restore);
  f->restore_entries = bench_median(entries);
  zhd_delete_fitter_netlist();
  static_cast<void>(zhd_project_close(false));  // the run is over: nothing left to keep
  return "";
}

}  // namespace

int main(int argc, char** argv)
{
  const size_t large = argc > 1 ? size_t(std::stoul(argv[1])) : 100000;
  const size_t count = argc > 2 ? size_t(std::stoul(argv[2])) : 20;
  const size_t sizes[2] = {large, large / 10};
  const char* tags[2] = {"large", "small"};
  FIGURES fig[2];
  for (int k = 0; k < 2; ++k) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("bench_eco_steps_{}_{}", ::getpid(), k);
    fs::remove_all(dir);
    const std::string why = measure(dir, sizes[k], count, &fig[k]);
    fs::remove_all(dir);
    if (!why.empty()) {
      fmt::print(stderr, "bench_eco_steps: {}\n", why);
      return 1;
    }
    const char* t = tags[k];
    bench_figure(fmt::format("eco_steps_changes_{}", t), double(fig[k].changes), "count");
    bench_figure(fmt::format("eco_steps_postfit_full_{}", t), fig[k].postfit_full, "ms");
    bench_figure(fmt::format("eco_steps_postfit_limited_{}", t), fig[k].postfit_limited, "ms");
    bench_figure(fmt::format("eco_steps_slack_map_{}", t), fig[k].map, "ms");
    bench_figure(fmt::format("eco_steps_slack_map_full_{}", t), fig[k].map_full, "ms");
    bench_figure(fmt::format("eco_steps_slack_map_endpoints_{}", t),
                 fig[k].changes ? double(fig[k].endpoints_taken) / double(fig[k].changes) : 0.0, "count");
    bench_figure(fmt::format("eco_steps_restore_{}", t), fig[k].restore, "ms");
    bench_figure(fmt::format("eco_steps_restore_entries_{}", t), fig[k].restore_entries, "count");
  }
  auto ratio = [&](double FIGURES::*field, const char* name) {
    if (fig[1].*field > 0) bench_figure(name, fig[0].*field / (fig[1].*field), "x");
  };
  ratio(&FIGURES::postfit_full, "eco_steps_postfit_full_ratio_large_to_small");
  ratio(&FIGURES::postfit_limited, "eco_steps_postfit_limited_ratio_large_to_small");
  ratio(&FIGURES::map, "eco_steps_slack_map_ratio_large_to_small");
  ratio(&FIGURES::map_full, "eco_steps_slack_map_full_ratio_large_to_small");
  ratio(&FIGURES::restore, "eco_steps_restore_ratio_large_to_small");
  ratio(&FIGURES::restore_entries, "eco_steps_restore_entries_ratio_large_to_small");
  return 0;
}
