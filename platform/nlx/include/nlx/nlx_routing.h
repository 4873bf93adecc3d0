// Routing records of a netlist (NLX_RE_ROUTING) and their editor.
//
// The routing is a forest in one record array. A record is five signed 32-bit
// words: element, first child, back link, next sibling, parent.
//   element     >= 0 a port id (index into the port table: the source output
//               term of a tree's root, or a sink input term); -1 a virtual
//               record; < -1 a routing element stored as its gid (routing-graph
//               node id with bit 31 set).
//   first child -1 for a leaf.
//   back link   previous sibling; the first child's back link holds the last
//               child (a lone child links to itself); the first root's back
//               link holds the last root. -1 marks a free record.
//   next sibling next child of the same parent, or the next root; -1 = last.
//               Free records are chained through this word (free list).
//   parent      -1 for a root.
// Pipeline registers in the routing split a tree: the upstream split record
// (a sink at the register's data input) and the downstream split record (a
// root at the register's output) are twins, found through the twin offset of
// their port-table entries (-32768: the overflow map).
//
// Two views: raw words (raw_*), and the merged view (get_parent, ...) that
// looks through split pairs as if the tree were whole; no merged walk ever
// yields a split record.
//
// Every write goes through one private writer per kind of data (record,
// header, port table, split bit, flags, twin overflow, dorlet, source map,
// sink map), each reported to the routing listener, so a journal can restore
// the exact array and maps.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "nlx/nlx_types.h"
#include "ztl/ztl_containers.h"

struct NLX_RE_ROUTING_RECORD {
  int32_t element = -1;
  int32_t first_child = -1;
  int32_t back_link = -1;
  int32_t next_sibling = -1;
  int32_t parent = -1;
  bool operator==(const NLX_RE_ROUTING_RECORD&) const = default;
};
static_assert(sizeof(NLX_RE_ROUTING_RECORD) == 20);

// Port-table entry: logical port (atom id, port id, literal index) and the
// twin offset of a split record naming this entry.
struct NLX_RE_ROUTING_PORT_INFO {
  uint32_t atom_id = NLX_INVALID_ATOM_ID;
  uint32_t port_id = 0;
  int16_t literal_index = 0;
  int16_t twin_offset = 0;
  NLX_ATOM_LOGICAL_PORT logical_port() const { return {atom_id, port_id, uint16_t(literal_index)}; }
  bool operator==(const NLX_RE_ROUTING_PORT_INFO&) const = default;
};
static_assert(sizeof(NLX_RE_ROUTING_PORT_INFO) == 12);

struct NLX_RE_ROUTING_HEADER {
  int32_t first_root = -1;
  int32_t last_root = -1;
  int32_t free_head = -1;
  int32_t free_count = 0;
  bool operator==(const NLX_RE_ROUTING_HEADER&) const = default;
};

class NLX_RE_ROUTING;

class NLX_RE_ROUTING_PORT_REF {
public:
  NLX_RE_ROUTING_PORT_REF() = default;
  NLX_RE_ROUTING_PORT_REF(const NLX_RE_ROUTING* r, int32_t port_id, uint8_t flags) : m_routing(r), m_port_id(port_id), m_flags(flags) {}
  bool is_valid() const { return m_routing != nullptr && m_port_id >= 0; }
  int32_t port_id() const { return m_port_id; }
  uint8_t flags() const { return m_flags; }
  bool is_output_atom_port() const;
  bool is_input_atom_port() const;
  // Internal error when the entry is not an output port.
  NLX_ATOM_OTERM* get_oterm() const;
  NLX_ATOM_ITERM* get_iterm() const;

private:
  const NLX_RE_ROUTING* m_routing = nullptr;
  int32_t m_port_id = -1;
  uint8_t m_flags = 0;
};

