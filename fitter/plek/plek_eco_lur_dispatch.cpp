// The dispatcher of the edit words: the word table, the checkpoint protocol
// around every word, and the words it answers itself (undo, checkpoint,
// legalize, the legalisation and timing-update switches).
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
#include "plek_messages.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

namespace {

using K = PLEK_EDIT_KIND;

// Every word the dispatcher hands to a handler, in the order of comparison,
// with the kind of its checkpoint protocol. Handlers are registered by the
// areas that implement them.
constexpr PLEK_EDIT_WORD_INFO k_reference_words[] = {
    {"get_info", K::QUERY},
    {"dump_lab", K::QUERY},
    {"get_atom_param", K::QUERY},
    {"set_delay_budget", K::QUERY},
    {"get_delay_budget", K::QUERY},
    {"set_single_db", K::QUERY},
    {"get_single_db", K::QUERY},
    {"set_router_criticality", K::QUERY},
    {"get_router_criticality", K::QUERY},
    {"get_unused_rowclocks", K::QUERY},
    {"check_placement_legality", K::QUERY},
    {"check_pl", K::QUERY},
    {"check_lab", K::QUERY},
    {"set_corner", K::QUERY},
    {"get_corner", K::QUERY},
    {"get_available_corners", K::QUERY},
    {"show_timing_report", K::QUERY},
    {"report_legal_locations", K::QUERY},
    {"report_unplaced_nodes", K::QUERY},
    {"report_ports", K::QUERY},
    {"report_connections_src", K::QUERY},
    {"report_connections_src_port", K::QUERY},
    {"report_connections_dest", K::QUERY},
    {"report_connections_dest_port", K::QUERY},
    {"report_connections_src_dest", K::QUERY},
    {"reroute_with_slacks", K::FLOW_OWN_RESULT},
    {"move_to_volu", K::MODIFY},
    {"move_to_ale", K::MODIFY},
    {"move_node", K::MODIFY},
    {"set_eplace_xy", K::MODIFY},
    {"unplace_node", K::MODIFY},
    {"place_all", K::MODIFY},
    {"place_nodes", K::MODIFY},
    {"route_all", K::MODIFY},
    {"swap_ales", K::MODIFY},
    {"swap_alps", K::MODIFY},
    {"remove_bypass_ff", K::MODIFY},
    {"remove_all_bypass_ff", K::MODIFY},
    {"remove_internal_bypass_ff", K::MODIFY},
    {"remove_all_internal_bypass_ff", K::MODIFY},
    {"reroute", K::MODIFY},
    {"reroute_lab", K::MODIFY},
    {"reroute_failing_labs", K::MODIFY},
    {"replace_failing_nodes", K::MODIFY},
    {"balance_volus", K::MODIFY},
    {"add_volu", K::MODIFY},
    {"disconnect", K::MODIFY},
    {"disconnect_tlp", K::MODIFY},
    {"connect", K::MODIFY},
    {"connect_new_port", K::MODIFY},
    {"reconnect", K::MODIFY},
    {"replicate_routing", K::MODIFY},
    {"set_bypass", K::MODIFY},
    {"set_pulse_width", K::MODIFY},
    {"set_rowclock_skew", K::MODIFY},
    {"set_atom_param", K::MODIFY},
    {"set_dsp_param", K::MODIFY},
    {"set_atom_flag", K::MODIFY},
    {"set_ram_flag", K::MODIFY},
    {"rotate_lut_input", K::MODIFY},
    {"rotate_lm_input", K::MODIFY},
    {"invert_lutmask", K::MODIFY},
    {"invert_lutmask_input", K::MODIFY},
    {"move_port_map_and_routing", K::MODIFY},
    {"add_node", K::MODIFY},
    {"rename_node", K::MODIFY},
    {"remove_node", K::MODIFY},
    {"add_wirelut", K::MODIFY},
    {"add_wirelut_tlp", K::MODIFY},
    {"remove_wirelut", K::MODIFY},
    {"pipeline_paths", K::MODIFY},
    {"duplicate_by_dest", K::MODIFY},
    {"place_ff", K::MODIFY},
    {"place_node", K::MODIFY},
    {"set_powers_up", K::MODIFY},
    {"taint", K::MODIFY},
    {"find_r4_c4_lutram_hold_candidates", K::FLOW_OWN_RESULT},
    {"run", K::FLOW},
    {"refresh_names", K::MODIFY},
    {"redo_clocks", K::MODIFY},
    {"route_pr_tmem20_with_new_rowclocks", K::MODIFY},
    {"pre_route_pr_tmem20_rowclocks", K::MODIFY},
    {"post_route_pr_tmem20_rowclocks", K::MODIFY},
    {"route_clk_pulse", K::MODIFY},
    {"insert_clk_pulse", K::MODIFY},
    {"reset_to_planned", K::MODIFY},
    {"reduce", K::MODIFY},
    {"clear_location_constraints", K::MODIFY},
    {"clear_location_constraint", K::MODIFY},
    {"clear_loc", K::MODIFY},
    {"check_route_regions", K::FLOW_OWN_RESULT},
    {"create_wire_maps_report", K::MODIFY},
    {"dump_svg", K::MODIFY},
    {"check_glt", K::MODIFY_NO_LEGALIZE},
    {"glt_check", K::MODIFY_NO_LEGALIZE},
    {"process_glt", K::FLOW},
    {"glt_process", K::FLOW},
    {"report_glt", K::MODIFY_NO_LEGALIZE},
    {"glt_report", K::MODIFY_NO_LEGALIZE},
    {"insert_glt_pipelines", K::MODIFY_NO_LEGALIZE},
    {"glt_insert_pipelines", K::MODIFY_NO_LEGALIZE},
    {"remove_glt_pipelines", K::MODIFY_NO_LEGALIZE},
    {"glt_remove_pipelines", K::MODIFY_NO_LEGALIZE},
    {"glt_create_revision", K::MODIFY_NO_LEGALIZE},
    {"create_revision_glt", K::MODIFY_NO_LEGALIZE},
    {"glt_export", K::MODIFY_NO_LEGALIZE},
    {"export_glt_partition", K::MODIFY_NO_LEGALIZE},
    {"glt_import", K::MODIFY_NO_LEGALIZE},
    {"import_glt_partition", K::MODIFY_NO_LEGALIZE},
    {"glt_activate", K::MODIFY_NO_LEGALIZE},
    {"activate_glt", K::MODIFY_NO_LEGALIZE},
    {"glt_auto_tap", K::MODIFY_NO_LEGALIZE},
    {"glt_random_tap", K::MODIFY_NO_LEGALIZE},
    {"__internal_test", K::MODIFY},
    {"__internal_test_plc", K::MODIFY},
    {"__internal_test_reroute_pins", K::MODIFY},
    {"__internal_test_reroute_volus", K::MODIFY},
    {"__internal_test_periph_wireluts", K::MODIFY},
    {"__internal_test_x3n3", K::MODIFY},
    {"__internal_test_x3n3_postfit", K::MODIFY},
    {"__internal_test_glt", K::MODIFY_NO_LEGALIZE},
    {"__legacy_", K::MODIFY},
};

// Words answered by the dispatcher itself.
constexpr const char* k_builtin_words[] = {
    "help",         "undo",           "checkpoint",      "set_auto_legalize", "disable_idat",
    "enable_idat",  "disable_ista",   "enable_ista",     "set_silent_mode",   "dump_placement",
    "check_netlist_structure", "legalize", "recompile_flow", "rapid_recompile_fitter_flow",
};

// Words of the eco command whose subsystems are not part of this build: the
// divide-and-conquer entry word and the entry words of the logic-analyzer flow
// (the partition-state words have their own dispatcher, plek_eco_stamp.h).
// They fail as errors saying so, never with an answer that reads as data.
constexpr const char* k_later_words[] = {
    "dnc", "glintrace_fitter_flow", "add_glt", "glt_wrapper",
};

// A word that starts with this text and goes on after it shares the one handler registered under
// the bare prefix, so a single table row serves the whole family. The length tests below keep the
// bare prefix itself out of that rule.
constexpr std::string_view k_legacy_prefix = "__legacy_";

// Holds the rows by name, plus the complaints collected while they were registered. std::less<>
// lets the map be searched with a string_view without building a string, and map nodes stay put on
// insertion, so a row pointer handed out earlier survives later registrations.
struct REGISTRY {
  std::map<std::string, PLEK_EDIT_WORD, std::less<>> words;
  std::vector<std::string> conflicts;
};
// The static is built on the first call, so a registration that runs during static initialisation
// finds a ready table whatever order the translation units are initialised in.
REGISTRY& registry()
{
  static REGISTRY r;
  return r;
}

// Comparing against a string_view compares characters, not the addresses of the literals.
bool is_builtin(std::string_view word)
{
  return std::find(std::begin(k_builtin_words), std::end(k_builtin_words), word) != std::end(k_builtin_words);
}

}  // namespace

