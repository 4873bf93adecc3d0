/*
 * Answers slack questions by going from a netlist port to its node in the timing netlist and
 * asking the timing analysis about that node. The port functions return early on a null port and
 * then require the netlist, while get_node_slacks and the design functions accept a missing one
 * and return a fallback. Values per clock domain and per input are folded with a minimum. The
 * comparison of reroute attempts at the end works on plain pairs and touches no netlist.
 */
#include "plek_timing_utils.h"

#include <algorithm>

#include "nlx/nlx_netlist.h"
#include "plek_utils.h"
#include "timing/kem.h"
#include "timing/sta.h"

KEM_NETLIST* get_timing_netlist(bool assert_existence)
{
  KEM_NETLIST* kem = KEM_MANAGER::get()->get_kem_netlist();
  if (!kem) {
    PLEK_DEBUG("No KEM netlist!");
    if (assert_existence) MSG_INTERNAL_ERROR::report("!assert_existence || kem_netlist", PLEK_TAG, "plek_timing_utils", __LINE__);
  }
  return kem;
}

KEM_NODE* iterm_timing_node(const NLX_ATOM_ITERM* iterm)
{
  if (!iterm) return nullptr;
  // The result is used without a null check because, with the assertion on, a missing netlist ends
  // in an internal error instead of a return.
  return get_timing_netlist(true)->get_kem_node_from_iterm(iterm);
}

KEM_NODE* oterm_timing_node(const NLX_ATOM_OTERM* oterm)
{
  if (!oterm) return nullptr;
  return get_timing_netlist(true)->get_kem_node_from_oterm(oterm);
}

int32_t timing_node_worst_slack(const KEM_NODE* node)
{
  if (!node) return PLEK_NO_SLACK;
  const WIV_INCR_WNS_MAP map = sta_get_node_wns_map(node, true);
  if (map.empty()) return PLEK_NO_SLACK;
  int32_t worst = INT_MAX;
  for (const auto& [domain, values] : map) worst = std::min(worst, values.worst_slack);
  return worst;
}

int32_t iterm_worst_slack(const NLX_ATOM_ITERM* iterm)
{
  if (!iterm) return PLEK_NO_SLACK;
  return timing_node_worst_slack(iterm_timing_node(iterm));
}

int32_t oterm_worst_slack(const NLX_ATOM_OTERM* oterm)
{
  if (!oterm) return PLEK_NO_SLACK;
  return timing_node_worst_slack(oterm_timing_node(oterm));
}

int32_t iterm_worst_hold_slack(const NLX_ATOM_ITERM* iterm)
{
  if (!iterm) return PLEK_NO_SLACK;
  KEM_NODE* node = iterm_timing_node(iterm);
  // The hold query is called directly here, so a null node must be caught first; the setup
  // functions leave that to timing_node_worst_slack.
  return node ? sta_get_node_worst_hold_slack(node, true) : PLEK_NO_SLACK;
}

int32_t oterm_worst_hold_slack(const NLX_ATOM_OTERM* oterm)
{
  if (!oterm) return PLEK_NO_SLACK;
  KEM_NODE* node = oterm_timing_node(oterm);
  return node ? sta_get_node_worst_hold_slack(node, true) : PLEK_NO_SLACK;
}

int32_t iterm_hold_slack(const NLX_ATOM_ITERM* iterm, bool worst)
{
  if (!iterm) return INT_MAX;
  KEM_NODE* node = iterm_timing_node(iterm);
  return node ? sta_get_node_worst_hold_slack(node, worst) : INT_MAX;
}

NODE_SLACKS get_node_slacks(const NLX_ATOM_NODE* node)
{
  NODE_SLACKS s;
  KEM_NETLIST* kem = get_timing_netlist(false);
  if (!kem || !node) return s;
  for (const NLX_ATOM_ITERM* iterm : node->iterms()) {
    const KEM_NODE* t = kem->get_kem_node_from_iterm(iterm);
    if (!t) continue;
    int32_t setup = timing_node_worst_slack(t);
    // The marker must be skipped because it would win the minimum: inputs at 40, PLEK_NO_SLACK and
    // -15 give -15, not -2147483647.
    if (setup != PLEK_NO_SLACK) s.input_setup = std::min(s.input_setup, setup);
    int32_t hold = sta_get_node_worst_hold_slack(t, true);
    if (hold != PLEK_NO_SLACK) s.input_hold = std::min(s.input_hold, hold);
  }
  const NLX_ATOM_OTERM* oterm = node->get_preferred_oterm();
  if (!oterm) return s;
  if (const KEM_NODE* t = kem->get_kem_node_from_oterm(oterm)) {
    int32_t setup = timing_node_worst_slack(t);
    if (setup != PLEK_NO_SLACK) s.output_setup = setup;
    int32_t hold = sta_get_node_worst_hold_slack(t, true);
    if (hold != PLEK_NO_SLACK) s.output_hold = hold;
  }
  return s;
}

int32_t node_worst_slack(const NLX_ATOM_NODE* node, bool include_hold)
{
  NODE_SLACKS s = get_node_slacks(node);
  // Unknown values are INT_MAX and so drop out of the minimum; if nothing is known, the result is
  // INT_MAX itself.
  if (include_hold) return std::min({s.input_setup, s.input_hold, s.output_setup, s.output_hold});
  return std::min(s.input_setup, s.output_setup);
}

int32_t design_wns()
{
  KEM_NETLIST* kem = get_timing_netlist(false);
  if (!kem) return 0;
  int32_t wns = 0;
  for (const auto& [domain, values] : sta_get_wns_map(kem)) wns = std::min(wns, values.worst_slack);
  return wns;
}

int32_t design_worst_setup_slack()
{
  int32_t worst = INT32_MAX;
  if (KEM_NETLIST* kem = get_timing_netlist(false))
    for (const auto& [domain, values] : sta_get_wns_map(kem)) worst = std::min(worst, values.worst_slack);
  return worst;
}

int64_t design_negative_wns_sum(int32_t level)
{
  KEM_NETLIST* kem = get_timing_netlist(false);
  if (!kem) return 0;
  // The sum and each difference are 64-bit, so many domains or an extreme level cannot overflow.
  // With level 100, worst slacks of 70 and 130 add up to -30, since only the first is below the
  // level.
  int64_t sum = 0;
  for (const auto& [domain, values] : sta_get_wns_map(kem))
    if (values.worst_slack < level) sum += int64_t(values.worst_slack) - level;
  return sum;
}

bool is_better_reroute_result(const std::pair<int, int>& a, const std::pair<int, int>& b, const std::pair<int, int>& c,
                              const std::pair<int, int>& d)
{
  const bool a_met = a.first == 0 && a.second == 0;
  const bool b_met = b.first == 0 && b.second == 0;
  if (a_met) {
    if (!b_met) return true;
    return c.first > d.first || (c.first == d.first && c.second > d.second);
  }
  if (b_met) return false;
  // With violations left on both sides, the smaller total wins: (1, 2) beats (4, 0). On equal
  // totals the hold counts decide if both have some, so (3, 1) beats (2, 2).
  const long long sa = (long long)a.first + a.second;
  const long long sb = (long long)b.first + b.second;
  if (sa != sb) return sa < sb;
  if (a.second > 0 && b.second > 0) return a.second < b.second || (a.second == b.second && c.first > d.first);
  if (a.first > 0 && b.first > 0) return a.first < b.first || (a.first == b.first && c.second > d.second);
  // Equal totals of different kinds, such as (3, 0) against (0, 3), are not better in either
  // direction, so the best so far is kept.
  return false;
}
