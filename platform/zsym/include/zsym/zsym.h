// Symbols: names interned once per process, each in a namespace.
//
// A symbol is a handle on an interned (namespace, name) pair: two symbols are
// equal exactly when they name the same pair, and a symbol stays valid (its
// text too) for the life of the process. The null symbol names nothing.
//
// Namespaces are symbols themselves: they live in the root namespace (their
// own namespace is the null symbol). The namespaces the suite refers to by
// number are made on first use with their fixed names; a namespace made by
// name that is one of them gets its number.
//
// A typed symbol (ZSYM_TYPED<N>) is a symbol known to belong to namespace N.
// Turning a symbol into one checks that: a symbol of another namespace is a
// broken invariant of the caller, reported as the internal error
// "Symbol <full name> does not belong to namespace <name>" under the caller's
// tag. The expected namespace symbol of each N is made once per process.
//
// Every operation is thread-safe; lookups of existing symbols take a shared
// lock only.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

// Numbers of the namespaces the suite names by number.
enum ZSYM_NAMESPACE_ENUM : int {
  ZSYM_NS_ATTRIBUTE = 1,    // block-configuration attributes and their values ("EVX")
  ZSYM_NS_METADATA = 4,     // atom metadata keys and values
  ZSYM_NS_PARAMETER = 7,    // atom parameters
  ZSYM_NS_INPUT_PORT = 8,   // input port types of the netlist
  ZSYM_NS_OUTPUT_PORT = 9,  // output port types of the netlist
  ZSYM_NS_ATOM_TYPE = 10,   // atom types
  ZSYM_NS_DEV_ELEMENT = 12, // device element kinds ("LAB", "H4", "SCLKMUX_RE")
  ZSYM_NS_ENUM_VALUE = 14,  // values of enumerated parameters
};

// The name of a numbered namespace; null for a number that names none.
const char* zsym_get_debug_string(int ns_number);

struct ZSYM_ENTRY;

class ZSYM {
public:
  ZSYM() = default;

  // The namespace symbol of that name (made when new).
  static ZSYM use_namespace(std::string_view name);
  // The namespace of that number; the null symbol for a number that names none.
  static ZSYM get_namespace_symbol(int ns_number);
  // The symbol of `name` in the namespace (made when new). The namespace
  // must be a namespace symbol (internal error otherwise).
  static ZSYM use(ZSYM name_space, std::string_view name);
  static ZSYM use(int ns_number, std::string_view name);
  // The symbol when it exists; null otherwise (nothing is made).
  static ZSYM find(ZSYM name_space, std::string_view name);
  static ZSYM find(int ns_number, std::string_view name);
  // The symbol of an id (id()); null for 0 and for ids never handed out.
  static ZSYM from_id(uint32_t id);

  bool is_null() const { return m_entry == nullptr; }
  explicit operator bool() const { return m_entry != nullptr; }
  // Dense id, 1 and up; 0 for the null symbol.
  uint32_t id() const;
  // The symbol's namespace; null for the null symbol and for namespaces.
  ZSYM get_namespace() const;
  bool is_namespace() const;
  // The number of a numbered namespace symbol; -1 otherwise.
  int get_namespace_number() const;
  // The name; "" for the null symbol.
  const char* cname() const;
  std::string name() const { return cname(); }
  // "<namespace>::<name>"; a namespace's own name; "(null)" for the null symbol.
  std::string get_full_name() const;

  bool operator==(const ZSYM& o) const = default;
  auto operator<=>(const ZSYM& o) const { return id() <=> o.id(); }

private:
  explicit ZSYM(const ZSYM_ENTRY* e) : m_entry(e) {}
  friend struct ZSYM_TABLE;
  const ZSYM_ENTRY* m_entry = nullptr;
};

template <>
struct std::hash<ZSYM> {
  size_t operator()(const ZSYM& s) const { return std::hash<uint32_t>()(s.id()); }
};

// Reports that `symbol` is not of namespace `expected` as an internal error
// under `tag` at (file, line); never returns.
[[noreturn]] void zsym_raise_namespace_error(ZSYM symbol, ZSYM expected, const char* tag, const char* file, int line);

// A symbol of namespace N (or the null symbol).
template <int N>
class ZSYM_TYPED {
public:
  ZSYM_TYPED() = default;
  // The typed symbol of `symbol`: the null symbol gives the null typed
  // symbol; a symbol of another namespace is an internal error under `tag`.
  static ZSYM_TYPED from(ZSYM symbol, const char* tag)
  {
    if (symbol.is_null()) return {};
    if (symbol.get_namespace() != expected_namespace())
      zsym_raise_namespace_error(symbol, expected_namespace(), tag, __FILE__, __LINE__);
    return ZSYM_TYPED(symbol);
  }
  // The namespace symbol of N, made once per process.
  static ZSYM expected_namespace()
  {
    static const ZSYM ns = ZSYM::get_namespace_symbol(N);
    return ns;
  }
  ZSYM symbol() const { return m_symbol; }
  bool is_null() const { return m_symbol.is_null(); }
  const char* cname() const { return m_symbol.cname(); }
  std::string get_full_name() const { return m_symbol.get_full_name(); }
  bool operator==(const ZSYM_TYPED&) const = default;

private:
  explicit ZSYM_TYPED(ZSYM s) : m_symbol(s) {}
  ZSYM m_symbol;
};
