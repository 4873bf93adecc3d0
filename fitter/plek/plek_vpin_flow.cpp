// The minimum-cost-flow placer of virtual pins: parameters, graph of a pass,
// candidate costs, pass driver, flow solving and dumps.
#include "plek_vpin_flow.h"
#include "plek_vpin_flow_callbacks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <set>

#include <lemon/adaptors.h>
#include <lemon/dfs.h>
#include <lemon/lgf_writer.h>
#include <lemon/network_simplex.h>
#include <lemon/preflow.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "gen/gen_threads.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "plek_utils.h"

// The pair {-1, -1} stands for "no position" throughout the placer. The illegal id is handled
// before the assertion, so a null die is accepted for a node or pin that has no location.
std::pair<int, int> vpin_flow_location_xy(const DEV_DIE_INFO* die, uint32_t gid)
{
  if (gid == DEV_ILLEGAL_GLOBAL_ID) return {-1, -1};
  PLEK_ASSERT(die);
  DEV_LOCATION loc = die->index_to_location(gid);
  return {loc.x, loc.y};
}

std::pair<int, int> vpin_flow_node_xy(const DEV_DIE_INFO* die, const NLX_ATOM_NODE* node)
{
  if (!node) return {-1, -1};
  if (node->get_location_index() != DEV_ILLEGAL_GLOBAL_ID) {
    auto xy = vpin_flow_location_xy(die, node->get_location_index());
    if (xy.first != -1 && xy.second != -1) return xy;
    return {-1, -1};
  }
  float ex = 0.0f;
  float ey = 0.0f;
  if (node->get_eplace_location(ex, ey)) {
    int x = int(ex);
    int y = int(ey);
    if (x != -1 && y != -1) return {x, y};
  }
  return {-1, -1};
}

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Kind codes of an input term that the placer passes over.
bool skipped_kind(const NLX_ATOM_ITERM* t)
{
  int kind = t->get_global();
  return kind == 1 || kind == 2;
}

std::string node_path(const NLX_ATOM_NODE* n) { return n ? n->get_string_hpath() : std::string(); }

}  // namespace

// ------------------------------------------------------------ construction

VPIN_FLOW_PLACER::VPIN_FLOW_PLACER(std::function<void(VPIN_INFO*)> mark_used,
                                   std::function<bool(VPIN_INFO*)> is_available, const VPIN_FLOW_SPLIT& split,
                                   const std::vector<NLX_ATOM_ITERM*>& crossings, const VPIN_BANK_MAP& vpin_banks,
                                   VPIN_ASSIGNED_SOURCES& assigned_sources, const VPIN_INNER_OTERM_MAP& inner_oterm_map,
                                   const VPIN_INNER_ITERM_MAP& inner_iterm_map, VPIN_KEY_USE_COUNTS& key_use_counts,
                                   int xlimit_, int ylimit_, VPIN_FLOW_RECORDS records)
    : xlimit(xlimit_),
      ylimit(ylimit_),
      m_mark_used(std::move(mark_used)),
      m_is_available(std::move(is_available)),
      m_vpin_banks(vpin_banks),
      m_inner_oterm_map(inner_oterm_map),
      m_inner_iterm_map(inner_iterm_map),
      m_split(split),
      m_assigned_sources(assigned_sources),
      m_key_use_counts(key_use_counts),
      m_crossings(crossings),
      m_records(std::move(records))
{
  cbase = cfg_get_double_value("dnc_vpins_flow_cbase", 1.0);
  ctim = cfg_get_double_value("dnc_vpins_flow_ctim", 1000000.0);
  debug = cfg_get_int_value("dnc_vpins_flow_debug", 0);
  debug_residual = cfg_get_int_value("dnc_vpins_flow_debug_residual", 0);
  flimit = cfg_get_int_value("dnc_vpins_flow_flimit", 1000);
  inter_lab_delay = cfg_get_double_value("dnc_vpins_flow_inter_lab_delay", 50.0);
  max_num_cand_init = cfg_get_int_value("dnc_vpins_flow_max_num_cand_init", 800);
  max_num_cand_incr = cfg_get_int_value("dnc_vpins_flow_max_num_cand_incr", 200);
  mpass = cfg_get_int_value("dnc_vpins_flow_mpass", 10);
  pass0 = cfg_get_double_value("dnc_vpins_flow_pass0", 0.1);
  crit_method = cfg_get_int_value("dnc_vpins_flow_crit_method", 1);
  timing_slack_perc = cfg_get_double_value("dnc_vpins_flow_timing_slack_perc", 0.1);
  sr_exp = cfg_get_double_value("dnc_vpins_flow_sr_exp", 7.0);
  timing_target_crit = cfg_get_double_value("dnc_vpins_flow_timing_target_crit", 0.1);
  use_dem = cfg_get_int_value("dnc_vpins_flow_use_dem", 0);
  use_maxcost = cfg_is_on("dnc_vpins_flow_use_maxcost", true);
  use_pbew = cfg_is_on("dnc_vpins_flow_use_pbew", false);
  use_timing = cfg_is_on("dnc_vpins_flow_use_timing", true);
  yscale = cfg_get_double_value("dnc_vpins_flow_yscale", 1.4);
  // A sink's weight is crit * ctim * factor + cbase. With ctim at 0 or below, criticality would
  // count for nothing or lower the cost, so timing is switched off and the cost rests on distance.
  if (ctim <= 0.0) use_timing = false;

  size_t count = 0;
  for (const auto& [key, bank] : m_vpin_banks) count += bank.size();
  m_vpin_xy.reserve(count);
  // Positions are looked up once for the placer's lifetime. read_bank_state and solve_flow fetch
  // them with at(), which throws on a missing key, so each non-null pin of the banks has to be
  // entered here.
  for (const auto& [key, bank] : m_vpin_banks)
    for (const VPIN_INFO* v : bank)
      if (v) m_vpin_xy.emplace(v, vpin_flow_location_xy(m_split.die, uint32_t(m_records.gid(v))));
  m_site_nodes.reserve(count);
  m_chan_nodes.reserve(count);
  if (debug >= 1) PLEK_DEBUG("#vpin_info = {}", count);

  if (m_split.die && m_split.die->get_place_info()) {
    m_grid_width = m_split.die->get_place_info()->get_width();
    m_grid_height = m_split.die->get_place_info()->get_height();
  }
  // Maps each grid cell to the index of the split box covering it, row by row: with a width of 10,
  // cell (3, 2) is entry 23. Cells outside the boxes stay -1, and where boxes overlap the later
  // one wins.
  if (use_timing) {
    m_grid_to_part_map.assign(size_t(m_grid_width) * size_t(m_grid_height), -1);
    for (size_t i = 0; i < m_split.boxes.size(); ++i) {
      const DEV_BOX& box = m_split.boxes[i];
      for (int y = box.ly(); y <= box.hy(); ++y) {
        for (int x = box.lx(); x <= box.hx(); ++x) {
          long idx = long(y) * m_grid_width + x;
          // The column is tested as well as the index, because an x past the width would give a
          // valid index that belongs to the next row.
          if (!(x >= 0 && x < m_grid_width && idx >= 0 && idx < long(m_grid_to_part_map.size())))
            PLEK_INTERNAL_ERROR("idx >= 0 && idx < (int)m_grid_to_part_map.size()");
          m_grid_to_part_map[size_t(idx)] = int32_t(i);
        }
      }
    }
  }
}

