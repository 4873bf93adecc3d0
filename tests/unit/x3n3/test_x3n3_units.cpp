// Translation units: the split covers every configuring atom and routing
// element once, the dense build and the per-unit builds agree, a build
// without a netlist works from routing alone, and a split that loses a
// record is noticed; a RAM block's settings follow its slices.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "dev/dev.h"
#include "dev/rgv_place.h"
#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_params.h"
#include "x3n3/x3n3.h"
#include "x3n3/x3n3_units.h"

namespace {

// Checks that a design split into translation units gives the same settings as one build of the
// whole chip. The fixture puts four atoms into two LABs and routes four connections between them.
// A test then calls the director's setup, which leaves the dense chip in the shared bundle, and
// takes the units from the director. For a unit it creates a split result, works the unit into it,
// and compares the two chips' settings under the unit's instance id. The bundle outlives a
// director, so TearDown destroys it while the design it was made for still exists.
class x3n3Units : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    ASSERT_TRUE(fx.ok()) << fx.error();
    a = fx.add_lut("a", 2);
    r = fx.add_ff("r");
    // Mask 0x96 is the parity of three inputs, and 0x8 below is the AND of two. The build test
    // traces both into 64-bit masks.
    c = fx.add_lut("c", 3, 0x96);
    b = fx.add_lut("b", 2, 0x8);
    // The terminals are collected here and routed further down, once both ends of each connection
    // have a location.
    sinks = {fx.connect(a, r, NLX_IPORT::D), fx.connect(a, c, NLX_IPORT::DATAA), fx.connect(r, c, NLX_IPORT::DATAB),
             fx.connect(c, b, NLX_IPORT::DATAB)};
    ASSERT_EQ(fx.place(a, "X2_Y1_N0"), "");
    ASSERT_EQ(fx.place(r, "X2_Y1_N1"), "");
    ASSERT_EQ(fx.place(c, "X5_Y3_N0"), "");
    ASSERT_EQ(fx.place(b, "X5_Y3_N3"), "");
    for (NLX_ATOM_ITERM* s : sinks) ASSERT_EQ(fx.route_connection(s), "");
    // The atoms are placed directly, so setup is told neither to update the port map nor to refuse
    // over it. The test of setup's refusals turns both back on.
    args.update_port_map = false;
    args.check_port_map = false;
  }
  void TearDown() override { HEVX_BUNDLE_SINGLETON::destroy_instance(); }

  std::vector<int32_t> element_records()
  {
    std::vector<int32_t> out;
    const NLX_RE_ROUTING& routing = fx.design().routing();
    // Walks the routing's node records and keeps the indices of routing elements. Port records,
    // such as the source of an atom's output, are passed over because they carry no setting.
    for (auto it = routing.nodes_begin(); !it.at_end(); it.advance())
      if (routing.is_routing_element(it.current)) out.push_back(it.current);
    return out;
  }

  NLX_FIXTURE fx{"ZX1S"};
  NLX_ATOM_NODE *a = nullptr, *r = nullptr, *c = nullptr, *b = nullptr;
  std::vector<NLX_ATOM_ITERM*> sinks;
  X3N3_DIRECTOR_ARGS args = X3N3_DIRECTOR_ARGS::get_default_args();
};

