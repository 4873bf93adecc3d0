// Local re-placement of a window of LABs around the paths a recompile
// lengthened.
//
// When a change leaves the critical path longer than the compile before's
// (a LUT input rewired to a register across the device), moving the changed
// atom alone, or the atoms of the path one by one, gains nothing: wherever
// one atom goes, one of its wires stays long, and the LABs it would need
// are full. Here the LABs in a box around the path's atoms are placed again
// together: every LUT and register of those LABs (unchanged ones too) may
// move to any site of the box, so an atom of the path can go halfway and the
// logic beside it can make room. The box's placement is annealed with a
// timing cost on the connections of its atoms, the rest of the design stays
// fixed; the result is placed, routed and timed through the edit engine and
// kept only when the design's worst slack gets better.
//
// The anneal's timing: each connection touching a movable atom has its
// routed worst slack from the timing analysis and an estimated delay, the
// routed delay of the empty device between the two LABs (RR_LAB_DELAY_MAP),
// what leaving the LAB adds scaled up (eco_rr_window_delay_scale, 3: in a
// used design the wires between LABs are longer ways round), or, with
// eco_rr_window_routed_estimate, the connection's routed delay changed by
// the map's change (see delay_of). A move changes
// the estimated delays of the atoms' connections; the slack a connection
// would have is its slack less the delay changes along the worst path
// through it within those connections, found by a forward and a backward
// pass over the combinational logic, where an input with more slack than
// its LUT's most critical one adds only what it loses beyond that spare.
// A placement costs its estimated worst slack (negated), plus a little for
// every ps a connection lies below the worst slack at the start plus a
// margin and for every atom off its site. Moves start from the atoms of the
// connections near the estimated worst slack: an atom to a site of a LAB
// in range (a swap when a movable atom holds it), or the half (LUT and its
// registers) it sits in exchanged with another; each kept only while the
// LAB rules hold (LAB_USAGE). The placement with the best estimated worst
// slack is placed, its moved atoms' connections routed for delay
// (criticality 0.95), the paths still failing routed again for delay (the
// caller's repair), and timed for real. The estimate is rough (the routes
// of a full area take ways round that no map knows), so each further anneal
// starts hotter and its placement is routed and timed too.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cfg/cfg.h"
#include "dev/dev.h"
#include "dev/rgv_place.h"
#include "lur/lur.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_netlist.h"
#include "place/lab_rules.h"
#include "place_db/place_db.h"
#include "plek_eco_lur.h"
#include "plek_eco_recompile.h"
#include "plek_eco_stamp_wireluts.h"
#include "plek_place_node.h"
#include "plek_timing_utils.h"
#include "plek_utils.h"
#include "timing/kem.h"

RR_WINDOW_SETTINGS RR_WINDOW_SETTINGS::from_ini()
{
  RR_WINDOW_SETTINGS s;
  s.radius = std::clamp(cfg_get_int_value("eco_rr_window_radius", s.radius), 0, 8);
  s.max_labs = std::clamp(cfg_get_int_value("eco_rr_window_labs", s.max_labs), 1, 400);
  s.tries = std::clamp(cfg_get_int_value("eco_rr_window_tries", s.tries), 0, 16);
  s.effort = std::clamp(cfg_get_double_value("eco_rr_window_effort", s.effort), 0.01, 100.0);
  s.seed = cfg_get_int_value("eco_rr_window_seed", s.seed);
  s.temperature = std::clamp(cfg_get_double_value("eco_rr_window_temperature", s.temperature), 0.001, 1000.0);
  return s;
}

namespace {

// How far above the estimated worst slack a connection's atoms are among
// those the moves start from (ps).
constexpr double k_window_move_range_ps = 60.0;
// How far above the estimated worst slack a moved atom's connection is
// routed for delay (ps).
constexpr double k_window_route_range_ps = 1000.0;
// The target above the worst slack at the start that the connections' slacks
// are measured against, the weight of a ps below it, and the cost of an
// atom off its site (ps of worst slack).
constexpr int32_t k_window_target_ps = 100;
constexpr double k_window_below_weight = 0.02;
constexpr double k_window_displacement_ps = 2.0;

// An atom the window may move: a placed LUT or register that may change,
// not in a carry chain, no pipeline register and no wire LUT of a partially
// reconfigurable partition (those keep the positions a compile gives them).
bool window_movable(const NLX_ATOM_NODE* n)
{
  return n && !n->is_deleted() && n->is_placed() && !n->is_hierarchical() && (n->is_lcell_comb() || n->is_ff()) &&
         !n->is_volu_register() && n->is_modifiable() && !CUT_LCELL_UTIL::is_atom_part_of_chain(n) && !is_pr_wirelut(n);
}

bool combinational(const NLX_ATOM_NODE* n) { return n && n->is_lcell_comb(); }

// The anneal of one window: LABs, the atoms in them, their connections.
class RR_WINDOW_ANNEAL {
public:
  struct SITE {
    int lab = -1;
    int z = -1;
    bool operator==(const SITE&) const = default;
  };

