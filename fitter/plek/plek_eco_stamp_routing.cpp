// Invariant routing: conversion from routing records, forest transformations,
// the file format and the element matching at a new origin.
#include "plek_eco_stamp_routing.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <boost/regex.hpp>
#include <sstream>

#include "cfg/cfg.h"
#include "dev/dev_location.h"
#include "dev/dev_utils.h"
#include "dev/rgv_route.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "place_db/place_db.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

// ------------------------------------------------------------ conversion

std::string trim_core_rtl_path(std::string path)
{
  // Keeps what follows the sixth slash, that slash included: "a/b/c/d/e/f/g/h" gives "/g/h". A
  // path with fewer than six slashes gives an empty string, not the whole path.
  size_t pos = 0;
  int count = 0;
  for (;;) {
    pos = path.find('/', pos);
    if (pos == std::string::npos) return {};
    if (++count == 6) break;
    ++pos;
  }
  return path.substr(pos);
}

// Turns one routing record into a form that holds no absolute device column or row: an output
// port, a wire relative to the converter's origin, or an input port. A record that is none of
// these raises an internal error, so callers have to skip empty records (raw value -1) first, as
// the subtree copy and build_invariant_forest do.
PLEK::INV_RE make_invariant_routing_element(const INV_RE_CONVERTER& conv, const NLX_RE_ROUTING& routing,
                                            int32_t record)
{
  const int32_t w = routing.raw_element(record);
  const NLX_RE_ROUTING_PORT_REF ref = routing.get_port_ref(record);
  if (w >= 0 && ref.is_output_atom_port()) {
    const NLX_ATOM_OTERM* o = ref.get_oterm();
    return PLEK::OUT_PORT{o->get_port_type(), o->get_port_index(), int32_t(o->get_my_node()->get_id())};
  }
  if (NLX_RE_ROUTING::is_routing_element_value(w)) {
    const DEV_GID gid = DEV_GID(uint32_t(w));
    const RGV_ROUTE_ELEMENT_PTR e = conv.route_info ? conv.route_info->get_route_element(gid) : nullptr;
    if (!e) PLEK_INTERNAL_ERROR(safe_format("Encountered virtual node GID {} in complete routing", uint32_t(w)).c_str());
    PLEK::DEV_RELATIVE_ELEMENT rel;
    rel.element_type = e->get_element_enum();
    // Only x and y become relative: with origin (40, 10) a wire at (45, 12) is stored as dx 5, dy
    // 2. z and index are kept as they are, and the matching later compares them unchanged, so a
    // move shifts whole columns and rows only.
    rel.dx = int16_t(e->get_x() - conv.origin_x);
    rel.dy = int16_t(e->get_y() - conv.origin_y);
    rel.z = int16_t(e->get_z());
    rel.index = int16_t(e->get_index());
    if (!conv.route_info->has_no_core_rtl_path(gid) && conv.mapper)
      rel.name = trim_core_rtl_path(conv.mapper->get_core_rtl_path(gid));
    // The register map is keyed by the raw element value of the wire, the same number the record
    // holds. The atom id travels with the wire from here on, and rebuild_invariant_forest turns it
    // into a ROUTE_REGISTER at the new place.
    if (conv.registers) {
      auto it = conv.registers->find(w);
      if (it != conv.registers->end() && it->second) rel.register_atom = int32_t(it->second->get_id());
    }
    return rel;
  }
  if (w >= 0 && ref.is_input_atom_port()) {
    const NLX_ATOM_ITERM* i = routing.get_input_atom_port(ref);
    return PLEK::IN_PORT{i->get_port_type(), i->get_port_index(), int32_t(i->get_my_node()->get_id())};
  }
  PLEK_INTERNAL_ERROR(safe_format("Encountered virtual node GID {} in complete routing", uint32_t(w)).c_str());
  return {};
}

namespace {

// Pre-order numbering: each node, then its subtree, children in sibling order.
void copy_subtree_preorder_impl(const NLX_RE_ROUTING& routing, int32_t record, INV_RE_FOREST& forest, int32_t node,
                           const INV_RE_CONVERTER& conv)
{
  std::vector<std::pair<int32_t, int32_t>> stack;  // (record, parent forest node), reversed
  auto push_children = [&](int32_t r, int32_t parent) {
    std::vector<int32_t> kids;
    // A record without an element is left out together with everything below it, since its own
    // children are never pushed.
    for (int32_t c = routing.get_first_child(r); c != -1; c = routing.get_next_sibling(c))
      if (routing.raw_element(c) != -1) kids.push_back(c);
    // Children are pushed last to first so that the first one is popped first. A node gets its
    // number when it is popped, which yields the pre-order: for children A (with child A1) and B
    // the stack holds B, A; A is added and pushes A1, so the numbers run A, A1, B. The explicit
    // stack also keeps long wire chains from deepening the call stack.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, parent);
  };
  push_children(record, node);
  while (!stack.empty()) {
    auto [r, parent] = stack.back();
    stack.pop_back();
    const int32_t k = forest.add_last_child(parent, make_invariant_routing_element(conv, routing, r));
    push_children(r, k);
  }
}

}  // namespace

