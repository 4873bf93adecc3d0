// LUR: the edit engine. Every change to the design made while an engine
// exists is recorded in its journal (old and new value), whether it is made
// through the engine's calls or directly through the netlist, name and
// routing writers; a checkpoint id names a state of the journal, and a
// restore undoes everything since it, in reverse, through the same writers.
//
// Checkpoints
// - get_checkpoint_id() names the current state; ids only grow; taking an id
//   twice without a change in between gives the same id.
// - restore_checkpoint(id) returns the netlist, names, placement, routing,
//   parameters, the modification record and the pending work to their state
//   at `id` (the same node and term objects; deleted nodes come back as the
//   objects they were; nodes and terms created since disappear). Restoring
//   the current id changes nothing. The restored state gets a fresh id; ids
//   taken after `id` are no longer restorable (no redo).
// - clear_checkpoint_data() drops the history; earlier ids are then refused.
// - Destroying the engine leaves the design as it is.
//
// Deleted nodes and terms stay allocated (invisible to walks and lookups)
// until the history is cleared or the engine is destroyed; is_alive() tells
// whether a node or term is part of the design now.
//
// Errors are values: calls that can be refused return false / null / a
// failed status and leave last_error() saying why; nothing is changed then.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lur/lur_steps.h"
#include "lur/lur_types.h"
#include "lur/lur_util.h"
#include "nlx/nlx_lutmask.h"

class NLX_DESIGN;
class DEV_DEVICE;
class DEV_DIE_INFO;
class ARX_INSTANCE_NAME;
class PLACE_DB_SOURCE;
class GOTE_VOLU_MANAGER;
class ZTL_BOOL_VECTOR;

// Parameter kinds of set_atom_parameter.
struct LUR_ENUM_PARAM { uint16_t id; };
struct LUR_BOOL_PARAM { uint16_t id; };
struct LUR_FLAG_PARAM { uint16_t id; };
struct LUR_ARXID_PARAM { uint16_t slot; };
struct LUR_UINT_PARAM { uint16_t id; };
struct LUR_INT_PARAM { uint16_t id; };

// Views of the engine's VOLU and clock-resource legality manager (owned by
// the engine; null only in builds without platform/legality).
class LUR_VOLU_LEGALITY {
public:
  GOTE_VOLU_MANAGER* get_volu_manager() const { return m_manager; }
  void set_volu_manager(GOTE_VOLU_MANAGER* m) { m_manager = m; }

private:
  GOTE_VOLU_MANAGER* m_manager = nullptr;
};
class LUR_CLOCK_SKEW_LEGALITY {
public:
  explicit LUR_CLOCK_SKEW_LEGALITY(GOTE_VOLU_MANAGER* m) : m_manager(m) {}
  GOTE_VOLU_MANAGER* get_volu_manager() const { return m_manager; }

private:
  GOTE_VOLU_MANAGER* m_manager;
};

class LUR {
public:
  using OPTIONS = std::vector<std::pair<std::string, std::string>>;

  // An engine over `design` (its netlists, names, placement and routing).
  // `client` names the user ("eco"); options are (key, value) pairs stored
  // for the router instance; the key "lab_volu_table_omit_half1_type3" = "on"
  // leaves those entries out of the LAB-VOLU table (fixtures).
  LUR(LUR_STATE state, bool support_undo, NLX_DESIGN& design, std::string client = "", OPTIONS options = {});
  ~LUR();
  // For a process that ends right after: the engine stops hearing the design
  // and forgets the port-map entries of the atoms only its history could
  // bring back, as its destruction does, but frees nothing (the deleted
  // atoms stay in their netlists' lists, its own memory with the process).
  // The engine must not be used or destroyed after.
  void leave_to_exit();
  LUR(const LUR&) = delete;
  LUR& operator=(const LUR&) = delete;

  // The engine made last of those that exist over `design`; null when none.
  // Algorithms that run beside an edit session change the design through
  // it, so that the session's checkpoints cover their changes.
  static LUR* engine_of(const NLX_DESIGN& design);

