// The edit words that put a wire LUT (a LUT passing its one input through)
// in front of an input port, and take one out again.
#include "plek_eco_wirelut.h"

#include <charconv>
#include <string>
#include <vector>

#include <boost/regex.hpp>

#include "bsyn/bsyn.h"
#include "nlx/nlx_lutmask.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "place_db/place_db.h"
#include "plek_eco_add_node.h"
#include "plek_eco_lur.h"
#include "plek_eco_names.h"
#include "plek_eco_tcl.h"
#include "plek_eco_terms.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_place_node.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"

// Inserts and removes LUTs that do nothing but pass a signal on. Adding runs its checks on port,
// driver, name and netlist before the first edit, then creates the LUT, connects its input to the
// driver, moves the port or ports onto its output and looks for a place. Removing does the
// reverse: the fan-outs go back to the LUT's driver before the LUT is deleted. Both handlers move
// ports through one helper that cuts and reconnects, and make their edits through the edit context
// handed in, so a failure midway leaves earlier edits for the caller to deal with.
bool atom_is_wire_lut(const NLX_ATOM_NODE* node) { return bsyn_wire_lut_input(node) != nullptr; }

// Answers null exactly when atom_is_wire_lut answers false, since both ask the same function; the
// removal word relies on this to test the node and find its input in one call.
NLX_ATOM_ITERM* wire_lut_input(const NLX_ATOM_NODE* node) { return bsyn_wire_lut_input(node); }

