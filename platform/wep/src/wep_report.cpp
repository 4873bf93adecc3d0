/*
 * Holds the reports of the process in one map that owns them, fetches saved ones from disk on
 * demand, and collects log messages into a text panel of the fit report. A lookup tries the map
 * first and then the open project's saved file; creation falls back to an empty report that
 * remembers whether an unreadable file is in its place. Pointers handed out last until their
 * report is replaced or removed, so the message collection looks its panel up again for each
 * message. Starting a collection ends the one before, and removing all reports ends it too.
 */
#include <cctype>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "fio/fio.h"
#include "msg/msg.h"
#include "msg/msg_listeners.h"
#include "wep/wep.h"
#include "wep/wep_files.h"
#include "zhd/zhd_project.h"

namespace {

using REPORT_KEY = std::tuple<std::string, int, int>;

// The field order also sets the order of get_all_reports: by name, then label, then snapshot.
REPORT_KEY key_of(std::string_view name, WEP_REPORT_TYPE type) { return {std::string(name), type.label, type.snapshot}; }

// The report database of the process.
std::map<REPORT_KEY, std::unique_ptr<WEP_REPORT>>& reports()
{
  // A function-local static is built on first use, so code that runs during static initialization
  // can already reach the map.
  static std::map<REPORT_KEY, std::unique_ptr<WEP_REPORT>> registry;
  return registry;
}

std::vector<std::string>& reload_requests()
{
  static std::vector<std::string> requests;
  return requests;
}

void post_warning(std::string text) { msg_post_text(MSG_POST_TYPE_WARNING, std::move(text)); }

}  // namespace

std::string wep_report_type_to_string(WEP_REPORT_TYPE type)
{
  switch (type.label) {
  case WEP_REPORT_FLOW: return "flow";
  case WEP_REPORT_STA: return "sta";
  case WEP_REPORT_FIT: return "fit";
  case WEP_REPORT_SNAPSHOT: return "snap";
  default: return fmt::format("type{}", type.label);
  }
}

// Compares with the output of wep_report_type_to_string, so the spellings live in one place. The
// match is exact: "fit" is found, "FIT" is not.
std::optional<int> wep_report_label_from_string(std::string_view text)
{
  for (int label : {WEP_REPORT_FLOW, WEP_REPORT_STA, WEP_REPORT_FIT, WEP_REPORT_SNAPSHOT})
    if (text == wep_report_type_to_string(label)) return label;
  return std::nullopt;
}

WEP_REPORT::WEP_REPORT(std::string name, WEP_REPORT_TYPE type) : m_name(std::move(name)), m_type(type) {}

// A failed load is not remembered, so each later call for the same report reads the file and warns
// again.
WEP_REPORT* WEP_REPORT::get_report(std::string_view name, WEP_REPORT_TYPE type)
{
  auto it = reports().find(key_of(name, type));
  if (it != reports().end()) return it->second.get();
  std::string path = wep_saved_report_path(name, type);
  // No open project (empty path) and no saved file are ordinary cases: null without a warning.
  if (path.empty() || !FIO_FILE_SYSTEM::exists(path)) return nullptr;
  std::string error;
  std::unique_ptr<WEP_REPORT> loaded = wep_load_report(path, &error);
  // add_report files a report under its own name and type. Without this check, a file copied from
  // another report could replace that other report in memory.
  if (loaded && (loaded->get_name() != name || loaded->get_type() != type)) {
    error = fmt::format("report file '{}' holds report \"{}\" ({}), not \"{}\" ({})", path, loaded->get_name(),
                        wep_report_type_to_string(loaded->get_type()), name, wep_report_type_to_string(type));
    loaded.reset();
  }
  if (!loaded) {
    post_warning(fmt::format("Report \"{}\" ({}) was not loaded: {}", name, wep_report_type_to_string(type), error));
    return nullptr;
  }
  return add_report(std::move(loaded));
}

