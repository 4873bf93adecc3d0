// TIE: the binary serialisation of typed values. A value is written as its
// bytes in a layout that follows from its type alone (little-endian numbers,
// u64 counts before sequences, a presence byte before an optional, an index
// byte before a variant's alternative, records field by field); a writer can
// put the 8-byte hash of the type's schema tree in front.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <type_traits>
#include <string>
#include <vector>

#include "ztl/ztl_containers.h"  // ZTL::TIE_DESERIALIZE_FAILURE, raised by the readers

// Schema node kinds.
enum TIE_KIND : int32_t {
  TIE_SEQUENCE = 0,
  TIE_RECORD = 1,
  TIE_VARIANT = 2,
  TIE_OPTIONAL = 3,
  TIE_BOOL = 4,
  TIE_SIGNED = 5,
  TIE_UNSIGNED = 6,
  TIE_FLOAT = 7,
};

struct TIE_SCHEMA_NODE {
  int32_t kind = 0;
  int32_t size = 0;
  std::vector<TIE_SCHEMA_NODE> children;
};

uint64_t tie_schema_hash(const TIE_SCHEMA_NODE& node);

// Schema builders.
TIE_SCHEMA_NODE tie_int(int32_t bytes, bool is_signed = true);
TIE_SCHEMA_NODE tie_string();
TIE_SCHEMA_NODE tie_node(int32_t kind, std::vector<TIE_SCHEMA_NODE> children);

// Appends little-endian bytes to a byte string.
class TIE_WRITER {
public:
  explicit TIE_WRITER(std::string& out) : m_out(out) {}
  template <class I>
  void integer(I v)
  {
    using U = std::make_unsigned_t<I>;
    U u = U(v);
    for (size_t i = 0; i < sizeof(I); ++i) m_out.push_back(char(uint8_t(u >> (8 * i))));
  }
  void boolean(bool b) { m_out.push_back(b ? '\1' : '\0'); }
  void count(uint64_t n) { integer<uint64_t>(n); }
  void string(const std::string& s)
  {
    count(s.size());
    m_out += s;
  }

private:
  std::string& m_out;
};

// Reads from a byte range; every read past the end throws
// ZTL::TIE_DESERIALIZE_FAILURE.
class TIE_READER {
public:
  TIE_READER(const char* begin, const char* end) : m_p(begin), m_end(end) {}
  template <class I>
  I integer()
  {
    using U = std::make_unsigned_t<I>;
    if (size_t(m_end - m_p) < sizeof(I)) throw ZTL::TIE_DESERIALIZE_FAILURE();
    U u = 0;
    for (size_t i = 0; i < sizeof(I); ++i) u |= U(U(uint8_t(m_p[i])) << (8 * i));
    m_p += sizeof(I);
    return I(u);
  }
  bool boolean() { return integer<uint8_t>() != 0; }
  uint64_t count() { return integer<uint64_t>(); }
  // A count of elements of at least `min_bytes` each; a count that the rest
  // of the input cannot hold is a premature end.
  uint64_t count_of(size_t min_bytes)
  {
    const uint64_t n = count();
    if (min_bytes > 0 && n > uint64_t(m_end - m_p) / min_bytes) throw ZTL::TIE_DESERIALIZE_FAILURE();
    return n;
  }
  std::string string()
  {
    const uint64_t n = count_of(1);
    std::string s(m_p, size_t(n));
    m_p += n;
    return s;
  }
  bool at_end() const { return m_p == m_end; }

private:
  const char* m_p;
  const char* m_end;
};
