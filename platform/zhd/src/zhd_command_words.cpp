/*
 * Splits the words after a command name into options and positional arguments, guided by a syntax
 * table the caller supplies. It makes one pass over the words and then checks that the required
 * ones came. Parsing stops at the first problem, and the output may then be partly filled.
 */
#include "zhd/zhd_command_words.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace {

// Accepts digits with at most one dot, such as "-3" or "-.5", so they pass as values. "-", "-."
// and "-1e3" are not numbers here.
bool is_negative_number(const std::string& w)
{
  if (w.size() < 2 || w[0] != '-') return false;
  bool digit = false, dot = false;
  for (size_t i = 1; i < w.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(w[i])))
      digit = true;
    else if (w[i] == '.' && !dot)
      dot = true;
    else
      return false;
  }
  return digit;
}

bool fail(std::string* error, std::string text)
{
  if (error) *error = std::move(text);
  return false;
}

}  // namespace

// Gives an empty string both for an absent option and for a flag; use has() to tell them apart.
std::string ZHD_PARSED_WORDS::value(const std::string& option) const
{
  auto it = options.find(option);
  return it == options.end() ? std::string() : it->second;
}

bool zhd_parse_command_words(const std::vector<std::string>& words, const ZHD_COMMAND_SYNTAX& syntax,
                             ZHD_PARSED_WORDS* out, std::string* error)
{
  *out = ZHD_PARSED_WORDS();
  bool options_ended = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Only the first "--" is dropped; a later one is an ordinary positional.
    if (!options_ended && w == "--") {
      options_ended = true;
      continue;
    }
    if (!options_ended && !w.empty() && w[0] == '-' && !is_negative_number(w)) {
      auto option = std::find_if(syntax.options.begin(), syntax.options.end(),
                               [&](const ZHD_OPTION_DEF& o) { return w == o.name; });
      if (option == syntax.options.end()) return fail(error, fmt::format("unknown option {}", w));
      if (out->has(w)) return fail(error, fmt::format("option {} given twice", w));
      if (option->takes_value) {
        if (i + 1 >= words.size()) return fail(error, fmt::format("option {} needs a value", w));
        // Takes the next word as it stands, even if it starts with "-", and steps over it.
        out->options[w] = words[++i];
      } else {
        out->options[w] = "";
      }
      continue;
    }
    if (out->positionals.size() >= syntax.positionals.size())
      return fail(error, fmt::format("unexpected argument \"{}\"", w));
    out->positionals.push_back(w);
  }
  for (const char* required : syntax.required_options)
    if (!out->has(required)) return fail(error, fmt::format("missing option {}", required));
  // Positionals fill from the left, so their count is the index of the first missing one.
  if (out->positionals.size() < syntax.required_positionals)
    return fail(error, fmt::format("missing <{}>", syntax.positionals[out->positionals.size()]));
  return true;
}
