// The origin words of the partition states: where a state's placement fits
// elsewhere on the device, whether one origin fits, how much of its routing a
// move keeps, and the removal of its placement.
#include "plek_eco_stamp_origins.h"
#include "plek_program_options.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>

#include <boost/unordered/unordered_flat_set.hpp>

#include "cfg/cfg.h"
#include "dev/dev_clock.h"
#include "dev/dev_device.h"
#include "dev/dev_utils.h"
#include "gen/gen.h"
#include "legality/r7m.h"
#include "lur/lur.h"
#include "arx/arx_names.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "obik/obik.h"
#include "place_db/place_db.h"
#include "nlx/nlx_constraints.h"
#include "plek_eco_add_node.h"
#include "plek_eco_lur.h"
#include "plek_eco_names.h"
#include "plek_eco_route_queries.h"
#include "plek_eco_stamp.h"
#include "plek_eco_stamp_relocate.h"
#include "plek_eco_stamp_routing.h"
#include "plek_eco_stamp_wireluts.h"
#include "plek_netlist_queries.h"
#include "plek_eco_reports.h"
#include "plek_eco_tcl.h"
#include "plek_eco_wirelut.h"
#include "plek_fitter_draw_tcl.h"
#include "plek_gui_report.h"
#include "plek_tie.h"
#include "plek_eco_translator.h"
#include "plek_place_node.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_regions.h"
#include "zhd/zpr.h"
#include "wep/wep_names.h"

