// Commands of the eco package that make and remove connections and nodes,
// place nodes, start optimisation runs and answer design questions. Each
// checks its options, resolves names and re-issues one eco subcommand, built
// as a Tcl list so that any name arrives as one word.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "arx/arx_names.h"
#include "dev/dev_device.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_basic.h"
#include "plek_eco_lur.h"
#include "plek_eco_names.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_place_node.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

// True when a design is loaded; otherwise posts the catalogue error.
bool design_loaded()
{
  // A result of 0 from the check is the success case. The commands call this after option parsing,
  // so asking for help works with no design loaded.
  if (check_design_loaded() == 0) return true;
  post_eco_message(msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED());
  return false;
}

// The loaded test comes first, so the eco state is not asked for when there is none; errors are
// then not suppressed.
bool suppress_errors() { return is_state_loaded() && get_eco_state().suppress_errors; }

// The common finish of a re-issuing command: an empty result, and TCL_OK
// under suppress-errors, else the code of the evaluation.
int finish(Tcl_Interp* interp, int code)
{
  // The reset also drops the error text of the evaluated command, so a failing script sees the
  // code and an empty result. Whatever a caller needs from the result must be read before this
  // call, as eval_words does.
  const bool suppress = suppress_errors();
  Tcl_ResetResult(interp);
  return suppress ? TCL_OK : code;
}

// Evaluates words as one command; the code and the integer result (-1 when
// the result is not an integer).
std::pair<int, int> eval_words(Tcl_Interp* interp, const std::vector<std::string>& words)
{
  // The integer has to be fetched straight after the evaluation, because the next command run in
  // the interpreter replaces the result.
  const int code = obik_tcl_eval_words(interp, words);
  return {code, get_int_result(interp)};
}

// The -node option wins over -name when both are given; the result is empty when neither is.
std::string chosen_name(const OBIK_ARGS& args)
{
  const std::string node = args.get_one_arg_option(PLEK_ARG_node);
  return node.empty() ? args.get_one_arg_option(PLEK_ARG_name) : node;
}

std::string short_node_name(const NLX_ATOM_NODE* node)
{
  // A node without an instance name is shown by its numeric id, so messages still have something
  // to identify it by.
  if (const ARX_INSTANCE_NAME* name = node->get_instance_name()) return name->get_short_hpath();
  return std::to_string(node->get_id());
}

// Commands read this before and after an edit and hand both numbers to the change record;
// plek_remove_node also uses the earlier one as its undo target.
size_t checkpoint_depth() { return PLEK_ECO_LUR::get_instance()->checkpoints().size(); }

// The source and destination words of a connection command. False when a
// message has been posted.
struct ENDPOINTS {
  std::string source;
  std::string destination;
  std::string port;
};
// Each end can be given as a name or as a node with a port number, and the node form wins if it is
// complete. The source is settled first, so when both ends are wrong only the source's message is
// posted. On false, out may already be partly filled and must not be used.
bool resolve_endpoints(const OBIK_ARGS& args, bool with_tieoff, ENDPOINTS& out)
{
  const std::string from = args.get_one_arg_option(PLEK_ARG_from);
  const std::string from_node = args.get_one_arg_option(PLEK_ARG_from_node);
  const std::string tieoff = with_tieoff ? args.get_one_arg_option(PLEK_ARG_tieoff) : std::string();
  bool from_port_given = false;
  const int from_port = args.get_int_arg_option(PLEK_ARG_from_port, &from_port_given);
  // A -from_node without -from_port does not count as a source: it falls through to the next test
  // and is refused unless -from or a tieoff is present.
  if (!from_node.empty() && from_port_given) {
    NLX_ATOM_NODE* node = find_node_by_name(from_node);
    if (!node) {
      post_node_not_found(from_node, "");
      return false;
    }
    // The sign is tested before the cast, since -1 as a size_t would be a huge index. A negative
    // number gets the same message as a port that does not exist.
    NLX_ATOM_OTERM* oterm = from_port >= 0 ? node->get_output_term(size_t(from_port)) : nullptr;
    if (!oterm) {
      post_eco_error("%s", "ECO: Output port not found");
      return false;
    }
    out.source = oterm->get_string_hpath();
  } else if (from.empty() && tieoff.empty()) {
    post_eco_error("%s", with_tieoff ? "Specify all required options: -from OR (-from_node AND -from_port) OR -tieoff"
                                     : "Specify all required options: -from OR (-from_node AND -from_port)");
    return false;
  } else {
    // The name is taken as typed and not looked up here. It is empty when a tieoff alone was
    // given, and the vcc and gnd forms of plek_make_connection do not use it.
    out.source = from;
  }

  const std::string to = args.get_one_arg_option(PLEK_ARG_to);
  const std::string to_node = args.get_one_arg_option(PLEK_ARG_to_node);
  const std::string port = args.get_one_arg_option(PLEK_ARG_port);
  bool to_port_given = false;
  const int to_port = args.get_int_arg_option(PLEK_ARG_to_port, &to_port_given);
  // The destination mirrors the source: node plus port number first, then -to with -port, and a
  // half-given pair is refused.
  if (!to_node.empty() && to_port_given) {
    out.destination = to_node;
    NLX_ATOM_NODE* node = find_node_by_name(to_node);
    if (!node) {
      post_node_not_found(to_node, "");
      return false;
    }
    // As for the output port, a negative number is turned away before it can wrap to a large
    // index.
    NLX_ATOM_ITERM* iterm = to_port >= 0 ? node->get_input_term(size_t(to_port)) : nullptr;
    if (!iterm) {
      post_eco_error("%s", "ECO: Input port not found");
      return false;
    }
    // The port by name and index, so that a bit of a bus stays that bit.
    out.port = nlx_input_port_name(iterm->get_port_type());
    // Index 0 is left bare, so a port type named P gives "P" for index 0 and "P[3]" for index 3.
    if (iterm->get_literal_index() != 0) out.port += "[" + std::to_string(iterm->get_literal_index()) + "]";
  } else if (!to.empty() && !port.empty()) {
    // Neither word is looked up here; both go to the subcommand as they were typed.
    out.destination = to;
    out.port = port;
  } else {
    post_eco_error("%s", "Specify all required options: (-to AND -port) OR (-to_node AND -to_port)");
    return false;
  }
  return true;
}

