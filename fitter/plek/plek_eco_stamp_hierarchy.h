// Partition hierarchy words: making a partition under a parent netlist,
// duplicating a partition's block, handing a boundary connection to a
// sibling partition, and merging a child partition back into its parent.
#pragma once

#include <optional>
#include <string>

#include <tcl.h>

class ARX_NAMESPACE;
class NLX_ATOM_NETLIST;
class NLX_ATOM_NODE;
class OBIK_ARGS;
class ZHD_PARTITION;

struct HIERARCHY_PARTITION {
  ARX_NAMESPACE* ns = nullptr;
  NLX_ATOM_NETLIST* netlist = nullptr;
  NLX_ATOM_NODE* box = nullptr;
  ZHD_PARTITION* partition = nullptr;
};
// A new partition `name` under the partition that owns `parent_netlist`: a
// block (black box) with an empty child netlist in a namespace of its own,
// the partition's live state and its PARTITION assignment. Nothing (with the
// reason in `why`) when the parent netlist has no partition or the name is
// taken.
std::optional<HIERARCHY_PARTITION> create_hierarchy_partition(NLX_ATOM_NETLIST* parent_netlist,
                                                              const std::string& name, std::string* why);

// A new empty partition `name` whose block has the ports of `source`'s block,
// its inputs fed by the same drivers. Not undoable (the checkpoint history is
// cleared).
bool duplicate_partition(const std::string& source, const std::string& name);
// Hands the connection of boundary port `atom` to partition `block` (a
// sibling) as its port `port`, creating that port when needed.
bool transfer_boundary_port(const std::string& block, const std::string& port, const std::string& atom);

// Merges a child partition back into its parent: its atoms move into the
// parent's netlist under names prefixed with the block's path, the
// connections through the block are joined, and (unless `keep_box`) the
// block, its ports and the partition go. Not undoable.
bool dissolve_partition(const std::string& name, bool keep_box);

bool handle_dissolve_partition(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_duplicate_partition(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_transfer_boundary_port(Tcl_Interp* interp, const OBIK_ARGS& args);
