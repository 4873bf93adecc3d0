// Queries of the analysis: node and design slacks, corners, timing paths.
#include <fmt/format.h>
#include <algorithm>
#include <map>

#include "cfg/cfg.h"
#include "gen/gen_threads.h"
#include "msg/msg.h"
#include "timing/sta_held.h"
#include "timing/sta_summary.h"
#include "timing_internal.h"

namespace {

// Answers questions about a netlist's timing: slacks of nodes and of the whole design, arrival and
// required times, the corner in use and the worst paths. Queries bring the netlist up to date
// first and then read the arrival and required tags of its shared data; those needing required
// times at nodes also finish these before reading. Design results come from per-endpoint shares
// held in tallies per capture domain, so that after a small change only touched endpoints are
// worked out again. Path queries instead gather one candidate per endpoint and clock pair, rank
// them, and walk back through the arcs only for the ones they report.
KEM_NETLIST* current() { return KEM_MANAGER::get()->get_kem_netlist(); }

// The node's netlist, brought up to date; null when the node is null or was
// removed by the update.
KEM_NETLIST* prepare(const KEM_NODE* node)
{
  if (!node || !node->get_netlist()) return nullptr;
  KEM_NETLIST* nl = node->get_netlist();
  nl->update_timing();
  // Asked only after the update, because the update itself can free the node; this relies on a
  // freed node object still being readable.
  return node->is_free() ? nullptr : nl;
}

// A tag's key is the domain id shifted left by one, with the low bit set for a clock tag. Domain 3
// has its data tag under key 6 and its clock tag under key 7. Null means no data launched by that
// domain reaches the node.
const STA_ARR_TAG* find_data(const STA_ARR_TAGS& tags, uint32_t domain)
{
  for (const STA_ARR_TAG& t : tags)
    if (t.key == domain << 1) return &t;
  return nullptr;
}
const STA_ARR_TAG* find_clock(const STA_ARR_TAGS& tags, uint32_t domain)
{
  for (const STA_ARR_TAG& t : tags)
    if (t.key == (domain << 1 | 1u)) return &t;
  return nullptr;
}

WIV_INCR_WNS_DOMAIN key_of(const STA_DOMAIN& d) { return WIV_INCR_WNS_DOMAIN{d.name, int32_t(d.id)}; }

// The capture edge's distance plus the required time, less the latest arrival and the uncertainty.
// With relationship 1000, required 200, latest arrival 900 and uncertainty 30 the slack is 270.
// The sum is kept in 64 bits, so callers clamp it before storing it in 32.
int64_t setup_slack(KEM_NETLIST& nl, const STA_ARR_TAG& data, const STA_DOMAIN& capture, int32_t required)
{
  return sta_relationship(nl, data.domain(), capture.id) + int64_t(required) - data.max - capture.uncertainty;
}
// The mirror of setup_slack: the earliest arrival must come after the required time, and
// uncertainty again lowers the slack. With earliest arrival 120, required 90, hold relationship 0
// and uncertainty 20 the slack is 10.
int64_t hold_slack(KEM_NETLIST& nl, const STA_ARR_TAG& data, const STA_DOMAIN& capture, int32_t required)
{
  return int64_t(data.min) - required - sta_hold_relationship(nl, data.domain(), capture.id) - capture.uncertainty;
}

void merge(WIV_INCR_WNS_MAP& map, const STA_DOMAIN& dom, int64_t slack, bool endpoint)
{
  const int32_t s = sta_clamp_slack(slack);
  auto [it, fresh] = map.try_emplace(key_of(dom));
  WIV_INCR_DOMAIN_VALUES& v = it->second;
  // The first slack of a domain is taken whatever its sign; comparing it with a newly made entry's
  // initial value could lose a positive slack.
  if (fresh || s < v.worst_slack) v.worst_slack = s;
  if (endpoint && s < 0) {
    v.total_negative_slack += s;
    ++v.failing_endpoints;
  }
}

// The endpoint's worst setup and hold slack per capture domain; empty when it
// is no endpoint or no data reaches it.
STA_ENDPOINT_WORSTS endpoint_worsts(KEM_NETLIST& nl, uint32_t id)
{
  KEM_NETLIST_DATA& d = nl.data();
  STA_ENDPOINT_WORSTS worst;
  const KEM_NODE* n = nl.get_node(id);
  if (!sta_is_endpoint(nl, n)) return worst;
  const STA_ARR_TAGS& at = d.arr[id];
  // With no data tag there is nothing to check. Past this line each entry made in `wide` gets at
  // least one slack, because the loops over `at` meet at least one data tag.
  if (std::none_of(at.begin(), at.end(), [](const STA_ARR_TAG& t) { return !t.is_clock(); })) return worst;
  struct WIDE {
    int64_t setup = 0, hold = 0;
    bool has_setup = false, has_hold = false;
  };
  ZTL_SMALL_VECTOR<std::pair<uint32_t, WIDE>, 1> wide;
  // Finds the domain's entry or makes it. The push_back can move the elements, so an iterator from
  // an earlier call must not be used after a new one.
  auto wide_of = [&](uint32_t domain) {
    auto w = std::find_if(wide.begin(), wide.end(), [&](const auto& x) { return x.first == domain; });
    if (w != wide.end()) return w;
    wide.push_back({domain, WIDE()});
    return wide.end() - 1;
  };
  for (KEM_EDGE* e : nl.fanin(n)) {
    if (e->get_kind() != KEM_EDGE_KIND::CHECK || !e->is_for_wiv()) continue;
    for (const STA_ARR_TAG& c : d.arr[e->get_from_node_id()]) {
      if (!c.is_clock()) continue;
      const STA_DOMAIN* cap = sta_domain(nl, c.domain());
      if (!cap) continue;
      // Setup takes the earliest capture clock less the check's delay, hold the latest capture
      // clock plus it. For a clock arriving between 200 and 250, a max delay of 50 and a min delay
      // of 30 give 150 for setup and 280 for hold.
      const int32_t req_setup = sta_add(c.min, -int64_t(e->get_max_delay()));
      const int32_t req_hold = sta_add(c.max, e->get_min_delay());
      auto w = wide_of(cap->id);
      for (const STA_ARR_TAG& t : at) {
        if (t.is_clock()) continue;
        const int64_t s = setup_slack(nl, t, *cap, req_setup);
        const int64_t h = hold_slack(nl, t, *cap, req_hold);
        if (!w->second.has_setup || s < w->second.setup) w->second.setup = s;
        if (!w->second.has_hold || h < w->second.hold) w->second.hold = h;
        w->second.has_setup = w->second.has_hold = true;
      }
    }
  }
  // An output delay acts as a setup check whose required time is minus the delay: relationship
  // 1000, delay 300, latest arrival 600 and no uncertainty leave 100. It gives no hold slack, so
  // has_hold stays false unless a check arc has set it for the same domain.
  if (auto od = d.output_at.find(id); od != d.output_at.end())
    if (const STA_DOMAIN* cap = sta_domain(nl, od->second.domain)) {
      auto w = wide_of(cap->id);
      for (const STA_ARR_TAG& t : at) {
        if (t.is_clock()) continue;
        const int64_t s = setup_slack(nl, t, *cap, -od->second.delay);
        if (!w->second.has_setup || s < w->second.setup) w->second.setup = s;
        w->second.has_setup = true;
      }
    }
  // Clamping waits until the worst value is known, and the has_ flags go along so that a side
  // without a check is not read as slack 0.
  for (const auto& [domain, w] : wide)
    worst.push_back({domain, sta_clamp_slack(w.setup), sta_clamp_slack(w.hold), w.has_setup, w.has_hold});
  return worst;
}

STA_SLACK_TALLY& tally_of(std::vector<STA_SLACK_TALLY>& tallies, uint32_t domain)
{
  // Tallies are indexed by domain id and grow on demand. Growing can move them, so the returned
  // reference is good only until the next call on the same vector. The sum is done in size_t so
  // that the largest 32-bit id does not wrap to 0.
  if (tallies.size() <= domain) tallies.resize(size_t(domain) + 1);
  return tallies[domain];
}

// Takes the endpoint's share out of the tallies and puts `now`, its share
// now, in.
void retake_share(KEM_NETLIST& nl, uint32_t id, STA_ENDPOINT_WORSTS&& now)
{
  KEM_NETLIST_DATA& d = nl.data();
  // The old share is removed with the very values stored when it was added, not with recomputed
  // ones; STA_SLACK_TALLY::remove reports an error for a slack it does not hold.
  auto old = d.endpoint_worst.find(id);
  if (old != d.endpoint_worst.end()) {
    for (const STA_ENDPOINT_WORST& w : old->second) {
      if (w.has_setup) tally_of(d.setup_tally, w.domain).remove(w.setup);
      if (w.has_hold) tally_of(d.hold_tally, w.domain).remove(w.hold);
    }
    d.endpoint_worst.erase(old);
  }
  // A node without a share gets no entry, so endpoint_worst lists only nodes that contribute to a
  // tally.
  if (now.empty()) return;
  for (const STA_ENDPOINT_WORST& w : now) {
    if (w.has_setup) tally_of(d.setup_tally, w.domain).add(w.setup);
    if (w.has_hold) tally_of(d.hold_tally, w.domain).add(w.hold);
  }
  // The move comes last because the loop above still reads `now`.
  d.endpoint_worst.emplace(id, std::move(now));
}

// Retakes the shares of the nodes id(0) .. id(count - 1) in that order. The
// endpoints' worst slacks only read the analysis: with at least ini
// sta_map_threads_least_nodes nodes (4096) they are worked out in runs on
// the worker threads (ini sta_map_threads: 0 the process's worker threads,
// at most 4; 1 on this thread), then taken into the tallies here in order.
template <class ID>
void retake_shares(KEM_NETLIST& nl, size_t count, ID id)
{
  const int asked = cfg_get_int_value("sta_map_threads", 0);
  const size_t least = size_t(std::max(1, cfg_get_int_value("sta_map_threads_least_nodes", 4096)));
  // A positive setting is capped at 64. Zero or a negative one takes the process's worker count,
  // but no more than 4.
  const unsigned threads = asked > 0 ? unsigned(std::min(asked, 64)) : std::min(gen_worker_thread_count(), 4u);
  if (count < least || threads <= 1) {
    for (size_t k = 0; k < count; ++k) {
      const uint32_t n = id(k);
      retake_share(nl, n, endpoint_worsts(nl, n));
    }
    return;
  }
  // Most of the nodes an update touched are no endpoints and held no share:
  // the threads also say which nodes have a share to take out or put in.
  std::vector<STA_ENDPOINT_WORSTS> now(count);
  // Bytes rather than vector<bool>, whose neighbouring elements share storage and could not be
  // written from different threads at once.
  std::vector<uint8_t> share(count, 0);
  const KEM_NETLIST_DATA& d = nl.data();
  // Aims at about four runs per thread, rounded up, so that uneven runs even out. For 5000 nodes
  // and 4 threads a run is 313 nodes, which makes 16 runs, the last covering 4695 to 4999.
  const size_t run = std::max<size_t>(1, (count + size_t(threads) * 4 - 1) / (size_t(threads) * 4));
  gen_run_jobs((count + run - 1) / run,
               [&](size_t r) {
                 // Each job writes only the slots of its own run and merely looks into
                 // endpoint_worst. The tallies and endpoint_worst change only in the loop after
                 // the jobs, on the calling thread.
                 for (size_t k = r * run; k < std::min(count, (r + 1) * run); ++k) {
                   const uint32_t n = id(k);
                   now[k] = endpoint_worsts(nl, n);
                   share[k] = !now[k].empty() || d.endpoint_worst.contains(n);
                 }
               },
               threads);
  for (size_t k = 0; k < count; ++k)
    if (share[k]) retake_share(nl, id(k), std::move(now[k]));
}

bool same_domain(const STA_DOMAIN& a, const STA_DOMAIN& b)
{
  // A change in any of these fields makes the stored shares unusable, since slacks depend on the
  // domain's clock values and the maps are keyed by name and id.
  return a.id == b.id && a.alive == b.alive && a.name == b.name && a.period == b.period && a.offset == b.offset &&
         a.uncertainty == b.uncertainty;
}

bool same_domains(const std::vector<STA_DOMAIN>& a, const std::vector<STA_DOMAIN>& b)
{
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_domain);
}

