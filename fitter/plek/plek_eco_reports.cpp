// The ECO report tables in the fit report: database tables from table
// records, folders with their replace-or-merge rule, the change rows kept
// until a commit and their history, console and Tcl-list forms, interactive
// and SVG objects, and the value texts the rows share.
#include "plek_eco_reports.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "arx/arx_names.h"
#include "obik/obik.h"
#include "plek_utils.h"
#include "wep/wep.h"
#include "wep/wep_names.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"

namespace {

// Turns rows of ECO results into tables of the fit report, and holds change rows in memory until a
// commit or a design drop. Saved rows collect in one registry, by table name; write_change_tables
// moves them into the change folder or discards them, emptying the registry either way. Later
// calls rewrite the Iteration, Checkpoint and Pre_CID cells of those tables to mark rows reverted,
// committed or previous. Storing in a folder goes through one routine that decides between merging
// and replacing. The remaining code prints the same rows to the console or a Tcl list, and stores
// JSON and SVG objects.
constexpr int k_report_fit = 8;

// The change rows waiting for the commit: rows by table name, and the table
// layouts in the order their names were first saved.
struct CHANGE_ROW_REGISTRY {
  // Every name in layouts has an entry here, which write_change_tables asserts. The two containers
  // are therefore filled and cleared together.
  std::unordered_map<std::string, std::vector<PLEK_ECO_REPORT_ROW>> rows;
  // Kept beside the map because an unordered_map has no usable order. Each layout is stored with
  // its own rows emptied, so the data lives in the map alone.
  std::vector<PLEK_ECO_REPORT_TABLE> layouts;
};

// Never destroyed: a design still loaded at exit is dropped after the
// statics of this file, and its drop empties the registry.
CHANGE_ROW_REGISTRY& s_rows()
{
  static CHANGE_ROW_REGISTRY* registry = new CHANGE_ROW_REGISTRY;
  return *registry;
}

// The rows name objects of the loaded design and describe changes of that
// design only: they go with it.
void drop_change_rows()
{
  s_rows().rows.clear();
  s_rows().layouts.clear();
}
// Ties the listener to the lifetime of one static object: it is registered during static
// initialisation and taken off again when that object is destroyed.
struct DROP_ROWS_REGISTRAR {
  DROP_ROWS_REGISTRAR() { zhd_add_design_drop_listener(&drop_change_rows); }
  ~DROP_ROWS_REGISTRAR() { zhd_remove_design_drop_listener(&drop_change_rows); }
};
const DROP_ROWS_REGISTRAR k_drop_rows_registrar;

WEP_CELL to_wep_cell(const PLEK_ECO_REPORT_CELL& cell)
{
  // The cell constructor takes a non-const instance pointer, while the report cell holds a const
  // one; the cast bridges the two.
  if (cell.instance) return WEP_CELL(cell.text, const_cast<ARX_INSTANCE_NAME*>(cell.instance));
  return WEP_CELL(cell.text);
}

void fill_wep_table(WEP_TABLE_OBJECT* table, const std::vector<PLEK_ECO_REPORT_ROW>& rows,
                    const PLEK_ECO_REPORT_TABLE& layout)
{
  // The column titles go in as row 0. That is why the code that edits change tables starts at row
  // 1 and treats a table with fewer than two rows as having no data.
  table->add_row(layout.columns);
  // Command templates exist only on the Tcl kind of table, so for a plain table the cast gives
  // null and the templates of the layout are skipped.
  if (auto* tcl = dynamic_cast<WEP_TCL_TABLE_OBJECT*>(table))
    for (const PLEK_ECO_COMMAND_TEMPLATE& t : layout.templates)
      tcl->add_cmd_template(wep_create_wep_tcl_table_cmd_template(t.label1, t.label2, t.label3, t.command, -1, -1));
  for (const PLEK_ECO_REPORT_ROW& row : rows) {
    std::vector<WEP_CELL> cells;
    cells.reserve(row.size());
    for (const PLEK_ECO_REPORT_CELL& cell : row) cells.push_back(to_wep_cell(cell));
    table->add_mixed_row(std::move(cells));
  }
  if (!layout.hidden_columns.empty()) table->hide_columns(layout.hidden_columns);
}

WEP_TABLE_OBJECT* make_database_table(const std::vector<PLEK_ECO_REPORT_ROW>& rows, const PLEK_ECO_REPORT_TABLE& layout)
{
  // The presence of templates alone picks the kind of table; a layout without them needs no Tcl
  // table.
  if (!layout.templates.empty()) return make_wep_tcl_table(rows, layout);
  return make_wep_table(rows, layout);
}

// Tables in these folders answer the latest query, so add_to_eco_report_folder replaces an older
// table of the same name here instead of merging the new rows into it.
bool is_front_end_query_folder(std::string_view folder)
{
  static const char* const k_folders[] = {
      WEP_ECO_GUI_NODE_PORTS_FOLDER_NAME,        WEP_ECO_GUI_CONNECTION_REPORT_FOLDER_NAME,
      WEP_ECO_GUI_ROUTING_REPORT_FOLDER_NAME,    WEP_ECO_GUI_LEGAL_LOCATION_FOLDER_NAME,
      WEP_ECO_GUI_NODES_AT_LOCATION_REPORT_FOLDER_NAME, WEP_ECO_GUI_PARTITION_LIST_FOLDER_NAME,
      WEP_ECO_GUI_DEFAULT_DRAW_FOLDER_NAME};
  return std::any_of(std::begin(k_folders), std::end(k_folders), [&](const char* f) { return folder == f; });
}

// The six change tables in their order, and the two folders the history
// operations visit, in theirs.
const char* const k_change_tables[] = {WEP_ECO_NODE_CHANGES,       WEP_ECO_CONNECTION_CHANGES,
                                       WEP_ECO_REROUTE_CONNECTION_CHANGES, WEP_ECO_LUTMASK_CHANGES,
                                       WEP_ECO_IO_SETTING_CHANGES, WEP_ECO_PLACEMENT_CHANGES};
const char* const k_change_folders[] = {WEP_ECO_CHANGE_FOLDER_NAME, WEP_ECO_GUI_CHANGE_FOLDER_NAME};

void reload_whole_report() { tarp_reload_report(PLEK_ECO_REPORT_APP_NAME); }

// Calls `visit` for every change table with at least one data row.
template <typename VISIT>
void for_each_change_table(VISIT visit)
{
  for (const char* folder_name : k_change_folders) {
    WEP_FOLDER_OBJECT* folder = get_eco_report_folder(folder_name, false);
    if (!folder) continue;
    for (const char* table_name : k_change_tables) {
      WEP_TABLE_OBJECT* table = wep_get_table_by_name(folder, table_name, false);
      // A missing table and one holding only its header row are both passed over, so visitors may
      // count on at least one data row.
      if (!table || table->get_number_of_rows() < 2) continue;
      visit(*table);
    }
  }
}

// Turns the table's out-of-range index into an empty optional. Callers leave a table alone when a
// column they need is absent, rather than address cells with a bad index.
std::optional<unsigned> column(const WEP_TABLE_OBJECT& table, std::string_view header)
{
  const unsigned index = table.get_column_index(header);
  if (index == WEP_TABLE_OBJECT::INDEX_OUT_OF_RANGE) return std::nullopt;
  return index;
}

// Posts one information line; the line is one word of the command.
void post_info_line(Tcl_Interp* interp, const std::string& line)
{
  // The words are passed separately, so spaces, brackets or dollar signs in a node name reach the
  // command as plain text.
  obik_tcl_eval_words(interp, {"post_message", "-type", "info", line});
}

// Callers pass the width of the column title, or another floor, as at_least. With a floor of 11,
// cells of 4 and 14 characters give 14, and cells of 4 and 6 give 11. Rows too short to have the
// column are ignored.
int longest_cell(const std::vector<PLEK_ECO_REPORT_ROW>& rows, size_t index, int at_least)
{
  size_t width = size_t(at_least);
  for (const PLEK_ECO_REPORT_ROW& row : rows)
    if (index < row.size()) width = std::max(width, row[index].text.size());
  return int(width);
}

void append_line(Tcl_Interp* interp, Tcl_Obj* list, const std::string& line)
{
  // Each line becomes one list element, whatever spaces it holds. Tcl demands that the list be
  // unshared when it is appended to.
  Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(line.data(), int(line.size())));
}

