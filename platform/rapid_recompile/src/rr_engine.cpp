#include "rapid_recompile/rapid_recompile.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "arx/arx_names.h"
#include "arx/arx_net_alias.h"
#include "cfg/cfg.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_listener.h"
#include "nlx/nlx_lutmask.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_partitions.h"

RR_QUIET_LISTENERS::RR_QUIET_LISTENERS()
    : m_nlx(nlx_change_listener()), m_routing(nlx_re_routing_listener()), m_names(arx_name_listener())
{
  nlx_set_change_listener(nullptr);
  nlx_set_re_routing_listener(nullptr);
  arx_set_name_listener(nullptr);
}

RR_QUIET_LISTENERS::~RR_QUIET_LISTENERS()
{
  nlx_set_change_listener(m_nlx);
  nlx_set_re_routing_listener(m_routing);
  arx_set_name_listener(m_names);
}

namespace {


// Never destroyed: the design's drop listeners may run at process exit.
std::unique_ptr<RAPID_RECOMPILE_TCL_RESULT>& published()
{
  static auto* result = new std::unique_ptr<RAPID_RECOMPILE_TCL_RESULT>();
  return *result;
}

std::string name_of(const NLX_ATOM_NODE* n)
{
  const ARX_INSTANCE_NAME* name = n ? n->get_instance_name() : nullptr;
  return name ? name->get_short_hpath() : std::string();
}

// The atoms the engine compares: every named atom of the netlist that is no
// box or boundary port, by name. A name given twice keeps its first atom.
std::unordered_map<std::string, NLX_ATOM_NODE*> atoms_by_name(const NLX_ATOM_NETLIST& netlist,
                                                              std::vector<NLX_ATOM_NODE*>* order = nullptr)
{
  std::unordered_map<std::string, NLX_ATOM_NODE*> map;
  for (const NLX_ATOM_NODE* c : netlist.cnodes()) {
    NLX_ATOM_NODE* n = const_cast<NLX_ATOM_NODE*>(c);
    if (n->is_hierarchical()) continue;
    std::string name = name_of(n);
    if (name.empty()) continue;
    if (map.emplace(std::move(name), n).second && order) order->push_back(n);
  }
  return map;
}

// The outputs an atom reads, as "atom.port.literal", sorted (a LUT whose
// inputs were permuted reads the same).
std::vector<std::string> outputs_read(const NLX_ATOM_NODE* n)
{
  std::vector<std::string> out;
  for (const NLX_ATOM_ITERM* t : n->iterms())
    if (const NLX_ATOM_OTERM* o = t->get_source(NLX_TRAVERSE_FLATTEN))
      out.push_back(fmt::format("{}.{}.{}", name_of(o->get_my_node()), o->get_port_type(), o->get_literal_index()));
  std::sort(out.begin(), out.end());
  return out;
}

// A removed atom's kind, what it read and its place.
struct READ_PLACE {
  uint32_t type = 0;
  std::vector<std::string> reads;
  uint32_t gid = 0;
  bool taken = false;
};

// The place of the first removed atom not taken yet of this kind that read
// exactly `reads` (something), now taken; none when there is no such atom.
std::optional<uint32_t> take_read_place(std::vector<READ_PLACE>& removed, uint32_t type,
                                        const std::vector<std::string>& reads)
{
  if (reads.empty()) return std::nullopt;
  for (READ_PLACE& r : removed)
    if (!r.taken && r.type == type && r.reads == reads) {
      r.taken = true;
      return r.gid;
    }
  return std::nullopt;
}

using PORT_KEY = std::pair<uint16_t, uint16_t>;  // port type, literal

// What an input reads: source atom name, its port and literal, the flag byte
// (inversion, global type) and a constant tie.
struct INPUT_VIEW {
  std::string source;
  uint16_t source_type = 0;
  uint16_t source_literal = 0;
  uint8_t flags = 0;
  uint64_t constant = 0;
  bool operator==(const INPUT_VIEW&) const = default;
};

// The output an input reads, seen through the kept pass-through atoms.
// Through partition boundaries: the real driver, wherever it lies.
const NLX_ATOM_OTERM* read_source(const NLX_ATOM_ITERM* t,
                                  const std::unordered_map<const NLX_ATOM_OTERM*, const NLX_ATOM_OTERM*>* heads)
{
  const NLX_ATOM_OTERM* o = t->get_source(NLX_TRAVERSE_FLATTEN);
  if (o && heads)
    if (auto it = heads->find(o); it != heads->end()) return it->second;
  return o;
}

using RENAMES = std::unordered_map<std::string, std::string>;  // loaded name -> new name

// What an input of the loaded netlist reads, with `heads` seen through kept
// pass-through atoms and the sources' names as the new netlist has them.
INPUT_VIEW view_of(const NLX_ATOM_ITERM* t,
                   const std::unordered_map<const NLX_ATOM_OTERM*, const NLX_ATOM_OTERM*>* heads = nullptr,
                   const RENAMES* renames = nullptr)
{
  INPUT_VIEW v;
  if (const NLX_ATOM_OTERM* o = read_source(t, heads)) {
    v.source = name_of(o->get_my_node());
    if (renames)
      if (auto it = renames->find(v.source); it != renames->end()) v.source = it->second;
    v.source_type = o->get_port_type();
    v.source_literal = o->get_literal_index();
  }
  v.flags = t->get_flag_byte();
  v.constant = t->get_field(NLX_TERM_FIELD::CONSTANT);
  return v;
}

std::map<PORT_KEY, INPUT_VIEW> inputs_of(
    const NLX_ATOM_NODE* n, const std::unordered_map<const NLX_ATOM_OTERM*, const NLX_ATOM_OTERM*>* heads = nullptr,
    const RENAMES* renames = nullptr)
{
  std::map<PORT_KEY, INPUT_VIEW> m;
  for (const NLX_ATOM_ITERM* t : n->iterms()) {
    INPUT_VIEW v = view_of(t, heads, renames);
    // A term that reads nothing is the same as no term.
    if (v.source.empty() && v.constant == 0 && v.flags == 0) continue;
    m.emplace(PORT_KEY{t->get_port_type(), t->get_literal_index()}, std::move(v));
  }
  return m;
}

// Parameters other than instance-name ids (those are ids of a namespace, not
// values) and the retiming bit (the fitter's own setting of the placed
// design, kept by the load and derived again by the commit at final: the
// netlist from synthesis never carries it).
std::vector<NLX_PARAM> values_of(const NLX_ATOM_NODE* n)
{
  std::vector<NLX_PARAM> v;
  for (const NLX_PARAM& p : n->parameters())
    if (p.kind != NLX_PARAM_KIND::ARXID && !(p.kind == NLX_PARAM_KIND::BOOL && p.id == NLX_BOOL_PARAM_TBFF))
      v.push_back(p);
  std::sort(v.begin(), v.end(), [](const NLX_PARAM& a, const NLX_PARAM& b) {
    return std::tie(a.kind, a.id) < std::tie(b.kind, b.id);
  });
  return v;
}

// The outputs an atom has (port type, literal): a logic cell that joins a
// carry chain gains its carry output.
std::set<PORT_KEY> outputs_of(const NLX_ATOM_NODE* n)
{
  std::set<PORT_KEY> out;
  for (const NLX_ATOM_OTERM* t : n->oterms()) out.insert(PORT_KEY{t->get_port_type(), t->get_literal_index()});
  return out;
}

bool same_cell(const NLX_ATOM_NODE* a, const NLX_ATOM_NODE* b)
{
  return a->get_atom_type() == b->get_atom_type() && a->get_mode() == b->get_mode() &&
         a->get_lutmask() == b->get_lutmask() && values_of(a) == values_of(b);
}

// The input through which pass-through logic added by an edit carries its
// signal: the one input of a wire LUT (a LUT whose output equals that input),
// the data input of a routing register or of a pipeline register that
// `eco pipeline_paths` made. Null for every other atom. Synthesis makes none
// of these, so an atom of this kind that the new netlist lacks came from an
// edit of the loaded design.
const NLX_ATOM_ITERM* pass_through_input(const NLX_ATOM_NODE* n)
{
  if (n->is_lcell_comb()) {
    if (CUT_LCELL_UTIL::is_arithmetic_cell(n)) return nullptr;  // a chain cell adds
    const NLX_ATOM_ITERM* in = nullptr;
    for (const NLX_ATOM_ITERM* t : n->iterms()) {
      if (!t->get_source(NLX_TRAVERSE_LOCAL)) continue;
      if (in) return nullptr;
      in = t;
    }
    if (!in || in->get_port_type() < NLX_IPORT::DATAA || in->get_port_type() > NLX_IPORT::DATAF) return nullptr;
    const uint32_t v = in->get_port_type() - NLX_IPORT::DATAA;
    const NLX_LUTMASK mask = n->get_lutmask();
    if (v >= mask.get_num_inputs()) return nullptr;
    for (uint32_t c = 0; c < (1u << mask.get_num_inputs()); ++c)
      if (mask.evaluate(c) != bool((c >> v) & 1u)) return nullptr;
    return in;
  }
  if (n->is_ff()) {
    const ARX_INSTANCE_NAME* name = n->get_instance_name();
    const bool pipeline = name && name->get_unit_name_str().rfind("ECO_PIPE_", 0) == 0;
    if (!n->is_volu_register() && !pipeline) return nullptr;
    const NLX_ATOM_ITERM* d = n->get_input_term_by_type(NLX_IPORT::D);
    return d && d->get_source(NLX_TRAVERSE_LOCAL) ? d : nullptr;
  }
  return nullptr;
}

// Every named atom of the design that holds `netlist`, by name.
std::unordered_map<std::string, NLX_ATOM_NODE*> design_atoms_around(const NLX_ATOM_NETLIST& netlist)
{
  const NLX_ATOM_NETLIST* top = &netlist;
  while (!top->is_top()) top = top->get_parent_blackbox()->get_parent_netlist();
  std::unordered_map<std::string, NLX_ATOM_NODE*> all;
  std::vector<const NLX_ATOM_NETLIST*> todo{top};
  while (!todo.empty()) {
    const NLX_ATOM_NETLIST* n = todo.back();
    todo.pop_back();
    all.merge(atoms_by_name(*n));
    for (NLX_ATOM_NODE* box : n->blackboxes())
      if (const NLX_ATOM_NETLIST* child = NLX_ATOM_BLACKBOX(box).get_child_netlist()) todo.push_back(child);
  }
  return all;
}

// Pass-through atoms of the old netlist that the new one lacks, kept when the
// connections they carry still exist: the atom in front of the chain (seen
// through the ports of partition blocks) is in the new design, every other
// input of theirs reads an atom of the new design, and every reader behind
// the chain that the new netlist has reads that front atom's output there
// (at least one does).
void find_kept_pass_through(const std::vector<NLX_ATOM_NODE*>& old_order,
                            const std::unordered_map<std::string, NLX_ATOM_NODE*>& news,
                            const NLX_ATOM_NETLIST& new_netlist, RR_ATOM_DIFF& d)
{
  std::unordered_map<const NLX_ATOM_NODE*, const NLX_ATOM_ITERM*> candidates;
  for (const NLX_ATOM_NODE* n : old_order)
    if (!news.count(name_of(n)))
      if (const NLX_ATOM_ITERM* in = pass_through_input(n)) candidates.emplace(n, in);
  if (candidates.empty()) return;
  const std::unordered_map<std::string, NLX_ATOM_NODE*> everywhere = design_atoms_around(new_netlist);
  auto in_new = [&](const NLX_ATOM_NODE* n) {
    auto it = everywhere.find(name_of(n));
    return it != everywhere.end() && it->second->get_atom_type() == n->get_atom_type() ? it->second : nullptr;
  };
  for (const NLX_ATOM_NODE* n : old_order) {
    auto self = candidates.find(n);
    if (self == candidates.end()) continue;
    // The front of the chain, the real driver beyond the block's ports.
    const NLX_ATOM_ITERM* front = self->second;
    for (size_t steps = 0; steps <= candidates.size(); ++steps) {
      const NLX_ATOM_OTERM* o = front->get_source(NLX_TRAVERSE_LOCAL);
      auto it = o ? candidates.find(o->get_my_node()) : candidates.end();
      if (it == candidates.end()) break;
      front = it->second;
    }
    const NLX_ATOM_OTERM* head = front->get_source(NLX_TRAVERSE_FLATTEN);
    if (!head || candidates.count(head->get_my_node()) || !in_new(head->get_my_node())) continue;
    bool keep = true;
    for (const NLX_ATOM_ITERM* t : n->iterms())
      if (const NLX_ATOM_OTERM* o = t->get_source(NLX_TRAVERSE_FLATTEN); o && t != self->second)
        keep = keep && in_new(o->get_my_node());
    // The readers behind the chain.
    size_t readers = 0;
    std::vector<const NLX_ATOM_NODE*> todo{n};
    std::unordered_set<const NLX_ATOM_NODE*> seen{n};
    while (keep && !todo.empty()) {
      const NLX_ATOM_NODE* at = todo.back();
      todo.pop_back();
      for (const NLX_ATOM_OTERM* o : at->oterms())
        for (const NLX_ATOM_ITERM* sink : o->cfanout(NLX_TRAVERSE_LOCAL)) {
          const NLX_ATOM_NODE* s = sink->get_my_node();
          if (candidates.count(s)) {
            if (seen.insert(s).second) todo.push_back(s);
            continue;
          }
          const NLX_ATOM_NODE* now = in_new(s);
          if (!now) continue;
          const NLX_ATOM_ITERM* there = now->get_input_term_by_type(sink->get_port_type(), sink->get_literal_index());
          const NLX_ATOM_OTERM* reads = there ? there->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
          keep = keep && reads && name_of(reads->get_my_node()) == name_of(head->get_my_node()) &&
                 reads->get_port_type() == head->get_port_type() &&
                 reads->get_literal_index() == head->get_literal_index();
          ++readers;
        }
    }
    if (!keep || readers == 0) continue;
    d.kept.push_back(name_of(n));
    for (const NLX_ATOM_OTERM* o : n->oterms()) d.kept_heads[o] = head;
  }
}

// Colours of `atoms` (the atoms of one netlist not matched yet), refined
// `rounds` times from the colours of what each reads (per input) and what
// reads it; any other atom counts by its name in the new netlist (through
// `renamed` on the loaded side).
std::unordered_map<const NLX_ATOM_NODE*, size_t> refine_colours(
    const std::vector<const NLX_ATOM_NODE*>& atoms, bool loaded_side, const std::unordered_map<std::string, std::string>& renamed,
    const std::unordered_map<const NLX_ATOM_OTERM*, const NLX_ATOM_OTERM*>* heads, int rounds = 8)
{
  auto mix = [](size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2)); };
  const std::hash<std::string> hash;
  std::unordered_map<const NLX_ATOM_NODE*, size_t> colour;
  for (const NLX_ATOM_NODE* n : atoms)
    colour[n] = hash(fmt::format("{}/{}/{:x}/{}", n->get_atom_type(), n->get_mode(), n->get_lutmask().get_value(),
                                 n->get_lutmask().get_num_inputs()));
  auto colour_of = [&](const NLX_ATOM_NODE* n, const std::unordered_map<const NLX_ATOM_NODE*, size_t>& now) {
    if (auto it = now.find(n); it != now.end()) return it->second;
    std::string name = name_of(n);
    if (loaded_side)
      if (auto r = renamed.find(name); r != renamed.end()) name = r->second;
    return hash("=" + name);
  };
  for (int round = 0; round < rounds; ++round) {
    std::unordered_map<const NLX_ATOM_NODE*, size_t> next;
    for (const NLX_ATOM_NODE* n : atoms) {
      size_t h = colour.at(n);
      for (const NLX_ATOM_ITERM* t : n->iterms()) {
        const NLX_ATOM_OTERM* o = read_source(t, loaded_side ? heads : nullptr);
        if (!o) continue;
        h = mix(h, mix(mix(t->get_port_type(), t->get_literal_index()), mix(o->get_port_type(), t->get_flag_byte())));
        h = mix(h, colour_of(o->get_my_node(), colour));
      }
      std::vector<size_t> readers;
      for (const NLX_ATOM_OTERM* o : n->oterms())
        for (const NLX_ATOM_ITERM* sink : o->cfanout(NLX_TRAVERSE_FLATTEN))
          readers.push_back(mix(mix(sink->get_port_type(), o->get_port_type()), colour_of(sink->get_my_node(), colour)));
      std::sort(readers.begin(), readers.end());
      for (size_t r : readers) h = mix(h, r);
      next[n] = h;
    }
    colour = std::move(next);
  }
  return colour;
}

