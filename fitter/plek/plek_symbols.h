// Typed symbols of this library: a symbol turned into the typed symbol of a
// namespace is checked to belong to it; one of another namespace is a broken
// invariant, reported under this library's tag (it does not return).
#pragma once

#include "plek_utils.h"
#include "zsym/zsym.h"

template <int N>
ZSYM_TYPED<N> plek_typed_symbol(ZSYM symbol)
{
  return ZSYM_TYPED<N>::from(symbol, PLEK_TAG);
}
