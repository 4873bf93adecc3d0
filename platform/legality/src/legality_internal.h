// Pieces the legality engines share: per-node verdict overrides (set by
// tests and fixtures to force a node legal or illegal) and node labels.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <string>

#include "nlx/nlx_netlist.h"

class LEGALITY_NODE_OVERRIDES {
public:
  void set(const NLX_ATOM_NODE* node, bool legal)
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_verdict[node] = legal;
  }
  void clear()
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_verdict.clear();
  }
  std::optional<bool> find(const NLX_ATOM_NODE* node) const
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_verdict.find(node);
    if (it == m_verdict.end()) return std::nullopt;
    return it->second;
  }

private:
  mutable std::mutex m_lock;
  boost::unordered_flat_map<const NLX_ATOM_NODE*, bool> m_verdict;
};

// The node's hierarchical name, or "atom <id>" for a node without one.
inline std::string legality_node_label(const NLX_ATOM_NODE* n)
{
  std::string path = n->get_string_hpath();
  return path.empty() ? fmt::format("atom {}", n->get_id()) : path;
}