  RR_WINDOW_ANNEAL(const DEV_DIE_INFO* die, const RR_LAB_DELAY_MAP* delays, const std::vector<RR_XY>& labs,
                   const RR_WINDOW_SETTINGS& s, unsigned seed, double temperature)
      : m_die(die), m_delays(delays), m_labs(labs), m_s(s), m_rng(seed), m_start_temperature(temperature)
  {}

  // Reads the LABs' atoms and their connections; false when there is
  // nothing to move.
  bool load(PLACE_DB& db)
  {
    m_usage.assign(m_labs.size(), LAB_USAGE());
    for (size_t l = 0; l < m_labs.size(); ++l) {
      for (NLX_ATOM_NODE* n : db.get_atoms_at(m_labs[l].first, m_labs[l].second, PLACE_DB_PLACE_LOCATIONS)) {
        if (n->is_hierarchical()) continue;
        DEV_LOCATION loc;
        if (!m_die->get_location(n->get_location_index(), &loc) || loc.n < 0 || loc.n >= DEV_LAB::ALL_SUBLOCS) continue;
        if (!m_usage[l].add(n, loc.n)) continue;
        if (!window_movable(n)) continue;
        m_index[n] = int(m_atoms.size());
        m_atoms.push_back(n);
        m_pos.push_back({int(l), loc.n});
      }
    }
    if (m_atoms.empty()) return false;
    m_start = m_pos;
    // The connections touching a movable atom, one per input (sink) term.
    std::unordered_map<const NLX_ATOM_ITERM*, int> by_sink;
    auto add = [&](const NLX_ATOM_OTERM* src, const NLX_ATOM_ITERM* sink) {
      if (!src || sink->is_global() || by_sink.count(sink)) return;
      const NLX_ATOM_NODE* d = src->get_my_node();
      const NLX_ATOM_NODE* s = sink->get_my_node();
      if (d->is_hierarchical() || s->is_hierarchical() || !d->is_placed() || !s->is_placed()) return;
      CONN c;
      c.src = src;
      c.sink = sink;
      c.driver = atom_of(d);
      c.load = atom_of(s);
      c.driver_xy = xy_of(d);
      c.load_xy = xy_of(s);
      const int32_t slack = iterm_worst_slack(sink);
      c.slack = slack == PLEK_NO_SLACK || slack == INT32_MAX ? std::numeric_limits<int32_t>::max() / 4 : slack;
      by_sink[sink] = int(m_conns.size());
      m_conns.push_back(c);
    };
    for (const NLX_ATOM_NODE* n : m_atoms) {
      for (const NLX_ATOM_ITERM* t : n->iterms()) add(t->get_source(NLX_TRAVERSE_FLATTEN), t);
      for (const NLX_ATOM_OTERM* o : n->oterms())
        for (const NLX_ATOM_ITERM* sink : o->cfanout(NLX_TRAVERSE_FLATTEN)) add(o, sink);
    }
    // Per atom its connections; per connection the connections before its
    // driver and after its load through combinational logic (-1: one
    // outside the set, whose delay does not change), each with how much
    // more slack it has than the most critical of them: an input that
    // arrives that much earlier delays the output only by what it loses
    // beyond that.
    m_atom_conns.assign(m_atoms.size(), {});
    auto slack_of = [](const NLX_ATOM_ITERM* t) {
      const int32_t s = iterm_worst_slack(t);
      return s == PLEK_NO_SLACK || s == INT32_MAX ? std::numeric_limits<int32_t>::max() / 4 : s;
    };
    auto link = [&](std::vector<std::pair<int, int32_t>>& list, const std::vector<const NLX_ATOM_ITERM*>& terms) {
      int32_t least = std::numeric_limits<int32_t>::max();
      for (const NLX_ATOM_ITERM* t : terms) least = std::min(least, slack_of(t));
      for (const NLX_ATOM_ITERM* t : terms) {
        auto it = by_sink.find(t);
        list.emplace_back(it == by_sink.end() ? -1 : it->second, slack_of(t) - least);
      }
    };
    std::vector<const NLX_ATOM_ITERM*> terms;
    for (size_t c = 0; c < m_conns.size(); ++c) {
      CONN& k = m_conns[c];
      if (k.driver >= 0) m_atom_conns[size_t(k.driver)].push_back(int(c));
      if (k.load >= 0 && k.load != k.driver) m_atom_conns[size_t(k.load)].push_back(int(c));
      if (combinational(k.src->get_my_node())) {
        terms.clear();
        for (const NLX_ATOM_ITERM* t : k.src->get_my_node()->iterms())
          if (!t->is_global() && t->get_source(NLX_TRAVERSE_FLATTEN)) terms.push_back(t);
        link(k.before, terms);
      }
      if (combinational(k.sink->get_my_node())) {
        terms.clear();
        for (const NLX_ATOM_OTERM* o : k.sink->get_my_node()->oterms())
          for (const NLX_ATOM_ITERM* t : o->cfanout(NLX_TRAVERSE_FLATTEN))
            if (!t->is_global()) terms.push_back(t);
        link(k.after, terms);
      }
    }
    // The routed delay of each connection, and what routes in this design
    // take beyond the map's empty-device delays: inside a LAB (the mean of
    // the routed connections there) and, between LABs, for leaving one (the
    // routed less mapped delay over the window's connections
    // between LABs: the LAB's output and input wires of a used design; the
    // median, as a few connections detour far), both over the connections
    // between the window's own atoms (pins lie far on the device's edge).
    KEM_NETLIST* kem = m_routed_estimate ? get_timing_netlist(false) : nullptr;
    double local_sum = 0;
    size_t locals = 0;
    std::vector<int32_t> beyond;
    for (CONN& k : m_conns) {
      const KEM_EDGE* e = kem ? kem->get_ic_edge_to_iterm(k.sink) : nullptr;
      k.routed = e ? e->get_max_delay() : -1;
      if (k.routed < 0 || k.driver < 0 || k.load < 0) continue;
      if (k.driver_xy == k.load_xy) {
        local_sum += double(k.routed);
        ++locals;
      } else {
        beyond.push_back(k.routed - mapped(k.driver_xy, k.load_xy));
      }
    }
    if (locals) m_local = int32_t(std::lround(local_sum / double(locals)));
    if (!beyond.empty()) {
      std::nth_element(beyond.begin(), beyond.begin() + ptrdiff_t(beyond.size() / 2), beyond.end());
      m_exit = std::max<int32_t>(0, beyond[beyond.size() / 2]);
    }
    PLEK_DEBUG("RR_WINDOW routed delays: {} ps inside a LAB ({} connections), {} ps beyond the map between LABs ({})",
               m_local, locals, m_exit, beyond.size());
    if (!m_routed_estimate) m_local = m_delays ? m_delays->delay(0, 0) : 50;
    for (CONN& k : m_conns) k.d0 = k.d = k.routed >= 0 ? k.routed : delay_of(k);
    m_stamp.assign(m_conns.size(), 0);
    m_stamp_atom.assign(m_atoms.size(), 0);
    return !m_conns.empty();
  }

