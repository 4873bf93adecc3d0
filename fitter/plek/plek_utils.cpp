/*
 * Turns values into text and text into values for the rest of the library, and routes its debug
 * lines and failed assertions to the message system. Formatting goes through the try_ functions,
 * which turn an exception into a false result, and the callers then build a listing of the
 * arguments instead. The parsers return an empty optional for text they reject, whereas an unknown
 * snapshot name is an internal error. The folder check at the end resolves symbolic links on disk
 * before it compares paths.
 */
#include "plek_utils.h"
#include "plek_folder_check.h"
#include "plek_program_options.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <exception>
#include <filesystem>
#include <vector>

#include "arx/arx_names.h"
#include "dev/dev_device.h"
#include "nlx/cut_atom_io.h"
#include "nlx/nlx_netlist.h"
#include "zhd/zhd_design.h"
#include "ztl/ztl_regexp.h"

bool try_vformat(std::string& out, fmt::string_view format, fmt::format_args args)
{
  try {
    out = fmt::vformat(format, args);
    return true;
  } catch (...) {
    out = "(unprintable)";
    return false;
  }
}

bool try_vsprintf(std::string& out, fmt::string_view format, fmt::printf_args args)
{
  try {
    out = fmt::vsprintf(format, args);
    return true;
  } catch (...) {
    out = "(unprintable)";
    return false;
  }
}

void format_mismatch_text(std::string& out, fmt::string_view format, size_t count, fmt::format_args args)
{
  try {
    out = fmt::format("ERROR: args not compatible with format string\nformat: {}\n", format);
  } catch (...) {
    out = "ERROR: args not compatible with format string\nformat: (unprintable)\n";
  }
  for (size_t i = 0; i < count; ++i) {
    try {
      out += fmt::format("arg[{}]: ", static_cast<unsigned long long>(i));
      // Builds a one-argument format from the index, "{0}\n" for the first and "{1}\n" for the
      // second, so that vformat picks just that argument from the shared list. Each argument has
      // its own try block, so one that fails does not hide the others.
      std::string one = fmt::sprintf("{%d}\n", static_cast<int>(i));
      out += fmt::vformat(one, args);
    } catch (...) {
      out += "(unprintable)\n";
    }
  }
}

std::string& safe_sprintf(std::string& out, const char* format, const char* a, const char* b)
{
  // A null pointer becomes an empty text before formatting, and the same replaced pointers go to
  // the listing if the format does not fit.
  const char* fa = a ? a : "";
  const char* fb = b ? b : "";
  if (!try_vsprintf(out, format ? format : "", fmt::make_printf_args(fa, fb)))
    format_mismatch_text(out, format ? format : "", 2, fmt::make_format_args(fa, fb));
  return out;
}

bool msg_debug_enabled(unsigned level)
{
  if (!msg_initialized) return false;
  if (!MSG_D::debug_messages_enabled(nullptr)) return false;
  MSG_D d(nullptr);
  return d.is_enabled(PLEK_TAG, level);
}

// The finished text is passed as an argument to "%s", so a percent sign in it is printed and not
// read as a conversion.
void plek_debug_line(const std::string& text) { msg_local_vdebug_no_checking_impl(PLEK_TAG, "%s", text.c_str()); }

void report_internal_error(const char* condition, const char*, const char* file, long line)
{
  MSG_INTERNAL_ERROR::report(condition, PLEK_TAG, file, static_cast<int>(line));
}

// Boost's assertion hook (the library builds with BOOST_ENABLE_ASSERT_HANDLER).
namespace boost {
// Boost only declares this hook and leaves the definition to the program. It must not return,
// because the code after a failed BOOST_ASSERT relies on the condition.
void assertion_failed(char const* expr, char const* function, char const* file, long line)
{
  report_internal_error(expr, function, file, line);
}
void assertion_failed_msg(char const* expr, char const*, char const* function, char const* file, long line)
{
  report_internal_error(expr, function, file, line);
}
}  // namespace boost

