// Numbers and small value types of the atom netlist.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "dev/dev_enums.h"
#include "ztl/ztl_enum.h"

class NLX_ATOM_NETLIST;
class NLX_ATOM_NODE;
class NLX_ATOM_TERM;
class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;
class NLX_RE_ROUTING;
class ARX_INSTANCE_NAME;
class ARX_NAMESPACE;

using NLX_ATOM_ID = uint32_t;
using DB_INPUT_PORT_TYPE = uint16_t;
using DB_OUTPUT_PORT_TYPE = uint16_t;
using NLX_ATOM_BASIC_TYPE = uint16_t;
using DEV_ELEMENT_ENUM_VALUE = uint16_t;

inline constexpr NLX_ATOM_ID NLX_INVALID_ATOM_ID = 0xFFFFFFFFu;

// Traversal of hierarchy by walks.
enum NLX_TRAVERSE : int {
  NLX_TRAVERSE_LOCAL = 0,    // stay in the netlist
  NLX_TRAVERSE_FLATTEN = 1,  // through boxes to the real atoms / drivers / sinks
  NLX_TRAVERSE_NESTING = 2,  // like flatten, also yielding the boundary objects
  NLX_TRAVERSE_RAW = 3,      // raw lists, nothing filtered
};

template <>
const ZTL_ENUM_TRANSLATOR& ztl_get_translator<NLX_TRAVERSE>();

// Location words: an unsigned 32-bit value; all ones = unplaced; top bit set =
// a routing-element id (pipeline register in the routing fabric); otherwise a
// place-location id of the device.
inline constexpr uint32_t NLX_LOCATION_UNPLACED = 0xFFFFFFFFu;
inline constexpr uint32_t NLX_LOCATION_ROUTING_BIT = 0x80000000u;
inline constexpr bool nlx_location_is_placed(uint32_t loc) { return loc != NLX_LOCATION_UNPLACED; }
inline constexpr bool nlx_location_is_routing_element(uint32_t loc)
{
  return loc != NLX_LOCATION_UNPLACED && (loc & NLX_LOCATION_ROUTING_BIT) != 0;
}

// Atom types (get_atom_type). 1, 2, 203, 204, 205 and 1850 are fixed numbers
// of the suite; the others are this netlist's own.
enum NLX_ATOM_TYPE : uint16_t {
  NLX_ATOM_TYPE_NONE = 0,
  NLX_ATOM_TYPE_BLACKBOX = 1,
  NLX_ATOM_TYPE_BOUNDARY_PORT = 2,
  NLX_ATOM_TYPE_LCELL_COMB = 10,  // LUT
  NLX_ATOM_TYPE_FF = 11,          // register
  NLX_ATOM_TYPE_LUTRAM = 12,
  NLX_ATOM_TYPE_RAM = 13,
  NLX_ATOM_TYPE_MAC = 14,
  NLX_ATOM_TYPE_PLL = 15,
  NLX_ATOM_TYPE_CLKBUF = 16,
  NLX_ATOM_TYPE_LOGIC_MODULE = 17,
  NLX_ATOM_TYPE_JTAG = 18,
  NLX_ATOM_TYPE_CLK_PULSE = 19,
  NLX_ATOM_TYPE_CLK_GATE = 20,
  NLX_ATOM_TYPE_NOC_INITIATOR = 21,  // network-on-chip initiator bridge ("OKTAN_NOC_INITIATOR")
  NLX_ATOM_TYPE_NOC_TARGET = 22,     // network-on-chip target bridge ("OKTAN_NOC_TARGET")
  NLX_ATOM_TYPE_IBUF = 203,
  NLX_ATOM_TYPE_OBUF = 204,
  NLX_ATOM_TYPE_IOPAD = 205,
  NLX_ATOM_TYPE_SECTOR_CLK_GATE = 1850,
};

template <>
const ZTL_ENUM_TRANSLATOR& ztl_get_translator<NLX_ATOM_TYPE>();

// Basic types: 31 (register) is fixed; the others are this netlist's own.
enum NLX_ATOM_BASIC_TYPE_ENUM : uint16_t {
  NLX_BASIC_NONE = 0,
  NLX_BASIC_COMB = 1,
  NLX_BASIC_IO = 2,
  NLX_BASIC_RAM = 3,
  NLX_BASIC_DSP = 4,
  NLX_BASIC_PLL = 5,
  NLX_BASIC_CLOCK = 6,
  NLX_BASIC_HIER = 7,
  NLX_BASIC_LUTRAM = 8,
  NLX_BASIC_LOGIC_MODULE = 9,
  NLX_BASIC_OTHER = 10,
  NLX_BASIC_REGISTER = 31,
};

