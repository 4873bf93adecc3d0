// get_info keys over the chip routing records and the result of the last
// incremental routing (the last implement step).
#include <set>
#include <unordered_set>

#include "dev/dev.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_get_info.h"
#include "plek_eco_lur.h"
#include "plek_eco_route_queries.h"
#include "plek_eco_terms.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

namespace {

// Answers questions from two sources: the chip's routing records, looked up by id or by terminal,
// and the stored result of the last implement step. get_info_routing_key picks a handler by key;
// the handler reads its operands from arg2 on and either sets the Tcl result and returns true, or
// gives its reason to fail and returns false. A missing routing database or route info is treated
// as an internal error, while a bad id, an unknown name or an unsuccessful implement step is an
// ordinary failure.
void set_int_list(Tcl_Interp* interp, const std::vector<int32_t>& values)
{
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (int32_t v : values) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(v));
  Tcl_SetObjResult(interp, list);
}

NLX_RE_ROUTING& chip_routing(const char* what)
{
  NLX_RE_ROUTING* routing = get_chip_routing();
  if (!routing) PLEK_INTERNAL_ERROR(what);
  return *routing;
}

// The routing id of arg2 when it names a record in use; empty after the failure was posted.
std::optional<int32_t> valid_id(const GET_INFO_CALL& c, const NLX_RE_ROUTING& routing)
{
  // signed_word turns a missing or non-numeric operand into -1, so such a word is checked and
  // reported as id -1.
  const int32_t id = signed_word(c.arg(2));
  if (is_valid_routing_id(routing, id)) return id;
  c.fail(safe_format("Invalid routing id {}", id));
  return std::nullopt;
}

// The last implement result when it succeeded; empty after the failure was posted.
const LUR_RESULT* last_ir_result(const GET_INFO_CALL& c)
{
  const LUR_RESULT* result = last_implement_result();
  if (result && result->status == LUR_IMPLEMENT_SUCCESS) return result;
  c.fail("Error: No IR result available");
  return nullptr;
}

bool key_common_wire(const GET_INFO_CALL& c)
{
  // Empty operands become null without a lookup, so a missing name and an unknown one end in the
  // same failure.
  NLX_ATOM_ITERM* a = c.arg(2).empty() ? nullptr : get_iterm_by_name(c.arg(2), false);
  NLX_ATOM_ITERM* b = c.arg(3).empty() ? nullptr : get_iterm_by_name(c.arg(3), false);
  if (!a || !b) return c.fail(safe_format("Error: specify two iterms! {} {}", c.arg(2), c.arg(3)));
  const int32_t value = common_routing_element(chip_routing("routing"), a, b);
  if (value == 0) return c.fail(safe_format("Error: No common wires found {} {}", c.arg(2), c.arg(3)));
  // The element is printed as an unsigned 32-bit number: a stored -2 is answered as 4294967294.
  set_query_text(c.interp, std::to_string(uint32_t(value)));
  return true;
}

bool key_routing_id(const GET_INFO_CALL& c)
{
  const std::string word = c.arg(2);
  const NLX_RE_ROUTING& routing = chip_routing("routing");
  // Input terminals are tried before outputs, so a word that matches both answers with the sink
  // record. An empty word is not tried as an output.
  if (NLX_ATOM_ITERM* t = find_iterm_or_last(word, true)) {
    Tcl_SetObjResult(c.interp, Tcl_NewIntObj(routing.find_sink_record(t)));
    return true;
  }
  if (NLX_ATOM_OTERM* o = word.empty() ? nullptr : find_oterm_by_name(word)) {
    Tcl_SetObjResult(c.interp, Tcl_NewIntObj(routing.find_source_record(o)));
    return true;
  }
  return c.fail("Failed to find term " + word);
}

bool key_routing_record(const GET_INFO_CALL& c)
{
  const NLX_RE_ROUTING& routing = chip_routing("routing");
  const std::optional<int32_t> id = valid_id(c, routing);
  if (!id) return false;
  if (c.key == "routing_fanin") {
    Tcl_SetObjResult(c.interp, Tcl_NewIntObj(routing.raw_parent(*id)));
  } else if (c.key == "routing_fanout") {
    set_int_list(c.interp, routing_record_children(routing, *id));
  } else if (c.key == "routing_dests") {
    // The dispatcher sends four keys here, so the last branch serves describe_routing_id. Its
    // "quiet" operand drops the posted message but not the Tcl result.
    set_int_list(c.interp, routing_record_dests(routing, *id));
  } else {
    const ROUTING_RECORD_TEXT d = describe_routing_record(routing, *id);
    // Posting evaluates a command: the answer is set after it.
    if (c.arg(3) != "quiet") post_tcl_message("info", "%s", d.text);
    if (d.is_number)
      Tcl_SetObjResult(c.interp, Tcl_NewWideIntObj(Tcl_WideInt(d.number)));
    else
      set_query_text(c.interp, d.text);
  }
  return true;
}

