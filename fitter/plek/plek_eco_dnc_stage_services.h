// The loads the begin stage of a divide-and-conquer partition compile
// makes: its planned partitions and the shell.
#pragma once

#include <string>
#include <vector>

#include <tcl.h>

#include "plek_eco_dnc_eplace.h"
#include "plek_eco_dnc_grid.h"
#include "plek_eco_dnc_jiv.h"
#include "plek_eco_dnc_partition_compile.h"

namespace PLEK_DNC {

// Replaces every split partition by its planned database "<name>.planned.zdb"
// (only when each has its file); refused with what could not be loaded.
// With `only` given, just those partitions are replaced.
DNC_STEP dnc_load_planned_design_step(const std::vector<std::string>& only = {});
// Loads "shell.zdb" as the shell; `loaded` false (and ok) when there is no
// such file: the compile goes on without a shell.
DNC_STEP dnc_load_shell(bool* loaded);

}  // namespace PLEK_DNC
