// The partition-state words of `eco`: the dispatcher, its word table, the
// lookup of partitions and their state slots, and the handlers of the words.
//
// The partition-state words are rows of the eco command's word table
// (plek_eco_words.h), listed in k_stamp_words (plek_eco_stamp.cpp); their
// handlers take the interpreter and the arguments (PLEK_STAMP_HANDLER) and
// return true for success. They do the work through C++ functions that the
// unit tests call; they post their own errors (post_stamp_error). A row's
// precondition names the partition and state the dispatcher checks first.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <tcl.h>

#include "nlx/nlx_types.h"
#include "plek_eco_words.h"

class OBIK_ARGS;
class NLX_ATOM_NODE;
class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;
class ZHD_PARTITION;
class ZHD_STATE;
struct ZHD_PARTITION_DB;
class DEV_DIE_INFO;
class RGV_DIE_INFO;
class RGV_PLACE_INFO;
class RGV_ROUTE_INFO;

namespace PLEK_ECO_STAMP {
// Runs one partition-state word; true for success.
bool process_command(const std::string& word, Tcl_Interp* interp, const OBIK_ARGS& args);

// How a run of activations shares the design-wide work.
enum class BATCH_MODE : int { NONE = 0, SEMI_BATCH = 1, BATCH = 2 };
// Stamps a stored state into the live design: the partition's live atoms are
// replaced by the stored ones (with their placement and names), the
// boundary connections are made again at the live ports, the checkpoint
// history is cleared (activation is not undoable) and the slot is unloaded.
// True at once for the live state. Refuses (posting why, changing nothing)
// a state whose boundary ports differ from the live ones. The partition
// must exist and hold the state.
bool activate_state(const std::string& partition, const std::string& state, BATCH_MODE mode, bool quiet);
}  // namespace PLEK_ECO_STAMP

// Whether the word is a partition-state word.
bool is_stamp_subcommand(std::string_view word);
// The partition-state rows of the word table.
std::span<const PLEK_ECO_WORD> stamp_word_table();
// Whether the word's work is in this build.
bool stamp_word_is_built(std::string_view word);
// The help topic of a partition-state word (or of `dnc`), as the lines
// `eco help <word>` posts; empty for any other word.
std::vector<std::string> stamp_word_help(const std::string& word);

// ------------------------------------------------------------ lookup

// The state slot of a state name and the partition of that name (null when
// none; the last partition of the name in design order wins). Posts nothing.
std::pair<int, ZHD_PARTITION*> find_partition_and_state(const std::string& partition, const std::string& state);
// True when the partition exists and holds the state ("" means "smart");
// otherwise posts why and returns false.
bool check_partition_has_state(const std::string& partition, const std::string& state);
// The checked lookup of the words that work on one state: the slot and
// partition as check_partition_has_state reads them (an empty state name is
// "smart"), or a null partition once it has posted why there is none.
std::pair<int, ZHD_PARTITION*> find_checked_state(const std::string& partition, const std::string& state);

// ------------------------------------------------------------ slots and undo
//
// The stored state slots of the partitions live beside the design that the
// edit engine journals. These record their changes in the engine's journal
// (nothing is recorded while no edit context exists), so that restoring a
// checkpoint brings the slots back as they were.

// Records an action that a restore past this point runs, for state the
// partition words keep outside the design (partitions, assignments).
void journal_stamp_undo(std::function<void()> undo);
// Empties a stored slot; a restore puts the same state back.
void remove_state_undoable(ZHD_PARTITION* partition, int slot);
// Records that a stored slot was just filled; a restore empties it again.
void journal_state_created(ZHD_PARTITION* partition, int slot);
// The heap a stored state took when it was made (its partition design read
// in or copied), measured then with stamp_heap_in_use: a state the undo
// history holds is counted with it, so that the history's bound
// (eco_undo_history_mb) is a bound on the memory it keeps.
void record_stored_state_bytes(const ZHD_STATE& state, size_t bytes);
// The bytes the process's heap has in use.
size_t stamp_heap_in_use();
// Records the content of a stored slot before a word changes it; a restore
// puts that content back. False with the reason in `why` when the content
// cannot be kept (the word must not run then).
bool journal_stored_state(ZHD_PARTITION* partition, int slot, std::string* why);

// Posts a free-text error of the partition words; only a debug line while
// the setting plek_eco_suppress_errors is on.
void post_stamp_error(const std::string& text);

// ------------------------------------------------------------ device context

