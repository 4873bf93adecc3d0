// Divide-and-conquer merge: the steps that fold the compiled partitions back
// into one design (docs/dnc-merge.md).
//
// - Floating pipeline registers: registers placed on a routing element that
//   no route passes through any more; the merge takes them off before the
//   partitions come back and puts them back afterwards.
// - Dissolving: the split's partitions (and any partition in the top's
//   namespace) fold into their parents, each node remembering the split
//   partition it came from (trait "dnc_partition_id"); the user's
//   partitions fold deepest first.
// - Loading the partitioned top ("ptop.zdb") into the merge project.
// - The isolation compile set-up (a compile of a few named pieces with the
//   rest cut down to their interface logic model).
// - `dnc_legalize`: the merged design placed and routed by the edit engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <tcl.h>
#include <boost/unordered/unordered_flat_set.hpp>

class NLX_ATOM_NODE;
class NLX_ATOM_ITERM;

namespace OWLT::DETAIL {
class DEFINITION;
}

// ------------------------------------------------------------ locations

// Sets a node's location: directly in the netlist (`direct`), or through
// the edit engine of the edit context (journalled, so a restore undoes it).
// -1 (all ones) unplaces.
void dnc_set_node_location(NLX_ATOM_NODE* node, uint32_t location, bool direct);

struct FLOATING_VOLU {
  NLX_ATOM_NODE* node = nullptr;
  uint32_t location = 0;  // a routing-element location (top bit set)
};
// The pipeline registers of the routing fabric whose element no route uses.
std::vector<FLOATING_VOLU> collect_floating_volu();
// Collects and unplaces them (through the edit engine with `use_lur`).
std::vector<FLOATING_VOLU> unplace_floating_volu(bool use_lur);
// Under ini dnc_svt_unplace_volu: unplaces every node placed in the routing.
void dnc_svt_unplace_volu();
// Puts each listed register back where it was when its element is still
// free; when routing now uses it, it stays unplaced (ini
// dnc_displace_p2c_volu, default on) or goes back and the routing through
// the element is ripped up (off).
void dnc_displace_floating_p2c_volu(const std::vector<FLOATING_VOLU>& volus);

// ------------------------------------------------------------ dissolving

// The per-node trait "dnc_partition_id" (split partition number minus one).
const OWLT::DETAIL::DEFINITION* dnc_partition_id_trait();
// The split partition a node came from, minus one; `fallback` without one.
int dnc_partition_id_of(const NLX_ATOM_NODE* node, int fallback = -1);
// Folds every non-top partition that shares the top's namespace, and every
// split partition ("dcp_<n>"), into its parent (innermost first), first
// recording each split partition's number on its nodes.
// False, with the reason, when a split partition's number reads as 0.
bool dnc_dissolve_partitions(std::string* why = nullptr);
// The four switches of a flattened design, with the values
// dnc_dissolve_user_partitions gives them.
inline constexpr std::pair<const char*, const char*> DNC_FLATTENED_DESIGN_SETTINGS[] = {
    {"zhd_disable_dangling_port_checks", "on"},
    {"tren_zhd_disable_insert_wireluts", "on"},
    {"zhd_insert_wirelut_for_unconnected_output_ports", "off"},
    {"check_for_no_volu_reg_connections", "off"},
};
// Folds the user's partitions (not "dcp_") into their parents, deepest
// first (under ini dnc_flatten_partitions), then sets the four switches of
// a flattened design.
void dnc_dissolve_user_partitions();

// ------------------------------------------------------------ partitioned top

// Loads "ptop.zdb" into a stored state of the root partition and clears the
// live root of its own logic (ports and blocks stay). False with the reason
// when the file is absent or cannot be loaded; the design is unchanged then.
bool dnc_load_partitioned_top(std::string* why);

// ------------------------------------------------------------ isolation compile

// The nodes whose short hierarchical name starts with one of the
// comma-separated patterns of `isolate` (letter case ignored).
std::vector<NLX_ATOM_NODE*> dnc_isolation_nodes(const std::string& isolate);
// What an isolation set-up did: the nodes of interest, the nodes kept
// (their interface logic model, the periphery and themselves) and the nodes
// removed.
struct DNC_ISOLATION_OUTCOME {
  size_t nodes_of_interest = 0;
  size_t kept = 0;
  size_t removed = 0;
};
// The isolation compile set-up: every partition, the top included, is cut
// down to the interface logic model of the nodes of interest (ini
// dnc_isolate), and the inputs the cut leaves without a driver are tied to
// ground. False with the reason when no node matches (nothing changed then).
bool setup_ilm_compile(std::string* why, DNC_ISOLATION_OUTCOME* outcome = nullptr);
// The same with the patterns given (in place of ini dnc_isolate).
bool setup_ilm_compile(const std::string& isolate, std::string* why, DNC_ISOLATION_OUTCOME* outcome = nullptr);

