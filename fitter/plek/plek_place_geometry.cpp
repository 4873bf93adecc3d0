/*
 * Does the coordinate arithmetic of a placement search, holds its weighted pool of candidates and
 * writes its report. Device boxes include their high corner while sector boxes exclude it, and the
 * two conversions between them rest on that difference. Ring, clamp, centroid and intersection
 * helpers are free functions without shared state. The pool groups points by liveliness and keeps
 * one weight per group in step with its points; draw removes what it returns and may only be
 * called while has_weight is true. The report prints the tried candidates as text maps.
 */
#include "plek_place_geometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

#include <boost/regex.hpp>

#include "plek_box_grid.h"
#include "plek_utils.h"

// ------------------------------------------------------------ sector space

PLEK_SHORT_BOX sector_box_to_device_box(const JIV::SECTOR_SPACE_TRANSFORM& t, const PLEK_SHORT_BOX& s)
{
  // The high corner is exclusive, so the point looked up lies just inside the last sector: an hx
  // of 2 is looked up at 1.99, in sector 1 and not at the start of sector 2.
  const auto lo = sector_to_device_point(t, float(s.lx()), float(s.ly()));
  const auto hi = sector_to_device_point(t, float(s.hx()) - 0.01f, float(s.hy()) - 0.01f);
  return PLEK_SHORT_BOX(lo.first, lo.second, hi.first, hi.second);
}

PLEK_SHORT_BOX device_box_to_sector_box(const JIV::SECTOR_SPACE_TRANSFORM& t, const PLEK_SHORT_BOX& box)
{
  const auto lo = device_to_sector_point(t, box.lx(), box.ly());
  // The + 1 turns the inclusive device corner into an exclusive edge. Rounding outwards then
  // covers each sector touched: 0.5 to 1.5 becomes 0 to 2, that is sectors 0 and 1.
  const auto hi = device_to_sector_point(t, int16_t(box.hx() + 1), int16_t(box.hy() + 1));
  return PLEK_SHORT_BOX(int16_t(std::floor(lo.first)), int16_t(std::floor(lo.second)), int16_t(std::ceil(hi.first)),
                        int16_t(std::ceil(hi.second)));
}

// The box of all sectors, high corner exclusive. Boundaries are edges, so five of them on an axis
// enclose four sectors and give a high value of 4. A transform without two usable axes gives a
// default box.
PLEK_SHORT_BOX sector_space_box(const JIV::SECTOR_SPACE_TRANSFORM& t)
{
  if (t.m_boundaries.size() != 2 || t.m_boundaries[0].size() < 2 || t.m_boundaries[1].size() < 2) return {};
  return PLEK_SHORT_BOX(0, 0, int16_t(t.m_boundaries[0].size() - 1), int16_t(t.m_boundaries[1].size() - 1));
}

// Finds the longest run of columns that mirror each other, as {length, centre}. With `a` 0 the
// axis is column i itself; with `a` 1 it lies between columns i - 1 and i. Columns whose middle
// entries are 5, 7, 9, 7, 5 give {2, 2} for `a` 0.
std::pair<int16_t, int16_t> find_mirror_run(const std::vector<std::vector<int>>& columns, int a)
{
  const int n = int(columns.size());
  int16_t best_len = 0;
  int16_t best_centre = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 1; j < n; ++j) {
      const int left = i - j;
      const int right = i - a + j;
      // As j grows, left only falls and right only rises, so once one leaves the range no larger j
      // can fit.
      if (left < 0 || right >= n) break;
      const auto& cl = columns[size_t(left)];
      const auto& cr = columns[size_t(right)];
      const size_t mid = cl.size() / 2;
      // Only the entry at the left column's middle index is compared. An empty or too short column
      // counts as a mismatch, and any mismatch ends the run for this centre.
      if (mid >= cl.size() || mid >= cr.size() || cl[mid] != cr[mid]) break;
      // The strict comparison keeps the first centre among runs of equal length.
      if (j > best_len) {
        best_len = int16_t(j);
        best_centre = int16_t(i);
      }
    }
  }
  return {best_len, best_centre};
}

