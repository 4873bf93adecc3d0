// The port-map slots, their iteration and the port-map database.
#include <algorithm>
#include <cstring>

#include <boost/unordered/unordered_flat_set.hpp>

#include "dev/dev.h"
#include "gen/gen_threads.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_netlist.h"
#include "x3n3/x3n3.h"

namespace {

// A stored entry has at least one of its low three bits set. Arrays of uint64_t are aligned to 8
// bytes, so their addresses have all three clear. That lets one slot word hold nothing (0), a
// single entry or an array address without a separate tag.
constexpr uint64_t FLAG_BITS = 7u;
// The count shares one byte with the small-array mark in bit 0, which leaves seven bits: 127 gives
// (127 << 1) | 1 = 255, and 128 would no longer fit.
constexpr size_t SMALL_MAX = 127;

bool in_place(uint64_t slot) { return (slot & FLAG_BITS) != 0; }
const uint64_t* array_of(uint64_t slot) { return reinterpret_cast<const uint64_t*>(uintptr_t(slot)); }
// The first byte in memory is the low byte of a[0] on a little-endian machine. In a large array
// that word is the address of the body, which is aligned and therefore even, so an odd byte can
// only mean a small array.
bool small_array(const uint64_t* a) { return (reinterpret_cast<const uint8_t*>(a)[0] & 1u) != 0; }

// [begin, end) of the entries of an array slot.
std::pair<const uint64_t*, const uint64_t*> array_range(uint64_t slot)
{
  // The slot must hold an array address here; callers deal with an empty slot and an in-place
  // entry first, since either would be dereferenced as a pointer.
  const uint64_t* a = array_of(slot);
  if (small_array(a)) {
    const size_t count = reinterpret_cast<const uint8_t*>(a)[0] >> 1;
    return {a + 1, a + 1 + count};
  }
  return {array_of(a[0]), array_of(a[1])};
}

bool matches(uint64_t entry, int32_t map_type) { return (entry & x3n3_type_flag(map_type)) != 0; }

}  // namespace

// ------------------------------------------------------------ container

bool X3N3_PORT_MAP_CONTAINER::assign(const std::vector<uint64_t>& entries, bool force_large)
{
  // Every entry is checked before the old content is released, so a refused call leaves the
  // container as it was. An entry without flag bits would later be taken for an empty slot or an
  // array address.
  for (uint64_t e : entries)
    if ((e & FLAG_BITS) == 0) return false;
  clear();
  if (entries.empty()) return true;
  if (entries.size() == 1 && !force_large) {
    m_slot = entries.front();
    return true;
  }
  if (entries.size() <= SMALL_MAX && !force_large) {
    uint64_t* a = new uint64_t[entries.size() + 1];
    a[0] = 0;
    // The header word is zeroed first and then only its first byte is set. Three entries give (3
    // << 1) | 1 = 7, and array_range() gets the count back as 7 >> 1 = 3.
    reinterpret_cast<uint8_t*>(a)[0] = uint8_t((entries.size() << 1) | 1u);
    std::copy(entries.begin(), entries.end(), a + 1);
    m_slot = uint64_t(uintptr_t(a));
    return true;
  }
  // The large form takes two allocations: the body with the entries, and a two-word header with
  // the body's begin and end addresses. With force_large even a single entry is stored this way,
  // while an empty list still leaves the slot at 0.
  uint64_t* body = new uint64_t[entries.size()];
  std::copy(entries.begin(), entries.end(), body);
  uint64_t* a = new uint64_t[2];
  a[0] = uint64_t(uintptr_t(body));
  a[1] = uint64_t(uintptr_t(body + entries.size()));
  m_slot = uint64_t(uintptr_t(a));
  return true;
}

void X3N3_PORT_MAP_CONTAINER::clear()
{
  if (m_slot != 0 && !in_place(m_slot)) {
    uint64_t* a = const_cast<uint64_t*>(array_of(m_slot));
    // The body's address is stored in the header, so the body has to be freed before the header. A
    // small array keeps its entries behind its header word and has no second allocation.
    if (!small_array(a)) delete[] const_cast<uint64_t*>(array_of(a[0]));
    delete[] a;
  }
  m_slot = 0;
}

size_t X3N3_PORT_MAP_CONTAINER::size() const
{
  if (m_slot == 0) return 0;
  if (in_place(m_slot)) return 1;
  auto [b, e] = array_range(m_slot);
  return size_t(e - b);
}

std::vector<uint64_t> X3N3_PORT_MAP_CONTAINER::entries() const
{
  if (m_slot == 0) return {};
  if (in_place(m_slot)) return {m_slot};
  auto [b, e] = array_range(m_slot);
  return std::vector<uint64_t>(b, e);
}

