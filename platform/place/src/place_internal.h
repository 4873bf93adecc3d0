// Small helpers shared by the placement sources.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dev/dev_location.h"
#include "nlx/nlx_netlist.h"

class NLX_DESIGN;
class RGV_PLACE_INFO;

namespace place_detail {

// LUT-kind atoms go on LUT positions of a LAB.
inline bool is_lut_kind(const NLX_ATOM_NODE* n)
{
  return n->is_lcell_comb() || n->is_logic_module() || n->is_lutram();
}
// Registers on register positions (not the ones in the routing).
inline bool is_lab_register(const NLX_ATOM_NODE* n) { return n->is_ff() && n->get_mode() != NLX_PHYS_VOLU; }

// The real driver of an input: through hierarchy, or the immediate source
// when the chain ends at an unconnected boundary.
inline const NLX_ATOM_OTERM* driver_of(const NLX_ATOM_ITERM* t)
{
  if (const NLX_ATOM_OTERM* o = t->get_source(NLX_TRAVERSE_FLATTEN)) return o;
  return t->get_source(NLX_TRAVERSE_LOCAL);
}

// Whether a driver feeds the clock network (its sinks are reached over it).
inline bool is_clock_network_driver(const NLX_ATOM_NODE* n)
{
  return n->is_clkbuf() || n->is_clock_gate() || n->is_pll();
}

// "a|b|q[3]" or "atom 12" for an unnamed atom.
std::string atom_label(const NLX_ATOM_NODE* n);

// Every atom of the design that sits on the device (hierarchy left out), in
// netlist order, top netlist first.
std::vector<NLX_ATOM_NODE*> device_atoms(const NLX_DESIGN& design);

// A pad with the buffers wired to it (any may be missing).
struct IO_GROUP {
  std::array<NLX_ATOM_NODE*, 3> atom{};  // pad, input buffer, output buffer (offsets 0, 1, 2)
};
// Pads with their buffers, then buffers without a pad.
std::vector<IO_GROUP> io_groups(const std::vector<NLX_ATOM_NODE*>& atoms);
// The location of offset 0..2 (pad, input buffer, output buffer) of the pad
// position whose pad sub-location is `pad_position`.
DEV_GID io_location(const RGV_PLACE_INFO* pi, DEV_GID pad_position, int offset);
// Element kind of a place location (0 when none).
uint16_t element_of(const RGV_PLACE_INFO* pi, DEV_GID gid);

}  // namespace place_detail
