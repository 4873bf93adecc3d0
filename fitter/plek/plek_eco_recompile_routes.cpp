// Routing restore of the recompile: connections that wait to be routed
// although both their ends sit where they sat in the final snapshot, with the
// same driver, get the snapshot's route back instead of a new one.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "arx/arx_names.h"
#include "lur/lur.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_listener.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_lur.h"
#include "plek_eco_recompile.h"
#include "rapid_recompile/rapid_recompile.h"
#include "plek_eco_translator.h"
#include "plek_place_node.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_snapshot_files.h"

namespace {

std::string name_of(const NLX_ATOM_NODE* n)
{
  const ARX_INSTANCE_NAME* name = n ? n->get_instance_name() : nullptr;
  return name ? name->get_short_hpath() : std::string();
}

bool same_port(const NLX_ATOM_TERM* a, const NLX_ATOM_TERM* b)
{
  return a->get_port_type() == b->get_port_type() && a->get_literal_index() == b->get_literal_index();
}

}  // namespace

std::vector<RR_PRESERVED_ROUTE> rr_snapshot_routes(NLX_DESIGN& snapshot, const std::vector<NLX_ATOM_ITERM*>& sinks)
{
  std::vector<RR_PRESERVED_ROUTE> out;
  const NLX_RE_ROUTING& old_routing = snapshot.routing();
  std::unordered_map<std::string, const NLX_ATOM_NODE*> old_nodes;
  for (NLX_ATOM_NODE* n : snapshot.netlist().nodes(NLX_TRAVERSE_FLATTEN))
    if (!n->is_hierarchical()) old_nodes.emplace(name_of(n), n);
  for (NLX_ATOM_ITERM* t : sinks) {
    const NLX_ATOM_NODE* node = t->get_my_node();
    const NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN);
    if (!node->is_placed() || !src || !src->get_my_node()->is_placed()) continue;
    auto it = old_nodes.find(name_of(node));
    if (it == old_nodes.end() || it->second->get_location_index() != node->get_location_index()) continue;
    const NLX_ATOM_ITERM* old_t = it->second->get_input_term_by_type(t->get_port_type(), t->get_literal_index());
    const NLX_ATOM_OTERM* old_src = old_t ? old_t->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
    // The same driver, at the same place, into the same input.
    if (!old_src || !same_port(old_src, src) || name_of(old_src->get_my_node()) != name_of(src->get_my_node()) ||
        old_src->get_my_node()->get_location_index() != src->get_my_node()->get_location_index() ||
        old_t->is_global() != t->is_global())
      continue;
    const int32_t old_root = old_routing.find_source_record(old_src);
    RR_PRESERVED_ROUTE route{t, {}};
    bool whole = old_root != -1;
    for (int32_t s : old_routing.find_sink_records(old_t)) {
      std::vector<int32_t> wires;
      int32_t r = old_routing.get_parent(s);
      while (r != -1 && NLX_RE_ROUTING::is_routing_element_value(old_routing.raw_element(r))) {
        wires.push_back(old_routing.raw_element(r));
        r = old_routing.get_parent(r);
      }
      // Only a chain that climbs over wires alone to the driver's own record is
      // a route that can be laid again.
      if (wires.empty() || r != old_root) whole = false;
      route.chains.push_back(std::move(wires));
    }
    if (whole && !route.chains.empty()) out.push_back(std::move(route));
  }
  return out;
}