const uint64_t* X3N3_PORT_MAP_CONTAINER::iterator_wrapper::array_end() const { return array_range(*slot).second; }

void X3N3_PORT_MAP_CONTAINER::iterator_wrapper::skip_unmatched()
{
  const uint64_t* end = array_end();
  while (position != end && !matches(*position, map_type)) ++position;
}

X3N3_PORT_MAP_CONTAINER::iterator_wrapper X3N3_PORT_MAP_CONTAINER::begin(int32_t map_type) const
{
  iterator_wrapper it;
  // The iterator keeps the address of the slot and reads it again at each step. It is therefore
  // bound to this container, and a later assign() or clear() leaves its position pointing into
  // freed memory.
  it.slot = &m_slot;
  it.map_type = map_type;
  if (m_slot == 0) return it;
  if (in_place(m_slot)) {
    // A single entry has no array position to walk, so valid stands in for it: 1 while the entry
    // is still to be visited, 0 when its type does not match or advance() has passed it.
    it.valid = matches(m_slot, map_type) ? 1 : 0;
    return it;
  }
  it.position = array_range(m_slot).first;
  it.skip_unmatched();
  return it;
}

X3N3_PORT_MAP_CONTAINER::iterator_wrapper X3N3_PORT_MAP_CONTAINER::end(int32_t map_type) const
{
  iterator_wrapper it;
  it.slot = &m_slot;
  it.map_type = map_type;
  if (m_slot != 0 && !in_place(m_slot)) it.position = array_range(m_slot).second;
  return it;
}

uint64_t X3N3_PORT_MAP_CONTAINER::iterator_wrapper::operator*() const
{
  if (!slot || *slot == 0) return 0;
  if (in_place(*slot)) return valid ? *slot : 0;
  // At the end the result is 0, which cannot be confused with an entry because assign() takes none
  // without flag bits.
  return position && position != array_end() ? *position : 0;
}

void X3N3_PORT_MAP_CONTAINER::iterator_wrapper::advance()
{
  if (!slot || *slot == 0) return;
  if (in_place(*slot)) {
    valid = 0;
    return;
  }
  if (position == array_end()) return;
  ++position;
  skip_unmatched();
}

// Iterators over different slots are unequal, even when both are at their end. The map type is not
// compared, so a loop should take begin and end with the same type, as get() does.
bool X3N3_PORT_MAP_CONTAINER::iterator_wrapper::operator==(const iterator_wrapper& o) const
{
  if (slot != o.slot) return false;
  if (!slot || *slot == 0) return true;
  if (in_place(*slot)) return valid == o.valid;
  return position == o.position;
}

// ------------------------------------------------------------ logical ports

X3N3_LOGICAL_PORT X3N3_LOGICAL_PORT_FACTORY::create(const NLX_ATOM_ITERM* iterm)
{
  X3N3_LOGICAL_PORT p;
  if (!iterm) return p;
  p.term = iterm;
  p.port = iterm->get_logical_port();
  p.is_input = true;
  return p;
}

X3N3_LOGICAL_PORT X3N3_LOGICAL_PORT_FACTORY::create(const NLX_ATOM_OTERM* oterm)
{
  X3N3_LOGICAL_PORT p;
  if (!oterm) return p;
  p.term = oterm;
  p.port = oterm->get_logical_port();
  p.is_input = false;
  return p;
}

// ------------------------------------------------------------ database

std::vector<uint64_t> X3N3_PORT_MAP_DB::derived_entries(const NLX_ATOM_TERM* term) const
{
  // A term gets at most one entry, and an empty result means that nothing should be mapped. The
  // term has to be undeleted, sit on a placed node of this chip at a placement location, still be
  // in one of that node's slots, and have a device pin with routing elements behind it.
  if (!m_chip || !term || term->is_deleted()) return {};
  const NLX_ATOM_NODE* n = term->get_my_node();
  if (!n || !n->is_placed() || !dev_gid_is_place(n->get_location_index()) || !in_chip(n)) return {};
  if (n->get_slot(term) == NLX_ATOM_NODE::npos) return {};
  const DEV_DEVICE* dev = m_chip->device();
  const DEV_DIE_INFO* die = dev ? dev->get_die_info() : nullptr;
  if (!die) return {};
  std::optional<DEV_PIN> pin = nlx_term_device_pin(term);
  if (!pin || nlx_term_pin_elements(die, term).empty()) return {};
  const uint64_t port = dev_port_id(n->get_location_index(), *pin);
  return {x3n3_make_entry(port, term->is_input() ? X3N3_PORT_MAP_TYPE_0 : X3N3_PORT_MAP_TYPE_1)};
}

