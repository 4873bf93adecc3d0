// Messaging: the message log, the message catalogue (registration, message
// objects, posting), the debug gate and internal errors.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// ---------------------------------------------------------------- message log

enum class MSG_CHANNEL { CATALOGUE, POST_MESSAGE, DEBUG, INTERNAL_ERROR };

enum MSG_POST_TYPE { MSG_POST_TYPE_ERROR = 0, MSG_POST_TYPE_INFO = 1, MSG_POST_TYPE_WARNING = 2 };

// A file position attached to a message (MSG_POST::add_location).
struct MSG_LOG_LOCATION {
  std::string file;
  int line = 0;
  int column = 0;
  std::string text;
  std::string detail;
};

struct MSG_LOG_RECORD {
  MSG_CHANNEL channel = MSG_CHANNEL::POST_MESSAGE;
  MSG_POST_TYPE type = MSG_POST_TYPE_INFO;
  unsigned id = 0;          // catalogue id; 0 for free texts
  std::string id_name;      // catalogue id name; empty for free texts
  std::string text;         // rendered text
  int depth = 0;            // 0 for a top-level message, 1 and 2 for nested ones
  bool registered = true;   // false when a catalogue id was posted without registration
  std::vector<MSG_LOG_LOCATION> locations;  // file positions of a catalogue message
};

// The newest entries of a log, oldest first, kept within a number of entries
// and a number of bytes (each entry's size as its owner counts it): when a new
// entry crosses either limit, the oldest entries are dropped. The newest entry
// is kept whatever its size while the entry limit is at least 1; an entry
// limit of 0 keeps nothing (the log is off). A shell that runs for hours
// (long ECO scripts, thousands of reports) so keeps a bounded record.
template <class T>
class MSG_RECENT_LOG {
public:
  MSG_RECENT_LOG(size_t max_entries, size_t max_bytes) : m_max_entries(max_entries), m_max_bytes(max_bytes) {}

  void push(T entry, size_t bytes)
  {
    if (m_max_entries == 0) return;
    m_entries.push_back(std::move(entry));
    m_sizes.push_back(bytes);
    m_bytes += bytes;
    trim();
  }
  void clear()
  {
    m_entries.clear();
    m_sizes.clear();
    m_bytes = 0;
  }
  void set_max_entries(size_t max_entries)
  {
    m_max_entries = max_entries;
    if (max_entries == 0) clear();
    trim();
  }
  size_t max_entries() const { return m_max_entries; }
  size_t max_bytes() const { return m_max_bytes; }
  // The counted size of the entries kept.
  size_t bytes() const { return m_bytes; }
  const std::deque<T>& entries() const { return m_entries; }

private:
  void trim()
  {
    while (m_entries.size() > 1 && (m_entries.size() > m_max_entries || m_bytes > m_max_bytes)) {
      m_bytes -= m_sizes.front();
      m_entries.pop_front();
      m_sizes.pop_front();
    }
  }

  std::deque<T> m_entries;
  std::deque<size_t> m_sizes;
  size_t m_bytes = 0;
  size_t m_max_entries;
  size_t m_max_bytes;
};

// The posted messages, debug lines and internal errors of this process, in
// order: the newest msg_log_max_records() of them, within 16 MiB of text.
const std::deque<MSG_LOG_RECORD>& msg_log();
void msg_clear_log();
// How many records the log keeps (10000 unless set; 0 keeps none).
size_t msg_log_max_records();
void msg_set_log_max_records(size_t records);
// Appends a record and prints it (unless printing is switched off).
void msg_log_append(MSG_LOG_RECORD record);
// Posts a free text (no catalogue id) of that type: appended and printed.
void msg_post_text(MSG_POST_TYPE type, std::string text);
// Printing of logged messages to stdout (on by default).
void msg_set_printing(bool on);

// ------------------------------------------------------- catalogue registration

// The target report of a message; null stands for the default report.
class MSG_REPORT;

// Registers a module's catalogue ids with their post types (MSG_POST_TYPE
// values) for the life of the object. Modules hold one static registrar, so
// the ids are known from load to unload; loading the module again registers
// them again. Registration order is kept.
class MSG_ID_REGISTRAR {
public:
  MSG_ID_REGISTRAR(const unsigned* ids, const int* post_types, int count);
  ~MSG_ID_REGISTRAR();
  MSG_ID_REGISTRAR(const MSG_ID_REGISTRAR&) = delete;
  MSG_ID_REGISTRAR& operator=(const MSG_ID_REGISTRAR&) = delete;
};

struct MSG_REGISTERED_ID {
  unsigned id = 0;
  MSG_POST_TYPE type = MSG_POST_TYPE_ERROR;
};

// Every registered id, in registration order (registrars in construction order).
std::vector<MSG_REGISTERED_ID> msg_registered_ids();
bool msg_is_registered(unsigned id);

