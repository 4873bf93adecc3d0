// Partition databases: one implementation of one partition, on its own.
//
// A partition of a design is a block (a black box with a child netlist); its
// boundary-port nodes are its interface. Its implementation on its own is a
// partition design: a design that keeps the hierarchy down to the block and
// the block's netlist with every atom, parameter, name and location, of the
// design's names only those it refers to (its atoms' and their outputs', the
// blocks' and those of the assignments and regions, with their parents and
// origins: not the names of the atoms outside; ini
// zhd_partition_db_every_name keeps every name), and only the routing that
// belongs to the partition:
// - a route whose source lies in the partition keeps its sinks in the
//   partition, and its branch to each sink outside ends at the output
//   boundary port through which the net leaves (a sink of that port's input:
//   the crossing piece of the route, which activation puts back when the
//   sink outside is still driven from there);
// - a route that enters the partition is split at the boundary: its tree
//   keeps the branches to sinks in the partition and hangs from the output of
//   the boundary port through which the net enters (the "boundary port" of
//   the split), keeping the elements from the driver outside (the crossing
//   piece);
// - every other route and every atom outside the block is left out.
//
// A partition database file (".zdb") holds one partition design: a single
// serialised file (ztl_serial.h: magic, format version, kind, schema, sections
// with lengths and CRC-32 checksums, end marker) of kind
// ZHD_PARTITION_DB_KIND with the sections
//   PINF  what the file holds (ZHD_PARTITION_DB_INFO)
//   DSGN  the partition design's image (netlist, names, placement, routing)
// It is written under a temporary name and renamed, so a failed or
// interrupted write leaves the old file. The reader checks everything (the
// container, the kind, the schema, every checksum, the design image in full,
// that the named block is there and that the counts and boundary ports agree)
// and builds nothing when a check fails.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zhd/zdb_path_sys.h"
#include "zhd/zhd_enum_sys.h"
#include "zhd/zhd_project.h"

class NLX_ATOM_NETLIST;
class NLX_DESIGN;
class NLX_RE_ROUTING;
class NLX_RE_ROUTING_LISTENER;

inline constexpr const char* ZHD_PARTITION_DB_KIND = "zorvant-partition-database";
// Schema of partition database files; readers accept 1 .. this.
inline constexpr uint32_t ZHD_PARTITION_DB_SCHEMA = 1;

// The interface of a partition: the unit names of its input and of its
// output boundary ports, each sorted.
struct ZHD_PARTITION_INTERFACE {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  bool operator==(const ZHD_PARTITION_INTERFACE&) const = default;
};
ZHD_PARTITION_INTERFACE zhd_partition_interface(const NLX_ATOM_NETLIST& netlist);

// What a partition database holds.
struct ZHD_PARTITION_DB_INFO {
  std::string partition;   // name of the partition it was taken from
  std::string instance;    // hierarchy path of the partition's block
  ZDB_VLNV location;       // the partition's location in its database
  std::string revision;    // revision of the design it was taken from
  ZHD_SNAPSHOT snapshot;   // snapshot of that design
  ZHD_PARTITION_INTERFACE ports;
  uint64_t atoms = 0;            // atoms of the partition's netlists
  uint64_t placed = 0;           // of which placed
  uint64_t routing_records = 0;  // used records of the partition's routing
  bool operator==(const ZHD_PARTITION_DB_INFO&) const = default;
};

class NLX_CHANGE_LISTENER;

// Keeps the process's netlist listener (the edit journal of the loaded
// design) out of the building and the destruction of a partition design:
// that design is not the loaded one, and its objects do not live as long as
// the journal.
class ZHD_LISTENER_PAUSE {
public:
  ZHD_LISTENER_PAUSE();
  ~ZHD_LISTENER_PAUSE();
  ZHD_LISTENER_PAUSE(const ZHD_LISTENER_PAUSE&) = delete;
  ZHD_LISTENER_PAUSE& operator=(const ZHD_LISTENER_PAUSE&) = delete;

private:
  bool m_aside;
  NLX_CHANGE_LISTENER* m_listener;
};

// Keeps the process's routing listener (the loaded design's routing journal)
// out of the edits of a routing that is not the loaded design's: a scratch
// copy must not be heard of, nor journalled.
class ZHD_ROUTING_LISTENER_PAUSE {
public:
  ZHD_ROUTING_LISTENER_PAUSE();
  ~ZHD_ROUTING_LISTENER_PAUSE();
  ZHD_ROUTING_LISTENER_PAUSE(const ZHD_ROUTING_LISTENER_PAUSE&) = delete;
  ZHD_ROUTING_LISTENER_PAUSE& operator=(const ZHD_ROUTING_LISTENER_PAUSE&) = delete;

private:
  bool m_aside;
  NLX_RE_ROUTING_LISTENER* m_listener;
};

// A partition design in memory (destroyed without telling the listener).
struct ZHD_PARTITION_DB {
  ZHD_PARTITION_DB_INFO info;
  std::unique_ptr<NLX_DESIGN> design;
  // The partition's netlist in `design` (the child netlist of its block).
  NLX_ATOM_NETLIST* netlist = nullptr;