bool X3N3_PORT_MAP_DB::in_chip(const NLX_ATOM_NODE* node) const
{
  if (!m_chip) return false;
  const NLX_ATOM_NETLIST* top = &m_chip->netlist();
  // The walk climbs from the node's netlist through the enclosing blackboxes until it meets the
  // chip's top netlist. A deleted node at any level makes the answer false, and the depth limit
  // ends the walk if the parents form a loop.
  for (size_t depth = 0; node && depth <= 256; ++depth) {
    const NLX_ATOM_NETLIST* nl = node->get_parent_netlist();
    if (node->is_deleted() || !nl) return false;
    if (nl == top) return true;
    node = nl->get_parent_blackbox();
  }
  return false;
}

std::vector<const NLX_ATOM_TERM*> X3N3_PORT_MAP_DB::live_terms() const
{
  std::vector<const NLX_ATOM_TERM*> out;
  if (!m_chip) return out;
  // Terms are collected without a look at placement or deletion; derived_entries() makes those
  // tests and returns nothing for a term that fails them.
  for (const NLX_ATOM_NETLIST* nl : m_chip->all_netlists())
    for (const NLX_ATOM_NODE* n : nl->raw_nodes()) {
      for (NLX_ATOM_ITERM* t : n->iterms()) out.push_back(t);
      for (NLX_ATOM_OTERM* t : n->oterms()) out.push_back(t);
    }
  return out;
}

std::vector<const NLX_ATOM_TERM*> X3N3_PORT_MAP_DB::mapped_terms() const
{
  std::vector<const NLX_ATOM_TERM*> out;
  out.reserve(m_map.size());
  for (const auto& [t, c] : m_map) out.push_back(t);
  return out;
}

namespace {

// Terms derived or looked at by one job of a whole build or check.
constexpr size_t k_terms_per_job = 1024;

}  // namespace

std::vector<std::vector<uint64_t>> X3N3_PORT_MAP_DB::derived_side_by_side(
    const std::vector<const NLX_ATOM_TERM*>& terms) const
{
  if (const DEV_DEVICE* dev = m_chip ? m_chip->device() : nullptr)
    if (const DEV_DIE_INFO* die = dev->get_die_info()) die->get_route_info();
  std::vector<std::vector<uint64_t>> derived(terms.size());
  // Rounded up so that a partial run counts: 2500 terms give (2500 + 1023) / 1024 = 3 runs, the
  // last covering terms 2048 to 2499.
  const size_t runs = (terms.size() + k_terms_per_job - 1) / k_terms_per_job;
  // Each job writes only the elements of its own index range in a vector that already has its full
  // size, so the jobs need no lock. Up to three runs, that is 3072 terms, stay on one thread.
  gen_run_jobs(
      runs,
      [&](size_t r) {
        for (size_t i = r * k_terms_per_job; i < std::min(terms.size(), (r + 1) * k_terms_per_job); ++i)
          derived[i] = derived_entries(terms[i]);
      },
      runs >= 4 ? gen_worker_thread_count() : 1);
  return derived;
}

bool X3N3_PORT_MAP_DB::build()
{
  m_map.clear();
  const std::vector<const NLX_ATOM_TERM*> terms = live_terms();
  // The entries are derived side by side (that reads the design and the
  // routing graph alone, made ready here first), then stored in the terms'
  // order.
  const std::vector<std::vector<uint64_t>> derived = derived_side_by_side(terms);
  bool exact = true;
  for (size_t i = 0; i < terms.size(); ++i)
    if (!derived[i].empty() && !set_entries(terms[i], derived[i])) exact = false;
  return exact;
}

void X3N3_PORT_MAP_DB::update_node(const NLX_ATOM_NODE* node)
{
  if (!node) return;
  std::vector<const NLX_ATOM_TERM*> terms;
  for (NLX_ATOM_ITERM* t : node->iterms()) terms.push_back(t);
  for (NLX_ATOM_OTERM* t : node->oterms()) terms.push_back(t);
  for (const NLX_ATOM_TERM* t : terms) update_term(t);
}

void X3N3_PORT_MAP_DB::update_term(const NLX_ATOM_TERM* term)
{
  if (!term) return;
  std::vector<uint64_t> e = derived_entries(term);
  if (e.empty()) {
    clear_container(term);
    return;
  }
  // An unchanged term keeps its container, so pointers and iterators to it stay usable. The sizes
  // are compared first because entries() builds a new vector.
  if (const X3N3_PORT_MAP_CONTAINER* c = get_container(term); c && c->size() == e.size() && c->entries() == e) return;
  set_entries(term, e);
}

