// Useful clock skew: the delay settings of the row clocks, chosen by clock-skew
// scheduling over the register pairs (a difference-constraint problem).
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "bsyn_internal.h"
#include "legality/gote_volu_manager.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "timing/kem.h"
#include "timing/sta.h"
#include "timing/timing_model.h"
#include "timing/timing_rowclock.h"

namespace {

using namespace bsyn;

constexpr int64_t k_none = INT64_MAX;

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Difference constraints x[to] - x[from] <= weight.
struct CONSTRAINT {
  uint32_t from, to;
  int64_t weight;
};

// A solution of the constraints over `count` variables (Bellman-Ford from a
// virtual source joined to every variable with weight 0); none when they
// contradict each other.
std::optional<std::vector<int64_t>> solve(size_t count, const std::vector<CONSTRAINT>& constraints)
{
  std::vector<int64_t> x(count, 0);
  for (size_t round = 0; round <= count; ++round) {
    bool changed = false;
    for (const CONSTRAINT& c : constraints)
      if (x[c.from] + c.weight < x[c.to]) {
        x[c.to] = x[c.from] + c.weight;
        changed = true;
      }
    if (!changed) return x;
  }
  return std::nullopt;
}

// The constraints for a worst pair setup slack of at least `target`: the
// settings stay within 0 .. max (fixed groups at their setting), no pair's
// setup slack drops below `target` and no pair's hold slack drops below
// min(its value, 0). Variable `groups` is the reference (setting 0).
// A group `tied` has its parent's setting.
std::vector<CONSTRAINT> constraints_for(const BSYN_SKEW_PROBLEM& p, int64_t target, const std::vector<int>& pinned,
                                        const std::vector<bool>& tied)
{
  const uint32_t z = uint32_t(p.current.size());
  std::vector<CONSTRAINT> out;
  for (uint32_t g = 0; g < z; ++g) {
    const bool fixed = pinned[g] >= 0;
    out.push_back({z, g, fixed ? pinned[g] : p.max_setting});
    out.push_back({g, z, fixed ? -pinned[g] : 0});
    if (tied[g]) {
      const uint32_t parent = uint32_t(p.parent[g]);
      out.push_back({parent, g, 0});
      out.push_back({g, parent, 0});
    }
  }
  for (const BSYN_SKEW_PAIR& pair : p.pairs) {
    const int64_t k0 = p.current[pair.from] - p.current[pair.to];
    // New setup slack = S + step * ((k_to - k0_to) - (k_from - k0_from)).
    if (pair.setup_slack != BSYN_TIMING::none)
      out.push_back({pair.to, pair.from, floor_div(int64_t(pair.setup_slack) - target, p.step_ps) + k0});
    // New hold slack = H + step * ((k_from - k0_from) - (k_to - k0_to)).
    if (pair.hold_slack != BSYN_TIMING::none)
      out.push_back({pair.from, pair.to, floor_div(std::max<int64_t>(pair.hold_slack, 0), p.step_ps) - k0});
  }
  return out;
}

std::optional<std::vector<int>> settings_for(const BSYN_SKEW_PROBLEM& p, int64_t target, const std::vector<int>& pinned,
                                             const std::vector<bool>& tied)
{
  const auto x = solve(p.current.size() + 1, constraints_for(p, target, pinned, tied));
  if (!x) return std::nullopt;
  std::vector<int> settings(p.current.size());
  for (size_t g = 0; g < settings.size(); ++g) settings[g] = int((*x)[g] - x->back());
  return settings;
}

}  // namespace

int64_t bsyn_skew_worst_setup(const BSYN_SKEW_PROBLEM& p, const std::vector<int>& settings)
{
  int64_t worst = k_none;
  for (const BSYN_SKEW_PAIR& pair : p.pairs)
    if (pair.setup_slack != BSYN_TIMING::none)
      worst = std::min(worst,
                       int64_t(pair.setup_slack) + int64_t(p.step_ps) * ((settings[pair.to] - p.current[pair.to]) -
                                                                         (settings[pair.from] - p.current[pair.from])));
  return worst;
}

