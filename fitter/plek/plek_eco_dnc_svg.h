// The floorplan picture of a divide-and-conquer compile: the device, an
// outline in its own colour for every partition "dcp_<i>" of the grid, and
// every occupied location filled with the colour of the partition its atoms
// belong to ("gold" for the top, "white" for virtual pins); optionally the
// ten worst timing paths as lines (dnc_svg_show_critpath). The split writes
// "dnc_split.svg", the end stages "<partition>.svg" and "dnc_finalize.svg";
// ini dnc_dump_svg (default on) switches them all off.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SVG_CANVAS;

namespace PLEK_DNC {

// Draws the picture into `path` (created or truncated). "" when it was
// written or dnc_dump_svg is off; otherwise why there is no picture (no
// placement database, no device to draw, a file that cannot be written).
std::string dump_svg(const std::string& path);

// The 58 colours handed out to partitions, in order.
const std::vector<std::string>& dnc_svg_palette();

// The x of a grid column in the picture: 13 more for every IO column (in
// list order) below it, stopping at the first that is not.
float dnc_svg_widen_x(int x, const std::vector<int32_t>& io_columns);

// A point of a path in the timing report: its path (1 = the worst), y and x.
struct DNC_CRIT_POINT {
  int path = 0;
  int y = -1;
  int x = -1;
};
// The points of the paths in a timing report text: a line holding
// "; data path" starts a path, an empty line ends it; of a line of 8 or more
// ";" fields, field 6 split at "_" and " " gives x from its last token that
// begins with X and y from its last that begins with Y.
std::vector<DNC_CRIT_POINT> parse_crit_path_points(const std::string& report);
// The lines of the paths drawn onto the canvas: every path but the worst
// first, then the worst (red, over the others); consecutive points of one
// path joined, a repeated point skipped.
void append_crit_path_lines(SVG_CANVAS& canvas, const std::vector<DNC_CRIT_POINT>& points);

}  // namespace PLEK_DNC
