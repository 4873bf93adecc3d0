// A BLIF circuit compiled the way the fitter's stages do it (import,
// timing-driven placement, routing with timing criticalities) and timed, for
// the tests and benchmarks of the timing-repair algorithms.
#pragma once

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "blif/blif.h"
#include "dev/dev.h"
#include "flow_engines.h"
#include "flow_place.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "place/place.h"
#include "timing/kem.h"
#include "timing/sta.h"
#include "timing/timing_model.h"
#include "timing/wiv.h"

struct BSYN_COMPILED_DESIGN {
  std::unique_ptr<NLX_DESIGN> design;
  KEM_NETLIST* kem = nullptr;
  std::vector<std::string> clocks;  // the latches' control nets
  std::string error;

  ~BSYN_COMPILED_DESIGN()
  {
    if (kem) KEM_MANAGER::get()->delete_kem_netlist_in_memory();
  }

  // Times every clock at `period_ps` with `uncertainty_ps` (a new timing
  // netlist, brought up to date).
  bool constrain(int32_t period_ps, int32_t uncertainty_ps)
  {
    // Every clock the timing netlist finds, by the name it gives it.
    TIMING_CONSTRAINTS constraints;
    constraints.default_period_ps = period_ps;
    for (int round = 0; round < 2; ++round) {
      if (kem) KEM_MANAGER::get()->delete_kem_netlist_in_memory();
      kem = KEM_MANAGER::get()->create_kem_netlist(*design, constraints, &error);
      if (!kem) return false;
      refresh();
      const WIV_CLOCK_UTIL util(kem);
      for (int32_t id : util.get_clock_ids())
        constraints.clocks[util.get_clock_name(id)] = TIMING_CLOCK_CONSTRAINT{period_ps, uncertainty_ps};
    }
    return true;
  }

  KEM_NETLIST& refresh()
  {
    kem->get_taint_manager()->indicate_atom_netlist_modified();
    return *kem;
  }

  // The shortest period every clock would meet: the period less the worst setup slack.
  int32_t min_period(int32_t period_ps)
  {
    refresh();
    int32_t wns = INT32_MAX;
    for (const auto& [domain, values] : sta_get_wns_map(kem))
      if (sta_is_valid_slack(values.worst_slack)) wns = std::min(wns, values.worst_slack);
    return wns == INT32_MAX ? 0 : period_ps - wns;
  }
};

// The atoms of the design.
inline int bsyn_count_atoms(const NLX_DESIGN& design)
{
  int n = 0;
  for ([[maybe_unused]] const NLX_ATOM_NODE* node : design.netlist().cnodes(NLX_TRAVERSE_FLATTEN)) ++n;
  return n;
}

// The smallest member the circuit fills to at most half (LUTs and registers).
inline std::string bsyn_part_for(const BLIF_NETLIST& blif)
{
  const size_t cells = blif.luts.size() + blif.latches.size();
  return cells <= 640 ? "ZX1S" : "ZX2M";
}

inline bool bsyn_compile_blif(const std::string& path, BSYN_COMPILED_DESIGN& out, int32_t period_ps = 1000,
                              std::string part = "")
{
  BLIF_READ_RESULT read = blif_read_file(path);
  if (!read.ok()) {
    out.error = fmt::format("{}: {}", path, read.error_text());
    return false;
  }
  if (part.empty()) part = bsyn_part_for(read.netlist);
  if (!HWM_UTILITY::create_device(part, &out.error)) return false;
  out.design = std::make_unique<NLX_DESIGN>(part);
  if (!out.design->device()) {
    out.error = out.design->device_error();
    return false;
  }
  PLACE_IMPORT_RESULT imp = place_import_blif(read.netlist, *out.design);
  if (!imp.ok()) {
    out.error = imp.error_text();
    return false;
  }
  std::set<std::string> clocks;
  for (const BLIF_LATCH& latch : read.netlist.latches)
    if (latch.clock != BLIF_NO_NET) clocks.insert(read.netlist.net_name(latch.clock));
  out.clocks.assign(clocks.begin(), clocks.end());
  if (!out.constrain(period_ps, 0)) return false;
  const FLOW_CRITICALITY_ENGINE engine = [&](NLX_DESIGN&, std::vector<std::string>*) {
    return flow_kem_criticalities(out.refresh());
  };
  std::vector<std::string> problems;
  const PLACE_CONFIG config = PLACE_CONFIG::from_settings(&problems);
  FLOW_PLACE_RESULT placed = flow_place_design(*out.design, config, FLOW_DEFAULT_TIMING_MODE, engine);
  if (!placed.place.ok()) {
    out.error = placed.place.error_text();
    return false;
  }
  FLOW_ROUTE_REQUEST request;
  request.criticalities = engine(*out.design, nullptr);
  request.refresh = [&](const FLOW_CONNECTION_DELAYS& delays) { return flow_kem_routed_criticalities(*out.kem, delays); };
  const FLOW_ROUTE_RESULT routed = flow_route_design(*out.design, request);
  if (!routed.ok()) {
    out.error = routed.errors.empty() ? "the design does not route" : routed.errors.front();
    return false;
  }
  out.refresh();
  return true;
}
