/*
 * Keeps settings as text in one process-wide map and converts them to switches or numbers only
 * when they are read. The setters and both bulk readers end in cfg_set_value, and the getters go
 * through cfg_find; both lower-case the key, so lookups ignore case. Text that does not parse as a
 * number falls back to the caller's default. Writing an empty text erases the key, which the
 * scoped restore relies on.
 */
#include "cfg/cfg.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>

namespace {

// Built on the first call, so settings can already be used during static initialisation of other
// source files.
std::map<std::string, std::string>& store()
{
  static std::map<std::string, std::string> s;
  return s;
}

std::string normal_key(std::string_view key)
{
  std::string k(key);
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return k;
}

std::string trim(std::string_view s)
{
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

bool text_is_on(std::string_view v)
{
  std::string t = normal_key(trim(v));
  return t == "on" || t == "1" || t == "true" || t == "yes";
}

// Applies one "key=value" or bare "key" entry.
void apply_entry(std::string_view entry)
{
  std::string e = trim(entry);
  if (e.empty()) return;
  auto eq = e.find('=');
  if (eq == std::string::npos)
    cfg_set_on(e);
  else {
    std::string key = trim(std::string_view(e).substr(0, eq));
    // Splits at the first '=', so "a=b=c" stores "b=c" under "a"; "a=" unsets the key and "=c" is
    // ignored.
    if (!key.empty()) cfg_set_value(key, trim(std::string_view(e).substr(eq + 1)));
  }
}

}  // namespace

std::optional<std::string> cfg_find(std::string_view key)
{
  auto it = store().find(normal_key(key));
  if (it == store().end()) return std::nullopt;
  return it->second;
}

bool cfg_is_set(std::string_view key) { return cfg_find(key).has_value(); }

bool cfg_is_on(std::string_view key) { return cfg_is_on(key, false); }

bool cfg_is_on(std::string_view key, bool default_value)
{
  auto v = cfg_find(key);
  return v ? text_is_on(*v) : default_value;
}

int cfg_get_int_value(std::string_view key, int default_value)
{
  auto v = cfg_find(key);
  if (!v) return default_value;
  std::string t = trim(*v);
  int out = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  // The whole text must be one int in range: "12x" or an overflow gives the default.
  if (ec != std::errc() || p != t.data() + t.size()) return default_value;
  return out;
}

double cfg_get_double_value(std::string_view key, double default_value)
{
  auto v = cfg_find(key);
  if (!v) return default_value;
  std::string t = trim(*v);
  // strtod would accept empty text as 0, stopping at its end at once.
  if (t.empty()) return default_value;
  char* end = nullptr;
  double d = std::strtod(t.c_str(), &end);
  return (end && *end == '\0') ? d : default_value;
}

std::string cfg_get_value(std::string_view key) { return cfg_find(key).value_or(std::string()); }

void cfg_set_on(std::string_view key) { cfg_set_value(key, "on"); }
void cfg_set_off(std::string_view key) { cfg_set_value(key, "off"); }

void cfg_set_value(std::string_view key, std::string_view value)
{
  if (value.empty())
    store().erase(normal_key(key));
  else
    store()[normal_key(key)] = std::string(value);
}

void cfg_set_int_value(std::string_view key, int value) { cfg_set_value(key, std::to_string(value)); }

void cfg_clear() { store().clear(); }

bool cfg_read_ini_file(const std::string& path, std::string* error)
{
  std::ifstream in(path);
  if (!in) {
    if (error) *error = "cannot open settings file " + path;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    // The cut applies inside values too: "a=1#2" stores "1".
    auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    apply_entry(line);
  }
  return true;
}

void cfg_apply_ini_vars(std::string_view text)
{
  size_t start = 0;
  // With "a=1;b" the passes start at 0 and 4, then 6 exceeds the size 5 and ends the loop. A
  // trailing ";" yields one empty entry, which apply_entry skips.
  while (start <= text.size()) {
    size_t semi = text.find(';', start);
    if (semi == std::string_view::npos) semi = text.size();
    apply_entry(text.substr(start, semi - start));
    start = semi + 1;
  }
}

// The old text is read in the initialiser list, before the body overwrites the key.
CFG_SCOPED_VALUE::CFG_SCOPED_VALUE(std::string_view key, std::string_view value)
    : m_key(key), m_old(cfg_find(key))
{
  cfg_set_value(key, value);
}

CFG_SCOPED_VALUE::~CFG_SCOPED_VALUE() { cfg_set_value(m_key, m_old.value_or(std::string())); }
