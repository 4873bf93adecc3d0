/*
 * Runs Boost.Regex searches and keeps the matched groups as strings of its own. A pattern that
 * does not compile leaves its message in m_error instead of throwing, and the matching methods ask
 * is_valid() before they use the expression.
 */
#include "ztl/ztl_regexp.h"

#include <boost/regex.hpp>

struct ZTL_REGEXP::IMPL {
  boost::regex re;
};

ZTL_REGEXP::ZTL_REGEXP(std::string_view pattern, bool ignore_case) : m_impl(std::make_unique<IMPL>())
{
  try {
    boost::regex::flag_type flags = boost::regex::perl;
    if (ignore_case) flags |= boost::regex::icase;
    m_impl->re.assign(pattern.begin(), pattern.end(), flags);
  } catch (const std::exception& e) {
    m_error = e.what();
    if (m_error.empty()) m_error = "invalid regular expression";
  }
}

// These are defined here because IMPL must be a complete type where its owner destroys it.
ZTL_REGEXP::~ZTL_REGEXP() = default;
ZTL_REGEXP::ZTL_REGEXP(ZTL_REGEXP&&) noexcept = default;
ZTL_REGEXP& ZTL_REGEXP::operator=(ZTL_REGEXP&&) noexcept = default;

// Returns -1 for an invalid pattern or a search that threw, 0 for no match, else the number of
// groups with the whole match as group 0. So `(a)(b)?` on "a" returns 3, the last group being
// empty.
int ZTL_REGEXP::match(std::string_view text, int start, int end)
{
  m_groups.clear();
  if (!is_valid()) return -1;
  size_t b = start < 0 ? 0 : std::min(size_t(start), text.size());
  size_t e = (end < 0 || size_t(end) > text.size()) ? text.size() : size_t(end);
  if (e < b) return 0;
  try {
    boost::match_results<std::string_view::const_iterator> m;
    if (!boost::regex_search(text.begin() + b, text.begin() + e, m, m_impl->re)) return 0;
    // The match holds iterators into `text`; copies let group() work after the text is gone.
    for (size_t i = 0; i < m.size(); ++i) m_groups.push_back(m[i].matched ? m[i].str() : std::string());
    return int(m.size());
  } catch (const std::exception&) {
    // Too complex for the matcher's limits.
    return -1;
  }
}

std::string ZTL_REGEXP::group(size_t i) const { return i < m_groups.size() ? m_groups[i] : std::string(); }

size_t ZTL_REGEXP::groups() const { return is_valid() ? m_impl->re.mark_count() : 0; }

bool ZTL_REGEXP::exact_match_exists(std::string_view text) const
{
  if (!is_valid()) return false;
  try {
    return boost::regex_match(text.begin(), text.end(), m_impl->re);
  } catch (const std::exception&) {
    return false;
  }
}
