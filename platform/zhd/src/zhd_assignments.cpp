/*
 * Turns assignment commands into records, keeps them in an ordered store and writes them back as
 * settings text. Words pass through zhd_parse_assignment_command to a command that
 * ZHD_ASSIGNMENT_STORE::apply sets or removes; the typed set, get and remove calls build the same
 * records and meet in the same find, set and remove. The store holds a vector in insertion order
 * and an index from key to position, and the two must change together. Names are upper-cased on
 * the way in and on lookup, so their case does not matter. Clock periods are read out of the store
 * as picoseconds.
 */
#include "zhd/zhd_assignments.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "fio/fio.h"
#include "obik/obik.h"
#include "zhd/zhd_command_words.h"
#include "zhd_tcl.h"

namespace {

// These words are both recognised by the parser and written by zhd_assignment_line, so saved text
// uses the same commands that are read.
constexpr const char* k_global_command = "set_global_assignment";
constexpr const char* k_instance_command = "set_instance_assignment";
constexpr const char* k_location_command = "set_location_assignment";

// Identity of an assignment: kind, name and, except for globals, target and source. The value is
// left out, so setting the same key again replaces the value. The \x1f separators keep the fields
// apart: to "ab" with from "c" differs from to "a" with from "bc".
std::string key_of(const ZHD_ASSIGNMENT& a)
{
  std::string key;
  key += char('0' + int(a.kind));
  key += '\x1f';
  key += a.name;
  if (a.kind != ZHD_ASSIGNMENT_KIND::GLOBAL) {
    key += '\x1f';
    key += a.to;
    key += '\x1f';
    key += a.from;
  }
  return key;
}

// A value that starts with "-" is written after "--" so it cannot read as an option.
bool needs_option_end(const std::string& value) { return !value.empty() && value[0] == '-'; }

// Readies Tcl before each quote, so code that builds a line needs no set-up of its own.
std::string q(const std::string& word)
{
  zhd_ensure_tcl_ready();
  return obik_quote_word(word);
}

}  // namespace

// The cast to unsigned char matters: toupper is undefined for negative char values, which bytes
// above 127 can be.
std::string zhd_normal_assignment_name(std::string_view name)
{
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return out;
}

bool zhd_is_assignment_command(std::string_view word)
{
  return word == k_global_command || word == k_instance_command || word == k_location_command;
}

// Checks the words against the syntax of their command, then fills the record. On failure *out is
// untouched, because the record is built in a local and moved out only at the end; error may be
// null.
bool zhd_parse_assignment_command(const std::vector<std::string>& words, ZHD_ASSIGNMENT_COMMAND* out,
                                  std::string* error)
{
  if (words.empty() || !zhd_is_assignment_command(words[0])) {
    if (error) *error = fmt::format("not an assignment command: \"{}\"", words.empty() ? "" : words[0]);
    return false;
  }
  const std::string& command = words[0];
  ZHD_COMMAND_SYNTAX syntax;
  ZHD_ASSIGNMENT a;
  if (command == k_global_command) {
    a.kind = ZHD_ASSIGNMENT_KIND::GLOBAL;
    syntax.options = {{"-name", true}, {"-remove", false}};
    syntax.required_options = {"-name"};
    syntax.positionals = {"value"};
  } else if (command == k_instance_command) {
    a.kind = ZHD_ASSIGNMENT_KIND::INSTANCE;
    syntax.options = {{"-name", true}, {"-to", true}, {"-from", true}, {"-remove", false}};
    syntax.required_options = {"-name"};
    syntax.positionals = {"value"};
  } else {
    // The entry test leaves only the location command for this branch. It takes no -name, since a
    // location's name is fixed below, but it does need a target.
    a.kind = ZHD_ASSIGNMENT_KIND::LOCATION;
    syntax.options = {{"-to", true}, {"-remove", false}};
    syntax.required_options = {"-to"};
    syntax.positionals = {"location"};
  }
  ZHD_PARSED_WORDS parsed;
  if (!zhd_parse_command_words(std::vector<std::string>(words.begin() + 1, words.end()), syntax, &parsed, error))
    return false;
  bool remove = parsed.has("-remove");
  // The value is checked here and not listed as required in the syntax, because a -remove command
  // may leave it out. An empty value that was given, as in "", still counts as present.
  if (!remove && parsed.positionals.empty()) {
    if (error) *error = fmt::format("missing <{}>", syntax.positionals[0]);
    return false;
  }
  if (a.kind == ZHD_ASSIGNMENT_KIND::LOCATION) {
    a.name = ZHD_LOCATION;
    if (parsed.value("-to").empty()) {
      if (error) *error = "empty target after -to";
      return false;
    }
    if (!remove && parsed.positional(0).empty()) {
      if (error) *error = "empty location";
      return false;
    }
  } else {
    a.name = zhd_normal_assignment_name(parsed.value("-name"));
    if (a.name.empty()) {
      if (error) *error = "empty assignment name after -name";
      return false;
    }
  }
  // For a removal without a value this is expected to stay empty; removal goes by key and ignores
  // the value.
  a.value = parsed.positional(0);
  a.to = parsed.value("-to");
  a.from = parsed.value("-from");
  out->assignment = std::move(a);
  out->remove = remove;
  return true;
}

