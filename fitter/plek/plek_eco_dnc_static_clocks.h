// Static clock routing of a divide-and-conquer split, made in the parent
// compile before the partitions are exported:
//
// - dnc_create_static_clock_routing: every global clock of the design gets a
//   fixed routing tree from its source over the sector clock network (global
//   clock line, spine of each sector column, upper, middle and lower sector
//   clock muxes) to the lower sector mux of every sector its sinks lie in,
//   by placement or, for a sink not placed yet, by early-placement location.
//   The partition compiles then only route each sector's row and LAB clocks
//   from there, so all partitions see one clock tree.
// - reserve_clk_gate_ports: every split partition fed by a sector-level
//   clock gate gets boundary ports for the other gates of that gate's group.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <tcl.h>

#include "plek_eco_dnc_eplace.h"

class NLX_ATOM_NODE;
class NLX_ATOM_NETLIST;

namespace PLEK_DNC {

struct DNC_STATIC_CLOCK_OUTCOME {
  std::string why;      // "" or why the clocks could not be routed
  size_t clocks = 0;    // global clocks with sinks
  size_t kept = 0;      // of them, routed already (grown from their routing)
  size_t unplaced = 0;  // of them, with a source not placed (left to the partition compiles)
  size_t placed = 0;    // clock sources this step placed (the periphery placement of the clocks)
  std::string placement_failure;  // why the clock sources could not be placed, "" when they were
  size_t sectors = 0;   // sectors reached by the new trees
  size_t elements = 0;  // routing elements of the new trees
  bool ok() const { return why.empty(); }
};

// The clocks' static routing (see the top of this file). Early placement
// runs again first with ini dnc_jiv_rerun_apl; nodes still without a
// location get one. A clock whose source is not placed yet (a planned
// design has only its IO placed) gets it placed first, on the free site of
// its kind nearest what it connects to; one that finds no site is left to
// the partition compiles. The edit
// context is destroyed first (the trees are
// written into the chip routing directly; a split has no undo). A clock
// whose source already drives routing keeps it; a clock that cannot reach
// one of its sectors through free clock elements ends the step with the
// reason, leaving the trees made before it.
DNC_STATIC_CLOCK_OUTCOME dnc_create_static_clock_routing(Tcl_Interp* interp);

// The sector-level clock gates of the netlist (atom type 1850) by the
// integer of their "SECTOR_LEVEL_CLK_GATE_GROUP" metadata (text that is not
// a number gives group 0), each group in netlist order; gates without the
// metadata are in no group.
std::map<int, std::vector<NLX_ATOM_NODE*>> dnc_clock_gate_groups(NLX_ATOM_NETLIST& netlist);

// Gives every split partition (dcp_<n>) the clock-gate boundary ports of
// the groups of the gates that feed it; returns the ports added.
size_t reserve_clk_gate_ports();

}  // namespace PLEK_DNC
