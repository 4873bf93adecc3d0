// Banks of candidate virtual pins: for each partition and each side of its
// box that faces a neighbour, `depth` LAB rows (N, S) or LAB columns (E, W)
// next to the border, and in each usable LAB location up to twenty LUT slots.
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "dev/dev_enums.h"
#include "dev/rgv_place.h"
#include "nlx/nlx_constraints.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_dnc_vpins.h"
#include "plek_eco_lur.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_regions.h"

namespace PLEK_ECO_DNC {

// The first key that holds a non-negative number wins, and a negative value counts as unset. Zero
// is therefore a real setting: it makes the bank loops run no times instead of selecting the
// fallback.
int vpin_bank_depth(int fallback)
{
  int depth = cfg_get_int_value("plek_vpin_bank_depth", -1);
  if (depth < 0) depth = cfg_get_int_value("dnc_vpin_depth", -1);
  return depth < 0 ? fallback : depth;
}

namespace {

// Says which side of a border receives pins and how many LUT slots are tried per group of six.
// With both src and dst set, pins come in pairs, one on each side. The default per_ale of 0 yields
// no pins, which is the result when both style switches are off.
struct VPIN_STYLE {
  int per_ale = 0;
  bool src = true;
  bool dst = false;
};

using XY = std::pair<int, int>;

// Holds references to the partition info and the output map, so both must outlive it. build() has
// to set the depth, rows, style, prelocked set and box map before a bank is created, since the
// helpers read them without checks.
class BANK_BUILDER {
public:
  BANK_BUILDER(const PARTITION_INFO& info, VPIN_BANK_MAP& banks) : m_info(info), m_banks(banks) {}

  void build();

private:
  // The bounds test comes first because the walk and the shift across a border can produce
  // coordinates outside the device.
  bool is_lab_location(int x, int y) const
  {
    const RGV_PLACE_INFO* pi = vpin_device_cache().place_info;
    if (!pi->is_inside(x, y)) return false;
    const RGV_PLACE_BLOCK* b = pi->get_place_block(pi->get_location_id(1, x, y, 0));
    return b && b->get_element_enum() == DEV_ELEMENT_LAB;
  }
  bool is_prelocked_location(int x, int y) const { return m_prelocked.contains({x, y}); }
  // The location id of LUT slot n at (x, y): valid, enabled, a LUT site and
  // holding no live atom; -1 otherwise.
  int usable_slot(int x, int y, int n) const;
  void collect_prelocked();
  void create_vpin_bank(const std::string& name, int src, int dst, XY start, XY end, XY step, XY shift,
                        const std::string& pattern);
  void column_banks(char side, int pid, const DNC_BOX& box, const std::string& sides, const std::string& pattern);

