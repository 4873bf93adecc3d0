// Traits: named, typed values that tools attach to netlist objects (nodes,
// input terms, output terms), kept in one process-wide table.
//
// A definition is made once per (object kind, name) with its value type and
// an optional default; an object either has its own value of a definition or
// reads the default (if any). Values are keyed by the object's address and are
// forgotten when the object is freed. The netlist snapshot stores every
// definition that has a default or a value on one of its objects, and the
// values of its objects, so a loaded design reads what the saved one did.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

class NLX_ATOM_NODE;
class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;

// The name of a trait; `category` groups traits of one tool.
struct PIV_TRAIT_NAME {
  std::string name;
  std::string category;
  explicit PIV_TRAIT_NAME(std::string n, std::string c = {}) : name(std::move(n)), category(std::move(c)) {}
};

namespace OWLT {

// Value types, as stored (0 .. 6).
enum TYPE_ENUM : int32_t {
  TYPE_FLAG = 0,
  TYPE_INT32 = 1,
  TYPE_INT64 = 2,
  TYPE_REAL32 = 3,
  TYPE_REAL64 = 4,
  TYPE_TEXT = 5,
  TYPE_BYTES = 6,
  TYPE_COUNT = 7,
};
// A value; the alternative index is its TYPE_ENUM.
using VALUE = std::variant<bool, int32_t, int64_t, float, double, std::string, std::vector<uint8_t>>;
template <int T>
using VALUE_OF = std::variant_alternative_t<size_t(T), VALUE>;

// What kind of netlist object a definition applies to.
enum class OBJECT_KIND : uint8_t { NODE = 0, ITERM = 1, OTERM = 2 };
inline constexpr int OBJECT_KIND_COUNT = 3;

namespace DETAIL {
class DEFINITION {
public:
  DEFINITION(OBJECT_KIND kind, TYPE_ENUM type, PIV_TRAIT_NAME name, std::optional<VALUE> default_value)
      : m_kind(kind), m_type(type), m_name(std::move(name)), m_default(std::move(default_value))
  {
  }
  TYPE_ENUM type() const { return m_type; }
  OBJECT_KIND kind() const { return m_kind; }
  const PIV_TRAIT_NAME& name() const { return m_name; }
  const std::optional<VALUE>& default_value() const { return m_default; }

private:
  friend class OWLT_TABLE_ACCESS;
  OBJECT_KIND m_kind;
  TYPE_ENUM m_type;
  PIV_TRAIT_NAME m_name;
  std::optional<VALUE> m_default;
};
}  // namespace DETAIL

// Hears the writes of a trait table (TRAIT_TABLE::add_listener).
class TRAIT_LISTENER {
public:
  virtual ~TRAIT_LISTENER() = default;
  // A definition was made.
  virtual void on_definition_made(const DETAIL::DEFINITION& def) = 0;
  // A value of `object` (of the definition's kind) was set or dropped; the
  // object is alive.
  virtual void on_value_written(const DETAIL::DEFINITION& def, const void* object) = 0;
  // `object`, which had values, is being freed: it must not be read.
  virtual void on_object_forgotten(const void* object) = 0;
};

class TRAIT_TABLE {
public:
  // The definition of (kind, name): made when new; the existing one when its
  // type is `type` (its default stays as it is); null when the name is
  // already defined for that kind with another type.
  const DETAIL::DEFINITION* find_or_create_definition(OBJECT_KIND kind, TYPE_ENUM type, const PIV_TRAIT_NAME& name,
                                                      std::optional<VALUE> default_value = std::nullopt);
  // Null when the kind has no trait of that name.
  const DETAIL::DEFINITION* find_definition(OBJECT_KIND kind, const std::string& name) const;
  // Every definition, in creation order.
  std::vector<const DETAIL::DEFINITION*> definitions() const;

  // The object's own value; null when it has none.
  template <int T>
  const VALUE_OF<T>* get_value_impl(const DETAIL::DEFINITION& def, const void* object) const
  {
    const VALUE* v = find_value(def, object);
    return v ? std::get_if<size_t(T)>(v) : nullptr;
  }
  // The definition's default; null when it has none.
  template <int T>
  const VALUE_OF<T>* default_value_impl(const DETAIL::DEFINITION& def) const
  {
    return def.default_value() ? std::get_if<size_t(T)>(&*def.default_value()) : nullptr;
  }
  const VALUE* find_value(const DETAIL::DEFINITION& def, const void* object) const;
  // Sets the object's value; false (nothing changed) when the value's type is
  // not the definition's.
  bool set_value(const DETAIL::DEFINITION& def, const void* object, VALUE value);
  // Drops the object's own value (it reads the default again).
  void reset_value(const DETAIL::DEFINITION& def, const void* object);
  // Drops every value of the object (called when it is freed).
  void forget_object(const void* object);
  // The object's own values, in the order they were first set.
  std::vector<std::pair<const DETAIL::DEFINITION*, const VALUE*>> values_of(const void* object) const;
  size_t value_count() const;

  // Listeners hear every write from their adding to their removal.
  void add_listener(TRAIT_LISTENER* listener);
  void remove_listener(TRAIT_LISTENER* listener);

private:
  std::vector<TRAIT_LISTENER*> m_listeners;
  std::vector<std::unique_ptr<DETAIL::DEFINITION>> m_definitions;
  boost::unordered_flat_map<std::string, const DETAIL::DEFINITION*> m_by_name[OBJECT_KIND_COUNT];
  boost::unordered_flat_map<const void*, std::vector<std::pair<const DETAIL::DEFINITION*, VALUE>>> m_values;
};

struct GLOBAL_TRAIT_TABLE_ACCESSOR {
  static TRAIT_TABLE& get();
};

template <class T>
struct OBJECT_KIND_OF;
template <>
struct OBJECT_KIND_OF<NLX_ATOM_NODE> : std::integral_constant<OBJECT_KIND, OBJECT_KIND::NODE> {};
template <>
struct OBJECT_KIND_OF<NLX_ATOM_ITERM> : std::integral_constant<OBJECT_KIND, OBJECT_KIND::ITERM> {};
template <>
struct OBJECT_KIND_OF<NLX_ATOM_OTERM> : std::integral_constant<OBJECT_KIND, OBJECT_KIND::OTERM> {};

// Trait access per object kind.
template <class T>
struct BASIC_ENABLE {
  static std::optional<const DETAIL::DEFINITION*> find_trait_definition(const PIV_TRAIT_NAME& name)
  {
    const DETAIL::DEFINITION* d = GLOBAL_TRAIT_TABLE_ACCESSOR::get().find_definition(OBJECT_KIND_OF<T>::value, name.name);
    if (!d) return std::nullopt;
    return d;
  }
};

}  // namespace OWLT
