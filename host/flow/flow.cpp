// The compile flow's work: import into the synthesized snapshot, then the
// fitter's stages, each ending in a snapshot of its own.
#include "flow.h"
#include "rapid_recompile/rapid_recompile.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <sys/resource.h>

#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "dev/dev_family.h"
#include "dev/rgv_graph_file.h"
#include "dev/rgv_place.h"
#include "flow_engines.h"
#include "flow_place.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "place/place.h"
#include "skerry/skerry_config.h"
#include "zhd/zcu_framework.h"
#include "zhd/zhd_assignments.h"
#include "zhd/zhd_clock_ports.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_empty_partitions.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_partitions.h"
#include "zhd/zhd_project.h"
#include "zhd/zhd_snapshot_files.h"
#include "zhd/zpr.h"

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

void warning(const std::string& text)
{
  fmt::print(stdout, "Warning: {}\n", text);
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

// Why the path cannot be read as a netlist ("does not exist", "is a folder,
// not a file", ...); empty for a regular file (or a link to one).
std::string not_a_netlist_file(const fs::path& file)
{
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  switch (st.type()) {
    case fs::file_type::regular: return "";
    case fs::file_type::not_found: return "does not exist";
    case fs::file_type::directory: return "is a folder, not a file";
    case fs::file_type::character: return "is a character device, not a regular file";
    case fs::file_type::block: return "is a block device, not a regular file";
    case fs::file_type::fifo: return "is a named pipe, not a regular file";
    case fs::file_type::socket: return "is a socket, not a regular file";
    case fs::file_type::none: return "cannot be read: " + ec.message();
    default: return "is not a regular file";
  }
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
    // Closing without writing the assignments back; a destructor has no one to tell.
    if (m_open) static_cast<void>(zhd_project_close(false));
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

// What the plan's packing check found: the line of a plan that packs, or why
// it does not (with the packer's own errors).
struct PLAN_PACK {
  std::string line;
  std::string failure;
  std::vector<std::string> errors;
  double seconds = 0;
};

// What the stages learnt, for the summary.
struct FIT_RUN {
  PLACE_CONFIG config;
  FLOW_TIMING_MODE timing_mode = FLOW_DEFAULT_TIMING_MODE;
  ZHD_SNAPSHOT reached;  // the design's state: the last snapshot loaded or written
  double wirelength = -1;
  bool route_tried = false;
  bool routed_now = false;
  FLOW_ROUTE_RESULT route;
  std::vector<ZHD_CLOCK> clocks;  // CLOCK_PERIOD assignments of the revision
  std::string stage_times;  // "plan 0.1s, place 2.3s"
  // Where the rest of the process's time goes: "load 1.2s" (the design and
  // its device), then each divide-and-conquer stage point evaluated
  // ("begin 3.0s, begin_route 0.0s, end 1.1s"; inside the stage times of
  // the stages that call them, begin and end aside).
  std::string other_times;
  // The LUTs and registers constrained to an area are packed and annealed
  // inside it by the placer (place_anneal_constraint_areas; on by default in
  // the compiles of a divide-and-conquer flow, whose partitions are such
  // areas), else placed one at a time before the rest.
  bool anneal_constraint_areas = false;
  // Routing graphs built in the process so far (dev_route_graph_builds): a
  // device's graph is built once per process and part, by the first step
  // that reads it.
  uint64_t graph_builds = 0;
  // The route runs on the routing graph of the area its connections can
  // use (ini route_area_graph, off: the whole die's graph is built again
  // after the route, which costs more than the area saves on the designs
  // measured).
  bool route_area_graph = false;
  // A partition compile's route keeps off the other partitions' wires
  // along its cell (FLOW_ROUTE_FENCE, choose_route_fence).
  FLOW_ROUTE_FENCE route_fence;
  // The plan's packing check left to run beside the split of the same
  // process (run_split starts it); empty when the plan checked already.
  std::function<PLAN_PACK()> plan_pack;
};

// Whether the LUTs and registers still to place pack into the LABs of the
// device, no carry chain longer than a column. It reads the netlist only.
PLAN_PACK check_plan_pack(const NLX_DESIGN& design, const std::vector<NLX_ATOM_NODE*>& lab_atoms, size_t fixed,
                          size_t wireluts, const PLACE_CONFIG& config)
{
  const auto start = std::chrono::steady_clock::now();
  PLAN_PACK out;
  const DEV_DEVICE* dev = design.device();
  const size_t sites = lab_sites(*dev);
  PLACE_PACK_RESULT pack = place_pack(lab_atoms, config, {}, sites);
  const int chain_rows = dev->get_die_info()->get_place_info()->get_height() - 1;
  if (pack.ok())
    if (std::vector<std::string> long_chains = place_pack_long_chains(pack, chain_rows, design.part_name());
        !long_chains.empty()) {
      out.errors = std::move(long_chains);
      out.failure =
          fmt::format("{} carry chain(s) longer than a column of {}", out.errors.size(), dev->get_part_name());
    }
  if (out.failure.empty() && !pack.ok()) {
    out.errors = pack.errors;
    out.failure = fmt::format("the design does not fit {}: {} LUTs and registers to pack into {} LABs",
                              dev->get_part_name(), lab_atoms.size(), sites);
  }
  if (out.failure.empty())
    out.line = fmt::format(
        "{} LUTs and registers pack into {} of {} LABs ({} already placed{})", lab_atoms.size(), pack.clusters.size(),
        sites, fixed,
        wireluts == 0 ? std::string() : fmt::format(", {} partial-reconfiguration wire LUTs placed first", wireluts));
  out.seconds = seconds_since(start);
  return out;
}

// The plan. With `defer_pack` the packing check is left in run.plan_pack
// (for run_split to run beside the split) and `line` stays empty.
ZHD_STATUS run_plan(NLX_DESIGN& design, FIT_RUN& run, std::string* line, bool defer_pack = false)
{
  const DEV_DEVICE* dev = design.device();
  if (!dev) return ZHD_STATUS::fail(fmt::format("the design has no device ({})", design.device_error()));
  // The wire LUTs of partial-reconfiguration partitions go first, at
  // locations that depend on the netlist only (not on the run's settings):
  // every compile of the netlist puts them at the same places.
  std::vector<NLX_ATOM_NODE*> wireluts;
  for (NLX_ATOM_NODE* a : device_atoms(design))
    if (!a->is_placed() && (ZPR::WIRELUTS::is_pr_input_wirelut(a) || ZPR::WIRELUTS::is_pr_output_wirelut(a)))
      wireluts.push_back(a);
  if (!wireluts.empty())
    if (PLACE_RESULT r = place_atoms(design, wireluts, PLACE_CONFIG{}); !r.ok()) {
      errors("plan", r.errors);
      return ZHD_STATUS::fail(fmt::format("the {} wire LUTs of the partial-reconfiguration partitions could not be "
                                          "placed; nothing was placed",
                                          wireluts.size()));
    }
  std::vector<NLX_ATOM_NODE*> lab_atoms;
  size_t fixed = 0;
  for (NLX_ATOM_NODE* a : device_atoms(design)) {
    if (!lab_is_lab_atom(a)) continue;
    if (a->is_placed())
      ++fixed;
    else
      lab_atoms.push_back(a);
  }
  if (defer_pack) {
    run.plan_pack = [&design, lab_atoms = std::move(lab_atoms), fixed, count = wireluts.size(), config = run.config] {
      return check_plan_pack(design, lab_atoms, fixed, count, config);
    };
    return ZHD_STATUS::ok();
  }
  PLAN_PACK pack = check_plan_pack(design, lab_atoms, fixed, wireluts.size(), run.config);
  if (!pack.failure.empty()) {
    errors("plan", pack.errors);
    return ZHD_STATUS::fail(pack.failure);
  }
  *line = std::move(pack.line);
  return ZHD_STATUS::ok();
}

// What timing did for a stage, for its progress line: `uses` when the mode
// has timing drive the stage, `driven` when it did.
std::string timing_note(bool uses, bool driven, size_t critical, const std::vector<std::string>& notes)
{
  if (!uses) return "without timing";
  if (driven) return fmt::format("timing-driven ({} critical connections)", critical);
  return "without timing: " + (notes.empty() ? std::string("no critical connection") : notes.front());
}

bool timing_on(const FIT_RUN& run) { return run.timing_mode != FLOW_TIMING_MODE::OFF && flow_engines().criticalities; }

ZHD_STATUS run_place(NLX_DESIGN& design, FIT_RUN& run, std::string* line)
{
  // Atoms with location constraints go inside them first and stay (with
  // anneal_constraint_areas only those with an exact location and the other
  // atoms than LUTs and registers: the placer packs and anneals the LUTs and
  // registers of each constraint area inside it).
  if (PLACE_RESULT c = place_constrained_atoms(design, run.config, {}, run.anneal_constraint_areas); !c.ok()) {
    errors("place", c.errors);
    return ZHD_STATUS::fail("the atoms with location constraints could not be placed inside them; nothing was placed");
  }
  FLOW_PLACE_RESULT fp = flow_place_design(design, run.config, run.timing_mode, flow_engines().criticalities);
  const PLACE_RESULT& r = fp.place;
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
  std::string how = timing_note(timing_on(run) && run.timing_mode != FLOW_TIMING_MODE::ROUTE, fp.timing_driven,
                                fp.critical_connections, fp.timing_notes);
  if (fp.timing_driven && fp.first_wirelength >= 0)
    how += fmt::format(", placed again after a wirelength-driven placement (wirelength {:.0f}, {:.2f} s)",
                       fp.first_wirelength, fp.first_seconds);
  if (r.early_started > 0)
    how += fmt::format(", {} LABs started at their atoms' early-placement locations ({} temperatures)", r.early_started,
                       r.temperatures);
  *line = fmt::format("{} atoms placed in {} LABs ({} fixed), wirelength {:.0f} -> {:.0f}, seed {}, {}", r.placed_atoms,
                      r.clusters, r.fixed_atoms, r.initial_wirelength, r.final_wirelength, run.config.seed, how);
  return ZHD_STATUS::ok();
}

// The connectivity check of the design's routing; a routing that fails it
// fails the stage.
ZHD_STATUS check_routing(const NLX_DESIGN& design, const char* stage)
{
  const auto& checker = flow_engines().check_routing;
  if (!checker) return ZHD_STATUS::fail("the routing checker is not part of this build; the routing was not checked");
  std::vector<std::string> problems = checker(design);
  if (problems.empty()) return ZHD_STATUS::ok();
  errors(fmt::format("{}: routing check", stage), problems);
  return ZHD_STATUS::fail(fmt::format("the routing fails the connectivity check ({} problems)", problems.size()));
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
  // Criticalities of the placed design (estimated delays for what is not
  // routed yet) weigh delay against congestion per sink.
  // Between the router's passes, timing with its paths gives new ones.
  FLOW_ROUTE_REQUEST request;
  FLOW_CRITICALITIES& criticalities = request.criticalities;
  std::vector<std::string> notes;
  if (timing_on(run)) criticalities = flow_criticalities(design, flow_engines().criticalities, &notes);
  std::vector<std::string> refresh_errors;
  if (!criticalities.empty() && flow_engines().routed_criticalities)
    request.refresh = [&design, &refresh_errors](const FLOW_CONNECTION_DELAYS& delays) {
      std::vector<std::string> errors;
      FLOW_CRITICALITIES c = flow_engines().routed_criticalities(design, delays, &errors);
      if (refresh_errors.empty() && !errors.empty()) refresh_errors = std::move(errors);
      return c;
    };
  if (!criticalities.empty() && flow_engines().routed_renewal)
    request.bind_refresh = [&design, &refresh_errors](std::span<NLX_ATOM_ITERM* const> inputs) {
      return flow_engines().routed_renewal(design, inputs, &refresh_errors);
    };
  request.area_graph = run.route_area_graph;
  request.fence = run.route_fence;
  // With ini route_report_passes a line per router pass.
  if (cfg_is_on("route_report_passes"))
    request.on_pass = [k = 0](const SKERRY_PASS& ps) mutable {
      info(fmt::format("route: pass {}: {}", ++k, flow_route_pass_text(ps)));
    };
  run.route_tried = true;
  run.route = router(design, request);
  for (const std::string& e : refresh_errors) info("route: criticalities not refreshed: timing: " + e);
  for (const std::string& w : run.route.warnings) info("route: " + w);
  if (!run.route.errors.empty()) {
    errors("route", run.route.errors);
    return ZHD_STATUS::fail(fmt::format("the design could not be routed{}; nothing was routed",
                                        run.route.iterations ? fmt::format(" ({} passes)", run.route.iterations) : ""));
  }
  if (run.route.overused > 0)
    return ZHD_STATUS::fail(fmt::format("the design is unroutable: {} routing resources are still wanted by more than "
                                        "one net after {} passes; nothing was routed",
                                        run.route.overused, run.route.iterations));
  if (ZHD_STATUS s = check_routing(design, "route"); !s) return s;
  run.routed_now = true;
  const std::string renewed = run.route.criticality_updates > 0
                                  ? fmt::format("; criticalities renewed {} times", run.route.criticality_updates)
                                  : std::string();
  *line = fmt::format("{} connections routed in {} passes ({} kept, {} wired directly{}), {} nets, {} of {} routing "
                      "wires used, 0 overused, connectivity checked, {}",
                      run.route.routed_connections, run.route.iterations, run.route.kept_connections,
                      run.route.direct_connections, renewed, run.route.routed_nets, run.route.wires_used,
                      run.route.wires_total,
                      timing_note(timing_on(run), !criticalities.empty(), criticalities.of.size(), notes));
  return ZHD_STATUS::ok();
}

// Retiming is not done by this fitter: the routed design is stored as
// retimed.
ZHD_STATUS run_retime(std::string* line)
{
  *line = "no retiming: the routed design is kept";
  return ZHD_STATUS::ok();
}

// Finalizing changes nothing; the routing that becomes final is checked once
// more (it may come from an earlier run).
ZHD_STATUS run_finalize(const NLX_DESIGN& design, std::string* line)
{
  if (ZHD_STATUS s = check_routing(design, "finalize"); !s) return s;
  *line = "the design is final, connectivity checked";
  return ZHD_STATUS::ok();
}

// The name a user gave a clock: the CLOCK_PERIOD port whose pad the timing
// engine names the domain after ("clk~pad" for port clk, "clk~vpin" when
// the port is a virtual pin).
std::string clock_display_name(const FLOW_CLOCK_TIMING& clock, const std::vector<ZHD_CLOCK>& clocks)
{
  const std::string& domain = clock.clock;
  if (clock.derived)
    return clock.offset_ps ? fmt::format("{} (PLL output, rising at {} ps)", domain, clock.offset_ps)
                           : fmt::format("{} (PLL output)", domain);
  const std::string port = zhd_port_of_node_name(domain);
  for (const ZHD_CLOCK& c : clocks)
    if (domain == c.port || port == c.port) return c.port;
  return (port.empty() ? domain : port) + " (no CLOCK_PERIOD)";
}

std::string percent(size_t part, size_t whole)
{
  return whole ? fmt::format("{:.1f}%", 100.0 * double(part) / double(whole)) : std::string("-");
}

// The tiles of a width x height die whose edges an area holds.
size_t area_tiles(const RGV_GRAPH_AREA& area, int width, int height)
{
  if (area.whole) return size_t(width) * size_t(height);
  if (area.height > 0) return area.tile_count();
  return size_t(std::max(0, area.x1 - area.x0 + 1)) * size_t(height);
}

// The process's peak resident memory and what its routing graph holds:
// "peak 812 MB, routing graph 343 MB (the whole die)", or for a device
// built for an area "... (area of 3180 of 8520 tiles)", with "grew to the
// whole die" when something read outside the area.
std::string memory_line(const NLX_DESIGN& design)
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::string line = fmt::format("peak {:.0f} MB", double(usage.ru_maxrss) / 1024.0);
  const DEV_DEVICE* device = design.device();
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  // A run whose stages need no routing graph does not build one.
  const RGV_DIE_INFO* rgv = die ? die->get_rgv_die_info() : nullptr;
  const RGV_ROUTE_GRAPH* graph = rgv && rgv->is_route_graph_built() ? rgv->get_route_graph() : nullptr;
  if (!graph) return line + (rgv ? ", routing graph not built" : "");
  const RGV_GRAPH_AREA& area = graph->edge_area();
  const size_t all = size_t(graph->width()) * size_t(graph->height());
  const size_t tiles = area_tiles(area, graph->width(), graph->height());
  line += fmt::format(", routing graph {:.0f} MB ", double(graph->memory_breakdown().total()) / 1e6);
  if (graph->growths() > 0)
    line += "(built for an area, grew to the whole die)";
  else if (area.whole)
    line += "(the whole die)";
  else
    line += fmt::format("(area of {} of {} tiles)", tiles, all);
  return line;
}

// The summary of the run; false when the timing analysis failed.
bool print_summary(const ZHD_PROJECT& project, NLX_DESIGN& design, const FIT_RUN& run)
{
  DESIGN_COUNTS c = count(design);
  const double wl = run.wirelength >= 0 ? run.wirelength : (c.placed ? place_wirelength(design) : 0);
  const size_t device_labs = design.device() ? lab_sites(*design.device()) : 0;
  fmt::print(stdout, "Fitter summary for revision {} ({}, snapshot {}):\n", project.current_revision(),
             design.part_name(), run.reached.to_string());
  fmt::print(stdout, "  atoms {}, LUTs {}, registers {}, LABs {} of {} ({}), placed {}/{}\n", c.atoms, c.luts,
             c.registers, c.labs, device_labs, percent(c.labs, device_labs), c.placed, c.atoms);
  fmt::print(stdout, "  wirelength {}\n", c.placed ? fmt::format("{:.0f}", wl) : std::string("-"));
  if (run.routed_now)
    fmt::print(stdout, "  wire use {}/{} ({}), overused resources {}\n", run.route.wires_used, run.route.wires_total,
               percent(run.route.wires_used, run.route.wires_total), run.route.overused);
  else if (run.route_tried)
    fmt::print(stdout, "  wire use -, overused resources {} (routing failed)\n", run.route.overused);
  else
    fmt::print(stdout, "  wire use -, overused resources - (not routed in this run)\n");
  bool ok = true;
  const auto& timer = flow_engines().timing;
  if (!timer) {
    fmt::print(stdout, "  timing - (the static timing engine is not part of this build)\n");
  } else if (run.reached.value() < SNAP::placed) {
    fmt::print(stdout, "  timing - (the design is not placed)\n");
  } else {
    FLOW_TIMING_RESULT t = timer(design);
    if (!t.ok()) {
      errors("timing", t.errors);
      fmt::print(stdout, "  timing - (the analysis failed)\n");
      ok = false;
    } else {
      const char* basis = run.reached.value() >= SNAP::routed ? "routed delays" : "placement estimates";
      if (t.clocks.empty()) fmt::print(stdout, "  timing: no clocks ({})\n", basis);
      for (const FLOW_CLOCK_TIMING& k : t.clocks) {
        if (k.has_paths)
          fmt::print(stdout, "  clock {}: period {} ps, WNS {} ps, TNS {} ps, {} failing endpoints ({})\n",
                     clock_display_name(k, run.clocks), k.period_ps, k.wns_ps, k.tns_ps, k.failing_endpoints,
                     basis);
        else
          fmt::print(stdout, "  clock {}: period {} ps, no timed paths\n", clock_display_name(k, run.clocks),
                     k.period_ps);
      }
      // Each clock's worst path, as the shell's report_timing gives it.
      for (const FLOW_CLOCK_TIMING& k : t.clocks)
        if (k.has_paths) {
          const std::string port = zhd_port_of_node_name(k.clock);
          fmt::print(stdout, "  worst path of clock {}: {} -> {}, arrival {} ps, required {} ps, slack {} ps\n",
                     port.empty() ? k.clock : port, k.worst_from, k.worst_to, k.worst_arrival_ps, k.worst_required_ps,
                     k.wns_ps);
        }
      if (t.has_critical_path)
        fmt::print(stdout, "  critical path {} ps ({} -> {}, slack {} ps)\n", t.critical_path_ps, t.critical_from,
                   t.critical_to, t.critical_slack_ps);
      else
        fmt::print(stdout, "  critical path - (no path timed by a clock)\n");
      if (t.has_longest_path)
        fmt::print(stdout, "  longest path {} ps ({} -> {})\n", t.longest_path_ps, t.longest_from, t.longest_to);
    }
  }
  if (!run.stage_times.empty()) fmt::print(stdout, "  stage times: {}\n", run.stage_times);
  if (!run.other_times.empty()) fmt::print(stdout, "  other times: {}\n", run.other_times);
  fmt::print(stdout, "  memory: {}\n", memory_line(design));
  std::fflush(stdout);
  return ok;
}

// Whether the compile takes part in a divide-and-conquer flow: it has a
// partition id (DNC_ID, as an assignment or --set=DNC_ID=..., or the ini
// value dnc_id) or a cut command (the shell compile).
bool takes_part_in_dnc(const ZHD_PROJECT& project)
{
  const auto set = [&](const char* name) {
    const auto v = project.assignments().get_global(name);
    return v && !v->empty();
  };
  return cfg_is_set("dnc_id") || set("DNC_ID") || set("DNC_CUT_COMMAND");
}

// Whether the compile is the compile of one partition of a divide-and-conquer
// split (DNC_ID "dcp_<n>", outside the flows that keep the whole design in
// one process). The makefile runs these side by side in one project, so
// they keep their stages in memory: their result is the partition database
// their end stage exports, and none of them writes the revision's snapshots
// (two writers of one snapshot folder remove each other's files).
// The partition id of the compile, lower-cased ("dcp_1"; "" when none).
std::string dnc_compile_id(const ZHD_PROJECT& project)
{
  std::string text;
  if (const auto v = project.assignments().get_global("DNC_ID"); v && !v->empty())
    text = *v;
  else if (cfg_is_set("dnc_id"))
    text = cfg_get_value("dnc_id");
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// Set on by a partition compile before its end stage point: the design is
// dropped at exit, nothing after the stage stores it.
constexpr const char* k_dnc_end_design_dropped = "dnc_end_design_dropped";

bool dnc_partition_compile(const ZHD_PROJECT& project)
{
  if (cfg_is_on("dnc_flow_regions", false) || cfg_is_on("dnc_flow_vpins", false)) return false;
  return dnc_compile_id(project).starts_with("dcp");
}

// A partition compile builds its device for the area the split wrote for
// its partition (dnc_partition_areas.txt in the project's folder: its cell
// with a margin and corridors to the top's atoms it connects to), so that
// its routing graph holds the edges of those tiles only: ini device_area
// set to that area. Not when device_area is set already (it wins), with ini
// dnc_partition_device_area off, without the file or a line of the
// partition, or when the area is nine tenths of the die or more. A line
// that does not read is a warning and the compile builds the whole die.
void choose_partition_area(const ZHD_PROJECT& project)
{
  if (!cfg_get_value("device_area").empty() || !cfg_is_on("dnc_partition_device_area", false)) return;
  const std::string id = dnc_compile_id(project);
  const fs::path file = fs::path(project.get_directory()) / "dnc_partition_areas.txt";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return;
  const auto device = project.assignments().get_global(ZHD_DEVICE);
  const auto part = device ? dev_find_part(*device) : std::nullopt;
  if (!part) return;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t blank = line.find(' ');
    if (blank == std::string::npos || line.substr(0, blank) != id) continue;
    const std::string text = line.substr(blank + 1);
    RGV_GRAPH_AREA area;
    std::string why;
    const int width = part->member->width(), height = part->member->rows;
    if (!dev_parse_device_area(text, width, height, &area, &why)) {
      warning(fmt::format("the area of partition {} in {} does not read ({}): the device is built for the whole die",
                          id, file.filename().string(), why));
      return;
    }
    const size_t all = size_t(width) * size_t(height);
    const size_t tiles = area_tiles(area, width, height);
    if (tiles * 10 >= all * 9) {
      info(
          fmt::format("the area of partition {} ({} of {} tiles) is most of the die: the device is built for the "
                      "whole die",
                      id, tiles, all));
      return;
    }
    cfg_set_value("device_area", text);
    info(
        fmt::format("the device is built for the area of partition {} ({} of {} tiles, from {}; ini "
                    "dnc_partition_device_area off builds the whole die)",
                    id, tiles, all, file.filename().string()));
    return;
  }
}

// The fence of a partition compile's route (FLOW_ROUTE_FENCE): the cells
// of the split's partitions from dnc_partition_cells.txt in the project's
// folder (one line per partition, "dcp_<i> X<lx> Y<ly> X<hx> Y<hy>"), its
// own and the others', the ring of ini dnc_route_fence_ring (tiles,
// default 6; 0 routes without a fence) and the margin around the stubs
// beyond it of ini dnc_route_fence_stub_margin (tiles, default 2). No
// fence without the file or the partition's line; a line that does not
// read is a warning.
FLOW_ROUTE_FENCE choose_route_fence(const ZHD_PROJECT& project)
{
  FLOW_ROUTE_FENCE fence;
  const int ring = cfg_is_set("dnc_route_fence_ring") ? cfg_get_int_value("dnc_route_fence_ring", 0) : 6;
  if (ring <= 0) return fence;
  const std::string id = dnc_compile_id(project);
  const fs::path file = fs::path(project.get_directory()) / "dnc_partition_cells.txt";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return fence;
  std::ifstream in(file);
  std::string line;
  bool own = false;
  std::vector<FLOW_ROUTE_FENCE::BOX> others;
  FLOW_ROUTE_FENCE::BOX mine;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, tail;
    FLOW_ROUTE_FENCE::BOX b;
    char cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
    if (!(words >> name)) continue;
    if (!(words >> cx0 >> b.lx >> cy0 >> b.ly >> cx1 >> b.hx >> cy1 >> b.hy) || cx0 != 'X' || cy0 != 'Y' ||
        cx1 != 'X' || cy1 != 'Y' || (words >> tail) || b.hx < b.lx || b.hy < b.ly) {
      warning(
          fmt::format("the line \"{}\" of {} does not read as a partition's cell (\"dcp_<i> X<lx> Y<ly> X<hx> "
                      "Y<hy>\"): the route keeps to no fence",
                      line, file.filename().string()));
      return fence;
    }
    if (name == id) {
      mine = b;
      own = true;
    } else {
      others.push_back(b);
    }
  }
  if (!own) return fence;
  fence.own = mine;
  fence.others = std::move(others);
  fence.ring = ring;
  fence.stub_margin =
      cfg_is_set("dnc_route_fence_stub_margin") ? std::max(0, cfg_get_int_value("dnc_route_fence_stub_margin", 0)) : 2;
  return fence;
}

