/*
 * Finds, reads and writes project files and the settings file each revision has, and holds the one
 * project a process may have open. A ZHD_PROJECT comes from create or open and lives in a
 * function-local slot; the free functions fetch it there and return a failed ZHD_STATUS when it is
 * empty. It tracks two revisions: m_current, whose assignments are in memory, and m_default, the
 * one the project file names as current. They differ when a project is opened with another
 * revision. Assignment commands change memory only, and an export writes them out. Operations that
 * rewrite the revision list read the project file again first.
 */
#include "zhd/zhd_project.h"
#include "zhd/zhd_current_revision.h"

#include <glob.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include <fmt/format.h>

#include "cfg/cfg.h"
#include "dev/rgv_graph_file.h"
#include "fio/fio.h"
#include "obik/obik.h"
#include "zhd/zhd_env.h"
#include "zhd_tcl.h"

namespace {

constexpr const char* k_project_extension = ".zpf";
constexpr const char* k_settings_extension = ".zsf";
// Written into project files and compared with their version word on reading, so a changed number
// makes files with the old one unreadable here.
constexpr int k_project_file_version = 1;

// The separator depends on the text so far, not on the index: {"a", "b"} gives "a, b", while an
// empty first item leaves no separator behind.
std::string join(const std::vector<std::string>& items, const char* separator)
{
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

bool has_glob_characters(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

// Appends rather than replaces: "top" becomes "top.zpf", a pattern "t*" becomes "t*.zpf", and
// "top.zpf" stays as it is.
std::string with_project_extension(const std::string& text)
{
  return FIO_PATH(text).extension() == k_project_extension ? text : text + k_project_extension;
}

bool is_regular_file(const std::string& path) { return FIO_FILE_SYSTEM::exists(path) && !FIO_FILE_SYSTEM::is_directory(path); }

// No match and a failed glob both give an empty list, so callers cannot tell them apart. Folders
// that match the pattern are left out.
std::vector<std::string> glob_files(const std::string& pattern)
{
  std::vector<std::string> out;
  // Zeroed so that the globfree below is valid whatever glob returned.
  glob_t g{};
  if (::glob(pattern.c_str(), 0, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; ++i)
      if (is_regular_file(g.gl_pathv[i])) out.emplace_back(g.gl_pathv[i]);
  ::globfree(&g);
  // glob orders by the locale's collation; this makes it byte order, so messages list the files
  // the same way in every locale.
  std::sort(out.begin(), out.end());
  return out;
}

// A word of a damaged file as it can be shown in a message.
std::string printable(const std::string& word)
{
  // Control bytes become text, for example 0x1b becomes \x1b, and bytes from 0x80 up pass
  // unchanged, so UTF-8 stays readable. The loop variable is unsigned because a signed 0xc3 would
  // be negative and count as a control byte.
  std::string out;
  for (unsigned char c : word) {
    if (c < 0x20 || c == 0x7f)
      out += fmt::format("\\x{:02x}", c);
    else
      out += char(c);
  }
  return out;
}

// The slot is created on first use and holds null while no project is open. It owns the project,
// so resetting it ends every pointer handed out by zhd_get_open_project.
std::unique_ptr<ZHD_PROJECT>& open_project_slot()
{
  static std::unique_ptr<ZHD_PROJECT> project;
  return project;
}

// The open project's processes hand the device's routing graphs on in its
// database folder (dev_set_route_graph_folder); none while no project is open.
void hand_over_route_graphs(const ZHD_PROJECT* project)
{
  // Two empty paths withdraw the folders set for an earlier project.
  if (!project) return dev_set_route_graph_folder({}, {});
  // An empty directory means the working folder; it is spelled out so that the second argument is
  // not empty, which is what withdraws the folders.
  const std::string dir = project->get_directory().empty() ? "." : project->get_directory();
  dev_set_route_graph_folder(FIO_PATH(dir, "zdb").str(), dir);
}

}  // namespace

// Names become file names and single words of the project file, so a slash, dot, blank or wildcard
// in one would change which files are touched. "rev-2" passes; "-rev" and "rev.2" do not.
bool zhd_is_valid_name(std::string_view name)
{
  if (name.empty() || name.front() == '-') return false;
  // The unsigned parameter matters: isalnum is undefined for negative values other than EOF.
  return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

// Tries the text as a path, then as a wildcard pattern, then as a Tcl list with one element. *path
// is set only on success.
ZHD_STATUS zhd_find_project_file(const std::string& text, std::string* path)
{
  if (text.empty()) return ZHD_STATUS::fail("no project name given");
  std::string candidate = with_project_extension(text);
  // The literal name goes first, so a file really called "a[1].zpf" is found before its brackets
  // are read as a pattern.
  if (is_regular_file(candidate)) {
    *path = candidate;
    return ZHD_STATUS::ok();
  }
  if (has_glob_characters(text)) {
    std::vector<std::string> matches = glob_files(candidate);
    if (matches.empty()) return ZHD_STATUS::fail(fmt::format("no project file matches \"{}\"", candidate));
    if (matches.size() > 1)
      return ZHD_STATUS::fail(
          fmt::format("several project files match \"{}\": {} (name one)", candidate, join(matches, ", ")));
    *path = matches.front();
    return ZHD_STATUS::ok();
  }
  // The result of [glob *.zpf] is a Tcl list of the matches.
  std::vector<std::string> items;
  zhd_ensure_tcl_ready();
  if (obik_split_list(text, &items)) {
    if (items.empty()) return ZHD_STATUS::fail("no project name given");
    if (items.size() > 1)
      return ZHD_STATUS::fail(fmt::format("several project files given: {} (name one)", join(items, ", ")));
    // A braced item such as "{my top.zpf}" unwraps to "my top.zpf" and goes through the whole
    // search again. A plain "top" splits to itself, and the comparison stops it from recursing
    // forever.
    if (items.front() != text) return zhd_find_project_file(items.front(), path);
  }
  // A folder named like the project also failed the file test above; it gets its own message
  // instead of "does not exist".
  if (FIO_FILE_SYSTEM::is_directory(candidate))
    return ZHD_STATUS::fail(fmt::format("project file '{}' is a folder", candidate));
  return ZHD_STATUS::fail(fmt::format("project file '{}' does not exist", candidate));
}

// The outputs are cleared once the file has been read and filled line by line, so after a parse
// error they hold a partial result. Callers must use them only on success.
ZHD_STATUS zhd_read_project_file(const std::string& path, std::vector<std::string>* revisions, std::string* current)
{
  std::string text, error;
  if (!fio_read_file(path, &text, &error)) return ZHD_STATUS::fail(error);
  revisions->clear();
  current->clear();
  auto fail_at = [&](int line, const std::string& problem) {
    return ZHD_STATUS::fail(fmt::format("project file '{}' line {}: {}", path, line, problem));
  };
  std::istringstream in(text);
  std::string line;
  int number = 0;
  bool have_version = false;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string key, value, extra;
    words >> key;
    // Blank lines and lines whose first word starts with "#" are skipped. A "#" later in the line
    // is no comment: "version 1 # x" fails with unexpected text "#".
    if (key.empty() || key[0] == '#') continue;
    words >> value >> extra;
    if (value.empty()) return fail_at(number, fmt::format("\"{}\" needs a value", printable(key)));
    if (!extra.empty()) return fail_at(number, fmt::format("unexpected text \"{}\"", printable(extra)));
    if (key == "version") {
      // Compared as text, so "01" is refused although its number is 1.
      if (value != std::to_string(k_project_file_version))
        return fail_at(number, fmt::format("unsupported version \"{}\" (this build reads version {})", printable(value),
                                           k_project_file_version));
      have_version = true;
    } else if (key == "project") {
      // Informative: the project's name is the file's name.
    } else if (key == "revision") {
      // Checked here because listed names are later turned into paths.
      if (!zhd_is_valid_name(value)) return fail_at(number, fmt::format("invalid revision name \"{}\"", printable(value)));
      if (std::find(revisions->begin(), revisions->end(), value) != revisions->end())
        return fail_at(number, fmt::format("revision \"{}\" listed twice", value));
      revisions->push_back(value);
    } else if (key == "current") {
      // The name is only stored here and checked after the loop, so the current line may come
      // before the revision lines.
      if (!current->empty()) return fail_at(number, "\"current\" given twice");
      *current = value;
    } else {
      return fail_at(number, fmt::format("unknown keyword \"{}\"", printable(key)));
    }
  }
  // These checks wait for the end of the file because the order of the lines is free.
  if (!have_version) return ZHD_STATUS::fail(fmt::format("project file '{}': no version line", path));
  if (revisions->empty()) return ZHD_STATUS::fail(fmt::format("project file '{}': no revision listed", path));
  if (current->empty()) return ZHD_STATUS::fail(fmt::format("project file '{}': no current revision", path));
  if (std::find(revisions->begin(), revisions->end(), *current) == revisions->end())
    return ZHD_STATUS::fail(
        fmt::format("project file '{}': current revision \"{}\" is not listed", path, *current));
  return ZHD_STATUS::ok();
}

// ------------------------------------------------------------------ project

std::string ZHD_PROJECT::project_file() const { return FIO_PATH(m_dir, m_name + k_project_extension).str(); }

// Revision "r1" in folder "/w" gives "/w/r1.zsf". The name is not checked here; callers pass one
// that was validated before.
std::string ZHD_PROJECT::settings_file(std::string_view revision) const
{
  return FIO_PATH(m_dir, std::string(revision) + k_settings_extension).str();
}

// Each revision has its own folder under "zdb", for example "/w/zdb/r1"; delete_revision removes
// it along with the results.
std::string ZHD_PROJECT::database_folder(std::string_view revision) const
{
  return FIO_PATH(FIO_PATH(m_dir, "zdb"), revision).str();
}

// A revision counts as known when it is listed or when its settings file exists. A settings file
// alone is therefore enough to open a revision, and enough to block creating one of that name.
bool ZHD_PROJECT::is_known_revision(std::string_view revision) const
{
  // Tested before any path is built, so text such as "../x" never reaches the file system.
  if (!zhd_is_valid_name(revision)) return false;
  return std::find(m_revisions.begin(), m_revisions.end(), revision) != m_revisions.end() ||
         is_regular_file(settings_file(revision));
}

std::string ZHD_PROJECT::settings_header(std::string_view revision) const
{
  return fmt::format("Settings of revision {} of project {}.\nOne assignment per line; every word is a Tcl word.",
                     revision, m_name);
}

namespace {

// Builds the whole file anew from its arguments, so comment lines of an earlier file are not
// carried over. The output has to stay within what zhd_read_project_file accepts: one value per
// keyword and a single current line.
ZHD_STATUS write_project_file_at(const std::string& path, const std::string& name,
                                 const std::vector<std::string>& revisions, const std::string& current)
{
  std::string text = fmt::format("# Zorvant project file\nversion {}\nproject {}\n", k_project_file_version, name);
  for (const auto& r : revisions) text += fmt::format("revision {}\n", r);
  text += fmt::format("current {}\n", current);
  std::string error;
  if (!fio_write_file_atomically(path, text, &error)) return ZHD_STATUS::fail(error);
  return ZHD_STATUS::ok();
}

}  // namespace

// The current line gets m_default, not m_current: working on another revision in this process does
// not change what the file names.
ZHD_STATUS ZHD_PROJECT::write_project_file() const
{
  return write_project_file_at(project_file(), m_name, m_revisions, m_default);
}

void ZHD_PROJECT::reread_project_file()
{
  // Other processes of the project (a compile started by this one) add
  // revisions and change the current one; a file that cannot be read keeps
  // what this process knows.
  std::vector<std::string> revisions;
  std::string current;
  // The reader clears and fills its outputs as it goes, so it gets locals; reading straight into
  // the members would leave half a list after a bad line.
  if (!zhd_read_project_file(project_file(), &revisions, &current)) return;
  m_revisions = std::move(revisions);
  m_default = std::move(current);
}

// Changes the file only. An open project keeps its m_current, and its m_default follows at the
// next reread_project_file.
ZHD_STATUS zhd_set_project_file_current(const std::string& project_file, const std::string& revision)
{
  std::vector<std::string> revisions;
  std::string current;
  if (ZHD_STATUS s = zhd_read_project_file(project_file, &revisions, &current); !s) return s;
  const std::string name = FIO_PATH(FIO_PATH(project_file).filename()).no_extension();
  // Stricter than is_known_revision: a revision with only a settings file is refused, because a
  // current line naming an unlisted revision would make the file unreadable.
  if (std::find(revisions.begin(), revisions.end(), revision) == revisions.end())
    return ZHD_STATUS::fail(fmt::format("revision \"{}\" is not a revision of project {} (revisions: {})", revision,
                                        name, join(revisions, ", ")));
  // Returning here leaves the file untouched when nothing changes.
  if (current == revision) return ZHD_STATUS::ok();
  return write_project_file_at(project_file, name, revisions, revision);
}

// Makes a revision the one in memory and drops unexported changes of the previous one. A missing
// settings file is no error and gives an empty store.
ZHD_STATUS ZHD_PROJECT::load_revision(const std::string& revision)
{
  ZHD_ASSIGNMENT_STORE store;
  std::string path = settings_file(revision), error;
  if (FIO_FILE_SYSTEM::exists(path) && !zhd_read_settings_file(path, &store, &error)) return ZHD_STATUS::fail(error);
  // The members change together, after the read has succeeded; a failure leaves the project on its
  // old revision with its old assignments.
  m_assignments = std::move(store);
  m_current = revision;
  m_modified = false;
  return ZHD_STATUS::ok();
}

// Returns null with *status failed, or a project whose two files are on disk. It does not put the
// project in the open slot; zhd_project_new does that.
std::unique_ptr<ZHD_PROJECT> ZHD_PROJECT::create(const std::string& path, const std::string& revision,
                                                 bool overwrite, ZHD_STATUS* status)
{
  auto fail = [&](std::string message) {
    *status = ZHD_STATUS::fail(std::move(message));
    return std::unique_ptr<ZHD_PROJECT>();
  };
  FIO_PATH p(path);
  // The extension is optional: "top.zpf" and "top" both give the name "top" in the folder ".".
  if (p.extension() == k_project_extension) p = FIO_PATH(p.no_extension());
  std::string name = p.filename();
  if (name.empty()) return fail("no project name given");
  if (!zhd_is_valid_name(name))
    return fail(fmt::format("invalid project name \"{}\" (use letters, digits, \"_\" and \"-\")", name));
  // Without a revision name the first revision is called after the project, so "top" gets top.zpf
  // and top.zsf.
  std::string rev = revision.empty() ? name : revision;
  if (!zhd_is_valid_name(rev))
    return fail(fmt::format("invalid revision name \"{}\" (use letters, digits, \"_\" and \"-\")", rev));
  std::string error;
  FIO_PATH folder = p.parent().empty() ? FIO_PATH(".") : p.parent();
  if (!FIO_FILE_SYSTEM::make_directories(folder, &error)) return fail(error);

  std::unique_ptr<ZHD_PROJECT> project(new ZHD_PROJECT());
  project->m_name = name;
  // Stored as a full path, so that the files built from it do not depend on the working folder
  // later.
  project->m_dir = folder.fullpath();
  project->m_revisions = {rev};
  project->m_default = project->m_current = rev;
  if (!overwrite) {
    // Either file alone stops the creation, so a leftover settings file is not replaced unnoticed.
    for (const std::string& file : {project->project_file(), project->settings_file(rev)})
      if (FIO_FILE_SYSTEM::exists(file)) return fail(fmt::format("'{}' exists (use -overwrite to replace it)", file));
  }
  // The settings file first: a project file never lists a revision without one.
  if (!zhd_write_settings_file(project->settings_file(rev), project->m_assignments, project->settings_header(rev),
                               &error))
    return fail(error);
  if (ZHD_STATUS s = project->write_project_file(); !s) return fail(s.error);
  *status = ZHD_STATUS::ok();
  return project;
}

// Finds the file, reads its list and loads one revision. Any failure discards the half-filled
// project and returns null with *status failed.
std::unique_ptr<ZHD_PROJECT> ZHD_PROJECT::open(const std::string& text, const std::string& revision,
                                               ZHD_STATUS* status)
{
  auto fail = [&](std::string message) {
    *status = ZHD_STATUS::fail(std::move(message));
    return std::unique_ptr<ZHD_PROJECT>();
  };
  std::string path;
  if (ZHD_STATUS s = zhd_find_project_file(text, &path); !s) return fail(s.error);
  path = FIO_PATH(path).fullpath();
  FIO_PATH file(path);
  // The name comes from the file name; the project line inside is ignored, so a renamed file opens
  // under its new name.
  std::string name = FIO_PATH(file.filename()).no_extension();
  if (!zhd_is_valid_name(name))
    return fail(fmt::format("invalid project name \"{}\" in '{}' (use letters, digits, \"_\" and \"-\")", name, path));
  std::unique_ptr<ZHD_PROJECT> project(new ZHD_PROJECT());
  project->m_name = name;
  project->m_dir = file.parent().str();
  if (ZHD_STATUS s = zhd_read_project_file(path, &project->m_revisions, &project->m_default); !s) return fail(s.error);
  // An explicit revision wins over the file's current one, and opening does not write that choice
  // back.
  std::string rev = revision.empty() ? project->m_default : revision;
  // Accepts an unlisted revision that has a settings file, so m_current need not be in
  // m_revisions.
  if (!project->is_known_revision(rev))
    return fail(fmt::format("revision \"{}\" does not exist in project {} (revisions: {})", rev, name,
                            join(project->m_revisions, ", ")));
  if (ZHD_STATUS s = project->load_revision(rev); !s) return fail(s.error);
  *status = ZHD_STATUS::ok();
  return project;
}

void ZHD_PROJECT::apply_assignment(const ZHD_ASSIGNMENT_COMMAND& command)
{
  m_assignments.apply(command);
  // Set for every command, even one that leaves the value as it was. zhd_project_close looks at
  // this flag to decide whether an export is needed.
  m_modified = true;
}

// Writes whether or not anything changed. The flag is cleared only after the write succeeds, so a
// failed export can be tried again.
ZHD_STATUS ZHD_PROJECT::export_assignments()
{
  std::string error;
  if (!zhd_write_settings_file(settings_file(m_current), m_assignments, settings_header(m_current), &error))
    return ZHD_STATUS::fail(error);
  m_modified = false;
  return ZHD_STATUS::ok();
}

void ZHD_PROJECT::apply_ini_vars() const
{
  // Without this assignment the revision has no variables to apply and the call does nothing.
  if (auto vars = m_assignments.get_global(ZHD_INI_VARS)) cfg_apply_ini_vars(*vars);
}

// Copies the assignments of a base revision into a new one and may switch to it. Files are written
// before m_current and m_assignments change, so a failed write leaves the session on its old
// revision.
ZHD_STATUS ZHD_PROJECT::create_revision(const std::string& revision, const std::string& based_on, bool set_current)
{
  if (!zhd_is_valid_name(revision))
    return ZHD_STATUS::fail(fmt::format("invalid revision name \"{}\" (use letters, digits, \"_\" and \"-\")", revision));
  // Without this, the write below would drop revisions that other processes have added to the
  // file.
  reread_project_file();
  if (is_known_revision(revision))
    return ZHD_STATUS::fail(fmt::format("revision \"{}\" already exists in project {}", revision, m_name));
  // The default base is the revision in memory, which may differ from the one the project file
  // calls current.
  std::string base = based_on.empty() ? m_current : based_on;
  if (!is_known_revision(base))
    return ZHD_STATUS::fail(fmt::format("revision \"{}\" does not exist in project {}", base, m_name));
  ZHD_ASSIGNMENT_STORE store;
  std::string error;
  // The revision in memory is copied with its unexported changes; any other base comes from its
  // settings file, or starts empty if it has none.
  if (base == m_current)
    store = m_assignments;
  else if (FIO_FILE_SYSTEM::exists(settings_file(base)) && !zhd_read_settings_file(settings_file(base), &store, &error))
    return ZHD_STATUS::fail(error);
  // Switching replaces m_assignments further down, so pending changes are first saved to the old
  // revision's own file.
  if (set_current && m_modified)
    if (ZHD_STATUS s = export_assignments(); !s) return s;
  if (!zhd_write_settings_file(settings_file(revision), store, settings_header(revision), &error))
    return ZHD_STATUS::fail(error);
  // Taken after the re-read, so undoing a failed write restores what the file holds, not an older
  // value.
  std::string old_default = m_default;
  m_revisions.push_back(revision);
  if (set_current) m_default = revision;
  if (ZHD_STATUS s = write_project_file(); !s) {
    m_revisions.pop_back();
    m_default = old_default;
    // The file has to go as well: left behind, it would make the revision known, and a second
    // attempt would fail with "already exists".
    FIO_FILE_SYSTEM::remove_if_exists(settings_file(revision));
    return s;
  }
  if (set_current) {
    m_current = revision;
    m_assignments = std::move(store);
    m_modified = false;
    apply_ini_vars();
  }
  return ZHD_STATUS::ok();
}

// Refuses the revision in memory, the one the project file names as current and the one of the
// loaded design. Reading the file again first makes the second test use the file's present state.
ZHD_STATUS ZHD_PROJECT::delete_revision(const std::string& revision, bool remove_results)
{
  reread_project_file();
  if (!is_known_revision(revision))
    return ZHD_STATUS::fail(fmt::format("revision \"{}\" does not exist in project {}", revision, m_name));
  if (revision == m_current) return ZHD_STATUS::fail(fmt::format("revision \"{}\" is the current revision", revision));
  if (revision == m_default)
    return ZHD_STATUS::fail(fmt::format("revision \"{}\" is the project's current revision (make another one current first)",
                                        revision));
  if (TREN_ENV* env = TREN_ENV::get_env(); env && env->get_revision() == revision)
    return ZHD_STATUS::fail(fmt::format("revision \"{}\" holds the loaded design (delete_fitter_netlist drops it)", revision));
  // A revision known only by its settings file is not in the list, and the project file then needs
  // no change.
  auto listed = std::find(m_revisions.begin(), m_revisions.end(), revision);
  if (listed != m_revisions.end()) {
    // erase returns the place of the next element. With {a, b, c} and b removed it points at c, so
    // the insert below puts b back between a and c. The write in between leaves the vector alone,
    // which keeps the iterator valid.
    auto position = m_revisions.erase(listed);
    if (ZHD_STATUS s = write_project_file(); !s) {
      m_revisions.insert(position, revision);
      return s;
    }
  }
  // Removed after the project file has dropped the name, so a failed write leaves the revision
  // with its settings.
  FIO_FILE_SYSTEM::remove_if_exists(settings_file(revision));
  if (remove_results) {
    FIO_PATH db(database_folder(revision));
    FIO_FILE_SYSTEM::remove_recursively(db);
    FIO_FILE_SYSTEM::rmdir(db);
    // Names hold no dot or wildcard, so with "r1" the pattern covers r1.fit.rpt but not
    // r10.fit.rpt.
    FIO_FILE_SYSTEM::remove_files(FIO_PATH(m_dir, revision + ".*.rpt"));
    FIO_FILE_SYSTEM::remove_files(FIO_PATH(m_dir, revision + ".*.rdb"));
  }
  return ZHD_STATUS::ok();
}

// ------------------------------------------------------------ open project

ZHD_PROJECT* zhd_get_open_project() { return open_project_slot().get(); }

bool zhd_is_project_open() { return open_project_slot() != nullptr; }

// Sets *project to null on failure, and otherwise to a pointer the slot still owns.
ZHD_STATUS zhd_require_open_project(ZHD_PROJECT** project)
{
  *project = zhd_get_open_project();
  if (!*project) return ZHD_STATUS::fail("no project is open (use project_open or project_new)");
  return ZHD_STATUS::ok();
}

namespace {

// Guards both ways of filling the slot, so an open project is never replaced without a close.
ZHD_STATUS refuse_when_open()
{
  if (ZHD_PROJECT* open = zhd_get_open_project())
    return ZHD_STATUS::fail(fmt::format("project {} is open (close it first)", open->get_name()));
  return ZHD_STATUS::ok();
}

}  // namespace

ZHD_STATUS zhd_project_new(const std::string& path, const std::string& revision, bool overwrite)
{
  if (ZHD_STATUS s = refuse_when_open(); !s) return s;
  ZHD_STATUS status;
  auto project = ZHD_PROJECT::create(path, revision, overwrite, &status);
  if (!project) return status;
  // The slot is filled only after success; a failed creation leaves no project open.
  open_project_slot() = std::move(project);
  hand_over_route_graphs(open_project_slot().get());
  return ZHD_STATUS::ok();
}

ZHD_STATUS zhd_project_open(const std::string& text, const std::string& revision)
{
  if (ZHD_STATUS s = refuse_when_open(); !s) return s;
  ZHD_STATUS status;
  auto project = ZHD_PROJECT::open(text, revision, &status);
  if (!project) return status;
  // The variables are applied before the slot is filled and the route graph folders are set.
  project->apply_ini_vars();
  open_project_slot() = std::move(project);
  hand_over_route_graphs(open_project_slot().get());
  return ZHD_STATUS::ok();
}

// The order matters: export, drop the design, destroy the project, withdraw the folders.
ZHD_STATUS zhd_project_close(bool export_assignments)
{
  ZHD_PROJECT* project = nullptr;
  if (ZHD_STATUS s = zhd_require_open_project(&project); !s) return s;
  if (export_assignments && project->assignments_modified())
    if (ZHD_STATUS s = project->export_assignments(); !s) return s;
  // The loaded design belongs to the project.
  zhd_delete_fitter_netlist();
  open_project_slot().reset();
  hand_over_route_graphs(nullptr);
  return ZHD_STATUS::ok();
}

ZHD_STATUS zhd_run_assignment_command(const std::vector<std::string>& words)
{
  ZHD_ASSIGNMENT_COMMAND command;
  std::string error;
  // Parsed before the project is looked up, so a malformed command reports its own error even when
  // nothing is open.
  if (!zhd_parse_assignment_command(words, &command, &error)) return ZHD_STATUS::fail(error);
  ZHD_PROJECT* project = nullptr;
  if (ZHD_STATUS s = zhd_require_open_project(&project); !s) return s;
  project->apply_assignment(command);
  return ZHD_STATUS::ok();
}

ZHD_STATUS zhd_get_global_assignment(std::string_view name, std::string* value)
{
  ZHD_PROJECT* project = nullptr;
  // A name without an assignment yields an empty string and still succeeds, so callers cannot tell
  // it from an empty value.
  if (ZHD_STATUS s = zhd_require_open_project(&project); !s) return s;
  *value = project->assignments().get_global(name).value_or("");
  return ZHD_STATUS::ok();
}

ZHD_STATUS zhd_remove_all_global_assignments(std::string_view pattern, int* removed)
{
  ZHD_PROJECT* project = nullptr;
  if (ZHD_STATUS s = zhd_require_open_project(&project); !s) return s;
  int n = project->assignments().remove_globals_matching(pattern);
  // A pattern that matches nothing leaves the flag alone and so causes no export on close.
  if (n > 0) project->mark_assignments_modified();
  // The count is optional; null is accepted, and on failure it is not written.
  if (removed) *removed = n;
  return ZHD_STATUS::ok();
}

ZHD_STATUS zhd_export_assignments()
{
  ZHD_PROJECT* project = nullptr;
  if (ZHD_STATUS s = zhd_require_open_project(&project); !s) return s;
  return project->export_assignments();
}

ZHD_STATUS zhd_create_revision(const std::string& revision, const std::string& based_on, bool set_current)
{
  ZHD_PROJECT* project = nullptr;
  if (ZHD_STATUS s = zhd_require_open_project(&project); !s) return s;
  return project->create_revision(revision, based_on, set_current);
}

// Changes the project file but not the revision this process works on: assignments still go to
// m_current until the project is opened again.
ZHD_STATUS zhd_set_current_revision(const std::string& revision)
{
  ZHD_PROJECT* project = nullptr;
  if (ZHD_STATUS s = zhd_require_open_project(&project); !s) return s;
  return zhd_set_project_file_current(project->project_file(), revision);
}

ZHD_STATUS zhd_delete_revision(const std::string& revision, bool remove_results)
{
  ZHD_PROJECT* project = nullptr;
  if (ZHD_STATUS s = zhd_require_open_project(&project); !s) return s;
  return project->delete_revision(revision, remove_results);
}
