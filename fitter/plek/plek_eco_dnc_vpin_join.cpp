// Taking a virtual pin out while keeping the routes beyond it: the pin's
// routing tree to its sinks is hung under its driver's routing by a short
// path found from the driver's tree, so that only the connections no such
// path reaches are routed again.
//
// A pin's tree starts at its cell output; the first wire of each branch is
// what another element can drive, so each such wire (with everything below
// it) is joined on its own: a search from the nodes of the driver's tree
// near the pin, through wires no route uses, to that wire. The search weighs
// delay from the driver (each tree node starts at its delay from the
// driver), so a joined connection runs from the driver over the fastest
// free way into the kept branch. Branches under the pin's local lines or
// direct links (driven by cell outputs only) and branches no search reached
// are routed again from the driver by the legalisation that follows.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <type_traits>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "dev/dev_enums.h"
#include "dev/rgv_route.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_dev_utils.h"
#include "plek_eco_dnc_vpins.h"
#include "plek_eco_lur.h"
#include "plek_timing_utils.h"
#include "plek_utils.h"
#include "timing/sta.h"
#include "timing/wiv.h"
#include "zhd/zhd_env.h"

namespace PLEK_ECO_DNC {

namespace {

constexpr uint32_t NO_NODE = UINT32_MAX;

bool is_wire_class(int cls) { return cls == DEV_ELEMENT_CLASS_H_WIRE || cls == DEV_ELEMENT_CLASS_V_WIRE; }

}  // namespace

struct DNC_VPIN_JOINER::IMPL {
  NLX_RE_ROUTING& rt;
  const RGV_ROUTE_GRAPH& graph;
  PLEK_ECO_LUR& lur;
  int radius = 8;
  size_t max_pops = 2000;
  std::vector<uint64_t> used;  // a bit per routing element some record uses
  VPIN_JOIN_STATS stats;

  // A node of the driver's tree a search may start from.
  struct SEED {
    uint32_t node = 0;
    int32_t record = -1;
    int32_t arrival = 0;  // max delay from the driver's output, the node included
  };
  // A node's label in the current search: it has one while its stamp is
  // the search's (`open_stamp`) and is closed at `open_stamp + 1`. Kept
  // per routing element (the searches are many and short: a map of the
  // labelled nodes cost more than the searches' own work). A stamp of 0 is
  // no label, and the other fields are read only under a label: the array
  // starts as zero pages, so that the searches fault in the pages around
  // the pins only, not the whole die's labels at the first search.
  struct LABEL {
    uint32_t stamp = 0;
    int32_t delay = 0;
    uint32_t pred = NO_NODE;  // NO_NODE: a seed
    int32_t record = -1;      // the seed's record
  };
  static_assert(std::is_trivially_copyable_v<LABEL>);
  struct FREE {
    void operator()(LABEL* p) const { std::free(p); }
  };
  std::unique_ptr<LABEL[], FREE> labels;
  size_t label_count = 0;
  uint32_t open_stamp = 0;
  using ENTRY = std::pair<int64_t, uint32_t>;
  std::vector<ENTRY> heap;  // a binary heap, least first (std::greater)

  IMPL(NLX_RE_ROUTING& r, const RGV_ROUTE_GRAPH& g, PLEK_ECO_LUR& l) : rt(r), graph(g), lur(l)
  {
    radius = int(std::clamp<int64_t>(cfg_get_int_value("dnc_merge_vpin_join_radius", 8), 0, 1000));
    max_pops = size_t(std::clamp<int64_t>(cfg_get_int_value("dnc_merge_vpin_join_max_pops", 2000), 1, 10000000));
  }

  // The elements in use, read at the first removal (after whatever the
  // caller routed before it); kept up to date with the joins' paths.
  void read_used()
  {
    used.assign(graph.size() / 64 + 1, 0);
    for (int32_t r = rt.next_used_record(-1); r >= 0; r = rt.next_used_record(r))
      if (rt.is_routing_element(r)) mark_used(rt.element_node_id(r));
  }

  bool is_used(uint32_t n) const { return n < graph.size() && ((used[n >> 6] >> (n & 63)) & 1) != 0; }
  void mark_used(uint32_t n)
  {
    if (n < graph.size()) used[n >> 6] |= uint64_t(1) << (n & 63);
  }

  int distance_to(uint32_t node, int x, int y) const
  {
    const auto [ex, ey] = graph.element(node).get_end_xy();
    return std::abs(ex - x) + std::abs(ey - y);
  }

