// The recompile driver (eco recompile_flow, eco rapid_recompile_fitter_flow)
// and the placer of the logic a recompile adds.
//
// The driver talks to the host's recompile engine (`load_package
// rapid_recompile`, then the `rr` words in protocol order), takes the
// engine's result and carries it into the loaded design through the edit
// engine: removed atoms are deleted with their placement and routing, new
// atoms are placed near the logic they connect to, inputs whose source
// changed are rerouted, and the design is legalised (placement of whatever
// is left, routing, legality). Unchanged atoms keep their locations and
// unchanged connections their routes.
//
// Every refusal (an `rr` word that fails, a check the engine answers 0, a
// placement or legalisation that fails) is posted with its reason and the
// driver answers false; the dispatcher then takes the design back to its
// state before the word, so nothing of a refused recompile stays.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dev/dev_clock.h"
#include "nlx/nlx_constraints.h"
#include "nlx/nlx_types.h"
#include "plek_eco_recompile_predicates.h"

class DEV_DIE_INFO;
class RGV_ROUTE_GRAPH;
class NLX_ATOM_NODE;
class PLEK_ECO_LUR;

// Runs the recompile on the loaded design; false when refused or failed (posted).
bool run_rapid_recompile(PLEK_ECO_LUR& lur, Tcl_Interp* interp);

class NLX_ATOM_NETLIST;
// The pipeline (VOLU) registers of the netlist, all levels, none of whose
// outputs has a load. The recompile deletes them after the removed atoms,
// collecting again until none is left (a register that fed only a removed
// one has no load in the next pass).
std::vector<NLX_ATOM_NODE*> rr_collect_dangling_volu_registers(NLX_ATOM_NETLIST& netlist);

class ZHD_DESIGN;
class ZHD_PARTITION;

// Gives the default state of every partition that `filter` accepts the
// read-only status `read_only` (its netlist follows: a read-only netlist takes
// no edit). A state that has the status already is left alone, so that a
// netlist held read-only by the revision itself (the static region of a
// partial-reconfiguration implementation) stays so. Returns the partitions
// changed.
std::vector<ZHD_PARTITION*> set_partitions_read_only(ZHD_DESIGN& design, bool read_only,
                                                     const std::function<bool(const ZHD_PARTITION&)>& filter);

// One fitter stage of the fit stage reports: whether the revision's database
// holds its snapshot, and the report written (or why none could be).
struct RR_FIT_STAGE {
  std::string stage;  // plan, place, route, retime, finalize
  bool has_snapshot = false;
  std::string file;
  std::string why;
};
// The fit stage reports after a recompile: the final stage's message panel
// collects the session's messages from here on; each stage whose snapshot
// the database holds gets its per-stage report ("<rev>.<stage>.rpt")
// written for the design as it is now. In stage order.
std::vector<RR_FIT_STAGE> update_fit_stage_reports();

// ---------------------------------------------------------------- routing restore

class NLX_ATOM_ITERM;
class NLX_ATOM_NETLIST;
class NLX_DESIGN;
class NLX_RE_ROUTING;
class RGV_ROUTE_INFO;

// The route of one input in an earlier state of the design: one chain of
// routing elements (bit 31 set, nearest the input first, up to the driver's
// record) per sink record.
struct RR_PRESERVED_ROUTE {
  NLX_ATOM_ITERM* iterm = nullptr;
  std::vector<std::vector<int32_t>> chains;
};

struct RR_RESTORE_COUNTS {
  size_t restored = 0;  // inputs that got their route back
  size_t blocked = 0;   // inputs whose route crosses wires another net holds now
};

// The routes that `snapshot` gives the inputs of `sinks`: an input whose atom
// sits where the snapshot's atom of its name sat and is driven by the same
// output (atom name, port, place) as there. Inputs without such a route, or
// whose route does not climb over wires alone to its driver, are left out.
std::vector<RR_PRESERVED_ROUTE> rr_snapshot_routes(NLX_DESIGN& snapshot, const std::vector<NLX_ATOM_ITERM*>& sinks);

// Lays the routes into `routing` (one edit, "rr_restore_routing") for the
// inputs that have no route now: each chain grows from the input upwards
// until it meets a wire of its driver's own tree (or reaches the driver). A
// route of which a wire belongs to another driver's tree is not laid at all.
// With `need_spine` the chains were cut below the clock spine: one that meets
// no wire of its driver's tree hangs under a wire of that tree that drives
// its top wire; when there is none, its top wire gives way to a free wire
// that drives the wire below it and that a wire of the tree drives (spine
// replacement); it is not laid when neither exists (nor when its input is no
// longer global). `restored` receives the inputs that got their route.
RR_RESTORE_COUNTS rr_restore_routes(NLX_RE_ROUTING& routing, const std::vector<RR_PRESERVED_ROUTE>& routes,
                                    std::vector<NLX_ATOM_ITERM*>* restored = nullptr, bool need_spine = false,
                                    const RGV_ROUTE_INFO* route_info = nullptr);

