// get_info: the frame (key dispatch, lookups, failures), the keys about nodes
// and ports, and the device-location lookups of the key `at`.
#include "plek_eco_get_info.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "arx/arx_names.h"
#include "dev/dev.h"
#include "dev/dev_utils.h"
#include "fio/fio.h"
#include "nlx/nlx_lutmask.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_params.h"
#include "nlx/nlx_routing.h"
#include "obik/obik.h"
#include "place_db/place_db.h"
#include "plek_eco_bypass.h"
#include "plek_eco_lur.h"
#include "plek_eco_masks.h"
#include "plek_eco_route_queries.h"
#include "plek_eco_tcl.h"
#include "plek_eco_terms.h"
#include "plek_eco_translator.h"
#include "plek_iterators.h"
#include "plek_place_node.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

// ------------------------------------------------------------ frame helpers

std::string GET_INFO_CALL::arg(int index) const { return eco_word_arg(args, index); }

// Names the failing key in the message, so key "xy" reports as "get_info xy", and returns false
// for the handler to pass straight on.
bool GET_INFO_CALL::fail(const std::string& reason) const { return query_word_fail(interp, "get_info " + key, reason); }

// Always returns false, so a caller can refuse in one return statement. The error is posted in any
// case; the interpreter's result is set only in script mode, where the calling script can read the
// reason.
bool query_word_fail(Tcl_Interp* interp, const std::string& word, const std::string& reason)
{
  PLEK_DEBUG("{}", reason);
  post_eco_error("ECO: %s: %s", word, reason);
  // The loaded test has to stand before get_eco_state, because the state is read only if there is
  // one.
  if (interp && is_state_loaded() && get_eco_state().script_mode) {
    const std::string text = "ECO: " + word + ": " + reason;
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), int(text.size())));
  }
  return false;
}

void set_query_text(Tcl_Interp* interp, const std::string& text)
{
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), int(text.size())));
}

void set_query_int(Tcl_Interp* interp, long long value)
{
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(Tcl_WideInt(value)));
}

// Reads a decimal number at the start of the text and ignores what follows it: "12abc" gives 12, "
// +7" gives 7, and "abc", "-" and the empty text give none. Callers that need the whole word to be
// a number must check that themselves.
std::optional<long long> leading_decimal(const std::string& text)
{
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // The scan for a digit decides whether there is a number at all, since strtoll returns 0 both
  // for "0" and for text it cannot read.
  size_t digits = i;
  if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) ++digits;
  if (digits >= text.size() || !std::isdigit(static_cast<unsigned char>(text[digits]))) return std::nullopt;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make a
  // good number look out of range.
  errno = 0;
  const long long value = std::strtoll(text.c_str() + i, nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return value;
}

// Folds every failure into -1: no number, or one outside 32 bits, such as 3000000000. A typed "-1"
// looks the same, which suits callers that accept only values from 0 upwards.
int signed_word(const std::string& text)
{
  const std::optional<long long> v = leading_decimal(text);
  return v && *v >= INT32_MIN && *v <= INT32_MAX ? int(*v) : -1;
}

namespace {

// Gives plain text with single blanks between the names and an empty string for no names. The port
// and fan-out keys answer in this form, while the location lookups return a real Tcl list.
std::string join_names(const std::vector<std::string>& names)
{
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ' ';
    out += n;
  }
  return out;
}

// Tcl quotes each element as needed, so a path with blanks or brackets stays one element for the
// script.
void set_string_list(Tcl_Interp* interp, const std::vector<std::string>& items)
{
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  // The list was just created and is shared with nobody, so appending cannot fail and no
  // interpreter is needed for an error text.
  for (const std::string& s : items) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(s.data(), int(s.size())));
  Tcl_SetObjResult(interp, list);
}

NLX_ATOM_NETLIST* current_netlist()
{
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  if (!netlist) PLEK_INTERNAL_ERROR("netlist");
  return netlist;
}

const DEV_DIE_INFO* current_die()
{
  DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  if (!device) PLEK_INTERNAL_ERROR("device");
  const DEV_DIE_INFO* die = device->get_die_info();
  if (!die) PLEK_INTERNAL_ERROR("di");
  return die;
}

