// Shared helpers of the library: formatting that never throws, the debug gate,
// internal errors.
#pragma once

#include <fmt/format.h>
#include <fmt/printf.h>

#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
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

// ------------------------------------------------- names, locations, parsing

class DEV_DIE_INFO;
class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;

// Port labels: the black-box port name with " (Partition Port)" for a box
// port; the plain port name for an ordered-slot port at literal index 0; else
// the name with "[index]".
std::string get_iterm_display_name(const NLX_ATOM_ITERM* iterm);
std::string get_oterm_display_name(const NLX_ATOM_OTERM* oterm);
// Whether a file name given by a user stays inside the working folder: a
// relative path that does not climb out of it ("a/../b" does not, "../b",
// "/b" and "" do).
bool plek_name_stays_in_folder(const std::string& name);

// The short hierarchical path of an output port's own instance name.
std::string get_oterm_user_name(const NLX_ATOM_OTERM* oterm);

// Coordinates of a location index; empty when unplaced. The die information
// must be given for a placed index.
std::optional<std::pair<int, int>> location_xy(const DEV_DIE_INFO* die, uint32_t location);
std::optional<std::tuple<int, int, int>> location_xyz(const DEV_DIE_INFO* die, uint32_t location);
// "Unplaced" or the die's name of the location.
std::string location_name(uint32_t location, const DEV_DIE_INFO* die);

// "x<int16> y<int16>" (any case, one blank between) to (x, y).
std::optional<std::pair<int16_t, int16_t>> parse_xy_location(const std::string& text);

struct BUS_NAME {
  std::string name;
  uint32_t index = 0;
};
// "q[3]" to (q, 3); a text without a bracketed index is (text, 0). An index
// beyond 32 bits throws std::out_of_range.
BUS_NAME parse_bus_name(const std::string& text);

// An unsigned decimal read the way strtoul reads it (leading blanks, one
// sign, digits up to the first other character, a minus wrapping modulo
// 2^32); empty when the text does not begin with a number or the number
// does not fit 32 bits.
std::optional<uint32_t> read_unsigned(const std::string& text);
// A signed decimal read the same way; empty when the text does not begin
// with a number or the number does not fit 32 bits.
std::optional<int32_t> read_signed(const std::string& text);

bool starts_with_digit(const std::string& text);
// A name for a node made by an edit command: no leading digit, no "~".
bool is_valid_new_node_name(const std::string& text);

// Snapshot values in order ("none" 0 ... "final" 12 ... "invalid" 16).
inline constexpr const char* PLEK_SNAPSHOT_NAMES[] = {
    "none",   "source",  "elaborated",  "partitioned", "wysiwyg", "synthesized", "planned", "early_placed", "placed",
    "routed", "retimed", "fastforward", "final",       "_all",    "legacy",      "live",    "invalid"};
inline constexpr int PLEK_SNAPSHOT_COUNT = 17;
// The value of a snapshot name; an empty or unknown name is an internal error.
int snapshot_enum_from_name(const std::string& name);
// Display name of a snapshot value ("Routed", "Invalid", "" for 3 and out of range).
std::string snapshot_display_name(int snapshot);

class ZHD_ROOT;
// The snapshot of the design the root holds, read through its snapshot name
// (snapshot_enum_from_name: an empty or unknown name is an internal error).
int get_current_snapshot_enum(const ZHD_ROOT& design);

// The developer dumps of the loaded design (plek_utils_dumps.cpp); each
// returns "" or why it could not write. debug_dump_netlist writes
// <stem>.netlist (the design), <stem>.rt (the routing), <stem>.directives
// (routing directives, when there are any), <stem>.locs (location
// constraints) and, with partitions, <stem>.<id>.atm (the partition's
// netlist) and <stem>.<id>.arxx (its namespace's names).
std::string debug_dump_netlist(const std::string& stem, bool with_partitions);
// The physical timing design as JSON ("design_snapshot.json" for an empty
// name); gzip-compressed when the name ends in ".gz".
std::string dump_design_snapshot_json(const std::string& name);
