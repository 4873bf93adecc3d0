// Clock-resource and pipeline-register legality (model in gote_volu_manager.h).
#include "legality/gote_volu_manager.h"

#include <algorithm>

#include <fmt/format.h>

#include "dev/dev.h"
#include "dev/dev_utils.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "ztl/ztl_containers.h"

namespace {

// Falls back to the atom's id when the node has no hierarchical path, so a conflict text still
// identifies the node.
std::string label(const NLX_ATOM_NODE* n)
{
  std::string path = n->get_string_hpath();
  return path.empty() ? fmt::format("atom {}", n->get_id()) : fmt::format("'{}'", path);
}

std::string term_label(const NLX_ATOM_ITERM* t)
{
  return fmt::format("{}:{}", label(t->get_my_node()), nlx_input_port_name(t->get_port_type()));
}

// Gives the driver whose signal counts as a clock resource, or null for an input that is not
// marked global. The flattened source is preferred so that sinks in different netlists fed by one
// driver count as one signal; the local source is the fallback when the flattened lookup finds
// nothing.
const NLX_ATOM_OTERM* global_source(const NLX_ATOM_ITERM* t)
{
  if (!t || !t->is_global()) return nullptr;
  if (const NLX_ATOM_OTERM* o = t->get_source(NLX_TRAVERSE_FLATTEN)) return o;
  return t->get_source(NLX_TRAVERSE_LOCAL);
}

// Only these three port types compete for the LAB clocks. Other global inputs still count towards
// the clock region limit.
bool is_lab_control(uint16_t type)
{
  return type == NLX_IPORT::CLK || type == NLX_IPORT::SECONDARY_3 || type == NLX_IPORT::SECONDARY_2;
}

// Regions are numbered row by row, so with 4 sector columns region 6 is SX2 SY1 (6 % 4 and 6 / 4).
// A negative region or an empty sector grid is caught first, which also avoids dividing by zero.
std::string region_text(const DEV_SECTORS& s, int region)
{
  if (region < 0 || s.num_columns() <= 0) return "no clock region";
  return fmt::format("clock region SX{} SY{}", region % s.num_columns(), region / s.num_columns());
}

}  // namespace

// The texts are for messages only. can_place also answers GOTE_CONFLICT_NON_OVERLAPPING when there
// is no device or the location has no clock region.
const char* gote_conflict_name(int conflict)
{
  switch (conflict) {
    case GOTE_CONFLICT_NONE: return "none";
    case GOTE_CONFLICT_OUTSIDE_REGION: return "only available within region(s)";
    case GOTE_CONFLICT_REGION_FULL: return "clock region full";
    case GOTE_CONFLICT_NON_OVERLAPPING: return "non-overlapping regions";
    case GOTE_CONFLICT_NOT_GLOBAL: return "not a global signal";
    case GOTE_CONFLICT_SITE_TAKEN: return "site taken";
    case GOTE_CONFLICT_LAB_CLOCKS: return "no LAB clock left";
  }
  return "unknown";
}

GOTE_VOLU_MANAGER::GOTE_VOLU_MANAGER(NLX_DESIGN& chip) : m_chip(chip)
{
  if (const DEV_DEVICE* d = chip.device()) {
    const DEV_MEMBER_DESCRIPTION& m = d->get_member_description();
    // The number of distinct globals a clock region may hold is taken from the device's row clock
    // count. Without a device the three limits keep the values they were declared with.
    m_region_limit = m.row_clocks;
    m_lab_clocks = m.lab_clocks;
    m_row_clocks = m.row_clocks;
  }
}

bool GOTE_VOLU_MANAGER::initialize(bool a, bool b, bool c, bool d, bool e)
{
  m_init = {a, b, c, d, e};
  return true;
}

const DEV_DIE_INFO* GOTE_VOLU_MANAGER::die() const
{
  const DEV_DEVICE* d = m_chip.device();
  return d ? d->get_die_info() : nullptr;
}

int GOTE_VOLU_MANAGER::num_regions() const
{
  const DEV_DIE_INFO* d = die();
  return d ? d->get_sectors().count() : 0;
}

