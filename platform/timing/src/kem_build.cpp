// Building and rebuilding the timing netlist from the design: nodes per
// atom term, cell arcs per atom type, interconnect edges with delays from the
// routing records or the placement.
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "cfg/cfg.h"
#include "dev/dev.h"
#include "gen/gen_threads.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_iterators.h"
#include "timing/huo.h"
#include "timing_internal.h"

namespace {

bool is_clock_carrier(uint16_t atom_type)
{
  return atom_type == NLX_ATOM_TYPE_CLKBUF || atom_type == NLX_ATOM_TYPE_CLK_PULSE ||
         atom_type == NLX_ATOM_TYPE_CLK_GATE || atom_type == NLX_ATOM_TYPE_SECTOR_CLK_GATE;
}

// An edge an atom's timing arcs call for.
struct DESIRED {
  uint32_t from;
  uint32_t to;
  KEM_EDGE_KIND kind;
  uint32_t flags;
  std::array<int32_t, 4> delays;
};

struct CONTEXT {
  KEM_NETLIST& nl;
  KEM_NETLIST_DATA& d;
  NLX_DESIGN& design;
  const TIMING_DELAY_MODEL& m;
  const DEV_DIE_INFO* die = nullptr;
  int32_t pct = 100;
  std::vector<NLX_ATOM_NETLIST*> netlists;
  bool everything = false;
  const KORA_DB* kora = nullptr;  // multi-die devices: records that name a dorlet
  // A netlist built from nothing: no term has a node yet, no node an edge.
  bool from_nothing = false;
  // A rebuild of some atoms: the sums of the paths from routing records up to
  // their roots, kept for the call, so that the sinks of one net share the
  // walk of their common part of its tree (see path_sum).
  struct PATH_SUM {
    int64_t mn = 0, mx = 0;
    int32_t root = -1;
    bool ok = false;
  };
  mutable boost::unordered_flat_map<int32_t, PATH_SUM> path_sums{};
  mutable std::vector<int32_t> path_chain{};  // scratch of path_sum
  // Scratch of the atoms' rebuilds (kept for the call: one allocation,
  // not several per atom).
  std::vector<DESIRED> want{};
  std::vector<KEM_EDGE*> have{};
  std::vector<uint8_t> used{};
  std::vector<const NLX_ATOM_TERM*> terms{};

  // The die's routing graph, asked for only by a connection that is placed
  // or routed: a graph still being built on a thread of its own (the plan's
  // process) holds up no timing build of a design without placement.
  const RGV_ROUTE_GRAPH* route_graph() const
  {
    const RGV_ROUTE_INFO* route = die ? die->get_route_info() : nullptr;
    return route ? &route->get_route_graph() : nullptr;
  }

