// Timing-driven placement and routing: criticalities of connections from
// static timing, and the place stage's placement that uses them.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "cfg/cfg.h"
#include "flow_engines.h"
#include "flow_place.h"
#include "gen/gen_threads.h"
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

namespace {

// Per capture clock: its worst slack and the span from there to the slack
// of an empty path (about the period).
struct CLOCK_SCALE {
  int32_t wns = 0;
  double span = 1;
};
using CLOCK_SCALES = std::map<int32_t, CLOCK_SCALE>;

// Paths through input and output delays are timed against a time given
// from outside (a partition's border paths against an estimate of the other
// partition): they may fail by more than any path of the design's own and,
// at the top of the scale, push those down. For a clock whose own worst path
// fails by less than `period_percent` of its period, their worst counts only
// `percent` of the way below the worst slack without them (a second
// analysis). Where the design's own paths fail by many periods (chains
// through several partitions, whose budgets are their shares) nothing
// changes. Whether the scale asks for that second analysis:
bool wants_own_worst(const KEM_NETLIST& kem, const FLOW_IO_DELAY_SCALE& io_delays)
{
  const TIMING_CONSTRAINTS& given = kem.get_constraints();
  return std::clamp(io_delays.percent, 0, 100) < 100 && std::clamp(io_delays.period_percent, 0, 10000) > 0 &&
         (!given.input_delays.empty() || !given.output_delays.empty());
}

TIMING_CONSTRAINTS without_io_delays(const TIMING_CONSTRAINTS& given)
{
  TIMING_CONSTRAINTS without = given;
  without.input_delays.clear();
  without.output_delays.clear();
  return without;
}

// The clocks' scales from the worst slacks of the analysis and, when there
// was one, of the analysis without the delays (`own`).
CLOCK_SCALES clock_scales(KEM_NETLIST& kem, std::map<int32_t, int32_t> worst,
                          const std::optional<std::map<int32_t, int32_t>>& own, const FLOW_IO_DELAY_SCALE& io_delays)
{
  const int64_t percent = std::clamp(io_delays.percent, 0, 100);
  const int64_t period_percent = std::clamp(io_delays.period_percent, 0, 10000);
  WIV_CLOCK_UTIL clocks(&kem);
  if (own)
    for (auto& [clock, slack] : worst) {
      auto it = own->find(clock);
      if (it == own->end() || it->second <= slack) continue;
      if (int64_t(it->second) <= -int64_t(clocks.get_period(clock)) * period_percent / 100) continue;
      slack = int32_t(it->second + (int64_t(slack) - it->second) * percent / 100);
    }
  CLOCK_SCALES scale;
  for (const auto& [clock, slack] : worst) {
    const int64_t period = clocks.get_period(clock);
    CLOCK_SCALE s;
    s.wns = slack;
    s.span = double(std::max<int64_t>(1, period - slack));
    scale[clock] = s;
  }
  return scale;
}

// Runs the analysis (two with input or output delays scaled, see above)
// and gives the clocks' scales; empty when no clock times a path.
CLOCK_SCALES analyse_for_criticalities(KEM_NETLIST& kem, const FLOW_IO_DELAY_SCALE& io_delays)
{
  // The analysis without the delays comes first, so that the one the
  // criticalities are read from is the last (two analyses, not three).
  std::optional<std::map<int32_t, int32_t>> own;
  if (wants_own_worst(kem, io_delays)) {
    const TIMING_CONSTRAINTS with = kem.get_constraints();
    if (kem.set_constraints(without_io_delays(with)).empty()) {
      kem.update_timing();
      own = worst_slacks(kem);
      kem.set_constraints(with);
    }
  }
  kem.update_timing();
  return clock_scales(kem, worst_slacks(kem), own, io_delays);
}

// The input whose criticality an edge gives: the interconnect into an
// input of a timed path (not a clock's); null for other edges.
const NLX_ATOM_ITERM* critical_input(const KEM_EDGE* e)
{
  if (!e || e->get_kind() != KEM_EDGE_KIND::INTERCONNECT || !e->is_for_wiv() || (e->get_flags() & KEM_EDGE_FLAG_CLOCK))
    return nullptr;
  const KEM_NODE* to = e->get_to_node();
  if (!to || to->is_clock_pin()) return nullptr;
  return e->get_iterm();
}

// The criticality of the connection of such an edge.
float edge_criticality(const STA_SLACK_READER& reader, const CLOCK_SCALES& scale, const KEM_EDGE* e,
                       std::vector<STA_DOMAIN_SLACK>& slacks)
{
  // An input node has this edge as its only fan-in, so the worst paths
  // through the node are the worst paths through the connection.
  float best = 0.0f;
  reader.slacks(e->get_to_node(), slacks);
  for (const STA_DOMAIN_SLACK& ds : slacks) {
    const int32_t slack = ds.worst_slack;
    if (!sta_is_valid_slack(slack) || slack >= STA_INFINITE_SLACK) continue;
    auto it = scale.find(ds.domain);
    if (it == scale.end()) continue;
    const double c = 1.0 - double(int64_t(slack) - it->second.wns) / it->second.span;
    best = std::max(best, float(std::clamp(c, 0.0, 1.0)));
  }
  return best;
}

}  // namespace

