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
  int compared = 0, conflicts = 0;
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
    ++compared;
  }
  EXPECT_GT(compared, 700);
  EXPECT_GT(conflicts, 20) << "the checks refused some nodes";
  RecordProperty("conflicts", conflicts);
}

INSTANTIATE_TEST_SUITE_P(lurSeeds, lurClockUseProperty, ::testing::Values(1u, 2u, 3u));

}  // namespace