// The route of an input kept from before the recompile changes the netlist,
// with what it connected: the input and its driver by atom id and port, both
// atoms' places and the input's global type. It is laid again only for the
// same connection between atoms still at those places.
struct RR_KEPT_ROUTE {
  NLX_ATOM_ID atom = 0;
  uint16_t port = 0, literal = 0;
  uint32_t location = 0;
  NLX_ATOM_ID source = 0;
  uint16_t source_port = 0, source_literal = 0;
  uint32_t source_location = 0;
  int global = 0;
  std::vector<std::vector<int32_t>> chains;
};

// The routes of the inputs of `netlist` (all levels) that `filter` accepts:
// per sink record the routing wires from the input's record upwards, up to
// the driver's record, a port or a virtual record, or (with
// `stop_below_spine`) up to a clock spine, not included.
std::vector<RR_KEPT_ROUTE> rr_collect_preserved_routes(NLX_ATOM_NETLIST& netlist, const NLX_RE_ROUTING& routing,
                                                       const RGV_ROUTE_INFO* route_info,
                                                       const std::function<bool(const NLX_ATOM_ITERM*)>& filter,
                                                       bool stop_below_spine);
// The kept routes whose connection is as it was (same input, driver, places
// and global type) as routes of the live inputs.
std::vector<RR_PRESERVED_ROUTE> rr_live_routes(const NLX_DESIGN& design, const std::vector<RR_KEPT_ROUTE>& kept);

// The connections waiting for the next legalisation whose ends and driver are
// as in the final snapshot get the snapshot's route back and leave the
// legaliser's work. A snapshot that cannot be read restores nothing (`why`).
RR_RESTORE_COUNTS rr_restore_snapshot_routing(PLEK_ECO_LUR& lur, std::string* why);

// ---------------------------------------------------------------- placement board

class OBIK_ARGS;

// Writes the board of the loaded design to `file`: the cells of partitions
// being re-implemented as "slocs", every other used cell as "ulocs", and the
// given path and delay texts. A page with a title is written only while ini
// eco_recompile_dump_html is on. False with the reason when the page cannot
// be written.
bool write_placement_board(const std::string& file, const std::string* title, const std::vector<std::string>* paths,
                           const std::vector<std::string>* delays, std::string* why);
// The same with the paths through the logic-analyzer buffer manager and
// trigger logic of the re-implemented partitions.
bool dump_placement_board(const std::string& file, const std::string* title, std::string* why);
void rr_collect_board_paths(const std::vector<NLX_ATOM_NODE*>& nodes, std::vector<std::string>& paths,
                            std::vector<std::string>& delays, const std::string& fragment, const std::string& prefix);
// eco dump_placement <file>: posts why and answers false when the page cannot be written.
bool handle_dump_placement(Tcl_Interp* interp, const OBIK_ARGS& args);

// ---------------------------------------------------------------- placer

class GOTE_VOLU_MANAGER;
class NLX_ATOM_OTERM;
class RGV_PLACE_INFO;

// A device position (x, y), x first.
using RR_XY = std::pair<int, int>;
// An atom that lives at the edge of the device whatever the logic around it
// (pins and their buffers, clock buffers, PLLs, clock gates, JTAG), or a
// register placed in an IO block.
bool rr_is_periphery_atom(const NLX_ATOM_NODE* node);
// Whether new logic should be placed near `node`: it is placed, lies in the
// core (not the periphery) and is no logic-analyzer acquisition register
// (unit name "acq_...").
bool rr_is_placement_target(const NLX_ATOM_NODE* node);

// The distinct drivers of the global inputs of one or more nodes, in the
// order first met.
struct RR_GLOBAL_SOURCES {
  std::vector<const NLX_ATOM_OTERM*> list;
  std::unordered_set<const NLX_ATOM_OTERM*> set;
  void clear()
  {
    list.clear();
    set.clear();
  }
};
// Appends the drivers of the node's global inputs not met before.
void rr_collect_global_sources(RR_GLOBAL_SOURCES& sources, const NLX_ATOM_NODE* node);
// Adds the boxes of the routed clock network of `source` to `regions`: as
// they are when `intersect` is false or `regions` is empty, else `regions`
// becomes the parts both have. A source whose clock network is not routed yet
// reaches every position and adds nothing.
void rr_add_clock_regions(const GOTE_VOLU_MANAGER& signals, const NLX_ATOM_OTERM* source, std::vector<RR_REGION_BOX>& regions,
                          bool intersect);
// The intersection of the routed clock regions of every source (a source
// that meets an empty intersection starts it afresh).
void rr_intersect_clock_regions(const GOTE_VOLU_MANAGER& signals, const std::vector<const NLX_ATOM_OTERM*>& sources,
                                std::vector<RR_REGION_BOX>& regions);
