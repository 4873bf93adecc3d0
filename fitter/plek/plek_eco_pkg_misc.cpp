// Commands of the eco package that act on the loaded design as a whole or
// show a result of their own: go back to a checkpoint, unload the design,
// show SVG text as a panel of the fit report, and measure how far, in
// sectors of the clock grid, the routing of an output port runs before it
// reaches its sinks. Re-issued eco
// subcommands are built as Tcl lists, so any text arrives as one word.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "dev/dev_clock.h"
#include "dev/dev_device.h"
#include "nlx/cut_atom_io.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "obik/obik.h"
#include "plek_eco_lur.h"
#include "plek_eco_pkg_helpers.h"
#include "plek_eco_reports.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "wep/wep.h"
#include "wep/wep_names.h"
#include "zhd/zhd_env.h"

namespace {


// Without a loaded state nothing is suppressed, and the state is not touched.
bool suppress_errors() { return is_state_loaded() && get_eco_state().suppress_errors; }

// False (after posting the no-design message) when no ECO design is loaded.
bool design_loaded()
{
  if (check_design_loaded() == 0) return true;
  post_eco_message(msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED());
  return false;
}

}  // namespace

// Runs the eco undo word and, once that has succeeded, brings the change rows back to the same
// checkpoint. Suppress-errors covers a bad number and a failed undo, but not the missing design.
int plek_restore_eco_checkpoint(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_restore_eco_checkpoint_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  bool given = false;
  const int cid = args.get_int_arg_pos_option(&given, PLEK_ARG_cid);
  // Negative numbers are turned away before undo runs; 0 is accepted as a checkpoint.
  if (cid < 0) {
    post_eco_error("ERROR: restore_eco_checkpoint: %d is no checkpoint (get_eco_checkpoint gives the current one)",
                   cid);
    return suppress_errors() ? TCL_OK : TCL_ERROR;
  }
  const int eval_code = obik_tcl_eval_words(interp, {"eco", "undo", std::to_string(cid)});
  // Undo reports through both its code and its integer result, and 0 counts as not reverted. The
  // result has to be read before another command overwrites it.
  if (eval_code != TCL_ERROR && get_int_result(interp) != 0) {
    post_tcl_message("info", "Reverted to checkpoint %d", cid);
    // Done only after a successful undo, so the rows are not cut back while the design keeps its
    // changes.
    if (cid >= 0) revert_change_rows_after_checkpoint(unsigned(cid));
    return TCL_OK;
  }
  return suppress_errors() ? TCL_OK : TCL_ERROR;
}

int plek_eco_unload_design(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_eco_unload_design_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  const int eval_code = obik_tcl_eval(interp, "eco unload_design", false);
  // Only an unload that answers 1 drops the fitter netlist as well.
  if (eval_code != TCL_OK || get_int_result(interp) != 1) return eval_code;
  return obik_tcl_eval(interp, "delete_fitter_netlist", false);
}

// Takes the SVG from the string option or else from a file, then shows it under the given report
// name. Both failures leave their reason in the interpreter result.
int plek_eco_gen_svg_report(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_eco_gen_svg_report_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  const std::string name = args.get_one_arg_option(PLEK_ARG_rpt_name);
  std::string text = args.get_one_arg_option(PLEK_ARG_svg_string);
  // An empty string counts as not given, so the file option is read only then; with both options
  // the string wins.
  if (text.empty()) {
    const std::string path = args.get_one_arg_option(PLEK_ARG_svg_file);
    if (!read_svg_file(path, &text)) {
      Tcl_SetObjResult(interp, Tcl_ObjPrintf("cannot read SVG file \"%s\"", path.c_str()));
      return TCL_ERROR;
    }
  }
  if (!show_svg_text_report(text, name, WEP_ECO_GUI_DEFAULT_DRAW_FOLDER_NAME)) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("the text is not SVG or there is no fit report to show it in", -1));
    return TCL_ERROR;
  }
  return TCL_OK;
}

