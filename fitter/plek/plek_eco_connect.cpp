/*
 * Connects, disconnects and reconnects input ports of the netlist on behalf of Tcl words. Each
 * word function resolves its text arguments to terms or nodes, refuses what cannot be done, and
 * only then hands the change to the engine of the PLEK_ECO_LUR it was given. The plain connect
 * word also replaces a term on a boundary port with the one it stands for inside the design. A cut
 * can precede a refused connection, so a false return relies on the dispatcher to take the cut
 * back. The disconnect and reconnect words share a remembered last input, which they set just
 * before calling the engine.
 */
#include "plek_eco_connect.h"

#include "zhd/zpr.h"

#include <cctype>
#include <optional>

#include "gen/gen.h"
#include "nlx/nlx_driver_marks.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_lur.h"
#include "plek_eco_masks.h"
#include "plek_eco_ports.h"
#include "plek_eco_tcl.h"
#include "plek_eco_terms.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"

// Reads a comma-separated list of exact words; blanks are not trimmed, and unknown or empty words
// are ignored. "force,,invert" sets force and invert. Opposite words can both end up set;
// connect_option_invert and connect_option_global decide which one counts.
PLEK_CONNECT_OPTIONS parse_connect_options(const std::string& text)
{
  PLEK_CONNECT_OPTIONS options;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string word = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (word == "keep_routing") options.keep_routing = true;
    else if (word == "force") options.force = true;
    else if (word == "invert") options.invert = true;
    else if (word == "no_invert") options.no_invert = true;
    else if (word == "global") options.global = true;
    else if (word == "no_global") options.no_global = true;
    else if (word == "disconnect_tlp") options.disconnect_tlp = true;
    // The test comes after the word is handled, so the last word needs no comma behind it. In
    // "force," the next start is 6, the length of the text, for which substr still gives an empty
    // word and does not throw.
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return options;
}

// The positive option wins over the negative one, and either wins over the present state:
// "invert,no_invert" gives true, and an empty list keeps the input as it is.
bool connect_option_invert(const PLEK_CONNECT_OPTIONS& options, bool present)
{
  if (options.invert) return true;
  if (options.no_invert) return false;
  return present;
}

// The order of precedence is the same as in connect_option_invert.
bool connect_option_global(const PLEK_CONNECT_OPTIONS& options, bool present)
{
  if (options.global) return true;
  if (options.no_global) return false;
  return present;
}

namespace {

// A node without a path text is shown by its numeric id, so a message never has a blank in place
// of the node.
std::string node_label(const NLX_ATOM_NODE* node)
{
  std::string name = node->get_string_hpath();
  return name.empty() ? std::to_string(node->get_id()) : name;
}

// Drives `iterm` from `driver` through the engine, cutting it from another
// present driver first. False (with the engine's reason as a debug line)
// when the engine refuses; the dispatcher then takes back anything done.
bool connect_checked(PLEK_ECO_LUR& lur, NLX_ATOM_ITERM* iterm, NLX_ATOM_OTERM* driver, bool remove_routing,
                     bool invert, bool global)
{
  // The cut is skipped when `driver` already drives the input, which is the case for a forced
  // connect to the same driver. `remove_routing` is used only by this cut. An input without a
  // driver also differs from `driver` and goes through the disconnect.
  if (iterm->get_source(NLX_TRAVERSE_FLATTEN) != driver) lur.engine().disconnect(iterm, remove_routing);
  if (lur.engine().connect_to_driver(driver, iterm, invert, global ? NLX_GLOBAL_CONNECT : NLX_GLOBAL_NONE))
    return true;
  PLEK_DEBUG("Connection refused: {}", lur.engine().last_error());
  post_eco_error("ECO: Cannot connect %s to %s: %s", get_oterm_name(driver), get_iterm_name(iterm),
                 lur.engine().last_error());
  return false;
}

}  // namespace

