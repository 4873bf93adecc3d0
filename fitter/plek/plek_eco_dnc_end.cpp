// The end stages of a divide-and-conquer compile and the router settings of
// the flow.
#include <array>
#include <filesystem>
#include <unordered_map>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "lur/lur.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_dnc_begin.h"
#include "plek_eco_dnc_grid.h"
#include "plek_eco_dnc_helpers.h"
#include "plek_eco_dnc_partition_compile.h"
#include "plek_eco_dnc_shell_loader.h"
#include "plek_eco_dnc_stages.h"
#include "plek_eco_dnc_svg.h"
#include "plek_eco_dnc_top_routing.h"
#include "plek_eco_dnc_vpins.h"
#include "plek_eco_stamp.h"
#include "plek_eco_stamp_hierarchy.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "timing/kem.h"
#include "timing/wiv.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

DNC_STAGE_OUTCOME done() { return {}; }

DNC_STAGE_OUTCOME refuse(const std::string& stage, const std::string& why)
{
  return {false, safe_format("ECO: post_apl_partition_flow {}: {}", stage, why)};
}

void dump(bool debug, const std::string& stem)
{
  if (!debug) return;
  if (std::string why = debug_dump_netlist(stem, false); !why.empty()) PLEK_DEBUG("dump {}: {}", stem, why);
}

// Draws a picture of the stage; a picture that cannot be drawn is a debug
// line, never a failed stage (nothing reads it back).
void picture(const std::string& file)
{
  if (std::string why = PLEK_DNC::dump_svg(file); !why.empty()) PLEK_DEBUG("DNC_SVG {}: {}", file, why);
}

bool eval_words(const std::vector<std::string>& words, std::string* result)
{
  Tcl_Interp* interp = obik_get_interpreter();
  if (!interp) {
    *result = "no interpreter";
    return false;
  }
  const int code = obik_tcl_eval_words(interp, words);
  *result = Tcl_GetStringResult(interp);
  return code == TCL_OK;
}

const ZHD_DESIGN* current_design() { return ZHD_ROOT::get().get_design(); }

// The interconnect delays of the partitioned timing netlist, by the input
// they lead into: a compile that ends after placement keeps them across the
// dissolve, whose timing netlist would estimate them anew.
using IC_DELAY_CACHE = std::unordered_map<const NLX_ATOM_ITERM*, std::array<int32_t, 4>>;

IC_DELAY_CACHE cache_ic_delays()
{
  IC_DELAY_CACHE cache;
  KEM_NETLIST* kem = KEM_MANAGER::get()->get_kem_netlist();
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  if (!kem || !netlist) return cache;
  const bool debug = cfg_is_on("dnc_debug_ic_delays", false);
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN))
    for (const NLX_ATOM_ITERM* in : node->iterms())
      if (const KEM_EDGE* edge = kem->get_ic_edge_to_iterm(in)) {
        const std::array<int32_t, 4> d = edge->get_4_delays();
        cache.emplace(in, d);
        if (debug)
          PLEK_DEBUG("Cached IC delay for iterm={}:{} {},{},{},{} name={}", node->get_id(),
                     nlx_input_port_name(DB_INPUT_PORT_TYPE(in->get_port_type())), d[0], d[1], d[2], d[3],
                     node->get_string_hpath());
      }
  return cache;
}

// Writes the cached delays back onto the edges of the timing netlist after
// its update; the number of edges written.
size_t restore_ic_delays(const IC_DELAY_CACHE& cache)
{
  if (cache.empty()) return 0;
  KEM_NETLIST* kem = KEM_MANAGER::get()->get_kem_netlist();
  WIV_ACCESSORIES* accessories = wiv_get_accessories();
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  if (!kem || !accessories || !netlist) return 0;
  size_t written = 0;
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN))
    for (const NLX_ATOM_ITERM* in : node->iterms()) {
      const auto it = cache.find(in);
      if (it == cache.end()) continue;
      const std::array<int32_t, 4>& d = it->second;
      if (accessories->override_edge_delays(kem->get_ic_edge_to_iterm(in), d[0], d[1], d[2], d[3], true)) ++written;
    }
  if (written > 0) kem->update_timing();
  return written;
}

