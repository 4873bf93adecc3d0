/*
 * Replaces files on disk in one step through a temporary sibling, clears away siblings whose
 * writing process has ended, and reads whole files. An atomic write runs open, any number of
 * writes, then commit; a failing step discards the temporary, so later writes fail until open is
 * called again. Writers with a stream of their own take a name from fio_temporary_path_for and
 * finish with fio_install_file. The process id inside each temporary name links both halves: it
 * keeps names of different running processes apart and tells the clean-up whose writer is gone.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "fio/fio.h"

namespace {

constexpr std::string_view k_temp_marker = ".tmp.";

// One counter for the whole process, atomic so that threads writing the same target at once still
// draw different names.
std::atomic<unsigned>& temp_counter()
{
  static std::atomic<unsigned> counter{0};
  return counter;
}

std::string errno_text() { return std::strerror(errno); }

// Flushes a folder's entries (the rename) to disk; best effort.
void sync_folder(const FIO_PATH& file)
{
  // Runs after the rename has taken effect, so a failure here is not reported: the new file is
  // already in place.
  FIO_PATH folder = file.parent();
  int fd = ::open(folder.empty() ? "." : folder.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool write_all(int fd, std::string_view data)
{
  // write may accept fewer bytes than asked, so the loop drops what was taken and offers the rest.
  // A call interrupted by a signal is repeated; empty data succeeds without a call.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(size_t(n));
  }
  return true;
}

}  // namespace

std::string fio_temporary_path_for(const FIO_PATH& target)
{
  return fmt::format("{}{}{}.{}", target.str(), k_temp_marker, ::getpid(), temp_counter().fetch_add(1));
}

bool fio_is_temporary_name(std::string_view file_name)
{
  // "<name>.tmp.<pid>.<n>"
  auto pos = file_name.rfind(k_temp_marker);
  // Position 0 would mean nothing stands before the marker, so there is no target name.
  if (pos == std::string_view::npos || pos == 0) return false;
  std::string_view rest = file_name.substr(pos + k_temp_marker.size());
  auto dot = rest.find('.');
  // Both numbers need at least one digit: "123.4" passes, ".4" and "123." do not. A second dot, as
  // in "1.2.3", fails the digit test below.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == rest.size()) return false;
  for (size_t i = 0; i < rest.size(); ++i)
    if (i != dot && (rest[i] < '0' || rest[i] > '9')) return false;
  return true;
}

bool fio_is_stale_temporary_name(std::string_view file_name)
{
  if (!fio_is_temporary_name(file_name)) return false;
  std::string_view rest = file_name.substr(file_name.rfind(k_temp_marker) + k_temp_marker.size());
  rest = rest.substr(0, rest.find('.'));
  // At most nine digits reach std::stol, so the value fits a long and the conversion cannot throw.
  if (rest.size() > 9) return true;  // no process id is that long
  return fio_process_is_gone(std::stol(std::string(rest)));
}

bool fio_process_is_gone(long pid)
{
  // kill treats zero and negative ids as process groups, so they must not reach it; the upper
  // bound keeps the cast to pid_t from changing the value.
  if (pid <= 0 || pid > long(INT32_MAX)) return true;
  if (pid_t(pid) == ::getpid()) return false;
  // Signal 0 only asks whether the process exists (EPERM: it does).
  return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

size_t fio_remove_stale_temporaries(const FIO_PATH& folder, std::string_view prefix)
{
  size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder.empty() ? std::string(".") : folder.str(), ec);
  // A folder that cannot be opened sets ec, so the loop is skipped and the answer is 0.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !fio_is_stale_temporary_name(name)) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    std::error_code remove_ec;
    if (std::filesystem::remove(it->path(), remove_ec)) ++removed;
  }
  return removed;
}

size_t fio_remove_stale_temporaries_of(const FIO_PATH& target)
{
  const std::string name = target.filename();
  if (name.empty() || name == "." || name == "..") return 0;
  const std::string prefix = name + std::string(k_temp_marker);
  const FIO_PATH folder = target.parent();
  size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder.empty() ? std::string(".") : folder.str(), ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    // Only "<name>.tmp.<pid>.<n>" itself: not a temporary of another file
    // whose name starts the same way.
    if (!entry.starts_with(prefix) || !fio_is_stale_temporary_name(entry)) continue;
    // With prefix "a.zsf.tmp.", the entry "a.zsf.tmp.123.4" has one dot after the prefix, so both
    // searches agree. "a.zsf.tmp.1.2.tmp.9.0" has more; it is a temporary of "a.zsf.tmp.1.2" and
    // stays.
    if (entry.find('.', prefix.size()) != entry.rfind('.')) continue;
    std::error_code type_ec, remove_ec;
    // is_directory follows links, so a link to a folder is sorted out here and only the link
    // itself is removed.
    const bool folder_entry = it->is_directory(type_ec) && !it->is_symlink(type_ec);
    if (folder_entry ? std::filesystem::remove_all(it->path(), remove_ec) > 0
                     : std::filesystem::remove(it->path(), remove_ec))
      ++removed;
  }
  return removed;
}

bool fio_install_file(const FIO_PATH& temp, const FIO_PATH& target, std::string* error)
{
  // fsync covers data written through other descriptors too, so read access is enough. Bytes still
  // in the caller's stream buffer are not covered: the stream must be flushed or closed before
  // this call.
  int fd = ::open(temp.str().c_str(), O_RDONLY | O_CLOEXEC);
  bool synced = fd >= 0 && ::fsync(fd) == 0;
  // The reason is saved before close and unlink can overwrite errno; it stays empty when only the
  // rename fails.
  std::string why = synced ? "" : errno_text();
  if (fd >= 0) ::close(fd);
  if (!synced || ::rename(temp.str().c_str(), target.str().c_str()) != 0) {
    if (why.empty()) why = errno_text();
    ::unlink(temp.str().c_str());
    if (error) *error = fmt::format("cannot write '{}': {}", target.str(), why);
    return false;
  }
  sync_folder(target);
  return true;
}

FIO_ATOMIC_FILE::FIO_ATOMIC_FILE(FIO_PATH target) : m_target(std::move(target)) {}

FIO_ATOMIC_FILE::~FIO_ATOMIC_FILE() { abandon(); }

bool FIO_ATOMIC_FILE::fail(std::string* error, const std::string& text)
{
  // Callers pass errno_text() as an argument, so the text is built before the close and unlink in
  // here can change errno.
  abandon();
  if (error) *error = fmt::format("cannot write '{}': {}", m_target.str(), text);
  return false;
}

bool FIO_ATOMIC_FILE::open(std::string* error)
{
  // Drops an unfinished earlier write, so one object can be opened repeatedly.
  abandon();
  m_committed = false;
  m_written = m_started = 0;
  if (m_target.empty()) return fail(error, "no file name");
  // An existing target keeps its permission bits; a new file gets 0666 less the umask.
  struct stat st {};
  bool had_target = ::stat(m_target.str().c_str(), &st) == 0;
  if (had_target && S_ISDIR(st.st_mode)) return fail(error, "a folder of that name exists");
  // What a killed write of this file left goes before the new one starts.
  fio_remove_stale_temporaries_of(m_target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = fio_temporary_path_for(m_target);
    // O_EXCL refuses a name already present, for instance one left under a reused process id; the
    // next attempt draws a new number.
    m_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_fd >= 0) {
      // Recorded only once the file is created, so abandon never unlinks a file this object did
      // not make.
      m_temp = std::move(temp);
      // fchmod is not subject to the umask, unlike the mode given to open; the mask drops the file
      // type bits from st_mode.
      if (had_target) ::fchmod(m_fd, st.st_mode & 07777);
      return true;
    }
    if (errno != EEXIST) return fail(error, errno_text());
  }
  return fail(error, "no free temporary name");
}

bool FIO_ATOMIC_FILE::write(std::string_view data, std::string* error)
{
  if (m_fd < 0) return fail(error, "the file is not open");
  if (!write_all(m_fd, data)) return fail(error, errno_text());
  // Writes of 5 MiB and then 4 MiB reach 9 MiB, past the 8 MiB step: the range from 0 to 9 MiB is
  // started and counting resumes at 9 MiB.
  m_written += data.size();
#ifdef SYNC_FILE_RANGE_WRITE
  // A large file's bytes start on their way to the disk while the rest is
  // written, so that the flush of the commit finds less left to write. Only
  // a start: the commit's flush still waits for every byte and says what
  // failed (this call's answer is not needed).
  if (m_written - m_started >= k_writeback_bytes) {
    (void)::sync_file_range(m_fd, off64_t(m_started), off64_t(m_written - m_started), SYNC_FILE_RANGE_WRITE);
    m_started = m_written;
  }
#endif
  return true;
}

bool FIO_ATOMIC_FILE::commit(std::string* error)
{
  if (m_fd < 0) return fail(error, "the file is not open");
  // The flush must precede the rename; otherwise a crash could leave the final name on incomplete
  // data.
  if (::fsync(m_fd) != 0) return fail(error, errno_text());
  int fd = m_fd;
  // Cleared before close, so that a failing close does not lead abandon to close the same
  // descriptor number again.
  m_fd = -1;
  if (::close(fd) != 0) return fail(error, errno_text());
  if (::rename(m_temp.c_str(), m_target.str().c_str()) != 0) return fail(error, errno_text());
  // From here the temporary name no longer exists; with it cleared, the destructor has nothing to
  // unlink.
  m_temp.clear();
  m_committed = true;
  sync_folder(m_target);
  return true;
}

void FIO_ATOMIC_FILE::abandon()
{
  // Both fields are reset as they are released, so repeated calls, or one after a commit, do
  // nothing.
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  if (!m_temp.empty()) {
    ::unlink(m_temp.c_str());
    m_temp.clear();
  }
}

bool fio_write_file_atomically(const FIO_PATH& path, std::string_view content, std::string* error)
{
  FIO_ATOMIC_FILE file(path);
  // The first failing step ends the chain and its message is the one left in error.
  return file.open(error) && file.write(content, error) && file.commit(error);
}

bool fio_read_file(const FIO_PATH& path, std::string* content, std::string* error)
{
  std::error_code ec;
  // Opening a folder for reading can succeed on POSIX and fail only at the read, so it is ruled
  // out first.
  if (std::filesystem::is_directory(path.str(), ec)) {
    if (error) *error = fmt::format("cannot read '{}': it is a folder", path.str());
    return false;
  }
  std::ifstream in(path.str(), std::ios::binary);
  if (!in) {
    if (error) *error = fmt::format("cannot read '{}': {}", path.str(), errno_text());
    return false;
  }
  // An empty file sets a fail state on buffer, not on in, so it still reads as an empty string
  // with success.
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    if (error) *error = fmt::format("cannot read '{}': read error", path.str());
    return false;
  }
  *content = std::move(buffer).str();
  return true;
}
