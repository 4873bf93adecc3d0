// Digests: CRC-32 (IEEE 802.3), MD5, and the compile-time type descriptors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ZTL {

namespace DETAIL {
constexpr std::array<uint32_t, 256> make_crc_table()
{
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    t[i] = c;
  }
  return t;
}
inline constexpr std::array<uint32_t, 256> CRC_TABLE = make_crc_table();
}  // namespace DETAIL

// CRC-32, reflected, initial value all ones, final complement. `crc` chains
// calls: crc32(b, crc32(a)) == crc32(a + b).
constexpr uint32_t crc32(std::string_view data, uint32_t crc = 0)
{
  uint32_t c = ~crc;
  for (char ch : data) c = DETAIL::CRC_TABLE[(c ^ uint8_t(ch)) & 0xFFu] ^ (c >> 8);
  return ~c;
}
// Fast form for large buffers: from twice k_crc32_run_least_bytes on, in
// runs (at most 4) side by side on threads of their own, their checksums
// combined; the same value as one pass.
inline constexpr size_t k_crc32_run_least_bytes = size_t(4) << 20;
uint32_t crc32_bytes(const void* data, size_t size, uint32_t crc = 0);
// The same in runs of at least `run_least` bytes (0: one pass).
uint32_t crc32_bytes_in_runs(const void* data, size_t size, uint32_t crc, size_t run_least);
// The CRC-32 of a + b from crc32(a), crc32(b) and the length of b, without
// reading the bytes.
uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t size_b);

namespace CTTI {

struct TYPE_INFO {
  const char* name;
  uint32_t length;
  uint32_t crc;
};

constexpr TYPE_INFO make_type_info(const char* name)
{
  uint32_t n = 0;
  while (name[n] != '\0') ++n;
  return TYPE_INFO{name, n, crc32(std::string_view(name, n))};
}

// Specialise NAME<T> with `static constexpr const char* value`; type_info<T>()
// then returns the same descriptor object on every call.
template <class T>
struct NAME;

template <class T>
const TYPE_INFO& type_info()
{
  static constexpr TYPE_INFO info = make_type_info(NAME<T>::value);
  return info;
}

}  // namespace CTTI
}  // namespace ZTL

// MD5 of a byte sequence.
class ZTL_MD5 {
public:
  ZTL_MD5();
  void update(const void* data, size_t size);
  void update(std::string_view text) { update(text.data(), text.size()); }
  // 32 lower-case hex digits; ends the digest (further updates start anew).
  std::string finish_hex();
  static std::string hex_digest(std::string_view text);

private:
  void block(const uint8_t* p);
  uint32_t m_state[4];
  uint64_t m_bytes = 0;
  uint8_t m_buffer[64];
  size_t m_fill = 0;
};
