// Timing-driven placement and routing: criticalities of connections from
// static timing, and the place stage's placement that uses them.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>

#include "cfg/cfg.h"
#include "flow_engines.h"
#include "flow_place.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "timing/kem.h"
#include "timing/sta.h"
#include "timing/wiv.h"

namespace {

// Per capture clock, the worst setup slack of the timing as it stands.
std::map<int32_t, int32_t> worst_slacks(KEM_NETLIST& kem)
{
  std::map<int32_t, int32_t> out;
  for (const auto& [domain, values] : sta_get_wns_map(&kem))
    if (sta_is_valid_slack(values.worst_slack) && values.worst_slack < STA_INFINITE_SLACK)
      out[domain.clock_id] = values.worst_slack;
  return out;
}

}  // namespace

FLOW_CRITICALITIES flow_kem_criticalities(KEM_NETLIST& kem, const FLOW_IO_DELAY_SCALE& io_delays)
{
  FLOW_CRITICALITIES out;
  // Paths through input and output delays are timed against a time given
  // from outside (a partition's border paths against an estimate of the
  // other partition): they may fail by more than any path of the design's
  // own and, at the top of the scale, push those down. For a clock whose
  // own worst path fails by less than `period_percent` of its period, their
  // worst counts only `percent` of the way below the worst slack without
  // them. Where the design's own paths fail by many periods (chains through
  // several partitions, whose budgets are their shares) nothing changes.
  // The analysis without them comes first, so that the one the
  // criticalities are read from is the last (two analyses, not three).
  const int64_t percent = std::clamp(io_delays.percent, 0, 100);
  const int64_t period_percent = std::clamp(io_delays.period_percent, 0, 10000);
  std::optional<std::map<int32_t, int32_t>> own;
  if (const TIMING_CONSTRAINTS& given = kem.get_constraints();
      percent < 100 && period_percent > 0 && (!given.input_delays.empty() || !given.output_delays.empty())) {
    const TIMING_CONSTRAINTS with = given;
    TIMING_CONSTRAINTS without = with;
    without.input_delays.clear();
    without.output_delays.clear();
    if (kem.set_constraints(without).empty()) {
      kem.update_timing();
      own = worst_slacks(kem);
      kem.set_constraints(with);
    }
  }
  kem.update_timing();
  std::map<int32_t, int32_t> worst = worst_slacks(kem);
  WIV_CLOCK_UTIL clocks(&kem);
  if (own)
    for (auto& [clock, slack] : worst) {
      auto it = own->find(clock);
      if (it == own->end() || it->second <= slack) continue;
      if (int64_t(it->second) <= -int64_t(clocks.get_period(clock)) * period_percent / 100) continue;
      slack = int32_t(it->second + (int64_t(slack) - it->second) * percent / 100);
    }
  // Per capture clock: its worst slack and the span from there to the slack
  // of an empty path (about the period).
  struct CLOCK_SCALE {
    int32_t wns = 0;
    double span = 1;
  };
  std::map<int32_t, CLOCK_SCALE> scale;
  for (const auto& [clock, slack] : worst) {
    const int64_t period = clocks.get_period(clock);
    CLOCK_SCALE s;
    s.wns = slack;
    s.span = double(std::max<int64_t>(1, period - slack));
    scale[clock] = s;
  }
  if (scale.empty()) return out;
  const STA_SLACK_READER reader(kem);
  std::vector<STA_DOMAIN_SLACK> slacks;
  for (uint32_t id = 0; id < kem.get_edge_count(); ++id) {
    const KEM_EDGE* e = kem.get_edge(id);
    if (!e || e->get_kind() != KEM_EDGE_KIND::INTERCONNECT || !e->is_for_wiv() ||
        (e->get_flags() & KEM_EDGE_FLAG_CLOCK))
      continue;
    const NLX_ATOM_ITERM* sink = e->get_iterm();
    const KEM_NODE* to = e->get_to_node();
    if (!sink || !to || to->is_clock_pin()) continue;
    // An input node has this edge as its only fan-in, so the worst paths
    // through the node are the worst paths through the connection.
    float best = 0.0f;
    reader.slacks(to, slacks);
    for (const STA_DOMAIN_SLACK& ds : slacks) {
      const int32_t slack = ds.worst_slack;
      if (!sta_is_valid_slack(slack) || slack >= STA_INFINITE_SLACK) continue;
      auto it = scale.find(ds.domain);
      if (it == scale.end()) continue;
      const double c = 1.0 - double(int64_t(slack) - it->second.wns) / it->second.span;
      best = std::max(best, float(std::clamp(c, 0.0, 1.0)));
    }
    if (best > 0.0f) out.of[sink] = best;
  }
  return out;
}

