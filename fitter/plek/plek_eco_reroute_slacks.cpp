// reroute_with_slacks: reroutes the connection into one input port, in
// passes, until the port's worst setup and hold slacks reach their targets.
// Each pass rewrites the delay budgets of the ports that miss a target (from
// their current delays and how far their slacks lie from the targets),
// reroutes them and implements; then the result is kept, the best pass is
// restored, or everything is undone.
#include <functional>
#include <optional>
#include <stdexcept>

#include "arx/arx_names.h"
#include "gen/gen.h"
#include "lur/lur.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "obik/obik.h"
#include "plek_eco_basic.h"
#include "plek_eco_commit.h"
#include "plek_eco_lur.h"
#include "plek_eco_masks.h"
#include "plek_eco_reroute.h"
#include "plek_eco_terms.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_tcl_args_auto.h"
#include "plek_timing_utils.h"
#include "plek_utils.h"
#include "timing/sta.h"

// (setup, hold) in picoseconds.
using SH_SLACK = std::pair<int32_t, int32_t>;
// What one pass did: shortfall after, shortfall before, worst after, worst before.
using REROUTE_PASS_RESULT = std::optional<std::tuple<SH_SLACK, SH_SLACK, SH_SLACK, SH_SLACK>>;
using BUDGET_STORE = boost::unordered_flat_map<NLX_ATOM_ITERM*, std::vector<LUR_DELAY_BUDGET>>;
using BUDGET_CALLBACK = std::function<bool(NLX_ATOM_ITERM*, LUR_DELAY_BUDGET&)>;

namespace {

// One segment's budget from the port's margins (see the word's help for the
// rule). False, leaving the budget alone, when both margins are negative or
// when a carried deficit meets a setup guard band below the hold guard band.
bool adjust_delay_budget_for_slacks(int32_t ts, int32_t th, NLX_ATOM_ITERM* port, int32_t& r, LUR_DELAY_BUDGET& b,
                                    int32_t gs, int32_t gh)
{
  // Both margins are worked out in 64 bits, since a slack near the int32_t limits less its target,
  // or a max of INT32_MAX plus a guard band, would overflow 32 bits. From here on e is the setup
  // margin over its target and h the hold margin; a negative value means the target is missed.
  const int64_t e = int64_t(iterm_worst_slack(port)) - ts;
  const int64_t h = int64_t(iterm_hold_slack(port, false)) - th;
  const int64_t min0 = b.min, max0 = b.max;
  if (e < 0 && h < 0) {
    PLEK_DEBUG("both margins are negative");
    return false;
  }
  int64_t nmin = min0, nmax = max0, nr = r;
  // r is the setup deficit handed on by the segments visited before this one. At zero the segment
  // is judged by its own margins alone; otherwise it may also take over delay that those segments
  // had to give up.
  if (r == 0) {
    if (e < 0) {
      // Too slow: the max drops by the missing setup plus a guard band, and the miss is carried on
      // in r. The min ends at least gs + gh below the new max, so the window keeps some width.
      // With a budget of (400, 1000), e = -100, h = 50, gs = 20 and gh = 10, the max becomes 880,
      // the min is min(850, 350) = 350 and r is 100.
      nmin = std::min(max0 + e - 2 * gs - gh, min0 - h);
      nmax = max0 + e - gs;
      nr = -e;
    } else if (h < 0) {
      // Too fast: the window moves up by the missing hold plus a guard band, which is halved when
      // setup has no more than two guard bands to spare. With h = -40, gh = 10 and gs = 20, a
      // setup margin of 100 raises min by 50 and max by 60, while a margin of 30 raises them by 45
      // and 55.
      if (e > 2 * int64_t(gs)) {
        nmin = min0 + gh - h;
        nmax = max0 + 2 * int64_t(gh) - h;
      } else {
        nmin = min0 + gh / 2 - h;
        nmax = max0 + 3 * int64_t(gh) / 2 - h;
      }
      nr = 0;
    } else {
      // With both targets met the window may widen, by an amount that depends on the spare margin.
      // With min = 200, h = 50 and gh = 10, the first two tests fail (210 < 50, 50 > 60) and the
      // third holds (50 > 40), so min drops to 190.
      if (min0 + gh < h)
        nmin = 0;
      else if (h > 6 * int64_t(gh))
        nmin = min0 - 2 * int64_t(gh);
      else if (h > 4 * int64_t(gh))
        nmin = min0 - gh;
      nmax = e > 4 * int64_t(gs) ? max0 + gs : max0;
      nr = 0;
    }
  } else {
    if (e < 0) {
      nmin = std::min(max0 + e - 2 * gs - gh, min0 - h);
      nmax = max0 + e - gs;
      // A further miss adds to the deficit: with r = 100 and e = -30, the next segment sees 130.
      nr = r - e;
    } else if (h < 0) {
      const int64_t o = e > 2 * int64_t(gs) ? gh : gh / 2;
      int64_t t = o - h;
      // The hold fix adds t of delay anyway; if setup has room for more, t grows to repay the
      // deficit too. With r = 100, h = -40, gh = 10, e = 200 and gs = 20, t starts at 50, and 70 <
      // 200 lets it grow to min(180, 100) = 100, which leaves r at 0.
      if (t < r && t + gs < e) t = std::min<int64_t>(e - gs, r);
      nmin = min0 + t;
      nmax = max0 + t + gh;
      nr = std::max<int64_t>(0, r - t);
    } else if (e <= gs) {
      // unchanged
    } else if (gs >= gh) {
      // Spare setup margin repays the deficit by moving the whole window up. With r = 100, e = 70
      // and gh = 10, both limits rise by 60 and 40 is carried on. Because e > gs and gs >= gh hold
      // here, e - gh is positive and the window cannot move down.
      const int64_t u = std::min<int64_t>(r, e - gh);
      nmin = min0 + u;
      nmax = max0 + u;
      nr = r - u;
    } else {
      post_tcl_message("warning", "%s", "Code below should assume setup_guardband >= hold_guardband");
      return false;
    }
  }
  // Results saturate instead of wrapping: a max of INT32_MAX raised by a guard band stays
  // INT32_MAX, and INT32_MIN itself is kept out of the results.
  auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX)); };
  PLEK_DEBUG("PLEK_LUR: Delay Budget : setup={} ({}->{}) hold={} ({}->{})", e, max0, nmax, h, min0, nmin);
  b.min = clamp(nmin);
  b.max = max0 == INT32_MAX && nmax >= INT32_MAX ? INT32_MAX : clamp(nmax);
  r = clamp(nr);
  return true;
}

