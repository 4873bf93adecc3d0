// Relocation of a partition state: placement translation and the rebuild of
// its routing at the new origin.
#include "plek_eco_stamp_relocate.h"
#include "plek_eco_stamp_wireluts.h"
#include "plek_netlist_queries.h"

#include <algorithm>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "dev/dev_utils.h"
#include "dev/rgv_place.h"
#include "dev/rgv_route.h"
#include "gen/gen.h"
#include "lur/lur.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "obik/obik.h"
#include "place/place_check.h"
#include "place_db/place_db.h"
#include "plek_eco_lur.h"
#include "plek_eco_route_queries.h"
#include "plek_eco_stamp.h"
#include "plek_eco_stamp_translate.h"
#include "plek_eco_translator.h"
#include "plek_netlist_queries.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

std::string box_text(const CORE_BOX& b)
{
  return safe_format("(({}, {}), ({}, {}))", b.lx(), b.ly(), b.hx(), b.hy());
}

bool is_place_location(uint32_t location)
{
  return location != NLX_LOCATION_UNPLACED && (location & 0x80000000u) == 0;
}

bool is_routing_location(uint32_t location)
{
  return location != NLX_LOCATION_UNPLACED && (location & 0x80000000u) != 0;
}

const DEV_DIE_INFO* current_die()
{
  DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  return device ? device->get_die_info() : nullptr;
}

// Places a node directly (a stored state has no edit engine): the element
// type comes from the routing graph for a routing word, from the place
// information for a place location, 0 for unplaced.
void set_node_location_gid(NLX_ATOM_NODE* node, uint32_t location)
{
  const DEV_DIE_INFO* die = current_die();
  uint16_t element = 0;
  if (die && location != NLX_LOCATION_UNPLACED) {
    if (is_routing_location(location)) {
      if (const RGV_ROUTE_ELEMENT_PTR e = die->get_route_info()->get_route_element(DEV_GID(location)))
        element = e->get_element_enum();
    } else if (const RGV_PLACE_BLOCK* b = die->get_place_info()->get_place_block(DEV_GID(location))) {
      element = b->get_element_enum();
    }
  }
  node->set_location(DEV_ELEMENT_ENUM_VALUE(element), location);
}

// Where a placed node goes when the placement moves from `box` to `origin`
// (same element and z); DEV_GID(-1) or the illegal id when the device has no
// such location.
DEV_GID relocated_gid(const DEV_DIE_INFO* die, const CORE_BOX& box, const RELOCATION_ORIGIN& origin, uint32_t l)
{
  const RGV_PLACE_INFO* place = die->get_place_info();
  const auto xyz = location_xyz(die, l);
  const int x = xyz ? std::get<0>(*xyz) : -1;
  const int y = xyz ? std::get<1>(*xyz) : -1;
  const int nx = origin.direction * (x - box.lx()) + origin.x;
  const int ny = y + (origin.y - box.ly());
  const RGV_PLACE_BLOCK* b = place->get_place_block(DEV_GID(l));
  return b ? place->get_location_id_by_element(b->get_element_enum(), nx, ny, b->get_z()) : DEV_GID(-1);
}

