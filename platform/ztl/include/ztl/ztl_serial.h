// Versioned binary serialisation.
//
// File layout (all integers little-endian):
//   magic        8 bytes  "\x89ZTL\r\n\x1a\n"
//   u32          container format version (ZTL_SERIAL_FORMAT_VERSION)
//   string       kind of content ("design", ...): u32 length + bytes
//   u32          schema version of that content
//   u32          section count
//   u32          CRC-32 of the header bytes above
//   sections     each: 4-byte tag, u64 payload length, u32 CRC-32 (of tag,
//                length and payload), payload
//   trailer      "ZEND" + u64 total file length
// A file may be gzip-compressed as a whole; the reader sniffs it.
//
// Readers check the magic, the kind, the versions, every length against the
// bytes that are really there, and every checksum; any mismatch raises
// ZTL_SERIAL_ERROR with a text that names the file, the section and what was
// wrong. Counts read from a file are checked against the bytes left before
// anything is allocated for them.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

inline constexpr uint32_t ZTL_SERIAL_FORMAT_VERSION = 1;

// Writes `bytes` (gzip-compressed when asked) through a temporary file in the
// same folder that is renamed over `path` at the end; a failure leaves no
// half-written file. False with the reason in `error`.
bool ztl_write_file_atomically(const std::string& path, std::string_view bytes, bool compress, std::string* error);

class ZTL_SERIAL_ERROR : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class ZTL_SERIAL_WRITER {
public:
  ZTL_SERIAL_WRITER(std::string kind, uint32_t schema_version);
  // A writer of bare payload bytes: no file header and no sections, for a
  // part of a section written apart from the rest (take it with payload()).
  static ZTL_SERIAL_WRITER payload_only();

  // Sections hold the payload; tags are four characters.
  void begin_section(std::string_view tag);
  void end_section();

  void u8(uint8_t v) { m_out.push_back(char(v)); }
  void u16(uint16_t v) { raw(&v, 2); }
  void u32(uint32_t v) { raw(&v, 4); }
  void u64(uint64_t v) { raw(&v, 8); }
  void i16(int16_t v) { raw(&v, 2); }
  void i32(int32_t v) { raw(&v, 4); }
  void i64(int64_t v) { raw(&v, 8); }
  void f32(float v) { raw(&v, 4); }
  void f64(double v) { raw(&v, 8); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void str(std::string_view s)
  {
    u32(uint32_t(s.size()));
    m_out.append(s.data(), s.size());
  }
  // The same as str(s) for a string whose CRC-32 (ZTL::crc32_bytes) the
  // caller already has: its section's checksum takes it instead of reading
  // the bytes again. A wrong `crc` makes a file whose section fails its check.
  void str(std::string_view s, uint32_t crc);
  void raw(const void* p, size_t n) { m_out.append(static_cast<const char*>(p), n); }
  // Room for `bytes` more bytes, so that a large section grows its buffer once.
  void reserve(size_t bytes) { m_out.reserve(m_out.size() + bytes); }
  template <class T>
  void pod_vector(const std::vector<T>& v)
  {
    u64(v.size());
    if (!v.empty()) raw(v.data(), v.size() * sizeof(T));
  }

  // The complete file image; the writer is spent afterwards.
  std::string finish();
  // The same, with the CRC-32 of the whole image in `crc`, worked out from
  // the sections' checksums without reading their payloads again.
  std::string finish(uint32_t* crc);
  // The bytes of a payload_only() writer; the writer is spent afterwards.
  std::string payload();
  // A writer of whole sections alone (no file header), written apart from
  // the file's writer (on a thread of its own) and put into it with
  // append_sections.
  static ZTL_SERIAL_WRITER sections_only();
  // Puts the ended sections of a sections_only() writer after this
  // writer's sections: the file is byte for byte the one that writes them
  // here, its checksums worked out from theirs. `part` is spent.
  void append_sections(ZTL_SERIAL_WRITER&& part);
  // Writes the image to `path` through a temporary file in the same folder
  // that is renamed at the end, so a failure never leaves a half file.
  // Returns false with the reason in `error`.
  bool write_file(const std::string& path, bool compress, std::string* error);

private:
  ZTL_SERIAL_WRITER() = default;
  // The image is written in place: the header first (its count and checksum
  // filled in at the end), each section's length and checksum filled in when
  // it ends.
  std::string m_out;
  size_t m_count_at = 0;    // offset of the section count in the header
  size_t m_section_at = 0;  // offset of the open section's tag
  uint32_t m_count = 0;
  bool m_in_section = false;
  bool m_finished = false;
  bool m_payload_only = false;
  bool m_sections_only = false;
  // Runs of m_out whose CRC-32 is known, in order: strings written with
  // their CRC in the open section, and the payloads of the ended sections.
  struct KNOWN_RUN {
    size_t at = 0;
    size_t size = 0;
    uint32_t crc = 0;
  };
  std::vector<KNOWN_RUN> m_known;
  // The CRC-32 of the bytes [from, to) of `data` (m_out's bytes), the known
  // runs in it (from m_known's entry `first` on) taken as they are.
  uint32_t crc_of(const char* data, size_t from, size_t to, size_t first) const;
};

// A read position inside one section; every read is bounds-checked.
class ZTL_SERIAL_CURSOR {
public:
  ZTL_SERIAL_CURSOR(const char* data, size_t size, std::string context)
      : m_data(data), m_size(size), m_context(std::move(context))
  {
  }