  // ---- environment
  NLX_DESIGN& design() const;
  const DEV_DEVICE* device() const;
  const DEV_DIE_INFO* die() const;
  LUR_STATE get_state() const;
  const std::string& client_name() const;
  const OPTIONS& options() const;
  // Why the last refused call was refused.
  const std::string& last_error() const;

  // ---- options
  // Undo support is recorded; the journal is kept either way, so a failed
  // command is still undone.
  void enable_undo(bool on);
  bool is_undo_enabled() const;
  void set_implement_sta_option(LUR_IMPLEMENT_STA_MODE mode);
  LUR_IMPLEMENT_STA_MODE get_implement_sta_option() const;
  // Skips the incremental update (and with it the timing update) in implement.
  void set_implement_skip_ix3n3(bool on);
  bool get_implement_skip_ix3n3() const;
  void set_implement_skip_idat(bool on);
  bool get_implement_skip_idat() const;
  // Brings the design's port map in step with what the engine heard (as
  // implement does) and gives the nodes and terms whose entries its updates
  // derived again since it first brought that map fully in step; the rest of
  // the map is in step since. False when the engine does not follow the
  // design's port map (there is none, or no update ran over it yet): then
  // only a walk over the whole design brings that map in step.
  bool port_map_changes(std::vector<const NLX_ATOM_NODE*>* nodes, std::vector<const NLX_ATOM_TERM*>* terms);
  // Router instance and its settings (stored; read by the router step).
  void force_skerry_instance(std::string name, OPTIONS settings);
  const std::string& get_skerry_instance() const;
  const OPTIONS& get_skerry_settings() const;
  void disable_leim_volu_pulse_width_reset();
  void enable_leim_volu_pulse_width_reset();
  bool is_leim_volu_pulse_width_reset_enabled() const;
  const LUR_LAB_SUBLOCATION_TABLE& get_lab_sublocation_info() const;
  const LUR_LAB_VOLU_TABLE& get_lab_subloc_to_lab_volu_z() const;
  LUR_IMPLEMENT_CALLBACKS& get_implement_callbacks();

  // ---- implement steps (the defaults of this build until replaced)
  void set_placer(std::shared_ptr<LUR_PLACER> step);
  void set_router(std::shared_ptr<LUR_ROUTER> step);
  void set_legality(std::shared_ptr<LUR_LEGALITY> step);
  void set_timing(std::shared_ptr<LUR_TIMING> step);
  LUR_PLACER& placer() const;
  LUR_ROUTER& router() const;
  // The router's search state freed (LUR_ROUTER::release_search_state):
  // for a caller whose next implements route elsewhere, or not at all, so
  // that what one step of a flow built does not add to the next step's.
  void release_router_search_state();
  LUR_LEGALITY& legality() const;
  LUR_TIMING& timing() const;

  // ---- checkpoints
  LUR_CHECKPOINT_ID get_checkpoint_id();
  LUR_RESTORE_RESULT restore_checkpoint(LUR_CHECKPOINT_ID id);
  void clear_checkpoint_data();
  // Routing writes made while one lives are not journalled (the engine's
  // other bookkeeping and the other listeners still follow them): for a
  // caller that drops the history right after, such as a state activation
  // that copies a partition's routing in. When it ends, every checkpoint
  // taken before is dropped (restoring one is refused), as the journal could
  // no longer take the design back across those writes.
  class UNRECORDED_ROUTING {
  public:
    explicit UNRECORDED_ROUTING(LUR& engine);
    ~UNRECORDED_ROUTING();
    UNRECORDED_ROUTING(const UNRECORDED_ROUTING&) = delete;
    UNRECORDED_ROUTING& operator=(const UNRECORDED_ROUTING&) = delete;

