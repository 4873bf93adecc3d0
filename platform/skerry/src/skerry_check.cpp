// Connectivity check of routed nets, independent of the router.
#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "skerry/skerry.h"
#include "skerry_graph.h"

using namespace skerry_detail;

namespace {

template <class VIEW>
std::vector<std::string> check_routing(const VIEW& view, std::span<const SKERRY_NET> nets,
                                       std::span<const SKERRY_TREE* const> trees)
{
  std::vector<std::string> problems;
  const uint32_t n_nodes = view.size();
  // node -> index of the first net whose tree uses it
  std::vector<uint32_t> used(n_nodes, SKERRY_NONE);
  for (size_t i = 0; i < nets.size(); ++i) {
    const SKERRY_NET& net = nets[i];
    const std::string name = fmt::format("net {}", net.id);
    const auto& nodes = trees[i]->nodes;
    if (nodes.empty()) {
      problems.push_back(fmt::format("{} has no routing", name));
      continue;
    }
    // node -> position in this tree
    std::unordered_map<uint32_t, size_t> pos;
    pos.reserve(nodes.size());
    bool well_formed = true;
    for (size_t k = 0; k < nodes.size(); ++k) {
      const uint32_t v = nodes[k].node;
      if (v >= n_nodes) {
        problems.push_back(fmt::format("{}: node {} lies outside the graph", name, v));
        well_formed = false;
        continue;
      }
      if (!pos.emplace(v, k).second) {
        problems.push_back(fmt::format("{}: {} appears twice in the tree", name, view.describe(v)));
        well_formed = false;
      }
    }
    // One root, the source.
    size_t roots = 0;
    for (const SKERRY_TREE_NODE& tn : nodes)
      if (tn.parent == SKERRY_NONE) {
        ++roots;
        if (tn.node != net.source)
          problems.push_back(fmt::format("{}: {} has no parent but is not the source {}", name, view.describe(tn.node),
                                         view.describe(net.source)));
      }
    if (roots == 0) problems.push_back(fmt::format("{}: the tree has no root", name));
    // Every parent is in the tree and drives its child.
    for (const SKERRY_TREE_NODE& tn : nodes) {
      if (tn.parent == SKERRY_NONE || tn.node >= n_nodes) continue;
      if (!pos.count(tn.parent)) {
        problems.push_back(fmt::format("{}: the parent {} of {} is not in the tree", name, view.describe(tn.parent),
                                       view.describe(tn.node)));
        well_formed = false;
      } else if (!view.has_edge(tn.parent, tn.node)) {
        problems.push_back(fmt::format("{}: {} does not drive {} (no such edge)", name, view.describe(tn.parent),
                                       view.describe(tn.node)));
      }
    }
    // Connected and acyclic: every node climbs to the source within the tree
    // size. 0 unknown, 1 on the current climb, 2 reaches the source.
    std::vector<uint8_t> state(nodes.size(), 0);
    std::vector<size_t> climb;
    for (size_t k = 0; k < nodes.size() && well_formed; ++k) {
      climb.clear();
      size_t c = k;
      bool ok = false;
      for (;;) {
        if (state[c] == 2) {
          ok = true;
          break;
        }
        if (state[c] == 1) {
          problems.push_back(fmt::format("{}: the tree has a cycle through {}", name, view.describe(nodes[c].node)));
          break;
        }
        state[c] = 1;
        climb.push_back(c);
        const uint32_t parent = nodes[c].parent;
        if (parent == SKERRY_NONE) {
          ok = nodes[c].node == net.source;
          if (!ok)
            problems.push_back(fmt::format("{}: {} is cut off from the source", name, view.describe(nodes[k].node)));
          break;
        }
        c = pos.at(parent);
      }
      for (size_t x : climb) state[x] = ok ? 2 : 3;
      if (!ok) break;  // one report per broken tree is enough
    }
    // Every sink reached.
    for (size_t s = 0; s < net.sinks.size(); ++s)
      if (!pos.count(net.sinks[s].node))
        problems.push_back(fmt::format("{}: sink {} ({}) is not reached", name, s, view.describe(net.sinks[s].node)));
    // No node shared with another net.
    for (const SKERRY_TREE_NODE& tn : nodes) {
      if (tn.node >= n_nodes) continue;
      if (net.register_source && tn.node == net.source && tn.parent == SKERRY_NONE) continue;  // checked below
      uint32_t& u = used[tn.node];
      if (u == SKERRY_NONE) u = uint32_t(i);
      else if (u != uint32_t(i))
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
    else if (used[net.source] != SKERRY_NONE && nets[used[net.source]].id != in.front())
      problems.push_back(fmt::format("{} holds the register of net {} but is used by net {}", view.describe(net.source),
                                     net.id, nets[used[net.source]].id));
  }
  return problems;
}

template <class VIEW>
std::vector<std::string> check_nets(const VIEW& view, std::span<const SKERRY_NET> nets)
{
  std::vector<const SKERRY_TREE*> trees;
  for (const SKERRY_NET& n : nets) trees.push_back(&n.tree);
  return check_routing(view, nets, std::span<const SKERRY_TREE* const>(trees));
}

template <class VIEW>
std::vector<std::string> check_result(const VIEW& view, std::span<const SKERRY_NET> nets, const SKERRY_RESULT& result)
{
  if (result.nets.size() != nets.size())
    return {fmt::format("the result holds {} nets, the call {}", result.nets.size(), nets.size())};
  std::vector<const SKERRY_TREE*> trees;
  for (const SKERRY_NET_RESULT& r : result.nets) trees.push_back(&r.tree);
  return check_routing(view, nets, std::span<const SKERRY_TREE* const>(trees));
}

}  // namespace

std::vector<std::string> skerry_check_routing(const RGV_ROUTE_GRAPH& graph, std::span<const SKERRY_NET> nets)
{
  return check_nets(RGV_VIEW(graph, false), nets);
}

std::vector<std::string> skerry_check_routing(const RGV_ROUTE_GRAPH& graph, std::span<const SKERRY_NET> nets,
                                              const SKERRY_RESULT& result)
{
  return check_result(RGV_VIEW(graph, false), nets, result);
}

std::vector<std::string> skerry_check_routing(const SKERRY_EDGE_GRAPH& graph, std::span<const SKERRY_NET> nets)
{
  return check_nets(EDGE_VIEW(graph), nets);
}

std::vector<std::string> skerry_check_routing(const SKERRY_EDGE_GRAPH& graph, std::span<const SKERRY_NET> nets,
                                              const SKERRY_RESULT& result)
{
  return check_result(EDGE_VIEW(graph), nets, result);
}