class NLX_RE_ROUTING_LISTENER {
public:
  virtual ~NLX_RE_ROUTING_LISTENER() = default;
  virtual void on_record_written(NLX_RE_ROUTING*, int32_t /*id*/, const NLX_RE_ROUTING_RECORD& /*old*/,
                                 const NLX_RE_ROUTING_RECORD& /*now*/) {}
  // The array grew by one record (written next through on_record_written).
  virtual void on_record_appended(NLX_RE_ROUTING*, int32_t /*id*/) {}
  virtual void on_header_written(NLX_RE_ROUTING*, const NLX_RE_ROUTING_HEADER& /*old*/, const NLX_RE_ROUTING_HEADER& /*now*/) {}
  virtual void on_port_appended(NLX_RE_ROUTING*, int32_t /*port_id*/) {}
  virtual void on_port_written(NLX_RE_ROUTING*, int32_t /*port_id*/, const NLX_RE_ROUTING_PORT_INFO& /*old*/,
                               const NLX_RE_ROUTING_PORT_INFO& /*now*/) {}
  virtual void on_split_written(NLX_RE_ROUTING*, int32_t /*id*/, bool /*old*/, bool /*now*/) {}
  virtual void on_flags_written(NLX_RE_ROUTING*, int32_t /*id*/, uint8_t /*old*/, uint8_t /*now*/) {}
  virtual void on_twin_overflow_written(NLX_RE_ROUTING*, int32_t /*id*/, std::optional<int32_t> /*old*/,
                                        std::optional<int32_t> /*now*/) {}
  virtual void on_dorlet_written(NLX_RE_ROUTING*, int32_t /*id*/, uint32_t /*old*/, uint32_t /*now*/) {}
  virtual void on_source_map_written(NLX_RE_ROUTING*, const NLX_ATOM_OTERM*, int32_t /*old*/, int32_t /*now*/) {}
  // A sink record entered / left a term's sink list at `pos`.
  virtual void on_sink_map_inserted(NLX_RE_ROUTING*, const NLX_ATOM_ITERM*, size_t /*pos*/, int32_t /*id*/) {}
  virtual void on_sink_map_erased(NLX_RE_ROUTING*, const NLX_ATOM_ITERM*, size_t /*pos*/, int32_t /*id*/) {}
  virtual void on_edit_begin(NLX_RE_ROUTING*, const std::string& /*change*/) {}
  virtual void on_edit_end(NLX_RE_ROUTING*, const std::string& /*change*/, int /*changes*/) {}
};
// The process-wide routing listener (null when none).
NLX_RE_ROUTING_LISTENER* nlx_re_routing_listener();
void nlx_set_re_routing_listener(NLX_RE_ROUTING_LISTENER* l);

// The atom of an id in a netlist or in the netlists of its blocks, below
// it (null when none). Routing records name atoms of the whole design.
NLX_ATOM_NODE* nlx_find_atom_below(const NLX_ATOM_NETLIST* netlist, NLX_ATOM_ID id);

class NLX_RE_ROUTING {
public:
  using RECORD = NLX_RE_ROUTING_RECORD;
  using PORT_INFO = NLX_RE_ROUTING_PORT_INFO;
  using SINK_LIST = ZTL_SMALL_VECTOR<int32_t, 2>;
  static constexpr int32_t NONE = -1;
  static constexpr int16_t TWIN_OVERFLOW = -32768;
  static constexpr uint32_t ELEMENT_BIT = 0x80000000u;

  NLX_RE_ROUTING();
  ~NLX_RE_ROUTING();
  NLX_RE_ROUTING(const NLX_RE_ROUTING&) = delete;
  NLX_RE_ROUTING& operator=(const NLX_RE_ROUTING&) = delete;

  // ---- raw data
  const std::vector<RECORD>& records() const { return m_records; }
  int32_t record_count() const { return int32_t(m_records.size()); }
  const std::vector<PORT_INFO>& port_info() const { return m_port_info; }
  // One term per port-table entry (null when unresolved); the namespace of
  // each entry: 9 output atom port, 8 input atom port, 0 other.
  const std::vector<NLX_ATOM_TERM*>& ports() const { return m_ports; }
  const std::vector<uint8_t>& port_namespaces() const { return m_port_ns; }
  const ZTL_BOOL_VECTOR& split_bits() const { return m_split; }
  // 4 bits per record, two per byte, low nibble = even record.
  const std::vector<uint8_t>& flag_bytes() const { return m_flags; }
  const boost::unordered_flat_map<int32_t, int32_t>& twin_overflow() const { return m_twin_overflow; }
  const NLX_RE_ROUTING_HEADER& header() const { return m_header; }
  int32_t get_first_root() const { return m_header.first_root; }
  int32_t get_last_root() const { return m_header.last_root; }
  int32_t free_head() const { return m_header.free_head; }
  int32_t free_count() const { return m_header.free_count; }
  int32_t used_record_count() const { return record_count() - m_header.free_count; }

