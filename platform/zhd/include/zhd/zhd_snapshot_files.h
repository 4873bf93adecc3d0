// The snapshot database of one revision on disk (docs/project-files.md):
//
//   zdb/<rev>/design.meta                      current snapshot, valid snapshots
//                                              with their iterations, partitions
//   zdb/<rev>/<v>/<l>/<n>/<ver>/<snapshot>/<iteration>/
//       partition.zdb      what the state is and which companions belong to it
//       partition.netlist  device choice, names, netlists, placement, connections
//       partition.rt       routing records
//
//   zdb/<rev>/<v>/<l>/<n>/<ver>/<snapshot>/<iteration>/state.zdb
//                          the state of another partition committed at that
//                          snapshot (eco commit_state); it belongs to the
//                          snapshot iteration and goes with it (a new
//                          iteration, invalidation)
//
// A root snapshot of a large design (ini zhd_snapshot_delta_min_bytes, 256
// KiB of design image by default) may instead be stored as changes against
// a whole iteration of the same snapshot, its base:
//
//   zdb/<rev>/.../<snapshot>/<iteration>/
//       partition.zdb            as above, naming the base iteration, the
//                                base's .zdb file by size and checksum, and
//                                per companion the delta file and the base's
//                                companion (size, checksum) it applies to
//       partition.netlist.delta  the companions, as copies of pieces of the
//       partition.rt.delta       base's companions and new bytes
//
// Applied, the deltas give the very bytes a whole write of the same design
// gives, checked as those are. The base is always a whole state (so a
// snapshot is read from two iterations at most), kept beside the iteration
// that names it and removed with it; a new iteration is written whole when
// the changes would pass a quarter of the design's size, when the base is
// gone or differs from what the valid iteration names, or with ini
// zhd_snapshot_deltas off. Whole root snapshots of large designs carry a
// chunk index of their companions (section "CHNK" of the .zdb file, which
// earlier readers skip) against which the next ones are stored. A base that
// is missing or was changed is refused at load with that reason.
//
// Every file is written under a temporary name and renamed; a snapshot's
// iteration folder is filled under a temporary folder name and renamed into
// place, and only then does design.meta name it. A crash therefore leaves
// either the old snapshot or the new one, plus at most stray temporary names
// that readers never look at.
//
// Readers check every file (format, kind, schema version, lengths, checksums,
// and that the companions are the ones the .zdb file names) and change
// nothing when any check fails.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zhd/zdb_path_sys.h"
#include "zhd/zhd_enum_sys.h"
#include "zhd/zhd_project.h"

class NLX_DESIGN;

// Schema of the snapshot files and of design.meta; readers accept 1 .. this.
inline constexpr uint32_t ZHD_SNAPSHOT_SCHEMA = 1;
// Schema of a .zdb file: 2 for a state stored as changes against a base
// (earlier readers refuse it), else ZHD_SNAPSHOT_SCHEMA.
inline constexpr uint32_t ZHD_STATE_RECORD_SCHEMA = 2;
inline constexpr const char* ZHD_DELTA_KIND = "zorvant-snapshot-delta";
// The delta file of a companion is its name with this suffix.
inline constexpr const char* ZHD_DELTA_SUFFIX = ".delta";
inline constexpr const char* ZHD_STATE_KIND = "zorvant-snapshot";
inline constexpr const char* ZHD_NETLIST_KIND = "zorvant-snapshot-netlist";
inline constexpr const char* ZHD_ROUTING_KIND = "zorvant-snapshot-routing";
inline constexpr const char* ZHD_META_FILE = "design.meta";
inline constexpr const char* ZHD_META_FORMAT = "zorvant design database";
// File names inside an iteration folder.
inline constexpr const char* ZHD_STATE_FILE = "partition.zdb";
inline constexpr const char* ZHD_NETLIST_FILE_NAME = "partition.netlist";
inline constexpr const char* ZHD_ROUTING_FILE_NAME = "partition.rt";

// ------------------------------------------------------------ state files

