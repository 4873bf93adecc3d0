// Carry chains through packing and placement: consecutive chain positions
// across LABs, sum registers beside their cells, chains kept whole by the
// annealer, the checker's findings and the refusal of a chain longer than a
// column.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dev/dev_device.h"
#include "msg/msg.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "place/place.h"
#include "place_test_util.h"

namespace {

// An adder of two registered buses of `bits` bits (a chain of `bits` cells
// whose sums are registered), with `luts` LUTs of other logic around it.
std::string adder_blif(int bits, int luts = 0)
{
  std::string t = ".model add\n.inputs clk x y\n.outputs o\n";
  for (int i = 0; i < bits; ++i) {
    t += fmt::format(".latch {} a[{}] re clk 0\n", i ? fmt::format("a[{}]", i - 1) : "x", i);
    t += fmt::format(".latch {} b[{}] re clk 0\n", i ? fmt::format("b[{}]", i - 1) : "y", i);
    t += fmt::format(".subckt adder a=a[{}] b=b[{}]{} cout=c[{}] sumout=s_n[{}]\n", i, i,
                     i ? fmt::format(" cin=c[{}]", i - 1) : "", i, i);
    t += fmt::format(".latch s_n[{0}] s[{0}] re clk 0\n", i);
  }
  std::string prev = "s[0]";
  for (int k = 0; k < luts; ++k) {
    const std::string out = k + 1 == luts ? std::string("o") : fmt::format("n{}", k);
    t += fmt::format(".names {} s[{}] x {}\n1-1 1\n-10 1\n", prev, (k * 7) % bits, out);
    prev = out;
  }
  if (luts == 0) t += ".names s[0] o\n1 1\n";
  return t + ".end\n";
}

class place_chains : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    HWM_UTILITY::create_device("ZX1S");
    low.effort = 0.3;
  }
  std::unique_ptr<NLX_DESIGN> design(const std::string& blif)
  {
    auto d = std::make_unique<NLX_DESIGN>("ZX1S");
    BLIF_READ_RESULT b = blif_read_text(blif, "add.blif");
    EXPECT_TRUE(b.ok()) << b.error_text();
    PLACE_IMPORT_RESULT r = place_import_blif(b.netlist, *d);
    EXPECT_TRUE(r.ok()) << r.error_text();
    return d;
  }
  static NLX_ATOM_NODE* atom(NLX_DESIGN& d, const std::string& unit) { return place_test_atom(d, unit); }
  PLACE_CONFIG low;
};

TEST_F(place_chains, chains_take_consecutive_positions_down_the_column)
{
  // 45 cells: two full LABs and five cells of a third, among other logic
  // that the annealer moves around them.
  for (int seed : {1, 2, 3, 4}) {
    SCOPED_TRACE(seed);
    auto d = design(adder_blif(45, 80));
    low.seed = seed;
    PLACE_RESULT r = place_design(*d, low);
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ(place_check(*d), std::vector<std::string>{});
    const DEV_DIE_INFO* die = d->device()->get_die_info();
    const std::vector<NLX_ATOM_NODE*> chain = CUT_LCELL_UTIL::get_atoms_in_chain(atom(*d, "s_n[0]"));
    ASSERT_EQ(chain.size(), 45u);
    DEV_LOCATION head;
    die->get_location(chain[0]->get_location_index(), &head);
    for (size_t i = 0; i < chain.size(); ++i) {
      DEV_LOCATION at, reg;
      die->get_location(chain[i]->get_location_index(), &at);
      EXPECT_EQ(chain[i]->get_location_index(), place_chain_location(die, chain[0]->get_location_index(), i)) << i;
      EXPECT_EQ(at.x, head.x) << i;
      EXPECT_EQ(at.y, head.y - int(i / 20)) << i;
      // The sum register sits right after its cell.
      die->get_location(atom(*d, fmt::format("s[{}]", i))->get_location_index(), &reg);
      EXPECT_EQ(reg, DEV_LOCATION(at.x, at.y, at.n + 1)) << i;
    }
    EXPECT_LT(head.y, die->get_place_info()->get_height() - 1);
  }
}

