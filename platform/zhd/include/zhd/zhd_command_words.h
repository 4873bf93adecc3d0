// Option parsing for the project and assignment commands, shared by the
// shell's commands and the settings-file reader, so that a settings file
// reads exactly as the same commands typed into the shell.
//
// Rules: an option is one of the command's option words, written in full;
// a valued option takes the next word whatever it looks like; "--" ends the
// options; a word that starts with "-" and is not an option is refused,
// except negative numbers, which are values.
#pragma once

#include <map>
#include <string>
#include <vector>

struct ZHD_OPTION_DEF {
  const char* name;  // "-name"
  bool takes_value;
};

struct ZHD_COMMAND_SYNTAX {
  std::vector<ZHD_OPTION_DEF> options;
  std::vector<const char*> positionals;  // names for messages, in order
  size_t required_positionals = 0;
  std::vector<const char*> required_options;
};

struct ZHD_PARSED_WORDS {
  std::map<std::string, std::string> options;  // "-overwrite" -> "" for switches
  std::vector<std::string> positionals;

  bool has(const std::string& option) const { return options.count(option) != 0; }
  std::string value(const std::string& option) const;
  std::string positional(size_t i) const { return i < positionals.size() ? positionals[i] : std::string(); }
};

// Parses `words` (without the command name). On failure returns false with
// the problem in `error` ("unknown option -x", "missing value", ...).
bool zhd_parse_command_words(const std::vector<std::string>& words, const ZHD_COMMAND_SYNTAX& syntax,
                             ZHD_PARSED_WORDS* out, std::string* error);