// ------------------------------------------------------------ word table

bool plek_register_edit_words(std::span<const PLEK_EDIT_WORD> words)
{
  REGISTRY& r = registry();
  for (const PLEK_EDIT_WORD& row : words) {
    // A null name becomes an empty string, which the next test records as a conflict; building a
    // std::string from a null pointer would be undefined.
    const std::string name = row.name ? row.name : "";
    if (name.empty() || !row.handler) {
      r.conflicts.push_back(name + ": no name or no handler");
      continue;
    }
    // process_command answers these words before it looks at the table, so a handler registered
    // under such a name could not be reached. The row is dropped and recorded.
    if (is_builtin(name)) {
      r.conflicts.push_back(name + ": built-in word");
      continue;
    }
    // A differing kind is recorded but the row is still stored, and process_command then follows
    // the row's own kind. A name missing from the reference table is accepted without complaint.
    std::optional<PLEK_EDIT_KIND> kind = plek_edit_word_reference_kind(name);
    if (kind && *kind != row.kind) r.conflicts.push_back(name + ": kind differs from the dispatcher's");
    // emplace leaves an existing entry alone, so the first registration of a name wins and the
    // later one only leaves a conflict line.
    if (!r.words.emplace(name, row).second) r.conflicts.push_back(name + ": registered twice");
  }
  // The result is true even when rows were refused. Whoever needs to know about problems has to
  // read plek_edit_word_conflicts.
  return true;
}

