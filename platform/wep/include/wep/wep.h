// The report database: reports keyed by (name, type), each a tree of folders
// holding tables, text objects and interactive objects. Reports live in
// memory; wep_files.h saves, reloads and renders them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wep/wep_names.h"

class ARX_INSTANCE_NAME;
class WEP_FOLDER_OBJECT;

// --------------------------------------------------------------- objects

enum class WEP_OBJECT_KIND { FOLDER, TABLE, TCL_TABLE, TEXT, INTERACTIVE };

class WEP_OBJECT {
public:
  virtual ~WEP_OBJECT();
  WEP_OBJECT(const WEP_OBJECT&) = delete;
  WEP_OBJECT& operator=(const WEP_OBJECT&) = delete;

  const std::string& get_name() const { return m_name; }
  // The folder holding the object; null while it is in none.
  WEP_FOLDER_OBJECT* get_parent() const { return m_parent; }
  virtual WEP_OBJECT_KIND get_kind() const = 0;

protected:
  explicit WEP_OBJECT(std::string name) : m_name(std::move(name)) {}

private:
  friend class WEP_FOLDER_OBJECT;
  std::string m_name;
  WEP_FOLDER_OBJECT* m_parent = nullptr;
};

// A folder owns its objects and keeps them in the order they were added;
// names are unique within a folder.
class WEP_FOLDER_OBJECT : public WEP_OBJECT {
public:
  explicit WEP_FOLDER_OBJECT(std::string name) : WEP_OBJECT(std::move(name)) {}
  WEP_OBJECT_KIND get_kind() const override { return WEP_OBJECT_KIND::FOLDER; }

  WEP_OBJECT* find_object(std::string_view name) const;
  // This folder's objects first, then each sub-folder in order, depth first.
  WEP_OBJECT* find_object_recursively(std::string_view name) const;
  // Takes ownership of an object that is in no folder (else internal error);
  // the folder must be writable. An object of the same name is destroyed and
  // the new one takes its place. Returns the object.
  WEP_OBJECT* add_object(WEP_OBJECT* object);
  WEP_OBJECT* add_object(std::unique_ptr<WEP_OBJECT> object);
  // Destroy an object of this folder; false when it is not here.
  bool remove_object(WEP_OBJECT* object);
  bool remove_object(std::string_view name);
  // Takes an object out of the folder and hands it to the caller; null when it is not here.
  std::unique_ptr<WEP_OBJECT> remove_and_transfer(WEP_OBJECT* object);
  void clear();

  const std::vector<std::unique_ptr<WEP_OBJECT>>& objects() const { return m_objects; }
  size_t size() const { return m_objects.size(); }
  bool empty() const { return m_objects.empty(); }
  bool is_writable() const { return m_writable; }
  void set_writable(bool writable) { m_writable = writable; }

private:
  std::vector<std::unique_ptr<WEP_OBJECT>> m_objects;
  bool m_writable = true;
};

// One table cell: a text, a text linked to a hierarchy name, or an integer.
class WEP_CELL {
public:
  WEP_CELL() = default;
  WEP_CELL(std::string text) : m_text(std::move(text)) {}
  WEP_CELL(const char* text) : m_text(text ? text : "") {}
  WEP_CELL(std::string text, ARX_INSTANCE_NAME* name) : m_text(std::move(text)), m_name(name) {}
  WEP_CELL(long long value) : m_text(std::to_string(value)), m_integer(value) {}
  WEP_CELL(int value) : WEP_CELL(static_cast<long long>(value)) {}

  const std::string& get_text() const { return m_text; }
  // Makes the cell a plain text cell.
  void set_text(std::string text);
  ARX_INSTANCE_NAME* get_instance_name() const { return m_name; }
  std::optional<long long> get_integer() const { return m_integer; }
  bool operator==(const WEP_CELL&) const = default;

private:
  std::string m_text;
  ARX_INSTANCE_NAME* m_name = nullptr;
  std::optional<long long> m_integer;
};

using WEP_ROW = std::vector<WEP_CELL>;

// Row 0 is the header; data rows start at 1. Row counts include the header.
class WEP_TABLE_OBJECT : public WEP_OBJECT {
public:
  static constexpr unsigned INDEX_OUT_OF_RANGE = ~0u;

  explicit WEP_TABLE_OBJECT(std::string name) : WEP_OBJECT(std::move(name)) {}
  WEP_OBJECT_KIND get_kind() const override { return WEP_OBJECT_KIND::TABLE; }

  void add_row(const std::vector<std::string>& cells);
  void add_mixed_row(std::vector<WEP_CELL> cells);
  // Hides columns in renderings (kept in the data).
  void hide_columns(const std::vector<unsigned>& columns);
  bool is_column_hidden(unsigned column) const;
  const std::vector<unsigned>& hidden_columns() const { return m_hidden; }

