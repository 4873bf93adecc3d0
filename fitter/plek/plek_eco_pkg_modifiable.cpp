// Commands of the eco package for the settings a user may change after the
// fit: list the nodes with modifiable parameters, show a node's modifiable
// attributes and parameters, change one, read one back.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cfg/cfg.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_reports.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_modifiable_attribute.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"

namespace {

// The parameter commands run only while this ini switch is on; a refusal
// says so (and posts nothing).
constexpr const char* k_params_off = "the modifiable-parameter commands are switched off (set ini eco_modifiable_params)";

// A non-zero answer of check_design_loaded() means there is no design to work on. The error is
// posted here, so a command just returns TCL_ERROR. It has to run before named_node(), which looks
// the node up in the design.
bool design_loaded()
{
  if (check_design_loaded() == 0) return true;
  post_eco_message(msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED());
  return false;
}

// The node named by -name; posts the not-found error when there is none.
NLX_ATOM_NODE* named_node(const OBIK_ARGS& args)
{
  // An empty -name skips the lookup and ends in the same posted error as an unknown name, so
  // callers have one null test to make and nothing more to report.
  const std::string name = args.get_one_arg_option(PLEK_ARG_name);
  NLX_ATOM_NODE* node = name.empty() ? nullptr : find_node_by_name(name);
  if (!node) post_eco_message(msg_PLEK_ECO_NODE_NOT_FOUND(name));
  return node;
}

// Puts the reason into the interpreter result, where a script can catch it, and answers TCL_ERROR
// so that a command can refuse in one return statement. design_loaded() and named_node() differ:
// they post their errors as messages.
int refuse(Tcl_Interp* interp, const std::string& why)
{
  Tcl_SetObjResult(interp, Tcl_NewStringObj(why.c_str(), int(why.size())));
  return TCL_ERROR;
}

// Posts "<name> setting is <value>" and answers the value as a one-element list.
int answer_setting(Tcl_Interp* interp, const std::string& name, const std::string& value)
{
  // Posted before the answer is set, because evaluating a Tcl command leaves that command's own
  // result in the interpreter and would overwrite the value.
  obik_tcl_eval_words(interp, {"post_message", "-type", "info", safe_format("{} setting is {}", name, value)});
  // The list keeps a value with blanks in one piece: "a b" comes back as {a b}, so lindex 0 gives
  // "a b" and not "a". The list holds its own reference to the item, so nothing is released here.
  Tcl_Obj* item = Tcl_NewStringObj(value.c_str(), int(value.size()));
  Tcl_SetObjResult(interp, Tcl_NewListObj(1, &item));
  return TCL_OK;
}

}  // namespace

int plek_eco_report_modifiable_nodes_name(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_eco_report_modifiable_nodes_name_arguments(&args, &help, objc, objv);
  // A request for help ends here with the parser's code, before the design is checked, so help
  // works with no design loaded.
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  std::vector<std::pair<std::string, std::string>> nodes;
  collect_modifiable_nodes(nodes);
  const PLEK_ECO_REPORT_TABLE table = make_modifiable_nodes_table(nodes);
  if (table.rows.empty()) PLEK_DEBUG("No modifiable nodes to report.");
  table.show_report_table();
  return TCL_OK;
}

int plek_eco_report_modifiable_attributes(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_eco_report_modifiable_attributes_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  NLX_ATOM_NODE* node = named_node(args);
  if (!node) return TCL_ERROR;
  std::map<std::string, std::string> attributes;
  // The outcome is kept and judged after the table is shown: on false the user still sees the
  // table with whatever was collected, and then the command fails with a reason.
  const bool collected = collect_modifiable_attributes(node, attributes);
  const PLEK_ECO_REPORT_TABLE table =
      make_modifiable_attributes_table(args.get_one_arg_option(PLEK_ARG_name), attributes);
  if (table.rows.empty()) PLEK_DEBUG("No modifiable attribute to report.");
  table.show_report_table();
  if (!collected) return refuse(interp, "the node is not placed in a block with configuration attributes");
  return TCL_OK;
}

