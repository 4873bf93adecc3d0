// The GUI view model of the floorplan: groups of items with shapes, info rows
// and right-click actions, their JSON form, the builders that fill them from
// the device and the design, and the base document every interactive report
// starts from.
//
// Coordinates are device grid units as floats: the location (x, y) is the
// point (x, y), and drawn as a box it covers (x, y)-(x + 1, y + 1). Colours
// are QRgb (0xAARRGGBB, 0 = none). The model is converted to JSON and never
// read back.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include <QtGui/qrgb.h>
#include <nlohmann/json.hpp>

#include "ztl/ztl_bbox.h"

class DEV_DIE_INFO;
class KEM_NETLIST;
class KEM_NODE;
class NLX_ATOM_NETLIST;
class NLX_ATOM_NODE;
class NLX_ATOM_OTERM;
class RGV_PLACE_BLOCK;
class RGV_PLACE_INFO;
class ZHD_DESIGN;
class ZHD_PARTITION;
struct STA_PATH;
struct STA_PATH_ARC;
namespace JIV {
struct SECTOR_SPACE_TRANSFORM;
}

namespace PLEK {

// ------------------------------------------------------------------ the model

using UI_POINT = ZTL::POINT<float>;
using UI_BOX = ZTL::BBOX<2, float, UI_SPACE>;
// Integer device boxes, corners inclusive.
using UI_DEVICE_BOX = ZTL::BBOX<2, int16_t, FIT::DEVICE_SPACE>;
using UI_DEVICE_POINT = ZTL::POINT<int16_t>;

struct UI_LINE {
  UI_POINT from;
  UI_POINT to;
  // Below 1 no arrowhead; 1 to 4 an arrowhead of that size at `to`.
  int16_t arrow = 0;
  bool operator==(const UI_LINE&) const = default;
};

// Box, point (cell marker), line, text; the index is the kind.
using UI_GEOMETRY = std::variant<UI_BOX, UI_POINT, UI_LINE, std::string>;

// One attribute/value row.
struct UI_INFO {
  std::string first;   // attribute
  std::string second;  // value
  auto operator<=>(const UI_INFO&) const = default;
};

struct UI_ACTION {
  std::string command;      // complete Tcl command line
  std::string description;  // what the user sees
  auto operator<=>(const UI_ACTION&) const = default;
};

struct UI_ITEM {
  std::string name;
  std::vector<UI_GEOMETRY> data;
  std::vector<UI_INFO> info;
  std::vector<UI_ACTION> actions;
  QRgb color = 0;
  bool operator==(const UI_ITEM&) const = default;
};

// Layer kinds.
enum UI_LAYER_KIND : int32_t {
  UI_LAYER_BOXES = 0,
  UI_LAYER_POINTS = 1,
  UI_LAYER_TIMING_PATHS = 3,
  UI_LAYER_PLACEMENT = 4,
  UI_LAYER_ANNOTATIONS = 5,
};

struct UI_PROPERTY {
  int32_t type = UI_LAYER_BOXES;
  QRgb color = 0;
  bool show_by_default = true;
  bool can_toggle = true;
  bool operator==(const UI_PROPERTY&) const = default;
};

struct UI_GROUP {
  std::string name;  // "/" separates levels
  UI_PROPERTY property;
  std::vector<UI_ITEM> items;
  std::vector<UI_INFO> info;
  bool operator==(const UI_GROUP&) const = default;
};

// Memberwise order in field order: shapes by kind first, then by value
// (box (x1, y1, x2, y2), point (x, y), line (from, to, arrow), text bytes).
std::weak_ordering compare_geometry(const UI_GEOMETRY& a, const UI_GEOMETRY& b);
bool geometry_less(const UI_GEOMETRY& a, const UI_GEOMETRY& b);
std::weak_ordering operator<=>(const UI_ITEM& a, const UI_ITEM& b);

// JSON form (keys sorted, colours unsigned, coordinates as doubles).
void to_json(nlohmann::json& j, const UI_GEOMETRY& g);
void to_json(nlohmann::json& j, const UI_INFO& row);
void to_json(nlohmann::json& j, const UI_ACTION& action);
void to_json(nlohmann::json& j, const UI_ITEM& item);
void to_json(nlohmann::json& j, const UI_PROPERTY& property);
void to_json(nlohmann::json& j, const UI_GROUP& group);

}  // namespace PLEK

