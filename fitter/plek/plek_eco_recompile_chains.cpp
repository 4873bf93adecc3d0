// The carry-chain step of the recompile placer: chains that hold an unplaced
// cell are taken out whole and placed again, longest first, in consecutive
// chain positions starting at sub-location 0 or 30 of an empty LAB and going
// on down its column, each cell's feedback register beside it.
#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "dev/dev.h"
#include "dev/dev_device.h"
#include "dev/dev_enums.h"
#include "dev/rgv_place.h"
#include "gen/gen.h"
#include "legality/gote_volu_manager.h"
#include "lur/lur.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_lur.h"
#include "plek_eco_recompile.h"
#include "plek_place_node.h"
#include "plek_utils.h"

// Takes two routes to the placement: occupancy and legality are read from the engine, while every
// move goes through set_location, where DEV_ILLEGAL_GLOBAL_ID means unplace. The two must
// therefore describe the same placement. m_mode is handed to the engine's legality check, 2 when
// the clock check is forced and 3 otherwise. Without place information m_place stays null, and
// place() returns an empty result before anything uses it.
RR_CHAIN_PLACER::RR_CHAIN_PLACER(LUR& engine, SET_LOCATION set_location, bool force_clock_check)
    : m_engine(engine), m_set_location(std::move(set_location)), m_mode(force_clock_check ? 2 : 3)
{
  m_die = engine.die();
  m_place = m_die ? m_die->get_place_info() : nullptr;
  if (m_place) {
    m_width = m_place->get_width();
    m_height = m_place->get_height();
  }
}

// Searches from unplaced cells, so a chain that is fully placed is left alone, while one unplaced
// cell brings in the whole chain, placed cells included.
std::vector<RR_CHAIN> RR_CHAIN_PLACER::collect_chains(NLX_ATOM_NETLIST& netlist)
{
  std::vector<RR_CHAIN> out;
  std::unordered_set<const NLX_ATOM_NODE*> taken;
  for (NLX_ATOM_NODE* n : netlist.nodes(NLX_TRAVERSE_LOCAL)) {
    if (n->is_hierarchical() || n->is_placed() || taken.count(n) || !CUT_LCELL_UTIL::is_atom_part_of_chain(n)) continue;
    RR_CHAIN chain = CUT_LCELL_UTIL::get_atoms_in_chain(n);
    PLEK_ASSERT(!chain.empty());
    // Marking every member keeps a chain from being collected again: one of 20 cells with 3
    // unplaced ones is listed once, not three times.
    taken.insert(chain.begin(), chain.end());
    out.push_back(std::move(chain));
  }
  // Long chains need the longest free run down a column, so they choose before shorter ones break
  // the columns up. The order among chains of equal length is not fixed.
  std::sort(out.begin(), out.end(), [](const RR_CHAIN& a, const RR_CHAIN& b) { return a.size() > b.size(); });
  return out;
}

// Finds a flip-flop fed by the cell's sum output whose own output returns to the same cell, as in
// a counter bit. The first match is returned, and null if there is none or the cell has no sum
// output.
NLX_ATOM_NODE* RR_CHAIN_PLACER::chain_feedback_register(const NLX_ATOM_NODE* cell)
{
  const NLX_ATOM_OTERM* sum = cell->get_output_term_by_type(NLX_OPORT::SUMOUT, 0);
  if (!sum) return nullptr;
  for (NLX_ATOM_ITERM* t : sum->fanout(NLX_TRAVERSE_FLATTEN)) {
    NLX_ATOM_NODE* reg = t->get_my_node();
    if (!reg->is_ff()) continue;
    for (const NLX_ATOM_OTERM* q : reg->oterms())
      for (const NLX_ATOM_ITERM* back : q->cfanout(NLX_TRAVERSE_FLATTEN))
        if (back->get_my_node() == cell) return reg;
  }
  return nullptr;
}

bool RR_CHAIN_PLACER::place_at_gid(NLX_ATOM_NODE* node, uint32_t gid)
{
  // Any atom already at the target refuses the move. The illegal id skips this test because it
  // names no location to be occupied.
  if (gid != DEV_ILLEGAL_GLOBAL_ID && !m_engine.get_atoms_at(gid).empty()) return false;
  return m_set_location(node, gid);
}

// Also cleans up after a partial attempt: the is_placed tests skip cells and registers that were
// never reached. Registers are found by connectivity, so this works whether or not their cell is
// still placed.
void RR_CHAIN_PLACER::unplace_chain(const RR_CHAIN& chain)
{
  for (NLX_ATOM_NODE* cell : chain) {
    if (cell->is_placed()) m_set_location(cell, DEV_ILLEGAL_GLOBAL_ID);
    if (NLX_ATOM_NODE* reg = chain_feedback_register(cell); reg && reg->is_placed())
      m_set_location(reg, DEV_ILLEGAL_GLOBAL_ID);
  }
}

