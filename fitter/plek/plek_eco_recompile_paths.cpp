// Register paths of the recompile and the placement groups that use them.
#include "plek_eco_recompile_paths.h"

#include <algorithm>
#include <unordered_set>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev_location.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_netlist.h"
#include "place_db/place_db.h"
#include "plek_eco_recompile.h"
#include "plek_eco_recompile_rotation.h"
#include "plek_place_node.h"
#include "plek_timing_utils.h"
#include "plek_utils.h"

namespace {

// The data input of a register, or null.
NLX_ATOM_ITERM* data_input(NLX_ATOM_NODE* reg) { return reg->get_input_term_by_type(NLX_IPORT::D, 0); }

// Gives the node that drives input `t`, looking through hierarchy boundaries, or null when the
// input has no source.
NLX_ATOM_NODE* source_node(const NLX_ATOM_ITERM* t)
{
  const NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN);
  return src ? src->get_my_node() : nullptr;
}

bool on_path(const RR_REGISTER_PATH& path, const NLX_ATOM_NODE* node)
{
  return std::any_of(path.begin(), path.end(), [&](const NLX_ATOM_ITERM* t) { return t->get_my_node() == node; });
}

// Goes by the unit name's prefix alone and doesn't check the atom type; a node without an instance
// name doesn't match.
bool is_acquisition_register(const NLX_ATOM_NODE* node)
{
  const ARX_INSTANCE_NAME* name = node->get_instance_name();
  return name && name->get_unit_name().starts_with("acq_");
}

}  // namespace

// Walks backwards from a register input and records one path per register reached. A path lists
// input terms from the sink back: for R1 -> C -> R2, starting at R2's D, it is [R2.D, C's input,
// R1.D]. The source register's own D is added so that the last term's node is that register.
// `path` is taken by value, so sibling branches don't disturb each other.
void rr_walk_register_path(std::vector<RR_REGISTER_PATH>& paths, NLX_ATOM_ITERM* t, RR_REGISTER_PATH path, size_t limit)
{
  // `limit` bounds the whole of `paths`, not this walk's share. With each push preceded by this
  // check or the one in the loop, the list never grows past it.
  if (paths.size() >= limit) return;
  path.push_back(t);
  NLX_ATOM_NODE* src = source_node(t);
  if (!src) return;
  if (src->is_ff()) {
    if (NLX_ATOM_ITERM* d = data_input(src)) path.push_back(d);
    paths.push_back(std::move(path));
    return;
  }
  // Chain cells and sources that are neither registers nor combinational cells end the walk, and
  // nothing is recorded for that branch.
  if (!src->is_lcell_comb() || CUT_LCELL_UTIL::is_atom_part_of_chain(src)) return;
  for (NLX_ATOM_ITERM* u : src->iterms()) {
    if (paths.size() >= limit) return;
    NLX_ATOM_NODE* from = source_node(u);
    if (!from) continue;
    if (from->is_ff()) {
      RR_REGISTER_PATH branch = path;
      branch.push_back(u);
      if (NLX_ATOM_ITERM* d = data_input(from)) branch.push_back(d);
      paths.push_back(std::move(branch));
    } else if (from->is_lcell_comb() && !on_path(path, from)) {
      rr_walk_register_path(paths, u, path, limit);
    }
  }
}

