// The database service: archives, model handlers, persistent-database
// segment files and the snapshot information.
#include "zhd/zdb_service.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "ztl/ztl_serial.h"
#include "ztl/ztl_zstream.h"

namespace {

namespace fs = std::filesystem;

ZHD_STATUS fail(std::string text) { return ZHD_STATUS::fail(std::move(text)); }

// A relative "/"-separated path without empty, "." or ".." components and
// without characters that a file system reads as separators or ends.
bool is_safe_relative_path(std::string_view path)
{
  // Applied both when an archive is written and when it is read, so an entry cannot lead out of
  // the folder it is restored to.
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  size_t start = 0;
  while (start <= path.size()) {
    // With no further '/', npos is cut to the length, so the last part is checked too. For "a/b"
    // the parts are [0,1) and [2,3), then start is 4 and the loop ends; "a//b" fails on its empty
    // middle part.
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (part.find('\\') != std::string_view::npos || part.find('\0') != std::string_view::npos) return false;
    start = end + 1;
  }
  return true;
}

// `path` relative to `base` with "/" separators; "" when it does not lie below.
std::string relative_below(const fs::path& base, const fs::path& path)
{
  // Compares the text of the paths only, without resolving links, so both must be given in the
  // same form. "/a/b" against "/a/c" gives "../b", which the loop turns into "".
  const fs::path rel = path.lexically_relative(base);
  if (rel.empty() || rel == ".") return {};
  std::string out;
  for (const fs::path& part : rel) {
    const std::string text = part.string();
    if (text == ".." || text == ".") return {};
    if (!out.empty()) out += '/';
    out += text;
  }
  return out;
}

bool read_file(const fs::path& path, std::string* bytes)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The folders and files of an archive.
struct ARCHIVE_CONTENT {
  // Both containers are sorted, so entries are written in path order and not in the order the file
  // system lists them.
  std::set<std::string> folders;
  std::map<std::string, std::string> files;
};

// Adds the folder `path` and the folders above it.
void add_folder_and_parents(const std::string& path, std::set<std::string>* folders)
{
  // For "a/b/c" this inserts "a" and "a/b", and the last line adds "a/b/c" itself. The set absorbs
  // folders that are already there.
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    folders->insert(path.substr(0, slash));
  folders->insert(path);
}

// Writes the archive file of `folders` and `files`; "" or why not.
template <class FILES>
std::string write_archive_file(const std::string& archive, const std::set<std::string>& folders, const FILES& files,
                               const std::map<std::string, uint32_t>& crcs = {})
{
  // Only a size estimate for the reserve, with allowances for lengths and headers. Folder "a" and
  // a 10-byte file "a/f" give 64 + 5 + 21 = 90.
  size_t bytes = 64;
  for (const std::string& dir : folders) bytes += dir.size() + 4;
  for (const auto& [path, content] : files) bytes += path.size() + content.size() + 8;
  ZTL_SERIAL_WRITER w(ZDB_ARCHIVE_KIND, ZDB_ARCHIVE_SCHEMA);
  w.reserve(bytes);
  // zdb_read_archive reads these two sections with the same layout: a count, then the entries. A
  // change here needs the same change there, and a new schema number if old files are to be told
  // apart.
  w.begin_section("ADIR");
  w.u64(folders.size());
  for (const std::string& dir : folders) w.str(dir);
  w.end_section();
  w.begin_section("AFIL");
  w.u64(files.size());
  for (const auto& [path, content] : files) {
    w.str(path);
    // A checksum the caller already has for this path is handed on with the content; other files
    // are written without one.
    if (const auto known = crcs.find(path); known != crcs.end())
      w.str(content, known->second);
    else
      w.str(content);
  }
  w.end_section();
  std::string error;
  if (!w.write_file(archive, false, &error)) return fmt::format("cannot write '{}': {}", archive, error);
  return {};
}

// Adds `dir` (inside `base`), the folders from `base` down to it and
// everything below it.
bool collect(const fs::path& base, const fs::path& dir, ARCHIVE_CONTENT* out, std::string* why)
{
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder is refused here, and a link found
  // further down ends in the last branch of the loop.
  if (!fs::is_directory(fs::symlink_status(dir, ec))) {
    *why = fmt::format("'{}' is not a folder", dir.string());
    return false;
  }
  const std::string top = relative_below(base, dir);
  if (top.empty()) {
    *why = fmt::format("'{}' does not lie inside '{}'", dir.string(), base.string());
    return false;
  }
  add_folder_and_parents(top, &out->folders);
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
  // A listing error leaves the loop by way of ec and is reported below it. Without that check, a
  // folder listed only in part would pass as complete.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    const std::string rel = relative_below(base, it->path());
    // A file system may allow names the archive does not, such as one with a backslash on Linux.
    // Packing stops there, since the reader would reject the entry.
    if (rel.empty() || !is_safe_relative_path(rel)) {
      *why = fmt::format("'{}' cannot be named inside the archive", it->path().string());
      return false;
    }
    if (fs::is_directory(status)) {
      out->folders.insert(rel);
    } else if (fs::is_regular_file(status)) {
      std::string bytes;
      if (!read_file(it->path(), &bytes)) {
        *why = fmt::format("cannot read '{}'", it->path().string());
        return false;
      }
      // emplace keeps the first content when overlapping folders bring the same file twice.
      out->files.emplace(rel, std::move(bytes));
    } else {
      *why = fmt::format("'{}' is neither a folder nor a plain file", it->path().string());
      return false;
    }
  }
  if (ec) {
    *why = fmt::format("cannot list '{}': {}", dir.string(), ec.message());
    return false;
  }
  return true;
}

}  // namespace