VPIN_FLOW_PLACER::~VPIN_FLOW_PLACER() { release_timing(); }

// ------------------------------------------------------------ small operations

std::string VPIN_FLOW_PLACER::get_bank_key(int source_id, int destination_id)
{
  // The letter before each number keeps pairs apart: 1 and 12 give "p1p12", 11 and 2 give "p11p2".
  // The order counts, so the two directions between a pair of partitions have different banks.
  return "p" + std::to_string(source_id) + "p" + std::to_string(destination_id);
}

int VPIN_FLOW_PLACER::get_channel_limit(const std::string& direction) const
{
  // North and south channels are bounded by xlimit, east and west ones by ylimit. A limit of 0 or
  // less means unbounded and gives -1, which callers test for before they look at use counts.
  if (xlimit > 0 && (direction == "N" || direction == "S")) return xlimit;
  if (ylimit > 0 && (direction == "E" || direction == "W")) return ylimit;
  return -1;
}

VPIN_FLOW_PLACER::TIMCOST VPIN_FLOW_PLACER::get_timcost(const NLX_ATOM_ITERM* sink) const
{
  if (use_timing && sink) {
    auto it = m_timing.find(sink);
    if (it != m_timing.end()) return it->second;
  }
  return TIMCOST{};
}

NLX_ATOM_ITERM* VPIN_FLOW_PLACER::find_inner_iterm(const NLX_ATOM_OTERM* o) const
{
  // The map is keyed by non-const pointers; the cast serves the lookup and nothing is changed
  // through it.
  auto it = m_inner_iterm_map.find(const_cast<NLX_ATOM_OTERM*>(o));
  return it == m_inner_iterm_map.end() ? nullptr : it->second;
}

NLX_ATOM_OTERM* VPIN_FLOW_PLACER::find_inner_oterm(const NLX_ATOM_ITERM* c) const
{
  auto it = m_inner_oterm_map.find(const_cast<NLX_ATOM_ITERM*>(c));
  return it == m_inner_oterm_map.end() ? nullptr : it->second;
}

NLX_ATOM_ITERM* VPIN_FLOW_PLACER::find_rep_inner_iterm(const NLX_ATOM_ITERM* c) const
{
  NLX_ATOM_OTERM* inner = find_inner_oterm(c);
  if (!inner) return nullptr;
  NLX_ATOM_ITERM* best = nullptr;
  TIMCOST best_tc;
  int taken = 0;
  for (NLX_ATOM_ITERM* s : inner->fanout(NLX_TRAVERSE_LOCAL)) {
    if (s->get_my_node()->is_port()) continue;
    TIMCOST tc = get_timcost(s);
    // Higher criticality wins, then lower slack, then higher pbew. On a full tie the sink found
    // first stays.
    bool better = !best || tc.crit > best_tc.crit || (tc.crit == best_tc.crit && tc.slack < best_tc.slack) ||
                  (tc.crit == best_tc.crit && tc.slack == best_tc.slack && tc.pbew > best_tc.pbew);
    if (!better) continue;
    // Here flimit bounds how often the best sink is replaced, whereas connection_ends bounds the
    // number of sinks it looks at.
    if (++taken > flimit) break;
    best = s;
    best_tc = tc;
  }
  return best;
}

