// The route stage's engines: the whole placed design routed by the
// negotiated-congestion router over the design's routing records, and the
// connectivity check of a routing.
//
// A connection needs routing when both its ends have routing elements (the
// driver's output element, the sink's input multiplexers); pads and their
// buffers are wired directly and have none. The translation between records
// and router nets is the edit engine's (lur_skerry_nets.h), so both route
// the same way; the flow hands it every unrouted connection at once, with
// the criticalities of static timing on the placed design.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

#include "cfg/cfg.h"
#include "dev/dev.h"
#include "flow_engines.h"
#include "lur/lur_skerry_nets.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "skerry/skerry.h"

namespace {

// Most problems of one kind listed; the rest are counted.
constexpr size_t k_max_listed = 20;

struct DIE_VIEW {
  const DEV_DIE_INFO* die = nullptr;
  const RGV_ROUTE_INFO* info = nullptr;
  const RGV_ROUTE_GRAPH* graph = nullptr;
};

bool die_of(const NLX_DESIGN& design, DIE_VIEW* view, std::string* error)
{
  const DEV_DEVICE* device = design.device();
  if (!device) return *error = fmt::format("the design has no device ({})", design.device_error()), false;
  view->die = device->get_die_info();
  view->info = view->die ? view->die->get_route_info() : nullptr;
  view->graph = view->die ? view->die->get_rgv_die_info()->get_route_graph() : nullptr;
  if (!view->info || !view->graph) return *error = fmt::format("device {} has no routing graph", device->get_part_name()), false;
  return true;
}

std::string element_name(const DIE_VIEW& v, uint32_t node)
{
  std::string name = v.info->get_name(RGV_ROUTE_INFO::get_global_id(node));
  return name.empty() ? fmt::format("element {}", node) : fmt::format("element {} ({})", node, name);
}

// Every driver of the design's atoms with its fan-out, in netlist order.
template <class F>
void for_each_driver(const NLX_DESIGN& design, F&& f)
{
  for (NLX_ATOM_NETLIST* nl : design.all_netlists())
    for (NLX_ATOM_NODE* n : nl->raw_nodes()) {
      if (n->is_hierarchical() || n->is_deleted()) continue;
      for (NLX_ATOM_OTERM* o : n->oterms())
        if (o->get_first_fanout()) f(o);
    }
}

bool reached_by(const NLX_RE_ROUTING& rt, const NLX_ATOM_ITERM* t, int32_t root)
{
  if (root < 0) return false;
  for (int32_t r : rt.raw_sink_records(t))
    if (rt.is_used_record(r) && rt.get_root(r) == root) return true;
  return false;
}

void add_listed(std::vector<std::string>* out, size_t* count, std::string line)
{
  if (++*count <= k_max_listed) out->push_back(std::move(line));
}

}  // namespace

