// The eco package commands that hand their option values to a host command.
#include "plek_tcl_args_auto.h"

namespace {

// Names one word to pass on; the order of these entries is the order of the host command's
// arguments.
struct FORWARDED_VALUE {
  int id;          // argument id; 0 = the command's only positional word
  bool positional;
};

// Parses the call, then evaluates {host_command value...} as one list, so that
// every value arrives as one word, unchanged. An absent value is an empty word.
int forward(int record, const char* host_command, std::initializer_list<FORWARDED_VALUE> values, Tcl_Interp* interp,
            int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  int code = process_command_arguments(record, &args, &help, objc, objv);
  // On a parse error or a help request the host command is not run.
  if (code != TCL_OK || help) return code;

  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  // A new Tcl object has no references. Holding one keeps the list alive during the evaluation,
  // and releasing it afterwards frees it.
  Tcl_IncrRefCount(list);
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(host_command, -1));
  for (const FORWARDED_VALUE& v : values) {
    Tcl_Obj* value =
        v.positional ? args.get_tcl_obj_one_arg_pos_option(v.id) : args.get_tcl_obj_one_arg_option(v.id);
    // The empty object keeps later values in their places: without an ip value, the division
    // command still passes counter, to, an empty word and the positional word.
    Tcl_ListObjAppendElement(nullptr, list, value ? value : Tcl_NewObj());
  }
  // Tcl runs a pure list without parsing it again, so spaces, brackets or dollar signs in a value
  // are not substituted. The host command's result and code become those of this command.
  code = Tcl_EvalObjEx(interp, list, 0);
  Tcl_DecrRefCount(list);
  return code;
}

}  // namespace

int plek_eco_load_design(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  return forward(PLEK_CMD_eco_load_design, "_internal_eco_load_design_internal_", {{PLEK_ARG_snapshot, false}}, interp,
                 objc, objv);
}

int plek_eco_commit_design(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  // With no values to pass, the host command runs as a single word, but the call's own arguments
  // are still checked first.
  return forward(PLEK_CMD_eco_commit_design, "_internal_eco_commit_design_internal_", {}, interp, objc, objv);
}

int plek_adjust_pll_refclk(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  return forward(PLEK_CMD_adjust_pll_refclk, "_internal_eco_adjust_pll_internal_",
                 {{PLEK_ARG_refclk, false}, {PLEK_ARG_to, false}}, interp, objc, objv);
}

int plek_eco_modify_pll_division(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  return forward(PLEK_CMD_eco_modify_pll_division, "_internal_eco_modify_pll_division_internal_",
                 {{PLEK_ARG_counter, false}, {PLEK_ARG_to, false}, {PLEK_ARG_ip, false}, {0, true}}, interp, objc,
                 objv);
}

int plek_eco_modify_pll_phase(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  return forward(PLEK_CMD_eco_modify_pll_phase, "_internal_eco_modify_pll_phase_internal_",
                 {{PLEK_ARG_counter, false}, {PLEK_ARG_to, false}, {PLEK_ARG_ip, false}, {0, true}}, interp, objc,
                 objv);
}

int plek_eco_modify_pll_bandwidth(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  // Unlike the division and phase commands, this one passes no counter, so its host command
  // receives three values instead of four.
  return forward(PLEK_CMD_eco_modify_pll_bandwidth, "_internal_eco_modify_pll_bandwidth_internal_",
                 {{PLEK_ARG_to, false}, {PLEK_ARG_ip, false}, {0, true}}, interp, objc, objv);
}
