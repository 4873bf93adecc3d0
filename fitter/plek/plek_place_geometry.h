// Geometry and small value helpers of the placement library: points and
// boxes of the placement grid, sector-space conversions, the rings and
// clamps of the single-node searches, the candidate pool of the randomised
// coordinate search and the text of its report. Nothing here touches the
// design, so every routine is a plain function of its arguments.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "dev/dev_clock.h"
#include "lur/lur_types.h"
#include "ztl/ztl_bbox.h"

// A point of the placement grid; (-1, -1) is no point.
using PLEK_POINT = std::pair<int, int>;
inline constexpr PLEK_POINT PLEK_NO_POINT{-1, -1};
// An inclusive box of the placement grid; the default box (1, 1)-(0, 0) is the
// empty box.
using PLEK_BOX = ZTL::BBOX<2, int>;
using PLEK_SHORT_BOX = ZTL::BBOX<2, int16_t>;

// Slack of a trial that gave no timing.
inline constexpr int32_t PLEK_NO_TRIAL_SLACK = INT32_MIN;

// ------------------------------------------------------------ sector space

// The point conversions are device_to_sector_point and sector_to_device_point
// (plek_box_grid.h).
// Sector box -> device box; the high corner is taken just below the upper
// sector boundary, so [s, s + 1) ends on the last cell of sector s.
PLEK_SHORT_BOX sector_box_to_device_box(const JIV::SECTOR_SPACE_TRANSFORM& t, const PLEK_SHORT_BOX& sectors);
// Device box -> the sector box that covers it.
PLEK_SHORT_BOX device_box_to_sector_box(const JIV::SECTOR_SPACE_TRANSFORM& t, const PLEK_SHORT_BOX& box);
// (0, 0)-(nx - 1, ny - 1) from the boundary counts; empty with fewer than 2.
PLEK_SHORT_BOX sector_space_box(const JIV::SECTOR_SPACE_TRANSFORM& t);

// Longest run of columns whose middle-row cells mirror each other about
// column `centre` (a = 0) or about the line before it (a = 1): (length, centre).
std::pair<int16_t, int16_t> find_mirror_run(const std::vector<std::vector<int>>& columns, int a);

// ------------------------------------------------------------ points and boxes

// "X{x} Y{y}".
std::string xy_to_string(PLEK_POINT p);
// Unsigned coordinates as signed ones; values of INT_MAX or more are an
// internal error.
PLEK_POINT to_signed_xy(std::pair<uint32_t, uint32_t> loc);
// A location id below zero that is not -1 names a routing element.
inline bool is_routing_element_id(int32_t id) { return id < 0 && id != -1; }

// The points at Chebyshev distance d from the box centre that lie inside the
// box: d = 0 is the centre; otherwise the bottom and top rows left to right,
// then the left and right columns bottom to top.
std::vector<PLEK_POINT> ring_around_box_center(const PLEK_BOX& box, int d);
// The same ring around any point (rings past the box's extent included).
std::vector<PLEK_POINT> ring_around_point(const PLEK_BOX& box, PLEK_POINT centre, int d);
// The common parts of every pair (box of a, box of b) in order; an empty
// list on either side yields the other list.
std::vector<PLEK_BOX> intersect_box_lists(const std::vector<PLEK_BOX>& a, const std::vector<PLEK_BOX>& b);
PLEK_POINT clamp_to_box(PLEK_POINT p, const PLEK_BOX& box);
bool in_any_box(PLEK_POINT p, const std::vector<PLEK_BOX>& boxes);

struct WEIGHTED_POINT {
  int x = 0;
  int y = 0;
  float weight = 1.0f;
};
// The weighted mean of both lists (fan-out first), truncated toward zero.
// Both lists empty gives no point.
PLEK_POINT weighted_centroid(const std::vector<WEIGHTED_POINT>& fanin, const std::vector<WEIGHTED_POINT>& fanout);

// "x<digits> y<digits>" (any case, blanks around) becomes "<text> <text>", the
// one-point box text; any other text is returned unchanged.
std::string point_text_to_box_text(const std::string& text);

// The text of a location-search result: the find-status text, or for status 8
// the implement-status text (8 with implement status 13 is an internal error).
std::string find_loc_result_text(const LUR_FIND_LOC_RESULT& r);

// "(x, y)" or "(x1, y1) -> (x2, y2)", with "at " / "in region " in front when
// `prefix` is set. The box must be valid.
std::string region_text(const PLEK_BOX& box, bool prefix);

// ------------------------------------------------------------ coordinate search

struct PLACE_CANDIDATE {
  int x = -1;
  int y = -1;
  int liveliness = 0;
  int32_t wns = PLEK_NO_TRIAL_SLACK;
  int32_t node = PLEK_NO_TRIAL_SLACK;
};
// Order of candidates: WNS first, then node slack.
inline bool candidate_better(const PLACE_CANDIDATE& a, const PLACE_CANDIDATE& b)
{
  return a.wns > b.wns || (a.wns == b.wns && a.node > b.node);
}
inline bool candidate_equal(const PLACE_CANDIDATE& a, const PLACE_CANDIDATE& b)
{
  return a.wns == b.wns && a.node == b.node;
}

// Untried points grouped by liveliness; a point weighs its liveliness + 1 in
// the draw.
class CANDIDATE_POOL {
public:
  void insert(const PLACE_CANDIDATE& c);
  // Draws one point (internal error when every weight is 0).
  PLACE_CANDIDATE draw(std::mt19937& engine);
  // True while some class still has a point.
  bool has_weight() const;
  size_t size() const;

private:
  static constexpr int k_base_weight = 1;
  std::vector<int> m_pos_to_val;
  std::vector<int> m_weights;
  boost::unordered_flat_map<int, size_t> m_val_to_pos;
  boost::unordered_flat_map<int, std::vector<PLEK_POINT>> m_val_to_coords;
};

// The lines of the search report (report modes 1 and 2); `tried` must not be empty.
std::vector<std::string> build_search_report(int timed, int illegal, const std::vector<PLEK_POINT>& starts,
                                             const std::vector<PLACE_CANDIDATE>& tried, const PLACE_CANDIDATE& best);
std::string format_slack_pair(const PLACE_CANDIDATE& c);