double VPIN_FLOW_PLACER::point_delay(int x1, int y1, int x2, int y2) const
{
  if (use_timing && use_dem == 1) {
    float d[4];
    // The mean of the last two values is used when the lookup succeeds; otherwise the distance
    // estimate below stands in.
    if (dem_point_to_point(d, x1, y1, x2, y2)) return (double(d[2]) + double(d[3])) * 0.5 * 1e12;
  }
  // Manhattan distance with vertical steps weighted by yscale. With the default settings, 3
  // columns and 2 rows give (2 * 1.4 + 3) * 50 = 290.
  return (double(std::abs(y1 - y2)) * yscale + double(std::abs(x1 - x2))) * inter_lab_delay;
}

VPIN_FLOW_PLACER::CONNECTION_ENDS VPIN_FLOW_PLACER::connection_ends(const NLX_ATOM_OTERM* o,
                                                                    const NLX_ATOM_ITERM* c) const
{
  // Collects what the price of a connection depends on apart from the pin: where the inside driver
  // sits and where the inside sinks sit, with their weights. Since none of it changes from pin to
  // pin, build_graph gathers it once per connection and prices many positions with it.
  CONNECTION_ENDS ends;
  NLX_ATOM_ITERM* inner_iterm = find_inner_iterm(o);
  if (!inner_iterm) PLEK_INTERNAL_ERROR("inner_iterm");
  if (NLX_ATOM_OTERM* driver = inner_iterm->get_source(NLX_TRAVERSE_LOCAL)) {
    auto [dx, dy] = vpin_flow_node_xy(m_split.die, driver->get_my_node());
    // The driver is entered only when it has a position; cost_through reads a first coordinate of
    // -1 as no driver and charges no driver leg.
    if (dx != -1 && dy != -1) ends.driver = {dx, dy};
  }
  NLX_ATOM_OTERM* inner_oterm = find_inner_oterm(c);
  if (!inner_oterm) PLEK_INTERNAL_ERROR("inner_oterm");
  int seen = 0;
  for (NLX_ATOM_ITERM* s : inner_oterm->fanout(NLX_TRAVERSE_LOCAL)) {
    // Sinks passed over further down count towards flimit too, so the work on a net with a huge
    // fan-out stays bounded whatever its sinks are.
    if (seen++ >= flimit) break;
    if (skipped_kind(s)) continue;
    auto [sx, sy] = vpin_flow_node_xy(m_split.die, s->get_my_node());
    if (sx == -1 || sy == -1) continue;
    double weight = 1.0;
    if (use_timing) {
      TIMCOST tc = get_timcost(s);
      // 2.72 is just above e, so a pbew of 0 gives a factor of about 1, and the maximum keeps
      // small values from lowering the weight. A pbew of 17.28 gives log(20), about 3.
      double factor = use_pbew ? std::max(std::log(tc.pbew + 2.72), 1.0) : 1.0;
      // With the default settings and a factor of 1, a criticality of 0.5 weighs 500001. The cbase
      // part keeps a sink of zero criticality from being free, so distance still counts for it.
      weight = tc.crit * ctim * factor + cbase;
    }
    ends.sinks.push_back(SINK{sx, sy, weight});
  }
  return ends;
}

int64_t VPIN_FLOW_PLACER::cost_through(const CONNECTION_ENDS& ends, int x, int y) const
{
  // Price of routing the connection through (x, y): driver to pin, plus 1, plus pin to sink, taken
  // per sink. Without timing at the default settings, a driver at (0, 0), a pin at (2, 0) and a
  // sink at (5, 0) cost 100 + 1 + 150 = 251.
  const double driver_leg = ends.driver.first == -1 ? 0.0 : point_delay(ends.driver.first, ends.driver.second, x, y);
  double acc = 0.0;
  for (const SINK& s : ends.sinks) {
    double h = driver_leg + 1.0 + point_delay(x, y, s.x, s.y);
    if (use_timing) h = s.weight * h;
    // Either the worst sink decides or the sinks add up. With no placed sink the result is 0 for
    // every position, driver leg included, and the candidates are then ordered by use count and
    // bank position.
    acc = use_maxcost ? std::max(acc, h) : acc + h;
  }
  // The flow solver works on integer costs, so the value is rounded to the nearest one.
  return int64_t(acc + 0.5);
}

void VPIN_FLOW_PLACER::connection_cost(const NLX_ATOM_OTERM* o, const NLX_ATOM_ITERM* c, int x, int y,
                                       int64_t& cost) const
{
  cost = cost_through(connection_ends(o, c), x, y);
}

void VPIN_FLOW_PLACER::trace_connection(const char* what, const std::string& key, int src, int dst,
                                        const NLX_ATOM_OTERM* o, const NLX_ATOM_ITERM* c) const
{
  PLEK_DEBUG("{} partition={} src={} dst={} | {} ==> {}", what, key, src, dst, node_path(o->get_my_node()),
             node_path(c->get_my_node()));
}