void fill_map(KEM_NETLIST_DATA& d, const std::vector<STA_SLACK_TALLY>& tallies, WIV_INCR_WNS_MAP& map)
{
  map.clear();
  // The index is the domain id, and the two vectors can differ in length: a tally vector reaches
  // only as far as the highest domain that received a slack.
  for (size_t id = 0; id < tallies.size() && id < d.domains.size(); ++id) {
    const STA_SLACK_TALLY& t = tallies[id];
    // A domain in which no endpoint has a slack gets no entry at all, rather than one with slack
    // 0.
    if (t.count.empty()) continue;
    WIV_INCR_DOMAIN_VALUES& v = map[key_of(d.domains[id])];
    // Relies on `count` being ordered by slack and on remove erasing values that have run out, so
    // the first key is the least slack still held.
    v.worst_slack = t.count.begin()->first;
    v.total_negative_slack = t.negative_sum;
    v.failing_endpoints = t.failing;
  }
}

// The design maps: per capture domain the worst endpoint slack, the sum of
// the negative ones and their number. After an incremental analysis only the
// endpoints it touched are looked at again.
void compute_design_maps(KEM_NETLIST& nl)
{
  KEM_NETLIST_DATA& d = nl.data();
  if (d.maps_valid) return;
  sta_refresh_domains(nl);
  // The domains must be refreshed before this comparison. Any difference from those the shares
  // were computed with turns the incremental pass into a full one; a full pass already asked for
  // stays asked for.
  if (!same_domains(d.domains, d.map_domains)) d.maps_full = true;
  d.stats.map_full = d.maps_full;
  if (d.maps_full) {
    // Shares and tallies are cleared together. If old shares stayed, retake_share would try to
    // take their slacks out of empty tallies.
    d.endpoint_worst.clear();
    d.setup_tally.clear();
    d.hold_tally.clear();
    d.map_dirty.clear();
    d.maps_full = false;
    retake_shares(nl, nl.get_node_count(), [](size_t k) { return uint32_t(k); });
    d.stats.map_endpoints = nl.get_node_count();
  } else {
    // Sorting puts repeats side by side for unique, so a node touched several times is worked out
    // and counted once, and the order of work does not depend on the order of touching.
    std::sort(d.map_dirty.begin(), d.map_dirty.end());
    d.map_dirty.erase(std::unique(d.map_dirty.begin(), d.map_dirty.end()), d.map_dirty.end());
    retake_shares(nl, d.map_dirty.size(), [&d](size_t k) { return d.map_dirty[k]; });
    d.stats.map_endpoints = d.map_dirty.size();
    d.map_dirty.clear();
  }
  // Remembers the domains these shares were computed with, for the comparison on the next call.
  d.map_domains = d.domains;
  fill_map(d, d.setup_tally, d.setup_map);
  fill_map(d, d.hold_tally, d.hold_map);
  // The tallies are filled for both analyses; one that is switched off is hidden only here, by an
  // empty map.
  if (!d.long_paths) d.setup_map.clear();
  if (!d.short_paths) d.hold_map.clear();
  d.maps_valid = true;
}

}  // namespace

