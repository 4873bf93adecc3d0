// The router: negotiated congestion (PathFinder) with A* searches over a
// routing graph, working on routing-graph node ids.
//
// A net is a source node and sink nodes. route() finds, for every net it is
// asked to route, a tree of nodes from the source to every sink such that no
// node is used by two nets, no blocked node is used, and ordinary nets stay
// off the clock network. Costs mix congestion and delay per sink by its
// criticality; per-sink delay budgets {min, max} pull paths into range.
//
// Incremental use: the router keeps an occupancy map (which net id owns which
// node, which nodes are blocked) between calls. A call routes only the nets
// it is given; nodes owned by other ids are obstacles. Of a given net, only
// sinks that are unrouted or marked `reroute` are routed; the paths of its
// other sinks are kept and new paths branch off them. commit() applies a
// result to the occupancy map.
//
// Delays are int32 picoseconds: the delay of a path is the sum of the max
// delays of its nodes, source and sink included.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "dev/rgv_route.h"
#include "skerry/skerry_config.h"
#include "skerry/skerry_edge_graph.h"

class RGV_ROUTE_GRAPH;

constexpr uint32_t SKERRY_NONE = 0xFFFFFFFFu;
// Owner value of a blocked node; net ids must lie below it.
constexpr uint32_t SKERRY_BLOCKED = 0xFFFFFFFEu;
constexpr uint32_t SKERRY_MAX_NET_ID = 0xFFFFFFFDu;

// Allowed path delay to a sink (ps); INT32_MAX = unbounded above, a min <= 0
// = unbounded below.
struct SKERRY_DELAY_BUDGET {
  int32_t min = 0;
  int32_t max = std::numeric_limits<int32_t>::max();
  bool is_bounded() const { return min > 0 || max != std::numeric_limits<int32_t>::max(); }
  bool contains(int32_t delay) const { return delay >= min && delay <= max; }
  bool operator==(const SKERRY_DELAY_BUDGET&) const = default;
};

struct SKERRY_SINK {
  uint32_t node = SKERRY_NONE;
  float criticality = 0.0f;     // 0 (congestion only) .. 1 (delay only)
  SKERRY_DELAY_BUDGET budget;
  bool reroute = false;         // rip up the net's path to this sink and route it again
  // Other input pins that may end the connection instead of `node` (the
  // free inputs of a LUT whose inputs can be swapped): a search ends at
  // whichever of them it reaches first. Each must be a node without
  // fan-out; one that is a terminal of a net of the call, owned or blocked
  // is left out of the search, and two nets' paths ending at one are
  // overuse like any other shared node. Given trees must reach `node`.
  std::vector<uint32_t> alternatives;
};

// A route tree: every used node with its parent (SKERRY_NONE for the source),
// parents listed before their children; the first node is the source.
struct SKERRY_TREE_NODE {
  uint32_t node = SKERRY_NONE;
  uint32_t parent = SKERRY_NONE;
  bool operator==(const SKERRY_TREE_NODE&) const = default;
};
struct SKERRY_TREE {
  std::vector<SKERRY_TREE_NODE> nodes;
  bool empty() const { return nodes.empty(); }
  size_t size() const { return nodes.size(); }
  bool contains(uint32_t node) const;
  // The parent of a node of the tree; SKERRY_NONE for the source and for
  // nodes not in the tree.
  uint32_t parent_of(uint32_t node) const;
  // Nodes from the source to `node`; empty when the node is not reached.
  std::vector<uint32_t> path_to(uint32_t node) const;
  bool operator==(const SKERRY_TREE&) const = default;
};

