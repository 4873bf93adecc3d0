// Placement: locations, site searches, the legality check and the placer.
#include <algorithm>
#include <fmt/format.h>

#include "dev/dev.h"
#include "lur_impl.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_device.h"
#include "place/place_check.h"

namespace {

// Sets atom locations, searches tiles for sites, judges single locations and runs the placer. Both
// site searches share one scan, which asks the legality step about each free site it reaches;
// set_location tests only device fit, occupancy and the use of a wire by other connections. Both
// placing calls end in run_placer, which hands the atoms over in id order and checks afterwards
// that they are all placed. Refusals leave their text in the engine's error, where a message names
// an atom by its path, or by its id when the path is empty.
std::string label(const NLX_ATOM_NODE* n)
{
  std::string path = n->get_string_hpath();
  return path.empty() ? fmt::format("atom {}", n->get_id()) : fmt::format("'{}'", path);
}

bool is_lab_site_class(int cls) { return cls == DEV_SITE_LUT || cls == DEV_SITE_LUTRAM || cls == DEV_SITE_REGISTER; }

// The one location a carry-chain cell may take on its own: its chain
// position, as the chain's placed cells fix it (the head where it is, or
// where the first placed cell puts it). None while no cell is placed: then
// the cell moves only with its chain.
DEV_GID own_chain_position(const DEV_DIE_INFO* die, NLX_ATOM_NODE* node)
{
  const std::vector<NLX_ATOM_NODE*> chain = CUT_LCELL_UTIL::get_atoms_in_chain(node);
  const auto at = std::find(chain.begin(), chain.end(), node);
  const DEV_GID head = place_chain_head_location(die, chain);
  if (at == chain.end() || head == DEV_ILLEGAL_GLOBAL_ID) return DEV_ILLEGAL_GLOBAL_ID;
  // The offset counts from the head: the third cell of a chain has index 2.
  return place_chain_location(die, head, size_t(at - chain.begin()));
}

}  // namespace

// Every test comes before the rip-up, so a refused call leaves the routing and the location alone.
// Unplacing skips the device tests and therefore works without a device.
bool LUR::set_location(NLX_ATOM_NODE* node, uint32_t gid)
{
  if (!m->check_node(node, "set_location")) return false;
  if (gid != NLX_LOCATION_UNPLACED) {
    if (!m->device || !m->die) return m->fail("set_location: the design has no device");
    std::string why = nlx_check_location(m->device, m->die, node, gid);
    if (!why.empty()) return m->fail(fmt::format("set_location: {}", why));
    // The node itself may already be there: setting the same location again is accepted.
    if (NLX_ATOM_NODE* other = get_atom_at(gid); other && other != node)
      return m->fail(fmt::format("set_location: {} is occupied by {}", m->die->location_name(gid), label(other)));
    if (dev_gid_is_route(gid) && m->routing_uses_beyond_node(gid, node))
      return m->fail(fmt::format("set_location: {} carries the routing of another connection",
                                 m->die->get_route_info()->get_name(gid)));
  }
  // The node's connections are routed again by the next implement, also
  // when it goes back where it was.
  m->rip_up_node_routing(node);
  node->set_location(gid == NLX_LOCATION_UNPLACED ? 0 : lur_location_element(m->die, gid), gid);
  return true;
}


// Whether records other than those that moving `node` rips up use the wire:
// its output's tree, and the branch of each of its inputs up to the first
// record that other sinks share.
bool LUR::IMPL::routing_uses_beyond_node(uint32_t gid, NLX_ATOM_NODE* node)
{
  // Must come before the counts are read.
  element_use_enable();
  const uint32_t wire = dev_node_from_gid(gid);
  // A wire beyond the end of the counts is treated as unused.
  if (wire >= element_use.count.size() || element_use.count[wire] == 0) return false;
  const NLX_RE_ROUTING& rt = design.routing();
  size_t own = 0;
  for (NLX_ATOM_OTERM* o : node->oterms()) {
    const int32_t root = rt.raw_source_record(o);
    if (!rt.is_used_record(root)) continue;
    for (int32_t r : rt.preorder_subtree(root))
      if (rt.is_routing_element(r) && rt.element_gid(r) == gid) ++own;
  }
  // Walks from each sink towards the source. With source, A, B, C, sink in a row and a second
  // branch leaving A, the records C and B are counted and the walk stops at A.
  for (NLX_ATOM_ITERM* i : node->iterms())
    for (int32_t r : rt.raw_sink_records(i))
      for (int32_t x = rt.raw_parent(r); x >= 0 && rt.is_routing_element(x); x = rt.raw_parent(x)) {
        if (rt.children(x).size() > 1) break;  // stays: other sinks hang below it
        if (rt.element_gid(x) == gid) ++own;
      }
  // With 3 records on the wire and 2 of them the node's own, one belongs to another connection and
  // the wire is refused; with 2 and 2 it becomes free by the move.
  return element_use.count[wire] > own;
}

