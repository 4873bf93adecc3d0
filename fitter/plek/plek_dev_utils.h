// Developer inspection of the device of the loaded design: global ids (gids),
// routing-element and place-block descriptions, element-type names, and the
// reports of the fitter_utilities commands (device, routing, blocks, sectors,
// summary). Report lines go to standard output, one flushed line each.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dev/dev_device.h"
#include "plek_utils.h"

class NLX_ATOM_NETLIST;
class NLX_ATOM_NODE;

// ------------------------------------------------------------ report lines

// Writes one report line: to standard output (flushed) unless a capture is active.
void dev_line(std::string_view text);
template <typename... Args>
void dev_linef(fmt::format_string<Args...> format, Args&&... args)
{
  dev_line(fmt::format(format, std::forward<Args>(args)...));
}
// Collects the report lines instead of printing them while it lives (tests).
class DEV_LINE_CAPTURE {
public:
  DEV_LINE_CAPTURE();
  ~DEV_LINE_CAPTURE();
  DEV_LINE_CAPTURE(const DEV_LINE_CAPTURE&) = delete;
  DEV_LINE_CAPTURE& operator=(const DEV_LINE_CAPTURE&) = delete;
  const std::vector<std::string>& lines() const { return m_lines; }
  void add(std::string_view text) { m_lines.emplace_back(text); }

private:
  DEV_LINE_CAPTURE* m_previous;
  std::vector<std::string> m_lines;
};

// ------------------------------------------------------------------- gids

inline constexpr uint32_t PLEK_NO_GID = 0xFFFFFFFFu;
constexpr bool is_place_gid(uint32_t gid) { return (gid & 0x80000000u) == 0; }
constexpr bool is_route_gid(uint32_t gid) { return (gid & 0x80000000u) != 0 && gid != PLEK_NO_GID; }

// A decimal gid text read as the standard unsigned conversion does (leading
// blanks and one sign allowed, trailing text ignored, a minus wrapping
// modulo 2^32). Empty with `error` "invalid stoul argument" when no digits
// start the text, "stoul argument out of range" beyond 32 bits.
std::optional<uint32_t> parse_gid_text(const std::string& text, std::string* error);

// ------------------------------------------------------------ the device

// The views of the current device's current die; null without a device.
const DEV_DIE_INFO* dev_current_die();
const RGV_ROUTE_INFO* dev_current_route_info();
const RGV_PLACE_INFO* dev_current_place_info();

// The project check of the developer commands: a loaded design with a root partition.
bool dev_project_is_open();
inline constexpr const char* DEV_NO_PROJECT_TEXT =
    "ERROR: No project is currently open. Open an existing project or create a new project.";
// Sets the no-project error in the interpreter and answers TCL_ERROR.
int dev_refuse_no_project(Tcl_Interp* interp);

// The atoms of a name, in the flattening walk's order: those whose short
// hierarchical path ("a|b|q", as the other commands name nodes) is the name;
// when there are none, those whose full path with the top instance
// ("top|a|b|q") is.
std::vector<const NLX_ATOM_NODE*> dev_atoms_named(const NLX_ATOM_NETLIST& netlist, const std::string& name);

// ------------------------------------------------- element names, origins

// The element type of a name (any case); the generic element type when the
// name is no element type.
uint16_t element_enum_from_name(const std::string& name);
// The symbol name of an element type; a type outside 1 .. generic-1 is an
// internal error ("Invalid element %d").
const char* element_enum_name(uint16_t element);
[[noreturn]] void report_invalid_element(int element);
std::string_view direction_name(int direction);
// (x, y) of the element, its length added to x for direction 1 (left) and
// to y for direction 4 (down).
std::pair<int, int> route_element_origin(const RGV_ROUTE_ELEMENT& element);

// The name lookup of a port element: (found, kind, block name, port name).
// LAB ports read as their block's ICD names ("laboutt[3]", "leimb[2]"),
// other pins as their pin names.
struct DEV_PORT_NAMES {
  bool found = false;
  int kind = 0;
  std::string block;
  std::string port;
};
DEV_PORT_NAMES route_element_port_names(const RGV_ROUTE_INFO& route, uint32_t gid);

std::string describe_route_element(const RGV_ROUTE_INFO& route, uint32_t gid);
void print_route_element(const RGV_ROUTE_INFO& route, uint32_t gid);
// (found, is output): the top-level port of the element.
std::pair<bool, bool> route_element_port_direction(const RGV_ROUTE_INFO& route, uint32_t gid);
std::string route_element_top_port_name(const RGV_ROUTE_INFO& route, uint32_t gid);
// Routing gids whose point (origin with use_origin, else own x, y) is (x, y).
std::vector<uint32_t> route_gids_at(const RGV_ROUTE_INFO& route, int x, int y, bool use_origin);
void print_place_block(const RGV_PLACE_INFO& place, const RGV_PLACE_BLOCK* block);

// --------------------------------------------------------- device reports

struct FIND_GID_REQUEST {
  int x = 0;
  int y = 0;
  std::optional<int> z;
  std::optional<int> i;
  std::string type;  // empty: any type
  bool in = false;
  bool out = false;
};
std::vector<uint32_t> find_gids(const RGV_PLACE_INFO& place, const RGV_ROUTE_INFO& route, const FIND_GID_REQUEST& r);

// fit_find_node_loc: the origin of a routing-node name; a printed error line
// and nothing when it cannot be found.
std::optional<std::pair<int, int>> find_node_location(const RGV_ROUTE_INFO& route, const std::string& name,
                                                      bool volu_clk_mux);

// fit_rpt_gid: the printed lines and the Tcl result words (a list when
// `is_list`). A gid with an element of no kind is refused with `error`.
struct GID_REPORT {
  bool has_result = false;
  bool is_list = false;
  std::vector<std::string> words;
  std::string error;
};
struct GID_REPORT_SWITCHES {
  bool tlpname = false, name = false, mux_loc = false, type = false, dnhill = false;
};
GID_REPORT report_gid(const DEV_DIE_INFO& die, uint32_t gid, const GID_REPORT_SWITCHES& s);

// fit_debug -device: reports the device of a part (made or taken from the
// device cache); the current device stays as it was. False with `error`
// when the part cannot be made.
bool report_device_part(const std::string& part, std::string* error);
// fit_debug -rt_summary / -rt_detail.
void print_wire_class_summary(const RGV_ROUTE_INFO& route, const class HUO_ROUTING_ANNOTATOR& annotator,
                              const std::string& class_name, bool detail);

// Place blocks: fit_place_atom / fit_rpt_block (false for a routing or no gid).
bool report_block_gid(const RGV_PLACE_INFO& place, uint32_t gid, bool print_block);
void report_blocks_at(const RGV_PLACE_INFO& place, int x, int y, std::optional<int> z);
void report_block_icd_ports(const RGV_PLACE_INFO& place, const RGV_ROUTE_INFO& route, int x, int y, int z,
                            const std::string& port);

// Sector and summary reports.
void report_sectors(const RGV_DIE_INFO& die);
void report_summary(const DEV_DEVICE& device);
// Every atom of a netlist with its terms (the flattening walk).
void print_netlist_atoms(const NLX_ATOM_NETLIST& netlist);

// The zipper column and the maximal LAB row of fit_rpt_sectors, exposed for tests.
int sniff_zipper(const std::vector<int>& column_marks);
// (first row, length) of the longest closed run of rows with count `max`.
std::pair<int, int> longest_max_run(const std::vector<int>& row_counts, int max);