namespace {

std::string arg(const OBIK_ARGS& args, int position) { return args.get_one_arg_pos_option(position); }

std::string box_text(const CORE_BOX& b)
{
  return safe_format("(({}, {}), ({}, {}))", b.lx(), b.ly(), b.hx(), b.hy());
}

// A coordinate word: a decimal number with leading blanks and a sign allowed
// and trailing text ignored; nothing without a leading number or outside the
// device's 16-bit coordinates.
std::optional<int16_t> coordinate(const std::string& word)
{
  // std::stoi throws both for text without a number and for a number too large for an int; either
  // way the result is nothing. "12abc" gives 12, while "40000" parses but is refused as above
  // 32767.
  try {
    const int v = std::stoi(word);
    if (v < INT16_MIN || v > INT16_MAX) return std::nullopt;
    return int16_t(v);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Boxes that do not overlap give an inverted box, not an empty marker: (0,0)-(4,4) with
// (6,0)-(9,4) gives (6,0)-(4,4). Callers notice this by comparing widths and heights, where 4 - 6
// = -2 can never equal the size of a real box.
CORE_BOX intersect(const CORE_BOX& a, const CORE_BOX& b)
{
  return CORE_BOX(std::max(a.lx(), b.lx()), std::max(a.ly(), b.ly()), std::min(a.hx(), b.hx()),
                  std::min(a.hy(), b.hy()));
}

// A missing partition, a missing state and a state without a netlist all come out as null, so
// callers need only one test.
NLX_ATOM_NETLIST* state_netlist(const ZHD_PARTITION* partition, int slot)
{
  const ZHD_STATE* state = partition ? partition->get_state(slot) : nullptr;
  return state ? state->get_netlist() : nullptr;
}

// The core grid of the current device with the placement of the loaded
// design; nothing without a device.
std::optional<CORE_GRID> current_core_grid()
{
  // The context must have been set up by init_stamp_device_context before this call; the words
  // below do that first and report its reason when it fails.
  const PLEK_STAMP_DEVICE_CONTEXT& c = stamp_device_context();
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  std::shared_ptr<const CLK::BLOCK_DB> blocks = device ? CLK::obtain_block_db(device, false) : nullptr;
  if (!c.place || !c.rgv_die || !blocks) return std::nullopt;
  // A die without clock region information passes this empty list, and the grid is then built
  // without sectors from it.
  static const std::vector<RGV_CLOCK_REGION> none;
  const RGV_CLOCK_REGION_INFO* regions = c.rgv_die->get_clock_region_info();
  CORE_GRID grid = collect_core_grid(c.place, PLACE_DB::get(), *blocks,
                                     regions ? regions->get_clock_region_list(RGV_CLOCK_REGION_SECTOR) : none);
  // Callers read `core.front()` to get the height, so a grid without columns or with an empty
  // first column is reported as no grid at all.
  if (grid.core.empty() || grid.core.front().empty()) return std::nullopt;
  return grid;
}

// Clears the cells of the netlist's placed PR wire LUTs in a grid; an
// unplaced wire LUT has no cell (and nothing to clear).
void clear_pr_wirelut_cells(PLACEMENT_GRID& grid, const NLX_ATOM_NETLIST* netlist, const DEV_DIE_INFO* die)
{
  for (const auto& [name, location] : collect_pr_wireluts(netlist, is_pr_wirelut)) {
    if (location == NLX_LOCATION_UNPLACED) continue;
    const auto xy = location_xy(die, location);
    // A location that maps to no coordinates or falls outside the grid is passed over. The row is
    // checked against its own column, after the column index is known to be valid.
    if (!xy || xy->first < 0 || xy->second < 0 || size_t(xy->first) >= grid.size() ||
        size_t(xy->second) >= grid[size_t(xy->first)].size())
      continue;
    grid[size_t(xy->first)][size_t(xy->second)] = false;
  }
}

PLACEMENT_GRID reference_grid(const NLX_ATOM_NETLIST* netlist, const CORE_GRID& grid)
{
  // Width and height travel in one integer, width in the low 16 bits and height above them. A grid
  // of 200 by 150 gives 150 * 65536 + 200 = 9830600. The grid must have at least one column.
  const int width = int(grid.core.size()), height = int(grid.core.front().size());
  return make_occupied_location_grid(netlist, (width & 0xFFFF) | (height << 16), stamp_device_context().die,
                                     NLX_TRAVERSE_FLATTEN);
}

}  // namespace

// ------------------------------------------------------------ region dumps

namespace {

// Sequences of sequences of one-byte booleans.
TIE_SCHEMA_NODE bool_grid_schema()
{
  return tie_node(TIE_SEQUENCE, {tie_node(TIE_SEQUENCE, {TIE_SCHEMA_NODE{TIE_BOOL, 1, {}}})});
}

// Writes a count before the columns and another before each column's cells, which is the layout
// bool_grid_schema describes. The two must change together, because the hash the callers write is
// computed from the schema.
void write_bool_grid(TIE_WRITER& w, const PLACEMENT_GRID& grid)
{
  w.count(grid.size());
  for (const std::vector<bool>& column : grid) {
    w.count(column.size());
    for (bool b : column) w.boolean(b);
  }
}

}  // namespace

// Writes the hash of the schema and then the values in the schema's order: cell kinds, placement,
// sector boundaries and pairs, and the optional zipper. A field added, dropped or reordered in one
// of the two must be changed in the other, or the hash no longer describes the bytes.
std::string serialize_core_grid(const CORE_GRID& grid)
{
  const TIE_SCHEMA_NODE i16 = tie_int(2), i32 = tie_int(4);
  const TIE_SCHEMA_NODE zipper{TIE_FLOAT, 8, {}};
  const TIE_SCHEMA_NODE schema = tie_node(
      TIE_RECORD,
      {tie_node(TIE_SEQUENCE, {tie_node(TIE_SEQUENCE, {i32})}), bool_grid_schema(),
       tie_node(TIE_RECORD, {tie_node(TIE_SEQUENCE, {tie_node(TIE_SEQUENCE, {i16})}),
                             tie_node(TIE_SEQUENCE, {tie_node(TIE_RECORD, {i16, i16})})}),
       tie_node(TIE_OPTIONAL, {zipper})});
  std::string out;
  TIE_WRITER w(out);
  w.integer<uint64_t>(tie_schema_hash(schema));
  w.count(grid.core.size());
  for (const std::vector<int>& column : grid.core) {
    w.count(column.size());
    for (int kind : column) w.integer<int32_t>(kind);
  }
  write_bool_grid(w, grid.placement);
  // The two boundary lists are a fixed array: always two, written with their count.
  w.count(2);
  for (size_t axis = 0; axis < 2; ++axis) {
    static const std::vector<int16_t> none;
    // An axis missing from the transform is written as an empty list, so the count of two written
    // above stays true.
    const std::vector<int16_t>& b = axis < grid.sectors.m_boundaries.size() ? grid.sectors.m_boundaries[axis] : none;
    w.count(b.size());
    for (int16_t v : b) w.integer<int16_t>(v);
  }
  w.count(grid.sectors.m_pairs.size());
  for (const auto& [a, b] : grid.sectors.m_pairs) {
    w.integer<int16_t>(a);
    w.integer<int16_t>(b);
  }
  // The optional value is a flag followed by the number only when the flag is set; nothing is
  // written in its place otherwise.
  w.boolean(grid.zipper.has_value());
  if (grid.zipper) {
    uint64_t bits = 0;
    const double z = *grid.zipper;
    // The double is copied bit for bit into an integer, which keeps its exact value and avoids
    // reading one type through a pointer to another.
    std::memcpy(&bits, &z, sizeof bits);
    w.integer<uint64_t>(bits);
  }
  return out;
}

// Writes the same bytes as the placement part of the core grid, but with a schema hash of its own,
// so that the grid can stand alone in a file.
std::string serialize_placement_grid(const PLACEMENT_GRID& grid)
{
  const TIE_SCHEMA_NODE schema = bool_grid_schema();
  std::string out;
  TIE_WRITER w(out);
  w.integer<uint64_t>(tie_schema_hash(schema));
  write_bool_grid(w, grid);
  return out;
}

// ------------------------------------------------------------ clock region

std::optional<CORE_BOX> partition_clock_region(const NLX_ATOM_NETLIST* default_netlist, const CORE_BOX& start)
{
  // The top partition has no box and no ports: nothing confines it.
  NLX_ATOM_NODE* box = default_netlist ? default_netlist->get_parent_blackbox() : nullptr;
  if (!box) return std::nullopt;
  // The region starts as the whole area given and is cut down by every routed clock that enters
  // the block. From (0,0)-(99,99), a clock reaching (0,0)-(59,99) and another reaching
  // (40,0)-(99,99) leave (40,0)-(59,99). Clocks with no common area leave an inverted box, into
  // which no destination fits.
  CORE_BOX clock = start;
  bool any = false;
  for (NLX_ATOM_ITERM* input : box->iterms()) {
    // The input terminal's counterpart inside the block shows what the port feeds there. One
    // global sink, at whatever depth, is enough to count the port as a clock.
    const NLX_ATOM_OTERM* inside = nlx_hier_get_equivalent_oterm(input);
    if (!inside) continue;
    bool global = false;
    for (const NLX_ATOM_ITERM* f : inside->cfanout(NLX_TRAVERSE_FLATTEN))
      if (f->is_global()) {
        global = true;
        break;
      }
    if (!global) continue;
    // The source is followed through the hierarchy to the atom that really drives the clock. If
    // the walk ends on a hierarchical node there is no such atom, hence no clock tree to read, and
    // the input sets no limit. An unrouted clock sets none either.
    const NLX_ATOM_OTERM* source = input->get_source(NLX_TRAVERSE_FLATTEN);
    if (!source || source->get_my_node()->is_hierarchical()) continue;
    const std::vector<PLEK_BOX> regions = get_routed_clock_region(source);
    if (regions.empty()) continue;
    // The sectors the clock tree reaches, as one box.
    PLEK_BOX reach = regions.front();
    // The box is the hull of the sectors, so gaps between them are included: sectors (0,0)-(9,9)
    // and (20,0)-(29,9) give (0,0)-(29,9).
    for (const PLEK_BOX& r : regions)
      reach = PLEK_BOX(std::min(reach.lx(), r.lx()), std::min(reach.ly(), r.ly()), std::max(reach.hx(), r.hx()),
                       std::max(reach.hy(), r.hy()));
    clock = intersect(clock, CORE_BOX(int16_t(reach.lx()), int16_t(reach.ly()), int16_t(reach.hx()),
                                      int16_t(reach.hy())));
    any = true;
  }
  // Nothing is returned, rather than `start`, when no clock set a limit, so that callers can tell
  // an unconfined partition from a confined one.
  if (!any) return std::nullopt;
  PLEK_DEBUG("clock region option = {}", box_text(clock));
  return clock;
}

// ------------------------------------------------------------ one origin

std::optional<std::string> can_relocate_partition(const ZHD_PARTITION* partition, const NLX_ATOM_NETLIST* state,
                                                  const NLX_ATOM_NETLIST* default_netlist, const CORE_GRID& grid,
                                                  std::pair<int16_t, int16_t> origin,
                                                  const std::optional<CORE_BOX>& clock_region)
{
  // Returns nothing when the origin fits and otherwise the reason as text. The
  // partial-reconfiguration rules come first, then the clock region and device limits, then the
  // comparison of cells, and last the carry chains, so each later step can rely on a destination
  // that lies on the device.
  const DEV_DIE_INFO* die = stamp_device_context().die;
  const CORE_BOX ref = placed_bbox_of_netlist(die, state);
  // The destination has the size of the placed box, with `origin` as its lower left corner. A
  // state placed in (10,20)-(14,27) and asked for origin (50,20) gets (50,20)-(54,27).
  CORE_BOX dst(origin.first, origin.second, int16_t(origin.first + (ref.hx() - ref.lx())),
               int16_t(origin.second + (ref.hy() - ref.ly())));
  PLEK_DEBUG("ref_region = {}, dst_region = {}", box_text(ref), box_text(dst));
  if (!ref.is_valid()) return std::string("Partition is not placed");
  if (grid.core.empty() || grid.core.front().empty()) PLEK_INTERNAL_ERROR("core_grid.core.size() > 0");
  // The grid is a copy private to this call, since the wire LUT cells may be cleared from it
  // below.
  PLACEMENT_GRID reference = reference_grid(state, grid);
  // A partial-reconfiguration implementation partition goes only where its
  // wire LUTs line up with the live ones, and only with the same wire LUTs;
  // their cells are its interface, not resources to compare.
  // (A partition made partially reconfigurable after its import has no wire
  // LUTs: nothing fixes its position.)
  if (is_pr_impl_partition(partition, default_netlist)) {
    // The position is fixed only when both netlists have wire LUTs to line up. If just one side
    // has them this test is skipped, and the comparison of the two sets below decides.
    if (has_pr_wireluts(default_netlist) && has_pr_wireluts(state)) {
      const CORE_BOX allowed = pr_relocation_offset(partition, default_netlist, ref);
      if (allowed.lx() != origin.first || allowed.ly() != origin.second)
        return safe_format("In Partial Reconfiguration Implementation revision, can only be relocated to X{} Y{}",
                           allowed.lx(), allowed.ly());
    }
    if (!pr_wireluts_match(default_netlist, state))
      return std::string("In Partial Reconfiguration Implementation revision, partition Wire LUTs need to match");
    clear_pr_wirelut_cells(reference, state, die);
  }
  PLEK_DEBUG("Clock region is {}", clock_region ? box_text(*clock_region) : std::string("None"));
  // Clipping is how a destination outside the clock region is found: it comes out smaller than the
  // reference. (50,20)-(54,27) clipped at column 52 becomes (50,20)-(52,27), whose width
  // difference of 2 no longer equals 4. The clipped box is not used further, since from here on it
  // must be the full one.
  if (clock_region) dst = intersect(dst, *clock_region);
  if (dst.hx() - dst.lx() != ref.hx() - ref.lx()) return std::string("Resource mismatch");
  if (dst.hy() - dst.ly() != ref.hy() - ref.ly()) return std::string("Resource mismatch");
  // A destination that leaves the device has no cells to compare.
  const CORE_BOX device(0, 0, int16_t(grid.core.size() - 1), int16_t(grid.core.front().size() - 1));
  // Both boxes are rectangles, so testing two opposite corners proves that the whole destination
  // is inside. The grid sizes are counts, hence the last valid column and row are one less.
  if (!device.contains(dst.lx(), dst.ly()) || !device.contains(dst.hx(), dst.hy()))
    return std::string("Resource mismatch");
  // A move is mirrored when the left columns of source and destination lie on different sides of
  // the zipper. With the zipper at 60.5, going from column 10 to column 70 is mirrored and going
  // from 10 to 40 is not. A device without a zipper has no mirrored moves.
  const bool mirrored = grid.zipper && ((double(ref.lx()) > *grid.zipper) != (double(dst.lx()) > *grid.zipper));
  if (!check_relative_box(grid, reference, dst, ref, mirrored)) return std::string("Resource mismatch");
  // A carry chain moves only whole and into chain positions.
  const RELOCATION_ORIGIN to = compute_relocation_origin(grid.zipper, origin.first, origin.second, ref);
  // The helper returns an empty text when no chain would break; otherwise its text completes the
  // sentence started here.
  if (std::string why = relocation_chain_problem(die, state, ref, to); !why.empty()) return "it would break " + why;
  return std::nullopt;
}

// ------------------------------------------------------------ merging

std::vector<CORE_BOX> merge_compatible_regions(const std::vector<CORE_BOX>& regions,
                                               const JIV::SECTOR_SPACE_TRANSFORM& sectors)
{
  // Collects the columns or rows at which a sector begins. The last boundary closes the last
  // sector and starts none, so it is left out: {0, 20, 40} gives {0, 20}. An axis without
  // boundaries gives an empty set and never stops a merge.
  auto starts = [&sectors](size_t axis) {
    std::set<int> out;
    if (axis < sectors.m_boundaries.size() && !sectors.m_boundaries[axis].empty())
      out.insert(sectors.m_boundaries[axis].begin(), sectors.m_boundaries[axis].end() - 1);
    return out;
  };
  const std::set<int> xs = starts(0), ys = starts(1);
  auto unite = [](const CORE_BOX& a, const CORE_BOX& b) {
    return CORE_BOX(std::min(a.lx(), b.lx()), std::min(a.ly(), b.ly()), std::max(a.hx(), b.hx()),
                    std::max(a.hy(), b.hy()));
  };
  // Runs along a row: origins one column apart; then along a column: merged
  // rows of the same columns, origins one row apart.
  std::vector<CORE_BOX> a = regions;
  // Sorting by row and then by column puts origins that are one column apart next to each other,
  // which lets a single pass find the runs.
  std::sort(a.begin(), a.end(), [](const CORE_BOX& p, const CORE_BOX& q) {
    return std::make_pair(p.ly(), p.lx()) < std::make_pair(q.ly(), q.lx());
  });
  std::vector<CORE_BOX> rows;
  CORE_BOX previous;
  for (const CORE_BOX& b : a) {
    // The test looks at the previous single box and not at the merged run, because the run's left
    // edge stays where it began. Boxes (3,0)-(7,4), (4,0)-(8,4) and (5,0)-(9,4) become
    // (3,0)-(9,4). If a sector starts at column 4, the second box opens a new run and the result
    // is (3,0)-(7,4) and (4,0)-(9,4).
    if (!rows.empty() && b.lx() == previous.lx() + 1 && b.ly() == previous.ly() && b.hy() == previous.hy() &&
        !xs.count(b.lx()))
      rows.back() = unite(rows.back(), b);
    else
      rows.push_back(b);
    previous = b;
  }
  // The rows are sorted again by column first, so that runs covering the same columns on
  // neighbouring rows follow each other.
  std::sort(rows.begin(), rows.end(), [](const CORE_BOX& p, const CORE_BOX& q) {
    return std::make_pair(p.lx(), p.ly()) < std::make_pair(q.lx(), q.ly());
  });
  std::vector<CORE_BOX> out;
  for (const CORE_BOX& b : rows) {
    // `previous` still holds a box from the first pass when this loop begins; the test for an
    // empty `out` keeps it from being compared. Rows (3,0)-(9,4) and (3,1)-(9,5) merge into
    // (3,0)-(9,5), unless a sector starts at row 1. The lower left corner of a merged box is still
    // one of the origins passed in.
    if (!out.empty() && b.lx() == previous.lx() && b.hx() == previous.hx() && b.ly() == previous.ly() + 1 &&
        !ys.count(b.ly()))
      out.back() = unite(out.back(), b);
    else
      out.push_back(b);
    previous = b;
  }
  return out;
}

// ------------------------------------------------------------ words

bool handle_partition_get_origin(Tcl_Interp* interp, const OBIK_ARGS& args)
{
  GEN_PROFILER profile(PLEK_TAG, "partition_get_origin");
  const std::string name = arg(args, PLEK_ARG_arg1);
  const std::string state = arg(args, PLEK_ARG_arg2);
  // An empty state word means the smart state, here and in the other words that take an optional
  // state.
  const auto [slot, partition] = find_partition_and_state(name, state.empty() ? "smart" : state);
  std::string why;
  if (!init_stamp_device_context(&why)) {
    post_stamp_error(why);
    return false;
  }
  // The die comes from the device context, so this must follow the successful initialization
  // above.
  const CORE_BOX box = placed_bbox_of_netlist(stamp_device_context().die, state_netlist(partition, slot));
  PLEK_DEBUG("Partition {} has bounding box ({})", name, box_text(box));
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  // The result is a flat list of four integers: left, bottom, right and top. For a partition
  // placed in (10,20)-(14,27) it reads 10 20 14 27.
  for (int v : {int(box.lx()), int(box.ly()), int(box.hx()), int(box.hy())})
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(v));
  Tcl_SetObjResult(interp, list);
  return true;
}

namespace {

// The words that ask about one origin: "<partition> <x> <y> ?state?". The
// partition and state (smart when none is given), the device context and the
// origin; empty, with the error posted, when one of them is refused.
struct ORIGIN_QUESTION {
  // The words are kept beside the parsed numbers because the callers' messages quote the origin as
  // it was typed; "12abc" is reported so, although it is used as 12.
  std::string name, xs, ys;  // the origin as given
  int slot = 0;
  ZHD_PARTITION* partition = nullptr;
  int16_t x = 0, y = 0;
};

// The device context is set up here before the coordinates are checked, so a caller that receives
// a value may use stamp_device_context at once.
std::optional<ORIGIN_QUESTION> read_origin_question(const OBIK_ARGS& args)
{
  ORIGIN_QUESTION q;
  q.name = arg(args, PLEK_ARG_arg1);
  q.xs = arg(args, PLEK_ARG_arg2);
  q.ys = arg(args, PLEK_ARG_arg3);
  const std::string& xs = q.xs;
  const std::string& ys = q.ys;
  const std::string state = arg(args, PLEK_ARG_arg4);
  std::tie(q.slot, q.partition) = find_partition_and_state(q.name, state.empty() ? "smart" : state);
  std::string why;
  if (!init_stamp_device_context(&why)) {
    post_stamp_error(why);
    return std::nullopt;
  }
  // Both words are parsed before either is tested, and the message shows the pair even when just
  // one of them is bad.
  const std::optional<int16_t> x = coordinate(xs), y = coordinate(ys);
  if (!x || !y) {
    post_stamp_error(safe_format("Invalid coordinate: X{} Y{}", xs, ys));
    return std::nullopt;
  }
  q.x = *x;
  q.y = *y;
  return q;
}

}  // namespace

// Answers 1 when the origin fits and 0 when it does not. A refused origin is a valid answer: its
// reason is posted as an error message, yet the word itself succeeds. It fails only when the
// question cannot be answered, for want of a device context, a core grid or a readable origin.
bool handle_partition_can_relocate_to(Tcl_Interp* interp, const OBIK_ARGS& args)
{
  GEN_PROFILER profile(PLEK_TAG, "partition_can_relocate_to");
  // The placement database is brought up to date first, because the core grid collected below
  // reads its occupied cells from it.
  if (PLACE_DB* db = PLACE_DB::get()) db->update(true);
  const std::optional<ORIGIN_QUESTION> q = read_origin_question(args);
  if (!q) return false;
  const auto& [name, xs, ys, slot, partition, x0, y0] = *q;
  const std::optional<int16_t> x = x0, y = y0;
  const std::optional<CORE_GRID> grid = current_core_grid();
  if (!grid) {
    post_stamp_error("The device has no core grid to relocate on");
    return false;
  }
  // Slot 0 supplies the block's ports and the wire LUTs to line up with, while the state asked
  // about supplies the atoms that would move. The two are the same netlist when the state asked
  // about is in slot 0.
  const NLX_ATOM_NETLIST* fallback = state_netlist(partition, 0);
  const CORE_BOX device(0, 0, int16_t(grid->core.size() - 1), int16_t(grid->core.front().size() - 1));
  const std::optional<CORE_BOX> clock = partition_clock_region(fallback, device);
  const std::optional<std::string> reason =
      can_relocate_partition(partition, state_netlist(partition, slot), fallback, *grid, {*x, *y}, clock);
  if (reason) post_stamp_error(safe_format("Unable to relocate to {},{}: {}", xs, ys, *reason));
  Tcl_SetObjResult(interp, Tcl_NewIntObj(reason ? 0 : 1));
  return true;
}

// Each row carries the lower left corner twice, once formatted for reading and once as two
// separate numbers at the end. Region (3,0)-(9,4) gives "(3,0)", "(9,4)", the orientation, the
// partition, "3" and "0".
std::vector<PLEK_ECO_REPORT_ROW> compatible_region_rows(const std::vector<CORE_BOX>& regions,
                                                       const std::string& orientation, const std::string& partition)
{
  std::vector<PLEK_ECO_REPORT_ROW> rows;
  for (const CORE_BOX& b : regions)
    rows.push_back({safe_format("({},{})", b.lx(), b.ly()), safe_format("({},{})", b.hx(), b.hy()), orientation,
                    partition, std::to_string(b.lx()), std::to_string(b.ly())});
  return rows;
}

namespace {

// The front end's view of a search: the table of regions with its relocation
// action, and the floorplan with the device, its sectors, the partitions and
// the candidate regions.
void show_compatible_regions(const std::string& name, const std::vector<CORE_BOX>& normal,
                             const std::vector<CORE_BOX>& flipped, const CORE_BOX& ref, const CORE_GRID& grid,
                             const ZHD_PARTITION& partition)
{
  std::vector<PLEK_ECO_REPORT_ROW> rows = compatible_region_rows(normal, "Normal", name);
  for (PLEK_ECO_REPORT_ROW& row : compatible_region_rows(flipped, "Flipped", name)) rows.push_back(std::move(row));
  make_compatible_regions_table(name, std::move(rows)).show_report_table();
  const PLEK_STAMP_DEVICE_CONTEXT& context = stamp_device_context();
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  const NLX_ATOM_NETLIST* netlist = partition.get_netlist();
  // The table is already shown at this point; without a placement, a design or a netlist only the
  // floorplan is left out.
  if (!context.place || !design || !netlist) return;
  nlohmann::json document;
  // The drawing's device description, when a drawing is loaded.
  if (is_draw_state_loaded()) add_device_json(document, get_draw_state().device);
  add_sectors_json(document, grid.sectors);
  nlohmann::json& groups = document["groups"];
  for (const PLEK::UI_GROUP& g : get_partition_placement_groups(*context.place, *design))
    groups["other"].push_back(nlohmann::json(g));
  std::vector<PLEK::UI_DEVICE_BOX> candidates;
  for (const CORE_BOX& b : normal) candidates.emplace_back(b.lx(), b.ly(), b.hx(), b.hy());
  for (const CORE_BOX& b : flipped) candidates.emplace_back(b.lx(), b.ly(), b.hx(), b.hy());
  for (const PLEK::UI_GROUP& g :
       UI::report_compatible_regions(candidates, grid.zipper.value_or(0.0), name,
                                     PLEK::UI_DEVICE_BOX(ref.lx(), ref.ly(), ref.hx(), ref.hy()), *netlist,
                                     *context.place))
    groups["comp_regions"].push_back(nlohmann::json(g));
  show_interactive_report(document, safe_format("{} {} Interactive", name, WEP_ECO_COMPATIBLE_ORIGINS));
}

}  // namespace

// Searches the device for places with the same resources as the partition's placement. Upright and
// mirrored candidates are kept in two lists that pass through the same steps: the search itself,
// removal of origins that break a carry chain, sector alignment, alignment within a given region,
// and merging. The result is a list of texts such as "3,0,9,4,NORMAL". Steps that judge single
// origins have to stay ahead of the merge, which folds several origins into one box.
bool handle_partition_find_compatible_origins(Tcl_Interp* interp, const OBIK_ARGS& args)
{
  GEN_PROFILER profile(PLEK_TAG, "partition_find_compatible_origins");
  namespace po = boost::program_options;
  std::string partition_name, state = "smart", search_text, align_within, ref_bound;
  bool not_sector_aligned = false, no_sector_break = false, skip_placement = false, check_clock_region = true;
  po::options_description options("Find Compatible Origins", po::options_description::m_default_line_length,
                                  po::options_description::m_default_line_length / 2);
  options.add_options()("partition", po::value<std::string>(&partition_name)->required(), "Partition name")(
      "state", po::value<std::string>(&state)->default_value("smart"), "State enum: 'default', 'smart'")(
      "search_region", po::value<std::string>(&search_text)->default_value(""),
      "Find compatible regions within the specified search_region only")(
      "not_sector_aligned", po::value<bool>(&not_sector_aligned)->default_value(false)->implicit_value(true),
      "No sector alignment")(
      "no_sector_break", po::value<bool>(&no_sector_break)->default_value(false)->implicit_value(true),
      "Skip breaking up regions at the sector boundaries")(
      "skip_placement", po::value<bool>(&skip_placement)->default_value(false)->implicit_value(true),
      "Skip using the latest placement data from PLACE_DB")(
      "check_clock_region", po::value<bool>(&check_clock_region)->default_value(true)->implicit_value(true),
      "Only consider regions within partition's clock region")(
      "align_within", po::value<std::string>(&align_within)->default_value(""),
      "Align regions within specified region according to ref_bound and reference offset")(
      "ref_bound", po::value<std::string>(&ref_bound)->default_value(""),
      "Reference bound with respect to reference placement");
  po::positional_options_description positional;
  positional.add("partition", 1).add("state", -1);
  // The first two words are passed on even when empty, so that their positions hold; the remaining
  // ones are dropped when empty. The state can therefore arrive as an empty text despite its
  // default, which is why the lookup below falls back to smart.
  std::vector<std::string> tokens{arg(args, PLEK_ARG_arg1), arg(args, PLEK_ARG_arg2)};
  for (int p : {PLEK_ARG_arg3, PLEK_ARG_arg4, PLEK_ARG_arg5, PLEK_ARG_arg6, PLEK_ARG_arg7, PLEK_ARG_arg8})
    if (std::string w = arg(args, p); !w.empty()) tokens.push_back(std::move(w));
  if (!parse_program_options("find_compatible_origins", options, positional, tokens, true)) {
    std::ostringstream usage;
    usage << options;
    post_stamp_error(safe_format("{}", usage.str()));
    post_stamp_error("Error parsing options for partition_find_compatible_origins");
    return false;
  }
  if (!check_partition_has_state(partition_name, state)) return false;
  // The options are worded as negatives, while the code below uses the positive sense.
  const bool sector_aligned = !not_sector_aligned, sector_break = !no_sector_break;
  PLEK_DEBUG("partition_name = {}, state_name = {}, search_region = {}", partition_name, state, search_text);
  PLEK_DEBUG("options: sector_aligned = {}, sector_break = {}, skip_placement = {}, check_clock_region = {}, "
             "align_within = {}, ref_bound = {}",
             sector_aligned, sector_break, skip_placement, check_clock_region, align_within, ref_bound);

  const auto [slot, partition] = find_partition_and_state(partition_name, state.empty() ? "smart" : state);
  std::string why;
  if (!init_stamp_device_context(&why)) {
    post_stamp_error(why);
    return false;
  }
  // This has to happen before current_core_grid reads the database. With skip_placement the
  // occupied cells are taken as the database last held them.
  if (!skip_placement)
    if (PLACE_DB* db = PLACE_DB::get()) db->update(true);
  const PLEK_STAMP_DEVICE_CONTEXT& context = stamp_device_context();
  // The current netlist of the partition is the live one.
  const NLX_ATOM_NETLIST* netlist = partition->get_netlist();
  const CORE_BOX ref = placed_bbox_of_netlist(context.die, netlist);
  if (!ref.is_valid()) {
    post_stamp_error(safe_format("Partition {} is not placed", partition_name));
    return false;
  }
  PLEK_DEBUG("Reference partition {} placement bounding box {}", partition_name, box_text(ref));

  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  // Quotation marks are stripped from a copy of the text before it is parsed. An empty or
  // unreadable text gives nothing; for the search region that means no region was asked for, while
  // align_within treats it as an error.
  auto parse_region = [device](std::string text) -> std::optional<CORE_BOX> {
    text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    const DEV_BOX b = CLK::parse_string_into_xy(text, device);
    if (!b.is_valid()) return std::nullopt;
    return CORE_BOX(int16_t(b.lx()), int16_t(b.ly()), int16_t(b.hx()), int16_t(b.hy()));
  };
  std::optional<CORE_BOX> search = parse_region(search_text);
  std::optional<CORE_GRID> grid = current_core_grid();
  if (!grid) {
    post_stamp_error("The device has no core grid to relocate on");
    return false;
  }
  // A partial-reconfiguration implementation partition fits only where its
  // wire LUTs line up with the live ones; their own cells count as free.
  if (const NLX_ATOM_NETLIST* default_netlist = state_netlist(partition, 0);
      !search && is_pr_impl_partition(partition, default_netlist) && has_pr_wireluts(default_netlist)) {
    // This limit applies only when no search region was given; an explicit one takes precedence.
    // The wire LUT cells are cleared in the grid's placement so that the partition's own interface
    // does not count as an obstacle.
    search = pr_relocation_offset(partition, default_netlist, ref);
    clear_pr_wirelut_cells(grid->placement, default_netlist, context.die);
    PLEK_DEBUG("PR IMPL, limiting search region to {}, reset default WL placement", box_text(*search));
  }
  const PLACEMENT_GRID reference = reference_grid(netlist, *grid);
  // The sectors the present placement touches, kept from here because the alignment and the debug
  // dump both measure candidates against them.
  const std::vector<CORE_BOX> windows = get_sector_boxes_for_region(grid->sectors, ref);
  if (check_clock_region) {
    const CORE_BOX whole(0, 0, int16_t(context.width), int16_t(context.height));
    // The clock region narrows a search region already set and stands in for one that is not. A
    // search of (0,0)-(50,50) with a clock region of (30,0)-(99,99) leaves (30,0)-(50,50).
    if (const std::optional<CORE_BOX> clock = partition_clock_region(state_netlist(partition, 0), whole))
      search = search ? intersect(*search, *clock) : *clock;
  }
  // The last argument selects the orientation: the first search looks for upright copies and the
  // second for mirrored ones.
  std::vector<CORE_BOX> normal = get_similar_regions(*grid, reference, search, false);
  std::vector<CORE_BOX> flipped = get_similar_regions(*grid, reference, search, true);
  // A carry chain moves only whole and into chain positions: origins at which
  // one would break are left out.
  const auto& nodes = const_cast<NLX_ATOM_NETLIST*>(netlist)->nodes(NLX_TRAVERSE_FLATTEN);
  // The per-origin check below is run only when at least one LUT belongs to a chain; a partition
  // without chains has nothing to break.
  if (std::any_of(nodes.begin(), nodes.end(), [](const NLX_ATOM_NODE* n) {
        return n->is_lcell_comb() && CUT_LCELL_UTIL::is_atom_part_of_chain(n);
      })) {
    const auto breaks_a_chain = [&](const CORE_BOX& b) {
      // Each candidate's lower left corner is tried as the new origin. This relies on the boxes
      // not being merged yet, since a merged box would have only its first origin tested.
      const RELOCATION_ORIGIN to = compute_relocation_origin(grid->zipper, b.lx(), b.ly(), ref);
      return !relocation_chain_problem(context.die, netlist, ref, to).empty();
    };
    std::erase_if(normal, breaks_a_chain);
    std::erase_if(flipped, breaks_a_chain);
  }
  // With no_sector_break the whole step is skipped, and not_sector_aligned then has no effect, as
  // it is used only inside it.
  if (sector_break) {
    normal = aligned_regions_with_sectors(grid->sectors, windows, normal, ref, sector_aligned, false);
    flipped = aligned_regions_with_sectors(grid->sectors, windows, flipped, ref, sector_aligned, true);
  }
  if (!align_within.empty()) {
    // Both regions are needed: one says where to align, the other which part of the reference
    // placement to align by. Giving align_within alone is therefore refused.
    const std::optional<CORE_BOX> a = parse_region(align_within), r = parse_region(ref_bound);
    if (!a || !r) {
      post_stamp_error(safe_format("Invalid region for align_within option: {}, and ref_bound option: {}",
                                   align_within, ref_bound));
      return false;
    }
    normal = aligned_regions_within(normal, {*a}, ref, *r, false);
    flipped = aligned_regions_within(flipped, {*a}, ref, *r, true);
  }
  // Merging shortens the answer by joining neighbouring origins within a sector. Switched off, the
  // list holds the boxes as the steps above left them.
  if (cfg_is_on("plek_stamp_regions_merge", true)) {
    normal = merge_compatible_regions(normal, grid->sectors);
    flipped = merge_compatible_regions(flipped, grid->sectors);
  }
  if (cfg_is_on("plek_stamp_dump_relocatable_regions", false)) {
    // Debug dumps: a dump that cannot be written is only noted.
    for (const auto& [file, bytes] : {std::pair<const char*, std::string>{"./core_grid.gz", serialize_core_grid(*grid)},
                                      {"./ref_placement.gz", serialize_placement_grid(reference)}})
      if (const std::string problem = tie_save_gz(file, bytes); !problem.empty())
        PLEK_DEBUG("Cannot write {}: {}", file, problem);
    // The dump takes both orientations in one list, upright ones first, and a copy is used so that
    // the two result lists stay separate.
    std::vector<CORE_BOX> all = normal;
    all.insert(all.end(), flipped.begin(), flipped.end());
    dump_place_grid(*grid, all, sector_candidate_boxes(windows, grid->sectors));
  }
  if (cfg_is_on("plek_stamp_show_gui", true) && obik_is_ipc_sh_mode())
    show_compatible_regions(partition_name, normal, flipped, ref, *grid, *partition);
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  // With merging on, a reported box can be larger than the partition, because it spans the
  // footprints of several origins. Its first two numbers are an origin in any case.
  auto append = [list](const std::vector<CORE_BOX>& boxes, const char* orientation) {
    for (const CORE_BOX& b : boxes) {
      const std::string t = safe_format("{},{},{},{},{}", b.lx(), b.ly(), b.hx(), b.hy(), orientation);
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(t.data(), int(t.size())));
    }
  };
  append(normal, "NORMAL");
  append(flipped, "FLIPPED");
  Tcl_SetObjResult(interp, list);
  return true;
}

