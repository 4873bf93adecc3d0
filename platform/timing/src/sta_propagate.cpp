// Levels, loop breaking, clock sources and domains, and the propagation of
// arrival and required times (full and incremental).
#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <numeric>
#include <queue>
#include <thread>

#include "cfg/cfg.h"
#include "gen/gen_threads.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_params.h"
#include "sta_level_frontier.h"
#include "timing/sta_held.h"
#include "timing/timing_rowclock.h"
#include "timing_internal.h"

namespace {

// STA_HOLD_FULL_PROPAGATION_SCOPE and STA_AS_ANALYSED_SCOPE on this thread.
thread_local bool t_hold_full_propagation = false;
thread_local bool t_as_analysed = false;

KEM_NETLIST_DATA& D(KEM_NETLIST& nl) { return nl.data(); }

bool is_level_edge(const KEM_EDGE* e) { return e->get_kind() != KEM_EDGE_KIND::CHECK; }
bool is_live_level_edge(const KEM_EDGE* e) { return is_level_edge(e) && e->is_for_wiv(); }

// ------------------------------------------------------------ levels

// Levels as the longest-path depth over the live level edges (`indeg`: how
// many enter each node), in Kahn's order; false when some node was never
// reached (a loop of live level edges).
bool kahn_levels(KEM_NETLIST& nl, std::vector<uint32_t>& indeg)
{
  KEM_NETLIST_DATA& d = D(nl);
  const uint32_t n = nl.get_node_count();
  std::vector<uint32_t> queue;
  size_t live = 0;
  for (uint32_t id = 0; id < n; ++id) {
    if (nl.get_node(id)) {
      ++live;
      if (indeg[id] == 0) queue.push_back(id);
    }
    d.level[id] = 0;
  }
  for (size_t q = 0; q < queue.size(); ++q) {
    const uint32_t u = queue[q];
    for (KEM_EDGE* e : nl.fanout(nl.get_node(u))) {
      if (!is_live_level_edge(e)) continue;
      const uint32_t w = e->get_to_node_id();
      d.level[w] = std::max(d.level[w], d.level[u] + 1);
      if (--indeg[w] == 0) queue.push_back(w);
    }
  }
  return queue.size() == live;
}

// Strongly connected components over the level edges; edges inside a
// component are cut (canonical: the result does not depend on ids).
void cut_loops(KEM_NETLIST& nl)
{
  KEM_NETLIST_DATA& d = D(nl);
  const uint32_t n = nl.get_node_count();
  constexpr uint32_t UNSET = KEM_NONE;
  std::vector<uint32_t> index(n, UNSET), low(n, 0), comp(n, UNSET);
  std::vector<uint8_t> on_stack(n, 0);
  std::vector<uint32_t> stack;
  struct FRAME {
    uint32_t node;
    uint32_t edge;
  };
  std::vector<FRAME> calls;
  uint32_t counter = 0, comps = 0;
  for (uint32_t root = 0; root < n; ++root) {
    KEM_NODE* rn = nl.get_node(root);
    if (!rn || index[root] != UNSET) continue;
    index[root] = low[root] = counter++;
    stack.push_back(root);
    on_stack[root] = 1;
    calls.push_back({root, rn->get_first_fanout_edge()});
    while (!calls.empty()) {
      FRAME& f = calls.back();
      KEM_EDGE* e = nullptr;
      while (f.edge != KEM_NONE) {
        KEM_EDGE* c = nl.get_edge(f.edge);
        f.edge = c->get_next_fanout_edge();
        if (is_level_edge(c)) {
          e = c;
          break;
        }
      }
      if (e) {
        const uint32_t w = e->get_to_node_id();
        if (index[w] == UNSET) {
          index[w] = low[w] = counter++;
          stack.push_back(w);
          on_stack[w] = 1;
          calls.push_back({w, nl.get_node(w)->get_first_fanout_edge()});
        } else if (on_stack[w]) {
          low[f.node] = std::min(low[f.node], index[w]);
        }
        continue;
      }
      const uint32_t u = f.node;
      calls.pop_back();
      if (!calls.empty()) low[calls.back().node] = std::min(low[calls.back().node], low[u]);
      if (low[u] == index[u]) {
        uint32_t x;
        do {
          x = stack.back();
          stack.pop_back();
          on_stack[x] = 0;
          comp[x] = comps;
        } while (x != u);
        ++comps;
      }
    }
  }
  for (uint32_t id = 0; id < nl.get_edge_count(); ++id) {
    KEM_EDGE* e = nl.get_edge(id);
    if (!e || !is_level_edge(e)) continue;
    if (comp[e->get_from_node_id()] == comp[e->get_to_node_id()]) {
      KEM_INTERNAL::set_edge_flags(e, e->get_flags() | KEM_EDGE_FLAG_LOOP);
      ++d.loop_edges;
    }
  }
}

// Levels are the longest-path depth over the level edges once the loops
// among them are cut. Most netlists have none: a first Kahn's order over all
// level edges then reaches every node and gives the levels, and the search
// for strongly connected components (which would find each node alone and
// cut nothing) is not needed.
void relevel(KEM_NETLIST& nl)
{
  KEM_NETLIST_DATA& d = D(nl);
  const uint32_t n = nl.get_node_count();
  std::vector<uint32_t> indeg(n, 0);
  for (uint32_t id = 0; id < nl.get_edge_count(); ++id)
    if (KEM_EDGE* e = nl.get_edge(id)) {
      KEM_INTERNAL::set_edge_flags(e, e->get_flags() & ~uint32_t(KEM_EDGE_FLAG_LOOP));
      if (is_level_edge(e)) ++indeg[e->get_to_node_id()];
    }
  d.loop_edges = 0;
  if (kahn_levels(nl, indeg)) return;
  cut_loops(nl);
  std::fill(indeg.begin(), indeg.end(), 0);
  for (uint32_t id = 0; id < nl.get_edge_count(); ++id) {
    KEM_EDGE* e = nl.get_edge(id);
    if (e && is_live_level_edge(e)) ++indeg[e->get_to_node_id()];
  }
  kahn_levels(nl, indeg);
}

// Keeps levels topological after adding edge u -> v; false when the graph
// has a cycle (then the caller relevels). Several edges added in one update
// may close a cycle that does not pass u: no level of a DAG reaches the node
// count, and a budget bounds the work either way.
bool raise(KEM_NETLIST& nl, const KEM_EDGE* edge, size_t* budget)
{
  KEM_NETLIST_DATA& d = D(nl);
  const uint32_t u = edge->get_from_node_id(), v = edge->get_to_node_id();
  if (u == v) return false;
  if (d.level[v] > d.level[u]) return true;
  const uint32_t limit = uint32_t(std::min<size_t>(d.live_nodes, KEM_NONE - 1));
  d.level[v] = d.level[u] + 1;
  std::vector<uint32_t> stack{v};
  while (!stack.empty()) {
    const uint32_t x = stack.back();
    stack.pop_back();
    if (d.level[x] >= limit || *budget == 0) return false;
    --*budget;
    for (KEM_EDGE* e : nl.fanout(nl.get_node(x))) {
      if (!is_live_level_edge(e)) continue;
      const uint32_t w = e->get_to_node_id();
      if (w == u) return false;
      if (d.level[w] <= d.level[x]) {
        d.level[w] = d.level[x] + 1;
        stack.push_back(w);
      }
    }
  }
  return true;
}

// ------------------------------------------------------------ clock sources

// An output is a clock source when it drives a clock pin or the clock input
// of a clock buffer, unless it is a clock buffer's output whose own clock
// input is driven (then the clock passes through). A clock pulse block's
// output is a source whatever drives it: it starts a clock generated from the
// clock at its input.
bool evaluate_source(KEM_NETLIST& nl, KEM_NODE* n)
{
  KEM_NETLIST_DATA& d = D(nl);
  bool want = false;
  if (!n->may_be_input_port()) {
    for (KEM_EDGE* e : nl.fanout(n)) {
      if (e->get_kind() != KEM_EDGE_KIND::INTERCONNECT) continue;
      const KEM_NODE* to = nl.get_node(e->get_to_node_id());
      if (to->get_flags() & (KEM_NODE_FLAG_CLOCK_PIN | KEM_NODE_FLAG_CLOCK_THROUGH_IN)) {
        want = true;
        break;
      }
    }
    if (want && (n->get_flags() & KEM_NODE_FLAG_CLOCK_THROUGH_OUT) &&
        !(n->get_flags() & KEM_NODE_FLAG_GENERATED_CLOCK)) {
      auto it = d.atom_nodes.find(n->get_atom_id());
      if (it != d.atom_nodes.end())
        for (uint32_t sid : it->second) {
          const KEM_NODE* s = nl.get_node(sid);
          if (!s || !(s->get_flags() & KEM_NODE_FLAG_CLOCK_THROUGH_IN)) continue;
          for (KEM_EDGE* e : nl.fanin(s))
            if (e->get_kind() == KEM_EDGE_KIND::INTERCONNECT) want = false;
        }
    }
  }
  const bool is = n->is_clock_source();
  if (want == is) return false;
  KEM_INTERNAL::set_node_flags(n, want ? n->get_flags() | KEM_NODE_FLAG_CLOCK_SOURCE
                                       : n->get_flags() & ~uint32_t(KEM_NODE_FLAG_CLOCK_SOURCE));
  auto it = d.domain_of_source.find(n->get_id());
  if (want) {
    if (it == d.domain_of_source.end()) {
      STA_DOMAIN dom;
      dom.id = uint32_t(d.domains.size());
      dom.source = n->get_id();
      d.domains.push_back(dom);
      it = d.domain_of_source.emplace(n->get_id(), dom.id).first;
    }
    d.domains[it->second].alive = true;
  } else if (it != d.domain_of_source.end()) {
    d.domains[it->second].alive = false;
  }
  d.domains_dirty = true;
  d.arrival_seeds.push_back(n->get_id());
  return true;
}

// ------------------------------------------------------------ tags

void add_arr(STA_ARR_TAGS& tags, uint32_t key, int32_t max, int32_t min)
{
  auto it = std::lower_bound(tags.begin(), tags.end(), key, [](const STA_ARR_TAG& t, uint32_t k) { return t.key < k; });
  if (it != tags.end() && it->key == key) {
    it->max = std::max(it->max, max);
    it->min = std::min(it->min, min);
    return;
  }
  tags.insert(it, STA_ARR_TAG{key, max, min});
}

void add_req(STA_REQ_TAGS& tags, uint32_t domain, int32_t setup, int32_t hold)
{
  auto it = std::lower_bound(tags.begin(), tags.end(), domain,
                             [](const STA_REQ_TAG& t, uint32_t k) { return t.domain < k; });
  if (it != tags.end() && it->domain == domain) {
    it->setup = std::min(it->setup, setup);
    it->hold = std::max(it->hold, hold);
    return;
  }
  tags.insert(it, STA_REQ_TAG{domain, setup, hold});
}

void compute_arrival(KEM_NETLIST& nl, const KEM_NODE* n, STA_ARR_TAGS& out)
{
  KEM_NETLIST_DATA& d = D(nl);
  out.clear();
  const bool propagated = d.constraints.propagated_clocks;
  // A generated clock starts where its master clock arrives, one block delay
  // later (as the master's own network would carry it): the master's clock
  // tags arriving over the block take the generated clock's key.
  uint32_t generated = KEM_NONE;
  if (n->is_clock_source()) {
    auto it = d.domain_of_source.find(n->get_id());
    if (it != d.domain_of_source.end()) {
      if (n->get_flags() & KEM_NODE_FLAG_GENERATED_CLOCK)
        generated = it->second << 1 | 1u;
      else
        add_arr(out, it->second << 1 | 1u, 0, 0);
    }
  }
  const uint32_t nf = n->get_flags();
  const bool clock_sink = (nf & (KEM_NODE_FLAG_CLOCK_PIN | KEM_NODE_FLAG_CLOCK_THROUGH_IN)) != 0;
  const bool data_sink = (nf & KEM_NODE_FLAG_CLOCK_PIN) == 0;
  for (KEM_EDGE* e : nl.fanin(n)) {
    if (!e->is_for_wiv() || e->get_kind() == KEM_EDGE_KIND::CHECK) continue;
    const STA_ARR_TAGS& from = d.arr[e->get_from_node_id()];
    if (from.empty()) continue;
    const int32_t mx = e->get_max_delay(), mn = e->get_min_delay();
    switch (e->get_kind()) {
      case KEM_EDGE_KIND::LAUNCH:
        for (const STA_ARR_TAG& t : from)
          if (t.is_clock()) add_arr(out, t.domain() << 1, sta_add(t.max, mx), sta_add(t.min, mn));
        break;
      case KEM_EDGE_KIND::INTERCONNECT:
      case KEM_EDGE_KIND::CELL: {
        const bool carries_clock = e->get_kind() == KEM_EDGE_KIND::INTERCONNECT
                                       ? clock_sink
                                       : (e->get_flags() & KEM_EDGE_FLAG_CLOCK) != 0;
        for (const STA_ARR_TAG& t : from) {
          if (t.is_clock()) {
            if (carries_clock)
              add_arr(out, generated != KEM_NONE ? generated : t.key, propagated ? sta_add(t.max, mx) : t.max,
                      propagated ? sta_add(t.min, mn) : t.min);
          } else if (data_sink) {
            add_arr(out, t.key, sta_add(t.max, mx), sta_add(t.min, mn));
          }
        }
        break;
      }
      default: break;
    }
  }
  // A row clock's delay setting makes the clock arrive later at the inputs
  // below it.
  if ((nf & KEM_NODE_FLAG_CLOCK_PIN) && !out.empty())
    if (const int32_t offset =
            timing_rowclock_offset_ps(nl.get_design(), n->get_iterm(), d.model,
                                      nl.get_corner_manager()->get_current_corner()->get_scale_percent()))
      for (STA_ARR_TAG& t : out) {
        t.max = sta_add(t.max, offset);
        t.min = sta_add(t.min, offset);
      }
  // Without a master clock at its input the generated clock is a root clock.
  if (generated != KEM_NONE &&
      std::none_of(out.begin(), out.end(), [&](const STA_ARR_TAG& t) { return t.key == generated; }))
    add_arr(out, generated, 0, 0);
  // An input delay: data of its clock arrives here from outside the design.
  if (!d.input_at.empty())
    if (auto it = d.input_at.find(n->get_id()); it != d.input_at.end())
      add_arr(out, it->second.domain << 1, it->second.delay, it->second.delay);
}

void compute_required(KEM_NETLIST& nl, const KEM_NODE* n, STA_REQ_TAGS& out)
{
  KEM_NETLIST_DATA& d = D(nl);
  out.clear();
  if (n->is_timing_endpoint())
    for (KEM_EDGE* e : nl.fanin(n)) {
      if (e->get_kind() != KEM_EDGE_KIND::CHECK || !e->is_for_wiv()) continue;
      const int32_t setup = e->get_max_delay(), hold = e->get_min_delay();
      for (const STA_ARR_TAG& t : d.arr[e->get_from_node_id()])
        if (t.is_clock()) add_req(out, t.domain(), sta_add(t.min, -int64_t(setup)), sta_add(t.max, hold));
    }
  // An output delay: data is needed that long before the capture edge (no
  // hold requirement).
  if (!d.output_at.empty())
    if (auto it = d.output_at.find(n->get_id()); it != d.output_at.end())
      add_req(out, it->second.domain, sta_add(0, -int64_t(it->second.delay)), -STA_TIME_LIMIT);
  for (KEM_EDGE* e : nl.fanout(n)) {
    if (!e->is_for_wiv()) continue;
    if (e->get_kind() != KEM_EDGE_KIND::INTERCONNECT && e->get_kind() != KEM_EDGE_KIND::CELL) continue;
    const KEM_NODE* to = nl.get_node(e->get_to_node_id());
    if (to->is_clock_pin()) continue;
    const int32_t mx = e->get_max_delay(), mn = e->get_min_delay();
    for (const STA_REQ_TAG& r : d.req[to->get_id()])
      add_req(out, r.domain, sta_add(r.setup, -int64_t(mx)), sta_add(r.hold, -int64_t(mn)));
  }
}

// ------------------------------------------------------------ passes

// The live nodes in the order of their levels (ascending ids within a
// level); `start[l]` .. `start[l + 1]` are the positions of level l.
std::vector<uint32_t> level_order(KEM_NETLIST& nl, std::vector<uint32_t>* starts)
{
  KEM_NETLIST_DATA& d = D(nl);
  uint32_t max_level = 0;
  for (uint32_t id = 0; id < nl.get_node_count(); ++id)
    if (nl.get_node(id)) max_level = std::max(max_level, d.level[id]);
  std::vector<uint32_t> start(size_t(max_level) + 2, 0);
  for (uint32_t id = 0; id < nl.get_node_count(); ++id)
    if (nl.get_node(id)) ++start[d.level[id] + 1];
  std::partial_sum(start.begin(), start.end(), start.begin());
  *starts = start;
  std::vector<uint32_t> order(start.back());
  for (uint32_t id = 0; id < nl.get_node_count(); ++id)
    if (nl.get_node(id)) order[start[d.level[id]]++] = id;
  return order;
}

// The default of ini sta_propagate_threads (STA_PROPAGATE_THREADS_SCOPE).
std::atomic<unsigned> g_propagate_threads{1};

// The threads a full propagation of `nodes` live nodes shares its levels
// among: ini sta_propagate_threads, or when it is not set the process's
// default (0: the process's worker threads, at most 4; 1: this thread
// alone), from ini sta_propagate_threads_least_nodes nodes (65536) on.
unsigned propagate_threads(size_t nodes)
{
  const int asked = cfg_get_int_value("sta_propagate_threads", int(g_propagate_threads.load()));
  const size_t least = size_t(std::max(1, cfg_get_int_value("sta_propagate_threads_least_nodes", 65536)));
  if (nodes < least) return 1;
  return asked > 0 ? unsigned(std::min(asked, 64)) : std::min(gen_worker_thread_count(), 4u);
}

// Runs work(slot, order[k]) for every position k, level by level (`start`
// as level_order gives it), the levels in ascending order or (`down`)
// descending. A node's evaluation reads only what the levels before its own
// wrote and writes only its own entry, so the nodes of one level are shared
// among `threads` threads (`slot`: 0 for this one, 1 .. threads - 1 for the
// others) and the next level starts once every node of this one is done;
// a level of fewer than ini sta_propagate_threads_least_level nodes (256)
// runs on this thread alone. Every node is evaluated as on one thread, so
// the analysis is the same however many share it. What an evaluation throws
// is thrown again here once the threads have stopped.
template <class WORK>
void by_levels(const std::vector<uint32_t>& order, const std::vector<uint32_t>& start, bool down, unsigned threads,
               WORK work)
{
  const size_t levels = start.size() - 1;
  auto level_at = [&](size_t k) { return down ? levels - 1 - k : k; };
  const size_t least = size_t(std::max(1, cfg_get_int_value("sta_propagate_threads_least_level", 256)));
  // The shared levels in the order they run, each with its chunk size.
  struct SHARED {
    size_t level;
    uint32_t chunk;
  };
  std::vector<SHARED> shared;
  if (threads > 1)
    for (size_t k = 0; k < levels; ++k) {
      const size_t l = level_at(k), size = start[l + 1] - start[l];
      if (size >= least && size >= 2)
        shared.push_back({l, uint32_t(std::clamp<size_t>(size / (size_t(threads) * 4), 1, 64))});
    }
  if (shared.empty()) {
    for (size_t k = 0; k < levels; ++k)
      for (uint32_t p = start[level_at(k)]; p < start[level_at(k) + 1]; ++p) work(0u, order[p]);
    return;
  }
  // `state`: the shared level being run (its index in `shared`, plus one, in
  // the high half; 0: none yet; all ones: stop) and the next position of it
  // to hand out (low half). A thread takes a chunk only by a compare and swap
  // of the same round, so one that wakes late takes nothing of a later one.
  constexpr uint64_t k_stop = ~uint64_t(0);
  std::atomic<uint64_t> state{0};
  std::atomic<size_t> done{0};
  std::mutex failed_lock;
  std::exception_ptr failed;
  // Takes and evaluates chunks of round `round` until none is left.
  auto take = [&](unsigned slot, uint64_t round) {
    const SHARED& s = shared[size_t(round) - 1];
    const uint32_t first = start[s.level], size = start[s.level + 1] - first;
    uint64_t v = state.load(std::memory_order_acquire);
    for (;;) {
      if (v >> 32 != round || uint32_t(v) >= size) return;
      const uint32_t from = uint32_t(v), to = std::min(size, from + s.chunk);
      if (!state.compare_exchange_weak(v, (round << 32) | to, std::memory_order_acq_rel)) continue;
      try {
        for (uint32_t p = from; p < to; ++p) work(slot, order[first + p]);
      } catch (...) {
        const std::lock_guard<std::mutex> hold(failed_lock);
        if (!failed) failed = std::current_exception();
      }
      done.fetch_add(to - from, std::memory_order_acq_rel);
      v = state.load(std::memory_order_acquire);
    }
  };
  std::vector<std::thread> pool;
  auto stop = [&] {
    state.store(k_stop, std::memory_order_release);
    state.notify_all();
    for (std::thread& t : pool) t.join();
  };
  try {
    for (unsigned t = 1; t < threads; ++t)
      pool.emplace_back([&, t] {
        uint64_t seen = 0;
        for (;;) {
          state.wait(seen, std::memory_order_acquire);
          const uint64_t v = state.load(std::memory_order_acquire);
          if (v == k_stop) return;
          seen = v;
          if (v >> 32 != 0) take(t, v >> 32);
        }
      });
  } catch (const std::system_error&) {
    // Fewer threads to be had: the ones started and this one share the levels.
  }
  size_t next_shared = 0;
  for (size_t k = 0; k < levels; ++k) {
    const size_t l = level_at(k);
    if (next_shared < shared.size() && shared[next_shared].level == l) {
      const uint64_t round = ++next_shared;
      const uint32_t size = start[l + 1] - start[l];
      done.store(0, std::memory_order_relaxed);
      state.store(round << 32, std::memory_order_release);
      state.notify_all();
      take(0u, round);
      while (done.load(std::memory_order_acquire) < size) std::this_thread::yield();
    } else {
      try {
        for (uint32_t p = start[l]; p < start[l + 1]; ++p) work(0u, order[p]);
      } catch (...) {
        stop();
        throw;
      }
    }
    if (failed) break;
  }
  stop();
  if (failed) std::rethrow_exception(failed);
}

void full_propagate(KEM_NETLIST& nl)
{
  KEM_NETLIST_DATA& d = D(nl);
  std::vector<uint32_t> start;
  std::vector<uint32_t> order = level_order(nl, &start);
  const unsigned threads = propagate_threads(order.size());
  std::vector<STA_ARR_TAGS> arr(threads);
  by_levels(order, start, false, threads, [&](unsigned slot, uint32_t id) {
    compute_arrival(nl, nl.get_node(id), arr[slot]);
    d.arr[id] = arr[slot];
  });
  std::vector<STA_REQ_TAGS> req(threads);
  by_levels(order, start, true, threads, [&](unsigned slot, uint32_t id) {
    compute_required(nl, nl.get_node(id), req[slot]);
    d.req[id] = req[slot];
  });
  d.stats.full = true;
  d.stats.arrival_evaluations += order.size();
  d.stats.required_evaluations += order.size();
}

uint32_t next_generation(KEM_NETLIST_DATA& d, uint32_t count)
{
  if (d.stamp.size() < count) d.stamp.resize(count, 0);
  if (++d.stamp_gen == 0) {
    std::fill(d.stamp.begin(), d.stamp.end(), 0);
    d.stamp_gen = 1;
  }
  return d.stamp_gen;
}

// The arrival times from the seeds on; the required seeds gather the nodes
// whose required time may change.
void propagate_arrivals(KEM_NETLIST& nl)
{
  KEM_NETLIST_DATA& d = D(nl);
  {
    const uint32_t gen = next_generation(d, nl.get_node_count());
    STA_LEVEL_FRONTIER<true> frontier(d.frontier);
    auto push = [&](uint32_t id) {
      if (!nl.get_node(id) || d.stamp[id] == gen) return;
      d.stamp[id] = gen;
      frontier.push(d.level[id], id);
    };
    for (uint32_t id : d.arrival_seeds) push(id);
    // Node flags and edges changed at the seeds: their shares of the design
    // maps are taken again, as are those whose arrivals change below.
    for (uint32_t id : d.arrival_seeds) d.note_map_endpoint(id);
    for (uint32_t id : d.required_seeds) d.note_map_endpoint(id);
    STA_ARR_TAGS arr;
    for (uint32_t id = 0; frontier.next(&id);) {
      d.stamp[id] = gen - 1;  // may be queued again (never happens in a DAG order, kept safe)
      const KEM_NODE* n = nl.get_node(id);
      compute_arrival(nl, n, arr);
      ++d.stats.arrival_evaluations;
      if (arr == d.arr[id]) continue;
      d.arr[id] = arr;
      d.note_map_endpoint(id);
      for (KEM_EDGE* e : nl.fanout(n)) {
        if (!e->is_for_wiv()) continue;
        if (e->get_kind() == KEM_EDGE_KIND::CHECK) {
          d.required_seeds.push_back(e->get_to_node_id());
          d.note_map_endpoint(e->get_to_node_id());
        } else {
          push(e->get_to_node_id());
        }
      }
    }
  }
}

// The required times from the required seeds back; the seeds are used up.
void propagate_required(KEM_NETLIST& nl)
{
  KEM_NETLIST_DATA& d = D(nl);
  {
    const uint32_t gen = next_generation(d, nl.get_node_count());
    STA_LEVEL_FRONTIER<false> frontier(d.frontier);
    auto push = [&](uint32_t id) {
      if (!nl.get_node(id) || d.stamp[id] == gen) return;
      d.stamp[id] = gen;
      frontier.push(d.level[id], id);
    };
    for (uint32_t id : d.required_seeds) push(id);
    STA_REQ_TAGS req;
    for (uint32_t id = 0; frontier.next(&id);) {
      d.stamp[id] = gen - 1;
      const KEM_NODE* n = nl.get_node(id);
      compute_required(nl, n, req);
      ++d.stats.required_evaluations;
      if (req == d.req[id]) continue;
      d.req[id] = req;
      for (KEM_EDGE* e : nl.fanin(n)) {
        if (!e->is_for_wiv()) continue;
        if (e->get_kind() == KEM_EDGE_KIND::INTERCONNECT || e->get_kind() == KEM_EDGE_KIND::CELL) push(e->get_from_node_id());
      }
    }
  }
  d.required_seeds.clear();
}

// Whether an incremental update would take most of the netlist anyway: its
// arrival seeds (each node once) reach ini sta_full_update_percent (50) of
// the live nodes, and a full propagation shares its levels among threads
// (propagate_threads). Then the update is made in full, level by level on
// the threads, which gives the same analysis (every node evaluated from
// its inputs, as the incremental update reaches it) in less time than the
// frontier on one thread (a change of every connection's delay at once).
bool seeds_ask_for_full(KEM_NETLIST& nl)
{
  KEM_NETLIST_DATA& d = D(nl);
  const size_t live = d.live_nodes;
  const int percent = cfg_get_int_value("sta_full_update_percent", 50);
  if (percent <= 0 || percent > 100 || d.arrival_seeds.size() * 100 < live * size_t(percent)) return false;
  if (propagate_threads(live) <= 1) return false;
  const uint32_t gen = next_generation(d, nl.get_node_count());
  size_t distinct = 0;
  for (uint32_t id : d.arrival_seeds)
    if (id < nl.get_node_count() && nl.get_node(id) && d.stamp[id] != gen) {
      d.stamp[id] = gen;
      ++distinct;
    }
  return distinct * 100 >= live * size_t(percent);
}

// A trial that is taken back leaves the required times where they were:
// deferred, the required phase then stops at its seeds.
bool defer_required() { return cfg_is_on("sta_defer_required_times", true); }

// ------------------------------------------------------------ node delays

// The constraints' input and output delays on the nodes and domains they
// name; the nodes whose delay changed are seeded.
void resolve_node_delays(KEM_NETLIST& nl)
{
  KEM_NETLIST_DATA& d = D(nl);
  const TIMING_CONSTRAINTS& c = d.constraints;
  if (c.input_delays.empty() && c.output_delays.empty() && d.input_at.empty() && d.output_at.empty()) {
    d.node_delays_dirty = false;
    return;
  }
  if (!d.node_delays_dirty && !d.domains_dirty) {
    // Still in place when every node they name is there under that name.
    bool kept = true;
    for (const STA_NODE_DELAYS* at : {&d.input_at, &d.output_at})
      for (const auto& [id, r] : *at) {
        const KEM_NODE* n = nl.get_node(id);
        if (!n || (d.names_dirty && kem_term_name(n->get_term(), n->get_atom_id()) != r.name)) kept = false;
      }
    if (kept) return;
  }
  sta_refresh_domains(nl);
  auto resolve = [&](const std::map<std::string, TIMING_NODE_DELAY>& delays, STA_NODE_DELAYS& at) {
    STA_NODE_DELAYS now;
    for (const auto& [name, delay] : delays) {
      const KEM_NODE* n = nl.find_node(name, 0);
      if (!n) continue;
      for (const STA_DOMAIN& dom : d.domains)
        if (dom.alive && dom.name == delay.clock) {
          now[n->get_id()] = STA_NODE_DELAY{dom.id, delay.delay_ps, name};
          break;
        }
    }
    for (const auto& [id, r] : at)
      if (auto it = now.find(id); it == now.end() || !(it->second == r)) {
        d.arrival_seeds.push_back(id);
        d.required_seeds.push_back(id);
      }
    for (const auto& [id, r] : now)
      if (!at.contains(id)) {
        d.arrival_seeds.push_back(id);
        d.required_seeds.push_back(id);
      }
    at = std::move(now);
  };
  resolve(c.input_delays, d.input_at);
  resolve(c.output_delays, d.output_at);
  d.node_delays_dirty = false;
}

// ------------------------------------------------------------ domain names

std::string atom_name(const NLX_ATOM_NODE* a)
{
  std::string s = a->get_string_hpath();
  return s.empty() ? fmt::format("atom{}", a->get_id()) : s;
}

// The atoms in front of a clock source: input buffer, pad, top-level port
// (the most upstream last).
std::vector<const NLX_ATOM_NODE*> io_chain(const NLX_ATOM_NODE* a)
{
  using namespace NLX_IPORT;
  std::vector<const NLX_ATOM_NODE*> chain{a};
  for (int depth = 0; depth < 16; ++depth) {
    const NLX_ATOM_ITERM* t = nullptr;
    if (a->is_io_ibuf()) {
      t = a->get_input_term_by_type(IBUF_PAD);
    } else if (a->is_io_pad()) {
      t = a->get_input_term_by_type(PAD_FROM_PORT);
      if (!t || !t->get_source(NLX_TRAVERSE_FLATTEN)) t = a->get_input_term_by_type(PAD_FROM_OBUF);
    }
    const NLX_ATOM_OTERM* drv = t ? t->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
    if (!drv) break;
    a = drv->get_my_node();
    if (std::find(chain.begin(), chain.end(), a) != chain.end()) break;
    chain.push_back(a);
  }
  return chain;
}

}  // namespace

