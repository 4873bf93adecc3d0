// The device description, the drawing state, the standing layers of the
// base document (partition placement, user pinfold regions, global signals),
// the timing-path groups, and the publishing of the drawing state.
#include <algorithm>
#include <map>
#include <memory>

#include "cfg/cfg.h"
#include "dev/dev.h"
#include "fio/fio.h"
#include "gen/gen.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_box_grid.h"
#include "plek_eco_global_signals.h"
#include "plek_eco_reports.h"
#include "plek_eco_tcl.h"
#include "plek_gui_report.h"
#include "plek_netlist_queries.h"
#include "plek_place_geometry.h"
#include "plek_place_node.h"
#include "plek_svg.h"
#include "plek_utils.h"
#include "timing/kem.h"
#include "timing/sta.h"
#include "wep/wep_names.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_regions.h"

using PLEK::UI_BOX;
using PLEK::UI_GROUP;
using PLEK::UI_ITEM;

// ------------------------------------------------------------ device description

const RGV_PLACE_BLOCK* place_block_at(const RGV_PLACE_INFO& place, int16_t x, int16_t y)
{
  std::vector<const RGV_PLACE_BLOCK*> blocks = place.get_place_blocks(x, y);
  if (blocks.empty()) blocks = place.get_all_place_blocks(x, y);
  const RGV_PLACE_BLOCK* best = nullptr;
  // The block with the lowest z wins. The comparison is strict, so on a tie the first one in the
  // list stays. Null entries are skipped, and a position with no block at all gives null, which
  // collect_device_cells treats as an empty cell.
  for (const RGV_PLACE_BLOCK* b : blocks)
    if (b && (!best || b->get_z() < best->get_z())) best = b;
  return best;
}

// Builds a grid indexed cells[x][y] with one entry for each position of the placement area. A
// block that covers several positions may therefore appear in several entries. add_device_json
// walks the grid with the same width and height, so the three fields must stay in step.
DEVICE_DESCRIPTION collect_device_cells(const RGV_PLACE_INFO& place, const DEV_DIE_INFO& die)
{
  DEVICE_DESCRIPTION out;
  const int16_t width = place.get_width();
  const int16_t height = place.get_height();
  const DEV_DEVICE* device = die.get_device();
  const bool wide_mac = device && device->get_basic_info().get_base_family_enum() == 29;
  // The sizes are clamped before the conversion to size_t, because a negative int16_t would
  // otherwise turn into a huge allocation.
  out.cells.assign(size_t(std::max<int16_t>(width, 0)), std::vector<DEVICE_CELL>(size_t(std::max<int16_t>(height, 0))));
  for (int16_t x = 0; x < width; ++x)
    for (int16_t y = 0; y < height; ++y) {
      DEVICE_CELL& cell = out.cells[size_t(x)][size_t(y)];
      const RGV_PLACE_BLOCK* block = place_block_at(place, x, y);
      if (!block) {
        // A position without a block becomes a one by one cell with element 0, the value that
        // add_device_json prints as an invalid element.
        cell = {float(x), float(y), float(x + 1), float(y + 1), 0};
        continue;
      }
      const RGV_BLK_PHYSICAL_IMPLEMENTATION& impl = block->get_physical_implementation();
      // The box starts at the grid position and grows by the extents of the block: at (3, 5) with
      // extents 1 and 2 it becomes (3, 5) to (4, 7).
      cell = {float(x), float(y), float(x + impl.get_x_extent()), float(y + impl.get_y_extent()),
              block->get_element_enum()};
      if (cell.element == 1336 && wide_mac) {
        // The middle row of the column to the left decides which way the cell is widened to two
        // columns. At x = 10, a block found at column 9 gives the span 10 to 12, and none found
        // gives 9 to 11. The y range stays as set above.
        if (place_block_at(place, int16_t(x - 1), int16_t(height / 2)))
          cell.x1 = float(x + 2);
        else {
          cell.x0 = float(x - 1);
          cell.x1 = float(x + 1);
        }
      }
    }
  out.io_columns = die.get_rgv_die_info()->get_floorplan_info()->get_io_columns();
  out.width = width;
  out.height = height;
  out.region = PLEK::UI_DEVICE_BOX();
  return out;
}

// ------------------------------------------------------------ drawing state

