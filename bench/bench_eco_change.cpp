// One ECO change at interactive speed: a LUT input given another driver on a
// generated design loaded at the final snapshot as the ECO flow loads it
// (timing netlist and port-map bundle present), then undone. Measured on a
// design of `large` atoms and on one ten times smaller, on ZX3L:
//
//   eco_change_engine_*   the edit engine alone: disconnect and connect, then
//                         implement (legality, route, port map, timing), then
//                         the restore of the checkpoint taken before;
//   eco_change_word_*     the same change through the edit words: the
//                         connection word with its legalisation, and `undo`
//                         (which also rebuilds the name lookup);
//   eco_change_slack_map_* the design's worst-slack map after a change (only
//                         the endpoints the change reached), and the same map
//                         built from every endpoint, as it was after every
//                         change before the map was kept per endpoint.
//
// Medians over the changes, in milliseconds of the thread's CPU time, with
// the ratio large/small.
// With --circuits DIR the two designs are instead public circuits side by
// side (the BLIF circuits of DIR, copied until the design holds the atoms,
// registers on one clock "clk" of 1 ns), compiled wire-only on ZX3L
// (`fit_timing_driven=off`) by the suite's programs, and the figures are
// named eco_change_circuits_*. With --keep DIR the compiled projects stay in
// DIR and are taken from there by the next run with the same folder (the
// compile of the large design takes minutes).
// The first implement of the engine (router set-up, the port map brought in
// step once) is kept out of the figures and reported on its own. The goal:
// under 10 ms per change and per undo at 100k atoms, within 2x of 10k.
// Prints "name value unit".
//
//   bench_eco_change [large_atoms] [changes] [--circuits DIR [--keep DIR]] [--only small|large]
//
// --only measures one of the two designs. The word's changes but the first
// run with callgrind's instrumentation on (valgrind --tool=callgrind
// --instr-atstart=no counts the instructions of those changes alone, and
// runs the rest at a fraction of callgrind's cost).
//   BENCH_VERBOSE=1   the reason of every change the engine refused, on stderr
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include "bench_common.h"
#ifdef ZORVANT_BIN_DIR
#include "bench_blif_gen.h"
#include "bench_dnc_circuits.h"
#include "bench_process.h"
#endif

#include "lur/lur.h"
#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_commit.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "timing/kem.h"
#include "timing/sta.h"
#include "zhd/zhd_assignments.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"
#include "zhd/zhd_snapshot_files.h"

