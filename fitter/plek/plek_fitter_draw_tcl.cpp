// The fitter_draw package, part one: the preconditions, the group-name,
// clear, highlight, text and colour commands, publishing and SVG export, and
// the device drawing command.
#include "plek_fitter_draw_tcl.h"

#include <boost/regex.hpp>
#include <unordered_set>

#include <QtGui/QColor>
#include <boost/lexical_cast.hpp>

#include "dev/dev.h"
#include "fio/fio.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_box_grid.h"
#include "plek_color.h"
#include "plek_eco_commit.h"
#include "plek_eco_reports.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_place_geometry.h"
#include "plek_svg.h"
#include "plek_tcl_args_auto.h"
#include "plek_timing_utils.h"
#include "plek_utils.h"
#include "timing/kem.h"
#include "wep/wep_names.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

using PLEK::UI_GROUP;

// ------------------------------------------------------------ preconditions

namespace {

// Returns false so that a check can report and refuse in one return statement; commands pass the
// result through code_of. The text goes in as an argument of "%s", so a percent sign in a name or
// path is not read as a conversion.
bool fail(Tcl_Interp* interp, const std::string& text)
{
  obik_error_msg_impl(interp, "%s", text.c_str());
  return false;
}

// The checks are ordered: the drawing state is set up only once a design and a device are known.
// Commands rely on this having passed before they call get_draw_state.
bool require_common(Tcl_Interp* interp)
{
  if (!TREN_ENV::get_env() || !ZHD_ROOT::get().has_root_partition())
    return fail(interp, "Error: Project/design not loaded");
  if (!HWM_UTILITY::get_current_device()) return fail(interp, "Error: Device not loaded");
  PLEK_ASSERT(ensure_draw_state());
  return true;
}

bool require_atom_netlist(Tcl_Interp* interp)
{
  NLX_ATOM_NETLIST* netlist = current_atom_netlist();
  if (!netlist) return fail(interp, "Error: Netlist not loaded");
  // The name lookup is built on first need and kept, so only the first command that needs the
  // netlist pays for it. find_node_by_name is called only after this check has passed.
  if (!has_name_lookup()) build_name_lookup(netlist);
  return true;
}

int code_of(bool ok) { return ok ? TCL_OK : TCL_ERROR; }

}  // namespace

bool require_design_and_device(Tcl_Interp* interp) { return require_common(interp); }

bool require_netlist(Tcl_Interp* interp) { return require_common(interp) && require_atom_netlist(interp); }

// Builds on require_netlist, so a missing design, device or netlist is reported before the timing
// netlist is looked at. The message carries the reason from missing_timing_reason.
bool require_timing_netlist(Tcl_Interp* interp)
{
  if (!require_netlist(interp)) return false;
  if (!KEM_MANAGER::get() || !KEM_MANAGER::get()->get_kem_netlist())
    return fail(interp, "Error: Timing netlist not loaded: " + missing_timing_reason());
  return true;
}

bool require_routing(Tcl_Interp* interp)
{
  if (!require_common(interp)) return false;
  if (!current_routing()) return fail(interp, "Error: Routing not loaded");
  return true;
}

// Answers null without an atom netlist even if the environment holds a routing, so require_routing
// then reports the routing as not loaded.
NLX_RE_ROUTING* current_routing()
{
  TREN_ENV* env = TREN_ENV::get_env();
  return env && current_atom_netlist() ? env->get_routing() : nullptr;
}

// QColor::rgb gives an opaque value, with alpha 0xFF. A named colour, black included, can
// therefore not be confused with the plain 0 that fitter_draw_add_svg_text passes when no colour
// is given.
QRgb color_to_rgb(const std::string& name) { return QColor(QString::fromStdString(name)).rgb(); }

// ------------------------------------------------------------ helpers

