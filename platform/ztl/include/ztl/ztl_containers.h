// Small containers of the template library: small vector, dense hash, bit
// vector, owning opaque pointer, and the names of the TIE serialisation helpers.
#pragma once

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

template <class T, size_t N>
using ZTL_SMALL_VECTOR = boost::container::small_vector<T, N>;

namespace ZTL {

template <class K, class V, class H = boost::hash<K>, class E = std::equal_to<K>>
using DENSE_HASH = boost::unordered_flat_map<K, V, H, E>;
template <class K, class H = boost::hash<K>, class E = std::equal_to<K>>
using DENSE_HASH_SET = boost::unordered_flat_set<K, H, E>;

// An owning pointer with a custom deleter; may be empty.
template <class T>
using OPAQUE_PTR = std::unique_ptr<T, std::function<void(T*)>>;

template <class T>
OPAQUE_PTR<T> make_empty_opaque_ptr()
{
  return OPAQUE_PTR<T>(nullptr, [](T*) {});
}

// The TIE serialisation and its schema hash are the library's own code; the
// template library only hosts these names.
struct TIE_HASH {
  uint64_t operator()(const void* data, size_t size) const;
};
class TIE_DESERIALIZE_FAILURE : public std::exception {
public:
  const char* what() const noexcept override { return ""; }
};

}  // namespace ZTL

// A bit vector stored in 32-bit words, bit i in word i / 32.
class ZTL_BOOL_VECTOR {
public:
  ZTL_BOOL_VECTOR() = default;
  explicit ZTL_BOOL_VECTOR(size_t n, bool value = false) { resize(n, value); }

  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  void resize(size_t n, bool value = false);
  void clear()
  {
    m_words.clear();
    m_size = 0;
  }
  void push_back(bool v)
  {
    resize(m_size + 1);
    set(m_size - 1, v);
  }
  // Bits beyond the size read as false.
  bool test(size_t i) const { return i < m_size && ((m_words[i / 32] >> (i % 32)) & 1u); }
  bool operator[](size_t i) const { return test(i); }
  // Grows the vector when i is beyond the size.
  void set(size_t i, bool v = true);
  void reset(size_t i) { set(i, false); }
  size_t count() const;

  const std::vector<uint32_t>& words() const { return m_words; }
  // Rebuilds from words; bits of the last word beyond `nbits` are cleared.
  void assign_words(std::vector<uint32_t> words, size_t nbits);

  bool operator==(const ZTL_BOOL_VECTOR& o) const { return m_size == o.m_size && m_words == o.m_words; }
  // "0110...": bit 0 first.
  std::string to_string() const;

private:
  std::vector<uint32_t> m_words;
  size_t m_size = 0;
};
