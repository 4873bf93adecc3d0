// File paths and file-system operations, on std::filesystem.
//
// Nothing here throws: operations answer false (and, where asked, say why in
// `error`), because several callers ignore the outcome of clean-up steps.
// Every file the database writes goes through FIO_ATOMIC_FILE or
// fio_write_file_atomically, so that a failed or interrupted write never
// leaves a half-written file under the final name.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

// A path as text. Texts are kept as given; fullpath() makes them absolute.
class FIO_PATH {
public:
  FIO_PATH() = default;
  FIO_PATH(std::string text) : m_text(std::move(text)) {}
  FIO_PATH(const char* text) : m_text(text ? text : "") {}
  FIO_PATH(std::string_view text) : m_text(text) {}
  // `name` inside folder `dir`; an absolute `name` or an empty `dir` stands alone.
  FIO_PATH(const FIO_PATH& dir, std::string_view name);

  const std::string& str() const { return m_text; }
  bool empty() const { return m_text.empty(); }

  // Absolute and lexically normal ("a/./b/../c" -> "<cwd>/a/c"), without a
  // trailing separator.
  std::string fullpath() const;
  // The text without the last extension of the last component ("d/a.b.zdb" -> "d/a.b").
  std::string no_extension() const;
  // The last extension with its dot (".zdb"); "" when there is none. A leading
  // dot of a file name does not start an extension (".rc" has none).
  std::string extension() const;
  // The last component ("d/a.zdb" -> "a.zdb").
  std::string filename() const;
  // The folder holding the path ("d/a.zdb" -> "d"; "a.zdb" -> "").
  FIO_PATH parent() const;
  // Descends into the sub-folder `sub`.
  FIO_PATH& cd(std::string_view sub);

  bool operator==(const FIO_PATH& other) const = default;

private:
  std::string m_text;
};

class FIO_FILE_SYSTEM {
public:
  static bool exists(const FIO_PATH& path);
  static bool is_directory(const FIO_PATH& path);
  // Removes a file or an empty folder. True when nothing is left at the path
  // (a missing file is no failure).
  static bool remove(const FIO_PATH& path);
  // Like remove; true only when something was removed.
  static bool remove_if_exists(const FIO_PATH& path);
  // Removes every file of the pattern's folder whose name matches the
  // pattern's last component ("out/glt1.*.rpt"): glob rules ("*", "?",
  // "[...]"; a leading dot must be matched explicitly); folders are never
  // removed and the folder part is taken literally. Returns the number of
  // files removed.
  static int remove_files(const FIO_PATH& pattern);
  // Removes the content of a folder and keeps the folder (a file is removed).
  // A missing path is no failure.
  static bool remove_recursively(const FIO_PATH& dir);
  // Removes an empty folder. True when the folder no longer exists.
  static bool rmdir(const FIO_PATH& dir);
  // Copies a file. The copy appears under `dst` complete or not at all.
  // `overwrite` false refuses an existing `dst`; `keep_times` copies the
  // modification time.
  static bool copy(const FIO_PATH& src, const FIO_PATH& dst, bool overwrite = true, bool keep_times = false,
                   std::string* error = nullptr);
  // Copies the content of folder `src` into `dst`, creating `dst` and
  // intermediate folders. `recursive` false copies the top-level files only;
  // `refuse_existing` true fails before copying anything when a target file
  // already exists (false overwrites).
  static bool copy_dir(const FIO_PATH& src, const FIO_PATH& dst, bool recursive = true, bool refuse_existing = false,
                       std::string* error = nullptr);
  // Renames a file or folder, also across file systems.
  static bool rename(const FIO_PATH& from, const FIO_PATH& to, std::string* error = nullptr);
  // Creates an empty file when absent, else updates its modification time.
  static bool touch(const FIO_PATH& path);
  // Creates a folder and its parents; true when the folder exists afterwards.
  static bool make_directories(const FIO_PATH& dir, std::string* error = nullptr);
  // A fresh path for a scratch folder under `folder` ("<folder>/_tmp<hex>");
  // nothing exists there yet and two calls never answer the same path. The
  // folder is not created.
  static std::string get_tmp_path(const FIO_PATH& folder);
};

