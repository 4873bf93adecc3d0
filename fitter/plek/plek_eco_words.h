// The table of the words of the `eco` command: one row per word, read by the
// dispatcher, by `eco help words` and by the code map (docs/code-map.md).
//
// ---------------------------------------------------------------------------
// Adding a word
// ---------------------------------------------------------------------------
// Write the handler and put one row into the array of its area, registered
// with PLEK_REGISTER_ECO_WORDS (libplek is one shared library: every file's
// registration runs at load, before any command):
//
//   #include "plek_eco_words.h"
//   namespace {
//   PLEK_WORD_OUTCOME handle_frobnicate(const PLEK_WORD_CALL& call)
//   {
//     const std::string node = call.arg(1);  // "" when absent
//     if (node.empty()) return PLEK_WORD_OUTCOME::refused("ECO: frobnicate: give a node");
//     ...                                    // the C++ function that does the work
//     return PLEK_WORD_OUTCOME::done();
//   }
//   const PLEK_ECO_WORD k_frob_words[] = {
//       {"frobnicate", "frob", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK,
//        handle_frobnicate},
//   };
//   PLEK_REGISTER_ECO_WORDS(k_frob_words);
//   }  // namespace
//
// The row says everything the dispatcher does around the handler: what must
// hold before it runs (PLEK_NEEDS), how the word is undone (PLEK_UNDO) and
// how its outcome becomes the Tcl result and code (PLEK_RESULT). A handler
// never sets a 1/0 result, never restores a checkpoint and never posts its
// refusal itself: it returns the outcome, the dispatcher does the rest
// (plek_finish_eco_word). A word of the system whose work is not built has a
// row whose handler is empty (k_unbuilt_words, plek_eco_words.cpp): it fails
// saying so. Building it means registering its row, with the handler, from
// the area that does the work; the built row takes the place of the empty one.
//
// Handlers of the edit words written before outcomes existed take the edit
// context and return bool (PLEK_EDIT_HANDLER), posting their own reasons;
// the partition-state handlers take the interpreter and the arguments
// (PLEK_STAMP_HANDLER). The dispatcher turns their false into a refusal
// whose reason is the first error they posted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tcl.h>

#include "lur/lur_types.h"

class MSG_POST;
class OBIK_ARGS;
class PLEK_ECO_LUR;

// What must hold before the handler runs. Every kind but NOTHING needs a
// loaded design (refused with PLEK_ECO_REPORT_NO_DESIGN_LOADED); the
// PARTITION_ kinds also need the partition named by arg1 to hold a state:
// the one named by arg2 or arg4, the state item of the relocation options in
// arg4, the state "smart" (an empty state name) or the live state.
enum class PLEK_NEEDS : uint8_t {
  NOTHING,
  DESIGN,
  PARTITION_STATE_ARG2,
  PARTITION_STATE_ARG4,
  PARTITION_OPTIONS_ARG4,
  PARTITION_SMART,
  PARTITION_LIVE,
};

// How a word is undone.
enum class PLEK_UNDO : uint8_t {
  // Changes no design data: no checkpoint.
  QUERY,
  // Runs under a checkpoint of the edit context: a refusal, a fault or an
  // exception restores it; success keeps it (one `eco undo` step) and, for
  // an edit word with automatic legalisation on, legalises.
  CHECKPOINT,
  // As CHECKPOINT, never legalised afterwards.
  CHECKPOINT_NO_LEGALIZE,
  // A flow: its checkpoint is pushed and kept whatever the outcome; the
  // flow's own steps say what they keep.
  FLOW,
  // Runs other words, each under its own checkpoint (a script, the
  // recompile flow, the divide-and-conquer flows): none of its own.
  STEPS,
  // Cannot be undone: loading, unloading, activation, settings. No checkpoint.
  NOT_UNDOABLE,
};

// How the outcome becomes the Tcl result and code. A refusal or fault is
// always posted (once) as an error message.
enum class PLEK_RESULT : uint8_t {
  // Success: the integer answer (1 unless the handler answers 0) with TCL_OK
  // for 1 and TCL_ERROR for 0. Refusal: TCL_ERROR with the reason as result.
  ONE_ZERO,
  // The integer 1 or 0, always with TCL_OK; a failure also posts the warning
  // PLEK_ECO_COMMAND_FAILED. Inside an ECO script a failure is TCL_ERROR, so
  // that the script stops.
  ONE_ZERO_OK,
  // Success: TCL_OK with the result the handler left (TCL_ERROR for an
  // answer 0). Refusal: TCL_ERROR with the reason as result.
  CODE,
  // The result the handler left, with TCL_OK whatever the outcome (a failure
  // posts PLEK_ECO_COMMAND_FAILED; inside an ECO script it is TCL_ERROR).
  OWN_OK,
  // The integer 1 with TCL_OK once the partition pre-check held, whatever
  // the handler answered (its refusal is still posted); otherwise as ONE_ZERO.
  ALWAYS_ONE,
};

