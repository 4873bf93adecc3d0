/*
 * Lists boxes on a grid and converts points and boxes between device coordinates and fractional
 * sector coordinates. Each axis is handled alone through its sorted table of sector boundaries:
 * axis_to_sector searches the table and interpolates, axis_to_device reverses that. The two
 * directions treat bad input differently, since going to sector space reports an internal error
 * where coming back clamps.
 */
#include "plek_box_grid.h"

#include <algorithm>
#include <cmath>

#include "plek_utils.h"

std::vector<PLEK_BOX16> enumerate_sub_boxes(std::pair<int16_t, int16_t> window, std::pair<int16_t, int16_t> limit)
{
  std::vector<PLEK_BOX16> out;
  // Widened to 32 bits so that the sums compared below can't wrap at the 16-bit limit.
  const int32_t w = window.first, h = window.second, W = limit.first, H = limit.second;
  for (int32_t x = 0; x <= W; ++x)
    for (int32_t y = 0; y <= H; ++y)
      if (x + w <= W && y + h <= H) out.emplace_back(int16_t(x), int16_t(y), int16_t(x + w), int16_t(y + h));
  return out;
}

std::vector<PLEK_BOX16> enumerate_grid_boxes(std::pair<int16_t, int16_t> grid, int32_t n)
{
  std::vector<PLEK_BOX16> out;
  for (int32_t x = 0; x < grid.first; ++x)
    for (int32_t y = 0; y < grid.second; ++y)
      out.emplace_back(int16_t(x), int16_t(y), int16_t(x + n), int16_t(y + n));
  return out;
}

namespace {

// With boundaries {0, 10, 30}, the value 20 finds 30 as the next boundary and gives 1 + 10/20 =
// 1.5, while 30 itself gives 2.
float axis_to_sector(const std::vector<int16_t>& b, int16_t v, const char* condition)
{
  if (b.empty() || v < b.front()) MSG_INTERNAL_ERROR::report(condition, PLEK_TAG, "jiv_sector_space_export", __LINE__);
  auto it = std::upper_bound(b.begin(), b.end(), v);
  if (it == b.end()) {
    if (v != b.back()) MSG_INTERNAL_ERROR::report(condition, PLEK_TAG, "jiv_sector_space_export", __LINE__);
    return float(b.size() - 1);
  }
  const size_t pos = size_t(it - b.begin());  // >= 1: v is not below the first boundary
  // `next` is strictly above v and `prev` is at or below it, so the divisor is never zero, even
  // where the table repeats a boundary.
  const float prev = b[pos - 1], next = b[pos];
  return float(pos - 1) + (float(v) - prev) / (next - prev);
}

// With boundaries {0, 10, 30}, 1.5 gives 10 + 20 * 0.5 = 20.
int16_t axis_to_device(const std::vector<int16_t>& b, float s)
{
  if (b.empty()) return 0;
  const float top = float(b.size() - 1);
  if (!(s >= 0.0f)) s = 0.0f;  // also NaN
  if (s > top) s = top;
  // For a whole s both indices are equal and the fraction is 0, so the last boundary is reached
  // without reading past the table.
  const size_t lo = size_t(std::floor(s)), hi = size_t(std::ceil(s));
  const float frac = s - std::floor(s);
  return int16_t(std::floor(float(b[lo]) + float(b[hi] - b[lo]) * frac));
}

// An axis the transform lacks reads as an empty table. The static vector keeps the returned
// reference valid after the call.
const std::vector<int16_t>& axis(const JIV::SECTOR_SPACE_TRANSFORM& t, size_t i)
{
  static const std::vector<int16_t> none;
  return i < t.m_boundaries.size() ? t.m_boundaries[i] : none;
}

}  // namespace

std::pair<float, float> device_to_sector_point(const JIV::SECTOR_SPACE_TRANSFORM& transform, int16_t x, int16_t y)
{
  return {axis_to_sector(axis(transform, 0), x,
                         "x_it != m_boundaries[0].end() || p.x() == m_boundaries[0].back()"),
          axis_to_sector(axis(transform, 1), y,
                         "y_it != m_boundaries[1].end() || p.y() == m_boundaries[1].back()")};
}

std::pair<int16_t, int16_t> sector_to_device_point(const JIV::SECTOR_SPACE_TRANSFORM& transform, float sx, float sy)
{
  return {axis_to_device(axis(transform, 0), sx), axis_to_device(axis(transform, 1), sy)};
}

std::vector<PLEK_BOX16> boxes_to_sector_space(const JIV::SECTOR_SPACE_TRANSFORM& transform,
                                              const std::vector<PLEK_BOX32>& boxes)
{
  std::vector<PLEK_BOX16> out;
  out.reserve(boxes.size());
  for (const PLEK_BOX32& b : boxes) {
    auto lo = device_to_sector_point(transform, int16_t(b.lx()), int16_t(b.ly()));
    // High corners are inclusive, so the point one past them is converted and 1 taken off after
    // rounding up. With boundaries {0, 10, 30}, 10..29 becomes sector 1..1; without the added 1 a
    // box one cell wide on a boundary would come out empty. The last boundary must lie beyond each
    // high corner.
    auto far = device_to_sector_point(transform, int16_t(b.hx() + 1), int16_t(b.hy() + 1));
    out.emplace_back(int16_t(std::floor(lo.first)), int16_t(std::floor(lo.second)),
                     int16_t(std::ceil(far.first) - 1), int16_t(std::ceil(far.second) - 1));
  }
  return out;
}
