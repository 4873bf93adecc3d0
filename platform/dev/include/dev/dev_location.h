// The one location space of a die, LAB geometry, and cell pins.
//
// A location (also "gid") is an unsigned 32-bit value:
//   0xFFFFFFFF            unplaced / none (DEV_ILLEGAL_GLOBAL_ID, printed 4294967295)
//   bit 31 clear          a place location: a block or one of its sub-locations
//   bit 31 set, not -1    a routing element; the low 31 bits are its routing node id
// Many callers read the value signed: "is routing element" = v < 0 && v != -1.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <tuple>

#include "dev/dev_enums.h"

using DEV_GID = uint32_t;

constexpr DEV_GID DEV_ILLEGAL_GLOBAL_ID = 0xFFFFFFFFu;
constexpr DEV_GID DEV_GID_ROUTE_BIT = 0x80000000u;
constexpr uint32_t DEV_NODE_ID_MASK = 0x7FFFFFFFu;
// Largest routing node id: node 0x7FFFFFFF would encode as -1.
constexpr uint32_t DEV_MAX_NODE_ID = 0x7FFFFFFEu;

constexpr bool dev_gid_is_unplaced(DEV_GID gid) { return gid == DEV_ILLEGAL_GLOBAL_ID; }
constexpr bool dev_gid_is_place(DEV_GID gid) { return (gid & DEV_GID_ROUTE_BIT) == 0; }
constexpr bool dev_gid_is_route(DEV_GID gid) {
  return (gid & DEV_GID_ROUTE_BIT) != 0 && gid != DEV_ILLEGAL_GLOBAL_ID;
}
// Routing node id → gid (sets bit 31) and back (clears it).
constexpr DEV_GID dev_gid_from_node(uint32_t node) { return node | DEV_GID_ROUTE_BIT; }
constexpr uint32_t dev_node_from_gid(DEV_GID gid) { return gid & DEV_NODE_ID_MASK; }
// The suite's name of the place test: true for bit 31 clear.
constexpr bool rgv_is_placer_id(DEV_GID gid) { return dev_gid_is_place(gid); }

// A location as coordinates, indexed by element enum: [13] = x (column),
// [14] = y (row), [15] = n (sub-location). -1 = not set. The z of a routing
// element is stored as n.
struct DEV_LOCATION {
  int x = -1;
  int y = -1;
  int n = -1;

  DEV_LOCATION() = default;
  DEV_LOCATION(int x_, int y_, int n_ = -1) : x(x_), y(y_), n(n_) {}

  // Index 13, 14 or 15; any other index is an internal error.
  int& operator[](int element);
  int operator[](int element) const;
  // (sub-location, y, x).
  std::tuple<int, int, int> get_location_coordinates() const { return {n, y, x}; }
  bool operator==(const DEV_LOCATION&) const = default;
};

// Kinds of a parsed location name (DEV_DIE_INFO::parse_location_name).
enum DEV_LOCATION_KIND : int {
  DEV_LOCATION_KIND_NONE = 0,       // not a location name
  DEV_LOCATION_KIND_SUBLOC = 1,     // "X{x}_Y{y}_N{n}"
  DEV_LOCATION_KIND_BLOCK = 2,      // "X{x}_Y{y}"
  DEV_LOCATION_KIND_ROUTING = 3,    // "{K}_X{x}_Y{y}_N{z}_I{index}"
};

// Place-location lookup kinds (RGV_PLACE_INFO::get_location_id).
enum RGV_PLACE_ID_KIND : int {
  RGV_PLACE_ID_SUBLOC = 0,  // sub-location n of the block at (x, y)
  RGV_PLACE_ID_BLOCK = 1,   // the block itself (index 0)
};

// An element as stored in an invariant-routing file: kind and offsets from a
// reference tile.
struct DEV_GLOBAL_ID {
  std::string rtl_path;   // optional
  uint16_t element = 0;
  int16_t dx = 0;
  int16_t dy = 0;
  int16_t z = 0;
  int16_t index = 0;
  int32_t atom = -1;      // optional atom id
  bool operator==(const DEV_GLOBAL_ID&) const = default;
};