namespace {

// Only for commands that have passed a precondition check; without a device or its die information
// the assertion fails.
const DEV_DIE_INFO& current_die()
{
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  PLEK_ASSERT(device && device->get_die_info());
  return *device->get_die_info();
}

// The colour of a -color option, else of the default name.
QRgb option_colour(const OBIK_ARGS& args, const char* fallback)
{
  return color_to_rgb(args.is_option_specified_by_user(PLEK_ARG_color) ? args.get_one_arg_option(PLEK_ARG_color)
                                                                         : std::string(fallback));
}

void add_groups(std::vector<UI_GROUP> groups, bool replace)
{
  DRAW_STATE& state = get_draw_state();
  // The stored groups are moved into the merge and the result is put back, so the list must not be
  // used through an older reference or iterator afterwards.
  state.groups = merge_ui_groups(std::move(state.groups), std::move(groups), replace);
}

void publish_unless(const OBIK_ARGS& args, bool has_no_refresh = true)
{
  // When has_no_refresh is false the option is not looked up at all and the canvas is always
  // published. With -no_refresh a script can add many items and publish once with
  // fitter_draw_refresh_canvas.
  if (has_no_refresh && args.get_no_arg_option(PLEK_ARG_no_refresh)) return;
  display_in_gui(WEP_ECO_SVG_CANVAS_REPORT_NAME);
}

// The inclusive device box of a region text, or none when it cannot be read
// or is inverted.
std::optional<PLEK::UI_DEVICE_BOX> parse_region_text(const std::string& text)
{
  const DEV_BOX box = CLK::parse_string_into_xy(text, HWM_UTILITY::get_current_device());
  const PLEK::UI_DEVICE_BOX narrow(int16_t(box.lx()), int16_t(box.ly()), int16_t(box.hx()), int16_t(box.hy()));
  if (!narrow.is_valid()) return std::nullopt;
  return narrow;
}

std::string region_refusal(const char* command)
{
  return safe_format("Failed to parse region parameters, syntax should follow the format \"X5 Y10 X50 Y100\". Use "
                     "the command 'help {}' for more information regarding proper usage.",
                     command);
}

}  // namespace

// Accepts either coordinates or a location name of the die. "X12 Y34" gives 12 and 34 directly;
// any text not of that form is tried as a name, turned into a global index and back into a
// location, from which x and y are taken. The status tells the caller which message to give.
CELL_LOCATION_RESULT parse_cell_location(const DEV_DIE_INFO& die, const std::string& text)
{
  // Compiled once, at the first call. regex_match has to match the whole text, so one space
  // between the parts is required, and a sign or trailing text sends the input on to the name
  // lookup.
  static const boost::regex k_xy("[xX]([0-9]+) [yY]([0-9]+)", boost::regex::ECMAScript);
  CELL_LOCATION_RESULT out;
  boost::smatch match;
  if (boost::regex_match(text, match, k_xy)) {
    try {
      // The pattern limits the digits in no way, so the cast does the range check: "X40000 Y1"
      // matches but does not fit int16_t, throws, and is reported as OUT_OF_RANGE and not as an
      // unknown name.
      out.x = boost::lexical_cast<int16_t>(match[1].str());
      out.y = boost::lexical_cast<int16_t>(match[2].str());
    } catch (const boost::bad_lexical_cast&) {
      out.status = CELL_LOCATION_RESULT::OUT_OF_RANGE;
      return out;
    }
    out.status = CELL_LOCATION_RESULT::OK;
    return out;
  }
  DEV_LOCATION loc;
  uint16_t element = 0;
  int index = 0;
  const DEV_LOCATION_KIND kind = die.parse_location_name(text, &loc, &element, &index);
  // The result still has its initial status here and below, which callers treat as a location that
  // was not found.
  if (kind == DEV_LOCATION_KIND_NONE) return out;
  const DEV_GID gid = die.location_to_index(loc, kind, element, index);
  if (gid == DEV_GID(-1)) return out;
  const DEV_LOCATION canonical = die.index_to_location(gid);
  // The two values are tested before they are narrowed to int16_t, since a larger one would
  // otherwise turn silently into a different coordinate.
  if (canonical[13] < -32768 || canonical[13] > 32767 || canonical[14] < -32768 || canonical[14] > 32767) {
    out.status = CELL_LOCATION_RESULT::OUT_OF_RANGE;
    return out;
  }
  out.x = int16_t(canonical[13]);
  out.y = int16_t(canonical[14]);
  out.status = CELL_LOCATION_RESULT::OK;
  return out;
}

