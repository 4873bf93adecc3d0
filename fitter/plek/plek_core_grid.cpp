/*
 * Builds a cell-by-cell picture of the device core and uses it to find other places where a group
 * of placed atoms would fit. collect_core_grid joins the kind of each cell, its occupancy, the
 * mirror line and the sector transform in one CORE_GRID, which the searches and the text dump read
 * without changing. get_similar_regions slides the reference's bounding box over that grid, and
 * the sector functions then narrow the regions by how they lie in sector boxes. Boxes include both
 * corners, so n cells span a high minus low of n - 1. Grids are indexed by x, then y.
 */
#include "plek_core_grid.h"

#include <algorithm>
#include <fstream>

#include "dev/dev.h"
#include "gen/gen.h"
#include "nlx/nlx_netlist.h"
#include "place_db/place_db.h"
#include "plek_box_grid.h"
#include "plek_place_geometry.h"
#include "plek_utils.h"

// The first LAB, RAM or MAC block found at a cell decides its kind and ends the search there.
// Cells with none of these keep CORE_OTHER.
CORE_KINDS collect_core_source_type(const RGV_PLACE_INFO* place)
{
  GEN_PROFILER profile(PLEK_TAG, "collect_core_source_type");
  const int width = place->get_width(), height = place->get_height();
  CORE_KINDS kinds(size_t(width), std::vector<int>(size_t(height), CORE_OTHER));
  PLEK_DEBUG("Getting device: {}x{}", width, height);
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y)
      for (const RGV_PLACE_BLOCK* b : place->get_place_blocks(x, y)) {
        const uint16_t e = b->get_element_enum();
        if (e != DEV_ELEMENT_LAB && e != DEV_ELEMENT_RAM && e != DEV_ELEMENT_MAC) continue;
        // A LAB and an RLAB carry the same element here. They are told apart by looking for an
        // RLAB_LUT among all the place blocks of the cell.
        if (e == DEV_ELEMENT_LAB) {
          const auto all = place->get_all_place_blocks(x, y);
          const bool rlab = std::any_of(all.begin(), all.end(), [](const RGV_PLACE_BLOCK* s) {
            return s->get_element_enum() == DEV_ELEMENT_RLAB_LUT;
          });
          kinds[size_t(x)][size_t(y)] = rlab ? CORE_RLAB : CORE_LAB;
        } else {
          kinds[size_t(x)][size_t(y)] = e == DEV_ELEMENT_MAC ? CORE_MAC : CORE_RAM;
        }
        break;
      }
  return kinds;
}

// Compares the mirror runs found with arguments 1 and 0; at least one must reach min_run. If the
// first is longer, the line falls half a column before its centre, otherwise on the centre of the
// second, which also wins a tie. Runs of 12 and 8 with a first centre of 40 and min_run 10 give
// 39.5.
std::optional<double> find_zipper_position(const CORE_KINDS& core, int min_run)
{
  std::optional<double> zipper;
  if (!core.empty() && !core.front().empty()) {
    const auto [run1, centre1] = find_mirror_run(core, 1);
    const auto [run0, centre0] = find_mirror_run(core, 0);
    if (run1 >= min_run || run0 >= min_run) zipper = run1 > run0 ? double(centre1) - 0.5 : double(centre0);
  }
  PLEK_DEBUG("Zipper is at {}", zipper.value_or(0.0));
  return zipper;
}

