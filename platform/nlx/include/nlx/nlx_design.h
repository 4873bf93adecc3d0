// A design: the device choice (part name), the instance names, the atom
// netlist with its child netlists, the placement (one location word per atom)
// and the routing records of the top netlist. It is saved and loaded as one
// versioned binary file and can be dumped as readable text.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "arx/arx_names.h"
#include "nlx/nlx_constraints.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"

class DEV_DEVICE;
class ZTL_SERIAL_READER;

// Schema of saved designs; readers accept 1 .. NLX_DESIGN_SCHEMA. A design
// without blocks is written with schema 1 (its routing in one section); a
// design with blocks with schema 2 (each block's share of the routing in a
// section of its own, see nlx_design_routing.cpp).
inline constexpr uint32_t NLX_DESIGN_SCHEMA = 2;
inline constexpr const char* NLX_DESIGN_KIND = "zorvant-design";

// A block-configuration setting that differs from its block's default: the
// name of a value symbol, or bits as base-2 text (most significant first).
struct NLX_BLOCK_SETTING {
  bool is_bits = false;
  std::string value;
  bool operator==(const NLX_BLOCK_SETTING&) const = default;
};
// Settings by block (the location id of a top-level place block) and
// attribute name. They are saved with the design (section "BCFG", present
// only when a setting was made); what a block's attributes are and which
// values they take is the block-configuration model's (x3n3/hevx.h).
using NLX_BLOCK_SETTINGS = std::map<uint32_t, std::map<std::string, NLX_BLOCK_SETTING>>;

// The highest row-clock delay setting.
inline constexpr int NLX_ROWCLOCK_DELAY_MAX = 3;

class NLX_DESIGN {
public:
  // `part` names the device ("ZX1S", "ZX2M-C2"); "" for a design without one.
  explicit NLX_DESIGN(std::string part = "", int family = 29);
  ~NLX_DESIGN();
  NLX_DESIGN(const NLX_DESIGN&) = delete;
  NLX_DESIGN& operator=(const NLX_DESIGN&) = delete;

  const std::string& part_name() const { return m_part; }
  int family() const { return m_family; }
  // The device of the part, built on first use (null when the part is empty
  // or unknown; error() then says why).
  const DEV_DEVICE* device() const;
  const std::string& device_error() const { return m_device_error; }
  // The same device as a shared pointer (to make it the process's current one).
  std::shared_ptr<DEV_DEVICE> device_shared() const
  {
    device();
    return m_device;
  }

  ARX_NAMESPACE& names() { return *m_namespaces.front(); }
  NLX_ATOM_NETLIST& netlist() { return *m_netlist; }
  const NLX_ATOM_NETLIST& netlist() const { return *m_netlist; }
  NLX_RE_ROUTING& routing() { return *m_routing; }
  const NLX_RE_ROUTING& routing() const { return *m_routing; }
  // A namespace for a child netlist, owned by the design.
  ARX_NAMESPACE* create_namespace(const std::string& root_unit);
  // Drops a namespace made by create_namespace that no netlist uses any
  // more (undoing its creation); false, with nothing changed, for the
  // design's own names or a namespace it does not hold.
  bool remove_namespace(const ARX_NAMESPACE* ns);
  const std::vector<std::unique_ptr<ARX_NAMESPACE>>& namespaces() const { return m_namespaces; }
  // Every netlist, top first, then children depth-first in box order.
  std::vector<NLX_ATOM_NETLIST*> all_netlists() const;
  NLX_BLOCK_SETTINGS& block_settings() { return m_block_settings; }
  const NLX_BLOCK_SETTINGS& block_settings() const { return m_block_settings; }
  // Delay settings of row clocks (0 .. NLX_ROWCLOCK_DELAY_MAX), by the route
  // graph node of the row clock's ROW_CLK element; a row clock not named has
  // no delay. Saved with the design (section "RCKD", present only when a
  // setting was made); the timing analysis delays the clock at every clock
  // input below a row clock by its setting times a step of the delay model.
  const std::map<uint32_t, int>& rowclock_delays() const { return m_rowclock_delays; }
  // -1 when the row clock has no setting.
  int get_rowclock_delay(uint32_t rowclock) const;
  // A value below 0 removes the setting. Every change counts one more
  // version (what the timing analysis notices the change by).
  void set_rowclock_delay(uint32_t rowclock, int value);
  uint64_t rowclock_delay_version() const { return m_rowclock_delay_version; }
  // Location constraints and placement regions of the atoms (not saved with
  // the design: the flow fills them from the revision's assignments).
  NLX_LOCATION_CONSTRAINTS& location_constraints() { return m_constraints; }
  const NLX_LOCATION_CONSTRAINTS& location_constraints() const { return m_constraints; }

private:
  friend struct NLX_DESIGN_ACCESS;
  std::string m_part;
  int m_family;
  mutable std::shared_ptr<DEV_DEVICE> m_device;
  mutable std::string m_device_error;
  mutable bool m_device_tried = false;
  std::vector<std::unique_ptr<ARX_NAMESPACE>> m_namespaces;
  std::unique_ptr<NLX_ATOM_NETLIST> m_netlist;
  std::unique_ptr<NLX_RE_ROUTING> m_routing;
  NLX_BLOCK_SETTINGS m_block_settings;
  std::map<uint32_t, int> m_rowclock_delays;
  uint64_t m_rowclock_delay_version = 0;
  NLX_LOCATION_CONSTRAINTS m_constraints;
};

