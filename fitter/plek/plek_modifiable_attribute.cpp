// Block attributes and atom parameters a user may change after the fit: the
// lists, the value texts, the checks and the stores.
#include "plek_modifiable_attribute.h"

#include <cctype>
#include <exception>
#include <optional>
#include <string>

#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "lur/lur.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_lur.h"
#include "plek_eco_reports.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_utils.h"
#include "x3n3/hevx.h"
#include "x3n3/x3n3.h"
#include "zhd/zhd_env.h"

namespace {

// Gives callers a reference, so none of them tests for a missing environment. This relies on
// PLEK_INTERNAL_ERROR not returning, as do the other checks in this code that use a pointer right
// after testing it.
TREN_ENV& env()
{
  TREN_ENV* e = TREN_ENV::get_env();
  if (!e) PLEK_INTERNAL_ERROR("env");
  return *e;
}

// The configuration instance of the block that holds a placed node; none
// when the block has no configuration.
std::optional<HEVX_INSTANCE> node_instance(const NLX_ATOM_NODE* node)
{
  NLX_DESIGN& chip = env().get_nlx_design();
  const DEV_DEVICE* device = chip.device();
  if (!device) PLEK_INTERNAL_ERROR("device");
  // The node's location index is taken as a device-wide id and looked up in the place information.
  // Callers test is_placed first, because an id that names no block ends in an internal error here
  // and not in an empty result.
  const WUX_LEGACY_PLACE_BLOCK_ID pb_id(DEV_GID(node->get_location_index()),
                                        device->get_wux_db()->get_legacy_api()->get_place_info());
  if (!pb_id.valid()) PLEK_INTERNAL_ERROR("pb_id");
  const int64_t unfolded = pb_id.get()->get_unfolded_instance();
  if (unfolded < 0) PLEK_INTERNAL_ERROR("wux_instance");
  // The two negative results mean different things. A placed block without an unfolded instance
  // breaks an invariant, while a negative configuration index is the ordinary case of a block with
  // no configuration and yields nullopt.
  const int64_t id = hevx_instance_index(device, unfolded);
  if (id < 0) return std::nullopt;
  std::optional<HEVX_INSTANCE> instance = hevx_get_instance(&chip, id);
  // The lookup itself may also come back empty; that result is passed on, and only the debug
  // output needs the test.
  if (instance) {
    PLEK_DEBUG("The parent instance is {} and hevx_instance is {}", instance->get_parent_name(), instance->get_name());
    PLEK_DEBUG("The instance path is {}", instance->get_path_str("/"));
  }
  return instance;
}

// Stricter than is_node_placed, which only compares with the unplaced marker: a location that is a
// routing element does not count here, as it has no block for node_instance to find.
bool is_placed(const NLX_ATOM_NODE* node)
{
  const uint32_t location = node->get_location_index();
  return nlx_location_is_placed(location) && !nlx_location_is_routing_element(location);
}

// Bits are returned in hexadecimal, whereas set_modifiable_attribute describes the bits it accepts
// as binary digits, so a text read here is not in the form for setting. The spelling "Unkown" is
// part of the documented result, and changing it changes what callers receive.
std::string attribute_text(const HEVX_INSTANCE& instance, const HEVX_ATTRIBUTE& attribute)
{
  switch (attribute.kind) {
    case HEVX_VALUE_KIND::SYMBOL: return instance.get_symbol(attribute.name);
    case HEVX_VALUE_KIND::BITVEC: return hevx_bits_to_hex(instance.get_bitvec(attribute.name));
    default: return "Unkown";
  }
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a plain char above 127 can give. The text is a copy, so the caller's string
// stays as it was.
std::string lower(std::string text)
{
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "Range " with the valid values, or the range, or "Unkown".
std::string integer_alternatives(const NLX_PARAM_DEFINITION& p)
{
  std::string text = "Range ";
  // An explicit value list wins over a range. The values 1, 2 and 4 give "Range 1, 2, 4", and the
  // range bounds are then not shown.
  if (!p.valid_values.empty()) {
    for (size_t i = 0; i < p.valid_values.size(); ++i) text += (i ? ", " : "") + std::to_string(p.valid_values[i]);
    return text;
  }
  if (p.range_is_set) {
    // The bounds of an unsigned parameter are converted before printing, so a maximum held as -1
    // appears as 18446744073709551615.
    if (p.kind == NLX_PARAM_KIND::UINT)
      return text + safe_format("{} to {}", uint64_t(p.range_min), uint64_t(p.range_max));
    return text + safe_format("{} to {}", p.range_min, p.range_max);
  }
  return text + "Unkown";
}

std::string enum_value_name(const NLX_ATOM_NODE* node, const NLX_PARAM_DEFINITION& p)
{
  // The parameter stores an index into enum_values. With three names, index 1 gives the second
  // name, while 3 or -1 matches none and is returned as its number, so the caller still gets a
  // text.
  const int64_t index = node->get_enum_parameter_value(p.id, p.default_value);
  if (index < 0 || size_t(index) >= p.enum_values.size()) return std::to_string(index);
  return p.enum_values[size_t(index)];
}

// A node without a definition and a definition without this parameter both give null, so callers
// cannot tell them apart and post the same wrong-name message for each.
const NLX_PARAM_DEFINITION* find_param(const NLX_ATOM_NODE* node, const std::string& name)
{
  const NLX_ATOM_DEFINITION* definition = node->get_definition();
  return definition ? definition->find_param(name) : nullptr;
}

}  // namespace

bool collect_modifiable_nodes(std::vector<std::pair<std::string, std::string>>& nodes)
{
  NLX_ATOM_NETLIST* netlist = env().get_atom_netlist();
  if (!netlist) PLEK_INTERNAL_ERROR("netlist");
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN)) {
    const uint16_t type = node->get_atom_type();
    if (type != NLX_ATOM_TYPE_NOC_INITIATOR && type != NLX_ATOM_TYPE_NOC_TARGET) continue;
    const NLX_ATOM_DEFINITION* definition = node->get_definition();
    if (!definition) continue;
    // One user-modifiable parameter is enough to list the node, and the break keeps a node with
    // several of them from being listed more than once. Entries are appended, so what the caller
    // already had in the vector stays.
    for (const NLX_PARAM_DEFINITION& p : definition->params) {
      if (!p.user_modifiable) continue;
      nodes.emplace_back(definition->name, node->get_string_hpath());
      break;
    }
  }
  return true;
}

