// The netlist query package: node, trait and port queries, timing-node
// mapping and periphery ravel-register questions, with their Tcl handlers.
// The box commands are in plek_netlist_tcl_bbox.cpp.
#include "plek_netlist_tcl.h"

#include <cctype>
#include <boost/regex.hpp>

#include "arx/arx_names.h"
#include "dev/dev_device.h"
#include "gen/gen.h"
#include "legality/murl_p2c2p.h"
#include "legality/r7m.h"
#include "nlx/naf_translator.h"
#include "nlx/nlx_iterators.h"
#include "plek_eco_basic.h"
#include "plek_eco_commit.h"
#include "plek_eco_ports.h"
#include "plek_eco_translator.h"
#include "plek_iterators.h"
#include "plek_place_node.h"
#include "plek_tcl_args_auto.h"
#include "plek_timing_utils.h"
#include "plek_utils.h"
#include "timing/kem.h"
#include "zhd/zcu_framework.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"

// ------------------------------------------------------------------ answers

NETLIST_ANSWER NETLIST_ANSWER::fail(std::string text)
{
  NETLIST_ANSWER a;
  a.code = TCL_ERROR;
  a.error = std::move(text);
  return a;
}

NETLIST_ANSWER NETLIST_ANSWER::text(const std::string& text)
{
  return object(Tcl_NewStringObj(text.data(), int(text.size())));
}

NETLIST_ANSWER NETLIST_ANSWER::integer(int64_t v) { return object(Tcl_NewWideIntObj(Tcl_WideInt(v))); }

NETLIST_ANSWER NETLIST_ANSWER::object(Tcl_Obj* obj)
{
  NETLIST_ANSWER a;
  a.value = obj;
  return a;
}

int NETLIST_ANSWER::apply(Tcl_Interp* interp)
{
  if (code != TCL_OK) {
    if (value) {  // an unused value
      Tcl_IncrRefCount(value);
      Tcl_DecrRefCount(value);
      value = nullptr;
    }
    obik_error_msg_impl(interp, "%s", error.c_str());
    return code;
  }
  if (value) Tcl_SetObjResult(interp, value);
  value = nullptr;
  return TCL_OK;
}

