// The pipeline registers of the logic analyzer's tap paths on the routing:
// placement on the present routing of a path, balancing of the segments'
// delays under minimum-delay budgets, the fix-up after a tap insertion, and
// the hold check and repair of the acquisition data registers.
#include <algorithm>
#include <charconv>
#include <functional>
#include <tuple>
#include <climits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev.h"
#include "legality/gote_volu_manager.h"
#include "lur/lur.h"
#include "lur/lur_util.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "place_db/place_db.h"
#include "plek_eco_glintrace.h"
#include "plek_eco_glintrace_pipeline.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_eco_terms.h"
#include "plek_eco_translator.h"
#include "plek_tcl_args_auto.h"
#include "plek_timing_utils.h"
#include "plek_utils.h"
#include "timing/sta.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

constexpr int k_balance_iterations = 10;
constexpr int k_hold_iterations = 5;

// Hands out the one edit context that the functions here share. Callers need a live instance:
// without one this ends in an internal error, as it would after glt_hold_step has destroyed the
// context.
PLEK_ECO_LUR& edit_context()
{
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("eco_lur");
  return *lur;
}

const RGV_ROUTE_INFO* route_info()
{
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  return die ? die->get_route_info() : nullptr;
}

// The last level of a unit name that holds a flat hierarchical name
// ("inst|acq_data_in_reg[0]" as one unit, as netlists read flat name them).
std::string leaf_of_unit(const std::string& unit)
{
  const size_t bar = unit.rfind('|');
  return bar == std::string::npos ? unit : unit.substr(bar + 1);
}

std::string node_name(const NLX_ATOM_NODE* n) { return n ? n->get_string_hpath() : std::string("n/a"); }

// The location index is read as signed: a register counts as sitting on a wire only when the value
// is below -1. An index of -1, or one from 0 up, answers false, as does a register without a Q
// output.
bool is_wire_register(const NLX_ATOM_NODE* n)
{
  return n && n->is_ff() && n->get_output_term_by_type(NLX_OPORT::Q, 0) && int32_t(n->get_location_index()) < -1;
}

// ------------------------------------------------ iterm forests

using FOREST = LUR_ITERM_FOREST;

bool port_less(const NLX_ATOM_ITERM* a, const NLX_ATOM_ITERM* b)
{
  const NLX_ATOM_LOGICAL_PORT pa = a->get_logical_port(), pb = b->get_logical_port();
  return std::tie(pa.atom_id, pa.port_id, pa.literal_index) < std::tie(pb.atom_id, pb.port_id, pb.literal_index);
}

// Copies the subtree of `src` at `from` under `parent` of `dst`, children in
// port order.
void copy_sorted(const FOREST& src, int from, FOREST& dst, int parent)
{
  // The node is added first because its new index is the parent its children need. The child list
  // is copied since sorting must not touch src.
  const int at = dst.add(src.nodes()[size_t(from)].value, parent);
  std::vector<int> kids = src.nodes()[size_t(from)].children;
  std::sort(kids.begin(), kids.end(), [&](int x, int y) { return port_less(src.nodes()[size_t(x)].value, src.nodes()[size_t(y)].value); });
  for (int k : kids) copy_sorted(src, k, dst, at);
}

}  // namespace

// Orders every node's children by logical port (atom, port, literal).
FOREST sort_iterm_forest(const FOREST& f)
{
  FOREST out;
  std::vector<int> roots = f.roots();
  std::sort(roots.begin(), roots.end(), [&](int x, int y) { return port_less(f.nodes()[size_t(x)].value, f.nodes()[size_t(y)].value); });
  for (int r : roots) copy_sorted(f, r, out, -1);
  return out;
}

// Merges a sorted forest into a sorted one: equal nodes stay single and their
// children merge; the others join at their place in port order.
FOREST merge_iterm_forests(const FOREST& dst, const FOREST& src)
{
  // Walks both sibling lists like the merge step of a merge sort, so both inputs must be sorted;
  // in an unsorted list equal nodes could pass each other and be added twice. With roots p1, p3 in
  // dst and p1, p2 in src, the result holds p1 with the children of both, then p2, then p3.
  FOREST out;
  // Recursive merge of two sibling lists into `out` under `parent`.
  std::function<void(const std::vector<int>&, const std::vector<int>&, int)> merge =
      [&](const std::vector<int>& a, const std::vector<int>& b, int parent) {
        size_t i = 0, j = 0;
        while (i < a.size() || j < b.size()) {
          const NLX_ATOM_ITERM* va = i < a.size() ? dst.nodes()[size_t(a[i])].value : nullptr;
          const NLX_ATOM_ITERM* vb = j < b.size() ? src.nodes()[size_t(b[j])].value : nullptr;
          if (va && vb && va == vb) {
            const int at = out.add(dst.nodes()[size_t(a[i])].value, parent);
            merge(dst.nodes()[size_t(a[i])].children, src.nodes()[size_t(b[j])].children, at);
            ++i, ++j;
          } else if (vb && (!va || port_less(vb, va))) {
            copy_sorted(src, b[j++], out, parent);
          } else {
            copy_sorted(dst, a[i++], out, parent);
          }
        }
      };
  merge(dst.roots(), src.roots(), -1);
  return out;
}

// ------------------------------------------------ balancing