bool collect_modifiable_attributes(NLX_ATOM_NODE* node, std::map<std::string, std::string>& attributes)
{
  // This test must come before node_instance, which treats a location without a block as an
  // internal error.
  if (!is_placed(node)) {
    PLEK_DEBUG("Invalid Atom GID");
    return false;
  }
  const std::optional<HEVX_INSTANCE> instance = node_instance(node);
  if (!instance) return false;
  for (const HEVX_ATTRIBUTE& attribute : instance->get_definition().attributes()) {
    if (!attribute.valid) {
      PLEK_DEBUG("Attribute {} is invalid", attribute.name);
      continue;
    }
    if (!attribute.modifiable) continue;
    PLEK_DEBUG("Attribute {} is valid and is modifiable", attribute.name);
    // Assignment by key replaces an older entry of the same name, and other entries already in the
    // caller's map remain. An attribute that is neither a symbol nor a bit vector is entered too,
    // with the text "Unkown".
    attributes[attribute.name] = attribute_text(*instance, attribute);
  }
  return true;
}

bool collect_modifiable_params(NLX_ATOM_NODE* node, std::map<std::string, std::pair<std::string, std::string>>& params)
{
  const NLX_ATOM_DEFINITION* definition = node->get_definition();
  if (!definition) return false;
  bool entered = false;
  for (const NLX_PARAM_DEFINITION& p : definition->params) {
    if (!p.user_modifiable) continue;
    std::pair<std::string, std::string> entry;
    switch (p.kind) {
      case NLX_PARAM_KIND::ENUM:
        entry.first = enum_value_name(node, p);
        // The separator follows each value, the last one included: the names A and B give
        // "A,\n\rB,\n\r".
        for (const std::string& value : p.enum_values) entry.second += value + ",\n\r";
        break;
      case NLX_PARAM_KIND::UINT:
        // The definition's default is handed over as the fallback, so a parameter without a stored
        // value can still be reported.
        entry.first = std::to_string(node->get_uint_parameter_value(p.id, uint64_t(p.default_value)));
        entry.second = integer_alternatives(p);
        break;
      case NLX_PARAM_KIND::INT:
        entry.first = std::to_string(node->get_int_parameter_value(p.id, p.default_value));
        entry.second = integer_alternatives(p);
        break;
      default:
        PLEK_DEBUG("Unsupported param type: {}", int(p.kind));
        // Inside the switch, continue moves on to the next parameter, so an unsupported kind is
        // neither entered nor counted in the result.
        continue;
    }
    params[p.name] = std::move(entry);
    entered = true;
  }
  return entered;
}

