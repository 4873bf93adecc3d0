// The invariant-routing words: save_invariant_routing, load_invariant_routing,
// try_routing_translation, translate_and_stitch_routing and
// finalize_translated_routing, with the port equivalences of the two kinds
// of logic atoms that share an ALE location.
#include "plek_eco_stamp_translate.h"

#include <fstream>

#include <boost/unordered/unordered_flat_set.hpp>

#include "dev/dev_device.h"
#include "dev/dev_location.h"
#include "dev/dev_utils.h"
#include "dev/rgv_place.h"
#include "dev/rgv_route.h"
#include "gen/gen.h"
#include "legality/r7m.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "obik/obik.h"
#include "place_db/place_db.h"
#include "plek_core_grid.h"
#include "plek_eco_route_queries.h"
#include "plek_eco_stamp.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"
#include "ztl/ztl_serial.h"

namespace {

// The word's arguments are looked up by their generated enum value; the handlers below read their
// texts through here and leave number parsing to read_int.
std::string arg(const OBIK_ARGS& args, int id)
{
  return args.get_one_arg_pos_option(PLEK_AUTO_ARGUMENT_ENUM(id));
}

// Decimal 32-bit integer: leading blanks and a sign allowed, trailing text
// ignored; nothing when the text does not begin with a number or overflows.
std::optional<int32_t> read_int(const std::string& text)
{
  // std::stol throws invalid_argument when no number begins the text and out_of_range when it does
  // not fit a long. Both derive from std::exception, so one handler turns either into nothing.
  // "12abc" gives 12, "abc" and the empty text give nothing.
  try {
    size_t used = 0;
    const long v = std::stol(text, &used, 10);
    // Where long has 64 bits, stol accepts values such as 3000000000, so the 32-bit range has to
    // be tested here before the cast.
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return int32_t(v);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Posts through post_stamp_error with the fmt-style text.
template <typename... Args>
void stamp_error(fmt::string_view format, const Args&... args)
{
  post_stamp_error(safe_format(format, args...));
}

// Null when no device is current. The callers test this together with the routing and netlist
// pointers and post one error for all of them.
const DEV_DIE_INFO* current_die()
{
  DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  return device ? device->get_die_info() : nullptr;
}

// The mapper is one shared instance that is initialized on first use, so the words can run in any
// order. The returned pointer is never null.
MOJ_RE_GID_TO_RTL_MAPPER* ready_mapper()
{
  MOJ_RE_GID_TO_RTL_MAPPER& mapper = MOJ_RE_GID_TO_RTL_MAPPER::get();
  if (!mapper.is_initialized()) mapper.initialize(true);
  return &mapper;
}

// The common start of the words that take their sources from the live design.
struct SOURCE_START {
  // The sources together with the base tile of the first source's atom. That tile is the origin
  // from which the wires and ports of the whole selection are measured.
  ROUTING_SOURCES sources;
  int16_t origin_x = 0;
  int16_t origin_y = 0;
};

// Each failure posts its own message before returning nothing, so callers just return false
// without posting again.
std::optional<SOURCE_START> start_from_sources(const std::string& text)
{
  PLACE_DB* db = PLACE_DB::get();
  SOURCE_START s;
  s.sources = parse_routing_sources_and_exclude_iterms(db, text);
  if (s.sources.sources.empty()) {
    stamp_error("No routing sources found, given {}", text);
    return std::nullopt;
  }
  // front() needs the empty test above. With several sources the first one alone sets the origin.
  const NLX_ATOM_NODE* first = s.sources.sources.front()->get_my_node();
  // A missing placement database yields the same ~0 pair as an atom without a position, so the one
  // test below covers both cases.
  const auto [x, y] = db ? db->get_base_xy_from_atom(first) : std::make_pair(~0u, ~0u);
  if (x == ~0u || y == ~0u) {
    stamp_error("Atom id {} is not placed", first->get_id());
    return std::nullopt;
  }
  s.origin_x = int16_t(x);
  s.origin_y = int16_t(y);
  return s;
}

// Location of the block kind and z of `location` at another tile; -1 when none.
int64_t location_at(const RGV_PLACE_INFO* place, DEV_GID location, int x, int y)
{
  // Without place info, or without a block at `location`, there is no kind and z to look for at
  // the other tile, and the answer is -1.
  const RGV_PLACE_BLOCK* b = place ? place->get_place_block(location) : nullptr;
  if (!b) return -1;
  const DEV_GID to = place->get_location_id_by_element(b->get_element_enum(), x, y, b->get_z());
  // Two id values mean "no location"; both become -1 in a wider signed type, so callers need just
  // the test for a negative result.
  return to == DEV_GID(-1) || to == DEV_ILLEGAL_GLOBAL_ID ? -1 : int64_t(to);
}

bool is_placed_location(uint32_t location)
{
  // Saved files keep locations in signed 32-bit fields, so a set top bit means a negative number
  // there; such values are refused along with the unplaced marker.
  return location != NLX_LOCATION_UNPLACED && (location & 0x80000000u) == 0;
}

bool mirrored_move(const std::optional<double>& zipper, int from_x, int to_x)
{
  // True when the two columns lie on different sides of the zipper. With the zipper at 50.5, a
  // move from 10 to 80 compares true with false and is mirrored, while 10 to 40 is not. Without a
  // zipper no move is mirrored.
  return zipper && ((*zipper > double(from_x)) != (*zipper > double(to_x)));
}

std::vector<R7M_SYMBOL> mapping_of(const NLX_ATOM_TERM* term)
{
  // Reading names does not create the R7M interface; when there is none yet, the port simply
  // counts as unnamed. give_names, which writes, creates it when needed.
  R7M_INTERFACE* r7m = R7M_INTERFACE::get_instance();
  return r7m ? r7m->get_atom_mapping(term) : std::vector<R7M_SYMBOL>();
}

void give_names(const NLX_ATOM_TERM* term, const std::vector<std::string>& names)
{
  // Returning early on an empty list avoids creating the interface when there is nothing to store.
  if (names.empty()) return;
  R7M_INTERFACE* r7m = R7M_INTERFACE::get_or_create_instance();
  for (const std::string& n : names) r7m->set_atom_mapping(term, R7M_SYMBOL{R7M_EVX_NAMESPACE, n});
}

// Pre-order selection: leaves of the subtrees that do not hang below an
// unmatched element.
boost::unordered_flat_set<int32_t> matched_leaves(const ROUTE_MATCH_FOREST& forest)
{
  // Passing true to preorder_next steps over the whole subtree of an unmatched wire (gid -1), so
  // its leaves are never reached. A leaf that is itself unmatched is left out as well. Leaves may
  // be input ports or wires on which the route ends.
  boost::unordered_flat_set<int32_t> leaves;
  for (int32_t n = forest.preorder_begin(); n != -1;) {
    const auto* g = std::get_if<PLEK::DEV_GLOBAL_ID>(&forest[n]);
    if (g && g->gid == -1) {
      n = forest.preorder_next(n, true);
      continue;
    }
    if (forest.is_leaf(n)) leaves.insert(n);
    n = forest.preorder_next(n);
  }
  return leaves;
}

// A routing child of `w` whose element word is `gid`; -1 when none.
int32_t child_with_element(const NLX_RE_ROUTING& routing, int32_t w, int32_t gid)
{
  // Both sides of the comparison are full element words, with the element bit still set, so `gid`
  // must be passed just as the forest holds it.
  for (int32_t c = routing.get_first_child(w); c != -1; c = routing.get_next_sibling(c))
    if (NLX_RE_ROUTING::is_routing_element_value(routing.raw_element(c)) && routing.raw_element(c) == gid) return c;
  return -1;
}

bool has_sink_child(const NLX_RE_ROUTING& routing, int32_t w, const NLX_ATOM_ITERM* iterm)
{
  for (int32_t c = routing.get_first_child(w); c != -1; c = routing.get_next_sibling(c)) {
    // Negative words are routing elements and not ports, so they are passed over before a port
    // reference is asked for.
    if (routing.raw_element(c) < 0) continue;
    const NLX_RE_ROUTING_PORT_REF ref = routing.get_port_ref(c);
    if (ref.is_input_atom_port() && routing.get_input_atom_port(ref) == iterm) return true;
  }
  return false;
}

// Whether the input is driven by `oterm`, directly or through a chain of
// registers placed in the routing.
bool sink_is_driven_by(const NLX_ATOM_ITERM* iterm, const NLX_ATOM_OTERM* oterm)
{
  const NLX_ATOM_OTERM* src = iterm->get_source(NLX_TRAVERSE_LOCAL);
  // Each step goes from a register in the routing back to the source of its own input. The limit
  // of 64 steps also ends the walk if the registers form a loop; the answer is then false.
  for (int steps = 0; src && steps < 64; ++steps) {
    if (src == oterm) return true;
    const NLX_ATOM_NODE* node = src->get_my_node();
    // The first driver that is neither `oterm` nor a register placed in the routing belongs to
    // another net, so the input must not be reached from this tree.
    if (!is_in_routing_register(node)) return false;
    const NLX_ATOM_ITERM* d = node->get_input_term_by_type(DB_INPUT_PORT_TYPE(20));
    src = d ? d->get_source(NLX_TRAVERSE_LOCAL) : nullptr;
  }
  return false;
}

// How a sink gets its names after it was stitched.
using SINK_NAMER = std::function<void(NLX_ATOM_ITERM* iterm, int32_t node)>;

// Stitches the tree of root `root` of `forest` below the source `oterm`: the
// wires are found among existing children or inserted; sinks are reused when
// present. `sink_of` gives the input term of an IN_PORT node.
void stitch_tree(NLX_RE_ROUTING_MODIFIER& mod, const ROUTE_MATCH_FOREST& forest, int32_t root, NLX_ATOM_OTERM* oterm,
                 const std::function<NLX_ATOM_ITERM*(int32_t)>& sink_of, const SINK_NAMER& namer)
{
  NLX_RE_ROUTING& routing = mod.routing();
  // Routing never reaches an input that the netlist does not connect to this
  // source (directly or through registers in the routing): such sinks are
  // left out with the branch that leads only to them.
  boost::unordered_flat_set<int32_t> wanted;
  // `wanted` collects the nodes on the paths from the root to the leaves that are to be built. A
  // leaf that is a wire is always taken; an input port must first pass the connection test.
  for (int32_t leaf : forest.leaves_below(root)) {
    if (std::holds_alternative<PLEK::IN_PORT>(forest[leaf])) {
      NLX_ATOM_ITERM* iterm = sink_of(leaf);
      if (!iterm) PLEK_INTERNAL_ERROR("iterm");
      if (!sink_is_driven_by(iterm, oterm)) {
        PLEK_DEBUG("Skip routing to {}: it is not connected to {}", get_iterm_name(iterm), get_oterm_name(oterm));
        continue;
      }
    }
    // Climbs towards the root and stops at the first node already marked, since its ancestors were
    // marked by an earlier leaf. Shared trunks are thus walked once.
    for (int32_t n = leaf; n != -1 && wanted.insert(n).second; n = forest.parent(n)) {
    }
  }
  // With every leaf skipped the root is unmarked, and the function leaves before it has touched
  // the routing.
  if (!wanted.contains(root)) return;
  const int32_t src = mod.insert_source(oterm);
  // The carrier is a placeholder sink that travels with the tree being built. New wires are
  // inserted as its parent, and it is moved under wires that are reused, so there is a leaf to
  // grow the next wire from.
  int32_t carrier = mod.insert_virtual_sink(src);
  // Each pair holds a routing record and the forest node it stands for. Both trees are walked in
  // step, and children are compared below the matching record.
  std::vector<std::pair<int32_t, int32_t>> stack{{src, root}};
  while (!stack.empty()) {
    const auto [w, n] = stack.back();
    stack.pop_back();
    for (int32_t k = forest.first_child(n); k != -1; k = forest.next_sibling(k)) {
      if (!wanted.contains(k)) continue;
      if (const auto* g = std::get_if<PLEK::DEV_GLOBAL_ID>(&forest[k])) {
        const int32_t found = child_with_element(routing, w, g->gid);
        if (found != -1) {
          // Reusing the wire keeps the existing route and whatever else hangs below it. The
          // carrier moves along so that the wire has it as a child while the walk goes on.
          mod.move_tree_under(found, carrier);
          stack.emplace_back(found, k);
        } else {
          mod.mark_as_changed();
          // Forest ids carry ELEMENT_BIT, the form that child_with_element compares, while the
          // insertion takes the id with that bit cleared. The new wire comes up above the carrier
          // wherever that stands, so the next line moves wire and carrier together below `w`.
          const int32_t p = mod.insert_wire_as_parent(carrier, uint32_t(g->gid) & ~NLX_RE_ROUTING::ELEMENT_BIT);
          mod.move_tree_under(w, p);
          stack.emplace_back(p, k);
        }
        // When the route ends on this wire, the carrier stays below it as its sink and a fresh
        // carrier is made under the source. Without the new one, the next insertion would take the
        // sink away from the ending wire.
        if (forest.is_leaf(k)) carrier = mod.insert_virtual_sink(src);
      } else if (std::holds_alternative<PLEK::IN_PORT>(forest[k])) {
        NLX_ATOM_ITERM* iterm = sink_of(k);
        if (!iterm) PLEK_INTERNAL_ERROR("iterm");
        // Testing for the sink first makes a repeated stitch harmless: a present input gets no
        // second record, is not named again and does not mark the routing as changed.
        if (!has_sink_child(routing, w, iterm)) {
          mod.mark_as_changed();
          mod.insert_sink(w, iterm, false);
          if (namer) namer(iterm, k);
        }
      }
    }
  }
  // Removes the last carrier, which was needed just for building. Those left below ending wires
  // stay.
  mod.erase_leaf(carrier);
}

const std::vector<std::string>& names_of(const NODE_NAME_MAP& names, int32_t id)
{
  // The shared empty list allows a reference to be returned for nodes without names; it has static
  // lifetime, so the reference does not dangle.
  static const std::vector<std::string> none;
  auto it = names.find(id);
  return it == names.end() ? none : it->second;
}

}  // namespace

// ------------------------------------------------------------ ALE ports

void set_logic_module_port_name(NLX_ATOM_ITERM* iterm, int port_type)
{
  // The names are keyed by the logic module input, but the mapping is set on whatever `iterm` the
  // caller passes. Both users in this code pass an input of another kind of cell, to keep the name
  // of the logic module input it stands for. Any other port type returns before a mapping is
  // touched.
  const char* name = nullptr;
  switch (port_type) {
    case NLX_IPORT::LM_F: name = "leimf"; break;
    case NLX_IPORT::LM_C1: name = "leimc1"; break;
    case NLX_IPORT::LM_A: name = "leima"; break;
    case NLX_IPORT::LM_E: name = "leime"; break;
    case NLX_IPORT::LM_B: name = "leimb"; break;
    case NLX_IPORT::LM_D0: name = "leimd0"; break;
    case NLX_IPORT::LM_C0: name = "leimc0"; break;
    case NLX_IPORT::LM_D1: name = "leimd1"; break;
    default: return;
  }
  R7M_INTERFACE::get_or_create_instance()->set_atom_mapping(iterm, R7M_SYMBOL{R7M_EVX_NAMESPACE, name});
}

namespace {

// Port types of an ALE's cells that the suite numbers and our netlist has no
// name for: the logic module's arithmetic input and an lcell's combinational
// output.
constexpr DB_INPUT_PORT_TYPE LM_ARITH = 3688;
constexpr DB_OUTPUT_PORT_TYPE LCELL_OUT = 9;

// The inputs and outputs of an lcell, and of the logic module that holds the
// ALE's LUTs.
bool is_lcell_input(int type)
{
  // The range test relies on DATAA to DATAH having consecutive type numbers; ARITH lies outside
  // that run as far as this test is concerned and is compared by itself.
  return type == NLX_IPORT::ARITH || (type >= NLX_IPORT::DATAA && type <= NLX_IPORT::DATAH);
}
bool is_logic_module_input(int type)
{
  switch (type) {
    case NLX_IPORT::LM_F:
    case LM_ARITH:
    case NLX_IPORT::LM_C1:
    case NLX_IPORT::LM_A:
    case NLX_IPORT::LM_E:
    case NLX_IPORT::LM_B:
    case NLX_IPORT::LM_D0:
    case NLX_IPORT::LM_C0:
    case NLX_IPORT::LM_D1: return true;
    default: return false;
  }
}
bool is_lcell_output(int type) { return type == NLX_OPORT::COUT || type == NLX_OPORT::SUMOUT || type == LCELL_OUT; }
bool is_logic_module_output(int type)
{
  return type == NLX_OPORT::LM_4889 || type == NLX_OPORT::LM_LUT5BOT || type == NLX_OPORT::LM_LUT6 ||
         type == NLX_OPORT::LM_4893;
}

// The cells of one ALE as seen from one location. `atom` is whatever stands exactly there, of any
// kind, and may be the logic module itself; `other_lcell` is an lcell at a different location of
// the same ALE. Each may be null.
struct ALE_VIEW {
  NLX_ATOM_NODE* logic_module = nullptr;
  NLX_ATOM_NODE* other_lcell = nullptr;
  NLX_ATOM_NODE* atom = nullptr;
};

ALE_VIEW ale_view(PLACE_DB* db, DEV_GID location)
{
  ALE_VIEW v;
  if (!db) return v;
  // The first logic module and the first lcell away from `location` win; later ones are ignored.
  for (NLX_ATOM_NODE* a : db->get_ale_atoms_of(location)) {
    if (!v.logic_module && a->is_logic_module()) v.logic_module = a;
    if (!v.other_lcell && a->is_lcell_comb() && a->get_location_index() != location) v.other_lcell = a;
  }
  v.atom = db->get_atom(location);
  return v;
}

bool input_connected(const NLX_ATOM_NODE* a, int type)
{
  const NLX_ATOM_ITERM* t = a ? a->get_input_term_by_type(DB_INPUT_PORT_TYPE(type)) : nullptr;
  return t && t->get_source(NLX_TRAVERSE_LOCAL);
}

NLX_ATOM_ITERM* iterm_of(const NLX_ATOM_NODE* a, int type)
{
  return a ? a->get_input_term_by_type(DB_INPUT_PORT_TYPE(type)) : nullptr;
}

NLX_ATOM_OTERM* oterm_of(const NLX_ATOM_NODE* a, int type)
{
  return a ? a->get_output_term_by_type(DB_OUTPUT_PORT_TYPE(type)) : nullptr;
}

}  // namespace

// The result has three states. Nothing means that the ALE holds no cell of the other kind, and
// callers fall back to the plain port lookup at the location. A null pointer means that the
// equivalence applies but this port has no counterpart, which callers treat as not found.
// Otherwise it is the port.
std::optional<NLX_ATOM_ITERM*> map_ale_input_port(bool from_lcell, bool from_logic_module, bool high_input,
                                                  PLACE_DB* db, DEV_GID location, int type)
{
  const ALE_VIEW v = ale_view(db, location);
  if (from_lcell) {
    if (!v.logic_module) return std::nullopt;
    // Decides which half of the module's inputs the lcell uses. At the module's own location C, D
    // and E go to LM_C0, LM_D0 and LM_E; at the other location they go to LM_C1, LM_D1 and LM_F. A
    // and B are shared by both halves.
    const bool own = v.logic_module->get_location_index() == location;
    int to = -1;
    switch (type) {
      case NLX_IPORT::ARITH:
        // The arithmetic input has a counterpart just for the lcell at the module's own location.
        if (!own) return nullptr;
        to = LM_ARITH;
        break;
      case NLX_IPORT::DATAA: to = NLX_IPORT::LM_A; break;
      case NLX_IPORT::DATAB: to = NLX_IPORT::LM_B; break;
      case NLX_IPORT::DATAC: to = own ? NLX_IPORT::LM_C0 : NLX_IPORT::LM_C1; break;
      case NLX_IPORT::DATAD: to = own ? NLX_IPORT::LM_D0 : NLX_IPORT::LM_D1; break;
      case NLX_IPORT::DATAE: to = own ? NLX_IPORT::LM_E : NLX_IPORT::LM_F; break;
      // DATAH takes LM_F, so when G or H is in use DATAF has to move over to LM_C1. The opposite
      // direction below undoes this with `tied`: LM_C1 gives DATAF and LM_F gives DATAH.
      case NLX_IPORT::DATAF: to = high_input ? NLX_IPORT::LM_C1 : NLX_IPORT::LM_F; break;
      case NLX_IPORT::DATAG: to = NLX_IPORT::LM_D1; break;
      case NLX_IPORT::DATAH: to = NLX_IPORT::LM_F; break;
      default: return nullptr;
    }
    return iterm_of(v.logic_module, to);
  }
  if (from_logic_module) {
    // The opposite direction needs an lcell to answer: none at all, or just an atom of another
    // kind at the location, gives no equivalence.
    if (!v.atom && !v.other_lcell) return std::nullopt;
    if (v.atom && !v.atom->is_lcell_comb() && !v.other_lcell) return std::nullopt;
    // Here the use of G and H is read from the atom at the destination, whereas an lcell source
    // has it passed in as `high_input`.
    const bool tied =
        v.atom && (input_connected(v.atom, NLX_IPORT::DATAG) || input_connected(v.atom, NLX_IPORT::DATAH));
    switch (type) {
      case NLX_IPORT::LM_F:
        // With a second lcell in the ALE, LM_F, LM_C1 and LM_D1 are that cell's E, C and D. With a
        // single lcell they belong to it: its H, F and G when G or H is connected, otherwise its
        // F, C and D.
        return v.other_lcell ? iterm_of(v.other_lcell, NLX_IPORT::DATAE)
                             : iterm_of(v.atom, tied ? NLX_IPORT::DATAH : NLX_IPORT::DATAF);
      case LM_ARITH: return iterm_of(v.atom, NLX_IPORT::ARITH);
      case NLX_IPORT::LM_C1:
        return v.other_lcell ? iterm_of(v.other_lcell, NLX_IPORT::DATAC)
                             : iterm_of(v.atom, tied ? NLX_IPORT::DATAF : NLX_IPORT::DATAC);
      // A and B feed both lcells, so the one at the location answers when there is an atom, and
      // otherwise the other one does.
      case NLX_IPORT::LM_A: return iterm_of(v.atom ? v.atom : v.other_lcell, NLX_IPORT::DATAA);
      case NLX_IPORT::LM_E: return iterm_of(v.atom, NLX_IPORT::DATAE);
      case NLX_IPORT::LM_B: return iterm_of(v.atom ? v.atom : v.other_lcell, NLX_IPORT::DATAB);
      case NLX_IPORT::LM_D0: return iterm_of(v.atom, NLX_IPORT::DATAD);
      case NLX_IPORT::LM_C0: return iterm_of(v.atom, NLX_IPORT::DATAC);
      case NLX_IPORT::LM_D1:
        return v.other_lcell ? iterm_of(v.other_lcell, NLX_IPORT::DATAD)
                             : iterm_of(v.atom, tied ? NLX_IPORT::DATAG : NLX_IPORT::DATAD);
      default: return nullptr;
    }
  }
  return std::nullopt;
}

// Returns the same three states as map_ale_input_port: nothing for no equivalence, null for a port
// without a counterpart, or the port itself.
std::optional<NLX_ATOM_OTERM*> map_ale_output_port(bool from_lcell, bool from_logic_module, PLACE_DB* db,
                                                   DEV_GID location, int type)
{
  const ALE_VIEW v = ale_view(db, location);
  if (from_lcell) {
    if (!v.logic_module) return std::nullopt;
    const bool own = v.logic_module->get_location_index() == location;
    if (type == NLX_OPORT::SUMOUT || type == LCELL_OUT) {
      NLX_ATOM_OTERM* lut6 = oterm_of(v.logic_module, NLX_OPORT::LM_LUT6);
      // A LUT6 output that already drives something is taken as the output in use, whichever
      // location the lcell has. Without fanout, the location decides between the two smaller
      // outputs.
      if (lut6 && lut6->has_fanout(NLX_TRAVERSE_LOCAL)) return lut6;
      return oterm_of(v.logic_module, own ? NLX_OPORT::LM_4893 : NLX_OPORT::LM_LUT5BOT);
    }
    // Carry-out exists on the module just for the lcell that is away from the module's location.
    // The other direction agrees: LM_4889 leads to the COUT of `other_lcell`.
    if (type == NLX_OPORT::COUT) return own ? nullptr : oterm_of(v.logic_module, NLX_OPORT::LM_4889);
    return nullptr;
  }
  if (from_logic_module) {
    const bool has_lcell = (v.atom && v.atom->is_lcell_comb()) || v.other_lcell;
    if (!has_lcell) return std::nullopt;
    // A carry-chain cell (its last one too, whose carry-out is unused)
    // answers with its sum.
    auto chain_out = [](NLX_ATOM_NODE* a) -> NLX_ATOM_OTERM* {
      if (!a) return nullptr;
      // Asking for the combinational output of a chain cell would name the wrong port, so chain
      // membership is tested before the type is chosen.
      return oterm_of(a, CUT_LCELL_UTIL::is_atom_part_of_chain(a) ? NLX_OPORT::SUMOUT : LCELL_OUT);
    };
    switch (type) {
      case NLX_OPORT::LM_LUT6:
      case NLX_OPORT::LM_4893: return chain_out(v.atom);
      case NLX_OPORT::LM_LUT5BOT: return chain_out(v.other_lcell);
      case NLX_OPORT::LM_4889: return oterm_of(v.other_lcell, NLX_OPORT::COUT);
      default: return nullptr;
    }
  }
  return std::nullopt;
}

// ------------------------------------------------------------ save

bool save_invariant_routing(const std::string& sources_text, const std::string& file)
{
  std::optional<SOURCE_START> start = start_from_sources(sources_text);
  if (!start) return false;
  const DEV_DIE_INFO* die = current_die();
  NLX_RE_ROUTING* routing = get_chip_routing();
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  if (!die || !routing || !netlist) {
    stamp_error("No routing sources found, given {}", sources_text);
    return false;
  }
  // Empty on purpose of this word: no registers are remapped. The converter keeps its address, so
  // the map has to live as long as `conv`.
  const REGISTER_MAP registers;
  const INV_RE_CONVERTER conv{die->get_route_info(), ready_mapper(), &registers, start->origin_x, start->origin_y};
  INV_RE_FOREST forest = build_invariant_forest(*routing, start->sources.sources, conv);
  if (!start->sources.excluded.empty()) {
    prune_excluded_input_ports(forest, netlist, start->sources.excluded);
    // Compacting comes before the names are collected, because `names` is keyed by node id and
    // must use the ids of the forest that is written.
    forest.compact();
  }
  // Ports are stored by where their atom stands, not by atom id.
  NODE_NAME_MAP names;
  for (int32_t id = 0; id < int32_t(forest.node_count()); ++id) {
    if (!forest.is_live(id)) continue;
    if (auto* o = std::get_if<PLEK::OUT_PORT>(&forest[id])) {
      // At this point `atom` still holds a netlist id. It is read before the assignment below
      // turns the same field into a location index.
      NLX_ATOM_NODE* atom = nlx_find_atom_below(netlist, NLX_ATOM_ID(o->atom));
      if (!atom) PLEK_INTERNAL_ERROR("atom");
      NLX_ATOM_OTERM* oterm = atom->get_output_term(size_t(o->port_index));
      if (!oterm) PLEK_INTERNAL_ERROR("oterm");
      // Just the name text is stored, without its namespace; give_names puts it back under
      // R7M_EVX_NAMESPACE on loading.
      for (const R7M_SYMBOL& s : mapping_of(oterm)) names[id].push_back(s.name);
      o->atom = int32_t(atom->get_location_index());
      // The index changes its meaning too: from the position among all outputs to the literal
      // index within the port type. That is what the type-based lookup of the load word expects.
      o->port_index = oterm->get_literal_index();
    } else if (auto* i = std::get_if<PLEK::IN_PORT>(&forest[id])) {
      NLX_ATOM_NODE* atom = nlx_find_atom_below(netlist, NLX_ATOM_ID(i->atom));
      if (!atom) PLEK_INTERNAL_ERROR("atom");
      NLX_ATOM_ITERM* iterm = atom->get_input_term(size_t(i->port_index));
      if (!iterm) PLEK_INTERNAL_ERROR("iterm");
      for (const R7M_SYMBOL& s : mapping_of(iterm)) names[id].push_back(s.name);
      i->atom = int32_t(atom->get_location_index());
      i->port_index = iterm->get_literal_index();
    }
  }
  std::string why;
  if (!ztl_write_file_atomically(file, invariant_routing_file_bytes(forest, names), false, &why)) {
    stamp_error("Cannot write invariant routing file {}: {}", file, why);
    return false;
  }
  return true;
}

bool handle_save_invariant_routing(Tcl_Interp*, const OBIK_ARGS& args)
{
  return save_invariant_routing(arg(args, PLEK_ARG_arg1), arg(args, PLEK_ARG_arg2));
}

// ------------------------------------------------------------ load

bool load_invariant_routing(const std::string& file, const std::string& x_text, const std::string& y_text)
{
  const std::optional<int32_t> xi = read_int(x_text);
  const std::optional<int32_t> yi = read_int(y_text);
  if (!xi || !yi) {
    stamp_error("Illegal integer {} or {}", x_text, y_text);
    return false;
  }
  // Everything up to the modifier below works on this local copy of the file's content, so an
  // early return leaves routing and names as they were.
  auto content = read_invariant_routing_file(file, true);
  if (!content) {
    stamp_error("Invalid invariant routing file: {}", file);
    return false;
  }
  // Named references, not a structured binding: the lambdas below capture them.
  NODE_NAME_MAP& names = content->first;
  INV_RE_FOREST& forest = content->second;
  const DEV_DIE_INFO* die = current_die();
  PLACE_DB* db = PLACE_DB::get();
  NLX_RE_ROUTING* routing = get_chip_routing();
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  if (!die || !db || !routing || !netlist) {
    stamp_error("Invalid invariant routing file: {}", file);
    return false;
  }
  const RGV_PLACE_INFO* place = die->get_place_info();
  const int16_t x = int16_t(*xi);
  const int16_t y = int16_t(*yi);
  const std::optional<double> zipper = stamp_zipper_position();
  // A negated x tells the matcher that the wires have to be mirrored. The side is judged from
  // column 0: with a zipper at 50.5, x = 80 is handed over as -80 and x = 30 stays 30.
  const int16_t match_x = mirrored_move(zipper, 0, x) ? int16_t(-x) : x;

  // Port pass: every port moves to the atom port at the same place relative
  // to the route's source. Nothing changes when it fails.
  boost::unordered_flat_map<int32_t, int32_t> port_types;
  // The tile of the current tree's source as the file has it. Pre-order visits a source before the
  // inputs below it, so the value belongs to the right tree even when the file holds several.
  std::optional<std::pair<int, int>> source_xy;
  for (int32_t n = forest.preorder_begin(); n != -1; n = forest.preorder_next(n)) {
    if (auto* o = std::get_if<PLEK::OUT_PORT>(&forest[n])) {
      const DEV_GID from = DEV_GID(uint32_t(o->atom));
      // A source goes to tile x, y itself; the file contributes just its block kind and z.
      const int64_t to = is_placed_location(from) ? location_at(place, from, x, y) : -1;
      NLX_ATOM_NODE* atom = to >= 0 ? db->get_atom(DEV_GID(to)) : nullptr;
      NLX_ATOM_OTERM* term = nullptr;
      if (atom) {
        std::optional<NLX_ATOM_OTERM*> mapped;
        if (is_lcell_output(o->port_type))
          mapped = map_ale_output_port(true, false, db, DEV_GID(to), o->port_type);
        else if (is_logic_module_output(o->port_type))
          mapped = map_ale_output_port(false, true, db, DEV_GID(to), o->port_type);
        // A mapping that applies but gives null is not retried with the plain lookup; it falls
        // through to the error below.
        term = mapped ? *mapped
                      : atom->get_output_term_by_type(DB_OUTPUT_PORT_TYPE(o->port_type), uint16_t(o->port_index));
      }
      if (!term) {
        stamp_error("Could not find output port");
        return false;
      }
      const RGV_PLACE_BLOCK* pb = place->get_place_block(from);
      if (!pb) PLEK_INTERNAL_ERROR("pb");
      source_xy = std::make_pair(pb->get_x(), pb->get_y());
      *o = PLEK::OUT_PORT{o->port_type, term->get_port_index(), int32_t(term->get_my_node()->get_id())};
    } else if (auto* i = std::get_if<PLEK::IN_PORT>(&forest[n])) {
      // Remembered by the node id of the file's forest, because the naming step later works on a
      // copied forest and finds its way back to these ids.
      port_types[n] = i->port_type;
      // An input reached before any output would mean a tree that does not start at a source, so
      // there would be nothing to measure its offset from.
      if (!source_xy) PLEK_INTERNAL_ERROR("oterm_xy");
      const DEV_GID from = DEV_GID(uint32_t(i->atom));
      const RGV_PLACE_BLOCK* b = is_placed_location(from) ? place->get_place_block(from) : nullptr;
      // The sink keeps its distance from the source. A source saved at 10,5 with a sink at 12,6,
      // loaded at 30,20, puts the sink at 30+12-10 = 32 and 20+6-5 = 21.
      const int64_t to = b ? location_at(place, from, x + b->get_x() - source_xy->first,
                                         y + b->get_y() - source_xy->second)
                           : -1;
      NLX_ATOM_NODE* atom = to >= 0 ? db->get_atom(DEV_GID(to)) : nullptr;
      NLX_ATOM_ITERM* term = nullptr;
      // Just a location is required here, not an atom: the ALE mapping can find its port on a
      // neighbouring cell of the same ALE. The plain lookup further down does need the atom.
      if (to >= 0) {
        const int t = i->port_type;
        std::optional<NLX_ATOM_ITERM*> mapped;
        if (is_lcell_input(t))
          mapped = map_ale_input_port(true, false, t == NLX_IPORT::DATAG || t == NLX_IPORT::DATAH, db, DEV_GID(to), t);
        else if (is_logic_module_input(t))
          mapped = map_ale_input_port(false, true, false, db, DEV_GID(to), t);
        if (mapped)
          term = *mapped;
        else if (atom)
          term = atom->get_input_term_by_type(DB_INPUT_PORT_TYPE(t), uint16_t(i->port_index));
      }
      if (!term) {
        stamp_error("Could not find input port");
        return false;
      }
      *i = PLEK::IN_PORT{i->port_type, term->get_port_index(), int32_t(term->get_my_node()->get_id())};
    }
  }

  const MOJ_RE_GID_TO_RTL_MAPPER* mapper = ready_mapper();
  const ROUTE_MATCH_FOREST matched = match_invariant_forest(forest, die->get_route_info(), mapper, match_x, y);
  ROUTE_MATCH_FOREST kept;
  std::vector<int32_t> origin;
  // Copies the paths to leaves that matched completely and drops the rest. `origin` leads from a
  // copied node back to its node in `matched`; using it as a key for the file's names and port
  // types relies on `matched` keeping the file's node numbers.
  copy_forest_leaf_paths(matched, matched_leaves(matched), kept, &origin);

  // A single modifier covers all trees of the load.
  NLX_RE_ROUTING_MODIFIER mod(*routing, "load_invariant_routing");
  for (int32_t root : kept.roots()) {
    const auto* o = std::get_if<PLEK::OUT_PORT>(&kept[root]);
    if (!o) PLEK_INTERNAL_ERROR("oterm");
    NLX_ATOM_NODE* atom = nlx_find_atom_below(netlist, NLX_ATOM_ID(o->atom));
    if (!atom) PLEK_INTERNAL_ERROR("atom");
    NLX_ATOM_OTERM* oterm = atom->get_output_term(size_t(o->port_index));
    if (!oterm) PLEK_INTERNAL_ERROR("oterm");
    // Names the source already has take precedence over the saved ones.
    if (mapping_of(oterm).empty()) give_names(oterm, names_of(names, origin[size_t(root)]));
    auto sink_of = [&](int32_t k) -> NLX_ATOM_ITERM* {
      const auto& in = std::get<PLEK::IN_PORT>(kept[k]);
      NLX_ATOM_NODE* dst = nlx_find_atom_below(netlist, NLX_ATOM_ID(in.atom));
      if (!dst) PLEK_INTERNAL_ERROR("dst_atom");
      return dst->get_input_term(size_t(in.port_index));
    };
    auto namer = [&](NLX_ATOM_ITERM* iterm, int32_t k) {
      // Inputs of a logic module get no names here; names are for the other cells it may have been
      // exchanged with.
      if (iterm->get_my_node()->is_logic_module()) return;
      const int32_t file_node = origin[size_t(k)];
      const auto& list = names_of(names, file_node);
      // Saved names come first. Without any, the port type from the file supplies one: a sink
      // saved as LM_A and now found on an lcell's DATAA is named "leima".
      if (!list.empty())
        give_names(iterm, list);
      else if (auto it = port_types.find(file_node); it != port_types.end())
        set_logic_module_port_name(iterm, it->second);
    };
    stitch_tree(mod, kept, root, oterm, sink_of, namer);
  }
  return true;
}

bool handle_load_invariant_routing(Tcl_Interp*, const OBIK_ARGS& args)
{
  return load_invariant_routing(arg(args, PLEK_ARG_arg1), arg(args, PLEK_ARG_arg2), arg(args, PLEK_ARG_arg3));
}

// ------------------------------------------------------------ translation

std::optional<double> stamp_zipper_position()
{
  // When the device context cannot be set up there is no zipper either, and the callers then treat
  // every move as unmirrored.
  if (!init_stamp_device_context()) return std::nullopt;
  return stamp_device_context().zipper;
}

// Does in memory what saving and loading do through a file: the wires are made relative to the
// origin and then matched at the destination. The ports keep their atom ids from the live netlist,
// so translating them is left to the stitching. A negated dest_x asks for a mirrored match.
ROUTE_MATCH_FOREST build_translated_route_forest(const RGV_ROUTE_INFO* route_info,
                                                 const MOJ_RE_GID_TO_RTL_MAPPER* mapper,
                                                 const NLX_RE_ROUTING& routing, const ROUTING_SOURCES& sources,
                                                 const REGISTER_MAP& registers, int16_t origin_x, int16_t origin_y,
                                                 int16_t dest_x, int16_t dest_y)
{
  const INV_RE_CONVERTER conv{route_info, mapper, &registers, origin_x, origin_y};
  INV_RE_FOREST forest = build_invariant_forest(routing, sources.sources, conv);
  // The forest is not compacted after pruning, unlike when saving, since no node ids are stored
  // outside it here.
  if (!sources.excluded.empty()) prune_excluded_input_ports(forest, routing.get_atom_netlist(), sources.excluded);
  return match_invariant_forest(forest, route_info, mapper, dest_x, dest_y);
}

namespace {

struct TRANSLATION {
  SOURCE_START start;
  // The destination as the user gave it. The sign change for a mirrored match is kept out of here,
  // because messages and port positions need the real column.
  int32_t x = 0;
  int32_t y = 0;
  ROUTE_MATCH_FOREST forest;
};

std::optional<TRANSLATION> translate_sources(const std::string& text, const std::string& x_text,
                                             const std::string& y_text)
{
  // Numbers are checked before the sources are looked up, so a mistyped coordinate is reported
  // first.
  const std::optional<int32_t> xi = read_int(x_text);
  const std::optional<int32_t> yi = read_int(y_text);
  if (!xi || !yi) {
    stamp_error("Illegal integer {} or {}", x_text, y_text);
    return std::nullopt;
  }
  std::optional<SOURCE_START> start = start_from_sources(text);
  if (!start) return std::nullopt;
  const DEV_DIE_INFO* die = current_die();
  NLX_RE_ROUTING* routing = get_chip_routing();
  if (!die || !routing) {
    stamp_error("No routing sources found, given {}", text);
    return std::nullopt;
  }
  TRANSLATION t;
  t.x = *xi;
  t.y = *yi;
  const int16_t dx = int16_t(*xi);
  const int16_t dy = int16_t(*yi);
  // Unlike when loading a file, the original column is known, so the side change is judged from
  // the first source's tile to the destination.
  const int16_t match_x = mirrored_move(stamp_zipper_position(), start->origin_x, dx) ? int16_t(-dx) : dx;
  const REGISTER_MAP registers;
  t.forest = build_translated_route_forest(die->get_route_info(), ready_mapper(), *routing, start->sources, registers,
                                           start->origin_x, start->origin_y, match_x, dy);
  // Moved last, since the forest is built from `start` just above.
  t.start = std::move(*start);
  return t;
}

uint64_t in_port_leaves_below(const ROUTE_MATCH_FOREST& f, int32_t n)
{
  uint64_t count = 0;
  for (int32_t leaf : f.leaves_below(n))
    if (std::holds_alternative<PLEK::IN_PORT>(f[leaf])) ++count;
  return count;
}

}  // namespace

// Wires are counted one by one, paths by the input ports they lead to. An unmatched wire with one
// more unmatched wire below it and three inputs at the end gives 2 untranslated wires and 3
// untranslated paths. Without `in_use` the conflict counts keep their initial values.
TRANSLATION_COUNTS count_translation(const ROUTE_MATCH_FOREST& f, const boost::unordered_flat_set<int32_t>* in_use)
{
  TRANSLATION_COUNTS c;
  c.sources = f.roots().size();
  for (int32_t n = f.leaf_begin(); n != -1; n = f.leaf_next(n))
    if (std::holds_alternative<PLEK::IN_PORT>(f[n])) ++c.destinations;
  for (size_t i = 0; i < f.node_count(); ++i) {
    // The loop runs over the plain index range, which may include removed nodes, so those have to
    // be passed over.
    if (!f.is_live(int32_t(i))) continue;
    const auto* g = std::get_if<PLEK::DEV_GLOBAL_ID>(&f[int32_t(i)]);
    if (!g) continue;
    if (g->gid == -1) ++c.untranslated_wires;
    if (in_use && g->gid != -1 && in_use->contains(g->gid)) ++c.conflicting_wires;
  }
  for (int32_t n = f.preorder_begin(); n != -1;) {
    const auto* g = std::get_if<PLEK::DEV_GLOBAL_ID>(&f[n]);
    if (g && g->gid == -1) {
      c.untranslated_paths += in_port_leaves_below(f, n);
      // Skipping the subtree after counting its inputs keeps a second unmatched wire further down
      // from counting the same inputs again.
      n = f.preorder_next(n, true);
      continue;
    }
    n = f.preorder_next(n);
  }
  // A separate walk, because the two path counts are independent: an input below both an occupied
  // wire and an unmatched one adds to both.
  if (in_use) {
    for (int32_t n = f.preorder_begin(); n != -1;) {
      const auto* g = std::get_if<PLEK::DEV_GLOBAL_ID>(&f[n]);
      if (g && g->gid != -1 && in_use->contains(g->gid)) {
        c.conflicting_paths += in_port_leaves_below(f, n);
        n = f.preorder_next(n, true);
        continue;
      }
      n = f.preorder_next(n);
    }
  }
  return c;
}

bool handle_try_routing_translation(Tcl_Interp* interp, const OBIK_ARGS& args)
{
  const std::string text = arg(args, PLEK_ARG_arg1);
  std::optional<TRANSLATION> t = translate_sources(text, arg(args, PLEK_ARG_arg2), arg(args, PLEK_ARG_arg3));
  if (!t) return false;
  // Just this exact word turns the check on; any other text, or none, runs the plain translation.
  const bool check = arg(args, PLEK_ARG_arg4) == "check_conflicts";
  boost::unordered_flat_set<int32_t> in_use;
  if (check) {
    const NLX_RE_ROUTING& routing = *get_chip_routing();
    // Collects the full element words of wires in the current routing, the same form as the
    // forest's gid, so the two compare directly. The routing pointer was already tested by
    // translate_sources.
    for (int32_t r : routing.unsplit_records())
      if (NLX_RE_ROUTING::is_routing_element_value(routing.raw_element(r))) in_use.insert(routing.raw_element(r));
  }
  const TRANSLATION_COUNTS c = count_translation(t->forest, check ? &in_use : nullptr);
  std::string message;
  if (check)
    message = safe_format("Routing translation from {} to {},{} results in {} sources, {} destinations, {} untranslated "
                          "wires, {} untranslated routing paths, {} conflicting wires, and {} conflicting routing paths",
                          text, t->x, t->y, c.sources, c.destinations, c.untranslated_wires, c.untranslated_paths,
                          c.conflicting_wires, c.conflicting_paths);
  else
    message = safe_format("Routing translation from {} to {},{} results in {} sources, {} destinations, {} untranslated "
                          "wires, and {} untranslated routing paths",
                          text, t->x, t->y, c.sources, c.destinations, c.untranslated_wires, c.untranslated_paths);
  eval_post_message("info", message);
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  // The Tcl result alternates name and number, so a script can read it as a dictionary. The
  // conflict entries appear just when the check was asked for.
  auto add = [&](const char* name, uint64_t n) {
    Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(name, -1));
    Tcl_ListObjAppendElement(interp, list, Tcl_NewWideIntObj(Tcl_WideInt(n)));
  };
  add("sources", c.sources);
  add("destinations", c.destinations);
  add("untranslated wires", c.untranslated_wires);
  add("untranslated routing paths", c.untranslated_paths);
  if (check) {
    add("conflicting wires", c.conflicting_wires);
    add("conflicting routing paths", c.conflicting_paths);
  }
  Tcl_SetObjResult(interp, list);
  return true;
}

// ------------------------------------------------------------ stitching

NLX_ATOM_OTERM* translate_source_port(PLACE_DB* db, const RGV_PLACE_INFO* place, const NLX_ATOM_NETLIST* netlist,
                                      const PLEK::OUT_PORT& port, int dest_x, int dest_y, NLX_ATOM_OTERM** untranslated)
{
  NLX_ATOM_NODE* atom = nlx_find_atom_below(netlist, NLX_ATOM_ID(port.atom));
  if (!atom) PLEK_INTERNAL_ERROR("base_atom");
  NLX_ATOM_OTERM* base = atom->get_output_term(size_t(port.port_index));
  if (!base) PLEK_INTERNAL_ERROR("base_oterm");
  // Set before any of the null returns below, so the caller has the original port even when no
  // translated one exists.
  if (untranslated) *untranslated = base;
  const uint32_t l = atom->get_location_index();
  if (!is_placed_location(l)) return nullptr;
  // Like the load word, this puts the source on the destination tile itself and keeps its block
  // kind and z.
  const int64_t to = location_at(place, DEV_GID(l), dest_x, dest_y);
  if (to < 0) return nullptr;
  if (atom->is_lcell_comb() || atom->is_logic_module()) {
    const std::optional<NLX_ATOM_OTERM*> m =
        map_ale_output_port(atom->is_lcell_comb(), atom->is_logic_module(), db, DEV_GID(to), base->get_any_usage_as());
    // Without an equivalence (no logic module in the ALE) the port is taken
    // from the atom at the place, as for every other atom.
    if (m) return *m;
  }
  NLX_ATOM_NODE* there = db->get_atom(DEV_GID(to));
  return there ? there->get_output_term_by_type(DB_OUTPUT_PORT_TYPE(base->get_port_type()), base->get_literal_index())
               : nullptr;
}

NLX_ATOM_ITERM* translate_sink_port(PLACE_DB* db, const RGV_PLACE_INFO* place, const NLX_ATOM_NETLIST* netlist,
                                    const std::optional<double>& zipper, const PLEK::IN_PORT& port, int origin_x,
                                    int origin_y, int dest_x, int dest_y, NLX_ATOM_ITERM** untranslated)
{
  NLX_ATOM_NODE* atom = nlx_find_atom_below(netlist, NLX_ATOM_ID(port.atom));
  if (!atom) PLEK_INTERNAL_ERROR("base_atom");
  NLX_ATOM_ITERM* base = atom->get_input_term(size_t(port.port_index));
  if (!base) PLEK_INTERNAL_ERROR("base_iterm");
  if (untranslated) *untranslated = base;
  const uint32_t l = atom->get_location_index();
  if (!is_placed_location(l)) return nullptr;
  const RGV_PLACE_BLOCK* b = place->get_place_block(DEV_GID(l));
  if (!b) return nullptr;
  // Judged from the origin tile, not from the sink's own column, so all sinks of a route are moved
  // the same way.
  const bool mirrored = mirrored_move(zipper, origin_x, dest_x);
  const int ty = dest_y + b->get_y() - origin_y;
  // Mirroring turns the sink's distance from the source around. With origin 10, destination 80 and
  // a sink at 12, the mirrored column is 10+80-12 = 78, while a plain move gives 80+12-10 = 82.
  // The source column 10 lands on 80 in both.
  const int tx = mirrored ? origin_x + dest_x - b->get_x() : dest_x + b->get_x() - origin_x;
  const int64_t to = location_at(place, DEV_GID(l), tx, ty);
  if (to < 0) return nullptr;
  if (atom->is_lcell_comb() || atom->is_logic_module()) {
    // Read from the original atom, because its use of these inputs decides which module input its
    // DATAF corresponds to. It has no meaning for a logic module and stays false there.
    const bool high = atom->is_lcell_comb() && (input_connected(atom, 18) || input_connected(atom, 19));
    const std::optional<NLX_ATOM_ITERM*> m =
        map_ale_input_port(atom->is_lcell_comb(), atom->is_logic_module(), high, db, DEV_GID(to), base->get_port_type());
    // An equivalence that yields null is final. Falling through is meant for an ALE without a cell
    // of the other kind.
    if (m) return *m;
  }
  NLX_ATOM_NODE* there = db->get_atom(DEV_GID(to));
  return there ? there->get_input_term_by_type(DB_INPUT_PORT_TYPE(base->get_port_type()), base->get_literal_index())
               : nullptr;
}

bool translate_and_stitch_routing(const std::string& text, const std::string& x_text, const std::string& y_text)
{
  // Success also guarantees that the die and the chip routing exist, so they are used below
  // without another test.
  std::optional<TRANSLATION> t = translate_sources(text, x_text, y_text);
  if (!t) return false;
  const DEV_DIE_INFO* die = current_die();
  PLACE_DB* db = PLACE_DB::get();
  NLX_RE_ROUTING* routing = get_chip_routing();
  NLX_ATOM_NETLIST* netlist = routing->get_atom_netlist();
  const RGV_PLACE_INFO* place = die->get_place_info();
  const std::optional<double> zipper = stamp_zipper_position();
  ROUTE_MATCH_FOREST kept;
  // Branches that hang below unmatched wires are dropped here, so what did translate is stitched
  // without them.
  copy_forest_leaf_paths(t->forest, matched_leaves(t->forest), kept);

  NLX_RE_ROUTING_MODIFIER mod(*routing, "translate_and_stitch_routing");
  for (int32_t root : kept.roots()) {
    const auto* o = std::get_if<PLEK::OUT_PORT>(&kept[root]);
    if (!o) PLEK_INTERNAL_ERROR("oterm");
    NLX_ATOM_OTERM* base = nullptr;
    NLX_ATOM_OTERM* oterm = translate_source_port(db, place, netlist, *o, t->x, t->y, &base);
    if (!oterm) {
      stamp_error("Translated source not found");
      return false;
    }
    // Every sink of the tree must have a place before anything is stitched.
    boost::unordered_flat_map<int32_t, std::pair<NLX_ATOM_ITERM*, NLX_ATOM_ITERM*>> sinks;
    for (int32_t leaf : kept.leaves_below(root)) {
      const auto* in = std::get_if<PLEK::IN_PORT>(&kept[leaf]);
      if (!in) continue;
      NLX_ATOM_ITERM* untranslated = nullptr;
      NLX_ATOM_ITERM* to = translate_sink_port(db, place, netlist, zipper, *in, t->start.origin_x, t->start.origin_y,
                                               t->x, t->y, &untranslated);
      if (!to) {
        stamp_error("Translated destination not found");
        return false;
      }
      // Holds the translated input first and the original second; the first is stitched, the
      // second supplies the names.
      sinks[leaf] = {to, untranslated};
    }
    // An existing mapping on the destination source is kept. Otherwise the original port's symbols
    // are copied whole, namespace included.
    if (mapping_of(oterm).empty()) {
      const std::vector<R7M_SYMBOL> symbols = mapping_of(base);
      if (!symbols.empty()) R7M_INTERFACE::get_or_create_instance()->set_atom_mapping(oterm, symbols);
    }
    auto sink_of = [&](int32_t k) -> NLX_ATOM_ITERM* {
      // Every input leaf of this tree was entered above, so a null here would be an internal
      // error, and stitch_tree raises it as one.
      auto it = sinks.find(k);
      return it == sinks.end() ? nullptr : it->second.first;
    };
    auto namer = [&](NLX_ATOM_ITERM* iterm, int32_t k) {
      if (iterm->get_my_node()->is_logic_module()) return;
      const NLX_ATOM_ITERM* from = sinks[k].second;
      if (!from) return;
      // When the original sink was on a logic module, the new name comes from its port type and
      // not from its mapping, as in the load word for inputs without saved names.
      if (from->get_my_node()->is_logic_module()) {
        set_logic_module_port_name(iterm, from->get_port_type());
        return;
      }
      const std::vector<R7M_SYMBOL> symbols = mapping_of(from);
      if (!symbols.empty()) R7M_INTERFACE::get_or_create_instance()->set_atom_mapping(iterm, symbols);
    };
    stitch_tree(mod, kept, root, oterm, sink_of, namer);
  }
  return true;
}

bool handle_translate_and_stitch_routing(Tcl_Interp*, const OBIK_ARGS& args)
{
  return translate_and_stitch_routing(arg(args, PLEK_ARG_arg1), arg(args, PLEK_ARG_arg2), arg(args, PLEK_ARG_arg3));
}

// ------------------------------------------------------------ finalize

FINALIZE_COUNTS finalize_translated_routing(NLX_RE_ROUTING& routing)
{
  // Resolves wires used by more than one tree. Trees are taken in root order: the earlier one
  // keeps its wires, and later ones lose the branches that run over them.
  FINALIZE_COUNTS counts;
  NLX_RE_ROUTING_MODIFIER mod(routing, "finalize_translated_routing");
  boost::unordered_flat_set<int32_t> claimed;
  // The roots are copied first because the erasures below change the routing while the loop is
  // running.
  std::vector<int32_t> roots;
  for (int32_t r : routing.roots())
    if (!routing.is_split_record(r)) roots.push_back(r);
  for (int32_t root : roots) {
    // An earlier erasure may have freed this record, so it is tested again before use.
    if (!routing.is_used_record(root)) continue;
    std::vector<int32_t> conflict_leaves;
    const std::vector<int32_t> order = routing.preorder_subtree(root);
    for (size_t i = 0; i < order.size();) {
      const int32_t r = order[i];
      const int32_t e = routing.raw_element(r);
      // Everything below the topmost contested wire is given up as one piece. Its leaves are
      // collected once and the walk resumes behind the subtree, so a second contested wire inside
      // it does not list them again.
      if (NLX_RE_ROUTING::is_routing_element_value(e) && claimed.contains(e)) {
        for (int32_t leaf : routing.leaves(r)) conflict_leaves.push_back(leaf);
        // Continue after the subtree.
        const int32_t end = routing.preorder_subtree_end(r);
        while (i < order.size() && order[i] != end) ++i;
        continue;
      }
      ++i;
    }
    if (!conflict_leaves.empty()) {
      // Kept so that the count can be restored if the whole tree has to go.
      const uint64_t paths_before = counts.removed_paths;
      for (int32_t leaf : conflict_leaves) {
        const NLX_RE_ROUTING_PORT_REF ref = routing.get_port_ref(leaf);
        // A leaf that is an atom input can be taken out by itself, which leaves the tree's other
        // paths in place.
        if (routing.raw_element(leaf) >= 0 && ref.is_input_atom_port()) {
          mod.erase(routing.get_input_atom_port(ref));
          ++counts.removed_paths;
          continue;
        }
        const NLX_RE_ROUTING_PORT_REF root_ref = routing.get_port_ref(root);
        // A leaf that is not an atom input cannot be erased through a sink, so the tree is removed
        // from its source instead. If the root is no atom output either, there is no port to erase
        // by, and that is an internal error.
        if (routing.raw_element(root) >= 0 && root_ref.is_output_atom_port()) {
          mod.erase(root_ref.get_oterm());
          ++counts.removed_trees;
          // Paths already removed from this tree are part of the removed tree and are not reported
          // twice. From 5, two erased inputs give 7; removing the tree then sets it back to 5 and
          // adds one tree.
          counts.removed_paths = paths_before;
          break;
        }
        PLEK_INTERNAL_ERROR("Routing is dangling on both ends");
      }
    }
    // Wires are claimed after the conflicts are resolved, by reading the tree afresh. Removed
    // branches therefore block nobody, a removed tree claims nothing, and a tree never conflicts
    // with itself.
    if (routing.is_used_record(root) && !routing.is_split_record(root))
      for (int32_t r : routing.preorder_subtree(root))
        if (NLX_RE_ROUTING::is_routing_element_value(routing.raw_element(r))) claimed.insert(routing.raw_element(r));
  }
  return counts;
}

bool handle_finalize_translated_routing(Tcl_Interp*, const OBIK_ARGS&)
{
  NLX_RE_ROUTING* routing = get_chip_routing();
  if (!routing) {
    stamp_error("No routing in the loaded design");
    return false;
  }
  const FINALIZE_COUNTS c = finalize_translated_routing(*routing);
  // The counts are reported even when both are zero; finding conflicts is not a failure of the
  // word.
  eval_post_message("info", safe_format("Completed finalization of translated routing. Removed {} routing paths and {} "
                                        "routing trees to avoid routing conflicts.",
                                        c.removed_paths, c.removed_trees));
  return true;
}