// The first carry chain among the moving atoms (`to`: where each goes) that
// would not end in consecutive chain positions; "" when every chain lands
// whole. An atom that does not move stays where it is.
std::string moved_chain_problem(const DEV_DIE_INFO* die,
                                const boost::unordered_flat_map<const NLX_ATOM_NODE*, uint32_t>& to)
{
  auto end_of = [&to](const NLX_ATOM_NODE* n) {
    const auto it = to.find(n);
    return it == to.end() ? n->get_location_index() : it->second;
  };
  auto where = [die](uint32_t g) {
    const std::string name = g == NLX_LOCATION_UNPLACED ? std::string() : die->location_name(DEV_GID(g));
    return name.empty() ? safe_format("location {}", g) : name;
  };
  boost::unordered_flat_set<const NLX_ATOM_NODE*> seen;
  for (const auto& [moved, target] : to) {
    if (seen.contains(moved) || !moved->is_lcell_comb() || !CUT_LCELL_UTIL::is_atom_part_of_chain(moved)) continue;
    const std::vector<NLX_ATOM_NODE*> chain = CUT_LCELL_UTIL::get_atoms_in_chain(const_cast<NLX_ATOM_NODE*>(moved));
    seen.insert(chain.begin(), chain.end());
    const uint32_t head = end_of(chain.front());
    if (place_chain_location(die, DEV_GID(head), 0) == DEV_ILLEGAL_GLOBAL_ID)
      return safe_format("carry chain {}: its head would be at {}, not at z 0 or 30 of a LAB",
                         chain.front()->get_string_hpath(), where(head));
    for (size_t i = 1; i < chain.size(); ++i) {
      const DEV_GID want = place_chain_location(die, DEV_GID(head), i);
      const uint32_t at = end_of(chain[i]);
      if (at == uint32_t(want)) continue;
      return safe_format("carry chain {}: cell {} would {} {}, not at the chain position after {} ({})",
                         chain.front()->get_string_hpath(), chain[i]->get_string_hpath(),
                         to.contains(chain[i]) ? "move to" : "stay at", where(at), chain[i - 1]->get_string_hpath(),
                         want == DEV_ILLEGAL_GLOBAL_ID ? std::string("past the chain rows") : where(want));
    }
  }
  return {};
}

}  // namespace

RELOCATION_ORIGIN compute_relocation_origin(const std::optional<double>& zipper, int16_t x, int16_t y,
                                            const CORE_BOX& box)
{
  const double lo = box.lx();
  const double to = x;
  if (zipper && ((lo > *zipper && *zipper > to) || (lo < *zipper && *zipper < to)))
    return {-1, int16_t(x + (box.hx() - box.lx())), y};
  return {1, x, y};
}

CORE_BOX placed_bbox_of_netlist(const DEV_DIE_INFO* die, const NLX_ATOM_NETLIST* netlist)
{
  CORE_BOX box;
  bool any = false;
  if (!die || !netlist) return box;
  for (const NLX_ATOM_NODE* node : const_cast<NLX_ATOM_NETLIST*>(netlist)->nodes(NLX_TRAVERSE_FLATTEN)) {
    const uint32_t l = node->get_location_index();
    if (!is_place_location(l)) continue;
    const auto xy = location_xy(die, l);
    if (!xy) continue;
    const int16_t x = int16_t(xy->first);
    const int16_t y = int16_t(xy->second);
    if (!any) {
      box = CORE_BOX(x, y, x, y);
      any = true;
    } else {
      box = CORE_BOX(std::min(box.lx(), x), std::min(box.ly(), y), std::max(box.hx(), x), std::max(box.hy(), y));
    }
  }
  return box;
}

