/*
 * Implements the tree that reports are made of: folders that own their objects, tables with their
 * cells, and helpers that reach or create objects by path. Ownership goes through add_object,
 * which sets the parent pointer, and remove_and_transfer, which clears it; a null parent therefore
 * means the object may be added to a folder. The path helpers walk down one name at a time with
 * find_object, and create missing parts through add_object. Merging either appends rows to a table
 * already in the folder or hands the new table over to it.
 */
#include <algorithm>

#include "msg/msg.h"
#include "wep/wep.h"

namespace {

// Splits "A||B||C" into its names.
std::vector<std::string_view> split_path(std::string_view path)
{
  // There is at least one part: an empty path gives one empty name, and "A||" gives "A" and an
  // empty name. For "A||B" the separator is at 1, so the next part starts at 3. The parts are
  // views into `path` and must not outlive it.
  std::vector<std::string_view> parts;
  std::string_view sep = WEP_PATH_SEPARATOR;
  size_t start = 0;
  for (;;) {
    size_t at = path.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, at - start));
    start = at + sep.size();
  }
}

}  // namespace

WEP_OBJECT::~WEP_OBJECT() = default;

// ------------------------------------------------------------------ folder

WEP_OBJECT* WEP_FOLDER_OBJECT::find_object(std::string_view name) const
{
  for (const auto& o : m_objects)
    if (o->get_name() == name) return o.get();
  return nullptr;
}

WEP_OBJECT* WEP_FOLDER_OBJECT::find_object_recursively(std::string_view name) const
{
  // All names at this level are tried before descending, so a direct child wins over a deeper
  // object that comes earlier in order. A sub-folder can itself be the match.
  if (WEP_OBJECT* here = find_object(name)) return here;
  for (const auto& o : m_objects)
    if (o->get_kind() == WEP_OBJECT_KIND::FOLDER)
      if (WEP_OBJECT* found = static_cast<const WEP_FOLDER_OBJECT&>(*o).find_object_recursively(name)) return found;
  return nullptr;
}

namespace {

// A broken call is reported before the folder takes the object, so that an
// object another folder owns is never destroyed here.
void check_addable(const WEP_FOLDER_OBJECT* folder, const WEP_OBJECT* object)
{
  // Null is tested first because the next check reads through the pointer.
  MSG_ASSERT(object != nullptr, "WEP");
  MSG_ASSERT(object->get_parent() == nullptr, "WEP");
  // A folder added to itself would own itself and never be freed.
  MSG_ASSERT(object != folder, "WEP");
  MSG_ASSERT(folder->is_writable(), "WEP");
}

}  // namespace

WEP_OBJECT* WEP_FOLDER_OBJECT::add_object(WEP_OBJECT* object)
{
  // Checked while still a raw pointer: once wrapped, leaving through a failed check would destroy
  // the object.
  check_addable(this, object);
  return add_object(std::unique_ptr<WEP_OBJECT>(object));
}

WEP_OBJECT* WEP_FOLDER_OBJECT::add_object(std::unique_ptr<WEP_OBJECT> object)
{
  // An object with a parent belongs to another folder, so it is released before the check that
  // fails; otherwise unwinding would delete it a second time.
  if (object && object->get_parent()) check_addable(this, object.release());
  check_addable(this, object.get());
  object->m_parent = this;
  // Kept because `object` is empty once it has been moved into the list.
  WEP_OBJECT* raw = object.get();
  auto same = std::find_if(m_objects.begin(), m_objects.end(),
                           [&](const auto& o) { return o->get_name() == raw->get_name(); });
  // The newcomer takes the old object's position, so the order of the folder is unchanged. The old
  // object is destroyed here, and pointers to it become invalid.
  if (same != m_objects.end())
    *same = std::move(object);
  else
    m_objects.push_back(std::move(object));
  return raw;
}

// The returned owner is a temporary, so the object is destroyed at the end of this expression.
bool WEP_FOLDER_OBJECT::remove_object(WEP_OBJECT* object) { return remove_and_transfer(object) != nullptr; }

// An unknown name gives a null pointer, which remove_and_transfer answers with null, hence false.
bool WEP_FOLDER_OBJECT::remove_object(std::string_view name) { return remove_object(find_object(name)); }