bool key_routing_path(const GET_INFO_CALL& c)
{
  NLX_ATOM_ITERM* t = find_iterm_or_last(c.arg(2), false);
  if (!t) return c.fail("Failed to find iterm: " + c.arg(2));
  set_int_list(c.interp, routing_path_of(chip_routing("routing"), t));
  return true;
}

bool key_clk_pulse_location(const GET_INFO_CALL& c)
{
  NLX_ATOM_ITERM* t = find_iterm_or_last(c.arg(2), false);
  if (!t) return c.fail("Failed to find iterm: " + c.arg(2));
  const RGV_ROUTE_INFO* route_info = get_current_route_info();
  if (!route_info) PLEK_INTERNAL_ERROR("route_info");
  const int64_t gid = clk_pulse_block_of_port(t, chip_routing("routing"), *route_info);
  if (gid < 0) return c.fail("Could not find clock routing with clk_pulse from iterm " + c.arg(2));
  // The id has 64 bits and goes out as text, because Tcl_NewIntObj takes an int and could cut it.
  set_query_text(c.interp, std::to_string(gid));
  return true;
}

bool key_ir_iterms(const GET_INFO_CALL& c)
{
  const LUR_RESULT* result = last_ir_result(c);
  if (!result) return false;
  // The ports of the design now: a port the undo words removed since, or
  // one freed with an edit context, is no part of it and is never read.
  std::unordered_set<const NLX_ATOM_ITERM*> live;
  // Without a loaded netlist the set stays empty, each recorded port is filtered out, and the
  // answer is an empty text with success.
  if (TREN_ENV* env = TREN_ENV::get_env(); env && env->get_atom_netlist())
    for (const NLX_ATOM_NODE* node : env->get_atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN))
      for (const NLX_ATOM_ITERM* t : node->iterms()) live.insert(t);
  std::string names;
  for (const NLX_ATOM_ITERM* t : result->ir_iterms) {
    if (!live.count(t)) continue;
    const std::string name = get_iterm_name(t);
    PLEK_DEBUG("ITERM: {}", name);
    if (!names.empty()) names += ' ';
    names += name;
  }
  set_query_text(c.interp, names);
  return true;
}

bool key_ir_delay(const GET_INFO_CALL& c)
{
  const LUR_RESULT* result = last_ir_result(c);
  if (!result) return false;
  NLX_ATOM_ITERM* t = find_iterm_or_last(c.arg(2), false);
  if (!t) return c.fail("Failed to find iterm: " + c.arg(2));
  const NLX_RE_ROUTING& routing = chip_routing("re_routing");
  const int32_t sink = routing.find_sink_record(t);
  // A port without a sink record (-1) gets a default port reference, so get_root is not called
  // with -1. An output port at the root is what makes a driver available below.
  const NLX_RE_ROUTING_PORT_REF root = sink == -1 ? NLX_RE_ROUTING_PORT_REF() : routing.get_port_ref(routing.get_root(sink));
  const NLX_ATOM_OTERM* driver = root.is_output_atom_port() ? root.get_oterm() : nullptr;
  if (!driver) return c.fail("Failed to find src_oterm for iterm: " + c.arg(2));
  if (!result->ir_result)
    return c.fail("the last implement step kept no incremental-routing result");
  // Pairs are appended with a leading blank: the pairs (3, 5) and (4, 7) for port p give "p { (3,
  // 5) (4, 7) }".
  std::string text = get_iterm_name(t) + " {";
  for (const auto& [first, second] : result->ir_result->get_delay_estimate(driver, t))
    text += safe_printf(" (%d, %d)", first, second);
  text += " }";
  set_query_text(c.interp, text);
  return true;
}

}  // namespace

// An empty optional means the key belongs to another table, whereas false means the key was
// recognised here but could not be answered. A new key needs its test here, and key_routing_record
// also compares the key itself.
std::optional<bool> get_info_routing_key(const GET_INFO_CALL& c)
{
  const std::string& k = c.key;
  if (k == "common_wire") return key_common_wire(c);
  if (k == "routing_id") return key_routing_id(c);
  if (k == "routing_fanin" || k == "routing_fanout" || k == "routing_dests" || k == "describe_routing_id")
    return key_routing_record(c);
  if (k == "routing_path") return key_routing_path(c);
  if (k == "clk_pulse_location") return key_clk_pulse_location(c);
  if (k == "ir_iterms") return key_ir_iterms(c);
  if (k == "ir_delay" || k == "ir_delays") return key_ir_delay(c);
  return std::nullopt;
}
