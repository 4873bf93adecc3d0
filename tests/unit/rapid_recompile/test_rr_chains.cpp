// The carry-chain step of the recompile placer on a small fixture (ZX1S: LAB
// columns 1-3, 5-9 but 4; rows 0..7, chain rows 0..6): consecutive chain
// positions across LABs from either start, the edges of the chain rows, the
// feedback register beside its cell, the chain locations, and whole chains
// taken out and placed again, longest first.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dev/dev.h"
#include "lur/lur.h"
#include "msg/msg.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_recompile.h"

namespace {

class RapidRecompileChains : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    msg_set_printing(false);
    ASSERT_TRUE(f.ok()) << f.error();
  }
  void TearDown() override
  {
    placer.reset();
    eng.reset();
    msg_set_debug(false);
    msg_set_debug_tag_level("PLEK", 0);
    msg_set_printing(true);
  }
  // A chain of `n` cells named <name>0, <name>1, ...: two data inputs, a
  // carry-in, SUMOUT and COUT; each cell's carry-out drives the next carry-in.
  RR_CHAIN chain(const std::string& name, int n)
  {
    RR_CHAIN out;
    for (int i = 0; i < n; ++i) {
      NLX_ATOM_NODE* c = f.add_lut(name + std::to_string(i), 2);
      c->create_input_term(NLX_IPORT::ARITH);
      c->create_output_term(NLX_OPORT::SUMOUT);
      c->create_output_term(NLX_OPORT::COUT);
      if (!out.empty()) nlx_connect(CUT_LCELL_UTIL::get_carry_in(c), CUT_LCELL_UTIL::get_carry_out(out.back()));
      out.push_back(c);
    }
    return out;
  }
  // A register that the cell's sum drives and that drives the cell back.
  NLX_ATOM_NODE* feedback(NLX_ATOM_NODE* cell, const std::string& name)
  {
    NLX_ATOM_NODE* r = f.add_ff(name);
    f.connect(cell, r, NLX_IPORT::D, 0, cell->get_slot(cell->get_output_term_by_type(NLX_OPORT::SUMOUT)));
    f.connect(r, cell, NLX_IPORT::DATAA);
    return r;
  }
  RR_CHAIN_PLACER& start()
  {
    eng = std::make_unique<LUR>(LUR_STATE_ROUTED, true, f.design(), "eco");
    placer = std::make_unique<RR_CHAIN_PLACER>(
        *eng, [this](NLX_ATOM_NODE* n, uint32_t gid) { return eng->set_location(n, gid); }, false);
    return *placer;
  }
  std::string at(const NLX_ATOM_NODE* n) const
  {
    return n->is_placed() ? f.die()->location_name(n->get_location_index()) : std::string("unplaced");
  }
  // "X<x>_Y<y>_N<z>" of cell i of a chain from (x, y, start) in consecutive positions.
  static std::string position(int x, int y, int start, size_t i)
  {
    const int k = start / 3 + int(i);
    return "X" + std::to_string(x) + "_Y" + std::to_string(y - k / 20) + "_N" + std::to_string(3 * (k % 20));
  }
  std::vector<std::string> debug_lines() const
  {
    std::vector<std::string> out;
    for (const auto& m : msg_log()) out.push_back(m.text);
    return out;
  }

  NLX_FIXTURE f{"ZX1S"};
  std::unique_ptr<LUR> eng;
  std::unique_ptr<RR_CHAIN_PLACER> placer;
};

TEST_F(RapidRecompileChains, CellsTakeConsecutivePositionsDownTheColumnFromEitherStart)
{
  const RR_CHAIN c = chain("c", 25);
  RR_CHAIN_PLACER& p = start();
  struct CASE {
    int start;
    size_t in_first_lab;  // cells in (x, y); the rest go to (x, y - 1) from z 0
  } cases[] = {{0, 20}, {30, 10}};
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.start);
    ASSERT_TRUE(p.place_chain_at_xyn(c, 6, 4, k.start));
    for (size_t i = 0; i < c.size(); ++i) {
      EXPECT_EQ(at(c[i]), position(6, 4, k.start, i)) << i;
      EXPECT_EQ(at(c[i]).rfind("X6_Y4_", 0) == 0, i < k.in_first_lab) << i;
    }
    // The last cell: z 12 (from 0) or z 42 (from 30) of the LAB below.
    EXPECT_EQ(at(c.back()), k.start == 0 ? "X6_Y3_N12" : "X6_Y3_N42");
    p.unplace_chain(c);
    for (NLX_ATOM_NODE* n : c) EXPECT_FALSE(n->is_placed());
  }
}

