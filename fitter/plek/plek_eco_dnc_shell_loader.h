// The shell loader of a divide-and-conquer compile (docs/dnc-shell.md,
// "Loading the shell").
//
// A partition compile and the merge bring the shell ("shell.zdb", the root
// partition of the shell compile: the top-level logic with its placement and
// routing around the emptied partitions) into the loaded design:
// - the shell is read into a stored state of the root partition, so that the
//   live design and the shell stand side by side;
// - in both, the top-level logic (the cloud: every node that is neither a
//   boundary port, a box nor a periphery atom) is cut off from the rest by
//   FIBs, boundary-port atoms on every connection that crosses its border,
//   each named after the far end of its connection, so that one crossing has
//   one name in both netlists;
// - the FIBs of the two netlists are paired by name; the shell's cloud moves
//   into the live netlist and takes the live cloud's place, its routing is
//   copied element for element, the live cloud goes and the FIBs are
//   bypassed (their drivers joined to their loads again).
// A shell that does not fit the live design (a crossing one side has and the
// other lacks) is refused before the live design changes for good: the FIBs
// are taken out again and the reason names the crossings. A completed load
// cannot be undone (it clears the checkpoint history, as an activation does).
//
// Also here: loading the planned partition databases of a partition compile
// ("<name>.planned.zdb") and writing the shell database itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

class NLX_ATOM_ITERM;
class NLX_ATOM_NETLIST;
class NLX_ATOM_NODE;
class NLX_ATOM_OTERM;
class NLX_DESIGN;
class NLX_RE_ROUTING;

// The FIBs one insertion made, each list in order of creation.
struct FIB_SET {
  std::vector<NLX_ATOM_NODE*> inputs;
  std::vector<NLX_ATOM_NODE*> outputs;
};

// A pairing of the FIBs of two netlists by name: every pair is entered both
// ways. `ok` when the two sides agree; `problems` says what does not.
struct FIB_MAPPING {
  bool ok = false;
  boost::unordered_flat_map<const NLX_ATOM_NODE*, NLX_ATOM_NODE*> map;
  std::vector<std::string> problems;
};

class DNC_SHELL_LOADER {
public:
  // Debug switch from ini dnc_shell_debug, else dnc_debug (both default off).
  DNC_SHELL_LOADER();

  // Loads "shell.zdb" of the working folder into the loaded design. False,
  // with the reason, when the file is missing, cannot be read, is no shell
  // (not a root partition) or does not fit the live design; the live design
  // is then as it was.
  bool dnc_load_shell(std::string* why);

  // ---- the steps (public for tests)
  // Nodes reached backwards from `start` through input sources, never
  // passing a boundary port; boundary ports met (and start nodes that are
  // ports) are listed only with `include_ports`. Visiting order.
  std::vector<NLX_ATOM_NODE*> collect_fanin_cone(const std::vector<NLX_ATOM_NODE*>& start, bool include_ports) const;
  // Puts a FIB on every connection across the cloud's border of `netlist`.
  // A label beginning with "dst" (the shell) gives the FIBs ids above every
  // id of the netlist and puts the id counter back afterwards.
  FIB_SET insert_fibs(const std::string& label, NLX_ATOM_NETLIST* netlist);
  // The shell routing's sink records per input, source record per output and
  // the location of each cloud input's driver, before anything moves.
  void map_boundary_ports(const std::vector<NLX_ATOM_NODE*>& shell_output_fibs, const NLX_RE_ROUTING& shell_routing);
  // Pairs FIBs by name: `alpha` the live netlist's, `beta` the shell's.
  FIB_MAPPING check_fib_mapping(const std::vector<NLX_ATOM_NODE*>& alpha,
                                const std::vector<NLX_ATOM_NODE*>& beta) const;
  bool unplace_cloud(const std::vector<NLX_ATOM_NODE*>& live_output_fibs);
  // Moves the shell's cloud with its bordering FIBs into `live` (names
  // translated into the live namespace, fresh ids).
  bool move_nodes(const std::vector<NLX_ATOM_NODE*>& shell_output_fibs, NLX_ATOM_NETLIST* live,
                  NLX_ATOM_NETLIST* shell);
  void adopt_mapped_fanouts(const std::vector<NLX_ATOM_NODE*>& live_output_fibs, const FIB_MAPPING& mapping);
  void reconnect_mapped_iterm(const std::vector<NLX_ATOM_NODE*>& shell_input_fibs, const FIB_MAPPING& mapping);
  void dnc_shell_transfer_global_rt(NLX_RE_ROUTING& live_routing, const std::vector<NLX_ATOM_NODE*>& shell_output_fibs,
                                    const FIB_MAPPING& mapping);
  void dnc_shell_sweep(const std::vector<NLX_ATOM_NODE*>& live_output_fibs);
  // Copies the shell's routing of the moved cloud into the live routing.
  // False, with the routes refused, when a copy met an element the live
  // routing used before the import.
  bool dnc_shell_import_rt(NLX_RE_ROUTING& live_routing, const NLX_RE_ROUTING& shell_routing,
                           const std::vector<NLX_ATOM_NODE*>& shell_output_fibs, std::string* why);
  void sweep_cloud(const std::vector<NLX_ATOM_NODE*>& live_output_fibs);
  // Takes the fitter's clock additions out of the shell: global-input
  // routing, clock-tree-root marks, fitter-inserted wire cells and
  // duplicated clock gates.
  bool dnc_shell_undo_clocks(NLX_ATOM_NETLIST* shell, NLX_RE_ROUTING& shell_routing);
  // Under the debug switch: <name>.netlist and <name>.rt.
  void dump_netlist(const std::string& name, const NLX_DESIGN& design, const NLX_RE_ROUTING& routing) const;

