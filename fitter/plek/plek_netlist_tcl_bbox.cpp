// The box commands of the netlist package: the box holding a list of
// locations, the common part of a list of boxes, and a box grown, shrunk or
// aligned to clock sectors. Boxes are inclusive grid boxes; (1, 1, 0, 0) is
// the empty start of every accumulation.
#include <climits>
#include <cmath>
#include <boost/regex.hpp>

#include "dev/dev_clock.h"
#include "dev/dev_device.h"
#include "dev/rgv_route.h"
#include "plek_box_grid.h"
#include "plek_eco_translator.h"
#include "plek_iterators.h"
#include "plek_netlist_tcl.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"

namespace {

const DEV_DEVICE* device() { return HWM_UTILITY::get_current_device(); }

// The digits come from a \d+ match, so stoll is not handed an empty text. Ten digits are enough
// for INT_MAX and too few to overflow a long long: 2147483647 is read, 2147483648 fails the second
// test, and an eleven-digit text is refused unread, even when it only has leading zeros.
std::optional<int> read_int(const std::string& digits)
{
  if (digits.size() > 10) return std::nullopt;
  const long long v = std::stoll(digits);
  if (v > INT_MAX) return std::nullopt;
  return int(v);
}

// The place of a node, when it is placed and its location has coordinates.
std::optional<std::pair<int, int>> node_point(const NLX_ATOM_NODE* node)
{
  if (!node || node->get_location_index() == NLX_LOCATION_UNPLACED || !device()) return std::nullopt;
  return location_xy(device()->get_die_info(), node->get_location_index());
}

// With no netlist loaded the answer is simply no node, so parse_location_point can still go on to
// the device's location names.
const NLX_ATOM_NODE* node_named(const std::string& text)
{
  const NLX_ATOM_NETLIST* netlist = get_loaded_atom_netlist();
  if (!netlist) return nullptr;
  return netlist_node_by_name(*netlist, text, nullptr);
}

// "sx3" → 3, "sx_max" → the block database's count less two.
std::optional<int> sector_index(const std::string& field, bool x)
{
  // Expects a lower-case field already matched by parse_sector_box, so what follows its first two
  // letters is either _max or digits. The _max form gives nothing without a device or its block
  // database.
  if (field.size() > 3 && field.substr(2) == "_max") {
    const DEV_DEVICE* d = device();
    std::shared_ptr<const CLK::BLOCK_DB> db = d ? CLK::obtain_block_db(d, false) : nullptr;
    if (!db) return std::nullopt;
    return (x ? db->get_nx() : db->get_ny()) - 2;
  }
  const auto v = read_int(field.substr(2));
  return v ? std::optional<int>(*v) : std::optional<int>(0);
}

std::string grid_text(const NL_BOX& b) { return safe_format("X{} Y{} X{} Y{}", b.lx(), b.ly(), b.hx(), b.hy()); }
std::string sector_text(const NL_BOX& b) { return safe_format("SX{} SY{} SX{} SY{}", b.lx(), b.ly(), b.hx(), b.hy()); }

// Grows `acc` by `other`; true when `acc` is valid afterwards.
bool extend_bbox(NL_BOX& acc, const NL_BOX& other)
{
  // An invalid `acc` means nothing is gathered yet, so the first box is taken whole. Taking min
  // and max against (1, 1, 0, 0) instead would stretch (5, 5, 8, 8) to (1, 1, 8, 8).
  if (!acc.is_valid()) {
    acc = other;
  } else if (other.is_valid()) {
    acc = NL_BOX(std::min(acc.lx(), other.lx()), std::min(acc.ly(), other.ly()), std::max(acc.hx(), other.hx()),
                 std::max(acc.hy(), other.hy()));
  }
  return acc.is_valid();
}

// Narrows `acc` to its common part with `other`; false when nothing is left. An invalid `acc` is
// read as the empty start and replaced by `other`, so a caller must stop at the first false: a
// further call would begin a new accumulation and forget the boxes before it.
bool intersect_bbox(NL_BOX& acc, const NL_BOX& other)
{
  if (!acc.is_valid()) {
    acc = other;
  } else {
    acc = NL_BOX(std::max(acc.lx(), other.lx()), std::max(acc.ly(), other.ly()), std::min(acc.hx(), other.hx()),
                 std::min(acc.hy(), other.hy()));
  }
  return acc.is_valid();
}

NETLIST_ANSWER invalid_argument(const std::string& text)
{
  return NETLIST_ANSWER::fail(safe_printf("Invalid argument provided. Please check provided argument %s.", text.c_str()));
}

}  // namespace

