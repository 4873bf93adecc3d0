// PLACE_DB: an index from locations to atoms, brought in step with the
// atoms' location words whenever the netlist's placement generation moves.
#include "place_db/place_db.h"

#include <algorithm>
#include <memory>

#include "dev/dev_device.h"
#include "msg/msg.h"

namespace {
// Function-local static, so the holder is built on first use and starts out null, which is what
// get() returns before attach().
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
  // Destroys the earlier PLACE_DB, so pointers taken from get() or attach() before this call
  // dangle. Source and die are held as raw pointers and must outlive the attachment.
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
  // This flag alone forces the next refresh() to build; m_generation keeps its old value and is
  // not consulted while the flag is false.
  m_valid = false;
  m_entries.clear();
  m_added.clear();
  m_taken_out = 0;
}

void PLACE_DB::update(bool force)
{
  // Clearing the flag also rules out stepping from moves, so a forced update sorts the whole index
  // anew. Without force this does just what a query does.
  if (force) m_valid = false;
  refresh();
}

void PLACE_DB::build()
{
  m_entries.clear();
  m_added.clear();
  m_taken_out = 0;
  m_source->place_db_for_each_atom([&](NLX_ATOM_NODE* atom, uint32_t id, DEV_GID gid) {
    // Unplaced atoms get no entry, which is why size() counts placed atoms only and refresh()
    // skips unplaced ends of a move.
    if (!dev_gid_is_unplaced(gid)) m_entries.push_back({gid, id, atom});
  });
  std::sort(m_entries.begin(), m_entries.end());
  ++m_builds;
}

// Looks among the set-aside entries first, since an atom that moved since the last build has its
// live entry there. Atoms are matched by pointer and never read, as a removed one may already be
// freed. False means neither list held the entry and nothing was changed.
bool PLACE_DB::take_out(const ENTRY& e)
{
  auto added = std::lower_bound(m_added.begin(), m_added.end(), e);
  for (; added != m_added.end() && !(e < *added); ++added)
    if (added->atom == e.atom) {
      m_added.erase(added);
      return true;
    }
  auto it = std::lower_bound(m_entries.begin(), m_entries.end(), e);
  for (; it != m_entries.end() && !(e < *it); ++it)
    if (it->atom == e.atom) {
      // Marked rather than erased, so the big vector keeps its order without shifting. Readers
      // must skip null atoms.
      it->atom = nullptr;
      ++m_taken_out;
      return true;
    }
  return false;
}

void PLACE_DB::put_in(const ENTRY& e) { m_added.insert(std::upper_bound(m_added.begin(), m_added.end(), e), e); }

void PLACE_DB::refresh()
{
  // Read before the moves or the atoms, and stored at the end, so the index is never labelled with
  // a later generation than the one it was brought up from.
  const uint64_t gen = m_source->place_db_generation();
  if (m_valid && gen == m_generation) return;
  // In step from the atoms that moved, while the entries kept aside stay few
  // next to the index (a query merges them; a build sorts everything).
  bool stepped = m_valid && m_source->place_db_moves_since(m_generation, m_moves);
  if (stepped) {
    for (const PLACE_DB_MOVE& m : m_moves) {
      // An atom going from location 10 to 20 is taken out at 10 here and put in at 20 below. A
      // move from unplaced has nothing to take out.
      if (m.was_listed && !dev_gid_is_unplaced(m.was_gid) && !take_out({m.was_gid, m.was_id, m.atom})) {
        stepped = false;  // not where the index has it: build anew
        break;
      }
      if (m.listed && !dev_gid_is_unplaced(m.gid)) put_in({m.gid, m.id, m.atom});
    }
    const size_t aside = m_added.size() + m_taken_out;
    // Up to 64 entries aside are always tolerated; beyond that they may be at most a sixteenth of
    // the index. With 65 aside, 1000 entries give 1040 > 1000 and a build, while 1040 entries
    // still step.
    if (aside > 64 && aside * 16 > m_entries.size()) stepped = false;
  }
  if (stepped)
    ++m_steps;
  else
    build();
  m_generation = gen;
  m_valid = true;
}

size_t PLACE_DB::size()
{
  refresh();
  return m_entries.size() - m_taken_out + m_added.size();
}

