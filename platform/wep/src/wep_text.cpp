// The text form of a report: a title, the contents, then every object.
#include <algorithm>

#include <fmt/format.h>

#include "wep/wep_files.h"

namespace {

// `object` points into the folder, which must outlive the entry and stay unchanged.
struct ENTRY {
  std::string number;  // "2.1"
  const WEP_OBJECT* object;
  int depth;
};

// Walks depth first, a folder before its contents. If the second top-level object is a folder, it
// gets "2" at depth 0 and its first child "2.1" at depth 1.
void collect(const WEP_FOLDER_OBJECT& folder, const std::string& prefix, int depth, std::vector<ENTRY>* out)
{
  int i = 0;
  for (const auto& o : folder.objects()) {
    std::string number = prefix.empty() ? std::to_string(++i) : fmt::format("{}.{}", prefix, ++i);
    out->push_back({number, o.get(), depth});
    if (o->get_kind() == WEP_OBJECT_KIND::FOLDER)
      collect(static_cast<const WEP_FOLDER_OBJECT&>(*o), number, depth + 1, out);
  }
}

// Characters on screen (UTF-8 lead bytes).
size_t width_of(std::string_view text)
{
  // Skips continuation bytes (binary 10xxxxxx), so a two-byte "é" counts as one. Padding by byte
  // count would leave such columns out of line.
  return size_t(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A cell on one line.
std::string flat(std::string text)
{
  // Each character is replaced one for one, so a line break in a cell cannot split the table row.
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

std::string display_name(const WEP_OBJECT& o) { return o.get_name().empty() ? "(unnamed)" : flat(o.get_name()); }

// Works in two passes, because padding needs the widest cell of each column: the first flattens
// the cells and measures them, the second prints. Widths 3 and 1 give the rule "+-----+---+" and
// rows like "; abc ; x ;".
std::string render_table(const WEP_TABLE_OBJECT& table)
{
  if (table.rows().empty()) return "(empty table)\n";
  std::vector<unsigned> columns;
  for (unsigned c = 0; c < table.get_number_of_columns(); ++c)
    if (!table.is_column_hidden(c)) columns.push_back(c);
  if (columns.empty()) return "(all columns hidden)\n";
  std::vector<std::vector<std::string>> cells;
  std::vector<size_t> widths(columns.size(), 0);
  for (const WEP_ROW& row : table.rows()) {
    std::vector<std::string> line;
    for (size_t i = 0; i < columns.size(); ++i) {
      // A row may be shorter than the table is wide; its missing cells print blank.
      std::string text = columns[i] < row.size() ? flat(row[columns[i]].get_text()) : std::string();
      widths[i] = std::max(widths[i], width_of(text));
      line.push_back(std::move(text));
    }
    cells.push_back(std::move(line));
  }
  std::string rule = "+";
  for (size_t w : widths) rule += std::string(w + 2, '-') + "+";
  rule += "\n";
  std::string out = rule;
  for (size_t r = 0; r < cells.size(); ++r) {
    out += ";";
    // The subtraction cannot wrap below zero, since widths[i] is the largest width_of any cell in
    // that column.
    for (size_t i = 0; i < cells[r].size(); ++i)
      out += " " + cells[r][i] + std::string(widths[i] - width_of(cells[r][i]), ' ') + " ;";
    out += "\n";
    // Row 0 is set off as the heading.
    if (r == 0) out += rule;
  }
  // A table of one row already ends with the rule under its heading, so a second one is left out.
  if (cells.size() > 1) out += rule;
  return out;
}

// Empty text stays empty, so an object without text adds no blank line of its own.
std::string with_newline(std::string text)
{
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

// A folder that holds objects has no body here, because collect has made each of them an entry
// that prints itself.
std::string render_body(const WEP_OBJECT& o)
{
  switch (o.get_kind()) {
  case WEP_OBJECT_KIND::FOLDER:
    return static_cast<const WEP_FOLDER_OBJECT&>(o).empty() ? "(empty folder)\n" : "";
  case WEP_OBJECT_KIND::TABLE:
  case WEP_OBJECT_KIND::TCL_TABLE:
    return render_table(static_cast<const WEP_TABLE_OBJECT&>(o));
  case WEP_OBJECT_KIND::TEXT:
    return with_newline(static_cast<const WEP_TEXT_OBJECT&>(o).get_text());
  case WEP_OBJECT_KIND::INTERACTIVE: {
    const auto& data = static_cast<const WEP_INTERACTIVE_REPORT_DATA_OBJECT&>(o);
    return fmt::format("({} data for {})\n{}", data.get_format(), data.get_view_kind(), with_newline(data.get_content()));
  }
  }
  return "";
}

}  // namespace

// The entries are numbered once and used for both the contents and the bodies, so the numbers
// agree.
std::string wep_render_folder_text(const WEP_FOLDER_OBJECT& folder, std::string_view title, bool contents)
{
  std::vector<ENTRY> entries;
  collect(folder, "", 0, &entries);
  std::string head = flat(std::string(title));
  // The underline is as wide as the title on screen, and one '=' long for an empty title.
  std::string out = head + "\n" + std::string(std::max<size_t>(width_of(head), 1), '=') + "\n\n";
  if (entries.empty()) return out + "(the report holds nothing)\n";
  if (contents) {
    out += "Contents\n";
    // Depth 0 is indented by two spaces, depth 1 by four.
    for (const ENTRY& e : entries)
      out += fmt::format("{}{}. {}\n", std::string(size_t(2 + 2 * e.depth), ' '), e.number, display_name(*e.object));
    out += "\n";
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const ENTRY& e = entries[i];
    out += fmt::format("{}. {}\n", e.number, display_name(*e.object));
    out += render_body(*e.object);
    // Blank lines go between objects only, not after the last.
    if (i + 1 < entries.size()) out += "\n";
  }
  return out;
}

// A label outside the four cases keeps the plain "Report", as in "Report for top".
std::string wep_report_title(const WEP_REPORT& report)
{
  const char* kind = "Report";
  switch (report.get_type().label) {
  case WEP_REPORT_FLOW: kind = "Flow report"; break;
  case WEP_REPORT_STA: kind = "Timing analysis report"; break;
  case WEP_REPORT_FIT: kind = "Fitter report"; break;
  case WEP_REPORT_SNAPSHOT: kind = "Snapshot report"; break;
  default: break;
  }
  return fmt::format("{} for {}", kind, report.get_name());
}

std::string wep_render_report_text(const WEP_REPORT& report)
{
  return wep_render_folder_text(report.get_main_folder(), wep_report_title(report), true);
}