// ------------------------------------------------------------ tallies

void STA_SLACK_TALLY::add(int32_t s)
{
  // Slacks -50, -50 and 20 give counts of 2 and 1, a negative sum of -100 and 2 failing endpoints.
  // Slack 0 does not count as failing.
  ++count[s];
  if (s < 0) {
    negative_sum += s;
    ++failing;
  }
}

void STA_SLACK_TALLY::remove(int32_t s)
{
  auto it = count.find(s);
  if (it == count.end()) MSG_INTERNAL_ERROR::report("a slack the tally never held", "sta_query", __FILE__, __LINE__);
  // Entries must vanish at zero, because fill_map takes the first key as the worst slack. Taking
  // one -50 out of -50, -50 and 20 leaves a sum of -50 and 1 failing endpoint.
  if (--it->second == 0) count.erase(it);
  if (s < 0) {
    negative_sum -= s;
    --failing;
  }
}

// ------------------------------------------------------------ sentinels

bool sta_is_valid_slack(int32_t s) { return s != STA_NO_SLACK && s != STA_NO_VALUE && s != STA_TRIAL_WITHOUT_TIMING; }

// Divides by 1000 and prints three decimals, so -1234 becomes "-1.234"; the sentinel values become
// "Invalid" instead of a number.
std::string sta_format_slack(int32_t s)
{
  if (!sta_is_valid_slack(s)) return "Invalid";
  return fmt::format("{:.3f}", float(s) / 1000.0f);
}

// ------------------------------------------------------------ node queries

WIV_INCR_WNS_MAP sta_get_node_wns_map(const KEM_NODE* node, bool)
{
  WIV_INCR_WNS_MAP map;
  KEM_NETLIST* nl = prepare(node);
  if (!nl) return map;
  // prepare brings arrivals up to date; the required times read below have to be finished
  // separately.
  sta_finish_required(*nl);
  KEM_NETLIST_DATA& d = nl->data();
  if (!d.long_paths) return map;
  const uint32_t id = node->get_id();
  // Pairs each capture domain's required time with each data arrival at the node and keeps the
  // least slack per capture domain. A domain for which sta_domain gives null is left out.
  for (const STA_REQ_TAG& r : d.req[id]) {
    const STA_DOMAIN* cap = sta_domain(*nl, r.domain);
    if (!cap) continue;
    for (const STA_ARR_TAG& t : d.arr[id])
      if (!t.is_clock()) merge(map, *cap, setup_slack(*nl, t, *cap, r.setup), false);
  }
  return map;
}

