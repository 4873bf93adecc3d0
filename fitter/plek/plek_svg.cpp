// The SVG writer: scene -> canvas (device grid, boxes, lines, labels,
// legend, IO-column gaps) -> SVG 1.1 document through Boost.Geometry's
// svg_mapper.
#include "plek_svg.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <sstream>
#include <unordered_map>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/segment.hpp>
#include <boost/geometry/io/svg/svg_mapper.hpp>

#include "plek_utils.h"

namespace {

const char* const k_grid_line_style = "fill:none;stroke:rgb(128, 128, 128); stroke-width:0.1";
const char* const k_background_style = "fill:rgb(128, 128, 128)";
// Canvas units an IO column takes.
constexpr float k_io_column_width = 13.0f;

// Needs both operator< and operator== on the shape: std::unique drops only neighbours that are
// equal, so the sort has to come first.
template <class SHAPE>
void sort_unique(std::vector<SHAPE>& shapes)
{
  std::sort(shapes.begin(), shapes.end());
  shapes.erase(std::unique(shapes.begin(), shapes.end()), shapes.end());
}

// The colours that replace cells, by location. With several colours for one
// location the smallest wins, so the picture does not depend on the set's
// order; a colour of 0 replaces nothing.
std::unordered_map<uint32_t, QRgb> replacement_colours(const UI::CELL_SET& cell_colors)
{
  // The key holds x in the upper 16 bits and y in the lower, so (2, 3) becomes 0x00020003. Going
  // through uint16_t keeps the sign bits of a negative y from spilling into the x half.
  // make_device_grid_shapes builds the same key for its lookups, so the two must change together.
  std::unordered_map<uint32_t, QRgb> out;
  for (const UI::CELL& cell : cell_colors) {
    if (cell.color == 0) continue;
    const uint32_t key = (uint32_t(uint16_t(cell.location.x)) << 16) | uint16_t(cell.location.y);
    auto [it, added] = out.emplace(key, cell.color);
    if (!added) it->second = std::min(it->second, cell.color);
  }
  return out;
}

}  // namespace

// Packs the four 16-bit corners side by side into 64 bits, so two different boxes never share a
// key. The uint16_t casts stop a negative coordinate from overwriting the fields above it.
size_t SVG_DEVICE_BOX_HASH::operator()(const PLEK::UI_DEVICE_BOX& b) const
{
  const uint64_t key = (uint64_t(uint16_t(b.lx())) << 48) | (uint64_t(uint16_t(b.ly())) << 32) |
                       (uint64_t(uint16_t(b.hx())) << 16) | uint64_t(uint16_t(b.hy()));
  return std::hash<uint64_t>()(key);
}

// The grid passes its occupancy mark as `dark`, so an occupied block shows the stronger shade of
// its type. Types that fall to the default are the same grey either way, so occupancy does not
// show on them.
QRgb element_type_rgb(uint16_t element_type, bool dark)
{
  switch (element_type) {
  case 226:
    return dark ? qRgb(60, 128, 196) : qRgb(184, 209, 234);
  case 262:
    return dark ? qRgb(73, 83, 45) : qRgb(216, 223, 195);
  case 1336:
    return dark ? qRgb(67, 60, 68) : qRgb(211, 206, 212);
  case 162:
  case 649:
  case 1337:
  case 1393:
  case 1538:
    return dark ? qRgb(182, 136, 73) : qRgb(229, 212, 189);
  default:
    return qRgb(120, 120, 120);
  }
}

// The mask drops the alpha byte that QRgb keeps in its top 8 bits, and the zero padding holds the
// result at six digits: qRgb(60, 128, 196) gives #3c80c4.
std::string format_svg_colour(QRgb colour) { return safe_format("#{:06x}", uint32_t(colour) & 0xFFFFFFu); }

