// X3N3: the port map (which routing-graph ports each atom port is bound to),
// its incremental update, the bundle that ties a chip (design) to its port
// map (HEVX_BUNDLE), and the consistency check.
//
// Port map
// - The port map is derived from placement: every input and output term of a
//   live atom placed on a place location, whose device pin has routing
//   elements, maps to one entry naming its port id (dev_port_id(location,
//   pin)); unplaced atoms, atoms on routing elements and pins without
//   elements have none. Entries can also be set directly (moved routing).
// - Entry: 64 bits; port id = entry >> 3 (arithmetic); the low three bits are
//   type flags: 1 for map type 1 (outputs), 2 for map type 0 (inputs), 4 for
//   any other map type.
// - Each term's entries sit in one 64-bit slot (X3N3_PORT_MAP_CONTAINER):
//     0                              no entry;
//     any of the low three bits set  one entry stored in place;
//     otherwise                      the address of an entry array: small when
//                                    bit 0 of its first byte is set (count =
//                                    that byte >> 1, at most 127; the entries
//                                    follow the first 8-byte word), large
//                                    otherwise (the first two words are the
//                                    begin and end addresses of the entries).
// - Iteration by map type (iterator_wrapper) yields the entries whose flag
//   matches the type, in stored order.
//
// Incremental update: x3n3_incremental_update re-derives the entries of the
// changed nodes and drops those of terms no longer in the design, and
// repairs any other term out of step (a walk over the whole design).
// x3n3_update_changed touches only what it is given: the cost follows the
// change. The edit engine, which hears every change, uses the latter in
// implement before the timing update (unless the incremental update is
// skipped) and after a restore (docs/legality.md).
//
// Consistency: X3N3_CHECK_OP(bundle).work(chip) is true when the bundle
// belongs to the chip, every live placed term has exactly the entries placement
// gives it, no entry belongs to a term outside the design, and every entry's
// port id names a routing-graph port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "nlx/nlx_types.h"
#include "x3n3/hevx.h"

class NLX_DESIGN;
class NLX_ATOM_NETLIST;
class NLX_ATOM_NODE;
class NLX_ATOM_TERM;
class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;
class DEV_DEVICE;
class CUT_DEV_RGV_HEVX_UTIL;

enum X3N3_PORT_MAP_TYPE_ENUM : int32_t {
  X3N3_PORT_MAP_TYPE_0 = 0,  // input ports
  X3N3_PORT_MAP_TYPE_1 = 1,  // output ports
  X3N3_PORT_MAP_TYPE_2 = 2,  // anything else
};

// The type flag of a map type (1, 2 or 4) and an entry from a port id.
constexpr uint64_t x3n3_type_flag(int32_t map_type)
{
  return map_type == X3N3_PORT_MAP_TYPE_1 ? 1u : map_type == X3N3_PORT_MAP_TYPE_0 ? 2u : 4u;
}
constexpr uint64_t x3n3_make_entry(uint64_t port_id, int32_t map_type) { return (port_id << 3) | x3n3_type_flag(map_type); }
constexpr int64_t x3n3_entry_port_id(uint64_t entry) { return int64_t(entry) >> 3; }

class X3N3_PORT_MAP_CONTAINER {
public:
  X3N3_PORT_MAP_CONTAINER() = default;
  ~X3N3_PORT_MAP_CONTAINER() { clear(); }
  X3N3_PORT_MAP_CONTAINER(const X3N3_PORT_MAP_CONTAINER&) = delete;
  X3N3_PORT_MAP_CONTAINER& operator=(const X3N3_PORT_MAP_CONTAINER&) = delete;

  // Stores the entries (each must have a type flag: refused otherwise). One
  // entry goes in place; up to 127 in a small array, more in a large one;
  // `force_large` uses a large array whatever the count.
  bool assign(const std::vector<uint64_t>& entries, bool force_large = false);
  void clear();
  size_t size() const;
  bool empty() const { return m_slot == 0; }
  std::vector<uint64_t> entries() const;
  const uint64_t* slot() const { return &m_slot; }
  uint64_t slot_value() const { return m_slot; }

  class iterator_wrapper {
  public:
    iterator_wrapper() = default;
    uint64_t operator*() const;
    void advance();
    iterator_wrapper& operator++()
    {
      advance();
      return *this;
    }
    bool operator==(const iterator_wrapper& o) const;
    // The fields, in order.
    const uint64_t* slot = nullptr;
    const uint64_t* position = nullptr;
    int32_t map_type = 0;
    uint8_t valid = 0;