// The location index is read as a signed number: anything below -1 has its top bit set, while
// 0xFFFFFFFF reads as -1 and is refused. For example 0x80000005 passes. A null node is allowed and
// gives false, which the backward walk over a path relies on.
bool is_in_routing_register(const NLX_ATOM_NODE* node)
{
  return node && node->is_ff() && int32_t(node->get_location_index()) < -1;
}

// One such port anywhere on a path makes update_connection_delay_budgets give up the connection.
// The clock network test needs the timing netlist; without one it is skipped and the other three
// tests decide alone.
bool must_not_touch(LUR& engine, const NLX_ATOM_ITERM* q)
{
  const NLX_ATOM_NODE* node = q->get_my_node();
  if (q->is_global() || !node->is_modifiable() || engine.is_timing_dont_touch(node)) return true;
  const KEM_NODE* timing = get_timing_netlist(false) ? iterm_timing_node(q) : nullptr;
  return timing && sta_is_node_in_clock_network(timing);
}

// Rewrites the budgets of every segment of the connection into `m` (each
// sink's top-level path when `m` feeds a register in the routing) through
// `callback`; true when it changed at least one budget.
bool update_connection_delay_budgets(LUR& engine, NLX_ATOM_ITERM* m, BUDGET_STORE& store,
                                     const BUDGET_CALLBACK& callback)
{
  const NLX_RE_ROUTING* routing = eco_chip_routing();
  if (!routing || routing->find_sink_record(m) == -1) {
    PLEK_DEBUG("iterm is not routed");
    return false;
  }
  std::vector<NLX_ATOM_ITERM*> sinks{m};
  // When m feeds a register in the routing, the connection goes on behind it, so the delays are
  // asked for at the destinations of that register's output instead of at m.
  if (is_in_routing_register(m->get_my_node())) {
    NLX_ATOM_OTERM* out = m->get_my_node()->get_output_term_by_type(DB_OUTPUT_PORT_TYPE(10), 0);
    sinks = out ? LUR_UTIL::get_route_dests(out, *routing) : std::vector<NLX_ATOM_ITERM*>{};
    if (sinks.empty()) {
      PLEK_DEBUG("No sink_iterms");
      return false;
    }
  }
  int changes = 0;
  std::vector<NLX_ATOM_ITERM*> ends;
  // Budgets decided in this call, by port. Paths to several sinks can run through the same
  // upstream segment; the later ones reuse the first decision, since a second callback would apply
  // the same margins twice.
  boost::unordered_flat_map<NLX_ATOM_ITERM*, LUR_DELAY_BUDGET> mine;
  for (NLX_ATOM_ITERM* s : sinks) {
    // Budgets start from the engine's current delays in every pass, not from what the pass before
    // left in the store, so corrections do not pile up on old ones.
    LUR_DELAY_MAP delays;
    engine.get_current_delays_for_connection(s, delays);
    if (delays.empty()) {
      PLEK_DEBUG("No delay budget available");
      return false;
    }
    if (delays.size() > 1) PLEK_INTERNAL_ERROR("delay_budgets.size() == 1");
    NLX_ATOM_ITERM* end = delays.begin()->first;
    const std::vector<LUR_DELAY_BUDGET>& d = delays.begin()->second;
    if (d.empty()) {
      PLEK_DEBUG("No delay_budget available");
      return false;
    }
    // A boost flat map may move its values when it grows, so this reference must not outlive an
    // insertion into the store. The walk below makes none, and the next sink fetches its own.
    std::vector<LUR_DELAY_BUDGET>& list = store[end];
    list.resize(d.size());
    NLX_ATOM_ITERM* q = end;
    // The walk runs against the signal: the last entry is the segment that ends at the sink, entry
    // 0 the one that starts at the driver. The order matters to the callback, whose deficit passes
    // from a segment to the one upstream of it.
    for (size_t j = d.size(); j-- > 0;) {
      if (!q) {
        // The engine's delays name more segments than the path has registers.
        PLEK_DEBUG("dst_iterm: the path of {} has fewer segments than its delays", get_iterm_name(end));
        return false;
      }
      if (must_not_touch(engine, q)) {
        PLEK_DEBUG("Should not touch this node");
        return false;
      }
      // A refused budget still goes into the store, as the plain current delay, but it does not
      // count as a change. An end whose last segment did change is noted for the alignment below.
      auto [it, fresh] = mine.try_emplace(q, d[j]);
      if (fresh && callback(q, it->second)) {
        ++changes;
        if (q == end) ends.push_back(end);
      }
      list[j] = it->second;
      const NLX_ATOM_OTERM* src = q->get_source(NLX_TRAVERSE_FLATTEN);
      NLX_ATOM_NODE* node = src ? src->get_my_node() : nullptr;
      // The next segment upstream ends at this register's input. A driver that is not a register
      // in the routing gives null, which is harmless when j has reached 0 and is caught at the top
      // of the loop otherwise.
      q = is_in_routing_register(node) ? node->get_input_term_by_type(DB_INPUT_PORT_TYPE(20), 0) : nullptr;
    }
  }
  // Ends that share their routing share their last segment's budget.
  for (NLX_ATOM_ITERM* e : ends) {
    const std::vector<NLX_ATOM_ITERM*> shared = get_shared_tlp_iterms(e);
    if (shared.empty()) continue;
    auto own = store.find(e);
    if (own == store.end() || own->second.empty()) PLEK_INTERNAL_ERROR("find_it != delay_budgets.end()");
    // The shared budget takes the largest min and the largest max of the group: (100, 500) and
    // (250, 400) both become (250, 500). The max is then lifted to the min if needed, so the
    // window cannot end up inverted.
    int32_t f = own->second.back().min, x = own->second.back().max;
    for (NLX_ATOM_ITERM* t : shared)
      if (auto it = store.find(t); it != store.end() && !it->second.empty()) {
        f = std::max(f, it->second.back().min);
        x = std::max(x, it->second.back().max);
      }
    x = std::max(f, x);
    std::vector<NLX_ATOM_ITERM*> all{e};
    all.insert(all.end(), shared.begin(), shared.end());
    for (NLX_ATOM_ITERM* t : all)
      if (auto it = store.find(t); it != store.end() && !it->second.empty()) {
        LUR_DELAY_BUDGET& last = it->second.back();
        if (last.min == f && last.max == x) continue;
        PLEK_DEBUG("align {}: ({}, {}) -> ({}, {})", get_iterm_name(t), last.min, last.max, f, x);
        last = {f, x};
      }
  }
  PLEK_DEBUG("num_budgets {}", changes);
  return changes > 0;
}