// Collects `reg`, the combinational cells that serve only it, and registers in a direct loop with
// the group, up to `max_atoms` atoms. `reg` is always first in the result; a null or non-register
// `reg`, or a zero maximum, gives an empty group.
std::vector<NLX_ATOM_NODE*> rr_register_group(NLX_ATOM_NODE* reg, int levels, size_t max_atoms)
{
  if (!reg || !reg->is_ff() || max_atoms == 0) return {};
  std::vector<NLX_ATOM_NODE*> group{reg};
  std::unordered_set<const NLX_ATOM_NODE*> in{reg};
  // The fan-in of `q` that only the group and that fan-in read, breadth
  // first (nearest cells first), into `cells`; the registers it reads that
  // lie outside the group into `reads`.
  auto fan_in = [&](NLX_ATOM_NODE* q, std::vector<NLX_ATOM_NODE*>& cells, std::vector<NLX_ATOM_NODE*>& reads) {
    std::unordered_set<const NLX_ATOM_NODE*> have{q};
    std::vector<std::pair<NLX_ATOM_NODE*, int>> todo{{q, 0}};
    for (size_t i = 0; i < todo.size(); ++i) {
      const auto [n, depth] = todo[i];
      for (NLX_ATOM_ITERM* t : n->iterms()) {
        if (t->is_global()) continue;
        NLX_ATOM_NODE* src = source_node(t);
        if (!src || src->is_hierarchical() || have.count(src)) continue;
        // Registers are noted before the depth test, so those read by the deepest cells taken are
        // still found. With `levels` 0 no cell is taken, but the registers that `q` reads directly
        // are.
        if (src->is_ff()) {
          if (!in.count(src) && std::find(reads.begin(), reads.end(), src) == reads.end()) reads.push_back(src);
          continue;
        }
        if (depth >= levels || !src->is_lcell_comb() || CUT_LCELL_UTIL::is_atom_part_of_chain(src)) continue;
        // One sink outside the group and this fan-in rules the cell out. The rejection isn't
        // remembered: a cell feeding both A and a deeper cell C may fail when reached from A and
        // pass when reached from C, once C is in `have`, if the depth still allows it.
        bool own = true;
        for (const NLX_ATOM_OTERM* o : src->oterms())
          for (const NLX_ATOM_ITERM* sink : o->cfanout(NLX_TRAVERSE_FLATTEN))
            own = own && (in.count(sink->get_my_node()) || have.count(sink->get_my_node()));
        if (!own) continue;
        have.insert(src);
        cells.push_back(src);
        todo.emplace_back(src, depth + 1);
      }
    }
  };
  std::vector<NLX_ATOM_NODE*> cells, reads;
  fan_in(reg, cells, reads);
  for (NLX_ATOM_NODE* c : cells) {
    // Cells come nearest first, so a full group loses the farthest ones.
    if (group.size() == max_atoms) return group;
    group.push_back(c);
    in.insert(c);
  }
  // Registers in a loop with the group, each taken with its fan-in when it fits.
  for (size_t i = 0; i < reads.size(); ++i) {
    NLX_ATOM_NODE* p = reads[i];
    if (in.count(p)) continue;
    std::vector<NLX_ATOM_NODE*> p_cells, p_reads;
    fan_in(p, p_cells, p_reads);
    // A loop: the register, or a cell of its fan-in, reads a register of the group.
    auto reads_group_register = [&](const NLX_ATOM_NODE* n) {
      for (const NLX_ATOM_ITERM* t : n->iterms()) {
        const NLX_ATOM_NODE* s = t->is_global() ? nullptr : source_node(t);
        if (s && s->is_ff() && in.count(s)) return true;
      }
      return false;
    };
    // Only direct loops count: if R1 reads R2 and R2 reads R1, R2 joins; if R2 reads only R3, it
    // stays out even when R3 reads R1. The register comes with all its cells or not at all: with 6
    // atoms in the group, a maximum of 8 and 2 cells, 6 + 1 + 2 = 9 is too many.
    const bool loop = reads_group_register(p) || std::any_of(p_cells.begin(), p_cells.end(), reads_group_register);
    if (!loop || group.size() + 1 + p_cells.size() > max_atoms) continue;
    group.push_back(p);
    in.insert(p);
    for (NLX_ATOM_NODE* c : p_cells) {
      group.push_back(c);
      in.insert(c);
    }
    for (NLX_ATOM_NODE* r : p_reads)
      if (!in.count(r) && std::find(reads.begin(), reads.end(), r) == reads.end()) reads.push_back(r);
  }
  return group;
}

std::string rr_register_path_text(const RR_REGISTER_PATH& path)
{
  std::string text;
  for (const NLX_ATOM_ITERM* t : path) {
    const NLX_ATOM_NODE* n = t->get_my_node();
    const char* type = nlx_atom_type_name(n->get_atom_type());
    text += safe_format("{}{}-{}:{}", text.empty() ? "" : " <- ", *type ? type : "UNKNOWN", n->get_id(),
                        nlx_input_port_name(DB_INPUT_PORT_TYPE(t->get_port_type())));
  }
  return text;
}

