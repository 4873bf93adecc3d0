// Element kinds as symbols of the device-element namespace (ZSYM_NS_DEV_ELEMENT).
#pragma once

#include <cstdint>

#include "zsym/zsym.h"

using DEV_ELEMENT_SYMBOL = ZSYM_TYPED<ZSYM_NS_DEV_ELEMENT>;

// The symbol of a kind's name ("LAB", "SCLKMUX_RE"); null for 0 and for
// numbers that are no kind.
ZSYM pvy_enum_to_symbol(uint16_t kind);
// The kind a symbol names; 0 for the null symbol and for names of no kind.
uint16_t pvy_symbol_to_enum(DEV_ELEMENT_SYMBOL symbol);