namespace {

// The node at the end of each segment of a tap path: its pipeline registers,
// then the tap input's own node.
std::vector<NLX_ATOM_NODE*> segment_nodes(NLX_ATOM_ITERM* t)
{
  // Gives one node per segment, in path order: a path with two registers has three segments,
  // ending at the first register, the second register and the tap input. Index k here therefore
  // matches index k of the delay and budget lists.
  std::vector<NLX_ATOM_NODE*> nodes;
  get_volu_chain(t, nodes);
  nodes.push_back(t->get_my_node());
  return nodes;
}

int32_t data_hold_slack(const NLX_ATOM_NODE* n, int32_t none)
{
  if (!n || !n->is_ff()) return none;
  const NLX_ATOM_ITERM* d = n->get_input_term_by_type(NLX_IPORT::D, 0);
  return d ? iterm_worst_hold_slack(d) : none;
}

// Adds up the two delay values of the segments of t in 64 bits and traces them. Without a
// reference it prints the plain delays; with one it sets each segment beside its earlier delay,
// budget, hold slack and location. A tap missing from lists gives {0, 0}, so the sum alone does
// not tell it from a path without delay.
std::pair<int64_t, int64_t> sum_iterm_delays(const char* tag, NLX_ATOM_ITERM* t, const LUR_FOREST_DELAY_MAP& lists,
                                             const std::vector<std::pair<int32_t, int32_t>>* reference,
                                             const std::vector<LUR_DELAY_BUDGET>* budgets)
{
  auto it = lists.find(t);
  if (it == lists.end()) {
    PLEK_DEBUG("Failed to get current delays for tap (missing): {}", get_iterm_name(t));
    return {0, 0};
  }
  int64_t a = 0, b = 0;
  const std::vector<NLX_ATOM_NODE*> nodes = msg_debug_enabled(PLEK_DEBUG_LEVEL) ? segment_nodes(t) : std::vector<NLX_ATOM_NODE*>{};
  for (size_t k = 0; k < it->second.size(); ++k) {
    const auto [d1, d2] = it->second[k];
    a += d1, b += d2;
    if (!reference) {
      PLEK_DEBUG("{}: {} ({},{})", tag, k, d1, d2);
      continue;
    }
    const auto ref = k < reference->size() ? (*reference)[k] : std::pair<int32_t, int32_t>{0, 0};
    const LUR_DELAY_BUDGET bud = budgets && k < budgets->size() ? (*budgets)[k] : LUR_DELAY_BUDGET{0, 0};
    const NLX_ATOM_NODE* n = k < nodes.size() ? nodes[k] : nullptr;
    PLEK_DEBUG("{}: {} ({},{}) <- ({},{}) [{},{}] slack={} gid={} {}", tag, k, d1, d2, ref.first, ref.second, bud.min,
               bud.max, data_hold_slack(n, INT_MAX), n ? int32_t(n->get_location_index()) : 0, node_name(n));
  }
  PLEK_DEBUG("{}: total_delay=({},{})", tag, a, b);
  return {a, b};
}

}  // namespace

// Gives each segment of the tap paths a minimum delay and lets the engine reroute them, in up to
// ten rounds with looser minimums for the paths that failed. hold_target is the hold slack in ps
// that the register inputs should reach. On success the new routing stays; on failure the
// checkpoint taken at the start is restored and why, which must not be null, gets the last reason.
bool balance_volu_delays(const std::vector<NLX_ATOM_ITERM*>& taps, int hold_target, std::string* why)
{
  PLEK_ECO_LUR& lur = edit_context();
  LUR& engine = lur.engine();
  const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
  auto& budgets = lur.implement_args().delay_budgets;
  FOREST merged;
  for (NLX_ATOM_ITERM* t : taps) merged = merge_iterm_forests(merged, sort_iterm_forest(engine.get_iterm_forest_for_reroute_with_shared_tlp_iterms(t)));
  LUR_FOREST_DELAY_MAP before;
  engine.get_current_delays_for_iterm_forest(merged, before);
  std::unordered_map<const NLX_ATOM_ITERM*, std::pair<int64_t, int64_t>> totals;
  // These delays and totals are read once, before anything is rerouted, and stay the base of the
  // budgets in all rounds. The hold slack, by contrast, is read anew in each round.
  for (NLX_ATOM_ITERM* t : taps) totals.emplace(t, sum_iterm_delays("PRE_BALANCE_VOLU_DELAY", t, before, nullptr, nullptr));
  std::unordered_set<const NLX_ATOM_ITERM*> failed;
  std::unordered_map<const NLX_ATOM_ITERM*, std::vector<LUR_DELAY_BUDGET>> last;
  bool ok = false;
  std::string last_failure;
  for (int i = 0; i < k_balance_iterations && !ok; ++i) {
    for (NLX_ATOM_ITERM* t : taps) {
      auto d = before.find(t);
      if (d == before.end()) continue;
      auto total = totals.find(t);
      if (total == totals.end()) PLEK_INTERNAL_ERROR("total_delays");
      const size_t n = d->second.size();
      if (n == 0) {
        PLEK_DEBUG("No delays for iterm: {}", get_iterm_name(t));
        continue;
      }
      if (n == 1) {
        PLEK_DEBUG("No volus on iterm: {}", get_iterm_name(t));
        continue;
      }
      const std::vector<NLX_ATOM_NODE*> nodes = segment_nodes(t);
      const bool was_failing = failed.count(t) != 0;
      std::vector<LUR_DELAY_BUDGET> v;
      for (size_t k = 0; k < n; ++k) {
        const NLX_ATOM_NODE* node = k < nodes.size() ? nodes[k] : nullptr;
        int32_t hs = 0;
        if (node && node->is_ff() && node->get_input_term_by_type(NLX_IPORT::D, 0)) {
          // Without a known slack the value is 0. With a positive target the segment is then asked
          // for its present delay plus the whole target.
          hs = data_hold_slack(node, 0);
          if (hs == PLEK_NO_SLACK) hs = 0;
        }
        // The base is an even share of the total, at least 300: a total of 2400 over 4 segments
        // gives 600. If the slack misses the target, the segment needs its present delay plus the
        // shortfall: target 200, delay 500 and slack -50 ask for 200 + 500 + 50 = 750, which wins
        // over 600. If the tap failed before, round i = 2 lowers that to 550; 100 is the floor.
        int64_t min = std::max<int64_t>(total->second.first / int64_t(n), 300);
        if (hs < hold_target) min = std::max<int64_t>(min, int64_t(hold_target) + d->second[k].first - hs);
        if (was_failing) min = std::max<int64_t>(min - 100 * i, 100);
        // The maximum is left open, so just a lower bound is asked for. The minimum is capped one
        // below it, which keeps it inside 32 bits and smaller than the maximum.
        const LUR_DELAY_BUDGET b{int32_t(std::min<int64_t>(min, INT_MAX - 1)), INT_MAX};
        PLEK_DEBUG("iter={} idx={} set_delay_budget ({},{}) -> ({},{}) hold_slack={} id={}", i, k, d->second[k].first,
                   d->second[k].second, b.min, b.max, hs, node ? int64_t(node->get_id()) : -1);
        v.push_back(b);
      }
      lur.reroute(t);
      glt_set_delay_budgets(t, std::move(v));
    }
    failed.clear();
    last.clear();
    for (NLX_ATOM_ITERM* t : taps)
      if (auto it = budgets.find(t); it != budgets.end()) last[t] = it->second;
    lur.implement_args().report_no_routes = false;
    LUR_RESULT result;
    lur.legalize(result);
    if (result.status == LUR_IMPLEMENT_SUCCESS) {
      ok = true;
      break;
    }
    last_failure = lur_status_text(result.status);
    PLEK_DEBUG("ITER{:03d} had {} failing iterms", i, result.failed.size());
    const LUR_RESULT* full = last_implement_result();
    if (full && !full->message.empty()) last_failure = full->message;
    if (full && !full->failed.empty()) {
      for (const NLX_ATOM_LOGICAL_PORT& p : full->failed)
        for (NLX_ATOM_ITERM* t : taps)
          if (t->get_logical_port() == p) failed.insert(t);
    } else {
      // The engine named no failing iterm, so every tap counts as failing. Otherwise the next
      // round would loosen nothing and could repeat the same budgets.
      failed.insert(taps.begin(), taps.end());
    }
  }
  if (!ok) {
    PLEK_DEBUG("Restore original routing - fixup volu failed!");
    // The budgets of the balancing go with it (the journal holds them).
    lur.restore_checkpoint(start);
    *why = safe_format("the tap paths do not legalise with the budgets ({})", last_failure);
  }
  if (msg_debug_enabled(PLEK_DEBUG_LEVEL)) {
    LUR_FOREST_DELAY_MAP after;
    engine.get_current_delays_for_iterm_forest(merged, after);
    for (NLX_ATOM_ITERM* t : taps)
      if (auto b = before.find(t); b != before.end())
        if (auto l = last.find(t); l != last.end()) sum_iterm_delays("POST_BALANCE_VOLU_DELAY", t, after, &b->second, &l->second);
  }
  return ok;
}

