// The timing step built on platform/timing.
#include <gtest/gtest.h>

#include "lur_small_design.h"
#include "timing/kem.h"
#include "timing/wiv.h"

namespace {

// Checks how edits made through the engine reach the in-memory timing netlist, and when
// implement() brings that netlist up to date. SetUp installs the test router and legality, builds
// the KEM netlist from the fixture's design and updates it once, so that a test can start with
// nothing pending. The taint manager's pending state is what the first test watches: edits and
// restores raise it, and an implement() with analysis switched on clears it.
class lurTimingStep : public LUR_SMALL_DESIGN {
protected:
  void SetUp() override
  {
    LUR_SMALL_DESIGN::SetUp();
    ASSERT_STREQ(eng->timing().name(), "kem");
    eng->set_router(std::make_shared<TEST_ROUTER>(fx));
    eng->set_legality(std::make_shared<TEST_LEGALITY>());
    std::string error;
    kem = KEM_MANAGER::get()->create_kem_netlist(fx.design(), {}, &error);
    ASSERT_NE(kem, nullptr) << error;
    kem->update_timing();
  }
  void TearDown() override
  {
    LUR_SMALL_DESIGN::TearDown();
    // The second test has already deleted the netlist when it gets here, so this call also runs
    // with none in memory.
    KEM_MANAGER::get()->delete_kem_netlist_in_memory();
  }
  KEM_NETLIST* kem = nullptr;
};

TEST_F(lurTimingStep, ChangesReachTheTimingAndImplementBringsItUpToDate)
{
  WIV_ATOM_NETLIST_TAINT_MANAGER* taint = kem->get_taint_manager();
  ASSERT_FALSE(taint->has_pending());
  LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
  ASSERT_TRUE(eng->set_location(c, gid("X3_Y4_N0")));
  EXPECT_TRUE(taint->has_pending()) << "the engine passes changes on while it holds the listener slots";
  eng->set_implement_sta_option(LUR_STA_OFF);
  ASSERT_EQ(eng->implement(LUR_IMPLEMENT_ARGS{}).status, LUR_IMPLEMENT_SUCCESS);
  EXPECT_TRUE(taint->has_pending()) << "STA mode 0 leaves the timing alone";
  eng->set_implement_sta_option(LUR_STA_PERFORM_ANALYSIS_ONLY);
  // The move is still pending from the implement() with STA off, so the next implement() has to
  // bring in both that move and this reroute.
  ASSERT_TRUE(eng->reroute(input(c, NLX_IPORT::DATAA)));
  ASSERT_EQ(eng->implement(LUR_IMPLEMENT_ARGS{}).status, LUR_IMPLEMENT_SUCCESS);
  EXPECT_FALSE(taint->has_pending());
  // A rebuilt count above zero shows that the update did work on atoms and did not merely drop the
  // pending mark.
  EXPECT_GT(kem->get_last_update_stats().atoms_rebuilt, 0u);
  ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  EXPECT_TRUE(taint->has_pending()) << "a restore is a change like any other";
}

TEST_F(lurTimingStep, WithoutATimingNetlistThereIsNothingToUpdate)
{
  // The fixture's kem pointer must not be used after this deletion.
  KEM_MANAGER::get()->delete_kem_netlist_in_memory();
  ASSERT_TRUE(eng->reroute(input(c, NLX_IPORT::DATAA)));
  EXPECT_EQ(eng->implement(LUR_IMPLEMENT_ARGS{}).status, LUR_IMPLEMENT_SUCCESS);
}

}  // namespace