namespace {

// The one slot that holds the drawing state for the whole process. Null means not loaded, which is
// what is_draw_state_loaded tests. It is reached through a function so that it is built on first
// use.
std::unique_ptr<DRAW_STATE>& draw_state_slot()
{
  static std::unique_ptr<DRAW_STATE> state;
  return state;
}

}  // namespace

// Makes the state on demand and keeps it while the part name stays the same, so groups drawn
// earlier survive repeated calls. Callers must be ready for null.
DRAW_STATE* ensure_draw_state()
{
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  std::unique_ptr<DRAW_STATE>& state = draw_state_slot();
  // Without placement data nothing can be built, so the slot is left as it is. The result is then
  // the earlier state, or null if none was loaded.
  if (!device || !device->get_die_info() || !device->get_die_info()->get_place_info()) return state.get();
  if (state && state->part == device->get_part_name()) return state.get();
  // The new state is completed before it enters the slot, so an exception during collection leaves
  // the old one intact. A change of part replaces the whole object, which drops its groups and
  // ends references obtained from get_draw_state.
  auto fresh = std::make_unique<DRAW_STATE>();
  const DEV_DIE_INFO& die = *device->get_die_info();
  fresh->device = collect_device_cells(*die.get_place_info(), die);
  fresh->part = device->get_part_name();
  state = std::move(fresh);
  return state.get();
}

DRAW_STATE& get_draw_state()
{
  // The state must have been loaded before, through ensure_draw_state, install_fresh_draw_state or
  // set_draw_state. The assertion guards the dereference below.
  PLEK_ASSERT(is_draw_state_loaded());
  return *draw_state_slot();
}

bool is_draw_state_loaded() { return draw_state_slot() != nullptr; }

void reset_draw_state() { draw_state_slot().reset(); }

void set_draw_state(DRAW_STATE&& state)
{
  std::unique_ptr<DRAW_STATE>& slot = draw_state_slot();
  // An existing object is assigned in place, so a reference from get_draw_state stays valid and
  // sees the new content. ensure_draw_state differs here, as it swaps in another object.
  if (!slot)
    slot = std::make_unique<DRAW_STATE>(std::move(state));
  else
    *slot = std::move(state);
}

// Rebuilds the state even when the part is unchanged, which discards the groups drawn so far. Use
// ensure_draw_state where they must be kept.
void install_fresh_draw_state()
{
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  // With no usable device the state is cleared rather than kept, so a later get_draw_state fails
  // its assertion until a state is loaded again.
  if (!device || !device->get_die_info() || !device->get_die_info()->get_place_info()) {
    reset_draw_state();
    return;
  }
  DRAW_STATE fresh;
  const DEV_DIE_INFO& die = *device->get_die_info();
  fresh.device = collect_device_cells(*die.get_place_info(), die);
  fresh.part = device->get_part_name();
  set_draw_state(std::move(fresh));
}

// ------------------------------------------------------------ standing layers

std::vector<UI_GROUP> get_partition_placement_groups(const RGV_PLACE_INFO& place, const ZHD_DESIGN& design,
                                                     const PARTITION_COLOR_FN& color)
{
  GEN_PROFILER profile(PLEK_TAG, "get_partition_placement_groups");
  std::vector<UI_GROUP> out;
  for (const std::unique_ptr<ZHD_PARTITION>& partition : design.partitions()) {
    // A missing callback and a callback that returns no value both lead to the cyan default on the
    // next line.
    std::optional<int32_t> option = color ? color(*partition) : std::nullopt;
    const QRgb rgb = option ? QRgb(uint32_t(*option)) : qRgb(0, 255, 255);
    std::vector<UI_BOX> cells;
    // A partition without a netlist still gets its group, with an empty cell list, so the result
    // has one group per partition in design order.
    if (const NLX_ATOM_NETLIST* netlist = partition->get_netlist()) cells = cell_boxes_of_netlist(*netlist, place);
    out.push_back(make_locations_group(cells, safe_format("Placement/Partition {}", partition->get_name()),
                                       {PLEK::UI_LAYER_PLACEMENT, rgb, false, true}));
  }
  return out;
}