// ------------------------------------------------ placement on the routing

namespace {

// One wire of the tap path. Wires that cannot take a register stay in the list, because the
// placement spaces the registers by index and the unusable ones still count as distance.
struct PATH_SPOT {
  uint32_t gid;
  bool usable;
};

// Says whether volu may sit on wire gid, testing fan-out, wire kind, occupant and clock in that
// order. A wire held by a register outside ours is refused; one held by a register of ours is
// accepted without asking the clock manager. For an empty wire the manager decides, and without a
// manager or a clock source the wire stays usable.
bool is_usable_volu_gid(uint32_t gid, const NLX_ATOM_NODE* volu, bool found_other_fanout,
                        const std::unordered_set<const NLX_ATOM_NODE*>& ours, GOTE_VOLU_MANAGER* clocks)
{
  if (found_other_fanout) {
    PLEK_DEBUG("KJ: gid={}, usable={}, reason={}", gid, false, "found-other-fanout");
    return false;
  }
  const RGV_ROUTE_INFO* ri = route_info();
  if (!ri || ri->get_volu_register_gid(gid) != gid) {
    PLEK_DEBUG("KJ: gid={}, usable={}, reason={}", gid, false, "non-volu-wire");
    return false;
  }
  const NLX_ATOM_NODE* at = PLACE_DB::get()->get_atom(gid);
  if (at && !ours.count(at)) return false;
  if (at) {
    // The wire of a register of the path: it sits there legally with the
    // path's clock, and leaves it before the registers are placed again.
    PLEK_DEBUG("KJ: gid={}, volu={}, usable={}, reason={}", gid, true, true, 0);
    return true;
  }
  bool usable = true;
  int conflict = 0;
  const NLX_ATOM_ITERM* clk = volu->get_input_term_by_type(NLX_IPORT::CLK, 0);
  const NLX_ATOM_OTERM* clk_src = clk ? clk->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
  if (clocks && clk_src) std::tie(usable, conflict) = clocks->can_place(gid, clk_src, clk->is_inverted(), true);
  PLEK_DEBUG("KJ: gid={}, volu={}, usable={}, reason={}", gid, at != nullptr, usable, conflict);
  return usable;
}

// Wire gids on the way from a sink record to its root.
void add_route_wires(const NLX_RE_ROUTING& rt, int32_t r, std::unordered_set<uint32_t>& out)
{
  // Climbs until there is no parent. Records that are not wires are passed over, and out is added
  // to, not cleared, so callers can gather several sinks in one set.
  for (; r >= 0; r = rt.get_parent(r))
    if (rt.is_routing_element(r)) out.insert(rt.element_gid(r));
}

}  // namespace

