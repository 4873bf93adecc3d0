// Routing elements, the routing graph and the queries over it.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "dev/dev_device.h"
#include "dev_internal.h"
#include "msg/msg.h"

// ------------------------------------------------------------ RGV_ROUTE_ELEMENT

std::pair<int, int> RGV_ROUTE_ELEMENT::get_driver_xy() const
{
  // A wire can be driven from a tile other than its own, so the coordinate along its axis is
  // computed from length and direction while the other one stays. Elements that are not wires are
  // driven on their own tile.
  if (m_class == DEV_ELEMENT_CLASS_H_WIRE) return {dev_wire_driver(m_x, m_length, m_direction == DEV_DIRECTION_LEFT), m_y};
  if (m_class == DEV_ELEMENT_CLASS_V_WIRE) return {m_x, dev_wire_driver(m_y, m_length, m_direction == DEV_DIRECTION_DOWN)};
  return {m_x, m_y};
}

std::pair<int, int> RGV_ROUTE_ELEMENT::get_end_xy() const
{
  // The counterpart of get_driver_xy: where the signal comes out. Callers that index tiles with
  // the result must check it against the die first, as fanout_role does.
  if (m_class == DEV_ELEMENT_CLASS_H_WIRE) return {dev_wire_exit(m_x, m_length, m_direction == DEV_DIRECTION_LEFT), m_y};
  if (m_class == DEV_ELEMENT_CLASS_V_WIRE) return {m_x, dev_wire_exit(m_y, m_length, m_direction == DEV_DIRECTION_DOWN)};
  // A direct link reaches the next column: from X5 it ends at X4 when it points left and at X6
  // otherwise.
  if (m_kind == DEV_ELEMENT_DIRECT_LINK) return {m_direction == DEV_DIRECTION_LEFT ? m_x - 1 : m_x + 1, m_y};
  // The last carry output of a LAB carries on into the LAB below.
  if (m_kind == DEV_ELEMENT_CARRY_OUT && m_z == DEV_LAB::LAST_CARRY_Z && m_y > 0) return {m_x, m_y - 1};
  return {m_x, m_y};
}

namespace {
// Counts the entries before the trailing redundant ones. This works because fan-out lists ascend
// by raw value and the redundancy mark is the top bit, so marked entries gather at the end: plain
// 5, plain 9, marked 3 gives 2.
template <class LIST>
uint32_t plain_size(const LIST& list)
{
  size_t n = list.size();
  while (n > 0 && (list[n - 1] & RGV_EDGE_REDUNDANT_BIT)) --n;
  return uint32_t(n);
}

// The last list of each type a thread asked for by position: callers walk
// a list entry by entry (get_fanin_size, then get_fanin(i)).
template <class LIST, LIST (RGV_ROUTE_GRAPH::*READ)(uint32_t) const>
const LIST& last_list(const RGV_ROUTE_GRAPH& g, uint64_t serial, uint32_t node)
{
  struct LAST {
    uint64_t serial = 0;  // of the graph (0: none)
    uint32_t node = 0;
    LIST list;
  };
  // Each thread has its own copy for each list type, so no lock is needed. The returned reference
  // holds until the same thread asks for another node's list of that type, which overwrites it.
  thread_local LAST last;
  // The key is the graph's serial and not its address, since a later graph could be built at the
  // same address and would then be served the old graph's list.
  if (last.serial != serial || last.node != node) {
    last.list = (g.*READ)(node);
    last.serial = serial;
    last.node = node;
  }
  return last.list;
}
const RGV_FANIN_LIST& fanin_of(const RGV_ROUTE_GRAPH& g, uint64_t serial, uint32_t node)
{
  return last_list<RGV_FANIN_LIST, &RGV_ROUTE_GRAPH::fanin>(g, serial, node);
}
const RGV_FANOUT_LIST& fanout_of(const RGV_ROUTE_GRAPH& g, uint64_t serial, uint32_t node)
{
  return last_list<RGV_FANOUT_LIST, &RGV_ROUTE_GRAPH::fanout>(g, serial, node);
}
}  // namespace

uint32_t RGV_ROUTE_ELEMENT::get_fanout_size() const
{
  // Redundant edges are left out, so a loop from 0 to this size over get_fanout sees the plain
  // edges alone.
  return plain_size(fanout_of(*m_graph, m_graph->m_serial, get_node_id()));
}
uint32_t RGV_ROUTE_ELEMENT::get_fanout(uint32_t i) const
{
  const RGV_FANOUT_LIST& list = fanout_of(*m_graph, m_graph->m_serial, get_node_id());
  // The bound is the full list, not get_fanout_size. An index beyond the plain edges therefore
  // reaches a redundant one, and the mask below hides its mark.
  MSG_ASSERT(i < list.size(), "rgv_route_element");
  return list[i] & RGV_EDGE_NODE_MASK;
}
uint32_t RGV_ROUTE_ELEMENT::get_fanout_size_incl_purely_redundant_edges() const
{
  return m_graph->fanout_size(get_node_id());
}
uint32_t RGV_ROUTE_ELEMENT::get_fanout_incl_purely_redundant_edges(uint32_t i) const
{
  const RGV_FANOUT_LIST& list = fanout_of(*m_graph, m_graph->m_serial, get_node_id());
  MSG_ASSERT(i < list.size(), "rgv_route_element");
  // Returned with the redundancy mark still in place, so the caller must mask it with
  // RGV_EDGE_NODE_MASK before using the value as a node id.
  return list[i];
}

// Fan-in has no trimmed variant: the whole list counts here, unlike get_fanout_size.
uint32_t RGV_ROUTE_ELEMENT::get_fanin_size() const { return uint32_t(m_graph->fanin(get_node_id()).size()); }
uint32_t RGV_ROUTE_ELEMENT::get_fanin(uint32_t i) const
{
  const uint32_t node = get_node_id();
  const RGV_FANIN_LIST& list = fanin_of(*m_graph, m_graph->m_serial, node);
  MSG_ASSERT(i < list.size(), "rgv_route_element");
  return list[i];
}

RGV_ROUTE_NODE RGV_ROUTE_ELEMENT::get_route_node() const
{
  RGV_ROUTE_NODE n;
  n.element = m_kind;
  // The codes are spelled out one by one, so the record does not depend on the numeric values of
  // the direction enum. Elements without one of the four directions get 0.
  switch (m_direction) {
    case DEV_DIRECTION_RIGHT: n.stub_direction = 1; break;
    case DEV_DIRECTION_LEFT: n.stub_direction = 2; break;
    case DEV_DIRECTION_DOWN: n.stub_direction = 3; break;
    case DEV_DIRECTION_UP: n.stub_direction = 4; break;
    default: n.stub_direction = 0; break;
  }
  n.stub_flag = is_wire() ? 1 : 0;
  return n;
}

int RGV_ROUTE_ELEMENT::get_metal_layer_slow_method() const
{
  // Length alone decides for wires: 8 and more gives 3, 4 to 7 gives 2, shorter gives 1. The test
  // comes first, so the global clock flag has no effect on a wire.
  if (is_wire()) return m_length >= 8 ? 3 : m_length >= 4 ? 2 : 1;
  if (m_flags & RGV_FLAG_GLOBAL_CLOCK) return 4;
  return 0;
}

