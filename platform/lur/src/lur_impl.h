// Private state of the edit engine: the journal, the indexes it keeps in step
// with the design (occupancy, routing-element use), the pending work and the
// modification record.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "arx/arx_names.h"
#include "lur/lur.h"
#include "lur/lur_change_scope.h"
#include "nlx/nlx_constraints.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_listener.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "place_db/place_db.h"

// Kinds of journal entries: one per kind of change reported by the writers,
// plus the engine's own state.
enum class LUR_JK : uint8_t {
  // netlist
  NODE_ATTACHED,
  NODE_UNDELETED,
  NODE_DETACHED,
  NODE_DELETED,
  CONNECTED,
  DISCONNECTED,
  TERM_ATTACHED,
  TERM_DETACHED,
  NODE_FIELD,
  TERM_FIELD,
  PARAMETER,
  ID_CHANGED,
  BOX_PORT,
  // names
  NAME_CREATED,
  NAME_FLAGS,
  NAME_ORIGIN,
  // routing
  RT_RECORD,
  RT_APPEND,
  RT_HEADER,
  RT_PORT_APPEND,
  RT_PORT,
  RT_SPLIT,
  RT_FLAGS,
  RT_TWIN,
  RT_DORLET,
  RT_SOURCE_MAP,
  RT_SINK_INSERTED,
  RT_SINK_ERASED,
  // engine state
  SET_ADD,     // field = LUR_SET
  SET_REMOVE,  // field = LUR_SET, b = the member before it (nullptr: none)
  ROWCLOCK_DELAY,
  ROWCLOCK_ITERM,
  CONSTRAINT_CLEARED,  // i = atom id; the old constraint is constraint_store.back()
  UNDO_ACTION,         // runs undo_actions.back()
};

struct LUR_JOURNAL_ENTRY {
  LUR_JK kind;
  uint8_t field = 0;
  int32_t i = 0;
  void* a = nullptr;
  void* b = nullptr;
  void* c = nullptr;
  std::array<int32_t, 6> v{};
};

// The journal's entries in fixed-size chunks: appending never moves the
// entries already there (a growing vector copied the whole history at each
// doubling, and an edit after a large import journals millions of entries),
// and dropping the oldest entries frees their chunks without moving the rest.
class LUR_JOURNAL {
public:
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  LUR_JOURNAL_ENTRY& operator[](size_t k) { return at(m_first + k); }
  const LUR_JOURNAL_ENTRY& operator[](size_t k) const { return at(m_first + k); }
  LUR_JOURNAL_ENTRY& back() { return (*this)[m_size - 1]; }
  void push_back(const LUR_JOURNAL_ENTRY& e)
  {
    const size_t p = m_first + m_size;
    if (p / CHUNK == m_chunks.size()) m_chunks.push_back(std::make_unique_for_overwrite<LUR_JOURNAL_ENTRY[]>(CHUNK));
    at(p) = e;
    ++m_size;
  }
  void pop_back() { --m_size; }
  // Forgets every entry and frees the chunks.
  void clear()
  {
    m_chunks.clear();
    m_first = m_size = 0;
  }
  // Forgets the first `n` entries.
  void drop_front(size_t n)
  {
    m_first += n;
    m_size -= n;
    const size_t whole = m_first / CHUNK;
    m_chunks.erase(m_chunks.begin(), m_chunks.begin() + std::ptrdiff_t(whole));
    m_first -= whole * CHUNK;
  }

private:
  static constexpr size_t CHUNK = 8192;
  LUR_JOURNAL_ENTRY& at(size_t p) { return m_chunks[p / CHUNK][p % CHUNK]; }
  const LUR_JOURNAL_ENTRY& at(size_t p) const { return m_chunks[p / CHUNK][p % CHUNK]; }
  std::vector<std::unique_ptr<LUR_JOURNAL_ENTRY[]>> m_chunks;
  size_t m_first = 0;  // the first entry's place in the first chunk
  size_t m_size = 0;
};