namespace {

// The wires that moving the live state takes away: its share's trees whole,
// and the branches that lead only to the inputs of routes entering it.
boost::unordered_flat_set<int32_t> wires_leaving(const NLX_RE_ROUTING& routing, const PARTITION_ROUTES& routes)
{
  // Gathers wire numbers from two groups of routes. A net driven from inside gives up its whole
  // tree, while a net that enters from outside gives up just the part that serves this partition,
  // since the rest still feeds other sinks.
  boost::unordered_flat_set<int32_t> out;
  // Tree records can hold things other than wires; only true routing elements are taken, because
  // the result is compared with wire numbers.
  auto take = [&](int32_t r) {
    if (NLX_RE_ROUTING::is_routing_element_value(routing.raw_element(r))) out.insert(routing.raw_element(r));
  };
  for (const NLX_ATOM_OTERM* o : routes.sources)
    if (const int32_t root = routing.find_source_record(o); root != -1)
      for (int32_t r : routing.preorder_subtree(root)) take(r);
  // Climbs from each sink towards the source for as long as the parent has a single child. In a
  // tree A to B to C to the sink, where B also leads to D, wire C is taken and the climb stops at
  // B, so B and A stay for the other branch.
  for (const NLX_ATOM_ITERM* i : routes.entering)
    for (int32_t r : routing.find_sink_records(i))
      for (int32_t p = routing.get_parent(r);
           p != -1 && routing.is_routing_element(p) && routing.get_next_sibling(routing.get_first_child(p)) == -1;
           p = routing.get_parent(p))
        take(p);
  return out;
}

}  // namespace

