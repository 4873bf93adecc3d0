/*
 * Writes, checks and rearranges a container of tagged sections: a header with its own checksum,
 * sections that each carry a length and a checksum, and an end marker with the total size. The
 * writer appends to one string and patches lengths, count and checksums once they are known; the
 * reader checks the whole image first and then hands out cursors over single sections. The free
 * functions at the end build new files from finished sections or pieces. Throughout, checksums
 * already known are combined rather than computed again from the bytes.
 */
#include "ztl/ztl_serial.h"

#include <fmt/format.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>

#include <zlib.h>

#include <boost/unordered/unordered_flat_map.hpp>

#include "msg/msg.h"
#include "ztl/ztl_delta.h"
#include "ztl/ztl_hashing.h"
#include "ztl/ztl_zstream.h"

namespace {

constexpr char MAGIC[8] = {'\x89', 'Z', 'T', 'L', '\r', '\n', '\x1a', '\n'};
constexpr char END_TAG[4] = {'Z', 'E', 'N', 'D'};

// Copies the value's bytes in the machine's own order; the reading side copies them back the same
// way, so both must agree on it. T must be trivially copyable.
template <class T>
void put(std::string& s, T v)
{
  s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Tags from a damaged file end up in error messages, so bytes outside printable ASCII become '?'.
std::string printable_tag(std::string_view tag)
{
  std::string out;
  for (char c : tag) out += (c >= 32 && c < 127) ? c : '?';
  return out;
}

}  // namespace

// ------------------------------------------------------------------ writer

ZTL_SERIAL_WRITER::ZTL_SERIAL_WRITER(std::string kind, uint32_t schema_version)
{
  // The header is signature, format version, kind length, kind, schema, section count and
  // checksum. A kind of 3 bytes puts the count at 8 + 4 + 4 + 3 + 4 = 23 and ends the header at
  // 31. ztl_serial_assemble and ztl_serial_assemble_pieces write the same layout, so a change here
  // must be made there too.
  m_out.append(MAGIC, 8);
  put<uint32_t>(m_out, ZTL_SERIAL_FORMAT_VERSION);
  put<uint32_t>(m_out, uint32_t(kind.size()));
  m_out.append(kind);
  put<uint32_t>(m_out, schema_version);
  m_count_at = m_out.size();
  put<uint32_t>(m_out, 0);  // section count
  put<uint32_t>(m_out, 0);  // header checksum
}

// Such a writer takes plain values only: the section methods and finish() assert against it, and
// payload() hands its bytes over, once.
ZTL_SERIAL_WRITER ZTL_SERIAL_WRITER::payload_only()
{
  ZTL_SERIAL_WRITER w;
  w.m_payload_only = true;
  return w;
}

std::string ZTL_SERIAL_WRITER::payload()
{
  MSG_ASSERT(m_payload_only && !m_finished, "ztl_serial");
  m_finished = true;
  return std::move(m_out);
}

// Lets sections be built in a separate writer, to be merged by append_sections(); finish() refuses
// such a writer.
ZTL_SERIAL_WRITER ZTL_SERIAL_WRITER::sections_only()
{
  ZTL_SERIAL_WRITER w;
  w.m_sections_only = true;
  return w;
}

// A section's checksum does not depend on where the section stands, so the bytes are taken as they
// are. The part is emptied and marked finished, so it cannot be appended twice.
void ZTL_SERIAL_WRITER::append_sections(ZTL_SERIAL_WRITER&& part)
{
  MSG_ASSERT(!m_in_section && !m_finished && !m_payload_only, "ztl_serial");
  MSG_ASSERT(part.m_sections_only && !part.m_in_section && !part.m_finished, "ztl_serial");
  const size_t offset = m_out.size();
  m_out.append(part.m_out);
  // Runs are positions in the part's own buffer: one at 16, appended to a buffer of 31 bytes,
  // moves to 47. Adding them behind the existing ones keeps m_known in rising order, which crc_of
  // relies on.
  for (const KNOWN_RUN& run : part.m_known) m_known.push_back({run.at + offset, run.size, run.crc});
  m_count += part.m_count;
  part.m_finished = true;
  part.m_out.clear();
}

void ZTL_SERIAL_WRITER::begin_section(std::string_view tag)
{
  MSG_ASSERT(!m_in_section && !m_finished && !m_payload_only, "ztl_serial");
  MSG_ASSERT(tag.size() == 4, "ztl_serial");
  // An offset rather than a pointer, since the buffer may move while the payload is appended.
  m_section_at = m_out.size();
  m_out.append(tag);
  put<uint64_t>(m_out, 0);  // payload length
  put<uint32_t>(m_out, 0);  // checksum
  m_in_section = true;
}

void ZTL_SERIAL_WRITER::end_section()
{
  MSG_ASSERT(m_in_section, "ztl_serial");
  char* at = m_out.data() + m_section_at;
  // 16 is the section's header: 4 bytes of tag, 8 of length, 4 of checksum.
  const uint64_t length = m_out.size() - m_section_at - 16;
  std::memcpy(at + 4, &length, 8);
  // The payload's runs of known checksum are this section's (the runs
  // before it are ended sections): they become one, the payload's.
  size_t first = m_known.size();
  while (first > 0 && m_known[first - 1].at >= m_section_at + 16) --first;
  // Only the bytes between the known runs are read here; the runs themselves are combined in.
  const uint32_t payload = crc_of(m_out.data(), m_section_at + 16, m_out.size(), first);
  m_known.resize(first);
  // With the whole payload kept as one run, finish(crc) need not read it again.
  m_known.push_back({m_section_at + 16, size_t(length), payload});
  // The checksum covers the tag and the length too.
  const uint32_t crc = ZTL::crc32_combine(ZTL::crc32_bytes(at, 12), payload, length);
  // Written last and not part of its own sum, which is why only the first 12 header bytes were
  // hashed.
  std::memcpy(at + 12, &crc, 4);
  ++m_count;
  m_in_section = false;
}

// `crc` must be the CRC-32 of exactly the bytes of `s`, started from 0. It is not checked here,
// and a wrong one would end up in the section's checksum.
void ZTL_SERIAL_WRITER::str(std::string_view s, uint32_t crc)
{
  u32(uint32_t(s.size()));
  // Recorded after the length and before the text, so m_out.size() is where the text will start.
  if (m_in_section && !s.empty()) m_known.push_back({m_out.size(), s.size(), crc});
  m_out.append(s.data(), s.size());
}

// Needs runs in rising order without overlap, and `first` as the first run at or after `from`. For
// 0 to 100 with runs 20-50 and 60-100, it hashes 0-20, combines 30 bytes, hashes 50-60, combines
// 40, and ends with an empty tail.
uint32_t ZTL_SERIAL_WRITER::crc_of(const char* data, size_t from, size_t to, size_t first) const
{
  uint32_t crc = 0;
  size_t pos = from;
  for (size_t k = first; k < m_known.size() && m_known[k].at < to; ++k) {
    const KNOWN_RUN& run = m_known[k];
    crc = ZTL::crc32_bytes(data + pos, run.at - pos, crc);
    crc = ZTL::crc32_combine(crc, run.crc, run.size);
    pos = run.at + run.size;
  }
  return ZTL::crc32_bytes(data + pos, to - pos, crc);
}

// The checksum is that of the complete image, so it can only be worked out after finish() has
// patched the header and added the end marker. `crc` must not be null.
std::string ZTL_SERIAL_WRITER::finish(uint32_t* crc)
{
  std::string image = finish();
  // finish() moved the bytes out: the runs are read from the image.
  *crc = crc_of(image.data(), 0, image.size(), 0);
  return image;
}

std::string ZTL_SERIAL_WRITER::finish()
{
  MSG_ASSERT(!m_in_section && !m_finished && !m_payload_only && !m_sections_only, "ztl_serial");
  m_finished = true;
  // The count has to be in place before the header checksum, which covers everything up to and
  // including it.
  std::memcpy(m_out.data() + m_count_at, &m_count, 4);
  const uint32_t header_crc = ZTL::crc32_bytes(m_out.data(), m_count_at + 4);
  std::memcpy(m_out.data() + m_count_at + 4, &header_crc, 4);
  m_out.append(END_TAG, 4);
  // The total counts these 8 bytes too: a header of 31 bytes without sections is 35 long after the
  // tag, and 43 is stored, the final size.
  put<uint64_t>(m_out, m_out.size() + 8);
  return std::move(m_out);
}

// Writes a temporary next to the target and renames it over the target, so a failed write leaves
// the old file as it was. The same directory keeps both names on one file system, which a rename
// needs.
bool ztl_write_file_atomically(const std::string& path, std::string_view bytes, bool compress, std::string* error)
{
  // Named as the file library names its temporaries ("<file>.tmp.<pid>.<n>"),
  // so that the next write or load of the file removes what a killed write
  // left (fio_remove_stale_temporaries_of).
  // A name no other writer of this process uses at the moment (the file
  // library counts its own temporaries).
  static std::atomic<unsigned> counter{0};
  std::string tmp;
  std::error_code taken;
  // symlink_status does not follow links, so a dangling link also counts as a name in use.
  do {
    tmp = fmt::format("{}.tmp.{}.{}", path, ::getpid(), counter.fetch_add(1));
  } while (std::filesystem::exists(std::filesystem::symlink_status(tmp, taken)));
  // Removes the temporary and returns false, so each failure below can return its result directly.
  // `error` may be null.
  auto set_error = [&](std::string text) {
    if (error) *error = std::move(text);
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    return false;
  };
  {
    ZTL_ZOFSTREAM out;
    if (!out.open(tmp, ZTL_ZSTREAM_WRITE, compress)) return set_error(out.error());
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Buffered data is flushed by the close, so this is where a failed write shows, and it must
    // succeed before the rename.
    if (!out.close()) return set_error(fmt::format("cannot write '{}': {}", tmp, out.error()));
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return set_error(fmt::format("cannot rename '{}' to '{}': {}", tmp, path, ec.message()));
  return true;
}

// The writer is finished even if writing the file fails, so a second try needs a new writer.
bool ZTL_SERIAL_WRITER::write_file(const std::string& path, bool compress, std::string* error)
{
  std::string image = finish();
  return ztl_write_file_atomically(path, image, compress, error);
}

// ------------------------------------------------------------------ cursor

void ZTL_SERIAL_CURSOR::fail(std::string_view what) const
{
  throw ZTL_SERIAL_ERROR(fmt::format("{} at byte {}: {}", m_context, m_pos, what));
}

// Checks before it copies, so a failed read leaves the position where it was and the message names
// the start of the missing data.
void ZTL_SERIAL_CURSOR::raw(void* out, size_t n)
{
  if (n > remaining()) fail_truncated(n);
  std::memcpy(out, m_data + m_pos, n);
  m_pos += n;
}

void ZTL_SERIAL_CURSOR::fail_truncated(size_t n) const
{
  fail(fmt::format("truncated data: {} bytes needed, {} left", n, remaining()));
}

void ZTL_SERIAL_CURSOR::fail_text(uint32_t n) const
{
  fail(fmt::format("text of {} bytes but only {} left", n, remaining()));
}

// Any byte but 0 or 1 is an error rather than true, so that misaligned or damaged data is noticed
// early.
bool ZTL_SERIAL_CURSOR::boolean()
{
  uint8_t v = u8();
  if (v > 1) fail(fmt::format("bad boolean value {}", v));
  return v == 1;
}

std::string ZTL_SERIAL_CURSOR::str() { return std::string(str_view()); }

// Rejects a count that the remaining bytes cannot hold before a caller sizes anything by it. With
// 100 bytes left and items of at least 8, up to 12 pass. Dividing avoids the overflow that n *
// min_item_bytes could have.
uint64_t ZTL_SERIAL_CURSOR::count(size_t min_item_bytes)
{
  uint64_t n = u64();
  if (min_item_bytes == 0) min_item_bytes = 1;
  if (n > remaining() / min_item_bytes)
    fail(fmt::format("count {} cannot fit in the {} bytes left", n, remaining()));
  return n;
}

void ZTL_SERIAL_CURSOR::expect_end() const
{
  if (!at_end()) fail(fmt::format("{} unexpected bytes at the end", remaining()));
}

// ------------------------------------------------------------------ reader

void ZTL_SERIAL_READER::fail(std::string_view what) const
{
  throw ZTL_SERIAL_ERROR(fmt::format("'{}': {}", m_source, what));
}

ZTL_SERIAL_READER::ZTL_SERIAL_READER(std::string image, std::string_view expected_kind, uint32_t max_schema,
                                     std::string source)
    : m_source(std::move(source))
{
  // The reader owns the image, and sections are stored as image number and offset, not as
  // pointers, which a moved string could make stale.
  m_images.push_back(std::move(image));
  m_sources.push_back(m_source);
  const std::string& s = m_images.front();
  if (s.size() < 8 || std::memcmp(s.data(), MAGIC, 8) != 0)
    fail(fmt::format("not a {} file (unknown file signature)", expected_kind));
  ZTL_SERIAL_CURSOR head(s.data(), s.size(), fmt::format("'{}' header", m_source));
  char skip[8];
  head.raw(skip, 8);
  uint32_t format = head.u32();
  if (format != ZTL_SERIAL_FORMAT_VERSION)
    fail(fmt::format("container format version {} is not supported (this program reads version {})", format,
                     ZTL_SERIAL_FORMAT_VERSION));
  uint32_t kind_len = head.u32();
  // Checked before the header checksum can be, because the kind's length decides where that
  // checksum lies. The limit also keeps the resize small.
  if (kind_len > 64 || kind_len > head.remaining()) fail("damaged header (bad content-kind length)");
  m_kind.resize(kind_len);
  head.raw(m_kind.data(), kind_len);
  m_schema = head.u32();
  uint32_t count = head.u32();
  size_t header_end = head.position();
  uint32_t header_crc = head.u32();
  // Kind and schema are compared only after this, so a damaged header is reported as damaged and
  // not as the wrong kind or version.
  if (header_crc != ZTL::crc32_bytes(s.data(), header_end)) fail("damaged header (checksum mismatch)");
  if (m_kind != expected_kind)
    fail(fmt::format("holds '{}' data, not '{}' data", m_kind, expected_kind));
  if (m_schema > max_schema)
    fail(fmt::format("schema version {} is newer than this program supports ({})", m_schema, max_schema));
  if (m_schema == 0) fail("schema version 0 is not valid");

  // Trailer: "ZEND" + total length.
  if (s.size() < head.position() + 12)
    fail(fmt::format("truncated file ({} bytes; the end marker is missing)", s.size()));
  // Cannot wrap: the size check above leaves room for the header and 12 bytes more.
  size_t trailer = s.size() - 12;
  uint64_t total = 0;
  // The stored total must equal the image size, so a cut or lengthened file is refused before its
  // sections are walked.
  std::memcpy(&total, s.data() + trailer + 4, 8);
  if (std::memcmp(s.data() + trailer, END_TAG, 4) != 0 || total != s.size())
    fail(fmt::format("truncated or extended file ({} bytes; the end marker does not match)", s.size()));

  // The whole image's CRC is put together from the pieces each checksum
  // check reads anyway, so the payload is read once.
  size_t pos = head.position();
  uint32_t image_crc = ZTL::crc32_bytes(s.data(), pos);
  for (uint32_t i = 0; i < count; ++i) {
    // pos never passes trailer, so the subtraction cannot wrap: the size check sets this up and
    // the length check below keeps it.
    if (trailer - pos < 16) fail(fmt::format("truncated file: section {} of {} is missing", i + 1, count));
    std::string tag(s.data() + pos, 4);
    uint64_t len = 0;
    uint32_t crc = 0;
    std::memcpy(&len, s.data() + pos + 4, 8);
    std::memcpy(&crc, s.data() + pos + 12, 4);
    const size_t header_at = pos;
    pos += 16;
    // Compared with what is left instead of adding len to pos, as a damaged length near 2^64 would
    // wrap the sum.
    if (len > trailer - pos)
      fail(fmt::format("section '{}' claims {} bytes but only {} are left", printable_tag(tag), len, trailer - pos));
    const uint32_t payload_crc = ZTL::crc32_bytes(s.data() + pos, size_t(len));
    if (ZTL::crc32_combine(ZTL::crc32_bytes(s.data() + header_at, 12), payload_crc, len) != crc)
      fail(fmt::format("section '{}' is damaged (checksum mismatch)", printable_tag(tag)));
    // Tags are the lookup key, so each may occur once in an image; emplace leaves the first entry
    // in place and reports the second.
    if (!m_index.emplace(tag, PLACE{0, pos, size_t(len)}).second)
      fail(fmt::format("section '{}' appears twice", printable_tag(tag)));
    m_tags.push_back(tag);
    // All 16 header bytes count here, the stored checksum included, while the section's own check
    // takes only the first 12.
    image_crc = ZTL::crc32_combine(image_crc, ZTL::crc32_bytes(s.data() + header_at, 16), 16);
    image_crc = ZTL::crc32_combine(image_crc, payload_crc, len);
    pos += size_t(len);
  }
  if (pos != trailer) fail(fmt::format("{} unexpected bytes after the last section", trailer - pos));
  m_image_crc = ZTL::crc32_combine(image_crc, ZTL::crc32_bytes(s.data() + trailer, 12), 12);
}

// Makes one reader over the sections of several, taking their images over instead of copying. A
// tag found in two parts throws. Kind and schema are the caller's and are not compared with the
// parts', and m_image_crc is not set, as there is no single image.
ZTL_SERIAL_READER ZTL_SERIAL_READER::join(std::vector<ZTL_SERIAL_READER> parts, std::string kind, uint32_t schema,
                                          std::string source)
{
  ZTL_SERIAL_READER out;
  out.m_kind = std::move(kind);
  out.m_schema = schema;
  out.m_source = std::move(source);
  for (ZTL_SERIAL_READER& part : parts) {
    const size_t base = out.m_images.size();
    for (const std::string& tag : part.m_tags) {
      PLACE place = part.m_index.at(tag);
      // Image numbers are local to the part: with 2 images already taken, its image 0 becomes
      // image 2. The offsets stay as they are.
      place.image += base;
      if (!out.m_index.emplace(tag, place).second)
        throw ZTL_SERIAL_ERROR(fmt::format("'{}': section '{}' appears twice", part.m_source, printable_tag(tag)));
      out.m_tags.push_back(tag);
    }
    for (size_t i = 0; i < part.m_images.size(); ++i) {
      out.m_images.push_back(std::move(part.m_images[i]));
      // Keeps each image's own source, so that errors from a cursor name the file the section came
      // from.
      out.m_sources.push_back(std::move(part.m_sources[i]));
    }
  }
  return out;
}

ZTL_SERIAL_READER ZTL_SERIAL_READER::from_file(const std::string& path, std::string_view expected_kind,
                                               uint32_t max_schema)
{
  ZTL_ZIFSTREAM in;
  if (!in.open(path)) throw ZTL_SERIAL_ERROR(in.error());
  std::string image;
  if (!in.read_all(image)) throw ZTL_SERIAL_ERROR(fmt::format("'{}': {}", path, in.error()));
  return ZTL_SERIAL_READER(std::move(image), expected_kind, max_schema, path);
}

// The cursor gets a pointer into the reader's image, so the reader must stay alive, and
// take_part() must not be called, while it is in use.
ZTL_SERIAL_CURSOR ZTL_SERIAL_READER::section(std::string_view tag) const
{
  auto it = m_index.find(std::string(tag));
  if (it == m_index.end()) fail(fmt::format("section '{}' is missing", printable_tag(tag)));
  const PLACE& p = it->second;
  return ZTL_SERIAL_CURSOR(m_images[p.image].data() + p.offset, p.size,
                           fmt::format("'{}' section '{}'", m_sources[p.image], printable_tag(tag)));
}

// `part` must be a view into one of the images. Its bytes are returned in that image's own string,
// which saves a second buffer, and the reader is left without sections.
std::string ZTL_SERIAL_READER::take_part(std::string_view part)
{
  // Comparing pointers into different strings with `<` has no specified result; std::less gives a
  // total order.
  const std::less<const char*> before;
  for (std::string& image : m_images) {
    const char* begin = image.data();
    if (before(part.data(), begin) || before(begin + image.size(), part.data() + part.size())) continue;
    const size_t at = size_t(part.data() - begin);
    std::string out = std::move(image);
    // The ranges may overlap, hence memmove. A part of 50 bytes at offset 40 slides to the front,
    // and the resize drops the rest.
    if (at > 0) std::memmove(out.data(), out.data() + at, part.size());
    out.resize(part.size());
    m_images.clear();
    m_sources.clear();
    m_index.clear();
    m_tags.clear();
    return out;
  }
  fail("the part to take lies outside the file's image");
}

// ------------------------------------------------------- moving sections

std::vector<ZTL_SERIAL_SECTION_VIEW> ztl_serial_sections(std::string_view image)
{
  // Walks an image by its lengths and does not read the payloads. Only the structure is checked
  // here; comparing checksums is done by the reader's constructor.
  auto bad = [](std::string_view what) -> void { throw ZTL_SERIAL_ERROR(fmt::format("malformed image: {}", what)); };
  auto get = [&](size_t pos, void* out, size_t n) { std::memcpy(out, image.data() + pos, n); };
  if (image.size() < 16 || std::memcmp(image.data(), MAGIC, 8) != 0) bad("no signature");
  uint32_t kind_size = 0, count = 0;
  get(12, &kind_size, 4);
  // Beyond the 16 bytes read so far there must be the kind, then schema, count and header checksum
  // (12), then the end marker (12).
  if (image.size() - 16 < size_t(kind_size) + 12 + 12) bad("truncated header");
  size_t pos = 16 + kind_size + 4;
  get(pos, &count, 4);
  // Steps over the count and the header checksum to the first section.
  pos += 8;
  const size_t trailer = image.size() - 12;
  std::vector<ZTL_SERIAL_SECTION_VIEW> out;
  for (uint32_t i = 0; i < count; ++i) {
    if (trailer - pos < 16) bad("a section is truncated");
    uint64_t len = 0;
    uint32_t crc = 0;
    get(pos + 4, &len, 8);
    get(pos + 12, &crc, 4);
    // pos still stands at the section's header here, so its 16 bytes are taken off as well; the
    // check above makes sure they exist.
    if (len > trailer - pos - 16) bad("a section is truncated");
    // crc covers tag, length and payload; the payload's own CRC follows from
    // it, and the raw section's from that.
    const uint32_t tag_length = ZTL::crc32_bytes(image.data() + pos, 12);
    // A combined checksum is the first one carried over len bytes, XOR the second. Combining with
    // 0 gives the carried part alone, and XOR with the stored checksum leaves the payload's.
    const uint32_t payload = crc ^ ZTL::crc32_combine(tag_length, 0, len);
    ZTL_SERIAL_SECTION_VIEW v;
    v.tag.assign(image.data() + pos, 4);
    v.raw = image.substr(pos, 16 + size_t(len));
    v.raw_crc = ZTL::crc32_combine(ZTL::crc32_bytes(image.data() + pos, 16), payload, len);
    out.push_back(std::move(v));
    pos += 16 + size_t(len);
  }
  if (pos != trailer || std::memcmp(image.data() + trailer, END_TAG, 4) != 0) bad("the end marker is missing");
  return out;
}

// Describes a file as head, raw sections in the order given, and tail, with its size and checksum.
// The sections' bytes are not read: raw_crc must already fit raw, as ztl_serial_sections provides
// it.
ZTL_SERIAL_ASSEMBLY ztl_serial_assemble(std::string_view kind, uint32_t schema,
                                        const std::vector<ZTL_SERIAL_SECTION_VIEW>& sections)
{
  ZTL_SERIAL_ASSEMBLY a;
  a.head.append(MAGIC, 8);
  put<uint32_t>(a.head, ZTL_SERIAL_FORMAT_VERSION);
  put<uint32_t>(a.head, uint32_t(kind.size()));
  a.head.append(kind);
  put<uint32_t>(a.head, schema);
  put<uint32_t>(a.head, uint32_t(sections.size()));
  put<uint32_t>(a.head, ZTL::crc32_bytes(a.head.data(), a.head.size()));
  a.size = a.head.size();
  // Unlike the header checksum just appended, this one covers the whole head, that checksum
  // included, as the start of the file's sum.
  a.crc = ZTL::crc32_bytes(a.head.data(), a.head.size());
  for (const ZTL_SERIAL_SECTION_VIEW& v : sections) {
    a.sections.push_back(v.raw);
    a.crc = ZTL::crc32_combine(a.crc, v.raw_crc, v.raw.size());
    a.size += v.raw.size();
  }
  a.tail.append(END_TAG, 4);
  // The tail is not in a.size yet, so its 12 bytes are added: a head of 31 and a section of 26
  // give 57, and 69 is stored.
  put<uint64_t>(a.tail, a.size + 12);
  a.size += a.tail.size();
  a.crc = ZTL::crc32_combine(a.crc, ZTL::crc32_bytes(a.tail.data(), a.tail.size()), a.tail.size());
  return a;
}

ZTL_SERIAL_PIECE ztl_serial_piece(std::string_view bytes)
{
  return {bytes, ZTL::crc32_bytes(bytes.data(), bytes.size()), ztl_hash64(bytes.data(), bytes.size())};
}

std::string ZTL_SERIAL_PIECEWISE_FILE::flat() const
{
  std::string out;
  out.reserve(size);
  for (const ZTL_SERIAL_PIECE& p : pieces) out.append(p.bytes);
  return out;
}

namespace {

// CRC-32 combination of many pieces: the operator that appends a length is
// worked out once per length (most pieces of an image are runs of one size).
class CRC_COMBINER {
public:
  uint32_t operator()(uint32_t crc_a, uint32_t crc_b, uint64_t size_b)
  {
    auto it = m_ops.find(size_b);
    // The operator depends only on the length of the second part, so later pieces of the same size
    // skip the costly step.
    if (it == m_ops.end()) it = m_ops.emplace(size_b, uint32_t(::crc32_combine_gen(z_off_t(size_b)))).first;
    return uint32_t(::crc32_combine_op(crc_a, crc_b, it->second));
  }

private:
  boost::unordered_flat_map<uint64_t, uint32_t> m_ops;
};

}  // namespace

// Like ztl_serial_assemble, but payloads may consist of many pieces whose checksums are known.
// Only the head, section headers and tail are made and hashed here.
ZTL_SERIAL_PIECEWISE_FILE ztl_serial_assemble_pieces(std::string_view kind, uint32_t schema,
                                                     const std::vector<ZTL_SERIAL_PIECEWISE_SECTION>& sections)
{
  CRC_COMBINER combine;
  ZTL_SERIAL_PIECEWISE_FILE f;
  auto add_own = [&](std::string bytes) {
    // Each string has its own allocation, so the piece made from it still points to its bytes when
    // `own` grows; even short strings, which hold their bytes inside themselves, stay put.
    f.own.push_back(std::make_unique<std::string>(std::move(bytes)));
    f.pieces.push_back(ztl_serial_piece(*f.own.back()));
  };
  std::string head(MAGIC, 8);
  put<uint32_t>(head, ZTL_SERIAL_FORMAT_VERSION);
  put<uint32_t>(head, uint32_t(kind.size()));
  head.append(kind);
  put<uint32_t>(head, schema);
  put<uint32_t>(head, uint32_t(sections.size()));
  put<uint32_t>(head, ZTL::crc32_bytes(head.data(), head.size()));
  add_own(std::move(head));
  f.crc = f.pieces.back().crc;
  f.size = f.pieces.back().bytes.size();
  for (const ZTL_SERIAL_PIECEWISE_SECTION& s : sections) {
    MSG_ASSERT(s.tag.size() == 4, "ztl_serial");
    uint64_t length = s.payload_length;
    uint32_t payload_crc = s.payload_crc;
    // When `summed` is set, the given length and checksum are used as they are and must fit the
    // pieces. Otherwise they are built up from 0, the checksum of no bytes: pieces of 10 and 6
    // bytes give length 16, the second combined over 6.
    if (!s.summed) {
      length = 0;
      payload_crc = 0;
      for (const ZTL_SERIAL_PIECE& p : s.payload) {
        payload_crc = combine(payload_crc, p.crc, p.bytes.size());
        length += p.bytes.size();
      }
    }
    std::string header = s.tag;
    put<uint64_t>(header, length);
    // The checksum covers the tag and the length too.
    put<uint32_t>(header, ZTL::crc32_combine(ZTL::crc32_bytes(header.data(), 12), payload_crc, length));
    add_own(std::move(header));
    // The header's piece must come right before its payload. Afterwards it is found by counting
    // back: with 5 pieces in all and 2 of payload, it is at 5 - 2 - 1 = 2.
    f.pieces.insert(f.pieces.end(), s.payload.begin(), s.payload.end());
    // The file's checksum from the section's header and payload.
    f.crc = ZTL::crc32_combine(f.crc, f.pieces[f.pieces.size() - s.payload.size() - 1].crc, 16);
    f.crc = ZTL::crc32_combine(f.crc, payload_crc, length);
    f.size += 16 + length;
  }
  std::string tail(END_TAG, 4);
  // The tail's own 12 bytes are included, and f.size reaches this value only after the tail is
  // added below.
  put<uint64_t>(tail, f.size + 12);
  add_own(std::move(tail));
  f.crc = ZTL::crc32_combine(f.crc, f.pieces.back().crc, f.pieces.back().bytes.size());
  f.size += f.pieces.back().bytes.size();
  return f;
}
