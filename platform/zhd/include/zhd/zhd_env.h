// The fitter environment: the design built in memory from a snapshot of the
// open project's current revision, with its device made current, its
// placement attached to PLACE_DB and its design root (ZHD_ROOT) filled.
// TREN_ENV::get_env() is non-null exactly while such a design exists.
//
// The operations at the end are what the shell's design commands run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zhd/zdb_path_sys.h"
#include "zhd/zhd_enum_sys.h"
#include "zhd/zhd_project.h"

class DEV_DEVICE;
class HEVX_BUNDLE;
class BRV_ENV;
class KEM_NETLIST;
class KEM_TIMING_MODEL;
class TREN_DEVICE;
struct TIMING_CONSTRAINTS;
class NLX_ATOM_ITERM;
class NLX_ATOM_NETLIST;
class NLX_ATOM_NODE;
class NLX_ATOM_TERM;
class NLX_DESIGN;
class NLX_RE_ROUTING;
struct NLX_LOCATION_CONSTRAINT;
class ZHD_ASSIGNMENT_STORE;
class TREN_ENV;

// The design side of the environment: atoms by id and the design cookie.
class TREN_DESIGN {
public:
  explicit TREN_DESIGN(TREN_ENV* env) : m_env(env) {}
  // The highest atom id of the design's netlists (0 when empty).
  uint32_t get_max_atom_id(bool = false) const;
  // An atom of any netlist of the design by id; null when none.
  NLX_ATOM_NODE* get_nlx_atom_node(uint32_t id) const;
  bool knows_atom(uint32_t id) const { return get_nlx_atom_node(id) != nullptr; }
  // A number that tells designs apart in the flows' logs: fixed for the
  // life of the environment.
  uint64_t get_cookie() const { return m_cookie; }
  void set_post_fit_atom_bit_info();
  // The location constraint of an atom (null when none) and its removal.
  // While an edit engine exists, remove constraints through it
  // (LUR::clear_location_constraint), so that a restore brings them back.
  const NLX_LOCATION_CONSTRAINT* get_atom_location_constraint(uint32_t id) const;
  bool clear_atom_constraints(const NLX_ATOM_NODE* node);

private:
  friend struct ZHD_ENV_BUILDER;
  TREN_ENV* m_env;
  uint64_t m_cookie = 0;
};

// The timing utility of the environment: the timing netlist of the loaded
// design, built with the clocks of the revision's assignments
// (zhd_timing_constraints). It lives until delete_wiv_utility_completely()
// or until the design is dropped.
class TREN_WIV_UTILITY {
public:
  explicit TREN_WIV_UTILITY(KEM_NETLIST* kem) : m_kem(kem) {}
  KEM_NETLIST* get_kem_netlist() const { return m_kem; }
  // Brings the analysis up to date with the design, changes that no hook
  // reported included (everything is derived again).
  void perform_quick_timing_analysis(bool = false);
  // Worst setup slack (ps) at an input term; 0 when there is no data.
  int32_t get_setup_slack(const NLX_ATOM_ITERM* iterm) const;
  // Whether the retimer made this utility (TREN_WIV_RETIMER_MODE), and the
  // names of the timing models it was made for (their corners).
  bool is_retimer_mode() const { return m_retimer_mode; }
  const std::vector<std::string>& get_timing_model_names() const { return m_models; }

private:
  friend class TREN_ENV;
  KEM_NETLIST* m_kem;
  bool m_retimer_mode = false;
  std::vector<std::string> m_models;
};

// A recorded call of an environment member whose engine is not in this
// build (incremental updates) or that the tests follow (timing).
struct TREN_ENV_CALL {
  std::string name;
  std::string args;
  bool operator==(const TREN_ENV_CALL&) const = default;
};

class TREN_ENV {
public:
  // The environment of the loaded design; null when none is built.
  static TREN_ENV* get_env();

  ~TREN_ENV();
  TREN_ENV(const TREN_ENV&) = delete;
  TREN_ENV& operator=(const TREN_ENV&) = delete;

