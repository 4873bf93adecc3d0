// Route-graph searches for the nearest element of a kind (see the header).
#include "plek_eco_route_search.h"

#include <limits>

#include "dev/rgv_route.h"
#include "plek_utils.h"

namespace {

// Walks the routing graph from given start nodes until a goal object accepts a node, then hands
// back the ids on the way, goal first. Both searches take their neighbours from the two
// route_search functions, which mask the top bit off stored ids so that the rest can index the
// graph. The depth-first search reads its route off its stack, the breadth-first one off a map of
// predecessors. Either state is cleared when its next search starts, not when one ends.
// find_route_path builds a fresh state for a single start.
constexpr uint32_t k_node_mask = 0x7FFFFFFFu;

// Both callers drop the answer: the call is there for the check, which stops the search in a mode
// that these lists were not written for.
RGV::MODE adjacency_mode()
{
  const RGV::MODE mode = RGV_ROUTE_INFO_SINGLETON_MANAGER::get_singleton().get_mode();
  if (mode != RGV::MODE_PLAIN && mode != RGV::MODE_TEMPLATE) PLEK_INTERNAL_ERROR("Unhandled mode");
  return mode;
}

}  // namespace

bool ROUTE_NODE_TYPE_GOAL::is_goal(uint32_t node) const
{
  // Without route information, or for an id past the end of the graph, nothing is a goal, so the
  // search runs dry instead of failing.
  if (!route_info) return false;
  const RGV_ROUTE_GRAPH& graph = route_info->get_route_graph();
  return node < graph.size() && graph.get_rgv_route_element(node)->get_route_node().element == type;
}

bool OTHER_ROUTE_NODE_TYPE_GOAL::is_goal(uint32_t node) const
{
  if (node == excluded) return false;
  return ROUTE_NODE_TYPE_GOAL{route_info, type}.is_goal(node);
}

void route_search_fanins(const RGV_ROUTE_GRAPH& graph, uint32_t node, std::vector<uint32_t>& out)
{
  out.clear();
  // The template-graph mode is never selected on this device; both modes
  // enumerate the same stored lists.
  adjacency_mode();
  const RGV_ROUTE_ELEMENT_PTR e = graph.get_rgv_route_element(node);
  const uint32_t n = e->get_fanin_size();
  if (n >= std::numeric_limits<uint16_t>::max()) PLEK_INTERNAL_ERROR("fanin_size < std::numeric_limits<uint16_t>::max()");
  uint32_t i = 0;
  // Only the first fan-in is tested for virtual edges. With three fan-ins and such a first one,
  // the list holds fan-ins 1 and 2; with that one alone it is empty and the search backs out of
  // the node.
  if (n > 0 && graph.get_rgv_route_element(e->get_fanin(0) & k_node_mask)->has_only_virtual_edge()) i = 1;
  for (; i < n; ++i) out.push_back(e->get_fanin(i) & k_node_mask);
}

void route_search_fanouts(const RGV_ROUTE_GRAPH& graph, uint32_t node, std::vector<uint32_t>& out)
{
  out.clear();
  adjacency_mode();
  const RGV_ROUTE_ELEMENT_PTR e = graph.get_rgv_route_element(node);
  const uint32_t n =
      graph.get_redundant_edge_flag() ? e->get_fanout_size_incl_purely_redundant_edges() : e->get_fanout_size();
  for (uint32_t i = 0; i < n; ++i) out.push_back(e->get_fanout_incl_purely_redundant_edges(i) & k_node_mask);
}

// ---------------------------------------------------------------- depth first

ROUTE_FANIN_DFS::ROUTE_FANIN_DFS(const RGV_ROUTE_GRAPH& graph)
    : m_graph(&graph), m_visited((size_t(graph.size()) + 63) / 64, 0), m_large(graph.size() >= k_large_graph)
{
  if (m_large) m_touched.reserve(1001);
}

void ROUTE_FANIN_DFS::reset()
{
  m_stack.clear();
  // The list is complete only up to 1000 entries; at 1001 some visited ids are missing from it and
  // the whole bitmap must be cleared. Small graphs never fill the list. Id 130 is bit 2 of word 2.
  if (m_large && m_touched.size() <= 1000) {
    for (uint32_t n : m_touched) m_visited[n / 64] &= ~(uint64_t(1) << (n % 64));
  } else {
    std::fill(m_visited.begin(), m_visited.end(), 0);
  }
  m_touched.clear();
  m_clean = true;
}

