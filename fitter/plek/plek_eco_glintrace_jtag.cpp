// The JTAG link's logic moved into the analyzer's partition (plek_eco_glintrace_jtag.h).
#include "plek_eco_glintrace_jtag.h"

#include <vector>

#include "arx/arx_names.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_types.h"
#include "plek_eco_names.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"

namespace {

// The edge of the netlist around the box: its own boundary ports, and the
// design's pins. Another box ends a chain too.
bool is_edge(const NLX_ATOM_NODE* node) { return node->is_hierarchical() || node->is_io_pad(); }

// The one term of `terms` that `used` accepts, or null (with `why` naming
// `what`) when none or several are.
template <class TERM, class RANGE, class USED>
TERM* single_term(const NLX_ATOM_NODE* node, const RANGE& terms, USED used, const char* what, std::string* why)
{
  // The search goes on after the first hit, because a second one makes the answer null. On a null
  // result `why` has always been written; on success it is left alone, so callers can test the
  // pointer and pass the text on.
  TERM* found = nullptr;
  for (TERM* t : terms) {
    if (!used(t)) continue;
    if (found) {
      *why = safe_format("{} has more than one {}", node->get_string_hpath(), what);
      return nullptr;
    }
    found = t;
  }
  if (!found) *why = safe_format("{} has no {}", node->get_string_hpath(), what);
  return found;
}

// Together with the check on the output this admits only nodes that are a plain link in a chain. A
// register with both data and clock connected has two connected inputs and is refused.
NLX_ATOM_ITERM* single_connected_input(NLX_ATOM_NODE* node, std::string* why)
{
  return single_term<NLX_ATOM_ITERM>(
      node, node->iterms(), [](NLX_ATOM_ITERM* in) { return in->get_source(NLX_TRAVERSE_LOCAL) != nullptr; },
      "connected input", why);
}

// Counts outputs that are read, not their readers: one output with three readers still passes.
NLX_ATOM_OTERM* single_used_output(NLX_ATOM_NODE* node, std::string* why)
{
  return single_term<NLX_ATOM_OTERM>(
      node, node->oterms(), [](NLX_ATOM_OTERM* out) { return out->has_fanout(NLX_TRAVERSE_LOCAL); }, "used output",
      why);
}

// Moves `node` from its netlist into the netlist `to`, named there with its
// old path; with `unique`, a path already named there is renumbered.
void move_into(NLX_ATOM_NODE* node, NLX_ATOM_NETLIST* to, bool unique = false)
{
  // Callers take the node's connections in its old netlist apart first and rebuild them after the
  // move, as a direct connection may not run across the box boundary.
  ARX_NAMESPACE* names = to->get_namespace();
  PLEK_ASSERT(names);
  ARX_INSTANCE_NAME* old_name = node->get_instance_name();
  ARX_INSTANCE_NAME* new_name = nullptr;
  if (old_name) {
    std::string path = old_name->get_short_hpath();
    // A renumbered name is needed when a pin enters a netlist that may already have that path.
    // Without `unique` the old path is used as it is.
    if (unique && names->get_instance_name(path))
      new_name = make_unique_instance_name(path, "glt_jtag_pin", names, false);
    else
      new_name = names->create_instance_name_from_path(path, names->get_root());
    PLEK_ASSERT(new_name && new_name->get_namespace() == names);
  }
  NLX_ATOM_NETLIST* parent = node->get_parent_netlist();
  PLEK_ASSERT(parent);
  // Taken out of the old netlist first, then renamed with its outputs, then added, so the new
  // netlist receives the node under a name from its own namespace. A node without a name moves
  // without one.
  parent->remove_node(node);
  for (NLX_ATOM_OTERM* out : node->oterms()) out->set_instance_name(new_name);
  node->set_instance_name(new_name);
  to->add_node(node);
}

// Only looks the output up and may answer null; made_pad_output is the variant that creates it.
NLX_ATOM_OTERM* pad_output(const NLX_ATOM_NODE* pad) { return pad->get_output_term_by_type(NLX_OPORT::PAD); }

// The pad's input from a port and its output, made when the pad has none.
NLX_ATOM_ITERM* port_input_of(NLX_ATOM_NODE* pad)
{
  NLX_ATOM_ITERM* in = pad->get_input_term_by_type(NLX_IPORT::PAD_FROM_PORT);
  return in ? in : pad->create_input_term(NLX_IPORT::PAD_FROM_PORT);
}
NLX_ATOM_OTERM* made_pad_output(NLX_ATOM_NODE* pad)
{
  NLX_ATOM_OTERM* out = pad_output(pad);
  return out ? out : pad->create_output_term(NLX_OPORT::PAD);
}

// An input pin: a pad with nothing on its inputs.
bool is_free_input_pad(const NLX_ATOM_NODE* node)
{
  // One driven input is enough to refuse the pad, since it is then fed by the design and is not a
  // plain input pin.
  if (!node || !node->is_io_pad()) return false;
  for (const NLX_ATOM_ITERM* in : node->iterms())
    if (in->get_source(NLX_TRAVERSE_LOCAL)) return false;
  return true;
}

}  // namespace

