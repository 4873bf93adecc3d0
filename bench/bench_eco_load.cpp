// ECO load figures: `eco load_design final` of a placed and routed
// generated design on ZX3L, through the shell as a user runs it (the host
// builds the fitter netlist from the stored snapshot, then the post-load
// steps run). The first load of the process builds the device; later loads
// of a design on the same device reuse it. Goal: under 2 s in all for 100k
// atoms. Prints "name value unit"; the repeated figures are medians.
//
//   bench_eco_load [atoms] [repeats] [folder]
//
// With a folder, the project is kept there and used again by the next run
// with the same folder (the generated design takes minutes to make).
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_common.h"

#include "dev/dev.h"
#include "host_shell.h"
#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "zhd/zhd_assignments.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"
#include "zhd/zhd_snapshot_files.h"

namespace {

namespace fs = std::filesystem;

// Evaluates a script; false (with the reason on stderr) when it fails.
bool eval(Tcl_Interp* interp, const std::string& script)
{
  if (Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL) == TCL_OK) return true;
  fmt::print(stderr, "bench_eco_load: {}: {}\n", script, Tcl_GetStringResult(interp));
  return false;
}

// Stores a generated design of `atoms` atoms as snapshot final of a new
// project; the device it was made on is dropped again afterwards.
bool make_project(const fs::path& dir, size_t atoms)
{
  std::string error;
  auto project = bench_create_project(dir, error);
  if (!project) {
    fmt::print(stderr, "bench_eco_load: {}\n", error);
    return false;
  }
  NLX_FIXTURE fx("ZX3L");
  NLX_GENERATE_OPTIONS opt;
  opt.atoms = atoms;
  opt.lut_inputs = 3;
  const NLX_GENERATE_REPORT rep = nlx_generate_design(fx, opt);
  if (!rep.error.empty()) {
    fmt::print(stderr, "bench_eco_load: {}\n", rep.error);
    return false;
  }
  bench_figure("eco_load_design_atoms", double(rep.atoms), "count");
  if (ZHD_STATUS s = zhd_store_snapshot(project->database_folder("bench"), ZHD_SNAPSHOT_BASE::final, fx.design(), nullptr);
      !s) {
    fmt::print(stderr, "bench_eco_load: {}\n", s.error);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv)
{
  const size_t atoms = argc > 1 ? size_t(std::stoul(argv[1])) : 100000;
  const int repeats = argc > 2 ? std::max(1, std::stoi(argv[2])) : 5;
  const bool keep = argc > 3;
  const fs::path dir = keep ? fs::path(argv[3]) : fs::temp_directory_path() / fmt::format("bench_eco_load_{}", ::getpid());
  if (!keep) fs::remove_all(dir);
  if (!fs::exists(dir / "bench.zpf") && !make_project(dir, atoms)) return 1;
  // The process starts over without a device, as a new shell would.
  HWM_UTILITY::clear_current_device();
  HWM_UTILITY::clear_device_cache();

  std::string error;
  Tcl_Interp* interp = zorvant::host::create_shell(argv[0], &error);
  if (!interp) {
    fmt::print(stderr, "bench_eco_load: cannot start Tcl: {}\n", error);
    return 1;
  }
  zorvant::host::set_library_path(PLEK_LIBRARY_PATH);
  msg_set_printing(false);
  int status = 0;
  Tcl_Obj* project = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, project, Tcl_NewStringObj("project_open", -1));
  Tcl_ListObjAppendElement(nullptr, project, Tcl_NewStringObj((dir / "bench").c_str(), -1));
  Tcl_IncrRefCount(project);
  if (!eval(interp, Tcl_GetString(project)) || !eval(interp, "load_package eco")) status = 1;
  Tcl_DecrRefCount(project);

  std::vector<double> again;
  for (int round = 0; status == 0 && round <= repeats; ++round) {
    const double t0 = bench_now_s();
    if (!eval(interp, "eco load_design final")) {
      status = 1;
      break;
    }
    const double t = bench_now_s() - t0;
    if (round == 0) {
      bench_figure(fmt::format("eco_load_design_{}k_first", atoms / 1000), t, "s");
      if (const DEV_DEVICE* device = TREN_ENV::get_env()->get_dev_device())
        bench_figure("eco_load_design_device_build",
                     device->get_build_seconds() + device->get_route_graph_build_seconds(), "s");
    } else {
      again.push_back(t);
    }
    if (!eval(interp, "eco unload_design; delete_fitter_netlist")) status = 1;
  }
  if (!again.empty()) bench_figure(fmt::format("eco_load_design_{}k_same_device", atoms / 1000), bench_median(again), "s");

  eval(interp, "project_close");
  zorvant::host::destroy_shell(interp);
  if (!keep) fs::remove_all(dir);
  return status;
}
