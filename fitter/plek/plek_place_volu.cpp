// Conversions between ALE registers and VOLU registers (pipeline registers
// in the routing fabric or in LAB-VOLU positions): move_to_volu moves a
// register's stage into VOLU copies behind its output (forward), in front of
// its inputs (backward) or converts it in place; move_to_ale turns a VOLU
// register back into an ALE register or folds it into the bypass register
// beside it. A moved register stays as a bypass register (it passes its data
// through), so the design's function is unchanged.
//
// Every refusal is decided before the first change and says why.
#include <charconv>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "dev/dev.h"
#include "lur/lur.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "place_db/place_db.h"
#include "plek_eco_lur.h"
#include "plek_eco_names.h"
#include "plek_eco_terms.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_eco_volu_balance.h"
#include "plek_place_node.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "plek_volu_moves.h"
#include "zhd/zhd_env.h"

namespace {

bool is_bypassed(const NLX_ATOM_NODE* n)
{
  return n->is_ff() && n->get_bool_parameter_value(NLX_BOOL_PARAM_REGISTER_BYPASS);
}

// The refusal of an operation: posted with the node's name, then false.
bool refuse(const NLX_ATOM_NODE* node, const std::string& why)
{
  PLEK_DEBUG("{}", why);
  post_eco_error("ECO: %s: %s.", node_short_name(node), why);
  return false;
}

bool used_as(const NLX_ATOM_ITERM* t, uint16_t kind) { return t->is_used_as(kind); }

// The inputs are gathered into a vector of their own, so a caller can reroute or reconnect them
// while it walks the result. Unconnected inputs are left out, so an unused pin does not get a
// register refused by the pin checks below.
std::vector<NLX_ATOM_ITERM*> connected_inputs(const NLX_ATOM_NODE* node)
{
  std::vector<NLX_ATOM_ITERM*> out;
  for (NLX_ATOM_ITERM* t : node->iterms())
    if (t->is_connected(false)) out.push_back(t);
  return out;
}

const DEV_DIE_INFO* die_info()
{
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  PLEK_ASSERT(device && device->get_die_info());
  return device->get_die_info();
}

// The LAB-VOLU position that serves a secondary-signal input, or -1.
uint32_t get_lab_volu_location(LUR& engine, const NLX_ATOM_ITERM* term)
{
  // The pin kind becomes the number the position table is keyed by, 2 or 3. For other pins the 0
  // means that there is no such position, and the next test leaves with the illegal id.
  const int type = used_as(term, NLX_IPORT::SECONDARY_2) ? 2 : used_as(term, NLX_IPORT::SECONDARY_3) ? 3 : 0;
  const NLX_ATOM_NODE* node = term->get_my_node();
  if (!type || !node->is_placed()) return DEV_ILLEGAL_GLOBAL_ID;
  const RGV_PLACE_INFO* pi = die_info()->get_place_info();
  const RGV_PLACE_BLOCK* pb = pi->get_place_block(node->get_location_index());
  if (!pb) return DEV_ILLEGAL_GLOBAL_ID;
  const auto& sublocs = engine.get_lab_sublocation_info();
  const auto sub = sublocs.find(pb->get_z());
  if (sub == sublocs.end()) return DEV_ILLEGAL_GLOBAL_ID;
  const LUR_LAB_VOLU_TABLE& table = engine.get_lab_subloc_to_lab_volu_z();
  auto it = table.find({sub->second.index, sub->second.half, LAB::LAB_LOCATION_TYPE(type)});
  if (it == table.end()) {
    // When the table has no entry for the register's own half, the entry of the other half with
    // the same index and pin kind is taken. A key of (5, HALF_1, 2) is therefore served by (5,
    // HALF_0, 2) if only that one exists.
    const LAB::ALE_HALF other = sub->second.half == LAB::ALE_HALF::HALF_0 ? LAB::ALE_HALF::HALF_1 : LAB::ALE_HALF::HALF_0;
    it = table.find({sub->second.index, other, LAB::LAB_LOCATION_TYPE(type)});
  }
  if (it == table.end()) return DEV_ILLEGAL_GLOBAL_ID;
  // The table gives only the z; x and y are those of the register's block, so the position lies at
  // the same coordinates as the register it serves.
  return pi->get_location_id_by_element(DEV_ELEMENT_LAB_REG, pb->get_x(), pb->get_y(), it->second);
}

// Moves the stage to the input side. Each connected input except the clock gets a new VOLU
// register of its own, and the node then becomes a bypass. This keeps the inputs aligned: with D
// and SECONDARY_2 connected two registers are made, since delaying D alone would let the secondary
// signal act one cycle early. The first loop checks and collects the inputs; the netlist is
// changed in the second.
bool move_backward_to_volu(PLEK_ECO_LUR& lur, NLX_ATOM_NODE* node, uint32_t location)
{
  LUR& engine = lur.engine();
  if (is_bypassed(node)) return refuse(node, "Cannot convert to volu: is a bypass");
  const NLX_RE_ROUTING* routing = TREN_ENV::get_env()->get_routing();
  NLX_ATOM_ITERM* clk = node->get_input_term_by_type(NLX_IPORT::CLK, 0);
  if (!clk || !clk->get_source()) return refuse(node, "Cannot move backward to volu: the register has no clock");
  std::vector<NLX_ATOM_ITERM*> terms;
  for (NLX_ATOM_ITERM* t : connected_inputs(node)) {
    if (t == clk) continue;
    if (!routing || routing->find_sink_record(t) == -1)
      return refuse(node, "Skipping move backward to volu: unlikely to pass since there is an internal connection");
    const NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN);
    if (src && src->get_my_node()->get_parent_netlist() != node->get_parent_netlist())
      return refuse(node, "Cannot move backward to volu: has cross-partition fanin");
    if (!used_as(t, NLX_IPORT::D) && !used_as(t, NLX_IPORT::SECONDARY_2) && !used_as(t, NLX_IPORT::SECONDARY_3))
      return refuse(node, "Cannot move backward to volu: unsupported iterm type");
    // A secondary signal may also serve the register in the other half of the ALE, and delaying it
    // for one of the two would change the other. Looking for that neighbour requires the register
    // to have a place in a LAB.
    if (!used_as(t, NLX_IPORT::D)) {
      if (!node->is_placed() || !dev_gid_is_place(node->get_location_index()))
        return refuse(node, "Cannot move backward to volu: the register is not placed in a LAB");
      const RGV_PLACE_INFO* pi = die_info()->get_place_info();
      const RGV_PLACE_BLOCK* pb = pi->get_place_block(node->get_location_index());
      // The two registers that can share the signal have neighbouring z values. For z = 4 the
      // remainder is 1 and the partner is 5; for z = 5 the remainder is 2 and the partner is 4.
      const int z = pb->get_z(), partner = z % 3 == 1 ? z + 1 : z - 1;
      const uint32_t g = pi->get_location_id_by_element(DEV_ELEMENT_LAB_REG, pb->get_x(), pb->get_y(), partner);
      const NLX_ATOM_NODE* other = g == DEV_ILLEGAL_GLOBAL_ID ? nullptr : PLACE_DB::get()->get_atom(g);
      if (other && other->get_input_term_by_type(t->get_any_usage_as(), 0))
        return refuse(node, "Cannot move backward to volu: secondary signal is shared with other half-ALE ff");
    }
    terms.push_back(t);
  }
  // The clock's driver, inversion and global setting are read once and given to each new register,
  // so the new stage captures on the same edge of the same clock as the old one.
  NLX_ATOM_OTERM* clock_driver = clk->get_source();
  const bool clock_inverted = clk->is_inverted();
  const int clock_global = clk->get_global();
  for (NLX_ATOM_ITERM* t : terms) {
    NLX_ATOM_NODE* volu =
        engine.create_atom(31, NLX_OPORT::Q, node, nlx_input_port_name(t->get_port_type()), NLX_PHYS_VOLU);
    if (!volu) PLEK_INTERNAL_ERROR("b_volu");
    register_node_names(volu);
    if (used_as(t, NLX_IPORT::D) && location != DEV_ILLEGAL_GLOBAL_ID && !lur.set_location(volu, location))
      return refuse(node, safe_format("Cannot move backward to volu: {} cannot take it ({})", location,
                                      engine.last_error()));
    engine.connect(NLX_ATOM_LOGICAL_PORT(clock_driver), NLX_ATOM_LOGICAL_PORT(volu->get_id(), NLX_IPORT::CLK, 0),
                   clock_inverted, clock_global);
    // The front of a chain of single-fanout VOLU registers feeding the term.
    NLX_ATOM_ITERM* front = t;
    // Walks upstream while the driver is a VOLU register with a single fanout and a driven D
    // input. With S -> V1 -> V2 -> t the walk ends with `front` at the D pin of V1, so the new
    // register goes between S and V1 and the existing chain stays whole. A VOLU register with a
    // second fanout ends the walk, because a stage put in front of it would delay that other sink
    // as well.
    for (;;) {
      NLX_ATOM_OTERM* d = front->get_source(NLX_TRAVERSE_FLATTEN);
      if (!d || !d->get_my_node()->is_volu_register() || d->has_fanout_greater_than(1, NLX_TRAVERSE_FLATTEN)) break;
      NLX_ATOM_ITERM* next = d->get_my_node()->get_input_term_by_type(NLX_IPORT::D, 0);
      if (!next || !next->get_source(NLX_TRAVERSE_FLATTEN)) break;
      front = next;
    }
    NLX_ATOM_OTERM* source = front->get_source(NLX_TRAVERSE_FLATTEN);
    LUR_CONNECTION c = engine.disconnect(front, false);
    // Only the driver in the saved connection record is replaced, so whatever else the record
    // holds goes back with it. The source was read before the disconnect, after which `front` no
    // longer leads to it.
    c.driver = NLX_ATOM_LOGICAL_PORT(volu->get_id(), NLX_OPORT::Q, 0);
    engine.connect(c);
    engine.connect_to_driver(NLX_ATOM_LOGICAL_PORT(source), NLX_ATOM_LOGICAL_PORT(volu->get_id(), NLX_IPORT::D, 0),
                             false, NLX_GLOBAL_NONE);
    // If `front` is still the secondary pin itself, its LAB-VOLU position is used when it is free.
    // If the walk moved on to the D pin of an earlier VOLU register, that position does not apply
    // to the new one and is not looked up.
    if (!used_as(front, NLX_IPORT::D)) {
      const uint32_t g = get_lab_volu_location(engine, front);
      if (g != DEV_ILLEGAL_GLOBAL_ID && !PLACE_DB::get()->get_atom(g)) lur.set_location(volu, g);
    }
  }
  // The bypass comes last, once the replacement stages stand in front of the inputs. The number of
  // stages from each driver to the output is then the same as before.
  engine.set_atom_parameter(node, LUR_BOOL_PARAM{NLX_BOOL_PARAM_REGISTER_BYPASS}, true);
  return true;
}

