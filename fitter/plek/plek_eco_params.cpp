// The edit words that read or change the configuration of one atom: its
// named parameters and flag vectors, a register's bypass and power-up value,
// a pulse width, and `taint`, which marks a node as changed.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

#include "lur/lur.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_params.h"
#include "plek_eco_lur.h"
#include "plek_eco_terms.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char outside ASCII can have.
std::string lower(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// "off" in any case and "0" are false; any other text (empty included) true.
bool switch_value(const std::string& text) { return !(lower(text) == "off" || text == "0"); }

// Finds the node an edit word names. An empty name is refused without a search. The failure is
// already posted when this returns null, so callers just return false and add no message of their
// own.
NLX_ATOM_NODE* lookup(const std::string& name)
{
  NLX_ATOM_NODE* node = name.empty() ? nullptr : find_node_by_name(name);
  if (!node) {
    PLEK_DEBUG("Failed to find node: {}", name);
    post_eco_error("Failed to find node: \"%s\"", name);
  }
  return node;
}

// Logs and posts the reason, then returns false, so that a handler can refuse with a single return
// statement.
bool refuse(const std::string& text)
{
  PLEK_DEBUG("{}", text);
  post_eco_error("ECO: %s", text);
  return false;
}

// The engine's reason when it refuses a change.
bool engine_said(PLEK_ECO_LUR& lur, bool ok)
{
  // The edit has already been tried when this runs, since it was evaluated as the argument ok. The
  // engine's last error therefore belongs to that edit, as long as no other engine call comes
  // between.
  if (!ok) post_eco_error("ECO: %s", lur.engine().last_error());
  return ok;
}

// The parameter `param` of a dynamic atom; null with the reason posted.
const NLX_PARAM_DEFINITION* find_definition(const NLX_ATOM_NODE* node, const std::string& name,
                                            const std::string& param, const char* word)
{
  // Tested before the parameter lookup, so that an atom of the wrong kind gets this reason and not
  // the one about an unknown parameter.
  if (!nlx_is_dynamic_atom(node)) {
    refuse(fmt::format("Atom {} is not a dynamic atom and does not support {}", name, word));
    return nullptr;
  }
  const NLX_PARAM_DEFINITION* d = nlx_find_param_definition(node, param);
  if (!d) refuse(fmt::format("Parameter {} is not found in the parameter definitions of atom {}", param, name));
  return d;
}

// The legal values of an enum parameter, for messages.
std::string legal_values(const NLX_PARAM_DEFINITION& d)
{
  std::string out;
  for (const std::string& v : d.enum_values) out += (out.empty() ? "" : ", ") + v;
  return out;
}

// Leaves the parameter's value as the Tcl result, in a form that depends on the kind: the text of
// an enum value, 1 or 0 for a bool, a wide integer for numbers. Other kinds are refused. The
// parameter name is matched in lower case, while the node name is passed on as written.
bool parse_get_atom_param(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  const std::string name = eco_word_arg(args, 1);
  const std::string param = lower(eco_word_arg(args, 2));
  PLEK_DEBUG("ECO: query atom param: {}: {}", name, param);
  NLX_ATOM_NODE* node = lookup(name);
  if (!node) return false;
  const NLX_PARAM_DEFINITION* d = find_definition(node, name, param, "get_atom_param");
  if (!d) return false;
  if (d->kind == NLX_PARAM_KIND::ENUM) {
    // An atom that holds no value for the parameter is looked up as -1, the same number
    // set_atom_param treats as no legal value. For the other kinds below, a missing value reads as
    // 0.
    const int64_t value = nlx_get_enum_param(node, d->id).value_or(-1);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(nlx_enum_value_text(d->id, value).c_str(), -1));
    return true;
  }
  if (d->kind == NLX_PARAM_KIND::BOOL) {
    Tcl_SetObjResult(interp, Tcl_NewIntObj(nlx_get_bool_param(node, d->id).value_or(false) ? 1 : 0));
    return true;
  }
  if (d->kind == NLX_PARAM_KIND::UINT || d->kind == NLX_PARAM_KIND::INT) {
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(Tcl_WideInt(nlx_get_number_param(node, d->id).value_or(0))));
    return true;
  }
  return refuse(fmt::format("Unable to query this type of parameter ({} of atom {}).", param, name));
}

