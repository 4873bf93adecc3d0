// The loads of the begin stage of a partition compile: the planned
// partitions and the shell.
#include "plek_eco_dnc_stage_services.h"

#include <filesystem>

#include "plek_eco_dnc_shell_loader.h"
#include "plek_utils.h"

namespace PLEK_DNC {

DNC_STEP dnc_load_planned_design_step(const std::vector<std::string>& only)
{
  const DNC_PLANNED_LOAD load = ::dnc_load_planned_design(only);
  if (load.ok) return {};
  std::string why = load.why;
  for (const std::string& r : load.refused) why += (why.empty() ? "" : "; ") + r;
  return DNC_STEP::fail(why);
}

DNC_STEP dnc_load_shell(bool* loaded)
{
  *loaded = false;
  std::error_code ec;
  if (!std::filesystem::exists("shell.zdb", ec)) {
    PLEK_DEBUG("Missing shell.zdb - continue flow without it!?");
    return {};
  }
  std::string why;
  if (!DNC_SHELL_LOADER().dnc_load_shell(&why)) return DNC_STEP::fail(why);
  *loaded = true;
  return {};
}

}  // namespace PLEK_DNC