// A name for a new node: the checks of the package ("ECO: Illegal name
// format" for a leading digit or a tilde), then those of every new node name,
// with the reason. False when a message has been posted.
bool new_name_accepted(const std::string& name)
{
  // The empty name is caught here, so the second check runs on a name that has at least one
  // character.
  if (name.empty() || !is_valid_new_node_name(name)) {
    post_eco_error("%s", "ECO: Illegal name format");
    return false;
  }
  // An empty string from this check means the name is acceptable; otherwise it is the reason shown
  // to the user.
  if (const std::string problem = new_node_name_problem(name); !problem.empty()) {
    post_eco_error("ECO: Illegal name format: %s.", problem);
    return false;
  }
  return true;
}

// The lengths are compared first so that one index can run over both strings. The characters go
// through unsigned char because toupper is undefined for negative values other than EOF. An empty
// tieoff thus matches neither "vcc" nor "gnd".
bool equals_ignoring_case(const std::string& a, const char* b)
{
  const std::string other(b);
  if (a.size() != other.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(other[i])))
      return false;
  return true;
}

}  // namespace

int plek_make_connection(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_make_connection_arguments(&args, &help, objc, objv);
  // Help ends the command here with the parser's TCL_OK, before a design is required or anything
  // is changed.
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  ENDPOINTS ends;
  if (!resolve_endpoints(args, true, ends)) return TCL_ERROR;
  const std::string tieoff = args.get_one_arg_option(PLEK_ARG_tieoff);
  std::vector<std::string> words;
  // For a tieoff the word "oterm" fills the source position and the supply name follows as an
  // extra last word. A tieoff of vcc or gnd takes precedence over a source given alongside it.
  if (equals_ignoring_case(tieoff, "vcc"))
    words = {"eco", "__legacy_make_connection", "oterm", ends.destination, ends.port, "vcc"};
  else if (equals_ignoring_case(tieoff, "gnd"))
    words = {"eco", "__legacy_make_connection", "oterm", ends.destination, ends.port, "gnd"};
  else
    words = {"eco", "__legacy_make_connection", ends.source, ends.destination, ends.port};
  return finish(interp, obik_tcl_eval_words(interp, words));
}

int plek_remove_connection(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_remove_connection_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  ENDPOINTS ends;
  // Passing false leaves -tieoff unread and out of the error text, since a removal needs a real
  // source.
  if (!resolve_endpoints(args, false, ends)) return TCL_ERROR;
  return finish(interp, obik_tcl_eval_words(
                            interp, {"eco", "__legacy_remove_connection", ends.source, ends.destination, ends.port}));
}

