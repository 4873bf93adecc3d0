// Read-only queries over the atom netlist, its partitions and assignments:
// global signals with their routed clock regions, global fan-outs, the way
// out of a read-only partition netlist, boundary-port comparison, the nearest
// placed driver, the pad behind an IO buffer, placement and integer options.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "nlx/nlx_netlist.h"
#include "ztl/ztl_bbox.h"

class ARX_SECTION;
class ZHD_PARTITION;

// An output port that drives a global signal, and the device boxes its
// routed clock network reaches.
struct GLOBAL_SIGNAL_ENTRY {
  const NLX_ATOM_OTERM* oterm = nullptr;
  std::vector<ZTL::BBOX<2, int>> region;
};
// The routed clock region of a driving output port, as the clock-legality
// manager of the chip reports it.
using ROUTED_CLOCK_REGION_FN = std::function<std::vector<ZTL::BBOX<2, int>>(const NLX_ATOM_OTERM*)>;

// In netlist order (flattening walk), every output port of a placed node with
// at least one global fan-out, with its routed clock region.
std::vector<GLOBAL_SIGNAL_ENTRY> collect_global_signal_drivers(const NLX_ATOM_NETLIST& netlist,
                                                               const ROUTED_CLOCK_REGION_FN& routed_clock_region);
// The nodes of the port's global fan-out ports, in fan-out order (a node fed
// twice appears twice), inside partition blocks too.
std::vector<const NLX_ATOM_NODE*> get_fanout_nodes(const NLX_ATOM_OTERM* oterm);
// Atom ids of those nodes, in the same order.
std::vector<uint32_t> get_fanout_ids(const NLX_ATOM_OTERM* oterm);
// The input port itself when its node is modifiable; otherwise the port that
// its signal comes from through input boundary ports, up to the first
// modifiable node (or the last port before a non-hierarchical driver or none).
NLX_ATOM_ITERM* get_modifiable_equivalent_iterm(NLX_ATOM_ITERM* iterm);
// Whether both netlists have boundary ports of the same unit names, per direction.
bool same_boundary_ports(const NLX_ATOM_NETLIST& a, const NLX_ATOM_NETLIST& b);
// The port's driver when placed; through unplaced registers (their data
// input) back to the first placed driver; none at a boundary port or any
// other unplaced node. A null port is an internal error.
NLX_ATOM_OTERM* get_placed_source(const NLX_ATOM_ITERM* iterm);
// The pad behind an IO buffer's output port, else the port's own node.
NLX_ATOM_NODE* get_pad_node(const NLX_ATOM_OTERM* oterm);
// A partial-reconfiguration implementation partition: the partition is a PR
// partition, the box that holds `netlist` is read-only, and the design option
// 185 (read from `design_options`) is 5.
bool is_pr_impl_partition(const ZHD_PARTITION& partition, const NLX_ATOM_NETLIST& netlist,
                          const ARX_SECTION* design_options);
// The same with the options of the loaded design (ZHD_ROOT); false without a
// design or a netlist.
bool is_pr_impl_partition(const ZHD_PARTITION* partition, const NLX_ATOM_NETLIST* netlist);
// Whether the loaded design has a partial-reconfiguration partition.
bool is_pr_design();
// Whether the node lies in a partial-reconfiguration partition of the loaded
// design (in the netlist of that partition's block).
bool node_in_pr_partition(const NLX_ATOM_NODE* node);
bool is_node_placed(const NLX_ATOM_NODE* node);
// The integer value of the first assignment of `id` in the section (or below
// it) whose value is a whole decimal integer; nothing when there is none.
std::optional<int32_t> get_int_option(const ARX_SECTION& options, int id);
