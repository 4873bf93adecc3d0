// Commands of the eco package about unplaced nodes: list the edited nodes
// that wait for a location, and take one LUT or LAB register out of its
// location (recorded in the placement-change table). Each re-issues one eco
// subcommand, built as a Tcl list so that any name arrives as one word.
#include <string>
#include <vector>

#include "arx/arx_names.h"
#include "dev/dev_device.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_basic.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_place_node.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"

namespace {

bool suppress_errors() { return is_state_loaded() && get_eco_state().suppress_errors; }

// TCL_OK under suppress-errors, else TCL_ERROR.
int refusal_code() { return suppress_errors() ? TCL_OK : TCL_ERROR; }

size_t checkpoint_depth() { return PLEK_ECO_LUR::get_instance()->checkpoints().size(); }

}  // namespace

int plek_report_unplaced_nodes(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_report_unplaced_nodes_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  const bool want_result = args.get_no_arg_option(PLEK_ARG_return_result);
  const int eval_code =
      obik_tcl_eval_words(interp, {"eco", "report_unplaced_nodes", want_result ? "1" : "0"});
  if (!want_result) Tcl_ResetResult(interp);
  return eval_code;
}

int plek_unplace_node(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_unplace_node_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (check_design_loaded() != 0) {
    post_eco_message(msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED());
    return TCL_ERROR;
  }
  const size_t before = checkpoint_depth();
  const std::string node_text = args.get_one_arg_option(PLEK_ARG_node);
  const std::string name = node_text.empty() ? args.get_one_arg_option(PLEK_ARG_name) : node_text;
  PLEK_DEBUG("ECO: unplace_node \"{}\"", name);
  NLX_ATOM_NODE* node = name.empty() ? nullptr : find_node_by_name(name);
  if (!node) {
    post_node_not_found(node_text, name);
    return refusal_code();
  }
  const std::string short_name = node_short_name(node);
  if (!is_lut_or_lab_ff(node) || (node->is_ff() && node->get_mode() != NLX_PHYS_LAB_REGISTER)) {
    post_eco_message(msg_PLEK_ECO_CANNOT_UNPLACE_TYPE(short_name));
    return refusal_code();
  }
  if (!node->is_placed()) {
    post_eco_message(msg_PLEK_ECO_NODE_NOT_PLACED(short_name));
    return refusal_code();
  }
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  const std::string location = get_node_location_name(node, device ? device->get_die_info() : nullptr);
  ARX_INSTANCE_NAME* instance = node->get_instance_name();
  const int eval_code = obik_tcl_eval_words(interp, {"eco", "unplace_node", name});
  // The change is recorded whatever the subcommand answered: a failed
  // attempt shows with equal depths.
  PLEK_ECO_BASIC::record_placement_change({short_name, instance}, "Unplaced from " + location, checkpoint_depth(),
                                          before);
  return eval_code;
}
