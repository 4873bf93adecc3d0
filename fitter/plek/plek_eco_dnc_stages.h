// The stages of a divide-and-conquer compile after its set-up: the end
// stages (export of the compiled partition or the shell, the picture, the
// dissolve of the partitions and the timing update), the late protection of
// the virtual pins at the starts of routing, retiming and finalization, and
// the wrapper of the incremental router's divide-and-conquer settings.
//
// Steps that stand on the virtual pins or the shell, which this build does
// not have, are needed only where the design holds virtual pins or the
// switches ask for them: such a stage fails naming the missing step before
// it changes anything.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nlx/nlx_constraints.h"

#include "plek_eco_dnc.h"

class LUR;
class NLX_ATOM_NETLIST;
class NLX_ATOM_NODE;

// A virtual pin of the flow: a LUT carrying the virtual-pin bit, or one
// whose instance's unit name begins with "vpin_dnc".
bool dnc_is_flow_vpin(const NLX_ATOM_NODE* node);

// The end of a compile (dispatch rule 3): with the flow set up, the export
// of the compile's partition as "<name>.zdb" (or the shell as "shell.zdb"
// for id 0), its picture, the dissolve of the partitions, the timing update
// and the end of the flow; otherwise the tap exports of a tap compile and
// the picture "dnc_finalize.svg".
DNC_STAGE_OUTCOME dnc_end_stage(int id, const std::string& stage);
// The starts of routing, retiming and finalization (dispatch rule 8): the
// partition blackboxes unlinked from their models (dnc_flow_init_unlink_
// partitions), the virtual pins made don't-touch (dnc_finalize_vpin_dont_
// touch) and their edge delays kept after every delay annotation
// (dnc_vpin_callback).
DNC_STAGE_OUTCOME dnc_late_vpin_protection(const std::string& stage);
// A virtual pin for those stages: a LUT whose instance has no linked name
// in another hierarchy and whose unit name begins with "vpin_dnc".
bool dnc_is_late_vpin(const NLX_ATOM_NODE* node);

// Confines every node the constraints file lists to its box, beside its
// present constraint; a box that does not meet the present constraint is
// left out (counted as refused). `why` says what this build lacks for the
// switches that take the regions from elsewhere.
struct DNC_CLOCK_REGION_OUTCOME {
  size_t added = 0;
  size_t refused = 0;
  // With dnc_init_use_lur_for_clock_regions: the sector boxes that the routed
  // clock trees driven by nodes the file does not list reach (logged only).
  size_t routed_clock_boxes = 0;
  std::string why;
};
DNC_CLOCK_REGION_OUTCOME add_clock_region_constraints();

// Virtual pins after placement (dispatch rule 4).
DNC_STAGE_OUTCOME dnc_vpins_after_place(const std::string& stage);

// The partitions of the design that the end stage dissolves: the non-top
// partitions in the top partition's namespace and the partitions "dcp_<i>"
// of the flow (which keep a namespace of their own while the shell step
// that moves them into the top's is not built).
std::vector<std::string> dnc_partitions_to_dissolve();

// The incremental router's settings of its divide-and-conquer instance
// "eco_dnc", in order (ini dnc_use_rebate_mgr and dnc_use_port_rotation
// switch the first two).
std::vector<std::pair<std::string, std::string>> dnc_router_settings();
// Switches the engine's incremental router to the instance "eco_dnc" with
// those settings.
void dnc_force_router_instance(LUR* lur);