  // The records of the tree under `root` whose nodes end within the radius
  // of (x, y), with their delays from the driver; false when the tree holds
  // a record a join cannot extend (a register on a wire, another die, a
  // virtual record).
  bool seeds_near(int32_t root, int x, int y, std::vector<SEED>& out) const
  {
    out.clear();
    boost::unordered_flat_map<int32_t, int32_t> arrival;
    for (int32_t r : rt.preorder_subtree(root)) {
      if (rt.is_split_record(r) || rt.get_dorlet_id(r) != 0) return false;
      if (r == root || rt.is_port_record(r)) continue;
      if (!rt.is_routing_element(r)) return false;
      const uint32_t node = rt.element_node_id(r);
      if (node >= graph.size()) return false;
      const int32_t parent = rt.raw_parent(r);
      auto it = arrival.find(parent);
      const int32_t a = (it == arrival.end() ? 0 : it->second) + graph.delay(node).max;
      arrival.emplace(r, a);
      const RGV_ROUTE_ELEMENT el = graph.element(node);
      if (el.get_element_class() == DEV_ELEMENT_CLASS_CLOCK) continue;
      const auto [ex, ey] = el.get_end_xy();
      if (std::abs(ex - x) + std::abs(ey - y) <= radius) out.push_back({node, r, a});
    }
    return true;
  }

  // The fastest path from a seed through free wires to `target`: the nodes
  // after the seed, the target last, and the seed's record; empty when none
  // is found within the bound.
  std::pair<std::vector<uint32_t>, int32_t> search(const std::vector<SEED>& seeds, uint32_t target)
  {
    if (!labels || label_count != graph.size() || open_stamp >= UINT32_MAX - 2) {
      labels.reset();
      labels.reset(static_cast<LABEL*>(std::calloc(std::max<size_t>(1, graph.size()), sizeof(LABEL))));
      if (!labels) throw std::bad_alloc();
      label_count = graph.size();
      open_stamp = 0;
    }
    open_stamp += 2;
    const uint32_t labelled = open_stamp, closed = open_stamp + 1;
    auto has_label = [&](uint32_t n) { return labels[n].stamp >= labelled; };
    heap.clear();
    auto push = [&](int64_t key, uint32_t n) {
      heap.emplace_back(key, n);
      std::push_heap(heap.begin(), heap.end(), std::greater<ENTRY>());
    };
    // The graph's lower bound of the delay from a node to the target, its
    // target's part taken once.
    const auto [tx, ty] = graph.element(target).get_driver_xy();
    const int32_t target_delay = graph.delay(target).max;
    auto bound = [&](const RGV_ROUTE_ELEMENT& el) {
      const auto [ex, ey] = el.get_end_xy();
      return graph.lower_bound_delay_xy(ex, ey, tx, ty) + target_delay;
    };
    for (const SEED& s : seeds) {
      if (s.node >= graph.size()) continue;
      LABEL& l = labels[s.node];
      if (has_label(s.node)) continue;
      l = LABEL{labelled, s.arrival, NO_NODE, s.record};
      push(int64_t(s.arrival) + bound(graph.element(s.node)), s.node);
    }
    size_t pops = 0;
    while (!heap.empty() && pops < max_pops) {
      const uint32_t n = heap.front().second;
      std::pop_heap(heap.begin(), heap.end(), std::greater<ENTRY>());
      heap.pop_back();
      LABEL& here = labels[n];
      if (here.stamp == closed) continue;
      here.stamp = closed;
      ++pops;
      if (n == target) break;
      const int32_t d = here.delay;
      for (uint32_t entry : graph.fanout_beyond_derived_dead_ends(n)) {
        const uint32_t m = entry & ~RGV_EDGE_REDUNDANT_BIT;
        if (m >= graph.size()) continue;
        if (m != target && is_used(m)) continue;
        // A closed node keeps its label: its element is not made.
        LABEL& there = labels[m];
        const bool seen = has_label(m);
        if (seen && there.stamp == closed) continue;
        // The element made once serves its class, its delay and its bound.
        const RGV_ROUTE_ELEMENT el = graph.element(m);
        if (m != target && !is_wire_class(el.get_element_class())) continue;
        const int32_t dm = d + graph.delay(el).max;
        if (seen) {
          if (there.delay <= dm) continue;
          there.delay = dm;
          there.pred = n;
        } else {
          there = LABEL{labelled, dm, n, -1};
        }
        // The bound is worked out for a node pushed only (the target's is 0).
        push(int64_t(dm) + (m == target ? 0 : bound(el)), m);
      }
    }
    stats.pops += pops;
    if (target >= graph.size() || labels[target].stamp != closed) return {{}, -1};
    std::vector<uint32_t> path;
    uint32_t n = target;
    for (;;) {
      const LABEL& l = labels[n];
      if (l.pred == NO_NODE) {
        std::reverse(path.begin(), path.end());
        return {path, l.record};
      }
      path.push_back(n);
      n = l.pred;
    }
  }