  unsigned get_number_of_rows() const { return unsigned(m_rows.size()); }
  // The widest row's cell count.
  unsigned get_number_of_columns() const;
  // Later rows move up; false when there is no such row.
  bool remove_row_at(unsigned row);
  // Column whose header cell holds `header`, or INDEX_OUT_OF_RANGE.
  unsigned get_column_index(std::string_view header) const;
  WEP_CELL* get_cell(unsigned row, unsigned column);
  const WEP_CELL* get_cell(unsigned row, unsigned column) const;
  const std::vector<WEP_ROW>& rows() const { return m_rows; }
  std::vector<WEP_ROW>::const_iterator begin() const { return m_rows.begin(); }
  std::vector<WEP_ROW>::const_iterator end() const { return m_rows.end(); }

private:
  std::vector<WEP_ROW> m_rows;
  std::vector<unsigned> m_hidden;
};

// A command offered for a table's rows: three menu labels, the command text
// (with %COL_n% placeholders; stored, never run here) and two integers kept
// as given (-1 for none).
struct WEP_TCL_TABLE_CMD_TEMPLATE {
  std::string label1, label2, label3;
  std::string command;
  int value1 = -1;
  int value2 = -1;
  bool operator==(const WEP_TCL_TABLE_CMD_TEMPLATE&) const = default;
};

WEP_TCL_TABLE_CMD_TEMPLATE wep_create_wep_tcl_table_cmd_template(std::string label1, std::string label2,
                                                                 std::string label3, std::string command,
                                                                 int value1 = -1, int value2 = -1);

// A table with command templates, in insertion (menu) order.
class WEP_TCL_TABLE_OBJECT : public WEP_TABLE_OBJECT {
public:
  explicit WEP_TCL_TABLE_OBJECT(std::string name) : WEP_TABLE_OBJECT(std::move(name)) {}
  WEP_OBJECT_KIND get_kind() const override { return WEP_OBJECT_KIND::TCL_TABLE; }

  void add_cmd_template(WEP_TCL_TABLE_CMD_TEMPLATE cmd) { m_templates.push_back(std::move(cmd)); }
  const std::vector<WEP_TCL_TABLE_CMD_TEMPLATE>& cmd_templates() const { return m_templates; }
  void clear_cmds() { m_templates.clear(); }

private:
  std::vector<WEP_TCL_TABLE_CMD_TEMPLATE> m_templates;
};

class WEP_TEXT_OBJECT : public WEP_OBJECT {
public:
  explicit WEP_TEXT_OBJECT(std::string name, std::string text = {})
      : WEP_OBJECT(std::move(name)), m_text(std::move(text))
  {
  }
  WEP_OBJECT_KIND get_kind() const override { return WEP_OBJECT_KIND::TEXT; }
  const std::string& get_text() const { return m_text; }
  void set_text(std::string text) { m_text = std::move(text); }
  void append_text(std::string_view text) { m_text.append(text); }

private:
  std::string m_text;
};

// Data of an interactive view (format "json", view kind "wyn_interactive_report").
class WEP_INTERACTIVE_REPORT_DATA_OBJECT : public WEP_OBJECT {
public:
  WEP_INTERACTIVE_REPORT_DATA_OBJECT(std::string name, std::string content, std::string format, std::string view_kind)
      : WEP_OBJECT(std::move(name)),
        m_content(std::move(content)),
        m_format(std::move(format)),
        m_view_kind(std::move(view_kind))
  {
  }
  WEP_OBJECT_KIND get_kind() const override { return WEP_OBJECT_KIND::INTERACTIVE; }
  const std::string& get_content() const { return m_content; }
  void set_content(std::string content) { m_content = std::move(content); }
  const std::string& get_format() const { return m_format; }
  const std::string& get_view_kind() const { return m_view_kind; }

private:
  std::string m_content;
  std::string m_format;
  std::string m_view_kind;
};

// ----------------------------------------------------------- folder helpers

// The sub-folder at `path` ("A||B"); with `create` missing folders are made.
// Null when absent (or when a name on the path is not a folder).
WEP_FOLDER_OBJECT* wep_get_folder_by_name(WEP_FOLDER_OBJECT* parent, std::string_view path, bool create);
// The table at `path` ("Place Stage||Global Signal Details"); with `create`
// a missing table (and its folders) is made. Null when absent.
WEP_TABLE_OBJECT* wep_get_table_by_name(WEP_FOLDER_OBJECT* folder, std::string_view path, bool create = false);
// Whether the folder holds an object of that object's name.
bool wep_object_exists_in_folder(const WEP_FOLDER_OBJECT* folder, const WEP_OBJECT* object);
// New tables; the caller owns them until they are added to a folder.
WEP_TABLE_OBJECT* wep_create_table(std::string name);
WEP_TCL_TABLE_OBJECT* wep_create_wep_tcl_table(std::string name);
// Takes ownership of `table`. When the folder holds a table of its name, the
// table's data rows (from 1; its header is not repeated) are appended there
// and `table` is destroyed; otherwise `table` is added when `add_if_missing`,
// else destroyed. Returns the folder's table, or null.
WEP_TABLE_OBJECT* wep_merge_tables(WEP_FOLDER_OBJECT* folder, WEP_TABLE_OBJECT* table, bool add_if_missing = true);

