// The divide-and-conquer split and its entry words: `eco dnc_split` (and
// svt_split, km_split, create_sub_die_projects, create_sub_design_projects,
// partition_design_to_projects) cuts the loaded design into the grid of
// partitions "dcp_<i>", exports each as "dcp_<i>.planned.zdb" and writes
// "makefile.gmake", whose targets run one fitter per partition, and
// "dnc_merge.tcl"; `eco dnc_flow`, `eco dnc_merge`,
// `eco dnc_commit_partition_regions`; `eco dnc_init` is retired.
//
// Without keep-alive the split ends by turning the live design into the
// shell of the partition compiles (every partition emptied to its boundary
// ports, "dnc_constraints.txt") and writing the makefile and merge script.
// The periphery rerun, which this build lacks, is checked first and
// refuses the split before anything changes.
#pragma once

#include <string>
#include <vector>

#include <tcl.h>

#include "plek_eco_dnc_eplace.h"
#include "plek_eco_dnc_grid.h"
#include "plek_eco_dnc_helpers.h"

namespace PLEK_DNC {

// The option words of the split words ("keep_alive,no_vpins", runs of ","
// one separator): keep_alive and run_jiv, with the ini changes they make.
struct DNC_SPLIT_OPTIONS {
  bool keep_alive = false;
  bool run_jiv = true;
};
DNC_SPLIT_OPTIONS parse_dnc_split_options(const std::string& list);

// The split. `summary` tells what it made (also when it fails at its end).
// Ending with the shell made (not in keep-alive mode), it posts the time of
// each step as the info line "ECO: dnc_split times: <step> <s>s, ..." (eplace, partitions,
// regions, pins, clocks, locations, picture, export, shell, makefile).
DNC_STEP dnc_split(Tcl_Interp* interp, bool keep_alive, bool run_jiv, std::string* summary);

// The partition step of the split: the partitions of the grid are cut out
// (the user's own partitions dissolved first), assigned their regions
// (ini dnc_region_constraints and post_apl_create_regions), given the
// virtual pins of their borders (ini dnc_vio_interface; early placement
// runs again for them first with dnc_split_post_region_rerun_apl, which
// follows dnc_use_partitioner, unless `placed` says this split's early
// placement has just given the locations: the pins then read those), and
// every node left without an early-placement location gets one. `summary`
// tells about the pins; `times` (when given) gets a lap per step.
DNC_STEP dnc_split_design(Tcl_Interp* interp, bool run_jiv, bool placed, PLEK_ECO_DNC::PARTITION_INFO* grid,
                          std::string* summary, DNC_STEP_TIMES* times = nullptr);

// Writes "makefile.gmake" and "dnc_merge.tcl" into the current folder. The
// makefile runs the whole road: the partition compiles (one target
// "dcp_<i>.zdb" per partition of the split, DNC_ID its name), the shell
// compile ("shell.zdb") and, for `all`, the merge script; each target
// depends on the files it reads, and the fitter is named by its absolute
// path (make variable ZORVANT_FIT). A makefile that does not start with the
// line the split writes is the user's and is left as it is (with a
// warning); the merge script is written only when it does not exist.
// Refused when a name cannot go into a makefile as it stands.
DNC_STEP dnc_write_makefile();
// Why the makefile could not be written ("" when it can): the split asks
// before it cuts anything.
std::string dnc_makefile_problem();

// The split command that "dnc_flow <name>" evaluates.
std::string dnc_flow_split_command(const std::string& name);

// The project name that the makefile and the settings files use; refused
// (with why) when it holds characters that make or a shell would read.
bool dnc_project_name(std::string* name, std::string* why);

}  // namespace PLEK_DNC
