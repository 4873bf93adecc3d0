// Invalidate-then-recompute: edits reach the timing netlist through the
// change hooks; a query brings it up to date, and the result always equals a
// timing netlist built from scratch.
#include <fmt/format.h>
#include <map>
#include <random>

#include "cfg/cfg.h"
#include "lur/lur.h"
#include "msg/msg.h"
#include "nlx/nlx_iterators.h"
#include "timing_test_util.h"

namespace {

// Keeps one timing netlist alive through runs of random edits and compares it with one built from
// scratch. A test edits the design, the routing or the constraints, lets update_timing or a query
// bring the kept netlist up to date, and calls compare, which returns the first difference as text
// or an empty string. Where a WIV_CHANGE_TRACKER is declared, it comes before the edits it has to
// pass on. Equality alone would also hold if each update started over, so tests read
// get_last_update_stats too and demand that enough of the work was partial.
TIMING_CONSTRAINTS two_clocks()
{
  TIMING_CONSTRAINTS t;
  t.clocks["clkA"] = {1000, std::nullopt};
  t.clocks["clkB"] = {1300, 20};
  return t;
}

// Everything a caller can read, per term and per design, compared by names.
std::string compare(KEM_NETLIST& inc, KEM_NETLIST& full, NLX_DESIGN& design)
{
  // Live counts come first: a node or edge left behind by an edit shows here even when no term
  // leads to it any more.
  if (inc.get_live_node_count() != full.get_live_node_count())
    return fmt::format("{} nodes, fresh {}", inc.get_live_node_count(), full.get_live_node_count());
  if (inc.get_live_edge_count() != full.get_live_edge_count())
    return fmt::format("{} edges, fresh {}", inc.get_live_edge_count(), full.get_live_edge_count());
  // The traversal is flattened, so atoms inside boxes are compared as well as those at the top.
  for (NLX_ATOM_NODE* a : design.netlist().nodes(NLX_TRAVERSE_FLATTEN, false, true)) {
    std::vector<NLX_ATOM_TERM*> terms;
    for (NLX_ATOM_TERM* t : a->iterms()) terms.push_back(t);
    for (NLX_ATOM_TERM* t : a->oterms()) terms.push_back(t);
    for (NLX_ATOM_TERM* t : terms) {
      KEM_NODE* ni = inc.get_kem_node_from_term(t);
      KEM_NODE* nf = full.get_kem_node_from_term(t);
      // A term may have no node, but then it must have none in both netlists.
      if (!ni || !nf) {
        if (ni != nf) return fmt::format("node of a term of {} in one netlist only", a->get_string_hpath());
        continue;
      }
      const std::string name = nf->get_name();
      if (ni->get_name() != name) return fmt::format("{} is named {}", name, ni->get_name());
      if (ni->get_flags() != nf->get_flags())
        return fmt::format("{}: flags 0x{:x}, fresh 0x{:x}", name, ni->get_flags(), nf->get_flags());
      // Ids may differ between a netlist grown by edits and a fresh one, so values from the two
      // are matched by name.
      if (by_name(sta_get_node_wns_map(ni)) != by_name(sta_get_node_wns_map(nf)))
        return fmt::format("{}: setup slacks differ", name);
      // The node's worst setup slack, read without the map, is the least of
      // the map's domains.
      int32_t least = STA_NO_SLACK;
      // The first domain replaces STA_NO_SLACK and later ones can only lower it: slacks 40, -5 and
      // 12 leave -5. A node without domains keeps STA_NO_SLACK, and both ways of reading the worst
      // slack below must then return that too.
      for (const auto& [domain, values] : sta_get_node_wns_map(ni))
        if (least == STA_NO_SLACK || values.worst_slack < least) least = values.worst_slack;
      if (sta_get_node_worst_setup_slack(ni) != least)
        return fmt::format("{}: worst setup slack {}, least of its domains {}", name,
                           sta_get_node_worst_setup_slack(ni), least);
      if (const int32_t read = STA_SLACK_READER(inc).worst_setup_slack(ni); read != least)
        return fmt::format("{}: worst setup slack read {}, least of its domains {}", name, read, least);
      // The same per domain, read without the map.
      std::vector<STA_DOMAIN_SLACK> slacks;
      STA_SLACK_READER(inc).slacks(ni, slacks);
      // Both maps are filled from inc, so clock ids can be compared directly. emplace refuses a
      // key it already has, which is how a domain listed twice is noticed; plain assignment would
      // hide it.
      std::map<int32_t, int32_t> listed, mapped;
      for (const STA_DOMAIN_SLACK& s : slacks)
        if (!listed.emplace(s.domain, s.worst_slack).second)
          return fmt::format("{}: domain {} listed twice", name, s.domain);
      for (const auto& [domain, values] : sta_get_node_wns_map(ni)) mapped[domain.clock_id] = values.worst_slack;
      if (listed != mapped) return fmt::format("{}: slacks per domain differ from the map's", name);
      if (sta_get_node_worst_hold_slack(ni) != sta_get_node_worst_hold_slack(nf))
        return fmt::format("{}: hold slack {}, fresh {}", name, sta_get_node_worst_hold_slack(ni),
                           sta_get_node_worst_hold_slack(nf));
      if (sta_get_clock_arrival(ni) != sta_get_clock_arrival(nf)) return fmt::format("{}: clock arrival differs", name);
      if (!t->is_input()) continue;
      const KEM_EDGE* ei = inc.get_ic_edge_to_iterm(static_cast<NLX_ATOM_ITERM*>(t));
      const KEM_EDGE* ef = full.get_ic_edge_to_iterm(static_cast<NLX_ATOM_ITERM*>(t));
      if (!ei || !ef) {
        if (ei != ef) return fmt::format("{}: interconnect edge in one netlist only", name);
        continue;
      }
      if (ei->get_4_delays() != ef->get_4_delays() || ei->get_flags() != ef->get_flags())
        return fmt::format("{}: interconnect {} flags 0x{:x}, fresh {} flags 0x{:x}", name, ei->get_max_delay(),
                           ei->get_flags(), ef->get_max_delay(), ef->get_flags());
      // Two drivers can give equal delays, so the source is compared too; otherwise an edge left
      // at its old driver could pass.
      if (ei->get_from_node()->get_name() != ef->get_from_node()->get_name())
        return fmt::format("{}: driven by {}, fresh {}", name, ei->get_from_node()->get_name(), ef->get_from_node()->get_name());
    }
  }
  auto design_map = [](const WIV_INCR_WNS_MAP& m) {
    std::map<std::string, WIV_INCR_DOMAIN_VALUES> r;
    for (const auto& [d, v] : m) r[d.name] = v;
    return r;
  };
  if (design_map(sta_get_wns_map(&inc)) != design_map(sta_get_wns_map(&full))) return "design setup maps differ";
  if (design_map(sta_get_hold_wns_map(&inc)) != design_map(sta_get_hold_wns_map(&full))) return "design hold maps differ";
  STA_GET_TIMING_PATHS_PARAMS p;
  p.npaths = 8;
  auto pi = sta_get_timing_paths(inc, p), pf = sta_get_timing_paths(full, p);
  if (pi->size() != pf->size()) return "path counts differ";
  // Paths are compared by position, so paths of equal slack must also come in the same order in
  // both netlists.
  for (size_t i = 0; i < pi->size(); ++i) {
    const STA_PATH &a = (*pi)[i], &b = (*pf)[i];
    if (a.slack != b.slack || a.dst_node->get_name() != b.dst_node->get_name() || a.src_clk_name != b.src_clk_name ||
        a.arcs.size() != b.arcs.size())
      return fmt::format("path {} differs: {} at {}, fresh {} at {}", i, a.slack, a.dst_node->get_name(), b.slack,
                         b.dst_node->get_name());
  }
  std::vector<std::string> ci, cf;
  WIV_CLOCK_UTIL ui(&inc), uf(&full);
  for (int32_t id : ui.get_clock_ids()) ci.push_back(fmt::format("{}:{}", ui.get_clock_name(id), ui.get_period(id)));
  for (int32_t id : uf.get_clock_ids()) cf.push_back(fmt::format("{}:{}", uf.get_clock_name(id), uf.get_period(id)));
  // The order of the clock ids may depend on the edits made, so the name and period texts are
  // sorted before they are compared.
  std::sort(ci.begin(), ci.end());
  std::sort(cf.begin(), cf.end());
  if (ci != cf) return "clock lists differ";
  return "";
}

// Builds 24 pairs of a LUT feeding a register, over eight columns and rows 0, 2 and 4. A LUT reads
// only registers made before it, so the circuit starts without combinational loops and the first
// LUT has no connected input. Pairs 4, 9, 14 and 19 are clocked by clkB through gbuf, the others
// by clkA, so paths can cross between domains. Pair 9, for instance, gets column LAB_COLUMNS[1] =
// 2 and row (9 / 8) * 2 = 2.
class timing_incremental : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(fx.ok()) << fx.error();
    clk_a = add_port(fx, "clkA");
    clk_b = add_port(fx, "clkB");
    buf = fx.add_atom(NLX_ATOM_TYPE_CLKBUF, "gbuf");
    fx.connect(clk_b, buf, NLX_IPORT::CLKBUF_IN);
    for (int i = 0; i < 24; ++i) {
      NLX_ATOM_NODE* lut = fx.add_lut(fmt::format("p{}|lut", i), 4);
      NLX_ATOM_NODE* reg = fx.add_ff(fmt::format("p{}|q", i));
      const int x = LAB_COLUMNS[size_t(i) % 8], y = (i / 8) * 2;
      EXPECT_EQ(fx.place(lut, fmt::format("X{}_Y{}_N0", x, y)), "");
      EXPECT_EQ(fx.place(reg, fmt::format("X{}_Y{}_N1", x, y)), "");
      fx.connect(lut, reg, NLX_IPORT::D);
      fx.connect(i % 5 == 4 ? buf : clk_a, reg, NLX_IPORT::CLK);
      // regs holds only earlier registers here, since the new one is appended at the end of the
      // loop body. Input DATAD is left open, and two inputs may draw the same register.
      for (int k = 0; k < 3 && !regs.empty(); ++k)
        fx.connect(regs[rng() % regs.size()], lut, uint16_t(NLX_IPORT::DATAA + k));
      luts.push_back(lut);
      regs.push_back(reg);
    }
    // Tries to route about half of the connected LUT inputs, so that routed and unrouted
    // connections are both present from the start.
    for (NLX_ATOM_NODE* a : luts)
      for (NLX_ATOM_ITERM* t : a->iterms())
        if (t->get_source() && rng() % 2) fx.route_connection(t, 3);
  }

  std::vector<NLX_ATOM_ITERM*> live_sinks()
  {
    std::vector<NLX_ATOM_ITERM*> out;
    for (NLX_ATOM_NODE* a : fx.netlist().raw_nodes())
      for (NLX_ATOM_ITERM* t : a->iterms())
        if (t->get_source()) out.push_back(t);
    return out;
  }
  template <class T>
  T pick(const std::vector<T>& v)
  {
    // v must not be empty: a remainder by a size of zero is undefined.
    return v[rng() % v.size()];
  }
  // luts and regs keep their deleted atoms, which undelete may bring back, so a step filters them
  // out before it draws.
  std::vector<NLX_ATOM_NODE*> live(const std::vector<NLX_ATOM_NODE*>& v)
  {
    std::vector<NLX_ATOM_NODE*> out;
    for (NLX_ATOM_NODE* a : v)
      if (!a->is_deleted()) out.push_back(a);
    return out;
  }

  static constexpr int LAB_COLUMNS[8] = {1, 2, 3, 5, 6, 7, 8, 9};
  NLX_FIXTURE fx{"ZX1S"};
  // Each test gets a new fixture object, so it starts from this seed and not from where the test
  // before it stopped.
  std::mt19937 rng{7};
  NLX_ATOM_NODE *clk_a = nullptr, *clk_b = nullptr, *buf = nullptr;
  std::vector<NLX_ATOM_NODE*> luts, regs;
};

