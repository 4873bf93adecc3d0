// The engines of the compile flow that live in libraries of their own: the
// router, the connectivity check of a routing and static timing. The flow
// reaches them only through this table; an engine that is not part of the
// build is null, and the stage that needs it fails saying so (it never
// reports work it did not do).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "skerry/skerry.h"

class KEM_NETLIST;
class NLX_ATOM_ITERM;
class NLX_DESIGN;

// The criticality (0..1) of the connection into each input of a design,
// from static timing: how close the worst setup path through the connection
// comes to the worst path of its capture clock. Inputs not listed are not
// critical (0): connections of paths no clock times, clock networks, inputs
// without a timed path.
struct FLOW_CRITICALITIES {
  boost::unordered_flat_map<const NLX_ATOM_ITERM*, float> of;
  float get(const NLX_ATOM_ITERM* sink) const
  {
    auto it = of.find(sink);
    return it == of.end() ? 0.0f : it->second;
  }
  bool empty() const { return of.empty(); }
};

// Path delays (ps) of connections as the router has them, per input.
using FLOW_CONNECTION_DELAYS = boost::unordered_flat_map<const NLX_ATOM_ITERM*, int32_t>;

// Criticalities renewed for a list of inputs fixed once per route (the
// router's connections): `delays[k]` is the path delay (ps) of the list's
// input k (negative: not given, the last one stays), `crit[k]` receives its
// criticality as FLOW_CRITICALITIES would hold it. False when no
// connection of the design is critical (nothing timed) or the timing
// failed; `crit` is then unchanged.
using FLOW_RENEWAL = std::function<bool(std::span<const int32_t> delays, std::span<float> crit)>;

// The wires a partition compile of a divide-and-conquer split leaves to
// the other partitions: every wire (horizontal or vertical general routing)
// of a tile inside another partition's cell and within `ring` tiles of the
// compile's own cell, unless routing the compile holds uses it already (the
// virtual pins' stubs that cross into its cell). The neighbours' compiles
// route their side of each border crossing there, and the merge puts those
// routes back; a wire both sides took would be routed again there. A
// connection with an end in the fence and no routing of its driver yet (a
// pad of the top beside another partition's cell) gets a corridor from that
// end to the cell's nearest tile, two tiles wide on each side, left open.
// Beyond the ring, the tiles within `stub_margin` of a wire that routing
// holds in another cell are closed too: the stub of a pin that had to
// leave its bank away from the border runs there, and the crossing keeps
// to it instead of taking the driving partition's wires beside it.
struct FLOW_ROUTE_FENCE {
  struct BOX {
    int lx = 0, ly = 0, hx = -1, hy = -1;  // inclusive tiles
    bool contains(int x, int y) const { return x >= lx && x <= hx && y >= ly && y <= hy; }
    // Tiles from (x, y) to the box, along the farther axis (0 inside).
    int distance(int x, int y) const
    {
      const int dx = x < lx ? lx - x : x > hx ? x - hx : 0;
      const int dy = y < ly ? ly - y : y > hy ? y - hy : 0;
      return dx > dy ? dx : dy;
    }
  };
  BOX own;
  std::vector<BOX> others;
  std::vector<BOX> open;   // tiles left open: corridors to terminals beyond the cell
  std::vector<BOX> stubs;  // tiles closed beyond the ring too (around the stubs' wires)
  int ring = 0;            // tiles; 0: no fence
  int stub_margin = 0;     // tiles around a wire routing holds beyond the ring, closed too
  bool active() const { return ring > 0 && !others.empty(); }
  // Whether the wires of tile (x, y) are fenced off.
  bool fences(int x, int y) const;
};