std::unique_ptr<WEP_OBJECT> WEP_FOLDER_OBJECT::remove_and_transfer(WEP_OBJECT* object)
{
  // Matches by address, not by name, so an object of the same name in another folder is left
  // alone.
  auto it = std::find_if(m_objects.begin(), m_objects.end(), [&](const auto& o) { return o.get() == object; });
  if (!object || it == m_objects.end()) return nullptr;
  // Moved out before the erase, which would otherwise destroy the object along with its slot.
  std::unique_ptr<WEP_OBJECT> out = std::move(*it);
  m_objects.erase(it);
  // Without this, add_object would refuse to put the object into another folder.
  out->m_parent = nullptr;
  return out;
}

void WEP_FOLDER_OBJECT::clear() { m_objects.clear(); }

// ------------------------------------------------------------------- table

void WEP_CELL::set_text(std::string text)
{
  m_text = std::move(text);
  m_name = nullptr;
  // The integer must go too: saving prefers it over the text, so a leftover value would be written
  // in place of the new text.
  m_integer.reset();
}

void WEP_TABLE_OBJECT::add_row(const std::vector<std::string>& cells)
{
  WEP_ROW row;
  row.reserve(cells.size());
  // The cells stay text even when they look like numbers; integer cells come in through
  // add_mixed_row.
  for (const auto& c : cells) row.emplace_back(c);
  m_rows.push_back(std::move(row));
}

void WEP_TABLE_OBJECT::add_mixed_row(std::vector<WEP_CELL> cells) { m_rows.push_back(std::move(cells)); }

void WEP_TABLE_OBJECT::hide_columns(const std::vector<unsigned>& columns)
{
  for (unsigned c : columns) {
    // Keeps m_hidden sorted and free of duplicates, which the binary search in is_column_hidden
    // depends on. Hiding 3, 1, 3 leaves 1, 3.
    auto at = std::lower_bound(m_hidden.begin(), m_hidden.end(), c);
    if (at == m_hidden.end() || *at != c) m_hidden.insert(at, c);
  }
}

bool WEP_TABLE_OBJECT::is_column_hidden(unsigned column) const
{
  return std::binary_search(m_hidden.begin(), m_hidden.end(), column);
}

unsigned WEP_TABLE_OBJECT::get_number_of_columns() const
{
  size_t n = 0;
  for (const auto& r : m_rows) n = std::max(n, r.size());
  return unsigned(n);
}

bool WEP_TABLE_OBJECT::remove_row_at(unsigned row)
{
  if (row >= m_rows.size()) return false;
  // Removing row 0 turns the next row into the header.
  m_rows.erase(m_rows.begin() + row);
  return true;
}

unsigned WEP_TABLE_OBJECT::get_column_index(std::string_view header) const
{
  if (m_rows.empty()) return INDEX_OUT_OF_RANGE;
  const WEP_ROW& h = m_rows.front();
  // The first match wins when headers repeat. Hidden columns count, so the index fits get_cell
  // directly.
  for (size_t i = 0; i < h.size(); ++i)
    if (h[i].get_text() == header) return unsigned(i);
  return INDEX_OUT_OF_RANGE;
}

WEP_CELL* WEP_TABLE_OBJECT::get_cell(unsigned row, unsigned column)
{
  // Rows may differ in length, so the column is checked against its own row, after the row itself
  // is known to exist. The pointer holds only until the table's rows change.
  if (row >= m_rows.size() || column >= m_rows[row].size()) return nullptr;
  return &m_rows[row][column];
}

const WEP_CELL* WEP_TABLE_OBJECT::get_cell(unsigned row, unsigned column) const
{
  // Casting const away is sound because the other overload only looks up the cell and modifies
  // nothing.
  return const_cast<WEP_TABLE_OBJECT*>(this)->get_cell(row, column);
}

WEP_TCL_TABLE_CMD_TEMPLATE wep_create_wep_tcl_table_cmd_template(std::string label1, std::string label2,
                                                                 std::string label3, std::string command, int value1,
                                                                 int value2)
{
  return {std::move(label1), std::move(label2), std::move(label3), std::move(command), value1, value2};
}

// ---------------------------------------------------------------- helpers

