// The cut of the design into the partitions of a divide-and-conquer split:
// every grid cell becomes the black-box partition "dcp_<id>" holding the
// nodes whose early-placement location lies in its box; connections that
// leave a partition pass its boundary ports. And the crossings between the
// partitions that the virtual pins and the checks work on.
#pragma once

#include <string>
#include <vector>

#include "plek_eco_dnc_eplace.h"
#include "plek_eco_dnc_grid.h"

class NLX_ATOM_ITERM;

namespace PLEK_DNC {

// Whether the loaded design can be cut into partitions in this build: not
// when it has partitions already (the split's own or the user's, which the
// split cannot dissolve yet) or route-throughs are asked for.
DNC_STEP check_can_create_partitions();

// Cuts the loaded design into the partitions of `grid` (built from the
// current cuts). Refused, with nothing changed, when the grid cannot be
// had, the design has partitions already, or a step it asks for is not
// built. Afterwards the edit context is a fresh one.
DNC_STEP create_partitions_from_eplace_locations(PLEK_ECO_DNC::PARTITION_INFO* grid);

// The inputs of partition black boxes of the top netlist driven by an
// output of a black box, each once, in netlist order.
std::vector<NLX_ATOM_ITERM*> collect_partition_crossings(const PLEK_ECO_DNC::PARTITION_INFO& grid);

// What a split left: atoms per partition id (index 0 the top), the
// crossings, and the connections of partition atoms to atoms outside their
// partition that do not pass a boundary port (0 in a sound split).
struct DNC_SPLIT_CENSUS {
  std::vector<int> atoms;
  int crossings = 0;
  int unported = 0;
  int atoms_twice = 0;  // atoms found in more than one partition
};
DNC_SPLIT_CENSUS dnc_split_census(const PLEK_ECO_DNC::PARTITION_INFO& grid);

}  // namespace PLEK_DNC
