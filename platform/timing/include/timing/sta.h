// Static timing analysis over a timing netlist (STA_).
//
// Clocks: every output that drives a register clock input (directly or
// through clock buffers, gates and pulse blocks) is a clock source and starts
// a clock domain. All clocks rise at time 0. A path launched by domain L and
// captured by domain C has the setup relationship gcd(period L, period C)
// (the period itself within one domain) and the hold relationship 0.
//
// Per node (time in ps, int32):
//   setup slack (L, C) = relationship(L, C) + required_C - arrival_max_L - uncertainty_C
//   hold slack  (L, C) = arrival_min_L - required_hold_C - uncertainty_C
// where arrivals are launched at register clock pins (clock arrival + clock
// to output) and required times come back from the checks at register data
// inputs (capture clock arrival - setup, capture clock arrival + hold).
// A node's worst setup slack map holds, per capture domain, the minimum over
// launch domains; its worst hold slack is the minimum over both.
//
// Every query brings the timing up to date first (update_timing): what
// changed since the last query is recomputed, and the result always equals a
// full analysis.
#pragma once

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "timing/kem.h"
#include "ztl/ztl_containers.h"

// ------------------------------------------------------------ sentinels

// No port, no timing node, no domain.
inline constexpr int32_t STA_NO_SLACK = -2147483647;  // 0x80000001
// No value in a node-slack record; no hold slack.
inline constexpr int32_t STA_NO_VALUE = INT32_MAX;
// A placement trial without timing.
inline constexpr int32_t STA_TRIAL_WITHOUT_TIMING = INT32_MIN;
// The flow placer's infinite slack (finite when strictly between the two signs of it).
inline constexpr int32_t STA_INFINITE_SLACK = 1073741823;

// Whether a slack is a real value (none of the sentinels above but infinite).
bool sta_is_valid_slack(int32_t slack);
// "Invalid" for the sentinels, else the ns value with three decimals ("-0.125").
std::string sta_format_slack(int32_t slack);

// A slack for the flow results: +-2147483647 = leave unchanged.
struct STA_SAFE_TIME {
  int32_t value = INT32_MAX;
  static constexpr int32_t UNCHANGED = INT32_MAX;
  bool is_unchanged() const { return value == INT32_MAX || value == -INT32_MAX; }
  bool operator==(const STA_SAFE_TIME&) const = default;
};

// ------------------------------------------------------------ domains

// A clock domain key; maps are ordered by name, then id.
struct WIV_INCR_WNS_DOMAIN {
  std::string name;
  int32_t clock_id = -1;
  bool operator<(const WIV_INCR_WNS_DOMAIN& o) const
  {
    return name != o.name ? name < o.name : clock_id < o.clock_id;
  }
  bool operator==(const WIV_INCR_WNS_DOMAIN&) const = default;
};

// Per-domain values; `worst_slack` first (the value the library reads).
struct WIV_INCR_DOMAIN_VALUES {
  int32_t worst_slack = STA_NO_SLACK;
  int64_t total_negative_slack = 0;  // design maps only: sum of negative endpoint slacks
  int32_t failing_endpoints = 0;     // design maps only
  bool operator==(const WIV_INCR_DOMAIN_VALUES&) const = default;
};

using WIV_INCR_WNS_MAP = std::map<WIV_INCR_WNS_DOMAIN, WIV_INCR_DOMAIN_VALUES>;

// ------------------------------------------------------------ node and design queries

