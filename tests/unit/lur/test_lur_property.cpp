// Property: random edits of every kind, with checkpoints and restores, over
// thousands of steps; after each restore the whole model (names, netlists,
// node and term objects, placement, routing arrays and maps, the engine's
// own state) equals its saved state at the restored checkpoint.
#include "lur_random_edits.h"

namespace {

using lurProperty = LUR_RANDOM_EDITS;

TEST_P(lurProperty, RandomEditsAndRestoresReturnTheModelExactly)
{
  std::vector<LUR_SAVED_CHECKPOINT> saved;
  saved.push_back({eng->get_checkpoint_id(), lur_snapshot(*eng)});
  int restores = 0, far_restores = 0, clears = 0;
  for (int step = 0; step < 2500; ++step) {
    const int roll = int(pick(100));
    if (roll < 10) {
      saved.push_back({eng->get_checkpoint_id(), lur_snapshot(*eng)});
      if (saved.size() > 24) saved.erase(saved.begin() + 1 + pick(saved.size() - 2));
    } else if (roll < 18) {
      // Mostly the newest checkpoint (a handler's trial), sometimes far back.
      size_t i = chance(60) ? saved.size() - 1 : pick(saved.size());
      far_restores += i + 1 < saved.size();
      LUR_RESTORE_RESULT r = eng->restore_checkpoint(saved[i].id);
      ASSERT_TRUE(r.ok) << "step " << step << ": " << r.message;
      ASSERT_EQ(lur_first_difference(saved[i].snapshot, lur_snapshot(*eng)), "") << "step " << step;
      ASSERT_EQ(lur_occupancy_error(*eng), "") << "step " << step;
      saved.resize(i + 1);
      ++restores;
    } else if (roll == 18 && step % 7 == 0) {
      eng->clear_checkpoint_data();
      EXPECT_FALSE(eng->restore_checkpoint(saved.back().id).ok) << "ids before a clear are refused";
      saved.assign(1, {eng->get_checkpoint_id(), lur_snapshot(*eng)});
      ++clears;
    } else {
      edit_once(step);
      ASSERT_EQ(fx.routing().check_consistency(), "") << "step " << step;
    }
  }
  // Back to the oldest checkpoint still held.
  ASSERT_TRUE(eng->restore_checkpoint(saved.front().id).ok);
  EXPECT_EQ(lur_first_difference(saved.front().snapshot, lur_snapshot(*eng)), "");
  EXPECT_GT(restores, 100);
  EXPECT_GT(far_restores, 20);
  (void)clears;
}

INSTANTIATE_TEST_SUITE_P(lurSeeds, lurProperty, ::testing::Values(1u, 2u, 3u));

}  // namespace