// The divide-and-conquer partitions ("dcp_<n>") the valid planned snapshot
// of a revision's database was stored with: a split committed there (none
// when planned is not valid or holds no such partition).
std::vector<std::string> committed_split_partitions(const std::string& db)
{
  ZHD_DATABASE_META meta;
  if (!zhd_read_database_meta(db, &meta) || !meta.find(SNAP::planned)) return {};
  std::vector<std::string> names;
  for (const ZHD_PARTITION_RECORD& r : meta.partitions_of(SNAP::planned))
    if (r.name.starts_with("dcp_")) names.push_back(r.name);
  return names;
}

// A compile in a divide-and-conquer flow whose planned snapshot holds a
// committed split (the shell compile, a partition compile) starts from that
// plan: planning again would split the design anew and replace the plan the
// partitions' databases were cut from, so that the compiled partitions no
// longer fit it. The default stages leave plan out (with a line saying so);
// plan asked for on the command line is refused with the reason.
ZHD_STATUS keep_committed_split(const std::string& db, bool stages_given, std::vector<FLOW_STAGE>* stages)
{
  if (stages->empty() || stages->front() != FLOW_STAGE::PLAN) return ZHD_STATUS::ok();
  const std::vector<std::string> split = committed_split_partitions(db);
  if (split.empty()) return ZHD_STATUS::ok();
  std::string names;
  for (const std::string& n : split) names += (names.empty() ? "" : ", ") + n;
  if (stages_given)
    return ZHD_STATUS::fail(fmt::format(
        "plan: the planned snapshot holds a committed divide-and-conquer split (partitions {}); planning again "
        "would replace it and the partition databases made from it would no longer fit; compile without --plan "
        "(the compiles of the split start from it)",
        names));
  stages->erase(stages->begin());
  info(
      fmt::format("plan: left out: the planned snapshot holds a committed divide-and-conquer split (partitions {}); "
                  "the compile starts from it and keeps it",
                  names));
  return ZHD_STATUS::ok();
}

