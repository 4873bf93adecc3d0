// The timing netlist (KEM_): one timing node per atom port that takes part in
// timing, edges for cell arcs and interconnect, corners, and the process-wide
// manager of the current timing netlist.
//
// Nodes
// - One node per live term of every timed atom (LUTs, registers, IO, RAM,
//   MAC, PLL, clock buffers, top-level boundary ports, ...; boxes and the
//   boundary ports inside child netlists have none: the netlist is timed
//   flattened). Node ids grow from 0 and are never reused while the timing
//   netlist lives; a removed node's slot stays allocated and reads as free, so
//   a pointer the caller holds never dangles before the netlist is deleted.
// - Paged array, exact: node id n lives in page n >> 8 at slot n & 0xff; the
//   netlist carries the node count and the number of pages (entries of the
//   page table, some of which may be null); a slot whose first 32-bit field is
//   all ones is free. get_node(id) answers null, in this order, when the id is
//   not below the count, the page index is not below the page count, the page
//   does not exist, or the slot is free. A page whose every slot is free leaves
//   the table (its memory is kept until the netlist is deleted).
// - Names: "<atom path>|<PORT>" with "[literal]" for ports that print one
//   ("blk|r1|Q", "ram|RAM_DATA[3]"); an unnamed atom is "atom<id>".
//
// Edges (ids grow from 0, never reused; get_edge answers null for a removed one)
// - INTERCONNECT: driver output node -> sink input node. Delay = the sum of the
//   routing-element delays along the routing record from the driver to that
//   sink, or, when the connection has no route, the device's distance estimate
//   between the two placed atoms (a fixed penalty when either is unplaced).
// - CELL: input -> output of one atom (LUT arcs by input position, IO buffers,
//   clock buffers, ports).
// - LAUNCH: clock pin -> output of a registered atom (clock to output).
// - CHECK: clock pin -> data input of a registered atom; the max delays hold
//   the setup (or recovery) time, the min delays the hold (or removal) time.
// - Four delays per edge (ps): (max rise, min rise, max fall, min fall), for
//   the current corner. set_4_delays annotates an edge; the annotation lasts
//   until the edge's delay is derived again (one of its atoms changes, the
//   corner changes, or a full update).
//
// Everything the analysis computes from the nodes and edges (levels, arrival
// and required times, clock domains) lives apart from them (sta.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dev/rgv_route.h"
#include "nlx/nlx_types.h"
#include "timing/timing_fwd.h"
#include "timing/timing_model.h"

class NLX_DESIGN;

inline constexpr uint32_t KEM_FREE_ID = 0xFFFFFFFFu;
inline constexpr uint32_t KEM_NONE = 0xFFFFFFFFu;
inline constexpr uint32_t KEM_NODE_PAGE_BITS = 8;
inline constexpr uint32_t KEM_NODE_PAGE_SIZE = 1u << KEM_NODE_PAGE_BITS;
inline constexpr uint32_t KEM_EDGE_PAGE_BITS = 10;
inline constexpr uint32_t KEM_EDGE_PAGE_SIZE = 1u << KEM_EDGE_PAGE_BITS;

// Node flag word. Bit 2 is the suite's; the others are this library's own.
enum KEM_NODE_FLAG : uint32_t {
  KEM_NODE_FLAG_INPUT_PORT = 4,         // stands for an input term (else an output term)
  KEM_NODE_FLAG_CLOCK_PIN = 0x100,      // register / RAM / MAC / PLL clock input
  KEM_NODE_FLAG_CLOCK_THROUGH_IN = 0x200,   // clock input of a clock buffer, gate or pulse block
  KEM_NODE_FLAG_CLOCK_THROUGH_OUT = 0x400,  // output of such a block
  KEM_NODE_FLAG_CLOCK_SOURCE = 0x800,   // an output that starts a clock domain
  KEM_NODE_FLAG_IO = 0x1000,            // a port of an IO atom or a top-level boundary port
  KEM_NODE_FLAG_GENERATED_CLOCK = 0x2000,  // output of a clock pulse block: a clock generated from its input's
};