RGV_DELAY RGV_ROUTE_ELEMENT::get_delay() const { return m_graph->delay(get_node_id()); }

// -------------------------------------------------------------- RGV_ROUTE_GRAPH

namespace {
// Atomic because graphs may be made on several threads. The increment comes before the value is
// used, so the first graph gets 1 and 0 stays free to mean an empty cache entry in last_list.
std::atomic<uint64_t> g_graph_serial{0};
}  // namespace

// An empty store is installed at once, so that the edge pointer has a target before the real edges
// are set.
RGV_ROUTE_GRAPH::RGV_ROUTE_GRAPH() : m_serial(++g_graph_serial) { set_edges(std::make_unique<RGV_EDGE_STORE>()); }
// A destructor's body runs before the members are destroyed, so the builder hears of the end while
// the graph's data still exists.
RGV_ROUTE_GRAPH::~RGV_ROUTE_GRAPH() { RGV_GRAPH_BUILDER::forget(this); }
// A new serial makes the lists that threads remember in last_list miss on the next request. It is
// needed when the graph's lists change while the object stays the same.
void RGV_ROUTE_GRAPH::renew_serial() { m_serial = ++g_graph_serial; }

void RGV_ROUTE_GRAPH::set_edges(std::unique_ptr<RGV_EDGE_STORE> store)
{
  // The new pointer is published before the assignment below destroys the old store, so m_edges
  // does not name freed memory in between. Views into the old store still die here, unlike in
  // grow_to_whole_die, so no list of it may be in use. The pointer must also be read before the
  // move empties it.
  m_edges.store(store.get(), std::memory_order_release);
  m_store = std::move(store);
}

const RGV_ROUTE_GRAPH::REACH& RGV_ROUTE_GRAPH::reach() const
{
  // Worked out on the first request and then shared by later callers and threads. It is not
  // computed again, so the tiles and shapes must be complete before the first call.
  std::call_once(m_reach_once, [this] {
    // An element's ends follow from its tile and from its class, kind,
    // length, direction and (a carry output) z: each tile takes the
    // distinct ones of its layout, not every element.
    std::unordered_map<uint64_t, std::vector<RGV_ELEMENT_SHAPE>> layouts;  // (first shape, count) → ends
    REACH r;
    // The last entry of m_tiles just closes the range of the tile before it. Writing the test as t
    // + 1 < size also copes with an empty vector, where size - 1 would wrap around.
    for (size_t t = 0; t + 1 < m_tiles.size(); ++t) {
      const TILE& tile = m_tiles[t];
      const uint32_t count = m_tiles[t + 1].first - tile.first;
      // Two tiles with the same first shape and the same count share a layout. The first shape
      // fills the upper 32 bits and the count the lower ones; for a layout met before, fresh is
      // false and the collected shapes are reused.
      const auto [layout, fresh] = layouts.try_emplace(uint64_t(tile.shapes) << 32 | count);
      if (fresh)
        for (uint32_t k = 0; k < count; ++k) {
          const RGV_ELEMENT_SHAPE& s = m_shapes[tile.shapes + k];
          // Elements of the clock class do not count towards the reach.
          if (s.cls == DEV_ELEMENT_CLASS_CLOCK) continue;
          RGV_ELEMENT_SHAPE e;
          e.cls = s.cls;
          e.kind = s.kind;
          e.length = s.length;
          e.direction = s.direction;
          // get_end_xy looks at z for carry outputs alone. Leaving z at its default for other
          // kinds lets shapes that differ just in z or index collapse into one.
          if (s.kind == DEV_ELEMENT_CARRY_OUT) e.z = s.z;
          if (std::find(layout->second.begin(), layout->second.end(), e) == layout->second.end())
            layout->second.push_back(e);
        }
      for (const RGV_ELEMENT_SHAPE& s : layout->second) {
        // A temporary element, made to ask for its two ends at this tile. Its node id is merely
        // the tile's first one and need not belong to the shape.
        const RGV_ROUTE_ELEMENT e(this, tile.first, tile.x, tile.y, s);
        const auto [ex, ey] = e.get_end_xy();
        const auto [dx, dy] = e.get_driver_xy();
        // step_x and step_y collect the widest span from driver to end of a single element, max_x
        // and max_y the furthest column and row that an end or driver touches.
        r.step_x = std::max(r.step_x, std::abs(ex - dx));
        r.step_y = std::max(r.step_y, std::abs(ey - dy));
        r.max_x = std::max({r.max_x, ex, dx});
        r.max_y = std::max({r.max_y, ey, dy});
      }
    }
    m_reach = r;
  });
  return m_reach;
}

bool RGV_ROUTE_GRAPH::grow_to_whole_die(std::string_view reader) const
{
  // The quick way out without the lock, for the usual case of a graph that already holds the whole
  // die. The test is repeated under the lock because two readers can get past this one together.
  if (edges().area.whole) return false;
  std::lock_guard lock(m_grow_mutex);
  if (m_store->area.whole) return false;  // another reader made it grow meanwhile
  const RGV_GRAPH_AREA& area = m_store->area;
  // An area with height 0 is a range of columns, and one whose x1 lies below x0 is empty. The text
  // is made now because it describes the store about to be replaced.
  std::string held = area.height == 0
                         ? fmt::format("columns X{}..X{}", area.x0, area.x1)
                         : fmt::format("{} of its {} tiles", area.tile_count(), size_t(m_width) * size_t(m_height));
  if (area.height == 0 && area.x1 < area.x0) held = "no tile";
  // The full store is finished before it is published, so other readers go on with the old one
  // while this runs.
  std::unique_ptr<RGV_EDGE_STORE> whole = RGV_GRAPH_BUILDER::whole_die_edges(*this);
  // Release order makes the finished contents visible to a thread that loads the pointer with
  // acquire order.
  m_edges.store(whole.get(), std::memory_order_release);
  // The old store is kept and not freed, since lists handed out earlier may be views into its
  // arrays. It must be moved away before m_store is overwritten on the next line, which would
  // destroy it.
  m_retired.push_back(std::move(m_store));
  m_store = std::move(whole);
  m_growths.fetch_add(1, std::memory_order_acq_rel);
  msg_post_text(MSG_POST_TYPE_WARNING,
                fmt::format("the routing graph held the edges of {} only (the device was built for an area of the "
                            "die); {} reads outside it, so the graph now holds the whole die's edges",
                            held, reader));
  // True means that this call did the growing; false means that the whole die was already held.
  return true;
}

const RGV_EDGE_STORE& RGV_ROUTE_GRAPH::grown_store(uint32_t node) const
{
  // The element is looked up just to name it in the warning, so that a user can tell which read
  // went outside the area.
  const RGV_ROUTE_ELEMENT e = element(node);
  grow_to_whole_die(
      fmt::format("the edge list of {} X{} Y{} N{} I{}", dev_element_name(e.m_kind), e.m_x, e.m_y, e.m_z, e.m_index));
  // Read again after the growth: a store reference the caller took earlier still points to the
  // partial edges.
  return edges();
}