// Finds the output port, moves from a top-level input to its buffer, looks up the routing source
// and compares the path length with a limit drawn from the size of the clock grid. Each stage
// needs the one before it, and a stage that finds nothing returns TCL_ERROR.
int plek_get_insertion_length(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_get_insertion_length_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  const std::string from = args.get_one_arg_option(PLEK_ARG_from);
  const std::string node_text = args.get_one_arg_option(PLEK_ARG_node);
  bool port_given = false;
  const int port = args.get_int_arg_option(PLEK_ARG_port, &port_given);
  NLX_ATOM_OTERM* oterm = nullptr;
  if (!from.empty()) {
    oterm = find_oterm_by_name(from);
  } else {
    // Without -from, node and port are both needed; with -from they are ignored.
    if (node_text.empty() || !port_given) {
      post_eco_message(msg_PLEK_ECO_OTERM_NOT_FOUND(from));
      return TCL_ERROR;
    }
    NLX_ATOM_NODE* node = find_node_by_name(node_text);
    if (!node) {
      post_node_not_found(node_text, "");
      return TCL_ERROR;
    }
    // A negative port leaves the pointer null and ends in the not-found message below; converted
    // to size_t it would become a huge index.
    if (port >= 0) oterm = node->get_output_term(size_t(port));
  }
  if (!oterm) {
    post_eco_message(msg_PLEK_ECO_OTERM_NOT_FOUND(from));
    return TCL_ERROR;
  }
  // A top-level input port is routed from the input buffer behind its pad.
  if (oterm->get_my_node()->is_port() && oterm->is_used_as(NLX_OPORT::BOUNDARY)) {
    const NLX_ATOM_NODE* buffer = CUT_ATOM_IO::get_input_buffer(CUT_ATOM_IO::get_input_pad_from_bp(oterm->get_my_node()));
    // If there is no buffer, or it has no such output, the port's own terminal is kept and the
    // search goes on with that.
    if (NLX_ATOM_OTERM* out = buffer ? buffer->get_output_term_by_type(NLX_OPORT::IO_BUF, 0) : nullptr) oterm = out;
  }
  TREN_ENV* env = TREN_ENV::get_env();
  const NLX_RE_ROUTING* routing = env ? env->get_routing() : nullptr;
  // A missing environment, routing or netlist gives -1, the same value the next test takes for a
  // port without a routing record.
  const int32_t source = routing && routing->get_atom_netlist() ? routing->find_source_record(oterm) : -1;
  if (source == -1) {
    PLEK_DEBUG("Oterm does not have a routing");
    return TCL_ERROR;
  }
  const auto block_db = CLK::obtain_block_db(HWM_UTILITY::get_current_device(), false);
  if (!block_db) {
    post_eco_error("%s", "ECO: The device has no clock grid to measure the insertion path against.");
    return TCL_ERROR;
  }
  const JIV::INSERTION_PATH_USAGE usage = JIV::insertion_path_usage(*routing, *block_db, source);
  const float length = usage.length;
  PLEK_DEBUG("Insertion path of {}: {:.2f} sectors, {} ps", get_oterm_name(oterm), length, usage.delay.max);
  // Three quarters of the half width plus half height of the grid, in sectors: a 9 by 5 grid gives
  // (4 + 2) * 0.75 = 4.5.
  const float threshold = (float(block_db->get_nx() - 1) * 0.5f + float(block_db->get_ny() - 1) * 0.5f) * 0.75f;
  // Strictly greater, on unrounded values: with a limit of 4.5 a length of 4.5 gives no, while
  // 4.52 gives yes although both print as 4.5.
  const char* too_long = length > threshold ? "yes" : "no";
  PLEK_DEBUG("Long insertion path?: {}, insertion path length: {:.1f}, insertion length threshold: {:.1f}", too_long,
             length, threshold);
  // The result is a Tcl list of two elements, the headings and the values, for example {yes 4.6
  // 4.5} as the second. Scripts that read it depend on this order.
  const std::string text = safe_printf(
      "{Insertion Path Length Too Long, Insertion Path Length, Insertion Path Length Threshold} {%s %.1f %.1f}",
      too_long, double(length), double(threshold));
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), -1));
  return TCL_OK;
}
