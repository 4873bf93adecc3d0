// Multi-die device context: dorlets, nodes across dies, bridges.
#include "dev/kora.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "dev/dev_device.h"
#include "dev_internal.h"
#include "msg/msg.h"

// Presents the dies of a device as one routing graph. KORA_DB numbers its dorlets 0 for the top, 1
// + d for die d and, with two or more dies, 1 + dies for the interface, whose nodes are the
// bridges between neighbouring dies. A node is named by dorlet id and node number; KORA_NODE looks
// both up in the database and steps from die wires onto bridges and off again, which is what the
// path search at the end walks over. Separately, a token held by KORA_DEVICE_CONTEXT selects the
// device's current die until it is released.
std::string KORA_GLOBAL_ID::to_string() const { return fmt::format("DLID:{}, GID:{}", dorlet, node); }

// ------------------------------------------------------------------ KORA_DB

KORA_DB::KORA_DB(const DEV_DEVICE* device) : m_device(device)
{
  const int dies = device->get_num_dies();
  auto add = [&](uint32_t id, int type, int die) {
    KORA_DORLET d;
    d.m_db = this;
    d.m_id = id;
    d.m_type = type;
    d.m_die = die;
    // The getters hand out pointers into this vector, so it must not grow once the constructor is
    // done.
    m_dorlets.push_back(d);
  };
  // The order of these calls must match the ids, because lookups use the id as an index. Two dies
  // give 0 top, 1 and 2 the dies, 3 the interface.
  add(0, KORA_DORLET_TOP, -1);
  for (int d = 0; d < dies; ++d) add(uint32_t(1 + d), KORA_DORLET_DIE, d);
  // A single die gets neither an interface dorlet nor bridges.
  if (dies < 2) return;
  add(uint32_t(1 + dies), KORA_DORLET_INTERFACE, -1);

  // Bridges between neighbouring dies, on the first horizontal wire kind:
  // die d's rightward wires ending on its last column drive die d+1's
  // rightward wires leaving its first column, and the leftward ones back.
  const DEV_MEMBER_DESCRIPTION& m = device->get_member_description();
  const auto& wires = device->get_family_description().wires.empty() ? dev_default_wires() : device->get_family_description().wires;
  const DEV_WIRE_SPEC* h = nullptr;
  for (const auto& w : wires)
    if (dev_element_is_horizontal_wire(w.kind)) {
      h = &w;
      break;
    }
  // Without a horizontal wire kind the interface dorlet stays, with no nodes.
  if (!h) return;
  const int len = dev_element_info(h->kind)->length;
  const int W = m.width();
  for (int d = 0; d + 1 < dies; ++d) {
    const RGV_ROUTE_GRAPH& g0 = *device->get_die(d)->get_rgv_die_info()->get_route_graph();
    const RGV_ROUTE_GRAPH& g1 = *device->get_die(d + 1)->get_rgv_die_info()->get_route_graph();
    for (int y = 0; y < m.rows; ++y) {
      for (int t = 0; t < h->tracks; ++t) {
        // Rightward: exit on column W-1 of die d, into the wire driven on column 0 of die d+1.
        const uint32_t a = g0.find(h->kind, dev_wire_low_ending_at(W - 1, len, 0), y, 0, t);
        const uint32_t b = g1.find(h->kind, dev_wire_low_driven_at(0, len, 0), y, 0, t);
        // Both wires must exist for a bridge. Its position in m_bridges becomes its node number in
        // the interface dorlet, so the order of these loops fixes the numbering; two dies with 4
        // rows and 10 tracks give at most 80 bridges.
        if (a != DEV_NODE_ID_MASK && b != DEV_NODE_ID_MASK) m_bridges.push_back({y, t, d, d + 1, a, b});
        // Leftward: exit on column 0 of die d+1, into the wire driven on column W-1 of die d.
        const uint32_t c = g1.find(h->kind, dev_wire_low_ending_at(0, len, 1), y, 1, t);
        const uint32_t e = g0.find(h->kind, dev_wire_low_driven_at(W - 1, len, 1), y, 1, t);
        if (c != DEV_NODE_ID_MASK && e != DEV_NODE_ID_MASK) m_bridges.push_back({y, t, d + 1, d, c, e});
      }
    }
  }
}

KORA_DB::~KORA_DB() = default;

bool KORA_DB::is_mega_device() const { return m_device->get_num_dies() > 1; }