// Moves the stage to the output side: VOLU duplicates of the node are hung on its output, the
// sinks are handed over to them, and the node becomes a bypass. Data then runs through node, copy
// and sink, with the copy holding the one stage. With a location a single copy serves the sinks;
// without one they are grouped by the routing element that feeds them.
bool move_forward_to_volu(PLEK_ECO_LUR& lur, NLX_ATOM_NODE* node, uint32_t location)
{
  LUR& engine = lur.engine();
  NLX_ATOM_OTERM* out = node->get_output_term_by_type(NLX_OPORT::Q, 0);
  if (!out) return refuse(node, "Cannot convert to volu: no oterm");
  if (!out->has_fanout(NLX_TRAVERSE_FLATTEN)) return refuse(node, "Cannot convert to volu: no fanout");
  if (is_bypassed(node)) return refuse(node, "Cannot convert to volu: is a bypass");
  int counted = 0;
  for (NLX_ATOM_ITERM* t : connected_inputs(node)) {
    if (used_as(t, NLX_IPORT::CLK) || used_as(t, NLX_IPORT::D))
      ++counted;
    else if (!used_as(t, NLX_IPORT::SECONDARY_2) && !used_as(t, NLX_IPORT::SECONDARY_3))
      return refuse(node, "Cannot convert to volu: unsupported iterm");
  }
  // Both the clock and D must be connected. A register with an unconnected D, for instance, counts
  // 1 and is refused.
  if (counted != 2) return refuse(node, "Cannot convert to volu: requires clock and data-in iterms");
  // The sinks are copied out before a change is made. Each VOLU copy later hangs its own D on
  // `out`, and a live walk over the fanout could meet that pin and move it too, feeding a copy
  // from itself.
  std::vector<NLX_ATOM_ITERM*> fanouts;
  for (NLX_ATOM_ITERM* t : out->fanout(NLX_TRAVERSE_FLATTEN)) {
    if (t->get_my_node()->get_parent_netlist() != node->get_parent_netlist())
      return refuse(node, "Cannot move forward to volu: has cross-partition fanout");
    fanouts.push_back(t);
  }
  // Makes one VOLU duplicate of the node and feeds it from the node's output, after taking the
  // duplicate's D off its present connection. The result is null only when a given location is
  // refused, so the call without a location needs no test.
  auto copy = [&](uint32_t at) {
    NLX_ATOM_NODE* volu = engine.duplicate_atom(node, nullptr, NLX_PHYS_VOLU);
    if (!volu) PLEK_INTERNAL_ERROR("b_volu");
    register_node_names(volu);
    if (at != DEV_ILLEGAL_GLOBAL_ID && !lur.set_location(volu, at)) return static_cast<NLX_ATOM_NODE*>(nullptr);
    NLX_ATOM_ITERM* d = volu->get_input_term_by_type(NLX_IPORT::D, 0);
    if (!d) PLEK_INTERNAL_ERROR("b_volu_iterm");
    engine.disconnect(d, true);
    engine.connect_to_driver(out, d, false, NLX_GLOBAL_NONE);
    return volu;
  };
  auto move_sink = [&](NLX_ATOM_ITERM* t, NLX_ATOM_NODE* volu) {
    LUR_CONNECTION c = engine.disconnect(t, false);
    c.driver = NLX_ATOM_LOGICAL_PORT(volu->get_id(), NLX_OPORT::Q, 0);
    engine.connect(c);
  };
  if (location != DEV_ILLEGAL_GLOBAL_ID) {
    NLX_ATOM_NODE* volu = copy(location);
    if (!volu)
      return refuse(node, safe_format("Cannot move forward to volu: {} cannot take it ({})", location,
                                      engine.last_error()));
    for (NLX_ATOM_ITERM* t : fanouts) move_sink(t, volu);
  } else {
    // One copy per routing element that feeds a group of the sinks.
    const NLX_RE_ROUTING* routing = TREN_ENV::get_env()->get_routing();
    // Maps a routing element to the copy that serves its sinks. If sinks a and b hang on element
    // 7, c on element 9 and d has no known element, three copies are made: one for a and b, one
    // for c and one for d.
    std::map<int32_t, NLX_ATOM_NODE*> by_element;
    for (NLX_ATOM_ITERM* t : fanouts) {
      int32_t key = 0;
      const int32_t sink = routing ? routing->find_sink_record(t) : -1;
      const int32_t parent = sink == -1 ? -1 : routing->get_fanin(sink);
      if (parent != -1 && routing->is_routing_element(parent)) key = routing->raw_element(parent);
      // Key 0 stands for a sink with no known element. It is neither looked up nor stored, so two
      // such sinks do not share a copy. For other keys the first lookup inserts a null entry,
      // which the branch below fills.
      NLX_ATOM_NODE* volu = key ? by_element[key] : nullptr;
      if (!volu) {
        volu = copy(DEV_ILLEGAL_GLOBAL_ID);
        if (key) by_element[key] = volu;
      }
      move_sink(t, volu);
    }
  }
  // The bypass must be set after the copies are made: they are duplicates of the node, and have to
  // be taken while it still works as a register.
  engine.set_atom_parameter(node, LUR_BOOL_PARAM{NLX_BOOL_PARAM_REGISTER_BYPASS}, true);
  return true;
}