enum class KEM_EDGE_KIND : uint8_t { INTERCONNECT = 0, CELL = 1, LAUNCH = 2, CHECK = 3 };
const char* kem_edge_kind_name(KEM_EDGE_KIND kind);

// Edge flag word. Bits 1 and 16 are the suite's (edges with either are
// skipped by the flow placer); the others are this library's own.
enum KEM_EDGE_FLAG : uint32_t {
  KEM_EDGE_FLAG_NOT_INTERCONNECT = 2,  // cell, launch and check edges
  KEM_EDGE_FLAG_CLOCK = 65536,         // part of a clock network
  KEM_EDGE_FLAG_ROUTED = 0x100,        // interconnect delay from the routing records
  KEM_EDGE_FLAG_ESTIMATED = 0x200,     // interconnect delay from the placement estimate
  KEM_EDGE_FLAG_UNPLACED = 0x400,      // interconnect delay is the unplaced penalty
  KEM_EDGE_FLAG_ASYNC = 0x800,         // check at an asynchronous input (recovery / removal)
  KEM_EDGE_FLAG_LOOP = 0x1000,         // cut by loop breaking: not used by the analysis
};

class KEM_NODE {
public:
  KEM_NODE() = default;
  KEM_NODE(const KEM_NODE&) = delete;
  KEM_NODE& operator=(const KEM_NODE&) = delete;

  uint32_t get_id() const { return m_id; }
  bool is_free() const { return m_id == KEM_FREE_ID; }
  std::string get_name() const;
  // "KEM_NODE#<id>(<name>)".
  std::string get_debug_id_string() const;
  NLX_ATOM_ID get_atom_id() const { return m_atom_id; }
  NLX_ATOM_NODE* get_atom() const;
  uint32_t get_flags() const { return m_flags; }
  bool may_be_input_port() const { return (m_flags & KEM_NODE_FLAG_INPUT_PORT) != 0; }
  // The term the node stands for: an input term when bit 2 is set (then the
  // output term is null), else an output term.
  NLX_ATOM_ITERM* get_iterm() const;
  NLX_ATOM_OTERM* get_oterm() const;
  NLX_ATOM_TERM* get_term() const { return m_term; }
  KEM_NETLIST* get_netlist() const { return m_netlist; }
  bool is_clock_pin() const { return (m_flags & KEM_NODE_FLAG_CLOCK_PIN) != 0; }
  bool is_clock_source() const { return (m_flags & KEM_NODE_FLAG_CLOCK_SOURCE) != 0; }
  // A data input with setup / hold checks (register D, enable, clear, RAM and MAC inputs).
  bool is_timing_endpoint() const { return m_check_fanins != 0; }
  uint32_t get_first_fanin_edge() const { return m_first_in; }
  uint32_t get_first_fanout_edge() const { return m_first_out; }

private:
  friend class KEM_NETLIST;
  friend struct KEM_INTERNAL;
  uint32_t m_id = KEM_FREE_ID;  // first field: all ones marks a free slot
  uint32_t m_flags = 0;
  NLX_ATOM_ID m_atom_id = NLX_INVALID_ATOM_ID;
  uint32_t m_first_in = KEM_NONE;
  uint32_t m_first_out = KEM_NONE;
  uint32_t m_check_fanins = 0;
  NLX_ATOM_TERM* m_term = nullptr;
  KEM_NETLIST* m_netlist = nullptr;
};

class KEM_EDGE {
public:
  KEM_EDGE() = default;
  KEM_EDGE(const KEM_EDGE&) = delete;
  KEM_EDGE& operator=(const KEM_EDGE&) = delete;