  // The first wire of each branch of the pin's tree under `root`; false
  // when the tree holds a record a join cannot move.
  bool branches(int32_t root, std::vector<int32_t>& out) const
  {
    out.clear();
    std::vector<int32_t> stack;
    for (int32_t c = rt.raw_first_child(root); c != -1; c = rt.raw_next_sibling(c)) stack.push_back(c);
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
      const int32_t r = stack.back();
      stack.pop_back();
      if (rt.is_split_record(r) || rt.get_dorlet_id(r) != 0 || rt.is_virtual(r)) return false;
      if (rt.is_port_record(r)) continue;  // a sink straight under the pin's elements: routed again
      if (!rt.is_routing_element(r) || rt.element_node_id(r) >= graph.size()) return false;
      if (is_wire_class(graph.element(rt.element_node_id(r)).get_element_class())) {
        out.push_back(r);
        continue;
      }
      std::vector<int32_t> children;
      for (int32_t c = rt.raw_first_child(r); c != -1; c = rt.raw_next_sibling(c)) children.push_back(c);
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return true;
  }

  // The sinks' last word: kept (true) or routed again (false); a sink a pin
  // kept may be routed again when a later cell goes (a route-through's wire
  // LUT beyond the pin).
  boost::unordered_flat_map<const NLX_ATOM_ITERM*, bool> last_kept;

  // remove_wirelut(), its sinks beyond marked as routed again.
  bool remove_rerouting(NLX_ATOM_NODE* pin)
  {
    for (NLX_ATOM_OTERM* o : pin->oterms())
      for (NLX_ATOM_ITERM* t : o->fanout(NLX_TRAVERSE_FLATTEN)) last_kept[t] = false;
    return remove_wirelut(pin);
  }