  // ---- netlist
  // Rebinds every port to the netlist's terms by logical port.
  void attach_atom_netlist(NLX_ATOM_NETLIST* netlist, int traverse = NLX_TRAVERSE_LOCAL);
  void detach_atom_netlist();
  NLX_ATOM_NETLIST* get_atom_netlist() const { return m_netlist; }
  // Resolves every port-table entry against the attached netlist and rebuilds
  // both maps from the records; returns the number of used records whose port
  // did not resolve (stale entries no record names are harmless).
  size_t update_atom_pointers(int traverse = NLX_TRAVERSE_LOCAL);
  // Rewrites atom ids of the port table (old -> new; ids not in the map stay).
  void remap_atom_ids(const boost::unordered_flat_map<int32_t, int32_t>& old_to_new);

  // ---- raw words (out-of-range ids read as -1 / 0)
  bool is_valid_id(int32_t r) const { return r >= 0 && r < record_count(); }
  bool is_used_record(int32_t r) const { return is_valid_id(r) && m_records[size_t(r)].back_link != -1; }
  int32_t raw_element(int32_t r) const { return is_valid_id(r) ? m_records[size_t(r)].element : -1; }
  int32_t raw_first_child(int32_t r) const { return is_valid_id(r) ? m_records[size_t(r)].first_child : -1; }
  int32_t raw_back_link(int32_t r) const { return is_valid_id(r) ? m_records[size_t(r)].back_link : -1; }
  int32_t raw_next_sibling(int32_t r) const { return is_valid_id(r) ? m_records[size_t(r)].next_sibling : -1; }
  int32_t raw_parent(int32_t r) const { return is_valid_id(r) ? m_records[size_t(r)].parent : -1; }
  int32_t raw_last_child(int32_t r) const { return raw_back_link(raw_first_child(r)); }
  static bool is_routing_element_value(int32_t v) { return v < 0 && v != -1; }
  bool is_routing_element(int32_t r) const { return is_used_record(r) && is_routing_element_value(raw_element(r)); }
  bool is_virtual(int32_t r) const { return is_used_record(r) && raw_element(r) == -1; }
  bool is_port_record(int32_t r) const { return is_used_record(r) && raw_element(r) >= 0; }
  // The routing-graph node id of an element record (bit 31 cleared).
  uint32_t element_node_id(int32_t r) const { return uint32_t(raw_element(r)) & ~ELEMENT_BIT; }
  uint32_t element_gid(int32_t r) const { return uint32_t(raw_element(r)); }
  bool is_split_record(int32_t r) const { return r >= 0 && m_split.test(size_t(r)); }
  bool is_leaf(int32_t r) const { return raw_first_child(r) == -1; }
  uint8_t get_port_flags(int32_t r) const;
  uint32_t get_dorlet_id(int32_t r) const;
  // The twin of a split record; raises std::out_of_range("Key not found")
  // when the offset says overflow and the map has no entry; -1 for a record
  // that is not split.
  int32_t get_split_twin(int32_t r) const;

  // ---- merged view
  int32_t get_parent(int32_t r) const;
  int32_t get_fanin(int32_t r) const { return get_parent(r); }
  int32_t get_first_child(int32_t r) const;
  int32_t get_last_child(int32_t r) const;
  int32_t get_next_sibling(int32_t r) const;
  int32_t get_prev_sibling(int32_t r) const;
  int32_t get_root(int32_t r) const;
  int32_t get_depth(int32_t r) const;
  int32_t get_common_ancestor(int32_t a, int32_t b) const;
  // r, or the first following root that is not split (root chain).
  int32_t skip_split_records(int32_t r) const;
  // Pre-order successor in the whole forest (-1 after the last record).
  int32_t preorder_next(int32_t r) const;
  // First record after r's subtree in pre-order (-1 when none).
  int32_t preorder_subtree_end(int32_t r) const;
  int32_t leftmost_leaf(int32_t r) const;
  int32_t next_used_record(int32_t r) const;
  int32_t next_used_unsplit_record(int32_t r) const;

