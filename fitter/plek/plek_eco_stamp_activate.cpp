// Activation of a stored partition state: the partition's live atoms are
// replaced by the stored ones, which keep their stored placement and names;
// the connections through the boundary ports are made again at the live
// ports. Activation cannot be undone: it clears the checkpoint history.
#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "arx/arx_names.h"
#include "dev/dev_location.h"
#include "dev/rgv_route.h"
#include "legality/gote_volu_manager.h"
#include "cfg/cfg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "obik/obik.h"
#include "place/lab_rules.h"
#include "place_db/place_db.h"
#include "plek_dev_utils.h"
#include "plek_eco_lur.h"
#include "plek_eco_stamp.h"
#include "plek_eco_stamp_wireluts.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_netlist_queries.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_partition_db.h"
#include "zhd/zhd_project.h"
#include "zhd/zpr.h"

namespace {

// The path of a name relative to the partition's root name.
std::string relative_path(const ARX_INSTANCE_NAME* name, const std::string& partition_path)
{
  if (!name) return {};
  std::string path = name->get_short_hpath();
  if (!partition_path.empty() && path.size() > partition_path.size() &&
      path.compare(0, partition_path.size(), partition_path) == 0 && path[partition_path.size()] == '|')
    path.erase(0, partition_path.size() + 1);
  return path;
}

// A node's inputs or outputs in slot order, the empty slots passed over:
// what iterms() and oterms() list, without the list each of those makes (an
// activation walks every term of a partition several times).
template <typename TERM>
struct TERMS {
  const std::vector<TERM*>& slots;
  struct ITERATOR {
    typename std::vector<TERM*>::const_iterator at, end;
    ITERATOR(typename std::vector<TERM*>::const_iterator a, typename std::vector<TERM*>::const_iterator e)
        : at(a), end(e)
    {
      skip();
    }
    void skip()
    {
      while (at != end && !*at) ++at;
    }
    TERM* operator*() const { return *at; }
    ITERATOR& operator++()
    {
      ++at;
      skip();
      return *this;
    }
    bool operator!=(const ITERATOR& o) const { return at != o.at; }
  };
  ITERATOR begin() const { return {slots.begin(), slots.end()}; }
  ITERATOR end() const { return {slots.end(), slots.end()}; }
};
TERMS<NLX_ATOM_ITERM> inputs(const NLX_ATOM_NODE* node) { return {node->input_slots()}; }
TERMS<NLX_ATOM_OTERM> outputs(const NLX_ATOM_NODE* node) { return {node->output_slots()}; }

struct EXCHANGE {
  NLX_ATOM_NETLIST* live = nullptr;
  NLX_ATOM_NETLIST* stored = nullptr;
  ARX_NAMESPACE* live_names = nullptr;
  std::string partition_path;
  boost::unordered_flat_map<std::string, NLX_ATOM_NODE*> live_ports_by_path;
  std::unordered_map<const NLX_ATOM_NODE*, NLX_ATOM_NODE*> eq_port;