// ------------------------------------------------------------ graph of a pass

void VPIN_FLOW_PLACER::read_bank_state(const std::vector<VPIN_INFO*>& bank, BANK_STATE& state) const
{
  // The site states run parallel to the bank, index for index. Null and unavailable pins keep the
  // default state, which is how build_graph knows to pass over them.
  state.sites.assign(bank.size(), SITE_STATE{});
  state.positions.clear();
  boost::unordered_flat_map<std::pair<int, int>, int32_t> position_ids;
  for (size_t i = 0; i < bank.size(); ++i) {
    VPIN_INFO* v = bank[i];
    if (!v || !m_is_available(v)) continue;
    SITE_STATE& st = state.sites[i];
    st.available = true;
    const std::pair<int, int> xy = m_vpin_xy.at(v);
    // Pins that share a position share one entry in the positions list, and the site stores the
    // index of that entry; build_graph later uses it to find the price in position_costs.
    const auto [it, added] = position_ids.try_emplace(xy, int32_t(state.positions.size()));
    if (added) state.positions.push_back(xy);
    st.position = it->second;
    // Use counts serve as a tie-break between equal costs and are read just for channels with a
    // limit. Pins of unbounded channels keep the same default count.
    if (get_channel_limit(m_records.direction(v)) != -1) {
      auto use = m_key_use_counts.find(m_records.key(v));
      st.use_count = use == m_key_use_counts.end() ? 0 : use->second;
    }
  }
}