// ------------------------------------------------------------- LAB geometry
//
// A LAB has 60 sub-locations in ten six-slot groups ("ALE slots"); group i is
// z = 6i..6i+5, split into two halves of three: z = 6i+3h .. 6i+3h+2, the LUT
// position first, then two register positions (z mod 3 = 0 LUT, 1 and 2
// registers). Above them sit 40 LAB-VOLU positions (pipeline registers on the
// LAB inputs), z = 60 + 4i + 2h + (type - 2), type 2 or 3.
namespace DEV_LAB {

constexpr int ALE_SLOTS = 10;
constexpr int SLOT_SIZE = 6;
constexpr int HALF_SIZE = 3;
constexpr int HALVES = 20;
constexpr int SUBLOCS = 60;           // LUT and register positions
constexpr int LUTS = 20;
constexpr int REGISTERS = 40;
constexpr int VOLU_FIRST = 60;
constexpr int VOLU_COUNT = 40;
constexpr int ALL_SUBLOCS = 100;      // including LAB-VOLU positions
constexpr int LUT_INPUTS = 8;         // DATAA..DATAF, DATAG, DATAH
constexpr int CTRL_LINES = 4;         // LAB control lines (LAB_CTRL_RE)
constexpr int LOCAL_LINES = 20;       // LAB-local lines, one per half
constexpr int DIRECT_LINKS = 20;      // one per half, alternating left / right
constexpr int OUTPUT_TABLE_SIZE = 20; // laboutt[0..19], laboutb[0..19]
constexpr int INPUT_LIMIT = 42;
constexpr int CARRY_CELLS = 20;

// Role of s mod 6 in a six-slot group.
enum ROLE : int { LUT0 = 0, FF0 = 1, FF1 = 2, LUT1 = 3, FF2 = 4, FF3 = 5 };

constexpr bool is_core_z(int z) { return z >= 0 && z < SUBLOCS; }
constexpr bool is_volu_z(int z) { return z >= VOLU_FIRST && z < VOLU_FIRST + VOLU_COUNT; }
constexpr bool is_lut_z(int z) { return is_core_z(z) && z % 3 == 0; }
constexpr bool is_register_z(int z) { return is_core_z(z) && z % 3 != 0; }
constexpr int ale_slot(int z) { return z / SLOT_SIZE; }           // six-slot group of z < 60
constexpr int half(int z) { return (z % SLOT_SIZE) / HALF_SIZE; } // 0 or 1
constexpr int half_index(int z) { return z / HALF_SIZE; }         // 0..19
constexpr ROLE role(int z) { return static_cast<ROLE>(z % SLOT_SIZE); }
constexpr int lut_z(int slot, int h) { return slot * SLOT_SIZE + h * HALF_SIZE; }
constexpr int register_z(int slot, int h, int k) { return lut_z(slot, h) + 1 + k; }
// The other register of the half: z+1 when z mod 3 = 1, else z-1.
constexpr int partner_register_z(int z) { return z % 3 == 1 ? z + 1 : z - 1; }
// First z of the six-slot group holding z.
constexpr int slot_first_z(int z) { return ale_slot(z) * SLOT_SIZE; }

// LAB-VOLU positions: (slot i, half h, type 2|3) ↔ z.
constexpr int volu_z(int slot, int h, int type) { return VOLU_FIRST + 4 * slot + 2 * h + (type - 2); }
constexpr int volu_slot(int z) { return (z - VOLU_FIRST) / 4; }
constexpr int volu_half(int z) { return ((z - VOLU_FIRST) % 4) / 2; }
constexpr int volu_type(int z) { return 2 + (z - VOLU_FIRST) % 2; }
// The LAB_RE input (0..7) a LAB-VOLU position sits on: type 2 on DATAE, type 3 on DATAF.
constexpr int volu_lut_input(int z) { return volu_type(z) == 2 ? 4 : 5; }

// Register outputs: "laboutt[k]" at z = table[k] ∈ {1, 2, 4, 5, ..., 28, 29},
// "laboutb[k]" at table[k] + 30.
constexpr int labout_z(int k, bool bottom) { return 3 * (k / 2) + 1 + (k % 2) + (bottom ? 30 : 0); }
// k of a register z (and whether it is a bottom output); -1 for a non-register.
constexpr int labout_index(int z) {
  return is_register_z(z) ? ((z % 30) / 3) * 2 + (z % 3) - 1 : -1;
}
// LAB inputs "leima[k]".."leimf[k]" (DATAA..DATAF of group k) sit at z = 6k.

// Carry chains: cells at z = 0, 3, ..., 57; a chain starts at z 0 or 30 and
// continues at z 0 of the LAB at y - 1; the chain register takes z + 1.
constexpr bool is_carry_z(int z) { return is_lut_z(z); }
// Each chain position has a carry output (CARRY_OUT) and a carry input
// (CARRY_IN) with one dedicated edge from each carry output to the carry
// input of the next position; the top row has none. Their cell pins: output
// CARRY_OUT_PIN and data input CARRY_IN_PIN of the LUT position.
constexpr int CARRY_OUT_PIN = 1;
constexpr int CARRY_IN_PIN = LUT_INPUTS;
constexpr int LAST_CARRY_Z = SUBLOCS - 3;

}  // namespace DEV_LAB

// --------------------------------------------------------------- cell pins
//
// A pin of a sub-location: class and index. Every pin maps to the routing
// elements that drive it (inputs) or that it drives (outputs); see
// RGV_ROUTE_INFO::get_pin_elements.
enum DEV_PIN_CLASS : uint8_t {
  DEV_PIN_OUT = 0,    // output k (LAB cells: 0 only)
  DEV_PIN_DATA = 1,   // data input k: LUT DATAA..DATAH = 0..7; register D = 0;
                      // OBUF data 0, output enable 1; RAM / MAC data bits; PLL refclk 0;
                      // clock buffer input 0; clock pulse direct 0, delay 1
  DEV_PIN_CLK = 2,    // clock input (registers, RAM, MAC)
  DEV_PIN_CTRL = 3,   // control k: 0 enable, 1 asynchronous clear, 2 synchronous clear
  DEV_PIN_BLOCK = 4,  // block-wide input k of a RAM / MAC (address, byte enables, ...)
};

struct DEV_PIN {
  DEV_PIN_CLASS cls = DEV_PIN_OUT;
  uint16_t index = 0;
  bool operator==(const DEV_PIN&) const = default;
};

// Port ids name (place location, pin) pairs; port-map entries hold them
// (entry >> 3). The encoding is part of the device interface.
constexpr uint64_t dev_port_id(DEV_GID place_gid, DEV_PIN pin) {
  return (uint64_t(place_gid) << 12) | (uint64_t(pin.cls) << 8) | uint64_t(pin.index & 0xFF);
}
constexpr DEV_GID dev_port_place_gid(uint64_t port) { return DEV_GID(port >> 12); }
constexpr DEV_PIN dev_port_pin(uint64_t port) {
  return DEV_PIN{DEV_PIN_CLASS((port >> 8) & 0xF), uint16_t(port & 0xFF)};
}
