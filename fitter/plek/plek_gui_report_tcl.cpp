// The drawing dump command: writes the floorplan's view model (the base
// document of the loaded design and the drawing's own groups) as a JSON file.
#include <tcl.h>

#include "dev/dev.h"
#include "obik/obik.h"
#include "plek_gui_report.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

// A loaded design with a current device; the drawing state is made for it.
bool require_design_and_device(Tcl_Interp* interp)
{
  if (!TREN_ENV::get_env() || !ZHD_ROOT::get().has_root_partition()) {
    obik_error_msg_impl(interp, "%s", "Error: Project/design not loaded");
    return false;
  }
  if (!HWM_UTILITY::get_current_device()) {
    obik_error_msg_impl(interp, "%s", "Error: Device not loaded");
    return false;
  }
  PLEK_ASSERT(ensure_draw_state());
  return true;
}

}  // namespace

int plek_fitter_draw_dump(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_fitter_draw_dump_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!require_design_and_device(interp)) return TCL_ERROR;
  std::string file = args.get_one_arg_pos_option(0);
  if (file.empty()) file = "fitter_draw.json";
  const std::string prefix = args.get_one_arg_option(PLEK_ARG_group_name);
  if (args.get_enum_arg_option(PLEK_ARG_format) == PLEK_VAL_gz) {
    obik_error_msg_impl(interp, "%s",
                        "Error: the compressed drawing file (-format gz) is not available yet; use -format json");
    return TCL_ERROR;
  }
  const std::string error = write_draw_json_file(file, prefix);
  if (!error.empty()) {
    obik_error_msg_impl(interp, "Error: cannot write the drawing file %s: %s", file.c_str(), error.c_str());
    return TCL_ERROR;
  }
  return TCL_OK;
}