RGV_FANIN_LIST RGV_ROUTE_GRAPH::derived_fanin(uint32_t node) const
{
  RGV_FANIN_LIST out;
  out.clear();
  // The rule computes the list from scratch on each call, and m_fanin_rule must be set, as it is
  // not tested here.
  m_fanin_rule->derive(node, out);
  return out;
}

bool RGV_ROUTE_GRAPH::fanout_role(uint32_t node, uint32_t* role, size_t* tile) const
{
  const RGV_ROUTE_ELEMENT e = element(node);
  if (e.m_kslot >= m_role_base.size()) return false;
  const int32_t base = m_role_base[e.m_kslot];
  // A negative base marks a kind without roles. The limits on z and index keep a role inside its
  // kind's own range: with base 100 and stride 6, z 2 and index 3 give 100 + 12 + 3 = 115.
  if (base < 0 || e.m_z >= m_role_z[e.m_kslot] || e.m_index >= m_role_stride[e.m_kslot]) return false;
  // The role is tied to the tile where the element ends, not the one it starts on, because that is
  // where its fan-out lies. An end off the die has no role, and the outputs then stay unset.
  const auto [ex, ey] = e.get_end_xy();
  if (ex < 0 || ey < 0 || ex >= m_width || ey >= m_height) return false;
  *tile = size_t(ex) * size_t(m_height) + size_t(ey);
  *role = uint32_t(base) + uint32_t(e.m_z) * m_role_stride[e.m_kslot] + e.m_index;
  return true;
}

RGV_ROUTE_GRAPH::DERIVED_FANOUT RGV_ROUTE_GRAPH::derived_fanout(uint32_t node) const
{
  uint32_t role = 0;
  size_t tile = 0;
  if (!fanout_role(node, &role, &tile)) return {};
  const uint32_t c = m_tile_fanout_class[tile];
  // Neither a missing role nor a tile without a class is an error: the empty result has first
  // equal to last, so the callers' loops and counts come to zero.
  if (c == NO_FANOUT_CLASS) return {};
  // A class owns a row of m_roles + 1 offsets, so off[1] exists for the last role too. With 10
  // roles, class 2 and role 3 start at offset entry 2 * 11 + 3 = 25.
  const uint32_t* off = m_class_offset.data() + size_t(c) * (m_roles + 1) + role;
  // The entries are positions counted from this base, the tile's first node of the derived kind.
  // That is what lets tiles of one class share the same entries.
  return {m_class_entries.data() + off[0], m_class_entries.data() + off[1],
          m_tile_kind_offset[tile * m_kinds.size() + m_derived_kslot]};
}

// The stored list and the derived entries, both in ascending order of their
// raw values (plain edges first), merged.
void RGV_ROUTE_GRAPH::merge_derived_fanout(const STORED& st, const DERIVED_FANOUT& d, RGV_FANOUT_LIST& out) const
{
  uint32_t decoded[RGV_FANOUT_LIST::CAPACITY];
  const uint32_t* s = st.first;
  const uint32_t* s_end = st.last;
  // A relative list names its targets by tile shift and position, which do not compare with node
  // ids, so it is decoded before the merge. The size is checked first because the decoded array
  // has a fixed capacity.
  if (st.relative) {
    MSG_ASSERT(st.size() <= RGV_FANOUT_LIST::CAPACITY, "rgv_fanout_list");
    decode(st, decoded);
    s = decoded;
    s_end = decoded + st.size();
  }
  out.clear();
  // Room for both lists is taken at once. Duplicates are not removed, which is why
  // held_fanout_size can simply add the two counts.
  uint32_t* to = out.grow(uint32_t(size_t(s_end - s) + size_t(d.last - d.first)));
  MSG_ASSERT(to, "rgv_fanout_list");
  // The low 15 bits are the position and the top bit is the redundancy mark, moved from bit 15 to
  // bit 31. With base 1000, entry 0x8005 becomes node 1005 with the mark set.
  auto raw = [&](uint16_t entry) { return (d.base + (entry & 0x7FFFu)) | (uint32_t(entry & 0x8000u) << 16); };
  // Merging on raw values puts marked entries after the plain ones, an order plain_size relies on.
  // Where a stored and a derived value are equal, the derived one is written first.
  for (const uint16_t* p = d.first; p != d.last; ++p) {
    const uint32_t v = raw(*p);
    while (s != s_end && *s < v) *to++ = *s++;
    *to++ = v;
  }
  while (s != s_end) *to++ = *s++;
}

bool RGV_ROUTE_GRAPH::has_edge(uint32_t from, uint32_t to) const
{
  const RGV_EDGE_STORE* e = &edges();
  // The bit says that part of this node's fan-out lies outside the held area, so a plain search
  // could wrongly answer no. The store is grown first and then searched.
  if (RGV_EDGE_STORE::bit(e->fanout_elsewhere, from)) e = &grown_store(from);
  const STORED s = stored_list(e->fanout_lists, from);
  // A relative list names `to` by its tile's shift and its position there.
  uint32_t want = to;
  bool stored_can_hold = true;
  if (s.relative) {
    // Example: from a list of tile 40, a target on tile 42 has shift 2. If the shift or position
    // cannot be encoded, the stored list cannot contain the target and the scan is skipped.
    const uint32_t t = tile_of(to);
    stored_can_hold = RGV_TILE_LISTS::encode(int64_t(t) - int64_t(s.tile), to - m_tiles[t].first, 0, &want);
  }
  if (stored_can_hold)
    for (const uint32_t* p = s.first; p != s.last; ++p)
      if ((*p & ~RGV_EDGE_REDUNDANT_BIT) == want) return true;
  if (!m_fanout_derived) return false;
  const DERIVED_FANOUT d = derived_fanout(from);
  // The first test must come before the subtraction, which is unsigned and would wrap. A position
  // above 0x7FFF does not fit the 15 bits of an entry, so it cannot be present.
  if (to < d.base || to - d.base > 0x7FFFu) return false;
  const uint16_t pos = uint16_t(to - d.base);
  // The mask drops the redundancy mark, so a redundant edge counts as an edge here, just as it
  // does in the stored list.
  for (const uint16_t* p = d.first; p != d.last; ++p)
    if ((*p & 0x7FFFu) == pos) return true;
  return false;
}

uint32_t RGV_ROUTE_GRAPH::fanout_size(uint32_t node) const
{
  // A node whose list reaches outside the held area makes the graph grow, so asking for a size can
  // be slow once and post a warning. held_fanout_size counts what is there without growing.
  if (!fanout_complete(node)) grown_store(node);
  return held_fanout_size(node);
}

uint32_t RGV_ROUTE_GRAPH::held_fanout_size(uint32_t node) const
{
  const uint32_t stored = stored_list(edges().fanout_lists, node).size();
  if (!m_fanout_derived) return stored;
  const DERIVED_FANOUT d = derived_fanout(node);
  return stored + uint32_t(d.last - d.first);
}