// Tries the exact name first, so a word of the prefix family that has its own row gets that row.
// Otherwise "__legacy_abc" falls back to the row registered as "__legacy_". The pointer refers
// into the registry, which erases nothing; null means no handler.
const PLEK_EDIT_WORD* plek_find_edit_word(std::string_view word)
{
  const REGISTRY& r = registry();
  auto it = r.words.find(word);
  if (it != r.words.end()) return &it->second;
  if (word.size() > k_legacy_prefix.size() && word.substr(0, k_legacy_prefix.size()) == k_legacy_prefix) {
    it = r.words.find(k_legacy_prefix);
    if (it != r.words.end()) return &it->second;
  }
  return nullptr;
}

// Answers from the reference table alone, whether or not a handler is registered, which is how a
// word that is known but has no handler can be told from a mistyped one. Built-in words are not in
// that table and give nullopt.
std::optional<PLEK_EDIT_KIND> plek_edit_word_reference_kind(std::string_view word)
{
  for (const PLEK_EDIT_WORD_INFO& info : k_reference_words)
    if (word == info.name) return info.kind;
  // Same prefix rule as in plek_find_edit_word. The two must agree, or the kind check and the
  // handler lookup would treat a family word differently.
  if (word.size() > k_legacy_prefix.size() && word.substr(0, k_legacy_prefix.size()) == k_legacy_prefix)
    return PLEK_EDIT_KIND::MODIFY;
  return std::nullopt;
}

// The span views a constant with static storage, so callers may keep it.
std::span<const PLEK_EDIT_WORD_INFO> plek_edit_word_reference_table() { return k_reference_words; }

// Lists the built-in words in their table order, followed by the registered ones in the map's
// sorted order. Reference words without a handler do not appear.
std::vector<std::string> plek_available_edit_words()
{
  std::vector<std::string> out(std::begin(k_builtin_words), std::end(k_builtin_words));
  // The bare prefix stands for a family of words and is not a word to offer by itself.
  for (const auto& [name, row] : registry().words)
    if (name != k_legacy_prefix) out.push_back(name);
  return out;
}