void RR_CHAIN_PLACER::unplace_chains(const std::vector<RR_CHAIN>& chains)
{
  for (const RR_CHAIN& c : chains) unplace_chain(c);
}

// Prepares m_regions for is_chain_location. The result covers all the given chains together, not
// each one separately, so one list of locations can serve them all.
void RR_CHAIN_PLACER::set_regions_of(const std::vector<RR_CHAIN>& chains)
{
  m_regions.clear();
  const GOTE_VOLU_MANAGER* manager = m_engine.get_volu_legality().get_volu_manager();
  if (!manager) return;
  // The global sources of every cell and feedback register, each once.
  std::vector<const NLX_ATOM_OTERM*> sources;
  auto collect = [&](const NLX_ATOM_NODE* n) {
    for (const NLX_ATOM_ITERM* t : n->iterms())
      if (t->is_global())
        if (const NLX_ATOM_OTERM* s = t->get_source(NLX_TRAVERSE_FLATTEN);
            s && std::find(sources.begin(), sources.end(), s) == sources.end())
          sources.push_back(s);
  };
  for (const RR_CHAIN& chain : chains)
    for (const NLX_ATOM_NODE* cell : chain) {
      collect(cell);
      if (const NLX_ATOM_NODE* reg = chain_feedback_register(cell)) collect(reg);
    }
  // The intersection of their routed clock regions (a source without a
  // routed tree constrains nothing).
  bool first = true;
  for (const NLX_ATOM_OTERM* s : sources) {
    const std::vector<DEV_BOX> boxes = manager->get_routed_clock_region(s);
    if (boxes.empty()) continue;
    // The first routed source is copied, not intersected, because intersecting with the initially
    // empty list would leave nothing.
    if (first) {
      m_regions = boxes;
      first = false;
      continue;
    }
    std::vector<DEV_BOX> both;
    for (const DEV_BOX& a : m_regions)
      for (const DEV_BOX& b : boxes) {
        // The overlap runs from the larger low edge to the smaller high edge. Boxes spanning x 0
        // to 10 and x 5 to 20 share x 5 to 10; spans 0 to 4 and 6 to 9 would give 6 to 4, an
        // inverted box for is_valid to reject.
        const DEV_BOX c(std::max(a.lx(), b.lx()), std::max(a.ly(), b.ly()), std::min(a.hx(), b.hx()),
                        std::min(a.hy(), b.hy()));
        if (c.is_valid()) both.push_back(c);
      }
    m_regions = std::move(both);
  }
}

// Walks all sub-locations, not just those chain cells use, so any other atom in the LAB is seen
// too. Positions without a location id are skipped.
std::vector<NLX_ATOM_NODE*> RR_CHAIN_PLACER::atoms_in_lab(int x, int y) const
{
  std::vector<NLX_ATOM_NODE*> out;
  for (int z = 0; z < DEV_LAB::ALL_SUBLOCS; ++z)
    if (const DEV_GID gid = m_place->get_location_id(0, x, y, z); gid != DEV_ILLEGAL_GLOBAL_ID)
      for (NLX_ATOM_NODE* a : m_engine.get_atoms_at(gid)) out.push_back(a);
  return out;
}

// Judges only the LAB where a chain would start. Whether the LABs further down the column have
// room is found out in place_chain_at_xyn, cell by cell.
bool RR_CHAIN_PLACER::is_chain_location(int x, int y) const
{
  if (x < 0 || x >= m_width || y < 0 || y >= m_height) return false;
  if (!rr_is_lab_location(m_place, x, y) || !atoms_in_lab(x, y).empty()) return false;
  // An empty list sets no clock limit, as when there is no manager or no source has a routed
  // region.
  if (m_regions.empty()) return true;
  return std::any_of(m_regions.begin(), m_regions.end(),
                     [&](const DEV_BOX& b) { return b.lx() <= x && x <= b.hx() && b.ly() <= y && y <= b.hy(); });
}