TEST_F(timing_incremental, IncrementalResultEqualsAFullAnalysisAfterEveryEdit)
{
  KEM_NETLIST kem(fx.design(), two_clocks());
  WIV_CHANGE_TRACKER tracker(&kem);
  std::vector<NLX_ATOM_NODE*> deleted;
  size_t incremental = 0, with_loops = 0, maps_incremental = 0;
  const int steps = 800;
  for (int step = 0; step < steps; ++step) {
    std::string what;
    // The ranges out of 40 weight the edits: 10 moves, 6 routes, 4 unroutes, 6 reconnections, 2
    // disconnections, 4 clock changes, 4 deletions or returns, 2 new registers, 1 for loops and 1
    // for the corner.
    const int op = int(rng() % 40);
    if (op < 10) {  // move
      std::vector<NLX_ATOM_NODE*> all = live(rng() % 2 ? luts : regs);
      NLX_ATOM_NODE* a = pick(all);
      // LUTs take sites that are multiples of 3 and registers one of the two sites after them:
      // with 7 drawn, a LUT goes to N21 and a register to N22 or N23.
      const int z = a->is_ff() ? int(rng() % 20) * 3 + 1 + int(rng() % 2) : int(rng() % 20) * 3;
      const std::string loc = rng() % 10 == 0 ? "" : fmt::format("X{}_Y{}_N{}", LAB_COLUMNS[rng() % 8], rng() % 8, z);
      what = fmt::format("move {} to {}", a->get_string_hpath(), loc.empty() ? "nowhere" : loc);
      // The result of place is not checked in this step: whatever the edit leaves behind, the two
      // netlists must agree on it.
      if (loc.empty())
        fx.place(a, NLX_LOCATION_UNPLACED);
      else
        fx.place(a, loc);
    } else if (op < 16) {  // route
      NLX_ATOM_ITERM* t = pick(live_sinks());
      what = fmt::format("route into {}", t->get_my_node()->get_string_hpath());
      fx.route_connection(t, 3);
    } else if (op < 20) {  // unroute
      NLX_ATOM_ITERM* t = pick(live_sinks());
      what = fmt::format("unroute {}", t->get_my_node()->get_string_hpath());
      NLX_RE_ROUTING_MODIFIER mod(fx.routing(), "unroute");
      mod.erase(t);
    } else if (op < 26) {  // reconnect a LUT input (now and then from a LUT)
      NLX_ATOM_NODE* lut = pick(live(luts));
      NLX_ATOM_ITERM* t = lut->get_input_term(rng() % 4);
      // One time in six the source is a LUT, which can close a combinational loop, even of a LUT
      // onto itself.
      NLX_ATOM_NODE* src = rng() % 6 == 0 ? pick(live(luts)) : pick(live(regs));
      what = fmt::format("connect {} to {}", src->get_string_hpath(), lut->get_string_hpath());
      nlx_connect(t, out(src));
    } else if (op < 28) {  // disconnect
      NLX_ATOM_ITERM* t = pick(live_sinks());
      what = fmt::format("disconnect {}", t->get_my_node()->get_string_hpath());
      nlx_disconnect(t);
    } else if (op < 32) {  // clocks
      NLX_ATOM_NODE* r = pick(live(regs));
      NLX_ATOM_ITERM* c = in(r, NLX_IPORT::CLK);
      // Case 3 changes the input of the clock buffer, so the registers behind it change clock
      // together without an edit at their own pins.
      const int k = int(rng() % 5);
      what = fmt::format("clock {} case {}", r->get_string_hpath(), k);
      if (k == 0)
        nlx_disconnect(c);
      else if (k == 1)
        nlx_connect(c, out(clk_a));
      else if (k == 2)
        nlx_connect(c, out(buf));
      else if (k == 3)
        nlx_connect(in(buf, NLX_IPORT::CLKBUF_IN), out(rng() % 2 ? clk_a : clk_b));
      else
        nlx_connect(c, out(pick(live(luts))));  // a gated clock: a new domain
    } else if (op < 36) {  // delete / undelete
      // The latest deletion is undone first. Deleting needs at least four live atoms of the kind,
      // so neither live(luts) nor live(regs) runs empty and pick has something to draw from. A
      // step that gives up here skips the update and the comparison.
      if (!deleted.empty() && rng() % 2) {
        NLX_ATOM_NODE* a = deleted.back();
        deleted.pop_back();
        what = fmt::format("undelete {}", a->get_string_hpath());
        fx.netlist().undelete_node(a);
      } else {
        std::vector<NLX_ATOM_NODE*> all = live(rng() % 2 ? luts : regs);
        if (all.size() < 4) continue;
        NLX_ATOM_NODE* a = pick(all);
        what = fmt::format("delete {}", a->get_string_hpath());
        fx.netlist().delete_node(a);
        deleted.push_back(a);
      }
    } else if (op < 38) {  // a new register fed by a LUT, feeding another LUT
      NLX_ATOM_NODE* r = fx.add_ff(fmt::format("new{}", step));
      fx.place(r, fmt::format("X{}_Y{}_N{}", LAB_COLUMNS[rng() % 8], rng() % 8, 3 * int(rng() % 20) + 2));
      fx.connect(pick(live(luts)), r, NLX_IPORT::D);
      fx.connect(clk_a, r, NLX_IPORT::CLK);
      nlx_connect(pick(live(luts))->get_input_term(rng() % 4), out(r));
      regs.push_back(r);
      what = "new register";
    } else if (op < 39) {  // a combinational loop between two LUTs, or all LUT-to-LUT connections gone
      // The two LUTs drawn may be the same one, which then loops onto itself. The other half cuts
      // the connections between LUTs, so loops also go away again and the netlist has to return to
      // the state without them.
      if (rng() % 2) {
        NLX_ATOM_NODE* a = pick(live(luts));
        NLX_ATOM_NODE* b = pick(live(luts));
        nlx_connect(a->get_input_term(rng() % 4), out(b));
        nlx_connect(b->get_input_term(rng() % 4), out(a));
        what = fmt::format("loop {} {}", a->get_string_hpath(), b->get_string_hpath());
      } else {
        for (NLX_ATOM_NODE* a : live(luts))
          for (NLX_ATOM_ITERM* t : a->iterms())
            if (t->get_source() && t->get_source()->get_my_node()->is_lcell_comb()) nlx_disconnect(t);
        what = "no LUT-to-LUT connections";
      }
    } else {  // corner
      KEM_CORNER_MANAGER* cm = kem.get_corner_manager();
      // This is the one edit that touches neither the design nor its routing; it changes which
      // delays the kept netlist uses.
      cm->change_corner(cm->corners()[rng() % 2].get());
      what = fmt::format("corner {}", cm->get_current_corner()->get_name());
    }
    kem.update_timing();
    // The stats describe the last update, so the flag is read right after it.
    if (!kem.get_last_update_stats().full) ++incremental;
    // An id below get_edge_count may have no edge, hence the null test. An edge for which
    // is_for_wiv is false is taken as the sign of a loop, and one is enough to count the step.
    for (uint32_t id = 0; id < kem.get_edge_count(); ++id)
      if (const KEM_EDGE* e = kem.get_edge(id); e && !e->is_for_wiv()) {
        ++with_loops;
        break;
      }
    KEM_NETLIST fresh(fx.design(), two_clocks());
    // The fresh netlist has to be moved to the corner now in use by kem. It is looked up by name,
    // because each netlist has corner objects of its own.
    fresh.get_corner_manager()->change_corner(fresh.get_corner_manager()->find_corner(
        kem.get_corner_manager()->get_current_corner()->get_name()));
    const std::string diff = compare(kem, fresh, fx.design());
    ASSERT_EQ(diff, "") << "step " << step << ": " << what;
    // Read after compare, because it is compare that asks for the design maps; before it, the flag
    // would still tell of an earlier step's maps.
    if (!kem.get_last_update_stats().map_full) ++maps_incremental;
  }
  // With 800 steps, more than 266 updates must have been partial; otherwise the equality above
  // would say little about incremental work.
  EXPECT_GT(incremental, size_t(steps / 3)) << "most updates recompute only the affected cone";
  EXPECT_GT(maps_incremental, size_t(steps / 3)) << "most design maps take again only the endpoints touched";
  EXPECT_GT(with_loops, 0u) << "combinational loops came and went";
}

