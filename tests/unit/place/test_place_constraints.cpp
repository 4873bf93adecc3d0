// Location constraints in the placer: constrained atoms are placed first and
// only inside their constraint (an exact location, a box, a region, the
// common part of both), the annealer keeps them there, a caller's rule
// narrows the tiles further, and an impossible constraint is refused with
// the atom named and nothing placed.
#include <gtest/gtest.h>

#include "dev/dev_device.h"
#include "gen/gen_threads.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "place/place.h"
#include "place/place_pack.h"
#include "place_design_model.h"
#include "place_test_util.h"

namespace {

class place_constraints : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    HWM_UTILITY::create_device("ZX1S");
    low.effort = 0.2;
    d = std::make_unique<NLX_DESIGN>("ZX1S");
    ASSERT_TRUE(place_import_blif(place_test_circuit(60, 3), *d).ok());
  }
  NLX_ATOM_NODE* atom(const std::string& unit)
  {
    for (NLX_ATOM_NODE* n : d->netlist().raw_nodes())
      if (n->get_instance_name()->get_unit_name() == unit) return n;
    return nullptr;
  }
  DEV_LOCATION at(const NLX_ATOM_NODE* n)
  {
    DEV_LOCATION l;
    d->device()->get_die_info()->get_location(n->get_location_index(), &l);
    return l;
  }
  static NLX_LOCATION_CONSTRAINT box(int x1, int y1, int x2, int y2)
  {
    NLX_LOCATION_CONSTRAINT c;
    c.locked = {x1, y1, x2, y2};
    return c;
  }
  std::unique_ptr<NLX_DESIGN> d;
  PLACE_CONFIG low;
};

TEST_F(place_constraints, constrained_atoms_stay_inside_through_the_whole_placement)
{
  NLX_LOCATION_CONSTRAINTS& table = d->location_constraints();
  NLX_ATOM_NODE* exact = atom("n5");
  NLX_ATOM_NODE* boxed = atom("n11");
  NLX_ATOM_NODE* both = atom("n20");
  ASSERT_TRUE(exact && boxed && both);
  const DEV_DIE_INFO* die = d->device()->get_die_info();
  NLX_LOCATION_CONSTRAINT e = box(2, 6, 2, 6);
  e.exact = die->get_place_info()->get_location_id(RGV_PLACE_ID_SUBLOC, 2, 6, 9);
  table.set(exact->get_id(), e);
  table.set(boxed->get_id(), box(8, 1, 9, 2));
  // Region (1..3, 1..2) and (7..9, 5..6) with the locked box (8..10, 0..7): only (8..9, 5..6).
  const int region = table.add_region({"r", {{1, 1, 3, 2}, {7, 5, 9, 6}}});
  NLX_LOCATION_CONSTRAINT c = box(8, 0, 10, 7);
  c.region = region;
  table.set(both->get_id(), c);

  PLACE_RESULT first = place_constrained_atoms(*d, low);
  ASSERT_TRUE(first.ok()) << first.error_text();
  EXPECT_EQ(first.placed_atoms, 3u);
  ASSERT_TRUE(place_design(*d, low).ok());
  EXPECT_EQ(place_check(*d), std::vector<std::string>{});
  EXPECT_EQ(exact->get_location_index(), e.exact);
  EXPECT_TRUE(table.allows(boxed->get_id(), at(boxed).x, at(boxed).y)) << at(boxed).x << "," << at(boxed).y;
  const DEV_LOCATION l = at(both);
  EXPECT_TRUE(l.x >= 8 && l.x <= 9 && l.y >= 5 && l.y <= 6) << l.x << "," << l.y;
}