// Tells whether the state's routing could be repeated at another origin. The routes are expressed
// relative to the present placement, matched to wires at the target and compared with the wires
// the live design uses. The answer is 1 only if every route element counted finds a counterpart
// and none of these is taken; nothing in the design is moved.
bool handle_partition_check_routing_compatibility(Tcl_Interp* interp, const OBIK_ARGS& args)
{
  GEN_PROFILER profile(PLEK_TAG, "partition_check_routing_compatibility");
  const std::optional<ORIGIN_QUESTION> q = read_origin_question(args);
  if (!q) return false;
  const auto& [name, xs, ys, slot, partition, x0, y0] = *q;
  const std::optional<int16_t> x = x0, y = y0;
  const PLEK_STAMP_DEVICE_CONTEXT& context = stamp_device_context();
  NLX_ATOM_NETLIST* netlist = state_netlist(partition, slot);
  const CORE_BOX ref = placed_bbox_of_netlist(context.die, netlist);
  int16_t target_x = *x;
  // A move across the zipper is passed on as the negative of the destination's right column. With
  // the zipper at 60.5, a placement in columns 10 to 14 and a target column of 70, the right
  // column is 74 and target_x becomes -74. A move that stays on its side keeps the column as
  // given.
  if (context.zipper) {
    const double z = *context.zipper;
    if ((ref.lx() < z && z < *x) || (*x < z && z < ref.lx())) target_x = int16_t(-(*x + ref.hx() - ref.lx()));
  }
  PLEK_DEBUG("dst=({}, {}), origin={}", target_x, *y, box_text(ref));

  // The live state's routing is the design's; a stored state carries its own.
  NLX_RE_ROUTING* routing = slot == 0 ? get_chip_routing() : state_routing(partition->get_state(slot));
  NLX_RE_ROUTING* live = get_chip_routing();
  if (!routing || !live || !netlist) {
    post_stamp_error(safe_format("Routing for partition '{}' does not exist", name));
    return false;
  }
  MOJ_RE_GID_TO_RTL_MAPPER& mapper = MOJ_RE_GID_TO_RTL_MAPPER::get();
  // The mapper is shared, so it is initialized only on first use.
  if (!mapper.is_initialized()) mapper.initialize(true);
  ROUTE_MATCH_FOREST forest;
  // A move of the live state takes its own routing away first: those wires
  // are free for it.
  boost::unordered_flat_set<int32_t> leaving;
  {
    // This block bounds the life of `attached`. The forest and the leaving wires are both filled
    // while it exists and are used after it has gone.
    const ATTACHED_NETLIST attached(routing, netlist);
    const PARTITION_ROUTES routes = partition_routes(routing, netlist);
    const RGV_ROUTE_INFO* route = context.rgv_die->get_route_info();
    const INV_RE_CONVERTER conv{route, &mapper, &routes.on_wires, ref.lx(), ref.ly()};
    // The converter is given the lower left corner of the present placement, the matching the
    // target corner; the difference between them is what shifts the routes.
    forest = match_invariant_forest(partition_forest(*routing, netlist, routes, conv), route, &mapper, target_x, *y);
    // Only the live state frees wires by moving. A stored state has its own routing, so every wire
    // of the live design counts as taken against it.
    if (routing == live) leaving = wires_leaving(*routing, routes);
  }

  boost::unordered_flat_set<int32_t> in_use;
  for (int32_t r : live->unsplit_records())
    if (NLX_RE_ROUTING::is_routing_element_value(live->raw_element(r)) && !leaving.contains(live->raw_element(r)))
      in_use.insert(live->raw_element(r));
  uint64_t conflicts = 0, unmatched = 0, resources = 0;
  for (size_t i = 0; i < forest.node_count(); ++i) {
    if (!forest.is_live(int32_t(i))) continue;
    // Just the two alternatives that carry a wire number are examined; other nodes of the forest
    // are passed over. A number of -1 marks an element with no counterpart at the target, and any
    // other number is looked up among the wires in use.
    int32_t gid = 0;
    if (const auto* g = std::get_if<PLEK::DEV_GLOBAL_ID>(&forest[int32_t(i)]))
      gid = g->gid;
    else if (const auto* r = std::get_if<PLEK::ROUTE_REGISTER>(&forest[int32_t(i)]))
      gid = r->gid;
    else
      continue;
    ++resources;
    if (gid == -1) {
      ++unmatched;
    } else if (in_use.contains(gid)) {
      ++conflicts;
      PLEK_DEBUG("{}: RE {}({}) got mapped, which causes routing conflicts with exising routing.", conflicts, gid,
                 context.die->location_name(uint32_t(gid)));
    }
  }
  // A partition without routing of its own has nothing that could mismatch.
  const double percentage = forest.live_count() ? double(unmatched) * 100.0 / double(forest.live_count()) : 0.0;
  // The percentage covers unmatched elements only: 3 of 200 live nodes give 1.50%. Conflicts are
  // not part of it, so the message can read 0.00% while the result is 0.
  eval_post_message("info", safe_format("Routing compatibility: partition {} at {},{} results in {:.2f}% routing "
                                        "mis-match",
                                        name, xs, ys, percentage));
  (void)resources;
  Tcl_SetObjResult(interp, Tcl_NewIntObj(conflicts == 0 && unmatched == 0 ? 1 : 0));
  return true;
}