// Keeps the node and its connections and changes only its kind. Unlike the forward move it does
// not demand a clock or data pin, and it sets no bypass, since the node itself goes on holding the
// stage. A placed node gives up its place and comes out unplaced.
bool convert_in_place(PLEK_ECO_LUR& lur, NLX_ATOM_NODE* node)
{
  for (NLX_ATOM_ITERM* t : connected_inputs(node))
    if (!used_as(t, NLX_IPORT::CLK) && !used_as(t, NLX_IPORT::D) && !used_as(t, NLX_IPORT::SECONDARY_2) &&
        !used_as(t, NLX_IPORT::SECONDARY_3))
      return refuse(node, "Cannot convert to volu: unsupported iterm type");
  if (node->is_placed()) lur.set_location(node, DEV_ILLEGAL_GLOBAL_ID);
  lur.engine().set_atom_parameter(node, LUR_ENUM_PARAM{72}, NLX_PHYS_VOLU);
  node->set_mode(NLX_PHYS_VOLU);
  if (node->get_mode() != NLX_PHYS_VOLU) PLEK_INTERNAL_ERROR("b_r->get_mode() == DEV_PHYS_IMPL_VOLU");
  return true;
}

// "GID:<decimal>" or a decimal number; -1 for anything else (with `ok` false
// when the text was meant as a number and is not one).
uint32_t read_gid(const std::string& text, bool gid_prefix, bool* ok)
{
  *ok = true;
  std::string digits = text;
  if (gid_prefix) {
    // Text without the prefix is not an error here: `ok` stays true and the caller goes on without
    // a location. An empty argument takes this way.
    if (text.size() < 4 || text.rfind("GID:", 0) != 0) return DEV_ILLEGAL_GLOBAL_ID;
    digits = text.substr(4);
  }
  uint32_t v = 0;
  const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // from_chars stops at the first character that is no digit, so the end position is compared too:
  // "12x" yields 12 but is refused. A leading blank or plus sign is not accepted, and 4294967296,
  // one more than 32 bits can hold, fails with a range error.
  if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size()) {
    *ok = false;
    return DEV_ILLEGAL_GLOBAL_ID;
  }
  return v;
}