  uint8_t u8() { return take<uint8_t>(); }
  uint16_t u16() { return take<uint16_t>(); }
  uint32_t u32() { return take<uint32_t>(); }
  uint64_t u64() { return take<uint64_t>(); }
  int16_t i16() { return take<int16_t>(); }
  int32_t i32() { return take<int32_t>(); }
  int64_t i64() { return take<int64_t>(); }
  float f32() { return take<float>(); }
  double f64() { return take<double>(); }
  bool boolean();
  std::string str();
  // Inline: a load reads millions of these.
  std::string_view str_view()
  {
    const uint32_t n = u32();
    if (n > remaining()) fail_text(n);
    const std::string_view s(m_data + m_pos, n);
    m_pos += n;
    return s;
  }
  void raw(void* out, size_t n);
  // A count of items of at least `min_item_bytes` each; refused when the
  // section cannot hold that many.
  uint64_t count(size_t min_item_bytes);
  template <class T>
  std::vector<T> pod_vector()
  {
    uint64_t n = count(sizeof(T));
    std::vector<T> v(n);
    if (n) raw(v.data(), n * sizeof(T));
    return v;
  }

  size_t remaining() const { return m_size - m_pos; }
  size_t position() const { return m_pos; }
  bool at_end() const { return m_pos == m_size; }
  // Raises an error unless the section has been read to its end.
  void expect_end() const;
  // Raises ZTL_SERIAL_ERROR with the context and offset.
  [[noreturn]] void fail(std::string_view what) const;

private:
  template <class T>
  T take()
  {
    T v;
    if (sizeof(T) > remaining()) fail_truncated(sizeof(T));
    std::memcpy(&v, m_data + m_pos, sizeof(T));
    m_pos += sizeof(T);
    return v;
  }
  [[noreturn]] void fail_truncated(size_t n) const;
  [[noreturn]] void fail_text(uint32_t n) const;
  const char* m_data;
  size_t m_size;
  size_t m_pos = 0;
  std::string m_context;
};

class ZTL_SERIAL_READER {
public:
  // Checks the image; `max_schema` is the newest schema version this reader
  // understands, `source` names the file in messages.
  ZTL_SERIAL_READER(std::string image, std::string_view expected_kind, uint32_t max_schema, std::string source);
  // Reads a plain or gzip file and checks it.
  static ZTL_SERIAL_READER from_file(const std::string& path, std::string_view expected_kind, uint32_t max_schema);
  // One reader over the sections of several checked images (a content split
  // over files), as if they were one image of `kind` and `schema`. Each
  // section keeps the source of its own image in messages. A tag that two
  // parts hold raises an error.
  static ZTL_SERIAL_READER join(std::vector<ZTL_SERIAL_READER> parts, std::string kind, uint32_t schema,
                                std::string source);