// End of a compile that was not set up: the tap exports of a tap compile,
// the final picture.
DNC_STAGE_OUTCOME end_not_set_up(const std::string& stage, bool debug)
{
  const PLEK_DNC::DNC_CUT_COMMAND command = PLEK_DNC::get_dnc_cut_command();
  if (!command.ok()) return refuse(stage, command.error);
  const std::string& cut = command.command;
  if (cut.size() >= 3 && (cut[0] == 'G' || cut[0] == 'g') && (cut[1] == 'L' || cut[1] == 'l') &&
      (cut[2] == 'T' || cut[2] == 't')) {
    // The partitions the tap export takes: the debug partitions.
    if (const ZHD_DESIGN* design = current_design())
      for (const auto& p : design->partitions()) {
        if (!p || p->is_top() || !p->is_mbx()) continue;
        std::string result;
        if (!eval_words({"eco", "glt_export", p->get_name(), ZHD_ROOT::get().get_snapshot_root_name() + ".zdb"},
                        &result))
          return refuse(stage, safe_format("the tap export of partition {} failed: {}", p->get_name(), result));
      }
  }
  PLEK_DEBUG("DNC_ZSF_FLOW: stage={} active={} skip!", stage, dnc_flow_active());
  if (cfg_is_on("dnc_svg_show_critpath", false) || cfg_is_on("report_fmax_per_phase", false))
    (void)PLEK_DNC::dnc_report_fmax("DNC Finalize");
  picture("dnc_finalize.svg");
  dump(debug, "dnc_finalize");
  return done();
}

}  // namespace

bool dnc_is_flow_vpin(const NLX_ATOM_NODE* node)
{
  if (!node->is_lcell_comb()) return false;
  if (node->test_bit(NLX_ATOM_BITS_VPIN)) return true;
  const ARX_INSTANCE_NAME* name = node->get_instance_name();
  return name && name->get_unit_name().starts_with("vpin_dnc");
}

std::vector<std::string> dnc_partitions_to_dissolve()
{
  std::vector<std::string> names;
  const ZHD_DESIGN* design = current_design();
  const ZHD_PARTITION* top = design ? design->get_top_partition() : nullptr;
  if (!top) return names;
  for (const auto& p : design->partitions())
    if (p && !p->is_top() && (p->get_arx() == top->get_arx() || PLEK_ECO_DNC::is_dnc_partition(p.get())))
      names.push_back(p->get_name());
  return names;
}

