// The design in memory as the database sees it: the design root (ZHD_ROOT)
// holding the loaded design (ZHD_DESIGN), its partitions in stored order
// (the root partition, named "", first) and per partition up to four state
// slots. Slot 0 is the live state, whose netlist is the partition's netlist
// in the fitter environment's design (zhd_env.h).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zhd/zdb_path_sys.h"
#include "zhd/zhd_enum_sys.h"
#include "zhd/zhd_project.h"

class ARX_NAMESPACE;
class ARX_SECTION;
class NLX_ATOM_NETLIST;
class NLX_DESIGN;
class ZHD_PARTITION;
class ZDB_SERVICE;

// One state slot of a partition.
class ZHD_STATE {
public:
  ZHD_STATE();
  ~ZHD_STATE();
  ZHD_STATE(const ZHD_STATE&) = delete;
  ZHD_STATE& operator=(const ZHD_STATE&) = delete;

  // Null for a state without a netlist (a slot that holds nothing yet).
  NLX_ATOM_NETLIST* get_netlist() const { return m_netlist; }
  ARX_NAMESPACE* get_namespace() const;
  void set_netlist(NLX_ATOM_NETLIST* netlist) { m_netlist = netlist; }

  const ZDB_PATH& get_path() const { return m_path; }
  void set_path(const ZDB_PATH& path) { m_path = path; }
  // Sets a new path and remembers the old one as the previous path.
  void replace_path(const ZDB_PATH& path);
  const ZDB_PATH& get_previous_path() const { return m_previous; }

  bool is_imported() const { return m_imported; }
  void set_imported(bool on) { m_imported = on; }
  bool is_read_only() const { return m_read_only; }
  bool is_database_state() const { return m_database_state; }
  void set_database_state(bool on) { m_database_state = on; }

  // A stored state loaded from a partition database owns its partition
  // design (zhd_partition_db.h); its netlist is the block's netlist there.
  // Null for the live state, whose netlist belongs to the loaded design.
  NLX_DESIGN* get_design() const { return m_design.get(); }
  void adopt_design(std::unique_ptr<NLX_DESIGN> design, NLX_ATOM_NETLIST* netlist);

private:
  friend class ZHD_UTILS;
  std::unique_ptr<NLX_DESIGN> m_design;
  NLX_ATOM_NETLIST* m_netlist = nullptr;
  ZDB_PATH m_path;
  ZDB_PATH m_previous;
  bool m_imported = false;
  bool m_read_only = false;
  bool m_database_state = false;
};

class ZHD_PARTITION {
public:
  // State slots: 0 live ("live", "default"), 1 (no name), 2 "scratch2", 3 "scratch".
  enum STATE_ENUM : int { DEFAULT = 0, LIVE = 0, SLOT_1 = 1, SCRATCH2 = 2, SCRATCH = 3, STATE_COUNT = 4 };
  // The default state object: the live slot.
  static constexpr STATE_ENUM s_unspecified = DEFAULT;

  ZHD_PARTITION(std::string name, std::string instance, int id, ZDB_VLNV location, ZHD_PARTITION* parent);

  const std::string& get_name() const { return m_name; }
  bool is_top() const { return m_parent == nullptr; }
  int get_id() const { return m_id; }
  // Hierarchy path of the partition's block ("" for the root partition).
  const std::string& get_instance_path() const { return m_instance; }
  ZHD_PARTITION* get_parent() const { return m_parent; }
  // For the design builder: the parent of a partition other than the root.
  void set_parent(ZHD_PARTITION* parent);
  const ZDB_VLNV& get_vlnv() const { return m_location; }

  // The live netlist (slot 0); null when the partition has none.
  NLX_ATOM_NETLIST* get_netlist() const;
  bool has_netlist() const { return get_netlist() != nullptr; }
  ARX_NAMESPACE* get_arx() const;

  bool has_state(int slot) const;
  // The state of a slot; null when the slot does not exist.
  ZHD_STATE* get_state(int slot = s_unspecified) const;
  // Creates an empty state in a free slot; an occupied slot is refused (null).
  ZHD_STATE* create_state(int slot);
  // Removes a slot; removing the live slot is an internal error.
  void remove_state(int slot);
  // Takes a stored state out of its slot, which becomes free (null when the
  // slot holds nothing); the live slot is an internal error.
  std::unique_ptr<ZHD_STATE> take_state(int slot);
  // Puts a state into a free stored slot; an occupied slot or the live slot
  // is an internal error.
  void put_state(int slot, std::unique_ptr<ZHD_STATE> state);

  bool is_rework() const { return m_rework; }
  void set_rework(bool on) { m_rework = on; }
  // The debug-hub partition.
  bool is_mbx() const { return m_debug; }
  void set_mbx(bool on) { m_debug = on; }
  bool is_excluded() const { return false; }
  // A partial-reconfiguration partition (zhd/zpr.h): stored with the
  // snapshot's partition list, and made so by its assignment.
  bool is_pr_partition() const { return m_pr; }
  void set_pr_partition(bool on) { m_pr = on; }

private:
  std::string m_name;
  std::string m_instance;
  int m_id;
  ZDB_VLNV m_location;
  ZHD_PARTITION* m_parent;
  std::array<std::unique_ptr<ZHD_STATE>, STATE_COUNT> m_states;
  bool m_rework = false;
  bool m_debug = false;
  bool m_pr = false;
};

// Slot of a state name: "live"/"default" -> 0; "scratch2" -> 2; "scratch",
// "scratch1", "" and any other text -> 3; "smart" -> 3 when `partition`
// holds slot 3, else 0 (3 when `partition` is null).
int zhd_state_slot_of_name(std::string_view name, const ZHD_PARTITION* partition);
// The name of a slot ("live", "", "scratch2", "scratch").
const char* zhd_state_slot_name(int slot);