// Merges the two sorted lists over a half-open range. It appends without clearing, so callers can
// chain ranges.
void PLACE_DB::collect(DEV_GID first, DEV_GID end, std::vector<NLX_ATOM_NODE*>& out)
{
  // Has to come before the searches: a step or a build changes both vectors and would invalidate
  // the iterators.
  refresh();
  auto below = [](const ENTRY& e, DEV_GID g) { return e.gid < g; };
  auto a = std::lower_bound(m_entries.begin(), m_entries.end(), first, below);
  const auto a_end = std::lower_bound(a, m_entries.end(), end, below);
  auto b = std::lower_bound(m_added.begin(), m_added.end(), first, below);
  const auto b_end = std::lower_bound(b, m_added.end(), end, below);
  while (a != a_end || b != b_end) {
    // Marked entries are dropped before any comparison, so a null atom never reaches the output.
    if (a != a_end && !a->atom) {
      ++a;
    } else if (b == b_end || (a != a_end && *a < *b)) {
      out.push_back((a++)->atom);
    } else {
      out.push_back((b++)->atom);
    }
  }
}

NLX_ATOM_NODE* PLACE_DB::get_atom(DEV_GID gid)
{
  if (dev_gid_is_unplaced(gid)) return nullptr;
  refresh();
  // The lowest atom id at the location of either list.
  const ENTRY key{gid, 0, nullptr};
  const ENTRY* best = nullptr;
  // Id 0 in the key lands on the first entry of the location; the loop then passes over marked
  // ones. The set-aside list holds no marked entries, so its first hit is enough.
  for (auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key); it != m_entries.end() && it->gid == gid;
       ++it)
    if (it->atom) {
      best = &*it;
      break;
    }
  auto added = std::lower_bound(m_added.begin(), m_added.end(), key);
  if (added != m_added.end() && added->gid == gid && (!best || *added < *best)) best = &*added;
  return best ? best->atom : nullptr;
}

std::vector<NLX_ATOM_NODE*> PLACE_DB::get_atoms(DEV_GID gid)
{
  std::vector<NLX_ATOM_NODE*> out;
  if (dev_gid_is_unplaced(gid)) return out;
  collect(gid, gid + 1, out);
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
    collect(first, end, out);
  }
  if (selector == PLACE_DB_ROUTING_ELEMENTS || selector == PLACE_DB_BOTH) {
    // Routing node ids of a tile are consecutive.
    auto [first, end] = m_die->get_rgv_die_info()->get_route_graph()->tile_nodes(x, y);
    // Node ids become location ids only for a non-empty range. With PLACE_DB_BOTH these atoms
    // follow the place atoms already in the output.
    if (first < end) collect(dev_gid_from_node(first), dev_gid_from_node(end), out);
  }
}

std::vector<NLX_ATOM_NODE*> PLACE_DB::get_ale_atoms_of(DEV_GID gid)
{
  std::vector<NLX_ATOM_NODE*> out;
  if (!m_die) return out;
  const RGV_PLACE_BLOCK* b = m_die->get_place_info()->get_place_block(gid);
  if (!b || b->is_top_level() || b->get_container()->get_element_enum() != DEV_ELEMENT_LAB || !DEV_LAB::is_core_z(b->get_z()))
    return get_atoms(gid);
  // A container's sublocations follow its own id, hence the 1. For container 1000 and a slot
  // starting at z 6, the range begins at 1007.
  const DEV_GID first = b->get_container_id() + 1 + DEV_GID(DEV_LAB::slot_first_z(b->get_z()));
  collect(first, first + DEV_LAB::SLOT_SIZE, out);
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
  // Asks the source directly, so the answer is current without a refresh of the index.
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
  // Covers the block's own id and its sublocations: block 100 with 60 of them gives [100, 161).
  collect(block, block + 1 + DEV_GID(b->get_num_sublocations()), out);
}

DEV_GID PLACE_DB::get_atom_gid(const NLX_ATOM_NODE* atom) const
{
  return atom ? m_source->place_db_location_of(atom) : DEV_ILLEGAL_GLOBAL_ID;
}

bool PLACE_DB::place_atom(NLX_ATOM_NODE* atom, DEV_GID gid)
{
  if (!atom || !m_die) return false;
  uint16_t element = 0;
  // Place blocks are tried first, then routing elements; the element kind found is what the source
  // is given along with the location.
  if (const RGV_PLACE_BLOCK* b = m_die->get_place_info()->get_place_block(gid)) element = b->get_element_enum();
  else if (const RGV_ROUTE_ELEMENT_PTR e = m_die->get_route_info()->get_route_element(gid))
    element = e->get_element_enum();
  else return false;
  // The index is left alone here. The source's generation moves with the change, and the next
  // query picks it up.
  return m_source->place_db_set_location(atom, element, gid);
}

bool PLACE_DB::unplace_atom(NLX_ATOM_NODE* atom)
{
  if (!atom) return false;
  return m_source->place_db_set_location(atom, 0, DEV_ILLEGAL_GLOBAL_ID);
}
