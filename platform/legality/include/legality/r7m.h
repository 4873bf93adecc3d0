// R7M: the atom-to-chip mapping (which device ports an atom port is bound
// to, and free-form metadata on atoms and ports) and the routing-directive
// generator.
//
// The mapping is a plain store keyed by (atom id, port) and (atom id, key).
// It exists only once someone creates it: get_instance() is null until
// get_or_create_instance() has run (callers that require it treat null as
// an error of their own). The directive generator carries the mappings its
// caller made into that service (see below) and records each call so that
// flows and tests can see what was asked.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <compare>
#include <tuple>
#include <vector>

#include "nlx/nlx_types.h"

class NLX_ATOM_NODE;
class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;
class NLX_ATOM_TERM;
class NLX_ATOM_NETLIST;
class NLX_DESIGN;
class ARX_INSTANCE_NAME;
class HEVX_BUNDLE;

// Symbols of device ports live in this namespace; mappings refuse others.
inline constexpr uint8_t R7M_EVX_NAMESPACE = 1;
// Metadata keys live in this namespace.
inline constexpr uint8_t R7M_METADATA_NAMESPACE = 4;

// A symbol: a name in a symbol namespace.
struct R7M_SYMBOL {
  uint8_t ns = R7M_EVX_NAMESPACE;
  std::string name;
  auto operator<=>(const R7M_SYMBOL&) const = default;
};

class R7M_INTERFACE {
public:
  // The process's mapping service, or null when none was created.
  static R7M_INTERFACE* get_instance();
  static R7M_INTERFACE* get_or_create_instance();
  // Drops the service (and everything it holds); get_instance() is null after.
  static void destroy_instance();

  // ---- port mappings: an ordered list of device-port symbols per port.
  // Keyed by the logical port (atom id, port type, literal) and direction.
  std::vector<R7M_SYMBOL> get_atom_mapping(const NLX_ATOM_TERM* port) const;
  std::vector<R7M_SYMBOL> get_atom_mapping(const NLX_ATOM_LOGICAL_PORT& port, bool is_input) const;
  // Appends (flag off) or replaces (flag on) the port's mapping. A symbol of
  // another namespace than R7M_EVX_NAMESPACE is refused (false, no change).
  bool set_atom_mapping(const NLX_ATOM_TERM* port, R7M_SYMBOL symbol, bool replace = false);
  bool set_atom_mapping(const NLX_ATOM_TERM* port, const std::vector<R7M_SYMBOL>& symbols, bool replace = false);
  bool delete_atom_mapping(const NLX_ATOM_TERM* port, bool = false);
  bool has_atom_mapping(const NLX_ATOM_TERM* port) const;
  // Save and re-apply an input's mappings (the rewiring words move them).
  std::vector<R7M_SYMBOL> save_iterm_mappings(const NLX_ATOM_ITERM* iterm) const;
  bool reapply_iterm_mappings(const NLX_ATOM_ITERM* iterm, const std::vector<R7M_SYMBOL>& saved);

  // ---- metadata: text values by (atom, key) and (port, key).
  void set_atom_metadata(ARX_INSTANCE_NAME* inst, const NLX_ATOM_NODE* node, const std::string& key,
                         const std::string& value);
  std::string get_atom_metadata(const NLX_ATOM_NODE* node, const std::string& key) const;  // "" when absent
  // Every (key, value) of the node, by key.
  std::vector<std::pair<std::string, std::string>> get_all_atom_metadata(const NLX_ATOM_NODE* node) const;
  // Every key of the node; with a key only that one.
  void delete_atom_metadata(const NLX_ATOM_NODE* node);
  // Whether any atom has a metadata value.
  bool has_atom_metadata() const { return !m_atom_meta.empty(); }
  void delete_atom_metadata(const NLX_ATOM_NODE* node, const std::string& key);
  void set_port_metadata(const NLX_ATOM_TERM* port, const std::string& key, const std::string& value);
  std::string get_port_metadata(const NLX_ATOM_TERM* port, const std::string& key) const;

  size_t mapping_count() const { return m_maps.size(); }
  // Every port mapping: (atom id, port type, literal, input) and its symbols.
  using PORT_KEY = std::tuple<uint32_t, uint32_t, uint16_t, bool>;  // atom, port type, literal, input
  const std::map<PORT_KEY, std::vector<R7M_SYMBOL>>& mappings() const { return m_maps; }
  // Replaces the mapping of one port (an empty list removes it).
  void put_mapping(const PORT_KEY& key, std::vector<R7M_SYMBOL> symbols);
  size_t metadata_count() const { return m_atom_meta.size() + m_port_meta.size(); }
  void clear();

  // A readable listing of everything held (one line per entry, sorted).
  void debug_dump(const NLX_ATOM_NETLIST* netlist, std::ostream& out) const;
  bool debug_dump(const NLX_ATOM_NETLIST* netlist, const std::string& file) const;

private:
  static PORT_KEY key_of(const NLX_ATOM_TERM* port);
  std::map<PORT_KEY, std::vector<R7M_SYMBOL>> m_maps;
  std::map<std::pair<uint32_t, std::string>, std::string> m_atom_meta;
  std::map<std::pair<PORT_KEY, std::string>, std::string> m_port_meta;
};

// Regenerates the routing directives of a chip. A generator holds a mapping
// interface of its own: callers put the mappings of ports they made (vpin
// outputs, fitter-inserted cells) into it, and run() writes them into the
// process's mapping service (created when absent), replacing what that held
// for the same ports; mappings of ports whose atom the chip's netlists do not
// hold are left out. Every call is also recorded (calls()).
class R7M_DIRECTIVE_GENERATOR {
public:
  static std::unique_ptr<R7M_DIRECTIVE_GENERATOR> create(int base_family, NLX_DESIGN* chip, HEVX_BUNDLE* bundle);
  R7M_INTERFACE& get_interface() { return m_own; }
  // The number of port mappings written; false when there is no chip.
  bool run(size_t* written = nullptr);
  // Every call seen by generators of this process, oldest first:
  // "create <family>", "generate", "destroy".
  static const std::vector<std::string>& calls();
  static void clear_calls();
  ~R7M_DIRECTIVE_GENERATOR();

private:
  R7M_DIRECTIVE_GENERATOR(int family, NLX_DESIGN* chip, HEVX_BUNDLE* bundle);
  int m_family;
  NLX_DESIGN* m_chip;
  HEVX_BUNDLE* m_bundle;
  R7M_INTERFACE m_own;
};
