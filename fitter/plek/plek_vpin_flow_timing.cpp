// Timing view of the virtual-pin flow placer: the delay estimator's
// callbacks (positions of a connection's ends, a fixed delay per crossed
// partition border) and the timing annotation that turns the slacks of a
// timing run into one criticality per sink term.
//
// Threads: the delay estimation and the write-backs run in oneTBB loops in
// which each iteration writes only its own element (one delay record, one
// edge's slack or ratio, one criticality entry); everything that is merged
// across edges runs afterwards on the calling thread, so the records do not
// depend on the number of threads.
#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "cfg/cfg.h"
#include "gen/gen_threads.h"
#include "nlx/nlx_netlist.h"
#include "plek_utils.h"
#include "plek_vpin_flow.h"
#include "plek_vpin_flow_callbacks.h"
#include "timing/huo.h"
#include "timing/kem.h"
#include "timing/noy.h"
#include "timing/wiv.h"

// ------------------------------------------------------------ estimator callbacks

int VPIN_FLOW_PLACER::count_crossed_borders(int x1, int y1, int x2, int y2) const
{
  std::set<int32_t> parts;
  for (int y = std::min(y1, y2); y <= std::max(y1, y2); ++y) {
    for (int x = std::min(x1, x2); x <= std::max(x1, x2); ++x) {
      const long idx = long(x) + long(y) * m_grid_width;
      if (!(idx >= 0 && idx < long(m_grid_to_part_map.size())))
        PLEK_INTERNAL_ERROR("idx >= 0 && idx < (int)m_grid_to_part_map.size()");
      const int32_t p = m_grid_to_part_map[size_t(idx)];
      if (p >= 0) parts.insert(p);
    }
  }
  return parts.size() >= 2 ? int(parts.size()) - 1 : 0;
}

bool VPIN_FLOW_PLACER::dem_point_to_point(float d[4], int x1, int y1, int x2, int y2) const
{
  return m_dem && m_dem->point_to_point(d, x1, y1, x2, y2, true, 0, 9);
}

void VPIN_FLOW_PLACER::release_timing()
{
  if (m_dem_callbacks) {
    m_dem_callbacks.reset();
    if (m_dem) m_dem->set_callbacks(nullptr);
  }
  if (m_dem && m_dem->needs_settle()) m_dem->settle();
}

// ------------------------------------------------------------ timing annotation

namespace {

constexpr uint32_t SKIPPED_EDGE_FLAGS = 2u | 65536u;

bool can_be_in_core(const NLX_ATOM_NODE* node)
{
  return node && !node->is_io() && !node->is_pll() && !node->is_hierarchical();
}

// Restores the NOY netlists' lifetime mode on every path.
class LIFETIME_MODE_SCOPE {
public:
  LIFETIME_MODE_SCOPE()
      : m_previous(NOY_NETLIST_INTERNAL::NOY_NETLIST_LIFETIME_MANAGER_BASE::get_inst()->exchange_mode(0))
  {}
  ~LIFETIME_MODE_SCOPE()
  {
    NOY_NETLIST_INTERNAL::NOY_NETLIST_LIFETIME_MANAGER_BASE::get_inst()->exchange_mode(m_previous);
  }
  LIFETIME_MODE_SCOPE(const LIFETIME_MODE_SCOPE&) = delete;
  LIFETIME_MODE_SCOPE& operator=(const LIFETIME_MODE_SCOPE&) = delete;

private:
  int m_previous;
};

bool finite_slack(int32_t s) { return s < VPIN_FLOW_PLACER::INFINITE_SLACK && s > -VPIN_FLOW_PLACER::INFINITE_SLACK; }

}  // namespace

double VPIN_FLOW_PLACER::ratio_criticality(double ratio, double exponent)
{
  // A failing edge (negative slack ratio) is as critical as an edge can be.
  return std::pow(std::clamp(1.0 - ratio, 0.0, 1.0), exponent);
}