bool VPIN_FLOW_PLACER::build_graph(GRAPH& g, ARC_MAP& capacity, ARC_MAP& cost, NAME_MAP& names,
                                   std::vector<SOLUTION>* solutions, GRAPH::Node& s, GRAPH::Node& t, int max_num_cand,
                                   int& demand, int pass)
{
  // A unit of flow runs s, connection, site, channel, t. The arcs from s, to a site and out of a
  // site have capacity 1, so a connection gets at most one pin and a pin at most one connection;
  // the channel's arc to t carries the channel limit. Costs sit on the connection-to-site arcs
  // alone, and the maps cleared here describe the nodes of the current pass.
  m_site_nodes.clear();
  m_chan_nodes.clear();
  m_node_crossings.clear();
  m_node_vpins.clear();
  auto mark_node = [this](GRAPH::Node node, NLX_ATOM_ITERM* crossing, VPIN_INFO* vpin) {
    // Indexed by node id and grown as nodes are marked. The source, sink and channel nodes are
    // never marked, so they either hold nulls or lie past the end of the vectors, and solve_flow
    // has to check the size before reading.
    const size_t id = size_t(GRAPH::id(node));
    if (id >= m_node_crossings.size()) {
      m_node_crossings.resize(id + 1, nullptr);
      m_node_vpins.resize(id + 1, nullptr);
    }
    m_node_crossings[id] = crossing;
    m_node_vpins[id] = vpin;
  };
  demand = 0;
  s = g.addNode();
  t = g.addNode();
  if (debug >= 3) {
    names[s] = "s_node";
    names[t] = "t_node";
  }
  auto add_arc = [&](GRAPH::Node a, GRAPH::Node b, int64_t cap, int64_t c) {
    GRAPH::Arc arc = g.addArc(a, b);
    capacity[arc] = cap;
    cost[arc] = c;
    return arc;
  };

  int64_t arcs_added = 0;
  std::atomic<int> rejected{0};
  int bad = 0;
  int64_t cost_sum = 0;
  int64_t cost_min = std::numeric_limits<int64_t>::max();
  int64_t cost_max = std::numeric_limits<int64_t>::min();
  std::vector<CANDIDATE> sorted;
  std::map<const std::vector<VPIN_INFO*>*, BANK_STATE> bank_states;
  std::vector<int64_t> position_costs;

  for (size_t j = 0; j < m_crossings.size(); ++j) {
    NLX_ATOM_ITERM* c = m_crossings[j];
    NLX_ATOM_OTERM* o = c->get_source(NLX_TRAVERSE_LOCAL);
    if (!o) PLEK_INTERNAL_ERROR("outer_oterm");
    // Sources connected in an earlier pass are done; passing over them here is what makes each
    // pass work on the remainder.
    if (m_assigned_sources.contains(o)) continue;
    if (!o->get_my_node()->is_partition_box() || !c->get_my_node()->is_partition_box()) continue;
    const int dst = m_split.partition_id(c->get_my_node());
    const int src = m_split.partition_id(o->get_my_node());
    if (dst == -1 || src == -1) continue;
    const std::string key = get_bank_key(src, dst);
    auto bank_it = m_vpin_banks.find(key);
    // A pair of partitions without a bank is passed over and does not make the pass fail, unlike a
    // bank that has no free pin left.
    if (bank_it == m_vpin_banks.end()) {
      if (debug >= 1) trace_connection("Skip connection from non-adjacent", key, src, dst, o, c);
      continue;
    }
    const std::vector<VPIN_INFO*>& bank = bank_it->second;

    // Pass 0 lets in a connection only if one of the sinks examined reaches the criticality pass0.
    // Critical connections thus choose their pins first, and the rest wait for pass 1.
    if (pass == 0) {
      NLX_ATOM_OTERM* inner = find_inner_oterm(c);
      if (!inner) PLEK_INTERNAL_ERROR("inner_oterm");
      bool admitted = false;
      int seen = 0;
      for (NLX_ATOM_ITERM* f : inner->fanout(NLX_TRAVERSE_LOCAL)) {
        if (seen++ >= flimit) break;
        if (skipped_kind(f)) continue;
        if (get_timcost(f).crit >= pass0) {
          admitted = true;
          break;
        }
      }
      if (!admitted) {
        rejected.fetch_add(1);
        if (debug >= 2) trace_connection("Skip connection for pass 0 due to crit;", key, src, dst, o, c);
        continue;
      }
    }

    // Availability, position and channel use of the bank's vpins do not
    // change while a pass builds its graph: read once per bank and pass.
    BANK_STATE& state = bank_states[&bank];
    // A new state has no sites, so the differing size means the bank has not been read in this
    // pass. For an empty bank the sizes agree at once and there is nothing to read.
    if (state.sites.size() != bank.size()) read_bank_state(bank, state);
    const auto candidates_started = std::chrono::steady_clock::now();
    sorted.clear();
    if (!state.positions.empty()) {
      // What the cost reads of the connection is the same for every vpin,
      // and a vpin's cost depends only on its position: each distinct
      // position is priced once (a bank holds many slots per position).
      const CONNECTION_ENDS ends = connection_ends(o, c);
      position_costs.assign(state.positions.size(), 0);
      // Small jobs are priced on the calling thread, where starting parallel work would not pay.
      // 100 positions with 40 sinks make 4000 and stay here; with 41 sinks they make 4100 and go
      // to the arena. A connection without sinks counts as having one.
      if (state.positions.size() * std::max<size_t>(ends.sinks.size(), 1) < 4096) {
        for (size_t p = 0; p < state.positions.size(); ++p)
          position_costs[p] = cost_through(ends, state.positions[p].first, state.positions[p].second);
      } else {
        // The process's thread setting bounds the loop (partition compiles run side by side).
        tbb::task_arena arena(static_cast<int>(gen_worker_thread_count()));
        arena.execute([&] {
          tbb::task_group_context context;
          tbb::parallel_for(
              tbb::blocked_range<size_t>(0, state.positions.size(), 16),
              [&](const tbb::blocked_range<size_t>& range) {
                // Each position writes its own slot and the connection ends are only read, so the
                // loop needs no lock and its result does not depend on how the range is split.
                for (size_t p = range.begin(); p != range.end(); ++p)
                  position_costs[p] = cost_through(ends, state.positions[p].first, state.positions[p].second);
              },
              tbb::auto_partitioner(), context);
        });
      }
      sorted.reserve(bank.size());
      for (size_t i = 0; i < bank.size(); ++i) {
        const SITE_STATE& st = state.sites[i];
        if (!st.available) continue;
        sorted.push_back(CANDIDATE{bank[i], position_costs[size_t(st.position)], st.use_count, int32_t(i)});
      }
    }
    m_phases.candidates += seconds_since(candidates_started);
    // Ascending cost, then use count, then bank position: a total order, so
    // only the first max_num_cand need to be put in order.
    auto before = [](const CANDIDATE& a, const CANDIDATE& b) {
      if (a.cost != b.cost) return a.cost < b.cost;
      if (a.use_count != b.use_count) return a.use_count < b.use_count;
      return a.position < b.position;
    };
    if (max_num_cand > 0 && size_t(max_num_cand) < sorted.size()) {
      // Brings the max_num_cand smallest candidates to the front without ordering the rest, which
      // is cheaper than sorting a large bank for each connection.
      std::nth_element(sorted.begin(), sorted.begin() + max_num_cand, sorted.end(), before);
      sorted.resize(size_t(max_num_cand));
    }
    std::sort(sorted.begin(), sorted.end(), before);

    int k = 0;
    GRAPH::Node conn;
    for (const CANDIDATE& cand : sorted) {
      // The connection node is made with its first candidate. A connection without candidates
      // therefore adds no supply and is not counted in demand, which has to equal the number of
      // arcs leaving s.
      if (k == 0) {
        conn = g.addNode();
        mark_node(conn, c, nullptr);
        if (debug >= 3) names[conn] = safe_printf("node%06d", int(j));
        add_arc(s, conn, 1, 0);
        ++demand;
      }
      ++k;
      ++arcs_added;
      VPIN_INFO* v = cand.vpin;
      GRAPH::Node site;
      auto site_it = m_site_nodes.find(v);
      // Connections that want the same pin must meet in one site node; with a node for each of
      // them, the capacity of 1 behind it could not stop the pin from being given twice.
      if (site_it != m_site_nodes.end()) {
        site = site_it->second;
      } else {
        site = g.addNode();
        mark_node(site, nullptr, v);
        m_site_nodes.emplace(v, site);
        if (debug >= 3) {
          auto [vx, vy] = vpin_flow_location_xy(m_split.die, uint32_t(m_records.gid(v)));
          names[site] = safe_printf("site_%s_%d_%d", m_records.name(v), vx, vy);
        }
        const std::string& vkey = m_records.key(v);
        GRAPH::Node chan;
        auto chan_it = m_chan_nodes.find(vkey);
        if (chan_it != m_chan_nodes.end()) {
          chan = chan_it->second;
        } else {
          chan = g.addNode();
          m_chan_nodes.emplace(vkey, chan);
          if (debug >= 3) names[chan] = safe_printf("chan_%s", vkey);
          int limit = get_channel_limit(m_records.direction(v));
          int64_t allowance = infinite_capacity;
          if (limit >= 0) {
            auto it = m_key_use_counts.find(vkey);
            int used = it == m_key_use_counts.end() ? 0 : it->second;
            // What the channel can still take after the pins already counted: limit 4 with 3 used
            // leaves 1, and limit 4 with 5 used leaves 0, since a negative capacity would be
            // invalid. The channel node is shared by the pins of one key, so this is set once per
            // key and pass.
            allowance = std::max<int64_t>(int64_t(limit) - used, 0);
          }
          add_arc(chan, t, allowance, 0);
          if (debug >= 4) PLEK_DEBUG("Channel/track key: {}, set upper capacity to: {}", vkey, allowance);
        }
        add_arc(site, chan, 1, 0);
      }
      GRAPH::Arc arc = add_arc(conn, site, 1, cand.cost);
      if (solutions) solutions->push_back(SOLUTION{c, v, GRAPH::id(arc)});
      cost_sum += cand.cost;
      cost_min = std::min(cost_min, cand.cost);
      cost_max = std::max(cost_max, cand.cost);
      if (debug >= 4) {
        NLX_ATOM_ITERM* inner_iterm = find_inner_iterm(o);
        if (!inner_iterm) PLEK_INTERNAL_ERROR("inner_iterm");
        NLX_ATOM_ITERM* rep = find_rep_inner_iterm(c);
        PLEK_DEBUG(
            "   Final -- DRIVER {} ==> INNER_ITERM {} ==> REP_INNER_ITERM {}, vpin arc #{:4d}, final_cost: "
            "{:6d}, usage: {:6d}",
            get_oterm_display_name(inner_iterm->get_source(NLX_TRAVERSE_LOCAL)), get_iterm_display_name(inner_iterm),
            rep ? get_iterm_display_name(rep) : std::string(), k, cand.cost, cand.use_count);
      }
      // If max_num_cand is 0 or below, nothing was cut from the list above, and the loop stops
      // here after the cheapest candidate.
      if (k >= max_num_cand) break;
    }
    if (k == 0) {
      if (debug >= 1) trace_connection("No slots for", key, src, dst, o, c);
      // Keeps the message of the first failing connection; the loop goes on, so the later ones
      // still show up in the trace and in the count.
      if (bad == 0)
        m_failure = safe_format("no free virtual pin in bank {} for the connection {} ==> {}", key,
                                node_path(o->get_my_node()), node_path(c->get_my_node()));
      ++bad;
    }
  }
  if (debug >= 1) {
    PLEK_DEBUG("Pass = {}, #vpins = {}, #sites = {}, #sites_rejected = {}, #bad = {}", pass, demand, arcs_added,
               rejected.load(), bad);
    PLEK_DEBUG("Pass = {}, final cost min = {}, max = {}, avg = {:.2f}", pass, cost_min, cost_max,
               arcs_added ? double(cost_sum) / double(arcs_added) : 0.0);
  }
  return bad == 0;
}

