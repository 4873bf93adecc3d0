// The begin stage and the mid-compile stages of the divide-and-conquer
// stage driver.
#include "plek_eco_dnc_begin.h"

#include <chrono>
#include <filesystem>

#include "cfg/cfg.h"
#include "gen/gen.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_dnc_budget.h"
#include "plek_eco_dnc_eplace.h"
#include "plek_eco_dnc_grid.h"
#include "plek_eco_dnc_helpers.h"
#include "plek_eco_dnc_merge.h"
#include "plek_eco_dnc_partitions.h"
#include "plek_eco_dnc_regions.h"
#include "plek_eco_dnc_same_split.h"
#include "plek_eco_dnc_stage_services.h"
#include "plek_eco_dnc_stages.h"
#include "plek_eco_dnc_top_routing.h"
#include "plek_eco_dnc_vpin_info.h"
#include "plek_eco_dnc_vpins.h"
#include "plek_eco_glintrace_compile.h"
#include "plek_eco_lur.h"
#include "plek_eco_stamp.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_timing_analysis.h"

// Of the shell step (plek_eco_dnc_shell.h, whose constraints collection
// differs from the clock-region one of plek_eco_dnc_stages.h): the virtual
// records under global clock elements erased.
namespace PLEK_DNC {
size_t dnc_remove_global_virtual_nodes();
}

using PLEK_DNC::DNC_STEP;
using PLEK_DNC::DNC_STEP_TIMES;
using PLEK_ECO_DNC::PARTITION_INFO;

// Timing brought up to date with the design.
void dnc_timing_refresh()
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return;
  env->indicate_that_atom_netlist_is_modified();
  zhd_analyse_timing(*env, 0, 2);
}

