// The minimum-cost-flow placer of virtual pins.
//
// Every crossing connection of a divide-and-conquer split (an input term of
// one partition's black box driven by an output term of another's) needs a
// virtual pin from the bank that joins the two partitions. The placer picks,
// for as many connections as possible at once, distinct free vpins so that
// the sum of the timing-weighted delay costs is smallest and no crossing
// track (channel) is used beyond its limit. Each pass solves one
// minimum-cost flow problem (LEMON: preflow for the flow value, network
// simplex for the cheapest flow of that value) over
//
//   s -> connection (cap 1) -> vpin site (cap 1, cost) -> channel (cap 1)
//     -> t (cap: the channel's remaining allowance)
//
// and every later pass widens the candidate list of each connection.
// Candidate costs are evaluated in parallel (oneTBB); the result does not
// depend on the number of threads.
//
// The placer reads the vpin records and the split through small views
// (VPIN_FLOW_RECORDS, VPIN_FLOW_SPLIT) that the assignment step binds to the
// records of its run; it never changes a record itself: a chosen vpin becomes
// real through the record view's `connect`, and is reported through the
// caller's use-recording callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <lemon/list_graph.h>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "dev/dev_clock.h"
#include "plek_eco_dnc_grid.h"
#include "plek_eco_dnc_vpin_info.h"
#include "plek_eco_dnc_vpins.h"

class DEV_DIE_INFO;
class HUO_DEM;
class NLX_ATOM_ITERM;
class NLX_ATOM_NODE;
class NLX_ATOM_OTERM;
using VPIN_INFO = PLEK_ECO_DNC::VPIN_INFO;

// Bank key ("p<src>p<dst>") -> the vpins of that bank (null entries allowed).
using VPIN_BANK_MAP = PLEK_ECO_DNC::VPIN_BANK_MAP;
// Crossing input term (top) -> boundary-port output term inside the destination partition.
using VPIN_INNER_OTERM_MAP = PLEK_ECO_DNC::VPIN_INNER_OTERM_MAP;
// Source output term (top) -> boundary-port input term inside the source partition.
using VPIN_INNER_ITERM_MAP = PLEK_ECO_DNC::VPIN_INNER_ITERM_MAP;
using VPIN_ASSIGNED_SOURCES = PLEK_ECO_DNC::VPIN_ASSIGNED_SOURCES;
// Crossing-track key -> vpins of that key already used under a limit (the
// usage object's key_use_counts).
using VPIN_KEY_USE_COUNTS = decltype(PLEK_ECO_DNC::VPIN_USAGE::key_use_counts);

// What the placer reads of a vpin record, and how a chosen vpin is spliced
// into its crossing (the record's connect: the record, the crossing's sink
// term, the inner-oterm lookup, the inner-iterm lookup, verbose; the vpin
// atom, or null when it could not be made).
struct VPIN_FLOW_RECORDS {
  using OTERM_OF = std::function<NLX_ATOM_OTERM*(NLX_ATOM_ITERM*)>;
  using ITERM_OF = std::function<NLX_ATOM_ITERM*(NLX_ATOM_OTERM*)>;
  std::function<const std::string&(const VPIN_INFO*)> name;
  std::function<const std::string&(const VPIN_INFO*)> key;        // crossing-track key
  std::function<const std::string&(const VPIN_INFO*)> direction;  // "N", "E", "S" or "W"
  std::function<int(const VPIN_INFO*)> gid;                       // placer location id
  std::function<NLX_ATOM_NODE*(VPIN_INFO*, NLX_ATOM_ITERM*, const OTERM_OF&, const ITERM_OF&, bool)> connect;
};

// The view of the vpin records of the virtual-pin step.
inline VPIN_FLOW_RECORDS vpin_flow_records()
{
  VPIN_FLOW_RECORDS r;
  r.name = [](const VPIN_INFO* v) -> const std::string& { return v->m_name; };
  r.key = [](const VPIN_INFO* v) -> const std::string& { return v->m_key; };
  r.direction = [](const VPIN_INFO* v) -> const std::string& { return v->m_direction; };
  r.gid = [](const VPIN_INFO* v) { return v->m_gid; };
  r.connect = [](VPIN_INFO* v, NLX_ATOM_ITERM* c, const VPIN_FLOW_RECORDS::OTERM_OF& oterm_of,
                 const VPIN_FLOW_RECORDS::ITERM_OF& iterm_of,
                 bool verbose) { return v->connect(c, oterm_of, iterm_of, verbose); };
  return r;
}