// Compatible sites of a tile (sub-locations that take the node), each with
// its cost: 0 when free and accepted by the legality step, the sentinel
// otherwise.
static LUR_FIND_LOC_RESULT scan_tile(LUR& engine, LUR::IMPL& m, NLX_ATOM_NODE* node, std::pair<uint32_t, uint32_t> xy,
                                     bool all, std::vector<LUR_FOUND_GID>* out)
{
  LUR_FIND_LOC_RESULT res;
  // Early refusals that set only the implement status keep this one.
  res.status = LUR_FIND_LOC_ILLEGAL_OPERATION;
  // Otherwise the text of an earlier search could end up in this one's message.
  m.site_refusal.clear();
  if (!m.check_node(node, "find_location_at_xy")) {
    res.implement_status = LUR_IMPLEMENT_ILLEGAL_LOCATION;
    return res;
  }
  if (!m.die) {
    m.fail("find_location_at_xy: the design has no device");
    res.implement_status = LUR_IMPLEMENT_ILLEGAL_LOCATION;
    return res;
  }
  const int cls = nlx_node_site_class(node);
  // Registers in the routing sit on wires, so a tile has no site for them.
  if (cls < 0 || node->is_volu_register()) {
    m.fail(fmt::format("find_location_at_xy: {} is not placed on sites of a tile", label(node)));
    res.status = LUR_FIND_LOC_UNSUPPORTED_NODE;
    return res;
  }
  const RGV_PLACE_INFO* pi = m.die->get_place_info();
  const int x = int(xy.first), y = int(xy.second);
  // The raw values are tested as well because the casts above could turn them negative: 4294967295
  // becomes -1.
  if (xy.first > 0x7FFFFFFFu || xy.second > 0x7FFFFFFFu || !pi->is_inside(x, y)) {
    m.fail(fmt::format("find_location_at_xy: ({}, {}) is outside the device", xy.first, xy.second));
    res.implement_status = LUR_IMPLEMENT_ILLEGAL_LOCATION;
    return res;
  }
  // A carry-chain cell has dedicated wiring to its neighbours: only its own
  // chain position is a site for it.
  DEV_GID only = DEV_ILLEGAL_GLOBAL_ID;
  if (node->is_lcell_comb() && CUT_LCELL_UTIL::is_atom_part_of_chain(node)) {
    only = own_chain_position(m.die, node);
    // A chain without a position yet and a position in another tile are refused alike.
    const RGV_PLACE_BLOCK* b = only == DEV_ILLEGAL_GLOBAL_ID ? nullptr : pi->get_place_block(only);
    if (!b || b->get_x() != x || b->get_y() != y) {
      m.fail(fmt::format("find_location_at_xy: {} is a carry-chain cell and moves only with its chain; ({}, {}) does "
                         "not hold its chain position",
                         label(node), x, y));
      res.status = LUR_FIND_LOC_DEDICATED_WIRING;
      return res;
    }
  }
  // Tested before the LAB test, so a node aimed outside its constraint at a tile without a LAB
  // reports the constraint conflict.
  if (!m.design.location_constraints().allows(node->get_id(), x, y)) {
    m.fail(fmt::format("find_location_at_xy: {} is constrained to {}; ({}, {}) lies outside", label(node),
                       m.design.location_constraints().allowed_text(node->get_id()), x, y));
    res.status = LUR_FIND_LOC_CONSTRAINT_CONFLICT;
    return res;
  }
  bool has_lab = false;
  for (const RGV_PLACE_BLOCK* b : pi->get_place_blocks(x, y))
    if (b->get_element_enum() == DEV_ELEMENT_LAB) has_lab = true;
  if (is_lab_site_class(cls) && !has_lab) {
    m.fail(fmt::format("find_location_at_xy: ({}, {}) holds no LAB", x, y));
    res.status = LUR_FIND_LOC_NON_LAB_LOCATION;
    return res;
  }
  bool compatible = false, free = false;
  LUR_FIND_LOC_RESULT refusal;
  bool refused = false;
  auto [first, end] = pi->get_tile_id_range(x, y);
  int rank = 0;
  for (DEV_GID g = first; g < end; ++g) {
    const RGV_PLACE_BLOCK* b = pi->get_place_block(g);
    // For a chain cell, `only` leaves at most one location of the tile.
    if (!b || b->is_top_level() || (only != DEV_ILLEGAL_GLOBAL_ID && g != only)) continue;
    if (!nlx_location_fits(m.device, m.die, node, g)) continue;
    compatible = true;
    NLX_ATOM_NODE* at = engine.get_atom_at(g);
    // The rank counts compatible sites in gid order, taken ones included: if only the third and
    // sixth locations fit, they get ranks 0 and 1.
    LUR_FOUND_GID site{g, LUR_SITE_COST_SENTINEL, rank++};
    // The node's present site counts as free, so a search may answer with the place it already
    // has.
    if (!at || at == node) {
      free = true;
      // Emptied so that the text copied below can come only from this site's check.
      m.error.clear();
      LUR_FIND_LOC_RESULT verdict = m.legality->check_site(engine, node, g);
      if (verdict.status == LUR_FIND_LOC_SUCCESS) {
        site.cost = 0;
        // The single search ends at the lowest accepted gid; the full search goes on and judges
        // the remaining free sites too.
        if (!all) {
          res.gid = g;
          res.status = LUR_FIND_LOC_SUCCESS;
          return res;
        }
      } else if (!refused) {
        // Only the first refusal is kept; it supplies both the final status and the message.
        refused = true;
        refusal = verdict;
        m.site_refusal = m.error;
      }
    }
    // Taken and refused sites are listed as well, with the sentinel cost, so readers of the list
    // must ask usable().
    if (out) out->push_back(site);
  }
  // Only the full search gets here with a usable site, since the single search has already
  // returned.
  if (out && std::any_of(out->begin(), out->end(), [](const LUR_FOUND_GID& s) { return s.usable(); })) {
    res.status = LUR_FIND_LOC_SUCCESS;
    for (const auto& s : *out)
      if (s.usable()) {
        res.gid = s.gid;
        break;
      }
    return res;
  }
  // The failures are told apart in order: nothing fits, nothing is free, everything free was
  // refused. Past the first two tests at least one site was refused, so `refusal` is filled.
  if (!compatible) {
    m.fail(fmt::format("find_location_at_xy: ({}, {}) has no site for {}", x, y, label(node)));
    res.status = is_lab_site_class(cls) ? LUR_FIND_LOC_NON_LAB_LOCATION : LUR_FIND_LOC_NO_EMPTY_LOCATION;
    return res;
  }
  if (!free) {
    m.fail(fmt::format("find_location_at_xy: every site of ({}, {}) for {} is taken", x, y, label(node)));
    res.status = LUR_FIND_LOC_NO_EMPTY_LOCATION;
    return res;
  }
  // The legality step may refuse without a text, as LUR_LAB_LEGALITY does for a clock region; the
  // message then ends after the node's name.
  m.fail(fmt::format("find_location_at_xy: the legality check refused every free site of ({}, {}) for {}{}{}", x, y,
                     label(node), m.site_refusal.empty() ? "" : ", the first: ", m.site_refusal));
  res.status = refusal.status;
  res.implement_status = refusal.implement_status;
  res.gid = 0xFFFFFFFFu;
  return res;
}

