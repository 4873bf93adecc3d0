// The router's tunables: one table of keys, types and ranges drives the ini
// reader, set(), check() and the key listing.
#include <charconv>
#include <climits>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "cfg/cfg.h"
#include "skerry/skerry_config.h"

namespace {

enum class KIND { INT, DOUBLE, BOOL };

struct FIELD {
  const char* key;
  KIND kind;
  int SKERRY_CONFIG::*int_member;
  double SKERRY_CONFIG::*double_member;
  bool SKERRY_CONFIG::*bool_member;
  double lo;
  double hi;
  bool lo_open;  // the lower bound itself is not allowed
};

constexpr double BIG = 1.0e12;

FIELD int_field(const char* key, int SKERRY_CONFIG::*m, double lo, double hi)
{
  return {key, KIND::INT, m, nullptr, nullptr, lo, hi, false};
}
FIELD double_field(const char* key, double SKERRY_CONFIG::*m, double lo, double hi, bool lo_open = false)
{
  return {key, KIND::DOUBLE, nullptr, m, nullptr, lo, hi, lo_open};
}
FIELD bool_field(const char* key, bool SKERRY_CONFIG::*m) { return {key, KIND::BOOL, nullptr, nullptr, m, 0, 1, false}; }

const std::vector<FIELD>& fields()
{
  using C = SKERRY_CONFIG;
  static const std::vector<FIELD> table = {
      int_field("skerry_max_iterations", &C::max_iterations, 1, 100000),
      int_field("skerry_stall_iterations", &C::stall_iterations, 0, 100000),
      double_field("skerry_first_present_factor", &C::first_present_factor, 0, BIG),
      double_field("skerry_initial_present_factor", &C::initial_present_factor, 0, BIG),
      double_field("skerry_present_factor_growth", &C::present_factor_growth, 1, 1000),
      double_field("skerry_max_present_factor", &C::max_present_factor, 0, BIG),
      double_field("skerry_history_factor", &C::history_factor, 0, 1.0e6),
      bool_field("skerry_reroute_congested_only", &C::reroute_congested_only),
      bool_field("skerry_partial_rip_up", &C::partial_rip_up),
      double_field("skerry_base_cost", &C::base_cost, 0, 1.0e6, true),
      double_field("skerry_bend_cost", &C::bend_cost, 0, 1.0e6),
      double_field("skerry_delay_cost", &C::delay_cost, 0, 1.0e3),
      double_field("skerry_astar_factor", &C::astar_factor, 0, 100),
      double_field("skerry_criticality_exponent", &C::criticality_exponent, 0, 100, true),
      double_field("skerry_max_criticality", &C::max_criticality, 0, 1),
      double_field("skerry_budget_penalty", &C::budget_penalty, 0, 1.0e6),
      int_field("skerry_budget_retries", &C::budget_retries, 0, 100),
      int_field("skerry_bbox_margin", &C::bbox_margin, -1, 100000),
      int_field("skerry_max_heap_ops", &C::max_heap_ops, 0, double(INT_MAX)),
      bool_field("skerry_use_redundant_edges", &C::use_redundant_edges),
      bool_field("skerry_rip_up_kept_nets", &C::rip_up_kept_nets),
      double_field("skerry_rip_up_criticality_limit", &C::rip_up_criticality_limit, 0, 1),
      double_field("skerry_rip_up_cost", &C::rip_up_cost, 0, 1.0e6),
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

std::string value_text(const SKERRY_CONFIG& c, const FIELD& f)
{
  switch (f.kind) {
    case KIND::INT: return fmt::format("{}", c.*f.int_member);
    case KIND::DOUBLE: return number_text(c.*f.double_member);
    case KIND::BOOL: return c.*f.bool_member ? "on" : "off";
  }
  return {};
}

std::string bad_value(const FIELD& f, std::string_view text)
{
  return fmt::format("setting {} = \"{}\" is not {} in {}; the router uses its default", f.key, text,
                     f.kind == KIND::INT ? "a whole number" : "a number", range_text(f));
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

void store(SKERRY_CONFIG& c, const FIELD& f, double v)
{
  switch (f.kind) {
    case KIND::INT: c.*f.int_member = int(v); break;
    case KIND::DOUBLE: c.*f.double_member = v; break;
    case KIND::BOOL: c.*f.bool_member = v != 0; break;
  }
}

}  // namespace

std::vector<std::string> SKERRY_CONFIG::check() const
{
  std::vector<std::string> out;
  for (const FIELD& f : fields()) {
    if (f.kind == KIND::BOOL) continue;
    const double v = f.kind == KIND::INT ? double(this->*f.int_member) : this->*f.double_member;
    if (!in_range(f, v))
      out.push_back(fmt::format("router setting {} = {} lies outside {}", f.key, value_text(*this, f), range_text(f)));
  }
  return out;
}

bool SKERRY_CONFIG::set(std::string_view key, std::string_view value, std::string* error)
{
  const FIELD* f = find_field(key);
  if (!f) {
    if (error) *error = fmt::format("unknown router setting \"{}\"", key);
    return false;
  }
  double v = 0;
  if (!parse_value(*f, value, &v)) {
    if (error)
      *error = f->kind == KIND::BOOL
                   ? fmt::format("setting {} = \"{}\" is not on or off", f->key, value)
                   : fmt::format("setting {} = \"{}\" is not {} in {}", f->key, value,
                                 f->kind == KIND::INT ? "a whole number" : "a number", range_text(*f));
    return false;
  }
  store(*this, *f, v);
  return true;
}

SKERRY_CONFIG SKERRY_CONFIG::from_settings(std::vector<std::string>* problems)
{
  SKERRY_CONFIG c;
  for (const FIELD& f : fields()) {
    if (!cfg_is_set(f.key)) continue;
    switch (f.kind) {
      case KIND::BOOL: c.*f.bool_member = cfg_is_on(f.key, c.*f.bool_member); break;
      case KIND::INT: {
        // Unparsable text reads as the default; asking with two defaults tells.
        const int a = cfg_get_int_value(f.key, INT_MIN), b = cfg_get_int_value(f.key, INT_MAX);
        if (a != b || !in_range(f, double(a))) {
          if (problems) problems->push_back(bad_value(f, cfg_get_value(f.key)));
          break;
        }
        c.*f.int_member = a;
        break;
      }
      case KIND::DOUBLE: {
        const double v = cfg_get_double_value(f.key, std::numeric_limits<double>::quiet_NaN());
        if (!in_range(f, v)) {
          if (problems) problems->push_back(bad_value(f, cfg_get_value(f.key)));
          break;
        }
        c.*f.double_member = v;
        break;
      }
    }
  }
  return c;
}

const std::vector<SKERRY_CONFIG_KEY>& skerry_config_keys()
{
  static const std::vector<SKERRY_CONFIG_KEY> keys = [] {
    std::vector<SKERRY_CONFIG_KEY> out;
    const SKERRY_CONFIG defaults;
    for (const FIELD& f : fields())
      out.push_back({f.key, f.kind == KIND::INT ? "int" : f.kind == KIND::DOUBLE ? "double" : "bool",
                     value_text(defaults, f), range_text(f)});
    return out;
  }();
  return keys;
}

std::string skerry_config_value_text(const SKERRY_CONFIG& config, std::string_view key)
{
  const FIELD* f = find_field(key);
  return f ? value_text(config, *f) : std::string();
}
