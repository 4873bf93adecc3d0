// The clock-resource manager: clock regions (reach and capacity), LAB
// clocks and pipeline-register sites. ZX1S has 2 x 2 clock regions (sector
// columns from x 0 and 6, rows from y 0 and 4), 4 clocks per region and 3
// LAB clocks per LAB.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dev/dev.h"
#include "legality/gote_volu_manager.h"
#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"

namespace {

class legalityGote : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    ASSERT_TRUE(fx.ok()) << fx.error();
  }
  uint32_t gid(const std::string& name) { return fx.die()->find_location(name); }
  // A register at `where` clocked over the clock network by `clk`.
  NLX_ATOM_NODE* clocked_register(NLX_ATOM_NODE* clk, const std::string& where)
  {
    NLX_ATOM_NODE* r = fx.add_ff(fmt::format("r{}", ++count));
    EXPECT_EQ(fx.place(r, where), "");
    fx.connect(clk, r, NLX_IPORT::CLK)->set_global(NLX_GLOBAL_CONNECT);
    return r;
  }
  NLX_ATOM_NODE* clock_source(const std::string& where)
  {
    NLX_ATOM_NODE* c = fx.add_lut(fmt::format("clk{}", ++count), 0);
    EXPECT_EQ(fx.place(c, where), "");
    return c;
  }

  NLX_FIXTURE fx{"ZX1S"};
  int count = 0;
};

TEST_F(legalityGote, RegionsOfLocations)
{
  GOTE_VOLU_MANAGER m(fx.design());
  EXPECT_EQ(m.num_regions(), 4);
  EXPECT_EQ(m.max_clocks_per_region(), 4);
  EXPECT_EQ(m.region_of_location(gid("X2_Y1_N1")), 0);
  EXPECT_EQ(m.region_of_location(gid("X6_Y1_N1")), 1);
  EXPECT_EQ(m.region_of_location(gid("X2_Y5_N1")), 2);
  EXPECT_EQ(m.region_of_location(NLX_LOCATION_UNPLACED), -1);
}

TEST_F(legalityGote, EachClockRegionTakesALimitedNumberOfGlobals)
{
  GOTE_VOLU_MANAGER m(fx.design());
  // Four globals in region 0, one register each in its own LAB.
  const char* labs[] = {"X2_Y0_N1", "X2_Y1_N1", "X2_Y2_N1", "X2_Y3_N1", "X3_Y0_N1"};
  std::vector<NLX_ATOM_NODE*> regs;
  for (int k = 0; k < 4; ++k) regs.push_back(clocked_register(clock_source(fmt::format("X8_Y{}_N0", k)), labs[k]));
  EXPECT_TRUE(m.check_nodes(regs).ok()) << m.check_nodes(regs).text;
  EXPECT_EQ(m.globals_in_region(0).size(), 4u);

  // A second sink of a global the region already has costs nothing ...
  NLX_ATOM_NODE* again = clocked_register(regs[0]->get_input_term_by_type(NLX_IPORT::CLK)->get_source()->get_my_node(),
                                          "X3_Y1_N1");
  EXPECT_TRUE(m.check_nodes({again}).ok());
  // ... but a fifth global in the same region is one too many.
  NLX_ATOM_NODE* fifth_clk = clock_source("X8_Y4_N0");
  NLX_ATOM_NODE* fifth = clocked_register(fifth_clk, labs[4]);
  GOTE_CLOCK_CHECK c = m.check_nodes({fifth});
  EXPECT_EQ(c.conflict, GOTE_CONFLICT_REGION_FULL) << c.text;
  EXPECT_EQ(c.region, 0);
  EXPECT_NE(c.text.find("5 distinct global clocks (at most 4)"), std::string::npos) << c.text;
  EXPECT_FALSE(m.use_signal(fifth->get_input_term_by_type(NLX_IPORT::CLK)));
  // It fits in another region, or with a larger limit.
  EXPECT_TRUE(m.check_node_at(fifth, gid("X6_Y0_N1")).ok());
  m.set_max_clocks_per_region(5);
  EXPECT_TRUE(m.check_nodes({fifth}).ok());
}

