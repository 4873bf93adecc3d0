// The dispatcher of the edit words: the checkpoint protocol around every
// edit word, and the words it answers itself (undo, checkpoint, legalize,
// the legalisation and timing-update switches).
#include <algorithm>
#include <cctype>
#include <exception>
#include <map>
#include <stdexcept>

#include "obik/obik.h"
#include "plek_eco_commit.h"
#include "plek_eco_lur.h"
#include "plek_eco_recompile.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_eco_word_refusals.h"
#include "plek_messages.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

// ------------------------------------------------------------ Tcl helpers

bool set_word_result(Tcl_Interp* interp, bool ok)
{
  Tcl_SetObjResult(interp, Tcl_NewIntObj(ok ? 1 : 0));
  return ok;
}

bool eval_tcl_words_checked(Tcl_Interp* interp, const std::vector<std::string>& words)
{
  const int code = obik_tcl_eval_words(interp, words);
  PLEK_DEBUG("TCL: {} [{}]", code, words.empty() ? std::string() : words.front());
  if (code == TCL_OK) return true;
  post_eco_error("ECO: command \"%s\" failed: %s", words.empty() ? std::string() : words.front(),
                 std::string(Tcl_GetStringResult(interp)));
  return false;
}

bool eval_tcl_words_int_test(Tcl_Interp* interp, const std::vector<std::string>& words)
{
  if (!eval_tcl_words_checked(interp, words)) return false;
  int value = 0;
  const int read = Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &value);
  const bool ok = read == TCL_OK && value != 0;
  PLEK_DEBUG("TCL: {} ({} {}) [{}]", ok, read, value, words.empty() ? std::string() : words.front());
  return ok;
}

// ------------------------------------------------------------ the dispatcher

namespace {

// Reads the number at the start of `text` as undo does: blanks, one sign,
// decimal digits up to the first non-digit; a minus wraps modulo 2^32.
uint32_t parse_undo_count(const std::string& text)
{
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
    throw std::invalid_argument("not a number");
  uint64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + uint64_t(text[i] - '0');
    if (value > 0xFFFFFFFFull) throw std::out_of_range("number too large");
  }
  return negative ? uint32_t(0x100000000ull - value) : uint32_t(value);
}

void refresh_names()
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) PLEK_INTERNAL_ERROR("env");
  clear_name_lookup();
  build_name_lookup(env->get_atom_netlist());
}

bool undo(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const std::string& arg1)
{
  std::vector<LUR_CHECKPOINT_ID>& stack = lur.checkpoints();
  if (!arg1.empty()) {
    try {
      const uint32_t n = parse_undo_count(arg1);
      const size_t depth = stack.size();
      if (n == depth) {
        post_tcl_message("info", "%s", "Already at this checkpoint, nothing to do");
        return set_word_result(interp, true);
      }
      if (n > depth) {
        post_eco_message(msg_PLEK_ECO_INVALID_CHECKPOINT(n));
        return set_word_result(interp, false);
      }
      PLEK_ECO_STATE& eco = get_eco_state();
      if (eco.idat_change && stack[n] <= eco.idat_change->first) {
        const bool was_on = eco.idat_change->second;
        lur.restore_checkpoint(stack[n]);
        if (!was_on)
          post_tcl_message("info", "%s", "ECO: Incremental timing updates enabled after restore_eco_checkpoint");
        set_idat_enabled(!was_on);
        eco.idat_change.reset();
      }
      stack.resize(size_t(n) + 1);
    } catch (const std::exception&) {
      PLEK_DEBUG("Invalid undo checkpoint {}", arg1);
      post_eco_error("ECO: undo: \"%s\" is no checkpoint number (eco checkpoint gives the current one).", arg1);
      return set_word_result(interp, false);
    }
  }
  if (stack.empty()) {
    post_eco_error("%s", "ECO: undo: nothing to undo; no word has changed the design since it was loaded.");
    return set_word_result(interp, false);
  }
  const LUR_CHECKPOINT_ID top = stack.back();
  PLEK_DEBUG("Restoring LUR checkpoint to {} from {}", uint32_t(top), uint32_t(lur.get_checkpoint_id()));
  LUR_RESTORE_RESULT restored = lur.engine().restore_checkpoint(top);
  stack.pop_back();
  mark_name_lookup_stale();
  if (!restored) {
    post_eco_error("ECO: cannot return to checkpoint %u: %s", unsigned(top), restored.message);
    return set_word_result(interp, false);
  }
  return set_word_result(interp, true);
}

