// Empty partitions and their keep file (zhd/zhd_empty_partitions.h).
#include "zhd/zhd_empty_partitions.h"

#include <fmt/format.h>

#include <fnmatch.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "zhd/zhd_assignments.h"
#include "zhd/zhd_partitions.h"

namespace {

namespace fs = std::filesystem;

// An atom or box without a name gives an empty string, so callers need no null check of their own.
std::string name_of(const ARX_INSTANCE_NAME* name) { return name ? name->get_short_hpath(0) : std::string(); }

// Exactly two letters in any case: "ON", "on" and "On" pass, while "1", "TRUE" or "ON " with a
// trailing blank do not.
bool is_on(const std::string& value)
{
  return value.size() == 2 && (value[0] == 'O' || value[0] == 'o') && (value[1] == 'N' || value[1] == 'n');
}

// Raw node lists can still hold deleted nodes, and boxes are hierarchical nodes; both are ruled
// out here, so neither can be counted, kept or removed as an atom.
bool is_atom(const NLX_ATOM_NODE* node) { return node && !node->is_deleted() && !node->is_hierarchical(); }

// What the keep file asks for, by name.
struct KEEP_REQUESTS {
  std::vector<std::string> clocks;                          // CLK
  std::vector<std::string> atoms;                           // NAME
  // Signals at which the backward walk stops: their drivers are not kept on their account.
  std::vector<std::string> cut;                             // OGND
  std::vector<std::pair<std::string, std::string>> driven;  // ITERM
  // Instance and port. As a set it folds IGND records that differ only in their last field into
  // one request.
  std::set<std::pair<std::string, std::string>> grounded;   // IGND
  // Box instance and an fnmatch pattern over the names of its input ports.
  std::vector<std::pair<std::string, std::string>> driven_matching;  // ITERM_MATCH
  std::vector<std::pair<std::string, std::string>> pins_matching;    // OTERM_MATCH
};

// Splits "a,b" at its last comma (names may hold commas, port names do not).
bool split_last(std::string text, std::string* head, std::string* tail)
{
  // The text is taken by value, so a caller may pass the same string as text and as head, as the
  // IGND branch does.
  const size_t comma = text.rfind(',');
  // Both halves must hold something: "a,b,c" gives "a,b" and "c", while "a", ",b" and "a," are
  // refused and leave the outputs untouched.
  if (comma == std::string::npos || comma == 0 || comma + 1 == text.size()) return false;
  *head = text.substr(0, comma);
  *tail = text.substr(comma + 1);
  return true;
}

void read_keep_file(const std::string& path, KEEP_REQUESTS* keep, std::vector<std::string>* warnings)
{
  // Opened in binary mode, so a file with CR LF line ends keeps its CR, which the loop strips on
  // every platform alike.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // An unreadable file is no failure: the requests stay empty and mark_kept still seeds its walk
    // with the clocks of the atoms that stay.
    warnings->push_back(
        fmt::format("the keep file {} cannot be read; only the clocks of the remaining logic are kept", path));
    return;
  }
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Blank lines count too, so the number in a warning is the line's real position in the file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // The first colon ends the kind; later colons belong to the name. A line without a colon gets
    // an empty kind and ends in the warning below.
    const size_t colon = line.find(':');
    const std::string kind = colon == std::string::npos ? std::string() : line.substr(0, colon);
    const std::string rest = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    std::string head, tail, port;
    if (kind == "CLK" && !rest.empty()) {
      keep->clocks.push_back(rest);
    } else if (kind == "NAME" && !rest.empty()) {
      keep->atoms.push_back(rest);
    } else if (kind == "OGND" && !rest.empty()) {
      keep->cut.push_back(rest);
    } else if (kind == "ITERM" && split_last(rest, &head, &tail)) {
      keep->driven.emplace_back(head, tail);
    } else if (kind == "ITERM_MATCH" && split_last(rest, &head, &tail)) {
      keep->driven_matching.emplace_back(head, tail);
    } else if (kind == "OTERM_MATCH" && split_last(rest, &head, &tail)) {
      keep->pins_matching.emplace_back(head, tail);
    } else if (kind == "IGND" && split_last(rest, &head, &tail) && split_last(head, &head, &port)) {
      // Three fields, split twice from the right: "u1,data,0" gives "u1,data" and "0", then "u1"
      // and "data". The last field must be present, but its value is not used.
      keep->grounded.emplace(head, port);
    } else if (kind == "REGEX" || kind == "IP") {
      // No reserved names and no IP blocks on this back end.
    } else {
      // A known kind with a missing or malformed operand lands here as well, for example
      // "ITERM:u1" without a port.
      warnings->push_back(
          fmt::format("{}:{}: \"{}\" is no record of a keep file (CLK:, ITERM:, ITERM_MATCH:, OTERM_MATCH:, IGND:, "
                      "NAME:, OGND:, REGEX:, IP:); the line is ignored",
                      path, number, line));
    }
  }
}