std::optional<REGISTER_MAP> check_relocate_resources(const CORE_KINDS& grid, const DEV_DIE_INFO* die,
                                                     NLX_ATOM_NETLIST* netlist, const CORE_BOX& box,
                                                     const RELOCATION_ORIGIN& origin, LUR* lur, bool force,
                                                     bool debug)
{
  const RGV_PLACE_INFO* place = die ? die->get_place_info() : nullptr;
  if (!place) PLEK_INTERNAL_ERROR("place_info");
  const int dx = origin.x - box.lx();
  const int dy = origin.y - box.ly();
  auto kind_at = [&grid](int x, int y) {
    return x >= 0 && size_t(x) < grid.size() && y >= 0 && size_t(y) < grid[size_t(x)].size() ? grid[size_t(x)][size_t(y)]
                                                                                          : int(CORE_OTHER);
  };
  // Every destination is checked before the first node moves, so a refusal
  // leaves the placement as it was.
  struct MOVE {
    NLX_ATOM_NODE* node;
    uint32_t to;
  };
  std::vector<MOVE> moves;
  REGISTER_MAP registers;
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN)) {
    const uint32_t l = node->get_location_index();
    if (l == NLX_LOCATION_UNPLACED) continue;
    if (is_routing_location(l)) {
      registers.emplace(int32_t(l), node);
      moves.push_back({node, NLX_LOCATION_UNPLACED});
      continue;
    }
    const auto xyz = location_xyz(die, l);
    const int x = xyz ? std::get<0>(*xyz) : -1;
    const int y = xyz ? std::get<1>(*xyz) : -1;
    const int z = xyz ? std::get<2>(*xyz) : -1;
    const int nx = origin.direction * (x - box.lx()) + origin.x;
    const int ny = y + dy;
    if (debug && cfg_is_on("plek_eco_debug_relocate", false))
      PLEK_DEBUG("Move node {} from gid={} ({},{},{}) to ({},{},{})", node->get_id(), l, x, y, z, nx, ny, z);
    const RGV_PLACE_BLOCK* b = place->get_place_block(DEV_GID(l));
    const DEV_GID to = b ? place->get_location_id_by_element(b->get_element_enum(), nx, ny, b->get_z()) : DEV_GID(-1);
    if (to == DEV_GID(-1) || to == DEV_ILLEGAL_GLOBAL_ID) {
      PLEK_DEBUG("Invalid location {},{},{} dx,dy={},{}", nx, ny, z, dx, dy);
      post_stamp_error(safe_format("Invalid relocate resource at X{}Y{}", nx, ny));
      return std::nullopt;
    }
    if (!force && kind_at(nx, ny) != kind_at(x, y)) {
      post_stamp_error(safe_format(
          "Relocate resource mismatch: original location {}(X{} Y{}), destination location {}(X{} Y{})",
          core_block_type_name(kind_at(x, y)), x, y, core_block_type_name(kind_at(nx, ny)), nx, ny));
      return std::nullopt;
    }
    moves.push_back({node, uint32_t(to)});
  }
  // A carry chain moves whole into chain positions.
  {
    boost::unordered_flat_map<const NLX_ATOM_NODE*, uint32_t> to;
    for (const MOVE& m : moves) to.emplace(m.node, m.to);
    if (const std::string why = moved_chain_problem(die, to); !why.empty()) {
      post_stamp_error("Relocation would break " + why);
      return std::nullopt;
    }
  }
  // In the live design a destination must be free of atoms that stay where
  // they are (an atom of the partition that leaves it makes room).
  if (lur) {
    boost::unordered_flat_set<const NLX_ATOM_NODE*> moving;
    for (const MOVE& m : moves) moving.insert(m.node);
    if (PLACE_DB* db = PLACE_DB::get())
      for (const MOVE& m : moves) {
        if (m.to == NLX_LOCATION_UNPLACED) continue;
        for (const NLX_ATOM_NODE* other : db->get_atoms(DEV_GID(m.to)))
          if (!moving.contains(other)) {
            post_stamp_error(safe_format("Relocate destination {} of {} is occupied by {}", die->location_name(m.to),
                                         m.node->get_string_hpath(), other->get_string_hpath()));
            return std::nullopt;
          }
      }
  }
  // Unplace first, then place: a node may move onto a place that another
  // node of the partition leaves.
  for (const MOVE& m : moves) {
    if (lur)
      lur->set_location(m.node, NLX_LOCATION_UNPLACED);
    else
      set_node_location_gid(m.node, NLX_LOCATION_UNPLACED);
  }
  for (const MOVE& m : moves) {
    if (m.to == NLX_LOCATION_UNPLACED) continue;
    if (!lur) {
      set_node_location_gid(m.node, m.to);
    } else if (!lur->set_location(m.node, m.to)) {
      // The edit engine refused the place: the word fails and its checkpoint
      // puts every node back.
      post_stamp_error(safe_format("Cannot place {} at {}", m.node->get_string_hpath(), die->location_name(m.to)));
      return std::nullopt;
    }
  }
  return registers;
}

