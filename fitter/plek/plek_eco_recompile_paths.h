// Register-to-register paths of the recompile: the paths that end at a set
// of registers, walked backwards through combinational cells, and the
// placement groups of the recompile placer that use them (logic-analyzer
// groups placed first, their acquisition registers taken along).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class NLX_ATOM_ITERM;
class NLX_ATOM_NETLIST;
class NLX_ATOM_NODE;
class RR_PLACE_CONTEXT;

// One register path from its end backwards: an input of the end register,
// the inputs of the combinational cells passed through, and last the data
// input of the start register (when it has one).
using RR_REGISTER_PATH = std::vector<NLX_ATOM_ITERM*>;

// Walks `t` backwards, appending to `paths` every path from a register that
// reaches it: straight from a register, or through combinational cells that
// are not carry-chain cells (one path per route through reconvergent logic).
// Paths through anything else (chains, RAMs, ports) end without a result; a
// cell met again on the same path (a combinational loop) ends that route.
// At most `limit` paths are appended; the walk stops there.
void rr_walk_register_path(std::vector<RR_REGISTER_PATH>& paths, NLX_ATOM_ITERM* t, RR_REGISTER_PATH path,
                           size_t limit = 100000);

// Input slacks and costs by input, for ordering paths.
using RR_ITERM_VALUES = std::unordered_map<const NLX_ATOM_ITERM*, int32_t>;

// The paths ending at the non-global inputs of the registers of `nodes`,
// ordered: the smaller slack of the end input first (with `use_slack`; an
// input without a known slack is not walked), then with `costs` the larger
// sum of costs over the path without its start input, else the longer path
// first (without a timing netlist `use_slack` finds no path). Each path is traced "PATH-nnnnn: <type>-<id>:<port> <- ...".
std::vector<RR_REGISTER_PATH> rr_collect_register_paths(const std::vector<NLX_ATOM_NODE*>& nodes, bool use_slack,
                                                        const RR_ITERM_VALUES* costs = nullptr);

// The register group of `reg`: the register, the combinational cells of its
// fan-in up to `levels` cells deep whose every reader lies in the group (a
// cell that other logic reads too, a shared decoder, stays out), and the
// registers in a loop with it through such cells (a register that the group
// reads and whose own such fan-in reads a register of the group), each with
// its fan-in the same way; at most `max_atoms` atoms (a loop register whose
// fan-in would pass that stays out). The register first, then in the order
// met. Chain cells stay out. Empty when `reg` is no register.
std::vector<NLX_ATOM_NODE*> rr_register_group(NLX_ATOM_NODE* reg, int levels, size_t max_atoms);

// The text of one path as the trace writes it.
std::string rr_register_path_text(const RR_REGISTER_PATH& path);

// Reorders `nodes`: the nodes of the register paths ending at its registers
// first (longest path first, each from its end backwards; cells and start
// registers outside the list join it), then the other nodes as given. With
// `remove`, each placed logic-analyzer acquisition register on those paths
// (unit name "acq_...") is unplaced so that it is placed again with the
// group; one whose removal the design refuses stays where it is. Returns the
// registers it unplaced.
std::vector<NLX_ATOM_NODE*> rr_unplace_path(RR_PLACE_CONTEXT& context, std::vector<NLX_ATOM_NODE*>& nodes, bool remove);

// Whether the node is logic-analyzer logic (its short name holds
// "|auto_glintrace_" or "_auto_glintrace_").
bool rr_is_logic_analyzer_node(const NLX_ATOM_NODE* node);

// The placement groups, in the order the recompile places them: the
// analyzer's buffer manager, its trigger logic (its acquisition registers
// taken along with ini plek_recompile_trigger_unplace, default on), then the
// rest. `pattern` selects analyzer nodes by their short name; the rest has an
// empty pattern.
struct RR_PLACE_GROUP {
  const char* pattern;
  bool remove_path_registers;
};
std::vector<RR_PLACE_GROUP> rr_place_groups();

// The nodes of a group: for a pattern, the analyzer nodes of `analyzer`
// whose short name holds it; for the empty pattern, `rest`.
std::vector<NLX_ATOM_NODE*> rr_select_group(const std::string& pattern, const std::vector<NLX_ATOM_NODE*>& analyzer,
                                            const std::vector<NLX_ATOM_NODE*>& rest);

// The analyzer nodes of the netlists that hold `nodes` (each netlist once).
std::vector<NLX_ATOM_NODE*> rr_logic_analyzer_nodes(const std::vector<NLX_ATOM_NODE*>& nodes);

struct RR_DELAY_SOURCE;
// The register paths of the nodes of `nodes` whose short name holds `filter`
// (all of them for an empty filter), worst end slack first (with `timed`;
// else longest first), among equals the larger routed delay first. `delays`
// receives the routed delay of every non-global input of those nodes.
std::vector<RR_REGISTER_PATH> rr_collect_budgeted_paths(const std::vector<NLX_ATOM_NODE*>& nodes,
                                                        const std::string& filter, RR_DELAY_SOURCE& delays, bool timed);

// The board's lines of those paths, at most nine, numbered from 1 (a path
// whose end input is that of the path written before is passed over): a
// coordinate line "<prefix><k> <slack of its end input> x y x y ..." (one x y
// per input, end first) and a delay line "<total> <d1> <d2> ..." (the routed
// delay of each input but the start register's). A path through an atom
// without a location is left out.
void rr_write_path_dump_lines(std::vector<std::string>& coordinates, std::vector<std::string>& delay_lines,
                              const std::vector<RR_REGISTER_PATH>& paths, RR_DELAY_SOURCE& delays, bool timed,
                              const std::string& prefix);
