// The steps a partition compile of a divide-and-conquer split runs on its
// copy of the whole design before it places its own partition, and the
// routing filter of every partition export:
//
// - the routing stubs of the virtual pins (create_vpin_stub_routing): a short
//   fixed route from each pin towards the region of the partition its signal
//   enters, so that every compile sees where its border signals come from;
// - the routing cache around a rerun of the clock allocation
//   (dnc_pre_jiv_cache_routing, dnc_post_jiv_restore_routing) and the clock
//   routing of the top partition's pipeline registers and core clocks
//   (dnc_route_clocks_to_shell);
// - emptying the other partitions down to what the compile's own partition
//   needs (dnc_zsf_empty_other_partitions), with the rewiring of the virtual
//   pins at its border (dnc_move_vpin_sources);
// - the routing filter of an exported partition (export_partition_rt_filter).
//
// Every change to the loaded design goes through the edit engine or the
// routing and netlist writers it journals, so a caller's checkpoint undoes a
// step whole.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <tcl.h>

#include "nlx/nlx_constraints.h"
#include "plek_eco_dnc.h"

class PLEK_ECO_LUR;
class NLX_ATOM_NETLIST;
class NLX_ATOM_NODE;
class NLX_RE_ROUTING;

namespace PLEK_ECO_DNC {
class PARTITION_INFO;
}