// One call of a word: the word as given, the interpreter and the parsed
// arguments (arg1..arg9, an absent one reads as "").
struct PLEK_WORD_CALL {
  std::string word;
  Tcl_Interp* interp = nullptr;
  const OBIK_ARGS& args;
  std::string arg(int n) const;
};

// What a handler answers.
class [[nodiscard]] PLEK_WORD_OUTCOME {
public:
  enum class KIND : uint8_t { DONE, REFUSED, FAULT };

  // Success; `answer` is the integer answer of a ONE_ZERO word (0 is an
  // answer, not a failure: check_design_loaded without a design).
  static PLEK_WORD_OUTCOME done(bool answer = true) { return {KIND::DONE, answer, {}, false}; }
  // The user's input or the design's state does not allow the word; the
  // reason is posted by the dispatcher and, where the word fails with
  // TCL_ERROR, is its result.
  static PLEK_WORD_OUTCOME refused(std::string reason) { return {KIND::REFUSED, false, std::move(reason), false}; }
  // A refusal whose reason the handler has already posted (a catalogue
  // message, say); `reason` is the text of the Tcl error result.
  static PLEK_WORD_OUTCOME refused_posted(std::string reason)
  {
    return {KIND::REFUSED, false, std::move(reason), true};
  }
  // A refusal the handler has posted in its own words; the dispatcher takes
  // the first problem posted during the word as the reason.
  static PLEK_WORD_OUTCOME failed_posted() { return {KIND::REFUSED, false, {}, true}; }
  // The outcome of a step that answers bool and posts its own reasons.
  static PLEK_WORD_OUTCOME of(bool ok) { return ok ? done() : failed_posted(); }
  // A failure of a step below the handler that is no refusal of the input
  // (an exception, a failed write): posted, and the result of the word.
  static PLEK_WORD_OUTCOME fault(std::string reason) { return {KIND::FAULT, false, std::move(reason), false}; }

  KIND kind() const { return m_kind; }
  bool ok() const { return m_kind == KIND::DONE; }
  bool answer() const { return m_answer; }
  const std::string& reason() const { return m_reason; }
  bool posted() const { return m_posted; }
  // Fills in the reason of a refusal that has none.
  void set_reason_if_empty(std::string reason)
  {
    if (m_reason.empty()) m_reason = std::move(reason);
  }

private:
  PLEK_WORD_OUTCOME(KIND kind, bool answer, std::string reason, bool posted)
      : m_kind(kind), m_answer(answer), m_reason(std::move(reason)), m_posted(posted)
  {
  }
  KIND m_kind;
  bool m_answer;
  std::string m_reason;
  bool m_posted;
};

using PLEK_WORD_FN = PLEK_WORD_OUTCOME (*)(const PLEK_WORD_CALL& call);
// An edit handler: `lur` is the edit context of the call; true = success.
using PLEK_EDIT_HANDLER = bool (*)(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args);
// A partition-state handler; true = success.
using PLEK_STAMP_HANDLER = bool (*)(Tcl_Interp* interp, const OBIK_ARGS& args);

// The handler of a row, of one of the three shapes; empty while the word is not built.
struct PLEK_WORD_HANDLER {
  constexpr PLEK_WORD_HANDLER() = default;
  constexpr PLEK_WORD_HANDLER(std::nullptr_t) {}
  constexpr PLEK_WORD_HANDLER(PLEK_WORD_FN f) : word(f) {}
  constexpr PLEK_WORD_HANDLER(PLEK_EDIT_HANDLER f) : edit(f) {}
  constexpr PLEK_WORD_HANDLER(PLEK_STAMP_HANDLER f) : stamp(f) {}
  constexpr explicit operator bool() const { return word || edit || stamp; }
  constexpr bool operator==(const PLEK_WORD_HANDLER&) const = default;

  PLEK_WORD_FN word = nullptr;
  PLEK_EDIT_HANDLER edit = nullptr;
  PLEK_STAMP_HANDLER stamp = nullptr;
};