// Each failure posts its own message, so the callers just return false on null. The read-only test
// precedes the register test, so a read-only node of another kind is reported as read-only.
NLX_ATOM_NODE* modifiable_node(const std::string& text)
{
  NLX_ATOM_NODE* node = text.empty() ? nullptr : find_node_by_name(text);
  if (!node) {
    PLEK_DEBUG("Failed to find node: {}", text);
    post_eco_error("Failed to find node: \"%s\"", text);
    return nullptr;
  }
  if (!node->is_modifiable()) {
    PLEK_DEBUG("Node {} is read-only", text);
    post_eco_error("ECO: Node %s is read-only.", node_short_name(node));
    return nullptr;
  }
  if (!node->is_ff()) {
    post_eco_error("ECO: %s is not a register.", node_short_name(node));
    return nullptr;
  }
  return node;
}

// Reads the second argument as a mode, a mode with a location, or a bare location. Empty means
// forward with no location, and a bare number means forward to it, so "1200" and "forward:1200" do
// the same.
bool parse_move_to_volu(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string a1 = args.get_one_arg_pos_option(PLEK_ARG_arg1), mode = args.get_one_arg_pos_option(PLEK_ARG_arg2);
  PLEK_DEBUG("move_to_volu( {}, {} )", a1, mode);
  NLX_ATOM_NODE* node = modifiable_node(a1);
  if (!node) return false;
  if (node->is_volu_register()) return refuse(node, "Cannot convert to volu: it is a VOLU register already");
  // Splits the mode at its colons, drops empty pieces and reads the second piece as a plain
  // number. "backward:1200" gives 1200; "forward" and "forward:" have one piece and give the
  // illegal id with `ok` still true; "forward:abc" sets `ok` to false.
  auto location_after_colon = [&](bool* ok) {
    *ok = true;
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= mode.size()) {
      const size_t colon = mode.find(':', start);
      const std::string piece = mode.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!piece.empty()) pieces.push_back(piece);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    return pieces.size() >= 2 ? read_gid(pieces[1], false, ok) : DEV_ILLEGAL_GLOBAL_ID;
  };
  bool ok = true;
  if (mode.empty()) return move_forward_to_volu(lur, node, DEV_ILLEGAL_GLOBAL_ID);
  if (mode.rfind("backward", 0) == 0) {
    const uint32_t at = location_after_colon(&ok);
    if (!ok) return refuse(node, "\"" + mode + "\" does not end in a location number");
    return move_backward_to_volu(lur, node, at);
  }
  if (mode.rfind("forward", 0) == 0) {
    const uint32_t at = location_after_colon(&ok);
    if (!ok) return refuse(node, "\"" + mode + "\" does not end in a location number");
    return move_forward_to_volu(lur, node, at);
  }
  if (mode.rfind("convert", 0) == 0) return convert_in_place(lur, node);
  const uint32_t at = read_gid(mode, false, &ok);
  if (!ok) return refuse(node, "\"" + mode + "\" is neither a mode (forward, backward, convert) nor a location number");
  return move_forward_to_volu(lur, node, at);
}

