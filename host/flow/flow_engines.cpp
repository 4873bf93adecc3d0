#include "flow_engines.h"

FLOW_ENGINES& flow_engines()
{
  static FLOW_ENGINES engines{
      [](NLX_DESIGN& design, const FLOW_CRITICALITIES& c) { return flow_route_design(design, c); }, flow_check_routing,
      flow_design_timing, flow_design_criticalities};
  return engines;
}
