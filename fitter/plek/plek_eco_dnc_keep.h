// Divide-and-conquer split: what stays in the top partition, and which nodes
// a partition cell takes.
//
// The top-keep policy gathers once per split what needs the whole design:
// the periphery IP instances (hierarchy instances named as external-memory,
// I/O PLL, LVDS or "fx_macro" blocks with periphery nodes below them) and
// the global drivers (the drivers of global inputs, optionally with their
// fan-in cones). Its member `expand_partition_region_nodes` answers, for one
// grid cell, the ordered member list of that cell's partition: the nodes the
// cell filter accepts less those held back in the top, the adjacent I/O
// atoms, optionally whole black boxes, and then everything that must go
// with a member (pipeline registers in the routing on both sides, carry
// chains, DSP cascades, atoms at the same location). The policy reads the
// loaded design and changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ztl/ztl_hash_lite.h"

class ARX_INSTANCE_NAME;
class NLX_ATOM_ITERM;
class NLX_ATOM_NETLIST;
class NLX_ATOM_NODE;
class NLX_ATOM_OTERM;

class DNC_TOP_KEEP_POLICY {
public:
  // Reads the top partition's netlist of the current design (an empty
  // policy without one).
  DNC_TOP_KEEP_POLICY();
  // Same on a given netlist (the split's top netlist, or a test's).
  explicit DNC_TOP_KEEP_POLICY(NLX_ATOM_NETLIST* netlist);

  // Whether the node's instance or one of its ancestors is a periphery IP
  // instance.
  bool is_in_periph_ip(const NLX_ATOM_NODE* node) const;
  bool is_global_driver(const NLX_ATOM_NODE* node) const;
  // The member nodes of the partition of one grid cell, in the order taken,
  // no node twice; `filter` says whether a node lies in the cell.
  std::vector<NLX_ATOM_NODE*> expand_partition_region_nodes(std::function<bool(NLX_ATOM_NODE*)> filter) const;

  // The periphery IP instances with the number of periphery nodes below each.
  const ZTL_HASH_LITE<const ARX_INSTANCE_NAME*, uint64_t>& periph_ips() const { return m_periph_ips; }
  const ZTL_HASH_LITE_SET<const NLX_ATOM_NODE*>& global_drivers() const { return m_global_drivers; }

  // The display name of a node's atom type for debug lines.
  static std::string get_atom_type_name(const NLX_ATOM_NODE* node);

  // The settings the policy and the expansion read once per process; the
  // next use reads them again (for tests that change them).
  static void forget_cached_settings();

private:
  void build(NLX_ATOM_NETLIST* netlist);

  NLX_ATOM_NETLIST* m_netlist = nullptr;
  ZTL_HASH_LITE<const ARX_INSTANCE_NAME*, uint64_t> m_periph_ips;
  ZTL_HASH_LITE_SET<const NLX_ATOM_NODE*> m_global_drivers;
};

// A primary input that the import made a virtual pin (no pad holds it) and
// whose signal is a clock: a clock buffer's or PLL's input, a register clock
// or a global input.
bool dnc_is_virtual_clock_input(const NLX_ATOM_NODE* node);

// Whether a node may leave the top at all: never a boundary port or black
// box; with dnc_periphery_force_top on (default) not a periphery node or a
// virtual clock input and, unless it is a volu-marked register (with
// dnc_allow_placed_volu on), not a node that has a location already.
bool dnc_node_is_partitionable(const NLX_ATOM_NODE* node);

// A register marked for the routing fabric whose location word, read as a
// signed number, is negative: unplaced, or placed on a routing element.
bool dnc_is_unplaced_volu_reg(const NLX_ATOM_NODE* node);
// The chain backwards from an input through unplaced volu-marked registers:
// their outputs, then the first driver that is not one (when there is one).
std::vector<NLX_ATOM_OTERM*> collect_source_nodes(const NLX_ATOM_ITERM* iterm);
// The inputs reached forwards from an output through unplaced volu-marked
// registers (their data inputs and the first inputs of other nodes).
std::vector<NLX_ATOM_ITERM*> collect_fanout_nodes(const NLX_ATOM_OTERM* oterm);
// Whether the node drives the enable of a clock gate (dnc_keep_clkgate_ena).
bool has_use_kind_179_fanout(const NLX_ATOM_NODE* node);
