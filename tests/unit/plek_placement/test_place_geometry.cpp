/*
 * Pins down the placement geometry helpers with small inputs whose results can be worked out by
 * hand. The fixture supplies a grid of three by two sectors for the coordinate conversions, while
 * the other tests build their own boxes, lists and pools. The ring tests walk outward one distance
 * at a time and check that the rings together tile a box without repeats. The pool test drains two
 * equally filled, equally seeded pools in step. Report lines are compared character for character,
 * padding included.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "msg/msg.h"
#include "plek_box_grid.h"
#include "plek_place_geometry.h"

namespace {

class plekPlaceGeometry : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    msg_set_printing(false);
  }
  // Sectors [0, 4), [4, 8), [8, 12) across, [0, 4), [4, 8) up.
  static JIV::SECTOR_SPACE_TRANSFORM transform()
  {
    JIV::SECTOR_SPACE_TRANSFORM t;
    // The first list cuts x and the second y; n + 1 boundaries bound n sectors, so this is 3 by 2.
    t.m_boundaries = {{0, 4, 8, 12}, {0, 4, 8}};
    return t;
  }
};

TEST_F(plekPlaceGeometry, SectorCoordinates)
{
  const auto t = transform();
  // 4 is itself boundary 1, giving 1.0, and 2 lies halfway through [0, 4), giving 0.5.
  EXPECT_EQ(device_to_sector_point(t, 4, 2), std::make_pair(1.0f, 0.5f));
  EXPECT_EQ(device_to_sector_point(t, 12, 8), std::make_pair(3.0f, 2.0f)) << "the last boundary has no fraction";
  EXPECT_THROW(device_to_sector_point(t, 13, 0), std::exception) << "beyond the last boundary";
  // Back again: 4 + 0.5 * 4 = 6 and 0 + 0.25 * 4 = 1.
  EXPECT_EQ(sector_to_device_point(t, 1.5f, 0.25f), (std::make_pair<int16_t, int16_t>(6, 1)));
  EXPECT_EQ(sector_to_device_point(t, 3.0f, 2.0f), (std::make_pair<int16_t, int16_t>(12, 8)));

  // A sector box ends on the last cell before its upper boundary, and the
  // round trip gives the sectors back.
  const PLEK_SHORT_BOX sectors(1, 0, 2, 1);
  // The upper sector indices are exclusive while device boxes include their last cell: x runs from
  // boundary 1 (4) to boundary 2 less one (7), y from 0 to 3.
  const PLEK_SHORT_BOX cells = sector_box_to_device_box(t, sectors);
  EXPECT_EQ(cells, PLEK_SHORT_BOX(4, 0, 7, 3));
  // The way back rounds outward to whole sectors, so a box covering only part of a sector yields
  // that whole sector and its exact cells are lost.
  EXPECT_EQ(device_box_to_sector_box(t, cells), sectors);
  // A box ending one cell before a boundary reaches the next sector index.
  EXPECT_EQ(device_box_to_sector_box(t, PLEK_SHORT_BOX(5, 1, 6, 2)), PLEK_SHORT_BOX(1, 0, 2, 1));

  EXPECT_EQ(sector_space_box(t), PLEK_SHORT_BOX(0, 0, 3, 2));
  JIV::SECTOR_SPACE_TRANSFORM thin;
  // A single x boundary encloses no sector, so there is no valid box to return.
  thin.m_boundaries = {{0}, {0, 4}};
  EXPECT_FALSE(sector_space_box(thin).is_valid());
}

TEST_F(plekPlaceGeometry, MirrorRun)
{
  // One cell per column is the middle row of a one-row grid.
  auto columns = [](std::vector<int> mids) {
    std::vector<std::vector<int>> out;
    for (int v : mids) out.push_back({v});
    return out;
  };
  struct CASE {
    std::vector<int> mids;
    int a;
    std::pair<int16_t, int16_t> expected;
  };
  // The expected pair holds the centre and the number of mirrored columns on each side, {0, 0}
  // meaning no mirror. For 1 2 3 2 1 with a = 0, columns 1 and 3 match, then 0 and 4: centre 2,
  // length 2.
  const CASE cases[] = {
      {{}, 0, {0, 0}},
      {{7}, 1, {0, 0}},
      {{1, 2, 3, 2, 1}, 0, {2, 2}},        // about column 2
      {{1, 2, 2, 1}, 1, {2, 2}},           // about the line before column 2
      {{5, 5, 5, 5}, 0, {1, 1}},           // the first centre reaching a length wins
      {{1, 2, 3, 4}, 1, {0, 0}},
  };
  for (const CASE& c : cases) EXPECT_EQ(find_mirror_run(columns(c.mids), c.a), c.expected) << c.mids.size() << " a=" << c.a;
}

TEST_F(plekPlaceGeometry, RingsCoverTheBoxOnceFromTheCentre)
{
  const PLEK_BOX box(0, 0, 2, 2);
  EXPECT_EQ(ring_around_box_center(box, 0), (std::vector<PLEK_POINT>{{1, 1}}));
  // The order is part of the check: low and high cell of each column first, then the two sides
  // over the inner rows only, which keeps the corners from appearing twice.
  EXPECT_EQ(ring_around_box_center(box, 1),
            (std::vector<PLEK_POINT>{{0, 0}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 2}, {0, 1}, {2, 1}}));
  EXPECT_TRUE(ring_around_box_center(box, 2).empty()) << "3 < 2 * 2";

  // The rings 0..ceil(max extent / 2) visit every cell of a box exactly once.
  for (const PLEK_BOX& b : {PLEK_BOX(3, 1, 7, 3), PLEK_BOX(0, 0, 0, 5), PLEK_BOX(-2, -2, 1, 1)}) {
    std::multiset<PLEK_POINT> seen;
    // An even extent has no middle cell, so one side lies half the extent away: -2..1 is 4 cells
    // and needs ring (4 + 1) / 2 = 2.
    const int r = (std::max(b.extent(0), b.extent(1)) + 1) / 2;
    for (int d = 0; d <= r; ++d)
      for (const PLEK_POINT& p : ring_around_box_center(b, d)) {
        EXPECT_TRUE(b.contains(p.first, p.second));
        seen.insert(p);
      }
    EXPECT_EQ(seen.size(), size_t(b.extent(0) * b.extent(1))) << b;
    // The count alone would also fit if one cell came twice and another was missed; the set rules
    // that out.
    EXPECT_EQ(std::set<PLEK_POINT>(seen.begin(), seen.end()).size(), seen.size()) << b;
  }

  // Around any point of the box, out to its farthest corner: every cell once,
  // nearer cells first.
  for (const auto& [b, centre] : {std::pair{PLEK_BOX(0, 0, 11, 7), PLEK_POINT{11, 4}},
                                  std::pair{PLEK_BOX(3, 1, 7, 3), PLEK_POINT{3, 1}},
                                  std::pair{PLEK_BOX(-2, -2, 1, 1), PLEK_POINT{0, -1}}}) {
    std::vector<PLEK_POINT> order;
    // The centre may sit on an edge, so the farthest side decides: for (11, 4) in (0, 0)-(11, 7)
    // that is 11.
    const int r = std::max({centre.first - b.lx(), b.hx() - centre.first, centre.second - b.ly(), b.hy() - centre.second});
    for (int d = 0; d <= r; ++d)
      for (const PLEK_POINT& p : ring_around_point(b, centre, d)) {
        EXPECT_TRUE(b.contains(p.first, p.second));
        // Distance is the larger of the x and y offsets, so a ring is a square outline and
        // diagonal neighbours belong to ring 1.
        EXPECT_EQ(std::max(std::abs(p.first - centre.first), std::abs(p.second - centre.second)), d);
        order.push_back(p);
      }
    EXPECT_EQ(order.size(), size_t(b.extent(0) * b.extent(1))) << b;
    EXPECT_EQ(std::set<PLEK_POINT>(order.begin(), order.end()).size(), order.size()) << b;
    EXPECT_EQ(order.front(), centre);
  }
}

TEST_F(plekPlaceGeometry, BoxListsAndPoints)
{
  const PLEK_BOX a(0, 0, 5, 5), b(3, 3, 9, 9), c(7, 0, 9, 1);
  // An empty list means no restriction, so the other list comes back unchanged.
  EXPECT_EQ(intersect_box_lists({}, {b}), std::vector<PLEK_BOX>{b});
  EXPECT_EQ(intersect_box_lists({a}, {}), std::vector<PLEK_BOX>{a});
  EXPECT_EQ(intersect_box_lists({a, c}, {b}), (std::vector<PLEK_BOX>{PLEK_BOX(3, 3, 5, 5)})) << "c meets nothing";
  // Here empty means no overlap. Passed on as an input, the same empty list would count as no
  // restriction, so callers must tell the two apart.
  EXPECT_TRUE(intersect_box_lists({a}, {c}).empty());

  EXPECT_EQ(clamp_to_box({-4, 20}, a), PLEK_POINT(0, 5));
  EXPECT_TRUE(in_any_box({8, 1}, {a, c}));
  EXPECT_FALSE(in_any_box({6, 6}, {a, c}));

  EXPECT_EQ(xy_to_string({3, -1}), "X3 Y-1");
  EXPECT_EQ(to_signed_xy({2147483646u, 0u}), PLEK_POINT(2147483646, 0));
  // 2147483647 would still fit a signed int but is refused; 2147483646 above is accepted.
  EXPECT_THROW(to_signed_xy({2147483647u, 0u}), std::exception);
  EXPECT_FALSE(is_routing_element_id(-1));
  EXPECT_FALSE(is_routing_element_id(0));
  EXPECT_TRUE(is_routing_element_id(-2));

  EXPECT_EQ(region_text(PLEK_BOX(3, 4, 3, 4), true), "at (3, 4)");
  EXPECT_EQ(region_text(PLEK_BOX(1, 2, 5, 6), false), "(1, 2) -> (5, 6)");
  EXPECT_EQ(region_text(PLEK_BOX(1, 2, 5, 6), true), "in region (1, 2) -> (5, 6)");
  // The lower x (5) exceeds the upper x (1), so the box is invalid and no text is made.
  EXPECT_THROW(region_text(PLEK_BOX(5, 2, 1, 6), true), std::exception);
}

// In the first case 9 / 2.5 = 3.6 and 4 / 2.5 = 1.6 drop their fractions, giving (3, 1).
TEST_F(plekPlaceGeometry, WeightedCentroid)
{
  // Sums over (4, 4) x 1, (0, 0) x 1 and (10, 0) x 0.5: (9 / 2.5, 4 / 2.5).
  EXPECT_EQ(weighted_centroid({{0, 0, 1.0f}, {10, 0, 0.5f}}, {{4, 4, 1.0f}}), PLEK_POINT(3, 1));
  // -3 / 2 = -1.5 becomes -1; rounding down would give -2.
  EXPECT_EQ(weighted_centroid({{-3, 0, 1.0f}}, {{0, 0, 1.0f}}), PLEK_POINT(-1, 0)) << "truncated toward zero";
  // With no points the total weight is zero, and the no-point value stands in for a quotient.
  EXPECT_EQ(weighted_centroid({}, {}), PLEK_NO_POINT);
}

TEST_F(plekPlaceGeometry, TextsOfPointsAndResults)
{
  // A lone point is written twice, joined by one blank with its own spacing kept; text that does
  // not read as a single point passes through unchanged.
  const std::pair<const char*, const char*> boxes[] = {
      {"x3 y4", "x3 y4 x3 y4"},
      {" X10  Y2 ", " X10  Y2   X10  Y2 "},
      {"x3 y4 x5 y6", "x3 y4 x5 y6"},
      {"x3y4", "x3y4"},
      {"x-3 y4", "x-3 y4"},
      {"", ""},
  };
  for (const auto& [in, out] : boxes) EXPECT_EQ(point_text_to_box_text(in), out) << "'" << in << "'";

  // For an illegal operation the text comes from the implement status, so pairing it with success
  // is contradictory and throws below.
  EXPECT_EQ(find_loc_result_text({7, LUR_FIND_LOC_ILLEGAL_OPERATION, LUR_IMPLEMENT_NO_ROUTE}), "no-route");
  EXPECT_EQ(find_loc_result_text({7, LUR_FIND_LOC_NO_EMPTY_LOCATION, LUR_IMPLEMENT_SUCCESS}),
            "no empty location found");
  EXPECT_EQ(find_loc_result_text({7, LUR_FIND_LOC_SUCCESS, LUR_IMPLEMENT_SUCCESS}), "Success!");
  EXPECT_THROW(find_loc_result_text({7, LUR_FIND_LOC_ILLEGAL_OPERATION, LUR_IMPLEMENT_SUCCESS}), std::exception);
}

TEST_F(plekPlaceGeometry, CandidatePoolDrawsEveryPointOnceAndRepeats)
{
  auto fill = [](CANDIDATE_POOL& pool) {
    // Odd i get liveliness 100 and even i get 0, which makes two classes of three points each.
    for (int i = 0; i < 6; ++i) pool.insert({i, 0, i % 2 ? 100 : 0});
  };
  CANDIDATE_POOL a, b;
  fill(a);
  fill(b);
  // Each pool needs its own engine: drawing from both with a shared one would advance it between
  // the draws and the sequences could differ.
  std::mt19937 ea(0), eb(0);
  std::map<PLEK_POINT, int> drawn;
  while (a.has_weight()) {
    const PLACE_CANDIDATE c = a.draw(ea);
    const PLACE_CANDIDATE d = b.draw(eb);
    EXPECT_EQ(std::make_pair(c.x, c.y), std::make_pair(d.x, d.y)) << "same seed, same sequence";
    EXPECT_EQ(c.liveliness, c.x % 2 ? 100 : 0) << "a point keeps its class";
    EXPECT_EQ(c.wns, PLEK_NO_TRIAL_SLACK);
    ++drawn[{c.x, c.y}];
  }
  EXPECT_EQ(drawn.size(), 6u);
  for (const auto& [p, n] : drawn) EXPECT_EQ(n, 1) << p.first;
  EXPECT_EQ(a.size(), 0u);
  // Callers must ask has_weight() before drawing.
  EXPECT_THROW(a.draw(ea), std::exception) << "nothing left to draw";

  // A drained class takes new points again.
  a.insert({9, 9, 100});
  ASSERT_TRUE(a.has_weight());
  EXPECT_EQ(a.draw(ea).x, 9);
}

TEST_F(plekPlaceGeometry, SearchReport)
{
  // Fields are x, y, liveliness, worst slack of the design and slack of the node; the second
  // candidate was never timed.
  const std::vector<PLACE_CANDIDATE> tried = {
      {1, 1, 101, 0, 50},
      {2, 1, 93, PLEK_NO_TRIAL_SLACK, PLEK_NO_TRIAL_SLACK},
      {1, 2, 30, -5, -20},
  };
  const auto lines = build_search_report(2, 1, {{1, 1}}, tried, tried[0]);
  // Rows run from the highest y down. A tried point without timing shows x in the slack maps,
  // while (2, 2), never tried, stays blank. The last line gives WNS first, then node slack.
  const std::vector<std::string> expected = {
      "prob_search_coords() performed expensive slack checks: 2",
      "prob_search_coords() performed inexpensive illegal checks: 1",
      "start: (1, 1) ",
      "MAP of LIVELINESS",
      "  2    30     ",
      "  1   101  93 ",
      "        1   2 ",
      "MAP of NODE SLACK",
      "  2      -20        ",
      "  1       50      x ",
      "           1      2 ",
      "MAP of WNS",
      "  2       -5        ",
      "  1        0      x ",
      "           1      2 ",
      "best (1, 1) slack = (0, 50)",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_THROW(build_search_report(0, 0, {}, {}, {}), std::exception) << "a report needs a tried candidate";
}

}  // namespace