// Legalisation after a word, and the legalize word itself. The word's
// checkpoint is the caller's to restore.
bool legalize_word_outcome(PLEK_ECO_LUR& lur, Tcl_Interp* interp)
{
  const bool script_mode = get_eco_state().script_mode;
  LUR_RESULT result;
  lur.legalize(result, script_mode ? interp : nullptr);
  const bool ok = result.status == LUR_IMPLEMENT_SUCCESS;
  if (!ok) {
    // The reason is posted in every mode; the failure text that scripts
    // stop with stays the Tcl result.
    Tcl_Obj* text = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(text);
    post_legalize_failure();
    Tcl_SetObjResult(interp, text);
    Tcl_DecrRefCount(text);
  }
  if (!ok && script_mode) return false;
  return set_word_result(interp, ok);
}

bool apply_legalize_options(PLEK_ECO_LUR& lur, const std::string& arg1)
{
  LUR_IMPLEMENT_ARGS& a = lur.implement_args();
  a.aggressive_routability = true;
  a.report_no_routes = false;
  bool undo_on_failure = true;
  size_t start = 0;
  while (start <= arg1.size()) {
    size_t comma = arg1.find(',', start);
    if (comma == std::string::npos) comma = arg1.size();
    const std::string option = arg1.substr(start, comma - start);
    if (option == "report_no_routes")
      a.report_no_routes = true;
    else if (option == "aggressive_routability" || option == "router_strategy_aggressive_routability")
      a.aggressive_routability = true;
    else if (option == "router_strategy_default")
      a.aggressive_routability = false;
    else if (option == "do_placement")
      a.do_placement = true;
    else if (option == "check_fully_placed")
      a.check_fully_placed = true;
    else if (option == "skip_undo_on_fail")
      undo_on_failure = false;
    start = comma + 1;
  }
  PLEK_DEBUG("LUR_ARGS: report_no_routes={}", a.report_no_routes);
  PLEK_DEBUG("LUR_ARGS: aggressive_routability={}", a.aggressive_routability);
  PLEK_DEBUG("LUR_ARGS: do_placement={}", a.do_placement);
  PLEK_DEBUG("LUR_ARGS: check_fully_placed={}", a.check_fully_placed);
  PLEK_DEBUG("call_legalize_undo_on_failure={}", undo_on_failure);
  return undo_on_failure;
}

int sta_mode_of(const std::string& text)
{
  if (text == "PERFORM_ANALYSIS") return LUR_STA_PERFORM_ANALYSIS;
  if (text == "INCREMENTAL") return LUR_STA_INCREMENTAL;
  if (text == "INCR_ONLY") return LUR_STA_INCR_ONLY;
  return LUR_STA_PERFORM_ANALYSIS_ONLY;
}

// ------------------------------------------------------------ the words answered here

bool handle_undo(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  return undo(lur, interp, args.get_one_arg_pos_option(PLEK_ARG_arg1));
}

bool handle_checkpoint(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS&)
{
  PLEK_DEBUG("current checkpoint is {}", lur.checkpoints().size());
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(Tcl_WideInt(lur.checkpoints().size())));
  return true;
}

bool handle_set_auto_legalize(PLEK_ECO_LUR&, Tcl_Interp*, const OBIK_ARGS& args)
{
  PLEK_ECO_STATE& eco = get_eco_state();
  eco.auto_legalize = args.get_one_arg_pos_option(PLEK_ARG_arg1) == "on";
  PLEK_DEBUG("set_auto_legalize: {}", eco.auto_legalize);
  return true;
}

// The switch's checkpoint goes onto the stack, so that undo past it switches back.
bool switch_idat(PLEK_ECO_LUR& lur, bool on)
{
  lur.checkpoints().push_back(set_idat_enabled(on));
  return true;
}
bool handle_disable_idat(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS&) { return switch_idat(lur, false); }
bool handle_enable_idat(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS&) { return switch_idat(lur, true); }

bool handle_disable_ista(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS&)
{
  PLEK_ECO_STATE& eco = get_eco_state();
  eco.sta_mode = 0;
  lur.engine().set_implement_sta_option(LUR_STA_OFF);
  PLEK_DEBUG("run_idat={}, run_sta={}", eco.run_idat, int(eco.sta_mode));
  return true;
}