// ---------------------------------------------------------------- reports

enum WEP_REPORT_LABEL {
  WEP_REPORT_FLOW = 1,
  WEP_REPORT_STA = 4,
  WEP_REPORT_FIT = 8,
  WEP_REPORT_SNAPSHOT = 13,
};

struct WEP_REPORT_TYPE {
  int label = WEP_REPORT_FIT;
  int snapshot = 0;
  WEP_REPORT_TYPE() = default;
  WEP_REPORT_TYPE(int label_value, int snapshot_value = 0) : label(label_value), snapshot(snapshot_value) {}
  auto operator<=>(const WEP_REPORT_TYPE&) const = default;
};

// "flow", "sta", "fit", "snap"; "type<n>" for other labels.
std::string wep_report_type_to_string(WEP_REPORT_TYPE type);
// The label of "flow", "sta", "fit" or "snap".
std::optional<int> wep_report_label_from_string(std::string_view text);

class WEP_REPORT {
public:
  WEP_REPORT(std::string name, WEP_REPORT_TYPE type);

  // The report of (name, type). When it is not in memory and the open
  // project has it saved, the saved report is loaded (a damaged file is
  // posted as a warning and answers null). Null when there is none.
  static WEP_REPORT* get_report(std::string_view name, WEP_REPORT_TYPE type);
  // The report of (name, type), made empty when there is none. A report
  // made empty because its saved form cannot be read remembers that: saving
  // it would overwrite that file, so the saves refuse while the file is there
  // (docs/project-files.md, Reports).
  static WEP_REPORT* create_report(std::string_view name, WEP_REPORT_TYPE type);
  // Puts a report into the database, replacing one of the same key.
  static WEP_REPORT* add_report(std::unique_ptr<WEP_REPORT> report);
  static bool remove_report(std::string_view name, WEP_REPORT_TYPE type);
  // Every report in memory, ordered by name, label and snapshot.
  static std::vector<WEP_REPORT*> get_all_reports();
  // Forgets every report (project closed).
  static void remove_all_reports();

  const std::string& get_name() const { return m_name; }
  WEP_REPORT_TYPE get_type() const { return m_type; }
  // True when the report was made empty beside a saved form that could not
  // be read.
  bool replaces_unreadable_saved_form() const { return m_replaces_unreadable; }
  WEP_FOLDER_OBJECT* get_main_folder_r() { return &m_root; }
  const WEP_FOLDER_OBJECT& get_main_folder() const { return m_root; }

private:
  std::string m_name;
  WEP_REPORT_TYPE m_type;
  WEP_FOLDER_OBJECT m_root{""};
  bool m_replaces_unreadable = false;
};

// Renders a folder's objects as a text report and writes it.
class WEP_REPORT_GEN {
public:
  WEP_REPORT_GEN(const WEP_FOLDER_OBJECT* folder, std::string title) : m_folder(folder), m_title(std::move(title)) {}
  // Puts a table of contents at the top.
  void add_toc_entry() { m_toc = true; }
  // Writes the text to `path` (atomically); `append` adds it after the file's
  // current content.
  bool write_report_files(const std::string& path, bool append = false, std::string* error = nullptr) const;
  std::string render() const;

private:
  const WEP_FOLDER_OBJECT* m_folder;
  std::string m_title;
  bool m_toc = false;
};

class WEP_CONCURRENT_ACCESS {
public:
  // Reports are never shared with another process here.
  static bool is_report_type_concurrent_access_only(std::string_view name) { return false; }
  // Nothing to lock; with `load` a saved report is brought into memory.
  static bool lock_nothrow(std::string_view name, WEP_REPORT_TYPE type, bool load);
};

// A front end would re-read the named report object; the request is recorded
// (the newest TARP_RELOAD_REQUESTS_KEPT, oldest first).
inline constexpr size_t TARP_RELOAD_REQUESTS_KEPT = 1000;
void tarp_reload_report(std::string_view name);

// The message report of one fitter stage of a split fit: the text panel
// "<Stage> Stage Messages" (the stage name with a capital, "Finalize Stage
// Messages") in the folder TARP_SPLIT_FIT_MESSAGES_FOLDER of the fit report of
// the open project's current revision, made empty, which from now on
// collects every message posted in this process (information, warnings and
// errors with their catalogue ids; no debug lines), one line each, nested ones
// indented. Creating the report of another stage ends the collection of the
// earlier one; so does closing the project. The newest
// TARP_SPLIT_FIT_MESSAGES_KEPT lines are kept. False, and nothing made, when
// no project is open or the stage name is empty.
inline constexpr const char* TARP_SPLIT_FIT_MESSAGES_FOLDER = "Fitter Messages";
inline constexpr size_t TARP_SPLIT_FIT_MESSAGES_KEPT = 10000;
bool tarp_create_split_fit_message_report(std::string_view stage);
// The stage whose messages are being collected ("" when none).
std::string tarp_split_fit_message_stage();
const std::vector<std::string>& tarp_reload_requests();
void tarp_clear_reload_requests();