// ------------------------------------------------------------ points and boxes

std::string xy_to_string(PLEK_POINT p) { return safe_format("X{} Y{}", p.first, p.second); }

// Refuses values that would turn negative as int, such as an unsigned -1 used as a marker; INT_MAX
// itself is refused too.
PLEK_POINT to_signed_xy(std::pair<uint32_t, uint32_t> loc)
{
  PLEK_ASSERT(loc.first < static_cast<unsigned>(INT_MAX) && loc.second < static_cast<unsigned>(INT_MAX));
  return {int(loc.first), int(loc.second)};
}

std::vector<PLEK_POINT> ring_around_box_center(const PLEK_BOX& box, int d)
{
  const long e = std::max(long(box.hx()) - box.lx(), long(box.hy()) - box.ly());
  // e + 1 is the length of the longer side. For a side from 0 to 9 the centre rounds down to 4, so
  // distance 5 still reaches 9 and is allowed, while 6 would lie wholly outside and gives no
  // points.
  if (d < 0 || e + 1 < 2L * d) return {};
  return ring_around_point(box, {(box.lx() + box.hx()) / 2, (box.ly() + box.hy()) / 2}, d);
}

// The points at square distance `d` from the centre that lie in the box, each once. Before
// clipping a ring has 8 * d points.
std::vector<PLEK_POINT> ring_around_point(const PLEK_BOX& box, PLEK_POINT centre, int d)
{
  std::vector<PLEK_POINT> out;
  if (d < 0) return out;
  const auto [cx, cy] = centre;
  auto add = [&](long x, long y) {
    if (x >= box.lx() && x <= box.hx() && y >= box.ly() && y <= box.hy()) out.emplace_back(int(x), int(y));
  };
  // Handled apart because the loops below would add the centre twice.
  if (d == 0) {
    add(cx, cy);
    return out;
  }
  for (long x = long(cx) - d; x <= long(cx) + d; ++x) {
    add(x, long(cy) - d);
    add(x, long(cy) + d);
  }
  // The side columns leave out their end points, which the rows above have already added as
  // corners.
  for (long y = long(cy) - d + 1; y <= long(cy) + d - 1; ++y) {
    add(long(cx) - d, y);
    add(long(cx) + d, y);
  }
  return out;
}

// An empty input list means no restriction, so the other list is returned. An empty result from
// two filled lists means the opposite, no common area, so a caller must test it before passing it
// on as an input.
std::vector<PLEK_BOX> intersect_box_lists(const std::vector<PLEK_BOX>& a, const std::vector<PLEK_BOX>& b)
{
  if (a.empty()) return b;
  if (b.empty()) return a;
  std::vector<PLEK_BOX> out;
  for (const PLEK_BOX& x : a)
    for (const PLEK_BOX& y : b) {
      PLEK_BOX i(std::max(x.lx(), y.lx()), std::max(x.ly(), y.ly()), std::min(x.hx(), y.hx()),
                 std::min(x.hy(), y.hy()));
      if (i.is_valid()) out.push_back(i);
    }
  return out;
}

PLEK_POINT clamp_to_box(PLEK_POINT p, const PLEK_BOX& box)
{
  int x = p.first < box.lx() ? box.lx() : (p.first > box.hx() ? box.hx() : p.first);
  int y = p.second < box.ly() ? box.ly() : (p.second > box.hy() ? box.hy() : p.second);
  return {x, y};
}

// An empty list contains no point here, unlike in intersect_box_lists, where it sets no limit.
bool in_any_box(PLEK_POINT p, const std::vector<PLEK_BOX>& boxes)
{
  for (const PLEK_BOX& b : boxes)
    if (b.contains(p.first, p.second)) return true;
  return false;
}