// What the route stage gives the router besides the design: criticalities
// on the placed design, optionally new ones from the delays of the router's
// paths between its passes (null: the first ones stay), and a listener that
// hears of every pass as it ends.
struct FLOW_ROUTE_REQUEST {
  FLOW_CRITICALITIES criticalities;
  std::function<FLOW_CRITICALITIES(const FLOW_CONNECTION_DELAYS& delays)> refresh;
  // The same bound to the route's inputs once (preferred over `refresh`
  // when set): the delays and criticalities by position in that list.
  std::function<FLOW_RENEWAL(std::span<NLX_ATOM_ITERM* const> inputs)> bind_refresh;
  std::function<void(const SKERRY_PASS& pass)> on_pass;
  // Route on the graph of the tiles the connections can use only (a
  // partition compile of a divide-and-conquer split, whose logic sits in
  // its region): the die's other edges are dropped for the route and built
  // again after it; the whole die's graph where the area is (almost) the
  // die or the route fails on it.
  bool area_graph = false;
  // A partition compile's fence (FLOW_ROUTE_FENCE); when the route fails
  // with it, it runs again without (FLOW_ROUTE_RESULT::fence_dropped).
  FLOW_ROUTE_FENCE fence;
  // A LUT's data input may end at any free data pin of its LUT: the input
  // moves there and the mask is permuted to the same function (also ini
  // route_lut_input_swap; off).
  bool lut_input_swap = false;
};

// What a router pass did, as one line's text: "<nets> nets, <r> connections
// ripped up, <s> searches, <p> heap pops, <o> overused, present factor <f>[,
// new criticalities], <t> s".
std::string flow_route_pass_text(const SKERRY_PASS& pass);

struct FLOW_ROUTE_RESULT {
  std::vector<std::string> errors;  // the design could not be routed (nothing changed)
  std::vector<std::string> warnings;
  size_t routed_nets = 0;         // nets with routing after the stage
  size_t routed_connections = 0;  // connections routed by this run
  size_t kept_connections = 0;    // connections that were routed before
  size_t direct_connections = 0;  // wired directly (pad to buffer): nothing to route
  size_t wires_used = 0;          // routing elements in use
  size_t wires_total = 0;         // routing elements of the device
  size_t overused = 0;            // elements wanted by more than one net when the router gave up
  int iterations = 0;             // negotiation passes of the router
  std::vector<SKERRY_PASS> passes;  // what each pass did (heap pops: a measure of work that load does not change)
  int criticality_updates = 0;    // passes after which timing gave new criticalities
  size_t area_tiles = 0;          // tiles of the graph routed on (area_graph), 0: the whole die's
  uint64_t area_exits = 0;        // times its searches met the area's edge (SKERRY_RESULT::area_exits)
  bool area_fallback = false;     // the route failed on the area and was run on the whole die
  size_t fenced = 0;              // wires the fence blocked (FLOW_ROUTE_REQUEST::fence)
  bool fence_dropped = false;     // the route failed inside the fence and was run again without it
  size_t lut_inputs_moved = 0;    // LUT inputs that took another free pin of their LUT (lut_input_swap)
  bool ok() const { return errors.empty() && overused == 0; }
};

struct FLOW_CLOCK_TIMING {
  std::string clock;     // the timing engine's name of the domain
  int64_t period_ps = 0;
  int64_t offset_ps = 0;
  bool derived = false;  // a PLL output
  bool has_paths = false;  // the domain captures at least one timed path
  int64_t wns_ps = 0;      // worst setup slack
  int64_t tns_ps = 0;      // sum of negative setup slacks (0 or less)
  int failing_endpoints = 0;
  // Its worst setup path: timing-node names of the ends, arrival and
  // required time at the endpoint (ps).
  std::string worst_from, worst_to;
  int64_t worst_arrival_ps = 0, worst_required_ps = 0;
};

struct FLOW_TIMING_RESULT {
  std::vector<std::string> errors;
  std::vector<FLOW_CLOCK_TIMING> clocks;
  bool has_critical_path = false;
  int64_t critical_path_ps = 0;  // data path delay of the worst setup path
  int64_t critical_slack_ps = 0;
  std::string critical_from, critical_to;  // timing-node names of its ends
  // The longest data path whatever clocks time it (all there is for a
  // combinational design): its delay and ends.
  bool has_longest_path = false;
  int64_t longest_path_ps = 0;
  std::string longest_from, longest_to;
  bool ok() const { return errors.empty(); }
};