struct SKERRY_NET {
  uint32_t id = 0;              // caller's id (0..SKERRY_MAX_NET_ID), unique within a call
  uint32_t source = SKERRY_NONE;
  std::vector<SKERRY_SINK> sinks;
  SKERRY_TREE tree;             // existing routing; empty = unrouted
  // The caller found every parent in `tree` driving its node (an edge of the
  // graph the router works on): the router does not look again.
  bool tree_edges_checked = false;
  bool fixed = false;           // keep as routed (may be ripped up only under rip_up_kept_nets)
  bool global = false;          // may use the clock network; ordinary nets never do
  // The source is a pipeline-register site on a wire: the register there
  // drives this net from the wire's far end, while the wire itself belongs
  // to the net that ends at the register's data input (a sink of another
  // net, in this call or kept outside it). The source is then no terminal
  // of this net: it is neither claimed nor owned by it.
  bool register_source = false;
};

struct SKERRY_NET_RESULT {
  uint32_t id = 0;
  bool routed = false;          // the net took part in the routing (not kept as given)
  bool changed = false;         // the tree differs from the given one
  SKERRY_TREE tree;             // the net's routing after the call
  std::vector<int32_t> sink_delay;  // per sink of the input; -1 when not reached
  std::vector<uint32_t>
      sink_node;  // per sink: the node its path ends at (the sink or one of its alternatives); SKERRY_NONE when not reached
  std::vector<uint32_t> released;   // nodes of the given tree that the new tree no longer uses
  bool register_source = false;     // the source belongs to the net ending at its register (not owned)
};

struct SKERRY_UNROUTABLE {
  uint32_t net = 0;             // index of the net in the call
  uint32_t sink = 0;            // index of the sink in the net
  uint32_t node = SKERRY_NONE;
  std::string reason;
};

struct SKERRY_OVERUSE {
  uint32_t node = SKERRY_NONE;
  std::vector<uint32_t> nets;   // indices of the nets on the node, ascending
};

// What one negotiation pass did.
struct SKERRY_PASS {
  uint32_t nets = 0;            // nets (re)routed in the pass
  uint32_t ripped = 0;          // connections ripped up for crossing an overused node (partial rip-up)
  uint64_t searches = 0;
  uint64_t heap_pops = 0;
  uint32_t overused = 0;        // nodes shared after the pass
  double present_factor = 0.0;  // present-overuse factor the pass used
  bool criticalities_updated = false;  // new criticalities after the pass
  double seconds = 0.0;         // wall time of the pass (the criticality update included)
  double criticality_seconds = 0.0;  // wall time of the criticality update after it
};

struct SKERRY_RESULT {
  bool success = false;         // no input error, every sink reached, no node shared
  std::vector<std::string> errors;  // bad input: nothing was routed
  std::vector<SKERRY_NET_RESULT> nets;  // one per net of the call, same order
  std::vector<SKERRY_UNROUTABLE> unroutable;
  std::vector<SKERRY_OVERUSE> overused;  // nodes still shared when negotiation gave up
  std::vector<uint32_t> ripped_kept;     // indices of fixed nets that were ripped up and rerouted
  int iterations = 0;
  uint64_t searches = 0;
  uint64_t heap_pops = 0;
  // Times a search met the edge of a graph of an area (RGV_GRAPH_AREA): it
  // took a node whose fan-out the graph holds only in part, and went no
  // further from it (a node of the net's tree: on with what the area holds
  // of its list). When above 0 the routes may differ from those on the
  // whole die's graph (they stay sound there: they use only edges the area
  // holds), and a sink that was not reached may be reachable there. Always
  // 0 on a graph of the whole die.
  uint64_t area_exits = 0;
  std::vector<SKERRY_PASS> passes;
  // One line per problem (errors, unroutable sinks, overused nodes); "" on success.
  std::string describe() const;
};

