// The developer inspection helpers on the small built-in device: gids, names,
// element descriptions, the gid searches, the sector arithmetic and the
// delay-comparison buckets. Expected values come from the device's own
// records, never from the helpers under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <queue>

#include "dev/dev_device.h"
#include "msg/msg.h"
#include "plek_dev_utils.h"
#include "plek_dev_utils_delay.h"

namespace {

class devutil : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    auto dev = HWM_UTILITY::obtain_device("ZX1S");
    ASSERT_TRUE(dev) << dev.error;
    HWM_UTILITY::set_current_device(*dev);
  }
  void TearDown() override { HWM_UTILITY::clear_current_device(); }
  // Both accessors look up the current device on every call, so they are usable only between SetUp
  // and TearDown, and a test that changed the device would see the new one.
  const RGV_ROUTE_INFO& route() { return *dev_current_route_info(); }
  const RGV_PLACE_INFO& place() { return *dev_current_place_info(); }
};

TEST(devutil_text, GidTextsReadAsTheStandardUnsignedConversion)
{
  // Leading blanks and a sign are taken, reading stops at the first character that is no digit,
  // and a minus wraps in 32 bits, so "-1" gives 4294967295. Where unsigned long has 64 bits,
  // std::stoul alone would accept 4294967296; the 32-bit limit must then come from the parser,
  // under the same error text.
  const struct {
    const char* text;
    std::optional<uint32_t> gid;
    const char* error;
  } cases[] = {
      {"5", 5u, ""},
      {"  12abc", 12u, ""},
      {"+7", 7u, ""},
      {"-1", 4294967295u, ""},
      {"4294967295", 4294967295u, ""},
      {"4294967296", std::nullopt, "stoul argument out of range"},
      {"abc", std::nullopt, "invalid stoul argument"},
      {"", std::nullopt, "invalid stoul argument"},
      {"- 3", std::nullopt, "invalid stoul argument"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(parse_gid_text(c.text, &error), c.gid) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  // The no-gid value is 4294967295, which has the top bit that marks routing gids (0x80000000 is
  // the first of them). It must therefore be ruled out before that bit is tested.
  EXPECT_FALSE(is_place_gid(PLEK_NO_GID));
  EXPECT_FALSE(is_route_gid(PLEK_NO_GID));
  EXPECT_TRUE(is_place_gid(0));
  EXPECT_TRUE(is_route_gid(0x80000000u));
}

TEST(devutil_text, ElementNamesBothWays)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  const uint16_t generic = pvy_get_generic_dev_element_enum();
  // Names match in either case, and an unknown or empty name gives the generic type instead of an
  // error, so callers have to compare with the generic value to notice a miss.
  EXPECT_EQ(element_enum_from_name("LAB"), DEV_ELEMENT_LAB);
  EXPECT_EQ(element_enum_from_name("lab_re"), DEV_ELEMENT_LAB_RE);
  EXPECT_EQ(element_enum_from_name("h4"), DEV_ELEMENT_H4);
  EXPECT_EQ(element_enum_from_name("R4"), generic) << "the routing-name alias is no element type";
  EXPECT_EQ(element_enum_from_name("nothing"), generic);
  EXPECT_EQ(element_enum_from_name(""), generic);
  EXPECT_STREQ(element_enum_name(DEV_ELEMENT_LAB), "LAB");
  EXPECT_STREQ(element_enum_name(DEV_ELEMENT_V4), "V4");
  for (int bad : {0, int(generic), 4001}) {
    try {
      element_enum_name(uint16_t(bad));
      // Reached only when the call returns, so a bad number that raises no error fails the test
      // instead of passing unnoticed.
      ADD_FAILURE() << bad;
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
      EXPECT_EQ(e.condition, "Invalid element " + std::to_string(bad));
    }
  }
  const std::pair<int, const char*> dirs[] = {{0, "NODIR"}, {1, "LEFT"}, {2, "RIGHT"}, {3, "UP"}, {4, "DOWN"}, {9, "NODIR"}};
  for (const auto& [d, n] : dirs) EXPECT_EQ(direction_name(d), n);
}

TEST(devutil_text, ZipperAndMaximalRowArithmetic)
{
  // Both hits lie at half the column count, 5 / 2 = 2 and 6 / 2 = 3, on a column holding 0; with
  // no 0 at all the answer is -1.
  EXPECT_EQ(sniff_zipper({0, 0, 0, 0, 0}), 2) << "the first of the two central columns";
  EXPECT_EQ(sniff_zipper({0, 1, 1, 0, 0, 1}), 3);
  EXPECT_EQ(sniff_zipper({1, 1, 1}), -1);
  const int M = 8, x = 3;
  // The pair is the first row of the run and its length. Here the runs start at rows 0, 3 and 6
  // with lengths 2, 1 and 3, so (6, 3) wins. A run counts once a row below the maximum closes it.
  EXPECT_EQ(longest_max_run({M, M, x, M, x, x, M, M, M, x}, M), std::make_pair(6, 3));
  EXPECT_EQ(longest_max_run({M, M, x, M, M, x}, M), std::make_pair(0, 2)) << "the first of equal runs stays";
  EXPECT_EQ(longest_max_run({0, 0, 0}, 0), std::make_pair(-1, 0)) << "a run open at the last row is not compared";
  // The run of three at rows 2 to 4 reaches the end unclosed, so the single row 0 wins.
  EXPECT_EQ(longest_max_run({M, x, M, M, M}, M), std::make_pair(0, 1));
}

TEST(devutil_text, RatioBuckets)
{
  // The bucket is the ratio in percent, cut down and not rounded: 99.9 gives 99. Anything from 200
  // percent up shares bucket 200, so an index runs from 0 to 200.
  EXPECT_EQ(dem_ratio_bucket(0.999f, 1.0f), 99);
  EXPECT_EQ(dem_ratio_bucket(1.0f, 1.0f), 100);
  EXPECT_EQ(dem_ratio_bucket(2.0f, 1.0f), 200);
  EXPECT_EQ(dem_ratio_bucket(7.5f, 1.0f), 200);
  EXPECT_EQ(dem_ratio_bucket(0.0f, 1.0f), 0);
  EXPECT_EQ(dem_ratio_bucket(1.0f, 0.0f), 200) << "no routed delay: the top bucket";
}

TEST_F(devutil, OriginsMoveOnlyLeftAndDownElements)
{
  int moved = 0;
  for (DEV_GID g : route().gids()) {
    const RGV_ROUTE_ELEMENT_PTR e = route().get_route_element(g);
    // An element's own point is its low end, while its origin is where the signal enters. A LEFT
    // element at x 3 with length 4 therefore starts at x 7; RIGHT and UP elements start at their
    // own point.
    const auto [ox, oy] = route_element_origin(*e);
    const int d = e->get_direction(), len = e->get_length();
    EXPECT_EQ(ox, e->get_x() + (d == DEV_DIRECTION_LEFT ? len : 0));
    EXPECT_EQ(oy, e->get_y() + (d == DEV_DIRECTION_DOWN ? len : 0));
    moved += (ox != e->get_x() || oy != e->get_y());
  }
  // Without an element that moved, the loop above would pass even if the direction were ignored.
  ASSERT_GT(moved, 0);
  // route_gids_at: own point against origin, on a tile that has both kinds.
  const std::vector<uint32_t> own = route_gids_at(route(), 5, 3, false);
  // The last argument chooses which point is matched. The expected lists are filled in the order
  // of gids(), and the comparison includes order, so route_gids_at has to keep that order too.
  const std::vector<uint32_t> origin = route_gids_at(route(), 5, 3, true);
  std::vector<uint32_t> expected_own, expected_origin;
  for (DEV_GID g : route().gids()) {
    const RGV_ROUTE_ELEMENT_PTR e = route().get_route_element(g);
    if (e->get_x() == 5 && e->get_y() == 3) expected_own.push_back(g);
    if (route_element_origin(*e) == std::make_pair(5, 3)) expected_origin.push_back(g);
  }
  EXPECT_EQ(own, expected_own);
  EXPECT_EQ(origin, expected_origin);
  // Shows that tile (5, 3) tells the two modes apart; equal lists would hide a flag that has no
  // effect.
  EXPECT_NE(own, origin);
  // Every tile: the own-point listing is exactly the elements whose low end is there.
  std::map<std::pair<int, int>, std::vector<uint32_t>> by_point;
  for (DEV_GID g : route().gids())
    by_point[{route().get_route_element(g)->get_x(), route().get_route_element(g)->get_y()}].push_back(g);
  // Runs one step past the grid on every side. Looking up a point without elements creates an
  // empty list in the map, so off-grid tiles must answer with nothing instead of failing.
  for (int x = -1; x <= route().get_num_columns(); ++x)
    for (int y = -1; y <= route().get_num_rows(); ++y) {
      const std::vector<uint32_t>& want = by_point[std::make_pair(x, y)];
      EXPECT_EQ(route_gids_at(route(), x, y, false), want) << x << "," << y;
    }
}

TEST_F(devutil, DescriptionsNameTheElementItsPortAndItsRegisterSite)
{
  const DEV_GID h4 = route().find_gid(DEV_ELEMENT_H4, 3, 2, 0, 0);
  ASSERT_NE(h4, DEV_ILLEGAL_GLOBAL_ID);
  const RGV_ROUTE_ELEMENT_PTR e = route().get_route_element(h4);
  const auto [ox, oy] = route_element_origin(*e);
  // A wire has no port name, and that empty field leaves two blanks in a row between "H4" and the
  // register part. The coordinates are those of the origin, not of the element's own point.
  std::string want = fmt::format("{} L{} {} ({},{}) H4 ", route().get_name(h4), e->get_length(),
                                 direction_name(e->get_direction()), ox, oy);
  want += route().get_volu_register_gid(h4) != DEV_ILLEGAL_GLOBAL_ID
              ? fmt::format(" VoLu {}", route().get_volu_register_gid(h4))
              : std::string(" NoVoLu");
  EXPECT_EQ(describe_route_element(route(), h4), want);

  // LAB ports carry the LAB's ICD names: leima[k] is LAB_RE (z 6k, index 0).
  const DEV_GID leim = route().find_gid(DEV_ELEMENT_LAB_RE, 3, 2, 12, 1);
  // The element was looked up with z 12 and index 1: 12 / 6 = 2 gives the number in brackets, and
  // index 1 gives "leimb" where index 0 gives "leima".
  EXPECT_NE(describe_route_element(route(), leim).find(" leimb[2] NoVoLu"), std::string::npos)
      << describe_route_element(route(), leim);
  const DEV_GID out = route().find_gid(DEV_ELEMENT_CELL_OUT, 3, 2, DEV_LAB::labout_z(3, true), 0);
  const DEV_PORT_NAMES names = route_element_port_names(route(), out);
  EXPECT_TRUE(names.found);
  EXPECT_EQ(names.kind, DEV_ELEMENT_LAB);
  EXPECT_EQ(names.port, "laboutb[3]");
  // The first flag says whether the element is a port at all, the second whether it is an output.
  // A plain wire gives false for both, so the second means something only when the first is set.
  EXPECT_EQ(route_element_port_direction(route(), out), std::make_pair(true, true));
  EXPECT_EQ(route_element_port_direction(route(), leim), std::make_pair(true, false));
  EXPECT_EQ(route_element_port_direction(route(), h4), std::make_pair(false, false));
  EXPECT_EQ(route_element_top_port_name(route(), h4), "NULL");
  EXPECT_EQ(route_element_top_port_name(route(), DEV_ILLEGAL_GLOBAL_ID), "NULL");

  // Collects the lines printed from here on, so it has to exist before the two print calls. The
  // null block checks that printing one gives a line of its own and does not read through the
  // pointer.
  DEV_LINE_CAPTURE lines;
  print_route_element(route(), h4);
  print_place_block(place(), nullptr);
  ASSERT_EQ(lines.lines().size(), 2u);
  EXPECT_EQ(lines.lines()[0], fmt::format("RtElem {} {}", h4, want));
  EXPECT_EQ(lines.lines()[1], "NULL BLK");
}

TEST_F(devutil, FindGidKeepsPlaceBlocksAndRoutingApartByTheOptionsGiven)
{
  std::vector<uint32_t> place_at, route_at;
  for (DEV_GID g : place().get_gids_at(3, 2))
    if (place().get_place_block(g)->get_z() == 0) place_at.push_back(g);
  for (DEV_GID g : route().gids()) {
    const RGV_ROUTE_ELEMENT_PTR e = route().get_route_element(g);
    if (e->get_x() == 3 && e->get_y() == 2) route_at.push_back(g);
  }
  ASSERT_FALSE(place_at.empty());
  ASSERT_FALSE(route_at.empty());
  // The fields in order are x, y, z, index and type name, then two flags. An unset z or index is
  // not a wildcard for both kinds: it decides whether place blocks or routing elements are
  // searched at all.
  FIND_GID_REQUEST z_only{3, 2, 0, std::nullopt, "", false, false};
  EXPECT_EQ(find_gids(place(), route(), z_only), place_at) << "-z without -i: no routing elements";
  FIND_GID_REQUEST i_only{3, 2, std::nullopt, 0, "", false, false};
  EXPECT_EQ(find_gids(place(), route(), i_only), route_at) << "-i without -z: no place blocks, -i ignored without -t";
  FIND_GID_REQUEST both{3, 2, 0, 0, "", false, false};
  std::vector<uint32_t> expected = place_at;
  expected.insert(expected.end(), route_at.begin(), route_at.end());
  EXPECT_EQ(find_gids(place(), route(), both), expected) << "place blocks first";
  // With a type given the index does filter, and the one H4 with index 5 is left although z was
  // not set.
  FIND_GID_REQUEST typed{3, 2, std::nullopt, 5, "h4", false, false};
  EXPECT_EQ(find_gids(place(), route(), typed), std::vector<uint32_t>{route().find_gid(DEV_ELEMENT_H4, 3, 2, 0, 5)});
  FIND_GID_REQUEST outs{3, 2, std::nullopt, std::nullopt, "", false, true};
  outs.in = true;
  // Place blocks may be in the result and have no port direction, so they are passed over. For
  // routing elements, setting the in flag as well must not let input ports through.
  for (uint32_t g : find_gids(place(), route(), outs))
    if (is_route_gid(g)) {
      EXPECT_EQ(route_element_port_direction(route(), g), std::make_pair(true, true)) << g;
    }
  FIND_GID_REQUEST nothing{1000, 1000, std::nullopt, std::nullopt, "", false, false};
  EXPECT_TRUE(find_gids(place(), route(), nothing).empty());
  FIND_GID_REQUEST generic{3, 2, std::nullopt, std::nullopt, "nosuchtype", false, false};
  EXPECT_TRUE(find_gids(place(), route(), generic).empty()) << "a name that is no type searches the generic type";
}

TEST_F(devutil, NodeNamesResolveToTheirOrigin)
{
  DEV_LINE_CAPTURE lines;
  const DEV_GID h4 = route().find_gid(DEV_ELEMENT_H4, 3, 2, 0, 3);
  EXPECT_EQ(find_node_location(route(), "R4_X3_Y2_N0_I3", false), route_element_origin(*route().get_route_element(h4)));
  EXPECT_EQ(find_node_location(route(), "LAB_RE_X3_Y2_N0_I0", false), std::make_pair(3, 2));
  EXPECT_TRUE(lines.lines().empty());
  EXPECT_EQ(find_node_location(route(), "R4_X3_Y2_N0", false), std::nullopt);
  EXPECT_EQ(find_node_location(route(), "R4_X300_Y2_N0_I0", false), std::nullopt);
  // This number does not fit in 32 bits, so it must end as a parse error; X300 is readable and
  // fails only at the gid lookup, hence the different messages below.
  EXPECT_EQ(find_node_location(route(), "R4_X99999999999_Y2_N0_I0", false), std::nullopt);
  EXPECT_EQ(find_node_location(route(), "LAB_RE_X3_Y2_N0_I0", true), std::make_pair(3, 2))
      << "no register site: said, and the element itself answers";
  const std::vector<std::string> want = {
      "ERROR: Failed to parse node_name R4_X3_Y2_N0 to valid node.",
      "ERROR: Failed to find gid for tuple (H4,300,2,0,0)",
      "ERROR: Failed to parse node_name R4_X99999999999_Y2_N0_I0 to valid node.",
      "ERROR: Routing Node is not VoLu capable. Please try without -volu_clk_mux option",
  };
  // Only the lookups that fail or fall back print, one line each and in call order; the two good
  // ones at the start left the capture empty.
  EXPECT_EQ(std::vector<std::string>(lines.lines().begin(), lines.lines().begin() + 4), want);
}

TEST_F(devutil, GidReportsFollowTheFirstSwitch)
{
  DEV_LINE_CAPTURE lines;
  const DEV_DIE_INFO& die = *dev_current_die();
  const DEV_GID h4 = route().find_gid(DEV_ELEMENT_H4, 3, 2, 0, 0);
  EXPECT_FALSE(report_gid(die, PLEK_NO_GID, {true, true, true, true, true}).has_result);
  EXPECT_FALSE(report_gid(die, 5, {true, true, true, true, true}).has_result) << "a place block ignores switches";
  // Of the five switches the first one set decides and later ones are ignored: the third gives the
  // origin as two words, the fourth the type name, the fifth the fanout gids. The cases here set a
  // later switch too, to prove the order.
  GID_REPORT r = report_gid(die, h4, {false, false, true, true, false});
  EXPECT_TRUE(r.is_list);
  const auto [ox, oy] = route_element_origin(*route().get_route_element(h4));
  EXPECT_EQ(r.words, (std::vector<std::string>{std::to_string(ox), std::to_string(oy)}));
  r = report_gid(die, h4, {false, false, false, true, true});
  EXPECT_EQ(r.words, std::vector<std::string>{"H4"});
  r = report_gid(die, h4, {false, false, false, false, true});
  std::vector<std::string> fanout;
  for (auto it = route().begin_fanout_gids(h4); it != route().end_fanout_gids(h4); ++it)
    fanout.push_back(std::to_string(dev_gid_from_node(*it)));
  EXPECT_EQ(r.words, fanout);
  // A gid five past the node count has the routing bit but no element, so it must be caught by a
  // range check before any lookup.
  r = report_gid(die, dev_gid_from_node(route().get_node_count() + 5), {false, false, true, false, false});
  EXPECT_NE(r.error, "") << "no element behind the gid: refused, never dereferenced";
  ASSERT_GE(lines.lines().size(), 3u);
  EXPECT_EQ(lines.lines()[0], "Gid 4294967295 is illegal.");
  EXPECT_EQ(lines.lines()[1], "Gid 5 represents a PLACE_BLOCK");
}

}  // namespace