TEST_F(place_chains, packing_fills_the_free_positions_of_chain_labs)
{
  // 25 cells: LAB 0 full of cells and their sum registers, LAB 1 five of
  // each; the operand registers that feed the cells share those LABs.
  auto d = design(adder_blif(25, 4));
  std::vector<NLX_ATOM_NODE*> atoms;
  for (NLX_ATOM_NODE* n : d->netlist().raw_nodes())
    if (n->is_lcell_comb() || n->is_ff()) atoms.push_back(n);
  const PLACE_PACK_RESULT pack = place_pack(atoms);
  ASSERT_TRUE(pack.ok());
  ASSERT_EQ(pack.chains, 1);
  ASSERT_GE(pack.clusters.size(), 2u);
  for (int lab = 0; lab < 2; ++lab) {
    SCOPED_TRACE(lab);
    const PLACE_CLUSTER& c = pack.clusters[size_t(lab)];
    EXPECT_EQ(c.chain, 0);
    EXPECT_EQ(c.chain_lab, lab);
    int cells = 0, sums = 0, others = 0;
    for (const LAB_ATOM& a : c.atoms) {
      const std::string unit = a.atom->get_instance_name()->get_unit_name_str();
      if (unit.rfind("s_n[", 0) == 0) {
        EXPECT_EQ(a.z % 3, 0);
        ++cells;
      } else if (unit.rfind("s[", 0) == 0) {
        ++sums;
      } else {
        ++others;
      }
    }
    EXPECT_EQ(cells, lab == 0 ? 20 : 5);
    EXPECT_EQ(sums, cells);
    EXPECT_GT(others, 0);
  }
  // Everything fits beside the chain: 29 LUTs and 75 registers in two LABs.
  EXPECT_EQ(pack.clusters.size(), 2u);
}

TEST_F(place_chains, chain_positions_from_a_head_at_z_0_or_30)
{
  NLX_DESIGN d("ZX1S");
  const DEV_DIE_INFO* die = d.device()->get_die_info();
  struct CASE {
    const char* head;
    size_t p;
    const char* at;  // "" for none
  } cases[] = {
      {"X5_Y3_N0", 0, "X5_Y3_N0"},   {"X5_Y3_N0", 19, "X5_Y3_N57"}, {"X5_Y3_N0", 20, "X5_Y2_N0"},
      {"X5_Y3_N0", 24, "X5_Y2_N12"}, {"X5_Y3_N30", 9, "X5_Y3_N57"}, {"X5_Y3_N30", 10, "X5_Y2_N0"},
      {"X5_Y3_N30", 24, "X5_Y2_N42"}, {"X5_Y0_N0", 19, "X5_Y0_N57"}, {"X5_Y0_N0", 20, ""},  // below row 0
      {"X5_Y7_N0", 0, "X5_Y7_N0"},   {"X5_Y7_N0", 1, ""},           // the top row holds no chain rows
      {"X5_Y3_N3", 0, ""},           {"X5_Y3_N1", 1, ""},           // no chain start
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(fmt::format("{} + {}", c.head, c.p));
    const DEV_GID g = place_chain_location(die, die->find_location(c.head), c.p);
    EXPECT_EQ(g == DEV_ILLEGAL_GLOBAL_ID ? std::string() : die->location_name(g), c.at);
  }
}

TEST_F(place_chains, checker_reports_a_chain_out_of_its_positions)
{
  auto d = design(adder_blif(25));
  ASSERT_TRUE(place_design(*d, low).ok());
  ASSERT_EQ(place_check(*d), std::vector<std::string>{});
  const DEV_DIE_INFO* die = d->device()->get_die_info();
  const std::vector<NLX_ATOM_NODE*> chain = CUT_LCELL_UTIL::get_atoms_in_chain(atom(*d, "s_n[0]"));
  const DEV_GID head = chain[0]->get_location_index();
  // A free LUT position far from the chain.
  DEV_GID spare = DEV_ILLEGAL_GLOBAL_ID;
  for (DEV_GID g = 0; g < die->get_place_info()->get_num_place_ids() && spare == DEV_ILLEGAL_GLOBAL_ID; ++g)
    if (nlx_check_location(d->device(), die, chain[7], g).empty() &&
        std::none_of(d->netlist().raw_nodes().begin(), d->netlist().raw_nodes().end(),
                     [&](const NLX_ATOM_NODE* n) { return n->is_placed() && n->get_location_index() == g; }))
      spare = g;
  ASSERT_NE(spare, DEV_ILLEGAL_GLOBAL_ID);
  const DEV_GID seventh = chain[7]->get_location_index();

  chain[7]->set_location(0, spare);
  EXPECT_EQ(place_check(*d), std::vector<std::string>{fmt::format(
                                 "carry chain s_n[0]: cell s_n[7] is at {}, not at the chain position after s_n[6] ({})",
                                 die->location_name(spare), die->location_name(seventh))});
  chain[7]->set_location(0, NLX_LOCATION_UNPLACED);
  PLACE_CHECK_OPTIONS partial;
  partial.require_all_placed = false;
  EXPECT_EQ(place_check(*d, partial),
            std::vector<std::string>{"carry chain s_n[0]: 1 of its 25 cells are not placed (a chain is placed whole)"});
  // A chain that starts elsewhere than z 0 or 30 is out of place as a whole.
  chain[7]->set_location(0, seventh);
  const DEV_GID third = place_chain_location(die, head, 1);  // z 3 of the head's LAB
  chain[0]->set_location(0, third);
  EXPECT_EQ(place_chain_check(die, chain),
            std::vector<std::string>{fmt::format("carry chain s_n[0] starts at {}, not at z 0 or 30 of a LAB",
                                                 die->location_name(third))});
  chain[0]->set_location(0, head);
  EXPECT_EQ(place_chain_check(die, chain), std::vector<std::string>{});
}

