// Hold fixing: detours and delay LUTs where the setup slack of the path allows.
#include <algorithm>
#include <set>

#include "bsyn_internal.h"
#include "msg/msg.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_types.h"
#include "timing/kem.h"
#include "timing/sta.h"

namespace {

using namespace bsyn;

struct FAILING_INPUT {
  NLX_ATOM_ITERM* iterm;
  int32_t hold;
};

bool is_clock_port(const NLX_ATOM_ITERM* t)
{
  const uint16_t type = t->get_any_usage_as();
  return type == NLX_IPORT::CLK || type == NLX_IPORT::LUTRAM_CLK;
}

// A register, RAM or MAC input that fails hold and that a delay LUT can be
// put in front of: an ordinary (not global, not clock) connection inside one
// netlist whose ends may be changed.
bool fixable(const NLX_ATOM_ITERM* t)
{
  if (is_clock_port(t) || t->get_global() != 0 || t->is_vcc_or_gnd()) return false;
  NLX_ATOM_OTERM* driver = t->get_source(NLX_TRAVERSE_LOCAL);
  if (!driver || driver != t->get_source(NLX_TRAVERSE_FLATTEN)) return false;
  const NLX_ATOM_NODE* d = driver->get_my_node();
  return !d->is_port() && !d->is_box() && changeable(d) && changeable(t->get_my_node());
}

// The failing inputs a delay may go in front of, worst first; the others
// counted in `unfixable` (and said in `report` when given).
std::vector<FAILING_INPUT> failing_inputs(LUR& lur, KEM_NETLIST& kem, int32_t* unfixable,
                                          std::vector<std::string>* report = nullptr)
{
  std::vector<FAILING_INPUT> out;
  *unfixable = 0;
  for (NLX_ATOM_NETLIST* netlist : lur.design().all_netlists())
    for (NLX_ATOM_NODE* node : netlist->raw_nodes()) {
      if (node->is_deleted() || !(node->is_ff() || node->is_ram() || node->is_mac())) continue;
      if (node->is_volu_register() || !node->is_placed()) continue;
      for (NLX_ATOM_ITERM* t : node->iterms()) {
        if (is_clock_port(t)) continue;
        const int32_t hold = sta_get_term_hold_slack(kem, t);
        if (!sta_is_valid_slack(hold) || hold >= 0) continue;
        if (fixable(t)) {
          out.push_back({t, hold});
        } else {
          debug("hold: {} (input type {}) fails hold by {} ps and cannot take a delay LUT",
                node->get_string_hpath(), t->get_any_usage_as(), -hold);
          if (report)
            report->push_back(
                fmt::format("{} (input type {}): hold slack {}: the connection cannot take a delay (a "
                            "global or constant input, driven from a port or box, or not changeable)",
                            node->get_string_hpath(), t->get_any_usage_as(), ns_text(hold)));
          ++*unfixable;
        }
      }
    }
  std::stable_sort(out.begin(), out.end(), [](const FAILING_INPUT& a, const FAILING_INPUT& b) { return a.hold < b.hold; });
  return out;
}

// A one-input LUT that passes its input through, put between the input's
// driver and the input.
NLX_ATOM_NODE* insert_delay_lut(LUR& lur, NLX_ATOM_ITERM* sink)
{
  NLX_ATOM_NODE* node = sink->get_my_node();
  NLX_ATOM_OTERM* driver = sink->get_source(NLX_TRAVERSE_LOCAL);
  ARX_INSTANCE_NAME* name = unique_name_beside(node, "hold_delay");
  NLX_ATOM_NODE* lut = lur.create_atom(NLX_BASIC_COMB, NLX_OPORT::COMBOUT, name, node->get_parent_netlist(), 0);
  if (!lut) return nullptr;
  NLX_ATOM_ITERM* in = lut->create_input_term(NLX_IPORT::DATAA, 0);
  if (!in || !lur.set_lutmask(lut, NLX_LUTMASK(1, NLX_LUTMASK::variable_mask(0)))) return nullptr;
  NLX_ATOM_OTERM* out = lut->get_preferred_oterm();
  if (!out) return nullptr;
  if (!out->get_instance_name()) out->set_instance_name(lut->get_instance_name());
  if (!lur.connect_to_driver(driver, in, false, 0)) return nullptr;
  redrive(lur, sink, out);
  return lut;
}

enum class TRY { KEPT, REJECTED, IMPOSSIBLE };

// The run's setup bound: `floor` is max(worst setup slack before - budget,
// 0); `wns` the worst setup slack before the run.
struct HOLD_BOUND {
  int32_t floor = 0;
  int32_t wns = BSYN_TIMING::none;
  // Registers moved once for a routed data input (they do not move again).
  std::set<const NLX_ATOM_NODE*>* relocated = nullptr;
};

// The lowest setup slack hold fixing may leave at an input whose setup slack
// is `setup` now: no lower than it is when that is below the run's floor
// (the worst setup slack before the run less the budget, and never below 0),
// so the design's worst setup slack gets worse by the budget at most and no
// passing input starts to fail.
int32_t setup_floor(int32_t setup, int32_t run_floor)
{
  return sta_is_valid_slack(setup) ? std::min(setup, run_floor) : INT32_MIN;
}

// Whether a trial that moved the input's hold slack from `hold` to
// `hold_now` and its setup slack from `setup` to `setup_now` is kept: hold
// better, setup at or above its floor.
bool worth_keeping(int32_t hold, int32_t hold_now, int32_t setup, int32_t setup_now, int32_t run_floor)
{
  const bool setup_kept = !sta_is_valid_slack(setup) || setup_now >= setup_floor(setup, run_floor);
  return sta_is_valid_slack(hold_now) && hold_now > hold && setup_kept;
}

// The design's worst setup slack stays within the run's bound.
bool design_kept(KEM_NETLIST& kem, int32_t run_floor, int32_t wns_at_start)
{
  const BSYN_TIMING now = bsyn_measure(kem);
  return wns_at_start == BSYN_TIMING::none || now.setup_wns >= std::min(wns_at_start, run_floor);
}

// Reroutes the connection into the input along a longer way: a delay
// budget whose minimum covers the hold miss (in the minimum delays, which
// are a share of the maximum ones the budget counts) and whose maximum keeps
// the setup slack.
TRY detour(LUR& lur, KEM_NETLIST& kem, const BSYN_HOLD_CONFIG& config, NLX_ATOM_ITERM* sink, const HOLD_BOUND& bound,
           BSYN_RESULT& r)
{
  const int32_t hold = sta_get_term_hold_slack(kem, sink);
  const int32_t setup = sta_get_term_setup_slack(kem, sink);
  LUR_DELAY_MAP hops, total;
  if (!lur.get_current_delays_for_connection(sink, hops, &total) || total.size() != 1) return TRY::IMPOSSIBLE;
  NLX_ATOM_ITERM* end = total.begin()->first;
  if (end != sink) return TRY::IMPOSSIBLE;  // a connection through routing registers: not this way
  const int64_t now = total.begin()->second.front().max;
  const int64_t extra = (int64_t(-hold) * 100 + config.min_delay_percent - 1) / config.min_delay_percent + config.detour_margin_ps;
  const int64_t high = sta_is_valid_slack(setup) ? now + std::max(0, setup - setup_floor(setup, bound.floor)) : INT32_MAX;
  const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
  // Budgets are soft, and the router pays a small miss rather than a longer
  // way: ask for more when a route came back no later.
  for (int64_t ask = extra; now + ask <= high && now + ask < INT32_MAX; ask *= 2) {
    const int64_t low = now + ask;
    LUR_IMPLEMENT_ARGS args;
    args.delay_budgets[sink] = {LUR_DELAY_BUDGET{int32_t(low), int32_t(std::min<int64_t>(high, INT32_MAX))}};
    debug("hold: detour into {}: {} ps now, asking {}..{} ps", sink->get_my_node()->get_string_hpath(), now, low, high);
    if (!lur.reroute(sink) || !implement(lur, r.trials, args)) {
      lur.restore_checkpoint(start);
      return TRY::REJECTED;
    }
    const int32_t hold_now = sta_get_term_hold_slack(kem, sink);
    const int32_t setup_now = sta_get_term_setup_slack(kem, sink);
    debug("hold: detour into {} input type {}: hold {} -> {}, setup {} -> {}", sink->get_my_node()->get_string_hpath(),
          sink->get_any_usage_as(), hold, hold_now, setup, setup_now);
    if (worth_keeping(hold, hold_now, setup, setup_now, bound.floor) && design_kept(kem, bound.floor, bound.wns)) {
      ++r.detours;
      return TRY::KEPT;
    }
    lur.restore_checkpoint(start);
    if (hold_now != hold) break;  // a later route that breaks setup: asking more would not help
  }
  lur.restore_checkpoint(start);
  return TRY::REJECTED;
}

// Puts one delay LUT in front of the input and keeps it when hold improves
// and setup stays within its bound.
TRY delay_input(LUR& lur, KEM_NETLIST& kem, const BSYN_HOLD_CONFIG& config, NLX_ATOM_ITERM* sink,
                const HOLD_BOUND& bound, BSYN_RESULT& r)
{
  const int32_t hold = sta_get_term_hold_slack(kem, sink);
  const int32_t setup = sta_get_term_setup_slack(kem, sink);
  const auto tile = node_tile(lur, sink->get_my_node());
  if (!tile) return TRY::IMPOSSIBLE;
  const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
  NLX_ATOM_NODE* lut = insert_delay_lut(lur, sink);
  if (!lut) {
    debug("hold: no delay LUT for {}: {}", sink->get_my_node()->get_string_hpath(), lur.last_error());
    lur.restore_checkpoint(start);
    return TRY::IMPOSSIBLE;
  }
  const std::vector<uint32_t> sites = locations_near(lur, lut, *tile, config.place_radius, config.max_place_tries, std::nullopt,
                                                      sink->get_my_node());
  const LUR_CHECKPOINT_ID unplaced = lur.get_checkpoint_id();
  for (uint32_t gid : sites) {
    if (lur.set_location(lut, gid) && implement(lur, r.trials)) {
      const int32_t hold_now = sta_get_term_hold_slack(kem, sink);
      const int32_t setup_now = sta_get_term_setup_slack(kem, sink);
      debug("hold: {} input type {}: hold {} -> {}, setup {} -> {}", sink->get_my_node()->get_string_hpath(),
            sink->get_any_usage_as(), hold, hold_now, setup, setup_now);
      if (worth_keeping(hold, hold_now, setup, setup_now, bound.floor) && design_kept(kem, bound.floor, bound.wns)) {
        ++r.added_nodes;
        return TRY::KEPT;
      }
    }
    lur.restore_checkpoint(unplaced);
  }
  lur.restore_checkpoint(start);
  return sites.empty() ? TRY::IMPOSSIBLE : TRY::REJECTED;
}

// Moves `reg`, the register of the failing input `sink` (or the LUT of a
// connection on its shortest path, or the register driving one), to a free
// site in another tile nearby. A register fed by
// the LUT of its own ALE takes that connection on a fixed way inside the
// ALE, and the ALE may have no input left for a delay LUT (the delayed signal
// would be one more); from another tile the connection is routed, and a later
// round can lengthen it or put a delay in front of it there. Kept when the input's hold slack gets no worse
// (the first move of the register; better for any later one), its setup
// slack keeps the bound, and the design's worst setup slack, total negative
// setup slack, worst hold slack and failing hold endpoints get no worse than
// the bound allows (the register's outputs move too).
TRY relocate_node(LUR& lur, KEM_NETLIST& kem, const BSYN_HOLD_CONFIG& config, NLX_ATOM_NODE* reg,
                  NLX_ATOM_ITERM* sink, const HOLD_BOUND& bound, BSYN_RESULT& r)
{
  const bool lut = reg->is_lcell_comb() && !CUT_LCELL_UTIL::is_arithmetic_cell(reg);
  if (!(reg->is_ff() || lut) || !changeable(reg)) return TRY::IMPOSSIBLE;
  const auto tile = node_tile(lur, reg);
  if (!tile) return TRY::IMPOSSIBLE;
  const bool first_move = bound.relocated && !bound.relocated->contains(reg);
  const int32_t hold = sta_get_term_hold_slack(kem, sink);
  const int32_t setup = sta_get_term_setup_slack(kem, sink);
  const BSYN_TIMING was = bsyn_measure(kem);
  const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
  for (uint32_t gid : locations_near(lur, reg, *tile, config.place_radius, config.max_place_tries, tile)) {
    if (lur.set_location(reg, gid) && implement(lur, r.trials)) {
      const int32_t hold_now = sta_get_term_hold_slack(kem, sink);
      const int32_t setup_now = sta_get_term_setup_slack(kem, sink);
      const BSYN_TIMING now = bsyn_measure(kem);
      debug("hold: {} moved to {}: hold {} -> {}, setup {} -> {}", reg->get_string_hpath(), gid, hold, hold_now, setup,
            setup_now);
      const bool others_kept = now.hold_wns >= was.hold_wns && now.hold_failing <= was.hold_failing &&
                               now.setup_tns >= std::min<int64_t>(was.setup_tns, 0);
      const bool hold_kept = hold_now > hold || (first_move && hold_now == hold);
      if (hold_kept && worth_keeping(hold - 1, hold_now, setup, setup_now, bound.floor) &&
          design_kept(kem, bound.floor, bound.wns) && others_kept) {
        if (bound.relocated) bound.relocated->insert(reg);
        ++r.moved_nodes;
        return TRY::KEPT;
      }
    }
    lur.restore_checkpoint(start);
  }
  return TRY::REJECTED;
}

// The input of the LUT in front of `sink` on the shortest path into it: the
// one with the worst hold slack. The LUT may drive other inputs too: a delay
// on its input delays every path through that input, and the input's setup
// slack is the worst of them. Null at a register, a port or a node that may
// not change.
NLX_ATOM_ITERM* shortest_path_input(KEM_NETLIST& kem, const NLX_ATOM_ITERM* sink)
{
  NLX_ATOM_OTERM* driver = sink->get_source(NLX_TRAVERSE_LOCAL);
  NLX_ATOM_NODE* lut = driver ? driver->get_my_node() : nullptr;
  if (!lut || !lut->is_lcell_comb() || !changeable(lut)) return nullptr;
  NLX_ATOM_ITERM* worst = nullptr;
  int32_t worst_hold = 0;
  for (NLX_ATOM_ITERM* in : lut->iterms()) {
    const int32_t hold = sta_get_term_hold_slack(kem, in);
    if (!sta_is_valid_slack(hold) || hold >= worst_hold || !fixable(in)) continue;
    worst = in;
    worst_hold = hold;
  }
  return worst;
}

// The inputs of the LUT in front of `failing` that fail hold too: with the
// input itself, the two cuts of its short paths a delay can go on. Empty
// when there is no such LUT or one of them cannot take a delay.
std::vector<NLX_ATOM_ITERM*> short_inputs_in_front(KEM_NETLIST& kem, const NLX_ATOM_ITERM* failing)
{
  NLX_ATOM_OTERM* driver = failing->get_source(NLX_TRAVERSE_LOCAL);
  NLX_ATOM_NODE* lut = driver ? driver->get_my_node() : nullptr;
  if (!lut || !lut->is_lcell_comb() || !changeable(lut)) return {};
  std::vector<NLX_ATOM_ITERM*> out;
  for (NLX_ATOM_ITERM* in : lut->iterms()) {
    const int32_t hold = sta_get_term_hold_slack(kem, in);
    if (!sta_is_valid_slack(hold) || hold >= 0) continue;
    if (!fixable(in)) return {};
    out.push_back(in);
  }
  return out;
}

// The delay (in maximum delays) a hold miss asks for, the minimum delays
// being a share of the maximum ones.
int64_t delay_needed(const BSYN_HOLD_CONFIG& config, int32_t hold)
{
  return (int64_t(-hold) * 100 + config.min_delay_percent - 1) / config.min_delay_percent;
}

// What the setup slack at `sink` leaves for a delay above its floor.
int64_t setup_room(KEM_NETLIST& kem, NLX_ATOM_ITERM* sink, const HOLD_BOUND& bound)
{
  const int32_t setup = sta_get_term_setup_slack(kem, sink);
  return sta_is_valid_slack(setup) ? int64_t(setup) - setup_floor(setup, bound.floor) : INT32_MAX;
}

// The connections along the failing input's shortest path (the input
// itself, then back through LUTs while they fail hold too), each with the
// room its setup slack leaves above its floor and the delay the miss there
// asks for in maximum delays (the minimum ones are a share of them).
struct DELAY_SITE {
  NLX_ATOM_ITERM* sink;
  int64_t room;
  int64_t need;
  int depth;
};
std::vector<DELAY_SITE> shortest_path_sites(KEM_NETLIST& kem, const BSYN_HOLD_CONFIG& config, NLX_ATOM_ITERM* failing,
                                            const HOLD_BOUND& bound)
{
  std::vector<DELAY_SITE> sites;
  NLX_ATOM_ITERM* sink = failing;
  for (int depth = 0; sink && depth <= config.max_upstream; ++depth) {
    const int32_t hold = sta_get_term_hold_slack(kem, sink);
    if (!sta_is_valid_slack(hold) || hold >= 0) break;
    sites.push_back({sink, setup_room(kem, sink, bound), delay_needed(config, hold), depth});
    sink = shortest_path_input(kem, sink);
  }
  return sites;
}

// Where a delay for the failing input goes: the connections along its
// shortest path, those whose setup slack has room for the whole miss first,
// nearest the input first; then the rest, most room first. A connection
// without room is left out.
std::vector<NLX_ATOM_ITERM*> delay_sites(KEM_NETLIST& kem, const BSYN_HOLD_CONFIG& config, NLX_ATOM_ITERM* failing,
                                         const HOLD_BOUND& bound)
{
  std::vector<DELAY_SITE> sites = shortest_path_sites(kem, config, failing, bound);
  std::erase_if(sites, [](const DELAY_SITE& site) { return site.room <= 0; });
  std::stable_sort(sites.begin(), sites.end(), [](const DELAY_SITE& a, const DELAY_SITE& b) {
    const bool a_enough = a.room >= a.need, b_enough = b.room >= b.need;
    if (a_enough != b_enough) return a_enough;
    return a_enough ? a.depth < b.depth : a.room > b.room;
  });
  std::vector<NLX_ATOM_ITERM*> out;
  for (const DELAY_SITE& site : sites) out.push_back(site.sink);
  return out;
}

// Why an input still fails hold after the run: its line for the report,
// counted in `r` by cause. A delay meets hold there only on a cut of its
// short paths: the input itself, or every early input of the LUT in front.
// When neither has setup room for the delay the miss needs, no delay can
// meet hold without breaking the setup bound.
std::string why_still_failing(KEM_NETLIST& kem, const BSYN_HOLD_CONFIG& config, NLX_ATOM_ITERM* failing,
                              const HOLD_BOUND& bound, BSYN_RESULT& r)
{
  const int32_t hold = sta_get_term_hold_slack(kem, failing);
  const int32_t setup = sta_get_term_setup_slack(kem, failing);
  std::string line = fmt::format(
      "{} (input type {}): hold slack {}, setup slack {}: ", failing->get_my_node()->get_string_hpath(),
      failing->get_any_usage_as(), ns_text(hold), sta_is_valid_slack(setup) ? ns_text(setup) : std::string("none"));
  const int64_t need = delay_needed(config, hold), room = setup_room(kem, failing, bound);
  if (room >= need) {
    ++r.unfixed_no_fit;
    return line + fmt::format(
                      "its setup slack leaves room for the {} it needs, but no longer route, delay LUT or "
                      "move of its register legalised and helped hold within the setup bound (the routes "
                      "and sites there give more delay than the room)",
                      ns_text(int32_t(need)));
  }
  const std::vector<NLX_ATOM_ITERM*> front = short_inputs_in_front(kem, failing);
  bool front_room = !front.empty();
  for (NLX_ATOM_ITERM* in : front)
    front_room = front_room && setup_room(kem, in, bound) >= delay_needed(config, sta_get_term_hold_slack(kem, in));
  if (front_room) {
    ++r.unfixed_no_fit;
    return line + fmt::format(
                      "the {} early input(s) of the LUT in front have setup room for a delay each, but no "
                      "longer routes into them legalised and helped hold within the setup bound",
                      front.size());
  }
  ++r.unfixed_no_room;
  return line + fmt::format(
                    "a delay cannot meet it: the miss needs {} more delay (minimum delays being {}% of the "
                    "maximum), its setup slack leaves {} above the bound{}, and the early inputs of the LUT "
                    "in front have no room for it either",
                    ns_text(int32_t(need)), config.min_delay_percent,
                    ns_text(int32_t(std::clamp<int64_t>(room, 0, INT32_MAX - 1))),
                    sta_is_valid_slack(setup) && setup < 0 ? " (it fails setup already)" : "");
}

// A delay for the failing input where the setup slack of its paths allows:
// at each site (delay_sites), a longer route first, a delay LUT last; failing
// all, a new tile for the register, or for the LUT of a site.
bool delay_path(LUR& lur, KEM_NETLIST& kem, const BSYN_HOLD_CONFIG& config, NLX_ATOM_ITERM* failing,
                const HOLD_BOUND& bound, BSYN_RESULT& r)
{
  const std::vector<NLX_ATOM_ITERM*> sites = delay_sites(kem, config, failing, bound);
  for (NLX_ATOM_ITERM* sink : sites)
    if (detour(lur, kem, config, sink, bound, r) == TRY::KEPT) return true;
  for (NLX_ATOM_ITERM* sink : sites)
    if (delay_input(lur, kem, config, sink, bound, r) == TRY::KEPT) return true;
  if (relocate_node(lur, kem, config, failing->get_my_node(), failing, bound, r) == TRY::KEPT) return true;
  for (NLX_ATOM_ITERM* sink : sites) {
    if (sink != failing && relocate_node(lur, kem, config, sink->get_my_node(), sink, bound, r) == TRY::KEPT) return true;
    // A register launching the short path: from another tile its output is routed.
    NLX_ATOM_OTERM* driver = sink->get_source(NLX_TRAVERSE_LOCAL);
    if (driver && driver->get_my_node()->is_ff() &&
        relocate_node(lur, kem, config, driver->get_my_node(), sink, bound, r) == TRY::KEPT)
      return true;
  }
  return false;
}

}  // namespace

