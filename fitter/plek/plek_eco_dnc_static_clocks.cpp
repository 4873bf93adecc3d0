// Static clock routing and clock-gate ports of a divide-and-conquer split
// (see the header).
#include "plek_eco_dnc_static_clocks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "dev/rgv_route.h"
#include "gen/gen.h"
#include "legality/r7m.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "place/placer.h"
#include "plek_eco_dnc_grid.h"
#include "plek_eco_lur.h"
#include "plek_eco_stamp.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace PLEK_DNC {

namespace {

void dump_and_log(bool debug, const char* stem, bool with_partitions)
{
  if (debug)
    if (const std::string why = debug_dump_netlist(stem, with_partitions); !why.empty()) PLEK_DEBUG("{}", why);
  if (TREN_ENV* env = TREN_ENV::get_env())
    if (env->get_design()) PLEK_DEBUG("{} cookie={}", stem, env->get_design()->get_cookie());
}

uint32_t gid_of(uint32_t node) { return uint32_t(dev_gid_from_node(node)); }

// The lower sector clock mux: a sector clock mux that drives row clocks.
bool is_lower_sector_mux(const RGV_ROUTE_GRAPH& graph, uint32_t node)
{
  if (graph.kind(node) != DEV_ELEMENT_SCLKMUX_RE) return false;
  for (uint32_t f : graph.fanout(node))
    if (graph.kind(f & ~RGV_EDGE_REDUNDANT_BIT) == DEV_ELEMENT_ROW_CLK) return true;
  return false;
}

// The sector of a clock sink: its placement's, else its early-placement
// location's; -1 when it has neither.
int sink_sector(const DEV_DIE_INFO& die, const NLX_ATOM_NODE* node)
{
  DEV_LOCATION loc;
  if (node->is_placed() && die.get_location(DEV_GID(node->get_location_index()), &loc))
    return die.get_sectors().sector_of(loc.x, loc.y);
  float x = -1.0f, y = -1.0f;
  if (!node->get_eplace_location(x, y) || x < 0 || y < 0) return -1;
  return die.get_sectors().sector_of(int(std::floor(x)), int(std::floor(y)));
}

// One clock: its source and the sectors its sinks lie in.
struct CLOCK {
  NLX_ATOM_OTERM* source = nullptr;
  std::set<int> sectors;
};

std::vector<CLOCK> collect_clocks(const DEV_DIE_INFO& die, NLX_ATOM_NETLIST& netlist)
{
  std::vector<CLOCK> clocks;
  std::unordered_map<NLX_ATOM_OTERM*, size_t> index;
  for (NLX_ATOM_NODE* node : netlist.nodes(NLX_TRAVERSE_FLATTEN)) {
    if (nlx_is_hierarchical(node)) continue;
    for (NLX_ATOM_ITERM* in : node->iterms()) {
      if (!in->is_global()) continue;
      NLX_ATOM_OTERM* source = in->get_source(NLX_TRAVERSE_FLATTEN);
      if (!source) continue;
      auto [it, fresh] = index.try_emplace(source, clocks.size());
      if (fresh) clocks.push_back({source, {}});
      if (const int k = sink_sector(die, node); k >= 0) clocks[it->second].sectors.insert(k);
    }
  }
  return clocks;
}

// Builds the tree of one clock in the chip routing: for each sector in
// turn, the shortest path (in elements) from the tree grown so far through
// elements no routing uses to a lower sector mux of that sector.
class CLOCK_TREE_BUILDER {
public:
  CLOCK_TREE_BUILDER(const DEV_DIE_INFO& die, NLX_RE_ROUTING_MODIFIER& modifier, std::unordered_set<uint32_t>& used)
      : m_die(die), m_graph(*die.get_rgv_die_info()->get_route_graph()), m_modifier(modifier), m_used(used)
  {}

  // "" or why the clock could not be routed; `sectors` and `elements` count
  // what the tree reached.
  std::string build(const CLOCK& clock, size_t* sectors, size_t* elements)
  {
    NLX_RE_ROUTING& rt = m_modifier.routing();
    const DEV_PIN_ELEMENTS pins = nlx_term_pin_elements(&m_die, clock.source);
    if (pins.empty()) return "its source has no routing element";
    m_record_of.clear();
    int32_t source = rt.find_source_record(clock.source);
    if (source == -1) {
      source = m_modifier.insert_source(clock.source);
      if (source < 0) return "its source cannot hold routing";
      const int32_t first = m_modifier.append_child(source, gid_of(pins.nodes[0]));
      if (first < 0) return "its source element cannot be written";
      m_record_of.emplace(pins.nodes[0], first);
      m_used.insert(gid_of(pins.nodes[0]));
      ++*elements;
    } else {
      for (int32_t r : rt.preorder_subtree(source))
        if (rt.is_routing_element(r)) m_record_of.emplace(rt.element_node_id(r), r);
      if (m_record_of.empty()) return "its routing holds no element";
    }
    for (int sector : clock.sectors) {
      if (reaches(sector)) continue;
      const std::vector<uint32_t> path = search(sector);
      if (path.empty())
        return safe_format("no free path over the clock network reaches sector {} (SX{} SY{})", sector,
                           sector % m_die.get_sectors().num_columns(), sector / m_die.get_sectors().num_columns());
      int32_t parent = m_record_of.at(path.front());
      for (size_t i = 1; i < path.size(); ++i) {
        parent = m_modifier.append_child(parent, gid_of(path[i]));
        if (parent < 0) PLEK_INTERNAL_ERROR("clock_record");
        m_record_of.emplace(path[i], parent);
        m_used.insert(gid_of(path[i]));
        ++*elements;
      }
      ++*sectors;
    }
    m_modifier.mark_as_changed();
    return {};
  }

private:
  bool in_sector(uint32_t node, int sector) const
  {
    return is_lower_sector_mux(m_graph, node) &&
           m_die.get_sectors().sector_of(m_graph.x(node), m_graph.y(node)) == sector;
  }
  bool reaches(int sector) const
  {
    for (const auto& [node, record] : m_record_of)
      if (in_sector(node, sector)) return true;
    return false;
  }

