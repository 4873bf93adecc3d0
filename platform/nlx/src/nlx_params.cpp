#include "nlx/nlx_params.h"

#include <array>

namespace {

using K = NLX_PARAM_KIND;

constexpr NLX_ENUM_VALUE k_power_up[] = {
    {NLX_POWER_UP_LOW, "low"}, {NLX_POWER_UP_HIGH, "high"}, {NLX_POWER_UP_DONT_CARE, "dont_care"},
    {NLX_POWER_UP_UNKNOWN, "unknown"}};
constexpr NLX_ENUM_VALUE k_pulse_width[] = {{0, "0"}, {1, "1"}, {2, "2"}, {3, "3"},
                                            {4, "4"}, {5, "5"}, {6, "6"}, {7, "7"}};
constexpr NLX_ENUM_VALUE k_ram_mode[] = {
    {0, "single_port"}, {1, "simple_dual_port"}, {2, "true_dual_port"}, {3, "rom"}};
constexpr NLX_ENUM_VALUE k_dsp_mode[] = {{0, "m18x18"}, {1, "m27x27"}, {2, "m9x9"}, {3, "m18x19_sum"}};
constexpr NLX_ENUM_VALUE k_bandwidth[] = {{0, "auto"}, {1, "low"}, {2, "medium"}, {3, "high"}};
constexpr NLX_ENUM_VALUE k_strength[] = {{0, "default"}, {1, "minimum"}, {2, "maximum"}};

// One table per atom type; an enum parameter id has one set of values.
constexpr NLX_PARAM_DEFINITION k_register[] = {
    {"register_bypass", K::BOOL, NLX_BOOL_PARAM_REGISTER_BYPASS, 0, {}, 0},
    {"power_up", K::ENUM, NLX_ENUM_PARAM_POWER_UP, NLX_POWER_UP_UNKNOWN, k_power_up, 0},
    {"pulse_width", K::ENUM, NLX_ENUM_PARAM_PULSE_WIDTH, 0, k_pulse_width, 0},
};
constexpr NLX_PARAM_DEFINITION k_clk_pulse[] = {
    {"pulse_width", K::ENUM, NLX_ENUM_PARAM_PULSE_WIDTH, 0, k_pulse_width, 0},
};
constexpr NLX_PARAM_DEFINITION k_ram[] = {
    {"ram_mode", K::ENUM, NLX_ENUM_PARAM_RAM_MODE, 0, k_ram_mode, 0},
    {"ram_flags", K::FLAGS, NLX_FLAG_PARAM_RAM_FLAGS, 0, {}, NLX_RAM_FLAG_COUNT},
};
constexpr NLX_PARAM_DEFINITION k_dsp[] = {
    {"dsp_mode", K::ENUM, NLX_ENUM_PARAM_DSP_MODE, 0, k_dsp_mode, 0},
    {"signed_a", K::BOOL, NLX_BOOL_PARAM_DSP_SIGNED_A, 0, {}, 0},
    {"signed_b", K::BOOL, NLX_BOOL_PARAM_DSP_SIGNED_B, 0, {}, 0},
    {"accumulate", K::BOOL, NLX_BOOL_PARAM_DSP_ACCUMULATE, 0, {}, 0},
    {"dsp_registers", K::FLAGS, NLX_FLAG_PARAM_DSP_REGISTERS, 0, {}, 4},
};
constexpr NLX_PARAM_DEFINITION k_pll[] = {
    {"bandwidth_type", K::ENUM, NLX_ENUM_PARAM_PLL_BANDWIDTH, 0, k_bandwidth, 0},
};
constexpr NLX_PARAM_DEFINITION k_io[] = {
    {"current_strength", K::ENUM, NLX_ENUM_PARAM_CURRENT_STRENGTH, 0, k_strength, 0},
    {"slew_rate", K::INT, NLX_INT_PARAM_SLEW_RATE, 0, {}, 0},
    {"bus_hold", K::BOOL, NLX_BOOL_PARAM_IO_BUS_HOLD, 0, {}, 0},
};

constexpr std::array<std::span<const NLX_PARAM_DEFINITION>, 6> k_all = {k_register, k_clk_pulse, k_ram,
                                                                        k_dsp,      k_pll,       k_io};

constexpr const char* k_ram_flag_names[NLX_RAM_FLAG_COUNT] = {
    "port_a_clear",       "port_b_clear",       "port_a_read_enable", "port_b_read_enable",
    "port_a_byte_enable", "port_b_byte_enable", "output_register_a",  "output_register_b"};

const NLX_PARAM_DEFINITION* find_by_id(const NLX_ATOM_NODE* node, NLX_PARAM_KIND kind, uint16_t id)
{
  for (const NLX_PARAM_DEFINITION& d : nlx_param_definitions(node))
    if (d.kind == kind && d.id == id) return &d;
  return nullptr;
}

}  // namespace

