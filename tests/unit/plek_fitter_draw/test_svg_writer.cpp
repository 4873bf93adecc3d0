// The SVG writer: layout of scenes over a small device record, the document,
// colours, IO-column gaps, legend and labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "plek_fitter_draw_tcl.h"
#include "plek_svg.h"

namespace {

// A device of `w` x `h` cells: LABs everywhere except an IO column at x = 0.
DRAW_STATE small_state(int16_t w, int16_t h)
{
  // Cells are stored as cells[x][y]. io_columns stays empty although column 0 has an IO type, so
  // no gaps move the x coordinates that the tests expect.
  DRAW_STATE s;
  s.device.width = w;
  s.device.height = h;
  for (int16_t x = 0; x < w; ++x) {
    s.device.cells.emplace_back();
    for (int16_t y = 0; y < h; ++y)
      s.device.cells.back().push_back({float(x), float(y), float(x + 1), float(y + 1), uint16_t(x == 0 ? 162 : 226)});
  }
  return s;
}

size_t count(const std::string& text, const std::string& pattern)
{
  // The pattern is a regular expression, so special characters in it need escaping. It is a named
  // object because the iterator keeps a pointer to it.
  const std::regex re(pattern);
  return size_t(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

TEST(SvgWriter, DeviceColoursAndColourTexts)
{
  // The flag selects the dark or the light shade; the grid test below shows the dark one on
  // occupied cells. Unknown types share one grey in both shades.
  EXPECT_EQ(format_svg_colour(element_type_rgb(226, true)), "#3c80c4");
  EXPECT_EQ(format_svg_colour(element_type_rgb(226, false)), "#b8d1ea");
  for (uint16_t other : {0, 282, 9999})
    for (bool dark : {false, true}) EXPECT_EQ(format_svg_colour(element_type_rgb(other, dark)), "#787878");
  for (uint16_t io : {162, 649, 1337, 1393, 1538}) EXPECT_EQ(format_svg_colour(element_type_rgb(io, true)), "#b68849");
  EXPECT_EQ(qAlpha(element_type_rgb(262, false)), 255);
  EXPECT_EQ(format_svg_colour(qRgb(255, 0, 255)), "#ff00ff");
}

TEST(SvgWriter, EmptySceneIsGridRunsAndRowLines)
{
  DRAW_STATE s = small_state(3, 4);
  const SVG_CANVAS canvas = layout_svg_canvas(s, SVG_SCENE{}, nullptr);
  // Background, one run per column (all cells equal), one line per row.
  ASSERT_EQ(canvas.shapes.size(), 1u + 3u + 4u);
  // Shape 0 is the background and the column runs follow, so shape 2 is column 1. Its four equal
  // cells become a single box from y 0 to 4.
  const SVG::BOX& run = std::get<SVG::BOX>(canvas.shapes[2]);
  EXPECT_EQ(std::tuple(run.x0, run.y0, run.x1, run.y1), std::tuple(1.f, 0.f, 2.f, 4.f)) << "one rect per column run";
  EXPECT_EQ(canvas.view_box, (SVG_FLOAT_BOX{0, 0, 3, 4}));
  const std::string svg = write_svg(canvas);
  EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" standalone=\"no\"?>", 0), 0u);
  EXPECT_NE(svg.find("viewBox=\"0 0 3 4\" width=\"100%\" height=\"100%\" version=\"1.1\""), std::string::npos);
  EXPECT_EQ(svg.find("<marker"), std::string::npos);
  EXPECT_EQ(count(svg, "<rect "), 4u);
  EXPECT_EQ(count(svg, "<line "), 4u);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

TEST(SvgWriter, ViewRegionFallsBackToTheWholeDevice)
{
  DRAW_STATE s = small_state(10, 10);
  SVG_SCENE scene;
  // Boxes are given as two corners. In the second case the intersection takes the larger low
  // corner and the smaller high corner: x from max(2, 3) = 3 to min(5, 9) = 5. The last case clips
  // to (5,5)-(2,2), which is inverted and so falls back to the whole device. A default region
  // means no clipping.
  struct CASE {
    PLEK::UI_DEVICE_BOX view, region;
    SVG_FLOAT_BOX expected;
  } cases[] = {
      {{2, 2, 5, 6}, {}, {2, 2, 5, 6}},                          // own view, no region
      {{2, 2, 5, 6}, {3, 0, 9, 9}, {3, 2, 5, 6}},                // clipped to the region
      {{2, 2, 15, 6}, {}, {0, 0, 10, 10}},                       // partly outside
      {{}, {3, 3, 4, 4}, {0, 0, 10, 10}},                        // inverted view stays inverted
      {{5, 5, 6, 6}, {0, 0, 2, 2}, {0, 0, 10, 10}},              // disjoint: inverted after clipping
  };
  for (const CASE& c : cases) {
    scene.view_region = c.view;
    s.device.region = c.region;
    EXPECT_EQ(layout_svg_canvas(s, scene, nullptr).view_box, c.expected);
  }
}

TEST(SvgWriter, LinesDropZeroLengthAndDuplicatesMarkersOnce)
{
  DRAW_STATE s = small_state(4, 4);
  SVG_SCENE scene;
  // The second line repeats the first and the third has no length, so with the next group two
  // lines remain beside the four row lines of the grid.
  scene.lines.push_back({{1, 1, 2, 2, qRgb(255, 0, 0), 2}, {1, 1, 2, 2, qRgb(255, 0, 0), 2}, {3, 3, 3, 3, 0, 1}});
  scene.lines.push_back({{0, 0, 1, 0, 0, 0}});
  const std::string svg = write_svg(layout_svg_canvas(s, scene, nullptr));
  EXPECT_EQ(count(svg, "<line "), 4u + 2u);
  EXPECT_EQ(count(svg, "<marker id=\"arrow"), 4u);
  // On a device of height 4, y becomes 4 - y: 1 turns into 3 and 2 stays 2.
  EXPECT_NE(svg.find("x1=\"1\" y1=\"3\" x2=\"2\" y2=\"2\" style=\"fill:none;stroke:#ff0000; stroke-width:0.2\" "
                     "marker-end=\"url(#arrow2)\"/>"),
            std::string::npos)
      << "y is mirrored and the arrow is a separate attribute";
  // Arrow values 0 and -1 draw no arrow head, so the marker definitions are left out altogether.
  scene.lines = {{{0, 0, 1, 0, 0, 0}, {0, 1, 1, 1, 0, -1}}};
  EXPECT_EQ(write_svg(layout_svg_canvas(s, scene, nullptr)).find("<marker"), std::string::npos);
}

TEST(SvgWriter, CellColoursOccupancyAndRuns)
{
  DRAW_STATE s = small_state(2, 4);
  SVG_SCENE scene;
  scene.cell_colors.insert({{1, 2}, qRgb(1, 2, 3)});
  // Colour 0 keeps the device colour, so cell (1, 0) still merges with (1, 1) into one run.
  scene.cell_colors.insert({{1, 0}, 0});  // no replacement
  SVG_OCCUPANCY occupied(2, std::vector<bool>(4, false));
  occupied[1][3] = true;
  const std::vector<SVG_SHAPE> grid = make_device_grid_shapes(s.device, scene.cell_colors, &occupied);
  std::vector<std::string> column1;
  for (const SVG_SHAPE& shape : grid)
    if (const auto* b = std::get_if<SVG::BOX>(&shape); b && b->x0 == 1)
      column1.push_back(std::to_string(int(b->y0)) + "-" + std::to_string(int(b->y1)) + " " + b->style.substr(5, 7));
  EXPECT_EQ(column1, (std::vector<std::string>{"0-2 #b8d1ea", "2-3 #010203", "3-4 #3c80c4"}));
}

TEST(SvgWriter, IoColumnGapsLegendAndLabels)
{
  SVG_CANVAS canvas;
  canvas.shapes = {SVG::BOX{10, 0, 10.5, 1, ""}, SVG::LABEL{25, 0, "", ""}};
  // Each IO column adds 13 to every x beyond its left edge. 10 is on the edge and stays, 10.5
  // becomes 23.5, and 25 lies beyond both columns and becomes 25 + 26 = 51.
  insert_io_column_gaps(canvas, {10, 20});
  const SVG::BOX& b = std::get<SVG::BOX>(canvas.shapes[0]);
  EXPECT_EQ(std::tuple(b.x0, b.x1), std::tuple(10.f, 23.5f));
  EXPECT_EQ(std::get<SVG::LABEL>(canvas.shapes[1]).x, 51.f);

  // The text size is the height divided by the number of entries, at most 6: 100 / 1 is cut to 6,
  // 100 / 40 gives 2.5 and 14 / 3 gives 4.6666665. The quote inside the style closes that
  // attribute, which makes font-size an attribute of its own.
  const auto one = make_svg_legend_shapes({{"a", 0}}, 5, 100);
  EXPECT_EQ(std::get<SVG::LEGEND_TEXT>(one[0]).style, "fill:#000000\" font-size=\"6");
  std::vector<SVG_LEGEND_ENTRY> forty(40, {"x", 0});
  const auto many = make_svg_legend_shapes(forty, 5, 100);
  EXPECT_EQ(std::get<SVG::LEGEND_TEXT>(many[1]).y, 3.f) << "size 2.5 steps by 3";
  EXPECT_EQ(std::get<SVG::LEGEND_TEXT>(make_svg_legend_shapes(std::vector<SVG_LEGEND_ENTRY>(3, {"x", 0}), 5, 14)[0]).style,
            "fill:#000000\" font-size=\"4.6666665");

  // A view whose two corners are the same cell gets one label, otherwise each corner gets its own.
  EXPECT_EQ(make_svg_corner_labels({3, 4, 3, 4}, 1.0f).size(), 1u);
  const auto two = make_svg_corner_labels({3, 4, 4, 5}, 1.0f);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(std::get<SVG::LABEL>(two[0]).text, "(3,4)");
  EXPECT_EQ(std::get<SVG::LABEL>(two[0]).style, "font-size:6.000000");
  EXPECT_EQ(std::get<SVG::LABEL>(two[1]).y, 6.f);
}

// The document's view box as four numbers.
std::vector<double> view_box_of(const std::string& svg)
{
  std::smatch m;
  const std::regex re("viewBox=\"([^ ]+) ([^ ]+) ([^ ]+) ([^ ]+)\"");
  // An empty result makes the caller's size check fail before any element is read.
  if (!std::regex_search(svg, m, re)) return {};
  return {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
}

TEST(SvgWriter, TheViewBoxHoldsEveryLegendText)
{
  struct CASE {
    int16_t width, height;
    size_t entries;
    std::string text;
  };
  // One short entry; a long entry with descenders on a small device; more
  // entries than the device has rows for; a long legend on a wide device.
  for (const CASE& c : {CASE{20, 100, 1, "a"}, CASE{3, 3, 1, "clk_a_pipeline_qjpg"}, CASE{5, 14, 3, "x_y"},
                        CASE{10, 100, 40, "partition_wwwmmm_40"}, CASE{200, 30, 12, "g"}}) {
    DRAW_STATE s = small_state(c.width, c.height);
    SVG_SCENE scene;
    for (size_t i = 0; i < c.entries; ++i) scene.legend.push_back({c.text, 0});
    const SVG_CANVAS canvas = layout_svg_canvas(s, scene, nullptr);
    const std::vector<double> box = view_box_of(write_svg(canvas));
    ASSERT_EQ(box.size(), 4u);
    const std::string what = std::to_string(c.entries) + " x '" + c.text + "' on " + std::to_string(c.width) + "x" +
                             std::to_string(c.height);
    // The device is still shown whole, and no legend text reaches outside.
    EXPECT_LE(box[0], 0) << what;
    EXPECT_LE(box[1], 0) << what;
    // viewBox holds x, y, width and height, so the right edge is box[0] + box[2]. It must leave at
    // least 3 units per character of the legend text beyond the device.
    EXPECT_GE(box[0] + box[2], c.width + 3.0 * c.text.size()) << what;
    EXPECT_GE(box[1] + box[3], c.height) << what;
    for (const SVG_SHAPE& shape : canvas.shapes) {
      const auto* t = std::get_if<SVG::LEGEND_TEXT>(&shape);
      if (!t) continue;
      const SVG_FLOAT_BOX e = legend_text_extent(*t, float(c.height));
      EXPECT_GE(e.x0, box[0]) << what;
      // The small tolerance allows for box numbers that were printed as text and parsed again.
      EXPECT_GE(e.y0, box[1] - 1e-3) << what << " text at " << t->y;
      EXPECT_LE(e.x1, box[0] + box[2] + 1e-3) << what;
      EXPECT_LE(e.y1, box[1] + box[3] + 1e-3) << what << " text at " << t->y;
    }
  }
  // A text's box: size from its style, ascent above and descent below the
  // baseline, its width by its characters.
  const SVG_FLOAT_BOX e = legend_text_extent(SVG::LEGEND_TEXT{10, 4, "abcd", "fill:#000000\" font-size=\"5"}, 20);
  EXPECT_FLOAT_EQ(e.x0, 10);
  EXPECT_FLOAT_EQ(e.y0, 11);
  EXPECT_FLOAT_EQ(e.x1, 23);
  EXPECT_FLOAT_EQ(e.y1, 17.5);
}

TEST(SvgWriter, TextsAreEscapedAndInsertionOrderDoesNotMatter)
{
  DRAW_STATE s = small_state(3, 3);
  PLEK::UI_GROUP g1{"a", {}, {}, {}}, g2{"b", {}, {}, {}};
  g1.items.push_back({"t", {std::string("x < y & \"z\"")}, {}, {}, qRgb(0, 0, 255)});
  // This box overlaps r2 from the other group, and the groups are collected in both orders, so
  // output that simply followed collection order would differ.
  g1.items.push_back({"r", {PLEK::UI_BOX(0, 0, 2, 2)}, {}, {}, qRgb(0, 255, 0)});
  g2.items.push_back({"c", {PLEK::UI_POINT{1, 1}}, {}, {}, qRgb(255, 0, 0)});
  g2.items.push_back({"r2", {PLEK::UI_BOX(1, 0, 3, 2)}, {}, {}, qRgb(0, 255, 0)});
  const std::string ab = write_svg(layout_svg_canvas(s, collect_svg_scene({g1, g2}), nullptr));
  const std::string ba = write_svg(layout_svg_canvas(s, collect_svg_scene({g2, g1}), nullptr));
  EXPECT_NE(ab.find(">x &lt; y &amp; &quot;z&quot;</text>"), std::string::npos);
  EXPECT_NE(ab.find("fill:#ff0000"), std::string::npos) << "a highlighted cell is recoloured";
  // Only the legend (texts in group order) may differ; here there is one text.
  EXPECT_EQ(ab, ba);
}

TEST(SvgWriter, AtomMarksAreNamedRectsInsideTheirSlot)
{
  DRAW_STATE s = small_state(3, 3);
  SVG_SCENE scene;
  // Slots are numbered along rows of six: 7 is column 7 % 6 = 1 and row 7 / 6 = 1. Rows are 0.1
  // high, so the upper edge of row 1 is at 0.2, and the mark is inset by 0.02 on its sides.
  SVG_ATOM_MARK mark = atom_mark_box(1, 2, 7);  // column 1, row 1 of the slots
  EXPECT_NEAR(mark.x0, 1 + 1.0 / 6 + 0.02, 1e-6);
  EXPECT_NEAR(mark.y1, 2 + 0.2 - 0.02, 1e-6);
  mark.name = "a<b>";
  mark.color = qRgb(255, 255, 255);
  scene.atoms.push_back(mark);
  const std::string svg = write_svg(layout_svg_canvas(s, scene, nullptr));
  EXPECT_EQ(count(svg, "<rect class=\"node\""), 1u);
  EXPECT_NE(svg.find("<title>a&lt;b&gt;</title></rect>"), std::string::npos);
}

TEST(SvgWriter, HeatMapRamp)
{
  auto rgb = [](float p) {
    const QRgb c = heat_map_colour(p);
    return std::tuple(qRed(c), qGreen(c), qBlue(c));
  };
  EXPECT_EQ(rgb(0.0f), std::tuple(0, 0, 255));
  // The values fit straight ramps over thirds of the range. At 0.5 red is halfway up between 1/3
  // and 2/3, 127.5 cut to 127; at 0.9 green has 3 * 0.1 = 0.3 of 255 left, 76.5 cut to 76.
  EXPECT_EQ(rgb(0.5f), std::tuple(127, 255, 0));
  EXPECT_EQ(rgb(0.9f), std::tuple(255, 76, 0));
  EXPECT_EQ(rgb(1.0f), std::tuple(255, 0, 0));
  EXPECT_EQ(rgb(7.0f), std::tuple(255, 0, 0)) << "use above capacity is red";
}

TEST(SvgWriter, FileNames)
{
  // The suffix match is case-sensitive, so "map.SVG" gets a second suffix.
  for (auto [given, svg] : {std::pair{"map", "map.svg"}, {"map.svg", "map.svg"}, {"map.SVG", "map.SVG.svg"}, {"", ".svg"}})
    EXPECT_EQ(svg_file_name_of(given), svg);
  // A bare ".gz" counts as a name without a suffix and becomes ".gz.gz".
  for (auto [given, gz] : {std::pair{"drawing.gz", "drawing.gz"}, {"drawing", "drawing.gz"},
                           {"fitter_draw.json", "fitter_draw.json.gz"}, {"drawing.GZ", "drawing.GZ.gz"}, {".gz", ".gz.gz"}})
    EXPECT_EQ(gz_file_name(given), gz);
}

}  // namespace