void copy_routing_subtree_to_invariant_forest(const NLX_RE_ROUTING& routing, int32_t record, INV_RE_FOREST& forest,
                                              int32_t node, const INV_RE_CONVERTER& conv)
{
  copy_subtree_preorder_impl(routing, record, forest, node, conv);
}

// One tree per routed source, in the order of `sources`. A source without a record, or with an
// empty one, adds no root, so root positions can't be used as indices into `sources`.
INV_RE_FOREST build_invariant_forest(const NLX_RE_ROUTING& routing, const std::vector<NLX_ATOM_OTERM*>& sources,
                                     const INV_RE_CONVERTER& conv)
{
  INV_RE_FOREST forest;
  for (NLX_ATOM_OTERM* source : sources) {
    const int32_t record = routing.find_source_record(source);
    if (record == -1 || routing.raw_element(record) == -1) continue;
    const int32_t root = forest.add_root(make_invariant_routing_element(conv, routing, record));
    copy_routing_subtree_to_invariant_forest(routing, record, forest, root, conv);
  }
  return forest;
}

// Resolves each stored input port back to a terminal through its atom id and port index, then lets
// prune_input_ports cut the ones in `excluded`. A port whose atom or terminal isn't found in the
// netlist is kept.
void prune_excluded_input_ports(INV_RE_FOREST& forest, const NLX_ATOM_NETLIST* netlist,
                                const LOGICAL_PORT_SET& excluded)
{
  if (excluded.empty() || !netlist) return;
  prune_input_ports(forest, [&](const PLEK::IN_PORT& port) {
    const NLX_ATOM_NODE* atom = nlx_find_atom_below(netlist, NLX_ATOM_ID(port.atom));
    const NLX_ATOM_ITERM* iterm = atom ? atom->get_input_term(size_t(port.port_index)) : nullptr;
    return iterm && excluded.contains(NLX_ATOM_LOGICAL_PORT(iterm));
  });
}

// Removes the input-port leaves that `drop` accepts, along with the wires that served only them,
// and returns the number of ports dropped, not of nodes removed. Leaves that are wires or output
// ports are never tested, so dangling branches already in the forest stay.
size_t prune_input_ports(INV_RE_FOREST& forest, const std::function<bool(const PLEK::IN_PORT&)>& drop)
{
  size_t dropped = 0;
  if (forest.empty()) return dropped;
  int32_t leaf = forest.leaf_begin();
  while (leaf != -1) {
    // The successor is fetched before anything is removed, because removal takes the current leaf
    // out of the links. It stays valid: the climb below stops at the first ancestor that still has
    // a child, so it can't reach a node on the path to another leaf.
    const int32_t next = forest.leaf_next(leaf);
    const auto* port = std::get_if<PLEK::IN_PORT>(&forest[leaf]);
    if (port && drop(*port)) {
      ++dropped;
      int32_t n = leaf;
      int32_t p = forest.parent(n);
      for (;;) {
        forest.remove_subtree(n);
        // Climbs while the parent has just lost its last child. In source -> w1 -> {w2 -> in1, w3
        // -> in2}, dropping in1 removes in1 and w2 and stops at w1, which still has w3; dropping
        // in2 as well removes in2, w3, w1 and the source. The parent is read ahead of each
        // removal, while the node's links still hold.
        if (p == -1 || forest.first_child(p) != -1) break;
        n = p;
        p = forest.parent(n);
      }
    }
    leaf = next;
  }
  return dropped;
}

// Copies the part of `from` that lies on a path from a root to one of the chosen leaves. The first
// pass marks nodes from the leaves upward, the second copies the marked ones from the roots down
// in sibling order, so the result doesn't depend on the iteration order of the unordered set. The
// target has to be empty.
void copy_forest_leaf_paths(const ROUTE_MATCH_FOREST& from, const boost::unordered_flat_set<int32_t>& leaves,
                            ROUTE_MATCH_FOREST& to, std::vector<int32_t>* origin)
{
  if (!to.empty()) PLEK_INTERNAL_ERROR("to_forest.empty()");
  std::vector<bool> marked(from.node_count(), false);
  size_t count = 0;
  for (int32_t leaf : leaves) {
    // Stops at a node that is already marked, as its ancestors were marked by the earlier climb.
    // Shared trunks are therefore walked once, and `count` is the exact number of nodes to be
    // copied.
    for (int32_t n = leaf; n != -1 && from.is_live(n) && !marked[size_t(n)]; n = from.parent(n)) {
      marked[size_t(n)] = true;
      ++count;
    }
  }
  if (count == 0) return;
  to.reserve(count);
  if (origin) origin->clear();
  std::vector<std::pair<int32_t, int32_t>> stack;  // (source node, parent in copy), reversed
  const std::vector<int32_t> roots = from.roots();
  for (int32_t root : roots) {
    if (!marked[size_t(root)]) continue;
    const int32_t copy = to.add_root(from[root]);
    // `origin` gets one entry per copied node, in the order the nodes are added, naming the node
    // of `from` it came from. Each add to the copy must be paired with a push here, or later
    // entries shift against the copy.
    if (origin) origin->push_back(root);
    auto push_children = [&](int32_t n, int32_t parent) {
      const std::vector<int32_t> kids = from.children(n);
      for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        if (marked[size_t(*it)]) stack.emplace_back(*it, parent);
    };
    push_children(root, copy);
    while (!stack.empty()) {
      auto [n, parent] = stack.back();
      stack.pop_back();
      const int32_t k = to.add_last_child(parent, from[n]);
      if (origin) origin->push_back(n);
      push_children(n, k);
    }
  }
}

