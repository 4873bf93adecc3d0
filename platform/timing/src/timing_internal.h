// Private state of the timing netlist and the analysis, shared by the sources
// of this library.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "timing/kem.h"
#include "timing/sta.h"
#include "timing/timing_model.h"
#include "timing/wiv.h"
#include "ztl/ztl_containers.h"

// Arrival tag: key = domain id << 1 | clock bit (1: clock arrival, 0: data
// launched by the domain). Tags of a node are sorted by key.
struct STA_ARR_TAG {
  uint32_t key = 0;
  int32_t max = 0;
  int32_t min = 0;
  uint32_t domain() const { return key >> 1; }
  bool is_clock() const { return (key & 1u) != 0; }
  bool operator==(const STA_ARR_TAG&) const = default;
};
// Required tag per capture domain: setup (latest allowed arrival before the
// relationship and uncertainty are applied) and hold (earliest allowed arrival
// before the uncertainty).
struct STA_REQ_TAG {
  uint32_t domain = 0;
  int32_t setup = 0;
  int32_t hold = 0;
  bool operator==(const STA_REQ_TAG&) const = default;
};
using STA_ARR_TAGS = ZTL_SMALL_VECTOR<STA_ARR_TAG, 1>;
using STA_REQ_TAGS = ZTL_SMALL_VECTOR<STA_REQ_TAG, 1>;

inline constexpr int32_t STA_TIME_LIMIT = 1 << 30;
inline int32_t sta_add(int32_t a, int64_t b)
{
  int64_t s = int64_t(a) + b;
  if (s > STA_TIME_LIMIT) return STA_TIME_LIMIT;
  if (s < -STA_TIME_LIMIT) return -STA_TIME_LIMIT;
  return int32_t(s);
}
// Clamps a slack so that it never reads as a sentinel.
inline int32_t sta_clamp_slack(int64_t s)
{
  if (s > INT32_MAX - 1) return INT32_MAX - 1;
  if (s < INT32_MIN + 2) return INT32_MIN + 2;
  return int32_t(s);
}

struct STA_DOMAIN {
  uint32_t id = 0;
  uint32_t source = KEM_NONE;  // source node id
  bool alive = false;
  // Derived at query time (names, constraints).
  std::string name;
  int32_t period = 0;
  int32_t offset = 0;     // rising edges at offset + k x period (0 <= offset < period)
  int32_t uncertainty = 0;
  bool derived = false;   // a PLL output (period and offset follow the PLL's counters) or a clock generated
                          // by a clock pulse block (those of the clock at its input)
  bool generated = false; // the latter
};

// One endpoint's share of the design maps: per capture domain, its worst
// setup and hold slack (clamped as the maps hold them).
struct STA_ENDPOINT_WORST {
  uint32_t domain = 0;
  int32_t setup = 0;
  int32_t hold = 0;
  bool has_setup = false;
  bool has_hold = false;
};
using STA_ENDPOINT_WORSTS = ZTL_SMALL_VECTOR<STA_ENDPOINT_WORST, 1>;

// The endpoint slacks of one capture domain in one design map: how many
// endpoints have each slack (the least is the worst), the sum of the
// negative ones and their number. Endpoints come and go one at a time.
struct STA_SLACK_TALLY {
  std::map<int32_t, uint32_t> count;
  int64_t negative_sum = 0;
  int32_t failing = 0;
  void add(int32_t s);
  void remove(int32_t s);
};

// An input or output delay of the constraints, resolved: its clock domain.
struct STA_NODE_DELAY {
  uint32_t domain = 0;
  int32_t delay = 0;
  std::string name;  // the node's name, to notice a node that took another term
  bool operator==(const STA_NODE_DELAY&) const = default;
};
using STA_NODE_DELAYS = boost::unordered_flat_map<uint32_t, STA_NODE_DELAY>;

struct KEM_NETLIST_DATA {
  explicit KEM_NETLIST_DATA(KEM_NETLIST* nl) : taint(nl), clock_util(nl), accessories(nl) {}

  TIMING_CONSTRAINTS constraints;
  TIMING_DELAY_MODEL model;
  WIV_ATOM_NETLIST_TAINT_MANAGER taint;
  WIV_CLOCK_UTIL clock_util;
  WIV_ACCESSORIES accessories;