std::string lower(std::string_view text)
{
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

}  // namespace

// ------------------------------------------------------------ database tables and folders

std::optional<std::string> eco_report_name()
{
  // A loaded design decides the name; the open project is asked only when there is no design
  // environment. With neither, there is no report to address.
  if (const TREN_ENV* env = TREN_ENV::get_env()) return env->get_revision();
  if (const ZHD_PROJECT* project = zhd_get_open_project()) return project->current_revision();
  return std::nullopt;
}

// With create false this is a pure lookup, and null means that the name, the report or the folder
// is missing. With create true a missing name is an internal error, since the caller has something
// to store and nowhere to put it.
WEP_FOLDER_OBJECT* get_eco_report_folder(const char* folder, bool create)
{
  const std::optional<std::string> name = eco_report_name();
  if (!name) {
    if (create) PLEK_INTERNAL_ERROR("!create");
    return nullptr;
  }
  const WEP_REPORT_TYPE type(k_report_fit, 0);
  // The shell makes the fit report with the design; a script may have
  // dropped it since, and then it is made again rather than lose the table.
  WEP_REPORT* report = create ? WEP_REPORT::create_report(*name, type) : WEP_REPORT::get_report(*name, type);
  if (!report) return nullptr;
  return wep_get_folder_by_name(report->get_main_folder_r(), folder, create);
}