// Spreads the registers in front of t over the wires its path already uses. It gathers the
// registers, walks the routing from sink to source to list the wires, takes the registers off and
// puts them back spaced by index. With strict, a branch further up ends the usable part of the
// path; otherwise the walk stops at the tapped signal's own wires. A refusal before the moves has
// changed no placement; a later one restores the checkpoint. why must not be null.
bool place_volus_on_existing_routing(NLX_ATOM_ITERM* t, bool strict, std::string* why)
{
  if (!t) PLEK_INTERNAL_ERROR("tlp_iterm");
  PLEK_ECO_LUR& lur = edit_context();
  TREN_ENV* env = TREN_ENV::get_env();
  const NLX_RE_ROUTING* rt = env ? env->get_routing() : nullptr;
  if (!rt) PLEK_INTERNAL_ERROR("routing");
  if (!route_info()) PLEK_INTERNAL_ERROR("route_info");
  const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
  GOTE_VOLU_MANAGER* clocks = lur.engine().get_volu_legality().get_volu_manager();
  std::vector<NLX_ATOM_NODE*> chain;
  NLX_ATOM_OTERM* tap_src = get_volu_chain(t, chain);

  // The registers to move: from the sink end while they sit on wires.
  std::vector<NLX_ATOM_NODE*> regs;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    NLX_ATOM_NODE* r = *it;
    if (!is_wire_register(r)) break;
    NLX_ATOM_OTERM* q = r->get_output_term_by_type(NLX_OPORT::Q, 0);
    const bool same_netlist = r->get_parent_netlist() == t->get_my_node()->get_parent_netlist();
    // The register nearest the sink may drive other sinks; the trunk below takes care of them. One
    // further up may branch only when strict is off and it lies in the netlist of the tap input,
    // since moving it changes the path of its other sinks too.
    if (!regs.empty() && !q->has_fanout_exactly(1, NLX_TRAVERSE_FLATTEN) && (strict || !same_netlist)) break;
    regs.push_back(r);
  }
  if (regs.empty()) {
    PLEK_DEBUG("No pipeline FFs!");
    *why = safe_format("no pipeline register on a wire feeds {}", get_iterm_name(t));
    return false;
  }
  std::reverse(regs.begin(), regs.end());
  if (rt->raw_sink_records(t).empty()) {
    // An unrouted tap path: nothing to place the registers on.
    *why = safe_format("the tap path into {} is not routed", get_iterm_name(t));
    return false;
  }
  // The tapped signal's own routing: a register there would delay the user's
  // logic.
  std::unordered_set<uint32_t> user;
  if (!strict) {
    if (!tap_src) PLEK_INTERNAL_ERROR("tap_oterm");
    for (NLX_ATOM_ITERM* d : LUR_UTIL::get_route_dests(tap_src, *rt))
      if (d->get_my_node()->get_parent_netlist() == tap_src->get_my_node()->get_parent_netlist())
        for (int32_t r : rt->find_sink_records(d)) add_route_wires(*rt, r, user);
  }
  std::unordered_set<uint32_t> prior;
  std::unordered_map<const NLX_ATOM_NODE*, uint32_t> pre_locs;
  std::unordered_set<const NLX_ATOM_NODE*> ours(regs.begin(), regs.end());
  // prior holds the wires the registers sit on now. The walk strikes out each one it meets, and
  // any left over at the end means that a register is not on the routing of its path.
  for (NLX_ATOM_NODE* r : regs) {
    pre_locs[r] = r->get_location_index();
    prior.insert(r->get_location_index());
  }
  NLX_ATOM_NODE* last_volu = regs.back();
  // Trunk: wires shared by the other sinks of the last register's output,
  // on their whole way back through the registers being moved (each segment
  // is routed on its own, from the register in front).
  std::unordered_set<uint32_t> trunk;
  if (NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN)) {
    std::unordered_set<uint32_t> before;
    for (NLX_ATOM_ITERM* cur = regs.back()->get_input_term_by_type(NLX_IPORT::D, 0); cur;) {
      for (int32_t r : rt->find_sink_records(cur)) add_route_wires(*rt, r, before);
      NLX_ATOM_OTERM* d = cur->get_source(NLX_TRAVERSE_FLATTEN);
      NLX_ATOM_NODE* reg = d ? d->get_my_node() : nullptr;
      cur = reg && ours.count(reg) ? reg->get_input_term_by_type(NLX_IPORT::D, 0) : nullptr;
    }
    // Every other sink contributes its full set of wires, and the trunk keeps those common to
    // them. With sinks on wires {1,2,3,4} and {1,2,3,5} the trunk is {1,2,3}: the last register on
    // wire 4 would miss the second sink. When t is the single sink the trunk stays empty and puts
    // no limit on the wires.
    for (NLX_ATOM_ITERM* f : src->fanout(NLX_TRAVERSE_FLATTEN)) {
      if (f == t) continue;
      for (int32_t r : rt->find_sink_records(f)) {
        std::unordered_set<uint32_t> wires = before;
        add_route_wires(*rt, r, wires);
        if (trunk.empty()) trunk = std::move(wires);
        else std::erase_if(trunk, [&](uint32_t g) { return !wires.count(g); });
      }
    }
  }
  // The walk from the sink towards the source, segment by segment: up the
  // records of a segment to its root, which is the wire of the register in
  // front (the segment before ends at that wire) or the tap source.
  std::vector<PATH_SPOT> spots;
  std::unordered_set<uint32_t> walked;
  bool other_fanout = false, stop = false;
  size_t met = 0, usable = 0;
  for (NLX_ATOM_ITERM* cur = t; cur && !stop;) {
    const auto& records = rt->raw_sink_records(cur);
    if (records.empty()) break;
    int32_t x = rt->raw_parent(records.front());
    for (; x >= 0 && rt->is_routing_element(x); x = rt->raw_parent(x)) {
      // Tested before met is raised for this wire, so the fan-out of the last register's own wire
      // does not count; its sinks are covered by the trunk. Once set, the flag stays for the rest
      // of the walk and makes the remaining wires up to the source unusable.
      if (strict && met > 0 && rt->children(x).size() > 1) other_fanout = true;
      const uint32_t gid = rt->element_gid(x);
      // A wire can belong to two segments, as the end of one and the root of the next. It is
      // listed once, so that two registers are not offered the same wire.
      if (!walked.insert(gid).second) continue;
      if (!strict && !user.empty() && user.count(gid)) {
        PLEK_DEBUG("Overlap user routing at GID {}", gid);
        stop = true;
        break;
      }
      if (prior.erase(gid)) ++met;
      const NLX_ATOM_NODE* at = PLACE_DB::get()->get_atom(gid);
      if (at && !ours.count(at)) {
        PLEK_DEBUG("Found VOLU that wasn't ripped up at GID {}", gid);
        stop = true;
        break;
      }
      if (!trunk.empty() && !trunk.count(gid)) {
        spots.push_back({gid, false});
        continue;
      }
      const bool u = is_usable_volu_gid(gid, last_volu, other_fanout, ours, clocks);
      spots.push_back({gid, u});
      usable += u;
    }
    // Into the register whose output starts this segment.
    NLX_ATOM_OTERM* d = cur->get_source(NLX_TRAVERSE_FLATTEN);
    NLX_ATOM_NODE* reg = d ? d->get_my_node() : nullptr;
    if (stop || !reg || !ours.count(reg)) break;
    cur = reg->get_input_term_by_type(NLX_IPORT::D, 0);
  }
  PLEK_DEBUG("Found {} locations that could support volu on current routing ({} gids on routing path, {} volus)", usable,
             spots.size(), regs.size());
  // Once registers have left their wires every failure must go through here, or they would stay
  // unplaced.
  auto fail = [&](std::string text) {
    PLEK_DEBUG("Manual VOLU replacement failed for tlp_iterm - restore original VOLU placement!  {} {}",
               t->get_my_node()->get_id(), get_iterm_name(t));
    lur.restore_checkpoint(start);
    *why = std::move(text);
    return false;
  };
  if (usable < regs.size()) {
    PLEK_DEBUG("Fail - insufficient gids found! num_volu={}, num_gids={}", regs.size(), usable);
    return fail(safe_format("the routing into {} holds {} wire{} that can take a pipeline register, for {}",
                            get_iterm_name(t), usable, usable == 1 ? "" : "s", regs.size()));
  }
  if (!prior.empty()) {
    PLEK_DEBUG("Fail - not all volus encountered on path!");
    return fail(safe_format("a pipeline register in front of {} is not on the routing of its path", get_iterm_name(t)));
  }
  std::reverse(spots.begin(), spots.end());  // index 0 nearest the source
  // Every register leaves its wire (its routing goes with it), then each
  // takes its new one.
  for (NLX_ATOM_NODE* r : regs) lur.set_location(r, DEV_ILLEGAL_GLOBAL_ID);
  // hi is the highest index still open, last the index taken most recently (0 at the start).
  // remaining shrinks with each placement and so renews the spacing.
  int hi = int(spots.size()) - 1, last = 0;
  size_t remaining = regs.size(), moved = 0;
  auto move = [&](NLX_ATOM_NODE* v, int idx) {
    PLEK_DEBUG("Move VOLU {} idx={} id={} to gid {} (was at {}) {}", moved, idx, v->get_id(), spots[size_t(idx)].gid,
               pre_locs[v], node_name(v));
    if (!lur.set_location(v, spots[size_t(idx)].gid)) {
      PLEK_DEBUG("Fail - LUR rejected move node {} to gid {}", v->get_id(), spots[size_t(idx)].gid);
      return false;
    }
    return true;
  };
  // Only a tap input that is not on a register pins the last register to the nearest usable wire.
  // That register then leaves regs and hi drops below it, so the others stay in front of it. With
  // a register at the end, the last one is spaced like the rest.
  if (!t->get_my_node()->is_ff()) {
    // The last register goes next to the sink.
    int idx = hi;
    while (idx >= 0 && !spots[size_t(idx)].usable) --idx;
    if (idx < 0 || !move(last_volu, idx))
      return fail(safe_format("the wire next to {} cannot take {}", get_iterm_name(t), node_name(last_volu)));
    hi = idx - 1;
    --remaining;
    regs.pop_back();
  }
  while (hi > 0 && !spots[size_t(hi)].usable) --hi;
  if (!regs.empty() && hi <= 0 && !spots[0].usable) return fail("no wire of the path can take a pipeline register");
  for (NLX_ATOM_NODE* v : regs) {
    if (!v->is_volu_register()) continue;
    // Divides the open stretch into remaining + 1 equal parts and takes the end of the first. With
    // hi = 20 and three registers the targets are 0 + 20/4 = 5, then 5 + 15/3 = 10, then 10 + 10/2
    // = 15, if each target is usable. A register pushed aside shifts the targets of those behind
    // it.
    int target = (hi - last) / int(remaining + 1) + last;
    if (moved == 0) {
      NLX_ATOM_ITERM* d = v->get_input_term_by_type(NLX_IPORT::D, 0);
      NLX_ATOM_OTERM* s = d ? d->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
      if (s) {
        const NLX_ATOM_NODE* src = s->get_my_node();
        if (!src->is_ff() || src->get_bool_parameter_value(NLX_BOOL_PARAM_REGISTER_BYPASS)) target = 0;
        else if (cfg_is_on("eco_glintrace_hack_first_volu_for_clk_skew", false)) target = 2 * last / int(remaining + 2);
      }
    }
    PLEK_DEBUG("Initial idx={} for node {} min_idx={}", target, v->get_id(), 0);
    if (target > hi) {
      if (last == hi && moved > 0) return fail("the path ran out of wires for its pipeline registers");
      target = hi;
    }
    // The first register may take index 0; each later one must lie beyond last. That keeps the
    // registers in chain order and leaves each wire to a single one.
    auto in_range = [&](int c) { return c >= 0 && c <= hi && (moved == 0 ? c >= last : c > last); };
    int chosen = -1;
    if (in_range(target) && spots[size_t(target)].usable) chosen = target;
    // An unusable target is replaced by the nearest usable wire towards the source, and only if
    // there is none by one towards the sink. With last = 5, target = 10 and wires 9 and 10
    // unusable, the register goes to 8.
    for (int c = target - 1; chosen < 0 && in_range(c); --c)
      if (spots[size_t(c)].usable) chosen = c;
    for (int c = target + 1; chosen < 0 && in_range(c); ++c)
      if (spots[size_t(c)].usable) chosen = c;
    if (chosen < 0) {
      PLEK_DEBUG("Fail - no unuseable locations? idx={} target_idx={}, last_idx={}, min_idx_to_pass_hold={} node={}", -1,
                 target, last, 0, v->get_id());
      return fail(safe_format("no usable wire of the path is left for {}", node_name(v)));
    }
    if (!move(v, chosen))
      return fail(safe_format("{} cannot go to {}: {}", node_name(v), route_info()->get_name(spots[size_t(chosen)].gid),
                              lur.engine().last_error()));
    last = chosen;
    ++moved;
    --remaining;
  }
  return true;
}

