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
// (and goes on) only while the worst path crosses a border.
#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "gen/gen.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_dnc_merge.h"
#include "plek_timing_utils.h"
#include "plek_utils.h"
#include "timing/kem.h"
#include "timing/sta.h"
#include "zhd/zhd_env.h"

std::vector<int> dnc_worst_setup_path_partitions()
{
  std::vector<int> ids;
  const int32_t worst = design_worst_setup_slack();
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  if (worst == INT32_MAX || !netlist) return ids;
  // Along the worst path every node has the path's slack: the required time
  // less the arrival time is the same at each of its nodes.
  for (const NLX_ATOM_NODE* n : netlist->nodes(NLX_TRAVERSE_FLATTEN))
    if (node_worst_slack(n, false) == worst) ids.push_back(dnc_partition_id_of(n, -1));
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
  if (out.before_ps >= 0) {
    out.note = "the merged design meets its clocks";
    return out;
  }
  // Each round: the whole of physical synthesis, then the re-placement of
  // the critical LUTs; the rounds stop when the clocks are met or a round
  // gains less than ini dnc_merge_timing_repair_min_gain percent (1) of the
  // worst slack it started from (a design that fails by far more than its
  // border paths add gains little and pays a round of the whole design's
  // worst paths each time). A step that refuses ends the repair with its
  // reason.
  const double min_gain = std::max(0, cfg_get_int_value("dnc_merge_timing_repair_min_gain", 1)) / 100.0;
  for (int round = 0; round < max_rounds && out.after_ps < 0; ++round) {
    if (cfg_is_on("dnc_merge_timing_repair_border_only", true)) {
      out.note = dnc_worst_path_inside_note(dnc_worst_setup_path_partitions());
      if (!out.note.empty()) break;
    }
    const int32_t start = out.after_ps;
    for (const char* algorithm : {"high_effort", "replace"}) {
      if (obik_tcl_eval_words(interp, {"eco", "run", algorithm}) != TCL_OK) {
        out.note = safe_format("eco run {} failed: {}", algorithm, Tcl_GetStringResult(interp));
        Tcl_ResetResult(interp);
        out.after_ps = design_worst_setup_slack();
        return out;
      }
    }
    Tcl_ResetResult(interp);
    out.after_ps = design_worst_setup_slack();
    ++out.rounds;
    if (double(out.after_ps) - double(start) < min_gain * -double(start)) {
      out.note = safe_format("round {} gained less than {}% of the worst slack", out.rounds, min_gain * 100);
      break;
    }
  }
  return out;
}