// Device facts the relocation, translation and invariant-routing words read.
struct PLEK_STAMP_DEVICE_CONTEXT {
  const DEV_DIE_INFO* die = nullptr;
  const RGV_DIE_INFO* rgv_die = nullptr;
  const RGV_PLACE_INFO* place = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  std::optional<double> zipper;
};
// Refreshes the context from the current device; false (with the reason in
// `why`) when no device is current.
bool init_stamp_device_context(std::string* why = nullptr);
const PLEK_STAMP_DEVICE_CONTEXT& stamp_device_context();

// ------------------------------------------------------------ engines

class NLX_ATOM_NETLIST;
class NLX_RE_ROUTING;

// Loads a partition database file into a state slot of a partition (the
// state name as given: "" is the scratch slot). With `check_iface` the stored
// boundary ports must be the live state's. Posts why and returns false on
// failure; the partition then has no new slot.
bool load_state(const std::string& partition, const std::string& file, const std::string& state, bool check_iface);

// The snapshot-name component of this process's scratch folders in the
// design database ("scratch.tmp.<pid>.0", named as temporaries are):
// load_state keeps a loaded state's copy at the partition's location in the
// folder of that name, so that processes loading states in one project
// (the partition compiles of a split) never write one folder. A process
// removes its folders when it ends; the next load removes those of
// processes that no longer run.
const std::string& process_scratch_component();

// Packs a folder holding an exported or committed partition state into a
// partition database archive (zdb_service.h) that load_state reads: the
// folder's content is copied into the snapshot skeleton
// _null/_null/_zdb_root/1.0/final/1 of a scratch folder beside the archive,
// the current design's database service makes the archive of that
// skeleton, and the scratch folder is removed whatever happened. False with
// the reason in `why` when no archive was made (an archive that was there
// stays as it was).
bool pack_zdb(const std::string& database_file, const std::string& folder, std::string* why = nullptr);

struct ZHD_PARTITION_DB;
// Reads a partition database file as load_state does (an archive made by
// pack_zdb, or a plain partition database file); changes nothing. With
// `unpack_whole` an archive's state is unpacked whole into a scratch folder
// of the design database, as a load keeps it, and removed again: a load that
// would run out of disk space fails here. False with the reason in `why`.
bool read_partition_database_file(const std::string& file, ZHD_PARTITION_DB* out, std::string* why = nullptr,
                                  bool unpack_whole = false);