// Turns the VOLU register itself into a LAB register. It is the reverse of convert_in_place,
// except that the output, D and clock pins are demanded and the connections are rerouted. Without
// a location the node is left unplaced.
bool move_to_ale(PLEK_ECO_LUR& lur, NLX_ATOM_NODE* node, uint32_t location)
{
  LUR& engine = lur.engine();
  NLX_ATOM_OTERM* out = node->get_output_term_by_type(NLX_OPORT::Q, 0);
  if (!out) return refuse(node, "Cannot convert to ale: no oterm");
  NLX_ATOM_ITERM* d = node->get_input_term_by_type(NLX_IPORT::D, 0);
  if (!d) return refuse(node, "Cannot convert to ale: no data-in iterm");
  NLX_ATOM_ITERM* clk = node->get_input_term_by_type(NLX_IPORT::CLK, 0);
  if (!clk) return refuse(node, "Cannot convert to ale: no clock iterm");
  if (!node->is_volu_register()) return refuse(node, "Cannot convert to ale: not a volu");
  // The whole node changes its kind: its place goes, its connections are made again.
  if (node->is_placed()) lur.set_location(node, DEV_ILLEGAL_GLOBAL_ID);
  lur.engine().set_atom_parameter(node, LUR_ENUM_PARAM{72}, NLX_PHYS_LAB_REGISTER);
  node->set_mode(NLX_PHYS_LAB_REGISTER);
  // The old wiring led to and from the VOLU position, so both sides are rerouted: the node's own
  // inputs and the inputs its output drives.
  for (NLX_ATOM_ITERM* t : connected_inputs(node)) engine.reroute(t);
  for (NLX_ATOM_ITERM* t : out->fanout(NLX_TRAVERSE_LOCAL)) engine.reroute(t);
  if (location != DEV_ILLEGAL_GLOBAL_ID && !lur.set_location(node, location))
    return refuse(node, safe_format("Cannot convert to ale: {} cannot take it ({})", location,
                                    engine.last_error()));
  return true;
}

