// The placer and legality steps built on platform/place.
#include <gtest/gtest.h>

#include "lur_small_design.h"
#include "lur/lur_failure.h"
#include "nlx/cut_lcell.h"

namespace {

class lurPlaceSteps : public LUR_SMALL_DESIGN {
protected:
  void SetUp() override
  {
    LUR_SMALL_DESIGN::SetUp();
    const std::string step = eng->legality().name();
    ASSERT_TRUE(step == "lab_rules" || step == "legality") << step;
    ASSERT_STREQ(eng->placer().name(), "place");
    eng->set_router(std::make_shared<TEST_ROUTER>(fx));
    eng->set_implement_sta_option(LUR_STA_OFF);
  }
  // A carry chain of `n` LUT cells in the chain positions from X5_Y2_N0.
  std::vector<NLX_ATOM_NODE*> small_chain(int n)
  {
    std::vector<NLX_ATOM_NODE*> chain;
    for (int i = 0; i < n; ++i) {
      chain.push_back(new_atom(true, fmt::format("X5_Y2_N{}", 3 * i)));
      if (i) nlx_connect(chain[i]->create_input_term(NLX_IPORT::ARITH), chain[i - 1]->create_output_term(NLX_OPORT::COUT));
    }
    return chain;
  }
  // Whether the legality engines check clocks (otherwise a global clock
  // fails and names the missing library).
  bool engines() const { return std::string(eng->legality().name()) == "legality"; }
};

TEST_F(lurPlaceSteps, ImplementStatusesFromTheLabRules)
{
  struct CASE {
    const char* what;
    std::function<void()> edit;
    uint8_t status;
  } cases[] = {
      {"a legal change", [&] { ASSERT_TRUE(drive(b, c, NLX_IPORT::DATAC)); }, LUR_IMPLEMENT_SUCCESS},
      {"five enables in one LAB", [&] {
         // One register per half, each with its own enable: one signal more
         // than the LAB's control lines.
         for (int k = 0; k < 5; ++k) {
           NLX_ATOM_NODE* r = new_atom(false, fmt::format("X5_Y5_N{}", 1 + 3 * k));
           NLX_ATOM_NODE* l = new_atom(true, fmt::format("X6_Y{}_N0", k));
           ASSERT_TRUE(drive(l, r, NLX_IPORT::SECONDARY_3));
         }
       }, LUR_IMPLEMENT_LAB_LEGALITY},
      {"nine inputs into one six-slot group", [&] {
         NLX_ATOM_NODE* l0 = new_atom(true, "X5_Y6_N0");
         NLX_ATOM_NODE* l1 = new_atom(true, "X5_Y6_N3");
         for (int k = 0; k < 9; ++k) {
           NLX_ATOM_NODE* src = new_atom(true, fmt::format("X6_Y{}_N{}", k % 8, 3 * (k / 8 + 1)));
           ASSERT_TRUE(drive(src, k < 5 ? l0 : l1, uint16_t(NLX_IPORT::DATAA + k % 5)));
         }
       }, LUR_IMPLEMENT_ALP_LEGALITY},
      {"a register on a global clock", [&] { ASSERT_TRUE(drive(a, rb, NLX_IPORT::CLK, NLX_GLOBAL_CONNECT)); },
       engines() ? LUR_IMPLEMENT_SUCCESS : LUR_IMPLEMENT_CLOCK_REGION},
      {"two atoms on one position", [&] {
         NLX_ATOM_NODE* n = new_atom(true);
         n->set_location(DEV_ELEMENT_LAB_LUT, c->get_location_index());  // behind the engine's checks
         ASSERT_TRUE(drive(a, n, NLX_IPORT::DATAA));
       }, LUR_IMPLEMENT_ILLEGAL_LOCATION},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
    k.edit();
    LUR_RESULT r = eng->implement(LUR_IMPLEMENT_ARGS{});
    EXPECT_EQ(r.status, k.status) << r.message;
    if (k.status == LUR_IMPLEMENT_CLOCK_REGION && !engines()) {
      EXPECT_NE(r.message.find("platform/legality"), std::string::npos) << r.message;
    }
    ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  }
}

TEST_F(lurPlaceSteps, ACarryChainOutOfItsPositionsIsIllegal)
{
  NLX_ATOM_NODE* head = new_atom(true, "X5_Y2_N0");
  NLX_ATOM_NODE* next = new_atom(true, "X5_Y2_N3");
  nlx_connect(next->create_input_term(NLX_IPORT::ARITH), head->create_output_term(NLX_OPORT::COUT));
  ASSERT_TRUE(drive(a, head, NLX_IPORT::DATAA));
  LUR_RESULT in_place = eng->implement(LUR_IMPLEMENT_ARGS{});
  EXPECT_EQ(in_place.status, LUR_IMPLEMENT_SUCCESS) << in_place.message;
  // One position too far: the chain is broken.
  ASSERT_TRUE(eng->set_location(next, gid("X5_Y2_N6"))) << eng->last_error();
  LUR_RESULT moved = eng->implement(LUR_IMPLEMENT_ARGS{});
  EXPECT_EQ(moved.status, LUR_IMPLEMENT_ILLEGAL_LOCATION);
  EXPECT_NE(moved.message.find("not at the chain position after"), std::string::npos) << moved.message;
}

TEST_F(lurPlaceSteps, AChainCellsOneSiteIsItsChainPosition)
{
  const std::vector<NLX_ATOM_NODE*> chain = small_chain(3);
  struct CASE {
    size_t cell;
    std::pair<uint32_t, uint32_t> tile;
    uint8_t status;
    const char* at;  // the site found, when one is
  } cases[] = {
      {1, {5, 2}, LUR_FIND_LOC_SUCCESS, "X5_Y2_N3"}, {0, {5, 2}, LUR_FIND_LOC_SUCCESS, "X5_Y2_N0"},
      {1, {6, 2}, LUR_FIND_LOC_DEDICATED_WIRING, ""}, {0, {5, 3}, LUR_FIND_LOC_DEDICATED_WIRING, ""},
      {2, {5, 1}, LUR_FIND_LOC_DEDICATED_WIRING, ""},
  };
  for (const CASE& k : cases) {
    const LUR_FIND_LOC_RESULT r = eng->find_location_at_xy(chain[k.cell], k.tile);
    EXPECT_EQ(r.status, k.status) << k.cell << " at " << k.tile.first << "," << k.tile.second;
    if (*k.at) {
      EXPECT_EQ(r.gid, gid(k.at)) << k.cell;
    }
    const LUR_FIND_ALL_RESULT all = eng->find_all_locations_at_xy(chain[k.cell], k.tile);
    EXPECT_EQ(all.sites.size(), *k.at ? 1u : 0u) << k.cell;
  }
  // The head taken out: the placed cells still fix its position.
  ASSERT_TRUE(eng->set_location(chain[0], NLX_LOCATION_UNPLACED));
  EXPECT_EQ(eng->find_location_at_xy(chain[0], {5, 2}).gid, gid("X5_Y2_N0"));
  EXPECT_EQ(eng->find_location_at_xy(chain[0], {6, 2}).status, LUR_FIND_LOC_DEDICATED_WIRING);
  // The whole chain out: no cell has a site of its own anywhere.
  for (NLX_ATOM_NODE* c : chain) ASSERT_TRUE(eng->set_location(c, NLX_LOCATION_UNPLACED));
  EXPECT_EQ(eng->find_location_at_xy(chain[1], {5, 2}).status, LUR_FIND_LOC_DEDICATED_WIRING);
}

TEST_F(lurPlaceSteps, ACarryCutByAnEditIsCheckedAtImplement)
{
  const std::vector<NLX_ATOM_NODE*> chain = small_chain(3);
  ASSERT_TRUE(drive(a, chain[0], NLX_IPORT::DATAA));
  LUR_RESULT whole = eng->implement(LUR_IMPLEMENT_ARGS{});
  ASSERT_EQ(whole.status, LUR_IMPLEMENT_SUCCESS) << whole.message;
  // The middle cell's carry-in cut, routing and all: it heads a chain of its
  // own at z 3, which nothing routes again.
  eng->disconnect(CUT_LCELL_UTIL::get_carry_in(chain[1]), true);
  LUR_RESULT cut = eng->implement(LUR_IMPLEMENT_ARGS{});
  EXPECT_EQ(cut.status, LUR_IMPLEMENT_ILLEGAL_LOCATION);
  EXPECT_NE(cut.message.find("starts at X5_Y2_N3, not at z 0 or 30"), std::string::npos) << cut.message;
}

TEST_F(lurPlaceSteps, LocationSearchAndCheckAskTheLabRules)
{
  for (int k = 0; k < 4; ++k) {
    NLX_ATOM_NODE* r = new_atom(false, fmt::format("X5_Y5_N{}", 1 + 3 * k));
    ASSERT_TRUE(drive(new_atom(true, fmt::format("X6_Y{}_N0", k)), r, NLX_IPORT::SECONDARY_3));
  }
  EXPECT_EQ(eng->check_placement_legality(gid("X5_Y5_N1")), LUR_IMPLEMENT_SUCCESS) << eng->last_error();
  NLX_ATOM_NODE* fifth = new_atom(false);
  ASSERT_TRUE(drive(new_atom(true, "X6_Y5_N0"), fifth, NLX_IPORT::SECONDARY_3));
  LUR_FIND_LOC_RESULT r = eng->find_location_at_xy(fifth, {5, 5});
  EXPECT_EQ(r.status, LUR_FIND_LOC_ILLEGAL_OPERATION);
  EXPECT_EQ(r.implement_status, LUR_IMPLEMENT_LAB_LEGALITY) << "a fifth enable has no control line left";
  EXPECT_TRUE(eng->find_location_at_xy(fifth, {5, 6}).success()) << "an empty LAB takes it";
  LUR_FIND_LOC_RESULT lut = eng->find_location_at_xy(new_atom(true), {5, 5});
  EXPECT_TRUE(lut.success()) << "a LUT needs no control line";
}

TEST_F(lurPlaceSteps, ARegisterLeavingAFullLabIsJudgedWithTheInputsItLeavesBehind)
{
  // LAB X5_Y6 at its input limit: 42 signals from outside, seven into each
  // of its first six ALEs, and a register r (z 1, behind its half's LUT)
  // that feeds a LUT of the LAB through the local lines.
  std::vector<NLX_ATOM_NODE*> luts;
  for (int g = 0; g < 6; ++g)
    for (int h = 0; h < 2; ++h) luts.push_back(new_atom(true, fmt::format("X5_Y6_N{}", 6 * g + 3 * h)));
  int signals = 0;
  for (size_t i = 0; i < luts.size(); ++i)
    for (int in = 0; in < (i % 2 ? 3 : 4); ++in, ++signals)
      ASSERT_TRUE(drive(new_atom(true), luts[i], uint16_t(NLX_IPORT::DATAA + in)));
  ASSERT_EQ(signals, 42);
  NLX_ATOM_NODE* r = new_atom(false, "X5_Y6_N1");
  ASSERT_TRUE(drive(luts[0], r, NLX_IPORT::D));
  ASSERT_TRUE(drive(r, luts[3], NLX_IPORT::DATAD));
  NLX_ATOM_NODE* quiet = new_atom(false, "X5_Y6_N4");  // feeds nothing in the LAB
  ASSERT_TRUE(drive(luts[1], quiet, NLX_IPORT::D));
  ASSERT_TRUE(drive(quiet, c, NLX_IPORT::DATAC));
  ASSERT_EQ(eng->check_placement_legality(gid("X5_Y6_N1")), LUR_IMPLEMENT_SUCCESS) << eng->last_error();

  // Out of the LAB, r's output would enter it from outside: 43 signals.
  const LUR_FIND_LOC_RESULT away = eng->find_location_at_xy(r, {5, 5});
  EXPECT_EQ(away.status, LUR_FIND_LOC_ILLEGAL_OPERATION);
  EXPECT_EQ(away.implement_status, LUR_IMPLEMENT_LAB_LEGALITY);
  EXPECT_NE(lur_last_site_refusal(*eng).find("out of LAB X5_Y6 breaks that LAB's LAB input limit: 43 distinct input "
                                          "signals enter the LAB (at most 42)"),
            std::string::npos)
      << lur_last_site_refusal(*eng);
  EXPECT_NE(eng->last_error().find(lur_last_site_refusal(*eng)), std::string::npos) << eng->last_error();
  EXPECT_EQ(eng->find_all_locations_at_xy(r, {5, 5}).status, LUR_FIND_LOC_ILLEGAL_OPERATION);
  // Inside its LAB it may move; a register that feeds nothing there may leave.
  EXPECT_TRUE(eng->find_location_at_xy(r, {5, 6}).success()) << eng->last_error();
  EXPECT_TRUE(eng->find_location_at_xy(quiet, {5, 5}).success()) << eng->last_error();

  // Set there all the same (an exact location is not searched): the
  // location check and the legaliser judge the LAB it left, and name the rule.
  ASSERT_TRUE(eng->set_location(r, gid("X5_Y5_N1"))) << eng->last_error();
  EXPECT_EQ(eng->check_placement_legality(gid("X5_Y5_N1")), LUR_IMPLEMENT_LAB_LEGALITY);
  EXPECT_NE(eng->last_error().find("LAB X5_Y6: 43 distinct input signals"), std::string::npos) << eng->last_error();
  const LUR_RESULT res = eng->implement(LUR_IMPLEMENT_ARGS{});
  EXPECT_EQ(res.status, LUR_IMPLEMENT_LAB_LEGALITY) << res.message;
  EXPECT_EQ(lur_failed_rule(*eng), "LAB input limit");
  EXPECT_EQ(lur_implement_failure_text(res.status, lur_failed_rule(*eng)), "LAB legality failure (LAB input limit)");
  EXPECT_EQ(lur_implement_failure_text(LUR_IMPLEMENT_NO_ROUTE, ""), "no-route");
}

TEST_F(lurPlaceSteps, PlacerPutsANewNodeNearItsNeighboursAndARestoreTakesItBack)
{
  const std::string before = lur_snapshot(*eng);
  LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
  NLX_ATOM_NODE* n = new_atom(true);
  ASSERT_TRUE(drive(ra, n, NLX_IPORT::DATAA));
  ASSERT_TRUE(drive(n, c, NLX_IPORT::DATAC));
  LUR_IMPLEMENT_ARGS args;
  args.do_placement = true;
  LUR_RESULT r = eng->implement(args);
  ASSERT_EQ(r.status, LUR_IMPLEMENT_SUCCESS) << r.message;
  ASSERT_TRUE(n->is_placed());
  const RGV_PLACE_BLOCK* at = fx.die()->get_place_info()->get_place_block(n->get_location_index());
  EXPECT_LE(std::abs(at->get_x() - 2) + std::abs(at->get_y() - 1), 3) << "near ra and c";
  EXPECT_TRUE(eng->get_pending_sinks().empty());
  ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  EXPECT_EQ(lur_first_difference(before, lur_snapshot(*eng)), "");
}

}  // namespace
