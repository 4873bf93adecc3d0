// Routing restore of the recompile on a small fixture: routes taken from a
// design state are laid again for inputs that lost theirs, joining the
// driver's own tree and never another net's.
#include <gtest/gtest.h>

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

}  // namespace