bool RGV_ROUTE_GRAPH::lists_have_fanout(uint32_t node) const
{
  const RGV_EDGE_STORE& e = edges();
  // The elsewhere bit is answer enough: it shows that edges exist beyond the held area, so this
  // query does not have to grow the graph.
  if (stored_list(e.fanout_lists, node).size() != 0 || RGV_EDGE_STORE::bit(e.fanout_elsewhere, node)) return true;
  if (!m_fanout_derived) return false;
  const DERIVED_FANOUT d = derived_fanout(node);
  return d.first != d.last;
}

RGV_ROUTE_ELEMENT_PTR RGV_ROUTE_GRAPH::get_rgv_route_element(uint32_t node) const
{
  return node < size() ? RGV_ROUTE_ELEMENT_PTR(element(node)) : nullptr;
}

RGV_DELAY RGV_ROUTE_GRAPH::delay(uint32_t node) const
{
  const RGV_ELEMENT_SHAPE& e = shape(node);
  // Delay is linear in length, with one base and one slope per kind. A base maximum of 50 and 10
  // per tile give 90 for length 4.
  const RGV_DELAY b = m_delay_base[e.kslot];
  const RGV_DELAY t = m_delay_per_tile[e.kslot];
  return {b.min + t.min * e.length, b.max + t.max * e.length};
}

int RGV_ROUTE_GRAPH::distance(uint32_t from, uint32_t to) const
{
  // Measured from where the first element ends to where the second is driven, as the sum of
  // columns and rows. It is 0 when the two meet on one tile.
  const auto [ex, ey] = element(from).get_end_xy();
  const auto [dx, dy] = element(to).get_driver_xy();
  return std::abs(ex - dx) + std::abs(ey - dy);
}

int32_t RGV_ROUTE_GRAPH::lower_bound_delay_xy(int x0, int y0, int x1, int y1) const
{
  return delay_estimates().lower_bound_delay_xy(x0, y0, x1, y1);
}

int32_t RGV_ROUTE_GRAPH::estimate_delay_xy(int x0, int y0, int x1, int y1) const
{
  return delay_estimates().estimate_delay_xy(x0, y0, x1, y1);
}

int32_t RGV_ROUTE_GRAPH::lower_bound_delay(uint32_t from, uint32_t to) const
{
  const auto [ex, ey] = element(from).get_end_xy();
  const auto [dx, dy] = element(to).get_driver_xy();
  // The target's own worst delay is added, but not that of the source. A sum along a path thus
  // counts an element once.
  return lower_bound_delay_xy(ex, ey, dx, dy) + delay(to).max;
}

int32_t RGV_ROUTE_GRAPH::estimate_delay(uint32_t from, uint32_t to) const
{
  const auto [ex, ey] = element(from).get_end_xy();
  const auto [dx, dy] = element(to).get_driver_xy();
  // Uses the typical per-tile figures directly, not the estimates behind estimate_delay_xy. At 20
  // and 30 ps per tile, 3 columns and 2 rows give 60 + 60 = 120 ps before the target's own delay.
  return std::abs(ex - dx) * m_typ_ps_per_tile_h + std::abs(ey - dy) * m_typ_ps_per_tile_v + delay(to).max;
}

std::pair<uint32_t, uint32_t> RGV_ROUTE_GRAPH::tile_nodes(int x, int y) const
{
  if (x < 0 || y < 0 || x >= m_width || y >= m_height) return {0, 0};
  // The offsets are laid out tile by tile with one entry per kind. With 5 kinds, tile 7 starts at
  // entry 35 and ends at entry 40, the first of the next tile, so a closing entry must follow the
  // last tile.
  const size_t slots = m_kinds.size();
  const size_t t = size_t(x) * size_t(m_height) + size_t(y);
  return {m_tile_kind_offset[t * slots], m_tile_kind_offset[(t + 1) * slots]};
}

int RGV_ROUTE_GRAPH::kslot_of(uint16_t kind) const
{
  // -1 stands for a kind the table does not cover, and tile_kind_nodes and count_of_kind turn that
  // into an empty range or 0.
  return kind < m_kind_to_slot.size() ? m_kind_to_slot[kind] : -1;
}

std::pair<uint32_t, uint32_t> RGV_ROUTE_GRAPH::tile_kind_nodes(uint16_t kind, int x, int y) const
{
  const int s = kslot_of(kind);
  if (s < 0 || x < 0 || y < 0 || x >= m_width || y >= m_height) return {0, 0};
  // For the last kind, base + 1 is the next tile's first entry. That is still the right end,
  // because node ids run on from tile to tile.
  const size_t base = (size_t(x) * size_t(m_height) + size_t(y)) * m_kinds.size() + size_t(s);
  return {m_tile_kind_offset[base], m_tile_kind_offset[base + 1]};
}

uint32_t RGV_ROUTE_GRAPH::find(uint16_t kind, int x, int y, int z, int index) const
{
  auto [lo, hi] = tile_kind_nodes(kind, x, y);
  // Values beyond 16 bits are refused, since they would spill over in the packed key below and
  // could match another element. DEV_NODE_ID_MASK is the result for "not found".
  if (lo == hi || z < 0 || index < 0 || z > 0xFFFF || index > 0xFFFF) return DEV_NODE_ID_MASK;
  // The nodes of one tile: shapes of its layout.
  const TILE& t = m_tiles[size_t(x) * size_t(m_height) + size_t(y)];
  // Goes from the tile straight to its shapes, so the search does not have to work out a node's
  // tile at every probe.
  auto shape_of = [&](uint32_t node) -> const RGV_ELEMENT_SHAPE& { return m_shapes[t.shapes + (node - t.first)]; };
  // z is the upper half and index the lower, so z 3 with index 5 is 0x30005. The binary search
  // needs the shapes of one kind within a tile to ascend in this order.
  const uint32_t key = (uint32_t(z) << 16) | uint32_t(index);
  const uint32_t end = hi;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    const RGV_ELEMENT_SHAPE& e = shape_of(mid);
    if (((uint32_t(e.z) << 16) | e.index) < key)
      lo = mid + 1;
    else hi = mid;
  }
  // The search may stop at end, which belongs to the next kind or tile, so that is ruled out
  // before the shape is read.
  if (lo < end && shape_of(lo).z == z && shape_of(lo).index == index) return lo;
  return DEV_NODE_ID_MASK;
}

uint32_t RGV_ROUTE_GRAPH::count_of_kind(uint16_t kind) const
{
  const int s = kslot_of(kind);
  return s < 0 ? 0 : m_kind_count[size_t(s)];
}