// Accepts both placement and routing locations, which are looked up in different tables. {-1, -1}
// stands for no device, an unplaced location or an unknown place block, and callers test for it
// through x >= 0.
std::pair<int, int> GOTE_VOLU_MANAGER::xy_of(uint32_t location) const
{
  const DEV_DIE_INFO* d = die();
  if (!d || location == NLX_LOCATION_UNPLACED) return {-1, -1};
  if (dev_gid_is_place(location)) {
    const RGV_PLACE_BLOCK* b = d->get_place_info()->get_place_block(location);
    return b ? std::pair{b->get_x(), b->get_y()} : std::pair{-1, -1};
  }
  return d->get_route_info()->get_xy(location);
}

int GOTE_VOLU_MANAGER::region_of_location(uint32_t location) const
{
  auto [x, y] = xy_of(location);
  const DEV_DIE_INFO* d = die();
  return d && x >= 0 ? d->get_sectors().sector_of(x, y) : -1;
}

// Regions where the signal may be used. Once its routing touches clock-network elements, only the
// regions of those elements count; an unrouted signal, or one whose tree has none yet, may go to
// every region. A null signal or a missing device gives the empty set, meaning nowhere.
std::set<int> GOTE_VOLU_MANAGER::reachable_regions(const NLX_ATOM_OTERM* clk) const
{
  std::set<int> out;
  const DEV_DIE_INFO* d = die();
  if (!clk || !d) return out;
  const NLX_RE_ROUTING& rt = m_chip.routing();
  const int32_t root = rt.find_source_record(clk);
  if (root >= 0) out = routed_regions(clk);
  if (out.empty())
    for (int k = 0; k < d->get_sectors().count(); ++k) out.insert(k);
  return out;
}

// Sectors of the clock-network elements in the source's routing tree.
std::set<int> GOTE_VOLU_MANAGER::routed_regions(const NLX_ATOM_OTERM* clk) const
{
  std::set<int> regions;
  const DEV_DIE_INFO* d = die();
  if (!clk || !d) return regions;
  const NLX_RE_ROUTING& rt = m_chip.routing();
  const int32_t root = rt.find_source_record(clk);
  if (root < 0) return regions;
  // The cache is used only when a routing change source is set, because without one there is no
  // way to learn that a tree has changed. Stale entries are dropped before the lookup, and the
  // stored root must still be the signal's current source record.
  if (m_routing_changes) {
    refresh_routed();
    if (auto it = m_routed.find(clk); it != m_routed.end() && it->second.root == root) return it->second.regions;
  }
  // Counts real walks of a routing tree; answers from the cache do not reach this line.
  ++m_tree_reads;
  const RGV_ROUTE_INFO* ri = d->get_route_info();
  CUT_DEV_CLOCK_REGION_LOOKUP lookup;
  for (int32_t r : rt.preorder_subtree(root)) {
    if (!rt.is_routing_element(r)) continue;
    const DEV_GID g = rt.element_gid(r);
    if (!lookup.is_clock_region_routing_gid(g, ri)) continue;
    auto [x, y] = ri->get_xy(g);
    if (int region = d->get_sectors().sector_of(x, y); region >= 0) regions.insert(region);
  }
  if (m_routing_changes) {
    // m_routed and m_routed_by_root mirror each other, so both old links go before the new one is
    // stored: the signal's entry under a former root, and the entry of another signal that held
    // this root. Otherwise the root index could lead to the wrong signal and leave a stale entry
    // alive.
    drop_routed(clk);
    if (auto other = m_routed_by_root.find(root); other != m_routed_by_root.end()) drop_routed(other->second);
    m_routed[clk] = ROUTED{root, regions};
    m_routed_by_root[root] = clk;
  }
  return regions;
}

void GOTE_VOLU_MANAGER::drop_routed(const NLX_ATOM_OTERM* clk) const
{
  auto it = m_routed.find(clk);
  if (it == m_routed.end()) return;
  // The root may by now belong to another signal, so the reverse link is erased only while it
  // still points to this one.
  if (auto by = m_routed_by_root.find(it->second.root); by != m_routed_by_root.end() && by->second == clk)
    m_routed_by_root.erase(by);
  m_routed.erase(it);
}

