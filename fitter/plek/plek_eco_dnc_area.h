// The area of the die each partition compile of a split builds its device
// for: the partition's cell, widened by a margin, and a corridor from the
// cell to every placed atom of the top (pads, IO buffers, clock sources) a
// member connects to. The split writes one line per partition into
// "dnc_partition_areas.txt" ("dcp_<i> X0 Y0 X68 Y59;X60 Y18 X141 Y40", the
// boxes in the syntax of ini device_area); the compile of that partition
// builds its routing graph with the edges of those tiles only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "plek_eco_dnc_eplace.h"
#include "plek_eco_dnc_grid.h"

namespace PLEK_DNC {

using PLEK_ECO_DNC::DNC_BOX;

inline constexpr const char* k_partition_areas_file = "dnc_partition_areas.txt";
// The partitions' cells, one line per partition ("dcp_<i> X0 Y0 X60 Y23"):
// each partition compile's route keeps off the wires of the other cells
// along its own (ini dnc_route_fence_ring), where their compiles route their
// side of the border crossings.
inline constexpr const char* k_partition_cells_file = "dnc_partition_cells.txt";

// The boxes of one partition's area on a width x height die: `cell` widened
// by `margin` tiles, and for each tile of `outside` the box from it to the
// cell's nearest tile, widened by `margin` (boxes another box holds are
// left out). Every box is clipped to the die.
std::vector<DNC_BOX> dnc_partition_area_boxes(const DNC_BOX& cell, const std::vector<std::pair<int, int>>& outside,
                                              int margin, int width, int height);
// "X0 Y0 X68 Y59;X60 Y18 X141 Y40": the boxes as ini device_area reads them.
std::string dnc_area_text(const std::vector<DNC_BOX>& boxes);

// Writes the areas of the grid's partitions of the loaded design into
// k_partition_areas_file; `written` gets the number of partitions written.
// Ini dnc_partition_area_margin (default 16 tiles, 0 to 64) widens the
// boxes; a value that does not read writes no file and says why (`warning`),
// and the partition compiles build the whole die.
DNC_STEP dnc_write_partition_areas(const PLEK_ECO_DNC::PARTITION_INFO& grid, size_t* written, std::string* warning);
// Writes the cells of the grid's partitions into k_partition_cells_file.
DNC_STEP dnc_write_partition_cells(const PLEK_ECO_DNC::PARTITION_INFO& grid);

}  // namespace PLEK_DNC
