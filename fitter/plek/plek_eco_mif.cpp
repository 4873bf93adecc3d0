// The reader of memory-initialisation files (see plek_eco_mif.h).
#include "plek_eco_mif.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <sstream>

#include "plek_utils.h"

namespace {

// A word is held in one uint64_t, which sets the width limit. The depth limit of 1,048,576 words
// keeps the table that CONTENT BEGIN allocates to at most 8 MiB.
constexpr uint32_t k_max_width = 64;
constexpr uint32_t k_max_depth = 1u << 20;

std::string upper(std::string text)
{
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text)
{
  const size_t b = text.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  const size_t e = text.find_last_not_of(" \t\r");
  return text.substr(b, e - b + 1);
}

// The lookup ignores case. 0 stands for an unknown word, which the caller can test because no real
// radix is 0.
int radix_of(const std::string& word)
{
  static const std::map<std::string, int> radixes = {{"BIN", 2}, {"OCT", 8}, {"DEC", 10}, {"UNS", 10}, {"HEX", 16}};
  const auto it = radixes.find(upper(word));
  return it == radixes.end() ? 0 : it->second;
}

// A number in the radix; empty when a character is no digit or it overflows.
std::optional<uint64_t> number(const std::string& text, int radix)
{
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char ch : text) {
    const int c = std::toupper(static_cast<unsigned char>(ch));
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0 || d >= radix) return std::nullopt;
    // Tests before multiplying, so value * radix + d cannot wrap. In radix 16, sixteen F digits
    // still fit, and a seventeenth digit is refused here.
    if (value > (UINT64_MAX - uint64_t(d)) / uint64_t(radix)) return std::nullopt;
    value = value * uint64_t(radix) + uint64_t(d);
  }
  return value;
}

// The statements of the text (split at ';'), trimmed, each with the line of
// every character; comments removed. False when a % comment is not closed.
struct STATEMENT {
  std::string text;
  std::vector<int> lines;  // line of each character of text
  // A position past the end gives the last character's line. A blank statement has no lines and
  // gives 0, the line number that stands for the whole file.
  int line_at(size_t pos) const { return lines.empty() ? 0 : lines[std::min(pos, lines.size() - 1)]; }
  int line() const { return line_at(0); }
};
// Cuts the same blanks from both ends of the text and of its line list, so that lines[i] still
// belongs to text[i]. The two arguments must have equal length. Newlines need no trimming here
// because split_statements has already turned them into spaces.
STATEMENT make_statement(const std::string& raw, const std::vector<int>& lines)
{
  const size_t b = raw.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const size_t e = raw.find_last_not_of(" \t\r");
  return {raw.substr(b, e - b + 1), std::vector<int>(lines.begin() + long(b), lines.begin() + long(e) + 1)};
}
bool split_statements(const std::string& text, std::vector<STATEMENT>* out, PLEK_MIF_ERROR* error)
{
  int line = 1;
  std::string current;
  std::vector<int> lines;
  bool in_percent = false;
  int percent_line = 0;
  auto add = [&](char c) {
    current += c;
    lines.push_back(line);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Inside a % comment only the closing % and line ends count, so a ";" or "--" there has no
    // effect. Lines are still counted to keep later error positions right.
    if (in_percent) {
      if (c == '%') in_percent = false;
      if (c == '\n') ++line;
      continue;
    }
    if (c == '%') {
      in_percent = true;
      percent_line = line;
      continue;
    }
    // Stops just before the newline, so the next pass handles it as usual: it counts the line and
    // adds the separating space.
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
      continue;
    }
    if (c == '\n') {
      // The space keeps words on neighbouring lines apart, so CONTENT and BEGIN may stand on
      // separate lines. It is added before the count goes up and so belongs to the line it ends.
      add(' ');
      ++line;
      continue;
    }
    if (c == ';') {
      out->push_back(make_statement(current, lines));
      current.clear();
      lines.clear();
      continue;
    }
    add(c);
  }
  if (in_percent) {
    *error = {percent_line, "a % comment is not closed"};
    return false;
  }
  // Text after the last ";" is a statement too, so a final END needs no semicolon. Mere blanks or
  // line ends after it are dropped.
  if (!trim(current).empty()) out->push_back(make_statement(current, lines));
  return true;
}

}  // namespace

