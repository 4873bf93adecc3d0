// Boxes on the device's grid of clock sectors: every window of a size inside
// a grid, every cell of a grid, and the conversions between device space and
// fractional sector space through the device's sector-space transform.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "dev/dev_clock.h"
#include "ztl/ztl_bbox.h"

// Grid and sector boxes: (low x, low y, high x, high y), 16-bit.
using PLEK_BOX16 = ZTL::BBOX<2, int16_t>;
// Device boxes as the clock-legality manager gives them: inclusive, 32-bit.
using PLEK_BOX32 = ZTL::BBOX<2, int>;

// (x, y, x + w, y + h) for every origin 0 <= x <= W, 0 <= y <= H (x outer)
// from which the window stays within the limits.
std::vector<PLEK_BOX16> enumerate_sub_boxes(std::pair<int16_t, int16_t> window, std::pair<int16_t, int16_t> limit);
// (x, y, x + n, y + n) for x in 0..nx-1 (outer), y in 0..ny-1.
std::vector<PLEK_BOX16> enumerate_grid_boxes(std::pair<int16_t, int16_t> grid, int32_t n);

// A device point in fractional sector coordinates: per axis, the sector
// whose start is the last boundary at or below the value, plus the fraction
// of the way to the next boundary (single precision). A value on the last
// boundary maps to the sector count; beyond it (or below the first boundary,
// or on an axis without boundaries) is an internal error.
std::pair<float, float> device_to_sector_point(const JIV::SECTOR_SPACE_TRANSFORM& transform, int16_t x, int16_t y);
// A fractional sector point back in device coordinates:
// floor(b[floor s] + (b[ceil s] - b[floor s]) * frac(s)) per axis. Points
// outside the tables are clamped to them; an axis without boundaries gives 0.
std::pair<int16_t, int16_t> sector_to_device_point(const JIV::SECTOR_SPACE_TRANSFORM& transform, float sx, float sy);

// Inclusive device boxes to the sector cells they cover: (floor of the low
// corner, ceiling of the point one past the high corner, minus 1).
std::vector<PLEK_BOX16> boxes_to_sector_space(const JIV::SECTOR_SPACE_TRANSFORM& transform,
                                              const std::vector<PLEK_BOX32>& boxes);
