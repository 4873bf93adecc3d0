// Property: the clock-resource manager of the edit engine, which reads again
// only the nodes the engine heard change, answers every query exactly as a
// manager that reads the whole design, after random edits of every kind,
// implements, near and far restores and clears of the history.
#include "legality/gote_volu_manager.h"
#include "lur_random_edits.h"

namespace {

using lurClockUseProperty = LUR_RANDOM_EDITS;

std::string answer(const GOTE_CLOCK_CHECK& c)
{
  return fmt::format("{} {} {} {}", c.conflict, c.region, static_cast<const void*>(c.sink), c.text);
}

TEST_P(lurClockUseProperty, KeptIncrementallyItAnswersAsAFullRead)
{
  // Two globals per region, so that regions fill up.
  GOTE_VOLU_MANAGER& kept = *eng->get_volu_legality().get_volu_manager();
  kept.set_max_clocks_per_region(2);
  const DEV_DIE_INFO* die = fx.die();
  const uint32_t elements = die->get_route_info()->get_node_count();
  const uint32_t places = die->get_place_info()->get_num_place_ids();
  std::vector<LUR_CHECKPOINT_ID> ids{eng->get_checkpoint_id()};
  int compared = 0, conflicts = 0, clock_trees = 0;
  for (int step = 0; step < 2500; ++step) {
    const int roll = int(pick(100));
    if (roll < 8) {
      ids.push_back(eng->get_checkpoint_id());
      if (ids.size() > 24) ids.erase(ids.begin() + 1 + pick(ids.size() - 2));
    } else if (roll < 16) {
      const size_t i = chance(60) ? ids.size() - 1 : pick(ids.size());
      ASSERT_TRUE(eng->restore_checkpoint(ids[i]).ok) << "step " << step;
      ids.resize(i + 1);
    } else if (roll < 28) {
      // A global onto a register's clock or a LUT input: the use the manager counts.
      auto nodes = cells();
      NLX_ATOM_OTERM* o = random_oterm();
      if (!nodes.empty() && o) {
        NLX_ATOM_NODE* n = nodes[pick(nodes.size())];
        const uint16_t port = n->is_ff() ? NLX_IPORT::CLK : uint16_t(NLX_IPORT::DATAA + pick(4));
        eng->connect({o->get_logical_port(), {n->get_id(), port, 0}, false, 2});
      }
    } else if (roll == 28 && step % 5 == 0) {
      eng->clear_checkpoint_data();
      ids.assign(1, eng->get_checkpoint_id());
    } else {
      edit_once(step);
    }
    if (step % 3 != 0) continue;
    // A manager without a change source reads the whole design per query.
    GOTE_VOLU_MANAGER full(fx.design());
    full.set_max_clocks_per_region(2);
    for (int r = 0; r < full.num_regions(); ++r)
      ASSERT_EQ(kept.globals_in_region(r), full.globals_in_region(r)) << "step " << step << ", region " << r;
    for (NLX_ATOM_NETLIST* nl : fx.design().all_netlists())
      for (NLX_ATOM_NODE* n : nl->raw_nodes()) {
        const std::string k = answer(kept.check_nodes({n})), f = answer(full.check_nodes({n}));
        ASSERT_EQ(k, f) << "step " << step << ", atom " << n->get_id();
        conflicts += k[0] != '0';
        const uint32_t at = pick(places);
        ASSERT_EQ(answer(kept.check_node_at(n, at)), answer(full.check_node_at(n, at)))
            << "step " << step << ", atom " << n->get_id() << " at " << at;
        if (!n->is_placed() || !dev_gid_is_place(n->get_location_index())) continue;
        const RGV_PLACE_BLOCK* b = die->get_place_info()->get_place_block(n->get_location_index());
        ASSERT_EQ(kept.get_num_unused_labclks(b->get_x(), b->get_y()), full.get_num_unused_labclks(b->get_x(), b->get_y()))
            << "step " << step << ", LAB of atom " << n->get_id();
        if (NLX_ATOM_ITERM* t = n->get_input_term_by_type(NLX_IPORT::CLK); t && t->get_source()) {
          const uint32_t site = pick(elements) | DEV_GID_ROUTE_BIT;
          ASSERT_EQ(kept.can_place(site, t->get_source(), false), full.can_place(site, t->get_source(), false))
              << "step " << step << ", site " << site;
        }
      }
    // The sectors of every driver's routed clock tree, kept per tree until
    // a write inside it, and asked again without reading any tree.
    std::vector<const NLX_ATOM_OTERM*> drivers;
    for (NLX_ATOM_NETLIST* nl : fx.design().all_netlists())
      for (NLX_ATOM_NODE* n : nl->raw_nodes())
        for (NLX_ATOM_OTERM* o : n->oterms()) drivers.push_back(o);
    for (const NLX_ATOM_OTERM* o : drivers) {
      const std::vector<DEV_BOX> k = kept.get_routed_clock_region(o), f = full.get_routed_clock_region(o);
      ASSERT_EQ(k.size(), f.size()) << "step " << step << ", driver of atom " << o->get_my_node()->get_id();
      for (size_t i = 0; i < k.size(); ++i) ASSERT_TRUE(k[i] == f[i]) << "step " << step;
      ASSERT_EQ(kept.reachable_regions(o), full.reachable_regions(o)) << "step " << step;
      clock_trees += !k.empty();
    }
    const size_t reads = kept.clock_tree_reads();
    for (const NLX_ATOM_OTERM* o : drivers) kept.get_routed_clock_region(o);
    ASSERT_EQ(kept.clock_tree_reads(), reads) << "step " << step << ": a kept tree was read again";
    ++compared;
  }
  EXPECT_GT(clock_trees, 0) << "some drivers had clock trees";
  EXPECT_GT(compared, 700);
  EXPECT_GT(conflicts, 20) << "the checks refused some nodes";
  RecordProperty("conflicts", conflicts);
}

INSTANTIATE_TEST_SUITE_P(lurSeeds, lurClockUseProperty, ::testing::Values(1u, 2u, 3u));

}  // namespace

