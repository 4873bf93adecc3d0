// implement: places what is unplaced, routes what is marked, legalises and
// updates timing, through the pluggable steps. Every change a step makes
// goes through the writers, so the journal holds it.
#include <algorithm>
#include <fmt/format.h>

#include "lur_impl.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_iterators.h"

namespace {

std::string label(const NLX_ATOM_NODE* n)
{
  std::string path = n->get_string_hpath();
  return path.empty() ? fmt::format("atom {}", n->get_id()) : fmt::format("'{}'", path);
}

// Both status fields take the step's code, and the step name goes in front of the text, as in
// "routing: ..." followed by the outcome's message, or by the status text when the outcome carries
// none. The same text is kept in the engine's error, so it can still be read after the result is
// gone.
void fail_with(LUR_RESULT& res, LUR::IMPL& m, const LUR_STEP_OUTCOME& o, const char* step)
{
  res.status = o.status;
  res.second_status = o.status;
  res.message = o.message.empty() ? fmt::format("{}: {}", step, lur_implement_status_text(o.status))
                                  : fmt::format("{}: {}", step, o.message);
  m.error = res.message;
}

// Ordering by id instead of by address keeps the steps' input in the same order from run to run.
// The binary search in the legality step depends on this same ordering.
bool by_id(const NLX_ATOM_NODE* a, const NLX_ATOM_NODE* b) { return a->get_id() < b->get_id(); }

}  // namespace

void LUR::implement(LUR_RESULT& result, const LUR_IMPLEMENT_ARGS* args)
{
  static const LUR_IMPLEMENT_ARGS defaults;
  result = implement(args ? *args : defaults);
}