// Steps to the next colour whose lightness does not exceed the threshold. The position is static
// and shared by all callers, so repeated calls go round the list. With three names and the
// position at 0, names 1, 2 and 0 are tried in that order.
std::string next_color_name(int threshold)
{
  static int index = 0;
  const QStringList names = QColor::colorNames();
  const int n = int(names.size());
  if (n == 0) return "";
  // One full turn at most: a threshold no colour meets answers the name the
  // turn ends on rather than searching for ever.
  for (int step = 0; step < n; ++step) {
    // The position moves before the test, so a call does not give the previous name again unless
    // the full turn comes back to it.
    index = index + 1 == n ? 0 : index + 1;
    if (QColor::fromString(names[index]).lightness() <= threshold) break;
  }
  return names[index].toStdString();
}

std::string svg_file_name_of(const std::string& name)
{
  // The test is case-sensitive: "a" becomes "a.svg" and "a.svg" stays, while "a.SVG" becomes
  // "a.SVG.svg".
  return std::string_view(name).ends_with(".svg") ? name : safe_format("{}{}", name, ".svg");
}

// The file is written atomically, so a failed write does not leave half a picture under the name.
// An empty error text from the writer is replaced by a general reason, so the message always says
// something.
bool write_picture_file(Tcl_Interp* interp, const std::string& file, const std::string& text)
{
  std::string error;
  if (fio_write_file_atomically(FIO_PATH(file), text, &error)) return true;
  return fail(interp, safe_format("Error: cannot write the picture file {}: {}", file,
                                  error.empty() ? std::string("the file cannot be created") : error));
}

// ------------------------------------------------------------ commands

int plek_fitter_draw_set_group_name(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_DRAW_ARGS(fitter_draw_set_group_name);
  // Only the device is required here, not a loaded design, so this command can set the prefix
  // earlier than the drawing commands can run.
  if (!HWM_UTILITY::get_current_device()) return code_of(fail(interp, "Error: Device not loaded"));
  PLEK_ASSERT(ensure_draw_state());
  DRAW_STATE& state = get_draw_state();
  const std::string name = args.get_one_arg_pos_option(0);
  // With -change_existing only the groups already drawn are renamed: name "a" turns
  // "Highlights/Cells" into "a/Highlights/Cells". The prefix for later groups stays as it was.
  if (args.get_no_arg_option(PLEK_ARG_change_existing))
    for (UI_GROUP& group : state.groups) group.name = safe_format("{}/{}", name, group.name);
  else
    state.current_group_name = name + "/";
  post_tcl_message("info", "%s",
                   safe_format("Group name changed to '{}', refresh the canvas to see it reflected", name));
  return TCL_OK;
}

int plek_fitter_draw_clear_all(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_DRAW_ARGS(fitter_draw_clear_all);
  if (!require_design_and_device(interp)) return TCL_ERROR;
  // Only the groups go; the device region and the current group name are kept.
  get_draw_state().groups.clear();
  display_in_gui(WEP_ECO_SVG_CANVAS_REPORT_NAME);
  return TCL_OK;
}

int plek_fitter_draw_highlight_regions(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_DRAW_ARGS(fitter_draw_highlight_regions);
  if (!require_design_and_device(interp)) return TCL_ERROR;
  const QRgb colour = option_colour(args, "red");
  std::vector<PLEK::UI_DEVICE_BOX> regions;
  // All texts are read before anything is added, so one bad region refuses the command and leaves
  // the drawing unchanged.
  for (const std::string& text : args.get_mult_arg_pos_option()) {
    std::optional<PLEK::UI_DEVICE_BOX> box = parse_region_text(text);
    if (!box) return code_of(fail(interp, region_refusal("fitter_draw_highlight_regions")));
    regions.push_back(*box);
  }
  add_groups({make_region_group(regions, colour,
                                safe_format("{}Highlights/Regions", get_draw_state().current_group_name))},
             false);
  display_in_gui(WEP_ECO_SVG_CANVAS_REPORT_NAME);
  return TCL_OK;
}