  // Breadth-first from every element of the tree, in a fixed order, to the
  // first lower mux of the sector; the path from a tree element to it.
  std::vector<uint32_t> search(int sector) const
  {
    std::vector<uint32_t> starts;
    for (const auto& [node, record] : m_record_of) starts.push_back(node);
    std::sort(starts.begin(), starts.end());
    std::unordered_map<uint32_t, uint32_t> parent;
    std::deque<uint32_t> queue;
    for (uint32_t s : starts) {
      parent.emplace(s, s);
      queue.push_back(s);
    }
    while (!queue.empty()) {
      const uint32_t at = queue.front();
      queue.pop_front();
      for (uint32_t raw : m_graph.fanout(at)) {
        const uint32_t next = raw & ~RGV_EDGE_REDUNDANT_BIT;
        if (next >= m_graph.size() || m_used.contains(gid_of(next)) || parent.contains(next)) continue;
        // Below the sector muxes the partition compiles route; leaving the
        // clock network once on it is never needed.
        const uint16_t kind = m_graph.kind(next);
        if (kind == DEV_ELEMENT_ROW_CLK || kind == DEV_ELEMENT_LAB_CLK) continue;
        if (!lur_is_clock_kind(m_graph.kind(at)) || lur_is_clock_kind(kind)) {
          parent.emplace(next, at);
          if (in_sector(next, sector)) {
            std::vector<uint32_t> path{next};
            for (uint32_t p = at;; p = parent.at(p)) {
              path.push_back(p);
              if (parent.at(p) == p) break;
            }
            std::reverse(path.begin(), path.end());
            return path;
          }
          queue.push_back(next);
        }
      }
    }
    return {};
  }

  static bool lur_is_clock_kind(uint16_t kind)
  {
    return kind == DEV_ELEMENT_GCLK_IN || kind == DEV_ELEMENT_GCLK || kind == DEV_ELEMENT_CLK_SPINE ||
           kind == DEV_ELEMENT_SCLKMUX_RE || kind == DEV_ELEMENT_CLK_PULSE_INPUT ||
           kind == DEV_ELEMENT_CLK_PULSE_OUTPUT;
  }

  const DEV_DIE_INFO& m_die;
  const RGV_ROUTE_GRAPH& m_graph;
  NLX_RE_ROUTING_MODIFIER& m_modifier;
  std::unordered_set<uint32_t>& m_used;
  std::unordered_map<uint32_t, int32_t> m_record_of;  // tree element -> its record
};

// The periphery placement of the clocks: a planned design has its IO
// placed but not its clock buffers (nor PLLs or clock gates driving a
// global network). Each unplaced clock source goes to the free site of its
// kind nearest what it connects to, so the clock has a global line the
// static tree can start from. A source that finds no site stays unplaced
// (its clock is left to the partition compiles) and the reason is counted.
void place_clock_sources(TREN_ENV& env, const std::vector<CLOCK>& clocks, DNC_STATIC_CLOCK_OUTCOME* outcome)
{
  std::vector<NLX_ATOM_NODE*> sources;
  for (const CLOCK& clock : clocks) {
    NLX_ATOM_NODE* node = clock.source->get_my_node();
    if (node->is_placed() || clock.sectors.empty()) continue;
    if (std::find(sources.begin(), sources.end(), node) == sources.end()) sources.push_back(node);
  }
  if (sources.empty()) return;
  const PLACE_RESULT placed = place_atoms(env.get_nlx_design(), sources);
  if (!placed.ok()) {
    outcome->placement_failure = placed.error_text();
    post_tcl_message("warning", "%s",
                     "ECO: dnc_split: the clock sources could not be placed; their clocks are left to the partition "
                     "compiles: " +
                         outcome->placement_failure);
    return;
  }
  outcome->placed = placed.placed_atoms;
  PLEK_DEBUG("dnc static clock routing: {} clock source(s) placed", placed.placed_atoms);
}

}  // namespace

