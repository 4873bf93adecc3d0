// Names of atom basic types and port types, as scripts and reports write
// them. Basic types have upper-case names ("COMB", "REGISTER"); a few names
// are aliases ("LCELL_COMB", "FF"). Port types are written in representation
// 0 as their upper-case port names ("DATAA", "Q") and in representation 1 in
// lower case ("dataa", "q").
#pragma once

#include <cstdint>
#include <string>

#include "nlx/nlx_types.h"

// The number of basic types: the value that stands for an unrecognised one.
NLX_ATOM_BASIC_TYPE pvy_get_max_nlx_atom_basic_type();
// The name of an input or output port type in representation 0 or 1.
std::string pvy_enum_to_string(DB_INPUT_PORT_TYPE type, int representation);
std::string pvy_output_enum_to_string(DB_OUTPUT_PORT_TYPE type, int representation);

class NAF_TRANSLATOR {
public:
  // Whether an (upper-case) text names a basic type.
  bool exists_atom_basic_type_by_string(const std::string& name) const;
  // The basic type of a name; pvy_get_max_nlx_atom_basic_type() when unknown.
  NLX_ATOM_BASIC_TYPE get_atom_basic_type_by_string(const std::string& name) const;
  // The first name of a basic type; "UNKNOWN" for a number without one.
  std::string get_debug_string_name(NLX_ATOM_BASIC_TYPE type) const;
};