// Kinds handed in are moved into the result and the caller's grid is left empty; with a null or
// empty one they are collected from the device. A null placement gives a grid with no occupied
// cell.
CORE_GRID collect_core_grid(const RGV_PLACE_INFO* place, PLACE_DB* placement, const CLK::BLOCK_DB& blocks,
                            const std::vector<RGV_CLOCK_REGION>& sector_regions, CORE_KINDS* kinds)
{
  GEN_PROFILER profile(PLEK_TAG, "collect_core_grid");
  const int width = place->get_width(), height = place->get_height();
  CORE_GRID grid;
  if (kinds && !kinds->empty()) {
    grid.core = std::move(*kinds);
    // A moved-from vector has no specified content, so it is cleared to make the caller's grid
    // definitely empty.
    kinds->clear();
  } else {
    grid.core = collect_core_source_type(place);
  }
  grid.placement.assign(size_t(width), std::vector<bool>(size_t(height), false));
  PLEK_DEBUG("Getting device: {}x{}", width, height);
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y)
      grid.placement[size_t(x)][size_t(y)] = placement && !placement->get_atoms_at(x, y).empty();
  // When both mirror runs are shorter than 10 there is no zipper, and get_similar_regions then
  // returns nothing for mirrored searches.
  grid.zipper = find_zipper_position(grid.core, 10);
  grid.sectors = JIV::QI::create_sector_space_transform(blocks, sector_regions);
  return grid;
}

// Each known kind returns from inside the switch, so reaching the line after it means the number
// is not a core kind.
std::string core_block_type_name(int kind)
{
  switch (kind) {
    case CORE_LAB: return "LAB";
    case CORE_RLAB: return "RLAB";
    case CORE_MAC: return "MAC";
    case CORE_RAM: return "RAM";
    case CORE_OTHER: return "OTHER";
  }
  PLEK_INTERNAL_ERROR("Wrong type");
}

namespace {

void write_boxes(const char* file, const char* condition, const std::vector<CORE_BOX>& boxes)
{
  std::ofstream out(file, std::ios::trunc);
  if (!out.is_open()) PLEK_INTERNAL_ERROR(condition);
  for (const CORE_BOX& b : boxes) out << b.lx() << ',' << b.ly() << ',' << b.hx() << ',' << b.hy() << '\n';
}

}  // namespace

// Writes three files into the current folder, replacing old ones. A line of device.txt is
// "x,y,kind", and an occupied cell shows PLACED in place of its kind.
void dump_place_grid(const CORE_GRID& grid, const std::vector<CORE_BOX>& regions, const std::vector<CORE_BOX>& sectors)
{
  {
    std::ofstream out("device.txt", std::ios::trunc);
    if (!out.is_open()) PLEK_INTERNAL_ERROR("grid_file.is_open()");
    if (grid.core.empty()) PLEK_INTERNAL_ERROR("grid.core.size() > 0");
    const size_t h = grid.core.front().size();
    for (size_t x = 0; x < grid.core.size(); ++x)
      for (size_t y = 0; y < h; ++y) {
        out << x << ',' << y << ',';
        // The bounds are tested because the placement grid may be empty or smaller than the core;
        // cells beyond it count as free.
        const bool placed = x < grid.placement.size() && y < grid.placement[x].size() && grid.placement[x][y];
        out << (placed ? std::string("PLACED") : core_block_type_name(grid.core[x][y])) << '\n';
      }
  }
  write_boxes("regions.txt", "regions_file.is_open()", regions);
  write_boxes("sectors.txt", "sectors_file.is_open()", sectors);
}

// ------------------------------------------------------------ similar regions

PLACEMENT_GRID make_occupied_location_grid(const NLX_ATOM_NETLIST* netlist, int size, const DEV_DIE_INFO* die,
                                           int traversal)
{
  // `size` packs the width in the low 16 bits and the height in the next 16: 5242980 is 80 * 65536
  // + 100, so 100 wide and 80 high.
  const int width = size & 0xFFFF, height = (size >> 16) & 0xFFFF;
  PLACEMENT_GRID grid(size_t(width), std::vector<bool>(size_t(height), false));
  for (NLX_ATOM_NODE* n : const_cast<NLX_ATOM_NETLIST*>(netlist)->nodes(traversal)) {
    const uint32_t loc = n->get_location_index();
    // Atoms with no location, or with one that is not a placement location, mark nothing.
    if (loc == DEV_ILLEGAL_GLOBAL_ID || !dev_gid_is_place(loc)) continue;
    DEV_LOCATION l;
    if (!die->get_location(loc, &l) || l.x < 0 || l.y < 0 || l.x >= width || l.y >= height) continue;
    grid[size_t(l.x)][size_t(l.y)] = true;
  }
  return grid;
}