// Merges a VOLU register into a bypassed register beside it and deletes it. Forward, S -> V -> B
// with B bypassed becomes S -> B with B registering again; backward, B -> V -> T becomes B -> T in
// the same way. One stage sits on the path before and after. The checks of a direction come before
// its first change.
bool move_to_bypass(PLEK_ECO_LUR& lur, NLX_ATOM_NODE* node, bool forward)
{
  LUR& engine = lur.engine();
  NLX_ATOM_OTERM* out = node->get_output_term_by_type(NLX_OPORT::Q, 0);
  if (!out) return refuse(node, "Cannot convert to ale: no oterm");
  NLX_ATOM_ITERM* d = node->get_input_term_by_type(NLX_IPORT::D, 0);
  if (!d) return refuse(node, "Cannot convert to ale: no data-in iterm");
  NLX_ATOM_OTERM* source = d->get_source();
  if (!source) return refuse(node, "Cannot convert to ale: no source");
  if (!node->get_input_term_by_type(NLX_IPORT::CLK, 0)) return refuse(node, "Cannot convert to ale: no clock iterm");
  if (!node->is_volu_register()) return refuse(node, "Cannot convert to ale: not a volu");
  std::vector<NLX_ATOM_ITERM*> fanouts;
  for (NLX_ATOM_ITERM* t : out->fanout(NLX_TRAVERSE_LOCAL)) fanouts.push_back(t);
  if (forward) {
    for (NLX_ATOM_ITERM* t : fanouts) {
      // Each sink has to take up the stage that goes away with the VOLU register. One sink that is
      // not a bypassed register, or is reached at a pin other than D, therefore stops the whole
      // move.
      NLX_ATOM_NODE* reg = t->get_my_node();
      if (!is_bypassed(reg)) return refuse(node, "Cannot move forward to bypass: destination not a bypass");
      if (!used_as(t, NLX_IPORT::D)) return refuse(node, "Cannot move forward to bypass: not a simple bypass");
    }
    engine.disconnect(d, false);
    for (NLX_ATOM_ITERM* t : fanouts) {
      LUR_CONNECTION c = engine.disconnect(t, false);
      c.driver = NLX_ATOM_LOGICAL_PORT(source);
      engine.connect(c);
      engine.set_atom_parameter(t->get_my_node(), LUR_BOOL_PARAM{NLX_BOOL_PARAM_REGISTER_BYPASS}, false);
    }
  } else {
    NLX_ATOM_NODE* reg = source->get_my_node();
    if (!reg->is_ff() || !is_bypassed(reg)) return refuse(node, "Cannot move backward to bypass: source not a bypass");
    // With its bypass off, the register delays whatever it drives. A second sink beside the VOLU
    // register would gain a stage it did not have.
    if (source->has_fanout_greater_than(1, NLX_TRAVERSE_LOCAL))
      return refuse(node, "Cannot move backward to bypass: bypass is multi-fanout");
    engine.set_atom_parameter(reg, LUR_BOOL_PARAM{NLX_BOOL_PARAM_REGISTER_BYPASS}, false);
    engine.disconnect(d, false);
    for (NLX_ATOM_ITERM* t : fanouts) {
      LUR_CONNECTION c = engine.disconnect(t, false);
      c.driver = NLX_ATOM_LOGICAL_PORT(source);
      engine.connect(c);
    }
  }
  // The names are taken out while the node still exists; after delete_atom the pointer must not be
  // used.
  unregister_node_names(node);
  engine.delete_atom(node);
  return true;
}