// A netlist built from nothing keeps room for the nodes later edits make
// (new atoms, atoms rebuilt): the first of them does not move the whole
// per-node state, a design's thousand more do, and either way the analysis
// is a fresh one's.
TEST_F(timing_incremental, NodesMadeAfterABuildFindRoomUntilManyMoreCome)
{
  KEM_NETLIST kem(fx.design(), two_clocks());
  WIV_CHANGE_TRACKER tracker(&kem);
  kem.update_timing();
  size_t moves = 0, made = 0;
  for (int step = 0; step < 400; ++step) {
    NLX_ATOM_NODE* r = fx.add_ff(fmt::format("more{}", step));
    fx.place(r, fmt::format("X{}_Y{}_N{}", LAB_COLUMNS[rng() % 8], rng() % 8, 3 * int(rng() % 20) + 2));
    fx.connect(pick(live(luts)), r, NLX_IPORT::D);
    fx.connect(clk_a, r, NLX_IPORT::CLK);
    nlx_connect(pick(live(luts))->get_input_term(rng() % 4), out(r));
    // Counted after the edits and before the update, since it is the update that makes the nodes.
    const uint32_t before = kem.get_node_count();
    kem.update_timing();
    made += kem.get_node_count() - before;
    moves += kem.get_last_update_stats().state_moves;
    // By now 21 registers were added. The more than 40 nodes made for them must still fit in the
    // room kept at the build.
    if (step == 20) {
      ASSERT_GT(made, 40u);
      EXPECT_EQ(moves, 0u) << made << " nodes made since the build moved the per-node state";
      KEM_NETLIST fresh(fx.design(), two_clocks());
      ASSERT_EQ(compare(kem, fresh, fx.design()), "") << "after " << made << " nodes made";
    }
  }
  // More than 1124 nodes in 400 steps is about 2.8 for each step, enough to outgrow the room.
  EXPECT_GT(made, 1024u + 100u);
  EXPECT_GT(moves, 0u) << "more nodes than the room kept move the state";
  KEM_NETLIST fresh(fx.design(), two_clocks());
  EXPECT_EQ(compare(kem, fresh, fx.design()), "") << "after " << made << " nodes made";
}

