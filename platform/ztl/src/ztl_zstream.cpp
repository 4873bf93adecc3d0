#include "ztl/ztl_zstream.h"

#include <fmt/format.h>
#include <zlib.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

// A stream buffer over a zlib file handle (which reads plain files too).
class ZTL_ZSTREAMBUF : public std::streambuf {
public:
  ZTL_ZSTREAMBUF(gzFile f, bool writing, size_t buffer) : m_file(f), m_writing(writing), m_buf(buffer)
  {
    if (writing)
      setp(m_buf.data(), m_buf.data() + m_buf.size());
    else
      setg(m_buf.data(), m_buf.data(), m_buf.data());
  }
  ~ZTL_ZSTREAMBUF() override { close(); }

  bool is_open() const { return m_file != nullptr; }
  bool failed() const { return m_failed; }
  const std::string& error() const { return m_error; }

  bool close()
  {
    if (!m_file) return !m_failed;
    if (m_writing) flush_out();
    int rc = gzclose(m_file);
    m_file = nullptr;
    if (rc != Z_OK && rc != Z_BUF_ERROR) fail("closing failed");
    return !m_failed;
  }

protected:
  int_type overflow(int_type ch) override
  {
    if (!m_file || !m_writing || !flush_out()) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }
  int sync() override { return (m_writing && m_file) ? (flush_out() ? 0 : -1) : 0; }
  int_type underflow() override
  {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!m_file || m_writing) return traits_type::eof();
    const size_t n = read_some(m_buf.data(), m_buf.size());
    if (n == 0) return traits_type::eof();
    setg(m_buf.data(), m_buf.data(), m_buf.data() + n);
    return traits_type::to_int_type(*gptr());
  }

public:
  // The content's size as the file tells it: a hint for read_rest.
  void expect(size_t bytes) { m_expected = bytes; }
  // Appends everything not read yet to `out`: what the buffer holds, then
  // the rest of the file read straight into the string, which grows once
  // when the size expected is right. False on a read error.
  bool read_rest(std::string& out)
  {
    if (!m_file || m_writing) return false;
    out.append(gptr(), egptr());
    setg(m_buf.data(), m_buf.data(), m_buf.data());
    size_t used = out.size();
    // One byte more than expected, so the end is seen without growing.
    out.resize(used + std::max<size_t>(m_expected, m_buf.size()) + 1);
    while (true) {
      if (used == out.size()) out.resize(2 * out.size());
      const size_t n = read_some(out.data() + used, std::min<size_t>(out.size() - used, 1u << 30));
      if (n == 0) break;
      used += n;
    }
    out.resize(used);
    return !m_failed;
  }

private:
  // Reads up to `size` bytes into `at`; 0 at the end or on an error (said).
  size_t read_some(char* at, size_t size)
  {
    const int n = gzread(m_file, at, unsigned(size));
    if (n < 0) {
      int code = 0;
      const char* msg = gzerror(m_file, &code);
      fail(fmt::format("damaged compressed data ({})", msg ? msg : "read error"));
      return 0;
    }
    if (n == 0) {
      // A gzip stream that ends before its trailer reads as an error.
      int code = 0;
      gzerror(m_file, &code);
      if (code != Z_OK && code != Z_STREAM_END) fail("truncated compressed data");
    }
    return size_t(n);
  }

private:
  bool flush_out()
  {
    std::ptrdiff_t n = pptr() - pbase();
    if (n > 0) {
      if (gzwrite(m_file, pbase(), unsigned(n)) != int(n)) {
        fail("write failed");
        return false;
      }
    }
    setp(m_buf.data(), m_buf.data() + m_buf.size());
    return true;
  }
  void fail(std::string what)
  {
    if (!m_failed) m_error = std::move(what);
    m_failed = true;
  }

  gzFile m_file;
  bool m_writing;
  std::vector<char> m_buf;
  bool m_failed = false;
  std::string m_error;
  size_t m_expected = 0;
};

// ------------------------------------------------------------------ output

ZTL_ZOFSTREAM::ZTL_ZOFSTREAM() : std::ostream(nullptr) {}
ZTL_ZOFSTREAM::ZTL_ZOFSTREAM(const std::string& path, int mode, bool compress, int level) : std::ostream(nullptr)
{
  open(path, mode, compress, nullptr, 16, level, false);
}
ZTL_ZOFSTREAM::~ZTL_ZOFSTREAM() { close(); }