int plek_create_new_node(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_create_new_node_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  const std::string name = args.get_one_arg_option(PLEK_ARG_name);
  if (!new_name_accepted(name)) return TCL_ERROR;
  // The comparison is exact, so a type other than "ff" makes a LUT.
  const bool ff = args.get_one_arg_option(PLEK_ARG_type) == "ff";
  // The depth is taken before the edit, because the change record needs the depths on both sides
  // of it.
  const size_t before = checkpoint_depth();
  const auto [eval_code, value] = eval_words(interp, {"eco", "add_node", name, ff ? "ff" : "lut"});
  // Creation counts as done only with TCL_OK and the integer 1; otherwise nothing is recorded and
  // no node id is returned.
  if (eval_code != TCL_OK || value != 1) return suppress_errors() ? TCL_OK : eval_code;
  NLX_ATOM_NODE* node = find_node_by_name(name);
  PLEK_ECO_BASIC::record_node_change("Create", {name, node ? node->get_instance_name() : nullptr}, ff ? "FF" : "LUT",
                                     checkpoint_depth(), before);
  // The script receives the id of the new node, or -1 if its name cannot be found after the
  // creation. This is why the command does not end in finish, which would empty the result.
  Tcl_SetObjResult(interp, Tcl_NewIntObj(node ? int(node->get_id()) : -1));
  return TCL_OK;
}

// A wire LUT is built from several commands run in sequence: add the node, connect the source to
// its DATAA input, connect the node to the destination, and place it if a location is given. A
// failure on the way undoes them together.
int plek_create_wirelut(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_create_wirelut_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  const std::string name = args.get_one_arg_option(PLEK_ARG_name);
  const std::string location = args.get_one_arg_option(PLEK_ARG_location);
  PLEK_DEBUG("ECO: create_wirelut node({}), oterm({}), to({}), port({}), loc({})", name,
             args.get_one_arg_option(PLEK_ARG_from), args.get_one_arg_option(PLEK_ARG_to),
             args.get_one_arg_option(PLEK_ARG_port), location);
  // The name and both ends are checked before the checkpoint, so a refusal here leaves nothing to
  // undo.
  if (!new_name_accepted(name)) return TCL_ERROR;
  ENDPOINTS ends;
  if (!resolve_endpoints(args, false, ends)) return TCL_ERROR;
  const size_t before = checkpoint_depth();
  // The integer result of the checkpoint is the place to return to if a step fails. It is kept
  // apart from the depth read just before, which serves the change record.
  const auto [cp_code, target] = eval_words(interp, {"eco", "checkpoint"});
  (void)cp_code;
  // The order matters: the node must exist before the connections can name it, and the connections
  // run on both sides of it.
  std::vector<std::vector<std::string>> steps = {
      {"eco", "add_node", name, "wirelut_no_dup"},
      {"eco", "__legacy_make_connection", ends.source, name, "DATAA"},
      {"eco", "__legacy_make_connection", name, ends.destination, ends.port},
  };
  // Placement goes last and through the place_node command with its options, not through the eco
  // subcommand.
  if (!location.empty()) steps.push_back({"place_node", "-name", name, "-location", location});
  bool ok = false;
  int last_code = TCL_OK;
  for (const std::vector<std::string>& step : steps) {
    const auto [step_code, value] = eval_words(interp, step);
    last_code = step_code;
    if (step_code == TCL_ERROR) {
      ok = false;
      break;
    }
    // A step that returns 1 lets the sequence continue, and ok then holds the outcome of the
    // latest step.
    if (step_code == TCL_OK && value == 1) {
      ok = true;
      continue;
    }
    // Another value ends the loop: 0 is a failure, while the -1 that eval_words gives for a
    // non-integer or empty result counts as success. Placement is the last step, so stopping there
    // skips nothing.
    ok = value != 0;
    break;
  }
  if (ok) {
    NLX_ATOM_NODE* node = find_node_by_name(name);
    PLEK_ECO_BASIC::record_node_change("Create", {name, node ? node->get_instance_name() : nullptr}, "LUT",
                                       checkpoint_depth(), before);
  } else {
    // Undoing to the checkpoint takes back the steps that did succeed, so that no half-connected
    // node is left behind.
    obik_tcl_eval_words(interp, {"eco", "undo", std::to_string(target)});
    post_eco_error("%s", "ECO: create_wirelut command failed.");
  }
  return finish(interp, last_code);
}