// Returns three layers per signal in the fixed order region, fan-out, source, and keeps the order
// of the input. The prefix is put in front without a separator, so it must already end in a slash:
// "a/" and signal "clk" give "a/Global Signals/clk/Region".
std::vector<std::array<UI_GROUP, 3>> make_global_signal_groups(const NLX_ATOM_NETLIST& netlist,
                                                               const std::vector<GLOBAL_SIGNAL_LAYER_INPUT>& signals,
                                                               const RGV_PLACE_INFO& place, const std::string& prefix)
{
  std::vector<std::array<UI_GROUP, 3>> out;
  for (const GLOBAL_SIGNAL_LAYER_INPUT& signal : signals) {
    // An output term without a user name of its own (a clock buffer's output)
    // is named by its path, so that the layers of two signals never share a name.
    std::string name = get_oterm_user_name(signal.oterm);
    if (name.empty()) name = signal.oterm->get_string_hpath();
    const std::string base = safe_format("{}Global Signals/{}", prefix, name);
    std::array<UI_GROUP, 3> layers;
    layers[0] = make_region_group(narrow_boxes(signal.regions), qRgb(0, 155, 0), safe_format("{}/Region", base));
    // The fan-out is taken as nodes: the sinks inside partition blocks have no
    // id in the top netlist.
    layers[1] = make_locations_group(cell_boxes_of_nodes(get_fanout_nodes(signal.oterm), place),
                                     safe_format("{}/Fanout", base), {PLEK::UI_LAYER_PLACEMENT, 13, false, true});
    layers[2].name = safe_format("{}/Source", base);
    layers[2].property = {PLEK::UI_LAYER_POINTS, qRgb(0, 32, 128), false, true};
    UI_ITEM source;
    source.name = signal.oterm->get_string_hpath();
    // A source on a routing element (or unplaced) has no cell box: the item
    // then holds no shape.
    if (std::optional<UI_BOX> box = cell_box_of_node(signal.oterm->get_my_node(), place)) source.data.emplace_back(*box);
    // The source item is added even when it has no box, so the layer still shows the path of the
    // driver by name.
    layers[2].items.push_back(std::move(source));
    out.push_back(std::move(layers));
  }
  return out;
}

// ------------------------------------------------------------ timing paths

TIMING_NODE_NAME describe_timing_node(const KEM_NODE& node, const NLX_ATOM_NETLIST& netlist)
{
  // The input term is asked for only when the flag bit of value 4 is set. A node must not yield
  // both terms, because the result has room for one port name. With neither term the port stays
  // empty.
  const NLX_ATOM_ITERM* iterm = (node.get_flags() & 4u) ? node.get_iterm() : nullptr;
  const NLX_ATOM_OTERM* oterm = node.get_oterm();
  PLEK_ASSERT((iterm == nullptr) || (oterm == nullptr));
  TIMING_NODE_NAME out;
  if (oterm)
    out.port = get_oterm_display_name(oterm);
  else if (iterm)
    out.port = get_iterm_display_name(iterm);
  const NLX_ATOM_NODE* atom = netlist.get_atom_by_id(node.get_atom_id());
  if (!atom) atom = node.get_atom();  // an atom of a child netlist
  // When both lookups fail the id itself serves as the name, for example "atom17", so the text is
  // never blank for lack of an atom.
  out.atom = atom ? atom->get_string_hpath() : safe_format("atom{}", node.get_atom_id());
  return out;
}

// Joins atom and port with a bar, so atom "u1" with port "d" reads "u1|d". Without a port the atom
// name stands alone, with no trailing bar.
std::string timing_node_text(const TIMING_NODE_NAME& name)
{
  return name.port ? safe_format("{}|{}", name.atom, *name.port) : name.atom;
}

namespace {

// Turns whole picoseconds into nanoseconds. Three decimals keep single picoseconds visible: 1234
// becomes "1.234 ns" and -50 becomes "-0.050 ns".
std::string ns_text(int32_t ps) { return safe_format("{:.3f} ns", float(ps) / 1000.0f); }

// Uses the same two lookups in the same order as describe_timing_node, so the name and the
// location shown for a node belong to the same atom. May return null.
const NLX_ATOM_NODE* atom_of(const KEM_NODE& node, const NLX_ATOM_NETLIST& netlist)
{
  const NLX_ATOM_NODE* atom = netlist.get_atom_by_id(node.get_atom_id());
  return atom ? atom : node.get_atom();
}

uint32_t location_of(const KEM_NODE& node, const NLX_ATOM_NETLIST& netlist)
{
  const NLX_ATOM_NODE* atom = atom_of(node, netlist);
  // A node without an atom is reported as unplaced, so callers have one case to handle instead of
  // two.
  return atom ? atom->get_location_index() : NLX_LOCATION_UNPLACED;
}

// Gives (-1, -1) both for an unplaced node and for a location that has no coordinates. to_arc_item
// does not filter this value, so such an end of a line lies outside the grid.
PLEK::UI_POINT point_of(const KEM_NODE& node, const NLX_ATOM_NETLIST& netlist, const DEV_DIE_INFO* die)
{
  const uint32_t location = location_of(node, netlist);
  if (location == NLX_LOCATION_UNPLACED) return {-1.0f, -1.0f};
  std::optional<std::pair<int, int>> xy = location_xy(die, location);
  if (!xy) return {-1.0f, -1.0f};
  return {float(xy->first), float(xy->second)};
}

}  // namespace

