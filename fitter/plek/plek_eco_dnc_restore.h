// Divide-and-conquer merge: the routing that crosses partition borders
// (docs/dnc-merge.md, "Border routing").
//
// Before a compiled partition is stamped into the merged design, the routing
// of its stored state that leaves or enters the partition through its
// boundary ports is saved into path lists and erased from the stored
// routing (`dnc_save_border_routing`). After every partition is stamped,
// `dnc_restore_extra_routing` puts as much of it back into the live routing
// as fits, in five phases: the conflict pre-check of the input virtual pins,
// their routes, the clocks, the routes from the top into partitions and the
// routes from partitions out. What does not fit stays unrouted for the
// legalisation.
//
// A path list is a vector of words holding one or more paths; each path
// begins with -1, then names the records on the path from the sink end
// towards the driver: a routing element by its element word (the routing
// graph node id with bit 31 set, negative as a signed word), a virtual
// record by 0. Split records (a pipeline register on a wire) are looked
// through and not written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "legality/r7m.h"

class NLX_ATOM_ITERM;
class NLX_ATOM_NETLIST;
class NLX_ATOM_NODE;
class NLX_ATOM_OTERM;
class NLX_RE_ROUTING;
class NLX_RE_ROUTING_LISTENER;

// Keeps the routing listener (the edit journal of the loaded design) out of
// edits of a stored state's routing, which is not the loaded design's. A
// thread reading aside (NLX_ASIDE_READ) hears no listener already and
// leaves the process's alone.
class DNC_STORED_ROUTING_PAUSE {
public:
  DNC_STORED_ROUTING_PAUSE();
  ~DNC_STORED_ROUTING_PAUSE();
  DNC_STORED_ROUTING_PAUSE(const DNC_STORED_ROUTING_PAUSE&) = delete;
  DNC_STORED_ROUTING_PAUSE& operator=(const DNC_STORED_ROUTING_PAUSE&) = delete;

private:
  bool m_aside;
  NLX_RE_ROUTING_LISTENER* m_listener;
};

using DNC_PATH_LIST = std::vector<int32_t>;

// The border routing saved from the stored partitions, keyed by the terms
// of partition logic (which keep their identity when a state is stamped).
struct DNC_EXTRA_ROUTING {
  // Non-global inputs fed from a boundary port: the paths from their sinks.
  boost::unordered_flat_map<NLX_ATOM_ITERM*, DNC_PATH_LIST> input_routing;
  // Global inputs fed from a boundary port (clocks), and their atom mappings.
  boost::unordered_flat_map<NLX_ATOM_ITERM*, DNC_PATH_LIST> global_input_routing;
  boost::unordered_flat_map<NLX_ATOM_ITERM*, std::vector<R7M_SYMBOL>> global_input_mapping;
  // Outputs of partition logic that drove a partition output: the branches
  // of their trees towards the border.
  boost::unordered_flat_map<NLX_ATOM_OTERM*, DNC_PATH_LIST> output_routing;

  // Number of paths held (each begins with -1).
  size_t path_count() const;
  void clear_inputs() { input_routing.clear(); }
};

// Number of paths of a path list.
size_t dnc_path_count(const DNC_PATH_LIST& paths);

// Records in `map` the paths of the sinks of `iterm` in `routing` (nothing
// when it has none). False with the reason when the map already holds paths
// for it.
bool save_iterm_routing(const NLX_RE_ROUTING& routing, NLX_ATOM_ITERM* iterm,
                        boost::unordered_flat_map<NLX_ATOM_ITERM*, DNC_PATH_LIST>& map, bool debug, std::string* why);

struct DNC_BORDER_SAVE {
  bool ok = true;
  std::string why;
  size_t inputs = 0, globals = 0, outputs = 0;  // terms saved
  size_t paths = 0;                             // paths saved
  size_t multi_die = 0;                         // routes left in place: elements on another die
};
// Saves the border routing of a stored partition state (its netlist and its
// routing) into `maps` and erases what it saved from the stored routing:
// - inputs fed from a boundary port: global ones always, the others with
//   `single_vpin_is_src`;
// - outputs whose tree reaches a boundary port or ends in a dangling
//   element: the border-bound branches (with `single_vpin_is_src` a tree
//   that also feeds an input port keeps its tree and loses only branches
//   ending in elements; without it, a tree that feeds only boundary ports
//   loses the whole tree, one with sinks inside loses the border branches).
// Routes over elements on a die other than the first are left in place.
DNC_BORDER_SAVE dnc_save_border_routing(NLX_ATOM_NETLIST& stored, NLX_RE_ROUTING& routing, bool single_vpin_is_src,
                                        bool debug, DNC_EXTRA_ROUTING& maps);

// What the restore did (every counter of the five phases).
struct DNC_RESTORE_OUTCOME {
  bool ok = true;
  std::string why;
  uint64_t clock_import_errors = 0;
  uint64_t num_vpins = 0, iterms_imported = 0, input_vpin_rt_conflicts = 0, iterms_missing = 0, num_vpins_imported = 0;
  // Inputs of input vpins the pre-check left to the legalisation, sink by
  // sink (their pins' other inputs got their routes back).
  uint64_t iterms_left = 0;
  uint64_t clock_imported = 0, clock_total = 0;
  uint64_t top_dnc_imported = 0, top_dnc_total = 0, top_dnc_missing = 0;
  uint64_t dnc_top_imported = 0, dnc_top_total = 0, dnc_top_missing = 0;
  // Saved paths applied / refused because their driver or sink is no longer
  // where the path starts or ends.
  uint64_t paths_restored = 0, paths_moved = 0;
  // Sinks routed by the restore (told to the edit engine to keep).
  std::vector<NLX_ATOM_ITERM*> routed;
};
// Restores the saved border routing in the live routing (docs/dnc-merge.md).
// Not ok, with the reason, when connections of input virtual pins had to be
// skipped because their elements are in use (unless the svt or km flow is
// on): the merge stops then.
DNC_RESTORE_OUTCOME dnc_restore_extra_routing(const DNC_EXTRA_ROUTING& maps);