int plek_fitter_draw_highlight_cells(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_DRAW_ARGS(fitter_draw_highlight_cells);
  if (!require_design_and_device(interp)) return TCL_ERROR;
  const QRgb colour = option_colour(args, "red");
  // Each location once, in the order first given.
  std::vector<PLEK::UI_DEVICE_POINT> cells;
  // The set's key includes the colour, but the colour is the same throughout a call, so in effect
  // the coordinates decide. A name and an "X# Y#" text for the same place count as one cell.
  UI::CELL_SET seen;
  for (const std::string& text : args.get_mult_arg_pos_option()) {
    const CELL_LOCATION_RESULT cell = parse_cell_location(current_die(), text);
    // Tested before the general check so that a coordinate too large to store gets its own
    // message. Either refusal comes before add_groups, so the drawing is not changed in part.
    if (cell.status == CELL_LOCATION_RESULT::OUT_OF_RANGE)
      return code_of(fail(interp, "Invalid syntax, pass each coordinate with the syntax \"X# Y#\""));
    if (cell.status != CELL_LOCATION_RESULT::OK) return code_of(fail(interp, "Could not find provided location name"));
    if (seen.insert({{cell.x, cell.y}, colour}).second) cells.push_back({cell.x, cell.y});
  }
  add_groups({make_cell_group(cells, colour, safe_format("{}Highlights/Cells", get_draw_state().current_group_name))},
             false);
  publish_unless(args);
  return TCL_OK;
}

int plek_fitter_draw_highlight_node(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_DRAW_ARGS(fitter_draw_highlight_node);
  if (!require_netlist(interp)) return TCL_ERROR;
  NLX_ATOM_NETLIST* netlist = current_atom_netlist();
  const QRgb colour = option_colour(args, "red");
  bool by_id = false;
  // by_id is set by the call and tells whether -node was given. It takes precedence: if an id is
  // given, -name is not consulted, even when no node has that id.
  const int id = args.get_int_arg_option(PLEK_ARG_node, &by_id);
  NLX_ATOM_NODE* node = nullptr;
  if (by_id)
    node = id >= 0 ? netlist->get_atom_by_id(NLX_ATOM_ID(id)) : nullptr;
  else if (args.is_option_specified_by_user(PLEK_ARG_name) && !args.get_one_arg_option(PLEK_ARG_name).empty())
    node = find_node_by_name(args.get_one_arg_option(PLEK_ARG_name));
  if (!node) return code_of(fail(interp, "ERROR: Node not found"));
  const RGV_PLACE_INFO* place = current_die().get_place_info();
  const uint32_t location = node->get_location_index();
  // An index of 0xFFFFFFFF means the node has no location and must not reach get_place_block. Such
  // a node is no error: nothing is added and the command still succeeds.
  const RGV_PLACE_BLOCK* block = location == 0xFFFFFFFFu ? nullptr : place->get_place_block(location);
  if (block) {
    PLEK::UI_ITEM item = to_cell_item({int16_t(block->get_x()), int16_t(block->get_y())}, colour);
    item.info = {{"Node", node->get_string_hpath()}};
    // Built by hand because the item carries the node's path as information, whereas
    // make_cell_group is given only points, a colour and a name. The group name is the one
    // fitter_draw_highlight_cells uses.
    UI_GROUP group{safe_format("{}Highlights/Cells", get_draw_state().current_group_name),
                   {PLEK::UI_LAYER_POINTS, colour, true, true},
                   {std::move(item)},
                   {}};
    add_groups({std::move(group)}, false);
  }
  publish_unless(args);
  return TCL_OK;
}

int plek_fitter_draw_add_svg_text(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_DRAW_ARGS(fitter_draw_add_svg_text);
  if (!require_netlist(interp)) return TCL_ERROR;
  const QRgb colour = args.is_option_specified_by_user(PLEK_ARG_color)
                          ? color_to_rgb(args.get_one_arg_option(PLEK_ARG_color))
                          : QRgb(0);
  add_groups({make_annotation_group(args.get_one_arg_option(PLEK_ARG_text), colour)}, false);
  publish_unless(args);
  return TCL_OK;
}

int plek_fitter_draw_get_next_color(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_DRAW_ARGS(fitter_draw_get_next_color);
  bool given = false;
  // given tells an explicit threshold from a missing one, so a threshold of 0 is respected and
  // only its absence gives 200.
  const int threshold = args.get_int_arg_option(PLEK_ARG_lightness_threshold, &given);
  const std::string name = next_color_name(given ? threshold : 200);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(name.data(), int(name.size())));
  return TCL_OK;
}