namespace {

struct CLOCK_TIMES {
  int32_t period = 0;
  int32_t offset = 0;
  int32_t uncertainty = 0;
  bool derived = false;
  bool generated = false;
};

// The constraint of the first name that has one.
const TIMING_CLOCK_CONSTRAINT* constraint_of(const TIMING_CONSTRAINTS& c, const std::vector<std::string>& names)
{
  for (const std::string& name : names)
    if (auto k = c.clocks.find(name); k != c.clocks.end()) return &k->second;
  return nullptr;
}

std::string oterm_node_name(const NLX_ATOM_OTERM* o)
{
  return kem_term_name(o, o->get_my_node()->get_id());
}

// The output that starts the clock arriving at a clock input: its driver,
// followed back through clock buffers and gates whose clock input is driven
// (the clock passes through them). Null when the input is not driven.
const NLX_ATOM_OTERM* master_clock_output(const NLX_ATOM_ITERM* in)
{
  const NLX_ATOM_OTERM* o = in ? in->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
  for (int depth = 0; o && depth < 64; ++depth) {
    const NLX_ATOM_NODE* a = o->get_my_node();
    const uint16_t type = a->get_atom_type();
    if (type != NLX_ATOM_TYPE_CLKBUF && type != NLX_ATOM_TYPE_CLK_GATE && type != NLX_ATOM_TYPE_SECTOR_CLK_GATE) break;
    const NLX_ATOM_ITERM* through = a->get_input_term_by_type(NLX_IPORT::CLKBUF_IN);
    const NLX_ATOM_OTERM* up = through ? through->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
    if (!up) break;
    o = up;
  }
  return o;
}

// The clock an output starts: a PLL output follows its reference clock
// through the PLL's counters (period x n x ck / m, rounded; its phase shift
// added to the reference's offset); a clock pulse block generates a clock
// with the period, edge and uncertainty of the clock at its direct input (a
// constraint naming the block sets only the uncertainty); any other source
// has the period of the first name of its IO chain (or its own node name)
// that is constrained, else the default. PLLs and pulse blocks feeding each
// other are followed a few levels deep.
CLOCK_TIMES source_clock(const NLX_ATOM_OTERM* o, const TIMING_CONSTRAINTS& c, int32_t default_period, int depth)
{
  const NLX_ATOM_NODE* a = o->get_my_node();
  CLOCK_TIMES t;
  if (a->get_atom_type() == NLX_ATOM_TYPE_CLK_PULSE && depth < 8) {
    const NLX_ATOM_OTERM* master = master_clock_output(a->get_input_term_by_type(NLX_IPORT::CLK_PULSE_DIRECT));
    if (master) {
      t = source_clock(master, c, default_period, depth + 1);
      t.derived = true;
      t.generated = true;
      if (const TIMING_CLOCK_CONSTRAINT* k = constraint_of(c, {atom_name(a), oterm_node_name(o)}))
        t.uncertainty = std::min(k->uncertainty_ps.value_or(0), t.period - 1);
      return t;
    }
  }
  if (a->is_pll() && depth < 8) {
    const NLX_ATOM_ITERM* in = a->get_input_term_by_type(NLX_IPORT::PLL_REFCLK);
    const NLX_ATOM_OTERM* ref = in ? in->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
    const CLOCK_TIMES r = ref ? source_clock(ref, c, default_period, depth + 1) : CLOCK_TIMES{default_period};
    const int k = o->get_literal_index();
    const int64_t m = std::max<int64_t>(1, nlx_get_number_param(a, NLX_UINT_PARAM_PLL_M).value_or(1));
    const int64_t n = std::max<int64_t>(1, nlx_get_number_param(a, NLX_UINT_PARAM_PLL_N).value_or(1));
    const int64_t ck =
        k < NLX_PLL_OUTPUT_COUNTERS ? std::max<int64_t>(1, nlx_get_number_param(a, uint16_t(NLX_UINT_PARAM_PLL_C0 + k)).value_or(1)) : 1;
    const int64_t phase =
        k < NLX_PLL_OUTPUT_COUNTERS ? nlx_get_number_param(a, uint16_t(NLX_INT_PARAM_PLL_PHASE_C0 + k)).value_or(0) : 0;
    const int64_t period = std::clamp<int64_t>((int64_t(r.period) * n * ck + m / 2) / m, 1, STA_TIME_LIMIT);
    t.period = int32_t(period);
    t.offset = int32_t(((int64_t(r.offset) + phase) % period + period) % period);
    t.derived = true;
    if (const TIMING_CLOCK_CONSTRAINT* k2 = constraint_of(c, {atom_name(a), oterm_node_name(o)}))
      t.uncertainty = std::min(k2->uncertainty_ps.value_or(0), t.period - 1);
    return t;
  }
  std::vector<std::string> aliases;
  const std::vector<const NLX_ATOM_NODE*> chain = io_chain(a);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) aliases.push_back(atom_name(*it));
  aliases.push_back(oterm_node_name(o));
  t.period = default_period;
  if (const TIMING_CLOCK_CONSTRAINT* k = constraint_of(c, aliases)) {
    t.period = k->period_ps;
    t.uncertainty = k->uncertainty_ps.value_or(0);
  }
  return t;
}