// ---------------------------------------------------------------- files
//
// Saved: part name and family; every namespace with its names (ids, parents,
// components, flags, origins) and source components with their sections and
// assignments; every netlist (namespace, modifiable flag, parent box) with its
// atoms (id, types, mode, family, bits, flags, marks, LUT mask, name, term
// slots with every term field, parameters, box ports); the connections in
// fan-out order; the placement (location word, location element, early
// placement); the routing records with port table, split bits, flags, twin
// overflow and dorlet ids; the block-configuration settings; the row-clock
// delay settings. Tombstoned atoms
// and terms are edit state and are not saved.
//
// Loading checks every reference (names, atom types, slots, connections,
// locations against the device, routing structure and ports) and returns a
// message naming the file and what is wrong; nothing of a refused file stays.

struct NLX_LOAD_RESULT {
  std::unique_ptr<NLX_DESIGN> design;
  std::string error;  // "" on success
  // When the routing was made on another routing graph of the device (the
  // stored graph identity differs, or, without one, a record does not fit
  // the graph): the reason, without the file's name ("the routing was made
  // for another routing graph of device ..."); "" otherwise.
  std::string other_routing_graph;
  explicit operator bool() const { return design != nullptr; }
};

// "" when the design can be saved so that it loads again; otherwise the
// first problem (a routing record naming a port of an atom that is not in
// the design's netlists, or a term no longer in its slot).
std::string nlx_check_saveable(const NLX_DESIGN& design);
// Writes through a temporary file renamed at the end. False with the reason
// (nlx_check_saveable included).
bool nlx_save_design(const NLX_DESIGN& design, const std::string& path, bool compress, std::string* error);
NLX_LOAD_RESULT nlx_load_design(const std::string& path);
// True when the design's routing is written as one share per block netlist
// (the design has blocks); the schema of its image is then 2, else 1.
bool nlx_routing_split_by_block(const NLX_DESIGN& design);
uint32_t nlx_design_image_schema(const NLX_DESIGN& design);
// True for the tags of the sections that hold routing ("ROUT"; "RTAB" and
// the shares' "Rxyz"; "RGID", the routing graph's identity).
bool nlx_is_routing_section(std::string_view tag);
// Section of the identity of the routing graph the routing was made on
// (DEV_ROUTING_GRAPH_ID: layout version u32, hash u64); written whenever the
// design has a device. Images without it are checked record by record.
inline constexpr const char* NLX_ROUTING_GRAPH_SECTION = "RGID";
// The section tag of the routing share of the netlist with this index (in
// NLX_DESIGN::all_netlists order).
std::string nlx_routing_section_tag(size_t netlist_index);
// The same on a file image in memory (`source` names it in messages).
std::string nlx_design_to_image(const NLX_DESIGN& design);
// What an image of a design holds when it is to hold part of it: every
// netlist, but of the nodes only those `keep` accepts (every node when it is
// empty), and the routing `routing` (the design's own when null). The image
// reads as that design would after the other nodes were deleted, provided
// `routing` names no port of a node left out. Extracting one partition of a
// large design this way skips copying the whole of it.
struct NLX_IMAGE_SCOPE {
  std::function<bool(const NLX_ATOM_NODE*)> keep;
  const NLX_RE_ROUTING* routing = nullptr;
  // Only the sections whose tag it accepts (every section when empty): the
  // image is then no design image, but its sections are those of one.
  std::function<bool(std::string_view tag)> sections;
  // Of each namespace only the names the image refers to: those of the
  // written nodes and their outputs, of the assignments, the interface
  // descriptions and the compiler-placed regions, with their parents and
  // origins. The image reads as the design would with the other names
  // removed (a partition's share of a large design names a fraction of it).
  bool only_referenced_names = false;
  // Where given, set to the CRC-32 of the whole image (so that a file that
  // holds the image need not read it again for its own checksum).
  uint32_t* crc = nullptr;
};
std::string nlx_design_to_image(const NLX_DESIGN& design, const NLX_IMAGE_SCOPE& scope);
NLX_LOAD_RESULT nlx_design_from_image(std::string image, const std::string& source);
// The same on a checked reader whose kind and schema are a design's (the
// sections of a design image split over several files).
NLX_LOAD_RESULT nlx_design_from_reader(const ZTL_SERIAL_READER& reader);