// Falls back to the numeric atom id when the node has no instance name, so messages and the bypass
// list always have something to print.
std::string short_path(const NLX_ATOM_NODE* node)
{
  const ARX_INSTANCE_NAME* name = node->get_instance_name();
  return name ? name->get_short_hpath() : std::to_string(node->get_id());
}

std::string quoted(const std::string& word) { return "\"" + word + "\""; }

// A node by name, else the node of the input port under the last-port rule.
NLX_ATOM_NODE* node_or_port_node(const std::string& word)
{
  // A node name takes precedence over a port name. An empty word skips the node lookup and goes
  // directly to the port lookup, and the result is null when neither finds anything.
  if (NLX_ATOM_NODE* node = word.empty() ? nullptr : find_node_by_name(word)) return node;
  NLX_ATOM_ITERM* iterm = find_iterm_or_last(word, false);
  return iterm ? iterm->get_my_node() : nullptr;
}

// A LUT whose function is one of its inputs passed through.
bool is_wire_lut(const NLX_ATOM_NODE* node)
{
  // Compares the node's mask with the mask of each single input in turn. A match means the output
  // equals that input whatever the others do. A LUT without inputs never enters the loop and
  // answers false.
  if (!node->is_lcell_comb()) return false;
  const NLX_LUTMASK mask = node->get_lutmask();
  for (uint32_t v = 0; v < mask.get_num_inputs() && v < 6; ++v)
    if (mask.get_value() == NLX_LUTMASK::imask(mask.get_num_inputs(), v).get_value()) return true;
  return false;
}

// Nodes that only periphery locations take.
bool must_be_in_periphery(const NLX_ATOM_NODE* node)
{
  return node->is_io() || node->is_pll() || node->is_clkbuf() || node->is_jtag();
}

// An input whose inversion the node can absorb: a LUT data input (the
// inversion goes into the mask).
bool has_programmable_invert(const NLX_ATOM_ITERM* iterm)
{
  // The port has to be one that feeds the function: a LUT variable or a valid logic-module
  // position. Other ports of the same nodes, and the ports of other node kinds, answer false.
  const NLX_ATOM_NODE* node = iterm->get_my_node();
  if (node->is_lcell_comb()) return lut_port_variable(iterm->get_port_type()) >= 0;
  if (node->is_logic_module()) return lm_port_position(iterm->get_port_type()).valid();
  return false;
}

// The node's description: identity, location, function and connections.
std::string dump_node(const NLX_ATOM_NODE* node)
{
  std::ostringstream out;
  const DEV_DIE_INFO* die = current_die();
  out << "Atom " << node->get_id() << ": " << node->get_string_hpath() << "\n";
  out << "  type: " << nlx_atom_type_name(node->get_atom_type()) << " (mode " << node->get_mode() << ")\n";
  out << "  location: " << location_name(node->get_location_index(), die) << " (gid " << node->get_location_index()
      << ")\n";
  // Only these two kinds carry a mask worth printing. The switch to hex stays in force on the
  // stream, so it is set back to decimal at once; the fan-out counts further down would otherwise
  // come out in hex.
  if (node->is_lcell_comb() || node->is_logic_module())
    out << "  lutmask: " << node->get_lutmask().get_num_inputs() << " inputs, 0x" << std::hex
        << node->get_lutmask().get_value() << std::dec << "\n";
  for (const NLX_ATOM_ITERM* t : node->iterms()) {
    const NLX_ATOM_OTERM* source = t->get_source(NLX_TRAVERSE_FLATTEN);
    out << "  input " << get_iterm_name(t) << " <- " << (source ? get_oterm_name(source) : std::string("none"));
    // These marks are independent, so one input can be shown both as inverted and as global.
    if (t->is_inverted()) out << " (inverted)";
    if (t->is_global()) out << " (global)";
    out << "\n";
  }
  for (const NLX_ATOM_OTERM* o : node->oterms()) {
    // The fan-out is counted by walking it; the loop variable serves no other purpose.
    size_t fanout = 0;
    for ([[maybe_unused]] const NLX_ATOM_ITERM* f : o->fanout(NLX_TRAVERSE_FLATTEN)) ++fanout;
    out << "  output " << get_oterm_name(o) << " -> " << fanout << " fan-out\n";
  }
  return out.str();
}