  // Structure bookkeeping.
  std::vector<uint16_t> page_live;       // live nodes per page
  std::vector<uint16_t> edge_page_live;  // live edges per edge page
  std::vector<KEM_NODE*> node_graveyard;
  std::vector<KEM_EDGE*> edge_graveyard;
  size_t live_nodes = 0;
  size_t live_edges = 0;
  boost::unordered_flat_map<const NLX_ATOM_TERM*, uint32_t> term_to_node;
  boost::unordered_flat_map<NLX_ATOM_ID, ZTL_SMALL_VECTOR<uint32_t, 6>> atom_nodes;
  bool names_dirty = true;
  // The nodes by the hash of their names (find_node): the first node of
  // each hash, and the later ones of a hash two nodes share, in id order.
  boost::unordered_flat_map<uint64_t, uint32_t> name_index;
  boost::unordered_flat_map<uint64_t, std::vector<uint32_t>> name_index_more;

  // Analysis state, indexed by node id.
  std::vector<uint32_t> level;
  std::vector<STA_ARR_TAGS> arr;
  std::vector<STA_REQ_TAGS> req;
  std::vector<STA_DOMAIN> domains;
  boost::unordered_flat_map<uint32_t, uint32_t> domain_of_source;  // source node -> domain id
  bool domains_dirty = true;
  // sta_relationship of every pair of domains (launch * count + capture),
  // made when the domains are refreshed: slack queries ask for it per
  // tag of every node they read. Empty above 256 domains.
  std::vector<int64_t> relationships;
  bool long_paths = true;
  bool short_paths = true;
  size_t loop_edges = 0;
  // The constraints' input and output delays by node id; taken again at a
  // full update, after a change of the constraints or the clock domains, or
  // when a node they name is gone.
  STA_NODE_DELAYS input_at;
  STA_NODE_DELAYS output_at;
  bool node_delays_dirty = true;

  // Pending work of the next update.
  bool need_full = true;
  // The whole propagation held back (STA_HOLD_FULL_PROPAGATION_SCOPE): what
  // reads the design is done, the propagation and the maps are not.
  bool full_held = false;
  // The design's row-clock setting version the results reflect.
  uint64_t rowclock_delay_version = 0;
  bool need_relevel = true;
  std::vector<uint32_t> arrival_seeds;
  std::vector<uint32_t> required_seeds;
  std::vector<uint32_t> source_checks;
  std::vector<uint32_t> added_edges;

  // Work queues of the incremental passes.
  std::vector<uint32_t> stamp;
  uint32_t stamp_gen = 0;
  // An incremental propagation's nodes by level (empty between them).
  std::vector<std::vector<uint32_t>> frontier;

  KEM_UPDATE_STATS stats;
  // Design maps, valid until the next change.
  bool maps_valid = false;
  WIV_INCR_WNS_MAP setup_map;
  WIV_INCR_WNS_MAP hold_map;
  // They are kept per endpoint: the next build derives again only the shares
  // of the endpoints listed in map_dirty (their arrivals, their clock pins'
  // arrivals, their check edges or their flags changed, or they came or
  // went), unless maps_full asks for every endpoint (a full analysis, other
  // constraints or analyses, or the clock domains as the shares were taken
  // differ from the domains now).
  bool maps_full = true;
  std::vector<uint32_t> map_dirty;
  boost::unordered_flat_map<uint32_t, STA_ENDPOINT_WORSTS> endpoint_worst;
  std::vector<STA_SLACK_TALLY> setup_tally;  // by domain id
  std::vector<STA_SLACK_TALLY> hold_tally;
  std::vector<STA_DOMAIN> map_domains;  // the domains the shares were taken with
  // Marks an endpoint whose share may have changed.
  void note_map_endpoint(uint32_t id)
  {
    if (maps_full) return;
    map_dirty.push_back(id);
    // A long list costs what a full build costs.
    if (map_dirty.size() > live_nodes + 64) {
      maps_full = true;
      map_dirty.clear();
    }
  }
};

