// Cycle simulation of a design's logic, to check that a change keeps what a
// circuit does: every register holds one bit from its start value (high when
// its power-up value is high, low otherwise) and all registers take their
// data input once per cycle (the clocks tick together); LUTs compute from
// their masks (chain cells their sum and carry); buffers pass their input
// through; every other source of a signal (input pads, the outputs of blocks
// the simulation does not model) reads a pseudo-random bit that depends only
// on its name, its port, the cycle and a seed, so two forms of one circuit
// see the same inputs. What is observed per cycle is the bit at the input of
// every output buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class NLX_DESIGN;

struct BSYN_SIM_TRACE {
  std::vector<std::string> outputs;            // output buffer names, sorted
  std::vector<std::vector<uint8_t>> cycles;    // per cycle, a bit per output
  // A combinational loop was met (its bits read low); the trace then says
  // little.
  bool loop = false;
};

BSYN_SIM_TRACE bsyn_simulate(const NLX_DESIGN& design, int cycles, uint64_t seed);

// The first cycle and output at which two traces differ, as text ("" when
// they are equal).
std::string bsyn_trace_difference(const BSYN_SIM_TRACE& a, const BSYN_SIM_TRACE& b);
