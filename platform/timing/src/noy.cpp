// The fast timing flow (noy.h): per-edge slacks of the current timing netlist.
#include "timing/noy.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "timing_internal.h"

// Computes a setup slack for each live, non-check edge of the current timing netlist. The flow
// brings arrival and required times up to date, then combines the arrivals at an edge's source
// with the requirements at its sink. Results are indexed by edge id, and skipped edges keep their
// default entries. A process-wide manager holds a mode separately from the flow.
std::shared_ptr<NOY_SLACK_GUARDBAND_PARAMS_SYS> NOY_SLACK_GUARDBAND_PARAMS_SYS::make_instance()
{
  return std::make_shared<NOY_SLACK_GUARDBAND_PARAMS_SYS>();
}

NOY_NETLIST_INTERNAL::NOY_NETLIST_LIFETIME_MANAGER_BASE*
NOY_NETLIST_INTERNAL::NOY_NETLIST_LIFETIME_MANAGER_BASE::get_inst()
{
  static NOY_NETLIST_LIFETIME_MANAGER_BASE instance;
  return &instance;
}

// Returns the previous mode, so a caller can put it back later.
int NOY_NETLIST_INTERNAL::NOY_NETLIST_LIFETIME_MANAGER_BASE::exchange_mode(int mode)
{
  return std::exchange(m_mode, mode);
}

NOY_SYS::FLOW_RESULT NOY_SYS::run_flow(const FLOW_OPTIONS& options)
{
  FLOW_RESULT result;
  KEM_NETLIST* kem = KEM_MANAGER::get()->get_kem_netlist();
  if (!kem) return result;
  result.netlist = NOY_NETLIST<false>(kem);
  kem->update_timing();
  // An update may leave required seeds waiting (sta_defer_required_times); without this step d.req
  // could be stale.
  sta_finish_required(*kem);
  KEM_NETLIST_DATA& d = kem->data();
  const int32_t guardband = options.guardband ? options.guardband->get_guardband() : 0;
  const uint32_t count = kem->get_edge_count();
  result.slacks.assign(count, STA_SAFE_TIME{});
  result.slack_ratios.assign(count, {});
  if (options.compute_criticalities) result.criticalities.assign(count, {});
  if (!d.long_paths) return result;
  for (uint32_t id = 0; id < count; ++id) {
    const KEM_EDGE* e = kem->get_edge(id);
    if (!e || e->get_kind() == KEM_EDGE_KIND::CHECK || !e->is_for_wiv()) continue;
    const uint32_t from = e->get_from_node_id();
    const uint32_t to = e->get_to_node_id();
    if (from >= d.arr.size() || to >= d.req.size()) continue;
    bool found = false;
    int64_t worst = 0;
    int64_t worst_rel = 0;
    for (const STA_REQ_TAG& r : d.req[to]) {
      const STA_DOMAIN* cap = sta_domain(*kem, r.domain);
      if (!cap) continue;
      for (const STA_ARR_TAG& t : d.arr[from]) {
        if (t.is_clock()) continue;
        const int64_t rel = sta_relationship(*kem, t.domain(), cap->id);
        // r.setup is relative to the capture edge: rel 1000, setup -50, arrival 700, delay 100,
        // uncertainty 20 and guardband 30 give 100.
        const int64_t slack =
            rel + int64_t(r.setup) - (int64_t(t.max) + e->get_max_delay()) - cap->uncertainty - guardband;
        if (!found || slack < worst) {
          // The relationship stays paired with the worst slack, because the ratio below divides by
          // it.
          worst = slack;
          worst_rel = rel;
        }
        found = true;
      }
    }
    if (!found) continue;
    result.slacks[id].value = sta_clamp_slack(worst);
    // A launch domain that is gone gives relationship 0, which must not become a divisor.
    if (worst_rel > 0) {
      const float ratio = float(double(worst) / double(worst_rel));
      result.slack_ratios[id].value = ratio;
      // Slack 100 of 1000 gives 0.9; negative slack is capped at 1, while the stored ratio stays
      // unclamped.
      if (options.compute_criticalities) result.criticalities[id].value = std::clamp(1.0f - ratio, 0.0f, 1.0f);
    }
  }
  return result;
}