bool glt_is_jtag_port_name(std::string_view port) { return port.find("_jtagpins_") != std::string_view::npos; }

void glt_post_jtag_moves(const char* word, const GLT_JTAG_MOVES& moves)
{
  // Moves are only logged, while a chain that stopped early is a warning the user sees. Both can
  // occur in one run, when some chains moved fully and another did not.
  if (moves.inputs + moves.outputs > 0)
    PLEK_DEBUG("{}: {} nodes of the JTAG inputs and {} of the JTAG outputs moved into the analyzer's partition", word,
               moves.inputs, moves.outputs);
  if (!moves.stopped.empty())
    post_tcl_message("warning", "ECO: %s: logic of the analyzer's JTAG link stays outside its partition: %s", word,
                     moves.stopped);
}

GLT_JTAG_MOVES glt_move_jtag_logic_into_partition(NLX_ATOM_NODE* box)
{
  GLT_JTAG_MOVES moves;
  PLEK_ASSERT(box && box->is_box());
  NLX_ATOM_BLACKBOX bb(box);
  NLX_ATOM_NETLIST* child = bb.get_child_netlist();
  PLEK_ASSERT(child);
  // Every stop is logged, but only the first reason is kept for the warning.
  auto stop = [&moves](const std::string& why) {
    PLEK_DEBUG("GLT_JTAGPIN: chain stops: {}", why);
    if (moves.stopped.empty()) moves.stopped = why;
  };

  // Input side: each port pulls in the node that drives it until the edge.
  std::vector<NLX_ATOM_ITERM*> inputs;
  for (NLX_ATOM_ITERM* in : box->iterms())
    if (glt_is_jtag_port_name(bb.get_name(in))) inputs.push_back(in);
  while (!inputs.empty()) {
    // The port stays on the stack while its chain shrinks by one node per pass. With pad -> A -> B
    // -> port, B moves first, then A; the third pass finds the pad, which is an edge, and drops
    // the port.
    NLX_ATOM_ITERM* port = inputs.back();
    NLX_ATOM_OTERM* src = port->get_source(NLX_TRAVERSE_LOCAL);
    NLX_ATOM_NODE* node = src ? src->get_my_node() : nullptr;
    if (!node || is_edge(node)) {
      inputs.pop_back();
      continue;
    }
    PLEK_DEBUG("GLT_JTAGPIN: iterm={} src={}", bb.get_name(port), node->get_string_hpath());
    std::string why;
    NLX_ATOM_ITERM* node_in = nullptr;
    // A driver with other readers has to stay outside, since moving it would cut those readers
    // off.
    if (!src->has_fanout_exactly(1, NLX_TRAVERSE_LOCAL))
      why = safe_format("{} feeds more than the JTAG port {}", node->get_string_hpath(), bb.get_name(port));
    else
      node_in = single_connected_input(node, &why);
    if (!node_in) {
      stop(why);
      inputs.pop_back();
      continue;
    }
    // Read before the disconnects, which would lose it. It cannot be null, because the input was
    // chosen for having a source.
    NLX_ATOM_OTERM* upstream = node_in->get_source(NLX_TRAVERSE_LOCAL);
    port->disconnect_from_source(2);
    node_in->disconnect_from_source(2);
    upstream->insert_fanout(port);
    move_into(node, child);
    if (NLX_ATOM_OTERM* inner = nlx_hier_get_equivalent_oterm(port)) {
      // The order matters: the moved node first takes over what the port fed inside, and only then
      // does the port feed the node. The other way round the node would take over its own input
      // and form a loop.
      src->adopt_fanouts(inner);
      inner->insert_fanout(node_in);
    }
    ++moves.inputs;
  }

  // Output side: each port pulls in the node it drives until the edge.
  std::vector<NLX_ATOM_OTERM*> outputs;
  for (NLX_ATOM_OTERM* out : box->oterms())
    if (glt_is_jtag_port_name(bb.get_name(out))) outputs.push_back(out);
  while (!outputs.empty()) {
    NLX_ATOM_OTERM* port = outputs.back();
    NLX_ATOM_ITERM* fan =
        port->has_fanout_exactly(1, NLX_TRAVERSE_LOCAL) ? port->get_first_fanout(NLX_TRAVERSE_LOCAL) : nullptr;
    NLX_ATOM_NODE* node = fan ? fan->get_my_node() : nullptr;
    if (!node || is_edge(node)) {
      // Several readers are reported as a stop. A port with no reader, or one that has reached the
      // edge, has simply come to its end and is dropped silently.
      if (port->has_fanout_greater_than(1, NLX_TRAVERSE_LOCAL))
        stop(safe_format("the JTAG port {} feeds more than one input", bb.get_name(port)));
      outputs.pop_back();
      continue;
    }
    PLEK_DEBUG("GLT_JTAGPIN: oterm={} fanout={}", bb.get_name(port), node->get_string_hpath());
    std::string why;
    NLX_ATOM_OTERM* node_out = nullptr;
    // The node may read nothing but this port, because another input would have to cross the
    // boundary by a new port.
    for (NLX_ATOM_ITERM* other : node->iterms())
      if (other != fan && other->get_source(NLX_TRAVERSE_LOCAL))
        why = safe_format("{} reads more than the JTAG port {}", node->get_string_hpath(), bb.get_name(port));
    if (why.empty()) node_out = single_used_output(node, &why);
    if (!node_out) {
      stop(why);
      outputs.pop_back();
      continue;
    }
    fan->disconnect_from_source(2);
    // The port takes over all readers of the moved node. If the node fed three inputs, the port
    // now feeds three, and the next pass stops there with a reason.
    port->adopt_fanouts(node_out);
    move_into(node, child);
    if (NLX_ATOM_ITERM* inner = nlx_hier_get_equivalent_iterm(port)) {
      // The former inner driver is kept before the disconnect, so that the chain inside becomes
      // driver -> node -> port. Without a driver the node's input stays open.
      NLX_ATOM_OTERM* prev = inner->get_source(NLX_TRAVERSE_LOCAL);
      inner->disconnect_from_source(2);
      node_out->insert_fanout(inner);
      if (prev) prev->insert_fanout(fan);
    }
    ++moves.outputs;
  }
  return moves;
}

