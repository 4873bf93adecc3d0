#include "flow_engines.h"

FLOW_ENGINES& flow_engines()
{
  static FLOW_ENGINES engines{flow_route_design, flow_check_routing, flow_design_timing};
  return engines;
}