  bool debug() const { return m_debug; }
  using RECORDS = boost::container::small_vector<int32_t, 2>;
  const boost::unordered_flat_map<const NLX_ATOM_ITERM*, RECORDS>& sink_records() const { return m_sink_records; }
  const boost::unordered_flat_map<const NLX_ATOM_OTERM*, int32_t>& source_records() const { return m_source_records; }
  const boost::unordered_flat_map<const NLX_ATOM_ITERM*, uint32_t>& driver_locations() const
  {
    return m_driver_locations;
  }

private:
  boost::unordered_flat_map<const NLX_ATOM_ITERM*, RECORDS> m_sink_records;
  boost::unordered_flat_map<const NLX_ATOM_OTERM*, int32_t> m_source_records;
  boost::unordered_flat_map<const NLX_ATOM_ITERM*, uint32_t> m_driver_locations;
  bool m_debug = false;
};

// Removes every port node carrying the edited-atom bit (the FIBs) from the
// loaded design's top netlist, joining its driver to its loads. The number
// removed.
size_t bypass_boundary_ports();
// Drops the atom-to-chip mappings of global inputs the live routing does not
// reach, and of their drivers when these have no routing either. The number
// of delete requests.
size_t remove_shell_r7m_directives();

// The driver of an input, stepping back through unplaced wire cells; null
// when there is none.
NLX_ATOM_OTERM* trace_source_through_wireluts(const NLX_ATOM_ITERM* iterm);

// The FIB name of a crossing at term `term` (an input or output), as both
// netlists build it.
std::string fib_name_for_term(const std::string& prefix, const NLX_ATOM_ITERM* iterm, const NLX_ATOM_OTERM* oterm,
                              bool use_gid);

// Replaces partition `index` of the partition names (index 0 the top, k the
// partition "dcp_<k>") by its planned database "<name>.planned.zdb": the
// partition brought into the top's namespace when it has one of its own,
// the database read into its scratch state and activated. False, with the
// reason, when it cannot be read or activated (the live partition keeps its
// contents then).
bool dnc_load_planned_partitions(int index, const std::vector<std::string>& names, std::string* why);

// Every split partition of the design replaced by its planned database, as
// a partition compile begins: only when every one has its file (otherwise
// refused, naming the missing ones, before anything changes). With `only`
// given, just the partitions it names are loaded (the others keep what the
// design holds of them).
struct DNC_PLANNED_LOAD {
  bool ok = false;
  std::string why;
  std::vector<std::string> loaded;   // the partitions replaced
  std::vector<std::string> refused;  // "<partition>: <reason>"
};
DNC_PLANNED_LOAD dnc_load_planned_design(const std::vector<std::string>& only = {});
// A partition compile's planned database (`<partition>.planned.zdb` in the
// working folder) read, with its state, on a thread of its own while the
// compile loads the project's design; the next dnc_load_planned_design
// takes it (and drops what it did not take). `database_folder` is the
// design database the load opens. "" or why it cannot start (no such file:
// nothing is read, and the load says what is missing).
std::string dnc_read_planned_ahead(const std::string& partition, const std::string& database_folder);

// Writes the root partition of the loaded design, whole, as "shell.zdb" in
// the working folder. False with the reason.
bool dnc_export_shell_zdb(std::string* why);
