// The assignments of one revision: global, instance and location
// assignments, and their settings-file form (Tcl command lines).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Assignment names the database and the flows use (docs/project-files.md).
inline constexpr const char* ZHD_INI_VARS = "INI_VARS";
inline constexpr const char* ZHD_NETLIST_FILE = "NETLIST_FILE";
inline constexpr const char* ZHD_TOP_LEVEL_ENTITY = "TOP_LEVEL_ENTITY";
inline constexpr const char* ZHD_FAMILY = "FAMILY";
inline constexpr const char* ZHD_DEVICE = "DEVICE";
inline constexpr const char* ZHD_CLOCK_PERIOD = "CLOCK_PERIOD";
inline constexpr const char* ZHD_CLOCK_UNCERTAINTY = "CLOCK_UNCERTAINTY";
inline constexpr const char* ZHD_PARTITION_ASSIGNMENT = "PARTITION";
inline constexpr const char* ZHD_LOCATION = "LOCATION";

enum class ZHD_ASSIGNMENT_KIND { GLOBAL, INSTANCE, LOCATION };

struct ZHD_ASSIGNMENT {
  ZHD_ASSIGNMENT_KIND kind = ZHD_ASSIGNMENT_KIND::GLOBAL;
  std::string name;   // upper case; "LOCATION" for location assignments
  std::string value;  // for a location assignment the location text
  std::string to;     // target of instance and location assignments
  std::string from;   // source of instance assignments
  bool operator==(const ZHD_ASSIGNMENT&) const = default;
};

// One assignment command: set one assignment, or take it away.
struct ZHD_ASSIGNMENT_COMMAND {
  ZHD_ASSIGNMENT assignment;
  bool remove = false;
};

// Assignment names are compared without case and kept in upper case.
std::string zhd_normal_assignment_name(std::string_view name);

// True for set_global_assignment, set_instance_assignment and set_location_assignment.
bool zhd_is_assignment_command(std::string_view word);

// Parses one assignment command given as words (words[0] = command name):
//   set_global_assignment -name N [-remove] [--] [<value>]
//   set_instance_assignment -name N [-to T] [-from F] [-remove] [--] [<value>]
//   set_location_assignment [-remove] [--] [<location>] -to T
// A value is required unless -remove is given. On failure `error` says what is
// wrong (without the command name).
bool zhd_parse_assignment_command(const std::vector<std::string>& words, ZHD_ASSIGNMENT_COMMAND* out,
                                  std::string* error);

// The settings-file line of one assignment (no newline); every word is quoted
// as a Tcl list element, so the line reads back to the same assignment.
std::string zhd_assignment_line(const ZHD_ASSIGNMENT& assignment);

// The assignments of one revision, in the order they were first set. Identity:
// a global assignment by name, an instance assignment by (name, to, from), a
// location assignment by its target; setting an existing one replaces its
// value in place.
class ZHD_ASSIGNMENT_STORE {
public:
  void apply(const ZHD_ASSIGNMENT_COMMAND& command);

  void set_global(std::string_view name, std::string_view value);
  bool remove_global(std::string_view name);
  // Removes the global assignments whose names match a glob pattern (any case);
  // returns how many.
  int remove_globals_matching(std::string_view pattern);
  std::optional<std::string> get_global(std::string_view name) const;

  void set_instance(std::string_view name, std::string_view value, std::string_view to, std::string_view from = {});
  bool remove_instance(std::string_view name, std::string_view to, std::string_view from = {});
  std::optional<std::string> get_instance(std::string_view name, std::string_view to,
                                          std::string_view from = {}) const;
  // Every instance assignment of a name, in order.
  std::vector<ZHD_ASSIGNMENT> instance_assignments(std::string_view name) const;

  void set_location(std::string_view to, std::string_view location);
  bool remove_location(std::string_view to);
  std::optional<std::string> get_location(std::string_view to) const;

  const std::vector<ZHD_ASSIGNMENT>& all() const { return m_assignments; }
  bool empty() const { return m_assignments.empty(); }
  void clear();
  bool operator==(const ZHD_ASSIGNMENT_STORE& other) const { return m_assignments == other.m_assignments; }

  // The settings-file text: `header` as comment lines, then the global,
  // instance and location assignments, one line each.
  std::string to_settings_text(std::string_view header) const;
  // Replaces the content with the assignments of a settings text. Lines run
  // as the shell's commands would, except that repeated INI_VARS lines add up
  // (joined with ";"), so a line appended to a copied file extends the
  // settings before it. Only the three assignment commands are allowed, and
  // their words must be literal (no "$" or "[...]" substitution). On failure
  // the content is unchanged and `error` names `file` and the line.
  bool read_settings_text(std::string_view text, const std::string& file, std::string* error);

private:
  void set(ZHD_ASSIGNMENT assignment);
  bool remove(const ZHD_ASSIGNMENT& key);
  std::optional<size_t> find(const ZHD_ASSIGNMENT& key) const;
  void reindex();

  std::vector<ZHD_ASSIGNMENT> m_assignments;
  std::unordered_map<std::string, size_t> m_index;
};

// A time value of an assignment in picoseconds: "<number>", "<number>ps" or
// "<number>ns" (blanks allowed before the unit); positive and finite.
bool zhd_parse_time_ps(std::string_view text, double* ps, std::string* error);

struct ZHD_CLOCK {
  std::string port;   // the clock port (-to of CLOCK_PERIOD)
  double period_ps = 0;
  double uncertainty_ps = 0;
};
// The clocks of a revision: one per CLOCK_PERIOD instance assignment, in
// order, with its CLOCK_UNCERTAINTY when set. A value that does not read as a
// time fails with the port and the value named.
bool zhd_clocks(const ZHD_ASSIGNMENT_STORE& store, std::vector<ZHD_CLOCK>* clocks, std::string* error);

// Reads a settings file into `store` (replacing its content).
bool zhd_read_settings_file(const std::string& path, ZHD_ASSIGNMENT_STORE* store, std::string* error);
// Writes a settings file atomically.
bool zhd_write_settings_file(const std::string& path, const ZHD_ASSIGNMENT_STORE& store, std::string_view header,
                             std::string* error);