BSYN_SKEW_SCHEDULE bsyn_schedule_skew(const BSYN_SKEW_PROBLEM& p)
{
  BSYN_SKEW_SCHEDULE out;
  out.settings = p.current;
  const int64_t start = bsyn_skew_worst_setup(p, p.current);
  out.worst_setup_before = out.worst_setup_after = start;
  if (start == k_none || p.step_ps <= 0 || p.current.empty()) return out;
  std::vector<int> pinned(p.current.size(), -1);
  for (size_t g = 0; g < pinned.size(); ++g)
    if (p.fixed[g]) pinned[g] = p.current[g];
  std::vector<bool> tied(p.current.size(), false);
  // The settings shift a pair's slack by at most this much either way.
  const int64_t reach = int64_t(p.step_ps) * 2 * p.max_setting;
  int64_t lo = start, hi = start + reach;  // lo is met by the current settings
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo + 1) / 2;
    if (settings_for(p, mid, pinned, tied))
      lo = mid;
    else
      hi = mid - 1;
  }
  if (lo <= start) return out;
  // Of the settings that give the best worst slack, those changing the
  // fewest row clocks: each register stays with its row clock, then each
  // group keeps its setting, while that stays possible.
  for (size_t g = 0; g < tied.size(); ++g) {
    if (g >= p.parent.size() || p.parent[g] < 0 || pinned[g] >= 0) continue;
    tied[g] = true;
    if (!settings_for(p, lo, pinned, tied)) tied[g] = false;
  }
  for (size_t g = 0; g < pinned.size(); ++g) {
    if (pinned[g] >= 0) continue;
    pinned[g] = p.current[g];
    if (!settings_for(p, lo, pinned, tied)) pinned[g] = -1;
  }
  const auto settings = settings_for(p, lo, pinned, tied);
  if (!settings) return out;
  out.settings = *settings;
  out.worst_setup_after = bsyn_skew_worst_setup(p, out.settings);
  return out;
}