// ":<atom>.<port>.<literal>" per source, in list order: the key of a
// combination of global sources.
std::string rr_clock_signature(const std::vector<const NLX_ATOM_OTERM*>& sources);
// A LAB position inside one of the boxes (any LAB when there are none).
bool rr_lab_in_regions(const RGV_PLACE_INFO* place, const std::vector<RR_REGION_BOX>& regions, RR_XY xy);

// The placement of nodes one at a time through the edit context, with the
// signal manager's record of the nodes' global signals kept in step: a node
// leaving a location gives up its signals there, a node taking one claims
// them (use_signal checks the reach, the region's clock capacity and the
// LAB's clock lines at the new place). The claims still held are given up
// when the context ends (they are the run's own record).
class RR_PLACE_CONTEXT {
public:
  RR_PLACE_CONTEXT(PLEK_ECO_LUR& lur, GOTE_VOLU_MANAGER* signals, bool verbose);
  ~RR_PLACE_CONTEXT();
  RR_PLACE_CONTEXT(const RR_PLACE_CONTEXT&) = delete;
  RR_PLACE_CONTEXT& operator=(const RR_PLACE_CONTEXT&) = delete;

  // The node at `gid`, or removed (DEV_ILLEGAL_GLOBAL_ID). A placement is
  // refused with nothing changed when the site holds an atom or a global
  // signal of the node cannot be used at its position; when the engine takes
  // the site but a signal cannot be claimed there, the claims of this call
  // are given up and the node is unplaced again. A node is placed only from
  // the unplaced state.
  bool place_node_at_gid(NLX_ATOM_NODE* node, uint32_t gid);
  // Whether every global signal of the node can be used at (x, y).
  bool can_use_signals(const NLX_ATOM_NODE* node, int x, int y) const;
  // The signals the context claims now (for tests).
  size_t claims() const { return m_claims.size(); }
  GOTE_VOLU_MANAGER* signals() const { return m_signals; }

private:
  void release(const NLX_ATOM_NODE* node);

  PLEK_ECO_LUR& m_lur;
  GOTE_VOLU_MANAGER* m_signals = nullptr;
  bool m_verbose = false;
  std::unordered_set<const NLX_ATOM_ITERM*> m_claims;
};

// How freely each node can be placed: 0 for a node with six or more driven
// ordinary inputs (its LAB's input budget leaves it the fewest places),
// else the number of `candidates` inside the intersection of the routed
// clock regions of its global signals (all of them for a node without
// global signals). Nodes with the same global sources (the same clock
// signature) share one count. `signatures`: the distinct signatures met.
std::unordered_map<const NLX_ATOM_NODE*, size_t> rr_clock_freedom(const GOTE_VOLU_MANAGER* signals,
                                                                  const RGV_PLACE_INFO* place,
                                                                  const std::vector<RR_XY>& candidates,
                                                                  const std::vector<NLX_ATOM_NODE*>& nodes,
                                                                  size_t* signatures = nullptr);

// Settings of one placement run, read once from the ini store.
struct RR_PLACE_SETTINGS {
  bool force_clock_check = false;  // eco_rr_force_clock_check: legality mode 2, else 3
  bool lab_input_check = true;     // eco_rr_use_local_lab_input_check
  bool input_sharing = false;      // eco_rr_local_lab_input_try_sharing
  uint64_t input_limit = 42;       // eco_rr_local_lab_input_limit
  unsigned fullness_start = 60;    // rr_place_partiton_full
  // The counted inputs of each LAB (by x << 32 | y) before the recompile
  // changed it: a LAB that the full compile filled beyond the input limit
  // may take logic again up to that count (the limit keeps room in LABs; it
  // does not make a legal LAB of the compile illegal).
  std::unordered_map<uint64_t, uint64_t> counts_at_start;
  // The LAB positions in the order the placer tries them where nothing else
  // orders them (a node without placed connections) and among equals (the
  // partition placer's candidates sorted by nearness to the partition's
  // placed logic-analyzer logic); empty: the device's order.
  std::vector<RR_XY> candidate_order;
  static RR_PLACE_SETTINGS from_ini();
  // The inputs of a LAB that the limit counts (shared inputs at half weight
  // with input sharing).
  uint64_t counted(std::pair<uint64_t, uint64_t> total_distinct) const
  {
    return input_sharing ? (total_distinct.first + total_distinct.second) / 2 : total_distinct.first;
  }
  // The limit for the LAB at (x, y).
  uint64_t limit_at(int x, int y) const
  {
    auto it = counts_at_start.find(uint64_t(uint32_t(x)) << 32 | uint32_t(y));
    return it == counts_at_start.end() ? input_limit : std::max(input_limit, it->second + 1);
  }
};

// The counted inputs of every LAB of the loaded design, for counts_at_start.
std::unordered_map<uint64_t, uint64_t> rr_lab_input_counts(PLEK_ECO_LUR& lur, const RR_PLACE_SETTINGS& settings);

