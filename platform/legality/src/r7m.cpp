// The atom-to-chip mapping store and the recording directive generator.
#include "legality/r7m.h"

#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"

namespace {

// A function-local static is built on first use, so other static initialisers can call this in any
// order. The slot stays null until get_or_create_instance fills it.
std::unique_ptr<R7M_INTERFACE>& instance_slot()
{
  static std::unique_ptr<R7M_INTERFACE> slot;
  return slot;
}

// One log shared by all generators in the process, in call order; it grows until clear_calls
// empties it.
std::vector<std::string>& generator_calls()
{
  static std::vector<std::string> calls;
  return calls;
}

}  // namespace

// Null before the first get_or_create_instance and again after destroy_instance, so callers must
// check.
R7M_INTERFACE* R7M_INTERFACE::get_instance() { return instance_slot().get(); }

R7M_INTERFACE* R7M_INTERFACE::get_or_create_instance()
{
  if (!instance_slot()) instance_slot() = std::make_unique<R7M_INTERFACE>();
  return instance_slot().get();
}

// Frees the store with all its mappings and metadata. Pointers handed out earlier dangle, and the
// next get_or_create_instance starts from an empty store.
void R7M_INTERFACE::destroy_instance() { instance_slot().reset(); }

// Builds the key from ids rather than the term's address, so another term object with the same ids
// and direction finds the same entry. The last element keeps an input and an output with equal ids
// apart. The port must not be null; callers test it first.
R7M_INTERFACE::PORT_KEY R7M_INTERFACE::key_of(const NLX_ATOM_TERM* port)
{
  const NLX_ATOM_LOGICAL_PORT lp = port->get_logical_port();
  return {lp.atom_id, lp.port_id, lp.literal_index, port->is_input()};
}

std::vector<R7M_SYMBOL> R7M_INTERFACE::get_atom_mapping(const NLX_ATOM_TERM* port) const
{
  if (!port) return {};
  auto it = m_maps.find(key_of(port));
  return it == m_maps.end() ? std::vector<R7M_SYMBOL>{} : it->second;
}

// Needs no term object, but the caller must give the direction, as it is part of the key.
std::vector<R7M_SYMBOL> R7M_INTERFACE::get_atom_mapping(const NLX_ATOM_LOGICAL_PORT& port, bool is_input) const
{
  auto it = m_maps.find(PORT_KEY{port.atom_id, port.port_id, port.literal_index, is_input});
  return it == m_maps.end() ? std::vector<R7M_SYMBOL>{} : it->second;
}

bool R7M_INTERFACE::set_atom_mapping(const NLX_ATOM_TERM* port, R7M_SYMBOL symbol, bool replace)
{
  return set_atom_mapping(port, std::vector<R7M_SYMBOL>{std::move(symbol)}, replace);
}

bool R7M_INTERFACE::set_atom_mapping(const NLX_ATOM_TERM* port, const std::vector<R7M_SYMBOL>& symbols, bool replace)
{
  if (!port) return false;
  // The whole list is checked before the map is touched, so one bad symbol leaves the existing
  // mapping as it was.
  for (const R7M_SYMBOL& s : symbols)
    if (s.ns != R7M_EVX_NAMESPACE || s.name.empty()) return false;
  std::vector<R7M_SYMBOL>& list = m_maps[key_of(port)];
  // With [a] stored and [b] given, replacing leaves [b] and appending leaves [a, b]. Appending
  // does not filter duplicates.
  if (replace) list.clear();
  list.insert(list.end(), symbols.begin(), symbols.end());
  // operator[] above creates an entry even when there is nothing to store. Without this erase,
  // has_atom_mapping, which tests only for the key, would report a port with no symbols as mapped.
  if (list.empty()) m_maps.erase(key_of(port));
  return true;
}

// False when the port is null or had no mapping; the second argument is ignored.
bool R7M_INTERFACE::delete_atom_mapping(const NLX_ATOM_TERM* port, bool)
{
  return port && m_maps.erase(key_of(port)) > 0;
}