int plek_place_ff(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_place_ff_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  bool hold = false;
  if (args.is_option_specified_by_user(PLEK_ARG_hold))
    hold = args.get_one_arg_option(PLEK_ARG_hold) == "on";
  else
    hold = get_current_snapshot_enum(ZHD_ROOT::get()) > 7;
  // The subcommand takes its words by position, so the flags are spelled out as "1" or "0" and an
  // unset option still occupies its place.
  const std::vector<std::string> words = {"eco",
                                          "place_ff",
                                          chosen_name(args),
                                          args.get_no_arg_option(PLEK_ARG_force) ? "1" : "0",
                                          args.get_one_arg_option(PLEK_ARG_max_checks),
                                          args.get_one_arg_option(PLEK_ARG_start),
                                          hold ? "1" : "0"};
  return finish(interp, obik_tcl_eval_words(interp, words));
}

int plek_place_node(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_place_node_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  const std::string name = chosen_name(args);
  const size_t before = checkpoint_depth();
  const auto [eval_code, value] =
      eval_words(interp, {"eco", "place_node", name, args.get_one_arg_option(PLEK_ARG_location),
                          args.get_no_arg_option(PLEK_ARG_timing_driven) ? "1" : "0",
                          args.get_no_arg_option(PLEK_ARG_force) ? "1" : "0", args.get_one_arg_option(PLEK_ARG_sample)});
  // A placement is recorded only when the subcommand reports 1; other outcomes go straight to
  // finish with their code.
  if (eval_code == TCL_OK && value == 1) {
    if (NLX_ATOM_NODE* node = find_node_by_name(name)) {
      const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
      PLEK_ECO_BASIC::record_placement_change(
          {node->get_string_hpath(), node->get_instance_name()},
          get_node_location_name(node, device ? device->get_die_info() : nullptr), checkpoint_depth(), before);
    }
  }
  return finish(interp, eval_code);
}

int plek_get_node_location(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_get_node_location_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  const std::string name = chosen_name(args);
  PLEK_DEBUG("get_node_location ({})", name);
  NLX_ATOM_NODE* node = find_node_by_name(name);
  if (!node) {
    // The message gets the -node value and the chosen name separately; the first is empty when the
    // user gave -name.
    post_node_not_found(args.get_one_arg_option(PLEK_ARG_node), name);
    return TCL_ERROR;
  }
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  const std::string location = get_node_location_name(node, device ? device->get_die_info() : nullptr);
  const std::string short_name = short_node_name(node);
  // This text is how an unplaced node is recognised, so it must stay equal to what
  // get_node_location_name returns. The script sees "Not Placed" instead.
  if (location == "Unplaced") {
    obik_tcl_eval_words(interp, {"post_message", "-type", "info", short_name + " is not placed"});
    Tcl_SetObjResult(interp, Tcl_NewStringObj("Not Placed", -1));
  } else {
    obik_tcl_eval_words(interp, {"post_message", "-type", "info", short_name + " is placed at " + location});
    // The result is set after the message because evaluating post_message overwrites the
    // interpreter's result.
    Tcl_SetObjResult(interp, Tcl_NewStringObj(location.c_str(), -1));
  }
  return TCL_OK;
}

int plek_hold_fixup(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_hold_fixup_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  const int eval_code = obik_tcl_eval_words(interp, {"eco", "run", "ir_spar"});
  // The result of the run is left in the interpreter, as finish is not used; only the return code
  // is affected by suppress-errors.
  return suppress_errors() ? TCL_OK : eval_code;
}

int plek_physical_synthesis(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_physical_synthesis_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  std::string joined;
  // The chosen steps become one comma-separated word: -retiming with -reroute gives
  // "retiming,reroute". The order is that of the tests below, not of the command line.
  auto add = [&joined](const char* word) { joined += (joined.empty() ? "" : ",") + std::string(word); };
  if (args.get_no_arg_option(PLEK_ARG_retiming)) add("retiming");
  if (args.get_no_arg_option(PLEK_ARG_resynthesis)) add("resynthesis");
  if (args.get_no_arg_option(PLEK_ARG_reroute)) add("reroute");
  if (args.get_no_arg_option(PLEK_ARG_bypass_removal)) add("bypass_removal");
  if (args.get_no_arg_option(PLEK_ARG_replace)) add("replace");
  if (args.get_no_arg_option(PLEK_ARG_skew_opt)) {
    TREN_ENV* env = TREN_ENV::get_env();
    // Skew optimisation is added only for family code 29 and is otherwise dropped without a
    // message. Requested alone on another family, it leaves the list empty and the run becomes
    // high_effort.
    if (env && env->get_base_family_code() == 29) add("skew_opt");
  }
  if (joined.empty()) joined = "high_effort";
  const int eval_code = obik_tcl_eval_words(interp, {"eco", "run", joined});
  return suppress_errors() ? TCL_OK : eval_code;
}

