// Developer words of multi-die devices (the eco words init_multi_die_routing,
// make_cross_die, set_kora_device_context and clear_kora_device_context).
#pragma once

#include "dev/kora.h"
#include "obik/obik.h"

class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;

namespace PLEK_ECO {
// Routes source -> destination between the two top-level ports over the dies
// and their bridges, reusing the source's existing tree; false, with nothing
// changed, when no free path exists.
bool manually_route_cross_die(NLX_ATOM_OTERM* src, NLX_ATOM_ITERM* dest, KORA_GLOBAL_ID output_tlp,
                              KORA_GLOBAL_ID input_tlp);
}  // namespace PLEK_ECO

// Stamps the dorlet id of positional argument 1 on every routing element.
bool handle_init_multi_die_routing(const OBIK_ARGS& args);
// Moves the node of argument 1 onto another die; from placed on places it
// (argument 2: a location index, or "xy" and x, y in arguments 3 and 4) and
// from routed on routes its connections across the die boundary.
bool handle_make_cross_die(const OBIK_ARGS& args);
// mode 2147483647: hold the device context of the dorlet of argument 1;
// -1: drop the held context.
void set_die_device_context(const OBIK_ARGS& args, int mode);