// The stage points of one compile: each evaluates the divide-and-conquer
// stage word when the compile takes part in the flow.
void add_time(std::string& times, const char* name, double seconds)
{
  times += fmt::format("{}{} {:.2f}s", times.empty() ? "" : ", ", name, seconds);
}

// Notes a build of the device's routing graph since the last note, and the
// step that caused it (`where`: "the load", a stage's name), among the run's
// other times: "routing graph 0.41s (built in route)".
// The part the project names (DEVICE) when its device is the whole die's;
// "" when the project names none, or ini device_area asks for a device of
// an area (the load says why then).
std::string whole_die_part_named_by(const ZHD_PROJECT& project)
{
  if (!cfg_get_value("device_area").empty()) return {};
  const auto assigned = project.assignments().get_global(ZHD_DEVICE);
  return assigned ? *assigned : std::string();
}

// The routing graph of the project's part obtained ahead while the design
// loads (DEV_ROUTE_GRAPH_AHEAD). The part's device is built first, on a
// thread of its own, so that the load starts at once: the load asks for the
// same device on its own thread and shares the build (one per process and
// part), and it needs the device only after the names and the netlists are
// read. The starting thread is joined by joined() and on every way out,
// before the graph's own thread.
class GRAPH_AHEAD_START {
public:
  explicit GRAPH_AHEAD_START(const std::string& part)
  {
    if (part.empty()) return;
    m_start = std::thread([this, part] {
      try {
        const auto obtained = HWM_UTILITY::obtain_device(part);
        if (!obtained || !obtained->get()) return;
        m_die = (*obtained)->get_die_info();
        m_ahead.emplace(m_die);
      } catch (const std::exception&) {
        // The load builds the device again and says what is wrong with it.
        m_die = nullptr;
      }
    });
  }
  ~GRAPH_AHEAD_START() { joined(); }
  GRAPH_AHEAD_START(const GRAPH_AHEAD_START&) = delete;
  GRAPH_AHEAD_START& operator=(const GRAPH_AHEAD_START&) = delete;
  // The graph obtained ahead (empty when none started), once the device is
  // built.
  std::optional<DEV_ROUTE_GRAPH_AHEAD>& joined()
  {
    if (m_start.joinable()) m_start.join();
    return m_ahead;
  }
  const DEV_DIE_INFO* die()
  {
    joined();
    return m_die;
  }

private:
  std::optional<DEV_ROUTE_GRAPH_AHEAD> m_ahead;
  const DEV_DIE_INFO* m_die = nullptr;
  std::thread m_start;
};

