// The parts of the translation-unit self-tests: the routing of the
// clock-mux chains, and the collection of units from routing records.
#include <gtest/gtest.h>

#include <set>

#include "dev/dev.h"
#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_x3n3_selftest.h"
#include "x3n3/x3n3.h"
#include "x3n3/x3n3_units.h"

namespace {

// Checks two self-test helpers against small fixture designs. The clock-mux tests build a fresh
// routing for a whole part, walk each route from its virtual source to its virtual sink, and
// compare the chains found with the edges of the device's routing graph. The three predicates here
// supply that independent view: this one classifies a single directed edge, and the next two apply
// it to an element's fan-in and fan-out. The unit tests route one LUT-to-register connection, set
// up a director over that routing, and pass routing records to the collector, whose sets carry
// over from call to call.
bool clock_mux_edge(const RGV_ROUTE_INFO& route, uint32_t from_gid, uint32_t to_gid)
{
  return route.get_top_level_graph_from_edge(RGV_ROUTE_INFO::get_node_id(from_gid), RGV_ROUTE_INFO::get_node_id(to_gid)) ==
         RGV_GRAPH_CLOCK_MUX;
}

// One clock-mux edge among the fan-ins is enough; an element entered only through other graphs
// counts as not fed and can therefore head a chain.
bool fed_by_clock_mux(const RGV_ROUTE_INFO& route, uint32_t gid)
{
  for (auto f = route.begin_fanin_gids(gid); f != route.end_fanin_gids(gid); ++f)
    if (clock_mux_edge(route, RGV_ROUTE_INFO::get_global_id(*f), gid)) return true;
  return false;
}

bool feeds_clock_mux(const RGV_ROUTE_INFO& route, uint32_t gid)
{
  for (auto t = route.begin_fanout_gids(gid); t != route.end_fanout_gids(gid); ++t)
    if (clock_mux_edge(route, gid, RGV_ROUTE_INFO::get_global_id(*t))) return true;
  return false;
}

class ClockMuxRouting : public ::testing::TestWithParam<const char*> {};

TEST_P(ClockMuxRouting, OneRoutePerChainFromItsHead)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  NLX_FIXTURE fx{GetParam()};
  ASSERT_TRUE(fx.ok()) << fx.error();
  const RGV_ROUTE_INFO& route = *fx.die()->get_route_info();
  NLX_RE_ROUTING routing;
  build_new_routing(&routing, &route);
  EXPECT_EQ(routing.check_consistency(), "");
  ASSERT_EQ(routing.committed_changes().size(), 1u);
  EXPECT_EQ(routing.committed_changes().back(), "new_routing");

  // Shared by all the routes, so a failed insert below exposes an element that appears twice,
  // whether in one chain or in two.
  std::set<uint32_t> routed;
  const std::vector<int32_t> roots = routing.roots();
  ASSERT_FALSE(roots.empty());
  for (int32_t root : roots) {
    // virtual source, the chain, virtual sink: one child at each step.
    ASSERT_TRUE(routing.is_virtual(root));
    std::vector<uint32_t> chain;
    int32_t r = root;
    // The size assertion comes before front(), so a fork or a route without a virtual sink ends
    // the test instead of reading an empty list.
    for (;;) {
      const std::vector<int32_t> kids = routing.children(r);
      ASSERT_EQ(kids.size(), 1u);
      r = kids.front();
      if (routing.is_virtual(r)) break;
      ASSERT_TRUE(routing.is_routing_element(r));
      chain.push_back(routing.element_gid(r));
    }
    EXPECT_TRUE(routing.children(r).empty()) << "the virtual sink ends the route";
    // Must stay fatal: the next check reads chain.front().
    ASSERT_GE(chain.size(), 2u) << "a lone element makes no route";
    EXPECT_FALSE(fed_by_clock_mux(route, chain.front())) << "a chain starts where no clock-mux edge enters";
    for (size_t k = 0; k < chain.size(); ++k) {
      EXPECT_EQ(route.get_dev_element_from_gid(chain[k]), DEV_ELEMENT_SCLKMUX_RE);
      EXPECT_TRUE(routed.insert(chain[k]).second) << "an element in two routes";
      // The head has no predecessor. For a chain g0, g1, g2 the edges checked are g0 to g1 and g1
      // to g2.
      if (k > 0) {
        EXPECT_TRUE(clock_mux_edge(route, chain[k - 1], chain[k]));
        EXPECT_TRUE(fed_by_clock_mux(route, chain[k])) << "later members are reached by clock-mux edges";
      }
    }
  }
  // Every head with somewhere to go starts a route; no element that stands
  // alone (no clock-mux edge in or out) is routed.
  size_t heads = 0;
  for (uint32_t gid : route.gids(DEV_ELEMENT_SCLKMUX_RE)) {
    const bool fed = fed_by_clock_mux(route, gid), feeds = feeds_clock_mux(route, gid);
    if (!fed && feeds) {
      ++heads;
      EXPECT_TRUE(routed.contains(gid));
    }
    if (!fed && !feeds) {
      EXPECT_FALSE(routed.contains(gid));
    }
  }
  // Each root was shown to start at an unfed element with a clock-mux edge out, and no element
  // repeats, so equal counts mean exactly one route per head.
  EXPECT_EQ(heads, roots.size());
}

