// Divide-and-conquer compile: the partition id of a compile and the stage
// driver of `eco post_apl_partition_flow`.
#include "plek_eco_dnc.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <optional>

#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "obik/obik.h"
#include "plek_eco_dnc_begin.h"
#include "plek_eco_dnc_helpers.h"
#include "plek_eco_dnc_shell_loader.h"
#include "plek_eco_dnc_split.h"
#include "plek_eco_dnc_stages.h"
#include "plek_eco_stamp.h"
#include "plek_eco_tcl.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"

namespace {

std::string lower(std::string text)
{
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// The project's global assignment, or nothing.
std::optional<std::string> assignment(std::string_view name)
{
  std::string value;
  // An assignment with an empty value counts as not set, so callers can chain their fallbacks on
  // the optional alone.
  if (!zhd_get_global_assignment(name, &value) || value.empty()) return std::nullopt;
  return value;
}

}  // namespace

// ------------------------------------------------------------ partition id

std::string PLEK_DNC::dnc_cut_command_text() { return assignment("DNC_CUT_COMMAND").value_or(std::string()); }

// Strips the partition prefix and reads the number behind it: "DCP_12" and "dcp12" both give 12.
// Text after the number is tolerated here; dnc_id_text_problem is the strict check and has to run
// first where such a text must be refused.
int PLEK_DNC::dnc_id_from_text(const std::string& text, int fallback)
{
  std::string rest = lower(text);
  if (rest.starts_with("dcp_")) rest.erase(0, 4);
  if (rest.starts_with("dcp")) rest.erase(0, 3);
  if (rest.starts_with("largest")) {
    // "largest" carries no number: the setting tells the rest of the flow, and 1 is returned so
    // that the compile counts as a partition compile.
    cfg_set_on("dnc_svt_largest");
    return 1;
  }
  // A decimal number after blanks and a sign; what follows it is ignored.
  const std::optional<int> value = PLEK_DNC::dnc_leading_int(rest);
  if (!value) {
    PLEK_DEBUG("Invalid DNC_ID={}", rest);
    return fallback;
  }
  return *value;
}

// The first source that answers wins: a non-negative ini value, the project's DNC_ID, then a text
// left in the ini value. With none of these, a cut command alone gives 0, and otherwise the
// negative ini value is returned, which the dispatcher treats as nothing to do.
int PLEK_DNC::get_dnc_id()
{
  const int ini = cfg_get_int_value("dnc_id", -1);
  if (ini >= 0) return ini;
  // The DNC_ID text: the project's assignment, else a text `--set=DNC_ID=`
  // left in the ini value (which is no integer then).
  std::optional<std::string> text = assignment("DNC_ID");
  // Reading the value twice with different defaults shows whether it is an integer. A text gives
  // -1 and then -2, each the default, while a written -1 gives -1 both times.
  if (!text && cfg_is_set("dnc_id") && ini == -1 && cfg_get_int_value("dnc_id", -2) == -2)
    text = cfg_get_value("dnc_id");
  if (!text) return assignment("DNC_CUT_COMMAND") ? 0 : ini;
  return dnc_id_from_text(*text, ini);
}

// Returns an empty string when the id is usable or absent, else the message for the user. Stricter
// than dnc_id_from_text: "dcp_2x" is refused here, though the other would read it as 2.
std::string PLEK_DNC::dnc_id_text_problem()
{
  std::optional<std::string> text = assignment("DNC_ID");
  if (!text && cfg_is_set("dnc_id") && cfg_get_int_value("dnc_id", -2) == -2) text = cfg_get_value("dnc_id");
  if (!text) return {};
  std::string rest = lower(*text);
  // For a text of blanks only, the search gives npos, and the min turns that into "erase
  // everything".
  rest.erase(0, std::min(rest.find_first_not_of(" \t"), rest.size()));
  // When nothing but blanks is left, npos + 1 wraps to 0 and the erase clears the string.
  rest.erase(std::min(rest.find_last_not_of(" \t") + 1, rest.size()));
  if (rest.starts_with("dcp_"))
    rest.erase(0, 4);
  else if (rest.starts_with("dcp"))
    rest.erase(0, 3);
  if (rest.starts_with("largest")) return {};
  // The empty test is needed because all_of is true for an empty range; without it a bare "dcp_"
  // would pass.
  if (!rest.empty() && std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isdigit(c); }))
    return {};
  return safe_format(
      "DNC_ID '{}' names no partition: a partition compile takes the name of a partition of the split (dcp_1, "
      "dcp_2, ...: the targets of makefile.gmake), the shell compile no DNC_ID",
      *text);
}

