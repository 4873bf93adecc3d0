// The SVG writer of the floorplan pictures. A picture is made in three steps:
// fill an SVG_SCENE (directly or from drawing groups with
// collect_svg_scene), lay it out over the drawing state's device grid
// (layout_svg_canvas), write the canvas as an SVG document (write_svg).
//
// Coordinates are device grid units, x to the right and y upwards; cell
// (x, y) covers (x, y)-(x + 1, y + 1). The document mirrors y.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include <QtGui/qrgb.h>

#include "plek_gui_report.h"

// One segment of a polyline; an arrow of 1 to 4 puts an arrowhead of that
// size at the end point.
struct SVG_SEGMENT {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  QRgb color = 0;
  int16_t arrow = 0;
};

struct SVG_LEGEND_ENTRY {
  std::string text;
  QRgb color = 0;
};

// One placed atom: a small box inside its cell (its sub-location's slot),
// drawn with the atom's name as its tooltip.
struct SVG_ATOM_MARK {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  QRgb color = 0;
  std::string name;
};

struct SVG_DEVICE_BOX_HASH {
  size_t operator()(const PLEK::UI_DEVICE_BOX& box) const;
};

// What a picture shows. The sets collapse duplicates; the layout sorts what
// it takes from them, so the document does not depend on insertion order.
struct SVG_SCENE {
  UI::REGION_SET region_boxes;  // outlined boxes (inclusive corners)
  UI::REGION_SET filled_boxes;  // filled boxes (inclusive corners)
  UI::CELL_SET cell_colors;     // device cells drawn in another colour (0: none)
  std::vector<std::vector<SVG_SEGMENT>> lines;
  std::unordered_set<PLEK::UI_DEVICE_BOX, SVG_DEVICE_BOX_HASH> labelled_boxes;  // corners written as labels
  std::vector<SVG_LEGEND_ENTRY> legend;
  std::vector<SVG_ATOM_MARK> atoms;  // drawn over the device grid, in order
  // The part of the device to show; inverted (the default) means all of it.
  PLEK::UI_DEVICE_BOX view_region;
};

namespace SVG {
struct BOX {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string style;
  auto operator<=>(const BOX&) const = default;
};
struct LINE {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  QRgb color = 0;
  int16_t arrow = 0;
  std::string style;
  auto operator<=>(const LINE&) const = default;
};
struct ATOM {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string style;
  std::string name;
  auto operator<=>(const ATOM&) const = default;
};
struct LABEL {
  float x = 0, y = 0;
  std::string text;
  std::string style;
  auto operator<=>(const LABEL&) const = default;
};
struct LEGEND_TEXT {
  float x = 0, y = 0;
  std::string text;
  std::string style;
  auto operator<=>(const LEGEND_TEXT&) const = default;
};
}  // namespace SVG

// One shape of a canvas; ordered by kind, then member by member. Atoms are
// boxes that carry a name (a `rect` with a `title`).
using SVG_SHAPE = std::variant<SVG::BOX, SVG::LINE, SVG::LABEL, SVG::LEGEND_TEXT, SVG::ATOM>;

struct SVG_FLOAT_BOX {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const SVG_FLOAT_BOX&) const = default;
};

struct SVG_CANVAS {
  std::vector<SVG_SHAPE> shapes;  // drawn in this order
  SVG_FLOAT_BOX view_box;
  SVG_FLOAT_BOX device_box;
};

// Placed-node marks, [x][y]; true where the location holds a placed node.
using SVG_OCCUPANCY = std::vector<std::vector<bool>>;

// Device colours: dark for occupied locations, light otherwise (alpha 255).
QRgb element_type_rgb(uint16_t element_type, bool dark);
// "#rrggbb" of the colour's low 24 bits.
std::string format_svg_colour(QRgb colour);

SVG::BOX make_svg_box_shape(const PLEK::UI_DEVICE_BOX& box, QRgb colour, bool filled);
SVG::LINE make_svg_line_shape(const SVG_SEGMENT& segment);

// The scene of drawing groups: region boxes outlined, cells recoloured,
// texts as legend entries, each item's lines as one polyline.
SVG_SCENE collect_svg_scene(const std::vector<PLEK::UI_GROUP>& groups);
// The canvas of a scene over the drawing state's device grid; `occupancy`
// may be null (every cell in its light colour).
SVG_CANVAS layout_svg_canvas(const DRAW_STATE& state, const SVG_SCENE& scene, const SVG_OCCUPANCY* occupancy);
// The SVG 1.1 document of a canvas. Its view box is the shown part widened
// for the legend, grown where a legend text would reach outside it.
std::string write_svg(const SVG_CANVAS& canvas);
// The box a legend text covers in the document (y down, from the top of a
// device `device_height` rows high), by generous sans-serif metrics.
SVG_FLOAT_BOX legend_text_extent(const SVG::LEGEND_TEXT& text, float device_height);

// The pieces of the layout, for the tests.
std::vector<SVG_SHAPE> make_device_grid_shapes(const DEVICE_DESCRIPTION& device, const UI::CELL_SET& cell_colors,
                                               const SVG_OCCUPANCY* occupancy);
std::vector<SVG_SHAPE> make_svg_corner_labels(const PLEK::UI_DEVICE_BOX& box, float ratio);
std::vector<SVG_SHAPE> make_svg_legend_shapes(const std::vector<SVG_LEGEND_ENTRY>& legend, int16_t width,
                                              int16_t height);
void insert_io_column_gaps(SVG_CANVAS& canvas, const std::vector<int32_t>& io_columns);
// The slot of sub-location n inside cell (x, y): ten rows of six, inset a
// little; the whole cell (inset) for a block-level location (n < 0).
SVG_ATOM_MARK atom_mark_box(int x, int y, int n);
// Text escaped for XML character data.
std::string svg_escape_text(const std::string& text);
