// Commit figures on a large generated design loaded as an ECO design at its
// final snapshot, and on one ten times smaller on the same device: the
// placement check, the netlist check (with the routing connectivity check,
// also timed alone on its threads and on one thread),
// the post-fit port-map update and `eco commit_design` of one change (a LUT
// moved to a free site near its tile and its connections routed again),
// with the snapshot write inside it, and the commit's checks of that change
// alone (after a whole check passed). The commits store their snapshot as
// changes against the whole one the design was built from: the bytes of
// the last one, its load against the load of the same design written whole
// (and that whole write), and the serialised design image alone. The first
// commit after the load makes the image the store keeps in pieces; the
// later ones serialise what their change touched; the same kind of change
// is also committed with the image serialised whole (ini
// zhd_snapshot_pieces off, the write as it was before), and twice with
// every image brought in step checked against the whole image (ini
// zhd_snapshot_check_pieces: a difference fails the commit). Each figure
// is the median of the repeats, in wall time and in processor time. The
// checks walk the design once: their large-to-small ratios should stay near
// ten. The commit of one change writes in proportion to the change: under
// 0.5 s at 100k atoms and within 1.5x of the same change at a tenth of the
// size (eco_commit_one_change_ratio_large_to_small); the checks of a whole
// design under 0.5 s at 100k atoms; a snapshot stored as changes loads as
// fast as one written whole.
// Prints "name value unit".
//
//   bench_eco_commit [large_atoms] [repeats]
//   BENCH_ECO_COMMIT_CACHE=<dir>  keep the stored designs there for later runs
//   BENCH_VERBOSE=1               show the messages
#include <tcl.h>
#include <unistd.h>
// Callgrind's requests where valgrind's headers are installed; none otherwise.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_common.h"

#include "cfg/cfg.h"
#include "dev/dev.h"
#include "lur/lur_util.h"
#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "place_db/place_db.h"
#include "plek_eco_commit.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_tcl_args_auto_gen.h"
#include "zhd/zhd_assignments.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"
#include "zhd/zhd_snapshot_files.h"