FLOW_CRITICALITIES flow_kem_routed_criticalities(KEM_NETLIST& kem, const FLOW_CONNECTION_DELAYS& delays,
                                                 const FLOW_IO_DELAY_SCALE& io_delays)
{
  const int64_t min_percent = kem.get_delay_model().min_percent;
  for (uint32_t id = 0; id < kem.get_edge_count(); ++id) {
    KEM_EDGE* e = kem.get_edge(id);
    if (!e || e->get_kind() != KEM_EDGE_KIND::INTERCONNECT) continue;
    const NLX_ATOM_ITERM* sink = e->get_iterm();
    auto it = sink ? delays.find(sink) : delays.end();
    if (it == delays.end()) continue;
    const int32_t max = it->second;
    const int32_t min = int32_t((int64_t(max) * min_percent + 50) / 100);
    if (e->get_max_delay() != max || e->get_min_delay() != min) e->set_4_delays(max, min, max, min);
  }
  return flow_kem_criticalities(kem, io_delays);
}

FLOW_IO_DELAY_SCALE flow_io_delay_scale_from_settings()
{
  FLOW_IO_DELAY_SCALE s;
  s.percent = std::clamp(cfg_get_int_value(FLOW_IO_DELAY_PERCENT_KEY, FLOW_IO_DELAY_SCALE().percent), 0, 100);
  s.period_percent =
      std::clamp(cfg_get_int_value(FLOW_IO_DELAY_PERIOD_PERCENT_KEY, FLOW_IO_DELAY_SCALE().period_percent), 0, 10000);
  return s;
}

FLOW_CRITICALITIES flow_design_criticalities(NLX_DESIGN& design, std::vector<std::string>* errors)
{
  KEM_NETLIST* kem = flow_design_timing_netlist(design, errors);
  return kem ? flow_kem_criticalities(*kem, flow_io_delay_scale_from_settings()) : FLOW_CRITICALITIES{};
}

FLOW_CRITICALITIES flow_design_routed_criticalities(NLX_DESIGN& design, const FLOW_CONNECTION_DELAYS& delays,
                                                    std::vector<std::string>* errors)
{
  // The router hands every sink's delay after each pass, so the annotations
  // of one pass replace those of the last; nothing needs deriving again.
  KEM_NETLIST* kem = flow_design_timing_netlist(design, errors, false);
  return kem ? flow_kem_routed_criticalities(*kem, delays, flow_io_delay_scale_from_settings()) : FLOW_CRITICALITIES{};
}

// ------------------------------------------------------------ settings

const char* flow_timing_mode_name(FLOW_TIMING_MODE mode)
{
  switch (mode) {
    case FLOW_TIMING_MODE::OFF: return "off";
    case FLOW_TIMING_MODE::ROUTE: return "route";
    case FLOW_TIMING_MODE::ESTIMATE: return "estimate";
    case FLOW_TIMING_MODE::REFINE: return "refine";
  }
  return "";
}

std::optional<FLOW_TIMING_MODE> flow_timing_mode_from_text(std::string_view text)
{
  std::string t(text);
  for (char& c : t) c = char(std::tolower((unsigned char)c));
  if (t == "off" || t == "0" || t == "false" || t == "no") return FLOW_TIMING_MODE::OFF;
  if (t == "on" || t == "1" || t == "true" || t == "yes") return FLOW_DEFAULT_TIMING_MODE;
  if (t == "route") return FLOW_TIMING_MODE::ROUTE;
  if (t == "estimate") return FLOW_TIMING_MODE::ESTIMATE;
  if (t == "refine") return FLOW_TIMING_MODE::REFINE;
  return std::nullopt;
}