// Extension kinds of the suite's output files.
enum FIO_EXTENSION_KIND {
  FIO_EXTENSION_CHANGE_REPORT = 126,  // ".rpt": "<design>.fit.eco.rpt"
  FIO_EXTENSION_REPORT_TEXT = 155,    // ".rpt": text form of a report
  FIO_EXTENSION_REPORT_DB = 230,      // ".rdb": saved report database
};

class FIO_EXTENSION_TYPE_INFO {
public:
  // The extension with its dot; "" for an unknown kind.
  static std::string get_extension_string(int kind);
};

// The suite's input stream; the share mode has no meaning on POSIX.
class hollin_ifstream : public std::ifstream {
public:
  hollin_ifstream() = default;
  hollin_ifstream(const FIO_PATH& path, std::ios_base::openmode mode = std::ios_base::in, int share_mode = 64)
      : std::ifstream(path.str(), mode)
  {
  }
};

// ------------------------------------------------------------ atomic writes

// A file written under a temporary name in the target's folder
// ("<name>.tmp.<pid>.<n>") and moved over the target by commit(): data
// flushed to disk, renamed, folder entry flushed. A file that is not
// committed is removed when the object goes away, so the target is either
// the old file or the complete new one. An existing target's permission bits
// are kept.
class FIO_ATOMIC_FILE {
public:
  explicit FIO_ATOMIC_FILE(FIO_PATH target);
  ~FIO_ATOMIC_FILE();
  FIO_ATOMIC_FILE(const FIO_ATOMIC_FILE&) = delete;
  FIO_ATOMIC_FILE& operator=(const FIO_ATOMIC_FILE&) = delete;

  // Creates the temporary file; the target's folder must exist.
  bool open(std::string* error = nullptr);
  bool write(std::string_view data, std::string* error = nullptr);
  bool commit(std::string* error = nullptr);
  // Removes the temporary file; the target stays as it was.
  void abandon();

  const FIO_PATH& target() const { return m_target; }
  const std::string& temp_path() const { return m_temp; }

private:
  bool fail(std::string* error, const std::string& text);

  // Bytes written, and the first of them whose way to the disk has not
  // been started yet (write).
  static constexpr uint64_t k_writeback_bytes = uint64_t(8) << 20;
  FIO_PATH m_target;
  std::string m_temp;
  int m_fd = -1;
  bool m_committed = false;
  uint64_t m_written = 0;
  uint64_t m_started = 0;
};

// Writes `content` to `path` atomically (FIO_ATOMIC_FILE).
bool fio_write_file_atomically(const FIO_PATH& path, std::string_view content, std::string* error = nullptr);
// Reads a whole file.
bool fio_read_file(const FIO_PATH& path, std::string* content, std::string* error = nullptr);
// The temporary name FIO_ATOMIC_FILE would pick next for `target`; for
// writers with their own stream, which then call fio_install_file.
std::string fio_temporary_path_for(const FIO_PATH& target);
// Flushes `temp` to disk and renames it over `target` (same folder); removes
// `temp` when that fails.
bool fio_install_file(const FIO_PATH& temp, const FIO_PATH& target, std::string* error = nullptr);
// True for names made by fio_temporary_path_for ("a.zsf.tmp.123.4").
bool fio_is_temporary_name(std::string_view file_name);
// True when no process of the id `pid` runs any more (and it is not this
// process): what a file named after its writer's process id (a temporary,
// a per-process scratch file) left is then no one's.
bool fio_process_is_gone(long pid);
// True for a temporary name (fio_is_temporary_name) whose writer is gone: the
// process its name holds is another one and no longer runs. Such a file is
// what a write killed between creating and renaming it leaves behind.
bool fio_is_stale_temporary_name(std::string_view file_name);
// Removes the stale temporary files of `folder` whose names start with
// `prefix` (files only, not recursive); answers how many were removed. A
// missing folder has none.
size_t fio_remove_stale_temporaries(const FIO_PATH& folder, std::string_view prefix = {});
// Removes what killed writers of `target` left beside it: the stale
// temporary files and folders named "<target's name>.tmp.<pid>.<n>"
// (FIO_ATOMIC_FILE's files, and the scratch folders of writers that name
// theirs with fio_temporary_path_for). Answers how many were removed.
// FIO_ATOMIC_FILE::open runs it for its target; readers of a file run it
// too, so the next write or load of a file cleans up after a killed one.
size_t fio_remove_stale_temporaries_of(const FIO_PATH& target);
