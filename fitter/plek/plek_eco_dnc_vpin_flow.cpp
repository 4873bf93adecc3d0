// The min-cost-flow placer of the virtual pins is built apart from the rest
// of the step: until it is part of this build, its pass fails naming it and
// the following pass serves every crossing.
#include "plek_eco_dnc_vpins.h"

namespace PLEK_ECO_DNC {

bool run_vpin_flow_placer(const VPIN_FLOW_PLACER_INPUT&, std::string* why)
{
  if (why) *why = "the min-cost-flow placer (VPIN_FLOW_PLACER) is not part of this build";
  return false;
}

}  // namespace PLEK_ECO_DNC