// ------------------------------------------------------------ node and port keys

bool key_gid_xy(const GET_INFO_CALL& c)
{
  const std::string word = c.arg(2);
  NLX_ATOM_NODE* node = node_or_port_node(word);
  if (!node) return c.fail("Error: Node not found " + word);
  const uint32_t gid = node->get_location_index();
  // The id is returned as stored, whether or not it is a place on the die. Key `xy` goes on to
  // translate it and fails when it has no coordinates.
  if (c.key == "gid") {
    PLEK_DEBUG("Found gid for node {}={}", short_path(node), gid);
    set_query_text(c.interp, std::to_string(gid));
    return true;
  }
  const std::optional<std::pair<int, int>> xy = location_xy(current_die(), gid);
  if (!xy) return c.fail(safe_format("Node has invalid GID={}", gid));
  const std::string text = safe_printf("X%dY%d", xy->first, xy->second);
  PLEK_DEBUG("Found gid for node {}={}", short_path(node), text);
  set_query_text(c.interp, text);
  return true;
}

bool key_partition(const GET_INFO_CALL& c)
{
  const std::string word = c.arg(2);
  // Unlike `gid` and `xy`, this key takes node names only, with no fall-back to a port.
  NLX_ATOM_NODE* node = word.empty() ? nullptr : find_node_by_name(word);
  if (!node || !node->get_parent_netlist()) return c.fail("Error: Node not found " + word);
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return c.fail("the loaded design has no partitions");
  // The partition is found through the netlist that holds the node. If a black box wraps that
  // netlist, the box's path selects the partition; a netlist without one is the top level and
  // belongs to the top partition.
  const NLX_ATOM_NODE* box = node->get_parent_netlist()->get_parent_blackbox();
  const ZHD_PARTITION* partition =
      box ? design->find_partition_of_instance(box->get_string_hpath()) : design->get_top_partition();
  if (!partition) return c.fail("no partition holds node " + word);
  // The root partition's block is the top of the hierarchy, written "|".
  const std::string path = partition->is_top() ? std::string("|") : partition->get_instance_path();
  PLEK_DEBUG("Partition for node {}={}", short_path(node), path);
  set_query_text(c.interp, path);
  return true;
}

// Tries three readings of the word in a fixed order: a node id, an input port, then an output
// port. The first that finds something decides, and the answer is the full path of the node.
bool key_node_name(const GET_INFO_CALL& c)
{
  const std::string word = c.arg(2);
  const NLX_ATOM_NETLIST* netlist = current_netlist();
  // A name that begins with digits is first read as an id, so "12abc" looks for node 12 and goes
  // on to the ports only if no such node exists. The bound keeps the all-ones 32-bit value and
  // anything larger out of the id lookup.
  if (std::optional<long long> id = leading_decimal(word); id && *id >= 0 && *id < 0xFFFFFFFFll)
    if (NLX_ATOM_NODE* node = PLEK::find_atom_in_netlist_tree(*netlist, NLX_ATOM_ID(*id))) {
      set_query_text(c.interp, node->get_string_hpath());
      return true;
    }
  if (NLX_ATOM_ITERM* t = find_iterm_or_last(word, true)) {
    set_query_text(c.interp, t->get_my_node()->get_string_hpath());
    return true;
  }
  // The empty word is kept from the output lookup; for the input lookup above it is a legal word.
  if (NLX_ATOM_OTERM* o = word.empty() ? nullptr : find_oterm_by_name(word)) {
    set_query_text(c.interp, o->get_my_node()->get_string_hpath());
    return true;
  }
  return c.fail("Error: Iterm/Oterm not found " + word);
}

bool key_ports(const GET_INFO_CALL& c)
{
  const std::string word = c.arg(2);
  NLX_ATOM_NODE* node = word.empty() ? nullptr : find_node_by_name(word);
  if (!node) return c.fail("Error: Node not found " + word);
  std::vector<std::string> names;
  // Every key other than `iterms` that is routed here lists the output ports, so the table must
  // send only the two port keys to this handler.
  if (c.key == "iterms") {
    for (const NLX_ATOM_ITERM* t : node->iterms()) {
      names.push_back(get_iterm_name(t));
      PLEK_DEBUG("ITERM: {}", names.back());
    }
  } else {
    for (const NLX_ATOM_OTERM* o : node->oterms()) {
      names.push_back(get_oterm_name(o));
      PLEK_DEBUG("OTERM: {}", names.back());
    }
  }
  set_query_text(c.interp, join_names(names));
  return true;
}