// ------------------------------------------------------------ legalisation

// What dnc_legalize did.
struct DNC_LEGALIZE_OUTCOME {
  bool ok = false;
  std::string why;
  size_t unplaced = 0;  // unplaced nodes found and told to the engine
  size_t to_route = 0;  // connections queued for the implement
  size_t failed = 0;    // connections the implement could not route
};
// Places and routes the merged design through the edit engine. With
// `build_timing` (and ini dnc_legalize_psdat, on) the design's timing netlist
// is built first; the merge leaves that to its timing step when it rebuilds
// timing after the legalisation anyway.
DNC_LEGALIZE_OUTCOME dnc_legalize(Tcl_Interp* interp, bool build_timing = true);

// ------------------------------------------------------------ the merge driver

// The step of the merge that the shell loader provides; an empty entry is a
// step this build does not have.
struct DNC_MERGE_SERVICES {
  // Loads "shell.zdb" into the merged design; false with the reason.
  std::function<bool(std::string* why)> load_shell;
};
DNC_MERGE_SERVICES& dnc_merge_services();

// Whether a node is a virtual pin of the split (bit 51 or unit name "vpin_dnc...").
bool is_dnc_vpin_node(const NLX_ATOM_NODE* node);

// What the merged design's timing repair did: the worst setup slack before
// and after (INT32_MAX without timing), the rounds run, and why it did not
// run or stopped early ("" when it ran its rounds).
struct DNC_MERGE_TIMING_REPAIR {
  int32_t before_ps = INT32_MAX;
  int32_t after_ps = INT32_MAX;
  int rounds = 0;
  int whole_path_rounds = 0;  // rounds on the worst border paths whole
  int border_end_rounds = 0;  // rounds on the ends of their border connections only
  std::string note;
};
// The paths across the borders were timed in no partition compile; in the
// merged design they are. While the design fails its clocks, rounds of
// physical synthesis work on its worst paths, up to ini
// dnc_merge_timing_repair_rounds (3; 0 is off), until a round gains less than
// ini dnc_merge_timing_repair_min_gain percent (1) of the worst slack; a
// design that meets them gets the rounds while its worst path crosses a
// border, until a round shortens that path by less than the percentage of
// its delay (ini dnc_merge_timing_repair_when_met, on). Needs the merged
// design's timing up to date. With ini
// dnc_merge_timing_repair_border_only (default on) a round runs only while
// the worst setup path crosses a partition border (otherwise the note says
// "the worst path lies inside partition dcp_<p>"); the rounds work first on
// the ends of the worst paths' border connections only
// (dnc_worst_path_border_ends), then, once the rounds are spent (or one gains
// too little, under ini dnc_merge_timing_repair_whole_after_low_gain), on the
// worst paths whole (as many rounds again) while their border connections
// carry at least ini dnc_merge_timing_repair_whole_min_share percent (10) of
// their delay. Each round makes ini dnc_merge_timing_repair_passes (1) passes
// over its nodes. Off, rounds of `eco run high_effort` then `eco run replace`
// work on the whole design.
DNC_MERGE_TIMING_REPAIR dnc_merge_timing_repair(Tcl_Interp* interp);
// The partition numbers (trait dnc_partition_id, -1 for the top's nodes) of
// the nodes on the merged design's worst setup paths: those whose setup slack
// is the design's worst. Empty without timing.
std::vector<int> dnc_worst_setup_path_partitions();
// "the worst path lies inside partition dcp_<p>" when every node of
// `partition_ids` came from the one partition p - 1; "" when they span more
// than one (a border path), touch the top, or are none.
std::string dnc_worst_path_inside_note(const std::vector<int>& partition_ids);
// The connections between two partitions (or a partition and the top) on
// the merged design's worst setup paths: up to `paths` worst paths, those
// within `range_ps` of the worst. `nodes`: the atoms at their ends and the
// `reach` atoms before and after each along its path, each once, in path
// order; none without timing or recorded membership.
struct DNC_BORDER_ENDS {
  std::vector<NLX_ATOM_NODE*> nodes;
  int paths = 0;
  int connections = 0;
  int64_t delay_ps = 0;  // the most one path spends on its border connections
  // The largest share (0 to 1) of one path's delay (its cells and
  // connections from the launching register on) that lies on its border
  // connections.
  double border_share = 0;
  // The data delay of the worst setup path (0 when none is timed): what a
  // look for that path alone finds.
  int64_t worst_path_delay_ps = 0;
};
DNC_BORDER_ENDS dnc_worst_path_border_ends(int32_t range_ps, int paths, int reach = 0);
// Why no round works on the worst border paths whole: their border
// connections carry less than `min_share_percent` of their delay
// (`border_share`, 0 to 1, as DNC_BORDER_ENDS has it); "" when a round runs.
std::string dnc_whole_path_round_note(double border_share, int min_share_percent);