// Tries the readings from the most exact to the loosest: an output's own name, a whole node name,
// then a node and port split. The whole text is tried as a node before any split because node
// paths contain slashes too. "top/u1/Q" is cut into node "top/u1" and port "Q" only when neither
// an output nor a node bears the full name. A box has no main output here, so its bare name gives
// null.
NLX_ATOM_OTERM* find_driver_oterm(const std::string& text)
{
  if (NLX_ATOM_OTERM* named = find_oterm_by_name(text)) return named;
  // Output ports without a name of their own: "node" for the node's main
  // output, "node/port" or "node:port[index]" for another one.
  if (NLX_ATOM_NODE* node = find_node_by_name(text)) return node->is_box() ? nullptr : node->get_preferred_oterm();
  // The last separator of either kind counts, so "u1:D[3]" splits into "u1" and "D[3]". Text such
  // as "/Q" or "u1/", with nothing on one side of the cut, is refused.
  const size_t cut = text.find_last_of("/:");
  if (cut == std::string::npos || cut == 0 || cut + 1 >= text.size()) return nullptr;
  NLX_ATOM_NODE* node = find_node_by_name(text.substr(0, cut));
  if (!node) return nullptr;
  std::optional<PLEK_OUTPUT_PORT_REF> port = parse_node_output_port_type(node, text.substr(cut + 1));
  return port ? node->get_output_term_by_type(port->type, port->literal_index) : nullptr;
}

// ---------------------------------------------------------- boundary ports

NLX_ATOM_ITERM* get_equivalent_boundary_iterm(NLX_ATOM_ITERM* bp_iterm)
{
  // The term must belong to a boundary port. The answer is the input that a connection to the port
  // really has to drive; it can be the term itself, and null means the port has no such input.
  PLEK_ASSERT(bp_iterm);
  NLX_ATOM_NODE* bp_node = bp_iterm->get_my_node();
  PLEK_ASSERT(bp_node->is_port());
  NLX_ATOM_NETLIST* netlist = bp_node->get_parent_netlist();
  // A netlist with a parent black box is the inside of a partition; a node without a netlist is
  // treated as being at the top level.
  const bool in_partition = netlist && netlist->get_parent_blackbox();
  if (bp_node->test_bit(NLX_ATOM_BITS_OUTPUT_PORT)) {
    if (in_partition) return bp_iterm;
    // At the top level the search goes backwards from the port: its source is a pad or directly an
    // output buffer, and the buffer's data input is the answer. Wherever a link of that chain is
    // absent, the port's own term is returned instead.
    NLX_ATOM_OTERM* source = bp_iterm->get_source(NLX_TRAVERSE_FLATTEN);
    if (!source) return bp_iterm;
    NLX_ATOM_NODE* output_pad = source->get_my_node();
    PLEK_ASSERT(output_pad);
    NLX_ATOM_NODE* node = output_pad;
    if (node->is_io_pad()) {
      // The pad's output buffer drives its data input.
      NLX_ATOM_ITERM* pad_in = node->get_input_term_by_type(NLX_IPORT::PAD_FROM_OBUF, 0);
      NLX_ATOM_OTERM* buffer_out = pad_in ? pad_in->get_source(NLX_TRAVERSE_LOCAL) : nullptr;
      if (!buffer_out) return bp_iterm;
      node = buffer_out->get_my_node();
    }
    if (!node->is_io_obuf()) return bp_iterm;
    NLX_ATOM_ITERM* data = node->get_input_term_by_type(NLX_IPORT::OBUF_DATA, 0);
    if (!data) return bp_iterm;
    // This look-up changes the netlist: the inversion on the buffer's data input is removed.
    // parse_connect_iterm reads the inversion after this call, so the new connection is not
    // inverted unless the invert option asks for it.
    if (data->is_inverted()) data->clear_invert();
    return data;
  }
  // A top-level input port has no input that the design could drive, so the caller reports it as
  // not found.
  if (!in_partition) return nullptr;
  NLX_ATOM_OTERM* bp_oterm = bp_node->get_output_term_by_type(NLX_OPORT::BOUNDARY, 0);
  if (!bp_oterm) bp_oterm = bp_node->get_preferred_oterm();
  PLEK_ASSERT(bp_oterm);
  return nlx_hier_get_equivalent_iterm(bp_oterm);
}