namespace {

namespace fs = std::filesystem;

double median(std::vector<double> v)
{
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Host messages: shown on stderr with BENCH_VERBOSE set.
int post_message(ClientData, Tcl_Interp*, int objc, Tcl_Obj* const objv[])
{
  if (getenv("BENCH_VERBOSE")) {
    std::string line;
    for (int i = 1; i < objc; ++i) line += std::string(i > 1 ? " " : "") + Tcl_GetString(objv[i]);
    fmt::print(stderr, "{}\n", line);
  }
  return TCL_OK;
}

double cpu_s()
{
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Samples of one step: medians of the wall and processor times, in ms.
struct TIMES {
  std::vector<double> walls, cpus;
  double wall0 = 0, cpu0 = 0;
  void start()
  {
    wall0 = bench_now_s();
    cpu0 = cpu_s();
  }
  void stop()
  {
    walls.push_back((bench_now_s() - wall0) * 1e3);
    cpus.push_back((cpu_s() - cpu0) * 1e3);
  }
  double wall() const { return median(walls); }
  double cpu() const { return median(cpus); }
  void print(const char* name, const char* tag) const
  {
    bench_figure(fmt::format("{}_{}", name, tag), wall(), "ms");
    bench_figure(fmt::format("{}_cpu_{}", name, tag), cpu(), "ms");
  }
};

// The host's commit command, timed: the snapshot write of the commit.
TIMES* g_write = nullptr;
int commit_fitter_netlist(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[])
{
  if (g_write) g_write->start();
  const ZHD_STATUS s = zhd_commit_fitter_netlist();
  if (g_write) g_write->stop();
  if (s) return TCL_OK;
  Tcl_SetObjResult(interp, Tcl_NewStringObj(s.error.c_str(), -1));
  return TCL_ERROR;
}

// Evaluates `eco <words...>`; true when it succeeded.
bool eco(Tcl_Interp* interp, const std::vector<std::string>& words)
{
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("eco", -1));
  for (const std::string& w : words) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(w.c_str(), -1));
  Tcl_IncrRefCount(list);
  const int code = Tcl_EvalObjEx(interp, list, TCL_EVAL_DIRECT);
  Tcl_DecrRefCount(list);
  if (code != TCL_OK) fmt::print(stderr, "bench_eco_commit: eco {} failed: {}\n", words.at(0), Tcl_GetStringResult(interp));
  return code == TCL_OK;
}

// The commit of one change that the figures eco_commit_one_change_* time
// (a function of its own, so that a profiler can collect it alone). Under
// callgrind started with --instr-atstart=no, only these commits are
// instrumented, and each one's profile is dumped on its own (one file per
// commit, the large design's first):
//   valgrind --tool=callgrind --instr-atstart=no bench_eco_commit 100000 1
[[gnu::noinline]] bool bench_commit_one_change(Tcl_Interp* interp)
{
  CALLGRIND_START_INSTRUMENTATION;
  const bool ok = eco(interp, {"commit_design"});
  CALLGRIND_STOP_INSTRUMENTATION;
  CALLGRIND_DUMP_STATS_AT("bench_commit_one_change");
  return ok;
}

// A placed LUT of the loaded design, the nth one in the atom list.
NLX_ATOM_NODE* pick_lut(size_t nth)
{
  size_t seen = 0;
  for (NLX_ATOM_NODE* n : TREN_ENV::get_env()->get_atom_netlist()->raw_nodes())
    if (n->is_lcell_comb() && n->is_placed() && seen++ == nth) return n;
  return nullptr;
}

// One change: the LUT leaves its site for a free one near its tile, and the
// connections are routed again.
bool move_one_lut(Tcl_Interp* interp, size_t nth)
{
  NLX_ATOM_NODE* lut = pick_lut(nth);
  if (!lut) return false;
  const std::string name = lut->get_string_hpath();
  DEV_LOCATION loc;
  TREN_ENV::get_env()->get_dev_device()->get_die_info()->get_location(lut->get_location_index(), &loc);
  const std::string box =
      fmt::format("X{} Y{} X{} Y{}", std::max(0, loc.x - 2), std::max(0, loc.y - 2), loc.x + 2, loc.y + 2);
  return eco(interp, {"unplace_node", name}) && eco(interp, {"place_node", name, box}) && eco(interp, {"legalize"});
}

struct FIGURES {
  double check_placement = 0;
  double check_netlist = 0;
  double commit = 0;
  double changes = 0;
};

// Builds, stores and loads a generated design of `atoms` atoms, measures,
// and drops it again.
bool measure(Tcl_Interp* interp, const fs::path& dir, const char* tag, size_t atoms, int repeats, FIGURES* out)
{
  double t0 = bench_now_s();
  // With BENCH_ECO_COMMIT_CACHE set, the stored project of each size is kept
  // there and copied on later runs instead of being generated again.
  const char* cache_root = getenv("BENCH_ECO_COMMIT_CACHE");
  const fs::path cache = cache_root ? fs::path(cache_root) / std::to_string(atoms) : fs::path();
  if (!cache.empty() && fs::exists(cache / "project")) {
    fs::copy(cache / "project", dir, fs::copy_options::recursive);
  } else {
    std::string error;
    auto project = bench_create_project(dir, error);
    if (!project) {
      fmt::print(stderr, "bench_eco_commit: {}\n", error);
      return false;
    }
    NLX_FIXTURE fx("ZX3L");
    NLX_GENERATE_OPTIONS opt;
    opt.atoms = atoms;
    opt.lut_inputs = 3;
    const NLX_GENERATE_REPORT rep = nlx_generate_design(fx, opt);
    if (!rep.error.empty()) {
      fmt::print(stderr, "bench_eco_commit: {}\n", rep.error);
      return false;
    }
    // The generator leaves some connections unrouted where the device is
    // crowded; they are cut, so that the stored design passes the routing
    // connectivity check.
    size_t cut = 0;
    for (NLX_ATOM_NODE* n : fx.netlist().raw_nodes())
      for (NLX_ATOM_ITERM* in : n->iterms())
        if (in->get_source() && fx.routing().raw_sink_records(in).empty()) {
          nlx_disconnect(in);
          ++cut;
        }
    bench_figure(fmt::format("eco_commit_design_cut_connections_{}", tag), double(cut), "count");
    if (ZHD_STATUS s = zhd_store_snapshot(project->database_folder("bench"), ZHD_SNAPSHOT_BASE::final, fx.design(), nullptr);
        !s) {
      fmt::print(stderr, "bench_eco_commit: {}\n", s.error);
      return false;
    }
    if (!cache.empty()) {
      fs::remove_all(cache);
      fs::create_directories(cache);
      fs::copy(dir, cache / "project", fs::copy_options::recursive);
    }
  }
  bench_figure(fmt::format("eco_commit_design_build_{}", tag), bench_now_s() - t0, "s");
  t0 = bench_now_s();
  if (ZHD_STATUS s = zhd_project_open((dir / "bench").string(), ""); !s) {
    fmt::print(stderr, "bench_eco_commit: {}\n", s.error);
    return false;
  }
  // The shell builds the design; the load then finds it in memory.
  ZHD_BUILD_OPTIONS build;
  build.snapshot = ZHD_SNAPSHOT_BASE::final;
  build.stage = "finalize";
  if (ZHD_STATUS s = zhd_create_fitter_netlist(build); !s) {
    fmt::print(stderr, "bench_eco_commit: {}\n", s.error);
    return false;
  }
  if (!eco(interp, {"load_design", "final"})) return false;
  bench_figure(fmt::format("eco_commit_design_load_{}", tag), bench_now_s() - t0, "s");
  bench_figure(fmt::format("eco_commit_design_atoms_{}", tag), double(TREN_ENV::get_env()->get_atom_netlist()->raw_nodes().size()),
         "count");

  // Wall time, and the process's processor time: on a loaded machine the
  // second tells the work from the wait.
  TIMES placement, netlist, postfit, commit, write, index, routing, routing_one, consistency, changes;
  for (int i = 0; i < repeats; ++i) {
    // The placement index built anew, as after a change of placement.
    index.start();
    PLACE_DB::get()->update(true);
    index.stop();
    placement.start();
    if (!check_placement()) fmt::print(stderr, "bench_eco_commit: the placement check failed\n");
    placement.stop();
    netlist.start();
    if (!run_check_netlist()) fmt::print(stderr, "bench_eco_commit: the netlist check failed\n");
    netlist.stop();
    // The routing connectivity check inside it, on its threads and on one.
    routing.start();
    if (!lur_check_routing(TREN_ENV::get_env()->get_nlx_design()).empty())
      fmt::print(stderr, "bench_eco_commit: the routing check failed\n");
    routing.stop();
    routing_one.start();
    lur_check_routing(TREN_ENV::get_env()->get_nlx_design(), 1);
    routing_one.stop();
    // The routing records' structure alone (inside the netlist check).
    consistency.start();
    if (!TREN_ENV::get_env()->get_routing()->check_consistency().empty())
      fmt::print(stderr, "bench_eco_commit: the routing records are not consistent\n");
    consistency.stop();
    postfit.start();
    if (!TREN_ENV::get_env()->run_x3n3_postfit()) fmt::print(stderr, "bench_eco_commit: the post-fit update failed\n");
    postfit.stop();
  }
  // The commit's checks over the whole design, once: from then on the
  // commits check what changed since (each change alone timed too).
  if (!run_commit_checks()) fmt::print(stderr, "bench_eco_commit: the checks failed\n");
  // The first commit after the load serialises the whole design (the
  // snapshot store keeps its image in pieces from then on); the later ones
  // serialise what their change touched.
  TIMES first;
  if (!move_one_lut(interp, 50)) fmt::print(stderr, "bench_eco_commit: the change failed\n");
  first.start();
  if (!eco(interp, {"commit_design"})) fmt::print(stderr, "bench_eco_commit: the commit failed\n");
  first.stop();
  first.print("eco_commit_first_after_load", tag);
  g_write = &write;
  for (int i = 0; i < repeats; ++i) {
    if (!move_one_lut(interp, (size_t(i) * 97 + 100) % (atoms / 2))) fmt::print(stderr, "bench_eco_commit: the change failed\n");
    changes.start();
    if (!changes_pass_checks()) fmt::print(stderr, "bench_eco_commit: the checks of the change alone did not pass\n");
    changes.stop();
    commit.start();
    if (!bench_commit_one_change(interp)) fmt::print(stderr, "bench_eco_commit: the commit failed\n");
    commit.stop();
  }
  g_write = nullptr;

  // The snapshot the commits stored (changes against the whole one the
  // design was built from) loaded, and the same design written whole and
  // loaded, back to back; the serialised design image alone.
  const std::string db = TREN_ENV::get_env()->get_database_folder();
  TIMES image, load_delta, store_whole, load_whole;
  uint64_t delta_bytes = 0;
  {
    ZHD_LOADED_SNAPSHOT probe;
    if (zhd_load_snapshot(db, ZHD_SNAPSHOT_BASE::final, &probe)) {
      const std::string folder = zhd_state_folder(db, probe.path);
      for (const char* f : {ZHD_NETLIST_FILE_NAME, ZHD_ROUTING_FILE_NAME}) {
        std::error_code ec;
        const uintmax_t n = fs::file_size(folder + "/" + f + ZHD_DELTA_SUFFIX, ec);
        if (!ec) delta_bytes += n;
      }
    }
  }
  bench_figure(fmt::format("eco_commit_delta_bytes_{}", tag), double(delta_bytes), "bytes");
  for (int i = 0; i < repeats; ++i) {
    image.start();
    const std::string bytes = nlx_design_to_image(TREN_ENV::get_env()->get_nlx_design());
    image.stop();
    if (i == 0) bench_figure(fmt::format("eco_commit_design_image_bytes_{}", tag), double(bytes.size()), "bytes");
    ZHD_LOADED_SNAPSHOT loaded;
    load_delta.start();
    if (!zhd_load_snapshot(db, ZHD_SNAPSHOT_BASE::final, &loaded))
      fmt::print(stderr, "bench_eco_commit: the load failed\n");
    load_delta.stop();
  }
  for (int i = 0; i < repeats; ++i) {
    const CFG_SCOPED_VALUE whole("zhd_snapshot_deltas", "off");
    store_whole.start();
    if (!zhd_store_snapshot(db, ZHD_SNAPSHOT_BASE::final, TREN_ENV::get_env()->get_nlx_design(), nullptr))
      fmt::print(stderr, "bench_eco_commit: the whole store failed\n");
    store_whole.stop();
    ZHD_LOADED_SNAPSHOT loaded;
    load_whole.start();
    if (!zhd_load_snapshot(db, ZHD_SNAPSHOT_BASE::final, &loaded))
      fmt::print(stderr, "bench_eco_commit: the load failed\n");
    load_whole.stop();
  }
  // The same kind of change committed with every snapshot written whole, as
  // before snapshots were stored as changes (no delta, no chunk index).
  TIMES commit_whole;
  for (int i = 0; i < repeats; ++i) {
    const CFG_SCOPED_VALUE whole("zhd_snapshot_delta_min_bytes", std::to_string(std::numeric_limits<int>::max()));
    if (!move_one_lut(interp, (size_t(i) * 89 + 300) % (atoms / 2)))
      fmt::print(stderr, "bench_eco_commit: the change failed\n");
    commit_whole.start();
    if (!eco(interp, {"commit_design"})) fmt::print(stderr, "bench_eco_commit: the commit failed\n");
    commit_whole.stop();
  }
  commit_whole.print("eco_commit_one_change_written_whole", tag);
  // The same kind of change committed with the design serialised whole and
  // compared with the base chunk by chunk (ini zhd_snapshot_pieces off), as
  // before the image was kept in pieces; then the kept image again, and a
  // change committed from it with every image brought in step checked
  // against the whole image (ini zhd_snapshot_check_pieces).
  TIMES commit_serialised;
  for (int i = 0; i < repeats; ++i) {
    const CFG_SCOPED_VALUE whole("zhd_snapshot_pieces", "off");
    if (!move_one_lut(interp, (size_t(i) * 83 + 500) % (atoms / 2)))
      fmt::print(stderr, "bench_eco_commit: the change failed\n");
    commit_serialised.start();
    if (!eco(interp, {"commit_design"})) fmt::print(stderr, "bench_eco_commit: the commit failed\n");
    commit_serialised.stop();
  }
  commit_serialised.print("eco_commit_one_change_serialised_whole", tag);
  {
    const CFG_SCOPED_VALUE check("zhd_snapshot_check_pieces", "on");
    for (int i = 0; i < 2; ++i) {
      if (!move_one_lut(interp, (size_t(i) * 71 + 700) % (atoms / 2)))
        fmt::print(stderr, "bench_eco_commit: the change failed\n");
      if (!eco(interp, {"commit_design"}))
        fmt::print(stderr, "bench_eco_commit: the commit checked against the whole image failed\n");
    }
  }
  image.print("eco_commit_design_image", tag);
  load_delta.print("eco_commit_snapshot_load_delta", tag);
  store_whole.print("eco_commit_snapshot_store_whole", tag);
  load_whole.print("eco_commit_snapshot_load_whole", tag);
  bench_figure(fmt::format("eco_commit_snapshot_load_delta_to_whole_{}", tag), load_delta.cpu() / load_whole.cpu(),
               "x");

  out->check_placement = placement.wall();
  out->check_netlist = netlist.wall();
  out->commit = commit.wall();
  out->changes = changes.cpu();
  index.print("eco_place_index_build", tag);
  placement.print("eco_check_placement", tag);
  netlist.print("eco_check_netlist", tag);
  routing.print("eco_check_routing", tag);
  routing_one.print("eco_check_routing_one_thread", tag);
  consistency.print("eco_check_routing_consistency", tag);
  changes.print("eco_check_changes", tag);
  bench_figure(fmt::format("eco_checks_{}", tag), placement.wall() + netlist.wall(), "ms");
  bench_figure(fmt::format("eco_checks_cpu_{}", tag), placement.cpu() + netlist.cpu(), "ms");
  postfit.print("eco_x3n3_postfit", tag);
  commit.print("eco_commit_one_change", tag);
  write.print("eco_commit_snapshot_write", tag);

  eco(interp, {"unload_design"});
  zhd_delete_fitter_netlist();
  static_cast<void>(zhd_project_close(false));  // the run is over: nothing left to keep
  fs::remove_all(dir);
  return true;
}

}  // namespace