// Walks back from the non-global inputs of the registers in `nodes` and returns the paths, most
// pressing first. All walks share one list and so one limit: once it is full, registers later in
// `nodes` add nothing.
std::vector<RR_REGISTER_PATH> rr_collect_register_paths(const std::vector<NLX_ATOM_NODE*>& nodes, bool use_slack,
                                                        const RR_ITERM_VALUES* costs)
{
  std::vector<RR_REGISTER_PATH> paths;
  RR_ITERM_VALUES slacks;
  // Without a timing netlist no input has a known slack, so none is walked.
  if (use_slack && !get_timing_netlist(false)) return paths;
  for (NLX_ATOM_NODE* n : nodes) {
    if (!n->is_ff()) continue;
    for (NLX_ATOM_ITERM* t : n->iterms()) {
      if (t->is_global()) continue;
      if (use_slack) {
        const int32_t s = iterm_worst_slack(t);
        // An input without a known slack is left out, not treated as slack 0.
        if (s == PLEK_NO_SLACK) continue;
        slacks.emplace(t, s);
      }
      rr_walk_register_path(paths, t, {});
    }
  }
  auto value = [](const RR_ITERM_VALUES& map, const NLX_ATOM_ITERM* t) {
    auto it = map.find(t);
    return it == map.end() ? int64_t(0) : int64_t(it->second);
  };
  // The last term is left out of the sum, as it is the source register's own data input and its
  // delay lies before the path begins. For [R2.D, C's input, R1.D] the cost is the first two
  // values. It dereferences `costs`, so the sort calls it only when that is set.
  auto cost = [&](const RR_REGISTER_PATH& p) {
    int64_t sum = 0;
    for (size_t i = 0; i + 1 < p.size(); ++i) sum += value(*costs, p[i]);
    return sum;
  };
  std::sort(paths.begin(), paths.end(), [&](const RR_REGISTER_PATH& a, const RR_REGISTER_PATH& b) {
    // Smallest slack at the starting input goes first. Without `use_slack` the map is empty, all
    // paths tie at 0, and the order falls to the highest cost or, without costs, to the most
    // terms.
    const int64_t sa = value(slacks, a.front()), sb = value(slacks, b.front());
    if (sa != sb) return sa < sb;
    if (costs) return cost(a) > cost(b);
    return a.size() > b.size();
  });
  for (size_t i = 0; i < paths.size(); ++i) PLEK_DEBUG("PATH-{:05d}: {}", i, rr_register_path_text(paths[i]));
  return paths;
}

// Rewrites `nodes` in path order and, with `remove`, takes placed nodes with the acquisition
// prefix off their locations. `nodes` can come back longer, since cells and source registers met
// on the paths are added. Only nodes that really lost their place are returned; one the design
// keeps in place is still in `nodes`.
std::vector<NLX_ATOM_NODE*> rr_unplace_path(RR_PLACE_CONTEXT& context, std::vector<NLX_ATOM_NODE*>& nodes, bool remove)
{
  const std::vector<NLX_ATOM_NODE*> given = std::move(nodes);
  nodes.clear();
  std::vector<NLX_ATOM_NODE*> unplaced;
  std::unordered_set<const NLX_ATOM_NODE*> seen;
  for (const RR_REGISTER_PATH& path : rr_collect_register_paths(given, false)) {
    for (const NLX_ATOM_ITERM* t : path) {
      NLX_ATOM_NODE* n = t->get_my_node();
      if (!n) PLEK_INTERNAL_ERROR("node");
      if (!seen.insert(n).second) continue;
      nodes.push_back(n);
      if (remove && n->is_placed() && is_acquisition_register(n)) {
        PLEK_DEBUG("unplace_path node {}", n->get_id());
        if (context.place_node_at_gid(n, DEV_ILLEGAL_GLOBAL_ID))
          unplaced.push_back(n);
        else
          PLEK_DEBUG("unplace_path: the design keeps node {} ({}) where it is", n->get_id(), node_short_name(n));
      }
      PLEK_DEBUG("SORT-{:05d} {} {}", nodes.size() - 1, n->get_id(), node_short_name(n));
    }
  }
  // Nodes on no collected path follow in their given order, so none is lost; `seen` also drops
  // duplicates.
  for (NLX_ATOM_NODE* n : given)
    if (seen.insert(n).second) nodes.push_back(n);
  return unplaced;
}

bool rr_is_logic_analyzer_node(const NLX_ATOM_NODE* node)
{
  const ARX_INSTANCE_NAME* name = node->get_instance_name();
  if (!name) return false;
  const std::string path = name->get_short_hpath();
  // The marker counts only right after a hierarchy separator or an underscore, so a path that
  // begins with it doesn't match.
  return path.find("|auto_glintrace_") != std::string::npos || path.find("_auto_glintrace_") != std::string::npos;
}

// The empty pattern stands for all the remaining logic, see `rr_select_group`.
std::vector<RR_PLACE_GROUP> rr_place_groups()
{
  return {
      {"mbx_buffer_manager", false}, {"_trigger_gen", cfg_is_on("plek_recompile_trigger_unplace", true)}, {"", false}};
}