TEST_F(RapidRecompileChains, AChainLeavingTheChainRowsFailsAtTheCellThatWouldLeaveThem)
{
  const RR_CHAIN c = chain("c", 25);
  RR_CHAIN_PLACER& p = start();
  msg_set_debug(true);
  msg_set_debug_tag_level("PLEK", 2);
  struct CASE {
    int y, start;
    size_t fails_at;  // index of the first cell that has no position
  } cases[] = {
      {0, 0, 20},   // would go on to row -1
      {0, 30, 10},
      {7, 0, 1},    // the top row is no chain row: the second cell ends it
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(std::to_string(k.y) + "/" + std::to_string(k.start));
    msg_clear_log();
    EXPECT_FALSE(p.place_chain_at_xyn(c, 6, k.y, k.start));
    const std::vector<std::string> lines = debug_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Chain placement failed - extends over edge of chip! " + std::to_string(c[k.fails_at]->get_id()) +
                            " idx " + std::to_string(k.fails_at)),
              lines.end());
    // The cells placed so far stay; the caller removes them.
    for (size_t i = 0; i < c.size(); ++i) EXPECT_EQ(c[i]->is_placed(), i < k.fails_at) << i;
    // The try and each cell placed are traced.
    const std::string head = "X6_Y" + std::to_string(k.y) + "_N" + std::to_string(k.start);
    EXPECT_EQ(lines.front(), "place_chain_at_xyn head=" + std::to_string(c[0]->get_id()) + " csize=25 gid=" +
                                 std::to_string(f.die()->find_location(head)) + " loc=6," + std::to_string(k.y) + "," +
                                 std::to_string(k.start));
    EXPECT_EQ(lines[1], "Placing chain-node " + std::to_string(c[0]->get_id()) + " idx 0 to X6Y" + std::to_string(k.y) +
                            "N" + std::to_string(k.start) + " c0");
    EXPECT_EQ(lines.size(), 2 + k.fails_at);
    p.unplace_chain(c);
  }
}

TEST_F(RapidRecompileChains, TheFeedbackRegisterSitsBesideItsCellAndATakenSiteFailsTheTry)
{
  const RR_CHAIN c = chain("c", 4);
  NLX_ATOM_NODE* r1 = feedback(c[1], "r1");
  // A register the sum drives without driving the cell back is no feedback register.
  NLX_ATOM_NODE* plain = f.add_ff("plain");
  f.connect(c[2], plain, NLX_IPORT::D, 0, c[2]->get_slot(c[2]->get_output_term_by_type(NLX_OPORT::SUMOUT)));
  EXPECT_EQ(RR_CHAIN_PLACER::chain_feedback_register(c[1]), r1);
  EXPECT_EQ(RR_CHAIN_PLACER::chain_feedback_register(c[2]), nullptr);
  EXPECT_EQ(RR_CHAIN_PLACER::chain_feedback_register(c[0]), nullptr);
  RR_CHAIN_PLACER& p = start();
  ASSERT_TRUE(p.place_chain_at_xyn(c, 5, 2, 30));
  EXPECT_EQ(at(c[1]), "X5_Y2_N33");
  EXPECT_EQ(at(r1), "X5_Y2_N34");
  EXPECT_FALSE(plain->is_placed());
  p.unplace_chain(c);
  EXPECT_FALSE(r1->is_placed());
  // The site beside c[1] taken from either start: each try fails and the
  // candidates go on to the next location; with none left the chain ends up
  // unplaced, its register too.
  NLX_ATOM_NODE* other = f.add_ff("other");
  ASSERT_TRUE(eng->set_location(other, f.die()->find_location("X5_Y2_N4")));
  EXPECT_FALSE(p.place_chain_at_xyn(c, 5, 2, 0));
  EXPECT_TRUE(c[3]->is_placed()) << "the cells stay until the caller removes them";
  p.unplace_chain(c);
  ASSERT_TRUE(p.place_chain_at_candidates(c, {{5, 2}}));
  EXPECT_EQ(at(c[0]), "X5_Y2_N30") << "from 30 the register's site is free";
  p.unplace_chain(c);
  NLX_ATOM_NODE* another = f.add_ff("another");
  ASSERT_TRUE(eng->set_location(another, f.die()->find_location("X5_Y2_N34")));
  EXPECT_FALSE(p.place_chain_at_candidates(c, {{5, 2}}));
  for (NLX_ATOM_NODE* n : c) EXPECT_FALSE(n->is_placed()) << at(n);
  EXPECT_FALSE(r1->is_placed());
  ASSERT_TRUE(p.place_chain_at_candidates(c, {{5, 2}, {6, 2}}));
  EXPECT_EQ(at(c[0]), "X6_Y2_N0");
  EXPECT_EQ(at(r1), "X6_Y2_N4");
  EXPECT_EQ(at(other), "X5_Y2_N4");
  EXPECT_EQ(at(another), "X5_Y2_N34");
}