TEST_F(place_constraints, impossible_constraints_are_refused_naming_the_atom)
{
  NLX_LOCATION_CONSTRAINTS& table = d->location_constraints();
  NLX_ATOM_NODE* lut = atom("n5");
  NLX_ATOM_NODE* other = atom("n6");
  NLX_LOCATION_CONSTRAINT e = box(2, 6, 2, 6);
  e.exact = d->device()->get_die_info()->get_place_info()->get_location_id(RGV_PLACE_ID_SUBLOC, 2, 6, 1);
  table.set(lut->get_id(), e);
  table.set(other->get_id(), box(0, 0, 0, 0));  // the IO column: no LAB
  PLACE_RESULT r = place_constrained_atoms(*d, low);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.errors[0].find("n5"), std::string::npos) << r.errors[0];
  EXPECT_NE(r.errors[0].find("X2_Y6_N1"), std::string::npos) << r.errors[0];
  EXPECT_FALSE(lut->is_placed());
  table.clear(lut->get_id());
  r = place_constrained_atoms(*d, low);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.errors[0].find("location constraint X0 Y0 X0 Y0"), std::string::npos) << r.errors[0];
  EXPECT_FALSE(other->is_placed());
}

TEST_F(place_constraints, a_caller_rule_narrows_the_tiles)
{
  NLX_ATOM_NODE* lut = atom("n5");
  NLX_ATOM_NODE* todo[] = {lut};
  const PLACE_ALLOWED only_column_9 = [](const NLX_ATOM_NODE*, int x, int) { return x == 9; };
  ASSERT_TRUE(place_atoms(*d, todo, only_column_9, low).ok());
  EXPECT_EQ(at(lut).x, 9);
}

TEST_F(place_constraints, allowed_boxes_of_locked_box_and_region)
{
  NLX_LOCATION_CONSTRAINTS t;
  EXPECT_TRUE(t.allows(1, 100, 100));
  const int r = t.add_region({"r", {{0, 0, 4, 4}, {10, 10, 12, 12}}});
  NLX_LOCATION_CONSTRAINT c;
  c.region = r;
  t.set(1, c);
  EXPECT_TRUE(t.allows(1, 11, 12));
  EXPECT_FALSE(t.allows(1, 5, 5));
  c.locked = {3, 3, 20, 20};
  t.set(1, c);
  EXPECT_EQ(t.allowed_text(1), "X3 Y3 X4 Y4; X10 Y10 X12 Y12");
  c.locked = {6, 6, 8, 8};  // meets neither box: nowhere
  t.set(1, c);
  EXPECT_FALSE(t.allows(1, 7, 7));
  EXPECT_EQ(t.allowed_text(1), "nowhere");
  EXPECT_TRUE(t.clear(1).has_value());
  EXPECT_FALSE(t.clear(1).has_value());
  EXPECT_TRUE(t.allows(1, 7, 7));
}

// The LUTs and registers of two areas (left and right half of the die) are
// left to the placer, which packs each area's atoms apart and keeps every
// LAB inside its area through the annealing; an area too small for its
// atoms is refused naming the area.
TEST_F(place_constraints, lab_atoms_of_areas_are_packed_and_annealed_inside_them)
{
  NLX_LOCATION_CONSTRAINTS& table = d->location_constraints();
  const DEV_DIE_INFO* die = d->device()->get_die_info();
  const int w = die->get_width(), h = die->get_height();
  const NLX_TILE_BOX left{1, 1, w / 2 - 1, h - 2}, right{w / 2, 1, w - 2, h - 2};
  std::vector<std::pair<NLX_ATOM_NODE*, NLX_TILE_BOX>> boxed;
  int k = 0;
  for (NLX_ATOM_NODE* n : d->netlist().raw_nodes()) {
    if (!(n->is_lcell_comb() || n->is_ff())) continue;
    const NLX_TILE_BOX& b = (k++ % 2) ? right : left;
    NLX_LOCATION_CONSTRAINT c;
    c.locked = b;
    table.set(n->get_id(), c);
    boxed.emplace_back(n, b);
  }
  ASSERT_GT(boxed.size(), 40u);
  PLACE_RESULT first = place_constrained_atoms(*d, low, {}, true);
  ASSERT_TRUE(first.ok()) << first.error_text();
  EXPECT_EQ(first.placed_atoms, 0u);  // left to the placer
  PLACE_RESULT r = place_design(*d, low);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(place_check(*d), std::vector<std::string>{});
  size_t outside = 0;
  for (const auto& [n, b] : boxed) {
    ASSERT_TRUE(n->is_placed());
    if (!b.contains(at(n).x, at(n).y)) ++outside;
  }
  EXPECT_EQ(outside, 0u);
  // The areas pack apart: more LABs than the atoms would need together.
  EXPECT_GE(r.clusters, 2u);

  // One LAB tile for every atom of the left area: refused, nothing placed.
  for (const auto& [n, b] : boxed) n->set_location(0, DEV_ILLEGAL_GLOBAL_ID);
  for (const auto& [n, b] : boxed)
    if (b == left) {
      NLX_LOCATION_CONSTRAINT c;
      c.locked = {2, 2, 2, 2};
      table.set(n->get_id(), c);
    }
  r = place_design(*d, low);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error_text().find("inside the location constraint X2 Y2 X2 Y2"), std::string::npos) << r.error_text();
  for (const auto& [n, b] : boxed) EXPECT_FALSE(n->is_placed());
}

