/*
 * Turns messages into log records and keeps the newest of them in one process-wide state object.
 * Catalogue messages, free texts, debug lines and non-stopping internal errors all end in
 * msg_log_append, which prints a record, hands it to the listeners and then stores it. A catalogue
 * message must be filled from its raw text before it is posted; posting it walks its sub-messages
 * and appends one record per message. A problem scope is itself a listener, so it counts what is
 * posted while it lives without reading the log. A stopping internal error takes its own path: it
 * either ends the process or, in test mode, stores a record and throws.
 */
#include "msg/msg.h"
#include "msg/msg_problems.h"
#include "msg/msg_listeners.h"

#include <fmt/format.h>

#include <unistd.h>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include "cfg/cfg.h"

// Initialised from a constant, so it already reads true while the static constructors of other
// modules run.
bool msg_initialized = true;

namespace {

// One id registered by one registrar.
struct MSG_REGISTRATION {
  unsigned id;
  MSG_POST_TYPE type;
  // Only compared as an address, so that a registrar's destructor finds its own entries.
  const MSG_ID_REGISTRAR* owner;
};

constexpr size_t k_log_records = 10000;
// 16 * 1048576 = 16777216 bytes, measured by record_bytes.
constexpr size_t k_log_bytes = size_t(16) << 20;

struct MSG_STATE {
  MSG_RECENT_LOG<MSG_LOG_RECORD> log{k_log_records, k_log_bytes};
  std::vector<MSG_REGISTRATION> registrations;
  bool printing = true;
  bool debug_on = false;
  std::map<std::string, MSG_D_LEVEL> tag_levels;
  bool test_mode = false;
  // Set by both kinds of internal error report and reset only by clear_happened.
  bool happened = false;
  std::vector<std::pair<size_t, MSG_LOG_LISTENER>> listeners;
  size_t next_listener = 1;
};

MSG_STATE& state()
{
  // Built on first use, so static registrars in other modules may call it in any start-up order. A
  // registrar's constructor calls state(), so this object is complete before the registrar is and
  // is destroyed after it; the registrar's destructor can still erase its entries.
  static MSG_STATE s;
  return s;
}

const char* type_word(MSG_POST_TYPE type)
{
  switch (type) {
    case MSG_POST_TYPE_ERROR: return "Error";
    case MSG_POST_TYPE_WARNING: return "Warning";
    // Covers information and any value outside the enumeration.
    default: return "Info";
  }
}

void print_record(const MSG_LOG_RECORD& r)
{
  // Two spaces for each nesting level, so a record at depth 2 starts after four spaces.
  std::string indent(size_t(r.depth) * 2, ' ');
  switch (r.channel) {
    case MSG_CHANNEL::DEBUG:
      fmt::print(stdout, "Debug: {}\n", r.text);
      break;
    case MSG_CHANNEL::CATALOGUE: {
      std::string where;
      // Only file and line are printed; column, text and detail stay in the record for those who
      // read the log.
      for (const auto& loc : r.locations) where += fmt::format(" File: {} Line: {}", loc.file, loc.line);
      fmt::print(stdout, "{}{} ({}): {}{}\n", indent, type_word(r.type), r.id, r.text, where);
      break;
    }
    case MSG_CHANNEL::POST_MESSAGE:
      fmt::print(stdout, "{}{}: {}\n", indent, type_word(r.type), r.text);
      break;
    case MSG_CHANNEL::INTERNAL_ERROR:
      fmt::print(stderr, "{}\n", r.text);
      break;
  }
  // Flushed after each record, so the output is current even if the process later ends without the
  // normal stdio clean-up.
  std::fflush(stdout);
}

constexpr const char* MSG_TAG = "MSG";

// The memory a record holds, as the log counts it.
size_t record_bytes(const MSG_LOG_RECORD& r)
{
  // Counts string lengths, not their capacity, so it approximates the real memory. The same figure
  // is subtracted when the entry is dropped, because the log stores it beside the entry.
  size_t n = sizeof r + r.text.size() + r.id_name.size();
  for (const MSG_LOG_LOCATION& loc : r.locations) n += sizeof loc + loc.file.size() + loc.text.size() + loc.detail.size();
  return n;
}

}  // namespace

const std::deque<MSG_LOG_RECORD>& msg_log() { return state().log.entries(); }
void msg_clear_log() { state().log.clear(); }
size_t msg_log_max_records() { return state().log.max_entries(); }
void msg_set_log_max_records(size_t records) { state().log.set_max_entries(records); }
void msg_set_printing(bool on) { state().printing = on; }

