// What the recompile placer asks of the design around a node: which placed
// atoms new logic should be near, which global signals a node takes, and the
// parts of the device their routed clock networks reach.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "arx/arx_names.h"
#include "dev/dev_enums.h"
#include "dev/rgv_place.h"
#include "legality/gote_volu_manager.h"
#include "nlx/nlx_netlist.h"
#include "place_db/place_db.h"
#include "plek_eco_lur.h"
#include "plek_eco_recompile.h"
#include "plek_place_node.h"
#include "plek_utils.h"

// A flip-flop counts as periphery only while it sits on an IO element, so its answer can change
// when it is moved or unplaced; the other kinds count wherever they are. The placed test comes
// first, so the element is read only from a node that has a location.
bool rr_is_periphery_atom(const NLX_ATOM_NODE* node)
{
  if (node->is_io() || node->is_clkbuf() || node->is_pll() || node->is_clock_gate() || node->is_jtag()) return true;
  return node->is_ff() && node->is_placed() && node->get_location_element() == DEV_ELEMENT_IO;
}

bool rr_is_placement_target(const NLX_ATOM_NODE* node)
{
  if (!node->is_placed() || node->is_hierarchical() || rr_is_periphery_atom(node)) return false;
  const ARX_INSTANCE_NAME* name = node->get_instance_name();
  return !name || !name->get_unit_name().starts_with("acq_");
}

// The set turns away a source met before and the list keeps the order of first meeting, on which
// the text of rr_clock_signature depends. Nothing is cleared here, so a caller that wants the
// sources of one node clears the struct first.
void rr_collect_global_sources(RR_GLOBAL_SOURCES& sources, const NLX_ATOM_NODE* node)
{
  for (const NLX_ATOM_ITERM* t : node->iterms())
    if (t->is_global())
      if (const NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN); src && sources.set.insert(src).second)
        sources.list.push_back(src);
}

// Without intersect the routed boxes are appended; with it, each is cut with each box held so far.
// Holding {0,0,10,10}, a routed {5,5,20,20} leaves {5,5,10,10}. A list that is empty on entry
// takes over the routed boxes as they are.
void rr_add_clock_regions(const GOTE_VOLU_MANAGER& signals, const NLX_ATOM_OTERM* source,
                          std::vector<RR_REGION_BOX>& regions, bool intersect)
{
  if (source->get_my_node()->is_hierarchical())
    PLEK_INTERNAL_ERROR("!::nlx_is_hierarchical(clk_oterm->get_my_node())");
  std::vector<RR_REGION_BOX> routed;
  for (const DEV_BOX& b : signals.get_routed_clock_region(source)) routed.push_back({b.lx(), b.ly(), b.hx(), b.hy()});
  // A clock network not routed yet is built where its sinks go.
  if (routed.empty()) return;
  if (!intersect || regions.empty()) {
    regions.insert(regions.end(), routed.begin(), routed.end());
    return;
  }
  std::vector<RR_REGION_BOX> old = std::move(regions);
  regions.clear();
  for (const RR_REGION_BOX& r : routed)
    for (const RR_REGION_BOX& o : old) {
      const RR_REGION_BOX c{std::max(o.x1, r.x1), std::max(o.y1, r.y1), std::min(o.x2, r.x2), std::min(o.y2, r.y2)};
      // Boxes include their borders, so two that share just one column still overlap there: x1
      // equal to x2 is a valid box.
      if (c.x1 <= c.x2 && c.y1 <= c.y2) regions.push_back(c);
    }
}

void rr_intersect_clock_regions(const GOTE_VOLU_MANAGER& signals, const std::vector<const NLX_ATOM_OTERM*>& sources,
                                std::vector<RR_REGION_BOX>& regions)
{
  for (const NLX_ATOM_OTERM* s : sources) rr_add_clock_regions(signals, s, regions, true);
}

std::string rr_clock_signature(const std::vector<const NLX_ATOM_OTERM*>& sources)
{
  std::string key;
  // Node id, port type and literal index joined in list order, such as ":12.3.0:15.3.0". The same
  // clocks met in another order give another key.
  for (const NLX_ATOM_OTERM* s : sources) key += safe_format(":{}.{}.{}", s->get_my_node()->get_id(), s->get_port_type(), s->get_literal_index());
  return key;
}

bool rr_lab_in_regions(const RGV_PLACE_INFO* place, const std::vector<RR_REGION_BOX>& regions, RR_XY xy)
{
  if (!rr_is_lab_location(place, xy.first, xy.second)) return false;
  return regions.empty() || std::any_of(regions.begin(), regions.end(), [&](const RR_REGION_BOX& b) {
           return b.holds({xy.first, xy.second});
         });
}

RR_PLACE_CONTEXT::RR_PLACE_CONTEXT(PLEK_ECO_LUR& lur, GOTE_VOLU_MANAGER* signals, bool verbose)
    : m_lur(lur), m_signals(signals), m_verbose(verbose)
{
}

RR_PLACE_CONTEXT::~RR_PLACE_CONTEXT()
{
  // Gives back the claims that place_node_at_gid made and that are still held, so the signal
  // manager must outlive this context.
  if (m_signals)
    for (const NLX_ATOM_ITERM* t : m_claims) m_signals->unuse_signal(t);
}

namespace {
std::pair<uint32_t, uint32_t> xy_of_gid(uint32_t gid)
{
  PLACE_DB* db = PLACE_DB::get();
  return db ? db->get_xy_from_gid(gid) : std::pair<uint32_t, uint32_t>{0, 0};
}
}  // namespace