class ZHD_DESIGN {
public:
  // `database_folder`: the revision's database root (zdb/<rev>).
  ZHD_DESIGN(std::string revision, std::string database_folder, int base_family);
  ~ZHD_DESIGN();
  ZHD_DESIGN(const ZHD_DESIGN&) = delete;
  ZHD_DESIGN& operator=(const ZHD_DESIGN&) = delete;

  const std::string& get_revision() const { return m_revision; }
  const std::string& get_database_folder() const { return m_database_folder; }
  int get_base_family() const { return m_base_family; }
  // The database service of the design's database (zdb_service.h): its
  // archives and model handlers. Handlers registered stay while the design
  // stays loaded.
  ZDB_SERVICE& get_database_service() const { return *m_service; }

  // The design's options, read by option id (ARX_SECTION::find_assignments):
  // the revision type (zhd/zpr.h) when the revision has one.
  const ARX_SECTION* get_design_options() const { return m_options.get(); }
  ARX_SECTION* get_design_options() { return m_options.get(); }

  // Partitions in stored order, the root partition first.
  const std::vector<std::unique_ptr<ZHD_PARTITION>>& partitions() const { return m_partitions; }
  ZHD_PARTITION* get_top_partition() const { return m_partitions.empty() ? nullptr : m_partitions.front().get(); }
  ZHD_PARTITION* find_partition(std::string_view name) const;
  // The partition whose block has this hierarchy path (null when none).
  ZHD_PARTITION* find_partition_of_instance(std::string_view instance) const;
  // Children of a partition in stored order.
  std::vector<ZHD_PARTITION*> children(const ZHD_PARTITION* parent) const;

  // Appends a partition; the first one made is the root partition (name "").
  // A name already in use is refused (null).
  ZHD_PARTITION* add_partition(std::string name, std::string instance, ZDB_VLNV location, ZHD_PARTITION* parent);
  // Removes a partition that is not the root and has no children; false
  // (nothing changed) otherwise.
  bool remove_partition(const ZHD_PARTITION* partition);
  // Takes a partition out of the list as remove_partition would, handing it
  // over with its position (null, nothing changed, when it is refused).
  std::unique_ptr<ZHD_PARTITION> take_partition(const ZHD_PARTITION* partition, size_t* position);
  // Puts a partition that was taken out back at its position.
  void put_partition(std::unique_ptr<ZHD_PARTITION> partition, size_t position);

private:
  std::string m_revision;
  std::string m_database_folder;
  int m_base_family;
  std::unique_ptr<ZDB_SERVICE> m_service;
  std::vector<std::unique_ptr<ZHD_PARTITION>> m_partitions;
  std::unique_ptr<ARX_SECTION> m_options;
};

// The design root of the process: the loaded design (null when none) and
// the current snapshot. The current snapshot, the name the root reports and
// component 4 of the root partition's state path change together.
class ZHD_ROOT {
public:
  static ZHD_ROOT& get();

  ZHD_DESIGN* get_design() const { return m_design.get(); }
  bool has_root_partition() const { return m_design && m_design->get_top_partition(); }
  ZHD_PARTITION* get_root_partition() const { return m_design ? m_design->get_top_partition() : nullptr; }
  // The snapshot of the loaded design (none without one).
  ZHD_SNAPSHOT get_current_snapshot() const { return m_snapshot; }
  std::string get_current_snapshot_name() const { return m_snapshot.to_string(); }
  // The revision the design was loaded from ("" without a design).
  std::string get_revision() const { return m_design ? m_design->get_revision() : std::string(); }
  // The snapshot root name: the revision name.
  std::string get_snapshot_root_name() const { return get_revision(); }
  int get_base_family_enum() const { return m_design ? m_design->get_base_family() : 0; }

  // Installs a design (replacing any) at a snapshot; reset drops it.
  void set_design(std::unique_ptr<ZHD_DESIGN> design, ZHD_SNAPSHOT snapshot);
  void reset();
  // Sets the current snapshot name only (the database utilities keep the
  // paths in step).
  void set_current_snapshot(ZHD_SNAPSHOT snapshot) { m_snapshot = snapshot; }

private:
  ZHD_ROOT() = default;
  std::unique_ptr<ZHD_DESIGN> m_design;
  ZHD_SNAPSHOT m_snapshot;
};

class ZHD_UTILS {
public:
  // A read-only state makes its netlist non-modifiable.
  static void set_read_only_status(ZHD_STATE* state, bool read_only);
  // Encryption is never required in this database.
  static bool is_encryption_required(const ARX_NAMESPACE*) { return false; }
};

class ZHD_DATABASE_UTILS {
public:
  // The loaded design's snapshot (none without a design).
  static ZHD_SNAPSHOT get_current_snapshot();
  // Sets the current snapshot. `rewrite_paths`: component 4 of every
  // partition's live-state path follows. `persist`: design.meta records it.
  // Without a design only `persist` has an effect (on the open revision).
  static ZHD_STATUS set_current_snapshot(ZHD_SNAPSHOT snapshot, bool rewrite_paths, bool persist);
  // The valid snapshots of the open project's current revision, ascending
  // (empty without a project or when reading fails).
  static std::vector<ZHD_SNAPSHOT> get_available_snapshots(bool = true);
  // Makes `snapshot` unavailable in the database of the revision the loaded
  // design came from (the open revision without a design). `path` gives the
  // root partition's location; its other components are not used.
  static ZHD_STATUS invalidate_stale_snapshots(const ZDB_PATH& path, ZHD_SNAPSHOT snapshot);
};