size_t msg_add_log_listener(MSG_LOG_LISTENER listener)
{
  // Ids count up from 1 and are not handed out again after a removal, so a late removal with an
  // old id cannot hit a newer listener.
  const size_t id = state().next_listener++;
  state().listeners.emplace_back(id, std::move(listener));
  return id;
}

void msg_remove_log_listener(size_t id)
{
  std::erase_if(state().listeners, [id](const auto& entry) { return entry.first == id; });
}

void msg_log_append(MSG_LOG_RECORD record)
{
  if (state().printing) print_record(record);
  if (!state().listeners.empty()) {
    // A copy of the list: a listener may remove itself.
    const std::vector<std::pair<size_t, MSG_LOG_LISTENER>> listeners = state().listeners;
    // Because the loop runs over the copy, a listener added during this round first hears the next
    // record, and one removed during it is still called for this one. Listeners run before the
    // record is stored, so msg_log() does not contain it yet.
    for (const auto& [id, listener] : listeners) listener(record);
  }
  // Measured in its own statement, because the move on the next line would empty the strings.
  const size_t bytes = record_bytes(record);
  state().log.push(std::move(record), bytes);
}

// The listener captures the address of this object, so the scope has to stay where it was built
// until its destructor removes the listener.
MSG_PROBLEM_SCOPE::MSG_PROBLEM_SCOPE()
    : m_listener(msg_add_log_listener([this](const MSG_LOG_RECORD& record) { note(record); }))
{
}

MSG_PROBLEM_SCOPE::~MSG_PROBLEM_SCOPE() { msg_remove_log_listener(m_listener); }

void MSG_PROBLEM_SCOPE::note(const MSG_LOG_RECORD& record)
{
  // Nested messages belong to a problem already counted at depth 0; debug lines and internal
  // errors are left out by their channel.
  if (record.depth != 0 || (record.channel != MSG_CHANNEL::CATALOGUE && record.channel != MSG_CHANNEL::POST_MESSAGE))
    return;
  if (record.type == MSG_POST_TYPE_ERROR) {
    // The count before the increment is 0 only for the first error, so later ones raise the count
    // and leave the text alone.
    if (m_errors++ == 0) m_first_error = record.text;
  } else if (record.type == MSG_POST_TYPE_WARNING) {
    if (m_warnings++ == 0) m_first_warning = record.text;
  }
}

std::string MSG_PROBLEM_SCOPE::reason() const
{
  const bool error = m_errors > 0;
  const size_t count = error ? m_errors : m_warnings;
  if (count == 0) return {};
  const std::string& first = error ? m_first_error : m_first_warning;
  if (count == 1) return first;
  // Four errors give "<first> (and 3 more errors)"; two give "(and 1 more error)", since the
  // plural follows count - 1.
  return fmt::format("{} (and {} more {}{})", first, count - 1, error ? "error" : "warning", count == 2 ? "" : "s");
}

void msg_post_text(MSG_POST_TYPE type, std::string text)
{
  MSG_LOG_RECORD r;
  r.channel = MSG_CHANNEL::POST_MESSAGE;
  r.type = type;
  r.text = std::move(text);
  msg_log_append(std::move(r));
}

// ------------------------------------------------------- catalogue registration

MSG_ID_REGISTRAR::MSG_ID_REGISTRAR(const unsigned* ids, const int* post_types, int count)
{
  if (count > 0 && (!ids || !post_types)) MSG_INTERNAL_ERROR::report("ids && post_types", MSG_TAG, __FILE__, __LINE__);
  // All types are checked before any id is added. In test mode the report throws out of the
  // constructor, the destructor then never runs, and entries added earlier would stay behind with
  // a dead owner.
  for (int i = 0; i < count; ++i)
    if (post_types[i] < MSG_POST_TYPE_ERROR || post_types[i] > MSG_POST_TYPE_WARNING)
      MSG_INTERNAL_ERROR::report("post type is 0, 1 or 2", MSG_TAG, __FILE__, __LINE__);
  auto& regs = state().registrations;
  // Duplicates are kept: an id registered by two registrars stays known until both are gone.
  for (int i = 0; i < count; ++i) regs.push_back({ids[i], MSG_POST_TYPE(post_types[i]), this});
}

MSG_ID_REGISTRAR::~MSG_ID_REGISTRAR()
{
  std::erase_if(state().registrations, [this](const MSG_REGISTRATION& r) { return r.owner == this; });
}