// Physical modes (DEV_PHYS_IMPL_ENUM) used by number.
enum : uint16_t {
  NLX_PHYS_NONE = 0,
  NLX_PHYS_GENERIC = 1,
  NLX_PHYS_LAB_REGISTER = 394,
  NLX_PHYS_VOLU = 403,  // pipeline register in the routing
};

// Input port types (DB_INPUT_PORT_TYPE). Numbers below 100 and the listed
// larger ones are the suite's; RAM/MAC/PLL/clock data ports are our own.
namespace NLX_IPORT {
inline constexpr DB_INPUT_PORT_TYPE ARITH = 2;
inline constexpr DB_INPUT_PORT_TYPE BOX_OR_PAD_IN = 3;
inline constexpr DB_INPUT_PORT_TYPE CLK = 7;
inline constexpr DB_INPUT_PORT_TYPE SECONDARY_3 = 8;  // enable
inline constexpr DB_INPUT_PORT_TYPE OBUF_DATA = 9;
inline constexpr DB_INPUT_PORT_TYPE IBUF_PAD = 10;
inline constexpr DB_INPUT_PORT_TYPE DATAA = 12;
inline constexpr DB_INPUT_PORT_TYPE DATAB = 13;
inline constexpr DB_INPUT_PORT_TYPE DATAC = 14;
inline constexpr DB_INPUT_PORT_TYPE DATAD = 15;
inline constexpr DB_INPUT_PORT_TYPE DATAE = 16;
inline constexpr DB_INPUT_PORT_TYPE DATAF = 17;
inline constexpr DB_INPUT_PORT_TYPE DATAG = 18;
inline constexpr DB_INPUT_PORT_TYPE DATAH = 19;
inline constexpr DB_INPUT_PORT_TYPE D = 20;  // register data, boundary-port input, box input
inline constexpr DB_INPUT_PORT_TYPE PAD_FROM_OBUF = 25;
inline constexpr DB_INPUT_PORT_TYPE SECONDARY_2 = 30;  // clear
inline constexpr DB_INPUT_PORT_TYPE LUTRAM_CLK = 35;
inline constexpr DB_INPUT_PORT_TYPE LUTRAM_DATA = 83;
inline constexpr DB_INPUT_PORT_TYPE RAM_CLK0 = 90;
inline constexpr DB_INPUT_PORT_TYPE RAM_CLK1 = 91;
inline constexpr DB_INPUT_PORT_TYPE RAM_ENA0 = 102;
inline constexpr DB_INPUT_PORT_TYPE RAM_ENA1 = 103;
inline constexpr DB_INPUT_PORT_TYPE RAM_DATA = 120;
inline constexpr DB_INPUT_PORT_TYPE RAM_ADDR = 121;
inline constexpr DB_INPUT_PORT_TYPE RAM_WE = 122;
inline constexpr DB_INPUT_PORT_TYPE MAC_DATA = 130;
inline constexpr DB_INPUT_PORT_TYPE PLL_REFCLK = 131;
inline constexpr DB_INPUT_PORT_TYPE CLKBUF_IN = 132;
inline constexpr DB_INPUT_PORT_TYPE CLK_GATE_ENA = 179;
inline constexpr DB_INPUT_PORT_TYPE CLK_PULSE_DIRECT = 184;  // clock-pulse generator: the clock
inline constexpr DB_INPUT_PORT_TYPE CLK_PULSE_DELAY = 185;   // and its delayed copy
inline constexpr DB_INPUT_PORT_TYPE PAD_FROM_PORT = 3657;
inline constexpr DB_INPUT_PORT_TYPE LM_F = 3687;
inline constexpr DB_INPUT_PORT_TYPE LM_C1 = 3689;
inline constexpr DB_INPUT_PORT_TYPE LM_A = 3690;
inline constexpr DB_INPUT_PORT_TYPE LM_E = 3691;
inline constexpr DB_INPUT_PORT_TYPE LM_B = 3693;
inline constexpr DB_INPUT_PORT_TYPE LM_D0 = 3694;
inline constexpr DB_INPUT_PORT_TYPE LM_C0 = 3696;
inline constexpr DB_INPUT_PORT_TYPE LM_D1 = 3697;
}  // namespace NLX_IPORT