  bool remove(NLX_ATOM_NODE* pin, const std::function<bool(const NLX_ATOM_ITERM*)>* reroute = nullptr)
  {
    if (!pin->is_modifiable()) return remove_rerouting(pin);
    if (used.empty()) read_used();
    const std::vector<NLX_ATOM_ITERM*> ins = pin->iterms();
    NLX_ATOM_ITERM* input = ins.empty() ? nullptr : ins.front();
    NLX_ATOM_OTERM* source = input ? input->get_source(NLX_TRAVERSE_LOCAL) : nullptr;
    const std::vector<NLX_ATOM_OTERM*> outs = pin->oterms();
    // Only the plain case: one input driven by an atom, one output feeding
    // atoms (no block ports between), routed on this die.
    if (!source || outs.size() != 1 || source != input->get_source(NLX_TRAVERSE_FLATTEN) ||
        source->get_my_node()->is_port() || source->get_my_node()->is_hierarchical())
      return remove_rerouting(pin);
    NLX_ATOM_OTERM* out = outs.front();
    std::vector<NLX_ATOM_ITERM*> fanouts;
    for (NLX_ATOM_ITERM* port : out->fanout(NLX_TRAVERSE_LOCAL)) {
      if (port->get_my_node()->is_port() || port->get_my_node()->is_hierarchical() || port->is_global())
        return remove_rerouting(pin);
      fanouts.push_back(port);
    }
    const int32_t pin_root = rt.find_source_record(out);
    const int32_t driver_root = rt.find_source_record(source);
    std::vector<int32_t> heads;
    const int32_t cell_out = rt.raw_first_child(pin_root);
    if (pin_root < 0 || driver_root < 0 || !rt.is_routing_element(cell_out) || !branches(pin_root, heads))
      return remove_rerouting(pin);
    const auto [px, py] = graph.element(rt.element_node_id(cell_out)).get_end_xy();
    std::vector<SEED> seeds;
    if (!seeds_near(driver_root, px, py, seeds)) return remove_rerouting(pin);
    ++stats.pins;

    // Each branch joined where a search reaches its first wire.
    {
      NLX_RE_ROUTING_MODIFIER mod(rt, "dnc_join_vpin_routing");
      for (int32_t head : heads) {
        const uint32_t target = rt.element_node_id(head);
        auto [path, from] = search(seeds, target);
        if (path.empty()) {
          ++stats.branches_left;
          continue;
        }
        int32_t at = from;
        int32_t delay = 0;
        for (const SEED& s : seeds)
          if (s.record == from) delay = s.arrival;
        for (size_t k = 0; k + 1 < path.size(); ++k) {
          at = mod.append_child(at, path[k]);
          mark_used(path[k]);
          delay += graph.delay(path[k]).max;
          if (distance_to(path[k], px, py) <= radius) seeds.push_back({path[k], at, delay});
        }
        if (!mod.move_tree_under(at, head)) PLEK_INTERNAL_ERROR("vpin join: branch move");
        ++stats.branches_joined;
        // The joined branch's wires near the pin serve the next branches.
        delay += graph.delay(target).max;
        seeds.push_back({target, head, delay});
      }
    }

    // The sinks: those whose routes now hang under the driver keep them;
    // the others are routed again from the driver.
    const bool input_inverted = input->is_inverted();
    LUR& engine = lur.engine();
    for (NLX_ATOM_ITERM* port : fanouts) {
      const bool invert = port->is_inverted() != input_inverted;
      const auto& records = rt.find_sink_records(port);
      bool kept = !records.empty() && !(reroute && (*reroute)(port));
      for (int32_t r : records)
        if (r < 0 || rt.get_root(r) != driver_root) kept = false;
      lur.disconnect(port, !kept);
      if (!engine.connect_to_driver(source, port, invert, NLX_GLOBAL_NONE))
        PLEK_INTERNAL_ERROR("wirelut fanout connect");
      if (kept && engine.keep_routing(port)) {
        if (const auto [at, fresh] = last_kept.try_emplace(port, true); fresh || !at->second) {
          at->second = true;
          stats.kept.push_back(port);
        }
      } else {
        last_kept[port] = false;
        ++stats.connections_rerouted;
      }
    }
    lur.disconnect(input, true);
    lur.delete_atom(pin);
    return true;
  }
};

DNC_VPIN_JOINER::DNC_VPIN_JOINER()
{
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_RE_ROUTING* rt = env ? env->get_routing() : nullptr;
  const DEV_DIE_INFO* die = dev_current_die();
  const RGV_ROUTE_GRAPH* graph = die && die->get_rgv_die_info() ? die->get_rgv_die_info()->get_route_graph() : nullptr;
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (rt && graph && lur) m = std::make_unique<IMPL>(*rt, *graph, *lur);
}

DNC_VPIN_JOINER::~DNC_VPIN_JOINER() = default;

bool DNC_VPIN_JOINER::remove(NLX_ATOM_NODE* pin) { return m ? m->remove(pin) : remove_wirelut(pin); }

bool DNC_VPIN_JOINER::remove(NLX_ATOM_NODE* pin, const std::function<bool(const NLX_ATOM_ITERM*)>& reroute)
{
  return m ? m->remove(pin, &reroute) : remove_wirelut(pin);
}

void DNC_VPIN_JOINER::count_routed_again(const NLX_ATOM_NODE* cell)
{
  if (!m) return;
  for (NLX_ATOM_OTERM* o : cell->oterms())
    for (NLX_ATOM_ITERM* t : o->fanout(NLX_TRAVERSE_FLATTEN)) {
      ++m->stats.connections_rerouted;
      m->stats.routed_again_later.push_back(t);
    }
}

VPIN_JOIN_STATS DNC_VPIN_JOINER::stats() const
{
  if (!m) return VPIN_JOIN_STATS{};
  VPIN_JOIN_STATS out = m->stats;
  std::sort(out.routed_again_later.begin(), out.routed_again_later.end());
  out.routed_again_later.erase(std::unique(out.routed_again_later.begin(), out.routed_again_later.end()),
                               out.routed_again_later.end());
  // A sink kept and routed again later stays on the list (the critical
  // ones among them are routed again after the timing step as the kept
  // ones are); it is counted as routed again.
  boost::unordered_flat_set<const NLX_ATOM_ITERM*> listed;
  std::erase_if(out.kept, [&](const NLX_ATOM_ITERM* t) { return !listed.insert(t).second; });
  for (const auto& [t, kept] : m->last_kept)
    if (!kept) out.routed_again_later.push_back(t);
  std::sort(out.routed_again_later.begin(), out.routed_again_later.end());
  out.routed_again_later.erase(std::unique(out.routed_again_later.begin(), out.routed_again_later.end()),
                               out.routed_again_later.end());
  out.connections_kept = size_t(std::count_if(out.kept.begin(), out.kept.end(), [&](const NLX_ATOM_ITERM* t) {
    return !std::binary_search(out.routed_again_later.begin(), out.routed_again_later.end(), t);
  }));
  return out;
}

void DNC_VPIN_JOINER::release_search_state()
{
  if (!m) return;
  m->labels.reset();
  m->label_count = 0;
  std::vector<IMPL::ENTRY>().swap(m->heap);
}

namespace {

// Per capture clock, the worst setup slack and the span from there to the
// slack of an empty path (about the period): the scale the flow's
// timing-driven placement and routing read a connection's criticality on.
struct KEPT_CLOCK_SCALE {
  int32_t wns = 0;
  double span = 1;
};

std::map<int32_t, KEPT_CLOCK_SCALE> kept_clock_scales(KEM_NETLIST* kem)
{
  std::map<int32_t, KEPT_CLOCK_SCALE> out;
  WIV_CLOCK_UTIL clocks(kem);
  for (const auto& [domain, values] : sta_get_wns_map(kem)) {
    if (!sta_is_valid_slack(values.worst_slack) || values.worst_slack >= STA_INFINITE_SLACK) continue;
    KEPT_CLOCK_SCALE s;
    s.wns = values.worst_slack;
    s.span = double(std::max<int64_t>(1, int64_t(clocks.get_period(domain.clock_id)) - values.worst_slack));
    out[domain.clock_id] = s;
  }
  return out;
}

// 1 - (s - W) / (P - W) over the clocks capturing paths through the
// connection (`slacks`: its timing node's worst setup slack per clock
// domain), the largest (0 when none times it).
double kept_criticality(const std::vector<STA_DOMAIN_SLACK>& slacks, const std::map<int32_t, KEPT_CLOCK_SCALE>& scales)
{
  double best = 0;
  for (const STA_DOMAIN_SLACK& s : slacks) {
    if (!sta_is_valid_slack(s.worst_slack) || s.worst_slack >= STA_INFINITE_SLACK) continue;
    auto it = scales.find(s.domain);
    if (it == scales.end()) continue;
    best = std::max(best, 1.0 - double(int64_t(s.worst_slack) - it->second.wns) / it->second.span);
  }
  return std::clamp(best, 0.0, 1.0);
}

}  // namespace

DNC_KEPT_REROUTE dnc_reroute_critical_kept_connections(const std::vector<NLX_ATOM_ITERM*>& kept)
{
  DNC_KEPT_REROUTE out;
  TREN_ENV* env = TREN_ENV::get_env();
  TREN_WIV_UTILITY* wiv = env ? env->get_wiv_utility_or_create_if_necessary(0, 2, 5) : nullptr;
  if (!wiv || !wiv->get_kem_netlist()) {
    out.why = "the design has no timing";
    return out;
  }
  // The kept routes run through the pin's place, which the split chose for
  // the crossing as a whole: a kept connection on a failing path is routed
  // again from its driver, weighed by how near its slack lies to the worst.
  // So is one on the design's critical paths when the design meets its
  // period (criticality, on the flow's scale, at least ini
  // dnc_merge_kept_route_reroute_criticality percent, 90): left as they
  // were, the kept routes of a design that met its period made its critical
  // path up to 1.8 times the flat compile's. Rerouted, the next paths become
  // the critical ones, so this goes in rounds (ini
  // dnc_merge_kept_route_reroute_rounds, 8) until no kept connection is
  // critical.
  const int32_t limit = cfg_get_int_value("dnc_merge_kept_route_reroute_slack_ps", 0);
  const double least = std::clamp(cfg_get_int_value("dnc_merge_kept_route_reroute_criticality", 90), 0, 101) / 100.0;
  const int rounds = std::clamp(cfg_get_int_value("dnc_merge_kept_route_reroute_rounds", 8), 1, 100);
  PLEK_ECO_LUR* eco = PLEK_ECO_LUR::get_instance();
  LUR& engine = eco->engine();
  LUR_IMPLEMENT_ARGS& args = eco->implement_args();
  // At most ini dnc_merge_kept_route_reroute_percent (30) percent of the
  // kept connections, the worst first: on a design that fails everywhere
  // (the generated 20k-LUT design, -392 ns) nearly every kept connection
  // fails, and rerouting them all (2,432), each searched as critical, built
  // router records beside the timing netlist (the merge's peak 362 -> 429
  // MB) for a few hundred picoseconds more than the worst 30%.
  const double share = std::clamp(cfg_get_int_value("dnc_merge_kept_route_reroute_percent", 30), 0, 100) / 100.0;
  size_t budget = size_t(std::ceil(share * double(kept.size())));
  std::vector<bool> done(kept.size(), false);
  struct CANDIDATE {
    int32_t slack;
    float criticality;
    size_t index;
  };
  for (int round = 0; round < rounds && budget > 0; ++round) {
    const int32_t worst = design_worst_setup_slack();
    if (worst == INT32_MAX) break;
    const std::map<int32_t, KEPT_CLOCK_SCALE> scales = kept_clock_scales(wiv->get_kem_netlist());
    // The kept connections' slacks read with the domains' relationships
    // worked out once for the round (a map per connection cost more).
    const STA_SLACK_READER reader(*get_timing_netlist(true));
    std::vector<STA_DOMAIN_SLACK> slacks;
    std::vector<CANDIDATE> chosen;
    for (size_t i = 0; i < kept.size(); ++i) {
      NLX_ATOM_ITERM* t = kept[i];
      if (done[i] || !engine.is_alive(t) || !t->get_source(NLX_TRAVERSE_FLATTEN)) continue;
      // One look at the connection's slacks per clock domain serves both its
      // worst slack and its criticality.
      const KEM_NODE* node = iterm_timing_node(t);
      if (!node) continue;
      reader.slacks(node, slacks);
      if (slacks.empty()) continue;
      int32_t slack = INT32_MAX;
      for (const STA_DOMAIN_SLACK& s : slacks) slack = std::min(slack, s.worst_slack);
      if (slack == PLEK_NO_SLACK) continue;
      const double critical = kept_criticality(slacks, scales);
      const bool failing = slack < limit && worst < limit;
      if (!failing && critical < least) continue;
      const double weight =
          failing ? std::max(critical, std::clamp(double(slack - limit) / double(worst - limit), 0.0, 1.0)) : critical;
      chosen.push_back({slack, float(weight), i});
    }
    std::stable_sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) { return a.slack < b.slack; });
    chosen.resize(std::min(chosen.size(), budget));
    if (chosen.empty()) break;
    const LUR_CHECKPOINT_ID checkpoint = engine.get_checkpoint_id();
    for (const CANDIDATE& c : chosen) {
      args.criticalities[kept[c.index]] = c.criticality;
      engine.reroute(kept[c.index]);
      done[c.index] = true;
    }
    budget -= chosen.size();
    args.aggressive_routability = true;
    args.report_no_routes = false;
    args.do_placement = false;
    LUR_RESULT result;
    eco->legalize(result);
    for (const CANDIDATE& c : chosen) args.criticalities.erase(kept[c.index]);
    if (result.status != LUR_IMPLEMENT_SUCCESS) {
      engine.restore_checkpoint(checkpoint);
      out.why = safe_format("the legalisation failed ({})", lur_implement_status_text(result.status));
      out.restored = true;
      break;
    }
    // The round's reroutes went through the edit engine, which marked the
    // atoms they changed: the timing is brought up to date with those alone
    // (analysing the whole design again each round was most of this step).
    wiv->get_kem_netlist()->update_timing();
    // A kept route stays where the reroute finds nothing faster: when the
    // design's worst setup slack came out worse than with the round's kept
    // routes, they come back whole and the rounds end.
    if (const int32_t after = design_worst_setup_slack(); after != INT32_MAX && after < worst) {
      engine.restore_checkpoint(checkpoint);
      out.why = safe_format(
          "the reroute of {} kept connection(s) made the worst setup slack worse ({} -> {} ps); "
          "their kept routes stay",
          chosen.size(), worst, after);
      out.restored = true;
      out.undone += chosen.size();
      break;
    }
    out.rerouted += chosen.size();
    ++out.rounds;
  }
  return out;
}

}  // namespace PLEK_ECO_DNC