// ------------------------------------------------------------ cut command

namespace {

std::string upper(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return text;
}

std::vector<std::string> split_any(const std::string& text, std::string_view delimiters)
{
  // Starts with one empty item, so the result holds one item more than there are delimiters:
  // "a,,b" gives "a", "" and "b", and an empty text gives one empty item.
  std::vector<std::string> out(1);
  for (char c : text) {
    if (delimiters.find(c) != std::string_view::npos)
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

// A run of decimal digits as a 32-bit integer; nullopt (with `why`) when it
// does not fit.
std::optional<int> read_number(std::string_view digits, const std::string& command, std::string* why)
{
  int64_t v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    // Tested after each digit, so the 64-bit value cannot overflow however long the run is.
    // "2147483647" fits, "2147483648" is refused. The caller must have made sure that there are
    // only digits.
    if (v > INT32_MAX) {
      *why = safe_format("the number {} in the cut command '{}' does not fit a 32-bit integer", digits, command);
      return std::nullopt;
    }
  }
  return int(v);
}

// Matches "<prefix><digits>" or, with `second`, "<prefix><digits>X<digits>"
// against the whole text; the numbers, or nothing.
std::optional<std::pair<std::string_view, std::string_view>> match_form(std::string_view text, std::string_view prefix,
                                                                        bool second)
{
  // The returned views point into the caller's text, which must outlive them and stay unchanged
  // while they are used.
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  auto digits = [](std::string_view t) {
    size_t n = 0;
    while (n < t.size() && t[n] >= '0' && t[n] <= '9') ++n;
    return n;
  };
  const size_t a = digits(text);
  if (a == 0) return std::nullopt;
  // The digits must reach the end of the text: with the prefix "N", "N3" gives "3" while "N3X"
  // gives nothing.
  if (!second) return a == text.size() ? std::optional(std::pair(text.substr(0, a), std::string_view())) : std::nullopt;
  // In the two-number form, "SVT4X2" with the prefix "SVT" gives "4" and "2". A missing number on
  // either side of the X, or text after the second, is no match.
  if (a >= text.size() || text[a] != 'X') return std::nullopt;
  const std::string_view rest = text.substr(a + 1);
  const size_t b = digits(rest);
  if (b == 0 || b != rest.size()) return std::nullopt;
  return std::pair(text.substr(0, a), rest);
}

// Sector starts of one axis from the clock grid: index i of 0..count-1.
int boundary(const CLK::BLOCK_DB& db, int axis, int i)
{
  // The query takes an index for each axis and returns both starts; the other axis is asked for
  // index 0 and its half of the pair is dropped.
  const auto b = db.get_xy_sector_boundaries(axis == 0 ? i : 0, axis == 0 ? 0 : i);
  return axis == 0 ? b.first : b.second;
}

// The sector walk of one axis: a sector index every `step` sectors whose
// start lies at least 20 from the last one taken and 20 before the next.
std::string sector_walk(const CLK::BLOCK_DB& db, int axis, int step, int extent)
{
  const int count = axis == 0 ? db.get_nx() : db.get_ny();
  std::string out;
  int previous = 0;
  // The index has 64 bits because the step comes from the user and may be close to the 32-bit
  // limit, where adding it once more would overflow an int.
  for (int64_t i = step; i < count; i += step) {
    const int pos = boundary(db, axis, int(i));
    if (pos - previous < 20) continue;
    previous = pos;
    // After the last step the edge of the die stands in for the next start. With step 1, starts
    // 10, 30, 50, 90 for indexes 1 to 4 and extent 100, index 1 is too near the edge, 2 and 3 are
    // kept, and 4 leaves only 10: " SX2 SX3".
    const int next = i + step < count ? boundary(db, axis, int(i + step)) : extent;
    if (next - pos >= 20) out += safe_format(" {}{}", axis == 0 ? "SX" : "SY", i);
  }
  return out;
}

// The clock-aligned cuts of one axis: n - 1 of the inner sector boundaries,
// the n partitions as even as possible (the sum of each partition's
// deviation from the first one), the first best selection winning.
std::optional<std::string> sector_aligned_cuts(const std::string& label, int n, int sectors, int extent,
                                               const CLK::BLOCK_DB& db, int axis, std::string* why)
{
  // A count above the number of sectors is brought down to one less than that number. With a
  // single sector this leaves 0, which the next test reports.
  if (n > sectors) n = sectors - 1;
  if (n < 1) {
    *why = safe_format("the cut command asks for partitions along {} on a device with a single clock sector there",
                       axis == 0 ? "x" : "y");
    return std::nullopt;
  }
  // One partition needs no cut. The empty string is a valid result here, distinct from nullopt,
  // which means failure with a reason in why.
  if (n == 1) return std::string();
  const int k = n - 1;
  std::vector<int> best;
  // With as many partitions as sectors, there is just one selection, namely every inner boundary,
  // so the search is skipped.
  if (n == sectors) {
    for (int c = 1; c < sectors; ++c) best.push_back(c);
  } else {
    int best_cost = 32000;
    std::vector<int> pick(static_cast<size_t>(k), 0);
    // Starts with the lowest selection 1, 2, ..., k; the loop then goes through the ascending
    // selections in order until none is left.
    std::iota(pick.begin(), pick.end(), 1);
    const int top = sectors - 1;
    while (true) {
      int cost = 0, last = 0, first = -1;
      bool dropped = false;
      for (int c : pick) {
        const int b = boundary(db, axis, c);
        // Boundaries that run backwards would give a negative width, so such a selection is
        // dropped.
        if (b < last) {
          dropped = true;
          break;
        }
        // The first width is the yardstick for the others. Cuts at 30 and 60 on an extent of 100
        // give widths 30, 30 and 40, hence a cost of 0 + 0 + 10 = 10; the last width is added
        // after the loop.
        const int h = b - last;
        if (first < 0) first = h;
        cost += std::abs(h - first);
        last = b;
      }
      if (!dropped) {
        cost += std::abs(extent - last - first);
        // The strict comparison keeps the earlier of two equally good selections, so the result
        // does not change from run to run.
        if (cost < best_cost) {
          best_cost = cost;
          best = pick;
        }
      }
      // Next ascending selection of k of 1..top.
      int i = k - 1;
      while (i >= 0 && pick[size_t(i)] == top - (k - 1 - i)) --i;
      // The index now names the rightmost pick that can still rise. For k = 2 and top = 4, the
      // selection 1 4 is followed by 2 3: the first pick rises and those after it are packed right
      // behind it. Below 0, all picks are at their highest and the search ends.
      if (i < 0) break;
      ++pick[size_t(i)];
      for (int j = i + 1; j < k; ++j) pick[size_t(j)] = pick[size_t(j) - 1] + 1;
    }
    if (best.empty()) PLEK_INTERNAL_ERROR("!solution.empty()");
  }
  std::string out;
  for (int c : best) out += safe_format(" {}{}", label, c);
  // Each word was added with a blank before it, and the first blank is cut off. At least one cut
  // exists here, so the string is not empty.
  return out.substr(1);
}

}  // namespace

std::string PLEK_DNC::join_cut_values(const std::string& label, int count, int extent)
{
  // Leaves early when there is no cut, since substr(1) on an empty string would throw.
  if (count <= 1) return "";
  // The integer division leaves the remainder to the last partition: extent 100 and count 3 give a
  // step of 33, the cuts "X33 X66" and a last partition of 34.
  const int step = extent / count;
  std::string out;
  for (int i = 1; i < count; ++i) out += safe_format(" {}{}", label, int64_t(i) * step);
  return out.substr(1);
}

// Reduces the user's text in steps: options go into settings, short names are replaced by longer
// forms, sector and grid forms become explicit cuts, and a plain count goes to dnc_np with an
// empty command. On an error the command stays empty and the reason is in error, but settings made
// up to that point remain.
PLEK_DNC::DNC_CUT_COMMAND PLEK_DNC::rewrite_dnc_cut_command(const std::string& text, int width, int height,
                                                            const CLK::BLOCK_DB* clocks)
{
  DNC_CUT_COMMAND r;
  std::string c = text;
  const std::vector<std::string> tokens = split_any(text, ",/");
  // Two items mean at least one separator. A text without one is taken whole as the command, so an
  // option word standing alone is not read as an option.
  if (tokens.size() >= 2) {
    std::optional<std::string> command;
    struct SETTING {
      const char* prefix;
      const char* key1;
      const char* key2;
      bool lower_case;
    };
    static const SETTING settings[] = {
        {"VPIN_DELAY:", "dnc_vpin_delay", nullptr, false},       {"VPIN_DEPTH:", "dnc_vpin_depth", nullptr, false},
        {"VPIN_XPATTERN:", "dnc_vpin_xpattern", nullptr, true},  {"VPIN_XLIMIT:", "dnc_vpin_xlimit", nullptr, false},
        {"VPIN_YPATTERN:", "dnc_vpin_ypattern", nullptr, true},  {"VPIN_YLIMIT:", "dnc_vpin_ylimit", nullptr, false},
        {"VPIN_PATTERN:", "dnc_vpin_xpattern", "dnc_vpin_ypattern", true},
        {"VPIN_LIMIT:", "dnc_vpin_xlimit", "dnc_vpin_ylimit", false},
    };
    for (const std::string& token : tokens) {
      PLEK_DEBUG("Found DNC_CUT_COMMAND option={}", token);
      // Options are recognised in either case. The command word itself is not folded, so the forms
      // further down match capitals only.
      const std::string u = upper(token);
      if (u == "PART") continue;
      if (u == "APL") {
        cfg_set_off("dnc_use_partitioner");
        continue;
      }
      const SETTING* hit = nullptr;
      for (const SETTING& s : settings)
        if (u.starts_with(s.prefix)) {
          hit = &s;
          break;
        }
      if (!hit) {
        // A token that is no known option is taken as the command; if there are several, the last
        // one wins.
        command = token;
        continue;
      }
      const std::string t = hit->lower_case ? lower(token) : token;
      // Lowering the case does not change the length, so the prefix can be cut off by its size:
      // "VPIN_XPATTERN:AB" gives "ab". The forms without X or Y write the same value to both axes.
      const std::string value = t.substr(std::string_view(hit->prefix).size());
      cfg_set_value(hit->key1, value);
      if (hit->key2) cfg_set_value(hit->key2, value);
    }
    if (command) c = *command;
  }

  int count = 0;
  // These names all mean three partitions. Clearing the command skips the forms below, and the
  // count reaches dnc_np at the end.
  if (c == "DEFAULT" || c == "DNC3" || c == "N3") {
    count = 3;
    c.clear();
  }
  // The longer prefix has to come first, because "KM" also matches "KMN". "KMN4X2" and "KM4X2"
  // both become "SVTN4X2", which neither prefix matches again.
  for (const char* km : {"KMN", "KM"})
    if (c.starts_with(km)) {
      cfg_set_on("dnc_flow_km");
      cfg_set_value("part_solve_drop_cut_prio_below", "1");
      c = "SVTN" + c.substr(std::string_view(km).size());
    }
  if (c.starts_with("SVT")) {
    cfg_set_on("plek_dnc_use_sta_ilm");
    int a = 0, b = 0;
    // A copy, because the matches are views into this text while c is rewritten below.
    const std::string form = c;
    // One number serves both axes: "SVT3" walks every third sector in x and y, "SVT4X2" every
    // fourth in x and every second in y. "SVTN..." matches neither form, as N is no digit, and
    // leaves both numbers 0 for the branch below.
    if (auto m = match_form(form, "SVT", false)) {
      const auto n = read_number(m->first, text, &r.error);
      if (!n) return r;
      a = b = *n;
    } else if (auto m2 = match_form(form, "SVT", true)) {
      const auto n1 = read_number(m2->first, text, &r.error);
      const auto n2 = n1 ? read_number(m2->second, text, &r.error) : std::nullopt;
      if (!n2) return r;
      a = *n1;
      b = *n2;
    }
    if (a != 0) {
      if (a > 0 && b > 0) {
        if (!clocks) {
          r.error = safe_format("the cut command '{}' walks the clock sectors, but no device is loaded", text);
          return r;
        }
        PLEK_DEBUG("DNC_CUT_COMMAND SVT ix={} iy={}", a, b);
        c = sector_walk(*clocks, 0, a, width) + sector_walk(*clocks, 1, b, height);
        // sector_walk puts a blank before each word, so a non-empty result starts with one. Both
        // walks may find no sector that fits, in which case there is nothing to erase.
        if (!c.empty()) c.erase(0, 1);
        PLEK_DEBUG("Using DNC_CUT_COMMAND SVT -> {}", c);
        cfg_set_on("dnc_flow_svt");
      }
    } else if (b == 0) {
      if (auto m = match_form(form, "SVTN", true)) {
        const auto p = read_number(m->first, text, &r.error);
        const auto q = p ? read_number(m->second, text, &r.error) : std::nullopt;
        if (!q) return r;
        if (*p > 0 && *q > 0) {
          if (!cfg_is_on("dnc_svtn_clk_aligned", false)) {
            // For "SVTN3X2" on a die of 100 by 60 this gives "X33 X66 Y30". The blank is added
            // only after a non-empty x part, so "SVTN1X2" gives "Y30".
            c = join_cut_values("X", *p, width);
            if (!c.empty()) c += " ";
            c += join_cut_values("Y", *q, height);
          } else {
            if (!clocks) {
              r.error = safe_format("the cut command '{}' aligns its cuts to the clock sectors, but no device is loaded",
                                    text);
              return r;
            }
            const auto xs = sector_aligned_cuts("SX", *p, clocks->get_nx(), width, *clocks, 0, &r.error);
            // The y axis is computed only if x succeeded, so that error keeps the reason of the
            // axis that failed first.
            const auto ys = xs ? sector_aligned_cuts("SY", *q, clocks->get_ny(), height, *clocks, 1, &r.error)
                               : std::nullopt;
            if (!ys) return r;
            c = *xs;
            if (!ys->empty()) c += (xs->empty() ? "" : " ") + *ys;
          }
          // The KM forms arrive here rewritten as SVTN with their own flow setting already on, and
          // that setting keeps the SVT flow from being switched on as well.
          if (!cfg_is_on("dnc_flow_km", false)) cfg_set_on("dnc_flow_svt");
          PLEK_DEBUG("Using DNC_CUT_COMMAND SVTN -> {}", c);
        }
      }
    }
  }
  for (const char* prefix : {"DNC", "N"}) {
    if (count != 0) break;
    // The whole command must fit, so only a bare "DNC4" or "N4" counts. The loop stops as soon as
    // a count is known, including one from the names above.
    if (auto m = match_form(c, prefix, false)) {
      const auto n = read_number(m->first, text, &r.error);
      if (!n) return r;
      count = *n;
    }
  }
  // Only these counts are passed on through dnc_np. Another one, such as "N5", leaves the setting
  // alone and stays in the command as written.
  if (count == 2 || count == 3 || count == 4 || count == 6 || count == 8) {
    PLEK_DEBUG("DNC_CUT_COMMAND={} -> using DNC_NP={}", c, count);
    cfg_set_int_value("dnc_np", count);
    c.clear();
  }
  r.command = c;
  return r;
}

PLEK_DNC::DNC_CUT_COMMAND PLEK_DNC::get_dnc_cut_command()
{
  const std::string text = dnc_cut_command_text();
  if (text.empty()) return {};
  PLEK_DEBUG("Using DNC_CUT_COMMAND from JPF={}", text);
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  // The shared pointer is kept in a local so that the database lives through the call below, which
  // receives a bare pointer.
  std::shared_ptr<const CLK::BLOCK_DB> clocks = CLK::obtain_block_db(device, false);
  return rewrite_dnc_cut_command(text, die ? die->get_width() : 0, die ? die->get_height() : 0, clocks.get());
}

// Reads the explicit X and Y words into two lists, in the order written and without removing
// duplicates. Cuts read before a faulty word stay in the lists, so a caller must not use them
// after a false return.
bool PLEK_DNC::parse_xy_cut_tokens(const std::string& command, int width, int height, std::vector<int>* x_cuts,
                                   std::vector<int>* y_cuts, std::string* why)
{
  for (const std::string& token : split_any(command, " ")) {
    // Repeated blanks give empty items, which are no error.
    if (token.empty()) continue;
    if (token[0] != 'X' && token[0] != 'Y') {
      // A word of another kind would be left out silently: the cuts would
      // not be the ones the user wrote.
      *why = safe_format(
          "the word '{}' of the cut command '{}' is no cut: a cut command of columns and rows holds only "
          "X<column> and Y<row> words",
          token, command);
      return false;
    }
    const bool x = token[0] == 'X';
    const std::string_view digits = std::string_view(token).substr(1);
    // The empty test catches a lone "X" or "Y", for which all_of would be true.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
      *why = safe_format("the cut token '{}' of the cut command '{}' is not {} followed by a decimal number", token,
                         command, token[0]);
      return false;
    }
    const auto v = read_number(digits, command, why);
    if (!v) return false;
    const int size = x ? width : height;
    // A cut must leave at least one column or row on each side: a width of 100 accepts X1 to X99.
    if (*v < 1 || *v > size - 1) {
      *why = safe_format("the cut {} of the cut command '{}' lies outside the die (1..{})", token, command, size - 1);
      return false;
    }
    (x ? x_cuts : y_cuts)->push_back(*v);
  }
  return true;
}

