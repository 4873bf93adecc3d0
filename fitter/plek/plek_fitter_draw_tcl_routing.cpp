// The fitter_draw package, part three: connections (straight or along their
// routing), timing paths, the routing wire density report and the routing
// heat map.
#include <algorithm>
#include <cmath>
#include <map>

#include <QtGui/QColor>

#include "dev/dev.h"
#include "gen/gen.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "obik/obik.h"
#include "plek_eco_reports.h"
#include "plek_eco_translator.h"
#include "plek_fitter_draw_tcl.h"
#include "plek_netlist_queries.h"
#include "plek_place_geometry.h"
#include "plek_svg.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "timing/kem.h"
#include "timing/sta.h"
#include "timing/wiv.h"
#include "wep/wep.h"
#include "wep/wep_names.h"
#include "ztl/ztl_regexp.h"

using PLEK::UI_GROUP;
using PLEK::UI_ITEM;

namespace {

// Draws fitter results over the device grid and serves the Tcl commands for connections, timing
// paths, wire density and the routing heat map. A command reads its arguments, checks that the
// netlist, timing netlist or routing it needs is there, and passes the data to functions that
// build geometry without touching the Tcl interpreter. Connections and timing paths come back as
// groups or an error text; the groups are merged into the shared draw state, which later draws add
// to, before the GUI is refreshed. The density report instead fills a JSON document of its own,
// and the heat map ends as an SVG picture. Routed connections are found by following parent links
// from the sink back to the driver.
int refuse(Tcl_Interp* interp, const std::string& text)
{
  obik_error_msg_impl(interp, "%s", text.c_str());
  return TCL_ERROR;
}

// The assert covers the die info as well as the device, so callers here dereference get_die_info()
// without a test of their own.
const DEV_DEVICE& current_device()
{
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  PLEK_ASSERT(device && device->get_die_info());
  return *device;
}

const RGV_ROUTE_INFO& current_route_info() { return *current_device().get_die_info()->get_rgv_die_info()->get_route_info(); }

// A null node, or one whose location has no cell, yields (-1, -1). Callers thus get a drawable
// point just outside the grid instead of having to handle a missing value.
std::pair<float, float> node_cell(const NLX_ATOM_NODE* node, const DEV_DIE_INFO* die)
{
  const std::optional<std::pair<int, int>> xy = node ? location_xy(die, node->get_location_index()) : std::nullopt;
  return xy ? std::pair<float, float>(float(xy->first), float(xy->second)) : std::pair<float, float>(-1, -1);
}

}  // namespace

// ------------------------------------------------------------ routed geometry

ROUTE_SEGMENT route_element_segment(const RGV_ROUTE_ELEMENT& element)
{
  // Driver first, end second: ROUTE_WALK::step joins the end of one segment to the start of the
  // next, so swapping the pairs would draw the hops from the wrong tiles.
  const auto [dx, dy] = element.get_driver_xy();
  const auto [ex, ey] = element.get_end_xy();
  return {float(dx), float(dy), float(ex), float(ey)};
}

namespace {

// Working context for one route_geometry_to_sink call. It holds only references and a pointer, so
// it must not outlive that call; its methods can be const because the lines go into the vector
// behind `out`.
struct ROUTE_WALK {
  const NLX_RE_ROUTING& routing;
  const DEV_DIE_INFO* die;
  const RGV_ROUTE_INFO& route;
  std::vector<PLEK::UI_GEOMETRY>& out;

  // A null result is how segment and step tell a port record from a wire or other routing element.
  RGV_ROUTE_ELEMENT_PTR element_of(int32_t r) const
  {
    return routing.is_routing_element(r) ? route.get_route_element(routing.element_gid(r)) : nullptr;
  }

  // The segment of a record: a port at its node's cell corner, an element
  // from its driver tile to its end tile.
  ROUTE_SEGMENT segment(int32_t r) const
  {
    if (const RGV_ROUTE_ELEMENT_PTR e = element_of(r)) return route_element_segment(*e);
    // For a record that is no element, the raw value is an index into ports(). It is range-checked
    // before use, and an index outside the list gives a null terminal, which node_cell turns into
    // (-1, -1).
    const int32_t port = routing.raw_element(r);
    const NLX_ATOM_TERM* term = port >= 0 && size_t(port) < routing.ports().size() ? routing.ports()[size_t(port)]
                                                                                    : nullptr;
    const auto [x, y] = node_cell(term ? term->get_my_node() : nullptr, die);
    return {x, y, x, y};
  }

  void line(float x0, float y0, float x1, float y1) const { out.push_back(PLEK::UI_LINE{{x0, y0}, {x1, y1}, 2}); }

