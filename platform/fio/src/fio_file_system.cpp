/*
 * Carries out file and folder operations through std::filesystem and reports failure by return
 * value, with a text where the caller passes an error string. File copies are written under a
 * temporary name and then handed to fio_install_file; copy_dir builds on copy and
 * make_directories, and rename falls back to copying between file systems. exists looks at a
 * symbolic link itself, even one whose target is gone, while is_directory follows it.
 */
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "fio/fio.h"

namespace fs = std::filesystem;

namespace {

fs::path as_path(const FIO_PATH& p) { return fs::path(p.str()); }

// Returning false lets a failing method store its text and leave in one statement; a null error
// drops the text.
bool set_error(std::string* error, std::string text)
{
  if (error) *error = std::move(text);
  return false;
}

// Number of scratch names handed out by this process (makes every name unique
// even when the random part repeats).
std::atomic<unsigned>& scratch_counter()
{
  static std::atomic<unsigned> counter{0};
  return counter;
}

}  // namespace

bool FIO_FILE_SYSTEM::exists(const FIO_PATH& path)
{
  std::error_code ec;
  return !path.empty() && fs::exists(fs::symlink_status(as_path(path), ec));
}

bool FIO_FILE_SYSTEM::is_directory(const FIO_PATH& path)
{
  std::error_code ec;
  return !path.empty() && fs::is_directory(as_path(path), ec);
}

// True means nothing is left at the path, so a missing path succeeds here; remove_if_exists is
// true only when it removed something.
bool FIO_FILE_SYSTEM::remove(const FIO_PATH& path)
{
  if (path.empty()) return false;
  std::error_code ec;
  fs::remove(as_path(path), ec);
  return !exists(path);
}

bool FIO_FILE_SYSTEM::remove_if_exists(const FIO_PATH& path)
{
  if (path.empty()) return false;
  std::error_code ec;
  return fs::remove(as_path(path), ec) && !ec;
}

// Only the last component is a pattern; the folder part is taken literally, and a bare pattern
// searches the current folder.
int FIO_FILE_SYSTEM::remove_files(const FIO_PATH& pattern)
{
  std::string name = pattern.filename();
  if (name.empty()) return 0;
  FIO_PATH folder = pattern.parent();
  fs::path dir = folder.empty() ? fs::path(".") : as_path(folder);
  // Matches are gathered before the first removal so that the folder does not change under the
  // iterator.
  std::vector<fs::path> victims;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (it->symlink_status(sec).type() == fs::file_type::directory) continue;
    // FNM_PERIOD lets a leading dot match only a dot in the pattern: "*.rpt" takes "a.rpt" but
    // leaves ".a.rpt".
    if (::fnmatch(name.c_str(), it->path().filename().c_str(), FNM_PERIOD) == 0) victims.push_back(it->path());
  }
  int removed = 0;
  for (const auto& v : victims) {
    std::error_code rec;
    if (fs::remove(v, rec) && !rec) ++removed;
  }
  return removed;
}

