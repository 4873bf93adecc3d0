// ZTL_HASH_LITE: a pooled, chained hash table with a fixed growth rule.
//
// - Starts with ztl_hash_lite_get_next_prime(60) buckets (61).
// - After an insert, when the entry count exceeds (4 * buckets) / 5, the table
//   grows to ztl_hash_lite_50_percent_increase_size(buckets) buckets.
// - insert never replaces an existing entry.
// - Pointer keys hash as (address >> 3); the bucket is hash % buckets.
// - Entries live in one pool (a vector); erased entries go to a free list and
//   are reused first. New entries are put at the head of their bucket chain.
// - Iteration runs bucket by bucket, each chain from its head.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// Smallest prime >= n (the table of primes is the primes themselves); n <= 2
// gives 2. Values above the largest 32-bit prime give that prime.
unsigned ztl_hash_lite_get_next_prime(unsigned n);
// The bucket count that follows `buckets` when a table grows:
// the next prime at or above buckets + buckets / 2.
unsigned ztl_hash_lite_50_percent_increase_size(unsigned buckets);

template <class K, class ENABLE = void>
struct ZTL_HASH_LITE_HASH {
  size_t operator()(const K& k) const { return std::hash<K>{}(k); }
};
template <class T>
struct ZTL_HASH_LITE_HASH<T*> {
  size_t operator()(const T* p) const { return size_t(reinterpret_cast<std::uintptr_t>(p) >> 3); }
};
template <class K>
struct ZTL_HASH_LITE_HASH<K, std::enable_if_t<std::is_integral_v<K> || std::is_enum_v<K>>> {
  size_t operator()(K k) const { return size_t(k); }
};

struct ZTL_HASH_LITE_NO_VALUE {};

// Common table for the map and the set.
template <class K, class V, class HASH = ZTL_HASH_LITE_HASH<K>, class EQ = std::equal_to<K>>
class ZTL_HASH_LITE_TABLE {
public:
  static constexpr uint32_t NONE = UINT32_MAX;
  struct ENTRY {
    std::pair<K, V> kv;
    uint32_t next = NONE;
    bool used = false;
  };

  ZTL_HASH_LITE_TABLE() : m_buckets(ztl_hash_lite_get_next_prime(60), NONE) {}
  // A table sized for `expected` entries (tables made when a file is loaded):
  // it holds nothing, and inserting up to `expected` entries never grows it.
  explicit ZTL_HASH_LITE_TABLE(size_t expected)
      : m_buckets(ztl_hash_lite_get_next_prime(unsigned(std::max<size_t>(60, expected + expected / 4 + 1))), NONE)
  {
  }