// ------------------------------------------------ fix-up

TAP_PIPELINE find_tap_pipeline(NLX_ATOM_NODE* port)
{
  // Picks the input whose path carries the pipeline. A destination that is not on a register wins,
  // the last one if there are several; if all are on registers the first is taken. A port without
  // destinations yields no tlp_iterm, so callers must test for it.
  if (!port) PLEK_INTERNAL_ERROR("bp_node");
  if (!port->is_port()) PLEK_INTERNAL_ERROR("bp_node->is_port()");
  TAP_PIPELINE out;
  const std::vector<NLX_ATOM_ITERM*> dests = glt_port_dests(port);
  for (NLX_ATOM_ITERM* d : dests)
    if (!d->get_my_node()->is_ff()) out.tlp_iterm = d;
  if (!out.tlp_iterm && !dests.empty()) out.tlp_iterm = dests.front();
  if (out.tlp_iterm) get_volu_chain(out.tlp_iterm, out.chain);
  return out;
}

// Turns a register into a VOLU register. The connected inputs are checked first, so a refusal
// changes nothing. Allowed besides the clock at index 0 are D, SECONDARY_2 and SECONDARY_3. A
// placed register loses its location here and needs a new one afterwards.
bool convert_register_to_volu(NLX_ATOM_NODE* node)
{
  for (NLX_ATOM_ITERM* t : node->iterms()) {
    if (!t->is_connected(false) || (t->get_port_type() == NLX_IPORT::CLK && t->get_literal_index() == 0)) continue;
    if (!t->is_used_as(NLX_IPORT::D) && !t->is_used_as(NLX_IPORT::SECONDARY_2) && !t->is_used_as(NLX_IPORT::SECONDARY_3)) {
      PLEK_DEBUG("Cannot convert to volu: unsupported iterm type");
      return false;
    }
  }
  PLEK_ECO_LUR& lur = edit_context();
  if (node->is_placed()) lur.set_location(node, DEV_ILLEGAL_GLOBAL_ID);
  lur.engine().set_atom_parameter(node, LUR_ENUM_PARAM(72), int64_t(NLX_PHYS_VOLU));
  if (node->get_mode() != NLX_PHYS_VOLU) PLEK_INTERNAL_ERROR("b_r->get_mode() == DEV_PHYS_IMPL_VOLU");
  return true;
}