// Tries the readings in a fixed order: an X/Y text, an atom id, a node name, then a device
// location name. The first one that yields coordinates wins.
std::optional<std::pair<int, int>> parse_location_point(const std::string& text)
{
  static const boost::regex xy(R"([Xx](\d+)\s+[Yy](\d+))");
  static const boost::regex number(R"((\d+))");
  boost::smatch m;
  if (boost::regex_match(text, m, xy)) {
    const auto x = read_int(m[1].str()), y = read_int(m[2].str());
    if (x && y) return std::make_pair(*x, *y);
    // A text of X/Y form with a number too large for an int ends here and is not retried as a
    // name.
    return std::nullopt;
  }
  const NLX_ATOM_NODE* node = nullptr;
  if (boost::regex_match(text, m, number)) {
    const NLX_ATOM_NETLIST* netlist = get_loaded_atom_netlist();
    // A bare number is taken as an atom id first; only when no atom has it does the name lookup
    // get the same text.
    if (const auto id = read_int(text); id && netlist) node = netlist_node_by_id(*netlist, uint32_t(*id));
    if (!node) node = node_named(text);
  } else {
    node = node_named(text);
  }
  // A node that is found but not placed does not end the search; the text is still tried as a
  // device location name.
  if (const auto p = node_point(node)) return p;
  // A device location name.
  if (const DEV_DEVICE* d = device()) {
    const DEV_DIE_INFO* die = d->get_die_info();
    const DEV_GID gid = die->find_location(text);
    if (gid != DEV_GID(-1))
      if (const auto p = location_xy(die, gid)) return p;
  }
  return std::nullopt;
}

// Region syntax is tried before points. A single point becomes a box with equal corners, so "X3
// Y4" as a point is (3, 4, 3, 4), which covers one grid place because boxes are inclusive.
NL_BOX parse_location_box(const std::string& text)
{
  const DEV_BOX region = CLK::parse_string_into_xy(text, device());
  if (region.is_valid()) return NL_BOX(region.lx(), region.ly(), region.hx(), region.hy());
  if (const auto p = parse_location_point(text)) return NL_BOX(p->first, p->second, p->first, p->second);
  return NL_BOX();
}

std::optional<NL_BOX> parse_sector_box(const std::string& text)
{
  std::string low = text;
  for (char& c : low) c = char(std::tolower(static_cast<unsigned char>(c)));
  static const boost::regex one(R"(\s*(sx_max|sx\d+)\s+(sy_max|sy\d+)\s*)");
  static const boost::regex two(R"(\s*(sx_max|sx\d+)\s+(sy_max|sy\d+)\s+(sx_max|sx\d+)\s+(sy_max|sy\d+)\s*)");
  boost::smatch m;
  std::vector<std::optional<int>> v;
  if (boost::regex_match(low, m, one)) {
    v = {sector_index(m[1].str(), true), sector_index(m[2].str(), false)};
    // One sector serves as both corners: "SX1 SY2" becomes (1, 2, 1, 2).
    v.push_back(v[0]);
    v.push_back(v[1]);
  } else if (boost::regex_match(low, m, two)) {
    v = {sector_index(m[1].str(), true), sector_index(m[2].str(), false), sector_index(m[3].str(), true),
         sector_index(m[4].str(), false)};
  } else {
    return std::nullopt;
  }
  for (const auto& f : v)
    if (!f) return std::nullopt;  // sx_max without a device
  return NL_BOX(*v[0], *v[1], *v[2], *v[3]);
}