namespace {

// The groups of clock inputs under one row clock, and the register pairs
// between them, at the present settings of the design.
struct SKEW_MODEL {
  BSYN_SKEW_PROBLEM problem;
  std::vector<int64_t> rowclocks;  // by group; -1 for group 0 (inputs on no row clock, or read-only)
  std::vector<NLX_ATOM_ITERM*> singles;  // by group: the clock input of a register on its own, else null
};

// The clock inputs in `singles` (timing node ids, on a row clock, of nodes
// the run may change) are groups of their own, their row clock's group their parent.
SKEW_MODEL build_model(LUR& lur, KEM_NETLIST& kem, const std::set<uint32_t>& singles = {})
{
  SKEW_MODEL m;
  NLX_DESIGN& design = kem.get_design();
  m.problem.step_ps = kem.get_delay_model().rowclock_delay_step_ps;
  m.problem.max_setting = NLX_ROWCLOCK_DELAY_MAX;
  auto add_group = [&](int setting, int64_t rowclock, int parent, NLX_ATOM_ITERM* single) {
    m.problem.current.push_back(setting);
    m.problem.fixed.push_back(rowclock < 0);
    m.problem.parent.push_back(parent);
    m.rowclocks.push_back(rowclock);
    m.singles.push_back(single);
    return uint32_t(m.problem.current.size() - 1);
  };
  add_group(0, -1, -1, nullptr);
  std::map<int64_t, uint32_t> group_of_rowclock;
  std::vector<uint32_t> group(kem.get_node_count(), 0);
  // Clock inputs: each row clock a group; one that clocks a node the run may
  // not change keeps its setting.
  for (uint32_t id = 0; id < kem.get_node_count(); ++id) {
    KEM_NODE* n = kem.get_node(id);
    if (!n || !n->is_clock_pin()) continue;
    const int64_t rowclock = timing_routed_rowclock(design, n->get_iterm());
    if (rowclock < 0) continue;
    const int setting = std::max(0, design.get_rowclock_delay(uint32_t(rowclock)));
    auto [it, added] = group_of_rowclock.emplace(rowclock, 0);
    if (added) it->second = add_group(setting, rowclock, -1, nullptr);
    if (singles.count(id)) {
      group[id] = add_group(setting, rowclock, int(it->second), n->get_iterm());
      continue;
    }
    group[id] = it->second;
    if (!changeable(n->get_atom()) || !lur.is_alive(n->get_atom())) m.problem.fixed[it->second] = true;
  }

  // The data graph in topological order: interconnect and cell edges that
  // carry data (not into clock inputs, not of the clock network).
  auto data_edge = [&](const KEM_EDGE* e) {
    if (!e->is_for_wiv()) return false;
    if (e->get_kind() == KEM_EDGE_KIND::CELL) return (e->get_flags() & KEM_EDGE_FLAG_CLOCK) == 0;
    if (e->get_kind() != KEM_EDGE_KIND::INTERCONNECT) return false;
    const KEM_NODE* to = kem.get_node(e->get_to_node_id());
    return to && !to->is_clock_pin() && (to->get_flags() & KEM_NODE_FLAG_CLOCK_THROUGH_IN) == 0;
  };
  const uint32_t count = kem.get_node_count();
  std::vector<uint32_t> indegree(count, 0), order;
  for (uint32_t id = 0; id < count; ++id)
    if (KEM_NODE* n = kem.get_node(id))
      for (KEM_EDGE* e : kem.fanin(n))
        if (data_edge(e)) ++indegree[id];
  for (uint32_t id = 0; id < count; ++id)
    if (kem.get_node(id) && indegree[id] == 0) order.push_back(id);
  for (size_t i = 0; i < order.size(); ++i)
    for (KEM_EDGE* e : kem.fanout(kem.get_node(order[i])))
      if (data_edge(e) && --indegree[e->get_to_node_id()] == 0) order.push_back(e->get_to_node_id());

  // Endpoints: data inputs checked against a clock input.
  struct ENDPOINT {
    uint32_t node, group;
    int32_t setup, hold;  // the analysis's worst slacks there
    int64_t max_arrival = INT64_MIN, min_arrival = INT64_MAX;
  };
  std::vector<ENDPOINT> endpoints;
  std::vector<int32_t> endpoint_of(count, -1);
  for (uint32_t id = 0; id < count; ++id) {
    KEM_NODE* n = kem.get_node(id);
    if (!n || !n->is_timing_endpoint()) continue;
    for (KEM_EDGE* e : kem.fanin(n))
      if (e->get_kind() == KEM_EDGE_KIND::CHECK && e->is_for_wiv()) {
        const int32_t setup = sta_get_node_worst_setup_slack(n), hold = sta_get_node_worst_hold_slack(n);
        endpoint_of[id] = int32_t(endpoints.size());
        endpoints.push_back({id, group[e->get_from_node_id()], sta_is_valid_slack(setup) ? setup : BSYN_TIMING::none,
                             sta_is_valid_slack(hold) ? hold : BSYN_TIMING::none});
        break;
      }
  }

  // Latest and earliest arrivals launched by each group, at the endpoints.
  const size_t groups = m.problem.current.size();
  std::vector<std::vector<std::pair<int64_t, int64_t>>> at(groups);  // by group, by endpoint
  std::vector<int64_t> amax(count), amin(count);
  for (uint32_t g = 0; g < groups; ++g) {
    std::fill(amax.begin(), amax.end(), INT64_MIN);
    std::fill(amin.begin(), amin.end(), INT64_MAX);
    bool any = false;
    for (uint32_t id = 0; id < count; ++id) {
      KEM_NODE* n = kem.get_node(id);
      if (!n || !n->is_clock_pin() || group[id] != g) continue;
      const auto clock = sta_get_clock_arrival(n);
      if (!clock) continue;
      for (KEM_EDGE* e : kem.fanout(n))
        if (e->get_kind() == KEM_EDGE_KIND::LAUNCH && e->is_for_wiv()) {
          const uint32_t to = e->get_to_node_id();
          amax[to] = std::max(amax[to], int64_t(clock->second) + e->get_max_delay());
          amin[to] = std::min(amin[to], int64_t(clock->first) + e->get_min_delay());
          any = true;
        }
    }
    at[g].assign(endpoints.size(), {INT64_MIN, INT64_MAX});
    if (!any) continue;
    for (uint32_t id : order) {
      if (amax[id] == INT64_MIN) continue;
      if (endpoint_of[id] >= 0) at[g][size_t(endpoint_of[id])] = {amax[id], amin[id]};
      for (KEM_EDGE* e : kem.fanout(kem.get_node(id)))
        if (data_edge(e)) {
          const uint32_t to = e->get_to_node_id();
          amax[to] = std::max(amax[to], amax[id] + e->get_max_delay());
          amin[to] = std::min(amin[to], amin[id] + e->get_min_delay());
        }
    }
    for (size_t k = 0; k < endpoints.size(); ++k) {
      endpoints[k].max_arrival = std::max(endpoints[k].max_arrival, at[g][k].first);
      endpoints[k].min_arrival = std::min(endpoints[k].min_arrival, at[g][k].second);
    }
  }

  // A pair's slack: the endpoint's slack, less what its latest (earliest)
  // arrival from the launching group falls short of the latest (earliest)
  // of all.
  std::map<std::pair<uint32_t, uint32_t>, std::pair<int64_t, int64_t>> pairs;
  for (uint32_t g = 0; g < groups; ++g)
    for (size_t k = 0; k < endpoints.size(); ++k) {
      const ENDPOINT& ep = endpoints[k];
      const auto [mx, mn] = at[g][k];
      if (mx == INT64_MIN) continue;
      auto [it, added] = pairs.try_emplace({g, ep.group}, k_none, k_none);
      if (ep.setup != BSYN_TIMING::none)
        it->second.first = std::min(it->second.first, ep.setup + (ep.max_arrival - mx));
      if (ep.hold != BSYN_TIMING::none)
        it->second.second = std::min(it->second.second, ep.hold + (mn - ep.min_arrival));
    }
  auto clamp = [](int64_t v) {
    return v == k_none ? BSYN_TIMING::none : int32_t(std::clamp<int64_t>(v, -1000000000, 1000000000));
  };
  for (const auto& [key, slacks] : pairs)
    m.problem.pairs.push_back({key.first, key.second, clamp(slacks.first), clamp(slacks.second)});
  return m;
}

bool hold_kept(const BSYN_TIMING& now, const BSYN_TIMING& was)
{
  if (was.hold_wns == BSYN_TIMING::none) return true;
  return now.hold_wns != BSYN_TIMING::none && now.hold_wns >= std::min(was.hold_wns, 0) &&
         now.hold_tns >= was.hold_tns && now.hold_failing <= was.hold_failing;
}

// The clock inputs of the registers nearest the worst setup slack, as
// launch (the paths from them) or capture (their data inputs), worst first,
// at most `limit`: of nodes the run may change, on a row clock that clocks
// other inputs too and has a free row clock beside it, not in `refused`.
std::set<uint32_t> critical_clock_inputs(LUR& lur, KEM_NETLIST& kem, GOTE_VOLU_MANAGER* vm, int32_t worst,
                                         int32_t range, size_t limit, const std::set<const NLX_ATOM_ITERM*>& refused)
{
  std::set<uint32_t> out;
  if (!vm || limit == 0 || worst == BSYN_TIMING::none) return out;
  const NLX_DESIGN& design = kem.get_design();
  std::map<int64_t, int> inputs_on;
  std::vector<std::tuple<int32_t, uint32_t, int64_t>> ranked;  // slack, node, row clock
  for (uint32_t id = 0; id < kem.get_node_count(); ++id) {
    KEM_NODE* n = kem.get_node(id);
    if (!n || !n->is_clock_pin()) continue;
    const int64_t rowclock = timing_routed_rowclock(design, n->get_iterm());
    if (rowclock < 0) continue;
    ++inputs_on[rowclock];
    if (!changeable(n->get_atom()) || !lur.is_alive(n->get_atom()) || refused.count(n->get_iterm())) continue;
    int32_t slack = INT32_MAX;
    for (KEM_EDGE* e : kem.fanout(n))
      if ((e->get_kind() == KEM_EDGE_KIND::CHECK || e->get_kind() == KEM_EDGE_KIND::LAUNCH) && e->is_for_wiv())
        if (const int32_t s = sta_get_node_worst_setup_slack(kem.get_node(e->get_to_node_id())); sta_is_valid_slack(s))
          slack = std::min(slack, s);
    if (slack != INT32_MAX && int64_t(slack) <= int64_t(worst) + range) ranked.emplace_back(slack, id, rowclock);
  }
  std::sort(ranked.begin(), ranked.end());
  std::map<int64_t, bool> has_free;
  for (const auto& [slack, id, rowclock] : ranked) {
    if (out.size() >= limit) break;
    if (inputs_on[rowclock] < 2) continue;  // alone on its row clock already
    auto [it, added] = has_free.emplace(rowclock, false);
    if (added) it->second = !vm->get_unused_rowclocks(int(rowclock)).empty();
    if (it->second) out.insert(id);
  }
  return out;
}

// Moves each register on its own whose setting differs from its row clock's
// onto a free row clock of the same row, set to its setting (one row clock
// per row clock and setting, shared). "" when every move is made, else why,
// with the input that could not move in `refused`.
std::string move_singles(LUR& lur, GOTE_VOLU_MANAGER* vm, const NLX_DESIGN& design, const SKEW_MODEL& model,
                         const std::vector<int>& settings, int32_t& moved, int32_t& changed,
                         const NLX_ATOM_ITERM*& refused)
{
  std::map<std::pair<int64_t, int>, int> made;
  for (size_t g = 0; g < model.singles.size(); ++g) {
    NLX_ATOM_ITERM* t = model.singles[g];
    if (!t || settings[g] == settings[size_t(model.problem.parent[g])]) continue;
    refused = t;
    const std::pair<int64_t, int> key{model.rowclocks[g], settings[g]};
    auto it = made.find(key);
    if (it == made.end()) {
      const std::vector<int> free = vm ? vm->get_unused_rowclocks(int(key.first)) : std::vector<int>();
      if (free.empty()) return fmt::format("no free row clock beside row clock {}", key.first);
      if (!lur.assign_rowclock_to_delay(free.front(), key.second)) return lur.last_error();
      ++changed;
      it = made.emplace(key, free.front()).first;
    }
    lur.move_iterm_to_rowclock(t, it->second);
    if (timing_routed_rowclock(design, t) != it->second)
      return fmt::format("the clock input could not move onto row clock {}: {}", it->second, lur.last_error());
    ++moved;
  }
  refused = nullptr;
  return "";
}

}  // namespace