// Empties a folder but keeps the folder itself; a file or symbolic link at the path is removed. An
// entry that fails does not stop the others, it only turns the result false.
bool FIO_FILE_SYSTEM::remove_recursively(const FIO_PATH& dir)
{
  if (dir.empty()) return false;
  std::error_code ec;
  auto st = fs::symlink_status(as_path(dir), ec);
  if (!fs::exists(st)) return true;
  if (st.type() != fs::file_type::directory) return fs::remove(as_path(dir), ec) && !ec;
  bool ok = true;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(as_path(dir), ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return false;
  for (const auto& e : entries) {
    std::error_code rec;
    fs::remove_all(e, rec);
    if (rec) ok = false;
  }
  return ok;
}

bool FIO_FILE_SYSTEM::rmdir(const FIO_PATH& dir)
{
  if (dir.empty()) return false;
  std::error_code ec;
  // The link itself is examined, so a symbolic link to a folder is refused rather than removed.
  auto st = fs::symlink_status(as_path(dir), ec);
  if (!fs::exists(st)) return true;
  if (st.type() != fs::file_type::directory) return false;
  fs::remove(as_path(dir), ec);  // fails on a folder that is not empty
  return !exists(dir);
}

bool FIO_FILE_SYSTEM::copy(const FIO_PATH& src, const FIO_PATH& dst, bool overwrite, bool keep_times, std::string* error)
{
  std::error_code ec;
  if (!fs::is_regular_file(as_path(src), ec))
    return set_error(error, fmt::format("cannot copy '{}': not a readable file", src.str()));
  if (fs::equivalent(as_path(src), as_path(dst), ec))
    return set_error(error, fmt::format("cannot copy '{}' onto itself", src.str()));
  if (!overwrite && exists(dst))
    return set_error(error, fmt::format("cannot copy '{}' to '{}': the target exists", src.str(), dst.str()));
  std::string temp = fio_temporary_path_for(dst);
  fs::copy_file(as_path(src), fs::path(temp), fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::error_code rec;
    fs::remove(fs::path(temp), rec);
    return set_error(error, fmt::format("cannot copy '{}' to '{}': {}", src.str(), dst.str(), ec.message()));
  }
  if (keep_times) {
    auto t = fs::last_write_time(as_path(src), ec);
    if (!ec) fs::last_write_time(fs::path(temp), t, ec);
  }
  return fio_install_file(temp, dst, error);
}

// Without recursive, subfolders of the source are still created in the target but stay empty.
bool FIO_FILE_SYSTEM::copy_dir(const FIO_PATH& src, const FIO_PATH& dst, bool recursive, bool refuse_existing,
                               std::string* error)
{
  std::error_code ec;
  if (!fs::is_directory(as_path(src), ec))
    return set_error(error, fmt::format("cannot copy folder '{}': not a folder", src.str()));
  // Collect first: the target may lie inside the source.
  struct ITEM {
    fs::path from;
    fs::path rel;
    fs::file_type type;
  };
  std::vector<ITEM> items;
  auto collect = [&](auto& it) {
    for (auto end = std::decay_t<decltype(it)>(); !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      auto type = it->symlink_status(sec).type();
      // With src "a", the entry "a/b/c.txt" gets rel "b/c.txt" and lands in "out/b/c.txt" for dst
      // "out".
      items.push_back({it->path(), it->path().lexically_relative(as_path(src)), type});
    }
  };
  if (recursive) {
    fs::recursive_directory_iterator it(as_path(src), ec);
    collect(it);
  } else {
    fs::directory_iterator it(as_path(src), ec);
    collect(it);
  }
  if (ec) return set_error(error, fmt::format("cannot read folder '{}': {}", src.str(), ec.message()));
  // The check runs before anything is written, so a refusal leaves the target as it was; folders
  // present on both sides are merged.
  if (refuse_existing)
    for (const auto& item : items)
      if (item.type != fs::file_type::directory && exists(FIO_PATH(dst, item.rel.string())))
        return set_error(error, fmt::format("cannot copy folder '{}' to '{}': '{}' exists", src.str(), dst.str(),
                                            FIO_PATH(dst, item.rel.string()).str()));
  if (!make_directories(dst, error)) return false;
  // Entries come in the iterator's order, a folder before its contents. Anything that is not a
  // folder, link or regular file is passed over.
  for (const auto& item : items) {
    FIO_PATH target(dst, item.rel.string());
    if (item.type == fs::file_type::directory) {
      if (!make_directories(target, error)) return false;
    } else if (item.type == fs::file_type::symlink) {
      std::error_code lec;
      // copy_symlink fails on an existing target, so the old entry has to go first.
      fs::remove(as_path(target), lec);
      fs::copy_symlink(item.from, as_path(target), lec);
      if (lec) return set_error(error, fmt::format("cannot copy '{}': {}", item.from.string(), lec.message()));
    } else if (item.type == fs::file_type::regular) {
      if (!make_directories(target.parent(), error)) return false;
      if (!copy(item.from.string(), target, true, true, error)) return false;
    }
  }
  return true;
}

bool FIO_FILE_SYSTEM::rename(const FIO_PATH& from, const FIO_PATH& to, std::string* error)
{
  std::error_code ec;
  fs::rename(as_path(from), as_path(to), ec);
  if (!ec) return true;
  if (ec != std::errc::cross_device_link)
    return set_error(error, fmt::format("cannot rename '{}' to '{}': {}", from.str(), to.str(), ec.message()));
  // Another file system: copy, then remove the original.
  if (is_directory(from)) {
    // A failed copy returns here, before the original is removed.
    if (!copy_dir(from, to, true, false, error)) return false;
    fs::remove_all(as_path(from), ec);
  } else {
    if (!copy(from, to, true, true, error)) return false;
    fs::remove(as_path(from), ec);
  }
  return true;
}

bool FIO_FILE_SYSTEM::touch(const FIO_PATH& path)
{
  if (path.empty()) return false;
  // Without O_TRUNC an existing file keeps its content; opening alone does not renew its time,
  // hence the explicit last_write_time below.
  int fd = ::open(path.str().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  std::error_code ec;
  fs::last_write_time(as_path(path), fs::file_time_type::clock::now(), ec);
  return !ec;
}

// Judges by whether the folder is there afterwards, since create_directories also returns false
// for one that already existed. An empty path succeeds because it is what parent() gives for a
// bare file name.
bool FIO_FILE_SYSTEM::make_directories(const FIO_PATH& dir, std::string* error)
{
  if (dir.empty()) return true;
  std::error_code ec;
  fs::create_directories(as_path(dir), ec);
  if (fs::is_directory(as_path(dir))) return true;
  return set_error(error, fmt::format("cannot create folder '{}': {}", dir.str(),
                                      ec ? ec.message() : std::string("a file of that name exists")));
}

// Returns a free name without creating the file. With random value 0x1a2b and counter 0 the leaf
// is "_tmp00001a2b0"; a name already on disk leads to another round.
std::string FIO_FILE_SYSTEM::get_tmp_path(const FIO_PATH& folder)
{
  std::random_device rd;
  for (;;) {
    unsigned n = scratch_counter().fetch_add(1);
    std::string leaf = fmt::format("_tmp{:08x}{:x}", rd(), n);
    FIO_PATH candidate(folder.empty() ? FIO_PATH(".") : folder, leaf);
    if (!exists(candidate)) return candidate.str();
  }
}

std::string FIO_EXTENSION_TYPE_INFO::get_extension_string(int kind)
{
  switch (kind) {
  case FIO_EXTENSION_CHANGE_REPORT:
  case FIO_EXTENSION_REPORT_TEXT:
    return ".rpt";
  case FIO_EXTENSION_REPORT_DB:
    return ".rdb";
  default:
    return "";
  }
}