DNC_STATIC_CLOCK_OUTCOME dnc_create_static_clock_routing(Tcl_Interp* interp)
{
  GEN_PROFILER profile(PLEK_TAG, "dnc_create_static_clock_routing", "DNC");
  DNC_STATIC_CLOCK_OUTCOME outcome;
  const bool debug = cfg_is_on("dnc_debug", false);
  PLEK_ECO_LUR::destroy();
  dump_and_log(debug, "eco_jiv_pre", true);
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) PLEK_INTERNAL_ERROR("env");
  env->indicate_that_atom_netlist_is_modified();
  env->get_wiv_utility_or_create_if_necessary(0, 2, 5);
  if (cfg_is_on("dnc_jiv_rerun_apl", false)) {
    GEN_PROFILER rerun(PLEK_TAG, "dnc_jiv_rerun_apl", "DNC");
    if (DNC_STEP s = dnc_zsf_flow_run_apl_from_scratch(interp); !s.ok) {
      outcome.why = "early placement for the clocks: " + s.why;
      return outcome;
    }
  }
  if (DNC_STEP s = set_missing_eplace_locations(interp, false); !s.ok) {
    outcome.why = s.why;
    return outcome;
  }
  dump_and_log(debug, "eco_jiv_mid", false);

  const DEV_DEVICE* device = env->get_dev_device();
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  NLX_ATOM_NETLIST* netlist = env->get_atom_netlist();
  NLX_RE_ROUTING* rt = env->get_routing();
  if (!die || !die->get_rgv_die_info() || !netlist || !rt) {
    outcome.why = "the design has no device with a routing graph";
    return outcome;
  }
  const std::vector<CLOCK> clocks = collect_clocks(*die, *netlist);
  place_clock_sources(*env, clocks, &outcome);
  std::unordered_set<uint32_t> used;
  for (int32_t r = rt->next_used_record(-1); r != -1; r = rt->next_used_record(r))
    if (rt->is_routing_element(r)) used.insert(rt->element_gid(r));
  NLX_RE_ROUTING_MODIFIER modifier(*rt, "dnc_create_static_clock_routing");
  CLOCK_TREE_BUILDER builder(*die, modifier, used);
  for (const CLOCK& clock : clocks) {
    ++outcome.clocks;
    if (!clock.source->get_my_node()->is_placed()) {
      // A source that found no site has no global line: the partition
      // compiles route that clock whole.
      PLEK_DEBUG("dnc static clock routing: clock={} is not placed; left to the partition compiles",
                 clock.source->get_string_hpath());
      ++outcome.unplaced;
      continue;
    }
    if (rt->find_source_record(clock.source) != -1) ++outcome.kept;
    const std::string why = builder.build(clock, &outcome.sectors, &outcome.elements);
    PLEK_DEBUG("dnc static clock routing: clock={} sectors={} {}", clock.source->get_string_hpath(),
               clock.sectors.size(), why.empty() ? "routed" : why);
    if (!why.empty()) {
      outcome.why = safe_format("the clock {} cannot be routed to the sectors of its sinks: {}",
                                clock.source->get_string_hpath(), why);
      break;
    }
  }
  dump_and_log(debug, "eco_jiv_post", false);
  return outcome;
}

std::map<int, std::vector<NLX_ATOM_NODE*>> dnc_clock_gate_groups(NLX_ATOM_NETLIST& netlist)
{
  std::map<int, std::vector<NLX_ATOM_NODE*>> groups;
  const R7M_INTERFACE* r7m = R7M_INTERFACE::get_instance();
  if (!r7m) return groups;
  for (NLX_ATOM_NODE* node : netlist.nodes(NLX_TRAVERSE_FLATTEN)) {
    if (node->get_atom_type() != NLX_ATOM_TYPE_SECTOR_CLK_GATE) continue;
    const std::string group = r7m->get_atom_metadata(node, "SECTOR_LEVEL_CLK_GATE_GROUP");
    if (group.empty()) continue;
    groups[std::atoi(group.c_str())].push_back(node);
  }
  return groups;
}

size_t reserve_clk_gate_ports()
{
  GEN_PROFILER profile(PLEK_TAG, "reserve_clk_gate_ports", "DNC");
  const bool debug = cfg_is_on("dnc_debug", false);
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!netlist || !design) return 0;
  const std::map<int, std::vector<NLX_ATOM_NODE*>> groups = dnc_clock_gate_groups(*netlist);
  size_t added = 0;
  for (const auto& p : design->partitions()) {
    if (!p || p->is_top() || !PLEK_ECO_DNC::is_dnc_partition(p.get()) || !p->get_netlist()) continue;
    NLX_ATOM_NODE* box = p->get_netlist()->get_parent_blackbox();
    if (!box) continue;
    const size_t before = box->iterms().size();
    add_sector_clock_gate_ports(box, &groups);
    added += box->iterms().size() - before;
  }
  if (debug)
    if (const std::string why = debug_dump_netlist("post_reserve_clk_gate_ports", false); !why.empty())
      PLEK_DEBUG("{}", why);
  return added;
}

}  // namespace PLEK_DNC