// What the placer reads of the split: the die (placement grid and location
// coordinates), the partition boxes by id (inclusive; [0] the top's empty
// box) and the partition id of a node (0 the top, -1 none).
struct VPIN_FLOW_SPLIT {
  const DEV_DIE_INFO* die = nullptr;
  std::vector<DEV_BOX> boxes;
  std::function<int(const NLX_ATOM_NODE*)> partition_id;
};

// The view of the split's partition grid on a die.
inline VPIN_FLOW_SPLIT vpin_flow_split(const PLEK_ECO_DNC::PARTITION_INFO& info, const DEV_DIE_INFO* die)
{
  VPIN_FLOW_SPLIT split;
  split.die = die;
  for (const PLEK_ECO_DNC::DNC_BOX& b : info.regions) split.boxes.emplace_back(b.lx(), b.ly(), b.hx(), b.hy());
  split.partition_id = [&info](const NLX_ATOM_NODE* node) { return info.get_partition_id(node); };
  return split;
}

// Column and row of a placer location id; (-1, -1) for -1 or an id that
// names nothing.
std::pair<int, int> vpin_flow_location_xy(const DEV_DIE_INFO* die, uint32_t gid);
// Column and row of a node: its placed location, else its early-placement
// position; (-1, -1) when it has neither.
std::pair<int, int> vpin_flow_node_xy(const DEV_DIE_INFO* die, const NLX_ATOM_NODE* node);

// Node names of a flow graph (set only for traces), a LEMON read-write map
// keyed by node. LEMON's own node map of strings cannot be built in C++20
// (its array map calls allocator members that C++20 removed).
class VPIN_FLOW_NAME_MAP {
public:
  using Key = lemon::ListDigraph::Node;
  using Value = std::string;
  using ConstReference = const std::string&;
  using Reference = std::string&;
  explicit VPIN_FLOW_NAME_MAP(const lemon::ListDigraph&) {}
  std::string& operator[](const Key& node)
  {
    const size_t id = size_t(lemon::ListDigraph::id(node));
    if (id >= m_names.size()) m_names.resize(id + 1);
    return m_names[id];
  }
  const std::string& operator[](const Key& node) const
  {
    const size_t id = size_t(lemon::ListDigraph::id(node));
    return id < m_names.size() ? m_names[id] : m_empty;
  }
  void set(const Key& node, const std::string& name) { (*this)[node] = name; }

private:
  std::vector<std::string> m_names;
  std::string m_empty;
};

// A value per arc of a flow graph (capacities, costs), a LEMON read-write
// map keyed by arc, held in a plain vector indexed by the arc's id. The
// graph's own arc maps grow as arcs are added, doubling their storage (the
// old block and the new one live side by side while it moves), which made
// a pass's network several times the size of its arcs; this one is
// reserved once for the pass's bound on arcs (pages never written stay
// unused) and grows only when an arc lies beyond it.
class VPIN_FLOW_ARC_VALUES {
public:
  using Key = lemon::ListDigraph::Arc;
  using Value = int64_t;
  using ConstReference = const int64_t&;
  using Reference = int64_t&;
  explicit VPIN_FLOW_ARC_VALUES(const lemon::ListDigraph&) {}
  void reserve(size_t arcs) { m_values.reserve(arcs); }
  int64_t& operator[](const Key& arc)
  {
    const size_t id = size_t(lemon::ListDigraph::id(arc));
    if (id >= m_values.size()) m_values.resize(id + 1, 0);
    return m_values[id];
  }
  int64_t operator[](const Key& arc) const
  {
    const size_t id = size_t(lemon::ListDigraph::id(arc));
    return id < m_values.size() ? m_values[id] : 0;
  }
  void set(const Key& arc, int64_t value) { (*this)[arc] = value; }
  void release() { std::vector<int64_t>().swap(m_values); }

private:
  std::vector<int64_t> m_values;
};

class VPIN_FLOW_PLACER {
public:
  using GRAPH = lemon::ListDigraph;
  using ARC_MAP = VPIN_FLOW_ARC_VALUES;
  using NAME_MAP = VPIN_FLOW_NAME_MAP;

  static constexpr int32_t INFINITE_SLACK = 1073741823;

  // Timing record of one sink input term.
  struct TIMCOST {
    double crit = 0.0;
    double pbew = 0.0;
    int32_t slack = INFINITE_SLACK;
  };
  // One candidate arc of a pass: the crossing, the vpin, the connection -> site arc.
  // A pass lists them only when asked (build_graph): its solving reads the
  // crossing and the vpin of an arc off the arc's ends.
  struct SOLUTION {
    NLX_ATOM_ITERM* iterm = nullptr;
    VPIN_INFO* vpin = nullptr;
    int arc = -1;
  };

