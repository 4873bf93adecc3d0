// Element kinds as symbols.
#include "dev/dev_symbols.h"

#include "dev/dev_enums.h"

// Turns element kinds into name symbols and back; kind 0 or one without info gives a default
// symbol, a null symbol 0.
ZSYM pvy_enum_to_symbol(uint16_t kind)
{
  const DEV_ELEMENT_INFO* info = kind == 0 ? nullptr : dev_element_info(kind);
  return info ? ZSYM::use(ZSYM_NS_DEV_ELEMENT, info->name) : ZSYM();
}

uint16_t pvy_symbol_to_enum(DEV_ELEMENT_SYMBOL symbol)
{
  return symbol.is_null() ? 0 : pvy_element_symbol_to_enum(symbol.cname());
}