bool set_modifiable_attribute(NLX_ATOM_NODE* node, const std::string& attribute, const std::string& value,
                              std::string* why)
{
  // Each refusal goes through here, which lets callers leave out why. No store has succeeded when
  // it is called, so a false result means the attribute kept its setting.
  auto refuse = [&](std::string reason) {
    if (why) *why = std::move(reason);
    return false;
  };
  if (!is_placed(node)) {
    PLEK_DEBUG("Not a valid node found");
    return refuse("the node is not placed");
  }
  std::optional<HEVX_INSTANCE> instance = node_instance(node);
  if (!instance) return refuse("the node's block has no configuration attributes");
  const HEVX_BLOCK_DEFINITION& definition = instance->get_definition();
  PLEK_DEBUG("The hevx_intent_name is {} from attribute {} ", definition.get_intent_name(attribute), attribute);
  // The name is tested before its record is fetched. An unknown name is a user error with a
  // reason, whereas a valid name without a record is an internal error.
  if (!definition.is_valid_attribute(attribute)) {
    PLEK_DEBUG("The entered Attribute Name is not valid");
    return refuse(safe_format("the {} block {} has no attribute \"{}\"", definition.get_name(), instance->get_name(),
                              attribute));
  }
  const HEVX_ATTRIBUTE* record = definition.get_attribute(attribute);
  if (!record) PLEK_INTERNAL_ERROR("hevx_attribute");
  if (!record->can_set()) return refuse(safe_format("attribute \"{}\" cannot be set now", attribute));
  if (!record->modifiable) return refuse(safe_format("attribute \"{}\" is not modifiable", attribute));
  // The check depends on the kind of the record, and so does the reason: a bit vector reports the
  // expected number of digits, a symbol lists the allowed values.
  if (!definition.accepts(attribute, value)) {
    PLEK_DEBUG("The instance_setting is invalid.");
    if (record->kind == HEVX_VALUE_KIND::BITVEC)
      return refuse(safe_format("\"{}\" is not {} binary digits", value, record->width));
    std::string values;
    for (const std::string& v : record->values) values += (values.empty() ? "" : ", ") + v;
    return refuse(safe_format("\"{}\" is not a value of attribute \"{}\" ({})", value, attribute, values));
  }
  if (record->kind == HEVX_VALUE_KIND::SYMBOL) {
    if (!instance->set_symbol(attribute, value)) return refuse("the value was not stored");
    PLEK_DEBUG("The new setting {} is set", instance->get_symbol(attribute));
    return true;
  }
  if (record->kind == HEVX_VALUE_KIND::BITVEC) {
    // The text has passed accepts, but parsing and storing can each still fail; both are reported
    // as a value that was not stored.
    const std::optional<ZTL_BOOL_VECTOR> bits = hevx_bits_from_text(value);
    if (!bits || !instance->set_bitvec(attribute, *bits)) return refuse("the value was not stored");
    PLEK_DEBUG("The new setting {} is set", hevx_bits_to_text(instance->get_bitvec(attribute)));
    return true;
  }
  return refuse(safe_format("attribute \"{}\" takes no value", attribute));
}