  private:
    friend class X3N3_PORT_MAP_CONTAINER;
    const uint64_t* array_end() const;
    void skip_unmatched();
  };
  iterator_wrapper begin(int32_t map_type) const;
  iterator_wrapper end(int32_t map_type) const;

private:
  uint64_t m_slot = 0;
};

// An atom port as the port map sees it.
struct X3N3_LOGICAL_PORT {
  const NLX_ATOM_TERM* term = nullptr;
  NLX_ATOM_LOGICAL_PORT port;
  bool is_input = false;
};

class X3N3_LOGICAL_PORT_FACTORY {
public:
  static X3N3_LOGICAL_PORT create(const NLX_ATOM_ITERM* iterm);
  static X3N3_LOGICAL_PORT create(const NLX_ATOM_OTERM* oterm);
};

class X3N3_PORT_MAP_DB {
public:
  explicit X3N3_PORT_MAP_DB(const NLX_DESIGN* chip) : m_chip(chip) {}
  const NLX_DESIGN* chip() const { return m_chip; }

  // Derives the whole map from placement; false when a term's entries
  // could not be stored as derived.
  bool build();
  // Re-derives the entries of one node's terms (none when it is unplaced or
  // not part of the chip).
  void update_node(const NLX_ATOM_NODE* node);
  // Re-derives the entries of one term (none when it left its node, or its
  // node is not part of the chip).
  void update_term(const NLX_ATOM_TERM* term);
  // Drops the entries of terms that are not terms of live nodes of the chip.
  size_t purge_stale();
  // Derives again the entries of every live term whose entries differ from
  // what placement gives it; the number of terms changed.
  size_t sync();
  // The whole map brought in step with placement, as update_node of every
  // live node, purge_stale() and sync() leave it: the entries of terms not
  // in the chip dropped, every live term's entries derived again (side by
  // side on the worker threads) and set where they differ. Whether every
  // live term now holds exactly what placement gives it (false also without
  // a chip).
  bool sync_whole();

  using ITERATOR = X3N3_PORT_MAP_CONTAINER::iterator_wrapper;
  std::pair<ITERATOR, ITERATOR> get(const X3N3_LOGICAL_PORT& port, int32_t map_type) const;
  // The term's container; null when it has no entry.
  const X3N3_PORT_MAP_CONTAINER* get_container(const NLX_ATOM_TERM* term) const;
  std::vector<uint64_t> entries(const NLX_ATOM_TERM* term) const;
  bool has_entry(const NLX_ATOM_TERM* term) const { return get_container(term) != nullptr; }
  bool set_entries(const NLX_ATOM_TERM* term, const std::vector<uint64_t>& entries, bool force_large = false);
  void clear_container(const NLX_ATOM_TERM* term);
  // a's entries now belong to b (b's are replaced; a has none after).
  void move_entries(const NLX_ATOM_TERM* a, const NLX_ATOM_TERM* b);
  size_t size() const { return m_map.size(); }

  // What placement gives a term (empty: no entry).
  std::vector<uint64_t> derived_entries(const NLX_ATOM_TERM* term) const;
  // What placement gives each of `terms`, derived side by side on the
  // worker threads (that reads the design and the routing graph alone, made
  // ready first).
  std::vector<std::vector<uint64_t>> derived_side_by_side(const std::vector<const NLX_ATOM_TERM*>& terms) const;
  // Whether the node is a live node of one of the chip's netlists (reached
  // from the top netlist through live boxes).
  bool in_chip(const NLX_ATOM_NODE* node) const;
  // Terms of live nodes of the chip.
  std::vector<const NLX_ATOM_TERM*> live_terms() const;
  // Every term with entries (no order).
  std::vector<const NLX_ATOM_TERM*> mapped_terms() const;

private:
  const NLX_DESIGN* m_chip;
  boost::unordered_flat_map<const NLX_ATOM_TERM*, std::unique_ptr<X3N3_PORT_MAP_CONTAINER>> m_map;
};