// Tries each cell of s as the low corner and keeps the boxes whose far corner is also inside. A
// 2x1 box in a 4x2 area has 3 * 2 = 6 positions. A box larger than s gives an empty list.
std::vector<CORE_BOX> box_positions_within(const CORE_BOX& b, const CORE_BOX& s)
{
  if (!b.is_valid()) PLEK_INTERNAL_ERROR("m_max_point.at(idim) >= m_min_point.at(idim)");
  std::vector<CORE_BOX> out;
  const int w = b.hx() - b.lx(), h = b.hy() - b.ly();
  for (int x = s.lx(); x <= s.hx(); ++x)
    for (int y = s.ly(); y <= s.hy(); ++y) {
      const CORE_BOX c(int16_t(x), int16_t(y), int16_t(x + w), int16_t(y + h));
      if (s.contains(c.lx(), c.ly()) && s.contains(c.hx(), c.hy())) out.push_back(c);
    }
  return out;
}

// Checks whether the atoms of r could move to c. Each occupied reference cell needs a free target
// of the same core kind; empty reference cells ask for nothing. Mirroring reverses x alone: for c
// from 20 to 24, the reference column at offset 1 maps to 23 instead of 21.
bool check_relative_box(const CORE_GRID& grid, const PLACEMENT_GRID& reference, const CORE_BOX& c, const CORE_BOX& r,
                        bool mirrored)
{
  // Equal sizes keep the target indices below inside c, since they are derived from offsets in r.
  if (!(r.hx() - r.lx() == c.hx() - c.lx() && r.hy() - r.ly() == c.hy() - c.ly()))
    PLEK_INTERNAL_ERROR("ref.get_width(0) == relative.get_width(0) && ref.get_width(1) == relative.get_width(1)");
  for (int i = 0; i <= r.hy() - r.ly(); ++i)
    for (int j = 0; j <= r.hx() - r.lx(); ++j) {
      const size_t rx = size_t(r.lx() + j), ry = size_t(r.ly() + i);
      if (!reference[rx][ry]) continue;
      const size_t tx = size_t(mirrored ? c.hx() - j : c.lx() + j), ty = size_t(c.ly() + i);
      if (grid.placement[tx][ty] || grid.core[tx][ty] != grid.core[rx][ry]) return false;
    }
  return true;
}

