// Checking, timing updates, new-connection routing and committing of the
// design loaded for engineering changes (the eco words check_netlist,
// check_placement, update_timing, full_update_timing, commit_design, ...).
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <tcl.h>

class FIO_ATOMIC_FILE;
class HEVX_BUNDLE;
class KEM_NETLIST;
class LUR_CHANGE_SCOPE;
class NLX_ATOM_NETLIST;
class TREN_ENV;
class ZHD_PARTITION;

// ------------------------------------------------------------ checks

// The netlist check: netlist legality, every LUT and LAB register placed
// (from the routed snapshot on), the fitter netlist check and the LUTRAM
// check, stopping at the first failure. True when passed or switched off
// (ini plek_eco_skip_check_netlist) or when no design is built.
bool run_check_netlist();
// True when every LUT and LAB register of the netlist is placed; posts
// "ECO: Node %s is not placed." for each one that is not.
bool check_nodes_placed(NLX_ATOM_NETLIST* netlist);
// The structure of the loaded netlist (word check_netlist_structure): every
// input's source is an output of a node of the design and every fan-out list
// names only sinks of its output. Each problem is posted as an error; true
// when there is none (or no design is loaded).
bool check_netlist_structure();

// The commit's checks: the netlist check, then the placement check, with
// their verdict. Once they have passed over the whole design, the writes to
// it are heard (LUR_CHANGE_SCOPE), and the next time only what those writes
// touched is looked at again (the atoms, their ALEs and carry chains, the
// routing trees and records); whatever that cannot clear goes to the whole
// checks, which then decide and post what they find.
bool run_commit_checks();
// Whether the checks pass on what the writes since the last whole pass
// touched, looking at that alone (posts nothing). False when no whole check
// has passed on the loaded design and snapshot, when the checks are switched
// off, or when the changes cannot be narrowed (blocks changed, registers on
// wires): then only the whole checks can tell.
bool changes_pass_checks();
// Forgets the last whole pass (a design loaded or unloaded): the next
// checks look at the whole design. Forgets the writes heard for the
// snapshot store and the registers the last commit left with their
// retiming bit too.
void forget_commit_checks();
// Forgets which registers the last commit left with their retiming bit (the
// next commit reads every register).
void forget_retiming_bits();

// The snapshot store keeps the loaded design's image in pieces between its
// stores (zhd_kept_image_generation): before a store, what the writes since
// the kept image touched is offered to it, so that it serialises that
// alone; after a store, the writes are heard from the image it kept on.
void offer_image_changes();
void follow_stored_image();
// With no image kept for the loaded design, the store's image of it is made
// whole beside the final commit's port-map update and check, which only
// read the design (ini eco_commit_image_beside_port_map, on): begun before
// them (true when it was), taken after them, before anything writes the
// design; the writes from its start on are offered to the store as for a
// kept image.
bool start_image_beside_port_map();
void join_image_beside_port_map();
// Before a store that follows a pass of the commit checks in the same
// commit: tells the store that the design was found saveable and what was
// written since (zhd_offer_saveable_since), so that its saveability check
// looks at that alone.
void offer_saveable_changes();

// The placement check: every occupied ALE of a placed design is legal.
// True when passed, switched off (ini plek_eco_skip_check_placement) or
// before the placed snapshot.
bool check_placement();

// ------------------------------------------------------------ timing

// Brings the fitter's timing up to date; `full` rebuilds the timing netlist,
// `pre_check` first checks that routing and the port maps agree.
void update_timing(bool full, bool pre_check);
// Rebuilds timing with the retimer's timing models (routed snapshot only).
void update_timing_in_retimer_mode();
// Whether routing and port map agree well enough for a full timing update:
// every driven input port the port map covers has as many sink records as
// map entries (periphery atoms excepted). Each mismatch gets a debug line.
bool check_tlp_routing();

// The post-load steps of eco load_design for a design at `snapshot`: timing
// from the design when it is placed or later, no timing netlist is given and
// timing-driven compilation is on; at final the full port-map update
// (`run_full_update`, ini plek_eco_load_design_full_x3n3); at planned the
// early periphery placement.
void finish_eco_load_design(int snapshot, KEM_NETLIST* kem, TREN_ENV* env, bool run_full_update,
                            bool clear_retiming_bits);