// Input and output delays set, changed, set aside and put back (a partition
// compile's border budgets, left out of one analysis of each criticality
// renewal): each change is timed from the nodes whose delay changed, not from
// scratch, and equals a timing netlist built with those constraints.
TEST_F(timing_incremental, ChangedInputAndOutputDelaysAreTimedFromTheirNodesAndEqualAFullAnalysis)
{
  std::vector<std::string> outputs, inputs;
  for (NLX_ATOM_NODE* a : luts) outputs.push_back(a->get_string_hpath() + "|COMBOUT");
  for (NLX_ATOM_NODE* r : regs) inputs.push_back(r->get_string_hpath() + "|D");
  // No change tracker is needed: the design stays as it is, and the changes come in through
  // set_constraints.
  KEM_NETLIST kem(fx.design(), two_clocks());
  kem.update_timing();
  // The names are checked up front, so that a misspelt one cannot turn the steps below into
  // changes without a node to act on.
  for (const std::vector<std::string>* names : {&outputs, &inputs})
    for (const std::string& n : *names) ASSERT_NE(kem.find_node(n), nullptr) << n;
  const size_t nodes = kem.get_live_node_count();
  // Holds the set saved by the last op 4, at first the clocks alone. Putting it back returns to
  // exactly that set, so delays given since then go away again.
  TIMING_CONSTRAINTS with = two_clocks();
  size_t changes = 0;
  const int steps = 200;
  for (int step = 0; step < steps; ++step) {
    TIMING_CONSTRAINTS t = kem.get_constraints();
    std::string what;
    const int op = int(rng() % 6);
    const char* clock = rng() % 3 ? "clkA" : "clkB";
    // Gives -300 to 1299 ps, so negative delays and delays longer than clkA's period of 1000 both
    // occur.
    const int32_t ps = int32_t(rng() % 1600) - 300;
    if (op == 0) {
      const std::string& n = pick(outputs);
      t.input_delays[n] = {clock, ps};
      what = fmt::format("input delay {} ps of {} at {}", ps, clock, n);
    } else if (op == 1) {
      // An output delay may also land on a LUT output, in the middle of a path, and one such node
      // can carry an input delay and an output delay together.
      const std::string& n = pick(rng() % 2 ? outputs : inputs);
      t.output_delays[n] = {clock, ps};
      what = fmt::format("output delay {} ps of {} at {}", ps, clock, n);
    } else if (op == 2 && !t.input_delays.empty()) {
      // The condition above rules out an empty map, since the remainder needs a size above zero.
      // With nothing to take off, the step falls through to the last branch and puts the saved set
      // back.
      t.input_delays.erase(std::next(t.input_delays.begin(), long(rng() % t.input_delays.size())));
      what = "an input delay taken off";
    } else if (op == 3 && !t.output_delays.empty()) {
      t.output_delays.erase(std::next(t.output_delays.begin(), long(rng() % t.output_delays.size())));
      what = "an output delay taken off";
    } else if (op == 4) {
      // Set aside, timed without, put back: what each renewal does.
      with = t;
      t.input_delays.clear();
      t.output_delays.clear();
      what = "every delay set aside";
    } else {
      t = with;
      what = "the delays put back";
    }
    // Must be worked out before set_constraints makes the two equal. Some steps change nothing,
    // such as putting back a set already in force; they are still compared, but only real changes
    // have to show a partial update.
    const bool changed = !(t == kem.get_constraints());
    ASSERT_EQ(kem.set_constraints(t), "") << what;
    kem.update_timing();
    const KEM_UPDATE_STATS stats = kem.get_last_update_stats();
    if (changed) {
      ++changes;
      EXPECT_FALSE(stats.full) << "step " << step << ": " << what;
      EXPECT_LT(stats.arrival_evaluations, nodes) << "step " << step << ": " << what;
    }
    KEM_NETLIST fresh(fx.design(), t);
    const std::string diff = compare(kem, fresh, fx.design());
    ASSERT_EQ(diff, "") << "step " << step << ": " << what;
  }
  EXPECT_GT(changes, size_t(steps / 2));
}