int main(int argc, char** argv)
{
  const size_t large = argc > 1 ? size_t(std::stoul(argv[1])) : 100000;
  const int repeats = argc > 2 ? std::max(1, std::stoi(argv[2])) : 3;
  Tcl_FindExecutable(argv[0]);
  Tcl_Interp* interp = Tcl_CreateInterp();
  for (const char* command : {"post_message", "load_package", "write_fitter_report"})
    Tcl_CreateObjCommand(interp, command, post_message, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "commit_fitter_netlist", commit_fitter_netlist, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "eco", plek_eco_command, nullptr, nullptr);
  obik_set_interpreter(interp);
  msg_set_printing(getenv("BENCH_VERBOSE") != nullptr);

  const fs::path dir = fs::temp_directory_path() / fmt::format("bench_eco_commit_{}", ::getpid());
  fs::remove_all(dir);
  FIGURES fig[2];
  const size_t sizes[2] = {large, large / 10};
  const char* tags[2] = {"large", "small"};
  int status = 0;
  for (int k = 0; k < 2 && status == 0; ++k)
    if (!measure(interp, dir, tags[k], sizes[k], repeats, &fig[k])) status = 1;
  if (status == 0) {
    bench_figure("eco_check_placement_ratio_large_to_small", fig[0].check_placement / fig[1].check_placement, "x");
    bench_figure("eco_check_netlist_ratio_large_to_small", fig[0].check_netlist / fig[1].check_netlist, "x");
    bench_figure("eco_commit_one_change_ratio_large_to_small", fig[0].commit / fig[1].commit, "x");
    bench_figure("eco_check_changes_cpu_ratio_large_to_small", fig[0].changes / fig[1].changes, "x");
  }
  obik_set_interpreter(nullptr);
  Tcl_DeleteInterp(interp);
  fs::remove_all(dir);
  return status;
}