// Device boxes name their last column and row inclusively, so the far edges get one added: a box
// from (2, 3) to (2, 3) covers the square from 2 to 3 and from 3 to 4. A filled box has opacity
// 0.6 and no outline, an outlined one opacity 0.1 with a thin stroke.
SVG::BOX make_svg_box_shape(const PLEK::UI_DEVICE_BOX& box, QRgb colour, bool filled)
{
  return {float(box.lx()), float(box.ly()), float(box.hx() + 1), float(box.hy() + 1),
          safe_format("fill-opacity:{};stroke:{};stroke-width:{}", filled ? 0.6 : 0.1, format_svg_colour(colour),
                      filled ? 0.0 : 0.1)};
}

SVG::LINE make_svg_line_shape(const SVG_SEGMENT& s)
{
  // The mapper puts the style between the quotes of a style attribute. The marker text closes that
  // attribute and opens marker-end, leaving its own last quote to the mapper: arrow 2 ends the
  // string with `" marker-end="url(#arrow2)`. The id must be one that write_svg defines, which are
  // arrow1 to arrow4.
  const std::string marker = s.arrow >= 1 ? safe_format("\" marker-end=\"url(#arrow{})", s.arrow) : std::string();
  return {s.x0,    s.y0,    s.x1,
          s.y1,    s.color, s.arrow,
          safe_format("fill:none;stroke:{}; stroke-width:0.2{}", format_svg_colour(s.color), marker)};
}

// Sorts each geometry by its variant type, and gives it the colour of its item: boxes become
// outlined regions, points become replaced cells, text becomes legend entries in input order. The
// view region, atoms, filled boxes and labelled boxes are left as constructed, for the caller to
// set.
SVG_SCENE collect_svg_scene(const std::vector<PLEK::UI_GROUP>& groups)
{
  SVG_SCENE scene;
  for (const PLEK::UI_GROUP& group : groups)
    for (const PLEK::UI_ITEM& item : group.items) {
      // One polyline per item, so the segments of different items are never joined. An item
      // without lines adds no empty entry.
      std::vector<SVG_SEGMENT> polyline;
      for (const PLEK::UI_GEOMETRY& g : item.data) {
        if (const PLEK::UI_BOX* box = std::get_if<PLEK::UI_BOX>(&g))
          scene.region_boxes.insert({PLEK::UI_DEVICE_BOX(int16_t(box->lx()), int16_t(box->ly()), int16_t(box->hx()),
                                                         int16_t(box->hy())),
                                     item.color});
        else if (const PLEK::UI_POINT* p = std::get_if<PLEK::UI_POINT>(&g))
          scene.cell_colors.insert({{int16_t(p->x), int16_t(p->y)}, item.color});
        else if (const PLEK::UI_LINE* line = std::get_if<PLEK::UI_LINE>(&g))
          polyline.push_back({line->from.x, line->from.y, line->to.x, line->to.y, item.color, line->arrow});
        else if (const std::string* text = std::get_if<std::string>(&g))
          scene.legend.push_back({*text, item.color});
      }
      if (!polyline.empty()) scene.lines.push_back(std::move(polyline));
    }
  return scene;
}