bool parse_move_to_ale(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string a1 = args.get_one_arg_pos_option(PLEK_ARG_arg1), mode = args.get_one_arg_pos_option(PLEK_ARG_arg2);
  PLEK_DEBUG("move_to_ale( {}, {} )", a1, mode);
  NLX_ATOM_NODE* node = modifiable_node(a1);
  if (!node) return false;
  // These two words must match in full and fold the register into its neighbour. Other text is
  // read as "GID:<number>", and an empty argument converts the node without placing it.
  if (mode == "forward" || mode == "backward") return move_to_bypass(lur, node, mode == "forward");
  bool ok = true;
  const uint32_t at = read_gid(mode, true, &ok);
  if (!ok) return refuse(node, "\"" + mode + "\" is no location (GID:<number>)");
  PLEK_DEBUG("Using location GID={}", at);
  return move_to_ale(lur, node, at);
}

// The clock driver of the first register found walking from the term's node
// depth first, upstream and downstream alike; null when none.
NLX_ATOM_OTERM* find_nearby_clock_source(NLX_ATOM_ITERM* term)
{
  // The vector serves as the stack of nodes still to visit. The walk begins at the term's own
  // node, so if that is a clocked register its clock is the answer at once.
  std::vector<NLX_ATOM_NODE*> stack{term->get_my_node()};
  std::unordered_set<const NLX_ATOM_NODE*> visited;
  visited.reserve(61);
  while (!stack.empty()) {
    NLX_ATOM_NODE* node = stack.back();
    stack.pop_back();
    // A node can be pushed more than once before its turn comes. The failed insert drops the
    // repeats, which also ends the walk around loops in the netlist.
    if (!visited.insert(node).second) continue;
    if (node->is_ff())
      if (NLX_ATOM_ITERM* clk = node->get_input_term_by_type(NLX_IPORT::CLK, 0))
        if (NLX_ATOM_OTERM* driver = clk->get_source()) return driver;
    // Drivers are pushed before sinks and the last pushed is taken first, so a node's sinks are
    // explored ahead of its drivers.
    for (NLX_ATOM_ITERM* t : node->iterms())
      if (NLX_ATOM_OTERM* d = t->get_source(); d && !visited.count(d->get_my_node())) stack.push_back(d->get_my_node());
    for (NLX_ATOM_OTERM* o : node->oterms())
      for (NLX_ATOM_ITERM* t : o->fanout(NLX_TRAVERSE_LOCAL))
        if (!visited.count(t->get_my_node())) stack.push_back(t->get_my_node());
  }
  return nullptr;
}

// An output port by its name, or the output of a node named whole (its
// preferred output, as the connection words take a node).
NLX_ATOM_OTERM* named_output(const std::string& text)
{
  if (NLX_ATOM_OTERM* o = find_oterm_by_name(text)) return o;
  NLX_ATOM_NODE* node = find_node_by_name(text);
  return node ? node->get_preferred_oterm() : nullptr;
}