PLEK_POINT weighted_centroid(const std::vector<WEIGHTED_POINT>& fanin, const std::vector<WEIGHTED_POINT>& fanout)
{
  if (fanin.empty() && fanout.empty()) return PLEK_NO_POINT;
  float sx = 0, sy = 0, sw = 0;
  for (const auto* list : {&fanout, &fanin})
    for (const WEIGHTED_POINT& p : *list) {
      sx += float(p.x) * p.weight;
      sy += float(p.y) * p.weight;
      sw += p.weight;
    }
  // Also prevents a division by zero when all weights are 0. The result is cut, not rounded: (0,
  // 0) with weight 1 and (10, 4) with weight 3 average to (7.5, 3) and give (7, 3).
  if (sw <= 0) return PLEK_NO_POINT;
  return {int(sx / sw), int(sy / sw)};
}

std::string point_text_to_box_text(const std::string& text)
{
  static const boost::regex point("\\s*x\\d+\\s+y\\d+\\s*", boost::regex::perl);
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  // Doubles a point into a region with equal corners: "X3 Y4" becomes "X3 Y4 X3 Y4". Only the
  // match uses the lower-case copy, so the caller's spelling is kept.
  if (boost::regex_match(lower, point)) return text + " " + text;
  return text;
}

std::string find_loc_result_text(const LUR_FIND_LOC_RESULT& r)
{
  if (r.status == LUR_FIND_LOC_ILLEGAL_OPERATION) {
    PLEK_ASSERT(r.implement_status != LUR_IMPLEMENT_SUCCESS);
    return lur_implement_status_text(r.implement_status);
  }
  return lur_find_loc_status_text(r.status);
}

std::string region_text(const PLEK_BOX& box, bool prefix)
{
  PLEK_ASSERT(box.is_valid());
  if (box.lx() == box.hx() && box.ly() == box.hy())
    return safe_format("{}({}, {})", prefix ? "at " : "", box.lx(), box.ly());
  return safe_format("{}({}, {}) -> ({}, {})", prefix ? "in region " : "", box.lx(), box.ly(), box.hx(), box.hy());
}

// ------------------------------------------------------------ candidate pool

void CANDIDATE_POOL::insert(const PLACE_CANDIDATE& c)
{
  const int v = c.liveliness;
  auto it = m_val_to_pos.find(v);
  if (it == m_val_to_pos.end()) {
    // The size is read before the push, so it is the index that the new entry gets in both
    // vectors. Positions stay fixed afterwards, even when a group runs empty.
    m_val_to_pos.emplace(v, m_pos_to_val.size());
    m_pos_to_val.push_back(v);
    m_weights.push_back(v + k_base_weight);
  } else {
    // A group's weight is its number of points times (v + k_base_weight); draw subtracts the same
    // amount for each point it removes.
    m_weights[it->second] += v + k_base_weight;
  }
  m_val_to_coords[v].emplace_back(c.x, c.y);
}

// Looks at weights and not at size(), because discrete_distribution needs a positive sum to choose
// from.
bool CANDIDATE_POOL::has_weight() const
{
  return std::any_of(m_weights.begin(), m_weights.end(), [](int w) { return w > 0; });
}

size_t CANDIDATE_POOL::size() const
{
  size_t n = 0;
  for (const auto& [v, list] : m_val_to_coords) n += list.size();
  return n;
}