  size_t atoms() const { return m_atoms.size(); }

  // The estimated worst slack of the window's connections now.
  int32_t estimated_worst()
  {
    estimate();
    return m_worst;
  }

  // Anneals from the present placement; leaves the placement with the best
  // estimated worst slack seen (the starting one when none was better).
  // Returns that estimate.
  int32_t run()
  {
    score();
    const int32_t first = m_worst;
    m_target = int64_t(first) + k_window_target_ps;
    double cost = score();
    int32_t best = first;
    double best_cost = cost;
    std::vector<SITE> best_pos = m_pos;
    weigh();
    const size_t per_temperature = size_t(std::max(20.0, m_s.effort * double(std::max<size_t>(m_critical.size(), 1))));
    double temperature = m_start_temperature;
    const double stop = 0.05 * m_start_temperature;
    int range = std::max(window_span(), 1);
    size_t evaluated = 0;
    for (int round = 0; round < 40 && temperature > stop; ++round) {
      size_t accepted = 0, tried = 0;
      for (size_t m = 0; m < per_temperature; ++m) {
        if (!try_move(range)) continue;
        ++tried;
        ++evaluated;
        const double next = score();
        const double delta = next - cost;
        if (delta < 0 || (delta > 0 && m_unit(m_rng) < std::exp(-delta / temperature))) {
          cost = next;
          ++accepted;
          m_undo.clear();
          if (m_worst > best || (m_worst == best && cost < best_cost)) {
            best = m_worst;
            best_cost = cost;
            best_pos = m_pos;
          }
        } else {
          undo();
        }
      }
      cost = score();
      weigh();
      PLEK_DEBUG("RR_WINDOW temperature {:.1f}: {} of {} moves taken, range {}, cost {:.0f}, estimated worst {} ps",
                 temperature, accepted, tried, range, cost, m_worst);
      const double rate = tried ? double(accepted) / double(tried) : 0.0;
      temperature *= rate > 0.96 ? 0.5 : rate > 0.8 ? 0.9 : rate > 0.15 ? 0.95 : 0.8;
      range = std::clamp(int(std::lround(double(range) * (1.0 - 0.44 + rate))), 1, std::max(window_span(), 1));
    }
    PLEK_DEBUG("RR_WINDOW {} placements estimated", evaluated);
    m_pos = best_pos;
    return best;
  }