namespace {

namespace fs = std::filesystem;

// CPU time of this thread: the figures of one change hold still on a busy
// machine, where wall time also counts the waits for a core.
double cpu_s()
{
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

int quiet(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) { return TCL_OK; }

// Runs one eco word through the dispatcher; true when it succeeded.
bool word(Tcl_Interp* interp, const std::vector<std::string>& words)
{
  std::vector<Tcl_Obj*> objv{Tcl_NewStringObj("eco", -1)};
  for (const std::string& w : words) objv.push_back(Tcl_NewStringObj(w.c_str(), -1));
  for (Tcl_Obj* o : objv) Tcl_IncrRefCount(o);
  OBIK_ARGS args;
  bool help = false;
  bool ok = process_eco_arguments(&args, &help, int(objv.size()), objv.data()) == TCL_OK &&
            PLEK_ECO_LUR::process_command(words.at(0), interp, args);
  for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
  return ok;
}

// A routed LUT input and another driver it can take: the driver of a sibling
// input of the same LUT (so the change stays local, as an ECO does).
struct CHANGE {
  NLX_ATOM_ITERM* sink;
  NLX_ATOM_OTERM* other_driver;
};

std::vector<CHANGE> pick_changes(NLX_ATOM_NETLIST& netlist, const NLX_RE_ROUTING& rt, size_t count)
{
  std::vector<NLX_ATOM_NODE*> luts;
  for (NLX_ATOM_NODE* n : netlist.raw_nodes())
    if (n->is_lcell_comb() && n->is_placed()) luts.push_back(n);
  std::vector<CHANGE> out;
  std::mt19937 rng(11);
  for (size_t tries = 0; out.size() < count && tries < count * 100 && !luts.empty(); ++tries) {
    NLX_ATOM_NODE* n = luts[rng() % luts.size()];
    auto ins = n->iterms();
    if (ins.size() < 2) continue;
    NLX_ATOM_ITERM* s = ins[rng() % ins.size()];
    NLX_ATOM_ITERM* sib = ins[rng() % ins.size()];
    if (s == sib || !s->get_source() || !sib->get_source() || s->get_source() == sib->get_source()) continue;
    if (rt.raw_sink_records(s).empty() || s->get_source()->get_my_node()->is_port()) continue;
    out.push_back({s, sib->get_source()});
  }
  return out;
}

std::string load_stored_design(const fs::path& project, double* load_s);

// Writes a generated design of `atoms` atoms as the final snapshot of a new
// project at `dir` (one clock "clk" of 1 ns on every register, as a global),
// and loads it as the ECO flow does. Empty on success, else why not.
std::string load_generated_design(const fs::path& dir, size_t atoms, double* build_s, double* load_s)
{
  double t0 = bench_now_s();
  {
    ZHD_STATUS status;
    auto project = ZHD_PROJECT::create((dir / "bench").string(), "bench", true, &status);
    if (!project) return status.error;
    project->assignments().set_global(ZHD_DEVICE, "ZX3L");
    project->assignments().set_instance(ZHD_CLOCK_PERIOD, "1000", "clk");
    project->mark_assignments_modified();
    if (ZHD_STATUS s = project->export_assignments(); !s) return s.error;
    NLX_FIXTURE fx("ZX3L");
    if (!fx.ok()) return fx.error();
    NLX_GENERATE_OPTIONS opt;
    opt.atoms = atoms;
    opt.lut_inputs = 3;
    const NLX_GENERATE_REPORT rep = nlx_generate_design(fx, opt);
    if (!rep.error.empty()) return rep.error;
    NLX_ATOM_NODE* clk = NLX_ATOM_FACTORY::create_boundary_port(fx.design().family(), true);
    clk->set_instance_name(fx.netlist().get_namespace()->create_instance_name_from_path("clk"));
    fx.netlist().add_node(clk);
    std::vector<NLX_ATOM_NODE*> regs;
    for (NLX_ATOM_NODE* a : fx.netlist().raw_nodes())
      if (a->is_ff()) regs.push_back(a);
    for (NLX_ATOM_NODE* r : regs)
      if (NLX_ATOM_ITERM* t = fx.connect(clk, r, NLX_IPORT::CLK)) t->set_global(NLX_GLOBAL_CONNECT);
    *build_s = bench_now_s() - t0;
    if (ZHD_STATUS s = zhd_store_snapshot(project->database_folder("bench"), ZHD_SNAPSHOT_BASE::final, fx.design(), nullptr);
        !s)
      return s.error;
  }
  return load_stored_design(dir / "bench", load_s);
}

// Loads the final snapshot of the project `project` as the ECO flow does.
// Empty on success, else why not.
std::string load_stored_design(const fs::path& project, double* load_s)
{
  const double t0 = bench_now_s();
  if (ZHD_STATUS s = zhd_project_open(project.string(), ""); !s) return s.error;
  ZHD_BUILD_OPTIONS o;
  o.snapshot = ZHD_SNAPSHOT_BASE::final;
  o.stage = "finalize";
  if (ZHD_STATUS s = zhd_create_fitter_netlist(o); !s) return s.error;
  const int snapshot = snapshot_enum_from_name(ZHD_ROOT::get().get_current_snapshot_name());
  init_eco_state(snapshot);
  // What `eco load_design` does after loading: timing, the port map of the
  // final snapshot, one implement with nothing pending and a clean history.
  TREN_ENV* env = TREN_ENV::get_env();
  finish_eco_load_design(snapshot, KEM_MANAGER::get()->get_kem_netlist(), env, true, false);
  if (!env->wiv_is_on()) return "the design has no timing: " + env->last_error();
  PLEK_ECO_LUR* context = PLEK_ECO_LUR::get_instance();
  context->engine().implement(LUR_IMPLEMENT_ARGS{});
  context->clear_checkpoint_data();
  *load_s = bench_now_s() - t0;
  return "";
}

#ifdef ZORVANT_BIN_DIR
// Public circuits of `circuits` side by side, `atoms` atoms, compiled
// wire-only on ZX3L into project "p" of `dir` (kept from an earlier run when
// its final snapshot is there). Empty on success, else why not.
std::string compile_circuits(const fs::path& dir, const fs::path& circuits, size_t atoms, double* build_s)
{
  if (fs::exists(dir / "compiled")) return "";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const double t0 = bench_now_s();
  const BENCH_SIDE_BY_SIDE made = bench_side_by_side(circuits, atoms, "clk");
  if (!made.error.empty()) return made.error;
  bench_write_file(dir / "design.blif", blif_text(made.netlist));
  const std::string bin = ZORVANT_BIN_DIR;
  const std::string fit = bench_quote(bin + "/zorvant_fit");
  const std::string script = std::string(ZORVANT_SOURCE_DIR) + "/scripts/blif-project.tcl";
  for (const auto& [step, command] : std::vector<std::pair<const char*, std::string>>{
           {"making the project",
            fit + " -t " + bench_quote(script) + " p design.blif ZX3L clk 1000 fit_timing_driven=off"},
           {"synthesis", bench_quote(bin + "/zorvant_syn") + " p"},
           {"the compile", fit + " p"}})
    if (const BENCH_RUN r = bench_run_shell(dir, command); r.code != 0)
      return fmt::format("{} failed (exit {}):\n{}", step, r.code, r.out);
  *build_s = bench_now_s() - t0;
  bench_write_file(dir / "compiled", std::to_string(made.atoms) + "\n");
  return "";
}
#endif

void unload(const fs::path& dir, bool keep)
{
  reset_eco_lur();
  reset_eco_state();
  clear_name_lookup();
  zhd_delete_fitter_netlist();
  static_cast<void>(zhd_project_close(false));  // the run is over: nothing left to keep
  if (!keep) fs::remove_all(dir);
}

struct FIGURES {
  double engine_change_ms = 0;  // disconnect, connect, implement
  double engine_restore_ms = 0;
  double word_change_ms = 0;    // the connection word with its legalisation
  double word_undo_ms = 0;
  double slack_map_ms = 0;       // after a change
  double slack_map_full_ms = 0;  // from every endpoint
  size_t failures = 0;
};

FIGURES measure(Tcl_Interp* interp, const std::string& tag, size_t count)
{
  FIGURES f;
  TREN_ENV* env = TREN_ENV::get_env();
  std::vector<CHANGE> changes = pick_changes(*env->get_atom_netlist(), *env->get_routing(), count + 1);
  if (changes.size() < 2) return f;
  LUR& eng = PLEK_ECO_LUR::get_instance()->engine();
  auto change = [&](const CHANGE& c) {
    LUR_CONNECTION conn = eng.disconnect(c.sink, true);
    conn.driver = c.other_driver->get_logical_port();
    return eng.connect(conn);
  };
  {
    // The first implement with work sets the router up.
    const LUR_CHECKPOINT_ID id = eng.get_checkpoint_id();
    change(changes.front());
    const double t0 = cpu_s();
    eng.implement(LUR_IMPLEMENT_ARGS{});
    bench_figure(fmt::format("eco_change_first_implement_{}", tag), (cpu_s() - t0) * 1e3, "ms");
    eng.restore_checkpoint(id);
  }
  changes.erase(changes.begin());

  std::vector<double> change_ms, restore_ms, map_ms, map_full_ms;
  KEM_NETLIST* kem = KEM_MANAGER::get()->get_kem_netlist();
  for (const CHANGE& c : changes) {
    const LUR_CHECKPOINT_ID id = eng.get_checkpoint_id();
    double t0 = cpu_s();
    change(c);
    const LUR_RESULT result = eng.implement(LUR_IMPLEMENT_ARGS{});
    const bool ok = result.ok();
    change_ms.push_back((cpu_s() - t0) * 1e3);
    // Why a change was refused (the router's own words), with BENCH_VERBOSE.
    if (!ok && getenv("BENCH_VERBOSE")) fmt::print(stderr, "bench_eco_change: {}: {}\n", tag, result.message);
    if (kem) {
      t0 = cpu_s();
      sta_get_wns_map(kem);
      map_ms.push_back((cpu_s() - t0) * 1e3);
      // The same analyses asked again: the next map is built from every endpoint.
      kem->set_analysis(kem->analyses_long_paths(), kem->analyses_short_paths());
      t0 = cpu_s();
      sta_get_wns_map(kem);
      map_full_ms.push_back((cpu_s() - t0) * 1e3);
    }
    t0 = cpu_s();
    eng.restore_checkpoint(id);
    restore_ms.push_back((cpu_s() - t0) * 1e3);
    f.failures += !ok;
  }
  f.engine_change_ms = bench_median(change_ms);
  f.engine_restore_ms = bench_median(restore_ms);
  f.slack_map_ms = bench_median(map_ms);
  f.slack_map_full_ms = bench_median(map_full_ms);

  change_ms.clear();
  restore_ms.clear();
  for (const CHANGE& c : changes) {
    const std::string port = nlx_input_port_name(c.sink->get_port_type());
    const std::string to = c.sink->get_my_node()->get_string_hpath();
    const std::string from = c.other_driver->get_my_node()->get_string_hpath();
    double t0 = cpu_s();
    // The first word also builds what a process makes once (name tables).
    const bool counted = &c != &changes.front();
    if (counted) CALLGRIND_START_INSTRUMENTATION;
    const bool ok = word(interp, {"__legacy_make_connection", from, to, port});
    if (counted) CALLGRIND_STOP_INSTRUMENTATION;
    change_ms.push_back((cpu_s() - t0) * 1e3);
    f.failures += !ok;
    if (!ok) continue;
    t0 = cpu_s();
    word(interp, {"undo"});
    restore_ms.push_back((cpu_s() - t0) * 1e3);
  }
  f.word_change_ms = bench_median(change_ms);
  f.word_undo_ms = bench_median(restore_ms);
  return f;
}

}  // namespace

int main(int argc, char** argv)
{
  std::vector<std::string> positional;
  fs::path circuits, keep;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--circuits" && i + 1 < argc)
      circuits = argv[++i];
    else if (a == "--only" && i + 1 < argc &&
             (std::string(argv[i + 1]) == "small" || std::string(argv[i + 1]) == "large"))
      only = argv[++i];
    else if (a == "--keep" && i + 1 < argc)
      keep = argv[++i];
    else if (!a.empty() && a[0] != '-')
      positional.push_back(a);
    else {
      fmt::print(
          stderr,
          "usage: bench_eco_change [large_atoms] [changes] [--circuits DIR [--keep DIR]] [--only small|large]\n");
      return 2;
    }
  }
  const size_t large = positional.size() > 0 ? size_t(std::stoul(positional[0])) : 100000;
  // The router's search differs from change to change: enough of them for a
  // steady median.
  const size_t count = positional.size() > 1 ? size_t(std::stoul(positional[1])) : 200;
#ifndef ZORVANT_BIN_DIR
  if (!circuits.empty()) {
    fmt::print(stderr, "bench_eco_change: built without the suite's programs: no --circuits\n");
    return 2;
  }
#endif
  if (!circuits.empty() && !fs::is_directory(circuits)) {
    fmt::print("bench_eco_change: skipped: no circuits at {}\n", circuits.string());
    return 0;
  }
  const std::string prefix = circuits.empty() ? "eco_change" : "eco_change_circuits";
  Tcl_FindExecutable(argv[0]);
  Tcl_Interp* interp = Tcl_CreateInterp();
  for (const char* command : {"post_message", "load_package"}) Tcl_CreateObjCommand(interp, command, quiet, nullptr, nullptr);
  obik_set_interpreter(interp);
  msg_set_printing(false);