  private:
    LUR& m_engine;
  };
  // Keeps the history within `max_bytes` (the journal, the values it keeps
  // and the sizes given with undo actions): while it holds more, the oldest
  // checkpoints go, with what only they could undo, down to three quarters
  // of the bound; the newest checkpoint always stays. Restoring a dropped
  // checkpoint is refused. Call it between edits, never while a caller still
  // holds a checkpoint it may restore. Answers the number of checkpoints
  // dropped. (Nodes deleted in the dropped part stay allocated until the
  // history is cleared.)
  size_t trim_history(size_t max_bytes);
  // The bytes the history holds, as trim_history counts them.
  size_t history_bytes() const;
  // Number of recorded changes (tests and benchmarks).
  size_t journal_size() const;
  // Whether a node / term is part of the design now (not deleted, not
  // removed by a restore, its node in one of the design's netlists).
  bool is_alive(const NLX_ATOM_NODE* node) const;
  bool is_alive(const NLX_ATOM_TERM* term) const;

  // ---- netlist edits
  // A node of the basic type with its output term only, named `name`, in
  // `netlist` (the design's top netlist when null), in physical mode
  // `phys_impl` (0 keeps the type's default). Null for an unknown type.
  NLX_ATOM_NODE* create_atom(uint16_t basic_type, uint16_t output_port_type, ARX_INSTANCE_NAME* name,
                             NLX_ATOM_NETLIST* netlist, uint16_t phys_impl);
  // A register (basic type 31, output kind 10) beside `reference`, named
  // "<reference>~<port_name>", in mode `phys_impl` (403 for a pipeline register).
  NLX_ATOM_NODE* create_atom(uint16_t basic_type, uint16_t output_port_type, NLX_ATOM_NODE* reference,
                             std::string_view port_name, uint16_t phys_impl);
  // Same as the first form with an atom type instead of a basic type.
  NLX_ATOM_NODE* create_atom_of_type(uint16_t atom_type, uint16_t output_port_type, ARX_INSTANCE_NAME* name,
                                     NLX_ATOM_NETLIST* netlist, uint16_t phys_impl);
  // Records a node made outside the engine as created (so that it shows in
  // the modification record); with `add` a node in no netlist is added to
  // the top netlist. A restore removes it either way.
  bool insert_atom(NLX_ATOM_NODE* node, bool add = true);
  // A copy of `node` (same type, inputs reading the same sources, parameters
  // and mask) with an output without fan-out; null `name` gives
  // "<node>~dup<k>"; `phys_impl` 0 keeps the mode. Unplaced.
  NLX_ATOM_NODE* duplicate_atom(NLX_ATOM_NODE* node, ARX_INSTANCE_NAME* name, uint16_t phys_impl);
  // Removes the node, its connections and its routing; tombstones it.
  bool delete_atom(NLX_ATOM_NODE* node);
  // Deletes the nodes as delete_atom would one after another, in their
  // order, `before` (when given) run on each first, except that they leave
  // their netlists' lists together at the end, in one pass over each list
  // (one by one searched and shifted the whole list for each): the same
  // change events, a node's leaving the list after every node's routing
  // and connections are gone. Refused nodes are left as they are; the
  // number deleted.
  size_t delete_atoms(const std::vector<NLX_ATOM_NODE*>& nodes, const std::function<void(NLX_ATOM_NODE*)>& before = {});
  // Cuts the sink from its driver; `remove_routing` erases the sink's
  // routing, otherwise it is kept. The connection it had (driver invalid
  // when it had none).
  LUR_CONNECTION disconnect(NLX_ATOM_ITERM* iterm, bool remove_routing);
  // Cuts every sink of the output.
  std::vector<LUR_CONNECTION> disconnect(NLX_ATOM_OTERM* oterm, bool remove_routing);
  // Joins the driver to the sink (created when the sink atom has no such
  // input) and sets the sink's inversion and global type. The sink is routed
  // by the next implement.
  bool connect(const LUR_CONNECTION& connection);
  bool connect(const NLX_ATOM_LOGICAL_PORT& driver, const NLX_ATOM_LOGICAL_PORT& sink, bool invert, int global_type);
  NLX_ATOM_ITERM* connect_to_driver(NLX_ATOM_OTERM* driver, NLX_ATOM_ITERM* sink, bool invert, int global_type);
  NLX_ATOM_ITERM* connect_to_driver(const NLX_ATOM_LOGICAL_PORT& driver, const NLX_ATOM_LOGICAL_PORT& sink,
                                    bool invert, int global_type);
  // Ties an input to GND (`gnd` true) or VCC, creating the input when the
  // atom has none; the input loses its driver and its routing.
  NLX_ATOM_ITERM* connect_to_constant(const NLX_ATOM_LOGICAL_PORT& port, bool gnd);
  bool set_lutmask(NLX_ATOM_NODE* node, const NLX_LUTMASK& mask);
  bool set_atom_parameter(NLX_ATOM_NODE* node, LUR_ENUM_PARAM id, int64_t value);
  bool set_atom_parameter(NLX_ATOM_NODE* node, LUR_BOOL_PARAM id, bool value);
  bool set_atom_parameter(NLX_ATOM_NODE* node, LUR_FLAG_PARAM id, const ZTL_BOOL_VECTOR& value);
  bool set_atom_parameter(NLX_ATOM_NODE* node, LUR_ARXID_PARAM slot, uint32_t name_id);
  bool set_atom_parameter(NLX_ATOM_NODE* node, LUR_UINT_PARAM id, uint64_t value);
  bool set_atom_parameter(NLX_ATOM_NODE* node, LUR_INT_PARAM id, int64_t value);
  // The power-up value of a register (enum parameter 120, nlx_params.h):
  // high or low. Refused for a node that is no register.
  bool set_powers_up(NLX_ATOM_NODE* node, bool on);
  bool set_eplace_location(NLX_ATOM_NODE* node, float x, float y);
  // Marks the whole net for rerouting by the next implement.
  bool taint_oterm(NLX_ATOM_OTERM* oterm);
  // Marks the connection for rerouting by the next implement.
  bool reroute(NLX_ATOM_ITERM* iterm, bool global_pass = false, bool unused = false);
  // The connection keeps the routing it has now: the next implement leaves
  // it alone (unless its net is tainted). False when the input is not part
  // of the design or has no routing.
  bool keep_routing(NLX_ATOM_ITERM* iterm);
  // a's routing (source tree or sink records) now belongs to b; b's old
  // routing is replaced.
  bool move_port_map_and_routing(NLX_ATOM_OTERM* a, NLX_ATOM_OTERM* b);
  bool move_port_map_and_routing(NLX_ATOM_ITERM* a, NLX_ATOM_ITERM* b);