// Connections through a box's ports (a partition and its boundary ports):
// each edit is timed again only where its flattened ends are, and the
// result equals a timing netlist built from scratch.
TEST_F(timing_incremental, EditsThroughABoxArePartialAndEqualAFullAnalysis)
{
  NLX_ATOM_NODE* box = fx.add_box("part");
  NLX_ATOM_BLACKBOX bb(box);
  NLX_ATOM_NETLIST* child = bb.get_child_netlist();
  ASSERT_NE(child, nullptr);
  NLX_ATOM_NODE* clk_in = fx.add_box_port(box, "clk", true);
  // A port has two sides: the box's own term, connected from outside, and a port atom in the child
  // netlist that serves the atoms inside. The clock reaches the inner registers only when both
  // sides are connected.
  nlx_connect(bb.get_iterm("clk"), out(clk_a));
  std::vector<NLX_ATOM_NODE*> inner_luts, inner_regs, in_ports, out_ports;
  // Signal i runs from regs[3i] through port in{i} to the inner LUT, its register, port out{i} and
  // on to input 3 of luts[3i + 1]; for i = 2 that is regs[6] to luts[7]. SetUp leaves input 3 open
  // and uses only rows 0, 2 and 4, so neither a connection nor a site is taken over.
  for (int i = 0; i < 6; ++i) {
    NLX_ATOM_NODE* lut = fx.add_lut(fmt::format("c{}|lut", i), 4, 0x6996966996696996ull, child);
    NLX_ATOM_NODE* reg = fx.add_ff(fmt::format("c{}|q", i), child);
    EXPECT_EQ(fx.place(lut, fmt::format("X{}_Y{}_N3", LAB_COLUMNS[size_t(i) % 8], 6 + i / 4)), "");
    EXPECT_EQ(fx.place(reg, fmt::format("X{}_Y{}_N4", LAB_COLUMNS[size_t(i) % 8], 6 + i / 4)), "");
    fx.connect(lut, reg, NLX_IPORT::D);
    fx.connect(clk_in, reg, NLX_IPORT::CLK);
    in_ports.push_back(fx.add_box_port(box, fmt::format("in{}", i), true));
    out_ports.push_back(fx.add_box_port(box, fmt::format("out{}", i), false));
    fx.connect(in_ports.back(), lut, NLX_IPORT::DATAA);
    nlx_connect(out_ports.back()->get_input_term(0), out(reg));
    nlx_connect(bb.get_iterm(fmt::format("in{}", i)), out(regs[size_t(i) * 3]));
    nlx_connect(luts[size_t(i) * 3 + 1]->get_input_term(3), bb.get_oterm(fmt::format("out{}", i)));
    inner_luts.push_back(lut);
    inner_regs.push_back(reg);
  }

  KEM_NETLIST kem(fx.design(), two_clocks());
  WIV_CHANGE_TRACKER tracker(&kem);
  kem.update_timing();
  size_t partial = 0;
  const int steps = 300;
  for (int step = 0; step < steps; ++step) {
    std::string what;
    const int op = int(rng() % 6);
    const size_t k = rng() % in_ports.size();
    // Ops 0 to 2 edit the outside of the box and ops 3 to 5 the inside. An edit on one side can
    // change arrivals on the other, so the update has to follow connections through the ports.
    if (op == 0) {  // a box input from another register outside
      NLX_ATOM_NODE* r = pick(live(regs));
      what = fmt::format("in{} from {}", k, r->get_string_hpath());
      nlx_connect(bb.get_iterm(fmt::format("in{}", k)), out(r));
    } else if (op == 1) {  // a box input cut
      what = fmt::format("in{} cut", k);
      nlx_disconnect(bb.get_iterm(fmt::format("in{}", k)));
    } else if (op == 2) {  // a LUT outside reads a box output
      NLX_ATOM_NODE* lut = pick(live(luts));
      what = fmt::format("{} reads out{}", lut->get_string_hpath(), k);
      nlx_connect(lut->get_input_term(rng() % 4), bb.get_oterm(fmt::format("out{}", k)));
    } else if (op == 3) {  // inside, a LUT reads another input port or a register
      NLX_ATOM_NODE* lut = pick(inner_luts);
      what = fmt::format("{} input rewired inside", lut->get_string_hpath());
      nlx_connect(lut->get_input_term(rng() % 4), out(rng() % 2 ? pick(in_ports) : pick(inner_regs)));
    } else if (op == 4) {  // inside, an output port driven by another register, or by nothing
      what = fmt::format("out{} rewired inside", k);
      // One time in four the port loses its driver, so a LUT outside that reads it is left without
      // a flattened source though its own connection is untouched.
      if (rng() % 4 == 0)
        nlx_disconnect(out_ports[k]->get_input_term(0));
      else
        nlx_connect(out_ports[k]->get_input_term(0), out(pick(inner_regs)));
    } else {  // a move inside
      NLX_ATOM_NODE* a = pick(inner_regs);
      what = fmt::format("move {}", a->get_string_hpath());
      fx.place(a, fmt::format("X{}_Y{}_N{}", LAB_COLUMNS[rng() % 8], rng() % 8, 3 * int(rng() % 20) + 1));
    }
    kem.update_timing();
    if (!kem.get_last_update_stats().full) ++partial;
    KEM_NETLIST fresh(fx.design(), two_clocks());
    const std::string diff = compare(kem, fresh, fx.design());
    ASSERT_EQ(diff, "") << "step " << step << ": " << what;
  }
  EXPECT_GT(partial, size_t(steps * 3 / 4)) << "edits through the box recompute only their cones";
}

TEST_F(timing_incremental, OneMoveRecomputesOnlyItsCone)
{
  KEM_NETLIST kem(fx.design(), two_clocks());
  WIV_CHANGE_TRACKER tracker(&kem);
  kem.update_timing();
  const size_t nodes = kem.get_live_node_count();
  ASSERT_EQ(fx.place(regs[10], "X9_Y7_N2"), "");
  kem.update_timing();
  const KEM_UPDATE_STATS& s = kem.get_last_update_stats();
  EXPECT_FALSE(s.full);
  // Only the moved register is rebuilt; the atoms at the other ends of its connections are not,
  // even where the delays between them change.
  EXPECT_EQ(s.atoms_rebuilt, 1u);
  EXPECT_LT(s.arrival_evaluations, nodes / 4);
  EXPECT_LT(s.required_evaluations, nodes / 4);
  // Nothing pending: the next query does no work at all.
  kem.update_timing();
  EXPECT_EQ(kem.get_last_update_stats().arrival_evaluations, s.arrival_evaluations);
}

TEST_F(timing_incremental, TheDesignMapsAfterAMoveLookOnlyAtTheEndpointsItReaches)
{
  KEM_NETLIST kem(fx.design(), two_clocks());
  WIV_CHANGE_TRACKER tracker(&kem);
  // No update_timing call is needed first, since asking for the map brings the timing up to date.
  // The first request has no earlier map to start from, so it is made in full.
  sta_get_wns_map(&kem);
  EXPECT_TRUE(kem.get_last_update_stats().map_full);
  const size_t nodes = kem.get_live_node_count();
  ASSERT_EQ(fx.place(luts[10], "X9_Y7_N0"), "");
  ASSERT_EQ(fx.place(regs[12], "X9_Y7_N4"), "");
  // Hold is asked for here for the first time and must still be partial, so the setup request
  // above has to have prepared the hold map as well.
  sta_get_hold_wns_map(&kem);
  const KEM_UPDATE_STATS& s = kem.get_last_update_stats();
  EXPECT_FALSE(s.map_full);
  EXPECT_GT(s.map_endpoints, 0u);
  EXPECT_LT(s.map_endpoints, nodes / 4);
  KEM_NETLIST fresh(fx.design(), two_clocks());
  EXPECT_EQ(compare(kem, fresh, fx.design()), "");
  // Asked again with nothing changed, the maps are not built again.
  sta_get_wns_map(&kem);
  EXPECT_EQ(kem.get_last_update_stats().map_endpoints, s.map_endpoints);
}