// Returns shapes in paint order: the background, then the blocks column by column, then the
// horizontal grid lines on top. Vertically adjacent blocks that would look alike are merged into
// one box, which keeps the document small. The at() calls throw if the device has fewer columns or
// rows of cells than its width and height say.
std::vector<SVG_SHAPE> make_device_grid_shapes(const DEVICE_DESCRIPTION& device, const UI::CELL_SET& cell_colors,
                                               const SVG_OCCUPANCY* occupancy)
{
  const int16_t width = device.width, height = device.height;
  std::vector<SVG_SHAPE> out;
  out.push_back(SVG::BOX{0, 0, float(width), float(height), k_background_style});
  auto occupied = [&](const DEVICE_CELL& c) {
    if (!occupancy) return false;
    // Block corners may be fractional, so they are rounded up to reach an index. A position
    // outside the table counts as free, so the occupancy may be smaller than the device or have
    // columns of unequal length.
    const auto x = size_t(std::ceil(c.x0)), y = size_t(std::ceil(c.y0));
    return x < occupancy->size() && y < (*occupancy)[x].size() && (*occupancy)[x][y];
  };
  const std::unordered_map<uint32_t, QRgb> replaced_at = replacement_colours(cell_colors);
  auto colour_of = [&](const DEVICE_CELL& c) {
    const uint32_t key = (uint32_t(uint16_t(int16_t(c.x0))) << 16) | uint16_t(int16_t(c.y0));
    const auto found = replaced_at.find(key);
    // Zero can stand for "not replaced" because replacement_colours never stores a colour of 0.
    return found == replaced_at.end() ? QRgb(0) : found->second;
  };
  for (int16_t x = 0; x < width; ++x) {
    const std::vector<DEVICE_CELL>& column = device.cells.at(size_t(x));
    int y = 0;
    // Each pass takes the block at row y and extends `last`, the last row covered, while the next
    // block matches. With height 8 and two equal blocks spanning 0 to 4 and 4 to 8, `last` goes
    // from 3 to 7, one box from 0 to 8 is written and y becomes 8.
    while (y < height) {
      const DEVICE_CELL& c = column.at(size_t(y));
      const QRgb replaced = colour_of(c);
      const bool mark = occupied(c);
      // A block reaches at least its own row, so the walk always advances.
      int last = std::max(y, int(c.y1) - 1);
      while (last + 1 < height) {
        const DEVICE_CELL& next = column.at(size_t(last + 1));
        // Type, replacement colour and occupancy together decide the fill, so a difference in one
        // of them ends the run; merging across it would paint part of the run in the wrong colour.
        if (next.element != c.element || colour_of(next) != replaced || (occupancy && occupied(next) != mark)) break;
        last = std::max(last + 1, int(next.y1) - 1);
      }
      // Element 0 gets no box and lets the grey background show through, but its rows are still
      // stepped over below.
      if (c.element != 0) {
        // A replacement colour wins over the type colour, and then the occupancy shade has no
        // effect.
        const QRgb colour = replaced != 0 ? replaced : element_type_rgb(c.element, mark);
        out.push_back(SVG::BOX{c.x0, float(y), c.x1, float(last + 1),
                               safe_format("fill:{};stroke:rgb(128, 128, 128);stroke-width:0.1",
                                           format_svg_colour(colour))});
      }
      // `last` is at least y here, so the loop ends even for a block whose y1 lies at or below the
      // current row.
      y = last + 1;
    }
  }
  for (int16_t y = 0; y < height; ++y) out.push_back(SVG::LINE{0, float(y), float(width), float(y), 0, 0, k_grid_line_style});
  return out;
}

// The ratio is the share of the device in view, so the text shrinks as the view zooms in: 1 gives
// size 6, 0.5 gives size 3, and below a sixth the size stays at 1.
std::vector<SVG_SHAPE> make_svg_corner_labels(const PLEK::UI_DEVICE_BOX& box, float ratio)
{
  PLEK_ASSERT(ratio >= 0.0f && ratio <= 1.0f);
  const float size = std::max(1.0f, 6.0f * ratio);
  const std::string style = safe_format("font-size:{:.6f}", size);
  std::vector<SVG_SHAPE> out;
  // y grows upwards until the mapper mirrors it, so subtracting the whole part of the font size
  // puts this label below the box: with ly 10 and size 3 it lands at 7.
  out.push_back(SVG::LABEL{float(box.lx()), float(box.ly()) - float(int(size)),
                           safe_format("({},{})", box.lx(), box.ly()), style});
  // The far corner is labelled only when the box spans more than one column and more than one row;
  // otherwise the product is 0 and the first label stands alone.
  if (int(box.hx() - box.lx()) * int(box.hy() - box.ly()) != 0)
    out.push_back(SVG::LABEL{float(box.hx()), float(box.hy() + 1), safe_format("({},{})", box.hx(), box.hy()), style});
  return out;
}