// Added atoms (of the new netlist) that are removed atoms (of the loaded one)
// under another name: the same function reading the same sources, where a
// source may itself be such a renamed atom. Synthesis renames nodes freely;
// a renamed node is the same logic. Answers (removed name, added name) in the
// order of `removed`.
std::vector<std::pair<std::string, std::string>> match_renamed_atoms(
    const std::vector<std::string>& removed, const std::unordered_map<std::string, NLX_ATOM_NODE*>& olds,
    const std::vector<std::string>& added, const std::unordered_map<std::string, NLX_ATOM_NODE*>& news,
    const std::unordered_map<const NLX_ATOM_OTERM*, const NLX_ATOM_OTERM*>* heads)
{
  // Candidates share a bucket: the cell and what each input reads, with the
  // name of a source that both netlists have (the others may be renamed
  // themselves), so that a large renaming compares few pairs.
  auto bucket_of = [&](const NLX_ATOM_NODE* n, const std::unordered_map<const NLX_ATOM_OTERM*,
                                                                       const NLX_ATOM_OTERM*>* through) {
    std::string key = fmt::format("{}/{}/{:x}/{}", n->get_atom_type(), n->get_mode(), n->get_lutmask().get_value(),
                                  n->get_lutmask().get_num_inputs());
    for (const auto& [port, view] : inputs_of(n, through)) {
      const bool stable = olds.count(view.source) && news.count(view.source);
      key += fmt::format("|{}.{}:{}.{}.{}/{}/{}", port.first, port.second, stable ? view.source : "?",
                         view.source_type, view.source_literal, view.flags, view.constant);
    }
    return key;
  };
  std::unordered_map<std::string, std::vector<const NLX_ATOM_NODE*>> waiting;  // removed atoms not matched yet
  for (const std::string& name : removed) {
    auto it = olds.find(name);
    if (it != olds.end()) waiting[bucket_of(it->second, heads)].push_back(it->second);
  }
  std::unordered_map<std::string, std::string> bucket_of_added;
  for (const std::string& name : added) bucket_of_added.emplace(name, bucket_of(news.at(name), nullptr));
  RENAMES renamed;
  std::unordered_set<std::string> taken;
  for (;;) {
    // A pass matches the atoms whose sources are known; the next pass can
    // then match the atoms that read them.
    for (bool progress = true; progress;) {
      progress = false;
      for (const std::string& name : added) {
        if (taken.count(name)) continue;
        const NLX_ATOM_NODE* n = news.at(name);
        auto b = waiting.find(bucket_of_added.at(name));
        if (b == waiting.end()) continue;
        const auto want = inputs_of(n);
        for (auto it = b->second.begin(); it != b->second.end(); ++it) {
          if (!same_cell(*it, n)) continue;
          if (inputs_of(*it, heads, &renamed) != want) continue;
          renamed.emplace(name_of(*it), name);
          taken.insert(name);
          b->second.erase(it);
          progress = true;
          break;
        }
      }
    }
    // Stalled on a loop whose every atom was renamed (a register and the
    // logic that feeds it back): the atoms not matched yet are told apart by
    // a colour refined from what they read and what reads them, out to a few
    // steps (atoms both netlists have, and matched ones, by their new name);
    // a colour held by one removed and one added atom is taken on trust, and
    // the passes go on from there. The matches are checked below.
    std::vector<const NLX_ATOM_NODE*> old_open, new_open;
    for (const auto& [key, list] : waiting) old_open.insert(old_open.end(), list.begin(), list.end());
    for (const std::string& name : added)
      if (!taken.count(name)) new_open.push_back(news.at(name));
    if (old_open.empty() || new_open.empty()) break;
    const auto old_colours = refine_colours(old_open, true, renamed, heads);
    const auto new_colours = refine_colours(new_open, false, renamed, heads);
    std::unordered_map<size_t, std::pair<std::vector<const NLX_ATOM_NODE*>, std::vector<const NLX_ATOM_NODE*>>> by_colour;
    for (const NLX_ATOM_NODE* n : old_open) by_colour[old_colours.at(n)].first.push_back(n);
    for (const NLX_ATOM_NODE* n : new_open) by_colour[new_colours.at(n)].second.push_back(n);
    bool trusted = false;
    for (const auto& [colour, sides] : by_colour) {
      if (sides.first.size() != 1 || sides.second.size() != 1 || !same_cell(sides.first[0], sides.second[0])) continue;
      const std::string now = name_of(sides.second[0]);
      renamed.emplace(name_of(sides.first[0]), now);
      taken.insert(now);
      for (auto& [key, list] : waiting) std::erase(list, sides.first[0]);
      trusted = true;
    }
    if (!trusted) break;
  }
  // Every match must hold with the final map; one that does not is dropped,
  // which may undo the matches that relied on it.
  for (bool dropped = true; dropped;) {
    dropped = false;
    for (auto it = renamed.begin(); it != renamed.end();) {
      if (inputs_of(olds.at(it->first), heads, &renamed) == inputs_of(news.at(it->second))) {
        ++it;
        continue;
      }
      it = renamed.erase(it);
      dropped = true;
    }
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& name : removed)
    if (auto it = renamed.find(name); it != renamed.end()) pairs.emplace_back(name, it->second);
  return pairs;
}

}  // namespace