FLOW_CRITICALITIES flow_kem_criticalities(KEM_NETLIST& kem, const FLOW_IO_DELAY_SCALE& io_delays)
{
  FLOW_CRITICALITIES out;
  const CLOCK_SCALES scale = analyse_for_criticalities(kem, io_delays);
  if (scale.empty()) return out;
  const STA_SLACK_READER reader(kem);
  std::vector<STA_DOMAIN_SLACK> slacks;
  for (uint32_t id = 0; id < kem.get_edge_count(); ++id) {
    const KEM_EDGE* e = kem.get_edge(id);
    const NLX_ATOM_ITERM* sink = critical_input(e);
    if (!sink) continue;
    if (const float best = edge_criticality(reader, scale, e, slacks); best > 0.0f) out.of[sink] = best;
  }
  return out;
}

namespace {

// The delays (max; min at the delay model's percentage) annotated on an
// interconnect edge.
void annotate(KEM_EDGE* e, int32_t max, int64_t min_percent)
{
  const int32_t min = int32_t((int64_t(max) * min_percent + 50) / 100);
  if (e->get_max_delay() != max || e->get_min_delay() != min) e->set_4_delays(max, min, max, min);
}

// The threads of a renewal's criticalities (ini flow_renewal_threads, 0:
// the process's worker threads, at most 4) and the inputs of each run a
// thread takes (ini flow_renewal_run_inputs, 4096).
unsigned renewal_threads()
{
  const int set = cfg_get_int_value("flow_renewal_threads", 0);
  if (set > 0) return unsigned(set);
  return std::min(gen_worker_thread_count(), 4u);
}

size_t renewal_run_inputs() { return size_t(std::max(1, cfg_get_int_value("flow_renewal_run_inputs", 4096))); }

}  // namespace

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
    annotate(e, it->second, min_percent);
  }
  return flow_kem_criticalities(kem, io_delays);
}

// A copy of the netlist without the input and output delays of the
// constraints `with` (the netlist's when it was made).
struct FLOW_KEM_RENEWAL::OWN_TIMING {
  std::unique_ptr<KEM_NETLIST> kem;
  TIMING_CONSTRAINTS with;
};

FLOW_KEM_RENEWAL::~FLOW_KEM_RENEWAL() = default;