namespace {

// Shortest max delay from `start` to every LAB input line within the window,
// straight from the graph's element delays: the start's own delay, then each
// element entered; a reached input line is not passed through.
std::map<uint32_t, int32_t> reference_delays(const RGV_ROUTE_INFO& route, uint32_t start, int x0, int y0, int x1,
                                             int y1)
{
  // Dijkstra's search over the element delays, kept apart from the explorer so that the two can be
  // compared. An element's delay is charged on entering it: from a start costing 50, a wire of 120
  // is reached at 170. The window tests origins, bounds included, and is not applied to the start.
  const RGV_ROUTE_GRAPH& g = route.get_route_graph();
  std::map<uint32_t, int32_t> dist;
  std::map<uint32_t, int32_t> done;
  using ITEM = std::pair<int32_t, uint32_t>;
  std::priority_queue<ITEM, std::vector<ITEM>, std::greater<ITEM>> q;
  const uint32_t s = dev_node_from_gid(start);
  q.push({g.delay(s).max, s});
  while (!q.empty()) {
    const auto [d, n] = q.top();
    q.pop();
    // A node is queued again for every edge that reaches it. Delays are not negative, so the first
    // time it is taken out is the cheapest, and later entries are stale.
    if (done.count(n)) continue;
    done[n] = d;
    const DEV_GID gid = dev_gid_from_node(n);
    // The start is exempt, so that a search begun on an input line would still expand.
    if (n != s && route.is_sink(gid)) {
      dist[gid] = d;
      continue;
    }
    for (uint32_t e : g.fanout(n)) {
      // An edge word holds more than the node number; the mask must come off before it is used as
      // an index.
      const uint32_t m = e & RGV_EDGE_NODE_MASK;
      const auto [ox, oy] = route_element_origin(g.element(m));
      if (ox < x0 || ox > x1 || oy < y0 || oy > y1 || done.count(m)) continue;
      q.push({d + g.delay(m).max, m});
    }
  }
  return dist;
}

}  // namespace