  const PARTITION_INFO& m_info;
  VPIN_BANK_MAP& m_banks;
  VPIN_STYLE m_style;
  int m_depth = 4;
  // Partitions per grid column, which is also the distance in partition id between east and west
  // neighbours.
  int m_rows = 1;
  std::set<XY> m_prelocked;
  // Partition id to the box node whose child netlist receives that partition's pins.
  std::map<int, NLX_ATOM_NODE*> m_boxes;
  // Stays null when no LUR instance exists; usable_slot then skips its test for placed atoms.
  LUR* m_engine = nullptr;
};

int BANK_BUILDER::usable_slot(int x, int y, int n) const
{
  const VPIN_DEVICE_CACHE& c = vpin_device_cache();
  const DEV_GID gid = c.place_info->get_location_id(0, x, y, n);
  if (gid == DEV_ILLEGAL_GLOBAL_ID || !c.die_info->is_global_id_enabled(gid)) return -1;
  const RGV_PLACE_BLOCK* b = c.place_info->get_place_block(gid);
  if (!b || (b->get_element_enum() != DEV_ELEMENT_LAB_LUT && b->get_element_enum() != DEV_ELEMENT_RLAB_LUT)) return -1;
  // A slot that holds placed logic is no candidate: a pin there would sit
  // on top of it.
  if (m_engine && m_engine->get_atom_at(gid)) return -1;
  return int(gid);
}

// Gathers the coordinates that no pin may use. A constraint counts if it names an exact location
// or if its locked region is a single coordinate. A larger locked region is passed over, because
// it doesn't tie the logic to one location.
void BANK_BUILDER::collect_prelocked()
{
  TREN_ENV* env = TREN_ENV::get_env();
  const NLX_LOCATION_CONSTRAINTS& table = env->get_nlx_design().location_constraints();
  for (const auto& [id, c] : table.all()) {
    if (c.exact != UINT32_MAX) {
      const VPIN_COORDINATES at = vpin_location_coordinates(c.exact);
      if (at.x >= 0) m_prelocked.insert({at.x, at.y});
    } else if (c.has_locked() && c.locked.xmin == c.locked.xmax && c.locked.ymin == c.locked.ymax) {
      m_prelocked.insert({c.locked.xmin, c.locked.ymin});
    }
  }
  if (cfg_is_on("dnc_vpins_avoid_reserved_regions", true))
    for (const GOWEN::REGION& r : GOWEN::MANAGER::get().regions())
      if (r.reserved)
        for (const GOWEN::BOX& b : r.boxes)
          for (int x = b.x1; x <= b.x2; ++x)
            for (int y = b.y1; y <= b.y2; ++y) m_prelocked.insert({x, y});
  PLEK_DEBUG("Found {} locations with pre-locked logic...", m_prelocked.size());
}

// Walks one row or column of LABs from start to end and adds a pin record for each slot that
// passes the checks. start and end are in the src partition; adding shift gives the matching
// location in dst.
void BANK_BUILDER::create_vpin_bank(const std::string& name, int src, int dst, XY start, XY end, XY step, XY shift,
                                    const std::string& pattern)
{
  if (src == dst) PLEK_INTERNAL_ERROR("pid != dst_pid");
  PLEK_DEBUG("VIO bank {} from {},{} to {},{} d={},{} s={},{} src_pid={} dst_pid={} pattern={}", name, start.first,
             start.second, end.first, end.second, step.first, step.second, shift.first, shift.second, src, dst,
             pattern);
  // Only the side letter of the bank name is used, since the coordinates already tell banks apart.
  // Bank N2 of partition 3 gives vpin_dnc3N_X10_Y20_N6 for slot 6 at 10,20.
  const std::string prefix = safe_format("vpin_dnc{}{}_", src, name.substr(0, 1));
  // All banks of one side share this key, so N0, N1 and so on append to the same list, starting
  // with the row at the border.
  const std::string key = make_bank_key(src, dst);
  auto src_box = m_boxes.find(src), dst_box = m_boxes.find(dst);
  // A partition without a box node simply gets no pins; this is not treated as an error.
  if (src_box == m_boxes.end() || dst_box == m_boxes.end()) return;
  NLX_ATOM_NETLIST* src_netlist = src_box->second->get_child_netlist();
  NLX_ATOM_NETLIST* dst_netlist = dst_box->second->get_child_netlist();
  if (!src_netlist) PLEK_INTERNAL_ERROR("src_netlist");
  if (!dst_netlist) PLEK_INTERNAL_ERROR("sink_netlist");
  // A walk whose end lies behind its start (a band with no row) visits nothing.
  const bool empty = (step.first > 0 && end.first < start.first) || (step.second > 0 && end.second < start.second);
  if (empty) return;
  size_t position = 0;
  // The end location is included and is recognised by equality, so it must lie a whole number of
  // steps from start or the walk would never stop.
  for (XY at = start;; at = {at.first + step.first, at.second + step.second}) {
    const int x = at.first, y = at.second, xd = x + shift.first, yd = y + shift.second;
    const bool last = at == end;
    // Only the sides the style uses are tested. With paired pins, one bad location on either side
    // rules out both.
    bool skip = (m_style.src && (!is_lab_location(x, y) || is_prelocked_location(x, y))) ||
                (m_style.dst && (!is_lab_location(xd, yd) || is_prelocked_location(xd, yd)));
    // The pattern advances only on locations that passed the checks above and wraps at its end.
    // With vnnn, the first and fifth usable LABs are taken, however many unusable ones lie
    // between. An empty pattern takes every one.
    if (!skip && !pattern.empty()) {
      const char ch = pattern[position];
      position = (position + 1) % pattern.size();
      skip = ch != 'v';
    }
    if (!skip)
      for (int c = 0; c < 10; ++c)
        for (int d = 0; d < m_style.per_ale; ++d) {
          // With per_ale 2 this gives 0, 3, 6 up to 57, twenty slots. With per_ale 1 it gives 0, 6
          // up to 54, and a paired dst pin takes the slot three higher, such as 0 with 3.
          const int n = 6 * c + 3 * d;
          int src_gid = -1, dst_n = n;
          if (m_style.src) {
            src_gid = usable_slot(x, y, n);
            if (src_gid < 0) continue;
            dst_n = n + 3;
          }
          int dst_gid = -1;
          // Both slots are checked before any record is made, so a pair is never left with only
          // its src half.
          if (m_style.dst) {
            dst_gid = usable_slot(xd, yd, dst_n);
            if (dst_gid < 0) continue;
          }
          const std::string unit =
              prefix + (m_style.src ? safe_format("X{}_Y{}_N{}", x, y, n) : safe_format("X{}_Y{}_N{}", xd, yd, dst_n));
          VPIN_INFO* record = nullptr;
          if (m_style.src) {
            // release() ends automatic deletion, so the record outlives this scope and the map
            // keeps a raw pointer to it.
            record = make_vpin_info(src_netlist, src_gid, unit, m_rows).release();
            if (!record) PLEK_INTERNAL_ERROR("src_vpin");
            m_banks[key].push_back(record);
          }
          if (m_style.dst) {
            VPIN_INFO* twin =
                make_vpin_info(dst_netlist, dst_gid, m_style.src ? unit + "_dst" : unit, m_rows).release();
            if (!twin) PLEK_INTERNAL_ERROR("sink_vpin");
            // A paired dst pin is not listed in the bank; it is reached through its src record. On
            // its own it is listed under the same src and dst key.
            if (record)
              record->m_partner = twin;
            else
              m_banks[key].push_back(twin);
          }
        }
    if (last) break;
  }
}

// Builds the E or W banks. Unlike rows, columns must be searched for, because a device column may
// contain no LABs.
void BANK_BUILDER::column_banks(char side, int pid, const DNC_BOX& box, const std::string& sides,
                                const std::string& pattern)
{
  // Ids run up each grid column from south to north. With three rows, partition 2 has 5 to its
  // east, and partition 5 has 2 to its west.
  const int dst = side == 'E' ? pid + m_rows : pid - m_rows;
  const int dir = side == 'E' ? -1 : 1;
  auto qualifies = [&](int x) {
    for (int y = box.ly(); y < box.hy(); ++y)
      if (is_lab_location(x, y)) return true;
    return false;
  };
  // Collects up to m_depth LAB columns, nearest the border first, but looks at no more than 2 *
  // m_depth - 1 columns. At depth 4 that is seven columns, so up to three unsuitable ones can be
  // stepped over without losing a bank.
  auto search = [&](int from, int direction) {
    std::vector<int> found;
    for (int k = 0, x = from; k < 2 * m_depth - 1 && int(found.size()) < m_depth; ++k, x += direction)
      if (qualifies(x)) found.push_back(x);
    return found;
  };
  const std::vector<int> inner = search(side == 'E' ? box.hx() : box.lx(), dir);
  std::vector<int> outer;
  if (m_style.dst) outer = search(side == 'E' ? box.hx() + 1 : box.lx() - 1, -dir);
  // Leaves the corners to the N and S banks, which span the full width, so no location is offered
  // twice. With ly 10, depth 4 and an S side, rows 10 to 13 belong to S and the columns start at
  // 14.
  const int y1 = box.ly() + (sides.find('S') != std::string::npos ? m_depth : 0);
  const int y2 = box.hy() - (sides.find('N') != std::string::npos ? m_depth : 0);
  for (int i = 0; i < m_depth; ++i) {
    if (int(inner.size()) < i + 1) {
      PLEK_DEBUG("VIO bank {}{} FAILED - no lab columns oc={} zc={} src_pid={} dst_pid={}", side, i, inner.size(),
                 outer.size(), pid, dst);
      continue;
    }
    const int x = inner[size_t(i)];
    // The innermost inner column pairs with the outermost outer one; with a
    // short outer list the pairs fold onto the columns that exist.
    int sx = 0;
    // For an E side with hx 20, depth 4 and LABs throughout, inner is 20, 19, 18, 17 and outer is
    // 21, 22, 23, 24. The pairs are 20 with 24 and 19 with 23, so every pair is 4 columns apart.
    if (m_style.dst && i < int(outer.size())) sx = outer[size_t(int(outer.size()) - 1 - i)] - x;
    create_vpin_bank(std::string(1, side) + std::to_string(i), pid, dst, {x, y1}, {x, y2}, {0, 1}, {sx, 0}, pattern);
  }
}

void BANK_BUILDER::build()
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) PLEK_INTERNAL_ERROR("tren_design");
  NLX_ATOM_NETLIST* netlist = env->get_atom_netlist();
  if (!netlist) PLEK_INTERNAL_ERROR("netlist");
  if (!netlist->get_namespace()) PLEK_INTERNAL_ERROR("ref_ns");
  m_engine = PLEK_ECO_LUR::exists() ? &PLEK_ECO_LUR::get_instance()->engine() : nullptr;