// Sorts a word into three states, strongest evidence first: a handler or a built-in makes it
// available, a mere mention in the reference or later tables makes it not built, and anything else
// is unknown. A word from the later list would turn available as soon as a handler is registered
// for it.
PLEK_EDIT_WORD_STATE plek_edit_word_state(std::string_view word)
{
  if (plek_find_edit_word(word)) return PLEK_EDIT_WORD_STATE::AVAILABLE;
  if (is_builtin(word) || word == "legalize") return PLEK_EDIT_WORD_STATE::AVAILABLE;
  if (plek_edit_word_reference_kind(word) ||
      std::find(std::begin(k_later_words), std::end(k_later_words), word) != std::end(k_later_words))
    return PLEK_EDIT_WORD_STATE::NOT_BUILT;
  return PLEK_EDIT_WORD_STATE::UNKNOWN;
}

// The reference is to the live list, so registrations made later show up in it too.
const std::vector<std::string>& plek_edit_word_conflicts() { return registry().conflicts; }

// ------------------------------------------------------------ Tcl helpers

bool set_word_result(Tcl_Interp* interp, bool ok)
{
  // The flag becomes the Tcl result 1 or 0 and is also returned, so callers can set the result and
  // leave in one statement. Whatever result the interpreter held before is replaced.
  Tcl_SetObjResult(interp, Tcl_NewIntObj(ok ? 1 : 0));
  return ok;
}

// Evaluates the words as one command and turns every code other than TCL_OK into a posted error.
// On success the command's result is left in the interpreter, where eval_tcl_words_int_test reads
// it.
bool eval_tcl_words_checked(Tcl_Interp* interp, const std::vector<std::string>& words)
{
  const int code = obik_tcl_eval_words(interp, words);
  PLEK_DEBUG("TCL: {} [{}]", code, words.empty() ? std::string() : words.front());
  if (code == TCL_OK) return true;
  // The result text is copied into a string before posting, so it stays intact should posting run
  // Tcl in the same interpreter.
  post_eco_error("ECO: command \"%s\" failed: %s", words.empty() ? std::string() : words.front(),
                 std::string(Tcl_GetStringResult(interp)));
  return false;
}

// True only when the command succeeds and its result reads as a non-zero integer: "2" gives true,
// "0" gives false, and "abc" gives false because the conversion fails.
bool eval_tcl_words_int_test(Tcl_Interp* interp, const std::vector<std::string>& words)
{
  if (!eval_tcl_words_checked(interp, words)) return false;
  int value = 0;
  // Passing no interpreter keeps a failed conversion from writing its error message over the
  // command's result.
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
  // Traced on "  -1x": two blanks are skipped, the sign sets negative, the digit gives 1, and the
  // x ends the number, so the answer is 4294967295. "12abc" gives 12.
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Text without a digit after the blanks and sign, such as "abc" or "-", throws here; undo
  // catches that and reports the argument.
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
    throw std::invalid_argument("not a number");
  uint64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + uint64_t(text[i] - '0');
    // Testing after each digit stops at the first value above 32 bits, long before the 64-bit
    // accumulator could overflow.
    if (value > 0xFFFFFFFFull) throw std::out_of_range("number too large");
  }
  // "-1" becomes 4294967295, which undo then refuses as beyond the stack depth, while "-0" is cut
  // back to 0.
  return negative ? uint32_t(0x100000000ull - value) : uint32_t(value);
}

// Rebuilds the lookup at once from the atom netlist, unlike mark_name_lookup_stale, which only
// defers the work. Clearing first keeps names of removed nodes from surviving the rebuild.
void refresh_names()
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) PLEK_INTERNAL_ERROR("env");
  clear_name_lookup();
  build_name_lookup(env->get_atom_netlist());
}

// Undoes the word whose checkpoint is on top of the stack: restores it, pops
// it and marks the names stale (nodes deleted by the word are back, nodes it
// created are gone; the lookup catches up when a name is asked for).
void restore_top(PLEK_ECO_LUR& lur, bool names = true)
{
  // With an empty stack there is no word to undo, and back() would be undefined.
  if (lur.checkpoints().empty()) return;
  lur.restore_checkpoint(lur.checkpoints().back());
  lur.checkpoints().pop_back();
  // Callers pass names = false when the word was refused before anything ran, which saves a
  // needless rebuild of the lookup.
  if (names) mark_name_lookup_stale();
}

