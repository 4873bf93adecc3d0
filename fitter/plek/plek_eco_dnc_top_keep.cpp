// The least top-keep policy of the split: the box filter alone.
#include "plek_eco_dnc_top_keep.h"

#include "nlx/nlx_netlist.h"
#include "plek_eco_dnc_eplace.h"
#include "zhd/zhd_design.h"

// Gathers a cell's members in one pass over the top partition's netlist, using the core-node test
// declared here.
bool dnc_node_is_partitionable(const NLX_ATOM_NODE* node) { return PLEK_DNC::dnc_is_core_node(node); }

// An empty result can mean that nothing matched, or that the design, its top partition or the
// netlist is absent.
std::vector<NLX_ATOM_NODE*> DNC_TOP_KEEP_POLICY::expand_partition_region_nodes(
    const std::function<bool(NLX_ATOM_NODE*)>& filter) const
{
  std::vector<NLX_ATOM_NODE*> out;
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  const ZHD_PARTITION* top = design ? design->get_top_partition() : nullptr;
  NLX_ATOM_NETLIST* netlist = top ? top->get_netlist() : nullptr;
  if (!netlist) return out;
  // The core test comes first, so the filter is never called on a node that fails it.
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_LOCAL))
    if (dnc_node_is_partitionable(node) && filter(node)) out.push_back(node);
  return out;
}