// Three yes-or-no keys share the lookup and differ only in the test. The last branch has no key
// check: a new key routed here without a branch of its own would get the periphery answer.
bool key_node_test(const GET_INFO_CALL& c)
{
  const std::string word = c.arg(2);
  NLX_ATOM_NODE* node = word.empty() ? nullptr : find_node_by_name(word);
  if (!node) return c.fail("Error: Node not found " + word);
  bool answer = false;
  if (c.key == "is_wirelut")
    answer = is_wire_lut(node);
  else if (c.key == "is_timing_dt")
    answer = c.lur.engine().is_timing_dont_touch(node);
  else
    answer = must_be_in_periphery(node);
  set_tcl_bool_result(c.interp, answer);
  return true;
}

bool key_iterm_test(const GET_INFO_CALL& c)
{
  const std::string word = c.arg(2);
  NLX_ATOM_ITERM* t = word.empty() ? nullptr : get_iterm_by_name(word, false);
  if (!t) return c.fail("Failed to find iterm: " + word);
  // This key is refused after the port lookup, so a wrong port name is still reported as such.
  if (c.key == "iterm_is_special_asm")
    return c.fail("the device has no special ASM inputs, so no input port is one");
  bool answer = false;
  if (c.key == "iterm_is_inverted")
    answer = t->is_inverted();
  else if (c.key == "iterm_is_global")
    answer = t->is_global();
  else
    answer = has_programmable_invert(t);
  set_tcl_bool_result(c.interp, answer);
  return true;
}

// Finds the port and its driver once, then answers by key: `volu_driver` steps back over one
// register, `k_of_iterm` counts the chain, and `iterm_driver` and `fanin` share the last case and
// return the driver's name. A port without a driver is a valid answer, given as empty text.
bool key_driver(const GET_INFO_CALL& c)
{
  const std::string word = c.arg(2);
  NLX_ATOM_ITERM* t = find_iterm_or_last(word, false);
  if (!t) return c.fail("Failed to find iterm: " + word);
  const NLX_ATOM_OTERM* source = t->get_source(NLX_TRAVERSE_FLATTEN);
  if (c.key == "volu_driver") {
    const NLX_ATOM_NODE* reg = source ? source->get_my_node() : nullptr;
    // Only when the driver is a volu register does the answer move to that register's data input;
    // for any other driver, or none, `data` stays null and the text is empty.
    const NLX_ATOM_ITERM* data = reg && reg->is_volu_register() ? reg->get_input_term_by_type(DB_INPUT_PORT_TYPE(20), 0)
                                                                 : nullptr;
    set_query_text(c.interp, data ? get_iterm_name(data) : std::string());
    return true;
  }
  if (c.key == "k_of_iterm") {
    set_query_int(c.interp, count_volu_chain(t));
    return true;
  }
  set_query_text(c.interp, source ? get_oterm_name(source) : std::string());
  return true;
}

bool key_fanout(const GET_INFO_CALL& c)
{
  const std::string word = c.arg(2);
  NLX_ATOM_OTERM* o = word.empty() ? nullptr : find_oterm_by_name(word);
  if (!o) return c.fail("Error: Oterm not found " + word);
  std::vector<std::string> names;
  // The names come in the order of the walk, and an output that drives nothing gives an empty
  // text, not a failure.
  for (const NLX_ATOM_ITERM* f : o->fanout(NLX_TRAVERSE_FLATTEN)) {
    names.push_back(get_iterm_name(f));
    PLEK_DEBUG("ITERM: {}", names.back());
  }
  set_query_text(c.interp, join_names(names));
  return true;
}