WEP_REPORT* WEP_REPORT::create_report(std::string_view name, WEP_REPORT_TYPE type)
{
  if (WEP_REPORT* existing = get_report(name, type)) return existing;
  // get_report has posted why a saved form that is there was not loaded.
  const std::string saved = wep_saved_report_path(name, type);
  // get_report has just returned null, so a file found here is one that did not load. The save
  // functions read this flag before they overwrite anything.
  const bool unreadable = !saved.empty() && FIO_FILE_SYSTEM::exists(saved);
  WEP_REPORT* report = add_report(std::make_unique<WEP_REPORT>(std::string(name), type));
  report->m_replaces_unreadable = unreadable;
  return report;
}

// A report already held under the same key is destroyed here, and pointers to it become invalid.
WEP_REPORT* WEP_REPORT::add_report(std::unique_ptr<WEP_REPORT> report)
{
  MSG_ASSERT(report != nullptr, "WEP");
  auto& slot = reports()[key_of(report->get_name(), report->get_type())];
  slot = std::move(report);
  return slot.get();
}

// Only the copy in memory goes. A saved file stays, and the next get_report loads it again.
bool WEP_REPORT::remove_report(std::string_view name, WEP_REPORT_TYPE type)
{
  return reports().erase(key_of(name, type)) != 0;
}

std::vector<WEP_REPORT*> WEP_REPORT::get_all_reports()
{
  std::vector<WEP_REPORT*> out;
  for (auto& [key, report] : reports()) out.push_back(report.get());
  return out;
}

void stop_split_fit_messages();

void WEP_REPORT::remove_all_reports()
{
  // The reports of a closed project take the split fit's collection with them.
  stop_split_fit_messages();
  reports().clear();
}

std::string WEP_REPORT_GEN::render() const
{
  // Stands in for a missing folder, so that the output still has its title.
  static const WEP_FOLDER_OBJECT empty("");
  return wep_render_folder_text(m_folder ? *m_folder : empty, m_title, m_toc);
}

// Appending reads the old text and writes the whole file anew, with one blank line between the
// parts: "a" becomes "a", an empty line, then the new text. A failed read returns before anything
// is written.
bool WEP_REPORT_GEN::write_report_files(const std::string& path, bool append, std::string* error) const
{
  std::string text;
  if (append && FIO_FILE_SYSTEM::exists(path)) {
    if (!fio_read_file(path, &text, error)) return false;
    if (!text.empty() && text.back() != '\n') text += '\n';
    if (!text.empty()) text += '\n';
  }
  text += render();
  return fio_write_file_atomically(path, text, error);
}

bool WEP_CONCURRENT_ACCESS::lock_nothrow(std::string_view name, WEP_REPORT_TYPE type, bool load)
{
  if (load) WEP_REPORT::get_report(name, type);
  return true;
}

void tarp_reload_report(std::string_view name)
{
  // Every ECO change and history step asks for a reload: only the newest
  // requests are kept, so a long session does not grow without end.
  std::vector<std::string>& requests = reload_requests();
  // Makes room for one more: with the list exactly at the limit, size - limit + 1 is 1, so one old
  // request goes and the new one fills the list again.
  if (requests.size() >= TARP_RELOAD_REQUESTS_KEPT)
    requests.erase(requests.begin(), requests.begin() + (requests.size() - TARP_RELOAD_REQUESTS_KEPT + 1));
  requests.emplace_back(name);
}
const std::vector<std::string>& tarp_reload_requests() { return reload_requests(); }
void tarp_clear_reload_requests() { reload_requests().clear(); }

// ------------------------------------------------------- split fit messages