bool handle_enable_ista(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  PLEK_ECO_STATE& eco = get_eco_state();
  const std::string arg1 = args.get_one_arg_pos_option(PLEK_ARG_arg1);
  int mode = LUR_STA_PERFORM_ANALYSIS_ONLY;
  if (!arg1.empty()) {
    mode = sta_mode_of(arg1);
    PLEK_DEBUG("STA_MODE: {} ({})", mode, arg1);
  }
  lur.engine().set_implement_sta_option(LUR_IMPLEMENT_STA_MODE(mode));
  eco.run_idat = true;
  eco.sta_mode = uint8_t(mode);
  PLEK_DEBUG("run_idat={}, run_sta={}", eco.run_idat, int(eco.sta_mode));
  return true;
}

bool handle_set_silent_mode(PLEK_ECO_LUR&, Tcl_Interp*, const OBIK_ARGS& args)
{
  PLEK_ECO_STATE& eco = get_eco_state();
  eco.silent_mode = args.get_one_arg_pos_option(PLEK_ARG_arg1) == "on";
  PLEK_DEBUG("SILENT: {}", eco.silent_mode);
  return true;
}

bool handle_check_netlist_structure(PLEK_ECO_LUR&, Tcl_Interp*, const OBIK_ARGS&) { return check_netlist_structure(); }

bool handle_dump_placement_word(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  return handle_dump_placement(interp, args);
}

// The legalize word: its options are read by the dispatcher before the
// word's checkpoint (apply_legalize_options).
bool handle_legalize(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS&)
{
  return legalize_word_outcome(lur, interp);
}

bool handle_refresh_names(PLEK_ECO_LUR&, Tcl_Interp*, const OBIK_ARGS&)
{
  refresh_names();
  return true;
}

bool handle_x3n3_prefit(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS&)
{
  if (!lur.env()) PLEK_INTERNAL_ERROR("env");
  if (lur.env()->run_x3n3_prefit()) return true;
  post_eco_error("ECO: %s", lur.env()->last_error());
  return false;
}

bool handle_x3n3_postfit(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS&)
{
  if (!lur.env()) PLEK_INTERNAL_ERROR("env");
  if (lur.env()->run_x3n3_postfit()) return true;
  post_eco_error("ECO: %s", lur.env()->last_error());
  return false;
}

using N = PLEK_NEEDS;
using U = PLEK_UNDO;
using R = PLEK_RESULT;

const PLEK_ECO_WORD k_frame_words[] = {
    {"undo", "", N::DESIGN, U::NOT_UNDOABLE, R::ONE_ZERO_OK, handle_undo},
    {"checkpoint", "", N::DESIGN, U::QUERY, R::OWN_OK, handle_checkpoint},
    {"set_auto_legalize", "", N::DESIGN, U::NOT_UNDOABLE, R::ONE_ZERO_OK, handle_set_auto_legalize},
    {"disable_idat", "", N::DESIGN, U::NOT_UNDOABLE, R::ONE_ZERO_OK, handle_disable_idat},
    {"enable_idat", "", N::DESIGN, U::NOT_UNDOABLE, R::ONE_ZERO_OK, handle_enable_idat},
    {"disable_ista", "", N::DESIGN, U::NOT_UNDOABLE, R::ONE_ZERO_OK, handle_disable_ista},
    {"enable_ista", "", N::DESIGN, U::NOT_UNDOABLE, R::ONE_ZERO_OK, handle_enable_ista},
    {"set_silent_mode", "", N::DESIGN, U::NOT_UNDOABLE, R::ONE_ZERO_OK, handle_set_silent_mode},
    {"check_netlist_structure", "", N::DESIGN, U::QUERY, R::ONE_ZERO_OK, handle_check_netlist_structure},
    {"dump_placement", "", N::DESIGN, U::QUERY, R::ONE_ZERO_OK, handle_dump_placement_word},
    {"legalize", "", N::DESIGN, U::CHECKPOINT_NO_LEGALIZE, R::ONE_ZERO_OK, handle_legalize},
    {"refresh_names", "", N::DESIGN, U::CHECKPOINT, R::ONE_ZERO_OK, handle_refresh_names},
    {"__internal_test_x3n3", "", N::DESIGN, U::CHECKPOINT, R::ONE_ZERO_OK, handle_x3n3_prefit},
    {"__internal_test_x3n3_postfit", "", N::DESIGN, U::CHECKPOINT, R::ONE_ZERO_OK, handle_x3n3_postfit},
};
PLEK_REGISTER_ECO_WORDS(k_frame_words);