INSTANTIATE_TEST_SUITE_P(Members, ClockMuxRouting, ::testing::Values("ZX1S", "ZX2M"));

// The director works on the design inside fx, so fx is declared first: members are destroyed in
// reverse order and the design outlives the director.
class CollectUnits : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    ASSERT_TRUE(fx.ok()) << fx.error();
    a = fx.add_lut("a", 2);
    r = fx.add_ff("r");
    sink = fx.connect(a, r, NLX_IPORT::D);
    // An empty string means success. Both ends are placed before the connection between them is
    // routed.
    ASSERT_EQ(fx.place(a, "X2_Y1_N0"), "");
    ASSERT_EQ(fx.place(r, "X5_Y3_N1"), "");
    ASSERT_EQ(fx.route_connection(sink), "");
    X3N3_DIRECTOR_ARGS args = X3N3_DIRECTOR_ARGS::get_default_args();
    args.update_port_map = args.check_port_map = false;
    ASSERT_TRUE(director.setup(&fx.design(), args, nullptr, &fx.design().routing())) << director.last_error();
  }
  void TearDown() override { HEVX_BUNDLE_SINGLETON::destroy_instance(); }

  NLX_FIXTURE fx{"ZX1S"};
  NLX_ATOM_NODE *a = nullptr, *r = nullptr;
  NLX_ATOM_ITERM* sink = nullptr;
  X3N3_DIRECTOR director;
};

TEST_F(CollectUnits, EachUnitOnceAndEveryRecordOfItCovered)
{
  X3N3_SELFTEST_SETS sets;
  std::vector<X3N3_TRANSLATION_UNIT> units;
  const NLX_RE_ROUTING& routing = fx.design().routing();
  for (auto it = routing.nodes_begin(); !it.at_end(); it.advance())
    collect_unit_of_routing_record(sets, director, units, it.current);
  ASSERT_FALSE(units.empty());
  std::set<int64_t> ids;
  size_t records = 0;
  for (const X3N3_TRANSLATION_UNIT& u : units) {
    EXPECT_TRUE(ids.insert(u.get_instance_id()).second);
    // Summed per unit to compare with the size of the shared set: units of 3 and 2 records need 5
    // entries, and a record held by both would leave only 4.
    records += u.blc_re_ids().size();
    for (int32_t rec : u.blc_re_ids()) EXPECT_TRUE(sets.blc_re_ids.contains(rec));
  }
  EXPECT_EQ(sets.instance_ids.size(), units.size());
  EXPECT_EQ(sets.blc_re_ids.size(), records) << "port records lead to no unit and are not covered";
  // A second walk adds nothing: every record with a unit is covered.
  for (auto it = routing.nodes_begin(); !it.at_end(); it.advance())
    collect_unit_of_routing_record(sets, director, units, it.current);
  // ids was filled after the first walk only, so a unit added by the second walk would make the
  // sizes differ.
  EXPECT_EQ(units.size(), ids.size());
}

TEST_F(CollectUnits, AnInstanceClaimedTwiceIsReported)
{
  X3N3_SELFTEST_SETS sets;
  std::vector<X3N3_TRANSLATION_UNIT> units;
  const NLX_RE_ROUTING& routing = fx.design().routing();
  int32_t record = -1;
  // Stops at the first record that has a valid unit; record stays -1 if there is none, which the
  // assertion below catches.
  for (auto it = routing.nodes_begin(); !it.at_end() && record < 0; it.advance())
    if (director.get_translation_unit_for_blc_re_id(it.current).is_valid()) record = it.current;
  ASSERT_GE(record, 0);
  const int64_t instance = director.get_translation_unit_for_blc_re_id(record).get_instance_id();
  // Only the instance is marked as taken. The record itself stays uncovered, so the collector
  // still has to look up its unit and meets the conflict.
  sets.instance_ids.insert(int32_t(instance));  // another unit took the block
  try {
    collect_unit_of_routing_record(sets, director, units, record);
    FAIL() << "a block claimed by two units must be reported";
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    EXPECT_EQ(e.condition, "instance_id: " + std::to_string(instance));
    EXPECT_EQ(e.tag, "PLEK");
  }
}

}  // namespace