namespace {

const char* const k_not_loaded = "ERROR: Netlist not loaded";

Tcl_Obj* int_pair(int64_t a, int64_t b)
{
  Tcl_Obj* items[2] = {Tcl_NewWideIntObj(a), Tcl_NewWideIntObj(b)};
  return Tcl_NewListObj(2, items);
}

const DEV_DIE_INFO* current_die_info()
{
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  return device ? device->get_die_info() : nullptr;
}

std::string lower(std::string text)
{
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string upper(std::string text)
{
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool all_digits(const std::string& text)
{
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// ------------------------------------------------------------------ nodes

NLX_ATOM_NODE* netlist_node_by_id(const NLX_ATOM_NETLIST& netlist, uint32_t id)
{
  return PLEK::find_atom_in_netlist_tree(netlist, NLX_ATOM_ID(id));
}

NLX_ATOM_NODE* netlist_node_by_name(const NLX_ATOM_NETLIST& netlist, const std::string& name, std::string* why)
{
  if (has_name_lookup()) return find_node_by_name(name);
  if (why) *why = " (node names are not indexed until the design is loaded with eco load_design; atom ids work)";
  if (!all_digits(name) || name.size() > 10) return nullptr;
  const unsigned long long id = std::stoull(name);
  return id > UINT32_MAX ? nullptr : netlist_node_by_id(netlist, uint32_t(id));
}

NETLIST_ANSWER netlist_node_id(const NLX_ATOM_NETLIST& netlist, const std::string& name)
{
  std::string why;
  const NLX_ATOM_NODE* node = netlist_node_by_name(netlist, name, &why);
  if (!node) return NETLIST_ANSWER::fail("ERROR: Node not found" + why);
  return NETLIST_ANSWER::integer(node->get_id());
}

namespace {

std::string node_name(const NLX_ATOM_NODE* node)
{
  const ARX_INSTANCE_NAME* name = node->get_instance_name();
  return name ? name->get_short_hpath(0) : std::string();
}

}  // namespace

NETLIST_ANSWER netlist_node_info(const NLX_ATOM_NETLIST& netlist, const std::string& key, std::optional<int> node_id,
                                 const std::string& name)
{
  const NLX_ATOM_NODE* node = nullptr;
  if (node_id) {
    node = netlist_node_by_id(netlist, uint32_t(*node_id));
    if (!node) return NETLIST_ANSWER::fail(safe_printf("ERROR: Node %d not found", *node_id));
  } else if (!name.empty()) {
    std::string why;
    node = netlist_node_by_name(netlist, name, &why);
    if (!node) return NETLIST_ANSWER::fail(safe_printf("ERROR: Node %s not found", name.c_str()) + why);
  } else {
    return NETLIST_ANSWER::fail("ERROR: Must specify one of node ID or name");
  }

  const uint32_t location = node->get_location_index();
  if (key == "name") return NETLIST_ANSWER::text(node_name(node));
  if (key == "is_encrypted") return NETLIST_ANSWER::text(node->is_from_encrypted_file() ? "1" : "0");
  if (key == "is_volu") return NETLIST_ANSWER::text(node->is_volu_register() ? "1" : "0");
  if (key == "type") {
    PLEK_ASSERT(node->get_basic_type() < pvy_get_max_nlx_atom_basic_type());
    return NETLIST_ANSWER::text(NAF_TRANSLATOR().get_debug_string_name(node->get_basic_type()));
  }
  if (key == "region_constraint") {
    if (location == NLX_LOCATION_UNPLACED || (location & 0x80000000u)) return NETLIST_ANSWER::empty();
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const PLEK_BOX& box : get_node_territory(node)) {
      if (!box.is_valid()) continue;  // no restriction: the whole device
      const std::string text = safe_format("\"X{} Y{} X{} Y{}\"", box.lx(), box.ly(), box.hx(), box.hy());
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(text.data(), int(text.size())));
    }
    return NETLIST_ANSWER::object(list);
  }
  // location and coordinate read the device.
  const DEV_DIE_INFO* die = current_die_info();
  if (key == "location") {
    if (location == NLX_LOCATION_UNPLACED) return NETLIST_ANSWER::text("Unplaced");
    if (!die) return NETLIST_ANSWER::fail("ERROR: No device is loaded, so the location cannot be named");
    return NETLIST_ANSWER::text(location_name(location, die));
  }
  if (key == "coordinate") {
    if (location == NLX_LOCATION_UNPLACED) return NETLIST_ANSWER::empty();
    if (!die) return NETLIST_ANSWER::fail("ERROR: No device is loaded, so the coordinate cannot be read");
    const auto xy = location_xy(die, location);
    if (!xy) return NETLIST_ANSWER::empty();
    return NETLIST_ANSWER::text(safe_format("X{} Y{}", int16_t(xy->first), int16_t(xy->second)));
  }
  // The argument processor allows only the keys above.
  return NETLIST_ANSWER::fail(safe_printf("ERROR: Illegal key %s", key.c_str()));
}

// ------------------------------------------------------------------ traits

std::string trait_value_text(const OWLT::VALUE& value)
{
  switch (value.index()) {
    case OWLT::TYPE_FLAG: return std::get<OWLT::TYPE_FLAG>(value) ? "1" : "0";
    case OWLT::TYPE_INT32: return std::to_string(std::get<OWLT::TYPE_INT32>(value));
    case OWLT::TYPE_INT64: return std::to_string(std::get<OWLT::TYPE_INT64>(value));
    case OWLT::TYPE_REAL32: return safe_printf("%f", double(std::get<OWLT::TYPE_REAL32>(value)));
    case OWLT::TYPE_REAL64: return safe_printf("%f", std::get<OWLT::TYPE_REAL64>(value));
    case OWLT::TYPE_TEXT: return std::get<OWLT::TYPE_TEXT>(value);
    default: {
      std::string text;
      for (uint8_t b : std::get<OWLT::TYPE_BYTES>(value)) text += safe_format("{:x}", b);
      return text;
    }
  }
}

std::optional<std::string> trait_text(const OWLT::DETAIL::DEFINITION& def, const void* object)
{
  const OWLT::TRAIT_TABLE& table = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
  if (const OWLT::VALUE* v = table.find_value(def, object)) return trait_value_text(*v);
  if (def.default_value()) return trait_value_text(*def.default_value());
  return std::nullopt;
}

namespace {

// The node of a trait or port query: present and not from an encrypted file.
const NLX_ATOM_NODE* readable_node(const NLX_ATOM_NETLIST& netlist, int node_id, NETLIST_ANSWER* refusal)
{
  const NLX_ATOM_NODE* node = netlist_node_by_id(netlist, uint32_t(node_id));
  if (!node) {
    *refusal = NETLIST_ANSWER::fail(safe_printf("ERROR: Node %d not found", node_id));
    return nullptr;
  }
  if (node->is_from_encrypted_file()) {
    *refusal = NETLIST_ANSWER::fail(safe_printf("ERROR: Node %u is encrypted, cannot access information", unsigned(node_id)));
    return nullptr;
  }
  return node;
}

}  // namespace

NETLIST_ANSWER netlist_node_trait(const NLX_ATOM_NETLIST& netlist, int node_id, const std::string& trait)
{
  NETLIST_ANSWER refusal;
  const NLX_ATOM_NODE* node = readable_node(netlist, node_id, &refusal);
  if (!node) return refusal;
  const std::string missing = safe_printf("ERROR: Node trait %s does not exist", trait.c_str());
  const auto def = OWLT::BASIC_ENABLE<NLX_ATOM_NODE>::find_trait_definition(PIV_TRAIT_NAME(trait));
  if (!def) return NETLIST_ANSWER::fail(missing);
  const std::optional<std::string> text = trait_text(**def, node);
  return text ? NETLIST_ANSWER::text(*text) : NETLIST_ANSWER::fail(missing);
}

NETLIST_ANSWER netlist_port_trait(const NLX_ATOM_NETLIST& netlist, int node_id, int port_id, bool input,
                                  const std::string& trait)
{
  NETLIST_ANSWER refusal;
  const NLX_ATOM_NODE* node = readable_node(netlist, node_id, &refusal);
  if (!node) return refusal;
  const void* port = input ? static_cast<const void*>(node->get_input_term(size_t(uint32_t(port_id))))
                           : static_cast<const void*>(node->get_output_term(size_t(uint32_t(port_id))));
  if (!port) return NETLIST_ANSWER::fail(safe_printf("ERROR: Illegal port ID %u", unsigned(port_id)));
  const std::string missing = safe_printf("ERROR: Port trait %s does not exist", trait.c_str());
  const auto def = input ? OWLT::BASIC_ENABLE<NLX_ATOM_ITERM>::find_trait_definition(PIV_TRAIT_NAME(trait))
                         : OWLT::BASIC_ENABLE<NLX_ATOM_OTERM>::find_trait_definition(PIV_TRAIT_NAME(trait));
  if (!def) return NETLIST_ANSWER::fail(missing);
  const std::optional<std::string> text = trait_text(**def, port);
  return text ? NETLIST_ANSWER::text(*text) : NETLIST_ANSWER::fail(missing);
}

// ------------------------------------------------------------------ ports

namespace {

// Why there is no timing netlist.
std::string no_timing_text() { return "ERROR: Timing netlist is not loaded: " + missing_timing_reason(); }

NETLIST_ANSWER slack_answer(int32_t slack)
{
  return NETLIST_ANSWER::integer(slack);
}

NETLIST_ANSWER iport_key(const NLX_ATOM_NODE* node, const NLX_ATOM_ITERM* port, const std::string& key)
{
  if (key == "fanin") {
    const NLX_ATOM_OTERM* source = port->get_source(NLX_TRAVERSE_FLATTEN);
    if (!source) return NETLIST_ANSWER::empty();
    return NETLIST_ANSWER::object(int_pair(source->get_my_node()->get_id(), source->get_port_index()));
  }
  if (key == "type") return NETLIST_ANSWER::text(pvy_enum_to_string(port->get_any_usage_as(), 0));
  if (key == "literal_index") {
    if (port->get_port_index() < node->get_literal_threshold(true)) return NETLIST_ANSWER::empty();
    return NETLIST_ANSWER::integer(port->get_literal_index());
  }
  if (key == "setup_slack" || key == "hold_slack") {
    if (!get_timing_netlist(false)) {
      PLEK_DEBUG("Timing netlist is not loaded");
      return NETLIST_ANSWER::fail(no_timing_text());
    }
    return slack_answer(key == "setup_slack" ? iterm_worst_slack(port) : iterm_worst_hold_slack(port));
  }
  if (key == "is_inverted") return NETLIST_ANSWER::integer((port->get_flag_byte() >> 5) & 1);
  if (key == "is_global") return NETLIST_ANSWER::integer(port->is_global() ? 1 : 0);
  if (key == "is_row_global") return NETLIST_ANSWER::integer((port->get_flag_byte() & 0x1F) == 4 ? 1 : 0);
  if (key == "is_logical_vcc") return NETLIST_ANSWER::integer(port->is_logical_vcc() ? 1 : 0);
  if (key == "is_logical_gnd") return NETLIST_ANSWER::integer(port->is_logical_gnd() ? 1 : 0);
  return NETLIST_ANSWER::fail(safe_printf("ERROR: Illegal key %s", key.c_str()));
}

NETLIST_ANSWER oport_key(const NLX_ATOM_NODE* node, const NLX_ATOM_OTERM* port, const std::string& key)
{
  if (key == "fanout") {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const NLX_ATOM_ITERM* sink : port->cfanout(NLX_TRAVERSE_FLATTEN))
      Tcl_ListObjAppendElement(nullptr, list, int_pair(sink->get_my_node()->get_id(), sink->get_port_index()));
    return NETLIST_ANSWER::object(list);
  }
  if (key == "type") return NETLIST_ANSWER::text(pvy_output_enum_to_string(port->get_any_usage_as(), 0));
  if (key == "name") return NETLIST_ANSWER::text(port->get_string_hpath());
  if (key == "literal_index") {
    if (port->get_port_index() < node->get_literal_threshold(false)) return NETLIST_ANSWER::empty();
    return NETLIST_ANSWER::integer(port->get_literal_index());
  }
  if (key == "setup_slack" || key == "hold_slack") {
    if (!get_timing_netlist(false)) {
      PLEK_DEBUG("Timing netlist is not loaded");
      return NETLIST_ANSWER::fail(no_timing_text());
    }
    return slack_answer(key == "setup_slack" ? oterm_worst_slack(port) : oterm_worst_hold_slack(port));
  }
  if (key == "is_registered") return NETLIST_ANSWER::integer(port->is_registered() ? 1 : 0);
  if (key == "is_inverted") return NETLIST_ANSWER::integer(port->is_inverted() ? 1 : 0);
  if (key == "is_global") return NETLIST_ANSWER::integer(port->is_global() ? 1 : 0);
  if (key == "is_row_global") return NETLIST_ANSWER::integer(port->is_row_global() ? 1 : 0);
  if (key == "is_auto_global") return NETLIST_ANSWER::integer(port->is_auto_global() ? 1 : 0);
  if (key == "is_observable") return NETLIST_ANSWER::integer(node->is_observable_output(port->get_any_usage_as()) ? 1 : 0);
  if (key == "lutmask") {
    if ((node->is_lcell_comb() || node->is_logic_module()) && port->has_fanout(NLX_TRAVERSE_FLATTEN))
      return NETLIST_ANSWER::text(big_64_to_string(int64_t(node->get_lutmask().get_value()), "", 4));
    // A warning, so that a script reading the (empty) mask sees why.
    post_tcl_message("warning", "%s", "ERROR: No valid data of type lutmask found. Returning empty string.");
    return NETLIST_ANSWER::empty();
  }
  return NETLIST_ANSWER::fail(safe_printf("ERROR: Illegal key %s", key.c_str()));
}

}  // namespace

NETLIST_ANSWER netlist_port_info(const NLX_ATOM_NETLIST& netlist, int node_id, bool input, const std::string& key,
                                 const std::string& port_text, int port_id)
{
  const NLX_ATOM_NODE* node = netlist_node_by_id(netlist, uint32_t(node_id));
  if (!node) return NETLIST_ANSWER::fail(safe_printf("ERROR: Node %d not found", node_id));
  if (key == "is_encrypted") return NETLIST_ANSWER::integer(node->is_from_encrypted_file() ? 1 : 0);
  if (node->is_from_encrypted_file() && key == "lutmask")
    return NETLIST_ANSWER::fail(
        safe_printf("ERROR: Cannot access %s data of the encrypted node %u.", key.c_str(), unsigned(node_id)));

  const NLX_ATOM_ITERM* iport = nullptr;
  const NLX_ATOM_OTERM* oport = nullptr;
  if (input) {
    if (!port_text.empty()) {
      if (const auto ref = PLEK_ECO_BASIC::parse_node_input_port(node, port_text))
        iport = node->get_input_term_by_type(ref->first, ref->second);
    } else {
      iport = node->get_input_term(size_t(uint32_t(port_id)));
    }
  } else {
    if (!port_text.empty()) {
      if (const auto ref = parse_node_output_port_type(node, port_text))
        oport = node->get_output_term_by_type(ref->type, ref->literal_index);
    } else {
      oport = node->get_output_term(size_t(uint32_t(port_id)));
    }
  }
  if (!iport && !oport)
    return NETLIST_ANSWER::fail(port_text.empty() ? safe_printf("ERROR: Illegal port %d", port_id)
                                                  : safe_printf("ERROR: Illegal port %s", port_text.c_str()));
  return iport ? iport_key(node, iport, key) : oport_key(node, oport, key);
}

// ------------------------------------------------------------------ timing nodes

std::optional<std::pair<std::string, int32_t>> parse_port_spec(const std::string& text)
{
  static const boost::regex spec(R"(([0-9a-zA-Z_]*)\[(\d+)\])");
  boost::smatch m;
  if (!boost::regex_match(text, m, spec)) return std::make_pair(text, int32_t(0));
  const std::string digits = m[2].str();
  if (digits.size() > 10) return std::nullopt;
  const long long index = std::stoll(digits);
  if (index > INT32_MAX) return std::nullopt;
  return std::make_pair(m[1].str(), int32_t(index));
}

NETLIST_ANSWER timing_node_of_port(NLX_ATOM_NETLIST& netlist, const std::string& node_path,
                                   const std::string& port_text, bool input)
{
  const auto spec = parse_port_spec(port_text);
  const NLX_ATOM_NODE* node = nullptr;
  for (const NLX_ATOM_NODE* n : netlist.cnodes(NLX_TRAVERSE_FLATTEN))
    if (n->get_string_hpath() == node_path) {
      node = n;
      break;
    }
  if (!node) return NETLIST_ANSWER::fail(safe_printf("ERROR: Node %s not found", node_path.c_str()));

  const std::string not_found =
      safe_printf("ERROR: Port %s not found on node \"%s\"", port_text.c_str(), node_path.c_str());
  if (!spec) return NETLIST_ANSWER::fail(not_found);
  const NLX_ATOM_TERM* port = nullptr;
  if (input) {
    for (const NLX_ATOM_ITERM* t : node->iterms())
      if (pvy_enum_to_string(t->get_port_type(), 1) == spec->first && t->get_literal_index() == spec->second) {
        port = t;
        break;
      }
  } else {
    for (const NLX_ATOM_OTERM* t : node->oterms())
      if (pvy_output_enum_to_string(t->get_port_type(), 1) == spec->first && t->get_literal_index() == spec->second) {
        port = t;
        break;
      }
  }
  if (!port) return NETLIST_ANSWER::fail(not_found);
  if (!get_timing_netlist(false)) {
    PLEK_DEBUG("Timing netlist is not loaded");
    return NETLIST_ANSWER::fail(no_timing_text());
  }
  const KEM_NODE* tnode = input ? iterm_timing_node(static_cast<const NLX_ATOM_ITERM*>(port))
                                : oterm_timing_node(static_cast<const NLX_ATOM_OTERM*>(port));
  if (!tnode) {
    PLEK_DEBUG("No matching timing node");
    return NETLIST_ANSWER::fail(
        safe_printf("ERROR: Port %s of node \"%s\" has no timing node", port_text.c_str(), node_path.c_str()));
  }
  return NETLIST_ANSWER::text(tnode->get_debug_id_string());
}

NETLIST_ANSWER port_of_timing_node(int id, const std::string& name, bool input)
{
  KEM_NETLIST* kem = get_timing_netlist(false);
  if (!kem) {
    PLEK_DEBUG("Timing netlist is not loaded");
    return NETLIST_ANSWER::fail(no_timing_text());
  }
  // An empty name makes no name lookup: the id (0 when not given) is used.
  const KEM_NODE* tnode = !name.empty() ? kem->find_node(name, 0) : kem->get_node(uint32_t(id));
  if (!tnode) return NETLIST_ANSWER::fail("ERROR: Timing node not found");
  if (input) {
    if (tnode->may_be_input_port())
      if (const NLX_ATOM_ITERM* t = tnode->get_iterm()) return NETLIST_ANSWER::text(get_iterm_name(t));
    PLEK_DEBUG("Iterm not found");
    return NETLIST_ANSWER::fail(
        safe_printf("ERROR: Timing node %s stands for no input port", tnode->get_debug_id_string().c_str()));
  }
  if (const NLX_ATOM_OTERM* t = tnode->get_oterm()) return NETLIST_ANSWER::text(get_oterm_name(t));
  PLEK_DEBUG("Oterm not found");
  return NETLIST_ANSWER::fail(
      safe_printf("ERROR: Timing node %s stands for no output port", tnode->get_debug_id_string().c_str()));
}

// ------------------------------------------------------------------ ravel registers

std::string depop_warning_text(int warning)
{
  switch (warning) {
    case MURL_P2C2P::SECONDARY_SIGNAL_USAGE: return "secondary signal usage";
    case MURL_P2C2P::DISCONNECTED_CORE_REGISTER: return "disconnected core register";
    case MURL_P2C2P::MULTI_FANOUT: return "multiple fan-out on connection";
    case MURL_P2C2P::PERIPHERY_SOURCE_OTHER_FANOUT: return "periphery source has other fanout";
    case MURL_P2C2P::PARTITION_BOUNDARY_CROSSING: return "partition boundary crossing";
  }
  PLEK_INTERNAL_ERROR(safe_format("Invalid DEPOP_WARNING_TYPE {}", warning).c_str());
  return "";
}

NETLIST_ANSWER ravel_register_candidate(const NLX_ATOM_NETLIST& netlist, std::optional<int> node_id,
                                        const std::string& name, const std::string& type_text, bool quiet)
{
  const std::string type = lower(type_text);
  std::string why;
  const NLX_ATOM_NODE* node =
      node_id ? netlist_node_by_id(netlist, uint32_t(*node_id)) : netlist_node_by_name(netlist, name, &why);
  if (!node) return NETLIST_ANSWER::fail("ERROR: Node not found" + why);
  auto say = [&](const std::string& text) {
    if (!quiet) post_tcl_message("info", "%s", text.c_str());
  };
  if (!node->is_ff()) {
    say("Node cannot be implemented as a Ravel Register because it is not an FF");
    return NETLIST_ANSWER::integer(0);
  }
  const bool p2c = type == "p2c";
  const MURL_P2C2P::DEPOP_TYPE direction = p2c ? MURL_P2C2P::DEPOP_P2C : MURL_P2C2P::DEPOP_C2P;
  if (!(p2c ? MURL_P2C2P::is_p2c(node) : MURL_P2C2P::is_c2p(node))) {
    say(safe_format("Node cannot be implemented as {} Ravel Register because it is not {}", type, type));
    return NETLIST_ANSWER::integer(0);
  }
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  const bool strict = device && MURL_P2C2P::requires_strict_p2c_multi_fanout_check(device->get_basic_info());
  const auto warnings = MURL_P2C2P::check_atom_for_possible_legality(node, direction, strict);
  if (warnings.empty()) {
    say(safe_format("Node can be implemented as {} Ravel Register", type));
    return NETLIST_ANSWER::integer(1);
  }
  say(safe_format("Node cannot be implemented as {} Ravel Register because it violates at least one constraint:", type));
  for (MURL_P2C2P::DEPOP_WARNING_TYPE w : warnings) say(depop_warning_text(w));
  return NETLIST_ANSWER::integer(0);
}

NETLIST_ANSWER forced_ravel_registers(NLX_ATOM_NETLIST& netlist)
{
  const R7M_INTERFACE* r7m = R7M_INTERFACE::get_instance();
  Tcl_Obj* c2p = Tcl_NewListObj(0, nullptr);
  Tcl_Obj* p2c = Tcl_NewListObj(0, nullptr);
  size_t n_c2p = 0, n_p2c = 0;
  for (const NLX_ATOM_NODE* node : netlist.cnodes(NLX_TRAVERSE_FLATTEN)) {
    const std::string mark = r7m ? r7m->get_atom_metadata(node, "P2C_VOLU") : std::string();
    if (mark == "C2P" || mark == "UIB_ESRAM_C2P") {
      Tcl_ListObjAppendElement(nullptr, c2p, Tcl_NewWideIntObj(node->get_id()));
      ++n_c2p;
    } else if (mark == "P2C") {
      Tcl_ListObjAppendElement(nullptr, p2c, Tcl_NewWideIntObj(node->get_id()));
      ++n_p2c;
    }
  }
  post_tcl_message("info", "%s",
                   safe_format("Found {} forced Ravel Register atoms ({} core to periphery, {} periphery to core)",
                               n_c2p + n_p2c, n_c2p, n_p2c)
                       .c_str());
  Tcl_Obj* both[2] = {c2p, p2c};
  return NETLIST_ANSWER::object(Tcl_NewListObj(2, both));
}

void apply_forced_ravel_marks(NLX_ATOM_NETLIST& netlist)
{
  // The directive interface exists only while some atom carries directives:
  // marks are cleared in an existing one, and one is made for a first mark.
  // (Nothing to clear when no atom has any metadata: a walk of the whole
  // design for nothing at every new edit context.)
  if (R7M_INTERFACE* r7m = R7M_INTERFACE::get_instance(); r7m && r7m->has_atom_metadata())
    for (const NLX_ATOM_NODE* node : netlist.cnodes(NLX_TRAVERSE_FLATTEN)) r7m->delete_atom_metadata(node, "P2C_VOLU");
  const ZHD_PROJECT* project = zhd_get_open_project();
  if (!project) return;
  for (const ZHD_ASSIGNMENT& a : project->assignments().instance_assignments("P2C_VOLU")) {
    const std::string value = upper(a.value);
    if (value != "C2P" && value != "UIB_ESRAM_C2P" && value != "P2C") {
      post_tcl_message("warning", "%s",
                       safe_format("ECO: the P2C_VOLU assignment of \"{}\" is \"{}\", not C2P, UIB_ESRAM_C2P or P2C; "
                                   "it is ignored",
                                   a.to, a.value)
                           .c_str());
      continue;
    }
    NLX_ATOM_NODE* node = has_name_lookup() ? find_node_by_name(a.to) : nullptr;
    if (!node || !node->is_ff()) {
      post_tcl_message("warning", "%s",
                       safe_format("ECO: the P2C_VOLU assignment names \"{}\", which is {}; it is ignored", a.to,
                                   node ? "not a register" : "no node of the design")
                           .c_str());
      continue;
    }
    R7M_INTERFACE::get_or_create_instance()->set_atom_metadata(node->get_instance_name(), node, "P2C_VOLU", value);
  }
}

// ------------------------------------------------------------------ dump and cookie

NETLIST_ANSWER dump_atom_netlist(const std::string& name)
{
  CMP_FACADE* facade = ZCU_FRAMEWORK::get_zcu_instance()->get_facade();
  if (!facade) {
    PLEK_DEBUG("Cannot dump netlist because FACADE is NULL");
    return NETLIST_ANSWER::fail("ERROR: Cannot dump the atom netlist: no fitter netlist is loaded");
  }
  const std::string stem = facade->get_compile_name() + "." + name;
  for (const auto& [suffix, writer] :
       {std::pair{".atom_netlist", &tren_dump_atom_netlist_to_txt_file}, std::pair{".atm", &tren_dump_atom_netlist_to_atm_file}}) {
    const std::string problem = writer(facade, stem + suffix);
    if (!problem.empty()) return NETLIST_ANSWER::fail(safe_format("ERROR: Cannot write {}{}: {}", stem, suffix, problem));
  }
  return NETLIST_ANSWER::empty();
}

NETLIST_ANSWER atom_netlist_cookie()
{
  uint64_t cookie = 0;
  if (CMP_FACADE* facade = ZCU_FRAMEWORK::get_zcu_instance()->get_facade())
    cookie = tren_get_atom_netlist_cookie(facade);
  else
    PLEK_DEBUG("Cannot create netlist cookie because facade is NULL");
  return NETLIST_ANSWER::text(safe_printf("%llu", static_cast<unsigned long long>(cookie)));
}

// ------------------------------------------------------------------ handlers

namespace {

#define PLEK_NETLIST_ARGS(record)                                                  \
  OBIK_ARGS args;                                                                  \
  bool help = false;                                                               \
  if (const int code = process_##record##_arguments(&args, &help, objc, objv); code != TCL_OK || help) return code

int not_loaded(Tcl_Interp* interp) { return NETLIST_ANSWER::fail(k_not_loaded).apply(interp); }

std::optional<int> int_option(const OBIK_ARGS& args, int id)
{
  bool given = false;
  const int v = args.get_int_arg_option(id, &given);
  if (!given && !args.is_option_specified_by_user(id)) return std::nullopt;
  return v;
}

}  // namespace

int plek_get_netlist_node_id(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_NETLIST_ARGS(get_netlist_node_id);
  const NLX_ATOM_NETLIST* netlist = get_loaded_atom_netlist();
  if (!netlist) return not_loaded(interp);
  return netlist_node_id(*netlist, args.get_one_arg_option(PLEK_ARG_name)).apply(interp);
}

int plek_get_netlist_node_info(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_NETLIST_ARGS(get_netlist_node_info);
  const NLX_ATOM_NETLIST* netlist = get_loaded_atom_netlist();
  if (!netlist) return not_loaded(interp);
  return netlist_node_info(*netlist, args.get_one_arg_option(PLEK_ARG_key), int_option(args, PLEK_ARG_node),
                           args.get_one_arg_option(PLEK_ARG_name))
      .apply(interp);
}

int plek_get_netlist_node_trait_value(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_NETLIST_ARGS(get_netlist_node_trait_value);
  const NLX_ATOM_NETLIST* netlist = get_loaded_atom_netlist();
  if (!netlist) return not_loaded(interp);
  bool given = false;
  return netlist_node_trait(*netlist, args.get_int_arg_option(PLEK_ARG_node, &given), args.get_one_arg_option(PLEK_ARG_trait))
      .apply(interp);
}

int plek_get_netlist_port_trait_value(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_NETLIST_ARGS(get_netlist_port_trait_value);
  const NLX_ATOM_NETLIST* netlist = get_loaded_atom_netlist();
  if (!netlist) return not_loaded(interp);
  bool given = false;
  const int node = args.get_int_arg_option(PLEK_ARG_node, &given);
  const int port = args.get_int_arg_option(PLEK_ARG_port_id, &given);
  return netlist_port_trait(*netlist, node, port, args.get_one_arg_option(PLEK_ARG_type) == "iport",
                            args.get_one_arg_option(PLEK_ARG_trait))
      .apply(interp);
}

int plek_get_netlist_port_info(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_NETLIST_ARGS(get_netlist_port_info);
  const NLX_ATOM_NETLIST* netlist = get_loaded_atom_netlist();
  if (!netlist) return not_loaded(interp);
  bool given = false;
  const int node = args.get_int_arg_option(PLEK_ARG_node, &given);
  const int port_id = args.get_int_arg_option(PLEK_ARG_port_id, &given);
  return netlist_port_info(*netlist, node, args.get_one_arg_option(PLEK_ARG_type) == "iport",
                           args.get_one_arg_option(PLEK_ARG_key), args.get_one_arg_option(PLEK_ARG_port), port_id)
      .apply(interp);
}

int plek_get_timing_node_from_iport(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_NETLIST_ARGS(get_timing_node_from_iport);
  NLX_ATOM_NETLIST* netlist = get_loaded_atom_netlist();
  if (!netlist) return not_loaded(interp);
  return timing_node_of_port(*netlist, args.get_one_arg_option(PLEK_ARG_name), args.get_one_arg_option(PLEK_ARG_port), true)
      .apply(interp);
}

int plek_get_timing_node_from_oport(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_NETLIST_ARGS(get_timing_node_from_oport);
  NLX_ATOM_NETLIST* netlist = get_loaded_atom_netlist();
  if (!netlist) return not_loaded(interp);
  return timing_node_of_port(*netlist, args.get_one_arg_option(PLEK_ARG_name), args.get_one_arg_option(PLEK_ARG_port), false)
      .apply(interp);
}

int plek_get_netlist_iport_from_timing_node(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_NETLIST_ARGS(get_netlist_iport_from_timing_node);
  bool given = false;
  return port_of_timing_node(args.get_int_arg_option(PLEK_ARG_id, &given), args.get_one_arg_option(PLEK_ARG_name), true)
      .apply(interp);
}

int plek_get_netlist_oport_from_timing_node(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_NETLIST_ARGS(get_netlist_oport_from_timing_node);
  bool given = false;
  return port_of_timing_node(args.get_int_arg_option(PLEK_ARG_id, &given), args.get_one_arg_option(PLEK_ARG_name), false)
      .apply(interp);
}

int plek_is_node_periphery_ravel_register_candidate(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_NETLIST_ARGS(is_node_periphery_ravel_register_candidate);
  const NLX_ATOM_NETLIST* netlist = get_loaded_atom_netlist();
  if (!netlist) return not_loaded(interp);
  return ravel_register_candidate(*netlist, int_option(args, PLEK_ARG_node), args.get_one_arg_option(PLEK_ARG_name),
                                  args.get_one_arg_option(PLEK_ARG_type), args.get_no_arg_option(PLEK_ARG_quiet))
      .apply(interp);
}

int plek_get_forced_periphery_ravel_registers(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_NETLIST_ARGS(get_forced_periphery_ravel_registers);
  NLX_ATOM_NETLIST* netlist = get_loaded_atom_netlist();
  if (!netlist) return not_loaded(interp);
  return forced_ravel_registers(*netlist).apply(interp);
}

int plek_fit_dump_atom_netlist(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_NETLIST_ARGS(fit_dump_atom_netlist);
  return dump_atom_netlist(args.get_one_arg_option(PLEK_ARG_name)).apply(interp);
}

int plek_fit_get_netlist_cookie(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_NETLIST_ARGS(fit_get_netlist_cookie);
  return atom_netlist_cookie().apply(interp);
}