std::vector<PLEK::UI_INFO> connection_info_rows(const KEM_NODE& src, const KEM_NODE& dst, int32_t delay_ps,
                                                const DEV_DIE_INFO* die, const NLX_ATOM_NETLIST& netlist)
{
  const TIMING_NODE_NAME s = describe_timing_node(src, netlist);
  const TIMING_NODE_NAME d = describe_timing_node(dst, netlist);
  // The order of the rows is the order of display, with an empty pair as a spacer before the
  // locations. A term without a name is shown as "(none)".
  return {{"Source Node", s.atom},
          {"Source Port", s.port.value_or("(none)")},
          {"Dest Node", d.atom},
          {"Dest Port", d.port.value_or("(none)")},
          {"Delay", ns_text(delay_ps)},
          {"", ""},
          {"Source Location", location_name(location_of(src, netlist), die)},
          {"Destination Location", location_name(location_of(dst, netlist), die)}};
}

UI_ITEM to_arc_item(const STA_PATH_ARC& arc, const KEM_NETLIST& kem, const NLX_ATOM_NETLIST& netlist,
                    const DEV_DIE_INFO* die, QRgb color)
{
  // The arc stores node ids, which are resolved in the given timing netlist. The arc must
  // therefore come from that same netlist, and both ends must exist.
  const KEM_NODE* src = kem.get_node(arc.src_node_id);
  const KEM_NODE* dst = kem.get_node(arc.dst_node_id);
  PLEK_ASSERT(src && dst);
  UI_ITEM item;
  item.name = safe_format("{} -> {} (delay: {:.3f} ns)", timing_node_text(describe_timing_node(*src, netlist)),
                          timing_node_text(describe_timing_node(*dst, netlist)), float(arc.delay) / 1000.0f);
  // The line is added even if one end is unplaced, so the number of items in a path group equals
  // its number of arcs.
  item.data.emplace_back(PLEK::UI_LINE{point_of(*src, netlist, die), point_of(*dst, netlist, die), 4});
  item.info = connection_info_rows(*src, *dst, arc.delay, die, netlist);
  item.color = color;
  return item;
}

// Makes one group per path, in the order given, with one item per arc. The path pointers and their
// end nodes are dereferenced without a test, so they must not be null. The caller's order, for
// example by slack, is kept.
std::vector<UI_GROUP> make_timing_path_groups(const std::vector<const STA_PATH*>& paths, const DEV_DIE_INFO* die,
                                              const NLX_ATOM_NETLIST& netlist, const KEM_NETLIST& kem, QRgb color,
                                              const std::string& prefix)
{
  std::vector<UI_GROUP> out;
  for (const STA_PATH* path : paths) {
    const std::string slack = ns_text(path->slack);
    const std::string text = safe_format("{} -> {}", describe_timing_node(*path->src_node, netlist).atom,
                                         describe_timing_node(*path->dst_node, netlist).atom);
    UI_GROUP group;
    // The slash after the prefix is added here, unlike in make_global_signal_groups. Prefix
    // "Paths" with a slack of -120 ps gives a name that starts with "Paths/(-0.120 ns): ".
    group.name = safe_format("{}/({}): {}", prefix, slack, text);
    group.property = {PLEK::UI_LAYER_TIMING_PATHS, color, true, true};
    for (const STA_PATH_ARC& arc : path->arcs) group.items.push_back(to_arc_item(arc, kem, netlist, die, color));
    group.info = {{"Path", text}, {"Slack", slack}, {"From clock", path->src_clk_name}, {"To clock", path->dst_clk_name}};
    out.push_back(std::move(group));
  }
  return out;
}