void RR_PLACE_CONTEXT::release(const NLX_ATOM_NODE* node)
{
  if (!m_signals) return;
  // erase reports whether this context held the claim, so a signal claimed elsewhere is left alone
  // and a second release does nothing.
  for (const NLX_ATOM_ITERM* t : node->iterms())
    if (t->is_global() && m_claims.erase(t)) {
      const auto [x, y] = xy_of_gid(node->get_location_index());
      PLEK_DEBUG("unuse_signal at {},{} for node {} iterm {}", x, y, node->get_id(), t->get_port_type());
      m_signals->unuse_signal(t);
    }
}

bool RR_PLACE_CONTEXT::can_use_signals(const NLX_ATOM_NODE* node, int x, int y) const
{
  if (!m_signals) return true;
  for (const NLX_ATOM_ITERM* t : node->iterms())
    if (t->is_global()) {
      if (m_verbose) PLEK_DEBUG("can_use_signal at {},{} for node {} iterm {}", x, y, node->get_id(), t->get_port_type());
      if (!m_signals->can_use_signal(t, x, y)) return false;
    }
  return true;
}

bool RR_PLACE_CONTEXT::place_node_at_gid(NLX_ATOM_NODE* node, uint32_t gid)
{
  const bool was_placed = node->is_placed();
  if (was_placed) release(node);
  // An id that is illegal or has its top bit set is a request to unplace, which skips the
  // occupancy and signal checks.
  const bool location = gid != DEV_ILLEGAL_GLOBAL_ID && int32_t(gid) >= 0;
  if (location) {
    PLACE_DB* db = PLACE_DB::get();
    if (db) {
      db->update(false);
      if (db->get_atom(gid)) return false;
      const auto [x, y] = db->get_xy_from_gid(gid);
      if (!can_use_signals(node, int(x), int(y))) return false;
    }
  }
  // A refused placement gives false. For an unplace request the result is whether the node ended
  // without a location, whatever the engine returned.
  if (!m_lur.set_location(node, gid) || !location) return location ? false : !node->is_placed();
  if (!m_signals) return true;
  std::vector<const NLX_ATOM_ITERM*> used;
  for (const NLX_ATOM_ITERM* t : node->iterms()) {
    if (!t->is_global()) continue;
    const bool ok = m_signals->use_signal(t);
    const auto [x, y] = xy_of_gid(gid);
    PLEK_DEBUG("use_signal at {},{} = {} for {} iterm {}", x, y, ok, node->get_id(), t->get_port_type());
    if (ok) {
      used.push_back(t);
      m_claims.insert(t);
      continue;
    }
    // One refused claim undoes the earlier ones of this node; dropping them from m_claims keeps
    // the destructor from giving them back a second time.
    for (const NLX_ATOM_ITERM* u : used) {
      m_signals->unuse_signal(u);
      m_claims.erase(u);
    }
    // Only a node that came in unplaced can be put back, since the earlier location of a moved one
    // is not kept.
    if (was_placed) PLEK_INTERNAL_ERROR("prev_gid == DEV_ILLEGAL_GLOBAL_ID");
    m_lur.set_location(node, DEV_ILLEGAL_GLOBAL_ID);
    return false;
  }
  return true;
}

// The score of a node is the number of candidate LABs its routed clocks reach. A node with six or
// more driven non-global inputs scores 0 without a look at its clocks; one without global sources
// scores the full candidate count.
std::unordered_map<const NLX_ATOM_NODE*, size_t> rr_clock_freedom(const GOTE_VOLU_MANAGER* signals,
                                                                  const RGV_PLACE_INFO* place,
                                                                  const std::vector<RR_XY>& candidates,
                                                                  const std::vector<NLX_ATOM_NODE*>& nodes,
                                                                  size_t* signatures)
{
  std::unordered_map<const NLX_ATOM_NODE*, size_t> freedom;
  std::unordered_map<std::string, size_t> cache;
  RR_GLOBAL_SOURCES sources;
  std::vector<RR_REGION_BOX> regions;
  for (const NLX_ATOM_NODE* n : nodes) {
    size_t ni = 0;
    for (const NLX_ATOM_ITERM* t : n->iterms()) ni += t->get_source(NLX_TRAVERSE_FLATTEN) && !t->is_global() ? 1 : 0;
    sources.clear();
    regions.clear();
    std::string key;
    size_t f = 0;
    if (ni < 6) {
      rr_collect_global_sources(sources, n);
      if (sources.list.empty() || !signals) {
        f = candidates.size();
      } else {
        key = rr_clock_signature(sources.list);
        // Nodes with equal signatures share one scan of the candidates. The regions are still
        // built for each of them, as the trace below prints them.
        auto [it, fresh] = cache.emplace(key, 0);
        rr_intersect_clock_regions(*signals, sources.list, regions);
        if (fresh)
          it->second = size_t(std::count_if(candidates.begin(), candidates.end(),
                                            [&](const RR_XY& p) { return rr_lab_in_regions(place, regions, p); }));
        f = it->second;
      }
    }
    freedom.emplace(n, f);
    PLEK_DEBUG("CONS: score={:05d} {} ni={} locs={} gdh={} {} {}", f, n->get_id(), ni, candidates.size(), key,
               n->get_atom_type(), node_short_name(n));
    for (const RR_REGION_BOX& b : regions) PLEK_DEBUG("\t\t{} {} - {} {}", b.x1, b.y1, b.x2, b.y2);
  }
  PLEK_DEBUG("Partition contains nodes with {} different clock region constraints", cache.size());
  if (signatures) *signatures = cache.size();
  return freedom;
}