ZHD_STATUS zdb_read_archive(const std::string& archive, ZDB_ARCHIVE* out)
{
  // Everything is read into a local archive and moved to `out` at the end, so a failed read leaves
  // the caller's object as it was.
  ZDB_ARCHIVE content;
  try {
    // Shared because the archive keeps the reader: the file contents are views into its bytes and
    // stay valid only as long as it lives.
    auto reader = std::make_shared<ZTL_SERIAL_READER>(
        ZTL_SERIAL_READER::from_file(archive, ZDB_ARCHIVE_KIND, ZDB_ARCHIVE_SCHEMA));
    ZTL_SERIAL_CURSOR d = reader->section("ADIR");
    for (uint64_t n = d.count(4); n > 0; --n) {
      std::string path = d.str();
      if (!is_safe_relative_path(path)) d.fail(fmt::format("folder path '{}' is not a plain relative path", path));
      content.folders.insert(std::move(path));
    }
    d.expect_end();
    ZTL_SERIAL_CURSOR f = reader->section("AFIL");
    for (uint64_t n = f.count(8); n > 0; --n) {
      std::string path = f.str();
      if (!is_safe_relative_path(path)) f.fail(fmt::format("file path '{}' is not a plain relative path", path));
      const std::string_view bytes = f.str_view();
      // A path may be a folder or a file but not both, and a file may appear once. A repeated
      // folder is simply merged by the set.
      if (content.folders.contains(path) || !content.files.emplace(path, bytes).second)
        f.fail(fmt::format("'{}' is stored twice", path));
    }
    f.expect_end();
    // Every file's folder is one of the archive's folders.
    for (const auto& [path, bytes] : content.files) {
      // Only the direct folder is looked up: "a/b/f" needs "a/b" in the list. A file without a
      // slash lies at the top and needs none.
      const size_t slash = path.rfind('/');
      if (slash != std::string::npos && !content.folders.contains(path.substr(0, slash)))
        throw ZTL_SERIAL_ERROR(fmt::format("'{}': file '{}' lies in no folder of the archive", archive, path));
    }
    content.m_image = std::move(reader);
  } catch (const ZTL_SERIAL_ERROR& e) {
    return fail(e.what());
  }
  content.source = archive;
  *out = std::move(content);
  return ZHD_STATUS::ok();
}