// Takes the bounding box of the occupied reference cells, tries its positions in the grid, cut
// down to `region` when given, and filters them by content and by side of the zipper. The result
// is empty when the reference lies off the core grid or the cut leaves no area.
std::vector<CORE_BOX> get_similar_regions(const CORE_GRID& grid, const PLACEMENT_GRID& reference,
                                          const std::optional<CORE_BOX>& region, bool mirrored)
{
  // The size tests come first, so the [0] accesses are reached only when the outer vectors are not
  // empty.
  if (!(grid.core.size() > 0 && grid.placement.size() == grid.core.size() &&
        grid.placement.size() == reference.size() && grid.placement[0].size() == reference[0].size()))
    PLEK_INTERNAL_ERROR("core_grid.core.size() > 0 && core_grid.placement.size() == core_grid.core.size() && "
                        "core_grid.placement.size() == ref_placement.size() && core_grid.placement[0].size() == "
                        "ref_placement[0].size()");
  int lx = INT16_MAX, ly = INT16_MAX, hx = -1, hy = -1;
  for (size_t x = 0; x < reference.size(); ++x)
    for (size_t y = 0; y < reference[0].size() && y < reference[x].size(); ++y)
      if (reference[x][y]) {
        lx = std::min(lx, int(x));
        hx = std::max(hx, int(x));
        ly = std::min(ly, int(y));
        hy = std::max(hy, int(y));
      }
  // hx keeps its starting value of -1 only if no occupied cell was seen.
  if (hx < 0) PLEK_INTERNAL_ERROR("placement passed in doesn't have anything placed!");
  const CORE_BOX ref{int16_t(lx), int16_t(ly), int16_t(hx), int16_t(hy)};
  CORE_BOX search(0, 0, int16_t(grid.core.size() - 1), int16_t(grid.core.front().size() - 1));
  if (!(search.contains(ref.lx(), ref.ly()) && search.contains(ref.hx(), ref.hy()))) return {};
  if (region)
    search = CORE_BOX(std::max(search.lx(), region->lx()), std::max(search.ly(), region->ly()),
                      std::min(search.hx(), region->hx()), std::min(search.hy(), region->hy()));
  if (!search.is_valid()) return {};
  // The zipper matters only when it lies outside the reference's columns. It is rounded to a
  // column first: 39.5 becomes 40, so a reference over 40..45 contains it and one over 41..45 does
  // not.
  const bool constraining = grid.zipper && (int(*grid.zipper + 0.5) < ref.lx() || int(*grid.zipper + 0.5) > ref.hx());
  // A mirrored copy belongs on the other side of the zipper, which has no meaning without a zipper
  // or when the reference straddles it.
  if (mirrored && !constraining) return {};
  std::vector<CORE_BOX> out;
  for (const CORE_BOX& c : box_positions_within(ref, search)) {
    if (!check_relative_box(grid, reference, c, ref, mirrored)) continue;
    if (constraining) {
      const double z = *grid.zipper;
      // Mirrored candidates must lie wholly across the zipper from the reference, and the others
      // wholly on its own side. With the zipper at 39.5 and a reference over 10..14, a mirrored
      // candidate starts at column 40 or later and a plain one ends at 39 or earlier.
      const bool keep = mirrored ? ((z > ref.hx() && z < c.lx()) || (z < ref.lx() && z > c.hx()))
                                 : ((z > ref.hx() && z > c.hx()) || (z < ref.lx() && z < c.lx()));
      if (!keep) continue;
    }
    out.push_back(c);
  }
  return out;
}

std::vector<CORE_BOX> sector_candidate_boxes(const std::vector<CORE_BOX>& sector_boxes,
                                             const JIV::SECTOR_SPACE_TRANSFORM& transform)
{
  std::vector<CORE_BOX> out;
  for (const CORE_BOX& s : sector_boxes) out.push_back(sector_box_to_device_box(transform, s));
  return out;
}

// Keeps the regions that sit in one of the boxes as r sits in s, judged by the left, right and
// bottom distances. Mirrored, left and right swap: r over 12..15 in s over 10..19 has 2 and 4 free
// columns, so in a box over 30..39 the match is 34..37, with 4 and 2. The top distance is not
// compared.
std::vector<CORE_BOX> aligned_regions_within(const std::vector<CORE_BOX>& regions, const std::vector<CORE_BOX>& boxes,
                                             const CORE_BOX& r, const CORE_BOX& s, bool mirrored)
{
  using P = std::pair<int16_t, int16_t>;
  const P left{int16_t(r.lx() - s.lx()), int16_t(r.ly() - s.ly())};
  const P right{int16_t(s.hx() - r.hx()), int16_t(r.ly() - s.ly())};
  std::vector<CORE_BOX> out;
  for (const CORE_BOX& g : regions)
    for (const CORE_BOX& c : boxes) {
      const P gl{int16_t(g.lx() - c.lx()), int16_t(g.ly() - c.ly())};
      const P gr{int16_t(c.hx() - g.hx()), int16_t(g.ly() - c.ly())};
      const bool inside = c.contains(g.lx(), g.ly()) && c.contains(g.hx(), g.hy());
      const bool match = mirrored && inside ? (left == gr && right == gl) : (left == gl && right == gr);
      if (match) {
        out.push_back(g);
        // Stops at the first matching box, so a region that matches several is still listed once.
        break;
      }
    }
  return out;
}