// Removes the placement of a state's atoms in two passes: first every atom of the netlist, except
// kept wire LUTs, and then the marked LUTs on the partition's ground that stand in for unused
// outputs.
bool handle_partition_unplace(Tcl_Interp*, const OBIK_ARGS& args)
{
  GEN_PROFILER profile(PLEK_TAG, "partition_unplace_all");
  const std::string name = arg(args, PLEK_ARG_arg1);
  const std::string state = arg(args, PLEK_ARG_arg2);
  const auto [slot, partition] = find_partition_and_state(name, state.empty() ? "smart" : state);
  NLX_ATOM_NETLIST* netlist = state_netlist(partition, slot);
  // A state without a netlist has nothing placed, so the word succeeds without doing anything.
  if (!netlist) return true;
  // Atoms of the state in slot 0 go through the engine, provided one exists already; it is not
  // created for this. Atoms of a stored state are changed directly on the node.
  LUR* lur = slot == 0 && PLEK_ECO_LUR::exists() ? &PLEK_ECO_LUR::get_instance()->engine() : nullptr;
  auto unplace = [lur](NLX_ATOM_NODE* node) {
    if (node->get_location_index() == NLX_LOCATION_UNPLACED) return;
    if (lur)
      lur->set_location(node, NLX_LOCATION_UNPLACED);
    else
      node->set_location(DEV_ELEMENT_ENUM_VALUE(0), NLX_LOCATION_UNPLACED);
  };
  // The wire LUTs of a partial-reconfiguration partition are its fixed
  // interface: kept on request, and always in a PR implementation partition.
  const bool keep = arg(args, PLEK_ARG_arg3) == "keep_pr_wl" || is_pr_impl_partition(partition, netlist);
  if (keep) PLEK_DEBUG("Keeping PR wireluts untouched for partition {}", name);
  // The atoms are copied out of the netlist before the first one changes, and the same list serves
  // the search for the ground atom below.
  std::vector<NLX_ATOM_NODE*> nodes;
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN)) nodes.push_back(node);
  for (NLX_ATOM_NODE* node : nodes)
    if (!keep || !is_pr_wirelut(node)) unplace(node);
  if (!cfg_is_on("plek_stamp_unplace_unused_output_lut", true)) return true;
  // The ground atom is recognised by its full path, the partition's instance path followed by
  // "|~GND". Without such an atom the second pass has nothing to look for.
  const std::string ground = partition->get_instance_path() + "|~GND";
  NLX_ATOM_NODE* gnd = nullptr;
  for (NLX_ATOM_NODE* node : nodes)
    if (node->get_string_hpath() == ground) {
      gnd = node;
      break;
    }
  if (!gnd) return true;
  std::vector<NLX_ATOM_NODE*> unused;
  // The fan-out is followed through the hierarchy, so it can reach atoms outside the list above.
  // Both the name and the flag must agree before a LUT is taken, and one already unplaced by the
  // first pass is passed over inside `unplace`.
  for (NLX_ATOM_OTERM* o : gnd->oterms())
    for (NLX_ATOM_ITERM* f : o->fanout(NLX_TRAVERSE_FLATTEN)) {
      NLX_ATOM_NODE* n = f->get_my_node();
      const ARX_INSTANCE_NAME* iname = n->get_instance_name();
      if (iname && iname->get_short_hpath().find("unused_output_port") != std::string::npos &&
          iname->test_flag(ARX_INAME_FLAG_UNUSED_OUTPUT_LUT))
        unused.push_back(n);
    }
  for (NLX_ATOM_NODE* n : unused) unplace(n);
  return true;
}

