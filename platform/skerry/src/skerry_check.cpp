// Connectivity check of routed nets, independent of the router.
#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>
#include <boost/unordered/unordered_flat_map.hpp>

#include "gen/gen_threads.h"
#include "skerry/skerry.h"
#include "skerry_graph.h"

using namespace skerry_detail;

namespace {

// What one worker keeps between the nets it checks.
struct TREE_SCRATCH {
  std::vector<std::pair<uint32_t, uint32_t>> order;  // (node, position) of the tree's nodes inside the graph, sorted
  std::vector<uint32_t> parent_at;                   // position of each node's parent (SKERRY_NONE: none or not in the tree)
  std::vector<uint8_t> twice;                        // the node came earlier in the tree
  std::vector<uint8_t> state;
  std::vector<uint32_t> climb;

  // First position of `node` in the tree; SKERRY_NONE when it is not there.
  uint32_t find(uint32_t node) const
  {
    auto it = std::lower_bound(order.begin(), order.end(), std::pair<uint32_t, uint32_t>{node, 0});
    return it != order.end() && it->first == node ? it->second : SKERRY_NONE;
  }
};

// The problems of one net that the net alone shows (everything but nodes
// shared with other nets), in the order the checks find them.
template <class VIEW>
void check_tree(const VIEW& view, const SKERRY_NET& net, const std::vector<SKERRY_TREE_NODE>& nodes, TREE_SCRATCH& s,
                std::vector<std::string>& problems)
{
  const uint32_t n_nodes = view.size();
  auto name = [&] { return fmt::format("net {}", net.id); };
  if (nodes.empty()) {
    problems.push_back(fmt::format("{} has no routing", name()));
    return;
  }
  const size_t size = nodes.size();
  s.order.clear();
  for (size_t k = 0; k < size; ++k)
    if (nodes[k].node < n_nodes) s.order.emplace_back(nodes[k].node, uint32_t(k));
  std::sort(s.order.begin(), s.order.end());
  s.twice.assign(size, 0);
  for (size_t i = 1; i < s.order.size(); ++i)
    if (s.order[i].first == s.order[i - 1].first) s.twice[s.order[i].second] = 1;
  bool well_formed = true;
  for (size_t k = 0; k < size; ++k) {
    const uint32_t v = nodes[k].node;
    if (v >= n_nodes) {
      problems.push_back(fmt::format("{}: node {} lies outside the graph", name(), v));
      well_formed = false;
    } else if (s.twice[k]) {
      problems.push_back(fmt::format("{}: {} appears twice in the tree", name(), view.describe(v)));
      well_formed = false;
    }
  }
  // One root, the source.
  size_t roots = 0;
  for (const SKERRY_TREE_NODE& tn : nodes)
    if (tn.parent == SKERRY_NONE) {
      ++roots;
      if (tn.node != net.source)
        problems.push_back(fmt::format("{}: {} has no parent but is not the source {}", name(), view.describe(tn.node),
                                       view.describe(net.source)));
    }
  if (roots == 0) problems.push_back(fmt::format("{}: the tree has no root", name()));
  // Every parent is in the tree and drives its child.
  s.parent_at.assign(size, SKERRY_NONE);
  for (size_t k = 0; k < size; ++k) {
    const SKERRY_TREE_NODE& tn = nodes[k];
    if (tn.parent == SKERRY_NONE || tn.node >= n_nodes) continue;
    const uint32_t at = s.find(tn.parent);
    if (at == SKERRY_NONE) {
      problems.push_back(fmt::format("{}: the parent {} of {} is not in the tree", name(), view.describe(tn.parent),
                                     view.describe(tn.node)));
      well_formed = false;
    } else {
      s.parent_at[k] = at;
      if (!view.has_edge(tn.parent, tn.node))
        problems.push_back(fmt::format("{}: {} does not drive {} (no such edge)", name(), view.describe(tn.parent),
                                       view.describe(tn.node)));
    }
  }
  // Connected and acyclic: every node climbs to the source within the tree
  // size. 0 unknown, 1 on the current climb, 2 reaches the source.
  if (well_formed) {
    s.state.assign(size, 0);
    for (size_t k = 0; k < size; ++k) {
      s.climb.clear();
      uint32_t c = uint32_t(k);
      bool ok = false;
      for (;;) {
        if (s.state[c] == 2) {
          ok = true;
          break;
        }
        if (s.state[c] == 1) {
          problems.push_back(fmt::format("{}: the tree has a cycle through {}", name(), view.describe(nodes[c].node)));
          break;
        }
        s.state[c] = 1;
        s.climb.push_back(c);
        if (nodes[c].parent == SKERRY_NONE) {
          ok = nodes[c].node == net.source;
          if (!ok)
            problems.push_back(fmt::format("{}: {} is cut off from the source", name(), view.describe(nodes[k].node)));
          break;
        }
        c = s.parent_at[c];
      }
      for (uint32_t x : s.climb) s.state[x] = ok ? 2 : 3;
      if (!ok) break;  // one report per broken tree is enough
    }
  }
  // Every sink reached, at its own node or at one of its alternatives.
  for (size_t i = 0; i < net.sinks.size(); ++i) {
    bool reached = s.find(net.sinks[i].node) != SKERRY_NONE;
    for (uint32_t a : net.sinks[i].alternatives) reached = reached || s.find(a) != SKERRY_NONE;
    if (!reached)
      problems.push_back(fmt::format("{}: sink {} ({}) is not reached", name(), i, view.describe(net.sinks[i].node)));
  }
}

unsigned check_threads(unsigned asked, size_t tree_nodes)
{
  if (asked > 0) return std::min(asked, 64u);
  // Thread start-up costs more than a small design's whole check.
  if (tree_nodes < (size_t(1) << 16)) return 1;
  return gen_worker_thread_count();
}

template <class VIEW>
std::vector<std::string> check_routing(const VIEW& view, std::span<const SKERRY_NET> nets,
                                       std::span<const SKERRY_TREE* const> trees, unsigned threads)
{
  const uint32_t n_nodes = view.size();
  size_t tree_nodes = 0;
  for (const SKERRY_TREE* t : trees) tree_nodes += t->nodes.size();
  // The nets' own problems, in runs of consecutive nets taken by the workers
  // in turn: (net index, problem) per run, put in net order below.
  threads = check_threads(threads, tree_nodes);
  const size_t run = threads == 1 ? std::max<size_t>(nets.size(), 1) : 64;
  const size_t runs = (nets.size() + run - 1) / run;
  std::vector<std::vector<std::pair<size_t, std::string>>> found(runs);
  std::atomic<size_t> next{0};
  auto work = [&] {
    TREE_SCRATCH scratch;
    std::vector<std::string> one;
    for (size_t r = next++; r < runs; r = next++)
      for (size_t i = r * run; i < std::min(nets.size(), (r + 1) * run); ++i) {
        one.clear();
        check_tree(view, nets[i], trees[i]->nodes, scratch, one);
        for (std::string& p : one) found[r].emplace_back(i, std::move(p));
      }
  };
  {
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads && t < runs; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
  }

  std::vector<std::string> problems;
  // node -> index of the first net whose tree uses it (as many entries as
  // the trees have nodes: a design on a corner of a large die costs no
  // array over the whole graph)
  boost::unordered_flat_map<uint32_t, uint32_t> used;
  used.reserve(tree_nodes);
  size_t run_now = 0, at = 0;
  for (size_t i = 0; i < nets.size(); ++i) {
    const SKERRY_NET& net = nets[i];
    if (i / run != run_now) {
      run_now = i / run;
      at = 0;
    }
    const auto& mine = found[run_now];
    for (; at < mine.size() && mine[at].first == i; ++at) problems.push_back(std::move(found[run_now][at].second));
    // No node shared with another net.
    for (const SKERRY_TREE_NODE& tn : trees[i]->nodes) {
      if (tn.node >= n_nodes) continue;
      if (net.register_source && tn.node == net.source && tn.parent == SKERRY_NONE) continue;  // checked below
      const auto [it, first] = used.try_emplace(tn.node, uint32_t(i));
      const uint32_t u = it->second;
      if (!first && u != uint32_t(i))
        problems.push_back(fmt::format("{} is used by net {} and net {}", view.describe(tn.node), nets[u].id, net.id));
    }
  }
  // A register's wire: the sink of the one net that ends at the register.
  std::unordered_map<uint32_t, std::vector<uint32_t>> ending;
  for (const SKERRY_NET& net : nets)
    if (net.register_source) ending.emplace(net.source, std::vector<uint32_t>{});
  if (!ending.empty())
    for (const SKERRY_NET& net : nets)
      for (const SKERRY_SINK& s : net.sinks)
        if (auto it = ending.find(s.node); it != ending.end()) it->second.push_back(net.id);
  for (const SKERRY_NET& net : nets) {
    if (!net.register_source || net.source >= n_nodes) continue;
    const std::vector<uint32_t>& in = ending.at(net.source);
    if (in.size() != 1)
      problems.push_back(fmt::format("net {} starts at the register on {}, which {}", net.id, view.describe(net.source),
                                     in.empty() ? std::string("no net ends at")
                                                : fmt::format("{} nets end at", in.size())));
    else if (const auto u = used.find(net.source); u != used.end() && nets[u->second].id != in.front())
      problems.push_back(fmt::format("{} holds the register of net {} but is used by net {}", view.describe(net.source),
                                     net.id, nets[u->second].id));
  }
  return problems;
}

template <class VIEW>
std::vector<std::string> check_nets(const VIEW& view, std::span<const SKERRY_NET> nets, unsigned threads)
{
  std::vector<const SKERRY_TREE*> trees;
  trees.reserve(nets.size());
  for (const SKERRY_NET& n : nets) trees.push_back(&n.tree);
  return check_routing(view, nets, std::span<const SKERRY_TREE* const>(trees), threads);
}

template <class VIEW>
std::vector<std::string> check_result(const VIEW& view, std::span<const SKERRY_NET> nets, const SKERRY_RESULT& result)
{
  if (result.nets.size() != nets.size())
    return {fmt::format("the result holds {} nets, the call {}", result.nets.size(), nets.size())};
  std::vector<const SKERRY_TREE*> trees;
  for (const SKERRY_NET_RESULT& r : result.nets) trees.push_back(&r.tree);
  return check_routing(view, nets, std::span<const SKERRY_TREE* const>(trees), 0);
}

}  // namespace

std::vector<std::string> skerry_check_routing(const RGV_ROUTE_GRAPH& graph, std::span<const SKERRY_NET> nets,
                                              unsigned threads)
{
  return check_nets(RGV_VIEW(graph, false), nets, threads);
}

std::vector<std::string> skerry_check_routing(const RGV_ROUTE_GRAPH& graph, std::span<const SKERRY_NET> nets,
                                              const SKERRY_RESULT& result)
{
  return check_result(RGV_VIEW(graph, false), nets, result);
}

std::vector<std::string> skerry_check_routing(const SKERRY_EDGE_GRAPH& graph, std::span<const SKERRY_NET> nets,
                                              unsigned threads)
{
  return check_nets(EDGE_VIEW(graph), nets, threads);
}

std::vector<std::string> skerry_check_routing(const SKERRY_EDGE_GRAPH& graph, std::span<const SKERRY_NET> nets,
                                              const SKERRY_RESULT& result)
{
  return check_result(EDGE_VIEW(graph), nets, result);
}
