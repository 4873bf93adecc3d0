// The region step of the divide-and-conquer split: each partition gets its
// placement region. One call point, dnc_split_assign_regions.
#include "plek_eco_dnc_split.h"
#include "plek_utils.h"

namespace PLEK_DNC {

DNC_STEP dnc_split_assign_regions(PLEK_ECO_DNC::PARTITION_INFO&)
{
  return DNC_STEP::fail(
      "assigning the partitions to placement regions (dnc_assign_partitions_to_regions) is not built yet; split with "
      "the option word no_regions to leave it out");
}

}  // namespace PLEK_DNC