// Partition database archives read ahead of their loads, for a step that
// checks every file it will load before it changes anything (the merge):
// each archive is read whole, checked and unpacked into a scratch folder of
// the design database, and while the holder lives load_state takes that
// folder for the same file (path, size and time of change) and reads the
// state from there, instead of reading, checking and unpacking the archive
// again. What no load took goes with the holder, its folders removed.
class STAMP_READ_AHEAD {
public:
  STAMP_READ_AHEAD();
  ~STAMP_READ_AHEAD();
  STAMP_READ_AHEAD(const STAMP_READ_AHEAD&) = delete;
  STAMP_READ_AHEAD& operator=(const STAMP_READ_AHEAD&) = delete;
  // Reads `file` as load_state would and unpacks an archive whole, as a
  // load keeps it (a plain partition database file is read and left to its
  // load); "" or why it cannot be read (a cut-off or damaged archive, a
  // folder that cannot be written for want of room). Changes nothing of the
  // loaded design.
  std::string read(const std::string& file);
  struct ENTRY;
  // The same for several files side by side, on up to `threads` threads,
  // with the caller's `also` (each run on one of those threads, reading
  // aside: NLX_ASIDE_READ) among them. Each thread reads aside; with more
  // than one thread an archive's state is read too, which its load then
  // takes with its traits instead of reading it again. "" or why the file
  // `*failed` (an index of `files`) cannot be read.
  std::string read_side_by_side(const std::vector<std::string>& files, unsigned threads,
                                const std::vector<std::function<void()>>& also, size_t* failed);
  // Starts reading the state of `file`'s archive, read ahead and not taken
  // yet, on a thread of its own, aside (NLX_ASIDE_READ), while this thread
  // goes on: its load then takes the state with its traits, waiting for the
  // thread if it has not finished. So one load's state can be read while
  // the design is changed by the one before it. The reading touches none of
  // the process's shared state: this thread may edit the design, write the
  // trait table and post messages meanwhile. False when there is nothing to
  // read ahead (no such archive, or its state read already).
  bool decode_ahead(const std::string& file);
  // Reads `file`'s archive and its state on a thread of its own, aside,
  // before any design is loaded: while this thread loads the project's
  // design, which the archive's load then joins. Its scratch folder is made
  // in `database_folder` (the design database the load opens). "" or why
  // it cannot start (the file cannot be read); a read that fails on the
  // thread leaves the load to read the file itself and say why.
  std::string read_on_thread(const std::string& file, const std::string& database_folder);
  // The database read of `file`, taken out (null when there is none, the
  // file has changed since, or its read on a thread failed or found no
  // archive).
  std::unique_ptr<ENTRY> take(const std::string& file);
  // How many reads a load has taken.
  size_t taken() const { return m_taken; }
  // Reads on threads of the caller's own, while this thread goes on (the
  // merge reads each partition's database as its compile ends, while it
  // imports those before): prepare_reads_aside() first, on the process's
  // thread, makes what the readers share and gives the folder their
  // scratch folders go in; read_aside() then reads `file` on the calling
  // thread, aside, as read_side_by_side reads a file on a helper (its
  // state included), and holds it ("" or why the file cannot be read;
  // several threads may read at once); keep_reads_aside(), on the process's
  // thread, keeps those read so far as read_side_by_side keeps its reads,
  // for their loads to take ("" or why one cannot be kept).
  std::string prepare_reads_aside();
  std::string read_aside(const std::string& file, const std::string& folder);
  std::string keep_reads_aside();
  // Work of the caller's on a stored state alone, run where its state is
  // read (the reading thread, aside), before its load takes it: `file` as
  // given to the read, `read` the read's number (taken_read() below), the
  // partition database its load then takes. Set before any read starts.
  using AFTER_READ = std::function<void(const std::string& file, uint64_t read, ZHD_PARTITION_DB& db)>;
  void set_after_read(AFTER_READ after) { m_after_read = std::move(after); }
  // The number of the read the last load of `file` (as given) took from
  // this holder; 0 when none did (a load that read the file itself).
  uint64_t taken_read(const std::string& file) const;

private:
  // read() in three steps: begin() on the process's own thread (null with
  // `why` when the file cannot be read), run() on any thread, finish() on
  // the process's thread again ("" or why the file cannot be read). The
  // scratch folder is made in `database_folder` ("": the loaded design's).
  std::unique_ptr<ENTRY> begin(const std::string& file, std::string* why, const std::string& database_folder = {});
  static void run(ENTRY& entry);
  // The state of an archive unpacked by run(), read from its folder (aside).
  static void decode(ENTRY& entry);
  std::string finish(std::unique_ptr<ENTRY> entry);
  std::vector<std::unique_ptr<ENTRY>> m_entries;
  size_t m_taken = 0;
  AFTER_READ m_after_read;
  std::map<std::string, uint64_t> m_taken_reads;
  // Read by read_aside(), not kept yet.
  std::mutex m_aside_mutex;
  std::vector<std::unique_ptr<ENTRY>> m_aside;
};

// Called once per export with the routing that goes into the file and the
// partition's netlist (ZHD_ROUTING_FIXUP: for a block's partition a scratch
// copy of the loaded design's routing and the block's netlist in the loaded
// design); it may change the routing.
using PLEK_ROUTING_FIXUP = std::function<void(NLX_RE_ROUTING*, NLX_ATOM_NETLIST*)>;
// Writes the live state of a partition into a partition database file.
// False with the reason in `why` (posts nothing but debug lines). The
// routing at the boundary is split at the boundary ports; the export changes
// no setting.
bool export_partition(const std::string& partition, const std::string& file, const PLEK_ROUTING_FIXUP& fixup,
                      std::string* why = nullptr);
// Several partitions, each into its own file, as export_partition writes them
// one after another (the same files): the live states are taken out of the
// design one after another, then written and packed side by side, at most
// `threads` at once (each writes its own copy only), and let go. False at the
// first that fails, with its index in `failed` and the reason in `why`; the
// files of the others may then be written or not.
struct PLEK_PARTITION_EXPORT {
  std::string partition, file;
};
// The writes of an export still under way (export_partitions with
// `pending`): the files of the last group of partitions, written on threads
// of their own from the copies taken out of the design, which they alone
// read, so that the caller may change the design meanwhile. join() waits
// for them and answers as export_partitions would have (false at the first
// that failed, its index among the exports in `failed`, the reason in
// `why`); the destructor waits too.
class PLEK_PARTITION_WRITES {
public:
  PLEK_PARTITION_WRITES();
  ~PLEK_PARTITION_WRITES();
  PLEK_PARTITION_WRITES(const PLEK_PARTITION_WRITES&) = delete;
  PLEK_PARTITION_WRITES& operator=(const PLEK_PARTITION_WRITES&) = delete;
  bool join(size_t* failed, std::string* why);
  struct STATE;

private:
  friend bool export_partitions(const std::vector<PLEK_PARTITION_EXPORT>&, const PLEK_ROUTING_FIXUP&, unsigned, size_t*,
                                std::string*, PLEK_PARTITION_WRITES*);
  std::unique_ptr<STATE> m_state;
};
// With `pending`, the function returns once every partition is taken out of
// the design and every group but the last is written: the last group's
// files are being written by `pending`'s threads (its join() says how that
// went).
bool export_partitions(const std::vector<PLEK_PARTITION_EXPORT>& exports, const PLEK_ROUTING_FIXUP& fixup,
                       unsigned threads, size_t* failed, std::string* why, PLEK_PARTITION_WRITES* pending = nullptr);

