// Virtual pins of a divide-and-conquer split: every connection that crosses
// from one partition's block into another's passes through a virtual pin (a
// ground logic cell placed and locked in a bank of LUT slots beside the
// border), so that each partition can be compiled alone with fixed points at
// its boundary; after the merge the pins come out again.
//
// One run of the step (insert_vpins): banks of candidates for every pair of
// neighbouring partitions (create_vpin_interface), the assignment of every
// crossing to one candidate (assign_vpin_interface: stored assignments from
// vpin_crossings.txt, the min-cost-flow placer, then the early-placement or
// the in-order picker), optional blockers and metadata. Then the pins'
// constraints (edge delays, delay wire LUTs, location locks and their
// demotion, the export modifier) and their removal after the merge.
//
// Every change goes through the edit engine (or writers it journals), so a
// word that runs a step under a checkpoint is undone whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <tcl.h>

#include "nlx/nlx_types.h"
#include "plek_eco_dnc_grid.h"
#include "plek_eco_dnc_helpers.h"
#include "plek_eco_dnc_vpin_info.h"

class KEM_NETLIST;
class LUR;
class NLX_ATOM_ITERM;
class NLX_ATOM_NODE;
class NLX_ATOM_OTERM;
class ARX_ASSIGNMENT;
class ZHD_PARTITION;

