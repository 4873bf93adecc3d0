// The netlist package commands that answer with a collection: the nodes of
// the loaded netlist (by basic type and wildcard pattern) and the input or
// output ports of one node.
#include <cctype>

#include "plek_iterators.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"

namespace {

// Reports a finished text through the Tcl layer (never used as a format).
int report_error(Tcl_Interp* interp, const std::string& text)
{
  obik_error_msg_impl(interp, "%s", text.c_str());
  return TCL_ERROR;
}

int set_handle_result(Tcl_Interp* interp, const std::string& handle)
{
  if (handle.empty()) return report_error(interp, "ERROR: Unable to retrieve specified node collection");
  Tcl_SetObjResult(interp, Tcl_NewStringObj(handle.data(), int(handle.size())));
  return TCL_OK;
}

}  // namespace

int plek_get_netlist_nodes(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  int code = process_get_netlist_nodes_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;

  const NLX_ATOM_NETLIST* netlist = get_loaded_atom_netlist();
  if (!netlist) return report_error(interp, "ERROR: Netlist not loaded");

  const std::string type_text = args.get_one_arg_option(PLEK_ARG_type);
  const std::string pattern = args.get_one_arg_option(PLEK_ARG_matching);
  PLEK_DEBUG("Getting nodes of type ({}), matching ({})", type_text, pattern);

  std::optional<NLX_ATOM_BASIC_TYPE> type;
  if (!type_text.empty()) {
    std::string upper = type_text;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    type = PLEK::basic_type_from_name(upper);
    if (!type) return report_error(interp, safe_format("ERROR: Illegal node type {}", type_text));
  }
  const std::string key = type_text + "_" + pattern;
  return set_handle_result(interp, get_cached_node_collection(*netlist, type, key, pattern));
}

int plek_get_netlist_ports(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  int code = process_get_netlist_ports_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;

  const NLX_ATOM_NETLIST* netlist = get_loaded_atom_netlist();
  if (!netlist) return report_error(interp, "ERROR: Netlist not loaded");

  bool given = false;
  const int id = args.get_int_arg_option(PLEK_ARG_node, &given);
  // Nodes inside partitions are found too: the node collection lists them.
  const NLX_ATOM_NODE* node = PLEK::find_atom_in_netlist_tree(*netlist, NLX_ATOM_ID(unsigned(id)));
  if (!node) return report_error(interp, safe_printf("ERROR: Node %d not found", id));

  const bool input = args.get_one_arg_option(PLEK_ARG_type) == "iport";
  return set_handle_result(interp, input ? PLEK::create_iport_iterator(*node) : PLEK::create_oport_iterator(*node));
}