TEST_F(devutil, TheExplorerFindsTheCheapestRouteToEveryInputLineInItsWindow)
{
  DEV_LINE_CAPTURE lines;
  PLEK_OPTDLY explorer(dev_current_die(), false);
  std::vector<PLEK_OPTDLY::PATH_ENTRY> path;
  EXPECT_FALSE(explorer.get_path(dev_gid_from_node(0), path)) << "no exploration yet";
  // From a LAB output near the left edge: the window is clamped at 0.
  const DEV_GID start = route().find_gid(DEV_ELEMENT_CELL_OUT, 1, 2, 1, 0);
  // The reach is 2 columns and 1 row around (1, 2): columns -1 to 3, cut to 0 to 3, and rows 1 to
  // 3. The reference search below must be given the same window.
  ASSERT_TRUE(explorer.start_from(start, 2, 1));
  EXPECT_EQ(lines.lines()[3], fmt::format("Start from {} (1,2) Bbox (0,1 -> (3,3)", route().get_name(start)));
  const std::map<uint32_t, int32_t> want = reference_delays(route(), start, 0, 1, 3, 3);
  ASSERT_GT(want.size(), 50u);
  std::map<uint32_t, int32_t> got;
  float d1 = 0, d2 = 0, last = 0;
  uint32_t gid = 0;
  while (explorer.next_reached(&d1, &d2, &gid)) {
    // Delays come in seconds as float, the reference in whole picoseconds: 1.2e-10 becomes 120,
    // and rounding removes the float error. A false second from emplace means that the line was
    // handed out twice.
    EXPECT_TRUE(got.emplace(gid, int32_t(std::lround(double(d1) * 1e12))).second) << "reached once: " << gid;
    EXPECT_GE(std::max(d1, d2), last) << "in order of key";
    last = std::max(d1, d2);
    EXPECT_NE(gid, start);
  }
  // Comparing whole maps catches a missed line, an extra one outside the window and a route that
  // is not the cheapest.
  EXPECT_EQ(got, want);
  // The kept route to one of them: back to the start, along edges, with its delay.
  const uint32_t end = want.rbegin()->first;
  ASSERT_TRUE(explorer.get_path(end, path));
  // The path is stored from the end back to the start, so the edge checked below runs from entry i
  // + 1 to entry i, and the delay at the front is the total.
  EXPECT_EQ(path.front().gid, end);
  EXPECT_EQ(path.back().gid, start);
  EXPECT_EQ(std::lround(double(path.front().delay1) * 1e12), want.at(end));
  for (size_t i = 0; i + 1 < path.size(); ++i)
    EXPECT_TRUE(route().has_edge(dev_node_from_gid(path[i + 1].gid), dev_node_from_gid(path[i].gid)));
  // Moved by nothing, the route costs the same from its first element on.
  std::vector<PLEK_OPTDLY::PATH_ENTRY> moved;
  ASSERT_TRUE(explorer.xlate_path(end, 0, 0, moved));
  ASSERT_EQ(moved.size(), path.size());
  // The moved path leaves out the start's own delay, which is what the last entry of the kept path
  // holds. With a start of 50 and a total of 400, the moved front reads 350.
  EXPECT_FLOAT_EQ(moved.front().delay1 + path.back().delay1, path.front().delay1);
  EXPECT_FALSE(explorer.get_path(start + 1000000, path));
  EXPECT_FALSE(explorer.start_from(DEV_ILLEGAL_GLOBAL_ID, 1, 1));
}