// Shared by set_atom_param and set_dsp_param. The definition's kind decides how the text is read
// and which LUR_..._PARAM key goes to the engine. The value is checked here first, so that a
// refusal can name what the parameter accepts; what the engine itself refuses is posted by
// engine_said.
bool set_atom_param(PLEK_ECO_LUR& lur, const OBIK_ARGS& args)
{
  const std::string name = eco_word_arg(args, 1);
  const std::string param = lower(eco_word_arg(args, 2));
  // Lower-casing lets TRUE or an enum text in capitals through, provided the definitions spell
  // their texts in lower case.
  const std::string value = lower(eco_word_arg(args, 3));
  PLEK_DEBUG("ECO: change atom param: {}: {} to {}", name, param, value);
  NLX_ATOM_NODE* node = lookup(name);
  if (!node) return false;
  const NLX_PARAM_DEFINITION* d = find_definition(node, name, param, "set_atom_param");
  if (!d) return false;
  if (d->kind == NLX_PARAM_KIND::ENUM) {
    const int64_t v = nlx_enum_value_by_text(d->id, value);
    // -1 means that no enum value has this text.
    if (v == -1)
      return refuse(fmt::format("Value \"{}\" is not a legal value of parameter {}; legal values: {}.", value,
                                param, legal_values(*d)));
    return engine_said(lur, lur.engine().set_atom_parameter(node, LUR_ENUM_PARAM{d->id}, v));
  }
  // Only the words true and false are taken; 1, 0, on and off reach the refusal below.
  if (d->kind == NLX_PARAM_KIND::BOOL && (value == "true" || value == "false"))
    return engine_said(lur, lur.engine().set_atom_parameter(node, LUR_BOOL_PARAM{d->id}, value == "true"));
  if (d->kind == NLX_PARAM_KIND::BOOL)
    return refuse(fmt::format("Unable to change this type of parameter: {} takes true or false, not \"{}\".",
                              param, value));
  if (d->kind == NLX_PARAM_KIND::UINT || d->kind == NLX_PARAM_KIND::INT) {
    // A whole decimal number within the parameter's range.
    int64_t v = 0;
    // std::from_chars skips no blanks and takes no leading "+". It stops at the first character
    // that is no digit, so comparing end with the end of the text refuses "12ab". A number too
    // large for int64_t sets ec and is refused as well, even for an unsigned parameter.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    const bool number = ec == std::errc() && end == value.data() + value.size() && !value.empty();
    // Both ends of the range are legal. With a range of 1 to 8, the values 1 and 8 pass and 9 does
    // not. A definition without a range leaves only the number and sign tests.
    const bool in_range = !d->range_is_set || (v >= d->range_min && v <= d->range_max);
    const bool sign_ok = d->kind == NLX_PARAM_KIND::INT || v >= 0;
    if (!number || !in_range || !sign_ok) {
      if (d->range_is_set)
        return refuse(fmt::format("Value \"{}\" is not a legal value of parameter {}; it takes a whole number from {} "
                                  "to {}.",
                                  value, param, d->range_min, d->range_max));
      return refuse(fmt::format("Value \"{}\" is not a legal value of parameter {}; it takes a whole number.", value,
                                param));
    }
    // The sign test above has ruled out negative numbers for this kind, so the cast to uint64_t
    // cannot wrap.
    if (d->kind == NLX_PARAM_KIND::UINT)
      return engine_said(lur, lur.engine().set_atom_parameter(node, LUR_UINT_PARAM{d->id}, uint64_t(v)));
    return engine_said(lur, lur.engine().set_atom_parameter(node, LUR_INT_PARAM{d->id}, v));
  }
  return refuse(fmt::format("Unable to change this type of parameter ({} of atom {}).", param, name));
}