  // Iterators: plain values holding the routing; `current` is -1 at the end.
  struct LEAF_ITERATOR {
    const NLX_RE_ROUTING* routing = nullptr;
    int32_t current = -1;
    int32_t stop = -1;  // the tree's root: the walk never leaves it
    void advance();
    bool at_end() const { return current == -1; }
  };
  struct PREORDER_ITERATOR {
    const NLX_RE_ROUTING* routing = nullptr;
    int32_t current = -1;
    void advance() { current = routing->preorder_next(current); }
    bool at_end() const { return current == -1; }
  };
  struct POSTORDER_ITERATOR {
    const NLX_RE_ROUTING* routing = nullptr;
    int32_t current = -1;
    int32_t stop = -1;
    void advance();
    bool at_end() const { return current == -1; }
  };
  struct USED_RECORD_ITERATOR {
    const NLX_RE_ROUTING* routing = nullptr;
    int32_t current = -1;
    void advance() { current = routing->next_used_record(current); }
    bool at_end() const { return current == -1; }
  };
  // Used, unsplit records in index order.
  struct NODE_ITERATOR {
    const NLX_RE_ROUTING* routing = nullptr;
    int32_t current = -1;
    void advance() { current = routing->next_used_unsplit_record(current); }
    bool at_end() const { return current == -1; }
  };
  // Leftmost-leaf descent; a root without children is its own only leaf.
  LEAF_ITERATOR leaves_begin(int32_t root) const { return {this, leftmost_leaf(root), root}; }
  PREORDER_ITERATOR preorder_begin(int32_t r) const { return {this, is_used_record(r) ? r : -1}; }
  POSTORDER_ITERATOR postorder_begin(int32_t root) const { return {this, leftmost_leaf(root), root}; }
  USED_RECORD_ITERATOR used_records_begin() const { return {this, next_used_record(-1)}; }
  NODE_ITERATOR nodes_begin() const { return {this, next_used_unsplit_record(-1)}; }
  NODE_ITERATOR nodes_end() const { return {this, -1}; }

  // Ranges (merged view).
  std::vector<int32_t> roots() const;
  std::vector<int32_t> preorder_subtree(int32_t r) const;
  std::vector<int32_t> postorder_subtree(int32_t r) const;
  std::vector<int32_t> leaves(int32_t r) const;
  std::vector<int32_t> all_leaves() const;
  size_t count_leaves(int32_t r) const { return leaves(r).size(); }
  std::vector<int32_t> unsplit_records() const;
  std::vector<int32_t> children(int32_t r) const;
  size_t routing_element_count() const;

  // ---- term lookups (internal error when no netlist is attached)
  // The source record, or -1 when absent, split, or stale.
  int32_t find_source_record(const NLX_ATOM_OTERM* oterm) const;
  int32_t find_source_record_for_port(const NLX_ATOM_OTERM* oterm, const NLX_ATOM_LOGICAL_PORT& lp) const;
  int32_t find_source_entry_for_port(const NLX_ATOM_OTERM* oterm, NLX_ATOM_LOGICAL_PORT& lp) const;
  // The term's sink records; the shared empty list when absent, split or stale.
  const SINK_LIST& find_sink_records(const NLX_ATOM_ITERM* iterm) const;
  const SINK_LIST& find_sink_records_for_port(const NLX_ATOM_ITERM* iterm, const NLX_ATOM_LOGICAL_PORT& lp) const;
  const SINK_LIST& find_sink_entry_for_port(const NLX_ATOM_ITERM* iterm, NLX_ATOM_LOGICAL_PORT& lp) const;
  int32_t find_sink_record(const NLX_ATOM_ITERM* iterm) const;
  // Raw maps, no validity checks.
  int32_t raw_source_record(const NLX_ATOM_OTERM* oterm) const;
  const SINK_LIST& raw_sink_records(const NLX_ATOM_ITERM* iterm) const;
  size_t source_map_size() const { return m_sources.size(); }
  size_t sink_map_size() const { return m_sinks.size(); }
  NLX_RE_ROUTING_PORT_REF get_port_ref(int32_t r) const;
  NLX_ATOM_ITERM* get_input_atom_port(const NLX_RE_ROUTING_PORT_REF& ref) const;
  NLX_ATOM_TERM* get_port_term(int32_t port_id) const;

