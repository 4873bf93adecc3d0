/*
 * Marks free locations whose input routing is hemmed in by wires already in use, and records each
 * as a one-location box. The design-level entry collects placed locations and used routing
 * elements from the loaded design, wraps the device's routing information as a graph, and hands
 * both to the search. The search sees only the abstract graph and the plain use record, so it
 * needs no loaded design. Boxes and reserved locations belong to the caller and are extended,
 * never cleared.
 */
#include "plek_eco_glintrace_deadzones.h"

#include <unordered_map>

#include "cfg/cfg.h"
#include "dev/dev.h"
#include "dev/dev_enums.h"
#include "gen/gen.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

bool is_counted_input_kind(uint16_t kind)
{
  return kind == DEV_ELEMENT_LAB_RE || kind == DEV_ELEMENT_LAB_CTRL_RE || kind == DEV_ELEMENT_BLOCK_CTRL_RE ||
         kind == DEV_ELEMENT_BLOCK_RE;
}

// Requires the routing bit as well as a legal id, so an id that carries no routing bit is never
// looked up as a routing element.
bool is_valid_gid(DEV_GID gid) { return gid != DEV_ILLEGAL_GLOBAL_ID && (gid & DEV_GID_ROUTE_BIT) != 0; }

// The fan-outs of `gid` that are neither cell outputs nor used.
std::vector<DEV_GID> free_fanouts(const GLT_DEADZONE_GRAPH& graph, const GLT_DEADZONE_USE& use, DEV_GID gid)
{
  std::vector<DEV_GID> out;
  for (DEV_GID f : graph.fanout(gid))
    if (graph.kind(f) != DEV_ELEMENT_CELL_OUT && !use.used.count(f)) out.push_back(f);
  return out;
}

// Answers the graph queries from the device's routing information, which it holds by reference and
// which must therefore outlive it. Neighbour ids get the routing bit set, because the search
// compares them with ids that carry it. An id without a route element yields an empty list.
class DEVICE_GRAPH final : public GLT_DEADZONE_GRAPH {
public:
  explicit DEVICE_GRAPH(const RGV_ROUTE_INFO& info) : m_info(info) {}
  uint16_t kind(DEV_GID gid) const override { return m_info.get_dev_element_from_gid(gid); }
  std::vector<DEV_GID> fanin(DEV_GID gid) const override
  {
    std::vector<DEV_GID> out;
    if (const RGV_ROUTE_ELEMENT_PTR e = m_info.get_route_element(gid))
      for (uint32_t i = 0; i < e->get_fanin_size(); ++i) out.push_back(e->get_fanin(i) | DEV_GID_ROUTE_BIT);
    return out;
  }
  std::vector<DEV_GID> fanout(DEV_GID gid) const override
  {
    std::vector<DEV_GID> out;
    if (const RGV_ROUTE_ELEMENT_PTR e = m_info.get_route_element(gid))
      for (uint32_t i = 0; i < e->get_fanout_size_incl_purely_redundant_edges(); ++i)
        out.push_back(e->get_fanout_incl_purely_redundant_edges(i) | DEV_GID_ROUTE_BIT);
    return out;
  }
  GLT_XY location(DEV_GID gid) const override { return m_info.get_xy(gid); }
  std::string name(DEV_GID gid) const override { return m_info.get_name(gid); }

private:
  const RGV_ROUTE_INFO& m_info;
};

}  // namespace