// The work of one call: which atoms go, which stay.
class EMPTIER {
public:
  EMPTIER(NLX_DESIGN& design, std::unordered_set<const NLX_ATOM_NETLIST*> emptied)
      : m_design(design), m_emptied(std::move(emptied))
  {
    // The indexes cover all netlists and not just the emptied ones, so a keep file may name things
    // outside them without being reported as unknown.
    for (NLX_ATOM_NETLIST* nl : design.all_netlists())
      for (NLX_ATOM_NODE* n : nl->raw_nodes()) {
        if (n->is_deleted()) continue;
        if (n->is_box()) {
          // A box is found by its short instance name or by its hierarchy path. With emplace the
          // first box to claim a key keeps it.
          m_boxes.emplace(name_of(n->get_instance_name()), n);
          m_boxes.emplace(n->get_string_hpath(), n);
        }
        if (!is_atom(n)) continue;
        m_atoms.emplace(name_of(n->get_instance_name()), n);
        // An output without a name of its own is found under its atom's name.
        for (NLX_ATOM_OTERM* out : n->oterms())
          m_signals.emplace(
              out->get_instance_name() ? name_of(out->get_instance_name()) : name_of(n->get_instance_name()), out);
      }
  }

  // Looks at the netlist that directly holds the atom: a netlist nested below an emptied one is
  // not emptied with it unless it is a target itself.
  bool in_emptied(const NLX_ATOM_NODE* node) const
  {
    return is_atom(node) && m_emptied.contains(node->get_parent_netlist());
  }

