// The core placement grid: the block kind of every cell of the device's
// placement grid, which cells hold placed atoms, the sector transform and
// the device's mirror axis (the zipper); and the searches over it that the
// partition-relocation tools and the legal-location drawings use: similar
// regions of a placement, sector-aligned candidates, merged unit boxes and
// strips beside a region.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dev/dev_clock.h"
#include "ztl/ztl_bbox.h"

class RGV_PLACE_INFO;
class PLACE_DB;
class NLX_ATOM_NETLIST;
class DEV_DIE_INFO;

using CORE_BOX = ZTL::BBOX<2, int16_t>;
using CORE_KINDS = std::vector<std::vector<int>>;           // [x][y] block kind
using PLACEMENT_GRID = std::vector<std::vector<bool>>;     // [x][y] placed

// Block kinds of a cell.
enum CORE_BLOCK_KIND : int { CORE_LAB = 0, CORE_RLAB = 1, CORE_MAC = 2, CORE_RAM = 3, CORE_OTHER = 4 };

struct CORE_GRID {
  CORE_KINDS core;
  PLACEMENT_GRID placement;
  JIV::SECTOR_SPACE_TRANSFORM sectors;
  std::optional<double> zipper;
};

CORE_KINDS collect_core_source_type(const RGV_PLACE_INFO* place);
// `kinds`, when given and not empty, is moved into the grid (and emptied).
CORE_GRID collect_core_grid(const RGV_PLACE_INFO* place, PLACE_DB* placement, const CLK::BLOCK_DB& blocks,
                            const std::vector<RGV_CLOCK_REGION>& sector_regions, CORE_KINDS* kinds = nullptr);
std::optional<double> find_zipper_position(const CORE_KINDS& core, int min_run);
// "LAB", "RLAB", "MAC", "RAM", "OTHER"; any other kind is an internal error.
std::string core_block_type_name(int kind);
// Writes device.txt, regions.txt and sectors.txt in the current directory.
void dump_place_grid(const CORE_GRID& grid, const std::vector<CORE_BOX>& regions, const std::vector<CORE_BOX>& sectors);

// ------------------------------------------------------------ similar regions

// Cells holding an atom of the netlist placed on the grid (routing
// locations left out). `size` packs the width (low 16 bits) and height.
PLACEMENT_GRID make_occupied_location_grid(const NLX_ATOM_NETLIST* netlist, int size, const DEV_DIE_INFO* die,
                                           int traversal);
// Every box where the reference placement could be copied (mirrored across
// the zipper with `mirrored`), inside `region` when given.
std::vector<CORE_BOX> get_similar_regions(const CORE_GRID& grid, const PLACEMENT_GRID& reference,
                                          const std::optional<CORE_BOX>& region, bool mirrored);
bool check_relative_box(const CORE_GRID& grid, const PLACEMENT_GRID& reference, const CORE_BOX& candidate,
                        const CORE_BOX& ref_box, bool mirrored);
std::vector<CORE_BOX> box_positions_within(const CORE_BOX& box, const CORE_BOX& search);
std::vector<CORE_BOX> sector_candidate_boxes(const std::vector<CORE_BOX>& sector_boxes,
                                             const JIV::SECTOR_SPACE_TRANSFORM& transform);
std::vector<CORE_BOX> aligned_regions_within(const std::vector<CORE_BOX>& regions, const std::vector<CORE_BOX>& boxes,
                                             const CORE_BOX& ref, const CORE_BOX& sector_box, bool mirrored);
std::vector<CORE_BOX> aligned_regions_with_sectors(const JIV::SECTOR_SPACE_TRANSFORM& transform,
                                                   const std::vector<CORE_BOX>& sector_boxes,
                                                   const std::vector<CORE_BOX>& regions, const CORE_BOX& ref,
                                                   bool match_offsets, bool mirrored);
std::vector<CORE_BOX> get_sector_boxes_for_region(const JIV::SECTOR_SPACE_TRANSFORM& transform,
                                                  const CORE_BOX& region);
std::vector<CORE_BOX> merge_adjacent_boxes(const std::vector<CORE_BOX>& boxes, const std::set<int>& cut_columns,
                                           const std::set<int>& cut_rows);
// A box of `count` or more free LAB cells (no atom placed there in the
// grid's placement) `gap` cells beside the region in the direction ("north",
// "south", "west", "east"), as long as the region's side: it starts one row
// or column thick and grows away from the region until it holds enough; none
// for "" or when it would leave the core. Another direction text is an
// internal error.
std::optional<CORE_BOX> adjacent_box_in_direction(const std::string& direction, int gap, const CORE_BOX& region,
                                                  int count, const CORE_GRID& grid);