size_t X3N3_PORT_MAP_DB::purge_stale()
{
  std::vector<const NLX_ATOM_TERM*> live = live_terms();
  boost::unordered_flat_set<const NLX_ATOM_TERM*> keep(live.begin(), live.end());
  const size_t before = m_map.size();
  boost::unordered::erase_if(m_map, [&](const auto& kv) { return !keep.contains(kv.first); });
  const size_t dropped = before - m_map.size();
  return dropped;
}

bool X3N3_PORT_MAP_DB::sync_whole()
{
  if (!m_chip) return false;
  const std::vector<const NLX_ATOM_TERM*> terms = live_terms();
  boost::unordered_flat_set<const NLX_ATOM_TERM*> keep(terms.begin(), terms.end());
  // Keys whose terms have left the design are dropped here because the loop below visits only the
  // terms now in it and would never reach them.
  boost::unordered::erase_if(m_map, [&](const auto& kv) { return !keep.contains(kv.first); });
  // Derived side by side as build() derives, then set in the terms' order;
  // a term already holding what placement gives it keeps its container.
  const std::vector<std::vector<uint64_t>> derived = derived_side_by_side(terms);
  bool exact = true;
  for (size_t i = 0; i < terms.size(); ++i) {
    if (derived[i].empty()) {
      clear_container(terms[i]);
      continue;
    }
    if (const X3N3_PORT_MAP_CONTAINER* c = get_container(terms[i]);
        c && c->size() == derived[i].size() && c->entries() == derived[i])
      continue;
    if (!set_entries(terms[i], derived[i])) exact = false;
  }
  return exact;
}

size_t X3N3_PORT_MAP_DB::sync()
{
  size_t changed = 0;
  // Only terms now in the design are visited, one after another, and the result counts those whose
  // entries differed. Keys of removed terms stay in the map; purge_stale() and sync_whole() drop
  // them.
  for (const NLX_ATOM_TERM* t : live_terms()) {
    std::vector<uint64_t> want = derived_entries(t);
    if (want == entries(t)) continue;
    set_entries(t, want);
    ++changed;
  }
  return changed;
}

std::pair<X3N3_PORT_MAP_DB::ITERATOR, X3N3_PORT_MAP_DB::ITERATOR> X3N3_PORT_MAP_DB::get(const X3N3_LOGICAL_PORT& port,
                                                                                         int32_t map_type) const
{
  static const X3N3_PORT_MAP_CONTAINER empty;
  const X3N3_PORT_MAP_CONTAINER* c = get_container(port.term);
  if (!c) c = &empty;
  return {c->begin(map_type), c->end(map_type)};
}

// The map owns the container, and the pointer holds until the term is cleared or given new
// entries. Growth of the map does not move the container itself, since the map stores a unique_ptr
// to it.
const X3N3_PORT_MAP_CONTAINER* X3N3_PORT_MAP_DB::get_container(const NLX_ATOM_TERM* term) const
{
  auto it = m_map.find(term);
  return it == m_map.end() ? nullptr : it->second.get();
}

std::vector<uint64_t> X3N3_PORT_MAP_DB::entries(const NLX_ATOM_TERM* term) const
{
  const X3N3_PORT_MAP_CONTAINER* c = get_container(term);
  return c ? c->entries() : std::vector<uint64_t>{};
}

bool X3N3_PORT_MAP_DB::set_entries(const NLX_ATOM_TERM* term, const std::vector<uint64_t>& entries, bool force_large)
{
  if (!term) return false;
  if (entries.empty()) {
    clear_container(term);
    return true;
  }
  // The new container is filled before the map is touched, so when assign() refuses an entry the
  // term keeps what it had.
  auto c = std::make_unique<X3N3_PORT_MAP_CONTAINER>();
  if (!c->assign(entries, force_large)) return false;
  m_map[term] = std::move(c);
  return true;
}

void X3N3_PORT_MAP_DB::clear_container(const NLX_ATOM_TERM* term) { m_map.erase(term); }

void X3N3_PORT_MAP_DB::move_entries(const NLX_ATOM_TERM* a, const NLX_ATOM_TERM* b)
{
  if (!a || !b || a == b) return;
  auto it = m_map.find(a);
  if (it == m_map.end()) {
    // The target ends up with exactly what the source had, so a source without entries also clears
    // the target.
    m_map.erase(b);
    return;
  }
  std::unique_ptr<X3N3_PORT_MAP_CONTAINER> c = std::move(it->second);
  // The source is erased before the target is looked up, because inserting the target may rehash
  // the map and invalidate the iterator. The entries move unchanged and are not derived again for
  // the new term.
  m_map.erase(it);
  m_map[b] = std::move(c);
}
