/*
 * Answers questions about atom parameters from the definition tables, in two ways. Lookups that
 * take a node search only that node's own definition, and the value getters then ask the node for
 * its stored value, passing the definition's default as fallback. Lookups that take only an id or
 * a name scan the definitions of all atom types, and the first match wins. Failure is reported as
 * nullptr, -1, an empty string, an empty span or nullopt, depending on the return type.
 */
#include "nlx/nlx_params.h"

#include <cctype>

namespace {

// The position in this table is the element number, so "port_a_read_enable" is 2, and reordering
// entries renumbers the flags. If the count grows, add a name too: a missing entry would be a null
// pointer, which the name comparison cannot take.
constexpr const char* k_ram_flag_names[NLX_RAM_FLAG_COUNT] = {
    "port_a_clear",       "port_b_clear",       "port_a_read_enable", "port_b_read_enable",
    "port_a_byte_enable", "port_b_byte_enable", "output_register_a",  "output_register_b"};

bool same_ignoring_case(std::string_view a, std::string_view b)
{
  if (a.size() != b.size()) return false;
  // The cast matters because std::tolower is undefined for negative char values other than EOF.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Kind and id must both match, since the same id may occur under another kind. A null node yields
// an empty span and so nullptr, which lets the getters use the node freely once a definition is
// found.
const NLX_PARAM_DEFINITION* find_by_id(const NLX_ATOM_NODE* node, NLX_PARAM_KIND kind, uint16_t id)
{
  for (const NLX_PARAM_DEFINITION& d : nlx_param_definitions(node))
    if (d.kind == kind && d.id == id) return &d;
  return nullptr;
}

// The first enum definition of `id` of any atom type.
const NLX_PARAM_DEFINITION* enum_definition(uint16_t id)
{
  for (const NLX_ATOM_DEFINITION* a : nlx_atom_definitions())
    for (const NLX_PARAM_DEFINITION& d : a->params)
      if (d.kind == NLX_PARAM_KIND::ENUM && d.id == id) return &d;
  return nullptr;
}

}  // namespace

std::span<const NLX_PARAM_DEFINITION> nlx_param_definitions(const NLX_ATOM_NODE* node)
{
  const NLX_ATOM_DEFINITION* d = node ? node->get_definition() : nullptr;
  if (!d) return {};
  return d->params;
}

bool nlx_is_dynamic_atom(const NLX_ATOM_NODE* node) { return !nlx_param_definitions(node).empty(); }

const NLX_PARAM_DEFINITION* nlx_find_param_definition(const NLX_ATOM_NODE* node, std::string_view name)
{
  const NLX_ATOM_DEFINITION* d = node ? node->get_definition() : nullptr;
  return d ? d->find_param(name) : nullptr;
}

int nlx_param_id_by_name(NLX_PARAM_KIND kind, std::string_view name)
{
  for (const NLX_ATOM_DEFINITION* a : nlx_atom_definitions())
    for (const NLX_PARAM_DEFINITION& d : a->params)
      if (d.kind == kind && name == d.name) return d.id;
  return -1;
}

// The value of an enum text is its index in enum_values: with three texts, the last gives 2. Case
// is ignored here, unlike in the parameter and flag name lookups.
int64_t nlx_enum_value_by_text(uint16_t id, std::string_view text)
{
  if (const NLX_PARAM_DEFINITION* d = enum_definition(id))
    for (size_t i = 0; i < d->enum_values.size(); ++i)
      if (same_ignoring_case(text, d->enum_values[i])) return int64_t(i);
  return -1;
}

std::string nlx_enum_value_text(uint16_t id, int64_t value)
{
  const NLX_PARAM_DEFINITION* d = enum_definition(id);
  // The negative test must precede the cast, which would turn -1 into a huge index.
  if (!d || value < 0 || size_t(value) >= d->enum_values.size()) return "";
  return d->enum_values[size_t(value)];
}

int nlx_ram_flag_by_name(std::string_view name)
{
  for (int i = 0; i < NLX_RAM_FLAG_COUNT; ++i)
    if (name == k_ram_flag_names[i]) return i;
  return -1;
}

const char* nlx_ram_flag_name(int element)
{
  return element >= 0 && element < NLX_RAM_FLAG_COUNT ? k_ram_flag_names[element] : "";
}

std::optional<int64_t> nlx_get_enum_param(const NLX_ATOM_NODE* node, uint16_t id)
{
  const NLX_PARAM_DEFINITION* d = find_by_id(node, NLX_PARAM_KIND::ENUM, id);
  if (!d) return std::nullopt;
  return node->get_enum_parameter_value(id, d->default_value);
}

std::optional<int64_t> nlx_get_number_param(const NLX_ATOM_NODE* node, uint16_t id)
{
  // UINT is tried before INT, so it wins if a node defines the id as both. Unsigned values come
  // back converted to int64_t.
  if (const NLX_PARAM_DEFINITION* d = find_by_id(node, NLX_PARAM_KIND::UINT, id))
    return int64_t(node->get_uint_parameter_value(id, uint64_t(d->default_value)));
  if (const NLX_PARAM_DEFINITION* d = find_by_id(node, NLX_PARAM_KIND::INT, id))
    return node->get_int_parameter_value(id, d->default_value);
  return std::nullopt;
}

std::optional<bool> nlx_get_bool_param(const NLX_ATOM_NODE* node, uint16_t id)
{
  const NLX_PARAM_DEFINITION* d = find_by_id(node, NLX_PARAM_KIND::BOOL, id);
  if (!d) return std::nullopt;
  return node->get_bool_parameter_value(id, d->default_value != 0);
}

std::optional<ZTL_BOOL_VECTOR> nlx_get_flag_param(const NLX_ATOM_NODE* node, uint16_t id)
{
  const NLX_PARAM_DEFINITION* d = find_by_id(node, NLX_PARAM_KIND::FLAGS, id);
  if (!d) return std::nullopt;
  // A null pointer means the node holds no vector for this id, so the result is built from the
  // definition's flag_bits instead.
  if (const ZTL_BOOL_VECTOR* stored = node->get_bitvec_parameter_value(id)) return *stored;
  return ZTL_BOOL_VECTOR(d->flag_bits);
}