  // Live node of a term (KEM_NONE when it has none).
  uint32_t node_of(const NLX_ATOM_TERM* t) const
  {
    if (!t) return KEM_NONE;
    auto it = d.term_to_node.find(t);
    if (it == d.term_to_node.end()) return KEM_NONE;
    const KEM_NODE* n = nl.get_node(it->second);
    return n && n->get_term() == t ? it->second : KEM_NONE;
  }
  std::array<int32_t, 4> cell(int32_t max_ps) const
  {
    const int32_t mx = timing_scale(max_ps, pct);
    const int32_t mn = timing_scale(timing_scale(max_ps, m.min_percent), pct);
    return {mx, mn, mx, mn};
  }
  std::array<int32_t, 4> check(int32_t setup_ps, int32_t hold_ps) const
  {
    const int32_t s = timing_scale(setup_ps, pct);
    const int32_t h = timing_scale(hold_ps, pct);
    return {s, h, s, h};
  }
};

// Whether an atom of this kind gets timing nodes.
bool timed_kind(const NLX_ATOM_NODE* a, bool top)
{
  if (a->is_box()) return false;
  if (a->is_port() && !top) return false;
  return true;
}

// A live atom of the design that the flattened walk yields.
bool is_timed(const CONTEXT& c, const NLX_ATOM_NODE* a)
{
  if (a->is_deleted()) return false;
  const NLX_ATOM_NETLIST* nl = a->get_parent_netlist();
  if (!nl) return false;
  const NLX_ATOM_NETLIST* top = &c.design.netlist();
  if (!timed_kind(a, nl == top)) return false;
  for (int depth = 0; nl != top; ++depth) {
    const NLX_ATOM_NODE* box = nl->get_parent_blackbox();
    if (!box || box->is_deleted() || box->get_child_netlist() != nl || depth > 4096) return false;
    nl = box->get_parent_netlist();
    if (!nl) return false;
  }
  return true;
}

NLX_ATOM_NODE* find_timed_atom(const CONTEXT& c, NLX_ATOM_ID id)
{
  for (NLX_ATOM_NETLIST* nl : c.netlists)
    if (NLX_ATOM_NODE* a = nl->get_atom_by_id(id)) return is_timed(c, a) ? a : nullptr;
  return nullptr;
}

// ------------------------------------------------------------ interconnect delay

struct IC_RESULT {
  std::array<int32_t, 4> delays{};
  uint32_t flags = 0;
};

// One record of a path up to its root: adds a routing element's delay at
// the corner's scale (as the edit engine reports hops); false when the
// record cannot stand on a path (not in use, an element the device lacks,
// a port in the middle of a path).
bool add_record_delay(const CONTEXT& c, const NLX_RE_ROUTING& rt, int32_t cur, int64_t* mn, int64_t* mx)
{
  if (!rt.is_used_record(cur)) return false;
  if (rt.is_routing_element(cur)) {
    const uint32_t node = rt.element_node_id(cur);
    RGV_DELAY dl;
    if (const uint32_t dorlet = rt.get_dorlet_id(cur); dorlet != 0 && c.kora) {
      // A record of a multi-die route: the element of its die, or a
      // die-to-die bridge.
      const KORA_NODE k = c.kora->node(KORA_GLOBAL_ID{dorlet, node});
      if (!k.valid()) return false;
      dl = k.get_delay();
    } else if (const RGV_ROUTE_GRAPH* g = c.route_graph(); !g || node >= g->size()) {
      return false;
    } else {
      dl = g->delay(node);
    }
    *mn += timing_scale(dl.min, c.pct);
    *mx += timing_scale(dl.max, c.pct);
    return true;
  }
  return !(rt.is_port_record(cur) && rt.raw_parent(cur) != -1);
}

// The delays of the records from `from` up to the root of its tree, and the
// root. Walked once per record in a rebuild (the records climbed are kept
// in c.path_sums), else every time.
CONTEXT::PATH_SUM path_sum(const CONTEXT& c, const NLX_RE_ROUTING& rt, int32_t from)
{
  CONTEXT::PATH_SUM sum;
  if (c.everything) {
    // The whole design: every path walked on its own, nothing kept.
    int32_t steps = 0;
    for (int32_t cur = from; cur != -1; cur = rt.raw_parent(cur)) {
      if (++steps > rt.record_count() || !add_record_delay(c, rt, cur, &sum.mn, &sum.mx)) return {};
      sum.root = cur;
    }
    sum.ok = true;
    return sum;
  }
  // Climb to the first record whose sum is known (or the root), then sum
  // the climbed records from the top down. A chain longer than the records
  // is a cycle: none of it has a sum.
  std::vector<int32_t>& chain = c.path_chain;
  chain.clear();
  CONTEXT::PATH_SUM above;  // of the record above the chain
  above.ok = true;
  for (int32_t cur = from; cur != -1; cur = rt.raw_parent(cur)) {
    if (auto it = c.path_sums.find(cur); it != c.path_sums.end()) {
      above = it->second;
      break;
    }
    if (chain.size() >= size_t(std::max(rt.record_count(), 0))) {
      above.ok = false;
      break;
    }
    chain.push_back(cur);
  }
  for (size_t k = chain.size(); k-- > 0;) {
    CONTEXT::PATH_SUM s = above;
    if (s.ok) s.ok = add_record_delay(c, rt, chain[k], &s.mn, &s.mx);
    if (k + 1 == chain.size() && above.root == -1) s.root = chain[k];  // the top of a tree
    if (!s.ok) s = CONTEXT::PATH_SUM{};
    c.path_sums.emplace(chain[k], s);
    above = s;
  }
  return above;
}

// Sum of the element delays between the driver's source record and a sink
// record of `sink`; false when the connection has no route in the records.
bool routed_delay(const CONTEXT& c, const NLX_ATOM_OTERM* driver, const NLX_ATOM_ITERM* sink, RGV_DELAY* out)
{
  const NLX_RE_ROUTING& rt = c.design.routing();
  const auto& records = rt.raw_sink_records(sink);
  bool found = false;
  for (int32_t r : records) {
    if (!rt.is_port_record(r) || rt.get_port_term(rt.raw_element(r)) != sink) continue;
    const int32_t parent = rt.raw_parent(r);
    if (parent == -1) continue;
    const CONTEXT::PATH_SUM sum = path_sum(c, rt, parent);
    const int32_t root = sum.root;
    int64_t mn = sum.mn, mx = sum.mx;
    if (!sum.ok || root == -1 || !rt.is_port_record(root) || rt.get_port_term(rt.raw_element(root)) != driver) continue;
    mx = std::min<int64_t>(mx, STA_TIME_LIMIT);
    mn = std::min<int64_t>(mn, mx);
    if (!found || mx < out->max) *out = RGV_DELAY{int32_t(mn), int32_t(mx)};
    found = true;
  }
  return found;
}

bool position(const CONTEXT& c, const NLX_ATOM_NODE* a, int* x, int* y)
{
  if (!c.die || !a->is_placed()) return false;
  DEV_LOCATION loc;
  if (!c.die->get_location(a->get_location_index(), &loc) || loc.x < 0 || loc.y < 0) return false;
  *x = loc.x;
  *y = loc.y;
  return true;
}

// The delays (at the corner) of the carry edge between the driver's carry
// output and the sink's carry input (its two elements), when the sink is the
// carry input of the chain position after the driver's.
std::optional<RGV_DELAY> carry_hop(const CONTEXT& c, const NLX_ATOM_OTERM* driver, const NLX_ATOM_ITERM* sink)
{
  if (!c.die || driver->get_port_type() != NLX_OPORT::COUT || sink->get_port_type() != NLX_IPORT::ARITH)
    return std::nullopt;
  const DEV_PIN_ELEMENTS from = nlx_term_pin_elements(c.die, driver);
  const DEV_PIN_ELEMENTS to = nlx_term_pin_elements(c.die, sink);
  if (from.count != 1 || to.count != 1) return std::nullopt;
  const RGV_ROUTE_GRAPH* g = c.route_graph();
  if (!g || g->kind(from.nodes[0]) != DEV_ELEMENT_CARRY_OUT) return std::nullopt;
  const auto out = g->fanout(from.nodes[0]);
  if (std::find(out.begin(), out.end(), to.nodes[0]) == out.end()) return std::nullopt;
  // Each element at the corner's scale, as a routed connection sums them.
  const RGV_DELAY a = g->delay(from.nodes[0]), b = g->delay(to.nodes[0]);
  return RGV_DELAY{timing_scale(a.min, c.pct) + timing_scale(b.min, c.pct),
                   timing_scale(a.max, c.pct) + timing_scale(b.max, c.pct)};
}

IC_RESULT ic_delay(const CONTEXT& c, const NLX_ATOM_OTERM* driver, const NLX_ATOM_ITERM* sink, uint32_t sink_flags)
{
  IC_RESULT r;
  if (sink_flags & (KEM_NODE_FLAG_CLOCK_PIN | KEM_NODE_FLAG_CLOCK_THROUGH_IN)) r.flags |= KEM_EDGE_FLAG_CLOCK;
  RGV_DELAY sum;
  if (routed_delay(c, driver, sink, &sum)) {
    r.flags |= KEM_EDGE_FLAG_ROUTED;
    r.delays = {sum.max, sum.min, sum.max, sum.min};
    return r;
  }
  const NLX_ATOM_NODE* a = driver->get_my_node();
  const NLX_ATOM_NODE* b = sink->get_my_node();
  // Connections of hierarchy ports are not physical: no delay.
  if (nlx_node_site_class(a) < 0 || nlx_node_site_class(b) < 0) return r;
  int x0, y0, x1, y1;
  int32_t est;
  if (const std::optional<RGV_DELAY> hop = carry_hop(c, driver, sink)) {
    // A carry connection between consecutive chain positions has one route:
    // its delay is known before it is routed.
    r.flags |= KEM_EDGE_FLAG_ESTIMATED;
    r.delays = {hop->max, hop->min, hop->max, hop->min};
    return r;
  }
  if (position(c, a, &x0, &y0) && position(c, b, &x1, &y1)) {
    // The estimates alone: a graph still being built gives them early.
    est = c.die->get_delay_estimates().estimate_delay_xy(x0, y0, x1, y1);
    r.flags |= KEM_EDGE_FLAG_ESTIMATED;
  } else {
    est = c.m.unplaced_penalty_ps;
    r.flags |= KEM_EDGE_FLAG_UNPLACED;
  }
  r.delays = c.cell(est);
  return r;
}

// ------------------------------------------------------------ nodes

void remove_stale_nodes(CONTEXT& c, NLX_ATOM_ID id, const NLX_ATOM_NODE* a)
{
  auto it = c.d.atom_nodes.find(id);
  if (it == c.d.atom_nodes.end()) return;
  ZTL_SMALL_VECTOR<uint32_t, 6> ids = it->second;
  std::vector<const NLX_ATOM_TERM*>& terms = c.terms;
  terms.clear();
  if (a) {
    for (const NLX_ATOM_TERM* t : a->input_slots())
      if (t) terms.push_back(t);
    for (const NLX_ATOM_TERM* t : a->output_slots())
      if (t) terms.push_back(t);
  }
  for (uint32_t nid : ids) {
    KEM_NODE* n = c.nl.get_node(nid);
    if (!n) continue;
    // Pointer comparison only: the term of a removed atom may be gone.
    if (std::find(terms.begin(), terms.end(), n->get_term()) == terms.end()) KEM_INTERNAL::free_node(c.nl, n);
  }
}

void ensure_node(CONTEXT& c, NLX_ATOM_ID id, NLX_ATOM_NODE* a, NLX_ATOM_TERM* t, bool top)
{
  const uint32_t flags = kem_term_flags(a, t, top);
  const uint32_t nid = c.from_nothing ? KEM_NONE : c.node_of(t);
  if (nid == KEM_NONE) {
    KEM_INTERNAL::alloc_node(c.nl, t, id, flags);
    return;
  }
  KEM_NODE* n = c.nl.get_node(nid);
  if (n->get_atom_id() != id) {
    auto old = c.d.atom_nodes.find(n->get_atom_id());
    if (old != c.d.atom_nodes.end()) {
      auto& v = old->second;
      v.erase(std::remove(v.begin(), v.end(), nid), v.end());
      if (v.empty()) c.d.atom_nodes.erase(old);
    }
    c.d.atom_nodes[id].push_back(nid);
    KEM_INTERNAL::set_node_atom(n, id);
    c.d.names_dirty = true;
  }
  const uint32_t keep = n->get_flags() & KEM_NODE_FLAG_CLOCK_SOURCE;
  if ((n->get_flags() & ~uint32_t(KEM_NODE_FLAG_CLOCK_SOURCE)) != flags) {
    KEM_INTERNAL::set_node_flags(n, flags | keep);
    c.d.arrival_seeds.push_back(nid);
    c.d.required_seeds.push_back(nid);
    c.d.source_checks.push_back(nid);
    // Drivers of this node may start or stop being clock sources.
    for (KEM_EDGE* e : c.nl.fanin(n))
      if (e->get_kind() == KEM_EDGE_KIND::INTERCONNECT) c.d.source_checks.push_back(e->get_from_node_id());
    c.d.names_dirty = true;
  }
}

void ensure_nodes(CONTEXT& c, NLX_ATOM_ID id, NLX_ATOM_NODE* a)
{
  const bool top = a->get_parent_netlist() == &c.design.netlist();
  for (NLX_ATOM_ITERM* t : a->input_slots())
    if (t) ensure_node(c, id, a, t, top);
  for (NLX_ATOM_OTERM* t : a->output_slots())
    if (t) ensure_node(c, id, a, t, top);
}

// ------------------------------------------------------------ cell edges

void desired_cell_edges(const CONTEXT& c, const NLX_ATOM_NODE* a, std::vector<DESIRED>& out)
{
  using namespace NLX_IPORT;
  const TIMING_DELAY_MODEL& m = c.m;
  ZTL_SMALL_VECTOR<std::pair<const NLX_ATOM_ITERM*, uint32_t>, 16> ins;
  ZTL_SMALL_VECTOR<uint32_t, 4> outs;
  for (const NLX_ATOM_ITERM* t : a->input_slots())
    if (uint32_t n = c.node_of(t); n != KEM_NONE) ins.emplace_back(t, n);
  for (const NLX_ATOM_OTERM* t : a->output_slots())
    if (uint32_t n = c.node_of(t); n != KEM_NONE) outs.push_back(n);
  auto node_of_type = [&](DB_INPUT_PORT_TYPE type) -> std::pair<const NLX_ATOM_ITERM*, uint32_t> {
    for (const auto& [t, n] : ins)
      if (t->get_port_type() == type) return {t, n};
    return {nullptr, KEM_NONE};
  };
  const uint32_t cellf = KEM_EDGE_FLAG_NOT_INTERCONNECT;
  auto comb = [&](uint32_t from, int32_t ps, bool clock) {
    for (uint32_t o : outs) out.push_back({from, o, KEM_EDGE_KIND::CELL, cellf | (clock ? KEM_EDGE_FLAG_CLOCK : 0u), c.cell(ps)});
  };
  auto launch = [&](uint32_t clk, int32_t ps) {
    if (clk == KEM_NONE) return;
    for (uint32_t o : outs) out.push_back({clk, o, KEM_EDGE_KIND::LAUNCH, cellf, c.cell(ps)});
  };
  auto check = [&](uint32_t clk, uint32_t in, int32_t setup, int32_t hold, bool async) {
    if (clk == KEM_NONE || clk == in) return;
    out.push_back({clk, in, KEM_EDGE_KIND::CHECK, cellf | (async ? KEM_EDGE_FLAG_ASYNC : 0u), c.check(setup, hold)});
  };
  auto lut_delay = [&](int position) { return position >= 0 && position < 8 ? m.lut_base_ps + m.lut_step_ps * position : m.lut_carry_ps; };
  auto connected = [](const NLX_ATOM_ITERM* t) { return t && t->get_source(NLX_TRAVERSE_FLATTEN) != nullptr; };

  // An edge-delay constraint fixes the bounds of a LUT's data arcs.
  const TIMING_EDGE_DELAY* fixed = nullptr;
  if (!c.d.constraints.edge_delays.empty() && a->get_atom_type() == NLX_ATOM_TYPE_LCELL_COMB) {
    auto it = c.d.constraints.edge_delays.find(a->get_string_hpath());
    if (it != c.d.constraints.edge_delays.end()) fixed = &it->second;
  }
  switch (a->get_atom_type()) {
    case NLX_ATOM_TYPE_LCELL_COMB:
      for (const auto& [t, n] : ins) {
        const int p = t->get_port_type();
        const bool data = p >= DATAA && p <= DATAH;
        if (fixed && data) {
          std::array<int32_t, 4> d = c.cell(lut_delay(p - DATAA));
          if (fixed->max_ps >= 0) d[0] = d[2] = fixed->max_ps;
          if (fixed->min_ps >= 0) d[1] = d[3] = fixed->min_ps;
          for (uint32_t o : outs) out.push_back({n, o, KEM_EDGE_KIND::CELL, cellf, d});
          continue;
        }
        comb(n, lut_delay(data ? p - DATAA : -1), false);
      }
      break;
    case NLX_ATOM_TYPE_LOGIC_MODULE:
      for (const auto& [t, n] : ins) {
        const size_t slot = a->get_definition() ? a->get_definition()->ordered_input_slot(t->get_port_type()) : 99;
        comb(n, lut_delay(slot < 8 ? int(slot) : -1), false);
      }
      break;
    case NLX_ATOM_TYPE_LUTRAM: {
      uint32_t clk = node_of_type(LUTRAM_CLK).second;
      if (clk == KEM_NONE) clk = node_of_type(NLX_IPORT::CLK).second;
      for (const auto& [t, n] : ins) {
        if (n == clk) continue;
        const int p = t->get_port_type();
        if (p >= DATAA && p <= DATAH) comb(n, lut_delay(p - DATAA), false);
        check(clk, n, m.reg_setup_ps, m.reg_hold_ps, false);
      }
      break;
    }
    case NLX_ATOM_TYPE_FF: {
      const uint32_t clk = node_of_type(NLX_IPORT::CLK).second;
      // A register with its retiming bit set takes its clock edge later by
      // the borrow step: later out, later (and longer held) in.
      const int32_t borrow = a->get_bool_parameter_value(NLX_BOOL_PARAM_TBFF) ? m.reg_tbff_borrow_ps : 0;
      launch(clk, m.reg_clk_to_q_ps + borrow);
      for (const auto& [t, n] : ins) {
        const bool async = t->get_port_type() == SECONDARY_2;
        check(clk, n, async ? m.reg_setup_ps : m.reg_setup_ps - borrow, async ? m.reg_hold_ps : m.reg_hold_ps + borrow,
              async);
      }
      break;
    }
    case NLX_ATOM_TYPE_MAC: {
      const uint32_t clk = node_of_type(NLX_IPORT::CLK).second;
      launch(clk, m.mac_clk_to_out_ps);
      for (const auto& [t, n] : ins) check(clk, n, m.mac_setup_ps, m.mac_hold_ps, false);
      break;
    }
    case NLX_ATOM_TYPE_RAM: {
      auto [t0, c0] = node_of_type(RAM_CLK0);
      auto [t1, c1] = node_of_type(RAM_CLK1);
      if (c0 == KEM_NONE && c1 == KEM_NONE) std::tie(t0, c0) = node_of_type(NLX_IPORT::CLK);
      // Write port on CLK0, read port on CLK1; one connected clock serves both.
      uint32_t write = connected(t0) ? c0 : connected(t1) ? c1 : (c0 != KEM_NONE ? c0 : c1);
      uint32_t read = connected(t1) ? c1 : write;
      launch(read, m.ram_clk_to_out_ps);
      for (const auto& [t, n] : ins) {
        if (n == c0 || n == c1) continue;
        check(t->get_port_type() == RAM_ENA1 ? read : write, n, m.ram_setup_ps, m.ram_hold_ps, false);
      }
      break;
    }
    case NLX_ATOM_TYPE_IBUF:
      for (const auto& [t, n] : ins) {
        const NLX_ATOM_OTERM* pad = t->get_source(NLX_TRAVERSE_FLATTEN);
        const uint64_t steps = pad && pad->get_my_node()->is_io_pad()
                                   ? pad->get_my_node()->get_uint_parameter_value(NLX_UINT_PARAM_INPUT_DELAY_CHAIN)
                                   : 0;
        comb(n, m.io_buffer_ps + int32_t(std::min<uint64_t>(steps, 1000)) * m.io_delay_chain_step_ps, false);
      }
      break;
    case NLX_ATOM_TYPE_OBUF:
      for (const auto& [t, n] : ins) comb(n, m.io_buffer_ps, false);
      break;
    case NLX_ATOM_TYPE_IOPAD: {
      const uint64_t steps = std::min<uint64_t>(a->get_uint_parameter_value(NLX_UINT_PARAM_OUTPUT_DELAY_CHAIN), 1000);
      for (const auto& [t, n] : ins)
        comb(n, t->get_port_type() == PAD_FROM_OBUF ? int32_t(steps) * m.io_delay_chain_step_ps : 0, false);
      break;
    }
    case NLX_ATOM_TYPE_BOUNDARY_PORT:
      for (const auto& [t, n] : ins) comb(n, 0, false);
      break;
    case NLX_ATOM_TYPE_CLK_PULSE: {
      // The pulse follows the edge of the direct clock input; the delayed
      // copy only shapes its width.
      const uint32_t in = node_of_type(CLK_PULSE_DIRECT).second;
      if (in != KEM_NONE) comb(in, m.clock_buffer_ps, true);
      break;
    }
    case NLX_ATOM_TYPE_CLKBUF:
    case NLX_ATOM_TYPE_CLK_GATE:
    case NLX_ATOM_TYPE_SECTOR_CLK_GATE: {
      const uint32_t in = node_of_type(CLKBUF_IN).second;
      if (in != KEM_NONE) comb(in, m.clock_buffer_ps, true);
      const uint32_t ena = node_of_type(CLK_GATE_ENA).second;
      if (ena != KEM_NONE) check(in, ena, m.reg_setup_ps, m.reg_hold_ps, false);
      break;
    }
    default:
      break;  // PLLs start clocks; other atoms have no arcs
  }
}

// The atom's cell edges made as `want` says: those it has kept (their
// delays renewed), the missing added, the others removed.
void apply_cell_edges(CONTEXT& c, NLX_ATOM_ID id, const std::vector<DESIRED>& want)
{
  std::vector<KEM_EDGE*>& have = c.have;
  have.clear();
  auto it = c.d.atom_nodes.find(id);
  if (it != c.d.atom_nodes.end())
    for (uint32_t nid : it->second)
      if (KEM_NODE* n = c.nl.get_node(nid))
        for (KEM_EDGE* e : c.nl.fanin(n))
          if (e->get_kind() != KEM_EDGE_KIND::INTERCONNECT) have.push_back(e);
  std::vector<uint8_t>& used = c.used;
  used.assign(have.size(), 0);
  for (const DESIRED& w : want) {
    size_t k = 0;
    while (k < have.size() && (used[k] || have[k]->get_from_node_id() != w.from || have[k]->get_to_node_id() != w.to ||
                               have[k]->get_kind() != w.kind))
      ++k;
    if (k < have.size()) {
      used[k] = 1;
      KEM_INTERNAL::update_edge(c.nl, have[k], w.flags, w.delays);
    } else {
      KEM_INTERNAL::add_edge(c.nl, w.from, w.to, w.kind, w.flags, w.delays);
    }
  }
  for (size_t k = 0; k < have.size(); ++k)
    if (!used[k]) KEM_INTERNAL::remove_edge(c.nl, have[k]);
}

// The cell edges of an atom of a netlist built from nothing (it has none
// yet): each made as apply_cell_edges() would make it, without seeding the
// incremental passes (the whole netlist is analysed next).
void add_cell_edges(CONTEXT& c, const std::vector<DESIRED>& want)
{
  for (const DESIRED& w : want) KEM_INTERNAL::add_edge(c.nl, w.from, w.to, w.kind, w.flags, w.delays, false);
}

void rebuild_cell_edges(CONTEXT& c, NLX_ATOM_ID id, const NLX_ATOM_NODE* a)
{
  c.want.clear();
  desired_cell_edges(c, a, c.want);
  apply_cell_edges(c, id, c.want);
}

// ------------------------------------------------------------ interconnect edges

// What a build of the whole design works out for an atom before it changes
// the netlist: its cell edges and the delays of its connections in (each
// with its sink), in the order rebuild_fanin() times them. Worked out on
// several threads (reading the design, the routing and the device only);
// the edges are then made in the atom order on one.
struct KNOWN_CONNECTION {
  const NLX_ATOM_ITERM* sink = nullptr;
  uint32_t from = KEM_NONE;  // the driver's node
  uint32_t to = KEM_NONE;    // the sink's node
  IC_RESULT delay;
};
struct ATOM_EDGES {
  std::vector<DESIRED> cell;
  std::vector<KNOWN_CONNECTION> fanin;
};

// The driver's node of `t`'s interconnect edge (KEM_NONE: none), as
// rebuild_fanin() takes it.
uint32_t fanin_from(const CONTEXT& c, const NLX_ATOM_OTERM* driver)
{
  uint32_t from = c.node_of(driver);
  if (from != KEM_NONE && c.nl.get_node(from)->may_be_input_port()) from = KEM_NONE;
  return from;
}

void derive_atom_edges(const CONTEXT& c, const NLX_ATOM_NODE* a, ATOM_EDGES& out)
{
  desired_cell_edges(c, a, out.cell);
  for (NLX_ATOM_ITERM* t : a->input_slots()) {
    const uint32_t nid = c.node_of(t);
    if (nid == KEM_NONE) continue;
    const NLX_ATOM_OTERM* driver = t->get_source(NLX_TRAVERSE_FLATTEN);
    const uint32_t from = fanin_from(c, driver);
    if (from == KEM_NONE) continue;
    out.fanin.push_back({t, from, nid, ic_delay(c, driver, t, c.nl.get_node(nid)->get_flags())});
  }
}

// The edges of every atom of `work` derived side by side, when a build of
// the whole design is large enough to pay for the threads (at least ini
// kem_build_threads_least_atoms atoms, 4096; ini kem_build_threads: 0 takes
// the process's worker threads, 1 derives them on the way as before); empty
// otherwise.
std::vector<ATOM_EDGES> derive_edges_in_parallel(const CONTEXT& c,
                                                 const std::vector<std::pair<NLX_ATOM_ID, NLX_ATOM_NODE*>>& work)
{
  const int asked = cfg_get_int_value("kem_build_threads", 0);
  const size_t least = size_t(std::max<int64_t>(1, cfg_get_int_value("kem_build_threads_least_atoms", 4096)));
  unsigned threads = asked > 0 ? unsigned(std::min(asked, 64)) : gen_worker_thread_count();
  threads = unsigned(std::min<size_t>(threads, work.size()));
  if (!c.everything || work.size() < least || threads <= 1) return {};
  // Runs of atoms taken in turn: a few per thread and at most 512 atoms.
  const size_t chunk = std::clamp<size_t>(work.size() / (size_t(threads) * 8), 1, 512);
  std::vector<ATOM_EDGES> out(work.size());
  std::atomic<size_t> next{0};
  // What a worker threw (an allocation that failed) is thrown again on the
  // building thread after the join, as the build on one thread would.
  std::mutex failed_lock;
  std::exception_ptr failed;
  auto run = [&] {
    try {
      for (;;) {
        const size_t first = next.fetch_add(chunk);
        if (first >= work.size()) return;
        for (size_t i = first; i < std::min(work.size(), first + chunk); ++i)
          if (work[i].second) derive_atom_edges(c, work[i].second, out[i]);
      }
    } catch (...) {
      next = work.size();
      const std::lock_guard<std::mutex> hold(failed_lock);
      if (!failed) failed = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run);
  run();
  for (std::thread& t : pool) t.join();
  if (failed) std::rethrow_exception(failed);
  return out;
}

// `known`: the delay of this connection worked out before (or null).
void set_ic_edge(CONTEXT& c, KEM_EDGE* keep, uint32_t from, uint32_t to, const NLX_ATOM_OTERM* driver,
                 const NLX_ATOM_ITERM* sink, const IC_RESULT* known = nullptr)
{
  const KEM_NODE* sn = c.nl.get_node(to);
  ++c.d.stats.connections_timed;
  IC_RESULT r = known ? *known : ic_delay(c, driver, sink, sn->get_flags());
  if (keep)
    KEM_INTERNAL::update_edge(c.nl, keep, r.flags, r.delays);
  else
    KEM_INTERNAL::add_edge(c.nl, from, to, KEM_EDGE_KIND::INTERCONNECT, r.flags, r.delays);
}

// `known`: the atom's connections in with their delays worked out before
// (derive_atom_edges), or null.
void rebuild_fanin(CONTEXT& c, const NLX_ATOM_NODE* a, const std::vector<KNOWN_CONNECTION>* known = nullptr)
{
  size_t next_known = 0;
  for (NLX_ATOM_ITERM* t : a->input_slots()) {
    const uint32_t nid = c.node_of(t);
    if (nid == KEM_NONE) continue;
    const NLX_ATOM_OTERM* driver = t->get_source(NLX_TRAVERSE_FLATTEN);
    const uint32_t from = fanin_from(c, driver);
    KEM_EDGE* keep = nullptr;
    std::vector<KEM_EDGE*> drop;
    for (KEM_EDGE* e : c.nl.fanin(c.nl.get_node(nid))) {
      if (e->get_kind() != KEM_EDGE_KIND::INTERCONNECT) continue;
      if (!keep && e->get_from_node_id() == from)
        keep = e;
      else
        drop.push_back(e);
    }
    for (KEM_EDGE* e : drop) KEM_INTERNAL::remove_edge(c.nl, e);
    if (from == KEM_NONE) continue;
    const IC_RESULT* delay = nullptr;
    if (known && next_known < known->size() && (*known)[next_known].sink == t) delay = &(*known)[next_known++].delay;
    set_ic_edge(c, keep, from, nid, driver, t, delay);
  }
}

// The connections in of an atom of a netlist built from nothing, worked out
// before (derive_atom_edges): its inputs have no interconnect edge yet, so
// each edge is made as rebuild_fanin() would make it, without looking up
// the nodes and drivers again (nor seeding the incremental passes).
void add_fanin(CONTEXT& c, const std::vector<KNOWN_CONNECTION>& known)
{
  for (const KNOWN_CONNECTION& k : known) {
    ++c.d.stats.connections_timed;
    KEM_INTERNAL::add_edge(c.nl, k.from, k.to, KEM_EDGE_KIND::INTERCONNECT, k.delay.flags, k.delay.delays, false);
  }
}

void rebuild_fanout(CONTEXT& c, const NLX_ATOM_NODE* a)
{
  for (NLX_ATOM_OTERM* o : a->output_slots()) {
    const uint32_t from = c.node_of(o);
    if (from == KEM_NONE) continue;
    boost::unordered_flat_map<uint32_t, KEM_EDGE*> have;
    for (KEM_EDGE* e : c.nl.fanout(c.nl.get_node(from)))
      if (e->get_kind() == KEM_EDGE_KIND::INTERCONNECT) have.emplace(e->get_to_node_id(), e);
    boost::unordered_flat_set<uint32_t> seen;
    for (NLX_ATOM_ITERM* t : o->fanout(NLX_TRAVERSE_FLATTEN, true)) {
      if (t->get_source(NLX_TRAVERSE_FLATTEN) != o) continue;
      const uint32_t to = c.node_of(t);
      if (to == KEM_NONE || !seen.insert(to).second) continue;
      auto h = have.find(to);
      if (h != have.end()) {
        set_ic_edge(c, h->second, from, to, o, t);
        have.erase(h);
        continue;
      }
      // The sink's old driver edge gives way.
      std::vector<KEM_EDGE*> drop;
      for (KEM_EDGE* e : c.nl.fanin(c.nl.get_node(to)))
        if (e->get_kind() == KEM_EDGE_KIND::INTERCONNECT) drop.push_back(e);
      for (KEM_EDGE* e : drop) KEM_INTERNAL::remove_edge(c.nl, e);
      set_ic_edge(c, nullptr, from, to, o, t);
    }
    std::vector<KEM_EDGE*> rest;
    for (auto& [to, e] : have) rest.push_back(e);
    std::sort(rest.begin(), rest.end(), [](const KEM_EDGE* x, const KEM_EDGE* y) { return x->get_id() < y->get_id(); });
    for (KEM_EDGE* e : rest) KEM_INTERNAL::remove_edge(c.nl, e);
  }
}

// The connections whose routes changed: those into the atoms named, and
// those whose sink records hang below the records named (walked down as the
// records stand now; a record no longer in use holds no path). Their sink
// atoms' connections in are derived again, unless the atom was rebuilt
// whole (`rebuilt`, ascending).
void retime_routed_sinks(CONTEXT& c, const std::vector<int32_t>& records, std::vector<NLX_ATOM_ID> sinks,
                         const std::vector<NLX_ATOM_ID>& rebuilt)
{
  const NLX_RE_ROUTING& rt = c.design.routing();
  if (!records.empty()) {
    // A named record below another is walked from its own entry.
    std::vector<int32_t> stack;
    int32_t steps = 0;
    for (int32_t r : records) {
      if (!rt.is_used_record(r)) continue;
      stack.assign(1, r);
      while (!stack.empty()) {
        const int32_t x = stack.back();
        stack.pop_back();
        // More steps than records: the links hold a cycle.
        if (++steps > rt.record_count()) break;
        if (rt.is_port_record(x))
          if (const NLX_ATOM_TERM* t = rt.get_port_term(rt.raw_element(x)); t && t->is_input() && t->get_my_node())
            sinks.push_back(t->get_my_node()->get_id());
        for (int32_t k = rt.raw_first_child(x); k != -1; k = rt.raw_next_sibling(k))
          if (!std::binary_search(records.begin(), records.end(), k)) stack.push_back(k);
      }
    }
  }
  std::sort(sinks.begin(), sinks.end());
  sinks.erase(std::unique(sinks.begin(), sinks.end()), sinks.end());
  // A row clock's delay setting reads a clock pin's route: its arrival is
  // evaluated again when the route changed.
  const bool rowclocks = !c.design.rowclock_delays().empty();
  for (NLX_ATOM_ID id : sinks) {
    if (std::binary_search(rebuilt.begin(), rebuilt.end(), id) || !c.d.atom_nodes.count(id)) continue;
    const NLX_ATOM_NODE* a = find_timed_atom(c, id);
    if (!a) continue;
    rebuild_fanin(c, a);
    if (rowclocks)
      for (const NLX_ATOM_ITERM* t : a->input_slots())
        if (const uint32_t n = c.node_of(t); n != KEM_NONE && (c.nl.get_node(n)->get_flags() & KEM_NODE_FLAG_CLOCK_PIN))
          c.d.arrival_seeds.push_back(n);
  }
}

}  // namespace

RGV_DELAY kem_routing_element_delay(const KEM_NETLIST& kem, uint32_t element)
{
  const DEV_DEVICE* dev = kem.get_design().device();
  const DEV_DIE_INFO* die = dev ? dev->get_die_info() : nullptr;
  if (!die || !die->get_route_info() || element == DEV_ILLEGAL_GLOBAL_ID) return RGV_DELAY{};
  const RGV_ROUTE_GRAPH& g = die->get_route_info()->get_route_graph();
  const uint32_t node = dev_node_from_gid(element);
  if (node >= g.size()) return RGV_DELAY{};
  return timing_element_delay(g, node, kem.get_corner_manager()->get_current_corner()->get_scale_percent());
}

uint32_t kem_term_flags(const NLX_ATOM_NODE* a, const NLX_ATOM_TERM* t, bool top)
{
  using namespace NLX_IPORT;
  uint32_t f = t->is_input() ? KEM_NODE_FLAG_INPUT_PORT : 0u;
  const uint16_t type = a->get_atom_type();
  if (a->is_io() || (a->is_port() && top)) f |= KEM_NODE_FLAG_IO;
  if (t->is_input()) {
    const uint16_t p = t->get_port_type();
    bool clock = false;
    switch (type) {
      case NLX_ATOM_TYPE_FF:
      case NLX_ATOM_TYPE_MAC: clock = p == NLX_IPORT::CLK; break;
      case NLX_ATOM_TYPE_RAM: clock = p == RAM_CLK0 || p == RAM_CLK1 || p == NLX_IPORT::CLK; break;
      case NLX_ATOM_TYPE_LUTRAM: clock = p == LUTRAM_CLK || p == NLX_IPORT::CLK; break;
      case NLX_ATOM_TYPE_PLL: clock = p == PLL_REFCLK; break;
      default: break;
    }
    if (clock) f |= KEM_NODE_FLAG_CLOCK_PIN;
    if (is_clock_carrier(type) && p == CLKBUF_IN) f |= KEM_NODE_FLAG_CLOCK_THROUGH_IN;
    if (type == NLX_ATOM_TYPE_CLK_PULSE && (p == CLK_PULSE_DIRECT || p == CLK_PULSE_DELAY))
      f |= KEM_NODE_FLAG_CLOCK_THROUGH_IN;
  } else if (is_clock_carrier(type)) {
    f |= KEM_NODE_FLAG_CLOCK_THROUGH_OUT;
    if (type == NLX_ATOM_TYPE_CLK_PULSE) f |= KEM_NODE_FLAG_GENERATED_CLOCK;
  }
  return f;
}

bool kem_canonical_less(const KEM_NODE* a, const KEM_NODE* b)
{
  if (a->get_atom_id() != b->get_atom_id()) return a->get_atom_id() < b->get_atom_id();
  if (a->may_be_input_port() != b->may_be_input_port()) return a->may_be_input_port();
  const NLX_ATOM_TERM* ta = a->get_term();
  const NLX_ATOM_TERM* tb = b->get_term();
  const size_t sa = ta->get_my_node()->get_slot(ta), sb = tb->get_my_node()->get_slot(tb);
  if (sa != sb) return sa < sb;
  if (ta->get_port_type() != tb->get_port_type()) return ta->get_port_type() < tb->get_port_type();
  return ta->get_literal_index() < tb->get_literal_index();
}

void kem_process_taints(KEM_NETLIST& nl)
{
  KEM_NETLIST_DATA& d = nl.data();
  bool everything = false, names = false;
  std::vector<int32_t> route_records;
  std::vector<NLX_ATOM_ID> sinks;
  d.taint.take_pending_connections(&route_records, &sinks);
  std::vector<NLX_ATOM_ID> ids = d.taint.take_pending(&everything, &names);
  if (names) {
    d.names_dirty = true;
    d.domains_dirty = true;
    d.maps_valid = false;
  }
  if (!everything && ids.empty() && route_records.empty() && sinks.empty()) {
    d.taint.mark_reflected();
    return;
  }
  CONTEXT c{nl, d, nl.get_design(), d.model, nullptr, 100, {}, false};
  if (const DEV_DEVICE* dev = c.design.device()) {
    c.die = dev->get_die_info();
    // The graph is obtained here, by the first timing build of the process
    // (its time falls in that step), unless another thread is building it
    // right now: then only what reads it waits for it.
    if (c.die && !c.die->get_rgv_die_info()->is_route_graph_being_built()) (void)c.die->get_route_info();
    if (dev->get_num_dies() > 1) c.kora = dev->get_kora();
  }
  c.pct = nl.get_corner_manager()->get_current_corner()->get_scale_percent();
  c.netlists = c.design.all_netlists();
  c.everything = everything;

  std::vector<std::pair<NLX_ATOM_ID, NLX_ATOM_NODE*>> work;
  if (everything) {
    boost::unordered_flat_set<NLX_ATOM_ID> seen;
    const NLX_ATOM_NETLIST* top = &c.design.netlist();
    for (NLX_ATOM_NODE* a : c.design.netlist().nodes(NLX_TRAVERSE_FLATTEN, false, true)) {
      if (!timed_kind(a, a->get_parent_netlist() == top) || !seen.insert(a->get_id()).second) continue;
      work.emplace_back(a->get_id(), a);
    }
    std::vector<NLX_ATOM_ID> stale;
    for (const auto& [id, v] : d.atom_nodes)
      if (!seen.count(id)) stale.push_back(id);
    std::sort(stale.begin(), stale.end());
    for (NLX_ATOM_ID id : stale) work.emplace_back(id, nullptr);
    d.need_full = true;
    d.need_relevel = true;
  } else {
    for (NLX_ATOM_ID id : ids) work.emplace_back(id, find_timed_atom(c, id));
  }
  for (const auto& [id, a] : work)
    if (a || d.atom_nodes.count(id)) ++d.stats.atoms_rebuilt;
  d.maps_valid = false;
  d.domains_dirty = true;

  for (const auto& [id, a] : work) remove_stale_nodes(c, id, a);
  const bool from_nothing = everything && d.term_to_node.empty();
  c.from_nothing = from_nothing;
  if (from_nothing) {
    // A netlist built from nothing: its maps take every node at once.
    size_t terms = 0, nodes = 0;
    for (const auto& [id, a] : work) {
      if (!a) continue;
      terms += a->input_slots().size() + a->output_slots().size();
      for (const NLX_ATOM_ITERM* t : a->input_slots()) nodes += t != nullptr;
      for (const NLX_ATOM_OTERM* t : a->output_slots()) nodes += t != nullptr;
    }
    d.term_to_node.reserve(terms);
    d.atom_nodes.reserve(work.size());
    // A node per term there: the per-node state sized once instead of
    // doubling (each step moved every node's arrival and required tags),
    // with room for the nodes later edits make (a rebuilt atom's nodes take
    // new ids): the first of them doubled the whole state, robot_rl's merge
    // 28 MB moved and faulted in for a few hundred nodes.
    KEM_INTERNAL::reserve_state(nl, size_t(nl.get_node_count()) + nodes + KEM_INTERNAL::state_room(nodes));
  }
  for (const auto& [id, a] : work)
    if (a) ensure_nodes(c, id, a);
  // The nodes are all there: a build of the whole design works out its
  // edges on threads first (the same edges, made in the same order).
  const std::vector<ATOM_EDGES> derived = derive_edges_in_parallel(c, work);
  for (size_t i = 0; i < work.size(); ++i) {
    const auto& [id, a] = work[i];
    if (!a) continue;
    if (derived.empty()) {
      rebuild_cell_edges(c, id, a);
      rebuild_fanin(c, a);
    } else {
      if (from_nothing) {
        add_cell_edges(c, derived[i].cell);
        add_fanin(c, derived[i].fanin);
      } else {
        apply_cell_edges(c, id, derived[i].cell);
        rebuild_fanin(c, a, &derived[i].fanin);
      }
    }
    if (!everything) rebuild_fanout(c, a);
  }
  if (!everything) retime_routed_sinks(c, route_records, std::move(sinks), ids);
  d.taint.mark_reflected();
}