  VPIN_FLOW_PLACER(std::function<void(VPIN_INFO*)> mark_used, std::function<bool(VPIN_INFO*)> is_available,
                   const VPIN_FLOW_SPLIT& split, const std::vector<NLX_ATOM_ITERM*>& crossings,
                   const VPIN_BANK_MAP& vpin_banks, VPIN_ASSIGNED_SOURCES& assigned_sources,
                   const VPIN_INNER_OTERM_MAP& inner_oterm_map, const VPIN_INNER_ITERM_MAP& inner_iterm_map,
                   VPIN_KEY_USE_COUNTS& key_use_counts, int xlimit, int ylimit, VPIN_FLOW_RECORDS records);
  ~VPIN_FLOW_PLACER();
  VPIN_FLOW_PLACER(const VPIN_FLOW_PLACER&) = delete;
  VPIN_FLOW_PLACER& operator=(const VPIN_FLOW_PLACER&) = delete;

  // Places what it can. False when a pass met an eligible connection
  // without any available candidate (failure_reason() says which);
  // connections still open after the last pass are no failure.
  bool run();
  const std::string& failure_reason() const { return m_failure; }
  // Connections placed and the sum of their candidate costs, over all passes.
  int placed_count() const { return m_placed; }
  int64_t total_cost() const { return m_total_cost; }
  // Wall-clock seconds of the run's phases, summed over the passes.
  struct PHASE_SECONDS {
    double timing = 0;      // timing annotation
    double candidates = 0;  // parallel candidate costs
    double graph = 0;       // the rest of the graph construction
    double max_flow = 0;    // preflow
    double min_cost = 0;    // network simplex and commitment
  };
  const PHASE_SECONDS& phase_seconds() const { return m_phases; }

  // One pass's flow network (every arc's lower bound 0); true when every
  // eligible connection got a candidate. With `solutions`, its candidate
  // arcs in the order they were added.
  bool build_graph(GRAPH& g, ARC_MAP& capacity, ARC_MAP& cost, NAME_MAP& names, std::vector<SOLUTION>* solutions,
                   GRAPH::Node& s, GRAPH::Node& t, int max_num_cand, int& demand, int pass);
  // Cheapest flow of value f over the network build_graph made last;
  // commits every candidate whose arc carries flow, in the order the arcs
  // were added. The costs, and the capacities unless a dump reads them, are
  // let go once the simplex holds its own copies.
  void solve_flow(GRAPH& g, ARC_MAP& capacity, ARC_MAP& cost, NAME_MAP& names, GRAPH::Node s, GRAPH::Node t,
                  const int64_t f);
  void dump_residual_graph(GRAPH& g, const ARC_MAP& capacity, ARC_MAP& flow, NAME_MAP& names, GRAPH::Node s,
                           GRAPH::Node t);

  // Cost of routing the connection (source o, crossing c) through a vpin at (x, y).
  void connection_cost(const NLX_ATOM_OTERM* o, const NLX_ATOM_ITERM* c, int x, int y, int64_t& cost) const;
  TIMCOST get_timcost(const NLX_ATOM_ITERM* sink) const;
  NLX_ATOM_ITERM* find_inner_iterm(const NLX_ATOM_OTERM* o) const;
  NLX_ATOM_OTERM* find_inner_oterm(const NLX_ATOM_ITERM* c) const;
  NLX_ATOM_ITERM* find_rep_inner_iterm(const NLX_ATOM_ITERM* c) const;
  // Point-to-point delay estimate in picoseconds.
  double point_delay(int x1, int y1, int x2, int y2) const;

  static std::string get_bank_key(int source_id, int destination_id);
  int get_channel_limit(const std::string& direction) const;

  // The timing view of the design (once per run, before the first pass).
  void compute_timing();
  // Timing records by sink term (filled by compute_timing; tests may set them).
  boost::unordered_flat_map<const NLX_ATOM_ITERM*, TIMCOST>& timing() { return m_timing; }
  // Partition index of each placement-grid cell (-1 none); built when timing is used.
  const std::vector<int32_t>& grid_to_part_map() const { return m_grid_to_part_map; }
  int grid_width() const { return m_grid_width; }
  // Criticality of a slack ratio (method 0): max(1 - ratio, 0) ^ exponent.
  static double ratio_criticality(double ratio, double exponent);
  // Criticality of a slack (method 1): the worst slack gets 1, the
  // percentile slack `target`, falling exponentially with the slack.
  static double slack_criticality(int32_t slack, int32_t worst, int64_t percentile, double target);
  // Distinct partitions met in the bounding box of two points, minus one (0 for fewer than two).
  int count_crossed_borders(int x1, int y1, int x2, int y2) const;