bool set_modifiable_param(NLX_ATOM_NODE* node, const std::string& param, const std::string& value)
{
  const NLX_PARAM_DEFINITION* p = find_param(node, param);
  if (!p) {
    post_eco_message(msg_PLEK_ECO_PARAM_WRONG_NAME(param));
    return false;
  }
  // When the setting is on, any parameter the definition knows may be changed; when it is off,
  // which is the default given here, the parameter must be marked user-modifiable.
  if (!cfg_is_on("eco_modifiable_params_advanced", false) && !p->user_modifiable) {
    post_eco_message(msg_PLEK_ECO_PARAM_NOT_MODIFIABLE(param));
    return false;
  }
  if (p->kind == NLX_PARAM_KIND::ENUM) {
    // Names are compared exactly, case included, and the position is what gets stored: with the
    // values OFF and ON, the text "ON" stores 1.
    for (size_t i = 0; i < p->enum_values.size(); ++i) {
      if (p->enum_values[i] != value) continue;
      node->set_enum_parameter_value(p->id, int64_t(i));
      PLEK_DEBUG("Param ENUM value of {} is set to symbol {}", value, param);
      return true;
    }
    post_eco_message(msg_PLEK_ECO_PARAM_INVALID_SETTING(value, param));
    return false;
  }
  if (p->kind == NLX_PARAM_KIND::UINT) {
    // A leading number is read as std::stoi reads it; a text that has none,
    // or one beyond the int range, is no value.
    int number = 0;
    try {
      number = std::stoi(value);
    } catch (const std::exception&) {
      post_eco_message(msg_PLEK_ECO_PARAM_INVALID_SETTING(value, param));
      return false;
    }
    // A negative number wraps round before the range test. With a range of 0 to 15, "-1" becomes
    // 4294967295 and is refused by the upper bound.
    const uint32_t unsigned_value = uint32_t(number);
    const uint64_t min = uint64_t(p->range_min), max = uint64_t(p->range_max);
    if (unsigned_value < min || unsigned_value > max) {
      post_eco_message(msg_PLEK_ECO_PARAM_INVALID_SETTING(value, param));
      PLEK_DEBUG("The entered integer value {} is not within the min {} and max {} ranges for this parameter.", value,
                 min, max);
      return false;
    }
    node->set_uint_parameter_value(p->id, unsigned_value);
    PLEK_DEBUG("Param UINT value of {} is set to symbol {}", value, param);
    return true;
  }
  PLEK_DEBUG("Unsupported param type");
  return false;
}

bool edit_modifiable_param(NLX_ATOM_NODE* node, const std::string& param, const std::string& value,
                           const std::string& name)
{
  const NLX_PARAM_DEFINITION* p = find_param(node, param);
  // The old value is copied before the store, since it may have to be put back. An empty copy
  // means the node had no entry of its own for this parameter.
  std::optional<NLX_PARAM> before;
  if (p)
    if (const NLX_PARAM* old = node->find_parameter(p->kind, p->id)) before = *old;
  const bool applied = set_modifiable_param(node, param, value);
  if (!check_atom_post_fit_legality(node)) {
    post_eco_message(msg_PLEK_ECO_PARAM_CHANGED_WITH_ERROR(value, param, name));
    return true;
  }
  // The rework runs only when a value was stored. The table is built after it by reading the
  // parameters again, so it shows the new setting.
  if (applied && rework_translation_unit_of_node(node)) {
    std::map<std::string, std::pair<std::string, std::string>> params;
    collect_modifiable_params(node, params);
    const PLEK_ECO_REPORT_TABLE table = make_modifiable_params_table(name, params);
    if (table.rows.empty()) PLEK_DEBUG("No modifiable param to report.");
    table.show_report_table();
    post_eco_message(msg_PLEK_ECO_PARAM_CHANGES_SUCCESSFUL(value, param, name));
    return true;
  }
  // After a refused value nothing was stored, so there is nothing to take back. When applied is
  // true, p is not null, because set_modifiable_param found the same definition.
  if (applied) {
    // The configuration cannot follow (the node is not placed): the value
    // goes back, the command fails.
    if (before) {
      node->set_parameter(*before);
    } else {
      // Without an earlier entry, removing the new one is the way back to the former state, in
      // which reads fall back on the definition's default.
      node->remove_parameter(p->kind, p->id);
    }
  }
  post_eco_message(msg_PLEK_ECO_PARAM_CHANGES_FAILED(value, param, name));
  return false;
}

