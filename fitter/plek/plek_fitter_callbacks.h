// The fitter's implement callbacks for the loaded design: every edit
// context's engine starts with them (PLEK_ECO_LUR copies them into each new
// engine), so a callback registered here outlives the context that was
// current then. They go when the design is dropped.
#pragma once

#include "lur/lur_types.h"

LUR_IMPLEMENT_CALLBACKS& plek_fitter_callbacks();