TEST_F(x3n3Units, EveryAtomAndRoutingElementBelongsToOneUnit)
{
  X3N3_DIRECTOR director;
  ASSERT_TRUE(director.setup(&fx.design(), args)) << director.last_error();
  const std::vector<X3N3_TRANSLATION_UNIT> units = director.all_translation_units();
  // These two maps record which instance claimed an atom or a record. emplace reports false for a
  // key that is already present, so anything listed by two units fails at the second one.
  std::map<uint32_t, int64_t> atom_owner;
  std::map<int32_t, int64_t> record_owner;
  std::set<int64_t> instances;
  for (const X3N3_TRANSLATION_UNIT& u : units) {
    ASSERT_TRUE(u.is_valid());
    EXPECT_TRUE(instances.insert(u.get_instance_id()).second) << "instance " << u.get_instance_id() << " twice";
    EXPECT_FALSE(u.get_type_symbol().is_null());
    for (uint32_t id : u.atoms()) EXPECT_TRUE(atom_owner.emplace(id, u.get_instance_id()).second) << "atom " << id;
    for (int32_t rec : u.blc_re_ids()) EXPECT_TRUE(record_owner.emplace(rec, u.get_instance_id()).second) << rec;
  }
  // The two LABs hold the four atoms: a and r in one, c and b in the other.
  ASSERT_EQ(atom_owner.size(), 4u);
  EXPECT_EQ(atom_owner.at(a->get_id()), atom_owner.at(r->get_id()));
  EXPECT_EQ(atom_owner.at(c->get_id()), atom_owner.at(b->get_id()));
  EXPECT_NE(atom_owner.at(a->get_id()), atom_owner.at(c->get_id()));
  for (NLX_ATOM_NODE* n : {a, r, c, b}) {
    const X3N3_TRANSLATION_UNIT u = director.get_translation_unit_for_atom_id(n->get_id());
    ASSERT_TRUE(u.is_valid());
    EXPECT_EQ(u.get_instance_id(), atom_owner.at(n->get_id()));
    EXPECT_STREQ(u.get_type_symbol().cname(), "LAB");
  }
  // Every element record the design routes through lies in the unit the
  // director names for it; those of tiles without a configured block in none.
  const std::vector<int32_t> elements = element_records();
  ASSERT_FALSE(elements.empty());
  size_t owned = 0;
  for (int32_t rec : elements) {
    const X3N3_TRANSLATION_UNIT u = director.get_translation_unit_for_blc_re_id(rec);
    // An element in a tile without a configured block gets an invalid unit. It must then be absent
    // from the units' own lists too, or the two views of the split would disagree.
    if (!u.is_valid()) {
      EXPECT_EQ(record_owner.count(rec), 0u);
      continue;
    }
    ++owned;
    EXPECT_EQ(record_owner.at(rec), u.get_instance_id());
  }
  // The lookup above proves that an element the director assigns is listed by that same unit.
  // Equal counts add the converse: no unit lists a record that the walk over the routing did not
  // find.
  EXPECT_EQ(owned, record_owner.size());
  EXPECT_GT(owned, 0u);
  // Port records configure nothing; nor do ids beyond the routing.
  const int32_t source = fx.design().routing().find_source_record(a->get_preferred_oterm());
  ASSERT_GE(source, 0);
  EXPECT_FALSE(director.get_translation_unit_for_blc_re_id(source).is_valid());
  EXPECT_FALSE(director.get_translation_unit_for_blc_re_id(1 << 30).is_valid());
  // An id that no atom has yields an invalid unit, so callers test is_valid() before using the
  // result.
  EXPECT_FALSE(director.get_translation_unit_for_atom_id(123456789u).is_valid());
}

