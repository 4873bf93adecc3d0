// The debug-partition library: reads the logic analyzer's tap file (.glt,
// docs/glintrace.md) and decides which acquisition port of the analyzer's
// partition observes which signal after the fit.
//
// The factory makes a facade for the loaded design; the facade reads the
// project's tap file (GLT_FILE) when asked for the post-fit connections and
// refuses a file that asks for what a post-fit insertion cannot do (more
// taps than acquisition ports, another acquisition clock, a tap mode that
// needs a new compile, ...), with the reason.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ARX_NAMESPACE;
class CMP_FACADE;
class NLX_ATOM_NODE;

// One post-fit connection: the boundary port (an input port of the
// analyzer's partition) and the hierarchical name of the signal it watches.
struct BRISE_CONNECTION {
  NLX_ATOM_NODE* port = nullptr;
  std::string target;
};

// The tap file as read: one tap per signal, in file order.
struct BRISE_TAP {
  std::string signal;
  std::string tap_mode = "probeonly";  // probeonly | classic
  int line = 0;
};
struct BRISE_TAP_FILE {
  std::string analyzer;  // the analyzer's instance ("mbx_glintrace_inst")
  std::string clock;     // the acquisition clock
  std::string clock_polarity = "posedge";
  int reserved_data_nodes = 64;
  int reserved_trigger_nodes = 64;
  int reserved_storage_qualifier_nodes = 16;
  int sample_depth = 512;
  std::vector<BRISE_TAP> taps;
  std::string trigger;  // the trigger expression, as written
};

// Reads a tap file; false with `error` ("<file>:<line>: <problem>") when it
// cannot be read or is not a tap file.
bool brise_read_tap_file(const std::string& path, BRISE_TAP_FILE* out, std::string* error);
bool brise_parse_tap_text(const std::string& text, const std::string& file_name, BRISE_TAP_FILE* out,
                          std::string* error);

// One change a tap file asks of the analyzer that a post-fit tap insertion
// cannot make (it needs a full compile of the analyzer): the precheck's
// table columns (instance, property, previous value, current value,
// status) and the reason as a sentence.
struct BRISE_CHANGE {
  std::string instance;
  std::string property;
  std::string previous;
  std::string current;
  std::string status;
  std::string reason;
};

// The analyzer's acquisition data ports ("<p>_acq_data_in[<i>]") by index
// and its acquisition clock port, among boundary ports.
struct BRISE_ANALYZER_PORTS {
  std::map<int, NLX_ATOM_NODE*> data;
  NLX_ATOM_NODE* clock = nullptr;
};
BRISE_ANALYZER_PORTS brise_analyzer_ports(const std::list<NLX_ATOM_NODE*>& ports);
// Every change `file` asks of the analyzer behind `ports` that needs a
// full compile, in the order the facade refuses them (the first is its
// refusal).
std::vector<BRISE_CHANGE> brise_post_fit_changes(const BRISE_TAP_FILE& file, const BRISE_ANALYZER_PORTS& ports);

class BRISE_FACADE_IF {
public:
  virtual ~BRISE_FACADE_IF() = default;
  // The taps to make after the fit, from the boundary ports of the design.
  // The caller sets *ok to true; it becomes false when the tap file asks
  // for changes that cannot be made after the fit (refusal_reason says why).
  virtual std::list<BRISE_CONNECTION> get_post_fit_connections(const std::list<NLX_ATOM_NODE*>& ports,
                                                               bool glintrace_or_multitap_enabled, bool* ok) = 0;
  // Records which requested taps were made.
  virtual void report_post_fit_connections(const std::list<std::pair<NLX_ATOM_NODE*, bool>>& results) = 0;
  virtual std::string refusal_reason() const = 0;
  // The changes behind the refusal, when it is one of changes the tap file
  // asks of the analyzer (empty otherwise).
  virtual std::vector<BRISE_CHANGE> refusal_changes() const = 0;
};

class BRISE_FACTORY {
public:
  BRISE_FACTORY();
  ~BRISE_FACTORY();
  BRISE_FACTORY(const BRISE_FACTORY&) = delete;
  BRISE_FACTORY& operator=(const BRISE_FACTORY&) = delete;
  // The facade for the design of `cmp` (owned by the factory).
  BRISE_FACADE_IF* create_facade(ARX_NAMESPACE* root_namespace, CMP_FACADE* cmp);
  // The tap file of the loaded project: GLT_FILE relative to the project
  // folder; "" when none is assigned.
  static std::string tap_file_path();
  // The GLT_FILE assignment as written ("" when none).
  static std::string tap_file_name();
  // Whether the design carries an analyzer (a debug partition).
  static bool glintrace_or_multitap_enabled(CMP_FACADE* cmp);
  // Whether the tap insertion must run: an analyzer and a tap file.
  static bool is_brise_needed(CMP_FACADE* cmp);

private:
  std::vector<std::unique_ptr<BRISE_FACADE_IF>> m_facades;
};