// ------------------------------------------------------- item and group rules

// "Region X.. Y.. X.. Y..", one box to the far corner + 1, info ("Region", box text).
PLEK::UI_ITEM to_region_item(const PLEK::UI_DEVICE_BOX& box, QRgb color);
// "Cell X.. Y..", one point, info ("Cell", text).
PLEK::UI_ITEM to_cell_item(PLEK::UI_DEVICE_POINT cell, QRgb color);
// "{prefix} {counter}"; the box to the far corner (+ 1 when inclusive);
// info ("Region", box text).
PLEK::UI_ITEM to_counted_region_item(const PLEK::UI_DEVICE_BOX& box, const std::string& prefix, size_t counter,
                                     bool inclusive, QRgb color, std::vector<PLEK::UI_ACTION> actions = {});

PLEK::UI_GROUP make_cell_group(const std::vector<PLEK::UI_DEVICE_POINT>& cells, QRgb color, std::string name);
PLEK::UI_GROUP make_region_group(const std::vector<PLEK::UI_DEVICE_BOX>& regions, QRgb color, std::string name);
PLEK::UI_GROUP make_annotation_group(const std::string& text, QRgb color);
// One item "{n} unique (x, y) locations" holding a box per cell box.
PLEK::UI_GROUP make_locations_group(const std::vector<PLEK::UI_BOX>& boxes, std::string name,
                                    const PLEK::UI_PROPERTY& property);

// The box of a placed node's grid location inset by 0.05; none when the node
// is unplaced or sits on a routing element.
std::optional<PLEK::UI_BOX> cell_box_of_node(const NLX_ATOM_NODE* node, const RGV_PLACE_INFO& place);
// Boxes of the placed nodes, sorted (x0, y0, x1, y1) without duplicates.
std::vector<PLEK::UI_BOX> cell_boxes_of_nodes(const std::vector<const NLX_ATOM_NODE*>& nodes,
                                              const RGV_PLACE_INFO& place);
std::vector<PLEK::UI_BOX> cell_boxes_of_netlist(const NLX_ATOM_NETLIST& netlist, const RGV_PLACE_INFO& place);
// The boxes of the placed nodes of a range, in range order.
template <class RANGE>
std::vector<PLEK::UI_BOX> collect_placed_boxes(const RANGE& nodes, const RGV_PLACE_INFO& place)
{
  std::vector<PLEK::UI_BOX> out;
  for (const NLX_ATOM_NODE* node : nodes)
    if (std::optional<PLEK::UI_BOX> box = cell_box_of_node(node, place)) out.push_back(*box);
  return out;
}

std::vector<PLEK::UI_GEOMETRY> boxes_to_geometry(const std::vector<PLEK::UI_BOX>& boxes);
// Each coordinate keeps its low 16 bits.
std::vector<PLEK::UI_DEVICE_BOX> narrow_boxes(const std::vector<ZTL::BBOX<2, int>>& boxes);
std::vector<const NLX_ATOM_NODE*> atoms_of_ids(const NLX_ATOM_NETLIST& netlist, const std::vector<uint32_t>& ids);

// The description template of an action's command ("Place node {} at cell
// {}"); an unknown command is an internal error.
const char* command_description(const std::string& command);
// A command line built from words, each quoted as a Tcl list element, so
// that names pass through as data.
std::string tcl_command_text(const std::vector<std::string>& words);