std::optional<boost::program_options::variables_map> parse_program_options(
    const std::string& name, const boost::program_options::options_description& options,
    const boost::program_options::positional_options_description& positional, const std::vector<std::string>& tokens,
    bool report)
{
  namespace po = boost::program_options;
  try {
    po::command_line_parser parser(tokens);
    parser.options(options).positional(positional);
    // The added style flag lets a long option be written with a single dash, as in "-name" for
    // "--name".
    parser.style(po::command_line_style::unix_style | po::command_line_style::allow_long_disguise);
    // Unknown options do not raise an error; store leaves them out of the map, so the caller is
    // not told about them.
    parser.allow_unregistered();
    po::variables_map vm;
    po::store(parser.run(), vm);
    // Runs the notifiers and checks required options, which can throw too, so it has to stay
    // inside the try block.
    po::notify(vm);
    return vm;
  } catch (const po::error& e) {
    if (report) {
      PLEK_DEBUG("Unable to parse arguments for {}", name);
      PLEK_DEBUG("{}", e.what());
    }
    return std::nullopt;
  }
}

// ------------------------------------------------- names, locations, parsing

namespace {

template <class TERM>
std::string term_display_name(const TERM* term, bool input)
{
  NLX_ATOM_NODE* node = term->get_my_node();
  if (node->is_box()) {
    NLX_ATOM_BLACKBOX box(node);
    return safe_format("{}{}", box.get_name(term), " (Partition Port)");
  }
  std::string name = input ? nlx_input_port_name(term->get_port_type()) : nlx_output_port_name(term->get_port_type());
  const NLX_ATOM_DEFINITION* def = node->get_definition();
  // Without a definition the slot is the largest size_t, which fails the comparison below, so the
  // label gets its index even when that is 0.
  size_t slot = def ? (input ? def->ordered_input_slot(term->get_port_type()) : def->ordered_output_slot(term->get_port_type()))
                    : size_t(-1);
  size_t ordered = input ? node->get_ordered_input_count() : node->get_ordered_output_count();
  if (slot < ordered && term->get_literal_index() == 0) return name;
  return safe_format("{}[{}]", name, unsigned(term->get_literal_index()));
}

}  // namespace

std::string get_iterm_display_name(const NLX_ATOM_ITERM* iterm) { return term_display_name(iterm, true); }
std::string get_oterm_display_name(const NLX_ATOM_OTERM* oterm) { return term_display_name(oterm, false); }

std::string get_oterm_user_name(const NLX_ATOM_OTERM* oterm)
{
  // An I/O buffer's pad-side output goes by the user's pin name of its pad.
  const NLX_ATOM_NODE* node = oterm->get_my_node();
  if ((node->is_io_ibuf() || node->is_io_obuf()) && oterm->is_used_as(NLX_OPORT::IO_BUF))
    return CUT_ATOM_IO::get_user_pin_name(CUT_ATOM_IO::get_pad_from_buffer(node, true));
  // A port without a name of its own goes by its node's.
  const ARX_INSTANCE_NAME* name = oterm->get_instance_name();
  if (!name) name = node->get_instance_name();
  return name ? name->get_short_hpath(0) : std::string();
}

std::optional<std::pair<int, int>> location_xy(const DEV_DIE_INFO* die, uint32_t location)
{
  // Tested before the die, so an unplaced location is accepted with a null die.
  if (location == DEV_ILLEGAL_GLOBAL_ID) return std::nullopt;
  if (!die) PLEK_INTERNAL_ERROR("die_info");
  DEV_LOCATION loc = die->index_to_location(location);
  return std::make_pair(loc[13], loc[14]);
}

std::optional<std::tuple<int, int, int>> location_xyz(const DEV_DIE_INFO* die, uint32_t location)
{
  if (location == DEV_ILLEGAL_GLOBAL_ID) return std::nullopt;
  if (!die) PLEK_INTERNAL_ERROR("die_info");
  DEV_LOCATION loc = die->index_to_location(location);
  return std::make_tuple(loc[13], loc[14], loc[15]);
}

std::string location_name(uint32_t location, const DEV_DIE_INFO* die)
{
  if (location == DEV_ILLEGAL_GLOBAL_ID) return "Unplaced";
  return die->location_name(location);
}