// Capture edges minus launch edges of two live domains: the offset
// difference plus every multiple of the common period, the least above 0;
// 0 when either domain is gone (or neither has a period).
int64_t domain_relationship(const STA_DOMAIN& l, const STA_DOMAIN& c)
{
  if (!l.alive || !c.alive) return 0;
  const int64_t common = std::gcd(int64_t(l.period), int64_t(c.period));
  if (common <= 0) return 0;
  const int64_t r = ((int64_t(c.offset) - l.offset) % common + common) % common;
  return r == 0 ? common : r;
}

}  // namespace

void sta_refresh_domains(KEM_NETLIST& nl)
{
  KEM_NETLIST_DATA& d = D(nl);
  if (!d.domains_dirty) return;
  if (t_as_analysed)
    MSG_INTERNAL_ERROR::report("clock domains to refresh while the analysis is read as it stands", "sta_propagate",
                               __FILE__, __LINE__);
  nl.update_structure();
  const TIMING_CONSTRAINTS& c = d.constraints;
  const int32_t default_period = c.default_period_ps ? *c.default_period_ps : d.model.default_period_ps;
  for (STA_DOMAIN& dom : d.domains) {
    const KEM_NODE* s = dom.alive ? nl.get_node(dom.source) : nullptr;
    if (!s) {
      dom.alive = false;
      continue;
    }
    const NLX_ATOM_OTERM* o = s->get_oterm();
    const NLX_ATOM_NODE* a = o->get_my_node();
    std::vector<const NLX_ATOM_NODE*> chain = io_chain(a);
    const std::string node_name = s->get_name();
    if (chain.size() > 1)
      dom.name = atom_name(chain.back());
    else
      dom.name = a->get_preferred_oterm() == o && !a->is_pll() ? atom_name(a) : node_name;
    const CLOCK_TIMES t = source_clock(o, c, default_period, 0);
    dom.period = t.period;
    dom.offset = t.offset;
    dom.uncertainty = t.uncertainty;
    dom.derived = t.derived;
    dom.generated = t.generated;
  }
  d.domains_dirty = false;
  d.relationships.clear();
  const size_t count = d.domains.size();
  if (count <= 256) {
    d.relationships.resize(count * count);
    for (size_t launch = 0; launch < count; ++launch)
      for (size_t capture = 0; capture < count; ++capture)
        d.relationships[launch * count + capture] = domain_relationship(d.domains[launch], d.domains[capture]);
  }
}