void note_graph_build(const NLX_DESIGN& design, const char* where, FIT_RUN& run)
{
  const uint64_t builds = dev_route_graph_builds();
  if (builds == run.graph_builds) return;
  run.graph_builds = builds;
  const DEV_DEVICE* dev = design.device();
  const bool read = dev && dev_route_graph_was_read(dev->get_die_info()->get_rgv_die_info()->get_route_graph());
  run.other_times +=
      fmt::format("{}routing graph {:.2f}s ({} in {})", run.other_times.empty() ? "" : ", ",
                  dev ? dev->get_route_graph_build_seconds() : 0.0, read ? "read from its file" : "built", where);
}

// Evaluates the stage word at the flow's stage points; each point's time goes
// onto `times`.
class DNC_STAGE_POINTS {
public:
  DNC_STAGE_POINTS(bool on, std::string& times) : m_on(on), m_times(times) {}
  ZHD_STATUS at(std::initializer_list<const char*> points) const
  {
    if (!m_on) return ZHD_STATUS::ok();
    for (const char* point : points) {
      if (!flow_engines().dnc_stage)
        return ZHD_STATUS::fail(fmt::format("stage point {}: this program cannot evaluate the divide-and-conquer "
                                            "stage word",
                                            point));
      info(fmt::format("dnc: stage point {}: eco post_apl_partition_flow {}", point, point));
      const auto start = std::chrono::steady_clock::now();
      const std::string why = flow_engines().dnc_stage(point);
      add_time(m_times, point, seconds_since(start));
      if (!why.empty()) return ZHD_STATUS::fail(fmt::format("stage point {}: {}", point, why));
    }
    return ZHD_STATUS::ok();
  }

private:
  bool m_on;
  std::string& m_times;
};

