// The saved form of a report: one JSON document per report.
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "fio/fio.h"
#include "wep/wep_files.h"

using nlohmann::json;

namespace {

// Marks a JSON file as a saved report. Loading compares it before anything else, so changing it
// makes existing files unreadable.
constexpr const char* k_format = "zorvant report";
// Loading accepts exactly this number; older and newer files are both refused. A change to the
// layout that old readers would misread needs a new number.
constexpr int k_version = 1;

// The JSON type carries the cell's kind: an integer cell becomes the number 42, while a text cell
// reading "42" becomes a string. cell_from_json relies on that difference to restore the right
// kind.
json cell_to_json(const WEP_CELL& cell)
{
  if (auto n = cell.get_integer()) return *n;
  return cell.get_text();
}

// Folders recurse, so one call writes a whole subtree, with children in folder order. The keys and
// "kind" words must match those object_from_json reads.
json object_to_json(const WEP_OBJECT& object)
{
  json j;
  j["name"] = object.get_name();
  switch (object.get_kind()) {
  case WEP_OBJECT_KIND::FOLDER: {
    j["kind"] = "folder";
    json children = json::array();
    for (const auto& child : static_cast<const WEP_FOLDER_OBJECT&>(object).objects())
      children.push_back(object_to_json(*child));
    j["objects"] = std::move(children);
    break;
  }
  case WEP_OBJECT_KIND::TABLE:
  case WEP_OBJECT_KIND::TCL_TABLE: {
    // The cast to the base table holds for both kinds, since a command table derives from the
    // plain one; rows and hidden columns are therefore written by shared code.
    const auto& table = static_cast<const WEP_TABLE_OBJECT&>(object);
    j["kind"] = object.get_kind() == WEP_OBJECT_KIND::TABLE ? "table" : "tcl_table";
    json rows = json::array();
    for (const WEP_ROW& row : table.rows()) {
      json cells = json::array();
      for (const WEP_CELL& cell : row) cells.push_back(cell_to_json(cell));
      rows.push_back(std::move(cells));
    }
    j["rows"] = std::move(rows);
    j["hidden_columns"] = table.hidden_columns();
    if (object.get_kind() == WEP_OBJECT_KIND::TCL_TABLE) {
      json templates = json::array();
      for (const auto& t : static_cast<const WEP_TCL_TABLE_OBJECT&>(object).cmd_templates())
        templates.push_back({{"labels", {t.label1, t.label2, t.label3}},
                             {"command", t.command},
                             {"values", {t.value1, t.value2}}});
      j["templates"] = std::move(templates);
    }
    break;
  }
  case WEP_OBJECT_KIND::TEXT:
    j["kind"] = "text";
    j["text"] = static_cast<const WEP_TEXT_OBJECT&>(object).get_text();
    break;
  case WEP_OBJECT_KIND::INTERACTIVE: {
    const auto& data = static_cast<const WEP_INTERACTIVE_REPORT_DATA_OBJECT&>(object);
    j["kind"] = "interactive";
    j["format"] = data.get_format();
    j["view"] = data.get_view_kind();
    j["content"] = data.get_content();
    break;
  }
  }
  return j;
}

// Reading throws json exceptions for wrong shapes; the caller turns them into a message.
WEP_CELL cell_from_json(const json& j)
{
  // Fractions and other JSON types are not converted: get<std::string> throws on them, and the
  // whole load fails.
  if (j.is_number_integer()) return WEP_CELL(j.get<long long>());
  return WEP_CELL(j.get<std::string>());
}

// Declared ahead because folders and their contents are read by two functions that call each
// other.
std::unique_ptr<WEP_OBJECT> object_from_json(const json& j, int depth);

void fill_folder(WEP_FOLDER_OBJECT& folder, const json& objects, int depth)
{
  // Bounds the recursion on deeply nested input. The report's top level is depth 0 and each folder
  // adds one, so 64 levels of folders below it load and the 65th is refused, even when empty.
  if (depth > 64) throw std::runtime_error("folders nested too deeply");
  for (const json& child : objects) {
    auto object = object_from_json(child, depth + 1);
    // add_object would silently replace the earlier object of the same name, so a duplicate is
    // caught first and fails the load instead of losing data.
    if (folder.find_object(object->get_name()))
      throw std::runtime_error(fmt::format("two objects named \"{}\" in one folder", object->get_name()));
    folder.add_object(std::move(object));
  }
}

std::unique_ptr<WEP_OBJECT> object_from_json(const json& j, int depth)
{
  // at() throws when a key is missing, and get() when the type is wrong, so no field gets a
  // default here.
  std::string kind = j.at("kind").get<std::string>();
  std::string name = j.at("name").get<std::string>();
  if (kind == "folder") {
    auto folder = std::make_unique<WEP_FOLDER_OBJECT>(name);
    fill_folder(*folder, j.at("objects"), depth);
    return folder;
  }
  if (kind == "table" || kind == "tcl_table") {
    std::unique_ptr<WEP_TABLE_OBJECT> table;
    if (kind == "table") {
      table = std::make_unique<WEP_TABLE_OBJECT>(name);
    } else {
      auto tcl = std::make_unique<WEP_TCL_TABLE_OBJECT>(name);
      // Templates are filled in while the pointer still has the derived type; the base pointer
      // used for the rows below cannot add them.
      for (const json& t : j.at("templates")) {
        const json& labels = t.at("labels");
        const json& values = t.at("values");
        tcl->add_cmd_template(wep_create_wep_tcl_table_cmd_template(
            labels.at(0).get<std::string>(), labels.at(1).get<std::string>(), labels.at(2).get<std::string>(),
            t.at("command").get<std::string>(), values.at(0).get<int>(), values.at(1).get<int>()));
      }
      table = std::move(tcl);
    }
    for (const json& row : j.at("rows")) {
      WEP_ROW cells;
      for (const json& cell : row) cells.push_back(cell_from_json(cell));
      table->add_mixed_row(std::move(cells));
    }
    // hide_columns sorts and removes duplicates, so the order in the file does not matter.
    table->hide_columns(j.at("hidden_columns").get<std::vector<unsigned>>());
    return table;
  }
  if (kind == "text") return std::make_unique<WEP_TEXT_OBJECT>(name, j.at("text").get<std::string>());
  if (kind == "interactive")
    return std::make_unique<WEP_INTERACTIVE_REPORT_DATA_OBJECT>(name, j.at("content").get<std::string>(),
                                                                j.at("format").get<std::string>(),
                                                                j.at("view").get<std::string>());
  throw std::runtime_error(fmt::format("unknown object kind \"{}\"", kind));
}

}  // namespace

