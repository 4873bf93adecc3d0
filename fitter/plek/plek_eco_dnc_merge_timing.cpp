// The merged design's timing repair. A partition compile sees a path across
// a border only up to the virtual pin that stands for the other side, which
// ends or starts no clocked path there: neither half of such a path is timed
// while the partitions compile apart, and the merged design's worst paths
// are border paths whose halves were placed and routed without regard to
// their delay. After the merge the whole path is timed again, so the
// physical synthesis steps of `eco run` (rerouting, pin rewiring,
// re-placement) can work on it. A design whose worst path lies inside one
// partition was timed whole by that partition's compile: a round there only
// repeats that compile's own effort on the whole design, so the repair runs
// (and goes on) only while the worst path crosses a border, and then works
// on the nodes at the ends of its border connections only: the rest of the
// path was placed and routed by one partition's compile, and working on the
// whole design's worst nodes costs a round of trials on nodes no border made
// slow (the generated 20k-LUT design: 23.5 s for 0.2%).
#include <algorithm>
#include <climits>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "bsyn/bsyn.h"
#include "cfg/cfg.h"
#include "gen/gen.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_dnc_merge.h"
#include "plek_eco_lur.h"
#include "plek_eco_translator.h"
#include "plek_timing_utils.h"
#include "plek_utils.h"
#include "timing/kem.h"
#include "timing/sta.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_timing_analysis.h"

std::vector<int> dnc_worst_setup_path_partitions()
{
  std::vector<int> ids;
  const int32_t worst = design_worst_setup_slack();
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  KEM_NETLIST* kem = get_timing_netlist(false);
  if (worst == INT32_MAX || !netlist || !kem) return ids;
  // Along the worst path every node has the path's slack: the required time
  // less the arrival time is the same at each of its nodes. The timing nodes
  // are read in their own order (looking each term's node up by its atom was
  // a third of the scan): an atom counts through its inputs and its main
  // output (not its hold slacks), each atom once.
  boost::unordered_flat_set<const NLX_ATOM_NODE*> seen;
  const STA_SLACK_READER slacks(*kem);
  for (uint32_t id = 0; id < kem->get_node_count(); ++id) {
    const KEM_NODE* k = kem->get_node(id);
    if (!k || slacks.worst_setup_slack(k) != worst) continue;
    const NLX_ATOM_NODE* n = k->get_atom();
    if (!n || (!k->may_be_input_port() && k->get_oterm() != n->get_preferred_oterm())) continue;
    if (seen.insert(n).second) ids.push_back(dnc_partition_id_of(n, -1));
  }
  return ids;
}

std::string dnc_worst_path_inside_note(const std::vector<int>& partition_ids)
{
  const std::set<int> parts(partition_ids.begin(), partition_ids.end());
  // No node found, or none that came from a partition (membership not
  // recorded): nothing shows the path inside one, so the repair runs.
  if (parts.size() != 1 || *parts.begin() < 0) return {};
  return safe_format("the worst path lies inside partition dcp_{}", *parts.begin() + 1);
}

