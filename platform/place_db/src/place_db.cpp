// PLACE_DB: an index from locations to atoms, rebuilt from the atoms'
// location words whenever the netlist's placement generation moves.
#include "place_db/place_db.h"

#include <algorithm>
#include <memory>

#include "dev/dev_device.h"
#include "msg/msg.h"

namespace {
std::unique_ptr<PLACE_DB>& instance()
{
  static std::unique_ptr<PLACE_DB> db;
  return db;
}
constexpr std::pair<uint32_t, uint32_t> kNoXY{0xFFFFFFFFu, 0xFFFFFFFFu};
}  // namespace

PLACE_DB* PLACE_DB::get() { return instance().get(); }

PLACE_DB* PLACE_DB::attach(PLACE_DB_SOURCE* source, const DEV_DIE_INFO* die)
{
  MSG_ASSERT(source != nullptr && die != nullptr, "place_db");
  instance() = std::make_unique<PLACE_DB>(source, die);
  return instance().get();
}

void PLACE_DB::detach() { instance().reset(); }

PLACE_DB::PLACE_DB(PLACE_DB_SOURCE* source, const DEV_DIE_INFO* die) : m_source(source), m_die(die) {}

void PLACE_DB::set_die_info(const DEV_DIE_INFO* die)
{
  m_die = die;
  reset();
}

void PLACE_DB::reset()
{
  m_valid = false;
  m_entries.clear();
}

void PLACE_DB::update(bool force)
{
  if (force) m_valid = false;
  refresh();
}

void PLACE_DB::refresh()
{
  const uint64_t gen = m_source->place_db_generation();
  if (m_valid && gen == m_generation) return;
  m_entries.clear();
  m_source->place_db_for_each_atom([&](NLX_ATOM_NODE* atom, uint32_t id, DEV_GID gid) {
    if (!dev_gid_is_unplaced(gid)) m_entries.push_back({gid, id, atom});
  });
  std::sort(m_entries.begin(), m_entries.end(), [](const ENTRY& a, const ENTRY& b) {
    return a.gid != b.gid ? a.gid < b.gid : a.atom_id < b.atom_id;
  });
  m_generation = gen;
  m_valid = true;
  ++m_builds;
}

size_t PLACE_DB::size()
{
  refresh();
  return m_entries.size();
}

std::pair<size_t, size_t> PLACE_DB::range_of(DEV_GID first, DEV_GID end)
{
  refresh();
  auto lo = std::lower_bound(m_entries.begin(), m_entries.end(), first, [](const ENTRY& e, DEV_GID g) { return e.gid < g; });
  auto hi = std::lower_bound(lo, m_entries.end(), end, [](const ENTRY& e, DEV_GID g) { return e.gid < g; });
  return {size_t(lo - m_entries.begin()), size_t(hi - m_entries.begin())};
}

NLX_ATOM_NODE* PLACE_DB::get_atom(DEV_GID gid)
{
  if (dev_gid_is_unplaced(gid)) return nullptr;
  auto [b, e] = range_of(gid, gid + 1);
  return b < e ? m_entries[b].atom : nullptr;
}

std::vector<NLX_ATOM_NODE*> PLACE_DB::get_atoms(DEV_GID gid)
{
  std::vector<NLX_ATOM_NODE*> out;
  if (dev_gid_is_unplaced(gid)) return out;
  auto [b, e] = range_of(gid, gid + 1);
  for (size_t i = b; i < e; ++i) out.push_back(m_entries[i].atom);
  return out;
}

std::vector<NLX_ATOM_NODE*> PLACE_DB::get_atoms_at(int x, int y, int selector)
{
  std::vector<NLX_ATOM_NODE*> out;
  get_atoms_at({x, y}, out, selector);
  return out;
}