bool rework_translation_unit_of_node(NLX_ATOM_NODE* node)
{
  TREN_ENV& e = env();
  if (!is_placed(node)) return false;
  // The result of the update is passed on, so false can also mean that a placed node could not be
  // updated.
  return x3n3_update_for_chip(&e.get_nlx_design(), {node});
}

bool check_atom_post_fit_legality(NLX_ATOM_NODE* node)
{
  // Without a PLEK_ECO_LUR instance there is nothing to ask, and the node counts as legal.
  // Otherwise any result other than LUR_IMPLEMENT_SUCCESS counts as illegal.
  if (!is_placed(node) || !PLEK_ECO_LUR::exists()) return true;
  return PLEK_ECO_LUR::get_instance()->engine().check_placement_legality(node->get_location_index()) ==
         LUR_IMPLEMENT_SUCCESS;
}

bool get_attribute_setting_text(NLX_ATOM_NODE* node, const std::string& attribute, std::string* text,
                                std::string* why)
{
  if (!is_placed(node)) {
    PLEK_DEBUG("Invalid Atom GID");
    *why = "the node is not placed";
    return false;
  }
  const std::optional<HEVX_INSTANCE> instance = node_instance(node);
  if (!instance) {
    *why = "the node's block has no configuration attributes";
    return false;
  }
  // The name is lowered here, while set_modifiable_attribute uses it as given. Both output
  // pointers must be valid, and text is written only on success.
  const std::string name = lower(attribute);
  const HEVX_ATTRIBUTE* record = instance->get_definition().get_attribute(name);
  if (!record || !record->valid) {
    PLEK_DEBUG("Attribute {} is invalid", name);
    *why = safe_format("the {} block {} has no attribute \"{}\"", instance->get_definition().get_name(),
                       instance->get_name(), name);
    return false;
  }
  *text = attribute_text(*instance, *record);
  return true;
}

bool get_parameter_setting_text(NLX_ATOM_NODE* node, const std::string& param, std::string* text)
{
  const std::string name = lower(param);
  const NLX_PARAM_DEFINITION* p = find_param(node, name);
  if (!p) {
    post_eco_message(msg_PLEK_ECO_PARAM_WRONG_NAME(name));
    return false;
  }
  switch (p->kind) {
    case NLX_PARAM_KIND::FLAGS: {
      // Missing bits are not a failure: the text becomes empty and the result is still true.
      const ZTL_BOOL_VECTOR* bits = node->get_bitvec_parameter_value(p->id);
      *text = bits ? hevx_bits_to_text(*bits) : std::string();
      return true;
    }
    case NLX_PARAM_KIND::ENUM: *text = enum_value_name(node, *p); return true;
    case NLX_PARAM_KIND::UINT:
      *text = std::to_string(node->get_uint_parameter_value(p->id, uint64_t(p->default_value)));
      return true;
    // Kinds not handled above leave the text untouched and post no message.
    default: PLEK_DEBUG("Unsupported param type"); return false;
  }
}