WEP_TABLE_OBJECT* make_wep_table(const std::vector<PLEK_ECO_REPORT_ROW>& rows, const PLEK_ECO_REPORT_TABLE& layout)
{
  WEP_TABLE_OBJECT* table = wep_create_table(layout.name);
  fill_wep_table(table, rows, layout);
  return table;
}

WEP_TCL_TABLE_OBJECT* make_wep_tcl_table(const std::vector<PLEK_ECO_REPORT_ROW>& rows,
                                         const PLEK_ECO_REPORT_TABLE& layout)
{
  WEP_TCL_TABLE_OBJECT* table = wep_create_wep_tcl_table(layout.name);
  fill_wep_table(table, rows, layout);
  return table;
}

void add_to_eco_report_folder(WEP_OBJECT* object, const char* folder_name)
{
  // Ownership is taken at once, so the early return for a folder that is not writable also frees
  // the object. The raw pointer stays usable for names and casts as long as owned holds it.
  std::unique_ptr<WEP_OBJECT> owned(object);
  WEP_FOLDER_OBJECT* folder = get_eco_report_folder(folder_name, true);
  PLEK_ASSERT(folder != nullptr);
  if (!folder->is_writable()) {
    PLEK_DEBUG("ECO: report folder {} is not writable; {} not shown", folder_name, object->get_name());
    return;
  }
  if (wep_object_exists_in_folder(folder, object)) {
    // The unplaced-node table describes a current state, as the query folders do, so old rows
    // would mislead beside new ones. Tables outside these cases collect rows across calls by
    // merging.
    const bool replace = object->get_name() == WEP_ECO_UNPLACED_NODES || is_front_end_query_folder(folder_name);
    auto* table = dynamic_cast<WEP_TABLE_OBJECT*>(object);
    auto* existing = dynamic_cast<WEP_TABLE_OBJECT*>(folder->find_object(object->get_name()));
    if (!replace && table && existing) {
      // The table is released to the merge, so owned is empty from here on and the function must
      // return without touching object again.
      wep_merge_tables(folder, static_cast<WEP_TABLE_OBJECT*>(owned.release()), true);
      return;
    }
    // A text object, or a table where an object of another kind stands:
    // the new one takes its place.
    folder->remove_object(object->get_name());
  }
  folder->add_object(std::move(owned));
}

void PLEK_ECO_REPORT_TABLE::show_report_table() const
{
  // The database table is built from a copy of the rows, so this object keeps its own and can
  // still be saved for the commit afterwards.
  add_to_eco_report_folder(make_database_table(rows, *this), folder);
  tarp_reload_report(name);
}

// ------------------------------------------------------------ change rows

namespace {

// Compares cells 1 to 4 only. Cell 0 and the cells from 5 on may differ, so the same connection
// change recorded at another time or with another remark still matches. Rows with fewer than six
// cells never match.
bool same_connection_change(const PLEK_ECO_REPORT_ROW& a, const PLEK_ECO_REPORT_ROW& b)
{
  if (a.size() < 6 || b.size() < 6) return false;
  for (size_t i = 1; i <= 4; ++i)
    if (a[i].text != b[i].text) return false;
  return true;
}

bool is_auto_ram_row(const PLEK_ECO_REPORT_ROW& row) { return row.size() > 5 && row[5].text == "Auto RAM ECO"; }

void store_change_rows(const PLEK_ECO_REPORT_TABLE& table)
{
  CHANGE_ROW_REGISTRY& registry = s_rows();
  auto known = std::find_if(registry.layouts.begin(), registry.layouts.end(),
                            [&](const PLEK_ECO_REPORT_TABLE& l) { return l.name == table.name; });
  // The lookup creates an empty entry for a new name, which keeps the rule that each layout has
  // its rows. The reference stays valid while the layout is added, as that changes only the
  // vector.
  std::vector<PLEK_ECO_REPORT_ROW>& stored = registry.rows[table.name];
  if (known == registry.layouts.end()) {
    PLEK_ECO_REPORT_TABLE layout = table;
    layout.rows.clear();
    registry.layouts.push_back(std::move(layout));
    stored = table.rows;
  } else {
    stored.insert(stored.end(), table.rows.begin(), table.rows.end());
  }
}

}  // namespace