// One flag for the whole process, handed out by reference so that the stage code can both read and
// set it between calls.
bool& dnc_flow_active()
{
  static bool active = false;
  return active;
}

// ------------------------------------------------------------ dispatch

DNC_FLOW_SWITCHES DNC_FLOW_SWITCHES::from_settings()
{
  // The automatic, isolation and glt switches are on unless they are switched off; the others need
  // an explicit setting.
  DNC_FLOW_SWITCHES s;
  s.debug = cfg_is_on("dnc_debug", false);
  s.flow_regions = cfg_is_on("dnc_flow_regions", false);
  s.flow_vpins = cfg_is_on("dnc_flow_vpins", false);
  s.flow_auto = cfg_is_on("dnc_flow_auto", true);
  s.flow_place = cfg_is_on("dnc_flow_place", false);
  s.flow_route = cfg_is_on("dnc_flow_route", false);
  s.post_watm = cfg_is_on("dnc_flow_post_watm", false);
  s.post_bsyn = cfg_is_on("dnc_flow_post_bsyn", false);
  s.try_isolation = cfg_is_on("dnc_try_isolation_flow", true);
  s.try_glt = cfg_is_on("dnc_try_glt_flow", true);
  s.regions_only = cfg_is_on("dnc_regions_only", false);
  s.post_bsyn_dissolve = cfg_is_on("dnc_post_bsyn_dissolve", false);
  return s;
}