  // ---- edits (also reachable through NLX_RE_ROUTING_MODIFIER)
  int32_t insert_source(NLX_ATOM_OTERM* oterm);
  int32_t insert_sink(int32_t parent, NLX_ATOM_ITERM* iterm, bool = false);
  int32_t insert_sink(NLX_ATOM_ITERM* iterm, int32_t parent, bool b = false) { return insert_sink(parent, iterm, b); }
  int32_t insert_virtual_sink(int32_t parent);
  int32_t insert_virtual_connection_as_parent(int32_t r);
  // `element` with or without bit 31 (stored with it).
  int32_t insert_wire_as_parent(int32_t r, uint32_t element);
  int32_t append_child(int32_t r, uint32_t element);
  // A route hung below `r`: a chain of element records (`elements`, with or
  // without bit 31; `dorlets` empty or one per element) ending in a sink
  // record for `iterm` (none when null). It takes the records, and leaves
  // every record, map and mark, as the append_child, set_dorlet_id and
  // insert_sink calls that build the same chain one record at a time; but
  // each record is written once, with its final words (the listener hears
  // those writes in the order the records were first written then). Returns
  // the last record made (-1 when none: `r` not used, nothing to hang).
  int32_t append_route(int32_t r, std::span<const uint32_t> elements, std::span<const uint32_t> dorlets,
                       NLX_ATOM_ITERM* iterm);
  // A sink record for `iterm` and a chain of records above it (`records`:
  // element words with bit 31, or -1 for a virtual record, from the one
  // just above the sink up), the top one hung below `r` last. It takes the
  // records, and leaves every record, map and mark, as the insert_sink,
  // insert_wire_as_parent / insert_virtual_connection_as_parent and
  // move_tree_under calls that build the same chain from the sink up (under
  // r's tree's root) and then hang it below `r`; but each record is written
  // once, with its final words. Returns the sink's record (-1 when none: `r`
  // not used, no iterm); `made` gets the records, the sink's first.
  int32_t insert_chain_above_sink(int32_t r, NLX_ATOM_ITERM* iterm, std::span<const int32_t> records,
                                  std::vector<int32_t>* made = nullptr);
  // A new root record for an element (stand-alone trees, clock spines).
  int32_t insert_element_root(uint32_t element);
  // A new virtual root record (a route with no source port).
  int32_t insert_virtual_source() { return insert_element_root(uint32_t(NONE)); }
  // Re-hangs a subtree as the last child of `new_parent`; no-op when already
  // its child; refused (false) when new_parent lies inside the subtree.
  bool move_tree_under(int32_t new_parent, int32_t subtree);
  void erase(NLX_ATOM_NODE* node);
  void erase(NLX_ATOM_ITERM* iterm);
  void erase(NLX_ATOM_OTERM* oterm);
  // The record and its raw subtree; a split record takes its twin's split
  // state with it (the twin becomes an ordinary record).
  bool erase_record(int32_t r);
  bool erase_leaf(int32_t r);
  int32_t replace_source(NLX_ATOM_OTERM* old_oterm, NLX_ATOM_OTERM* new_oterm);
  void set_dorlet_id(int32_t r, uint32_t dorlet);
  void set_port_flags(int32_t r, uint8_t flags);
  // Splits every tree at the pipeline registers placed on its elements
  // (registers in mode 403 whose location equals an element record's gid).
  // Returns the number of pairs made.
  size_t split_at_all_routing_registers();
  // Makes a split pair at element record `at` for a register: the upstream
  // record (its data input) becomes a child of `at`, a new root at its output
  // takes over `at`'s children. Returns (upstream, downstream) or (-1, -1).
  std::pair<int32_t, int32_t> make_split_pair(int32_t at, NLX_ATOM_ITERM* reg_d, NLX_ATOM_OTERM* reg_q);
  // Drops free records and unused port entries; ids change. Returns old -> new
  // (-1 for dropped records). Not reported to the listener.
  std::vector<int32_t> compress();
  // Empties the routing (netlist stays attached). Not reported to the listener.
  void clear();
  // How many times the routing was rewritten without the listener hearing
  // (compress, clear, load_raw): whoever follows the writes through the
  // listener cannot follow past one.
  uint64_t unheard_rewrites() const { return m_unheard_rewrites; }

  // ---- edit scopes
  void begin_edit(const std::string& change);
  void end_edit();
  bool edit_open() const { return !m_edits.empty(); }
  // Names of closed edits, oldest first (the last 256).
  std::span<const std::string> committed_changes() const
  {
    const size_t n = std::min(m_committed.size(), COMMITTED_KEPT);
    return {m_committed.data() + (m_committed.size() - n), n};
  }
  int change_counter() const { return m_change_counter; }