  // The lines of one step of the path: the hop into the current record
  // unless both are elements, then the current element's own span (any
  // element that spans tiles, wires and direct links alike), or, for an
  // element within one tile, the hop from the previous record's end.
  void step(int32_t prev, int32_t cur) const
  {
    // Example: a port at (3,4) followed by an element from (3,4) to (7,4) gives a zero-length hop
    // and then the span (3,4)-(7,4). A next element from (7,4) to (7,9) adds only its own span,
    // because two elements in a row need no hop between them.
    const ROUTE_SEGMENT p = segment(prev), c = segment(cur);
    const bool both_elements = element_of(prev) && element_of(cur);
    if (!both_elements) line(p.x1, p.y1, c.x0, c.y0);
    // A port has no span of its own, so the hop drawn above already completes the step.
    if (!element_of(cur)) return;
    // When a port is followed by an element lying within one other tile, the hop above and the one
    // below are the same line. make_connection_item removes such repeats after sorting.
    if (c.x0 != c.x1 || c.y0 != c.y1)
      line(c.x0, c.y0, c.x1, c.y1);
    else if (p.x1 != c.x0 || p.y1 != c.y0)
      line(p.x1, p.y1, c.x0, c.y0);
  }
};

}  // namespace

// Returns the lines of the routed path in driver-to-sink order, or an empty list when the routing
// has no path for this sink. Callers can't tell an unrouted sink from a path too short to draw.
std::vector<PLEK::UI_GEOMETRY> route_geometry_to_sink(const NLX_ATOM_ITERM* sink, const NLX_RE_ROUTING& routing,
                                                       const DEV_DEVICE& device)
{
  PLEK_ASSERT(routing.get_atom_netlist());
  std::vector<PLEK::UI_GEOMETRY> out;
  NLX_ATOM_LOGICAL_PORT lp{};
  const NLX_RE_ROUTING::SINK_LIST& entry = routing.find_sink_entry_for_port(sink, lp);
  // An empty list and a first record of -1 both mean there is nothing to follow. Only the first
  // entry is used, even if the sink has more.
  if (entry.empty() || entry[0] == -1) return out;
  // Root (the driver) to the sink; records that stand for no port and no
  // element (virtual connections) carry no geometry and are passed over.
  std::vector<int32_t> path;
  // Parent links lead from the sink towards the driver and end at -1, so the records are gathered
  // backwards and reversed afterwards. Without the reversal each hop would start from the wrong
  // end.
  for (int32_t r = entry[0]; r != -1; r = routing.get_parent(r))
    if (!routing.is_virtual(r)) path.push_back(r);
  std::reverse(path.begin(), path.end());
  const DEV_DIE_INFO* die = device.get_die_info();
  const ROUTE_WALK walk{routing, die, *die->get_rgv_die_info()->get_route_info(), out};
  // Starts at 1 because a step needs a predecessor; a path with no records or just one draws
  // nothing.
  for (size_t i = 1; i < path.size(); ++i) walk.step(path[i - 1], path[i]);
  return out;
}

// ------------------------------------------------------------ connections

namespace {

using CONNECTION = std::pair<const NLX_ATOM_OTERM*, const NLX_ATOM_ITERM*>;

// Null stands for a missing port, an unconnected one, or one tied to a constant. Such an input has
// no driver that a line could start from, and callers must test for it.
const NLX_ATOM_OTERM* driving_source(const NLX_ATOM_ITERM* port)
{
  if (!port || !port->is_connected(false) || port->is_vcc_or_gnd()) return nullptr;
  return port->get_source(NLX_TRAVERSE_FLATTEN);
}

void collect_fanout_connections(const NLX_ATOM_OTERM* oterm, std::vector<CONNECTION>& out)
{
  for (const NLX_ATOM_ITERM* sink : oterm->fanout(NLX_TRAVERSE_FLATTEN)) out.emplace_back(oterm, sink);
}

// Stops at the first input of the node that this output reaches. An output feeding three inputs of
// `to` therefore gives one connection, not three, while other outputs of the source node are
// looked up separately.
std::optional<CONNECTION> find_connection_to_node(const NLX_ATOM_OTERM* oterm, const NLX_ATOM_NODE* to)
{
  for (const NLX_ATOM_ITERM* sink : oterm->fanout(NLX_TRAVERSE_FLATTEN))
    if (sink->get_my_node() == to) return CONNECTION{oterm, sink};
  return std::nullopt;
}

// A null `routing` selects a single straight line; otherwise the routed path is drawn. Both nodes
// should be placed, since a straight line to an unplaced one would run to the point just off the
// grid; draw_connections filters them beforehand.
UI_ITEM make_connection_item(const CONNECTION& c, const DEV_DIE_INFO* die, const NLX_RE_ROUTING* routing, QRgb colour)
{
  const NLX_ATOM_NODE* from = c.first->get_my_node();
  const NLX_ATOM_NODE* to = c.second->get_my_node();
  UI_ITEM item;
  item.name = safe_format("{} -> {}", c.first->get_string_hpath(), to->get_string_hpath());
  if (routing) {
    // The route of this very input port (the one the connection names).
    item.data = route_geometry_to_sink(c.second, *routing, current_device());
    // std::unique drops only neighbouring equals, so the lines are sorted first. This gives up the
    // driver-to-sink order, which does not matter once each line carries its own two ends.
    std::sort(item.data.begin(), item.data.end(), PLEK::geometry_less);
    item.data.erase(std::unique(item.data.begin(), item.data.end()), item.data.end());
  } else {
    // Adding 0.5 moves each end from the cell corner to its centre: cells (3,4) and (10,4) are
    // joined by a line from (3.5,4.5) to (10.5,4.5). Routed lines stay on the corners.
    const auto [sx, sy] = node_cell(from, die);
    const auto [dx, dy] = node_cell(to, die);
    item.data.push_back(PLEK::UI_LINE{{sx + 0.5f, sy + 0.5f}, {dx + 0.5f, dy + 0.5f}, 4});
  }
  item.info = {{"Source Node", from->get_string_hpath()},
               {"Source Port", get_oterm_display_name(c.first)},
               {"Source Location", location_name(from->get_location_index(), die)},
               {"Dest Node", to->get_string_hpath()},
               {"Dest Port", get_iterm_display_name(c.second)},
               {"Destination Location", location_name(to->get_location_index(), die)}};
  item.color = colour;
  return item;
}

}  // namespace

