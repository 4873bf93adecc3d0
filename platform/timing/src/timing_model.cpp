// Delay model settings, clock constraints and corner scaling.
#include "timing/timing_model.h"

#include <fmt/format.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "cfg/cfg.h"

namespace {

constexpr int32_t MAX_DELAY = 1000000;  // 1 us: far beyond any cell or hop

// Both TIMING_DELAY_MODEL::check() and from_ini() loop over this table, so a new setting needs one
// row here to be read and range checked. Each row ties an ini key to a member pointer and an
// inclusive range. The default period and the two corner percentages start at 1, which keeps zero
// out of them.
const TIMING_INI_KEY KEYS[] = {
    {"timing_lut_delay_base_ps", &TIMING_DELAY_MODEL::lut_base_ps, 0, MAX_DELAY},
    {"timing_lut_delay_step_ps", &TIMING_DELAY_MODEL::lut_step_ps, 0, MAX_DELAY},
    {"timing_lut_carry_delay_ps", &TIMING_DELAY_MODEL::lut_carry_ps, 0, MAX_DELAY},
    {"timing_reg_clk_to_q_ps", &TIMING_DELAY_MODEL::reg_clk_to_q_ps, 0, MAX_DELAY},
    {"timing_reg_setup_ps", &TIMING_DELAY_MODEL::reg_setup_ps, 0, MAX_DELAY},
    {"timing_reg_hold_ps", &TIMING_DELAY_MODEL::reg_hold_ps, 0, MAX_DELAY},
    {"timing_reg_tbff_borrow_ps", &TIMING_DELAY_MODEL::reg_tbff_borrow_ps, 0, MAX_DELAY},
    {"timing_io_buffer_delay_ps", &TIMING_DELAY_MODEL::io_buffer_ps, 0, MAX_DELAY},
    {"timing_io_delay_chain_step_ps", &TIMING_DELAY_MODEL::io_delay_chain_step_ps, 0, MAX_DELAY},
    {"timing_clock_buffer_delay_ps", &TIMING_DELAY_MODEL::clock_buffer_ps, 0, MAX_DELAY},
    {"timing_rowclock_delay_step_ps", &TIMING_DELAY_MODEL::rowclock_delay_step_ps, 0, MAX_DELAY},
    {"timing_ram_clk_to_out_ps", &TIMING_DELAY_MODEL::ram_clk_to_out_ps, 0, MAX_DELAY},
    {"timing_ram_setup_ps", &TIMING_DELAY_MODEL::ram_setup_ps, 0, MAX_DELAY},
    {"timing_ram_hold_ps", &TIMING_DELAY_MODEL::ram_hold_ps, 0, MAX_DELAY},
    {"timing_mac_clk_to_out_ps", &TIMING_DELAY_MODEL::mac_clk_to_out_ps, 0, MAX_DELAY},
    {"timing_mac_setup_ps", &TIMING_DELAY_MODEL::mac_setup_ps, 0, MAX_DELAY},
    {"timing_mac_hold_ps", &TIMING_DELAY_MODEL::mac_hold_ps, 0, MAX_DELAY},
    {"timing_min_delay_percent", &TIMING_DELAY_MODEL::min_percent, 0, 100},
    {"timing_unplaced_delay_ps", &TIMING_DELAY_MODEL::unplaced_penalty_ps, 0, MAX_DELAY},
    {"timing_default_clock_period_ps", &TIMING_DELAY_MODEL::default_period_ps, 1, 1000000000},
    {"timing_slow_corner_percent", &TIMING_DELAY_MODEL::slow_corner_percent, 1, 1000},
    {"timing_fast_corner_percent", &TIMING_DELAY_MODEL::fast_corner_percent, 1, 1000},
};
constexpr int KEY_COUNT = int(sizeof(KEYS) / sizeof(KEYS[0]));

// Whole-number text (optional sign, digits only).
bool parse_int(const std::string& text, int64_t* out)
{
  // Twelve characters at most keep the value far inside int64_t, so strtoll cannot overflow and
  // errno needs no look. Text such as 999999999999 still passes here although it exceeds int32_t,
  // which is why the result is 64 bits wide and the caller checks the range.
  if (text.empty() || text.size() > 12) return false;
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // A lone sign has no digits; without this test it would pass the digit loop and read as 0.
  if (i == text.size()) return false;
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  *out = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

// The array has static storage, so the caller must not free it. A null count is allowed.
const TIMING_INI_KEY* timing_ini_keys(int* count)
{
  if (count) *count = KEY_COUNT;
  return KEYS;
}

// Reports the first field out of range in table order; an empty string means that every field in
// the table is within its limits.
std::string TIMING_DELAY_MODEL::check() const
{
  for (const TIMING_INI_KEY& k : KEYS) {
    int32_t v = this->*(k.field);
    if (v < k.min_value || v > k.max_value)
      return fmt::format("{} is {}; it must be between {} and {}", k.key, v, k.min_value, k.max_value);
  }
  return "";
}

// All or nothing: a key that is not set keeps the default of its field, but one bad value discards
// everything read so far and yields a default model. Since the error text is cleared on entry, an
// empty text afterwards means success.
TIMING_DELAY_MODEL TIMING_DELAY_MODEL::from_ini(std::string* error)
{
  TIMING_DELAY_MODEL m;
  if (error) error->clear();
  for (const TIMING_INI_KEY& k : KEYS) {
    if (!cfg_is_set(k.key)) continue;
    std::string text = cfg_get_value(k.key);
    int64_t v = 0;
    // The range is tested on the 64-bit value, before the narrowing cast below, so a large number
    // is rejected and not wrapped into the range.
    if (!parse_int(text, &v) || v < k.min_value || v > k.max_value) {
      if (error)
        *error = fmt::format("ini setting {}={} is not a whole number between {} and {}", k.key, text, k.min_value,
                             k.max_value);
      return TIMING_DELAY_MODEL();
    }
    m.*(k.field) = int32_t(v);
  }
  return m;
}

// Returns the first problem found, or an empty string. The period is tested before the uncertainty
// because the uncertainty is measured against it: a period of 1000 ps allows an uncertainty from 0
// to 999 ps.
std::string timing_check_constraints(const TIMING_CONSTRAINTS& c)
{
  for (const auto& [name, clock] : c.clocks) {
    if (name.empty()) return "a clock constraint has an empty name";
    if (clock.period_ps <= 0) return fmt::format("clock '{}' has period {} ps; the period must be positive", name, clock.period_ps);
    if (clock.uncertainty_ps && (*clock.uncertainty_ps < 0 || *clock.uncertainty_ps >= clock.period_ps))
      return fmt::format("clock '{}' has uncertainty {} ps; it must be at least 0 and below the period ({} ps)", name,
                         *clock.uncertainty_ps, clock.period_ps);
  }
  if (c.default_period_ps && *c.default_period_ps <= 0)
    return fmt::format("the default clock period is {} ps; it must be positive", *c.default_period_ps);
  return "";
}

// Takes a percentage of a value, rounds halves away from zero and clamps where the result would
// not fit. For example, 150 at 33 percent is 4950 hundredths, plus 50 makes 5000, giving 50; -150
// gives -50.
int32_t timing_scale(int32_t value, int32_t percent)
{
  if (percent == 100) return value;
  int64_t v = int64_t(value) * percent;
  // Integer division cuts towards zero, so a negative value is negated, rounded and negated back
  // to mirror the positive case.
  v = v >= 0 ? (v + 50) / 100 : -((-v + 50) / 100);
  if (v > INT32_MAX) return INT32_MAX;
  // Scaling does not produce the two lowest int32_t values. At 100 percent the early return passes
  // the input on as it is, whatever it is.
  if (v < INT32_MIN + 2) return INT32_MIN + 2;
  return int32_t(v);
}

namespace {

// The words of an SDC statement, cut at blanks; a braced word is taken as it
// is written inside. False when a brace is not closed.
bool sdc_words(const std::string& statement, std::vector<std::string>* out)
{
  // Words are appended and stay there on failure, which timing_parse_node_delay uses to see the
  // command name of a statement with an unclosed brace.
  std::vector<std::string>& words = *out;
  for (size_t i = 0; i < statement.size();) {
    if (statement[i] == ' ' || statement[i] == '\t') {
      ++i;
      continue;
    }
    // A brace counts only at the start of a word and does not nest: the first closing brace ends
    // it. So {a b}c gives "a b" and "c", and {} gives an empty word.
    if (statement[i] == '{') {
      const size_t close = statement.find('}', i + 1);
      if (close == std::string::npos) return false;
      words.push_back(statement.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    size_t end = i;
    while (end < statement.size() && statement[end] != ' ' && statement[end] != '\t') ++end;
    words.push_back(statement.substr(i, end - i));
    i = end;
  }
  return true;
}

}  // namespace

// False with an empty reason means the statement is another command; false with a reason means it
// is malformed. An unclosed brace is reported before the command name is looked at. The map is
// changed only on success.
bool timing_parse_edge_delay(const std::string& statement, std::map<std::string, TIMING_EDGE_DELAY>* delays,
                             std::string* why)
{
  if (why) why->clear();
  std::vector<std::string> words;
  if (!sdc_words(statement, &words)) {
    if (why) *why = "a brace is not closed";
    return false;
  }
  if (words.empty() || words[0] != "set_edge_delay") return false;
  auto fail = [why](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  bool max = false, min = false;
  std::string from, to;
  // Negative delays are refused below, so -1 can stand for "none read yet".
  long long value = -1;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "-max")
      max = true;
    else if (w == "-min")
      min = true;
    else if (w == "-maintain_existing_unateness" || w == "-immediate")
      continue;
    else if (w == "-from" || w == "-to") {
      // The next word is taken as the pin whatever it looks like, and a repeated option replaces
      // the earlier pin.
      if (i + 1 >= words.size()) return fail(w + " needs a pin");
      (w == "-from" ? from : to) = words[++i];
    } else if (w.size() > 2 && w.ends_with("ps") && value < 0) {
      // For 350ps this leaves "350". A second delay does not get here, because the value is no
      // longer negative, and ends as an unexpected word.
      const std::string digits = w.substr(0, w.size() - 2);
      char* end = nullptr;
      // strtoll sets errno on overflow but does not reset it, so an old error would otherwise be
      // taken for one of this number.
      errno = 0;
      const long long v = std::strtoll(digits.c_str(), &end, 10);
      if (digits.empty() || *end != '\0' || errno != 0 || v < 0 || v > INT32_MAX)
        return fail("the delay \"" + w + "\" is not a whole number of picoseconds that fits");
      value = v;
    } else {
      return fail("unexpected word \"" + w + "\"");
    }
  }
  if (value < 0) return fail("no delay (<n>ps) given");
  const std::string data = "|data*", combout = "|combout";
  // The suffix tests come first so that the size subtractions cannot wrap. With {u1|data*} and
  // {u1|combout} both prefixes are "u1", which becomes the map key; the last test refuses an empty
  // LUT name.
  if (!from.ends_with(data) || !to.ends_with(combout) ||
      from.substr(0, from.size() - data.size()) != to.substr(0, to.size() - combout.size()) || from == data)
    return fail("-from must be {<lut>|data*} and -to {<lut>|combout} of the same LUT");
  TIMING_EDGE_DELAY& d = (*delays)[from.substr(0, from.size() - data.size())];
  // Both limits are set when neither or both of the flags are given. With -max alone the stored
  // minimum stays, so two statements can set the limits of one LUT separately.
  if (max || !min) d.max_ps = int32_t(value);
  if (min || !max) d.min_ps = int32_t(value);
  return true;
}

// Uses the same return convention as timing_parse_edge_delay, except that an unclosed brace is
// reported only once the command name is recognised.
bool timing_parse_node_delay(const std::string& statement, TIMING_CONSTRAINTS* constraints, std::string* why)
{
  if (why) why->clear();
  std::vector<std::string> words;
  const bool read = sdc_words(statement, &words);
  if (words.empty() || (words[0] != "set_input_delay" && words[0] != "set_output_delay")) return false;
  auto fail = [why](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  if (!read) return fail("a brace is not closed");
  std::string clock, node;
  // Negative delays are valid here, so an optional marks "not given" where the edge parser uses
  // -1.
  std::optional<int32_t> value;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "-clock") {
      if (i + 1 >= words.size() || words[i + 1].empty()) return fail("-clock needs a clock name");
      clock = words[++i];
    } else if (w.size() > 2 && w.ends_with("ps") && !value) {
      const std::string digits = w.substr(0, w.size() - 2);
      char* end = nullptr;
      errno = 0;
      const long long v = std::strtoll(digits.c_str(), &end, 10);
      if (digits.empty() || *end != '\0' || errno != 0 || v < -(1 << 29) || v > (1 << 29))
        return fail("the delay \"" + w + "\" is not a whole number of picoseconds within +-2^29");
      value = int32_t(v);
    } else if (node.empty() && !w.empty() && w[0] != '-') {
      node = w;
    } else {
      return fail("unexpected word \"" + w + "\"");
    }
  }
  if (clock.empty()) return fail("no clock (-clock <name>) given");
  if (!value) return fail("no delay (<n>ps) given");
  // Words may come in any order, so completeness is judged after the loop. A later statement for
  // the same node and direction replaces the earlier clock and delay.
  if (node.empty()) return fail("no timing node given");
  (words[0] == "set_input_delay" ? constraints->input_delays : constraints->output_delays)[node] =
      TIMING_NODE_DELAY{clock, *value};
  return true;
}