// Stacks the entries upwards from y 0 at the right edge of the device. Ten entries on a height of
// 30 get size 3 and step 3. The lower limit of 2 keeps text readable, so 100 entries on that
// height reach up to y 198, above the device; write_svg enlarges the shown part for this.
std::vector<SVG_SHAPE> make_svg_legend_shapes(const std::vector<SVG_LEGEND_ENTRY>& legend, int16_t width,
                                              int16_t height)
{
  std::vector<SVG_SHAPE> out;
  if (legend.empty()) return out;
  const float size = std::clamp(float(height) / float(legend.size()), 2.0f, 6.0f);
  const float step = std::ceil(size);
  // As with the line markers, the string closes the style attribute and opens a second one, here
  // font-size. legend_text_extent searches for exactly this spelling to get the size back.
  for (size_t i = 0; i < legend.size(); ++i)
    out.push_back(SVG::LEGEND_TEXT{float(width), float(i) * step, legend[i].text,
                                   safe_format("fill:{}\" font-size=\"{}", format_svg_colour(legend[i].color), size)});
  return out;
}

// Opens room for the IO columns by moving everything right of each one by 13 units. With columns
// 10 and 50, x 10 stays, 11 becomes 24 and 51 becomes 77. The left edge of an IO column therefore
// stays while its right edge moves, which widens the column itself. Running it twice on a canvas
// would shift the shapes twice.
void insert_io_column_gaps(SVG_CANVAS& canvas, const std::vector<int32_t>& io_columns)
{
  auto shift = [&](float& x) {
    float moved = 0;
    for (int32_t c : io_columns) {
      // Stopping at the first column not passed relies on io_columns being in ascending order. The
      // comparison uses the unshifted x, since `moved` is added only after the loop.
      if (!(x > float(c))) break;
      moved += k_io_column_width;
    }
    x += moved;
  };
  for (SVG_SHAPE& shape : canvas.shapes)
    std::visit(
        [&](auto& s) {
          using T = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<T, SVG::BOX> || std::is_same_v<T, SVG::LINE> || std::is_same_v<T, SVG::ATOM>) {
            shift(s.x0);
            shift(s.x1);
          } else {
            shift(s.x);
          }
        },
        shape);
  // The view and device boxes move with the shapes; otherwise write_svg would crop and scale to
  // the width without gaps.
  shift(canvas.view_box.x0);
  shift(canvas.view_box.x1);
  shift(canvas.device_box.x0);
  shift(canvas.device_box.x1);
}

