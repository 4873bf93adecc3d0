// Post-fit tap insertion of the embedded logic analyzer.
//
// A design that carries the analyzer has a debug partition (ZHD_PARTITION::
// is_mbx) whose input boundary ports feed the analyzer's acquisition
// registers ("<partition>_acq_data_in[i]", "_acq_trigger_in[i]",
// "_acq_storage_qualifier_in[i]", "_storage_enable"; the clock port
// "_acq_clk"). The tap file (GLT_FILE, docs/glintrace.md) names the signals
// to watch; the debug-partition library (brise/brise.h) reads it and pairs
// each signal with an acquisition port. `eco process_glt` connects every
// pair through the edit engine, ties what cannot be tapped to ground, and
// legalises; `eco report_glt` hands the outcome back to the library.
//
// Module-wide state (all on the interpreter's thread): the debug-partition
// state (glt_brise_state), the ground sources found for the taps, the map of
// port atoms of the export step and two flags. Everything that holds netlist
// pointers is dropped by glt_reset_module_state, which the ECO state calls
// when a design is unloaded or loaded.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <tcl.h>

class ARX_INSTANCE_NAME;
class BRISE_FACADE_IF;
class BRISE_FACTORY;
class NLX_ATOM_ITERM;
class NLX_ATOM_NETLIST;
class NLX_ATOM_NODE;
class NLX_ATOM_OTERM;
class OBIK_ARGS;
class TREN_ENV;
class ZHD_PARTITION;

// One requested tap: the boundary-port node of the debug partition that
// must observe the signal, and the hierarchical name of the signal (an
// output term), or one of the analyzer's own constant targets (names ending
// with "mbx_glintrace_inst|gnd" / "mbx_glintrace_inst|vcc").
struct GLT_TAP_REQUEST {
  NLX_ATOM_NODE* boundary_port = nullptr;  // never null in a stored request
  std::string target;
};
using GLT_TAP_REQUESTS = std::list<GLT_TAP_REQUEST>;
// (boundary port, made) per request, in request order (constant targets left out).
using GLT_CHECK_RESULTS = std::list<std::pair<NLX_ATOM_NODE*, bool>>;

// The hold on the debug-partition library and the requests of the current
// tap insertion.
class BRISE_STATE {
public:
  BRISE_STATE();
  ~BRISE_STATE();
  BRISE_STATE(const BRISE_STATE&) = delete;
  BRISE_STATE& operator=(const BRISE_STATE&) = delete;

  // Creates the factory and the facade, which reads the tap file, and
  // replaces the requests by the facade's answer. False when the facade
  // refuses the tap file; `why` then gets its reason. A state is loaded at
  // most once.
  bool load_tap_requests(std::string* why = nullptr);

  BRISE_FACADE_IF* m_brise_iface = nullptr;  // not owned; null until loaded
  std::unique_ptr<BRISE_FACTORY> m_brise_factory;
  GLT_TAP_REQUESTS requests;
  uint64_t run_count = 0;
};

// l_brise_state: null until a tap insertion creates one.
BRISE_STATE* glt_brise_state();
// Replaces the state (null drops it).
void glt_set_brise_state(std::unique_ptr<BRISE_STATE> state);
// Drops every piece of module-wide state that refers to a design: the
// debug-partition state, the ground map, the port-atom map and the flags.
void glt_reset_module_state();

// The boundary ports of every partition of the loaded design, in partition
// and netlist order.
void find_glt_boundary_ports(std::list<NLX_ATOM_NODE*>& out);
// Which requests are made (the port reads its target); `out` may be null.
// Returns the number made.
size_t check_glt_tap_connections(const GLT_TAP_REQUESTS& requests, GLT_CHECK_RESULTS* out);

// ------------------------------------------------------------ connections

// What the driver hands to one connection pass. The members refer to the
// driver's own variables, so the retry set it fills is seen by the next pass.
struct GLT_CONNECT_CONTEXT {
  bool& is_early_glt;
  GLT_TAP_REQUESTS& requests;
  std::unordered_set<NLX_ATOM_NODE*>& retry_ports;
  NLX_ATOM_NETLIST* top_netlist;
  bool& skip_failed_taps;
  bool& dont_tap_timing_dt;
  bool& allow_tap_mbx_partition;
  ZHD_PARTITION* root_partition;
  TREN_ENV* env;
  Tcl_Interp* interp;
};

struct GLT_CONNECT_RESULT {
  uint64_t replaced_ffs = 0;
  uint64_t total_ffs = 0;
  uint64_t num_changes = 0;  // ports whose source changed to something other than ground
  bool support_idat = true;
  // Refusal of the pass (a condition the design reached that the pass
  // cannot handle); empty when the pass ran. The driver restores its
  // checkpoint and reports it.
  std::string refusal;
};

// One connection pass; desperation = the last-resort pass, which connects
// and legalises the retried ports one at a time.
GLT_CONNECT_RESULT make_connections(GLT_CONNECT_CONTEXT& context, bool desperation);
// Connects `input` to `source`, exporting the source out of a deeper
// partition when needed; true when the connection exists afterwards.
bool connect_tap(NLX_ATOM_ITERM* input, NLX_ATOM_OTERM* source, const std::string& target);
// The output term that carries `driver` in `target` (exported through the
// partitions on the way), or null when it cannot be exported there.
NLX_ATOM_OTERM* export_oterm_for_tap(NLX_ATOM_OTERM* driver, NLX_ATOM_NETLIST* target);
// Enters the boundary port `port_name` made for a post-fit tap in the
// interface description of `root` (the root instance of the namespace that
// holds the port); a port entered already is left as it is.
void add_tap_port_to_interfaces_json(ARX_INSTANCE_NAME* root, const std::string& port_name);