// Resolves each relative wire to a device element through `match` while keeping the tree shape, so
// node n of the result corresponds to node n of `forest`. A wire without a match isn't removed; it
// stays in place with gid -1, and it is for the caller to deal with it.
ROUTE_MATCH_FOREST rebuild_invariant_forest(const ROUTE_MATCH_FUNCTION& match, const INV_RE_FOREST& forest)
{
  ROUTE_MATCH_FOREST out;
  // Same shape and numbering: copy the links, then convert children first.
  auto& nodes = out.nodes();
  nodes.resize(forest.node_count());
  for (size_t i = 0; i < forest.node_count(); ++i) {
    const auto& s = forest.nodes()[i];
    auto& d = nodes[i];
    // Released nodes are copied along with live ones: the RELEASED mark sits in prev_sibling and
    // the free chain in next_sibling, and the header copied below refers to both.
    d.first_child = s.first_child;
    d.last_child = s.last_child;
    d.prev_sibling = s.prev_sibling;
    d.next_sibling = s.next_sibling;
    d.parent = s.parent;
  }
  out.set_header(forest.first_root(), forest.last_root(), forest.free_head(), forest.free_count());
  // Post-order is required because a wire is found through the elements its children resolved to,
  // which have to be in `out` already.
  for (int32_t n = forest.postorder_begin(); n != -1; n = forest.postorder_next(n)) {
    const PLEK::INV_RE& e = forest[n];
    if (const auto* in = std::get_if<PLEK::IN_PORT>(&e)) {
      out[n] = *in;
    } else if (const auto* o = std::get_if<PLEK::OUT_PORT>(&e)) {
      out[n] = *o;
    } else {
      const auto& rel = std::get<PLEK::DEV_RELATIVE_ELEMENT>(e);
      std::vector<uint32_t> child_gids;
      for (int32_t c = forest.first_child(n); c != -1; c = forest.next_sibling(c)) {
        // Only children with a resolved element help to find the parent. Ports and unmatched wires
        // (-1) add nothing, so a wire that ends directly at an input port arrives at `match` with
        // an empty list and is looked up by its coordinates.
        if (const auto* g = std::get_if<PLEK::DEV_GLOBAL_ID>(&out[c]); g && g->gid != -1) child_gids.push_back(uint32_t(g->gid));
        if (const auto* r = std::get_if<PLEK::ROUTE_REGISTER>(&out[c]); r && r->gid != -1) child_gids.push_back(uint32_t(r->gid));
      }
      const std::optional<uint32_t> gid = match(child_gids, rel);
      // A register follows its wire only if the wire was found. Without a match the node becomes a
      // plain DEV_GLOBAL_ID of -1 and the atom id isn't carried over.
      if (gid && rel.register_atom)
        out[n] = PLEK::ROUTE_REGISTER{int32_t(*gid), *rel.register_atom};
      else
        out[n] = PLEK::DEV_GLOBAL_ID{gid ? int32_t(*gid) : -1};
    }
  }
  return out;
}

// True as soon as two live DEV_GLOBAL_ID nodes hold the same element. The -1 of unmatched wires is
// skipped, since several of those are no conflict.
bool scan_forest_resource_ids(const ROUTE_MATCH_FOREST& forest)
{
  boost::unordered_flat_set<int32_t> seen;
  for (size_t i = 0; i < forest.node_count(); ++i) {
    if (!forest.is_live(int32_t(i))) continue;
    const auto* g = std::get_if<PLEK::DEV_GLOBAL_ID>(&forest[int32_t(i)]);
    if (!g || g->gid == -1) continue;
    if (!seen.insert(g->gid).second) return true;
  }
  return false;
}