int plek_get_eco_checkpoint(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_get_eco_checkpoint_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  const size_t depth = checkpoint_depth();
  obik_tcl_eval_words(interp, {"post_message", "-type", "info", safe_format("Current checkpoint: {}", depth)});
  // The depth is returned as a list of one element, built after the message so that post_message
  // cannot replace it.
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(std::to_string(depth).c_str(), -1));
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

int plek_get_loaded_snapshot(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_get_loaded_snapshot_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  const std::string name = snapshot_display_name(get_current_snapshot_enum(ZHD_ROOT::get()));
  obik_tcl_eval_words(interp, {"post_message", "-type", "info", "Loaded Snapshot: " + name});
  Tcl_SetObjResult(interp, Tcl_NewStringObj(name.c_str(), -1));
  return TCL_OK;
}

int plek_get_available_snapshots(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_get_available_snapshots_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  std::string text = "Available Snapshots:";
  for (const ZHD_SNAPSHOT& snapshot : ZHD_DATABASE_UTILS::get_available_snapshots(true)) {
    const int index = snapshot_enum_from_name(snapshot.to_string());
    // Snapshots with an index below 5 are left out. The heading is part of the returned text, so
    // with no snapshot to show the result is the heading alone.
    if (index >= 5) text += " " + snapshot_display_name(index);
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), -1));
  return TCL_OK;
}

// Removal has two stages: the subcommand takes the node out, then nodes left unplaced by that are
// deleted and the design is legalised. If legalisation fails, both stages are undone.
int plek_remove_node(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_remove_node_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  const std::string name = chosen_name(args);
  NLX_ATOM_NODE* node = find_node_by_name(name);
  if (!node) {
    post_node_not_found(args.get_one_arg_option(PLEK_ARG_node), name);
    return TCL_ERROR;
  }
  // The display name, and below it the node's kind, are saved now because the node is gone by the
  // time they are reported.
  const std::string short_name = short_node_name(node);
  // A register passes only in the LAB register mode; other kinds of node are refused before
  // anything changes.
  if (!is_lut_or_lab_ff(node) || (node->is_ff() && node->get_mode() != NLX_PHYS_LAB_REGISTER)) {
    post_eco_message(msg_PLEK_ECO_CANNOT_REMOVE_TYPE(short_name));
    return TCL_ERROR;
  }
  const bool was_ff = node->is_ff();
  const size_t before = checkpoint_depth();
  // This list is the baseline: nodes already unplaced before the removal belong to earlier edits
  // and must survive the clean-up.
  const std::vector<NLX_ATOM_NODE*> unplaced_before = get_unplaced_modified_nodes_if_session();
  const auto [eval_code, value] = eval_words(interp, {"eco", "remove_node", name});
  // Only 0 counts as refusal here, so a non-integer result, read as -1, goes on. The evaluation's
  // code is returned as it is, without regard to suppress-errors.
  if (eval_code != TCL_OK || value == 0) {
    Tcl_ResetResult(interp);
    return eval_code;
  }
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  // Nodes absent from the baseline became unplaced through this removal and are deleted before
  // legalisation, which would otherwise have to deal with them.
  for (NLX_ATOM_NODE* left : get_unplaced_modified_nodes_if_session())
    if (std::find(unplaced_before.begin(), unplaced_before.end(), left) == unplaced_before.end()) lur->delete_atom(left);
  const uint8_t status = lur->legalize(nullptr);
  // Statuses 12 and 13 are the two accepted outcomes. The record gets a null instance, since the
  // node no longer exists.
  if (status == 13 || status == 12) {
    PLEK_ECO_BASIC::record_node_change("Remove", {short_name, nullptr}, was_ff ? "FF" : "LUT", checkpoint_depth(),
                                       before);
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  post_legalize_failure();
  post_eco_error("Legalization unsuccessful, %s cannot be removed", short_name);
  // Going back to the depth from before the removal restores the node together with the leftovers
  // deleted above. The reset that follows clears what the undo put in the result.
  obik_tcl_eval_words(interp, {"eco", "undo", std::to_string(before)});
  Tcl_ResetResult(interp);
  return TCL_ERROR;
}
