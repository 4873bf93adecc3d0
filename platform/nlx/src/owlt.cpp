/*
 * Keeps typed, named traits and the values that individual objects carry for them, keyed by object
 * address. A definition is made once per object kind and name, belongs to the table, and is from
 * then on recognised by its address, so callers pass back the definition they were given rather
 * than a name. Values are checked against the definition's type before they are stored. Registered
 * listeners hear of new definitions, of value changes and of objects whose values are dropped.
 */
#include "nlx/owlt.h"

#include <algorithm>

namespace OWLT {

// The first definition of a name wins: asking again with the same kind and type returns it and
// ignores the new default, while asking with another type returns null.
const DETAIL::DEFINITION* TRAIT_TABLE::find_or_create_definition(OBJECT_KIND kind, TYPE_ENUM type,
                                                                 const PIV_TRAIT_NAME& name,
                                                                 std::optional<VALUE> default_value)
{
  if (type < 0 || type >= TYPE_COUNT) return nullptr;
  // The type number doubles as the variant index, so a default for type 2 must hold alternative 2.
  if (default_value && default_value->index() != size_t(type)) return nullptr;
  auto& names = m_by_name[int(kind)];
  if (auto it = names.find(name.name); it != names.end()) return it->second->type() == type ? it->second : nullptr;
  m_definitions.push_back(std::make_unique<DETAIL::DEFINITION>(kind, type, name, std::move(default_value)));
  names.emplace(name.name, m_definitions.back().get());
  for (TRAIT_LISTENER* l : m_listeners) l->on_definition_made(*m_definitions.back());
  return m_definitions.back().get();
}

const DETAIL::DEFINITION* TRAIT_TABLE::find_definition(OBJECT_KIND kind, const std::string& name) const
{
  const auto& names = m_by_name[int(kind)];
  auto it = names.find(name);
  return it == names.end() ? nullptr : it->second;
}

std::vector<const DETAIL::DEFINITION*> TRAIT_TABLE::definitions() const
{
  std::vector<const DETAIL::DEFINITION*> out;
  out.reserve(m_definitions.size());
  for (const auto& d : m_definitions) out.push_back(d.get());
  return out;
}

// Null means nothing is stored; no default is substituted. The result points into the object's
// list, so a later write or reset on that object can invalidate it.
const VALUE* TRAIT_TABLE::find_value(const DETAIL::DEFINITION& def, const void* object) const
{
  auto it = m_values.find(object);
  if (it == m_values.end()) return nullptr;
  for (const auto& [d, v] : it->second)
    if (d == &def) return &v;
  return nullptr;
}

bool TRAIT_TABLE::set_value(const DETAIL::DEFINITION& def, const void* object, VALUE value)
{
  if (value.index() != size_t(def.type()) || !object) return false;
  auto& list = m_values[object];
  for (TRAIT_LISTENER* l : m_listeners) l->on_value_written(def, object);
  for (auto& [d, v] : list)
    if (d == &def) {
      v = std::move(value);
      return true;
    }
  list.emplace_back(&def, std::move(value));
  return true;
}

void TRAIT_TABLE::reset_value(const DETAIL::DEFINITION& def, const void* object)
{
  auto it = m_values.find(object);
  if (it == m_values.end()) return;
  auto& list = it->second;
  const auto kept = std::remove_if(list.begin(), list.end(), [&](const auto& e) { return e.first == &def; });
  // No entry for this definition means nothing changed, so listeners are not called.
  if (kept == list.end()) return;
  list.erase(kept, list.end());
  // Dropping the map entry with its last value lets forget_object treat a missing entry as nothing
  // to report.
  if (list.empty()) m_values.erase(it);
  for (TRAIT_LISTENER* l : m_listeners) l->on_value_written(def, object);
}

void TRAIT_TABLE::forget_object(const void* object)
{
  if (m_values.erase(object) == 0) return;
  for (TRAIT_LISTENER* l : m_listeners) l->on_object_forgotten(object);
}

void TRAIT_TABLE::add_listener(TRAIT_LISTENER* listener) { m_listeners.push_back(listener); }

// Removes every registration of the pointer, even if it was added twice.
void TRAIT_TABLE::remove_listener(TRAIT_LISTENER* listener) { std::erase(m_listeners, listener); }

std::vector<std::pair<const DETAIL::DEFINITION*, const VALUE*>> TRAIT_TABLE::values_of(const void* object) const
{
  std::vector<std::pair<const DETAIL::DEFINITION*, const VALUE*>> out;
  auto it = m_values.find(object);
  if (it == m_values.end()) return out;
  for (const auto& [d, v] : it->second) out.emplace_back(d, &v);
  return out;
}

size_t TRAIT_TABLE::value_count() const
{
  size_t n = 0;
  for (const auto& [object, list] : m_values) n += list.size();
  return n;
}

TRAIT_TABLE& GLOBAL_TRAIT_TABLE_ACCESSOR::get()
{
  // Never destroyed: netlist objects freed at process exit still forget their values.
  static TRAIT_TABLE* table = new TRAIT_TABLE;
  return *table;
}

}  // namespace OWLT