// Per capture domain, the worst setup (and recovery) slack of the paths
// through the node. Empty for a null node, a node without timed paths, and
// when long-path analysis is off.
WIV_INCR_WNS_MAP sta_get_node_wns_map(const KEM_NODE* node, bool worst = true);
// Worst hold (and removal) slack through the node: STA_NO_SLACK for a null
// node, STA_NO_VALUE when the node has no hold path or short-path analysis is off.
int32_t sta_get_node_worst_hold_slack(const KEM_NODE* node, bool worst = true);
// The node's worst setup slack over all domains (STA_NO_SLACK when none).
int32_t sta_get_node_worst_setup_slack(const KEM_NODE* node);
// What sta_get_node_wns_map gives, without building a map per node, for
// callers that read many nodes of one netlist: the reader brings the
// analysis up to date once and works out the clock relationships between
// the domains once; it stays valid while nothing changes the netlist, its
// delays or its constraints. slacks() gives per capture domain (its id, the
// map key's clock_id) the worst setup slack, each domain once, in no
// particular order; `out` is cleared first (empty where the map is).
struct STA_DOMAIN_SLACK {
  int32_t domain = -1;
  int32_t worst_slack = STA_NO_SLACK;
};
class STA_SLACK_READER {
public:
  explicit STA_SLACK_READER(KEM_NETLIST& nl);
  void slacks(const KEM_NODE* node, std::vector<STA_DOMAIN_SLACK>& out) const;
  // What sta_get_node_worst_setup_slack gives (the least over the domains;
  // STA_NO_SLACK when none, and for a node of another netlist).
  int32_t worst_setup_slack(const KEM_NODE* node) const;

private:
  // Calls fn(capture domain, setup slack) for each pair of the node's
  // launch and capture tags; false when the node is not read.
  template <typename FN>
  bool each_setup_slack(const KEM_NODE* node, FN&& fn) const;

  KEM_NETLIST& m_nl;
  bool m_long_paths = false;
  size_t m_domains = 0;
  std::vector<uint8_t> m_alive;         // per domain id
  std::vector<int32_t> m_uncertainty;   // per domain id
  std::vector<int64_t> m_relationship;  // launch x m_domains + capture
};
// Slack of a term (via its node): STA_NO_SLACK when the term has no node or no value.
int32_t sta_get_term_setup_slack(KEM_NETLIST& kem, const NLX_ATOM_TERM* term);
int32_t sta_get_term_hold_slack(KEM_NETLIST& kem, const NLX_ATOM_TERM* term);

// Arrival / required times of a node for one domain (STA_NO_SLACK when none):
// latest data arrival launched by `launch_clock`, required (setup) time for
// capture domain `capture_clock` without relationship and uncertainty.
int32_t sta_get_node_max_arrival(const KEM_NODE* node, int32_t launch_clock);
int32_t sta_get_node_min_arrival(const KEM_NODE* node, int32_t launch_clock);
int32_t sta_get_node_setup_required(const KEM_NODE* node, int32_t capture_clock);
int32_t sta_get_node_hold_required(const KEM_NODE* node, int32_t capture_clock);
// Clock arrival (latency) at a clock pin: (min, max); nullopt when unclocked.
std::optional<std::pair<int32_t, int32_t>> sta_get_clock_arrival(const KEM_NODE* node);

// Design maps: per capture domain the worst endpoint slack, the total
// negative slack and the number of failing endpoints.
WIV_INCR_WNS_MAP sta_get_wns_map(KEM_NETLIST* kem);
WIV_INCR_WNS_MAP sta_get_hold_wns_map(KEM_NETLIST* kem);
// min(0, worst over domains); 0 when nothing is timed.
int32_t sta_get_design_wns(KEM_NETLIST* kem);
int64_t sta_get_design_tns(KEM_NETLIST* kem);

bool sta_is_node_in_clock_network(const KEM_NODE* node);

// ------------------------------------------------------------ corners and updates

enum STA_DO_LONG_OR_SHORT_PATH_ANALYSIS : int {
  STA_LONG_PATH_ANALYSIS = 1,
  STA_SHORT_PATH_ANALYSIS = 2,
  STA_LONG_AND_SHORT_PATH_ANALYSIS = 3,
};

// Makes the first model's corner current and the first entry the analyses
// to run (the library passes one model). False, with `error` set and nothing
// changed, when there is no timing netlist, the lists are empty or differ in
// length, a corner name is unknown or an analysis value is not 1..3.
bool sta_set_corners_for_analysis(KEM_NETLIST& kem, const std::vector<KEM_TIMING_MODEL>& models,
                                  const std::vector<STA_DO_LONG_OR_SHORT_PATH_ANALYSIS>& analyses,
                                  std::string* error = nullptr);
bool sta_set_corners_for_analysis(const std::vector<KEM_TIMING_MODEL>& models,
                                  const std::vector<STA_DO_LONG_OR_SHORT_PATH_ANALYSIS>& analyses,
                                  std::string* error = nullptr);

// Full recompute of the current timing netlist (no-op without one). With
// `restore_default_corner` the default (slow) corner and both analyses are
// made current first.
void sta_full_update_timing(KEM_NETLIST& kem, bool restore_default_corner = true);
void sta_full_update_timing(bool restore_default_corner = true);

