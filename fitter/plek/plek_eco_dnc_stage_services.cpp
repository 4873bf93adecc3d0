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
    case S::ROUTE_CLOCKS_TO_SHELL: return "routing the clocks to the shell (dnc_route_clocks_to_shell)";
    case S::VPIN_STUB_ROUTING:
      return "the stub routing from the virtual pins to the partition border (create_vpin_stub_routing)";
    case S::EMPTY_OTHER_PARTITIONS: return "emptying the other partitions (dnc_zsf_empty_other_partitions)";
    case S::ISOLATION_COMPILE: return "the isolation compile (setup_ilm_compile)";
    case S::TAP_COMPILE: return "the tap compile (glt_init_compile)";
  }
  return "";
}

namespace {

DNC_STEP missing(DNC_STAGE_SERVICE service)
{
  const std::string what = dnc_stage_service_missing(service);
  return what.empty() ? DNC_STEP{} : DNC_STEP::fail(what + " is not built yet");
}

}  // namespace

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

DNC_STEP dnc_route_clocks_to_shell() { return missing(DNC_STAGE_SERVICE::ROUTE_CLOCKS_TO_SHELL); }
DNC_STEP create_vpin_stub_routing(const PLEK_ECO_DNC::PARTITION_INFO&)
{
  return missing(DNC_STAGE_SERVICE::VPIN_STUB_ROUTING);
}
DNC_STEP dnc_zsf_empty_other_partitions(int, Tcl_Interp*) { return missing(DNC_STAGE_SERVICE::EMPTY_OTHER_PARTITIONS); }

}  // namespace PLEK_DNC