  // The clock inputs of the atoms that stay, then what the keep file names.
  void mark_kept(const KEEP_REQUESTS& keep, std::vector<std::string>* unknown)
  {
    // The cuts must be known before the first keep_source call, which consults them; a signal that
    // is both cut and requested is therefore not kept.
    for (const std::string& name : keep.cut)
      if (auto it = m_signals.find(name); it != m_signals.end())
        m_cut.insert(it->second);
      else
        unknown->push_back(name);
    for (const std::string& name : keep.clocks)
      if (auto it = m_signals.find(name); it != m_signals.end())
        keep_source(it->second);
      else
        unknown->push_back(name);
    for (const std::string& name : keep.atoms)
      if (auto it = m_atoms.find(name); it != m_atoms.end()) {
        // An atom named outright is kept even if its output is cut. One outside the emptied
        // netlists stays anyway and needs no mark, but its name still counts as known.
        if (in_emptied(it->second) && m_kept.insert(it->second).second) m_work.push_back(it->second);
      } else {
        unknown->push_back(name);
      }
    // Read before the driven ports below, so a port that is both grounded and driven ends up
    // grounded and its driver is not kept for it.
    for (const auto& [instance, port] : keep.grounded)
      if (NLX_ATOM_ITERM* in = box_input(instance, port))
        m_grounded_ports.insert(in);
      else
        unknown->push_back(instance + "," + port);
    for (const auto& [instance, port] : keep.driven) {
      NLX_ATOM_ITERM* in = box_input(instance, port);
      if (!in)
        unknown->push_back(instance + "," + port);
      else if (!m_grounded_ports.contains(in))
        keep_source(in->get_source(NLX_TRAVERSE_FLATTEN));
    }
    for (const auto& [instance, pattern] : keep.driven_matching) {
      auto it = m_boxes.find(instance);
      if (it == m_boxes.end()) {
        unknown->push_back(instance);
        continue;
      }
      // Only an unknown box is reported; a pattern that matches none of its ports passes silently.
      NLX_ATOM_BLACKBOX box(it->second);
      for (NLX_ATOM_ITERM* in : it->second->iterms())
        if (!m_grounded_ports.contains(in) && fnmatch(pattern.c_str(), box.get_name(in).c_str(), 0) == 0)
          keep_source(in->get_source(NLX_TRAVERSE_FLATTEN));
    }
    for (const auto& [instance, pattern] : keep.pins_matching) {
      auto it = m_boxes.find(instance);
      if (it == m_boxes.end()) {
        unknown->push_back(instance);
        continue;
      }
      NLX_ATOM_BLACKBOX box(it->second);
      // Each matching output keeps atoms downstream of the box, whereas the requests above keep
      // what drives an input.
      for (NLX_ATOM_OTERM* out : it->second->oterms())
        if (fnmatch(pattern.c_str(), box.get_name(out).c_str(), 0) == 0) keep_pins_fed_by(out);
    }
    // These seeds need no keep file: without them, emptying a partition would remove the clock
    // drivers of logic outside it.
    for (NLX_ATOM_NETLIST* nl : m_design.all_netlists())
      for (NLX_ATOM_NODE* n : nl->raw_nodes())
        if (is_atom(n) && !in_emptied(n))
          for (NLX_ATOM_ITERM* in : n->iterms())
            if (in->is_global()) keep_source(in->get_source(NLX_TRAVERSE_FLATTEN));
    // Back from what stays: through anything but a register (a register
    // that stays keeps only its clock).
    while (!m_work.empty()) {
      // The order of the walk does not matter. It ends because an atom enters the list only when
      // it is newly added to m_kept, hence at most once.
      const NLX_ATOM_NODE* node = m_work.back();
      m_work.pop_back();
      for (NLX_ATOM_ITERM* in : node->iterms()) {
        if (node->is_ff() && !in->is_global()) continue;
        const NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_FLATTEN);
        // A register is kept only as a seed, never because kept logic reads it; remove later
        // grounds inputs left reading a register that goes.
        if (src && src->get_my_node() && !src->get_my_node()->is_ff()) keep_source(src);
      }
    }
  }

  // Grounds what reads removed atoms and deletes them. Returns the grounded
  // inputs of the atoms and boxes that stay; counts per emptied netlist.
  size_t remove(std::unordered_map<const NLX_ATOM_NETLIST*, std::pair<size_t, size_t>>* counts)
  {
    std::unordered_set<const NLX_ATOM_NODE*> removed;
    for (NLX_ATOM_NETLIST* nl : m_design.all_netlists())
      for (NLX_ATOM_NODE* n : nl->raw_nodes())
        if (in_emptied(n)) {
          // Indexing the map creates a zero pair at a netlist's first atom; the first number
          // counts removed atoms, the second kept ones.
          auto& [gone, kept] = (*counts)[nl];
          if (m_kept.contains(n)) {
            ++kept;
          } else {
            ++gone;
            removed.insert(n);
          }
        }
    // Compares node addresses only, and must be used before the deletions below, while the source
    // terms still exist.
    auto from_removed = [&](const NLX_ATOM_OTERM* src) { return src && removed.contains(src->get_my_node()); };
    // The atoms first, while the hierarchy still leads to their drivers;
    // then the box and port terms.
    std::vector<NLX_ATOM_ITERM*> atom_inputs, port_inputs;
    for (NLX_ATOM_NETLIST* nl : m_design.all_netlists())
      for (NLX_ATOM_NODE* n : nl->raw_nodes()) {
        // Inputs of atoms about to go are skipped, as there is no point in grounding them.
        if (n->is_deleted() || removed.contains(n)) continue;
        for (NLX_ATOM_ITERM* in : n->iterms()) {
          // The local source decides for atoms and hierarchical nodes alike; only the cut test
          // below looks through the hierarchy for the real driver.
          const NLX_ATOM_OTERM* immediate = in->get_source(NLX_TRAVERSE_LOCAL);
          bool ground = from_removed(immediate) || m_grounded_ports.contains(in);
          // A signal that reaches an atom across a partition's boundary is
          // grounded where it enters: the box input reads ground, the port
          // stays and the atoms behind it keep reading it (a later import
          // connects the port again).
          if (!n->is_hierarchical()) {
            const NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_FLATTEN);
            // Only atoms in m_kept lose a cut signal here. Atoms outside the emptied netlists are
            // not in that set and keep reading it.
            ground = ground || (m_kept.contains(n) && m_cut.contains(src));
          }
          // The inputs are only collected in this pass, since disconnecting one at once could
          // change the source found for a later one.
          if (ground) (n->is_hierarchical() ? port_inputs : atom_inputs).push_back(in);
        }
      }
    for (std::vector<NLX_ATOM_ITERM*>* list : {&atom_inputs, &port_inputs})
      for (NLX_ATOM_ITERM* in : *list) {
        nlx_disconnect(in);
        in->set_gnd();
      }
    size_t grounded = atom_inputs.size();
    // Terms of hierarchical nodes that are no boxes are grounded as well but left out of the
    // count.
    for (const NLX_ATOM_ITERM* in : port_inputs)
      if (in->get_my_node()->is_box()) ++grounded;
    for (NLX_ATOM_NETLIST* nl : m_design.all_netlists()) {
      // Gathered into a list first, so delete_node does not run while the netlist's own node list
      // is being walked.
      std::vector<NLX_ATOM_NODE*> doomed;
      for (NLX_ATOM_NODE* n : nl->raw_nodes())
        if (removed.contains(n)) doomed.push_back(n);
      for (NLX_ATOM_NODE* n : doomed) nl->delete_node(n);
      if (!doomed.empty()) nl->purge_deleted_nodes();
    }
    return grounded;
  }