  const bool svt = cfg_is_on("dnc_flow_svt", false), km = cfg_is_on("dnc_flow_km", false);
  m_depth = std::max(0, vpin_bank_depth(km ? 15 : 4));
  std::string xpattern = cfg_get_value("plek_vpin_bank_xpattern");
  if (xpattern.empty()) xpattern = cfg_get_value("dnc_vpin_xpattern");
  std::string ypattern = cfg_get_value("plek_vpin_bank_ypattern");
  if (ypattern.empty()) ypattern = cfg_get_value("dnc_vpin_ypattern");
  if (km && xpattern.empty()) xpattern = "vnnn";
  if (km && ypattern.empty()) ypattern = "vnnn";
  // The svt and km flows put single pins in the neighbour by default; otherwise they go in the
  // partition itself. An explicit setting overrides either.
  const bool single_is_src = cfg_is_on("dnc_single_vpin_is_src", !(svt || km));
  const bool single = cfg_is_on("dnc_single_vpin_style", true);
  const bool dbl = cfg_is_on("dnc_double_vpin_style", false);

  const std::vector<DNC_BOX>& regions = m_info.regions;
  if (regions.empty()) PLEK_INTERNAL_ERROR("!regions.empty()");
  int top_y = INT32_MIN, right_x = INT32_MIN, bottom_y = INT32_MAX, left_x = INT32_MAX;
  // Entry 0 is not a partition, so the outline of the whole grid is taken from index 1 on.
  for (size_t i = 1; i < regions.size(); ++i) {
    top_y = std::max(top_y, regions[i].hy());
    right_x = std::max(right_x, regions[i].hx());
    bottom_y = std::min(bottom_y, regions[i].ly());
    left_x = std::min(left_x, regions[i].lx());
  }
  std::vector<std::string> side_strings{""};
  for (size_t i = 1; i < regions.size(); ++i) {
    const DNC_BOX& b = regions[i];
    if (b.is_empty()) continue;
    std::string s;
    // A side that misses the outline is taken to face a neighbour. With two boxes side by side
    // ending at x 20 and 40, the first gets E and the second does not. This relies on boxes in one
    // grid row or column sharing their outer edges.
    if (b.hy() != top_y) s += 'N';
    if (b.hx() != right_x) s += 'E';
    if (b.ly() != bottom_y) s += 'S';
    if (b.lx() != left_x) s += 'W';
    PLEK_DEBUG("DNC_VPIN_BANK[{}]={}", side_strings.size(), s);
    side_strings.push_back(s);
  }
  const auto [pwidth, pheight] = m_info.get_grid_size();
  m_rows = pheight;
  PLEK_DEBUG("DNC grid size {}x{}", pwidth, pheight);
  // The neighbour arithmetic, pid plus or minus 1 or m_rows, holds only for a completely filled
  // grid.
  if (size_t(pheight * pwidth + 1) != regions.size()) PLEK_INTERNAL_ERROR("pheight * pwidth + 1 == regions.size()");