// Resolves the two names, picks the connections, applies the limit, drops unplaced ends, then
// builds one group of lines and, on request, a second group of cells. On failure `error` is set
// and no groups are returned, so callers must check it first. `routing` may be null as long as
// show_routing is off.
CONNECTION_DRAWING draw_connections(const CONNECTION_REQUEST& request, const std::string& group_prefix,
                                    const DEV_DEVICE& device, const NLX_RE_ROUTING* routing)
{
  CONNECTION_DRAWING out;
  const std::string& from_text = request.from;
  const std::string& to_text = request.to;
  // Each text is tried both as a port and as a node, and both lookups may succeed; the order of
  // the cases further down decides which result is used.
  const NLX_ATOM_OTERM* source_port = from_text.empty() ? nullptr : find_oterm_by_name(from_text);
  const NLX_ATOM_NODE* source_node = from_text.empty() ? nullptr : find_node_by_name(from_text);
  const NLX_ATOM_NODE* dest_node = to_text.empty() ? nullptr : find_node_by_name(to_text);
  const NLX_ATOM_ITERM* dest_port = to_text.empty() ? nullptr : get_iterm_by_name(to_text, false);
  // This check is what lets the final fan-out case assume that a source node or a source port
  // exists.
  if (!source_port && !source_node && !dest_node && !dest_port) {
    out.error = safe_format("ERROR: node '{}' not found", from_text.empty() ? to_text : from_text);
    return out;
  }
  std::string colour_text = request.colour;
  // Without a colour from the caller, drawings that name a source are red and those that name only
  // a destination are blue.
  if (colour_text.empty()) colour_text = from_text.empty() ? "blue" : "red";
  const QRgb colour = color_to_rgb(colour_text);

  // The connections, by the first case that applies.
  std::vector<CONNECTION> connections;
  // Two resolved nodes take precedence over the other cases. After that a destination port is
  // tried before a destination node, so a text that names both draws just the one connection into
  // that port.
  if (source_node && dest_node) {
    for (const NLX_ATOM_OTERM* oterm : source_node->oterms())
      if (std::optional<CONNECTION> c = find_connection_to_node(oterm, dest_node)) connections.push_back(*c);
    if (!connections.empty())
      out.title = safe_format("From {} To {}", source_node->get_string_hpath(), dest_node->get_string_hpath());
  } else if (dest_port) {
    const NLX_ATOM_OTERM* driver = driving_source(dest_port);
    // A single named port without a driver is an error because nothing else could be drawn. The
    // fan-in case below skips undriven inputs silently, since the node's other inputs may still
    // have drivers.
    if (!driver) {
      out.error = safe_format("ERROR: input port '{}' has no driver to draw a connection from", to_text);
      return out;
    }
    connections.emplace_back(driver, dest_port);
    out.title = safe_format("From {} To {}", driver->get_string_hpath(), dest_port->get_my_node()->get_string_hpath());
  } else if (dest_node) {
    for (const NLX_ATOM_ITERM* port : dest_node->iterms())
      if (const NLX_ATOM_OTERM* driver = driving_source(port)) connections.emplace_back(driver, port);
    out.title = safe_format("Fan-in for {}", dest_node->get_string_hpath());
  } else {
    // Here neither destination lookup succeeded. A source node is preferred to a source port, and
    // it brings in the fan-out of each of its outputs.
    if (source_node)
      for (const NLX_ATOM_OTERM* oterm : source_node->oterms()) collect_fanout_connections(oterm, connections);
    else
      collect_fanout_connections(source_port, connections);
    out.title = safe_format("Fan-out for {}",
                            source_node ? source_node->get_string_hpath() : source_port->get_string_hpath());
  }
  // The limit counts found connections; only placed ones are drawn.
  if (request.limit) connections.resize(std::min(connections.size(), size_t(std::max(*request.limit, 0))));
  // Runs after the limit has been applied: with a limit of 5 where two of the first five
  // connections have an unplaced end, three are drawn and no later ones take their place.
  std::erase_if(connections, [](const CONNECTION& c) {
    return !is_node_placed(c.first->get_my_node()) || !is_node_placed(c.second->get_my_node());
  });

  // Asking for routing that is not loaded is refused rather than drawn as straight lines, which
  // could be mistaken for the route.
  if (request.show_routing && !routing) {
    out.error = "Error: Routing not loaded";
    return out;
  }
  // Clearing the pointer is what switches make_connection_item to straight lines, even while a
  // routing is loaded.
  if (!request.show_routing) routing = nullptr;
  const DEV_DIE_INFO* die = device.get_die_info();
  // The "/Connections" suffix is added only when cells are wanted too, so that lines and cells sit
  // side by side under the same title.
  UI_GROUP lines{safe_format("{}Highlights/{}{}", group_prefix, out.title, request.endpoints ? "/Connections" : ""),
                 {PLEK::UI_LAYER_TIMING_PATHS, colour, true, true},
                 {},
                 {}};
  for (const CONNECTION& c : connections) lines.items.push_back(make_connection_item(c, die, routing, colour));
  out.groups.push_back(std::move(lines));
  if (!request.endpoints) return out;
  // Cells in the order first met; a node is listed once per connection end.
  std::vector<std::pair<std::pair<int, int>, std::vector<const NLX_ATOM_NODE*>>> cells;
  // Example: node A at (3,4) drives B and C, both at (5,6). The result is two cells, (3,4) listing
  // A twice and (5,6) listing B and C. The linear search keeps the first-met order that a sorted
  // map would lose.
  auto record = [&](const NLX_ATOM_NODE* node) {
    const std::optional<std::pair<int, int>> xy = location_xy(die, node->get_location_index());
    if (!xy) return;
    auto found = std::find_if(cells.begin(), cells.end(), [&](const auto& e) { return e.first == *xy; });
    // Inserting may reallocate the vector, so `found` is taken anew from the returned iterator
    // before it is used.
    if (found == cells.end()) found = cells.insert(cells.end(), {*xy, {}});
    found->second.push_back(node);
  };
  for (const CONNECTION& c : connections) {
    record(c.first->get_my_node());
    record(c.second->get_my_node());
  }
  UI_GROUP group{safe_format("{}Highlights/{}{}", group_prefix, out.title, "/Cells"),
                 {PLEK::UI_LAYER_POINTS, colour, true, true},
                 {},
                 {}};
  // One point is drawn per cell however many connections end there; the nodes appear as rows in
  // its info.
  for (const auto& [xy, nodes] : cells) {
    UI_ITEM item;
    item.name = safe_format("{}", xy_to_string({int16_t(xy.first), int16_t(xy.second)}));
    item.data.push_back(PLEK::UI_POINT{float(xy.first), float(xy.second)});
    for (const NLX_ATOM_NODE* node : nodes) item.info.push_back({"Node", node->get_string_hpath()});
    item.color = colour;
    group.items.push_back(std::move(item));
  }
  out.groups.push_back(std::move(group));
  return out;
}

