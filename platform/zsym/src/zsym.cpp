// The symbol table: one process-wide table of interned (namespace, name)
// pairs, guarded by a shared mutex.
#include "zsym/zsym.h"

#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <fmt/printf.h>

#include "msg/msg.h"

// Interns (namespace, name) pairs in one process-wide table and hands out symbols that are
// pointers to its entries. The use functions go through intern, which adds a missing pair, while
// the find functions go through lookup and add nothing. Namespaces are entries as well, with a
// null namespace pointer and 0 as the namespace id in their key. An entry is filled in under the
// exclusive lock and not changed afterwards, so a symbol can read its id and name without locking.
struct ZSYM_ENTRY {
  uint32_t id = 0;
  const ZSYM_ENTRY* name_space = nullptr;  // null for a namespace
  int number = -1;                         // numbered namespaces only
  std::string name;
};

namespace {

struct NUMBERED {
  int number;
  const char* name;
};
// Searched in both directions, number to name and name to number, with the first match winning;
// numbers and names must therefore each stay unique.
constexpr NUMBERED k_numbered[] = {
    {ZSYM_NS_ATTRIBUTE, "EVX"},          {ZSYM_NS_METADATA, "ATOM_METADATA"},
    {ZSYM_NS_PARAMETER, "ATOM_PARAMETER"}, {ZSYM_NS_INPUT_PORT, "DB_INPUT_PORT_TYPE"},
    {ZSYM_NS_OUTPUT_PORT, "DB_OUTPUT_PORT_TYPE"}, {ZSYM_NS_ATOM_TYPE, "ATOM_TYPE"},
    {ZSYM_NS_DEV_ELEMENT, "DEV_ELEMENT"}, {ZSYM_NS_ENUM_VALUE, "ENUM_DATA_VALUE"},
};

int number_of_namespace_name(std::string_view name)
{
  for (const NUMBERED& n : k_numbered)
    if (name == n.name) return n.number;
  return -1;
}

// Real ids start at 1, so namespace id 0 keeps the names of namespaces apart from equal names
// inside a namespace.
struct KEY {
  uint32_t name_space;
  std::string name;
  bool operator==(const KEY&) const = default;
};
struct KEY_HASH {
  // Adding the namespace id gives the same name different hash values in different namespaces.
  size_t operator()(const KEY& k) const { return std::hash<std::string>()(k.name) * 31u + k.name_space; }
};
}  // namespace

struct ZSYM_TABLE {
  std::shared_mutex mutex;
  std::deque<ZSYM_ENTRY> entries;  // id - 1 -> entry; addresses never move
  std::unordered_map<KEY, const ZSYM_ENTRY*, KEY_HASH> index;

  static ZSYM_TABLE& get()
  {
    // Never destroyed: symbols may be used by statics destroyed after it.
    static ZSYM_TABLE* table = new ZSYM_TABLE;
    return *table;
  }

  // Takes the shared lock itself, so it must not be called by a thread that already holds the
  // mutex.
  const ZSYM_ENTRY* lookup(uint32_t ns, std::string_view name)
  {
    std::shared_lock lock(mutex);
    auto it = index.find(KEY{ns, std::string(name)});
    return it == index.end() ? nullptr : it->second;
  }

  const ZSYM_ENTRY* intern(const ZSYM_ENTRY* ns, std::string_view name)
  {
    const uint32_t ns_id = ns ? ns->id : 0;
    if (const ZSYM_ENTRY* e = lookup(ns_id, name)) return e;
    std::unique_lock lock(mutex);
    KEY key{ns_id, std::string(name)};
    // Searches again under the exclusive lock: another thread may have added the pair after lookup
    // released its shared lock, and a second entry would break equality by pointer.
    auto it = index.find(key);
    if (it != index.end()) return it->second;
    ZSYM_ENTRY& e = entries.emplace_back();
    // The size after the append is the id, so the first entry gets 1 and from_id finds it at index
    // 0.
    e.id = uint32_t(entries.size());
    e.name_space = ns;
    // Copied before the key is moved into the index below.
    e.name = key.name;
    if (!ns) e.number = number_of_namespace_name(name);
    index.emplace(std::move(key), &e);
    return &e;
  }

