// Shared helpers of the library: formatting that never throws, the debug gate,
// internal errors.
#pragma once

#include <fmt/format.h>
#include <fmt/printf.h>

#include <boost/program_options.hpp>

#include <optional>
#include <string>
#include <vector>

#include "msg/msg.h"

// The module tag of every debug line and internal error of this library.
inline constexpr const char* PLEK_TAG = "PLEK";
// The level every debug line of this library asks for.
inline constexpr unsigned PLEK_DEBUG_LEVEL = 2;

// Formats with fmt's "{}" syntax; on any exception the output becomes
// "(unprintable)" and the result is false.
bool try_vformat(std::string& out, fmt::string_view format, fmt::format_args args);
// The same for printf syntax ("%s", "%d").
bool try_vsprintf(std::string& out, fmt::string_view format, fmt::printf_args args);
// Writes the listing of a format that did not fit its arguments:
// a fixed first line, the format, then each argument on its own line.
void format_mismatch_text(std::string& out, fmt::string_view format, size_t count, fmt::format_args args);
// Safe printf-style format of a text with two C-string arguments.
std::string& safe_sprintf(std::string& out, const char* format, const char* a, const char* b);

// Formats with "{}" syntax; a mismatch yields the listing instead of an exception.
template <typename... Args>
std::string safe_format(fmt::string_view format, const Args&... args)
{
  std::string out;
  auto store = fmt::make_format_args(args...);
  if (!try_vformat(out, format, store)) format_mismatch_text(out, format, sizeof...(Args), store);
  return out;
}

// Formats with printf syntax; a mismatch yields the listing instead of an exception.
template <typename... Args>
std::string safe_printf(fmt::string_view format, const Args&... args)
{
  std::string out;
  if (!try_vsprintf(out, format, fmt::make_printf_args(args...)))
    format_mismatch_text(out, format, sizeof...(Args), fmt::make_format_args(args...));
  return out;
}

// The debug gate: true when debug lines of this module at `level` are wanted.
bool msg_debug_enabled(unsigned level);
// Emits one finished debug line.
void plek_debug_line(const std::string& text);

// A debug line: the gate is asked before any argument is formatted.
#define PLEK_DEBUG(...)                                                          \
  do {                                                                           \
    if (msg_debug_enabled(PLEK_DEBUG_LEVEL)) plek_debug_line(safe_format(__VA_ARGS__)); \
  } while (0)

// A broken invariant of this library: reports the condition and does not return.
#define PLEK_ASSERT(cond)                                                           \
  do {                                                                              \
    if (!(cond)) MSG_INTERNAL_ERROR::report(#cond, PLEK_TAG, __FILE__, __LINE__);   \
  } while (0)
#define PLEK_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report((text), PLEK_TAG, __FILE__, __LINE__)

// Reports a failed Boost assertion as an internal error; does not return.
[[noreturn]] void report_internal_error(const char* condition, const char* function, const char* file, long line);

// Parses the free-form words of a subcommand against a Boost options
// description: long options with one or two dashes, unambiguous prefixes,
// undescribed options skipped. Nothing when the words do not parse; with
// `report` set the reason goes to the debug lines.
std::optional<boost::program_options::variables_map> parse_program_options(
    const std::string& name, const boost::program_options::options_description& options,
    const boost::program_options::positional_options_description& positional, const std::vector<std::string>& tokens,
    bool report);
