// What the stage driver of a divide-and-conquer compile calls of the shell,
// the clock allocation and the emptying of the other partitions, as far as
// this build has them. Each step that is not built answers so, naming
// itself, and the driver checks them before it changes anything; the steps
// are kept in this one small file so that the built ones can take their
// place.
#pragma once

#include <string>

#include <tcl.h>

#include "plek_eco_dnc_eplace.h"
#include "plek_eco_dnc_grid.h"
#include "plek_eco_dnc_jiv.h"
#include "plek_eco_dnc_partition_compile.h"

namespace PLEK_DNC {

// A step the driver may call: whether this build has it ("" when it does;
// else what is missing).
enum class DNC_STAGE_SERVICE {
  LOAD_PLANNED_PARTITIONS,  // dnc_load_planned_partitions
  LOAD_SHELL,               // DNC_SHELL_LOADER::dnc_load_shell, when shell.zdb exists
  RUN_JIV,                  // dnc_clocks_run_jiv
  ROUTE_CLOCKS_TO_SHELL,    // dnc_route_clocks_to_shell
  VPIN_STUB_ROUTING,        // create_vpin_stub_routing
  EMPTY_OTHER_PARTITIONS,   // dnc_zsf_empty_other_partitions
  ISOLATION_COMPILE,        // setup_ilm_compile
  TAP_COMPILE,              // glt_init_compile
};
std::string dnc_stage_service_missing(DNC_STAGE_SERVICE service);

// Replaces every split partition by its planned database "<name>.planned.zdb"
// (only when each has its file); refused with what could not be loaded.
DNC_STEP dnc_load_planned_design_step();
// Loads "shell.zdb" as the shell; `loaded` false (and ok) when there is no
// such file: the compile goes on without a shell.
DNC_STEP dnc_load_shell(bool* loaded);

}  // namespace PLEK_DNC