// Copies what the slack formula needs from the domains into flat tables, so that reading many
// nodes does no lookups per tag. Node reads do not update the analysis again, so a reader must be
// built anew after the netlist or its clocks change.
STA_SLACK_READER::STA_SLACK_READER(KEM_NETLIST& nl) : m_nl(nl)
{
  nl.update_timing();
  sta_finish_required(nl);
  sta_refresh_domains(nl);
  const KEM_NETLIST_DATA& d = nl.data();
  m_long_paths = d.long_paths;
  m_domains = d.domains.size();
  m_alive.assign(m_domains, 0);
  m_uncertainty.assign(m_domains, 0);
  // One row per launch domain and one column per capture domain: with 3 domains, launch 2 and
  // capture 1 sit at index 2 * 3 + 1 = 7.
  m_relationship.assign(m_domains * m_domains, 0);
  for (size_t c = 0; c < m_domains; ++c) {
    const STA_DOMAIN* cap = sta_domain(nl, uint32_t(c));
    // The column stays 0 for such a domain, which does no harm as m_alive keeps each_setup_slack
    // from using it.
    if (!cap) continue;
    m_alive[c] = 1;
    m_uncertainty[c] = cap->uncertainty;
    for (size_t l = 0; l < m_domains; ++l)
      m_relationship[l * m_domains + c] = sta_relationship(nl, uint32_t(l), uint32_t(c));
  }
}

// Calls fn with the capture domain and clamped slack for each pair of required tag and data tag,
// so one domain can come up several times. False means the node cannot be read here: null, freed,
// of another netlist, or setup analysis is off. True does not promise that fn was called.
template <typename FN>
bool STA_SLACK_READER::each_setup_slack(const KEM_NODE* node, FN&& fn) const
{
  if (!node || node->get_netlist() != &m_nl || node->is_free() || !m_long_paths) return false;
  const KEM_NETLIST_DATA& d = m_nl.data();
  const uint32_t id = node->get_id();
  for (const STA_REQ_TAG& r : d.req[id]) {
    const uint32_t c = r.domain;
    if (c >= m_domains || !m_alive[c]) continue;
    for (const STA_ARR_TAG& t : d.arr[id]) {
      if (t.is_clock()) continue;
      const uint32_t l = t.domain();
      // A launch domain outside the table counts as relationship 0 instead of reading past the
      // end.
      const int64_t relationship = l < m_domains ? m_relationship[size_t(l) * m_domains + c] : 0;
      fn(c, sta_clamp_slack(relationship + int64_t(r.setup) - t.max - m_uncertainty[c]));
    }
  }
  return true;
}

void STA_SLACK_READER::slacks(const KEM_NODE* node, std::vector<STA_DOMAIN_SLACK>& out) const
{
  // The same slacks as sta_get_node_wns_map, merged the same way (the least
  // clamped slack per domain).
  out.clear();
  // The false return needs no check: `out` is already empty, which is the answer for a node that
  // cannot be read.
  each_setup_slack(node, [&](uint32_t c, int32_t s) {
    auto it = std::find_if(out.begin(), out.end(), [&](const STA_DOMAIN_SLACK& e) { return e.domain == int32_t(c); });
    if (it == out.end())
      out.push_back({int32_t(c), s});
    else if (s < it->worst_slack)
      it->worst_slack = s;
  });
}

int32_t STA_SLACK_READER::worst_setup_slack(const KEM_NODE* node) const
{
  bool found = false;
  int32_t worst = INT32_MAX;
  each_setup_slack(node, [&](uint32_t, int32_t s) {
    worst = std::min(worst, s);
    found = true;
  });
  // The flag tells a node without any slack from one whose slack really is the largest value.
  return found ? worst : STA_NO_SLACK;
}

// Gives one of two sentinels when there is no slack: STA_NO_SLACK when the node cannot be used,
// STA_NO_VALUE when hold analysis is off or no pair of required time and data arrival exists.
// Callers must test for both.
int32_t sta_get_node_worst_hold_slack(const KEM_NODE* node, bool)
{
  if (!node) return STA_NO_SLACK;
  KEM_NETLIST* nl = prepare(node);
  if (!nl) return STA_NO_SLACK;
  sta_finish_required(*nl);
  KEM_NETLIST_DATA& d = nl->data();
  if (!d.short_paths) return STA_NO_VALUE;
  const uint32_t id = node->get_id();
  bool found = false;
  int64_t worst = 0;
  for (const STA_REQ_TAG& r : d.req[id]) {
    const STA_DOMAIN* cap = sta_domain(*nl, r.domain);
    if (!cap) continue;
    for (const STA_ARR_TAG& t : d.arr[id]) {
      if (t.is_clock()) continue;
      const int64_t h = hold_slack(*nl, t, *cap, r.hold);
      if (!found || h < worst) worst = h;
      found = true;
    }
  }
  return found ? sta_clamp_slack(worst) : STA_NO_VALUE;
}

int32_t sta_get_node_worst_setup_slack(const KEM_NODE* node)
{
  // The least of what sta_get_node_wns_map gives per domain, without building
  // the map: the callers that scan every node of a design (the critical
  // range, the worst path's nodes) spent most of their time on its heap.
  KEM_NETLIST* nl = prepare(node);
  if (!nl) return STA_NO_SLACK;
  sta_finish_required(*nl);
  KEM_NETLIST_DATA& d = nl->data();
  if (!d.long_paths) return STA_NO_SLACK;
  const uint32_t id = node->get_id();
  bool found = false;
  int32_t worst = INT32_MAX;
  for (const STA_REQ_TAG& r : d.req[id]) {
    const STA_DOMAIN* cap = sta_domain(*nl, r.domain);
    if (!cap) continue;
    for (const STA_ARR_TAG& t : d.arr[id])
      if (!t.is_clock()) {
        // Each slack is clamped before the comparison, as merge does, so that the result matches
        // the map's least value.
        worst = std::min(worst, sta_clamp_slack(setup_slack(*nl, t, *cap, r.setup)));
        found = true;
      }
  }
  return found ? worst : STA_NO_SLACK;
}

int32_t sta_get_term_setup_slack(KEM_NETLIST& kem, const NLX_ATOM_TERM* term)
{
  return sta_get_node_worst_setup_slack(kem.get_kem_node_from_term(term));
}

// Folds the two sentinels of sta_get_node_worst_hold_slack into STA_NO_SLACK, so callers of the
// term queries have a single value to test.
int32_t sta_get_term_hold_slack(KEM_NETLIST& kem, const NLX_ATOM_TERM* term)
{
  const KEM_NODE* n = kem.get_kem_node_from_term(term);
  if (!n) return STA_NO_SLACK;
  const int32_t h = sta_get_node_worst_hold_slack(n, true);
  return h == STA_NO_VALUE ? STA_NO_SLACK : h;
}