// Shortfall from the targets and worst slacks over the ports.
std::pair<SH_SLACK, SH_SLACK> sum_slack_shortfalls(const std::vector<NLX_ATOM_ITERM*>& ports, SH_SLACK target)
{
  // Misses are added up over the ports in 64 bits and capped at INT32_MAX on return. Ports that
  // meet a target add nothing and do not offset the others: setup slacks of -30, -50 and 20
  // against a target of 0 give a shortfall of 80 and a worst slack of -50. No ports at all give 0
  // and INT32_MAX.
  int64_t fs = 0, fh = 0;
  SH_SLACK worst{INT32_MAX, INT32_MAX};
  for (NLX_ATOM_ITERM* t : ports) {
    const int32_t s = iterm_worst_slack(t), h = iterm_worst_hold_slack(t);
    if (s < target.first) fs += int64_t(target.first) - s;
    if (h < target.second) fh += int64_t(target.second) - h;
    worst.first = std::min(worst.first, s);
    worst.second = std::min(worst.second, h);
  }
  auto clamp = [](int64_t v) { return int32_t(std::min<int64_t>(v, INT32_MAX)); };
  return {{clamp(fs), clamp(fh)}, worst};
}

// A port without slack values (no timing node) is taken as meeting the
// targets: rerouting it cannot be measured.
bool meets(const NLX_ATOM_ITERM* t, SH_SLACK target)
{
  const int32_t s = iterm_worst_slack(t), h = iterm_worst_hold_slack(t);
  return (s == PLEK_NO_SLACK || s >= target.first) && (h == PLEK_NO_SLACK || h >= target.second);
}