// Gathers the same list twice, in grid and in sector coordinates, because the answer is in sectors
// only when every text was a sector text. For "SX1 SY1" and "SX3 SY2" the sector boxes (1, 1, 1,
// 1) and (3, 2, 3, 2) give "SX1 SY1 SX3 SY2". Each text must also be readable as a grid location,
// whichever form the answer takes.
NETLIST_ANSWER containing_bbox(const std::vector<std::string>& locations)
{
  NL_BOX grid, sectors;
  bool all_sectors = true;
  for (const std::string& text : locations) {
    const NL_BOX box = parse_location_box(text);
    if (!box.is_valid()) return invalid_argument(text);
    extend_bbox(grid, box);
    if (all_sectors) {
      const auto s = parse_sector_box(text);
      // Once one text is no sector text this stays false, and the partly gathered `sectors` is not
      // used again.
      all_sectors = s && extend_bbox(sectors, *s);
    }
  }
  // An empty list leaves the grid box at its invalid start and ends here, before the untouched
  // `sectors` could be printed.
  if (!grid.is_valid()) return NETLIST_ANSWER::fail("Invalid bounding box created. Please check provided arguments.");
  return NETLIST_ANSWER::text(all_sectors ? sector_text(sectors) : grid_text(grid));
}

// Works like containing_bbox with the common part in place of the hull: X0 Y0 X5 Y5 and X3 Y3 X9
// Y9 give X3 Y3 X5 Y5.
NETLIST_ANSWER bbox_intersection(const std::vector<std::string>& boxes)
{
  NL_BOX grid, sectors;
  bool all_sectors = true;
  for (const std::string& text : boxes) {
    const NL_BOX box = parse_location_box(text);
    if (!box.is_valid()) return invalid_argument(text);
    // Leaving at once matters, since intersect_bbox would take the invalid box as a fresh start on
    // the next round. The error names the text that emptied the common part.
    if (!intersect_bbox(grid, box))
      return NETLIST_ANSWER::fail(
          safe_printf("Invalid bounding box created. Please check provided argument %s.", text.c_str()));
    if (all_sectors) {
      const auto s = parse_sector_box(text);
      all_sectors = s && intersect_bbox(sectors, *s);
    }
  }
  // Only an empty list gets here with an invalid grid box.
  if (!grid.is_valid()) return NETLIST_ANSWER::fail("Provided bounding boxes do not intersect.");
  return NETLIST_ANSWER::text(all_sectors ? sector_text(sectors) : grid_text(grid));
}