// The end points are collected from the named input port, so the word must be a port although the
// failure text speaks of a node.
bool key_tlp_iterms(const GET_INFO_CALL& c)
{
  const std::string word = c.arg(2);
  NLX_ATOM_ITERM* t = word.empty() ? nullptr : get_iterm_by_name(word, false);
  if (!t) return c.fail("Error: Node not found " + word);
  std::vector<std::string> names;
  for (const NLX_ATOM_ITERM* e : collect_tlp_end_points(t)) {
    names.push_back(get_iterm_name(e));
    PLEK_DEBUG("ITERM: {}", names.back());
  }
  set_query_text(c.interp, join_names(names));
  return true;
}

// `is_bypassed`: a register whose bypass setting is on. `print_bypass_ff`:
// writes one line per register that is bypassed, is a bypass register and
// has its data input routed (its short path).
bool key_bypass(const GET_INFO_CALL& c)
{
  const std::string word = c.arg(2);
  if (c.key == "is_bypassed") {
    NLX_ATOM_NODE* node = word.empty() ? nullptr : find_node_by_name(word);
    if (!node) return c.fail("Failed to find node: " + word);
    // A node that is no register answers false instead of failing, and the setting is read only
    // for registers.
    set_tcl_bool_result(c.interp, node->is_ff() && node->get_bool_parameter_value(NLX_BOOL_PARAM_REGISTER_BYPASS));
    return true;
  }
  if (word.empty()) return c.fail("Error: must specify filename!");
  std::string text;
  // The tests run from cheap to specific, and a register must pass all of them. If none does, the
  // text stays empty and an empty file is still written.
  for (const NLX_ATOM_NODE* node : current_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) {
    if (!node->is_ff() || !node->get_bool_parameter_value(NLX_BOOL_PARAM_REGISTER_BYPASS)) continue;
    if (!is_bypass_register(node)) continue;
    const NLX_ATOM_ITERM* data = node->get_input_term_by_type(DB_INPUT_PORT_TYPE(20), 0);
    if (data && has_iterm_routing(data)) text += short_path(node) + "\n";
  }
  std::string error;
  // The file is written only after the whole netlist has been walked, in one atomic call, so a
  // reader does not meet a partly written list.
  if (!fio_write_file_atomically(FIO_PATH(word), text, &error)) return c.fail("cannot write " + word + ": " + error);
  return true;
}

// Returns the ids as integers in a Tcl list, in the order of the netlist walk; each can be given
// back to the key `node_name`.
bool key_node_ids(const GET_INFO_CALL& c)
{
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const NLX_ATOM_NODE* node : current_netlist()->nodes(NLX_TRAVERSE_FLATTEN))
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewWideIntObj(Tcl_WideInt(node->get_id())));
  Tcl_SetObjResult(c.interp, list);
  return true;
}

bool key_eplace_xy(const GET_INFO_CALL& c)
{
  const std::string word = c.arg(2);
  NLX_ATOM_NODE* node = word.empty() ? nullptr : find_node_by_name(word);
  if (!node) return c.fail("Error: Node not found " + word);
  float x = 0, y = 0;
  // The call both tests for a location and fills x and y, so the two are not used when it returns
  // false.
  if (!node->get_eplace_location(x, y)) return c.fail("node " + short_path(node) + " has no early-placement location");
  PLEK_DEBUG("Found eplace xy for node {}={},{}", short_path(node), x, y);
  // The result is a list of two numbers, x then y, unlike the key `xy`, which answers in text such
  // as "X3Y5".
  Tcl_Obj* items[2] = {Tcl_NewDoubleObj(double(x)), Tcl_NewDoubleObj(double(y))};
  Tcl_SetObjResult(c.interp, Tcl_NewListObj(2, items));
  return true;
}

bool key_pulse_width(const GET_INFO_CALL& c)
{
  const std::string word = c.arg(2);
  NLX_ATOM_NODE* node = word.empty() ? nullptr : find_node_by_name(word);
  if (!node) return c.fail("Failed to find node: " + word);
  // A kind with a pulse width (clock-pulse generators, registers) runs at
  // its default width until one is set.
  const NLX_PARAM_DEFINITION* d = nlx_find_param_definition(node, "pulse_width");
  if (!d) return c.fail("node " + short_path(node) + " has no pulse-width setting");
  set_query_int(c.interp, node->find_parameter(NLX_PARAM_KIND::ENUM, NLX_ENUM_PARAM_PULSE_WIDTH)
                              ? node->get_enum_parameter_value(NLX_ENUM_PARAM_PULSE_WIDTH, 0)
                              : d->default_value);
  return true;
}

