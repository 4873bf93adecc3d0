// The merged design's timing repair works only on a worst path that crosses
// a partition border: the crossing test on partition numbers, and on the
// compiled fixture design whose nodes are marked as coming from partitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "dnc_merge_fixture.h"
#include "nlx/nlx_netlist.h"
#include "nlx/owlt.h"
#include "plek_eco_dnc_merge.h"
#include "plek_timing_utils.h"
#include "timing/sta.h"

TEST(DncMergeTimingRepairBorder, WorstPathInsideOnePartitionOnly)
{
  struct CASE {
    std::vector<int> ids;
    std::string note;
  };
  const std::vector<CASE> cases = {
      {{2, 2, 2}, "the worst path lies inside partition dcp_3"},
      {{0}, "the worst path lies inside partition dcp_1"},
      {{0, 1, 0}, ""},   // crosses the border of dcp_1 and dcp_2
      {{-1, 3, 3}, ""},  // from the top's pads into dcp_4
      {{-1, -1}, ""},    // no membership recorded: nothing shows it inside
      {{}, ""},          // no path found
  };
  for (const CASE& c : cases) EXPECT_EQ(dnc_worst_path_inside_note(c.ids), c.note) << ::testing::PrintToString(c.ids);
}

// The rounds on the worst border paths whole run only while the border
// connections carry at least the share asked for of the paths' delay; a
// share of 0 asked runs them whatever the share.
TEST(DncMergeTimingRepairBorder, WholePathRoundsNeedTheBorderShare)
{
  struct CASE {
    double share;
    int min_percent;
    std::string note;
  };
  const std::vector<CASE> cases = {
      {0.044, 10,
       "the worst border paths spend 4.4% of their delay on their border connections, under the 10% worth rounds "
       "on the paths whole"},
      {0.10, 10, ""},  // at the share asked: the round runs
      {0.35, 10, ""},
      {0.0, 0, ""},  // 0 asked: as before, whatever the share
      {0.0, 1,
       "the worst border paths spend 0.0% of their delay on their border connections, under the 1% worth rounds on "
       "the paths whole"},
  };
  for (const CASE& c : cases)
    EXPECT_EQ(dnc_whole_path_round_note(c.share, c.min_percent), c.note) << c.share << " " << c.min_percent;
}

class DncMergeTimingRepairBorderDesign : public dnc_merge_fixture {
protected:
  static void mark(NLX_ATOM_NODE* n, int32_t id)
  {
    OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get().set_value(*dnc_partition_id_trait(), n, id);
  }
};

TEST_F(DncMergeTimingRepairBorderDesign, WorstPathOfTheCompiledDesign)
{
  ASSERT_TRUE(run_word({"full_update_timing"})) << Tcl_GetStringResult(m_session.interp);
  const int32_t worst = design_worst_setup_slack();
  ASSERT_NE(worst, INT32_MAX) << "the fixture design is timed";
  std::vector<NLX_ATOM_NODE*> on_path;
  for (NLX_ATOM_NODE* n : top().nodes(NLX_TRAVERSE_FLATTEN)) {
    mark(n, 1);
    if (node_worst_slack(n, false) == worst) on_path.push_back(n);
  }
  ASSERT_GE(on_path.size(), 2u);
  // Every node from dcp_2: the worst path is inside it.
  std::vector<int> ids = dnc_worst_setup_path_partitions();
  EXPECT_EQ(ids.size(), on_path.size());
  EXPECT_EQ(dnc_worst_path_inside_note(ids), "the worst path lies inside partition dcp_2");
  // One node of the path from dcp_1: the path crosses their border.
  mark(on_path.front(), 0);
  EXPECT_EQ(dnc_worst_path_inside_note(dnc_worst_setup_path_partitions()), "");
}

// The repair works on the ends of the worst paths' border connections: none
// while the whole design came from one partition, and the ends of the
// connections into and out of a node marked as coming from another.
TEST_F(DncMergeTimingRepairBorderDesign, BorderEndsOfTheWorstPaths)
{
  ASSERT_TRUE(run_word({"full_update_timing"})) << Tcl_GetStringResult(m_session.interp);
  const int32_t worst = design_worst_setup_slack();
  ASSERT_NE(worst, INT32_MAX) << "the fixture design is timed";
  std::vector<NLX_ATOM_NODE*> on_path;
  for (NLX_ATOM_NODE* n : top().nodes(NLX_TRAVERSE_FLATTEN)) {
    mark(n, 1);
    if (node_worst_slack(n, false) == worst && n->is_lcell_comb()) on_path.push_back(n);
  }
  ASSERT_FALSE(on_path.empty());
  DNC_BORDER_ENDS ends = dnc_worst_path_border_ends(0, 8);
  EXPECT_GE(ends.paths, 1);
  EXPECT_TRUE(ends.nodes.empty());
  EXPECT_EQ(ends.connections, 0);
  EXPECT_EQ(ends.border_share, 0.0);
  NLX_ATOM_NODE* other = on_path.front();
  mark(other, 0);
  ends = dnc_worst_path_border_ends(0, 8);
  // Its connection in and its connection out cross the border.
  EXPECT_GE(ends.connections, 2);
  EXPECT_GT(ends.delay_ps, 0);
  // The share of the path's delay on them: its delay from the launching
  // register on is the data arrival less the clock's.
  KEM_NETLIST* kem = get_timing_netlist(false);
  ASSERT_NE(kem, nullptr);
  STA_GET_TIMING_PATHS_PARAMS params;
  params.npaths = 1;
  const std::unique_ptr<std::vector<STA_PATH>> worst_path = sta_get_timing_paths(*kem, params);
  ASSERT_TRUE(worst_path && !worst_path->empty());
  const int64_t path_delay = int64_t(worst_path->front().data_arrival) - worst_path->front().launch_clock_arrival;
  const DNC_BORDER_ENDS one = dnc_worst_path_border_ends(0, 1);
  ASSERT_EQ(one.paths, 1);
  ASSERT_GT(path_delay, one.delay_ps) << "the path's cells take time too";
  EXPECT_GT(one.border_share, 0.0);
  EXPECT_DOUBLE_EQ(one.border_share, double(one.delay_ps) / double(path_delay));
  EXPECT_GE(ends.border_share, one.border_share);
  EXPECT_LT(ends.border_share, 1.0);
  EXPECT_EQ(std::count(ends.nodes.begin(), ends.nodes.end(), other), 1);
  EXPECT_GE(ends.nodes.size(), 3u);
  for (const NLX_ATOM_NODE* n : ends.nodes) EXPECT_EQ(node_worst_slack(n, false), worst);
  // A reach of one more atom along the path on either side: the same
  // crossings, the ends among more nodes, still on the worst paths.
  const DNC_BORDER_ENDS wider = dnc_worst_path_border_ends(0, 8, 1);
  EXPECT_EQ(wider.connections, ends.connections);
  EXPECT_GT(wider.nodes.size(), ends.nodes.size());
  for (const NLX_ATOM_NODE* n : ends.nodes) EXPECT_EQ(std::count(wider.nodes.begin(), wider.nodes.end(), n), 1);
  for (const NLX_ATOM_NODE* n : wider.nodes) EXPECT_EQ(node_worst_slack(n, false), worst);
}