WEP_FOLDER_OBJECT* wep_get_folder_by_name(WEP_FOLDER_OBJECT* parent, std::string_view path, bool create)
{
  WEP_FOLDER_OBJECT* folder = parent;
  for (std::string_view name : split_path(path)) {
    if (!folder) return nullptr;
    WEP_OBJECT* found = folder->find_object(name);
    // An object of another kind blocks the path; going on to add a folder would replace and
    // destroy it.
    if (found && found->get_kind() != WEP_OBJECT_KIND::FOLDER) return nullptr;
    if (!found) {
      if (!create || !folder->is_writable()) return nullptr;
      // A new folder is empty and writable, so once one has been made the rest of the path is
      // created as well.
      found = folder->add_object(std::make_unique<WEP_FOLDER_OBJECT>(std::string(name)));
    }
    folder = static_cast<WEP_FOLDER_OBJECT*>(found);
  }
  return folder;
}

WEP_TABLE_OBJECT* wep_get_table_by_name(WEP_FOLDER_OBJECT* folder, std::string_view path, bool create)
{
  if (!folder) return nullptr;
  std::string_view sep = WEP_PATH_SEPARATOR;
  // Only the last name is the table: "A||B||T" looks in folder "A||B" for "T". Without a separator
  // the table is sought in `folder` itself.
  size_t last = path.rfind(sep);
  if (last != std::string_view::npos) {
    folder = wep_get_folder_by_name(folder, path.substr(0, last), create);
    path = path.substr(last + sep.size());
    if (!folder) return nullptr;
  }
  WEP_OBJECT* found = folder->find_object(path);
  if (found) {
    auto kind = found->get_kind();
    return (kind == WEP_OBJECT_KIND::TABLE || kind == WEP_OBJECT_KIND::TCL_TABLE) ? static_cast<WEP_TABLE_OBJECT*>(found)
                                                                                 : nullptr;
  }
  if (!create || !folder->is_writable()) return nullptr;
  return static_cast<WEP_TABLE_OBJECT*>(folder->add_object(std::make_unique<WEP_TABLE_OBJECT>(std::string(path))));
}

bool wep_object_exists_in_folder(const WEP_FOLDER_OBJECT* folder, const WEP_OBJECT* object)
{
  return folder && object && folder->find_object(object->get_name()) != nullptr;
}

WEP_TABLE_OBJECT* wep_create_table(std::string name) { return new WEP_TABLE_OBJECT(std::move(name)); }

WEP_TCL_TABLE_OBJECT* wep_create_wep_tcl_table(std::string name) { return new WEP_TCL_TABLE_OBJECT(std::move(name)); }

WEP_TABLE_OBJECT* wep_merge_tables(WEP_FOLDER_OBJECT* folder, WEP_TABLE_OBJECT* table, bool add_if_missing)
{
  if (!table) return nullptr;
  // Settled before ownership is taken, since the table already has an owner and must not be freed
  // here.
  if (table->get_parent()) {
    // Merging a folder's table into that folder changes nothing.
    MSG_ASSERT(table->get_parent() == folder, "WEP");
    return table;
  }
  // From here on, each return destroys the table unless it has been moved into the folder.
  std::unique_ptr<WEP_TABLE_OBJECT> owned(table);
  if (!folder) return nullptr;
  WEP_OBJECT* found = folder->find_object(owned->get_name());
  bool is_table = found && (found->get_kind() == WEP_OBJECT_KIND::TABLE || found->get_kind() == WEP_OBJECT_KIND::TCL_TABLE);
  if (!is_table) {
    // A non-table of the same name also ends here, because add_object would overwrite it.
    if (found || !add_if_missing || !folder->is_writable()) return nullptr;
    return static_cast<WEP_TABLE_OBJECT*>(folder->add_object(std::move(owned)));
  }
  auto* existing = static_cast<WEP_TABLE_OBJECT*>(found);
  const auto& rows = owned->rows();
  // Rows are appended by position, without matching headers. A header with 2 data rows merged with
  // a header and 3 data rows gives 6 rows; an incoming table with no rows adds nothing.
  for (size_t r = 1; r < rows.size(); ++r) existing->add_mixed_row(rows[r]);
  return existing;
}