// The changes exclude each other in this order: expand, shrink, enlarge, clamp; the first one
// given is used. With none given, `r` keeps its invalid start and the last validity test rejects
// it.
NETLIST_ANSWER modify_bbox(const std::string& text, const BOX_CHANGE& change)
{
  const DEV_BOX region = CLK::parse_string_into_xy(text, device());
  if (!region.is_valid()) return NETLIST_ANSWER::fail("Provided bounding box is invalid.");
  // Corners are held in 64 bits so that adding or subtracting a large amount cannot overflow
  // before the range test below.
  const int64_t x1 = region.lx(), y1 = region.ly(), x2 = region.hx(), y2 = region.hy();
  int64_t r[4] = {1, 1, 0, 0};
  if (change.expand || change.shrink) {
    const int64_t n = change.expand ? *change.expand : *change.shrink;
    if (n < 0) return NETLIST_ANSWER::fail("Argument cannot be negative.");
    // One signed step serves both directions. Expanding X5 Y5 X8 Y8 by 2 makes d -2 and gives X3
    // Y3 X10 Y10; shrinking it by 2 gives 7 to 6 on both axes, which is inverted and fails as
    // invalid.
    const int64_t d = change.expand ? -n : n;
    r[0] = x1 + d, r[1] = y1 + d, r[2] = x2 - d, r[3] = y2 - d;
  } else if (change.enlarge_sector_aligned || change.clamp_sector_aligned) {
    const JIV::SECTOR_SPACE_TRANSFORM transform = JIV::QI::create_sector_space_transform(device());
    if (transform.m_boundaries.size() < 2 || transform.m_boundaries[0].size() < 2 || transform.m_boundaries[1].size() < 2)
      return NETLIST_ANSWER::fail("No device with clock sectors is loaded, so the box cannot be aligned to sectors.");
    const auto& bx = transform.m_boundaries[0];
    const auto& by = transform.m_boundaries[1];
    // The last boundary is the exclusive end of the sectors, hence the + 1 on the inclusive high
    // corner. The test stands before the conversions so that they only get points within the
    // boundaries, edges included.
    if (x1 < bx.front() || y1 < by.front() || x2 + 1 > bx.back() || y2 + 1 > by.back())
      return NETLIST_ANSWER::fail(safe_format(
          "Provided bounding box reaches beyond the clock sectors of the device (X{} Y{} X{} Y{}).", bx.front(),
          by.front(), bx.back() - 1, by.back() - 1));
    const auto lo = device_to_sector_point(transform, int16_t(x1), int16_t(y1));
    const auto hi = device_to_sector_point(transform, int16_t(x2 + 1), int16_t(y2 + 1));
    // `lo` and `hi` are fractional sector coordinates with an exclusive high end; the - 1 makes
    // the result inclusive again. Enlarging rounds outwards to take in every sector touched,
    // clamping rounds inwards to keep only whole ones. From 0.5 to 2.5, enlarging gives 0 to 2 and
    // clamping gives 1 to 1. A box that holds no whole sector clamps to an inverted one and fails
    // below.
    if (change.enlarge_sector_aligned) {
      r[0] = int64_t(std::floor(lo.first)), r[1] = int64_t(std::floor(lo.second));
      r[2] = int64_t(std::ceil(hi.first)) - 1, r[3] = int64_t(std::ceil(hi.second)) - 1;
    } else {
      r[0] = int64_t(std::ceil(lo.first)), r[1] = int64_t(std::ceil(lo.second));
      r[2] = int64_t(std::floor(hi.first)) - 1, r[3] = int64_t(std::floor(hi.second)) - 1;
    }
  }
  // The range is tested before the values are narrowed to int.
  for (int64_t v : r)
    if (v < INT_MIN || v > INT_MAX) return NETLIST_ANSWER::fail("Modified bounding box is invalid.");
  const NL_BOX out{int(r[0]), int(r[1]), int(r[2]), int(r[3])};
  if (!out.is_valid()) return NETLIST_ANSWER::fail("Modified bounding box is invalid.");
  return NETLIST_ANSWER::text(grid_text(out));
}

// ------------------------------------------------------------------ handlers

int plek_get_containing_bbox(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  // A help request returns here with the parser's code, so no box work runs and the result is not
  // overwritten.
  if (const int code = process_get_containing_bbox_arguments(&args, &help, objc, objv); code != TCL_OK || help) return code;
  return containing_bbox(args.get_mult_arg_pos_option()).apply(interp);
}

int plek_get_bbox_intersection(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  if (const int code = process_get_bbox_intersection_arguments(&args, &help, objc, objv); code != TCL_OK || help) return code;
  return bbox_intersection(args.get_mult_arg_pos_option()).apply(interp);
}

int plek_modify_bbox(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  if (const int code = process_modify_bbox_arguments(&args, &help, objc, objv); code != TCL_OK || help) return code;
  BOX_CHANGE change;
  bool given = false;
  // The option is read only when the user gave it, so that an explicit 0 stays distinct from an
  // absent option when modify_bbox picks the change.
  if (args.is_option_specified_by_user(PLEK_ARG_expand)) change.expand = args.get_int_arg_option(PLEK_ARG_expand, &given);
  if (args.is_option_specified_by_user(PLEK_ARG_shrink)) change.shrink = args.get_int_arg_option(PLEK_ARG_shrink, &given);
  change.enlarge_sector_aligned = args.get_no_arg_option(PLEK_ARG_enlarge_sector_aligned);
  change.clamp_sector_aligned = args.get_no_arg_option(PLEK_ARG_clamp_sector_aligned);
  return modify_bbox(args.get_one_arg_pos_option(PLEK_ARG_box), change).apply(interp);
}