  // The live names of the partition's atoms, by their paths: kept as a tree
  // of the paths' units (a unit below a level), so that a stored name is
  // matched a level at a time from its parent's match, without writing out
  // its whole path. The first name of a path is kept.
  void register_live_name(ARX_INSTANCE_NAME* name)
  {
    if (!name) return;
    const int32_t level = path_level(name);
    if (!level_names[size_t(level)]) level_names[size_t(level)] = name;
  }
  // The live name of a stored name: the live name of an atom of the same
  // path, or the live name that path leads to from the live root (every
  // missing level made, top down). A path is made under the live root once
  // (the levels reached are kept per stored name); a second stored name of
  // that path finds the same levels there.
  ARX_INSTANCE_NAME* translate(const ARX_INSTANCE_NAME* stored_name)
  {
    if (!stored_name) return nullptr;
    if (const int32_t level = stored_level(stored_name); level >= 0 && level_names[size_t(level)])
      return level_names[size_t(level)];
    ARX_INSTANCE_NAME* made = live_level(stored_name);
    if (made->get_namespace() != live_names) PLEK_INTERNAL_ERROR("iname->get_namespace() == &src_namespace");
    PLEK_DEBUG("Create name {} {}", made->get_id(), made->get_short_hpath());
    return made;
  }

private:
  // The level of the paths' tree below `parent` for `unit` (-1: none, or a
  // new one when `make`).
  int32_t child_level(int32_t parent, const std::string& unit, bool make)
  {
    // Most stored names lie below levels no live atom's path goes on from.
    if (!make && !level_parents[size_t(parent)]) return -1;
    m_key.assign(reinterpret_cast<const char*>(&parent), sizeof parent);
    m_key += unit;
    if (auto it = level_children.find(m_key); it != level_children.end()) return it->second;
    if (!make) return -1;
    const int32_t level = int32_t(level_names.size());
    level_names.push_back(nullptr);
    level_parents.push_back(false);
    level_parents[size_t(parent)] = true;
    level_children.emplace(m_key, level);
    return level;
  }
  // The level of a live name's path, made where missing. A live name's path
  // is the path below its namespace's root (`partition_path`, the live
  // root's own path, is empty: a root has no parent).
  int32_t path_level(const ARX_INSTANCE_NAME* name)
  {
    const ARX_INSTANCE_NAME* parent = name->get_parent();
    if (!parent) return 0;
    return child_level(path_level(parent), name->get_unit_name(), true);
  }
  // The level of a stored name's path (-1 when no live atom's path passes
  // through it), kept per stored name.
  int32_t stored_level(const ARX_INSTANCE_NAME* name)
  {
    const ARX_INSTANCE_NAME* parent = name->get_parent();
    if (!parent) return 0;
    if (auto it = stored_levels.find(name); it != stored_levels.end()) return it->second;
    const int32_t above = stored_level(parent);
    const int32_t level = above < 0 ? -1 : child_level(above, name->get_unit_name(), false);
    stored_levels.emplace(name, level);
    return level;
  }
  // The live name the path of a stored name leads to from the live root,
  // each level made where missing (create_instance_name_from_path of its
  // path).
  ARX_INSTANCE_NAME* live_level(const ARX_INSTANCE_NAME* name)
  {
    if (!name->get_parent()) return live_names->get_root();
    if (auto it = live_levels.find(name); it != live_levels.end()) return it->second;
    ARX_INSTANCE_NAME* level =
        live_names->create_instance_name(name->get_unit_name(), "", "", live_level(name->get_parent()));
    if (!level) PLEK_INTERNAL_ERROR("iname");
    live_levels.emplace(name, level);
    return level;
  }
  std::vector<ARX_INSTANCE_NAME*> level_names{nullptr};  // level 0: the empty path
  std::vector<bool> level_parents{false};                // whether a level has levels below it
  boost::unordered_flat_map<std::string, int32_t> level_children;
  std::string m_key;
  boost::unordered_flat_map<const ARX_INSTANCE_NAME*, int32_t> stored_levels;
  boost::unordered_flat_map<const ARX_INSTANCE_NAME*, ARX_INSTANCE_NAME*> live_levels;
};

struct CONNECTION {
  NLX_ATOM_OTERM* driver;
  NLX_ATOM_ITERM* sink;
  bool inverted;
  int global;
};

// Replaces the live atoms of the partition by the stored ones and makes the
// boundary connections again. Returns the number of atoms adopted.
std::vector<NLX_ATOM_NODE*> exchange_atoms(EXCHANGE& x, LUR& engine, bool pr_impl)
{
  // The live implementation: its ports stay, the rest goes.
  std::vector<NLX_ATOM_NODE*> doomed;
  for (NLX_ATOM_NODE* node : x.live->nodes(NLX_TRAVERSE_LOCAL)) {
    if (node->is_port()) {
      x.live_ports_by_path.emplace(relative_path(node->get_instance_name(), x.partition_path), node);
      continue;
    }
    for (NLX_ATOM_OTERM* out : outputs(node)) x.register_live_name(out->get_instance_name());
    x.register_live_name(node->get_instance_name());
    doomed.push_back(node);
  }
  // The routing outside a partial-reconfiguration partition ends and starts
  // at its wire LUTs: it moves onto the stored ones before the live ones go.
  if (pr_impl) {
    const PR_WIRELUT_ROUTING moved =
        move_pr_wirelut_routing(x.live, x.stored, TREN_ENV::get_env()->get_nlx_design().routing(), engine);
    PLEK_DEBUG("Moved routing for {} PR input wireluts, {} output wireluts", moved.inputs.size(),
               moved.o_mapping.size());
  }
  for (NLX_ATOM_NODE* node : doomed) {
    unregister_node_names(node);
    engine.delete_atom(node);
  }
  x.live->set_gnd_oterm(nullptr);

  // The stored implementation.
  std::vector<NLX_ATOM_NODE*> adopted;
  for (NLX_ATOM_NODE* node : x.stored->nodes(NLX_TRAVERSE_LOCAL)) {
    if (node->is_port()) {
      auto it = x.live_ports_by_path.find(relative_path(node->get_instance_name(), ""));
      if (it == x.live_ports_by_path.end()) PLEK_INTERNAL_ERROR("src_port");
      x.eq_port.emplace(node, it->second);
      continue;
    }
    adopted.push_back(node);
  }
  PLEK_DEBUG("Adding {} atoms", adopted.size());

  // The connections through the stored ports, made again at the live ones.
  std::vector<CONNECTION> to_make;
  std::vector<NLX_ATOM_ITERM*> to_break;
  size_t pass_throughs = 0;
  auto live_port = [&](const NLX_ATOM_NODE* stored_port) {
    auto it = x.eq_port.find(stored_port);
    if (it == x.eq_port.end()) PLEK_INTERNAL_ERROR("find_it != eq_port.end()");
    return it->second;
  };
  for (NLX_ATOM_NODE* node : adopted) {
    for (NLX_ATOM_ITERM* in : inputs(node)) {
      NLX_ATOM_OTERM* driver = in->get_source(NLX_TRAVERSE_LOCAL);
      if (!driver || !driver->get_my_node()->is_port()) continue;
      NLX_ATOM_NODE* port = live_port(driver->get_my_node());
      to_break.push_back(in);
      to_make.push_back({port->get_preferred_oterm(), in, in->is_inverted(), in->get_global()});
    }
    for (NLX_ATOM_OTERM* out : outputs(node))
      for (NLX_ATOM_ITERM* fan : out->fanout(NLX_TRAVERSE_LOCAL)) {
        if (!fan->get_my_node()->is_port()) continue;
        NLX_ATOM_NODE* port = live_port(fan->get_my_node());
        NLX_ATOM_ITERM* live_in = port->iterms().empty() ? nullptr : port->iterms().front();
        if (!live_in) PLEK_INTERNAL_ERROR("eq_src_node");
        to_break.push_back(fan);
        to_break.push_back(live_in);
        to_make.push_back({out, live_in, fan->is_inverted(), fan->get_global()});
      }
  }
  for (const auto& [stored_port, port] : x.eq_port)
    for (NLX_ATOM_ITERM* in : inputs(stored_port)) {
      NLX_ATOM_OTERM* driver = in->get_source(NLX_TRAVERSE_LOCAL);
      if (!driver || !driver->get_my_node()->is_port()) continue;
      NLX_ATOM_NODE* from = live_port(driver->get_my_node());
      NLX_ATOM_ITERM* live_in = port->iterms().empty() ? nullptr : port->iterms().front();
      if (!live_in) PLEK_INTERNAL_ERROR("eq_src_node");
      ++pass_throughs;
      to_break.push_back(in);
      to_break.push_back(live_in);
      to_make.push_back({from->get_preferred_oterm(), live_in, in->is_inverted(), in->get_global()});
    }
  PLEK_DEBUG("connections_to_break={}, connections_to_make={}, pass_throughs={}", to_break.size(), to_make.size(),
             pass_throughs);
  for (NLX_ATOM_ITERM* in : to_break)
    if (in->get_source(NLX_TRAVERSE_LOCAL)) in->disconnect_from_source(2);

  // Move the stored atoms into the live netlist under live names: out of
  // the stored netlist all at once (one by one, each removal shifted the
  // whole list: quadratic in the partition).
  for (NLX_ATOM_NODE* node : adopted) {
    for (NLX_ATOM_OTERM* out : outputs(node))
      if (out->get_instance_name()) out->set_instance_name(x.translate(out->get_instance_name()));
    node->set_instance_name(x.translate(node->get_instance_name()));
  }
  x.stored->remove_nodes(adopted);
  for (NLX_ATOM_NODE* node : adopted) {
    x.live->add_node(node);
    engine.insert_atom(node, false);
    register_node_names(node);
  }
  // The block's atoms are not the engine's to connect (it addresses the
  // design's top netlist); activation is not undoable, so the netlist's own
  // writers make the connections.
  for (const CONNECTION& c : to_make) {
    if (NLX_ATOM_OTERM* old = c.sink->get_source(NLX_TRAVERSE_LOCAL); old && old != c.driver)
      c.sink->disconnect_from_source(2);
    if (!c.sink->get_source(NLX_TRAVERSE_LOCAL)) {
      c.driver->insert_fanout(c.sink);
      c.sink->set_global(c.global);
      if (c.inverted != c.sink->is_inverted()) c.sink->invert();
    }
    if (c.sink->get_source(NLX_TRAVERSE_LOCAL) != c.driver)
      PLEK_INTERNAL_ERROR("oterm == iterm->get_source( NLX_TRAVERSE::LOCAL )");
  }
  return adopted;
}

// A stamped atom unplaced because read-only atoms of the design hold its ALE.
struct STATE_ATOM_UNPLACED {
  const NLX_ATOM_NODE* atom = nullptr;
  const NLX_ATOM_NODE* holder = nullptr;
  uint32_t location = 0;
};
struct COLLISIONS {
  size_t others_unplaced = 0;
  std::vector<STATE_ATOM_UNPLACED> state_unplaced;
};

// The stamped atoms keep their stored locations. Where one now shares an
// ALE with atoms of the rest of the design and the ALE breaks the LAB rules,
// those other atoms are unplaced (legalisation places them again). Atoms
// that cannot move (read-only, such as the static region of a partial-
// reconfiguration implementation) keep their places: the stamped atoms of
// that ALE are unplaced instead, for eco place_all to place again.
COLLISIONS unplace_colliding_atoms(const std::vector<NLX_ATOM_NODE*>& adopted, LUR& engine)
{
  COLLISIONS out;
  PLACE_DB* place_db = PLACE_DB::get();
  if (!place_db) return out;
  const boost::unordered_flat_set<const NLX_ATOM_NODE*> stamped(adopted.begin(), adopted.end());
  boost::unordered_flat_set<uint32_t> seen;
  // The ALEs found legal, by their first atom: the other atoms of one are
  // not checked again (an ALE held the LAB rules' check once per atom), and
  // what follows an illegal one changes only its own atoms.
  boost::unordered_flat_set<const NLX_ATOM_NODE*> legal_ales;
  for (NLX_ATOM_NODE* node : adopted) {
    const uint32_t location = node->get_location_index();
    if (location == NLX_LOCATION_UNPLACED || node->is_volu_register() || !seen.insert(location).second) continue;
    std::vector<NLX_ATOM_NODE*> ale = place_db->get_ale_atoms_of(location);
    if (!ale.empty() && legal_ales.contains(ale.front())) continue;
    // An ALE of stamped atoms alone changes nothing, whatever the rules
    // say: it holds no other atom to unplace and none read-only (the
    // partitions merged apart from each other fill most ALEs so).
    // Either way the ALE's other atoms find the same ALE and pass: their
    // places need no look.
    auto pass_ale = [&] {
      for (const NLX_ATOM_NODE* a : ale)
        if (a->is_placed()) seen.insert(a->get_location_index());
    };
    if (std::all_of(ale.begin(), ale.end(), [&](const NLX_ATOM_NODE* a) { return stamped.contains(a); })) {
      pass_ale();
      continue;
    }
    bool legal = true;
    for (const LAB_PLACED& lab : lab_group_placed_atoms(place_db->get_die_info(), ale))
      if (!lab_check(lab.atoms).legal()) legal = false;
    if (legal) {
      if (!ale.empty()) legal_ales.insert(ale.front());
      pass_ale();
      continue;
    }
    std::vector<const NLX_ATOM_NODE*> fixed;
    for (NLX_ATOM_NODE* other : ale)
      if (!stamped.contains(other) && other->is_placed() && !other->is_modifiable()) fixed.push_back(other);
    if (!fixed.empty()) {
      for (NLX_ATOM_NODE* own : ale) {
        if (!stamped.contains(own) || !own->is_placed()) continue;
        // Named: the read-only atom on the same site, else one of its ALE.
        const uint32_t site = own->get_location_index();
        auto holder = std::find_if(fixed.begin(), fixed.end(),
                                   [&](const NLX_ATOM_NODE* f) { return f->get_location_index() == site; });
        out.state_unplaced.push_back({own, holder != fixed.end() ? *holder : fixed.front(), site});
        engine.set_location(own, NLX_LOCATION_UNPLACED);
      }
      continue;
    }
    for (NLX_ATOM_NODE* other : ale)
      if (!stamped.contains(other) && other->is_placed()) {
        PLEK_DEBUG("Imported state has a node at gid={} but design already has a node placed there imported={} "
                   "orig={} i={} o={}",
                   location, node->get_id(), other->get_id(), node->get_string_hpath(), other->get_string_hpath());
        engine.set_location(other, NLX_LOCATION_UNPLACED);
        ++out.others_unplaced;
      }
  }
  return out;
}

// A routing element of a route: its gid, and on a multi-die device the die
// (dorlet) it lies on (0 elsewhere); the same gid on two dies is two
// elements.
struct PATH_ELEMENT {
  uint32_t gid;
  uint32_t dorlet;
  uint32_t node() const { return gid & ~NLX_RE_ROUTING::ELEMENT_BIT; }
  uint64_t key() const { return (uint64_t(dorlet) << 32) | (gid | NLX_RE_ROUTING::ELEMENT_BIT); }
};

// A set of routing elements: a bit per routing node on each die, since a
// copy looks up every element of every stored route and the set holds the
// whole merged design's routing (a hash set of keys cost more than the
// records it guarded). Node ids past the routing graphs of the devices, and
// dies past the first few, go to a hash set.
class ELEMENT_SET {
public:
  bool empty() const { return m_count == 0; }
  bool contains(const PATH_ELEMENT& e) const
  {
    const uint32_t node = e.node();
    if (e.dorlet >= DIES || node >= NODES) return m_rest.contains(e.key());
    const std::vector<uint64_t>& bits = m_bits[e.dorlet];
    return node / 64 < bits.size() && (bits[node / 64] >> (node % 64) & 1);
  }
  void insert(const PATH_ELEMENT& e)
  {
    const uint32_t node = e.node();
    if (e.dorlet >= DIES || node >= NODES) {
      if (m_rest.insert(e.key()).second) ++m_count;
      return;
    }
    std::vector<uint64_t>& bits = m_bits[e.dorlet];
    if (node / 64 >= bits.size()) bits.resize(std::max<size_t>(node / 64 + 1, bits.size() * 2), 0);
    uint64_t& word = bits[node / 64];
    const uint64_t bit = uint64_t(1) << (node % 64);
    if (!(word & bit)) ++m_count;
    word |= bit;
  }

private:
  static constexpr uint32_t DIES = 8;
  static constexpr uint32_t NODES = 1u << 27;  // 16 MB of bits a die at most
  std::array<std::vector<uint64_t>, DIES> m_bits;
  boost::unordered_flat_set<uint64_t> m_rest;
  size_t m_count = 0;
};

// The stored routing, indexed before the atoms change hands: the records
// that end at each input and the root of each output's tree.
struct STORED_ROUTES {
  const NLX_RE_ROUTING* routing = nullptr;
  // An input's sink records in record order: the first and the last of a
  // list linked through `next_leaf` (most inputs have one; a list per input
  // cost an allocation each).
  struct LEAF_ENDS {
    int32_t first, last;
  };
  boost::unordered_flat_map<const NLX_ATOM_ITERM*, LEAF_ENDS> sink_leaves;
  std::vector<int32_t> next_leaf;
  boost::unordered_flat_map<const NLX_ATOM_OTERM*, int32_t> source_roots;
  // The raw roots whose trees hold a sink at a boundary port (few trees do:
  // the others need no walk for them).
  boost::unordered_flat_set<int32_t> port_leaf_roots;