std::string relocation_chain_problem(const DEV_DIE_INFO* die, const NLX_ATOM_NETLIST* netlist, const CORE_BOX& box,
                                     const RELOCATION_ORIGIN& origin)
{
  boost::unordered_flat_map<const NLX_ATOM_NODE*, uint32_t> to;
  for (const NLX_ATOM_NODE* node : const_cast<NLX_ATOM_NETLIST*>(netlist)->nodes(NLX_TRAVERSE_FLATTEN)) {
    const uint32_t l = node->get_location_index();
    if (l == NLX_LOCATION_UNPLACED || is_routing_location(l) || !node->is_lcell_comb()) continue;
    to.emplace(node, uint32_t(relocated_gid(die, box, origin, l)));
  }
  return moved_chain_problem(die, to);
}

namespace {

// The atoms of a netlist and the netlists below it.
boost::unordered_flat_set<const NLX_ATOM_NODE*> members_of(NLX_ATOM_NETLIST* netlist)
{
  boost::unordered_flat_set<const NLX_ATOM_NODE*> out;
  for (const NLX_ATOM_NODE* n : netlist->nodes(NLX_TRAVERSE_FLATTEN)) out.insert(n);
  return out;
}

std::string port_text(const NLX_ATOM_ITERM* iterm)
{
  return iterm ? safe_format("{}({}):{}", iterm->get_my_node()->get_string_hpath(), iterm->get_my_node()->get_id(),
                             get_iterm_name(iterm))
               : std::string("DANGLING");
}

// The inputs of the partition's connections (inputs of its atoms, and the
// sinks its atoms drive) that have no routing.
boost::unordered_flat_set<const NLX_ATOM_ITERM*> unrouted_connections(
    const NLX_RE_ROUTING& routing, const boost::unordered_flat_set<const NLX_ATOM_NODE*>& members)
{
  boost::unordered_flat_set<const NLX_ATOM_ITERM*> out;
  auto check = [&](const NLX_ATOM_ITERM* i) {
    if (!i->is_global() && routing.find_sink_records(i).empty()) out.insert(i);
  };
  for (const NLX_ATOM_NODE* n : members) {
    if (n->is_hierarchical()) continue;
    for (const NLX_ATOM_ITERM* i : n->iterms())
      if (i->get_source(NLX_TRAVERSE_FLATTEN)) check(i);
    for (const NLX_ATOM_OTERM* o : n->oterms())
      for (const NLX_ATOM_ITERM* i : o->fanout(NLX_TRAVERSE_FLATTEN)) check(i);
  }
  return out;
}

bool legalize_relocated_design(PLEK_ECO_LUR& context);

// Routes again, through legalization, what the move left without routing
// that had routing before.
bool legalize_if_unrouted(PLEK_ECO_LUR& context, const boost::unordered_flat_set<const NLX_ATOM_NODE*>& members,
                          const boost::unordered_flat_set<const NLX_ATOM_ITERM*>& before)
{
  NLX_RE_ROUTING* routing = get_chip_routing();
  if (!routing) return true;
  for (const NLX_ATOM_ITERM* i : unrouted_connections(*routing, members))
    if (!before.contains(i)) return legalize_relocated_design(context);
  return true;
}

bool legalize_relocated_design(PLEK_ECO_LUR& context)
{
  const uint8_t status = context.legalize(nullptr);
  if (status == 13) return true;
  post_stamp_error(safe_format(
      "The connections of the relocated partition could not be routed (status {}); the relocation is undone", status));
  return false;
}

}  // namespace

NLX_RE_ROUTING* state_routing(const ZHD_STATE* state)
{
  NLX_DESIGN* design = state ? state->get_design() : nullptr;
  return design ? &design->routing() : nullptr;
}

ATTACHED_NETLIST::ATTACHED_NETLIST(NLX_RE_ROUTING* routing, NLX_ATOM_NETLIST* netlist)
{
  if (routing && netlist && !routing->get_atom_netlist()) {
    routing->attach_atom_netlist(netlist);
    m_routing = routing;
  }
}

ATTACHED_NETLIST::~ATTACHED_NETLIST()
{
  if (m_routing) m_routing->detach_atom_netlist();
}