  // The inputs of the connections of moved atoms whose estimated slack
  // lies within the critical range of the estimated worst (estimate() run
  // on the placement chosen): the legaliser routes them for delay.
  std::vector<const NLX_ATOM_ITERM*> critical_sinks()
  {
    estimate();
    std::vector<const NLX_ATOM_ITERM*> out;
    for (size_t c = 0; c < m_conns.size(); ++c) {
      const CONN& k = m_conns[c];
      const bool moved = (k.driver >= 0 && !(m_pos[size_t(k.driver)] == m_start[size_t(k.driver)])) ||
                         (k.load >= 0 && !(m_pos[size_t(k.load)] == m_start[size_t(k.load)]));
      if (moved && double(m_estimated[c]) - double(m_worst) <= k_window_route_range_ps) out.push_back(k.sink);
    }
    return out;
  }

  void debug_report()
  {
    estimate();
    for (size_t c = 0; c < m_conns.size(); ++c) {
      const CONN& k = m_conns[c];
      const bool moved = (k.driver >= 0 && !(m_pos[size_t(k.driver)] == m_start[size_t(k.driver)])) ||
                         (k.load >= 0 && !(m_pos[size_t(k.load)] == m_start[size_t(k.load)]));
      if (!moved) continue;
      const RR_XY a = at(k.driver, k.driver_xy), b = at(k.load, k.load_xy);
      PLEK_DEBUG("RR_WINDOW_DBG {} (X{}_Y{}) -> {} (X{}_Y{}): d {} -> {}, slack {} est {} real {} fwd {} bwd {}",
                 node_short_name(k.src->get_my_node()), a.first, a.second, node_short_name(k.sink->get_my_node()),
                 b.first, b.second, k.d0, k.d, k.slack, m_estimated[c], iterm_worst_slack(k.sink), k.fwd, k.bwd);
    }
  }

  // The atoms whose site differs from the start, with their new gid.
  std::vector<std::pair<NLX_ATOM_NODE*, uint32_t>> moves(const RGV_PLACE_INFO* place) const
  {
    std::vector<std::pair<NLX_ATOM_NODE*, uint32_t>> out;
    for (size_t i = 0; i < m_atoms.size(); ++i) {
      if (m_pos[i] == m_start[i]) continue;
      const RR_XY xy = m_labs[size_t(m_pos[i].lab)];
      const DEV_GID gid = place->get_location_id(RGV_PLACE_ID_SUBLOC, xy.first, xy.second, m_pos[i].z);
      out.emplace_back(m_atoms[i], uint32_t(gid));
    }
    return out;
  }

private:
  struct CONN {
    const NLX_ATOM_OTERM* src = nullptr;
    const NLX_ATOM_ITERM* sink = nullptr;
    int driver = -1, load = -1;                          // movable atom indices, -1 fixed
    RR_XY driver_xy, load_xy;                            // positions of fixed ends
    int32_t slack = 0;                                   // routed worst slack
    int32_t d0 = 0, d = 0;                               // delay at the start (routed) and estimated now
    int32_t routed = -1;                                 // routed delay at the start (-1: not timed)
    std::vector<std::pair<int, int32_t>> before, after;  // (connection or -1, slack above the least)
    int32_t fwd = 0, bwd = 0;                            // pass results
  };
  struct UNDO {
    int atom;
    SITE from;
  };

