// The frontier of the timing analysis' incremental propagations (see
// sta_propagate.cpp).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <queue>
#include <type_traits>
#include <utility>
#include <vector>

// The nodes an incremental propagation evaluates, taken in the order of
// their (level, node) pairs: ascending for arrival times, descending for
// required times. A node pushed beyond the level being taken (the levels'
// order, as every push of a propagation is) joins its level's bucket, whose
// nodes are sorted when their turn comes; a push at or before that level
// moves what is left into a heap of the same order, which takes the rest.
// The order is a heap's throughout; the buckets cost less than a heap's
// pushes and pops. The buckets (`storage`) are left empty.
template <bool ASCENDING>
class STA_LEVEL_FRONTIER {
public:
  using ITEM = std::pair<uint32_t, uint32_t>;  // (level, node)

  explicit STA_LEVEL_FRONTIER(std::vector<std::vector<uint32_t>>& storage) : m_b(storage) {}
  ~STA_LEVEL_FRONTIER()
  {
    // Left over only when an evaluation threw.
    if (m_pushed)
      for (uint32_t level = m_low; level <= m_high; ++level) m_b[level].clear();
  }
  STA_LEVEL_FRONTIER(const STA_LEVEL_FRONTIER&) = delete;
  STA_LEVEL_FRONTIER& operator=(const STA_LEVEL_FRONTIER&) = delete;

  void push(uint32_t level, uint32_t id)
  {
    if (m_spilled) {
      m_heap.emplace(level, id);
      return;
    }
    if (m_started && !beyond(level, m_level)) {
      spill();
      m_heap.emplace(level, id);
      return;
    }
    if (level >= m_b.size()) m_b.resize(size_t(level) + 1);
    m_b[level].push_back(id);
    m_low = m_pushed ? std::min(m_low, level) : level;
    m_high = m_pushed ? std::max(m_high, level) : level;
    m_pushed = true;
    if (!m_any) {
      m_first = m_last = level;
      m_any = true;
    } else if (ASCENDING) {
      m_first = std::min(m_first, level), m_last = std::max(m_last, level);
    } else {
      m_first = std::max(m_first, level), m_last = std::min(m_last, level);
    }
  }
  // The next node; false when none is left.
  bool next(uint32_t* id)
  {
    if (m_spilled) {
      if (m_heap.empty()) return false;
      *id = m_heap.top().second;
      m_heap.pop();
      return true;
    }
    if (!m_any) return false;
    if (!m_started) {
      m_started = true;
      enter(m_first);
    }
    while (m_pos == m_b[m_level].size()) {
      m_b[m_level].clear();
      if (m_level == m_last) {
        m_any = false;
        return false;
      }
      enter(ASCENDING ? m_level + 1 : m_level - 1);
    }
    *id = m_b[m_level][m_pos++];
    return true;
  }

private:
  static bool beyond(uint32_t level, uint32_t at) { return ASCENDING ? level > at : level < at; }
  void enter(uint32_t level)
  {
    m_level = level;
    m_pos = 0;
    std::vector<uint32_t>& b = m_b[level];
    if (ASCENDING)
      std::sort(b.begin(), b.end());
    else
      std::sort(b.begin(), b.end(), std::greater<uint32_t>());
  }
  // What is left, into the heap.
  void spill()
  {
    m_spilled = true;
    if (!m_any) return;
    for (uint32_t level = m_level;; level = ASCENDING ? level + 1 : level - 1) {
      std::vector<uint32_t>& b = m_b[level];
      for (size_t k = level == m_level ? m_pos : 0; k < b.size(); ++k) m_heap.emplace(level, b[k]);
      b.clear();
      if (level == m_last) break;
    }
    m_any = false;
  }

  using HEAP = std::conditional_t<ASCENDING, std::priority_queue<ITEM, std::vector<ITEM>, std::greater<ITEM>>,
                                  std::priority_queue<ITEM>>;
  std::vector<std::vector<uint32_t>>& m_b;
  HEAP m_heap;
  bool m_spilled = false;
  bool m_started = false;
  bool m_any = false;
  bool m_pushed = false;  // the levels whose buckets were pushed to
  uint32_t m_low = 0;
  uint32_t m_high = 0;
  uint32_t m_first = 0;  // the first level to take and the last (in the order taken)
  uint32_t m_last = 0;
  uint32_t m_level = 0;  // the level being taken and the next position in it
  size_t m_pos = 0;
};