  uint32_t get_id() const { return m_id; }
  bool is_free() const { return m_id == KEM_FREE_ID; }
  // Debug id (>= 0): the id.
  int32_t get_debug_id() const { return int32_t(m_id & 0x7FFFFFFFu); }
  uint32_t get_flags() const { return m_flags; }
  KEM_EDGE_KIND get_kind() const { return m_kind; }
  uint32_t get_from_node_id() const { return m_from; }
  uint32_t get_to_node_id() const { return m_to; }
  KEM_NODE* get_from_node() const;
  KEM_NODE* get_to_node() const;
  // The sink term of an interconnect edge (null for other edges).
  NLX_ATOM_ITERM* get_iterm() const;
  // Whether the analysis uses the edge (not cut by loop breaking).
  bool is_for_wiv() const { return (m_flags & KEM_EDGE_FLAG_LOOP) == 0; }

  // Annotations written by callers (the analysis does not read them).
  int32_t get_slack() const { return m_slack; }
  void set_slack(int32_t s) { m_slack = s; }
  float get_slack_ratio() const { return m_slack_ratio; }
  void set_slack_ratio(float r) { m_slack_ratio = r; }

  // (max rise, min rise, max fall, min fall) in ps.
  std::array<int32_t, 4> get_4_delays() const { return m_delays; }
  // Annotates the edge; the analysis uses the values from the next query.
  void set_4_delays(int32_t max_rise, int32_t min_rise, int32_t max_fall, int32_t min_fall);
  int32_t get_max_delay() const { return m_delays[0] > m_delays[2] ? m_delays[0] : m_delays[2]; }
  int32_t get_min_delay() const { return m_delays[1] < m_delays[3] ? m_delays[1] : m_delays[3]; }
  bool has_annotated_delay() const { return m_annotated; }

  uint32_t get_next_fanin_edge() const { return m_next_in; }
  uint32_t get_next_fanout_edge() const { return m_next_out; }

private:
  friend class KEM_NETLIST;
  friend struct KEM_INTERNAL;
  uint32_t m_id = KEM_FREE_ID;  // first field: all ones marks a free slot
  uint32_t m_flags = 0;
  uint32_t m_from = KEM_NONE;
  uint32_t m_to = KEM_NONE;
  uint32_t m_next_out = KEM_NONE;
  uint32_t m_prev_out = KEM_NONE;
  uint32_t m_next_in = KEM_NONE;
  uint32_t m_prev_in = KEM_NONE;
  std::array<int32_t, 4> m_delays{};
  int32_t m_slack = -2147483647;
  float m_slack_ratio = 0.0f;
  KEM_EDGE_KIND m_kind = KEM_EDGE_KIND::INTERCONNECT;
  bool m_annotated = false;
  KEM_NETLIST* m_netlist = nullptr;
};

// Walk of a node's fan-in (or fan-out) edges: `for (KEM_EDGE* e : KEM_FANIN_EDGE_GROUP(node))`.
class KEM_FANIN_EDGE_GROUP {
public:
  explicit KEM_FANIN_EDGE_GROUP(const KEM_NODE* node, bool fanout = false);
  class iterator {
  public:
    using value_type = KEM_EDGE*;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const KEM_NETLIST* nl, uint32_t id, bool fanout) : m_netlist(nl), m_id(id), m_fanout(fanout) {}
    KEM_EDGE* operator*() const;
    iterator& operator++()
    {
      KEM_EDGE* e = **this;
      m_id = !e ? KEM_NONE : (m_fanout ? e->get_next_fanout_edge() : e->get_next_fanin_edge());
      return *this;
    }
    bool operator==(const iterator& o) const { return m_id == o.m_id; }

  private:
    const KEM_NETLIST* m_netlist = nullptr;
    uint32_t m_id = KEM_NONE;
    bool m_fanout = false;
  };
  iterator begin() const { return m_begin; }
  iterator end() const { return iterator(); }
  size_t size() const;

private:
  iterator m_begin;
};