  // The sink records of one input, in record order.
  struct LEAVES {
    const std::vector<int32_t>* next;
    int32_t first;
    struct ITERATOR {
      const std::vector<int32_t>* next;
      int32_t r;
      int32_t operator*() const { return r; }
      ITERATOR& operator++()
      {
        r = (*next)[size_t(r)];
        return *this;
      }
      bool operator!=(const ITERATOR& o) const { return r != o.r; }
    };
    ITERATOR begin() const { return {next, first}; }
    ITERATOR end() const { return {next, -1}; }
  };

  // Raw trees: a pipeline register on a wire ends one (a sink at its data
  // input) and starts the next (a root at its output).
  explicit STORED_ROUTES(const NLX_RE_ROUTING* rt) : routing(rt)
  {
    if (!rt) return;
    for (int32_t r = 0; r < rt->record_count(); ++r) {
      if (!rt->is_port_record(r)) continue;
      const uint8_t ns = rt->port_namespaces()[size_t(rt->raw_element(r))];
      NLX_ATOM_TERM* term = rt->get_port_term(rt->raw_element(r));
      if (!term) continue;
      if (ns == 8 && rt->raw_parent(r) != -1) {
        if (next_leaf.empty()) next_leaf.assign(size_t(rt->record_count()), -1);
        auto [it, fresh] = sink_leaves.try_emplace(static_cast<NLX_ATOM_ITERM*>(term), LEAF_ENDS{r, r});
        if (!fresh) {
          next_leaf[size_t(it->second.last)] = r;
          it->second.last = r;
        }
        if (term->get_my_node()->is_port()) port_leaf_roots.insert(raw_root(r));
      }
      if (ns == 9 && rt->raw_parent(r) == -1) source_roots.emplace(static_cast<NLX_ATOM_OTERM*>(term), r);
    }
  }
  // The raw root above a record (-1 when the walk up does not end).
  int32_t raw_root(int32_t r) const
  {
    for (int32_t steps = 0; steps <= routing->record_count(); ++steps) {
      const int32_t up = routing->raw_parent(r);
      if (up == -1) return r;
      r = up;
    }
    return -1;
  }
  LEAVES leaves_of(const NLX_ATOM_ITERM* i) const
  {
    auto it = sink_leaves.find(i);
    return {&next_leaf, it == sink_leaves.end() ? -1 : it->second.first};
  }
  // The sinks at boundary ports in the raw tree of `root`, in pre-order.
  std::vector<int32_t> port_leaves(int32_t root) const
  {
    if (!port_leaf_roots.contains(root)) return {};
    std::vector<int32_t> out, stack{root};
    for (size_t steps = 0; !stack.empty() && steps <= size_t(routing->record_count()); ++steps) {
      const int32_t r = stack.back();
      stack.pop_back();
      if (r != root && routing->is_port_record(r) && routing->port_namespaces()[size_t(routing->raw_element(r))] == 8)
        if (const NLX_ATOM_TERM* t = routing->get_port_term(routing->raw_element(r)); t && t->get_my_node()->is_port())
          out.push_back(r);
      std::vector<int32_t> kids;
      for (int32_t c = routing->raw_first_child(r); c != -1; c = routing->raw_next_sibling(c)) kids.push_back(c);
      stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
    return out;
  }
  // The routing elements from the raw root down to the record above `leaf`
  // (virtual records left out).
  std::vector<PATH_ELEMENT> path_to(int32_t leaf) const
  {
    std::vector<PATH_ELEMENT> path;
    path_to(leaf, path);
    return path;
  }
  // The same into `path` (its room kept from one route to the next).
  void path_to(int32_t leaf, std::vector<PATH_ELEMENT>& path) const
  {
    path.clear();
    for (int32_t r = routing->raw_parent(leaf); r != -1 && path.size() <= size_t(routing->record_count());
         r = routing->raw_parent(r))
      if (routing->is_routing_element(r)) path.push_back({routing->element_gid(r), routing->get_dorlet_id(r)});
    std::reverse(path.begin(), path.end());
  }
};

struct ROUTING_COPY {
  size_t imported = 0;  // routes between stamped atoms
  size_t crossing = 0;  // routes through the boundary ports
  // Crossing routes whose far end moved since the state was stored (the
  // driver outside of a route entering, the sink outside of one leaving).
  size_t moved = 0;
  // Routes not copied because an element is in use: (source, sink) of each.
  std::vector<std::pair<NLX_ATOM_OTERM*, NLX_ATOM_ITERM*>> skipped;
  // Pipeline registers of the state on wires: kept there, and unplaced
  // because the wire is in use or their clock cannot reach it.
  size_t registers_kept = 0, registers_unplaced = 0;
};

// The routing elements in use, by the live routing of a design.
void collect_used_elements(const NLX_RE_ROUTING& live, ELEMENT_SET& used)
{
  for (int32_t r = 0; r < live.record_count(); ++r)
    if (live.is_routing_element(r)) used.insert(PATH_ELEMENT{live.element_gid(r), live.get_dorlet_id(r)});
}

// The elements in use as a run of batch activations sees them: taken
// from the live routing by the first activation of the run, then kept up to
// date with the elements each activation wires (so that two activations of
// a run never wire one element twice); released by the next activation out
// of batch mode. Elements freed meanwhile stay in it: a route over one is
// left to legalization, never copied over another net's wire. A record
// taken in another edit session (another design loaded since) is not used.
struct BATCH_RECORD {
  uint64_t session = 0;  // the edit context's generation (0: none taken)
  ELEMENT_SET elements;