// Calls a handler. An exception counts as a failure whose text is posted
// (the word's checkpoint, if any, is then restored by its owner).
bool call_handler(PLEK_EDIT_HANDLER handler, PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args,
                  const std::string& word, bool* threw)
{
  try {
    return handler(lur, interp, args);
  } catch (const std::exception& e) {
    *threw = true;
    post_eco_error("ECO: %s failed: %s", word, std::string(e.what()));
  } catch (...) {
    *threw = true;
    post_eco_error("ECO: %s failed with an unexpected error", word);
  }
  return false;
}

// The Tcl result of an edit word the handler of which set none: its 1 or 0.
bool word_result(const PLEK_ECO_WORD& row, Tcl_Interp* interp, bool ok)
{
  return row.result == PLEK_RESULT::ONE_ZERO_OK ? set_word_result(interp, ok) : ok;
}

}  // namespace

bool PLEK_ECO_LUR::process_command(const std::string& word, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  if (word == "help") {
    print_lur_help(args);
    return true;
  }
  if (check_design_loaded() != 0) {
    post_eco_message(msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED());
    return set_word_result(interp, false);
  }
  PLEK_ECO_LUR* lur = get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("lur");
  const std::string arg1 = args.get_one_arg_pos_option(PLEK_ARG_arg1);

  if (word == "recompile_flow" || word == "rapid_recompile_fitter_flow") {
    // A refused or failed recompile leaves the design as it was before the word.
    PLEK_WORD_CHECKPOINT checkpoint(*lur);
    const bool ok = run_rapid_recompile(*lur, interp);
    if (ok) checkpoint.keep();
    return set_word_result(interp, ok);
  }

  const PLEK_ECO_WORD* row = plek_find_eco_word(word);
  if (row && !row->handler) {
    post_word_not_built(word);
    return set_word_result(interp, false);
  }
  if (!row || !row->handler.edit) {
    PLEK_DEBUG("Unsupported command: {} {}", word, arg1);
    post_unknown_word(word);
    return set_word_result(interp, false);
  }
  if (word == "unplace_node" && !args.get_one_arg_pos_option(PLEK_ARG_arg2).empty()) {
    PLEK_DEBUG("Error: unplace_node only takes one argument");
    post_eco_error("%s", "ECO: unplace_node only takes one argument: the node to unplace.");
    return set_word_result(interp, false);
  }

  bool threw = false;
  if (row->undo == PLEK_UNDO::QUERY || row->undo == PLEK_UNDO::NOT_UNDOABLE || row->undo == PLEK_UNDO::STEPS) {
    const bool ok = call_handler(row->handler.edit, *lur, interp, args, word, &threw);
    return threw ? set_word_result(interp, false) : word_result(*row, interp, ok);
  }

  const bool auto_legalize = get_eco_state().auto_legalize && row->undo == PLEK_UNDO::CHECKPOINT;
  const bool undo_on_failure = word == "legalize" ? apply_legalize_options(*lur, arg1) : true;
  PLEK_WORD_CHECKPOINT checkpoint(*lur);
  const bool ok = call_handler(row->handler.edit, *lur, interp, args, word, &threw);
  if (threw) return set_word_result(interp, false);
  // A handler that replaced the edit context took the word's checkpoint with
  // it: nothing is restored, popped or legalised through the old context.
  if (!checkpoint.context_alive() || row->undo == PLEK_UNDO::FLOW) {
    checkpoint.keep();
    return word_result(*row, interp, ok);
  }
  if (word == "legalize") {
    // The handler set the result; skip_undo_on_fail keeps a failed legalisation.
    if (ok || !undo_on_failure) checkpoint.keep();
    return ok;
  }
  if (!ok) return set_word_result(interp, false);
  if (!auto_legalize) {
    checkpoint.keep();
    return set_word_result(interp, true);
  }
  try {
    const bool legal = legalize_word_outcome(*lur, interp);
    if (legal) checkpoint.keep();
    return legal;
  } catch (const std::exception& e) {
    post_eco_error("ECO: legalization after %s failed: %s", word, std::string(e.what()));
    return set_word_result(interp, false);
  }
}