namespace {

DNC_STAGE_OUTCOME done() { return {}; }

std::string stage_name(const std::string& stage) { return stage.empty() ? std::string("begin") : stage; }

DNC_STAGE_OUTCOME refuse(const std::string& stage, const std::string& why)
{
  return {false, safe_format("ECO: post_apl_partition_flow {}: {}", stage_name(stage), why)};
}

// The edit context of the loaded design, which the stage driver makes
// before its steps run.
PLEK_ECO_LUR& live_eco()
{
  PLEK_ECO_LUR* eco = PLEK_ECO_LUR::get_instance();
  if (!eco) PLEK_INTERNAL_ERROR("lur");
  return *eco;
}

// A step that failed after the stage had begun to change the design.
DNC_STAGE_OUTCOME failed(const std::string& stage, const std::string& step, const std::string& why)
{
  return refuse(stage, safe_format("{} failed: {}", step, why));
}

void dump(bool debug, const std::string& stem, bool with_partitions = false)
{
  if (!debug) return;
  if (std::string why = debug_dump_netlist(stem, with_partitions); !why.empty()) PLEK_DEBUG("dump {}: {}", stem, why);
}

void log_cookie(const std::string& tag)
{
  if (TREN_ENV* env = TREN_ENV::get_env()) PLEK_DEBUG("COOKIE {} {}", tag, env->get_design()->get_cookie());
}

void mark_modified()
{
  if (TREN_ENV* env = TREN_ENV::get_env()) env->indicate_that_atom_netlist_is_modified();
}

bool starts_with_nocase(const std::string& text, std::string_view prefix)
{
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// The "dcp_" partitions of the design and how many have their planned database.
std::pair<int, int> dnc_partitions_and_planned()
{
  int count = 0, planned = 0;
  if (const ZHD_DESIGN* design = ZHD_ROOT::get().get_design())
    for (const auto& p : design->partitions()) {
      if (!p || p->is_top() || !PLEK_ECO_DNC::is_dnc_partition(p.get())) continue;
      ++count;
      std::error_code ec;
      if (std::filesystem::exists(p->get_name() + ".planned.zdb", ec)) ++planned;
    }
  return {count, planned};
}

// The core atoms of the design: how many there are and how many are placed.
std::pair<int64_t, int64_t> core_atoms_placed()
{
  int64_t core = 0, placed = 0;
  for (const NLX_ATOM_NODE* node : PLEK_DNC::dnc_all_nodes())
    if (PLEK_DNC::dnc_is_core_node(node)) {
      ++core;
      if (node->is_placed()) ++placed;
    }
  return {core, placed};
}

// The rest of the design's state the stage leaves: the partitioned design
// is the fitter's (as the keep-alive split leaves it).
void partitioned_design_settings()
{
  cfg_set_on("zhd_disable_dangling_port_checks");
  cfg_set_on("tren_zhd_disable_insert_wireluts");
  cfg_set_off("zhd_insert_wirelut_for_unconnected_output_ports");
  cfg_set_off("check_for_no_volu_reg_connections");
}

// The virtual pins of every crossing of the grid: "" or why not.
std::string insert_grid_vpins(const PARTITION_INFO& grid)
{
  const PLEK_ECO_DNC::VPIN_STEP_RESULT vpins = PLEK_ECO_DNC::insert_vpins(grid);
  if (vpins.assignment.ok) return {};
  return vpins.assignment.refusal.empty() ? safe_format("{} crossing(s) got no pin", vpins.assignment.errors)
                                          : vpins.assignment.refusal;
}

// The edits the loads and the virtual pins left for the next legalisation
// (connections the shell's routing does not reach, new pins) are
// legalised before work that implements edits of its own: "" or why not.
std::string legalise_pending_edits()
{
  PLEK_ECO_LUR* eco = PLEK_ECO_LUR::get_instance();
  if (!eco) return {};
  LUR& lur = eco->engine();
  const size_t sinks = lur.get_pending_sinks().size(), nets = lur.get_tainted_nets().size();
  if (sinks == 0 && nets == 0) return {};
  LUR_RESULT result;
  eco->legalize(result);
  PLEK_DEBUG("dnc begin: legalised {} pending sink(s) and {} tainted net(s): status {}", sinks, nets,
             int(result.status));
  if (result.status == LUR_IMPLEMENT_SUCCESS) return {};
  const std::string& why = last_legalize_failure();
  return safe_format("{} pending connection(s) and {} net(s) to route again could not be legalised: {}", sinks, nets,
                     why.empty() ? std::string("the legalisation failed without saying why") : why);
}

// Whether some clock sink of the design is placed: a compile that begins
// before placement (a partition compile starts from the planned design)
// has no placed clock sink, and its clocks are allocated by its own
// placement and routing.
bool clock_sinks_placed()
{
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  if (!netlist) return false;
  for (const NLX_ATOM_NODE* node : netlist->cnodes(NLX_TRAVERSE_FLATTEN)) {
    if (!node->is_placed()) continue;
    for (const NLX_ATOM_ITERM* in : node->iterms())
      if (in->is_global() && in->get_source(NLX_TRAVERSE_FLATTEN)) return true;
  }
  return false;
}

// Whether the design holds the partition `name`.
bool has_partition(const std::string& name)
{
  if (const ZHD_DESIGN* design = ZHD_ROOT::get().get_design())
    for (const auto& p : design->partitions())
      if (p && !p->is_top() && p->get_name() == name) return true;
  return false;
}

// The planned databases of every partition but `own`, loaded because the
// clock allocation runs; says so.
DNC_STAGE_OUTCOME load_other_planned(const std::string& stage, const std::string& own)
{
  std::vector<std::string> others;
  if (const ZHD_DESIGN* design = ZHD_ROOT::get().get_design())
    for (const auto& p : design->partitions())
      if (p && !p->is_top() && PLEK_ECO_DNC::is_dnc_partition(p.get()) && p->get_name() != own)
        others.push_back(p->get_name());
  post_tcl_message("info", "%s",
                   safe_format("ECO: post_apl_partition_flow {}: a clock sink is placed, so the clock allocation "
                               "runs, and it takes the clock sinks of every partition: the planned databases of the "
                               "other partitions are loaded too",
                               stage_name(stage)));
  if (others.empty()) return done();
  if (DNC_STEP l = PLEK_DNC::dnc_load_planned_design_step(others); !l.ok)
    return failed(stage, "loading the other planned partitions for the clock allocation", l.why);
  return done();
}

// After the split made again here (the planned snapshot holds none): the
// partitions the planned databases of an uncommitted split in the working
// folder hold must be these, or the compiled partitions would not be the
// ones the merge fits in.
DNC_STAGE_OUTCOME same_split_as_planned(const std::string& stage)
{
  const PARTITION_INFO grid;
  if (!grid.ok()) return done();
  const std::vector<std::string> names(grid.pnames.begin() + 1, grid.pnames.end());
  const std::string why = PLEK_DNC::dnc_split_differs_from_planned(names);
  if (why.empty()) return done();
  dnc_flow_active() = false;
  return refuse(stage,
                safe_format("the planned snapshot holds no split, so the design was split again here, and that split "
                            "is not the one that wrote the planned databases: {}; commit that split (eco "
                            "commit_design after eco dnc_split) so that every compile loads it",
                            why));
}

}  // namespace

// ------------------------------------------------------------ helpers

int PLEK_DNC::get_largest_dnc_partition()
{
  std::string name;
  size_t most = 0;
  if (const ZHD_DESIGN* design = ZHD_ROOT::get().get_design())
    for (const auto& p : design->partitions()) {
      if (!p || p->is_top() || !PLEK_ECO_DNC::is_dnc_partition(p.get()) || !p->get_netlist()) continue;
      size_t count = 0;
      for ([[maybe_unused]] const NLX_ATOM_NODE* n : p->get_netlist()->cnodes(NLX_TRAVERSE_FLATTEN)) ++count;
      if (name.empty() || count > most) {
        name = p->get_name();
        most = count;
      }
    }
  if (name.empty()) return -1;
  PLEK_DEBUG("DNC_LARGEST={}", name);
  return dnc_leading_int(name.substr(4)).value_or(-1);
}

// ------------------------------------------------------------ begin

namespace {

DNC_STAGE_OUTCOME set_up_begin(int id, const std::string& stage, const DNC_FLOW_SWITCHES& s);

}  // namespace

DNC_STAGE_OUTCOME dnc_begin_stage(int id, const std::string& stage, const DNC_FLOW_SWITCHES& s)
{
  if (dnc_flow_active()) return done();
  const DNC_STAGE_OUTCOME outcome = set_up_begin(id, stage, s);
  // A set-up that failed part way is no set-up: a later begin stage tries
  // again and says why it cannot, rather than answering that all is done.
  if (!outcome.ok) dnc_flow_active() = false;
  return outcome;
}

namespace {

DNC_STAGE_OUTCOME set_up_begin(int id, const std::string& stage, const DNC_FLOW_SWITCHES& s)
{
  const PLEK_DNC::DNC_CUT_COMMAND command = PLEK_DNC::get_dnc_cut_command();
  if (!command.ok()) return refuse(stage, command.error);
  const std::string& cut = command.command;
  // A partition compile of a partition the split does not have would
  // compile the shell alone and export nothing.
  if (id >= 1 && !s.flow_regions && !s.flow_vpins && stage != "load_gids") {
    const PARTITION_INFO cells;
    if (cells.ok() && cells.count() >= 1 && id > cells.count())
      return refuse(stage, safe_format("DNC_ID names partition {}, but the split has {} partition(s) ({} to {}); the "
                                       "design is unchanged",
                                       PLEK_ECO_DNC::dnc_partition_name(id), cells.count(), cells.pnames[1],
                                       cells.pnames.back()));
    // A cut changed after the split gives a grid without a cell for some of
    // the design's partitions: nothing could place or check them.
    if (const int partitions = dnc_partitions_and_planned().first; cells.ok() && partitions > cells.count())
      return refuse(stage, safe_format("the design holds {} divide-and-conquer partition(s), but the cut command "
                                       "'{}' gives {}: the cut changed since the split; set DNC_CUT_COMMAND back to "
                                       "the split's cut; the design is unchanged",
                                       partitions, PLEK_DNC::dnc_cut_command_text(), cells.count()));
  }
  if (s.try_isolation && stage != "load_gids" &&
      (!cfg_get_value("dnc_isolate").empty() || starts_with_nocase(cut, "isolation"))) {
    PLEK_DEBUG("Engaging DNC isolation flow!");
    // The compile of a few named pieces, the rest of the design cut down
    // to their interface logic; no partitioning.
    std::string why;
    DNC_ISOLATION_OUTCOME isolated;
    if (!setup_ilm_compile(&why, &isolated)) return refuse(stage, "the isolation compile cannot be set up: " + why);
    post_tcl_message(
        "info", "%s",
        safe_format("ECO: post_apl_partition_flow {}: isolation compile of {} node(s) matching "
                    "dnc_isolate \"{}\": {} node(s) kept with their interface logic, {} removed",
                    stage, isolated.nodes_of_interest, cfg_get_value("dnc_isolate"), isolated.kept, isolated.removed)
            .c_str());
    return done();
  }
  if (s.try_glt && starts_with_nocase(cut, "glt")) {
    // The compile of a tap revision: its own set-up, no partitioning.
    glt_init_compile(stage);
    return done();
  }
  if (stage == "load_gids") return done();

  bool svt = cfg_is_on("dnc_flow_svt", false), km = cfg_is_on("dnc_flow_km", false);
  const auto [partitions, planned] = dnc_partitions_and_planned();
  const bool monolithic = s.flow_regions || s.flow_vpins;
  // The shell compile empties every partition it loads: the committed split
  // holds the shell already (each partition reduced to its boundary), so the
  // planned databases are loaded there only under ini
  // dnc_shell_compile_load_planned.
  const bool shell_compile = id == 0 && !monolithic && !svt && !km;
  // A partition compile of a split that wrote planned databases loads them
  // even when one is missing: the load names the missing file and stops the
  // compile, where compiling without it would export an empty partition.
  const bool partition_compile = id >= 1 && !monolithic && !svt && !km;
  const bool load_planned = s.flow_auto && partitions > 0 &&
                            (planned == partitions || (partition_compile && planned > 0)) &&
                            (!shell_compile || cfg_is_on("dnc_shell_compile_load_planned", false));
  if (monolithic) id = 0;
  bool run_jiv = id >= 1 && cfg_is_on("dnc_flow_run_jiv", true) && !monolithic;
  if (run_jiv && (svt || km) && cfg_is_on("dnc_svt_split_ran_jiv", true)) run_jiv = false;
  // A partition compile of the plain flow empties every partition but its
  // own, and the committed split holds those as the shell already (boundary
  // ports, virtual pins, tie-offs): only its own planned database is loaded.
  const std::string own = id >= 1 ? PLEK_ECO_DNC::dnc_partition_name(id) : std::string();
  const bool own_only = load_planned && id >= 1 && !svt && !km && has_partition(own) &&
                        cfg_is_on("dnc_zsf_empty_others_initial", true) && !cfg_is_on("dnc_begin_dissolve", false) &&
                        !cfg_is_on("dnc_partition_compile_load_all_planned", false);
  bool others_loaded = load_planned && !own_only;
  if ((svt || km) && cfg_is_on("dnc_svt_largest", false) && PLEK_DNC::get_largest_dnc_partition() < 0 && partitions > 0)
    return refuse(stage, "the design has no divide-and-conquer partition to take as the largest");

  // The split of a compile is made of a design that enters placement. A
  // design without partitions whose logic is placed already (the merged
  // design, compiled again to route, retime or finalize it) is compiled as
  // one: a split would cut a placed and routed design apart and throw its
  // placement away. The flow is not set up, so its end exports nothing.
  if (s.flow_auto && partitions == 0 && !s.regions_only) {
    const auto [core, placed] = core_atoms_placed();
    if (core > 0 && 2 * placed > core) {
      post_tcl_message("info", "%s",
                       safe_format("ECO: post_apl_partition_flow {}: the design has no partitions and {} of its {} "
                                   "core atoms are placed (a merged design): it is compiled as one design, without "
                                   "a split (clear DNC_CUT_COMMAND to compile it outside the divide-and-conquer flow)",
                                   stage.empty() ? std::string("begin") : stage, placed, core));
      return done();
    }
  }
  // The shell compile keeps what lies outside the partitions of a committed
  // split. Without one, the split it would make here in memory leaves its
  // partitions for compiles that never load them, and the shell compile
  // would empty all of them: an empty design written over the revision's
  // snapshots. Refused before anything changes.
  if (shell_compile && s.flow_auto && partitions == 0 && !s.regions_only) {
    const std::string text = PLEK_DNC::dnc_cut_command_text();
    return refuse(stage,
                  safe_format("the planned snapshot holds no committed split, and a compile without a partition id "
                              "(DNC_ID){} is the shell compile of a split: it keeps only what lies outside the "
                              "partitions, and would compile and store an empty design; split and commit first "
                              "(eco load_design planned, eco dnc_split, eco commit_design, or eco dnc_flow), or "
                              "clear DNC_CUT_COMMAND to compile the design as one; the design is unchanged",
                              text.empty() ? std::string() : safe_format(" with the cut command '{}'", text)));
  }

  dnc_flow_active() = true;
  DNC_STEP_TIMES times;
  if (TREN_ENV* env = TREN_ENV::get_env()) env->delete_wiv_utility_completely();
  dump(s.debug, "dnc_begin");
  log_cookie("DNC_BEGIN");

  // Partitions: the split, when the design has none yet.
  bool split_mark = false;
  if (s.flow_auto) {
    if (partitions > 0) {
      dnc_dissolve_user_partitions();
      if (load_planned) {
        if (DNC_STEP l =
                PLEK_DNC::dnc_load_planned_design_step(own_only ? std::vector{own} : std::vector<std::string>());
            !l.ok)
          return failed(stage, "loading the planned partitions", l.why);
        // The clock allocation runs when a clock sink is placed, and it takes
        // the clock sinks of every partition.
        if (own_only && run_jiv && clock_sinks_placed()) {
          if (DNC_STAGE_OUTCOME o = load_other_planned(stage, own); !o.ok) return o;
          others_loaded = true;
        } else if (own_only) {
          post_tcl_message("info", "%s",
                           safe_format("ECO: post_apl_partition_flow {}: the partition compile loads only its own "
                                       "planned database {}.planned.zdb: the committed split holds the other "
                                       "partitions as the shell (boundary ports, virtual pins, tie-offs), all that "
                                       "the compile keeps of them (ini dnc_partition_compile_load_all_planned loads "
                                       "every one)",
                                       stage_name(stage), own));
        }
      } else if (shell_compile && planned == partitions) {
        post_tcl_message("info", "%s",
                         safe_format("ECO: post_apl_partition_flow {}: the shell compile empties every partition, "
                                     "so their planned databases are not loaded (the committed split holds the "
                                     "shell; ini dnc_shell_compile_load_planned loads them)",
                                     stage_name(stage)));
      }
    } else if (svt || km) {
      std::string result;
      if (!PLEK_DNC::dnc_tcl_eval("eco dnc_split keep_alive", nullptr, &result)) {
        dnc_flow_active() = false;
        return failed(stage, "the split of the design (eco dnc_split keep_alive)", result);
      }
      for (const char* key :
           {"dnc_svt_split_ran_jiv", "dnc_place_skip_apl", "dnc_end_export", "dnc_zsf_empty_others_initial"})
        cfg_set_off(key);
      cfg_set_on("dnc_flow_vpins");
      split_mark = true;
    } else if (!s.regions_only) {
      std::string result;
      if (!PLEK_DNC::dnc_tcl_eval("eco dnc_split keep_alive,no_vpins,no_regions", nullptr, &result)) {
        dnc_flow_active() = false;
        return failed(stage, "the split of the design (eco dnc_split keep_alive,no_vpins,no_regions)", result);
      }
    }
    if (partitions == 0 && !s.regions_only)
      if (DNC_STAGE_OUTCOME same = same_split_as_planned(stage); !same.ok) return same;
  } else {
    dnc_dissolve_user_partitions();
  }
  dnc_flow_active() = true;  // the split's keep-alive mode sets it too
  times.lap("partitions");
  dump(s.debug, "dnc_load_zdbs");
  log_cookie("DNC_LOAD_ZDBS");

  const PARTITION_INFO grid;
  if (!grid.ok()) return refuse(stage, "no partition grid: " + grid.error);
  svt = cfg_is_on("dnc_flow_svt", false);
  km = cfg_is_on("dnc_flow_km", false);
  const bool plain_flow = !(svt || km);

  if (id >= 1 && cfg_is_on("dnc_load_shell", true)) {
    bool loaded = false;
    // A shell that cannot be loaded leaves the compile without one.
    if (DNC_STEP l = PLEK_DNC::dnc_load_shell(&loaded); !l.ok)
      post_tcl_message("warning", "%s",
                       safe_format("ECO: post_apl_partition_flow {}: the compile goes on without the shell: {}",
                                   stage.empty() ? std::string("begin") : stage, l.why));
    times.lap("shell");
  }
  (void)PLEK_ECO_DNC::lock_nodes_at_gid(false);
  (void)PLEK_ECO_DNC::lock_nodes_at_gid(true);
  if (!split_mark)
    if (DNC_STEP r = PLEK_DNC::dnc_assign_partitions_to_regions(grid); !r.ok)
      return failed(stage, "assigning the partitions to regions", r.why);
  times.lap("regions");

  if ((id >= 1 || s.flow_vpins) && plain_flow) {
    // Early placement places the pins of the crossings that have none. A
    // partition compile loads the planned databases, whose crossings the
    // split pinned already, with the split's early-placement locations: a
    // run of the whole design again would place no pin, and the compile's
    // placement does not read its locations.
    const size_t unpinned = PLEK_ECO_DNC::count_crossings_without_pin(grid);
    if (unpinned > 0 || cfg_is_on("dnc_pre_vpin_apl_always", false)) {
      GEN_PROFILER rerun(PLEK_TAG, "dnc_pre_vpin_apl", "DNC");
      if (DNC_STEP r = PLEK_DNC::dnc_zsf_flow_run_apl_from_scratch(nullptr); !r.ok)
        return failed(stage, "early placement for the virtual pins", r.why);
    } else {
      post_tcl_message("info", "%s",
                       safe_format("ECO: post_apl_partition_flow {}: every crossing has its virtual pin from the "
                                   "split; early placement is not run again (the split's locations stay)",
                                   stage_name(stage)));
    }
    times.lap("eplace");
    // With every crossing pinned the step would build the banks of
    // candidates (thousands of them) only to assign none.
    // The device's figures the step reads are filled in all the same, for
    // the steps after it.
    if (PLEK_ECO_DNC::insert_vpins_changes_nothing(grid)) {
      if (!PLEK_ECO_DNC::fill_vpin_device_cache()) return failed(stage, "the virtual pins", "the design has no device");
    } else if (const std::string why = insert_grid_vpins(grid); !why.empty()) {
      return failed(stage, "the virtual pins (insert_vpins)", why);
    }
    times.lap("pins");
  }

  // Clocks.
  if (!monolithic && (svt || km)) {
    if (cfg_is_on("dnc_svt_split_ran_jiv", true)) {
      cfg_set_on("murl_skip_jiv");
      if (svt && cfg_is_on("dnc_svt_use_route_regions", false)) cfg_set_on("routing_region_dnc_vpins");
      if (cfg_is_on("dnc_remove_global_virtual_nodes", true))
        (void)PLEK_DNC::dnc_remove_global_virtual_nodes();
      else
        cfg_set_off("kem_ie_on_mismatched_iterm_port_map");
      const DNC_CLOCK_REGION_OUTCOME clocks = add_clock_region_constraints();
      if (!clocks.why.empty()) return failed(stage, "the clock region constraints", clocks.why);
    } else {
      PLEK_DEBUG("SVT split didn't run JIV yet, running it now! run_jiv={}", run_jiv);
    }
  }
  if (run_jiv && !clock_sinks_placed()) {
    PLEK_DEBUG("dnc begin: no clock sink is placed yet; the compile's placement and routing allocate the clocks");
    run_jiv = false;
  }
  if (run_jiv && !others_loaded && own_only) {
    // A clock sink placed now (by the shell's load): the allocation takes
    // the clock sinks of every partition.
    if (DNC_STAGE_OUTCOME o = load_other_planned(stage, own); !o.ok) return o;
    others_loaded = true;
    times.lap("planned");
  }
  if (run_jiv) {
    if (!TREN_ENV::get_env()) PLEK_INTERNAL_ERROR("env");
    if (const std::string why = legalise_pending_edits(); !why.empty())
      return failed(stage, "legalising the edits of the loads before the clock allocation", why);
    if (cfg_is_on("dnc_pre_jiv_timing_update", false)) dnc_timing_refresh();
    if (DNC_STEP j = PLEK_DNC::dnc_clocks_run_jiv(nullptr); !j.ok) return failed(stage, "the clock allocation", j.why);
    cfg_set_on("murl_skip_jiv");
    if (plain_flow)
      if (const PLEK_DNC::DNC_CLOCK_ROUTING_OUTCOME r = PLEK_DNC::dnc_route_clocks_to_shell(live_eco()); !r.ok())
        return failed(stage, "routing the clocks to the shell", r.why);
    times.lap("clocks");
  }
  if (id >= 1 && plain_flow) {
    cfg_set_on("routing_region_dnc_vpins");
    const PLEK_DNC::DNC_STUB_OUTCOME stubs = PLEK_DNC::create_vpin_stub_routing(grid);
    if (stubs.failed > 0) PLEK_DEBUG("Failed to create stubs for {} vpins", stubs.failed);
    PLEK_DNC::DNC_TOP_ROUTING top;
    top.m_file_name = PLEK_DNC::partition_top_routing_file_name(PLEK_ECO_DNC::dnc_partition_name(id));
    const PLEK_DNC::TOP_ROUTING_OUTCOME saved = top.save_top_routing();
    if (!saved.ok) return failed(stage, "saving the top routing", saved.why);
    times.lap("stubs");
  }
  if (cfg_is_on("dnc_demote_vpin_constraints", false)) (void)PLEK_ECO_DNC::dnc_demote_vpin_constraints(grid, -1);
  (void)PLEK_DNC::dnc_trim_regions(grid);
  dump(s.debug, "dnc_shell");
  log_cookie("DNC_SHELL");

  if ((svt || km) && cfg_is_on("dnc_svt_largest", false)) id = PLEK_DNC::get_largest_dnc_partition();
  if (cfg_is_on("dnc_zsf_empty_others_initial", true) && id >= 0 && !monolithic) {
    if (const PLEK_DNC::DNC_EMPTY_OTHERS_OUTCOME e = PLEK_DNC::dnc_zsf_empty_other_partitions(live_eco(), id, nullptr);
        !e.ok())
      return failed(stage, "emptying the other partitions", e.why);
    dump(s.debug, "dnc_flow_post_empty_others", true);
    log_cookie("dnc_flow_post_empty_others");
    cfg_set_off("enable_nf_postfit_netlist_check");
    times.lap("empty");
  }
  (void)PLEK_ECO_DNC::dnc_add_timing_constraints_for_partition_crossings();
  if (id >= 1 && !monolithic) {
    PLEK_DNC::DNC_BUDGETS_APPLIED budgets;
    if (DNC_STEP b = PLEK_DNC::dnc_apply_border_budgets(PLEK_ECO_DNC::dnc_partition_name(id), &budgets); !b.ok)
      return failed(stage, "the border budgets", b.why);
    // The budgets' delays are estimates of the other partitions: in the
    // fitter's criticalities their paths count only a quarter of how far
    // they fail beyond this partition's own worst (unless the project sets
    // the share; the fitter's own default, for a user's delays, is all).
    if (budgets.applied > 0 && !cfg_is_set("fit_criticality_io_delay_percent"))
      cfg_set_value("fit_criticality_io_delay_percent", "25");
    if (budgets.applied + budgets.missing_node + budgets.missing_clock > 0)
      post_tcl_message(
          "info", "%s",
          safe_format("ECO: post_apl_partition_flow {}: {} border budget(s) applied ({} on this compile's own name "
                      "of the clock); {} left out: their node is not in this compile; {} left out: no single clock "
                      "of this compile times their node",
                      stage_name(stage), budgets.applied, budgets.renamed_clock, budgets.missing_node,
                      budgets.missing_clock));
  }
  if (DNC_STEP m = PLEK_DNC::set_missing_eplace_locations(nullptr, false); !m.ok)
    return failed(stage, "the missing early-placement locations", m.why);
  times.lap("constraints");

  if (cfg_is_on("dnc_place_skip_apl", true)) {
    cfg_set_on("murl_skip_place_apl_ble");
  } else if (cfg_is_on("dnc_place_apl_with_scaling", false)) {
    const PLEK_DNC::DNC_VPIN_DELAYS d = PLEK_DNC::get_dnc_vpin_delays();
    cfg_set_off("run_fitter_apl_ble");
    cfg_set_on("apl_custom_floorplan_scaling");
    cfg_set_value("apl_timing_demcb_crossing", std::to_string(d.v_max));
    PLEK_DEBUG("PLACE-APL vpin delay={} v={},{} h={},{}", d.v_max, d.v_min, d.v_max, d.h_min, d.h_max);
    if (DNC_STEP w = PLEK_DNC::write_apl_floorplan_scaling(PLEK_DNC::dnc_floorplan_scaling_file()); !w.ok)
      return failed(stage, "the floorplan scaling file", w.why);
  }
  if (cfg_is_on("dnc_begin_dissolve", false)) {
    std::string why;
    if (!dnc_dissolve_partitions(&why)) return failed(stage, "dissolving the partitions", why);
    (void)PLEK_ECO_DNC::dnc_post_merge_vpin_processing(false);
    mark_modified();
  }
  partitioned_design_settings();
  PLEK_ECO_LUR::destroy();

  if (!s.regions_only && s.flow_auto && cfg_get_int_value("watm_target_box_id", -1) == -1) {
    int box = -1;
    const std::string name = PLEK_ECO_DNC::dnc_partition_name(id);
    if (const ZHD_DESIGN* design = ZHD_ROOT::get().get_design())
      for (const auto& p : design->partitions())
        if (p && !p->is_top() && p->get_name() == name && p->get_netlist()) {
          const NLX_ATOM_NODE* bbox = p->get_netlist()->get_parent_blackbox();
          if (!bbox) PLEK_INTERNAL_ERROR("bbox");
          box = int(bbox->get_id());
        }
    if (monolithic || split_mark) box = cfg_is_on("dnc_flow_mono_watm", true) ? -1 : 0;
    PLEK_DEBUG("dnc_set_ini: watm_target_box_id={}", box);
    if (box >= 0) cfg_set_int_value("watm_target_box_id", box);
    cfg_set_on("watm_support_dnc_partitions");
  }
  times.lap("rest");
  post_tcl_message("info", "%s",
                   safe_format("ECO: post_apl_partition_flow {}: begin times: {}", stage_name(stage), times.text()));
  return done();
}

}  // namespace

// ------------------------------------------------------------ mid-compile stages

namespace {

// Whether the trial partitioning puts delay wire LUTs on the crossings (ini
// dnc_post_watm_delay_wluts, on). The name it was read under before,
// dnc_post_watm_delay_wireluts, still counts in projects that set it, where
// the new name is unset.
bool delay_wluts_on()
{
  if (cfg_is_set("dnc_post_watm_delay_wluts")) return cfg_is_on("dnc_post_watm_delay_wluts");
  return cfg_is_on("dnc_post_watm_delay_wireluts", true);
}

}  // namespace

DNC_STAGE_OUTCOME dnc_dissolve_at_post_bsyn(const std::string& stage, const DNC_FLOW_SWITCHES& s)
{
  std::string why;
  if (!dnc_dissolve_partitions(&why)) return failed(stage, "dissolving the partitions", why);
  (void)PLEK_ECO_DNC::dnc_post_merge_vpin_processing(false);
  mark_modified();
  dump(s.debug, "dnc_flow_post_bsyn_dissolve");
  return done();
}

DNC_STAGE_OUTCOME dnc_trial_partitioning(const std::string& stage, const DNC_FLOW_SWITCHES& s)
{
  if (cfg_is_on("dnc_flow_post_bsyn_skip_part", false)) return done();
  if (DNC_STEP p = PLEK_DNC::run_partitioner(nullptr); !p.ok) return failed(stage, "the partitioner", p.why);
  PARTITION_INFO grid;
  if (DNC_STEP c = PLEK_DNC::create_partitions_from_eplace_locations(&grid); !c.ok)
    return failed(stage, "making the partitions", c.why);
  if (delay_wluts_on()) (void)PLEK_ECO_DNC::dnc_add_delay_wireluts(grid);
  if (cfg_is_on("dnc_post_watm_regions", true)) {
    if (DNC_STEP r = PLEK_DNC::dnc_assign_partitions_to_regions(grid); !r.ok)
      return failed(stage, "assigning the partitions to regions", r.why);
    dump(s.debug, "dnc_demote_vpin_constraints-1");
    if (cfg_is_on("dnc_demote_vpin_constraints", true)) (void)PLEK_ECO_DNC::dnc_demote_vpin_constraints(grid, 3);
    dump(s.debug, "dnc_demote_vpin_constraints-2");
    (void)PLEK_DNC::dnc_trim_regions(grid);
    dump(s.debug, "dnc_trim_regions");
  }
  std::string why;
  if (!dnc_dissolve_partitions(&why)) return failed(stage, "dissolving the trial partitions", why);
  dump(s.debug, "dnc_post_watm");
  return done();
}

DNC_STAGE_OUTCOME dnc_remove_regions_at_post_apl_ble(const std::string&, const DNC_FLOW_SWITCHES& s)
{
  if (!s.flow_vpins || !cfg_is_on("dnc_remove_regions_for_bsyn", true)) return done();
  const PARTITION_INFO grid;
  (void)PLEK_DNC::remove_partition_region_constraints(grid);
  dump(s.debug, "dnc_post_apl_ble");
  return done();
}

DNC_STAGE_OUTCOME dnc_mid_compile_partitioning(int id, const std::string& stage, const DNC_FLOW_SWITCHES& s)
{
  (void)PLEK_ECO_DNC::dnc_remove_delay_wireluts();
  if (s.post_watm)
    if (DNC_STEP p = PLEK_DNC::run_partitioner(nullptr); !p.ok) return failed(stage, "the partitioner", p.why);
  PARTITION_INFO grid;
  if (DNC_STEP c = PLEK_DNC::create_partitions_from_eplace_locations(&grid); !c.ok)
    return failed(stage, "making the partitions", c.why);
  // A region of a partition's name made already (by an earlier trial).
  bool has_region = false;
  if (TREN_ENV* env = TREN_ENV::get_env())
    for (const NLX_PLACE_REGION& r : env->get_nlx_design().location_constraints().regions())
      if (grid.get_partition_id(r.name) != -1) has_region = true;
  if (!s.flow_regions) {
    if (cfg_is_on("dnc_post_region_rerun_apl", cfg_is_on("dnc_use_partitioner", true) && s.post_watm)) {
      GEN_PROFILER rerun(PLEK_TAG, "dnc_post_region_rerun_apl", "DNC");
      if (DNC_STEP r = PLEK_DNC::dnc_zsf_flow_run_apl_from_scratch(nullptr); !r.ok)
        return failed(stage, "early placement", r.why);
    } else if (cfg_is_on("dnc_post_bsyn_vpins_update_timing", true)) {
      GEN_PROFILER update(PLEK_TAG, "dnc_post_bsyn_vpins_update_timing", "DNC");
      if (!TREN_ENV::get_env()) PLEK_INTERNAL_ERROR("env");
      dnc_timing_refresh();
    }
    if (const std::string why = insert_grid_vpins(grid); !why.empty())
      return failed(stage, "the virtual pins (insert_vpins)", why);
  }
  if (has_region) {
    if (DNC_STEP r = PLEK_DNC::dnc_add_missing_partition_region_constraints(0); !r.ok)
      return failed(stage, "the missing region constraints", r.why);
  } else {
    if (DNC_STEP r = PLEK_DNC::dnc_assign_partitions_to_regions(grid); !r.ok)
      return failed(stage, "assigning the partitions to regions", r.why);
    if (!s.flow_regions) (void)PLEK_DNC::dnc_trim_regions(grid);
  }
  if (!s.flow_regions) {
    if (!s.flow_vpins) {
      if (cfg_is_on("dnc_post_bsyn_commit", true)) {
        std::string why;
        const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
        const ZHD_PARTITION* root = design ? design->get_top_partition() : nullptr;
        if (!root) return refuse(stage, "no design is loaded");
        if (!export_partition(root->get_name(), "ptop.zdb", {}, &why))
          return failed(stage, "writing the top as ptop.zdb", why);
      }
      if (const PLEK_DNC::DNC_EMPTY_OTHERS_OUTCOME e =
              PLEK_DNC::dnc_zsf_empty_other_partitions(live_eco(), id, nullptr);
          !e.ok())
        return failed(stage, "emptying the other partitions", e.why);
      dump(s.debug, "dnc_pbsyn_flow_post_empty_others");
      log_cookie("dnc_pbsyn_flow_post_empty_others");
    }
    (void)PLEK_ECO_DNC::dnc_add_timing_constraints_for_partition_crossings();
  }
  if (DNC_STEP m = PLEK_DNC::set_missing_eplace_locations(nullptr, false); !m.ok)
    return failed(stage, "the missing early-placement locations", m.why);
  PLEK_ECO_LUR::destroy();
  partitioned_design_settings();
  dnc_flow_active() = true;
  dump(s.debug, stage == "post_bsyn" ? "dnc_post_bsyn" : "dnc_post_watm2");
  if (s.post_bsyn && cfg_is_on("dnc_post_vpin_apl", true)) {
    GEN_PROFILER rerun(PLEK_TAG, "dnc_post_vpin_apl", "DNC");
    const PLEK_DNC::DNC_SCOPED_INI_SETTING fmax("report_fmax_per_phase", false);
    if (DNC_STEP r = PLEK_DNC::dnc_zsf_flow_run_apl_from_scratch(nullptr); !r.ok)
      return failed(stage, "early placement after the virtual pins", r.why);
    dump(s.debug, "dnc_post_vpin_apl");
  }
  return done();
}

DNC_STAGE_OUTCOME dnc_constraint_stage(int id, const std::string& stage, const DNC_FLOW_SWITCHES& s)
{
  if (!dnc_flow_active()) return done();
  if (DNC_STEP r = PLEK_DNC::dnc_add_missing_partition_region_constraints(id); !r.ok)
    return failed(stage, "the missing region constraints", r.why);
  if (cfg_is_on("dnc_place_skip_apl", true))
    if (DNC_STEP m = PLEK_DNC::set_missing_eplace_locations(nullptr, false); !m.ok)
      return failed(stage, "the missing early-placement locations", m.why);
  dump(s.debug, "dnc_post_watm_constraints");
  return done();
}