// ------------------------------------------------------------ ground and targets

// Finds, for each netlist that holds the debug partition's box and has no
// ground source yet, a box output driven by a constant-0 LUT of the
// analyzer and makes it that netlist's ground source for the taps.
void glt_create_gnd_oterms();
// The ground source taps use in `netlist` (may be null).
NLX_ATOM_OTERM* get_netlist_gnd_oterm(NLX_ATOM_NETLIST* netlist);

bool is_glintrace_constant_target(const std::string& target);
// The output term that should drive a tap of `target`; null when the name
// resolves to nothing.
NLX_ATOM_OTERM* find_tap_target_oterm(const std::string& target);
NLX_ATOM_OTERM* get_tappable_target_oterm(NLX_ATOM_OTERM* oterm);
// Ties `input` to ground: the netlist's ground source `gnd` when there is
// one, else the engine's constant tie; true when it reads ground afterwards.
bool tie_to_ground(NLX_ATOM_ITERM* input, NLX_ATOM_OTERM* gnd, const std::string& target);

// ------------------------------------------------------------ timing modes

// The engine's timing modes (delay annotation, STA mode) as a tap insertion
// finds them; restore() puts them back.
struct GLT_TIMING_MODES {
  bool run_idat = true;
  uint8_t sta_mode = 3;
  std::optional<std::pair<uint64_t, bool>> idat_change;
  uint8_t sta_option = 3;
  static GLT_TIMING_MODES current();
  void restore() const;
};
// Lists (debug lines) the atoms the timing netlist has not caught up with;
// `tag` names the step ("before", "after").
void glt_dump_taints(const char* tag);

// ------------------------------------------------------------ stages

// The 17 snapshot stages; index < 12 ("final") is an early run.
inline constexpr int GLT_STAGE_FINAL = 12;
// The index of `name`; -1 when it is none of the 17 names.
int glt_parse_snapshot_stage(const std::string& name);
// The index of the loaded design's current snapshot (-1 without a design).
int glt_current_stage();
// The flow gate: whether a fitter stage must run "eco process_glt".
bool is_glt_flow_needed();
// `eco glintrace_fitter_flow <stage>` ("planned", "placed" or another
// stage): asks the gate and, when it says yes, runs "eco process_glt" and
// "eco report_glt" on the design (loaded for the step and unloaded after it
// when none was loaded). False when "eco process_glt" answered 0.
bool glt_fitter_flow(Tcl_Interp* interp, const std::string& stage);

// ------------------------------------------------------------ words

// `eco process_glt [file.glt | port/target,...]`: the post-fit tap
// insertion. False with `why` set when it refuses (nothing is changed then).
bool process_glt_changes(Tcl_Interp* interp, const std::string& argument, std::string* why);
// `eco check_glt [file]`: writes whether the tap file can be applied
// post-fit; false when it cannot (or the file cannot be written), `why` says why.
bool precheck_glt_changes(Tcl_Interp* interp, const std::string& file, std::string* why);
// The precheck file's text of a refusal given as ';'-separated pieces: one
// piece as it is; several as a table of five columns (instance, property,
// previous, current, status) under its header.
std::string glt_precheck_reason_text(const std::string& reason);
// `eco report_glt`: hands the made taps to the debug-partition library.
bool generate_brise_reports(Tcl_Interp* interp);

// ------------------------------------------------------------ services of other parts

// Pipeline registers, hold repair and pipeline placement come from their
// own files; each registers its entry here when it is built into the
// library. A null entry makes the driver skip that step or refuse it with
// the reason (never report it as done).
struct GLT_PIPELINE_SERVICES {
  // Makes the pipeline chain of every acquisition port `per_port` long (-1: the default).
  bool (*insert_glt_pipelines)(int per_port) = nullptr;
  bool (*insert_glt_pipeline_on_port)(NLX_ATOM_NODE* port, int per_port) = nullptr;
  bool (*remove_glt_pipeline_ffs)() = nullptr;
  // Moves the pipeline registers onto the routing of their connections.
  bool (*fixup_volu_pipeline_locations)(Tcl_Interp* interp) = nullptr;
  // Checks and repairs hold time on the acquisition registers.
  bool (*check_and_repair_hold)(Tcl_Interp* interp) = nullptr;
};
GLT_PIPELINE_SERVICES& glt_pipeline_services();

// Evaluates an `eco` or host command for a yes-or-no answer: true when it
// succeeds and its result reads as true. Tracing and error posting may be
// installed (glt_set_eval_tcl_bool); the default evaluates the words as a
// Tcl list and posts a failing command's error.
bool eval_tcl_bool(Tcl_Interp* interp, const std::vector<std::string>& words);
using GLT_EVAL_TCL_BOOL = bool (*)(Tcl_Interp* interp, const std::vector<std::string>& words);
void glt_set_eval_tcl_bool(GLT_EVAL_TCL_BOOL eval);
