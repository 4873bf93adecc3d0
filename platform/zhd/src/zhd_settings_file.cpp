// Reading a settings file: Tcl's own parser splits the commands and words,
// so the file means what it would mean to the shell; nothing is evaluated.
#include <tcl.h>

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "zhd/zhd_assignments.h"
#include "zhd_tcl.h"

namespace {

// The parser is called without an interpreter and so leaves no message; the text is made from the
// parse's error type instead.
std::string parse_error_text(int type)
{
  switch (type) {
  case TCL_PARSE_QUOTE_EXTRA: return "extra characters after close-quote";
  case TCL_PARSE_BRACE_EXTRA: return "extra characters after close-brace";
  case TCL_PARSE_MISSING_BRACE: return "missing close-brace";
  case TCL_PARSE_MISSING_BRACKET: return "missing close-bracket";
  case TCL_PARSE_MISSING_PAREN: return "missing close-parenthesis";
  case TCL_PARSE_MISSING_QUOTE: return "missing close-quote";
  case TCL_PARSE_MISSING_VAR_BRACE: return "missing close-brace for variable name";
  default: return "syntax error";
  }
}

// A piece of the source for a message: newlines become spaces so that it stays on one line, a
// negative size gives "", and 41 bytes or more are cut to 37 and "...".
std::string excerpt(const char* start, int size)
{
  std::string text(start, size_t(std::max(size, 0)));
  std::replace(text.begin(), text.end(), '\n', ' ');
  if (text.size() > 40) text = text.substr(0, 37) + "...";
  return text;
}

// The literal words of a parsed command; false when a word needs substitution.
bool literal_words(const Tcl_Parse& parse, std::vector<std::string>* words, std::string* problem)
{
  // The tokens lie flat: each word's token is followed by its numComponents component tokens.
  const Tcl_Token* tok = parse.tokenPtr;
  for (int w = 0; w < parse.numWords; ++w) {
    const Tcl_Token& word = tok[0];
    if (word.type == TCL_TOKEN_EXPAND_WORD) {
      *problem = fmt::format("\"{}\": {{*}} is not allowed in a settings file", excerpt(word.start, word.size));
      return false;
    }
    std::string value;
    for (int c = 1; c <= word.numComponents; ++c) {
      const Tcl_Token& part = tok[c];
      if (part.type == TCL_TOKEN_TEXT) {
        value.append(part.start, size_t(part.size));
      } else if (part.type == TCL_TOKEN_BS) {
        char buffer[TCL_UTF_MAX + 4];
        // The buffer is not NUL-terminated; the returned byte count says how much of it to append.
        int n = Tcl_UtfBackslash(part.start, nullptr, buffer);
        value.append(buffer, size_t(n));
      } else {
        *problem = fmt::format("\"{}\" asks for substitution, which a settings file does not do "
                               "(put the word in braces to keep it literal)",
                               excerpt(part.start, part.size));
        return false;
      }
    }
    words->push_back(std::move(value));
    // Past the word and its components: a word of text, backslash sequence and text takes 4
    // tokens.
    tok += 1 + word.numComponents;
  }
  return true;
}

}  // namespace

// Replaces the whole store with the file's assignments. They gather in a store of their own, moved
// over this one at the end, so a failure at any command leaves the present assignments as they
// were.
bool ZHD_ASSIGNMENT_STORE::read_settings_text(std::string_view text, const std::string& file, std::string* error)
{
  const char* begin = text.data();
  const char* end = begin + text.size();
  auto fail_at = [&](const char* at, const std::string& problem) {
    at = std::clamp(at, begin, end);
    long line = 1 + std::count(begin, at, '\n');
    if (error) *error = fmt::format("settings file '{}' line {}: {}", file, line, problem);
    return false;
  };
  // The parser takes the length as an int, so this must come before the cast in the loop.
  if (text.size() > size_t(INT_MAX)) return fail_at(begin, "the file is too large");
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return fail_at(begin + nul, "unexpected NUL byte (not a text file)");

  zhd_ensure_tcl_ready();
  ZHD_ASSIGNMENT_STORE result;
  const char* p = begin;
  while (p < end) {
    Tcl_Parse parse;
    if (Tcl_ParseCommand(nullptr, p, int(end - p), 0, &parse) != TCL_OK) {
      // A position outside the text left to parse falls back to its start.
      const char* at = (parse.term >= p && parse.term <= end) ? parse.term : p;
      std::string why = parse_error_text(parse.errorType);
      Tcl_FreeParse(&parse);
      return fail_at(at, why);
    }
    // Both pointers point into the text, not into the parse, and so outlive Tcl_FreeParse; the
    // words are copies for the same reason. commandStart lies after leading blanks and comments,
    // so errors name the command's own line.
    const char* next = parse.commandStart + parse.commandSize;
    const char* command_start = parse.commandStart;
    std::vector<std::string> words;
    std::string problem;
    bool literal = literal_words(parse, &words, &problem);
    Tcl_FreeParse(&parse);
    if (!literal) return fail_at(command_start, problem);
    // Blank stretches and trailing comments parse as a command of no words and are passed over.
    if (!words.empty()) {
      if (!zhd_is_assignment_command(words[0]))
        return fail_at(command_start, fmt::format("unknown command \"{}\" (a settings file holds "
                                                  "set_global_assignment, set_instance_assignment and "
                                                  "set_location_assignment lines)",
                                                  excerpt(words[0].data(), int(words[0].size()))));
      ZHD_ASSIGNMENT_COMMAND command;
      if (!zhd_parse_assignment_command(words, &command, &problem))
        return fail_at(command_start, fmt::format("{}: {}", words[0], problem));
      ZHD_ASSIGNMENT& a = command.assignment;
      // These values add up over the file instead of the last one winning: "a=1" and then "b=2"
      // store "a=1;b=2", and an empty value keeps what was there.
      if (!command.remove && a.kind == ZHD_ASSIGNMENT_KIND::GLOBAL && a.name == ZHD_INI_VARS) {
        std::string before = result.get_global(ZHD_INI_VARS).value_or("");
        if (!before.empty() && !a.value.empty()) a.value = before + ";" + a.value;
        else if (a.value.empty()) a.value = before;
      }
      result.apply(command);
    }
    // A command that consumed nothing would repeat forever.
    if (next <= p) break;
    p = next;
  }
  *this = std::move(result);
  return true;
}