  int atom_of(const NLX_ATOM_NODE* n) const
  {
    auto it = m_index.find(n);
    return it == m_index.end() ? -1 : it->second;
  }
  RR_XY xy_of(const NLX_ATOM_NODE* n) const
  {
    DEV_LOCATION loc;
    if (!m_die->get_location(n->get_location_index(), &loc)) return {0, 0};
    return {loc.x, loc.y};
  }
  RR_XY at(int atom, const RR_XY& fixed) const { return atom < 0 ? fixed : m_labs[size_t(m_pos[size_t(atom)].lab)]; }
  // The empty device's delay between two LABs.
  int32_t mapped(const RR_XY& a, const RR_XY& b) const
  {
    const int dx = b.first - a.first, dy = b.second - a.second;
    if (!m_delays) return int32_t(40 * (std::abs(dx) + std::abs(dy)));
    return m_delays->delay(dx, dy);
  }
  // The estimated delay of a connection with its ends where they are now: a
  // connection whose ends keep their LABs keeps its routed delay; one that
  // stays between LABs keeps what its route took beyond the map, the map's
  // change added; else a connection inside a LAB takes the routed mean
  // there, one between LABs the map's delay plus the mean beyond it.
  int32_t delay_of(const CONN& k) const
  {
    const RR_XY a = at(k.driver, k.driver_xy), b = at(k.load, k.load_xy);
    if (!m_routed_estimate) {
      // The map alone, what leaving the LAB adds scaled (default 3).
      const int32_t local = m_delays ? m_delays->delay(0, 0) : 50;
      return a == b ? local : local + int32_t(m_scale_plain * double(mapped(a, b) - local));
    }
    if (k.routed < 0) return a == b ? m_local : mapped(a, b) + m_exit;
    if (a == k.driver_xy && b == k.load_xy) return k.routed;
    if (a == b) return m_local;
    if (k.driver_xy == k.load_xy) return mapped(a, b) + m_exit;
    return std::max<int32_t>(m_local, k.routed + mapped(a, b) - mapped(k.driver_xy, k.load_xy));
  }
  int window_span() const
  {
    int w = 0;
    for (const RR_XY& a : m_labs)
      for (const RR_XY& b : {m_labs.front(), m_labs.back()})
        w = std::max(w, std::abs(a.first - b.first) + std::abs(a.second - b.second));
    return w;
  }

  // The forward and backward sums of delay changes through the connections
  // and the estimated slack of each; m_worst the smallest.
  void estimate()
  {
    for (CONN& k : m_conns) k.d = delay_of(k);
    std::vector<uint8_t> state(m_conns.size(), 0);
    std::function<int32_t(int)> fwd = [&](int c) -> int32_t {
      if (c < 0) return 0;
      CONN& k = m_conns[size_t(c)];
      if (state[size_t(c)] & 1) return k.fwd;
      state[size_t(c)] |= 1;
      k.fwd = 0;  // a loop back here adds nothing
      int32_t most = k.before.empty() ? 0 : std::numeric_limits<int32_t>::min();
      for (const auto& [b, spare] : k.before) most = std::max(most, fwd(b) - spare);
      k.fwd = k.d - k.d0 + most;
      return k.fwd;
    };
    std::function<int32_t(int)> bwd = [&](int c) -> int32_t {
      if (c < 0) return 0;
      CONN& k = m_conns[size_t(c)];
      if (state[size_t(c)] & 2) return k.bwd;
      state[size_t(c)] |= 2;
      k.bwd = 0;
      int32_t most = k.after.empty() ? 0 : std::numeric_limits<int32_t>::min();
      for (const auto& [a, spare] : k.after) most = std::max(most, bwd(a) - spare);
      k.bwd = k.d - k.d0 + most;
      return k.bwd;
    };
    m_worst = std::numeric_limits<int32_t>::max();
    m_estimated.resize(m_conns.size());
    for (size_t c = 0; c < m_conns.size(); ++c) {
      const CONN& k = m_conns[c];
      const int32_t change = fwd(int(c)) + bwd(int(c)) - (k.d - k.d0);
      m_estimated[c] = k.slack - change;
      m_worst = std::min(m_worst, m_estimated[c]);
    }
  }

  // The atoms of the connections whose estimated slack lies within the
  // critical range of the worst, which the moves start from.
  void weigh()
  {
    m_critical.clear();
    ++m_mark;
    for (size_t c = 0; c < m_conns.size(); ++c) {
      if (double(m_estimated[c]) - double(m_worst) > k_window_move_range_ps) continue;
      for (int a : {m_conns[c].driver, m_conns[c].load})
        if (a >= 0 && m_stamp_atom[size_t(a)] != m_mark) {
          m_stamp_atom[size_t(a)] = m_mark;
          m_critical.push_back(a);
        }
    }
  }
  // The cost of the placement now (estimate() run): the estimated worst
  // slack, negated, and beside it how far the connections' slacks lie below
  // the target (the worst at the start plus a margin), and the atoms off
  // their sites (an atom that gains nothing stays where it is).
  double score()
  {
    estimate();
    double below = 0;
    for (int32_t e : m_estimated) below += double(std::max<int64_t>(0, m_target - e));
    size_t displaced = 0;
    for (size_t i = 0; i < m_atoms.size(); ++i) displaced += m_pos[i] == m_start[i] ? 0 : 1;
    return -double(m_worst) + k_window_below_weight * below + k_window_displacement_ps * double(displaced);
  }

