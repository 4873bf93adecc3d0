// What stays in the top when the split cuts the design into partitions, and
// which nodes each grid cell's partition takes. This is the least form: the
// members of a cell are the partitionable nodes of the top netlist that its
// box filter accepts, in node order; the periphery-IP and global-driver
// rules and the expansion that keeps chains, cascades and pipeline
// registers together are not part of it.
#pragma once

#include <functional>
#include <vector>

class NLX_ATOM_NODE;

// Whether a node may leave the top at all: an atom of the core, not a
// hierarchy node, pad, IO buffer or PLL.
bool dnc_node_is_partitionable(const NLX_ATOM_NODE* node);

class DNC_TOP_KEEP_POLICY {
public:
  DNC_TOP_KEEP_POLICY() = default;
  // The members of one cell: the nodes of the top netlist the filter accepts.
  std::vector<NLX_ATOM_NODE*> expand_partition_region_nodes(const std::function<bool(NLX_ATOM_NODE*)>& filter) const;
};