// Translates the options into a CONNECTION_REQUEST and leaves the rules to draw_connections, which
// needs no interpreter.
int plek_fitter_draw_connections(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_DRAW_ARGS(fitter_draw_connections);
  if (!require_netlist(interp)) return TCL_ERROR;
  CONNECTION_REQUEST request;
  request.from = args.get_one_arg_option(PLEK_ARG_from);
  request.to = args.get_one_arg_option(PLEK_ARG_to);
  request.colour = args.get_one_arg_option(PLEK_ARG_color);
  bool limited = false;
  // The flag separates an omitted -limit from a given one, so 0 is a real limit that draws no
  // connections. A negative value is passed on and draw_connections treats it as 0.
  const int limit = args.get_int_arg_option(PLEK_ARG_limit, &limited);
  if (limited) request.limit = limit;
  request.endpoints = args.get_no_arg_option(PLEK_ARG_include_endpoints);
  request.show_routing = args.get_no_arg_option(PLEK_ARG_show_routing);
  DRAW_STATE& state = get_draw_state();
  CONNECTION_DRAWING drawing = draw_connections(request, state.current_group_name, current_device(), current_routing());
  // Checked before the merge, so a refused request leaves the groups already on display as they
  // were.
  if (!drawing.error.empty()) return refuse(interp, drawing.error);
  state.groups = merge_ui_groups(std::move(state.groups), std::move(drawing.groups), false);
  if (!args.get_no_arg_option(PLEK_ARG_no_refresh)) display_in_gui(drawing.title);
  return TCL_OK;
}

