// MURL_P2C2P: which registers on the border between the core and the
// periphery (the I/O atoms) can be built as ravel registers, pipeline
// registers in the routing at that crossing.
//
// A periphery-to-core (p2c) register takes its data straight from a
// periphery atom; a core-to-periphery (c2p) register drives at least one
// periphery atom. The legality check lists what stands in the way:
// - SECONDARY_SIGNAL_USAGE: an input other than data and clock is used;
// - DISCONNECTED_CORE_REGISTER: a p2c register drives no core atom, a c2p
//   register has no data source;
// - MULTI_FANOUT: the register drives more than one sink (for p2c only where
//   the device asks for the strict check);
// - PERIPHERY_SOURCE_OTHER_FANOUT: the periphery atom feeding a p2c register
//   feeds other sinks as well;
// - PARTITION_BOUNDARY_CROSSING: the register and its periphery partner lie
//   in different netlists (partitions).
#pragma once

#include <cstdint>
#include <vector>

class NLX_ATOM_NODE;
class DEV_BASIC_INFO;

namespace MURL_P2C2P {

enum DEPOP_TYPE : int32_t { DEPOP_P2C = 0, DEPOP_C2P = 1 };

enum DEPOP_WARNING_TYPE : int32_t {
  SECONDARY_SIGNAL_USAGE = 0,
  DISCONNECTED_CORE_REGISTER = 1,
  MULTI_FANOUT = 2,
  PERIPHERY_SOURCE_OTHER_FANOUT = 3,
  PARTITION_BOUNDARY_CROSSING = 4,
};

bool is_p2c(const NLX_ATOM_NODE* node);
bool is_c2p(const NLX_ATOM_NODE* node);
// Whether a p2c register that drives several sinks is refused on the device.
bool requires_strict_p2c_multi_fanout_check(const DEV_BASIC_INFO& info);
// The obstacles, in the order of the enumeration; empty when there are none.
std::vector<DEPOP_WARNING_TYPE> check_atom_for_possible_legality(const NLX_ATOM_NODE* node, DEPOP_TYPE type,
                                                                 bool strict_p2c_multi_fanout);

}  // namespace MURL_P2C2P