// A chip, its atom netlist and its port map. A bundle made without a port map
// owns one built from the chip's placement.
class HEVX_BUNDLE {
public:
  HEVX_BUNDLE(NLX_DESIGN* chip, NLX_ATOM_NETLIST* netlist = nullptr, X3N3_PORT_MAP_DB* port_map_db = nullptr);
  ~HEVX_BUNDLE();
  X3N3_PORT_MAP_DB* get_port_map_db() const;  // internal error "port_map_db != NULL" when none
  NLX_DESIGN* get_chip() const;               // internal error "chip" when none
  const DEV_DEVICE* get_device() const;       // internal error "device" when none
  NLX_ATOM_NETLIST* get_atom_netlist() const { return m_netlist; }
  // The block configuration of the whole chip, as last built
  // (X3N3_DIRECTOR::setup); null before.
  HEVX_CHIP* get_configuration() const { return m_configuration.get(); }
  void set_configuration(std::unique_ptr<HEVX_CHIP> configuration);
  // Whether the bundle built its own map and every live term of the chip
  // got exactly the entries placement gives it (false for a map given).
  bool built_from_placement() const { return m_built_from_placement; }

private:
  NLX_DESIGN* m_chip;
  NLX_ATOM_NETLIST* m_netlist;
  X3N3_PORT_MAP_DB* m_db;
  std::unique_ptr<X3N3_PORT_MAP_DB> m_own_db;
  std::unique_ptr<HEVX_CHIP> m_configuration;
  bool m_built_from_placement = false;
};

// The process's bundle (null until one is created).
class HEVX_BUNDLE_SINGLETON {
public:
  static HEVX_BUNDLE* get_bundle();
  static HEVX_BUNDLE* create_instance(std::unique_ptr<HEVX_BUNDLE> bundle);
  static void destroy_instance();
};

// The incremental update of the port map: the nodes' entries are derived
// again, stale entries are dropped, and any other term placement moved
// behind the update's back is brought in step. False when the bundle has no
// chip.
bool x3n3_incremental_update(HEVX_BUNDLE& bundle, const std::vector<NLX_ATOM_NODE*>& nodes);
// The same for the process's bundle when it belongs to `chip`; true (nothing
// to do) when there is no such bundle.
bool x3n3_update_for_chip(const NLX_DESIGN* chip, const std::vector<NLX_ATOM_NODE*>& nodes);
// The update of a known change: the entries of the nodes' terms and of the
// terms are derived again, nothing else is looked at. The caller vouches
// that every other term is in step (it heard every change since the map was
// last in step). False when the bundle has no chip.
bool x3n3_update_changed(HEVX_BUNDLE& bundle, const std::vector<const NLX_ATOM_NODE*>& nodes,
                         const std::vector<const NLX_ATOM_TERM*>& terms);
// The process's bundle's port map when it belongs to `chip`, else null.
X3N3_PORT_MAP_DB* x3n3_port_map_of(const NLX_DESIGN* chip);
// Rebuilds the process's bundle's map when it belongs to `chip`.
void x3n3_rebuild_for_chip(const NLX_DESIGN* chip);

class X3N3_CHECK_OP {
public:
  explicit X3N3_CHECK_OP(HEVX_BUNDLE& bundle) : m_bundle(bundle) {}
  bool work(const NLX_DESIGN* chip);
  // The same for a known change only: the terms of the nodes and the terms
  // given have exactly the entries placement gives them (none when they are
  // no longer part of the chip), each naming a routing-graph port. The cost
  // follows the change; the caller vouches for the rest of the map.
  bool work_on(const NLX_DESIGN* chip, const std::vector<const NLX_ATOM_NODE*>& nodes,
               const std::vector<const NLX_ATOM_TERM*>& terms);
  // The part of work() that a map built from placement a moment ago
  // (HEVX_BUNDLE::built_from_placement, nothing written since) does not
  // prove by its build: each entry names a routing-graph port. That every
  // live term holds exactly what placement gives it, and no other term holds
  // any, the build itself made so.
  bool work_on_built(const NLX_DESIGN* chip);
  // What was found wrong (at most 20 lines).
  const std::vector<std::string>& messages() const { return m_messages; }

private:
  void add(std::string text);
  X3N3_PORT_MAP_DB* db_of(const NLX_DESIGN* chip);
  bool check_term(const CUT_DEV_RGV_HEVX_UTIL& hevx, const X3N3_PORT_MAP_DB& db, const NLX_ATOM_TERM* t);
  HEVX_BUNDLE& m_bundle;
  std::vector<std::string> m_messages;
};

// Queries of the timing side on the port map.
class X3N3_TIMING_UTIL {
public:
  static std::unique_ptr<X3N3_TIMING_UTIL> create_util(HEVX_BUNDLE* bundle);
  // Entries of the port.
  int count_entries(const NLX_ATOM_TERM* term) const;
  // "LUT6" for a LUT using more than five inputs, "FRAC" for a smaller LUT,
  // "" for anything else.
  std::string get_lut_mode(const NLX_ATOM_NODE* node) const;

private:
  explicit X3N3_TIMING_UTIL(HEVX_BUNDLE* bundle) : m_bundle(bundle) {}
  HEVX_BUNDLE* m_bundle;
};