std::optional<std::pair<int16_t, int16_t>> parse_xy_location(const std::string& text)
{
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<std::string> tokens;
  size_t start = 0;
  while (true) {
    size_t blank = lower.find(' ', start);
    // Every single blank splits, so two blanks in a row or one at either end produce an empty
    // token, and the count check below rejects the text.
    tokens.push_back(lower.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  if (tokens.size() != 2) return std::nullopt;
  auto convert = [](const std::string& token, char lead) -> std::optional<int16_t> {
    if (token.empty() || token[0] != lead) return std::nullopt;
    std::string digits = token.substr(1);
    size_t i = (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) ? 1 : 0;
    if (i >= digits.size()) return std::nullopt;
    // Any number of digits (leading zeros included); the value is checked
    // against the 16-bit range as it grows, so it never overflows.
    long magnitude = 0;
    for (size_t k = i; k < digits.size(); ++k) {
      if (!std::isdigit(static_cast<unsigned char>(digits[k]))) return std::nullopt;
      magnitude = magnitude * 10 + (digits[k] - '0');
      // 32768 is let through here because it is valid with a minus sign: "x-32768" is accepted,
      // while "x32768" fails the range check after the sign is applied.
      if (magnitude > 32768) return std::nullopt;
    }
    const long v = digits[0] == '-' ? -magnitude : magnitude;
    if (v < -32768 || v > 32767) return std::nullopt;
    return static_cast<int16_t>(v);
  };
  auto x = convert(tokens[0], 'x');
  auto y = convert(tokens[1], 'y');
  if (!x || !y) return std::nullopt;
  return std::make_pair(*x, *y);
}

BUS_NAME parse_bus_name(const std::string& text)
{
  ZTL_REGEXP regex("([0-9a-zA-Z_]*)\\[(\\d+)\\]", true);
  if (regex.exact_match_exists(text) && regex.match(text) > 0)
    return {regex.group(1), static_cast<uint32_t>(std::stoi(regex.group(2)))};
  // The caller cannot tell "q" from "q[0]": both come back as (q, 0).
  return {text, 0};
}

namespace {

// The number at the start of `text` as strtol reads it: blanks, one sign,
// decimal digits up to the first other character. Empty when there is no
// digit or the magnitude exceeds `limit`.
std::optional<std::pair<bool, uint64_t>> scan_decimal(const std::string& text, uint64_t limit)
{
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  uint64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + uint64_t(text[i] - '0');
    // Checking after every digit keeps the value small: with the limits used here, at most 2^32 -
    // 1, the next multiplication by ten cannot overflow 64 bits.
    if (value > limit) return std::nullopt;
  }
  return std::make_pair(negative, value);
}

}  // namespace

std::optional<uint32_t> read_unsigned(const std::string& text)
{
  const auto scanned = scan_decimal(text, 0xFFFFFFFFull);
  if (!scanned) return std::nullopt;
  const auto v = uint32_t(scanned->second);
  // Negation is done in unsigned arithmetic, so "-1" gives 4294967295 and "-0" gives 0.
  return scanned->first ? uint32_t(0u - v) : v;
}

std::optional<int32_t> read_signed(const std::string& text)
{
  // The limit is one above INT32_MAX so that "-2147483648" can be read; the positive 2147483648 is
  // turned away after the sign is applied.
  const auto scanned = scan_decimal(text, uint64_t(INT32_MAX) + 1);
  if (!scanned) return std::nullopt;
  const int64_t v = scanned->first ? -int64_t(scanned->second) : int64_t(scanned->second);
  if (v > INT32_MAX) return std::nullopt;
  return int32_t(v);
}

bool starts_with_digit(const std::string& text)
{
  PLEK_ASSERT(!text.empty());
  return text[0] >= '0' && text[0] <= '9';
}

bool is_valid_new_node_name(const std::string& text)
{
  // The digit test comes first and asserts that the text is not empty, so an empty name is an
  // internal error here and not a plain false.
  return !starts_with_digit(text) && text.find('~') == std::string::npos;
}

int snapshot_enum_from_name(const std::string& name)
{
  if (name.empty()) MSG_INTERNAL_ERROR::report("!str.empty()", PLEK_TAG, "zhd_enum_sys", __LINE__);
  // The position in PLEK_SNAPSHOT_NAMES is the value, so reordering the table changes the results
  // and the cases of snapshot_display_name. The match is exact, including case.
  for (int i = 0; i < PLEK_SNAPSHOT_COUNT; ++i)
    if (name == PLEK_SNAPSHOT_NAMES[i]) return i;
  std::string text = safe_printf("Parse error: invalid enum string '%s'.", name);
  MSG_INTERNAL_ERROR::report(text.c_str(), PLEK_TAG, "zhd_enum_sys", __LINE__);
}

std::string snapshot_display_name(int snapshot)
{
  switch (snapshot) {
    case 5: return "Synthesized";
    case 6: return "Planned";
    case 7: return "Early-placed";
    case 8: return "Placed";
    case 9: return "Routed";
    case 10: return "Retimed";
    case 11: return "Fastforward";
    case 12: return "Final";
    case 0: case 1: case 2: case 4: case 13: case 14: case 15: case 16: return "Invalid";
    default: return "";
  }
}

int get_current_snapshot_enum(const ZHD_ROOT& design) { return snapshot_enum_from_name(design.get_current_snapshot_name()); }

namespace {

// `path` (absolute) with every symbolic link on it resolved, also a link
// whose target does not exist yet (a file about to be written through it).
// Empty when the links loop.
std::filesystem::path resolve_links(const std::filesystem::path& path)
{
  namespace fs = std::filesystem;
  std::vector<fs::path> rest(path.begin(), path.end());
  // The parts are kept reversed so that the back of the vector is the next one to resolve and a
  // link's target can be pushed in front of what remains.
  std::reverse(rest.begin(), rest.end());
  fs::path out = path.root_path();
  // The root is already in `out`, so its parts are removed from the list and not appended again.
  if (!rest.empty() && rest.back() == path.root_name()) rest.pop_back();
  if (!rest.empty() && rest.back() == path.root_directory()) rest.pop_back();
  int links = 0;
  while (!rest.empty()) {
    const fs::path part = rest.back();
    rest.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // By now `out` has no links left in it, so its parent is the real parent directory; at the
      // root it stays at the root.
      out = out.parent_path();
      continue;
    }
    const fs::path next = out / part;
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(next, ec))) {
      out = next;
      continue;
    }
    // The count covers the whole path, so links that point at each other end in an empty result
    // instead of an endless loop.
    if (++links > 40) return {};
    const fs::path target = fs::read_symlink(next, ec);
    if (ec) return {};
    std::vector<fs::path> parts(target.begin(), target.end());
    if (target.is_absolute()) {
      out = target.root_path();
      parts.erase(parts.begin(),
                  parts.begin() + (target.has_root_name() ? 1 : 0) + (target.has_root_directory() ? 1 : 0));
    }
    // A relative target continues from the directory holding the link, since `out` was not
    // advanced: with /w/a linking to b/c, the path /w/a/d becomes /w/b/c/d.
    rest.insert(rest.end(), parts.rbegin(), parts.rend());
  }
  return out;
}

}  // namespace