  ZHD_PARTITION_DB();
  ~ZHD_PARTITION_DB();
  ZHD_PARTITION_DB(ZHD_PARTITION_DB&&) noexcept;
  ZHD_PARTITION_DB& operator=(ZHD_PARTITION_DB&&) noexcept;
};

// The child netlist of the block with this hierarchy path in `design` (null
// when there is none).
NLX_ATOM_NETLIST* zhd_find_block_netlist(const NLX_DESIGN& design, const std::string& instance);

// The netlist of the partition with this block path: the block's child
// netlist, or, for the empty path (the root partition), the design's top
// netlist. Null when there is no such block.
NLX_ATOM_NETLIST* zhd_find_partition_netlist(const NLX_DESIGN& design, const std::string& instance);

// Takes the partition whose block has the hierarchy path `info.instance` out
// of `design` (which is not changed) as a partition design. The empty path
// takes the root partition: the whole design, every atom and every route
// (the shell and the partitioned top of a divide-and-conquer compile). `info` gives the
// partition's name, location, revision and snapshot; the ports and counts are
// filled in. Atom ids are those of `design`; the process's atom-id counter is
// as it was before the call.
ZHD_STATUS zhd_extract_partition(const NLX_DESIGN& design, ZHD_PARTITION_DB_INFO info, ZHD_PARTITION_DB* out);

// Fills the ports and counts of `info` from a partition design and its
// block netlist.
void zhd_describe_partition(const NLX_DESIGN& design, const NLX_ATOM_NETLIST& netlist, ZHD_PARTITION_DB_INFO* info);

// Called once per extraction with the routing that goes into the partition
// design and the partition's netlist; it may change the routing. For a
// block's partition the routing is a scratch copy whose ports are the terms
// of the design extracted from and `netlist` is the block's netlist there
// (for the root partition, the copied design's routing and netlist): the
// same atom ids either way.
using ZHD_ROUTING_FIXUP = std::function<void(NLX_RE_ROUTING*, NLX_ATOM_NETLIST*)>;

// A partition design as the image it is written as (nlx_design_to_image),
// not held as a design.
struct ZHD_PARTITION_IMAGE {
  ZHD_PARTITION_DB_INFO info;
  std::string part;   // the device of the design it was taken from
  std::string image;  // the partition design's image
  // The image's CRC-32 where its writer worked it out (image_crc_known).
  uint32_t image_crc = 0;
  bool image_crc_known = false;
};

// What zhd_extract_partition takes out, with `fixup` applied to its
// routing, as its image: a block's partition is written from `design`
// itself (its routing split and fixed up on a scratch copy of the routing
// alone), without building the partition design; its bytes are those of
// the partition design extracted, fixed up and written. Refused as
// zhd_extract_partition refuses, and when the fixed-up routing names a
// port of a node the partition leaves out. `design` is not changed.
ZHD_STATUS zhd_extract_partition_image(const NLX_DESIGN& design, ZHD_PARTITION_DB_INFO info,
                                       const ZHD_ROUTING_FIXUP& fixup, ZHD_PARTITION_IMAGE* out);

// Writes a partition design to `file` (through a temporary name). A design
// that cannot be saved, or whose block `info.instance` is missing, is refused
// before anything is written.
ZHD_STATUS zhd_write_partition_db(const std::string& file, const ZHD_PARTITION_DB_INFO& info,
                                  const NLX_DESIGN& design);
ZHD_STATUS zhd_write_partition_db(const std::string& file, const ZHD_PARTITION_DB& db);
// The same for a partition design held as its image.
ZHD_STATUS zhd_write_partition_db(const std::string& file, const ZHD_PARTITION_IMAGE& db);
// The bytes zhd_write_partition_db writes for it, for a file put together
// in memory (an archive holding it).
std::string zhd_partition_db_file_bytes(const ZHD_PARTITION_IMAGE& db);
// The same, with the CRC-32 of the bytes in `crc` (worked out from the
// image's own where it is known, without reading the image again).
std::string zhd_partition_db_file_bytes(const ZHD_PARTITION_IMAGE& db, uint32_t* crc);
// Reads a partition database file. On any failure `out` is left as it was,
// the error names the file and what is wrong, and the process's atom-id
// counter is as it was before the call.
ZHD_STATUS zhd_read_partition_db(const std::string& file, ZHD_PARTITION_DB* out);
// The same for the file's image in memory (`source` names it in messages);
// the image's buffer becomes the design image's, so it is not copied.
ZHD_STATUS zhd_read_partition_db_image(std::string image, const std::string& source, ZHD_PARTITION_DB* out);

class ZHD_STATE;
// A stored state with a copy of its partition design (same atom ids, names,
// placement and routing; same path and flags). False with the reason in
// `why` for a state without a partition design of its own (the live state)
// or a design that cannot be copied. The process's atom-id counter is as it
// was before the call.
ZHD_STATUS zhd_copy_stored_state(const ZHD_STATE& state, std::unique_ptr<ZHD_STATE>* out);

// The used records of `routing` whose trees have at least one port in
// `netlist` (or in netlists below it).
uint64_t zhd_count_partition_routing(const NLX_RE_ROUTING& routing, const NLX_ATOM_NETLIST& netlist);