BSYN_RESULT bsyn_useful_skew(LUR& lur, KEM_NETLIST& kem, const BSYN_SKEW_CONFIG& config)
{
  BSYN_RESULT r;
  r.skew = true;
  if (!setup_run_starts(lur, kem, r)) return r;
  GOTE_VOLU_MANAGER* vm = lur.get_clock_skew_legality().get_volu_manager();
  std::set<const NLX_ATOM_ITERM*> refused;  // registers whose move onto a row clock of their own failed
  std::string why_none;
  for (int pass = 0; pass < std::max(1, config.max_passes); ++pass) {
    const BSYN_TIMING was = bsyn_measure(kem);
    const std::set<uint32_t> singles = critical_clock_inputs(lur, kem, vm, was.setup_wns, config.critical_range_ps,
                                                             size_t(std::max(0, config.max_registers)), refused);
    const SKEW_MODEL model = build_model(lur, kem, singles);
    size_t free_groups = 0;
    for (size_t g = 1; g < model.problem.current.size(); ++g)
      free_groups += model.problem.fixed[g] || model.singles[g] ? 0 : 1;
    r.rowclocks = std::max(r.rowclocks, int32_t(free_groups));
    if (free_groups == 0 && singles.empty()) {
      why_none = model.problem.current.size() > 1 ? "every row clock clocks nodes that may not be changed"
                                                  : "no clock input of the design is routed over a row clock";
      break;
    }
    const BSYN_SKEW_SCHEDULE schedule = bsyn_schedule_skew(model.problem);
    debug("useful skew pass {}: {} row clock(s), {} register(s) on their own, {} pair(s), worst pair slack {} -> {}",
          pass, free_groups, singles.size(), model.problem.pairs.size(), schedule.worst_setup_before,
          schedule.worst_setup_after);
    if (schedule.settings == model.problem.current) {
      for (const BSYN_SKEW_PAIR& pair : model.problem.pairs)
        if (pair.setup_slack != BSYN_TIMING::none && pair.setup_slack == schedule.worst_setup_before)
          debug("useful skew: worst pair {} -> {}{}: setup {}, hold {}", pair.from, pair.to,
                pair.from == pair.to ? " (one row clock)" : (pair.from == 0 || pair.to == 0 ? " (fixed inputs)" : ""),
                pair.setup_slack, pair.hold_slack);
      why_none = "no row-clock setting improves the worst setup slack without making hold worse";
      break;
    }
    const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
    int32_t changed = 0, moved = 0;
    bool set = true;
    for (size_t g = 1; g < schedule.settings.size() && set; ++g)
      if (!model.singles[g] && schedule.settings[g] != model.problem.current[g]) {
        set = lur.assign_rowclock_to_delay(int(model.rowclocks[g]), schedule.settings[g]);
        ++changed;
      }
    const NLX_ATOM_ITERM* stuck = nullptr;
    std::string why_not = set ? move_singles(lur, vm, kem.get_design(), model, schedule.settings, moved, changed, stuck)
                              : "the engine refused a row-clock setting: " + lur.last_error();
    if (why_not.empty() && moved > 0 && !implement(lur, r.trials))
      why_not = "the clock routing onto the new row clocks does not legalise: " + lur.last_error();
    ++r.trials;
    const BSYN_TIMING now = bsyn_measure(kem);
    debug("useful skew pass {}: {} setting(s), {} register(s) moved: setup {} / {} -> {} / {}, hold {} / {} -> {} / {}",
          pass, changed, moved, was.setup_wns, was.setup_tns, now.setup_wns, now.setup_tns, was.hold_wns, was.hold_tns,
          now.hold_wns, now.hold_tns);
    if (why_not.empty() && now.setup_wns != BSYN_TIMING::none && now.setup_wns > was.setup_wns && hold_kept(now, was)) {
      r.changed_settings += changed;
      r.own_rowclocks += moved;
      continue;
    }
    if (const LUR_RESTORE_RESULT back = lur.restore_checkpoint(start); !back) {
      r.error = "the row-clock settings could not be taken back: " + back.message;
      return r;
    }
    if (stuck && refused.size() < size_t(std::max(0, config.max_registers)) * 4) {
      // That register stays with its row clock; schedule again without it.
      debug("useful skew: a register stays on its row clock: {}", why_not);
      refused.insert(stuck);
      --pass;
      continue;
    }
    why_none = !why_not.empty() ? why_not
                                : "the settings found do not improve the worst setup slack in the full analysis, or "
                                  "make hold worse";
    break;
  }
  r.after = bsyn_measure(kem);
  if (r.changed_settings == 0) r.note = "nothing to do: " + why_none;
  r.ok = true;
  return r;
}