// One pass.
REROUTE_PASS_RESULT incr_reroute_with_naf(PLEK_ECO_LUR& lur, SH_SLACK target, const std::vector<NLX_ATOM_ITERM*>& leaves,
                                          int32_t gs, int32_t gh)
{
  const NLX_RE_ROUTING* routing = eco_chip_routing();
  if (!routing) return std::nullopt;
  REROUTE_FOREST combined;
  for (NLX_ATOM_ITERM* leaf : leaves) {
    // The forests are read again in every pass, because the implement of the pass before may have
    // changed the routing they describe.
    REROUTE_FOREST f = REROUTE_FOREST::from(LUR_UTIL::get_iterm_forest_for_reroute(leaf, *routing));
    incr_reroute_forest_walk(f, -1, true);
    incr_reroute_forest_step(combined, -1, f, -1);
  }
  PLEK_DEBUG("Targeted setup: {}; targeted hold: {}", target.first, target.second);
  std::vector<NLX_ATOM_ITERM*> set;
  boost::unordered_flat_set<NLX_ATOM_ITERM*> in_set;
  // The vector keeps the order in which ports were found and the set drops repeats. The order
  // counts later on: budgets are rewritten in it, and the first port of a sharing group becomes
  // the one its partners are compared with.
  auto add = [&](NLX_ATOM_ITERM* t) {
    if (in_set.insert(t).second) set.push_back(t);
  };
  std::vector<int> stack(combined.roots.rbegin(), combined.roots.rend());
  while (!stack.empty()) {
    const int n = stack.back();
    stack.pop_back();
    NLX_ATOM_ITERM* t = combined.nodes[size_t(n)].value;
    PLEK_DEBUG("planing to re-route slacks: iterm {}; min setup: {}; min hold: {} ", get_iterm_display_name(t),
               iterm_worst_slack(t), iterm_worst_hold_slack(t));
    const std::vector<int>& children = combined.nodes[size_t(n)].children;
    // A port that meets the targets is passed over and its children are looked at in turn. A port
    // that misses takes its whole subtree along, including children that meet the targets: if A
    // meets, its child B misses and B's child C meets, then B and C are rerouted.
    if (meets(t, target)) {
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
      continue;
    }
    std::vector<int> sub{n};
    while (!sub.empty()) {
      const int k = sub.back();
      sub.pop_back();
      add(combined.nodes[size_t(k)].value);
      for (int c : combined.nodes[size_t(k)].children) sub.push_back(c);
    }
  }
  if (set.empty()) {
    PLEK_DEBUG("Nothing to re-route");
    return std::nullopt;
  }
  // The loop runs over a copy because add appends to set, which could invalidate the iterators of
  // a loop over set itself.
  for (NLX_ATOM_ITERM* t : std::vector<NLX_ATOM_ITERM*>(set))
    for (NLX_ATOM_ITERM* s : get_shared_tlp_iterms(t)) add(s);

  LUR& engine = lur.engine();
  // The store belongs to the implement arguments, so the budgets written here are the ones
  // implement reads further down.
  BUDGET_STORE& store = lur.implement_args().delay_budgets;
  int32_t carried = 0;
  const BUDGET_CALLBACK callback = [&](NLX_ATOM_ITERM* t, LUR_DELAY_BUDGET& b) {
    return adjust_delay_budget_for_slacks(target.first, target.second, t, carried, b, gs, gh);
  };
  boost::unordered_flat_map<NLX_ATOM_ITERM*, NLX_ATOM_ITERM*> share;
  for (NLX_ATOM_ITERM* m : set) {
    // The callback holds carried by reference, so without this reset the deficit of one connection
    // would leak into the next.
    carried = 0;
    if (!update_connection_delay_budgets(engine, m, store, callback)) {
      PLEK_DEBUG("Set Delay Budget failed");
      return std::nullopt;
    }
    if (auto it = share.find(m); it != share.end()) {
      std::vector<LUR_DELAY_BUDGET>& a = store[it->second];
      std::vector<LUR_DELAY_BUDGET>& b = store[m];
      for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        // Two ports that share routing need windows that agree. Windows (100, 400) and (250, 500)
        // overlap in (250, 400), which becomes the first port's budget. With (100, 400) and (380,
        // 600) the overlap is 20, less than 30, so the second port takes over (100, 400) instead.
        const int32_t lo = std::max(a[i].min, b[i].min), hi = std::min(a[i].max, b[i].max);
        if (int64_t(hi) < int64_t(lo) + 30)
          b[i] = a[i];
        else
          a[i] = {lo, hi};
      }
    } else {
      for (NLX_ATOM_ITERM* s : get_shared_tlp_iterms(m)) share.try_emplace(s, m);
    }
  }
  // Both measurements use the same set of ports, so that the shortfalls can be compared. This one
  // has to come before the reroute, and in the first pass it also serves the caller as the score
  // of the untouched state.
  const auto [short_before, worst_before] = sum_slack_shortfalls(set, target);
  for (NLX_ATOM_ITERM* t : set) engine.reroute(t, false, false);
  // A failed implement does not end the pass: the slacks are measured all the same, and the caller
  // judges the pass by them.
  const LUR_RESULT result = engine.implement(lur.implement_args());
  if (result.status != LUR_IMPLEMENT_SUCCESS) PLEK_DEBUG("LUR implementation failed");
  const auto [short_after, worst_after] = sum_slack_shortfalls(set, target);
  return std::make_tuple(short_after, short_before, worst_after, worst_before);
}

