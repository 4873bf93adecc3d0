// The ECO commands' side of the name translator and of message posting.
//
// Posting: catalogue messages go through post_eco_message; free texts go to
// the host command post_message, as an error (post_eco_error) or with the
// caller's type word (post_tcl_message). A process-wide suppress-errors
// latch, read once at the first posting, turns everything that
// post_eco_message and post_eco_error post into warnings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "msg/msg.h"
#include "plek_utils.h"

// Longest free text handed to post_message; longer texts keep their start.
inline constexpr size_t PLEK_MAX_POST_TEXT = 4095;

// Reads the suppress-errors latch unless it has been read in this process:
// on when ini rapid_eco_suppress_errors is on, else when ini
// plek_eco_suppress_errors is on. Later changes of the switches do not count.
void init_suppress_errors_flag();
// The latch (read first when it has not been read yet).
bool posting_suppresses_errors();
// Forgets the latch, so that the next posting reads the switches again. Tests only.
void reset_suppress_errors_flag_for_testing();

// Posts a catalogue message to the default report and deletes it; null is
// ignored. Under the latch every message is posted as a warning.
void post_eco_message(MSG_POST* msg);

// Evaluates the host command post_message with the words -type, `type` and
// `text`. The command is built as a list of four words, so the text arrives
// as one word exactly as given (brackets, braces, "$", quotes, backslashes
// and blanks included); a text longer than PLEK_MAX_POST_TEXT bytes is cut
// (never inside a UTF-8 character). The evaluation's result is ignored.
// No interpreter is an internal error.
void eval_post_message(std::string_view type, std::string text);

// Posts a printf-style text as an error (as a warning under the latch).
// A format that does not fit its arguments posts the mismatch listing.
template <typename... Args>
void post_eco_error(const char* format, const Args&... args)
{
  init_suppress_errors_flag();
  eval_post_message(posting_suppresses_errors() ? "warning" : "error", safe_printf(format, args...));
}

// Posts a printf-style text with the caller's type word ("info", "warning",
// "error"); the latch does not change the type.
template <typename... Args>
void post_tcl_message(std::string_view type, const char* format, const Args&... args)
{
  init_suppress_errors_flag();
  eval_post_message(type, safe_printf(format, args...));
}

// Reports a node that could not be resolved: the named message when only a
// name is known, otherwise the generic one (and a debug line with the id).
void post_node_not_found(const std::string& id_text, const std::string& name_text);