bool key_dump(const GET_INFO_CALL& c)
{
  const std::string word = c.arg(2);
  NLX_ATOM_NODE* node = word.empty() ? nullptr : find_node_by_name(word);
  if (!node) return c.fail("Error: Node not found " + word);
  set_query_text(c.interp, dump_node(node));
  return true;
}

bool key_partition_interface(const GET_INFO_CALL& c)
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return c.fail("the loaded design has no partitions");
  const std::string wanted = c.arg(2);
  for (const auto& p : design->partitions()) {
    // The top partition is left out, and an empty name selects all the others. A name that matches
    // nothing is not an error: the loop simply finds no partition to list.
    if (p->is_top() || (!wanted.empty() && wanted != p->get_name())) continue;
    const NLX_ATOM_NETLIST* netlist = p->get_netlist();
    // The ports are read from the black box that stands for the partition in its parent, so a
    // partition without a netlist or without such a box has none to list.
    const NLX_ATOM_NODE* box = netlist ? netlist->get_parent_blackbox() : nullptr;
    if (!box) continue;
    PLEK_DEBUG("Node ID: {}", box->get_id());
    NLX_ATOM_BLACKBOX bb(const_cast<NLX_ATOM_NODE*>(box));
    for (const NLX_ATOM_ITERM* t : box->iterms()) {
      const NLX_ATOM_OTERM* source = t->get_source(NLX_TRAVERSE_LOCAL);
      PLEK_DEBUG("-> port={} driver={} ifanout={}", bb.get_name(t), source ? get_oterm_name(source) : "nullptr", "");
    }
  }
  return true;
}

// ------------------------------------------------------------ at: device locations

bool at_gid(const GET_INFO_CALL& c, PLACE_DB& db)
{
  const std::optional<long long> v = leading_decimal(c.arg(3));
  // Missing, negative and oversized numbers are all folded into the all-ones id, which the next
  // test rejects. The message prints it as a signed number: 5000000000 is reported as GID -1.
  const uint32_t gid = v && *v >= 0 && *v <= 0xFFFFFFFFll ? uint32_t(*v) : 0xFFFFFFFFu;
  if (gid == 0xFFFFFFFFu) {
    post_eco_error("GID %d is not found or not valid", int32_t(gid));
    return false;
  }
  // A valid id with no atom on it is a success without a result text, so a script can tell an
  // empty place from a bad id.
  NLX_ATOM_NODE* atom = db.get_atom(gid);
  if (!atom) {
    PLEK_DEBUG("No atom found at GID {}", gid);
    return true;
  }
  set_query_text(c.interp, atom->get_string_hpath());
  return true;
}

bool at_xy(const GET_INFO_CALL& c, PLACE_DB& db, bool block)
{
  const int x = signed_word(c.arg(3));
  const int y = signed_word(c.arg(4));
  // Unreadable coordinates arrive as -1, so this one test covers them together with negative
  // input.
  if (x < 0 || y < 0) {
    post_eco_error("Location X%dY%d is not found or not valid", x, y);
    return false;
  }
  // `block` selects which atoms count as being at the tile: those placed there, or those found by
  // its routing elements. The keys `xy` and `lab` ask for the first, `xy_routing` for the second.
  const std::vector<NLX_ATOM_NODE*> atoms =
      db.get_atoms_at(x, y, block ? PLACE_DB_PLACE_LOCATIONS : PLACE_DB_ROUTING_ELEMENTS);
  std::vector<std::string> paths;
  for (const NLX_ATOM_NODE* a : atoms) paths.push_back(a->get_string_hpath());
  set_string_list(c.interp, paths);
  // The same atoms, in the same order as the list returned to the script, also go into the
  // location table.
  save_nodes_at_location_table(x, y, atoms, block);
  return true;
}

