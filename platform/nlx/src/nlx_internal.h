// Private helpers shared by the netlist's sources.
#pragma once

#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/owlt.h"

#include <atomic>
#include <mutex>
#include <string_view>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

struct NLX_BOX_PORT {
  std::string name;
  NLX_ATOM_ITERM* iterm = nullptr;
  NLX_ATOM_OTERM* oterm = nullptr;
};

// Port names looked up by view: no string is made for a look-up.
struct NLX_PORT_NAME_HASH {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return boost::hash<std::string_view>()(s); }
};

struct NLX_BOX_DATA {
  NLX_ATOM_NETLIST* child = nullptr;
  std::vector<NLX_BOX_PORT> ports;
  boost::unordered_flat_map<std::string, size_t, NLX_PORT_NAME_HASH, std::equal_to<>> by_name;
  // The first port of each term, as a walk of `ports` in order finds it:
  // made on the first look-up after the ports changed (changed() marks it
  // stale). The flattened walks across a block ask for a term's port name at
  // every crossing, from several threads at once (the routing checks), so
  // one of them makes it while the others wait.
  mutable std::atomic<bool> by_term_valid{false};
  mutable std::mutex by_term_mutex;
  mutable boost::unordered_flat_map<const NLX_ATOM_TERM*, size_t> by_term;

  void changed() { by_term_valid.store(false, std::memory_order_release); }
  // The index of the first port of `term` (none: ports.size()).
  size_t port_of(const NLX_ATOM_TERM* term) const
  {
    if (!by_term_valid.load(std::memory_order_acquire)) {
      const std::lock_guard<std::mutex> lock(by_term_mutex);
      if (!by_term_valid.load(std::memory_order_relaxed)) {
        by_term.clear();
        for (size_t i = 0; i < ports.size(); ++i) {
          if (ports[i].iterm) by_term.emplace(ports[i].iterm, i);
          if (ports[i].oterm) by_term.emplace(ports[i].oterm, i);
        }
        by_term_valid.store(true, std::memory_order_release);
      }
    }
    auto it = by_term.find(term);
    return it == by_term.end() ? ports.size() : it->second;
  }
};

struct NLX_ATOM_NODE_ACCESS {
  static void set_id(NLX_ATOM_NODE* n, NLX_ATOM_ID id) { n->m_id = id; }
  static void id_changed(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n, NLX_ATOM_ID old) { nl->id_changed(n, old); }
  static NLX_BOX_DATA* box(const NLX_ATOM_NODE* n) { return n->m_box.get(); }
  static NLX_BOX_DATA& ensure_box(NLX_ATOM_NODE* n)
  {
    if (!n->m_box) n->m_box = std::make_unique<NLX_BOX_DATA>();
    return *n->m_box;
  }
  static void set_netlist(NLX_ATOM_NODE* n, NLX_ATOM_NETLIST* nl) { n->m_netlist = nl; }
  static void set_deleted(NLX_ATOM_NODE* n, bool on) { n->m_deleted = on; }
  static void set_parent_box(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* box) { nl->m_parent_box = box; }
};

inline NLX_ATOM_NETLIST* nlx_box_child(const NLX_ATOM_NODE* n)
{
  NLX_BOX_DATA* b = NLX_ATOM_NODE_ACCESS::box(n);
  return b ? b->child : nullptr;
}

void nlx_raise_next_id_past(NLX_ATOM_ID id);
// Moves nlx_placement_generation() on, for a change no single atom tells.
void nlx_placement_changed();
// Moves it on for a change of one atom (after the change) that stood in
// `was_in`'s list at `was_location` with id `was_id`.
void nlx_placement_moved(const NLX_ATOM_NODE* n, const NLX_ATOM_NETLIST* was_in, uint32_t was_location,
                         NLX_ATOM_ID was_id);
// The netlist whose list holds a node (null when none or deleted).
inline const NLX_ATOM_NETLIST* nlx_listed_in(const NLX_ATOM_NODE* n)
{
  return n->is_deleted() ? nullptr : n->get_parent_netlist();
}
void nlx_set_node_id(NLX_ATOM_NODE* n, NLX_ATOM_ID v);

struct NLX_DESIGN_ACCESS {
  static std::vector<std::unique_ptr<ARX_NAMESPACE>>& namespaces(NLX_DESIGN& d) { return d.m_namespaces; }
};

