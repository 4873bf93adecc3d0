// Timing-driven moves of the logic a recompile changed.
//
// The recompile places new and changed logic before the timing knows its new
// connections: the placer weighs connections by how critical they were
// before the change, and a new connection had no slack then. Once the
// legaliser has routed the change, the timing sees the paths through it. A
// path through changed logic that now sets the design's worst slack (also
// when the design meets its clocks: a new LUT two columns from the late
// input it reads lengthens the critical path) is worked on here: the changed
// atom on it (with the register it alone feeds, or the LUT that alone feeds
// it) is tried in the LABs nearest the connections that now matter most,
// each try placed, routed and timed, and the best one stays when it beats
// the placement the recompile made. Unchanged atoms move only when the
// driver hands them over: the atoms on the paths a change lengthened by
// more than a set share (ini eco_rr_timing_move_paths), or the register
// groups at the ends of such paths, each moved whole into one LAB (ini
// eco_rr_group_moves).
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cfg/cfg.h"
#include "dev/dev.h"
#include "dev/rgv_place.h"
#include "lur/lur.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_netlist.h"
#include "place_db/place_db.h"
#include "plek_eco_lur.h"
#include "plek_eco_recompile.h"
#include "plek_eco_recompile_paths.h"
#include "plek_eco_stamp_wireluts.h"
#include "plek_place_node.h"
#include "plek_timing_utils.h"
#include "plek_utils.h"

namespace {

// How far above the worst slack a connection still draws the atom (ps).
constexpr double k_critical_range_ps = 500.0;
// LABs looked at per LAB tried (a full LAB is passed over without a try).
constexpr size_t k_looked_at_per_try = 8;
// How many cells deep a register group takes its register's fan-in.
constexpr int k_group_levels = 3;

bool is_movable_kind(const NLX_ATOM_NODE* n)
{
  return n && !n->is_deleted() && n->is_placed() && !n->is_hierarchical() && (n->is_lcell_comb() || n->is_ff()) &&
         !n->is_volu_register() && n->is_modifiable() && !CUT_LCELL_UTIL::is_atom_part_of_chain(n);
}

// The worst slack of the node's ordinary connections (PLEK_NO_SLACK when none is timed).
int32_t node_connection_slack(const NLX_ATOM_NODE* n)
{
  int32_t worst = PLEK_NO_SLACK;
  auto take = [&](int32_t s) {
    if (s != PLEK_NO_SLACK && s != INT32_MAX && (worst == PLEK_NO_SLACK || s < worst)) worst = s;
  };
  for (const NLX_ATOM_ITERM* t : n->iterms())
    if (!t->is_global() && t->get_source(NLX_TRAVERSE_FLATTEN)) take(iterm_worst_slack(t));
  for (const NLX_ATOM_OTERM* o : n->oterms()) take(oterm_worst_slack(o));
  return worst;
}

// The atom and the other half of its LUT-register pair when that half is
// movable too (a new register that only its LUT feeds moves with it).
std::vector<NLX_ATOM_NODE*> move_group(NLX_ATOM_NODE* n, const std::unordered_set<const NLX_ATOM_NODE*>& movable)
{
  std::vector<NLX_ATOM_NODE*> group{n};
  if (n->is_lcell_comb()) {
    const NLX_ATOM_OTERM* out = n->get_output_term_by_type(NLX_OPORT::COMBOUT);
    if (out && out->has_fanout_exactly(1, NLX_TRAVERSE_FLATTEN)) {
      const NLX_ATOM_ITERM* sink = out->get_first_fanout(NLX_TRAVERSE_FLATTEN);
      NLX_ATOM_NODE* r = sink ? sink->get_my_node() : nullptr;
      if (r && r->is_ff() && sink->is_used_as(NLX_IPORT::D) && movable.count(r) && is_movable_kind(r))
        group.push_back(r);
    }
  } else if (const NLX_ATOM_ITERM* d = n->get_input_term_by_type(NLX_IPORT::D)) {
    const NLX_ATOM_OTERM* src = d->get_source(NLX_TRAVERSE_FLATTEN);
    NLX_ATOM_NODE* l = src ? src->get_my_node() : nullptr;
    if (l && l->is_lcell_comb() && src->has_fanout_exactly(1, NLX_TRAVERSE_FLATTEN) && movable.count(l) &&
        is_movable_kind(l))
      group.insert(group.begin(), l);  // the LUT first: the register follows it into its ALE
  }
  return group;
}

struct WEIGHTED_XY {
  RR_XY xy;
  double weight;
  bool driven = false;  // the group drives it (else it drives the group)
};

// The placed logic outside the group that the group connects to, weighted
// by how close each connection's slack now is to the worst slack.
std::vector<WEIGHTED_XY> group_targets(const std::vector<NLX_ATOM_NODE*>& group, int32_t worst)
{
  PLACE_DB* db = PLACE_DB::get();
  std::vector<WEIGHTED_XY> out;
  if (!db) return out;
  const std::unordered_set<const NLX_ATOM_NODE*> inside(group.begin(), group.end());
  auto add = [&](const NLX_ATOM_NODE* other, int32_t slack, bool driven) {
    if (inside.count(other) || other->is_hierarchical() || !other->is_placed() || rr_is_periphery_atom(other)) return;
    double weight = 1.0;
    if (slack != PLEK_NO_SLACK && slack != INT32_MAX) {
      const double c = std::clamp(1.0 - (double(slack) - double(worst)) / k_critical_range_ps, 0.0, 1.0);
      weight = 1.0 + 8.0 * c * c;
    }
    const auto [x, y] = db->get_xy_from_gid(other->get_location_index());
    out.push_back({{int(x), int(y)}, weight, driven});
  };
  for (const NLX_ATOM_NODE* n : group) {
    for (const NLX_ATOM_ITERM* t : n->iterms())
      if (!t->is_global())
        if (const NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN))
          add(src->get_my_node(), iterm_worst_slack(t), false);
    for (const NLX_ATOM_OTERM* o : n->oterms())
      for (const NLX_ATOM_ITERM* sink : o->cfanout(NLX_TRAVERSE_FLATTEN))
        if (!sink->is_global()) add(sink->get_my_node(), iterm_worst_slack(sink), true);
  }
  return out;
}