bool plek_name_stays_in_folder(const std::string& name, const std::string& folder)
{
  namespace fs = std::filesystem;
  const fs::path rel = fs::path(name).lexically_normal();
  // Rejects by text alone first: "a/../b" normalises to "b" and passes, while "a/../../b" becomes
  // "../b" and fails.
  if (rel.is_absolute() || rel.empty() || *rel.begin() == "..") return false;
  // Links planted in the folder must not lead out of it: the name and the
  // folder are compared with every link resolved.
  std::error_code ec;
  fs::path base = folder.empty() ? fs::current_path(ec) : fs::absolute(folder, ec);
  if (ec) return false;
  base = resolve_links(base.lexically_normal());
  // The name as the system will open it: ".." after a link climbs from
  // where the link leads.
  const fs::path full = resolve_links(base / fs::path(name));
  // An empty path means that the links loop or one could not be read, and counts as outside.
  if (base.empty() || full.empty()) return false;
  // If /w/out links to /tmp, the name "out/f" in folder /w resolves to /tmp/f, whose relative path
  // "../tmp/f" starts with ".." and is refused.
  const fs::path inside = full.lexically_relative(base);
  return !inside.empty() && *inside.begin() != "..";
}

bool plek_name_stays_in_folder(const std::string& name) { return plek_name_stays_in_folder(name, std::string()); }