FLOW_ROUTE_RESULT flow_route_design(NLX_DESIGN& design, const FLOW_CRITICALITIES& criticalities)
{
  FLOW_ROUTE_RESULT out;
  DIE_VIEW v;
  std::string error;
  if (!die_of(design, &v, &error)) {
    out.errors.push_back(error);
    return out;
  }
  std::vector<std::string> problems;
  const SKERRY_CONFIG config = SKERRY_CONFIG::from_settings(&problems);
  for (const std::string& p : problems) out.errors.push_back("router settings: " + p);
  if (!out.errors.empty()) return out;

  NLX_RE_ROUTING& rt = design.routing();
  out.wires_total = v.graph->size();

  // The connections to route: every one with elements at both ends that no
  // record of its driver reaches yet.
  std::vector<NLX_ATOM_ITERM*> sinks;
  size_t one_sided = 0;
  for_each_driver(design, [&](NLX_ATOM_OTERM* d) {
    const bool driver_pins = !nlx_term_pin_elements(v.die, d).empty();
    const int32_t root = rt.is_used_record(rt.raw_source_record(d)) ? rt.raw_source_record(d) : -1;
    for (NLX_ATOM_ITERM* t = d->get_first_fanout(); t; t = t->get_next_fanout()) {
      const bool sink_pins = !nlx_term_pin_elements(v.die, t).empty();
      if (!driver_pins && !sink_pins) {
        ++out.direct_connections;
      } else if (!driver_pins || !sink_pins) {
        add_listed(&out.errors, &one_sided,
                   fmt::format("{} -> {}: {} has no routing element", lur_skerry_term_label(d),
                               lur_skerry_term_label(t), lur_skerry_term_label(driver_pins ? (NLX_ATOM_TERM*)t : d)));
      } else if (reached_by(rt, t, root)) {
        ++out.kept_connections;
      } else {
        sinks.push_back(t);
      }
    }
  });
  if (one_sided > k_max_listed) out.errors.push_back(fmt::format("... and {} more such connections", one_sided - k_max_listed));
  if (!out.errors.empty()) return out;

  if (!sinks.empty()) {
    SKERRY_ROUTER router(*v.graph, config);
    lur_skerry_mark_used_elements(rt, router);
    LUR_SKERRY_NETS nets(rt, v.die, router);
    // Each sink's criticality weighs delay against congestion; the router
    // caps it (skerry_max_criticality).
    LUR_SKERRY_WEIGHTS weights;
    if (!criticalities.empty())
      weights.criticality = [&criticalities](NLX_ATOM_ITERM* t) -> std::optional<float> {
        const float c = criticalities.get(t);
        return c > 0.0f ? std::optional<float>(c) : std::nullopt;
      };
    nets.plan(sinks, weights);
    size_t listed = 0;
    for (const LUR_SKERRY_REFUSAL& r : nets.refusals()) add_listed(&out.errors, &listed, r.why);
    if (listed > k_max_listed) out.errors.push_back(fmt::format("... and {} more connections", listed - k_max_listed));
    if (!out.errors.empty()) return out;

    const std::vector<SKERRY_NET> list = nets.nets();
    const SKERRY_RESULT res = router.route(list);
    out.iterations = res.iterations;
    if (!res.success) {
      const auto& active = nets.active();
      auto driver_of = [&](uint32_t net) {
        return net < active.size() ? lur_skerry_term_label(active[net]->driver) : fmt::format("net {}", net);
      };
      listed = 0;
      for (const std::string& e : res.errors) add_listed(&out.errors, &listed, "router input: " + e);
      for (const SKERRY_UNROUTABLE& u : res.unroutable) {
        std::string sink = element_name(v, u.node);
        if (u.net < active.size())
          for (const auto& [t, node] : active[u.net]->new_sinks)
            if (node == u.node) {
              sink = lur_skerry_term_label(t);
              break;
            }
        add_listed(&out.errors, &listed, fmt::format("{} -> {}: no route ({})", driver_of(u.net), sink, u.reason));
      }
      if (listed > k_max_listed) out.errors.push_back(fmt::format("... and {} more problems", listed - k_max_listed));
      out.overused = res.overused.size();
      for (size_t i = 0; i < res.overused.size() && i < 5; ++i) {
        std::string who;
        for (uint32_t n : res.overused[i].nets) who += (who.empty() ? "" : ", ") + driver_of(n);
        out.warnings.push_back(fmt::format("{} is wanted by {}", element_name(v, res.overused[i].node), who));
      }
      if (out.overused == 0 && out.errors.empty()) out.errors.push_back("the router gave up: " + res.describe());
      return out;
    }
    out.routed_connections = nets.write_back(res, "new_routing").size();
  }

  std::set<uint32_t> used;
  for (int32_t r = rt.next_used_record(-1); r >= 0; r = rt.next_used_record(r))
    if (rt.is_routing_element(r)) used.insert(rt.element_node_id(r));
  out.wires_used = used.size();
  out.routed_nets = rt.roots().size();
  return out;
}