// The design maps with the endpoints' worst slacks worked out in runs on
// several threads (ini sta_map_threads, from sta_map_threads_least_nodes
// nodes) are the maps worked out on one thread, taken again in full and
// after each move, route, or register (an endpoint) deleted and brought
// back.
TEST_F(timing_incremental, TheDesignMapsWorkedOutOnThreadsAreTheOnesOfOneThread)
{
  // The destructor clears the settings on the way out, also when an ASSERT returns early, so they
  // do not reach the tests that follow.
  struct RESET {
    ~RESET() { cfg_clear(); }
  } reset;
  auto maps = [](KEM_NETLIST& kem) {
    std::map<std::string, std::pair<WIV_INCR_DOMAIN_VALUES, WIV_INCR_DOMAIN_VALUES>> r;
    for (const auto& [d, v] : sta_get_wns_map(&kem)) r[d.name].first = v;
    for (const auto& [d, v] : sta_get_hold_wns_map(&kem)) r[d.name].second = v;
    return r;
  };
  for (const char* threads : {"2", "3", "5"}) {
    SCOPED_TRACE(threads);
    cfg_set_value("sta_map_threads", threads);
    // A least count of 1 lets even this small design qualify for the threads.
    cfg_set_value("sta_map_threads_least_nodes", "1");
    KEM_NETLIST kem(fx.design(), two_clocks());
    WIV_CHANGE_TRACKER tracker(&kem);
    size_t incremental = 0;
    std::vector<NLX_ATOM_NODE*> deleted;
    for (int step = 0; step < 60; ++step) {
      // In each ten steps a register is deleted at step 3 and brought back at step 8, so deleted
      // is not empty at 8 and holds one register at most. Of the other steps, odd ones move a LUT
      // and even ones route a connection.
      if (step % 10 == 3) {  // a register and its endpoint gone
        NLX_ATOM_NODE* r = pick(live(regs));
        fx.netlist().delete_node(r);
        deleted.push_back(r);
      } else if (step % 10 == 8) {  // and back
        fx.netlist().undelete_node(deleted.back());
        deleted.pop_back();
      } else if (step % 2) {
        NLX_ATOM_NODE* a = pick(live(luts));
        ASSERT_EQ(fx.place(a, fmt::format("X{}_Y{}_N{}", LAB_COLUMNS[rng() % 8], rng() % 8, int(rng() % 20) * 3)), "");
      } else {
        fx.route_connection(pick(live_sinks()), 3);
      }
      // Set again in each step, because the fresh netlist's maps are worked out with the setting
      // at 1.
      cfg_set_value("sta_map_threads", threads);
      const auto threaded = maps(kem);
      if (!kem.get_last_update_stats().map_full) ++incremental;
      cfg_set_value("sta_map_threads", "1");
      KEM_NETLIST fresh(fx.design(), two_clocks());
      ASSERT_EQ(threaded, maps(fresh)) << "step " << step;
    }
    EXPECT_GT(incremental, 20u) << "the maps after an edit take again only the endpoints touched";
  }
}

// A full analysis whose levels are shared among threads (ini
// sta_propagate_threads, from sta_propagate_threads_least_nodes nodes and
// levels of sta_propagate_threads_least_level nodes), and an update that
// turns full because its seeds reach sta_full_update_percent of the nodes,
// give what one thread's analysis of a fresh netlist gives, after every
// move, route, reconnection, and register deleted and brought back.
TEST_F(timing_incremental, AnAnalysisSharedAmongThreadsLevelByLevelIsTheOneOfOneThread)
{
  struct RESET {
    ~RESET() { cfg_clear(); }
  } reset;
  for (const char* threads : {"2", "3", "5"}) {
    SCOPED_TRACE(threads);
    // With these limits at 1, threads are used even on this small design, and seeds reaching 1 %
    // of the nodes are enough to turn an update full.
    cfg_set_value("sta_propagate_threads_least_nodes", "1");
    cfg_set_value("sta_propagate_threads_least_level", "1");
    cfg_set_value("sta_full_update_percent", "1");
    cfg_set_value("sta_propagate_threads", threads);
    KEM_NETLIST kem(fx.design(), two_clocks());
    WIV_CHANGE_TRACKER tracker(&kem);
    size_t full = 0, incremental = 0;
    std::vector<NLX_ATOM_NODE*> deleted;
    for (int step = 0; step < 60; ++step) {
      if (step % 10 == 3) {
        NLX_ATOM_NODE* r = pick(live(regs));
        fx.netlist().delete_node(r);
        deleted.push_back(r);
      } else if (step % 10 == 8) {
        fx.netlist().undelete_node(deleted.back());
        deleted.pop_back();
      } else if (step % 10 == 5) {  // a LUT input from another LUT (loops now and then)
        NLX_ATOM_NODE* lut = pick(live(luts));
        nlx_connect(lut->get_input_term(rng() % 4), out(pick(live(luts))));
      } else if (step % 2) {
        NLX_ATOM_NODE* a = pick(live(luts));
        ASSERT_EQ(fx.place(a, fmt::format("X{}_Y{}_N{}", LAB_COLUMNS[rng() % 8], rng() % 8, int(rng() % 20) * 3)), "");
      } else {
        fx.route_connection(pick(live_sinks()), 3);
      }
      cfg_set_value("sta_propagate_threads", threads);
      // The kept netlist is updated while the setting still asks for threads, and only then is it
      // set to 1 for the fresh one. In the other order, one thread's work would be compared with
      // itself.
      kem.update_timing();
      (kem.get_last_update_stats().full ? full : incremental) += 1;
      cfg_set_value("sta_propagate_threads", "1");
      KEM_NETLIST fresh(fx.design(), two_clocks());
      const std::string diff = compare(kem, fresh, fx.design());
      ASSERT_EQ(diff, "") << "step " << step;
    }
    // Both counters must grow, so that threaded full analyses and partial updates have each been
    // compared, in a mixed sequence on one netlist.
    EXPECT_GT(full, 10u) << "updates whose seeds reach 1% of the nodes are made in full";
    EXPECT_GT(incremental, 0u);
  }
  // Without the setting, the process's default: one thread (no update is
  // turned full), or the threads of a scope that asks for them, given back
  // at its end.
  cfg_set_value("sta_propagate_threads", "");
  // Counts the full updates among 20 moves. The 0 expected for one thread means that even the
  // first update after the build must be partial.
  auto full_updates = [&] {
    KEM_NETLIST kem(fx.design(), two_clocks());
    WIV_CHANGE_TRACKER tracker(&kem);
    size_t full = 0;
    for (int step = 0; step < 20; ++step) {
      NLX_ATOM_NODE* a = pick(live(luts));
      EXPECT_EQ(fx.place(a, fmt::format("X{}_Y{}_N{}", LAB_COLUMNS[rng() % 8], rng() % 8, int(rng() % 20) * 3)), "");
      kem.update_timing();
      full += kem.get_last_update_stats().full;
      KEM_NETLIST fresh(fx.design(), two_clocks());
      EXPECT_EQ(compare(kem, fresh, fx.design()), "") << "step " << step;
    }
    return full;
  };
  EXPECT_EQ(full_updates(), 0u);
  {
    // Asks for three threads until the end of the block. The limits set above are still in force,
    // so updates turn full again, and the last call checks that the end of the scope gave the
    // default back.
    STA_PROPAGATE_THREADS_SCOPE scope(3);
    EXPECT_GT(full_updates(), 2u);
  }
  EXPECT_EQ(full_updates(), 0u);
}

