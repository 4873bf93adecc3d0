// Pipeline registers placed in the routing at a partition boundary, on the
// fixture project's design (partition "core", block u_core).
#include <gtest/gtest.h>

#include "dev/dev_device.h"
#include "dev/rgv_route.h"
#include "gen/gen.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_lur.h"
#include "plek_eco_stamp_volu.h"
#include "plek_eco_translator.h"
#include "plek_fixture_session.h"

namespace {

class plek_cross_partition_volu : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_EQ(m_session.open("plek_xvolu", {"post_message", "load_package"}, &m_calls), "");
    ASSERT_EQ(m_session.load(ZHD_SNAPSHOT_BASE::final, "finalize"), "");
    init_eco_state(snapshot_enum_from_name(ZHD_ROOT::get().get_current_snapshot_name()));
  }
  void TearDown() override { m_session.close(); }

  static NLX_ATOM_NODE* node(const char* name) { return find_node_by_name(name); }

  // A routing element that can hold a pipeline register.
  static uint32_t volu_wire(int skip)
  {
    const RGV_ROUTE_INFO* route = HWM_UTILITY::get_current_device()->get_die_info()->get_route_info();
    for (DEV_GID gid : route->gids()) {
      const RGV_ROUTE_ELEMENT_PTR e = route->get_route_element(gid);
      if (e && e->is_volu_capable() && skip-- == 0) return gid;
    }
    return DEV_ILLEGAL_GLOBAL_ID;
  }

  // Adds a register in front of the port and places it on a wire (or not).
  NLX_ATOM_NODE* volu_in_front_of(const char* port, uint32_t where)
  {
    EXPECT_TRUE(m_session.eco_word({"add_volu", port}));
    NLX_ATOM_ITERM* iterm = get_iterm_by_name(port, false);
    NLX_ATOM_NODE* reg = iterm ? iterm->get_source(NLX_TRAVERSE_LOCAL)->get_my_node() : nullptr;
    EXPECT_TRUE(reg && reg->is_volu_register());
    if (reg && where != DEV_ILLEGAL_GLOBAL_ID) {
      EXPECT_TRUE(PLEK_ECO_LUR::get_instance()->set_location(reg, where));
    }
    return reg;
  }

  PLEK_FIXTURE_SESSION m_session;
  std::vector<PLEK_FIXTURE_SESSION::WORDS> m_calls;
};

TEST_F(plek_cross_partition_volu, RegistersOnWiresAtTheBoundaryGoChainsInPasses)
{
  // Two registers in a chain in front of the block's input, both on wires
  // (the second one added sits next to the box): the first pass removes the
  // one next to the box, the second pass the other, and the box input is
  // driven by the chain's source again.
  NLX_ATOM_NODE* far = volu_in_front_of("u_core:D[0]", volu_wire(0));
  NLX_ATOM_NODE* near = volu_in_front_of("u_core:D[0]", volu_wire(1));
  ASSERT_TRUE(near && far);
  const uint32_t near_id = near->get_id(), far_id = far->get_id();
  EXPECT_EQ(remove_cross_partition_volu(), 2u);
  const NLX_ATOM_ITERM* box_in = get_iterm_by_name("u_core:D[0]", false);
  ASSERT_TRUE(box_in);
  EXPECT_EQ(box_in->get_source(NLX_TRAVERSE_LOCAL)->get_my_node(), node("stage_a|q"));
  EXPECT_TRUE(near->is_deleted() || !near->get_parent_netlist()) << near_id;
  EXPECT_TRUE(far->is_deleted() || !far->get_parent_netlist()) << far_id;
  EXPECT_EQ(remove_cross_partition_volu(), 0u) << "nothing left";
}

TEST_F(plek_cross_partition_volu, UnplacedRegistersAndRegistersAwayFromBoundariesStay)
{
  NLX_ATOM_NODE* unplaced = volu_in_front_of("u_core:D[0]", DEV_ILLEGAL_GLOBAL_ID);
  // Between two registers of the top netlist: no boundary.
  NLX_ATOM_NODE* inner = volu_in_front_of("stage_b|q[0]:D", volu_wire(2));
  ASSERT_TRUE(unplaced && inner);
  EXPECT_EQ(remove_cross_partition_volu(), 0u);
  EXPECT_FALSE(unplaced->is_deleted());
  EXPECT_FALSE(inner->is_deleted());
}

}  // namespace