struct PLEK_ECO_WORD {
  // The word, matched exactly (case-sensitive). The row named "__legacy_"
  // answers every word that begins with it (tried after all exact names).
  const char* name;
  // Other names of the same word, separated by blanks ("" for none).
  const char* aliases;
  PLEK_NEEDS needs;
  PLEK_UNDO undo;
  PLEK_RESULT result;
  PLEK_WORD_HANDLER handler;
};

// Adds rows to the table; returns true (for the static registration). A
// row whose name (or alias) a built row holds already is listed by
// plek_eco_word_conflicts() and left out; a built row replaces an unbuilt one.
bool plek_register_eco_words(std::span<const PLEK_ECO_WORD> rows);
#define PLEK_ECO_WORDS_CONCAT2(a, b) a##b
#define PLEK_ECO_WORDS_CONCAT(a, b) PLEK_ECO_WORDS_CONCAT2(a, b)
#define PLEK_REGISTER_ECO_WORDS(array)                                                                 \
  [[maybe_unused]] static const bool PLEK_ECO_WORDS_CONCAT(plek_eco_words_registered_, __LINE__) = \
      plek_register_eco_words(std::span<const PLEK_ECO_WORD>(array))

// The row of a word (its name or an alias; a word beginning "__legacy_" has
// the "__legacy_" row); null for no word of the eco command.
const PLEK_ECO_WORD* plek_find_eco_word(std::string_view word);
// Every row, sorted by name.
std::vector<const PLEK_ECO_WORD*> plek_eco_word_table();
// The names and aliases of the rows, sorted.
std::vector<std::string> plek_eco_row_names(const PLEK_ECO_WORD& row);
// Whether the word's work is in this build (a row with a handler).
bool plek_eco_word_is_built(std::string_view word);
// "<name>: <why>" for every row the table could not take.
const std::vector<std::string>& plek_eco_word_conflicts();

// The usage of a word as its help topic gives it ("eco connect <driver oterm>
// <iterm> [option,option,...]"); empty for a word without a topic.
std::string plek_eco_word_usage(std::string_view word);
// The arguments a usage marks as required, in order: the <...> groups that
// open the argument list after "eco <word>", up to the first optional,
// grouped or alternative part ("eco connect <driver oterm> <iterm> [...]":
// "driver oterm", "iterm"; "eco undo [n]": none).
std::vector<std::string> plek_usage_required_arguments(std::string_view usage);

// Runs one word of the eco command by its row: checks the precondition,
// runs the handler under the row's undo protocol and turns the outcome into
// the Tcl result and code. An unknown word, a word that is not built and a
// word called without an argument its usage marks as required fail with
// TCL_ERROR saying so, before anything runs.
int plek_run_eco_word(const PLEK_WORD_CALL& call);

// Runs an edit word through the edit dispatcher (PLEK_ECO_LUR::process_command):
// its outcome, with the first problem it posted as the reason of a failure.
PLEK_WORD_OUTCOME plek_run_edit_word(const PLEK_WORD_CALL& call);

// Posts a catalogue message and answers the refusal whose reason is its text.
PLEK_WORD_OUTCOME plek_refuse_with_message(MSG_POST* msg);

// Turns an outcome into the Tcl result and code of the row's convention,
// posting a refusal's reason when it is not posted yet.
int plek_finish_eco_word(const PLEK_ECO_WORD& row, const PLEK_WORD_CALL& call, const PLEK_WORD_OUTCOME& outcome);

// The checkpoint of one word, held while its handler runs: pushed on the
// edit context's stack when made; unless kept, restored and popped when it
// goes (also when an exception leaves the handler), provided the context it
// was pushed on still exists.
class PLEK_WORD_CHECKPOINT {
public:
  explicit PLEK_WORD_CHECKPOINT(PLEK_ECO_LUR& lur);
  ~PLEK_WORD_CHECKPOINT();
  PLEK_WORD_CHECKPOINT(const PLEK_WORD_CHECKPOINT&) = delete;
  PLEK_WORD_CHECKPOINT& operator=(const PLEK_WORD_CHECKPOINT&) = delete;

  // The word succeeded: its checkpoint stays on the stack (one undo step).
  void keep() { m_kept = true; }
  // Restores and pops now (`names`: the name lookup is marked stale, as it
  // must be once a handler ran). No-op when kept or done already.
  void restore(bool names = true);
  // Whether the edit context the checkpoint was pushed on is still the current one.
  bool context_alive() const;

private:
  uint64_t m_generation;
  LUR_CHECKPOINT_ID m_id;
  bool m_kept = false;
};
