// The timing engine of the compile flow: static timing analysis of the
// loaded design through the fitter environment's timing utility, which
// builds the timing netlist with the clocks of the revision's assignments.
#include <fmt/format.h>

#include "flow_engines.h"
#include "nlx/nlx_design.h"
#include "timing/kem.h"
#include "timing/sta.h"
#include "timing/sta_summary.h"
#include "timing/wiv.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_timing_analysis.h"

namespace {

// The longest data path of the timing graph (interconnect, cell and
// clock-to-output arcs at their max delays, clock networks and cut loop
// arcs left out), from wherever it starts: what bounds the speed of a
// design with no clock (a combinational circuit) or with paths no clock
// times (pad to pad).
void longest_path(const KEM_NETLIST& kem, FLOW_TIMING_RESULT* out)
{
  const uint32_t n = kem.get_node_count();
  std::vector<uint32_t> indegree(n, 0);
  std::vector<std::vector<std::pair<uint32_t, int32_t>>> next(n);
  for (uint32_t id = 0; id < kem.get_edge_count(); ++id) {
    const KEM_EDGE* e = kem.get_edge(id);
    if (!e || !e->is_for_wiv() || e->get_kind() == KEM_EDGE_KIND::CHECK || (e->get_flags() & KEM_EDGE_FLAG_CLOCK))
      continue;
    const uint32_t from = e->get_from_node_id(), to = e->get_to_node_id();
    if (from >= n || to >= n) continue;
    next[from].emplace_back(to, e->get_max_delay());
    ++indegree[to];
  }
  std::vector<int64_t> arrival(n, 0);
  std::vector<uint32_t> start(n);
  std::vector<uint32_t> ready;
  for (uint32_t id = 0; id < n; ++id) {
    start[id] = id;
    if (indegree[id] == 0 && kem.get_node(id)) ready.push_back(id);
  }
  int64_t best = -1;
  uint32_t best_to = KEM_NONE;
  while (!ready.empty()) {
    const uint32_t id = ready.back();
    ready.pop_back();
    if (!next[id].empty() || arrival[id] > 0)
      if (arrival[id] > best || (arrival[id] == best && id < best_to)) best = arrival[id], best_to = id;
    for (const auto& [to, delay] : next[id]) {
      const int64_t a = arrival[id] + delay;
      if (a > arrival[to] || (a == arrival[to] && start[id] < start[to])) arrival[to] = a, start[to] = start[id];
      if (--indegree[to] == 0) ready.push_back(to);
    }
  }
  if (best < 0 || best_to == KEM_NONE) return;
  out->has_longest_path = true;
  out->longest_path_ps = best;
  const KEM_NODE* from = kem.get_node(start[best_to]);
  const KEM_NODE* to = kem.get_node(best_to);
  out->longest_from = from ? from->get_name() : "?";
  out->longest_to = to ? to->get_name() : "?";
}

}  // namespace

FLOW_TIMING_RESULT flow_design_timing(NLX_DESIGN& design)
{
  FLOW_TIMING_RESULT out;
  KEM_NETLIST* kem = flow_design_timing_netlist(design, &out.errors);
  return kem ? flow_kem_timing(*kem) : out;
}

KEM_NETLIST* flow_design_timing_netlist(NLX_DESIGN& design, std::vector<std::string>* errors, bool derive_again)
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env || &env->get_nlx_design() != &design) {
    errors->push_back("timing: the design is not the loaded design of the fitter environment");
    return nullptr;
  }
  TREN_WIV_UTILITY* wiv =
      derive_again ? zhd_analyse_timing(*env, 0, 3) : env->get_wiv_utility_or_create_if_necessary(0, 3, 5);
  if (!wiv) {
    errors->push_back(env->last_error());
    return nullptr;
  }
  return wiv->get_kem_netlist();
}

FLOW_TIMING_RESULT flow_kem_timing(KEM_NETLIST& netlist)
{
  FLOW_TIMING_RESULT out;
  KEM_NETLIST* kem = &netlist;
  // The summary every reader of a design gives (sta_get_clock_summaries).
  const std::vector<STA_CLOCK_SUMMARY> summaries = sta_get_clock_summaries(*kem, STA_ANALYSIS_SETUP);
  WIV_CLOCK_UTIL clocks(kem);
  for (int32_t id : clocks.get_clock_ids()) {
    FLOW_CLOCK_TIMING c;
    c.clock = clocks.get_clock_name(id);
    c.period_ps = clocks.get_period(id);
    c.offset_ps = clocks.get_offset(id);
    c.derived = clocks.is_derived(id);
    for (const STA_CLOCK_SUMMARY& s : summaries)
      if (s.clock_id == id) {
        c.has_paths = true;
        c.wns_ps = s.worst_slack;
        c.tns_ps = s.total_negative_slack;
        c.failing_endpoints = s.failing_endpoints;
        c.worst_from = s.worst_path.src_node ? s.worst_path.src_node->get_name() : "?";
        c.worst_to = s.worst_path.dst_node ? s.worst_path.dst_node->get_name() : "?";
        c.worst_arrival_ps = s.worst_path.data_arrival;
        c.worst_required_ps = s.worst_path.data_required;
      }
    out.clocks.push_back(std::move(c));
  }

  // The worst setup path of the design.
  STA_GET_TIMING_PATHS_PARAMS params;
  params.analysis_type = STA_ANALYSIS_SETUP;
  params.npaths = 1;
  if (auto paths = sta_get_timing_paths(*kem, params); paths && !paths->empty()) {
    const STA_PATH& p = paths->front();
    out.has_critical_path = true;
    out.critical_path_ps = int64_t(p.data_arrival) - p.launch_clock_arrival;
    out.critical_slack_ps = p.slack;
    out.critical_from = p.src_node ? p.src_node->get_name() : "?";
    out.critical_to = p.dst_node ? p.dst_node->get_name() : "?";
  }
  longest_path(*kem, &out);
  return out;
}