std::vector<CORE_BOX> aligned_regions_with_sectors(const JIV::SECTOR_SPACE_TRANSFORM& transform,
                                                   const std::vector<CORE_BOX>& sector_boxes,
                                                   const std::vector<CORE_BOX>& regions, const CORE_BOX& ref,
                                                   bool match_offsets, bool mirrored)
{
  const std::vector<CORE_BOX> d = sector_candidate_boxes(sector_boxes, transform);
  // Without offset matching it is enough that a region fits entirely in some candidate box; `ref`
  // and `mirrored` are not used then.
  if (!match_offsets) {
    std::vector<CORE_BOX> out;
    for (const CORE_BOX& g : regions)
      if (std::any_of(d.begin(), d.end(),
                      [&](const CORE_BOX& c) { return c.contains(g.lx(), g.ly()) && c.contains(g.hx(), g.hy()); }))
        out.push_back(g);
    return out;
  }
  // The trip to sector space and back gives the box from which the offsets of ref are measured, in
  // the same coordinates as the candidates.
  const CORE_BOX s = sector_box_to_device_box(transform, device_box_to_sector_box(transform, ref));
  return aligned_regions_within(regions, d, ref, s, mirrored);
}

// Slides the region's sector footprint over the whole sector space. A region over sectors 1..2 by
// 0..0 in a space with high corner (3, 1) has the window (1, 0) and gives 3 * 2 = 6 boxes, its own
// among them.
std::vector<CORE_BOX> get_sector_boxes_for_region(const JIV::SECTOR_SPACE_TRANSFORM& transform, const CORE_BOX& region)
{
  const CORE_BOX sb = device_box_to_sector_box(transform, region);
  const CORE_BOX space = sector_space_box(transform);
  if (!space.is_valid()) return {};
  std::vector<CORE_BOX> out = enumerate_sub_boxes({int16_t(sb.hx() - sb.lx()), int16_t(sb.hy() - sb.ly())},
                                                  {int16_t(space.hx()), int16_t(space.hy())});
  if (!std::all_of(out.begin(), out.end(), [](const CORE_BOX& s) { return s.is_valid(); }))
    PLEK_INTERNAL_ERROR(
        "std::all_of(sector_bboxes.begin(), sector_bboxes.end(), [](auto s) { return s.is_valid();})");
  return out;
}

// Joins neighbours along x first, then the results along y. (0,0,1,1) and (2,0,3,1) become
// (0,0,3,1), and with (0,2,3,2) that becomes (0,0,3,2). A box starting on a cut column or cut row
// is not joined to the one before it, so with column 2 cut all three stay apart.
std::vector<CORE_BOX> merge_adjacent_boxes(const std::vector<CORE_BOX>& boxes, const std::set<int>& cut_columns,
                                           const std::set<int>& cut_rows)
{
  std::vector<CORE_BOX> a = boxes;
  // Each pass compares a box with just the last one kept, so the sort must bring possible
  // neighbours together: here by low y, then low x.
  std::sort(a.begin(), a.end(), [](const CORE_BOX& p, const CORE_BOX& q) {
    return std::make_pair(p.ly(), p.lx()) < std::make_pair(q.ly(), q.lx());
  });
  std::vector<CORE_BOX> rows;
  for (const CORE_BOX& b : a) {
    if (!rows.empty()) {
      CORE_BOX& last = rows.back();
      if (b.lx() == last.hx() + 1 && b.ly() == last.ly() && b.hy() == last.hy() && !cut_columns.count(b.lx())) {
        last = CORE_BOX(last.lx(), last.ly(), b.hx(), last.hy());
        continue;
      }
    }
    rows.push_back(b);
  }
  // The second pass joins upwards, so the rows are sorted again with x first to put stacked boxes
  // next to each other.
  std::sort(rows.begin(), rows.end(), [](const CORE_BOX& p, const CORE_BOX& q) {
    return std::make_pair(p.lx(), p.ly()) < std::make_pair(q.lx(), q.ly());
  });
  std::vector<CORE_BOX> out;
  for (const CORE_BOX& b : rows) {
    if (!out.empty()) {
      CORE_BOX& last = out.back();
      if (b.lx() == last.lx() && b.ly() == last.hy() + 1 && b.hx() == last.hx() && !cut_rows.count(b.ly())) {
        last = CORE_BOX(last.lx(), last.ly(), last.hx(), b.hy());
        continue;
      }
    }
    out.push_back(b);
  }
  return out;
}