NLX_ATOM_OTERM* get_equivalent_boundary_oterm(NLX_ATOM_OTERM* bp_oterm)
{
  PLEK_ASSERT(bp_oterm);
  NLX_ATOM_NODE* bp_node = bp_oterm->get_my_node();
  PLEK_ASSERT(bp_node->is_port());
  // An output port acts as a driver only from outside its partition, where the equivalent of its
  // first input is the signal. At the top level, or without an input, there is nothing to drive
  // from.
  if (bp_node->test_bit(NLX_ATOM_BITS_OUTPUT_PORT)) {
    NLX_ATOM_NETLIST* netlist = bp_node->get_parent_netlist();
    if (!netlist || !netlist->get_parent_blackbox()) return nullptr;
    std::vector<NLX_ATOM_ITERM*> inputs = bp_node->iterms();
    if (inputs.empty()) return nullptr;
    return nlx_hier_get_equivalent_oterm(inputs.front());
  }
  // Behind an input port of a partial-reconfiguration partition stands its
  // wire LUT: the signal inside is the wire LUT's output.
  if (!bp_oterm->has_fanout_exactly(1, NLX_TRAVERSE_LOCAL)) return bp_oterm;
  NLX_ATOM_ITERM* first = bp_oterm->get_first_fanout();
  // The single fan-out was established just above, so a null sink, or a sink without a node, means
  // an inconsistent netlist and is raised as an internal error.
  if (!first) PLEK_INTERNAL_ERROR("iterm");
  NLX_ATOM_NODE* node = first->get_my_node();
  if (!node) PLEK_INTERNAL_ERROR("node");
  // An ordinary input port with one sink has no wire LUT behind it, and its own output is the
  // signal.
  if (!ZPR::WIRELUTS::is_pr_input_wirelut(node)) return bp_oterm;
  NLX_ATOM_OTERM* out = node->get_preferred_oterm();
  if (!out) PLEK_INTERNAL_ERROR("oterm");
  return out;
}

// ---------------------------------------------------------- the words

bool parse_connect_iterm(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  GEN_PROFILER profile(PLEK_TAG, "connect_iterm");
  const std::string a1 = eco_word_arg(args, 1);
  const std::string a2 = eco_word_arg(args, 2);
  const std::string a3 = eco_word_arg(args, 3);
  PLEK_DEBUG("connect_iterm( {}, {}, {} )", a1, a2, a3);
  const PLEK_CONNECT_OPTIONS options = parse_connect_options(a3);

  NLX_ATOM_ITERM* iterm = get_iterm_by_name(a2, false);
  NLX_ATOM_OTERM* driver = find_driver_oterm(a1);
  // Boundary ports are replaced before any check, so the partition, read-only and same-driver
  // tests below apply to the real ends. The replacement can give null, in which case a port that
  // was found by name is still reported as not found.
  if (iterm && iterm->get_my_node()->is_port()) iterm = get_equivalent_boundary_iterm(iterm);
  if (driver && driver->get_my_node()->is_port()) driver = get_equivalent_boundary_oterm(driver);
  if (!driver || !iterm) {
    PLEK_DEBUG("Failed to find oterm or iterm! {} {}", static_cast<const void*>(driver),
               static_cast<const void*>(iterm));
    if (!driver) post_eco_error("ECO: Cannot find the driving output port \"%s\".", a1);
    if (!iterm) post_eco_error("ECO: Cannot find the input port \"%s\".", a2);
    return false;
  }
  // An existing connection is a success without calling the engine, so the other options then have
  // no effect: "invert" alone changes nothing on an input this driver already feeds, while
  // "force,invert" goes on to the engine.
  if (!options.force && iterm->get_source(NLX_TRAVERSE_FLATTEN) == driver) {
    PLEK_DEBUG("Already connected to src_oterm...");
    return true;
  }
  NLX_ATOM_NODE* src_node = driver->get_my_node();
  NLX_ATOM_NODE* dst_node = iterm->get_my_node();
  if (src_node->get_parent_netlist() != dst_node->get_parent_netlist()) {
    PLEK_DEBUG("Unable to create connection across different partitions: {} {}", src_node->get_id(),
               dst_node->get_id());
    post_eco_message(msg_PLEK_ECO_ATOM_NOT_IN_SAME_NETLIST(node_label(src_node), node_label(dst_node)));
    return false;
  }
  if (!dst_node->is_modifiable()) {
    PLEK_DEBUG("Connection from {} to {} is in a read-only partition", a1, a2);
    post_eco_error("ECO: Cannot connect %s to %s: the input is in a read-only partition.", a1, a2);
    return false;
  }
  // The present inversion and global use are read before connect_checked cuts the old driver, so
  // they carry over to the new one unless an option says otherwise.
  const bool invert = connect_option_invert(options, iterm->is_inverted());
  const bool global = connect_option_global(options, iterm->is_global());
  return connect_checked(lur, iterm, driver, !options.keep_routing, invert, global);
}