// ------------------------------------------------------------ timing paths

namespace {

// Takes the pattern by value because the wildcard conversion rewrites it in place. Matching ids
// keep the order of `ids`, and an empty result means that no clock matched.
std::vector<int32_t> match_clock_ids(const std::vector<int32_t>& ids, const WIV_CLOCK_UTIL& clocks,
                                     std::string pattern)
{
  gen_wildcard_to_reg_expr(pattern, false);
  const ZTL_REGEXP regexp(pattern, false);
  std::vector<int32_t> out;
  for (int32_t id : ids)
    if (regexp.exact_match_exists(clocks.get_clock_name(id))) out.push_back(id);
  return out;
}

}  // namespace

// Turns the clock patterns into ids, runs one timing query per pair of clocks, and builds groups
// from the worst paths found. A pattern without a match or a failed query sets `error` and returns
// no groups.
TIMING_PATH_DRAWING draw_timing_paths(const TIMING_PATH_REQUEST& request, const std::string& group_prefix,
                                      KEM_NETLIST& kem, const NLX_ATOM_NETLIST& netlist, const DEV_DIE_INFO* die)
{
  TIMING_PATH_DRAWING out;
  static const std::pair<int, const char*> k_analyses[] = {
      {STA_ANALYSIS_SETUP, "Setup"}, {STA_ANALYSIS_HOLD, "Hold"}, {STA_ANALYSIS_RECOVERY, "Recovery"},
      {STA_ANALYSIS_REMOVAL, "Removal"}};
  // Serves as the label for an analysis type that is not in the table.
  const char* analysis = "Setup";
  for (auto [type, name] : k_analyses)
    if (type == request.analysis_type) analysis = name;
  WIV_CLOCK_UTIL* clocks = wiv_get_clock_util();
  const std::vector<int32_t> all_ids = clocks ? clocks->get_clock_ids() : std::vector<int32_t>();
  // One empty id, not an empty list: the nested loops below must run once when no clock is named,
  // and the empty id then goes into the query as "no clock chosen".
  std::vector<std::optional<int32_t>> from_ids{std::nullopt}, to_ids{std::nullopt};
  std::vector<std::string> filters;
  // Handles both patterns with the same code. Each tuple holds pointers, so `*pattern` is the
  // optional that tells whether the clock was given and `**pattern` is its text.
  for (auto [pattern, label, ids] : {std::tuple{&request.from_clock, "from clock", &from_ids},
                                     std::tuple{&request.to_clock, "to clock", &to_ids}}) {
    if (!*pattern) continue;
    const std::vector<int32_t> matched = clocks ? match_clock_ids(all_ids, *clocks, **pattern) : std::vector<int32_t>();
    // Also reached when there is no clock utility at all, since nothing can match then.
    if (matched.empty()) {
      out.error = safe_format("ERROR: Could not find clock matching '{}'", **pattern);
      return out;
    }
    ids->assign(matched.begin(), matched.end());
    filters.push_back(safe_format("{} {}", label, **pattern));
  }
  STA_GET_TIMING_PATHS_PARAMS params;
  params.analysis_type = request.analysis_type;
  params.npaths = request.npaths;
  // Recovery is treated like setup and removal like hold. For the first two, corners whose model
  // has the analysis flag set are left out; the other two use each corner returned.
  const bool setup_like = request.analysis_type == STA_ANALYSIS_SETUP || request.analysis_type == STA_ANALYSIS_RECOVERY;
  for (KEM_CORNER* corner : sta_get_corners(kem))
    if (!setup_like || !kem.get_corner_manager()->get_model_for_corner(corner).get_analysis_flag())
      params.corners.push_back(corner);
  // One query per pair of matched clocks; the worst npaths of all of them.
  std::vector<STA_PATH> paths;
  // Two source clocks and three destination clocks make six queries. Each may return up to npaths
  // paths, so the joined list can be longer than was asked for.
  for (const std::optional<int32_t>& from : from_ids)
    for (const std::optional<int32_t>& to : to_ids) {
      params.from_clock_id = from;
      params.to_clock_id = to;
      std::unique_ptr<std::vector<STA_PATH>> found = sta_get_timing_paths(kem, params);
      // A null result is a failed query and ends the drawing, while an empty list just means this
      // pair of clocks has no paths.
      if (!found) {
        out.error = "ERROR: Failed to retrieve timing results.";
        return out;
      }
      paths.insert(paths.end(), std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
    }
  // Results of several queries arrive one list after another and have to be ranked together,
  // smallest slack first. With npaths 2, slacks {-0.5, 0.1} and {-0.3, 0.2} leave -0.5 and -0.3.
  // The stable sort keeps ties in query order, and a negative npaths cuts nothing.
  if (from_ids.size() * to_ids.size() > 1) {
    std::stable_sort(paths.begin(), paths.end(), [](const STA_PATH& a, const STA_PATH& b) { return a.slack < b.slack; });
    if (request.npaths >= 0 && paths.size() > size_t(request.npaths)) paths.resize(size_t(request.npaths));
  }
  // Builds a title such as "Setup Timing Paths (from clock a*, to clock b)", showing the patterns
  // as typed and not the clocks they matched.
  std::string filter_text;
  for (const std::string& f : filters) filter_text += (filter_text.empty() ? "" : ", ") + f;
  if (!filter_text.empty()) filter_text = safe_format("({})", filter_text);
  const std::string prefix = safe_format("{}{} Timing Paths {}", group_prefix, analysis, filter_text);
  // These pointers refer into `paths`, so that vector must not grow, shrink or be reordered from
  // here until the groups are made.
  std::vector<const STA_PATH*> pointers;
  for (const STA_PATH& p : paths) pointers.push_back(&p);
  out.groups = make_timing_path_groups(pointers, die, netlist, kem, request.colour, prefix);
  return out;
}

// Needs a timing netlist, not just a placed design. As with connections, the draw state changes
// only after the drawing has succeeded.
int plek_fitter_draw_timing_paths(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_DRAW_ARGS(fitter_draw_timing_paths);
  if (!require_timing_netlist(interp)) return TCL_ERROR;
  TIMING_PATH_REQUEST request;
  request.colour =
      color_to_rgb(args.is_option_specified_by_user(PLEK_ARG_color) ? args.get_one_arg_option(PLEK_ARG_color) : "red");
  // The first flag found wins, in the order hold, recovery, removal. With none of them, the
  // request keeps its default analysis type.
  if (args.get_no_arg_option(PLEK_ARG_hold))
    request.analysis_type = STA_ANALYSIS_HOLD;
  else if (args.get_no_arg_option(PLEK_ARG_recovery))
    request.analysis_type = STA_ANALYSIS_RECOVERY;
  else if (args.get_no_arg_option(PLEK_ARG_removal))
    request.analysis_type = STA_ANALYSIS_REMOVAL;
  bool given = false;
  const int npaths = args.get_int_arg_option(PLEK_ARG_npaths, &given);
  // Left unset, the number of paths stays at the default of TIMING_PATH_REQUEST.
  if (given) request.npaths = npaths;
  if (args.is_option_specified_by_user(PLEK_ARG_from_clock)) request.from_clock = args.get_one_arg_option(PLEK_ARG_from_clock);
  if (args.is_option_specified_by_user(PLEK_ARG_to_clock)) request.to_clock = args.get_one_arg_option(PLEK_ARG_to_clock);
  KEM_NETLIST* kem = KEM_MANAGER::get()->get_kem_netlist();
  PLEK_ASSERT(kem);
  DRAW_STATE& state = get_draw_state();
  TIMING_PATH_DRAWING drawing = draw_timing_paths(request, state.current_group_name, *kem, *current_atom_netlist(),
                                                  current_device().get_die_info());
  if (!drawing.error.empty()) return refuse(interp, drawing.error);
  state.groups = merge_ui_groups(std::move(state.groups), std::move(drawing.groups), true);
  display_in_gui(WEP_ECO_SVG_CANVAS_REPORT_NAME);
  return TCL_OK;
}

// ------------------------------------------------------------ wire density

namespace {

// The wire kind of a -wire_type text; 0 when it names no routing wire kind.
uint16_t wire_type_of(const std::string& text)
{
  std::string upper = text;
  // The cast to unsigned char matters: std::toupper is undefined for negative values, which a
  // plain char can hold for non-ASCII text.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return dev_element_from_name(upper);
}

std::string upper_case(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return text;
}

}  // namespace

PLEK::UI_BOX wire_density_strip(int x, int y, int index, int length, int direction)
{
  // A tile is divided into 90 strips, one per wire index. Example: a rightward wire at x 10, y 5
  // with index 45 and length 4 covers x 9 to 14 and y 5.5 to about 5.511. Indexes 0 to 89 stay
  // inside the tile; a larger one would reach into the next.
  const float w0 = float(index) / 90.0f, w1 = float(index + 1) / 90.0f;
  const float fx = float(x), fy = float(y), len = float(length);
  // From the tile that drives the wire through the tile where it ends.
  switch (direction) {
  // Strips are length + 1 tiles long. The extra tile is the driving one, which lies before x or y
  // for right and up, and past the far end for left and down.
  case DEV_DIRECTION_RIGHT:
    return {fx - 1, fy + w0, fx + len, fy + w1};
  case DEV_DIRECTION_LEFT:
    return {fx, fy + w0, fx + len + 1, fy + w1};
  case DEV_DIRECTION_UP:
    return {fx + w0, fy - 1, fx + w1, fy + len};
  case DEV_DIRECTION_DOWN:
    return {fx + w0, fy, fx + w1, fy + len + 1};
  default:
    return {fx, fy, fx + 1, fy + 1};
  }
}

// Collects the wires of one kind that run in one direction, an item each, drawn as thin strips so
// that parallel wires in a tile stay distinguishable.
UI_GROUP make_wire_density_group(const RGV_ROUTE_INFO& route, uint16_t kind, int direction, std::string name)
{
  UI_GROUP group{std::move(name), {1, 0xFFFF00FFu, false, true}, {}, {}};
  for (const RGV_ROUTE_ELEMENT& element : route.route_element_ptrs(kind)) {
    const RGV_ROUTE_ELEMENT* e = &element;
    if (e->get_direction() != direction) continue;
    UI_ITEM item;
    item.name = safe_format("X{}Y{}Z{}I{} L{}", e->get_x(), e->get_y(), e->get_z(), e->get_index(),
                            float(e->get_length()));
    item.data.push_back(wire_density_strip(e->get_x(), e->get_y(), e->get_index(), e->get_length(), direction));
    item.info = {{"Location", safe_format("X{} Y{} Z{}", e->get_x(), e->get_y(), e->get_z())},
                 {"GID", safe_format("{}", route.find_gid(kind, e->get_x(), e->get_y(), e->get_z(), e->get_index()))}};
    group.items.push_back(std::move(item));
  }
  return group;
}

// Shows the group in a separate interactive report and leaves the groups in the draw state alone.
int plek_fitter_draw_report_routing_wire_density(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_DRAW_ARGS(fitter_draw_report_routing_wire_density);
  if (!require_netlist(interp)) return TCL_ERROR;
  const std::string wire_text = args.get_one_arg_option(PLEK_ARG_wire_type);
  const uint16_t kind = wire_type_of(wire_text);
  if (kind == 0) return refuse(interp, "Invalid dev element wire type");
  const std::string direction_text = args.get_one_arg_option(PLEK_ARG_direction);
  // The text is tested before it is converted, so the conversion below sees only known direction
  // names.
  if (!pvu_exists_dev_direction_enum_by_string(direction_text)) return refuse(interp, "Invalid direction");
  const int direction = pvu_get_dev_direction_enum_by_string(direction_text);
  nlohmann::json document;
  add_device_json(document, get_draw_state().device);
  const UI_GROUP group =
      make_wire_density_group(current_route_info(), kind, direction, safe_format("{}:{}", upper_case(wire_text), direction_text));
  nlohmann::json value;
  PLEK::to_json(value, group);
  document["groups"].push_back(std::move(value));
  if (!eco_report_name()) return refuse(interp, "Error: no report to show the wire density in: open a project first");
  show_interactive_report(document, group.name);
  return TCL_OK;
}

// ------------------------------------------------------------ heat map

QRgb heat_map_colour(float ratio)
{
  static const int k_ramp[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 255, 0}, {255, 0, 0}};
  // Tiles with more use than capacity take the same red as full ones.
  const float p = std::clamp(ratio, 0.0f, 1.0f);
  // Four stops make three stretches; q is the lower stop and f the position between it and the
  // next. A ratio of 0.5 gives 1.5, so q is 1, f is 0.5 and the colour is (127, 255, 0), between
  // green and yellow. At ratio 1, q is already 3, and capping j at 3 keeps the index inside the
  // table.
  const int q = std::min(int(3 * p), 3);
  const int j = std::min(q + 1, 3);
  const float f = 3 * p - float(q);
  int rgb[3];
  for (int i = 0; i < 3; ++i) rgb[i] = int(float(k_ramp[q][i]) + float(k_ramp[j][i] - k_ramp[q][i]) * f);
  return QColor(rgb[0], rgb[1], rgb[2], 255).rgb();
}