// One hop's delays as the routing annotator reports them: an inversion flag
// and four values in seconds (max rise, max fall, min rise, min fall).
struct KEM_RE_HOP {
  bool inverted = false;
  float delays[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// ------------------------------------------------------------ corners

// A corner's timing model: family, speed grade, model set and corner index,
// plus the analysis flag ("exclude from setup and recovery analysis").
inline constexpr int KEM_DEFAULT_MODEL_SET = 5;
inline constexpr int KEM_SLOW_CORNER = 0;
inline constexpr int KEM_FAST_CORNER = 1;

class KEM_TIMING_MODEL {
public:
  KEM_TIMING_MODEL() = default;
  KEM_TIMING_MODEL(int family, int speed, int model_set, int corner)
      : m_family(family), m_speed(speed), m_model_set(model_set), m_corner(corner)
  {
  }
  // The default model set (5) at corner `corner` (0 slow, 1 fast); the facade
  // is not needed by this model.
  static KEM_TIMING_MODEL create_default_timing_model(const void* facade, int corner = KEM_SLOW_CORNER,
                                                      bool exclude_from_setup = false);
  int get_family() const { return m_family; }
  int get_speed_grade() const { return m_speed; }
  int get_model_set() const { return m_model_set; }
  int get_corner_index() const { return m_corner; }
  // The corner's name ("slow_900mv_100c", "fast_900mv_0c"; "" for an unknown index).
  std::string get_debug_string() const;
  bool get_analysis_flag() const { return m_exclude_setup; }
  void set_analysis_flag(bool exclude_from_setup) { m_exclude_setup = exclude_from_setup; }
  bool operator==(const KEM_TIMING_MODEL&) const = default;

private:
  int m_family = 29;
  int m_speed = 2;
  int m_model_set = KEM_DEFAULT_MODEL_SET;
  int m_corner = KEM_SLOW_CORNER;
  bool m_exclude_setup = false;
};

// Name of a corner index ("" when unknown) and back (-1 when unknown; exact, case-sensitive).
const char* kem_corner_name(int corner);
int kem_find_corner(std::string_view name);

class KEM_CORNER {
public:
  friend struct KEM_INTERNAL;
  int get_index() const { return m_index; }
  const std::string& get_name() const { return m_name; }
  int32_t get_scale_percent() const { return m_percent; }

private:
  friend class KEM_CORNER_MANAGER;
  int m_index = 0;
  std::string m_name;
  int32_t m_percent = 100;
};

class KEM_CORNER_MANAGER {
public:
  explicit KEM_CORNER_MANAGER(KEM_NETLIST* netlist);
  std::vector<std::pair<KEM_TIMING_MODEL, KEM_CORNER*>> models_and_corners() const;
  std::vector<KEM_TIMING_MODEL> get_loaded_timing_models() const;
  KEM_CORNER* get_current_corner() const { return m_corners[size_t(m_current)].get(); }
  KEM_CORNER* get_default_corner() const { return m_corners[0].get(); }
  const std::vector<std::unique_ptr<KEM_CORNER>>& corners() const { return m_corners; }
  // The corner named exactly like the model's debug string (null when none).
  KEM_CORNER* find_corner(const KEM_TIMING_MODEL& model) const;
  KEM_CORNER* find_corner(std::string_view name) const;
  // Makes the model's corner current (every delay is derived again at the
  // next query). False, with nothing changed, for an unknown corner.
  bool change_corner(const KEM_TIMING_MODEL& model);
  bool change_corner(const KEM_CORNER* corner);
  KEM_TIMING_MODEL get_model_for_corner(const KEM_CORNER* corner) const;
  // Rereads the scale factors of the delay model.
  void set_scales(int32_t slow_percent, int32_t fast_percent);

private:
  friend struct KEM_INTERNAL;
  KEM_NETLIST* m_netlist;
  std::vector<std::unique_ptr<KEM_CORNER>> m_corners;
  int m_current = 0;
};

// ------------------------------------------------------------ netlist

struct KEM_NETLIST_DATA;

// What the last update did (tests and benchmarks).
struct KEM_UPDATE_STATS {
  bool full = false;            // every node was recomputed
  bool relevelled = false;      // levels were rebuilt (loops or a new cycle)
  size_t atoms_rebuilt = 0;     // tainted atoms of this netlist processed
  size_t connections_timed = 0;  // interconnect edges whose delay was derived again
  size_t edges_changed = 0;     // edges added, removed or with a new delay
  size_t arrival_evaluations = 0;
  size_t required_evaluations = 0;
  // Times the per-node state (levels, arrival and required times) moved to
  // a larger place for the nodes the update made.
  size_t state_moves = 0;
  // The design maps built after it (sta_get_wns_map and the like): from
  // every endpoint, and the endpoints looked at.
  bool map_full = false;
  size_t map_endpoints = 0;
};

class KEM_NETLIST {
public:
  // Builds the timing netlist of the design. Check the constraints and the
  // delay model first (timing_check_constraints, TIMING_DELAY_MODEL::check):
  // refused values are replaced by the defaults here.
  KEM_NETLIST(NLX_DESIGN& design, const TIMING_CONSTRAINTS& constraints = {},
              const TIMING_DELAY_MODEL& model = TIMING_DELAY_MODEL());
  ~KEM_NETLIST();
  KEM_NETLIST(const KEM_NETLIST&) = delete;
  KEM_NETLIST& operator=(const KEM_NETLIST&) = delete;

  // ---- paged node array (see the file comment)
  uint32_t get_node_count() const { return m_node_count; }
  uint32_t get_num_pages() const { return uint32_t(m_pages.size()); }
  // The page table: get_num_pages() entries, each null or an array of 256 nodes.
  KEM_NODE* const* get_node_pages() const { return m_pages.data(); }
  KEM_NODE* get_node(uint32_t id) const
  {
    if (id >= m_node_count) return nullptr;
    const uint32_t page = id >> KEM_NODE_PAGE_BITS;
    if (page >= m_pages.size()) return nullptr;
    KEM_NODE* p = m_pages[page];
    if (!p) return nullptr;
    KEM_NODE* n = &p[id & (KEM_NODE_PAGE_SIZE - 1)];
    return n->m_id == KEM_FREE_ID ? nullptr : n;
  }
  size_t get_live_node_count() const;

  // ---- lookups (they bring the structure up to date first)
  KEM_NODE* get_kem_node_from_iterm(const NLX_ATOM_ITERM* iterm);
  KEM_NODE* get_kem_node_from_oterm(const NLX_ATOM_OTERM* oterm);
  KEM_NODE* get_kem_node_from_term(const NLX_ATOM_TERM* term);
  // By node name (exact); the second argument is unused.
  KEM_NODE* find_node(std::string_view name, int = 0);
  std::vector<KEM_NODE*> get_nodes_of_atom(NLX_ATOM_ID atom);

  // ---- edges
  uint32_t get_edge_count() const { return m_edge_count; }
  KEM_EDGE* get_edge(uint32_t id) const
  {
    if (id >= m_edge_count) return nullptr;
    const uint32_t page = id >> KEM_EDGE_PAGE_BITS;
    if (page >= m_edge_pages.size() || !m_edge_pages[page]) return nullptr;
    KEM_EDGE* e = &m_edge_pages[page][id & (KEM_EDGE_PAGE_SIZE - 1)];
    return e->m_id == KEM_FREE_ID ? nullptr : e;
  }
  size_t get_live_edge_count() const;
  // The interconnect edge into a term (null when the term has no driver in timing).
  KEM_EDGE* get_ic_edge_to_iterm(const NLX_ATOM_ITERM* iterm);
  KEM_FANIN_EDGE_GROUP fanin(const KEM_NODE* node) const { return KEM_FANIN_EDGE_GROUP(node, false); }
  KEM_FANIN_EDGE_GROUP fanout(const KEM_NODE* node) const { return KEM_FANIN_EDGE_GROUP(node, true); }

  KEM_CORNER_MANAGER* get_corner_manager() { return m_corners.get(); }
  const KEM_CORNER_MANAGER* get_corner_manager() const { return m_corners.get(); }

  // ---- debug
  // A copy with the same node and edge ids, delays and analysis results.
  std::unique_ptr<KEM_NETLIST> copy() const;
  // Renumbers the nodes densely in a canonical order (atom id, inputs before
  // outputs, slot order). Invalidates every node pointer and id held outside.
  void sort();
  // Writes the nodes and edges as text (atomically). False with the reason.
  bool dump_netlist(const std::string& path, std::string* error = nullptr);
  std::string dump_text();

  // ---- what it is built over
  NLX_DESIGN& get_design() const { return *m_design; }
  const TIMING_CONSTRAINTS& get_constraints() const;
  // "" on success; otherwise why the constraints were refused (nothing changes).
  std::string set_constraints(const TIMING_CONSTRAINTS& constraints);
  const TIMING_DELAY_MODEL& get_delay_model() const;
  std::string set_delay_model(const TIMING_DELAY_MODEL& model);
  WIV_ATOM_NETLIST_TAINT_MANAGER* get_taint_manager();

  // ---- updates
  // Applies the taint set: nodes and edges of changed atoms are rebuilt.
  void update_structure();
  // Structure, then arrival and required times of the affected cone.
  void update_timing();
  // Derives every delay again and recomputes everything.
  void full_update_timing();
  const KEM_UPDATE_STATS& get_last_update_stats() const;

  // Which analyses run: long paths (setup, recovery), short paths (hold, removal).
  void set_analysis(bool long_paths, bool short_paths);
  bool analyses_long_paths() const;
  bool analyses_short_paths() const;

  KEM_NETLIST_DATA& data() { return *m_data; }
  const KEM_NETLIST_DATA& data() const { return *m_data; }

private:
  friend struct KEM_INTERNAL;
  friend class KEM_CORNER_MANAGER;
  struct NO_BUILD {};
  KEM_NETLIST(NLX_DESIGN& design, const TIMING_CONSTRAINTS& constraints, const TIMING_DELAY_MODEL& model, NO_BUILD);
  NLX_DESIGN* m_design;
  std::vector<KEM_NODE*> m_pages;
  uint32_t m_node_count = 0;
  std::vector<KEM_EDGE*> m_edge_pages;
  uint32_t m_edge_count = 0;
  std::unique_ptr<KEM_CORNER_MANAGER> m_corners;
  std::unique_ptr<KEM_NETLIST_DATA> m_data;
};

// The (min, max) delay the analysis uses for a routing element (node id or
// gid) at the current corner: what the edit engine reports per hop. A routed
// connection's delay is the sum of these over its elements. (0, 0) for
// anything that is not an element of the design's device.
RGV_DELAY kem_routing_element_delay(const KEM_NETLIST& kem, uint32_t element);

// Canonical order of live nodes: atom id, inputs before outputs, slot order,
// port type, literal (independent of node ids).
bool kem_canonical_less(const KEM_NODE* a, const KEM_NODE* b);

inline KEM_EDGE* KEM_FANIN_EDGE_GROUP::iterator::operator*() const { return m_netlist->get_edge(m_id); }

// The current timing netlist of the process. Having none is a normal state.
class KEM_MANAGER {
public:
  static KEM_MANAGER* get();
  KEM_NETLIST* get_kem_netlist() const { return m_netlist.get(); }
  // Builds the timing netlist of `design` (replacing the current one). Null,
  // with the reason in `error`, when the constraints or the delay model from
  // the ini settings are refused.
  KEM_NETLIST* create_kem_netlist(NLX_DESIGN& design, const TIMING_CONSTRAINTS& constraints,
                                  std::string* error = nullptr);
  // Takes over a netlist built elsewhere.
  KEM_NETLIST* set_kem_netlist(std::unique_ptr<KEM_NETLIST> netlist);
  void delete_kem_netlist_in_memory();

private:
  KEM_MANAGER() = default;
  std::unique_ptr<KEM_NETLIST> m_netlist;
};
