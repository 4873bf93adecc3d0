// Streams that write plain or gzip files and read either transparently.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

enum ZTL_ZSTREAM_MODE { ZTL_ZSTREAM_READ = 1, ZTL_ZSTREAM_WRITE = 2 };

class ZTL_ZSTREAMBUF;

// Output: plain unless `compress` is true (gzip). `level` -1 is zlib's default.
class ZTL_ZOFSTREAM : public std::ostream {
public:
  ZTL_ZOFSTREAM();
  ZTL_ZOFSTREAM(const std::string& path, int mode = ZTL_ZSTREAM_WRITE, bool compress = false, int level = -1);
  ~ZTL_ZOFSTREAM() override;
  bool open(const std::string& path, int mode = ZTL_ZSTREAM_WRITE, bool compress = false, const char* key = nullptr,
            int buffer_kb = 16, int level = -1, bool flag = false);
  bool is_open() const;
  // Flushes and closes; false when a write or the close failed.
  bool close();
  const std::string& error() const { return m_error; }

private:
  std::unique_ptr<ZTL_ZSTREAMBUF> m_buf;
  std::string m_error;
};

// Input: reads plain files and gzip files (found by their magic bytes).
class ZTL_ZIFSTREAM : public std::istream {
public:
  ZTL_ZIFSTREAM();
  explicit ZTL_ZIFSTREAM(const std::string& path, int mode = ZTL_ZSTREAM_READ);
  ~ZTL_ZIFSTREAM() override;
  bool open(const std::string& path, int mode = ZTL_ZSTREAM_READ, const char* key = nullptr, int buffer_kb = 16);
  bool is_open() const;
  bool getline(std::string& line);
  bool close();
  // Whether the open file is gzip-compressed.
  bool is_compressed() const { return m_compressed; }
  const std::string& error() const { return m_error; }
  // Reads everything left; false on a read error (damaged gzip data).
  bool read_all(std::string& out);

private:
  std::unique_ptr<ZTL_ZSTREAMBUF> m_buf;
  std::string m_error;
  bool m_compressed = false;
};