// Brings the cache of routed regions in line with the changes reported since the last call. The
// change source fills in written records and affected signals, or returns true to say that
// everything must be read again.
void GOTE_VOLU_MANAGER::refresh_routed() const
{
  std::vector<int32_t> records;
  std::vector<const NLX_ATOM_OTERM*> sources;
  const bool all = m_routing_changes(records, sources);
  if (all) {
    m_routed.clear();
    m_routed_by_root.clear();
    return;
  }
  if (m_routed.empty()) return;
  const NLX_RE_ROUTING& rt = m_chip.routing();
  const int32_t limit = rt.record_count();
  // Climbing to the root for each record costs more than rereading once many have changed. With
  // 8000 records the cache is emptied when more than 1000 were written; with fewer than 8 records
  // the quotient is 0, so a single written record empties it.
  if (records.size() > size_t(limit) / 8) {  // most of the routing: read again what is asked
    m_routed.clear();
    m_routed_by_root.clear();
    return;
  }
  for (const NLX_ATOM_OTERM* o : sources) drop_routed(o);
  // A written record that is still in a tree changed that tree; one taken
  // out of a tree rewrote the links of a record that stays in it (or the
  // whole tree went, with its source record).
  for (int32_t r : records) {
    if (m_routed.empty()) return;
    if (!rt.is_used_record(r)) continue;
    int32_t x = r;
    int32_t steps = 0;
    // Climbs to the root, since the cache is indexed by root record. The step count stops the
    // climb if the parent links form a loop: no valid chain can be longer than the number of
    // records.
    for (int32_t p = rt.get_parent(x); p != -1 && steps <= limit; p = rt.get_parent(x), ++steps) x = p;
    if (steps > limit) {  // no root: keep nothing
      m_routed.clear();
      m_routed_by_root.clear();
      return;
    }
    if (auto it = m_routed_by_root.find(x); it != m_routed_by_root.end()) drop_routed(it->second);
  }
}

// Entries are only as good as the source that reported changes to them, so a new source starts
// with an empty cache and a zero read count. Passing an empty function turns caching off.
void GOTE_VOLU_MANAGER::set_routing_change_source(ROUTING_CHANGE_SOURCE source)
{
  m_routing_changes = std::move(source);
  m_routed.clear();
  m_routed_by_root.clear();
  m_tree_reads = 0;
}

// One box for each region the routing really touches, in ascending region order. Unlike
// reachable_regions, an unrouted signal gives an empty list here, not the whole device.
std::vector<DEV_BOX> GOTE_VOLU_MANAGER::get_routed_clock_region(const NLX_ATOM_OTERM* clk) const
{
  std::vector<DEV_BOX> boxes;
  const DEV_DIE_INFO* d = die();
  if (!d) return boxes;
  const DEV_SECTORS& s = d->get_sectors();
  for (int region : routed_regions(clk)) boxes.push_back(s.sector_box(region % s.num_columns(), region / s.num_columns()));
  return boxes;
}

std::vector<const NLX_ATOM_NODE*> GOTE_VOLU_MANAGER::placed_nodes() const
{
  std::vector<const NLX_ATOM_NODE*> out;
  for (const NLX_ATOM_NETLIST* nl : m_chip.all_netlists())
    for (const NLX_ATOM_NODE* n : nl->raw_nodes())
      if (n->is_placed() && !n->is_deleted()) out.push_back(n);
  return out;
}

// Tells whether a node still belongs to the design by climbing from its netlist through the parent
// black boxes to the top netlist. A deleted node or a missing netlist at any level means no. The
// depth bound ends the climb if the hierarchy loops back on itself.
bool GOTE_VOLU_MANAGER::in_design(const NLX_ATOM_NODE* n) const
{
  const NLX_ATOM_NETLIST* top = &m_chip.netlist();
  for (size_t depth = 0; n && depth <= 256; ++depth) {
    const NLX_ATOM_NETLIST* nl = n->get_parent_netlist();
    if (n->is_deleted() || !nl) return false;
    if (nl == top) return true;
    n = nl->get_parent_blackbox();
  }
  return false;
}