// Builds the function that rebuild_invariant_forest calls for each wire. The route info and the
// mapper are captured as plain pointers and must outlive the returned function.
ROUTE_MATCH_FUNCTION create_common_parent_routing_match_functor(const RGV_ROUTE_INFO* route_info,
                                                               const MOJ_RE_GID_TO_RTL_MAPPER* mapper, int16_t ox,
                                                               int16_t oy, bool match_by_name)
{
  return [route_info, mapper, ox, oy, match_by_name](const std::vector<uint32_t>& child_gids,
                                                      const PLEK::DEV_RELATIVE_ELEMENT& e) -> std::optional<uint32_t> {
    if (!route_info) return std::nullopt;
    // A negative origin x mirrors the x offsets about the anchor column.
    const int x = ox >= 0 ? ox + e.dx : std::abs(ox + e.dx);
    const int y = oy + e.dy;
    // Without resolved children there is no fan-in to search, so the element is taken by its type
    // and exact position, or not at all.
    if (child_gids.empty()) {
      const DEV_GID gid = route_info->find_gid(e.element_type, x, y, e.z, e.index);
      if (gid == DEV_ILLEGAL_GLOBAL_ID) return std::nullopt;
      return uint32_t(gid);
    }
    std::vector<uint32_t> candidates;
    // A wire has to drive all of its resolved children, so the candidates are the elements of the
    // right type in the fan-in of every child. The last child seeds the list and each further one
    // narrows it; once it is empty it stays empty.
    for (size_t k = child_gids.size(); k-- > 0;) {
      std::vector<uint32_t> list;
      const DEV_GID c = DEV_GID(child_gids[k]);
      for (auto it = route_info->begin_fanin_gids(c), end = route_info->end_fanin_gids(c); it != end; ++it) {
        const DEV_GID g = dev_gid_from_node(*it);
        const RGV_ROUTE_ELEMENT_PTR d = route_info->get_route_element(g);
        if (d && d->get_element_enum() == e.element_type) list.push_back(uint32_t(g));
      }
      // set_intersection needs both inputs sorted. The sorting also fixes the choice below: if
      // several candidates fit, the one with the lowest gid wins.
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
      if (k + 1 == child_gids.size()) {
        candidates = std::move(list);
      } else {
        std::vector<uint32_t> both;
        std::set_intersection(candidates.begin(), candidates.end(), list.begin(), list.end(), std::back_inserter(both));
        candidates = std::move(both);
      }
    }
    for (uint32_t g : candidates) {
      const RGV_ROUTE_ELEMENT_PTR d = route_info->get_route_element(DEV_GID(g));
      // z is compared too: elements of one kind that differ only in z (the
      // cell outputs of one tile) all drive the same line.
      if (d && d->get_x() == x && d->get_y() == y && d->get_z() == e.z && d->get_index() == e.index) return g;
    }
    // The name is a fallback for when no candidate sits at the expected position. It chooses only
    // among the candidates, so a wire found by name still drives all resolved children, though it
    // may lie at other coordinates.
    if (match_by_name && e.name && mapper) {
      for (uint32_t g : candidates)
        if (trim_core_rtl_path(mapper->get_core_rtl_path(DEV_GID(g))) == *e.name) return g;
    }
    return std::nullopt;
  };
}

ROUTE_MATCH_FOREST match_invariant_forest(const INV_RE_FOREST& forest, const RGV_ROUTE_INFO* route_info,
                                          const MOJ_RE_GID_TO_RTL_MAPPER* mapper, int16_t x, int16_t y)
{
  // Name matching is off unless configured. It ignores the position, so two nodes may end up on
  // one element; such a result is thrown away and the whole forest is matched again by position
  // alone. The second result is returned without the duplicate scan.
  if (cfg_is_on("plek_stamp_translate_routing_match_name", false)) {
    ROUTE_MATCH_FOREST named =
        rebuild_invariant_forest(create_common_parent_routing_match_functor(route_info, mapper, x, y, true), forest);
    if (!scan_forest_resource_ids(named)) return named;
  }
  return rebuild_invariant_forest(create_common_parent_routing_match_functor(route_info, mapper, x, y, false), forest);
}

// Converts a whole routing in place of selected sources. Node n of the forest is record n of the
// routing, so no renumbering of links is needed; the price is that unused records become released
// nodes instead of vanishing.
INV_RE_FOREST routing_to_invariant_forest(const NLX_RE_ROUTING& routing, const INV_RE_CONVERTER& conv)
{
  INV_RE_FOREST forest;
  auto& nodes = forest.nodes();
  nodes.resize(size_t(routing.record_count()));
  // A split record is a second record for a node that its twin stands for. Links that point to one
  // are redirected to the twin, because the split record itself is released below.
  auto through = [&](int32_t r) { return routing.is_split_record(r) ? routing.get_split_twin(r) : r; };
  int32_t free_head = -1;
  int32_t free_count = 0;
  // Running from the highest record down threads the free list in ascending order. With five
  // records of which 1 and 3 are unused, record 3 gets next -1, record 1 gets next 3, and the head
  // ends as 1 with a count of 2.
  for (int32_t r = routing.record_count() - 1; r >= 0; --r) {
    auto& n = nodes[size_t(r)];
    if (!routing.is_used_record(r) || routing.is_split_record(r)) {
      n.prev_sibling = INV_RE_FOREST::RELEASED;
      n.next_sibling = free_head;
      free_head = r;
      ++free_count;
      continue;
    }
    n.value = make_invariant_routing_element(conv, routing, r);
    n.first_child = routing.get_first_child(r);
    n.last_child = routing.get_last_child(r);
    n.prev_sibling = through(routing.get_prev_sibling(r));
    n.next_sibling = through(routing.get_next_sibling(r));
    n.parent = through(routing.get_parent(r));
  }
  // Roots of the merged view (split roots are continuations of their twins).
  std::vector<int32_t> roots;
  for (int32_t r : routing.roots())
    if (!routing.is_split_record(r)) roots.push_back(r);
  int32_t prev = -1;
  for (int32_t r : roots) {
    // The sibling links of the roots are rewritten here, as dropping the split roots would
    // otherwise leave a chain that differs from the merged set of roots.
    nodes[size_t(r)].prev_sibling = prev;
    nodes[size_t(r)].next_sibling = -1;
    if (prev != -1) nodes[size_t(prev)].next_sibling = r;
    prev = r;
  }
  forest.set_header(roots.empty() ? -1 : roots.front(), roots.empty() ? -1 : roots.back(), free_head, free_count);
  return forest;
}

