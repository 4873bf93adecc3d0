// Enum <-> name tables.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

// A two-way table between enum values and their names. Names are matched
// exactly; unknown names give -1 and unknown values the empty text.
class ZTL_ENUM_TRANSLATOR {
public:
  ZTL_ENUM_TRANSLATOR() = default;
  ZTL_ENUM_TRANSLATOR(std::string type_name, std::initializer_list<std::pair<int, const char*>> entries);

  const std::string& type_name() const { return m_type_name; }
  // Adds a pair; the first name given for a value is its name, later ones are aliases.
  void add(int value, std::string_view name);
  int get_id(std::string_view name) const;
  const std::string& get_name(int value) const;
  bool has_value(int value) const { return m_names.contains(value); }
  // Values in the order they were added.
  const std::vector<int>& values() const { return m_order; }
  int max_value() const;

private:
  std::string m_type_name;
  boost::unordered_flat_map<std::string, int> m_ids;
  boost::unordered_flat_map<int, std::string> m_names;
  std::vector<int> m_order;
};

// ztl_get_translator<E>() is specialised next to each enum that has names
// (ZTL_DEFINE_ENUM_TRANSLATOR in one source file).
template <class E>
const ZTL_ENUM_TRANSLATOR& ztl_get_translator();

#define ZTL_DEFINE_ENUM_TRANSLATOR(E, ...)                        \
  template <>                                                     \
  const ZTL_ENUM_TRANSLATOR& ztl_get_translator<E>()              \
  {                                                               \
    static const ZTL_ENUM_TRANSLATOR t(#E, {__VA_ARGS__});        \
    return t;                                                     \
  }

// An enum value with its translator, as handed to generic parameter readers.
class ZTL_ENUM_BASE {
public:
  ZTL_ENUM_BASE() = default;
  ZTL_ENUM_BASE(const ZTL_ENUM_TRANSLATOR* t, int value) : m_translator(t), m_value(value) {}
  int get_int_value() const { return m_value; }
  void set_int_value(int v) { m_value = v; }
  const ZTL_ENUM_TRANSLATOR* translator() const { return m_translator; }
  // The value's name, or its number when it has none.
  std::string to_string() const;
  bool operator==(const ZTL_ENUM_BASE& o) const { return m_value == o.m_value; }

private:
  const ZTL_ENUM_TRANSLATOR* m_translator = nullptr;
  int m_value = -1;
};
