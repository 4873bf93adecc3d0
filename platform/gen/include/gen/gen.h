// General utilities of the suite: host kind, profiling scopes, command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// True when the host process is the suite's graphical front end.
bool gen_get_is_qt();
// Switches the answer of gen_get_is_qt (hosts and tests).
void gen_set_is_qt(bool is_qt);

// The process's argument vector joined by blanks.
std::string gen_get_command_line();
void gen_set_command_line(int argc, const char* const* argv);

// A profiling scope: records its name, nesting depth and elapsed time.
class GEN_PROFILER {
public:
  GEN_PROFILER(const char* tag, const char* phase, const char* group = "ECO");
  ~GEN_PROFILER();
  GEN_PROFILER(const GEN_PROFILER&) = delete;
  GEN_PROFILER& operator=(const GEN_PROFILER&) = delete;

private:
  std::chrono::steady_clock::time_point m_start;
  size_t m_record;
};

struct GEN_PROFILE_RECORD {
  std::string tag;
  std::string phase;
  std::string group;
  int depth = 0;
  double seconds = -1.0;  // negative while the scope is open
};

// Profiling records of this process, in opening order.
const std::vector<GEN_PROFILE_RECORD>& gen_profile_records();
void gen_clear_profile_records();
// Number of profiling scopes open right now.
int gen_open_profile_scopes();

// Rewrites a wildcard pattern in place into regular-expression syntax: "*"
// matches any run of characters, "?" any one character, "\" makes the next
// character literal, and every other character (brackets and "|" included,
// so bus names such as "q[3]" and hierarchy separators match themselves) is
// literal. The second argument is accepted and ignored.
void gen_wildcard_to_reg_expr(std::string& pattern, bool);

// A 64-bit value as text after `prefix`: radix selector 1 decimal (signed),
// 2 binary, 3 octal, 4 hexadecimal (lower case); the last three write the
// value's 64-bit pattern without leading zeros. Other selectors are decimal.
std::string big_64_to_string(int64_t value, const std::string& prefix, int radix_selector);

// Version of the suite: the version with its minor number ("1.0.0") and the
// build number ("1").
std::string ver_get_version_with_minor();
std::string ver_get_build_number_string();