// (total, distinct) inputs of the atoms at one LAB position: inputs that are
// not global, of no port type 2, 3, 9, 273 or 3688, that have a source; a
// source counts once per ALE (six sub-locations) in `distinct`. Pipeline
// registers are left out.
std::pair<uint64_t, uint64_t> rr_count_lab_inputs(std::vector<NLX_ATOM_NODE*> atoms, const DEV_DIE_INFO* die);

// The other half of a cell-and-register pair that can share one ALE: the
// unplaced LUT that feeds only this register's data input, or the unplaced
// register whose data input is the only load of this LUT.
std::vector<NLX_ATOM_NODE*> rr_collect_dependent_nodes(const NLX_ATOM_NODE* node);

// Places the unplaced nodes of `nodes` (the most connected first) in LABs
// near the placed logic they connect to, each dependent in its node's ALE
// or LAB when it fits. Nodes that find no place stay unplaced (the
// legaliser's placer takes them). Returns how many nodes it placed.
// `hints`: a location to stay close to, by node (the place a changed atom
// had, the place of a removed atom whose name a new atom took).
// The periphery planner's position for every unplaced pin, PLL and clock
// buffer of the loaded design, in the order to place them (none when the
// planner finds no place for one of them: the debug output says why).
std::vector<std::pair<NLX_ATOM_NODE*, uint32_t>> rr_periphery_plan(PLEK_ECO_LUR& lur);
// Places the unplaced pins, PLLs and clock buffers of `nodes` where the
// periphery planner puts them (a pad with its new buffers), each site
// checked by the engine; what it refuses there: a new pad with its unplaced
// IO buffers on a free pad position of an IO block (the one nearest the
// placed logic the buffers connect to, within the pads' location
// constraints), a clock buffer or PLL on the first free legal site. Returns
// how many atoms it placed; what finds no place stays unplaced.
size_t rr_place_periphery(PLEK_ECO_LUR& lur, const std::vector<NLX_ATOM_NODE*>& nodes);

// The nodes go in groups: the logic-analyzer buffer manager, then its
// trigger logic (the placed acquisition registers on the register paths
// ending at its registers are unplaced first and placed again with it, ini
// plek_recompile_trigger_unplace), then the rest. `taken_along` receives the
// registers so unplaced (placed again here or by the legaliser).
size_t rr_place_core_nodes(PLEK_ECO_LUR& lur, const std::vector<NLX_ATOM_NODE*>& nodes,
                           const RR_PLACE_SETTINGS& settings,
                           const std::unordered_map<const NLX_ATOM_NODE*, uint32_t>& hints = {},
                           std::vector<NLX_ATOM_NODE*>* taken_along = nullptr);

// Places the unplaced `node` in the LAB at `xy` on a legal free site (within
// the settings' LAB input limit, where its global signals and those of its
// dependents reach), then its unplaced dependents (rr_collect_dependent_nodes)
// beside it; false when the LAB does not take the node.
bool rr_place_node_in_lab(PLEK_ECO_LUR& lur, NLX_ATOM_NODE* node, RR_XY xy, const RR_PLACE_SETTINGS& settings);

// What the timing-driven moves of changed logic did.
struct RR_TIMING_MOVES {
  size_t moved = 0;  // atoms that stayed in a new LAB
  size_t tried = 0;  // LABs tried (each placed, routed and timed)
  std::vector<const NLX_ATOM_NODE*> atoms;  // the atoms moved
};

// The routed delay from a LAB's outputs to the inputs of the LAB at offset
// (dx, dy), in ps, measured once per routing graph on the empty device from
// the LAB nearest its centre (the best route over all of the LAB's outputs
// and the other LAB's inputs). Offsets within k_radius tiles are measured
// (those that hold no LAB take their neighbours' delay plus a step), larger
// ones grow by the typical delay per tile beyond them.
class RR_LAB_DELAY_MAP {
public:
  static constexpr int k_radius = 16;
  // The map of the die's routing graph, made on first use and kept for the
  // process; null when the die has no routing graph or no LAB.
  static const RR_LAB_DELAY_MAP* of(const DEV_DIE_INFO* die);
  RR_LAB_DELAY_MAP(const RGV_ROUTE_GRAPH& graph, const RGV_PLACE_INFO& place);
  bool valid() const { return m_valid; }
  int32_t delay(int dx, int dy) const;
  // The LAB the delays were measured from.
  RR_XY source() const { return m_source; }

private:
  std::vector<int32_t> m_delay;  // (dx + k_radius) * (2 k_radius + 1) + dy + k_radius
  int32_t m_step_h = 1, m_step_v = 1;
  RR_XY m_source{-1, -1};
  bool m_valid = false;
};