struct DNC_MERGE_OUTCOME {
  bool ok = false;
  std::string why;
  std::vector<std::string> imported;  // the partitions stamped, in order
  size_t placement_conflicts = 0;     // partition nodes unplaced: their place was taken
  // The border routing: paths saved from the stored partitions, paths put
  // back by the restore, and its counts as one line.
  size_t border_paths_saved = 0;
  size_t border_paths_restored = 0;
  std::string border_summary;
  size_t crossing_constraints = 0;  // edge-delay statements of the crossings
  // The joined virtual pins taken out after the legalisation, and why they
  // stayed when the legalisation could not route their removal.
  size_t vpins_found = 0;
  size_t vpins_removed = 0;
  size_t route_throughs_removed = 0;  // the split's route-through wire LUTs taken out with them
  std::string vpin_note;
  // With the routes beyond the pins kept: the sinks that kept them and
  // those routed again (vpins_removed > 0 only).
  size_t vpin_connections_kept = 0;
  size_t vpin_connections_rerouted = 0;
  size_t vpin_connections_critical = 0;  // kept, then routed again after the timing step: on failing or critical paths
  size_t vpin_connections_undone = 0;    // kept, rerouted as critical, then taken back: the worst slack came out worse
  // The timing repair after the merge (dnc_merge_timing_repair).
  DNC_MERGE_TIMING_REPAIR repair;
  // Where the merge's time went, step by step: "ptop 0.41s, shell 0.20s, ...".
  std::string times;
  // The resident memory after each step and the peak so far (MB):
  // "ptop 410/420, shell 450/460, ...".
  std::string memory;
  // The processor time of each step: "read 1.20s, ptop 0.40s, ...".
  std::string processor;
};
// What the merge reads, checked before anything changes: the split
// partitions ("dcp_<n>") of the loaded design, the shell "shell.zdb" (under
// ini dnc_merge_load_shell) and each compiled partition "<name>.zdb", every
// database there and read whole (a cut-off file, or one that cannot be
// unpacked for want of disk space, is named with the reason in `why`), and
// the atoms of each partition's planned database ("<name>.planned.zdb",
// where there is one), by name without the split partitions they went
// through and without what the split made for the compiles apart (boundary
// ports, blocks, virtual pins, tie-offs, route-through and delay wire
// LUTs). Changes nothing. The shell and the compiled partitions, read whole
// for the check, are held (`databases`) for the merge's loads, which take
// them instead of reading the files again.
// With the files read side by side (ini dnc_merge_read_threads above 1),
// the allocator gives back what is freed at the top of a helper thread's
// arena while `arenas` lives: the merge lets it go once every state read
// there is imported (DNC_MERGE_ARENAS).
// Started while compiles run (makefile.gmake starts the merge beside them,
// and a "<name>.compiling" mark is there), it reads only the planned
// databases and checks that each compile it needs runs or has written its
// database (`compiles`); the merge then waits for each database before its
// load (DNC_COMPILE_WAIT).
class STAMP_READ_AHEAD;
class DNC_MERGE_ARENAS;
struct DNC_BORDER_SAVES;