TEST_F(x3n3Units, DenseBuildAndPerUnitBuildsAgree)
{
  X3N3_DIRECTOR director;
  ASSERT_TRUE(director.setup(&fx.design(), args)) << director.last_error();
  // Setup has already made the dense build at this point, so the chip can be read from the bundle
  // without working any unit.
  const HEVX_CHIP* dense = HEVX_BUNDLE_SINGLETON::get_bundle()->get_configuration();
  ASSERT_NE(dense, nullptr);
  // More than four instances shows that the dense chip also holds blocks in which the design
  // places nothing, since its atoms fill just two LABs.
  EXPECT_GT(dense->num_top_level_instance_ids(), 4u);
  const std::vector<X3N3_TRANSLATION_UNIT> units = director.all_translation_units();
  ASSERT_GE(units.size(), 2u);
  for (const X3N3_TRANSLATION_UNIT& u : units) {
    // Puts the instance id into any failure message below, which would otherwise not tell which
    // unit differed.
    SCOPED_TRACE(u.get_instance_id());
    std::unique_ptr<X3N3_SPLIT_RESULT> split = director.create_x3n3_split_result(u);
    // The split's chip is sparse: it holds the unit's own instance and no other, which is why
    // instance ids are the key for the comparison with the dense chip.
    EXPECT_EQ(split->get_chip()->num_top_level_instance_ids(), 1u);
    // The element settings get into the split's chip by working the unit, so this has to succeed
    // before the settings are compared.
    ASSERT_TRUE(director.work_translation_unit(*split, u));
    const HEVX_SETTINGS sparse = split->get_chip()->get_top_level_instance(u.get_instance_id())->get_settings();
    EXPECT_EQ(dense->get_top_level_instance(u.get_instance_id())->get_settings(), sparse);
  }
  // What the settings say: the LUT's mask and mode, the register's controls,
  // each element's selection among its fan-ins.
  const HEVX_SETTINGS lab = dense->get_top_level_instance(director.get_translation_unit_for_atom_id(c->get_id()).get_instance_id())
                                ->get_settings();
  // A mask of n inputs has 2^n bits and is repeated to fill 64. For three inputs the 8 bits 0x96
  // appear eight times; for two inputs, below, the 4 bits 0x8 appear sixteen times.
  EXPECT_EQ(lab.at("X5_Y3_N0.LCELL_COMB"), "lut:3:9696969696969696:FRAC");
  EXPECT_EQ(lab.at("X5_Y3_N3.LCELL_COMB"), "lut:2:8888888888888888:FRAC");
  EXPECT_EQ(lab.at("attr.lab_power_mode"), "HIGH_SPEED");
  const NLX_RE_ROUTING& routing = fx.design().routing();
  const RGV_ROUTE_INFO& route = *fx.die()->get_route_info();
  size_t checked = 0;
  for (int32_t rec : element_records()) {
    const X3N3_TRANSLATION_UNIT u = director.get_translation_unit_for_blc_re_id(rec);
    const int32_t parent = routing.get_parent(rec);
    // Elements without a unit have no setting to look up. An element whose parent is a port record
    // has no parent element to search for among its fan-ins, so it is passed over as well.
    if (!u.is_valid() || !routing.is_routing_element(parent)) continue;
    const HEVX_SETTINGS s = dense->get_top_level_instance(u.get_instance_id())->get_settings();
    const auto fanin = route.get_route_graph().fanin(routing.element_node_id(rec));
    // Finds the parent's position in the fan-in list. An entry holds more than the node id, so it
    // is masked before the comparison. A parent in third place stops the loop at k = 2, and the
    // expected setting is "in2".
    size_t k = 0;
    while (k < fanin.size() && (fanin[k] & RGV_EDGE_NODE_MASK) != routing.element_node_id(parent)) ++k;
    // If the parent is not among the fan-ins, k ends at the list's size. That would mean the route
    // uses a connection the device does not have.
    ASSERT_LT(k, fanin.size());
    EXPECT_EQ(s.at("re." + route.get_name(routing.element_gid(rec))), "in" + std::to_string(k));
    ++checked;
  }
  // The loop skips elements, so this makes sure that it compared at least one selection.
  EXPECT_GT(checked, 0u);
}

TEST_F(x3n3Units, ChangesShowInTheDenseBuildAndTheUnit)
{
  // A new mask is a new setting of the LUT's block only.
  X3N3_DIRECTOR director;
  ASSERT_TRUE(director.setup(&fx.design(), args)) << director.last_error();
  const X3N3_TRANSLATION_UNIT u = director.get_translation_unit_for_atom_id(c->get_id());
  const X3N3_TRANSLATION_UNIT other = director.get_translation_unit_for_atom_id(a->get_id());
  // Both blocks' settings are copied out before the second setup, which is meant to change what
  // the dense chip reports.
  const HEVX_SETTINGS before = HEVX_BUNDLE_SINGLETON::get_bundle()->get_configuration()->get_top_level_instance(u.get_instance_id())->get_settings();
  const HEVX_SETTINGS other_before =
      HEVX_BUNDLE_SINGLETON::get_bundle()->get_configuration()->get_top_level_instance(other.get_instance_id())->get_settings();
  c->set_lutmask(NLX_LUTMASK(3, 0x17));
  // The same director is set up again to take in the new mask. The instance ids found earlier stay
  // usable because no atom has moved.
  ASSERT_TRUE(director.setup(&fx.design(), args));
  const HEVX_CHIP* dense = HEVX_BUNDLE_SINGLETON::get_bundle()->get_configuration();
  const HEVX_SETTINGS after = dense->get_top_level_instance(u.get_instance_id())->get_settings();
  EXPECT_NE(before, after);
  EXPECT_EQ(after.at("X5_Y3_N0.LCELL_COMB"), "lut:3:1717171717171717:FRAC");
  // The atom a lies in the other LAB, so its block must come out exactly as it was.
  EXPECT_EQ(dense->get_top_level_instance(other.get_instance_id())->get_settings(), other_before);
}