// The old origin makes the routing relative and the new one makes it absolute again. A wire at x
// 45 with old_x 40 and new_x 60 is looked for at 65; with new_x -60 it is looked for at 55,
// mirrored.
ROUTE_MATCH_FOREST build_route_match_forest(const RGV_ROUTE_INFO* route_info, const MOJ_RE_GID_TO_RTL_MAPPER* mapper,
                                            const NLX_RE_ROUTING& routing, const REGISTER_MAP& registers,
                                            int16_t old_x, int16_t old_y, int16_t new_x, int16_t new_y)
{
  const INV_RE_CONVERTER conv{route_info, mapper, &registers, old_x, old_y};
  return match_invariant_forest(routing_to_invariant_forest(routing, conv), route_info, mapper, new_x, new_y);
}

// ------------------------------------------------------------ file

TIE_SCHEMA_NODE tie_int(int32_t bytes, bool is_signed)
{
  return {is_signed ? TIE_SIGNED : TIE_UNSIGNED, bytes, {}};
}

TIE_SCHEMA_NODE tie_node(int32_t kind, std::vector<TIE_SCHEMA_NODE> children)
{
  return {kind, 0, std::move(children)};
}

TIE_SCHEMA_NODE tie_string()
{
  return tie_node(TIE_SEQUENCE, {tie_int(1)});
}

namespace {

// Relies on the wrap-around of unsigned multiplication. The result ends up in the header of every
// routing file, so changing a shift or a constant makes files written before fail the hash check.
uint64_t tie_mix(uint64_t x)
{
  x ^= x >> 32;
  x *= 0x0E9846AF9B1A615DULL;
  x ^= x >> 32;
  x *= 0x0E9846AF9B1A615DULL;
  x ^= x >> 28;
  return x;
}

uint64_t tie_combine(uint64_t seed, uint64_t v)
{
  return tie_mix(seed + 0x9E3779B9ULL + v);
}

}  // namespace

// Hashes the subtree first and then folds in kind, size and children, in that order. Each step
// feeds the former result into the next, so the order of fields in a record matters as well as
// their types. A node without children contributes 0 for them.
uint64_t tie_schema_hash(const TIE_SCHEMA_NODE& node)
{
  uint64_t children = 0;
  for (const TIE_SCHEMA_NODE& c : node.children) children = tie_combine(children, tie_schema_hash(c));
  uint64_t h = 0;
  h = tie_combine(h, uint64_t(int64_t(node.kind)));
  h = tie_combine(h, uint64_t(int64_t(node.size)));
  return tie_combine(h, children);
}

// Describes the file layout for the hash alone; the read and write functions don't consult it. A
// change to their layout has to be repeated here by hand, or old files would pass the hash check
// and be decoded wrongly.
TIE_SCHEMA_NODE invariant_routing_file_schema()
{
  const TIE_SCHEMA_NODE i32 = tie_int(4);
  const TIE_SCHEMA_NODE i16 = tie_int(2);
  const TIE_SCHEMA_NODE port = tie_node(TIE_RECORD, {tie_int(4, false), i32, i32});
  const TIE_SCHEMA_NODE relative =
      tie_node(TIE_RECORD, {tie_node(TIE_OPTIONAL, {tie_string()}), tie_int(2, false), tie_node(TIE_RECORD, {i16, i16}),
                            i16, i16, tie_node(TIE_OPTIONAL, {i32})});
  const TIE_SCHEMA_NODE node =
      tie_node(TIE_RECORD, {tie_node(TIE_VARIANT, {port, port, relative}), i32, i32, i32, i32, i32});
  const TIE_SCHEMA_NODE forest = tie_node(TIE_RECORD, {tie_node(TIE_SEQUENCE, {node}), i32, i32, i32, i32});
  const TIE_SCHEMA_NODE names =
      tie_node(TIE_SEQUENCE, {tie_node(TIE_RECORD, {i32, tie_node(TIE_SEQUENCE, {tie_string()})})});
  return tie_node(TIE_RECORD, {forest, names});
}

uint64_t invariant_routing_file_hash()
{
  static const uint64_t hash = tie_schema_hash(invariant_routing_file_schema());
  return hash;
}

namespace {

template <class PORT>
void write_port(TIE_WRITER& w, const PORT& p)
{
  // read_port reads the three fields back in this same order; the two must change together.
  w.integer<int32_t>(p.atom);
  w.integer<int32_t>(p.port_index);
  w.integer<int32_t>(p.port_type);
}

template <class PORT>
PORT read_port(TIE_READER& r)
{
  PORT p;
  p.atom = r.integer<int32_t>();
  p.port_index = r.integer<int32_t>();
  p.port_type = r.integer<int32_t>();
  return p;
}

// Smallest node in the file: index byte, a port (12 bytes), five links.
constexpr size_t MIN_NODE_BYTES = 1 + 12 + 20;

}  // namespace

