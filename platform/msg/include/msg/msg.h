// Messaging: the message log, the debug gate and internal errors.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

// ---------------------------------------------------------------- message log

enum class MSG_CHANNEL { CATALOGUE, POST_MESSAGE, DEBUG, INTERNAL_ERROR };

enum MSG_POST_TYPE { MSG_POST_TYPE_ERROR = 0, MSG_POST_TYPE_INFO = 1, MSG_POST_TYPE_WARNING = 2 };

struct MSG_LOG_RECORD {
  MSG_CHANNEL channel = MSG_CHANNEL::POST_MESSAGE;
  MSG_POST_TYPE type = MSG_POST_TYPE_INFO;
  unsigned id = 0;          // catalogue id; 0 for free texts
  std::string id_name;      // catalogue id name; empty for free texts
  std::string text;         // rendered text
  int depth = 0;            // 0 for a top-level message, 1 and 2 for nested ones
  bool registered = true;   // false when a catalogue id was posted without registration
};

// Every posted message, debug line and internal error of this process, in order.
const std::vector<MSG_LOG_RECORD>& msg_log();
void msg_clear_log();
// Appends a record and prints it (unless printing is switched off).
void msg_log_append(MSG_LOG_RECORD record);
// Printing of logged messages to stdout (on by default).
void msg_set_printing(bool on);

// ------------------------------------------------------------------ debug gate

// True once the messaging library is set up (at process start).
extern bool msg_initialized;

class MSG_REPORT;
using MSG_D_LEVEL = unsigned;

class MSG_D {
public:
  explicit MSG_D(MSG_REPORT* report = nullptr);
  // True when debug messages are switched on at all.
  static bool debug_messages_enabled(const char* tag = nullptr);
  // True when debug lines of `tag` at `level` are wanted.
  bool is_enabled(const char* tag, MSG_D_LEVEL level) const;
};

// Switches debug output: on/off, and the highest level per tag ("PLEK:2").
void msg_set_debug(bool on);
void msg_set_debug_tag_level(const std::string& tag, MSG_D_LEVEL level);
// Reads "msg_debug" (on/off) and "msg_debug_tags" ("TAG:level,TAG:level") from the settings.
void msg_configure_debug_from_settings();

// Prints one debug line without a further level test.
void msg_local_vdebug_no_checking_impl(const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// ------------------------------------------------------------- internal errors

// Raised instead of stopping the process when internal errors are in test mode.
class MSG_INTERNAL_ERROR_EXCEPTION : public std::runtime_error {
public:
  MSG_INTERNAL_ERROR_EXCEPTION(std::string condition, std::string tag, std::string file, int line);
  std::string condition;
  std::string tag;
  std::string file;
  int line;
};

class MSG_INTERNAL_ERROR {
public:
  // Reports a broken invariant. Production mode writes the report to stderr
  // and ends the process with exit code 3; test mode records it and throws
  // MSG_INTERNAL_ERROR_EXCEPTION. Never returns.
  [[noreturn]] static void report(const char* condition, const char* tag, const char* file, int line);
  // Logs the report and returns.
  static void report_no_stop(const char* condition, const char* tag, const char* file, int line);

  // Test mode: throw instead of stopping.
  static void set_test_mode(bool on);
  static bool test_mode();
  // Sticky flag: an internal error was reported since the last clear.
  static bool happened();
  static void clear_happened();
};

#define MSG_ASSERT(cond, tag)                                                  \
  do {                                                                         \
    if (!(cond)) MSG_INTERNAL_ERROR::report(#cond, (tag), __FILE__, __LINE__); \
  } while (0)