// Chooses the kinds for a heat map without a named wire type: those this device routes and whose
// class is horizontal or vertical wire.
std::vector<uint16_t> heat_map_wire_kinds(const DEV_DEVICE& device, const RGV_ROUTE_INFO& route)
{
  std::vector<uint16_t> kinds;
  const DEV_BASIC_INFO& basic = device.get_basic_info();
  for (uint16_t kind : pvy_get_dev_element_enums()) {
    PLEK_ASSERT(kind != 0);
    const int cls = basic.get_element_by_enum(kind).get_int_data(DEV_ELEMENT_DATA_CLASS);
    if (route.routes_element_type(kind) && (cls == DEV_ELEMENT_CLASS_H_WIRE || cls == DEV_ELEMENT_CLASS_V_WIRE))
      kinds.push_back(kind);
  }
  return kinds;
}

std::vector<ROUTING_HEAT_BIN> routing_heat_bins(const RGV_ROUTE_INFO& route, const NLX_RE_ROUTING& routing,
                                                const std::vector<uint16_t>& kinds)
{
  // Bins are stored column by column, the index being x * height + y. routing_heat_scene reads
  // them with the same formula, so both must change together. Negative sizes count as 0 to keep
  // the product from becoming huge.
  const int width = route.get_width(), height = route.get_height();
  std::vector<ROUTING_HEAT_BIN> bins(size_t(std::max(width, 0)) * size_t(std::max(height, 0)));
  // The tiles an element's metal passes: from its low end, upwards for
  // vertical wires and rightwards for all others.
  auto walk = [&](const RGV_ROUTE_ELEMENT& e, uint32_t ROUTING_HEAT_BIN::*counter) {
    // Passing the counter as a member pointer lets capacity and use share one walk. An upward wire
    // at (10,5) of length 4 adds one to each of (10,5) to (10,8); tiles beyond the grid are
    // skipped, not clamped.
    const bool vertical = e.get_direction() == DEV_DIRECTION_UP || e.get_direction() == DEV_DIRECTION_DOWN;
    int x = e.get_x(), y = e.get_y();
    for (int i = 0; i < e.get_length(); ++i) {
      if (x >= 0 && x < width && y >= 0 && y < height) ++(bins[size_t(x) * size_t(height) + size_t(y)].*counter);
      (vertical ? y : x) += 1;
    }
  };
  for (uint16_t kind : kinds)
    for (const RGV_ROUTE_ELEMENT& e : route.route_element_ptrs(kind)) walk(e, &ROUTING_HEAT_BIN::capacity);
  for (auto it = routing.nodes_begin(); !it.at_end(); it.advance())
    if (routing.is_routing_element(it.current))
      if (const RGV_ROUTE_ELEMENT_PTR e = route.get_route_element(routing.element_gid(it.current)))
        walk(*e, &ROUTING_HEAT_BIN::use);
  return bins;
}