// Runs through the statements in three phases: settings until CONTENT BEGIN, then address lines,
// then nothing more after END. Everything is gathered in locals and handed to contents only at the
// end, so a failing file leaves contents as it was.
bool parse_mif_text(const std::string& text, PLEK_MIF_CONTENTS* contents, PLEK_MIF_ERROR* error)
{
  std::vector<STATEMENT> statements;
  if (!split_statements(text, &statements, error)) return false;
  uint32_t width = 0, depth = 0;
  int address_radix = 16, data_radix = 16;
  bool in_content = false, ended = false;
  std::vector<uint64_t> words;
  auto fail = [error](int line, std::string reason) {
    *error = {line, std::move(reason)};
    return false;
  };
  // Taken by copy because the CONTENT BEGIN branch replaces st with the remainder of the
  // statement.
  for (STATEMENT st : statements) {
    if (st.text.empty()) continue;
    if (ended) return fail(st.line(), "text after END");
    if (!in_content) {
      const std::string u = upper(st.text);
      // CONTENT BEGIN has no ";" of its own, so its statement also holds the first address line.
      if (u.rfind("CONTENT", 0) == 0) {
        std::istringstream words_in(u);
        std::string content, begin;
        words_in >> content >> begin;
        if (content != "CONTENT" || begin != "BEGIN") return fail(st.line(), "expected CONTENT BEGIN");
        if (width == 0 || depth == 0) return fail(st.line(), "WIDTH and DEPTH must come before CONTENT BEGIN");
        // The table is sized here, which is why both sizes must be known by now. Addresses that no
        // line sets keep this 0.
        words.assign(depth, 0);
        in_content = true;
        std::string rest;
        std::getline(words_in, rest);
        // Upper-casing keeps the length, so the size of rest also measures the tail of the
        // original text. From "CONTENT BEGIN 0 : FF" the last 7 characters remain and are trimmed
        // to "0 : FF". The line list is cut alike, so errors name the address line and not the
        // CONTENT line.
        st = make_statement(st.text.substr(st.text.size() - rest.size()),
                            std::vector<int>(st.lines.end() - long(rest.size()), st.lines.end()));
        if (st.text.empty()) continue;
      } else {
        const size_t eq = st.text.find('=');
        if (eq == std::string::npos) return fail(st.line(), safe_format("\"{}\" is no setting", st.text));
        const std::string key = upper(trim(st.text.substr(0, eq)));
        const std::string value = trim(st.text.substr(eq + 1));
        if (key == "WIDTH" || key == "DEPTH") {
          // Sizes are read as decimal whatever the radix settings say.
          const std::optional<uint64_t> n = number(value, 10);
          const uint64_t limit = key == "WIDTH" ? k_max_width : k_max_depth;
          if (!n || *n == 0 || *n > limit)
            return fail(st.line(), safe_format("{} must be a number from 1 to {}", key, limit));
          (key == "WIDTH" ? width : depth) = uint32_t(*n);
        } else if (key == "ADDRESS_RADIX" || key == "DATA_RADIX") {
          const int r = radix_of(value);
          if (!r) return fail(st.line(), safe_format("{} must be BIN, OCT, DEC, UNS or HEX", key));
          (key == "ADDRESS_RADIX" ? address_radix : data_radix) = r;
        } else {
          return fail(st.line(), safe_format("unknown setting \"{}\"", trim(st.text.substr(0, eq))));
        }
        continue;
      }
    }
    if (upper(st.text) == "END") {
      ended = true;
      continue;
    }
    const size_t colon = st.text.find(':');
    if (colon == std::string::npos) return fail(st.line(), "expected \"address : value\"");
    const std::string address_text = trim(st.text.substr(0, colon));
    uint64_t first = 0, last = 0;
    if (!address_text.empty() && address_text.front() == '[') {
      const size_t dots = address_text.find("..");
      if (address_text.back() != ']' || dots == std::string::npos) return fail(st.line(), "expected [first..last]");
      // For "[1..3]" dots is 2: the first number is the 1 character after "[", and the second
      // starts at 4 with length 6 - 2 - 3 = 1. An empty bound, as in "[..3]", is refused by
      // number().
      const std::optional<uint64_t> a = number(trim(address_text.substr(1, dots - 1)), address_radix);
      const std::optional<uint64_t> b =
          number(trim(address_text.substr(dots + 2, address_text.size() - dots - 3)), address_radix);
      if (!a || !b || *a > *b) return fail(st.line(), safe_format("bad address range \"{}\"", address_text));
      first = *a;
      last = *b;
    } else {
      const std::optional<uint64_t> a = number(address_text, address_radix);
      if (!a) return fail(st.line(), safe_format("bad address \"{}\"", address_text));
      first = last = *a;
    }
    std::istringstream values_in(st.text.substr(colon + 1));
    std::vector<uint64_t> values;
    for (std::string v; values_in >> v;) {
      const std::optional<uint64_t> n = number(v, data_radix);
      // Shifting a 64-bit value by 64 is undefined, so width 64 skips the test; every parsed value
      // fits there anyway. With width 8, 1FF >> 8 is 1 and is refused.
      if (!n || (width < 64 && (*n >> width) != 0))
        return fail(st.line(), safe_format("\"{}\" is no {}-bit value", v, width));
      values.push_back(*n);
    }
    if (values.empty()) return fail(st.line(), "no value");
    // Several values after a single address fill consecutive words: "4 : 01 02 03" makes last 4 +
    // 3 - 1 = 6.
    if (first == last && values.size() > 1) last = first + values.size() - 1;
    if (last >= depth) return fail(st.line(), safe_format("address {} is beyond the depth {}", last, depth));
    // A range longer than its value list repeats the list: "[0..4] : 0A 0B" stores 0A 0B 0A 0B 0A.
    // Values beyond the end of a range are not used. A later statement overwrites an earlier one
    // at the same address.
    for (uint64_t a = first; a <= last; ++a) words[size_t(a)] = values[size_t(a - first) % values.size()];
  }
  // END is recognised only after CONTENT BEGIN, so this case is tested first to give the more
  // exact reason.
  if (!in_content) return fail(0, "no CONTENT BEGIN");
  if (!ended) return fail(0, "no END");
  contents->width = width;
  contents->depth = depth;
  contents->words = std::move(words);
  return true;
}