void write_invariant_forest(std::string& out, const INV_RE_FOREST& forest)
{
  TIE_WRITER w(out);
  w.count(forest.node_count());
  // Released nodes are written too. The links are plain indices into this sequence, so leaving
  // nodes out would shift each index behind them.
  for (const auto& n : forest.nodes()) {
    if (n.value.valueless_by_exception()) PLEK_INTERNAL_ERROR("!var.valueless_by_exception()");
    // The index byte is the position in the INV_RE variant: 0 input port, 1 output port, 2
    // relative element. The reader tests these numbers literally, so reordering the variant's
    // alternatives changes the meaning of stored files.
    w.integer<uint8_t>(uint8_t(n.value.index()));
    if (const auto* in = std::get_if<PLEK::IN_PORT>(&n.value)) {
      write_port(w, *in);
    } else if (const auto* o = std::get_if<PLEK::OUT_PORT>(&n.value)) {
      write_port(w, *o);
    } else {
      const auto& e = std::get<PLEK::DEV_RELATIVE_ELEMENT>(n.value);
      w.boolean(e.name.has_value());
      if (e.name) w.string(*e.name);
      w.integer<uint16_t>(e.element_type);
      w.integer<int16_t>(e.dx);
      w.integer<int16_t>(e.dy);
      w.integer<int16_t>(e.z);
      w.integer<int16_t>(e.index);
      w.boolean(e.register_atom.has_value());
      if (e.register_atom) w.integer<int32_t>(*e.register_atom);
    }
    w.integer<int32_t>(n.first_child);
    w.integer<int32_t>(n.last_child);
    w.integer<int32_t>(n.prev_sibling);
    w.integer<int32_t>(n.next_sibling);
    w.integer<int32_t>(n.parent);
  }
  w.integer<int32_t>(forest.first_root());
  w.integer<int32_t>(forest.last_root());
  w.integer<int32_t>(forest.free_head());
  w.integer<int32_t>(forest.free_count());
}

void write_node_name_map(std::string& out, const NODE_NAME_MAP& names)
{
  TIE_WRITER w(out);
  w.count(names.size());
  for (const auto& [id, list] : names) {
    w.integer<int32_t>(id);
    w.count(list.size());
    for (const std::string& s : list) w.string(s);
  }
}

// The hash comes first, then the forest, then the names, which is the order
// parse_invariant_routing_bytes expects.
std::string invariant_routing_file_bytes(const INV_RE_FOREST& forest, const NODE_NAME_MAP& names)
{
  std::string out;
  TIE_WRITER(out).integer<uint64_t>(invariant_routing_file_hash());
  write_invariant_forest(out, forest);
  write_node_name_map(out, names);
  return out;
}

// Takes the links and the header as they come, without checking them. Nothing may walk the forest
// until forest_links_are_sound has accepted it.
INV_RE_FOREST read_invariant_forest(TIE_READER& in)
{
  INV_RE_FOREST forest;
  const uint64_t count = in.count_of(MIN_NODE_BYTES);
  auto& nodes = forest.nodes();
  nodes.reserve(size_t(count));
  for (uint64_t i = 0; i < count; ++i) {
    INV_RE_FOREST::NODE n;
    const uint8_t index = in.integer<uint8_t>();
    if (index == 0) {
      n.value = read_port<PLEK::IN_PORT>(in);
    } else if (index == 1) {
      n.value = read_port<PLEK::OUT_PORT>(in);
    } else if (index == 2) {
      PLEK::DEV_RELATIVE_ELEMENT e;
      if (in.boolean()) e.name = in.string();
      e.element_type = in.integer<uint16_t>();
      e.dx = in.integer<int16_t>();
      e.dy = in.integer<int16_t>();
      e.z = in.integer<int16_t>();
      e.index = in.integer<int16_t>();
      if (in.boolean()) e.register_atom = in.integer<int32_t>();
      n.value = std::move(e);
    } else {
      // An unknown index byte leaves the length of the node undefined, so reading can't go on; the
      // parser turns the exception into an empty result.
      throw ZTL::TIE_DESERIALIZE_FAILURE();
    }
    n.first_child = in.integer<int32_t>();
    n.last_child = in.integer<int32_t>();
    n.prev_sibling = in.integer<int32_t>();
    n.next_sibling = in.integer<int32_t>();
    n.parent = in.integer<int32_t>();
    nodes.push_back(std::move(n));
  }
  const int32_t first = in.integer<int32_t>();
  const int32_t last = in.integer<int32_t>();
  const int32_t head = in.integer<int32_t>();
  const int32_t free = in.integer<int32_t>();
  forest.set_header(first, last, head, free);
  return forest;
}

NODE_NAME_MAP read_node_name_map(TIE_READER& in)
{
  NODE_NAME_MAP names;
  const uint64_t count = in.count_of(12);
  for (uint64_t i = 0; i < count; ++i) {
    const int32_t id = in.integer<int32_t>();
    const uint64_t k = in.count_of(8);
    std::vector<std::string> list;
    list.reserve(size_t(k));
    for (uint64_t j = 0; j < k; ++j) list.push_back(in.string());
    names.emplace(id, std::move(list));
  }
  return names;
}

