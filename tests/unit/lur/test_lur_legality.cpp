// Implement statuses from the legality step on the legality engines: the
// LAB rules, the ALE engine and the clock regions (ZX1S: 2 x 2 regions of at
// most 4 global clocks; region 0 is x 0-5, y 0-3).
#include <gtest/gtest.h>

#include "legality/gote_volu_manager.h"
#include "lur_small_design.h"

namespace {

// Checks that the legality step gives the expected status for edits made to a small placed design.
// Setup installs a test router and turns timing analysis off, so that a refusal comes from
// legality unless a test makes the router fail. The tests place atoms, connect them, then ask
// either implement or the check of a single location for a verdict. Where several edits share one
// test, a checkpoint taken before each edit and restored after it keeps them independent.
class lurLegality : public LUR_SMALL_DESIGN {
protected:
  // The base setup must run first, because eng and fx are used right after it. The name check is
  // fatal: the statuses and message texts expected below belong to this legality step, so with
  // another one the test body does not run.
  void SetUp() override
  {
    LUR_SMALL_DESIGN::SetUp();
    ASSERT_STREQ(eng->legality().name(), "legality");
    router = std::make_shared<TEST_ROUTER>(fx);
    eng->set_router(router);
    eng->set_implement_sta_option(LUR_STA_OFF);
  }
  // A register at `where` clocked over the clock network by a new LUT.
  NLX_ATOM_NODE* globally_clocked(const std::string& where, int k)
  {
    NLX_ATOM_NODE* r = new_atom(false, where);
    // The clock LUTs sit at x 8, outside region 0. k 0 to 7 give X8_Y0_N0 to X8_Y7_N0, and k 8
    // would wrap to X8_Y0_N3.
    NLX_ATOM_NODE* clk = new_atom(true, fmt::format("X8_Y{}_N{}", k % 8, 3 * (k / 8)));
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(drive(clk, r, NLX_IPORT::CLK, NLX_GLOBAL_CONNECT));
    return r;
  }
  std::shared_ptr<TEST_ROUTER> router;
};

TEST_F(lurLegality, ImplementStatuses)
{
  // Each site is in a different LAB, so the clocks meet in the region but not in one LAB, where
  // the LAB's own clock rule would refuse them first.
  const char* region0[] = {"X5_Y0_N1", "X5_Y1_N1", "X5_Y2_N1", "X5_Y3_N1", "X3_Y3_N1"};
  struct CASE {
    const char* what;
    std::function<void()> edit;
    uint8_t status;
    // The empty default is found at position 0 of every string, so cases without a text pass the
    // message check, even on an empty message.
    const char* why = "";  // part of the failure message
  } cases[] = {
      {"a legal change", [&] { ASSERT_TRUE(drive(b, c, NLX_IPORT::DATAC)); }, LUR_IMPLEMENT_SUCCESS},
      {"two atoms on one position", [&] {
         NLX_ATOM_NODE* n = new_atom(true);
         n->set_location(DEV_ELEMENT_LAB_LUT, c->get_location_index());  // behind the engine's checks
         ASSERT_TRUE(drive(a, n, NLX_IPORT::DATAA));
       }, LUR_IMPLEMENT_ILLEGAL_LOCATION},
      {"registers of one LAB on different clocks", [&] {
         ASSERT_TRUE(drive(new_atom(true, "X6_Y5_N0"), new_atom(false, "X5_Y5_N1"), NLX_IPORT::CLK));
         ASSERT_TRUE(drive(new_atom(true, "X6_Y5_N3"), new_atom(false, "X5_Y5_N4"), NLX_IPORT::CLK));
       }, LUR_IMPLEMENT_LAB_LEGALITY},
      {"registers of one half with different enables", [&] {
         // Both registers share one clock, which leaves the enable as the difference: r0 has one
         // and r1 has none.
         NLX_ATOM_NODE* clk = new_atom(true, "X6_Y5_N0");
         NLX_ATOM_NODE* r0 = new_atom(false, "X5_Y5_N1");
         NLX_ATOM_NODE* r1 = new_atom(false, "X5_Y5_N2");
         ASSERT_TRUE(drive(clk, r0, NLX_IPORT::CLK));
         ASSERT_TRUE(drive(clk, r1, NLX_IPORT::CLK));
         ASSERT_TRUE(drive(new_atom(true, "X6_Y5_N3"), r0, NLX_IPORT::SECONDARY_3));
       }, LUR_IMPLEMENT_LAB_LEGALITY},
      {"a seven-input LUT beside another LUT of its ALE", [&] {
         NLX_ATOM_NODE* wide = new_atom(true, "X5_Y6_N0");
         for (int k = 0; k < 7; ++k)
           ASSERT_TRUE(drive(new_atom(true, fmt::format("X6_Y{}_N0", k)), wide, uint16_t(NLX_IPORT::DATAA + k)));
         // The second LUT takes its input from the wide one, so it adds no further outside signal;
         // sharing the ALE is what fails.
         ASSERT_TRUE(drive(wide, new_atom(true, "X5_Y6_N3"), NLX_IPORT::DATAA));
       }, LUR_IMPLEMENT_ALP_LEGALITY, "(lut_inputs)"},
      {"four global clocks in one clock region", [&] {
         for (int k = 0; k < 4; ++k) globally_clocked(region0[k], k);
       }, LUR_IMPLEMENT_SUCCESS},
      {"five global clocks in one clock region", [&] {
         for (int k = 0; k < 5; ++k) globally_clocked(region0[k], k);
       }, LUR_IMPLEMENT_CLOCK_REGION, "5 distinct global clocks (at most 4)"},
      {"a pipeline register on a global clock", [&] {
         NLX_ATOM_NODE* pipe = eng->create_atom(NLX_BASIC_REGISTER, NLX_OPORT::Q, b, "pipe", NLX_PHYS_VOLU);
         const RGV_ROUTE_INFO* ri = fx.die()->get_route_info();
         // Takes the first free H4 element that can hold a register.
         for (DEV_GID g : ri->gids(DEV_ELEMENT_H4))
           if (ri->get_route_element(g)->is_volu_capable() && eng->get_atom_at(g) == nullptr) {
             ASSERT_TRUE(eng->set_location(pipe, g)) << eng->last_error();
             break;
           }
         ASSERT_TRUE(drive(b, pipe, NLX_IPORT::D));
         ASSERT_TRUE(drive(new_atom(true, "X8_Y0_N0"), pipe, NLX_IPORT::CLK, NLX_GLOBAL_CONNECT));
       }, LUR_IMPLEMENT_SUCCESS},
      {"no route", [&] {
         // The edit is the same as in the legal case, so the status can only come from the router.
         router->fail_all = true;
         ASSERT_TRUE(drive(b, c, NLX_IPORT::DATAC));
       }, LUR_IMPLEMENT_NO_ROUTE},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string before = lur_snapshot(*eng);
    LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
    // Cleared on each pass because an edit may have set it, and restoring a checkpoint covers the
    // engine, not this flag.
    router->fail_all = false;
    k.edit();
    LUR_RESULT r = eng->implement(LUR_IMPLEMENT_ARGS{});
    EXPECT_EQ(r.status, k.status) << r.message;
    // The message must be empty exactly when the implement succeeds.
    EXPECT_EQ(r.message.empty(), k.status == LUR_IMPLEMENT_SUCCESS) << r.message;
    EXPECT_NE(r.message.find(k.why), std::string::npos) << r.message;
    // Fatal, because the next case would otherwise start from this one's edit.
    ASSERT_TRUE(eng->restore_checkpoint(id).ok);
    EXPECT_EQ(lur_first_difference(before, lur_snapshot(*eng)), "");
  }
}

TEST_F(lurLegality, LocationCheckJudgesAsImplementDoes)
{
  // An ALE using eight distinct signals: a six-input LUT beside a two-input one.
  NLX_ATOM_NODE* six = new_atom(true, "X5_Y6_N0");
  // The drivers at X6_Y0 to X6_Y5 give six signals; those at X6_Y6 and X6_Y7 below bring the ALE
  // to eight.
  for (int k = 0; k < 6; ++k)
    ASSERT_TRUE(drive(new_atom(true, fmt::format("X6_Y{}_N0", k)), six, uint16_t(NLX_IPORT::DATAA + k)));
  NLX_ATOM_NODE* two = new_atom(true, "X5_Y6_N3");
  ASSERT_TRUE(drive(new_atom(true, "X6_Y6_N0"), two, NLX_IPORT::DATAA));
  ASSERT_TRUE(drive(new_atom(true, "X6_Y7_N0"), two, NLX_IPORT::DATAB));
  ASSERT_EQ(eng->implement(LUR_IMPLEMENT_ARGS{}).status, LUR_IMPLEMENT_SUCCESS);

  // A new LUT alone in its LAB: legal by itself, and with a connection that
  // brings a ninth signal into the ALE above both the check of its place and
  // implement refuse it.
  for (bool overfill : {false, true}) {
    SCOPED_TRACE(overfill);
    const LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
    NLX_ATOM_NODE* n = new_atom(true, "X3_Y6_N0");
    ASSERT_TRUE(drive(new_atom(true, "X3_Y7_N0"), n, NLX_IPORT::DATAA));
    if (overfill) {
      // The checked site is in LAB X3_Y6 but the overfilled ALE is in X5_Y6, so the check must
      // also judge the places that the atom's connections reach.
      ASSERT_TRUE(drive(n, two, NLX_IPORT::DATAC));
    }
    const uint8_t expected = overfill ? LUR_IMPLEMENT_ALP_LEGALITY : LUR_IMPLEMENT_SUCCESS;
    EXPECT_EQ(eng->check_placement_legality(n->get_location_index()), expected) << eng->last_error();
    const LUR_RESULT r = eng->implement(LUR_IMPLEMENT_ARGS{});
    EXPECT_EQ(r.status, expected) << r.message;
    ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  }
}

TEST_F(lurLegality, LocationChecksAskTheClockRegions)
{
  GOTE_VOLU_MANAGER* m = eng->get_volu_legality().get_volu_manager();
  ASSERT_NE(m, nullptr);
  // Both engines must use the same manager, so that a clock use recorded through one is seen by
  // the other.
  EXPECT_EQ(eng->get_clock_skew_legality().get_volu_manager(), m);
  const char* region0[] = {"X5_Y0_N1", "X5_Y1_N1", "X5_Y2_N1", "X5_Y3_N1"};
  // Fills region 0 to its limit of four.
  for (int k = 0; k < 4; ++k) globally_clocked(region0[k], k);
  EXPECT_EQ(eng->check_placement_legality(gid("X5_Y0_N1"), LUR_PLACEMENT_LEGALITY_MODE_DEFAULT, true),
            LUR_IMPLEMENT_SUCCESS)
      << eng->last_error();
  EXPECT_TRUE(m->is_signal_used(eng->get_atom_at(gid("X5_Y0_N1"))->get_input_term_by_type(NLX_IPORT::CLK)))
      << "commit records the use";

  // A fifth global: no site in region 0 takes it, region 1 does.
  NLX_ATOM_NODE* fifth = new_atom(false);
  ASSERT_TRUE(drive(new_atom(true, "X8_Y7_N0"), fifth, NLX_IPORT::CLK, NLX_GLOBAL_CONNECT));
  // Tile 3,3 lies in region 0, while 6,2 below is just past its last column, x 5. The result
  // carries two statuses: the search's own reason and the legality status behind it.
  LUR_FIND_LOC_RESULT r = eng->find_location_at_xy(fifth, {3, 3});
  EXPECT_EQ(r.status, LUR_FIND_LOC_CLOCK_LEGALITY);
  EXPECT_EQ(r.implement_status, LUR_IMPLEMENT_CLOCK_REGION);
  EXPECT_TRUE(eng->find_location_at_xy(fifth, {6, 2}).success());

  // Placed there anyway, the region check fails.
  ASSERT_TRUE(eng->set_location(fifth, gid("X3_Y3_N1")));
  // Setting an exact location succeeds even in the full region, so it is this check that must
  // report the fifth clock.
  EXPECT_EQ(eng->check_placement_legality(gid("X3_Y3_N1")), LUR_IMPLEMENT_CLOCK_REGION);
}

}  // namespace
