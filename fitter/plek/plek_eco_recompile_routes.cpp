// Routing restore of the recompile: connections that wait to be routed
// although both their ends sit where they sat in the final snapshot, with the
// same driver, get the snapshot's route back instead of a new one.
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "arx/arx_names.h"
#include "dev/dev_enums.h"
#include "dev/rgv_route.h"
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

std::vector<RR_KEPT_ROUTE> rr_collect_preserved_routes(NLX_ATOM_NETLIST& netlist, const NLX_RE_ROUTING& routing,
                                                       const RGV_ROUTE_INFO* route_info,
                                                       const std::function<bool(const NLX_ATOM_ITERM*)>& filter,
                                                       bool stop_below_spine)
{
  std::vector<RR_KEPT_ROUTE> out;
  for (NLX_ATOM_NODE* n : netlist.nodes(NLX_TRAVERSE_FLATTEN)) {
    if (n->is_hierarchical()) continue;
    for (const NLX_ATOM_ITERM* t : n->iterms()) {
      if (!filter(t)) continue;
      const NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN);
      const NLX_RE_ROUTING::SINK_LIST& sinks = routing.find_sink_records(t);
      if (!src || sinks.empty()) continue;
      RR_KEPT_ROUTE kept;
      kept.atom = n->get_id();
      kept.port = t->get_port_type();
      kept.literal = t->get_literal_index();
      kept.location = n->get_location_index();
      kept.source = src->get_my_node()->get_id();
      kept.source_port = src->get_port_type();
      kept.source_literal = src->get_literal_index();
      kept.source_location = src->get_my_node()->get_location_index();
      kept.global = t->get_global();
      for (int32_t s : sinks) {
        std::vector<int32_t> wires;
        for (int32_t r = routing.get_parent(s); r != -1; r = routing.get_parent(r)) {
          const int32_t e = routing.raw_element(r);
          // A port or a virtual record ends the route.
          if (!NLX_RE_ROUTING::is_routing_element_value(e)) break;
          if (stop_below_spine && route_info &&
              route_info->get_dev_element_from_gid(DEV_GID(uint32_t(e))) == DEV_ELEMENT_CLK_SPINE)
            break;
          wires.push_back(e);
        }
        kept.chains.push_back(std::move(wires));
      }
      out.push_back(std::move(kept));
    }
  }
  return out;
}

std::vector<RR_PRESERVED_ROUTE> rr_live_routes(const NLX_DESIGN& design, const std::vector<RR_KEPT_ROUTE>& kept)
{
  std::vector<RR_PRESERVED_ROUTE> out;
  for (const RR_KEPT_ROUTE& k : kept) {
    NLX_ATOM_NODE* n = rr_atom_by_id(design, k.atom);
    if (!n || n->is_deleted() || !n->is_placed() || n->get_location_index() != k.location) continue;
    NLX_ATOM_ITERM* t = n->get_input_term_by_type(k.port, k.literal);
    const NLX_ATOM_OTERM* src = t ? t->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
    if (!src || src->get_my_node()->get_id() != k.source || src->get_port_type() != k.source_port ||
        src->get_literal_index() != k.source_literal || src->get_my_node()->get_location_index() != k.source_location ||
        t->get_global() != k.global)
      continue;
    out.push_back({t, k.chains});
  }
  return out;
}

namespace {

// For a chain cut below the spine whose top wire no wire of the tree of
// `root` drives: a wire c, used by no net, that drives the wire below the top
// one and is driven by a wire V of that tree (fan-ins in device order, the
// first found). {c, V's record}, or {0, -1} when there is none.
std::pair<int32_t, int32_t> spine_replacement(const NLX_RE_ROUTING& routing, const RGV_ROUTE_INFO& route_info,
                                              const std::unordered_map<int32_t, int32_t>& used,
                                              const std::unordered_set<int32_t>& split,
                                              const std::vector<int32_t>& chain, int32_t root)
{
  if (chain.size() < 2) return {0, -1};
  const DEV_GID below = DEV_GID(uint32_t(chain[chain.size() - 2]));
  for (auto f = route_info.begin_fanin_gids(below); f != route_info.end_fanin_gids(below); ++f) {
    const int32_t c = int32_t(RGV_ROUTE_INFO::get_global_id(*f));
    if (c == chain.back() || used.count(c) || split.count(c) || std::find(chain.begin(), chain.end(), c) != chain.end())
      continue;
    const DEV_GID cg = DEV_GID(uint32_t(c));
    for (auto g = route_info.begin_fanin_gids(cg); g != route_info.end_fanin_gids(cg); ++g) {
      auto it = used.find(int32_t(RGV_ROUTE_INFO::get_global_id(*g)));
      if (it != used.end() && routing.get_root(it->second) == root) return {c, it->second};
    }
  }
  return {0, -1};
}

}  // namespace

