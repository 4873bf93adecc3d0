// The placement words of `eco`: move and unplace a node, set its
// early-placement point, check the legality of a location, and let the
// engine's placer or the placement library choose locations (place_all,
// place_nodes, place_ff, place_node).
#include <algorithm>
#include <charconv>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include <boost/regex.hpp>

#include "arx/arx_names.h"
#include "dev/dev.h"
#include "lur/lur.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_lur.h"
#include "plek_eco_reports.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_netlist_queries.h"
#include "plek_place_node.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

// A switch of the placing words: on exactly when its text reads as the integer 1.
bool place_switch_on(const std::string& text)
{
  // Tcl's own integer reading decides, so " 1 " and "0x1" turn the switch on, while "true", "2"
  // and an empty text do not. The null interpreter keeps a failed reading from leaving an error
  // message. The reference taken here lets the later decrement free the object.
  Tcl_Obj* obj = Tcl_NewStringObj(text.c_str(), int(text.size()));
  Tcl_IncrRefCount(obj);
  int value = 0;
  const bool ok = Tcl_GetIntFromObj(nullptr, obj, &value) == TCL_OK;
  Tcl_DecrRefCount(obj);
  return ok && value == 1;
}

namespace {

std::string arg(const OBIK_ARGS& args, int id) { return args.get_one_arg_pos_option(id); }


// A whole decimal number that fits `T`; nothing for any other text.
template <class T>
std::optional<T> read_number(const std::string& text)
{
  T value{};
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  // The end test refuses trailing text: "12a" stops at the a. Overflow arrives as an error code. A
  // leading blank or plus sign is not accepted.
  if (ec != std::errc() || p != end || text.empty()) return std::nullopt;
  return value;
}

std::vector<std::string> split_commas(const std::string& text)
{
  // Starts with one empty field, so a first field exists even for empty text: "" gives one field,
  // "a,b" two and "a,,b" three. parse_move_node relies on this when it reads the first field
  // without a test.
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == ',')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

const DEV_DEVICE* current_device()
{
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  PLEK_ASSERT(device);
  return device;
}

const DEV_DIE_INFO* current_die_info()
{
  const DEV_DIE_INFO* die = current_device()->get_die_info();
  PLEK_ASSERT(die);
  return die;
}

void post_not_found(const std::string& text) { post_node_text_not_found(text); }

// Guards the coordinate searches of move_node. For other nodes that word still takes a GID or an
// exact location.
bool is_lut_reg_or_lm(const NLX_ATOM_NODE* node)
{
  return node->is_lcell_comb() || node->is_ff() || node->is_logic_module();
}

// ------------------------------------------------------------ move_node

// A location name with its sub-location, or X<x>Y<y>N<n>; the gid of it.
bool parse_location_xyn(const std::string& text, uint32_t* gid)
{
  const DEV_DIE_INFO* die = current_die_info();
  DEV_LOCATION loc;
  bool recognised = false;
  uint16_t element = 0;
  int index = 0;
  const DEV_LOCATION_KIND kind = die->parse_location_name(text, &loc, &element, &index);
  // A block name alone does not say which position inside the block is meant, so it is not enough.
  // Such text counts only if the X, Y, N form is found in it below.
  if (kind != DEV_LOCATION_KIND_NONE && kind != DEV_LOCATION_KIND_BLOCK) recognised = true;
  static const boost::regex xyn("X(\\d+)Y(\\d+)N(\\d+)", boost::regex::perl);
  boost::smatch m;
  bool from_expression = false;
  // The form may stand within a longer text. When it is found, its numbers replace what the name
  // parser put into `loc`: "X12Y7N30" gives x 12, y 7 and n 30.
  if (boost::regex_search(text, m, xyn)) {
    const auto x = read_number<int>(m[1].str()), y = read_number<int>(m[2].str()), n = read_number<int>(m[3].str());
    if (!x || !y || !n) return false;  // a number too large for a coordinate
    loc = DEV_LOCATION(*x, *y, *n);
    recognised = from_expression = true;
  }
  if (!recognised) return false;
  uint32_t found;
  // Only a routing name is resolved through its kind, element and index. Other names, and a
  // location read from the expression, are looked up as a sub-location by their three coordinates.
  if (kind == DEV_LOCATION_KIND_ROUTING && !from_expression)
    found = die->location_to_index(loc, kind, element, index);
  else
    found = die->get_place_info()->get_location_id(RGV_PLACE_ID_SUBLOC, loc.x, loc.y, loc.n);
  // A name of nothing on the device is not a location.
  if (found == DEV_ILLEGAL_GLOBAL_ID) return false;
  *gid = found;
  return true;
}

// Searches the engine for a free location of the node at coordinates
// "X<x>Y<y>" or in a region "X<x1>Y<y1>X<x2>Y<y2>" (tried in a fixed
// shuffled order). `handled` is false when the text holds neither form.
LUR_FIND_LOC_RESULT coordinate_search(PLEK_ECO_LUR& lur, NLX_ATOM_NODE* node, const std::string& text,
                                      PLACE_FAILURE_TALLY& tally, PLEK_BOX& region, bool* handled)
{
  // The starting value carries the illegal gid and no error status. It must not count as a
  // success, or the loop over the candidates would not begin.
  LUR_FIND_LOC_RESULT target{DEV_ILLEGAL_GLOBAL_ID, LUR_FIND_LOC_SUCCESS, LUR_IMPLEMENT_SUCCESS};
  *handled = false;
  static const boost::regex box_expr("X(\\d+)Y(\\d+)X(\\d+)Y(\\d+)", boost::regex::perl);
  static const boost::regex point_expr("X(\\d+)Y(\\d+)", boost::regex::perl);
  boost::smatch m;
  // The box form has to be tried first, because the point form also matches its beginning:
  // "X1Y2X3Y4" would be read as the point (1,2).
  if (boost::regex_search(text, m, box_expr)) {
    const auto x1 = read_number<int>(m[1].str()), y1 = read_number<int>(m[2].str());
    const auto x2 = read_number<int>(m[3].str()), y2 = read_number<int>(m[4].str());
    if (!x1 || !y1 || !x2 || !y2) return target;
    *handled = true;
    PLEK_DEBUG("find_location_at_xy( ({},{}) - ({},{}) )", *x1, *y1, *x2, *y2);
    // `region` keeps the box as it was asked for, for the caller's messages; the search itself
    // uses only the part that lies on the device.
    region = PLEK_BOX(*x1, *y1, *x2, *y2);
    // Only the cells of the device can hold the node.
    const PLEK_BOX area = region.intersect(get_device_core_box(nullptr));
    std::vector<PLEK_POINT> candidates;
    if (area.is_valid())
      for (int x = area.lx(); x <= area.hx(); ++x)
        for (int y = area.ly(); y <= area.hy(); ++y) candidates.emplace_back(x, y);
    // The fixed seed gives the same order each time for the same box. The loop is a Fisher-Yates
    // shuffle: position i is swapped with a position from 0 to i, which spreads the tries over the
    // box instead of filling it from one corner.
    std::mt19937 engine(1);
    for (size_t i = 1; i < candidates.size(); ++i) {
      std::uniform_int_distribution<size_t> pick(0, i);
      const size_t j = pick(engine);
      if (j != i) std::swap(candidates[i], candidates[j]);
    }
    // Takes candidates from the back until the engine finds a location. Each answer is tallied, so
    // that if they all fail the message can sum up the reasons; `target` then holds the last
    // failure.
    while (!target.success() && !candidates.empty()) {
      const PLEK_POINT p = candidates.back();
      candidates.pop_back();
      target = lur.engine().find_location_at_xy(node, {uint32_t(p.first), uint32_t(p.second)}, 0);
      tally_location(tally, target, PLEK_BOX(p.first, p.second, p.first, p.second));
    }
    return target;
  }
  if (boost::regex_search(text, m, point_expr)) {
    const auto x = read_number<int>(m[1].str()), y = read_number<int>(m[2].str());
    if (!x || !y) return target;
    *handled = true;
    PLEK_DEBUG("find_location_at_xy({},{})", *x, *y);
    region = PLEK_BOX(*x, *y, *x, *y);
    // A point outside the device is not passed to the engine. A failure status is filled in
    // instead, so that the tally below has a reason to record.
    if (get_device_core_box(nullptr).contains(*x, *y)) {
      target = lur.engine().find_location_at_xy(node, {uint32_t(*x), uint32_t(*y)}, 0);
    } else {
      target.status = LUR_FIND_LOC_ILLEGAL_OPERATION;
      target.implement_status = LUR_IMPLEMENT_ILLEGAL_LOCATION;
    }
    tally_location(tally, target, region);
  }
  return target;
}

void post_unknown_location(const std::string& text, const std::string& node)
{
  post_eco_error("ECO: \"%s\" is not a location for node %s: give a location name, GID:<id>, X<x>Y<y>, "
                 "X<x1>Y<y1>X<x2>Y<y2> or unplaced.",
                 text, node);
}

// Works out a target gid from the location text, checks it against the node's constraint and sets
// it. The text is tried as unplaced, then GID, then an exact location, then coordinates to search.
// The exact form must come before the search, since "X12Y7N30" also begins with X and holds an X,
// Y pair. The node is not moved before set_location, so an earlier failure leaves it where it was.
bool parse_move_node(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string a1 = arg(args, PLEK_ARG_arg1);
  std::string location = arg(args, PLEK_ARG_arg2);
  PLEK_DEBUG("move_node( {}, {} )", a1, location);
  const std::vector<std::string> fields = split_commas(a1);
  // The location may be joined to the node by a comma, as in "n1,X12Y7". It then replaces the
  // second argument.
  if (fields.size() > 2) {
    PLEK_DEBUG("ERROR: unexpected extra arguments: {}", fields.size());
    post_eco_error("ECO: \"%s\" has %d comma-separated fields: give a node and at most one location.", a1,
                   int(fields.size()));
    return false;
  }
  if (fields.size() == 2) location = fields[1];
  const std::string& node_text = fields[0];
  PLEK_DEBUG("==> move_node( {}, {} )", node_text, location);

  NLX_ATOM_NODE* node = node_text.empty() ? nullptr : find_node_by_name(node_text);
  if (!node) {
    post_not_found(node_text);
    return false;
  }
  const std::string name = node_short_name(node);
  if (!node->is_modifiable()) {
    PLEK_DEBUG("Node {} is read-only", node_text);
    post_eco_error("ECO: Node %s is in a read-only partition and cannot be moved.", name);
    return false;
  }

  LUR_FIND_LOC_RESULT target{DEV_ILLEGAL_GLOBAL_ID, LUR_FIND_LOC_SUCCESS, LUR_IMPLEMENT_SUCCESS};
  PLEK_BOX region;
  PLACE_FAILURE_TALLY tally;
  tally.node = node;
  uint32_t gid = 0;

  // The illegal gid makes set_location take the node off its place. unplace_node depends on empty
  // text having this meaning.
  if (location.empty() || location == "unplaced") {
    target.gid = DEV_ILLEGAL_GLOBAL_ID;
  } else if (location.rfind("GID:", 0) == 0) {
    const auto id = read_number<uint32_t>(location.substr(4));
    if (!id) {
      // A mistyped id must not unplace the node.
      post_unknown_location(location, name);
      return false;
    }
    target.gid = *id;
  } else if (parse_location_xyn(location, &gid)) {
    target.gid = gid;
    PLEK_DEBUG("Fully specified location {} converted to gid {}", location, gid);
  } else if (location[0] == 'X') {
    if (!is_lut_reg_or_lm(node)) {
      PLEK_DEBUG("Unsupported node type for location search: {}", node_text);
      post_eco_error("ECO: Cannot search a location around %s for %s: only LUTs, logic modules and LAB registers "
                     "can be placed by coordinates.", location, name);
      return false;
    }
    bool handled = false;
    // `handled` separates text of neither form, reported as an unknown location, from a search
    // that found nothing, reported with the tallied reasons.
    target = coordinate_search(lur, node, location, tally, region, &handled);
    if (!handled) {
      post_unknown_location(location, name);
      return false;
    }
    if (!target.success()) {
      if (!get_eco_state().silent_mode && !tally.counts.empty())
        post_eco_message(failed_placement_message(tally, name, region_text(region, true)));
      return false;
    }
  } else {
    post_unknown_location(location, name);
    return false;
  }

  // An exact location must lie where the node's location constraint lets
  // it go (the coordinate searches ask the engine, which knows it already).
  if (target.gid != DEV_ILLEGAL_GLOBAL_ID && dev_gid_is_place(target.gid)) {
    DEV_LOCATION at;
    if (current_die_info()->get_location(target.gid, &at) && !lur.engine().location_allowed(node, at.x, at.y)) {
      const NLX_LOCATION_CONSTRAINTS& table = TREN_ENV::get_env()->get_nlx_design().location_constraints();
      post_eco_error("ECO: Unable to move %s to %s: it is constrained to %s. Use clear_location_constraints to "
                     "remove its constraint, or choose a location inside it.",
                     name, get_location_name(target.gid, nullptr), table.allowed_text(node->get_id()));
      return false;
    }
  }
  if (lur.set_location(node, target.gid)) return true;
  PLEK_DEBUG("set_location refused: {}", lur.engine().last_error());
  // The refusal is entered in the tally as no empty location, which gives the message a reason for
  // exact locations too. `region` is valid only after a coordinate search; otherwise the location
  // text itself is shown.
  tally_find_status(tally, {target.gid, LUR_FIND_LOC_NO_EMPTY_LOCATION, LUR_IMPLEMENT_SUCCESS});
  if (!get_eco_state().silent_mode)
    post_eco_message(
        failed_placement_message(tally, name, region.is_valid() ? region_text(region, true) : location));
  return false;
}

bool parse_unplace_node(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  // A second argument would reach parse_move_node as a location and move the node there, so it is
  // refused. Left empty, it is read there as a request to unplace.
  if (!arg(args, PLEK_ARG_arg2).empty()) {
    PLEK_DEBUG("Error: unplace_node only takes one argument");
    post_eco_error("%s", "ECO: unplace_node only takes one argument: the node to unplace.");
    return false;
  }
  return parse_move_node(lur, interp, args);
}

bool parse_set_eplace_xy(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string a1 = arg(args, PLEK_ARG_arg1), a2 = arg(args, PLEK_ARG_arg2), a3 = arg(args, PLEK_ARG_arg3);
  PLEK_DEBUG("set_eplace_xy( {}, {}, {} )", a1, a2, a3);
  NLX_ATOM_NODE* node = a1.empty() ? nullptr : find_node_by_name(a1);
  if (!node) {
    PLEK_DEBUG("Failed to find node: {}", a1);
    post_not_found(a1);
    return false;
  }
  float x = 0, y = 0;
  // std::stof throws both for text that starts with no number and for a value outside the range of
  // float, and the one handler covers both. The engine is called only after both coordinates have
  // been read.
  try {
    x = std::stof(a2);
    y = std::stof(a3);
  } catch (const std::exception&) {
    PLEK_DEBUG("{} and {} are not both valid floating point numbers", a2, a3);
    post_eco_error("ECO: \"%s\" and \"%s\" are not both valid floating point numbers.", a2, a3);
    return false;
  }
  if (lur.engine().set_eplace_location(node, x, y)) return true;
  post_eco_error("ECO: Cannot set the early placement of %s: %s", node_short_name(node), lur.engine().last_error());
  return false;
}

// ------------------------------------------------------------ legality check

bool parse_check_placement_legality(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  const std::string a1 = arg(args, PLEK_ARG_arg1), a2 = arg(args, PLEK_ARG_arg2);
  PLEK_DEBUG("parse_check_placement_legality( {}, {} )", a1, a2);
  uint32_t location = DEV_ILLEGAL_GLOBAL_ID;
  // A readable id is taken as the location at once, without asking whether a node sits there. Text
  // that starts with "GID:" but has no valid number after it goes on to be looked up as a node
  // name.
  if (a1.size() >= 4 && a1.rfind("GID:", 0) == 0)
    if (const auto id = read_number<uint32_t>(a1.substr(4))) location = *id;
  if (location == DEV_ILLEGAL_GLOBAL_ID) {
    NLX_ATOM_NODE* node = a1.empty() ? nullptr : find_node_by_name(a1);
    if (!node) {
      PLEK_DEBUG("Failed to find node: {}", a1);
      post_not_found(a1);
      return false;
    }
    if (!node->is_placed()) {
      PLEK_DEBUG("ERROR: can't check placement of unplaced node!");
      post_eco_error("ECO: Cannot check the placement of %s: it is not placed.", node_short_name(node));
      return false;
    }
    location = node->get_location_index();
  }
  bool commit = false;
  int mode = LUR_PLACEMENT_LEGALITY_MODE_DEFAULT;
  // The options come as one comma-separated text, such as "commit,placer_mode", in either order.
  // Tokens other than these two are passed over.
  for (const std::string& token : split_commas(a2)) {
    if (token == "commit") commit = true;
    if (token == "placer_mode") mode = LUR_PLACEMENT_LEGALITY_MODE_PLACER;
  }
  const uint8_t status = lur.engine().check_placement_legality(location, mode, commit);
  // The verdict is the Tcl result, 1 for legal and 0 for not, while the return value says that the
  // check was made. An illegal location therefore still returns true; false is left for a location
  // that could not be determined.
  Tcl_SetObjResult(interp, Tcl_NewIntObj(status == LUR_IMPLEMENT_SUCCESS ? 1 : 0));
  return true;
}

// ------------------------------------------------------------ placing words

// Whether the engine's placer placed the nodes; when it did not, says why.
bool placed_or_say_why(const LUR_RESULT& r)
{
  // The engine's own message is preferred; when it is empty, the text for the status stands in.
  if (r.status == LUR_IMPLEMENT_SUCCESS) return true;
  post_eco_error("ECO: Unable to place the nodes: %s",
                 r.message.empty() ? std::string(implement_status_text(r.status)) : r.message);
  return false;
}

bool parse_place_all(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string a1 = arg(args, PLEK_ARG_arg1);
  PLEK_DEBUG("place_all( {} )", a1);
  // Without an argument the choice of nodes is left to the engine; with a list only the nodes
  // named are passed on. The word place_nodes shares this handler and behaves the same.
  if (a1.empty()) return placed_or_say_why(lur.engine().place_all(nullptr));
  std::vector<std::string> names;
  if (!obik_split_list(a1, &names)) {
    PLEK_DEBUG("Error: incorrect arg passed to place_all: {}", a1);
    return false;
  }
  std::vector<uint32_t> ids;
  for (const std::string& n : names) {
    NLX_ATOM_NODE* node = n.empty() ? nullptr : find_node_by_name(n);
    if (!node) {
      PLEK_DEBUG("Warning: missing node {}", n);
      continue;
    }
    // A named node gives up its present place first, so that the placer chooses afresh. Names that
    // match nothing were skipped above with a debug line, and the rest go ahead.
    if (node->is_placed()) lur.engine().set_location(node, DEV_ILLEGAL_GLOBAL_ID);
    ids.push_back(node->get_id());
  }
  return placed_or_say_why(lur.engine().place_nodes(ids, nullptr));
}

// The checks shared by place_ff and place_node; the node or null (posted).
NLX_ATOM_NODE* checked_node_to_place(const std::string& text, bool force, std::string* short_name)
{
  // The refusals come first and the clearing of the constraint last, so a refused node keeps its
  // constraint even when force is given. Each refusal posts its own message, and the callers add
  // none.
  NLX_ATOM_NODE* node = text.empty() ? nullptr : find_node_by_name(text);
  if (!node) {
    if (!text.empty() && starts_with_digit(text))
      post_eco_message(msg_PLEK_ECO_GENERIC_NODE_NOT_FOUND());
    else
      post_eco_error("Failed to find node: \"%s\"", text);
    return nullptr;
  }
  *short_name = node_short_name(node);
  if (!is_lut_or_lab_ff(node)) {
    post_eco_error("\"%s\" is not an LCELL or a supported FF", *short_name);
    return nullptr;
  }
  if (CUT_LCELL_UTIL::is_atom_part_of_chain(node)) {
    post_eco_error("ECO: Unable to place/move node with dedicated wiring: %s", *short_name);
    return nullptr;
  }
  if (node->is_ff()) {
    NLX_ATOM_ITERM* clk = node->get_input_term_by_type(NLX_IPORT::CLK, 0);
    // Three cases count as having no clock: no clock pin, a pin that is not connected, and a pin
    // tied to a constant with no source behind it.
    if (!clk || !clk->is_connected(false) || (clk->is_vcc_or_gnd() && !clk->get_source(NLX_TRAVERSE_FLATTEN))) {
      post_eco_message(msg_PLEK_ECO_PLACE_NODE_WITHOUT_CLOCK("place", *short_name));
      return nullptr;
    }
  }
  for (NLX_ATOM_OTERM* ot : node->oterms())
    if (!get_routed_clock_region(ot).empty()) {
      post_eco_error("ECO: Unable to place/move \"%s\" as it is driving global routing resources.", *short_name);
      return nullptr;
    }
  // In a partial-reconfiguration design the constraints hold (the wire LUTs
  // at the partitions' boundaries are fixed by them): force is ignored.
  if (force && is_pr_design()) {
    post_tcl_message("warning", "ECO: Partial Reconfiguration detected. -force option will be ignored.");
  } else if (force) {
    PLEK_DEBUG("Clearing constraints on atom {}", *short_name);
    PLEK_ECO_LUR::get_instance()->engine().clear_location_constraint(node);
  }
  return node;
}

// True when no edited node but `node` waits for a location.
bool others_placed(const NLX_ATOM_NODE* node)
{
  // The node itself is allowed in the list, since it may be the one about to be placed. The
  // callers pass the answer on to the check for timing updates.
  const std::vector<NLX_ATOM_NODE*> unplaced = get_unplaced_modified_nodes(true);
  return unplaced.empty() || (unplaced.size() == 1 && unplaced.front() == node);
}


// A count argument: empty gives `fallback`; a text that is no number is
// refused with a message.
std::optional<int> count_argument(const std::string& text, int fallback, const char* what)
{
  // std::stoi alone would accept "50x" as 50; comparing `used` with the length refuses it.
  // Out-of-range numbers throw and end in the same message. A refusal returns nothing instead of
  // the fallback, so a typing error does not run with the default.
  if (text.empty()) return fallback;
  try {
    size_t used = 0;
    const int v = std::stoi(text, &used);
    if (used == text.size()) return v;
  } catch (const std::exception&) {
  }
  post_eco_error("ECO: \"%s\" is not a valid %s.", text, what);
  return std::nullopt;
}

// Hands one node to place_node_with_timing with a limit on the checks, 50 if none is given, and an
// optional start point. The arguments are, in order, the node, force, the number of checks, the
// start and the hold switch.
bool parse_place_ff(PLEK_ECO_LUR&, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string a1 = arg(args, PLEK_ARG_arg1), a3 = arg(args, PLEK_ARG_arg3), a4 = arg(args, PLEK_ARG_arg4);
  const bool force = place_switch_on(arg(args, PLEK_ARG_arg2));
  const bool check_hold = place_switch_on(arg(args, PLEK_ARG_arg5));
  PLEK_DEBUG("place_ff({}), force({}), checks({}), start({}), check_hold({})", a1, force, a3, a4, check_hold);
  std::string name;
  NLX_ATOM_NODE* node = checked_node_to_place(a1, force, &name);
  if (!node) return false;
  if (!check_timing_updates_enabled(others_placed(node), "place_ff", "noway")) return false;
  const DEV_DIE_INFO* die = current_die_info();
  PLEK_POINT hint = PLEK_NO_POINT;
  // "original" starts from the node's present place, and gives no hint when the node is unplaced.
  // Other text is read as a point or box whose low corner is the start; text that cannot be read
  // gives no hint and no error.
  if (a4 == "original") {
    DEV_LOCATION loc;
    if (node->is_placed() && die->get_location(node->get_location_index(), &loc)) hint = {loc.x, loc.y};
  } else if (!a4.empty()) {
    const DEV_BOX box = CLK::parse_string_into_xy(point_text_to_box_text(a4), current_device());
    if (box.is_valid()) hint = {box.lx(), box.ly()};
  }
  const auto trials = count_argument(a3, 50, "number of checks");
  if (!trials) return false;
  return place_node_with_timing(node, get_eco_state().sta_mode, *trials, hint, die, check_hold);
}

// Three ways lead on from here. An exact location is tried once, a box is searched where it
// overlaps the device, and with no location the search covers the region the node may go to. A
// VOLU register is accepted only with an exact location.
bool parse_place_node(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string a1 = arg(args, PLEK_ARG_arg1), a2 = arg(args, PLEK_ARG_arg2), a5 = arg(args, PLEK_ARG_arg5);
  const bool timing_driven = place_switch_on(arg(args, PLEK_ARG_arg3));
  const bool force = place_switch_on(arg(args, PLEK_ARG_arg4));
  PLEK_DEBUG("place_node({}), location({}), timing_driven({}), force({}), sample({})", a1, a2, timing_driven, force,
             a5);
  std::string name;
  NLX_ATOM_NODE* node = checked_node_to_place(a1, force, &name);
  if (!node) return false;
  // With no sample count the limit is INT_MAX, which in practice is none.
  const auto samples = count_argument(a5, INT_MAX, "number of samples");
  if (!samples) return false;
  const bool others = others_placed(node);
  if (timing_driven && !check_timing_updates_enabled(others, "place_node", "-timing_driven")) return false;
  const bool volu = node->is_volu_register();
  const DEV_DIE_INFO* die = current_die_info();
  const uint8_t sta_mode = get_eco_state().sta_mode;

  DEV_LOCATION loc;
  uint16_t element = 0;
  int index = 0;
  const DEV_LOCATION_KIND kind = a2.empty() ? DEV_LOCATION_KIND_NONE : die->parse_location_name(a2, &loc, &element, &index);
  // A name the parser recognises is treated as exact, and the word ends in this branch either way:
  // a failure does not fall through to a search.
  if (kind != DEV_LOCATION_KIND_NONE) {
    // The checkpoint is taken before the attempt, so that whatever a failed one changed can be
    // rolled back below.
    const LUR_CHECKPOINT_ID h = lur.get_checkpoint_id();
    const uint32_t gid = die->location_to_index(loc, kind, element, index);
    const LUR_FIND_LOC_RESULT r = place_at_gid(node, volu, gid, loc, others);
    if (r.success()) return true;
    std::string reason;
    // When the result is no success although its status reports no error, there is no status text
    // to show, so the message blames the location that was given.
    if (r.status == LUR_FIND_LOC_SUCCESS)
      reason = "invalid placement location \"" + a2 + "\"";
    else
      reason = find_loc_result_text(r);
    post_eco_message(msg_PLEK_ECO_FAILED_PLACEMENT(name, reason));
    post_eco_error("ECO: Unable to place \"%s\" in %s.", name, a2);
    lur.restore_checkpoint(h);
    return false;
  }
  if (volu) {
    post_eco_error("\"%s\" is not an LCELL or a supported FF", name);
    return false;
  }
  PLEK_BOX box = get_device_core_box(nullptr);
  if (!a2.empty()) {
    const DEV_BOX parsed = CLK::parse_string_into_xy(point_text_to_box_text(a2), current_device());
    // Only the cells of the device can hold the node: a box reaching past
    // the device is searched where it covers the device.
    const PLEK_BOX on_device = parsed.is_valid() ? PLEK_BOX(parsed.lx(), parsed.ly(), parsed.hx(), parsed.hy()).intersect(box)
                                                 : PLEK_BOX();
    if (!on_device.is_valid()) {
      post_eco_message(msg_PLEK_ECO_FAILED_PLACEMENT(name, "invalid placement location \"" + a2 + "\""));
      return false;
    }
    box = on_device;
    return place_in_box(node, box, others, sta_mode, *samples, timing_driven);
  }
  // Anywhere the node may go (its location constraint and the regions of
  // its clocks bound it, else the whole device): the search starts beside
  // the node's placed neighbours (the middle of the box when it has none).
  const std::vector<PLEK_BOX> territory = get_node_territory(node);
  // The first box tells whether the node is bounded: when it is invalid, the whole device stays
  // the search area. It is read without an empty test, so get_node_territory has to return at
  // least one box.
  if (territory.front().is_valid()) {
    PLEK_BOX hull;
    // The territory can be several boxes but the search takes one, so their hull is used. Boxes
    // (0,0)-(10,10) and (20,5)-(30,15) give (0,0)-(30,15), which also covers cells between them.
    // If the hull misses the device, the device box is kept.
    for (const PLEK_BOX& b : territory) hull = hull.unite(b);
    if (const PLEK_BOX inside = hull.intersect(box); inside.is_valid()) box = inside;
  }
  // Only the first centroid point is used. An empty list becomes PLEK_NO_POINT, which leaves the
  // start to place_in_box.
  const std::vector<PLEK_POINT> near = centroid_start_points(node, PLEK_NO_POINT, {box}, die);
  return place_in_box(node, box, others, sta_mode, *samples, timing_driven, near.empty() ? PLEK_NO_POINT : near.front());
}

// ------------------------------------------------------------ location constraints, unplaced nodes

bool parse_clear_location_constraints(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string a1 = arg(args, PLEK_ARG_arg1);
  NLX_ATOM_NODE* node = a1.empty() ? nullptr : find_node_by_name(a1);
  if (!node) {
    post_eco_error("Failed to find node: \"%s\"", a1);
    return false;
  }
  // Only the constraint is cleared; no location is set here.
  PLEK_DEBUG("Clearing constraints on atom {}", node_short_name(node));
  // Through the engine, so that undoing the word brings the constraint back.
  lur.engine().clear_location_constraint(node);
  return true;
}

bool parse_report_unplaced_nodes(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  bool given = false;
  const bool want_result = args.get_int_arg_pos_option(&given, PLEK_ARG_arg1) == 1 && given;
  const PLEK_ECO_REPORT_TABLE table = make_unplaced_nodes_table(get_unplaced_modified_nodes(true));
  // The table is shown before the test for rows, so an empty one is shown too and is followed by
  // the note.
  table.show_report_table();
  if (table.rows.empty()) {
    obik_tcl_eval_words(interp, {"post_message", "-type", "info", "No unplaced nodes found."});
    return true;
  }
  if (!obik_is_ipc_sh_mode()) print_unplaced_nodes(interp, table);
  // The list becomes the Tcl result only when the argument is given and equals 1, whether or not
  // the nodes were printed.
  if (want_result) Tcl_SetObjResult(interp, report_table_to_tcl_list(interp, table, Tcl_NewListObj(0, nullptr)));
  return true;
}

// Several words share a handler: the three legality checks, place_all with place_nodes, and the
// three spellings for clearing a constraint. The OWN_OK rows are those whose handlers set the Tcl
// result themselves; the others answer through true or false.
const PLEK_ECO_WORD k_placement_words[] = {
    {"check_placement_legality", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_check_placement_legality},
    {"check_pl", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_check_placement_legality},
    {"check_lab", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_check_placement_legality},
    {"move_node", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_move_node},
    {"set_eplace_xy", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_set_eplace_xy},
    {"unplace_node", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_unplace_node},
    {"place_all", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_place_all},
    {"place_nodes", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_place_all},
    {"place_ff", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_place_ff},
    {"place_node", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_place_node},
    {"clear_location_constraints", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_clear_location_constraints},
    {"clear_location_constraint", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_clear_location_constraints},
    {"clear_loc", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_clear_location_constraints},
    {"report_unplaced_nodes", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, parse_report_unplaced_nodes},
};
PLEK_REGISTER_ECO_WORDS(k_placement_words);

}  // namespace
