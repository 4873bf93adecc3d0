// Partitions in the recompile: where a recompiled partition's logic may go.
#include <algorithm>

#include "nlx/nlx_netlist.h"
#include "plek_eco_recompile.h"

bool rr_location_serves_partition(const NLX_ATOM_NODE* node, const std::vector<NLX_ATOM_NODE*>& atoms)
{
  const NLX_ATOM_NETLIST* mine = node->get_parent_netlist();
  return std::all_of(atoms.begin(), atoms.end(), [&](const NLX_ATOM_NODE* a) {
    return a == node || a->is_hierarchical() || a->get_parent_netlist() == mine;
  });
}