// The order in which shapes are appended is the order in which they are painted, so later steps
// cover earlier ones. All positions stay in plain device coordinates until the gaps are inserted
// at the very end.
SVG_CANVAS layout_svg_canvas(const DRAW_STATE& state, const SVG_SCENE& scene, const SVG_OCCUPANCY* occupancy)
{
  const DEVICE_DESCRIPTION& device = state.device;
  const int16_t width = device.width, height = device.height;
  // 1. The part to show.
  PLEK::UI_DEVICE_BOX view = scene.view_region;
  // Cuts the requested view down to the device's own region. If the result is not valid or reaches
  // outside the device, the whole device is shown instead.
  if (device.region.is_valid())
    view = PLEK::UI_DEVICE_BOX(std::max(view.lx(), device.region.lx()), std::max(view.ly(), device.region.ly()),
                               std::min(view.hx(), device.region.hx()), std::min(view.hy(), device.region.hy()));
  auto inside = [&](int16_t x, int16_t y) { return x >= 0 && y >= 0 && x <= width && y <= height; };
  if (!view.is_valid() || !inside(view.lx(), view.ly()) || !inside(view.hx(), view.hy()))
    view = PLEK::UI_DEVICE_BOX(0, 0, width, height);

  SVG_CANVAS canvas;
  // 2. The device grid.
  canvas.shapes = make_device_grid_shapes(device, scene.cell_colors, occupancy);
  for (const SVG_ATOM_MARK& a : scene.atoms)
    canvas.shapes.push_back(SVG::ATOM{a.x0, a.y0, a.x1, a.y1,
                                      safe_format("fill:{};stroke:rgb(64, 64, 64);stroke-width:0.02",
                                                  format_svg_colour(a.color)),
                                      a.name});
  // 3, 4. Outlined, then filled boxes.
  for (const auto* set : {&scene.region_boxes, &scene.filled_boxes}) {
    // The address tells which of the two sets is being handled. Sorting the shapes afterwards
    // makes the document independent of the order in which the sets are walked.
    const bool filled = set == &scene.filled_boxes;
    std::vector<SVG::BOX> boxes;
    for (const UI::REGION& r : *set) boxes.push_back(make_svg_box_shape(r.box, r.color, filled));
    std::sort(boxes.begin(), boxes.end());
    canvas.shapes.insert(canvas.shapes.end(), boxes.begin(), boxes.end());
  }
  // 5. Lines, each segment once; a segment of no length is not drawn.
  std::vector<SVG::LINE> lines;
  for (const std::vector<SVG_SEGMENT>& polyline : scene.lines)
    for (const SVG_SEGMENT& s : polyline)
      if (s.x0 != s.x1 || s.y0 != s.y1) lines.push_back(make_svg_line_shape(s));
  // The same segment may come from several items; sorting and removing equals draws it once and
  // gives a stable order.
  sort_unique(lines);
  canvas.shapes.insert(canvas.shapes.end(), lines.begin(), lines.end());
  // 6. Corner labels, sized by the share of the device shown.
  const float device_area = float(width) * float(height);
  // A view of the whole device gives 1. The clamp keeps the value within what
  // make_svg_corner_labels asserts, and a device without area takes 1 instead of dividing by zero.
  const float ratio = device_area > 0 ? std::clamp(float(view.hx() - view.lx()) * float(view.hy() - view.ly()) /
                                                       device_area,
                                                   0.0f, 1.0f)
                                      : 1.0f;
  std::vector<SVG::LABEL> labels;
  // std::get cannot throw here, because make_svg_corner_labels returns nothing but labels.
  for (const PLEK::UI_DEVICE_BOX& box : scene.labelled_boxes)
    for (SVG_SHAPE& shape : make_svg_corner_labels(box, ratio)) labels.push_back(std::get<SVG::LABEL>(shape));
  std::sort(labels.begin(), labels.end());
  canvas.shapes.insert(canvas.shapes.end(), labels.begin(), labels.end());
  // 7. The legend right of the device.
  for (SVG_SHAPE& shape : make_svg_legend_shapes(scene.legend, width, height)) canvas.shapes.push_back(std::move(shape));
  // 8, 9.
  canvas.view_box = {float(view.lx()), float(view.ly()), float(view.hx()), float(view.hy())};
  canvas.device_box = {0, 0, float(width), float(height)};
  // Must stay last: it moves every shape present and both boxes, and a shape added after it would
  // miss the gaps.
  insert_io_column_gaps(canvas, device.io_columns);
  return canvas;
}

// Divides a cell into 6 columns and 10 rows and returns slot n, shrunk by the inset on each side
// so neighbours do not touch. For n 13 that is column 1, row 2: y + 0.22 to y + 0.28. Rows wrap,
// so 60 shares the slot of 0. A negative n takes nearly the whole cell. Colour and name are left
// empty for the caller.
SVG_ATOM_MARK atom_mark_box(int x, int y, int n)
{
  constexpr float inset = 0.02f;
  if (n < 0) return {float(x) + 0.1f, float(y) + 0.1f, float(x) + 0.9f, float(y) + 0.9f, 0, {}};
  const float column = float(n % 6), row = float(n / 6 % 10);
  return {float(x) + column / 6 + inset, float(y) + row / 10 + inset, float(x) + (column + 1) / 6 - inset,
          float(y) + (row + 1) / 10 - inset, 0, {}};
}