  // ---- checks and text
  // Empty when consistent; otherwise the first violated rule. A large
  // routing is first judged on the worker threads (consistent_on_threads);
  // the walk on one thread runs only to find the first rule it breaks.
  std::string check_consistency() const;
  // Whether check_consistency finds nothing, judged on `threads` worker
  // threads (the records and the trees below the roots in runs side by
  // side, `records_per_job` records or roots a run): true only when it
  // would answer "".
  bool consistent_on_threads(unsigned threads, int32_t records_per_job = 16384) const;
  // The same check for a routing that passed it and whose writes since
  // touched only `records` (every record written, with the parents it left
  // and joined) and the map entries of `terms`' ports: it looks at those
  // records, their trees' links and the free list, and at the whole root
  // chain only when `root_chain` (a root's place in the chain changed). The
  // free list is judged from its marks (free_list_place) at the written
  // records and the list's head, without walking it. Finds what
  // check_consistency finds in that case.
  std::string check_consistency_of(const std::vector<int32_t>& records, const std::vector<const NLX_ATOM_TERM*>& terms,
                                   bool root_chain) const;
  // Where a free record stands on the free list, counted from its end (the
  // last free record 0); -1 for a used record or one whose place is unknown.
  // Kept in step with every write: a record made free takes its next one's
  // place plus one.
  int32_t free_list_place(int32_t r) const
  {
    return is_valid_id(r) && m_records[size_t(r)].back_link == -1 ? m_free_marks.place[size_t(r)] : -1;
  }
  // One line per used record: index, the five words, flags, what it names.
  // `element_name` names routing elements (gid -> text); gids print unsigned.
  std::string debug_dump(const std::function<std::string(uint32_t)>& element_name = {}) const;

  // ---- journal replay: each call writes one kind of data back exactly as
  // reported by the listener (and is reported again, like any write).
  void restore_record(int32_t r, const RECORD& rec) { write_record(r, rec); }
  // Undo of on_record_appended: drops the last record (which must be it).
  void restore_pop_record(int32_t r);
  void restore_header(const NLX_RE_ROUTING_HEADER& h) { write_header(h); }
  // Undo of on_port_appended: drops the last port entry (which must be it).
  void restore_pop_port(int32_t port_id);
  void restore_port_info(int32_t port_id, const PORT_INFO& info) { write_port_info(port_id, info); }
  void restore_split(int32_t r, bool on) { write_split(r, on); }
  void restore_flags(int32_t r, uint8_t nibble) { write_flags(r, nibble); }
  void restore_twin_overflow(int32_t r, std::optional<int32_t> twin) { write_twin_overflow(r, twin); }
  void restore_dorlet(int32_t r, uint32_t d) { write_dorlet(r, d); }
  void restore_source_map(const NLX_ATOM_OTERM* o, int32_t r) { source_map_set(o, r); }
  void restore_sink_map_insert(const NLX_ATOM_ITERM* i, size_t pos, int32_t r);
  void restore_sink_map_erase(const NLX_ATOM_ITERM* i, size_t pos, int32_t r);

  // ---- loading
  // Replaces the whole content (file readers); the netlist stays attached and
  // ports are resolved with update_atom_pointers, whose count of unresolved
  // records goes to `unresolved` when given. Returns the first rule the data
  // breaks ("" when it was accepted); accepted data passes check_consistency.
  std::string load_raw(std::vector<RECORD> records, NLX_RE_ROUTING_HEADER header, std::vector<PORT_INFO> ports,
                       std::vector<uint8_t> port_ns, ZTL_BOOL_VECTOR split, std::vector<uint8_t> flags,
                       boost::unordered_flat_map<int32_t, int32_t> overflow,
                       boost::unordered_flat_map<int32_t, uint32_t> dorlets, size_t* unresolved = nullptr);
  const boost::unordered_flat_map<int32_t, uint32_t>& dorlets() const { return m_dorlets; }

private:
  // The writers.
  void write_record(int32_t r, const RECORD& rec);
  // The same, heard by `listener` (the one nlx_re_routing_listener() gives).
  void write_record_to(int32_t r, const RECORD& rec, NLX_RE_ROUTING_LISTENER* listener);
  int32_t append_record();
  // `n` free records added at the array's end at once, each heard as
  // append_record's.
  void append_records(size_t n, NLX_RE_ROUTING_LISTENER* listener);
  // `n` records taken as alloc_record would take them one after the other:
  // the free list's from its head, then new ones at the array's end (added
  // at once); held in m_route_ids until the next call.
  const std::vector<int32_t>& take_records(size_t n, NLX_RE_ROUTING_LISTENER* listener);
  void write_header(const NLX_RE_ROUTING_HEADER& h);
  int32_t append_port(const PORT_INFO& info, NLX_ATOM_TERM* term, uint8_t ns);
  void write_port_info(int32_t pid, const PORT_INFO& info);
  void write_split(int32_t r, bool on);
  void write_flags(int32_t r, uint8_t nibble);
  void write_twin_overflow(int32_t r, std::optional<int32_t> twin);
  void write_dorlet(int32_t r, uint32_t d);
  void source_map_set(const NLX_ATOM_OTERM* o, int32_t r);
  void sink_map_insert(const NLX_ATOM_ITERM* i, int32_t r, size_t pos = SIZE_MAX);
  void sink_map_erase(const NLX_ATOM_ITERM* i, int32_t r);