namespace {

// Drives `sink` from `driver`, erasing its routing; the sink keeps its own
// inversion, so that it reads the same value as before.
void redrive(PLEK_ECO_LUR& lur, NLX_ATOM_ITERM* sink, NLX_ATOM_OTERM* driver, bool invert)
{
  // The cut comes first, so the caller must work out `invert` beforehand; both callers read the
  // port's inversion while building the arguments, when the port is still connected.
  lur.disconnect(sink, true);
  lur.connect_to_driver(sink, driver, true, invert, false);
}

// The tile (x, y) of a placed node.
PLEK_POINT node_point(const NLX_ATOM_NODE* node)
{
  PLACE_DB* db = PLACE_DB::get();
  // Without a placement database or a location there is no tile to convert, so the caller gets the
  // PLEK_NO_POINT marker in place of coordinates.
  if (!db || !node->is_placed()) return PLEK_NO_POINT;
  return to_signed_xy(db->get_xy_from_gid(node->get_location_index()));
}

// Places the new wire LUT: at the point written in `where`, else beside the
// port's node, else beside the driver's node, else (with "search_chip")
// anywhere. A wire LUT left unplaced is reported and left to legalisation.
void place_wire_lut(PLEK_ECO_LUR& lur, NLX_ATOM_NODE* wire, const NLX_ATOM_NODE* sink_node,
                    const NLX_ATOM_NODE* driver_node, const std::string& where, const std::string& name)
{
  // One tally gathers the outcome of every point tried, so that a failure message can draw on all
  // the attempts and not just the last.
  PLACE_FAILURE_TALLY tally;
  tally.node = wire;
  LUR_FIND_LOC_RESULT found;
  bool tried = false;
  PLEK_POINT last = PLEK_NO_POINT;
  auto try_point = [&](PLEK_POINT p) {
    PLEK_DEBUG("find_location_at_xy({},{})", p.first, p.second);
    tried = true;
    last = p;
    const PLEK_BOX box(p.first, p.second, p.first, p.second);
    // The core box is tested before the casts to unsigned, as a negative coordinate would wrap to
    // a huge one. A point outside it gets a made-up illegal-location result, so it is tallied like
    // a search that failed.
    if (get_device_core_box(nullptr).contains(p.first, p.second)) {
      found = lur.engine().find_location_at_xy(wire, {uint32_t(p.first), uint32_t(p.second)}, 0);
    } else {
      found = LUR_FIND_LOC_RESULT{};
      found.status = LUR_FIND_LOC_ILLEGAL_OPERATION;
      found.implement_status = LUR_IMPLEMENT_ILLEGAL_LOCATION;
    }
    tally_location(tally, found, box);
  };
  static const boost::regex point_expr("X(\\d+)Y(\\d+)", boost::regex::perl);
  boost::smatch m;
  // The search accepts the pattern anywhere in the text: "X12Y7" gives 12 and 7, while "X12_Y7"
  // does not match and goes on to the fall-backs.
  if (!where.empty() && boost::regex_search(where, m, point_expr)) {
    int x = 0, y = 0;
    const std::string xs = m[1].str(), ys = m[2].str();
    // Digits alone do not ensure a usable number: a value too large for int makes from_chars
    // report an error, and the written point is then skipped without a message.
    if (std::from_chars(xs.data(), xs.data() + xs.size(), x).ec == std::errc() &&
        std::from_chars(ys.data(), ys.data() + ys.size(), y).ec == std::errc())
      try_point({x, y});
  }
  // Each fall-back runs only while nothing has been found, so the order is the preference. The
  // sink's tile comes before the driver's, and both are tried before a chip-wide search even when
  // that was asked for.
  if (!found.success() && sink_node->is_placed()) try_point(node_point(sink_node));
  if (!found.success() && driver_node->is_placed()) try_point(node_point(driver_node));
  if (found.success()) {
    lur.set_location(wire, found.gid);
    return;
  }
  // The whole core is searched only on request, and this branch returns without going through the
  // failure messages below.
  if (where == "search_chip") {
    place_in_box(wire, get_device_core_box(nullptr), get_unplaced_modified_nodes(true).size() == 1,
                 get_eco_state().sta_mode, 2147483647, false);
    return;
  }
  // The message names the last point tried as its region, with the tally of all attempts. If no
  // point was tried at all, there is no refusal to explain, hence the separate warning.
  if (tried) {
    post_eco_message(failed_placement_message(tally, name, region_text(PLEK_BOX(last.first, last.second,
                                                                                  last.first, last.second),
                                                                         true)));
  } else {
    post_tcl_message("warning",
                     "ECO: Wire LUT %s is left unplaced: no location was given and neither end of the "
                     "connection is placed.",
                     name);
  }
}

// Serves both add words. A failed placement does not make it fail: it answers true once the LUT is
// created and connected, placed or not.
bool parse_add_wirelut(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string a1 = eco_word_arg(args, 1);
  const std::string a2 = eco_word_arg(args, 2);
  const std::string a3 = eco_word_arg(args, 3);
  const std::string a4 = eco_word_arg(args, 4);
  PLEK_DEBUG("add_wirelut( {}, {}, {}, {} )", a1, a2, a3, a4);
  // The two words differ only in which ports move, so the handler reads back the name it was
  // called by.
  const bool shared_tree = args.get_one_arg_pos_option(PLEK_ARG_command) == "add_wirelut_tlp";

  NLX_ATOM_ITERM* iterm = find_iterm_or_last(a1, false);
  if (!iterm) {
    PLEK_DEBUG("Failed to find iterm: {}", a1);
    return false;
  }
  NLX_ATOM_OTERM* driver = iterm->get_source(NLX_TRAVERSE_LOCAL);
  // A driver given by name replaces the present one, so a port that nothing drives can still get a
  // wire LUT this way. The "nothing drives it" refusal below is reached only when no driver was
  // named.
  if (!a4.empty()) {
    driver = find_oterm_by_name(a4);
    // A node named whole stands for its main output.
    if (!driver)
      if (NLX_ATOM_NODE* node = find_node_by_name(a4)) driver = node->get_preferred_oterm();
    if (!driver) {
      post_eco_error("ECO: Cannot add a wire LUT driven by \"%s\": no such output port.", a4);
      return false;
    }
  }
  if (!driver) {
    PLEK_DEBUG("Disconnected iterm: {}", a1);
    post_eco_error("ECO: Cannot add a wire LUT in front of %s: nothing drives it.", get_iterm_name(iterm));
    return false;
  }
  // The name is optional, so its format is checked only when one was written.
  if (!a2.empty()) {
    if (const std::string problem = new_node_name_problem(a2); !problem.empty()) {
      post_eco_error("ECO: Illegal name format: %s.", problem);
      return false;
    }
  }
  std::string name = written_name_to_path(a2);
  // A written name that cannot be an instance path yields null here, as does a failed lookup, so
  // both cases share the refusal below.
  NLX_ATOM_NETLIST* netlist =
      a2.empty() || is_creatable_instance_path(name) ? get_netlist_for_new_name(a2) : nullptr;
  if (!netlist) {
    post_eco_error("ECO: Unable to create name \"%s\" under any name hierarchy.", a2);
    return false;
  }
  NLX_ATOM_NODE* sink_node = iterm->get_my_node();
  NLX_ATOM_NODE* driver_node = driver->get_my_node();
  // Driver, sink and new LUT must share one netlist, because the connections made below run
  // directly between them. Since all three agree after this test, the single is_modifiable check
  // that follows covers them all.
  if (driver_node->get_parent_netlist() != sink_node->get_parent_netlist() ||
      netlist != sink_node->get_parent_netlist()) {
    post_eco_message(msg_PLEK_ECO_ATOM_NOT_IN_SAME_NETLIST(driver_node->get_string_hpath(), a2));
    return false;
  }
  if (!netlist->is_modifiable()) {
    PLEK_DEBUG("Wirelut {} cannot be created inside a read-only partition", a2);
    post_eco_error("ECO: Wirelut \"%s\" cannot be created inside a read-only partition.", a2);
    return false;
  }

  ARX_INSTANCE_NAME* iname = make_unique_instance_name(name, "eco_wirelut", netlist->get_namespace(), false);
  PLEK_ASSERT(iname);
  NLX_ATOM_NODE* wire = create_lut(lur, iname, netlist, 1, PLEK_WIRE_LUT_TABLE);
  if (!wire) {
    post_eco_error("ECO: Cannot create wire LUT \"%s\": %s", a2, lur.engine().last_error());
    return false;
  }
  register_node_names(wire);
  NLX_ATOM_ITERM* wire_in = wire->get_input_term_by_type(NLX_IPORT::DATAA, 0);
  NLX_ATOM_OTERM* wire_out = wire->get_preferred_oterm();
  PLEK_ASSERT(wire_in && wire_out);

  // The ports that move to the wire LUT, collected before any change.
  std::vector<NLX_ATOM_ITERM*> moved{iterm};
  // The port itself already heads the list and is skipped here, or it would be cut and reconnected
  // twice. The list must be complete before the loop below, which erases the routing of each port
  // it moves.
  if (shared_tree)
    for (NLX_ATOM_ITERM* other : get_shared_tlp_iterms(iterm))
      if (other != iterm) moved.push_back(other);
  // The LUT's input takes the signal uninverted and each port keeps its own inversion. With the
  // driver at 1, an inverted port read 0 before; the LUT passes 1 and the port still reads 0.
  lur.connect_to_driver(wire_in, driver, true, false, false);
  for (NLX_ATOM_ITERM* port : moved) redrive(lur, port, wire_out, port->is_inverted());

  place_wire_lut(lur, wire, sink_node, driver_node, a3, wire->get_string_hpath());
  set_last_iterm(iterm);
  return true;
}

// Refuses a missing node, a node that is no wire LUT, a LUT without a driver and a read-only one
// before changing anything.
bool parse_remove_wirelut(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string a1 = eco_word_arg(args, 1);
  PLEK_DEBUG("remove_wirelut({})", a1);
  NLX_ATOM_NODE* node = a1.empty() ? nullptr : find_node_by_name(a1);
  if (!node) {
    PLEK_DEBUG("Failed to find wirelut: {{{}}}", a1);
    post_eco_error("Failed to find wirelut: \"%s\"", a1);
    return false;
  }
  NLX_ATOM_ITERM* input = wire_lut_input(node);
  if (!input) {
    post_eco_error("Node is not a wirelut: \"%s\"", a1);
    return false;
  }
  NLX_ATOM_OTERM* driver = input->get_source(NLX_TRAVERSE_FLATTEN);
  if (!driver) {
    PLEK_DEBUG("Wirelut has no driver!");
    post_eco_error("Failed to remove wirelut - no driver: \"%s\"", a1);
    return false;
  }
  if (!node->is_modifiable()) {
    PLEK_DEBUG("Wirelut {} is read-only", a1);
    post_eco_error("ECO: Wirelut %s is in a read-only partition and cannot be removed.", a1);
    return false;
  }
  // Collected into a list first, because redrive takes each port off the very fan-out that is
  // being walked.
  std::vector<NLX_ATOM_ITERM*> fanouts;
  for (NLX_ATOM_OTERM* out : node->oterms())
    for (NLX_ATOM_ITERM* port : out->fanout(NLX_TRAVERSE_LOCAL)) fanouts.push_back(port);
  // Each fan-out reads the driver's value as it read the wire LUT's: an
  // inversion on the wire LUT's input moves onto the fan-out.
  const bool input_inverted = input->is_inverted();
  // The two inversions combine as exclusive or: an inverted LUT input with a plain port gives an
  // inverted port, and two inversions cancel to none. The last port handled stays set as the last
  // iterm; with no fan-outs that setting is left alone.
  for (NLX_ATOM_ITERM* port : fanouts) {
    redrive(lur, port, driver, port->is_inverted() != input_inverted);
    set_last_iterm(port);
  }
  // By now the outputs drive nothing, and cutting the input too leaves the LUT without connections
  // before it is deleted.
  lur.disconnect(input, true);
  if (!lur.delete_atom(node)) {
    post_eco_error("ECO: Cannot remove wire LUT %s: %s", a1, lur.engine().last_error());
    return false;
  }
  return true;
}

// Both add words name the same handler, which tells them apart by the command word; a further
// variant needs a row here and a test there.
const PLEK_ECO_WORD k_wirelut_words[] = {
    {"add_wirelut", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_add_wirelut},
    {"add_wirelut_tlp", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_add_wirelut},
    {"remove_wirelut", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_remove_wirelut},
};
PLEK_REGISTER_ECO_WORDS(k_wirelut_words);

}  // namespace