bool sta_is_endpoint(const KEM_NETLIST& nl, const KEM_NODE* n)
{
  return n && (n->is_timing_endpoint() || nl.data().output_at.contains(n->get_id()));
}

const STA_DOMAIN* sta_domain(KEM_NETLIST& nl, uint32_t id)
{
  sta_refresh_domains(nl);
  KEM_NETLIST_DATA& d = D(nl);
  return id < d.domains.size() && d.domains[id].alive ? &d.domains[id] : nullptr;
}

int64_t sta_relationship(KEM_NETLIST& nl, uint32_t launch, uint32_t capture)
{
  sta_refresh_domains(nl);
  const KEM_NETLIST_DATA& d = D(nl);
  const size_t count = d.domains.size();
  if (d.relationships.size() == count * count && launch < count && capture < count)
    return d.relationships[launch * count + capture];
  const STA_DOMAIN* l = sta_domain(nl, launch);
  const STA_DOMAIN* c = sta_domain(nl, capture);
  return l && c ? domain_relationship(*l, *c) : 0;
}

int64_t sta_hold_relationship(KEM_NETLIST& nl, uint32_t launch, uint32_t capture)
{
  const STA_DOMAIN* l = sta_domain(nl, launch);
  const STA_DOMAIN* c = sta_domain(nl, capture);
  if (!l || !c) return 0;
  return sta_relationship(nl, launch, capture) - std::gcd(int64_t(l->period), int64_t(c->period));
}