// The tiles whose edges a graph must hold (RGV_GRAPH_AREA) so that no
// search of a call of these nets expands a node whose fan-out the graph
// holds in part: the union of the nets' search boxes (terminals and given
// trees, widened by bbox_margin), each widened again by the longest step of
// an element along each axis and one (a node's targets lie that far from
// its end). A net that stays congested widens its box by bbox_margin a
// pass (skerry_bbox_widenings), and a sink not found inside the box is
// searched for without it: `widenings` widenings are allowed for, beyond
// them the searches meet the area's edge (SKERRY_RESULT::area_exits) and
// stay inside it. The
// whole die when the searches have no box (bbox_margin < 0).
RGV_GRAPH_AREA skerry_route_area(const RGV_ROUTE_GRAPH& graph, std::span<const SKERRY_NET> nets,
                                 const SKERRY_CONFIG& config, int widenings = 0);

class SKERRY_ROUTER {
public:
  // The graph must outlive the router. Per-node state (64 bytes per node,
  // and 4 per edge that does not lead into an input pin) is reserved here
  // and built by blocks of consecutive nodes as calls and queries first need
  // them; the blocks built lie together, so the memory used follows the
  // part of the graph a design uses.
  explicit SKERRY_ROUTER(const RGV_ROUTE_GRAPH& graph, const SKERRY_CONFIG& config = {});
  explicit SKERRY_ROUTER(const SKERRY_EDGE_GRAPH& graph, const SKERRY_CONFIG& config = {});
  ~SKERRY_ROUTER();
  SKERRY_ROUTER(const SKERRY_ROUTER&) = delete;
  SKERRY_ROUTER& operator=(const SKERRY_ROUTER&) = delete;

  const SKERRY_CONFIG& config() const;
  void set_config(const SKERRY_CONFIG& config);
  uint32_t num_nodes() const;
  // Bytes of per-node state built so far (node records and live fan-out
  // lists of the blocks needed).
  size_t state_bytes() const;
  // Blocks of records built from the nodes' facts that the graph's early
  // lookahead (SKERRY_EARLY_LOOKAHEAD) worked out after its map: those
  // cost a copy instead of decoding the graph.
  size_t blocks_built_ahead() const;

  // Occupancy kept between calls. False (and no change) for a node outside
  // the graph, an id above SKERRY_MAX_NET_ID, or a blocked node.
  bool set_owner(uint32_t node, uint32_t id);
  bool clear_owner(uint32_t node);
  // SKERRY_NONE when free, SKERRY_BLOCKED when blocked.
  uint32_t owner(uint32_t node) const;
  // A blocked node is never used (unblocking leaves it free). A given tree
  // may pass one only on a path the call rips up.
  bool set_blocked(uint32_t node, bool blocked = true);
  bool is_blocked(uint32_t node) const;
  // Frees and unblocks every node.
  void clear_occupancy();

  // Routes the nets (see the file comment). The occupancy map is not changed.
  SKERRY_RESULT route(std::span<const SKERRY_NET> nets);
  // Called after every negotiation pass of route() (progress reports).
  void set_pass_listener(std::function<void(const SKERRY_PASS&)> listener);
  // The router's own check of what it keeps of the routing under way (from
  // a pass listener) or after a call: each node's count of the nets using
  // it against the call's trees, the nodes it takes as overused, and each
  // node's congestion cost against one worked out afresh. One line per
  // problem (at most 20); empty when all agree. It reads every node built:
  // for tests.
  std::vector<std::string> audit() const;
  // Timing between passes: after every `timing_update_passes`-th pass that
  // leaves overuse, route() hands the path delay of every sink of the call
  // (`delay[net][sink]`, ps, -1 when not reached; nets in call order) to
  // the update, with `criticality` holding the sinks' current criticalities
  // in the same shape. The update may change them (values in [0, 1]) and
  // answers true when it did; later passes weigh the sinks by the new values.
  using CRITICALITY_UPDATE = std::function<bool(const std::vector<std::vector<int32_t>>& delay,
                                                std::vector<std::vector<float>>& criticality)>;
  void set_criticality_update(CRITICALITY_UPDATE update);
  // Applies a successful result: the released nodes of each net are freed,
  // its tree nodes owned by its id. False (nothing changed) for a failed
  // result or one that names nodes outside the graph.
  bool commit(const SKERRY_RESULT& result);