// Adds a placed node to the use counters and stores in m_node_use exactly what was counted and
// where. unindex_node relies on that record, because by then the node may have moved or been
// rewired. The node must not be indexed already: its counts would be added twice while the old
// record stayed.
void GOTE_VOLU_MANAGER::index_node(const NLX_ATOM_NODE* n) const
{
  NODE_USE u;
  u.volu = n->is_volu_register();
  // Most nodes use no global signal and are no pipeline register: they
  // count nowhere, and their place is not looked up.
  ZTL_SMALL_VECTOR<std::pair<const NLX_ATOM_ITERM*, const NLX_ATOM_OTERM*>, 4> sources;
  for (NLX_ATOM_ITERM* t : n->iterms())
    if (const NLX_ATOM_OTERM* g = global_source(t)) sources.emplace_back(t, g);
  if (sources.empty() && !u.volu) return;
  u.location = n->get_location_index();
  u.region = region_of_location(u.location);
  u.xy = xy_of(u.location);
  const bool lab_site = dev_gid_is_place(u.location);
  for (const auto& [t, g] : sources) {
    // One entry per input, not per signal: a node with two inputs on the same global adds 2 to
    // that global's count in the region, and unindex_node later takes the same 2 away.
    if (u.region >= 0) u.globals.push_back(g);
    if (lab_site && is_lab_control(t->get_port_type())) u.lab_globals.push_back(g);
  }
  if (u.globals.empty() && u.lab_globals.empty() && !u.volu) return;
  for (const NLX_ATOM_OTERM* g : u.globals) ++m_region_use[u.region][g];
  for (const NLX_ATOM_OTERM* g : u.lab_globals) m_lab_use[u.xy].emplace_back(n, g);
  if (u.volu) ++m_volu_at[u.location];
  // Must come last, as it moves out the record that the counting above reads.
  m_node_use.emplace(n, std::move(u));
}

// Reverses index_node from the stored record alone. The node pointer serves only as a key and is
// not dereferenced, and a node that was never counted is ignored.
void GOTE_VOLU_MANAGER::unindex_node(const NLX_ATOM_NODE* n) const
{
  auto it = m_node_use.find(n);
  if (it == m_node_use.end()) return;
  const NODE_USE& u = it->second;
  if (!u.globals.empty()) {
    // The lookups here need no end check: a record with globals, LAB globals or a pipeline
    // register implies that the matching counter entry exists. Counters that reach zero are
    // erased, because region_globals takes the presence of a key to mean the signal is in use.
    auto region = m_region_use.find(u.region);
    for (const NLX_ATOM_OTERM* g : u.globals)
      if (auto c = region->second.find(g); --c->second == 0) region->second.erase(c);
    if (region->second.empty()) m_region_use.erase(region);
  }
  if (!u.lab_globals.empty()) {
    auto lab = m_lab_use.find(u.xy);
    std::erase_if(lab->second, [&](const auto& e) { return e.first == n; });
    if (lab->second.empty()) m_lab_use.erase(lab);
  }
  if (u.volu)
    if (auto v = m_volu_at.find(u.location); --v->second == 0) m_volu_at.erase(v);
  // u refers into this entry, so the erase has to wait until every counter has been updated.
  m_node_use.erase(it);
}

// Makes the use counters current, and must run before any of them is read. Without a change source
// every call rebuilds them from all placed nodes; with one, only the reported nodes are recounted.
void GOTE_VOLU_MANAGER::refresh_use() const
{
  std::vector<const NLX_ATOM_NODE*> changed;
  // The change source is called before the flag is tested, so it is asked even when a full rebuild
  // is already due.
  bool all = !m_use_valid;
  if (m_changes)
    all = m_changes(changed) || all;
  else
    all = true;
  if (all) {
    m_node_use.clear();
    m_region_use.clear();
    m_lab_use.clear();
    m_volu_at.clear();
    for (const NLX_ATOM_NODE* n : placed_nodes()) index_node(n);
    m_use_valid = true;
    return;
  }
  // Each node is taken out with its old record and counted again as it stands now, so a node
  // listed twice does no harm. The pointers must still refer to existing objects, since placement
  // and hierarchy are read from them; nodes about to be destroyed go through forget_nodes.
  for (const NLX_ATOM_NODE* n : changed) {
    unindex_node(n);
    if (n->is_placed() && in_design(n)) index_node(n);
  }
}

// Invalidates the counters, since changes made before the new source was set may not be reported
// by it. The next refresh counts everything again.
void GOTE_VOLU_MANAGER::set_change_source(CHANGE_SOURCE source)
{
  m_changes = std::move(source);
  m_use_valid = false;
}