  static ZSYM make(const ZSYM_ENTRY* e) { return ZSYM(e); }
  static const ZSYM_ENTRY* entry(ZSYM s) { return s.m_entry; }
};

const char* zsym_get_debug_string(int ns_number)
{
  for (const NUMBERED& n : k_numbered)
    if (n.number == ns_number) return n.name;
  return nullptr;
}

ZSYM ZSYM::use_namespace(std::string_view name) { return ZSYM(ZSYM_TABLE::get().intern(nullptr, name)); }

ZSYM ZSYM::get_namespace_symbol(int ns_number)
{
  const char* name = zsym_get_debug_string(ns_number);
  return name ? use_namespace(name) : ZSYM();
}

ZSYM ZSYM::use(ZSYM name_space, std::string_view name)
{
  // Without this check a null namespace would reach intern as a null pointer and create a
  // namespace called name.
  if (!name_space.is_namespace()) MSG_INTERNAL_ERROR::report("name_space.is_namespace()", "ZSYM", __FILE__, __LINE__);
  return ZSYM(ZSYM_TABLE::get().intern(name_space.m_entry, name));
}

ZSYM ZSYM::use(int ns_number, std::string_view name)
{
  const ZSYM ns = get_namespace_symbol(ns_number);
  if (ns.is_null()) MSG_INTERNAL_ERROR::report("zsym_get_debug_string(ns_number)", "ZSYM", __FILE__, __LINE__);
  return use(ns, name);
}

ZSYM ZSYM::find(ZSYM name_space, std::string_view name)
{
  // A null symbol has id 0, which would otherwise search among the namespaces themselves.
  if (!name_space.is_namespace()) return {};
  return ZSYM(ZSYM_TABLE::get().lookup(name_space.id(), name));
}

ZSYM ZSYM::find(int ns_number, std::string_view name)
{
  const char* ns_name = zsym_get_debug_string(ns_number);
  if (!ns_name) return {};
  // Looks the namespace up by name instead of calling get_namespace_symbol, which would create it;
  // a mere query leaves the table unchanged.
  const ZSYM_ENTRY* ns = ZSYM_TABLE::get().lookup(0, ns_name);
  return ns ? ZSYM(ZSYM_TABLE::get().lookup(ns->id, name)) : ZSYM();
}

ZSYM ZSYM::from_id(uint32_t id)
{
  ZSYM_TABLE& t = ZSYM_TABLE::get();
  // The lock guards the deque against growth by intern during the size check and the indexing; the
  // entry's address stays good after it is released.
  std::shared_lock lock(t.mutex);
  return id == 0 || id > t.entries.size() ? ZSYM() : ZSYM(&t.entries[id - 1]);
}

uint32_t ZSYM::id() const { return m_entry ? m_entry->id : 0; }

ZSYM ZSYM::get_namespace() const { return m_entry ? ZSYM(m_entry->name_space) : ZSYM(); }

bool ZSYM::is_namespace() const { return m_entry && !m_entry->name_space; }

int ZSYM::get_namespace_number() const { return is_namespace() ? m_entry->number : -1; }

const char* ZSYM::cname() const { return m_entry ? m_entry->name.c_str() : ""; }

std::string ZSYM::get_full_name() const
{
  if (!m_entry) return "(null)";
  if (!m_entry->name_space) return m_entry->name;
  return m_entry->name_space->name + "::" + m_entry->name;
}

void zsym_raise_namespace_error(ZSYM symbol, ZSYM expected, const char* tag, const char* file, int line)
{
  const std::string full = symbol.get_full_name();
  std::string text;
  // If formatting throws, the fixed text below still lets the error be reported under the caller's
  // tag.
  try {
    text = fmt::sprintf("Symbol %s does not belong to namespace %s", full.c_str(), expected.cname());
  } catch (...) {
    text = "Symbol does not belong to namespace";
  }
  MSG_INTERNAL_ERROR::report(text.c_str(), tag, file, line);
}