// Steps from a boundary port to the node that drives it, crossing hierarchy levels. A node that is
// not a port is its own answer, and where a step finds no term the node itself is returned, so
// callers need no separate failure case.
const NLX_ATOM_NODE* boundary_port_driver(const NLX_ATOM_NODE* node)
{
  if (!node->is_port()) return node;
  const NLX_ATOM_ITERM* iterm = nullptr;
  if (node->is_input()) {
    const std::vector<NLX_ATOM_OTERM*> outs = node->oterms();
    if (outs.empty()) return node;
    // An input port is driven from outside its own netlist, so its first output term is mapped to
    // the equivalent input term before the source is looked up. An output port is driven from
    // inside and can use its own first input term.
    iterm = nlx_hier_get_equivalent_iterm(outs.front());
  } else {
    const std::vector<NLX_ATOM_ITERM*> ins = node->iterms();
    if (ins.empty()) return node;
    iterm = ins.front();
  }
  if (!iterm) return node;
  const NLX_ATOM_OTERM* source = iterm->get_source(NLX_TRAVERSE_FLATTEN);
  return source ? source->get_my_node() : node;
}

// ------------------------------------------------------------ documents

namespace {

// Packs the corners into one 64-bit number, 16 bits each, with x0 at the top, then y0, x1 and y1.
// The box (3, 5) to (4, 7) becomes 0x0003000500040007. A reader of the document must unpack in
// that order.
uint64_t packed_box(const DEVICE_CELL& cell)
{
  // The step through int32_t matters for negative values, since converting a negative float
  // straight to an unsigned type is undefined. Here -1 becomes 0xFFFF. Fractions are cut off.
  auto low16 = [](float v) { return uint64_t(uint16_t(int32_t(v))); };
  return (low16(cell.x0) << 48) | (low16(cell.y0) << 32) | (low16(cell.x1) << 16) | low16(cell.y1);
}

void append_groups(nlohmann::json& document, const std::string& key, const std::vector<UI_GROUP>& groups)
{
  // The key is created by the first push, so an empty list leaves no entry in the document. Calls
  // with the same key add to one array.
  for (const UI_GROUP& group : groups) {
    nlohmann::json value;
    PLEK::to_json(value, group);
    document["groups"][key].push_back(std::move(value));
  }
}

}  // namespace

void add_device_json(nlohmann::json& document, const DEVICE_DESCRIPTION& device)
{
  nlohmann::json& out = document["device"];
  out["dimension"] = {{"x", device.width}, {"y", device.height}};
  std::map<std::string, uint32_t> colors;
  nlohmann::json& core = out["core"];
  for (int16_t x = 0; x < device.width; ++x)
    for (int16_t y = 0; y < device.height; ++y) {
      // The checked access turns a grid smaller than the stated width and height into an exception
      // instead of a read out of bounds.
      const DEVICE_CELL& cell = device.cells.at(size_t(x)).at(size_t(y));
      std::string name = cell.element == 0 ? std::string("Invalid Element") : element_name_text(cell.element);
      // One colour is stored per element name, and cells refer to it through their info text. The
      // name is copied here and moved away on the next line, so these two lines cannot change
      // places.
      colors.try_emplace(name, uint32_t(element_type_rgb(cell.element, false)));
      core.push_back({{"box", packed_box(cell)}, {"info", std::move(name)}});
    }
  out["color"] = colors;
  out["io_columns"] = device.io_columns;
}

void add_sectors_json(nlohmann::json& document, const JIV::SECTOR_SPACE_TRANSFORM& transform)
{
  const PLEK_SHORT_BOX bounds = sector_space_box(transform);
  // A device without sectors returns before the key is touched, so the document then has no
  // sectors entry.
  if (bounds.is_empty()) return;
  for (const PLEK_BOX16& box : enumerate_grid_boxes({bounds.hx(), bounds.hy()}, 1)) {
    const auto low = sector_to_device_point(transform, float(box.lx()), float(box.ly()));
    // The far corner is taken 0.01 short of the next sector. Sector 2 runs from 2.00 to 2.99
    // before the transform, so the corner does not fall on the start of sector 3.
    const auto high = sector_to_device_point(transform, float(box.lx()) + 1 - 0.01f, float(box.ly()) + 1 - 0.01f);
    document["device"]["sectors"].push_back(
        {{"xmin", low.first}, {"ymin", low.second}, {"xmax", high.first}, {"ymax", high.second}});
  }
}