// The arrival is the raw tag value for one launch domain, without relationship or uncertainty. A
// negative launch id or a domain that does not reach the node gives STA_NO_SLACK.
int32_t sta_get_node_max_arrival(const KEM_NODE* node, int32_t launch)
{
  KEM_NETLIST* nl = prepare(node);
  if (!nl || launch < 0) return STA_NO_SLACK;
  const STA_ARR_TAG* t = find_data(nl->data().arr[node->get_id()], uint32_t(launch));
  return t ? t->max : STA_NO_SLACK;
}

int32_t sta_get_node_min_arrival(const KEM_NODE* node, int32_t launch)
{
  KEM_NETLIST* nl = prepare(node);
  if (!nl || launch < 0) return STA_NO_SLACK;
  const STA_ARR_TAG* t = find_data(nl->data().arr[node->get_id()], uint32_t(launch));
  return t ? t->min : STA_NO_SLACK;
}

// Returns the propagated required time before the clock relationship is added and the uncertainty
// taken off, so subtracting an arrival from it does not yet give the slack.
int32_t sta_get_node_setup_required(const KEM_NODE* node, int32_t capture)
{
  KEM_NETLIST* nl = prepare(node);
  if (!nl || capture < 0) return STA_NO_SLACK;
  sta_finish_required(*nl);
  for (const STA_REQ_TAG& r : nl->data().req[node->get_id()])
    if (r.domain == uint32_t(capture)) return r.setup;
  return STA_NO_SLACK;
}

int32_t sta_get_node_hold_required(const KEM_NODE* node, int32_t capture)
{
  KEM_NETLIST* nl = prepare(node);
  if (!nl || capture < 0) return STA_NO_SLACK;
  sta_finish_required(*nl);
  for (const STA_REQ_TAG& r : nl->data().req[node->get_id()])
    if (r.domain == uint32_t(capture)) return r.hold;
  return STA_NO_SLACK;
}

// Earliest and latest arrival from the first clock tag found; when several clocks reach the node,
// the others are not reported.
std::optional<std::pair<int32_t, int32_t>> sta_get_clock_arrival(const KEM_NODE* node)
{
  KEM_NETLIST* nl = prepare(node);
  if (!nl) return std::nullopt;
  for (const STA_ARR_TAG& t : nl->data().arr[node->get_id()])
    if (t.is_clock()) return std::make_pair(t.min, t.max);
  return std::nullopt;
}

bool sta_is_node_in_clock_network(const KEM_NODE* node)
{
  KEM_NETLIST* nl = prepare(node);
  if (!nl) return false;
  // The flags alone are enough, so such a pin counts even when no clock arrives at it. Other nodes
  // count only if a clock tag reaches them.
  if (node->get_flags() & (KEM_NODE_FLAG_CLOCK_PIN | KEM_NODE_FLAG_CLOCK_SOURCE | KEM_NODE_FLAG_CLOCK_THROUGH_IN |
                           KEM_NODE_FLAG_CLOCK_THROUGH_OUT))
    return true;
  for (const STA_ARR_TAG& t : nl->data().arr[node->get_id()])
    if (t.is_clock()) return true;
  return false;
}

// ------------------------------------------------------------ design queries

WIV_INCR_WNS_MAP sta_get_wns_map(KEM_NETLIST* kem)
{
  if (!kem) return {};
  kem->update_timing();
  // Must follow update_timing, which settles the arrivals the maps are built from. The map is
  // returned by value, so the caller's copy does not follow later changes.
  compute_design_maps(*kem);
  return kem->data().setup_map;
}

// Completes a full propagation that was put off, and returns false if none is held. Unlike the map
// queries it does not call update_timing.
bool sta_finish_held_propagation(KEM_NETLIST& kem)
{
  KEM_NETLIST_DATA& d = kem.data();
  if (!d.full_held) return false;
  // The domains were refreshed when the propagation was held; the maps
  // would refresh them again (reading the design) were they stale.
  if (d.domains_dirty)
    MSG_INTERNAL_ERROR::report("a held propagation over stale domains", "sta_query", __FILE__, __LINE__);
  // The maps read the arrivals this propagation produces, so the two calls cannot change places.
  sta_full_propagate_now(kem);
  compute_design_maps(kem);
  return true;
}

WIV_INCR_WNS_MAP sta_get_hold_wns_map(KEM_NETLIST* kem)
{
  if (!kem) return {};
  kem->update_timing();
  compute_design_maps(*kem);
  return kem->data().hold_map;
}

int32_t sta_get_design_wns(KEM_NETLIST* kem)
{
  // Starting from 0 means a design that meets timing reports 0, not its positive margin: worst
  // slacks of -120 and 40 give -120, while 40 and 75 give 0.
  int32_t wns = 0;
  for (const auto& [dom, v] : sta_get_wns_map(kem)) wns = std::min(wns, v.worst_slack);
  return wns;
}

int64_t sta_get_design_tns(KEM_NETLIST* kem)
{
  int64_t tns = 0;
  // Sums over capture domains, so an endpoint that fails against two capture clocks adds to the
  // total twice.
  for (const auto& [dom, v] : sta_get_wns_map(kem)) tns += v.total_negative_slack;
  return tns;
}

// ------------------------------------------------------------ corners and updates

bool sta_set_corners_for_analysis(KEM_NETLIST& kem, const std::vector<KEM_TIMING_MODEL>& models,
                                  const std::vector<STA_DO_LONG_OR_SHORT_PATH_ANALYSIS>& analyses, std::string* error)
{
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  // All checks come before the first change, so a failed call leaves the corner and analysis
  // settings as they were.
  if (models.empty()) return fail("no timing model to analyse");
  if (models.size() != analyses.size())
    return fail(fmt::format("{} timing models but {} analysis settings", models.size(), analyses.size()));
  // Only the first model and its setting take effect; further entries matter just for the size
  // check above.
  KEM_CORNER* corner = kem.get_corner_manager()->find_corner(models.front());
  if (!corner) return fail(fmt::format("unknown timing corner '{}'", models.front().get_debug_string()));
  const int a = analyses.front();
  if (a < 1 || a > 3) return fail(fmt::format("analysis setting {} is not 1, 2 or 3", a));
  kem.get_corner_manager()->change_corner(corner);
  // The setting is a set of bits, so one value can switch on long paths, short paths or both.
  kem.set_analysis((a & STA_LONG_PATH_ANALYSIS) != 0, (a & STA_SHORT_PATH_ANALYSIS) != 0);
  if (error) error->clear();
  return true;
}