// Replaces rather than appends, and an empty list erases the key, which keeps the rule that no
// stored list is empty.
void R7M_INTERFACE::put_mapping(const PORT_KEY& key, std::vector<R7M_SYMBOL> symbols)
{
  if (symbols.empty())
    m_maps.erase(key);
  else
    m_maps[key] = std::move(symbols);
}

bool R7M_INTERFACE::has_atom_mapping(const NLX_ATOM_TERM* port) const { return port && m_maps.contains(key_of(port)); }

std::vector<R7M_SYMBOL> R7M_INTERFACE::save_iterm_mappings(const NLX_ATOM_ITERM* iterm) const
{
  return get_atom_mapping(static_cast<const NLX_ATOM_TERM*>(iterm));
}

bool R7M_INTERFACE::reapply_iterm_mappings(const NLX_ATOM_ITERM* iterm, const std::vector<R7M_SYMBOL>& saved)
{
  if (!iterm) return false;
  // An empty save means the input had no mapping, so going back to that state means dropping
  // whatever was set since. This succeeds even if there is nothing to drop.
  if (saved.empty()) {
    delete_atom_mapping(iterm);
    return true;
  }
  return set_atom_mapping(iterm, saved, true);
}

// Entries are keyed by node id and key; the instance name is ignored, and a second write to the
// same key overwrites the first.
void R7M_INTERFACE::set_atom_metadata(ARX_INSTANCE_NAME*, const NLX_ATOM_NODE* node, const std::string& key,
                                      const std::string& value)
{
  if (node) m_atom_meta[{node->get_id(), key}] = value;
}

std::string R7M_INTERFACE::get_atom_metadata(const NLX_ATOM_NODE* node, const std::string& key) const
{
  if (!node) return "";
  auto it = m_atom_meta.find({node->get_id(), key});
  return it == m_atom_meta.end() ? "" : it->second;
}

std::vector<std::pair<std::string, std::string>> R7M_INTERFACE::get_all_atom_metadata(const NLX_ATOM_NODE* node) const
{
  std::vector<std::pair<std::string, std::string>> out;
  if (!node) return out;
  const uint32_t id = node->get_id();
  // Entries sort by atom id first, so those of one atom are adjacent. With entries for ids 4, 7,
  // 7, 9, a walk for 7 visits two and stops at 9.
  for (auto it = m_atom_meta.lower_bound({id, ""}); it != m_atom_meta.end() && it->first.first == id; ++it)
    out.emplace_back(it->first.second, it->second);
  return out;
}

void R7M_INTERFACE::delete_atom_metadata(const NLX_ATOM_NODE* node)
{
  if (!node) return;
  const uint32_t id = node->get_id();
  // The loop header has no increment because erase already returns the next entry; advancing an
  // erased iterator would be undefined.
  for (auto it = m_atom_meta.lower_bound({id, ""}); it != m_atom_meta.end() && it->first.first == id;)
    it = m_atom_meta.erase(it);
}

void R7M_INTERFACE::delete_atom_metadata(const NLX_ATOM_NODE* node, const std::string& key)
{
  if (node) m_atom_meta.erase({node->get_id(), key});
}

// Kept apart from the symbol mappings: deleting a port's mapping leaves its metadata in place.
void R7M_INTERFACE::set_port_metadata(const NLX_ATOM_TERM* port, const std::string& key, const std::string& value)
{
  if (port) m_port_meta[{key_of(port), key}] = value;
}

std::string R7M_INTERFACE::get_port_metadata(const NLX_ATOM_TERM* port, const std::string& key) const
{
  if (!port) return "";
  auto it = m_port_meta.find({key_of(port), key});
  return it == m_port_meta.end() ? "" : it->second;
}

void R7M_INTERFACE::clear()
{
  m_maps.clear();
  m_atom_meta.clear();
  m_port_meta.clear();
}