  NLX_DESIGN& get_nlx_design() { return *m_design; }
  const NLX_DESIGN& get_nlx_design() const { return *m_design; }
  NLX_ATOM_NETLIST* get_atom_netlist() const;
  // The chip routing (routing records of the top netlist).
  NLX_RE_ROUTING* get_routing() const;
  TREN_DESIGN* get_design() { return &m_tren_design; }
  // The device's fitter view and the device itself (null for a design
  // without a device).
  const TREN_DEVICE* get_device() const { return m_tren_device.get(); }
  const DEV_DEVICE* get_dev_device() const { return m_device; }
  int get_base_family_code() const;
  int get_internal_family_code() const;
  // The project revision the design was built from, and its database root.
  const std::string& get_revision() const { return m_revision; }
  const std::string& get_database_folder() const { return m_database_folder; }
  // The snapshot the design was built from (the current snapshot is
  // ZHD_ROOT's, which relabelling may change).
  ZHD_SNAPSHOT get_loaded_snapshot() const { return m_loaded; }
  bool is_eco() const { return m_eco; }
  bool is_recompile() const { return m_recompile; }

  // ---- timing and incremental updates
  // The timing utility, made when missing: the timing netlist of the design
  // with the revision's clocks (request type, invoke mode and timing models
  // are recorded; one analysis serves them all). Null, with the reason in
  // last_error(), when a clock assignment does not read or the timing
  // engine refuses the constraints.
  TREN_WIV_UTILITY* get_wiv_utility_or_create_if_necessary(int request_type = 0, int invoke_mode = 2,
                                                           int timing_models = 5);
  // The same for a list of timing models (timing models 5 when empty): the
  // analysis is taken at the first model's corner. Within a retimer-mode
  // scope an existing utility that is not the retimer's is made anew.
  TREN_WIV_UTILITY* get_wiv_utility_or_create_if_necessary(int request_type, int invoke_mode,
                                                           const std::vector<KEM_TIMING_MODEL>& models);
  // The timing utility when it exists (null otherwise).
  TREN_WIV_UTILITY* get_wiv_utility() const { return m_wiv.get(); }
  // The retimer's handle on this environment (zhd_retime.h).
  BRV_ENV* get_brv_env();
  bool is_retimer_mode() const { return m_retimer_mode; }
  // True while the timing utility exists.
  bool wiv_is_on() const;
  // Drops the timing utility and its timing netlist.
  void delete_wiv_utility_completely();
  // Timing-driven compilation: on while the timing utility exists, or while
  // the design's revision is open and the timing engine is part of this
  // build (clocks without a CLOCK_PERIOD assignment are timed at the default
  // period).
  bool is_timing_driven() const;
  // The full incremental updates of the port map (platform/x3n3): the
  // process's bundle (HEVX_BUNDLE_SINGLETON) is made for this design when it
  // has none for it, every live node's entries are derived again and the
  // port map is checked against placement and the routing graph. False, with
  // the findings in last_error(), when the check fails or the engine is not
  // part of this build. The bundle is dropped with the design.
  bool run_x3n3(bool flag);
  bool run_x3n3_prefit();
  bool run_x3n3_postfit();
  // The post-fit update given a bundle made for this design beside other
  // work (built from placement and brought in step since, a commit's
  // PLEK_PORT_MAP_ASIDE): it becomes the process's bundle as the update
  // would have made it, when the process holds none for this design (else,
  // or with none given, the update runs as above). `checked`: its entries
  // were checked as the commit checks a map built anew.
  bool run_x3n3_postfit(std::unique_ptr<HEVX_BUNDLE> made, bool checked);
  // Limits the next of those updates to a known change: whoever gives it
  // heard every change since the port map was last in step (the edit
  // engine, LUR::port_map_changes) and vouches for every other term. That
  // update derives again and checks only these nodes' terms and these terms;
  // it uses the limit once, and not at all when placement has moved since the
  // limit was given.
  void limit_next_port_map_update(std::vector<const NLX_ATOM_NODE*> nodes, std::vector<const NLX_ATOM_TERM*> terms);
  // Whether the last of those updates made the process's bundle anew for
  // this design, its map built from placement with every live term given
  // exactly its entries (HEVX_BUNDLE::built_from_placement). Until the
  // design is written again, checking that map against placement would
  // derive every entry once more only to find the same.
  bool port_map_built_anew() const { return m_port_map_built_anew; }
  // Whether the last of those updates walked the whole map and checked it
  // as X3N3_CHECK_OP::work does: until the design is written again, the
  // map agrees with it.
  bool port_map_checked() const { return m_port_map_checked; }
  void enable_x3n3_routing(bool on);
  void set_full_update_flag(bool on);
  bool get_full_update_flag() const { return m_full_update; }
  void indicate_that_atom_netlist_is_modified();
  bool is_atom_netlist_modified() const { return m_modified; }
  void clear_atom_netlist_modified() { m_modified = false; }
  // The timing netlist is rebuilt from netlist and routing at every load,
  // so the snapshot keeps no copy of it: nothing to write.
  bool write_out_kem_netlist(bool force);
  const std::vector<TREN_ENV_CALL>& recorded_calls() const { return m_calls; }
  void clear_recorded_calls() { m_calls.clear(); }
  const std::string& last_error() const { return m_last_error; }
  // What could not be read of the revision's location and region
  // assignments when the design was built (each ignored, with the reason).
  const std::vector<std::string>& constraint_problems() const { return m_constraint_problems; }

private:
  friend struct ZHD_ENV_BUILDER;
  friend class TREN_DESIGN;
  TREN_ENV();
  void record(std::string name, std::string args = {}) const;
  void drop_timing();
  bool update_port_map(const char* name);
  void drop_port_map();