DNC_BORDER_ENDS dnc_worst_path_border_ends(int32_t range_ps, int paths, int reach)
{
  DNC_BORDER_ENDS out;
  KEM_NETLIST* kem = get_timing_netlist(false);
  if (!kem) return out;
  STA_GET_TIMING_PATHS_PARAMS params;
  params.npaths = std::max(1, paths);
  const std::unique_ptr<std::vector<STA_PATH>> found = sta_get_timing_paths(*kem, params);
  // The paths come worst first under a strict order: the first is the one a
  // look for one path finds.
  if (found && !found->empty())
    for (const STA_PATH_ARC& arc : found->front().arcs) out.worst_path_delay_ps += arc.delay;
  if (!found || found->empty() || !sta_is_valid_slack(found->front().slack)) return out;
  const int64_t limit = int64_t(found->front().slack) + std::max(0, range_ps);
  std::set<const NLX_ATOM_NODE*> taken;
  for (const STA_PATH& path : *found) {
    if (!sta_is_valid_slack(path.slack) || int64_t(path.slack) > limit) continue;
    ++out.paths;
    // The atoms along the path, each once in a row (a cell arc stays in one
    // atom), and the positions where a connection crosses a border.
    std::vector<NLX_ATOM_NODE*> atoms;
    std::vector<size_t> crossings;
    int64_t delay = 0;
    for (const STA_PATH_ARC& arc : path.arcs) {
      const KEM_NODE* from = kem->get_node(arc.src_node_id);
      const KEM_NODE* to = kem->get_node(arc.dst_node_id);
      NLX_ATOM_NODE* a = from ? from->get_atom() : nullptr;
      NLX_ATOM_NODE* b = to ? to->get_atom() : nullptr;
      if (!a || !b) continue;
      if (atoms.empty() || atoms.back() != a) atoms.push_back(a);
      if (a == b) continue;
      atoms.push_back(b);
      if (dnc_partition_id_of(a, -1) == dnc_partition_id_of(b, -1)) continue;
      ++out.connections;
      delay += arc.delay;
      crossings.push_back(atoms.size() - 1);
    }
    out.delay_ps = std::max(out.delay_ps, delay);
    int64_t path_delay = 0;
    for (const STA_PATH_ARC& arc : path.arcs) path_delay += arc.delay;
    if (path_delay > 0) out.border_share = std::max(out.border_share, double(delay) / double(path_delay));
    // The crossing's two ends, and `reach` atoms on either side.
    for (const size_t c : crossings) {
      const size_t first = c >= size_t(1 + std::max(0, reach)) ? c - 1 - size_t(std::max(0, reach)) : 0;
      const size_t last = std::min(atoms.size() - 1, c + size_t(std::max(0, reach)));
      for (size_t k = first; k <= last; ++k)
        if (taken.insert(atoms[k]).second) out.nodes.push_back(atoms[k]);
    }
  }
  return out;
}

std::string dnc_whole_path_round_note(double border_share, int min_share_percent)
{
  if (border_share * 100 >= min_share_percent) return {};
  return safe_format(
      "the worst border paths spend {:.1f}% of their delay on their border connections, under the {}% worth "
      "rounds on the paths whole",
      border_share * 100, min_share_percent);
}

namespace {

// A round on the whole design: physical synthesis, then the re-placement of
// the critical LUTs, through `eco run`; "" or why a step refused.
std::string whole_design_round(Tcl_Interp* interp)
{
  for (const char* algorithm : {"high_effort", "replace"}) {
    if (obik_tcl_eval_words(interp, {"eco", "run", algorithm}) != TCL_OK) {
      std::string why = safe_format("eco run {} failed: {}", algorithm, Tcl_GetStringResult(interp));
      Tcl_ResetResult(interp);
      return why;
    }
  }
  Tcl_ResetResult(interp);
  return {};
}

// A round of physical synthesis (rerouting, pin rewiring, re-placement,
// duplication) on the worst paths whole, or on the given border ends only;
// "" or why it could not run. A change is kept only when it implements and
// betters the timing, so the design stays legal. `passes` (above 0) bounds
// the passes over the nodes; 0 leaves them to ini bsyn_max_passes. With
// `full_analysis` the whole design is analysed again first; otherwise the
// timing is brought up to date with the changes the edit engine marked.
// `wiv`: the design's timing, fetched once for the repair (each fetch reads
// the clock constraints against every node's name again).
std::string border_round(TREN_WIV_UTILITY* wiv, const std::vector<NLX_ATOM_NODE*>& nodes, bool whole_paths, int passes,
                         bool full_analysis)
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return "no design is loaded";
  if (full_analysis) wiv = zhd_analyse_timing(*env, 0, 2);
  if (!wiv || !wiv->get_kem_netlist()) return "the design has no timing: " + env->last_error();
  if (!full_analysis) wiv->get_kem_netlist()->update_timing();
  PLEK_ECO_LUR* eco = PLEK_ECO_LUR::get_instance();
  if (!eco) return "no design is loaded";
  BSYN_PHYSYN_CONFIG config;
  bsyn_config_from_ini(config);
  if (passes > 0) config.max_passes = passes;
  const std::unordered_set<const NLX_ATOM_NODE*> ends(nodes.begin(), nodes.end());
  if (!whole_paths) config.only = [&ends](const NLX_ATOM_NODE* n) { return ends.count(n) != 0; };
  const BSYN_RESULT r = bsyn_physical_synthesis(eco->engine(), *wiv->get_kem_netlist(), config);
  if (!r.ok) return r.error;
  PLEK_DEBUG("dnc merge timing repair: {} border end(s): {} moved, {} copied, {} rewired, {} rerouted, {} trial(s)",
             nodes.size(), r.moved_nodes, r.added_nodes, r.rewired_nodes, r.detours, r.trials);
  // The copies are named; the name lookup learns them.
  if (r.added_nodes > 0) {
    clear_name_lookup();
    build_name_lookup(env->get_atom_netlist());
  }
  return {};
}

}  // namespace