// Decides what a stage does from its name and the switches alone, without side effects. The first
// matching test wins, so the order is part of the rule, and a new stage has to be placed with the
// tests above it in mind.
DNC_STAGE_WORK dnc_stage_work(const std::string& stage, const DNC_FLOW_SWITCHES& s)
{
  using W = DNC_STAGE_WORK;
  const bool monolithic = s.flow_vpins || s.flow_regions;
  if ((stage.empty() || stage == "begin" || stage == "load_gids") && !s.post_watm && !s.post_bsyn) return W::BEGIN;
  // Must stand before the region constraints test, which would otherwise take "post_bsyn" in this
  // setting.
  if (stage == "post_bsyn" && monolithic && !s.post_bsyn && s.post_bsyn_dissolve) return W::DISSOLVE_AT_POST_BSYN;
  if (stage == "end" || (stage == "end_place" && s.flow_place) || (stage == "end_route" && s.flow_route)) return W::END;
  if (stage == "end_place" && !s.flow_place && s.flow_route && s.flow_vpins) return W::VPINS_AFTER_PLACE;
  // Stands before the mid-compile test, so with both post switches on "post_watm" makes the trial
  // partitioning and "post_bsyn" the mid-compile one.
  if (stage == "post_watm" && s.post_bsyn) return W::PARTITIONS_AT_POST_WATM;
  if (stage == "post_apl_ble" && s.post_bsyn) return W::REMOVE_REGION_CONSTRAINTS;
  if ((stage == "post_watm" && s.post_watm) || (stage == "post_bsyn" && s.post_bsyn)) return W::PARTITIONS_MID_COMPILE;
  // Stands above the next test, so these three late stages are handled with the post switches on
  // as well.
  if (stage == "begin_route" || stage == "begin_retime" || stage == "begin_finalize") return W::LATE_VPIN_PROTECTION;
  // Takes every stage not yet matched once partitioning happens inside the compile. The tests
  // below are therefore reached only with both post switches off.
  if (s.post_watm || s.post_bsyn) return W::IGNORE_POST_PARTITIONING;
  if (stage == "add_constraints" || stage == "fixup_constraints" || stage == "post_watm" || stage == "post_bsyn")
    return W::REGION_CONSTRAINTS;
  if (stage == "post_apl_ble") return W::MARK_MODIFIED;
  return W::IGNORE;
}