// The logic-analyzer step after a stage of a compile whose project names a
// tap file: the tap insertion connects the taps the tap file asks for (only
// connects before the final stage, so that the later stages place and route
// them). The routed and retimed stages are left out: nothing after them
// would route the new connections.
ZHD_STATUS glt_stage_point(const ZHD_PROJECT& project, FLOW_STAGE stage)
{
  const char* name = stage == FLOW_STAGE::PLAN       ? "planned"
                     : stage == FLOW_STAGE::PLACE    ? "placed"
                     : stage == FLOW_STAGE::FINALIZE ? "final"
                                                     : nullptr;
  const auto tap_file = project.assignments().get_global("GLT_FILE");
  if (!name || !tap_file || tap_file->empty()) return ZHD_STATUS::ok();
  if (!flow_engines().glt_stage)
    return ZHD_STATUS::fail(
        fmt::format("the project names a tap file ({}), but this program cannot evaluate the "
                    "logic-analyzer step",
                    *tap_file));
  info(fmt::format("glt: eco glintrace_fitter_flow {}", name));
  if (std::string why = flow_engines().glt_stage(name); !why.empty())
    return ZHD_STATUS::fail(fmt::format("the logic-analyzer step at {}: {}", name, why));
  return ZHD_STATUS::ok();
}