// Items of equal name gathered into buckets; merged into one item each.
std::vector<std::vector<PLEK::UI_ITEM>> bucket_items_by_name(std::vector<PLEK::UI_ITEM> items);
PLEK::UI_ITEM merge_items(const std::vector<PLEK::UI_ITEM>& bucket);

// A user pinfold region: its name and its rectangles (inclusive).
struct PLEK_USER_REGION {
  std::string name;
  std::vector<ZTL::BBOX<2, int>> rectangles;
};
// "Pinfold Regions (User)/{name}", its rectangles in blue.
PLEK::UI_GROUP make_user_pinfold_group(const PLEK_USER_REGION& region);
// Appends the three groups to "groups" / "{prefix}clocks".
void add_clock_groups(nlohmann::json& document, const std::string& prefix, const std::array<PLEK::UI_GROUP, 3>& groups);

// The device symbol name of an element kind; 0 or beyond the kinds is an
// internal error.
std::string element_name_text(uint16_t element);

// -------------------------------------------- compatible-region and legal-location views

namespace UI {

struct REGION {
  PLEK::UI_DEVICE_BOX box;
  QRgb color = 0;
  bool operator==(const REGION& o) const { return box == o.box && color == o.color; }
};
struct CELL {
  PLEK::UI_DEVICE_POINT location;
  QRgb color = 0;
  bool operator==(const CELL& o) const { return location == o.location && color == o.color; }
};
struct REGION_HASH {
  size_t operator()(const REGION& r) const;
};
struct CELL_HASH {
  size_t operator()(const CELL& c) const;
};
using REGION_SET = std::unordered_set<REGION, REGION_HASH>;
using CELL_SET = std::unordered_set<CELL, CELL_HASH>;
// "X{} Y{}" -> (input setup, input hold, output setup, output hold) in ns.
using SLACK_MAP = std::unordered_map<std::string, std::vector<double>>;

// [0] "{name} Partition Compatible Regions" with the relocation action per
// region, [1] "What-if Placement for Partition {name}".
std::array<PLEK::UI_GROUP, 2> report_compatible_regions(const std::vector<PLEK::UI_DEVICE_BOX>& candidates,
                                                        double zipper_column, const std::string& partition,
                                                        const PLEK::UI_DEVICE_BOX& current,
                                                        const NLX_ATOM_NETLIST& netlist, const RGV_PLACE_INFO& place);
// The same from the partition's placed boxes.
std::array<PLEK::UI_GROUP, 2> report_compatible_regions(const std::vector<PLEK::UI_DEVICE_BOX>& candidates,
                                                        double zipper_column, const std::string& partition,
                                                        const PLEK::UI_DEVICE_BOX& current,
                                                        const std::vector<PLEK::UI_BOX>& placed);
// [0] "Highlighted Regions", [1] "Highlighted Cells" with a place_node action per cell.
std::array<PLEK::UI_GROUP, 2> report_legal_locations(const REGION_SET& regions, const CELL_SET& cells,
                                                     const SLACK_MAP& slacks, const std::string& node_name,
                                                     bool show_slacks);

}  // namespace UI

// ---------------------------------------------------------- device description

struct DEVICE_CELL {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  uint16_t element = 0;  // 0: no block there
};

// The device record of a drawing (DRAW_DEVICE): the grid [x][y], the IO
// columns, the size and the region the device drawing command chose.
struct DEVICE_DESCRIPTION {
  std::vector<std::vector<DEVICE_CELL>> cells;  // column x, then y
  std::vector<int32_t> io_columns;
  int16_t width = 0;
  int16_t height = 0;
  PLEK::UI_DEVICE_BOX region;  // empty
};

using DRAW_DEVICE = DEVICE_DESCRIPTION;

DEVICE_DESCRIPTION collect_device_cells(const RGV_PLACE_INFO& place, const DEV_DIE_INFO& die);
// The top-level block at (x, y) with the lowest z; null when none.
const RGV_PLACE_BLOCK* place_block_at(const RGV_PLACE_INFO& place, int16_t x, int16_t y);

