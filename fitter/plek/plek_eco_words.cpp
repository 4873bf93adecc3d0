// The table of the eco command's words, the dispatcher that runs a word by
// its row, the one place where an outcome becomes a Tcl result and a
// message, and the checkpoint of one word.
#include "plek_eco_words.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <set>

#include "msg/msg_problems.h"
#include "obik/obik.h"
#include "plek_eco_basic.h"
#include "plek_eco_lur.h"
#include "plek_eco_stamp.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_eco_word_refusals.h"
#include "plek_messages.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"

namespace {

using N = PLEK_NEEDS;
using U = PLEK_UNDO;
using R = PLEK_RESULT;

// Words of the system whose work is not part of this build: the logic-
// analyzer (tap) words. They fail as errors saying so, never with an answer
// that reads as data. The partition words of the same kind are rows of the
// partition-state table.
const PLEK_ECO_WORD k_unbuilt_words[] = {
    {"check_glt", "glt_check", N::DESIGN, U::QUERY, R::ONE_ZERO_OK, nullptr},
    {"process_glt", "glt_process", N::DESIGN, U::CHECKPOINT_NO_LEGALIZE, R::ONE_ZERO_OK, nullptr},
    {"report_glt", "glt_report", N::DESIGN, U::QUERY, R::ONE_ZERO_OK, nullptr},
    {"insert_glt_pipelines", "glt_insert_pipelines", N::DESIGN, U::CHECKPOINT_NO_LEGALIZE, R::ONE_ZERO_OK, nullptr},
    {"remove_glt_pipelines", "glt_remove_pipelines", N::DESIGN, U::CHECKPOINT_NO_LEGALIZE, R::ONE_ZERO_OK, nullptr},
    {"glt_create_revision", "create_revision_glt", N::DESIGN, U::CHECKPOINT_NO_LEGALIZE, R::ONE_ZERO_OK, nullptr},
    {"glt_export", "export_glt_partition", N::DESIGN, U::CHECKPOINT_NO_LEGALIZE, R::ONE_ZERO_OK, nullptr},
    {"glt_import", "import_glt_partition", N::DESIGN, U::CHECKPOINT_NO_LEGALIZE, R::ONE_ZERO_OK, nullptr},
    {"glt_activate", "activate_glt", N::DESIGN, U::CHECKPOINT_NO_LEGALIZE, R::ONE_ZERO_OK, nullptr},
    {"glt_auto_tap", "", N::DESIGN, U::CHECKPOINT_NO_LEGALIZE, R::ONE_ZERO_OK, nullptr},
    {"glt_random_tap", "", N::DESIGN, U::CHECKPOINT_NO_LEGALIZE, R::ONE_ZERO_OK, nullptr},
};

constexpr std::string_view k_legacy_prefix = "__legacy_";

struct REGISTRY {
  std::deque<PLEK_ECO_WORD> rows;
  std::map<std::string, const PLEK_ECO_WORD*, std::less<>> by_name;
  std::vector<std::string> conflicts;
};

REGISTRY& registry()
{
  static REGISTRY r;
  return r;
}

std::vector<std::string> split_aliases(const char* aliases)
{
  std::vector<std::string> out;
  std::string_view rest = aliases ? aliases : "";
  while (!rest.empty()) {
    const size_t blank = rest.find(' ');
    if (blank != 0) out.emplace_back(rest.substr(0, blank));
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  return out;
}

[[maybe_unused]] const bool k_unbuilt_registered = plek_register_eco_words(k_unbuilt_words);

}  // namespace

// ------------------------------------------------------------ the table

std::string PLEK_WORD_CALL::arg(int n) const { return args.get_one_arg_pos_option(PLEK_ARG_arg1 + n - 1); }

bool plek_register_eco_words(std::span<const PLEK_ECO_WORD> rows)
{
  REGISTRY& r = registry();
  for (const PLEK_ECO_WORD& row : rows) {
    const std::string name = row.name ? row.name : "";
    if (name.empty()) {
      r.conflicts.push_back(": a row without a name");
      continue;
    }
    const PLEK_ECO_WORD* kept = &r.rows.emplace_back(row);
    for (const std::string& key : plek_eco_row_names(row)) {
      auto [it, fresh] = r.by_name.emplace(key, kept);
      if (fresh) continue;
      if (it->second->handler && row.handler)
        r.conflicts.push_back(key + ": registered twice");
      else if (row.handler)
        it->second = kept;  // the built row takes the place of the unbuilt one
    }
  }
  return true;
}

std::vector<std::string> plek_eco_row_names(const PLEK_ECO_WORD& row)
{
  std::vector<std::string> names = split_aliases(row.aliases);
  names.insert(names.begin(), row.name);
  return names;
}

const PLEK_ECO_WORD* plek_find_eco_word(std::string_view word)
{
  const REGISTRY& r = registry();
  if (auto it = r.by_name.find(word); it != r.by_name.end()) return it->second;
  if (word.size() > k_legacy_prefix.size() && word.substr(0, k_legacy_prefix.size()) == k_legacy_prefix)
    if (auto it = r.by_name.find(k_legacy_prefix); it != r.by_name.end()) return it->second;
  return nullptr;
}

std::vector<const PLEK_ECO_WORD*> plek_eco_word_table()
{
  std::set<const PLEK_ECO_WORD*> seen;
  std::vector<const PLEK_ECO_WORD*> out;
  for (const auto& [name, row] : registry().by_name)
    if (seen.insert(row).second) out.push_back(row);
  std::sort(out.begin(), out.end(),
            [](const PLEK_ECO_WORD* a, const PLEK_ECO_WORD* b) { return std::string_view(a->name) < b->name; });
  return out;
}

bool plek_eco_word_is_built(std::string_view word)
{
  const PLEK_ECO_WORD* row = plek_find_eco_word(word);
  return row && row->handler;
}

const std::vector<std::string>& plek_eco_word_conflicts() { return registry().conflicts; }

// ------------------------------------------------------------ the checkpoint of a word

PLEK_WORD_CHECKPOINT::PLEK_WORD_CHECKPOINT(PLEK_ECO_LUR& lur)
    : m_generation(PLEK_ECO_LUR::generation()), m_id(lur.get_checkpoint_id())
{
  lur.checkpoints().push_back(m_id);
}

PLEK_WORD_CHECKPOINT::~PLEK_WORD_CHECKPOINT() { restore(); }

bool PLEK_WORD_CHECKPOINT::context_alive() const
{
  return PLEK_ECO_LUR::exists() && PLEK_ECO_LUR::generation() == m_generation && is_state_loaded();
}

void PLEK_WORD_CHECKPOINT::restore(bool names)
{
  if (m_kept) return;
  m_kept = true;
  if (!context_alive()) return;
  PLEK_ECO_LUR& lur = *PLEK_ECO_LUR::get_instance();
  lur.restore_checkpoint(m_id);
  if (!lur.checkpoints().empty() && lur.checkpoints().back() == m_id) lur.checkpoints().pop_back();
  if (names) mark_name_lookup_stale();
}

// ------------------------------------------------------------ outcome to result

namespace {

bool script_running() { return is_state_loaded() && get_eco_state().script_mode; }

int error_result(Tcl_Interp* interp, const std::string& reason)
{
  Tcl_SetObjResult(interp, Tcl_NewStringObj(reason.data(), int(reason.size())));
  return TCL_ERROR;
}

// Words whose failure the eco command does not report as PLEK_ECO_COMMAND_FAILED.
bool failure_unreported(std::string_view word)
{
  return word == "recompile_flow" || word == "rapid_recompile_fitter_flow" ||
         word.substr(0, k_legacy_prefix.size()) == k_legacy_prefix;
}

}  // namespace

int plek_finish_eco_word(const PLEK_ECO_WORD& row, const PLEK_WORD_CALL& call, const PLEK_WORD_OUTCOME& outcome)
{
  Tcl_Interp* interp = call.interp;
  const bool failed = !outcome.ok();
  if (failed && !outcome.posted() && !outcome.reason().empty()) {
    // Posting evaluates a command: the result the handler left is kept.
    Tcl_Obj* left = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(left);
    post_eco_error("%s", outcome.reason());
    Tcl_SetObjResult(interp, left);
    Tcl_DecrRefCount(left);
  }
  switch (row.result) {
  case R::ONE_ZERO:
  case R::ALWAYS_ONE:
    if (!failed) return set_int_result(interp, outcome.answer());
    return error_result(interp, outcome.reason());
  case R::CODE:
    if (!failed) return outcome.answer() ? TCL_OK : TCL_ERROR;
    return error_result(interp, outcome.reason());
  case R::ONE_ZERO_OK:
  case R::OWN_OK: break;
  }
  const bool ok = !failed && outcome.answer();
  // An edit word run by the edit dispatcher has its result already; a word
  // of another shape gets its 1 or 0 here.
  if (row.result == R::ONE_ZERO_OK && !row.handler.edit) Tcl_SetObjResult(interp, Tcl_NewIntObj(ok ? 1 : 0));
  if (ok) return TCL_OK;
  PLEK_DEBUG("ECO command failed: {}", call.word);
  if (!failure_unreported(call.word))
    PLEK_ECO_BASIC::post_msg_with_report_flag(msg_PLEK_ECO_COMMAND_FAILED(call.word), false);
  if (!script_running()) return TCL_OK;
  // Inside a script the failure stops it, with the reason as the error: the
  // failure text a legalisation left, else the word's reason.
  const std::string left = Tcl_GetStringResult(interp);
  if (left.empty() || left == "0") return error_result(interp, outcome.reason());
  return TCL_ERROR;
}

// ------------------------------------------------------------ the dispatcher

namespace {

// The outcome of a bool handler: false is a refusal with the first problem
// it posted as the reason; a partition-state handler's false that posted
// nothing is the answer 0 (its check found no).
PLEK_WORD_OUTCOME outcome_of(bool ok, const MSG_PROBLEM_SCOPE& problems, const std::string& word, bool answer_if_silent)
{
  if (ok) return PLEK_WORD_OUTCOME::done();
  std::string reason = problems.reason();
  if (reason.empty()) {
    if (answer_if_silent) return PLEK_WORD_OUTCOME::done(false);
    reason = safe_format("ECO: {} failed", word);
  }
  return PLEK_WORD_OUTCOME::refused_posted(std::move(reason));
}

// Runs a handler of the outcome shape under the row's undo protocol.
PLEK_WORD_OUTCOME run_word_handler(const PLEK_ECO_WORD& row, const PLEK_WORD_CALL& call)
{
  std::optional<PLEK_WORD_CHECKPOINT> checkpoint;
  const bool checkpointed = row.undo == U::CHECKPOINT || row.undo == U::CHECKPOINT_NO_LEGALIZE || row.undo == U::FLOW;
  if (checkpointed && check_design_loaded() == 0) checkpoint.emplace(*PLEK_ECO_LUR::get_instance());
  try {
    PLEK_WORD_OUTCOME outcome = row.handler.word(call);
    if (checkpoint && (outcome.ok() || row.undo == U::FLOW)) checkpoint->keep();
    return outcome;
  } catch (const std::exception& e) {
    return PLEK_WORD_OUTCOME::fault(safe_format("ECO: {} failed: {}", call.word, e.what()));
  } catch (...) {
    return PLEK_WORD_OUTCOME::fault(safe_format("ECO: {} failed with an unexpected error", call.word));
  }
}

int unknown_word(const PLEK_WORD_CALL& call)
{
  PLEK_DEBUG("Unsupported command: {} {}", call.word, call.arg(1));
  return error_result(call.interp, post_unknown_word(call.word));
}

}  // namespace

PLEK_WORD_OUTCOME plek_refuse_with_message(MSG_POST* msg)
{
  std::string text = msg ? msg->get_text() : std::string();
  post_eco_message(msg);
  return PLEK_WORD_OUTCOME::refused_posted(std::move(text));
}

PLEK_WORD_OUTCOME plek_run_edit_word(const PLEK_WORD_CALL& call)
{
  MSG_PROBLEM_SCOPE problems;
  const bool ok = PLEK_ECO_LUR::process_command(call.word, call.interp, call.args);
  return outcome_of(ok, problems, call.word, false);
}

std::string post_missing_argument(std::string_view word, std::string_view name, std::string_view usage)
{
  post_eco_error("ECO: eco %s needs the argument <%s>; usage: %s", std::string(word), std::string(name),
                 std::string(usage));
  return safe_format("ERROR: eco {}: missing argument <{}>; usage: {}", word, name, usage);
}

std::string post_word_not_built(std::string_view word)
{
  post_eco_error("ECO: the eco word \"%s\" is not available in this build yet.", std::string(word));
  return safe_format("ERROR: eco {}: this word is not available yet", word);
}

std::string post_unknown_word(std::string_view word)
{
  post_eco_error("ECO: \"%s\" is not an eco word; \"eco help\" lists the words.", std::string(word));
  return safe_format("ERROR: eco: unknown word \"{}\" (eco help lists the words)", word);
}

// ------------------------------------------------------------ usage

std::string plek_eco_word_usage(std::string_view word)
{
  // The topics are fixed for the life of the process: each word's usage is read once.
  static std::map<std::string, std::string, std::less<>> cache;
  if (auto it = cache.find(word); it != cache.end()) return it->second;
  const std::vector<std::string> topic = lur_help_lines(std::string(word));
  std::string usage;
  if (topic.size() > 1 && topic[0] == "\tUsage:") {
    usage = topic[1];
    usage.erase(0, usage.find_first_not_of('\t'));
  }
  return cache.emplace(std::string(word), usage).first->second;
}

std::vector<std::string> plek_usage_required_arguments(std::string_view usage)
{
  std::vector<std::string> required;
  size_t pos = 0;
  auto skip_blanks = [&] {
    while (pos < usage.size() && usage[pos] == ' ') ++pos;
  };
  // "eco" and the word.
  for (int i = 0; i < 2; ++i) {
    skip_blanks();
    while (pos < usage.size() && usage[pos] != ' ') ++pos;
  }
  for (skip_blanks(); pos < usage.size() && usage[pos] == '<'; skip_blanks()) {
    // The group runs to its matching '>' ("<node | GID:<n>>" is one group).
    size_t end = pos + 1;
    for (int depth = 1; end < usage.size() && depth > 0; ++end)
      depth += usage[end] == '<' ? 1 : usage[end] == '>' ? -1 : 0;
    if (end > usage.size() || usage[end - 1] != '>') break;
    required.emplace_back(usage.substr(pos + 1, end - pos - 2));
    pos = end;
    skip_blanks();
    // "<a> | <b>": the group is one of several forms, none of them required alone.
    if (pos < usage.size() && usage[pos] == '|') {
      required.pop_back();
      break;
    }
  }
  return required;
}

namespace {

// The first argument the word's usage marks as required that the call does
// not give (an empty word is given); nullopt when all are there.
std::optional<std::string> missing_argument(const PLEK_WORD_CALL& call, const std::string& usage)
{
  const std::vector<std::string> required = plek_usage_required_arguments(usage);
  for (size_t i = 0; i < required.size() && i < 9; ++i)
    if (!call.args.get_tcl_obj_one_arg_pos_option(PLEK_ARG_arg1 + int(i))) return required[i];
  return std::nullopt;
}

}  // namespace

int plek_run_eco_word(const PLEK_WORD_CALL& call)
{
  const PLEK_ECO_WORD* row = plek_find_eco_word(call.word);
  // Said before the design check: loading a design would not help.
  if (row && !row->handler) return error_result(call.interp, post_word_not_built(call.word));
  // Every word that needs a design, and every word of no row, is refused
  // without one, as an error whatever the word's result convention.
  if ((!row || row->needs != N::NOTHING) && check_design_loaded() != 0)
    return error_result(call.interp, plek_refuse_with_message(msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED()).reason());
  if (!row) return unknown_word(call);
  // A call that leaves out an argument the word's usage requires changes
  // nothing (the "__legacy_" words have no usage of their own).
  if (row->name != k_legacy_prefix) {
    const std::string usage = plek_eco_word_usage(call.word);
    if (const std::optional<std::string> missing = missing_argument(call, usage))
      return error_result(call.interp, post_missing_argument(call.word, *missing, usage));
  }
  if (row->handler.edit) return plek_finish_eco_word(*row, call, plek_run_edit_word(call));
  MSG_PROBLEM_SCOPE problems;
  if (row->handler.word) {
    PLEK_WORD_OUTCOME outcome = run_word_handler(*row, call);
    if (!outcome.ok()) outcome.set_reason_if_empty(outcome_of(false, problems, call.word, false).reason());
    return plek_finish_eco_word(*row, call, outcome);
  }
  const bool ok = PLEK_ECO_STAMP::process_command(call.word, call.interp, call.args);
  return plek_finish_eco_word(*row, call, outcome_of(ok, problems, call.word, true));
}