// The partitions the revision asks to compile empty (EMPTY ON), with the
// keep file its settings name; each emptied partition gets a progress line.
ZHD_STATUS empty_partitions(const ZHD_PROJECT& project, NLX_DESIGN& design)
{
  std::string keep_file;
  if (ZHD_STATUS s = zhd_empty_keep_file(project.get_directory(), &keep_file); !s) return s;
  ZHD_EMPTY_RESULT r;
  if (ZHD_STATUS s = zhd_empty_assigned_partitions(project.assignments(), design, keep_file, &r); !s) return s;
  for (const std::string& w : r.warnings) warning("zorvant_syn: " + w);
  for (const ZHD_EMPTIED_PARTITION& p : r.emptied)
    info(
        fmt::format("zorvant_syn: partition of instance {} compiled empty: {} atoms removed, {} kept to drive the "
                    "clocks of the logic that stays",
                    p.instance, p.removed, p.kept));
  if (!r.emptied.empty())
    info(fmt::format("zorvant_syn: {} inputs of the logic that stays read ground in place of removed logic",
                     r.grounded));
  return ZHD_STATUS::ok();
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
    if (std::string problem = not_a_netlist_file(file); !problem.empty()) {
      error(fmt::format("zorvant_syn: netlist file '{}' of revision '{}' {}", file.string(), rev, problem));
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
    for (const std::string& w : r.warnings) warning("zorvant_syn: " + w);
    if (!r.ok()) {
      for (const std::string& e : r.errors) error(e);
      error(fmt::format("zorvant_syn: the netlist of revision '{}' was not imported ({} errors)", rev, r.errors.size()));
      return FLOW_EXIT_FAILED;
    }
    // PARTITION assignments: the atoms under each instance become a block.
    std::vector<ZHD_ASSIGNED_PARTITION> partitions;
    std::vector<ZHD_PARTITION_RECORD> records;
    if (ZHD_STATUS s =
            zhd_make_assigned_partitions(project->assignments(), design, &partitions, &records, &r.instance_ports);
        !s) {
      error("zorvant_syn: " + s.error);
      error(fmt::format("zorvant_syn: the netlist of revision '{}' was not imported (a PARTITION assignment cannot "
                        "be made)",
                        rev));
      return FLOW_EXIT_FAILED;
    }
    for (const ZHD_ASSIGNED_PARTITION& p : partitions)
      info(fmt::format("zorvant_syn: partition {}: {} atoms under instance {}, {} input and {} output boundary ports{}",
                       p.name, p.atoms, p.instance, p.input_ports, p.output_ports,
                       p.pr ? fmt::format("; partially reconfigurable, {} input and {} output wire LUTs",
                                          p.input_wireluts, p.output_wireluts)
                            : std::string()));
    if (ZHD_STATUS s = empty_partitions(*project, design); !s) {
      error("zorvant_syn: " + s.error);
      error(
          fmt::format("zorvant_syn: the netlist of revision '{}' was not imported (an EMPTY assignment cannot be "
                      "applied)",
                      rev));
      return FLOW_EXIT_FAILED;
    }
    std::string written = "snapshot synthesized";
    if (options.recompile) {
      const std::string netlist_file = rr_new_netlist_file(project->database_folder(rev));
      std::error_code ec;
      fs::create_directories(fs::path(netlist_file).parent_path(), ec);
      if (std::string why; ec || !nlx_save_design(design, netlist_file, false, &why)) {
        error(fmt::format("zorvant_syn: cannot write the recompile netlist {}: {}", netlist_file,
                          ec ? ec.message() : why));
        return FLOW_EXIT_FAILED;
      }
      written = "the recompile netlist (snapshots unchanged)";
    } else if (ZHD_STATUS s = zhd_store_snapshot(project->database_folder(rev), SNAP::synthesized, design, &records);
               !s) {
      error("zorvant_syn: " + s.error);
      return FLOW_EXIT_FAILED;
    }
    if (r.stats.swept_buffers > 0 || r.stats.constants > 0)
      info(fmt::format("zorvant_syn: swept {} one-input buffers into their nets ({} names kept as aliases) and {} "
                       "constants",
                       r.stats.swept_buffers, r.stats.aliases, r.stats.constants));
    std::string clocks;
    for (const std::string& c : r.clocks) clocks += (clocks.empty() ? "" : ", ") + c;
    std::string blocks;
    if (r.stats.plls > 0) blocks += fmt::format(", {} PLLs", r.stats.plls);
    if (r.stats.rams > 0) blocks += fmt::format(", {} RAM slices", r.stats.rams);
    if (r.stats.chain_cells > 0) blocks += fmt::format(", {} carry-chain cells", r.stats.chain_cells);
    info(fmt::format("zorvant_syn: {}: {} LUTs, {} registers{}, {} inputs, {} outputs, {} clocks{}, {} atoms ({} IO) "
                     "on {}; wrote {} of revision {} ({:.2f} s)",
                     file.filename().string(), r.stats.luts, r.stats.registers, blocks, r.stats.inputs, r.stats.outputs,
                     r.stats.clocks, clocks.empty() ? "" : " (" + clocks + ")", r.stats.atoms,
                     place_io_mode_name(r.io_mode), part->name, written, rev, seconds_since(start)));
    return FLOW_EXIT_OK;
  });
}