void PLACE_DB::get_atoms_at(std::pair<int, int> xy, std::vector<NLX_ATOM_NODE*>& out, int selector)
{
  out.clear();
  if (!m_die) return;
  const auto [x, y] = xy;
  if (selector == PLACE_DB_PLACE_LOCATIONS || selector == PLACE_DB_BOTH) {
    auto [first, end] = m_die->get_place_info()->get_tile_id_range(x, y);
    auto [b, e] = range_of(first, end);
    for (size_t i = b; i < e; ++i) out.push_back(m_entries[i].atom);
  }
  if (selector == PLACE_DB_ROUTING_ELEMENTS || selector == PLACE_DB_BOTH) {
    // Routing node ids of a tile are consecutive.
    auto [first, end] = m_die->get_rgv_die_info()->get_route_graph()->tile_nodes(x, y);
    if (first < end) {
      auto [b, e] = range_of(dev_gid_from_node(first), dev_gid_from_node(end));
      for (size_t i = b; i < e; ++i) out.push_back(m_entries[i].atom);
    }
  }
}

std::vector<NLX_ATOM_NODE*> PLACE_DB::get_ale_atoms_of(DEV_GID gid)
{
  std::vector<NLX_ATOM_NODE*> out;
  if (!m_die) return out;
  const RGV_PLACE_BLOCK* b = m_die->get_place_info()->get_place_block(gid);
  if (!b || b->is_top_level() || b->get_container()->get_element_enum() != DEV_ELEMENT_LAB || !DEV_LAB::is_core_z(b->get_z()))
    return get_atoms(gid);
  const DEV_GID first = b->get_container_id() + 1 + DEV_GID(DEV_LAB::slot_first_z(b->get_z()));
  auto [lo, hi] = range_of(first, first + DEV_LAB::SLOT_SIZE);
  for (size_t i = lo; i < hi; ++i) out.push_back(m_entries[i].atom);
  return out;
}

std::vector<NLX_ATOM_NODE*> PLACE_DB::get_ale_atoms_of(const NLX_ATOM_NODE* atom)
{
  if (!atom) return {};
  return get_ale_atoms_of(m_source->place_db_location_of(atom));
}

std::pair<uint32_t, uint32_t> PLACE_DB::get_xy_from_gid(DEV_GID gid) const
{
  if (!m_die) return kNoXY;
  DEV_LOCATION loc;
  if (!m_die->get_location(gid, &loc)) return kNoXY;
  return {uint32_t(loc.x), uint32_t(loc.y)};
}

std::pair<uint32_t, uint32_t> PLACE_DB::get_base_xy_from_atom(const NLX_ATOM_NODE* atom) const
{
  if (!atom) return kNoXY;
  return get_xy_from_gid(m_source->place_db_location_of(atom));
}

void PLACE_DB::get_atoms_in_evx(DEV_GID gid, std::vector<NLX_ATOM_NODE*>& out)
{
  out.clear();
  if (!m_die) return;
  const RGV_PLACE_INFO* p = m_die->get_place_info();
  const DEV_GID block = p->get_top_level_block_gid(gid);
  if (block == DEV_ILLEGAL_GLOBAL_ID) {
    out = get_atoms(gid);
    return;
  }
  const RGV_PLACE_BLOCK* b = p->get_place_block(block);
  auto [lo, hi] = range_of(block, block + 1 + DEV_GID(b->get_num_sublocations()));
  for (size_t i = lo; i < hi; ++i) out.push_back(m_entries[i].atom);
}

DEV_GID PLACE_DB::get_atom_gid(const NLX_ATOM_NODE* atom) const
{
  return atom ? m_source->place_db_location_of(atom) : DEV_ILLEGAL_GLOBAL_ID;
}

bool PLACE_DB::place_atom(NLX_ATOM_NODE* atom, DEV_GID gid)
{
  if (!atom || !m_die) return false;
  uint16_t element = 0;
  if (const RGV_PLACE_BLOCK* b = m_die->get_place_info()->get_place_block(gid)) element = b->get_element_enum();
  else if (const RGV_ROUTE_ELEMENT_PTR e = m_die->get_route_info()->get_route_element(gid))
    element = e->get_element_enum();
  else return false;
  return m_source->place_db_set_location(atom, element, gid);
}

bool PLACE_DB::unplace_atom(NLX_ATOM_NODE* atom)
{
  if (!atom) return false;
  return m_source->place_db_set_location(atom, 0, DEV_ILLEGAL_GLOBAL_ID);
}