TEST_F(RapidRecompileChains, ChainLocationsAreEmptyLabsOnly)
{
  NLX_ATOM_NODE* lone = f.add_ff("lone");
  RR_CHAIN_PLACER& p = start();
  ASSERT_TRUE(eng->set_location(lone, f.die()->find_location("X6_Y3_N59")));
  struct CASE {
    int x, y;
    bool ok;
  } cases[] = {
      {6, 4, true}, {6, 3, false},  // one atom anywhere in the LAB
      {4, 3, false},                // a RAM column
      {0, 3, false},                // the IO column
      {-1, 3, false}, {12, 3, false}, {6, -1, false}, {6, 8, false},
      {1, 0, true},                 // an RLAB column
  };
  for (const CASE& k : cases) EXPECT_EQ(p.is_chain_location(k.x, k.y), k.ok) << k.x << "," << k.y;
  const std::vector<std::pair<int, int>> all = p.chain_locations({});
  EXPECT_EQ(std::count(all.begin(), all.end(), std::pair<int, int>{6, 3}), 0);
  EXPECT_EQ(all.size(), size_t(8 * 8 - 1));  // eight LAB columns of eight rows, one taken
}

TEST_F(RapidRecompileChains, ChainsWithAnUnplacedCellMoveWholeLongestFirst)
{
  const RR_CHAIN shorter = chain("s", 3);
  const RR_CHAIN longer = chain("l", 22);
  const RR_CHAIN placed = chain("p", 2);  // wholly placed: left alone
  NLX_ATOM_NODE* r = feedback(longer[5], "r");
  // The logic the chains connect to sits at X8_Y5.
  NLX_ATOM_NODE* target = f.add_lut("target", 2);
  f.connect(target, longer[0], NLX_IPORT::DATAB);
  f.connect(target, shorter[0], NLX_IPORT::DATAB);
  RR_CHAIN_PLACER& p = start();
  ASSERT_TRUE(eng->set_location(target, f.die()->find_location("X8_Y5_N0")));
  ASSERT_TRUE(eng->set_location(placed[0], f.die()->find_location("X2_Y6_N0")));
  ASSERT_TRUE(eng->set_location(placed[1], f.die()->find_location("X2_Y6_N3")));
  // One cell of the long chain already placed, far away, with its register.
  ASSERT_TRUE(eng->set_location(longer[5], f.die()->find_location("X1_Y1_N15")));
  ASSERT_TRUE(eng->set_location(r, f.die()->find_location("X1_Y1_N16")));

  const std::vector<RR_CHAIN> chains = RR_CHAIN_PLACER::collect_chains(f.netlist());
  ASSERT_EQ(chains.size(), 2u);
  EXPECT_EQ(chains[0], longer);
  EXPECT_EQ(chains[1], shorter);

  const RR_CHAIN_RESULT res = p.place({&f.netlist()});
  EXPECT_TRUE(res.failed.empty());
  ASSERT_EQ(res.chains.size(), 2u);
  EXPECT_EQ(res.chains[0], longer);
  EXPECT_EQ(res.placed, 22u + 1u + 3u);
  // The long chain went first, to an empty LAB next to its logic (whose LAB
  // is taken), whole, its register beside its cell.
  const std::string head = at(longer[0]);
  const int x = std::stoi(head.substr(1)), y = std::stoi(head.substr(head.find('Y') + 1));
  EXPECT_EQ(std::abs(x - 8) + std::abs(y - 5), 1) << head;
  for (size_t i = 0; i < longer.size(); ++i) EXPECT_EQ(at(longer[i]), position(x, y, 0, i)) << i;
  EXPECT_EQ(at(r), "X" + std::to_string(x) + "_Y" + std::to_string(y) + "_N16");
  // The short chain in a LAB that was empty when the chains started.
  const std::string shead = at(shorter[0]);
  for (size_t i = 1; i < shorter.size(); ++i)
    EXPECT_EQ(at(shorter[i]), position(std::stoi(shead.substr(1)), std::stoi(shead.substr(shead.find('Y') + 1)),
                                       std::stoi(shead.substr(shead.rfind('N') + 1)), i));
  EXPECT_EQ(at(placed[0]), "X2_Y6_N0");
  EXPECT_EQ(at(placed[1]), "X2_Y6_N3");
  // Nothing left to collect.
  EXPECT_TRUE(RR_CHAIN_PLACER::collect_chains(f.netlist()).empty());
}

}  // namespace