namespace {

// The other destinations of a port whose path into `tap` was placed: a
// register there with a single fan-out becomes a VOLU register and the input
// it feeds waits for the second pass; any other destination is rerouted and
// waits itself.
void collect_trigger_destinations(PLEK_ECO_LUR& lur, NLX_ATOM_NODE* port, NLX_ATOM_ITERM* tap,
                                  std::vector<NLX_ATOM_ITERM*>& pending)
{
  // The destinations through the port's pipeline registers (each segment of
  // a chain is routed on its own, so the routing's own walk stops at the first).
  for (NLX_ATOM_ITERM* d : glt_port_dests(port)) {
    if (d == tap) continue;
    NLX_ATOM_NODE* n = d->get_my_node();
    NLX_ATOM_OTERM* q = n->is_ff() ? n->get_output_term_by_type(NLX_OPORT::Q, 0) : nullptr;
    // The conversion changes the register, so it must stay the last test: a register with several
    // fan-outs is not converted. What waits is the input behind the register, as
    // place_volus_on_existing_routing works from the sink back.
    if (q && q->has_fanout_exactly(1, NLX_TRAVERSE_FLATTEN) && convert_register_to_volu(n)) {
      pending.push_back(q->get_first_fanout(NLX_TRAVERSE_FLATTEN));
    } else {
      lur.reroute(d);
      pending.push_back(d);
    }
  }
}

}  // namespace

// Places the pipeline registers of each port's tap on its routing, legalises, and runs a second
// pass for the destinations collected on the way. A port that cannot be placed, a failed second
// pass and a failed balancing are merely traced; the answer is false only when the last legalise
// fails. placed counts the taps of the first pass. Both pointers must be valid.
bool fixup_volu_pipeline_locations(const std::vector<NLX_ATOM_NODE*>& ports, size_t* placed, std::string* why)
{
  PLEK_ECO_LUR& lur = edit_context();
  *placed = 0;
  if (!cfg_is_on("plek_eco_glt_manual_volu_fixup", true)) return true;
  const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
  // With the trigger switch a port's signal may fan out to several
  // registers: the first pass is not strict, and the other destinations of
  // the port get their registers placed in a second pass.
  const bool trigger = cfg_is_on("plek_eco_glintrace_volu_acq_trigger", false);
  const bool strict = !trigger;
  std::vector<NLX_ATOM_ITERM*> taps, pending;
  for (NLX_ATOM_NODE* port : ports) {
    const TAP_PIPELINE p = find_tap_pipeline(port);
    if (p.chain.empty() || !p.tlp_iterm) continue;
    const size_t volus = size_t(std::count_if(p.chain.begin(), p.chain.end(), [](const NLX_ATOM_NODE* n) { return n->is_volu_register(); }));
    PLEK_DEBUG("Manual VOLU replacement beginning for tap {} {} ({} pipeline ffs)", port->get_id(), node_name(port), p.chain.size());
    if (volus == 0) continue;
    std::string reason;
    if (!place_volus_on_existing_routing(p.tlp_iterm, strict, &reason)) {
      PLEK_DEBUG("{}", reason);
      continue;
    }
    ++*placed;
    taps.push_back(p.tlp_iterm);
    if (trigger) collect_trigger_destinations(lur, port, p.tlp_iterm, pending);
  }
  LUR_RESULT result;
  lur.legalize(result);
  // One legalise covers all taps, so its failure takes back all of them, along with the
  // conversions made for the trigger destinations. The function still goes on to the final
  // legalise, with placed at 0.
  if (result.status != LUR_IMPLEMENT_SUCCESS) {
    PLEK_DEBUG("Manual VOLU replacement failed to legalize - restore all original VOLU placements!");
    lur.restore_checkpoint(start);
    *placed = 0;
  } else if (!pending.empty()) {
    // A checkpoint of its own lets a failed second pass be undone without losing the first.
    const LUR_CHECKPOINT_ID second = lur.get_checkpoint_id();
    for (NLX_ATOM_ITERM* t : pending) {
      std::string reason;
      if (!place_volus_on_existing_routing(t, true, &reason)) PLEK_DEBUG("{}", reason);
    }
    LUR_RESULT again;
    lur.legalize(again);
    if (again.status != LUR_IMPLEMENT_SUCCESS) {
      PLEK_DEBUG("Manual VOLU replacement #2 failed to legalize - restore all original VOLU placements!");
      lur.restore_checkpoint(second);
    }
  }
  if (cfg_is_on("plek_eco_glt_db_reroute", false) && !taps.empty()) {
    std::string reason;
    if (!balance_volu_delays(taps, 200, &reason)) PLEK_DEBUG("{}", reason);
  }
  if (lur.legalize() != LUR_IMPLEMENT_SUCCESS) {
    *why = safe_format("the design does not legalise ({})", last_legalize_failure());
    return false;
  }
  return true;
}