// Drops an automatic RAM row when the other side records the same connection change. A stored
// automatic row gives way to any matching new row, and a new automatic row gives way to a matching
// stored row that is left. If both are automatic, the stored one goes first and the new one
// survives. Two matching ordinary rows are both kept. The remaining stored rows travel back in
// stored_rows.
PLEK_ECO_CHANGE_TABLE merge_connection_change_rows(PLEK_ECO_CHANGE_TABLE table, std::vector<PLEK_ECO_REPORT_ROW> stored)
{
  std::erase_if(stored, [&](const PLEK_ECO_REPORT_ROW& old) {
    return is_auto_ram_row(old) && std::any_of(table.rows.begin(), table.rows.end(), [&](const auto& row) {
             return same_connection_change(old, row);
           });
  });
  // This must test against the already thinned stored rows. Tested against the original list, a
  // pair of automatic rows would remove each other and the change would vanish from the report.
  std::erase_if(table.rows, [&](const PLEK_ECO_REPORT_ROW& row) {
    return is_auto_ram_row(row) &&
           std::any_of(stored.begin(), stored.end(), [&](const auto& old) { return same_connection_change(row, old); });
  });
  table.stored_rows = std::move(stored);
  return table;
}

void save_report_table(PLEK_ECO_CHANGE_TABLE table, bool show)
{
  // Shown before the merge, so the visible table gets the new rows exactly as passed in, including
  // those the merge then leaves out of the registry.
  if (show) table.show_report_table();
  if (table.name == WEP_ECO_CONNECTION_CHANGES) {
    std::vector<PLEK_ECO_REPORT_ROW>& entry = s_rows().rows[table.name];
    table = merge_connection_change_rows(std::move(table), std::move(entry));
    // The entry was moved from for the merge, so the surviving stored rows must be put back before
    // store_change_rows appends the new ones behind them.
    entry = std::move(table.stored_rows);
  }
  store_change_rows(table);
}

// With write false the waiting rows are dropped without reaching the report. In both cases the
// registry ends up empty, so the next saved table starts a new order of layouts.
void write_change_tables(bool write)
{
  CHANGE_ROW_REGISTRY& registry = s_rows();
  if (write) {
    for (const PLEK_ECO_REPORT_TABLE& layout : registry.layouts) {
      auto it = registry.rows.find(layout.name);
      PLEK_ASSERT(it != registry.rows.end());
      add_to_eco_report_folder(make_database_table(it->second, layout), WEP_ECO_CHANGE_FOLDER_NAME);
    }
  }
  registry.rows.clear();
  registry.layouts.clear();
}

// Returns copies in the order in which the tables were first saved; the registry keeps its rows.
std::vector<std::pair<std::string, std::vector<PLEK_ECO_REPORT_ROW>>> pending_change_rows()
{
  std::vector<std::pair<std::string, std::vector<PLEK_ECO_REPORT_ROW>>> out;
  for (const PLEK_ECO_REPORT_TABLE& layout : s_rows().layouts) out.emplace_back(layout.name, s_rows().rows[layout.name]);
  return out;
}