RR_RESTORE_COUNTS rr_restore_routes(NLX_RE_ROUTING& routing, const std::vector<RR_PRESERVED_ROUTE>& routes,
                                    std::vector<NLX_ATOM_ITERM*>* restored, bool need_spine,
                                    const RGV_ROUTE_INFO* route_info)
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
    // Spine mode: an input no longer global is routed anew.
    if (need_spine && !t->is_global()) continue;
    int32_t root = routing.find_source_record(src);
    // A wire that another driver's tree holds now is lost to this route: the
    // connection is routed anew. A wire of the driver's own tree is where the
    // chain joins it. A chain cut below the spine that meets no such wire
    // hangs under a wire of the tree driving its top wire.
    bool free = true;
    std::vector<int32_t> spine_joins(route.chains.size(), -1);
    // Spine replacement: the top wire of a chain is dropped for a free wire
    // that drives the wire below it and is driven by a wire of the tree.
    std::vector<int32_t> replacements(route.chains.size(), 0);
    for (size_t c = 0; c < route.chains.size() && free; ++c) {
      const std::vector<int32_t>& chain = route.chains[c];
      std::unordered_set<int32_t> seen;
      bool joined = false;
      for (int32_t w : chain) {
        if (!seen.insert(w).second || split.count(w)) {
          free = false;
          break;
        }
        auto it = used.find(w);
        if (it == used.end()) continue;
        if (root == -1 || routing.get_root(it->second) != root) free = false;
        joined = true;
        break;
      }
      if (!free || joined || !need_spine) continue;
      if (chain.empty() || root == -1 || !route_info) {
        free = false;
        break;
      }
      const DEV_GID top = DEV_GID(uint32_t(chain.back()));
      for (auto f = route_info->begin_fanin_gids(top); f != route_info->end_fanin_gids(top); ++f) {
        auto it = used.find(int32_t(RGV_ROUTE_INFO::get_global_id(*f)));
        if (it != used.end() && routing.get_root(it->second) == root) {
          spine_joins[c] = it->second;
          break;
        }
      }
      if (spine_joins[c] == -1) {
        const auto [wire, under] = spine_replacement(routing, *route_info, used, split, chain, root);
        if (under == -1) {
          free = false;
        } else {
          spine_joins[c] = under;
          replacements[c] = wire;
        }
      }
    }
    if (!free) {
      ++counts.blocked;
      PLEK_DEBUG("RR routing restore: the old route of {} crosses another net's wires", get_iterm_name(t));
      continue;
    }
    if (root == -1) root = edit.insert_source(src);
    size_t wires = 0;
    for (size_t c = 0; c < route.chains.size(); ++c) {
      int32_t at = edit.insert_sink(root, t, false);
      bool joined = false;
      std::vector<int32_t> chain = route.chains[c];
      if (replacements[c] != 0) chain.back() = replacements[c];
      for (int32_t w : chain) {
        if (auto it = used.find(w); it != used.end()) {
          edit.move_tree_under(it->second, at);
          joined = true;
          break;
        }
        at = edit.insert_wire_as_parent(at, uint32_t(w) & ~NLX_RE_ROUTING::ELEMENT_BIT);
        used.emplace(w, at);
        ++wires;
      }
      if (!joined && spine_joins[c] != -1) edit.move_tree_under(spine_joins[c], at);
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