bool parse_set_atom_param(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args) { return set_atom_param(lur, args); }

// Adds a node-type test in front of set_atom_param, which then reads the same arguments again from
// the start, including the node lookup. The two words therefore take their arguments in the same
// order.
bool parse_set_dsp_param(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string name = eco_word_arg(args, 1);
  PLEK_DEBUG("ECO: change DSP param: {}", name);
  NLX_ATOM_NODE* node = lookup(name);
  if (!node) return false;
  if (!node->is_mac()) return refuse(fmt::format("{} is not a DSP atom", name));
  return set_atom_param(lur, args);
}

// Changes one bit of a flag vector by reading the whole vector, setting the bit in that copy and
// writing the whole vector back through the engine. The arguments are the node, the flag vector's
// name, the element and the switch value. The node changes only with the final engine call, so
// each refusal before it leaves the node as it was.
bool set_atom_flag(PLEK_ECO_LUR& lur, const OBIK_ARGS& args)
{
  const std::string name = eco_word_arg(args, 1);
  const std::string flag = lower(eco_word_arg(args, 2));
  const std::string element = lower(eco_word_arg(args, 3));
  const bool value = switch_value(eco_word_arg(args, 4));
  PLEK_DEBUG("ECO: change atom flag: {}: {} {} to {}", name, flag, element, value);
  NLX_ATOM_NODE* node = lookup(name);
  if (!node) return false;
  const int id = nlx_param_id_by_name(NLX_PARAM_KIND::FLAGS, flag);
  // A name that is no flag vector at all is told apart from one that this atom does not have,
  // which the next test reports. The test also keeps a negative id from being cast to uint16_t.
  if (id < 0) return refuse(fmt::format("Failed to find flag: {}", flag));
  std::optional<ZTL_BOOL_VECTOR> bits = nlx_get_flag_param(node, uint16_t(id));
  if (!bits) return refuse(fmt::format("Failed to find flag: {} on atom: {}", flag, name));
  // The element may be a symbolic flag name or a bit number. The name is tried first, and only a
  // text that is no such name is read as decimal.
  int index = nlx_ram_flag_by_name(element);
  if (index < 0) {
    const auto [end, ec] = std::from_chars(element.data(), element.data() + element.size(), index);
    // from_chars stores what it could read before it stops, so "3x" would leave 3 in index.
    // Resetting it to -1 makes the test below refuse the text; a number written as negative ends
    // there too.
    if (ec != std::errc() || end != element.data() + element.size() || element.empty()) index = -1;
  }
  if (index < 0) return refuse(fmt::format("Invalid flag value: {}", element));
  // An element beyond the vector's length leaves the vector as it is.
  if (size_t(index) < bits->size()) bits->set(size_t(index), value);
  return engine_said(lur, lur.engine().set_atom_parameter(node, LUR_FLAG_PARAM{uint16_t(id)}, *bits));
}

bool parse_set_atom_flag(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args) { return set_atom_flag(lur, args); }

// Adds the RAM test and then hands the same arguments to set_atom_flag, which also serves the word
// for other atoms.
bool parse_set_ram_flag(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string name = eco_word_arg(args, 1);
  PLEK_DEBUG("ECO: change RAM flag: {}", name);
  NLX_ATOM_NODE* node = lookup(name);
  if (!node) return false;
  if (!node->is_ram()) return refuse(fmt::format("{} is not a RAM atom", name));
  return set_atom_flag(lur, args);
}

