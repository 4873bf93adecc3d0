// Routing restore of the recompile on a small fixture: routes taken from a
// design state are laid again for inputs that lost theirs, joining the
// driver's own tree and never another net's.
#include <gtest/gtest.h>

#include <algorithm>

#include "dev/dev.h"
#include "dev/rgv_route.h"

#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_recompile.h"

namespace {

// The elements from the input's sink record up to its driver's record.
std::vector<int32_t> elements_up(const NLX_RE_ROUTING& rt, const NLX_ATOM_ITERM* t)
{
  std::vector<int32_t> out;
  const auto& sinks = rt.find_sink_records(t);
  if (sinks.empty()) return out;
  for (int32_t r = sinks[0]; r != -1; r = rt.get_parent(r)) out.push_back(rt.raw_element(r));
  return out;
}

struct RapidRecompileRestore : ::testing::Test {
  NLX_FIXTURE f{"ZX1S"};
  NLX_ATOM_NODE* s = nullptr;
  NLX_ATOM_ITERM* ta = nullptr;
  NLX_ATOM_ITERM* tb = nullptr;
  void SetUp() override
  {
    ASSERT_TRUE(f.ok()) << f.error();
    s = f.add_lut("s", 2);
    NLX_ATOM_NODE* a = f.add_lut("a", 2);
    NLX_ATOM_NODE* b = f.add_lut("b", 2);
    ASSERT_EQ(f.place(s, "X2_Y2_N0"), "");
    ASSERT_EQ(f.place(a, "X6_Y4_N0"), "");
    ASSERT_EQ(f.place(b, "X6_Y5_N0"), "");
    ta = f.connect(s, a, NLX_IPORT::DATAA);
    tb = f.connect(s, b, NLX_IPORT::DATAA);
    ASSERT_EQ(f.route_connection(ta), "");
    ASSERT_EQ(f.route_connection(tb), "");
  }
};

TEST_F(RapidRecompileRestore, ALostRouteComesBackExactlyAloneOrBesideItsNet)
{
  NLX_RE_ROUTING& rt = f.routing();
  const std::vector<int32_t> a_path = elements_up(rt, ta), b_path = elements_up(rt, tb);
  const std::vector<RR_PRESERVED_ROUTE> routes = rr_snapshot_routes(f.design(), {ta});
  ASSERT_EQ(routes.size(), 1u);
  ASSERT_EQ(routes[0].chains.size(), 1u);
  EXPECT_EQ(routes[0].chains[0].size() + 2, a_path.size());  // the wires between the two port records
  const int32_t used_before = rt.used_record_count();

  // The input alone lost its route: the chain joins the net where b's route shares it.
  rt.erase(ta);
  ASSERT_TRUE(rt.find_sink_records(ta).empty());
  std::vector<NLX_ATOM_ITERM*> restored;
  RR_RESTORE_COUNTS c = rr_restore_routes(rt, routes, &restored);
  EXPECT_EQ(c.restored, 1u);
  EXPECT_EQ(c.blocked, 0u);
  EXPECT_EQ(restored, std::vector<NLX_ATOM_ITERM*>{ta});
  EXPECT_EQ(elements_up(rt, ta), a_path);
  EXPECT_EQ(elements_up(rt, tb), b_path);
  EXPECT_EQ(rt.used_record_count(), used_before);
  EXPECT_EQ(rt.get_root(rt.find_sink_record(ta)), rt.find_source_record(s->get_output_term_by_type(NLX_OPORT::COMBOUT)));

  // An input that has a route is left as it is.
  EXPECT_EQ(rr_restore_routes(rt, routes).restored, 0u);
  EXPECT_EQ(rt.used_record_count(), used_before);

  // The whole net gone: the driver's record is made again.
  rt.erase(s->get_output_term_by_type(NLX_OPORT::COMBOUT));
  ASSERT_TRUE(rt.find_sink_records(tb).empty());
  c = rr_restore_routes(rt, routes);
  EXPECT_EQ(c.restored, 1u);
  EXPECT_EQ(elements_up(rt, ta), a_path);
}

TEST_F(RapidRecompileRestore, ARouteOverAnotherNetsWireIsNotLaid)
{
  NLX_RE_ROUTING& rt = f.routing();
  const std::vector<RR_PRESERVED_ROUTE> routes = rr_snapshot_routes(f.design(), {ta});
  ASSERT_EQ(routes.size(), 1u);
  const std::vector<int32_t>& chain = routes[0].chains[0];
  ASSERT_GE(chain.size(), 2u);
  // The net goes; another tree holds the wire nearest a (a net of its own).
  rt.erase(s->get_output_term_by_type(NLX_OPORT::COMBOUT));
  const int32_t foreign = rt.insert_element_root(uint32_t(chain[0]));
  ASSERT_NE(foreign, -1);
  const int32_t used_before = rt.used_record_count();
  const RR_RESTORE_COUNTS c = rr_restore_routes(rt, routes);
  EXPECT_EQ(c.restored, 0u);
  EXPECT_EQ(c.blocked, 1u);
  EXPECT_TRUE(rt.find_sink_records(ta).empty());
  EXPECT_TRUE(rt.is_leaf(foreign));
  EXPECT_EQ(rt.used_record_count(), used_before);
}

// The routes kept before the netlist changes: the filter decides which inputs
// keep theirs; a kept route is laid again only for the same connection
// between atoms at the same places.
TEST_F(RapidRecompileRestore, KeptRoutesComeBackForTheSameConnectionOnly)
{
  NLX_RE_ROUTING& rt = f.routing();
  const std::vector<int32_t> a_path = elements_up(rt, ta);
  const auto only_a = [&](const NLX_ATOM_ITERM* t) { return t == ta; };
  std::vector<RR_KEPT_ROUTE> kept = rr_collect_preserved_routes(f.netlist(), rt, nullptr, only_a, false);
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_EQ(kept[0].chains.size(), 1u);
  EXPECT_EQ(kept[0].chains[0].size() + 2, a_path.size());
  EXPECT_EQ(rr_collect_preserved_routes(f.netlist(), rt, nullptr, [](const NLX_ATOM_ITERM*) { return false; }, false)
                .size(),
            0u);

  rt.erase(ta);
  std::vector<RR_PRESERVED_ROUTE> live = rr_live_routes(f.design(), kept);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].iterm, ta);
  EXPECT_EQ(rr_restore_routes(rt, live).restored, 1u);
  EXPECT_EQ(elements_up(rt, ta), a_path);

  // Another global type, another place of the input's atom or of its driver:
  // the kept route is no route of that connection.
  ta->set_global(NLX_GLOBAL_CONNECT);
  EXPECT_TRUE(rr_live_routes(f.design(), kept).empty());
  ta->set_global(NLX_GLOBAL_NONE);
  ASSERT_EQ(rr_live_routes(f.design(), kept).size(), 1u);
  NLX_ATOM_NODE* a = ta->get_my_node();
  const uint32_t at = a->get_location_index();
  ASSERT_EQ(f.place(a, "X6_Y6_N0"), "");
  EXPECT_TRUE(rr_live_routes(f.design(), kept).empty());
  ASSERT_EQ(f.place(a, at), "");
  ASSERT_EQ(f.place(s, "X2_Y3_N0"), "");
  EXPECT_TRUE(rr_live_routes(f.design(), kept).empty());
}

