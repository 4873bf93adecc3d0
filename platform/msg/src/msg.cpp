#include "msg/msg.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <unistd.h>

#include "cfg/cfg.h"

bool msg_initialized = true;

namespace {

struct MSG_STATE {
  std::vector<MSG_LOG_RECORD> log;
  bool printing = true;
  bool debug_on = false;
  std::map<std::string, MSG_D_LEVEL> tag_levels;
  bool test_mode = false;
  bool happened = false;
};

MSG_STATE& state()
{
  static MSG_STATE s;
  return s;
}

const char* type_word(MSG_POST_TYPE type)
{
  switch (type) {
    case MSG_POST_TYPE_ERROR: return "Error";
    case MSG_POST_TYPE_WARNING: return "Warning";
    default: return "Info";
  }
}

void print_record(const MSG_LOG_RECORD& r)
{
  std::string indent(size_t(r.depth) * 2, ' ');
  switch (r.channel) {
    case MSG_CHANNEL::DEBUG:
      std::fprintf(stdout, "Debug: %s\n", r.text.c_str());
      break;
    case MSG_CHANNEL::CATALOGUE:
      std::fprintf(stdout, "%s%s (%u): %s\n", indent.c_str(), type_word(r.type), r.id, r.text.c_str());
      break;
    case MSG_CHANNEL::POST_MESSAGE:
      std::fprintf(stdout, "%s%s: %s\n", indent.c_str(), type_word(r.type), r.text.c_str());
      break;
    case MSG_CHANNEL::INTERNAL_ERROR:
      std::fprintf(stderr, "%s\n", r.text.c_str());
      break;
  }
  std::fflush(stdout);
}

}  // namespace

const std::vector<MSG_LOG_RECORD>& msg_log() { return state().log; }
void msg_clear_log() { state().log.clear(); }
void msg_set_printing(bool on) { state().printing = on; }

void msg_log_append(MSG_LOG_RECORD record)
{
  if (state().printing) print_record(record);
  state().log.push_back(std::move(record));
}

MSG_D::MSG_D(MSG_REPORT*) {}

bool MSG_D::debug_messages_enabled(const char*) { return state().debug_on; }

bool MSG_D::is_enabled(const char* tag, MSG_D_LEVEL level) const
{
  if (!tag) return false;
  auto it = state().tag_levels.find(tag);
  return it != state().tag_levels.end() && level <= it->second;
}

void msg_set_debug(bool on) { state().debug_on = on; }

void msg_set_debug_tag_level(const std::string& tag, MSG_D_LEVEL level)
{
  if (level == 0)
    state().tag_levels.erase(tag);
  else
    state().tag_levels[tag] = level;
}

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
  std::vsnprintf(buffer, sizeof buffer, fmt, ap);
  va_end(ap);
  MSG_LOG_RECORD r;
  r.channel = MSG_CHANNEL::DEBUG;
  r.id_name = tag ? tag : "";
  r.text = buffer;
  msg_log_append(std::move(r));
}

MSG_INTERNAL_ERROR_EXCEPTION::MSG_INTERNAL_ERROR_EXCEPTION(std::string c, std::string t, std::string f, int l)
    : std::runtime_error("internal error: " + c), condition(std::move(c)), tag(std::move(t)), file(std::move(f)), line(l)
{
}

namespace {

std::string report_text(const char* condition, const char* tag, const char* file, int line)
{
  return std::string("Internal Error: Sub-system: ") + (tag ? tag : "") + ", File: " + (file ? file : "") +
         ", Line: " + std::to_string(line) + "\n" + (condition ? condition : "");
}

}  // namespace

void MSG_INTERNAL_ERROR::report(const char* condition, const char* tag, const char* file, int line)
{
  state().happened = true;
  if (state().test_mode) {
    MSG_LOG_RECORD r;
    r.channel = MSG_CHANNEL::INTERNAL_ERROR;
    r.type = MSG_POST_TYPE_ERROR;
    r.text = report_text(condition, tag, file, line);
    state().log.push_back(std::move(r));
    throw MSG_INTERNAL_ERROR_EXCEPTION(condition ? condition : "", tag ? tag : "", file ? file : "", line);
  }
  std::fflush(stdout);
  std::string text = report_text(condition, tag, file, line) + "\n";
  ssize_t ignored = ::write(2, text.data(), text.size());
  (void)ignored;
  ::_exit(3);
}

void MSG_INTERNAL_ERROR::report_no_stop(const char* condition, const char* tag, const char* file, int line)
{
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