// ------------------------------------------------------------ interface wire LUTs

namespace {

// One new wire LUT: between `driver` and `sink`, in `netlist`.
struct WIRE_LUT_SITE {
  // `driver` and `sink` are directly connected before the word runs, and the new LUT takes the
  // place between them. `netlist` is the one that will own it.
  NLX_ATOM_OTERM* driver;
  NLX_ATOM_ITERM* sink;
  NLX_ATOM_NETLIST* netlist;
};

// The wire LUTs of one side of the partition's selected boundary ports, on
// the block's side of each port: for "input" one per block input that
// something outside drives, for "output" one per sink outside that a block
// output drives. A port that carries a clock to global inputs gets none: the
// clock network cannot pass through a LUT.
std::vector<WIRE_LUT_SITE> interface_wirelut_sites(NLX_ATOM_NETLIST* netlist, bool input,
                                                   const std::set<std::string>& subset)
{
  std::vector<WIRE_LUT_SITE> out;
  NLX_ATOM_NODE* box = netlist->get_parent_blackbox();
  // The top partition has no block around it and so no interface to put wire LUTs on.
  if (!box) return out;
  // Ports are chosen by the unit name of the port node inside the block. An empty subset selects
  // them all; with a subset given, a port without a name is not selected.
  auto selected = [&subset](const NLX_ATOM_NODE* port) {
    const ARX_INSTANCE_NAME* iname = port ? port->get_instance_name() : nullptr;
    return port && (subset.empty() || (iname && subset.count(iname->get_unit_name())));
  };
  if (input) {
    for (NLX_ATOM_ITERM* in : box->iterms()) {
      const NLX_ATOM_OTERM* inner = nlx_hier_get_equivalent_oterm(in);
      // The local source is the terminal connected in the block's own surroundings, not the atom
      // far behind it, so the new LUT lands in the netlist next to the block.
      NLX_ATOM_OTERM* driver = in->get_source(NLX_TRAVERSE_LOCAL);
      if (!inner || !driver || !selected(inner->get_my_node())) continue;
      bool global = false;
      for (const NLX_ATOM_ITERM* f : inner->cfanout(NLX_TRAVERSE_FLATTEN)) global = global || f->is_global();
      if (!global) out.push_back({driver, in, driver->get_my_node()->get_parent_netlist()});
    }
  } else {
    for (NLX_ATOM_OTERM* o : box->oterms()) {
      const NLX_ATOM_ITERM* inner = nlx_hier_get_equivalent_iterm(o);
      if (!inner || !selected(inner->get_my_node())) continue;
      std::vector<NLX_ATOM_ITERM*> sinks;
      // On the output side global sinks are left out one by one, so the other sinks of the same
      // port still get their LUTs. An output with three sinks, one of them global, gives two
      // sites.
      for (NLX_ATOM_ITERM* f : o->fanout(NLX_TRAVERSE_LOCAL))
        if (!f->is_global()) sinks.push_back(f);
      for (NLX_ATOM_ITERM* f : sinks) out.push_back({o, f, f->get_my_node()->get_parent_netlist()});
    }
  }
  return out;
}

}  // namespace