// Lists the possible starting LABs, those nearest to the connected placed logic first. The chains
// must be unplaced beforehand; otherwise their own old positions would count as targets and pull
// them back.
std::vector<std::pair<int, int>> RR_CHAIN_PLACER::chain_locations(const std::vector<RR_CHAIN>& chains) const
{
  // The placed logic the chains connect to.
  std::vector<std::pair<int, int>> targets;
  auto add = [&](const NLX_ATOM_NODE* n) {
    DEV_LOCATION loc;
    // A node is added once for every connection that reaches it, so logic with three connections
    // to the chains weighs three times as much.
    if (n->is_placed() && m_die->get_location(n->get_location_index(), &loc) && loc.x >= 0)
      targets.emplace_back(loc.x, loc.y);
  };
  for (const RR_CHAIN& chain : chains)
    for (const NLX_ATOM_NODE* cell : chain) {
      for (const NLX_ATOM_ITERM* t : cell->iterms())
        if (const NLX_ATOM_OTERM* s = t->get_source(NLX_TRAVERSE_FLATTEN)) add(s->get_my_node());
      for (const NLX_ATOM_OTERM* o : cell->oterms())
        for (const NLX_ATOM_ITERM* sink : o->cfanout(NLX_TRAVERSE_FLATTEN)) add(sink->get_my_node());
    }
  // With nothing placed to aim at, the middle of the device serves as the only target.
  if (targets.empty()) targets.emplace_back(m_width / 2, m_height / 2);
  std::vector<std::pair<int64_t, std::pair<int, int>>> scored;
  for (int x = 0; x < m_width; ++x)
    for (int y = 0; y < m_height; ++y) {
      if (!is_chain_location(x, y)) continue;
      int64_t score = 0;
      // The score is the sum of the horizontal and vertical distances to all targets. With targets
      // (4, 5) and (10, 5), location (6, 7) scores 2 + 2 + 4 + 2 = 10.
      for (const auto& [tx, ty] : targets) score += std::abs(x - tx) + std::abs(y - ty);
      scored.push_back({score, {x, y}});
    }
  // A stable sort keeps equal scores in scan order, by x and then y, so the same input gives the
  // same list.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<int, int>> out;
  out.reserve(scored.size());
  for (const auto& s : scored) out.push_back(s.second);
  return out;
}

bool RR_CHAIN_PLACER::place_chain_at_candidates(const RR_CHAIN& chain,
                                                const std::vector<std::pair<int, int>>& locations)
{
  for (const auto& [x, y] : locations)
    for (int start : {0, DEV_LAB::SUBLOCS / 2}) {
      if (place_chain_at_xyn(chain, x, y, start)) return true;
      // A failed attempt leaves the cells it had reached in place, and they would block the next
      // one. It also means that a chain that fits nowhere ends up wholly unplaced.
      unplace_chain(chain);
    }
  return false;
}

// Works in three passes: the cells, then their feedback registers, then the legality of the LABs
// used. A false return can leave the chain partly placed, and the caller has to unplace it.
bool RR_CHAIN_PLACER::place_chain_at_xyn(const RR_CHAIN& chain, int x, int y, int start)
{
  auto gid_at = [&](int cx, int cy, int z) { return uint32_t(m_place->get_location_id(0, cx, cy, z)); };
  uint32_t gid = gid_at(x, y, start);
  PLEK_ASSERT(gid != DEV_ILLEGAL_GLOBAL_ID);
  PLEK_DEBUG("place_chain_at_xyn head={} csize={} gid={} loc={},{},{}", chain.front()->get_id(), chain.size(), gid, x,
             y, start);
  int cx = x, cy = y, z = start;
  for (size_t i = 0; i < chain.size(); ++i) {
    NLX_ATOM_NODE* cell = chain[i];
    if (i > 0) {
      // Chain cells sit three sub-locations apart. From 30 the first LAB takes ten cells, at 30,
      // 33 and so on to 57; the next step reaches 60 and moves to sub-location 0 of the LAB below.
      // A chain of 25 cells then puts its other 15 there, ending at 42.
      z += 3;
      if (z >= DEV_LAB::SUBLOCS) {
        cy -= 1;
        z = 0;
      }
      // Row m_height - 1 is refused as well as rows below 0, so a chain of two or more cells
      // cannot start in the top row.
      gid = cy < 0 || cy >= m_height - 1 ? DEV_ILLEGAL_GLOBAL_ID : gid_at(cx, cy, z);
      if (gid == DEV_ILLEGAL_GLOBAL_ID) {
        PLEK_DEBUG("Chain placement failed - extends over edge of chip! {} idx {}", cell->get_id(), i);
        return false;
      }
    }
    // A partition's logic stays among its own: no LAB with another's logic.
    if ((i == 0 || z == 0) && !rr_location_serves_partition(cell, atoms_in_lab(cx, cy))) {
      PLEK_DEBUG("Chain placement failed - LAB X{}Y{} holds logic of another partition! {} idx {}", cx, cy,
                 cell->get_id(), i);
      return false;
    }
    // Fails when the position is occupied or when the location callback refuses the move.
    if (!place_at_gid(cell, gid)) {
      PLEK_DEBUG("Chain placement failed - extends over other pre-placed nodes! {} idx {}", cell->get_id(), i);
      return false;
    }
    PLEK_DEBUG("Placing chain-node {} idx {} to X{}Y{}N{} {}", cell->get_id(), i, cx, cy, z, node_short_name(cell));
  }
  // Each cell's feedback register beside it.
  for (NLX_ATOM_NODE* cell : chain) {
    NLX_ATOM_NODE* reg = chain_feedback_register(cell);
    if (!reg) continue;
    PLEK_ASSERT(cell->get_location_index() != DEV_ILLEGAL_GLOBAL_ID);
    DEV_LOCATION loc;
    m_die->get_location(cell->get_location_index(), &loc);
    // The register takes the next sub-location, for example 7 for a cell at 6. The spacing of
    // three keeps it clear of the next chain cell at 9.
    const uint32_t beside = gid_at(loc.x, loc.y, loc.n + 1);
    PLEK_ASSERT(beside != DEV_ILLEGAL_GLOBAL_ID);
    if (!place_at_gid(reg, beside)) return false;
  }
  // The engine's legality of every LAB the chain takes.
  std::pair<int, int> last{-1, -1};
  for (NLX_ATOM_NODE* cell : chain) {
    const uint32_t at = cell->get_location_index();
    PLEK_ASSERT(at != DEV_ILLEGAL_GLOBAL_ID);
    DEV_LOCATION loc;
    m_die->get_location(at, &loc);
    // Cells of one LAB follow each other in the chain, so comparing with the previous LAB is
    // enough to check each one once. The check waits until cells and registers are all in, so that
    // it sees the finished LAB.
    if (std::pair<int, int>{loc.x, loc.y} == last) continue;
    last = {loc.x, loc.y};
    if (m_engine.check_placement_legality(at, m_mode, false) != LUR_IMPLEMENT_SUCCESS) {
      PLEK_DEBUG("Chain placement failed - illegal LAB containing chain node {}", cell->get_id());
      return false;
    }
  }
  return true;
}