// Works from the stored records and does not look into the nodes, so their current placement and
// connections play no part.
void GOTE_VOLU_MANAGER::forget_nodes(const std::vector<const NLX_ATOM_NODE*>& nodes)
{
  for (const NLX_ATOM_NODE* n : nodes) unindex_node(n);
}

// Refreshes the counters held in the manager and hands back an empty USE. That object only
// remembers reachable regions during one check, so it needs no invalidation of its own.
GOTE_VOLU_MANAGER::USE GOTE_VOLU_MANAGER::read_use() const
{
  refresh_use();
  return USE{};
}

// Reads the counters as they are. Callers refresh them first, through read_use or refresh_use.
std::set<const NLX_ATOM_OTERM*> GOTE_VOLU_MANAGER::region_globals(int region) const
{
  std::set<const NLX_ATOM_OTERM*> out;
  if (auto it = m_region_use.find(region); it != m_region_use.end())
    for (const auto& [g, sinks] : it->second) out.insert(g);
  return out;
}

// Works out a signal's regions once per USE, so a check over many sinks of one clock looks at its
// routing a single time. The reference points into use and must not outlive it.
const std::set<int>& GOTE_VOLU_MANAGER::reach_of(USE& use, const NLX_ATOM_OTERM* clk) const
{
  auto it = use.reach.find(clk);
  if (it == use.reach.end()) it = use.reach.emplace(clk, reachable_regions(clk)).first;
  return it->second;
}

std::set<const NLX_ATOM_OTERM*> GOTE_VOLU_MANAGER::globals_in_region(int region) const
{
  refresh_use();
  return region_globals(region);
}

// Distinct global signals on the LAB control inputs of the atoms of the LAB
// at (x, y), with `extra` counted there and `skip` left out.
int GOTE_VOLU_MANAGER::lab_clock_use(const USE&, int x, int y, const NLX_ATOM_NODE* extra,
                                     const NLX_ATOM_NODE* skip) const
{
  // A set, because a signal shared by several atoms needs one LAB clock. If the other atoms use A
  // and B and the extra node uses B and C, the result is 3. Passing the same node as extra and
  // skip counts it as if it sat here, wherever it is now.
  std::set<const NLX_ATOM_OTERM*> used;
  if (auto it = m_lab_use.find({x, y}); it != m_lab_use.end())
    for (const auto& [n, g] : it->second)
      if (n != skip) used.insert(g);
  if (extra)
    for (NLX_ATOM_ITERM* t : extra->iterms())
      if (is_lab_control(t->get_port_type()))
        if (const NLX_ATOM_OTERM* g = global_source(t)) used.insert(g);
  return int(used.size());
}

// Tests only whether the signal reaches the region of (x, y). Region and LAB clock limits are left
// to check_global.
bool GOTE_VOLU_MANAGER::can_use_signal(const NLX_ATOM_ITERM* iterm, int x, int y) const
{
  const NLX_ATOM_OTERM* g = global_source(iterm);
  const DEV_DIE_INFO* d = die();
  if (!g || !d) return false;
  const int region = d->get_sectors().sector_of(x, y);
  return region >= 0 && reachable_regions(g).count(region) != 0;
}

// Records the input as used only if it passes the full check at its node's present location; an
// unplaced node is refused.
bool GOTE_VOLU_MANAGER::use_signal(const NLX_ATOM_ITERM* iterm)
{
  if (!iterm || !iterm->get_my_node()->is_placed()) return false;
  USE use = read_use();
  if (!check_global(iterm, iterm->get_my_node()->get_location_index(), nullptr, use).ok()) return false;
  m_used.insert(iterm);
  return true;
}

void GOTE_VOLU_MANAGER::unuse_signal(const NLX_ATOM_ITERM* iterm) { m_used.erase(iterm); }

// Decides by port type alone; whether the input is driven by a global signal is not asked.
bool GOTE_VOLU_MANAGER::supports_core_atom_clock(const NLX_ATOM_ITERM* iterm) const
{
  if (!iterm) return false;
  const uint16_t t = iterm->get_port_type();
  return t == NLX_IPORT::CLK || t == NLX_IPORT::LUTRAM_CLK || t == NLX_IPORT::RAM_CLK0 || t == NLX_IPORT::RAM_CLK1;
}