// ------------------------------------------------------------ solving

void VPIN_FLOW_PLACER::solve_flow(GRAPH& g, ARC_MAP& capacity, ARC_MAP& cost, NAME_MAP& names, GRAPH::Node s,
                                  GRAPH::Node t, const int64_t f)
{
  using SIMPLEX = lemon::NetworkSimplex<GRAPH, int64_t, int64_t>;
  // The second argument lets the simplex store the arcs in a mixed order internally; flows are
  // still asked for by the graph's own arcs.
  SIMPLEX simplex(g, true);
  // Every lower bound is 0, which is the simplex's own default: no map of
  // zeros for it to copy.
  simplex.upperMap(capacity).costMap(cost).stSupply(s, t, f);
  const bool dumps = debug >= 5 || debug_residual != 0;
  // The simplex holds its own copies of both maps by now, so their memory can go before the solve.
  // Capacities stay when a dump will print them; costs go in either case and are computed again
  // for the chosen arcs.
  if (!dumps) capacity.release();
  cost.release();
  if (simplex.run(SIMPLEX::BLOCK_SEARCH) != SIMPLEX::OPTIMAL) PLEK_INTERNAL_ERROR("false");
  const int64_t total = simplex.totalCost<int64_t>();
  if (debug >= 2) PLEK_DEBUG("{}", safe_printf("Maximum flow: %ld, min-cost: %ld", long(f), long(total)));
  if (dumps) {
    // The flow of every arc, for the dumps only (the commitment below reads
    // the simplex's own).
    ARC_MAP flow(g);
    simplex.flowMap(flow);
    if (debug >= 5) {
      PLEK_DEBUG("Flow graph:");
      lemon::digraphWriter(g, std::cout)
          .nodeMap("label", names)
          .arcMap("flow", flow)
          .arcMap("upper_capacity", capacity)
          .run();
    }
    if (debug_residual != 0) dump_residual_graph(g, capacity, flow, names, s, t);
  }

  // The candidate arcs that carry flow, in the order build_graph added them
  // (no arc of a pass's network is ever erased, so ids follow that order):
  // those leaving a connection node. Each one's cost is taken again by the
  // model that gave it, before any pin is spliced in.
  std::vector<std::pair<SOLUTION, int64_t>> chosen;
  for (int id = 0; id <= g.maxArcId(); ++id) {
    const GRAPH::Arc arc = GRAPH::arcFromId(id);
    const size_t from = size_t(GRAPH::id(g.source(arc)));
    // A crossing is recorded for connection nodes alone, so arcs leaving s, a site or a channel
    // drop out here. The size test covers channel nodes made after the last marked node.
    if (from >= m_node_crossings.size() || !m_node_crossings[from]) continue;
    if (simplex.flow(arc) < 1) continue;
    const SOLUTION sol{m_node_crossings[from], m_node_vpins[size_t(GRAPH::id(g.target(arc)))], id};
    if (!sol.vpin) PLEK_INTERNAL_ERROR("site_vpin");
    const NLX_ATOM_OTERM* o = sol.iterm->get_source(NLX_TRAVERSE_LOCAL);
    if (!o) PLEK_INTERNAL_ERROR("src_oterm");
    const auto [x, y] = m_vpin_xy.at(sol.vpin);
    int64_t arc_cost = 0;
    connection_cost(o, sol.iterm, x, y, arc_cost);
    chosen.emplace_back(sol, arc_cost);
  }

  const bool verbose = debug >= 3;
  // The two lookups hand connect() the placer's maps from a crossing to the terminals on the inner
  // side.
  const VPIN_FLOW_RECORDS::OTERM_OF oterm_of = [this](NLX_ATOM_ITERM* c) { return find_inner_oterm(c); };
  const VPIN_FLOW_RECORDS::ITERM_OF iterm_of = [this](NLX_ATOM_OTERM* o) { return find_inner_iterm(o); };
  int placed = 0;
  for (const auto& [sol, arc_cost] : chosen) {
    NLX_ATOM_OTERM* src = sol.iterm->get_source(NLX_TRAVERSE_LOCAL);
    if (!src) PLEK_INTERNAL_ERROR("src_oterm");
    // A pin whose slot the placement refuses serves nothing: its crossing
    // is left to the later passes.
    m_mark_used(sol.vpin);
    if (debug >= 3 && msg_debug_enabled(PLEK_DEBUG_LEVEL))
      PLEK_DEBUG("Using vpin {} for FLOW connection {}:{} -> {}:{}, flow: {}, site: {}", m_records.name(sol.vpin),
                 node_path(src->get_my_node()), src->get_port_index(), node_path(sol.iterm->get_my_node()),
                 sol.iterm->get_port_index(), simplex.flow(GRAPH::arcFromId(sol.arc)), m_records.name(sol.vpin));
    // A refused crossing is not entered in m_assigned_sources, so build_graph takes it up again if
    // another pass follows, while the pin stays marked as used. Its cost is not added to the total
    // either.
    if (!m_records.connect(sol.vpin, sol.iterm, oterm_of, iterm_of, verbose)) continue;
    m_assigned_sources.insert(src);
    ++placed;
    m_total_cost += arc_cost;
  }
  m_placed += placed;
  if (debug >= 1 && msg_debug_enabled(PLEK_DEBUG_LEVEL)) PLEK_DEBUG("Flow placement: {} placed", placed);
}