namespace NLX_OPORT {
inline constexpr DB_OUTPUT_PORT_TYPE COUT = 0;
inline constexpr DB_OUTPUT_PORT_TYPE COMBOUT = 1;  // our number for a LUT's main output
inline constexpr DB_OUTPUT_PORT_TYPE BOUNDARY = 3;  // boundary-port and box output
inline constexpr DB_OUTPUT_PORT_TYPE SUMOUT = 8;
inline constexpr DB_OUTPUT_PORT_TYPE Q = 10;
inline constexpr DB_OUTPUT_PORT_TYPE RAM_DATA = 41;
inline constexpr DB_OUTPUT_PORT_TYPE MAC_RESULT = 42;
inline constexpr DB_OUTPUT_PORT_TYPE PLL_CLK = 43;
inline constexpr DB_OUTPUT_PORT_TYPE CLKBUF_OUT = 44;
inline constexpr DB_OUTPUT_PORT_TYPE CLK_PULSE_OUT = 45;  // clock-pulse generator output
inline constexpr DB_OUTPUT_PORT_TYPE IO_BUF = 114;
inline constexpr DB_OUTPUT_PORT_TYPE PAD = 116;
inline constexpr DB_OUTPUT_PORT_TYPE ARITH_256 = 256;
inline constexpr DB_OUTPUT_PORT_TYPE SIMOUT = 4830;
inline constexpr DB_OUTPUT_PORT_TYPE LM_4889 = 4889;
inline constexpr DB_OUTPUT_PORT_TYPE LM_LUT5BOT = 4890;
inline constexpr DB_OUTPUT_PORT_TYPE LM_LUT6 = 4891;
inline constexpr DB_OUTPUT_PORT_TYPE LM_4893 = 4893;
}  // namespace NLX_OPORT

// Node bits (NLX_ATOM_BITS_ENUM), one 64-bit set per node.
enum NLX_ATOM_BITS_ENUM : int {
  NLX_ATOM_BITS_INPUT_PORT = 4,
  NLX_ATOM_BITS_OUTPUT_PORT = 5,
  NLX_ATOM_BITS_BIDIR_PORT = 6,
  NLX_IO_TYPE = 7,
  NLX_ATOM_BITS_VPIN = 41,
  NLX_ATOM_BITS_DONT_TOUCH = 42,
  NLX_ATOM_BITS_WIRELUT = 43,  // a pass-through cell the flow takes out again (virtual pins)
  NLX_ATOM_BITS_EXTENDED_LUT = 44,
  NLX_ATOM_BITS_PLANNED = 46,
  NLX_ATOM_BITS_ECO_MODIFIED = 51,
  NLX_ATOM_BITS_COUNT = 64,
};

// Node flags word.
enum : uint32_t {
  NLX_NODE_FLAG_UNASSIGNED = 16,  // split: not yet assigned
  NLX_NODE_FLAG_REMOVE = 0x400,   // removal mark of remove_flagged_nodes
};

// Global type of an input term (five-bit signed field of its flag byte).
enum NLX_ATOM_ITERM_GLOBAL_TYPE_ENUM : int {
  NLX_GLOBAL_NONE = 0,
  NLX_GLOBAL_CODE_1 = 1,
  NLX_GLOBAL_CONNECT = 2,
  NLX_GLOBAL_OFF = 3,
  NLX_GLOBAL_ROW = 4,
};

// Port namespaces of logical ports (symbol namespaces of the port types).
enum : uint8_t { NLX_PORT_NS_OTHER = 0, NLX_PORT_NS_INPUT = 8, NLX_PORT_NS_OUTPUT = 9 };

// {atom id, port id, literal index}. The port id is the port-type number
// (input types for input terms, output types for output terms).
struct NLX_ATOM_LOGICAL_PORT {
  uint32_t atom_id = NLX_INVALID_ATOM_ID;
  uint32_t port_id = 0;
  uint16_t literal_index = 0;

  NLX_ATOM_LOGICAL_PORT() = default;
  NLX_ATOM_LOGICAL_PORT(uint32_t a, uint32_t p, uint16_t l) : atom_id(a), port_id(p), literal_index(l) {}
  explicit NLX_ATOM_LOGICAL_PORT(const NLX_ATOM_TERM* term);

  bool is_valid() const { return atom_id != NLX_INVALID_ATOM_ID; }
  auto operator<=>(const NLX_ATOM_LOGICAL_PORT&) const = default;
  bool operator==(const NLX_ATOM_LOGICAL_PORT&) const = default;
  size_t hash() const
  {
    return size_t(2443813u * atom_id + 9509u * port_id + 37u * literal_index + 1033731285u);
  }
};

template <>
struct std::hash<NLX_ATOM_LOGICAL_PORT> {
  size_t operator()(const NLX_ATOM_LOGICAL_PORT& p) const { return p.hash(); }
};