// The LABs of the device ranked for the targets by the weighted sum of the
// cost of each connection plus the largest weighted cost (the connection
// that sets the delay), the group's present LAB left out; at most `count`.
// `cost` gives a connection's cost from the LAB to a target.
std::vector<RR_XY> ranked_labs(const RGV_PLACE_INFO* place, const std::vector<WEIGHTED_XY>& targets, RR_XY now,
                               size_t count, const std::function<double(RR_XY, const WEIGHTED_XY&)>& cost)
{
  std::vector<std::pair<double, RR_XY>> scored;
  if (!place || targets.empty()) return {};
  for (int x = 0; x < place->get_width(); ++x)
    for (int y = 0; y < place->get_height(); ++y) {
      if (RR_XY{x, y} == now || !rr_is_lab_location(place, x, y)) continue;
      double sum = 0, longest = 0;
      for (const WEIGHTED_XY& t : targets) {
        const double d = t.weight * cost({x, y}, t);
        sum += d;
        longest = std::max(longest, d);
      }
      scored.emplace_back(sum + longest, RR_XY{x, y});
    }
  const size_t keep = std::min(count, scored.size());
  std::partial_sort(scored.begin(), scored.begin() + ptrdiff_t(keep), scored.end());
  std::vector<RR_XY> out;
  for (size_t i = 0; i < keep; ++i) out.push_back(scored[i].second);
  return out;
}

// The LABs to try, at most `count`: nearest the targets by distance, or,
// with a delay map, the best by the delay of the connections and the
// nearest by distance in turn (the map knows the empty device, not the
// wires that full LABs around take).
std::vector<RR_XY> candidate_labs(const RGV_PLACE_INFO* place, const RR_LAB_DELAY_MAP* delays,
                                  const std::vector<WEIGHTED_XY>& targets, RR_XY now, size_t count)
{
  const std::vector<RR_XY> near = ranked_labs(place, targets, now, count, [](RR_XY at, const WEIGHTED_XY& t) {
    return double(std::abs(at.first - t.xy.first) + std::abs(at.second - t.xy.second));
  });
  if (!delays) return near;
  const std::vector<RR_XY> fast = ranked_labs(place, targets, now, count, [&](RR_XY at, const WEIGHTED_XY& t) {
    return t.driven ? double(delays->delay(t.xy.first - at.first, t.xy.second - at.second))
                    : double(delays->delay(at.first - t.xy.first, at.second - t.xy.second));
  });
  std::vector<RR_XY> out;
  for (size_t k = 0; out.size() < count && (k < fast.size() || k < near.size()); ++k)
    for (const std::vector<RR_XY>* list : {&fast, &near})
      if (k < list->size() && out.size() < count && std::find(out.begin(), out.end(), (*list)[k]) == out.end())
        out.push_back((*list)[k]);
  return out;
}

}  // namespace