namespace {

// Links of a file's forest must stay inside it: the walks trust them.
bool forest_links_are_sound(const INV_RE_FOREST& forest)
{
  // The range check of all links has to come before the walk, because the walk uses them as
  // indices into `seen` and the node table.
  const int32_t n = int32_t(forest.node_count());
  auto ok = [n](int32_t v) { return v == -1 || (v >= 0 && v < n); };
  for (const auto& x : forest.nodes()) {
    if (x.prev_sibling == INV_RE_FOREST::RELEASED) continue;
    if (!ok(x.first_child) || !ok(x.last_child) || !ok(x.prev_sibling) || !ok(x.next_sibling) || !ok(x.parent))
      return false;
  }
  if (!ok(forest.first_root()) || !ok(forest.last_root())) return false;
  // Every live node is reached once from the roots, through child links.
  std::vector<bool> seen(size_t(n), false);
  size_t reached = 0;
  std::vector<int32_t> stack;
  for (int32_t r = forest.first_root(); r != -1; r = forest.next_sibling(r)) {
    // The `seen` test also ends loops: if a sibling link leads back to an earlier node, that node
    // is met a second time and the forest is refused instead of being walked forever. The parent
    // test catches a node listed under one parent while naming another.
    if (!forest.is_live(r) || seen[size_t(r)] || forest.parent(r) != -1) return false;
    seen[size_t(r)] = true;
    ++reached;
    stack.push_back(r);
    while (!stack.empty()) {
      const int32_t x = stack.back();
      stack.pop_back();
      for (int32_t c = forest.first_child(x); c != -1; c = forest.next_sibling(c)) {
        if (!forest.is_live(c) || seen[size_t(c)] || forest.parent(c) != x) return false;
        seen[size_t(c)] = true;
        ++reached;
        stack.push_back(c);
      }
    }
  }
  size_t live = 0;
  for (const auto& x : forest.nodes())
    if (x.prev_sibling != INV_RE_FOREST::RELEASED) ++live;
  // Live nodes that no root leads to, such as a detached ring, leave `reached` below `live` and
  // cause a refusal.
  return reached == live;
}

}  // namespace

