// Slack questions about netlist objects, answered from the timing netlist of
// the loaded design: the timing node of a port, worst setup and hold slacks of
// ports and nodes, the design's worst negative slack, and the comparison of
// two reroute attempts.
//
// Two markers of a missing value are used and compared exactly:
// PLEK_NO_SLACK (-2147483647) from the port and node functions that ask for a
// worst slack over clock domains or a worst hold slack when there is no port,
// no timing node or no domain; INT_MAX where a NODE_SLACKS value is unknown
// and from iterm_hold_slack without a port or timing node.
#pragma once

#include <climits>
#include <cstdint>
#include <utility>

class KEM_NETLIST;
class KEM_NODE;
class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;
class NLX_ATOM_NODE;

inline constexpr int32_t PLEK_NO_SLACK = -2147483647;  // 0x80000001, not INT_MIN

// Worst setup slack over the inputs, worst hold slack over the inputs, setup
// and hold slack of the output; INT_MAX where nothing is known.
struct NODE_SLACKS {
  int32_t input_setup = INT_MAX;
  int32_t input_hold = INT_MAX;
  int32_t output_setup = INT_MAX;
  int32_t output_hold = INT_MAX;
  bool operator==(const NODE_SLACKS&) const = default;
};

// The timing netlist of the timing manager, or null. Without one a debug line
// is written, and with `assert_existence` an internal error is reported.
KEM_NETLIST* get_timing_netlist(bool assert_existence);

// Timing node of a port (null for a null port or a port without one). These
// and the port slack functions need a timing netlist (internal error without).
KEM_NODE* iterm_timing_node(const NLX_ATOM_ITERM* iterm);
KEM_NODE* oterm_timing_node(const NLX_ATOM_OTERM* oterm);

// Minimum over the node's clock domains; PLEK_NO_SLACK for a null node or no domain.
int32_t timing_node_worst_slack(const KEM_NODE* node);
int32_t iterm_worst_slack(const NLX_ATOM_ITERM* iterm);
int32_t oterm_worst_slack(const NLX_ATOM_OTERM* oterm);
int32_t iterm_worst_hold_slack(const NLX_ATOM_ITERM* iterm);
int32_t oterm_worst_hold_slack(const NLX_ATOM_OTERM* oterm);
// Hold slack with the caller's flag; INT_MAX without a port or timing node.
int32_t iterm_hold_slack(const NLX_ATOM_ITERM* iterm, bool worst);

// The four slacks of a node; all INT_MAX without a timing netlist.
NODE_SLACKS get_node_slacks(const NLX_ATOM_NODE* node);
// With include_hold the minimum of all four, else of the two setup values.
int32_t node_worst_slack(const NLX_ATOM_NODE* node, bool include_hold);

// min(0, worst slack of every domain of the design); 0 without a timing netlist.
int32_t design_wns();
// The sum of the negative per-domain worst slacks; 0 without a timing netlist.
// With a `level`, each domain's worst slack below it counts from it (a
// domain at level - 30 ps adds -30).
int64_t design_negative_wns_sum(int32_t level = 0);
// The worst setup slack over the clock domains, also when it is positive;
// INT32_MAX without a timing netlist or a timed domain.
int32_t design_worst_setup_slack();

// Whether a reroute attempt beats the best so far: violations are (setup,
// hold) counts (0 = target met), slacks are (setup, hold).
bool is_better_reroute_result(const std::pair<int, int>& candidate_violations,
                              const std::pair<int, int>& best_violations,
                              const std::pair<int, int>& candidate_slacks, const std::pair<int, int>& best_slacks);