// Writes one command without a newline. Empty targets and sources are left out, and parsing the
// words again gives them back as empty.
std::string zhd_assignment_line(const ZHD_ASSIGNMENT& a)
{
  bool dashed = needs_option_end(a.value);
  std::string target;
  if (!a.to.empty()) target += " -to " + q(a.to);
  if (!a.from.empty()) target += " -from " + q(a.from);
  switch (a.kind) {
  case ZHD_ASSIGNMENT_KIND::GLOBAL:
    return fmt::format("{} -name {} {}{}", k_global_command, q(a.name), dashed ? "-- " : "", q(a.value));
  case ZHD_ASSIGNMENT_KIND::INSTANCE:
    // After "--" every word is positional, so -to and -from must come before it. A value "-fast"
    // for target u gives: -name N -to u -- -fast. Other values are written ahead of the target.
    if (dashed) return fmt::format("{} -name {}{} -- {}", k_instance_command, q(a.name), target, q(a.value));
    return fmt::format("{} -name {} {}{}", k_instance_command, q(a.name), q(a.value), target);
  case ZHD_ASSIGNMENT_KIND::LOCATION:
    if (dashed) return fmt::format("{}{} -- {}", k_location_command, target, q(a.value));
    return fmt::format("{} {}{}", k_location_command, q(a.value), target);
  }
  return {};
}

// ------------------------------------------------------------------ store

void ZHD_ASSIGNMENT_STORE::reindex()
{
  m_index.clear();
  for (size_t i = 0; i < m_assignments.size(); ++i) m_index[key_of(m_assignments[i])] = i;
}

std::optional<size_t> ZHD_ASSIGNMENT_STORE::find(const ZHD_ASSIGNMENT& key) const
{
  auto it = m_index.find(key_of(key));
  if (it == m_index.end()) return std::nullopt;
  return it->second;
}

// An existing key keeps its place in the order and only its value changes; a new key goes to the
// end.
void ZHD_ASSIGNMENT_STORE::set(ZHD_ASSIGNMENT assignment)
{
  if (auto at = find(assignment)) {
    m_assignments[*at].value = std::move(assignment.value);
    return;
  }
  // The index entry must be made before the push: the current size is the position the new element
  // will get, and the move afterwards empties the strings the key is built from.
  m_index[key_of(assignment)] = m_assignments.size();
  m_assignments.push_back(std::move(assignment));
}

bool ZHD_ASSIGNMENT_STORE::remove(const ZHD_ASSIGNMENT& key)
{
  auto at = find(key);
  if (!at) return false;
  m_assignments.erase(m_assignments.begin() + long(*at));
  reindex();
  return true;
}

void ZHD_ASSIGNMENT_STORE::clear()
{
  m_assignments.clear();
  m_index.clear();
}

void ZHD_ASSIGNMENT_STORE::apply(const ZHD_ASSIGNMENT_COMMAND& command)
{
  // Works on a copy and normalises the name again, so a command that was filled in by hand finds
  // the same key as a parsed one.
  ZHD_ASSIGNMENT a = command.assignment;
  if (a.kind != ZHD_ASSIGNMENT_KIND::LOCATION)
    a.name = zhd_normal_assignment_name(a.name);
  else
    a.name = ZHD_LOCATION;
  if (command.remove)
    remove(a);
  else
    set(std::move(a));
}