  // Puts the atoms back where the undo list has them.
  void undo()
  {
    for (const UNDO& u : m_undo) m_usage[size_t(m_pos[size_t(u.atom)].lab)].remove(m_pos[size_t(u.atom)].z);
    for (auto it = m_undo.rbegin(); it != m_undo.rend(); ++it) {
      m_pos[size_t(it->atom)] = it->from;
      m_usage[size_t(it->from.lab)].add(m_atoms[size_t(it->atom)], it->from.z);
    }
    m_undo.clear();
  }

  // Moves atoms to new sites all at once; false (nothing changed) when a LAB
  // would break its rules.
  bool relocate(const std::vector<std::pair<int, SITE>>& to)
  {
    m_undo.clear();
    for (const auto& [a, s] : to) {
      m_undo.push_back({a, m_pos[size_t(a)]});
      m_usage[size_t(m_pos[size_t(a)].lab)].remove(m_pos[size_t(a)].z);
    }
    bool ok = true;
    size_t added = 0;
    for (const auto& [a, s] : to) {
      if (!m_usage[size_t(s.lab)].add(m_atoms[size_t(a)], s.z)) {
        ok = false;
        break;
      }
      m_pos[size_t(a)] = s;
      ++added;
    }
    if (ok)
      for (const auto& [a, s] : to)
        if (!m_usage[size_t(s.lab)].legal()) {
          ok = false;
          break;
        }
    if (ok) return true;
    for (size_t i = 0; i < added; ++i) m_usage[size_t(to[i].second.lab)].remove(to[i].second.z);
    for (auto it = m_undo.rbegin(); it != m_undo.rend(); ++it) {
      m_pos[size_t(it->atom)] = it->from;
      m_usage[size_t(it->from.lab)].add(m_atoms[size_t(it->atom)], it->from.z);
    }
    m_undo.clear();
    return false;
  }

  // One random move within `range` tiles (0: anywhere in the window): an
  // atom to a free site that suits it or a swap with the movable atom
  // there, or, half the time, the half (LUT and its two registers) it sits
  // in exchanged with another half. `delta` receives the cost change; true
  // when the move was made (undo() takes it back).
  bool try_move(int range)
  {
    const int a = !m_critical.empty() && m_pick(m_rng) % 2 == 0 ? m_critical[m_pick(m_rng) % m_critical.size()]
                                                                : int(m_pick(m_rng) % m_atoms.size());
    const SITE from = m_pos[size_t(a)];
    const RR_XY here = m_labs[size_t(from.lab)];
    std::vector<int> near;
    for (size_t l = 0; l < m_labs.size(); ++l)
      if (range <= 0 || std::abs(m_labs[l].first - here.first) + std::abs(m_labs[l].second - here.second) <= range)
        near.push_back(int(l));
    const int lab = near[m_pick(m_rng) % near.size()];
    std::vector<std::pair<int, SITE>> to;
    if (m_pick(m_rng) % 2 == 0) {
      // Halves exchanged: every atom in both must be movable.
      const int h_from = from.z / 3;
      const int h_to = int(m_pick(m_rng) % DEV_LAB::HALVES);
      if (lab == from.lab && h_to == h_from) return false;
      for (int i = 0; i < 3; ++i) {
        const SITE s1{from.lab, h_from * 3 + i}, s2{lab, h_to * 3 + i};
        const NLX_ATOM_NODE* n1 = m_usage[size_t(s1.lab)].atom_at(s1.z);
        const NLX_ATOM_NODE* n2 = m_usage[size_t(s2.lab)].atom_at(s2.z);
        const int i1 = n1 ? atom_of(n1) : -1, i2 = n2 ? atom_of(n2) : -1;
        if ((n1 && i1 < 0) || (n2 && i2 < 0)) return false;
        if (i1 >= 0) to.emplace_back(i1, s2);
        if (i2 >= 0) to.emplace_back(i2, s1);
      }
    } else {
      // The first site of the LAB, from a random one on, that suits the
      // atom and is free or holds a movable atom that suits its site.
      const int first = int(m_pick(m_rng) % DEV_LAB::SUBLOCS);
      for (int k = 0; k < DEV_LAB::SUBLOCS && to.empty(); ++k) {
        const int z = (first + k) % DEV_LAB::SUBLOCS;
        const SITE target{lab, z};
        if (target == from || !lab_site_fits(m_atoms[size_t(a)], z)) continue;
        const NLX_ATOM_NODE* there = m_usage[size_t(lab)].atom_at(z);
        const int b = there ? atom_of(there) : -1;
        if (there && (b < 0 || !lab_site_fits(there, from.z))) continue;
        to.emplace_back(a, target);
        if (b >= 0) to.emplace_back(b, from);
      }
    }
    if (to.empty()) return false;
    return relocate(to);
  }