  void release() { *this = BATCH_RECORD(); }
  ELEMENT_SET& of(const NLX_RE_ROUTING& live)
  {
    if (session != PLEK_ECO_LUR::generation()) release();
    if (elements.empty()) collect_used_elements(live, elements);
    session = PLEK_ECO_LUR::generation();
    return elements;
  }
};
BATCH_RECORD& batch_record()
{
  static BATCH_RECORD record;
  return record;
}

// Copies stored routes into the live routing, route by route (a route: the
// path from a tree's root to one sink). A route joins the live tree of its
// driver where that tree already runs the same way and wires the rest anew;
// it is skipped when an element of the rest is in use in the live routing
// (the router connects that input again). Crossing routes are copied too:
// - a route entering through an input port, from the driver outside that
//   now drives the port, when the stored route starts at that driver's
//   output;
// - the branch of a route leaving through an output port, to the sink
//   outside that the stored branch ends on (same input, same element).
class ROUTE_COPIER {
public:
  // `used`: the elements a route must not be wired over (see the batch
  // modes); the elements the copy wires are added to it.
  ROUTE_COPIER(const STORED_ROUTES& stored, NLX_RE_ROUTING& live, const DEV_DIE_INFO* die, ELEMENT_SET& used)
      : m_stored(stored), m_edit(live, "eco_activate_state_rt"), m_die(die), m_used(used)
  {
  }

