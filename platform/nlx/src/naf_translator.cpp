/*
 * Translates basic type numbers to and from names through one table, and port types to names in a
 * chosen letter case. Name lookups are exact and case-sensitive.
 */
#include "nlx/naf_translator.h"

#include <cctype>

#include "nlx/nlx_netlist.h"

namespace {

struct BASIC_TYPE_NAME {
  const char* name;
  NLX_ATOM_BASIC_TYPE type;
};
// The first name of a type is its name; later ones are aliases.
constexpr BASIC_TYPE_NAME s_basic_type_names[] = {
    {"COMB", NLX_BASIC_COMB},         {"IO", NLX_BASIC_IO},
    {"RAM", NLX_BASIC_RAM},           {"DSP", NLX_BASIC_DSP},
    {"PLL", NLX_BASIC_PLL},           {"CLOCK", NLX_BASIC_CLOCK},
    {"HIERARCHY", NLX_BASIC_HIER},    {"LUTRAM", NLX_BASIC_LUTRAM},
    {"LOGIC_MODULE", NLX_BASIC_LOGIC_MODULE}, {"OTHER", NLX_BASIC_OTHER},
    {"REGISTER", NLX_BASIC_REGISTER}, {"LCELL_COMB", NLX_BASIC_COMB},
    {"FF", NLX_BASIC_REGISTER},
};

std::string in_representation(std::string name, int representation)
{
  // Only representation 1 changes the name, to lower case; the cast keeps negative char values out
  // of tolower, where they would be undefined behaviour.
  if (representation == 1)
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

// One past the highest basic type, 31 + 1 = 32, so no table entry has it and it can mean that a
// name was not found.
NLX_ATOM_BASIC_TYPE pvy_get_max_nlx_atom_basic_type() { return NLX_ATOM_BASIC_TYPE(NLX_BASIC_REGISTER + 1); }

std::string pvy_enum_to_string(DB_INPUT_PORT_TYPE type, int representation)
{
  return in_representation(nlx_input_port_name(type), representation);
}

std::string pvy_output_enum_to_string(DB_OUTPUT_PORT_TYPE type, int representation)
{
  return in_representation(nlx_output_port_name(type), representation);
}

bool NAF_TRANSLATOR::exists_atom_basic_type_by_string(const std::string& name) const
{
  return get_atom_basic_type_by_string(name) != pvy_get_max_nlx_atom_basic_type();
}

NLX_ATOM_BASIC_TYPE NAF_TRANSLATOR::get_atom_basic_type_by_string(const std::string& name) const
{
  for (const BASIC_TYPE_NAME& n : s_basic_type_names)
    if (name == n.name) return n.type;
  return pvy_get_max_nlx_atom_basic_type();
}

std::string NAF_TRANSLATOR::get_debug_string_name(NLX_ATOM_BASIC_TYPE type) const
{
  // Type 31 gives REGISTER, never its alias FF; a type absent from the table, such as 0, gives
  // UNKNOWN.
  for (const BASIC_TYPE_NAME& n : s_basic_type_names)
    if (n.type == type) return n.name;
  return "UNKNOWN";
}
