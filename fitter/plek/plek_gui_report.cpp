// The GUI view model, its JSON form, the item and group rules, and the
// compatible-region and legal-location views.
#include "plek_gui_report.h"

#include <algorithm>
#include <tcl.h>

#include "dev/dev.h"
#include "dev/dev_symbols.h"
#include "gen/gen.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_tcl.h"
#include "plek_symbols.h"
#include "plek_utils.h"

namespace PLEK {

namespace {

// Gives the GUI view model its ordering and JSON form, and builds items and groups from device
// boxes, cells, nodes and text. The comparison functions let lists of geometry be sorted so that
// equal entries become neighbours and can be dropped, which merging items depends on. The to_json
// overloads nest: a group writes its items, and an item its info, actions and geometry. Device
// boxes count their upper corner as inside, whereas drawn boxes end at an edge, so converting one
// to the other usually adds 1. The two views at the end combine these builders with Tcl commands
// that the user can run from an item.
std::weak_ordering compare_float(float a, float b)
{
  if (a < b) return std::weak_ordering::less;
  if (b < a) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// x decides first and y breaks ties, so sorted points run column by column.
std::weak_ordering compare_point(const UI_POINT& a, const UI_POINT& b)
{
  if (auto c = compare_float(a.x, b.x); c != 0) return c;
  return compare_float(a.y, b.y);
}

nlohmann::json point_json(const UI_POINT& p) { return nlohmann::json::array({double(p.x), double(p.y)}); }

// Lexicographic: the first differing element decides, and if one list is the start of the other,
// the shorter comes first, so {1, 2} precedes {1, 2, 0}.
template <class T, class CMP>
std::weak_ordering compare_lists(const std::vector<T>& a, const std::vector<T>& b, CMP cmp)
{
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (auto c = cmp(a[i], b[i]); c != 0) return c;
  return a.size() <=> b.size();
}

}  // namespace

std::weak_ordering compare_geometry(const UI_GEOMETRY& a, const UI_GEOMETRY& b)
{
  // Shapes of different kinds are ordered by their position in the variant: box, point, line,
  // text. The case numbers here and in to_json follow that order, so reordering the alternatives
  // means changing both.
  if (a.index() != b.index()) return a.index() <=> b.index();
  switch (a.index()) {
  case 0: {
    const UI_BOX& x = std::get<0>(a);
    const UI_BOX& y = std::get<0>(b);
    if (auto c = compare_point(x.min_point(), y.min_point()); c != 0) return c;
    return compare_point(x.max_point(), y.max_point());
  }
  case 1:
    return compare_point(std::get<1>(a), std::get<1>(b));
  case 2: {
    const UI_LINE& x = std::get<2>(a);
    const UI_LINE& y = std::get<2>(b);
    if (auto c = compare_point(x.from, y.from); c != 0) return c;
    if (auto c = compare_point(x.to, y.to); c != 0) return c;
    // Two lines with the same ends but different arrows are distinct, so neither counts as a
    // repeat of the other.
    return x.arrow <=> y.arrow;
  }
  default:
    return std::get<3>(a).compare(std::get<3>(b)) <=> 0;
  }
}

bool geometry_less(const UI_GEOMETRY& a, const UI_GEOMETRY& b) { return compare_geometry(a, b) < 0; }

// Compares the cheap name first and the lists only on a tie, then the colour last. Two items are
// equivalent only if name, geometry, info, actions and colour all agree.
std::weak_ordering operator<=>(const UI_ITEM& a, const UI_ITEM& b)
{
  if (auto c = a.name <=> b.name; c != 0) return c;
  if (auto c = compare_lists(a.data, b.data, compare_geometry); c != 0) return c;
  if (auto c = compare_lists(a.info, b.info, [](const UI_INFO& x, const UI_INFO& y) { return x <=> y; }); c != 0)
    return c;
  if (auto c = compare_lists(a.actions, b.actions, [](const UI_ACTION& x, const UI_ACTION& y) { return x <=> y; });
      c != 0)
    return c;
  return a.color <=> b.color;
}

// The shape's variant index is written beside its value, because the value alone is ambiguous to a
// reader. A point at (3,4) becomes index 1 with variant [3.0, 4.0].
void to_json(nlohmann::json& j, const UI_GEOMETRY& g)
{
  nlohmann::json variant;
  switch (g.index()) {
  case 0:
    variant = nlohmann::json::array({point_json(std::get<0>(g).min_point()), point_json(std::get<0>(g).max_point())});
    break;
  case 1:
    variant = point_json(std::get<1>(g));
    break;
  case 2: {
    const UI_LINE& line = std::get<2>(g);
    variant = nlohmann::json::array({point_json(line.from), point_json(line.to), int(line.arrow)});
    break;
  }
  default:
    variant = std::get<3>(g);
  }
  j = nlohmann::json{{"index", static_cast<unsigned>(g.index())}, {"variant", std::move(variant)}};
}

void to_json(nlohmann::json& j, const UI_INFO& row) { j = nlohmann::json{{"attribute", row.first}, {"value", row.second}}; }

void to_json(nlohmann::json& j, const UI_ACTION& action)
{
  j = nlohmann::json{{"command", action.command}, {"description", action.description}};
}

namespace {

template <class T>
nlohmann::json list_json(const std::vector<T>& list)
{
  // Begins as an explicit array so that an empty list is written as [] and not as null.
  nlohmann::json out = nlohmann::json::array();
  for (const T& element : list) {
    nlohmann::json value;
    to_json(value, element);
    out.push_back(std::move(value));
  }
  return out;
}

}  // namespace

void to_json(nlohmann::json& j, const UI_ITEM& item)
{
  j = nlohmann::json{{"name", item.name},
                     {"info", list_json(item.info)},
                     {"actions", list_json(item.actions)},
                     {"color", static_cast<uint32_t>(item.color)},
                     {"data", list_json(item.data)}};
}

void to_json(nlohmann::json& j, const UI_PROPERTY& property)
{
  j = nlohmann::json{{"type", property.type},
                     {"color", static_cast<uint32_t>(property.color)},
                     {"show_by_default", property.show_by_default},
                     {"can_toggle", property.can_toggle}};
}

void to_json(nlohmann::json& j, const UI_GROUP& group)
{
  nlohmann::json property;
  to_json(property, group.property);
  j = nlohmann::json{
      {"name", group.name}, {"property", std::move(property)}, {"items", list_json(group.items)}, {"info", list_json(group.info)}};
}

}  // namespace PLEK

using PLEK::UI_BOX;
using PLEK::UI_DEVICE_BOX;
using PLEK::UI_DEVICE_POINT;
using PLEK::UI_GROUP;
using PLEK::UI_ITEM;

namespace {

// Labels print the inclusive device corners, so they can differ by 1 from the box that is drawn.
std::string box_text(const UI_DEVICE_BOX& box) { return format_xy_box({{box.lx(), box.ly()}, {box.hx(), box.hy()}}); }
std::string point_text(UI_DEVICE_POINT p) { return format_xy({p.x, p.y}); }

UI_BOX float_box(float x1, float y1, float x2, float y2) { return UI_BOX(x1, y1, x2, y2); }

}  // namespace

// ------------------------------------------------------------------ item rules

UI_ITEM to_region_item(const UI_DEVICE_BOX& box, QRgb color)
{
  UI_ITEM item;
  item.name = safe_format("Region {}", box_text(box));
  // The upper corner is a tile inside the region, so 1 is added to reach its far edge: the box
  // (2,3) to (4,5) is drawn up to (5,6) and covers three by three tiles.
  item.data.emplace_back(float_box(box.lx(), box.ly(), float(box.hx()) + 1, float(box.hy()) + 1));
  item.info.push_back({"Region", box_text(box)});
  item.color = color;
  return item;
}

UI_ITEM to_cell_item(UI_DEVICE_POINT cell, QRgb color)
{
  UI_ITEM item;
  item.name = safe_format("Cell {}", point_text(cell));
  item.data.emplace_back(PLEK::UI_POINT{float(cell.x), float(cell.y)});
  item.info.push_back({"Cell", point_text(cell)});
  item.color = color;
  return item;
}

// Named by prefix and number instead of by coordinates, which lets items in different groups share
// a number. `inclusive` says whether the upper corner is a tile to be covered, adding 1, or
// already the edge.
UI_ITEM to_counted_region_item(const UI_DEVICE_BOX& box, const std::string& prefix, size_t counter, bool inclusive,
                               QRgb color, std::vector<PLEK::UI_ACTION> actions)
{
  UI_ITEM item;
  item.name = safe_format("{} {}", prefix, counter);
  const float extra = inclusive ? 1.0f : 0.0f;
  item.data.emplace_back(float_box(box.lx(), box.ly(), float(box.hx()) + extra, float(box.hy()) + extra));
  item.info.push_back({"Region", box_text(box)});
  item.actions = std::move(actions);
  item.color = color;
  return item;
}

// ------------------------------------------------------------------ group rules

UI_GROUP make_cell_group(const std::vector<UI_DEVICE_POINT>& cells, QRgb color, std::string name)
{
  // The group's own colour stays 0, since each item brings the colour it is drawn in.
  UI_GROUP group{std::move(name), {PLEK::UI_LAYER_POINTS, 0, true, true}, {}, {}};
  for (UI_DEVICE_POINT cell : cells) group.items.push_back(to_cell_item(cell, color));
  return group;
}

UI_GROUP make_region_group(const std::vector<UI_DEVICE_BOX>& regions, QRgb color, std::string name)
{
  UI_GROUP group{std::move(name), {PLEK::UI_LAYER_BOXES, 0, true, true}, {}, {}};
  for (const UI_DEVICE_BOX& box : regions) group.items.push_back(to_region_item(box, color));
  return group;
}

UI_GROUP make_annotation_group(const std::string& text, QRgb color)
{
  UI_GROUP group{"Annotations", {PLEK::UI_LAYER_ANNOTATIONS, 0, true, true}, {}, {}};
  UI_ITEM item;
  item.name = text;
  // Constructed from a string, this is the text alternative of the geometry variant, the only one
  // without coordinates.
  item.data.emplace_back(text);
  item.color = color;
  group.items.push_back(std::move(item));
  return group;
}

UI_GROUP make_locations_group(const std::vector<UI_BOX>& boxes, std::string name, const PLEK::UI_PROPERTY& property)
{
  UI_GROUP group{std::move(name), property, {}, {}};
  UI_ITEM item;
  // The label calls the locations unique but just counts the boxes, so callers should pass a list
  // without repeats, such as the one from cell_boxes_of_nodes.
  item.name = safe_format("{} unique (x, y) locations", boxes.size());
  item.data = boxes_to_geometry(boxes);
  group.items.push_back(std::move(item));
  return group;
}

// ------------------------------------------------------------------ cell boxes

std::optional<UI_BOX> cell_box_of_node(const NLX_ATOM_NODE* node, const RGV_PLACE_INFO& place)
{
  const uint32_t location = node->get_location_index();
  // An index with the top bit set gives no box and is not looked up as a place block.
  if (location & 0x80000000u) return std::nullopt;
  const RGV_PLACE_BLOCK* block = place.get_place_block(location);
  if (!block) return std::nullopt;
  const float x = float(block->get_x());
  const float y = float(block->get_y());
  // Insets the box by 0.05 on each side, so a block at (3,4) spans (3.05,4.05) to (3.95,4.95) and
  // neighbouring cells stay visibly apart.
  return float_box(x + 0.05f, y + 0.05f, x + 0.95f, y + 0.95f);
}

namespace {

bool box_less(const UI_BOX& a, const UI_BOX& b)
{
  return std::tuple(a.lx(), a.ly(), a.hx(), a.hy()) < std::tuple(b.lx(), b.ly(), b.hx(), b.hy());
}

// Nodes placed in the same cell produce identical boxes, because only x and y enter into them.
// Sorting brings these together and a single box remains per cell.
std::vector<UI_BOX> sorted_unique(std::vector<UI_BOX> boxes)
{
  std::sort(boxes.begin(), boxes.end(), box_less);
  boxes.erase(std::unique(boxes.begin(), boxes.end()), boxes.end());
  return boxes;
}

}  // namespace

std::vector<UI_BOX> cell_boxes_of_nodes(const std::vector<const NLX_ATOM_NODE*>& nodes, const RGV_PLACE_INFO& place)
{
  return sorted_unique(collect_placed_boxes(nodes, place));
}

std::vector<UI_BOX> cell_boxes_of_netlist(const NLX_ATOM_NETLIST& netlist, const RGV_PLACE_INFO& place)
{
  return sorted_unique(collect_placed_boxes(netlist.cnodes(NLX_TRAVERSE_LOCAL), place));
}

std::vector<PLEK::UI_GEOMETRY> boxes_to_geometry(const std::vector<UI_BOX>& boxes)
{
  return std::vector<PLEK::UI_GEOMETRY>(boxes.begin(), boxes.end());
}

std::vector<UI_DEVICE_BOX> narrow_boxes(const std::vector<ZTL::BBOX<2, int>>& boxes)
{
  // Coordinates are cut to 16 bits without a check, so callers must pass boxes that fit within
  // -32768 to 32767.
  std::vector<UI_DEVICE_BOX> out;
  out.reserve(boxes.size());
  for (const auto& b : boxes) out.emplace_back(int16_t(b.lx()), int16_t(b.ly()), int16_t(b.hx()), int16_t(b.hy()));
  return out;
}

// The result has one entry per id in the same order, so positions in the two lists correspond.
std::vector<const NLX_ATOM_NODE*> atoms_of_ids(const NLX_ATOM_NETLIST& netlist, const std::vector<uint32_t>& ids)
{
  std::vector<const NLX_ATOM_NODE*> out;
  out.reserve(ids.size());
  for (uint32_t id : ids) out.push_back(netlist.get_atom_by_id(id));
  return out;
}

// ------------------------------------------------------------------ actions

const char* command_description(const std::string& command)
{
  // These texts are format templates. The number and order of their {} must match the arguments
  // given to describe, and a new command used there needs an entry here.
  if (command == "place_node") return "Place node {} at cell {}";
  if (command == "eco partition_relocate_origin") return "Translate partition {}'s origin to {}";
  PLEK_INTERNAL_ERROR(safe_format("Description for command {} was not found.", command).c_str());
  return "";
}

std::string tcl_command_text(const std::vector<std::string>& words)
{
  // The pointers refer to the strings in `words`, which must stay unchanged until Tcl_Merge has
  // returned.
  std::vector<const char*> argv;
  argv.reserve(words.size());
  for (const std::string& w : words) argv.push_back(w.c_str());
  // Tcl_Merge quotes words where needed, so a node named q[0] or one with a space stays a single
  // word when the command is run. Tcl allocates the result, so it is copied and then released with
  // Tcl_Free.
  char* merged = Tcl_Merge(int(argv.size()), argv.data());
  std::string text(merged);
  Tcl_Free(merged);
  return text;
}

namespace {

template <class... Args>
std::string describe(const std::string& command, const Args&... args)
{
  // The template is picked at run time, so a mismatch between its placeholders and the arguments
  // is not caught when compiling.
  return safe_format(fmt::string_view(command_description(command)), args...);
}

}  // namespace

// ------------------------------------------------------------------ combining items

std::vector<std::vector<UI_ITEM>> bucket_items_by_name(std::vector<UI_ITEM> items)
{
  std::vector<std::vector<UI_ITEM>> buckets;
  while (!items.empty()) {
    // A copy, not a reference: the swaps and the erase below move the item that the name came
    // from. Buckets come out starting with the name of the last item, and items within a bucket
    // may change order.
    const std::string name = items.back().name;
    // Move every item of that name to the end: scan from the front, swapping
    // a match with the nearest item from the end whose name differs.
    size_t end = items.size();
    size_t i = 0;
    while (i < end) {
      if (items[i].name != name) {
        ++i;
        continue;
      }
      while (end > i && items[end - 1].name == name) --end;
      if (end <= i) break;
      // Example with names a, b, a: the last a is already in place, so the first a is swapped with
      // b, giving b, a, a. The tail {a, a} becomes the first bucket and b alone the second.
      std::swap(items[i], items[end - 1]);
      --end;
      ++i;
    }
    // The last item had this name, so the tail holds at least one item. Each pass therefore
    // shrinks the list, and no bucket is empty, as merge_items requires.
    size_t first = items.size();
    while (first > 0 && items[first - 1].name == name) --first;
    buckets.emplace_back(std::make_move_iterator(items.begin() + std::ptrdiff_t(first)),
                         std::make_move_iterator(items.end()));
    items.erase(items.begin() + std::ptrdiff_t(first), items.end());
  }
  return buckets;
}

// Joins same-named items into one. Name and colour come from the first; the colours of the others
// are dropped, while geometry, info and actions are pooled and repeats removed.
UI_ITEM merge_items(const std::vector<UI_ITEM>& bucket)
{
  PLEK_ASSERT(!bucket.empty());
  UI_ITEM out = bucket.front();
  for (size_t i = 1; i < bucket.size(); ++i) {
    out.data.insert(out.data.end(), bucket[i].data.begin(), bucket[i].data.end());
    out.info.insert(out.info.end(), bucket[i].info.begin(), bucket[i].info.end());
    out.actions.insert(out.actions.end(), bucket[i].actions.begin(), bucket[i].actions.end());
  }
  // Sorting must precede each std::unique, which compares neighbours only. It also makes the order
  // of rows and actions independent of the order in the bucket.
  std::sort(out.data.begin(), out.data.end(), PLEK::geometry_less);
  out.data.erase(std::unique(out.data.begin(), out.data.end()), out.data.end());
  std::sort(out.info.begin(), out.info.end());
  out.info.erase(std::unique(out.info.begin(), out.info.end()), out.info.end());
  std::sort(out.actions.begin(), out.actions.end());
  out.actions.erase(std::unique(out.actions.begin(), out.actions.end()), out.actions.end());
  return out;
}

// ------------------------------------------------------------------ document group rules

UI_GROUP make_user_pinfold_group(const PLEK_USER_REGION& region)
{
  return make_region_group(narrow_boxes(region.rectangles), qRgb(0, 0, 255),
                           safe_format("Pinfold Regions (User)/{}", region.name));
}

void add_clock_groups(nlohmann::json& document, const std::string& prefix, const std::array<UI_GROUP, 3>& groups)
{
  // Here "groups" is an object keyed by name, and missing keys are created on access; it must not
  // already be an array, as string keys fail on one. Calling again with the same prefix appends to
  // the list instead of replacing it.
  nlohmann::json& list = document["groups"][safe_format("{}clocks", prefix)];
  for (const UI_GROUP& group : groups) {
    nlohmann::json value;
    PLEK::to_json(value, group);
    list.push_back(std::move(value));
  }
}

std::string element_name_text(uint16_t element)
{
  // Valid elements run from 1 to just below the generic element's number.
  if (element == 0 || element >= pvy_get_generic_dev_element_enum())
    PLEK_INTERNAL_ERROR(safe_printf("Invalid element %d", int(element)).c_str());
  return plek_typed_symbol<ZSYM_NS_DEV_ELEMENT>(pvy_enum_to_symbol(element)).cname();
}

// ------------------------------------------------------------------ views

namespace UI {

size_t REGION_HASH::operator()(const REGION& r) const
{
  // Packs the four corners into 16 bits each. Going through uint16_t first matters for negative
  // values: -1 becomes 0xFFFF, whereas direct widening would set the upper bits too and overwrite
  // the other fields.
  const uint64_t key = (uint64_t(uint16_t(r.box.lx())) << 48) | (uint64_t(uint16_t(r.box.ly())) << 32) |
                       (uint64_t(uint16_t(r.box.hx())) << 16) | uint64_t(uint16_t(r.box.hy()));
  // The multiplication spreads the colour over the upper bits, so that it does not merely disturb
  // the low bits of the corners' hash.
  return std::hash<uint64_t>()(key) ^ (std::hash<uint32_t>()(r.color) * 0x9e3779b97f4a7c15ull);
}

size_t CELL_HASH::operator()(const CELL& c) const
{
  // x and y fill the upper 32 bits and the colour the lower 32, so the same location in two
  // colours gives two different keys.
  const uint64_t key = (uint64_t(uint16_t(c.location.x)) << 48) | (uint64_t(uint16_t(c.location.y)) << 32) | c.color;
  return std::hash<uint64_t>()(key);
}

std::array<UI_GROUP, 2> report_compatible_regions(const std::vector<UI_DEVICE_BOX>& candidates, double zipper_column,
                                                  const std::string& partition, const UI_DEVICE_BOX& current,
                                                  const NLX_ATOM_NETLIST& netlist, const RGV_PLACE_INFO& place)
{
  // Computes the boxes of the placed nodes once for the whole netlist and leaves the rest to the
  // overload below, which needs neither netlist nor place info.
  GEN_PROFILER profile(PLEK_TAG, "report_compatible_regions");
  return report_compatible_regions(candidates, zipper_column, partition, current,
                                   cell_boxes_of_netlist(netlist, place));
}

std::array<UI_GROUP, 2> report_compatible_regions(const std::vector<UI_DEVICE_BOX>& candidates, double zipper_column,
                                                  const std::string& partition, const UI_DEVICE_BOX& current,
                                                  const std::vector<UI_BOX>& placed)
{
  // The two groups run in parallel: entry i of each describes candidate i, and both are named with
  // the same counter, so a region can be matched to its what-if placement.
  std::array<UI_GROUP, 2> out;
  out[0].name = safe_format("{} Partition Compatible Regions", partition);
  out[0].property = {PLEK::UI_LAYER_BOXES, 0, true, true};
  out[1].name = safe_format("What-if Placement for Partition {}", partition);
  out[1].property = {PLEK::UI_LAYER_PLACEMENT, 0, false, true};
  const double m = zipper_column;
  size_t counter = 0;
  for (const UI_DEVICE_BOX& c : candidates) {
    const std::string origin = format_xy({c.lx(), c.ly()});
    // The command takes the origin as two separate words, x and y, while the description shows it
    // as one formatted location.
    PLEK::UI_ACTION action{
        tcl_command_text({"eco", "partition_relocate_origin", partition, std::to_string(c.lx()), std::to_string(c.ly())}),
        describe("eco partition_relocate_origin", partition, origin)};
    out[0].items.push_back(to_counted_region_item(c, "Region", counter, true, 0, {std::move(action)}));

    // True if candidate and current region lie wholly on the same side of the zipper column. A
    // region that straddles the column fails both tests, so its placement is mirrored.
    const bool same_side = (double(c.lx()) >= m && double(current.lx()) >= m) ||
                           (double(c.hx()) <= m && double(current.hx()) <= m);
    UI_ITEM what_if;
    what_if.name = safe_format("Region {}", counter);
    const float dy = float(c.ly()) - float(current.ly());
    for (const UI_BOX& b : placed) {
      float x1, x2;
      if (same_side) {
        // Example with the column at 50 and the current region spanning x 10 to 19: for a
        // candidate starting at 30 and ending at 39, a box at 12.05 to 12.95 is simply shifted to
        // 32.05 to 32.95.
        x1 = float(c.lx()) + (b.lx() - float(current.lx()));
        x2 = float(c.lx()) + (b.hx() - float(current.lx()));
      } else {
        // Across the column the placement is mirrored in x: for a candidate spanning 60 to 69, the
        // same box lands at 67.05 to 67.95. Using hx for x1 and lx for x2 keeps x1 the smaller.
        // The y shift is the same in both cases.
        x1 = float(c.lx()) + (float(current.hx()) + 1 - b.hx());
        x2 = float(c.lx()) + (float(current.hx()) + 1 - b.lx());
      }
      what_if.data.emplace_back(UI_BOX(x1, b.ly() + dy, x2, b.hy() + dy));
    }
    what_if.info.push_back({"Placed Nodes", safe_format("{} placed nodes", placed.size())});
    out[1].items.push_back(std::move(what_if));
    ++counter;
  }
  return out;
}

namespace {

// A location with an empty slack list counts as 0.0, which ranks it below positive slacks and
// above negative ones.
double worst_slack(const std::vector<double>& slacks)
{
  return slacks.empty() ? 0.0 : *std::min_element(slacks.begin(), slacks.end());
}

}  // namespace

// Builds one group of numbered regions and one of cells, each cell carrying a place_node command
// for `node_name`. Cells without an entry in `slacks` are left out, even when slacks are not
// shown.
std::array<UI_GROUP, 2> report_legal_locations(const REGION_SET& regions, const CELL_SET& cells,
                                               const SLACK_MAP& slacks, const std::string& node_name,
                                               bool show_slacks)
{
  std::array<UI_GROUP, 2> out;
  out[0].name = "Highlighted Regions";
  out[0].property = {PLEK::UI_LAYER_BOXES, 0, true, true};
  size_t counter = 0;
  for (const REGION& r : regions)
    out[0].items.push_back(to_counted_region_item(r.box, "Highlighted Region", counter++, true, r.color));

  struct ENTRY {
    UI_DEVICE_POINT location;
    std::string key;
    double worst = 0;
  };
  std::vector<ENTRY> list;
  for (const CELL& cell : cells) {
    // The location text doubles as the key into `slacks`, so the map must have been filled with
    // the same format.
    std::string key = point_text(cell.location);
    auto it = slacks.find(key);
    if (it == slacks.end()) continue;
    list.push_back({cell.location, std::move(key), worst_slack(it->second)});
  }
  auto xy_less = [](const ENTRY& a, const ENTRY& b) {
    return std::pair(a.location.x, a.location.y) < std::pair(b.location.x, b.location.y);
  };
  if (show_slacks)
    std::sort(list.begin(), list.end(), [&](const ENTRY& a, const ENTRY& b) {
      // Largest worst slack first, putting the most favourable locations at the top; ties fall
      // back to x and then y so that the order is repeatable.
      if (a.worst != b.worst) return a.worst > b.worst;
      return xy_less(a, b);
    });
  else
    std::sort(list.begin(), list.end(), xy_less);
  // The set may hold a location more than once in different colours. Such entries share a key and
  // hence a worst slack, so they are neighbours under either sort order and std::unique keeps one.
  list.erase(std::unique(list.begin(), list.end(),
                         [](const ENTRY& a, const ENTRY& b) { return a.location == b.location; }),
             list.end());

  out[1].name = "Highlighted Cells";
  out[1].property = {PLEK::UI_LAYER_BOXES, 0, true, true};
  for (const ENTRY& e : list) {
    UI_ITEM item;
    item.name = show_slacks ? safe_format("{} ({})", e.key, e.worst) : e.key;
    const float x = e.location.x, y = e.location.y;
    item.data.emplace_back(UI_BOX(x, y, x + 1, y + 1));
    item.info.push_back({"Location", safe_format("X{} Y{}", e.location.x, e.location.y)});
    if (show_slacks) {
      // The lookup cannot miss, because entries were listed only after their key had been found in
      // this map.
      const std::vector<double>& s = slacks.at(e.key);
      static constexpr const char* names[] = {"Input Setup Slack", "Input Hold Slack", "Output Setup Slack",
                                              "Output Hold Slack"};
      // Slacks are labelled by position, and a list shorter than four simply gives fewer rows.
      for (size_t i = 0; i < 4 && i < s.size(); ++i) item.info.push_back({names[i], safe_format("{}", s[i])});
    }
    item.actions.push_back({tcl_command_text({"place_node", "-name", node_name, "-location", e.key}),
                            describe("place_node", node_name, e.key)});
    // Looks for the location alone, so if it occurs in several colours, the first in the set's
    // iteration order sets the colour. A match must exist, since the entries were made from this
    // same set.
    auto found = std::find_if(cells.begin(), cells.end(), [&](const CELL& c) { return c.location == e.location; });
    PLEK_ASSERT(found != cells.end());
    item.color = found->color;
    out[1].items.push_back(std::move(item));
  }
  return out;
}

}  // namespace UI
