// A table of a configuration struct's tunables (key, type, range) that drives
// reading them from the settings store, set() by key, check() and the key
// listing. The placer's and the router's configurations use it.
#pragma once

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cfg/cfg.h"

// One key of a configuration, as listed: type "int", "double" or "bool", the
// default as text, the range as "[1, 100000]", "(0, 1]" or "on/off".
struct CFG_FIELD_KEY {
  std::string key;
  std::string type;
  std::string default_text;
  std::string range;
};

template <class CONFIG>
class CFG_FIELDS {
public:
  enum class KIND { INT, DOUBLE, BOOL };
  struct FIELD {
    const char* key;
    KIND kind;
    int CONFIG::*int_member = nullptr;
    double CONFIG::*double_member = nullptr;
    bool CONFIG::*bool_member = nullptr;
    double lo = 0;
    double hi = 1;
    bool lo_open = false;  // the lower bound itself is not allowed
  };
  static FIELD int_field(const char* key, int CONFIG::*m, double lo, double hi)
  {
    return {key, KIND::INT, m, nullptr, nullptr, lo, hi, false};
  }
  static FIELD double_field(const char* key, double CONFIG::*m, double lo, double hi, bool lo_open = false)
  {
    return {key, KIND::DOUBLE, nullptr, m, nullptr, lo, hi, lo_open};
  }
  static FIELD bool_field(const char* key, bool CONFIG::*m) { return {key, KIND::BOOL, nullptr, nullptr, m, 0, 1, false}; }

  // `owner` names the configuration in messages ("placer", "router").
  CFG_FIELDS(std::vector<FIELD> fields, const char* owner) : m_fields(std::move(fields)), m_owner(owner) {}

  const FIELD* find(std::string_view key) const
  {
    for (const FIELD& f : m_fields)
      if (key == f.key) return &f;
    return nullptr;
  }

  // Every numeric value outside its range, as a message.
  std::vector<std::string> check(const CONFIG& c) const
  {
    std::vector<std::string> out;
    for (const FIELD& f : m_fields) {
      if (f.kind == KIND::BOOL) continue;
      const double v = f.kind == KIND::INT ? double(c.*f.int_member) : c.*f.double_member;
      if (!in_range(f, v))
        out.push_back(fmt::format("{} setting {} = {} lies outside {}", m_owner, f.key, value_text(c, f), range_text(f)));
    }
    return out;
  }

  // Sets one key from text; false, with the reason, for an unknown key or a bad value.
  bool set(CONFIG& c, std::string_view key, std::string_view value, std::string* error) const
  {
    const FIELD* f = find(key);
    if (!f) {
      if (error) *error = fmt::format("unknown {} setting \"{}\"", m_owner, key);
      return false;
    }
    double v = 0;
    if (!parse_value(*f, value, &v)) {
      if (error) *error = bad_text(*f, value);
      return false;
    }
    store(c, *f, v);
    return true;
  }

  // The keys set in the settings store, over the defaults; a bad value keeps
  // the default and is reported in `problems`.
  CONFIG from_settings(std::vector<std::string>* problems) const
  {
    CONFIG c;
    for (const FIELD& f : m_fields) {
      std::optional<std::string> text = cfg_find(f.key);
      if (!text) continue;
      double v = 0;
      if (!parse_value(f, *text, &v)) {
        if (problems) problems->push_back(fmt::format("{}; the {} uses its default", bad_text(f, *text), m_owner));
        continue;
      }
      store(c, f, v);
    }
    return c;
  }

  std::vector<CFG_FIELD_KEY> keys() const
  {
    std::vector<CFG_FIELD_KEY> out;
    const CONFIG defaults;
    for (const FIELD& f : m_fields)
      out.push_back({f.key, f.kind == KIND::INT ? "int" : f.kind == KIND::DOUBLE ? "double" : "bool",
                     value_text(defaults, f), range_text(f)});
    return out;
  }

  // The value of `key` as text; empty for an unknown key.
  std::string value_text(const CONFIG& c, std::string_view key) const
  {
    const FIELD* f = find(key);
    return f ? value_text(c, *f) : std::string();
  }

private:
  static std::string number_text(double v)
  {
    if (v == std::floor(v) && std::fabs(v) < 1.0e15) return fmt::format("{}", int64_t(v));
    return fmt::format("{}", v);
  }
  static std::string range_text(const FIELD& f)
  {
    if (f.kind == KIND::BOOL) return "on/off";
    return fmt::format("{}{}, {}]", f.lo_open ? "(" : "[", number_text(f.lo), number_text(f.hi));
  }
  static bool in_range(const FIELD& f, double v)
  {
    if (!std::isfinite(v)) return false;
    if (f.lo_open ? v <= f.lo : v < f.lo) return false;
    return v <= f.hi;
  }
  static std::string value_text(const CONFIG& c, const FIELD& f)
  {
    switch (f.kind) {
      case KIND::INT: return fmt::format("{}", c.*f.int_member);
      case KIND::DOUBLE: return number_text(c.*f.double_member);
      case KIND::BOOL: return c.*f.bool_member ? "on" : "off";
    }
    return {};
  }
  static std::string trim(std::string_view t)
  {
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    return std::string(t);
  }
  // Parses a field's value text; false when it is not a valid value.
  static bool parse_value(const FIELD& f, std::string_view raw, double* out)
  {
    const std::string t = trim(raw);
    if (t.empty()) return false;
    if (f.kind == KIND::BOOL) {
      std::string l;
      for (char ch : t) l += char(std::tolower(static_cast<unsigned char>(ch)));
      if (l == "on" || l == "1" || l == "true" || l == "yes") *out = 1;
      else if (l == "off" || l == "0" || l == "false" || l == "no") *out = 0;
      else return false;
      return true;
    }
    if (f.kind == KIND::INT) {
      long long v = 0;
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      if (ec != std::errc() || p != t.data() + t.size()) return false;
      *out = double(v);
      return in_range(f, *out);
    }
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (!end || *end != '\0') return false;
    *out = v;
    return in_range(f, v);
  }
  static void store(CONFIG& c, const FIELD& f, double v)
  {
    switch (f.kind) {
      case KIND::INT: c.*f.int_member = int(v); break;
      case KIND::DOUBLE: c.*f.double_member = v; break;
      case KIND::BOOL: c.*f.bool_member = v != 0; break;
    }
  }
  static std::string bad_text(const FIELD& f, std::string_view text)
  {
    if (f.kind == KIND::BOOL) return fmt::format("setting {} = \"{}\" is not on or off", f.key, text);
    return fmt::format("setting {} = \"{}\" is not {} in {}", f.key, text,
                       f.kind == KIND::INT ? "a whole number" : "a number", range_text(f));
  }

  std::vector<FIELD> m_fields;
  const char* m_owner;
};
