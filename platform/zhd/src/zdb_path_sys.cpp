// The checks of names that become folders of the design database.
#include "zhd/zdb_path_sys.h"

#include <fmt/format.h>

namespace {

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// count as a control character.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// The text with its control characters written as \xNN, for messages.
std::string printable(std::string_view text)
{
  std::string out;
  for (char c : text) {
    if (is_control(c))
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    else
      out += c;
  }
  return out;
}

}  // namespace

// Returns "" for a usable name, otherwise the reason; the first offending character decides which.
// Both slashes are refused whatever the platform, so "a/b" and "a\b" fail alike.
std::string zdb_folder_name_problem(std::string_view text)
{
  if (text.empty()) return "an empty name cannot name a folder";
  if (text == "." || text == "..")
    return fmt::format("'{}' cannot name a folder (it names the folder itself or the one above it)", text);
  for (char c : text) {
    if (c == '/' || c == '\\')
      return fmt::format("'{}' cannot name a folder: it holds the separator '{}'", printable(text), c);
    if (is_control(c)) return fmt::format("'{}' cannot name a folder: it holds a control character", printable(text));
  }
  return "";
}

std::string zdb_location_problem(const ZDB_VLNV& location)
{
  // All four parts are required, since an empty one is reported as a problem. The first bad part
  // ends the check.
  for (const std::string* part : {&location.vendor, &location.library, &location.name, &location.version})
    if (std::string problem = zdb_folder_name_problem(*part); !problem.empty())
      return fmt::format("location '{}': {}", printable(location.to_string()), problem);
  return "";
}

std::string zdb_path_problem(const ZDB_PATH& path)
{
  if (std::string problem = zdb_location_problem(path.get_location()); !problem.empty()) return problem;
  // The location check has dealt with its four parts, which may not be empty. From index 4 on an
  // empty component is passed over, and only a filled one must be a valid folder name.
  for (int i = 4; i < ZDB_PATH::COMPONENTS; ++i) {
    const std::string& part = path.get_component(i);
    if (part.empty()) continue;
    if (std::string problem = zdb_folder_name_problem(part); !problem.empty())
      return fmt::format("database path '{}': {}", printable(path.to_string()), problem);
  }
  return "";
}