TEST_F(timing_incremental, TheTaintSetListsChangedAtomsUntilTheTimingCatchesUp)
{
  KEM_NETLIST* kem = KEM_MANAGER::get()->create_kem_netlist(fx.design(), two_clocks());
  ASSERT_NE(kem, nullptr);
  WIV_CHANGE_TRACKER tracker;  // follows the manager's timing netlist
  WIV_ATOM_NETLIST_TAINT_MANAGER* taint = wiv_get_atom_netlist_taint_manager();
  ASSERT_EQ(taint, kem->get_taint_manager());
  EXPECT_TRUE(taint->wiv_reflects_atom_netlist_exactly());
  // regs[7] starts at X9_Y0 beside its LUT. The move to X9_Y7 lengthens the connection into D, so
  // the slack read later has to differ from this one.
  const int32_t before = sta_get_node_worst_setup_slack(kem->get_kem_node_from_term(in(regs[7], NLX_IPORT::D)));

  ASSERT_EQ(fx.place(regs[7], "X9_Y7_N1"), "");
  ASSERT_EQ(fx.place(luts[3], "X9_Y6_N0"), "");
  EXPECT_FALSE(taint->wiv_reflects_atom_netlist_exactly());
  // The list is expected in rising order of ids, whatever the order of the edits, hence min and
  // max.
  EXPECT_EQ(taint->get_tainted_atom_ids(),
            (std::vector<NLX_ATOM_ID>{std::min(regs[7]->get_id(), luts[3]->get_id()),
                                      std::max(regs[7]->get_id(), luts[3]->get_id())}));
  EXPECT_TRUE(taint->get_set_of_tainted_atom_ids().test(regs[7]->get_id()));
  // Clearing the reported set does not lose the work.
  taint->clear_tainted_atom_ids();
  taint->indicate_wiv_reflects_atom_netlist_exactly();
  EXPECT_TRUE(taint->get_tainted_atom_ids().empty());
  const int32_t after = sta_get_node_worst_setup_slack(kem->get_kem_node_from_term(in(regs[7], NLX_IPORT::D)));
  EXPECT_NE(after, before);
  KEM_NETLIST fresh(fx.design(), two_clocks());
  EXPECT_EQ(compare(*kem, fresh, fx.design()), "");
  EXPECT_TRUE(taint->wiv_reflects_atom_netlist_exactly());
  // Edits of another design do not disturb this one.
  NLX_FIXTURE other("ZX1S");
  NLX_ATOM_NODE* stray = other.add_ff("stray");
  other.place(stray, "X2_Y2_N1");
  kem->update_timing();
  EXPECT_EQ(kem->get_last_update_stats().atoms_rebuilt, 0u);
  // The tracker outlives the netlist here, so the edit that follows is made while a tracker exists
  // but the manager has no netlist for it.
  KEM_MANAGER::get()->delete_kem_netlist_in_memory();
  ASSERT_EQ(fx.place(regs[7], "X9_Y5_N1"), "") << "edits without a timing netlist are fine";
}

