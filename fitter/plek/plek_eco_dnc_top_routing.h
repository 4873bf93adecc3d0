// The top-routing file: the routing of global and clock signals (and the
// netlist facts it depends on) carried from one compile of a design into
// another compile of the same design. A partition compile of the
// divide-and-conquer flow writes it ("shell.<partition>.rt.zdb", one per
// partition: compiles run side by side in one folder) and the merge reads it
// back; the tap revision flow writes it from the base compile ("<rev>.fit.rt")
// and reads it into the tap revision.
//
// Plain text, one record per line, fields split at ','; written through zlib
// (gzip when ini `dnc_compress_rt` is on) and read in either form without
// being told which. The record kinds, their order and the element-chain
// encoding are described in docs/dnc-merge.md.
//
// The reader checks the whole file before it changes anything: a record with
// a field that is no number where one belongs, a number out of range, an
// element the device's routing graph does not have, a location that is not
// one of the device, a missing field or a cut-off last line refuses the file
// with "<file>:<line>: <why>" and leaves the design as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;

namespace PLEK_DNC {

// What a save or a load did.
struct TOP_ROUTING_OUTCOME {
  bool ok = false;
  // The file could be opened (a load of a missing file is not ok and not opened).
  bool opened = false;
  std::string why;
  // Lines applied and lines skipped (a key or name that did not resolve).
  size_t applied = 0;
  size_t skipped = 0;
  static TOP_ROUTING_OUTCOME done() { return {true, true, {}, 0, 0}; }
  static TOP_ROUTING_OUTCOME fail(std::string why, bool opened = true) { return {false, opened, std::move(why), 0, 0}; }
};

class DNC_TOP_ROUTING {
public:
  DNC_TOP_ROUTING() = default;

  // Location index (unsigned), port name and literal index, joined by ':'.
  static std::string get_iterm_key(const NLX_ATOM_ITERM* iterm);
  static std::string get_oterm_key(const NLX_ATOM_OTERM* oterm);

  // Writes the file from the loaded design (atomically: a temporary file
  // renamed at the end). Not ok, with the reason, when there is no design
  // or the file cannot be written.
  TOP_ROUTING_OUTCOME save_top_routing() const;
  // Reads the file into the loaded design. Not ok and not opened when the
  // file is missing or cannot be opened (nothing changed); not ok and opened
  // when the file is refused (nothing changed, `why` names file and line).
  TOP_ROUTING_OUTCOME load_top_routing() const;

  // The lines the save would write, in order (the file's content).
  std::vector<std::string> make_top_routing_lines() const;

  std::string m_file_name = "shell.rt.zdb";
  // Written for another compile of the design (the tap revision): adds the
  // name-based records (GID, OGID, IGID, ITERM_GLOBAL) and OTERM_CLK_ROOT.
  bool m_cross_compile = false;
  // Read into routing that holds routes already (the merge, one file per
  // partition compile): an input routed already keeps its route, and a
  // route of the file joins its driver's tree where it meets one of its
  // elements.
  bool m_join_routed = false;
};

// The top-routing file the compile of partition `partition` writes:
// "shell.<partition>.rt.zdb". Each partition compile has its own, so
// compiles run side by side in one working folder never write one file.
std::string partition_top_routing_file_name(const std::string& partition);
// The files the merge reads for the split's partitions (in the design's
// order): the own file of every partition that has one (each compile saves
// the top routing at its end: the clock trees of the top's drivers down to
// the spines of its own partition's sinks, which the files of the others
// join), else the shared name "shell.rt.zdb" of a compile that wrote that;
// that shared name alone when no file exists (the load then reports it
// missing).
std::vector<std::string> merge_top_routing_file_names(const std::vector<std::string>& partitions);

// Reads the files into the loaded design one after another, as a load of
// each in turn would (`join_routed` as DNC_TOP_ROUTING::m_join_routed): one
// outcome per file, up to the first file refused (not ok and opened), after
// which nothing more is read into the design. The files are read and checked
// side by side first; a file whose records changed nothing but the routes
// they add hands its lookups (ports by key, routing elements, names) to the
// next, which does not build them again.
std::vector<TOP_ROUTING_OUTCOME> load_top_routing_files(const std::vector<std::string>& files, bool join_routed);

// The tap revision's wrappers: save with m_cross_compile on, load.
TOP_ROUTING_OUTCOME save_top_routing_file(const std::string& path);
TOP_ROUTING_OUTCOME load_top_routing_file(const std::string& path);

// The inputs whose routing the file carries: the global inputs of every
// placed node of every partition, and the clock inputs of those placed at a
// placement location (not in the routing).
std::vector<NLX_ATOM_ITERM*> top_routing_inputs();
// Erases the routing of those inputs (the routing the file would carry);
// the number of inputs whose routing went.
size_t erase_top_routing();

// The pieces of a text split at every `separator` (empty pieces kept; an
// empty text gives one empty piece).
std::vector<std::string> split_at(const std::string& text, char separator);

// The per-node trait name that holds a clock driver's clock-tree root text.
inline constexpr const char* CLK_TREE_ROOT_TRAIT = "clk_tree_root";

}  // namespace PLEK_DNC
