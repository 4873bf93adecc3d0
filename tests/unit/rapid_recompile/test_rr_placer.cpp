// Steps of the recompile placer on a small fixture: the LAB input count and
// the cell-and-register pairs that share an ALE.
#include <gtest/gtest.h>

#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_recompile.h"

namespace {

TEST(RapidRecompilePlacer, LabInputsCountSourcesOncePerAle)
{
  NLX_FIXTURE f("ZX1S");
  ASSERT_TRUE(f.ok()) << f.error();
  NLX_ATOM_NODE* s = f.add_lut("s", 2);
  NLX_ATOM_NODE* t = f.add_lut("t", 2);
  NLX_ATOM_NODE* a = f.add_lut("a", 2);
  NLX_ATOM_NODE* b = f.add_lut("b", 2);
  ASSERT_EQ(f.place(a, "X6_Y4_N0"), "");
  ASSERT_EQ(f.place(b, "X6_Y4_N6"), "");
  // One source into two ALEs: counted in each.
  f.connect(s, a, NLX_IPORT::DATAA);
  f.connect(s, b, NLX_IPORT::DATAA);
  EXPECT_EQ(rr_count_lab_inputs({a, b}, f.die()), (std::pair<uint64_t, uint64_t>{2, 2}));
  // One source twice into one ALE: counted once as distinct.
  f.connect(s, a, NLX_IPORT::DATAB);
  EXPECT_EQ(rr_count_lab_inputs({a}, f.die()), (std::pair<uint64_t, uint64_t>{2, 1}));
  // The order of the atoms does not matter; a second source adds to both.
  f.connect(t, b, NLX_IPORT::DATAB);
  EXPECT_EQ(rr_count_lab_inputs({b, a}, f.die()), (std::pair<uint64_t, uint64_t>{4, 3}));
}

TEST(RapidRecompilePlacer, DependentIsTheOtherHalfOfAPair)
{
  NLX_FIXTURE f("ZX1S");
  ASSERT_TRUE(f.ok()) << f.error();
  NLX_ATOM_NODE* l = f.add_lut("l", 2);
  NLX_ATOM_NODE* q = f.add_ff("q");
  f.connect(l, q, NLX_IPORT::D);
  EXPECT_EQ(rr_collect_dependent_nodes(q), std::vector<NLX_ATOM_NODE*>{l});
  EXPECT_EQ(rr_collect_dependent_nodes(l), std::vector<NLX_ATOM_NODE*>{q});
  // A placed partner is no dependent.
  ASSERT_EQ(f.place(l, "X6_Y4_N0"), "");
  EXPECT_TRUE(rr_collect_dependent_nodes(q).empty());
  // A cell that drives two registers has none.
  NLX_ATOM_NODE* m = f.add_lut("m", 2);
  NLX_ATOM_NODE* r1 = f.add_ff("r1");
  NLX_ATOM_NODE* r2 = f.add_ff("r2");
  f.connect(m, r1, NLX_IPORT::D);
  f.connect(m, r2, NLX_IPORT::D);
  EXPECT_TRUE(rr_collect_dependent_nodes(m).empty());
  EXPECT_TRUE(rr_collect_dependent_nodes(r1).empty());
}

}  // namespace