// ------------------------------------------------------------ drawing state

// The drawing state of the floorplan drawing commands: the device they draw
// on and the groups they have added. It is made for the current device on
// first use (and again when the device changes).
struct DRAW_STATE {
  DEVICE_DESCRIPTION device;
  std::vector<PLEK::UI_GROUP> groups;
  std::string current_group_name;
  std::string part;  // the device the description was made from
};
// The state for the current device, made when missing; null when no device
// is current.
DRAW_STATE* ensure_draw_state();
// The state; an internal error when none exists.
DRAW_STATE& get_draw_state();
bool is_draw_state_loaded();
void reset_draw_state();
// Installs the given state whole (groups, group name and region included).
void set_draw_state(DRAW_STATE&& state);
// A fresh state for the current device (none without one): what loading a
// design starts from.
void install_fresh_draw_state();

// ------------------------------------------------------------ standing layers

// Option id of a partition's colour.
inline constexpr int PLEK_PARTITION_COLOR_OPTION = 1995;
// The colour option of a partition; none when it has none set.
using PARTITION_COLOR_FN = std::function<std::optional<int32_t>(const ZHD_PARTITION&)>;

// One "Placement/Partition {}" layer per partition of the design.
std::vector<PLEK::UI_GROUP> get_partition_placement_groups(const RGV_PLACE_INFO& place, const ZHD_DESIGN& design,
                                                           const PARTITION_COLOR_FN& color = {});

// The signals the layers are built for: the driving output term, its name
// and the regions its clock network reaches.
struct GLOBAL_SIGNAL_LAYER_INPUT {
  const NLX_ATOM_OTERM* oterm = nullptr;
  std::vector<ZTL::BBOX<2, int>> regions;
};
// Region, Fanout and Source layers of each global signal.
std::vector<std::array<PLEK::UI_GROUP, 3>> make_global_signal_groups(
    const NLX_ATOM_NETLIST& netlist, const std::vector<GLOBAL_SIGNAL_LAYER_INPUT>& signals,
    const RGV_PLACE_INFO& place, const std::string& prefix);

// ----------------------------------------------------------- timing paths

struct TIMING_NODE_NAME {
  std::string atom;
  std::optional<std::string> port;
};
TIMING_NODE_NAME describe_timing_node(const KEM_NODE& node, const NLX_ATOM_NETLIST& netlist);
std::string timing_node_text(const TIMING_NODE_NAME& name);
std::vector<PLEK::UI_INFO> connection_info_rows(const KEM_NODE& src, const KEM_NODE& dst, int32_t delay_ps,
                                                const DEV_DIE_INFO* die, const NLX_ATOM_NETLIST& netlist);
PLEK::UI_ITEM to_arc_item(const STA_PATH_ARC& arc, const KEM_NETLIST& kem, const NLX_ATOM_NETLIST& netlist,
                          const DEV_DIE_INFO* die, QRgb color);
std::vector<PLEK::UI_GROUP> make_timing_path_groups(const std::vector<const STA_PATH*>& paths, const DEV_DIE_INFO* die,
                                                    const NLX_ATOM_NETLIST& netlist, const KEM_NETLIST& kem,
                                                    QRgb color, const std::string& prefix);
// The node that really drives a boundary port (the node itself otherwise).
const NLX_ATOM_NODE* boundary_port_driver(const NLX_ATOM_NODE* node);

// ------------------------------------------------------------ documents

// Device part of a document: "dimension", "core", "color", "io_columns".
void add_device_json(nlohmann::json& document, const DEVICE_DESCRIPTION& device);
// Appends one {xmin, ymin, xmax, ymax} per sector to "device" / "sectors".
void add_sectors_json(nlohmann::json& document, const JIV::SECTOR_SPACE_TRANSFORM& transform);

