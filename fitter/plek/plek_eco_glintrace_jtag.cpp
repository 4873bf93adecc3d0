// The JTAG link's logic moved into the analyzer's partition (plek_eco_glintrace_jtag.h).
#include "plek_eco_glintrace_jtag.h"

#include <vector>

#include "arx/arx_names.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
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

NLX_ATOM_ITERM* single_connected_input(NLX_ATOM_NODE* node, std::string* why)
{
  return single_term<NLX_ATOM_ITERM>(
      node, node->iterms(), [](NLX_ATOM_ITERM* in) { return in->get_source(NLX_TRAVERSE_LOCAL) != nullptr; },
      "connected input", why);
}

NLX_ATOM_OTERM* single_used_output(NLX_ATOM_NODE* node, std::string* why)
{
  return single_term<NLX_ATOM_OTERM>(
      node, node->oterms(), [](NLX_ATOM_OTERM* out) { return out->has_fanout(NLX_TRAVERSE_LOCAL); }, "used output",
      why);
}

// Moves `node` from its netlist into the box's child netlist, named there
// with its old path.
void move_into(NLX_ATOM_NODE* node, NLX_ATOM_NETLIST* child)
{
  ARX_NAMESPACE* names = child->get_namespace();
  PLEK_ASSERT(names);
  ARX_INSTANCE_NAME* old_name = node->get_instance_name();
  ARX_INSTANCE_NAME* new_name =
      old_name ? names->create_instance_name_from_path(old_name->get_short_hpath(), names->get_root()) : nullptr;
  if (old_name) PLEK_ASSERT(new_name && new_name->get_namespace() == names);
  NLX_ATOM_NETLIST* parent = node->get_parent_netlist();
  PLEK_ASSERT(parent);
  parent->remove_node(node);
  for (NLX_ATOM_OTERM* out : node->oterms()) out->set_instance_name(new_name);
  node->set_instance_name(new_name);
  child->add_node(node);
}

}  // namespace

bool glt_is_jtag_port_name(std::string_view port) { return port.find("_jtagpins_") != std::string_view::npos; }

void glt_post_jtag_moves(const char* word, const GLT_JTAG_MOVES& moves)
{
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
  auto stop = [&moves](const std::string& why) {
    PLEK_DEBUG("GLT_JTAGPIN: chain stops: {}", why);
    if (moves.stopped.empty()) moves.stopped = why;
  };

  // Input side: each port pulls in the node that drives it until the edge.
  std::vector<NLX_ATOM_ITERM*> inputs;
  for (NLX_ATOM_ITERM* in : box->iterms())
    if (glt_is_jtag_port_name(bb.get_name(in))) inputs.push_back(in);
  while (!inputs.empty()) {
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
    if (!src->has_fanout_exactly(1, NLX_TRAVERSE_LOCAL))
      why = safe_format("{} feeds more than the JTAG port {}", node->get_string_hpath(), bb.get_name(port));
    else
      node_in = single_connected_input(node, &why);
    if (!node_in) {
      stop(why);
      inputs.pop_back();
      continue;
    }
    NLX_ATOM_OTERM* upstream = node_in->get_source(NLX_TRAVERSE_LOCAL);
    port->disconnect_from_source(2);
    node_in->disconnect_from_source(2);
    upstream->insert_fanout(port);
    move_into(node, child);
    if (NLX_ATOM_OTERM* inner = nlx_hier_get_equivalent_oterm(port)) {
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
      if (port->has_fanout_greater_than(1, NLX_TRAVERSE_LOCAL))
        stop(safe_format("the JTAG port {} feeds more than one input", bb.get_name(port)));
      outputs.pop_back();
      continue;
    }
    PLEK_DEBUG("GLT_JTAGPIN: oterm={} fanout={}", bb.get_name(port), node->get_string_hpath());
    std::string why;
    NLX_ATOM_OTERM* node_out = nullptr;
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
    port->adopt_fanouts(node_out);
    move_into(node, child);
    if (NLX_ATOM_ITERM* inner = nlx_hier_get_equivalent_iterm(port)) {
      NLX_ATOM_OTERM* prev = inner->get_source(NLX_TRAVERSE_LOCAL);
      inner->disconnect_from_source(2);
      node_out->insert_fanout(inner);
      if (prev) prev->insert_fanout(fan);
    }
    ++moves.outputs;
  }
  return moves;
}
