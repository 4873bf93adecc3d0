// Port types as symbols.
#include "nlx/nlx_port_symbols.h"

#include <charconv>
#include <string>

#include "nlx/nlx_netlist.h"

// Output and input port types become symbols through their names, outputs in one namespace and
// inputs in another; an output symbol is turned back by matching its text against those names.
ZSYM nlx_output_port_symbol(DB_OUTPUT_PORT_TYPE type) { return ZSYM::use(ZSYM_NS_OUTPUT_PORT, nlx_output_port_name(type)); }

ZSYM nlx_input_port_symbol(DB_INPUT_PORT_TYPE type) { return ZSYM::use(ZSYM_NS_INPUT_PORT, nlx_input_port_name(type)); }

std::optional<DB_OUTPUT_PORT_TYPE> nlx_output_port_type(NLX_OUTPUT_PORT_SYMBOL symbol)
{
  if (symbol.is_null()) return std::nullopt;
  const std::string name = symbol.cname();
  // Named types first; the others are named by their number.
  for (DB_OUTPUT_PORT_TYPE t :
       {NLX_OPORT::COUT, NLX_OPORT::COMBOUT, NLX_OPORT::BOUNDARY, NLX_OPORT::SUMOUT, NLX_OPORT::Q, NLX_OPORT::RAM_DATA,
        NLX_OPORT::MAC_RESULT, NLX_OPORT::PLL_CLK, NLX_OPORT::CLKBUF_OUT, NLX_OPORT::CLK_PULSE_OUT, NLX_OPORT::IO_BUF,
        NLX_OPORT::PAD, NLX_OPORT::SIMOUT, NLX_OPORT::LM_LUT5BOT, NLX_OPORT::LM_LUT6})
    if (nlx_output_port_name(t) == name) return t;
  // The whole name must be a decimal number up to 0xFFFF: "12x" stops before the end and gives
  // nothing.
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (ec != std::errc() || end != name.data() + name.size() || value > 0xFFFF) return std::nullopt;
  const auto type = DB_OUTPUT_PORT_TYPE(value);
  // Naming the type again must give the same text, so "007", which parses to 7, is refused if type
  // 7 is named "7".
  if (nlx_output_port_name(type) != name) return std::nullopt;
  return type;
}