// The 1 + die index skips the top dorlet; an index outside the device's dies gives null.
const KORA_DORLET* KORA_DB::get_die_dorlet(int die) const
{
  return die >= 0 && die < m_device->get_num_dies() ? &m_dorlets[size_t(1 + die)] : nullptr;
}

const KORA_DORLET* KORA_DB::get_device_context() const
{
  if (m_active_token == 0) return get_top_dorlet();
  // A top or interface context is returned as it was set. For a die context the device's current
  // die is asked instead of the remembered dorlet, so a later change of the current die shows
  // here.
  return m_active_dorlet && m_active_dorlet->m_die < 0 ? m_active_dorlet
                                                       : get_die_dorlet(m_device->get_current_die_index());
}

std::vector<const KORA_DORLET*> KORA_DB::get_dorlets_of_type(int type) const
{
  std::vector<const KORA_DORLET*> out;
  for (const auto& d : m_dorlets)
    if (d.m_type == type) out.push_back(&d);
  return out;
}

std::vector<const KORA_DORLET*> KORA_DB::get_all_dorlets() const
{
  std::vector<const KORA_DORLET*> out;
  for (const auto& d : m_dorlets) out.push_back(&d);
  return out;
}

const KORA_DORLET* KORA_DB::get_dorlet_by_id(uint32_t id) const { return id < m_dorlets.size() ? &m_dorlets[id] : nullptr; }

// Makes a new context the active one, which turns earlier holders inactive. The caller must keep
// the returned holder: its destructor releases the token, so dropping it ends the context at once.
KORA_DEVICE_CONTEXT KORA_DB::set_device_context(const KORA_DORLET* dorlet) const
{
  const uint64_t token = m_next_token++;
  // Null, the top and the interface have no die of their own and select die 0.
  activate(token, dorlet && dorlet->m_die >= 0 ? dorlet->m_die : 0);
  m_active_dorlet = dorlet ? dorlet : get_top_dorlet();
  return KORA_DEVICE_CONTEXT(this, token);
}

void KORA_DB::activate(uint64_t token, int die) const
{
  m_active_token = token;
  m_device->set_current_die(die);
}

void KORA_DB::release(uint64_t token) const
{
  // A holder that was overtaken must not end the newer context: if A is set, then B, destroying A
  // changes nothing. Releasing B afterwards goes back to die 0, not to A's die.
  if (token == 0 || token != m_active_token) return;
  m_active_token = 0;
  m_active_dorlet = nullptr;
  m_device->set_current_die(0);
}

// Scans the whole bridge list on every call; the indexes returned are node numbers in the
// interface dorlet.
std::vector<uint32_t> KORA_DB::bridges_from(int die, uint32_t node) const
{
  std::vector<uint32_t> out;
  for (size_t i = 0; i < m_bridges.size(); ++i)
    if (m_bridges[i].from_die == die && m_bridges[i].from_node == node) out.push_back(uint32_t(i));
  return out;
}

std::vector<uint32_t> KORA_DB::bridges_to(int die, uint32_t node) const
{
  std::vector<uint32_t> out;
  for (size_t i = 0; i < m_bridges.size(); ++i)
    if (m_bridges[i].to_die == die && m_bridges[i].to_node == node) out.push_back(uint32_t(i));
  return out;
}

// ---------------------------------------------------------- context holder

KORA_DEVICE_CONTEXT::KORA_DEVICE_CONTEXT(KORA_DEVICE_CONTEXT&& o) noexcept : m_db(o.m_db), m_token(o.m_token)
{
  // The source is emptied so that its destructor does not release the token that has just moved
  // here.
  o.m_db = nullptr;
  o.m_token = 0;
}

KORA_DEVICE_CONTEXT& KORA_DEVICE_CONTEXT::operator=(KORA_DEVICE_CONTEXT&& o) noexcept
{
  if (this != &o) {
    // The context held so far is released before the new token is taken over, or nothing would
    // release it later.
    clear();
    m_db = o.m_db;
    m_token = o.m_token;
    o.m_db = nullptr;
    o.m_token = 0;
  }
  return *this;
}

KORA_DEVICE_CONTEXT::~KORA_DEVICE_CONTEXT() { clear(); }

// Turns false as soon as another context is set, even though this holder still has its token.
bool KORA_DEVICE_CONTEXT::active() const { return m_db && m_token != 0 && m_db->m_active_token == m_token; }