// The threads a full propagation shares its levels among when ini
// sta_propagate_threads is not set: the process's default (1, one thread),
// which a scope sets for its life (0: the worker threads, at most 4) and
// gives back after. The split of a plan, which runs alone on the machine,
// sets it; compiles that run side by side keep one thread unless the
// setting asks for more.
class STA_PROPAGATE_THREADS_SCOPE {
public:
  explicit STA_PROPAGATE_THREADS_SCOPE(unsigned threads);
  ~STA_PROPAGATE_THREADS_SCOPE();
  STA_PROPAGATE_THREADS_SCOPE(const STA_PROPAGATE_THREADS_SCOPE&) = delete;
  STA_PROPAGATE_THREADS_SCOPE& operator=(const STA_PROPAGATE_THREADS_SCOPE&) = delete;

private:
  unsigned m_previous;
};

// The corners analysed (the current corner).
ZTL_SMALL_VECTOR<KEM_CORNER*, 2> sta_get_corners(KEM_NETLIST& kem);
ZTL_SMALL_VECTOR<KEM_CORNER*, 2> sta_get_corners();

// ------------------------------------------------------------ paths

enum STA_ANALYSIS_TYPE : int {
  STA_ANALYSIS_SETUP = 1,
  STA_ANALYSIS_HOLD = 2,
  STA_ANALYSIS_RECOVERY = 4,
  STA_ANALYSIS_REMOVAL = 8,
};

struct STA_GET_TIMING_PATHS_PARAMS {
  int analysis_type = STA_ANALYSIS_SETUP;
  ZTL_SMALL_VECTOR<KEM_CORNER*, 2> corners;  // empty = the current corner
  int64_t npaths = 1;
  std::optional<int32_t> from_clock_id;  // launch domain
  std::optional<int32_t> to_clock_id;    // capture domain
};

struct STA_PATH_ARC {
  uint32_t src_node_id = KEM_NONE;
  uint32_t dst_node_id = KEM_NONE;
  int32_t delay = 0;
  bool operator==(const STA_PATH_ARC&) const = default;
};

// One path: from the launching clock pin to the checked data input. For a
// setup / recovery path the arcs carry max delays, for hold / removal min delays.
struct STA_PATH {
  KEM_NODE* src_node = nullptr;
  KEM_NODE* dst_node = nullptr;
  std::string src_clk_name;
  std::string dst_clk_name;
  int32_t src_clock_id = -1;
  int32_t dst_clock_id = -1;
  int analysis_type = STA_ANALYSIS_SETUP;
  int32_t slack = STA_NO_SLACK;
  int32_t launch_clock_arrival = 0;  // clock latency at the source clock pin
  int32_t data_arrival = 0;          // launch clock arrival + sum of arcs
  int32_t data_required = 0;         // relationship + capture clock arrival -+ check - uncertainty
  std::vector<STA_PATH_ARC> arcs;
};

// The npaths worst paths (one per endpoint and domain pair), worst first.
// Null when there is no timing netlist or the analysis type is not 1, 2, 4 or 8.
std::unique_ptr<std::vector<STA_PATH>> sta_get_timing_paths(KEM_NETLIST& kem, const STA_GET_TIMING_PATHS_PARAMS& params);
std::unique_ptr<std::vector<STA_PATH>> sta_get_timing_paths(const STA_GET_TIMING_PATHS_PARAMS& params);

// Nodes of the interface logic model: the ports of IO atoms and top-level
// ports, the clock sources, and the nodes of the worst setup path.
void sta_get_ilm_kem_nodes(KEM_NETLIST* kem, std::vector<KEM_NODE*>& nodes);
inline constexpr NLX_ATOM_ID STA_ILM_NO_ATOM = 0x7FFFFFFFu;

// Nodes whose worst setup slack lies within `range_ps` of the reference WNS
// (the minimum of `map` when given and not empty, else of the design map),
// with that slack, worst first (range 0: the nodes of the worst paths).
std::vector<std::pair<KEM_NODE*, int32_t>> sta_get_crit_range_nodes(KEM_NETLIST* kem, const WIV_INCR_WNS_MAP* map,
                                                                    int32_t range_ps);
