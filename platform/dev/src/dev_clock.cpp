// Sectors, clock regions, the clock grid and the sector space transform.
#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "dev/dev_clock.h"
#include "dev/dev_device.h"

// ------------------------------------------------------------- DEV_SECTORS

DEV_SECTORS::DEV_SECTORS(int width, int height, std::vector<int> inner_x, std::vector<int> inner_y)
{
  // Each axis becomes a boundary list from 0 to the die size: width 100 with inner_x {40} gives
  // {0, 40, 100}, which is two columns. The inner values must arrive in ascending order, because
  // index_of runs a binary search over the list.
  m_x.clear();
  m_x.push_back(0);
  for (int v : inner_x) m_x.push_back(v);
  m_x.push_back(width);
  m_y.clear();
  m_y.push_back(0);
  for (int v : inner_y) m_y.push_back(v);
  m_y.push_back(height);
}

namespace {
int index_of(const std::vector<int>& b, int v)
{
  // The range is half-open, so the die width itself is already outside. front() and back() need a
  // non-empty list, which the constructor provides by pushing both ends.
  if (v < b.front() || v >= b.back()) return -1;
  // upper_bound finds the first boundary greater than v, and the interval starts one entry
  // earlier. With {0, 40, 100}, 39 gives 0 and 40 gives 1, so a boundary belongs to the sector it
  // opens.
  return int(std::upper_bound(b.begin(), b.end(), v) - b.begin()) - 1;
}
}  // namespace

int DEV_SECTORS::column_of(int x) const { return index_of(m_x, x); }
int DEV_SECTORS::row_of(int y) const { return index_of(m_y, y); }

int DEV_SECTORS::sector_of(int x, int y) const
{
  const int sx = column_of(x), sy = row_of(y);
  // Sectors are numbered row by row, and a point off the die on either axis gives -1.
  return sx < 0 || sy < 0 ? -1 : sy * num_columns() + sx;
}

DEV_BOX DEV_SECTORS::sector_box(int sx, int sy) const { return sector_range_box(sx, sy, sx, sy); }

DEV_BOX DEV_SECTORS::sector_range_box(int sx0, int sy0, int sx1, int sy1) const
{
  if (sx0 < 0 || sy0 < 0 || sx1 >= num_columns() || sy1 >= num_rows() || sx1 < sx0 || sy1 < sy0) return DEV_BOX();
  // DEV_BOX corners are inclusive, hence the -1 on the next boundary: with {0, 40, 100}, column 0
  // spans 0 to 39 and column 1 spans 40 to 99.
  return DEV_BOX(m_x[size_t(sx0)], m_y[size_t(sy0)], m_x[size_t(sx1) + 1] - 1, m_y[size_t(sy1) + 1] - 1);
}

// The result is in sector indices, not device coordinates, and covers every sector the box
// touches, even partly.
DEV_BOX DEV_SECTORS::box_to_sectors(const DEV_BOX& box) const
{
  const DEV_BOX die(0, 0, m_x.back() - 1, m_y.back() - 1);
  // Clipping first keeps column_of and row_of from returning -1 for a box that hangs over the die
  // edge.
  const DEV_BOX b = box.intersect(die);
  if (!b.is_valid()) return DEV_BOX();
  return DEV_BOX(column_of(b.lx()), row_of(b.ly()), column_of(b.hx()), row_of(b.hy()));
}

// --------------------------------------------------------- clock regions

RGV_CLOCK_REGION_INFO::RGV_CLOCK_REGION_INFO(const DEV_SECTORS& sectors)
{
  // Rows form the outer loop, so a region's position in the list equals its id and matches
  // sector_of.
  for (int sy = 0; sy < sectors.num_rows(); ++sy)
    for (int sx = 0; sx < sectors.num_columns(); ++sx)
      m_sectors.emplace_back(sy * sectors.num_columns() + sx, sectors.sector_box(sx, sy), sx, sy);
}

const std::vector<RGV_CLOCK_REGION>& RGV_CLOCK_REGION_INFO::get_clock_region_list(int kind) const
{
  // Both kinds share one list. Any other kind gets the empty member list, so the returned
  // reference stays valid as long as this object does.
  if (kind == RGV_CLOCK_REGION_SECTOR || kind == RGV_CLOCK_REGION_ROUTING) return m_sectors;
  return m_empty;
}

// -------------------------------------------------------------------- CLK

std::pair<int, int> CLK::BLOCK_DB::get_xy_sector_boundaries(int x, int y) const
{
  // x and y index boundaries, not sectors, so an index equal to the sector count is valid and
  // yields the die edge. Each axis falls back to -1 on its own.
  const auto& bx = m_sectors.x_boundaries();
  const auto& by = m_sectors.y_boundaries();
  return {x >= 0 && x < int(bx.size()) ? bx[size_t(x)] : -1, y >= 0 && y < int(by.size()) ? by[size_t(y)] : -1};
}