  // The free list's marks, kept in step with every record write, so a check
  // tells a written record's membership of the free list without walking it:
  // per record the number of free records naming it as their next one (and
  // the exclusive or of their ids: the one when there is one), and each free
  // record's place (free_list_place). `exact` drops when a count overflows
  // (a broken list only) until the marks are made again from the records.
  struct FREE_LIST_MARKS {
    std::vector<int32_t> place;
    std::vector<int32_t> named_by;
    std::vector<uint8_t> named_count;
    int32_t free_total = 0;
    bool exact = true;
  };
  void free_marks_leave(int32_t r, const RECORD& rec);
  void free_marks_enter(int32_t r, const RECORD& rec);
  // Makes the marks again from the records (after a rewrite the listener did
  // not hear).
  void free_marks_rebuild();
  std::string check_free_list_of(const std::vector<int32_t>& records) const;

  // The root chain as the last walk that passed found it, and the records
  // written since that were roots or became roots: the records of a run of
  // that chain no write touched keep their links, so a later walk passes
  // over such a run in one step (check_root_chain). Made by a walk that
  // passed (mutable: the const check makes them); dropped by a rewrite the
  // listener did not hear, and made again once the written records are many.
  struct ROOT_CHAIN_MARKS {
    bool valid = false;
    std::vector<int32_t> order;                         // the chain, first root first
    boost::unordered_flat_map<int32_t, int32_t> place;  // root -> its place in `order`
    boost::unordered_flat_set<int32_t> written;         // since `order` was made
  };
  void root_marks_drop() const;
  // The root chain walked from the first root, as check_consistency walks it.
  std::string check_root_chain() const;

  void set_word(int32_t r, int word, int32_t v);
  int32_t alloc_record(int32_t element);
  void free_record(int32_t r);
  void link_child_last(int32_t parent, int32_t r);
  void link_root_last(int32_t r);
  void unlink(int32_t r);
  void replace_in_siblings(int32_t old_r, int32_t new_r);
  int32_t port_for_term(NLX_ATOM_TERM* t);
  int32_t dedicated_port(NLX_ATOM_TERM* t);
  int32_t dedicated_port(NLX_ATOM_TERM* t, const NLX_ATOM_LOGICAL_PORT& lp);
  void set_twin(int32_t a, int32_t b);
  void forget_record_maps(int32_t r);
  void note_change() { ++m_change_counter; }
  void require_netlist() const;
  bool is_in_subtree(int32_t r, int32_t root) const;

  std::vector<RECORD> m_records;
  std::vector<int32_t> m_route_ids;  // append_route's records (kept room)
  NLX_RE_ROUTING_HEADER m_header;
  std::vector<PORT_INFO> m_port_info;
  std::vector<NLX_ATOM_TERM*> m_ports;
  std::vector<uint8_t> m_port_ns;
  boost::unordered_flat_map<const NLX_ATOM_TERM*, int32_t> m_port_of_term;
  ZTL_BOOL_VECTOR m_split;
  std::vector<uint8_t> m_flags;
  boost::unordered_flat_map<int32_t, int32_t> m_twin_overflow;
  boost::unordered_flat_map<int32_t, uint32_t> m_dorlets;
  uint64_t m_unheard_rewrites = 0;
  FREE_LIST_MARKS m_free_marks;
  mutable ROOT_CHAIN_MARKS m_root_marks;
  boost::unordered_flat_map<const NLX_ATOM_OTERM*, int32_t> m_sources;
  boost::unordered_flat_map<const NLX_ATOM_ITERM*, SINK_LIST> m_sinks;
  NLX_ATOM_NETLIST* m_netlist = nullptr;
  std::vector<std::string> m_edits;
  // The names of closed edits: up to twice as many as committed_changes()
  // shows, the oldest half dropped at once when full (a route writes an
  // edit per net: dropping one name per edit moved all the others).
  static constexpr size_t COMMITTED_KEPT = 256;
  std::vector<std::string> m_committed;
  int m_change_counter = 0;
};