// A chain cut below the clock spine hangs under the wire of its driver's tree
// that drives its top wire; without such a wire it is not laid.
TEST_F(RapidRecompileRestore, ACutChainHangsUnderTheTreeWireDrivingItsTop)
{
  NLX_RE_ROUTING& rt = f.routing();
  const std::vector<int32_t> a_path = elements_up(rt, ta);
  std::vector<RR_PRESERVED_ROUTE> routes = rr_snapshot_routes(f.design(), {ta});
  ASSERT_EQ(routes.size(), 1u);
  // The part of a's chain below the first wire b's route shares.
  std::vector<int32_t> shared;
  for (int32_t r = rt.get_parent(rt.find_sink_records(tb)[0]); r != -1; r = rt.get_parent(r))
    shared.push_back(rt.raw_element(r));
  std::vector<int32_t>& chain = routes[0].chains[0];
  const auto first_shared =
      std::find_if(chain.begin(), chain.end(), [&](int32_t w) { return std::count(shared.begin(), shared.end(), w); });
  ASSERT_NE(first_shared, chain.end());
  ASSERT_NE(first_shared, chain.begin());
  chain.erase(first_shared, chain.end());
  const DEV_DIE_INFO* die = f.die();
  const RGV_ROUTE_INFO* info = die->get_route_info();

  rt.erase(ta);
  std::vector<NLX_ATOM_ITERM*> restored;
  const RR_RESTORE_COUNTS c = rr_restore_routes(rt, routes, &restored, true, info);
  // Not global: spine mode leaves the input to the router.
  EXPECT_EQ(c.restored, 0u);
  EXPECT_TRUE(rt.find_sink_records(ta).empty());
  ta->set_global(NLX_GLOBAL_CONNECT);
  EXPECT_EQ(rr_restore_routes(rt, routes, &restored, true, info).restored, 1u);
  EXPECT_EQ(elements_up(rt, ta), a_path);

  // b's route gone too: nothing of the tree drives the top wire.
  rt.erase(ta);
  rt.erase(tb);
  const int32_t used_before = rt.used_record_count();
  const RR_RESTORE_COUNTS none = rr_restore_routes(rt, routes, nullptr, true, info);
  EXPECT_EQ(none.restored, 0u);
  EXPECT_EQ(none.blocked, 1u);
  EXPECT_TRUE(rt.find_sink_records(ta).empty());
  EXPECT_EQ(rt.used_record_count(), used_before);
}