std::vector<MSG_REGISTERED_ID> msg_registered_ids()
{
  std::vector<MSG_REGISTERED_ID> out;
  out.reserve(state().registrations.size());
  for (const auto& r : state().registrations) out.push_back({r.id, r.type});
  return out;
}

bool msg_is_registered(unsigned id)
{
  const auto& regs = state().registrations;
  return std::any_of(regs.begin(), regs.end(), [id](const MSG_REGISTRATION& r) { return r.id == id; });
}

MSG_INDEX& MSG_INDEX::get_default_index()
{
  static MSG_INDEX index;
  return index;
}

bool MSG_INDEX::is_suppressed(unsigned id) const
{
  return std::find(m_suppressed.begin(), m_suppressed.end(), id) != m_suppressed.end();
}

void MSG_INDEX::set_suppressed(unsigned id, bool suppressed)
{
  // Erasing first keeps each id in the list at most once, whatever the order of calls.
  std::erase(m_suppressed, id);
  if (suppressed) m_suppressed.push_back(id);
}

void MSG_INDEX::clear_suppressed() { m_suppressed.clear(); }

// ------------------------------------------------------------ message objects

namespace {

// One "%n!s!" or "%n!d!" in a message text.
struct MSG_PLACEHOLDER {
  size_t pos;
  size_t length;
  unsigned number;  // from 1
  char kind;        // 's' or 'd'
};

// Finds the placeholders from left to right without overlap. In "%12!s!" at position 0 the digits
// end at 3, giving length 6, number 12 and kind 's'. At most three digits are read, so "%1234!s!"
// stays literal, as does number 0.
std::vector<MSG_PLACEHOLDER> find_placeholders(std::string_view text)
{
  std::vector<MSG_PLACEHOLDER> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    size_t j = i + 1;
    unsigned number = 0;
    while (j < text.size() && j < i + 4 && text[j] >= '0' && text[j] <= '9') number = number * 10 + unsigned(text[j++] - '0');
    if (j == i + 1 || number == 0) continue;
    std::string_view rest = text.substr(j);
    if (rest.starts_with("!s!") || rest.starts_with("!d!")) {
      out.push_back({i, j + 3 - i, number, rest[1]});
      // Stops on the closing "!"; the loop's increment then moves past it. Without a match i stays
      // on the "%", so in "%%1!s!" the second "%" still starts a placeholder.
      i = j + 2;
    }
  }
  return out;
}

}  // namespace

MSG_BASE::~MSG_BASE() = default;

void MSG_BASE::set_id(unsigned id)
{
  if (!m_null) m_id = id;
}

void MSG_BASE::fill_args(const char* raw, ...)
{
  va_list args;
  va_start(args, raw);
  vfill_args(raw, args);
  va_end(args);
}

void MSG_BASE::vfill_args(const char* raw, va_list args)
{
  // An empty variant never becomes filled, whatever text it is given.
  if (m_null) return;
  if (!raw) MSG_INTERNAL_ERROR::report("raw != nullptr", MSG_TAG, __FILE__, __LINE__);
  std::string_view all(raw);
  size_t slash = all.rfind('/');
  // At least one character must follow the severity letter, so "text/E" is rejected for its empty
  // id name.
  if (slash == std::string_view::npos || slash + 2 >= all.size() ||
      std::string_view("EWI").find(all[slash + 1]) == std::string_view::npos)
    MSG_INTERNAL_ERROR::report("raw text ends in /<E|W|I><id name>", MSG_TAG, __FILE__, __LINE__);
  std::string_view body = all.substr(0, slash);

  // The placeholders tell how many arguments there are and of which type.
  std::vector<MSG_PLACEHOLDER> places = find_placeholders(body);
  std::vector<char> kinds;
  for (const auto& p : places) {
    // Indexed by number, not by position in the text: "%2!d! of %1!s!" gives kinds {'s', 'd'}.
    // Slots still 0 after the loop are numbers the text skipped.
    if (kinds.size() < p.number) kinds.resize(p.number, 0);
    char& kind = kinds[p.number - 1];
    if (kind != 0 && kind != p.kind)
      MSG_INTERNAL_ERROR::report("placeholder used with one type", MSG_TAG, __FILE__, __LINE__);
    kind = p.kind;
  }
  if (std::find(kinds.begin(), kinds.end(), 0) != kinds.end())
    MSG_INTERNAL_ERROR::report("placeholders numbered without gaps", MSG_TAG, __FILE__, __LINE__);

  std::vector<std::string> values;
  values.reserve(kinds.size());
  // Arguments can only be fetched in the order they were passed and with their true type, which is
  // why the kinds are complete and checked before the first va_arg. A placeholder used twice takes
  // one argument.
  for (char kind : kinds) {
    if (kind == 's') {
      const char* text = va_arg(args, const char*);
      values.emplace_back(text ? text : "");
    } else {
      values.push_back(fmt::format("{}", va_arg(args, int)));
    }
  }

  std::string text;
  size_t done = 0;
  // Values are inserted while copying the body, so a "%1!s!" inside an argument is not expanded
  // again.
  for (const auto& p : places) {
    text.append(body.substr(done, p.pos - done));
    text.append(values[p.number - 1]);
    done = p.pos + p.length;
  }
  text.append(body.substr(done));

  // Members change only here, after every check; a report that throws leaves the message as it
  // was.
  m_text = std::move(text);
  m_letter = all[slash + 1];
  m_id_name = std::string(all.substr(slash + 2));
  m_filled = true;
}