  const DEV_DIE_INFO* m_die;
  const RR_LAB_DELAY_MAP* m_delays;
  std::vector<RR_XY> m_labs;
  const RR_WINDOW_SETTINGS& m_s;
  std::mt19937 m_rng;
  std::uniform_int_distribution<uint32_t> m_pick;
  std::uniform_real_distribution<double> m_unit{0.0, 1.0};
  std::vector<LAB_USAGE> m_usage;
  std::vector<NLX_ATOM_NODE*> m_atoms;
  std::unordered_map<const NLX_ATOM_NODE*, int> m_index;
  std::vector<SITE> m_pos, m_start;
  std::vector<CONN> m_conns;
  std::vector<std::vector<int>> m_atom_conns;
  std::vector<int32_t> m_estimated;
  std::vector<uint32_t> m_stamp, m_stamp_atom;
  std::vector<int> m_critical;
  // The estimate from the routed delays (ini eco_rr_window_routed_estimate,
  // default off), else from the map alone with what leaving a LAB adds
  // scaled by eco_rr_window_delay_scale (3).
  bool m_routed_estimate = cfg_is_on("eco_rr_window_routed_estimate", false);
  double m_scale_plain = std::clamp(cfg_get_double_value("eco_rr_window_delay_scale", 3.0), 0.1, 10.0);
  double m_start_temperature;
  int32_t m_local = m_delays ? m_delays->delay(0, 0) : 50;  // a connection inside a LAB (ps), routed mean
  int32_t m_exit = 0;  // what a connection between LABs takes beyond the map (ps), routed mean
  uint32_t m_mark = 0;
  int32_t m_worst = 0;
  int64_t m_target = 0;  // the slack the connections are measured against
  std::vector<UNDO> m_undo;
};

// The LAB positions of a box that may take part: a LAB whose atoms all may
// change and lie in the netlist (partition) of the seeds.
std::vector<RR_XY> window_labs(const RGV_PLACE_INFO* place, PLACE_DB& db, const NLX_ATOM_NETLIST* netlist, int x1,
                               int y1, int x2, int y2)
{
  std::vector<RR_XY> out;
  for (int x = x1; x <= x2; ++x)
    for (int y = y1; y <= y2; ++y) {
      if (!rr_is_lab_location(place, x, y)) continue;
      const std::vector<NLX_ATOM_NODE*> atoms = db.get_atoms_at(x, y, PLACE_DB_PLACE_LOCATIONS);
      if (std::all_of(atoms.begin(), atoms.end(), [&](const NLX_ATOM_NODE* a) {
            return a->is_hierarchical() || (a->is_modifiable() && a->get_parent_netlist() == netlist);
          }))
        out.push_back({x, y});
    }
  return out;
}

}  // namespace