namespace {

// `--split=<cut>`: the plan just made, still in memory, split by the cut
// command and committed by this process (the stage shell's `eco` words), so
// that no process of its own loads the stored plan again to split it. The
// project's cut command is set for the split and written to its settings
// file after the commit. The plan itself is not stored (the commit stores
// the split design as snapshot planned): a refused split leaves the
// project's snapshots and settings file as they were.
int run_split(ZHD_PROJECT& project, const std::string& cut, FIT_RUN& run)
{
  if (!flow_engines().dnc_split) {
    error("split: this program cannot split a design (it has no eco package)");
    return FLOW_EXIT_FAILED;
  }
  info(fmt::format("split: eco dnc_split by the cut command {} of the plan in memory", cut));
  const auto start = std::chrono::steady_clock::now();
  // The plan's packing check reads the netlist beside the split's first
  // steps, which only read it too; the split joins it before it changes the
  // netlist, and a plan that does not pack stops the split there.
  if (run.plan_pack) {
    auto found = std::make_shared<PLAN_PACK>();
    zhd_start_design_check(
        [pack = std::move(run.plan_pack), found] {
          *found = pack();
          return found->failure;
        },
        [found](const std::string&) {
          if (!found->failure.empty()) {
            errors("plan", found->errors);
            error("plan: " + found->failure);
          } else {
            info(fmt::format("plan: {}; checked beside the split ({:.2f} s)", found->line, found->seconds));
          }
        });
    run.plan_pack = nullptr;
  }
  std::string why;
  if (ZHD_STATUS s = zhd_run_assignment_command({"set_global_assignment", "-name", "DNC_CUT_COMMAND", cut}); !s)
    why = s.error;
  if (why.empty()) why = flow_engines().dnc_split();
  const std::string plan_failure = zhd_join_design_check();
  if (why.empty())
    if (ZHD_STATUS s = project.export_assignments(); !s) why = "the settings file: " + s.error;
  const double t = seconds_since(start);
  add_time(run.stage_times, "split", t);
  if (!plan_failure.empty()) {
    info(fmt::format("split: stopped after {:.2f} s: the plan failed; nothing was stored", t));
    return FLOW_EXIT_FAILED;
  }
  if (!why.empty()) {
    error("split: " + why);
    info(fmt::format("split: FAILED after {:.2f} s", t));
    return FLOW_EXIT_FAILED;
  }
  info(fmt::format("split: committed as snapshot planned ({:.2f} s)", t));
  return FLOW_EXIT_OK;
}

}  // namespace