// The words whose handlers live here.
bool handle_refresh_names(PLEK_ECO_LUR&, Tcl_Interp*, const OBIK_ARGS&)
{
  refresh_names();
  return true;
}

// A false return makes process_command restore the checkpoint it pushed for this word, so the
// handler only has to post the reason and does no undoing of its own.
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

// The kinds here have to match those in k_reference_words, otherwise registration records a
// conflict.
const PLEK_EDIT_WORD k_frame_words[] = {
    {"refresh_names", PLEK_EDIT_KIND::MODIFY, handle_refresh_names},
    {"__internal_test_x3n3", PLEK_EDIT_KIND::MODIFY, handle_x3n3_prefit},
    {"__internal_test_x3n3_postfit", PLEK_EDIT_KIND::MODIFY, handle_x3n3_postfit},
};
PLEK_REGISTER_EDIT_WORDS(k_frame_words);

// Entry i of the stack is the checkpoint taken when i entries lay below it, so number n names the
// state at depth n. With ids [a, b, c], "undo 1" cuts the stack to [a, b], restores b and pops it,
// leaving depth 1. Without an argument only the top entry is undone.
bool undo(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const std::string& arg1)
{
  std::vector<LUR_CHECKPOINT_ID>& stack = lur.checkpoints();
  if (!arg1.empty()) {
    try {
      const uint32_t n = parse_undo_count(arg1);
      const size_t depth = stack.size();
      // This also covers "undo 0" on an empty stack, which succeeds without doing anything.
      if (n == depth) {
        post_tcl_message("info", "%s", "Already at this checkpoint, nothing to do");
        return set_word_result(interp, true);
      }
      // Past this test n is below the depth, which is what makes stack[n] valid further down.
      if (n > depth) {
        post_eco_message(msg_PLEK_ECO_INVALID_CHECKPOINT(n));
        return set_word_result(interp, false);
      }
      PLEK_ECO_STATE& eco = get_eco_state();
      // When the target state is no later than the recorded timing-update switch, the switch is
      // turned back as well: a recorded false enables the updates, a recorded true disables them.
      // The record is then cleared so that a later undo does not turn it back a second time.
      if (eco.idat_change && stack[n] <= eco.idat_change->first) {
        const bool was_on = eco.idat_change->second;
        lur.restore_checkpoint(stack[n]);
        if (!was_on)
          post_tcl_message("info", "%s", "ECO: Incremental timing updates enabled after restore_eco_checkpoint");
        set_idat_enabled(!was_on);
        eco.idat_change.reset();
      }
      // Keeps n + 1 entries so that the target is on top, where the common code below restores and
      // pops it.
      stack.resize(size_t(n) + 1);
    } catch (const std::exception&) {
      // Unreadable numbers such as "abc" or 4294967296 end here. Parsing comes first in the block,
      // so the stack is still untouched for them.
      PLEK_DEBUG("Invalid undo checkpoint {}", arg1);
      post_eco_error("ECO: undo: \"%s\" is no checkpoint number (eco checkpoint gives the current one).", arg1);
      return set_word_result(interp, false);
    }
  }
  // Only an undo without an argument can get here with an empty stack; with an argument, the two
  // depth tests above have already answered.
  if (stack.empty()) {
    post_eco_error("%s", "ECO: undo: nothing to undo; no word has changed the design since it was loaded.");
    return set_word_result(interp, false);
  }
  const LUR_CHECKPOINT_ID top = stack.back();
  PLEK_DEBUG("Restoring LUR checkpoint to {} from {}", uint32_t(top), uint32_t(lur.get_checkpoint_id()));
  // Goes to the engine directly because its result carries the message posted on failure. The
  // entry is popped and the names are marked stale before that result is examined.
  LUR_RESTORE_RESULT restored = lur.engine().restore_checkpoint(top);
  stack.pop_back();
  mark_name_lookup_stale();
  if (!restored) {
    post_eco_error("ECO: cannot return to checkpoint %u: %s", unsigned(top), restored.message);
    return set_word_result(interp, false);
  }
  return set_word_result(interp, true);
}