// An ordered list with O(1) membership, whose every change is journalled.
// A list linked through its membership table, so that taking out any member
// costs the same whatever its place (an edit that deletes thousands of atoms
// takes each of their terms out of lists of a whole design): a member taken
// out is put back by the journal right after the member that was before it,
// which is there again then, since every later change is undone first.
class LUR_ORDERED_SET {
public:
  bool contains(const void* x) const { return m_links.contains(const_cast<void*>(x)); }
  size_t size() const { return m_links.size(); }
  // Appends `x` (not a member yet).
  void push_back(void* x);
  // Takes the last member `x` out again.
  void pop_back(void* x);
  // Takes out member `x`; the member that was before it (nullptr: none).
  void* remove(void* x);
  // Puts `x` back right after `before` (nullptr: at the front).
  void insert_after(void* before, void* x);
  // Takes out every member `drop` holds (not journalled).
  void erase_if(const std::function<bool(void*)>& drop);
  // The members in order (valid until the next change).
  const std::vector<void*>& items() const;

private:
  struct LINK {
    void* prev = nullptr;
    void* next = nullptr;
  };
  boost::unordered_flat_map<void*, LINK> m_links;
  void* m_head = nullptr;
  void* m_tail = nullptr;
  mutable std::vector<void*> m_items;  // the members in order while m_items_valid
  mutable bool m_items_valid = true;
};

// The engine's journalled lists.
enum LUR_SET : uint8_t {
  LUR_SET_PENDING = 0,  // sinks the next implement routes
  LUR_SET_TAINTED,      // nets the next implement reroutes whole
  LUR_SET_CHANGED,      // nodes created or changed
  LUR_SET_CREATED,      // nodes created
  LUR_SET_MOVED,        // nodes whose location changed
  LUR_SET_COUNT,
};

struct LUR_ELEMENT_USE {
  bool enabled = false;
  std::vector<uint16_t> count;    // per routing node id
  std::vector<uint32_t> dirty;    // nodes whose count went to or from 0
  std::vector<uint8_t> is_dirty;  // per node
};

// Routing record ids, each held once, in the order first added: a mark per
// record id (the routing's ids are dense) instead of a hash set, since a
// large edit (a partition's routing copied in) writes every record it adds.
class LUR_RECORD_ID_SET {
public:
  void insert(int32_t id)
  {
    if (id < 0) return;
    const size_t i = size_t(id);
    if (i >= m_marked.size()) m_marked.resize(std::max(i + 1, m_marked.size() * 2), 0);
    if (m_marked[i]) return;
    m_marked[i] = 1;
    m_ids.push_back(id);
  }
  bool contains(int32_t id) const { return id >= 0 && size_t(id) < m_marked.size() && m_marked[size_t(id)]; }
  size_t size() const { return m_ids.size(); }
  std::vector<int32_t>::const_iterator begin() const { return m_ids.begin(); }
  std::vector<int32_t>::const_iterator end() const { return m_ids.end(); }
  void clear()
  {
    for (int32_t id : m_ids) m_marked[size_t(id)] = 0;
    m_ids.clear();
  }

private:
  std::vector<int32_t> m_ids;
  std::vector<uint8_t> m_marked;
};

class LUR_PLACE_SOURCE;

// The atoms on each location, in the order they came: the first one in a
// map of plain values, the others (few locations hold more than one) in a
// second map. The engine's end then frees a large design's index without
// visiting its entries one by one.
class LUR_OCCUPANCY {
public:
  void add(uint32_t gid, NLX_ATOM_NODE* n)
  {
    if (!m_first.try_emplace(gid, n).second) m_more[gid].push_back(n);
  }
  // Takes `n` off `gid` (nothing when it is not there); the others keep
  // their order. False when no atom is on `gid`.
  bool remove(uint32_t gid, NLX_ATOM_NODE* n)
  {
    const auto it = m_first.find(gid);
    if (it == m_first.end()) return false;
    const auto more = m_more.find(gid);
    if (it->second == n) {
      if (more == m_more.end()) {
        m_first.erase(it);
        return true;
      }
      it->second = more->second.front();
      more->second.erase(more->second.begin());
    } else {
      if (more == m_more.end()) return true;
      const auto p = std::find(more->second.begin(), more->second.end(), n);
      if (p == more->second.end()) return true;
      more->second.erase(p);
    }
    if (more->second.empty()) m_more.erase(more);
    return true;
  }
  void clear()
  {
    m_first.clear();
    m_more.clear();
  }
  // Calls f with every atom on `gid`, in order.
  template <class F>
  void for_each_at(uint32_t gid, F&& f) const
  {
    const auto it = m_first.find(gid);
    if (it == m_first.end()) return;
    f(it->second);
    if (const auto more = m_more.find(gid); more != m_more.end())
      for (NLX_ATOM_NODE* n : more->second) f(n);
  }

private:
  boost::unordered_flat_map<uint32_t, NLX_ATOM_NODE*> m_first;
  boost::unordered_flat_map<uint32_t, std::vector<NLX_ATOM_NODE*>> m_more;
};