std::span<const NLX_PARAM_DEFINITION> nlx_param_definitions(const NLX_ATOM_NODE* node)
{
  if (!node) return {};
  switch (node->get_atom_type()) {
  case NLX_ATOM_TYPE_FF: return k_register;
  case NLX_ATOM_TYPE_CLK_PULSE: return k_clk_pulse;
  case NLX_ATOM_TYPE_RAM: return k_ram;
  case NLX_ATOM_TYPE_MAC: return k_dsp;
  case NLX_ATOM_TYPE_PLL: return k_pll;
  case NLX_ATOM_TYPE_IBUF:
  case NLX_ATOM_TYPE_OBUF: return k_io;
  default: return {};
  }
}

bool nlx_is_dynamic_atom(const NLX_ATOM_NODE* node) { return !nlx_param_definitions(node).empty(); }

const NLX_PARAM_DEFINITION* nlx_find_param_definition(const NLX_ATOM_NODE* node, std::string_view name)
{
  for (const NLX_PARAM_DEFINITION& d : nlx_param_definitions(node))
    if (name == d.name) return &d;
  return nullptr;
}

int nlx_param_id_by_name(NLX_PARAM_KIND kind, std::string_view name)
{
  for (std::span<const NLX_PARAM_DEFINITION> table : k_all)
    for (const NLX_PARAM_DEFINITION& d : table)
      if (d.kind == kind && name == d.name) return d.id;
  return -1;
}

namespace {
std::span<const NLX_ENUM_VALUE> enum_values(uint16_t id)
{
  for (std::span<const NLX_PARAM_DEFINITION> table : k_all)
    for (const NLX_PARAM_DEFINITION& d : table)
      if (d.kind == NLX_PARAM_KIND::ENUM && d.id == id) return d.values;
  return {};
}
}  // namespace

int64_t nlx_enum_value_by_text(uint16_t id, std::string_view text)
{
  for (const NLX_ENUM_VALUE& v : enum_values(id))
    if (text == v.text) return v.value;
  return -1;
}

std::string nlx_enum_value_text(uint16_t id, int64_t value)
{
  for (const NLX_ENUM_VALUE& v : enum_values(id))
    if (v.value == value) return v.text;
  return "";
}

int nlx_ram_flag_by_name(std::string_view name)
{
  for (int i = 0; i < NLX_RAM_FLAG_COUNT; ++i)
    if (name == k_ram_flag_names[i]) return i;
  return -1;
}

const char* nlx_ram_flag_name(int element)
{
  return element >= 0 && element < NLX_RAM_FLAG_COUNT ? k_ram_flag_names[element] : "";
}

std::optional<int64_t> nlx_get_enum_param(const NLX_ATOM_NODE* node, uint16_t id)
{
  const NLX_PARAM_DEFINITION* d = find_by_id(node, NLX_PARAM_KIND::ENUM, id);
  if (!d) return std::nullopt;
  return node->get_enum_parameter_value(id, d->default_number);
}

std::optional<bool> nlx_get_bool_param(const NLX_ATOM_NODE* node, uint16_t id)
{
  const NLX_PARAM_DEFINITION* d = find_by_id(node, NLX_PARAM_KIND::BOOL, id);
  if (!d) return std::nullopt;
  return node->get_bool_parameter_value(id, d->default_number != 0);
}

std::optional<ZTL_BOOL_VECTOR> nlx_get_flag_param(const NLX_ATOM_NODE* node, uint16_t id)
{
  const NLX_PARAM_DEFINITION* d = find_by_id(node, NLX_PARAM_KIND::FLAGS, id);
  if (!d) return std::nullopt;
  if (const ZTL_BOOL_VECTOR* stored = node->get_bitvec_parameter_value(id)) return *stored;
  return ZTL_BOOL_VECTOR(d->flag_bits);
}