// The routing sections of a design image (nlx_design_routing.cpp).
class ZTL_SERIAL_WRITER;
class ZTL_SERIAL_READER;
class ZTL_SERIAL_CURSOR;
// The header and the per-record and per-port tables of a routing, written
// in this order by both layouts.
struct NLX_ROUTING_TABLES {
  NLX_RE_ROUTING_HEADER header;
  std::vector<NLX_RE_ROUTING_PORT_INFO> ports;
  std::vector<uint8_t> port_ns;
  uint64_t split_size = 0;
  std::vector<uint32_t> split_words;
  std::vector<uint8_t> flags;
  std::vector<std::pair<int32_t, int32_t>> overflow;
  std::vector<std::pair<int32_t, uint32_t>> dorlets;
};
void nlx_write_routing_tables(ZTL_SERIAL_WRITER& w, const NLX_RE_ROUTING& rt);
// The tables' last part: the split twins' overflow and the dorlet ids, sorted.
void nlx_write_twins_and_dorlets(ZTL_SERIAL_WRITER& w, const NLX_RE_ROUTING& rt);
NLX_ROUTING_TABLES nlx_read_routing_tables(ZTL_SERIAL_CURSOR& c);
// Whether a routing or the atoms of the netlists name routing elements (a
// routing record, or an atom placed on one: a register in the routing).
bool nlx_names_routing_elements(const NLX_RE_ROUTING& rt, const std::vector<NLX_ATOM_NETLIST*>& netlists);
// A design with blocks: the tables and each block netlist's share.
void nlx_write_split_routing(ZTL_SERIAL_WRITER& w, const NLX_RE_ROUTING& rt,
                             const std::vector<NLX_ATOM_NETLIST*>& netlists);
// The routing put together from its sections, checked for every record
// being in exactly one of them; throws ZTL_SERIAL_ERROR.
struct NLX_SPLIT_ROUTING {
  std::vector<NLX_RE_ROUTING_RECORD> records;
  NLX_ROUTING_TABLES tables;
  size_t entries = 0;
};
NLX_SPLIT_ROUTING nlx_read_split_routing(const ZTL_SERIAL_READER& r, const std::vector<NLX_ATOM_NETLIST*>& netlists);

// Sections of a design image written one by one (nlx_design.cpp): what the image
// holds of a netlist after its atoms, of an atom's placement, the
// connections out of an atom (as the image lists them, with the atoms'
// positions in their netlist's list) and the netlist's ground output.
using NLX_NODE_POSITIONS = boost::unordered_flat_map<const NLX_ATOM_NODE*, uint32_t>;
void nlx_write_netlist_tail(ZTL_SERIAL_WRITER& w, const NLX_ATOM_NETLIST& nl);
void nlx_write_placement(ZTL_SERIAL_WRITER& w, const NLX_ATOM_NODE* n);
void nlx_collect_edges(const NLX_ATOM_NODE* n, const NLX_NODE_POSITIONS& pos, std::vector<uint32_t>* edges);
void nlx_write_ground(ZTL_SERIAL_WRITER& w, const NLX_ATOM_NETLIST& nl, const NLX_NODE_POSITIONS& pos);
void nlx_write_node(ZTL_SERIAL_WRITER& w, const NLX_ATOM_NODE* n, const ARX_NAMESPACE* own,
                    const boost::unordered_flat_map<const ARX_NAMESPACE*, uint32_t>& ns_index);
// The names of a namespace (section "NAMS"): its root and the count of its
// names, then the names whose ids lie in [first, end) (the root aside),
// of those only the ids `only` marks when it is given: written when `w` is
// given, counted either way.
void nlx_write_namespace_head(ZTL_SERIAL_WRITER& w, const ARX_NAMESPACE& ns, uint64_t names);
uint32_t nlx_write_names(ZTL_SERIAL_WRITER* w, const ARX_NAMESPACE& ns, uint32_t first, uint32_t end,
                         const std::vector<bool>* only = nullptr);
// The traits (section "TRAT"): the definitions in the order they were made
// (`def_index` receives each one's place), then the values of the objects
// of `count` atoms of the netlist `netlist` (the atoms' own, then their
// inputs' and outputs' by slot): returns how many were written, and adds
// the objects that have values to `objects` when given.
using NLX_TRAIT_INDEX = boost::unordered_flat_map<const OWLT::DETAIL::DEFINITION*, uint32_t>;
void nlx_write_trait_definitions(ZTL_SERIAL_WRITER& w, const OWLT::TRAIT_TABLE& table, NLX_TRAIT_INDEX* def_index);
uint64_t nlx_write_trait_values(ZTL_SERIAL_WRITER& w, const OWLT::TRAIT_TABLE& table, const NLX_TRAIT_INDEX& def_index,
                                uint32_t netlist, const NLX_ATOM_NODE* const* nodes, size_t count,
                                std::vector<const void*>* objects = nullptr);

// The loader's way into the traits it holds for the process's table while
// it reads aside (NLX_ASIDE_READ).
struct NLX_PENDING_TRAITS_ACCESS {
  // A definition as the file gives it; the pointer stands for it in values.
  static const OWLT::DETAIL::DEFINITION* add_definition(NLX_PENDING_TRAITS& traits, OWLT::OBJECT_KIND kind,
                                                        OWLT::TYPE_ENUM type, PIV_TRAIT_NAME name,
                                                        std::optional<OWLT::VALUE> default_value);
  static void add_value(NLX_PENDING_TRAITS& traits, const OWLT::DETAIL::DEFINITION* def, const void* object,
                        OWLT::VALUE value);
  // Appends `traits` to those of the innermost scope of the calling thread.
  static void hand_over(NLX_PENDING_TRAITS traits);
};