DNC_STAGE_OUTCOME dnc_end_stage(int id, const std::string& stage)
{
  const bool debug = cfg_is_on("dnc_debug", false);
  if (!dnc_flow_active()) return end_not_set_up(stage, debug);

  const bool flow_place = cfg_is_on("dnc_flow_place", false), flow_route = cfg_is_on("dnc_flow_route", false);
  const bool flow_vpins = cfg_is_on("dnc_flow_vpins", false), flow_regions = cfg_is_on("dnc_flow_regions", false);
  const bool svt = cfg_is_on("dnc_flow_svt", false), km = cfg_is_on("dnc_flow_km", false);

  PLEK_DNC::DNC_STEP_TIMES times;
  const PLEK_ECO_DNC::PARTITION_INFO grid;
  if (!grid.ok())
    return refuse(stage, safe_format("the partition grid cannot be made: {}; the design is unchanged", grid.error));
  dump(debug, "dnc_flow_end");
  if (std::string outside; cfg_is_on("dnc_flow_end_check_placement", true) && grid.dnc_check_placement(&outside) < 0)
    return refuse(stage, safe_format("partition {} has no cell in the partition grid of the cut command '{}': the cut "
                                     "changed since the split; the design is unchanged",
                                     outside, PLEK_DNC::dnc_cut_command_text()));
  times.lap("check");
  if (flow_place && stage == "end_place" &&
      (cfg_is_on("dnc_end_place_fmax", false) || cfg_is_on("report_fmax_per_phase", false)))
    (void)PLEK_DNC::dnc_report_fmax("DNC end_place");
  if (flow_route && stage == "end_route" &&
      (cfg_is_on("dnc_end_route_fmax", false) || cfg_is_on("report_fmax_per_phase", false)))
    (void)PLEK_DNC::dnc_report_fmax("DNC end_route");
  // A compile that ends after placement keeps its partitioned interconnect delays.
  const IC_DELAY_CACHE ic_delays = flow_place ? cache_ic_delays() : IC_DELAY_CACHE();

  // The largest partition stands for the compile's own.
  bool largest = false;
  if ((svt || km) && cfg_is_on("dnc_svt_largest", false)) {
    id = PLEK_DNC::get_largest_dnc_partition();
    largest = true;
  }
  const bool export_on = cfg_is_on("dnc_end_export", !(flow_regions || flow_vpins));

  // Export.
  std::string text;
  std::vector<std::string> problems;
  if (export_on) {
    const bool export_all = cfg_is_on("dnc_export_all", false);
    if (std::string why; (id == 0 || cfg_is_on("dnc_export_top", false)) && !dnc_export_shell_zdb(&why))
      problems.push_back(safe_format("shell.zdb: {}", why));
    // The top routing again, now that the compile has routed: the trees of
    // the top's clock drivers down to the spines of this partition's sinks
    // (the begin stage saved it before anything was routed), which the
    // merge joins the partitions' clock inputs to.
    if (id >= 1 && !svt && !km && cfg_is_on("dnc_end_save_top_routing", true)) {
      PLEK_DNC::DNC_TOP_ROUTING top;
      top.m_file_name = PLEK_DNC::partition_top_routing_file_name(PLEK_ECO_DNC::dnc_partition_name(id));
      if (const PLEK_DNC::TOP_ROUTING_OUTCOME saved = top.save_top_routing(); !saved.ok)
        problems.push_back(safe_format("{}: {}", top.m_file_name, saved.why));
    }
    std::vector<std::string> names;
    if (const ZHD_DESIGN* design = current_design())
      for (const auto& p : design->partitions())
        if (p && !p->is_top()) names.push_back(p->get_name());
    for (const std::string& name : names) {
      const int pid = grid.get_partition_id(name);
      if (pid != id && !export_all) continue;
      std::string why;
      // The partition's routing goes through the border filter; its output
      // pins drive their cut-off ports again while it is written.
      const auto modifier = PLEK_ECO_DNC::dnc_vpin_export_modifier(name);
      if (!export_partition(name, name + ".zdb", PLEK_DNC::export_partition_rt_filter, &why))
        problems.push_back(safe_format("{}.zdb: {}", name, why));
      if (pid == id) text = name;
    }
    times.lap("export");
  }

  // Picture.
  if (text.empty()) text = "dcp_shell";
  if (largest) text = "dcp_largest";
  picture(text + ".svg");
  times.lap("picture");

  // A compile whose design is dropped after this stage (a partition
  // compile keeps its snapshots in memory and writes nothing after its
  // export) leaves the partitions and their pins as compiled: the dissolve,
  // the pins' post-processing and the timing update after them would only
  // change what the summary times (ini dnc_end_dissolve_dropped does them).
  const bool remove_vpins = PLEK_ECO_DNC::dnc_vpins_remove_after_router();
  const bool keep_as_compiled = cfg_is_on("dnc_end_design_dropped", false) && !flow_place && !flow_route &&
                                !remove_vpins && !cfg_is_on("dnc_end_dissolve_dropped", false);
  if (keep_as_compiled)
    post_tcl_message("info", "%s",
                     safe_format("ECO: post_apl_partition_flow {}: the partitions are not dissolved: the compile "
                                 "writes nothing after this stage (its design is dropped at exit), so its summary "
                                 "times the design as compiled, with its border budgets (ini "
                                 "dnc_end_dissolve_dropped dissolves them)",
                                 stage)
                         .c_str());

  // Dissolve.
  bool dissolved = false;
  if (!keep_as_compiled && cfg_is_on("dnc_auto_dissolve", true)) {
    const std::vector<std::string> names = dnc_partitions_to_dissolve();
    if (!names.empty()) {
      dump(debug, "dnc_flow_end_dissolve_before");
      for (const std::string& name : names) {
        PLEK_DEBUG("dnc_end_dissolve_partition pn={}", name);
        if (!dissolve_partition(name, false)) problems.push_back(safe_format("the dissolve of {} failed", name));
      }
      dump(debug, "dnc_flow_end_dissolve_post");
      dissolved = true;
    }
    times.lap("dissolve");
  }

  // The virtual pins' post-processing, then the timing.
  size_t kept_delays = 0;
  const bool vpins_changed =
      !remove_vpins && !keep_as_compiled && PLEK_ECO_DNC::dnc_vpin_end_processing(false, nullptr).update_timing;
  if (!keep_as_compiled) times.lap("pins");
  if (vpins_changed || dissolved) {
    std::string result;
    if (flow_place) {
      dnc_timing_refresh();
    } else if (flow_route) {
      if (TREN_ENV* env = TREN_ENV::get_env()) env->indicate_that_atom_netlist_is_modified();
      (void)eval_words({"eco", "update_timing_in_retimer_mode"}, &result);
    } else
      (void)eval_words({"eco", "full_update_timing"}, &result);
    kept_delays = restore_ic_delays(ic_delays);
    times.lap("timing");
  }
  if (remove_vpins) {
    const PLEK_ECO_DNC::DNC_VPIN_END_OUTCOME removal =
        PLEK_ECO_DNC::dnc_vpin_end_processing(true, obik_get_interpreter());
    // A failed legalisation put every pin back: the design stays whole.
    if (!removal.reroute.legalized)
      post_tcl_message(
          "warning", "%s",
          safe_format("ECO: post_apl_partition_flow {}: the virtual pins stay: {}", stage, removal.reroute.why)
              .c_str());
    times.lap("removal");
  }
  dnc_flow_active() = false;
  if (flow_place)
    post_tcl_message("info", "%s",
                     safe_format("ECO: post_apl_partition_flow {}: {} of {} interconnect delay(s) of the partitioned "
                                 "timing netlist kept",
                                 stage, kept_delays, ic_delays.size())
                         .c_str());
  post_tcl_message("info", "%s",
                   safe_format("ECO: post_apl_partition_flow {}: end times: {}", stage, times.text()).c_str());
  if (!problems.empty()) {
    std::string all;
    for (const std::string& p : problems) all += (all.empty() ? "" : "; ") + p;
    return refuse(stage, safe_format("the end of the compile did not write or dissolve everything: {}", all));
  }
  return done();
}