namespace {

// Whether a Checkpoint text names a change made after `checkpoint`; the two
// words and a text that is no number never do.
bool recorded_after(const std::string& text, unsigned checkpoint)
{
  if (text == "Discarded" || text == "Committed") return false;
  try {
    // The comparison is strict: for checkpoint 5, a row marked 5 belongs to the restored state and
    // stays, while a row marked 6 was made later. The wide type lets a negative text compare
    // correctly with the unsigned checkpoint.
    return std::stoll(text) > static_cast<long long>(checkpoint);
  } catch (const std::exception&) {
    PLEK_DEBUG("ECO: change row with checkpoint \"{}\" left unchanged", text);
    return false;
  }
}

// The kept rows follow the restore too: a change that was undone is not in
// the design the next commit stores, and the change report must not list it
// as current.
void revert_kept_rows(unsigned checkpoint)
{
  for (const PLEK_ECO_REPORT_TABLE& layout : s_rows().layouts) {
    const auto index = [&](const char* header) -> std::optional<size_t> {
      auto it = std::find(layout.columns.begin(), layout.columns.end(), header);
      if (it == layout.columns.end()) return std::nullopt;
      return size_t(it - layout.columns.begin());
    };
    const auto iteration = index("Iteration");
    const auto point = index("Checkpoint");
    const auto pre = index("Pre_CID");
    // The three cells change together or not at all, so a layout that lacks one of the columns is
    // left as it is.
    if (!iteration || !point || !pre) continue;
    for (PLEK_ECO_REPORT_ROW& row : s_rows().rows[layout.name]) {
      // A row shorter than its layout may lack one of the three cells; the guard keeps the
      // indexing below in range.
      if (row.size() <= std::max({*iteration, *point, *pre})) continue;
      if (!recorded_after(row[*point].text, checkpoint)) continue;
      row[*iteration] = PLEK_ECO_REPORT_CELL("Reverted");
      row[*point] = PLEK_ECO_REPORT_CELL("Discarded");
      row[*pre] = PLEK_ECO_REPORT_CELL("-1");
    }
  }
}

}  // namespace

// Marks everything recorded after the given checkpoint, first in the rows still waiting for a
// commit and then in the tables already in the report. Rows marked Committed or Discarded keep
// their text, so repeating the call with the same checkpoint changes nothing more.
void revert_change_rows_after_checkpoint(unsigned checkpoint)
{
  revert_kept_rows(checkpoint);
  for_each_change_table([&](WEP_TABLE_OBJECT& table) {
    const auto iteration = column(table, "Iteration");
    const auto point = column(table, "Checkpoint");
    const auto pre = column(table, "Pre_CID");
    if (!iteration || !point || !pre) return;
    for (unsigned row = 1; row < table.get_number_of_rows(); ++row) {
      WEP_CELL* it = table.get_cell(row, *iteration);
      WEP_CELL* cp = table.get_cell(row, *point);
      WEP_CELL* pc = table.get_cell(row, *pre);
      if (!it || !cp || !pc) continue;
      if (recorded_after(cp->get_text(), checkpoint)) {
        it->set_text("Reverted");
        cp->set_text("Discarded");
        pc->set_text("-1");
      }
    }
  });
  reload_whole_report();
}

void mark_change_rows_committed()
{
  for_each_change_table([&](WEP_TABLE_OBJECT& table) {
    const auto point = column(table, "Checkpoint");
    const auto pre = column(table, "Pre_CID");
    if (!point || !pre) return;
    for (unsigned row = 1; row < table.get_number_of_rows(); ++row) {
      WEP_CELL* cp = table.get_cell(row, *point);
      WEP_CELL* pc = table.get_cell(row, *pre);
      if (!cp || !pc) continue;
      // Discarded rows describe changes that were undone, so a commit must not claim them. The
      // remaining rows, whatever their checkpoint number, become Committed, which also shields
      // them from a later revert.
      if (cp->get_text() == "Discarded" || cp->get_text() == "Committed") continue;
      cp->set_text("Committed");
      pc->set_text("-1");
    }
  });
  reload_whole_report();
}

void reset_eco_gui_report()
{
  // Clears these query folders outright, while the change tables below are thinned row by row
  // because their committed rows are history worth keeping.
  for (const char* name : {WEP_ECO_GUI_LEGAL_LOCATION_FOLDER_NAME, WEP_ECO_GUI_NODE_PORTS_FOLDER_NAME,
                           WEP_ECO_GUI_CONNECTION_REPORT_FOLDER_NAME, WEP_ECO_GUI_DEFAULT_DRAW_FOLDER_NAME,
                           WEP_ECO_GUI_PARTITION_LIST_FOLDER_NAME})
    if (WEP_FOLDER_OBJECT* folder = get_eco_report_folder(name, false)) folder->clear();
  reload_whole_report();
  for_each_change_table([&](WEP_TABLE_OBJECT& table) {
    const auto iteration = column(table, "Iteration");
    const auto point = column(table, "Checkpoint");
    const auto pre = column(table, "Pre_CID");
    if (!iteration || !point || !pre) return;
    for (unsigned row = 1; row < table.get_number_of_rows();) {
      WEP_CELL* it = table.get_cell(row, *iteration);
      WEP_CELL* cp = table.get_cell(row, *point);
      WEP_CELL* pc = table.get_cell(row, *pre);
      if (!it || !cp || !pc) {
        ++row;
        continue;
      }
      // Only committed rows outlive the reset. They keep the Checkpoint word and are relabelled
      // Previous, so a second reset keeps them again.
      if (cp->get_text() == "Committed") {
        it->set_text("Previous");
        pc->set_text("-1");
        ++row;
      } else {
        // The following row moves up into this index, so row is not advanced; advancing it would
        // skip that row.
        table.remove_row_at(row);
      }
    }
  });
  reload_whole_report();
}