// The steps run in a fixed order and the first failure returns at once. What earlier steps wrote
// is not rolled back here, and the pending marks are cleared only at the very end, so after a
// failure the sinks are still pending for the next call.
LUR_RESULT LUR::implement(const LUR_IMPLEMENT_ARGS& args)
{
  LUR_RESULT res;
  IMPL& s = *m;
  s.failed_rule.clear();
  // New members join this set at its end, so the items from this index on are the ones made during
  // this call: with 3 before and 5 after, items 3 and 4 are new.
  const size_t created_before = s.sets[LUR_SET_CREATED].size();
  std::vector<NLX_ATOM_NODE*> affected;

  // ---- placement: unplaced nodes when asked; pipeline registers always.
  std::vector<NLX_ATOM_NODE*> to_place;
  for (NLX_ATOM_NODE* n : s.unplaced)
    if (args.do_placement || n->is_volu_register()) to_place.push_back(n);
  std::sort(to_place.begin(), to_place.end(), by_id);
  if (!to_place.empty()) {
    LUR_STEP_OUTCOME o = s.placer->place(*this, to_place, args);
    // Worked out before the outcome is looked at, so a placement that failed halfway still reports
    // that it moved something.
    res.placement_changed = std::any_of(to_place.begin(), to_place.end(), [](auto* n) { return n->is_placed(); });
    if (!o.ok()) {
      fail_with(res, s, o, "placement");
      return res;
    }
    for (NLX_ATOM_NODE* n : to_place)
      if (n->is_placed()) affected.push_back(n);
  }
  if (args.check_fully_placed && !s.unplaced.empty()) {
    std::vector<NLX_ATOM_NODE*> left(s.unplaced.begin(), s.unplaced.end());
    std::sort(left.begin(), left.end(), by_id);
    fail_with(res, s,
              LUR_STEP_OUTCOME::failure(LUR_IMPLEMENT_INCOMPLETE_PLACEMENT,
                                        fmt::format("{} node{} not placed, the first {}", left.size(),
                                                    left.size() == 1 ? " is" : "s are", label(left.front()))),
              "placement");
    return res;
  }

  // ---- routing: marked sinks and the sinks of tainted nets.
  NLX_RE_ROUTING& rt = s.design.routing();
  boost::unordered_flat_set<NLX_ATOM_ITERM*> routed_before;  // sinks of tainted nets that had routing
  for (NLX_ATOM_OTERM* o : get_tainted_nets()) {
    for (NLX_ATOM_ITERM* t : o->fanout(NLX_TRAVERSE_FLATTEN, true)) {
      // Erasing the net below takes its sinks' records with it, so the sinks that had routing are
      // noted first. Without this they would not be listed as rerouted later.
      if (!rt.raw_sink_records(t).empty()) routed_before.insert(t);
      s.mark_pending(t);
    }
    rt.erase(o);
    s.set_remove(LUR_SET_TAINTED, o);
  }
  // Asked for after the loop above, so that the sinks of tainted nets, which were just marked, are
  // among the candidates.
  std::vector<NLX_ATOM_ITERM*> candidates = get_pending_sinks();
  std::vector<NLX_ATOM_ITERM*> handled, to_route;
  for (NLX_ATOM_ITERM* t : candidates) {
    NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN);
    if (!src) {
      // Nothing drives it: routing kept by a disconnect goes.
      rt.erase(t);
      handled.push_back(t);
      continue;
    }
    // The sink enters neither handled nor to_route, so its mark survives this call and a later one
    // picks it up.
    if (!src->get_my_node()->is_placed() || !t->get_my_node()->is_placed()) continue;  // waits for placement
    // Must be read before the erase on the next line, which removes the records it looks at.
    const bool had_routing = !rt.raw_sink_records(t).empty() || routed_before.contains(t);
    rt.erase(t);
    if (had_routing) res.rerouted.push_back(t->get_logical_port());
    to_route.push_back(t);
  }
  if (!to_route.empty()) {
    LUR_ROUTE_REQUEST req;
    req.sinks = to_route;
    req.args = &args;
    LUR_ROUTE_OUTCOME ro = s.router->route(*this, req);
    // Routed and failed sinks are copied to the result before the outcome is tested, so the caller
    // sees both even when routing fails.
    res.ir_iterms = ro.routed;
    for (NLX_ATOM_ITERM* t : ro.failed) res.failed.push_back(t->get_logical_port());
    res.ir_result = std::move(ro.delays);
    if (!res.ir_result) res.ir_result = std::make_unique<LUR_IR_RESULT>();
    res.ir_result->set_succeeded(ro.outcome.ok());
    if (!ro.outcome.ok()) {
      fail_with(res, s, ro.outcome, "routing");
      return res;
    }
    for (NLX_ATOM_ITERM* t : ro.routed) {
      affected.push_back(t->get_my_node());
      if (NLX_ATOM_OTERM* src = t->get_source()) affected.push_back(src->get_my_node());
    }
  }
  // Sorting brings repeated nodes together for unique: a node that was placed and also sits on two
  // routed connections remains once.
  std::sort(affected.begin(), affected.end(), by_id);
  affected.erase(std::unique(affected.begin(), affected.end()), affected.end());

  // ---- legality of what changed.
  LUR_LEGALITY_REQUEST lreq;
  lreq.nodes = affected;
  // Changed carry-chain cells (a cell removed before them, a carry connection
  // made or broken) have their chains checked again.
  for (void* p : s.sets[LUR_SET_CHANGED].items()) {
    auto* n = static_cast<NLX_ATOM_NODE*>(p);
    if (is_alive(n) && n->is_placed() && n->is_lcell_comb() && CUT_LCELL_UTIL::is_atom_part_of_chain(n) &&
        !std::binary_search(affected.begin(), affected.end(), n, by_id))
      lreq.nodes.push_back(n);
  }
  lreq.sinks = res.ir_iterms;
  if (!lreq.nodes.empty() || !lreq.sinks.empty()) {
    LUR_STEP_OUTCOME o = s.legality->legalize(*this, lreq);
    if (!o.ok()) {
      fail_with(res, s, o, "legality");
      return res;
    }
  }

  // ---- the incremental update: the port map follows placement.
  if (!s.skip_ix3n3) {
    if (!lur_port_map_update(s, affected)) {
      fail_with(res, s,
                LUR_STEP_OUTCOME::failure(LUR_IMPLEMENT_UNSUPPORTED_ROUTE, "the port map could not be brought up to date"),
                "incremental update");
      return res;
    }
  }

  // ---- timing.
  if (s.sta_mode != LUR_STA_OFF && !s.skip_ix3n3 && (!affected.empty() || !res.ir_iterms.empty())) {
    LUR_TIMING_REQUEST treq;
    treq.mode = s.sta_mode;
    treq.nodes = affected;
    treq.sinks = res.ir_iterms;
    LUR_STEP_OUTCOME o = s.timing->update(*this, treq);
    if (!o.ok()) {
      fail_with(res, s, o, "timing");
      return res;
    }
    if (const auto& cb = s.callbacks.post_dat_callback()) {
      std::vector<NLX_ATOM_NODE*> made;
      for (size_t i = created_before; i < s.sets[LUR_SET_CREATED].size(); ++i)
        made.push_back(static_cast<NLX_ATOM_NODE*>(s.sets[LUR_SET_CREATED].items()[i]));
      std::vector<NLX_ATOM_OTERM*> outs;
      // One entry per routed sink, so a source that drives three of them appears three times.
      for (NLX_ATOM_ITERM* t : res.ir_iterms)
        if (NLX_ATOM_OTERM* o2 = t->get_source()) outs.push_back(o2);
      cb(made, affected, outs, res.ir_iterms);
    }
  }

  // ---- the work is done: clear its marks (journalled).
  for (NLX_ATOM_ITERM* t : handled) s.unmark_pending(t);
  for (NLX_ATOM_ITERM* t : to_route) s.unmark_pending(t);
  for (size_t i = created_before; i < s.sets[LUR_SET_CREATED].size(); ++i)
    res.created_atoms.push_back(static_cast<NLX_ATOM_NODE*>(s.sets[LUR_SET_CREATED].items()[i])->get_id());
  res.status = res.second_status = LUR_IMPLEMENT_SUCCESS;
  return res;
}
