// ZTL_REGEXP: a regular expression in the ECMAScript-like Perl dialect.
// A bad pattern never throws: the object is invalid and error() tells why.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ZTL_REGEXP {
public:
  // `ignore_case` true matches letters regardless of case.
  ZTL_REGEXP(std::string_view pattern, bool ignore_case = false);
  ~ZTL_REGEXP();
  ZTL_REGEXP(ZTL_REGEXP&&) noexcept;
  ZTL_REGEXP& operator=(ZTL_REGEXP&&) noexcept;

  bool is_valid() const { return m_error.empty(); }
  const std::string& error() const { return m_error; }

  // Searches text[start, end) (end -1 = to the end of the text) for the first
  // match anywhere. Returns 1 + the number of groups on a match, 0 when there
  // is none, -1 when the pattern is invalid or the search failed.
  int match(std::string_view text, int start = 0, int end = -1);
  // Group i of the last successful match (0 = whole match); "" when unmatched.
  std::string group(size_t i) const;
  // Number of groups of the pattern, group 0 not counted.
  size_t groups() const;
  // Whether the whole text matches.
  bool exact_match_exists(std::string_view text) const;

private:
  struct IMPL;
  std::unique_ptr<IMPL> m_impl;
  std::string m_error;
  std::vector<std::string> m_groups;
};