PARTITION_ROUTES partition_routes(const NLX_RE_ROUTING* routing, NLX_ATOM_NETLIST* netlist)
{
  PARTITION_ROUTES out;
  const boost::unordered_flat_set<const NLX_ATOM_NODE*> members = members_of(netlist);
  // Boundary ports and boxes are no atoms of the partition: a route from an
  // input port enters it.
  auto inside = [&](const NLX_ATOM_NODE* n) { return n && !n->is_hierarchical() && members.contains(n); };
  if (routing)
    for (int32_t root : routing->roots()) {
      if (routing->is_split_record(root) || routing->raw_element(root) < 0) continue;
      const NLX_RE_ROUTING_PORT_REF ref = routing->get_port_ref(root);
      if (!ref.is_output_atom_port()) continue;
      NLX_ATOM_OTERM* o = ref.get_oterm();
      if (!o) continue;
      if (inside(o->get_my_node())) {
        out.sources.push_back(o);
        continue;
      }
      for (int32_t leaf : routing->leaves(root)) {
        NLX_ATOM_ITERM* sink = routing->get_port_ref(leaf).get_iterm();
        if (sink && inside(sink->get_my_node())) out.entering.push_back(sink);
      }
    }
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN))
    if (is_routing_location(node->get_location_index()))
      out.on_wires.emplace(int32_t(node->get_location_index()), node);
  return out;
}

INV_RE_FOREST partition_forest(const NLX_RE_ROUTING& routing, NLX_ATOM_NETLIST* netlist,
                               const PARTITION_ROUTES& routes, const INV_RE_CONVERTER& conv, size_t* outside)
{
  boost::unordered_flat_set<int32_t> atoms;
  for (const NLX_ATOM_NODE* n : netlist->nodes(NLX_TRAVERSE_FLATTEN))
    if (!n->is_hierarchical()) atoms.insert(int32_t(n->get_id()));
  INV_RE_FOREST forest = build_invariant_forest(routing, routes.sources, conv);
  const size_t cut = prune_input_ports(forest, [&](const PLEK::IN_PORT& port) { return !atoms.contains(port.atom); });
  if (outside) *outside = cut;
  // A source record with nothing below it (its sinks lie outside, as a
  // partition export leaves it) routes nothing.
  for (int32_t root : forest.roots())
    if (forest.first_child(root) == -1) forest.remove_subtree(root);
  return forest;
}