bool glt_is_partition_jtag_pin(const NLX_ATOM_NODE* node)
{
  if (!node || !node->is_io_pad()) return false;
  // Recognises the two forms glt_move_jtag_pins_into_partition leaves behind: a pad whose
  // port-side input is driven by a boundary port, or a pad whose output feeds one.
  if (const NLX_ATOM_ITERM* in = node->get_input_term_by_type(NLX_IPORT::PAD_FROM_PORT))
    if (const NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL))
      if (src->get_my_node() && src->get_my_node()->is_port()) return true;
  if (const NLX_ATOM_OTERM* out = pad_output(node))
    for (const NLX_ATOM_ITERM* fan : out->cfanout(NLX_TRAVERSE_LOCAL))
      if (fan->get_my_node() && fan->get_my_node()->is_port()) return true;
  return false;
}

int glt_move_jtag_pins_into_partition(NLX_ATOM_NODE* box)
{
  PLEK_ASSERT(box && box->is_box());
  NLX_ATOM_BLACKBOX bb(box);
  NLX_ATOM_NETLIST* child = bb.get_child_netlist();
  PLEK_ASSERT(child);
  int moved = 0;
  for (NLX_ATOM_ITERM* port : box->iterms()) {
    if (!glt_is_jtag_port_name(bb.get_name(port))) continue;
    NLX_ATOM_OTERM* src = port->get_source(NLX_TRAVERSE_LOCAL);
    NLX_ATOM_NODE* pad = src ? src->get_my_node() : nullptr;
    NLX_ATOM_OTERM* inner = nlx_hier_get_equivalent_oterm(port);
    // Looks only at the direct driver, so a port still behind other logic is skipped; that logic
    // has to be moved in first. The pad must feed this port alone, or its other readers would lose
    // it.
    if (!is_free_input_pad(pad) || !inner || !src->has_fanout_exactly(1, NLX_TRAVERSE_LOCAL)) continue;
    PLEK_DEBUG("GLT_JTAGPIN: pin {} of {} moves in", pad->get_string_hpath(), bb.get_name(port));
    NLX_ATOM_ITERM* pad_in = port_input_of(pad);
    if (!pad_in) PLEK_INTERNAL_ERROR("pad_iterm");
    port->disconnect_from_source(2);
    move_into(pad, child);
    // Inside, the pad takes over the port's readers before the port is connected to the pad's
    // input, for the same reason as in the chain moves: no loop.
    src->adopt_fanouts(inner);
    inner->insert_fanout(pad_in);
    ++moved;
  }
  for (NLX_ATOM_OTERM* port : box->oterms()) {
    if (!glt_is_jtag_port_name(bb.get_name(port)) || !port->has_fanout_exactly(1, NLX_TRAVERSE_LOCAL)) continue;
    NLX_ATOM_ITERM* fan = port->get_first_fanout(NLX_TRAVERSE_LOCAL);
    NLX_ATOM_NODE* pad = fan ? fan->get_my_node() : nullptr;
    NLX_ATOM_ITERM* inner = nlx_hier_get_equivalent_iterm(port);
    if (!pad || !pad->is_io_pad() || !inner) continue;
    // A pad whose output is already read serves as an input too, and moving it would cut off that
    // reader.
    if (pad_output(pad) && pad_output(pad)->has_fanout(NLX_TRAVERSE_LOCAL)) continue;
    PLEK_DEBUG("GLT_JTAGPIN: pin {} of {} moves in", pad->get_string_hpath(), bb.get_name(port));
    NLX_ATOM_OTERM* pad_out = made_pad_output(pad);
    if (!pad_out) PLEK_INTERNAL_ERROR("pad_oterm");
    // Kept before the disconnects. The result inside is buffer -> pad -> port, with the pad's
    // output driving the port from within.
    NLX_ATOM_OTERM* buffer = inner->get_source(NLX_TRAVERSE_LOCAL);
    fan->disconnect_from_source(2);
    inner->disconnect_from_source(2);
    move_into(pad, child);
    if (buffer) buffer->insert_fanout(fan);
    pad_out->insert_fanout(inner);
    ++moved;
  }
  return moved;
}

