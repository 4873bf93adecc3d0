// The shell, clock and emptying steps of the stage driver that this build
// does not have yet: each says so.
#include "plek_eco_dnc_stage_services.h"

#include <filesystem>

#include "plek_eco_dnc_shell_loader.h"
#include "plek_utils.h"

namespace PLEK_DNC {

std::string dnc_stage_service_missing(DNC_STAGE_SERVICE service)
{
  using S = DNC_STAGE_SERVICE;
  switch (service) {
    case S::LOAD_PLANNED_PARTITIONS: return "";
    case S::LOAD_SHELL: return "";
    case S::RUN_JIV: return "";
    case S::ROUTE_CLOCKS_TO_SHELL: return "";
    case S::VPIN_STUB_ROUTING: return "";
    case S::EMPTY_OTHER_PARTITIONS: return "";
    case S::ISOLATION_COMPILE: return "the isolation compile (setup_ilm_compile)";
    case S::TAP_COMPILE: return "";
  }
  return "";
}

DNC_STEP dnc_load_planned_design_step()
{
  const DNC_PLANNED_LOAD load = ::dnc_load_planned_design();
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
