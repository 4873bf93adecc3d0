// Commands of the eco package about the settings of single nodes: give a LUT
// a new mask or equation, read a LUT's function as an equation, and change a
// pin's slew rate, current strength or delay chains, and take the present
// contents of the memory-initialisation files. The changes re-issue the
// legacy eco words, built as Tcl lists so any name arrives as one word.
#include <memory>
#include <string>

#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_lut_equation.h"
#include "plek_eco_masks.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_place_node.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "x3n3/x3n3.h"

namespace {

// The state is asked for only once it is known to be loaded; without it errors are not suppressed.
bool suppress_errors() { return is_state_loaded() && get_eco_state().suppress_errors; }

// The code of a re-issued word: TCL_OK under suppress-errors, with the
// result cleared in both cases.
int reissued_code(Tcl_Interp* interp, int eval_code)
{
  // Clearing the result means the caller sees just the code: text left by the legacy word is lost
  // even when its error code is passed on.
  const bool suppress = suppress_errors();
  Tcl_ResetResult(interp);
  return suppress ? TCL_OK : eval_code;
}

}  // namespace

// Checks the input count, folds mask or equation into one word and hands the change to the legacy
// command, which does the work. A help request ends here with TCL_OK and changes nothing.
int plek_modify_lutmask(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_modify_lutmask_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  bool given = false;
  const unsigned num = args.get_uint_arg_option(PLEK_ARG_num, &given);
  const unsigned inputs = given ? num : 6;
  // The limit is tested before anything is evaluated. This error returns directly, not through
  // reissued_code, so suppress-errors does not turn it into TCL_OK.
  if (inputs > 6) {
    PLEK_DEBUG("Wrong number of inputs - current input={}", inputs);
    post_eco_error("ERROR: modify_lutmask: -num %u is more inputs than a LUT has (at most 6)", inputs);
    return TCL_ERROR;
  }
  const std::string mask = args.get_one_arg_option(PLEK_ARG_mask);
  // One argument carries both forms, and the EQ: prefix marks an equation. A mask wins when both
  // options are given.
  const std::string word = mask.empty() ? "EQ:" + args.get_one_arg_option(PLEK_ARG_eqn) : mask;
  const int eval_code = obik_tcl_eval_words(
      interp, {"eco", "__legacy_modify_lutmask", word, std::to_string(inputs), args.get_one_arg_option(PLEK_ARG_to)});
  return reissued_code(interp, eval_code);
}

// Answers from the netlist directly, without a legacy word. The checks run from design to node to
// kind of node to encryption, and only then is the mask read; the result is an equation or, for
// modes without one, the mask as hex text.
int plek_get_lutmask_equation(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_get_lutmask_equation_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (check_design_loaded() != 0) {
    post_eco_message(msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED());
    return TCL_ERROR;
  }
  const std::string node_text = args.get_one_arg_option(PLEK_ARG_node);
  // The -node option wins over -name. An empty choice is not looked up but treated as a node that
  // was not found.
  const std::string chosen = node_text.empty() ? args.get_one_arg_option(PLEK_ARG_name) : node_text;
  NLX_ATOM_NODE* node = chosen.empty() ? nullptr : find_node_by_name(chosen);
  if (!node) {
    post_node_not_found(node_text, chosen);
    return TCL_ERROR;
  }
  const std::string short_name = node_short_name(node);
  if (!node->is_lcell_comb() && !node->is_logic_module()) {
    PLEK_DEBUG("{} is not an lcell atom.", chosen);
    post_eco_message(msg_PLEK_ECO_NOT_LCELL(short_name));
    return TCL_ERROR;
  }
  // Must stay ahead of the mask read: both results below, equation and hex text, would reveal the
  // function of an encrypted node.
  if (node->is_from_encrypted_file()) {
    post_eco_message(msg_PLEK_ECO_LUT_IS_ENCRYPTED(short_name));
    return TCL_ERROR;
  }
  const uint64_t mask = node->get_lutmask().get_value();
  // Padded to 16 hex digits, one bit for each of the 64 input combinations of six inputs: a mask
  // of 8 reads 0x0000000000000008.
  const std::string mask_text = safe_format("0x{:016x}", mask);
  const std::unique_ptr<X3N3_TIMING_UTIL> util = X3N3_TIMING_UTIL::create_util(HEVX_BUNDLE_SINGLETON::get_bundle());
  const std::string mode = util->get_lut_mode(node);
  // Not a failure for the script: the message is posted, but the command returns TCL_OK with the
  // hex mask in place of an equation. Callers that parse the result must expect both forms.
  if (node->is_logic_module() || (mode != "FRAC" && mode != "FRACTURED" && mode != "LUT6")) {
    post_eco_message(msg_PLEK_ECO_NOT_LUT6_OR_FRAC(short_name));
    Tcl_SetObjResult(interp, Tcl_NewStringObj(mask_text.c_str(), -1));
    return TCL_OK;
  }
  PLEK_DEBUG("Try to compute mask: {} with input num: {}", mask_text, get_num_lut_inputs(node));
  // The back end reads variable v as bit v of a position; the equation
  // printer reads the mirror image.
  const std::string equation =
      PLEK_LUT_EQUATION::lutmask_to_equation(PLEK_LUT_EQUATION::lutmask_to_printer_order(mask), 6);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(equation.c_str(), -1));
  return TCL_OK;
}

// ------------------------------------------------------------ I/O settings

int plek_modify_io_slew_rate(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_modify_io_slew_rate_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  bool given = false;
  const int rate = args.get_int_arg_pos_option(&given, PLEK_ARG_slew_rate);
  const int eval_code = obik_tcl_eval_words(
      interp, {"eco", "__legacy_modify_io_slew_rate", args.get_one_arg_option(PLEK_ARG_to), std::to_string(rate)});
  return reissued_code(interp, eval_code);
}

int plek_modify_io_current_strength(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_modify_io_current_strength_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  // The strength is forwarded as the text the user gave, while the slew rate above goes through an
  // integer first.
  const int eval_code =
      obik_tcl_eval_words(interp, {"eco", "__legacy_modify_io_current_strength", args.get_one_arg_option(PLEK_ARG_to),
                                   args.get_one_arg_pos_option(PLEK_ARG_current_strength)});
  return reissued_code(interp, eval_code);
}

int plek_modify_io_delay_chain(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_modify_io_delay_chain_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  const std::string type = args.get_one_arg_option(PLEK_ARG_type);
  // Two long type names have a short legacy word: io_12_lane_input_data becomes data and
  // io_12_lane_input_strobe becomes strobe. Other types give a null pointer here and are passed on
  // unchanged by the next line.
  const char* word = type == "io_12_lane_input_data" ? "data" : type == "io_12_lane_input_strobe" ? "strobe" : nullptr;
  const std::string kind = word ? word : type;
  bool given = false;
  const unsigned value = args.get_uint_arg_pos_option(&given, PLEK_ARG_delay_chain);
  // The order differs from the other I/O settings: the kind comes before the -to name, and the
  // value is last.
  const int eval_code = obik_tcl_eval_words(interp, {"eco", "__legacy_modify_io_delay_chain", kind,
                                                     args.get_one_arg_option(PLEK_ARG_to), std::to_string(int(value))});
  return reissued_code(interp, eval_code);
}

// ------------------------------------------------------------ memory files

int plek_update_mif_files(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_update_mif_files_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  // The word is evaluated first, as the argument, and suppress-errors is read after it. The
  // handler has no design check of its own, so the legacy word's code decides.
  return reissued_code(interp, obik_tcl_eval_words(interp, {"eco", "__legacy_update_mif_files"}));
}
