// The legacy command processor, ECO scripts and the connection edits.
#include "plek_eco_basic.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev.h"
#include "dev/dev_device.h"
#include "fio/fio.h"
#include "gen/gen.h"
#include "lur/lur.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "place_db/place_db.h"
#include "plek_eco_lur.h"
#include "plek_eco_ports.h"
#include "plek_eco_reports.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_eco_word_refusals.h"
#include "plek_eco_wirelut.h"
#include "plek_netlist_queries.h"
#include "plek_messages.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "wep/wep.h"
#include "wep/wep_names.h"
#include "zhd/zhd_env.h"
#include "zhd/zpr.h"

namespace PLEK_ECO_BASIC {

namespace {

// Edits connections in the netlist: drives an input from an output, ties it to a constant or
// disconnects it; it also runs ECO scripts and routes the legacy words to their handlers. An edit
// notes the current checkpoint and arms a guard that restores it, resolves the names to ports,
// changes them through the shared PLEK_ECO_LUR instance, and disarms the guard only when it
// succeeds. A plain false return is therefore enough to undo a half-done edit. RAM ports have one
// more step, which repeats the change on sibling atoms at the same tile. Change rows are recorded
// along the way.
bool equals_ignoring_case(const std::string& a, const char* b)
{
  const std::string other(b);
  if (a.size() != other.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(other[i])))
      return false;
  return true;
}

std::string upper(std::string text)
{
  // The cast matters: toupper has undefined behaviour for negative values, which a plain char
  // above 127 can be.
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// "<wysiwyg name>[<literal index>]" of an input port, as the change rows show it.
std::string port_row_text(const NLX_ATOM_ITERM* port)
{
  return safe_format("{}[{}]", nlx_input_port_name(port->get_port_type()), port->get_literal_index());
}

PLEK_ECO_LUR& edit_context()
{
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  PLEK_ASSERT(lur);
  return *lur;
}

// The entry checkpoint of an edit: its id and position in the stack.
struct ENTRY_CHECKPOINT {
  // What the guard goes back to when the edit fails.
  LUR_CHECKPOINT_ID id;
  // Index of that checkpoint in the stack; the edit's change rows carry it beside the stack depth
  // at the time of the row.
  size_t position;
};
// Call this before the edit touches anything, or the guard would restore a state that already
// holds part of the change.
ENTRY_CHECKPOINT take_entry_checkpoint()
{
  PLEK_ECO_LUR& lur = edit_context();
  const LUR_CHECKPOINT_ID id = lur.get_checkpoint_id();
  return {id, get_checkpoint_position(lur.checkpoints(), id)};
}

size_t checkpoint_depth() { return edit_context().checkpoints().size(); }

// The driver of the port through hierarchy.
NLX_ATOM_OTERM* present_driver(const NLX_ATOM_ITERM* port) { return port->get_source(NLX_TRAVERSE_FLATTEN); }

// For these atoms a tie-off goes through a constant node whatever the port's properties. As
// drivers, they also block a tie-off that would take their only sink.
bool must_be_in_periphery(const NLX_ATOM_NODE* node) { return node->is_io() || node->is_pll(); }

// Port properties the tie-off decides its method by: register enables float
// to high; LUT data inputs can be inverted in the LUT mask.
bool port_floats_to_high(const NLX_ATOM_ITERM* port)
{
  return port->get_my_node()->is_ff() && port->is_used_as(NLX_IPORT::SECONDARY_3);
}
bool port_has_programmable_invert(const NLX_ATOM_ITERM* port)
{
  const NLX_ATOM_NODE* node = port->get_my_node();
  const uint16_t usage = port->get_any_usage_as();
  // The range test relies on the usages DATAA to DATAH being numbered in sequence.
  return (node->is_lcell_comb() || node->is_logic_module()) && usage >= NLX_IPORT::DATAA &&
         usage <= NLX_IPORT::DATAH;
}

// Evaluates one eco subcommand given as words; the code, and the result read
// as an integer (-1 when it is not one).
std::pair<int, int> eval_eco_words(const std::vector<std::string>& words)
{
  Tcl_Interp* interp = obik_get_interpreter();
  if (!interp) PLEK_INTERNAL_ERROR("tcl_interp");
  const int code = obik_tcl_eval_words(interp, words);
  // The result is read even after an error, so callers need both tests: the code for a raised
  // error, and a result of 0 for a refusal.
  return {code, get_int_result(interp)};
}

}  // namespace

// ------------------------------------------------------------ shared helpers

restore_checkpoint_guard::~restore_checkpoint_guard()
{
  // An id of -1 means there is nothing to restore. Otherwise leaving the scope undoes the edit, on
  // an early return as well as during unwinding.
  if (m_id == -1) return;
  try {
    if (PLEK_ECO_LUR::exists()) PLEK_ECO_LUR::get_instance()->restore_checkpoint(LUR_CHECKPOINT_ID(int64_t(m_id)));
  } catch (...) {
    // A guard never throws; the restore is best effort while unwinding.
  }
}

// An id that is not in the stack gives the stack's size, not an error. With the stack 4, 7, 9 the
// id 7 gives 1, and the id 5 gives 3.
size_t get_checkpoint_position(const std::vector<LUR_CHECKPOINT_ID>& stack, LUR_CHECKPOINT_ID id)
{
  auto it = std::find(stack.begin(), stack.end(), id);
  return size_t(it - stack.begin());
}

namespace {
// Whether the node has, or its kind defines, an input of the type.
bool takes_input_type(const NLX_ATOM_NODE* node, uint16_t type)
{
  const NLX_ATOM_DEFINITION* def = node->get_definition();
  // The definition is asked as well because a node may lack the terminal for an input its kind
  // supports. A slot at or past the end of ordered_inputs means the kind does not list the type.
  return node->has_input_of_type(type) || (def && def->ordered_input_slot(type) < def->ordered_inputs.size());
}
}  // namespace

// Tells whether the node could have this port, not whether the terminal exists: the caller still
// has to look up the returned type and bit index. The result is empty for a null node, an empty
// text, an unknown port name, a type the node does not take or an index that does not fit.
std::optional<std::pair<uint16_t, uint16_t>> parse_node_input_port(const NLX_ATOM_NODE* node, const std::string& text)
{
  if (!node || text.empty()) return std::nullopt;
  const BUS_NAME bus = parse_bus_name(text);
  // Upper-casing first lets "dataa" and "DATAA" resolve to the same port.
  const std::optional<uint16_t> type = input_port_type_from_name(upper(bus.name));
  if (!type) return std::nullopt;
  if (!takes_input_type(node, *type) || !input_port_index_fits(node, *type, bus.index)) return std::nullopt;
  // Narrowed only after input_port_index_fits has accepted the index for this node and type.
  return std::make_pair(*type, uint16_t(bus.index));
}

// ------------------------------------------------------------ lookups

NLX_ATOM_NODE* find_atom_or_report(const std::string& name)
{
  if (NLX_ATOM_NODE* node = name.empty() ? nullptr : find_node_by_name(name)) return node;
  PLEK_DEBUG("Cannot find atom - {}", name);
  // A name that starts with a digit gets the generic message, which does not repeat the name. An
  // empty name goes to the other branch.
  if (!name.empty() && starts_with_digit(name))
    post_eco_message(msg_PLEK_ECO_GENERIC_NODE_NOT_FOUND());
  else
    post_eco_message(msg_PLEK_ECO_NODE_NOT_FOUND(name));
  return nullptr;
}

NLX_ATOM_OTERM* find_output_port_or_report(const std::string& name)
{
  // An output of this name wins over a node of the same name. A box node does not stand for an
  // output, and a node without a preferred output ends in the same report as an unknown name.
  NLX_ATOM_OTERM* oterm = name.empty() ? nullptr : find_oterm_by_name(name);
  // The name of a node stands for its main output.
  if (!oterm && !name.empty())
    if (NLX_ATOM_NODE* node = find_node_by_name(name))
      if (!node->is_box()) oterm = node->get_preferred_oterm();
  if (oterm) return oterm;
  PLEK_DEBUG("Cannot find oterm - {}", name);
  post_eco_message(msg_PLEK_ECO_OTERM_NOT_FOUND(name));
  return nullptr;
}

namespace {
// Says which missing terminals find_input_port_or_report may create, by atom kind and port type.
// For other kinds the answer is false, so a missing port there is reported as not found.
bool creatable_port(const NLX_ATOM_NODE* node, uint16_t type)
{
  auto in = [type](std::initializer_list<uint16_t> list) {
    return std::find(list.begin(), list.end(), type) != list.end();
  };
  if (node->is_ff()) return in({6, 7, 8, 20, 30});
  // Both ends count: 12 and 17 are accepted, 11 and 18 are not.
  if (node->is_lcell_comb()) return type >= 12 && type <= 17;
  if (node->is_ram()) return in({6, 30, 83, 90, 91, 95, 102, 103, 109, 110, 173, 174});
  if (node->is_mac()) return in({6, 8, 3055, 3204, 3205, 3206, 3685, 3686});
  return false;
}
}  // namespace

// This lookup can change the netlist: a supported port without a terminal is created on a
// modifiable node. Edits therefore take their checkpoint before calling it.
NLX_ATOM_ITERM* find_input_port_or_report(LUR& engine, const std::string& node_name, const std::string& port_name)
{
  NLX_ATOM_NODE* node = find_atom_or_report(node_name);
  if (!node) return nullptr;
  const std::optional<std::pair<uint16_t, uint16_t>> parsed = parse_node_input_port(node, port_name);
  if (parsed) {
    if (NLX_ATOM_ITERM* port = node->get_input_term_by_type(parsed->first, parsed->second)) return port;
    if (creatable_port(node, parsed->first) && node->is_modifiable()) {
      // The last argument is true for GND and false for VCC, as the tie-off's !to_vcc shows, so
      // the new terminal starts out tied low. It is then fetched by a second lookup.
      engine.connect_to_constant(NLX_ATOM_LOGICAL_PORT(node->get_id(), parsed->first, parsed->second), true);
      if (NLX_ATOM_ITERM* port = node->get_input_term_by_type(parsed->first, parsed->second)) return port;
    }
  } else if (!port_name.empty()) {
    // A port the node has, named with an index beyond its bits: say so.
    const BUS_NAME bus = parse_bus_name(port_name);
    if (const std::optional<uint16_t> type = input_port_type_from_name(bus.name); type && takes_input_type(node, *type))
      if (const std::string problem = input_port_index_problem(node, *type, bus.index, node_name); !problem.empty())
        post_eco_error("ECO: %s", problem);
  }
  post_eco_message(msg_PLEK_ECO_PORT_NOT_FOUND(port_name, node_name));
  return nullptr;
}

// ------------------------------------------------------------ connect step

bool apply_connection(NLX_ATOM_OTERM* source, NLX_ATOM_ITERM* port, bool global)
{
  PLEK_ASSERT(port);
  PLEK_ASSERT(PLEK_ECO_LUR::exists());
  PLEK_ECO_LUR& lur = edit_context();
  // Read before the change: afterwards the port no longer leads to its old driver, and that
  // driver's remaining fan-out decides the clean-up below.
  NLX_ATOM_OTERM* previous = present_driver(port);
  // A null source means disconnect, and `global` then has no effect.
  const bool result = source ? lur.connect_to_driver(port, source, true, false, global) : lur.disconnect(port, true);
  if (!previous) return result;
  // The connection has already been changed when this refusal is found, so the false return leaves
  // the netlist modified. The caller must go back to its checkpoint.
  if (previous->get_my_node()->is_io_ibuf() && !previous->has_fanout(NLX_TRAVERSE_FLATTEN)) {
    post_eco_message(msg_PLEK_ECO_DISCONNECT_PIN_NO_FANOUT());
    return false;
  }
  // Pipeline registers in the routing left without fan-out go with the old path.
  while (previous && previous->get_my_node()->is_volu_register() &&
         previous->has_fanout_exactly(0, NLX_TRAVERSE_FLATTEN)) {
    NLX_ATOM_NODE* reg = previous->get_my_node();
    PLEK_DEBUG("Removing iterm src that's driven by volu ({})", reg->get_string_hpath());
    // The next driver is fetched before the register is deleted, because the way to it runs
    // through the register's own data input. For a chain A, r1, r2, port, the loop deletes r2,
    // then r1, and stops at A, which is not such a register.
    NLX_ATOM_ITERM* data = reg->get_input_term_by_type(NLX_IPORT::D, 0);
    previous = data ? present_driver(data) : nullptr;
    lur.delete_atom(reg);
  }
  return result;
}

// A null node gives false. Connection edits exempt these nodes from the routability test, because
// a node without a location fails it.
bool is_unplaced_lut_or_ff(const NLX_ATOM_NODE* node)
{
  return node && (node->is_lcell_comb() || node->is_logic_module() || node->is_ff()) && !node->is_placed();
}

// A port can be rerouted when it reaches the routing fabric: ports of I/O
// pads and boundary ports, and the pad-side ports of I/O buffers, are
// dedicated connections.
bool iterm_is_routable(const NLX_ATOM_ITERM* port)
{
  if (!port) return false;
  const NLX_ATOM_NODE* node = port->get_my_node();
  // An unplaced node gives false whatever its port, so callers ask is_unplaced_lut_or_ff first
  // where unplaced LUTs and registers are to pass.
  const bool has_tlp = node->is_placed() && !node->is_hierarchical();
  const bool dedicated = node->is_io_pad() || port->is_used_as(NLX_IPORT::IBUF_PAD) ||
                         port->is_used_as(NLX_IPORT::PAD_FROM_OBUF) || port->is_used_as(NLX_IPORT::PAD_FROM_PORT);
  PLEK_DEBUG("iterm_has_tlp({}), iterm fcd({})", has_tlp, dedicated);
  return has_tlp && !dedicated;
}

bool oterm_is_routable(const NLX_ATOM_OTERM* port)
{
  if (!port) return false;
  const NLX_ATOM_NODE* node = port->get_my_node();
  const bool has_tlp = node->is_placed() && !node->is_hierarchical();
  // For outputs, only those of a pad atom and those used as PAD count as dedicated.
  const bool dedicated = node->is_io_pad() || port->is_used_as(NLX_OPORT::PAD);
  PLEK_DEBUG("oterm_has_tlp({}), oterm fcd({})", has_tlp, dedicated);
  return has_tlp && !dedicated;
}

// Follows the chain of direct sinks and stops at the first global one. An output without sinks
// gives false.
bool fanout_has_global_iterm(const NLX_ATOM_OTERM* port)
{
  for (NLX_ATOM_ITERM* sink = port->get_first_fanout(); sink; sink = sink->get_next_fanout())
    if (sink->is_global()) return true;
  return false;
}

bool legalize_eco_edit()
{
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("lur");
  const uint8_t status = lur->legalize(nullptr);
  // Both 12 and 13 count as success. Other statuses post the failure and return false, but nothing
  // is undone here; that is left to the caller's guard.
  if (status == 13 || status == 12) return true;
  post_legalize_failure();
  return false;
}

// ------------------------------------------------------------ Auto RAM ECO

namespace {
// Repeated on siblings only when the edited atom is not a LUTRAM; the types in the next list are
// repeated for both kinds.
constexpr uint16_t k_ram_only_types[] = {90, 91, 94, 102, 103, 106, 3780, 3790, 3815, 3830};
constexpr uint16_t k_common_types[] = {6, 30, 39, 40, 41, 42, 109, 110, 173, 3702, 3795, 3799, 3800};

template <size_t N>
bool listed(const uint16_t (&list)[N], uint16_t type)
{
  return std::find(std::begin(list), std::end(list), type) != std::end(list);
}
}  // namespace

// Repeats an edit of one RAM port on the other RAM atoms of its tile, matching them by port type
// and literal index. With a new source the siblings are connected to it; without one they are
// disconnected, or tied to the constant the edited port holds. Rows are written for the siblings
// only, since the edited port's own row belongs to the caller.
bool apply_auto_ram_eco(NLX_ATOM_ITERM* port, NLX_ATOM_OTERM* new_source, const std::string& source_name)
{
  NLX_ATOM_NODE* ram = port->get_my_node();
  if (!ram->is_ram()) PLEK_INTERNAL_ERROR("ram->is_ram() || ram->is_lutram()");
  const uint16_t type = port->get_port_type();
  const bool ram_only = listed(k_ram_only_types, type);
  // True means there is nothing to repeat, so the caller goes on with its single-port edit.
  if ((ram_only && ram->is_lutram()) || (!ram_only && !listed(k_common_types, type))) return true;
  // Siblings are found by tile, and an unplaced atom has none.
  if (!ram->is_placed()) return true;

  // Siblings: the RAM and LUTRAM atoms of the same block, that is at the tile
  // of the edited atom (each sits in a slot of its own), in the order of the
  // placement database; only those of the edited atom's netlist can take
  // its source.
  std::vector<NLX_ATOM_NODE*> siblings;
  if (PLACE_DB* db = PLACE_DB::get()) {
    const auto [x, y] = db->get_xy_from_gid(ram->get_location_index());
    for (NLX_ATOM_NODE* node : db->get_atoms_at(int(x), int(y), PLACE_DB_PLACE_LOCATIONS))
      if (node->is_ram() && node->get_parent_netlist() == ram->get_parent_netlist()) siblings.push_back(node);
  }
  // The loops below handle the edited atom along with its siblings, so it has to be in the list
  // even when the placement database does not show it.
  if (std::find(siblings.begin(), siblings.end(), ram) == siblings.end()) {
    PLEK_DEBUG("Auto RAM ECO: no placement view holds {}; only its own port changes", ram->get_string_hpath());
    siblings = {ram};
  }

  const uint16_t literal = port->get_literal_index();
  const std::string port_text = port_row_text(port);
  // This is how a tie-off is recognised: tie_off_to_constant passes no source but has already tied
  // the port. It is read now because the first loop below disconnects this port too.
  const bool constant = port->is_vcc_or_gnd() && !present_driver(port);
  const bool vcc = port->is_vcc();
  PLEK_ECO_LUR& lur = edit_context();
  // Evaluated again for each row, so that the row shows the checkpoint stack as it stands after
  // that sibling's change.
  auto depth_position = [&lur]() {
    return std::make_pair(lur.checkpoints().size(), get_checkpoint_position(lur.checkpoints(), lur.get_checkpoint_id()));
  };
  auto dest_cell = [](NLX_ATOM_NODE* node) { return CHANGE_CELL{node->get_string_hpath(), node->get_instance_name()}; };

  bool result = true;
  for (NLX_ATOM_NODE* sibling : siblings) {
    if (!result) break;
    NLX_ATOM_ITERM* p = sibling->get_input_term_by_type(type, literal);
    if (!p) continue;  // nothing to disconnect on this atom
    result = apply_connection(nullptr, p, false);
    // A "Remove" row is written only for a plain disconnect. When a source or a constant follows,
    // the "Create" row of the later loop tells the change.
    if (result && !new_source && p != port && !constant) {
      auto [depth, position] = depth_position();
      record_connection_change("Remove", {source_name, find_instance_name(source_name)}, dest_cell(sibling), port_text,
                               "Auto RAM ECO", depth, position);
    }
  }
  if (constant) {
    for (NLX_ATOM_NODE* sibling : siblings) {
      // The last argument is inverted: true asks for GND, hence !vcc.
      NLX_ATOM_ITERM* p =
          lur.engine().connect_to_constant(NLX_ATOM_LOGICAL_PORT(sibling->get_id(), type, literal), !vcc);
      if (p != port) {
        auto [depth, position] = depth_position();
        record_connection_change("Create", {vcc ? "Internal VCC" : "Internal GND", nullptr}, dest_cell(sibling),
                                 port_text, "Auto RAM ECO", depth, position);
      }
    }
  } else if (new_source) {
    // By now the old driver is off all the siblings handled above, and only then does the new one
    // go on.
    for (NLX_ATOM_NODE* sibling : siblings) {
      if (!result) break;
      NLX_ATOM_ITERM* p = sibling->get_input_term_by_type(type, literal);
      // Unlike the disconnect loop, which skips a sibling without this terminal, connecting
      // creates it, so the sibling gets the new source as well.
      if (!p) p = sibling->create_input_term(type, literal);
      result = apply_connection(new_source, p, false);
      if (result && p != port) {
        auto [depth, position] = depth_position();
        record_connection_change("Create", {new_source->get_string_hpath(), new_source->get_instance_name()},
                                 dest_cell(sibling), port_text, "Auto RAM ECO", depth, position);
      }
    }
  }
  return result;
}

// ------------------------------------------------------------ make connection

bool make_connection(const std::string& source, const std::string& destination, const std::string& port_name)
{
  // Comes before the lookups because finding the input port may create it; a failed edit then
  // takes that terminal back too.
  const ENTRY_CHECKPOINT entry = take_entry_checkpoint();
  PLEK_DEBUG("ECO: connect - {}, {}:{}", source, destination, port_name);
  restore_checkpoint_guard guard(int32_t(entry.id));
  PLEK_ECO_LUR& lur = edit_context();

  NLX_ATOM_ITERM* port = find_input_port_or_report(lur.engine(), destination, port_name);
  NLX_ATOM_OTERM* src = find_output_port_or_report(source);
  // Tested only after both lookups, so a command with two wrong names reports both of them.
  if (!port || !src) return false;
  NLX_ATOM_NODE* src_node = src->get_my_node();
  NLX_ATOM_NODE* dst_node = port->get_my_node();
  if (!src_node || !dst_node) PLEK_INTERNAL_ERROR("src_node && dst_node");

  // A design input pin stands for the signal behind its input buffer. Two shapes are recognised:
  // pin to buffer, and pin to pad to buffer. Any other shape leaves the source as it is. For a pin
  // p that feeds only buffer b, src becomes b's IO_BUF output, while src_node stays p, and the
  // checks further down still go by the pin.
  if (src_node->is_port() && src_node->is_input()) {
    PLEK_DEBUG("Connecting {}'s ibuf oterm instead of pin.", source);
    if (src->has_fanout_exactly(1, NLX_TRAVERSE_FLATTEN)) {
      NLX_ATOM_ITERM* first = nullptr;
      // Takes the first element only; has_fanout_exactly(1) has just established that there is no
      // other.
      for (NLX_ATOM_ITERM* sink : src->fanout(NLX_TRAVERSE_FLATTEN)) {
        first = sink;
        break;
      }
      NLX_ATOM_NODE* dest_node = first ? first->get_my_node() : nullptr;
      if (!dest_node) PLEK_INTERNAL_ERROR("dest_node");
      NLX_ATOM_OTERM* redirected = nullptr;
      if (dest_node->is_io_ibuf()) {
        redirected = dest_node->get_output_term_by_type(NLX_OPORT::IO_BUF, 0);
      } else if (dest_node->is_io_pad()) {
        NLX_ATOM_OTERM* pad_out = dest_node->get_output_term_by_type(NLX_OPORT::PAD, 0);
        if (pad_out && pad_out->has_fanout_exactly(1, NLX_TRAVERSE_FLATTEN)) {
          NLX_ATOM_ITERM* next = pad_out->get_first_fanout();
          if (next && next->get_my_node()->is_io_ibuf())
            redirected = next->get_my_node()->get_output_term_by_type(NLX_OPORT::IO_BUF, 0);
        }
      }
      if (redirected) src = redirected;
    }
  }

  // Three refusals share one message: ends in different netlists, an output port used as a source,
  // and an input port used as a destination.
  if (src_node->get_parent_netlist() != dst_node->get_parent_netlist() ||
      (src_node->is_port() && src_node->is_output()) || (dst_node->is_port() && dst_node->is_input())) {
    PLEK_DEBUG("Cannot modify atoms that are in different partitions.");
    post_eco_message(msg_PLEK_ECO_ATOM_NOT_IN_SAME_NETLIST(src_node->get_string_hpath(), destination));
    return false;
  }
  if (!dst_node->is_modifiable()) {
    post_eco_message(msg_PLEK_ECO_ATOM_NOT_IN_SAME_NETLIST(src_node->get_string_hpath(), destination));
    return false;
  }
  // Inside a partial-reconfiguration partition the boundary is its wire
  // LUTs: a connection from an input port starts at the port's wire LUT, one
  // to an output port ends at the wire LUT in front of it.
  if (is_pr_design()) {
    const bool src_pr = node_in_pr_partition(src_node);
    // Both ends are in the same netlist by now, so one inside and one outside a reconfigurable
    // partition is a broken invariant, not a user error.
    if (src_pr != node_in_pr_partition(dst_node)) PLEK_INTERNAL_ERROR("src_pr == dst_pr");
    const char* direct = "ECO: Modifying direct connections to the PR interface is not supported.";
    NLX_ATOM_OTERM* pin = src_node->get_preferred_oterm();
    // A global source is exempt and keeps the port's own output. Otherwise the port must feed
    // exactly one local sink, and that sink must be a wire LUT whose output becomes the new
    // source.
    if (src_pr && src_node->is_port() && src_node->is_input() && !ZPR::UTILS::has_global_source(pin)) {
      NLX_ATOM_ITERM* first = pin && pin->has_fanout_exactly(1, NLX_TRAVERSE_LOCAL) ? pin->get_first_fanout() : nullptr;
      NLX_ATOM_NODE* wire = first ? first->get_my_node() : nullptr;
      if (!wire || !atom_is_wire_lut(wire) || !wire->get_preferred_oterm()) {
        post_tcl_message("error", "%s", direct);
        return false;
      }
      src = wire->get_preferred_oterm();
    }
    // The output port stays attached to its wire LUT, and the new source goes to that LUT's input.
    // In the chain driver, wire LUT, output port, only the first link changes. `port` moves to the
    // LUT while dst_node still names the output port.
    if (src_pr && dst_node->is_port() && dst_node->is_output()) {
      NLX_ATOM_ITERM* in = dst_node->iterms().empty() ? nullptr : dst_node->iterms().front();
      NLX_ATOM_OTERM* driver = in ? in->get_source(NLX_TRAVERSE_LOCAL) : nullptr;
      NLX_ATOM_ITERM* wire_in =
          driver && atom_is_wire_lut(driver->get_my_node()) ? wire_lut_input(driver->get_my_node()) : nullptr;
      if (!wire_in) {
        post_tcl_message("error", "%s", direct);
        return false;
      }
      port = wire_in;
    }
  }

  // One unplaced LUT or register at either end is enough to leave legalization out. The edit then
  // counts as done once the connection is made.
  const bool skip_legalize = is_unplaced_lut_or_ff(src_node) || is_unplaced_lut_or_ff(dst_node);

  if (dst_node->is_lutram() && port->get_port_type() == NLX_IPORT::LUTRAM_DATA && get_project_family() == 52) {
    PLEK_DEBUG("Unable to disconnect portadatain port on Y5 LUTRAM becasue it needs to connect to a dedicated VOLU "
               "register.");
    post_eco_message(msg_PLEK_ECO_CANNOT_REROUTE_DEDICATED_CONNECTION(source, destination + ":" + port_name));
    return false;
  }

  bool global = false;
  // When the source already feeds a global sink, the port is connected twice: first as global,
  // then again with the flag its usage allows. A CLK input ends with global set; an input with
  // none of the four clock usages ends with it clear. Only the second call's result decides
  // success.
  if (fanout_has_global_iterm(src)) {
    apply_connection(src, port, true);
    // Only clock-capable inputs keep a global connection.
    global = port->is_used_as(NLX_IPORT::CLK) || port->is_used_as(NLX_IPORT::LUTRAM_CLK) ||
             port->is_used_as(NLX_IPORT::RAM_CLK0) || port->is_used_as(NLX_IPORT::RAM_CLK1);
  }
  bool ok = apply_connection(src, port, global);
  if (!ok) return false;
  // Passes the final `src`, after any move to a buffer or wire LUT, so the siblings get the same
  // driver as the edited port.
  if (dst_node->is_ram() && !apply_auto_ram_eco(port, src, source)) return false;

  // The row shows the names as the user gave them, but carries the instance name of the output
  // actually used, which may belong to a buffer or wire LUT.
  record_connection_change("Create", {source, src->get_instance_name()},
                           {destination, dst_node->get_instance_name()}, port_row_text(port), "ECO", checkpoint_depth(),
                           entry.position);

  if (!skip_legalize && !legalize_eco_edit()) {
    // This message comes on top of the failure legalize_eco_edit has posted, and only when an end
    // is tied to a dedicated connection or cannot reach the routing.
    if ((!is_unplaced_lut_or_ff(dst_node) && !iterm_is_routable(port)) ||
        (!is_unplaced_lut_or_ff(src_node) && !oterm_is_routable(src))) {
      PLEK_DEBUG("Cannot make connection modifications when the port uses a dedicated connection");
      post_eco_message(msg_PLEK_ECO_CANNOT_REROUTE_DEDICATED_CONNECTION(source, destination + ":" + port_name));
    }
    PLEK_DEBUG("Legalization failed");
    return false;
  }
  guard.disarm();
  return true;
}

// ------------------------------------------------------------ tie-off

bool tie_off_to_constant(bool to_vcc, const std::string& destination, const std::string& port_name)
{
  const char* word = to_vcc ? "VCC" : "GND";
  PLEK_DEBUG("ECO: connect - tieoff to {}, {}:{}", word, destination, port_name);
  const ENTRY_CHECKPOINT entry = take_entry_checkpoint();
  restore_checkpoint_guard guard(int32_t(entry.id));
  PLEK_ECO_LUR& lur = edit_context();

  NLX_ATOM_ITERM* port = find_input_port_or_report(lur.engine(), destination, port_name);
  if (!port) return false;
  NLX_ATOM_NODE* dst_node = port->get_my_node();
  const bool unplaced = is_unplaced_lut_or_ff(dst_node);
  NLX_ATOM_OTERM* driver = present_driver(port);
  // The last condition protects an I/O or PLL driver whose only sink is this port: tying the port
  // off would leave that driver without fan-out.
  if (dst_node->is_port() || dst_node->is_io_ibuf() || (dst_node->is_io_pad() && dst_node->is_output()) ||
      (driver && must_be_in_periphery(driver->get_my_node()) && driver->has_fanout_exactly(1, NLX_TRAVERSE_FLATTEN))) {
    post_eco_message(msg_PLEK_ECO_CANNOT_REROUTE_DEDICATED_CONNECTION(word, destination + ":" + port_name));
    return false;
  }
  if (!dst_node->is_modifiable()) {
    post_eco_message(msg_PLEK_ECO_CANNOT_TIE_TO_GND_VCC(word));
    return false;
  }

  bool use_constant_node = must_be_in_periphery(dst_node);
  if (!use_constant_node) {
    const bool high = port_floats_to_high(port);
    const bool invert = port_has_programmable_invert(port);
    PLEK_DEBUG("VCC - float to high ({}), has programmable invert({})", high, invert);
    // Chooses between a constant inside the atom and a separate constant node. A register enable
    // floats high and cannot be inverted, so VCC is internal and GND needs a node. A LUT data
    // input can be inverted, so both are internal. A port with neither property is the reverse of
    // the enable: GND is internal and VCC needs a node.
    use_constant_node = to_vcc ? !(high || invert) : (high && !invert);
  }

  if (!use_constant_node) {
    bool ok = apply_connection(nullptr, port, false);
    NLX_ATOM_ITERM* tied = lur.engine().connect_to_constant(port->get_logical_port(), !to_vcc);
    // Later steps must use the terminal that connect_to_constant returns, which need not be the
    // one found at the start.
    if (tied) port = tied;
    // No source is passed: apply_auto_ram_eco reads the constant from the port, which is why the
    // port is tied first.
    if (ok && dst_node->is_ram()) ok = apply_auto_ram_eco(port, nullptr, "");
    record_connection_change("Create", {to_vcc ? "Internal VCC" : "Internal GND", nullptr},
                             {destination, dst_node->get_instance_name()}, port_row_text(port), "ECO",
                             checkpoint_depth(), entry.position);
    if (ok && !unplaced) {
      if (legalize_eco_edit()) {
        guard.disarm();
        return true;
      }
      PLEK_DEBUG("Legalization failed");
      return false;
    }
  }

  // The constant node of the destination's netlist.
  NLX_ATOM_NETLIST* netlist = dst_node->get_parent_netlist();
  if (!netlist) PLEK_INTERNAL_ERROR("netlist");
  std::string root_path;
  // A netlist without a parent box gets the bare name. Under a box a|b the VCC node is called
  // a|b|VCC~ECO_INSERTED.
  if (NLX_ATOM_NODE* box = netlist->get_parent_blackbox()) root_path = box->get_string_hpath();
  const std::string bare = std::string(word) + "~ECO_INSERTED";
  const std::string name = root_path.empty() ? bare : root_path + "|" + bare;

  // The fixed name gives one node per constant and netlist. The first tie-off creates, connects
  // and places it; later ones find it and only connect.
  if (!find_node_by_name(name)) {
    const auto [add_code, add_result] = eval_eco_words({"eco", "add_node", name, to_vcc ? "vcc" : "gnd", destination});
    if (add_code == TCL_ERROR || add_result == 0) {
      PLEK_DEBUG("VCC/GND node creation failed");
      post_eco_message(msg_PLEK_ECO_CANNOT_TIE_TO_GND_VCC(word));
      return false;
    }
    // make_connection takes a checkpoint and guard of its own. If it fails, its guard restores
    // first and the one in this function after it.
    if (!make_connection(name, destination, port_name)) {
      PLEK_DEBUG("connect failed after node creation");
      post_eco_message(msg_PLEK_ECO_CANNOT_TIE_TO_GND_VCC(word));
      return false;
    }
    const auto [place_code, placed] = eval_eco_words({"eco", "place_node", name});
    if (place_code == TCL_ERROR || placed == 0) {
      PLEK_DEBUG("VCC/GND node placement failed");
      post_eco_message(msg_PLEK_ECO_CANNOT_TIE_TO_GND_VCC(word));
      return false;
    }
    // The eco words return only a number, so the new node has to be found again by its name.
    NLX_ATOM_NODE* created = find_node_by_name(name);
    if (!created) PLEK_INTERNAL_ERROR("created");
    // Stays so when there is no current device or the location has no coordinates. A node at
    // column 12, row 7 is shown as X12_Y7.
    std::string location = "Unplaced";
    if (const DEV_DEVICE* device = HWM_UTILITY::get_current_device())
      if (std::optional<std::pair<int, int>> xy = location_xy(device->get_die_info(), created->get_location_index()))
        location = safe_format("X{}_Y{}", xy->first, xy->second);
    const CHANGE_CELL cell{created->get_string_hpath(), created->get_instance_name()};
    record_placement_change(cell, location, checkpoint_depth(), entry.position);
    record_node_change("Create", cell, "LUT", checkpoint_depth(), entry.position);
  } else if (!make_connection(name, destination, port_name)) {
    post_eco_message(msg_PLEK_ECO_CANNOT_TIE_TO_GND_VCC(word));
    return false;
  }
  // Needed even after make_connection has succeeded: that call may have skipped legalization, and
  // a new node is placed only after it returns.
  if (!legalize_eco_edit()) {
    PLEK_DEBUG("Legalization failed");
    post_eco_message(msg_PLEK_ECO_CANNOT_TIE_TO_GND_VCC(word));
    return false;
  }
  guard.disarm();
  return true;
}

// ------------------------------------------------------------ remove connection

bool remove_connection(const std::string& source, const std::string& destination, const std::string& port_name)
{
  PLEK_DEBUG("ECO: disconnect - {}, {}:{}", source, destination, port_name);
  const ENTRY_CHECKPOINT entry = take_entry_checkpoint();
  restore_checkpoint_guard guard(int32_t(entry.id));
  PLEK_ECO_LUR& lur = edit_context();

  NLX_ATOM_ITERM* port = find_input_port_or_report(lur.engine(), destination, port_name);
  if (!port) return false;
  NLX_ATOM_NODE* dst_node = port->get_my_node();
  // Handled before the source is looked up, because a constant port has no driving output and the
  // lookup would report the word as not found. This path writes no change row and runs no
  // legalization.
  if ((equals_ignoring_case(source, "vcc") || equals_ignoring_case(source, "gnd")) && port->is_vcc_or_gnd() &&
      !present_driver(port)) {
    PLEK_DEBUG("iterm {}:{} is a constant", destination, port_name);
    apply_connection(nullptr, port, false);
    guard.disarm();
    return true;
  }
  NLX_ATOM_OTERM* src = find_output_port_or_report(source);
  if (!src) return false;
  // The driver is compared as seen through hierarchy, so `source` has to resolve to the very
  // output that drives the port.
  if (present_driver(port) != src) {
    PLEK_DEBUG("iterm {}:{} does not connect to oterm {}", destination, port_name, source);
    post_eco_message(msg_PLEK_ECO_ROUTE_DOES_NOT_EXIST(source, destination + ":" + port_name));
    return false;
  }
  NLX_ATOM_NODE* src_node = src->get_my_node();
  if (dst_node->is_volu_register() || src_node->is_volu_register()) {
    PLEK_DEBUG("Not supported to disconnect if path has Volu.");
    post_eco_message(msg_PLEK_ECO_DO_NOT_SUPPORT_VOLU());
    return false;
  }
  // Unplaced LUTs and registers are let through explicitly, since the routable tests answer false
  // for anything without a location.
  const bool dst_ok = is_unplaced_lut_or_ff(dst_node) || iterm_is_routable(port);
  const bool src_ok = is_unplaced_lut_or_ff(src_node) || oterm_is_routable(src);
  if (!dst_ok || !src_ok) {
    PLEK_DEBUG("Cannot make connection modifications when the port uses a dedicated connection");
    post_eco_message(msg_PLEK_ECO_CANNOT_REROUTE_DEDICATED_CONNECTION(source, destination + ":" + port_name));
    return false;
  }
  // A placed register must keep its clock; an unplaced one may lose it.
  if (!is_unplaced_lut_or_ff(dst_node) && dst_node->is_ff() && port->is_used_as(NLX_IPORT::CLK)) {
    post_eco_message(msg_PLEK_ECO_DISCONNECT_CLK(destination));
    return false;
  }
  if (!dst_node->is_modifiable()) {
    post_eco_message(msg_PLEK_ECO_ROUTE_DOES_NOT_EXIST(source, destination + ":" + port_name));
    return false;
  }
  if (!apply_connection(nullptr, port, false)) return false;
  if (dst_node->is_ram() && !apply_auto_ram_eco(port, nullptr, source)) return false;
  // An output buffer's input is not left open: once the driver is gone it is set to VCC, before
  // legalization sees it.
  if (dst_node->is_io_obuf()) port->set_vcc();
  if (!legalize_eco_edit()) {
    PLEK_DEBUG("Legalization failed");
    return false;
  }
  // Written only after legalization has passed, whereas make_connection writes its row before
  // legalizing.
  record_connection_change("Remove", {source, src->get_instance_name()}, {destination, dst_node->get_instance_name()},
                           port_row_text(port), "ECO", checkpoint_depth(), entry.position);
  guard.disarm();
  return true;
}

// ------------------------------------------------------------ legacy processor

bool process_legacy_command(const std::string& word, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  (void)interp;
  // What a position means depends on the word. For a connection the order is source, destination,
  // port, and a fourth word that, when it is vcc or gnd in any case, takes the place of the
  // source.
  const std::string a1 = args.get_one_arg_pos_option(PLEK_ARG_arg1);
  const std::string a2 = args.get_one_arg_pos_option(PLEK_ARG_arg2);
  const std::string a3 = args.get_one_arg_pos_option(PLEK_ARG_arg3);
  const std::string a4 = args.get_one_arg_pos_option(PLEK_ARG_arg4);
  bool ok = false;
  if (word == "__legacy_make_connection") {
    if (equals_ignoring_case(a4, "vcc"))
      ok = tie_off_to_constant(true, a2, a3);
    else if (equals_ignoring_case(a4, "gnd"))
      ok = tie_off_to_constant(false, a2, a3);
    else
      ok = make_connection(a1, a2, a3);
  } else if (word == "__legacy_remove_connection") {
    ok = remove_connection(a1, a2, a3);
  } else if (word == "__legacy_modify_lutmask") {
    ok = parse_modify_lutmask(interp, args);
  } else if (word == "__legacy_modify_io_current_strength") {
    ok = modify_current_strength(a1, a2);
  } else if (word == "__legacy_modify_io_slew_rate") {
    // strtol gives 0 for a text that does not start with a number: "2" becomes 2, "fast" becomes
    // 0.
    ok = modify_slew_rate(a1, int(std::strtol(a2.c_str(), nullptr, 10)));
  } else if (word == "__legacy_update_mif_files") {
    ok = update_memory_init_files();
  } else if (word == "__legacy_modify_io_delay_chain") {
    // The words are passed in a different order than they are given: the second and third go
    // first, and the first goes last.
    ok = modify_delay_chain(a2, int(std::strtol(a3.c_str(), nullptr, 10)), a1);
  } else {
    // The LUT-mask, I/O-setting and memory-file edits are not part of this build.
    PLEK_DEBUG("Unsupported command: {} {}", word, a1);
    post_word_not_built(word);
  }
  if (ok) return true;
  PLEK_DEBUG("process_legacy_command failed: {}", word);
  return false;
}

// ------------------------------------------------------------ ECO scripts

bool run_eco_script(const std::string& path)
{
  Tcl_Interp* interp = obik_get_interpreter();
  if (!interp) PLEK_INTERNAL_ERROR("tcl_interp");
  // Loaded ahead of the script so that the package is in the interpreter when the script runs.
  obik_tcl_eval(interp, "load_package ::zorvant::eco", false);
  const int code = Tcl_EvalFile(interp, path.c_str());
  // Only TCL_ERROR counts as failure; other completion codes are a success.
  if (code != TCL_ERROR) return true;
  PLEK_DEBUG("Result: {}", Tcl_GetStringResult(interp));
  PLEK_DEBUG("ERROR in {} (line {})", path, Tcl_GetErrorLine(interp));
  const char* info = Tcl_GetVar2(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
  // Copied because the text belongs to the interpreter, and the post_message calls below run in
  // that same interpreter. A missing errorInfo becomes an empty trace.
  const std::string trace = info ? info : "";
  PLEK_DEBUG("{}", trace);
  size_t start = 0;
  while (true) {
    // The trace "a\nb" is posted as "a" and then "b". The last piece has no newline after it and
    // ends the loop, so an empty trace still posts one empty line.
    const size_t end = trace.find('\n', start);
    const std::string line = trace.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Each line of the stack trace as one word of post_message.
    obik_tcl_eval_words(interp, {"post_message", "-type", "error", line});
    if (end == std::string::npos) break;
    start = end + 1;
  }
  post_eco_message(msg_PLEK_ECO_SCRIPT_FAIL(Tcl_GetErrorLine(interp), path));
  return false;
}

namespace {

// With ini plek_eco_debug on, the design as it stands, under `stem` in the
// working folder (no partition files). A dump that cannot be written is a
// warning; the script runs all the same.
void dump_for_script_debug(const char* stem)
{
  if (!cfg_is_on("plek_eco_debug", false)) return;
  if (const std::string why = debug_dump_netlist(stem, false); !why.empty())
    post_tcl_message("warning", "ECO: debug dump %s not written: %s", stem, why);
}

}  // namespace

bool process_script(Tcl_Interp* interp, const OBIK_ARGS& args)
{
  return process_script(interp, args.get_one_arg_pos_option(PLEK_ARG_arg1));
}

// The interpreter argument is unnamed because it is not used: run_eco_script takes the one that
// obik holds.
bool process_script(Tcl_Interp*, const std::string& path)
{
  GEN_PROFILER profile(PLEK_TAG, "PLEK_ECO_BASIC::process_script");
  PLEK_DEBUG("process_script({})", path);
  if (path.empty() || !FIO_FILE_SYSTEM::exists(FIO_PATH(path))) {
    PLEK_DEBUG("File {} doesn't exist", path);
    // Said to the user as well: a mistyped path must not fail silently.
    post_eco_error("ECO: The ECO script file \"%s\" does not exist.", path);
    return false;
  }
  dump_for_script_debug("rr_pre_eco_dump");
  // Kept in a variable, not returned at once, so that the second dump can still be written after a
  // failed script.
  const bool ok = run_eco_script(path);
  // Written whatever the script's outcome: the dumps show what it changed.
  dump_for_script_debug("rr_post_eco_dump");
  return ok;
}

// Takes ownership of the message and frees it on return, so the caller must not use the pointer
// afterwards. A null message counts as success.
bool post_msg_with_report_flag(MSG_POST* msg, bool report_flag)
{
  std::unique_ptr<MSG_POST> owned(msg);
  if (!owned) return true;
  // Set before posting, so that the flag is in place when the message goes out.
  owned->set_report(report_flag);
  return owned->post();
}

// ------------------------------------------------------------ change rows

// Every change row is kept for the commit and, under the front end's shell,
// shown at once.
void record_connection_change(const std::string& action, const CHANGE_CELL& source, const CHANGE_CELL& destination,
                              const std::string& port, const std::string& reason, size_t depth, size_t position)
{
  save_report_table(make_connection_changes_table(action, source, destination, port, reason, int(depth), int(position)),
                    obik_is_ipc_sh_mode());
}

// In a tie-off, `depth` is the stack size when the row is made and `position` the index of the
// entry checkpoint, so the two can differ if checkpoints were added in between.
void record_node_change(const std::string& action, const CHANGE_CELL& node, const std::string& type, size_t depth,
                        size_t position)
{
  save_report_table(make_node_changes_table(action, node, type, int(depth), int(position)), obik_is_ipc_sh_mode());
}

void record_placement_change(const CHANGE_CELL& node, const std::string& location, size_t depth, size_t position)
{
  save_report_table(make_placement_changes_table(node, location, int(depth), int(position)), obik_is_ipc_sh_mode());
}

void record_reroute_change(const CHANGE_CELL& node, const std::string& port, std::pair<int, int> original,
                           std::pair<int, int> target, std::pair<int, int> reached, size_t depth, size_t position)
{
  save_report_table(make_reroute_changes_table(node, port, original, target, reached, int(depth), int(position)),
                    obik_is_ipc_sh_mode());
}

// ------------------------------------------------------------ dispatcher row

namespace {
// The engine argument is not passed on, because the connection edits fetch the shared instance
// through edit_context().
bool legacy_word(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  return process_legacy_command(args.get_one_arg_pos_option(PLEK_ARG_command), interp, args);
}
// One entry serves the whole family: its name is the words' common prefix, and
// process_legacy_command tells them apart by the full command text.
const PLEK_ECO_WORD k_legacy_words[] = {{"__legacy_", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, legacy_word}};
PLEK_REGISTER_ECO_WORDS(k_legacy_words);
}  // namespace

}  // namespace PLEK_ECO_BASIC