void KORA_DEVICE_CONTEXT::clear()
{
  if (m_db) m_db->release(m_token);
  m_db = nullptr;
  m_token = 0;
}

// ------------------------------------------------------------ KORA_DORLET

std::string KORA_DORLET::get_name() const
{
  switch (m_type) {
    case KORA_DORLET_TOP: return "top";
    case KORA_DORLET_DIE: return fmt::format("die{}", m_die);
    default: return "interface";
  }
}

// Null for the top and the interface, which have no die; callers check the dorlet type or the
// result first.
const DEV_DIE_INFO* KORA_DORLET::get_die_info() const { return m_die >= 0 ? m_db->m_device->get_die(m_die) : nullptr; }

// This count is the bound that get_node and KORA_NODE::valid test against. The top has 0 nodes, so
// no node in it is valid.
uint32_t KORA_DORLET::get_num_nodes() const
{
  if (m_type == KORA_DORLET_DIE) return get_die_info()->get_route_info()->get_node_count();
  if (m_type == KORA_DORLET_INTERFACE) return m_db->num_bridge_nodes();
  return 0;
}

KORA_NODE KORA_DORLET::get_node(uint32_t node) const
{
  if (node >= get_num_nodes()) return KORA_NODE();
  return KORA_NODE(m_db, KORA_GLOBAL_ID{m_id, node});
}

KORA_PLACE KORA_DORLET::get_placement(DEV_GID location) const
{
  KORA_PLACE p;
  const DEV_DIE_INFO* die = get_die_info();
  if (!die) return p;
  DEV_LOCATION loc;
  if (!die->get_location(location, &loc)) return p;
  p.m_valid = true;
  p.m_gid = KORA_GLOBAL_ID{m_id, location};
  // One spare column follows each die for the bridges. With width 10, die 2 starts at 2 * 11 = 22,
  // so its column 3 becomes 25.
  const int offset = m_die * (die->get_width() + 1);
  // The index stays -1 unless a routing element exists at this location.
  p.m_mega = KORA_WXYZI{m_die, loc.x + offset, loc.y, loc.n, -1};
  if (const RGV_ROUTE_ELEMENT_PTR e = die->get_route_info()->get_route_element(location)) p.m_mega.i = e->get_index();
  return p;
}

KORA_PLACE KORA_DORLET::get_placement(uint16_t element, int x, int y, int z) const
{
  const DEV_DIE_INFO* die = get_die_info();
  if (!die) return KORA_PLACE();
  return get_placement(die->get_place_info()->get_location_id_by_element(element, x, y, z));
}

// -------------------------------------------------------------- KORA_NODE

bool KORA_NODE::valid() const
{
  if (!m_db) return false;
  const KORA_DORLET* d = m_db->get_dorlet_by_id(m_id.dorlet);
  return d && m_id.node < d->get_num_nodes();
}

uint16_t KORA_NODE::get_element_enum() const
{
  if (!valid()) return 0;
  const KORA_DORLET* d = m_db->get_dorlet_by_id(m_id.dorlet);
  if (d->get_type() == KORA_DORLET_INTERFACE) return DEV_ELEMENT_DIE_BRIDGE;
  return d->get_die_info()->get_rgv_die_info()->get_route_graph()->kind(m_id.node);
}

std::vector<KORA_NODE> KORA_NODE::get_fanouts(KORA_INTERDIE_REDUNDANT_T redundant) const
{
  std::vector<KORA_NODE> out;
  if (!valid()) return out;
  const KORA_DORLET* d = m_db->get_dorlet_by_id(m_id.dorlet);
  if (d->get_type() == KORA_DORLET_INTERFACE) {
    // For an interface dorlet the node number is an index into m_bridges, which valid() has just
    // bounded.
    const auto& b = m_db->m_bridges[m_id.node];
    // A bridge has exactly one fan-out, the wire it drives on the target die, whose dorlet id is 1
    // + to_die.
    out.emplace_back(m_db, KORA_GLOBAL_ID{uint32_t(1 + b.to_die), b.to_node});
    return out;
  }
  const RGV_ROUTE_GRAPH& g = *d->get_die_info()->get_rgv_die_info()->get_route_graph();
  for (uint32_t v : g.fanout(m_id.node)) {
    // An edge word carries a redundant flag beside the node number, so the flag is tested here and
    // masked off before the number is used.
    if ((v & RGV_EDGE_REDUNDANT_BIT) && redundant == KORA_INTERDIE_REDUNDANT_OFF) continue;
    out.emplace_back(m_db, KORA_GLOBAL_ID{m_id.dorlet, v & RGV_EDGE_NODE_MASK});
  }
  // With a single die this id names no dorlet, but there are no bridges then and it goes unused.
  const uint32_t iface = uint32_t(1 + m_db->m_device->get_num_dies());
  for (uint32_t b : m_db->bridges_from(d->get_die_index(), m_id.node)) out.emplace_back(m_db, KORA_GLOBAL_ID{iface, b});
  return out;
}

