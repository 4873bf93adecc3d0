// The second half of a tap partition import: the clocks whose saved routes
// could not come back are allocated again, everything is legalised together
// (once more with wider clock regions when that fails), and a successful
// legalisation ends with directives, the split of the routing at its
// routing registers, a timing rebuild and the pipeline registers moved onto
// their paths again.
#pragma once

#include <string>
#include <vector>

#include <tcl.h>

class NLX_ATOM_NETLIST;
class NLX_ATOM_OTERM;
struct LUR_MODIFICATION_INFO;
struct LUR_RESULT;

struct GLT_CLOCK_REPAIR {
  size_t rerouted = 0;      // bad clocks whose routes were taken out
  size_t mbx_rerouted = 0;  // clock roots of the debug partitions taken out with them
  bool allocated = false;   // the clock allocation ran and succeeded
  std::string problem;      // why the clock allocation failed ("" when it ran or was not needed)
};

// Takes out the routes of the bad clocks (those in a netlist that may be
// changed) and of every clock root of the debug partitions, then runs the
// clock allocation with the live routing kept (dnc_preserve_live_routing
// stays on). Nothing to take out: nothing runs.
GLT_CLOCK_REPAIR glt_repair_bad_clocks(Tcl_Interp* interp, const std::vector<NLX_ATOM_OTERM*>& bad);

// The clocks to allocate again in wider regions after a failed
// legalisation, each short name once in the order found: the global clocks
// of pipeline registers behind the failed connections, then (ini
// glt_import_retry_reroute_clk_out, on) the sources in a debug partition of
// the global inputs still to route.
std::vector<std::string> glt_expand_clock_names(const LUR_RESULT& result, const LUR_MODIFICATION_INFO& modified,
                                                const NLX_ATOM_NETLIST& top);

// Legalises the import (one implement for all of it); when that fails and
// ini glt_import_retry_cr is on, "eco redo_clocks CR:CHIP,<clocks>" and a
// second implement. True when the last implement succeeded; `why` then
// empty, else the implement's reason.
bool glt_import_legalize(Tcl_Interp* interp, std::string* why);

// The steps after a successful legalisation, each behind its ini switch:
// directive generation, split at the routing registers, the timing rebuild
// ("eco full_update_timing"), the drawing and the pipeline registers moved
// onto their paths again.
void glt_import_final_steps(Tcl_Interp* interp);