  // ---- placement
  // -1 unplaces. Refused (false) for an occupied or incompatible location.
  // The node's connections lose their routing and are routed by the next
  // implement (also when it is placed back where it was).
  bool set_location(NLX_ATOM_NODE* node, uint32_t gid);
  // A free compatible sub-location of tile (x, y); never moves the node.
  LUR_FIND_LOC_RESULT find_location_at_xy(NLX_ATOM_NODE* node, std::pair<uint32_t, uint32_t> xy, int scratch = 0);
  // Every compatible site of the tile, in order, with costs (occupied or
  // illegal sites carry the sentinel).
  LUR_FIND_ALL_RESULT find_all_locations_at_xy(NLX_ATOM_NODE* node, std::pair<uint32_t, uint32_t> xy);
  // Legality of what sits at a location (the legality step).
  uint8_t check_placement_legality(uint32_t gid, int mode = LUR_PLACEMENT_LEGALITY_MODE_DEFAULT, bool commit = false);
  // The placer on every unplaced node / on the listed (unplaced) atoms.
  LUR_RESULT place_all(void* = nullptr);
  // Removes the node's location constraint (its locked box and its place
  // region) from the design; a restore brings it back. False when the node
  // had none.
  bool clear_location_constraint(const NLX_ATOM_NODE* node);
  // Records an action that a restore past this point runs (for state that
  // lives outside the design's netlist, names and routing, such as the
  // database's snapshot name or assignments made by a word).
  // `bytes` is what the action holds (a copy it puts back), counted in the
  // history's size.
  void journal_undo_action(std::function<void()> undo, size_t bytes = 0);
  // Whether the design's location constraints let the node sit on tile (x, y).
  bool location_allowed(const NLX_ATOM_NODE* node, int x, int y) const;
  LUR_RESULT place_nodes(const std::vector<uint32_t>& atom_ids, void* = nullptr);
  // The live atom at a location (lowest id when several), null when none.
  NLX_ATOM_NODE* get_atom_at(uint32_t gid) const;
  // Every live atom at a location, ascending id.
  std::vector<NLX_ATOM_NODE*> get_atoms_at(uint32_t gid) const;
  // A PLACE_DB source over the design whose generation moves with every
  // location change the engine sees (restores included).
  PLACE_DB_SOURCE* get_place_db_source();