// Legalisation after a word, and the legalize word itself.
bool legalize_word_outcome(PLEK_ECO_LUR& lur, Tcl_Interp* interp, bool undo_on_failure)
{
  // Script mode decides how a failure is reported: scripts get false with the failure text as the
  // Tcl result, other callers get the result 0.
  const bool script_mode = get_eco_state().script_mode;
  LUR_RESULT result;
  // The engine is handed the interpreter in script mode only; otherwise it gets null.
  lur.legalize(result, script_mode ? interp : nullptr);
  const bool ok = result.status == LUR_IMPLEMENT_SUCCESS;
  if (!ok) {
    // The reason is posted in every mode; the failure text that scripts
    // stop with stays the Tcl result.
    Tcl_Obj* text = Tcl_GetObjResult(interp);
    // The extra reference keeps the text alive while post_legalize_failure may replace the
    // interpreter's result. It is given up only after the text has been put back and the
    // interpreter holds it again.
    Tcl_IncrRefCount(text);
    post_legalize_failure();
    Tcl_SetObjResult(interp, text);
    Tcl_DecrRefCount(text);
  }
  // The top entry is the checkpoint process_command pushed for this word, so the edit is undone
  // together with its legalisation. If undoing is switched off, the entry stays and a plain undo
  // can still go back.
  if (!ok && undo_on_failure) restore_top(lur);
  if (!ok && script_mode) return false;
  return set_word_result(interp, ok);
}

// Reads a comma-separated option list into the engine's arguments and returns whether a failure is
// to be undone. Options apply from left to right, so the later of two contrary ones wins, and
// unknown names are ignored. Routability and no-route reporting start from fixed defaults on each
// call; the other two flags keep their value unless named.
bool apply_legalize_options(PLEK_ECO_LUR& lur, const std::string& arg1)
{
  LUR_IMPLEMENT_ARGS& a = lur.implement_args();
  a.aggressive_routability = true;
  a.report_no_routes = false;
  bool undo_on_failure = true;
  size_t start = 0;
  // For "do_placement,skip_undo_on_fail" (30 characters) the first comma is at 12, the second
  // option starts at 13, and start then becomes 31, which ends the loop. An empty argument makes
  // one pass with an empty option that matches nothing.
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

// Names must match exactly. Other text gets the same mode that enable_ista uses without an
// argument.
int sta_mode_of(const std::string& text)
{
  if (text == "PERFORM_ANALYSIS") return LUR_STA_PERFORM_ANALYSIS;
  if (text == "INCREMENTAL") return LUR_STA_INCREMENTAL;
  if (text == "INCR_ONLY") return LUR_STA_INCR_ONLY;
  return LUR_STA_PERFORM_ANALYSIS_ONLY;
}

bool call_handler(PLEK_EDIT_HANDLER handler, PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args,
                  const std::string& word, bool pushed, bool* threw);

// The words answered here that take no checkpoint. Empty when `word` is none of them.
std::optional<bool> process_builtin(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args,
                                    const std::string& word, const std::string& arg1)
{
  PLEK_ECO_STATE& eco = get_eco_state();
  if (word == "undo") return undo(lur, interp, arg1);
  if (word == "checkpoint") {
    PLEK_DEBUG("current checkpoint is {}", lur.checkpoints().size());
    // The answer is the depth of the stack, not an engine checkpoint id. It is the number undo
    // takes to come back to this state.
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(Tcl_WideInt(lur.checkpoints().size())));
    return true;
  }
  if (word == "set_auto_legalize") {
    // Only the exact text "on" switches it on; "ON", "1" or no argument at all switch it off.
    // set_silent_mode reads its argument the same way.
    eco.auto_legalize = arg1 == "on";
    PLEK_DEBUG("set_auto_legalize: {}", eco.auto_legalize);
    return set_word_result(interp, true);
  }
  if (word == "disable_idat" || word == "enable_idat") {
    // The id returned by the switch goes on the stack, so the switch counts as one step for
    // checkpoint and undo. The two ista words push nothing.
    const LUR_CHECKPOINT_ID id = set_idat_enabled(word == "enable_idat");
    lur.checkpoints().push_back(id);
    return set_word_result(interp, true);
  }
  if (word == "disable_ista") {
    // Only the analysis mode is cleared; run_idat keeps its value. enable_ista, by contrast, sets
    // run_idat as well.
    eco.sta_mode = 0;
    lur.engine().set_implement_sta_option(LUR_STA_OFF);
    PLEK_DEBUG("run_idat={}, run_sta={}", eco.run_idat, int(eco.sta_mode));
    return set_word_result(interp, true);
  }
  if (word == "enable_ista") {
    int mode = LUR_STA_PERFORM_ANALYSIS_ONLY;
    if (!arg1.empty()) {
      mode = sta_mode_of(arg1);
      PLEK_DEBUG("STA_MODE: {} ({})", mode, arg1);
    }
    lur.engine().set_implement_sta_option(LUR_IMPLEMENT_STA_MODE(mode));
    eco.run_idat = true;
    eco.sta_mode = uint8_t(mode);
    PLEK_DEBUG("run_idat={}, run_sta={}", eco.run_idat, int(eco.sta_mode));
    return set_word_result(interp, true);
  }
  if (word == "set_silent_mode") {
    eco.silent_mode = arg1 == "on";
    PLEK_DEBUG("SILENT: {}", eco.silent_mode);
    return set_word_result(interp, true);
  }
  if (word == "check_netlist_structure") return set_word_result(interp, check_netlist_structure());
  if (word == "dump_placement") return set_word_result(interp, handle_dump_placement(interp, args));
  return std::nullopt;
}