// After the legalisation of a recompile: while the design's worst slack
// (`worst_slack`) is below `target_slack` (the worst slack before the
// recompile, also when it is positive), the atom of `changed` (new and
// changed logic; nothing else moves) on a path at the worst slack is tried,
// with the other half of its LUT-register pair when that is changed too, in
// the LABs best for the connections that are now most critical, by their
// delays (RR_LAB_DELAY_MAP) and by distance in turn (ini
// eco_rr_timing_move_by_delay, on; off: by distance only), at most
// eco_rr_timing_move_labs (10; 20 by distance only), each try placed,
// legalised and timed, and
// the best LAB stays when it makes the worst slack better without making
// the sum of the domains' negative worst slacks worse; otherwise the
// design goes back exactly. At most eco_rr_timing_moves (2) atoms, 0 off.
RR_TIMING_MOVES rr_move_changed_logic_for_timing(PLEK_ECO_LUR& lur, const std::vector<NLX_ATOM_NODE*>& changed,
                                                 int32_t target_slack, const RR_PLACE_SETTINGS& settings,
                                                 const std::function<int32_t()>& worst_slack);

// The same for any atoms: first the movable atoms of `together` as one
// group into one LAB (when there are 2 to `atoms` of them), then at most
// `atoms` of `candidates` (0: none), each the candidate on a path at the
// worst slack, tried and kept as above. The recompile gives it the atoms on
// the paths a change lengthened (unchanged ones among them), those of the
// worst paths together, when eco_rr_timing_move_paths is on.
RR_TIMING_MOVES rr_move_logic_for_timing(PLEK_ECO_LUR& lur, const std::vector<NLX_ATOM_NODE*>& candidates,
                                         int32_t target_slack, const RR_PLACE_SETTINGS& settings,
                                         const std::function<int32_t()>& worst_slack, int atoms,
                                         const std::vector<NLX_ATOM_NODE*>& together = {});

// What the moves of whole register groups did.
struct RR_GROUP_MOVES {
  size_t groups = 0;                        // register groups tried
  size_t kept = 0;                          // of those, groups that stayed in a new LAB
  size_t tried = 0;                         // LABs tried (each placed, routed, repaired and timed)
  int32_t before = 0, after = 0;            // worst slack before the first and after the last kept
  std::vector<const NLX_ATOM_NODE*> atoms;  // the atoms moved
};

// Moves whole register groups (rr_register_group: a register, its own
// fan-in and the registers in a loop with it) for timing. A rewired input
// that reads a register across the device leaves one long wire wherever a
// single atom of the path goes, and each end is bound to its own loop: the
// group of one end, moved whole next to the other end, takes its internal
// connections along and changes only those to its outside. For each of
// `registers` in turn (at most `groups` groups, none twice), while the
// worst slack is below `target_slack`: its group (at most `atoms` atoms, at
// least 2) is tried in the `labs` LABs best for its outside connections
// (weighted by how critical they are, by routed delay and by distance in
// turn, as the moves of changed logic rank them), every atom into that one
// LAB, the group's connections routed for delay (criticality 0.95), then
// `repair` (may be empty: the recompile's delay routing) before the worst
// slack is read; the design goes back after each try, and the best LAB is
// placed again at the end when it makes the worst slack better and the sum
// of the domains' negative worst slacks no worse (`judged` hears whether
// that last placement stayed, so that what `repair` counted can follow).
RR_GROUP_MOVES rr_move_register_groups_for_timing(PLEK_ECO_LUR& lur, const std::vector<NLX_ATOM_NODE*>& registers,
                                                  int32_t target_slack, const RR_PLACE_SETTINGS& settings,
                                                  const std::function<int32_t()>& worst_slack, size_t groups,
                                                  size_t atoms, size_t labs, const std::function<void()>& repair = {},
                                                  const std::function<void(bool)>& judged = {});

// ---------------------------------------------------------------- window re-placement

// Settings of the window re-placement, read once from the ini store.
struct RR_WINDOW_SETTINGS {
  int radius = 1;        // eco_rr_window_radius: LABs added around the seeds' box on each side
  int max_labs = 48;     // eco_rr_window_labs: the most LABs a window holds
  int tries = 3;         // eco_rr_window_tries: anneals; a placement not worse by the estimate is routed, timed
  double effort = 20.0;  // eco_rr_window_effort: moves per temperature per atom near the worst slack
  int seed = 1;          // eco_rr_window_seed
  // eco_rr_window_temperature: the first anneal's start (ps), each further one 4 times hotter
  double temperature = 0.5;
  static RR_WINDOW_SETTINGS from_ini();
};

// What one window re-placement did.
struct RR_WINDOW_RESULT {
  int x1 = 0, y1 = 0, x2 = -1, y2 = -1;           // the window's box (LAB positions inside it only)
  size_t labs = 0;                                // LABs of the box that took part
  size_t atoms = 0;                               // movable atoms in them
  size_t tries = 0;                               // placements placed, routed and timed
  bool kept = false;                              // a placement stayed
  int32_t before = 0, after = 0;                  // worst slack before and after (when kept)
  size_t moved = 0;                               // atoms on another site than before
  std::vector<const NLX_ATOM_NODE*> moved_atoms;  // those atoms, by id
};