// Puts a wire LUT on each chosen connection at the partition's interface and places them all in
// one region, either beside the partition or given as a box. Arguments, region and netlists are
// checked before anything is made. After that the LUTs are created and connected, constrained to
// the region and placed, in that order.
bool handle_partition_add_interface_wireluts(Tcl_Interp*, const OBIK_ARGS& args)
{
  GEN_PROFILER profile(PLEK_TAG, "partition_add_interface_wireluts");
  const std::string name = arg(args, PLEK_ARG_arg1), side = arg(args, PLEK_ARG_arg2);
  const std::string direction = arg(args, PLEK_ARG_arg3), gap_word = arg(args, PLEK_ARG_arg4);
  const std::string subset_word = arg(args, PLEK_ARG_arg5);
  PLEK_DEBUG("partition = {}, input_or_output = {}, direction = {}, gap = {}, subset = {}", name, side, direction,
             gap_word, subset_word);
  const auto [slot, partition] = find_partition_and_state(name, "smart");
  const auto is_compass = [](const std::string& w) {
    return w == "north" || w == "south" || w == "west" || w == "east";
  };
  if (is_compass(side) && (direction == "input" || direction == "output")) {
    // The two words swapped: the side comes first.
    post_stamp_error(
        safe_format("Wrong order of the words {} {}: the side comes before the direction (eco "
                    "partition_add_interface_wireluts <partition> input|output "
                    "north|south|west|east|<box> [gap] [ports])",
                    side, direction));
    return false;
  }
  if (side != "input" && side != "output") {
    post_stamp_error(safe_format("Wrong side {}, expect 'input' or 'output'", side));
    return false;
  }
  int gap = 0;
  // An unusable gap is noted and taken as 0 rather than refused. "3" gives 3, and both "-2" and
  // "wide" give 0.
  if (!gap_word.empty()) {
    const std::optional<int16_t> g = coordinate(gap_word);
    if (g && *g >= 0)
      gap = *g;
    else
      PLEK_DEBUG("Input gap '{}' is invalid, assuming 0", gap_word);
  }
  std::string why;
  if (!init_stamp_device_context(&why)) {
    post_stamp_error(why);
    return false;
  }
  NLX_ATOM_NETLIST* netlist = state_netlist(partition, slot);
  // The area starts as the live placement and grows by every box of the region constraint on the
  // block. A placement of (10,10)-(14,14) and a region box of (8,10)-(12,20) give (8,10)-(14,20).
  // An unplaced partition takes its first region box as it is, so it only needs one of the two.
  CORE_BOX bound = placed_bbox_of_netlist(stamp_device_context().die, partition->get_netlist());
  const NLX_ATOM_NODE* box_node = netlist ? netlist->get_parent_blackbox() : nullptr;
  const GOWEN::MANAGER& regions = GOWEN::MANAGER::get();
  if (box_node && box_node->get_instance_name()) {
    const auto region = regions.get_region_iter(box_node->get_instance_name());
    if (region != regions.end_regions())
      for (const GOWEN::BOX& b : region->boxes) {
        const CORE_BOX r(int16_t(b.x1), int16_t(b.y1), int16_t(b.x2), int16_t(b.y2));
        if (!r.is_valid()) continue;
        bound = bound.is_valid() ? CORE_BOX(std::min(bound.lx(), r.lx()), std::min(bound.ly(), r.ly()),
                                            std::max(bound.hx(), r.hx()), std::max(bound.hy(), r.hy()))
                                 : r;
      }
  }
  if (!bound.is_valid() || !netlist) {
    post_stamp_error(safe_format("Unable to find bounding region for partition {}", name));
    return false;
  }
  PLEK_DEBUG("{} constrained to {}", name, box_text(bound));
  // Without a direction the word stops after noting the bounding area in the debug output; no wire
  // LUT is made.
  if (direction.empty()) return true;
  std::set<std::string> subset;
  if (!subset_word.empty())
    for (size_t start = 0;;) {
      const size_t comma = subset_word.find(',', start);
      subset.insert(subset_word.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  const std::vector<WIRE_LUT_SITE> sites = interface_wirelut_sites(netlist, side == "input", subset);

  // The region is found before anything is made, so that a refusal changes
  // nothing.
  std::optional<CORE_BOX> target;
  if (direction == "north" || direction == "south" || direction == "west" || direction == "east") {
    const std::optional<CORE_GRID> grid = current_core_grid();
    // Room is asked for in pairs of cells, one pair for every 20 wire LUTs begun: 1 to 20 sites
    // need 2 cells, and 21 sites need 4.
    const int cells = 2 * ((int(sites.size()) + 19) / 20);
    if (grid) target = adjacent_box_in_direction(direction, gap, bound, cells, *grid);
    if (!target) {
      post_stamp_error(safe_format("No room for a region of {} LAB cells {} of partition {} at gap {}: the device "
                                   "ends first",
                                   cells, direction, name, gap));
      return false;
    }
  } else {
    std::string text = direction;
    const DEV_BOX b = CLK::parse_string_into_xy(text, HWM_UTILITY::get_current_device());
    if (!b.is_valid()) {
      post_stamp_error(safe_format("Can't parse string {}", direction));
      return false;
    }
    target = CORE_BOX(int16_t(b.lx()), int16_t(b.ly()), int16_t(b.hx()), int16_t(b.hy()));
  }
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  TREN_ENV* env = TREN_ENV::get_env();
  if (!lur || !env) PLEK_INTERNAL_ERROR("lur");
  // All netlists are checked before the first LUT is created, so a read-only one among them does
  // not leave some of the connections already changed.
  for (const WIRE_LUT_SITE& s : sites)
    if (!s.netlist || !s.netlist->is_modifiable()) {
      post_stamp_error(safe_format("Cannot put a wire LUT in front of {}: its netlist is read-only",
                                   s.sink->get_my_node()->get_string_hpath()));
      return false;
    }
  std::vector<NLX_ATOM_NODE*> made;
  for (const WIRE_LUT_SITE& s : sites) {
    std::string wire_name;
    ARX_INSTANCE_NAME* iname = make_unique_instance_name(wire_name, "eco_wirelut", s.netlist->get_namespace(), false);
    NLX_ATOM_NODE* wire = iname ? create_lut(*lur, iname, s.netlist, 1, PLEK_WIRE_LUT_TABLE) : nullptr;
    if (!wire) {
      post_stamp_error(safe_format("Cannot create a wire LUT in front of {}: {}",
                                   s.sink->get_my_node()->get_string_hpath(), lur->engine().last_error()));
      return false;
    }
    register_node_names(wire);
    NLX_ATOM_ITERM* wire_in = wire->get_input_term_by_type(NLX_IPORT::DATAA, 0);
    NLX_ATOM_OTERM* wire_out = wire->get_preferred_oterm();
    if (!wire_in || !wire_out) PLEK_INTERNAL_ERROR("wire_in && wire_out");
    // The inversion is read before the sink is reconnected and is then set on the new connection
    // from the LUT to the sink. The connection into the LUT is made without inversion, so the
    // signal is inverted as often as before.
    const bool inverted = s.sink->is_inverted();
    // Any refused step fails the word; its checkpoint undoes the others.
    // The engine's port form: a block's port is a sink or driver like any other.
    LUR& engine = lur->engine();
    if (!engine.connect_to_driver(s.driver, wire_in, false, NLX_GLOBAL_NONE) ||
        !engine.connect_to_driver(wire_out, s.sink, inverted, NLX_GLOBAL_NONE)) {
      post_stamp_error(safe_format("Cannot put wire LUT {} in front of {}: {}", wire->get_string_hpath(),
                                   s.sink->get_my_node()->get_string_hpath(), lur->engine().last_error()));
      return false;
    }
    made.push_back(wire);
  }
  // The region is named after its corners, for example "X3 Y0 X9 Y4", and one region serves all
  // the wire LUTs made here.
  const std::string region_name =
      safe_format("X{} Y{} X{} Y{}", target->lx(), target->ly(), target->hx(), target->hy());
  NLX_LOCATION_CONSTRAINTS& constraints = env->get_nlx_design().location_constraints();
  const int region = constraints.add_region(
      NLX_PLACE_REGION{region_name, {NLX_TILE_BOX{target->lx(), target->ly(), target->hx(), target->hy()}}});
  for (NLX_ATOM_NODE* wire : made) {
    // Each LUT is tied to the region by its node id. The source text records which partition and
    // region the constraint came from.
    NLX_LOCATION_CONSTRAINT c;
    c.region = region;
    c.source_text = safe_format("interface wire LUT region {} of partition {}", region_name, name);
    constraints.set(wire->get_id(), std::move(c));
  }
  PLEK_DEBUG("Setting {} {} wireluts to region {}", made.size(), side, region_name);
  // Each wire LUT takes a place in the region now; one that finds none fails
  // the word, and its checkpoint takes every wire LUT out again.
  const PLEK_BOX place_box(target->lx(), target->ly(), target->hx(), target->hy());
  // Placing starts only after every constraint is set. The LUTs are placed one after another, so a
  // region with too few free places fails at the first LUT that finds none.
  for (NLX_ATOM_NODE* wire : made)
    if (!place_in_box(wire, place_box, false, get_eco_state().sta_mode, INT32_MAX, false)) {
      post_stamp_error(safe_format("Wire LUT {} finds no place in the region {} of partition {}",
                                   wire->get_string_hpath(), region_name, name));
      return false;
    }
  return true;
}

// ------------------------------------------------------------ wire LUT annotation

namespace {

// The wire LUT at one block port and the ports to annotate: a block input
// driven by a wire LUT (mapped to the wire LUT's input), or a block output
// whose first wire-LUT sink is taken (mapped to that wire LUT's output).
struct PORT_WIRELUT {
  // `annotated` is the block's port terminal that receives the metadata, `mapped` the terminal of
  // the wire LUT whose names are looked up, and `wire` the LUT that supplies the location.
  const NLX_ATOM_TERM* annotated;
  const NLX_ATOM_TERM* mapped;
  const NLX_ATOM_NODE* wire;
};

std::vector<PORT_WIRELUT> block_port_wireluts(const NLX_ATOM_NODE* box)
{
  // Looks on both sides of the block's boundary: first at the atoms outside that connect to its
  // terminals, then at the atoms inside behind its port nodes. A port with a wire LUT on each side
  // is listed twice, the outside one first.
  std::vector<PORT_WIRELUT> out;
  for (NLX_ATOM_ITERM* in : box->iterms()) {
    const NLX_ATOM_OTERM* driver = in->get_source(NLX_TRAVERSE_LOCAL);
    const NLX_ATOM_NODE* wire = driver ? driver->get_my_node() : nullptr;
    // A block input has a single driver, so there is at most one wire LUT to find here. An input
    // driven by anything else is left out.
    if (wire && atom_is_wire_lut(wire))
      if (const NLX_ATOM_ITERM* wire_in = wire_lut_input(wire)) out.push_back({in, wire_in, wire});
  }
  for (NLX_ATOM_OTERM* o : box->oterms())
    for (const NLX_ATOM_ITERM* f : o->cfanout(NLX_TRAVERSE_LOCAL)) {
      const NLX_ATOM_NODE* wire = f->get_my_node();
      if (!atom_is_wire_lut(wire) || wire->oterms().empty()) continue;
      out.push_back({o, wire->oterms().front(), wire});
      // One wire LUT per output is enough for the annotation, so the search ends at the first sink
      // that is one and has an output.
      break;
    }
  // The wire LUTs of a partial-reconfiguration partition stand inside, behind
  // its input ports and in front of its output ports.
  NLX_ATOM_NETLIST* inside = box->get_child_netlist();
  // A block without a netlist inside can only have wire LUTs outside, which are already listed.
  if (!inside) return out;
  for (const NLX_ATOM_NODE* port : inside->nodes(NLX_TRAVERSE_LOCAL)) {
    if (port->is_input()) {
      const NLX_ATOM_OTERM* o = port->get_preferred_oterm();
      if (!o) continue;
      // An input port node drives its signal into the block, so its wire LUT is among its sinks.
      // The entry refers to the block's own terminal for that port, which is found through the
      // hierarchy.
      for (const NLX_ATOM_ITERM* f : o->cfanout(NLX_TRAVERSE_LOCAL))
        if (ZPR::WIRELUTS::is_pr_input_wirelut(f->get_my_node())) {
          if (const NLX_ATOM_ITERM* term = nlx_hier_get_equivalent_iterm(o))
            out.push_back({term, f, f->get_my_node()});
          break;
        }
    } else if (port->is_output() && !port->iterms().empty()) {
      // An output port node receives its signal from inside, so the wire LUT, if there is one, is
      // its driver, and no search through sinks is needed.
      const NLX_ATOM_ITERM* in = port->iterms().front();
      const NLX_ATOM_OTERM* driver = in->get_source(NLX_TRAVERSE_LOCAL);
      if (driver && ZPR::WIRELUTS::is_pr_output_wirelut(driver->get_my_node()))
        if (const NLX_ATOM_OTERM* term = nlx_hier_get_equivalent_oterm(in))
          out.push_back({term, driver, driver->get_my_node()});
    }
  }
  return out;
}

}  // namespace

// Records on each block port where its wire LUT sits and which names its terminal is mapped to.
// Only metadata is written; netlist and placement stay as they are.
bool handle_partition_annotate_pr_wireluts_r7m(Tcl_Interp*, const OBIK_ARGS& args)
{
  GEN_PROFILER profile(PLEK_TAG, "partition_annotate_pr_wireluts_r7m");
  const std::string name = arg(args, PLEK_ARG_arg1);
  PLEK_DEBUG("partition = {}", name);
  const auto [slot, partition] = find_partition_and_state(name, "live");
  const NLX_ATOM_NETLIST* netlist = state_netlist(partition, slot);
  const NLX_ATOM_NODE* box = netlist ? netlist->get_parent_blackbox() : nullptr;
  std::string why;
  // With no block, or with no device context, there is nothing to annotate. The word then succeeds
  // without a message, and the reason in `why` is not reported.
  if (!box || !init_stamp_device_context(&why)) return true;
  const DEV_DIE_INFO* die = stamp_device_context().die;
  R7M_INTERFACE* r7m = R7M_INTERFACE::get_or_create_instance();
  for (const PORT_WIRELUT& p : block_port_wireluts(box)) {
    // A location index can be turned into a name only for a placed LUT, so an unplaced one gets
    // the word "Unplaced" instead.
    const std::string location =
        p.wire->is_placed() ? die->location_name(p.wire->get_location_index()) : std::string("Unplaced");
    r7m->set_port_metadata(p.annotated, "WIRELUT_LOCATION", location);
    std::string ports;
    // The names are joined with commas and no blanks: two symbols a and b give "a,b". A terminal
    // without a mapping gives an empty text, which is still written.
    for (const R7M_SYMBOL& s : r7m->get_atom_mapping(p.mapped)) ports += (ports.empty() ? "" : ",") + s.name;
    r7m->set_port_metadata(p.annotated, "WIRELUT_PORTS", ports);
    PLEK_DEBUG("Wirelut {} annotated with R7M WIRELUT_LOCATION = {}, WIRELUT_PORTS = {}", p.wire->get_string_hpath(),
               location, ports);
  }
  return true;
}
