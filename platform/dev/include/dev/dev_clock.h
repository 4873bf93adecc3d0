// Sectors, clock regions, the clock grid (CLK::BLOCK_DB) and the sector
// space transform (JIV).
//
// A die is cut into sector columns and sector rows. Boundaries are the device
// coordinates where a sector column (row) begins, with the far device edge
// (width, height) as the last entry: n sectors have n + 1 boundaries. Device
// boxes are inclusive: a box ending on column b - 1 lies left of boundary b.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ztl/ztl_bbox.h"

class DEV_DEVICE;
class DEV_DIE_INFO;

using DEV_BOX = ZTL::BBOX<2, int>;
using DEV_DEVICE_BOX = ZTL::BBOX<2, short, FIT::DEVICE_SPACE>;

// Sector geometry of one die.
class DEV_SECTORS {
public:
  DEV_SECTORS() = default;
  DEV_SECTORS(int width, int height, std::vector<int> inner_x, std::vector<int> inner_y);

  int num_columns() const { return int(m_x.size()) - 1; }   // sector columns
  int num_rows() const { return int(m_y.size()) - 1; }      // sector rows
  int count() const { return num_columns() * num_rows(); }
  // n + 1 boundaries per axis, ascending, first 0, last = width / height.
  const std::vector<int>& x_boundaries() const { return m_x; }
  const std::vector<int>& y_boundaries() const { return m_y; }
  // Sector column / row of a device coordinate; -1 outside.
  int column_of(int x) const;
  int row_of(int y) const;
  // Sector index (row-major from the bottom: sy * columns + sx) of a tile; -1 outside.
  int sector_of(int x, int y) const;
  // Device box of sector (sx, sy) and of the sector range (sx0, sy0)-(sx1, sy1).
  DEV_BOX sector_box(int sx, int sy) const;
  DEV_BOX sector_range_box(int sx0, int sy0, int sx1, int sy1) const;
  // Sector range covered by an inclusive device box (clipped to the die);
  // the empty box when it misses the die.
  DEV_BOX box_to_sectors(const DEV_BOX& box) const;

private:
  std::vector<int> m_x{0, 1};
  std::vector<int> m_y{0, 1};
};

// One clock region: an inclusive device box.
class RGV_CLOCK_REGION {
public:
  RGV_CLOCK_REGION() = default;
  RGV_CLOCK_REGION(int index, DEV_BOX box, int sx = -1, int sy = -1) : m_index(index), m_box(box), m_sx(sx), m_sy(sy) {}
  ZTL::POINT<int> get_lower_left_corner() const { return m_box.min_point(); }
  ZTL::POINT<int> get_upper_right_corner() const { return m_box.max_point(); }
  const DEV_BOX& get_box() const { return m_box; }
  int get_index() const { return m_index; }
  int get_sector_x() const { return m_sx; }
  int get_sector_y() const { return m_sy; }

private:
  int m_index = 0;
  DEV_BOX m_box;
  int m_sx = -1;
  int m_sy = -1;
};

// Clock-region lists of a die by kind: 7 = the sectors (row-major from the
// bottom), 3 = the regions of the clock-region routing lookup (also one per
// sector). Other kinds: an empty list.
enum RGV_CLOCK_REGION_KIND : int { RGV_CLOCK_REGION_ROUTING = 3, RGV_CLOCK_REGION_SECTOR = 7 };

class RGV_CLOCK_REGION_INFO {
public:
  explicit RGV_CLOCK_REGION_INFO(const DEV_SECTORS& sectors);
  const std::vector<RGV_CLOCK_REGION>& get_clock_region_list(int kind) const;

private:
  std::vector<RGV_CLOCK_REGION> m_sectors;
  std::vector<RGV_CLOCK_REGION> m_empty;
};

namespace CLK {

// The clock grid. nx and ny are the boundary counts (sector columns + 1,
// sector rows + 1), so the "chip" region (0, 0)-(nx-2, ny-2) covers every
// sector; the start of sector column nx-1 is the far device edge.
class BLOCK_DB {
public:
  explicit BLOCK_DB(const DEV_SECTORS& sectors) : m_sectors(sectors) {}
  int get_nx() const { return int(m_sectors.x_boundaries().size()); }
  int get_ny() const { return int(m_sectors.y_boundaries().size()); }
  // (device x where sector column x begins, device y where sector row y
  // begins); an index outside 0..nx-1 / 0..ny-1 gives -1 for that axis.
  std::pair<int, int> get_xy_sector_boundaries(int x, int y) const;
  const DEV_SECTORS& sectors() const { return m_sectors; }
  void release() {}

private:
  DEV_SECTORS m_sectors;
};

// The clock grid of the device's current die; null without a device.
std::shared_ptr<const BLOCK_DB> obtain_block_db(const DEV_DEVICE* device, bool force = false);

// Reads a box text: four numbers introduced by x, y, x, y in either case with
// blanks between ("X5 Y10 X50 Y100"), or four sector coordinates
// ("SX1 SY2 SX3 SY4", the device box covering those sectors; needs a device).
// Anything unreadable gives an invalid box (min > max), never an exception.
DEV_BOX parse_string_into_xy(std::string_view text, const DEV_DEVICE* device);
DEV_BOX parse_string_into_xy(const DEV_DEVICE* device, std::string_view text);

// "SX{x1} SY{y1} SX{x2} SY{y2}": the CLOCK_REGION value of a sector range.
std::string sector_region_text(int sx1, int sy1, int sx2, int sy2);

}  // namespace CLK

namespace JIV {

// Sector starts per axis (n + 1 entries for n sectors; empty when an axis has
// fewer than two boundaries) and a list of pairs serialised into drawing files.
struct SECTOR_SPACE_TRANSFORM {
  std::vector<std::vector<int16_t>> m_boundaries;  // exactly two lists: x, y
  std::vector<std::pair<int16_t, int16_t>> m_pairs;
};

namespace QI {
SECTOR_SPACE_TRANSFORM create_sector_space_transform(const CLK::BLOCK_DB& db,
                                                     const std::vector<RGV_CLOCK_REGION>& regions);
SECTOR_SPACE_TRANSFORM create_sector_space_transform(const std::vector<RGV_CLOCK_REGION>& regions,
                                                     const CLK::BLOCK_DB& db);
// The transform of the device's current die, from its clock grid and its
// sector list (clock-region kind 7): the one every sector-space conversion
// of the device starts from. No device: the transform without sectors.
SECTOR_SPACE_TRANSFORM create_sector_space_transform(const DEV_DEVICE* device);
}  // namespace QI

}  // namespace JIV