struct LUR::IMPL {
  IMPL(LUR& owner, LUR_STATE state, bool undo, NLX_DESIGN& design, std::string client, LUR::OPTIONS options);
  ~IMPL();

  LUR& owner;
  LUR_STATE state;
  bool undo_enabled;
  NLX_DESIGN& design;
  std::string client;
  LUR::OPTIONS options;
  const DEV_DEVICE* device = nullptr;
  const DEV_DIE_INFO* die = nullptr;
  std::string error;
  std::string site_refusal;  // see lur_last_site_refusal
  std::string failed_rule;   // see lur_failed_rule

  // options
  LUR_IMPLEMENT_STA_MODE sta_mode = LUR_STA_PERFORM_ANALYSIS_ONLY;
  bool skip_ix3n3 = false;
  bool skip_idat = false;
  std::string skerry_instance = "eco";
  LUR::OPTIONS skerry_settings;
  bool leim_volu_reset = true;
  LUR_LAB_SUBLOCATION_TABLE lab_sublocs;
  LUR_LAB_VOLU_TABLE lab_volu;
  LUR_IMPLEMENT_CALLBACKS callbacks;
  LUR_VOLU_LEGALITY volu_legality;
  std::shared_ptr<GOTE_VOLU_MANAGER> volu_manager;  // owned; exposed through volu_legality

  // steps
  std::shared_ptr<LUR_PLACER> placer;
  std::shared_ptr<LUR_ROUTER> router;
  std::shared_ptr<LUR_LEGALITY> legality;
  std::shared_ptr<LUR_TIMING> timing;
  NLX_CHANGE_LISTENER* step_nlx = nullptr;      // the timing step's listeners
  NLX_RE_ROUTING_LISTENER* step_rt = nullptr;

  // ---- journal
  LUR_JOURNAL journal;
  std::vector<NLX_PARAM> param_store;
  std::vector<std::string> text_store;
  std::vector<NLX_LOCATION_CONSTRAINT> constraint_store;
  std::vector<std::function<void()>> undo_actions;
  std::vector<size_t> undo_action_bytes;  // the size given with each undo action
  std::vector<std::pair<LUR_CHECKPOINT_ID, size_t>> marks;  // (id, journal size), ids ascending
  LUR_CHECKPOINT_ID next_id = 1;
  LUR_CHECKPOINT_ID cleared_below = 0;  // ids below this were dropped by a clear
  LUR_CHECKPOINT_ID trimmed_below = 0;  // ids below this were dropped to bound the history
  LUR_CHECKPOINT_ID sealed_below = 0;   // ids below this were dropped after unrecorded routing writes
  int routing_unrecorded = 0;           // open UNRECORDED_ROUTING scopes
  int replaying = 0;
  NLX_ATOM_NODE* undeleting = nullptr;
  NLX_ATOM_ID first_new_id = 0;
  // Objects a restore took out of the design that nobody else owns; freed
  // when the history is cleared or the engine goes.
  std::vector<NLX_ATOM_NODE*> orphans;
  std::vector<std::unique_ptr<ARX_INSTANCE_NAME>> orphan_names;

  // ---- engine state (journalled)
  LUR_ORDERED_SET sets[LUR_SET_COUNT];
  boost::unordered_flat_map<const NLX_ATOM_ITERM*, int> iterm_rowclock;