  std::unique_ptr<NLX_DESIGN> m_design;
  const DEV_DEVICE* m_device = nullptr;
  std::unique_ptr<TREN_DEVICE> m_tren_device;
  TREN_DESIGN m_tren_design{this};
  std::string m_revision;
  std::string m_database_folder;
  ZHD_SNAPSHOT m_loaded;
  bool m_eco = false;
  bool m_recompile = false;
  bool m_full_update = false;
  bool m_modified = false;
  mutable std::vector<TREN_ENV_CALL> m_calls;
  std::string m_last_error;
  std::vector<std::string> m_constraint_problems;
  struct PORT_MAP_CHANGE {
    std::vector<const NLX_ATOM_NODE*> nodes;
    std::vector<const NLX_ATOM_TERM*> terms;
    uint64_t placement_generation = 0;
  };
  std::optional<PORT_MAP_CHANGE> m_port_map_change;
  bool m_port_map_built_anew = false;
  bool m_port_map_checked = false;
  struct PLACE_SOURCE;
  std::unique_ptr<PLACE_SOURCE> m_place_source;
  std::unique_ptr<TREN_WIV_UTILITY> m_wiv;
  friend class TREN_WIV_RETIMER_MODE;
  std::unique_ptr<BRV_ENV> m_brv_env;
  bool m_retimer_mode = false;
};

// The timing constraints of a revision's assignments for a design: one
// clock per CLOCK_PERIOD (with its CLOCK_UNCERTAINTY), rounded to whole ps.
// A clock port is known to the timing netlist by the names of the atoms in
// front of its clock source; a port the import turned into a pad
// ("<port>~pad") is keyed by that pad's name as well, unless an atom bears
// the port's own name. False with the reason when a value does not read or
// lies outside the timing engine's range.
bool zhd_timing_constraints(const ZHD_ASSIGNMENT_STORE& store, const NLX_DESIGN& design,
                            TIMING_CONSTRAINTS* constraints, std::string* error);