RGV_GRAPH_MEMORY RGV_ROUTE_GRAPH::memory_breakdown() const
{
  RGV_GRAPH_MEMORY m;
  // Capacity is counted and not size, because reserved but unused room takes memory too.
  m.elements = m_tiles.capacity() * sizeof(TILE) + m_block_tile.capacity() * sizeof(uint32_t) +
               m_shapes.capacity() * sizeof(RGV_ELEMENT_SHAPE);
  const RGV_EDGE_STORE& e = edges();
  m.fanout = e.fanout_lists.bytes();
  m.fanin = e.fanin_lists.bytes();
  m.index = (m_tile_kind_offset.capacity() + m_kind_count.capacity()) * sizeof(uint32_t) +
            m_has_fanout.capacity() * sizeof(uint64_t) + m_kind_to_slot.capacity() * sizeof(int) +
            m_kinds.capacity() * sizeof(uint16_t) +
            (m_delay_base.capacity() + m_delay_per_tile.capacity()) * sizeof(RGV_DELAY);
  m.rule = m_fanin_rule ? m_fanin_rule->memory_bytes() : 0;
  m.fanout_rule = (m_tile_fanout_class.capacity() + m_class_offset.capacity()) * sizeof(uint32_t) +
                  m_class_entries.capacity() * sizeof(uint16_t) + m_role_base.capacity() * sizeof(int32_t) +
                  (m_role_z.capacity() + m_role_stride.capacity()) * sizeof(uint16_t);
  m.area = (e.fanout_elsewhere.capacity() + e.fanin_elsewhere.capacity()) * sizeof(uint64_t);
  {
    // A growth on another thread may be adding to m_retired, so the walk over it needs the same
    // lock.
    std::lock_guard lock(m_grow_mutex);
    for (const auto& r : m_retired) m.retired += r->bytes();
  }
  m.fanin_derived = m_fanin_derived_entries;
  m.fanout_derived = m_fanout_derived_entries;
  return m;
}

size_t RGV_ROUTE_GRAPH::memory_bytes() const { return memory_breakdown().total(); }

// --------------------------------------------------------------- RGV_ROUTE_INFO

RGV_ROUTE_INFO_SINGLETON_MANAGER& RGV_ROUTE_INFO_SINGLETON_MANAGER::get_singleton()
{
  // Built on the first call; the language makes that initialization happen once even if several
  // threads arrive together.
  static RGV_ROUTE_INFO_SINGLETON_MANAGER m;
  return m;
}

// Both pointers are kept and not owned, so the graph and the placement must outlive this object.
RGV_ROUTE_INFO::RGV_ROUTE_INFO(const RGV_ROUTE_GRAPH* graph, const RGV_PLACE_INFO* place) : m_graph(graph), m_place(place) {}

std::vector<DEV_GID> RGV_ROUTE_INFO::gids(uint16_t kind) const
{
  std::vector<DEV_GID> out;
  // Columns outside, rows inside: the same order in which the tiles are numbered.
  for (int x = 0; x < m_graph->width(); ++x)
    for (int y = 0; y < m_graph->height(); ++y) {
      auto [b, e] = m_graph->tile_kind_nodes(kind, x, y);
      for (uint32_t n = b; n < e; ++n) out.push_back(dev_gid_from_node(n));
    }
  return out;
}

std::vector<RGV_ROUTE_ELEMENT> RGV_ROUTE_INFO::route_element_ptrs(uint16_t kind) const
{
  std::vector<RGV_ROUTE_ELEMENT> out;
  // The elements are values that refer back to the graph, so the vector must not be used after the
  // graph is gone.
  for (DEV_GID g : gids(kind)) out.push_back(m_graph->element(dev_node_from_gid(g)));
  return out;
}

bool RGV_ROUTE_INFO::is_valid_route_gid(DEV_GID gid) const
{
  // Placement ids and routing ids share one type, so the kind of id is tested before the node
  // number is compared with the graph's size.
  return dev_gid_is_route(gid) && dev_node_from_gid(gid) < m_graph->size();
}

RGV_ROUTE_ELEMENT_PTR RGV_ROUTE_INFO::get_route_element(DEV_GID gid) const
{
  return is_valid_route_gid(gid) ? RGV_ROUTE_ELEMENT_PTR(m_graph->element(dev_node_from_gid(gid))) : nullptr;
}

uint16_t RGV_ROUTE_INFO::get_dev_element_from_gid(DEV_GID gid) const
{
  const RGV_ROUTE_ELEMENT_PTR e = get_route_element(gid);
  // 0 stands for an id that names no routing element, and get_element_type_name passes it on to
  // the name lookup.
  return e ? e->get_element_enum() : uint16_t(0);
}

std::string_view RGV_ROUTE_INFO::get_element_type_name(DEV_GID gid) const
{
  return dev_element_name(get_dev_element_from_gid(gid));
}

DEV_GID RGV_ROUTE_INFO::find_gid(uint16_t kind, int x, int y, int z, int index) const
{
  const uint32_t n = m_graph->find(kind, x, y, z, index);
  // The graph and the callers use different values for "not found", so the graph's mark is
  // translated here and not packed into an id.
  return n == DEV_NODE_ID_MASK ? DEV_ILLEGAL_GLOBAL_ID : dev_gid_from_node(n);
}

std::string RGV_ROUTE_INFO::get_name(DEV_GID gid) const
{
  const RGV_ROUTE_ELEMENT_PTR e = get_route_element(gid);
  if (!e) return {};
  return dev_route_name(e->get_element_enum(), e->get_x(), e->get_y(), e->get_z(), e->get_index());
}

DEV_GID RGV_ROUTE_INFO::find_gid_by_name(std::string_view name) const
{
  uint16_t kind = 0;
  int x = 0, y = 0, z = 0, index = 0;
  // Parsing checks the form of the name alone; whether such an element exists on this die is
  // decided by find_gid.
  if (!dev_parse_route_name(name, &kind, &x, &y, &z, &index)) return DEV_ILLEGAL_GLOBAL_ID;
  return find_gid(kind, x, y, z, index);
}

std::pair<int, int> RGV_ROUTE_INFO::get_xy(DEV_GID gid) const
{
  const RGV_ROUTE_ELEMENT_PTR e = get_route_element(gid);
  return e ? std::make_pair(e->get_x(), e->get_y()) : std::make_pair(-1, -1);
}