private:
  // Marks the driver of a signal and queues it for the walk; a missing source, a cut signal or a
  // driver outside the emptied netlists changes nothing.
  void keep_source(const NLX_ATOM_OTERM* src)
  {
    if (!src || m_cut.contains(src)) return;
    NLX_ATOM_NODE* node = src->get_my_node();
    if (in_emptied(node) && m_kept.insert(node).second) m_work.push_back(node);
  }

  // The pins a box output feeds, with the output buffers on the way.
  void keep_pins_fed_by(const NLX_ATOM_OTERM* out)
  {
    // Goes at most two steps: from the box output to an I/O atom and, if that is not a pad
    // already, on to the pads it feeds. Fanout into other logic is ignored.
    for (const NLX_ATOM_ITERM* fan : out->cfanout(NLX_TRAVERSE_LOCAL)) {
      const NLX_ATOM_NODE* node = fan->get_my_node();
      if (!node || !node->is_io()) continue;
      keep_atom(node);
      if (node->is_io_pad()) continue;
      for (const NLX_ATOM_OTERM* next : node->oterms())
        for (const NLX_ATOM_ITERM* pad : next->cfanout(NLX_TRAVERSE_LOCAL))
          if (pad->get_my_node() && pad->get_my_node()->is_io_pad()) keep_atom(pad->get_my_node());
    }
  }

  // Unlike keep_source this starts from the atom and not from a signal, so the cuts have no say.
  void keep_atom(const NLX_ATOM_NODE* node)
  {
    if (in_emptied(node) && m_kept.insert(node).second) m_work.push_back(node);
  }

  // Null when no box has that name; callers treat a null input the same way and report instance
  // and port as unknown.
  NLX_ATOM_ITERM* box_input(const std::string& instance, const std::string& port) const
  {
    auto it = m_boxes.find(instance);
    if (it == m_boxes.end()) return nullptr;
    return NLX_ATOM_BLACKBOX(it->second).get_iterm(port);
  }

  NLX_DESIGN& m_design;
  std::unordered_set<const NLX_ATOM_NETLIST*> m_emptied;
  std::unordered_map<std::string, NLX_ATOM_NODE*> m_boxes, m_atoms;
  std::unordered_map<std::string, const NLX_ATOM_OTERM*> m_signals;
  std::unordered_set<const NLX_ATOM_OTERM*> m_cut;
  std::unordered_set<const NLX_ATOM_ITERM*> m_grounded_ports;
  // Holds only atoms of the emptied netlists, as each insertion is guarded by in_emptied; remove
  // deletes every other atom there.
  std::unordered_set<const NLX_ATOM_NODE*> m_kept;
  // Kept atoms whose inputs are still to be followed; mark_kept leaves it empty.
  std::vector<const NLX_ATOM_NODE*> m_work;
};

}  // namespace

