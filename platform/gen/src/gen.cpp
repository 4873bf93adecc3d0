/*
 * Holds the process-wide front-end flag, command line and profiling records in one lazily built
 * state, and converts patterns and numbers to text. No lock guards that state, so concurrent use
 * needs outside ordering.
 */
#include "gen/gen.h"
#include <cstring>

namespace {

struct GEN_STATE {
  bool is_qt = false;
  std::string command_line;
  std::vector<GEN_PROFILE_RECORD> records;
  int depth = 0;
};

GEN_STATE& state()
{
  static GEN_STATE s;
  return s;
}

}  // namespace

bool gen_get_is_qt() { return state().is_qt; }
void gen_set_is_qt(bool is_qt) { state().is_qt = is_qt; }

std::string gen_get_command_line() { return state().command_line; }

void gen_set_command_line(int argc, const char* const* argv)
{
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i) line += ' ';
    line += argv[i];
  }
  state().command_line = std::move(line);
}

// Keeps the record's index, not its address, because later scopes may make the vector reallocate.
// The outermost scope gets depth 0.
GEN_PROFILER::GEN_PROFILER(const char* tag, const char* phase, const char* group)
    : m_start(std::chrono::steady_clock::now()), m_record(state().records.size())
{
  state().records.push_back({tag ? tag : "", phase ? phase : "", group ? group : "", state().depth, -1.0});
  ++state().depth;
}

GEN_PROFILER::~GEN_PROFILER()
{
  --state().depth;
  // The records may have been cleared while this scope was open, leaving the index past the end.
  if (m_record < state().records.size())
    state().records[m_record].seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

const std::vector<GEN_PROFILE_RECORD>& gen_profile_records() { return state().records; }
void gen_clear_profile_records() { state().records.clear(); }
int gen_open_profile_scopes() { return state().depth; }

// For example, "q[3]*" becomes "q\[3\].*". A backslash at the very end has nothing to escape and
// stands for itself.
void gen_wildcard_to_reg_expr(std::string& pattern, bool)
{
  std::string out;
  out.reserve(pattern.size() * 2);
  auto literal = [&out](char c) {
    // strchr also finds the terminating null, so a null character must be excluded first.
    if (c != '\0' && std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
    out += c;
  };
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '*') {
      // A run of stars is one star: ".*.*" only makes the matcher work harder.
      if (out.size() < 2 || out.compare(out.size() - 2, 2, ".*") != 0 || (out.size() >= 3 && out[out.size() - 3] == '\\'))
        out += ".*";
    } else if (c == '?')
      out += '.';
    else if (c == '\\' && i + 1 < pattern.size())
      literal(pattern[++i]);
    else
      literal(c);
  }
  pattern = std::move(out);
}

// Each digit is cut from the low bits: 10 with selector 3 has mask 7, giving 2 and then 1, so
// "12".
std::string big_64_to_string(int64_t value, const std::string& prefix, int radix_selector)
{
  unsigned shift = 0;
  switch (radix_selector) {
    case 2: shift = 1; break;
    case 3: shift = 3; break;
    case 4: shift = 4; break;
    default: return prefix + std::to_string(value);
  }
  static constexpr char digits[] = "0123456789abcdef";
  // An unsigned copy shifts in zeros, so the loop ends for negative values too.
  uint64_t bits = uint64_t(value);
  const uint64_t mask = (uint64_t(1) << shift) - 1;
  std::string text;
  // The body runs once even for zero, which therefore prints as "0".
  do {
    text.insert(text.begin(), digits[bits & mask]);
    bits >>= shift;
  } while (bits != 0);
  return prefix + text;
}

std::string ver_get_version_with_minor() { return "1.0.0"; }
std::string ver_get_build_number_string() { return "1"; }
