// Net aliases: other names of a net, kept when the netlist import sweeps a
// buffer whose output carried the name. An alias is an instance name with
// ARX_INAME_FLAG_NET_ALIAS whose origin is the name of the output that
// drives the net (that output's own instance name).
#pragma once

#include <cstdint>

#include "arx/arx_names.h"

inline constexpr uint32_t ARX_INAME_FLAG_NET_ALIAS = 0x100000;

// Whether a name is a net alias.
inline bool arx_is_net_alias(const ARX_INSTANCE_NAME* name)
{
  return name && name->test_flag(ARX_INAME_FLAG_NET_ALIAS);
}