namespace {

// The sectors of a routed clock tree are kept until a routing write inside
// the tree: growing, cutting and removing the tree, and undoing that, are
// seen at once, while writes elsewhere leave the tree unread.
TEST_P(lurClockUseProperty, KeptClockTreesFollowEveryWriteInsideThem)
{
  GOTE_VOLU_MANAGER& kept = *eng->get_volu_legality().get_volu_manager();
  const RGV_ROUTE_INFO* ri = fx.die()->get_route_info();
  NLX_RE_ROUTING& rt = fx.routing();
  // Two drivers without routing of their own.
  std::vector<NLX_ATOM_OTERM*> free_drivers;
  for (NLX_ATOM_NODE* n : fx.netlist().raw_nodes())
    for (NLX_ATOM_OTERM* o : n->oterms())
      if (rt.find_source_record(o) < 0 && free_drivers.size() < 2) free_drivers.push_back(o);
  ASSERT_EQ(free_drivers.size(), 2u);
  NLX_ATOM_OTERM* clk = free_drivers[0];
  NLX_ATOM_OTERM* other = free_drivers[1];
  auto mux = [&](int sx, int sy) { return ri->get_sclkmux_gid(sx, sy, 2, 0) & ~DEV_GID_ROUTE_BIT; };
  auto sectors = [&](const NLX_ATOM_OTERM* o) {
    GOTE_VOLU_MANAGER full(fx.design());
    const std::vector<DEV_BOX> k = kept.get_routed_clock_region(o), f = full.get_routed_clock_region(o);
    EXPECT_EQ(k.size(), f.size());
    return k.size();
  };
  const LUR_CHECKPOINT_ID start = eng->get_checkpoint_id();
  int32_t branch = -1;
  {
    NLX_RE_ROUTING_MODIFIER mod(rt, "clock tree");
    const int32_t root = mod.insert_source(clk);
    mod.append_child(root, mux(0, 0));
    branch = mod.append_child(root, mux(1, 0));
  }
  const size_t reads = kept.clock_tree_reads();
  EXPECT_EQ(sectors(clk), 2u);
  EXPECT_EQ(sectors(clk), 2u);
  EXPECT_EQ(kept.clock_tree_reads(), reads + 1) << "read once, then kept";
  // A tree of another driver: this one stays kept.
  {
    NLX_RE_ROUTING_MODIFIER mod(rt, "another tree");
    mod.append_child(mod.insert_source(other), mux(0, 1));
  }
  EXPECT_EQ(sectors(other), 1u);
  EXPECT_EQ(sectors(clk), 2u);
  EXPECT_EQ(kept.clock_tree_reads(), reads + 2);
  // Grown below a branch, the branch cut, the tree removed.
  {
    NLX_RE_ROUTING_MODIFIER mod(rt, "grow");
    mod.append_child(branch, mux(1, 1));
  }
  EXPECT_EQ(sectors(clk), 3u);
  {
    NLX_RE_ROUTING_MODIFIER mod(rt, "cut");
    ASSERT_TRUE(mod.erase_record(branch));
  }
  EXPECT_EQ(sectors(clk), 1u);
  {
    NLX_RE_ROUTING_MODIFIER mod(rt, "remove");
    mod.erase(clk);
  }
  EXPECT_EQ(sectors(clk), 0u);
  EXPECT_EQ(sectors(other), 1u);
  // Back to the start: both trees gone.
  ASSERT_TRUE(eng->restore_checkpoint(start).ok);
  EXPECT_EQ(sectors(clk), 0u);
  EXPECT_EQ(sectors(other), 0u);
}

}  // namespace