bool parse_set_bypass(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string name = eco_word_arg(args, 1);
  NLX_ATOM_NODE* node = lookup(name);
  if (!node) return false;
  // Tests whether the node has the setting, not what its value is. A register whose bypass is
  // currently false passes, because the returned optional still holds a value.
  if (!nlx_get_bool_param(node, NLX_BOOL_PARAM_REGISTER_BYPASS))
    return refuse(fmt::format("{} is not a register; only registers have a bypass setting.", name));
  return engine_said(lur, lur.engine().set_atom_parameter(node, LUR_BOOL_PARAM{NLX_BOOL_PARAM_REGISTER_BYPASS},
                                                          switch_value(eco_word_arg(args, 2))));
}

bool parse_set_powers_up(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string name = eco_word_arg(args, 1);
  const std::string value = eco_word_arg(args, 2);
  PLEK_DEBUG("set_powers_up({}), val({})", name, value);
  NLX_ATOM_NODE* node = lookup(name);
  if (!node) return false;
  // The value is compared as written, without lower-casing, so "TRUE" is refused here although
  // set_atom_param would take it.
  if (value != "0" && value != "1" && value != "false" && value != "true") {
    post_eco_error("Value %s is invalid for powers up setting, expecting \"0\", \"1\", \"false\", or \"true\"", value);
    return false;
  }
  // This handler does not test the node's type. When the engine refuses the node, its reason is
  // posted by engine_said.
  return engine_said(lur, lur.engine().set_powers_up(node, value == "1" || value == "true"));
}

// The width is an enum parameter whose numeric value is the width given. A width is legal when the
// enum has a text for that number; otherwise the message lists the legal texts.
bool parse_set_pulse_width(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string name = eco_word_arg(args, 1);
  const std::string text = eco_word_arg(args, 2);
  NLX_ATOM_NODE* node = lookup(name);
  if (!node) return false;
  int width = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), width);
  if (ec != std::errc() || text.empty() || end == text.data()) {
    PLEK_DEBUG("Illegal integer {}", text);
    return refuse(fmt::format("Illegal integer \"{}\" for the pulse width of {}.", text, name));
  }
  // The definition is looked up by name directly, without the dynamic-atom test that
  // find_definition makes, so the refusal can say which nodes have a pulse width.
  const NLX_PARAM_DEFINITION* d = nlx_find_param_definition(node, "pulse_width");
  if (!d) return refuse(fmt::format("{} has no pulse width; clock-pulse generators and registers have one.", name));
  if (nlx_enum_value_text(d->id, width).empty())
    return refuse(fmt::format("Pulse width {} is not a legal width of {}; legal widths: {}.", width, name,
                              legal_values(*d)));
  return engine_said(lur, lur.engine().set_atom_parameter(node, LUR_ENUM_PARAM{NLX_ENUM_PARAM_PULSE_WIDTH}, width));
}

// Writes the node's own name id back with the value it already has. The name stays the same, but
// the write goes through the engine like any other edit and so can be refused like one.
bool parse_taint(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  NLX_ATOM_NODE* node = lookup(eco_word_arg(args, 1));
  if (!node) return false;
  return engine_said(lur, lur.engine().set_atom_parameter(node, LUR_ARXID_PARAM{NLX_ARXID_SLOT_OWN_NAME},
                                                          node->get_instance_name_id()));
}

// The query word writes its own Tcl result, hence OWN_OK, and changes nothing, hence QUERY. The
// handlers of the editing words ignore the interpreter and report only through their bool, which
// goes with ONE_ZERO_OK. A new word that edits the design should be entered like these, with
// CHECKPOINT.
const PLEK_ECO_WORD k_param_words[] = {
    {"get_atom_param", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_get_atom_param},
    {"set_atom_param", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_set_atom_param},
    {"set_dsp_param", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_set_dsp_param},
    {"set_atom_flag", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_set_atom_flag},
    {"set_ram_flag", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_set_ram_flag},
    {"set_bypass", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_set_bypass},
    {"set_powers_up", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_set_powers_up},
    {"set_pulse_width", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_set_pulse_width},
    {"taint", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_taint},
};
PLEK_REGISTER_ECO_WORDS(k_param_words);

}  // namespace