std::vector<NLX_ATOM_NODE*> collect_registers_after_port(NLX_ATOM_NODE* port, size_t limit)
{
  if (!port) PLEK_INTERNAL_ERROR("bp_node");
  if (!port->is_port()) PLEK_INTERNAL_ERROR("bp_node->is_port()");
  // Follows the chain while each output has a single fan-out into a register. limit bounds the
  // count, but a run of VOLU registers is not cut: with limit 2 and a chain of plain, VOLU, VOLU,
  // plain, the first three are returned and the last one ends the walk.
  std::vector<NLX_ATOM_NODE*> out;
  for (NLX_ATOM_OTERM* o = port->get_preferred_oterm(); o && o->has_fanout_exactly(1, NLX_TRAVERSE_LOCAL);) {
    NLX_ATOM_ITERM* d = o->get_first_fanout(NLX_TRAVERSE_LOCAL);
    if (!d) PLEK_INTERNAL_ERROR("dst_iterm");
    NLX_ATOM_NODE* n = d->get_my_node();
    if (!n->is_ff()) break;
    if (out.size() < limit || n->is_volu_register()) out.push_back(n);
    if (out.size() >= limit && !n->is_volu_register()) break;
    o = n->get_output_term_by_type(NLX_OPORT::Q, 0);
  }
  return out;
}

bool fixup_volu_pipeline_locations(Tcl_Interp* interp)
{
  if (!interp) PLEK_INTERNAL_ERROR("interp");
  const BRISE_STATE* state = glt_brise_state();
  if (!state) return true;  // no tap insertion: nothing to place
  if (cfg_is_on("plek_eco_glintrace_debug", false)) eval_tcl_bool(interp, {"eco", "debug_dump", "pre_fixup_volu"});
  const bool acq_data = cfg_is_on("plek_eco_glintrace_volu_acq_data", false);
  std::vector<NLX_ATOM_NODE*> ports;
  for (const GLT_TAP_REQUEST& q : state->requests) {
    NLX_ATOM_NODE* port = q.boundary_port;
    if (!port || !port->is_port()) continue;
    // Device pins (ports of the top netlist) carry no pipeline.
    const NLX_ATOM_NETLIST* nl = port->get_parent_netlist();
    if (!nl || !nl->get_parent_blackbox()) continue;
    NLX_ATOM_OTERM* o = port->get_preferred_oterm();
    if (!o || !nlx_hier_get_equivalent_iterm(o)) continue;
    // Conversion has to come before the ports are handed on, because the placement passes over
    // ports without a VOLU register in their chain. The answer is ignored, so a register that
    // cannot be converted keeps its mode.
    if (acq_data)
      for (NLX_ATOM_NODE* n : collect_registers_after_port(port, 20))
        if (n->is_ff() && !n->is_volu_register()) convert_register_to_volu(n);
    ports.push_back(port);
  }
  size_t placed = 0;
  std::string why;
  if (!fixup_volu_pipeline_locations(ports, &placed, &why)) {
    post_eco_error("ECO: the pipeline registers of the taps were not placed on their routing: %s.", why);
    return false;
  }
  PLEK_DEBUG("fixup_volu_pipeline_locations: {} of {} tap paths placed on their routing", placed, ports.size());
  return true;
}

// ------------------------------------------------ hold

