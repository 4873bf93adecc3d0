// Interface descriptions of instances: which interfaces an instance (most
// often a partition's root instance, or the box that holds a partition)
// offers, and the role each of its ports plays in them.
//
// A description is a list of interface types; a type names its ports, each
// with a role, and carries named parameters. The namespace of the instance
// keeps the descriptions of its names (ARX_NAMESPACE::set_interface_description),
// the design saves them with the names, and every change is told to the name
// listener with the description it replaces, so the edit engine can undo it.
//
// ARX_IF_JSON is the editing view used by the tools: read the stored
// description (init), ask for a port's role, add types, write it back (apply).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class ARX_INSTANCE_NAME;

struct ARX_INTERFACE_PORT {
  std::string name;
  std::string role;
  std::string signal;  // what the port carries inside the interface
  bool operator==(const ARX_INTERFACE_PORT&) const = default;
};

struct ARX_INTERFACE_TYPE {
  std::string type;  // "vendor:library:name:version"
  std::vector<ARX_INTERFACE_PORT> ports;
  std::vector<std::pair<std::string, std::string>> params;
  bool operator==(const ARX_INTERFACE_TYPE&) const = default;
};

struct ARX_INTERFACE_DESCRIPTION {
  std::vector<ARX_INTERFACE_TYPE> types;
  bool empty() const { return types.empty(); }
  bool operator==(const ARX_INTERFACE_DESCRIPTION&) const = default;
};

// A namespace's descriptions by name id.
struct ARX_INTERFACE_STORE {
  std::map<uint32_t, ARX_INTERFACE_DESCRIPTION> by_id;
};

// The description as JSON text:
// [{"type":..., "ports":[[name, role, signal], ...], "params":[[name, value], ...]}, ...]
std::string arx_interface_description_json(const ARX_INTERFACE_DESCRIPTION& description);

class ARX_IF_JSON {
public:
  explicit ARX_IF_JSON(ARX_INSTANCE_NAME* instance) : m_instance(instance) {}

  // Reads the stored description of the instance (empty when none); false
  // without an instance.
  bool init();
  // The role of the first port record named `port`; empty when none.
  std::string get_role(const std::string& port) const;
  // Adds a type unless an equal one is there already; false when it was.
  bool add_type(const std::string& type, const std::vector<ARX_INTERFACE_PORT>& ports,
                const std::vector<std::pair<std::string, std::string>>& params);
  // Stores the description on the instance when it differs from the stored
  // one; false without an instance.
  bool apply();

  const ARX_INTERFACE_DESCRIPTION& description() const { return m_description; }

private:
  ARX_INSTANCE_NAME* m_instance;
  ARX_INTERFACE_DESCRIPTION m_description;
};