  // ---- indexes kept in step with the design (not journalled: they follow
  // the writers during replay too)
  LUR_OCCUPANCY occupancy;
  uint64_t location_generation = 1;
  // Placeable nodes of the design without a location.
  boost::unordered_flat_set<NLX_ATOM_NODE*> unplaced;
  LUR_ELEMENT_USE element_use;
  std::unique_ptr<LUR_PLACE_SOURCE> place_source;
  const NLX_ATOM_NETLIST* last_owned = nullptr;
  // The port map's share of the changes heard since its last update: nodes
  // whose terms may map differently now (placement, terms, membership) and
  // terms that left their node. The next update (implement, restore) derives
  // exactly these again, once the engine has brought that port map fully in
  // step (`port_map_in_step`, compared by address only).
  boost::unordered_flat_set<NLX_ATOM_NODE*> port_map_nodes;
  boost::unordered_flat_set<NLX_ATOM_TERM*> port_map_terms;
  // Boxes whose every node inside went into port_map_nodes, with the
  // placement generation at which that was last known to hold: a box
  // touched again is walked only when a node entered it since that the
  // notes may lack (port_map_touch). Cleared with the notes.
  boost::unordered_flat_map<const NLX_ATOM_NODE*, uint64_t> port_map_boxes;
  const void* port_map_in_step = nullptr;
  // What those updates derived again since the engine brought the map fully
  // in step (`LUR::port_map_changes`: the commit checks these).
  boost::unordered_flat_set<const NLX_ATOM_NODE*> port_map_changed_nodes;
  boost::unordered_flat_set<const NLX_ATOM_TERM*> port_map_changed_terms;
  // Likewise for the clock-resource manager: nodes whose global use may
  // differ, or everything (hierarchy changed).
  boost::unordered_flat_set<const NLX_ATOM_NODE*> clock_use_nodes;
  bool clock_use_all = false;
  // And the routing records written and the drivers whose source record was
  // set, for the sectors it keeps per clock tree.
  LUR_RECORD_ID_SET clock_routing_records;
  boost::unordered_flat_set<const NLX_ATOM_OTERM*> clock_routing_sources;
  uint32_t dup_counter = 0;
  // Deletions held (lur_hold_deletions): the nodes cut out, in their order.
  int deletions_held = 0;
  std::vector<NLX_ATOM_NODE*> held_deletions;
  boost::unordered_flat_set<const NLX_ATOM_NODE*> held_deleted;

  // ---- helpers
  bool fail(std::string text)
  {
    error = std::move(text);
    return false;
  }
  bool owns(const NLX_ATOM_NETLIST* nl);
  bool owns_node(const NLX_ATOM_NODE* n) { return owns(n->get_parent_netlist()); }
  bool in_design(const NLX_ATOM_NODE* n);  // attached to one of the design's netlists, not deleted
  // The held deletions' nodes leave their netlists' lists; the number.
  size_t take_held_deletions();
  bool recording() const { return replaying == 0; }
  bool recording_routing() const { return replaying == 0 && routing_unrecorded == 0; }
  void push(const LUR_JOURNAL_ENTRY& e) { journal.push_back(e); }
  void undo_entry(LUR_JOURNAL_ENTRY& e);
  void undo_to(size_t pos);
  void clear_history();
  void free_orphans();
  // The bytes one journal entry holds with what it keeps in the stores (the
  // counters say which store item is the entry's, counted from the front).
  struct STORE_COUNTS {
    size_t params = 0, texts = 0, constraints = 0, actions = 0;
  };
  size_t entry_bytes(const LUR_JOURNAL_ENTRY& e, STORE_COUNTS& used) const;
  // Forgets the journal before `pos` (which is a mark's position).
  void drop_history_before(size_t pos);
  void build_occupancy();
  void occ_add(uint32_t gid, NLX_ATOM_NODE* n);
  void occ_remove(uint32_t gid, NLX_ATOM_NODE* n);
  // Keeps `unplaced` in step: `present` = the node is in the design now.
  void track_unplaced(NLX_ATOM_NODE* n, bool present);
  // Notes a node for the port map (with the nodes inside it, for a box), for
  // the clock-resource manager, or for both.
  void port_map_touch(NLX_ATOM_NODE* n);
  // Whether every node inside `box` is among port_map_nodes still, as it
  // was at placement generation `since` (port_map_boxes).
  bool port_map_box_noted(const NLX_ATOM_NODE* box, uint64_t since) const;
  void clock_use_touch(const NLX_ATOM_NODE* n);
  void touch(NLX_ATOM_NODE* n);
  // Makes the indexes built on the design forget nodes about to be freed.
  void forget_nodes(const boost::unordered_flat_set<const NLX_ATOM_NODE*>& doomed);
  // Nodes only the history can bring back: freed by a clear or the engine's end.
  boost::unordered_flat_set<const NLX_ATOM_NODE*> doomed_nodes() const;
  void element_use_enable();
  void element_use_change(int32_t element_word, int delta);