// A chain cut below the spine whose top wire nothing of the tree drives: the
// top wire gives way to a free wire that drives the wire below it and that a
// wire of the tree drives; the rest of the chain is laid as it was.
TEST_F(RapidRecompileRestore, ACutChainWhoseTopNoTreeWireDrivesTakesAReplacementTop)
{
  NLX_RE_ROUTING& rt = f.routing();
  const RGV_ROUTE_INFO* info = f.die()->get_route_info();
  std::vector<RR_PRESERVED_ROUTE> routes = rr_snapshot_routes(f.design(), {ta});
  ASSERT_EQ(routes.size(), 1u);
  ta->set_global(NLX_GLOBAL_CONNECT);
  rt.erase(ta);
  // The tree of s is now b's route alone.
  std::vector<int32_t> tree;
  for (int32_t r = rt.get_parent(rt.find_sink_records(tb)[0]); r != -1; r = rt.get_parent(r))
    tree.push_back(rt.raw_element(r));
  auto in_tree = [&](int32_t w) { return std::count(tree.begin(), tree.end(), w) > 0; };
  auto edges = [&](int32_t w, bool in) {
    std::vector<int32_t> out;
    const DEV_GID g = DEV_GID(uint32_t(w));
    for (auto e = in ? info->begin_fanin_gids(g) : info->begin_fanout_gids(g);
         e != (in ? info->end_fanin_gids(g) : info->end_fanout_gids(g)); ++e)
      out.push_back(int32_t(RGV_ROUTE_INFO::get_global_id(*e)));
    return out;
  };
  auto is_wire = [&](int32_t w) {
    const RGV_ROUTE_ELEMENT_PTR e = info->get_route_element(DEV_GID(uint32_t(w)));
    return e && e->is_wire();
  };
  auto driven_by_tree = [&](int32_t w) {
    const std::vector<int32_t> up = edges(w, true);
    return std::any_of(up.begin(), up.end(), in_tree);
  };
  // A tree wire V driving a free wire c that drives a free wire U, and a
  // fan-in T of U that no tree wire drives: the chain {U, T} has a top that
  // nothing of the tree drives; c is its replacement.
  int32_t u = 0, top = 0;
  for (int32_t v : tree) {
    if (!is_wire(v)) continue;
    for (int32_t c : edges(v, false)) {
      if (!is_wire(c) || in_tree(c)) continue;
      for (int32_t w : edges(c, false)) {
        if (!is_wire(w) || in_tree(w) || driven_by_tree(w)) continue;
        for (int32_t t : edges(w, true))
          if (t != c && is_wire(t) && !in_tree(t) && !driven_by_tree(t)) {
            u = w;
            top = t;
            break;
          }
        if (top) break;
      }
      if (top) break;
    }
    if (top) break;
  }
  ASSERT_NE(top, 0) << "no wire two steps from the tree with a fan-in the tree does not drive";
  routes[0].chains = {{u, top}};

  const RR_RESTORE_COUNTS c = rr_restore_routes(rt, routes, nullptr, true, info);
  ASSERT_EQ(c.restored, 1u);
  // The sink record, U, then the replacement wire and a wire of the tree driving it.
  const std::vector<int32_t> now = elements_up(rt, ta);
  ASSERT_GE(now.size(), 4u);
  EXPECT_EQ(now[1], u);
  const int32_t replacement = now[2];
  EXPECT_NE(replacement, top);
  EXPECT_FALSE(in_tree(replacement));
  const std::vector<int32_t> u_fanins = edges(u, true);
  EXPECT_TRUE(std::count(u_fanins.begin(), u_fanins.end(), replacement));
  EXPECT_TRUE(in_tree(now[3]));
  const std::vector<int32_t> r_fanins = edges(replacement, true);
  EXPECT_TRUE(std::count(r_fanins.begin(), r_fanins.end(), now[3]));
  EXPECT_TRUE(std::find(now.begin(), now.end(), top) == now.end());
  // Without a wire of the tree two steps away nothing is laid.
  rt.erase(ta);
  rt.erase(tb);
  EXPECT_EQ(rr_restore_routes(rt, routes, nullptr, true, info).restored, 0u);
  EXPECT_TRUE(rt.find_sink_records(ta).empty());
}

}  // namespace