RGV_NODE_ITERATOR RGV_ROUTE_INFO::begin_fanin_gids(DEV_GID gid) const
{
  // begin and end both return a default iterator for an invalid id, so a loop over it does
  // nothing.
  if (!is_valid_route_gid(gid)) return RGV_NODE_ITERATOR();
  const uint32_t n = dev_node_from_gid(gid);
  const RGV_FANIN_LIST stored = m_graph->fanin(n);
  if (!stored.owns_entries()) return RGV_NODE_ITERATOR(n, stored.data(), 0);  // a view of the graph's own array
  // This list carries its own entries and would vanish with the function. A shared copy travels
  // with the iterator, and the pointer below is taken from that copy, not from the local list.
  auto list = std::make_shared<const RGV_FANIN_LIST>(stored);
  const uint32_t* p = list->data();
  return RGV_NODE_ITERATOR(n, p, 0, std::move(list));
}
RGV_NODE_ITERATOR RGV_ROUTE_INFO::end_fanin_gids(DEV_GID gid) const
{
  if (!is_valid_route_gid(gid)) return RGV_NODE_ITERATOR();
  const uint32_t n = dev_node_from_gid(gid);
  // The end carries a position but no entries, so it serves for comparison and must not be
  // dereferenced.
  return RGV_NODE_ITERATOR(n, nullptr, uint32_t(m_graph->fanin(n).size()));
}
RGV_NODE_ITERATOR RGV_ROUTE_INFO::begin_fanout_gids(DEV_GID gid) const
{
  if (!is_valid_route_gid(gid)) return RGV_NODE_ITERATOR();
  const uint32_t n = dev_node_from_gid(gid);
  const RGV_FANOUT_LIST list = m_graph->fanout(n);
  if (!list.owns_entries()) return RGV_NODE_ITERATOR(n, list.data(), 0);  // a view of the graph's own array
  auto kept = std::make_shared<const RGV_FANOUT_LIST>(list);
  const uint32_t* p = kept->data();
  return RGV_NODE_ITERATOR(n, p, 0, std::move(kept));
}
RGV_NODE_ITERATOR RGV_ROUTE_INFO::end_fanout_gids(DEV_GID gid) const
{
  if (!is_valid_route_gid(gid)) return RGV_NODE_ITERATOR();
  const uint32_t n = dev_node_from_gid(gid);
  // The count includes redundant edges, so the iteration covers them, unlike get_fanout_size on an
  // element.
  return RGV_NODE_ITERATOR(n, nullptr, m_graph->fanout_size(n));
}

bool RGV_ROUTE_INFO::has_edge(uint32_t from, uint32_t to) const
{
  // The graph's own has_edge uses the node ids as indexes without a check, so the range is tested
  // first.
  return from < m_graph->size() && to < m_graph->size() && m_graph->has_edge(from, to);
}

int RGV_ROUTE_INFO::get_top_level_graph_from_edge(uint32_t from, uint32_t to, int) const
{
  // The mask lets callers pass raw fan-out entries that still carry the redundancy mark.
  from &= RGV_EDGE_NODE_MASK;
  to &= RGV_EDGE_NODE_MASK;
  if (!has_edge(from, to)) return RGV_GRAPH_NONE;
  const uint16_t a = m_graph->kind(from), b = m_graph->kind(to);
  if (a == DEV_ELEMENT_SCLKMUX_RE && b == DEV_ELEMENT_SCLKMUX_RE) return RGV_GRAPH_CLOCK_MUX;
  // A cell output is dedicated just towards these two kinds; towards a LAB_RE, for example, it
  // falls through to general. A carry output on the next line is dedicated whatever it drives.
  if (a == DEV_ELEMENT_CELL_OUT && (b == DEV_ELEMENT_BLOCK_RE || b == DEV_ELEMENT_GCLK_IN)) return RGV_GRAPH_DEDICATED;
  if (a == DEV_ELEMENT_CARRY_OUT) return RGV_GRAPH_DEDICATED;
  return RGV_GRAPH_GENERAL;
}

bool RGV_ROUTE_INFO::is_sink(DEV_GID gid) const
{
  const RGV_ROUTE_ELEMENT_PTR e = get_route_element(gid);
  return e && (e->get_flags() & RGV_FLAG_SINK);
}

bool RGV_ROUTE_INFO::routes_element_type(uint16_t kind) const { return m_graph->count_of_kind(kind) > 0; }

DEV_GID RGV_ROUTE_INFO::get_volu_register_gid(DEV_GID gid) const
{
  const RGV_ROUTE_ELEMENT_PTR e = get_route_element(gid);
  return e && e->is_volu_capable() ? gid : DEV_ILLEGAL_GLOBAL_ID;
}

bool RGV_ROUTE_INFO::is_sclkmux_lower(DEV_GID gid) const
{
  const RGV_ROUTE_ELEMENT_PTR e = get_route_element(gid);
  return e && e->get_element_enum() == DEV_ELEMENT_SCLKMUX_RE && (e->get_flags() & RGV_FLAG_MUX_TEST);
}

bool RGV_ROUTE_INFO::is_global_clock(DEV_GID gid) const
{
  const RGV_ROUTE_ELEMENT_PTR e = get_route_element(gid);
  return e && (e->get_flags() & RGV_FLAG_GLOBAL_CLOCK);
}

bool RGV_ROUTE_INFO::has_no_core_rtl_path(DEV_GID gid) const { return is_global_clock(gid); }

DEV_GID RGV_ROUTE_INFO::get_blc_place_block_gid(DEV_GID gid) const
{
  const RGV_ROUTE_ELEMENT_PTR e = get_route_element(gid);
  if (!e || (e->get_element_enum() != DEV_ELEMENT_CLK_PULSE_INPUT && e->get_element_enum() != DEV_ELEMENT_CLK_PULSE_OUTPUT))
    return DEV_ILLEGAL_GLOBAL_ID;
  // The element does not record its block, so the first clock pulse block on the same tile is
  // taken.
  for (const RGV_PLACE_BLOCK* b : m_place->get_place_blocks(e->get_x(), e->get_y()))
    if (b->get_element_enum() == DEV_ELEMENT_CLK_PULSE_BLOCK) return b->get_id();
  return DEV_ILLEGAL_GLOBAL_ID;
}

RGV_DELAY RGV_ROUTE_INFO::get_delay(DEV_GID gid) const
{
  return is_valid_route_gid(gid) ? m_graph->delay(dev_node_from_gid(gid)) : RGV_DELAY{};
}

DEV_GID RGV_ROUTE_INFO::get_sclkmux_gid(int sx, int sy, int level, int clock) const
{
  if (!m_sectors || sx < 0 || sy < 0 || sx >= m_sectors->num_columns() || sy >= m_sectors->num_rows()) return DEV_ILLEGAL_GLOBAL_ID;
  // The multiplexer of a sector is looked up on the tile at its starting column and row boundary,
  // with the level as z and the clock as index.
  return find_gid(DEV_ELEMENT_SCLKMUX_RE, m_sectors->x_boundaries()[size_t(sx)], m_sectors->y_boundaries()[size_t(sy)], level, clock);
}

// ---------------------------------------------------------------------- pins