// The trait definitions and values of designs read aside (NLX_ASIDE_READ),
// held for the process's trait table in the order the reads met them.
class NLX_PENDING_TRAITS {
public:
  NLX_PENDING_TRAITS();
  ~NLX_PENDING_TRAITS();
  NLX_PENDING_TRAITS(NLX_PENDING_TRAITS&&) noexcept;
  NLX_PENDING_TRAITS& operator=(NLX_PENDING_TRAITS&&) noexcept;
  // Writes the definitions and the values into the process's trait table, as
  // the reads would have on the process's own thread: "" or why a definition
  // has another type in the process (the read is refused then, and nothing
  // of it is written). The designs read must be alive.
  std::string apply();
  // The definitions alone (the designs read are gone, or their values are
  // not wanted): the process's table then defines what the reads would
  // have defined, in the same order.
  std::string apply_definitions();
  bool empty() const;

private:
  friend class NLX_ASIDE_READ;
  friend struct NLX_PENDING_TRAITS_ACCESS;
  struct IMPL;
  std::unique_ptr<IMPL> m;
};

// While one is alive on a thread, the designs that thread reads
// (nlx_design_from_image and the readers built on it) are read beside the
// process's shared state: no change, routing or name listener is called,
// the atom-id counter and the placement generation stay as they are, and the
// trait definitions and values go into `take_traits()`, the process's trait
// table not looked at. So threads can read designs side by side while the
// process's own thread waits or edits its design, writes the trait table and
// posts messages (it must not replace the listeners); it then applies each
// read's traits in the order a read one after another would have written them.
// Designs read aside may be freed on their thread (their objects hold no
// trait values until the traits are applied).
class NLX_ASIDE_READ {
public:
  NLX_ASIDE_READ();
  ~NLX_ASIDE_READ();
  NLX_ASIDE_READ(const NLX_ASIDE_READ&) = delete;
  NLX_ASIDE_READ& operator=(const NLX_ASIDE_READ&) = delete;
  // Whether one is alive on the calling thread.
  static bool active();
  // The traits of the designs read whole so far in this scope (a refused
  // read leaves none), taken out.
  NLX_PENDING_TRAITS take_traits();

private:
  friend struct NLX_PENDING_TRAITS_ACCESS;
  NLX_PENDING_TRAITS m_traits;
  NLX_ASIDE_READ* m_outer;
  ARX_NAME_LISTENER_MUTE m_mute;
};

// ---------------------------------------------------------------- text

// Readable dump: device choice, netlists (atoms with their terms and
// connections), placement (location names) and routing (records with element
// names). Stable for a given design.
std::string nlx_dump_design(const NLX_DESIGN& design);
// Compares two designs by content (ids, names, fields, connections,
// placement, routing); "" when equal, otherwise the first difference.
std::string nlx_compare_designs(const NLX_DESIGN& a, const NLX_DESIGN& b);