RR_RESTORE_COUNTS rr_restore_routes(NLX_RE_ROUTING& routing, const std::vector<RR_PRESERVED_ROUTE>& routes,
                                    std::vector<NLX_ATOM_ITERM*>* restored)
{
  RR_RESTORE_COUNTS counts;
  if (routes.empty()) return counts;
  // Every wire in use, by element, with its record.
  std::unordered_map<int32_t, int32_t> used;
  // Wires split at a routing register are never joined nor taken.
  std::unordered_set<int32_t> split;
  for (int32_t r = 0; r < routing.record_count(); ++r) {
    if (!routing.is_routing_element(r)) continue;
    if (routing.is_split_record(r))
      split.insert(routing.raw_element(r));
    else
      used.emplace(routing.raw_element(r), r);
  }
  NLX_RE_ROUTING_MODIFIER edit(routing, "rr_restore_routing");
  for (const RR_PRESERVED_ROUTE& route : routes) {
    NLX_ATOM_ITERM* t = route.iterm;
    NLX_ATOM_OTERM* src = t ? t->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
    if (!src || !routing.find_sink_records(t).empty()) continue;
    int32_t root = routing.find_source_record(src);
    // A wire that another driver's tree holds now is lost to this route: the
    // connection is routed anew. A wire of the driver's own tree is where the
    // chain joins it.
    bool free = true;
    for (const std::vector<int32_t>& chain : route.chains) {
      std::unordered_set<int32_t> seen;
      for (int32_t w : chain) {
        if (!seen.insert(w).second || split.count(w)) {
          free = false;
          break;
        }
        auto it = used.find(w);
        if (it == used.end()) continue;
        if (root == -1 || routing.get_root(it->second) != root) free = false;
        break;
      }
      if (!free) break;
    }
    if (!free) {
      ++counts.blocked;
      PLEK_DEBUG("RR routing restore: the old route of {} crosses another net's wires", get_iterm_name(t));
      continue;
    }
    if (root == -1) root = edit.insert_source(src);
    size_t wires = 0;
    for (const std::vector<int32_t>& chain : route.chains) {
      int32_t at = edit.insert_sink(root, t, false);
      for (int32_t w : chain) {
        if (auto it = used.find(w); it != used.end()) {
          edit.move_tree_under(it->second, at);
          break;
        }
        at = edit.insert_wire_as_parent(at, uint32_t(w) & ~NLX_RE_ROUTING::ELEMENT_BIT);
        used.emplace(w, at);
        ++wires;
      }
    }
    PLEK_DEBUG("Restore {} wires for iterm {}:{} {}", wires, unsigned(t->get_my_node()->get_id()),
               nlx_input_port_name(t->get_port_type()), node_short_name(t->get_my_node()));
    ++counts.restored;
    if (restored) restored->push_back(t);
  }
  return counts;
}

RR_RESTORE_COUNTS rr_restore_snapshot_routing(PLEK_ECO_LUR& lur, std::string* why)
{
  LUR& engine = lur.engine();
  std::vector<NLX_ATOM_ITERM*> pending;
  for (NLX_ATOM_ITERM* t : engine.get_pending_sinks()) {
    const NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN);
    if (t->get_my_node()->is_placed() && src && src->get_my_node()->is_placed()) pending.push_back(t);
  }
  NLX_RE_ROUTING* routing = lur.env()->get_routing();
  ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (pending.empty() || !routing || !design) return {};
  ZHD_LOADED_SNAPSHOT old;
  std::vector<RR_PRESERVED_ROUTE> routes;
  {
    // The snapshot read here is ours alone: the loaded design's listeners (the
    // edit engine's journal) hear nothing of it.
    RR_QUIET_LISTENERS quiet;
    const ZHD_STATUS s = zhd_load_snapshot(design->get_database_folder(),
                                           *ZHD_SNAPSHOT::from_int(ZHD_SNAPSHOT_BASE::final), &old);
    if (!s) {
      if (why) *why = s.error;
      return {};
    }
    routes = rr_snapshot_routes(*old.design, pending);
    old.design.reset();
  }
  std::vector<NLX_ATOM_ITERM*> restored;
  const RR_RESTORE_COUNTS counts = rr_restore_routes(*routing, routes, &restored);
  for (NLX_ATOM_ITERM* t : restored) engine.keep_routing(t);
  return counts;
}