DEV_PIN_ELEMENTS RGV_ROUTE_INFO::get_pin_elements(DEV_GID place_gid, DEV_PIN pin) const
{
  DEV_PIN_ELEMENTS out;
  const RGV_PLACE_BLOCK* b = m_place->get_place_block(place_gid);
  if (!b) return out;
  const int x = b->get_x(), y = b->get_y(), n = b->get_z();
  auto add = [&](uint16_t kind, int z, int index) {
    // Elements that this die lacks are skipped, and so are those beyond the capacity. The order of
    // the add calls matters, because get_port_gid and get_top_level_port take the first node as
    // the pin's element.
    const uint32_t node = m_graph->find(kind, x, y, z, index);
    if (node != DEV_NODE_ID_MASK && out.count < DEV_PIN_ELEMENTS::CAPACITY) out.nodes[out.count++] = node;
  };
  const uint16_t kind = b->get_element_enum();
  const int i = pin.index;
  auto lab_clock_and_ctrl = [&] {
    if (pin.cls == DEV_PIN_CLK && i == 0) {
      // The clocks are added before the control lines, so the first node of a LAB's clock pin is a
      // clock wherever one exists.
      for (int k = 0; k < m_lab_clocks; ++k) add(DEV_ELEMENT_LAB_CLK, 0, k);
      for (int k = 0; k < DEV_LAB::CTRL_LINES; ++k) add(DEV_ELEMENT_LAB_CTRL_RE, 0, k);
    } else if (pin.cls == DEV_PIN_CTRL && i < 3) {
      for (int k = 0; k < DEV_LAB::CTRL_LINES; ++k) add(DEV_ELEMENT_LAB_CTRL_RE, 0, k);
    }
  };
  auto block_clock_and_ctrl = [&] {
    // Of the block control elements, 0 and 1 serve the clock and 2 and 3 the control pins.
    // get_pin_of_element makes the same split with its test i < 2.
    if (pin.cls == DEV_PIN_CLK && i == 0) {
      add(DEV_ELEMENT_BLOCK_CTRL_RE, 0, 0);
      add(DEV_ELEMENT_BLOCK_CTRL_RE, 0, 1);
    } else if (pin.cls == DEV_PIN_CTRL && i < 3) {
      add(DEV_ELEMENT_BLOCK_CTRL_RE, 0, 2);
      add(DEV_ELEMENT_BLOCK_CTRL_RE, 0, 3);
    }
  };
  switch (kind) {
    case DEV_ELEMENT_LAB_LUT:
    case DEV_ELEMENT_RLAB_LUT:
      if (pin.cls == DEV_PIN_OUT && i == 0) add(DEV_ELEMENT_CELL_OUT, n, 0);
      else if (pin.cls == DEV_PIN_OUT && i == DEV_LAB::CARRY_OUT_PIN) add(DEV_ELEMENT_CARRY_OUT, n, 0);
      else if (pin.cls == DEV_PIN_DATA && i < DEV_LAB::LUT_INPUTS) add(DEV_ELEMENT_LAB_RE, n, i);
      else if (pin.cls == DEV_PIN_DATA && i == DEV_LAB::CARRY_IN_PIN) add(DEV_ELEMENT_CARRY_IN, n, 0);
      break;
    case DEV_ELEMENT_LAB_REG:
      if (DEV_LAB::is_register_z(n)) {
        if (pin.cls == DEV_PIN_OUT && i == 0) add(DEV_ELEMENT_CELL_OUT, n, 0);
        else if (pin.cls == DEV_PIN_DATA && i == 0) add(DEV_ELEMENT_LAB_RE, n, 0);
      } else if (DEV_LAB::is_volu_z(n)) {
        // This position has no input element of its own. Its data arrives through an input of a
        // LUT in the same slot, so z is translated to that LUT and the index to the input used.
        if (pin.cls == DEV_PIN_DATA && i == 0)
          add(DEV_ELEMENT_LAB_RE, DEV_LAB::lut_z(DEV_LAB::volu_slot(n), DEV_LAB::volu_half(n)), DEV_LAB::volu_lut_input(n));
      }
      // Runs for either sort of register position, since both take their clock and control from
      // the LAB.
      lab_clock_and_ctrl();
      break;
    case DEV_ELEMENT_LAB:
      lab_clock_and_ctrl();
      break;
    case DEV_ELEMENT_RAM_SLICE:
      if (pin.cls == DEV_PIN_OUT && i == 0) add(DEV_ELEMENT_CELL_OUT, n, 0);
      else if (pin.cls == DEV_PIN_DATA && i < 2) add(DEV_ELEMENT_BLOCK_RE, n, i);
      else if (pin.cls == DEV_PIN_BLOCK && i < 32) add(DEV_ELEMENT_BLOCK_RE, 40, i);
      block_clock_and_ctrl();
      break;
    case DEV_ELEMENT_RAM:
      // Block-wide inputs sit at z 40, the same place a RAM slice uses for its block pins. A slice
      // and its RAM thus yield the same elements, and the reverse lookup names the RAM.
      if (pin.cls == DEV_PIN_BLOCK && i < 32) add(DEV_ELEMENT_BLOCK_RE, 40, i);
      block_clock_and_ctrl();
      break;
    case DEV_ELEMENT_MAC_SLICE:
      if (pin.cls == DEV_PIN_OUT && i < 36) add(DEV_ELEMENT_CELL_OUT, n, i);
      else if (pin.cls == DEV_PIN_DATA && i < 36) add(DEV_ELEMENT_BLOCK_RE, n, i);
      else if (pin.cls == DEV_PIN_BLOCK && i < 8) add(DEV_ELEMENT_BLOCK_RE, 2, i);
      block_clock_and_ctrl();
      break;
    case DEV_ELEMENT_MAC:
      // The block-wide inputs of a MAC sit at z 2, shared with its slices in the same way as for a
      // RAM.
      if (pin.cls == DEV_PIN_BLOCK && i < 8) add(DEV_ELEMENT_BLOCK_RE, 2, i);
      block_clock_and_ctrl();
      break;
    case DEV_ELEMENT_IO_IBUF:
      if (pin.cls == DEV_PIN_OUT && i == 0) add(DEV_ELEMENT_CELL_OUT, n, 0);
      break;
    case DEV_ELEMENT_IO_OBUF:
      if (pin.cls == DEV_PIN_DATA && i < 2) add(DEV_ELEMENT_BLOCK_RE, n, i);
      break;
    case DEV_ELEMENT_PLL_SITE:
      if (pin.cls == DEV_PIN_OUT && i < 4) add(DEV_ELEMENT_CELL_OUT, n, i);
      else if (pin.cls == DEV_PIN_DATA && i == 0) add(DEV_ELEMENT_BLOCK_RE, n, 0);
      break;
    case DEV_ELEMENT_CLKBUF: {
      const RGV_PLACE_BLOCK* blk = b->get_container();
      // The clock elements are indexed by position within the block, not within the tile: with a
      // first sub-location of 10, n 12 becomes index 2.
      const int c = n - blk->get_first_sublocation_n();
      if (pin.cls == DEV_PIN_OUT && i == 0) add(DEV_ELEMENT_GCLK, 0, c);
      else if (pin.cls == DEV_PIN_DATA && i == 0) add(DEV_ELEMENT_GCLK_IN, 0, c);
      break;
    }
    case DEV_ELEMENT_CLK_PULSE_SITE:
      if (pin.cls == DEV_PIN_OUT && i == 0) add(DEV_ELEMENT_CLK_PULSE_OUTPUT, 0, 0);
      else if (pin.cls == DEV_PIN_DATA && i < 2) add(DEV_ELEMENT_CLK_PULSE_INPUT, 0, i);
      break;
    default: break;
  }
  return out;
}

DEV_GID RGV_ROUTE_INFO::get_port_gid(uint64_t port_id) const
{
  const DEV_PIN_ELEMENTS e = get_pin_elements(dev_port_place_gid(port_id), dev_port_pin(port_id));
  return e.empty() ? DEV_ILLEGAL_GLOBAL_ID : dev_gid_from_node(e.nodes[0]);
}