DNC_STAGE_OUTCOME dnc_vpins_after_place(const std::string& stage)
{
  if (PLEK_ECO_DNC::dnc_vpins_after_placer()) {
    if (TREN_ENV* env = TREN_ENV::get_env()) env->indicate_that_atom_netlist_is_modified();
    std::string result;
    if (!eval_words({"eco", "full_update_timing"}, &result))
      return refuse(stage, safe_format("the timing update after the virtual pins failed: {}", result));
  }
  return done();
}

std::vector<std::pair<std::string, std::string>> dnc_router_settings()
{
  const bool rotation = cfg_is_on("dnc_use_port_rotation", true);
  const bool rebate = cfg_is_on("dnc_use_rebate_mgr", true);
  return {
      {"skerry_enable_congestion_rebate_manager", rebate ? "on" : "off"},
      {"skerry_enable_virtual_nodes", rotation ? "on" : "off"},
      {"skerry_early_exit_heap_ops_limit", "10000000000"},
      {"skerry_forward_pruning", "on"},
      {"skerry_fast_pruning", "on"},
      {"skerry_ir_xtalk_delay", "off"},
      {"skerry_ir_fanout_delay", "false"},
      {"skerry_routability_default_max_heap_ops", "200000"},
      {"skerry_routability_default_astar_fac", "1.0"},
      {"skerry_routability_aggressive_max_heap_ops", "10000"},
      {"skerry_routability_aggressive_astar_fac", "5.0"},
      {"skerry_forward_pruning_threshold", "1.1"},
  };
}

void dnc_force_router_instance(LUR* lur) { lur->force_skerry_instance("eco_dnc", dnc_router_settings()); }
