// The partition step of the divide-and-conquer split: the partitions are
// cut out of the loaded design, assigned their placement regions, get the
// virtual pins of their borders and, with the clock allocation, the static
// clock routing; the nodes still without an early-placement location get
// one last.
#include <filesystem>
#include <string>

#include "bsyn/bsyn.h"
#include "cfg/cfg.h"
#include "gen/gen.h"
#include "plek_eco_dnc_eplace.h"
#include "plek_eco_dnc_helpers.h"
#include "plek_eco_dnc_partition_compile.h"
#include "plek_eco_dnc_partitions.h"
#include "plek_eco_dnc_regions.h"
#include "plek_eco_dnc_split.h"
#include "plek_eco_dnc_static_clocks.h"
#include "plek_eco_dnc_vpins.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

namespace PLEK_DNC {

namespace {

void dump_if(bool debug, const std::string& stem)
{
  if (!debug) return;
  if (const std::string why = debug_dump_netlist(stem, true); !why.empty()) PLEK_DEBUG("{}", why);
}

// The split's early placement is a coarse one: only the virtual pins read
// its locations, each partition's atoms held in the partition's cell.
// Ini dnc_eplace_iterations, dnc_eplace_gap, dnc_eplace_refine_effort and
// dnc_eplace_timing_driven stand for the analytic placer's apl_ keys
// during the run; the apl_ keys are back as they were afterwards.
class DNC_SPLIT_EPLACE_SETTINGS {
public:
  DNC_STEP apply()
  {
    BSYN_EARLY_PLACEMENT_SETTINGS s;
    s.iterations = 8;
    s.gap = 0.25;
    s.refine_effort = 0;
    s.timing_driven = false;
    std::string why;
    if (!bsyn_early_placement_settings("dnc_eplace_", &s, &why))
      return DNC_STEP::fail("the split's early placement: " + why);
    cfg_set_value(m_iterations.key, std::to_string(s.iterations));
    cfg_set_value(m_gap.key, safe_format("{}", s.gap));
    cfg_set_value(m_refine.key, safe_format("{}", s.refine_effort));
    set_ini_on_off(m_timing.key, s.timing_driven);
    return {};
  }

private:
  const DNC_SCOPED_INI_SETTING m_iterations{"apl_iterations"};
  const DNC_SCOPED_INI_SETTING m_gap{"apl_gap"};
  const DNC_SCOPED_INI_SETTING m_refine{"apl_refine_effort"};
  const DNC_SCOPED_INI_SETTING m_timing{"apl_timing_driven"};
};

// Early placement again with the partitions in place, for the virtual pins'
// assignment; with the scaling on, the cut lines stretch the floorplan by
// the vertical delay of a virtual pin.
DNC_STEP rerun_early_placement_for_vpins(Tcl_Interp* interp)
{
  GEN_PROFILER profile(PLEK_TAG, "dnc_split_post_region_rerun_apl", "DNC");
  DNC_SPLIT_EPLACE_SETTINGS coarse;
  if (DNC_STEP s = coarse.apply(); !s.ok) return s;
  const DNC_SCOPED_INI_SETTING ble("run_fitter_apl_ble");
  const DNC_SCOPED_INI_SETTING scaling("apl_custom_floorplan_scaling");
  const DNC_SCOPED_INI_SETTING crossing("apl_timing_demcb_crossing");
  if (cfg_is_on("dnc_apl_for_vpins_use_scaling", true)) {
    const DNC_VPIN_DELAYS d = get_dnc_vpin_delays();
    set_ini_on_off("apl_custom_floorplan_scaling", true);
    set_ini_on_off("run_fitter_apl_ble", false);
    cfg_set_value("apl_timing_demcb_crossing", std::to_string(d.v_max));
    PLEK_DEBUG("VPIN-APL vpin delay={} v={},{} h={},{}", d.v_max, d.v_min, d.v_max, d.h_min, d.h_max);
    if (DNC_STEP s = write_apl_floorplan_scaling(dnc_floorplan_scaling_file()); !s.ok) return s;
  }
  const DNC_STEP placed = dnc_zsf_flow_run_apl_from_scratch(interp);
  if (cfg_is_on("dnc_apl_for_vpins_use_scaling", true)) {
    std::error_code ec;
    std::filesystem::remove(dnc_floorplan_scaling_file(), ec);
  }
  return placed;
}

// The virtual pins of every crossing; refused with the reason when a
// crossing finds no pin.
DNC_STEP split_vpins(const PLEK_ECO_DNC::PARTITION_INFO& grid, std::string* summary)
{
  const PLEK_ECO_DNC::VPIN_STEP_RESULT r = PLEK_ECO_DNC::insert_vpins(grid);
  const PLEK_ECO_DNC::VPIN_ASSIGNMENT_RESULT& a = r.assignment;
  if (!a.flow_placer.empty() && a.flow_placer != "SUCCEEDED")
    PLEK_DEBUG("dnc_split: vpin flow placer {}; the next pass served the crossings", a.flow_placer);
  if (!a.refusal.empty()) return DNC_STEP::fail("the virtual pins: " + a.refusal);
  if (!a.ok && a.non_adjacent > 0)
    return DNC_STEP::fail(safe_format(
        "the virtual pins: {} crossing(s) join partitions that are not neighbours (diagonal in the grid), which no "
        "bank of pins serves; split with ini dnc_only_adjacent_connections on (route-throughs) or "
        "dnc_need_vpin_non_adjacent off (such crossings keep no pin)",
        a.non_adjacent));
  if (!a.ok)
    return DNC_STEP::fail(
        safe_format("the virtual pins: {} of {} crossings got no virtual pin (too few free slots in their banks)",
                    a.errors, a.crossings));
  *summary = safe_format("{} virtual pin(s) on {} crossing(s)", a.assigned, a.crossings);
  if (a.non_adjacent > 0)
    *summary +=
        safe_format(", {} crossing(s) between partitions that are not neighbours without a pin", a.non_adjacent);
  return {};
}

void add_to_summary(std::string* summary, const std::string& text)
{
  if (!summary->empty()) *summary += "; ";
  *summary += text;
}

// The stub routing is on by default outside the km flow, and in the svt
// flow only with its route regions.
bool dnc_split_stub_routing_default()
{
  const bool svt = cfg_is_on("dnc_flow_svt", false), km = cfg_is_on("dnc_flow_km", false);
  return !km && (!svt || cfg_is_on("dnc_svt_use_route_regions", false));
}

// With the clock allocation: the clocks' static routing and the clock-gate
// ports, then the virtual pins' routing stubs.
DNC_STEP split_clocks_and_stubs(Tcl_Interp* interp, bool run_jiv, const PLEK_ECO_DNC::PARTITION_INFO& grid,
                                std::string* summary)
{
  if (!run_jiv) return {};
  if (cfg_is_on("dnc_run_jiv", true)) {
    const DNC_STATIC_CLOCK_OUTCOME clocks = dnc_create_static_clock_routing(interp);
    if (!clocks.ok()) return DNC_STEP::fail("the static clock routing: " + clocks.why);
    const size_t ports = reserve_clk_gate_ports();
    add_to_summary(summary, safe_format("{} clock(s) routed statically to {} sector(s) ({} grown from their "
                                        "routing, {} not placed yet){}",
                                        clocks.clocks - clocks.unplaced, clocks.sectors, clocks.kept, clocks.unplaced,
                                        ports ? safe_format(", {} clock-gate port(s)", ports) : std::string()));
  }
  if (cfg_is_on("dnc_create_vpin_routing", dnc_split_stub_routing_default())) {
    const DNC_STUB_OUTCOME stubs = create_vpin_stub_routing(grid);
    add_to_summary(summary,
                   safe_format("{} routing stub(s) for {} virtual pin connection(s)", stubs.stubs, stubs.pins));
    if (stubs.failed > 0) {
      const std::string why = safe_format("ECO: dnc_split: Failed to create stubs for {} vpins (first: {})",
                                          stubs.failed, stubs.failures.front());
      post_tcl_message("warning", "%s", why);
      add_to_summary(summary, safe_format("{} without a stub", stubs.failed));
    }
  }
  return {};
}

}  // namespace

DNC_STEP dnc_split_design(Tcl_Interp* interp, bool run_jiv, bool placed, PLEK_ECO_DNC::PARTITION_INFO* grid,
                          std::string* summary, DNC_STEP_TIMES* times)
{
  auto lap = [times](const char* step) {
    if (times) times->lap(step);
  };
  GEN_PROFILER profile(PLEK_TAG, "dnc_split_design", "DNC");
  const bool region_constraints = cfg_is_on("dnc_region_constraints", true);
  // Without the partitioner nothing else balanced the cells: the members
  // each partition would get are judged against their shares first. A
  // custom partitions file or the fake placement is taken as it cuts.
  const bool judge_shares = !cfg_is_on("dnc_use_partitioner", true) && !cfg_is_on("dnc_use_custom_partitions", false) &&
                            !cfg_is_on("dnc_fake_partitioner", false);
  if (DNC_STEP s = create_partitions_from_eplace_locations(grid, judge_shares); !s.ok) return s;
  lap("partitions");
  const bool debug = cfg_is_on("dnc_debug", false);
  dump_if(debug, "dnc_split_design-create_partitions");
  if (region_constraints && cfg_is_on("post_apl_create_regions", true)) {
    if (DNC_STEP s = dnc_assign_partitions_to_regions(*grid); !s.ok)
      return DNC_STEP::fail("the partitions' regions: " + s.why);
    dump_if(debug, "dnc_split_design-assign_regions");
  }
  lap("regions");
  // Early placement runs once per split: after the partitioner, with each
  // partition held in its cell by its region, for the pins and the clocks'
  // sectors (the partitioner leaves every atom on its cell's middle). When
  // it ran before the partitioner already (dnc_eplace_before_partitioner)
  // the pins read those locations as the partitioner left them.
  const bool vpins = cfg_is_on("dnc_vio_interface", true);
  const bool use_partitioner = cfg_is_on("dnc_use_partitioner", true);
  const bool partitioner_alone = use_partitioner && !cfg_is_on("dnc_use_custom_partitions", false) &&
                                 !cfg_is_on("dnc_eplace_cache", false) && !cfg_is_on("dnc_fake_partitioner", false);
  if (!placed && (vpins || partitioner_alone) && cfg_is_on("dnc_split_post_region_rerun_apl", use_partitioner)) {
    if (DNC_STEP s = rerun_early_placement_for_vpins(interp); !s.ok) return s;
    lap("apl");
  }
  if (vpins) {
    if (DNC_STEP s = split_vpins(*grid, summary); !s.ok) return s;
    dump_if(debug, "dnc_split_design-insert_vpins");
  }
  lap("pins");
  // The periphery rerun is refused before the split begins (see dnc_split).
  if (DNC_STEP s = split_clocks_and_stubs(interp, run_jiv, *grid, summary); !s.ok) return s;
  lap("clocks");
  if (DNC_STEP s = set_missing_eplace_locations(interp, false); !s.ok) return s;
  lap("locations");
  return {};
}

}  // namespace PLEK_DNC