// Gives up the archive's contents for one file: afterwards `files` is empty and the image
// released, so a second call returns "". An unknown path also returns "", but changes nothing.
std::string ZDB_ARCHIVE::take_file(const std::string& path)
{
  const auto it = files.find(path);
  if (it == files.end() || !m_image) return {};
  const std::string_view bytes = it->second;
  // The map goes first because its views point into the image that take_part uses up. `bytes` is a
  // copy of the view, so clearing the map does not affect it.
  files.clear();
  std::string out = m_image->take_part(bytes);
  m_image.reset();
  return out;
}

ZHD_STATUS zdb_write_archive(const ZDB_ARCHIVE& archive, const std::string& below, const std::string& folder,
                             const std::function<bool(const std::string&)>& skip)
{
  // The paths below `below`, relative to it ("" for `below` itself).
  const std::string prefix = below.empty() ? below : below + "/";
  // With `below` "a", "a" gives "", "a/b" gives "b" and "ab/c" gives nothing, because the prefix
  // ends in a slash. With an empty `below` every path is kept whole.
  auto relative = [&](const std::string& path) -> std::optional<std::string> {
    if (path == below) return std::string();
    if (path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return path.substr(prefix.size());
  };
  std::string error;
  if (!FIO_FILE_SYSTEM::make_directories(folder, &error)) return fail(error);
  // Folders come before files so that each target folder exists and empty folders are restored
  // too. `skip` is asked about files only, with the path relative to `below`.
  for (const std::string& dir : archive.folders)
    if (const auto rel = relative(dir); rel && !rel->empty())
      if (!FIO_FILE_SYSTEM::make_directories(FIO_PATH(FIO_PATH(folder), *rel), &error)) return fail(error);
  for (const auto& [path, bytes] : archive.files) {
    const auto rel = relative(path);
    if (!rel || rel->empty() || (skip && skip(*rel))) continue;
    const FIO_PATH target(FIO_PATH(folder), *rel);
    // Each file is replaced atomically, but the restore as a whole is not: files written before a
    // failure stay.
    if (!ztl_write_file_atomically(target.str(), bytes, false, &error))
      return fail(fmt::format("cannot restore '{}' of '{}': {}", path, archive.source, error));
  }
  return ZHD_STATUS::ok();
}

std::string zdb_serial_kind_of_file(const std::string& path)
{
  // The header: magic (8 bytes), container version (u32), kind (u32 length
  // and its bytes); the reader of the kind checks the rest.
  ZTL_ZIFSTREAM in;
  if (!in.open(path)) return {};
  char head[16];
  if (!in.read(head, sizeof head)) return {};
  static constexpr char k_magic[8] = {'\x89', 'Z', 'T', 'L', '\r', '\n', '\x1a', '\n'};
  if (std::memcmp(head, k_magic, 8) != 0) return {};
  uint32_t length = 0;
  // Bytes 0 to 7 are the magic, 8 to 11 the version, which is not looked at, and 12 to 15 the
  // length of the kind.
  std::memcpy(&length, head + 12, 4);
  // The bound keeps a damaged length from causing a huge allocation. As with the other failures,
  // the answer is an empty kind.
  if (length == 0 || length > 256) return {};
  std::string kind(length, '\0');
  if (!in.read(kind.data(), std::streamsize(length))) return {};
  return kind;
}

ZHD_STATUS zdb_restore_archive(const std::string& archive, const std::string& folder)
{
  ZDB_ARCHIVE content;
  // The archive is read and checked completely before the first folder is made, so a damaged one
  // leaves the target untouched.
  if (ZHD_STATUS s = zdb_read_archive(archive, &content); !s) return s;
  return zdb_write_archive(content, "", folder);
}

// ------------------------------------------------------------ service

ZDB_MODEL_HANDLER* ZDB_SERVICE::find_model_handler(std::string_view name) const
{
  // The service keeps ownership; the caller gets a plain pointer, null for an unknown name.
  auto it = m_handlers.find(name);
  return it == m_handlers.end() ? nullptr : it->second.get();
}

bool ZDB_SERVICE::register_model_handler(std::unique_ptr<ZDB_MODEL_HANDLER> handler)
{
  if (!handler) return false;
  // The name is copied before the handler is moved into the map. When the name is taken, the
  // registered handler stays, the new one is destroyed and the result is false.
  const std::string name = handler->get_name();
  return m_handlers.emplace(name, std::move(handler)).second;
}

std::vector<std::string> ZDB_SERVICE::model_handler_names() const
{
  std::vector<std::string> out;
  for (const auto& [name, handler] : m_handlers) out.push_back(name);
  return out;
}

void ZDB_SERVICE::create_archive(const std::string& archive, const std::string& base,
                                 const std::vector<FIO_PATH>& dirs, bool* ok, std::string* why) const
{
  *ok = false;
  std::string reason;
  // Base and folders are both turned into full paths, because relative_below compares them as
  // text.
  const fs::path base_path = fs::path(FIO_PATH(base).fullpath());
  ARCHIVE_CONTENT content;
  bool collected = !dirs.empty();
  if (!collected) reason = "no folder to pack";
  // The first failure stops further collecting and keeps its reason. Nothing is written until all
  // folders are in memory, so a failed collection leaves an existing archive alone.
  for (const FIO_PATH& dir : dirs)
    if (collected && !collect(base_path, fs::path(dir.fullpath()), &content, &reason)) collected = false;
  if (collected) {
    reason = write_archive_file(archive, content.folders, content.files);
    *ok = reason.empty();
  }
  if (!*ok && why) *why = reason;
}

ZHD_STATUS zdb_create_archive(const std::string& archive, const std::vector<std::string>& folders,
                              const std::map<std::string, std::string_view>& files,
                              const std::map<std::string, uint32_t>& crcs)
{
  std::set<std::string> all;
  for (const std::string& dir : folders) {
    if (!is_safe_relative_path(dir))
      return fail(fmt::format("cannot write '{}': folder path '{}' is not a plain relative path", archive, dir));
    // Parents are added, so folder "a/b" also admits a file "a/x"; a file "c/x" is still refused.
    add_folder_and_parents(dir, &all);
  }
  for (const auto& [path, bytes] : files) {
    const size_t slash = path.rfind('/');
    // The same rules zdb_read_archive enforces, checked before writing so that no archive is made
    // that it would reject.
    if (!is_safe_relative_path(path) || all.contains(path) ||
        (slash != std::string::npos && !all.contains(path.substr(0, slash))))
      return fail(fmt::format("cannot write '{}': file path '{}' is not a plain relative path in one of its folders",
                              archive, path));
  }
  if (std::string why = write_archive_file(archive, all, files, crcs); !why.empty()) return fail(why);
  return ZHD_STATUS::ok();
}

// ------------------------------------------------------------ persistent-database files

std::string okt_segment_extension() { return ".okt"; }

std::string okt_segment_file_name(const std::string& base, const std::string& segment)
{
  // Base "top" gives "top.okt", and with segment "x" it gives "top.x.okt".
  return base + (segment.empty() ? "" : "." + segment) + okt_segment_extension();
}

// Taken from a sample file name, so it follows okt_segment_extension and the way FIO_PATH spells
// an extension.
std::string okt_model_handler_name() { return FIO_PATH(okt_segment_file_name("foo", "")).extension(); }

std::string okt_segment_bytes(const ZTL::CTTI::TYPE_INFO& type, const std::string& payload)
{
  ZTL_SERIAL_WRITER w(OKT_FILE_KIND, OKT_FILE_SCHEMA);
  w.begin_section("OSEG");
  // okt_read_segment takes the fields in exactly this order and compares the type fields, "ptr"
  // and 247, so both functions must change together.
  w.str(std::string_view(type.name, type.length));
  w.u32(type.length);
  w.u32(type.crc);
  w.str("ptr");
  w.u32(247);
  w.boolean(true);
  w.str(payload);
  w.end_section();
  return w.finish();
}

bool okt_write_segment(const std::string& base, const ZTL::CTTI::TYPE_INFO& type, const std::string& payload,
                       std::string* why)
{
  std::string error;
  const std::string file = okt_segment_file_name(base, "");
  if (ztl_write_file_atomically(file, okt_segment_bytes(type, payload), false, &error)) return true;
  if (why) *why = fmt::format("cannot write '{}': {}", file, error);
  return false;
}

bool okt_read_segment(const std::string& base, const ZTL::CTTI::TYPE_INFO& type, std::string* payload,
                      std::string* why, bool* missing)
{
  const std::string file = okt_segment_file_name(base, "");
  *missing = !FIO_FILE_SYSTEM::exists(file);
  // Tells an absent file from an unreadable one: both return false, but only the first sets
  // `missing`, which must not be null. `why` may be null.
  if (*missing) {
    if (why) *why = fmt::format("'{}' does not exist", file);
    return false;
  }
  try {
    ZTL_SERIAL_READER reader = ZTL_SERIAL_READER::from_file(file, OKT_FILE_KIND, OKT_FILE_SCHEMA);
    ZTL_SERIAL_CURSOR c = reader.section("OSEG");
    const std::string name = c.str();
    const uint32_t length = c.u32();
    const uint32_t crc = c.u32();
    // Name, length and checksum must all match, so a payload stored for a type whose checksum has
    // since changed is refused instead of being misread.
    if (name != std::string_view(type.name, type.length) || length != type.length || crc != type.crc)
      c.fail(fmt::format("holds a '{}', not a '{}'", name, std::string_view(type.name, type.length)));
    if (c.str() != "ptr" || c.u32() != 247) c.fail("the root entry is not the object pointer");
    if (!c.boolean()) c.fail("no object is stored");
    *payload = c.str();
    // The payload is filled before this last check, so callers should use it only when the result
    // is true.
    c.expect_end();
  } catch (const ZTL_SERIAL_ERROR& e) {
    if (why) *why = e.what();
    return false;
  }
  return true;
}

// ------------------------------------------------------------ snapshot information

std::string REO_MANAGER::to_bytes() const
{
  // Kind, schema number and field order must agree with from_bytes, which reads the same five
  // fields.
  ZTL_SERIAL_WRITER w("REO_MANAGER", 1);
  w.begin_section("SNAP");
  w.str(revision);
  w.str(snapshot);
  w.str(partition);
  w.str(device);
  w.u64(atoms);
  w.end_section();
  return w.finish();
}

bool REO_MANAGER::from_bytes(std::string_view bytes, REO_MANAGER* out, std::string* why)
{
  try {
    ZTL_SERIAL_READER reader(std::string(bytes), "REO_MANAGER", 1, "snapshot information");
    ZTL_SERIAL_CURSOR c = reader.section("SNAP");
    REO_MANAGER m;
    m.revision = c.str();
    m.snapshot = c.str();
    m.partition = c.str();
    m.device = c.str();
    m.atoms = c.u64();
    c.expect_end();
    // A well-formed record can still carry a snapshot name the program does not know. It is
    // refused here, before `out` is assigned, so a failure leaves `out` unchanged.
    if (!ZHD_SNAPSHOT::try_parse(m.snapshot))
      throw ZTL_SERIAL_ERROR(fmt::format("snapshot information: unknown snapshot name '{}'", m.snapshot));
    *out = std::move(m);
  } catch (const ZTL_SERIAL_ERROR& e) {
    if (why) *why = e.what();
    return false;
  }
  return true;
}