struct FLOW_ENGINES {
  // Routes every unrouted connection of a placed design (its routing
  // records); the criticalities weigh delay against congestion per sink.
  std::function<FLOW_ROUTE_RESULT(NLX_DESIGN& design, const FLOW_ROUTE_REQUEST& timing)> route;
  // Checks the routing records of a design: every connection that needs
  // routing reaches its sink from its driver along the routing graph, and no
  // routing element serves two nets. One line per problem.
  std::function<std::vector<std::string>(const NLX_DESIGN& design)> check_routing;
  // Static timing of the loaded design (the fitter environment's), with the
  // clocks of the revision's assignments.
  std::function<FLOW_TIMING_RESULT(NLX_DESIGN& design)> timing;
  // Criticalities of the design's connections as it stands (placement
  // estimates for unrouted connections). Null: placement and routing run
  // without timing; the errors say why a design cannot be timed.
  std::function<FLOW_CRITICALITIES(NLX_DESIGN& design, std::vector<std::string>* errors)> criticalities;
  // The same with the given connections at the given delays (the router's
  // paths between passes, not written yet); null: the router keeps the
  // criticalities of the placed design.
  std::function<FLOW_CRITICALITIES(NLX_DESIGN& design, const FLOW_CONNECTION_DELAYS& delays,
                                   std::vector<std::string>* errors)>
      routed_criticalities;
  // The same bound to a list of the design's inputs once (FLOW_RENEWAL);
  // `errors` (kept by the caller) receives the first failing renewal's.
  std::function<FLOW_RENEWAL(NLX_DESIGN& design, std::span<NLX_ATOM_ITERM* const> inputs,
                             std::vector<std::string>* errors)>
      routed_renewal;
  // The divide-and-conquer stage word (`eco post_apl_partition_flow <stage>`)
  // at one stage point of a compile that takes part in the flow: "" when it
  // succeeded, else why not. Null: the program cannot evaluate it.
  std::function<std::string(const std::string& stage)> dnc_stage;
  // The divide-and-conquer split of the planned design in memory by the
  // project's cut command (DNC_CUT_COMMAND), committed (`zorvant_fit --plan
  // --split=<cut>`): "" when it succeeded, else why not. Null: the program
  // cannot split.
  std::function<std::string()> dnc_split;
  // The logic-analyzer step (`eco glintrace_fitter_flow <stage>`) after a
  // stage of a compile whose project names a tap file (GLT_FILE): "" when it
  // ran (or had nothing to do), else why not. Null: the program cannot
  // evaluate it.
  std::function<std::string(const std::string& stage)> glt_stage;
};

// The process's engines.
FLOW_ENGINES& flow_engines();

// The engines of this build (what flow_engines() starts with).
FLOW_ROUTE_RESULT flow_route_design(NLX_DESIGN& design, const FLOW_ROUTE_REQUEST& timing = {});
FLOW_ROUTE_RESULT flow_route_design(NLX_DESIGN& design, const FLOW_CRITICALITIES& criticalities);
std::vector<std::string> flow_check_routing(const NLX_DESIGN& design);
FLOW_TIMING_RESULT flow_design_timing(NLX_DESIGN& design);
FLOW_CRITICALITIES flow_design_criticalities(NLX_DESIGN& design, std::vector<std::string>* errors);
FLOW_CRITICALITIES flow_design_routed_criticalities(NLX_DESIGN& design, const FLOW_CONNECTION_DELAYS& delays,
                                                    std::vector<std::string>* errors);
FLOW_RENEWAL flow_design_routed_renewal(NLX_DESIGN& design, std::span<NLX_ATOM_ITERM* const> inputs,
                                        std::vector<std::string>* errors);

// Starts building, on a thread of its own, the router's lookahead map of
// the design's routing graph (building the graph first if it is not built
// yet), so that the route stage finds it ready while the stages before it
// run (ini route_lookahead_early, on). Null when nothing was started: the
// setting is off, the router has no lookahead or its settings are wrong,
// the route runs on an area's graph (route_area_graph), or the device's
// graph holds an area only (the route may change its edges). The graph
// must keep its edges while the result lives; destroying it stops a build
// not finished. The nodes' facts are worked out for a die of at most 2^20
// nodes; on a larger die, with a partition's cell (`fence.own`), for the
// tiles of the cell and `dnc_route_facts_margin` (ini, tiles, 10) around
// it (negative: none).
std::unique_ptr<SKERRY_EARLY_LOOKAHEAD> flow_route_prepare(const NLX_DESIGN& design,
                                                           const FLOW_ROUTE_FENCE& fence = {});

