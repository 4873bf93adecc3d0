// Device enumerations: element kinds, directions, physical implementations,
// families, parts, speed grades, current strengths, and their names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ------------------------------------------------------------ element kinds

// Kind of a place block, a sub-location or a routing element. Stored as u16.
// Numbers are fixed: callers test several of them literally.
enum DEV_ELEMENT_ENUM : uint16_t {
  DEV_ELEMENT_NONE = 0,

  // Place blocks (top level).
  DEV_ELEMENT_IO = 162,          // IO block: 4 pads of 3 sub-locations each
  DEV_ELEMENT_LAB = 226,         // logic array block (LAB or RLAB)
  DEV_ELEMENT_RAM_SMALL = 261,   // small RAM block kind (not in the built-in members)
  DEV_ELEMENT_RAM = 262,         // RAM block, sub-locations 0..39
  DEV_ELEMENT_PLL = 649,         // PLL block
  DEV_ELEMENT_MAC = 1336,        // MAC (DSP) block
  DEV_ELEMENT_CLKCTRL = 1337,    // clock control block: one clock buffer per global clock
  DEV_ELEMENT_CFG = 1393,        // configuration / JTAG block
  DEV_ELEMENT_HSIO = 1538,       // high-speed IO block (not in the built-in members)
  DEV_ELEMENT_CLK_PULSE_BLOCK = 3313,  // clock pulse generator block, one per sector

  // Sub-locations.
  DEV_ELEMENT_RAM_SLICE = 263,   // RAM sub-location
  DEV_ELEMENT_LAB_REG = 643,     // LAB register position and LAB-VOLU position
  DEV_ELEMENT_LAB_LUT = 644,     // LUT position of a LAB
  DEV_ELEMENT_RLAB_LUT = 645,    // LUT position of an RLAB (LUT-RAM capable); marks an RLAB
  DEV_ELEMENT_MAC_SLICE = 1335,  // MAC sub-location (one multiplier)
  DEV_ELEMENT_IO_PAD = 1601,
  DEV_ELEMENT_IO_IBUF = 1602,
  DEV_ELEMENT_IO_OBUF = 1603,
  DEV_ELEMENT_PLL_SITE = 1604,
  DEV_ELEMENT_CLKBUF = 1605,     // clock buffer site of a CLKCTRL block
  DEV_ELEMENT_CFG_SITE = 1606,
  DEV_ELEMENT_CLK_PULSE_SITE = 3314,

  // Routing elements: cell pins and LAB-local lines.
  DEV_ELEMENT_CELL_OUT = 279,       // output pin of a sub-location (z = sub-location, index = output)
  DEV_ELEMENT_LOCAL_LINE = 281,     // LAB-local feedback line
  DEV_ELEMENT_LAB_RE = 282,         // LAB input multiplexer ("LAB line"), drives one LUT/register input
  DEV_ELEMENT_LAB_CTRL_RE = 283,    // LAB control line (clock, enable, clear from core routing)
  DEV_ELEMENT_BLOCK_CTRL_RE = 284,  // control input line of a RAM / MAC block
  DEV_ELEMENT_CARRY_OUT = 285,      // carry output of a chain position (LAB z = 0, 3, ..., 57)
  DEV_ELEMENT_CARRY_IN = 286,       // carry input of a chain position, driven only by the carry output before it
  DEV_ELEMENT_BLOCK_RE = 1531,      // input multiplexer of a RAM / MAC / IO / PLL pin
  DEV_ELEMENT_DIRECT_LINK = 3241,   // LAB output to the neighbouring block's input lines
  DEV_ELEMENT_DIE_BRIDGE = 1931,    // die-to-die bridge of a multi-die device (KORA only)

  // Routing elements: wires.
  DEV_ELEMENT_H1 = 3239,
  DEV_ELEMENT_H2 = 271,
  DEV_ELEMENT_H4 = 273,
  DEV_ELEMENT_H6 = 274,
  DEV_ELEMENT_H12 = 3240,
  DEV_ELEMENT_V1 = 3237,
  DEV_ELEMENT_V4 = 294,
  DEV_ELEMENT_V8 = 297,

  // Routing elements: clock network.
  DEV_ELEMENT_GCLK_IN = 315,        // input of a clock buffer (entry to the global network)
  DEV_ELEMENT_CLKPIN = 316,         // dedicated clock pin line (kind defined, not built)
  DEV_ELEMENT_GCLK = 317,           // global clock line, output of a clock buffer
  DEV_ELEMENT_CLK_SPINE = 318,      // clock spine of one sector column
  DEV_ELEMENT_ROW_CLK = 319,        // row clock of one row of one sector
  DEV_ELEMENT_LAB_CLK = 322,        // LAB clock line
  DEV_ELEMENT_SECTOR_CLK = 323,     // sector clock line (kind defined, not built)
  DEV_ELEMENT_SCLKMUX_RE = 3310,    // sector clock multiplexer (upper, middle, lower)
  DEV_ELEMENT_CLK_PULSE_INPUT = 3311,
  DEV_ELEMENT_CLK_PULSE_OUTPUT = 3312,

  // Coordinates of a DEV_LOCATION (used as indexes).
  DEV_ELEMENT_X = 13,
  DEV_ELEMENT_Y = 14,
  DEV_ELEMENT_SUBLOC = 15,
};

// Upper bound of the element kinds: 0 and anything at or above it is not a kind.
constexpr uint16_t DEV_ELEMENT_GENERIC = 4000;

