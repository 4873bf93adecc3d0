/*
 * Holds the process's single engine table, built on first use and handed out by reference, so
 * changes reach every caller.
 */
#include "flow_engines.h"

FLOW_ENGINES& flow_engines()
{
  // The lambda selects one overload of flow_route_design; the three trailing nulls are dnc_stage,
  // dnc_split and glt_stage.
  static FLOW_ENGINES engines{
      [](NLX_DESIGN& design, const FLOW_ROUTE_REQUEST& r) { return flow_route_design(design, r); },
      flow_check_routing,
      flow_design_timing,
      flow_design_criticalities,
      flow_design_routed_criticalities,
      flow_design_routed_renewal,
      nullptr,
      nullptr,
      nullptr};
  return engines;
}