TEST_F(x3n3Units, WithoutNetlistUnitsComeFromRoutingAndWorkingChangesThem)
{
  X3N3_DIRECTOR director;
  // Starting without a bundle lets the check after setup show that none was created.
  HEVX_BUNDLE_SINGLETON::destroy_instance();
  ASSERT_TRUE(director.setup(&fx.design(), args, nullptr, &fx.design().routing())) << director.last_error();
  EXPECT_EQ(HEVX_BUNDLE_SINGLETON::get_bundle(), nullptr) << "no netlist: no dense build, no bundle needed";
  // Atoms are known through the netlist alone, so without one an atom id finds no unit although
  // the atom is still in the design.
  EXPECT_FALSE(director.get_translation_unit_for_atom_id(a->get_id()).is_valid());
  const std::vector<X3N3_TRANSLATION_UNIT> units = director.all_translation_units();
  ASSERT_FALSE(units.empty());
  for (const X3N3_TRANSLATION_UNIT& u : units) {
    EXPECT_TRUE(u.atoms().empty());
    ASSERT_FALSE(u.blc_re_ids().empty());
    std::unique_ptr<X3N3_SPLIT_RESULT> split = director.create_x3n3_split_result(u);
    // Taken before the unit is worked, as the baseline. Working must then add exactly one entry
    // per element record: with five records the settings grow by five.
    const HEVX_SETTINGS before = split->get_chip()->get_top_level_instance(u.get_instance_id())->get_settings();
    ASSERT_TRUE(director.work_translation_unit(*split, u));
    const HEVX_SETTINGS after = split->get_chip()->get_top_level_instance(u.get_instance_id())->get_settings();
    EXPECT_NE(before, after);
    EXPECT_EQ(after.size(), before.size() + u.blc_re_ids().size()) << "one selection per element record";
  }
  director.cleanup(&fx.design());
  // After cleanup the director answers with an invalid unit, while the list of units copied from
  // it earlier can still be read.
  EXPECT_FALSE(director.get_translation_unit_for_blc_re_id(units.front().blc_re_ids().front()).is_valid());
}

TEST_F(x3n3Units, ASplitThatLosesARecordDisagreesWithTheDenseBuild)
{
  X3N3_DIRECTOR director;
  ASSERT_TRUE(director.setup(&fx.design(), args)) << director.last_error();
  // Set after setup, so the dense build is complete and just the per-unit builds drop a record.
  // This shows that the comparison used in the agreement test is able to fail.
  director.set_test_drop_last_record(true);
  const HEVX_CHIP* dense = HEVX_BUNDLE_SINGLETON::get_bundle()->get_configuration();
  size_t differ = 0;
  for (const X3N3_TRANSLATION_UNIT& u : director.all_translation_units()) {
    std::unique_ptr<X3N3_SPLIT_RESULT> split = director.create_x3n3_split_result(u);
    // The result is not asserted, because the difference between the settings is what has to
    // reveal the loss.
    director.work_translation_unit(*split, u);
    if (dense->get_top_level_instance(u.get_instance_id())->get_settings() !=
        split->get_chip()->get_top_level_instance(u.get_instance_id())->get_settings())
      ++differ;
  }
  EXPECT_GT(differ, 0u);
}

TEST_F(x3n3Units, SetupRefusesWithTheReason)
{
  X3N3_DIRECTOR director;
  EXPECT_FALSE(director.setup(nullptr, args));
  EXPECT_EQ(director.last_error(), "the chip has no device");
  // Passing a null routing explicitly is refused, whereas leaving the argument out, as the other
  // tests do, lets setup use the design's own.
  EXPECT_FALSE(director.setup(&fx.design(), args, &fx.netlist(), nullptr));
  EXPECT_EQ(director.last_error(), "no routing to split");
  EXPECT_FALSE(director.is_set_up());
  // The port-map check: a port map out of step with placement is refused
  // when asked for, and brought in step first when that is asked for too.
  X3N3_DIRECTOR_ARGS checked = X3N3_DIRECTOR_ARGS::get_default_args();
  // The bundle is created by hand so that its port map can be altered before setup runs. Setup
  // works with a bundle that is already there, or it would not see the altered map.
  HEVX_BUNDLE* bundle = HEVX_BUNDLE_SINGLETON::create_instance(std::make_unique<HEVX_BUNDLE>(&fx.design()));
  // Emptying the entry for a's output puts the map out of step with the placement. The check is
  // left at its default, which is on, as the refusal below shows.
  bundle->get_port_map_db()->clear_container(a->get_preferred_oterm());
  checked.update_port_map = false;
  EXPECT_FALSE(director.setup(&fx.design(), checked));
  EXPECT_NE(director.last_error().find("the port map does not agree with the design"), std::string::npos)
      << director.last_error();
  // The update runs before the check, so the same damaged map is now rebuilt and accepted.
  checked.update_port_map = true;
  EXPECT_TRUE(director.setup(&fx.design(), checked)) << director.last_error();
}

