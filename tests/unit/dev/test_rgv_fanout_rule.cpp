// Fan-out entries the routing graph derives instead of storing (the edges
// into LAB input multiplexers, kept once per distinct tile pattern): what
// the figures count, and that every way of reading a merged list gives the
// same entries (values, size, gid iterators, entry by entry, across two
// graphs of one process).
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

}  // namespace

// Every edge into a LAB input is derived on the fan-out side too, the rest
// stored; the patterns take a fraction of what the entries took.
TEST(devRgvFanoutRule, EdgesIntoLabInputsAreDerivedAndCounted)
{
  // The small member has more edge tiles than repeated ones.
  const struct {
    const char* part;
    int entries_per_pattern_byte;  // at least
  } cases[] = {{"ZX1S", 4}, {"ZX2M", 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    const RGV_ROUTE_GRAPH& g = graph_of(c.part);
    ASSERT_TRUE(g.has_derived_fanout());
    uint64_t into_inputs = 0, total = 0;
    for (uint32_t n = 0; n < g.size(); ++n) {
      const RGV_FANOUT_LIST list = g.fanout(n);
      ASSERT_EQ(g.fanout_size(n), list.size()) << n;
      total += list.size();
      for (uint32_t v : list) into_inputs += g.kind(v & RGV_EDGE_NODE_MASK) == DEV_ELEMENT_LAB_RE;
    }
    const RGV_GRAPH_MEMORY m = g.memory_breakdown();
    EXPECT_EQ(total, g.get_num_edges());
    EXPECT_EQ(m.fanout_derived, into_inputs);
    EXPECT_EQ(m.fanout_derived, m.fanin_derived);
    EXPECT_GT(into_inputs, total - into_inputs);  // most edges end at LAB inputs
    // Stored fan-out: tile patterns, below the other entries with one
    // offset per node (tiles whose neighbourhood repeats share their lists).
    const size_t listed = (total - into_inputs + g.size() + 1) * sizeof(uint32_t);
    EXPECT_LT(m.fanout, listed);
    if (std::string_view(c.part) == "ZX2M") EXPECT_LT(m.fanout * 2, listed);
    EXPECT_GT(m.fanout_rule, 0u);
    EXPECT_LT(m.fanout_rule * size_t(c.entries_per_pattern_byte), into_inputs * sizeof(uint32_t));
    EXPECT_EQ(m.total(), g.memory_bytes());
  }
}

// A merged list read as a value, a copy of it, by its size, through the gid
// iterators (begin and end from separate calls) and entry by entry gives
// the same entries; reading entries of two graphs in turn keeps each
// graph's own.
TEST(devRgvFanoutRule, EveryReadingOfAMergedListAgrees)
{
  const RGV_ROUTE_GRAPH& small = graph_of("ZX1S");
  const RGV_ROUTE_GRAPH& large = graph_of("ZX2M");
  const RGV_ROUTE_INFO& info = *test_device("ZX2M").get_die(0)->get_route_info();
  int merged = 0, differ = 0;
  for (uint32_t n = 0; n < small.size(); ++n) {
    const RGV_FANOUT_LIST small_list = small.fanout(n), large_list = large.fanout(n);
    if (!large_list.owns_entries()) continue;
    const std::vector<uint32_t> s(small_list.begin(), small_list.end());
    const std::vector<uint32_t> l(large_list.begin(), large_list.end());
    ASSERT_TRUE(std::is_sorted(l.begin(), l.end())) << n;
    differ += s != l;
    const RGV_ROUTE_ELEMENT& es = small.element(n);
    const RGV_ROUTE_ELEMENT& el = large.element(n);
    ASSERT_EQ(es.get_fanout_size_incl_purely_redundant_edges(), s.size());
    ASSERT_EQ(el.get_fanout_size_incl_purely_redundant_edges(), l.size());
    const auto plain =
        uint32_t(std::count_if(l.begin(), l.end(), [](uint32_t v) { return !(v & RGV_EDGE_REDUNDANT_BIT); }));
    ASSERT_EQ(el.get_fanout_size(), plain);
    for (uint32_t i = 0; i < std::max(s.size(), l.size()); ++i) {
      if (i < s.size()) {
        ASSERT_EQ(es.get_fanout_incl_purely_redundant_edges(i), s[i]) << n << " " << i;
      }
      if (i < l.size()) {
        ASSERT_EQ(el.get_fanout_incl_purely_redundant_edges(i), l[i]) << n << " " << i;
        if (i < plain) {
          ASSERT_EQ(el.get_fanout(i), l[i]) << n << " " << i;
        }
      }
    }
    RGV_FANOUT_LIST copy;
    {
      const RGV_FANOUT_LIST original = large.fanout(n);
      copy = original;
    }
    ASSERT_TRUE(std::equal(copy.begin(), copy.end(), l.begin(), l.end()));
    std::vector<uint32_t> via_iter(info.begin_fanout_gids(dev_gid_from_node(n)),
                                   info.end_fanout_gids(dev_gid_from_node(n)));
    ASSERT_EQ(via_iter.size(), l.size());
    for (size_t i = 0; i < l.size(); ++i) ASSERT_EQ(via_iter[i], l[i] & RGV_EDGE_NODE_MASK);
    ++merged;
  }
  EXPECT_GT(merged, 1000);
  EXPECT_GT(differ, 100);
}
