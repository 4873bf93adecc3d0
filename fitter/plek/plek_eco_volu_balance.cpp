// Placing and balancing the pipeline registers in the routing in front of an
// input: on the connection's present routing (balance_volus keep_routing),
// or by moving them along their segments' routing until the setup slacks of
// the segments are balanced (balance_volus).
#include "plek_eco_volu_balance.h"

#include <algorithm>
#include <climits>
#include <unordered_set>

#include "dev/dev.h"
#include "lur/lur.h"
#include "lur/lur_types.h"
#include "lur/lur_util.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "place_db/place_db.h"
#include "plek_eco_commit.h"
#include "plek_eco_lur.h"
#include "plek_timing_utils.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

namespace {

bool is_volu_on_wire(const NLX_ATOM_NODE* n)
{
  return n->is_volu_register() && n->is_placed() && dev_gid_is_route(n->get_location_index());
}

const RGV_ROUTE_INFO* route_info()
{
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  return die ? die->get_route_info() : nullptr;
}

bool is_free_register_site(const RGV_ROUTE_INFO* ri, uint32_t gid)
{
  return ri->get_volu_register_gid(gid) == gid && !PLACE_DB::get()->get_atom(gid);
}

// Worst setup slack over the sinks a register's output drives.
int32_t slack_after(const NLX_ATOM_NODE* reg)
{
  int32_t worst = INT_MAX;
  if (NLX_ATOM_OTERM* q = reg->get_output_term_by_type(NLX_OPORT::Q))
    for (NLX_ATOM_ITERM* t = q->get_first_fanout(); t; t = t->get_next_fanout()) worst = std::min(worst, iterm_worst_slack(t));
  return worst;
}
// Max routed delay into an input (its own segment), 0 when unrouted.
int64_t routed_delay(NLX_ATOM_ITERM* t)
{
  LUR_DELAY_BUDGET d{0, 0};
  const RGV_ROUTE_INFO* ri = route_info();
  const NLX_RE_ROUTING* rt = TREN_ENV::get_env()->get_routing();
  if (!ri || !rt || !LUR_UTIL::get_routed_delay(t, *rt, ri, &d)) return 0;
  return d.max;
}
int32_t slack_before(const NLX_ATOM_NODE* reg) { return iterm_worst_slack(reg->get_input_term_by_type(NLX_IPORT::D)); }

// The element a term's signal starts from or arrives at (-1 when none).
uint32_t term_element(const DEV_DIE_INFO* die, const NLX_ATOM_TERM* t)
{
  const DEV_PIN_ELEMENTS pins = nlx_term_pin_elements(die, t);
  return pins.empty() ? DEV_ILLEGAL_GLOBAL_ID : pins.nodes[0];
}

// Free wires that could take a register instead of where it is, best first:
// near its driver and sinks, where the estimated delays of its two segments
// would even out their slacks. At most `count`.
std::vector<uint32_t> candidate_sites(const DEV_DIE_INFO* die, NLX_ATOM_NODE* reg, size_t count)
{
  const RGV_ROUTE_INFO* ri = die->get_route_info();
  const RGV_ROUTE_GRAPH& g = *die->get_rgv_die_info()->get_route_graph();
  NLX_ATOM_ITERM* d = reg->get_input_term_by_type(NLX_IPORT::D);
  NLX_ATOM_OTERM* q = reg->get_output_term_by_type(NLX_OPORT::Q);
  NLX_ATOM_OTERM* src = d ? d->get_source() : nullptr;
  const uint32_t from = src ? term_element(die, src) : DEV_ILLEGAL_GLOBAL_ID;
  std::vector<uint32_t> to;
  if (q)
    for (NLX_ATOM_ITERM* t = q->get_first_fanout(); t; t = t->get_next_fanout())
      if (uint32_t e = term_element(die, t); e != DEV_ILLEGAL_GLOBAL_ID) to.push_back(e);
  if (from == DEV_ILLEGAL_GLOBAL_ID || to.empty()) return {};
  // Slack each side keeps without its routing: what a new place spends.
  const int64_t keep_before = int64_t(slack_before(reg)) + (d ? int64_t(routed_delay(d)) : 0);
  int64_t keep_after = INT64_MAX;
  for (NLX_ATOM_ITERM* t = q->get_first_fanout(); t; t = t->get_next_fanout())
    keep_after = std::min(keep_after, int64_t(iterm_worst_slack(t)) + routed_delay(t));
  int x0 = g.end_xy(from).first, x1 = x0, y0 = g.end_xy(from).second, y1 = y0;
  for (uint32_t e : to) {
    auto [x, y] = g.end_xy(e);
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  constexpr int margin = 2;
  x0 = std::max(0, x0 - margin), y0 = std::max(0, y0 - margin);
  x1 = std::min(g.width() - 1, x1 + margin), y1 = std::min(g.height() - 1, y1 + margin);
  std::vector<std::pair<int64_t, uint32_t>> ranked;
  for (int x = x0; x <= x1; ++x)
    for (int y = y0; y <= y1; ++y) {
      auto [b, e] = g.tile_nodes(x, y);
      for (uint32_t v = b; v < e; ++v) {
        if (!g.element(v).is_volu_capable()) continue;
        const uint32_t gid = dev_gid_from_node(v);
        if (gid == reg->get_location_index() || !is_free_register_site(ri, gid)) continue;
        const int64_t before = g.estimate_delay(from, v) + g.delay(v).max;
        int64_t after = 0;
        for (uint32_t t : to) after = std::max<int64_t>(after, g.estimate_delay(v, t));
        const int64_t worse = std::min(keep_before - before, keep_after - after);
        ranked.emplace_back(-worse, gid);
      }
    }
  std::sort(ranked.begin(), ranked.end());
  std::vector<uint32_t> out;
  for (size_t k = 0; k < ranked.size() && k < count; ++k) out.push_back(ranked[k].second);
  return out;
}

constexpr uint8_t k_implement_success = LUR_IMPLEMENT_SUCCESS;
// Places tried for a register per step (each one legalised).
constexpr size_t k_trials = 12;

}  // namespace

std::vector<NLX_ATOM_NODE*> volu_chain_in_front_of(NLX_ATOM_ITERM* term)
{
  std::vector<NLX_ATOM_NODE*> chain;
  std::unordered_set<const NLX_ATOM_NODE*> seen;
  for (NLX_ATOM_ITERM* t = term; t;) {
    NLX_ATOM_OTERM* d = t->get_source(NLX_TRAVERSE_FLATTEN);
    NLX_ATOM_NODE* n = d ? d->get_my_node() : nullptr;
    if (!n || !n->is_volu_register() || !seen.insert(n).second) break;
    chain.push_back(n);
    t = n->get_input_term_by_type(NLX_IPORT::D);
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

std::vector<uint32_t> register_sites_on_route(NLX_ATOM_ITERM* term)
{
  std::vector<uint32_t> gids;  // nearest the term first
  const RGV_ROUTE_INFO* ri = route_info();
  const NLX_RE_ROUTING* rt = TREN_ENV::get_env()->get_routing();
  if (!ri || !rt) return gids;
  const std::vector<NLX_ATOM_NODE*> chain = volu_chain_in_front_of(term);
  auto in_chain = [&](const NLX_ATOM_NODE* n) { return std::find(chain.begin(), chain.end(), n) != chain.end(); };
  auto usable = [&](uint32_t gid) {
    if (ri->get_volu_register_gid(gid) != gid) return false;
    const NLX_ATOM_NODE* at = PLACE_DB::get()->get_atom(gid);
    return !at || in_chain(at);
  };
  NLX_ATOM_ITERM* t = term;
  for (size_t guard = 0; t && guard <= chain.size(); ++guard) {
    const auto& records = rt->raw_sink_records(t);
    if (records.empty()) break;
    int32_t x = rt->raw_parent(records.front()), root = -1;
    for (; x >= 0; x = rt->raw_parent(x)) {
      if (!rt->is_routing_element(x)) {
        root = x;
        break;
      }
      if (usable(rt->element_gid(x))) gids.push_back(rt->element_gid(x));
      if (rt->children(rt->raw_parent(x)).size() > 1) break;  // a branch: the path is no longer this connection's own
    }
    // Through a register of the chain: its wire, then the path into it.
    NLX_ATOM_OTERM* d = t->get_source(NLX_TRAVERSE_FLATTEN);
    NLX_ATOM_NODE* reg = d ? d->get_my_node() : nullptr;
    if (root < 0 || !reg || !in_chain(reg) || !reg->is_placed() || rt->raw_source_record(d) != root) break;
    if (usable(reg->get_location_index())) gids.push_back(reg->get_location_index());
    t = reg->get_input_term_by_type(NLX_IPORT::D);
  }
  return gids;
}

bool place_volus_on_existing_routing_strict(PLEK_ECO_LUR& lur, NLX_ATOM_ITERM* term, std::string* why)
{
  const std::vector<NLX_ATOM_NODE*> volus = volu_chain_in_front_of(term);
  if (volus.empty()) return true;
  std::vector<uint32_t> gids = register_sites_on_route(term);
  PLEK_DEBUG("place_volus_on_existing_routing_strict: num_volu={}, num_gids={}", volus.size(), gids.size());
  if (gids.size() < volus.size()) {
    // Registers that hold their wires already keep them; the routing follows.
    if (std::all_of(volus.begin(), volus.end(), [](const NLX_ATOM_NODE* v) { return v->is_placed(); })) return true;
    PLEK_DEBUG("Fail - insufficient gids found! num_volu={}, num_gids={}", volus.size(), gids.size());
    *why = safe_format("the routing into it holds {} free wire{} that can take a register, for {} register{}",
                       gids.size(), gids.size() == 1 ? "" : "s", volus.size(), volus.size() == 1 ? "" : "s");
    return false;
  }
  std::reverse(gids.begin(), gids.end());  // nearest the source first, as the registers
  for (NLX_ATOM_NODE* v : volus)
    if (v->is_placed()) lur.set_location(v, DEV_ILLEGAL_GLOBAL_ID);
  const size_t n = volus.size(), m = gids.size();
  for (size_t k = 0; k < n; ++k) {
    // Evenly spread: the (k+1)-th of n+1 equal steps along the path.
    const size_t at = std::min(m - 1 - (n - 1 - k), std::max(k, (k + 1) * (m + 1) / (n + 1) - 1));
    if (!lur.set_location(volus[k], gids[at])) {
      *why = safe_format("{} cannot take it: {}", route_info()->get_name(gids[at]), lur.engine().last_error());
      return false;
    }
  }
  return true;
}

bool balance_volu_delays(PLEK_ECO_LUR& lur, const std::vector<NLX_ATOM_ITERM*>& terms, int threshold, std::string* why)
{
  const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
  auto fail = [&](std::string text) {
    PLEK_DEBUG("Restore original routing - fixup volu failed!");
    lur.restore_checkpoint(start);
    *why = std::move(text);
    return false;
  };
  if (!get_timing_netlist(false)) return fail(no_timing_refusal("there are no slacks to balance"));
  if (lur.legalize() != k_implement_success)
    return fail(safe_format("the design does not legalise ({})", last_legalize_failure()));
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  if (!die) return fail("the design has no device");
  const RGV_ROUTE_INFO* ri = die->get_route_info();
  PLEK_DEBUG("PRE_BALANCE_VOLU_DELAY");
  for (NLX_ATOM_ITERM* term : terms) {
    const std::vector<NLX_ATOM_NODE*> chain = volu_chain_in_front_of(term);
    for (NLX_ATOM_NODE* n : chain)
      if (!is_volu_on_wire(n)) return fail(safe_format("{} is not on a wire of the routing", n->get_string_hpath()));
    // Every register can move at most once per segment of the chain and back.
    const int max_iterations = int(4 * chain.size() + 4);
    for (int iter = 0; !chain.empty() && iter < max_iterations; ++iter) {
      // Segment i ends at register i's data input; the last one after it.
      std::vector<int32_t> slack;
      for (NLX_ATOM_NODE* n : chain) slack.push_back(slack_before(n));
      slack.push_back(slack_after(chain.back()));
      const int32_t best = *std::max_element(slack.begin(), slack.end());
      const int failing = int(std::count_if(slack.begin(), slack.end(), [&](int32_t s) { return s < best - threshold; }));
      PLEK_DEBUG("ITER{:03d} had {} failing iterms", iter, failing);
      if (!failing) break;
      const size_t worst = size_t(std::min_element(slack.begin(), slack.end()) - slack.begin());
      // The registers at either end of the worst segment.
      std::vector<size_t> movable;
      if (worst > 0) movable.push_back(worst - 1);
      if (worst < chain.size()) movable.push_back(worst);
      NLX_ATOM_NODE* best_reg = nullptr;
      uint32_t best_site = 0;
      int32_t best_score = INT_MIN;
      for (size_t j : movable) {
        NLX_ATOM_NODE* reg = chain[j];
        const int32_t now = std::min(slack_before(reg), slack_after(reg));
        if (now > best_score) best_score = now, best_reg = nullptr;
        for (uint32_t site : candidate_sites(die, reg, k_trials)) {
          const LUR_CHECKPOINT_ID trial = lur.get_checkpoint_id();
          if (lur.set_location(reg, site) && lur.legalize() == k_implement_success) {
            const int32_t score = std::min(slack_before(reg), slack_after(reg));
            if (score > best_score) best_score = score, best_reg = reg, best_site = site;
          }
          lur.restore_checkpoint(trial);
        }
      }
      if (!best_reg) break;  // no move makes the worse of two segments better
      PLEK_DEBUG("balance_volus: {} to {} (worse slack {} ps)", best_reg->get_string_hpath(), ri->get_name(best_site),
                 best_score);
      if (!lur.set_location(best_reg, best_site) || lur.legalize() != k_implement_success)
        return fail(safe_format("moving {} to {} did not legalise ({})", best_reg->get_string_hpath(),
                                ri->get_name(best_site), last_legalize_failure()));
    }
  }
  PLEK_DEBUG("POST_BALANCE_VOLU_DELAY");
  return true;
}
