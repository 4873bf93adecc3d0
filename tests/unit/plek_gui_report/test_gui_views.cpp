// The compatible-region and legal-location views.
#include <gtest/gtest.h>

#include "plek_gui_report.h"

namespace {

using namespace PLEK;
using B = UI_DEVICE_BOX;

TEST(plekgui_views, NoCandidatesStillGiveBothNamedGroups)
{
  // With no candidate the function must still return its two groups, named and with their
  // properties set, so callers can use indexes 0 and 1 without a check.
  const auto groups = UI::report_compatible_regions({}, 0, "core", B(0, 0, 3, 3), std::vector<UI_BOX>{});
  EXPECT_EQ(groups[0].name, "core Partition Compatible Regions");
  EXPECT_EQ(groups[0].property, (UI_PROPERTY{0, 0, true, true}));
  EXPECT_TRUE(groups[0].items.empty());
  EXPECT_EQ(groups[1].name, "What-if Placement for Partition core");
  EXPECT_EQ(groups[1].property, (UI_PROPERTY{4, 0, false, true}));
  EXPECT_TRUE(groups[1].items.empty());
}

TEST(plekgui_views, WhatIfPlacementsTranslateOrMirror)
{
  // The partition sits in (2, 1)-(5, 4) with nodes at (2, 1) and (4, 3).
  const B current(2, 1, 5, 4);
  const std::vector<UI_BOX> placed{UI_BOX(2.05f, 1.05f, 2.95f, 1.95f), UI_BOX(4.05f, 3.05f, 4.95f, 3.95f)};
  struct CASE {
    const char* what;
    B candidate;
    double zipper;
    std::vector<UI_GEOMETRY> shapes;
  };
  // Translation moves by the difference of the origins: from (2, 1) to (10, 5) is (+8, +4), so
  // 2.05 becomes 10.05. Mirroring measures from the far edge instead: the first box starts 0.05
  // and ends 0.95 from the left, so in a candidate ending at 14 it spans 13.05 to 13.95. In the
  // straddling case that edge is 6, which gives 5.05 to 5.95. The y values are not mirrored.
  const std::vector<CASE> cases = {
      {"no zipper: a plain translation", B(10, 5, 13, 8), 0,
       {UI_BOX(10.05f, 5.05f, 10.95f, 5.95f), UI_BOX(12.05f, 7.05f, 12.95f, 7.95f)}},
      {"the current region on one side reproduces the boxes", current, 8, {placed[0], placed[1]}},
      {"across the zipper: mirrored in x", B(10, 1, 13, 4), 8,
       {UI_BOX(13.05f, 1.05f, 13.95f, 1.95f), UI_BOX(11.05f, 3.05f, 11.95f, 3.95f)}},
      {"the current region straddling the zipper mirrors in place", current, 3,
       {UI_BOX(5.05f, 1.05f, 5.95f, 1.95f), UI_BOX(3.05f, 3.05f, 3.95f, 3.95f)}},
  };
  for (const CASE& c : cases) {
    const auto groups = UI::report_compatible_regions({c.candidate}, c.zipper, "p", current, placed);
    ASSERT_EQ(groups[1].items.size(), 1u) << c.what;
    const UI_ITEM& item = groups[1].items[0];
    ASSERT_EQ(item.data.size(), c.shapes.size()) << c.what;
    for (size_t i = 0; i < c.shapes.size(); ++i) {
      const UI_BOX& got = std::get<UI_BOX>(item.data[i]);
      const UI_BOX& want = std::get<UI_BOX>(c.shapes[i]);
      // Shifting and mirroring are done in floating point, so the corners are compared with a
      // tolerance instead of exactly.
      EXPECT_NEAR(got.lx(), want.lx(), 1e-4) << c.what;
      EXPECT_NEAR(got.ly(), want.ly(), 1e-4) << c.what;
      EXPECT_NEAR(got.hx(), want.hx(), 1e-4) << c.what;
      EXPECT_NEAR(got.hy(), want.hy(), 1e-4) << c.what;
    }
    EXPECT_EQ(item.info, (std::vector<UI_INFO>{{"Placed Nodes", "2 placed nodes"}})) << c.what;
  }
}

TEST(plekgui_views, CandidateRegionsCarryASafeRelocationAction)
{
  // The partition name holds a space and an unbalanced brace, which would split or break the
  // command if pasted in as it is. The action must escape both, while the description for the
  // reader shows the name unchanged.
  const auto groups = UI::report_compatible_regions({B(3, 4, 5, 7), B(9, 9, 9, 9)}, 0, "a b}", B(0, 0, 2, 3),
                                                    std::vector<UI_BOX>{});
  ASSERT_EQ(groups[0].items.size(), 2u);
  const UI_ITEM& first = groups[0].items[0];
  EXPECT_EQ(first.name, "Region 0");
  EXPECT_EQ(groups[0].items[1].name, "Region 1");
  EXPECT_EQ(first.data, std::vector<UI_GEOMETRY>{UI_BOX(3, 4, 6, 8)});
  EXPECT_EQ(first.info, (std::vector<UI_INFO>{{"Region", "X3 Y4 X5 Y7"}}));
  ASSERT_EQ(first.actions.size(), 1u);
  EXPECT_EQ(first.actions[0].command, "eco partition_relocate_origin a\\ b\\} 3 4")
      << "the partition name is one word whatever it holds";
  EXPECT_EQ(first.actions[0].description, "Translate partition a b}'s origin to X3 Y4");
  // What-if items are numbered in step with the candidate regions. Without placed nodes they are
  // still made, with a count of 0 and no shapes.
  EXPECT_EQ(groups[1].items[1].name, "Region 1");
  EXPECT_EQ(groups[1].items[1].info, (std::vector<UI_INFO>{{"Placed Nodes", "0 placed nodes"}}));
  EXPECT_TRUE(groups[1].items[1].data.empty());
}

TEST(plekgui_views, LegalLocationsSortedBySlackWithActions)
{
  UI::REGION_SET regions{{B(3, 4, 5, 7), 5}};
  // (1, 2) appears with two colours and must give one item. (8, 8) has no entry in the slack map
  // and must give none.
  UI::CELL_SET cells{{{3, 7}, 1}, {{1, 2}, 2}, {{1, 2}, 3}, {{8, 8}, 4}};
  // Keys are location texts, and the four numbers are input setup, input hold, output setup and
  // output hold slack, in that order.
  UI::SLACK_MAP slacks{{"X3 Y7", {0.5, 0.2, -0.1, 0.3}}, {"X1 Y2", {0, 0.25, 1, 2}}};
  auto groups = UI::report_legal_locations(regions, cells, slacks, "a/b", true);
  EXPECT_EQ(groups[0].name, "Highlighted Regions");
  ASSERT_EQ(groups[0].items.size(), 1u);
  EXPECT_EQ(groups[0].items[0].name, "Highlighted Region 0");
  EXPECT_EQ(groups[0].items[0].data, std::vector<UI_GEOMETRY>{UI_BOX(3, 4, 6, 8)});
  EXPECT_EQ(groups[0].items[0].color, 5u);

  EXPECT_EQ(groups[1].name, "Highlighted Cells");
  ASSERT_EQ(groups[1].items.size(), 2u) << "one item per location with slacks";
  // A location is ranked by the smallest of its four slacks, best first: min(0, 0.25, 1, 2) is 0
  // and min(0.5, 0.2, -0.1, 0.3) is -0.1. The same number is shown after the name.
  EXPECT_EQ(groups[1].items[0].name, "X1 Y2 (0)") << "worst slack 0 is better than -0.1";
  EXPECT_EQ(groups[1].items[1].name, "X3 Y7 (-0.1)");
  const UI_ITEM& worst = groups[1].items[1];
  EXPECT_EQ(worst.data, std::vector<UI_GEOMETRY>{UI_BOX(3, 7, 4, 8)});
  EXPECT_EQ(worst.info, (std::vector<UI_INFO>{{"Location", "X3 Y7"},
                                              {"Input Setup Slack", "0.5"},
                                              {"Input Hold Slack", "0.2"},
                                              {"Output Setup Slack", "-0.1"},
                                              {"Output Hold Slack", "0.3"}}));
  ASSERT_EQ(worst.actions.size(), 1u);
  EXPECT_EQ(worst.actions[0].command, "place_node -name a/b -location {X3 Y7}");
  EXPECT_EQ(worst.actions[0].description, "Place node a/b at cell X3 Y7");
  EXPECT_EQ(worst.color, 1u);
  // Which of the two colours given for (1, 2) survives is left open, so the test accepts either.
  EXPECT_TRUE(groups[1].items[0].color == 2u || groups[1].items[0].color == 3u);

  // With the flag false the slacks are neither shown nor used for sorting, but the map still
  // decides which locations appear: (8, 8) stays out.
  groups = UI::report_legal_locations(regions, cells, slacks, "n$x [y]", false);
  ASSERT_EQ(groups[1].items.size(), 2u);
  EXPECT_EQ(groups[1].items[0].name, "X1 Y2") << "without slacks: ascending by (x, y)";
  EXPECT_EQ(groups[1].items[0].info.size(), 1u);
  // The node name holds a dollar sign, brackets and a space; the braces keep Tcl from substituting
  // or splitting it.
  EXPECT_EQ(groups[1].items[0].actions[0].command, "place_node -name {n$x [y]} -location {X1 Y2}");

  groups = UI::report_legal_locations({}, cells, {}, "n", true);
  EXPECT_TRUE(groups[0].items.empty());
  EXPECT_TRUE(groups[1].items.empty()) << "no slack map, no cells";
}

}  // namespace