FLOW_KEM_RENEWAL::FLOW_KEM_RENEWAL(KEM_NETLIST& kem, std::span<NLX_ATOM_ITERM* const> inputs,
                                   const FLOW_IO_DELAY_SCALE& io_delays)
    : m_kem(&kem), m_io_delays(io_delays), m_slot(inputs.size())
{
  // One slot per distinct input; its interconnect edges in the order of
  // their ids.
  boost::unordered_flat_map<const NLX_ATOM_ITERM*, uint32_t> slot_of;
  slot_of.reserve(inputs.size());
  for (size_t k = 0; k < inputs.size(); ++k)
    m_slot[k] = slot_of.try_emplace(inputs[k], uint32_t(slot_of.size())).first->second;
  const size_t slots = slot_of.size();
  std::vector<uint32_t> count(slots + 1, 0);
  std::vector<std::pair<uint32_t, uint32_t>> found;  // (slot, edge id)
  m_edge_count = kem.get_edge_count();
  for (uint32_t id = 0; id < m_edge_count; ++id) {
    const KEM_EDGE* e = kem.get_edge(id);
    if (!e || e->get_kind() != KEM_EDGE_KIND::INTERCONNECT) continue;
    const NLX_ATOM_ITERM* sink = e->get_iterm();
    if (!sink) continue;
    auto it = slot_of.find(sink);
    if (it == slot_of.end()) continue;
    found.emplace_back(it->second, id);
    ++count[it->second + 1];
  }
  for (size_t s = 0; s < slots; ++s) count[s + 1] += count[s];
  m_first = count;
  m_edges.resize(found.size());
  for (const auto& [s, id] : found) m_edges[count[s]++] = id;
  m_delay.assign(slots, -1);
  m_crit.assign(slots, 0.0f);
}

bool FLOW_KEM_RENEWAL::bound_to(const KEM_NETLIST& kem) const
{
  return &kem == m_kem && kem.get_edge_count() == m_edge_count;
}