// Operations on nodes and edges (the only writers of their fields).
struct KEM_INTERNAL {
  static KEM_NODE* alloc_node(KEM_NETLIST& nl, NLX_ATOM_TERM* term, NLX_ATOM_ID atom, uint32_t flags);
  // Removes the node's edges, then frees its slot.
  static void free_node(KEM_NETLIST& nl, KEM_NODE* node);
  // `seeded` false: the edge seeds no incremental pass (a netlist built
  // from nothing, analysed whole next).
  static KEM_EDGE* add_edge(KEM_NETLIST& nl, uint32_t from, uint32_t to, KEM_EDGE_KIND kind, uint32_t flags,
                            const std::array<int32_t, 4>& delays, bool seeded = true);
  static void remove_edge(KEM_NETLIST& nl, KEM_EDGE* edge);
  // Rewrites delays and flags (the loop flag is kept); true when anything changed.
  static bool update_edge(KEM_NETLIST& nl, KEM_EDGE* edge, uint32_t flags, const std::array<int32_t, 4>& delays);
  static void set_node_flags(KEM_NODE* node, uint32_t flags) { node->m_flags = flags; }
  static void set_node_atom(KEM_NODE* node, NLX_ATOM_ID atom) { node->m_atom_id = atom; }
  static void set_edge_flags(KEM_EDGE* edge, uint32_t flags) { edge->m_flags = flags; }
  // Seeds of the next update for a changed edge.
  static void note_edge_change(KEM_NETLIST& nl, const KEM_EDGE* edge, bool structural);
  static void note_annotation(KEM_NETLIST& nl, KEM_EDGE* edge);
  static void grow_state(KEM_NETLIST& nl);
  // The per-node state sized for `nodes` nodes at once (a build from
  // nothing that knows how many it makes): no growth step moves it.
  static void reserve_state(KEM_NETLIST& nl, size_t nodes);
  // Slots of per-node state a build from nothing of `nodes` nodes keeps
  // free for the nodes of later edits.
  static size_t state_room(size_t nodes) { return nodes / 16 + 1024; }
  static KEM_NODE* node(const KEM_NETLIST& nl, uint32_t id) { return nl.get_node(id); }
  static KEM_EDGE* edge(const KEM_NETLIST& nl, uint32_t id) { return nl.get_edge(id); }
  static void copy_into(const KEM_NETLIST& from, KEM_NETLIST& to);
  static void sort(KEM_NETLIST& nl);
};

// "<atom path>|<PORT>" or "<atom path>|<PORT>[literal]" ("atom<id>" for an unnamed atom).
std::string kem_term_name(const NLX_ATOM_TERM* term, NLX_ATOM_ID atom_id);

// ---- build (kem_build.cpp)
// Applies the taint set to nodes and edges, collecting seeds.
void kem_process_taints(KEM_NETLIST& nl);
// Flags of a term's node (without the clock-source flag).
uint32_t kem_term_flags(const NLX_ATOM_NODE* atom, const NLX_ATOM_TERM* term, bool top_netlist);

// ---- analysis (sta_propagate.cpp)
// The node is an endpoint: a check edge ends at it, or an output delay.
bool sta_is_endpoint(const KEM_NETLIST& nl, const KEM_NODE* n);
void sta_update(KEM_NETLIST& nl);
// The tail of an update that propagates the whole netlist (the update's
// state otherwise brought up to date).
void sta_full_propagate_now(KEM_NETLIST& nl);
// An incremental update brings the arrival times up to date, which the
// design's worst and total slacks need; the required times it changes are
// brought up to date here, when a query reads them (ini
// sta_defer_required_times, on; off, every update does both).
void sta_finish_required(KEM_NETLIST& nl);
// Names, periods and uncertainties of the domains, when stale.
void sta_refresh_domains(KEM_NETLIST& nl);
const STA_DOMAIN* sta_domain(KEM_NETLIST& nl, uint32_t id);
// Setup relationship: the time from a launch edge to the next capture edge
// after it (the whole common period when the edges coincide). Hold
// relationship: from a launch edge back to the capture edge before that one
// (0 or less).
int64_t sta_relationship(KEM_NETLIST& nl, uint32_t launch, uint32_t capture);
int64_t sta_hold_relationship(KEM_NETLIST& nl, uint32_t launch, uint32_t capture);