// Handles one netlist at a time, and a later netlist sees the chains of earlier ones as placed
// logic. A chain that fails is recorded and the rest are still tried.
RR_CHAIN_RESULT RR_CHAIN_PLACER::place(const std::vector<NLX_ATOM_NETLIST*>& netlists)
{
  RR_CHAIN_RESULT result;
  if (!m_place) return result;
  for (NLX_ATOM_NETLIST* netlist : netlists) {
    const std::vector<RR_CHAIN> chains = collect_chains(*netlist);
    if (chains.empty()) continue;
    // All chains come off before locations are chosen, so the LABs they empty become candidates
    // and none of them blocks another with an old position.
    unplace_chains(chains);
    set_regions_of(chains);
    const std::vector<std::pair<int, int>> locations = chain_locations(chains);
    PLEK_DEBUG("Placing {} chains, exploring {} locations, first={} {}", chains.size(), locations.size(),
               locations.empty() ? -1 : locations.front().first, locations.empty() ? -1 : locations.front().second);
    for (const RR_CHAIN& chain : chains) {
      if (!place_chain_at_candidates(chain, locations)) {
        PLEK_DEBUG("RRPP failed - chain with head node {}", chain.front()->get_id());
        // The cells of a failed chain stay unplaced, including those that had a location before
        // this step.
        result.failed.push_back(chain);
        continue;
      }
      for (NLX_ATOM_NODE* cell : chain) {
        // The count covers atoms, not chains: eight cells with eight placed feedback registers add
        // 16.
        ++result.placed;
        if (msg_debug_enabled(PLEK_DEBUG_LEVEL)) {
          DEV_LOCATION loc;
          m_die->get_location(cell->get_location_index(), &loc);
          PLEK_DEBUG("PLACED: chain_node={} gid={} loc={},{},{}", cell->get_id(), cell->get_location_index(), loc.x,
                     loc.y, loc.n);
        }
        if (const NLX_ATOM_NODE* reg = chain_feedback_register(cell); reg && reg->is_placed()) ++result.placed;
      }
      result.chains.push_back(chain);
    }
  }
  return result;
}

// The nodes only select the netlists to work on. Chains with an unplaced cell elsewhere in those
// netlists are placed as well, even if none of their cells is in the list.
RR_CHAIN_RESULT rr_place_chains(PLEK_ECO_LUR& lur, const std::vector<NLX_ATOM_NODE*>& nodes, bool force_clock_check)
{
  GEN_PROFILER profile(PLEK_TAG, "rr_place_chains");
  // The partitions (netlists) of the atoms to place.
  std::vector<NLX_ATOM_NETLIST*> netlists;
  for (NLX_ATOM_NODE* n : nodes)
    if (NLX_ATOM_NETLIST* nl = n->get_parent_netlist();
        nl && std::find(netlists.begin(), netlists.end(), nl) == netlists.end())
      netlists.push_back(nl);
  // Moves go through the wrapper's set_location and not straight to the engine. The callback holds
  // lur by reference, which is sound because the placer does not outlive this call.
  RR_CHAIN_PLACER placer(
      lur.engine(), [&](NLX_ATOM_NODE* n, uint32_t gid) { return lur.set_location(n, gid); }, force_clock_check);
  return placer.place(netlists);
}
