#include "plek_utils.h"

#include <exception>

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
      std::string one = fmt::sprintf("{%d}\n", static_cast<int>(i));
      out += fmt::vformat(one, args);
    } catch (...) {
      out += "(unprintable)\n";
    }
  }
}

std::string& safe_sprintf(std::string& out, const char* format, const char* a, const char* b)
{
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

void plek_debug_line(const std::string& text) { msg_local_vdebug_no_checking_impl(PLEK_TAG, "%s", text.c_str()); }

void report_internal_error(const char* condition, const char*, const char* file, long line)
{
  MSG_INTERNAL_ERROR::report(condition, PLEK_TAG, file, static_cast<int>(line));
}

// Boost's assertion hook (the library builds with BOOST_ENABLE_ASSERT_HANDLER).
namespace boost {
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
    parser.style(po::command_line_style::unix_style | po::command_line_style::allow_long_disguise);
    parser.allow_unregistered();
    po::variables_map vm;
    po::store(parser.run(), vm);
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
