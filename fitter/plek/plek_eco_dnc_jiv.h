// Clock allocation of the divide-and-conquer flow: the back end's sector
// clock allocation run on the loaded design with the early-placement
// locations it needs filled in first and the routing it may disturb put
// back afterwards (dnc_clocks_run_jiv), and the same run on a live routed
// design with its routing kept (eco_run_jiv_wrapper).
#pragma once

#include <cstdint>

#include <tcl.h>
#include <boost/unordered/unordered_flat_map.hpp>

#include "plek_eco_dnc_eplace.h"

namespace PLEK_DNC {

// Routing element word -> the word of its parent element, recorded before
// the allocation (ini dnc_pre_jiv_cache_routing, off by default: empty).
using DNC_JIV_ROUTING_CACHE = boost::unordered_flat_map<int32_t, int32_t>;
DNC_JIV_ROUTING_CACHE dnc_pre_jiv_cache_routing();
// Hangs every routing tree whose root element had a parent in the cache
// under that parent's record again. The number of trees moved.
size_t dnc_post_jiv_restore_routing(const DNC_JIV_ROUTING_CACHE& cache);

// The back end's clock allocation: with ini dnc_preserve_live_routing on
// only the clocks whose global sinks lack routing get their trees (inside
// their CLOCK_REGION); otherwise every global clock is ripped up and
// allocated again over the sector clock network. Refused with the reason.
DNC_STEP dnc_physical_clock_allocation();

// Missing early-placement locations filled (through the cache file with
// dnc_eplace_cache), the routing cached, the allocation run, the cached
// routing restored.
DNC_STEP dnc_clocks_run_jiv(Tcl_Interp* interp);

// For a live routed design: clock-tree-root marks of outputs without a
// source record in the routing dropped, placed nodes without an
// early-placement location given their placed x and y, then
// dnc_clocks_run_jiv with dnc_preserve_live_routing on (its value is
// restored afterwards) and the global virtual nodes removed.
DNC_STEP eco_run_jiv_wrapper(Tcl_Interp* interp);

}  // namespace PLEK_DNC