// Posts an error besides setting the result 0, so that a script cannot take the 0 for an ordinary
// answer of the word.
bool not_available(Tcl_Interp* interp, const std::string& word)
{
  post_eco_error("ECO: the eco word \"%s\" is not available in this build yet.", word);
  return set_word_result(interp, false);
}

// Calls a handler. An exception counts as a failure: its text is posted and,
// when the word pushed a checkpoint and the context still exists, the word is
// undone.
bool call_handler(PLEK_EDIT_HANDLER handler, PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args,
                  const std::string& word, bool pushed, bool* threw)
{
  // Taken before the call because a handler may replace the edit context. If the number has
  // changed afterwards, lur refers to the old context and must not be touched.
  const uint64_t generation = PLEK_ECO_LUR::generation();
  try {
    return handler(lur, interp, args);
  } catch (const std::exception& e) {
    *threw = true;
    post_eco_error("ECO: %s failed: %s", word, std::string(e.what()));
  } catch (...) {
    *threw = true;
    post_eco_error("ECO: %s failed with an unexpected error", word);
  }
  // Without a pushed checkpoint, as for queries, restoring the top would undo an earlier word.
  if (pushed && PLEK_ECO_LUR::exists() && PLEK_ECO_LUR::generation() == generation) restore_top(lur);
  return false;
}

}  // namespace

