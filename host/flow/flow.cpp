// The compile flow's work: import into the synthesized snapshot, then the
// fitter's stages, each ending in a snapshot of its own.
#include "flow.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>

#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "dev/dev_family.h"
#include "dev/rgv_place.h"
#include "flow_engines.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "place/place.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"
#include "zhd/zhd_snapshot_files.h"

namespace {

namespace fs = std::filesystem;
using SNAP = ZHD_SNAPSHOT_BASE;

// Most problems listed in one report; the rest are counted.
constexpr size_t k_max_listed = 20;

void info(const std::string& text)
{
  fmt::print(stdout, "Info: {}\n", text);
  std::fflush(stdout);
}

void error(const std::string& text)
{
  std::fflush(stdout);
  fmt::print(stderr, "Error: {}\n", text);
  std::fflush(stderr);
}

void errors(const std::string& what, const std::vector<std::string>& list)
{
  for (size_t i = 0; i < list.size() && i < k_max_listed; ++i) error(fmt::format("{}: {}", what, list[i]));
  if (list.size() > k_max_listed) error(fmt::format("{}: ... and {} more problems", what, list.size() - k_max_listed));
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Opens the project for one flow program and closes it (without exporting
// assignments: the flow changes none) when the run ends.
class OPEN_PROJECT {
public:
  ZHD_STATUS open(const std::string& project, const std::string& revision)
  {
    if (zhd_is_project_open()) return ZHD_STATUS::fail("a project is already open in this process");
    if (ZHD_STATUS s = zhd_project_open(project, revision); !s) return s;
    m_open = true;
    return zhd_require_open_project(&m_project);
  }
  ~OPEN_PROJECT()
  {
    zhd_delete_fitter_netlist();
    if (m_open) zhd_project_close(false);
  }
  ZHD_PROJECT& operator*() const { return *m_project; }
  ZHD_PROJECT* operator->() const { return m_project; }

private:
  bool m_open = false;
  ZHD_PROJECT* m_project = nullptr;
};

std::vector<NLX_ATOM_NODE*> device_atoms(const NLX_DESIGN& design)
{
  std::vector<NLX_ATOM_NODE*> out;
  for (NLX_ATOM_NETLIST* nl : design.all_netlists())
    for (NLX_ATOM_NODE* n : nl->raw_nodes())
      if (!n->is_hierarchical() && nlx_node_site_class(n) >= 0) out.push_back(n);
  return out;
}

// LAB blocks of the device.
size_t lab_sites(const DEV_DEVICE& device)
{
  const RGV_PLACE_INFO* pi = device.get_die_info()->get_place_info();
  size_t n = 0;
  for (int x = 0; x < pi->get_width(); ++x)
    for (int y = 0; y < pi->get_height(); ++y)
      for (const RGV_PLACE_BLOCK* b : pi->get_place_blocks(x, y))
        if (b->get_element_enum() == DEV_ELEMENT_LAB) ++n;
  return n;
}

struct DESIGN_COUNTS {
  size_t atoms = 0, luts = 0, registers = 0, placed = 0, labs = 0;
};

DESIGN_COUNTS count(const NLX_DESIGN& design)
{
  DESIGN_COUNTS c;
  std::vector<NLX_ATOM_NODE*> atoms = device_atoms(design);
  c.atoms = atoms.size();
  for (const NLX_ATOM_NODE* a : atoms) {
    if (a->is_ff())
      ++c.registers;
    else if (lab_is_lab_atom(a) && !place_is_virtual_pin(a))
      ++c.luts;
    if (a->is_placed()) ++c.placed;
  }
  if (const DEV_DEVICE* dev = design.device())
    c.labs = lab_group_placed_atoms(dev->get_die_info(), atoms).size();
  return c;
}

// The input snapshot of a stage and the one it writes.
ZHD_SNAPSHOT input_of(FLOW_STAGE stage)
{
  switch (stage) {
    case FLOW_STAGE::PLAN: return SNAP::synthesized;
    case FLOW_STAGE::PLACE: return SNAP::planned;
    case FLOW_STAGE::ROUTE: return SNAP::placed;
    case FLOW_STAGE::RETIME: return SNAP::routed;
    case FLOW_STAGE::FINALIZE: return SNAP::retimed;
  }
  return SNAP::none;
}

ZHD_SNAPSHOT output_of(FLOW_STAGE stage)
{
  switch (stage) {
    case FLOW_STAGE::PLAN: return SNAP::planned;
    case FLOW_STAGE::PLACE: return SNAP::placed;
    case FLOW_STAGE::ROUTE: return SNAP::routed;
    case FLOW_STAGE::RETIME: return SNAP::retimed;
    case FLOW_STAGE::FINALIZE: return SNAP::final;
  }
  return SNAP::none;
}

// The least a design must have reached for a stage to run on it: placing
// needs only the netlist; routing a placement; retiming and finalizing a
// routing.
ZHD_SNAPSHOT prerequisite_of(FLOW_STAGE stage)
{
  switch (stage) {
    case FLOW_STAGE::PLAN:
    case FLOW_STAGE::PLACE: return SNAP::synthesized;
    case FLOW_STAGE::ROUTE: return SNAP::placed;
    case FLOW_STAGE::RETIME:
    case FLOW_STAGE::FINALIZE: return SNAP::routed;
  }
  return SNAP::none;
}

// What the stages learnt, for the summary.
struct FIT_RUN {
  PLACE_CONFIG config;
  ZHD_SNAPSHOT reached;  // the design's state: the last snapshot loaded or written
  double wirelength = -1;
  bool routed_now = false;
  FLOW_ROUTE_RESULT route;
  std::string stage_times;  // "plan 0.1s, place 2.3s"
};

ZHD_STATUS run_plan(NLX_DESIGN& design, FIT_RUN& run, std::string* line)
{
  const DEV_DEVICE* dev = design.device();
  if (!dev) return ZHD_STATUS::fail(fmt::format("the design has no device ({})", design.device_error()));
  std::vector<NLX_ATOM_NODE*> lab_atoms;
  size_t fixed = 0;
  for (NLX_ATOM_NODE* a : device_atoms(design)) {
    if (!lab_is_lab_atom(a)) continue;
    if (a->is_placed())
      ++fixed;
    else
      lab_atoms.push_back(a);
  }
  const size_t sites = lab_sites(*dev);
  PLACE_PACK_RESULT pack = place_pack(lab_atoms, run.config, {}, sites);
  if (!pack.ok()) {
    errors("plan", pack.errors);
    return ZHD_STATUS::fail(fmt::format("the design does not fit {}: {} LUTs and registers to pack into {} LABs",
                                        dev->get_part_name(), lab_atoms.size(), sites));
  }
  *line = fmt::format("{} LUTs and registers pack into {} of {} LABs ({} already placed)", lab_atoms.size(),
                      pack.clusters.size(), sites, fixed);
  return ZHD_STATUS::ok();
}

ZHD_STATUS run_place(NLX_DESIGN& design, FIT_RUN& run, std::string* line)
{
  PLACE_RESULT r = place_design(design, run.config);
  if (!r.ok()) {
    errors("place", r.errors);
    return ZHD_STATUS::fail("the design could not be placed; nothing was placed");
  }
  for (const std::string& w : r.warnings) info("place: " + w);
  std::vector<std::string> problems = place_check(design);
  if (!problems.empty()) {
    errors("place check", problems);
    return ZHD_STATUS::fail(fmt::format("the placement is not legal ({} problems)", problems.size()));
  }
  run.wirelength = r.final_wirelength;
  *line = fmt::format("{} atoms placed in {} LABs ({} fixed), wirelength {:.0f} -> {:.0f}, seed {}", r.placed_atoms,
                      r.clusters, r.fixed_atoms, r.initial_wirelength, r.final_wirelength, run.config.seed);
  return ZHD_STATUS::ok();
}

ZHD_STATUS run_route(NLX_DESIGN& design, FIT_RUN& run, std::string* line)
{
  const auto& router = flow_engines().route;
  if (!router) return ZHD_STATUS::fail("the router (skerry) is not part of this build; the design was not routed");
  std::vector<std::string> problems = place_check(design);
  if (!problems.empty()) {
    errors("route", problems);
    return ZHD_STATUS::fail("the design is not completely and legally placed; run --place first");
  }
  run.route = router(design);
  for (const std::string& w : run.route.warnings) info("route: " + w);
  if (!run.route.errors.empty()) {
    errors("route", run.route.errors);
    return ZHD_STATUS::fail("the design could not be routed");
  }
  if (run.route.overused > 0)
    return ZHD_STATUS::fail(fmt::format("the design is unroutable: {} routing resources are used by more than one net",
                                        run.route.overused));
  run.routed_now = true;
  *line = fmt::format("{} nets routed, {} of {} routing wires used, 0 overused", run.route.routed_nets,
                      run.route.wires_used, run.route.wires_total);
  return ZHD_STATUS::ok();
}

// Retiming is not done by this fitter and finalizing changes nothing: both
// store the routed design under their own snapshot.
ZHD_STATUS run_copy(const char* what, std::string* line)
{
  *line = what;
  return ZHD_STATUS::ok();
}

std::vector<FLOW_CLOCK_PERIOD> clock_periods(const ZHD_PROJECT& project, std::vector<std::string>* problems)
{
  std::vector<FLOW_CLOCK_PERIOD> out;
  for (const ZHD_ASSIGNMENT& a : project.assignments().instance_assignments(ZHD_CLOCK_PERIOD)) {
    std::string text = a.value;
    double scale = 1;
    if (text.size() > 2 && text.ends_with("ns")) text.resize(text.size() - 2), scale = 1000;
    else if (text.size() > 2 && text.ends_with("ps")) text.resize(text.size() - 2);
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || !end || *end || !(v > 0)) {
      problems->push_back(fmt::format("CLOCK_PERIOD '{}' of clock '{}' is not a period in ps (or with 'ns')", a.value, a.to));
      continue;
    }
    out.push_back({a.to, v * scale});
  }
  return out;
}

void print_summary(const ZHD_PROJECT& project, const NLX_DESIGN& design, const FIT_RUN& run)
{
  DESIGN_COUNTS c = count(design);
  const double wl = run.wirelength >= 0 ? run.wirelength : (c.placed ? place_wirelength(design) : 0);
  fmt::print(stdout, "Fitter summary for revision {} ({}, snapshot {}):\n", project.current_revision(),
             design.part_name(), run.reached.to_string());
  fmt::print(stdout, "  atoms {}, LUTs {}, registers {}, LABs {}, placed {}/{}\n", c.atoms, c.luts, c.registers,
             c.labs, c.placed, c.atoms);
  fmt::print(stdout, "  wirelength {}\n", c.placed ? fmt::format("{:.0f}", wl) : std::string("-"));
  if (run.routed_now)
    fmt::print(stdout, "  wire use {}/{}, overused resources {}\n", run.route.wires_used, run.route.wires_total,
               run.route.overused);
  else
    fmt::print(stdout, "  wire use -, overused resources - (not routed in this run)\n");
  const auto& timer = flow_engines().timing;
  if (!timer) {
    fmt::print(stdout, "  timing - (the static timing engine is not part of this build)\n");
  } else if (run.reached.value() >= SNAP::placed) {
    std::vector<std::string> problems;
    FLOW_TIMING_RESULT t = timer(design, clock_periods(project, &problems));
    for (const std::string& p : problems) error("timing: " + p);
    if (!t.ok()) {
      errors("timing", t.errors);
    } else {
      for (const FLOW_CLOCK_TIMING& k : t.clocks)
        fmt::print(stdout, "  clock {}: period {:.0f} ps, WNS {:.0f} ps, TNS {:.0f} ps\n", k.clock, k.period_ps,
                   k.wns_ps, k.tns_ps);
      fmt::print(stdout, "  critical path {:.0f} ps\n", t.critical_path_ps);
    }
  }
  if (!run.stage_times.empty()) fmt::print(stdout, "  stage times: {}\n", run.stage_times);
  std::fflush(stdout);
}

int guarded(const char* program, const std::function<int()>& body)
{
  try {
    return body();
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    error(fmt::format("{}: internal error: {}", program, e.condition));
  } catch (const std::exception& e) {
    error(fmt::format("{}: internal error: {}", program, e.what()));
  }
  return FLOW_EXIT_FAILED;
}

}  // namespace

const char* flow_stage_name(FLOW_STAGE stage)
{
  switch (stage) {
    case FLOW_STAGE::PLAN: return "plan";
    case FLOW_STAGE::PLACE: return "place";
    case FLOW_STAGE::ROUTE: return "route";
    case FLOW_STAGE::RETIME: return "retime";
    case FLOW_STAGE::FINALIZE: return "finalize";
  }
  return "";
}

int flow_run_syn(const FLOW_SYN_OPTIONS& options)
{
  return guarded("zorvant_syn", [&] {
    const auto start = std::chrono::steady_clock::now();
    OPEN_PROJECT project;
    if (ZHD_STATUS s = project.open(options.project, options.revision); !s) {
      error("zorvant_syn: " + s.error);
      return FLOW_EXIT_FAILED;
    }
    const std::string rev = project->current_revision();
    const auto netlist = project->assignments().get_global(ZHD_NETLIST_FILE);
    if (!netlist || netlist->empty()) {
      error(fmt::format("zorvant_syn: revision '{}' has no NETLIST_FILE assignment (set_global_assignment -name "
                        "NETLIST_FILE <file>.blif)",
                        rev));
      return FLOW_EXIT_FAILED;
    }
    const auto device = project->assignments().get_global(ZHD_DEVICE);
    if (!device || device->empty()) {
      error(fmt::format("zorvant_syn: revision '{}' has no DEVICE assignment (set_global_assignment -name DEVICE "
                        "ZX2M, say)",
                        rev));
      return FLOW_EXIT_FAILED;
    }
    const auto part = dev_find_part(*device);
    if (!part) {
      error(fmt::format("zorvant_syn: revision '{}' names DEVICE '{}', which is not a known part", rev, *device));
      return FLOW_EXIT_FAILED;
    }
    fs::path file = *netlist;
    if (file.is_relative()) file = fs::path(project->get_directory()) / file;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
      error(fmt::format("zorvant_syn: netlist file '{}' of revision '{}' does not exist", file.string(), rev));
      return FLOW_EXIT_FAILED;
    }

    NLX_DESIGN design(part->name);
    if (!design.device()) {
      error(fmt::format("zorvant_syn: device {}: {}", part->name, design.device_error()));
      return FLOW_EXIT_FAILED;
    }
    std::vector<std::string> problems;
    PLACE_IMPORT_OPTIONS import_options = PLACE_IMPORT_OPTIONS::from_settings(&problems);
    if (!problems.empty()) {
      errors("zorvant_syn: settings", problems);
      return FLOW_EXIT_FAILED;
    }
    PLACE_IMPORT_RESULT r = place_import_blif_file(file.string(), design, import_options);
    for (const std::string& w : r.warnings) info("zorvant_syn: " + w);
    if (!r.ok()) {
      for (const std::string& e : r.errors) error(e);
      error(fmt::format("zorvant_syn: the netlist of revision '{}' was not imported ({} errors)", rev, r.errors.size()));
      return FLOW_EXIT_FAILED;
    }
    if (ZHD_STATUS s = zhd_store_snapshot(project->database_folder(rev), SNAP::synthesized, design, nullptr); !s) {
      error("zorvant_syn: " + s.error);
      return FLOW_EXIT_FAILED;
    }
    std::string clocks;
    for (const std::string& c : r.clocks) clocks += (clocks.empty() ? "" : ", ") + c;
    info(fmt::format("zorvant_syn: {}: {} LUTs, {} registers, {} inputs, {} outputs, {} clocks{}, {} atoms ({} IO) "
                     "on {}; wrote snapshot synthesized of revision {} ({:.2f} s)",
                     file.filename().string(), r.stats.luts, r.stats.registers, r.stats.inputs, r.stats.outputs,
                     r.stats.clocks, clocks.empty() ? "" : " (" + clocks + ")", r.stats.atoms,
                     place_io_mode_name(r.io_mode), part->name, rev, seconds_since(start)));
    return FLOW_EXIT_OK;
  });
}

