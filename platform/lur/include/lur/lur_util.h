// Routing queries of the edit engine over the routing records: terms that
// share routing, route sources and destinations through pipeline registers,
// reroute forests, and per-hop delays of the current routing.
//
// Top-level path (TLP): from a driver's output (the root of a tree) through
// pipeline registers whose data inputs have no routing of their own to an
// end-point input that has routing; n registers give n + 1 hops, hop 0
// leaving the driver.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "lur/lur_types.h"

class NLX_DESIGN;
class NLX_RE_ROUTING;
class RGV_ROUTE_INFO;
class DEV_DIE_INFO;

// A forest of input terms: the routing-level trees of the terms that share
// routing, pipeline-register data inputs as inner nodes.
class LUR_ITERM_FOREST {
public:
  struct NODE {
    NLX_ATOM_ITERM* value = nullptr;
    int parent = -1;
    std::vector<int> children;
  };
  int add(NLX_ATOM_ITERM* value, int parent);
  const std::vector<NODE>& nodes() const { return m_nodes; }
  std::vector<int> roots() const;
  size_t size() const { return m_nodes.size(); }
  bool empty() const { return m_nodes.empty(); }
  // Index of a term's node, -1 when absent.
  int find(const NLX_ATOM_ITERM* value) const;

private:
  std::vector<NODE> m_nodes;
};

// Per routed end point, the (min, max) delay of each hop, driver first.
using LUR_DELAY_MAP = boost::unordered_flat_map<NLX_ATOM_ITERM*, std::vector<LUR_DELAY_BUDGET>>;
// Per term of a forest, (d1, d2) = (min, max) per segment in path order.
using LUR_FOREST_DELAY_MAP = boost::unordered_flat_map<NLX_ATOM_ITERM*, std::vector<std::pair<int32_t, int32_t>>>;

namespace LUR_UTIL {

// Input terms hanging from the same top-level routing tree as `iterm`
// (itself included when routed); empty when it has no routing.
std::vector<NLX_ATOM_ITERM*> get_shared_tlp_iterms(NLX_ATOM_ITERM* iterm, const NLX_RE_ROUTING& routing,
                                                   const RGV_ROUTE_INFO* route_info);
// Input terms below the same LAB line (element kind 282) as `iterm`.
std::vector<NLX_ATOM_ITERM*> get_shared_lab_line_iterms(NLX_ATOM_ITERM* iterm, const NLX_RE_ROUTING& routing,
                                                        const RGV_ROUTE_INFO* route_info);
// The routing-level source of a sink: its driver, or, through pipeline
// registers (registers in mode 403 whose data input has no routing of its
// own), the output at the start of the chain. Null when unconnected.
NLX_ATOM_OTERM* get_route_source(NLX_ATOM_ITERM* iterm, const NLX_RE_ROUTING& routing);
// The input terms an output's routing reaches, through pipeline registers.
std::vector<NLX_ATOM_ITERM*> get_route_dests(NLX_ATOM_OTERM* oterm, const NLX_RE_ROUTING& routing);
// The forest of the terms that share routing with `iterm`.
LUR_ITERM_FOREST get_iterm_forest_for_reroute(NLX_ATOM_ITERM* iterm, const NLX_RE_ROUTING& routing);

// (min, max) delay of the routing from the tree's root down to the sink
// record of `iterm` (sum of the element delays); nullopt-like (false) when
// the term has no routing.
bool get_routed_delay(const NLX_ATOM_ITERM* iterm, const NLX_RE_ROUTING& routing, const RGV_ROUTE_INFO* route_info,
                      LUR_DELAY_BUDGET* out);
// Per-hop delays of the top-level path ending at `iterm` (one entry per hop,
// driver first); empty when the term or a hop has no routing.
std::vector<LUR_DELAY_BUDGET> get_tlp_hop_delays(NLX_ATOM_ITERM* iterm, const NLX_RE_ROUTING& routing,
                                                 const RGV_ROUTE_INFO* route_info);

}  // namespace LUR_UTIL

// The connectivity check of a design's routing records, the one the compile
// flow runs after routing and again when it finalizes: every connection that
// needs routing (routing elements at both ends) hangs, from its driver's
// source record, under an element that drives its input; the trees follow
// the routing graph's edges; no element serves two nets. One line per
// problem, naming the connection ("top|a.Q -> top|b.DATAA: not routed");
// empty when the routing passes. Without the router library in the build the
// routing cannot be checked, which is one problem. The records are read and
// the nets checked on `threads` threads (0: the setting
// lur_check_routing_threads, else as many as pay off for the size, up to
// eight); the lines and their order do not depend on it.
std::vector<std::string> lur_check_routing(const NLX_DESIGN& design, unsigned threads = 0);