// How far the port's slacks lie below the targets, setup and hold summed.
int64_t port_shortfall(SH_SLACK slacks, SH_SLACK target)
{
  // Surplus on one side does not make up for a miss on the other: slacks of (-30, 200) against
  // targets of (0, 250) give 30 + 50 = 80.
  return std::max<int64_t>(0, int64_t(target.first) - slacks.first) +
         std::max<int64_t>(0, int64_t(target.second) - slacks.second);
}

// Reads a number word as the standard conversion does; a text without a
// number is refused with a message naming the word.
std::optional<int32_t> number_word(const std::string& text, const char* what)
{
  try {
    // stoi stops at the first character that does not fit, so "1.5" is read as 1. An empty text or
    // a value out of range throws and is refused with the same message.
    return int32_t(std::stoi(text, nullptr, 10));
  } catch (const std::exception&) {
    post_eco_error("ECO: reroute_with_slacks: the %s \"%s\" is not a number.", what, text);
    return std::nullopt;
  }
}

void set_result_row(Tcl_Interp* interp, const char* status, const std::string& node, const std::string& port,
                    int passes, SH_SLACK start, SH_SLACK end)
{
  const std::string row = safe_format("{} {} {} {} {} {} {} {}", status, node, port, passes, slack_text(start.first),
                                      slack_text(start.second), slack_text(end.first), slack_text(end.second));
  // The result is a list with the whole row as its single element. Tcl_SetObjResult hands the list
  // to the interpreter, so nothing is freed here.
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(row.c_str(), int(row.size())));
  Tcl_SetObjResult(interp, list);
}

