/*
 * Holds the working parts of several small containers: prime bucket counts for hash tables, a bit
 * vector packed into 32-bit words, a byte hash, and a two-way table between enum values and names.
 * The bit vector keeps the unused high bits of its last word at zero; count() and later growth
 * rely on that. The enum table fills its maps through add(), and its lookups answer unknown
 * entries with a fixed result instead of failing.
 */
#include "ztl/ztl_containers.h"
#include "ztl/ztl_enum.h"
#include "ztl/ztl_hash_lite.h"

#include <bit>
#include <limits>

namespace {

bool is_prime(uint64_t n)
{
  if (n < 2) return false;
  if (n % 2 == 0) return n == 2;
  for (uint64_t d = 3; d * d <= n; d += 2)
    if (n % d == 0) return false;
  return true;
}

constexpr unsigned LARGEST_U32_PRIME = 4294967291u;

}  // namespace

unsigned ztl_hash_lite_get_next_prime(unsigned n)
{
  if (n <= 2) return 2;
  // No larger prime fits in 32 bits. Searching on would reach 4294967311, which the cast below
  // would wrap to 15.
  if (n >= LARGEST_U32_PRIME) return LARGEST_U32_PRIME;
  uint64_t c = n;
  while (!is_prime(c)) ++c;
  return unsigned(c);
}

unsigned ztl_hash_lite_50_percent_increase_size(unsigned buckets)
{
  // Summed in 64 bits so that large counts don't wrap. For 11 buckets the target is 16 and the
  // result 17.
  uint64_t target = uint64_t(buckets) + buckets / 2;
  if (target >= LARGEST_U32_PRIME) return LARGEST_U32_PRIME;
  return ztl_hash_lite_get_next_prime(unsigned(target));
}

// ------------------------------------------------------------ ZTL_BOOL_VECTOR

void ZTL_BOOL_VECTOR::resize(size_t n, bool value)
{
  size_t old = m_size;
  m_words.resize((n + 31) / 32, 0);
  m_size = n;
  if (n < old) {
    // Clears the bits that were cut off, or a later growth would bring them back as set. For n =
    // 35 the last word keeps its low 3 bits (mask 7).
    if (n % 32) m_words.back() &= (1u << (n % 32)) - 1u;
  } else if (value) {
    for (size_t i = old; i < n; ++i) set(i, true);
  }
}

void ZTL_BOOL_VECTOR::set(size_t i, bool v)
{
  if (i >= m_size) resize(i + 1);
  if (v)
    m_words[i / 32] |= 1u << (i % 32);
  else
    m_words[i / 32] &= ~(1u << (i % 32));
}

size_t ZTL_BOOL_VECTOR::count() const
{
  size_t c = 0;
  for (uint32_t w : m_words) c += size_t(std::popcount(w));
  return c;
}

void ZTL_BOOL_VECTOR::assign_words(std::vector<uint32_t> words, size_t nbits)
{
  words.resize((nbits + 31) / 32, 0);
  if (nbits % 32) words.back() &= (1u << (nbits % 32)) - 1u;
  m_words = std::move(words);
  m_size = nbits;
}

std::string ZTL_BOOL_VECTOR::to_string() const
{
  std::string s(m_size, '0');
  for (size_t i = 0; i < m_size; ++i)
    if (test(i)) s[i] = '1';
  return s;
}

uint64_t ZTL::TIE_HASH::operator()(const void* data, size_t size) const
{
  // FNV-1a, 64 bits.
  uint64_t h = 1469598103934665603ull;
  auto p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

// -------------------------------------------------------- ZTL_ENUM_TRANSLATOR

ZTL_ENUM_TRANSLATOR::ZTL_ENUM_TRANSLATOR(std::string type_name,
                                         std::initializer_list<std::pair<int, const char*>> entries)
    : m_type_name(std::move(type_name))
{
  for (auto& [v, n] : entries) add(v, n);
}

void ZTL_ENUM_TRANSLATOR::add(int value, std::string_view name)
{
  m_ids.emplace(std::string(name), value);
  // A second name for a known value still works in get_id(), but get_name() keeps the first and
  // m_order lists the value once.
  if (m_names.emplace(value, std::string(name)).second) m_order.push_back(value);
}

int ZTL_ENUM_TRANSLATOR::get_id(std::string_view name) const
{
  auto it = m_ids.find(std::string(name));
  return it == m_ids.end() ? -1 : it->second;
}

const std::string& ZTL_ENUM_TRANSLATOR::get_name(int value) const
{
  static const std::string empty;
  auto it = m_names.find(value);
  return it == m_names.end() ? empty : it->second;
}

int ZTL_ENUM_TRANSLATOR::max_value() const
{
  int m = std::numeric_limits<int>::min();
  for (int v : m_order) m = std::max(m, v);
  return m_order.empty() ? -1 : m;
}

std::string ZTL_ENUM_BASE::to_string() const
{
  if (m_translator && m_translator->has_value(m_value)) return m_translator->get_name(m_value);
  return std::to_string(m_value);
}