std::vector<KORA_NODE> KORA_NODE::get_fanins() const
{
  std::vector<KORA_NODE> out;
  if (!valid()) return out;
  const KORA_DORLET* d = m_db->get_dorlet_by_id(m_id.dorlet);
  if (d->get_type() == KORA_DORLET_INTERFACE) {
    const auto& b = m_db->m_bridges[m_id.node];
    out.emplace_back(m_db, KORA_GLOBAL_ID{uint32_t(1 + b.from_die), b.from_node});
    return out;
  }
  const RGV_ROUTE_GRAPH& g = *d->get_die_info()->get_rgv_die_info()->get_route_graph();
  // Redundant edges are included here without a choice, unlike in get_fanouts; the mask strips
  // their flag.
  for (uint32_t v : g.fanin(m_id.node)) out.emplace_back(m_db, KORA_GLOBAL_ID{m_id.dorlet, v & RGV_EDGE_NODE_MASK});
  const uint32_t iface = uint32_t(1 + m_db->m_device->get_num_dies());
  for (uint32_t b : m_db->bridges_to(d->get_die_index(), m_id.node)) out.emplace_back(m_db, KORA_GLOBAL_ID{iface, b});
  return out;
}

RGV_DELAY KORA_NODE::get_delay() const
{
  if (!valid()) return {};
  const KORA_DORLET* d = m_db->get_dorlet_by_id(m_id.dorlet);
  if (d->get_type() != KORA_DORLET_INTERFACE)
    return d->get_die_info()->get_rgv_die_info()->get_route_graph()->delay(m_id.node);
  const auto& overrides = m_db->m_device->get_family_description().delays;
  // The family's own delays come before the defaults, and the first entry for the die bridge wins;
  // with none in either table the delay is empty.
  for (const auto* table : {&overrides, &dev_default_delays()})
    for (const DEV_DELAY_SPEC& spec : *table)
      if (spec.kind == DEV_ELEMENT_DIE_BRIDGE) return RGV_DELAY{spec.min_ps, spec.max_ps};
  return {};
}

KORA_WXYZI KORA_NODE::get_mega_wxyzi() const
{
  if (!valid()) return {};
  const KORA_DORLET* d = m_db->get_dorlet_by_id(m_id.dorlet);
  const int W = m_db->m_device->get_member_description().width();
  if (d->get_type() == KORA_DORLET_INTERFACE) {
    const auto& b = m_db->m_bridges[m_id.node];
    // The column between die from_die and die from_die+1 (or the reverse).
    const int left = std::min(b.from_die, b.to_die);
    // A bridge sits in the spare column right of its left die: with W = 10, dies 0 and 1 meet in
    // column 10 and dies 1 and 2 in 21. The w of -1 marks it as outside any die, and z is 0
    // rightward, 1 leftward.
    return KORA_WXYZI{-1, left * (W + 1) + W, b.y, b.from_die < b.to_die ? 0 : 1, b.track};
  }
  const RGV_ROUTE_ELEMENT& e = d->get_die_info()->get_rgv_die_info()->get_route_graph()->element(m_id.node);
  return KORA_WXYZI{d->get_die_index(), e.get_x() + d->get_die_index() * (W + 1), e.get_y(), e.get_z(), e.get_index()};
}

std::string KORA_NODE::get_per_die_xyzi_name() const
{
  if (!valid()) return {};
  const KORA_DORLET* d = m_db->get_dorlet_by_id(m_id.dorlet);
  if (d->get_type() == KORA_DORLET_INTERFACE) {
    // A bridge has no coordinates within one die, so its device-wide ones are used for the name.
    const KORA_WXYZI w = get_mega_wxyzi();
    return dev_route_name(DEV_ELEMENT_DIE_BRIDGE, w.x, w.y, w.z, w.i);
  }
  return d->get_die_info()->get_route_info()->get_name(dev_gid_from_node(m_id.node));
}

