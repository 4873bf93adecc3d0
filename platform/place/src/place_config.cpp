// The placer's tunables: one table of keys, types and ranges drives the ini
// reader, set(), check() and the key listing.
#include "place/place_config.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "cfg/cfg.h"

namespace {

enum class KIND { INT, DOUBLE, BOOL };

struct FIELD {
  const char* key;
  KIND kind;
  int PLACE_CONFIG::*int_member = nullptr;
  double PLACE_CONFIG::*double_member = nullptr;
  bool PLACE_CONFIG::*bool_member = nullptr;
  double lo = 0;
  double hi = 0;
  bool lo_open = false;  // the lower bound itself is not allowed
};

const std::vector<FIELD>& fields()
{
  using C = PLACE_CONFIG;
  static const std::vector<FIELD> table = {
      {"place_seed", KIND::INT, &C::seed, nullptr, nullptr, 0, double(INT_MAX)},
      {"place_effort", KIND::DOUBLE, nullptr, &C::effort, nullptr, 0, 1000, true},
      {"place_initial_temperature", KIND::DOUBLE, nullptr, &C::initial_temperature, nullptr, 0, 1.0e12},
      {"place_cooling", KIND::DOUBLE, nullptr, &C::cooling, nullptr, 0, 0.999},
      {"place_exit_temperature", KIND::DOUBLE, nullptr, &C::exit_temperature, nullptr, 0, 1, true},
      {"place_max_temperatures", KIND::INT, &C::max_temperatures, nullptr, nullptr, 1, 100000},
      {"place_timing_tradeoff", KIND::DOUBLE, nullptr, &C::timing_tradeoff, nullptr, 0, 1},
      {"place_criticality_exponent", KIND::DOUBLE, nullptr, &C::criticality_exponent, nullptr, 0, 20},
      {"place_pack_max_luts", KIND::INT, &C::pack_max_luts, nullptr, nullptr, 1, DEV_LAB::LUTS},
      {"place_pack_max_net_pins", KIND::INT, &C::pack_max_net_pins, nullptr, nullptr, 2, 1000000},
      {"place_pack_unrelated_luts", KIND::INT, &C::pack_unrelated_luts, nullptr, nullptr, 0, DEV_LAB::LUTS},
      {"place_incremental_radius", KIND::INT, &C::incremental_radius, nullptr, nullptr, 0, 100000},
  };
  return table;
}

const FIELD* find_field(std::string_view key)
{
  for (const FIELD& f : fields())
    if (key == f.key) return &f;
  return nullptr;
}

std::string number_text(double v)
{
  if (v == std::floor(v) && std::fabs(v) < 1.0e15) return fmt::format("{}", int64_t(v));
  return fmt::format("{}", v);
}

std::string range_text(const FIELD& f)
{
  if (f.kind == KIND::BOOL) return "on/off";
  return fmt::format("{}{}, {}]", f.lo_open ? "(" : "[", number_text(f.lo), number_text(f.hi));
}

bool in_range(const FIELD& f, double v)
{
  if (!std::isfinite(v)) return false;
  if (f.lo_open ? v <= f.lo : v < f.lo) return false;
  return v <= f.hi;
}

std::string value_text(const PLACE_CONFIG& c, const FIELD& f)
{
  switch (f.kind) {
    case KIND::INT: return fmt::format("{}", c.*f.int_member);
    case KIND::DOUBLE: return number_text(c.*f.double_member);
    case KIND::BOOL: return c.*f.bool_member ? "on" : "off";
  }
  return {};
}

std::string trim(std::string_view t)
{
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  return std::string(t);
}

// Parses a field's value text; false when it is not a valid value.
bool parse_value(const FIELD& f, std::string_view raw, double* out)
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

void store(PLACE_CONFIG& c, const FIELD& f, double v)
{
  switch (f.kind) {
    case KIND::INT: c.*f.int_member = int(v); break;
    case KIND::DOUBLE: c.*f.double_member = v; break;
    case KIND::BOOL: c.*f.bool_member = v != 0; break;
  }
}

std::string bad_text(const FIELD& f, std::string_view text)
{
  if (f.kind == KIND::BOOL) return fmt::format("setting {} = \"{}\" is not on or off", f.key, text);
  return fmt::format("setting {} = \"{}\" is not {} in {}", f.key, text,
                     f.kind == KIND::INT ? "a whole number" : "a number", range_text(f));
}

}  // namespace

std::vector<std::string> PLACE_CONFIG::check() const
{
  std::vector<std::string> out;
  for (const FIELD& f : fields()) {
    if (f.kind == KIND::BOOL) continue;
    const double v = f.kind == KIND::INT ? double(this->*f.int_member) : this->*f.double_member;
    if (!in_range(f, v))
      out.push_back(fmt::format("placer setting {} = {} lies outside {}", f.key, value_text(*this, f), range_text(f)));
  }
  return out;
}

bool PLACE_CONFIG::set(std::string_view key, std::string_view value, std::string* error)
{
  const FIELD* f = find_field(key);
  if (!f) {
    if (error) *error = fmt::format("unknown placer setting \"{}\"", key);
    return false;
  }
  double v = 0;
  if (!parse_value(*f, value, &v)) {
    if (error) *error = bad_text(*f, value);
    return false;
  }
  store(*this, *f, v);
  return true;
}

PLACE_CONFIG PLACE_CONFIG::from_settings(std::vector<std::string>* problems)
{
  PLACE_CONFIG c;
  for (const FIELD& f : fields()) {
    std::optional<std::string> text = cfg_find(f.key);
    if (!text) continue;
    double v = 0;
    if (!parse_value(f, *text, &v)) {
      if (problems) problems->push_back(bad_text(f, *text) + "; the placer uses its default");
      continue;
    }
    store(c, f, v);
  }
  return c;
}

const std::vector<PLACE_CONFIG_KEY>& place_config_keys()
{
  static const std::vector<PLACE_CONFIG_KEY> keys = [] {
    std::vector<PLACE_CONFIG_KEY> out;
    const PLACE_CONFIG defaults;
    for (const FIELD& f : fields())
      out.push_back({f.key, f.kind == KIND::INT ? "int" : f.kind == KIND::DOUBLE ? "double" : "bool",
                     value_text(defaults, f), range_text(f)});
    return out;
  }();
  return keys;
}

std::string place_config_value_text(const PLACE_CONFIG& config, std::string_view key)
{
  const FIELD* f = find_field(key);
  return f ? value_text(config, *f) : std::string();
}