// Turns "my run" into "my_run/". An empty prefix stays empty, because a lone slash would otherwise
// lead each name. The result can be put straight in front of a name or key.
std::string normalize_group_prefix(std::string prefix)
{
  if (prefix.empty()) return prefix;
  prefix += "/";
  std::replace(prefix.begin(), prefix.end(), ' ', '_');
  return prefix;
}

void write_base_document(nlohmann::json& document, const DEVICE_DESCRIPTION& device,
                         const JIV::SECTOR_SPACE_TRANSFORM& sectors, const BASE_LAYERS& layers,
                         const std::string& prefix)
{
  // Anything already in the document is discarded here. Callers that add groups of their own must
  // do so after this call, as build_display_document does.
  document = nullptr;
  add_device_json(document, device);
  add_sectors_json(document, sectors);
  // Works on a copy, since the layers are const. The clock layers do not go through it, because
  // collect_base_layers already passed the prefix to make_global_signal_groups.
  auto prefixed = [&](std::vector<UI_GROUP> groups) {
    for (UI_GROUP& g : groups) g.name = safe_format("{}{}", prefix, g.name);
    return groups;
  };
  append_groups(document, safe_format("{}placement", prefix), prefixed(layers.placement));
  append_groups(document, safe_format("{}pinfold", prefix), prefixed(layers.pinfold));
  for (const std::array<UI_GROUP, 3>& signal : layers.clocks) add_clock_groups(document, prefix, signal);
  for (const auto& [key, reason] : layers.unavailable) document["unavailable"][safe_format("{}{}", prefix, key)] = reason;
}

namespace {

// The layers of the loaded design (whatever of them the design has).
BASE_LAYERS collect_base_layers(const DEV_DEVICE* device, const std::string& prefix)
{
  // Each layer is filled independently and stays empty when its source is missing, so a design
  // that is only partly loaded still gives a document.
  BASE_LAYERS layers;
  const RGV_PLACE_INFO* place = device ? device->get_die_info()->get_place_info() : nullptr;
  const ZHD_ROOT& root = ZHD_ROOT::get();
  if (place && root.get_design())
    // No partition of this database carries a colour option: every layer is cyan.
    layers.placement = get_partition_placement_groups(*place, *root.get_design());
  // The user regions of the revision (PLACE_REGION assignments).
  for (const GOWEN::REGION& region : GOWEN::MANAGER::get().regions()) {
    if (region.reserved) continue;
    PLEK_USER_REGION user{region.name, {}};
    for (const GOWEN::BOX& b : region.boxes) user.rectangles.emplace_back(b.x1, b.y1, b.x2, b.y2);
    layers.pinfold.push_back(make_user_pinfold_group(user));
  }
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = current_atom_netlist();
  if (place && env && netlist) {
    std::vector<GLOBAL_SIGNAL_LAYER_INPUT> signals;
    // The region is moved out of each entry, which is fine because the collected list is a
    // temporary that ends with the loop.
    for (GLOBAL_SIGNAL_ENTRY& entry : collect_global_signal_drivers(*netlist, get_routed_clock_region))
      signals.push_back({entry.oterm, std::move(entry.region)});
    layers.clocks = make_global_signal_groups(*netlist, signals, *place, prefix);
  }
  return layers;
}

}  // namespace

JIV::SECTOR_SPACE_TRANSFORM current_sector_transform()
{
  return make_sector_space_transform(HWM_UTILITY::get_current_device());
}

void json_base(nlohmann::json& document, std::string prefix)
{
  GEN_PROFILER profile(PLEK_TAG, "json_base");
  // The prefix is normalised once, before both uses below. Clock names and the other layers would
  // otherwise carry different prefixes.
  prefix = normalize_group_prefix(std::move(prefix));
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  // The cells come from the stored drawing state, while sectors and layers come from the current
  // device. The state must therefore be loaded and made for that device before this call.
  write_base_document(document, get_draw_state().device, current_sector_transform(), collect_base_layers(device, prefix),
                      prefix);
}

// ------------------------------------------------------------ GUI display

std::vector<UI_GROUP> merge_ui_groups(std::vector<UI_GROUP> existing, std::vector<UI_GROUP> incoming, bool replace)
{
  for (UI_GROUP& group : incoming) {
    // A match needs both name and property, so two groups with one name but different colours stay
    // apart. Groups appended earlier in this loop are searched too, so equal incoming groups also
    // end up as one.
    auto found = std::find_if(existing.begin(), existing.end(), [&](const UI_GROUP& g) {
      return g.name == group.name && g.property == group.property;
    });
    if (found == existing.end()) {
      existing.push_back(std::move(group));
      continue;
    }
    // Only the items change in a matching group, and its info rows stay as they were. Replacing
    // drops the old items, otherwise the new ones go behind them.
    if (replace)
      found->items = std::move(group.items);
    else
      found->items.insert(found->items.end(), std::make_move_iterator(group.items.begin()),
                          std::make_move_iterator(group.items.end()));
  }
  return existing;
}