// Each area packs on a worker thread of its own: the clusters and their
// order are those of the areas packed one after the other, in the order
// the areas first appear among the atoms (the unconstrained atoms' area
// first), whatever the number of threads.
TEST_F(place_constraints, areas_packed_on_threads_give_the_clusters_of_one_area_after_the_other)
{
  NLX_LOCATION_CONSTRAINTS& table = d->location_constraints();
  const DEV_DIE_INFO* die = d->device()->get_die_info();
  const int w = die->get_width(), h = die->get_height();
  const std::vector<NLX_TILE_BOX> boxes{{w / 2, h / 2, w - 2, h - 2},
                                        {1, 1, w / 2 - 1, h / 2 - 1},
                                        {w / 2, 1, w - 2, h / 2 - 1},
                                        {1, h / 2, w / 2 - 1, h - 2}};
  // Atoms in turns: no constraint, then each box; the areas first appear
  // in that order.
  std::vector<std::vector<NLX_ATOM_NODE*>> area_atoms(boxes.size() + 1);
  size_t k = 0;
  for (NLX_ATOM_NODE* n : d->netlist().raw_nodes()) {
    if (!(n->is_lcell_comb() || n->is_ff())) continue;
    const size_t area = k++ % area_atoms.size();
    if (area > 0) {
      NLX_LOCATION_CONSTRAINT c;
      c.locked = boxes[area - 1];
      table.set(n->get_id(), c);
    }
    area_atoms[area].push_back(n);
  }
  PLACE_CONFIG few = low;  // a few LUTs per LAB: several clusters per area
  few.pack_max_luts = 3;
  struct PACKED {
    std::vector<std::vector<std::pair<int, const NLX_ATOM_NODE*>>> clusters;
    std::vector<int32_t> regions;
  };
  auto model = [&](unsigned threads) {
    gen_set_worker_thread_limit(threads);
    PLACE_RESULT r;
    place_detail::DESIGN_MODEL dm;
    const bool built = place_detail::build_design_model(*d, few, {}, {}, r, dm);
    gen_set_worker_thread_limit(0);
    EXPECT_TRUE(built) << r.error_text();
    PACKED out;
    for (size_t i = 0; i < dm.pack.clusters.size(); ++i) {
      out.clusters.emplace_back();
      for (const LAB_ATOM& a : dm.pack.clusters[i].atoms) out.clusters.back().emplace_back(a.z, a.atom);
      out.regions.push_back(dm.m.objects[size_t(dm.cluster_obj[i])].region);
    }
    return out;
  };
  // Each area alone, one after the other.
  PACKED expected;
  for (size_t area = 0; area < area_atoms.size(); ++area) {
    const PLACE_PACK_RESULT alone = place_pack(area_atoms[area], few);
    ASSERT_TRUE(alone.ok());
    for (const PLACE_CLUSTER& c : alone.clusters) {
      expected.clusters.emplace_back();
      for (const LAB_ATOM& a : c.atoms) expected.clusters.back().emplace_back(a.z, a.atom);
      expected.regions.push_back(int32_t(area) - 1);
    }
  }
  ASSERT_GT(expected.clusters.size(), 2 * area_atoms.size());
  for (unsigned threads : {1u, 2u, 5u, 8u}) {
    const PACKED got = model(threads);
    EXPECT_EQ(got.clusters, expected.clusters) << threads << " thread(s)";
    EXPECT_EQ(got.regions, expected.regions) << threads << " thread(s)";
  }
}

}  // namespace