std::string svg_escape_text(const std::string& text)
{
  std::string out;
  out.reserve(text.size());
  // Works byte by byte. Bytes of 0x80 and above, as in UTF-8 sequences, pass unchanged because the
  // control character test compares them as unsigned; as signed values they would be negative and
  // turn into spaces.
  for (char c : text) switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      // Control characters other than tab and line break are not allowed in XML 1.0.
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
        out += ' ';
      else
        out += c;
    }
  return out;
}

// Estimates the rectangle a legend text takes, in the mirrored coordinates of the finished
// picture, where y grows downwards. Ten characters at size 3 count as 19.5 wide. The length is in
// bytes, so text with multi-byte characters is estimated wider.
SVG_FLOAT_BOX legend_text_extent(const SVG::LEGEND_TEXT& text, float device_height)
{
  // The font size is the one the legend's style gives its text element.
  constexpr std::string_view key = "font-size=\"";
  // Stays in force when the style has no font-size or the number does not parse, since from_chars
  // leaves its target alone on failure. It equals the largest size the legend uses.
  float size = 6;
  if (const size_t at = text.style.find(key); at != std::string::npos) {
    const char* first = text.style.data() + at + key.size();
    std::from_chars(first, text.style.data() + text.style.size(), size);
  }
  // Generous metrics of a sans-serif face: ascent one size, descent 0.3 of
  // it, 0.65 of it per character.
  const float baseline = device_height - text.y;
  return {text.x, baseline - size, text.x + 0.65f * size * float(text.text.size()), baseline + 0.3f * size};
}