int glt_check_hold(std::vector<std::pair<int32_t, NLX_ATOM_ITERM*>>& out)
{
  out.clear();
  // worst starts at 0, so the result is never positive and 0 means that no failing input was
  // found. Slacks of 40, -30 and -120 give -120, and out holds -120, then -30; the input at 40 is
  // left out.
  int worst = 0;
  ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return 0;
  for (const auto& p : design->partitions()) {
    if (!p || !p->is_mbx() || !p->get_netlist()) continue;
    for (NLX_ATOM_NODE* n : p->get_netlist()->nodes(NLX_TRAVERSE_LOCAL)) {
      const ARX_INSTANCE_NAME* name = n->get_instance_name();
      if (!n->is_ff() || !name || !leaf_of_unit(name->get_unit_name()).starts_with("acq_data_in_")) continue;
      for (NLX_ATOM_ITERM* t : n->iterms()) {
        const int32_t s = iterm_worst_hold_slack(t);
        if (s == PLEK_NO_SLACK || s == INT_MAX) continue;
        if (s < 0) out.emplace_back(s, t);
        worst = std::min(worst, s);
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return worst;
}

// Turns one failing register input into the tap inputs that balance_volu_delays should work on, as
// it budgets whole paths and takes their far ends. seen and sinks are added to, so one pair of
// lists passed for several failing inputs names each tap once.
void collect_hold_fix_sinks(std::vector<NLX_ATOM_ITERM*>& sinks, std::vector<const NLX_ATOM_ITERM*>& seen,
                            NLX_ATOM_ITERM* failing)
{
  if (!failing) PLEK_INTERNAL_ERROR("iterm");
  auto add = [&](NLX_ATOM_ITERM* f) {
    if (std::find(seen.begin(), seen.end(), f) != seen.end()) return;
    seen.push_back(f);
    sinks.push_back(f);
  };
  NLX_ATOM_NODE* start = failing->get_my_node();
  if (!start->is_volu_register()) {
    // The far end of a tap path itself (an acquisition register fed by the
    // path's last segment): its data input is what the balancing lengthens.
    if (failing->is_used_as(NLX_IPORT::D)) add(failing);
    return;
  }
  // Follows the outputs forward through VOLU registers until other nodes are reached; their inputs
  // are the path ends. visited keeps a register reached by two ways, or a loop, from being walked
  // again.
  std::vector<NLX_ATOM_NODE*> stack{start};
  std::unordered_set<const NLX_ATOM_NODE*> visited;
  while (!stack.empty()) {
    NLX_ATOM_NODE* r = stack.back();
    stack.pop_back();
    if (!visited.insert(r).second) continue;
    NLX_ATOM_OTERM* q = r->get_output_term_by_type(NLX_OPORT::Q, 0);
    if (!q) continue;
    for (NLX_ATOM_ITERM* f : q->fanout(NLX_TRAVERSE_FLATTEN)) {
      NLX_ATOM_NODE* n = f->get_my_node();
      if (visited.count(n)) continue;
      if (n->is_volu_register()) stack.push_back(n);
      else add(f);
    }
  }
}

// Measures the hold slack and, with repair, balances the failing paths until it is no longer
// negative or the rounds run out. Returns the worst slack measured last, 0 or less.
int glt_check_and_repair_hold(bool repair)
{
  std::vector<std::pair<int32_t, NLX_ATOM_ITERM*>> failing;
  int worst = glt_check_hold(failing);
  PLEK_DEBUG("ECO_GLINTRACE: min_hold_slack={} ({} iterms)", worst, failing.size());
  for (int j = 0; repair && j < k_hold_iterations && worst < 0; ++j) {
    std::vector<NLX_ATOM_ITERM*> sinks;
    std::vector<const NLX_ATOM_ITERM*> seen;
    for (const auto& [s, t] : failing) {
      PLEK_DEBUG("failing iterm: {} {}", s, get_iterm_name(t));
      collect_hold_fix_sinks(sinks, seen, t);
    }
    for (NLX_ATOM_ITERM* t : sinks) PLEK_DEBUG("fix_hold says to re-route tlp_iterm {}", get_iterm_name(t));
    std::string why;
    // The target rises with each round: 300, 450, 600, 750, 900. A failed balancing restores its
    // own start and is just traced, so the next round tries again with a higher target.
    if (!balance_volu_delays(sinks, 300 + 150 * j, &why)) PLEK_DEBUG("{}", why);
    worst = glt_check_hold(failing);
    PLEK_DEBUG("ECO_GLINTRACE: after try_hold_fixup iter={} min_hold_slack={} ({} iterms)", j, worst, failing.size());
  }
  return worst;
}

// Checks the hold slack, repairs it if that is switched on, and turns to the host command if it is
// still negative and that is allowed. The answer is true in any case, so callers do not learn of a
// remaining hold failure from it.
bool glt_hold_step(Tcl_Interp* interp)
{
  std::vector<std::pair<int32_t, NLX_ATOM_ITERM*>> failing;
  int worst = glt_check_hold(failing);
  if (cfg_is_on("plek_glt_hold_fixup", false)) worst = glt_check_and_repair_hold(true);
  if (worst < 0 && cfg_is_on("plek_glt_try_irspar", true)) {
    // The host's hold fixing works on the design without the edit context.
    PLEK_ECO_LUR::destroy();
    eval_tcl_bool(interp, {"murl_irspar"});
  }
  return true;
}

// ------------------------------------------------ the developer word

namespace {

bool glt_refuse(const std::string& why)
{
  post_eco_error("ECO: __internal_test_glt: %s.", why);
  return false;
}

// __internal_test_glt fixup | hold [repair] | balance <input> <hold target> |
// place <input> [strict]: the pieces of a tap insertion one at a time on the
// loaded design.
bool parse_internal_test_glt(PLEK_ECO_LUR&, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string what = args.get_one_arg_pos_option(PLEK_ARG_arg1), a2 = args.get_one_arg_pos_option(PLEK_ARG_arg2),
                    a3 = args.get_one_arg_pos_option(PLEK_ARG_arg3);
  std::string why;
  if (what == "fixup") {
    std::vector<NLX_ATOM_NODE*> ports;
    find_glt_acq_ports(ports, false);
    size_t placed = 0;
    if (!fixup_volu_pipeline_locations(ports, &placed, &why)) return glt_refuse(why);
    post_tcl_message("info", "%s", safe_format("ECO: pipeline registers of {} of {} acquisition paths placed on their routing.", placed, ports.size()));
    return true;
  }
  if (what == "hold") {
    const int worst = glt_check_and_repair_hold(a2 == "repair");
    if (worst < 0) return glt_refuse(safe_format("the worst hold slack of the acquisition registers is {} ps", worst));
    return true;
  }
  if (what != "balance" && what != "place") return glt_refuse(safe_format("\"{}\" is not fixup, hold, balance or place", what));
  NLX_ATOM_ITERM* term = find_iterm_or_last(a2, false);
  if (!term) return false;  // posted
  if (what == "place") {
    if (!place_volus_on_existing_routing(term, a3 == "strict", &why)) return glt_refuse(why);
    return true;
  }
  int target = 0;
  // Digits must fill the whole argument: 200 is taken, while 200ps leaves characters over and is
  // refused. A number too large for int is reported through ec, and -5 is parsed but fails the
  // range test.
  const auto [p, ec] = std::from_chars(a3.data(), a3.data() + a3.size(), target);
  if (a3.empty() || ec != std::errc() || p != a3.data() + a3.size() || target < 0 || target > 100000)
    return glt_refuse(safe_format("\"{}\" is no hold target (0 to 100000 ps)", a3));
  if (!balance_volu_delays({term}, target, &why)) return glt_refuse(why);
  return true;
}

const PLEK_ECO_WORD k_glt_volu_words[] = {
    {"__internal_test_glt", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT_NO_LEGALIZE, PLEK_RESULT::ONE_ZERO_OK, parse_internal_test_glt},
};
PLEK_REGISTER_ECO_WORDS(k_glt_volu_words);

}  // namespace