RR_TIMING_MOVES rr_move_changed_logic_for_timing(PLEK_ECO_LUR& lur, const std::vector<NLX_ATOM_NODE*>& changed,
                                                 int32_t target_slack, const RR_PLACE_SETTINGS& settings,
                                                 const std::function<int32_t()>& worst_slack)
{
  return rr_move_logic_for_timing(lur, changed, target_slack, settings, worst_slack,
                                  std::max(cfg_get_int_value("eco_rr_timing_moves", 2), 0));
}

RR_TIMING_MOVES rr_move_logic_for_timing(PLEK_ECO_LUR& lur, const std::vector<NLX_ATOM_NODE*>& candidates,
                                         int32_t target_slack, const RR_PLACE_SETTINGS& settings,
                                         const std::function<int32_t()>& worst_slack, int passes,
                                         const std::vector<NLX_ATOM_NODE*>& together)
{
  RR_TIMING_MOVES r;
  const bool by_delay = cfg_is_on("eco_rr_timing_move_by_delay", true);
  const size_t labs = size_t(std::max(cfg_get_int_value("eco_rr_timing_move_labs", by_delay ? 10 : 20), 1));
  const DEV_DIE_INFO* die = lur.engine().die();
  const RGV_PLACE_INFO* place = die ? die->get_place_info() : nullptr;
  PLACE_DB* db = PLACE_DB::get();
  if (!place || !db || passes == 0) return r;
  const std::unordered_set<const NLX_ATOM_NODE*> movable(candidates.begin(), candidates.end());
  // The LAB input limit keeps room in the LABs new logic fills; a move is
  // timed and kept only when it helps, so legality is the only bound here.
  RR_PLACE_SETTINGS legal_only = settings;
  legal_only.lab_input_check = false;
  // Tries `group` in the LABs best for its connections, each try placed
  // (every atom of the group in that LAB, the LUTs first so that a register
  // follows its LUT into the ALE), routed and timed; the design goes back
  // after each, and the best LAB is placed again at the end when it makes
  // the worst slack better and no clock domain loses what another gains
  // (the sum of the negative worst slacks). True when the group moved.
  auto try_group = [&](const std::vector<NLX_ATOM_NODE*>& group, int32_t before, int32_t slack) {
    const NLX_ATOM_NODE* head = group.front();
    const auto [nx, ny] = db->get_xy_from_gid(head->get_location_index());
    // Full LABs take nothing: more are looked at than are tried.
    // The map is made on the first move a process needs it for.
    const RR_LAB_DELAY_MAP* delays = by_delay ? RR_LAB_DELAY_MAP::of(die) : nullptr;
    const std::vector<RR_XY> tries =
        candidate_labs(place, delays, group_targets(group, before), {int(nx), int(ny)}, labs * k_looked_at_per_try);
    PLEK_DEBUG("RR_TIMING_MOVE {} ({} atoms, slack {} ps, worst {} ps, target {} ps): {} LABs to try",
               node_short_name(head), group.size(), slack, before, target_slack, tries.size());
    auto place_group_at = [&](RR_XY xy) {
      for (auto it = group.rbegin(); it != group.rend(); ++it)
        if (!lur.set_location(*it, DEV_ILLEGAL_GLOBAL_ID)) return false;
      for (NLX_ATOM_NODE* n : group)
        if (!n->is_placed() && !rr_place_node_in_lab(lur, n, xy, legal_only)) return false;
      LUR_RESULT result;
      return lur.legalize(result, nullptr).status == LUR_IMPLEMENT_SUCCESS;
    };
    const int64_t sum_before = design_negative_wns_sum();
    int32_t best = before;
    std::optional<RR_XY> best_xy;
    size_t tried = 0;
    for (const RR_XY& xy : tries) {
      if (tried == labs) break;
      const LUR_CHECKPOINT_ID checkpoint = lur.get_checkpoint_id();
      const bool placed = place_group_at(xy);
      const int32_t after = placed && design_negative_wns_sum() >= sum_before ? worst_slack() : before;
      if (placed) {
        ++tried;
        ++r.tried;
        PLEK_DEBUG("RR_TIMING_MOVE {} to X{}_Y{}: worst slack {} -> {} ps", node_short_name(head), xy.first, xy.second,
                   before, after);
      }
      lur.restore_checkpoint(checkpoint);
      if (placed && after > best) {
        best = after;
        best_xy = xy;
      }
    }
    if (!best_xy) return false;
    const LUR_CHECKPOINT_ID checkpoint = lur.get_checkpoint_id();
    if (!place_group_at(*best_xy) || worst_slack() <= before || design_negative_wns_sum() < sum_before) {
      lur.restore_checkpoint(checkpoint);
      return false;
    }
    r.moved += group.size();
    r.atoms.insert(r.atoms.end(), group.begin(), group.end());
    PLEK_DEBUG("RR_TIMING_MOVE {} kept at X{}_Y{}: worst slack {} -> {} ps", node_short_name(head), best_xy->first,
               best_xy->second, before, worst_slack());
    return true;
  };
  // The atoms to move together go first, as one group (LUTs before registers).
  std::vector<NLX_ATOM_NODE*> group;
  for (NLX_ATOM_NODE* n : together)
    if (is_movable_kind(n) && std::find(group.begin(), group.end(), n) == group.end()) group.push_back(n);
  std::stable_partition(group.begin(), group.end(), [](const NLX_ATOM_NODE* n) { return n->is_lcell_comb(); });
  const bool together_tried = group.size() > 1 && group.size() <= size_t(passes);
  if (together_tried) {
    const int32_t before = worst_slack();
    if (before != INT32_MAX && before < target_slack) try_group(group, before, before);
  }
  auto same_atoms = [](std::vector<NLX_ATOM_NODE*> a, std::vector<NLX_ATOM_NODE*> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
  };
  std::unordered_set<const NLX_ATOM_NODE*> done;  // atoms tried (moved or not)
  for (int pass = 0; pass < passes; ++pass) {
    const int32_t before = worst_slack();
    if (before == INT32_MAX || before >= target_slack) break;
    // The candidate on the worst path: the one whose connections are at
    // the design's worst slack (the worst first).
    NLX_ATOM_NODE* pick = nullptr;
    int32_t pick_slack = INT32_MAX;
    for (NLX_ATOM_NODE* n : candidates) {
      if (done.count(n) || !is_movable_kind(n)) continue;
      const int32_t s = node_connection_slack(n);
      // Only an atom on a path at the worst slack can make the worst slack better.
      if (s == PLEK_NO_SLACK || s > before || s >= pick_slack) continue;
      pick = n;
      pick_slack = s;
    }
    if (!pick) break;
    const std::vector<NLX_ATOM_NODE*> pair = move_group(pick, movable);
    for (const NLX_ATOM_NODE* n : pair) done.insert(n);
    // A pair that is the group tried together above is not tried again.
    if (!(together_tried && same_atoms(pair, group))) try_group(pair, before, pick_slack);
  }
  return r;
}