TEST_F(place_chains, checker_reports_a_carry_out_that_feeds_more_than_the_next_carry_in)
{
  auto d = design(adder_blif(4));
  ASSERT_TRUE(place_design(*d, low).ok());
  const DEV_DIE_INFO* die = d->device()->get_die_info();
  const std::vector<NLX_ATOM_NODE*> chain = CUT_LCELL_UTIL::get_atoms_in_chain(atom(*d, "s_n[0]"));
  ASSERT_EQ(chain.size(), 4u);
  // The register of a sum moved onto a carry-out: beside the next cell's
  // carry-in (a fork), and as the only sink of the last cell's carry-out.
  struct CASE {
    size_t cell;
    const char* reg;
    const char* text;
  };
  for (const CASE& c : {CASE{1, "s[3]", "carry chain s_n[0]: the carry-out of s_n[1] also feeds s[3]; a carry-out feeds "
                                         "the carry-in of the next cell only"},
                        CASE{3, "s[2]", "carry chain s_n[0]: the carry-out of s_n[3] feeds s[2]; a carry-out feeds the "
                                         "carry-in of the next cell only"}}) {
    NLX_ATOM_ITERM* data = atom(*d, c.reg)->get_input_term_by_type(NLX_IPORT::D, 0);
    NLX_ATOM_OTERM* was = data->get_source();
    nlx_disconnect(data);
    nlx_connect(data, CUT_LCELL_UTIL::get_carry_out(chain[c.cell]));
    // Reported once, whichever of the chain's cells the check is given.
    EXPECT_EQ(place_chain_check(die, chain), std::vector<std::string>{c.text}) << c.cell;
    EXPECT_EQ(place_check(*d), std::vector<std::string>{c.text}) << c.cell;
    nlx_disconnect(data);
    nlx_connect(data, was);
  }
  EXPECT_EQ(place_check(*d), std::vector<std::string>{});
}

TEST_F(place_chains, incremental_placement_places_chains_whole_or_at_their_position)
{
  auto d = design(adder_blif(25, 6));
  std::vector<NLX_ATOM_NODE*> all;
  for (NLX_ATOM_NODE* n : d->netlist().raw_nodes()) all.push_back(n);
  PLACE_RESULT r = place_atoms(*d, all, low);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(place_check(*d), std::vector<std::string>{});

  // A cell taken out goes back to its place after the head.
  const DEV_DIE_INFO* die = d->device()->get_die_info();
  const std::vector<NLX_ATOM_NODE*> chain = CUT_LCELL_UTIL::get_atoms_in_chain(atom(*d, "s_n[0]"));
  const DEV_GID was = chain[21]->get_location_index();
  chain[21]->set_location(0, NLX_LOCATION_UNPLACED);
  const std::vector<NLX_ATOM_NODE*> one{chain[21]};
  ASSERT_TRUE(place_atoms(*d, one, low).ok());
  EXPECT_EQ(chain[21]->get_location_index(), was);

  // Its position taken by another atom: refused, saying where.
  chain[21]->set_location(0, NLX_LOCATION_UNPLACED);
  NLX_ATOM_NODE* other = atom(*d, "n0");
  other->set_location(0, was);
  PLACE_RESULT refused = place_atoms(*d, one, low);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_text(), fmt::format("s_n[21]: no legal location: its position in carry chain s_n[0] ({}) is not "
                                              "free or breaks the LAB rules",
                                              die->location_name(was)));
  EXPECT_FALSE(chain[21]->is_placed());
  other->set_location(0, NLX_LOCATION_UNPLACED);

  // The head taken out goes back where the placed cells put it.
  const DEV_GID head = chain[0]->get_location_index();
  chain[0]->set_location(0, NLX_LOCATION_UNPLACED);
  EXPECT_EQ(place_chain_head_location(die, chain), head);
  const std::vector<NLX_ATOM_NODE*> two{chain[0], chain[21]};
  ASSERT_TRUE(place_atoms(*d, two, low).ok());
  EXPECT_EQ(chain[0]->get_location_index(), head);
  EXPECT_EQ(chain[21]->get_location_index(), was);
  EXPECT_EQ(place_check(*d, {false, {}}), std::vector<std::string>{});
}