RR_WINDOW_RESULT rr_replace_window(PLEK_ECO_LUR& lur, const std::vector<NLX_ATOM_NODE*>& seeds,
                                   const RR_WINDOW_SETTINGS& s, const std::function<int32_t()>& worst_slack,
                                   const std::function<void()>& repair, const std::function<void(bool)>& judged)
{
  RR_WINDOW_RESULT r;
  const DEV_DIE_INFO* die = lur.engine().die();
  const RGV_PLACE_INFO* place = die ? die->get_place_info() : nullptr;
  PLACE_DB* db = PLACE_DB::get();
  if (!place || !db || s.tries == 0) return r;
  db->update(false);
  // The seeds' LABs; the box around all of them, else around fewer (the
  // first seeds lie on the worst path), within the LAB limit.
  std::vector<RR_XY> at;
  const NLX_ATOM_NETLIST* netlist = nullptr;
  for (const NLX_ATOM_NODE* n : seeds) {
    if (!window_movable(n)) continue;
    DEV_LOCATION loc;
    if (!die->get_location(n->get_location_index(), &loc) || !rr_is_lab_location(place, loc.x, loc.y)) continue;
    if (!netlist) netlist = n->get_parent_netlist();
    if (n->get_parent_netlist() == netlist) at.push_back({loc.x, loc.y});
  }
  if (at.empty()) return r;
  std::vector<RR_XY> labs;
  for (size_t count = at.size(); count > 0; count = count > 2 ? 2 : count - 1) {
    int x1 = INT32_MAX, y1 = INT32_MAX, x2 = INT32_MIN, y2 = INT32_MIN;
    for (size_t i = 0; i < count; ++i) {
      x1 = std::min(x1, at[i].first);
      y1 = std::min(y1, at[i].second);
      x2 = std::max(x2, at[i].first);
      y2 = std::max(y2, at[i].second);
    }
    x1 = std::max(x1 - s.radius, 0);
    y1 = std::max(y1 - s.radius, 0);
    x2 = std::min(x2 + s.radius, place->get_width() - 1);
    y2 = std::min(y2 + s.radius, place->get_height() - 1);
    labs = window_labs(place, *db, netlist, x1, y1, x2, y2);
    if (labs.size() <= size_t(s.max_labs)) {
      r.x1 = x1, r.y1 = y1, r.x2 = x2, r.y2 = y2;
      break;
    }
    labs.clear();
  }
  if (labs.size() < 2) return r;
  r.labs = labs.size();
  const RR_LAB_DELAY_MAP* delays = RR_LAB_DELAY_MAP::of(die);
  // The site each atom had before the first try kept (an atom that a later
  // try puts back there did not move).
  std::unordered_map<const NLX_ATOM_NODE*, uint32_t> first_site;
  for (int t = 0; t < s.tries; ++t) {
    db->update(false);
    // The tries start ever hotter (by 4 each): the estimate is rough, so
    // placements farther from the routed one are routed and timed too.
    const double temperature = s.temperature * std::pow(4.0, double(t));
    RR_WINDOW_ANNEAL anneal(die, delays, labs, s, unsigned(s.seed + t), temperature);
    if (!anneal.load(*db)) break;
    r.atoms = anneal.atoms();
    const int32_t estimated_before = anneal.estimated_worst();
    const int32_t estimated = anneal.run();
    const auto moves = anneal.moves(place);
    PLEK_DEBUG(
        "RR_WINDOW X{}_Y{}:X{}_Y{} ({} LABs, {} atoms) try {}: estimated worst slack {} -> {} ps, {} atoms moved", r.x1,
        r.y1, r.x2, r.y2, r.labs, r.atoms, t + 1, estimated_before, estimated, moves.size());
    if (estimated < estimated_before || moves.empty()) continue;
    const int32_t before = worst_slack();
    if (t == 0) r.before = before;
    const int64_t sum_before = design_negative_wns_sum();
    const LUR_CHECKPOINT_ID checkpoint = lur.get_checkpoint_id();
    std::vector<std::pair<const NLX_ATOM_NODE*, uint32_t>> sites;
    for (const auto& [n, gid] : moves) sites.emplace_back(n, n->get_location_index());
    bool placed = true;
    for (const auto& [n, gid] : moves) placed = placed && lur.set_location(n, DEV_ILLEGAL_GLOBAL_ID);
    for (const auto& [n, gid] : moves) placed = placed && gid != DEV_ILLEGAL_GLOBAL_ID && lur.set_location(n, gid);
    // The critical connections of what moved are routed for delay, as the
    // recompile's delay routing does.
    const auto criticalities = lur.implement_args().criticalities;
    for (const NLX_ATOM_ITERM* sink : anneal.critical_sinks())
      lur.implement_args().criticalities[const_cast<NLX_ATOM_ITERM*>(sink)] = 0.95f;
    LUR_RESULT result;
    placed = placed && lur.legalize(result, nullptr).status == LUR_IMPLEMENT_SUCCESS;
    ++r.tries;
    lur.implement_args().criticalities = criticalities;
    // The routes the legaliser found are repaired for delay before the
    // placement is judged: the moved atoms' LABs are full and their wires
    // taken, as after the recompile's own placement.
    if (placed && repair) repair();
    const int32_t after = placed ? worst_slack() : before;
    PLEK_DEBUG("RR_WINDOW try {}: {}, worst slack {} -> {} ps", t + 1, placed ? "placed and routed" : "not legal",
               before, after);
    if (!placed || after <= before || design_negative_wns_sum() < sum_before) {
      lur.restore_checkpoint(checkpoint);
      if (judged) judged(false);
      continue;
    }
    if (judged) judged(true);
    for (const auto& [n, gid] : sites) first_site.emplace(n, gid);
    r.kept = true;
    r.after = after;
  }
  for (const auto& [n, gid] : first_site)
    if (n->get_location_index() != gid) r.moved_atoms.push_back(n);
  std::sort(r.moved_atoms.begin(), r.moved_atoms.end(),
            [](const NLX_ATOM_NODE* a, const NLX_ATOM_NODE* b) { return a->get_id() < b->get_id(); });
  r.moved = r.moved_atoms.size();
  return r;
}