bool RGV_ROUTE_INFO::get_pin_of_element(DEV_GID gid, DEV_GID* place_gid, DEV_PIN* pin) const
{
  const RGV_ROUTE_ELEMENT_PTR e = get_route_element(gid);
  if (!e) return false;
  const int x = e->get_x(), y = e->get_y(), z = e->get_z(), i = e->get_index();
  // Writes the outputs just on success, and either pointer may be null when the caller wants one
  // half of the answer or a plain yes or no.
  auto set = [&](DEV_GID place, DEV_PIN_CLASS cls, int index) {
    if (place == DEV_ILLEGAL_GLOBAL_ID) return false;
    if (place_gid) *place_gid = place;
    if (pin) *pin = DEV_PIN{cls, uint16_t(index)};
    return true;
  };
  auto first_block_of = [&](uint16_t kind) -> const RGV_PLACE_BLOCK* {
    for (const RGV_PLACE_BLOCK* b : m_place->get_place_blocks(x, y))
      if (b->get_element_enum() == kind) return b;
    return nullptr;
  };
  auto sub = [&](int n) { return m_place->get_location_id(RGV_PLACE_ID_SUBLOC, x, y, n); };
  switch (e->get_element_enum()) {
    case DEV_ELEMENT_CELL_OUT: return set(sub(z), DEV_PIN_OUT, i);
    // The index tells the inputs of a LUT apart. At other positions the element feeds the single
    // data input, so the pin is 0.
    case DEV_ELEMENT_LAB_RE: return set(sub(z), DEV_PIN_DATA, DEV_LAB::is_lut_z(z) ? i : 0);
    case DEV_ELEMENT_CARRY_OUT: return set(sub(z), DEV_PIN_OUT, DEV_LAB::CARRY_OUT_PIN);
    case DEV_ELEMENT_CARRY_IN: return set(sub(z), DEV_PIN_DATA, DEV_LAB::CARRY_IN_PIN);
    case DEV_ELEMENT_BLOCK_RE: {
      // A sub-location's own input (RAM / MAC slice, output buffer, PLL), or
      // a block-wide input of a RAM / MAC (z past its sub-locations).
      const DEV_GID s = sub(z);
      // The id may be illegal here, in which case the lookup gives null and the element is treated
      // as a block-wide input.
      if (const RGV_PLACE_BLOCK* sb = m_place->get_place_block(s)) {
        const uint16_t k = sb->get_element_enum();
        if (k == DEV_ELEMENT_RAM_SLICE || k == DEV_ELEMENT_MAC_SLICE || k == DEV_ELEMENT_IO_OBUF || k == DEV_ELEMENT_PLL_SITE)
          return set(s, DEV_PIN_DATA, i);
      }
      const RGV_PLACE_BLOCK* blk = first_block_of(DEV_ELEMENT_RAM);
      if (!blk) blk = first_block_of(DEV_ELEMENT_MAC);
      return blk ? set(blk->get_id(), DEV_PIN_BLOCK, i) : false;
    }
    case DEV_ELEMENT_GCLK_IN:
    case DEV_ELEMENT_GCLK: {
      const RGV_PLACE_BLOCK* blk = first_block_of(DEV_ELEMENT_CLKCTRL);
      // Element i belongs to sub-location i of the block, the reverse of the CLKBUF case above, so
      // an index past the sub-locations has no pin.
      if (!blk || i >= blk->get_num_sublocations()) return false;
      return set(blk->get_first_sublocation_id() + DEV_GID(i),
                 e->get_element_enum() == DEV_ELEMENT_GCLK ? DEV_PIN_OUT : DEV_PIN_DATA, 0);
    }
    case DEV_ELEMENT_CLK_PULSE_INPUT:
    case DEV_ELEMENT_CLK_PULSE_OUTPUT: {
      const RGV_PLACE_BLOCK* blk = first_block_of(DEV_ELEMENT_CLK_PULSE_BLOCK);
      if (!blk) return false;
      return set(blk->get_first_sublocation_id(),
                 e->get_element_enum() == DEV_ELEMENT_CLK_PULSE_OUTPUT ? DEV_PIN_OUT : DEV_PIN_DATA, i);
    }
    case DEV_ELEMENT_LAB_CLK:
    case DEV_ELEMENT_LAB_CTRL_RE: {
      const RGV_PLACE_BLOCK* blk = first_block_of(DEV_ELEMENT_LAB);
      return blk ? set(blk->get_id(), e->get_element_enum() == DEV_ELEMENT_LAB_CLK ? DEV_PIN_CLK : DEV_PIN_CTRL, i) : false;
    }
    case DEV_ELEMENT_BLOCK_CTRL_RE: {
      const RGV_PLACE_BLOCK* blk = first_block_of(DEV_ELEMENT_RAM);
      if (!blk) blk = first_block_of(DEV_ELEMENT_MAC);
      return blk ? set(blk->get_id(), i < 2 ? DEV_PIN_CLK : DEV_PIN_CTRL, i) : false;
    }
    default: return false;
  }
}

namespace {
std::string pin_name(DEV_PIN pin)
{
  static const char* const names[] = {"OUT", "DATA", "CLK", "CTRL", "BLOCK"};
  // The names are picked by class value, so their order must follow the pin classes. Class DATA
  // with index 3 reads "DATA3", and a class beyond BLOCK reads "PIN" plus the index.
  return fmt::format("{}{}", pin.cls <= DEV_PIN_BLOCK ? names[pin.cls] : "PIN", pin.index);
}
}  // namespace

RGV_TOP_LEVEL_PORT RGV_ROUTE_INFO::get_top_level_port(uint64_t port_id) const
{
  RGV_TOP_LEVEL_PORT r;
  const DEV_GID place = dev_port_place_gid(port_id);
  const DEV_PIN pin = dev_port_pin(port_id);
  const DEV_PIN_ELEMENTS e = get_pin_elements(place, pin);
  if (e.empty()) return r;
  r.found = true;
  // This is a graph node number, not a global id; get_port_gid converts the same first node into
  // an id.
  r.number = e.nodes[0];
  r.direction = pin.cls == DEV_PIN_OUT ? 2 : 1;
  // Gives text such as "X3_Y5_N12:DATA3".
  r.name = fmt::format("{}:{}", m_place->get_location_name(place), pin_name(pin));
  return r;
}

RGV_TOP_LEVEL_PORT_BLOCK RGV_ROUTE_INFO::get_top_level_port_block(uint64_t port_id) const
{
  RGV_TOP_LEVEL_PORT_BLOCK r;
  const DEV_GID place = dev_port_place_gid(port_id);
  const DEV_PIN pin = dev_port_pin(port_id);
  // The same test as in get_top_level_port, so both agree on which ports exist. It also proves
  // that the place id is valid before the container is dereferenced below.
  if (get_pin_elements(place, pin).empty()) return r;
  const RGV_PLACE_BLOCK* top = m_place->get_place_block(m_place->get_top_level_block_gid(place));
  r.found = true;
  r.kind = top->get_element_enum();
  r.text1 = m_place->get_location_name(top->get_id());
  r.text2 = pin_name(pin);
  return r;
}
