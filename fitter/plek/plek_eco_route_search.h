// Searches of the device routing graph for the nearest element of a wanted
// kind, toward the drivers of a node (fan-in) or toward its loads (fan-out).
// The clock-pulse routing uses them to find the pulse generator's output
// feeding a sector clock mux and its inputs fed by one.
//
// A path is a list of route-node ids: the goal first, then its predecessor
// in the search, and so on, ending at a start node; empty when no goal was
// reached. Start nodes are never tested themselves; a start is a goal only
// when the search reaches it again through a cycle.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

class RGV_ROUTE_GRAPH;
class RGV_ROUTE_INFO;

enum ROUTE_SEARCH_STYLE : uint32_t { DEPTH_FIRST = 0, BREADTH_FIRST = 1 };

// A node is the goal when its element kind is `type`.
struct ROUTE_NODE_TYPE_GOAL {
  const RGV_ROUTE_INFO* route_info = nullptr;
  uint16_t type = 0;
  bool is_goal(uint32_t node) const;
};

// As ROUTE_NODE_TYPE_GOAL, except that `excluded` never counts.
struct OTHER_ROUTE_NODE_TYPE_GOAL {
  uint32_t excluded = 0xFFFFFFFFu;
  const RGV_ROUTE_INFO* route_info = nullptr;
  uint16_t type = 0;
  bool is_goal(uint32_t node) const;
};

// The fan-ins and fan-outs of a node in the order the searches visit them
// (ids without the redundant-edge bit). Fan-outs include purely redundant
// edges only when the graph has any.
void route_search_fanins(const RGV_ROUTE_GRAPH& graph, uint32_t node, std::vector<uint32_t>& out);
void route_search_fanouts(const RGV_ROUTE_GRAPH& graph, uint32_t node, std::vector<uint32_t>& out);

// Depth-first search over fan-ins; one state serves any number of searches.
class ROUTE_FANIN_DFS {
public:
  explicit ROUTE_FANIN_DFS(const RGV_ROUTE_GRAPH& graph);
  // Appends the path found from the starts (in order) to `path`.
  template <class GOAL>
  void depth_first_find(const uint32_t* begin, const uint32_t* end, const GOAL& goal, std::vector<uint32_t>& path);
  // Graphs of this many elements or more list the first visited ids so that
  // the next search clears only those.
  static constexpr uint32_t k_large_graph = 1000000;

private:
  struct FRAME {
    uint32_t node;
    std::vector<uint32_t> fanins;
    size_t cursor;
  };
  void reset();
  const RGV_ROUTE_GRAPH* m_graph;
  std::vector<FRAME> m_stack;
  std::vector<uint64_t> m_visited;
  std::vector<uint32_t> m_touched;
  bool m_clean = true;
  bool m_large = false;
};

// Breadth-first search over fan-ins (FANIN) or fan-outs.
class ROUTE_BFS {
public:
  ROUTE_BFS(const RGV_ROUTE_GRAPH& graph, bool fanin);
  template <class GOAL>
  void breadth_first_find(const uint32_t* begin, const uint32_t* end, const GOAL& goal, std::vector<uint32_t>& path);

private:
  void reset();
  void expand(uint32_t node);
  const RGV_ROUTE_GRAPH* m_graph;
  bool m_fanin;
  bool m_clean = true;
  boost::unordered_flat_map<uint32_t, uint32_t> m_pred;
  std::deque<uint32_t> m_queue;
  std::vector<uint32_t> m_scratch;
};

class ROUTE_FANIN_BFS : public ROUTE_BFS {
public:
  explicit ROUTE_FANIN_BFS(const RGV_ROUTE_GRAPH& graph) : ROUTE_BFS(graph, true) {}
};

class ROUTE_FANOUT_BFS : public ROUTE_BFS {
public:
  explicit ROUTE_FANOUT_BFS(const RGV_ROUTE_GRAPH& graph) : ROUTE_BFS(graph, false) {}
  // Append the path to the nearest node of the goal's kind (nothing when none).
  void breadth_first_find_node_type(const uint32_t* begin, const uint32_t* end, const ROUTE_NODE_TYPE_GOAL& goal,
                                    std::vector<uint32_t>& path);
  void breadth_first_find_other_node_type(const uint32_t* begin, const uint32_t* end,
                                          const OTHER_ROUTE_NODE_TYPE_GOAL& goal, std::vector<uint32_t>& path);
};

// Empties `path`, searches over fan-ins from `start` in the given style and
// answers whether a goal was found. A style other than DEPTH_FIRST or
// BREADTH_FIRST is an internal error.
bool find_route_path(const ROUTE_NODE_TYPE_GOAL& goal, uint32_t start, const RGV_ROUTE_GRAPH& graph,
                     std::vector<uint32_t>& path, uint32_t style);
