// The virtual-pin record: one candidate virtual pin (one cell slot of one LAB
// location in a bank beside a partition border), its names and crossing-track
// key, the device cache the virtual-pin step fills, the bank map, and the
// operations that create a pin's atom and splice it into a crossing.
//
// Names (numbers in decimal):
//   unit name  "vpin_dnc<p><side>_X<x>_Y<y>_N<n>" (+ "_dst" for the
//              destination-side twin of a double-style pair), <p> the
//              partition owning the bank, <side> N, E, S or W
//   bank       "dnc<p><side>"; direction <side>
//   key        "dnc<a><A><b><B>/<pos>": the border between two neighbouring
//              partitions (south or west one first) and the column (N/S
//              borders) or row (E/W borders) along it; r = partition rows:
//                N: (p, N, p+1, S, x)   S: (p-1, N, p, S, x)
//                E: (p, E, p+r, W, y)   W: (p-r, E, p, W, y)
// A vpin atom is a ground logic cell with node bits NLX_ATOM_BITS_VPIN and
// NLX_ATOM_BITS_WIRELUT (both: the vpin bit alone marks virtual IO pins),
// placed and locked at its slot; a crossing through it gives it one input
// that it passes on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ztl/ztl_hash_lite.h"

class NLX_ATOM_NETLIST;
class NLX_ATOM_NODE;
class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;
class DEV_DIE_INFO;
class RGV_DIE_INFO;
class RGV_PLACE_INFO;
class RGV_ROUTE_INFO;

namespace PLEK_ECO_DNC {

struct PARTITION_INFO;

// The device objects of the current device, filled at the start of every
// run of the virtual-pin step (never cleared).
struct VPIN_DEVICE_CACHE {
  const DEV_DIE_INFO* die_info = nullptr;
  const RGV_DIE_INFO* rgv_die_info = nullptr;
  const RGV_PLACE_INFO* place_info = nullptr;
  const RGV_ROUTE_INFO* route_info = nullptr;
  int width = 0;
  int height = 0;
};
const VPIN_DEVICE_CACHE& vpin_device_cache();
// Fills the cache from the current device; false (cache untouched) when
// there is no current device.
bool fill_vpin_device_cache();

// (n, y, x) of a placer location id: cell slot, row, column; all -1 for -1
// or an id that names no place location. The cache must be filled.
struct VPIN_COORDINATES {
  int n = -1, y = -1, x = -1;
};
VPIN_COORDINATES vpin_location_coordinates(uint32_t gid);

struct VPIN_INFO {
  std::string m_unit_name;
  std::string m_name;                     // the atom's name: "<partition path>|<unit name>" or the unit name
  std::string m_bank;                     // "dnc3N"
  std::string m_direction;                // "N", "E", "S" or "W"
  std::string m_key;                      // crossing-track key
  int m_gid = -1;                         // placer location id of the cell slot
  NLX_ATOM_NETLIST* m_netlist = nullptr;  // partition netlist receiving the atom (not owned)
  VPIN_INFO* m_partner = nullptr;         // destination-side twin (double style), owned with this record

  // `rows` is the number of partition rows of the grid. A unit name outside
  // the grammar is an internal error (the bank builder forms only good ones).
  VPIN_INFO(std::string unit_name, std::string name, int gid, NLX_ATOM_NETLIST* netlist, int rows);
  ~VPIN_INFO();
  VPIN_INFO(const VPIN_INFO&) = delete;
  VPIN_INFO& operator=(const VPIN_INFO&) = delete;

  // Creates, names (unique), places and locks a new vpin atom at m_gid in
  // m_netlist; every call makes a new atom. Through the edit engine's
  // journal when one exists, so that a restore takes it away. Null when the
  // placement refuses the slot.
  NLX_ATOM_NODE* create_vpin_atom() const;

  // Splices the pin (and its twin) into the crossing `crossing` (an input of
  // the destination partition's block): a pin in the destination partition
  // sits between the block's inner port and the port's loads; a pin in the
  // source partition between the inner driver and the inner output port.
  // `inner_oterm` maps a crossing to the output inside the destination
  // partition standing for it, `inner_iterm` a source output to the input
  // inside the source partition standing for it. The record's own atom;
  // null (nothing changed) when its slot is refused.
  using INNER_OTERM_FN = std::function<NLX_ATOM_OTERM*(NLX_ATOM_ITERM*)>;
  using INNER_ITERM_FN = std::function<NLX_ATOM_ITERM*(NLX_ATOM_OTERM*)>;
  NLX_ATOM_NODE* connect(NLX_ATOM_ITERM* crossing, const INNER_OTERM_FN& inner_oterm, const INNER_ITERM_FN& inner_iterm,
                         bool verbose) const;
};

// The record of the bank builder: m_name from the partition block's path
// and the unit name, rows from the grid.
std::unique_ptr<VPIN_INFO> make_vpin_info(NLX_ATOM_NETLIST* netlist, int gid, const std::string& unit_name, int rows);

// The data input of a vpin atom, created (with the pass-through mask) on first use.
NLX_ATOM_ITERM* get_vpin_input_term(NLX_ATOM_NODE* vpin);

// "p<src>p<dst>".
std::string make_bank_key(int src, int dst);

// Bank key to the candidates of that partition pair, in creation order. The
// map owns its records (see release_vpin_banks).
using VPIN_BANK_MAP = ZTL_HASH_LITE<std::string, std::vector<VPIN_INFO*>>;
// Deletes every record of the map (twins with their records) and empties it.
void release_vpin_banks(VPIN_BANK_MAP& banks);

// The use of pins within one assignment: used locations, the caps per
// crossing-track key (xlimit for N/S pins, ylimit for E/W pins; 0 or less
// = no cap) and the use counts under a cap.
struct VPIN_USAGE {
  ZTL_HASH_LITE_SET<uint32_t> used_gids;
  int32_t xlimit = 0;
  int32_t ylimit = 0;
  ZTL_HASH_LITE<std::string, int32_t> key_use_counts;
};
bool is_vpin_available(const VPIN_USAGE& usage, const VPIN_INFO* vpin);
void mark_vpin_used(VPIN_USAGE& usage, const VPIN_INFO* vpin);

// The two bits of a border pin (the vpin bit alone also marks the virtual
// IO pins of a design imported without pads, which are no border pins).
bool has_dnc_vpin_bits(const NLX_ATOM_NODE* node);
// A logic cell with the border-pin bits, or whose unit name begins "vpin_dnc".
bool is_dnc_vpin_node(const NLX_ATOM_NODE* node);

}  // namespace PLEK_ECO_DNC