void ZHD_ASSIGNMENT_STORE::set_global(std::string_view name, std::string_view value)
{
  set({ZHD_ASSIGNMENT_KIND::GLOBAL, zhd_normal_assignment_name(name), std::string(value), {}, {}});
}

// The value in the key record stays empty, as key_of does not read it. Returns false when no such
// global is set.
bool ZHD_ASSIGNMENT_STORE::remove_global(std::string_view name)
{
  return remove({ZHD_ASSIGNMENT_KIND::GLOBAL, zhd_normal_assignment_name(name), {}, {}, {}});
}

// Removes globals by shell pattern and returns how many went. The pattern is upper-cased like the
// stored names, so "seed*" removes both SEED and SEED_2.
int ZHD_ASSIGNMENT_STORE::remove_globals_matching(std::string_view pattern)
{
  std::string p = zhd_normal_assignment_name(pattern);
  size_t before = m_assignments.size();
  std::erase_if(m_assignments, [&](const ZHD_ASSIGNMENT& a) {
    return a.kind == ZHD_ASSIGNMENT_KIND::GLOBAL && ::fnmatch(p.c_str(), a.name.c_str(), 0) == 0;
  });
  reindex();
  return int(before - m_assignments.size());
}

std::optional<std::string> ZHD_ASSIGNMENT_STORE::get_global(std::string_view name) const
{
  auto at = find({ZHD_ASSIGNMENT_KIND::GLOBAL, zhd_normal_assignment_name(name), {}, {}, {}});
  if (!at) return std::nullopt;
  return m_assignments[*at].value;
}

void ZHD_ASSIGNMENT_STORE::set_instance(std::string_view name, std::string_view value, std::string_view to,
                                        std::string_view from)
{
  set({ZHD_ASSIGNMENT_KIND::INSTANCE, zhd_normal_assignment_name(name), std::string(value), std::string(to),
       std::string(from)});
}

bool ZHD_ASSIGNMENT_STORE::remove_instance(std::string_view name, std::string_view to, std::string_view from)
{
  return remove({ZHD_ASSIGNMENT_KIND::INSTANCE, zhd_normal_assignment_name(name), {}, std::string(to),
                 std::string(from)});
}

// Needs an exact match of name, target and source; an assignment made with a source is not found
// by asking with an empty one. No value is nullopt, which differs from a stored empty value.
std::optional<std::string> ZHD_ASSIGNMENT_STORE::get_instance(std::string_view name, std::string_view to,
                                                              std::string_view from) const
{
  auto at = find({ZHD_ASSIGNMENT_KIND::INSTANCE, zhd_normal_assignment_name(name), {}, std::string(to),
                  std::string(from)});
  if (!at) return std::nullopt;
  return m_assignments[*at].value;
}

// Returns copies in stored order, whatever their target and source, so later changes to the store
// do not affect them.
std::vector<ZHD_ASSIGNMENT> ZHD_ASSIGNMENT_STORE::instance_assignments(std::string_view name) const
{
  std::string n = zhd_normal_assignment_name(name);
  std::vector<ZHD_ASSIGNMENT> out;
  for (const auto& a : m_assignments)
    if (a.kind == ZHD_ASSIGNMENT_KIND::INSTANCE && a.name == n) out.push_back(a);
  return out;
}

// The fixed name makes the target alone decide the key, so an atom has one location and a second
// call moves it.
void ZHD_ASSIGNMENT_STORE::set_location(std::string_view to, std::string_view location)
{
  set({ZHD_ASSIGNMENT_KIND::LOCATION, ZHD_LOCATION, std::string(location), std::string(to), {}});
}

bool ZHD_ASSIGNMENT_STORE::remove_location(std::string_view to)
{
  return remove({ZHD_ASSIGNMENT_KIND::LOCATION, ZHD_LOCATION, {}, std::string(to), {}});
}

std::optional<std::string> ZHD_ASSIGNMENT_STORE::get_location(std::string_view to) const
{
  auto at = find({ZHD_ASSIGNMENT_KIND::LOCATION, ZHD_LOCATION, {}, std::string(to), {}});
  if (!at) return std::nullopt;
  return m_assignments[*at].value;
}