MSG_POST::MSG_POST(MSG_POST_TYPE type, MSG_REPORT* report) : m_type(type), m_report(report) {}

MSG_POST::MSG_POST(MSG_POST_TYPE type, NULL_MESSAGE tag) : MSG_BASE(tag), m_type(type) {}

MSG_POST::~MSG_POST() = default;

void MSG_POST::set_type(MSG_POST_TYPE type)
{
  if (!is_null()) m_type = type;
}

void MSG_POST::set_report(MSG_REPORT* report) { m_report = report; }

// Only the default report exists; a flag of either value selects it.
void MSG_POST::set_report(bool) { m_report = nullptr; }

bool MSG_POST::post()
{
  // Tested before is_filled, because an empty variant is never filled and would otherwise answer
  // false.
  if (is_null()) return true;
  if (!is_filled()) return false;
  post_at(0);
  return true;
}

void MSG_POST::post_at(int depth) const
{
  MSG_LOG_RECORD r;
  r.channel = MSG_CHANNEL::CATALOGUE;
  r.type = m_type;
  r.id = get_id();
  r.id_name = get_id_name();
  r.text = get_text();
  r.depth = depth;
  // Looked up at posting time, so it depends on which registrars are alive now.
  r.registered = msg_is_registered(get_id());
  r.locations = m_locations;
  msg_log_append(std::move(r));
  // Parents come before their sub-messages, in the order added. An unfilled sub-message is skipped
  // together with everything below it.
  for (const auto& sub : m_subs)
    if (sub->is_filled()) sub->post_at(depth + 1);
}

void MSG_POST::add_msg(MSG_POST* sub)
{
  // Ownership is taken before the tests, so the early return deletes a sub-message that is not
  // kept; the caller must not use the pointer afterwards.
  std::unique_ptr<MSG_POST> owned(sub);
  if (!owned || is_null() || owned->is_null()) return;
  m_subs.push_back(std::move(owned));
}

void MSG_POST::add_location(const char* file, const MSG_TEXT_LOCATION_SCHEMA& location, const char* text,
                            const char* detail)
{
  if (is_null()) return;
  m_locations.push_back({file ? file : "", location.line, location.col, text ? text : "", detail ? detail : ""});
}

// ------------------------------------------------------------------ debug gate

MSG_D::MSG_D(MSG_REPORT*) {}

bool MSG_D::debug_messages_enabled(const char*) { return state().debug_on; }

bool MSG_D::is_enabled(const char* tag, MSG_D_LEVEL level) const
{
  if (!tag) return false;
  auto it = state().tag_levels.find(tag);
  // With a tag at level 2, levels 0 to 2 pass and 3 does not; an unlisted tag passes nothing. The
  // global debug switch is not consulted here.
  return it != state().tag_levels.end() && level <= it->second;
}

void msg_set_debug(bool on) { state().debug_on = on; }

void msg_set_debug_tag_level(const std::string& tag, MSG_D_LEVEL level)
{
  // Level 0 removes the tag, which turns off its level 0 lines too.
  if (level == 0)
    state().tag_levels.erase(tag);
  else
    state().tag_levels[tag] = level;
}

