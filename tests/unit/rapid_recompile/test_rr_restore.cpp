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

}  // namespace
