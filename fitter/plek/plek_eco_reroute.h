// The routing words of the edit dispatcher that hand connections back to the
// router (reroute, reroute_lab, reroute_failing_labs, route_all), copy or
// move routing (replicate_routing, move_port_map_and_routing), and the
// reroute forests of the slack-driven reroute.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "lur/lur_util.h"
#include "plek_eco_recompile_predicates.h"

class NLX_ATOM_ITERM;
class NLX_ATOM_NODE;
class NLX_RE_ROUTING;
class NLX_RE_ROUTING_MODIFIER;
class RGV_ROUTE_INFO;
class PLEK_ECO_LUR;
struct Tcl_Interp;

// Port order of input ports: atom id, then port type, then literal index.
bool iterm_port_less(const NLX_ATOM_ITERM* a, const NLX_ATOM_ITERM* b);

// A forest of input ports whose sibling lists (the roots too) keep their own
// order: the reroute forests of the engine, ordered and merged.
struct REROUTE_FOREST {
  struct NODE {
    NLX_ATOM_ITERM* value = nullptr;
    int parent = -1;
    std::vector<int> children;
  };
  std::vector<NODE> nodes;
  std::vector<int> roots;
  // Appends a node as the last child of `parent` (-1: the last root).
  int add(NLX_ATOM_ITERM* value, int parent);
  // The sibling list below `parent` (-1: the roots).
  std::vector<int>& list(int parent) { return parent < 0 ? roots : nodes[size_t(parent)].children; }
  const std::vector<int>& list(int parent) const { return parent < 0 ? roots : nodes[size_t(parent)].children; }
  static REROUTE_FOREST from(const LUR_ITERM_FOREST& forest);
};

// Orders the children of `parent` (-1: the roots) by port order; with
// `recursive` every list below first (post-order).
void incr_reroute_forest_walk(REROUTE_FOREST& forest, int parent, bool recursive);
// Merges the ordered `source` forest (below `source_parent`) into the ordered
// `target` (below `target_parent`): a port in both stays once and their
// children are merged the same way; a port only in the source is copied with
// its subtree at its place in order.
void incr_reroute_forest_step(REROUTE_FOREST& target, int target_parent, const REROUTE_FOREST& source,
                              int source_parent);
// Node ids of the forest in pre-order (roots in order, children in order).
std::vector<int> reroute_forest_preorder(const REROUTE_FOREST& forest);
// The leaves of the forest from left to right.
std::vector<NLX_ATOM_ITERM*> reroute_forest_leaves(const REROUTE_FOREST& forest);

// The chip routing and the route information of the loaded design's die;
// null when there is no design or no device.
NLX_RE_ROUTING* eco_chip_routing();
const RGV_ROUTE_INFO* eco_route_info();

// The clock allocation that keeps the live routing: builds the clock trees
// of the clock sources whose global sinks lack routing, each inside the
// sectors of its CLOCK_REGION assignment. False, with an error naming the
// clock, when a clock cannot reach its sinks.
bool allocate_unrouted_clocks(Tcl_Interp* interp);

// Splices a placed clock-pulse generator into the routed clock tree of its
// first sink: the generator's pulse output takes over the lower sector clock
// mux above that sink (with every sink below it, each of which the generator
// must drive), through the pulse block's output element; its direct and
// delayed inputs are fed from the upper sector clock mux through the block's
// input elements. The spliced connections keep this routing at the next
// implement; the generator's other sinks are handed to the router. False,
// with the reason in `why`, when a piece is missing, before anything
// changes.
bool route_clk_pulse_outputs(PLEK_ECO_LUR& lur, NLX_ATOM_NODE* pulse, NLX_RE_ROUTING_MODIFIER& edit, std::string* why);

// Hands the LAB's connections back to the router: the `priority` worst
// ports of `slacks` (a port -> worst setup slack map, slack 0 ignored), taken
// worst first, that are routed get router criticality 0.95, then every atom at (x, y) is
// unplaced and placed back so that the engine reroutes its connections.
// False (with an error) when (x, y) lies outside the device.
bool reroute_lab(PLEK_ECO_LUR& lur, int x, int y, size_t priority, const RR_ITERM_COUNTS& slacks);
// Reroutes the LABs with failing timing (see the word); true unless the
// design has no placement or no timing netlist (an error is posted). A port
// fails below `level` (0 for the word; a recompile of a design that met its
// clocks passes the worst slack it had, so what the change made worse than
// that is repaired), and a LAB's reroute stays when the registers' worst
// input slack, counted up to `level`, gets no worse.
bool reroute_failing_labs(PLEK_ECO_LUR& lur, int threshold, const std::vector<NLX_ATOM_NODE*>& nodes,
                          int32_t level = 0);

// The words' bodies, callable from C++.
enum class ROUTE_ALL_MODE { NONE, MISSING, GLOBALS, CROSS_PARTITION };
ROUTE_ALL_MODE route_all_mode(const std::string& word);
bool route_all(PLEK_ECO_LUR& lur, ROUTE_ALL_MODE mode);

// The help of a routing, clock or row-clock word ("eco help <word>"): a
// heading, the usage and what the word does, one entry per line; empty for
// other words.
std::vector<std::string> routing_word_help(const std::string& word);