LUR_FIND_LOC_RESULT LUR::find_location_at_xy(NLX_ATOM_NODE* node, std::pair<uint32_t, uint32_t> xy, int)
{
  return scan_tile(*this, *m, node, xy, false, nullptr);
}

// The list can hold sites even when the status is a failure, but it stays empty when the scan
// refuses before looking at sites.
LUR_FIND_ALL_RESULT LUR::find_all_locations_at_xy(NLX_ATOM_NODE* node, std::pair<uint32_t, uint32_t> xy)
{
  LUR_FIND_ALL_RESULT out;
  LUR_FIND_LOC_RESULT r = scan_tile(*this, *m, node, xy, true, &out.sites);
  out.status = r.status;
  out.implement_status = r.implement_status;
  return out;
}

uint8_t LUR::check_placement_legality(uint32_t gid, int mode, bool commit)
{
  if (mode < 0 || mode > 3) {
    m->fail(fmt::format("check_placement_legality: mode {} is not 0..3", mode));
    return LUR_IMPLEMENT_ILLEGAL_LOCATION;
  }
  if (!m->die || (dev_gid_is_place(gid) && !m->die->get_place_info()->is_valid_placement_id(gid)) ||
      (dev_gid_is_route(gid) && !m->die->get_route_info()->is_valid_route_gid(gid)) || gid == NLX_LOCATION_UNPLACED) {
    m->fail(fmt::format("check_placement_legality: {} is not a location of the device", gid));
    return LUR_IMPLEMENT_ILLEGAL_LOCATION;
  }
  // The LAB check sets this only when a LAB rule breaks, so a rule left from an earlier check
  // would otherwise seem to belong to this one.
  m->failed_rule.clear();
  LUR_STEP_OUTCOME o = m->legality->check_location(*this, gid, mode, commit);
  if (!o.ok()) m->error = o.message;
  return o.status;
}