// Places a window of LABs again: the box around the LABs of `seeds` (the
// atoms of the paths a change lengthened, the worst path's first), `radius`
// LABs wider on each side, holding at most `max_labs` LABs (else the box
// around the first two seeds, else the first); LABs that hold logic that
// may not change or logic of another partition than the first seed's stay
// out. Every LUT and register of its LABs that may move (no chain cell, no
// pipeline register) is annealed over the sites of those LABs with the
// timing cost above (plek_eco_recompile_window.cpp), everything else stays.
// The placement the anneal estimates best is placed, legalised (routed) and
// timed; it stays when `worst_slack` got better and the sum of the domains'
// negative worst slacks is no worse, else the design goes back exactly.
// `tries` anneals (seed, seed + 1, ...), each from the design as the one
// before left it (ini eco_rr_window_temperature, eco_rr_window_delay_scale
// tune the anneal).
// `repair` (may be empty) runs on each placed try before it is judged (the
// recompile's delay routing); `judged` (may be empty) hears whether the try
// stayed, so that what `repair` counted can follow.
RR_WINDOW_RESULT rr_replace_window(PLEK_ECO_LUR& lur, const std::vector<NLX_ATOM_NODE*>& seeds,
                                   const RR_WINDOW_SETTINGS& settings, const std::function<int32_t()>& worst_slack,
                                   const std::function<void()>& repair = {},
                                   const std::function<void(bool)>& judged = {});

// ---------------------------------------------------------------- partitions

// What a placement of one partition is given besides the partition and
// what it did: the recompile driver passes its placer hints (a location to
// stay close to, by node) and reads the counts for its report.
struct RR_PARTITION_PLACEMENT {
  const std::unordered_map<const NLX_ATOM_NODE*, uint32_t>* hints = nullptr;
  const RR_PLACE_SETTINGS* settings = nullptr;  // the run's (LAB input counts from before its changes)
  std::vector<NLX_ATOM_NODE*> nodes;            // the atoms it had to place (with the chain cells taken along)
  std::vector<NLX_ATOM_NODE*> taken_along;      // acquisition registers unplaced to go beside their trigger logic
  size_t placed = 0;                            // atoms it placed
  size_t chains_placed = 0;                     // carry chains placed whole
  size_t chains_failed = 0;                     // carry chains that found no place
  size_t chain_moved = 0;                       // placed atoms of those chains taken along
  size_t converted = 0;                         // registers made pipeline registers (rr_glt_internal_volu)
};

// Places the unplaced logic of the partition with this id (its own netlist,
// blocks inside it left out; periphery atoms and pipeline registers are the
// legaliser's): carry chains whole, then RAM groups, then the core logic in
// its name groups, each among the partition's own logic. False with `why`
// when a chain, a RAM or a core atom finds no place; what was placed stays
// (the caller restores its checkpoint or goes on).
bool eco_rr_place_partition(int partition_id, std::string* why, RR_PARTITION_PLACEMENT* run = nullptr);
// Turns the registers of `netlist` that have no place into pipeline (VOLU)
// registers for the legaliser to put on their routes (the placer's step
// under ini rr_glt_internal_volu): with rr_glt_internal_volu_trigger_in on,
// placed registers next to unplaced logic are unplaced first; acquisition
// trigger registers always are (the key off: never); JTAG and acquisition
// data registers are kept, and with rr_glt_internal_volu_skip_ports those
// at the partition's boundary. A register that cannot be one goes back to
// its place. Returns how many it converted.
size_t rr_convert_registers_to_volu(PLEK_ECO_LUR& lur, NLX_ATOM_NETLIST& netlist);
// The partition placer's candidate order: `candidates` sorted by nearness
// to `targets` (the placed logic-analyzer logic of the partition): with
// `sum_of_distances` by the sum of Manhattan distances to all of them, else
// by the distance to the candidate whose sum is smallest. Without targets
// they are measured against the point (120, 10). A stable sort: equals keep
// their order.
std::vector<RR_XY> rr_sort_candidates(std::vector<RR_XY> candidates, const std::vector<RR_XY>& targets,
                                      bool sum_of_distances);
// The partitions whose netlists hold these atoms, in the design's order.
std::vector<int> rr_partitions_of(const std::vector<NLX_ATOM_NODE*>& nodes);
// The same outside a recompile run (no placer hints of a recompile result),
// for the divide-and-conquer legalisation.
bool eco_rr_place_partition_standalone(int partition_id, std::string* why);