namespace {

DNC_STAGE_OUTCOME done() { return {}; }

}  // namespace

// Reads the switches afresh for each stage and passes them on, so a setting changed between two
// stages takes effect at the next one. The caller has to filter out negative ids, which are an
// internal error here.
DNC_STAGE_OUTCOME dnc_zsf_flow(int id, const std::string& stage)
{
  if (id < 0) PLEK_INTERNAL_ERROR("zsf_dnc_id >= 0");
  const DNC_FLOW_SWITCHES s = DNC_FLOW_SWITCHES::from_settings();
  PLEK_DEBUG("DNC_ZSF_FLOW: stage={} dnc_id={} active={}", stage, id, dnc_flow_active());
  PLEK_DEBUG("dnc_ini_settings: dnc_id={}, flow_regions={} flow_vpins={} flow_auto={} flow_post_watm={} "
             "flow_post_bsyn={}",
             id, s.flow_regions, s.flow_vpins, s.flow_auto, s.post_watm, s.post_bsyn);
  // With regions or vpins the whole design is compiled as one, so the stage functions get id 0
  // whatever DNC_ID says. The debug lines above still show the id that was passed in.
  if (s.flow_regions || s.flow_vpins) id = 0;
  using W = DNC_STAGE_WORK;
  switch (dnc_stage_work(stage, s)) {
    case W::BEGIN: return dnc_begin_stage(id, stage, s);
    case W::DISSOLVE_AT_POST_BSYN: return dnc_dissolve_at_post_bsyn(stage, s);
    case W::END: return dnc_end_stage(id, stage);
    case W::VPINS_AFTER_PLACE: return dnc_vpins_after_place(stage);
    case W::PARTITIONS_AT_POST_WATM: return dnc_trial_partitioning(stage, s);
    case W::PARTITIONS_MID_COMPILE: return dnc_mid_compile_partitioning(id, stage, s);
    case W::REMOVE_REGION_CONSTRAINTS: return dnc_remove_regions_at_post_apl_ble(stage, s);
    case W::LATE_VPIN_PROTECTION: return dnc_late_vpin_protection(stage);
    case W::IGNORE_POST_PARTITIONING: PLEK_DEBUG("DNC_ZSF2: ignore stage={}", stage); return done();
    case W::REGION_CONSTRAINTS: return dnc_constraint_stage(id, stage, s);
    case W::MARK_MODIFIED:
      // Touches the netlist state only in an active flow, and only while dnc_place_skip_apl has
      // not been switched off.
      if (dnc_flow_active() && cfg_is_on("dnc_place_skip_apl", true))
        if (TREN_ENV* env = TREN_ENV::get_env()) env->indicate_that_atom_netlist_is_modified();
      return done();
    case W::IGNORE: PLEK_DEBUG("DNC_ZSF1: ignore stage={}", stage); return done();
  }
  return done();
}