// ------------------------------------------------------------ templates

std::string to_title_case(const std::string& text, std::optional<size_t> word)
{
  // Splits at runs of blanks and joins with single spaces. Without an index, each word except the
  // small ones is capitalised, so "show path to  node" becomes "Show Path to Node". The small
  // words stay as they are even in first place. With an index, only that word changes, small or
  // not, and the index must lie within the words found.
  PLEK_ASSERT(!text.empty());
  std::vector<std::string> words(1);
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ' || text[i] == '\t') {
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      words.emplace_back();
    } else {
      words.back() += text[i++];
    }
  }
  static const char* const k_small[] = {"a",    "an",  "and",  "at",   "by",   "for",  "from",
                                        "of",   "on",  "the",  "this", "to",   "with", "without"};
  auto capitalise = [](std::string& w) {
    if (!w.empty()) w[0] = char(std::toupper(static_cast<unsigned char>(w[0])));
  };
  if (word) {
    PLEK_ASSERT(*word < words.size());
    capitalise(words[*word]);
  } else {
    for (std::string& w : words)
      if (std::none_of(std::begin(k_small), std::end(k_small), [&](const char* s) { return w == s; })) capitalise(w);
  }
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) out += (i ? " " : "") + words[i];
  return out;
}

namespace {
PLEK_ECO_COMMAND_TEMPLATE labelled(const std::string& label, std::string command)
{
  const std::string title = to_title_case(label);
  // The first two labels use the full title form and the third capitalises only the first word,
  // such as "Show Path", "Show Path" and "Show path" for "show path". The label must not be empty,
  // as to_title_case asserts.
  return {title, title, to_title_case(label, 0), std::move(command)};
}
}  // namespace

PLEK_ECO_COMMAND_TEMPLATE make_dialog_command_template(const std::string& dialog, const std::string& params,
                                                       const std::string& label)
{
  return labelled(label, std::string("dcf_open_dialog -subsystem ") + PLEK_ECO_DIALOG_SUBSYSTEM + " -name " + dialog +
                             " -params " + params);
}

PLEK_ECO_COMMAND_TEMPLATE make_backend_command_template(const std::string& command, const std::string& label)
{
  return labelled(label, std::string("itc_backend_cmd -creator ") + PLEK_ECO_CONSOLE_NAME + " " + command);
}

// ------------------------------------------------------------ text output

namespace {
std::string format_cells(const std::vector<std::string>& cells, const std::vector<int>& widths)
{
  // Either no widths at all, which means no padding, or exactly one per cell. Every printer below
  // must therefore build a width list that matches its column count, for the header as well as for
  // each row.
  PLEK_ASSERT(widths.empty() || cells.size() == widths.size());
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    const size_t width = widths.empty() ? 0 : size_t(std::max(widths[i], 0));
    // Cells are padded on the left, so "ab" in a width of 5 becomes three spaces and "ab". A
    // longer cell is written whole and pushes the rest of the line to the right.
    if (cells[i].size() < width) line.append(width - cells[i].size(), ' ');
    line += cells[i];
    if (i + 1 < cells.size()) line += "  ";
  }
  return line;
}

std::vector<std::string> texts(const PLEK_ECO_REPORT_ROW& row)
{
  std::vector<std::string> out;
  out.reserve(row.size());
  for (const PLEK_ECO_REPORT_CELL& cell : row) out.push_back(cell.text);
  return out;
}

void print_table(Tcl_Interp* interp, const PLEK_ECO_REPORT_TABLE& table, const std::vector<int>& widths)
{
  post_info_line(interp, format_report_header(table.columns, widths));
  for (const PLEK_ECO_REPORT_ROW& row : table.rows) post_info_line(interp, format_report_row(row, widths));
}

// The same table without its first column.
PLEK_ECO_REPORT_TABLE without_first_column(const PLEK_ECO_REPORT_TABLE& table)
{
  PLEK_ECO_REPORT_TABLE out;
  // Only columns and rows are carried over, which is all print_table reads; name, folder and
  // templates stay unset in the result.
  if (!table.columns.empty()) out.columns.assign(table.columns.begin() + 1, table.columns.end());
  for (const PLEK_ECO_REPORT_ROW& row : table.rows)
    out.rows.emplace_back(row.empty() ? row.begin() : row.begin() + 1, row.end());
  return out;
}