bool parse_connect_new_port(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  GEN_PROFILER profile(PLEK_TAG, "connect_new_port");
  // Slot 0 stays empty so that the indexes match the word positions: 1 to 3 are the source's node,
  // port and index, 4 to 6 the destination's, and 7 the options.
  std::string a[8];
  for (int i = 1; i <= 7; ++i) a[i] = eco_word_arg(args, i);
  PLEK_DEBUG("connect_new_port( {}, {}, {}, {}, {}, {}, {} )", a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
  NLX_ATOM_NODE* src = find_node_by_name(a[1]);
  NLX_ATOM_NODE* dst = find_node_by_name(a[4]);
  if (!src || !dst) {
    PLEK_DEBUG("Failed to find source or dest atom: {} {}", static_cast<const void*>(src),
               static_cast<const void*>(dst));
    if (!src) post_eco_message(msg_PLEK_ECO_NODE_NOT_FOUND(a[1]));
    if (!dst) post_eco_message(msg_PLEK_ECO_NODE_NOT_FOUND(a[4]));
    return false;
  }
  // The port text is first taken as an input the node already has. Failing that, it is read as the
  // name of a port type, which allows for an input that does not exist yet.
  NLX_ATOM_ITERM* named = find_iterm(a[4], a[5], false);
  std::optional<uint16_t> dst_type;
  if (named) dst_type = named->get_port_type();
  else dst_type = input_port_type_from_name(a[5]);
  if (!dst_type) {
    PLEK_DEBUG("Failed to find dest port {}", a[5]);
    post_eco_error("ECO: Node %s has no input port type \"%s\".", a[4], a[5]);
    return false;
  }
  std::optional<uint32_t> src_index = read_unsigned(a[3]);
  std::optional<uint32_t> dst_index = read_unsigned(a[6]);
  if (!src_index || !dst_index) {
    PLEK_DEBUG("Illegal integer {} or {}", a[3], a[6]);
    post_eco_error("ECO: The port indexes \"%s\" and \"%s\" must both be whole numbers.", a[3], a[6]);
    return false;
  }
  // The index is later narrowed to 16 bits, where 65536 would turn into 0 and pick another port.
  // Anything above 0xFFFF is therefore treated as an output the node does not have.
  NLX_ATOM_OTERM* oterm = *src_index > 0xFFFF ? nullptr : find_output_port_by_name(src->oterms(), a[2], *src_index);
  if (!oterm) {
    PLEK_DEBUG("Failed to find oterm");
    post_eco_error("ECO: Node %s has no output port \"%s\" with index %s.", a[1], a[2], a[3]);
    return false;
  }
  // An empty answer means the index is acceptable for this port type; the narrowing below comes
  // after this check.
  if (const std::string problem = input_port_index_problem(dst, *dst_type, *dst_index, a[4]); !problem.empty()) {
    PLEK_DEBUG("Illegal port index {} for {}", a[6], a[5]);
    post_eco_error("ECO: %s", problem);
    return false;
  }
  const auto literal = uint16_t(*dst_index);
  const PLEK_CONNECT_OPTIONS options = parse_connect_options(a[7]);
  // For an input that does not exist yet this is null, and the present inversion and global use
  // count as false.
  NLX_ATOM_ITERM* present = named ? named : dst->get_input_term_by_type(*dst_type, literal);
  const bool invert = connect_option_invert(options, present && present->is_inverted());
  const bool global = connect_option_global(options, present && present->is_global());

  // A direct connection between two netlists would be lost when the design
  // is stored; the hierarchy is crossed through boundary ports instead.
  if (src->get_parent_netlist() != dst->get_parent_netlist()) {
    PLEK_DEBUG("Unable to create connection across different partitions: {} {}", src->get_id(), dst->get_id());
    post_eco_message(msg_PLEK_ECO_ATOM_NOT_IN_SAME_NETLIST(node_label(src), node_label(dst)));
    return false;
  }

  // A logical port is a node id, a port type and an index, so it can name an input that has no
  // term yet. connect_checked needs an existing term and cannot serve here.
  const NLX_ATOM_LOGICAL_PORT src_port(src->get_id(), oterm->get_port_type(), uint16_t(*src_index));
  const NLX_ATOM_LOGICAL_PORT dst_port(dst->get_id(), *dst_type, literal);
  // Only an input that exists and has another driver, or none, is cut first; one already fed by
  // `oterm` goes straight to the connect call.
  if (NLX_ATOM_ITERM* existing = dst->get_input_term_by_type(*dst_type, literal);
      existing && existing->get_source(NLX_TRAVERSE_FLATTEN) != oterm)
    lur.engine().disconnect(existing, !options.keep_routing);
  if (!lur.engine().connect_to_driver(src_port, dst_port, invert, global ? NLX_GLOBAL_CONNECT : NLX_GLOBAL_NONE)) {
    PLEK_DEBUG("Connection refused: {}", lur.engine().last_error());
    post_eco_error("ECO: Cannot connect %s to %s: %s", a[1], a[4], lur.engine().last_error());
    return false;
  }
  return true;
}

bool parse_disconnect_iterm(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  GEN_PROFILER profile(PLEK_TAG, "disconnect_iterm");
  const std::string a1 = eco_word_arg(args, 1);
  PLEK_DEBUG("disconnect_iterm( {} )", a1);
  NLX_ATOM_ITERM* iterm = find_iterm_or_last(a1, false);
  if (!iterm) {
    PLEK_DEBUG("Failed to find iterm: {}", a1);
    return false;
  }
  // An input whose driver was deleted is disconnected on purpose: it stays
  // unconnected and loses its mark (the netlist check passes it).
  if (!iterm->get_source(NLX_TRAVERSE_FLATTEN) && !nlx_is_driver_deleted(iterm)) {
    PLEK_DEBUG("Already disconnected...");
    post_eco_error("ECO: %s has no driver to disconnect.", get_iterm_name(iterm));
    return false;
  }
  if (!iterm->get_my_node()->is_modifiable()) {
    PLEK_DEBUG("Iterm {} is in a read-only partition", a1);
    post_eco_error("ECO: Cannot disconnect %s: it is in a read-only partition.", a1);
    return false;
  }
  const PLEK_CONNECT_OPTIONS options = parse_connect_options(eco_word_arg(args, 2));
  // The shared tree is asked for either by the command word, since both words run this function,
  // or by the option.
  const bool shared_tree =
      args.get_one_arg_pos_option(PLEK_ARG_command) == "disconnect_tlp" || options.disconnect_tlp;
  // Taken before the cut: removing the routing of `iterm` takes it off the tree.
  std::vector<NLX_ATOM_ITERM*> shared;
  if (shared_tree) shared = get_shared_tlp_iterms(iterm);
  // Set only after all checks have passed, so a refused disconnect leaves the remembered input as
  // it was.
  set_last_iterm(iterm);
  lur.engine().disconnect(iterm, !options.keep_routing);
  // The others lose their routing even under keep_routing, which covers only the named input.
  // `iterm` may be in the list itself and must not be cut twice.
  for (NLX_ATOM_ITERM* other : shared)
    if (other != iterm) lur.engine().disconnect(other, true);
  return true;
}

bool parse_reconnect(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  GEN_PROFILER profile(PLEK_TAG, "reconnect_iterm");
  const std::string a1 = eco_word_arg(args, 1);
  PLEK_DEBUG("reconnect_iterm( {} )", a1);
  NLX_ATOM_ITERM* iterm = find_iterm_or_last(a1, false);
  if (!iterm) {
    PLEK_DEBUG("Failed to find iterm: {}", a1);
    return false;
  }
  // The driver is the one at the input's own level, since that is the connection to be made again;
  // without it there is nothing to restore.
  NLX_ATOM_OTERM* driver = iterm->get_source(NLX_TRAVERSE_LOCAL);
  if (!driver) {
    PLEK_DEBUG("No driver...");
    post_eco_error("ECO: %s has no driver to reconnect.", get_iterm_name(iterm));
    return false;
  }
  if (!is_iterm_modifiable(iterm)) {
    PLEK_DEBUG("Routing is read-only");
    post_eco_error("ECO: Cannot reconnect %s: its routing is read-only.", get_iterm_name(iterm));
    return false;
  }
  set_last_iterm(iterm);
  // No options are read: the present inversion and global use are passed back in, so the
  // connection is made again with the same properties.
  return connect_checked(lur, iterm, driver, true, iterm->is_inverted(), iterm->is_global());
}

namespace {
// All entries take a checkpoint, which lets a cut followed by a refused connection be undone. The
// two disconnect words share one function, which tells them apart by the command word, so renaming
// disconnect_tlp here means changing that comparison too.
const PLEK_ECO_WORD k_connection_words[] = {
    {"disconnect", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_disconnect_iterm},
    {"disconnect_tlp", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_disconnect_iterm},
    {"connect", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_connect_iterm},
    {"connect_new_port", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_connect_new_port},
    {"reconnect", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_reconnect},
};
PLEK_REGISTER_ECO_WORDS(k_connection_words);
}  // namespace