  ROUTING_COPY run(const std::vector<NLX_ATOM_NODE*>& adopted, LUR& engine)
  {
    settle_wire_registers(adopted, engine);
    const boost::unordered_flat_set<const NLX_ATOM_NODE*> stamped(adopted.begin(), adopted.end());
    for (NLX_ATOM_NODE* node : adopted) {
      // Routes ending at the node's inputs: from a stamped driver, or entering.
      for (NLX_ATOM_ITERM* in : inputs(node)) {
        NLX_ATOM_OTERM* driver = in->get_source(NLX_TRAVERSE_FLATTEN);
        if (!driver) continue;
        const bool crossing = !stamped.contains(driver->get_my_node());
        for (int32_t leaf : m_stored.leaves_of(in)) {
          m_stored.path_to(leaf, m_path);
          const bool copied = import(m_path, driver, in, crossing);
          if (copied) ++(crossing ? m_out.crossing : m_out.imported);
        }
      }
      // Branches leaving through the output ports, each to the sink outside
      // that the stored branch ends on.
      for (NLX_ATOM_OTERM* out : outputs(node)) {
        auto root = m_stored.source_roots.find(out);
        if (root == m_stored.source_roots.end()) continue;
        const std::vector<int32_t> leaves = m_stored.port_leaves(root->second);
        if (leaves.empty()) continue;
        std::vector<NLX_ATOM_ITERM*> outside;
        for (NLX_ATOM_ITERM* fan : out->fanout(NLX_TRAVERSE_FLATTEN))
          if (!stamped.contains(fan->get_my_node())) outside.push_back(fan);
        for (int32_t leaf : leaves) {
          const std::vector<PATH_ELEMENT> path = m_stored.path_to(leaf);
          NLX_ATOM_ITERM* far = path.empty() ? nullptr : sink_on(outside, path.back());
          if (!far) {
            ++m_out.moved;
            continue;
          }
          if (import(path, out, far, true)) ++m_out.crossing;
        }
      }
    }
    return std::move(m_out);
  }

private:
  // A pipeline register of the state sits on a wire (its location is the
  // wire's element). It stays there when the wire is free in the live
  // routing and its clock can reach it; otherwise it is unplaced (placed
  // again by eco place_all), and its routes are left to legalization.
  void settle_wire_registers(const std::vector<NLX_ATOM_NODE*>& adopted, LUR& engine)
  {
    GOTE_VOLU_MANAGER* manager = engine.get_volu_legality().get_volu_manager();
    for (NLX_ATOM_NODE* node : adopted) {
      const uint32_t wire = node->get_location_index();
      if (wire == NLX_LOCATION_UNPLACED || !dev_gid_is_route(wire)) continue;
      bool keep = !m_used.contains(PATH_ELEMENT{wire, node->get_dorlet_id()});
      if (NLX_ATOM_NODE* other = engine.get_atom_at(wire); other && other != node) keep = false;
      if (keep && manager)
        if (NLX_ATOM_ITERM* clk = node->get_input_term_by_type(NLX_IPORT::CLK))
          if (NLX_ATOM_OTERM* driver = clk->get_source(NLX_TRAVERSE_FLATTEN))
            keep = clock_reaches(*manager, wire, driver);
      if (keep) {
        ++m_out.registers_kept;
        continue;
      }
      PLEK_DEBUG("VOLU {}:({}) failed volu_legality", node->get_id(), node->get_string_hpath());
      engine.set_location(node, NLX_LOCATION_UNPLACED);
      ++m_out.registers_unplaced;
    }
  }