STA_HOLD_FULL_PROPAGATION_SCOPE::STA_HOLD_FULL_PROPAGATION_SCOPE() : m_previous(t_hold_full_propagation)
{
  t_hold_full_propagation = true;
}

STA_HOLD_FULL_PROPAGATION_SCOPE::~STA_HOLD_FULL_PROPAGATION_SCOPE() { t_hold_full_propagation = m_previous; }

STA_AS_ANALYSED_SCOPE::STA_AS_ANALYSED_SCOPE() : m_previous(t_as_analysed) { t_as_analysed = true; }

STA_AS_ANALYSED_SCOPE::~STA_AS_ANALYSED_SCOPE() { t_as_analysed = m_previous; }

bool sta_full_propagation_held(const KEM_NETLIST& kem) { return kem.data().full_held; }

void sta_full_propagate_now(KEM_NETLIST& nl)
{
  KEM_NETLIST_DATA& d = D(nl);
  full_propagate(nl);
  d.maps_full = true;
  d.map_dirty.clear();
  d.required_seeds.clear();
  d.need_full = false;
  d.full_held = false;
  d.arrival_seeds.clear();
  d.maps_valid = false;
}

STA_PROPAGATE_THREADS_SCOPE::STA_PROPAGATE_THREADS_SCOPE(unsigned threads)
    : m_previous(g_propagate_threads.exchange(threads))
{}