// The standing layers the base document shows beside the device; a layer the
// design cannot provide is named in `unavailable` with the reason.
struct BASE_LAYERS {
  std::vector<PLEK::UI_GROUP> placement;
  std::vector<PLEK::UI_GROUP> pinfold;
  std::vector<std::array<PLEK::UI_GROUP, 3>> clocks;
  std::vector<std::pair<std::string, std::string>> unavailable;  // (layer key, reason)
};
// The prefix as group keys and names use it: "" stays "", else "/" is
// appended and blanks become "_".
std::string normalize_group_prefix(std::string prefix);
// Writes a document from its parts (the part json_base shares with tests).
void write_base_document(nlohmann::json& document, const DEVICE_DESCRIPTION& device,
                         const JIV::SECTOR_SPACE_TRANSFORM& sectors, const BASE_LAYERS& layers,
                         const std::string& normalized_prefix);
// The sector transform of the current device (empty without a device or
// clock regions).
JIV::SECTOR_SPACE_TRANSFORM current_sector_transform();
// The base document of the loaded design over the current drawing state.
// Needs the drawing state (internal error otherwise).
void json_base(nlohmann::json& document, std::string prefix);

// ---------------------------------------------------------- GUI display

// Adds incoming groups to the existing ones: a group of the same name and
// property takes the incoming items (replacing or appending), others are
// appended whole.
std::vector<PLEK::UI_GROUP> merge_ui_groups(std::vector<PLEK::UI_GROUP> existing, std::vector<PLEK::UI_GROUP> incoming,
                                            bool replace);
// The items of every group whose name ends in "Highlights/Cells" merged by name.
std::vector<PLEK::UI_GROUP> combine_cell_items(std::vector<PLEK::UI_GROUP> groups);
// Sorts each group's items and drops items equal to their predecessor.
void remove_duplicate_items(std::vector<PLEK::UI_GROUP>& groups);
// The document display_in_gui shows: the base document with the drawing
// state's groups under "groups" / "other" (after the enabled clean-ups).
nlohmann::json build_display_document();

// Where published reports go: the report database's interactive report and
// SVG text objects.
struct GUI_REPORT_SINK {
  std::function<void(const nlohmann::json& document, const std::string& name)> show_interactive;
  std::function<bool(std::string text, const std::string& name, const char* folder)> show_svg;
};
void set_gui_report_sink(GUI_REPORT_SINK sink);

// The SVG text of the drawing state, or the reason there is none.
struct SVG_TEXT_RESULT {
  bool ok = false;
  std::string text;  // the SVG document, or the reason
};
SVG_TEXT_RESULT draw_state_to_svg(const DRAW_STATE& state);
// Placed-node marks [x][y] of the netlist over the device grid.
std::vector<std::vector<bool>> placed_node_marks(const NLX_ATOM_NETLIST& netlist, const DEVICE_DESCRIPTION& device,
                                                 const DEV_DIE_INFO* die);
// One mark per atom placed on a place location, in the netlist's order.
struct SVG_ATOM_MARK;
std::vector<SVG_ATOM_MARK> placed_atom_marks(const NLX_ATOM_NETLIST& netlist, const DEV_DIE_INFO* die,
                                             const std::function<QRgb(const NLX_ATOM_NODE&)>& colour);
// The atom netlist of the design's root partition, or null.
NLX_ATOM_NETLIST* current_atom_netlist();

// Name of the interactive report.
inline constexpr const char* PLEK_WYN_INTERACTIVE_REPORT_NAME = "WYN Interactive Report";
// Publishes the drawing state to the front end (see the ini switches
// plek_force_display_in_gui, plek_show_wyn_interactive,
// plek_combine_cell_items, plek_display_gui_remove_duplicates,
// plek_show_svg_in_gui).
void display_in_gui(const std::string& svg_name);

// Writes the drawing as a JSON file: the base document with the drawing
// state's groups under "groups" / "other"; a non-empty group prefix is put in
// front of the stored groups' names ("{prefix}/{name}"). "" or the reason the
// file could not be written.
std::string write_draw_json_file(const std::string& path, const std::string& group_prefix);