// add_volu <term> [<clock output> | keep_routing] [keep_routing]: a new VOLU
// register between the term and its driver, clocked by the named clock or by
// the clock of the nearest register.
bool parse_add_volu(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string a1 = args.get_one_arg_pos_option(PLEK_ARG_arg1), a2 = args.get_one_arg_pos_option(PLEK_ARG_arg2),
                    a3 = args.get_one_arg_pos_option(PLEK_ARG_arg3);
  PLEK_DEBUG("add_volu( {}, {} )", a1, a2);
  LUR& engine = lur.engine();
  // The switch may stand in the second or third place, because the clock can be left out. For the
  // same reason `a2` counts as a clock name only when it is not the switch.
  const bool keep = a2 == "keep_routing" || a3 == "keep_routing";
  NLX_ATOM_ITERM* term = find_iterm_or_last(a1, false);
  if (!term) return false;  // posted
  NLX_ATOM_OTERM* driver = term->get_source();
  if (!driver) {
    PLEK_DEBUG("No driver...");
    post_eco_error("ECO: add_volu: %s has no driver to pipeline.", a1);
    return false;
  }
  NLX_ATOM_OTERM* clock = !a2.empty() && a2 != "keep_routing" ? named_output(a2) : nullptr;
  // A named clock that leads to no output falls back to the search around the term; the error
  // comes only when that fails too.
  if (!clock) clock = find_nearby_clock_source(term);
  if (!clock) {
    PLEK_DEBUG("Error: failed to find clock {} for volu", a2);
    post_eco_error("ECO: add_volu: no clock for the new register: %s names no output, and no register near %s has "
                   "a clock.",
                   a2.empty() ? std::string("no clock is named") : "\"" + a2 + "\"", a1);
    return false;
  }
  PLEK_DEBUG("Using clk={} (opts={})", node_short_name(clock->get_my_node()), a2);
  NLX_ATOM_NETLIST* netlist = term->get_my_node()->get_parent_netlist();
  PLEK_ASSERT(netlist);  // "netlist"
  std::string name;
  ARX_INSTANCE_NAME* iname = make_unique_instance_name(name, "ECO_FF", netlist->get_namespace(), false);
  PLEK_ASSERT(iname);  // "iname"
  NLX_ATOM_NODE* volu = engine.create_atom(31, NLX_OPORT::Q, iname, netlist, NLX_PHYS_VOLU);
  if (!volu) PLEK_INTERNAL_ERROR("new_ff");
  volu->create_input_term(NLX_IPORT::D);
  volu->create_input_term(NLX_IPORT::CLK);
  PLEK_DEBUG("Adding VOLU {} to iterm {}", node_short_name(volu), a1);
  register_node_names(volu);
  NLX_ATOM_OTERM* q = volu->get_output_term_by_type(NLX_OPORT::Q, 0);
  if (!q) PLEK_INTERNAL_ERROR("volu_oterm");
  // Kept routing: the register goes on a wire of the term's present route
  // (the middle one that can hold it), so the connection keeps its way.
  // The route itself goes with the old connection: the register takes one
  // of its wires.
  const std::vector<uint32_t> sites = keep ? register_sites_on_route(term) : std::vector<uint32_t>{};
  // `driver` was read at the start because the term loses its way to it here. The three
  // connections then build driver, new register, term, and give the register its clock.
  engine.disconnect(term, true);
  engine.connect_to_driver(q, term, false, NLX_GLOBAL_NONE);
  engine.connect_to_driver(driver, volu->get_input_term_by_type(NLX_IPORT::D, 0), false, NLX_GLOBAL_NONE);
  engine.connect_to_driver(clock, volu->get_input_term_by_type(NLX_IPORT::CLK, 0), false, NLX_GLOBAL_CONNECT);
  // Picks the middle entry of the list: index 2 of 5 sites, index 2 of 4, index 0 of 1. Without
  // keep_routing, or when the route offers no site, the register is left unplaced. The outcome of
  // this call does not change the word's answer.
  if (!sites.empty()) lur.set_location(volu, sites[sites.size() / 2]);
  return true;
}

// balance_volus <term> [keep_routing]: places the VOLU registers in front of
// the term on its present routing (keep_routing), or balances the setup
// slacks of the segments they cut the connection into.
bool parse_balance_volus(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string a1 = args.get_one_arg_pos_option(PLEK_ARG_arg1), a2 = args.get_one_arg_pos_option(PLEK_ARG_arg2);
  PLEK_DEBUG("balance_volus( {}, {} )", a1, a2);
  NLX_ATOM_ITERM* term = find_iterm_or_last(a1, false);
  if (!term) return false;
  if (!term->get_source(NLX_TRAVERSE_FLATTEN)) {
    PLEK_DEBUG("No driver...");
    post_eco_error("ECO: balance_volus: %s has no driver.", a1);
    return false;
  }
  std::string why;
  // keep_routing selects placing on the present route; other text, or none, selects balancing.
  // Both helpers explain a failure through `why`, which goes into the posted message.
  if (a2 == "keep_routing") {
    if (!place_volus_on_existing_routing_strict(lur, term, &why)) {
      post_eco_error("ECO: balance_volus: the VOLU registers in front of %s stay unplaced: %s.", a1, why);
      return false;
    }
    return true;
  }
  if (!balance_volu_delays(lur, {term}, 200, &why)) {
    post_eco_error("ECO: balance_volus: the VOLU registers in front of %s are not balanced: %s.", a1, why);
    return false;
  }
  return true;
}

// Each row ties a word to the handler that runs it. These handlers answer through true or false;
// none of them sets a Tcl result itself.
const PLEK_ECO_WORD k_volu_words[] = {
    {"add_volu", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_add_volu},
    {"balance_volus", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_balance_volus},
    {"move_to_volu", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_move_to_volu},
    {"move_to_ale", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_move_to_ale},
};
PLEK_REGISTER_ECO_WORDS(k_volu_words);

}  // namespace

// Entry for code that has a node instead of a name. It goes past the tests made for the typed
// word, so the caller must pass a non-null register that may be modified and is not a VOLU
// register yet.
bool plek_move_register_to_volu(PLEK_ECO_LUR& lur, NLX_ATOM_NODE* node, bool forward)
{
  return forward ? move_forward_to_volu(lur, node, DEV_ILLEGAL_GLOBAL_ID)
                 : move_backward_to_volu(lur, node, DEV_ILLEGAL_GLOBAL_ID);
}
