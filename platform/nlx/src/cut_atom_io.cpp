/*
 * Follows the wiring between boundary ports, pads and IO buffers, checking both the kind of node
 * at the far end and the port type joining them. The node lookups give null when the start is
 * missing or of another kind, or when nothing matches.
 */
#include "nlx/cut_atom_io.h"

#include "arx/arx_names.h"
#include "nlx/nlx_netlist.h"

// The search direction depends on the buffer: an input buffer reads from its pad, so the pad is
// its source, while an output buffer drives the pad, which is then among its fanout.
NLX_ATOM_NODE* CUT_ATOM_IO::get_pad_from_buffer(const NLX_ATOM_NODE* buffer, bool)
{
  if (!buffer) return nullptr;
  if (buffer->is_io_ibuf()) {
    const NLX_ATOM_ITERM* in = buffer->get_input_term_by_type(NLX_IPORT::IBUF_PAD);
    const NLX_ATOM_OTERM* src = in ? in->get_source(NLX_TRAVERSE_LOCAL) : nullptr;
    NLX_ATOM_NODE* pad = src ? src->get_my_node() : nullptr;
    return pad && pad->is_io_pad() ? pad : nullptr;
  }
  if (buffer->is_io_obuf()) {
    const NLX_ATOM_OTERM* out = buffer->get_output_term_by_type(NLX_OPORT::IO_BUF);
    if (!out) return nullptr;
    for (NLX_ATOM_ITERM* sink = out->get_first_fanout(); sink; sink = sink->get_next_fanout())
      if (sink->get_my_node()->is_io_pad() && sink->get_port_type() == NLX_IPORT::PAD_FROM_OBUF)
        return sink->get_my_node();
  }
  return nullptr;
}

namespace {

// The first node of `kind` whose input of `type` the node's output `out`
// drives.
template <class TEST>
NLX_ATOM_NODE* first_fanout_node(const NLX_ATOM_NODE* node, DB_OUTPUT_PORT_TYPE out, DB_INPUT_PORT_TYPE type, TEST kind)
{
  const NLX_ATOM_OTERM* o = node ? node->get_output_term_by_type(out) : nullptr;
  if (!o) return nullptr;
  // The first match in fanout order wins, and later ones are not reported.
  for (NLX_ATOM_ITERM* sink = o->get_first_fanout(); sink; sink = sink->get_next_fanout())
    if (kind(sink->get_my_node()) && sink->get_port_type() == type) return sink->get_my_node();
  return nullptr;
}

}  // namespace

NLX_ATOM_NODE* CUT_ATOM_IO::get_input_pad_from_bp(const NLX_ATOM_NODE* port)
{
  if (!port || !port->is_port()) return nullptr;
  return first_fanout_node(port, NLX_OPORT::BOUNDARY, NLX_IPORT::PAD_FROM_PORT,
                           [](const NLX_ATOM_NODE* n) { return n->is_io_pad(); });
}

NLX_ATOM_NODE* CUT_ATOM_IO::get_input_buffer(const NLX_ATOM_NODE* pad)
{
  if (!pad || !pad->is_io_pad()) return nullptr;
  return first_fanout_node(pad, NLX_OPORT::PAD, NLX_IPORT::IBUF_PAD, [](const NLX_ATOM_NODE* n) { return n->is_io_ibuf(); });
}

std::string CUT_ATOM_IO::get_user_pin_name(const NLX_ATOM_NODE* pad)
{
  // A missing pad and a pad without an instance name both give the empty string.
  const ARX_INSTANCE_NAME* name = pad ? pad->get_instance_name() : nullptr;
  return name ? name->get_short_hpath(0) : std::string();
}
