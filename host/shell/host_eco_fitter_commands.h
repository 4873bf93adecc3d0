// The eco_fitter package of the shell: the fitter's timing-repair
// algorithms that the `eco run` word evaluates, over the loaded design.
#pragma once

#include <string>

#include <tcl.h>

#include "host_project_commands.h"

namespace zorvant::host {

// Whether `name` (also "::zorvant::eco_fitter") names the package.
bool is_eco_fitter_package(std::string name);

// Creates the package's commands (again: no-op):
//   murl_irspar       hold fixing with delay LUTs
//   bsyn_post_route   physical synthesis: rerouting, re-placement and duplication
//   bsyn_reroute      physical synthesis: rerouting of critical connections only
//   bsyn_replace      physical synthesis: re-placement only
//   bsyn_resynthesis  physical synthesis: duplication only
//   bsyn_bypass_removal   removal of bypass registers
//   bsyn_remove_wireluts  removal of wire LUTs (LUTs passing one input through)
//   bsyn_retiming     forward retiming of registers past the LUT they feed
//   clear_tbff        clears the registers' retiming bits
//   optimize_tbff     sets the retiming bit of each register where the borrow helps setup
//   murl_pre_place    places the unplaced periphery atoms (pads, IO buffers, PLLs, clock blocks)
//   murl_apl          places every unplaced atom and sets the early-placement locations
//                     (from the partitioner's cells with part_instead_of_apl_ble on; with
//                     murl_apl_locations_only on the locations only: the atoms go back to
//                     unplaced and nothing is routed)
//   murl_part         partitions the atoms over the cells of the cut file (murl_part_cuts_file)
//                     or the clock sectors and sets the early-placement locations
//   murl_jiv          allocates every global clock again over the sector clock network
//   bsyn_useful_skew  sets the row clocks' delay settings where useful skew improves setup
// Each takes no arguments, changes the loaded design through the edit
// engine of the eco session (its own engine when there is none), posts and
// answers one line with the timing before and after, and ends in an error
// that says why, with the design as it was, when it cannot run.
int load_eco_fitter_package(Tcl_Interp* interp, HOST_CALL_RECORDER record);

}  // namespace zorvant::host
