/*
 * Computes CRC-32 through zlib and MD5 with its own code. A long buffer is cut into runs that are
 * summed on several threads, and the run checksums are then joined in order by crc32_combine,
 * which needs only the checksums and the length of the second part. MD5 is a stream: update()
 * gathers bytes into 64-byte blocks for block(), and finish_hex() pads, prints the digest and puts
 * the object back to its starting state.
 */
#include "ztl/ztl_hashing.h"

#include <fmt/format.h>
#include <zlib.h>
#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// zlib takes the length as a uInt, which a size_t may exceed, so larger buffers go in steps of 1
// GiB, each going on from the checksum of the last.
uint32_t crc32_one_pass(const Bytef* p, size_t size, uint32_t crc)
{
  uLong c = crc;
  while (size > 0) {
    uInt n = size > (1u << 30) ? (1u << 30) : uInt(size);
    c = ::crc32(c, p, n);
    p += n;
    size -= n;
  }
  return uint32_t(c);
}

}  // namespace

uint32_t ZTL::crc32_bytes(const void* data, size_t size, uint32_t crc)
{
  return crc32_bytes_in_runs(data, size, crc, k_crc32_run_least_bytes);
}

uint32_t ZTL::crc32_bytes_in_runs(const void* data, size_t size, uint32_t crc, size_t run_least)
{
  auto p = static_cast<const Bytef*>(data);
  // With 10 bytes, run_least 3 and 8 hardware threads this gives min(4, 3, 8) = 3 runs of 3, 3 and
  // 4 bytes. hardware_concurrency() may return 0 when unknown; that, like a run_least of 0, ends
  // in the single pass below.
  const size_t runs =
      std::min<size_t>({4, run_least ? size / run_least : 1, size_t(std::thread::hardware_concurrency())});
  if (runs < 2) return crc32_one_pass(p, size, crc);
  // The runs after the first on threads of their own, each from a checksum
  // of 0; the first goes on from `crc`, and each next one is combined in.
  const size_t each = size / runs;
  // Sized before any thread starts, because the threads write to its elements by reference and it
  // must not reallocate. Each run has an element of its own, so no lock is needed.
  std::vector<uint32_t> of(runs, 0);
  std::vector<std::thread> threads;
  size_t alone = runs;  // the first run no thread could be started for
  for (size_t r = 1; r < runs; ++r) {
    const size_t length = r + 1 == runs ? size - r * each : each;
    try {
      threads.emplace_back([&of, p, r, each, length] { of[r] = crc32_one_pass(p + r * each, length, 0); });
    } catch (const std::system_error&) {
      // Runs from r on have no thread; the calling thread sums them after its own first run, so
      // the result is the same, only slower.
      alone = r;
      break;
    }
  }
  of[0] = crc32_one_pass(p, each, crc);
  for (size_t r = alone; r < runs; ++r) of[r] = crc32_one_pass(p + r * each, r + 1 == runs ? size - r * each : each, 0);
  // The joins must come before `of` is read, and before it goes out of scope.
  for (std::thread& t : threads) t.join();
  uint32_t c = of[0];
  for (size_t r = 1; r < runs; ++r) c = crc32_combine(c, of[r], r + 1 == runs ? size - r * each : each);
  return c;
}

// Gives the checksum of A followed by B without reading either. The order of the arguments
// matters, and size_b is the length of B alone.
uint32_t ZTL::crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t size_b)
{
  return uint32_t(::crc32_combine64(crc_a, crc_b, z_off64_t(size_b)));
}

// ---------------------------------------------------------------------- MD5

namespace {
constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr uint32_t S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                            14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
// c must lie in 1 to 31, since a shift by 32 is undefined; the values in S run from 4 to 23.
inline uint32_t rotl(uint32_t x, uint32_t c) { return (x << c) | (x >> (32 - c)); }
}  // namespace

ZTL_MD5::ZTL_MD5()
{
  m_state[0] = 0x67452301;
  m_state[1] = 0xefcdab89;
  m_state[2] = 0x98badcfe;
  m_state[3] = 0x10325476;
}

void ZTL_MD5::block(const uint8_t* p)
{
  uint32_t m[16];
  // Words are put together low byte first, as MD5 defines them, whatever the byte order of the
  // machine.
  for (int i = 0; i < 16; ++i)
    m[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 | uint32_t(p[4 * i + 3]) << 24;
  uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t f, g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each round visits all 16 words in another order: here i = 16 takes word 1 and i = 17 takes
      // word 6.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + K[i] + m[g], S[i]);
    a = t;
  }
  m_state[0] += a;
  m_state[1] += b;
  m_state[2] += c;
  m_state[3] += d;
}

void ZTL_MD5::update(const void* data, size_t size)
{
  auto p = static_cast<const uint8_t*>(data);
  m_bytes += size;
  // m_fill is below 64 between calls: 100 bytes into an empty buffer run one block and leave 36
  // waiting.
  while (size > 0) {
    size_t n = std::min(size, 64 - m_fill);
    std::memcpy(m_buffer + m_fill, p, n);
    m_fill += n;
    p += n;
    size -= n;
    if (m_fill == 64) {
      block(m_buffer);
      m_fill = 0;
    }
  }
}

std::string ZTL_MD5::finish_hex()
{
  // Taken before the padding, because update() counts the padding bytes in m_bytes too.
  uint64_t bits = m_bytes * 8;
  uint8_t pad = 0x80;
  // The padding ends at 56 so that the 8 length bytes complete a block. With 60 bytes waiting,
  // 0x80 and three zeros fill one block, and 56 zeros and the length make another.
  update(&pad, 1);
  uint8_t zero = 0;
  while (m_fill != 56) update(&zero, 1);
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (8 * i));
  update(len, 8);
  std::string out;
  for (uint32_t s : m_state)
    for (int i = 0; i < 4; ++i) out += fmt::format("{:02x}", (s >> (8 * i)) & 0xFF);
  *this = ZTL_MD5();
  return out;
}

std::string ZTL_MD5::hex_digest(std::string_view text)
{
  ZTL_MD5 m;
  m.update(text);
  return m.finish_hex();
}