// Writes the header as "# " lines, then globals, instances and locations. Order within a kind is
// kept, but kinds that were mixed in the store come out grouped.
std::string ZHD_ASSIGNMENT_STORE::to_settings_text(std::string_view header) const
{
  std::string out;
  size_t start = 0;
  while (start < header.size()) {
    size_t nl = header.find('\n', start);
    // A last line without a newline is taken to the end of the header; a header that ends in a
    // newline gets no extra empty comment line.
    if (nl == std::string_view::npos) nl = header.size();
    out += "# ";
    out += header.substr(start, nl - start);
    out += '\n';
    start = nl + 1;
  }
  for (ZHD_ASSIGNMENT_KIND kind : {ZHD_ASSIGNMENT_KIND::GLOBAL, ZHD_ASSIGNMENT_KIND::INSTANCE,
                                   ZHD_ASSIGNMENT_KIND::LOCATION}) {
    bool any = false;
    for (const auto& a : m_assignments) {
      if (a.kind != kind) continue;
      // One blank line goes before the first entry of a kind, unless nothing has been written yet;
      // kinds without entries leave no gap.
      if (!any && !out.empty()) out += '\n';
      any = true;
      out += zhd_assignment_line(a);
      out += '\n';
    }
  }
  return out;
}

// Reads a time with an optional unit, ps by default. "2.5 ns" loses its unit, then the space, and
// 2.5 * 1000 gives 2500; "10" gives 10. *ps is written only on success.
bool zhd_parse_time_ps(std::string_view text, double* ps, std::string* error)
{
  std::string t(text);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  double scale = 1.0;
  // Cuts the unit off t when it matches in either case. A text that is nothing but the unit is
  // left whole, so it fails as a number below.
  auto ends_with = [&](const char* unit) {
    size_t n = std::char_traits<char>::length(unit);
    if (t.size() <= n || zhd_normal_assignment_name(t.substr(t.size() - n)) != zhd_normal_assignment_name(unit))
      return false;
    t.resize(t.size() - n);
    return true;
  };
  if (ends_with("ns"))
    scale = 1000.0;
  else
    ends_with("ps");
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  char* end = nullptr;
  double value = t.empty() ? 0.0 : std::strtod(t.c_str(), &end);
  // The whole text must be consumed, so "5x" fails. strtod skips leading spaces by itself, hence
  // the separate test of the first character.
  bool number = !t.empty() && end && *end == '\0' && !std::isspace(static_cast<unsigned char>(t.front()));
  // strtod also accepts "inf" and "nan", which the finite test turns away; zero and negative times
  // are refused too.
  if (!number || !std::isfinite(value) || value <= 0.0) {
    if (error) *error = fmt::format("\"{}\" is not a time (a positive number of ps, or ns with the unit \"ns\")", text);
    return false;
  }
  *ps = value * scale;
  return true;
}

bool zhd_clocks(const ZHD_ASSIGNMENT_STORE& store, std::vector<ZHD_CLOCK>* clocks, std::string* error)
{
  // The list is cleared first and filled as it goes, so after a failure it holds the clocks read
  // before the bad one.
  clocks->clear();
  for (const ZHD_ASSIGNMENT& a : store.instance_assignments(ZHD_CLOCK_PERIOD)) {
    ZHD_CLOCK clock;
    clock.port = a.to;
    std::string why;
    if (!zhd_parse_time_ps(a.value, &clock.period_ps, &why)) {
      if (error) *error = fmt::format("{} of clock \"{}\": {}", ZHD_CLOCK_PERIOD, a.to, why);
      return false;
    }
    // The uncertainty belongs to a clock only when both its target and source equal those of the
    // period. Without one, the field keeps its initial value.
    if (auto u = store.get_instance(ZHD_CLOCK_UNCERTAINTY, a.to, a.from)) {
      if (!zhd_parse_time_ps(*u, &clock.uncertainty_ps, &why)) {
        if (error) *error = fmt::format("{} of clock \"{}\": {}", ZHD_CLOCK_UNCERTAINTY, a.to, why);
        return false;
      }
    }
    clocks->push_back(std::move(clock));
  }
  return true;
}

bool zhd_read_settings_file(const std::string& path, ZHD_ASSIGNMENT_STORE* store, std::string* error)
{
  std::string text;
  if (!fio_read_file(path, &text, error)) return false;
  return store->read_settings_text(text, path, error);
}

bool zhd_write_settings_file(const std::string& path, const ZHD_ASSIGNMENT_STORE& store, std::string_view header,
                             std::string* error)
{
  return fio_write_file_atomically(path, store.to_settings_text(header), error);
}
