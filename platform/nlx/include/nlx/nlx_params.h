// Parameters by name: lookups over the parameters each atom type defines
// (NLX_ATOM_DEFINITION::params, nlx_node.cpp), with their kind, id, legal
// values and the value a node has while the parameter is not stored.
//
// An atom's parameters are stored on the node (NLX_ATOM_NODE::parameters(),
// saved with the netlist in the snapshot). Atoms whose type defines none
// (LUTs, boxes, ports) have no parameter view. An enum parameter stores the
// index of its value name.
//
// The power-up value of a register is enum parameter 120 ("power_up":
// low, high, dont_care, unknown); the BLIF import writes it from the
// latch's init value and LUR::set_powers_up writes high or low.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "nlx/nlx_netlist.h"

enum : uint16_t {
  NLX_ENUM_PARAM_POWER_UP = 120,
  NLX_ENUM_PARAM_RAM_MODE = 30,
  NLX_ENUM_PARAM_DSP_MODE = 40,
  NLX_ENUM_PARAM_PLL_BANDWIDTH = 50,
  NLX_BOOL_PARAM_DSP_SIGNED_A = 13,
  NLX_BOOL_PARAM_DSP_SIGNED_B = 14,
  NLX_BOOL_PARAM_DSP_ACCUMULATE = 12,
  NLX_FLAG_PARAM_RAM_FLAGS = 1,
  NLX_FLAG_PARAM_DSP_REGISTERS = 2,
  // PLL counters: the reference divider n, the feedback multiplier m and the
  // output dividers c0..c8 (ids NLX_UINT_PARAM_PLL_C0 + k), 1 to 512; the
  // phase shift of each output in ps (NLX_INT_PARAM_PLL_PHASE_C0 + k).
  // Output k runs at the reference frequency x m / (n x ck).
  NLX_UINT_PARAM_PLL_M = 540,
  NLX_UINT_PARAM_PLL_N = 541,
  NLX_UINT_PARAM_PLL_C0 = 542,
  NLX_INT_PARAM_PLL_PHASE_C0 = 551,
};
inline constexpr int NLX_PLL_OUTPUT_COUNTERS = 9;
inline constexpr int64_t NLX_PLL_COUNTER_MAX = 512;
inline constexpr int64_t NLX_PLL_PHASE_MAX_PS = 1000000;

enum NLX_POWER_UP : int64_t { NLX_POWER_UP_LOW = 0, NLX_POWER_UP_HIGH = 1, NLX_POWER_UP_DONT_CARE = 2, NLX_POWER_UP_UNKNOWN = 3 };

// The elements of the RAM flag vector, by name.
enum NLX_RAM_FLAG_ENUM : int {
  NLX_RAM_FLAG_PORT_A_CLEAR = 0,
  NLX_RAM_FLAG_PORT_B_CLEAR = 1,
  NLX_RAM_FLAG_PORT_A_READ_ENABLE = 2,
  NLX_RAM_FLAG_PORT_B_READ_ENABLE = 3,
  NLX_RAM_FLAG_PORT_A_BYTE_ENABLE = 4,
  NLX_RAM_FLAG_PORT_B_BYTE_ENABLE = 5,
  NLX_RAM_FLAG_OUTPUT_REGISTER_A = 6,
  NLX_RAM_FLAG_OUTPUT_REGISTER_B = 7,
  NLX_RAM_FLAG_COUNT = 8,
};

// The parameters an atom offers by name; empty when it has no view.
std::span<const NLX_PARAM_DEFINITION> nlx_param_definitions(const NLX_ATOM_NODE* node);
bool nlx_is_dynamic_atom(const NLX_ATOM_NODE* node);
// The atom's definition of the parameter `name` (exact, lower case); null when it has none.
const NLX_PARAM_DEFINITION* nlx_find_param_definition(const NLX_ATOM_NODE* node, std::string_view name);
// The id of a parameter name among every atom's parameters of that kind; -1 when none has it.
int nlx_param_id_by_name(NLX_PARAM_KIND kind, std::string_view name);
// The legal values of an enum parameter: value of a user text, compared
// without regard to case (-1 when it is none of them), and the user text of
// a value ("" when none).
int64_t nlx_enum_value_by_text(uint16_t id, std::string_view text);
std::string nlx_enum_value_text(uint16_t id, int64_t value);
// The RAM flag element named `name` (lower case); -1 when none.
int nlx_ram_flag_by_name(std::string_view name);
const char* nlx_ram_flag_name(int element);

// Current values: the stored one, else the definition's default. Empty when
// the node has no such parameter.
std::optional<int64_t> nlx_get_enum_param(const NLX_ATOM_NODE* node, uint16_t id);
std::optional<bool> nlx_get_bool_param(const NLX_ATOM_NODE* node, uint16_t id);
std::optional<ZTL_BOOL_VECTOR> nlx_get_flag_param(const NLX_ATOM_NODE* node, uint16_t id);
// An unsigned or signed number parameter (by the definition's kind).
std::optional<int64_t> nlx_get_number_param(const NLX_ATOM_NODE* node, uint16_t id);