namespace PLEK_DNC {

// ---------------------------------------------------------------- vpin sources

// What the rewiring of the virtual pins at the target's border did.
struct DNC_VPIN_SOURCES_OUTCOME {
  std::string why;         // "" or the border connection that has not the expected shape
  size_t input_pins = 0;   // pins feeding the target, tied to constant 0
  size_t moved = 0;        // of which moved into the target (dnc_move_vpin_sources)
  size_t output_pins = 0;  // pins of the target cut off their boundary port
  size_t removed = 0;      // input pins of the siblings deleted behind them
  bool ok() const { return why.empty(); }
};
// Rewires the virtual pins at the border of the target partition (the
// partition of `target_box`) for its compile:
// - every pin of a sibling partition that feeds the target through its
//   output boundary port is tied to constant 0 (its input cut); with ini
//   dnc_move_vpin_sources (off) it also moves into the target, under the
//   target's root with its unit name, and drives the logic that the
//   target's input port drove;
// - with ini dnc_disconnect_output_vpin (on), every pin of the target that
//   drives an output boundary port is cut off the port (the port's path is
//   kept against the pin's unit name for the export,
//   PLEK_ECO_DNC::vpin_boundary_ports, the first entry of a unit name
//   stays), and the sibling's input pin behind the port, which then drives
//   nothing, is deleted;
// - the handled pins get the node bits 41 and 42.
// A border connection of another shape is left alone; a pin whose
// connection cannot be rewired as described is refused by name (`why`; the
// caller's checkpoint undoes what was done).
DNC_VPIN_SOURCES_OUTCOME dnc_move_vpin_sources(PLEK_ECO_LUR& eco, NLX_ATOM_NODE* target_box);

// ---------------------------------------------------------------- emptying

struct DNC_EMPTY_OTHERS_OUTCOME {
  std::string why;                    // "" or why the step refused or stopped
  size_t removed_first = 0;           // by the keep-node selection and depopulation
  size_t removed_second = 0;          // by the second emptying pass
  std::vector<std::string> tie_offs;  // nodes the tie-offs made
  DNC_VPIN_SOURCES_OUTCOME vpins;
  std::vector<std::string> inconsistencies;  // found by the boundary walk at the end
  size_t pipeline_registers_removed = 0;     // by dnc_svt_route_post_empty_ops
  bool ok() const { return why.empty(); }
};
// Empties every partition of the split but the compile's own ("dcp_<id>";
// id 0: the shell compile, every partition is emptied): the keep-node
// selection with the first depopulation, the tie-off of the shell ports, the
// second emptying pass (or, with ini plek_dnc_use_sta_ilm, the tie-off of
// the interface model's inputs), the rewiring of the border's virtual pins,
// early-placement locations for the nodes without one, and the boundary walk
// (cross-partition checks for id >= 1), whose first finding stops the step,
// and in the routed svt and km flows dnc_svt_route_post_empty_ops.
// Steps this build does not have, which the switches or the design ask for,
// are refused before anything changes.
DNC_EMPTY_OTHERS_OUTCOME dnc_zsf_empty_other_partitions(PLEK_ECO_LUR& eco, int id, Tcl_Interp* interp);

// Under ini svt_route_volu_hack: every placed pipeline register of the
// routing that drives an input of a split partition's box is taken out, its
// driver driving its loads instead (same inversion and global type). The
// number removed; one undo step with the caller's.
size_t dnc_svt_route_post_empty_ops(PLEK_ECO_LUR& eco);

// ---------------------------------------------------------------- vpin stubs

struct DNC_STUB_OUTCOME {
  size_t pins = 0;                    // pins whose signal enters another partition's region
  size_t stubs = 0;                   // stubs made
  size_t failed = 0;                  // pins the search found no stub for
  size_t elements = 0;                // routing elements of the stubs made
  size_t mapped = 0;                  // pin outputs given their device ports (dnc_vpin_iface_create_directives)
  std::string mapping_why;            // why the pins' outputs got no mappings, when asked for
  std::vector<std::string> failures;  // "<pin>: <why>"
};
// Gives every virtual pin whose signal enters another partition a stub: a
// routing tree from the pin's output through at most eight wires of the
// general routing up to the last wire before that partition's region,
// through wires that no routing uses yet; the wire that enters the region is
// reserved for this pin. Wires heading towards the region are preferred,
// then perpendicular wires. When no such path exists (the cells of a LAB
// share its output wires, so the pins first served may have taken every wire
// towards the region), the search is run again admitting any wire, so that
// the stub may leave away from the region and turn. A pin the search cannot
// serve keeps no routing and is counted. Pins already holding routing are
// left alone. With ini dnc_vpin_iface_create_directives (off) every pin
// output that has no atom-to-chip mapping is given one: the device ports the
// port map holds for it ("X<x>_Y<y>_N<n>:OUT<i>"), written by the directive
// generator into the mapping service.
DNC_STUB_OUTCOME create_vpin_stub_routing(const PLEK_ECO_DNC::PARTITION_INFO& info);

// ---------------------------------------------------------------- clock routing

// What the clock routing of a partition compile did, or why it stopped.
struct DNC_CLOCK_ROUTING_OUTCOME {
  std::string why;                // "" or what could not be done
  size_t virtual_records = 0;     // virtual records under global clocks removed
  size_t pipeline_registers = 0;  // placed in the clock legality manager
  size_t core_clocks = 0;         // core-clock inputs committed
  size_t fitter_inserted = 0;     // inputs of fitter-inserted cells routed again
  bool ok() const { return why.empty(); }
};
// Commits the clock routing of the top partition after a clock allocation:
// the virtual records under global clock elements go; every placed pipeline
// register of the top takes its clock at its site in a clock legality
// manager, and every core-clock input of a placed node is committed; the
// inputs of the fitter-inserted cells of the top (a cell whose synthesized
// unit name continues its base's with "~FITTER_INSERTED") are routed again
// through the edit engine. A register that cannot take its clock, or a
// reroute that fails, stops the step with the reason (the caller's
// checkpoint undoes it).
DNC_CLOCK_ROUTING_OUTCOME dnc_route_clocks_to_shell(PLEK_ECO_LUR& eco);

// ---------------------------------------------------------------- export filter

// The routing fix-up of a partition export: `child` is the routing going
// into the partition's database, `netlist` the partition's netlist (the
// loaded design's own block netlist, or that of a copy: the same atom ids
// as the loaded design). For each input boundary port the
// routing to loads that are not global inputs is dropped and replaced by
// the loaded design's path from the net's driver down to each load inside;
// for each output boundary port the path from the partition's driver up to
// the last wire before each load outside is added. Paths join the records
// that already carry the same element.
void export_partition_rt_filter(NLX_RE_ROUTING* child, NLX_ATOM_NETLIST* netlist);

}  // namespace PLEK_DNC