// Fills the design's location constraints and placement regions from the
// revision's location assignments and PLACE_REGION instance assignments
// (replacing what it held). Returns what could not be read, one text per
// ignored assignment, naming it and saying why.
std::vector<std::string> zhd_apply_location_constraints(const ZHD_ASSIGNMENT_STORE& store, NLX_DESIGN& design);
// The same for some atoms only (new atoms of a loaded design, such as a
// partition state's atoms after activation): their constraints are set from
// the assignments, the rest of the table is kept, regions the table holds
// are used again; what cannot be used was said when the design was built.
void zhd_apply_location_constraints_to(const ZHD_ASSIGNMENT_STORE& store, NLX_DESIGN& design,
                                       const std::vector<NLX_ATOM_NODE*>& atoms);

// ------------------------------------------------------------ operations

struct ZHD_BUILD_OPTIONS {
  std::string stage;  // plan, place, route, retime or finalize
  ZHD_SNAPSHOT snapshot;
  bool eco = false;
  bool recompile = false;
};

// Builds the environment of the open project's current revision from its
// stored snapshot: the design, its device (made current), PLACE_DB, the
// design root with the root partition "" and the partitions of the stored
// list and of the revision's PARTITION assignments, the current snapshot.
// Refused while a design is loaded; on failure nothing is built.
ZHD_STATUS zhd_create_fitter_netlist(const ZHD_BUILD_OPTIONS& options);
// Writes the loaded design as a new iteration of the current snapshot and
// makes it valid and current; later snapshots become invalid.
ZHD_STATUS zhd_commit_fitter_netlist();
// Drops the loaded design (no failure when none is loaded).
void zhd_delete_fitter_netlist();
// As zhd_delete_fitter_netlist, but the design's memory is left to the
// system rather than freed piece by piece: for a program that ends right
// after (freeing a large design takes a few tenths of a second).
void zhd_leave_fitter_netlist_to_exit();
// Called just before the loaded design and its environment are destroyed, so
// that objects built over the design (edit engines, caches) let go of it
// first. Listeners run in the order they were added; adding the same
// function twice keeps one.
using ZHD_DESIGN_DROP_LISTENER = void (*)();
void zhd_add_design_drop_listener(ZHD_DESIGN_DROP_LISTENER listener);
void zhd_remove_design_drop_listener(ZHD_DESIGN_DROP_LISTENER listener);
// A check of the loaded design that only reads it, run on a thread of its
// own while the caller goes on with steps that only read the design's
// netlist too (the plan's packing check while the split in the same process
// times and partitions the design). `check` gives "" or why the design fails
// it; `report` hears that answer on the thread that joins the check, once.
// A step that changes the netlist joins it first (zhd_join_design_check);
// dropping the design joins it too. Starting a check joins the last one.
void zhd_start_design_check(std::function<std::string()> check, std::function<void(const std::string&)> report);
// Waits for the check started last and gives its answer ("" when it passed
// or no check was started since the design was loaded); what the check
// threw is thrown here, once.
std::string zhd_join_design_check();
// Stores a saved design file (nlx_save_design) as snapshot `snapshot` of the
// open project's current revision, as a commit would; the partition list is
// kept. Refused while a design is loaded from that revision.
ZHD_STATUS zhd_import_design_snapshot(ZHD_SNAPSHOT snapshot, const std::string& design_file);
// A short text report of a fitter stage for the loaded design, written as
// "<project dir>/<rev>.<stage>.rpt".
ZHD_STATUS zhd_write_per_stage_report(const std::string& stage, std::string* path = nullptr);
// The loaded design as readable text (nlx_dump_design).
ZHD_STATUS zhd_dump_fitter_netlist(std::string* text);

// Counts of the loaded design.
struct ZHD_DESIGN_SUMMARY {
  std::string revision;
  ZHD_SNAPSHOT snapshot;
  uint64_t atoms = 0;
  uint64_t placed = 0;
  uint64_t routed_nets = 0;
  uint64_t routing_records = 0;
  std::vector<std::string> partitions;  // stored order, root "" first
};
ZHD_STATUS zhd_design_summary(ZHD_DESIGN_SUMMARY* summary);