std::string wep_report_to_json(const WEP_REPORT& report)
{
  json j;
  j["format"] = k_format;
  j["version"] = k_version;
  j["name"] = report.get_name();
  // Written for people reading the file; loading takes the type from "label" and "snapshot" alone.
  j["type"] = wep_report_type_to_string(report.get_type());
  j["label"] = report.get_type().label;
  j["snapshot"] = report.get_type().snapshot;
  // The root folder is converted like any other, but only its list of objects is kept. Its empty
  // name and its kind would add nothing, as every report has a root.
  j["objects"] = object_to_json(report.get_main_folder())["objects"];
  // Text that is not valid UTF-8 gets replacement characters; with the default handler dump would
  // throw and the report could not be saved.
  return j.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::unique_ptr<WEP_REPORT> wep_report_from_json(std::string_view text, const std::string& file, std::string* error)
{
  // Fills in the message when the caller wants one and gives the null result, so each failure can
  // be a single return.
  auto fail = [&](const std::string& problem) {
    if (error) *error = fmt::format("report file '{}': {}", file, problem);
    return std::unique_ptr<WEP_REPORT>();
  };
  // With exceptions turned off, a syntax error gives a discarded value instead of throwing.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    // Parse again for the position of the fault.
    try {
      json again = json::parse(text);
    } catch (const json::exception& e) {
      return fail(fmt::format("not a saved report ({})", e.what()));
    }
    return fail("not a saved report");
  }
  try {
    // The check for an object comes first because value() throws on other types; a bare array thus
    // gets this plain message, not "malformed content".
    if (!j.is_object() || j.value("format", std::string()) != k_format) return fail("not a saved report");
    int version = j.at("version").get<int>();
    if (version != k_version)
      return fail(fmt::format("unsupported version {} (this build reads version {})", version, k_version));
    auto report = std::make_unique<WEP_REPORT>(j.at("name").get<std::string>(),
                                               WEP_REPORT_TYPE(j.at("label").get<int>(), j.at("snapshot").get<int>()));
    fill_folder(*report->get_main_folder_r(), j.at("objects"), 0);
    return report;
  } catch (const std::exception& e) {
    // Both the JSON library's exceptions and the runtime errors thrown above derive from
    // std::exception. The half-filled report is freed on the way out, so callers get a complete
    // report or null.
    return fail(fmt::format("malformed content ({})", e.what()));
  }
}

bool wep_save_report(const WEP_REPORT& report, const std::string& path, std::string* error)
{
  return fio_write_file_atomically(path, wep_report_to_json(report), error);
}

std::unique_ptr<WEP_REPORT> wep_load_report(const std::string& path, std::string* error)
{
  std::string text;
  // On a read failure the message is whatever fio_read_file stored; parsing is not attempted.
  if (!fio_read_file(path, &text, error)) return nullptr;
  return wep_report_from_json(text, path, error);
}