ZHD_STATUS zhd_empty_keep_file(const std::string& folder, std::string* path)
{
  // An empty path with an ok status means that no keep file is set; only a path leading out of the
  // folder is a failure.
  path->clear();
  const std::string value = cfg_get_value("zis_empty_user_keep");
  // The prefix has five characters, so "FILE:keep/a.txt" names "keep/a.txt" and a bare "FILE:"
  // counts as not set.
  if (value.rfind("FILE:", 0) != 0 || value.size() == 5) return ZHD_STATUS::ok();
  // Normalized as text, without looking at the disk, so parent steps collect at the front:
  // "a/../x" becomes "x" and passes, "a/../../x" becomes "../x" and is refused.
  const fs::path name = fs::path(value.substr(5)).lexically_normal();
  if (name.is_absolute() || name.empty() || *name.begin() == "..")
    return ZHD_STATUS::fail(fmt::format(
        "the keep file \"{}\" of the setting zis_empty_user_keep lies outside the project folder", value.substr(5)));
  *path = (fs::path(folder) / name).string();
  return ZHD_STATUS::ok();
}

ZHD_STATUS zhd_empty_assigned_partitions(const ZHD_ASSIGNMENT_STORE& store, NLX_DESIGN& design,
                                         const std::string& keep_file, ZHD_EMPTY_RESULT* result)
{
  // The netlists to empty, each with the instance that names it.
  std::map<std::string, const NLX_ATOM_NETLIST*> targets;
  for (const ZHD_ASSIGNMENT& a : store.instance_assignments(ZHD_EMPTY_ASSIGNMENT)) {
    if (!is_on(a.value)) continue;
    // An empty target and "|" both mean the top netlist and share one key, so naming both empties
    // it once.
    if (a.to.empty() || a.to == "|") {
      targets.emplace("|", &design.netlist());
      continue;
    }
    std::string path;
    if (!zhd_partition_instance_path(a.to, &path))
      return ZHD_STATUS::fail(fmt::format("{}: '{}' is not a hierarchy path", zhd_assignment_line(a), a.to));
    const NLX_ATOM_NETLIST* found = nullptr;
    // Only boxes placed directly in the top netlist are candidates. A match without a child
    // netlist leaves found null and fails like a missing one.
    for (NLX_ATOM_NODE* n : design.netlist().raw_nodes())
      if (!n->is_deleted() && n->is_box() && n->get_string_hpath() == path) found = n->get_child_netlist();
    if (!found)
      return ZHD_STATUS::fail(fmt::format("{}: no partition has the instance '{}' (a PARTITION assignment makes one)",
                                          zhd_assignment_line(a), a.to));
    targets.emplace(path, found);
  }
  // Every failure has returned by now, before the design is touched; with nothing to empty, the
  // keep file is not even read.
  if (targets.empty()) return ZHD_STATUS::ok();

  KEEP_REQUESTS keep;
  if (!keep_file.empty()) read_keep_file(keep_file, &keep, &result->warnings);
  std::unordered_set<const NLX_ATOM_NETLIST*> emptied;
  for (const auto& [instance, netlist] : targets) emptied.insert(netlist);
  EMPTIER emptier(design, emptied);
  std::vector<std::string> unknown;
  emptier.mark_kept(keep, &unknown);
  // One warning for all unknown names, with their number and the first as a sample, so a stale
  // keep file does not flood the result.
  if (!unknown.empty())
    result->warnings.push_back(
        fmt::format("{} name(s) of the keep file {} name nothing in the design (the first: "
                    "\"{}\")",
                    unknown.size(), keep_file, unknown.front()));
  std::unordered_map<const NLX_ATOM_NETLIST*, std::pair<size_t, size_t>> counts;
  // Added to the count already in the result, so one result can gather several calls.
  result->grounded += emptier.remove(&counts);
  // Reported in the sorted order of the instance paths; a netlist that held no atoms gets two
  // zeros from the map.
  for (const auto& [instance, netlist] : targets)
    result->emptied.push_back({instance, counts[netlist].first, counts[netlist].second});
  return ZHD_STATUS::ok();
}