double VPIN_FLOW_PLACER::slack_criticality(int32_t slack, int32_t worst, int64_t percentile, double target)
{
  // The percentile slack is at least the worst, so the span is negative; when
  // the two are equal it is taken as one picosecond, keeping the criticality
  // of slacks above the worst under 1.
  int64_t span = int64_t(worst) - percentile;
  if (span == 0) span = -1;
  return std::exp(double(int64_t(worst) - slack) * (std::log(target) / double(span)));
}

void VPIN_FLOW_PLACER::compute_timing()
{
  m_timing.clear();
  if (!use_timing) return;
  NLX_ATOM_NETLIST* netlist = m_crossings.empty() ? nullptr : m_crossings.front()->get_my_node()->get_parent_netlist();
  if (!m_dem) {
    m_dem = HUO_DEM::get_instance(nullptr, 0);
    m_dem_callbacks = std::make_unique<VPIN_FLOW_HUO_DEM_CALLBACKS>(this, debug >= 1);
    m_dem->set_callbacks(m_dem_callbacks.get());
    if (m_dem->needs_settle()) m_dem->settle();
    m_iterm_index.clear();
    std::vector<NLX_ATOM_ITERM*> terms;
    if (netlist) {
      size_t count = 0;
      for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN))
        for (NLX_ATOM_ITERM* t : node->input_slots())
          if (t) ++count;
      terms.reserve(count);
      m_iterm_index.reserve(count);
      for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN)) {
        for (NLX_ATOM_ITERM* t : node->input_slots()) {
          if (!t) continue;
          m_iterm_index.emplace(t, int(terms.size()));
          terms.push_back(t);
        }
      }
    }
    m_dem->set_term_list(terms, true);
    HUO_DEM::OPTIONS options = m_dem->get_options();
    options.use_client_locations = true;
    options.refuse_unplaced = false;
    m_dem->set_options(options);
  }
  LIFETIME_MODE_SCOPE lifetime;
  m_dem->prepare_run();

  WIV_ACCESSORIES* accessories = wiv_get_accessories();
  KEM_NETLIST* kem = accessories ? accessories->get_kem_netlist() : nullptr;
  const uint32_t edge_count = kem ? kem->get_edge_count() : 0;
  // The estimates are written straight onto the timing netlist's edges.
  // Once the run is over each edge gets back the delay it had (the next
  // update propagates it again), or, with dnc_vpins_flow_restore_delays
  // off, the atoms at its ends are tainted so that the next update derives
  // it again, which redoes every estimated edge of the design.
  const bool restore = cfg_is_on("dnc_vpins_flow_restore_delays", true);
  std::vector<NLX_ATOM_ID> estimated_ends;
  std::vector<std::pair<uint32_t, std::array<int32_t, 4>>> saved_delays;
  if (edge_count > 0) {
    // Each iteration writes only its own edge's slack and ratio and its own
    // delay record; the delays go onto the edges afterwards, in id order.
    std::vector<std::array<int32_t, 4>> delays(edge_count);
    std::vector<uint8_t> estimated(edge_count, 0);
    tbb::task_arena arena(static_cast<int>(gen_worker_thread_count()));
    arena.execute([&] {
      tbb::parallel_for(
          tbb::blocked_range<int>(0, int(edge_count), 1),
          [&](const tbb::blocked_range<int>& range) {
            for (int id = range.begin(); id != range.end(); ++id) {
              KEM_EDGE* e = kem->get_edge(uint32_t(id));
              if (!e || (e->get_flags() & SKIPPED_EDGE_FLAGS) || !e->is_for_wiv()) continue;
              e->set_slack(INFINITE_SLACK);
              e->set_slack_ratio(1.0f);
              NLX_ATOM_ITERM* sink = e->get_iterm();
              NLX_ATOM_OTERM* src = sink ? sink->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
              if (!src || (!can_be_in_core(sink->get_my_node()) && !can_be_in_core(src->get_my_node()))) continue;
              float d[4];
              if (!m_dem->estimate(d, sink, m_dem_callbacks.get(), -1)) continue;
              delays[size_t(id)] = {int32_t(d[2] * 1e12f), int32_t(d[0] * 1e12f), int32_t(d[3] * 1e12f),
                                    int32_t(d[1] * 1e12f)};
              estimated[size_t(id)] = 1;
            }
          },
          tbb::auto_partitioner());
    });
    for (uint32_t id = 0; id < edge_count; ++id)
      if (estimated[id]) {
        const auto& v = delays[id];
        KEM_EDGE* e = kem->get_edge(id);
        if (restore) saved_delays.emplace_back(id, e->get_4_delays());
        e->set_4_delays(v[0], v[1], v[2], v[3]);
        if (restore) continue;
        NLX_ATOM_ITERM* sink = e->get_iterm();
        estimated_ends.push_back(sink->get_my_node()->get_id());
        estimated_ends.push_back(sink->get_source(NLX_TRAVERSE_FLATTEN)->get_my_node()->get_id());
      }
  }

  double max_crit = 0.0;
  int32_t min_slack = 2147483647;
  int32_t max_slack = -2147483647 - 1;
  double min_pbew = 2147483647.0;
  double max_pbew = -2147483648.0;
  NOY_SYS::FLOW_OPTIONS options;
  options.report_progress = false;
  options.incremental = false;
  options.hold_analysis = false;
  options.compute_criticalities = use_pbew;
  options.guardband = NOY_SLACK_GUARDBAND_PARAMS_SYS::make_instance();
  options.guardband->set_guardband(0);
  NOY_SYS::FLOW_RESULT result = kem ? NOY_SYS::run_flow(options) : NOY_SYS::FLOW_RESULT();
  if (!result.slacks.empty()) {
    const unsigned count = unsigned(result.slacks.size());
    tbb::parallel_for(
        tbb::blocked_range<unsigned>(0, count, 1),
        [&](const tbb::blocked_range<unsigned>& range) {
          for (unsigned id = range.begin(); id != range.end(); ++id) {
            KEM_EDGE* edge = kem->get_edge(id);
            if (!edge) continue;  // a removed edge leaves its id unused
            if (!result.slacks[id].is_unchanged()) edge->set_slack(result.slacks[id].value);
          }
        },
        tbb::auto_partitioner());
    if (crit_method == 0)
      tbb::parallel_for(
          tbb::blocked_range<unsigned>(0, count, 1),
          [&](const tbb::blocked_range<unsigned>& range) {
            for (unsigned id = range.begin(); id != range.end(); ++id) {
              const float r = result.slack_ratios[id].value;
              if (std::isnan(r)) continue;
              KEM_EDGE* edge = kem->get_edge(id);
              if (!edge) continue;  // a removed edge leaves its id unused
              edge->set_slack_ratio(r);
            }
          },
          tbb::auto_partitioner());
    std::vector<double> edge_pbew;
    if (use_pbew && !result.criticalities.empty()) {
      edge_pbew.assign(edge_count, 0.0);
      tbb::parallel_for(
          tbb::blocked_range<unsigned>(0, count, 1),
          [&](const tbb::blocked_range<unsigned>& range) {
            for (unsigned id = range.begin(); id != range.end(); ++id) {
              const float c = result.criticalities[id].value;
              if (std::isnan(c)) continue;
              KEM_EDGE* edge = kem->get_edge(id);
              if (!(edge && edge->get_debug_id() >= 0 && edge->get_debug_id() < (int)edge_pbew.size()))
                PLEK_INTERNAL_ERROR(
                    "edge && edge->get_debug_id() >= 0 && edge->get_debug_id() < (int) edge_pbew.size()");
              edge_pbew[size_t(edge->get_debug_id())] = c;
            }
          },
          tbb::auto_partitioner());
    }

    std::vector<int32_t> slack_list;
    if (crit_method == 1) slack_list.reserve(edge_count);
    // A record per sink, at most one per edge: sized once (the records are
    // looked up by sink, and the one walk over them below is in no order
    // that shows).
    m_timing.reserve(edge_count);
    for (uint32_t id = 0; id < edge_count; ++id) {
      KEM_EDGE* e = kem->get_edge(id);
      if (!e || (e->get_flags() & SKIPPED_EDGE_FLAGS)) continue;
      NLX_ATOM_ITERM* sink = e->get_iterm();
      if (!sink || !sink->get_source(NLX_TRAVERSE_FLATTEN)) continue;
      const int32_t s = e->get_slack();
      if (!finite_slack(s)) continue;
      min_slack = std::min(min_slack, s);
      max_slack = std::max(max_slack, s);
      double c = 0.0;
      if (crit_method == 0) {
        c = ratio_criticality(double(e->get_slack_ratio()), sr_exp);
        if (!(c >= 0. && c <= 1.)) PLEK_INTERNAL_ERROR("crit >= 0. && crit <= 1.");
        max_crit = std::max(max_crit, c);
      } else if (crit_method == 1) {
        slack_list.push_back(s);
      }
      double p = 0.0;
      if (use_pbew) {
        const size_t dbg = size_t(e->get_debug_id());
        if (dbg < edge_pbew.size() && edge_pbew[dbg] > 0.0) p = edge_pbew[dbg];
        min_pbew = std::min(min_pbew, p);
        max_pbew = std::max(max_pbew, p);
      }
      TIMCOST& rec = m_timing.try_emplace(sink).first->second;
      rec.crit = std::max(rec.crit, c);
      rec.pbew = std::max(rec.pbew, p);
      rec.slack = std::min(rec.slack, s);
    }
    if (crit_method == 1) {
      if (slack_list.empty()) {
        if (!m_timing.empty()) PLEK_INTERNAL_ERROR("m_timing.empty()");
      } else {
        std::sort(slack_list.begin(), slack_list.end());
        const size_t n = slack_list.size();
        const size_t at = std::min(size_t(double(n) * timing_slack_perc), n - 1);
        const int64_t f = slack_list[at];
        for (auto& [term, rec] : m_timing) {
          if (!finite_slack(rec.slack)) PLEK_INTERNAL_ERROR("slack < INFINITE_SLACK && slack > -INFINITE_SLACK");
          rec.crit = slack_criticality(rec.slack, min_slack, f, timing_target_crit);
          if (!(rec.crit >= 0. && rec.crit <= 1.)) PLEK_INTERNAL_ERROR("crit >= 0. && crit <= 1.");
          max_crit = std::max(max_crit, rec.crit);
        }
      }
    }
    if (debug >= 1) {
      PLEK_DEBUG("Recorded timing for #pins={}, max_crit={}, min/max slack: {}/{}, min/max pbew: {}/{}",
                 m_timing.size(), max_crit, min_slack, max_slack, min_pbew, max_pbew);
      const bool was_on = cfg_is_on("report_wc_per_fmax_summary", false);
      cfg_set_value("report_wc_per_fmax_summary", "1");
      if (accessories) accessories->report_operation("VPIN_FLOW", true);
      if (!was_on) cfg_set_value("report_wc_per_fmax_summary", "0");
    }
  }
  if (kem) {
    for (const auto& [id, d] : saved_delays)
      if (KEM_EDGE* e = kem->get_edge(id)) e->set_4_delays(d[0], d[1], d[2], d[3]);
    if (WIV_ATOM_NETLIST_TAINT_MANAGER* taint = kem->get_taint_manager())
      for (NLX_ATOM_ID atom : estimated_ends) taint->taint_atom(atom);
  }
  if (m_timing.empty() || !(max_crit > 0.0)) {
    PLEK_DEBUG("Disabling timing due to no critical pins");
    use_timing = false;
    m_timing.clear();
  }
}