// Returns -1 when there is no device, the position is off the grid or no block there is a LAB.
// Otherwise the distinct global signals on LAB control inputs are subtracted from the LAB's
// clocks.
int GOTE_VOLU_MANAGER::get_num_unused_labclks(int x, int y) const
{
  const DEV_DIE_INFO* d = die();
  if (!d || !d->get_place_info()->is_inside(x, y)) return -1;
  bool lab = false;
  for (const RGV_PLACE_BLOCK* b : d->get_place_info()->get_place_blocks(x, y))
    if (b->get_element_enum() == DEV_ELEMENT_LAB) lab = true;
  if (!lab) return -1;
  return m_lab_clocks - lab_clock_use(read_use(), x, y, nullptr, nullptr);
}

// One global input of a node that is (or would be) at `location`. `moving`
// is a node being tried there: it is counted at the location and not where
// it sits now.
GOTE_CLOCK_CHECK GOTE_VOLU_MANAGER::check_global(const NLX_ATOM_ITERM* t, uint32_t location,
                                                 const NLX_ATOM_NODE* moving, USE& use) const
{
  GOTE_CLOCK_CHECK c;
  const NLX_ATOM_OTERM* g = global_source(t);
  const DEV_DIE_INFO* d = die();
  if (!g || !d) return c;
  const int region = region_of_location(location);
  if (region < 0) return c;
  // Filled in before the rules are tested so that a failing result names its region and sink.
  // Success resets the whole result at the end.
  c.region = region;
  c.sink = t;
  // The rules run from reach to region limit to LAB clocks, and the first one broken is reported.
  const std::set<int>& reach = reach_of(use, g);
  if (!reach.count(region)) {
    c.conflict = GOTE_CONFLICT_OUTSIDE_REGION;
    c.text = fmt::format("{} at {} is outside of the clock region of its global {}: {} is only available within "
                         "{} region(s)",
                         term_label(t), d->location_name(location), label(g->get_my_node()), label(g->get_my_node()),
                         reach.size());
    return c;
  }
  // The counters are read without a refresh here; the use argument comes from a read_use call that
  // the caller has already made.
  std::set<const NLX_ATOM_OTERM*> in = region_globals(region);
  if (moving) {
    // The moving node's own globals count where it is tried.
    for (NLX_ATOM_ITERM* u : moving->iterms())
      if (const NLX_ATOM_OTERM* h = global_source(u)) in.insert(h);
  }
  in.insert(g);
  // Exactly the limit is still legal. With a limit of 6, a region holding 5 signals accepts a node
  // that brings one new one, but not a node that brings two. Signals already present are absorbed
  // by the set, so a node moving within its own region is not counted twice.
  if (int(in.size()) > m_region_limit) {
    c.conflict = GOTE_CONFLICT_REGION_FULL;
    c.text = fmt::format("{} holds {} distinct global clocks (at most {}) with {} from {}", region_text(d->get_sectors(), region),
                         in.size(), m_region_limit, term_label(t), label(g->get_my_node()));
    return c;
  }
  if (is_lab_control(t->get_port_type()) && dev_gid_is_place(location)) {
    auto [x, y] = xy_of(location);
    // The moving node is both extra and skip, so it counts once, at the tried location. When
    // nothing is moving both are null, and the node is already in the counters through its
    // placement.
    const int lab = lab_clock_use(use, x, y, moving, moving);
    if (lab > m_lab_clocks) {
      c.conflict = GOTE_CONFLICT_LAB_CLOCKS;
      c.text = fmt::format("the LAB at X{}_Y{} needs {} LAB clocks for global signals (it has {})", x, y, lab,
                           m_lab_clocks);
      return c;
    }
  }
  c = GOTE_CLOCK_CHECK{};
  return c;
}

// Checks nodes where they are placed and returns the first conflict, in node and input order;
// null, deleted and unplaced nodes are passed over.
GOTE_CLOCK_CHECK GOTE_VOLU_MANAGER::check_nodes(const std::vector<NLX_ATOM_NODE*>& nodes) const
{
  // This first pass avoids refreshing the counters, which can mean recounting the whole design,
  // when no node has a global input.
  bool any = false;
  for (const NLX_ATOM_NODE* n : nodes)
    if (n && !n->is_deleted() && n->is_placed())
      for (NLX_ATOM_ITERM* t : n->iterms())
        if (global_source(t)) any = true;
  if (!any) return {};
  USE use = read_use();
  for (const NLX_ATOM_NODE* n : nodes) {
    if (!n || n->is_deleted() || !n->is_placed()) continue;
    for (NLX_ATOM_ITERM* t : n->iterms()) {
      GOTE_CLOCK_CHECK c = check_global(t, n->get_location_index(), nullptr, use);
      if (!c.ok()) return c;
    }
  }
  return {};
}