TEST_F(place_chains, a_chain_longer_than_a_column_is_refused)
{
  // ZX1S has 8 rows; chains use rows 0 .. 6: 7 LABs of 20 cells.
  auto fits = design(adder_blif(140));
  PLACE_RESULT ok = place_design(*fits, low);
  EXPECT_TRUE(ok.ok()) << ok.error_text();
  EXPECT_EQ(place_check(*fits), std::vector<std::string>{});

  auto d = design(adder_blif(141));
  PLACE_RESULT r = place_design(*d, low);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "carry chain s_n[0] of 141 cells needs 8 LABs one below the other; a column of ZX1S holds at "
                            "most 7 chain LABs (140 cells)");
  for (NLX_ATOM_NODE* n : d->netlist().raw_nodes()) EXPECT_FALSE(n->is_placed());

  // The placer of single atoms (edits, the recompile's legaliser) says the
  // same, not that no run of positions is free.
  std::vector<NLX_ATOM_NODE*> all;
  for (NLX_ATOM_NODE* n : d->netlist().raw_nodes())
    if (n->is_lcell_comb()) all.push_back(n);
  PLACE_RESULT one = place_atoms(*d, all, low);
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(one.error_text(), "s_n[0]: no legal location: carry chain s_n[0] of 141 cells needs 8 LABs one below the "
                              "other; a column of ZX1S holds at most 7 chain LABs (140 cells)");
}

} // namespace

namespace {

// Chains of the given widths side by side, each adding the two inputs into
// its registered sums.
std::string chains_blif(const std::vector<int>& widths)
{
  std::string t = ".model chains\n.inputs clk x y\n.outputs o\n";
  for (size_t k = 0; k < widths.size(); ++k)
    for (int i = 0; i < widths[k]; ++i) {
      t += fmt::format(".subckt adder a=x b=y{} cout=c{}[{}] sumout=s{}[{}]\n",
                       i ? fmt::format(" cin=c{}[{}]", k, i - 1) : "", k, i, k, i);
      t += fmt::format(".latch s{0}[{1}] r{0}[{1}] re clk 0\n", k, i);
    }
  return t + ".names r0[0] o\n1 1\n.end\n";
}

}  // namespace

TEST_F(place_chains, chains_longer_than_half_a_column_share_columns)
{
  // Pairs of chains of 4 and 3 LABs in ZX1S's 8 columns of 7 chain rows:
  // started in the middle of a column, a 4-LAB chain leaves no run of 3
  // above or below it, so the columns take 8 pairs only when the chains go
  // to the column ends. 9 pairs need more chain rows than there are.
  for (int pairs : {3, 6, 8, 9}) {
    SCOPED_TRACE(pairs);
    std::vector<int> widths;
    for (int k = 0; k < pairs; ++k) widths.insert(widths.end(), {80, 60});
    auto d = design(chains_blif(widths));
    PLACE_RESULT r = place_design(*d, low);
    if (pairs == 9) {
      EXPECT_EQ(r.error_text(), "no free column of 4 LABs one below the other for a carry chain (rows 0 to 6)");
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ(place_check(*d), std::vector<std::string>{});
  }
}

TEST_F(place_chains, chains_that_fill_the_chain_rows_trade_places)
{
  // 48 one-LAB chains in a pipeline (each adds the registered sums of the
  // one before), nearly filling ZX1S's 56 chain LABs: a chain finds few
  // free runs, so the annealer orders the pipeline only by letting chains
  // trade places with each other.
  std::string t = ".model pipe\n.inputs clk x\n.outputs o\n";
  const int chains = 48;
  for (int k = 0; k < chains; ++k)
    for (int i = 0; i < 20; ++i) {
      t += fmt::format(".subckt adder a={} b=x{} cout=c{}[{}] sumout=s{}[{}]\n",
                       k ? fmt::format("r{}[{}]", k - 1, i) : std::string("x"),
                       i ? fmt::format(" cin=c{}[{}]", k, i - 1) : "", k, i, k, i);
      t += fmt::format(".latch s{0}[{1}] r{0}[{1}] re clk 0\n", k, i);
    }
  t += fmt::format(".names r{}[0] o\n1 1\n.end\n", chains - 1);
  for (int seed : {1, 2}) {
    SCOPED_TRACE(seed);
    auto d = design(t);
    low.seed = seed;
    low.effort = 1;
    PLACE_RESULT r = place_design(*d, low);
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ(place_check(*d), std::vector<std::string>{});
    EXPECT_LT(r.final_wirelength, 0.4 * r.initial_wirelength) << r.initial_wirelength << " -> " << r.final_wirelength;
  }
}