bool FLOW_KEM_RENEWAL::renew(std::span<const int32_t> delays, std::span<float> crit)
{
  if (delays.size() != m_slot.size() || crit.size() != m_slot.size()) return false;
  KEM_NETLIST& kem = *m_kem;
  // The last delay given for an input counts (as in a map of inputs).
  std::fill(m_delay.begin(), m_delay.end(), -1);
  for (size_t k = 0; k < delays.size(); ++k)
    if (delays[k] >= 0) m_delay[m_slot[k]] = delays[k];
  // The analysis without the delays on a copy of the netlist (made at the
  // first renewal that asks for it, with the netlist's edge ids), annotated
  // alike: the netlist keeps its delays, and the two analyses run side by
  // side, each from the connections whose delays changed alone.
  if (!m_own) m_own = std::make_unique<OWN_TIMING>();
  if (!wants_own_worst(kem, m_io_delays)) {
    m_own->kem.reset();
  } else if (!m_own->kem || m_own->with != kem.get_constraints()) {
    kem.update_structure();
    std::unique_ptr<KEM_NETLIST> copy = kem.copy();
    m_own->kem.reset();
    if (copy->set_constraints(without_io_delays(kem.get_constraints())).empty()) {
      m_own->kem = std::move(copy);
      m_own->with = kem.get_constraints();
    }
  }
  KEM_NETLIST* const own = m_own->kem.get();
  const int64_t min_percent = kem.get_delay_model().min_percent;
  for (size_t s = 0; s < m_delay.size(); ++s)
    if (m_delay[s] >= 0)
      for (uint32_t j = m_first[s]; j < m_first[s + 1]; ++j) {
        annotate(kem.get_edge(m_edges[j]), m_delay[s], min_percent);
        if (own) annotate(own->get_edge(m_edges[j]), m_delay[s], min_percent);
      }

  CLOCK_SCALES scale;
  if (own) {
    std::map<int32_t, int32_t> worst;
    std::optional<std::map<int32_t, int32_t>> own_worst;
    gen_run_jobs(
        2,
        [&](size_t j) {
          KEM_NETLIST& nl = j == 0 ? kem : *own;
          nl.update_timing();
          (j == 0 ? worst : own_worst.emplace()) = worst_slacks(nl);
        },
        renewal_threads() > 1 ? 2 : 1);
    scale = clock_scales(kem, std::move(worst), own_worst, m_io_delays);
  } else {
    scale = analyse_for_criticalities(kem, m_io_delays);
  }
  if (scale.empty()) return false;
  const STA_SLACK_READER reader(kem);
  // The criticalities only read the analysis: runs of inputs on the worker
  // threads (a single run on this thread when they are few), each writing
  // its own inputs' values.
  const size_t inputs = m_crit.size();
  const size_t run = renewal_run_inputs();
  const size_t runs = std::max<size_t>(1, inputs / run);
  std::vector<uint8_t> run_any(runs, 0);
  gen_run_jobs(
      runs,
      [&](size_t r) {
        std::vector<STA_DOMAIN_SLACK> slacks;
        const size_t end = r + 1 == runs ? inputs : (r + 1) * run;
        bool found = false;
        for (size_t s = r * run; s < end; ++s) {
          // The last of an input's edges with a criticality gives it.
          float c = 0.0f;
          for (uint32_t j = m_first[s]; j < m_first[s + 1]; ++j) {
            const KEM_EDGE* e = kem.get_edge(m_edges[j]);
            if (!critical_input(e)) continue;
            if (const float best = edge_criticality(reader, scale, e, slacks); best > 0.0f) c = best;
          }
          m_crit[s] = c;
          found |= c > 0.0f;
        }
        run_any[r] = found;
      },
      renewal_threads());
  bool any = std::ranges::any_of(run_any, [](uint8_t a) { return a != 0; });
  std::vector<STA_DOMAIN_SLACK> slacks;
  // None of these inputs critical: renewed still when another connection
  // of the design is (all of these at 0).
  for (uint32_t id = 0; !any && id < kem.get_edge_count(); ++id) {
    const KEM_EDGE* e = kem.get_edge(id);
    any = critical_input(e) && edge_criticality(reader, scale, e, slacks) > 0.0f;
  }
  if (!any) return false;
  for (size_t k = 0; k < crit.size(); ++k) crit[k] = m_crit[m_slot[k]];
  return true;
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

FLOW_RENEWAL flow_design_routed_renewal(NLX_DESIGN& design, std::span<NLX_ATOM_ITERM* const> inputs,
                                        std::vector<std::string>* errors)
{
  // The timing netlist as it stands at each renewal (not derived again):
  // the index is built again only when it is another one. `errors` keeps
  // the first renewal's that failed.
  auto bound = std::make_shared<std::unique_ptr<FLOW_KEM_RENEWAL>>();
  std::vector<NLX_ATOM_ITERM*> list(inputs.begin(), inputs.end());
  return [&design, bound, list = std::move(list), errors](std::span<const int32_t> delays, std::span<float> crit) {
    std::vector<std::string> why;
    KEM_NETLIST* kem = flow_design_timing_netlist(design, &why, false);
    if (errors && errors->empty()) *errors = std::move(why);
    if (!kem) return false;
    std::unique_ptr<FLOW_KEM_RENEWAL>& r = *bound;
    if (!r || !r->bound_to(*kem))
      r = std::make_unique<FLOW_KEM_RENEWAL>(*kem, list, flow_io_delay_scale_from_settings());
    return r->renew(delays, crit);
  };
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

void flow_partition_place_settings(PLACE_CONFIG& config, std::vector<std::string>* problems)
{
  if (!cfg_is_on("dnc_partition_place_from_split", true)) return;
  // Checked before anything is set: a refused value leaves the settings as read.
  PLACE_CONFIG cooled = config;
  if (cfg_is_set("dnc_partition_place_cooling")) {
    std::string why;
    if (!cooled.set("place_cooling", cfg_get_value("dnc_partition_place_cooling"), &why)) {
      if (problems) problems->push_back("dnc_partition_place_cooling (a partition compile's place_cooling): " + why);
      return;
    }
  } else if (!cfg_is_set("place_cooling")) {
    cooled.cooling = FLOW_PARTITION_PLACE_COOLING;
  }
  config.cooling = cooled.cooling;
  if (!cfg_is_set("place_early_start")) config.early_start = 1;
  if (!cfg_is_set("place_start_rate")) config.start_rate = FLOW_PARTITION_PLACE_START_RATE;
  if (!cfg_is_set("place_start_window")) config.start_window = FLOW_PARTITION_PLACE_START_WINDOW;
  if (!cfg_is_set("place_exit_gain")) config.exit_gain = FLOW_PARTITION_PLACE_EXIT_GAIN;
}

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