bool parse_reroute_with_slacks(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  GEN_PROFILER profile(PLEK_TAG, "reroute_iterm_with_slacks");
  // The state to return to if the passes fail, so it has to be taken before the first of them. Its
  // position goes with the final number of checkpoints into the change record.
  const LUR_CHECKPOINT_ID c0 = lur.get_checkpoint_id();
  const size_t p0 = PLEK_ECO_BASIC::get_checkpoint_position(lur.checkpoints(), c0);
  const std::string node_word = eco_word_arg(args, 1), port_word = eco_word_arg(args, 2);
  const bool return_result = eco_word_arg(args, 9) == "1";
  // When the row is asked for, the plain result must not be set, because it would replace the row
  // that set_result_row has already stored.
  auto outcome = [&](bool ok) {
    if (!return_result) set_word_result(interp, ok);
    return ok;
  };
  std::optional<int32_t> ts = number_word(eco_word_arg(args, 3), "target setup slack");
  std::optional<int32_t> th = ts ? number_word(eco_word_arg(args, 4), "target hold slack") : std::nullopt;
  std::optional<int32_t> passes = th ? number_word(eco_word_arg(args, 5), "number of attempts") : std::nullopt;
  std::optional<int32_t> gs = passes ? number_word(eco_word_arg(args, 6), "setup guard band") : std::nullopt;
  std::optional<int32_t> gh = gs ? number_word(eco_word_arg(args, 7), "hold guard band") : std::nullopt;
  // Each number is read only if the one before it was good, so a bad word posts one message and
  // testing the last value covers all five.
  if (!gh) return outcome(false);
  const bool keep_best = eco_word_arg(args, 8) == "1";
  PLEK_DEBUG("start to reroute iterm: {} port: {}, targeted slacks(setup slack: {}; hold slack: {}), {}, {}, {}",
             node_word, port_word, *ts, *th, *passes, *gs, *gh);
  NLX_ATOM_NODE* node = find_atom_logged(node_word, false);
  if (!node) return outcome(false);
  const auto port_type = PLEK_ECO_BASIC::parse_node_input_port(node, port_word);
  NLX_ATOM_ITERM* iterm = port_type ? node->get_input_term_by_type(port_type->first, port_type->second) : nullptr;
  if (!iterm) {
    post_eco_message(msg_PLEK_ECO_PORT_NOT_FOUND(port_word, node_word));
    return outcome(false);
  }
  if (!iterm->get_source(NLX_TRAVERSE_FLATTEN)) {
    PLEK_DEBUG("No driver...");
    post_eco_error("ECO: Cannot reroute %s: nothing drives the port.", get_iterm_name(iterm));
    return outcome(false);
  }
  if (!is_iterm_modifiable(iterm)) {
    PLEK_DEBUG("Routing is read-only");
    post_eco_error("ECO: Cannot reroute %s: its routing is read-only.", get_iterm_name(iterm));
    return outcome(false);
  }
  if (!get_timing_netlist(false)) {
    post_eco_error("ECO: Cannot reroute %s for slacks: %s", get_iterm_name(iterm),
                   no_timing_refusal("its slacks are not known"));
    return outcome(false);
  }
  LUR& engine = lur.engine();
  // The leaves are collected once and serve all passes, so each pass looks at the same
  // connections, including those that share routing with the port.
  const std::vector<NLX_ATOM_ITERM*> leaves =
      reroute_forest_leaves(REROUTE_FOREST::from(engine.get_iterm_forest_for_reroute_with_shared_tlp_iterms(iterm)));
  const SH_SLACK target{*ts, *th};
  const SH_SLACK start{iterm_worst_slack(iterm), iterm_worst_hold_slack(iterm)};
  SH_SLACK best_short{715827882, 715827882}, best_worst{715827882, 715827882}, best_port = start;
  bool improved = false;
  LUR_CHECKPOINT_ID best_checkpoint = c0;
  int pass = 0;
  // Nothing here tests for success: once no port misses a target, the next pass finds nothing to
  // do and ends the loop, and that pass is counted too. A count of zero or less skips the loop and
  // leaves the current slacks to decide.
  while (pass < *passes) {
    ++pass;
    PLEK_DEBUG("Attempt: {}", pass);
    set_last_iterm(iterm);
    const REROUTE_PASS_RESULT r = incr_reroute_with_naf(lur, target, leaves, *gs, *gh);
    if (!r) break;
    const auto& [short_after, short_before, worst_after, worst_before] = *r;
    // The state before the first pass is the first candidate: a pass that
    // does worse than no pass at all is never the best one.
    if (pass == 1) {
      best_short = short_before;
      best_worst = worst_before;
    }
    const SH_SLACK port_now{iterm_worst_slack(iterm), iterm_worst_hold_slack(iterm)};
    // A pass becomes the best one if the group improves and the requested port is no worse off
    // than at the start. If that port began 60 short and is now 80 short, the pass is rejected
    // however much its neighbours gained.
    if (port_shortfall(port_now, target) <= port_shortfall(start, target) &&
        is_better_reroute_result(short_after, best_short, worst_after, best_worst)) {
      improved = true;
      best_port = {iterm_worst_slack(iterm), iterm_worst_hold_slack(iterm)};
      best_short = short_after;
      best_worst = worst_after;
      // The checkpoint is taken after the pass, so restoring it brings back the routing that
      // best_port was measured on.
      best_checkpoint = lur.get_checkpoint_id();
    }
  }
  const SH_SLACK now{iterm_worst_slack(iterm), iterm_worst_hold_slack(iterm)};
  // Success is judged by the requested port alone and by the state after the last pass, not by the
  // best pass.
  if (now.first >= target.first && now.second >= target.second) {
    post_tcl_message("info",
                     "Rerouting of connection to %s port %s successful in %d attempts. Resulting setup slack is %s ns "
                     "and hold slack is %s ns.",
                     node_word, port_word, pass, slack_text(now.first), slack_text(now.second));
    PLEK_ECO_BASIC::record_reroute_change({node_word, node->get_instance_name()}, port_word, start, target, now,
                                          lur.checkpoints().size(), p0);
    if (return_result) set_result_row(interp, "passed", node_word, port_word, pass, start, now);
    return outcome(true);
  }
  if (keep_best && improved && best_port.first != start.first && best_port.second != start.second) {
    // Passes after the best one may have made things worse, so their changes are dropped before
    // the result is reported.
    lur.restore_checkpoint(best_checkpoint);
    post_tcl_message("info",
                     "Failed to meet target slacks of connection to %s port %s in %d attempts. Kept closest result with "
                     "setup slack of %s ns and hold slack of %s ns.",
                     node_word, port_word, pass, slack_text(best_port.first), slack_text(best_port.second));
    PLEK_ECO_BASIC::record_reroute_change({node_word, node->get_instance_name()}, port_word, start, target, best_port,
                                          lur.checkpoints().size(), p0);
    if (return_result) set_result_row(interp, "kept_best", node_word, port_word, pass, start, best_port);
    return outcome(true);
  }
  // The slacks reported are those of the best pass, or the starting ones if none improved,
  // although the restore below then undoes all passes.
  post_eco_message(msg_PLEK_ECO_REROUTE_FAILED(node_word, port_word, slack_text(target.first),
                                               slack_text(target.second), pass, slack_text(best_port.first),
                                               slack_text(best_port.second)));
  if (return_result) set_result_row(interp, "failed", node_word, port_word, pass, start, best_port);
  lur.restore_checkpoint(c0);
  return outcome(false);
}

const PLEK_ECO_WORD k_slack_words[] = {
    {"reroute_with_slacks", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::FLOW, PLEK_RESULT::OWN_OK, parse_reroute_with_slacks},
};
PLEK_REGISTER_ECO_WORDS(k_slack_words);

}  // namespace