  // Whether a register on `wire` can take its clock from `clk`: the clock
  // reaches the wire's sector, and the sector has room for it (the
  // register, which already sits there, counted in).
  static bool clock_reaches(const GOTE_VOLU_MANAGER& manager, uint32_t wire, const NLX_ATOM_OTERM* clk)
  {
    const int region = manager.region_of_location(wire);
    if (region < 0 || !manager.reachable_regions(clk).count(region)) return false;
    std::set<const NLX_ATOM_OTERM*> in = manager.globals_in_region(region);
    in.insert(clk);
    return int(in.size()) <= manager.max_clocks_per_region();
  }

  // The input of `sinks` that the element drives (null when none does).
  NLX_ATOM_ITERM* sink_on(const std::vector<NLX_ATOM_ITERM*>& sinks, const PATH_ELEMENT& element) const
  {
    if (!m_die) return nullptr;
    for (NLX_ATOM_ITERM* t : sinks) {
      if (!on_die_of(element, t->get_my_node())) continue;
      const DEV_PIN_ELEMENTS pins = nlx_term_pin_elements(m_die, t);
      if (std::find(pins.begin(), pins.end(), element.node()) != pins.end()) return t;
    }
    return nullptr;
  }
  // Whether an element lies on the die of an atom (always, off multi-die
  // devices).
  static bool on_die_of(const PATH_ELEMENT& element, const NLX_ATOM_NODE* atom)
  {
    return element.dorlet == 0 || atom->get_dorlet_id() == 0 || element.dorlet == atom->get_dorlet_id();
  }

  // Copies one route; false when it is not copied (skipped ones are listed).
  bool import(const std::vector<PATH_ELEMENT>& path, NLX_ATOM_OTERM* driver, NLX_ATOM_ITERM* sink, bool crossing)
  {
    NLX_RE_ROUTING& live = m_edit.routing();
    if (path.empty() || !live.find_sink_records(sink).empty()) return false;
    // An unplaced end (a register taken off its wire) is legalization's.
    if (!driver->get_my_node()->is_placed() || !sink->get_my_node()->is_placed()) return false;
    // A crossing route runs from the driver's output element (the driver
    // outside may have moved since the state was stored).
    if (crossing) {
      const DEV_PIN_ELEMENTS pins = m_die ? nlx_term_pin_elements(m_die, driver) : DEV_PIN_ELEMENTS{};
      if (pins.empty() || pins.nodes[0] != path.front().node() || !on_die_of(path.front(), driver->get_my_node())) {
        ++m_out.moved;
        return false;
      }
    }
    // The part of the path the driver's live tree already has.
    int32_t at = live.find_source_record(driver);
    size_t matched = 0;
    while (at >= 0 && matched < path.size()) {
      int32_t next = -1;
      for (int32_t c = live.get_first_child(at); c != -1 && next < 0; c = live.get_next_sibling(c))
        if (live.is_routing_element(c) && PATH_ELEMENT{live.element_gid(c), live.get_dorlet_id(c)}.key() == path[matched].key())
          next = c;
      if (next < 0) break;
      at = next;
      ++matched;
    }
    // The rest must be free. A tree has one element under its root (the
    // driver's output), but for a pipeline register on a wire, whose tree
    // starts at the wire's fan-out.
    const NLX_ATOM_NODE* from = driver->get_my_node();
    const bool on_wire = from->is_volu_register() && dev_gid_is_route(from->get_location_index());
    bool free = on_wire || !(matched == 0 && at >= 0 && live.get_first_child(at) != -1);
    for (size_t k = matched; k < path.size() && free; ++k) free = !m_used.contains(path[k]);
    if (!free) {
      m_out.skipped.emplace_back(driver, sink);
      return false;
    }
    if (at < 0) at = m_edit.insert_source(driver);
    // The rest of the path and the sink, hung below in one edit.
    m_gids.clear();
    m_dorlets.clear();
    for (size_t k = matched; k < path.size(); ++k) {
      m_gids.push_back(path[k].gid);
      m_dorlets.push_back(path[k].dorlet);
      m_used.insert(path[k]);
    }
    m_edit.append_route(at, m_gids, m_dorlets, sink);
    return true;
  }