  const size_t sizes[2] = {large / 10, large};
  const char* tags[2] = {"small", "large"};
  FIGURES fig[2];
  for (int k = 0; k < 2; ++k) {
    if (!only.empty() && only != tags[k]) continue;
    const fs::path dir = !keep.empty()
                             ? keep / fmt::format("{}_{}", prefix, sizes[k])
                             : fs::temp_directory_path() / fmt::format("bench_eco_change_{}_{}", ::getpid(), k);
    double build_s = 0, load_s = 0;
    std::string why;
    if (circuits.empty()) {
      fs::remove_all(dir);
      why = load_generated_design(dir, sizes[k], &build_s, &load_s);
    }
#ifdef ZORVANT_BIN_DIR
    else {
      why = compile_circuits(dir, circuits, sizes[k], &build_s);
      if (why.empty()) why = load_stored_design(dir / "p", &load_s);
    }
#endif
    if (!why.empty()) {
      fmt::print(stderr, "bench_eco_change: {}\n", why);
      return 1;
    }
    const std::string tag = circuits.empty() ? std::string(tags[k]) : fmt::format("circuits_{}", tags[k]);
    bench_figure(fmt::format("eco_change_design_atoms_{}", tag), double(sizes[k]), "count");
    bench_figure(fmt::format("eco_change_design_build_{}", tag), build_s, "s");
    bench_figure(fmt::format("eco_change_design_load_{}", tag), load_s, "s");
    fig[k] = measure(interp, tag, count);
    bench_figure(fmt::format("eco_change_engine_implement_{}", tag), fig[k].engine_change_ms, "ms");
    bench_figure(fmt::format("eco_change_engine_restore_{}", tag), fig[k].engine_restore_ms, "ms");
    bench_figure(fmt::format("eco_change_word_make_connection_{}", tag), fig[k].word_change_ms, "ms");
    bench_figure(fmt::format("eco_change_word_undo_{}", tag), fig[k].word_undo_ms, "ms");
    bench_figure(fmt::format("eco_change_slack_map_{}", tag), fig[k].slack_map_ms, "ms");
    bench_figure(fmt::format("eco_change_slack_map_full_{}", tag), fig[k].slack_map_full_ms, "ms");
    bench_figure(fmt::format("eco_change_failures_{}", tag), double(fig[k].failures), "count");
    unload(dir, !keep.empty());
  }
  auto ratio = [&](double FIGURES::*field, const char* name) {
    if (fig[0].*field > 0)
      bench_figure(fmt::format("{}_{}_ratio_large_to_small", prefix, name), fig[1].*field / (fig[0].*field), "x");
  };
  ratio(&FIGURES::engine_change_ms, "engine_implement");
  ratio(&FIGURES::engine_restore_ms, "engine_restore");
  ratio(&FIGURES::word_change_ms, "word_make_connection");
  ratio(&FIGURES::word_undo_ms, "word_undo");
  ratio(&FIGURES::slack_map_ms, "slack_map");
  ratio(&FIGURES::slack_map_full_ms, "slack_map_full");
  obik_set_interpreter(nullptr);
  Tcl_DeleteInterp(interp);
  return 0;
}
