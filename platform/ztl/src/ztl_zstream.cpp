#include "ztl/ztl_zstream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <vector>
#include <zlib.h>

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
    int n = gzread(m_file, m_buf.data(), unsigned(m_buf.size()));
    if (n < 0) {
      int code = 0;
      const char* msg = gzerror(m_file, &code);
      fail(fmt::format("damaged compressed data ({})", msg ? msg : "read error"));
      return traits_type::eof();
    }
    if (n == 0) {
      // A gzip stream that ends before its trailer reads as an error.
      int code = 0;
      gzerror(m_file, &code);
      if (code != Z_OK && code != Z_STREAM_END) fail("truncated compressed data");
      return traits_type::eof();
    }
    setg(m_buf.data(), m_buf.data(), m_buf.data() + n);
    return traits_type::to_int_type(*gptr());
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
  if (FILE* raw = std::fopen(path.c_str(), "rb")) {
    unsigned char magic[2] = {0, 0};
    size_t n = std::fread(magic, 1, 2, raw);
    std::fclose(raw);
    m_compressed = n == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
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
  char chunk[65536];
  while (true) {
    read(chunk, sizeof chunk);
    std::streamsize n = gcount();
    text.append(chunk, size_t(n));
    if (n < std::streamsize(sizeof chunk)) break;
  }
  if (m_buf->failed()) {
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