  const STORED_ROUTES& m_stored;
  std::vector<PATH_ELEMENT> m_path;  // the route being copied
  std::vector<uint32_t> m_gids, m_dorlets;  // the part of it wired anew
  NLX_RE_ROUTING_MODIFIER m_edit;
  const DEV_DIE_INFO* m_die;
  ELEMENT_SET& m_used;
  ROUTING_COPY m_out;
};

// Marks for the next legalisation every connection of the stamped atoms
// that the copied routing does not reach.
void mark_unrouted(const NLX_RE_ROUTING& live, const std::vector<NLX_ATOM_NODE*>& adopted, LUR& engine)
{
  for (NLX_ATOM_NODE* node : adopted) {
    for (NLX_ATOM_ITERM* in : inputs(node))
      if (live.find_sink_records(in).empty() && in->get_source(NLX_TRAVERSE_FLATTEN)) engine.reroute(in);
    for (NLX_ATOM_OTERM* out : outputs(node))
      for (NLX_ATOM_ITERM* fan : out->fanout(NLX_TRAVERSE_FLATTEN))
        if (live.find_sink_records(fan).empty()) engine.reroute(fan);
  }
}

}  // namespace

bool PLEK_ECO_STAMP::activate_state(const std::string& partition_name, const std::string& state, BATCH_MODE mode,
                                    bool quiet)
{
  // An empty state is "smart", as the words' pre-check reads it.
  const auto [slot, partition] = find_partition_and_state(partition_name, state.empty() ? "smart" : state);
  if (!partition || !partition->has_state(slot)) PLEK_INTERNAL_ERROR("partition");
  if (slot == ZHD_PARTITION::DEFAULT) {
    // The live state is what is active: there is nothing to stamp, and
    // answering success would say a stored state came in.
    PLEK_DEBUG("Default state is already active!");
    post_stamp_error(safe_format("Partition {} has no stored state to activate: the state \"{}\" names its live "
                                 "state (load one with eco load_state first)",
                                 partition_name, state.empty() ? std::string("smart") : state));
    return false;
  }
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("lur");
  LUR& engine = lur->engine();
  ZHD_STATE* live = partition->get_state(ZHD_PARTITION::DEFAULT);
  ZHD_STATE* stored = partition->get_state(slot);
  EXCHANGE x;
  x.live = live->get_netlist();
  x.stored = stored->get_netlist();
  x.live_names = x.live ? x.live->get_namespace() : nullptr;
  if (!x.live || !x.stored || !x.live_names) {
    post_stamp_error(safe_format("Partition {} cannot be activated: {}", partition_name,
                                 !x.live ? "it has no live netlist" : !x.stored ? "the state holds no netlist"
                                                                                : "its netlist has no names"));
    return false;
  }
  // Nothing changes before the interfaces are known to agree.
  if (zhd_partition_interface(*x.live) != zhd_partition_interface(*x.stored)) {
    post_stamp_error(safe_format("Partition {} and its state {} do not share identical interface", partition_name,
                                 state));
    return false;
  }
  engine.set_implement_skip_ix3n3(true);
  PLEK_DEBUG("src_netlist: {} {}", x.live->raw_nodes().size(), static_cast<const void*>(x.live));
  PLEK_DEBUG("dst_netlist: {} {}", x.stored->raw_nodes().size(), static_cast<const void*>(x.stored));
  // The stored wire LUTs of a partial-reconfiguration partition take the
  // places of the live ones: both sets must agree in names and locations.
  const bool pr_impl = is_pr_impl_partition(partition, x.live);
  if (pr_impl && !pr_wireluts_match(x.live, x.stored)) {
    post_stamp_error("In Partial Reconfiguration Implementation revision, cannot have mis-matched Wire LUT positions "
                     "for the loaded database");
    return false;
  }

  // Fresh ids for the stored atoms, so that they cannot meet live ones.
  boost::unordered_flat_map<int32_t, int32_t> renumbered;
  renumbered.reserve(x.stored->raw_nodes().size());
  x.stored->reindex_ids(NLX_ATOM_NODE::get_next_id(),
                        [&](NLX_ATOM_ID from, NLX_ATOM_ID to) { renumbered.emplace(int32_t(from), int32_t(to)); });
  if (NLX_DESIGN* design = stored->get_design()) design->routing().remap_atom_ids(renumbered);

  const ARX_INSTANCE_NAME* root = x.live_names->get_root();
  x.partition_path = root ? root->get_short_hpath() : std::string();
  PLEK_DEBUG("Activating scratch state {} '{}' for partition with hpath {}, batch_mode={}", slot, state,
             x.partition_path, int(mode));
  NLX_DESIGN* stored_design = stored->get_design();
  const STORED_ROUTES stored_routes(stored_design ? &stored_design->routing() : nullptr);
  const std::vector<NLX_ATOM_NODE*> adopted = exchange_atoms(x, engine, pr_impl);
  x.live->set_created_from_map(x.stored->get_created_from_map());
  PLEK_DEBUG("STAMP: copy {} cfm entries", x.live->get_created_from_map().size());
  NLX_RE_ROUTING& live_routing = TREN_ENV::get_env()->get_nlx_design().routing();
  // The elements a copied route must not use: those of the live routing,
  // found afresh by an activation out of batch mode, and once per run of
  // batch activations (semi-batch or batch), which share the record.
  ELEMENT_SET own_used;
  ELEMENT_SET* used = &own_used;
  if (mode == PLEK_ECO_STAMP::BATCH_MODE::NONE) {
    batch_record().release();
    collect_used_elements(live_routing, own_used);
  } else {
    used = &batch_record().of(live_routing);
  }
  ROUTING_COPY copied;
  // The history is cleared after the activation: the copied records go
  // unjournalled. Only an activation that may fail over a skipped route
  // (and leave the edit to be undone) journals them.
  const bool may_fail_after_copy = cfg_is_on("plek_activate_state_fail_with_skipped", false);
  if (stored_design) {
    std::optional<LUR::UNRECORDED_ROUTING> unrecorded;
    if (!may_fail_after_copy) unrecorded.emplace(engine);
    copied = ROUTE_COPIER(stored_routes, live_routing, dev_current_die(), *used).run(adopted, engine);
  }
  if (mode == PLEK_ECO_STAMP::BATCH_MODE::NONE)
    engine.force_skerry_instance("eco_stamp_activate_state", {{"skerry_enable_congestion_rebate_manager", "on"}});
  PLEK_DEBUG("IMPORT_RT: num_imported={}, num_crossing={}, num_moved={}, num_skipped={}", copied.imported,
             copied.crossing, copied.moved, copied.skipped.size());
  if (!copied.skipped.empty() && may_fail_after_copy) return false;
  if (!copied.skipped.empty() && !quiet) {
    post_tcl_message("info",
                     "Partition '%s' has %d route(s) conflicting with existing routing, and they will be re-routed "
                     "during legalization",
                     partition_name, int(copied.skipped.size()));
    for (const auto& [source, sink] : copied.skipped)
      post_tcl_message("info", "\t%s -> %s", source->get_my_node()->get_string_hpath(),
                       sink ? get_iterm_display_name(sink) : std::string("dangling"));
  }

  post_tcl_message("info",
                   "Partition '%s': %d route(s) of the state copied, %d of them through its boundary ports; %d "
                   "route(s) through the boundary whose other end moved are left to legalization",
                   partition_name, int(copied.imported + copied.crossing), int(copied.crossing), int(copied.moved));
  if (copied.registers_kept + copied.registers_unplaced)
    post_tcl_message("info",
                     "Partition '%s': %d pipeline register(s) of the state kept on their wires, %d unplaced (wire in "
                     "use or out of their clock's reach); eco place_all places them again",
                     partition_name, int(copied.registers_kept), int(copied.registers_unplaced));

  // Not undoable: the history before the activation is gone.
  lur->clear_checkpoint_data();
  lur->checkpoints().clear();
  mark_name_lookup_stale();
  // After the history is gone, so that the engine's record of edited atoms
  // holds them for the next legalisation.
  mark_unrouted(live_routing, adopted, engine);
  const COLLISIONS collisions = unplace_colliding_atoms(adopted, engine);
  if (collisions.others_unplaced)
    post_tcl_message("info", "Partition '%s': %d atom(s) of the design sat where the state's atoms go; they are "
                     "unplaced and placed again by legalization",
                     partition_name, int(collisions.others_unplaced));
  if (!collisions.state_unplaced.empty()) {
    post_tcl_message("warning",
                     "Partition '%s': %d atom(s) of the state sat where read-only atoms of the design are; they are "
                     "unplaced, eco place_all places them again",
                     partition_name, int(collisions.state_unplaced.size()));
    const DEV_DIE_INFO* die = PLACE_DB::get() ? PLACE_DB::get()->get_die_info() : nullptr;
    for (const STATE_ATOM_UNPLACED& u : collisions.state_unplaced)
      post_tcl_message("warning", "\t%s at %s: the read-only %s holds its ALE", u.atom->get_string_hpath(),
                       die ? die->location_name(u.location) : std::to_string(u.location),
                       u.holder->get_string_hpath());
  }
  // The state's atoms are new atoms: the revision's location assignments and
  // regions hold for them as a load sets them, and its wire LUTs stay where
  // they are, as every load keeps them.
  NLX_DESIGN& design = TREN_ENV::get_env()->get_nlx_design();
  if (const ZHD_PROJECT* project = zhd_get_open_project())
    zhd_apply_location_constraints_to(project->assignments(), design, adopted);
  for (NLX_ATOM_NODE* node : adopted) ZPR::WIRELUTS::fix_in_place(design, node);
  live->set_database_state(stored->is_database_state());
  partition->remove_state(slot);
  post_tcl_message("info", "Partition '%s': activated state '%s' (%d atoms); this cannot be undone, the checkpoint "
                   "history was cleared",
                   partition_name, state, int(adopted.size()));
  return true;
}

bool handle_activate_state(Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string batch = args.get_one_arg_pos_option(PLEK_ARG_arg3);
  PLEK_ECO_STAMP::BATCH_MODE mode = PLEK_ECO_STAMP::BATCH_MODE::NONE;
  if (batch == "batch_mode" || batch == "batch") mode = PLEK_ECO_STAMP::BATCH_MODE::BATCH;
  if (batch == "semi_batch_mode" || batch == "semi_batch") mode = PLEK_ECO_STAMP::BATCH_MODE::SEMI_BATCH;
  return PLEK_ECO_STAMP::activate_state(args.get_one_arg_pos_option(PLEK_ARG_arg1),
                                        args.get_one_arg_pos_option(PLEK_ARG_arg2), mode, false);
}

bool handle_import_partition(Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string partition = args.get_one_arg_pos_option(PLEK_ARG_arg1);
  const std::string file = args.get_one_arg_pos_option(PLEK_ARG_arg2);
  const std::string state = args.get_one_arg_pos_option(PLEK_ARG_arg3);
  PLEK_DEBUG("eco import_partition partition={} zdb={} state={}", partition, file, state);
  if (!load_state(partition, file, state, true)) return false;
  return PLEK_ECO_STAMP::activate_state(partition, state, PLEK_ECO_STAMP::BATCH_MODE::NONE, false);
}