size_t glt_find_routing_deadzones(const GLT_DEADZONE_GRAPH& graph, const GLT_DEADZONE_USE& use,
                                  const GLT_DEADZONE_SETTINGS& settings, std::vector<GLT_ZONE_BOX>& boxes,
                                  std::set<GLT_XY>& reserved)
{
  // Candidates in first-seen order: an input element at a free location and
  // how many used elements it could drive.
  std::unordered_map<DEV_GID, uint64_t> claimed;
  std::vector<DEV_GID> order;
  // Walks backwards from each used element to the unused inputs that could drive it. The count
  // grows per edge found, so an input that can drive three used elements is claimed 3 times.
  for (DEV_GID r : use.used_records) {
    if (!is_valid_gid(r) || graph.kind(r) == DEV_ELEMENT_CELL_OUT) continue;
    for (DEV_GID f : graph.fanin(r)) {
      if (use.used.count(f) || !is_counted_input_kind(graph.kind(f)) || use.occupied.count(graph.location(f))) continue;
      if (claimed[f]++ == 0) order.push_back(f);
    }
  }
  GEN_PROFILER profile(PLEK_TAG, "check_output_re_usages");
  const size_t before = boxes.size();
  size_t examined = 0;
  for (DEV_GID g : order) {
    const uint64_t count = claimed[g];
    // An effort of zero or less switches this filter off. With effort 4, a candidate claimed 3
    // times is skipped and one claimed 4 times is examined.
    if (settings.effort > 0 && count < uint64_t(settings.effort)) continue;
    ++examined;
    const std::vector<DEV_GID> free = free_fanouts(graph, use, g);
    const GLT_XY xy = graph.location(g);
    if (settings.verbose)
      PLEK_DEBUG("Output RE at {}, {} ({}:{}) has {} free fanouts ({} claimed)", xy.first, xy.second, g, graph.name(g),
                 free.size(), count);
    // A single remaining fan-out is followed one step further and discounted when it leads nowhere
    // free. With threshold 0, one free fan-out that is a dead end gives 1 - 1 = 0 and marks a dead
    // zone, while one that leads on gives 1 and does not.
    uint64_t disc = 0;
    if (free.size() == 1)
      for (DEV_GID f : free) disc += free_fanouts(graph, use, f).empty() ? 1 : 0;
    // Unsigned, as the threshold is read: a negative threshold makes every
    // examined candidate a dead zone.
    if (uint64_t(free.size()) - disc > uint64_t(int64_t(settings.threshold))) continue;
    PLEK_DEBUG("BLACKLIST {}, {} due to RE {}:{} with used={} disc={} fanout={}", xy.first, xy.second, g, graph.name(g),
               count, disc, free.size());
    // Several elements can share a location, so the set decides whether a box is added, and a
    // location reserved earlier gets no second box.
    if (reserved.insert(xy).second) boxes.push_back({xy.first, xy.second, xy.first, xy.second});
  }
  PLEK_DEBUG("After detect_deadzones {} reserved locations (before={} interesting={})", boxes.size(), before,
             order.size());
  return examined;
}

bool glt_detect_routing_deadzones(std::vector<GLT_ZONE_BOX>& boxes, std::set<GLT_XY>& reserved, std::string* why)
{
  // Being switched off counts as success and is tested before anything is required to be loaded.
  if (!cfg_is_on("glt_detect_routing_deadzones", true)) return true;
  GEN_PROFILER profile(PLEK_TAG, "glt_detect_routing_deadzones");
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  TREN_ENV* env = TREN_ENV::get_env();
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  const RGV_ROUTE_INFO* info = die ? die->get_route_info() : nullptr;
  if (!design || !env) {
    *why = "no design is loaded";
    return false;
  }
  if (!info) {
    *why = "the device's routing graph is not loaded";
    return false;
  }
  GLT_DEADZONE_USE use;
  std::unordered_set<uint32_t> debug_atoms;
  for (const auto& p : design->partitions()) {
    if (!p->get_netlist()) continue;
    for (NLX_ATOM_NODE* node : p->get_netlist()->nodes(NLX_TRAVERSE_LOCAL)) {
      // Recorded before the placement test, so the trees of unplaced debug atoms are left out as
      // well.
      if (p->is_mbx()) debug_atoms.insert(node->get_id());
      if (node->get_location_index() == DEV_ILLEGAL_GLOBAL_ID) continue;
      if (auto xy = location_xy(die, node->get_location_index())) use.occupied.insert(*xy);
    }
  }
  // The routing of the debug partitions does not count as used: a tree
  // whose source is an atom of a debug partition is left out.
  if (const NLX_RE_ROUTING* routing = env->get_routing()) {
    for (int32_t root : routing->roots()) {
      const int32_t port = routing->raw_element(root);
      // A root whose value is no valid port index cannot be tied to a debug atom, so its tree
      // counts as used.
      if (port >= 0 && size_t(port) < routing->port_info().size() &&
          debug_atoms.count(routing->port_info()[size_t(port)].atom_id))
        continue;
      for (int32_t r : routing->preorder_subtree(root)) {
        if (!routing->is_routing_element(r)) continue;
        const DEV_GID gid = routing->element_gid(r);
        // The vector keeps repeats and drives the claim counts, while the set only answers whether
        // an element is taken.
        use.used_records.push_back(gid);
        use.used.insert(gid);
      }
    }
  }
  GLT_DEADZONE_SETTINGS settings;
  settings.threshold = cfg_get_int_value("deadzone_threshold", 1);
  settings.effort = cfg_get_int_value("deadzone_effort", 4);
  settings.verbose = cfg_is_on("deadzone_verbose", false);
  glt_find_routing_deadzones(DEVICE_GRAPH(*info), use, settings, boxes, reserved);
  return true;
}