bool sta_set_corners_for_analysis(const std::vector<KEM_TIMING_MODEL>& models,
                                  const std::vector<STA_DO_LONG_OR_SHORT_PATH_ANALYSIS>& analyses, std::string* error)
{
  KEM_NETLIST* kem = current();
  if (!kem) {
    if (error) *error = "No KEM netlist!";
    return false;
  }
  return sta_set_corners_for_analysis(*kem, models, analyses, error);
}

void sta_full_update_timing(KEM_NETLIST& kem, bool restore_default_corner)
{
  // Corner and analysis settings are restored before the update so that it already runs with them.
  if (restore_default_corner) {
    kem.get_corner_manager()->change_corner(kem.get_corner_manager()->get_default_corner());
    kem.set_analysis(true, true);
  }
  kem.full_update_timing();
}

void sta_full_update_timing(bool restore_default_corner)
{
  if (KEM_NETLIST* kem = current()) sta_full_update_timing(*kem, restore_default_corner);
}

// The list holds just the current corner, as one corner is analysed at a time.
ZTL_SMALL_VECTOR<KEM_CORNER*, 2> sta_get_corners(KEM_NETLIST& kem)
{
  ZTL_SMALL_VECTOR<KEM_CORNER*, 2> out;
  out.push_back(kem.get_corner_manager()->get_current_corner());
  return out;
}

ZTL_SMALL_VECTOR<KEM_CORNER*, 2> sta_get_corners()
{
  KEM_NETLIST* kem = current();
  return kem ? sta_get_corners(*kem) : ZTL_SMALL_VECTOR<KEM_CORNER*, 2>();
}

// ------------------------------------------------------------ paths

namespace {

// One endpoint seen through one launch and capture pair. `required` already includes relationship
// and uncertainty, so slack is required less arrival for long paths and arrival less required for
// short ones. The fields have no defaults; whoever makes one must set them all.
struct CANDIDATE {
  int64_t slack;
  uint32_t endpoint;
  uint32_t launch;
  uint32_t capture;
  int32_t arrival;
  int32_t required;
};

// Walks back from the endpoint along the arcs that give its arrival.
void trace(KEM_NETLIST& nl, const CANDIDATE& c, bool long_path, STA_PATH& path)
{
  KEM_NETLIST_DATA& d = nl.data();
  uint32_t cur = c.endpoint;
  int32_t target = c.arrival;
  std::vector<STA_PATH_ARC> arcs;
  // Bounding the steps by the node count ends the walk even if the matching arcs form a loop.
  for (uint32_t steps = 0; steps <= nl.get_node_count(); ++steps) {
    KEM_NODE* n = nl.get_node(cur);
    KEM_EDGE* best = nullptr;
    int32_t best_value = 0;
    for (KEM_EDGE* e : nl.fanin(n)) {
      if (!e->is_for_wiv() || e->get_kind() == KEM_EDGE_KIND::CHECK) continue;
      // At a clock pin only launch arcs may be followed.
      if (e->get_kind() != KEM_EDGE_KIND::LAUNCH && n->is_clock_pin()) continue;
      const STA_ARR_TAGS& from = d.arr[e->get_from_node_id()];
      // A launch arc is where clock turns into data, so its source is looked up by clock tag and
      // the source of other arcs by data tag, both for the same launch domain.
      const STA_ARR_TAG* t =
          e->get_kind() == KEM_EDGE_KIND::LAUNCH ? find_clock(from, c.launch) : find_data(from, c.launch);
      if (!t) continue;
      const int32_t base = long_path ? t->max : t->min;
      const int32_t delay = long_path ? e->get_max_delay() : e->get_min_delay();
      // An arc belongs to the path only if it reproduces the arrival exactly. For target 900,
      // sources giving 700 + 200 and 600 + 250 leave only the first, and the walk goes on with
      // target 700.
      if (sta_add(base, delay) != target) continue;
      // When several arcs explain the arrival equally well, canonical node order decides, so the
      // path does not depend on the order of the fanin.
      if (!best || kem_canonical_less(nl.get_node(e->get_from_node_id()), nl.get_node(best->get_from_node_id()))) {
        best = e;
        best_value = base;
      }
    }
    // No arc explains the arrival, so the path starts at this node. launch_clock_arrival is then
    // left as it was, since only a launch arc sets it.
    if (!best) break;
    arcs.push_back({best->get_from_node_id(), cur, long_path ? best->get_max_delay() : best->get_min_delay()});
    cur = best->get_from_node_id();
    target = best_value;
    if (best->get_kind() == KEM_EDGE_KIND::LAUNCH) {
      path.launch_clock_arrival = best_value;
      break;
    }
  }
  // The arcs were gathered from the endpoint backwards; callers get them from source to endpoint.
  std::reverse(arcs.begin(), arcs.end());
  path.src_node = nl.get_node(cur);
  path.arcs = std::move(arcs);
}

}  // namespace

