// The fitter_draw package: the floorplan drawing commands, their
// preconditions, the drawing file and the geometry of routed connections.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tcl.h>

#include "dev/dev_clock.h"
#include "plek_gui_report.h"

class DEV_DEVICE;
class DEV_DIE_INFO;
class KEM_NETLIST;
class NLX_ATOM_ITERM;
class NLX_ATOM_NETLIST;
class NLX_RE_ROUTING;
class RGV_ROUTE_ELEMENT;
class RGV_ROUTE_INFO;

// The first step of every handler: the command's generated argument
// processor; its error or an answered -help ends the command.
#define PLEK_DRAW_ARGS(command)                                                                          \
  OBIK_ARGS args;                                                                                        \
  bool help = false;                                                                                     \
  if (const int code = process_##command##_arguments(&args, &help, objc, objv); code != TCL_OK || help) \
    return code;

// ------------------------------------------------------------ preconditions
//
// Each answers true when the command may go on; otherwise it has set the
// command's error text. Steps 1 to 3 (design, device, drawing state) are
// common; the others add the netlist (and the name translator), the timing
// netlist or the routing.
bool require_design_and_device(Tcl_Interp* interp);
bool require_netlist(Tcl_Interp* interp);
bool require_timing_netlist(Tcl_Interp* interp);
bool require_routing(Tcl_Interp* interp);

// The routing of the design's root partition, or null.
NLX_RE_ROUTING* current_routing();
// QColor's rgb() of a colour name or "#rrggbb" text (an unknown name gives
// black, as QColor makes it).
QRgb color_to_rgb(const std::string& name);

// ----------------------------------------------------- highlight helpers

// A cell text "X3 Y4" (any case, one blank) or a device location name.
struct CELL_LOCATION_RESULT {
  enum STATUS { OK, NOT_FOUND, OUT_OF_RANGE } status = NOT_FOUND;
  int16_t x = 0, y = 0;
};
CELL_LOCATION_RESULT parse_cell_location(const DEV_DIE_INFO& die, const std::string& text);

// The next colour name of Qt's list whose lightness is at most the threshold.
std::string next_color_name(int lightness_threshold);

// ------------------------------------------------------ routed geometry
//
// A routing element drawn from the tile where it is driven to the tile where
// its signal leaves (docs/drawing.md); a port at its cell's lower corner.
struct ROUTE_SEGMENT {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
ROUTE_SEGMENT route_element_segment(const RGV_ROUTE_ELEMENT& element);
// The lines of the route from the net's driver to `sink`, in production
// order (arrow size 2); empty when the port has no stored route.
std::vector<PLEK::UI_GEOMETRY> route_geometry_to_sink(const NLX_ATOM_ITERM* sink, const NLX_RE_ROUTING& routing,
                                                       const DEV_DEVICE& device);

// ------------------------------------------------------------ connections

struct CONNECTION_REQUEST {
  std::string from;    // a node or an output port: the driving side
  std::string to;      // a node or an input port: the driven side
  std::string colour;  // empty: red with `from`, blue without
  std::optional<int> limit;
  bool endpoints = false;     // also the cells at both ends
  bool show_routing = false;  // along the routing instead of straight
};
struct CONNECTION_DRAWING {
  std::string error;  // the refusal, or empty
  std::string title;  // names the query and its groups
  std::vector<PLEK::UI_GROUP> groups;
};
// The connection group (and the endpoint cells group) of a query; each
// connection a straight line between the cells, or its route in `routing`
// (refused when the request asks for routes and there is none).
CONNECTION_DRAWING draw_connections(const CONNECTION_REQUEST& request, const std::string& group_prefix,
                                    const DEV_DEVICE& device, const NLX_RE_ROUTING* routing);

// ------------------------------------------------------------ timing paths

struct TIMING_PATH_REQUEST {
  int analysis_type = 1;  // STA_ANALYSIS_SETUP, _HOLD (2), _RECOVERY (4), _REMOVAL (8)
  int64_t npaths = 1;
  std::optional<std::string> from_clock;  // wildcard patterns of clock names
  std::optional<std::string> to_clock;
  QRgb colour = 0;
};
struct TIMING_PATH_DRAWING {
  std::string error;  // the refusal, or empty
  std::vector<PLEK::UI_GROUP> groups;
};
// One group per timing path of the query, named "{prefix}{analysis} Timing
// Paths {clock filter}/(...)".
TIMING_PATH_DRAWING draw_timing_paths(const TIMING_PATH_REQUEST& request, const std::string& group_prefix,
                                      KEM_NETLIST& kem, const NLX_ATOM_NETLIST& netlist, const DEV_DIE_INFO* die);

// ----------------------------------------------------- heat map and density

// Capacity and use per location of the routing grid.
struct ROUTING_HEAT_BIN {
  uint32_t use = 0;
  uint32_t capacity = 0;
};
// The heat map colour of a use/capacity ratio: blue, green, yellow, red.
QRgb heat_map_colour(float ratio);
// The wire kinds of the device the routing graph holds (the default kinds).
std::vector<uint16_t> heat_map_wire_kinds(const DEV_DEVICE& device, const RGV_ROUTE_INFO& route);
// Per tile [x * height + y]: the wires of `kinds` passing (capacity) and the
// routing's elements passing (use, whatever their kind).
std::vector<ROUTING_HEAT_BIN> routing_heat_bins(const RGV_ROUTE_INFO& route, const NLX_RE_ROUTING& routing,
                                                const std::vector<uint16_t>& kinds);
// Every tile with capacity coloured by its use.
struct SVG_SCENE;
SVG_SCENE routing_heat_scene(const std::vector<ROUTING_HEAT_BIN>& bins, int width, int height);
// The wire-density strip of a routing wire (docs/drawing.md).
PLEK::UI_BOX wire_density_strip(int x, int y, int index, int length, int direction);
// One strip per wire of the kind that runs in the direction.
PLEK::UI_GROUP make_wire_density_group(const RGV_ROUTE_INFO& route, uint16_t kind, int direction, std::string name);

// "{name}.svg" unless the name already ends with ".svg".
std::string svg_file_name_of(const std::string& name);
// Writes a picture file through a temporary name; false, with the command's
// error text set, when it cannot be written.
bool write_picture_file(Tcl_Interp* interp, const std::string& file, const std::string& text);

// ------------------------------------------------------------ drawing file

struct DRAW_FILE_RECORD {
  DEVICE_DESCRIPTION device;
  JIV::SECTOR_SPACE_TRANSFORM sectors;
  std::vector<PLEK::UI_GROUP> groups;
};
bool ends_with_gz(const std::string& name);
// The name the serialised drawing file gets: ".gz" appended unless present.
std::string gz_file_name(const std::string& name);
uint64_t draw_file_schema_hash();
// The uncompressed bytes of a record (the schema hash, then the payload).
std::string serialize_draw_file(const DRAW_FILE_RECORD& record);
// Empty when the header is another schema's or bytes are left over; throws
// ZTL::TIE_DESERIALIZE_FAILURE when the bytes end early or hold a value the
// format does not allow.
std::optional<DRAW_FILE_RECORD> deserialize_draw_file(const std::string& bytes);
// Writes the gzip file; "" or the reason it could not be written.
std::string tie_save_gz(const std::string& name, const DRAW_FILE_RECORD& record);
// Writes serialised bytes (header included) as a gzip file the same way.
std::string tie_save_gz(const std::string& name, const std::string& bytes);
// Empty when the file is missing, unreadable, or not of this format.
std::optional<DRAW_FILE_RECORD> tie_load_gz(const std::string& name);
// The same for the file at exactly `path` (no ".gz" added).
std::optional<DRAW_FILE_RECORD> tie_load_gz_file(const std::string& path);
// Whether the file starts with the two bytes of a gzip stream.
bool is_gzip_file(const std::string& path);
