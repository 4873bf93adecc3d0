// Hooks of the compile of a tap revision: the revision that compiles the
// logic analyzer's partition alone, with the base design's top-level
// routing carried over. The per-stage driver of partition compiles hands
// the start of such a compile and its "load_gids" stage to glt_init_compile.
#pragma once

#include <functional>
#include <string>

class ARX_NAMESPACE;
class ZHD_PARTITION;

// Stage "load_gids": the SDC statements of the design's namespaces are
// removed, two kinds of assignments are switched off and logic that drives
// nothing is pruned from the partitions the revision empties. Any other
// stage: the begin hook (timing utility, the saved top-level routing, the
// settings dnc_preserve_live_routing and x3n3_dont_check_r7m_mappings on,
// the netlist marked modified). Always true.
bool glt_init_compile(const std::string& stage);

// Whether a partition is left alone by the hooks (and by the random tap
// generator): the logic analyzer's own partition, which the revision compiles.
bool glt_partition_is_kept(const ZHD_PARTITION& partition);

// Calls `fn` on the namespace of every partition of the current design that
// is not kept, in partition order, then on the top netlist's namespace (once).
void for_each_partition_namespace(std::function<void(ARX_NAMESPACE&)> fn);
// Destroys the namespace's SDC statements.
void remove_sdc_source_files(ARX_NAMESPACE& names);
// Sets every assignment of the two switched-off kinds to "OFF".
void switch_off_assignments(ARX_NAMESPACE& names);
// The assignment kinds a tap revision switches off.
inline constexpr int GLT_SWITCHED_OFF_ASSIGNMENT_KINDS[] = {837, 838};

// Removes, in at most `passes` passes per partition that is not kept, the
// nodes none of whose outputs drives anything (boxes, output ports and the
// input ports of partitions other than the top one excepted). Returns the
// number of nodes removed.
size_t prune_dangling_nodes(int passes);