namespace {

LUR_RESULT run_placer(LUR& engine, LUR::IMPL& m, std::vector<NLX_ATOM_NODE*> nodes)
{
  LUR_RESULT res;
  // Sorting makes the placer's input independent of the order in which the atoms were gathered.
  std::sort(nodes.begin(), nodes.end(), [](auto* a, auto* b) { return a->get_id() < b->get_id(); });
  if (nodes.empty()) return res;
  LUR_IMPLEMENT_ARGS args;
  args.do_placement = true;
  LUR_STEP_OUTCOME o = engine.placer().place(engine, nodes, args);
  // Taken before the status is looked at, because a failing placer may already have placed some of
  // the nodes.
  res.placement_changed = std::any_of(nodes.begin(), nodes.end(), [](auto* n) { return n->is_placed(); });
  if (!o.ok()) {
    res.status = res.second_status = o.status;
    res.message = o.message;
    m.error = o.message;
    return res;
  }
  // A placer's success is not taken at its word: the first node in id order without a location
  // turns it into a failure.
  for (NLX_ATOM_NODE* n : nodes)
    if (!n->is_placed()) {
      res.status = res.second_status = LUR_IMPLEMENT_INCOMPLETE_PLACEMENT;
      res.message = fmt::format("the placer '{}' left {} unplaced", engine.placer().name(), label(n));
      m.error = res.message;
      return res;
    }
  return res;
}

}  // namespace

LUR_RESULT LUR::place_all(void*)
{
  std::vector<NLX_ATOM_NODE*> nodes(m->unplaced.begin(), m->unplaced.end());
  return run_placer(*this, *m, std::move(nodes));
}

// The whole list is checked before the placer runs, so one bad id means that nothing is placed.
LUR_RESULT LUR::place_nodes(const std::vector<uint32_t>& atom_ids, void*)
{
  std::vector<NLX_ATOM_NODE*> nodes;
  for (uint32_t id : atom_ids) {
    NLX_ATOM_NODE* n = m->find_atom(id);
    if (!n || !m->in_design(n) || nlx_node_site_class(n) < 0) {
      LUR_RESULT res;
      res.status = res.second_status = LUR_IMPLEMENT_ILLEGAL_LOCATION;
      res.message = fmt::format("place_nodes: atom {} is not a placeable atom of the design", id);
      m->error = res.message;
      return res;
    }
    // Placed atoms and repeated ids are dropped: for 7, 7, 3 with atom 3 already placed, the
    // placer gets only 7. If nothing remains, run_placer returns without calling the placer.
    if (!n->is_placed() && std::find(nodes.begin(), nodes.end(), n) == nodes.end()) nodes.push_back(n);
  }
  return run_placer(*this, *m, std::move(nodes));
}