namespace PLEK_ECO_DNC {

// ------------------------------------------------------------ locks

// A locked constraint at the exact location `gid` / over the box, through
// the engine's journal (a restore puts the old constraint back).
void lock_node_at(LUR& engine, const NLX_ATOM_NODE* node, uint32_t gid);
void lock_node_in_box(LUR& engine, const NLX_ATOM_NODE* node, int xmin, int ymin, int xmax, int ymax);

// ------------------------------------------------------------ banks

// The bank depth of `plek_vpin_bank_depth` (then `dnc_vpin_depth`):
// `fallback` when neither is set. The banks fall back to 15 in the km flow
// and 4 otherwise; demotion and the region check to 15.
int vpin_bank_depth(int fallback);

// The candidates of every pair of neighbouring partitions.
VPIN_BANK_MAP create_vpin_interface(const PARTITION_INFO& info);

// ------------------------------------------------------------ assignment

// The crossings of the split: every input of a partition block whose
// source is an output of another block or hierarchy node, in netlist order.
std::vector<NLX_ATOM_ITERM*> collect_partition_crossings(const PARTITION_INFO& info);
// The bank key of a crossing: "" unless both ends are blocks of partitions.
std::string crossing_bank_key(const PARTITION_INFO& info, NLX_ATOM_ITERM* crossing);
// The crossings between two partition blocks that no virtual pin serves yet
// (what the assignment would give a pin); 0 when an earlier split pinned
// every one.
size_t count_crossings_without_pin(const PARTITION_INFO& info);

// Maps shared by the assignment passes and the flow placer.
using VPIN_INNER_OTERM_MAP = std::unordered_map<NLX_ATOM_ITERM*, NLX_ATOM_OTERM*>;
using VPIN_INNER_ITERM_MAP = std::unordered_map<NLX_ATOM_OTERM*, NLX_ATOM_ITERM*>;
using VPIN_ASSIGNED_SOURCES = std::unordered_set<NLX_ATOM_OTERM*>;

// The flow placer's inputs (the placer records each pin it takes through
// `mark_used` and adds the crossing's source to `assigned_sources`).
struct VPIN_FLOW_PLACER_INPUT {
  std::function<void(VPIN_INFO*)> mark_used;
  std::function<bool(VPIN_INFO*)> is_available;
  const PARTITION_INFO& info;
  std::vector<NLX_ATOM_ITERM*>& crossings;
  VPIN_BANK_MAP& banks;
  VPIN_ASSIGNED_SOURCES& assigned_sources;
  VPIN_INNER_OTERM_MAP& inner_oterms;
  VPIN_INNER_ITERM_MAP& inner_iterms;
  ZTL_HASH_LITE<std::string, int32_t>& key_use_counts;
  int xlimit;
  int ylimit;
};
// Runs the min-cost-flow placer once (construct, run, destroy); false with
// `why` when it did not succeed or is not part of this build.
bool run_vpin_flow_placer(const VPIN_FLOW_PLACER_INPUT& input, std::string* why);

// The flow placer and the in-order picker on the same split, banks and
// caps, nothing changed: the number of crossings and of their distinct
// sources (a source gets one pin), and for each picker the pins it placed
// and their summed cost by the flow placer's cost model. `why`: the flow
// placer's failure, or no device.
struct VPIN_FLOW_COMPARISON {
  size_t crossings = 0;
  size_t sources = 0;
  size_t flow_placed = 0;
  int64_t flow_cost = 0;
  size_t in_order_placed = 0;
  int64_t in_order_cost = 0;
  std::string why;
};
VPIN_FLOW_COMPARISON compare_vpin_flow_with_in_order(const PARTITION_INFO& info);

// What one assignment did.
struct VPIN_ASSIGNMENT_RESULT {
  bool ok = true;             // no error counted
  size_t crossings = 0;       // crossings with a bank key
  size_t pinned = 0;          // crossings a pin served already (left as they were)
  size_t assigned = 0;        // pins spliced in
  uint64_t errors = 0;        // crossings counted as missing a pin
  size_t non_adjacent = 0;    // crossings between partitions that are not neighbours (no bank)
  size_t stored_entries = 0;  // records of vpin_crossings.txt
  std::string flow_placer;    // "" when not run; else SUCCEEDED or the reason it failed
  std::string refusal;        // a problem of the stored-assignment file (nothing assigned)
};
VPIN_ASSIGNMENT_RESULT assign_vpin_interface(const PARTITION_INFO& info, VPIN_BANK_MAP& banks);

// The stored assignments of vpin_crossings.txt (the working directory):
// port path -> pin unit name. A line is cut at every comma; two fields make
// a record, the first record of a port wins, other lines are skipped. A
// record whose port or pin cannot be a name (empty port, a control
// character) is refused with "<file>:<line>: ..." in `why` and the map is
// empty. No file gives an empty map.
std::unordered_map<std::string, std::string> load_vpin_crossings(const std::string& file, std::string* why);

// The name of a crossing's source as vpin_crossings.txt gives it: the path
// of the block output ("dcp_1|eco_oport_3").
std::string crossing_port_path(const NLX_ATOM_OTERM* src);

// ------------------------------------------------------------ step

struct VPIN_STEP_RESULT {
  VPIN_ASSIGNMENT_RESULT assignment;
  size_t candidates = 0;  // records of all banks
  size_t blockers = 0;
  bool stopped_after_assign = false;  // dnc_vpin_exit_post_assign
};
VPIN_STEP_RESULT insert_vpins(const PARTITION_INFO& info);
// Whether insert_vpins(info) would change nothing: no crossing lacks a pin
// (the assignment ends before it reads the banks) and no setting asks the
// step for more (blockers, exclusive groups, a stop after the assignment,
// the debug dumps). The banks of candidates need not be built then.
bool insert_vpins_changes_nothing(const PARTITION_INFO& info);

// ------------------------------------------------------------ constraints

// A pin on the east or west side of its partition ("vpin_dnc<p>E_...",
// "vpin_dnc<p>W_..."): it takes the horizontal delays.
bool is_horizontal_vpin(const NLX_ATOM_NODE* vpin);
// The edge-delay statements of one pin (vertical max/min, horizontal
// max/min in ps), appended to `statements`.
void add_vpin_edge_delay(std::vector<std::string>& statements, const NLX_ATOM_NODE* vpin, int vmax, int vmin, int hmax,
                         int hmin);
// SDC_STATEMENT assignments of the top partition, one per statement; the
// created ones are appended to `created` when given. Journaled.
void create_sdc_statement_assignments(const std::vector<std::string>& statements,
                                      std::vector<ARX_ASSIGNMENT*>* created);
// The edge delays of every pin with a driven input (dnc_use_vpin_cost);
// the statements made.
std::vector<std::string> dnc_add_timing_constraints_for_partition_crossings();

// The edge delays of the driven pins kept through the routing stages. After
// every delay annotation of the edit engine, a recorded pin one of whose
// annotated data arcs no longer carries its maximum (the horizontal one on
// an east or west side) gets its statements again, each evaluated as the
// shell's set_edge_delay with -immediate. Pins gone since, or without an
// output or timing node, are skipped.
struct DNC_VPIN_SDC_RESTORE {
  PLEK_DNC::DNC_VPIN_DELAYS delays;
  std::vector<NLX_ATOM_ID> ids;  // the pins recorded at registration
  bool debug = false;            // dnc_debug at registration
  // The statements of the recorded pins whose arcs lost their bound.
  std::vector<std::string> statements(KEM_NETLIST& kem) const;
  // Evaluates them on the session's timing netlist; the number evaluated
  // (none without a timing netlist or a shell).
  size_t restore() const;
};
// Records the pins and registers their restore with the fitter's implement
// callbacks, which every edit context's engine runs, the current one and
// those made later (a later registration replaces it); the restore
// registered. Ids that name no virtual pin (gone, or of another design)
// are skipped.
DNC_VPIN_SDC_RESTORE dnc_register_vpin_sdc_restore(std::vector<NLX_ATOM_ID> ids);

// Delay wire LUTs in front of every crossing's inner port, with their
// edge-delay statements; and their removal. The number added / removed.
size_t dnc_add_delay_wireluts(const PARTITION_INFO& info);
size_t dnc_remove_delay_wireluts();
const std::unordered_set<NLX_ATOM_NODE*>& dnc_delay_wirelut_nodes();

// Takes one wire LUT out (its fan-out goes to its driver); false when the
// node is not modifiable.
bool remove_wirelut(NLX_ATOM_NODE* node);
// Every placed pin out; the number removed.
size_t remove_vpin_wireluts();
// The marks of every placed pin cleared; the number that had the wire-LUT bit.
size_t remove_vpin_wirelut_flags();

// Locked constraints at the current placement (see the .cpp); the count.
size_t lock_nodes_at_gid(bool all_placed);
// Each pin's exact location becomes its bank band; false (nothing done,
// `why` says why) unless the grid is one row or one column and every
// crossing of an unplaced pin joins partitions of one row or one column.
bool dnc_demote_vpin_constraints(const PARTITION_INFO& info, int depth, std::string* why = nullptr);

// The process-wide map from a pin's unit name to the path of the boundary
// port its output fed before the shell cut it off.
std::unordered_map<std::string, std::string>& vpin_boundary_ports();

// While it lives, every output pin of the partition whose boundary port was
// cut off drives that port again (for the export); undone on destruction.
class DNC_EXPORT_MODIFIER {
public:
  explicit DNC_EXPORT_MODIFIER(ZHD_PARTITION* partition);
  ~DNC_EXPORT_MODIFIER();
  DNC_EXPORT_MODIFIER(const DNC_EXPORT_MODIFIER&) = delete;
  DNC_EXPORT_MODIFIER& operator=(const DNC_EXPORT_MODIFIER&) = delete;
  const std::vector<NLX_ATOM_ITERM*>& iterms_connected() const { return m_iterms; }
  const std::vector<NLX_ATOM_NODE*>& vpins_cleared() const { return m_vpins; }

private:
  ZHD_PARTITION* m_partition;
  std::vector<NLX_ATOM_ITERM*> m_iterms;
  std::vector<NLX_ATOM_NODE*> m_vpins;
};

// One placed pin of the design, for reports and checks.
struct VPIN_REPORT_ROW {
  std::string name;       // path of the pin
  std::string partition;  // path of the block holding it
  int x = -1, y = -1, n = -1;
  bool locked = false;  // locked at its own location
  bool driven = false;  // its input has a driver
  size_t fanouts = 0;
  std::string port;  // the crossing port it serves ("" for a blocker)
};
std::vector<VPIN_REPORT_ROW> report_vpins();

// ------------------------------------------------------------ after the merge

bool dnc_post_merge_vpin_processing(bool allow_removal);

// What a removal with reroute did.
struct VPIN_REROUTE_RESULT {
  size_t found = 0;
  size_t removed = 0;
  size_t route_throughs = 0;  // route-through wire LUTs taken out with the pins
  bool legalized = false;  // false: the removal was undone
  std::string why;         // why the legalisation failed
};
// With `route_throughs` the wire LUTs of the split's route-throughs go too
// (the merge: each carried a crossing between diagonal partitions through a
// neighbour, a cell and a detour on every such path once the design is one);
// with `timing_driven` the connections are routed again with the
// criticalities of one timing analysis taken before the removal.
VPIN_REROUTE_RESULT dnc_remove_and_reroute_vpins(Tcl_Interp* interp, bool route_throughs = false,
                                                 bool timing_driven = false);
// A route-through wire LUT of a split (`eco_rtwire_<n>`): a cell that passes
// one input through and stands for no logic of the design.
bool is_route_through_wire_lut(const NLX_ATOM_NODE* node);

// What keeping the routes beyond the pins did (DNC_VPIN_JOINER).
struct VPIN_JOIN_STATS {
  size_t pins = 0;                    // pins whose routes beyond were joined (or tried)
  size_t branches_joined = 0;         // branches hung under their driver's routing
  size_t branches_left = 0;           // branches no search within the bounds joined
  size_t connections_kept = 0;        // sinks that kept their routes
  size_t connections_rerouted = 0;    // sinks left to the legalisation
  uint64_t pops = 0;                  // nodes the join searches expanded
  std::vector<NLX_ATOM_ITERM*> kept;  // the sinks that kept their routes
  // Sinks of `kept` that a later cell's removal routed again all the same
  // (ascending): not counted among the kept.
  std::vector<const NLX_ATOM_ITERM*> routed_again_later;
};

// Takes pins out as remove_wirelut does, but keeps the routes from each pin
// to its sinks: the first wire of each branch of the pin's tree is joined
// to the driver's routing by the fastest path through free wires that a
// search from the driver's tree near the pin finds (ini
// dnc_merge_vpin_join_radius tiles around the pin, 8;
// dnc_merge_vpin_join_max_pops expansions a search, 2000). The sinks of
// joined branches keep their routes; the others are marked for routing as
// remove_wirelut marks them. A pin outside the plain case (a block port
// beside it, a register on a wire or another die in its routing, no
// routing) is removed by remove_wirelut. The routing is changed through
// the edit engine's journal, but the engine's timing is not told: the
// caller analyses the design afresh afterwards.
class DNC_VPIN_JOINER {
public:
  DNC_VPIN_JOINER();
  ~DNC_VPIN_JOINER();
  DNC_VPIN_JOINER(const DNC_VPIN_JOINER&) = delete;
  DNC_VPIN_JOINER& operator=(const DNC_VPIN_JOINER&) = delete;
  bool remove(NLX_ATOM_NODE* pin);
  // As remove(), but a sink for which `reroute` says true is routed again
  // whatever route it had (the route-throughs' wire LUTs: their critical
  // sinks).
  bool remove(NLX_ATOM_NODE* pin, const std::function<bool(const NLX_ATOM_ITERM*)>& reroute);
  // The sinks beyond `cell`, which remove_wirelut is about to route again,
  // counted as routed again (the route-throughs' wire LUTs when their routes
  // are not kept).
  void count_routed_again(const NLX_ATOM_NODE* cell);
  // `kept`: each sink kept at some removal, once (a later removal may have
  // routed it again: then it is counted as routed again, not as kept).
  VPIN_JOIN_STATS stats() const;
  // Frees the searches' labels (one per routing element) once the pins are
  // out, before the legalisation builds its router's state.
  void release_search_state();

private:
  struct IMPL;
  std::unique_ptr<IMPL> m;
};

// dnc_remove_and_reroute_vpins with the routes beyond the pins kept
// (DNC_VPIN_JOINER); `stats` (optional) receives what the joins did. With
// `timing_driven` and `keep_timing` the timing netlist built for the
// criticalities stays, the edit engine marking what the removal changes (the
// joins included), so that the next timing update analyses only that.
VPIN_REROUTE_RESULT dnc_remove_vpins_keeping_routes(Tcl_Interp* interp, VPIN_JOIN_STATS* stats = nullptr,
                                                    bool route_throughs = false, bool timing_driven = false,
                                                    bool keep_timing = false);

// What rerouting the failing kept connections did.
struct DNC_KEPT_REROUTE {
  size_t rerouted = 0;
  size_t rounds = 0;      // rounds whose reroutes stayed
  size_t undone = 0;      // rerouted, then taken back: the worst slack came out worse
  bool restored = false;  // the checkpoint was restored: the timing must be analysed again
  std::string why;        // why nothing was rerouted (the legalisation failed and was undone, no timing)
};
// On a design whose timing is analysed: the connections of `kept` whose
// setup slack lies below ini dnc_merge_kept_route_reroute_slack_ps (0) when
// the design fails it, and those whose criticality on the flow's scale
// (1 - (slack - worst) / (period - worst)) is at least ini
// dnc_merge_kept_route_reroute_criticality percent (90) whether it fails or
// not, the worst first and at most dnc_merge_kept_route_reroute_percent (30)
// percent of them, are routed again from their drivers under a checkpoint,
// each weighed by its criticality (a failing one at least by how near its
// slack lies to the design's worst); the design is analysed again after, and
// the next round takes the kept connections critical then (up to ini
// dnc_merge_kept_route_reroute_rounds, 8). A failed legalisation restores
// the round's checkpoint, and so does a worst setup slack worse than with
// the round's kept routes; either ends the rounds.
DNC_KEPT_REROUTE dnc_reroute_critical_kept_connections(const std::vector<NLX_ATOM_ITERM*>& kept);
VPIN_REROUTE_RESULT dnc_remove_and_reroute_critical_vpins(Tcl_Interp* interp);
// The pins without any routing out; the number removed.
size_t dnc_remove_unrouted_vpins();

// ------------------------------------------------------------ stages of a compile

// The export modifier over the partition named `partition` (null when the
// design has no such partition): kept alive around that partition's export.
std::unique_ptr<DNC_EXPORT_MODIFIER> dnc_vpin_export_modifier(const std::string& partition);

// Whether the end of a compile removes the pins after routing:
// dnc_flow_vpins, dnc_svt_remove_wireluts (default dnc_flow_svt),
// dnc_flow_vpins_remove_vpins_after_router (on) and not
// dnc_flow_vpins_remove_vpins_after_placer.
bool dnc_vpins_remove_after_router();

// The pins at the end of a compile. Without the removal after routing:
// dnc_post_merge_vpin_processing(dnc_flow_place), whose answer says whether
// the timing is to be updated. With it (after the timing update): fmax
// reports "DNC Remove VPINS Before"/"After" around the edit context dropped
// and dnc_remove_and_reroute_vpins.
struct DNC_VPIN_END_OUTCOME {
  bool update_timing = false;
  bool removed = false;  // the removal with reroute ran
  VPIN_REROUTE_RESULT reroute;
};
DNC_VPIN_END_OUTCOME dnc_vpin_end_processing(bool remove_after_router, Tcl_Interp* interp);

// The pins after placement (dnc_flow_vpins_remove_vpins_after_placer): true
// when the post-processing ran and the timing is to be refreshed.
bool dnc_vpins_after_placer();

// The merge's step after the import: in the svt flow without
// dnc_svt_remove_all_vpins the pins without routing out, else
// dnc_post_merge_vpin_processing(allow_removal). The merge driver calls it
// after the border routing is restored.
void dnc_merge_vpin_processing(bool allow_removal);

}  // namespace PLEK_ECO_DNC