  size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }
  size_t bucket_count() const { return m_buckets.size(); }

  template <bool IS_CONST>
  class ITER {
  public:
    using TABLE = std::conditional_t<IS_CONST, const ZTL_HASH_LITE_TABLE, ZTL_HASH_LITE_TABLE>;
    using value_type = std::pair<K, V>;
    using reference = std::conditional_t<IS_CONST, const value_type&, value_type&>;
    using pointer = std::conditional_t<IS_CONST, const value_type*, value_type*>;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;
    ITER() = default;
    ITER(TABLE* t, size_t bucket, uint32_t entry) : m_t(t), m_bucket(bucket), m_entry(entry) {}
    operator ITER<true>() const { return ITER<true>(m_t, m_bucket, m_entry); }
    reference operator*() const { return m_t->m_pool[m_entry].kv; }
    pointer operator->() const { return &m_t->m_pool[m_entry].kv; }
    ITER& operator++()
    {
      m_entry = m_t->m_pool[m_entry].next;
      if (m_entry == NONE) settle(m_bucket + 1);
      return *this;
    }
    ITER operator++(int)
    {
      ITER r = *this;
      ++*this;
      return r;
    }
    bool operator==(const ITER& o) const { return m_entry == o.m_entry; }
    void settle(size_t from)
    {
      for (m_bucket = from; m_bucket < m_t->m_buckets.size(); ++m_bucket)
        if (m_t->m_buckets[m_bucket] != NONE) {
          m_entry = m_t->m_buckets[m_bucket];
          return;
        }
      m_entry = NONE;
    }

  private:
    friend class ZTL_HASH_LITE_TABLE;
    TABLE* m_t = nullptr;
    size_t m_bucket = 0;
    uint32_t m_entry = NONE;
  };
  using iterator = ITER<false>;
  using const_iterator = ITER<true>;

  iterator begin()
  {
    iterator it(this, 0, NONE);
    it.settle(0);
    return it;
  }
  iterator end() { return iterator(this, m_buckets.size(), NONE); }
  const_iterator begin() const
  {
    const_iterator it(this, 0, NONE);
    it.settle(0);
    return it;
  }
  const_iterator end() const { return const_iterator(this, m_buckets.size(), NONE); }

  iterator find(const K& k)
  {
    size_t b = bucket_of(k);
    for (uint32_t e = m_buckets[b]; e != NONE; e = m_pool[e].next)
      if (m_eq(m_pool[e].kv.first, k)) return iterator(this, b, e);
    return end();
  }
  const_iterator find(const K& k) const { return const_cast<ZTL_HASH_LITE_TABLE*>(this)->find(k); }
  bool contains(const K& k) const { return find(k) != end(); }
  size_t count(const K& k) const { return contains(k) ? 1 : 0; }

  // Inserts unless the key is present; never replaces. Returns the entry and
  // whether it was inserted.
  template <class VV>
  std::pair<iterator, bool> insert_impl(const K& k, VV&& v)
  {
    iterator it = find(k);
    if (it != end()) return {it, false};
    uint32_t e;
    if (m_free != NONE) {
      e = m_free;
      m_free = m_pool[e].next;
      m_pool[e].kv = std::pair<K, V>(k, std::forward<VV>(v));
    } else {
      e = uint32_t(m_pool.size());
      m_pool.push_back(ENTRY{std::pair<K, V>(k, std::forward<VV>(v)), NONE, false});
    }
    size_t b = bucket_of(k);
    m_pool[e].used = true;
    m_pool[e].next = m_buckets[b];
    m_buckets[b] = e;
    ++m_count;
    if (m_count > (4 * m_buckets.size()) / 5) {
      rehash(ztl_hash_lite_50_percent_increase_size(unsigned(m_buckets.size())));
      return {find(k), true};
    }
    return {iterator(this, b, e), true};
  }

  size_t erase(const K& k)
  {
    size_t b = bucket_of(k);
    uint32_t* link = &m_buckets[b];
    while (*link != NONE) {
      uint32_t e = *link;
      if (m_eq(m_pool[e].kv.first, k)) {
        *link = m_pool[e].next;
        m_pool[e].used = false;
        m_pool[e].kv = std::pair<K, V>();
        m_pool[e].next = m_free;
        m_free = e;
        --m_count;
        return 1;
      }
      link = &m_pool[e].next;
    }
    return 0;
  }

  void clear()
  {
    m_pool.clear();
    m_free = NONE;
    m_count = 0;
    std::fill(m_buckets.begin(), m_buckets.end(), NONE);
  }

private:
  size_t bucket_of(const K& k) const { return m_hash(k) % m_buckets.size(); }
  void rehash(size_t n)
  {
    std::vector<uint32_t> old_heads;
    // Keep the relative chain order: walk the old table and head-insert.
    std::vector<uint32_t> order;
    order.reserve(m_count);
    for (uint32_t h : m_buckets)
      for (uint32_t e = h; e != NONE; e = m_pool[e].next) order.push_back(e);
    m_buckets.assign(n, NONE);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      size_t b = bucket_of(m_pool[*it].kv.first);
      m_pool[*it].next = m_buckets[b];
      m_buckets[b] = *it;
    }
  }

  std::vector<uint32_t> m_buckets;
  std::vector<ENTRY> m_pool;
  uint32_t m_free = NONE;
  size_t m_count = 0;
  [[no_unique_address]] HASH m_hash;
  [[no_unique_address]] EQ m_eq;
};

template <class K, class V, class HASH = ZTL_HASH_LITE_HASH<K>, class EQ = std::equal_to<K>>
class ZTL_HASH_LITE : public ZTL_HASH_LITE_TABLE<K, V, HASH, EQ> {
  using BASE = ZTL_HASH_LITE_TABLE<K, V, HASH, EQ>;

public:
  using BASE::BASE;
  std::pair<typename BASE::iterator, bool> insert(const K& k, const V& v) { return this->insert_impl(k, v); }
  std::pair<typename BASE::iterator, bool> insert(const std::pair<K, V>& kv) { return this->insert_impl(kv.first, kv.second); }
  // Inserts a default value when the key is absent.
  V& operator[](const K& k) { return this->insert_impl(k, V()).first->second; }
  // Null when absent.
  V* lookup(const K& k)
  {
    auto it = this->find(k);
    return it == this->end() ? nullptr : &it->second;
  }
  const V* lookup(const K& k) const
  {
    auto it = this->find(k);
    return it == this->end() ? nullptr : &it->second;
  }
};

template <class K, class HASH = ZTL_HASH_LITE_HASH<K>, class EQ = std::equal_to<K>>
class ZTL_HASH_LITE_SET : public ZTL_HASH_LITE_TABLE<K, ZTL_HASH_LITE_NO_VALUE, HASH, EQ> {
  using BASE = ZTL_HASH_LITE_TABLE<K, ZTL_HASH_LITE_NO_VALUE, HASH, EQ>;

public:
  using BASE::BASE;
  bool insert(const K& k) { return this->insert_impl(k, ZTL_HASH_LITE_NO_VALUE{}).second; }
};