  // journalled engine state
  void set_add(LUR_SET which, void* x);
  void set_remove(LUR_SET which, void* x);
  template <class T>
  std::vector<T*> set_items(LUR_SET which) const
  {
    std::vector<T*> out;
    out.reserve(sets[which].size());
    for (void* p : sets[which].items()) out.push_back(static_cast<T*>(p));
    return out;
  }
  void note_changed(NLX_ATOM_NODE* n);
  void note_created(NLX_ATOM_NODE* n);
  void note_moved(NLX_ATOM_NODE* n);
  void mark_pending(NLX_ATOM_ITERM* t);
  void unmark_pending(NLX_ATOM_ITERM* t);
  void mark_node_connections(NLX_ATOM_NODE* n);
  // Whether routing records use the wire `gid` beyond those that moving
  // `node` rips up (a register in the routing may not take such a wire).
  bool routing_uses_beyond_node(uint32_t gid, NLX_ATOM_NODE* node);
  void set_rowclock_delay(int rowclock, int value);
  void set_iterm_rowclock(const NLX_ATOM_ITERM* t, int rowclock);

  // netlist access
  NLX_ATOM_NODE* find_atom(NLX_ATOM_ID id) const;
  NLX_ATOM_ITERM* find_iterm(const NLX_ATOM_LOGICAL_PORT& p) const;
  NLX_ATOM_OTERM* find_oterm(const NLX_ATOM_LOGICAL_PORT& p) const;
  std::vector<NLX_ATOM_NETLIST*> netlists() const { return design.all_netlists(); }
  bool check_node(const NLX_ATOM_NODE* n, const char* what);
  // A node's routing and connections removed, as its deletion removes them.
  // An input of a node in `going` (nodes deleted with this one) is not
  // marked as having lost its driver: its place goes to `unmarked`, and the
  // caller marks it only if its node stays after all.
  void cut_out(NLX_ATOM_NODE* node, const boost::unordered_flat_set<const NLX_ATOM_NODE*>* going = nullptr,
               std::vector<std::pair<NLX_ATOM_ITERM*, const NLX_ATOM_OTERM*>>* unmarked = nullptr);
  bool check_modifiable(const NLX_ATOM_NODE* n);
  void rip_up_node_routing(NLX_ATOM_NODE* n);

  // ---- change events (from the listener hub)
  void ev_node_attached(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n, size_t pos, long bb);
  void ev_node_detached(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n, size_t pos, long bb);
  void ev_node_deleted(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n);
  void ev_node_undeleted(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n);
  void ev_connected(NLX_ATOM_ITERM* i, NLX_ATOM_OTERM* o, NLX_ATOM_ITERM* next);
  void ev_disconnected(NLX_ATOM_ITERM* i, NLX_ATOM_OTERM* o, NLX_ATOM_ITERM* next);
  void ev_term_attached(NLX_ATOM_TERM* t, size_t slot);
  void ev_term_detached(NLX_ATOM_TERM* t, size_t slot);
  void ev_node_field(NLX_ATOM_NODE* n, NLX_NODE_FIELD f, uint64_t old, uint64_t now);
  void ev_term_field(NLX_ATOM_TERM* t, NLX_TERM_FIELD f, uint64_t old, uint64_t now);
  void ev_parameter(NLX_ATOM_NODE* n, const NLX_PARAM* old, const NLX_PARAM* now);
  void ev_id_changed(NLX_ATOM_NODE* n, NLX_ATOM_ID old, NLX_ATOM_ID now);
  void ev_box_port(NLX_ATOM_NODE* box, const std::string& name, NLX_ATOM_ITERM* old_i, NLX_ATOM_OTERM* old_o);
  void ev_name_created(ARX_INSTANCE_NAME* n);
  void ev_name_flags(ARX_INSTANCE_NAME* n, uint32_t old);
  void ev_name_origin(ARX_INSTANCE_NAME* n, ARX_INSTANCE_NAME* old);
  void ev_name_interface(ARX_INSTANCE_NAME* n, const ARX_INTERFACE_DESCRIPTION& old);
  void ev_record_written(NLX_RE_ROUTING* rt, int32_t id, const NLX_RE_ROUTING_RECORD& old,
                         const NLX_RE_ROUTING_RECORD& now);
  void ev_record_appended(NLX_RE_ROUTING* rt, int32_t id);
  void ev_header(NLX_RE_ROUTING* rt, const NLX_RE_ROUTING_HEADER& old);
  void ev_port_appended(NLX_RE_ROUTING* rt, int32_t pid);
  void ev_port_written(NLX_RE_ROUTING* rt, int32_t pid, const NLX_RE_ROUTING_PORT_INFO& old);
  void ev_split(NLX_RE_ROUTING* rt, int32_t id, bool old);
  void ev_flags(NLX_RE_ROUTING* rt, int32_t id, uint8_t old);
  void ev_twin(NLX_RE_ROUTING* rt, int32_t id, std::optional<int32_t> old);
  void ev_dorlet(NLX_RE_ROUTING* rt, int32_t id, uint32_t old);
  void ev_source_map(NLX_RE_ROUTING* rt, const NLX_ATOM_OTERM* o, int32_t old);
  void ev_sink_inserted(NLX_RE_ROUTING* rt, const NLX_ATOM_ITERM* i, size_t pos, int32_t id);
  void ev_sink_erased(NLX_RE_ROUTING* rt, const NLX_ATOM_ITERM* i, size_t pos, int32_t id);
};