void VPIN_FLOW_PLACER::dump_residual_graph(GRAPH& g, const ARC_MAP& capacity, ARC_MAP& flow, NAME_MAP& names,
                                           GRAPH::Node s, GRAPH::Node t)
{
  using RESIDUAL = lemon::ResidualDigraph<const GRAPH, ARC_MAP, ARC_MAP>;
  RESIDUAL residual(g, capacity, flow);
  RESIDUAL::ResidualCapacity residual_capacity(residual);

  // LEMON's default predecessor map of the search (a node map of arcs) cannot
  // be built in C++20; the search records none.
  lemon::NullMap<RESIDUAL::Node, RESIDUAL::Arc> no_pred;
  RESIDUAL::NodeMap<bool> reached_s(residual, false);
  // With the flow at its maximum, the nodes still reachable from s in the residual graph form the
  // source side of a minimum cut. The arcs leaving that set are full, which shows where pins or
  // channels ran out.
  lemon::dfs(residual).predMap(no_pred).reachedMap(reached_s).run(s);
  PLEK_DEBUG("Residual graph:");
  lemon::digraphWriter(residual, std::cout)
      .nodeMap("label", names)
      .nodeMap("reached_s", reached_s)
      .arcMap("residual", residual_capacity)
      .run();

  RESIDUAL::NodeMap<bool> reached_t(residual, false);
  using REVERSE = lemon::ReverseDigraph<const RESIDUAL>;
  REVERSE reverse(residual);
  lemon::NullMap<REVERSE::Node, REVERSE::Arc> no_reverse_pred;
  // Searching the reversed residual graph from t finds the nodes that can still send flow to t. A
  // connection node outside this set has no way left to get a pin.
  lemon::dfs(reverse).predMap(no_reverse_pred).reachedMap(reached_t).run(t);
  PLEK_DEBUG("REVERSE Residual graph:");
  lemon::digraphWriter(residual, std::cout)
      .nodeMap("label", names)
      .nodeMap("reached_t", reached_t)
      .arcMap("residual", residual_capacity)
      .run();
}