bool relocate_partition_routing(ZHD_PARTITION* partition, int x, int y, int slot, bool force)
{
  const bool debug = cfg_is_on("plek_eco_debug_relocate", false);
  const bool live = slot == 0;
  PLEK_ECO_LUR* context = live ? PLEK_ECO_LUR::get_instance() : nullptr;
  LUR* lur = context ? &context->engine() : nullptr;
  ZHD_STATE* state = partition->get_state(slot);
  NLX_ATOM_NETLIST* netlist = state ? state->get_netlist() : nullptr;
  const DEV_DIE_INFO* die = current_die();
  if (!netlist || !die) {
    post_stamp_error(safe_format("Partition {} has no netlist in state {}", partition->get_name(), slot));
    return false;
  }
  const CORE_BOX box = placed_bbox_of_netlist(die, netlist);
  PLEK_DEBUG("translate_origin partition={} at {} to ({}, {})", partition->get_name(), box_text(box), x, y);
  // The live implementation of a partial-reconfiguration implementation
  // partition holds the wire LUTs at which the static routing ends: it stays
  // where they are (refused before anything moves).
  if (live && box.is_valid() && has_pr_wireluts(netlist) && is_pr_impl_partition(partition, netlist)) {
    const CORE_BOX allowed = pr_relocation_offset(partition, netlist, box);
    if (allowed.lx() != x || allowed.ly() != y) {
      post_stamp_error(safe_format("In Partial Reconfiguration Implementation revision, can only be relocated to X{} "
                                   "Y{}",
                                   allowed.lx(), allowed.ly()));
      return false;
    }
  }
  const std::optional<double> zipper = stamp_zipper_position();
  const RELOCATION_ORIGIN origin = compute_relocation_origin(zipper, int16_t(x), int16_t(y), box);
  PLEK_DEBUG("Translate placement: dst=({}, {}), origin={}, force={}", origin.x, origin.y, box_text(box), force);
  PLEK_DEBUG("Move dx,dy=({}, {}) partition={} state={} lur={}", origin.x - box.lx(), origin.y - box.ly(),
             partition->get_name(), slot, live);

  // The partition's share of the routing, taken before anything moves. A
  // stored state carries its own routing, which moves with it.
  NLX_RE_ROUTING* routing = live ? get_chip_routing() : state_routing(state);
  const ATTACHED_NETLIST attached(routing, netlist);
  const boost::unordered_flat_set<const NLX_ATOM_NODE*> members = members_of(netlist);
  const PARTITION_ROUTES owned = partition_routes(routing, netlist);
  const std::vector<NLX_ATOM_OTERM*>& sources = owned.sources;

  // The routing relative to the old origin, taken before the placement
  // moves (moving a node takes its routing away).
  MOJ_RE_GID_TO_RTL_MAPPER& mapper = MOJ_RE_GID_TO_RTL_MAPPER::get();
  if (!mapper.is_initialized()) mapper.initialize(true);
  const INV_RE_CONVERTER conv{die->get_route_info(), &mapper, &owned.on_wires, box.lx(), box.ly()};
  size_t outside_sinks = 0;
  const INV_RE_FOREST inv = routing ? partition_forest(*routing, netlist, owned, conv, &outside_sinks) : INV_RE_FOREST();

  const boost::unordered_flat_set<const NLX_ATOM_ITERM*> unrouted_before =
      routing ? unrouted_connections(*routing, members) : boost::unordered_flat_set<const NLX_ATOM_ITERM*>();
  const CORE_KINDS grid = collect_core_source_type(die->get_place_info());
  std::optional<REGISTER_MAP> registers = check_relocate_resources(grid, die, netlist, box, origin, lur, force, debug);
  if (!registers) return false;
  // A partial-reconfiguration implementation partition keeps its wire LUTs
  // where its live implementation has them.
  if (NLX_ATOM_NETLIST* live_netlist = partition->get_netlist();
      is_pr_impl_partition(partition, live_netlist) && !pr_wireluts_match(live_netlist, netlist)) {
    post_stamp_error("In Partial Reconfiguration Implementation revision, cannot have mis-matched Wire LUT positions "
                     "for the loaded database");
    return false;
  }
  if (!routing) return !context || legalize_if_unrouted(*context, members, unrouted_before);
  NLX_RE_ROUTING_MODIFIER mod(*routing, "eco_relocate_routing");
  // The routes entering the partition lead to its old places and their
  // drivers stay: they go, and the router connects those inputs again.
  for (NLX_ATOM_ITERM* i : owned.entering) mod.erase(i);
  if (sources.empty()) return !context || legalize_if_unrouted(*context, members, unrouted_before);

  const int16_t match_x = origin.direction < 0 ? int16_t(-origin.x) : origin.x;
  PLEK_DEBUG("Translate routing: dst=({}, {}), origin={}", match_x, origin.y, box_text(box));
  const ROUTE_MATCH_FOREST forest = match_invariant_forest(inv, die->get_route_info(), &mapper, match_x, origin.y);

  // The old trees lie at the old origin: they go, the matched ones come back.
  for (NLX_ATOM_OTERM* o : sources) mod.erase(o);
  // A translated route must not run over a wire that other routing uses (it
  // would short two nets): such a route is left to the router.
  boost::unordered_flat_set<int32_t> in_use;
  for (int32_t r : routing->unsplit_records())
    if (NLX_RE_ROUTING::is_routing_element_value(routing->raw_element(r))) in_use.insert(routing->raw_element(r));
  NLX_ATOM_NETLIST* atoms = routing->get_atom_netlist();
  boost::unordered_flat_map<NLX_ATOM_OTERM*, int32_t> source_records;
  boost::unordered_flat_map<int32_t, int32_t> register_gids;
  // The pieces that cross the partition's edge are left to the router.
  uint64_t translated = 0, routes = 0, not_translated = 0, cross = outside_sinks + owned.entering.size();
  std::vector<std::string> skipped_cross, skipped_unmatched, skipped_taken;
  std::vector<NLX_ATOM_ITERM*> translated_sinks;
  for (int32_t leaf = forest.leaf_begin(); leaf != -1; leaf = forest.leaf_next(leaf)) {
    ++routes;
    int32_t root = leaf;
    while (forest.parent(root) != -1) root = forest.parent(root);
    const auto* out = std::get_if<PLEK::OUT_PORT>(&forest[root]);
    NLX_ATOM_NODE* root_atom = out ? nlx_find_atom_below(atoms, NLX_ATOM_ID(out->atom)) : nullptr;
    NLX_ATOM_OTERM* root_oterm = root_atom ? root_atom->get_output_term(size_t(out->port_index)) : nullptr;
    NLX_ATOM_ITERM* iterm = nullptr;
    NLX_ATOM_OTERM* source = nullptr;
    if (const auto* in = std::get_if<PLEK::IN_PORT>(&forest[leaf])) {
      NLX_ATOM_NODE* a = nlx_find_atom_below(atoms, NLX_ATOM_ID(in->atom));
      iterm = a ? a->get_input_term(size_t(in->port_index)) : nullptr;
      source = iterm ? get_placed_source(iterm) : root_oterm;
      // A sink outside the partition stays where it is: its route is not
      // moved (the router connects it again).
      if (iterm && !members.contains(iterm->get_my_node())) {
        ++cross;
        skipped_cross.push_back(port_text(iterm));
        continue;
      }
      if (iterm && !source) {
        ++cross;
        skipped_cross.push_back(port_text(iterm));
        continue;
      }
    } else if (std::holds_alternative<PLEK::DEV_GLOBAL_ID>(forest[leaf])) {
      source = root_oterm;
    } else if (forest.parent(leaf) == -1) {
      continue;  // a source without routing below it
    } else {
      PLEK_INTERNAL_ERROR("is<IN_PORT>(leaf_node) || is<DEV_GLOBAL_ID>(leaf_node)");
    }
    if (!source) continue;
    bool matched = true;
    std::vector<int32_t> path;
    for (int32_t n = leaf; n != -1; n = forest.parent(n)) {
      if (const auto* g = std::get_if<PLEK::DEV_GLOBAL_ID>(&forest[n])) {
        if (g->gid == -1) matched = false;
        if (n != leaf) path.push_back(g->gid);
      } else if (const auto* r = std::get_if<PLEK::ROUTE_REGISTER>(&forest[n])) {
        if (r->gid == -1) matched = false;
        path.push_back(r->gid);
      }
    }
    const bool taken = std::any_of(path.begin(), path.end(), [&](int32_t g) { return in_use.contains(g); }) ||
                       (std::holds_alternative<PLEK::DEV_GLOBAL_ID>(forest[leaf]) &&
                        in_use.contains(std::get<PLEK::DEV_GLOBAL_ID>(forest[leaf]).gid));
    if (!matched || taken) {
      if (!iterm || !iterm->is_global()) ++not_translated;
      (matched ? skipped_taken : skipped_unmatched).push_back(port_text(iterm));
      continue;
    }
    ++translated;
    for (int32_t n = forest.parent(leaf); n != -1; n = forest.parent(n))
      if (const auto* r = std::get_if<PLEK::ROUTE_REGISTER>(&forest[n])) register_gids.emplace(r->atom, r->gid);
    std::reverse(path.begin(), path.end());
    if (const auto* g = std::get_if<PLEK::DEV_GLOBAL_ID>(&forest[leaf])) path.push_back(g->gid);
    auto [it, fresh] = source_records.emplace(source, -1);
    if (fresh) it->second = mod.insert_source(source);
    const int32_t src = it->second;
    const int32_t sink = iterm ? mod.insert_sink(src, iterm, false) : mod.insert_virtual_sink(src);
    if (iterm) translated_sinks.push_back(iterm);
    int32_t current = src;
    for (int32_t gid : path) {
      int32_t found = -1;
      for (int32_t c = routing->get_first_child(current); c != -1; c = routing->get_next_sibling(c))
        if (NLX_RE_ROUTING::is_routing_element_value(routing->raw_element(c)) && routing->raw_element(c) == gid) {
          found = c;
          break;
        }
      if (found != -1) {
        mod.move_tree_under(found, sink);
        current = found;
      } else {
        current = mod.insert_wire_as_parent(sink, uint32_t(gid));
      }
    }
  }
  for (const auto& [atom_id, gid] : register_gids) {
    NLX_ATOM_NODE* reg = nlx_find_atom_below(netlist, NLX_ATOM_ID(atom_id));
    if (!reg) continue;
    if (lur)
      lur->set_location(reg, uint32_t(gid));
    else
      set_node_location_gid(reg, uint32_t(gid));
  }
  auto percent = [](uint64_t a, uint64_t b) { return b ? double(a) * 100.0 / double(b) : 0.0; };
  eval_post_message("info", safe_format("Route translation statistics for '{}':", partition->get_name()));
  eval_post_message("info", safe_format("\tRoutes translated: {}/{} ({:.2f}%)", translated, routes,
                                        percent(translated, routes)));
  eval_post_message("info", safe_format("\tRavel-Registers assigned to translated routing: {}", register_gids.size()));
  eval_post_message("info", safe_format("\tCross-Partition routes: {}", cross));
  eval_post_message("info", safe_format("\tRoutes not translated: {}/{} ({:.2f}%)", not_translated, routes,
                                        percent(not_translated, routes)));
  if (cfg_is_on("plek_stamp_routing_debug", false)) {
    for (const std::string& t : skipped_cross) PLEK_DEBUG("Skip relocate routing for cross partition iterm {}", t);
    for (const std::string& t : skipped_unmatched)
      PLEK_DEBUG("Skip relocate routing due to non-matching resources for iterm {}", t);
    for (const std::string& t : skipped_taken)
      PLEK_DEBUG("Skip relocate routing due to resources in use by other routing for iterm {}", t);
  }
  if (not_translated > 0 && cfg_is_on("plek_stamp_fail_on_route_mismatch", false)) {
    post_stamp_error(safe_format("Routing translation no match: {}/{} routes", not_translated, routes));
    return false;
  }
  // In the live design the connections that moving the placement left
  // without routing (those entering the partition, those that cross its
  // boundary and the routes that found no match) are routed again at once,
  // so that the design stays complete; a failure undoes the relocation.
  // The translated routes stay as they are: legalization routes only the rest.
  if (lur)
    for (NLX_ATOM_ITERM* i : translated_sinks) lur->keep_routing(i);
  if (context && !legalize_if_unrouted(*context, members, unrouted_before)) return false;
  return true;
}