std::vector<UI_GROUP> combine_cell_items(std::vector<UI_GROUP> groups)
{
  static constexpr std::string_view suffix = "Highlights/Cells";
  for (UI_GROUP& group : groups) {
    // The test looks at the end of the name, so a group with a prefix such as
    // "run1/Highlights/Cells" is combined as well. Other groups pass through unchanged.
    if (!std::string_view(group.name).ends_with(suffix)) continue;
    std::vector<UI_ITEM> merged;
    for (const std::vector<UI_ITEM>& bucket : bucket_items_by_name(group.items)) merged.push_back(merge_items(bucket));
    group.items = std::move(merged);
  }
  return groups;
}

void remove_duplicate_items(std::vector<UI_GROUP>& groups)
{
  for (UI_GROUP& group : groups) {
    // Sorting comes first because std::unique drops only neighbouring equal items. It also means
    // the original item order is lost.
    std::sort(group.items.begin(), group.items.end(), [](const UI_ITEM& a, const UI_ITEM& b) { return a < b; });
    group.items.erase(std::unique(group.items.begin(), group.items.end()), group.items.end());
  }
}

nlohmann::json build_display_document()
{
  nlohmann::json document;
  // This must come first, as it resets the document and would wipe groups added earlier.
  json_base(document, "");
  DRAW_STATE& state = get_draw_state();
  // The combined groups are stored back into the drawing state, so the effect lasts beyond this
  // document and later drawings see the merged items. The same holds for the removal of duplicates
  // below.
  if (cfg_is_on("plek_combine_cell_items", true)) state.groups = combine_cell_items(std::move(state.groups));
  if (cfg_is_on("plek_display_gui_remove_duplicates", false)) remove_duplicate_items(state.groups);
  append_groups(document, "other", state.groups);
  return document;
}

namespace {

// The report database's interactive report and SVG text objects, unless a
// caller (a test) routes them elsewhere.
GUI_REPORT_SINK& report_sink()
{
  static GUI_REPORT_SINK sink{show_interactive_report, show_svg_text_report};
  return sink;
}

}  // namespace

// Either function in the sink may be empty. display_in_gui tests each one before calling it.
void set_gui_report_sink(GUI_REPORT_SINK sink) { report_sink() = std::move(sink); }

// Returns null when there is no root partition and also when the root partition has a name, so
// callers must check the result even with a design loaded.
NLX_ATOM_NETLIST* current_atom_netlist()
{
  const ZHD_PARTITION* root = ZHD_ROOT::get().get_root_partition();
  return root && root->get_name().empty() ? root->get_netlist() : nullptr;
}

// Gives one flag per grid position, indexed [x][y], so several atoms at one position leave a
// single mark. Use placed_atom_marks for one entry per atom.
SVG_OCCUPANCY placed_node_marks(const NLX_ATOM_NETLIST& netlist, const DEVICE_DESCRIPTION& device,
                                const DEV_DIE_INFO* die)
{
  SVG_OCCUPANCY marks(size_t(std::max<int16_t>(device.width, 0)),
                      std::vector<bool>(size_t(std::max<int16_t>(device.height, 0)), false));
  for (const NLX_ATOM_NODE* node : netlist.cnodes(NLX_TRAVERSE_FLATTEN)) {
    const uint32_t location = node->get_location_index();
    if (location == 0xFFFFFFFFu || !rgv_is_placer_id(location)) continue;
    const std::optional<std::pair<int, int>> xy = location_xy(die, location);
    // The grid is sized from the device description but coordinates come from the die, so a
    // position outside the grid is dropped. The x test must precede the last one, which reads the
    // column at x.
    if (xy && xy->first >= 0 && xy->second >= 0 && size_t(xy->first) < marks.size() &&
        size_t(xy->second) < marks[size_t(xy->first)].size())
      marks[size_t(xy->first)][size_t(xy->second)] = true;
  }
  return marks;
}