// The early periphery placement of a design loaded at planned: its unplaced
// IO goes onto pad positions as the loaded design (not an edit: the edit
// context starts after it). What could not be placed is a warning.
void load_early_periphery_placement(TREN_ENV* env);
// Makes the timing utility of the loaded snapshot (the routed form from
// routed on). A refusal is posted as a warning; the load goes on.
void load_timing_from_disk();
// Why the loaded design has no timing netlist, for refusals: no design, the
// load's options, an unplaced snapshot, the timing engine's refusal of the
// revision's clocks, or a timing netlist dropped since.
std::string missing_timing_reason();
// Records why the design has no timing netlist (empty: it has one); every
// load sets it.
void note_missing_timing(const std::string& why);
// "the design has no timing netlist, so <what>: <reason>".
std::string no_timing_refusal(const std::string& what);

// ------------------------------------------------------------ routing

// Routes every connection that has no routing yet and commits the routes.
// False, with the routing unchanged and an error posted, when that is not
// possible.
bool commit_eco_routing();

// ------------------------------------------------------------ committing

// The option words of commit_design.
inline constexpr const char* PLEK_COMMIT_OPTION_WORDS[] = {"update_timing", "force",           "force_write",
                                                           "skip_write",    "skip_tbff",       "include_fit_rpt",
                                                           "skip_update_timing"};

struct PLEK_COMMIT_FLAGS {
  bool skip_fit_reports = true;
  bool update_timing = false;
  bool force = false;
  bool skip_retiming_bits = false;
  bool skip_write = false;
  bool skip_update_timing = false;
  // Words of the text that are no option word, in the order given; they are
  // ignored (the caller warns about them).
  std::vector<std::string> ignored;
};

bool is_commit_option_word(const std::string& word);

// The flags of the commit_design option text: comma-separated words, empty
// words dropped, whole words only; other words are listed as ignored.
PLEK_COMMIT_FLAGS parse_commit_options(const std::string& text);

// The port map of the loaded design made on a thread of its own while the
// commit's checks run (they read the design and write nothing, as the
// making does), when the process holds no port map of the design (the
// post-fit update would build the whole map then; ini
// eco_commit_port_map_beside_checks, on). Nothing may write the design
// between start() and join(); a write after the join is heard, and take()
// derives the written atoms' entries again. A commit that is refused drops
// the map unused: the process's port map stays as it was.
class PLEK_PORT_MAP_ASIDE {
public:
  PLEK_PORT_MAP_ASIDE();
  PLEK_PORT_MAP_ASIDE(const PLEK_PORT_MAP_ASIDE&) = delete;
  PLEK_PORT_MAP_ASIDE& operator=(const PLEK_PORT_MAP_ASIDE&) = delete;
  ~PLEK_PORT_MAP_ASIDE();
  // Begins the making; false when nothing was begun (a map of the design is
  // held already, no design, switched off, no thread to be had).
  bool start();
  // Waits for the making to end.
  void join();
  // After the join: the map made, its bundle, brought in step with the writes
  // heard since the start; null when nothing was made, when the making
  // failed, or when the writes cannot be narrowed to atoms (then the update
  // builds the map itself). `checked` says whether every entry was found to
  // name a routing-graph port and the written atoms' terms agree with
  // placement (the post-fit update then need not check the map again).
  std::unique_ptr<HEVX_BUNDLE> take(bool* checked);

private:
  std::unique_ptr<LUR_CHANGE_SCOPE> m_heard;
  std::thread m_thread;
  std::unique_ptr<HEVX_BUNDLE> m_made;
  bool m_ports_named = false;
  std::exception_ptr m_failed;
};

// Commits the loaded design (see the eco word commit_design). TCL_OK when
// committed; TCL_ERROR otherwise (the integer result 0 after failed checks).
int commit_eco_design(Tcl_Interp* interp, ZHD_PARTITION* root, int snapshot, TREN_ENV* env,
                      const PLEK_COMMIT_FLAGS& flags);

// Writes the change folder of the fit report as "<project dir>/<design>.fit.eco.rpt";
// a failure is posted as an error.
void write_eco_change_report();
// Opens the change report's file before a commit stores anything (its
// temporary is made): false with `why` when it cannot be written. `file`
// stays null when the commit writes no change report (no fit report, no
// change to list).
bool open_eco_change_report(std::unique_ptr<FIO_ATOMIC_FILE>* file, std::string* why);
// Writes the change folder into `file` (opened by open_eco_change_report) and
// moves it into place, or, without one, writes the file directly. False with
// `why` when that fails; nothing to write is no failure.
bool write_eco_change_report(FIO_ATOMIC_FILE* file, std::string* why);