// Runs one stage for the Tcl word. The result is 1 on success, also when there was nothing to do,
// and the reason as text on failure; the order of the checks keeps compiles without a partition id
// from touching the design.
bool handle_post_apl_partition_flow(Tcl_Interp* interp, const OBIK_ARGS& args)
{
  const std::string stage = args.get_one_arg_pos_option(PLEK_ARG_arg1);
  PLEK_DEBUG("DNC_FLOW stage={} active={}", stage, dnc_flow_active());
  // Before the load: a partition compile's planned database read on a
  // thread of its own while the project's design loads (the begin stage
  // takes it). Nothing is loaded yet: a DNC_ID that names no partition, or
  // a read that cannot start, only leaves the begin stage to say why.
  if (stage == "read_ahead") {
    const DNC_FLOW_SWITCHES s = DNC_FLOW_SWITCHES::from_settings();
    const int id = PLEK_DNC::dnc_id_text_problem().empty() ? PLEK_DNC::get_dnc_id() : -1;
    // Starts the read only if the begin stage will use it: the id names a partition, "begin" leads
    // to the begin work, and neither regions nor vpins would turn the id into 0.
    if (id > 0 && dnc_stage_work("begin", s) == DNC_STAGE_WORK::BEGIN && !s.flow_regions && !s.flow_vpins)
      if (ZHD_PROJECT* project = zhd_get_open_project())
        dnc_read_planned_ahead(safe_format("dcp_{}", id), project->database_folder(project->current_revision()));
    Tcl_SetObjResult(interp, Tcl_NewIntObj(1));
    return true;
  }
  // Has to run before get_dnc_id, which would read a number out of a text like "dcp_2x" and carry
  // on with it.
  if (const std::string why = PLEK_DNC::dnc_id_text_problem(); !why.empty()) {
    const std::string text = safe_format("ECO: post_apl_partition_flow {}: {}", stage.empty() ? "begin" : stage, why);
    post_stamp_error(text);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), int(text.size())));
    return false;
  }
  const int id = PLEK_DNC::get_dnc_id();
  // No partition id and no cut command: the compile is an ordinary one, and the word succeeds
  // before a design is set up.
  if (id < 0) {
    Tcl_SetObjResult(interp, Tcl_NewIntObj(1));
    return true;
  }
  // The compile flow calls the word on the fitter's design: set up its ECO design first.
  if (check_design_loaded() != 0) obik_tcl_eval_words(interp, {"eco", "init_design"});
  const DNC_STAGE_OUTCOME outcome = dnc_zsf_flow(id, stage);
  // The reason goes out twice, as a posted message for the user and as the Tcl result for the
  // calling script.
  if (!outcome.ok) {
    post_stamp_error(outcome.why);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(outcome.why.c_str(), int(outcome.why.size())));
    return false;
  }
  Tcl_SetObjResult(interp, Tcl_NewIntObj(1));
  return true;
}