  class IMPL;

private:
  std::unique_ptr<IMPL> m_impl;
};

// The router's lookahead map of a graph (SKERRY_CONFIG::lookahead) built
// on a thread of its own while the caller does other work: a router made
// later on the graph takes it, waiting for it when it is not finished, and
// meets an error of its build as if it had built it. After the map, the
// same thread works out the fixed facts of every node (12 bytes a node; a
// die of at most 2^20 nodes), or with `tiles` those of the nodes of those
// tiles alone (at most 2^22 nodes: the part of a large die that a design
// kept to it routes through),
// which the first router made on the graph takes as far as they are
// finished (its block builds copy them; blocks outside the tiles are
// decoded as before), stopping their build. The graph must stay
// alive, and its edges as they are, while this object lives. Destroying it
// stops a build not finished (nothing is kept; a later router builds the
// map itself) and joins the thread. Nothing is started when the config
// has no lookahead (and nothing built when the map is kept already).
inline constexpr uint32_t SKERRY_FACTS_WHOLE_DIE_NODES = 1u << 20;
inline constexpr uint32_t SKERRY_FACTS_PART_NODES = 1u << 22;
struct SKERRY_FACT_TILES {
  int x0 = 0, y0 = 0;
  int x1 = -1, y1 = -1;  // inclusive; x1 below x0: the whole die
  bool whole() const { return x1 < x0; }
};
class SKERRY_EARLY_LOOKAHEAD {
public:
  SKERRY_EARLY_LOOKAHEAD(const RGV_ROUTE_GRAPH& graph, const SKERRY_CONFIG& config, SKERRY_FACT_TILES tiles = {});
  ~SKERRY_EARLY_LOOKAHEAD();
  SKERRY_EARLY_LOOKAHEAD(const SKERRY_EARLY_LOOKAHEAD&) = delete;
  SKERRY_EARLY_LOOKAHEAD& operator=(const SKERRY_EARLY_LOOKAHEAD&) = delete;
  // Waits until the build is over (finished, failed or given up).
  void wait();

private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};
// Lets go of the nodes' facts kept for the last graph that had them (a
// router that took them keeps its own hold; later routers decode their
// records). For a caller whose routing is over while the process goes on.
void skerry_drop_node_facts();

// One-shot routing on a fresh occupancy map.
SKERRY_RESULT skerry_route(const RGV_ROUTE_GRAPH& graph, std::span<const SKERRY_NET> nets,
                           const SKERRY_CONFIG& config = {});
SKERRY_RESULT skerry_route(const SKERRY_EDGE_GRAPH& graph, std::span<const SKERRY_NET> nets,
                           const SKERRY_CONFIG& config = {});

// Connectivity check of routed nets: every tree starts at its net's source,
// every node's parent drives it through a graph edge, every tree is connected
// and acyclic, every sink is reached, and no node is used by two nets (the
// source of a `register_source` net is the one node it shares: it must be a
// sink of exactly one other net, the one ending at the register).
// Returns one readable line per problem (empty when all is well). The first
// form checks the nets' own trees; the second the trees of a result. The
// nets' own trees are checked on `threads` threads (0: as many as pay off
// for the size, up to eight); the lines and their order do not depend on it.
std::vector<std::string> skerry_check_routing(const RGV_ROUTE_GRAPH& graph, std::span<const SKERRY_NET> nets,
                                              unsigned threads = 0);
std::vector<std::string> skerry_check_routing(const RGV_ROUTE_GRAPH& graph, std::span<const SKERRY_NET> nets,
                                              const SKERRY_RESULT& result);
std::vector<std::string> skerry_check_routing(const SKERRY_EDGE_GRAPH& graph, std::span<const SKERRY_NET> nets,
                                              unsigned threads = 0);
std::vector<std::string> skerry_check_routing(const SKERRY_EDGE_GRAPH& graph, std::span<const SKERRY_NET> nets,
                                              const SKERRY_RESULT& result);