namespace {

bool is_analysis_type(int type)
{
  return type == STA_ANALYSIS_SETUP || type == STA_ANALYSIS_HOLD || type == STA_ANALYSIS_RECOVERY ||
         type == STA_ANALYSIS_REMOVAL;
}

// True for the checks on latest arrival. An unknown type also gives false and would pass for a
// short path, so is_analysis_type has to be asked first.
bool is_long_path(int type) { return type == STA_ANALYSIS_SETUP || type == STA_ANALYSIS_RECOVERY; }

// The checks of one analysis, brought up to date: one candidate per
// endpoint and (launch, capture) pair, the worst of its checks. False when
// the analysis does not run (another type, long or short paths off, no
// paths asked for, corners other than the current one).
bool collect_candidates(KEM_NETLIST& kem, const STA_GET_TIMING_PATHS_PARAMS& p, std::vector<CANDIDATE>* cands)
{
  const int type = p.analysis_type;
  // Tested before the update, so an unknown type costs no analysis.
  if (!is_analysis_type(type)) return false;
  kem.update_timing();
  KEM_NETLIST_DATA& d = kem.data();
  const bool long_path = is_long_path(type);
  const bool async = type == STA_ANALYSIS_RECOVERY || type == STA_ANALYSIS_REMOVAL;
  if ((long_path && !d.long_paths) || (!long_path && !d.short_paths) || p.npaths <= 0) return false;
  KEM_CORNER* corner = kem.get_corner_manager()->get_current_corner();
  if (!p.corners.empty() && std::find(p.corners.begin(), p.corners.end(), corner) == p.corners.end()) return false;
  sta_refresh_domains(kem);

  for (uint32_t id = 0; id < kem.get_node_count(); ++id) {
    const KEM_NODE* n = kem.get_node(id);
    if (!sta_is_endpoint(kem, n)) continue;
    // An index rather than an iterator, since push_back can move the elements. It limits the
    // search for duplicates to this endpoint's candidates.
    const size_t first = cands->size();
    // An output delay: a setup check against its clock's capture edge.
    if (auto od = d.output_at.find(id); od != d.output_at.end() && long_path && !async)
      if (const STA_DOMAIN* cap = sta_domain(kem, od->second.domain);
          cap && (!p.to_clock_id || *p.to_clock_id == int32_t(cap->id)))
        for (const STA_ARR_TAG& t : d.arr[id]) {
          if (t.is_clock() || (p.from_clock_id && *p.from_clock_id != int32_t(t.domain()))) continue;
          CANDIDATE cand;
          cand.endpoint = id;
          cand.launch = t.domain();
          cand.capture = cap->id;
          cand.arrival = t.max;
          // Relationship 1000, delay 300 and uncertainty 20 give a required time of 680; an
          // arrival of 700 then has slack -20.
          cand.required = sta_clamp_slack(sta_relationship(kem, t.domain(), cap->id) - int64_t(od->second.delay) -
                                          cap->uncertainty);
          cand.slack = int64_t(cand.required) - t.max;
          cands->push_back(cand);
        }
    for (KEM_EDGE* e : kem.fanin(n)) {
      if (e->get_kind() != KEM_EDGE_KIND::CHECK || !e->is_for_wiv()) continue;
      // Recovery and removal look only at arcs flagged asynchronous, setup and hold only at the
      // others.
      if (((e->get_flags() & KEM_EDGE_FLAG_ASYNC) != 0) != async) continue;
      for (const STA_ARR_TAG& c : d.arr[e->get_from_node_id()]) {
        if (!c.is_clock()) continue;
        const STA_DOMAIN* cap = sta_domain(kem, c.domain());
        if (!cap || (p.to_clock_id && *p.to_clock_id != int32_t(cap->id))) continue;
        for (const STA_ARR_TAG& t : d.arr[id]) {
          if (t.is_clock() || (p.from_clock_id && *p.from_clock_id != int32_t(t.domain()))) continue;
          CANDIDATE cand;
          cand.endpoint = id;
          cand.launch = t.domain();
          cand.capture = cap->id;
          if (long_path) {
            const int32_t req = sta_add(c.min, -int64_t(e->get_max_delay()));
            cand.arrival = t.max;
            cand.required = sta_clamp_slack(sta_relationship(kem, t.domain(), cap->id) + int64_t(req) - cap->uncertainty);
            cand.slack = int64_t(cand.required) - t.max;
          } else {
            cand.arrival = t.min;
            // For hold, uncertainty raises the required time. A latest clock of 250, a delay of
            // 30, relationship 0 and uncertainty 20 give 300, so an earliest arrival of 290 has
            // slack -10.
            cand.required = sta_clamp_slack(int64_t(sta_add(c.max, e->get_min_delay())) +
                                            sta_hold_relationship(kem, t.domain(), cap->id) + cap->uncertainty);
            cand.slack = int64_t(t.min) - cand.required;
          }
          // One candidate per (endpoint, launch, capture): the worst check.
          auto dup = std::find_if(cands->begin() + long(first), cands->end(), [&](const CANDIDATE& x) {
            return x.launch == cand.launch && x.capture == cand.capture;
          });
          // A check can also replace the candidate an output delay made for the same clock pair,
          // if its slack is smaller.
          if (dup == cands->end())
            cands->push_back(cand);
          else if (cand.slack < dup->slack)
            *dup = cand;
        }
      }
    }
  }
  return true;
}

// Worst first: by slack, then the endpoint's canonical order, then the
// launch and capture clocks' names.
bool worse_candidate(KEM_NETLIST& kem, const CANDIDATE& a, const CANDIDATE& b)
{
  const KEM_NETLIST_DATA& d = kem.data();
  if (a.slack != b.slack) return a.slack < b.slack;
  if (a.endpoint != b.endpoint) return kem_canonical_less(kem.get_node(a.endpoint), kem.get_node(b.endpoint));
  // Names rather than ids, so the order does not hang on how the domains happen to be numbered.
  if (a.launch != b.launch) return d.domains[a.launch].name < d.domains[b.launch].name;
  return d.domains[a.capture].name < d.domains[b.capture].name;
}

STA_PATH make_path(KEM_NETLIST& kem, const CANDIDATE& c, int type)
{
  const KEM_NETLIST_DATA& d = kem.data();
  STA_PATH path;
  path.dst_node = kem.get_node(c.endpoint);
  path.src_clock_id = int32_t(c.launch);
  path.dst_clock_id = int32_t(c.capture);
  path.src_clk_name = d.domains[c.launch].name;
  path.dst_clk_name = d.domains[c.capture].name;
  path.analysis_type = type;
  path.slack = sta_clamp_slack(c.slack);
  path.data_arrival = c.arrival;
  path.data_required = c.required;
  // Fills in what the candidate does not know: the source node, the arcs and the launch clock
  // arrival.
  trace(kem, c, is_long_path(type), path);
  return path;
}

}  // namespace