// A RAM block's settings are derived from the slices placed in it: they
// follow every slice placed or taken out, the dense build and the block's
// unit agree on them, and slices that cannot share a block say why.
TEST_F(x3n3Units, RamBlockSettingsFollowItsSlices)
{
  const RGV_PLACE_INFO* place = fx.die()->get_place_info();
  int bx = -1, by = -1;
  // Finding a block sets bx, which ends both outer loops. The inner loop may still run over the
  // tile's remaining blocks, but it could only assign the same x and y again.
  for (int x = 0; x < place->get_width() && bx < 0; ++x)
    for (int y = 0; y < place->get_height() && bx < 0; ++y)
      for (const RGV_PLACE_BLOCK* block : place->get_place_blocks(x, y))
        if (block->get_element_enum() == DEV_ELEMENT_RAM) bx = x, by = y;
  ASSERT_GE(bx, 0) << "the fixture's device has a RAM block";
  // Makes an unplaced RAM atom. The bits it counts for are depth times width, so 512 by 2 is 1024.
  auto slice = [&](const std::string& name, const char* mode, uint64_t depth, uint64_t width) {
    NLX_ATOM_NODE* n = fx.add_atom(NLX_ATOM_TYPE_RAM, name);
    n->set_enum_parameter_value(NLX_ENUM_PARAM_RAM_MODE, nlx_enum_value_by_text(NLX_ENUM_PARAM_RAM_MODE, mode));
    n->set_uint_parameter_value(NLX_UINT_PARAM_RAM_DEPTH, depth);
    n->set_uint_parameter_value(NLX_UINT_PARAM_RAM_DATA_WIDTH, width);
    return n;
  };
  NLX_ATOM_NODE* m0 = slice("mem[0]", "simple_dual_port", 512, 2);
  NLX_ATOM_NODE* m1 = slice("mem[1]", "simple_dual_port", 512, 2);
  ASSERT_EQ(fx.place(m0, uint32_t(place->get_location_id(0, bx, by, 0))), "");
  // The settings the director's builds give the block.
  auto settings = [&]() {
    // A new director for each call makes the units follow the current placement. The block is
    // found through m0, which stays placed for the whole test.
    X3N3_DIRECTOR director;
    EXPECT_TRUE(director.setup(&fx.design(), args)) << director.last_error();
    const X3N3_TRANSLATION_UNIT u = director.get_translation_unit_for_atom_id(m0->get_id());
    EXPECT_TRUE(u.is_valid());
    // ASSERT macros return void and cannot be used in a lambda that returns a value, so an invalid
    // unit is left by hand with empty settings.
    if (!u.is_valid()) return HEVX_SETTINGS();
    std::unique_ptr<X3N3_SPLIT_RESULT> split = director.create_x3n3_split_result(u);
    EXPECT_TRUE(director.work_translation_unit(*split, u));
    const HEVX_SETTINGS dense = HEVX_BUNDLE_SINGLETON::get_bundle()
                                    ->get_configuration()
                                    ->get_top_level_instance(u.get_instance_id())
                                    ->get_settings();
    EXPECT_EQ(split->get_chip()->get_top_level_instance(u.get_instance_id())->get_settings(), dense);
    return dense;
  };
  HEVX_SETTINGS s = settings();
  EXPECT_EQ(s["ram_block.mode"], "simple_dual_port");
  EXPECT_EQ(s["ram_block.bits"], "1024");
  EXPECT_EQ(s["ram_block.slices"], "1");
  ASSERT_EQ(fx.place(m1, uint32_t(place->get_location_id(0, bx, by, 1))), "");
  s = settings();
  // m1 sits in the same block at the next sub-location, so the sum is 1024 + 1024 = 2048.
  // Unplacing it must bring back 1024, which shows that nothing is accumulated between builds.
  EXPECT_EQ(s["ram_block.bits"], "2048");
  EXPECT_EQ(s["ram_block.slices"], "2");
  ASSERT_EQ(fx.place(m1, NLX_LOCATION_UNPLACED), "");
  s = settings();
  EXPECT_EQ(s["ram_block.bits"], "1024");
  EXPECT_EQ(s["ram_block.slices"], "1");

  // Slices that cannot share a block, and the boundary of a port's bits.
  NLX_ATOM_NODE* rom = slice("tab[0]", "rom", 64, 1);
  NLX_ATOM_NODE* big = slice("mem[2]", "simple_dual_port", 2048, 9);
  NLX_ATOM_NODE* rest = slice("mem[3]", "simple_dual_port", 512, 2);
  NLX_ATOM_NODE* over = slice("mem[4]", "simple_dual_port", 513, 2);
  struct CASE {
    std::vector<const NLX_ATOM_NODE*> slices;
    std::string mode;
    uint64_t bits;
    uint32_t count;
    std::string error;
  };
  // The slices are passed directly, so they need no placement. 1024 + 2048 * 9 + 1024 = 20480 is
  // exactly what a port holds; a depth of 513 makes the last slice 1026 and the sum 20482, which
  // is refused. Bits and count are reported even with an error, and the mode is that of the first
  // slice. An empty list gives zeros and no error.
  const CASE cases[] = {
      {{}, "", 0, 0, ""},
      {{m0, big, rest}, "simple_dual_port", 20480, 3, ""},
      {{m0, big, over}, "simple_dual_port", 20482, 3, "its slices take 20482 bits, a port holds 20480"},
      {{m0, rom}, "simple_dual_port", 1088, 2, "slice tab[0] is rom, the block's other slices simple_dual_port"},
  };
  for (const CASE& c : cases) {
    const X3N3_RAM_BLOCK_SETTINGS got = x3n3_ram_block_settings(c.slices);
    EXPECT_EQ(got, (X3N3_RAM_BLOCK_SETTINGS{c.mode, c.bits, c.count, c.error})) << c.error;
  }
}