// Tries a node at a location without moving it. All its globals are counted there for each input
// tested, so the limits see the node as a whole.
GOTE_CLOCK_CHECK GOTE_VOLU_MANAGER::check_node_at(const NLX_ATOM_NODE* node, uint32_t location) const
{
  if (!node) return {};
  bool any = false;
  for (NLX_ATOM_ITERM* t : node->iterms())
    if (global_source(t)) any = true;
  if (!any) return {};
  USE use = read_use();
  for (NLX_ATOM_ITERM* t : node->iterms()) {
    GOTE_CLOCK_CHECK c = check_global(t, location, node, use);
    if (!c.ok()) return c;
  }
  return {};
}

// Answers whether a site can take a pipeline register for clk, with the first obstacle found. The
// site test comes before the signal tests, so a taken site is reported even when clk is null.
std::pair<bool, int> GOTE_VOLU_MANAGER::can_place(uint32_t gid, const NLX_ATOM_OTERM* clk, bool, bool) const
{
  const DEV_DIE_INFO* d = die();
  if (!d) return {false, GOTE_CONFLICT_NON_OVERLAPPING};
  if (m_sites.count(gid)) return {false, GOTE_CONFLICT_SITE_TAKEN};
  // Needed because m_volu_at is read directly below. A site can be taken in two ways: reserved
  // through place, or occupied by a pipeline register placed in the netlist.
  refresh_use();
  if (m_volu_at.contains(gid)) return {false, GOTE_CONFLICT_SITE_TAKEN};
  if (!clk) return {false, GOTE_CONFLICT_NOT_GLOBAL};
  bool global = false;
  for (const NLX_ATOM_ITERM* t = clk->get_first_fanout(); t; t = t->get_next_fanout())
    if (t->is_global()) global = true;
  const NLX_ATOM_NODE* src = clk->get_my_node();
  // A signal without global sinks is still accepted when a clock buffer, clock gate or PLL drives
  // it.
  if (!global && !(src->is_clkbuf() || src->is_clock_gate() || src->is_pll())) return {false, GOTE_CONFLICT_NOT_GLOBAL};
  const int region = region_of_location(gid);
  if (region < 0) return {false, GOTE_CONFLICT_NON_OVERLAPPING};
  if (!reachable_regions(clk).count(region)) return {false, GOTE_CONFLICT_OUTSIDE_REGION};
  std::set<const NLX_ATOM_OTERM*> in = globals_in_region(region);
  in.insert(clk);
  if (int(in.size()) > m_region_limit) return {false, GOTE_CONFLICT_REGION_FULL};
  return {true, GOTE_CONFLICT_NONE};
}

// Reserves the site in m_sites only; the netlist is not touched, and the region counts keep coming
// from placed nodes.
bool GOTE_VOLU_MANAGER::place(uint32_t element, const NLX_ATOM_OTERM* clk, bool inverted, bool)
{
  if (!can_place(element, clk, inverted).first) return false;
  m_sites[element] = {clk, inverted};
  return true;
}

// Lifts a reservation made by place. A site occupied by a placed pipeline register stays taken.
void GOTE_VOLU_MANAGER::unplace(uint32_t element) { m_sites.erase(element); }

// Climbs from the sink's routing record towards the source and returns the first row clock met,
// which is the one nearest the sink. The node id is compared with the graph size before the graph
// is indexed. -1 means unrouted or no row clock on the path.
int32_t GOTE_VOLU_MANAGER::rowclock_record(const NLX_ATOM_ITERM* iterm) const
{
  const DEV_DIE_INFO* d = die();
  if (!iterm || !d) return -1;
  const RGV_ROUTE_GRAPH& graph = d->get_route_info()->get_route_graph();
  const NLX_RE_ROUTING& rt = m_chip.routing();
  const int32_t sink = rt.find_sink_record(iterm);
  for (int32_t r = sink == -1 ? -1 : rt.get_parent(sink); r != -1; r = rt.get_parent(r))
    if (rt.is_routing_element(r) && rt.element_node_id(r) < graph.size() &&
        graph.kind(rt.element_node_id(r)) == DEV_ELEMENT_ROW_CLK)
      return r;
  return -1;
}