// A net of many sinks, changed one connection at a time by the edit engine
// (another driver, a new sink, a sink rerouted or moved, its routing
// rearranged below a branch, undo): after each change the timing equals a
// fresh analysis of the design, per endpoint, and the update times again
// only the connections whose routes changed, not every sink of the net.
TEST(timing_incremental_large_net, EachChangeTimesOnlyTheConnectionsItRoutedAndEqualsAFullAnalysis)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  NLX_FIXTURE fx{"ZX1S"};
  ASSERT_TRUE(fx.ok()) << fx.error();
  constexpr int LAB_COLUMNS[8] = {1, 2, 3, 5, 6, 7, 8, 9};
  NLX_ATOM_NODE* clk = add_port(fx, "clk");
  NLX_ATOM_NODE* hub = fx.add_ff("hub");
  ASSERT_EQ(fx.place(hub, "X5_Y6_N1"), "");
  fx.connect(clk, hub, NLX_IPORT::CLK);
  std::vector<NLX_ATOM_NODE*> luts, regs;
  std::vector<NLX_ATOM_ITERM*> routed;
  // Each of the 48 LUTs reads hub on DATAA, feeds its own register and, from the second on, reads
  // the register before it on DATAB. Rows 0 to 5 take eight LUTs each, and 3 * (i % 3) gives N0,
  // N3 or N6: LUT 10 goes to X3_Y1_N3 and its register to N4.
  for (int i = 0; i < 48; ++i) {
    NLX_ATOM_NODE* lut = fx.add_lut(fmt::format("s{}|lut", i), 4);
    NLX_ATOM_NODE* reg = fx.add_ff(fmt::format("s{}|q", i));
    const int x = LAB_COLUMNS[size_t(i) % 8], y = i / 8, z = 3 * (i % 3);
    EXPECT_EQ(fx.place(lut, fmt::format("X{}_Y{}_N{}", x, y, z)), "");
    EXPECT_EQ(fx.place(reg, fmt::format("X{}_Y{}_N{}", x, y, z + 1)), "");
    routed.push_back(fx.connect(hub, lut, NLX_IPORT::DATAA));
    routed.push_back(fx.connect(lut, reg, NLX_IPORT::D));
    fx.connect(clk, reg, NLX_IPORT::CLK);
    // regs.back() is still the previous register, since the new one is appended below.
    if (i > 0) fx.connect(regs.back(), lut, NLX_IPORT::DATAB);
    luts.push_back(lut);
    regs.push_back(reg);
  }
  for (NLX_ATOM_ITERM* t : routed) ASSERT_EQ(fx.route_connection(t, 3), "");
  // A leaf stands for a routed sink, so 48 of them show that the whole net of hub is routed before
  // the changes begin.
  const size_t fanout = fx.routing().leaves(fx.routing().find_source_record(out(hub))).size();
  ASSERT_EQ(fanout, luts.size());

  TIMING_CONSTRAINTS constraints;
  constraints.clocks["clk"] = {1000, std::nullopt};
  LUR eng(LUR_STATE_ROUTED, true, fx.design(), "eco");
  std::string error;
  KEM_NETLIST* kem = KEM_MANAGER::get()->create_kem_netlist(fx.design(), constraints, &error);
  ASSERT_NE(kem, nullptr) << error;
  kem->update_timing();

  std::mt19937 rng{5};
  auto pick = [&](const std::vector<NLX_ATOM_NODE*>& v) { return v[rng() % v.size()]; };
  // Takes only sinks that have routing records, as the rerouting and tree edits need them, and is
  // called anew in each step because the edits change the net.
  auto hub_sinks = [&] {
    std::vector<NLX_ATOM_ITERM*> v;
    for (NLX_ATOM_ITERM* t : out(hub)->fanout(NLX_TRAVERSE_LOCAL, true))
      if (!fx.routing().raw_sink_records(t).empty()) v.push_back(t);
    return v;
  };
  // A stack of the states before the changes still in force. A step pushes one before it edits and
  // takes it off again when nothing was changed. Undo drops the one just taken first: with A and B
  // on the stack and C pushed, it drops C, restores B and leaves A.
  std::vector<LUR_CHECKPOINT_ID> checkpoints;
  // most_timed keeps the largest number of connections that one routed change or undo timed. With
  // a fan-out of 48, the bound at the end allows fewer than 12.
  size_t most_timed = 0, changes = 0;
  for (int step = 0; step < 60; ++step) {
    std::string what;
    const int op = int(rng() % 7);
    std::vector<NLX_ATOM_ITERM*> sinks = hub_sinks();
    // Ends the run when few sinks are left; the least number of changes demanded at the end keeps
    // a very early stop from passing unseen.
    if (sinks.size() < 8) break;
    NLX_ATOM_ITERM* sink = sinks[rng() % sinks.size()];
    bool implement = true;
    checkpoints.push_back(eng.get_checkpoint_id());
    if (op == 0) {  // a sink of the net given another driver
      NLX_ATOM_NODE* from = pick(regs);
      what = fmt::format("{} from {}", sink->get_my_node()->get_string_hpath(), from->get_string_hpath());
      // disconnect returns the connection it took away, so replacing only its driver connects the
      // same sink again.
      LUR_CONNECTION c = eng.disconnect(sink, true);
      c.driver = out(from)->get_logical_port();
      ASSERT_TRUE(eng.connect(c)) << what;
    } else if (op == 1) {  // a new sink of the net
      NLX_ATOM_NODE* lut = pick(luts);
      what = fmt::format("hub into {}|DATAC", lut->get_string_hpath());
      ASSERT_TRUE(eng.connect(out(hub)->get_logical_port(), {lut->get_id(), NLX_IPORT::DATAC, 0}, false, 0)) << what;
    } else if (op == 2) {  // a sink rerouted
      what = fmt::format("reroute {}", sink->get_my_node()->get_string_hpath());
      ASSERT_TRUE(eng.reroute(sink)) << what;
    } else if (op == 3) {  // a sink moved to a free site nearby
      NLX_ATOM_NODE* lut = sink->get_my_node();
      DEV_LOCATION loc;
      fx.die()->get_location(lut->get_location_index(), &loc);
      what = fmt::format("move {}", lut->get_string_hpath());
      // Looks for a site in the same row and a random column. If there is none, or the move is
      // refused, the step has no change to time, so its checkpoint is dropped.
      const LUR_FIND_LOC_RESULT r = eng.find_location_at_xy(lut, {uint32_t(LAB_COLUMNS[rng() % 8]), uint32_t(loc.y)});
      if (!r.success() || !eng.set_location(lut, r.gid)) {
        checkpoints.pop_back();
        continue;
      }
    } else if (op == 4) {  // a branch of the tree taken under another record of it
      NLX_RE_ROUTING& rt = fx.routing();
      const int32_t root = rt.find_source_record(out(hub));
      const std::vector<int32_t> tree = rt.preorder_subtree(root);
      // tree[0] is the root in preorder, so drawing from 1 on keeps the source record itself from
      // being moved.
      const int32_t branch = tree[1 + rng() % (tree.size() - 1)];
      const int32_t to = tree[rng() % tree.size()];
      what = fmt::format("records below {} moved under {}", branch, to);
      NLX_RE_ROUTING_MODIFIER mod(rt, "test_move");
      // The target comes from the same tree and may lie inside the branch, so a refused move is
      // expected here and only skips the step.
      if (rt.is_port_record(to) || !mod.move_tree_under(to, branch)) {
        checkpoints.pop_back();
        continue;
      }
      // The records written by hand are to be timed as they stand, so implement must not run on
      // them.
      implement = false;
    } else if (op == 5) {  // a wire put above a record of the tree
      NLX_RE_ROUTING& rt = fx.routing();
      const std::vector<int32_t> tree = rt.preorder_subtree(rt.find_source_record(out(hub)));
      const int32_t below = tree[1 + rng() % (tree.size() - 1)];
      const int32_t element = tree[rng() % tree.size()];
      if (!rt.is_routing_element(element)) {
        checkpoints.pop_back();
        continue;
      }
      what = fmt::format("wire above {}", below);
      NLX_RE_ROUTING_MODIFIER mod(rt, "test_wire");
      ASSERT_GE(mod.insert_wire_as_parent(below, rt.element_gid(element)), 0) << what;
      implement = false;
    } else {  // undo of the change before (the checkpoint taken for it)
      checkpoints.pop_back();
      if (checkpoints.empty()) continue;
      what = "undo";
      ASSERT_TRUE(eng.restore_checkpoint(checkpoints.back()).ok) << what;
      checkpoints.pop_back();
      implement = false;
    }
    // Ops 0 to 3 leave work for the engine, which has to be carried out before the timing is
    // compared; ops 4 to 6 have changed the routing themselves.
    if (implement) {
      const LUR_RESULT r = eng.implement(LUR_IMPLEMENT_ARGS{});
      ASSERT_TRUE(r.ok()) << "step " << step << ": " << what << ": " << r.message;
    }
    // Shared because a change written by hand is checked twice, once as written and once undone.
    // ASSERT macros need a function that returns void, so the lambda returns the difference and
    // its caller asserts on it.
    auto check = [&](const std::string& after) {
      kem->update_timing();
      const KEM_UPDATE_STATS& s = kem->get_last_update_stats();
      EXPECT_FALSE(s.full) << after;
      // Records written by hand above a branch time the whole branch.
      if (implement || what == "undo") most_timed = std::max(most_timed, s.connections_timed);
      ++changes;
      KEM_NETLIST fresh(fx.design(), constraints);
      return compare(*kem, fresh, fx.design());
    };
    const std::string after = fmt::format("step {}: {}", step, what);
    ASSERT_EQ(check(after), "") << after;
    if (!implement && what != "undo") {
      // The records written by hand are taken back at once (the router
      // would find them off the device's wires).
      ASSERT_TRUE(eng.restore_checkpoint(checkpoints.back()).ok) << after;
      checkpoints.pop_back();
      ASSERT_EQ(check(after + ", undone"), "") << after << ", undone";
    }
  }
  EXPECT_GT(changes, 40u);
  // Before, a route written on the net timed again every sink of its driver.
  EXPECT_LT(most_timed, fanout / 4) << "a change times again the connections it routed, not the whole net";
  // The manager keeps the netlist in memory, so it is deleted while the design in fx still exists.
  KEM_MANAGER::get()->delete_kem_netlist_in_memory();
}

}  // namespace