bool at_ale(const GET_INFO_CALL& c, PLACE_DB& db)
{
  const int x = signed_word(c.arg(3));
  const int y = signed_word(c.arg(4));
  const int n = signed_word(c.arg(5));
  if (x < 0 || y < 0 || n < 0) {
    post_eco_error("Location X%dY%dN%d is not found or not valid", x, y, n);
    return false;
  }
  const DEV_DIE_INFO* die = current_die();
  // The cell number is turned into the sub-location 6 * n + 1, for example 1 for n = 0 and 19 for
  // n = 3; the atoms of the whole cell are then looked up from this one location.
  const DEV_GID gid = die->get_place_info()->get_location_id(RGV_PLACE_ID_SUBLOC, x, y, 6 * n + 1);
  const RGV_PLACE_BLOCK* block = gid == DEV_ILLEGAL_GLOBAL_ID ? nullptr : die->get_place_info()->get_place_block(gid);
  // An existing location is not enough: it must be a LAB register, which turns away the same
  // numbers on tiles of another kind.
  if (!block || block->get_element_enum() != DEV_ELEMENT_LAB_REG) {
    post_eco_error("Location X%dY%dN%d is not found or not valid", x, y, n);
    return false;
  }
  std::vector<NLX_ATOM_NODE*> atoms = db.get_ale_atoms_of(gid);
  // The register sources are added after the cell's own atoms, and only on this exact word. They
  // arrive as ids, and an id that the current netlist does not hold is dropped without a message.
  if (c.arg(6) == "include_lab_volu") {
    const VOLU::UTIL volu(HWM_UTILITY::get_current_device());
    const NLX_ATOM_NETLIST* netlist = current_netlist();
    for (uint32_t id : collect_volu_register_sources(atoms, volu))
      if (NLX_ATOM_NODE* a = PLEK::find_atom_in_netlist_tree(*netlist, id)) atoms.push_back(a);
  }
  std::vector<std::string> paths;
  for (const NLX_ATOM_NODE* a : atoms) paths.push_back(a->get_string_hpath());
  set_string_list(c.interp, paths);
  return true;
}

bool at_location_name(const GET_INFO_CALL& c, PLACE_DB& db)
{
  const std::string name = c.arg(3);
  // An empty name is not looked up; it becomes the illegal id and is reported like an unknown
  // location.
  const DEV_GID gid = name.empty() ? DEV_ILLEGAL_GLOBAL_ID : current_die()->find_location(name);
  if (gid == DEV_ILLEGAL_GLOBAL_ID) {
    post_eco_error("Location %s is not found or not valid", name);
    return false;
  }
  NLX_ATOM_NODE* atom = db.get_atom(gid);
  // The location itself was valid, so an empty one posts a message but still counts as success,
  // with no result text.
  if (!atom) {
    post_eco_error("No atom found at GID %d", int32_t(gid));
    return true;
  }
  post_tcl_message("info", "%s is placed at %s", atom->get_string_hpath(), name);
  set_query_text(c.interp, atom->get_string_hpath());
  return true;
}

// Takes the sub-location number as it stands, whereas `ale` derives it from a cell number: z = 19
// here is the register location that `ale` checks for n = 3.
bool at_xyz(const GET_INFO_CALL& c, PLACE_DB& db)
{
  const int x = signed_word(c.arg(3));
  const int y = signed_word(c.arg(4));
  const int z = signed_word(c.arg(5));
  DEV_GID gid = DEV_ILLEGAL_GLOBAL_ID;
  // The device is asked only for non-negative coordinates; otherwise the id keeps its illegal
  // start value and shares the refusal below.
  if (x >= 0 && y >= 0 && z >= 0) gid = current_die()->get_place_info()->get_location_id(RGV_PLACE_ID_SUBLOC, x, y, z);
  if (gid == DEV_ILLEGAL_GLOBAL_ID) {
    post_eco_error("Location X%dY%d is not found or not valid", x, y);
    return false;
  }
  NLX_ATOM_NODE* atom = db.get_atom(gid);
  if (!atom) {
    post_eco_error("No atom found at GID %d", int32_t(gid));
    return true;
  }
  set_query_text(c.interp, atom->get_string_hpath());
  return true;
}

