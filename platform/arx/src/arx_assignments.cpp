/*
 * Translates assignment type codes to names and back, and implements the section tree that holds
 * assignments and their options. A section keeps its own assignments and its subsections behind
 * smart pointers, so the raw pointers handed out survive growth of the lists and die with the
 * entry they point to. Searches for assignments take a section's own entries first and then each
 * subsection's, in creation order.
 */
#include "arx/arx_assignments.h"

#include <charconv>
#include <fmt/format.h>

namespace {
struct NAMED_CODE {
  int code;
  const char* name;
};
constexpr NAMED_CODE CODES[] = {
    {ARX_ASGN_SDC_STATEMENT, "SDC_STATEMENT"},     {ARX_ASGN_DEVICE_FAMILY, "FAMILY"},
    {ARX_ASGN_LOCATION, "LOCATION"},               {ARX_ASGN_CLOCK_REGION, "CLOCK_REGION"},
    {ARX_ASGN_GLT_FILE, "GLT_FILE"},               {ARX_ASGN_REGION, "REGION"},
    {ARX_ASGN_PARTITION, "PARTITION"},             {ARX_ASGN_PARTITION_COLOUR, "PARTITION_COLOUR"},
    {ARX_ASGN_PARTITION_SETTING, "PARTITION_SETTING"}, {ARX_ASGN_ROOT_OPTION, "ROOT_OPTION"},
    {ARX_ASGN_DNC_CUT_COMMAND, "DNC_CUT_COMMAND"}, {ARX_ASGN_DNC_PARTITION, "DNC_PARTITION"},
    {ARX_ASGN_DNC_ID, "DNC_ID"},
};
}  // namespace

std::string arx_assignment_name(int type)
{
  for (const auto& c : CODES)
    if (c.code == type) return c.name;
  return fmt::format("ASSIGNMENT_{}", type);
}

int arx_assignment_code(std::string_view name)
{
  for (const auto& c : CODES)
    if (name == c.name) return c.code;
  // Reads back the fallback that arx_assignment_name writes, so "ASSIGNMENT_57" gives 57; 11 is
  // the length of the prefix. The whole rest must parse as an int: "ASSIGNMENT_5x", a bare
  // "ASSIGNMENT_" and an overflowing number fall through to -1.
  if (name.starts_with("ASSIGNMENT_")) {
    int v = 0;
    auto digits = name.substr(11);
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec == std::errc() && p == digits.data() + digits.size()) return v;
  }
  return -1;
}

const std::string& ARX_OPTION::get_string_value() const { return m_assignment->get_value_str(); }

long long ARX_OPTION::get_int_value(long long fallback) const
{
  const std::string& s = m_assignment->get_value_str();
  long long v = 0;
  // from_chars skips no blanks and takes no plus sign, so " 12", "+12" and "12ns" all give the
  // fallback, as does a number too large for long long.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return (ec == std::errc() && p == s.data() + s.size() && !s.empty()) ? v : fallback;
}

ARX_OPTION* ARX_ASSIGNMENT::create_option(ARX_INSTANCE_NAME* target)
{
  m_options.push_back(std::make_unique<ARX_OPTION>(this, target));
  return m_options.back().get();
}

ARX_SECTION* ARX_SECTION::find_section(int kind, std::string_view name) const
{
  for (const auto& s : m_sections)
    if (s->m_kind == kind && s->m_name == name) return s.get();
  return nullptr;
}

ARX_SECTION* ARX_SECTION::create_section(int kind, std::string_view name)
{
  // Kind and name together identify a subsection, and only direct children are compared.
  if (ARX_SECTION* s = find_section(kind, name)) return s;
  m_sections.push_back(std::make_unique<ARX_SECTION>(kind, std::string(name), this));
  return m_sections.back().get();
}

ARX_ASSIGNMENT* ARX_SECTION::create_assignment(const ARX_CREATE_ASGN_INFO& info)
{
  auto a = std::make_unique<ARX_ASSIGNMENT>();
  a->m_section = this;
  a->m_kind = info.kind;
  a->m_type = info.type;
  a->m_value = info.value;
  a->m_target = info.target;
  a->m_source = info.source;
  a->m_target_instance = info.has_target_instance ? info.target_instance : nullptr;
  m_assignments.push_back(std::move(a));
  return m_assignments.back().get();
}

bool ARX_SECTION::destroy_assignment(ARX_ASSIGNMENT* a)
{
  // The pointer is only compared, never followed. On a match the section's ownership ends here,
  // and the caller's pointer must not be used afterwards.
  for (auto it = m_assignments.begin(); it != m_assignments.end(); ++it)
    if (it->get() == a) {
      m_assignments.erase(it);
      return true;
    }
  for (auto& s : m_sections)
    if (s->destroy_assignment(a)) return true;
  return false;
}

std::vector<ARX_ASSIGNMENT*> ARX_SECTION::assignments() const
{
  std::vector<ARX_ASSIGNMENT*> out;
  for (const auto& a : m_assignments) out.push_back(a.get());
  return out;
}

std::vector<ARX_ASSIGNMENT*> ARX_SECTION::all_assignments() const
{
  std::vector<ARX_ASSIGNMENT*> out = assignments();
  for (const auto& s : m_sections) {
    auto sub = s->all_assignments();
    out.insert(out.end(), sub.begin(), sub.end());
  }
  return out;
}

std::vector<ARX_ASSIGNMENT*> ARX_SECTION::find_assignments(int type, std::string_view target) const
{
  std::vector<ARX_ASSIGNMENT*> out;
  // Covers the whole subtree; an empty target matches every assignment of the type.
  for (ARX_ASSIGNMENT* a : all_assignments())
    if (a->get_type() == type && (target.empty() || a->get_target_str() == target)) out.push_back(a);
  return out;
}