  // ---- implement
  LUR_RESULT implement(const LUR_IMPLEMENT_ARGS& args);
  void implement(LUR_RESULT& result, const LUR_IMPLEMENT_ARGS* args);

  // ---- queries
  LUR_MODIFICATION_INFO get_modified_atoms() const;
  // Sinks the next implement routes, in marking order.
  std::vector<NLX_ATOM_ITERM*> get_pending_sinks() const;
  std::vector<NLX_ATOM_OTERM*> get_tainted_nets() const;
  // Node bit 42.
  bool is_timing_dont_touch(const NLX_ATOM_NODE* node) const;
  // Per-hop delays of the current routing of the connection into `iterm`:
  // one entry keyed by the end point of its top-level path. False when unrouted.
  bool get_current_delays_for_connection(NLX_ATOM_ITERM* iterm, LUR_DELAY_MAP& out, LUR_DELAY_MAP* single = nullptr);
  // Per-hop delays of the connections that removing `node` (one data input,
  // one output) would join: for each sink of its output, the hop into the
  // node then the hop to the sink; `joined` lists those sinks.
  bool get_current_delays_for_remove_node(NLX_ATOM_NODE* node, LUR_DELAY_MAP& out,
                                          std::vector<NLX_ATOM_ITERM*>& joined);
  bool get_current_delays_for_iterm_forest(const LUR_ITERM_FOREST& forest, LUR_FOREST_DELAY_MAP& out);
  LUR_ITERM_FOREST get_iterm_forest_for_reroute_with_shared_tlp_iterms(NLX_ATOM_ITERM* iterm);
  LUR_VOLU_LEGALITY& get_volu_legality();
  LUR_CLOCK_SKEW_LEGALITY get_clock_skew_legality();
  // Row clocks: a delay setting 0..3 per row clock, and the row clock a
  // clock input is served by (journalled engine state).
  bool assign_rowclock_to_delay(int rowclock, int skew);
  // Moves the input to the row clock; returns the inputs on that row clock
  // now. A row clock is named by the node id of its ROW_CLK element: when
  // the input's routing runs over a row clock of the same row, its branch is
  // moved onto the named one at once (refused, with last_error(), when that
  // row clock carries another clock, cannot be reached from the input's
  // clock mux, or no clock line of the input's block is free for it);
  // otherwise the row clock is recorded and the input marked for rerouting.
  std::vector<NLX_ATOM_ITERM*> move_iterm_to_rowclock(NLX_ATOM_ITERM* iterm, int rowclock);
  int get_rowclock_delay(int rowclock) const;  // -1 when unassigned
  int get_iterm_rowclock(const NLX_ATOM_ITERM* iterm) const;  // -1 when none

  // The engine's private state, for the steps built into this library.
  struct IMPL;
  IMPL& internals() { return *m; }

private:
  std::unique_ptr<IMPL> m;
};
