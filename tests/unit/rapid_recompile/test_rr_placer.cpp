// Steps of the recompile placer on a small fixture: the LAB input count and
// the cell-and-register pairs that share an ALE.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

// The partition placer's candidates, nearest the placed analyzer logic first:
// by the sum of distances to every analyzer place, or by the distance to the
// candidate whose sum is smallest; without analyzer logic, by the distance
// to (120, 10). Equals keep their order.
TEST(RapidRecompilePlacer, CandidatesAreSortedByNearnessToTheAnalyzerLogic)
{
  const std::vector<RR_XY> candidates{{0, 0}, {4, 0}, {2, 2}, {8, 8}, {3, 1}, {1, 3}};
  struct CASE {
    const char* what;
    std::vector<RR_XY> targets;
    bool sum;
    std::vector<RR_XY> want;
  };
  const CASE cases[] = {
      {"one target, sum", {{2, 2}}, true, {{2, 2}, {3, 1}, {1, 3}, {0, 0}, {4, 0}, {8, 8}}},
      // Sums to (0,0) and (4,0): (0,0) 4, (4,0) 4, (2,2) 8, (8,8) 28, (3,1) 6, (1,3) 10.
      {"two targets, sum", {{0, 0}, {4, 0}}, true, {{0, 0}, {4, 0}, {3, 1}, {2, 2}, {1, 3}, {8, 8}}},
      // The candidate of the smallest sum is (0,0) (first of the two at 4): by the distance to it.
      {"two targets, to the centre", {{0, 0}, {4, 0}}, false, {{0, 0}, {4, 0}, {2, 2}, {3, 1}, {1, 3}, {8, 8}}},
      // No analyzer logic: by the distance to (120, 10): (8,8) 114, four at 126, (0,0) 130.
      {"no targets", {}, true, {{8, 8}, {4, 0}, {2, 2}, {3, 1}, {1, 3}, {0, 0}}},
  };
  for (const CASE& c : cases) EXPECT_EQ(rr_sort_candidates(candidates, c.targets, c.sum), c.want) << c.what;
}

}  // namespace

// Partition tie-offs and placement on a fixture with one block: box "u"
// with input ports "i0" (driven), "i1" (driven by nothing) and "i2" (reading
// an output port of box "v" that nothing inside drives).
struct PARTITIONED {
  NLX_FIXTURE f{"ZX1S"};
  NLX_ATOM_NODE* u = nullptr;
  NLX_ATOM_NODE* v = nullptr;
  NLX_ATOM_NODE* src = nullptr;
  NLX_ATOM_NODE* inner = nullptr;
  PARTITIONED()
  {
    src = f.add_lut("src", 2);
    u = f.add_box("u");
    v = f.add_box("v");
    for (const char* p : {"i0", "i1", "i2"}) f.add_box_port(u, p, true);
    f.add_box_port(v, "o0", false);
    NLX_ATOM_BLACKBOX ub(u), vb(v);
    nlx_connect(ub.get_iterm("i0"), src->get_preferred_oterm());
    nlx_connect(ub.get_iterm("i2"), vb.get_oterm("o0"));
    inner = f.add_lut("u|inner", 2, 0x6, u->get_child_netlist());
  }
  NLX_ATOM_ITERM* input(const char* name) { return NLX_ATOM_BLACKBOX(u).get_iterm(name); }
};

TEST(RapidRecompilePartitions, UndrivenBlockInputsAreTiedToGround)
{
  PARTITIONED p;
  ASSERT_TRUE(p.f.ok()) << p.f.error();
  // No ground output: the constant tie; the port leading nowhere is let go.
  EXPECT_EQ(rr_tie_off_black_box_inputs(p.f.design()), 2u);
  EXPECT_EQ(p.input("i0")->get_source(NLX_TRAVERSE_LOCAL), p.src->get_preferred_oterm());
  EXPECT_FALSE(p.input("i0")->is_vcc_or_gnd());
  for (const char* name : {"i1", "i2"}) {
    EXPECT_EQ(p.input(name)->get_source(NLX_TRAVERSE_LOCAL), nullptr) << name;
    EXPECT_TRUE(p.input(name)->is_gnd()) << name;
  }
  // Tied inputs are left alone the next time.
  EXPECT_EQ(rr_tie_off_black_box_inputs(p.f.design()), 0u);
}

TEST(RapidRecompilePartitions, TheNetlistsGroundOutputComesFirst)
{
  PARTITIONED p;
  ASSERT_TRUE(p.f.ok()) << p.f.error();
  NLX_ATOM_NODE* gnd = p.f.add_lut("gnd", 1, 0x0);
  p.f.netlist().set_gnd_oterm(gnd->get_preferred_oterm());
  EXPECT_EQ(rr_tie_off_black_box_inputs(p.f.design()), 2u);
  for (const char* name : {"i1", "i2"}) {
    EXPECT_EQ(p.input(name)->get_source(NLX_TRAVERSE_LOCAL), gnd->get_preferred_oterm()) << name;
    EXPECT_FALSE(p.input(name)->is_vcc_or_gnd()) << name;
  }
}