// Splits the tag list at commas: "PLEK:2,MSG" sets PLEK to 2 and MSG to 1, the level of an item
// without a colon. Empty items are skipped, and tags the setting does not mention keep their
// levels.
void msg_configure_debug_from_settings()
{
  msg_set_debug(cfg_is_on("msg_debug", false));
  std::string tags = cfg_get_value("msg_debug_tags");
  size_t start = 0;
  while (start < tags.size()) {
    size_t comma = tags.find(',', start);
    if (comma == std::string::npos) comma = tags.size();
    std::string item = tags.substr(start, comma - start);
    size_t colon = item.find(':');
    if (colon != std::string::npos) {
      try {
        msg_set_debug_tag_level(item.substr(0, colon), MSG_D_LEVEL(std::stoul(item.substr(colon + 1))));
      } catch (const std::exception&) {
        // A malformed level leaves the tag as it was.
      }
    } else if (!item.empty()) {
      msg_set_debug_tag_level(item, 1);
    }
    start = comma + 1;
  }
}

void msg_local_vdebug_no_checking_impl(const char* tag, const char* fmt, ...)
{
  char buffer[4096];
  va_list ap;
  va_start(ap, fmt);
  // Longer lines are cut to 4095 characters plus the terminator.
  std::vsnprintf(buffer, sizeof buffer, fmt, ap);
  va_end(ap);
  MSG_LOG_RECORD r;
  r.channel = MSG_CHANNEL::DEBUG;
  r.id_name = tag ? tag : "";
  r.text = buffer;
  msg_log_append(std::move(r));
}

// The base class is initialised first, so the condition is copied into what() before it is moved
// into the member.
MSG_INTERNAL_ERROR_EXCEPTION::MSG_INTERNAL_ERROR_EXCEPTION(std::string c, std::string t, std::string f, int l)
    : std::runtime_error("internal error: " + c), condition(std::move(c)), tag(std::move(t)), file(std::move(f)), line(l)
{
}

namespace {

// The file as the source tree names it ("fitter/plek/x.cpp"). The build maps
// the source folder away; a compiler cache that hands the compiler paths
// relative to the build folder leaves "../" in front instead.
const char* source_path(const char* file)
{
  if (!file) return "";
  while (std::strncmp(file, "../", 3) == 0 || std::strncmp(file, "./", 2) == 0) file += file[1] == '/' ? 2 : 3;
  return file;
}

std::string report_text(const char* condition, const char* tag, const char* file, int line)
{
  return std::string("Internal Error: Sub-system: ") + (tag ? tag : "") + ", File: " + (file ? file : "") +
         ", Line: " + std::to_string(line) + "\n" + (condition ? condition : "");
}

}  // namespace

void MSG_INTERNAL_ERROR::report(const char* condition, const char* tag, const char* file, int line)
{
  file = source_path(file);
  state().happened = true;
  if (state().test_mode) {
    MSG_LOG_RECORD r;
    r.channel = MSG_CHANNEL::INTERNAL_ERROR;
    r.type = MSG_POST_TYPE_ERROR;
    r.text = report_text(condition, tag, file, line);
    const size_t bytes = record_bytes(r);
    // Goes straight into the log, so in test mode the report is neither printed nor passed to
    // listeners; the exception carries the details.
    state().log.push(std::move(r), bytes);
    throw MSG_INTERNAL_ERROR_EXCEPTION(condition ? condition : "", tag ? tag : "", file ? file : "", line);
  }
  // _exit below skips stdio's clean-up, so buffered output has to be written out now; it also puts
  // earlier messages ahead of the report.
  std::fflush(stdout);
  std::string text = report_text(condition, tag, file, line) + "\n";
  ssize_t ignored = ::write(2, text.data(), text.size());
  (void)ignored;
  ::_exit(3);
}

// Unlike report, this uses the normal append path: the text is printed if printing is on and
// listeners hear it, in test mode as well.
void MSG_INTERNAL_ERROR::report_no_stop(const char* condition, const char* tag, const char* file, int line)
{
  file = source_path(file);
  state().happened = true;
  MSG_LOG_RECORD r;
  r.channel = MSG_CHANNEL::INTERNAL_ERROR;
  r.type = MSG_POST_TYPE_ERROR;
  r.text = report_text(condition, tag, file, line);
  msg_log_append(std::move(r));
}

void MSG_INTERNAL_ERROR::set_test_mode(bool on) { state().test_mode = on; }
bool MSG_INTERNAL_ERROR::test_mode() { return state().test_mode; }
bool MSG_INTERNAL_ERROR::happened() { return state().happened; }
void MSG_INTERNAL_ERROR::clear_happened() { state().happened = false; }