SVG_SCENE routing_heat_scene(const std::vector<ROUTING_HEAT_BIN>& bins, int width, int height)
{
  SVG_SCENE scene;
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y) {
      const ROUTING_HEAT_BIN& bin = bins[size_t(x) * size_t(height) + size_t(y)];
      // Avoids a division by zero and leaves tiles without such wires uncoloured, which sets them
      // apart from tiles whose wires are unused and show blue.
      if (bin.capacity == 0) continue;
      scene.cell_colors.insert({{int16_t(x), int16_t(y)}, heat_map_colour(float(bin.use) / float(bin.capacity))});
    }
  return scene;
}

// Needs a loaded routing, because current_routing() is dereferenced below without another test.
int plek_fitter_draw_routing_heatmap(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_DRAW_ARGS(fitter_draw_routing_heatmap);
  if (!require_routing(interp)) return TCL_ERROR;
  const std::string wire_text = args.get_one_arg_option(PLEK_ARG_wire_type);
  const RGV_ROUTE_INFO& route = current_route_info();
  std::vector<uint16_t> kinds;
  // No wire type means the whole set of wire kinds; a name that is not recognised gives 0 and is
  // refused before any bins are computed.
  if (wire_text.empty()) {
    kinds = heat_map_wire_kinds(current_device(), route);
  } else if (const uint16_t kind = wire_type_of(wire_text)) {
    kinds.push_back(kind);
  } else {
    return refuse(interp, "Invalid dev element wire type");
  }
  const SVG_SCENE scene =
      routing_heat_scene(routing_heat_bins(route, *current_routing(), kinds), route.get_width(), route.get_height());
  // Without -filename, the command's own name serves as the file name.
  const std::string file = svg_file_name_of(args.is_option_specified_by_user(PLEK_ARG_filename)
                                                 ? args.get_one_arg_option(PLEK_ARG_filename)
                                                 : std::string("fitter_draw_routing_heatmap"));
  return write_picture_file(interp, file, write_svg(layout_svg_canvas(get_draw_state(), scene, nullptr))) ? TCL_OK
                                                                                                        : TCL_ERROR;
}