std::string routing_line(const std::string& a, int wa, const std::string& b, int wb)
{
  return safe_printf("%*s    %*s", wa, a.c_str(), wb, b.c_str());
}
}  // namespace

std::string format_report_row(const PLEK_ECO_REPORT_ROW& row, const std::vector<int>& widths)
{
  return format_cells(texts(row), widths);
}

std::string format_report_header(const std::vector<std::string>& columns, const std::vector<int>& widths)
{
  return format_cells(columns, widths);
}

// Appends to the list it is given and returns that same list, so several tables can be gathered in
// one result. The lines carry no padding, unlike the console form.
Tcl_Obj* report_table_to_tcl_list(Tcl_Interp* interp, const PLEK_ECO_REPORT_TABLE& table, Tcl_Obj* list)
{
  append_line(interp, list, format_report_header(table.columns, {}));
  for (const PLEK_ECO_REPORT_ROW& row : table.rows) append_line(interp, list, format_report_row(row, {}));
  return list;
}

Tcl_Obj* routing_rows_to_tcl_list(Tcl_Interp* interp, const std::vector<PLEK_ECO_REPORT_ROW>& routing_rows)
{
  PLEK_ASSERT(!routing_rows.empty());
  // A new Tcl object starts with no references, so the caller must hand it on, for example as the
  // interpreter result, or release it.
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  append_line(interp, list, routing_line("Location or Port", 0, "Fanout", 0));
  for (const PLEK_ECO_REPORT_ROW& row : routing_rows)
    append_line(interp, list, routing_line(row.size() > 0 ? row[0].text : "", 0, row.size() > 1 ? row[1].text : "", 0));
  return list;
}

void print_connection_report(Tcl_Interp* interp, const PLEK_ECO_REPORT_TABLE& table)
{
  const std::vector<PLEK_ECO_REPORT_ROW>& rows = table.rows;
  std::vector<int> widths = {longest_cell(rows, 0, 11), longest_cell(rows, 1, 11), longest_cell(rows, 2, 15),
                             longest_cell(rows, 3, 9),  longest_cell(rows, 4, 9),  longest_cell(rows, 5, 13)};
  // The width list ends up with nine entries for the wide form of the table and seven for the
  // narrow one. A table with another number of columns trips the assertion in format_cells.
  if (table.columns.size() > 7) {
    widths.insert(widths.end(), {15, 12, 10});
  } else {
    widths.push_back(15);
  }
  print_table(interp, table, widths);
}

void print_illegal_locations(Tcl_Interp* interp, const PLEK_ECO_REPORT_TABLE& table)
{
  print_table(interp, table, {longest_cell(table.rows, 0, 8), 0});
}

void print_legal_locations(Tcl_Interp* interp, const PLEK_ECO_REPORT_TABLE& table)
{
  // Measured on column 1 of the full table, because column 0 is removed before printing and this
  // becomes the first one shown.
  std::vector<int> widths = {longest_cell(table.rows, 1, 8)};
  if (table.columns.size() > 2) widths.insert(widths.end(), {13, 13, 13, 13});
  print_table(interp, without_first_column(table), widths);
}

void print_unplaced_nodes(Tcl_Interp* interp, const PLEK_ECO_REPORT_TABLE& table)
{
  print_table(interp, table, {longest_cell(table.rows, 0, 4), longest_cell(table.rows, 1, 9)});
}

void print_node_ports(Tcl_Interp* interp, const PLEK_ECO_REPORT_TABLE& inputs, const PLEK_ECO_REPORT_TABLE& outputs)
{
  // Inputs and outputs share one set of widths and one header line, so the column must fit the
  // longest name on either side.
  std::vector<int> widths = {std::max(longest_cell(inputs.rows, 0, 4), longest_cell(outputs.rows, 0, 4))};
  if (inputs.columns.size() > 2) widths.insert(widths.end(), {13, 13});
  int last = 11;
  // The last cell is taken from the back of each row, so the same loop serves the layouts with and
  // without the two middle columns.
  for (const auto* table : {&inputs, &outputs})
    for (const PLEK_ECO_REPORT_ROW& row : table->rows)
      if (!row.empty()) last = std::max(last, int(row.back().text.size()));
  widths.push_back(last);
  std::vector<std::string> header = inputs.columns;
  const auto labelled_line = [](const char* label, const std::string& line) {
    return safe_printf("%6s", label) + "  " + line;
  };
  post_info_line(interp, labelled_line("Type", format_report_header(header, widths)));
  for (const PLEK_ECO_REPORT_ROW& row : inputs.rows)
    post_info_line(interp, labelled_line("Input", format_report_row(row, widths)));
  for (const PLEK_ECO_REPORT_ROW& row : outputs.rows)
    post_info_line(interp, labelled_line("Output", format_report_row(row, widths)));
}