FLOW_TIMING_MODE flow_timing_mode_from_settings(std::vector<std::string>* problems)
{
  const std::optional<std::string> value = cfg_find(FLOW_TIMING_MODE_KEY);
  if (!value) return FLOW_DEFAULT_TIMING_MODE;
  if (std::optional<FLOW_TIMING_MODE> m = flow_timing_mode_from_text(*value)) return *m;
  if (problems)
    problems->push_back(
        fmt::format("{}: '{}' is not one of off, on, route, estimate, refine", FLOW_TIMING_MODE_KEY, *value));
  return FLOW_DEFAULT_TIMING_MODE;
}

// ------------------------------------------------------------ placement

FLOW_CRITICALITIES flow_criticalities(NLX_DESIGN& design, const FLOW_CRITICALITY_ENGINE& engine,
                                      std::vector<std::string>* notes)
{
  std::vector<std::string> errors;
  FLOW_CRITICALITIES c = engine(design, &errors);
  for (const std::string& e : errors) notes->push_back("timing: " + e);
  if (errors.empty() && c.empty()) notes->push_back("no connection is on a path that a clock times");
  return c;
}

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<NLX_ATOM_NODE*> unplaced_atoms(const NLX_DESIGN& design)
{
  std::vector<NLX_ATOM_NODE*> out;
  for (NLX_ATOM_NETLIST* nl : design.all_netlists())
    for (NLX_ATOM_NODE* n : nl->raw_nodes())
      if (!n->is_hierarchical() && !n->is_deleted() && nlx_node_site_class(n) >= 0 && !n->is_placed()) out.push_back(n);
  return out;
}

PLACE_TIMING weights_of(const FLOW_CRITICALITIES& c)
{
  return PLACE_TIMING{[&c](const NLX_ATOM_ITERM* sink) { return c.get(sink); }};
}

}  // namespace

FLOW_PLACE_RESULT flow_place_design(NLX_DESIGN& design, const PLACE_CONFIG& config, FLOW_TIMING_MODE mode,
                                    const FLOW_CRITICALITY_ENGINE& criticalities)
{
  FLOW_PLACE_RESULT out;
  // Without an engine, or when only the router takes criticalities, the
  // placement is the wirelength-driven one.
  if (!criticalities || mode == FLOW_TIMING_MODE::ROUTE) mode = FLOW_TIMING_MODE::OFF;
  if (mode == FLOW_TIMING_MODE::ESTIMATE) {
    const FLOW_CRITICALITIES c = flow_criticalities(design, criticalities, &out.timing_notes);
    out.critical_connections = c.of.size();
    out.timing_driven = !c.empty();
    out.place = place_design(design, config, c.empty() ? PLACE_TIMING{} : weights_of(c));
    return out;
  }
  const std::vector<NLX_ATOM_NODE*> free_atoms = unplaced_atoms(design);
  const auto start = std::chrono::steady_clock::now();
  out.place = place_design(design, config);
  if (mode == FLOW_TIMING_MODE::OFF || !out.place.ok()) return out;
  out.first_seconds = seconds_since(start);
  out.first_wirelength = out.place.final_wirelength;
  const FLOW_CRITICALITIES c = flow_criticalities(design, criticalities, &out.timing_notes);
  out.critical_connections = c.of.size();
  if (c.empty()) return out;
  // Placed again from scratch, the timing cost weighing each connection by
  // its criticality on the first placement. Atoms placed before the stage
  // stay where they were.
  for (NLX_ATOM_NODE* a : free_atoms) a->set_location(0, NLX_LOCATION_UNPLACED);
  PLACE_RESULT again = place_design(design, config, weights_of(c));
  if (!again.ok()) {
    // Nothing was placed by the second run: the first placement comes back
    // the way it was made (same seed, same result).
    for (const std::string& e : again.errors) out.timing_notes.push_back("timing-driven placement: " + e);
    out.place = place_design(design, config);
    return out;
  }
  out.place = std::move(again);
  out.timing_driven = true;
  return out;
}