namespace {

TEST_F(RapidRecompileChains, AChainTakesNoLabWithAnotherPartitionsLogic)
{
  const RR_CHAIN c = chain("c", 25);
  NLX_ATOM_NODE* box = f.add_box("u");
  NLX_ATOM_NODE* inner = f.add_ff("u|inner", box->get_child_netlist());
  RR_CHAIN_PLACER& p = start();
  // The other partition's register in the LAB the chain would go on into.
  ASSERT_TRUE(eng->set_location(inner, f.die()->find_location("X6_Y3_N59")));
  msg_set_debug(true);
  msg_set_debug_tag_level("PLEK", 2);
  msg_clear_log();
  EXPECT_FALSE(p.place_chain_at_xyn(c, 6, 4, 0));
  const std::vector<std::string> lines = debug_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Chain placement failed - LAB X6Y3 holds logic of another partition! " +
                          std::to_string(c[20]->get_id()) + " idx 20"),
            lines.end());
  EXPECT_FALSE(c[20]->is_placed());
  p.unplace_chain(c);
  // A LAB with logic of the chain's own partition is no obstacle beyond its taken sites.
  NLX_ATOM_NODE* own = f.add_ff("own");
  ASSERT_TRUE(eng->set_location(own, f.die()->find_location("X5_Y3_N59")));
  EXPECT_TRUE(p.place_chain_at_xyn(c, 5, 4, 0));
  EXPECT_EQ(at(c[24]), "X5_Y3_N12");
}

}  // namespace

namespace {

TEST_F(RapidRecompileChains, AChainThatFitsNowhereStaysUnplacedWhole)
{
  // Seven chain rows of twenty positions: 141 cells fit in no column.
  const RR_CHAIN c = chain("c", 141);
  const RR_CHAIN fits = chain("f", 140);
  RR_CHAIN_PLACER& p = start();
  ASSERT_TRUE(eng->set_location(c[70], f.die()->find_location("X2_Y4_N0")));
  msg_set_debug(true);
  msg_set_debug_tag_level("PLEK", 2);
  msg_clear_log();
  const RR_CHAIN_RESULT res = p.place({&f.netlist()});
  ASSERT_EQ(res.failed.size(), 1u);
  EXPECT_EQ(res.failed[0], c);
  for (NLX_ATOM_NODE* n : c) EXPECT_FALSE(n->is_placed()) << at(n);
  const std::vector<std::string> lines = debug_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "RRPP failed - chain with head node " + std::to_string(c[0]->get_id())),
            lines.end());
  // The other chain fills one column from its top chain row down.
  ASSERT_EQ(res.chains.size(), 1u);
  EXPECT_EQ(at(fits[0]).substr(at(fits[0]).find('_')), "_Y6_N0");
  EXPECT_EQ(at(fits.back()).substr(at(fits.back()).find('_')), "_Y0_N57");
}

}  // namespace
