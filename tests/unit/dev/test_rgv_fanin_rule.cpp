// Fan-in lists the routing graph derives on demand instead of storing: which
// nodes, what the memory figures say of them, and that every way of reading
// a derived list gives the same entries (values, gid iterators, entry by
// entry, across two graphs of one process).
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "dev_test_util.h"

namespace {

const RGV_ROUTE_GRAPH& graph_of(const char* part)
{
  return *test_device(part).get_die(0)->get_rgv_die_info()->get_route_graph();
}

// The fan-in list of n read through the element record, entry by entry.
std::vector<uint32_t> by_position(const RGV_ROUTE_GRAPH& g, uint32_t n)
{
  const RGV_ROUTE_ELEMENT& e = g.element(n);
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < e.get_fanin_size(); ++i) out.push_back(e.get_fanin(i));
  return out;
}

}  // namespace

// The LAB input multiplexers' lists are derived, every other list stored;
// the edges the figures count are the graph's edges.
TEST(devRgvFaninRule, LabInputListsAreDerivedAndCounted)
{
  for (const char* part : {"ZX1S", "ZX2M"}) {
    SCOPED_TRACE(part);
    const RGV_ROUTE_GRAPH& g = graph_of(part);
    uint64_t derived = 0, stored = 0;
    for (uint32_t n = 0; n < g.size(); ++n) {
      ASSERT_EQ(g.is_fanin_derived(n), g.kind(n) == DEV_ELEMENT_LAB_RE) << n;
      const RGV_FANIN_LIST list = g.fanin(n);
      (g.is_fanin_derived(n) ? derived : stored) += list.size();
      if (g.is_fanin_derived(n)) {
        ASSERT_FALSE(list.empty()) << n;
        ASSERT_LE(list.size(), RGV_FANIN_LIST::CAPACITY) << n;
      }
    }
    const RGV_GRAPH_MEMORY m = g.memory_breakdown();
    EXPECT_EQ(m.fanin_derived, derived);
    EXPECT_EQ(derived + stored, g.get_num_edges());
    EXPECT_GT(derived, stored);  // most edges end at LAB inputs
    // Stored fan-in: tile patterns, well below the entries with one offset
    // per node (tiles whose neighbourhood repeats share their lists).
    const size_t listed = (stored + g.size() + 1) * sizeof(uint32_t);
    EXPECT_LT(m.fanin, listed);
    if (std::string_view(part) == "ZX2M") EXPECT_LT(m.fanin * 4, listed);
    EXPECT_GT(m.rule, 0u);
    EXPECT_EQ(m.total(), g.memory_bytes());
  }
}

// A derived list read as a value, a copy of it, through the gid iterators
// (begin and end taken by separate calls) and entry by entry gives the same
// entries; reading entries of two graphs in turn keeps each graph's own.
TEST(devRgvFaninRule, EveryReadingOfADerivedListAgrees)
{
  const RGV_ROUTE_GRAPH& small = graph_of("ZX1S");
  const RGV_ROUTE_GRAPH& large = graph_of("ZX2M");
  const RGV_ROUTE_INFO& info = *test_device("ZX2M").get_die(0)->get_route_info();
  int checked = 0, differ = 0;
  for (uint32_t n = 0; n < small.size(); ++n) {
    if (!small.is_fanin_derived(n) || !large.is_fanin_derived(n)) continue;
    const RGV_FANIN_LIST small_list = small.fanin(n), large_list = large.fanin(n);
    const std::vector<uint32_t> s(small_list.begin(), small_list.end());
    const std::vector<uint32_t> l(large_list.begin(), large_list.end());
    differ += s != l;  // same node id, different dies: the interleaving below tells them apart
    // Entry by entry, the two graphs' elements in turn.
    const RGV_ROUTE_ELEMENT& es = small.element(n);
    const RGV_ROUTE_ELEMENT& el = large.element(n);
    ASSERT_EQ(es.get_fanin_size(), s.size());
    ASSERT_EQ(el.get_fanin_size(), l.size());
    for (uint32_t i = 0; i < std::max(s.size(), l.size()); ++i) {
      if (i < s.size()) {
        ASSERT_EQ(es.get_fanin(i), s[i]) << n << " " << i;
      }
      if (i < l.size()) {
        ASSERT_EQ(el.get_fanin(i), l[i]) << n << " " << i;
      }
    }
    ASSERT_EQ(by_position(large, n), l);
    // A copy outlives the list it was made from.
    RGV_FANIN_LIST copy;
    {
      const RGV_FANIN_LIST original = large.fanin(n);
      copy = original;
    }
    ASSERT_TRUE(std::equal(copy.begin(), copy.end(), l.begin(), l.end()));
    // Gid iterators: node ids, flag removed, begin and end from separate calls.
    std::vector<uint32_t> via_iter(info.begin_fanin_gids(dev_gid_from_node(n)),
                                   info.end_fanin_gids(dev_gid_from_node(n)));
    ASSERT_EQ(via_iter.size(), l.size());
    for (size_t i = 0; i < l.size(); ++i) ASSERT_EQ(via_iter[i], l[i] & RGV_EDGE_NODE_MASK);
    ++checked;
  }
  EXPECT_GT(checked, 100);
  EXPECT_GT(differ, 100);
}