// What the .zdb file of one stored state says about it.
struct ZHD_STATE_FILE_INFO {
  std::string partition;  // "" for the root partition
  ZDB_VLNV location;
  ZHD_SNAPSHOT snapshot;
  int iteration = 0;
  uint64_t atoms = 0;            // atoms of every netlist of the design
  uint64_t routing_records = 0;  // records of the routing
  bool operator==(const ZHD_STATE_FILE_INFO&) const = default;
};

// Writes partition.zdb, partition.netlist and partition.rt into `folder`
// (which must exist), each through a temporary name. `info.atoms` and
// `info.routing_records` are filled from the design. A design that cannot be
// saved (nlx_check_saveable) is refused before anything is written.
ZHD_STATUS zhd_write_state_files(const std::string& folder, const NLX_DESIGN& design, ZHD_STATE_FILE_INFO info);
// Writes the three files of a state from a design image as it is (no load,
// no check beyond the container): `info` is stored as given. For tools that
// repair or forge stored states.
ZHD_STATUS zhd_write_state_image(const std::string& folder, const std::string& image, ZHD_STATE_FILE_INFO info);
// Reads the three files of `folder` into a new design. On any failure
// `design` is left empty and the error names the file and what is wrong;
// the process's atom-id counter is as it was before the call.
ZHD_STATUS zhd_read_state_files(const std::string& folder, std::unique_ptr<NLX_DESIGN>* design,
                                ZHD_STATE_FILE_INFO* info);
// Reads and checks only partition.zdb.
ZHD_STATUS zhd_read_state_info(const std::string& folder, ZHD_STATE_FILE_INFO* info);

// ------------------------------------------------------------ design.meta

struct ZHD_PARTITION_RECORD {
  std::string name;      // "" for the root partition
  std::string instance;  // hierarchy path of its block; "" for the root
  int id = 0;
  ZDB_VLNV location;
  std::string parent;  // name of the parent partition ("" for children of the root)
  bool imported = false;
  bool rework = false;
  bool debug = false;
  bool pr = false;  // a partial-reconfiguration partition (zhd/zpr.h)
  bool operator==(const ZHD_PARTITION_RECORD&) const = default;
};

struct ZHD_SNAPSHOT_ENTRY {
  ZHD_SNAPSHOT snapshot;
  int iteration = 1;
  // The partitions this snapshot was stored with, when they are not the
  // database's list (`ZHD_DATABASE_META::partitions`): a commit that
  // changes the partitions keeps the earlier snapshots' lists here, so that
  // each loads with the blocks it holds.
  std::optional<std::vector<ZHD_PARTITION_RECORD>> partitions;
  bool operator==(const ZHD_SNAPSHOT_ENTRY&) const = default;
};

struct ZHD_DATABASE_META {
  ZHD_SNAPSHOT current;                       // none when nothing was stored
  std::vector<ZHD_SNAPSHOT_ENTRY> snapshots;  // the valid ones, ascending
  // Stored order; root first when present. The list of every snapshot
  // without one of its own (the last one stored always).
  std::vector<ZHD_PARTITION_RECORD> partitions;

  const ZHD_SNAPSHOT_ENTRY* find(ZHD_SNAPSHOT s) const;
  // The partitions snapshot `s` was stored with.
  const std::vector<ZHD_PARTITION_RECORD>& partitions_of(ZHD_SNAPSHOT s) const;
  bool operator==(const ZHD_DATABASE_META&) const = default;
};

// Reads `<db>/design.meta`; a missing file is an empty database.
ZHD_STATUS zhd_read_database_meta(const std::string& db_folder, ZHD_DATABASE_META* meta);
ZHD_STATUS zhd_write_database_meta(const std::string& db_folder, const ZHD_DATABASE_META& meta);

// ------------------------------------------------------------ snapshots

// `<db>/<v>/<l>/<n>/<ver>/<snapshot>` and its iteration folder.
std::string zhd_snapshot_folder(const std::string& db_folder, const ZDB_VLNV& location, ZHD_SNAPSHOT snapshot);
std::string zhd_state_folder(const std::string& db_folder, const ZDB_PATH& path);

