// The shell of a divide-and-conquer compile: what every partition compile
// keeps of the rest of the design. The top partition stays whole; each
// partition of the split ("dcp_<n>") is emptied down to its boundary ports
// (and the nodes the flow edited, and what a partition compile's target
// needs), the dangling ports are tied off so that the netlist stays legal,
// and the facts about global signals that the emptied partitions no longer
// show go to the constraints file (plek_eco_dnc_constraints.h).
//
// Every change goes through the edit engine of the loaded design, so a
// caller's checkpoint undoes it: removed nodes are tombstoned by the engine
// (LUR::delete_atom) rather than freed, created nodes are the engine's, and
// routing edits are made on the live routing while the engine records them.
#pragma once

#include <string>
#include <vector>

#include "nlx/nlx_constraints.h"
#include "plek_eco_dnc_constraints.h"
#include "ztl/ztl_hash_lite.h"

class PLEK_ECO_LUR;
class NLX_ATOM_ITERM;
class NLX_ATOM_NODE;
class NLX_ATOM_OTERM;
class NLX_RE_ROUTING;
class NLX_RE_ROUTING_MODIFIER;
class ZHD_PARTITION;

namespace PLEK_DNC {

using NODE_SET = ZTL_HASH_LITE_SET<NLX_ATOM_NODE*>;

// ---------------------------------------------------------------- global ports

// What an input boundary port of a split partition carries globally: the
// first node it feeds globally, the largest location box of such a node,
// and the clock spine on the routing of its first global load (-1 none).
struct DNC_GLOBAL_PORT {
  std::string sample_fanout;
  NLX_TILE_BOX box;
  int32_t spine = -1;
};
using DNC_GLOBAL_PORT_MAP = ZTL_HASH_LITE<NLX_ATOM_NODE*, DNC_GLOBAL_PORT>;

// Fills the map (cleared first) for every boundary port of a split
// partition that feeds a global load (a global input, or one of kind code 1,
// whose local source is the port) of a node that is not in the periphery.
void collect_dnc_global_ports(DNC_GLOBAL_PORT_MAP& ports);

// ---------------------------------------------------------------- routing

// Erases the routing of the node: the branch of each global input up to the
// nearest record that is the net's source, a clock spine or a branch point,
// then the rest of its records.
void erase_global_iterm_routing(NLX_RE_ROUTING_MODIFIER& modifier, NLX_ATOM_NODE* node);
// Erases the virtual records that hang directly under a global clock
// element; the number erased.
size_t dnc_remove_global_virtual_nodes();

// ---------------------------------------------------------------- depopulation

// Removes the nodes of partitions but boundary ports, nodes marked as edited
// by the flow (atom bit 51) and the nodes of `keep`, with the routing that
// led into them. Scope: with `id` >= 0 or `dnc_only`, every split partition
// but "dcp_<id>" (id >= 1); with `id` < 0 and not `dnc_only`, every
// partition, the top included. The number of nodes removed.
size_t dnc_depop_netlist(PLEK_ECO_LUR& eco, const NODE_SET& keep, int id, bool dnc_only);

// ---------------------------------------------------------------- selection

// Chooses what survives in the other partitions and empties them:
// - the idle ports (boundary ports of split partitions without local
//   fan-out before anything is removed) go into `idle_ports`;
// - with ini dnc_use_txt_constraints (on) the collection gets the CRC and
//   VRT records of every node with a global input;
// - the keep set: nothing for id -1; for id >= 0 the periphery, or with
//   plek_dnc_use_sta_ilm the interface logic model of the target;
// - the split partitions but the target are depopulated, and edited nodes
//   left without a driven input are tied to ground.
// Answers the number of nodes removed.
size_t dnc_select_shell_keep_nodes(PLEK_ECO_LUR& eco, NODE_SET& idle_ports, CONSTRAINTS_COLLECTION& collection, int id);

// The interface logic model of `seeds` (partition `id` excepted as seeds):
// the atoms of the timing analyser's interface nodes, widened along data,
// carry and clock-enable connections, with the periphery and the seeds.
// With ini dnc_ilm_debug the timing netlist is dumped to
// dnc_sta_ilm_<partition>.timing (one file per partition compile, which run
// side by side in one folder).
void dnc_get_ilm_nodes(NODE_SET& out, std::vector<NLX_ATOM_NODE*> seeds, int id);

// ---------------------------------------------------------------- tie-off

// Repairs every emptied split partition: a ground cell in an empty one; for
// an input port that lost all its loads a virtual register at its global
// load's box (hung into the recorded spine) or a wire cell; one ground cell
// per partition driving its undriven output ports.
// The names of the nodes it makes go to `made` (when given).
void dnc_tie_off_shell_ports(PLEK_ECO_LUR& eco, const DNC_GLOBAL_PORT_MAP& ports, const NODE_SET& idle_ports,
                             CONSTRAINTS_COLLECTION& collection, std::vector<std::string>* made = nullptr);

// Ties the inputs left unconnected by cutting a design down to its
// interface logic to one ground cell per netlist ("timing_ilm_gnd"), except
// the inputs of `keep_open` and the data, carry and clock-enable kinds.
// With `own_box`, every partition but the top and the one of that box;
// without, every partition.
void tie_off_timing_ilm_inputs(PLEK_ECO_LUR& eco, const NLX_ATOM_NODE* own_box,
                               const ZTL_HASH_LITE_SET<const NLX_ATOM_ITERM*>& keep_open);

// ---------------------------------------------------------------- second emptying

// Whether the source's routing tree holds a routing element other than a
// clock spine, or, failing that, any of its loads through the hierarchy is a
// global input.
bool is_routed_or_global_source(const NLX_RE_ROUTING& routing, const NLX_ATOM_OTERM* source);
// The second emptying of a partition compile, over every split partition
// but the target's (`target_box`, null: none): inputs of ports fed straight
// by a port are cut; a node made by the flow stays only when its first load
// lies in the target; a logic cell stays when it is tied to the top (its
// first input driven from the top comes from a source that is neither routed
// nor global, or one of its loads lies in the top); other nodes stay. Then
// box inputs fed by another box whose inner port drives nothing are cut, and
// a partition left empty gets a ground cell "__dnc_init_empty_box_NNNN"
// (named in `made` when given). The number of nodes removed.
size_t dnc_empty_partitions_except_target(PLEK_ECO_LUR& eco, const NLX_ATOM_NODE* target_box,
                                          std::vector<std::string>* made = nullptr);

// ---------------------------------------------------------------- checks

// The consistency walk of a partitioned netlist. It changes nothing and
// answers every inconsistency it finds, one text each (empty: consistent):
// instance names that the top's hierarchy does not reach, box inputs without
// an inner port, boundary loads without a driver, box outputs without an
// inner port, cross-partition paths without their virtual pin (with
// `cross_partition_checks`) and inputs driven by a box output that nothing
// drives inside (with `driver_check`).
std::vector<std::string> dnc_walk_partition_boundary_fanouts(bool cross_partition_checks, bool driver_check);

// ---------------------------------------------------------------- shell

// Gives every non-top partition that shares the top's namespace one of its
// own (its nodes renamed into it, its box linked to its root). The
// partitions given one.
std::vector<std::string> dnc_create_shell_namespaces(PLEK_ECO_LUR& eco);

// Brings a block partition into the top's namespace: with ini
// dnc_delete_before_global_ns (on) its nodes but boundary ports and nodes
// made by the flow go first; the rest are named "<box>|<name>" in the top's
// namespace and the box no longer links to the partition's own. "" or why
// not (a node left that may not be renamed; nothing is undone here, the
// caller's checkpoint does it).
std::string dnc_make_partition_use_global_ns(PLEK_ECO_LUR& eco, ZHD_PARTITION& partition);
// Unlinks the box of every user partition (neither top nor split) that holds
// nothing but ports and boxes from its namespace's root; the partitions
// unlinked.
std::vector<std::string> cleanup_bbox_model_linkers(PLEK_ECO_LUR& eco);

// What a shell build did, or why it stopped.
struct DNC_SHELL_OUTCOME {
  bool ok = true;
  std::string why;
  size_t removed = 0;                 // nodes removed from the split partitions
  std::vector<std::string> tie_offs;  // names of the nodes the tie-off made
  size_t records = 0;                 // records collected for the constraints file
  bool wrote_constraints = false;
  std::vector<std::string> inconsistencies;  // of the debug-switch walks
};
// Turns the live design into its shell. The constraints file is written when
// `write_constraints` or ini dnc_use_constraints_txt is on. With dnc_debug or
// dnc_create_shell_debug each step writes the netlist dump cs_<step> and
// runs the consistency walk; an inconsistency ends the build with its text
// (the caller's checkpoint undoes it).
DNC_SHELL_OUTCOME dnc_create_shell(PLEK_ECO_LUR& eco, bool write_constraints);

}  // namespace PLEK_DNC