DNC_MERGE_TIMING_REPAIR dnc_merge_timing_repair(Tcl_Interp* interp)
{
  GEN_PROFILER profile(PLEK_TAG, "dnc_merge_timing_repair", "DNC");
  DNC_MERGE_TIMING_REPAIR out;
  const int max_rounds = std::max(0, cfg_get_int_value("dnc_merge_timing_repair_rounds", 3));
  out.before_ps = out.after_ps = design_worst_setup_slack();
  if (max_rounds == 0) {
    out.note = "ini dnc_merge_timing_repair_rounds is 0";
    return out;
  }
  if (out.before_ps == INT32_MAX) {
    out.note = "the merged design has no timed path";
    return out;
  }
  // A design that meets its clocks may still owe its worst path to the
  // split: a border path whose halves were placed and routed apart (robot_rl
  // cut 2x2 met its period with a critical path 1.08 times the flat
  // compile's, 2.06 of its 5.5 ns on one connection across a border). The
  // rounds then run too, on the border paths only (the check below), each
  // kept while it shortens the worst path by ini
  // dnc_merge_timing_repair_min_gain percent of its delay (ini
  // dnc_merge_timing_repair_when_met, on; off leaves a design that meets its
  // clocks as it is, as before).
  const bool met = out.before_ps >= 0;
  if (met && (!cfg_is_on("dnc_merge_timing_repair_when_met", true) ||
              !cfg_is_on("dnc_merge_timing_repair_border_only", true))) {
    out.note = "the merged design meets its clocks";
    return out;
  }
  // The rounds stop when the clocks are met or a round gains less than ini
  // dnc_merge_timing_repair_min_gain percent (1) of the worst slack it
  // started from. With ini dnc_merge_timing_repair_border_only (on) a round
  // runs only while the worst path crosses a border and works on the ends
  // of the border connections of the worst paths (those within
  // bsyn_critical_range_ps of the worst); off, or when no node of the path
  // carries its partition, it works on the whole design's worst paths.
  // A step that refuses ends the repair with its reason.
  const double min_gain = std::max(0, cfg_get_int_value("dnc_merge_timing_repair_min_gain", 1)) / 100.0;
  const bool border_only = cfg_is_on("dnc_merge_timing_repair_border_only", true);
  // A round on the border ends that gains too little hands over to the
  // rounds on the paths whole, which then run only while the border
  // connections carry a share of the worst paths' delay worth their cost
  // (below). Ini dnc_merge_timing_repair_whole_after_low_gain (on); off,
  // such a round ends the repair.
  const bool whole_after_low_gain = cfg_is_on("dnc_merge_timing_repair_whole_after_low_gain", true);
  // The rounds on the paths whole mend what the split made slow on a border
  // path: its crossings and the placement of its halves apart. Where the
  // border connections carry only a small share of the worst border paths'
  // delay, the paths are long for reasons their partition compiles saw, and
  // such a round (several times the cost of a round on the ends) repeats
  // their effort for little: they run only while that share is at least ini
  // dnc_merge_timing_repair_whole_min_share percent (10; 0 runs them
  // whatever the share, as before).
  const int whole_min_share = std::max(0, cfg_get_int_value("dnc_merge_timing_repair_whole_min_share", 10));
  // A round makes one pass over the nodes it found: a second pass would try
  // the same nodes again, while the next round takes the worst paths as the
  // first pass left them and the gain rule above ends the rounds once they
  // gain too little (the generated 20k-LUT design split 2x2: the second
  // passes were 40% of the trials for 0.1% of the worst slack). The passes
  // a kind of round may make in all stay as they were: with fewer passes a
  // round, more rounds. Ini dnc_merge_timing_repair_passes (1; 0 leaves
  // them to bsyn_max_passes, as before).
  const int passes = std::max(0, cfg_get_int_value("dnc_merge_timing_repair_passes", 1));
  // The merge's timing step analysed the whole design right before the
  // repair, and every change since goes through the edit engine, whose timing
  // step marks the atoms it changed: a round brings the timing up to date
  // with those alone. Analysing the whole design again before each round was
  // most of a round on the 77k-atom design (a round's trials there took a
  // tenth of it). Ini dnc_merge_timing_repair_full_analysis (off) analyses
  // it whole before each round, as before.
  const bool full_analysis = cfg_is_on("dnc_merge_timing_repair_full_analysis", false);
  // The clock constraints do not change during the repair: the timing is
  // fetched once (each fetch reads them again against every node's name).
  TREN_ENV* env = TREN_ENV::get_env();
  TREN_WIV_UTILITY* wiv = env ? env->get_wiv_utility_or_create_if_necessary(0, 2, 5) : nullptr;
  BSYN_PHYSYN_CONFIG ranges;
  bsyn_config_from_ini(ranges);
  const int phase_rounds =
      border_only && passes > 0 ? max_rounds * std::max(1, ranges.max_passes / passes) : max_rounds;
  // With the check on, the rounds work first on the ends of the worst
  // paths' border connections only (cheap: what the split added lies
  // there), and once such a round gains too little, on the worst border
  // paths whole; each kind runs up to the rounds allowed.
  bool ends_phase = true;
  // The border ends of the worst paths as a round left the design, found
  // after it for the gain's measure (below) and taken by the next round:
  // nothing changes the design or its timing in between, and both looks
  // found the same paths.
  const int reach = std::max(0, cfg_get_int_value("dnc_merge_timing_repair_reach", 0));
  std::optional<DNC_BORDER_ENDS> found_after;
  auto border_ends = [&] {
    std::optional<DNC_BORDER_ENDS> taken = std::exchange(found_after, std::nullopt);
    return taken ? std::move(*taken) : dnc_worst_path_border_ends(ranges.critical_range_ps, 8, reach);
  };
  // The gain a round must make: a share of the worst slack while the design
  // fails, of the worst path's delay once it meets (the worst path's delay
  // is that of the first of the worst paths the border ends were found on).
  auto scale = [&](int32_t slack) {
    if (!met) return -double(slack);
    found_after = dnc_worst_path_border_ends(ranges.critical_range_ps, border_only ? 8 : 1, reach);
    return double(found_after->worst_path_delay_ps);
  };
  for (int round = 0, in_phase = 0; met || out.after_ps < 0; ++round, ++in_phase) {
    if (in_phase == phase_rounds) {
      if (!border_only || !ends_phase) break;
      ends_phase = false;
      in_phase = 0;
    }
    std::string why;
    bool whole_paths = false;
    if (border_only) {
      out.note = dnc_worst_path_inside_note(dnc_worst_setup_path_partitions());
      if (!out.note.empty()) break;
      const DNC_BORDER_ENDS ends = border_ends();
      if (ends.nodes.empty()) {
        why = whole_design_round(interp);
        // `eco run` may have built the timing anew.
        wiv = env ? env->get_wiv_utility_or_create_if_necessary(0, 2, 5) : nullptr;
        ends_phase = false;
      } else {
        whole_paths = !ends_phase;
        PLEK_DEBUG(
            "dnc merge timing repair round {}: {} worst path(s), {} border connection(s), at most {} ps and {:.1f}% of "
            "one path's delay on them: {}",
            round + 1, ends.paths, ends.connections, ends.delay_ps, ends.border_share * 100,
            whole_paths ? "the paths whole" : "the border ends");
        if (whole_paths) {
          out.note = dnc_whole_path_round_note(ends.border_share, whole_min_share);
          if (!out.note.empty()) break;
        }
        why = border_round(wiv, ends.nodes, whole_paths, passes, full_analysis);
        ++(whole_paths ? out.whole_path_rounds : out.border_end_rounds);
      }
    } else {
      why = whole_design_round(interp);
    }
    const int32_t start = out.after_ps;
    const double needed = min_gain * scale(start);
    out.after_ps = design_worst_setup_slack();
    if (!why.empty()) {
      out.note = why;
      return out;
    }
    ++out.rounds;
    if (double(out.after_ps) - double(start) < needed) {
      if (border_only && ends_phase && whole_after_low_gain) {
        ends_phase = false;
        in_phase = -1;
        continue;
      }
      out.note = safe_format("round {} gained less than {}% of the worst slack", out.rounds, min_gain * 100);
      break;
    }
  }
  return out;
}