void R7M_INTERFACE::debug_dump(const NLX_ATOM_NETLIST* netlist, std::ostream& out) const
{
  // Falls back to "atom <id>" when there is no netlist, the id is not found in it, or the path is
  // empty.
  auto atom_text = [&](uint32_t id) {
    const NLX_ATOM_NODE* n = netlist ? netlist->get_atom_by_id(id) : nullptr;
    std::string path = n ? n->get_string_hpath() : std::string();
    return path.empty() ? fmt::format("atom {}", id) : path;
  };
  for (const auto& [k, syms] : m_maps) {
    // The order must match the tuple built by key_of.
    const auto& [atom, port, literal, input] = k;
    std::string list;
    for (const R7M_SYMBOL& s : syms) list += (list.empty() ? "" : " ") + s.name;
    out << fmt::format("mapping {} {} {}[{}]: {}\n", atom_text(atom), input ? "in" : "out",
                       input ? nlx_input_port_name(uint16_t(port)) : nlx_output_port_name(uint16_t(port)), literal,
                       list);
  }
  for (const auto& [k, v] : m_atom_meta) out << fmt::format("metadata {} {} = {}\n", atom_text(k.first), k.second, v);
  for (const auto& [k, v] : m_port_meta) {
    const auto& [atom, port, literal, input] = k.first;
    out << fmt::format("port metadata {} {} {}[{}] {} = {}\n", atom_text(atom), input ? "in" : "out",
                       input ? nlx_input_port_name(uint16_t(port)) : nlx_output_port_name(uint16_t(port)), literal,
                       k.second, v);
  }
}

bool R7M_INTERFACE::debug_dump(const NLX_ATOM_NETLIST* netlist, const std::string& file) const
{
  std::ofstream out(file);
  if (!out) return false;
  debug_dump(netlist, out);
  // The stream keeps its error state, so a write that failed during the dump is reported here.
  return bool(out);
}

// ------------------------------------------------------------ generator

R7M_DIRECTIVE_GENERATOR::R7M_DIRECTIVE_GENERATOR(int family, NLX_DESIGN* chip, HEVX_BUNDLE* bundle)
    : m_family(family), m_chip(chip), m_bundle(bundle)
{
  generator_calls().push_back(fmt::format("create {}", family));
}

std::unique_ptr<R7M_DIRECTIVE_GENERATOR> R7M_DIRECTIVE_GENERATOR::create(int base_family, NLX_DESIGN* chip,
                                                                         HEVX_BUNDLE* bundle)
{
  return std::unique_ptr<R7M_DIRECTIVE_GENERATOR>(new R7M_DIRECTIVE_GENERATOR(base_family, chip, bundle));
}

// Copies this generator's own mappings into the shared store, limited to atoms of the chip. It
// fails only without a chip; true with a count of 0 means no mapping matched.
bool R7M_DIRECTIVE_GENERATOR::run(size_t* written)
{
  generator_calls().push_back("generate");
  // Zeroed before the chip test, so a failed run also reports 0.
  if (written) *written = 0;
  if (!m_chip) return false;
  std::set<uint32_t> atoms;
  for (const NLX_ATOM_NETLIST* netlist : m_chip->all_netlists())
    for (const NLX_ATOM_NODE* node : netlist->raw_nodes()) atoms.insert(node->get_id());
  R7M_INTERFACE* service = R7M_INTERFACE::get_or_create_instance();
  for (const auto& [key, symbols] : m_own.mappings()) {
    // The first key element is the atom id; mappings of atoms outside the chip are neither copied
    // nor counted.
    if (!atoms.contains(std::get<0>(key))) continue;
    // Overwrites what the store held for that port, so a repeated run does not pile up symbols.
    service->put_mapping(key, symbols);
    if (written) ++*written;
  }
  return true;
}

R7M_DIRECTIVE_GENERATOR::~R7M_DIRECTIVE_GENERATOR() { generator_calls().push_back("destroy"); }

// Returns the live log, not a copy: later creates, runs and destructions show up in it, and
// clear_calls empties it.
const std::vector<std::string>& R7M_DIRECTIVE_GENERATOR::calls() { return generator_calls(); }
void R7M_DIRECTIVE_GENERATOR::clear_calls() { generator_calls().clear(); }