// The message index: which catalogue ids are suppressed. Warning and
// information constructors ask it and hand out an empty message instead.
class MSG_INDEX {
public:
  static MSG_INDEX& get_default_index();
  bool is_suppressed(unsigned id) const;
  void set_suppressed(unsigned id, bool suppressed);
  void clear_suppressed();

private:
  MSG_INDEX() = default;
  std::vector<unsigned> m_suppressed;
};

// ------------------------------------------------------------ message objects

// A line and column in a file, attached to a message with add_location.
struct MSG_TEXT_LOCATION_SCHEMA {
  int line = 0;
  int col = 0;
};

// A catalogue message: id, id name and the text rendered from the raw text.
//
// The raw text is the message text, "/", the severity letter (E, W or I) and
// the id name; the suffix starts at the last "/", so texts may contain "/"
// themselves. Placeholders are "%n!s!" (a const char*; null prints as empty)
// and "%n!d!" (an int), n counting from 1 in argument order; a "%" that does
// not start a placeholder is literal. fill_args renders the text at once.
// A raw text without a suffix, a placeholder number used with two types, or a
// gap in the numbering is a broken invariant of the caller (internal error).
class MSG_BASE {
public:
  MSG_BASE(const MSG_BASE&) = delete;
  MSG_BASE& operator=(const MSG_BASE&) = delete;
  virtual ~MSG_BASE();

  void set_id(unsigned id);
  void fill_args(const char* raw, ...);
  void vfill_args(const char* raw, va_list args);

  unsigned get_id() const { return m_id; }
  const std::string& get_id_name() const { return m_id_name; }
  // 'E', 'W' or 'I' from the raw text's suffix; 0 before fill_args.
  char get_severity_letter() const { return m_letter; }
  const std::string& get_text() const { return m_text; }
  bool is_filled() const { return m_filled; }
  // True for the empty variants MSG_W_NULL and MSG_I_NULL.
  bool is_null() const { return m_null; }

protected:
  // Marks the empty variants.
  struct NULL_MESSAGE {};
  MSG_BASE() = default;
  explicit MSG_BASE(NULL_MESSAGE) : m_null(true) {}

private:
  bool m_null = false;
  bool m_filled = false;
  unsigned m_id = 0;
  char m_letter = 0;
  std::string m_id_name;
  std::string m_text;
};

// A message that can be posted. Heap objects owned by the caller, deleted
// after posting; sub-messages added with add_msg belong to their parent.
class MSG_POST : public MSG_BASE {
public:
  ~MSG_POST() override;

  void set_type(MSG_POST_TYPE type);
  MSG_POST_TYPE get_type() const { return m_type; }
  // Both forms direct the message to the default report (null / false).
  void set_report(MSG_REPORT* report);
  void set_report(bool report_flag);

  // Appends the message and its sub-messages (one level deeper each) to the
  // message log and prints them. An empty variant posts nothing and answers
  // true; a message that was never filled posts nothing and answers false.
  bool post();
  // Takes ownership of `sub` (null is ignored); an empty sub-message adds nothing.
  void add_msg(MSG_POST* sub);
  void add_location(const char* file, const MSG_TEXT_LOCATION_SCHEMA& location, const char* text,
                    const char* detail);

  const std::vector<std::unique_ptr<MSG_POST>>& sub_messages() const { return m_subs; }

protected:
  MSG_POST(MSG_POST_TYPE type, MSG_REPORT* report);
  MSG_POST(MSG_POST_TYPE type, NULL_MESSAGE);

private:
  void post_at(int depth) const;

  MSG_POST_TYPE m_type;
  MSG_REPORT* m_report = nullptr;
  std::vector<std::unique_ptr<MSG_POST>> m_subs;
  std::vector<MSG_LOG_LOCATION> m_locations;
};

class MSG_E : public MSG_POST {
public:
  explicit MSG_E(MSG_REPORT* report = nullptr) : MSG_POST(MSG_POST_TYPE_ERROR, report) {}
};

class MSG_W : public MSG_POST {
public:
  explicit MSG_W(MSG_REPORT* report = nullptr) : MSG_POST(MSG_POST_TYPE_WARNING, report) {}

protected:
  explicit MSG_W(NULL_MESSAGE tag) : MSG_POST(MSG_POST_TYPE_WARNING, tag) {}
};

class MSG_I : public MSG_POST {
public:
  explicit MSG_I(MSG_REPORT* report = nullptr) : MSG_POST(MSG_POST_TYPE_INFO, report) {}

protected:
  explicit MSG_I(NULL_MESSAGE tag) : MSG_POST(MSG_POST_TYPE_INFO, tag) {}
};

// The empty message of a suppressed warning: filling, adding and posting do nothing.
class MSG_W_NULL : public MSG_W {
public:
  MSG_W_NULL() : MSG_W(NULL_MESSAGE{}) {}
};

// The empty message of a suppressed information.
class MSG_I_NULL : public MSG_I {
public:
  MSG_I_NULL() : MSG_I(NULL_MESSAGE{}) {}
};

// ------------------------------------------------------------------ debug gate

// True once the messaging library is set up (at process start).
extern bool msg_initialized;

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
