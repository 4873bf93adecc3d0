// The eco command of the eco_advanced package, the state of the loaded design
// and the helpers the other areas share with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class NLX_ATOM_NODE;
class NLX_ATOM_OTERM;
class NLX_RE_ROUTING;

// ------------------------------------------------------------- text helpers

struct PLEK_XY {
  int16_t x = 0;
  int16_t y = 0;
};
struct PLEK_XY_BOX {
  PLEK_XY lo;
  PLEK_XY hi;
};

// "X{} Y{}", "X{} Y{} X{} Y{}" and "SX{} SY{}".
std::string format_xy(PLEK_XY p);
std::string format_xy_box(const PLEK_XY_BOX& box);
std::string format_sector_xy(PLEK_XY p);

// The nodes ECO commands may remove, unplace or place: LAB registers (and
// registers in the routing), LUTs and logic-module LUTs.
bool is_lut_or_lab_ff(const NLX_ATOM_NODE* node);
// Device family of the open project; 0 without a project or family setting.
int get_project_family();
// Number of fan-out input ports of the output port that are global.
size_t count_global_fanouts(const NLX_ATOM_OTERM* oterm);

// Walks over the records of a routing tree: the children of a record, and the
// chain of its ancestors. Both end at record -1.
class PLEK_ROUTING_CHILD_ITERATOR {
public:
  PLEK_ROUTING_CHILD_ITERATOR(const NLX_RE_ROUTING* routing, int32_t record) : m_routing(routing), m_record(record) {}
  int32_t operator*() const { return m_record; }
  PLEK_ROUTING_CHILD_ITERATOR& operator++();
  bool operator==(const PLEK_ROUTING_CHILD_ITERATOR& o) const { return m_record == o.m_record; }

private:
  const NLX_RE_ROUTING* m_routing;
  int32_t m_record;
};
struct PLEK_ROUTING_CHILDREN {
  PLEK_ROUTING_CHILD_ITERATOR first;
  PLEK_ROUTING_CHILD_ITERATOR last;
  PLEK_ROUTING_CHILD_ITERATOR begin() const { return first; }
  PLEK_ROUTING_CHILD_ITERATOR end() const { return last; }
};
PLEK_ROUTING_CHILDREN routing_children_range(const NLX_RE_ROUTING& routing, int32_t record);

class PLEK_ROUTING_PARENT_ITERATOR {
public:
  PLEK_ROUTING_PARENT_ITERATOR(const NLX_RE_ROUTING* routing, int32_t record) : m_routing(routing), m_record(record) {}
  int32_t operator*() const { return m_record; }
  bool done() const { return m_record == -1; }
  PLEK_ROUTING_PARENT_ITERATOR& operator++();

private:
  const NLX_RE_ROUTING* m_routing;
  int32_t m_record;
};
PLEK_ROUTING_PARENT_ITERATOR routing_parent_chain_iterator(const NLX_RE_ROUTING& routing, int32_t record,
                                                           bool at_record);

// ------------------------------------------------------------ ECO state

#include <optional>
#include <utility>

#include <tcl.h>

class NLX_ATOM_ITERM;

#include "lur/lur_types.h"

// The result of the last implement step of the edit engine as the state
// keeps it, whole: status, second status, the incremental router's result
// (owned) and the result lists. Before any implement step: success, second
// status 0, no router result, empty lists.
inline LUR_RESULT initial_last_result()
{
  LUR_RESULT result;
  result.status = LUR_IMPLEMENT_SUCCESS;
  result.second_status = 0;
  return result;
}

struct PLEK_ECO_STATE {
  NLX_ATOM_ITERM* last_iterm = nullptr;
  LUR_RESULT last_result = initial_last_result();
  bool has_last_result = false;  // an implement step ran since the state was made
  int snapshot = 0;
  uint8_t sta_mode = 3;
  std::optional<std::pair<uint64_t, bool>> idat_change;
  bool script_mode = false;
  bool run_idat = true;
  bool silent_mode = false;
  bool auto_legalize = false;
  bool suppress_errors = false;
  bool committed = false;
};

// Creates the state for the loaded netlist at `snapshot` (or replaces every
// field of the existing one) and rebuilds the name translator. Needs a fitter
// environment (internal error "env" otherwise).
void init_eco_state(int snapshot);
// The state; an internal error when none exists.
PLEK_ECO_STATE& get_eco_state();
void reset_eco_state();
bool is_state_loaded();
// 0 when a design is loaded (a state and a fitter environment exist), else 1.
int check_design_loaded();
// 0 when the state is committed, else 1.
int check_design_committed();
// A step refused after it had changed the loaded design, which it could not
// put back (a merge or split refused part way), marks the design with why:
// commit_design refuses with that reason until a design is built anew
// (load_design after unload_design or delete_fitter_netlist), so that no
// half-made design replaces the revision's snapshots. "" when unmarked.
void mark_design_uncommittable(const std::string& why);
const std::string& design_uncommittable_reason();

// ------------------------------------------------------------ the eco command

// Sets the integer result 1 or 0; TCL_OK for 1, TCL_ERROR for 0.
int set_int_result(Tcl_Interp* interp, bool value);
// The result read as an integer; -1 when it is not one.
int get_int_result(Tcl_Interp* interp);
// Evaluates a command text; resets the result on TCL_OK.
int eval_tcl_command(Tcl_Interp* interp, const std::string& text);
// Evaluates one command given as words (each passed unchanged).
int eval_tcl_words(Tcl_Interp* interp, const std::vector<std::string>& words);
// Every word the eco command can carry out, sorted ("eco help words").
std::vector<std::string> plek_eco_word_names();