// Takes one word from name to Tcl result. Help and the built-ins answer first, queries run without
// a checkpoint, and the remaining words push one, run, and are then kept, undone or legalised
// according to their kind. A word that succeeds leaves its checkpoint on the stack unless the
// context was replaced, and that entry is what undo later uses.
bool PLEK_ECO_LUR::process_command(const std::string& word, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  // Comes before the design check so that help works with no design loaded.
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
  // A local copy, so that a kind which skips legalisation can clear it for this word without
  // changing the user's setting.
  bool auto_legalize = get_eco_state().auto_legalize;
  const std::string arg1 = args.get_one_arg_pos_option(PLEK_ARG_arg1);

  if (std::optional<bool> done = process_builtin(*lur, interp, args, word, arg1)) return *done;

  if (word == "recompile_flow" || word == "rapid_recompile_fitter_flow") {
    // A refused or failed recompile leaves the design as it was before the word.
    lur->checkpoints().push_back(lur->get_checkpoint_id());
    // The recompile may replace the context, in which case the checkpoint pushed above no longer
    // belongs to the current one and must not be restored.
    const uint64_t generation = PLEK_ECO_LUR::generation();
    const bool ok = run_rapid_recompile(*lur, interp);
    if (!ok && exists() && generation == PLEK_ECO_LUR::generation()) restore_top(*lur);
    return set_word_result(interp, ok);
  }

  // Stays null only for legalize, whose branch returns before row is used.
  const PLEK_EDIT_WORD* row = nullptr;
  if (word != "legalize") {
    row = plek_find_edit_word(word);
    if (!row) {
      // A known word without a handler leaves before a checkpoint is pushed, so the depth does not
      // change.
      if (plek_edit_word_state(word) == PLEK_EDIT_WORD_STATE::NOT_BUILT) return not_available(interp, word);
      lur->checkpoints().push_back(lur->get_checkpoint_id());
      PLEK_DEBUG("Unsupported command: {} {}", word, arg1);
      post_eco_error("ECO: \"%s\" is not an eco word; \"eco help\" lists the words.", word);
      restore_top(*lur, false);  // nothing ran: the names are current
      return set_word_result(interp, false);
    }
    // A query sets its own Tcl result, which is passed on unchanged unless it threw. As it pushes
    // nothing, the checkpoint numbers a script has noted stay valid.
    if (row->kind == PLEK_EDIT_KIND::QUERY) {
      bool threw = false;
      const bool ok = call_handler(row->handler, *lur, interp, args, word, false, &threw);
      return threw ? set_word_result(interp, false) : ok;
    }
  }

  lur->checkpoints().push_back(lur->get_checkpoint_id());
  const uint64_t generation = PLEK_ECO_LUR::generation();
  if (word == "legalize") {
    const bool undo_on_failure = apply_legalize_options(*lur, arg1);
    try {
      return legalize_word_outcome(*lur, interp, undo_on_failure);
    } catch (const std::exception& e) {
      post_eco_error("ECO: legalize failed: %s", std::string(e.what()));
      // An exception undoes the word even when skip_undo_on_fail was given; that option only
      // covers a legalisation that returns a failure.
      if (exists() && generation == PLEK_ECO_LUR::generation()) restore_top(*lur);
      return set_word_result(interp, false);
    }
  }
  if (word == "unplace_node" && !args.get_one_arg_pos_option(PLEK_ARG_arg2).empty()) {
    PLEK_DEBUG("Error: unplace_node only takes one argument");
    post_eco_error("%s", "ECO: unplace_node only takes one argument: the node to unplace.");
    restore_top(*lur, false);
    return set_word_result(interp, false);
  }

  bool threw = false;
  const bool ok = call_handler(row->handler, *lur, interp, args, word, true, &threw);
  // call_handler has already restored and popped this word's checkpoint. Doing it again here would
  // undo the word before it.
  if (threw) return set_word_result(interp, false);
  // A handler that replaced the edit context took the word's checkpoint with
  // it: nothing is restored, popped or legalised through the old context.
  if (!exists() || generation != PLEK_ECO_LUR::generation() || !is_state_loaded()) {
    // Kinds with their own result keep what the handler put into the interpreter; the others get 1
    // or 0.
    if (row->kind == PLEK_EDIT_KIND::FLOW_OWN_RESULT) return ok;
    return set_word_result(interp, ok);
  }
  // Both flow kinds leave here without legalisation and without an automatic undo, even on
  // failure. Their checkpoint stays on the stack, so a plain undo can still take the flow back.
  switch (row->kind) {
  case PLEK_EDIT_KIND::FLOW: return set_word_result(interp, ok);
  case PLEK_EDIT_KIND::FLOW_OWN_RESULT: return ok;
  case PLEK_EDIT_KIND::MODIFY_NO_LEGALIZE: auto_legalize = false; break;
  default: break;
  }
  if (!ok) {
    restore_top(*lur);
    return set_word_result(interp, false);
  }
  // The edit stays in place unlegalised, and its checkpoint remains for undo.
  if (!auto_legalize) return set_word_result(interp, true);
  try {
    // The edit and its legalisation share one checkpoint, so a failed legalisation takes the edit
    // back too.
    return legalize_word_outcome(*lur, interp, true);
  } catch (const std::exception& e) {
    post_eco_error("ECO: legalization after %s failed: %s", word, std::string(e.what()));
    if (exists() && generation == PLEK_ECO_LUR::generation()) restore_top(*lur);
    return set_word_result(interp, false);
  }
}