int flow_run_fit(const FLOW_FIT_OPTIONS& options)
{
  return guarded("zorvant_fit", [&] {
    OPEN_PROJECT project;
    if (ZHD_STATUS s = project.open(options.project, options.revision); !s) {
      error("zorvant_fit: " + s.error);
      return FLOW_EXIT_FAILED;
    }
    const std::string rev = project->current_revision();
    // --set values hold for this run, above zorvant.ini and INI_VARS.
    for (const auto& [key, value] : options.settings) cfg_set_value(key, value);
    FIT_RUN run;
    std::vector<std::string> problems;
    run.config = PLACE_CONFIG::from_settings(&problems);
    if (!problems.empty()) {
      errors("zorvant_fit: settings", problems);
      return FLOW_EXIT_FAILED;
    }

    std::vector<FLOW_STAGE> stages = options.stages;
    if (stages.empty())
      stages = {FLOW_STAGE::PLAN, FLOW_STAGE::PLACE, FLOW_STAGE::ROUTE, FLOW_STAGE::RETIME, FLOW_STAGE::FINALIZE};
    std::sort(stages.begin(), stages.end());
    stages.erase(std::unique(stages.begin(), stages.end()), stages.end());

    // Start from the latest valid snapshot up to the first stage's input.
    const std::string db = project->database_folder(rev);
    std::vector<ZHD_SNAPSHOT> valid;
    if (ZHD_STATUS s = zhd_available_snapshots(db, &valid); !s) {
      error("zorvant_fit: " + s.error);
      return FLOW_EXIT_FAILED;
    }
    ZHD_SNAPSHOT start_snapshot;
    for (ZHD_SNAPSHOT s : valid)
      if (s.value() >= SNAP::synthesized && s.value() <= input_of(stages.front()).value()) start_snapshot = s;
    if (start_snapshot.value() == SNAP::none) {
      error(fmt::format("zorvant_fit: revision '{}' has no snapshot to start {} from (valid: {}); run zorvant_syn "
                        "first",
                        rev, flow_stage_name(stages.front()),
                        valid.empty() ? std::string("none") : [&] {
                          std::string t;
                          for (ZHD_SNAPSHOT s : valid) t += (t.empty() ? "" : ", ") + std::string(s.to_string());
                          return t;
                        }()));
      return FLOW_EXIT_FAILED;
    }
    ZHD_BUILD_OPTIONS build;
    build.stage = flow_stage_name(stages.front());
    build.snapshot = start_snapshot;
    if (ZHD_STATUS s = zhd_create_fitter_netlist(build); !s) {
      error("zorvant_fit: " + s.error);
      return FLOW_EXIT_FAILED;
    }
    NLX_DESIGN& design = TREN_ENV::get_env()->get_nlx_design();
    run.reached = start_snapshot;
    info(fmt::format("zorvant_fit: revision {} on {}, starting from snapshot {}", rev, design.part_name(),
                     start_snapshot.to_string()));

    int rc = FLOW_EXIT_OK;
    for (FLOW_STAGE stage : stages) {
      const char* name = flow_stage_name(stage);
      if (run.reached.value() < prerequisite_of(stage).value()) {
        error(fmt::format("{}: needs a design at snapshot {} or later; the design is at {}", name,
                          prerequisite_of(stage).to_string(), run.reached.to_string()));
        rc = FLOW_EXIT_FAILED;
        break;
      }
      const auto start = std::chrono::steady_clock::now();
      std::string line;
      ZHD_STATUS s;
      switch (stage) {
        case FLOW_STAGE::PLAN: s = run_plan(design, run, &line); break;
        case FLOW_STAGE::PLACE: s = run_place(design, run, &line); break;
        case FLOW_STAGE::ROUTE: s = run_route(design, run, &line); break;
        case FLOW_STAGE::RETIME: s = run_copy("no retiming: the routed design is kept", &line); break;
        case FLOW_STAGE::FINALIZE: s = run_copy("the design is final", &line); break;
      }
      if (s) {
        ZHD_SNAPSHOT out = output_of(stage);
        s = ZHD_DATABASE_UTILS::set_current_snapshot(out, true, false);
        if (s) s = zhd_commit_fitter_netlist();
        if (s) run.reached = out;
      }
      const double t = seconds_since(start);
      run.stage_times += fmt::format("{}{} {:.2f}s", run.stage_times.empty() ? "" : ", ", name, t);
      if (!s) {
        error(fmt::format("{}: {}", name, s.error));
        info(fmt::format("{}: FAILED after {:.2f} s; the design stays at snapshot {}", name, t, run.reached.to_string()));
        rc = FLOW_EXIT_FAILED;
        break;
      }
      info(fmt::format("{}: {}; wrote snapshot {} ({:.2f} s)", name, line, run.reached.to_string(), t));
    }
    print_summary(*project, design, run);
    info(fmt::format("zorvant_fit: {}", rc == FLOW_EXIT_OK ? "successful" : "FAILED"));
    return rc;
  });
}