namespace {

struct SPLIT_FIT_MESSAGES {
  // 0 means no listener is registered.
  size_t listener = 0;
  bool collecting = false;  // a message posted while one is being collected is not collected
  std::string revision;
  std::string stage;
  std::string panel;
  size_t lines = 0;
};

SPLIT_FIT_MESSAGES& split_fit_messages()
{
  static SPLIT_FIT_MESSAGES s;
  return s;
}

// The panel of the collection; null (and the collection ended) when the
// project or the report has gone.
WEP_TEXT_OBJECT* split_fit_panel()
{
  SPLIT_FIT_MESSAGES& s = split_fit_messages();
  const ZHD_PROJECT* project = zhd_get_open_project();
  // A change of revision ends the collection too, so messages of one revision never land in the
  // report of another.
  if (!project || project->current_revision() != s.revision) {
    stop_split_fit_messages();
    return nullptr;
  }
  // This may load the report from disk and post a warning, which would come back to the listener;
  // the `collecting` flag stops that loop.
  WEP_REPORT* report = WEP_REPORT::create_report(s.revision, WEP_REPORT_TYPE(WEP_REPORT_FIT));
  WEP_FOLDER_OBJECT* folder = wep_get_folder_by_name(report->get_main_folder_r(), TARP_SPLIT_FIT_MESSAGES_FOLDER, true);
  if (!folder) return nullptr;
  auto* panel = dynamic_cast<WEP_TEXT_OBJECT*>(folder->find_object(s.panel));
  // Null means the object is missing or of another kind. The remove call clears the name for the
  // new panel in the second case.
  if (!panel) {
    folder->remove_object(s.panel);
    panel = new WEP_TEXT_OBJECT(s.panel);
    folder->add_object(std::unique_ptr<WEP_OBJECT>(panel));
    s.lines = 0;
  }
  return panel;
}

// Only catalogue messages show their id. Each level of depth indents by two spaces, so depth 2
// gives four.
std::string message_line(const MSG_LOG_RECORD& r)
{
  const char* type = r.type == MSG_POST_TYPE_ERROR ? "Error" : r.type == MSG_POST_TYPE_WARNING ? "Warning" : "Info";
  const std::string indent(size_t(r.depth) * 2, ' ');
  if (r.channel == MSG_CHANNEL::CATALOGUE) return fmt::format("{}{} ({}): {}\n", indent, type, r.id, r.text);
  return fmt::format("{}{}: {}\n", indent, type, r.text);
}

void collect_split_fit_message(const MSG_LOG_RECORD& r)
{
  if (r.channel != MSG_CHANNEL::CATALOGUE && r.channel != MSG_CHANNEL::POST_MESSAGE) return;
  SPLIT_FIT_MESSAGES& s = split_fit_messages();
  if (s.collecting) return;
  s.collecting = true;
  WEP_TEXT_OBJECT* panel = split_fit_panel();
  // split_fit_panel may have reset the whole state, but it assigns in place, so `s` still refers
  // to the live object.
  s.collecting = false;
  if (!panel) return;
  panel->append_text(message_line(r));
  // The oldest lines go in batches, so that a long session keeps its newest
  // lines without copying the text at every message.
  if (++s.lines >= 2 * TARP_SPLIT_FIT_MESSAGES_KEPT) {
    const std::string& text = panel->get_text();
    size_t at = 0;
    for (size_t dropped = 0; dropped < s.lines - TARP_SPLIT_FIT_MESSAGES_KEPT; ++dropped) at = text.find('\n', at) + 1;
    panel->set_text(text.substr(at));
    s.lines = TARP_SPLIT_FIT_MESSAGES_KEPT;
  }
}

}  // namespace

// The listener is removed first because the reset wipes its id. With no collection running, this
// only resets the state.
void stop_split_fit_messages()
{
  SPLIT_FIT_MESSAGES& s = split_fit_messages();
  if (s.listener) msg_remove_log_listener(s.listener);
  s = SPLIT_FIT_MESSAGES{};
}

// The revision and panel name must be set before split_fit_panel, which reads them. The stage
// "fit" gives the panel "Fit Stage Messages".
bool tarp_create_split_fit_message_report(std::string_view stage)
{
  stop_split_fit_messages();
  const ZHD_PROJECT* project = zhd_get_open_project();
  if (!project || stage.empty()) return false;
  SPLIT_FIT_MESSAGES& s = split_fit_messages();
  s.revision = project->current_revision();
  s.stage = std::string(stage);
  std::string title(stage);
  // The stage is known to be non-empty here, so there is a first character to change.
  title[0] = char(std::toupper(static_cast<unsigned char>(title[0])));
  s.panel = title + " Stage Messages";
  WEP_TEXT_OBJECT* panel = split_fit_panel();
  if (!panel) {
    stop_split_fit_messages();
    return false;
  }
  // The panel may be left from an earlier run or loaded with the saved report, so it starts empty.
  panel->set_text({});
  s.lines = 0;
  // Registered last, so messages posted while the panel is being set up are not collected.
  s.listener = msg_add_log_listener(collect_split_fit_message);
  return true;
}

std::string tarp_split_fit_message_stage() { return split_fit_messages().stage; }