// Accepts the bytes only as a whole: leftover bytes after the names or unsound links give nothing,
// just like a truncated input. The result pairs names before forest, the reverse of the file
// order.
std::optional<std::pair<NODE_NAME_MAP, INV_RE_FOREST>> parse_invariant_routing_bytes(const std::string& bytes,
                                                                                       bool check_hash)
{
  try {
    TIE_READER in(bytes.data(), bytes.data() + bytes.size());
    // With `check_hash` off no hash is consumed either, so the bytes must then begin with the node
    // count.
    if (check_hash && in.integer<uint64_t>() != invariant_routing_file_hash()) return std::nullopt;
    INV_RE_FOREST forest = read_invariant_forest(in);
    NODE_NAME_MAP names = read_node_name_map(in);
    if (!in.at_end()) return std::nullopt;
    if (!forest_links_are_sound(forest)) return std::nullopt;
    return std::make_pair(std::move(names), std::move(forest));
  } catch (const ZTL::TIE_DESERIALIZE_FAILURE&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    // Reserving room for a very large count from the input can throw either of these two standard
    // exceptions; both are treated as unreadable data.
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::pair<NODE_NAME_MAP, INV_RE_FOREST>> read_invariant_routing_file(const std::string& path,
                                                                                     bool check_hash)
{
  std::ifstream file(path, std::ios::in | std::ios::binary);
  if (!file.good()) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return parse_invariant_routing_bytes(bytes, check_hash);
}

// ------------------------------------------------------------ sources

namespace {

std::optional<int> to_int(const std::string& s)
{
  // A number beyond the range of int, such as 99999999999, makes stoi throw and comes back as
  // nothing, so the callers need no range check of their own.
  try {
    size_t used = 0;
    const int v = std::stoi(s, &used, 10);
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

NLX_ATOM_NETLIST* live_netlist()
{
  TREN_ENV* env = TREN_ENV::get_env();
  return env ? env->get_atom_netlist() : nullptr;
}

std::vector<NLX_ATOM_OTERM*> parse_routing_sources(PLACE_DB* db, const std::string& text)
{
  std::vector<NLX_ATOM_OTERM*> out;
  static const boost::regex tile("X([0-9]+)Y([0-9]+)");
  boost::smatch m;
  // Tried in the order tile, terminal name, atom id. Text that starts with a tile such as "X12Y7"
  // is settled here: it yields all outputs of the atoms at (12, 7), possibly none, and never falls
  // through to the name lookup.
  if (boost::regex_search(text, m, tile) && m.position() == 0) {
    const auto x = to_int(m[1].str());
    const auto y = to_int(m[2].str());
    if (!x || !y || !db) return out;
    std::vector<NLX_ATOM_NODE*> atoms;
    db->get_atoms_at(std::make_pair(*x, *y), atoms, PLACE_DB_PLACE_LOCATIONS);
    for (NLX_ATOM_NODE* a : atoms)
      for (NLX_ATOM_OTERM* o : a->oterms()) out.push_back(o);
    return out;
  }
  if (has_name_lookup()) {
    if (NLX_ATOM_OTERM* o = find_oterm_by_name(text)) {
      out.push_back(o);
      return out;
    }
  }
  const auto id = to_int(text);
  NLX_ATOM_NETLIST* nl = live_netlist();
  if (id && *id >= 0 && nl) {
    if (NLX_ATOM_NODE* a = nl->get_atom_by_id(NLX_ATOM_ID(*id)))
      for (NLX_ATOM_OTERM* o : a->oterms()) out.push_back(o);
  }
  return out;
}

struct SINK_FILTER {
  // Each criterion starts switched off: no terminal, an inverted box (1 > 0, hence invalid), atom
  // -1. sink_passes demands all that are switched on, so an untouched filter lets every sink pass.
  NLX_ATOM_ITERM* iterm = nullptr;
  int x0 = 1, y0 = 1, x1 = 0, y1 = 0;
  int64_t atom = -1;
  bool box_valid() const { return x0 <= x1 && y0 <= y1; }
};

bool sink_passes(const SINK_FILTER& f, PLACE_DB* db, const NLX_ATOM_ITERM* sink)
{
  if (f.iterm && sink != f.iterm) return false;
  if (f.box_valid()) {
    // ~0u stands for "no location". Without a placement database a valid box therefore rejects
    // every sink.
    const auto [x, y] = db ? db->get_base_xy_from_atom(sink->get_my_node()) : std::make_pair(~0u, ~0u);
    if (x == ~0u || int(x) < f.x0 || int(x) > f.x1 || int(y) < f.y0 || int(y) > f.y1) return false;
  }
  return f.atom == -1 || f.atom == int64_t(sink->get_my_node()->get_id());
}

}  // namespace

ROUTING_SOURCES parse_routing_sources_and_exclude_iterms(PLACE_DB* db, const std::string& text)
{
  std::vector<std::string> pieces;
  {
    size_t start = 0;
    for (;;) {
      const size_t comma = text.find(',', start);
      pieces.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  ROUTING_SOURCES result;
  // Only the first item names sources. The split yields at least one piece, even for empty text,
  // and a filter is read only when there are exactly two.
  result.sources = parse_routing_sources(db, pieces.empty() ? std::string() : pieces.front());
  if (pieces.size() != 2) return result;

  SINK_FILTER f;
  static const boost::regex box("X([0-9]+)Y([0-9]+)(?:X([0-9]+)Y([0-9]+))?");
  boost::smatch m;
  const std::string& second = pieces[1];
  NLX_ATOM_NETLIST* nl = live_netlist();
  if (boost::regex_search(second, m, box) && m.position() == 0) {
    const auto x1 = to_int(m[1].str());
    const auto y1 = to_int(m[2].str());
    if (x1 && y1) {
      // A single tile becomes a box of one cell: "X3Y4" gives 3..3 by 4..4, and "X3Y4X10Y9" gives
      // 3..10 by 4..9, both ends included. The smaller corner has to come first, since an inverted
      // box counts as no box.
      if (!m[3].matched || !m[4].matched) {
        f.x0 = f.x1 = *x1;
        f.y0 = f.y1 = *y1;
      } else if (const auto x2 = to_int(m[3].str()), y2 = to_int(m[4].str()); x2 && y2) {
        f.x0 = *x1;
        f.y0 = *y1;
        f.x1 = *x2;
        f.y1 = *y2;
      }
    }
  } else if (NLX_ATOM_ITERM* it = has_name_lookup() ? get_iterm_by_name(second, true) : nullptr) {
    f.iterm = it;
  } else if (const auto id = to_int(second); id && *id >= 0 && nl && nl->get_atom_by_id(NLX_ATOM_ID(*id))) {
    f.atom = *id;
  }
  // A second item that resolves to nothing leaves the sources unfiltered. A usable filter without
  // a routing, in contrast, clears them below, because reachability can't be established.
  if (!f.box_valid() && !f.iterm && f.atom == -1) return result;

  TREN_ENV* env = TREN_ENV::get_env();
  NLX_RE_ROUTING* routing = env ? env->get_routing() : nullptr;
  if (!routing) {
    result.sources.clear();
    return result;
  }
  std::vector<NLX_ATOM_OTERM*> kept;
  // The first pass keeps a source if at least one of its sinks passes. The excluded ports are
  // gathered only afterwards, from the kept sources: with the box 3..10 by 4..9, a source driving
  // sinks at (3, 4) and (20, 4) stays and the sink at (20, 4) is excluded, while a source driving
  // only (20, 4) is dropped and adds nothing to the excluded set.
  for (NLX_ATOM_OTERM* s : result.sources) {
    const int32_t record = routing->find_source_record(s);
    if (record == -1) continue;
    bool reaches = false;
    for (int32_t leaf : routing->leaves(record)) {
      const NLX_RE_ROUTING_PORT_REF ref = routing->get_port_ref(leaf);
      if (routing->raw_element(leaf) < 0 || !ref.is_input_atom_port()) continue;
      if (sink_passes(f, db, routing->get_input_atom_port(ref))) {
        reaches = true;
        break;
      }
    }
    if (reaches) kept.push_back(s);
  }
  result.sources = std::move(kept);
  for (NLX_ATOM_OTERM* s : result.sources) {
    const int32_t record = routing->find_source_record(s);
    for (int32_t leaf : routing->leaves(record)) {
      const NLX_RE_ROUTING_PORT_REF ref = routing->get_port_ref(leaf);
      if (routing->raw_element(leaf) < 0 || !ref.is_input_atom_port()) continue;
      const NLX_ATOM_ITERM* sink = routing->get_input_atom_port(ref);
      if (!sink_passes(f, db, sink)) result.excluded.insert(NLX_ATOM_LOGICAL_PORT(sink));
    }
  }
  return result;
}