std::shared_ptr<const CLK::BLOCK_DB> CLK::obtain_block_db(const DEV_DEVICE* device, bool)
{
  if (!device) return nullptr;
  return device->get_die_info()->get_clock_block_db();
}

std::string CLK::sector_region_text(int sx1, int sy1, int sx2, int sy2)
{
  // parse_string_into_xy reads this four-token form back, given a device to resolve the sectors.
  return fmt::format("SX{} SY{} SX{} SY{}", sx1, sy1, sx2, sy2);
}

DEV_BOX CLK::parse_string_into_xy(const DEV_DEVICE* device, std::string_view text) { return parse_string_into_xy(text, device); }

// Any malformed text yields a default DEV_BOX. Plain X/Y numbers are returned as given, without a
// device and without clipping to the die, while sector numbers are converted to device
// coordinates.
DEV_BOX CLK::parse_string_into_xy(std::string_view text, const DEV_DEVICE* device)
{
  // Tokens separated by blanks; each is a letter (X or Y), optionally
  // preceded by S, and a non-negative number.
  std::vector<std::pair<std::string, int>> toks;
  size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
    if (p >= text.size()) break;
    size_t e = p;
    while (e < text.size() && !std::isspace(static_cast<unsigned char>(text[e]))) ++e;
    std::string tok(text.substr(p, e - p));
    p = e;
    for (char& c : tok) c = char(std::toupper(static_cast<unsigned char>(c)));
    size_t letters = 0;
    while (letters < tok.size() && std::isalpha(static_cast<unsigned char>(tok[letters]))) ++letters;
    const std::string digits = tok.substr(letters);
    // The six-digit limit keeps std::stoi within int, so it cannot throw. A sign or decimal point
    // fails the digit test.
    if (letters == 0 || digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return DEV_BOX();
    toks.emplace_back(tok.substr(0, letters), std::stoi(digits));
  }
  // One sector, "SX1 SY2": the device box of that sector.
  if (toks.size() == 2 && toks[0].first == "SX" && toks[1].first == "SY") toks.insert(toks.end(), {toks[0], toks[1]});
  if (toks.size() != 4) return DEV_BOX();
  // The first prefix decides the form for all four tokens, so a mix such as "SX0 Y0 SX1 Y1" is
  // rejected in the loop below.
  const bool sector = toks[0].first.size() == 2;
  const char* expect[4] = {sector ? "SX" : "X", sector ? "SY" : "Y", sector ? "SX" : "X", sector ? "SY" : "Y"};
  for (int i = 0; i < 4; ++i)
    if (toks[size_t(i)].first != expect[i]) return DEV_BOX();
  if (!sector) return DEV_BOX(toks[0].second, toks[1].second, toks[2].second, toks[3].second);
  if (!device) return DEV_BOX();
  const DEV_SECTORS& s = device->get_die_info()->get_sectors();
  return s.sector_range_box(toks[0].second, toks[1].second, toks[2].second, toks[3].second);
}

// -------------------------------------------------------------------- JIV

JIV::SECTOR_SPACE_TRANSFORM JIV::QI::create_sector_space_transform(const CLK::BLOCK_DB& db,
                                                                   const std::vector<RGV_CLOCK_REGION>& regions)
{
  SECTOR_SPACE_TRANSFORM t;
  // Index 0 holds the x boundaries and index 1 the y boundaries.
  t.m_boundaries.resize(2);
  for (int axis = 0; axis < 2; ++axis) {
    const auto& b = axis == 0 ? db.sectors().x_boundaries() : db.sectors().y_boundaries();
    if (b.size() >= 2)
      for (int v : b) t.m_boundaries[size_t(axis)].push_back(int16_t(v));
  }
  // One (sector column, sector row) pair per region of the list.
  for (const RGV_CLOCK_REGION& r : regions) t.m_pairs.emplace_back(int16_t(r.get_sector_x()), int16_t(r.get_sector_y()));
  return t;
}

JIV::SECTOR_SPACE_TRANSFORM JIV::QI::create_sector_space_transform(const std::vector<RGV_CLOCK_REGION>& regions,
                                                                   const CLK::BLOCK_DB& db)
{
  return create_sector_space_transform(db, regions);
}

JIV::SECTOR_SPACE_TRANSFORM JIV::QI::create_sector_space_transform(const DEV_DEVICE* device)
{
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  const RGV_CLOCK_REGION_INFO* regions = die ? die->get_rgv_die_info()->get_clock_region_info() : nullptr;
  std::shared_ptr<const CLK::BLOCK_DB> db = CLK::obtain_block_db(device, false);
  // obtain_block_db accepts a null device and returns null, so this one test covers a missing
  // device as well as missing regions.
  if (!regions || !db) return SECTOR_SPACE_TRANSFORM{};
  return create_sector_space_transform(*db, regions->get_clock_region_list(RGV_CLOCK_REGION_SECTOR));
}