// ------------------------------------------------------------ pass driver

bool VPIN_FLOW_PLACER::run()
{
  if (m_crossings.empty()) return true;
  int max_num_cand = max_num_cand_init;
  const auto started = std::chrono::steady_clock::now();
  if (debug >= 1) PLEK_DEBUG("Beginning flow-based Vpin placement ...");
  auto phase = std::chrono::steady_clock::now();
  // Timing is computed once, ahead of the passes; the admission test of pass 0 and the sink
  // weights both read it.
  compute_timing();
  m_phases.timing += seconds_since(phase);
  // Without a positive pass0 there is no criticality threshold to apply, so the pass for critical
  // connections is left out.
  const int first = pass0 > 0.0 ? 0 : 1;
  bool result = true;
  for (int pass = first; pass <= mpass; ++pass) {
    // The candidate limit grows by a larger step in each pass. With the default settings it is 800
    // in passes 0 and 1, then 1000, 1400 and 2000, so connections that lost out get a wider
    // choice.
    if (pass >= 2) max_num_cand += (pass - 1) * max_num_cand_incr;
    if (debug >= 1) PLEK_DEBUG("Flow-based placement outer pass {}/{}, max_num_cand: {}", pass, mpass, max_num_cand);
    // The network is built anew in each pass, because the one before has used up pins and
    // connected sources.
    GRAPH g;
    ARC_MAP capacity(g), cost(g);
    {
      size_t largest_bank = 0;
      for (const auto& [key, bank] : m_vpin_banks) largest_bank = std::max(largest_bank, bank.size());
      const size_t per_connection = std::min(largest_bank, size_t(std::max(max_num_cand, 0))) + 1;
      // Room for each crossing's candidate arcs plus its arc from s, and for two arcs per pin:
      // site to channel and channel to t. 100 crossings, a largest bank of 500, a limit of 800 and
      // 2000 pins give 100 * 501 + 4000 = 54100 arcs.
      const size_t arcs = m_crossings.size() * per_connection + 2 * m_vpin_xy.size();
      g.reserveNode(int(2 + m_crossings.size() + 2 * m_vpin_xy.size()));
      g.reserveArc(int(arcs));
      capacity.reserve(arcs);
      cost.reserve(arcs);
    }
    NAME_MAP names(g);
    GRAPH::Node s, t;
    int demand = 0;
    phase = std::chrono::steady_clock::now();
    const double candidates_before = m_phases.candidates;
    const bool built = build_graph(g, capacity, cost, names, nullptr, s, t, max_num_cand, demand, pass);
    // build_graph adds the time spent on pricing to the candidates phase itself; it is taken off
    // here so that it is not counted twice.
    m_phases.graph += seconds_since(phase) - (m_phases.candidates - candidates_before);
    // Placements made by earlier passes stay in force when a later pass fails.
    if (!built) {
      result = false;
      break;
    }
    // No demand in pass 0 merely means that no connection was critical enough, so the loop goes
    // on. From pass 1 it means that nothing is left to place.
    if (demand == 0) {
      if (pass >= 1) {
        if (debug >= 2) PLEK_DEBUG("{}", safe_printf("Terminating due to flow %ld", long(demand)));
        break;
      }
      if (debug >= 2) PLEK_DEBUG("No flow to solve in this pass; continuing...");
      continue;
    }
    phase = std::chrono::steady_clock::now();
    int64_t f = 0;
    {
      // The preflow's own maps go before the simplex builds its arrays.
      lemon::Preflow<GRAPH, ARC_MAP> preflow(g, capacity, s, t);
      // The first phase of the algorithm is enough: it yields the value of the maximum flow but
      // not a flow on the arcs, which the simplex works out with costs anyway.
      preflow.runMinCut();
      f = preflow.flowValue();
    }
    m_phases.max_flow += seconds_since(phase);
    // The flow falls short of demand when connections compete for the same pins or a channel limit
    // binds. The simplex then places f of them and the remainder is tried again with more
    // candidates.
    const bool complete = f == demand;
    if (!complete)
      PLEK_DEBUG("Recomputed max flow={} not the same as expected max flow={}; problem will require multiple passes", f,
                 demand);
    phase = std::chrono::steady_clock::now();
    solve_flow(g, capacity, cost, names, s, t, f);
    m_phases.min_cost += seconds_since(phase);
    // A complete flow in pass 0 covers just the connections admitted there, so at least one pass
    // over the others has to follow.
    if (pass >= 1 && complete) break;
  }
  if (debug >= 1) {
    long secs =
        long(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
    PLEK_DEBUG("End of flow-based placement; ret: {}, runtime: {:3d} (s)", result, secs);
  }
  // False means that a connection found its bank without a free pin. True does not promise that
  // each crossing was placed: the passes may have run out first, and crossings without a bank were
  // passed over.
  return result;
}
