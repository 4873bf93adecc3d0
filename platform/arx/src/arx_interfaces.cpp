/*
 * Keeps the interface descriptions of a namespace by name id, writes them as JSON text, and
 * provides an editing copy over them. ARX_IF_JSON copies the stored description in init(), changes
 * only its copy, and hands it back in apply(), which goes through the namespace so that the name
 * listener hears of the change.
 */
#include "arx/arx_interfaces.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "arx/arx_names.h"

// ------------------------------------------------------- namespace store

const ARX_INTERFACE_DESCRIPTION* ARX_NAMESPACE::get_interface_description(const ARX_INSTANCE_NAME* name) const
{
  if (!m_interfaces || !name || name->get_namespace() != this) return nullptr;
  auto it = m_interfaces->by_id.find(name->get_name_id());
  return it == m_interfaces->by_id.end() ? nullptr : &it->second;
}

bool ARX_NAMESPACE::set_interface_description(ARX_INSTANCE_NAME* name, const ARX_INTERFACE_DESCRIPTION& description)
{
  if (!name || name->get_namespace() != this) return false;
  // The store is made on the first write; readers treat a missing store as having no descriptions.
  if (!m_interfaces) m_interfaces = std::make_unique<ARX_INTERFACE_STORE>();
  auto& by_id = m_interfaces->by_id;
  ARX_INTERFACE_DESCRIPTION old;
  // The old entry is moved out before the new one goes in, because the listener needs it. A
  // pointer got earlier from get_interface_description for this name is dead after this, even when
  // the contents turn out equal.
  if (auto it = by_id.find(name->get_name_id()); it != by_id.end()) {
    old = std::move(it->second);
    by_id.erase(it);
  }
  if (!description.empty()) by_id.emplace(name->get_name_id(), description);
  if (old == description) return true;
  if (auto* l = arx_name_listener()) l->on_interface_changed(name, old);
  return true;
}

std::vector<uint32_t> ARX_NAMESPACE::interface_description_ids() const
{
  std::vector<uint32_t> ids;
  if (m_interfaces)
    for (const auto& [id, description] : m_interfaces->by_id) ids.push_back(id);
  return ids;
}

// ------------------------------------------------------------ JSON text

std::string arx_interface_description_json(const ARX_INTERFACE_DESCRIPTION& description)
{
  // The ordered variant keeps the keys as type, ports, params. Starting from array() makes empty
  // lists print as [] instead of null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const ARX_INTERFACE_TYPE& t : description.types) {
    nlohmann::ordered_json ports = nlohmann::ordered_json::array();
    for (const ARX_INTERFACE_PORT& p : t.ports) ports.push_back({p.name, p.role, p.signal});
    nlohmann::ordered_json params = nlohmann::ordered_json::array();
    for (const auto& [name, value] : t.params) params.push_back({name, value});
    out.push_back({{"type", t.type}, {"ports", std::move(ports)}, {"params", std::move(params)}});
  }
  return out.dump();
}

// -------------------------------------------------------------- ARX_IF_JSON

bool ARX_IF_JSON::init()
{
  // Cleared first, so edits left from an earlier init() do not survive.
  m_description = {};
  if (!m_instance) return false;
  if (const ARX_INTERFACE_DESCRIPTION* stored = m_instance->get_namespace()->get_interface_description(m_instance))
    m_description = *stored;
  return true;
}

std::string ARX_IF_JSON::get_role(const std::string& port) const
{
  for (const ARX_INTERFACE_TYPE& t : m_description.types)
    for (const ARX_INTERFACE_PORT& p : t.ports)
      if (p.name == port) return p.role;
  return {};
}

bool ARX_IF_JSON::add_type(const std::string& type, const std::vector<ARX_INTERFACE_PORT>& ports,
                           const std::vector<std::pair<std::string, std::string>>& params)
{
  ARX_INTERFACE_TYPE added{type, ports, params};
  // Equality includes the order of ports and params, so the same type string with other ports
  // becomes a second entry.
  if (std::find(m_description.types.begin(), m_description.types.end(), added) != m_description.types.end())
    return false;
  m_description.types.push_back(std::move(added));
  return true;
}

bool ARX_IF_JSON::apply()
{
  if (!m_instance) return false;
  // An empty copy removes the stored description.
  return m_instance->get_namespace()->set_interface_description(m_instance, m_description);
}