std::vector<GLT_JTAG_PIN> glt_make_jtag_pins_design_pins(NLX_ATOM_NODE* box)
{
  PLEK_ASSERT(box && box->is_box());
  NLX_ATOM_BLACKBOX bb(box);
  NLX_ATOM_NETLIST* parent = box->get_parent_netlist();
  PLEK_ASSERT(parent);
  std::vector<GLT_JTAG_PIN> made;
  auto name_of = [](const NLX_ATOM_NODE* node) {
    return node->get_instance_name() ? node->get_instance_name()->get_short_hpath() : std::string();
  };
  for (NLX_ATOM_ITERM* port : box->iterms()) {
    // Only ports the design leaves open are handled. A JTAG port that already has a driver keeps
    // it, and its pad stays inside.
    if (!glt_is_jtag_port_name(bb.get_name(port)) || port->get_source(NLX_TRAVERSE_LOCAL)) continue;
    NLX_ATOM_OTERM* inner = nlx_hier_get_equivalent_oterm(port);
    NLX_ATOM_ITERM* fan = inner && inner->has_fanout_exactly(1, NLX_TRAVERSE_LOCAL)
                              ? inner->get_first_fanout(NLX_TRAVERSE_LOCAL)
                              : nullptr;
    NLX_ATOM_NODE* pad = fan ? fan->get_my_node() : nullptr;
    NLX_ATOM_OTERM* pad_out = pad && pad->is_io_pad() ? pad_output(pad) : nullptr;
    if (!pad_out) {
      PLEK_DEBUG("GLT_JTAGPIN: {} leads to no pin inside; left unconnected", bb.get_name(port));
      continue;
    }
    // The reverse of the move into the partition: the port's inner side takes back the pad's
    // readers, then the pad drives the port from outside. The path is made unique, as the design
    // may already have a pin of that name.
    fan->disconnect_from_source(2);
    inner->adopt_fanouts(pad_out);
    move_into(pad, parent, true);
    pad_out->insert_fanout(port);
    // The name is read after the move, so a renumbered pin is reported under its new name. The
    // last value is true for inputs of the box and false for its outputs.
    made.push_back({bb.get_name(port), name_of(pad), true});
  }
  for (NLX_ATOM_OTERM* port : box->oterms()) {
    if (!glt_is_jtag_port_name(bb.get_name(port)) || port->has_fanout(NLX_TRAVERSE_LOCAL)) continue;
    NLX_ATOM_ITERM* inner = nlx_hier_get_equivalent_iterm(port);
    NLX_ATOM_OTERM* src = inner ? inner->get_source(NLX_TRAVERSE_LOCAL) : nullptr;
    NLX_ATOM_NODE* pad = src ? src->get_my_node() : nullptr;
    // An output pin is recognised by its input from an output buffer; a pad without that input is
    // left inside and the port stays open.
    NLX_ATOM_ITERM* pad_in = pad && pad->is_io_pad() ? pad->get_input_term_by_type(NLX_IPORT::PAD_FROM_OBUF) : nullptr;
    if (!pad_in) {
      PLEK_DEBUG("GLT_JTAGPIN: {} leads to no pin inside; left unconnected", bb.get_name(port));
      continue;
    }
    // Read before both disconnects. The buffer then drives the port directly from inside, and the
    // port drives the pad in the design.
    NLX_ATOM_OTERM* buffer = pad_in->get_source(NLX_TRAVERSE_LOCAL);
    inner->disconnect_from_source(2);
    pad_in->disconnect_from_source(2);
    if (buffer) buffer->insert_fanout(inner);
    move_into(pad, parent, true);
    port->insert_fanout(pad_in);
    made.push_back({bb.get_name(port), name_of(pad), false});
  }
  return made;
}