  const int64_t infinite_capacity = 4611686018427387903LL;  // 2^62 - 1

  // Parameters (ini keys "dnc_vpins_flow_<name>").
  double cbase = 1.0;
  double ctim = 1000000.0;
  int debug = 0;
  int debug_residual = 0;
  int flimit = 1000;
  double inter_lab_delay = 50.0;
  int max_num_cand_init = 800;
  int max_num_cand_incr = 200;
  int mpass = 10;
  double pass0 = 0.1;
  int crit_method = 1;
  double timing_slack_perc = 0.1;
  double sr_exp = 7.0;
  double timing_target_crit = 0.1;
  int xlimit = 0;
  int ylimit = 0;
  int use_dem = 0;
  bool use_maxcost = true;
  bool use_pbew = false;
  bool use_timing = true;
  double yscale = 1.4;

  class VPIN_FLOW_HUO_DEM_CALLBACKS;

private:
  // What the cost of a connection reads, whatever the vpin: the driver's
  // position ((-1, -1) none) and the examined sinks with their weights.
  struct SINK {
    int x = 0;
    int y = 0;
    double weight = 1.0;
  };
  struct CONNECTION_ENDS {
    std::pair<int, int> driver{-1, -1};
    std::vector<SINK> sinks;
  };
  CONNECTION_ENDS connection_ends(const NLX_ATOM_OTERM* o, const NLX_ATOM_ITERM* c) const;
  int64_t cost_through(const CONNECTION_ENDS& ends, int x, int y) const;
  // A bank's vpins as a pass reads them: availability, use count of the
  // channel and the index of the position (column, row) in `positions`,
  // the distinct positions of the available vpins.
  struct SITE_STATE {
    int32_t position = -1;
    int32_t use_count = 0;
    bool available = false;
  };
  struct BANK_STATE {
    std::vector<SITE_STATE> sites;
    std::vector<std::pair<int, int>> positions;
  };
  void read_bank_state(const std::vector<VPIN_INFO*>& bank, BANK_STATE& state) const;
  struct CANDIDATE {
    VPIN_INFO* vpin = nullptr;
    int64_t cost = 0;
    int32_t use_count = 0;
    int32_t position = 0;
  };
  // The estimator's point-to-point delay (four delays in seconds); false when it gives none.
  bool dem_point_to_point(float d[4], int x1, int y1, int x2, int y2) const;
  // Detaches the callbacks from the estimator (the placer's teardown).
  void release_timing();
  void trace_connection(const char* what, const std::string& key, int src, int dst, const NLX_ATOM_OTERM* o,
                        const NLX_ATOM_ITERM* c) const;

  std::function<void(VPIN_INFO*)> m_mark_used;
  std::function<bool(VPIN_INFO*)> m_is_available;
  std::unique_ptr<VPIN_FLOW_HUO_DEM_CALLBACKS> m_dem_callbacks;
  HUO_DEM* m_dem = nullptr;
  boost::unordered_flat_map<const NLX_ATOM_ITERM*, int> m_iterm_index;
  boost::unordered_flat_map<const NLX_ATOM_ITERM*, TIMCOST> m_timing;
  const VPIN_BANK_MAP& m_vpin_banks;
  const VPIN_INNER_OTERM_MAP& m_inner_oterm_map;
  const VPIN_INNER_ITERM_MAP& m_inner_iterm_map;
  std::vector<int32_t> m_grid_to_part_map;
  const VPIN_FLOW_SPLIT& m_split;
  VPIN_ASSIGNED_SOURCES& m_assigned_sources;
  boost::unordered_flat_map<std::string, GRAPH::Node> m_chan_nodes;
  boost::unordered_flat_map<const VPIN_INFO*, GRAPH::Node> m_site_nodes;
  // By node id of the last pass's network: the crossing of a connection
  // node, the vpin of a site node (null for the other nodes).
  std::vector<NLX_ATOM_ITERM*> m_node_crossings;
  std::vector<VPIN_INFO*> m_node_vpins;
  // Column and row of every vpin of the banks (read by the parallel candidate evaluation).
  boost::unordered_flat_map<const VPIN_INFO*, std::pair<int, int>> m_vpin_xy;
  VPIN_KEY_USE_COUNTS& m_key_use_counts;
  const std::vector<NLX_ATOM_ITERM*>& m_crossings;
  VPIN_FLOW_RECORDS m_records;
  int m_grid_width = 0;
  int m_grid_height = 0;
  std::string m_failure;
  int m_placed = 0;
  int64_t m_total_cost = 0;
  PHASE_SECONDS m_phases;
};