int plek_fitter_draw_refresh_canvas(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_DRAW_ARGS(fitter_draw_refresh_canvas);
  if (!require_design_and_device(interp)) return TCL_ERROR;
  display_in_gui(WEP_ECO_SVG_CANVAS_REPORT_NAME);
  return TCL_OK;
}

int plek_fitter_draw_save_svg_report(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_DRAW_ARGS(fitter_draw_save_svg_report);
  if (!require_netlist(interp)) return TCL_ERROR;
  // The picture is made before the report is looked for, so a failed drawing is reported first.
  // Its text field then holds the reason and not a picture.
  SVG_TEXT_RESULT svg = draw_state_to_svg(get_draw_state());
  if (!svg.ok) return code_of(fail(interp, safe_format("Error: no SVG picture of the drawing: {}", svg.text)));
  if (!eco_report_name()) return code_of(fail(interp, "Error: no report to store the picture in: open a project first"));
  show_svg_text_report(std::move(svg.text), args.get_one_arg_option(PLEK_ARG_name),
                       WEP_ECO_GUI_DEFAULT_DRAW_FOLDER_NAME);
  return TCL_OK;
}

int plek_fitter_draw_export_svg(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_DRAW_ARGS(fitter_draw_export_svg);
  if (!require_netlist(interp)) return TCL_ERROR;
  SVG_TEXT_RESULT svg = draw_state_to_svg(get_draw_state());
  if (!svg.ok) return code_of(fail(interp, safe_format("Error: no SVG picture of the drawing: {}", svg.text)));
  // Without -name the picture becomes the command's Tcl result and no file is written, so a script
  // can handle the text itself.
  if (!args.is_option_specified_by_user(PLEK_ARG_name)) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(svg.text.data(), int(svg.text.size())));
    return TCL_OK;
  }
  return code_of(write_picture_file(interp, svg_file_name_of(args.get_one_arg_option(PLEK_ARG_name)), svg.text));
}

int plek_fitter_draw_device(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_DRAW_ARGS(fitter_draw_device);
  if (!require_design_and_device(interp)) return TCL_ERROR;
  DRAW_STATE& state = get_draw_state();
  if (args.is_option_specified_by_user(PLEK_ARG_region)) {
    std::optional<PLEK::UI_DEVICE_BOX> box = parse_region_text(args.get_one_arg_option(PLEK_ARG_region));
    // A region that cannot be read is refused before it is assigned, so the earlier view remains.
    if (!box) return code_of(fail(interp, region_refusal("fitter_draw_device")));
    state.device.region = *box;
  } else {
    // Leaving out -region resets the view to the whole device; a region from an earlier call does
    // not carry over.
    state.device.region = PLEK::UI_DEVICE_BOX(0, 0, state.device.width, state.device.height);
  }
  if (args.get_no_arg_option(PLEK_ARG_sectors)) {
    const JIV::SECTOR_SPACE_TRANSFORM transform = current_sector_transform();
    std::vector<PLEK::UI_DEVICE_BOX> boxes;
    const PLEK_SHORT_BOX bounds = sector_space_box(transform);
    // Boxes are made only with exactly two sets of boundaries and a space that is not empty.
    // Otherwise the list stays empty and the group below is added without boxes.
    if (transform.m_boundaries.size() == 2 && !bounds.is_empty())
      for (const PLEK_BOX16& box : enumerate_grid_boxes({bounds.hx(), bounds.hy()}, 1)) {
        const auto low = sector_to_device_point(transform, float(box.lx()), float(box.ly()));
        // The upper corner is taken just inside the sector, so that it does not land on the start
        // of the next one. For the grid box at 2, 3 the low corner is 2, 3 and the high corner
        // 2.99, 3.99 in sector space, each then converted to a device point.
        const auto high =
            sector_to_device_point(transform, float(box.lx()) + 1 - 0.01f, float(box.ly()) + 1 - 0.01f);
        boxes.emplace_back(low.first, low.second, high.first, high.second);
      }
    add_groups({make_region_group(boxes, PLEK::COLOR::SECTORS, safe_format("{}Sectors", state.current_group_name))},
               false);
  }
  display_in_gui(WEP_ECO_SVG_CANVAS_REPORT_NAME);
  return TCL_OK;
}