// Returns the row clock's graph node id and its element index, or {-1, -1}. A found record implies
// that a device exists, so die() needs no test here.
std::pair<int, int> GOTE_VOLU_MANAGER::get_routed_rowclock(const NLX_ATOM_ITERM* iterm) const
{
  const int32_t r = rowclock_record(iterm);
  if (r == -1) return {-1, -1};
  const uint32_t node = m_chip.routing().element_node_id(r);
  return {int(node), die()->get_route_info()->get_route_graph().element(node).get_index()};
}

int GOTE_VOLU_MANAGER::get_routed_rowclock_delay(const NLX_ATOM_ITERM* iterm) const
{
  const int rowclock = get_routed_rowclock(iterm).first;
  if (rowclock == -1 || !m_rowclock_delays) return -1;
  // Negative delays are raised to 0 so that they cannot be mistaken for -1, which means no row
  // clock or no delay function.
  return std::max(0, m_rowclock_delays(rowclock));
}

// Lists the free row clocks at the same x, y and z as the given one, which is itself left out even
// when unused. Occupancy is collected from every routing record in the design, so each call costs
// a full scan.
std::vector<int> GOTE_VOLU_MANAGER::get_unused_rowclocks(int rowclock) const
{
  std::vector<int> out;
  const DEV_DIE_INFO* d = die();
  if (!d || rowclock < 0) return out;
  const RGV_ROUTE_INFO* ri = d->get_route_info();
  const RGV_ROUTE_GRAPH& graph = ri->get_route_graph();
  if (uint32_t(rowclock) >= graph.size() || graph.kind(uint32_t(rowclock)) != DEV_ELEMENT_ROW_CLK) return out;
  const RGV_ROUTE_ELEMENT& e = graph.element(uint32_t(rowclock));
  std::set<uint32_t> used;
  const NLX_RE_ROUTING& rt = m_chip.routing();
  for (int32_t r = rt.next_used_record(-1); r >= 0; r = rt.next_used_record(r))
    if (rt.is_routing_element(r)) used.insert(rt.element_node_id(r));
  // Indices are tried upwards from 0 and the first one without an element ends the search, so this
  // relies on them being numbered without gaps.
  for (int k = 0;; ++k) {
    const DEV_GID gid = ri->find_gid(DEV_ELEMENT_ROW_CLK, e.get_x(), e.get_y(), e.get_z(), k);
    if (gid == DEV_ILLEGAL_GLOBAL_ID) break;
    const uint32_t node = dev_node_from_gid(gid);
    if (node != uint32_t(rowclock) && !used.count(node)) out.push_back(int(node));
  }
  return out;
}

// Collects the inputs fed through the same row clock as the given one by taking the leaves below
// its record. The output is cleared first, so an unrouted input leaves it empty; leaves that refer
// to no input are skipped.
void GOTE_VOLU_MANAGER::get_same_rowclock_shared_iterms(const NLX_ATOM_ITERM* iterm, std::vector<NLX_ATOM_ITERM*>& out) const
{
  out.clear();
  const int32_t r = rowclock_record(iterm);
  if (r == -1) return;
  const NLX_RE_ROUTING& rt = m_chip.routing();
  for (int32_t leaf : rt.leaves(r))
    if (NLX_ATOM_ITERM* t = rt.get_port_ref(leaf).get_iterm()) out.push_back(t);
}

// Counts the request in m_commits and leaves the routing records unchanged. Only a null input is
// refused.
bool GOTE_VOLU_MANAGER::incremental_commit_core_atom_clock_routing(const NLX_ATOM_ITERM* iterm)
{
  if (!iterm) return false;
  ++m_commits;
  return true;
}

// Adds one commit per listed input, so an empty list succeeds and adds nothing.
bool GOTE_VOLU_MANAGER::incremental_commit_clock_routing(const std::vector<NLX_ATOM_ITERM*>& iterms, bool)
{
  m_commits += iterms.size();
  return true;
}