// A named pattern is searched in `analyzer` only and the empty one returns `rest` unfiltered. A
// node whose path contains two patterns is selected for both groups.
std::vector<NLX_ATOM_NODE*> rr_select_group(const std::string& pattern, const std::vector<NLX_ATOM_NODE*>& analyzer,
                                            const std::vector<NLX_ATOM_NODE*>& rest)
{
  if (pattern.empty()) return rest;
  std::vector<NLX_ATOM_NODE*> out;
  for (NLX_ATOM_NODE* n : analyzer)
    if (const ARX_INSTANCE_NAME* name = n->get_instance_name();
        name && name->get_short_hpath().find(pattern) != std::string::npos)
      out.push_back(n);
  return out;
}

// Searches the whole netlist of each given node, so the result can hold atoms that aren't in
// `nodes`, placed ones included. Each netlist is scanned once, however many of the nodes it owns.
std::vector<NLX_ATOM_NODE*> rr_logic_analyzer_nodes(const std::vector<NLX_ATOM_NODE*>& nodes)
{
  std::vector<NLX_ATOM_NODE*> out;
  std::unordered_set<const NLX_ATOM_NETLIST*> netlists;
  for (const NLX_ATOM_NODE* n : nodes) {
    NLX_ATOM_NETLIST* netlist = n->get_parent_netlist();
    if (!netlist || !netlists.insert(netlist).second) continue;
    for (NLX_ATOM_NODE* m : netlist->nodes(NLX_TRAVERSE_LOCAL))
      if (!m->is_hierarchical() && rr_is_logic_analyzer_node(m)) out.push_back(m);
  }
  return out;
}

// Refills the delay cache for the selected nodes and ranks their paths by it. Inputs on a path
// that are missing from the cache count as 0 in the cost. The cache is left filled, and
// `rr_write_path_dump_lines` reads its delays from there, so this has to run first.
std::vector<RR_REGISTER_PATH> rr_collect_budgeted_paths(const std::vector<NLX_ATOM_NODE*>& nodes,
                                                        const std::string& filter, RR_DELAY_SOURCE& delays, bool timed)
{
  std::vector<NLX_ATOM_NODE*> selected;
  for (NLX_ATOM_NODE* n : nodes) {
    const ARX_INSTANCE_NAME* name = n->get_instance_name();
    if (filter.empty() || (name && name->get_short_hpath().find(filter) != std::string::npos)) selected.push_back(n);
  }
  delays.cache.clear();
  for (NLX_ATOM_NODE* n : selected)
    for (NLX_ATOM_ITERM* t : n->iterms())
      if (!t->is_global()) delays.cache.emplace(t, cached_delay_of_iterm(delays, t));
  return rr_collect_register_paths(selected, timed, &delays.cache);
}

// Appends two parallel lists, where entry k of each describes the same path. With prefix "P",
// slack -35, three placed nodes and delays 120 and 80, the lines are "P1 -35 x y x y x y" and "200
// 120 80".
void rr_write_path_dump_lines(std::vector<std::string>& coordinates, std::vector<std::string>& delay_lines,
                              const std::vector<RR_REGISTER_PATH>& paths, RR_DELAY_SOURCE& delays, bool timed,
                              const std::string& prefix)
{
  PLACE_DB* db = PLACE_DB::get();
  if (!db) return;
  db->update(false);
  const NLX_ATOM_ITERM* last = nullptr;
  int written = 0;
  for (const RR_REGISTER_PATH& path : paths) {
    // At most nine paths are written, which keeps the number after the prefix to one digit.
    if (written == 9) break;
    // Of successive paths from the same input only the first is written. `last` changes only on a
    // write, so if that one is skipped for an unplaced node, the next from the same input still
    // gets its turn.
    if (path.empty() || path.front() == last) continue;
    if (std::any_of(path.begin(), path.end(), [](const NLX_ATOM_ITERM* t) { return !t->get_my_node()->is_placed(); }))
      continue;
    // An unknown slack, or an untimed run, is printed as 0.
    const int32_t slack = timed ? iterm_worst_slack(path.front()) : PLEK_NO_SLACK;
    std::string line = safe_format("{}{} {}", prefix, written + 1, slack == PLEK_NO_SLACK ? 0 : slack);
    std::string tail;
    int64_t total = 0;
    for (size_t i = 0; i < path.size(); ++i) {
      const auto [x, y] = db->get_xy_from_gid(path[i]->get_my_node()->get_location_index());
      line += safe_format(" {} {}", x, y);
      // The last node has coordinates but no delay, so n nodes give n - 1 delays, matching the
      // cost used for sorting.
      if (i + 1 == path.size()) break;
      auto it = delays.cache.find(path[i]);
      const int32_t d = it == delays.cache.end() ? 0 : it->second;
      tail += safe_format(" {}", d);
      total += d;
    }
    coordinates.push_back(std::move(line));
    delay_lines.push_back(safe_format("{}{}", total, tail));
    last = path.front();
    ++written;
  }
}