// A compile the merge may wait for, as the makefile of the split marks it
// ("shell" or "dcp_<n>", its database "<name>.zdb"): while it runs the file
// "<name>.compiling" holds the machine's name and the process id of the
// make job running it; a failed one leaves "<name>.failed" with its exit
// status (its log is "z<name>.txt").
enum class DNC_COMPILE_STATUS {
  READY,    // its database is there and no compile of it runs
  RUNNING,  // marked as running
  FAILED,   // no database: its compile failed
  GONE,     // marked as running on this machine, but its job is gone (killed)
  MISSING,  // no database, no compile of it runs
};
struct DNC_COMPILE_LOOK {
  DNC_COMPILE_STATUS status = DNC_COMPILE_STATUS::MISSING;
  std::string why;  // what keeps the merge from it (FAILED, GONE, MISSING)
};
DNC_COMPILE_LOOK dnc_look_at_compile(const std::string& name);

// The compiles a merge started beside them waits for: it reads each
// database as it comes, and stops at the first compile that failed or ended
// without its database. With more than one thread, from the first await on
// a thread of its own looks at the compiles every 20 ms and each database is
// read on a thread as soon as it is there (`threads` at most at once; a
// database its compile has written is read, and may be taken, while the
// compile ends: await_all_ended then checks the compile left it so), while
// the merge goes on with the partitions before it; with one, the merge's
// own thread looks while it waits and reads those there at a look.
class DNC_COMPILE_WAIT {
public:
  DNC_COMPILE_WAIT(std::vector<std::string> names, unsigned threads);
  ~DNC_COMPILE_WAIT();
  DNC_COMPILE_WAIT(const DNC_COMPILE_WAIT&) = delete;
  DNC_COMPILE_WAIT& operator=(const DNC_COMPILE_WAIT&) = delete;
  // Waits until the database of `name` is there and read into `databases`
  // (the same holder at every call); "" or why the merge cannot go on.
  std::string await(const std::string& name, STAMP_READ_AHEAD& databases);
  // Waits until every compile has ended; "" or why the merge cannot go on (a
  // compile failed, or wrote again a database the merge took before the
  // compile ended).
  std::string await_all_ended();
  // Between looks (20 ms asleep; one thread).
  std::function<void()> pause;
  double waited_s = 0;  // awaiting compiles that ran
  double read_s = 0;    // awaiting the reads of databases there
  // Seconds since the last compile was seen ended (its database there), -1
  // while one runs.
  double since_last_ended() const;

private:
  std::string await_on_this_thread(const std::string& name, STAMP_READ_AHEAD& databases);
  std::vector<std::string> m_pending;  // not read yet, in the merge's order
  unsigned m_threads = 1;
  std::chrono::steady_clock::time_point m_last_ended;
  bool m_all_ended = false;
  struct WATCH;
  std::unique_ptr<WATCH> m_watch;
};

struct DNC_MERGE_INPUTS {
  std::string why;
  // The time the reading took, wall and processor (s).
  double read_s = 0;
  double read_processor_s = 0;
  boost::unordered_flat_set<std::string> planned_atoms;
  std::shared_ptr<STAMP_READ_AHEAD> databases;
  mutable std::shared_ptr<DNC_MERGE_ARENAS> arenas;
  // Set when the merge started while compiles ran (a "<name>.compiling"
  // mark was there): the databases are read as they come, not up front.
  std::shared_ptr<DNC_COMPILE_WAIT> compiles;
  // The border routing of each compiled partition's state, saved where its
  // database was read (on the reading thread), for its import to take.
  std::shared_ptr<DNC_BORDER_SAVES> border_saves;
};
DNC_MERGE_INPUTS dnc_merge_read_inputs();
// The merge: the partitioned top, the shell, the top-level routing and every
// compiled partition ("<name>.zdb") put back, floating pipeline registers
// settled, the partitions dissolved, the result legalised and timed, then
// checked against the design as split (the loaded design's atoms and those
// of the planned databases): every atom of it there, every input driven.
// What it reads is checked first (dnc_merge_read_inputs, unless `inputs`
// gives it): a missing or unreadable file refuses the merge, naming it,
// before anything changes. A refusal after the merge began to change the
// design marks it uncommittable (mark_design_uncommittable).
DNC_MERGE_OUTCOME dnc_merge_and_legalize(Tcl_Interp* interp, const DNC_MERGE_INPUTS* inputs = nullptr);
// Posts what a merge did (partitions, border routing, virtual pins), each
// line starting with `prefix`.
void dnc_post_merge_outcome(const DNC_MERGE_OUTCOME& out, const std::string& prefix);