template <class GOAL>
void ROUTE_FANIN_DFS::depth_first_find(const uint32_t* begin, const uint32_t* end, const GOAL& goal,
                                       std::vector<uint32_t>& path)
{
  if (!m_clean) reset();
  bool found = false;
  auto push = [&](uint32_t node) {
    FRAME f{node, {}, 0};
    route_search_fanins(*m_graph, node, f.fanins);
    m_stack.push_back(std::move(f));
  };
  // Starts are pushed without a visited mark, so a cycle can still reach them as goals. Marks stay
  // set from one start to the next, so a later start does not search the same nodes again.
  for (const uint32_t* s = begin; s != end && !found; ++s) {
    push(*s);
    while (!m_stack.empty() && !found) {
      FRAME& top = m_stack.back();
      if (top.cursor >= top.fanins.size()) {
        m_stack.pop_back();
        continue;
      }
      // The id is copied and the cursor advanced before push, which may move the frames in memory;
      // `top` must not be used after it.
      const uint32_t d = top.fanins[top.cursor++];
      if (m_visited[d / 64] & (uint64_t(1) << (d % 64))) continue;
      if (m_large && m_touched.size() <= 1000) m_touched.push_back(d);
      push(d);
      // Tested after the push, so the goal is the top frame when the path is read.
      found = goal.is_goal(d);
      m_visited[d / 64] |= uint64_t(1) << (d % 64);
    }
  }
  if (found)
    for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it) path.push_back(it->node);
  m_clean = false;
}

// ---------------------------------------------------------------- breadth first

ROUTE_BFS::ROUTE_BFS(const RGV_ROUTE_GRAPH& graph, bool fanin) : m_graph(&graph), m_fanin(fanin) {}

void ROUTE_BFS::reset()
{
  m_queue.clear();
  m_pred.clear();
  m_clean = true;
}

void ROUTE_BFS::expand(uint32_t node)
{
  if (m_fanin)
    route_search_fanins(*m_graph, node, m_scratch);
  else
    route_search_fanouts(*m_graph, node, m_scratch);
  for (uint32_t c : m_scratch) {
    if (m_pred.contains(c)) continue;
    m_pred[c] = node;
    m_queue.push_back(c);
  }
}

// The body is visible in this file alone, so other files search through the named wrappers or
// find_route_path.
template <class GOAL>
void ROUTE_BFS::breadth_first_find(const uint32_t* begin, const uint32_t* end, const GOAL& goal,
                                   std::vector<uint32_t>& path)
{
  if (!m_clean) reset();
  for (const uint32_t* s = begin; s != end; ++s) expand(*s);
  while (!m_queue.empty()) {
    const uint32_t h = m_queue.front();
    // The goal stays at the front of the queue; an empty queue after the loop therefore means that
    // none was found.
    if (goal.is_goal(h)) break;
    m_queue.pop_front();
    expand(h);
  }
  m_clean = false;
  if (m_queue.empty()) return;
  const uint32_t g = m_queue.front();
  // A start reached from another start has a predecessor too; erasing it ends the path at the
  // first start met. The goal keeps its entry: with start 5, neighbour 8 and a way back to 5, the
  // path is 5, 8, 5.
  for (const uint32_t* s = begin; s != end; ++s)
    if (*s != g) m_pred.erase(*s);
  path.push_back(g);
  for (;;) {
    auto it = m_pred.find(path.back());
    if (it == m_pred.end()) break;
    const uint32_t p = it->second;
    path.push_back(p);
    if (p == g) break;
  }
}

void ROUTE_FANOUT_BFS::breadth_first_find_node_type(const uint32_t* begin, const uint32_t* end,
                                                    const ROUTE_NODE_TYPE_GOAL& goal, std::vector<uint32_t>& path)
{
  breadth_first_find(begin, end, goal, path);
}

void ROUTE_FANOUT_BFS::breadth_first_find_other_node_type(const uint32_t* begin, const uint32_t* end,
                                                          const OTHER_ROUTE_NODE_TYPE_GOAL& goal,
                                                          std::vector<uint32_t>& path)
{
  breadth_first_find(begin, end, goal, path);
}

bool find_route_path(const ROUTE_NODE_TYPE_GOAL& goal, uint32_t start, const RGV_ROUTE_GRAPH& graph,
                     std::vector<uint32_t>& path, uint32_t style)
{
  path.clear();
  const uint32_t starts[1] = {start};
  if (style == DEPTH_FIRST) {
    ROUTE_FANIN_DFS state(graph);
    state.depth_first_find(starts, starts + 1, goal, path);
  } else if (style == BREADTH_FIRST) {
    ROUTE_FANIN_BFS state(graph);
    state.breadth_first_find(starts, starts + 1, goal, path);
  } else {
    PLEK_INTERNAL_ERROR("Unsupported search style");
  }
  return !path.empty();
}