TEST(RapidRecompilePartitions, NewLogicSharesLocationsWithItsOwnPartitionOnly)
{
  PARTITIONED p;
  ASSERT_TRUE(p.f.ok()) << p.f.error();
  NLX_ATOM_NODE* mate = p.f.add_lut("u|mate", 2, 0x6, p.u->get_child_netlist());
  NLX_ATOM_NODE* top = p.f.add_lut("top", 2);
  EXPECT_TRUE(rr_location_serves_partition(p.inner, {}));
  EXPECT_TRUE(rr_location_serves_partition(p.inner, {mate, p.inner}));
  // Boxes and boundary ports are nobody's logic.
  EXPECT_TRUE(rr_location_serves_partition(p.inner, {mate, p.u}));
  EXPECT_FALSE(rr_location_serves_partition(p.inner, {mate, top}));
  EXPECT_FALSE(rr_location_serves_partition(top, {mate}));
  EXPECT_EQ(rr_atom_by_id(p.f.design(), mate->get_id()), mate);
  EXPECT_EQ(rr_atom_by_id(p.f.design(), top->get_id()), top);
}

TEST(RapidRecompilePartitions, TheMemoryOfASliceIsItsNameWithoutTheBitIndex)
{
  NLX_FIXTURE f("ZX1S");
  ASSERT_TRUE(f.ok()) << f.error();
  const std::pair<const char*, const char*> cases[] = {
      {"mem[3]", "mem"}, {"mem", "mem"}, {"cpu|regs[12]", "cpu|regs"}, {"m[x]", "m[x]"}, {"m[]", "m[]"},
      {"m[1][2]", "m[1]"}};
  for (const auto& [name, memory] : cases) {
    NLX_ATOM_NODE* ram = f.add_atom(NLX_ATOM_TYPE_RAM, name);
    ASSERT_NE(ram, nullptr) << name;
    EXPECT_EQ(rr_ram_logical_name(ram), memory) << name;
  }
}

TEST(RapidRecompilePartitions, TheFenceKeepsUnplacedLogicOffOtherPartitionsTiles)
{
  PARTITIONED p;
  ASSERT_TRUE(p.f.ok()) << p.f.error();
  NLX_ATOM_NODE* mate = p.f.add_lut("u|mate", 2, 0x6, p.u->get_child_netlist());
  NLX_ATOM_NODE* top = p.f.add_lut("top", 2);
  NLX_ATOM_NODE* fresh = p.f.add_lut("u|fresh", 2, 0x6, p.u->get_child_netlist());
  NLX_ATOM_NODE* pinned = p.f.add_lut("u|pinned", 2, 0x6, p.u->get_child_netlist());
  ASSERT_EQ(p.f.place(mate, "X6_Y4_N0"), "");
  ASSERT_EQ(p.f.place(p.inner, "X6_Y3_N0"), "");
  ASSERT_EQ(p.f.place(top, "X6_Y3_N6"), "");  // u and the top share X6_Y3
  ASSERT_EQ(p.f.place(p.src, "X5_Y2_N0"), "");
  NLX_LOCATION_CONSTRAINTS& table = p.f.design().location_constraints();
  NLX_LOCATION_CONSTRAINT own;
  own.locked = {1, 1, 9, 6};
  table.set(pinned->get_id(), own);
  const NLX_LOCATION_CONSTRAINTS before = table;
  {
    const RR_PARTITION_FENCE fence(p.f.design(), p.f.die(), {fresh, pinned, mate});
    // u's own tile and empty tiles, not the shared one nor the top's.
    EXPECT_TRUE(table.allows(fresh->get_id(), 6, 4));
    EXPECT_TRUE(table.allows(fresh->get_id(), 8, 5));
    EXPECT_FALSE(table.allows(fresh->get_id(), 6, 3));
    EXPECT_FALSE(table.allows(fresh->get_id(), 5, 2));
    // A placed atom may stay where it is; an atom with a constraint of its
    // own keeps that.
    EXPECT_TRUE(table.allows(mate->get_id(), 6, 4));
    EXPECT_FALSE(table.allows(mate->get_id(), 6, 3));
    EXPECT_EQ(*table.get(pinned->get_id()), own);
  }
  // The design's constraints are as they were.
  EXPECT_EQ(table.all(), before.all());
  EXPECT_EQ(table.regions().size(), before.regions().size());
  // Without partitions nothing is fenced.
  NLX_FIXTURE flat("ZX1S");
  NLX_ATOM_NODE* lone = flat.add_lut("lone", 2);
  const RR_PARTITION_FENCE fence(flat.design(), flat.die(), {lone});
  EXPECT_EQ(flat.design().location_constraints().get(lone->get_id()), nullptr);
}

// The routing check walks a partitioned design's boundary ports from several
// threads at once; the first lookups of a netlist whose port map is not built
// yet must all find their ports (they once built the map together and
// corrupted it).
TEST(RapidRecompilePartitions, BoundaryPortsAreFoundFromManyThreadsAtOnce)
{
  NLX_FIXTURE f("ZX1S");
  ASSERT_TRUE(f.ok()) << f.error();
  NLX_ATOM_NODE* box = f.add_box("u");
  for (int k = 0; k < 2000; ++k) f.add_box_port(box, fmt::format("iport_{:04}", k), true);
  std::vector<NLX_ATOM_ITERM*> inputs;
  for (NLX_ATOM_ITERM* in : box->iterms()) inputs.push_back(in);
  ASSERT_EQ(inputs.size(), 2000u);
  for (int round = 0; round < 20; ++round) {
    // A new port makes the map stale again.
    f.add_box_port(box, fmt::format("extra_{}", round), true);
    std::atomic<size_t> found = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        size_t mine = 0;
        for (const NLX_ATOM_ITERM* in : inputs) mine += nlx_hier_get_equivalent_oterm(in) ? 1 : 0;
        found += mine;
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(found.load(), 8 * inputs.size()) << "round " << round;
  }
}