std::unique_ptr<std::vector<STA_PATH>> sta_get_timing_paths(KEM_NETLIST& kem, const STA_GET_TIMING_PATHS_PARAMS& p)
{
  // Null marks an unknown analysis type; a known one that is switched off or finds nothing gives
  // an empty list.
  if (!is_analysis_type(p.analysis_type)) return nullptr;
  auto out = std::make_unique<std::vector<STA_PATH>>();
  std::vector<CANDIDATE> cands;
  if (!collect_candidates(kem, p, &cands)) return out;
  auto worse = [&kem](const CANDIDATE& a, const CANDIDATE& b) { return worse_candidate(kem, a, b); };
  // Asking for 10 paths with 3 candidates keeps 3. Only the kept ones are put in order and traced,
  // which spares the walk back for the rest.
  const size_t keep = size_t(std::min<int64_t>(p.npaths, int64_t(cands.size())));
  std::partial_sort(cands.begin(), cands.begin() + long(keep), cands.end(), worse);
  cands.resize(keep);
  for (const CANDIDATE& c : cands) out->push_back(make_path(kem, c, p.analysis_type));
  return out;
}

std::vector<STA_CLOCK_SUMMARY> sta_get_clock_summaries(KEM_NETLIST& kem, int analysis_type)
{
  std::vector<STA_CLOCK_SUMMARY> out;
  STA_GET_TIMING_PATHS_PARAMS p;
  p.analysis_type = analysis_type;
  std::vector<CANDIDATE> cands;
  if (!collect_candidates(kem, p, &cands)) return out;
  // Per capture clock, each endpoint counts once, with its worst slack over
  // the clocks that launch into it.
  std::map<std::pair<uint32_t, uint32_t>, int32_t> endpoint_worst;
  // Points into `cands`, which must not grow or be reordered while these pointers are in use.
  std::map<uint32_t, const CANDIDATE*> worst_of_clock;
  for (const CANDIDATE& c : cands) {
    const int32_t slack = sta_clamp_slack(c.slack);
    // A slack that lands on a sentinel value would be taken for "no slack", so it is left out of
    // both maps.
    if (!sta_is_valid_slack(slack)) continue;
    auto [it, added] = endpoint_worst.emplace(std::make_pair(c.capture, c.endpoint), slack);
    // An endpoint reached from two launch clocks with slacks -30 and -80 is counted once, with
    // -80.
    if (!added) it->second = std::min(it->second, slack);
    const CANDIDATE*& w = worst_of_clock[c.capture];
    if (!w || worse_candidate(kem, c, *w)) w = &c;
  }
  // The map is ordered by clock id, and so are the summaries. Just one path is traced per clock.
  for (const auto& [clock, worst] : worst_of_clock) {
    STA_CLOCK_SUMMARY s;
    s.clock_id = int32_t(clock);
    s.clock_name = kem.data().domains[clock].name;
    s.worst_path = make_path(kem, *worst, analysis_type);
    s.worst_slack = s.worst_path.slack;
    out.push_back(std::move(s));
  }
  for (const auto& [key, slack] : endpoint_worst) {
    // The search cannot fail: both maps were filled from the same candidates, so each capture
    // clock here already has a summary.
    auto s = std::find_if(out.begin(), out.end(),
                          [&](const STA_CLOCK_SUMMARY& x) { return x.clock_id == int32_t(key.first); });
    s->endpoints += 1;
    if (slack >= 0) continue;
    s->total_negative_slack += slack;
    s->failing_endpoints += 1;
  }
  return out;
}

std::unique_ptr<std::vector<STA_PATH>> sta_get_timing_paths(const STA_GET_TIMING_PATHS_PARAMS& params)
{
  KEM_NETLIST* kem = current();
  // Without a current netlist the result is null, the same as for an unknown analysis type.
  return kem ? sta_get_timing_paths(*kem, params) : nullptr;
}

void sta_get_ilm_kem_nodes(KEM_NETLIST* kem, std::vector<KEM_NODE*>& nodes)
{
  nodes.clear();
  if (!kem) return;
  kem->update_timing();
  std::vector<uint32_t> ids;
  for (uint32_t id = 0; id < kem->get_node_count(); ++id) {
    const KEM_NODE* n = kem->get_node(id);
    // IO and clock source nodes are included whether or not a reported path runs through them.
    if (n && (n->get_flags() & (KEM_NODE_FLAG_IO | KEM_NODE_FLAG_CLOCK_SOURCE))) ids.push_back(id);
  }
  STA_GET_TIMING_PATHS_PARAMS p;
  if (auto paths = sta_get_timing_paths(*kem, p))
    for (const STA_PATH& path : *paths)
      for (const STA_PATH_ARC& a : path.arcs) {
        ids.push_back(a.src_node_id);
        ids.push_back(a.dst_node_id);
      }
  // Neighbouring arcs share a node and paths overlap, so ids repeat; the result lists each node
  // once, in ascending id order.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (uint32_t id : ids) nodes.push_back(kem->get_node(id));
}

std::vector<std::pair<KEM_NODE*, int32_t>> sta_get_crit_range_nodes(KEM_NETLIST* kem, const WIV_INCR_WNS_MAP* map,
                                                                    int32_t range_ps)
{
  std::vector<std::pair<KEM_NODE*, int32_t>> out;
  if (!kem || range_ps < 0) return out;
  kem->update_timing();
  // A map that is null or empty falls back to the design's own setup map.
  const WIV_INCR_WNS_MAP design = map && !map->empty() ? *map : sta_get_wns_map(kem);
  if (design.empty()) return out;
  // Held in 64 bits so that adding the range cannot overflow. Unlike sta_get_design_wns it is not
  // capped at 0: a worst slack of 300 with range 50 selects nodes up to 350, and one of -200
  // selects those up to -150.
  int64_t ref = INT32_MAX;
  for (const auto& [dom, v] : design) ref = std::min<int64_t>(ref, v.worst_slack);
  // Every node read: the analysis brought up to date and the domains'
  // relationships worked out once.
  const STA_SLACK_READER reader(*kem);
  for (uint32_t id = 0; id < kem->get_node_count(); ++id) {
    KEM_NODE* n = kem->get_node(id);
    if (!n) continue;
    const int32_t s = reader.worst_setup_slack(n);
    if (s != STA_NO_SLACK && int64_t(s) <= ref + range_ps) out.emplace_back(n, s);
  }
  // Least slack first, with equal slacks in canonical node order so that the result is repeatable.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : kem_canonical_less(a.first, b.first);
  });
  return out;
}