// ---------------------------------------------------------------- arguments

namespace {
// The words of an argument text; nothing with the reason when a brace or a
// backslash is left open.
std::optional<std::vector<std::string>> split_recompile_words(const std::string& text, std::string* why)
{
  std::vector<std::string> words;
  size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < text.size()) {
    if (blank(text[i])) {
      ++i;
      continue;
    }
    std::string word;
    while (i < text.size() && !blank(text[i])) {
      const char c = text[i++];
      if (c == '\\') {
        if (i == text.size()) {
          if (why) *why = "the argument text ends with a backslash";
          return std::nullopt;
        }
        word += text[i++];
      } else if (c == '{') {
        int depth = 1;
        while (i < text.size() && depth > 0) {
          const char d = text[i++];
          if (d == '{') ++depth;
          if (d == '}' && --depth == 0) break;
          word += d;
        }
        if (depth > 0) {
          if (why) *why = "an open brace is not closed";
          return std::nullopt;
        }
      } else {
        word += c;
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}
}  // namespace

std::optional<RAPID_RECOMPILE_OP::ARGUMENTS> RAPID_RECOMPILE_OP::parse_recompile_argument(const std::string& text,
                                                                                         std::string* why)
{
  const auto words = split_recompile_words(text, why);
  if (!words) return std::nullopt;
  const auto refuse = [why](std::string reason) -> std::optional<ARGUMENTS> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  static const std::set<std::string> k_snapshots = {"synthesized", "planned", "placed", "routed", "retimed", "final"};
  if (words->empty()) return refuse("no snapshot is given");
  ARGUMENTS args;
  args.snapshot = words->front();
  if (!k_snapshots.count(args.snapshot)) return refuse(fmt::format("unknown snapshot \"{}\"", args.snapshot));
  bool eco_seen = false;
  for (size_t i = 1; i < words->size(); ++i) {
    const std::string& option = (*words)[i];
    if (option != "-eco") return refuse(fmt::format("unknown option \"{}\"", option));
    if (eco_seen) return refuse("option -eco is given twice");
    if (i + 1 == words->size() || (*words)[i + 1].empty()) return refuse("option -eco needs an ECO script file");
    eco_seen = true;
    args.eco_script = (*words)[++i];
  }
  return args;
}

std::string RAPID_RECOMPILE_OP::quote_recompile_word(const std::string& word)
{
  if (word.empty()) return "{}";
  std::string out;
  for (const char c : word) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '{' || c == '}' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// ---------------------------------------------------------------- result

RAPID_RECOMPILE_TCL_RESULT* RAPID_RECOMPILE_TCL_RESULT::get() { return published().get(); }

void RAPID_RECOMPILE_TCL_RESULT::destroy() { published().reset(); }

bool RAPID_RECOMPILE_TCL_RESULT::is_secondary_signal(const NLX_ATOM_ITERM* iterm) const
{
  return iterm && !iterm->is_global() && iterm->get_my_node() && iterm->get_my_node()->is_ff();
}

std::optional<RAPID_RECOMPILE_PLACER_HINT> RAPID_RECOMPILE_TCL_RESULT::get_placer_hint(uint32_t atom_id) const
{
  auto it = m_hints.find(atom_id);
  if (it == m_hints.end()) return std::nullopt;
  return it->second;
}

// ---------------------------------------------------------------- comparison

std::string rr_new_netlist_file(const std::string& database_folder)
{
  return (std::filesystem::path(database_folder) / "recompile" / "synthesized.zdf").string();
}

size_t rr_align_reordered_luts(const NLX_ATOM_NETLIST& old_netlist, NLX_ATOM_NETLIST& new_netlist)
{
  const auto olds = atoms_by_name(old_netlist);
  std::vector<NLX_ATOM_NODE*> new_order;
  atoms_by_name(new_netlist, &new_order);
  auto is_data = [](uint16_t type) { return type >= NLX_IPORT::DATAA && type <= NLX_IPORT::DATAH; };
  size_t aligned = 0;
  for (NLX_ATOM_NODE* n : new_order) {
    auto it = olds.find(name_of(n));
    if (it == olds.end() || !n->is_lcell_comb()) continue;
    const NLX_ATOM_NODE* o = it->second;
    if (!o->is_lcell_comb() || o->get_mode() != n->get_mode() || values_of(o) != values_of(n)) continue;
    // The LUT inputs of each, by variable; every other input must agree.
    std::array<INPUT_VIEW, 8> vo{}, vn{};
    bool plain = true;
    std::map<PORT_KEY, INPUT_VIEW> other_o, other_n;
    for (const auto& [key, view] : inputs_of(o)) {
      if (!is_data(key.first)) other_o.emplace(key, view);
      else if (key.second != 0 || view.source.empty()) plain = false;  // a second literal, a constant tie
      else vo[key.first - NLX_IPORT::DATAA] = view;
    }
    for (const auto& [key, view] : inputs_of(n)) {
      if (!is_data(key.first)) other_n.emplace(key, view);
      else if (key.second != 0 || view.source.empty()) plain = false;
      else vn[key.first - NLX_IPORT::DATAA] = view;
    }
    for (const NLX_ATOM_NODE* x : {o, static_cast<const NLX_ATOM_NODE*>(n)})
      for (const NLX_ATOM_ITERM* t : x->iterms())
        if (is_data(t->get_port_type()) && t->get_any_usage_as() != t->get_port_type()) plain = false;
    if (!plain || other_o != other_n || !vo[6].source.empty() || !vo[7].source.empty() || !vn[6].source.empty() ||
        !vn[7].source.empty())
      continue;
    if (vo == vn && o->get_lutmask() == n->get_lutmask()) continue;  // the same already
    // order[v]: the variable of the old LUT that reads what variable v of the new one reads.
    std::array<uint32_t, 6> order{};
    std::array<bool, 6> taken{};
    bool found = true;
    for (uint32_t v = 0; v < 6 && found; ++v) {
      if (vn[v].source.empty()) continue;
      found = false;
      for (uint32_t u = 0; u < 6; ++u)
        if (!taken[u] && vo[u] == vn[v]) {
          order[v] = u;
          taken[u] = found = true;
          break;
        }
    }
    if (!found) continue;
    for (uint32_t v = 0; v < 6; ++v) {
      if (!vn[v].source.empty()) continue;
      for (uint32_t u = 0; u < 6; ++u)
        if (!taken[u] && vo[u].source.empty()) {
          order[v] = u;
          taken[u] = true;
          break;
        }
    }
    for (uint32_t u = 0; u < 6; ++u)
      if (!taken[u]) found = false;  // the old LUT reads something the new one does not
    if (!found) continue;
    NLX_LUTMASK moved(6, n->get_lutmask().get_value());
    moved.permute_inputs(order);
    if (moved.get_value() != o->get_lutmask().get_value()) continue;
    // The same function in the old LUT's arrangement: the new LUT takes it.
    std::vector<std::pair<NLX_ATOM_OTERM*, uint8_t>> drivers(6, {nullptr, 0});
    for (uint32_t v = 0; v < 6; ++v) {
      NLX_ATOM_ITERM* t = vn[v].source.empty() ? nullptr : n->get_input_term_by_type(uint16_t(NLX_IPORT::DATAA + v), 0);
      if (!t) continue;
      drivers[order[v]] = {t->get_source(NLX_TRAVERSE_LOCAL), t->get_flag_byte()};
      nlx_disconnect(t);
      t->set_flag_byte(0);
    }
    for (uint32_t u = 0; u < 6; ++u) {
      if (!drivers[u].first) continue;
      NLX_ATOM_ITERM* t = n->get_input_term_by_type(uint16_t(NLX_IPORT::DATAA + u), 0);
      if (!t) t = n->create_input_term(uint16_t(NLX_IPORT::DATAA + u), 0);
      nlx_connect(t, drivers[u].first);
      t->set_flag_byte(drivers[u].second);
    }
    n->set_lutmask(o->get_lutmask());
    ++aligned;
  }
  return aligned;
}

RR_ATOM_DIFF rr_compare_netlists(const NLX_ATOM_NETLIST& old_netlist, const NLX_ATOM_NETLIST& new_netlist,
                                 const std::unordered_map<std::string, std::string>* renamed_elsewhere,
                                 const std::vector<std::string>* left_out)
{
  RR_ATOM_DIFF d;
  std::vector<NLX_ATOM_NODE*> old_order, new_order;
  auto olds = atoms_by_name(old_netlist, &old_order);
  if (left_out && !left_out->empty()) {
    auto out = [&](const NLX_ATOM_NODE* n) {
      const std::string name = zhd_flat_name(n->get_instance_name());
      return std::any_of(left_out->begin(), left_out->end(),
                         [&](const std::string& prefix) { return name.starts_with(prefix); });
    };
    std::erase_if(old_order, out);
    std::erase_if(olds, [&](const auto& entry) { return out(entry.second); });
  }
  const auto news = atoms_by_name(new_netlist, &new_order);
  find_kept_pass_through(old_order, news, new_netlist, d);
  const std::unordered_set<std::string> kept(d.kept.begin(), d.kept.end());
  std::vector<std::pair<NLX_ATOM_NODE*, NLX_ATOM_NODE*>> both;
  for (NLX_ATOM_NODE* o : old_order) {
    const std::string name = name_of(o);
    if (kept.count(name)) continue;
    auto it = news.find(name);
    if (it == news.end() || it->second->get_atom_type() != o->get_atom_type())
      d.removed.push_back(name);
    else
      both.emplace_back(o, it->second);
  }
  for (NLX_ATOM_NODE* n : new_order) {
    const std::string name = name_of(n);
    auto it = olds.find(name);
    if (it == olds.end() || it->second->get_atom_type() != n->get_atom_type()) d.added.push_back(name);
  }
  d.renamed = match_renamed_atoms(d.removed, olds, d.added, news, &d.kept_heads);
  RENAMES renames;
  if (renamed_elsewhere) renames = *renamed_elsewhere;
  if (!d.renamed.empty()) {
    std::unordered_set<std::string> now;
    for (const auto& [a, b] : d.renamed) {
      renames[a] = b;
      now.insert(b);
    }
    std::erase_if(d.removed, [&](const std::string& n) { return renames.count(n) > 0; });
    std::erase_if(d.added, [&](const std::string& n) { return now.count(n) > 0; });
  }
  // A reader of a renamed atom reads the same logic: unchanged.
  for (const auto& [o, n] : both) {
    const bool same =
        same_cell(o, n) && inputs_of(o, &d.kept_heads, &renames) == inputs_of(n) && outputs_of(o) == outputs_of(n);
    (same ? d.unchanged : d.changed).push_back(name_of(o));
  }
  return d;
}

// ---------------------------------------------------------------- partitions

namespace {

std::string without_leading_bar(std::string_view path)
{
  return std::string(path.substr(path.starts_with('|') ? 1 : 0));
}

// The child netlist of the block whose instance is `instance` (any level), or null.
NLX_ATOM_NETLIST* block_netlist(const NLX_DESIGN& design, const std::string& instance)
{
  for (const NLX_ATOM_NETLIST* n : design.all_netlists())
    for (NLX_ATOM_NODE* box : n->blackboxes())
      if (name_of(box) == instance) return NLX_ATOM_BLACKBOX(box).get_child_netlist();
  return nullptr;
}

// Every named atom of the design by name, whatever netlist holds it.
std::unordered_map<std::string, NLX_ATOM_NODE*> design_atoms_by_name(const NLX_DESIGN& design)
{
  std::unordered_map<std::string, NLX_ATOM_NODE*> all;
  for (const NLX_ATOM_NETLIST* n : design.all_netlists()) all.merge(atoms_by_name(*n));
  return all;
}

// The net aliases of the new netlist (the names of buffers its import swept)
// name the same nets in the loaded one: each names the output of the loaded
// atom that now drives its net (the new netlist's driver by name, and its
// port). A name that is an atom's stays the atom's.
void carry_net_aliases(const NLX_ATOM_NETLIST& fresh, ARX_NAMESPACE& ns,
                       const std::unordered_map<std::string, NLX_ATOM_NODE*>& lives)
{
  const ARX_NAMESPACE* fresh_ns = fresh.get_namespace();
  if (!fresh_ns) return;
  std::unordered_map<const ARX_INSTANCE_NAME*, const NLX_ATOM_OTERM*> named;  // outputs by their own names
  for (const NLX_ATOM_NODE* n : fresh.cnodes())
    for (const NLX_ATOM_OTERM* t : n->oterms())
      if (t->get_instance_name()) named.emplace(t->get_instance_name(), t);
  if (named.empty()) return;
  std::vector<ARX_INSTANCE_NAME*> aliases;
  for (ARX_INSTANCE_NAME* name : fresh_ns->local_unordered_names())
    if (arx_is_net_alias(name) && !name->is_destroyed()) aliases.push_back(name);
  std::sort(aliases.begin(), aliases.end(),
            [](const ARX_INSTANCE_NAME* a, const ARX_INSTANCE_NAME* b) { return a->get_id() < b->get_id(); });
  for (const ARX_INSTANCE_NAME* alias : aliases) {
    auto src = named.find(alias->get_origin());
    if (src == named.end()) continue;
    auto node = lives.find(name_of(src->second->get_my_node()));
    if (node == lives.end()) continue;
    NLX_ATOM_OTERM* out =
        node->second->get_output_term_by_type(src->second->get_port_type(), src->second->get_literal_index());
    if (!out) continue;
    if (!out->get_instance_name()) out->set_instance_name(node->second->get_instance_name());
    const std::string path = alias->get_short_hpath();
    ARX_INSTANCE_NAME* mine = ns.get_instance_name(path);
    if (mine && (!arx_is_net_alias(mine) || mine->is_destroyed())) continue;
    if (!mine) {
      mine = ns.create_instance_name_from_path(path);
      if (!mine) continue;
      mine->set_flag(ARX_INAME_FLAG_NET_ALIAS);
    }
    if (mine->get_origin() != out->get_instance_name()) mine->set_origin(out->get_instance_name());
  }
}

// A free port name "<prefix>_NNNN" of a block's namespace.
std::string free_port_name(const ARX_NAMESPACE* names, const char* prefix)
{
  for (int k = 0;; ++k) {
    std::string name = fmt::format("{}_{:04}", prefix, k);
    if (!names->get_instance_name(name)) return name;
  }
}

// A new boundary port of block netlist `inside` under a free "<prefix>_NNNN"
// name of its namespace; the name is returned through `name`.
NLX_ATOM_NODE* new_boundary_port(NLX_ATOM_NETLIST* inside, ARX_NAMESPACE* names, int family, bool input,
                                 std::string* name)
{
  *name = free_port_name(names, input ? "iport" : "oport");
  NLX_ATOM_NODE* port = NLX_ATOM_FACTORY::create_boundary_port(family, input);
  port->set_instance_name(names->create_instance_name(*name));
  inside->add_node(port);
  return port;
}

bool is_within(const NLX_ATOM_NETLIST* inner, const NLX_ATOM_NETLIST* outer)
{
  for (const NLX_ATOM_NETLIST* n = inner; n; n = n->is_top() ? nullptr : n->get_parent_blackbox()->get_parent_netlist())
    if (n == outer) return true;
  return false;
}

// The output in netlist `where` that carries `driver`'s signal: the driver
// itself in its own netlist, else a boundary port of the blocks between
// them (an existing port that carries it, or a new one). Null with the
// reason when a block has no namespace to name a port in.
NLX_ATOM_OTERM* reach(NLX_ATOM_OTERM* driver, NLX_ATOM_NETLIST* where, int family, std::string* why)
{
  NLX_ATOM_NETLIST* from = driver->get_my_node()->get_parent_netlist();
  if (from == where) return driver;
  if (!where->is_top() && !is_within(from, where)) {
    // Down into the block: an input port fed by the signal outside it.
    NLX_ATOM_NODE* box = where->get_parent_blackbox();
    NLX_ATOM_OTERM* outside = reach(driver, box->get_parent_netlist(), family, why);
    if (!outside) return nullptr;
    for (NLX_ATOM_ITERM* t : box->iterms())
      if (t->get_source(NLX_TRAVERSE_LOCAL) == outside)
        if (NLX_ATOM_OTERM* inner = nlx_hier_get_equivalent_oterm(t)) return inner;
    ARX_NAMESPACE* names = where->get_namespace();
    if (!names) return *why = fmt::format("block {} has no namespace for a new port", name_of(box)), nullptr;
    std::string name;
    NLX_ATOM_NODE* port = new_boundary_port(where, names, family, true, &name);
    NLX_ATOM_BLACKBOX bb(box);
    nlx_connect(bb.create_port_iterm(name), outside);
    return port->get_preferred_oterm();
  }
  // Up out of the driver's block: an output port that carries the signal.
  NLX_ATOM_NODE* box = from->get_parent_blackbox();
  if (!box) return *why = "the driver lies in no block of the netlist it should reach", nullptr;
  NLX_ATOM_BLACKBOX bb(box);
  NLX_ATOM_OTERM* out = nullptr;
  for (NLX_ATOM_OTERM* o : box->oterms())
    if (NLX_ATOM_ITERM* inner = nlx_hier_get_equivalent_iterm(o); inner && inner->get_source(NLX_TRAVERSE_LOCAL) == driver) {
      out = o;
      break;
    }
  if (!out) {
    ARX_NAMESPACE* names = from->get_namespace();
    if (!names) return *why = fmt::format("block {} has no namespace for a new port", name_of(box)), nullptr;
    std::string name;
    NLX_ATOM_NODE* port = new_boundary_port(from, names, family, false, &name);
    nlx_connect(port->get_input_term_by_type(NLX_IPORT::D, 0), driver);
    out = bb.create_port_oterm(name);
  }
  return reach(out, where, family, why);
}

// The netlist pairs to compare: each partition's live netlist with the new
// netlist's block of the same instance (the root with the top netlist), and
// the blocks of the new netlist's top netlist that are no partition yet
// (`added`, null: refused too).
struct RR_PAIRING {
  std::vector<std::pair<NLX_ATOM_NETLIST*, NLX_ATOM_NETLIST*>> pairs;
  std::vector<RR_NEW_PARTITION> added;
  // Flat-name prefixes of the loaded atoms that the new partitions take.
  std::vector<std::string> added_prefixes() const
  {
    std::vector<std::string> out;
    for (const RR_NEW_PARTITION& p : added) out.push_back(zhd_partition_name_prefix(p.instance));
    return out;
  }
};

std::optional<RR_PAIRING> partition_netlists(NLX_DESIGN& fresh, std::string* why)
{
  RR_PAIRING pairing;
  std::set<const NLX_ATOM_NETLIST*> matched;
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return *why = "no design is loaded", std::nullopt;
  for (const auto& p : design->partitions()) {
    NLX_ATOM_NETLIST* mine = p->get_netlist();
    if (!mine) continue;
    const std::string instance = without_leading_bar(p->get_instance_path());
    NLX_ATOM_NETLIST* theirs = p->is_top() ? &fresh.netlist() : block_netlist(fresh, instance);
    if (!theirs) {
      *why = fmt::format("the new netlist has no block for partition {} (instance {}); its PARTITION assignment "
                         "changed, so compile in full",
                         p->get_name(), instance);
      return std::nullopt;
    }
    matched.insert(theirs);
    pairing.pairs.emplace_back(mine, theirs);
  }
  // A block that is no partition yet: a PARTITION assignment made since the
  // compile, discovered once the root partition is committed.
  for (const NLX_ATOM_NETLIST* n : fresh.all_netlists()) {
    if (matched.count(n)) continue;
    const std::string instance = n->is_top() ? std::string("|") : name_of(n->get_parent_blackbox());
    const ARX_NAMESPACE* names = n->get_namespace();
    const std::string name = names && names->get_root() ? names->get_root()->get_unit_name() : std::string();
    std::string problem;
    if (n->is_top() || n->get_parent_blackbox()->get_parent_netlist() != &fresh.netlist())
      problem = "partitions inside partitions are not supported";
    else if (!zhd_partition_name_problem(name).empty())
      problem = "its partition name cannot be read from the block: " + zhd_partition_name_problem(name);
    else if (const ZHD_PARTITION* same = design->find_partition(name))
      problem = fmt::format("the loaded design has partition {} at instance {}", name,
                            without_leading_bar(same->get_instance_path()));
    else if (!design->get_top_partition() || !design->get_top_partition()->get_netlist())
      problem = "the loaded design has no root partition to take it from";
    if (!problem.empty()) {
      *why = fmt::format(
          "the new netlist has a block (instance {}) that is no partition of the loaded design "
          "({}); its PARTITION assignment is new, so compile in full",
          instance, problem);
      return std::nullopt;
    }
    pairing.added.push_back({name, instance});
  }
  return pairing;
}

// The prefixes to leave out of the comparison of `theirs`: those of the new
// partitions when it is the new netlist's top netlist.
std::vector<std::string> left_out_of(const RR_PAIRING& pairing, const NLX_ATOM_NETLIST* theirs)
{
  return theirs->is_top() ? pairing.added_prefixes() : std::vector<std::string>();
}

}  // namespace

// ---------------------------------------------------------------- engine

RR_ENGINE& RR_ENGINE::get()
{
  // Never destroyed: the design's drop listeners may run at process exit.
  static RR_ENGINE& engine = *new RR_ENGINE();
  // The engine's state and result refer to the loaded design: both go with it.
  static const bool registered = [] {
    zhd_add_design_drop_listener([] {
      RR_ENGINE::get().reset();
      RAPID_RECOMPILE_TCL_RESULT::destroy();
    });
    return true;
  }();
  (void)registered;
  return engine;
}

RR_ENGINE::~RR_ENGINE()
{
  RR_QUIET_LISTENERS quiet;
  m_new.reset();
}

bool RR_ENGINE::fail(std::string why)
{
  m_error = std::move(why);
  return false;
}

bool RR_ENGINE::need_design()
{
  if (!TREN_ENV::get_env() || !ZHD_ROOT::get().get_design())
    return fail("no design is loaded (eco load_design final loads the placed and routed design)");
  return true;
}

void RR_ENGINE::reset()
{
  {
    RR_QUIET_LISTENERS quiet;
    m_new.reset();
  }
  m_new_file.clear();
  m_started = false;
  m_partition_selected = false;
  m_partition.clear();
  m_has_diff = false;
  m_diff = {};
  m_committed_any = false;
  m_pending.reset();
  m_deferred.clear();
  m_renamed.clear();
  m_renamed_back.clear();
}

bool RR_ENGINE::pre_check(bool* changed)
{
  if (!need_design()) return false;
  const std::string file = rr_new_netlist_file(TREN_ENV::get_env()->get_database_folder());
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    return fail(fmt::format("no new synthesis result for revision {}: {} does not exist (zorvant_syn --recompile "
                            "writes it from the changed source netlist)",
                            TREN_ENV::get_env()->get_revision(), file));
  NLX_LOAD_RESULT r;
  {
    RR_QUIET_LISTENERS quiet;
    r = nlx_load_design(file);
  }
  if (!r) return fail("the new synthesis result cannot be read: " + r.error);
  NLX_DESIGN& live = TREN_ENV::get_env()->get_nlx_design();
  if (r.design->part_name() != live.part_name()) {
    const std::string part = r.design->part_name();
    RR_QUIET_LISTENERS quiet;
    r.design.reset();
    return fail(fmt::format("the new synthesis result is for device {}, the loaded design for {}",
                            part, live.part_name()));
  }
  // Each partition of the loaded design is compared with the block of the
  // same instance in the new netlist (the root partition with the top
  // netlist); both must have the same partitions.
  std::string why;
  auto pairing = partition_netlists(*r.design, &why);
  if (pairing) {
    // The loaded atoms a new partition takes lie in the root partition; one
    // without any holds only new logic, which has no place of its own to
    // start from.
    const NLX_ATOM_NETLIST* root = ZHD_ROOT::get().get_design()->get_top_partition()->get_netlist();
    const auto lives = atoms_by_name(*root);
    for (const RR_NEW_PARTITION& p : pairing->added) {
      const std::string prefix = zhd_partition_name_prefix(p.instance);
      if (prefix.empty() || std::none_of(lives.begin(), lives.end(), [&](const auto& e) {
            return zhd_flat_name(e.second->get_instance_name()).starts_with(prefix);
          })) {
        why = fmt::format(
            "the new netlist has a block (instance {}) of new partition {} under which no atom of the "
            "loaded design lies; its logic is all new, so compile in full",
            p.instance, p.name);
        pairing.reset();
        break;
      }
    }
  }
  if (!pairing) {
    RR_QUIET_LISTENERS quiet;
    r.design.reset();
    return fail(why);
  }
  const auto* pairs = &pairing->pairs;
  reset();
  m_new = std::move(r.design);
  m_new_file = file;
  *changed = false;
  for (const auto& [old_netlist, new_netlist] : *pairs) {
    {
      RR_QUIET_LISTENERS quiet;
      rr_align_reordered_luts(*old_netlist, *new_netlist);
    }
    const std::vector<std::string> left_out = left_out_of(*pairing, new_netlist);
    const RR_ATOM_DIFF d = rr_compare_netlists(*old_netlist, *new_netlist, nullptr, &left_out);
    *changed = *changed || !(d.changed.empty() && d.added.empty() && d.removed.empty() && d.renamed.empty());
    for (const auto& [was, now] : d.renamed) {
      m_renamed[was] = now;
      m_renamed_back[now] = was;
    }
  }
  // A new partition is a change; its LUTs are aligned with the loaded atoms
  // it takes (those of the root partition).
  for (const RR_NEW_PARTITION& p : pairing->added) {
    *changed = true;
    if (NLX_ATOM_NETLIST* block = block_netlist(*m_new, p.instance)) {
      RR_QUIET_LISTENERS quiet;
      rr_align_reordered_luts(*ZHD_ROOT::get().get_design()->get_top_partition()->get_netlist(), *block);
    }
  }
  return true;
}

bool RR_ENGINE::init()
{
  if (!need_design()) return false;
  if (!m_new) return fail("rr pre_check has not read a new synthesis result");
  m_started = true;
  m_partition_selected = false;
  m_has_diff = false;
  m_committed_any = false;
  m_deferred.clear();
  m_pending = std::make_unique<RAPID_RECOMPILE_TCL_RESULT>();
  published().reset();
  return true;
}

bool RR_ENGINE::init_partition(const std::string& name)
{
  if (!m_started) return fail("rr init has not started a run");
  if (!ZHD_ROOT::get().get_design()->find_partition(name))
    return fail(fmt::format("the design has no partition \"{}\"", name));
  m_partition = name;
  m_partition_selected = true;
  m_has_diff = false;
  return true;
}

bool RR_ENGINE::zsyn_skipped() const
{
  // Every partition of the design with a netlist is compared with its block
  // of the new netlist.
  if (!m_partition_selected) return true;
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  const ZHD_PARTITION* p = design ? design->find_partition(m_partition) : nullptr;
  return !p || !p->get_netlist();
}

bool RR_ENGINE::selected_netlists(NLX_ATOM_NETLIST** live, const NLX_ATOM_NETLIST** fresh,
                                  std::vector<std::string>* left_out)
{
  if (!m_new) return fail("rr pre_check has not read a new synthesis result");
  const ZHD_PARTITION* p = ZHD_ROOT::get().get_design()->find_partition(m_partition);
  if (!p || !p->get_netlist()) return fail(fmt::format("the design has no partition \"{}\" with a netlist", m_partition));
  std::string why;
  const auto pairing = partition_netlists(*m_new, &why);
  if (!pairing) return fail(why);
  for (const auto& [mine, theirs] : pairing->pairs)
    if (mine == p->get_netlist()) {
      *live = mine;
      *fresh = theirs;
      if (left_out) *left_out = left_out_of(*pairing, theirs);
      return true;
    }
  return fail(fmt::format("partition \"{}\" has no block in the new netlist", m_partition));
}

bool RR_ENGINE::diff_netlist()
{
  if (!m_partition_selected) return fail("rr init_partition has not selected a partition");
  if (!need_design()) return false;
  NLX_ATOM_NETLIST* live = nullptr;
  const NLX_ATOM_NETLIST* fresh = nullptr;
  std::vector<std::string> left_out;
  if (!selected_netlists(&live, &fresh, &left_out)) return false;
  // A reader of an atom renamed in another partition reads the same logic.
  m_diff = rr_compare_netlists(*live, *fresh, &m_renamed, &left_out);
  m_has_diff = true;
  return true;
}

bool RR_ENGINE::check_netlist_diff(std::string* why) const
{
  if (!m_has_diff) return *why = "rr diff_netlist has not compared the partition", false;
  const int64_t limit = cfg_get_int_value("rr_netlist_diff_limit", 100);
  const size_t touched = m_diff.changed.size() + m_diff.added.size() + m_diff.removed.size();
  const size_t base = std::max<size_t>(m_diff.compared(), 1);
  if (limit < 100 && int64_t(touched * 100) > limit * int64_t(base)) {
    *why = fmt::format("{} of {} atoms differ, more than rr_netlist_diff_limit ({}%)", touched, m_diff.compared(),
                       limit);
    return false;
  }
  return true;
}

bool RR_ENGINE::check_placement_support(std::string* why) const
{
  if (!m_has_diff) return *why = "rr diff_netlist has not compared the partition", false;
  const auto news = design_atoms_by_name(*m_new);
  for (const std::string& name : m_diff.added) {
    const NLX_ATOM_NODE* n = news.at(name);
    // New pads, IO buffers, PLLs and clock buffers are placed by the driver's
    // periphery planner (the clock network then routes like any global signal).
    if (nlx_node_site_class(n) < 0) {
      *why = fmt::format("new atom {} ({}) has no kind of site on the device", name,
                         nlx_atom_type_name(n->get_atom_type()));
      return false;
    }
  }
  return true;
}

bool RR_ENGINE::commit_partition()
{
  if (!m_partition_selected) return fail("rr init_partition has not selected a partition");
  if (zsyn_skipped()) return true;
  if (!m_has_diff) return fail("rr diff_netlist has not compared the partition");
  NLX_DESIGN& live = TREN_ENV::get_env()->get_nlx_design();
  NLX_ATOM_NETLIST* partition_netlist = nullptr;
  const NLX_ATOM_NETLIST* fresh = nullptr;
  if (!selected_netlists(&partition_netlist, &fresh)) return false;
  NLX_ATOM_NETLIST& netlist = *partition_netlist;
  const size_t touched = m_diff.changed.size() + m_diff.added.size() + m_diff.removed.size() + m_diff.renamed.size();
  if (!netlist.is_modifiable()) {
    // A read-only partition (the static region of a partial-reconfiguration
    // implementation, an imported partition) takes no change; one the new
    // netlist leaves as it is passes.
    if (touched)
      return fail(fmt::format("{} is read-only, and the new netlist changes {} of its atoms (a full compile takes "
                              "the change)",
                              m_partition.empty() ? std::string("the top partition")
                                                  : fmt::format("partition \"{}\"", m_partition),
                              touched));
    record_diff();
    return true;
  }
  ARX_NAMESPACE* ns = netlist.get_namespace();
  if (!ns) return fail("the loaded netlist has no namespace");
  RAPID_RECOMPILE_TCL_RESULT& result = *m_pending;

  std::vector<NLX_ATOM_NODE*> new_order;
  const auto news = atoms_by_name(*fresh, &new_order);
  auto lives = atoms_by_name(netlist);
  const std::set<std::string> removed(m_diff.removed.begin(), m_diff.removed.end());
  const std::set<std::string> added(m_diff.added.begin(), m_diff.added.end());

  // Removed atoms leave their netlist (their connections stay until the
  // driver deletes them with their routing).
  // Renamed atoms take their new names and stay what they are.
  for (const auto& [was, now] : m_diff.renamed) {
    NLX_ATOM_NODE* n = lives.at(was);
    ARX_INSTANCE_NAME* name = ns->create_instance_name_from_path(now);
    if (!name) return fail(fmt::format("atom {} cannot take its new name {}", was, now));
    n->set_instance_name(name);
    lives.erase(was);
    lives[now] = n;
  }
  // Done: the other partitions see these atoms under their new names now.
  for (const auto& [was, now] : m_diff.renamed) {
    m_renamed.erase(was);
    m_renamed_back.erase(now);
  }
  std::unordered_map<std::string, uint32_t> removed_location;
  // Placed removed atoms by what they read: a new atom of the same kind that
  // reads the same outputs takes over the place (a function changed under a
  // new name).
  std::vector<READ_PLACE> removed_reads;
  for (const std::string& name : m_diff.removed) {
    NLX_ATOM_NODE* n = lives.at(name);
    if (n->is_placed()) {
      removed_location[name] = n->get_location_index();
      removed_reads.push_back({n->get_atom_type(), outputs_read(n), n->get_location_index()});
    }
    result.m_deleted.emplace_back(n, &netlist);
    netlist.remove_node(n);
    lives.erase(name);
  }
  // New atoms: unplaced copies of the new netlist's atoms, with its names.
  for (const std::string& name : m_diff.added) {
    const NLX_ATOM_NODE* src = news.at(name);
    NLX_ATOM_NODE* n = NLX_ATOM_FACTORY::create_node(live.family(), src->get_atom_type());
    if (!n) return fail(fmt::format("atom type {} of new atom {} is unknown", src->get_atom_type(), name));
    for (NLX_NODE_FIELD f : {NLX_NODE_FIELD::MODE, NLX_NODE_FIELD::BITS, NLX_NODE_FIELD::FLAGS,
                             NLX_NODE_FIELD::BASIC_TYPE, NLX_NODE_FIELD::WYSIWYG_TYPE, NLX_NODE_FIELD::LUT_INPUTS,
                             NLX_NODE_FIELD::LUT_TABLE})
      if (n->get_field(f) != src->get_field(f)) n->set_field(f, src->get_field(f));
    for (const NLX_PARAM& p : values_of(src)) n->set_parameter(p);
    n->set_literal_threshold(true, src->get_literal_threshold(true));
    n->set_literal_threshold(false, src->get_literal_threshold(false));
    n->set_instance_name(ns->create_instance_name_from_path(name));
    for (const NLX_ATOM_ITERM* t : src->iterms()) {
      NLX_ATOM_ITERM* c = n->create_input_term(t->get_port_type(), t->get_literal_index());
      if (t->get_any_usage_as() != t->get_port_type()) c->set_usage_as(t->get_any_usage_as());
    }
    for (const NLX_ATOM_OTERM* t : src->oterms()) {
      NLX_ATOM_OTERM* c = n->create_output_term(t->get_port_type(), t->get_literal_index());
      if (t->get_any_usage_as() != t->get_port_type()) c->set_usage_as(t->get_any_usage_as());
      if (t->get_flag_byte()) c->set_flag_byte(t->get_flag_byte());
    }
    netlist.add_node(n);
    lives[name] = n;
    std::optional<uint32_t> hinted;
    if (auto it = removed_location.find(name); it != removed_location.end()) hinted = it->second;
    else hinted = take_read_place(removed_reads, src->get_atom_type(), outputs_read(src));
    if (hinted) {
      RAPID_RECOMPILE_PLACER_HINT hint;
      hint.set_gid(*hinted);
      hint.set_strength(RAPID_RECOMPILE_PLACER_HINT::hint_strength_high());
      hint.set_from_pfit_netlist(true);
      result.m_hints[n->get_id()] = hint;
    }
  }
  // Sources by name in the whole design (a source may lie in another partition).
  auto sources = design_atoms_by_name(live);
  const auto fresh_atoms = design_atoms_by_name(*m_new);
  // Function and connections of every atom of the new netlist.
  for (const NLX_ATOM_NODE* src : new_order) {
    const std::string name = name_of(src);
    NLX_ATOM_NODE* n = lives.at(name);
    const bool kept = !added.count(name);
    bool changed = false;
    if (kept) {
      if (n->get_lutmask() != src->get_lutmask()) {
        n->set_lutmask(src->get_lutmask());
        changed = true;
      }
      if (n->get_mode() != src->get_mode()) {
        n->set_field(NLX_NODE_FIELD::MODE, src->get_mode());
        changed = true;
      }
      if (values_of(n) != values_of(src)) {
        for (const NLX_PARAM& p : values_of(n)) n->remove_parameter(p.kind, p.id);
        for (const NLX_PARAM& p : values_of(src)) n->set_parameter(p);
        changed = true;
      }
      // Outputs the new netlist's atom has and this one lacks (the carry
      // output of the cell a chain now goes on from), so that their readers
      // can connect below.
      for (const NLX_ATOM_OTERM* t : src->oterms()) {
        if (n->get_output_term_by_type(t->get_port_type(), t->get_literal_index())) continue;
        NLX_ATOM_OTERM* c = n->create_output_term(t->get_port_type(), t->get_literal_index());
        if (t->get_any_usage_as() != t->get_port_type()) c->set_usage_as(t->get_any_usage_as());
        if (t->get_flag_byte()) c->set_flag_byte(t->get_flag_byte());
        changed = true;
      }
    }
    std::set<PORT_KEY> wanted;
    for (const NLX_ATOM_ITERM* t : src->iterms()) {
      const PORT_KEY key{t->get_port_type(), t->get_literal_index()};
      wanted.insert(key);
      const INPUT_VIEW want = view_of(t);
      NLX_ATOM_ITERM* mine = n->get_input_term_by_type(key.first, key.second);
      if (!mine) {
        if (want.source.empty() && want.constant == 0 && want.flags == 0) continue;
        mine = n->create_input_term(key.first, key.second);
      }
      NLX_ATOM_OTERM* driver = nullptr;
      bool later = false;
      if (!want.source.empty()) {
        // An atom renamed in a partition committed later has its loaded name still.
        auto back = m_renamed_back.find(want.source);
        auto it = sources.find(back != m_renamed_back.end() ? back->second : want.source);
        if (it != sources.end()) driver = it->second->get_output_term_by_type(want.source_type, want.source_literal);
        // A source that a partition committed later brings: connected then.
        later = !driver && fresh_atoms.count(want.source) > 0;
        if (!driver && !later)
          return fail(fmt::format("input {}.{} of the new netlist reads {}, which the engine cannot find", name,
                                  key.first, want.source));
      }
      // A reader behind a kept pass-through chain stays behind it.
      if (!later && read_source(mine, &m_diff.kept_heads) == driver && mine->get_flag_byte() == want.flags &&
          mine->get_field(NLX_TERM_FIELD::CONSTANT) == want.constant)
        continue;
      if (later || read_source(mine, &m_diff.kept_heads) != driver) {
        if (mine->get_source(NLX_TRAVERSE_LOCAL)) nlx_disconnect(mine);
        if (later)
          m_deferred.push_back({mine, want.source, want.source_type, want.source_literal});
        else if (driver && !connect_across(mine, driver))
          return false;
      }
      if (mine->get_flag_byte() != want.flags) mine->set_flag_byte(want.flags);
      if (mine->get_field(NLX_TERM_FIELD::CONSTANT) != want.constant)
        mine->set_field(NLX_TERM_FIELD::CONSTANT, want.constant);
      if (kept) {
        result.m_reconnected.emplace_back(mine);
        changed = true;
      }
    }
    if (kept) {
      // Inputs the new netlist no longer drives.
      for (NLX_ATOM_ITERM* mine : n->iterms()) {
        if (wanted.count(PORT_KEY{mine->get_port_type(), mine->get_literal_index()})) continue;
        if (!mine->get_source(NLX_TRAVERSE_LOCAL) && mine->get_field(NLX_TERM_FIELD::CONSTANT) == 0) continue;
        if (mine->get_source(NLX_TRAVERSE_LOCAL)) nlx_disconnect(mine);
        if (mine->get_field(NLX_TERM_FIELD::CONSTANT) != 0) mine->set_field(NLX_TERM_FIELD::CONSTANT, 0);
        result.m_reconnected.emplace_back(mine);
        changed = true;
      }
    }
    if (changed) result.m_changed.push_back(n->get_id());
  }
  carry_net_aliases(*fresh, *ns, lives);
  record_diff();
  return true;
}

// The compared partition's lists join the result; the partition is reworked
// when something of it changed.
void RR_ENGINE::record_diff()
{
  RAPID_RECOMPILE_TCL_RESULT& result = *m_pending;
  auto append = [](std::vector<std::string>& to, const std::vector<std::string>& from) {
    to.insert(to.end(), from.begin(), from.end());
  };
  append(result.m_diff.unchanged, m_diff.unchanged);
  append(result.m_diff.changed, m_diff.changed);
  append(result.m_diff.added, m_diff.added);
  append(result.m_diff.removed, m_diff.removed);
  append(result.m_diff.kept, m_diff.kept);
  result.m_diff.renamed.insert(result.m_diff.renamed.end(), m_diff.renamed.begin(), m_diff.renamed.end());
  result.m_diff.kept_heads.insert(m_diff.kept_heads.begin(), m_diff.kept_heads.end());
  const bool changed_here =
      !(m_diff.changed.empty() && m_diff.added.empty() && m_diff.removed.empty() && m_diff.renamed.empty());
  m_committed_any = m_committed_any || changed_here;
  if (ZHD_PARTITION* p = ZHD_ROOT::get().get_design()->find_partition(m_partition)) p->set_rework(changed_here);
  m_has_diff = false;
}

bool RR_ENGINE::connect_across(NLX_ATOM_ITERM* mine, NLX_ATOM_OTERM* driver)
{
  std::string why;
  NLX_ATOM_OTERM* there =
      reach(driver, mine->get_my_node()->get_parent_netlist(), TREN_ENV::get_env()->get_nlx_design().family(), &why);
  if (!there)
    return fail(fmt::format("input {} cannot be connected to {} across partitions: {}", name_of(mine->get_my_node()),
                            name_of(driver->get_my_node()), why));
  nlx_connect(mine, there);
  return true;
}

std::vector<RR_NEW_PARTITION> RR_ENGINE::new_partitions_of(const std::string& parent)
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  const ZHD_PARTITION* p = design ? design->find_partition(parent) : nullptr;
  if (!m_new || !p || !p->is_top()) return {};
  std::string why;
  const auto pairing = partition_netlists(*m_new, &why);
  return pairing ? pairing->added : std::vector<RR_NEW_PARTITION>();
}

bool RR_ENGINE::commit()
{
  if (!m_started) return fail("rr init has not started a run");
  // Inputs whose new source came with a partition committed after theirs.
  if (!m_deferred.empty()) {
    const auto sources = design_atoms_by_name(TREN_ENV::get_env()->get_nlx_design());
    for (const DEFERRED& d : m_deferred) {
      auto it = sources.find(d.source);
      NLX_ATOM_OTERM* driver = it == sources.end() ? nullptr : it->second->get_output_term_by_type(d.type, d.literal);
      if (!driver)
        return fail(fmt::format("input {} of the new netlist reads {}, which the engine cannot find",
                                name_of(d.iterm->get_my_node()), d.source));
      if (!connect_across(d.iterm, driver)) return false;
    }
    m_deferred.clear();
  }
  if (m_committed_any)
    published() = std::move(m_pending);
  else
    published().reset();
  m_pending.reset();
  m_started = false;
  m_partition_selected = false;
  return true;
}

bool RR_ENGINE::finalize()
{
  // The re-implemented partitions are done.
  if (ZHD_DESIGN* d = ZHD_ROOT::get().get_design())
    for (const auto& p : d->partitions()) p->set_rework(false);
  // The recompile input has been carried into the design.
  if (!m_new_file.empty()) {
    std::error_code ec;
    std::filesystem::remove(m_new_file, ec);
  }
  {
    RR_QUIET_LISTENERS quiet;
    m_new.reset();
  }
  m_new_file.clear();
  return true;
}

std::string RR_ENGINE::diff_text() const
{
  const RR_ATOM_DIFF* d = current_diff();
  if (!d && RAPID_RECOMPILE_TCL_RESULT::get()) d = &RAPID_RECOMPILE_TCL_RESULT::get()->get_diff();
  if (!d) return "";
  std::string t;
  for (const auto& [word, names] : {std::pair<const char*, const std::vector<std::string>*>{"changed", &d->changed},
                                    {"added", &d->added},
                                    {"removed", &d->removed},
                                    {"kept", &d->kept}})
    for (const std::string& n : *names) t += fmt::format("{} {}\n", word, n);
  for (const auto& [was, now] : d->renamed) t += fmt::format("renamed {} {}\n", was, now);
  t += fmt::format("unchanged {} atoms\n", d->unchanged.size());
  return t;
}

std::string RR_ENGINE::diff_html() const
{
  std::string rows;
  auto escape = [](const std::string& s) {
    std::string o;
    for (char c : s) {
      if (c == '<') o += "&lt;";
      else if (c == '>') o += "&gt;";
      else if (c == '&') o += "&amp;";
      else o += c;
    }
    return o;
  };
  const std::string text = diff_text();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    rows += "<tr><td>" + escape(text.substr(start, end - start)) + "</td></tr>\n";
    start = end + 1;
  }
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Recompile difference</title></head><body>\n"
         "<table>\n" +
         rows + "</table>\n</body></html>\n";
}