// The wire LUTs of partial-reconfiguration partitions among `nodes` that are
// not placed (those of a partition new in this recompile): each at the
// position a compile of the design gives it (place_plan_on_empty_device over
// every wire LUT of the design in netlist order) when that position is free
// and keeps its LAB legal; the others stay unplaced for the placers that
// follow, listed with the position they missed and why.
struct RR_WIRELUT_PLACE {
  NLX_ATOM_NODE* node = nullptr;
  uint32_t planned = uint32_t(-1);
  std::string why;
};
struct RR_WIRELUT_PLACEMENT {
  size_t at_compile_position = 0;
  std::vector<RR_WIRELUT_PLACE> elsewhere;
};
RR_WIRELUT_PLACEMENT rr_place_pr_wireluts(PLEK_ECO_LUR& lur, const std::vector<NLX_ATOM_NODE*>& nodes);
// Posts how many went to the compile's positions and, per wire LUT that did
// not, where it went instead (after the placement), the position it missed
// and why.
void rr_report_pr_wireluts(PLEK_ECO_LUR& lur, const RR_WIRELUT_PLACEMENT& placement);

// Partition discovery after `parent` is committed: each block of the new
// netlist in `parent`'s netlist that is no partition yet (a PARTITION
// assignment made since the compile) becomes one, taking the loaded atoms
// under its instance with their places and routes (appended after the
// design's partitions, journaled). False with `why` when one cannot be made.
bool rr_discover_partitions(const std::string& parent, std::string* why);

// The live atom of this id in any netlist of the design (partitions
// included), or null.
NLX_ATOM_NODE* rr_atom_by_id(const NLX_DESIGN& design, uint32_t id);

// Whether `node` may go to a location that holds `atoms`: each of them lies
// in the node's own partition (its netlist), so that a recompiled
// partition's logic shares no LAB with another partition's.
bool rr_location_serves_partition(const NLX_ATOM_NODE* node, const std::vector<NLX_ATOM_NODE*>& atoms);

// While alive, each atom of `nodes` that has no location constraint of its
// own may go only to tiles that hold nothing of another partition (a region
// of those tiles, as they are when the fence is made), so that the
// legaliser's placer (also when a retry places the atoms again) keeps a
// partition's logic among its own as the recompile's placer does. Nothing changes in a
// design without partitions. The constraints the design had come back at the
// end.
class RR_PARTITION_FENCE {
public:
  RR_PARTITION_FENCE(NLX_DESIGN& design, const DEV_DIE_INFO* die, const std::vector<NLX_ATOM_NODE*>& nodes);
  ~RR_PARTITION_FENCE();
  RR_PARTITION_FENCE(const RR_PARTITION_FENCE&) = delete;
  RR_PARTITION_FENCE& operator=(const RR_PARTITION_FENCE&) = delete;

private:
  NLX_DESIGN* m_design = nullptr;
  std::optional<NLX_LOCATION_CONSTRAINTS> m_kept;
};

// Ties every input of a partition block (a box of the top netlist) that has
// no driver to ground: the netlist's ground output, else a ground output
// port of the box, else the input's constant ground tie. Returns how many
// inputs it tied.
size_t rr_tie_off_black_box_inputs(NLX_DESIGN& design);

// A port of a partition block: its box and port name, input or output.
struct RR_BLOCK_PORT {
  NLX_ATOM_NODE* box = nullptr;
  std::string name;
  bool input = true;
};

// The ports of the design's partition blocks that something reads: an input
// port read inside its block, an output port read outside it.
std::vector<RR_BLOCK_PORT> rr_read_block_ports(NLX_DESIGN& design);

// Removes each port of `ports` that nothing reads any more (an input port
// whose block no longer reads it, an output port nothing outside reads),
// also those that lose their last reader by such a removal: the boundary
// port inside the block with its connection and routing, the box's term
// with its connection outside. Every change goes through the edit journal.
// Returns how many ports it removed.
size_t rr_remove_unread_ports(PLEK_ECO_LUR& lur, const std::vector<RR_BLOCK_PORT>& ports);

struct RR_CLEANUP_COUNTS {
  size_t disconnected = 0;  // inputs that nothing drives any more
  size_t mismatched = 0;    // inputs whose route hangs in another driver's tree, or whose driver is unplaced
  size_t unplaced = 0;      // connections of unplaced atoms
};

// Calls `reroute` (which erases an input's routing and routes it again once
// both ends are placed; true when it took the input) for every connection
// whose routing can no longer be valid: the connections of unplaced atoms,
// inputs without a driver, and inputs whose route does not hang in their
// driver's tree (the driver seen back through routing registers that carry
// no routing of their own).
RR_CLEANUP_COUNTS rr_cross_partition_cleanup(PLEK_ECO_LUR& lur, const std::function<bool(NLX_ATOM_ITERM*)>& reroute);

// ---------------------------------------------------------------- carry chains

class LUR;
class NLX_ATOM_NETLIST;
class RGV_PLACE_INFO;

// Whether the block at (x, y) is a LAB.
bool rr_is_lab_location(const RGV_PLACE_INFO* place, int x, int y);