int flow_run_fit(const FLOW_FIT_OPTIONS& options)
{
  return guarded("zorvant_fit", [&] {
    OPEN_PROJECT project;
    // Goes before the project closes, on every return.
    struct LEAVE_DESIGN {
      bool on;
      ~LEAVE_DESIGN()
      {
        if (on) zhd_leave_fitter_netlist_to_exit();
      }
    } leave_design{options.program_ends};
    if (ZHD_STATUS s = project.open(options.project, options.revision); !s) {
      error("zorvant_fit: " + s.error);
      return FLOW_EXIT_FAILED;
    }
    const std::string rev = project->current_revision();
    // --set values hold for this run, above zorvant.ini and INI_VARS.
    for (const auto& [key, value] : options.settings) cfg_set_value(key, value);
    // Partition compiles run side by side under make -j: the project's
    // processor setting keeps each one to its share of the machine.
    if (const ZCU_THREAD_CHOICE threads = ZCU_THREAD_RESOURCE_MANAGER::apply(); !threads.text.empty())
      (threads.warning ? warning : info)(threads.text);
    FIT_RUN run;
    std::vector<std::string> problems;
    run.config = PLACE_CONFIG::from_settings(&problems);
    if (dnc_partition_compile(*project)) flow_partition_place_settings(run.config, &problems);
    SKERRY_CONFIG::from_settings(&problems);
    run.timing_mode = flow_timing_mode_from_settings(&problems);
    if (!problems.empty()) {
      errors("zorvant_fit: settings", problems);
      return FLOW_EXIT_FAILED;
    }
    if (std::string why; !zhd_clocks(project->assignments(), &run.clocks, &why)) {
      error(fmt::format("zorvant_fit: revision '{}': {}", rev, why));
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
    if (takes_part_in_dnc(*project))
      if (ZHD_STATUS s = keep_committed_split(db, !options.stages.empty(), &stages); !s) {
        error("zorvant_fit: " + s.error);
        return FLOW_EXIT_FAILED;
      }
    // Finalizing starts from final when that is valid: storing retimed
    // invalidates final, so a valid final was stored later, by the finalize
    // stage (which changes nothing) or by a commit in the shell (an ECO).
    // Finalizing retimed again could only drop such changes.
    ZHD_SNAPSHOT last_input = input_of(stages.front());
    const bool refinalize = stages.front() == FLOW_STAGE::FINALIZE &&
                            std::find(valid.begin(), valid.end(), ZHD_SNAPSHOT(SNAP::final)) != valid.end();
    if (refinalize) last_input = SNAP::final;
    ZHD_SNAPSHOT start_snapshot;
    for (ZHD_SNAPSHOT s : valid)
      if (s.value() >= SNAP::synthesized && s.value() <= last_input.value()) start_snapshot = s;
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
    if (dnc_partition_compile(*project)) choose_partition_area(*project);
    // A partition compile's planned database is read on a thread of its own
    // while the project's design loads (ini dnc_read_planned_ahead, default
    // on); the begin stage takes it. A read that cannot start leaves the
    // begin stage to read the file (and say what is wrong with it).
    if (dnc_partition_compile(*project) && flow_engines().dnc_stage && cfg_is_on("dnc_read_planned_ahead", true)) {
      const auto start = std::chrono::steady_clock::now();
      flow_engines().dnc_stage("read_ahead");
      add_time(run.other_times, "read_ahead", seconds_since(start));
    }
    ZHD_BUILD_OPTIONS build;
    build.stage = flow_stage_name(stages.front());
    build.snapshot = start_snapshot;
    // The device and its routing graph are built once per process and part
    // (the graph on first use) and shared by every stage.
    const auto load_start = std::chrono::steady_clock::now();
    run.graph_builds = dev_route_graph_builds();
    // A run that ends at the plan reads no routing graph, but the next
    // process of the project does (the split, the place), and so does the
    // split in the plan's own process, right after the plan: the graph is
    // obtained meanwhile on a thread of its own and handed over in its file
    // (ini route_graph_ahead, default on), so that the plan's single thread
    // hides its build. It starts while the design loads when the project
    // names its part (the part's device built on the starting thread, which
    // the load shares).
    const bool plan_only =
        stages.size() == 1 && stages.front() == FLOW_STAGE::PLAN && cfg_is_on("route_graph_ahead", true);
    GRAPH_AHEAD_START ahead_start(plan_only ? whole_die_part_named_by(*project) : std::string());
    if (ZHD_STATUS s = zhd_create_fitter_netlist(build); !s) {
      error("zorvant_fit: " + s.error);
      return FLOW_EXIT_FAILED;
    }
    const DEV_DIE_INFO* ahead_die = ahead_start.die();
    std::optional<DEV_ROUTE_GRAPH_AHEAD>& graph_ahead = ahead_start.joined();
    NLX_DESIGN& design = TREN_ENV::get_env()->get_nlx_design();
    run.reached = start_snapshot;
    // The router's lookahead map is built on a thread of its own while the
    // stages before the route run. A compile that takes part in divide and
    // conquer runs the library's stage points, whose begin may load other
    // designs and devices: a partition compile starts it after its begin
    // stage (below), the others' routes build the map themselves.
    const bool routes =
        flow_engines().route && std::find(stages.begin(), stages.end(), FLOW_STAGE::ROUTE) != stages.end();
    std::unique_ptr<SKERRY_EARLY_LOOKAHEAD> early_lookahead;
    if (routes && !takes_part_in_dnc(*project)) early_lookahead = flow_route_prepare(design);
    add_time(run.other_times, "load", seconds_since(load_start));
    // A graph obtained ahead is said where it is waited for.
    if (!graph_ahead || !graph_ahead->started()) note_graph_build(design, "the load", run);
    info(fmt::format("zorvant_fit: revision {} on {}, starting from snapshot {}", rev, design.part_name(),
                     start_snapshot.to_string()));
    for (const std::string& w : TREN_ENV::get_env()->constraint_problems()) warning("location constraints: " + w);
    if (refinalize)
      info("finalize: the final snapshot is kept as it is, with any changes committed to it since retimed "
           "(eco commit_design), and checked again");

    // Started after the load when the project names no part (or the design
    // was built for another device than the part's).
    if (plan_only)
      if (const DEV_DEVICE* dev = design.device(); dev && dev->get_die_info() != ahead_die) {
        graph_ahead.reset();
        graph_ahead.emplace(dev->get_die_info());
      }

    int rc = FLOW_EXIT_OK;
    const DNC_STAGE_POINTS dnc(takes_part_in_dnc(*project), run.other_times);
    const bool partition_compile = dnc_partition_compile(*project);
    run.anneal_constraint_areas = cfg_is_on("place_anneal_constraint_areas", takes_part_in_dnc(*project));
    run.route_area_graph = cfg_is_on("route_area_graph", false);
    if (partition_compile) run.route_fence = choose_route_fence(*project);
    if (ZHD_STATUS s = dnc.at({"begin", "load_gids"}); !s) {
      error(s.error);
      info(fmt::format("zorvant_fit: no stage was run; the design stays at snapshot {}", run.reached.to_string()));
      stages.clear();
      rc = FLOW_EXIT_FAILED;
    } else if (routes && partition_compile && cfg_is_on("dnc_route_lookahead_after_begin", true)) {
      // The partition is loaded: the map and the nodes' facts are worked
      // out beside its placement (ini dnc_route_lookahead_after_begin, on;
      // the stage points between the begin and the end load nothing).
      early_lookahead = flow_route_prepare(design, run.route_fence);
    }
    for (FLOW_STAGE stage : stages) {
      const char* name = flow_stage_name(stage);
      if (run.reached.value() < prerequisite_of(stage).value()) {
        error(fmt::format("{}: needs a design at snapshot {} or later; the design is at {}", name,
                          prerequisite_of(stage).to_string(), run.reached.to_string()));
        rc = FLOW_EXIT_FAILED;
        break;
      }
      const auto start = std::chrono::steady_clock::now();
      const bool splits_here = stage == FLOW_STAGE::PLAN && !options.split.empty();
      std::string line;
      ZHD_STATUS s;
      switch (stage) {
        case FLOW_STAGE::PLAN:
          // The plan that this process splits leaves its packing check to run
          // beside the split's start (ini plan_pack_beside_split, default on).
          s = run_plan(design, run, &line, splits_here && cfg_is_on("plan_pack_beside_split", true));
          break;
        case FLOW_STAGE::PLACE:
          s = dnc.at({"add_constraints", "fixup_constraints", "post_apl_ble"});
          if (s) s = run_place(design, run, &line);
          break;
        case FLOW_STAGE::ROUTE:
          s = dnc.at({"begin_route"});
          if (s) s = run_route(design, run, &line);
          break;
        case FLOW_STAGE::RETIME:
          s = dnc.at({"begin_retime"});
          if (s) s = run_retime(&line);
          break;
        case FLOW_STAGE::FINALIZE:
          s = dnc.at({"begin_finalize"});
          if (s) s = run_finalize(design, &line);
          break;
      }
      if (s && stage == FLOW_STAGE::PLAN) s = dnc.at({"post_watm", "post_bsyn"});
      if (s && stage == FLOW_STAGE::PLACE) s = dnc.at({"end_place"});
      if (s && stage == FLOW_STAGE::ROUTE) s = dnc.at({"end_route"});
      if (s) {
        ZHD_SNAPSHOT out = output_of(stage);
        s = ZHD_DATABASE_UTILS::set_current_snapshot(out, true, false);
        if (s) s = glt_stage_point(*project, stage);
        // A plan that the same process splits (--split) is stored by the
        // split's commit, as the split design: stored here too, it would be
        // written twice, and a refused split would leave it behind.
        if (s && !partition_compile && !splits_here) s = zhd_commit_fitter_netlist();
        if (s) run.reached = out;
      }
      const double t = seconds_since(start);
      add_time(run.stage_times, name, t);
      // A graph obtained ahead is named once, after the wait below.
      if (!graph_ahead || !graph_ahead->started()) note_graph_build(design, name, run);
      if (!s) {
        error(fmt::format("{}: {}", name, s.error));
        info(fmt::format("{}: FAILED after {:.2f} s; the design stays at snapshot {}", name, t, run.reached.to_string()));
        rc = FLOW_EXIT_FAILED;
        break;
      }
      if (partition_compile)
        info(fmt::format("{}: {}; snapshot {} kept in memory (a partition compile) ({:.2f} s)", name, line,
                         run.reached.to_string(), t));
      else if (splits_here && run.plan_pack)
        info(
            fmt::format("{}: snapshot {} kept in memory for the split, its packing checked beside the split "
                        "({:.2f} s)",
                        name, run.reached.to_string(), t));
      else if (splits_here)
        info(fmt::format("{}: {}; snapshot {} kept in memory for the split ({:.2f} s)", name, line,
                         run.reached.to_string(), t));
      else
        info(fmt::format("{}: {}; wrote snapshot {} ({:.2f} s)", name, line, run.reached.to_string(), t));
    }
    // The end stage may load other designs: the map's thread, finished or
    // stopped, is joined first.
    early_lookahead.reset();
    // A partition compile writes nothing after its end stage (its snapshots
    // stay in memory): the stage need not leave a design fit for storing.
    if (partition_compile) cfg_set_on(k_dnc_end_design_dropped);
    if (rc == FLOW_EXIT_OK)
      if (ZHD_STATUS s = dnc.at({"end"}); !s) {
        error(s.error);
        rc = FLOW_EXIT_FAILED;
      }
    if (rc == FLOW_EXIT_OK && !options.split.empty()) rc = run_split(*project, options.split, run);
    if (graph_ahead && graph_ahead->started()) {
      const auto wait_start = std::chrono::steady_clock::now();
      if (const std::string built = graph_ahead->wait(); !built.empty()) info(built);
      add_time(run.other_times, "graph_wait", seconds_since(wait_start));
      note_graph_build(design, "the plan's background", run);
    }
    if (!print_summary(*project, design, run)) rc = FLOW_EXIT_FAILED;
    info(fmt::format("zorvant_fit: {}", rc == FLOW_EXIT_OK ? "successful" : "FAILED"));
    return rc;
  });
}