void print_routing_fanout(Tcl_Interp* interp, const std::vector<PLEK_ECO_REPORT_ROW>& routing_rows)
{
  const int first = longest_cell(routing_rows, 0, 16);
  const int second = longest_cell(routing_rows, 1, 6);
  post_info_line(interp, routing_line("Location or Port", first, "Fanout", second));
  for (const PLEK_ECO_REPORT_ROW& row : routing_rows)
    post_info_line(interp, routing_line(row.size() > 0 ? row[0].text : "", first, row.size() > 1 ? row[1].text : "",
                                        second));
}

// ------------------------------------------------------------ interactive and SVG objects

void show_interactive_report(const nlohmann::json& document, const std::string& name)
{
  WEP_FOLDER_OBJECT* folder = get_eco_report_folder(WEP_ECO_GUI_DEFAULT_DRAW_FOLDER_NAME, true);
  PLEK_ASSERT(folder != nullptr);
  if (!folder->is_writable()) return;
  std::string content;
  try {
    // The text is produced before the old report is removed. With strict handling, text that is
    // not valid UTF-8 throws here, and the report stored earlier under that name stays in place.
    content = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    // Text that is not UTF-8 cannot be a JSON document.
    PLEK_DEBUG("ECO: interactive report {} not stored: {}", name, e.what());
    return;
  }
  folder->remove_object(name);
  folder->add_object(
      std::make_unique<WEP_INTERACTIVE_REPORT_DATA_OBJECT>(name, std::move(content), "json", "wyn_interactive_report"));
  tarp_reload_report(name);
}

WEP_INTERACTIVE_REPORT_DATA_OBJECT* find_interactive_report(const std::string& name)
{
  // The lookup creates the folder if need be, so it can change the report. The cast gives null
  // when an object of another kind has the name.
  WEP_FOLDER_OBJECT* folder = get_eco_report_folder(WEP_ECO_GUI_DEFAULT_DRAW_FOLDER_NAME, true);
  PLEK_ASSERT(folder != nullptr);
  return dynamic_cast<WEP_INTERACTIVE_REPORT_DATA_OBJECT*>(folder->find_object(name));
}

bool looks_like_svg(std::string_view text)
{
  // Only the first 500 characters are examined, leading blanks included. A file with an XML
  // prologue passes only if its svg tag begins and fits within them.
  std::string head(text.substr(0, 500));
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!head.empty() && blank(head.back())) head.pop_back();
  size_t start = 0;
  while (start < head.size() && blank(head[start])) ++start;
  head = lower(std::string_view(head).substr(start));
  if (head.compare(0, 4, "<svg") == 0) return true;
  if (head.compare(0, 5, "<?xml") == 0) return head.find("<svg") != std::string::npos;
  return false;
}

bool show_svg_text_report(std::string text, const std::string& name, const char* folder_name)
{
  if (!looks_like_svg(text)) return false;
  WEP_FOLDER_OBJECT* folder = get_eco_report_folder(folder_name, true);
  if (!folder || !folder->is_writable()) return false;
  folder->remove_object(name);
  // The folder takes ownership of the new object, so it is fetched back by name to receive its
  // text.
  folder->add_object(std::make_unique<WEP_TEXT_OBJECT>(name));
  auto* object = dynamic_cast<WEP_TEXT_OBJECT*>(folder->find_object(name));
  if (!object) return false;
  object->set_text(std::move(text));
  tarp_reload_report(name);
  return true;
}

// ------------------------------------------------------------ value texts

std::string slack_ps_to_text(int ps)
{
  // These two values stand for a slack that does not exist and must not be printed as a time.
  // Others are divided down to three decimals: 1250 gives "1.250" and -35 gives "-0.035".
  if (ps == 2147483647 || ps == -2147483647) return "Invalid";
  return safe_format("{:.3f}", double(ps) / 1000.0);
}

// The cast cuts towards zero and does not round: 1.2345 ns becomes 1234 ps. The product has to fit
// an int.
int ns_to_ps(float ns) { return static_cast<int>(ns * 1000.0f); }