BSYN_RESULT bsyn_fix_hold(LUR& lur, KEM_NETLIST& kem, const BSYN_HOLD_CONFIG& config)
{
  BSYN_RESULT r;
  r.before = bsyn_measure(kem);
  if (r.before.hold_wns == BSYN_TIMING::none) {
    r.note = "nothing to do: the design has no timed hold paths";
    r.after = r.before;
    r.ok = true;
    return r;
  }
  if (std::string why = refusal_before_run(lur); !why.empty()) {
    r.error = why;
    r.after = r.before;
    return r;
  }
  HOLD_BOUND bound;
  bound.wns = r.before.setup_wns;
  if (bound.wns != BSYN_TIMING::none) bound.floor = int32_t(std::max<int64_t>(0, int64_t(bound.wns) - config.setup_budget_ps));
  r.setup_budget = config.setup_budget_ps;
  std::set<const NLX_ATOM_NODE*> relocated;
  bound.relocated = &relocated;
  // Inputs a delay cannot help any more (refused or no site) are not tried again.
  std::vector<NLX_ATOM_ITERM*> given_up;
  int32_t unfixable = 0;
  for (int round = 0; round < config.max_rounds; ++round) {
    std::vector<FAILING_INPUT> inputs = failing_inputs(lur, kem, &unfixable);
    std::erase_if(inputs, [&](const FAILING_INPUT& f) {
      return std::find(given_up.begin(), given_up.end(), f.iterm) != given_up.end();
    });
    if (inputs.empty()) break;
    if (int(inputs.size()) > config.max_inputs_per_round) inputs.resize(size_t(config.max_inputs_per_round));
    int kept = 0;
    for (const FAILING_INPUT& f : inputs) {
      if (!lur.is_alive(f.iterm)) continue;
      const int32_t hold = sta_get_term_hold_slack(kem, f.iterm);
      if (!sta_is_valid_slack(hold) || hold >= 0) continue;  // fixed by an earlier delay on a shared path
      if (delay_path(lur, kem, config, f.iterm, bound, r)) {
        ++kept;
      } else {
        debug("hold: no delay kept for {} input type {} (hold {}, setup {})", f.iterm->get_my_node()->get_string_hpath(),
              f.iterm->get_any_usage_as(), hold, sta_get_term_setup_slack(kem, f.iterm));
        given_up.push_back(f.iterm);
      }
    }
    debug("hold round {}: {} failing input(s), {} change(s) kept", round, inputs.size(), kept);
    if (kept == 0) break;
  }
  r.after = bsyn_measure(kem);
  std::vector<FAILING_INPUT> rest = failing_inputs(lur, kem, &unfixable, &r.unfixed_report);
  r.unfixed_not_changeable = unfixable;
  for (const FAILING_INPUT& f : rest) r.unfixed_report.push_back(why_still_failing(kem, config, f.iterm, bound, r));
  r.unfixed_inputs = int32_t(rest.size()) + unfixable;
  r.ok = true;
  return r;
}