// A partition under construction: member atoms in the order they were
// added, and the boundary-port names chosen for member inputs and outputs
// (the first name given for a term is kept).
// Atoms and terms are kept by id, so that an atom deleted meanwhile is
// simply no longer a member.
struct PENDING_PARTITION {
  std::vector<NLX_ATOM_ID> members;
  std::unordered_set<NLX_ATOM_ID> member_set;
  std::map<NLX_ATOM_LOGICAL_PORT, std::string> input_port_names;
  std::map<NLX_ATOM_LOGICAL_PORT, std::string> output_port_names;
  // The loaded design the members belong to (its top netlist's serial).
  uint64_t design_serial = 0;

  void add_atom(const NLX_ATOM_NODE* node);
  // The members that are atoms of the loaded design now, in order.
  std::vector<NLX_ATOM_NODE*> live_members() const;
};
// Registers a pending partition under a name (a name already registered
// keeps its entry); the registered one. Entries stay for the process.
PENDING_PARTITION* register_pending_partition(const std::string& name, std::unique_ptr<PENDING_PARTITION> pending);
PENDING_PARTITION* find_pending_partition(const std::string& name);
// The atoms a region spec names: an instance name or atom id (that atom),
// or "X<x1>Y<y1>X<x2>Y<y2>" (the placed top-level core atoms in the box).
std::vector<NLX_ATOM_NODE*> parse_region_spec(const std::string& text);
// Makes the pending partition a partition of the loaded design: a new block
// of that name holding the members, with a boundary port per outside source
// and per member output with outside fan-out. The members' routing is
// dropped. Posts why and returns false, with nothing changed, when it cannot.
bool finalize_pending_partition(const std::string& name, PENDING_PARTITION& pending, bool make_names_unique);

// Spare boundary input ports of a partition box for the clock gates that
// feed it: without a group map 20 more ports per box input driven by a clock
// gate; with one, a port for every other gate of the feeding gate's sector
// clock-gate group. The inner side of each port drives nothing.
void add_sector_clock_gate_ports(NLX_ATOM_NODE* box, const std::map<int, std::vector<NLX_ATOM_NODE*>>* groups);

// Called between the load and the activation of an import with the
// partition, its live state and the loaded state; it may change both states.
using PLEK_IMPORT_CALLBACK = std::function<void(ZHD_PARTITION*, ZHD_STATE*, ZHD_STATE*)>;
// Makes the content of a partition database the live content of the named
// partition: the partition is made (holding one placeholder LUT) when the
// design has none of that name, the database is loaded into its scratch
// slot, the block gains the ports the database has and it lacks (ports the
// database lacks lose their outside fan-out), and the state is activated.
bool import_partition_netlist_from_zdb(const std::string& file, const std::string& partition,
                                       const PLEK_IMPORT_CALLBACK& callback);

// ------------------------------------------------------------ word handlers

bool handle_load_state(Tcl_Interp* interp, const OBIK_ARGS& args);
bool check_state_iface(Tcl_Interp* interp, const OBIK_ARGS& args);
bool unload_state(Tcl_Interp* interp, const OBIK_ARGS& args);
bool commit_state(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_export_partition(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_activate_state(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_import_partition(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_get_zipper(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_reset_uco(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_clear_eplace_locations(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_create_partition_revision(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_create_partition(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_assign_partition(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_assign_partition_input(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_assign_partition_output(Tcl_Interp* interp, const OBIK_ARGS& args);
bool handle_finalize_partition(Tcl_Interp* interp, const OBIK_ARGS& args);
// A word that does nothing and succeeds.
bool handle_stamp_noop(Tcl_Interp* interp, const OBIK_ARGS& args);
