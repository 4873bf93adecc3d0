// The incremental propagations' frontier: nodes taken in the order of their
// (level, node) pairs, as a heap takes them, whatever the pushes.
#include <gtest/gtest.h>

#include <functional>
#include <queue>
#include <random>
#include <vector>

#include "sta_level_frontier.h"

namespace {

using ITEM = std::pair<uint32_t, uint32_t>;

// Seeds, then after every node taken a few pushes: beyond its level (as a
// propagation pushes) and, when `back` is set, now and then at or before it;
// every node taken is what a heap of the same pushes gives next.
template <bool ASCENDING>
void check_against_a_heap(uint32_t seed, bool back, size_t* spills_seen)
{
  using HEAP = std::conditional_t<ASCENDING, std::priority_queue<ITEM, std::vector<ITEM>, std::greater<ITEM>>,
                                  std::priority_queue<ITEM>>;
  std::mt19937 rng(seed);
  std::vector<std::vector<uint32_t>> storage;
  constexpr uint32_t levels = 40;
  std::vector<uint8_t> queued(4000, 0);
  HEAP heap;
  size_t taken = 0;
  {
    STA_LEVEL_FRONTIER<ASCENDING> frontier(storage);
    auto push = [&](uint32_t level, uint32_t id) {
      if (queued[id]) return;  // each node queued once at a time, as the propagations stamp them
      queued[id] = 1;
      frontier.push(level, id);
      heap.emplace(level, id);
    };
    for (int k = 0; k < 30; ++k) push(uint32_t(rng() % levels), uint32_t(rng() % queued.size()));
    bool spilled = false;
    for (uint32_t id = 0; frontier.next(&id);) {
      ASSERT_FALSE(heap.empty()) << "node " << id << " after the heap ran out";
      const ITEM want = heap.top();
      heap.pop();
      ASSERT_EQ(id, want.second) << "taken " << taken;
      queued[id] = 0;
      ++taken;
      const uint32_t level = want.first;
      for (int k = int(rng() % 3); k > 0 && taken < 3000; --k) {
        const uint32_t step = 1 + uint32_t(rng() % 4);
        const uint32_t next = ASCENDING ? level + step : (level >= step ? level - step : 0);
        if (next == level) continue;
        push(next, uint32_t(rng() % queued.size()));
      }
      if (back && rng() % 50 == 0) {
        push(ASCENDING ? level - std::min(level, uint32_t(rng() % 3)) : level + uint32_t(rng() % 3),
             uint32_t(rng() % queued.size()));
        spilled = true;
      }
    }
    EXPECT_TRUE(heap.empty()) << heap.size() << " nodes the frontier never gave";
    *spills_seen += spilled;
  }
  EXPECT_GT(taken, 100u);
  for (const std::vector<uint32_t>& b : storage) EXPECT_TRUE(b.empty());
}

TEST(timing_level_frontier, TakesNodesInTheHeapsOrderWhateverThePushes)
{
  size_t spills = 0;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    check_against_a_heap<true>(seed, false, &spills);
    check_against_a_heap<false>(seed, false, &spills);
    check_against_a_heap<true>(seed, true, &spills);
    check_against_a_heap<false>(seed, true, &spills);
  }
  EXPECT_GT(spills, 20u) << "pushes at or before the level taken happened";
}

// Reused storage comes back empty, also from a frontier left before its end.
TEST(timing_level_frontier, LeavesItsBucketsEmpty)
{
  std::vector<std::vector<uint32_t>> storage;
  {
    STA_LEVEL_FRONTIER<true> frontier(storage);
    for (uint32_t id = 0; id < 50; ++id) frontier.push(id % 7, id);
    uint32_t id = 0;
    ASSERT_TRUE(frontier.next(&id));
    EXPECT_EQ(id, 0u);
  }
  for (const std::vector<uint32_t>& b : storage) EXPECT_TRUE(b.empty());
  STA_LEVEL_FRONTIER<false> again(storage);
  again.push(3, 9);
  again.push(3, 4);
  again.push(5, 1);
  std::vector<uint32_t> order;
  for (uint32_t id = 0; again.next(&id);) order.push_back(id);
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 9, 4}));
}

}  // namespace