std::pair<std::string, bool> relocation_options(const std::string& word)
{
  std::string state = "smart";
  bool force = false;
  size_t start = 0;
  for (;;) {
    const size_t comma = word.find(',', start);
    const std::string item = word.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item == "force")
      force = true;
    else
      state = item.empty() ? "smart" : item;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return {state, force};
}

bool partition_relocate_origin(Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string name = args.get_one_arg_pos_option(PLEK_ARG_arg1);
  const std::string xs = args.get_one_arg_pos_option(PLEK_ARG_arg2);
  const std::string ys = args.get_one_arg_pos_option(PLEK_ARG_arg3);
  const auto [state, force] = relocation_options(args.get_one_arg_pos_option(PLEK_ARG_arg4));
  std::optional<int32_t> x, y;
  try {
    x = std::stoi(xs);
    y = std::stoi(ys);
  } catch (const std::exception&) {
    x.reset();
  }
  if (!x || !y || *x < INT16_MIN || *x > INT16_MAX || *y < INT16_MIN || *y > INT16_MAX) {
    post_stamp_error(safe_format("Invalid origin: ({},{})", xs, ys));
    return false;
  }
  const auto [slot, partition] = find_partition_and_state(name, state);
  if (!partition || !partition->has_state(slot)) {
    post_stamp_error(safe_format("Failed to find partition {}", name));
    return false;
  }
  return relocate_partition_routing(partition, *x, *y, slot, force);
}