// The parts of the timing engines, for callers that hold a timing netlist
// of their own (benchmarks, tests):
// - the fitter environment's timing netlist of the loaded design, brought up
//   to date (null, with the reason in `errors`, when there is none); with
//   `derive_again` off, as it stands (annotations kept);
KEM_NETLIST* flow_design_timing_netlist(NLX_DESIGN& design, std::vector<std::string>* errors, bool derive_again = true);
// - the summary figures of an analysis;
FLOW_TIMING_RESULT flow_kem_timing(KEM_NETLIST& kem);
// - per connection (interconnect edge into an input, clock networks left
//   out), from the worst setup slack s of the paths through it, for each
//   capture clock C with worst slack W_C and period P_C:
//       criticality = 1 - (s - W_C) / (P_C - W_C)     (clamped to 0..1)
//   the maximum over the clocks; the worst path of each clock gets 1, a
//   connection whose paths all have the slack of an empty path about 0.
//   When the constraints hold input or output delays and the worst slack
//   without them (a second analysis) lies above -`io_delays.period_percent`
//   of P_C, W_C lies `io_delays.percent` of the way from there down to the
//   worst with them: with percent 100 (or period_percent 0) a path through
//   a delay counts like any other; with 0 one failing by more than the
//   design's own worst path gets 1 as that path does, no more;
//   The fitter's default is 100: a user's input and output delays are
//   requirements like any other. A partition compile whose delays are the
//   border budgets of a split (estimates of the other partitions) sets 25
//   unless the project sets the value (the library's begin stage).
struct FLOW_IO_DELAY_SCALE {
  int32_t percent = 100;         // 0..100
  int32_t period_percent = 400;  // 0..10000
};
FLOW_CRITICALITIES flow_kem_criticalities(KEM_NETLIST& kem, const FLOW_IO_DELAY_SCALE& io_delays = {100, 100});
// - the same with the interconnect into each input of `delays` annotated
//   with that delay (max; min at the delay model's percentage); the
//   annotations last until the timing netlist is derived again;
FLOW_CRITICALITIES flow_kem_routed_criticalities(KEM_NETLIST& kem, const FLOW_CONNECTION_DELAYS& delays,
                                                 const FLOW_IO_DELAY_SCALE& io_delays = {100, 100});
// - the same for a fixed list of inputs: the interconnect edges into each
//   found once, then per renewal the delays annotated on them and the
//   criticalities read from them (what the map-keyed call gives those
//   inputs, without the maps). Where the scale asks for the analysis
//   without the input and output delays, the first renewal keeps a copy of
//   the netlist analysed without them and the later ones annotate and
//   update both: the netlist keeps its delays instead of setting them
//   aside and back (each time timing their cones twice).
class FLOW_KEM_RENEWAL {
public:
  FLOW_KEM_RENEWAL(KEM_NETLIST& kem, std::span<NLX_ATOM_ITERM* const> inputs,
                   const FLOW_IO_DELAY_SCALE& io_delays = {100, 100});
  ~FLOW_KEM_RENEWAL();
  FLOW_KEM_RENEWAL(const FLOW_KEM_RENEWAL&) = delete;
  FLOW_KEM_RENEWAL& operator=(const FLOW_KEM_RENEWAL&) = delete;
  // As FLOW_RENEWAL.
  bool renew(std::span<const int32_t> delays, std::span<float> crit);
  // Whether the index was built on this timing netlist as it is.
  bool bound_to(const KEM_NETLIST& kem) const;

private:
  KEM_NETLIST* m_kem;
  FLOW_IO_DELAY_SCALE m_io_delays;
  std::vector<uint32_t> m_slot;   // per input of the list: its distinct input
  std::vector<uint32_t> m_first;  // per distinct input: its first edge in m_edges (and one past the last)
  std::vector<uint32_t> m_edges;  // edge ids
  uint32_t m_edge_count = 0;
  std::vector<int32_t> m_delay;  // scratch per distinct input
  std::vector<float> m_crit;
  struct OWN_TIMING;
  std::unique_ptr<OWN_TIMING> m_own;  // the copy without the delays (see above)
};
// - the fitter's scale of paths through delays (the defaults above): ini
//   fit_criticality_io_delay_percent and fit_criticality_io_delay_period_percent.
inline constexpr const char* FLOW_IO_DELAY_PERCENT_KEY = "fit_criticality_io_delay_percent";
inline constexpr const char* FLOW_IO_DELAY_PERIOD_PERCENT_KEY = "fit_criticality_io_delay_period_percent";
FLOW_IO_DELAY_SCALE flow_io_delay_scale_from_settings();