  uint32_t schema_version() const { return m_schema; }
  const std::string& kind() const { return m_kind; }
  const std::string& source() const { return m_source; }
  // CRC-32 of the whole image as read (0 for a joined reader), worked out
  // while the sections' checksums were checked.
  uint32_t image_crc() const { return m_image_crc; }
  // The tags of the sections in their order.
  const std::vector<std::string>& tags() const { return m_tags; }
  bool has_section(std::string_view tag) const { return m_index.contains(std::string(tag)); }
  // The section's payload; raises an error when the file has no such section.
  ZTL_SERIAL_CURSOR section(std::string_view tag) const;
  // The bytes of `part`, a view into this reader's image (as a cursor's
  // str_view gives), moved to the front of the image's own buffer, which is
  // handed over: a large part (a file image inside another) is taken without
  // a second buffer. The reader holds no sections afterwards; a view that
  // lies outside its images raises an error.
  std::string take_part(std::string_view part);

private:
  struct PLACE {
    size_t image;  // index into m_images
    size_t offset;
    size_t size;
  };
  ZTL_SERIAL_READER() = default;
  [[noreturn]] void fail(std::string_view what) const;
  std::vector<std::string> m_images;
  std::vector<std::string> m_sources;  // per image
  std::string m_kind;
  std::string m_source;
  uint32_t m_schema = 0;
  uint32_t m_image_crc = 0;
  std::vector<std::string> m_tags;
  boost::unordered_flat_map<std::string, PLACE> m_index;
};

// ---------------------------------------------------------- moving sections
//
// Sections can move between images as they are (tag, length, checksum and
// payload), without copying or re-reading their payload: the snapshot files
// carry the sections of one design image split over several files.

// A section as it lies in an image: its 16-byte header and its payload.
struct ZTL_SERIAL_SECTION_VIEW {
  std::string tag;
  std::string_view raw;
  uint32_t raw_crc = 0;  // CRC-32 of `raw`, from the section's checksum
};
// The sections of an image this program made (ZTL_SERIAL_WRITER::finish):
// every length is checked, payload checksums are taken as written. Raises
// ZTL_SERIAL_ERROR when the image is malformed.
std::vector<ZTL_SERIAL_SECTION_VIEW> ztl_serial_sections(std::string_view image);

// A file of `kind` and `schema` made of sections of other images: written as
// head, then the sections in order, then tail. `size` and `crc` are those of
// the whole file.
struct ZTL_SERIAL_ASSEMBLY {
  std::string head;
  std::vector<std::string_view> sections;
  std::string tail;
  uint64_t size = 0;
  uint32_t crc = 0;
};
ZTL_SERIAL_ASSEMBLY ztl_serial_assemble(std::string_view kind, uint32_t schema,
                                        const std::vector<ZTL_SERIAL_SECTION_VIEW>& sections);

// ------------------------------------------------------ files kept in pieces
//
// A file whose section payloads are kept as runs of pieces, each with its
// CRC-32 and 64-bit hash (ztl_hash64), so that a file written again after a
// few pieces changed works out its sections' checksums, its own and what a
// delta against an earlier file needs from the pieces' figures alone.

struct ZTL_SERIAL_PIECE {
  std::string_view bytes;
  uint32_t crc = 0;
  uint64_t hash = 0;
};
// A piece of `bytes` with its CRC-32 and hash worked out.
ZTL_SERIAL_PIECE ztl_serial_piece(std::string_view bytes);

struct ZTL_SERIAL_PIECEWISE_SECTION {
  std::string tag;
  std::vector<ZTL_SERIAL_PIECE> payload;  // in order
  // The payload's CRC-32 and length when the maker has worked them out
  // (`summed`); otherwise the assembly combines the pieces' figures.
  bool summed = false;
  uint32_t payload_crc = 0;
  uint64_t payload_length = 0;
};

// The file of `kind` and `schema` holding `sections`: its pieces in file
// order (the file header, each section's header then its payload's pieces,
// the end marker; the headers and the marker held by `own`), its size and
// its CRC-32. The bytes are those ZTL_SERIAL_WRITER writes for the same
// sections.
struct ZTL_SERIAL_PIECEWISE_FILE {
  std::vector<std::unique_ptr<std::string>> own;
  std::vector<ZTL_SERIAL_PIECE> pieces;
  uint64_t size = 0;
  uint32_t crc = 0;
  // The whole file in one string.
  std::string flat() const;
};
ZTL_SERIAL_PIECEWISE_FILE ztl_serial_assemble_pieces(std::string_view kind, uint32_t schema,
                                                     const std::vector<ZTL_SERIAL_PIECEWISE_SECTION>& sections);