// The valid snapshots of a database, ascending (empty when it has none).
ZHD_STATUS zhd_available_snapshots(const std::string& db_folder, std::vector<ZHD_SNAPSHOT>* snapshots);

// Stores `design` as a new iteration of `snapshot` and makes it current:
// later snapshots (up to final) become invalid and their folders are
// removed, and older iterations of `snapshot` are removed. `partitions`
// replaces the stored partition list when not null. On success `path`
// (when given) is the root state's path of the new iteration. On failure
// the database is as it was (the meta file is the commit point).
ZHD_STATUS zhd_store_snapshot(const std::string& db_folder, ZHD_SNAPSHOT snapshot, const NLX_DESIGN& design,
                              const std::vector<ZHD_PARTITION_RECORD>* partitions, ZDB_PATH* path = nullptr);

// The loaded design (TREN_ENV's) is stored from an image kept in pieces
// (nlx_kept_image.h; ini zhd_snapshot_pieces, on by default): each store
// makes a new generation of it, in step with the design then. Whoever hears
// the design's writes offers what they touched since a generation before
// the next store, which then serialises those pieces only; without an
// offer for the generation kept the image is made whole. With ini
// zhd_snapshot_check_pieces on, each image brought in step is compared with
// the whole image, and a difference fails the store with an internal error.
struct NLX_IMAGE_CHANGES;
// The generation of the image kept for `design`; 0 when none is.
uint64_t zhd_kept_image_generation(const NLX_DESIGN& design);
// Offers the changes made to `design` since the image of `generation`
// (ignored unless that is the one kept) for the next store.
void zhd_offer_image_changes(const NLX_DESIGN& design, uint64_t generation, NLX_IMAGE_CHANGES changes);
// Drops the kept image (the loaded design goes).
void zhd_forget_kept_image();
// Starts making the image of `design`, the loaded design, whole on a thread
// of its own, when none is kept for it and its stores are made from images
// (above): true when it started. Until zhd_join_kept_image_aside the caller
// only reads the design (and writes nothing that image reads).
bool zhd_start_kept_image_aside(const NLX_DESIGN& design);
// Waits for the image started aside and keeps it as a new generation: the
// generation (0 when none was started). The writes since the start, offered
// for it (zhd_offer_image_changes), bring it in step at the next store,
// which stores as one that made its image whole. A make that failed keeps
// nothing (0): the store makes the image itself.
uint64_t zhd_join_kept_image_aside();
// Tells the next store of `design` that the whole design was found saveable
// (nlx_check_saveable) and what was written in it since (`since`): when
// `since` names every write, that store's saveability check looks at what
// it touched alone. Taken by the next store of the design, whatever comes
// of it; dropped with the kept image.
void zhd_offer_saveable_since(const NLX_DESIGN& design, NLX_IMAGE_CHANGES since);
// Drops an offer no store took (the store was not reached).
void zhd_forget_saveable_offer();

struct ZHD_LOADED_SNAPSHOT {
  std::unique_ptr<NLX_DESIGN> design;
  ZHD_DATABASE_META meta;
  ZHD_STATE_FILE_INFO info;
  ZDB_PATH path;  // the root state's path
};
// Reads a valid snapshot; a snapshot that is not valid (never stored, or
// invalidated) fails with a message that lists the valid ones.
ZHD_STATUS zhd_load_snapshot(const std::string& db_folder, ZHD_SNAPSHOT snapshot, ZHD_LOADED_SNAPSHOT* out);

// Makes snapshots invalid: they leave design.meta and their folders are
// removed. Invalidating a snapshot that is not valid is no failure.
ZHD_STATUS zhd_invalidate_snapshots(const std::string& db_folder, const std::vector<ZHD_SNAPSHOT>& snapshots);
// Records the current snapshot in design.meta.
ZHD_STATUS zhd_set_stored_current_snapshot(const std::string& db_folder, ZHD_SNAPSHOT snapshot);