// Picks a group by weight, then a point evenly within it, so each point's chance is proportional
// to its own v + k_base_weight, however many share its liveliness.
PLACE_CANDIDATE CANDIDATE_POOL::draw(std::mt19937& engine)
{
  PLEK_ASSERT(has_weight());
  std::discrete_distribution<size_t> pick_class(m_weights.begin(), m_weights.end());
  const size_t pos = pick_class(engine);
  PLEK_ASSERT(pos < m_pos_to_val.size());
  const int v = m_pos_to_val[pos];
  auto it_vec = m_val_to_coords.find(v);
  PLEK_ASSERT(it_vec != m_val_to_coords.end());
  std::vector<PLEK_POINT>& list = it_vec->second;
  PLEK_ASSERT(!list.empty());
  std::uniform_int_distribution<size_t> pick_point(0, list.size() - 1);
  const size_t i = pick_point(engine);
  const PLEK_POINT p = list[i];
  // Order within a group does not matter, so the last point fills the gap and nothing needs
  // shifting.
  list[i] = list.back();
  list.pop_back();
  // Without this an emptied group could be picked again and trip the assertion on its list.
  m_weights[pos] -= v + k_base_weight;
  PLACE_CANDIDATE c;
  c.x = p.first;
  c.y = p.second;
  c.liveliness = v;
  return c;
}

// ------------------------------------------------------------ search report

namespace {

std::string map_cell(int32_t value, int width)
{
  if (value == PLEK_NO_TRIAL_SLACK) return safe_format("{:>{}}", "x", width);
  return safe_format("{:>{}}", value, width);
}

void format_coordinate_map(std::vector<std::string>& lines, const std::vector<PLACE_CANDIDATE>& tried,
                           int32_t PLACE_CANDIDATE::*field, int width)
{
  PLEK_BOX box;
  std::map<PLEK_POINT, int32_t> values;
  for (const PLACE_CANDIDATE& c : tried) {
    box.expand_to(c.x, c.y);
    values.emplace(PLEK_POINT{c.x, c.y}, c.*field);  // the first value of a point stays
  }
  // Rows run from high y to low, so y grows upwards on the printed map.
  for (int y = box.hy(); y >= box.ly(); --y) {
    std::string row = safe_format("{:>3}   ", y);
    for (int x = box.lx(); x <= box.hx(); ++x) {
      auto it = values.find({x, y});
      row += it == values.end() ? safe_format("{:>{}}", " ", width) : map_cell(it->second, width);
      row += ' ';
    }
    lines.push_back(row);
  }
  // Six blanks match the row label, three places for y and three spaces, so the x values stand
  // over their columns.
  std::string axis = "      ";
  for (int x = box.lx(); x <= box.hx(); ++x) axis += safe_format("{:>{}} ", x, width);
  lines.push_back(axis);
}

}  // namespace

std::string format_slack_pair(const PLACE_CANDIDATE& c) { return safe_format("({}, {})", c.wns, c.node); }

std::vector<std::string> build_search_report(int timed, int illegal, const std::vector<PLEK_POINT>& starts,
                                             const std::vector<PLACE_CANDIDATE>& tried, const PLACE_CANDIDATE& best)
{
  std::vector<std::string> lines;
  lines.push_back(safe_printf("prob_search_coords() performed expensive slack checks: %d", timed));
  lines.push_back(safe_printf("prob_search_coords() performed inexpensive illegal checks: %d", illegal));
  PLEK_ASSERT(!tried.empty());
  std::string start = "start: ";
  for (const PLEK_POINT& p : starts) start += safe_format("({}, {}) ", p.first, p.second);
  lines.push_back(start);
  // The liveliness is an int; show it through the same cell writer.
  std::vector<PLACE_CANDIDATE> live = tried;
  // Only the copy's wns is overwritten; the WNS map below still reads the real values from
  // `tried`.
  for (PLACE_CANDIDATE& c : live) c.wns = c.liveliness;
  lines.push_back("MAP of LIVELINESS");
  format_coordinate_map(lines, live, &PLACE_CANDIDATE::wns, 3);
  lines.push_back("MAP of NODE SLACK");
  format_coordinate_map(lines, tried, &PLACE_CANDIDATE::node, 6);
  lines.push_back("MAP of WNS");
  format_coordinate_map(lines, tried, &PLACE_CANDIDATE::wns, 6);
  lines.push_back(safe_printf("best (%d, %d) slack = %s", best.x, best.y, format_slack_pair(best)));
  return lines;
}