std::string KORA_NODE::get_mega_xyzi_name() const
{
  if (!valid()) return {};
  const KORA_WXYZI w = get_mega_wxyzi();
  return dev_route_name(get_element_enum(), w.x, w.y, w.z, w.i);
}

std::string KORA_NODE::get_mega_wxyzi_name() const
{
  if (!valid()) return {};
  const KORA_WXYZI w = get_mega_wxyzi();
  // A negative w means a bridge and gives the prefix "IF:"; a node on die 1 gets "D1:".
  return w.w < 0 ? fmt::format("IF:{}", get_mega_xyzi_name()) : fmt::format("D{}:{}", w.w, get_mega_xyzi_name());
}

KORA_DB* KORA::obtain_kora(int)
{
  DEV_DEVICE* d = HWM_UTILITY::get_current_device();
  return d ? d->get_kora() : nullptr;
}

// ------------------------------------------------------------ path search

std::vector<KORA_GLOBAL_ID> kora_find_path(const KORA_DB& db, KORA_GLOBAL_ID from, KORA_GLOBAL_ID to,
                                           const std::function<bool(const KORA_GLOBAL_ID&)>& blocked)
{
  // Dijkstra's search: the heap holds nodes by cost from the start, and a cheaper way to a node is
  // pushed as a second entry instead of changing the first.
  struct STEP {
    int64_t cost;
    KORA_GLOBAL_ID id;
    // Equal costs are ordered by id, smaller first, so that the result does not depend on the
    // order of the heap.
    bool operator>(const STEP& o) const { return cost != o.cost ? cost > o.cost : o.id < id; }
  };
  std::map<KORA_GLOBAL_ID, std::pair<int64_t, KORA_GLOBAL_ID>> best;  // node -> (cost, parent)
  std::vector<STEP> open;
  auto push = [&](const STEP& s) {
    open.push_back(s);
    std::push_heap(open.begin(), open.end(), std::greater<>());
  };
  if (!db.node(from).valid() || !db.node(to).valid()) return {};
  // The start is its own parent and its own delay is not counted; when from equals to, the path is
  // that one node.
  best[from] = {0, from};
  push({0, from});
  std::set<KORA_GLOBAL_ID> done;
  while (!open.empty()) {
    std::pop_heap(open.begin(), open.end(), std::greater<>());
    const STEP s = open.back();
    open.pop_back();
    // The first time a node is popped its cost is final; later entries for it are outdated and
    // dropped.
    if (!done.insert(s.id).second) continue;
    if (s.id == to) break;
    for (const KORA_NODE& next : db.node(s.id).get_fanouts(KORA_INTERDIE_REDUNDANT_ON)) {
      const KORA_GLOBAL_ID n = next.get_kora_gid();
      if (done.contains(n)) continue;
      // The target is exempt from the blocked test, and the start is not tested at all.
      if (n != to && blocked && blocked(n)) continue;
      const DEV_ELEMENT_INFO* info = dev_element_info(next.get_element_enum());
      // This holds for the target too: a path cannot enter a node of a global clock kind.
      if (info && info->global_clock) continue;
      // The least step cost of 1 makes delay-free nodes count, so the search prefers fewer of
      // them: cost 120 plus a delay of 0 gives 121.
      const int64_t cost = s.cost + std::max<int32_t>(next.get_delay().max, 1);
      auto it = best.find(n);
      // On a tie the parent found first is kept.
      if (it != best.end() && it->second.first <= cost) continue;
      best[n] = {cost, s.id};
      push({cost, n});
    }
  }
  // The target enters done only when it is popped, so its absence means that the heap ran empty
  // without reaching it.
  if (!done.contains(to)) return {};
  // Follows the parents back from the target to the start, then turns the list round.
  std::vector<KORA_GLOBAL_ID> path{to};
  while (path.back() != from) path.push_back(best.at(path.back()).second);
  std::reverse(path.begin(), path.end());
  return path;
}

bool kora_is_edge(const KORA_DB& db, KORA_GLOBAL_ID from, KORA_GLOBAL_ID to)
{
  // Redundant edges count, as in kora_find_path, so the steps of a path found there pass this
  // test. An invalid start has no fan-outs and gives false.
  for (const KORA_NODE& next : db.node(from).get_fanouts(KORA_INTERDIE_REDUNDANT_ON))
    if (next.get_kora_gid() == to) return true;
  return false;
}
