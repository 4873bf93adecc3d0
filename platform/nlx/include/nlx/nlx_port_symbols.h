// Port types as symbols: output port types in ZSYM_NS_OUTPUT_PORT, input
// port types in ZSYM_NS_INPUT_PORT, each named as nlx_*_port_name names it.
#pragma once

#include <optional>

#include "nlx/nlx_types.h"
#include "zsym/zsym.h"

using NLX_OUTPUT_PORT_SYMBOL = ZSYM_TYPED<ZSYM_NS_OUTPUT_PORT>;

ZSYM nlx_output_port_symbol(DB_OUTPUT_PORT_TYPE type);
ZSYM nlx_input_port_symbol(DB_INPUT_PORT_TYPE type);
// The output port type a symbol names; none for the null symbol and for a
// name that is no output port type.
std::optional<DB_OUTPUT_PORT_TYPE> nlx_output_port_type(NLX_OUTPUT_PORT_SYMBOL symbol);