// Walks the shapes several times: to size the shown part, to register the extents, to draw the
// geometry, and to write the texts. The extents have to be complete before anything is drawn,
// because the mapper fixes its scale at the first shape it maps.
std::string write_svg(const SVG_CANVAS& canvas)
{
  namespace bg = boost::geometry;
  using POINT = bg::model::d2::point_xy<double>;
  using BOX = bg::model::box<POINT>;
  using SEGMENT = bg::model::segment<POINT>;

  // The longest legend text widens the view: a view from 0 to 100 with a longest text of 10
  // characters is shown 130 units wide.
  size_t longest = 0;
  bool arrows = false;
  for (const SVG_SHAPE& shape : canvas.shapes) {
    if (const auto* t = std::get_if<SVG::LEGEND_TEXT>(&shape)) longest = std::max(longest, t->text.size());
    if (const auto* l = std::get_if<SVG::LINE>(&shape)) arrows = arrows || l->arrow > 0;
  }
  const SVG_FLOAT_BOX& view = canvas.view_box;
  const SVG_FLOAT_BOX& device = canvas.device_box;
  // The shown part, mirrored in y, widened by 3 units per character of the
  // longest legend text, and grown further where a legend text would still
  // reach outside it (a wide text, the descent of the lowest one, the rows
  // of a long legend above the device), so that no legend text is clipped.
  SVG_FLOAT_BOX shown{view.x0, device.y1 - view.y1, view.x0 + float(int64_t(view.x1 - view.x0) + int64_t(3 * longest)),
                      device.y1 - view.y0};
  for (const SVG_SHAPE& shape : canvas.shapes)
    if (const auto* t = std::get_if<SVG::LEGEND_TEXT>(&shape)) {
      const SVG_FLOAT_BOX text = legend_text_extent(*t, device.y1);
      shown = {std::min(shown.x0, text.x0), std::min(shown.y0, text.y0), std::max(shown.x1, text.x1),
               std::max(shown.y1, text.y1)};
    }
  const std::string header =
      safe_format("viewBox=\"{} {} {} {}\" width=\"100%\" height=\"100%\"", shown.x0, shown.y0,
                  int64_t(std::ceil(shown.x1 - shown.x0)), shown.y1 - shown.y0);
  for (const SVG_FLOAT_BOX* b : {&view, &device}) {
    PLEK::UI_BOX box(b->x0, b->y0, b->x1, b->y1);
    (void)box.extent(0);
    (void)box.extent(1);
  }

  std::ostringstream stream;
  {
    // The mapper writes the opening svg tag when constructed and the closing one when destroyed.
    // The enclosing block therefore has to end before the stream is read, and whatever is written
    // to the stream directly has to come inside it.
    bg::svg_mapper<POINT> mapper(stream, double(device.x1 - device.x0), double(device.y1 - device.y0), header);
    if (arrows)
      for (int i = 1; i <= 4; ++i)
        stream << "\n<marker id=\"arrow" << i
               << "\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"" << i << "\" markerHeight=\"" << i
               << "\" orient=\"auto-start-reverse\">\n<path d=\"M 0 0 L 10 5 L 0 10 z\" /> </marker>\n";
    // The mapper's own transformation, kept here too for the atoms, which it
    // cannot write with their names.
    BOX bounds;
    // Starts from an inverted, empty box, so the first expand takes over the extent of the first
    // shape.
    bg::assign_inverse(bounds);
    // Feeds the mapper and `bounds` the same geometry, so that the atoms' transformation matches
    // the mapper's. Labels and legend texts are not added, so they do not change the scale.
    auto add = [&](const auto& geometry) {
      mapper.add(geometry);
      bg::expand(bounds, bg::return_envelope<BOX>(geometry));
    };
    for (const SVG_SHAPE& shape : canvas.shapes) {
      if (const auto* b = std::get_if<SVG::BOX>(&shape))
        add(BOX(POINT(b->x0, b->y0), POINT(b->x1, b->y1)));
      else if (const auto* l = std::get_if<SVG::LINE>(&shape))
        add(SEGMENT(POINT(l->x0, l->y0), POINT(l->x1, l->y1)));
      else if (const auto* a = std::get_if<SVG::ATOM>(&shape))
        add(BOX(POINT(a->x0, a->y0), POINT(a->x1, a->y1)));
    }
    using TRANSFORM = bg::strategy::transform::map_transformer<double, 2, 2, true, true>;
    std::optional<TRANSFORM> transform;
    for (const SVG_SHAPE& shape : canvas.shapes) {
      if (const auto* b = std::get_if<SVG::BOX>(&shape)) {
        mapper.map(BOX(POINT(b->x0, b->y0), POINT(b->x1, b->y1)), b->style);
      } else if (const auto* l = std::get_if<SVG::LINE>(&shape)) {
        mapper.map(SEGMENT(POINT(l->x0, l->y0), POINT(l->x1, l->y1)), l->style);
      } else if (const auto* a = std::get_if<SVG::ATOM>(&shape)) {
        // Built at the first atom from the completed bounds, with the same output size as the
        // mapper, then reused for the others. The atoms thus line up with the boxes and lines that
        // the mapper places.
        if (!transform) transform.emplace(bounds, double(device.x1 - device.x0), double(device.y1 - device.y0));
        BOX mapped;
        bg::transform(BOX(POINT(a->x0, a->y0), POINT(a->x1, a->y1)), mapped, *transform);
        const POINT& lo = mapped.min_corner();
        const POINT& hi = mapped.max_corner();
        stream << "<rect class=\"node\" x=\"" << lo.x() << "\" y=\"" << lo.y() << "\" width=\"" << hi.x() - lo.x()
               << "\" height=\"" << hi.y() - lo.y() << "\" style=\"" << a->style << "\"><title>"
               << svg_escape_text(a->name) << "</title></rect>" << std::endl;
      }
    }
    // Texts get a pass of their own after all geometry, so no box or line covers them. They are
    // escaped here because the mapper writes text as it is given.
    for (const SVG_SHAPE& shape : canvas.shapes) {
      if (const auto* t = std::get_if<SVG::LABEL>(&shape))
        mapper.text(POINT(t->x, t->y), svg_escape_text(t->text), t->style);
      else if (const auto* legend = std::get_if<SVG::LEGEND_TEXT>(&shape))
        mapper.text(POINT(legend->x, legend->y), svg_escape_text(legend->text), legend->style);
    }
  }
  return stream.str();
}