std::vector<std::string> flow_check_routing(const NLX_DESIGN& design)
{
  std::vector<std::string> problems;
  DIE_VIEW v;
  std::string error;
  if (!die_of(design, &v, &error)) return {error};
  const NLX_RE_ROUTING& rt = design.routing();

  // The nets as the records hold them: the tree under each driver's source
  // record, and as sinks the element each routed input hangs under.
  std::vector<SKERRY_NET> nets;
  std::vector<const NLX_ATOM_OTERM*> driver_of;
  for_each_driver(design, [&](NLX_ATOM_OTERM* d) {
    const DEV_PIN_ELEMENTS src = nlx_term_pin_elements(v.die, d);
    if (src.empty()) return;
    const int32_t root = rt.is_used_record(rt.raw_source_record(d)) ? rt.raw_source_record(d) : -1;
    const std::string from = lur_skerry_term_label(d);
    SKERRY_NET net;
    net.id = uint32_t(nets.size());
    net.source = src.nodes[0];
    if (root >= 0)
      for (int32_t r : rt.preorder_subtree(root)) {
        if (rt.is_port_record(r)) continue;
        if (!rt.is_routing_element(r)) {
          problems.push_back(fmt::format("{}: record {} is not a routing element", from, r));
          continue;
        }
        const int32_t parent = rt.raw_parent(r);
        uint32_t parent_node = SKERRY_NONE;
        if (parent != root) {
          if (!rt.is_routing_element(parent)) {
            problems.push_back(fmt::format("{}: record {} hangs under record {}, which is not a routing element", from, r, parent));
            continue;
          }
          parent_node = rt.element_node_id(parent);
        }
        net.tree.nodes.push_back({rt.element_node_id(r), parent_node});
      }
    std::set<uint32_t> named;
    for (NLX_ATOM_ITERM* t = d->get_first_fanout(); t; t = t->get_next_fanout()) {
      const DEV_PIN_ELEMENTS pins = nlx_term_pin_elements(v.die, t);
      if (pins.empty()) continue;
      if (lur_skerry_is_global_sink(v.die, t)) net.global = true;
      int32_t sink = -1;
      for (int32_t r : rt.raw_sink_records(t))
        if (rt.is_used_record(r) && rt.get_root(r) == root) sink = r;
      if (root < 0 || sink < 0) {
        problems.push_back(fmt::format("{} -> {}: not routed", from, lur_skerry_term_label(t)));
        continue;
      }
      const int32_t parent = rt.raw_parent(sink);
      if (!rt.is_routing_element(parent)) {
        problems.push_back(fmt::format("{} -> {}: the input's record hangs under no routing element", from,
                                       lur_skerry_term_label(t)));
        continue;
      }
      const uint32_t node = rt.element_node_id(parent);
      if (std::find(pins.begin(), pins.end(), node) == pins.end()) {
        problems.push_back(fmt::format("{} -> {}: the routing ends on {}, which does not drive the input", from,
                                       lur_skerry_term_label(t), element_name(v, node)));
        continue;
      }
      if (named.insert(node).second) net.sinks.push_back(SKERRY_SINK{node, 0.0f, {}, false});
    }
    if (net.tree.empty() && net.sinks.empty()) return;
    nets.push_back(std::move(net));
    driver_of.push_back(d);
  });
  // Trees, edges, reached sinks and shared elements; the checker's "net <id>"
  // becomes the driver's name.
  for (const std::string& line : skerry_check_routing(*v.graph, nets)) {
    std::string named;
    size_t i = 0;
    while (i < line.size()) {
      size_t at = line.find("net ", i);
      size_t end = at == std::string::npos ? at : at + 4;
      while (end != std::string::npos && end < line.size() && std::isdigit((unsigned char)line[end])) ++end;
      if (at == std::string::npos || end == at + 4) {
        named += line.substr(i, at == std::string::npos ? std::string::npos : end - i);
        if (at == std::string::npos) break;
        i = end;
        continue;
      }
      named += line.substr(i, at - i);
      const size_t id = std::stoul(line.substr(at + 4, end - at - 4));
      named += id < driver_of.size() ? "net of " + lur_skerry_term_label(driver_of[id]) : line.substr(at, end - at);
      i = end;
    }
    problems.push_back(std::move(named));
  }
  return problems;
}