// Makes one mark per placed atom and uses z as well, so atoms that share x and y keep separate
// marks. The colour function is called without a test and must not be empty.
std::vector<SVG_ATOM_MARK> placed_atom_marks(const NLX_ATOM_NETLIST& netlist, const DEV_DIE_INFO* die,
                                             const std::function<QRgb(const NLX_ATOM_NODE&)>& colour)
{
  std::vector<SVG_ATOM_MARK> marks;
  for (const NLX_ATOM_NODE* node : netlist.cnodes(NLX_TRAVERSE_FLATTEN)) {
    const uint32_t location = node->get_location_index();
    if (location == 0xFFFFFFFFu || !rgv_is_placer_id(location)) continue;
    const std::optional<std::tuple<int, int, int>> xyz = location_xyz(die, location);
    if (!xyz) continue;
    SVG_ATOM_MARK mark = atom_mark_box(std::get<0>(*xyz), std::get<1>(*xyz), std::get<2>(*xyz));
    mark.color = colour(*node);
    mark.name = node->get_string_hpath();
    marks.push_back(std::move(mark));
  }
  return marks;
}

// The text of the result is the SVG on success and the reason on failure, so check the flag before
// using it.
SVG_TEXT_RESULT draw_state_to_svg(const DRAW_STATE& state)
{
  NLX_ATOM_NETLIST* netlist = current_atom_netlist();
  // The publishing step of every drawing command lands here; a design
  // without its atom netlist gets no picture rather than a stop.
  if (!netlist) return {false, "no atom netlist is loaded"};
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  const SVG_OCCUPANCY marks = placed_node_marks(*netlist, state.device, device ? device->get_die_info() : nullptr);
  SVG_SCENE scene = collect_svg_scene(state.groups);
  scene.atoms = placed_atom_marks(*netlist, device ? device->get_die_info() : nullptr,
                                  [](const NLX_ATOM_NODE&) { return qRgb(255, 255, 255); });
  return {true, write_svg(layout_svg_canvas(state, scene, &marks))};
}

void display_in_gui(const std::string& svg_name)
{
  // Outside this shell mode nothing is built or shown unless the setting forces it, which spares
  // batch runs the cost of both outputs.
  if (!obik_is_ipc_sh_mode() && !cfg_is_on("plek_force_display_in_gui", false)) return;
  const GUI_REPORT_SINK& sink = report_sink();
  if (cfg_is_on("plek_show_wyn_interactive", true)) {
    nlohmann::json document = build_display_document();
    if (sink.show_interactive)
      sink.show_interactive(document, PLEK_WYN_INTERACTIVE_REPORT_NAME);
    else
      PLEK_DEBUG("No report database to show the interactive report {} in", PLEK_WYN_INTERACTIVE_REPORT_NAME);
  }
  // The drawing follows the interactive report, whose build may combine items in the stored state.
  // With both enabled, the SVG shows the groups after that change.
  if (cfg_is_on("plek_show_svg_in_gui", false)) {
    SVG_TEXT_RESULT svg = draw_state_to_svg(get_draw_state());
    if (!svg.ok)
      PLEK_DEBUG("No SVG drawing of {}: {}", svg_name, svg.text);
    else if (sink.show_svg)
      sink.show_svg(std::move(svg.text), svg_name, WEP_ECO_GUI_DEFAULT_DRAW_FOLDER_NAME);
  }
}

// Returns an empty string on success and a readable reason otherwise. The drawing state must be
// loaded, because json_base asserts it.
std::string write_draw_json_file(const std::string& path, const std::string& group_prefix)
{
  nlohmann::json document;
  json_base(document, group_prefix);
  DRAW_STATE& state = get_draw_state();
  for (UI_GROUP& group : state.groups) {
    if (!group_prefix.empty()) group.name = safe_format("{}/{}", group_prefix, group.name);
    nlohmann::json value;
    PLEK::to_json(value, group);
    document["groups"]["other"].push_back(std::move(value));
  }
  std::string text;
  try {
    // Serialising throws when a string is not valid UTF-8. The exception is turned into a returned
    // message, and no file is written in that case.
    text = document.dump(2) + "\n";
  } catch (const nlohmann::json::exception& e) {
    return safe_format("the drawing holds text that is not valid UTF-8 ({})", e.what());
  }
  std::string error;
  // An empty return means success, so a failed write that gives no reason needs the fallback text.
  if (!fio_write_file_atomically(FIO_PATH(path), text, &error)) return error.empty() ? "cannot write the file" : error;
  return "";
}