bool ZTL_ZOFSTREAM::open(const std::string& path, int mode, bool compress, const char* /*key*/, int buffer_kb,
                         int level, bool /*flag*/)
{
  close();
  m_error.clear();
  if (mode != ZTL_ZSTREAM_WRITE) {
    m_error = fmt::format("cannot open '{}': an output stream needs the write mode", path);
    setstate(std::ios::failbit);
    return false;
  }
  std::string gzmode = compress ? (level >= 0 && level <= 9 ? fmt::format("wb{}", level) : "wb") : "wbT";
  gzFile f = gzopen(path.c_str(), gzmode.c_str());
  if (!f) {
    m_error = fmt::format("cannot open '{}' for writing: {}", path, std::strerror(errno));
    setstate(std::ios::failbit);
    return false;
  }
  m_buf = std::make_unique<ZTL_ZSTREAMBUF>(f, true, size_t(std::max(1, buffer_kb)) * 1024);
  rdbuf(m_buf.get());
  clear();
  return true;
}

bool ZTL_ZOFSTREAM::is_open() const { return m_buf && m_buf->is_open(); }

bool ZTL_ZOFSTREAM::close()
{
  if (!m_buf) return m_error.empty();
  flush();
  bool ok = m_buf->close() && !bad();
  if (!ok && m_error.empty()) m_error = m_buf->error().empty() ? "write failed" : m_buf->error();
  rdbuf(nullptr);
  m_buf.reset();
  return ok;
}

// ------------------------------------------------------------------- input

ZTL_ZIFSTREAM::ZTL_ZIFSTREAM() : std::istream(nullptr) {}
ZTL_ZIFSTREAM::ZTL_ZIFSTREAM(const std::string& path, int mode) : std::istream(nullptr) { open(path, mode); }
ZTL_ZIFSTREAM::~ZTL_ZIFSTREAM() { close(); }

bool ZTL_ZIFSTREAM::open(const std::string& path, int mode, const char* /*key*/, int buffer_kb)
{
  close();
  m_error.clear();
  if (mode != ZTL_ZSTREAM_READ) {
    m_error = fmt::format("cannot open '{}': an input stream needs the read mode", path);
    setstate(std::ios::failbit);
    return false;
  }
  // Sniff the gzip magic bytes ourselves so callers can tell.
  m_compressed = false;
  size_t expected = 0;
  if (FILE* raw = std::fopen(path.c_str(), "rb")) {
    unsigned char magic[2] = {0, 0};
    size_t n = std::fread(magic, 1, 2, raw);
    m_compressed = n == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
    // The size of the content, a hint for read_all: the file's, or the one
    // a gzip file's trailer gives (modulo 4 GiB; a damaged file's trailer
    // may say anything, so no more than 16 times the file).
    if (std::fseek(raw, 0, SEEK_END) == 0) {
      const size_t size = size_t(std::max(0L, std::ftell(raw)));
      expected = size;
      unsigned char tail[4];
      if (m_compressed && std::fseek(raw, -4, SEEK_END) == 0 && std::fread(tail, 1, 4, raw) == 4)
        expected =
            std::min(16 * size, size_t(tail[0]) | size_t(tail[1]) << 8 | size_t(tail[2]) << 16 | size_t(tail[3]) << 24);
    }
    std::fclose(raw);
  } else {
    m_error = fmt::format("cannot open '{}' for reading: {}", path, std::strerror(errno));
    setstate(std::ios::failbit);
    return false;
  }
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) {
    m_error = fmt::format("cannot open '{}' for reading: {}", path, std::strerror(errno));
    setstate(std::ios::failbit);
    return false;
  }
  m_buf = std::make_unique<ZTL_ZSTREAMBUF>(f, false, size_t(std::max(1, buffer_kb)) * 1024);
  m_buf->expect(expected);
  rdbuf(m_buf.get());
  clear();
  return true;
}

bool ZTL_ZIFSTREAM::is_open() const { return m_buf && m_buf->is_open(); }

bool ZTL_ZIFSTREAM::getline(std::string& line)
{
  if (!is_open()) return false;
  return bool(std::getline(static_cast<std::istream&>(*this), line));
}

bool ZTL_ZIFSTREAM::read_all(std::string& text)
{
  text.clear();
  if (!is_open()) return false;
  if (!m_buf->read_rest(text)) {
    m_error = m_buf->error();
    return false;
  }
  return true;
}

bool ZTL_ZIFSTREAM::close()
{
  if (!m_buf) return true;
  bool ok = m_buf->close();
  rdbuf(nullptr);
  m_buf.reset();
  return ok;
}