  if (single) {
    m_style.per_ale = 2;
    if (!single_is_src) {
      m_style.src = false;
      m_style.dst = true;
    }
  }
  // The paired style replaces whatever the single style chose, so it wins when both are on.
  if (dbl) m_style = VPIN_STYLE{1, true, true};
  PLEK_DEBUG("VPIN style per_ale={} src={} dst={}", m_style.per_ale, m_style.src, m_style.dst);

  collect_prelocked();
  // Nodes with an id of 0 or less are ignored, and emplace keeps the first node if an id occurs
  // twice.
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_LOCAL))
    if (node->is_box())
      if (const int id = m_info.get_partition_id(node); id > 0) m_boxes.emplace(id, node);

  // Ids start at 1 and blank names use none up, so pid matches the region index, where entry 0 is
  // set apart.
  int pid = 0;
  for (const std::string& name : m_info.pnames) {
    if (name.empty()) continue;
    ++pid;
    if (size_t(pid) >= regions.size()) PLEK_INTERNAL_ERROR("pid < sector_partition_regions.size()");
    if (size_t(pid) >= side_strings.size()) PLEK_INTERNAL_ERROR("pid < iobanks.size()");
    const DNC_BOX& b = regions[size_t(pid)];
    const std::string& sides = side_strings[size_t(pid)];
    PLEK_DEBUG("DNC partition {} box {},{}-{},{} sides={}", pid, b.lx(), b.ly(), b.hx(), b.hy(), sides);
    for (char side : sides) {
      if (side == 'N')
        for (int i = 0; i < m_depth; ++i)
          create_vpin_bank("N" + std::to_string(i), pid, pid + 1, {b.lx(), b.hy() - i}, {b.hx(), b.hy() - i}, {1, 0},
                           {0, m_depth}, xpattern);
      else if (side == 'S')
        for (int i = 0; i < m_depth; ++i)
          create_vpin_bank("S" + std::to_string(i), pid, pid - 1, {b.lx(), b.ly() + i}, {b.hx(), b.ly() + i}, {1, 0},
                           {0, -m_depth}, xpattern);
      else
        column_banks(side, pid, b, sides, ypattern);
    }
  }
}

}  // namespace

// The returned map carries raw pointers to the records, which nothing here deletes.
VPIN_BANK_MAP create_vpin_interface(const PARTITION_INFO& info)
{
  VPIN_BANK_MAP banks;
  BANK_BUILDER(info, banks).build();
  return banks;
}

}  // namespace PLEK_ECO_DNC