// A carry chain: its cells head first (CUT_LCELL_UTIL::get_atoms_in_chain).
using RR_CHAIN = std::vector<NLX_ATOM_NODE*>;

struct RR_CHAIN_RESULT {
  size_t placed = 0;               // cells and feedback registers placed
  std::vector<RR_CHAIN> chains;    // the chains placed
  std::vector<RR_CHAIN> failed;    // the chains that found no place (left unplaced)
};

// The carry-chain step of the recompile placer. A chain that holds an
// unplaced cell is taken out whole (its feedback registers with it) and
// placed again in consecutive chain positions: sub-locations 0, 3, ..., 57
// of a LAB from 0 or 30, going on at 0 of the LAB at y - 1, within the chain
// rows 0 <= y < height - 1; each cell's feedback register (the register its
// sum drives that drives the cell back) at the cell's sub-location + 1.
// Chains start in LABs that hold nothing, inside the routed clock regions of
// the chains' global signals, nearest the logic they connect to first; the
// longest chain goes first. A chain that fits nowhere stays unplaced.
class RR_CHAIN_PLACER {
public:
  // Makes one placement or removal (gid -1); true when done.
  using SET_LOCATION = std::function<bool(NLX_ATOM_NODE*, uint32_t)>;
  // `force_clock_check`: legality mode 2, else 3.
  RR_CHAIN_PLACER(LUR& engine, SET_LOCATION set_location, bool force_clock_check);

  // The chains of `netlist` that hold an unplaced cell, each whole (placed
  // cells included), the longest first.
  static std::vector<RR_CHAIN> collect_chains(NLX_ATOM_NETLIST& netlist);
  // The register that the cell's sum output drives and that drives the cell
  // back, or null.
  static NLX_ATOM_NODE* chain_feedback_register(const NLX_ATOM_NODE* cell);
  // Removes every cell of the chain and its feedback registers.
  void unplace_chain(const RR_CHAIN& chain);
  void unplace_chains(const std::vector<RR_CHAIN>& chains);
  // The regions that is_chain_location keeps to: the intersection of the
  // routed clock regions of the global sources of the chains' cells and
  // feedback registers (none: no constraint).
  void set_regions_of(const std::vector<RR_CHAIN>& chains);
  // A LAB on the device that holds no atom, inside the regions.
  bool is_chain_location(int x, int y) const;
  // The chain locations, nearest the placed logic the chains connect to
  // first (the centre of the device when there is none).
  std::vector<std::pair<int, int>> chain_locations(const std::vector<RR_CHAIN>& chains) const;
  // Tries each location with start 0, then 30, removing the chain after
  // each failed try; true at the first that takes it.
  bool place_chain_at_candidates(const RR_CHAIN& chain, const std::vector<std::pair<int, int>>& locations);
  // The chain from sub-location `start` (0 or 30) of the LAB at (x, y): false
  // when it leaves the chain rows, meets a taken position, its feedback
  // register's position is taken, or a LAB it takes is not legal; the cells
  // placed so far then stay (the caller removes them). A LAB that holds
  // logic of another partition takes no cell.
  bool place_chain_at_xyn(const RR_CHAIN& chain, int x, int y, int start);
  // The chains of each netlist: collected, removed, placed longest first.
  RR_CHAIN_RESULT place(const std::vector<NLX_ATOM_NETLIST*>& netlists);

private:
  bool place_at_gid(NLX_ATOM_NODE* node, uint32_t gid);
  std::vector<NLX_ATOM_NODE*> atoms_in_lab(int x, int y) const;

  LUR& m_engine;
  SET_LOCATION m_set_location;
  int m_mode = 3;
  const DEV_DIE_INFO* m_die = nullptr;
  const RGV_PLACE_INFO* m_place = nullptr;
  int m_width = 0;
  int m_height = 0;
  std::vector<DEV_BOX> m_regions;
};

// The chains of the partitions of `nodes` (placed through the edit context).
RR_CHAIN_RESULT rr_place_chains(PLEK_ECO_LUR& lur, const std::vector<NLX_ATOM_NODE*>& nodes, bool force_clock_check);

// ---------------------------------------------------------------- RAM groups

// The logical memory of a RAM slice: its name without a trailing "[k]"
// ("mem[3]" is slice 3 of "mem").
std::string rr_ram_logical_name(const NLX_ATOM_NODE* ram);

// Places the unplaced RAM slices of `nodes` with the other slices of their
// memory (same partition, same logical name): each after the slice before it
// in that slice's block when it fits there, else in the first free slice of
// the RAM block nearest its placed connections that takes it. A block takes
// slices of one memory only, with the same clocks and enables, within
// 20480 bits a port, at a legal location. Slices that find no place stay
// unplaced (the legaliser's placer takes them). Returns how many it placed.
size_t rr_place_ram_groups(PLEK_ECO_LUR& lur, const std::vector<NLX_ATOM_NODE*>& nodes, bool force_clock_check);