// Checks for the placement database and picks the lookup by argument 2; the lookups read their own
// arguments from argument 3 on.
bool key_at(const GET_INFO_CALL& c)
{
  PLACE_DB* db = PLACE_DB::get();
  if (!db) return c.fail("the loaded design has no placement database");
  // Brings the database up to date once for all the modes, so the lookups can read it directly.
  db->update(false);
  const std::string mode = c.arg(2);
  if (mode == "gid") return at_gid(c, *db);
  if (mode == "xy" || mode == "lab") return at_xy(c, *db, true);
  if (mode == "xy_routing") return at_xy(c, *db, false);
  if (mode == "ale" || mode == "alp") return at_ale(c, *db);
  if (mode == "location_name" || mode == "loc") return at_location_name(c, *db);
  if (mode == "xyz") return at_xyz(c, *db);
  PLEK_DEBUG("Unexpected get_info at mode {}", mode);
  post_eco_error("ECO: get_info at: unknown mode %s; the modes are gid, xy, lab, xy_routing, ale, alp, "
                 "location_name, loc and xyz.",
                 quoted(mode));
  return false;
}

using KEY_HANDLER = bool (*)(const GET_INFO_CALL&);
// Ties a key to its handler. Several keys may share one handler, which then tells them apart by
// the key in the call.
struct KEY_ROW {
  const char* key;
  KEY_HANDLER handler;
};
// Searched from the top, with the first match taken. A key added for a shared handler also needs
// its case there, because those handlers treat an unmatched key as their last case.
constexpr KEY_ROW k_keys[] = {
    {"gid", key_gid_xy},
    {"xy", key_gid_xy},
    {"eplace_xy", key_eplace_xy},
    {"dump", key_dump},
    {"atom", key_dump},
    {"partition", key_partition},
    {"is_wirelut", key_node_test},
    {"is_timing_dt", key_node_test},
    {"must_be_in_periphery", key_node_test},
    {"tlp_iterms", key_tlp_iterms},
    {"iterms", key_ports},
    {"oterms", key_ports},
    {"node_name", key_node_name},
    {"atom_name", key_node_name},
    {"iterm_driver", key_driver},
    {"fanin", key_driver},
    {"fanout", key_fanout},
    {"node_ids", key_node_ids},
    {"volu_driver", key_driver},
    {"iterm_is_inverted", key_iterm_test},
    {"iterm_is_global", key_iterm_test},
    {"iterm_has_programmable_invert", key_iterm_test},
    {"iterm_is_special_asm", key_iterm_test},
    {"get_pulse_width", key_pulse_width},
    {"k_of_iterm", key_driver},
    {"partition_interface", key_partition_interface},
    {"bbox", key_partition_interface},
    {"interface", key_partition_interface},
    {"at", key_at},
};

}  // namespace

// Resolves the key in stages: last_iterm and the bypass keys first, then the table, then the
// routing keys and the timing keys. Since each stage returns on a match, a key in the table hides
// one of the same name in the later stages.
bool parse_get_info(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  const GET_INFO_CALL call{lur, interp, args, eco_word_arg(args, 1)};
  const std::string& key = call.key;
  if (key == "last_iterm") {
    // An empty word asks the lookup for the last port used; if there is none, the answer is empty
    // text and still a success.
    const NLX_ATOM_ITERM* last = find_iterm_or_last("", true);
    set_query_text(interp, last ? get_iterm_name(last) : std::string());
    return true;
  }
  if (key == "is_bypassed" || key == "print_bypass_ff") return key_bypass(call);
  for (const KEY_ROW& row : k_keys)
    if (key == row.key) return row.handler(call);
  // An empty optional means the key is not one of these and the search goes on; a value means the
  // key was handled, and a false in it is a failure already decided, not a reason to try the next
  // group.
  if (std::optional<bool> done = get_info_routing_key(call)) return *done;
  if (std::optional<bool> done = get_info_timing_key(call)) return *done;
  PLEK_DEBUG("Unsupported key {}", key);
  post_eco_error("ECO: get_info: unknown key %s; \"eco help get_info\" lists the keys.", quoted(key));
  return false;
}

namespace {
const PLEK_ECO_WORD k_get_info_words[] = {
    {"get_info", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_get_info},
};
PLEK_REGISTER_ECO_WORDS(k_get_info_words);
}  // namespace
