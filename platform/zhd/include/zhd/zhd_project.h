// The project on disk and the open project of the process.
//
//   <dir>/<name>.zpf   project file: name, revisions, current revision
//   <dir>/<rev>.zsf    settings of revision <rev> (Tcl assignment lines)
//   <dir>/zdb/<rev>/   database folder of revision <rev>
//
// Layout and formats: docs/project-files.md. Every file is written through a
// temporary name and renamed.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gen/gen_result.h"
#include "zhd/zhd_assignments.h"

// Outcome of a project operation: an empty error is success.
using ZHD_STATUS = GEN_STATUS;

// Project and revision names: letters, digits, "_" and "-", not starting with "-".
bool zhd_is_valid_name(std::string_view name);

// Finds the project file a user names: "p", "p.zpf", "dir/p", a glob pattern
// ("*.zpf"), or the result of [glob *.zpf] (a Tcl list). Zero or several
// matches fail with a message that lists them.
ZHD_STATUS zhd_find_project_file(const std::string& text, std::string* path);

class ZHD_PROJECT {
public:
  // Creates `<dir>/<name>.zpf` and `<dir>/<rev>.zsf` (rev defaults to the name)
  // from a path "dir/name" or "name" (".zpf" may be given). Existing files are
  // refused unless `overwrite`; the folder is created when missing.
  static std::unique_ptr<ZHD_PROJECT> create(const std::string& path, const std::string& revision, bool overwrite,
                                             ZHD_STATUS* status);
  // Opens a project file (zhd_find_project_file) at `revision`, or at the
  // project file's current revision when empty. A revision not listed in the
  // project file opens when its settings file exists; opening never writes.
  static std::unique_ptr<ZHD_PROJECT> open(const std::string& text, const std::string& revision, ZHD_STATUS* status);

  const std::string& get_name() const { return m_name; }
  const std::string& get_directory() const { return m_dir; }
  std::string project_file() const;
  std::string settings_file(std::string_view revision) const;
  // "<dir>/zdb/<rev>" (database root of the revision).
  std::string database_folder(std::string_view revision) const;
  // Where report files go: the project folder.
  const std::string& output_directory() const { return m_dir; }

  // Revisions listed in the project file, in order.
  const std::vector<std::string>& revisions() const { return m_revisions; }
  // The revision whose assignments are open.
  const std::string& current_revision() const { return m_current; }
  // The project file's current revision (the one opened by default).
  const std::string& default_revision() const { return m_default; }
  // Listed, or its settings file exists.
  bool is_known_revision(std::string_view revision) const;

  ZHD_ASSIGNMENT_STORE& assignments() { return m_assignments; }
  const ZHD_ASSIGNMENT_STORE& assignments() const { return m_assignments; }
  bool assignments_modified() const { return m_modified; }
  void mark_assignments_modified() { m_modified = true; }

  // Applies one assignment command to the current revision (in memory).
  void apply_assignment(const ZHD_ASSIGNMENT_COMMAND& command);
  // Writes the current revision's settings file.
  ZHD_STATUS export_assignments();
  // Makes revision `revision` with the settings of `based_on` (default: the
  // current revision, including assignments not yet exported). With
  // `set_current` the new revision becomes current here and in the project
  // file (the current revision's assignments are exported first) and its
  // INI_VARS are applied to the settings store.
  ZHD_STATUS create_revision(const std::string& revision, const std::string& based_on, bool set_current);
  // Removes a revision that is neither current nor the project file's current
  // one: its settings file, and with `remove_results` its database folder and
  // its report files ("<rev>.*.rpt", "<rev>.*.rdb").
  ZHD_STATUS delete_revision(const std::string& revision, bool remove_results);

  // Applies the current revision's INI_VARS to the settings store.
  void apply_ini_vars() const;

private:
  ZHD_PROJECT() = default;
  ZHD_STATUS write_project_file() const;
  // Takes the revisions and the current revision from the project file on disk.
  void reread_project_file();
  std::string settings_header(std::string_view revision) const;
  ZHD_STATUS load_revision(const std::string& revision);

  std::string m_name;
  std::string m_dir;  // absolute
  std::vector<std::string> m_revisions;
  std::string m_default;
  std::string m_current;
  ZHD_ASSIGNMENT_STORE m_assignments;
  bool m_modified = false;
};

// Reads a project file: its revisions and current revision.
ZHD_STATUS zhd_read_project_file(const std::string& path, std::vector<std::string>* revisions, std::string* current);

// ------------------------------------------------------------ open project

// The open project of this process; null when none is open.
ZHD_PROJECT* zhd_get_open_project();
bool zhd_is_project_open();
// Create or open a project and make it the open one (refused while one is
// open). Opening applies the revision's INI_VARS to the settings store.
ZHD_STATUS zhd_project_new(const std::string& path, const std::string& revision, bool overwrite);
ZHD_STATUS zhd_project_open(const std::string& text, const std::string& revision);
// Exports modified assignments (unless `export_assignments` is false, which
// drops them), then closes. When the export fails the project stays open.
ZHD_STATUS zhd_project_close(bool export_assignments = true);
// The open project, or a failure saying that none is open.
ZHD_STATUS zhd_require_open_project(ZHD_PROJECT** project);

// The shell's project commands on the open project (each fails with "no
// project is open" when none is).
// An assignment command given as words (words[0] = command name).
ZHD_STATUS zhd_run_assignment_command(const std::vector<std::string>& words);
// The value of a global assignment; "" when it is not set.
ZHD_STATUS zhd_get_global_assignment(std::string_view name, std::string* value);
ZHD_STATUS zhd_remove_all_global_assignments(std::string_view pattern, int* removed = nullptr);
ZHD_STATUS zhd_export_assignments();
ZHD_STATUS zhd_create_revision(const std::string& revision, const std::string& based_on, bool set_current);
ZHD_STATUS zhd_delete_revision(const std::string& revision, bool remove_results);