TEST(HevxChip, DenseAndSparseChips)
{
  // No atom is placed here, so the instances counted below depend on the device alone.
  NLX_FIXTURE fx{"ZX1S"};
  ASSERT_TRUE(fx.ok());
  std::unique_ptr<HEVX_CHIP> dense = HEVX_CHIP::create_dense(&fx.design());
  const RGV_PLACE_INFO& place = *fx.die()->get_place_info();
  size_t configured = 0;
  int64_t lab = -1;
  for (uint32_t g = 0; g < place.get_num_place_ids(); ++g)
    if (hevx_instance_index(fx.device(), g) == int64_t(g)) {
      ++configured;
      if (lab < 0 && place.get_place_block(g)->get_element_enum() == DEV_ELEMENT_LAB) lab = g;
    }
  EXPECT_EQ(dense->num_top_level_instance_ids(), configured);
  ASSERT_GE(lab, 0);
  EXPECT_TRUE(dense->get_top_level_instance(lab).has_value());
  const int64_t sub = lab + 1;  // a sub-location: no instance
  EXPECT_FALSE(dense->get_top_level_instance(sub).has_value());
  // The list names the LAB twice and a place without an instance once, yet one instance results:
  // duplicates merge and the sub-location is ignored.
  std::unique_ptr<HEVX_CHIP> sparse = HEVX_CHIP::create_sparse(&fx.design(), {lab, sub, lab});
  EXPECT_EQ(sparse->num_top_level_instance_ids(), 1u);
  // Callers get null for a place without an instance, so the result must be checked before it is
  // dereferenced.
  EXPECT_EQ(sparse->derived_settings(sub), nullptr);
  // "b" is added before "a" on purpose: the expected "a;b" then cannot come from mere insertion
  // order.
  hevx_add_setting(*sparse->derived_settings(lab), "k", "b");
  hevx_add_setting(*sparse->derived_settings(lab), "k", "a");
  EXPECT_EQ(sparse->get_top_level_instance(lab)->get_settings().at("k"), "a;b") << "either order gives one text";
}

}  // namespace