namespace {

// Whether an atom sits at the cell (a grid without placement has none).
bool is_occupied(const CORE_GRID& grid, int x, int y)
{
  // A negative coordinate turns into a huge unsigned value and fails the bounds test, so it reads
  // as unoccupied.
  return size_t(x) < grid.placement.size() && size_t(y) < grid.placement[size_t(x)].size() &&
         grid.placement[size_t(x)][size_t(y)];
}

}  // namespace

// Starts with a strip one cell thick, `gap` cells away from b and as long as the facing side, and
// thickens it outwards until it holds `count` free LABs. North of a box over 10..11 by 5..6 with
// gap 1, the strip starts at row 8; if all cells are free LABs, a count of 5 is met by rows 8 to
// 10, with 6.
std::optional<CORE_BOX> adjacent_box_in_direction(const std::string& direction, int gap, const CORE_BOX& b, int count,
                                                  const CORE_GRID& grid)
{
  // An empty direction means no box is wanted, while an unknown word is an internal error.
  if (direction.empty()) return std::nullopt;
  int lx, ly, hx, hy, dx = 0, dy = 0;
  if (direction == "north") {
    lx = b.lx(), hx = b.hx(), ly = hy = b.hy() + 1 + gap, dy = 1;
  } else if (direction == "south") {
    lx = b.lx(), hx = b.hx(), ly = hy = b.ly() - gap - 1, dy = -1;
  } else if (direction == "west") {
    lx = hx = b.lx() - gap - 1, ly = b.ly(), hy = b.hy(), dx = -1;
  } else if (direction == "east") {
    lx = hx = b.hx() + 1 + gap, ly = b.ly(), hy = b.hy(), dx = 1;
  } else {
    PLEK_INTERNAL_ERROR(safe_format("Unrecognized direction {}", direction).c_str());
  }
  const int columns = int(grid.core.size()), rows = grid.core.empty() ? 0 : int(grid.core.front().size());
  // Ends when the growing side leaves the grid. A strip that starts outside, for a region at the
  // edge, gives no box at all, even for a count of 0.
  while (lx >= 0 && ly >= 0 && hx < columns && hy < rows) {
    // Counted afresh for each size of the strip. RLAB cells and LABs that hold atoms don't count,
    // though they may lie inside the returned box.
    int labs = 0;
    for (int x = lx; x <= hx; ++x)
      for (int y = ly; y <= hy; ++y)
        if (grid.core[size_t(x)][size_t(y)] == CORE_LAB && !is_occupied(grid, x, y)) ++labs;
    if (labs >= count) return CORE_BOX(int16_t(lx), int16_t(ly), int16_t(hx), int16_t(hy));
    // Grown away from the region by one row or column: the side next to the
    // region stays where it is, so a narrow region gathers its cells over
    // several rows or columns.
    (dx < 0 ? lx : hx) += dx;
    (dy < 0 ? ly : hy) += dy;
  }
  return std::nullopt;
}