// A named edit scope over a routing; closing (destruction) commits.
class NLX_RE_ROUTING_MODIFIER {
public:
  NLX_RE_ROUTING_MODIFIER(NLX_RE_ROUTING& routing, std::string change_name);
  ~NLX_RE_ROUTING_MODIFIER();
  NLX_RE_ROUTING_MODIFIER(const NLX_RE_ROUTING_MODIFIER&) = delete;
  NLX_RE_ROUTING_MODIFIER& operator=(const NLX_RE_ROUTING_MODIFIER&) = delete;

  NLX_RE_ROUTING& routing() { return m_routing; }
  const std::string& change_name() const { return m_name; }
  // Bookkeeping of the edit.
  void mark_as_changed() { m_marked = true; }
  bool is_marked_changed() const { return m_marked; }
  // Record writes made since the scope opened.
  int change_count() const { return m_routing.change_counter() - m_start_counter; }
  bool has_inserted_wires_or_sinks() const { return m_inserted; }

  int32_t insert_source(NLX_ATOM_OTERM* o) { return m_routing.insert_source(o); }
  int32_t insert_sink(int32_t parent, NLX_ATOM_ITERM* i, bool b = false) { return note(m_routing.insert_sink(parent, i, b)); }
  int32_t insert_sink(NLX_ATOM_ITERM* i, int32_t parent, bool b = false) { return note(m_routing.insert_sink(parent, i, b)); }
  int32_t insert_virtual_sink(int32_t parent) { return note(m_routing.insert_virtual_sink(parent)); }
  int32_t insert_virtual_source() { return note(m_routing.insert_virtual_source()); }
  int32_t insert_virtual_connection_as_parent(int32_t r) { return m_routing.insert_virtual_connection_as_parent(r); }
  int32_t insert_wire_as_parent(int32_t r, uint32_t e) { return note(m_routing.insert_wire_as_parent(r, e)); }
  int32_t append_child(int32_t r, uint32_t e) { return note(m_routing.append_child(r, e)); }
  int32_t append_route(int32_t r, std::span<const uint32_t> elements, std::span<const uint32_t> dorlets,
                       NLX_ATOM_ITERM* i)
  {
    return note(m_routing.append_route(r, elements, dorlets, i));
  }
  int32_t insert_chain_above_sink(int32_t r, NLX_ATOM_ITERM* i, std::span<const int32_t> records,
                                  std::vector<int32_t>* made = nullptr)
  {
    return note(m_routing.insert_chain_above_sink(r, i, records, made));
  }
  bool move_tree_under(int32_t p, int32_t s) { return m_routing.move_tree_under(p, s); }
  void erase(NLX_ATOM_NODE* n) { m_routing.erase(n); }
  void erase(NLX_ATOM_ITERM* i) { m_routing.erase(i); }
  void erase(NLX_ATOM_OTERM* o) { m_routing.erase(o); }
  bool erase_record(int32_t r) { return m_routing.erase_record(r); }
  bool erase_leaf(int32_t r) { return m_routing.erase_leaf(r); }
  int32_t replace_source(NLX_ATOM_OTERM* a, NLX_ATOM_OTERM* b) { return m_routing.replace_source(a, b); }
  void set_dorlet_id(int32_t r, uint32_t d) { m_routing.set_dorlet_id(r, d); }
  size_t split_at_all_routing_registers() { return m_routing.split_at_all_routing_registers(); }

private:
  int32_t note(int32_t r)
  {
    if (r >= 0) m_inserted = true;
    return r;
  }
  NLX_RE_ROUTING& m_routing;
  std::string m_name;
  int m_start_counter;
  bool m_marked = false;
  bool m_inserted = false;
};