RR_GROUP_MOVES rr_move_register_groups_for_timing(PLEK_ECO_LUR& lur, const std::vector<NLX_ATOM_NODE*>& registers,
                                                  int32_t target_slack, const RR_PLACE_SETTINGS& settings,
                                                  const std::function<int32_t()>& worst_slack, size_t groups,
                                                  size_t atoms, size_t labs, const std::function<void()>& repair,
                                                  const std::function<void(bool)>& judged)
{
  RR_GROUP_MOVES r;
  const DEV_DIE_INFO* die = lur.engine().die();
  const RGV_PLACE_INFO* place = die ? die->get_place_info() : nullptr;
  PLACE_DB* db = PLACE_DB::get();
  if (!place || !db || groups == 0 || labs == 0 || atoms < 2) return r;
  const bool by_delay = cfg_is_on("eco_rr_timing_move_by_delay", true);
  RR_PLACE_SETTINGS legal_only = settings;
  legal_only.lab_input_check = false;
  r.before = r.after = worst_slack();
  std::unordered_set<const NLX_ATOM_NODE*> tried_atoms;
  for (NLX_ATOM_NODE* reg : registers) {
    if (r.groups == groups) break;
    const int32_t before = worst_slack();
    if (before == INT32_MAX || before >= target_slack) break;
    if (tried_atoms.count(reg)) continue;
    std::vector<NLX_ATOM_NODE*> group = rr_register_group(reg, k_group_levels, atoms);
    for (const NLX_ATOM_NODE* n : group) tried_atoms.insert(n);
    // The whole group or nothing (a group that leaves an atom behind keeps
    // a long wire to it), all of it in one partition.
    const NLX_ATOM_NETLIST* netlist = reg->get_parent_netlist();
    if (group.size() < 2 || !std::all_of(group.begin(), group.end(), [&](const NLX_ATOM_NODE* n) {
          return is_movable_kind(n) && !is_pr_wirelut(n) && n->get_parent_netlist() == netlist;
        }))
      continue;
    // LUTs first, so that a register follows its LUT into the ALE.
    std::stable_partition(group.begin(), group.end(), [](const NLX_ATOM_NODE* n) { return n->is_lcell_comb(); });
    ++r.groups;
    db->update(false);
    const auto [nx, ny] = db->get_xy_from_gid(reg->get_location_index());
    const RR_LAB_DELAY_MAP* delays = by_delay ? RR_LAB_DELAY_MAP::of(die) : nullptr;
    const std::vector<RR_XY> candidates =
        candidate_labs(place, delays, group_targets(group, before), {int(nx), int(ny)}, labs * k_looked_at_per_try);
    // The group's connections, routed for delay after a move.
    std::vector<NLX_ATOM_ITERM*> sinks;
    for (const NLX_ATOM_NODE* n : group) {
      for (NLX_ATOM_ITERM* t : n->iterms())
        if (!t->is_global() && t->get_source(NLX_TRAVERSE_FLATTEN)) sinks.push_back(t);
      for (const NLX_ATOM_OTERM* o : n->oterms())
        for (NLX_ATOM_ITERM* sink : o->fanout(NLX_TRAVERSE_FLATTEN))
          if (!sink->is_global()) sinks.push_back(sink);
    }
    PLEK_DEBUG("RR_GROUP_MOVE {} ({} atoms, worst {} ps, target {} ps): {} LABs to look at", node_short_name(reg),
               group.size(), before, target_slack, candidates.size());
    const int64_t sum_before = design_negative_wns_sum();
    // Places the group in the LAB, routes and repairs it; the worst slack
    // after (`before` when the LAB does not take it or a domain lost).
    auto place_group_at = [&](RR_XY xy, bool* placed) {
      *placed = false;
      for (auto it = group.rbegin(); it != group.rend(); ++it)
        if (!lur.set_location(*it, DEV_ILLEGAL_GLOBAL_ID)) return before;
      for (NLX_ATOM_NODE* n : group)
        if (!n->is_placed() && !rr_place_node_in_lab(lur, n, xy, legal_only)) return before;
      const auto criticalities = lur.implement_args().criticalities;
      for (NLX_ATOM_ITERM* t : sinks) lur.implement_args().criticalities[t] = 0.95f;
      LUR_RESULT result;
      *placed = lur.legalize(result, nullptr).status == LUR_IMPLEMENT_SUCCESS;
      lur.implement_args().criticalities = criticalities;
      if (!*placed) return before;
      if (repair) repair();
      return design_negative_wns_sum() >= sum_before ? worst_slack() : before;
    };
    int32_t best = before;
    std::optional<RR_XY> best_xy;
    size_t tried = 0;
    for (const RR_XY& xy : candidates) {
      if (tried == labs) break;
      // A LAB holding logic that may not change or logic of another partition takes no group.
      db->update(false);
      const std::vector<NLX_ATOM_NODE*> there = db->get_atoms_at(xy.first, xy.second, PLACE_DB_PLACE_LOCATIONS);
      if (std::any_of(there.begin(), there.end(), [&](const NLX_ATOM_NODE* a) {
            return !a->is_hierarchical() && (!a->is_modifiable() || a->get_parent_netlist() != netlist);
          }))
        continue;
      const LUR_CHECKPOINT_ID checkpoint = lur.get_checkpoint_id();
      bool placed = false;
      const int32_t after = place_group_at(xy, &placed);
      lur.restore_checkpoint(checkpoint);
      if (judged) judged(false);
      if (!placed) continue;
      ++tried;
      ++r.tried;
      PLEK_DEBUG("RR_GROUP_MOVE {} to X{}_Y{}: worst slack {} -> {} ps", node_short_name(reg), xy.first, xy.second,
                 before, after);
      if (after > best) {
        best = after;
        best_xy = xy;
      }
      // A LAB that gives back the slack before the change is as good as any.
      if (best >= target_slack) break;
    }
    if (!best_xy) continue;
    const LUR_CHECKPOINT_ID checkpoint = lur.get_checkpoint_id();
    bool placed = false;
    const int32_t after = place_group_at(*best_xy, &placed);
    if (!placed || after <= before) {
      lur.restore_checkpoint(checkpoint);
      if (judged) judged(false);
      continue;
    }
    if (judged) judged(true);
    ++r.kept;
    r.after = after;
    r.atoms.insert(r.atoms.end(), group.begin(), group.end());
    PLEK_DEBUG("RR_GROUP_MOVE {} kept at X{}_Y{}: worst slack {} -> {} ps", node_short_name(reg), best_xy->first,
               best_xy->second, before, after);
  }
  return r;
}
