// Placement-word figures on a large generated design loaded as an ECO
// design: the time of `eco place_node` for a LUT taken out of its place, in a
// box around its old tile and anywhere (the rings from its neighbours'
// centroid), each trial legalised, and of `eco place_ff` for a LUT moved
// away from its neighbours (the timing-driven search, 20 timed trials), also
// after 50 place_all words whose routing is still pending. Goal: place_node
// under 100 ms. Prints "name value unit".
//
//   bench_place_node [atoms] [repeats]
#include <tcl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_common.h"

#include "cfg/cfg.h"
#include "dev/dev.h"
#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_assignments.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"
#include "zhd/zhd_snapshot_files.h"

namespace {

namespace fs = std::filesystem;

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

// A placed LUT of the generated design near the middle of its atom list.
NLX_ATOM_NODE* pick_lut(size_t nth)
{
  size_t seen = 0;
  for (NLX_ATOM_NODE* n : TREN_ENV::get_env()->get_atom_netlist()->raw_nodes())
    if (n->is_lcell_comb() && n->is_placed() && seen++ == nth) return n;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
  const size_t atoms = argc > 1 ? size_t(std::stoul(argv[1])) : 100000;
  const int repeats = argc > 2 ? std::stoi(argv[2]) : 5;
  Tcl_FindExecutable(argv[0]);
  Tcl_Interp* interp = Tcl_CreateInterp();
  for (const char* command : {"post_message", "load_package"}) Tcl_CreateObjCommand(interp, command, quiet, nullptr, nullptr);
  obik_set_interpreter(interp);
  msg_set_printing(false);

  const fs::path dir = fs::temp_directory_path() / fmt::format("bench_place_node_{}", ::getpid());
  fs::remove_all(dir);
  double t0 = bench_now_s();
  {
    std::string error;
    auto project = bench_create_project(dir, error);
    if (!project) {
      fmt::print(stderr, "bench_place_node: {}\n", error);
      return 1;
    }
    NLX_FIXTURE fx("ZX3L");
    NLX_GENERATE_OPTIONS opt;
    opt.atoms = atoms;
    opt.lut_inputs = 3;
    const NLX_GENERATE_REPORT rep = nlx_generate_design(fx, opt);
    if (!rep.error.empty()) {
      fmt::print(stderr, "bench_place_node: {}\n", rep.error);
      return 1;
    }
    bench_figure("place_node_design_atoms", double(rep.atoms), "count");
    if (ZHD_STATUS s = zhd_store_snapshot(project->database_folder("bench"), ZHD_SNAPSHOT_BASE::final, fx.design(), nullptr);
        !s) {
      fmt::print(stderr, "bench_place_node: {}\n", s.error);
      return 1;
    }
  }
  if (ZHD_STATUS s = zhd_project_open((dir / "bench").string(), ""); !s) {
    fmt::print(stderr, "bench_place_node: {}\n", s.error);
    return 1;
  }
  ZHD_BUILD_OPTIONS o;
  o.snapshot = ZHD_SNAPSHOT_BASE::final;
  o.stage = "finalize";
  if (ZHD_STATUS s = zhd_create_fitter_netlist(o); !s) {
    fmt::print(stderr, "bench_place_node: {}\n", s.error);
    return 1;
  }
  init_eco_state(snapshot_enum_from_name(ZHD_ROOT::get().get_current_snapshot_name()));
  bench_figure("place_node_design_load", bench_now_s() - t0, "s");

  // The first implement that routes sets up the router: one move and its
  // legalisation, kept out of the figures.
  t0 = bench_now_s();
  if (NLX_ATOM_NODE* warm = pick_lut(10)) {
    word(interp, {"unplace_node", warm->get_string_hpath()});
    word(interp, {"place_node", warm->get_string_hpath()});
    word(interp, {"legalize"});
  }
  bench_figure("place_node_router_setup", (bench_now_s() - t0) * 1e3, "ms");

  double place_total = 0, core_total = 0;
  int core_placed = 0;
  double ff_total = 0;
  int placed = 0, ff_placed = 0;
  for (int i = 0; i < repeats; ++i) {
    NLX_ATOM_NODE* lut = pick_lut(size_t(i) * 97 + 1000);
    if (!lut) break;
    const std::string name = lut->get_string_hpath();
    DEV_LOCATION loc;
    TREN_ENV::get_env()->get_dev_device()->get_die_info()->get_location(lut->get_location_index(), &loc);
    // Near its old tile: the box form of place_node.
    const std::string box = fmt::format("X{} Y{} X{} Y{}", std::max(0, loc.x - 2), std::max(0, loc.y - 2), loc.x + 2,
                                        loc.y + 2);
    word(interp, {"unplace_node", name});
    t0 = bench_now_s();
    placed += word(interp, {"place_node", name, box});
    place_total += bench_now_s() - t0;
    word(interp, {"legalize"});
    // Anywhere: from the centre of the device outwards.
    word(interp, {"unplace_node", name});
    t0 = bench_now_s();
    core_placed += word(interp, {"place_node", name});
    core_total += bench_now_s() - t0;
    word(interp, {"legalize"});

    word(interp, {"move_node", name, "X130Y50X140Y58"});
    word(interp, {"legalize"});
    t0 = bench_now_s();
    ff_placed += word(interp, {"place_ff", name, "0", "20"});
    ff_total += bench_now_s() - t0;
  }
  // place_ff of LUTs that already sit well (most trials are no better and
  // are taken back), on the loaded design and again after fifty LUTs were
  // taken out and put back by place_all with their routing left pending (no
  // legalisation): the second should cost what the first does, not grow
  // with the pending work.
  auto in_place_ff = [&]() {
    double total = 0;
    for (int i = 0; i < repeats; ++i)
      if (NLX_ATOM_NODE* lut = pick_lut(size_t(i) * 89 + 5000)) {
        t0 = bench_now_s();
        word(interp, {"place_ff", lut->get_string_hpath(), "0", "20"});
        total += bench_now_s() - t0;
      }
    return repeats > 0 ? total / repeats * 1e3 : 0.0;
  };
  const double ff_in_place = in_place_ff();
  for (int i = 0; i < 50; ++i)
    if (NLX_ATOM_NODE* lut = pick_lut(size_t(i) * 31 + 3000)) {
      word(interp, {"unplace_node", lut->get_string_hpath()});
      word(interp, {"place_all"});
    }
  const double ff_in_place_pending = in_place_ff();
  if (repeats > 0) {
    bench_figure("place_ff_20_trials_in_place_time", ff_in_place, "ms");
    bench_figure("place_ff_20_trials_in_place_after_50_place_all_time", ff_in_place_pending, "ms");
    bench_figure("place_node_time", place_total / repeats * 1e3, "ms");
    bench_figure("place_node_placed", placed, "count");
    bench_figure("place_node_core_time", core_total / repeats * 1e3, "ms");
    bench_figure("place_node_core_placed", core_placed, "count");
    bench_figure("place_ff_20_trials_time", ff_total / repeats * 1e3, "ms");
    bench_figure("place_ff_placed", ff_placed, "count");
  }

  reset_eco_lur();
  reset_eco_state();
  clear_name_lookup();
  zhd_delete_fitter_netlist();
  static_cast<void>(zhd_project_close(false));  // the run is over: nothing left to keep
  obik_set_interpreter(nullptr);
  Tcl_DeleteInterp(interp);
  fs::remove_all(dir);
  return 0;
}