int plek_eco_report_modifiable_params(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_eco_report_modifiable_params_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  NLX_ATOM_NODE* node = named_node(args);
  if (!node) return TCL_ERROR;
  std::map<std::string, std::pair<std::string, std::string>> params;
  const bool collected = collect_modifiable_params(node, params);
  const PLEK_ECO_REPORT_TABLE table = make_modifiable_params_table(args.get_one_arg_option(PLEK_ARG_name), params);
  if (table.rows.empty()) PLEK_DEBUG("No modifiable param to report.");
  table.show_report_table();
  if (!collected) return refuse(interp, "the node has no modifiable parameters");
  return TCL_OK;
}

int plek_eco_edit_modifiable_attribute(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  // Tested before the arguments are parsed, so a request for help is refused too. Mind the sense:
  // on means refuse here, whereas eco_modifiable_params has to be on for a parameter edit.
  if (cfg_is_on("eco_modifiable_attribute", false))
    return refuse(interp, "eco_edit_modifiable_attribute is switched off while ini eco_modifiable_attribute is on");
  OBIK_ARGS args;
  bool help = false;
  const int code = process_eco_edit_modifiable_attribute_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  NLX_ATOM_NODE* node = named_node(args);
  if (!node) return TCL_ERROR;
  std::string why;
  // The new value is a positional argument, the attribute an option. On failure the reason written
  // to why becomes the command's result.
  if (!set_modifiable_attribute(node, args.get_one_arg_option(PLEK_ARG_attribute),
                                args.get_one_arg_pos_option(PLEK_ARG_attribute_value), &why))
    return refuse(interp, why);
  return TCL_OK;
}

int plek_eco_edit_modifiable_param(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  if (!cfg_is_on("eco_modifiable_params", false)) return refuse(interp, k_params_off);
  OBIK_ARGS args;
  bool help = false;
  const int code = process_eco_edit_modifiable_param_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  NLX_ATOM_NODE* node = named_node(args);
  if (!node) return TCL_ERROR;
  const std::string param = args.get_one_arg_option(PLEK_ARG_param);
  // The call answers just true or false, so the refusal can name the parameter but not the cause.
  if (!edit_modifiable_param(node, param, args.get_one_arg_pos_option(PLEK_ARG_param_value),
                             args.get_one_arg_option(PLEK_ARG_name)))
    return refuse(interp, safe_format("parameter \"{}\" was not changed", param));
  return TCL_OK;
}

int plek_eco_get_attribute_setting(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_eco_get_attribute_setting_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  NLX_ATOM_NODE* node = named_node(args);
  if (!node) return TCL_ERROR;
  std::string text, why;
  // Placement is looked at after the read has failed and decides how that is reported: an unplaced
  // node gives an empty result with TCL_OK, a placed one TCL_ERROR with the text of why. Scripts
  // must expect an empty answer as well as a one-element list.
  if (!get_attribute_setting_text(node, args.get_one_arg_option(PLEK_ARG_attribute), &text, &why)) {
    // An unplaced node has no setting to read: no result, no failure.
    if (!nlx_location_is_placed(node->get_location_index())) {
      Tcl_ResetResult(interp);
      return TCL_OK;
    }
    return refuse(interp, why);
  }
  return answer_setting(interp, args.get_one_arg_option(PLEK_ARG_name), text);
}

int plek_eco_get_parameter_setting(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  if (!cfg_is_on("eco_modifiable_params", false)) return refuse(interp, k_params_off);
  OBIK_ARGS args;
  bool help = false;
  const int code = process_eco_get_parameter_setting_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  NLX_ATOM_NODE* node = named_node(args);
  if (!node) return TCL_ERROR;
  const std::string param = args.get_one_arg_option(PLEK_ARG_param);
  std::string text;
  // Unlike the attribute command, this one makes no exception for an unplaced node: a parameter
  // that cannot be read is an error whatever the placement.
  if (!get_parameter_setting_text(node, param, &text))
    return refuse(interp, safe_format("parameter \"{}\" of node {} cannot be read", param,
                                      args.get_one_arg_option(PLEK_ARG_name)));
  return answer_setting(interp, param, text);
}