TEST_F(legalityGote, ARoutedClockTreeReachesOnlyItsRegions)
{
  GOTE_VOLU_MANAGER m(fx.design());
  NLX_ATOM_NODE* clk = clock_source("X8_Y1_N0");
  NLX_ATOM_NODE* r = clocked_register(clk, "X2_Y1_N1");
  NLX_ATOM_ITERM* t = r->get_input_term_by_type(NLX_IPORT::CLK);
  // Not routed: the tree will be built where the sinks are.
  EXPECT_TRUE(m.get_routed_clock_region(clk->get_preferred_oterm()).empty());
  EXPECT_TRUE(m.can_use_signal(t, 8, 6));

  // Routed over the lower clock mux of region 0 only.
  const RGV_ROUTE_INFO* ri = fx.die()->get_route_info();
  DEV_GID mux = ri->get_sclkmux_gid(0, 0, 2, 0);
  ASSERT_NE(mux, DEV_ILLEGAL_GLOBAL_ID);
  {
    NLX_RE_ROUTING_MODIFIER mod(fx.routing(), "clock tree");
    int32_t root = mod.insert_source(clk->get_preferred_oterm());
    mod.insert_sink(mod.append_child(root, mux & ~DEV_GID_ROUTE_BIT), t);
  }
  std::vector<DEV_BOX> boxes = m.get_routed_clock_region(clk->get_preferred_oterm());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], fx.die()->get_sectors().sector_box(0, 0));
  EXPECT_TRUE(m.can_use_signal(t, 2, 1));
  EXPECT_FALSE(m.can_use_signal(t, 8, 6));
  NLX_ATOM_NODE* far = clocked_register(clk, "X8_Y6_N1");
  GOTE_CLOCK_CHECK c = m.check_nodes({far});
  EXPECT_EQ(c.conflict, GOTE_CONFLICT_OUTSIDE_REGION) << c.text;
  EXPECT_NE(c.text.find("only available within 1 region(s)"), std::string::npos) << c.text;
  EXPECT_TRUE(m.use_signal(t));
  EXPECT_TRUE(m.is_signal_used(t));
  m.unuse_signal(t);
  EXPECT_FALSE(m.is_signal_used(t));
}

TEST_F(legalityGote, LabClocksAndPipelineSites)
{
  GOTE_VOLU_MANAGER m(fx.design());
  EXPECT_EQ(m.get_num_unused_labclks(2, 1), 3);
  EXPECT_EQ(m.get_num_unused_labclks(-1, 0), -1) << "outside the grid";
  EXPECT_EQ(m.get_num_unused_labclks(0, 1), -1) << "an IO tile has no LAB clocks";
  NLX_ATOM_NODE* clk = clock_source("X8_Y1_N0");
  NLX_ATOM_NODE* r = clocked_register(clk, "X2_Y1_N1");
  EXPECT_EQ(m.get_num_unused_labclks(2, 1), 2);
  NLX_ATOM_NODE* en = clock_source("X8_Y2_N0");
  fx.connect(en, r, NLX_IPORT::SECONDARY_3)->set_global(NLX_GLOBAL_CONNECT);
  EXPECT_EQ(m.get_num_unused_labclks(2, 1), 1) << "a global enable takes a LAB clock too";

  const RGV_ROUTE_INFO* ri = fx.die()->get_route_info();
  DEV_GID site = DEV_ILLEGAL_GLOBAL_ID;
  for (DEV_GID g : ri->gids(DEV_ELEMENT_H4))
    if (ri->get_route_element(g)->is_volu_capable() && m.region_of_location(g) == 0) {
      site = g;
      break;
    }
  ASSERT_NE(site, DEV_ILLEGAL_GLOBAL_ID);
  const NLX_ATOM_OTERM* c = clk->get_preferred_oterm();
  EXPECT_EQ(m.can_place(site, c, false), std::make_pair(true, int(GOTE_CONFLICT_NONE)));
  EXPECT_TRUE(m.place(site, c, false));
  EXPECT_EQ(m.can_place(site, c, false), std::make_pair(false, int(GOTE_CONFLICT_SITE_TAKEN)));
  m.unplace(site);
  EXPECT_TRUE(m.can_place(site, c, false).first);
  NLX_ATOM_NODE* plain = clock_source("X8_Y3_N0");  // drives no global input
  EXPECT_EQ(m.can_place(site, plain->get_preferred_oterm(), false).second, GOTE_CONFLICT_NOT_GLOBAL);
}

}  // namespace