// Class of an element kind, DEV_ELEMENT_DESC::get_int_data(DEV_ELEMENT_DATA_CLASS).
enum DEV_ELEMENT_CLASS : int {
  DEV_ELEMENT_CLASS_NONE = 0,
  DEV_ELEMENT_CLASS_PLACE_BLOCK = 1,
  DEV_ELEMENT_CLASS_SUBLOCATION = 2,
  DEV_ELEMENT_CLASS_PIN = 3,          // cell pins and block input multiplexers
  DEV_ELEMENT_CLASS_H_WIRE = 4,
  DEV_ELEMENT_CLASS_V_WIRE = 5,
  DEV_ELEMENT_CLASS_LOCAL = 6,        // LAB-local lines and direct links
  DEV_ELEMENT_CLASS_CLOCK = 7,
  DEV_ELEMENT_CLASS_COORDINATE = 8,
  DEV_ELEMENT_CLASS_BRIDGE = 9,
};
// Index of the class in DEV_ELEMENT_DESC::get_int_data; values 4 and 5 are wires.
constexpr int DEV_ELEMENT_DATA_CLASS = 20;
// Other int data: 21 nominal length (wires), 22 horizontal (1) / vertical (2).
constexpr int DEV_ELEMENT_DATA_LENGTH = 21;

// Static facts of an element kind.
struct DEV_ELEMENT_INFO {
  uint16_t kind = 0;
  const char* name = "";       // upper case, unique; "LAB", "H4", "LAB_RE", "SCLKMUX_RE", ...
  DEV_ELEMENT_CLASS cls = DEV_ELEMENT_CLASS_NONE;
  int length = 0;               // nominal length of a wire kind, else 0
  bool global_clock = false;    // 315-318, 323, SCLKMUX_RE
};

// Every element kind, ascending by number.
const std::vector<DEV_ELEMENT_INFO>& dev_element_infos();
// Facts of a kind, or null when it is not a kind.
const DEV_ELEMENT_INFO* dev_element_info(uint16_t kind);
// Name of a kind ("" when unknown).
std::string_view dev_element_name(uint16_t kind);
// Kind of a name, case-insensitive; "R4"/"C4" are accepted for "H4"/"V4".
// 0 when unknown.
uint16_t dev_element_from_name(std::string_view name);
// True for the wire kinds (H1 ... H12, V1 ... V8).
bool dev_element_is_wire(uint16_t kind);
bool dev_element_is_horizontal_wire(uint16_t kind);
bool dev_element_is_vertical_wire(uint16_t kind);
// True for the kinds of the global clock network (315-318, 323, SCLKMUX_RE).
bool dev_element_is_global_clock(uint16_t kind);

// The suite's names for the same queries.
uint16_t pvy_get_generic_dev_element_enum();          // DEV_ELEMENT_GENERIC
std::vector<uint16_t> pvy_get_dev_element_enums();    // every kind, ascending
uint16_t pvy_get_max_dev_element_enum();              // largest real kind
std::string_view pvy_dev_element_enum_to_string(uint16_t kind);
uint16_t pvy_dev_element_string_to_enum(std::string_view name);  // 0 unknown
// The symbol table of element names (the device-location-element namespace):
// the kind whose name is exactly `symbol` (no case folding, no aliases such
// as "R4"); 0 when there is none.
uint16_t pvy_element_symbol_to_enum(std::string_view symbol);

// -------------------------------------------------------------- directions

enum DEV_DIRECTION_ENUM : uint8_t {
  DEV_DIRECTION_NODIR = 0,
  DEV_DIRECTION_LEFT = 1,
  DEV_DIRECTION_RIGHT = 2,
  DEV_DIRECTION_UP = 3,
  DEV_DIRECTION_DOWN = 4,
};
std::string_view dev_direction_name(int direction);  // "LEFT", ..., "NODIR"

// ------------------------------------------------ physical implementations

enum DEV_PHYS_IMPL_ENUM : uint16_t {
  DEV_PHYS_IMPL_NONE = 0,
  DEV_PHYS_IMPL_GENERIC = 1,
  DEV_PHYS_IMPL_LAB_REG = 394,
  DEV_PHYS_IMPL_VOLU = 403,
};

// -------------------------------------------- families, parts, speed grades

// Family numbers of the built-in family. The base family of the built-in
// members is 29 (wide MAC blocks).
enum DEV_FAMILY_ENUM : int {
  DEV_FAMILY_INVALID = 0,
  DEV_FAMILY_ZX = 29,
};

enum DEV_CURRENT_STRENGTH_ENUM : int {
  DEV_CURRENT_STRENGTH_INVALID = -1,
  DEV_CURRENT_STRENGTH_4MA = 0,
  DEV_CURRENT_STRENGTH_8MA = 1,
  DEV_CURRENT_STRENGTH_12MA = 2,
  DEV_CURRENT_STRENGTH_16MA = 3,
  DEV_CURRENT_STRENGTH_MAX = 4,  // "MAXIMUM CURRENT"
};

// Enumerations of parts, devices and speed grades come from the registered
// device families (dev_family.h); these look them up. -1 / 0 = not found as
// each function says.
int pvu_get_dev_part_enum_by_string(std::string_view part);        // -1 unknown
bool pvu_is_valid_dev_part_enum(int part);
std::string pvu_get_user_string(int part);                          // "ZX1S-C2"; "" unknown
std::string pvu_get_debug_string(int part);                         // "ZX1S-C2 (part 12)"
int pvu_get_dev_speed_enum_by_string(std::string_view speed);      // "C1" → 1; -1 unknown
bool pvu_exists_dev_direction_enum_by_string(std::string_view text);
int pvu_get_dev_direction_enum_by_string(std::string_view text);   // -1 unknown
int pvu_get_dev_family_enum_by_string(std::string_view family);    // 0 unknown
bool pvu_exists_dev_current_strength_enum_by_string(std::string_view text);
int pvu_get_dev_current_strength_enum_by_string(std::string_view text);  // -1 unknown
std::string_view dev_current_strength_name(int strength);
