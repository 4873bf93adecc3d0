// The settings store: ini keys mapped to texts. A key that was never set is a
// state of its own, distinct from a key set to its default value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// A switch that is set reads as on for "on", "1", "true", "yes" (any case) and
// as off for anything else; an unset switch reads as the given default, or off.
bool cfg_is_on(std::string_view key);
bool cfg_is_on(std::string_view key, bool default_value);
int cfg_get_int_value(std::string_view key, int default_value);
double cfg_get_double_value(std::string_view key, double default_value);
// The stored text; "" when the key is unset.
std::string cfg_get_value(std::string_view key);

void cfg_set_on(std::string_view key);
void cfg_set_off(std::string_view key);
// Stores the text; the empty text returns the key to the unset state.
void cfg_set_value(std::string_view key, std::string_view value);
void cfg_set_int_value(std::string_view key, int value);

// Whether the key has been set (to any value).
bool cfg_is_set(std::string_view key);
std::optional<std::string> cfg_find(std::string_view key);
// Forgets every key (tests, new project).
void cfg_clear();

// Reads "key=value" lines (a bare "key" means on; "#" starts a comment).
// Returns false and leaves the store unchanged when the file cannot be read;
// `error` then holds the reason.
bool cfg_read_ini_file(const std::string& path, std::string* error = nullptr);
// Applies a ";"-separated list of "key=value" or bare "key" entries.
void cfg_apply_ini_vars(std::string_view text);

// Restores a key's previous text (or its unset state) when the scope ends.
class CFG_SCOPED_VALUE {
public:
  CFG_SCOPED_VALUE(std::string_view key, std::string_view value);
  ~CFG_SCOPED_VALUE();
  CFG_SCOPED_VALUE(const CFG_SCOPED_VALUE&) = delete;
  CFG_SCOPED_VALUE& operator=(const CFG_SCOPED_VALUE&) = delete;

private:
  std::string m_key;
  std::optional<std::string> m_old;
};