// Calls f with the node and, for a box, with every node inside it.
template <class F>
void lur_for_node_and_inside(const NLX_ATOM_NODE* n, F&& f, size_t depth = 0)
{
  f(n);
  if (depth > 256 || !n->is_box()) return;
  if (const NLX_ATOM_NETLIST* child = n->get_child_netlist())
    for (const NLX_ATOM_NODE* c : child->raw_nodes()) lur_for_node_and_inside(c, f, depth + 1);
}

// Registers an engine with the process-wide listener hub (installed in the
// netlist, routing and name listener slots while any engine exists; the
// listeners found there are called after the engines).
void lur_hub_register(LUR::IMPL* engine);
void lur_hub_register(LUR_CHANGE_SCOPE* scope);
void lur_hub_unregister(LUR_CHANGE_SCOPE* scope);
// The workings of an engine that exists (null for none).
LUR::IMPL* lur_hub_impl_of(const LUR& engine);
void lur_hub_unregister(LUR::IMPL* engine);

// Services of the legality engines (platform/legality) for the legality
// step; when that library is not in the build they are never called (and
// lur_make_volu_manager gives null).
struct LAB_ATOM;
// "" when the ALE `slot` (0..9) of a LAB assignment is legal for the ALE
// engine; otherwise why not.
std::string lur_ale_legal(LUR& engine, const std::vector<LAB_ATOM>& lab_atoms, int slot);
// Clock-region legality of the global inputs of the nodes (status 0 on
// failure); `commit` records the signal use in the engine's manager.
LUR_STEP_OUTCOME lur_check_clocks(LUR& engine, const std::vector<NLX_ATOM_NODE*>& nodes, bool commit);
// Whether the node's global inputs allow it at `gid`.
bool lur_site_clocks_ok(LUR& engine, const NLX_ATOM_NODE* node, uint32_t gid);
// The engine's clock-resource manager, which learns from the engine what
// changed.
// Places pipeline registers in the routing (mode 403) on free wires that can
// hold one, between their data driver and their sinks (lur_place_volu.cpp).
LUR_STEP_OUTCOME lur_place_routing_registers(LUR& engine, const std::vector<NLX_ATOM_NODE*>& nodes);
std::shared_ptr<GOTE_VOLU_MANAGER> lur_make_volu_manager(LUR::IMPL& engine);
void lur_volu_manager_forget(LUR::IMPL& engine, const boost::unordered_flat_set<const NLX_ATOM_NODE*>& doomed);

// The incremental update of the port map (platform/x3n3): the entries of
// the nodes and terms the engine noted since the last update, and of
// `nodes`, follow their placement; the first update of an engine on a port
// map brings the whole map in step. Implement runs it (unless skipped), and
// so does every restore. No effect when that library is not in the build or
// has no bundle for the design; the notes are dropped either way.
bool lur_port_map_update(LUR::IMPL& engine, const std::vector<NLX_ATOM_NODE*>& nodes);
// Drops the entries of the terms of nodes about to be freed (and of the
// nodes inside them) and forgets the notes about them.
void lur_port_map_forget(LUR::IMPL& engine, const boost::unordered_flat_set<const NLX_ATOM_NODE*>& doomed);

// The site element kind of a location (place block or routing element), 0
// when it names nothing.
uint16_t lur_location_element(const DEV_DIE_INFO* die, uint32_t gid);