STA_PROPAGATE_THREADS_SCOPE::~STA_PROPAGATE_THREADS_SCOPE() { g_propagate_threads.store(m_previous); }

void sta_update(KEM_NETLIST& nl)
{
  if (t_as_analysed) return;
  KEM_NETLIST_DATA& d = D(nl);
  const bool pending = d.taint.has_pending();
  if (const uint64_t version = nl.get_design().rowclock_delay_version(); version != d.rowclock_delay_version) {
    d.rowclock_delay_version = version;
    d.need_full = true;
  }
  // Every query asks for an update: the setting is read only when there is
  // work or required times wait.
  const bool work = pending || d.need_full || d.need_relevel || !d.arrival_seeds.empty() || !d.source_checks.empty() ||
                    d.node_delays_dirty;
  if (!work && d.required_seeds.empty()) return;
  const bool defer = defer_required();
  if (!work && defer) return;
  // A held propagation asked for again is done whole (it reads the design).
  d.full_held = false;
  d.stats = KEM_UPDATE_STATS();
  if (pending) kem_process_taints(nl);
  KEM_INTERNAL::grow_state(nl);

  if (!d.need_relevel && d.loop_edges == 0) {
    // Raising costs about what relevelling the whole netlist costs at most.
    size_t budget = 4 * d.live_nodes + 64;
    for (uint32_t id : d.added_edges) {
      const KEM_EDGE* e = nl.get_edge(id);
      if (!e || !is_live_level_edge(e)) continue;
      if (!raise(nl, e, &budget)) {
        d.need_relevel = true;
        break;
      }
    }
  }
  d.added_edges.clear();
  if (d.need_relevel) {
    relevel(nl);
    d.need_relevel = false;
    d.need_full = true;
    d.stats.relevelled = true;
  }
  if (!d.need_full && seeds_ask_for_full(nl)) d.need_full = true;

  if (d.need_full) {
    for (uint32_t id = 0; id < nl.get_node_count(); ++id)
      if (KEM_NODE* n = nl.get_node(id)) evaluate_source(nl, n);
  } else {
    std::vector<uint32_t> checks;
    checks.swap(d.source_checks);
    std::sort(checks.begin(), checks.end());
    checks.erase(std::unique(checks.begin(), checks.end()), checks.end());
    for (uint32_t id : checks)
      if (KEM_NODE* n = nl.get_node(id)) evaluate_source(nl, n);
  }
  d.source_checks.clear();
  if (d.need_full) d.node_delays_dirty = true;
  resolve_node_delays(nl);

  if (d.need_full) {
    if (t_hold_full_propagation) {
      // The domains' names and periods read the design: taken now, as the
      // design maps would take them after the propagation.
      sta_refresh_domains(nl);
      d.full_held = true;
      return;
    }
    sta_full_propagate_now(nl);
    return;
  } else {
    propagate_arrivals(nl);
    if (!defer) {
      propagate_required(nl);
    } else if (d.required_seeds.size() > 2 * size_t(d.live_nodes) + 64) {
      // Seeds gathered over many updates: each node once.
      std::sort(d.required_seeds.begin(), d.required_seeds.end());
      d.required_seeds.erase(std::unique(d.required_seeds.begin(), d.required_seeds.end()), d.required_seeds.end());
    }
  }
  d.need_full = false;
  d.arrival_seeds.clear();
  d.maps_valid = false;
}

void sta_finish_required(KEM_NETLIST& nl)
{
  KEM_NETLIST_DATA& d = D(nl);
  if (!d.required_seeds.empty() && !t_as_analysed) propagate_required(nl);
}
