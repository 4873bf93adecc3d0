#include "ztl/ztl_serial.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <unistd.h>

#include "msg/msg.h"
#include "ztl/ztl_hashing.h"
#include "ztl/ztl_zstream.h"

namespace {

constexpr char MAGIC[8] = {'\x89', 'Z', 'T', 'L', '\r', '\n', '\x1a', '\n'};
constexpr char END_TAG[4] = {'Z', 'E', 'N', 'D'};

template <class T>
void put(std::string& s, T v)
{
  s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

std::string printable_tag(std::string_view tag)
{
  std::string out;
  for (char c : tag) out += (c >= 32 && c < 127) ? c : '?';
  return out;
}

}  // namespace

// ------------------------------------------------------------------ writer

ZTL_SERIAL_WRITER::ZTL_SERIAL_WRITER(std::string kind, uint32_t schema_version)
    : m_kind(std::move(kind)), m_schema(schema_version)
{
}

void ZTL_SERIAL_WRITER::begin_section(std::string_view tag)
{
  MSG_ASSERT(!m_in_section && !m_finished, "ztl_serial");
  MSG_ASSERT(tag.size() == 4, "ztl_serial");
  m_tag = std::string(tag);
  m_cur.clear();
  m_in_section = true;
}

void ZTL_SERIAL_WRITER::end_section()
{
  MSG_ASSERT(m_in_section, "ztl_serial");
  size_t start = m_sections.size();
  m_sections.append(m_tag);
  put<uint64_t>(m_sections, m_cur.size());
  // The checksum covers the tag and the length too.
  uint32_t crc = ZTL::crc32_bytes(m_sections.data() + start, 12);
  put<uint32_t>(m_sections, ZTL::crc32_bytes(m_cur.data(), m_cur.size(), crc));
  m_sections.append(m_cur);
  m_cur.clear();
  m_cur.shrink_to_fit();
  ++m_count;
  m_in_section = false;
}

std::string ZTL_SERIAL_WRITER::finish()
{
  MSG_ASSERT(!m_in_section && !m_finished, "ztl_serial");
  m_finished = true;
  std::string out;
  out.reserve(m_sections.size() + 64 + m_kind.size());
  out.append(MAGIC, 8);
  put<uint32_t>(out, ZTL_SERIAL_FORMAT_VERSION);
  put<uint32_t>(out, uint32_t(m_kind.size()));
  out.append(m_kind);
  put<uint32_t>(out, m_schema);
  put<uint32_t>(out, m_count);
  put<uint32_t>(out, ZTL::crc32_bytes(out.data(), out.size()));
  out.append(m_sections);
  m_sections.clear();
  m_sections.shrink_to_fit();
  out.append(END_TAG, 4);
  put<uint64_t>(out, out.size() + 8);
  return out;
}

bool ztl_write_file_atomically(const std::string& path, std::string_view bytes, bool compress, std::string* error)
{
  std::string tmp = fmt::format("{}.tmp{}", path, ::getpid());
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
    if (!out.close()) return set_error(fmt::format("cannot write '{}': {}", tmp, out.error()));
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return set_error(fmt::format("cannot rename '{}' to '{}': {}", tmp, path, ec.message()));
  return true;
}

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

void ZTL_SERIAL_CURSOR::raw(void* out, size_t n)
{
  if (n > remaining()) fail(fmt::format("truncated data: {} bytes needed, {} left", n, remaining()));
  std::memcpy(out, m_data + m_pos, n);
  m_pos += n;
}

bool ZTL_SERIAL_CURSOR::boolean()
{
  uint8_t v = u8();
  if (v > 1) fail(fmt::format("bad boolean value {}", v));
  return v == 1;
}

std::string_view ZTL_SERIAL_CURSOR::str_view()
{
  uint32_t n = u32();
  if (n > remaining()) fail(fmt::format("text of {} bytes but only {} left", n, remaining()));
  std::string_view s(m_data + m_pos, n);
  m_pos += n;
  return s;
}

std::string ZTL_SERIAL_CURSOR::str() { return std::string(str_view()); }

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
    : m_image(std::move(image)), m_source(std::move(source))
{
  const std::string& s = m_image;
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
  if (kind_len > 64 || kind_len > head.remaining()) fail("damaged header (bad content-kind length)");
  m_kind.resize(kind_len);
  head.raw(m_kind.data(), kind_len);
  m_schema = head.u32();
  uint32_t count = head.u32();
  size_t header_end = head.position();
  uint32_t header_crc = head.u32();
  if (header_crc != ZTL::crc32_bytes(s.data(), header_end)) fail("damaged header (checksum mismatch)");
  if (m_kind != expected_kind)
    fail(fmt::format("holds '{}' data, not '{}' data", m_kind, expected_kind));
  if (m_schema > max_schema)
    fail(fmt::format("schema version {} is newer than this program supports ({})", m_schema, max_schema));
  if (m_schema == 0) fail("schema version 0 is not valid");

  // Trailer: "ZEND" + total length.
  if (s.size() < head.position() + 12)
    fail(fmt::format("truncated file ({} bytes; the end marker is missing)", s.size()));
  size_t trailer = s.size() - 12;
  uint64_t total = 0;
  std::memcpy(&total, s.data() + trailer + 4, 8);
  if (std::memcmp(s.data() + trailer, END_TAG, 4) != 0 || total != s.size())
    fail(fmt::format("truncated or extended file ({} bytes; the end marker does not match)", s.size()));

  size_t pos = head.position();
  for (uint32_t i = 0; i < count; ++i) {
    if (trailer - pos < 16) fail(fmt::format("truncated file: section {} of {} is missing", i + 1, count));
    std::string tag(s.data() + pos, 4);
    uint64_t len = 0;
    uint32_t crc = 0;
    std::memcpy(&len, s.data() + pos + 4, 8);
    std::memcpy(&crc, s.data() + pos + 12, 4);
    pos += 16;
    if (len > trailer - pos)
      fail(fmt::format("section '{}' claims {} bytes but only {} are left", printable_tag(tag), len, trailer - pos));
    if (ZTL::crc32_bytes(s.data() + pos, size_t(len), ZTL::crc32_bytes(s.data() + pos - 16, 12)) != crc)
      fail(fmt::format("section '{}' is damaged (checksum mismatch)", printable_tag(tag)));
    if (!m_index.emplace(tag, std::make_pair(pos, size_t(len))).second)
      fail(fmt::format("section '{}' appears twice", printable_tag(tag)));
    pos += size_t(len);
  }
  if (pos != trailer) fail(fmt::format("{} unexpected bytes after the last section", trailer - pos));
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

ZTL_SERIAL_CURSOR ZTL_SERIAL_READER::section(std::string_view tag) const
{
  auto it = m_index.find(std::string(tag));
  if (it == m_index.end()) fail(fmt::format("section '{}' is missing", printable_tag(tag)));
  return ZTL_SERIAL_CURSOR(m_image.data() + it->second.first, it->second.second,
                           fmt::format("'{}' section '{}'", m_source, printable_tag(tag)));
}
