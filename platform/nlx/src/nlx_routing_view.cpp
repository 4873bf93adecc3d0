// Routing records: merged view, term lookups, rebinding, compaction, checks.
#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include "gen/gen_threads.h"
#include "msg/msg.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"

// ------------------------------------------------------------ merged view

int32_t NLX_RE_ROUTING::get_parent(int32_t r) const
{
  // A split pair is one tree node cut in two: an upstream leaf, and a downstream root that holds
  // the children. The merged view hides both halves. A raw parent that is split must be the
  // downstream half, so the visible parent is the one above its twin.
  int32_t p = raw_parent(r);
  if (p != -1 && is_split_record(p)) return raw_parent(get_split_twin(p));
  return p;
}

// Mirror of get_parent: a split first child is an upstream leaf without children of its own, so
// the children of its twin take its place in the merged view.
int32_t NLX_RE_ROUTING::get_first_child(int32_t r) const
{
  int32_t c = raw_first_child(r);
  if (c != -1 && is_split_record(c)) return raw_first_child(get_split_twin(c));
  return c;
}

// Merged sibling order is the raw list with each upstream split leaf replaced by its twin's
// children. With raw children A, S, B, where S's twin holds C and D, the walk gives A, C, D, B.
int32_t NLX_RE_ROUTING::get_next_sibling(int32_t r) const
{
  // Free records use next_sibling as the link of the free list, so following it here would leave
  // the trees.
  if (!is_used_record(r)) return -1;
  int32_t s = raw_next_sibling(r);
  if (s == -1) {
    int32_t p = raw_parent(r);
    if (p == -1 || !is_split_record(p)) return -1;
    // Last child below a downstream split record: continue after its twin.
    int32_t t = raw_next_sibling(get_split_twin(p));
    while (t != -1) {
      if (!is_split_record(t)) return t;
      // Another split leaf follows in the upstream list, so its own downstream children come next.
      if (get_split_twin(t) != p) return raw_first_child(get_split_twin(t));
      t = raw_next_sibling(t);
    }
    return -1;
  }
  // From here the raw list itself goes on. A plain record is the answer; a split one must be
  // replaced or skipped, depending on which half it is.
  if (!is_split_record(s)) return s;
  // A split record with a parent is the upstream half, so the walk enters the downstream children.
  // One without a parent is a downstream root in the root chain. It is no root of the merged view,
  // and the loop below passes over it.
  if (raw_parent(s) != -1) return raw_first_child(get_split_twin(s));
  while (s != -1 && is_split_record(s)) s = raw_next_sibling(s);
  return s;
}

// Reverse of get_next_sibling, with the same replacement of split leaves, entering a twin's
// children from the last one.
int32_t NLX_RE_ROUTING::get_prev_sibling(int32_t r) const
{
  if (!is_used_record(r)) return -1;
  int32_t p = raw_parent(r);
  int32_t first = p != -1 ? raw_first_child(p) : m_header.first_root;
  // The back link of the first record in a list points to the last one, so the list is circular
  // backwards. Without the test against the list's first record, a backward walk would wrap round
  // and never end.
  auto raw_prev = [&](int32_t x) -> int32_t {
    int32_t px = raw_parent(x);
    int32_t fx = px != -1 ? raw_first_child(px) : m_header.first_root;
    return x == fx ? -1 : raw_back_link(x);
  };
  // The head of the list is found by comparing with the parent's first child or the header, since
  // its back link is never -1 while it is in use.
  if (r == first) {
    if (p == -1 || !is_split_record(p)) return -1;
    // First child below a downstream split record: continue before its twin.
    int32_t t = raw_prev(get_split_twin(p));
    while (t != -1) {
      if (!is_split_record(t)) return t;
      if (get_split_twin(t) != p) return raw_last_child(get_split_twin(t));
      t = raw_prev(t);
    }
    return -1;
  }
  // `r` is not the first here, so its back link is its true predecessor and needs no wrap test.
  int32_t s = raw_back_link(r);
  if (!is_split_record(s)) return s;
  if (raw_parent(s) != -1) return raw_last_child(get_split_twin(s));
  while (s != -1 && is_split_record(s)) s = raw_prev(s);
  return s;
}

// Steps through merged siblings from the first child, because the last raw child may be a split
// leaf whose visible children lie elsewhere. The cost grows with the number of children.
int32_t NLX_RE_ROUTING::get_last_child(int32_t r) const
{
  int32_t c = get_first_child(r);
  if (c == -1) return -1;
  for (int32_t n = get_next_sibling(c); n != -1; n = get_next_sibling(c)) c = n;
  return c;
}

int32_t NLX_RE_ROUTING::get_root(int32_t r) const
{
  if (!is_used_record(r)) return -1;
  int32_t x = r;
  // A path to the root can't hold more records than the array, so using up this count means the
  // parent links form a cycle.
  for (int32_t guard = 0; guard <= record_count(); ++guard) {
    int32_t p = get_parent(x);
    if (p == -1) return x;
    x = p;
  }
  MSG_INTERNAL_ERROR::report("routing tree without a root", "nlx_re_routing", __FILE__, __LINE__);
}

// Counts merged parents, so a split pair on the path adds nothing: a root has depth 0, its child
// 1. A free record gives -1, and the bound on `d` ends the walk if the parents form a cycle.
int32_t NLX_RE_ROUTING::get_depth(int32_t r) const
{
  if (!is_used_record(r)) return -1;
  int32_t d = 0;
  for (int32_t p = get_parent(r); p != -1 && d <= record_count(); p = get_parent(p)) ++d;
  return d;
}

// Lifts the deeper record to the depth of the other, then climbs both in step. With depths 5 and
// 3, `a` first goes up two levels. A record counts as its own ancestor, so the result may be `a`
// or `b`.
int32_t NLX_RE_ROUTING::get_common_ancestor(int32_t a, int32_t b) const
{
  int32_t da = get_depth(a), db = get_depth(b);
  if (da < 0 || db < 0) return -1;
  while (da > db) {
    a = get_parent(a);
    --da;
  }
  while (db > da) {
    b = get_parent(b);
    --db;
  }
  // Both are at equal depth, so in different trees they pass their roots in the same step and both
  // become -1, which is then the result.
  while (a != b && a != -1 && b != -1) {
    a = get_parent(a);
    b = get_parent(b);
  }
  return a == b ? a : -1;
}

int32_t NLX_RE_ROUTING::skip_split_records(int32_t r) const
{
  while (r != -1 && is_split_record(r)) r = raw_next_sibling(r);
  return r;
}

// Finds the record that follows the whole subtree of `r` in preorder: the next sibling of `r` or
// of its nearest ancestor that has one. Roots are siblings of each other, so after the end of a
// tree this gives the next root, and -1 only after the last tree.
int32_t NLX_RE_ROUTING::preorder_subtree_end(int32_t r) const
{
  while (r != -1) {
    int32_t s = get_next_sibling(r);
    if (s != -1) return s;
    r = get_parent(r);
  }
  return -1;
}

// Goes down first, else on past the subtree. The walk doesn't stop at the end of a tree, so a
// caller that wants one subtree must compare with preorder_subtree_end.
int32_t NLX_RE_ROUTING::preorder_next(int32_t r) const
{
  int32_t c = get_first_child(r);
  return c != -1 ? c : preorder_subtree_end(r);
}

// Follows first children to the bottom, which is the start of both the leaf order and the
// postorder below a record.
int32_t NLX_RE_ROUTING::leftmost_leaf(int32_t r) const
{
  if (!is_used_record(r)) return -1;
  for (int32_t c = get_first_child(r); c != -1; c = get_first_child(r)) r = c;
  return r;
}

// Searches from the index after `r`, so passing -1 starts at record 0. The order is that of the
// array, not of the trees.
int32_t NLX_RE_ROUTING::next_used_record(int32_t r) const
{
  for (++r; r < record_count(); ++r)
    if (is_used_record(r)) return r;
  return -1;
}

int32_t NLX_RE_ROUTING::next_used_unsplit_record(int32_t r) const
{
  for (++r; r < record_count(); ++r)
    if (is_used_record(r) && !is_split_record(r)) return r;
  return -1;
}

// The head of the root chain may be a downstream split record, which must be skipped here by hand.
// Later ones are passed over by get_next_sibling.
std::vector<int32_t> NLX_RE_ROUTING::roots() const
{
  std::vector<int32_t> out;
  for (int32_t r = skip_split_records(m_header.first_root); r != -1; r = get_next_sibling(r)) out.push_back(r);
  return out;
}

std::vector<int32_t> NLX_RE_ROUTING::children(int32_t r) const
{
  std::vector<int32_t> out;
  for (int32_t c = get_first_child(r); c != -1; c = get_next_sibling(c)) out.push_back(c);
  return out;
}

std::vector<int32_t> NLX_RE_ROUTING::preorder_subtree(int32_t r) const
{
  std::vector<int32_t> out;
  if (!is_used_record(r)) return out;
  // The end is fixed before the walk starts. It is outside the subtree, often a sibling of `r` or
  // the next root, and is not put in the result.
  int32_t end = preorder_subtree_end(r);
  for (int32_t x = r; x != end && x != -1; x = preorder_next(x)) out.push_back(x);
  return out;
}

void NLX_RE_ROUTING::LEAF_ITERATOR::advance()
{
  // Climb to the first ancestor (inside the tree) with a next sibling, then
  // descend to that sibling's leftmost leaf.
  int32_t y = current;
  current = -1;
  // Reaching `stop`, the top of the walked subtree, ends the iteration before its siblings are
  // looked at, so the walk can't leave the subtree. A subtree of one leaf ends at once, as
  // `current` equals `stop`.
  while (y != stop && y != -1) {
    int32_t s = routing->get_next_sibling(y);
    if (s != -1) {
      current = routing->leftmost_leaf(s);
      return;
    }
    y = routing->get_parent(y);
  }
}

// A parent comes after its last child: while siblings remain, the next record is the leftmost leaf
// below the next sibling, otherwise the parent itself.
void NLX_RE_ROUTING::POSTORDER_ITERATOR::advance()
{
  // The top of the subtree is the last record in postorder. Testing it first keeps the walk from
  // going on to its siblings or its parent.
  if (current == stop) {
    current = -1;
    return;
  }
  int32_t s = routing->get_next_sibling(current);
  current = s != -1 ? routing->leftmost_leaf(s) : routing->get_parent(current);
}

std::vector<int32_t> NLX_RE_ROUTING::postorder_subtree(int32_t r) const
{
  std::vector<int32_t> out;
  for (auto it = postorder_begin(r); !it.at_end(); it.advance()) out.push_back(it.current);
  return out;
}

std::vector<int32_t> NLX_RE_ROUTING::leaves(int32_t r) const
{
  std::vector<int32_t> out;
  for (auto it = leaves_begin(r); !it.at_end(); it.advance()) out.push_back(it.current);
  return out;
}

// Goes tree by tree in the order of the root chain, so leaves of one tree stay together.
std::vector<int32_t> NLX_RE_ROUTING::all_leaves() const
{
  std::vector<int32_t> out;
  for (int32_t r : roots()) {
    auto l = leaves(r);
    out.insert(out.end(), l.begin(), l.end());
  }
  return out;
}

std::vector<int32_t> NLX_RE_ROUTING::unsplit_records() const
{
  std::vector<int32_t> out;
  for (auto it = nodes_begin(); !it.at_end(); it.advance()) out.push_back(it.current);
  return out;
}

size_t NLX_RE_ROUTING::routing_element_count() const
{
  size_t n = 0;
  for (int32_t r = 0; r < record_count(); ++r)
    if (is_routing_element(r)) ++n;
  return n;
}

// ---------------------------------------------------------------- lookups

int32_t NLX_RE_ROUTING::raw_source_record(const NLX_ATOM_OTERM* oterm) const
{
  auto it = m_sources.find(oterm);
  return it == m_sources.end() ? -1 : it->second;
}

// The result refers into m_sinks itself when the terminal has an entry, so it must not be kept
// across a rebinding, which clears that map. A terminal without an entry gets one shared empty
// list.
const NLX_RE_ROUTING::SINK_LIST& NLX_RE_ROUTING::raw_sink_records(const NLX_ATOM_ITERM* iterm) const
{
  static const SINK_LIST empty;
  auto it = m_sinks.find(iterm);
  return it == m_sinks.end() ? empty : it->second;
}

int32_t NLX_RE_ROUTING::find_source_record_for_port(const NLX_ATOM_OTERM* oterm, const NLX_ATOM_LOGICAL_PORT& lp) const
{
  require_netlist();
  int32_t r = raw_source_record(oterm);
  // A split record is hidden in the merged view, so it is not given out as a source even when the
  // map holds it.
  if (!is_used_record(r) || is_split_record(r)) return -1;
  int32_t pid = raw_element(r);
  // The map is keyed by the terminal's address, while the record stands for the logical port
  // stored in the port table. When the two no longer agree, the entry is treated as a miss.
  if (pid < 0 || size_t(pid) >= m_port_info.size() || m_port_info[size_t(pid)].logical_port() != lp) return -1;
  return r;
}

int32_t NLX_RE_ROUTING::find_source_record(const NLX_ATOM_OTERM* oterm) const
{
  require_netlist();
  if (!oterm) return -1;
  return find_source_record_for_port(oterm, NLX_ATOM_LOGICAL_PORT(oterm));
}

// Hands the logical port it worked out back through `lp`, even when no record is found. With a
// null terminal `lp` is left as it was.
int32_t NLX_RE_ROUTING::find_source_entry_for_port(const NLX_ATOM_OTERM* oterm, NLX_ATOM_LOGICAL_PORT& lp) const
{
  require_netlist();
  if (!oterm) return -1;
  lp = NLX_ATOM_LOGICAL_PORT(oterm);
  return find_source_record_for_port(oterm, lp);
}

const NLX_RE_ROUTING::SINK_LIST& NLX_RE_ROUTING::find_sink_records_for_port(const NLX_ATOM_ITERM* iterm,
                                                                            const NLX_ATOM_LOGICAL_PORT& lp) const
{
  static const SINK_LIST empty;
  require_netlist();
  const SINK_LIST& l = raw_sink_records(iterm);
  if (l.empty()) return empty;
  // Only the first record is tested and it decides for the whole list. If the first entry is -1
  // there is no port to compare, and the list is returned as it stands.
  int32_t first = l.front();
  if (first != -1) {
    if (is_split_record(first)) return empty;
    int32_t pid = raw_element(first);
    if (pid < 0 || size_t(pid) >= m_port_info.size() || m_port_info[size_t(pid)].logical_port() != lp) return empty;
  }
  return l;
}

const NLX_RE_ROUTING::SINK_LIST& NLX_RE_ROUTING::find_sink_records(const NLX_ATOM_ITERM* iterm) const
{
  require_netlist();
  static const SINK_LIST empty;
  if (!iterm) return empty;
  return find_sink_records_for_port(iterm, NLX_ATOM_LOGICAL_PORT(iterm));
}

const NLX_RE_ROUTING::SINK_LIST& NLX_RE_ROUTING::find_sink_entry_for_port(const NLX_ATOM_ITERM* iterm,
                                                                          NLX_ATOM_LOGICAL_PORT& lp) const
{
  require_netlist();
  static const SINK_LIST empty;
  if (!iterm) return empty;
  lp = NLX_ATOM_LOGICAL_PORT(iterm);
  return find_sink_records_for_port(iterm, lp);
}

int32_t NLX_RE_ROUTING::find_sink_record(const NLX_ATOM_ITERM* iterm) const
{
  const SINK_LIST& l = find_sink_records(iterm);
  // The result -1 can mean an empty list or a first entry that is itself -1; callers that must
  // tell them apart need find_sink_records.
  return l.empty() ? -1 : l.front();
}

NLX_RE_ROUTING_PORT_REF NLX_RE_ROUTING::get_port_ref(int32_t r) const
{
  if (!is_port_record(r)) return {};
  return NLX_RE_ROUTING_PORT_REF(this, raw_element(r), get_port_flags(r));
}

NLX_ATOM_ITERM* NLX_RE_ROUTING::get_input_atom_port(const NLX_RE_ROUTING_PORT_REF& ref) const
{
  return ref.is_input_atom_port() ? ref.get_iterm() : nullptr;
}

// Null has two causes: the id is outside the table, or the port is not bound to a terminal at
// present.
NLX_ATOM_TERM* NLX_RE_ROUTING::get_port_term(int32_t port_id) const
{
  return (port_id >= 0 && size_t(port_id) < m_ports.size()) ? m_ports[size_t(port_id)] : nullptr;
}

// --------------------------------------------------------------- rebinding

NLX_ATOM_NODE* nlx_find_atom_below(const NLX_ATOM_NETLIST* netlist, NLX_ATOM_ID id)
{
  // This netlist is searched before those inside its black boxes, which are then taken depth
  // first. If an id occurs at several levels, the outer match wins over those below it.
  if (NLX_ATOM_NODE* n = netlist->get_atom_by_id(id)) return n;
  for (NLX_ATOM_NODE* box : netlist->blackboxes())
    if (const NLX_ATOM_NETLIST* child = box->get_child_netlist())
      if (NLX_ATOM_NODE* n = nlx_find_atom_below(child, id)) return n;
  return nullptr;
}

void NLX_RE_ROUTING::attach_atom_netlist(NLX_ATOM_NETLIST* netlist, int traverse)
{
  // The netlist must be set first, as update_atom_pointers resolves every port against m_netlist.
  m_netlist = netlist;
  update_atom_pointers(traverse);
}

// Drops everything that points into the netlist but keeps the port table with its atom ids, port
// ids and literal indices. A later attach can find the terminals again from those.
void NLX_RE_ROUTING::detach_atom_netlist()
{
  m_netlist = nullptr;
  std::fill(m_ports.begin(), m_ports.end(), nullptr);
  m_port_of_term.clear();
  m_sources.clear();
  m_sinks.clear();
  free_marks_rebuild();
}

// Rebuilds all bindings in two passes: first each port table entry is resolved to a terminal, then
// the records are read to fill the source and sink maps from those terminals. Returns how many
// records name an unresolved port, so one port used by three records counts three times. Without a
// netlist every port becomes null.
size_t NLX_RE_ROUTING::update_atom_pointers(int)
{
  size_t unresolved = 0;
  m_port_of_term.clear();
  m_sources.clear();
  m_sinks.clear();
  m_port_of_term.reserve(m_port_info.size());
  for (size_t pid = 0; pid < m_port_info.size(); ++pid) {
    const PORT_INFO& info = m_port_info[pid];
    NLX_ATOM_TERM* t = nullptr;
    if (m_netlist) {
      NLX_ATOM_NODE* n = nlx_find_atom_below(m_netlist, info.atom_id);
      // The type, port id and literal index pick the terminal on the atom. The namespace decides
      // which side to ask, and ports of NLX_PORT_NS_OTHER are not looked up at all.
      if (n && m_port_ns[pid] == NLX_PORT_NS_INPUT)
        t = n->get_input_term_by_type(uint16_t(info.port_id), uint16_t(info.literal_index));
      else if (n && m_port_ns[pid] == NLX_PORT_NS_OUTPUT)
        t = n->get_output_term_by_type(uint16_t(info.port_id), uint16_t(info.literal_index));
    }
    m_ports[pid] = t;
    // emplace keeps an existing entry, so when two port ids resolve to the same terminal the lower
    // id stays in the map.
    if (t) m_port_of_term.emplace(t, int32_t(pid));
  }
  for (int32_t r = 0; r < record_count(); ++r) {
    if (!is_port_record(r)) continue;
    int32_t pid = raw_element(r);
    NLX_ATOM_TERM* t = get_port_term(pid);
    if (!t) {
      // A port of NLX_PORT_NS_OTHER is null by design and is not reported as unresolved.
      if (m_port_ns[size_t(pid)] != NLX_PORT_NS_OTHER) ++unresolved;
      continue;
    }
    if (m_port_ns[size_t(pid)] == NLX_PORT_NS_OUTPUT) {
      // Only an output port at the top of a raw tree is a source. Should two such records name the
      // same terminal, the later one replaces the earlier; load_raw finds this by comparing
      // counts.
      if (raw_parent(r) == -1) m_sources[static_cast<NLX_ATOM_OTERM*>(t)] = r;
    } else if (m_port_ns[size_t(pid)] == NLX_PORT_NS_INPUT) {
      // Records are visited by rising index, so each sink list starts with its lowest record.
      m_sinks[static_cast<NLX_ATOM_ITERM*>(t)].push_back(r);
    }
  }
  return unresolved;
}

void NLX_RE_ROUTING::remap_atom_ids(const boost::unordered_flat_map<int32_t, int32_t>& old_to_new)
{
  for (size_t pid = 0; pid < m_port_info.size(); ++pid) {
    // Each port is looked up once by its old id and the new id isn't looked up again, so exchanges
    // work: with 3 to 5 and 5 to 3, a port on atom 3 ends on 5. Ids not in the map stay as they
    // are.
    auto it = old_to_new.find(int32_t(m_port_info[pid].atom_id));
    if (it == old_to_new.end()) continue;
    PORT_INFO info = m_port_info[pid];
    info.atom_id = uint32_t(it->second);
    write_port_info(int32_t(pid), info);
  }
}

// ------------------------------------------------------------- compaction

std::vector<int32_t> NLX_RE_ROUTING::compress()
{
  // Packs the used records and the ports they name to the front, keeping their order, and rewrites
  // every index that refers to them. The new arrays are built beside the old ones, because the
  // accessors used on the way still read the old state. The caller gets the map from old to new
  // record index, -1 for freed records, and must apply it to indices it holds.
  ++m_unheard_rewrites;
  const int32_t n = record_count();
  std::vector<int32_t> map(size_t(n), -1);
  int32_t k = 0;
  // With records 0 and 2 used and 1 free, the map becomes 0, -1, 1.
  for (int32_t r = 0; r < n; ++r)
    if (is_used_record(r)) map[size_t(r)] = k++;
  // Ports are numbered in two steps: 0 first marks a port that some record names, then the loop
  // below gives the marked ones their new ids. Marks 0, -1, 0 become 0, -1, 1, and the port in the
  // middle is dropped.
  std::vector<int32_t> pmap(m_port_info.size(), -1);
  for (int32_t r = 0; r < n; ++r)
    if (is_port_record(r) && size_t(raw_element(r)) < pmap.size()) pmap[size_t(raw_element(r))] = 0;
  int32_t pk = 0;
  for (auto& p : pmap)
    if (p == 0) p = pk++;
  // Negative values pass through unchanged, so a link of -1 still means no record. A used record
  // links only to used ones, so no link turns into -1 here.
  auto m = [&](int32_t v) { return v < 0 ? v : map[size_t(v)]; };

  std::vector<RECORD> recs(static_cast<size_t>(k));
  ZTL_BOOL_VECTOR split;
  std::vector<uint8_t> flags((size_t(k) + 1) / 2, 0);
  boost::unordered_flat_map<int32_t, uint32_t> dorlets;
  for (int32_t r = 0; r < n; ++r) {
    int32_t nr = map[size_t(r)];
    if (nr < 0) continue;
    RECORD o = m_records[size_t(r)];
    // Only elements from 0 up are port ids and get renumbered. Negative ones stand for virtual
    // records or routing elements and are copied as they are.
    recs[size_t(nr)] = RECORD{o.element >= 0 ? pmap[size_t(o.element)] : o.element, m(o.first_child), m(o.back_link),
                              m(o.next_sibling), m(o.parent)};
    if (is_split_record(r)) split.set(size_t(nr));
    uint8_t f = get_port_flags(r);
    // Two records share a byte, the even one in the low four bits and the odd one in the high
    // four. New record 5 goes to the high half of byte 2.
    flags[size_t(nr) / 2] |= (nr % 2 == 0) ? f : uint8_t(f << 4);
    if (auto d = get_dorlet_id(r)) dorlets[nr] = d;
  }
  // The pairs must be collected while the old records, split bits and port table are still in
  // place, since get_split_twin reads them. Both ends are stored as new indices.
  std::vector<std::pair<int32_t, int32_t>> twins;
  for (int32_t r = 0; r < n; ++r)
    if (is_split_record(r) && is_used_record(r)) twins.emplace_back(map[size_t(r)], m(get_split_twin(r)));
  std::vector<PORT_INFO> pinfo(static_cast<size_t>(pk));
  std::vector<NLX_ATOM_TERM*> pterm(static_cast<size_t>(pk));
  std::vector<uint8_t> pns(static_cast<size_t>(pk));
  for (size_t p = 0; p < pmap.size(); ++p) {
    if (pmap[p] < 0) continue;
    pinfo[size_t(pmap[p])] = m_port_info[p];
    pterm[size_t(pmap[p])] = m_ports[p];
    pns[size_t(pmap[p])] = m_port_ns[p];
  }
  boost::unordered_flat_map<int32_t, int32_t> overflow;
  for (auto [a, b] : twins) {
    PORT_INFO& info = pinfo[size_t(recs[size_t(a)].element)];
    // A twin is stored as its distance in the port entry of the split record, and packing changes
    // distances, so each one is worked out again. From 100 to 40 it is -60. From 10 to 70000 it is
    // 69990, too large for int16_t, so the port entry gets the marker and the twin's index goes
    // into the overflow map.
    int64_t off = int64_t(b) - a;
    if (off > -32768 && off <= 32767) {
      info.twin_offset = int16_t(off);
    } else {
      info.twin_offset = TWIN_OVERFLOW;
      overflow[a] = b;
    }
  }
  // The terminals stay the same, so only the record indices in both maps change. An entry of -1 in
  // a sink list stays -1.
  for (auto& [o, r] : m_sources) r = m(r);
  for (auto& [i, l] : m_sinks)
    for (auto& r : l) r = m(r);
  m_records = std::move(recs);
  // No free records remain after packing, so the free list starts out empty.
  m_header = NLX_RE_ROUTING_HEADER{m(m_header.first_root), m(m_header.last_root), -1, 0};
  m_split = std::move(split);
  m_flags = std::move(flags);
  m_dorlets = std::move(dorlets);
  m_twin_overflow = std::move(overflow);
  m_port_info = std::move(pinfo);
  m_ports = std::move(pterm);
  m_port_ns = std::move(pns);
  // Port ids have changed, so the map from terminal to port id is built anew from the packed
  // table.
  m_port_of_term.clear();
  for (size_t p = 0; p < m_ports.size(); ++p)
    if (m_ports[p]) m_port_of_term.emplace(m_ports[p], int32_t(p));
  // The marks are indexed by record and must be made from the new records and header, hence after
  // both are in place.
  free_marks_rebuild();
  return map;
}

// Empties the records, ports and maps but leaves m_netlist attached, which lets load_raw bind the
// new ports to the same netlist.
void NLX_RE_ROUTING::clear()
{
  ++m_unheard_rewrites;
  root_marks_drop();
  m_records.clear();
  m_header = {};
  m_port_info.clear();
  m_ports.clear();
  m_port_ns.clear();
  m_port_of_term.clear();
  m_split.clear();
  m_flags.clear();
  m_twin_overflow.clear();
  m_dorlets.clear();
  m_sources.clear();
  m_sinks.clear();
}

// ------------------------------------------------------------------ checks

namespace {
// A split record and its twin agree ("" when `r` is no split record).
std::string check_split_record(const NLX_RE_ROUTING& rt, int32_t r)
{
  const auto& recs = rt.records();
  if (!rt.is_split_record(r)) return "";
  if (!rt.is_port_record(r)) return fmt::format("split record {} names no port", r);
  int32_t t;
  // get_split_twin throws when it has no entry for the record. The check turns that into a message
  // so that it can be used on broken data.
  try {
    t = rt.get_split_twin(r);
  } catch (const std::out_of_range&) {
    return fmt::format("split record {} has no twin entry", r);
  }
  if (!rt.is_used_record(t) || !rt.is_split_record(t) || t == r)
    return fmt::format("split record {} has a bad twin", r);
  int32_t back;
  try {
    back = rt.get_split_twin(t);
  } catch (const std::out_of_range&) {
    return fmt::format("split record {} has no twin entry", t);
  }
  if (back != r) return fmt::format("split records {} and {} are not twins of each other", r, t);
  // The upstream half must have a parent and no children, the downstream half no parent. A split
  // record with both a parent and children fits neither.
  bool up = recs[size_t(r)].parent != -1 && recs[size_t(r)].first_child == -1;
  bool down = recs[size_t(r)].parent == -1;
  if (!up && !down) return fmt::format("split record {} is neither an upstream leaf nor a root", r);
  // Exactly one of the two must be upstream. A twin that is neither kind gives false here and can
  // pass beside an upstream `r`; its own check reports it, so both halves of a pair have to be
  // checked.
  bool tup = recs[size_t(t)].parent != -1 && recs[size_t(t)].first_child == -1;
  if (up == tup) return fmt::format("split records {} and {} are on the same side", r, t);
  return "";
}

// The header's links.
std::string check_header(const NLX_RE_ROUTING& rt)
{
  // Later checks use these links as indices, so this has to pass before any of them run. -1 is
  // allowed and means an empty list.
  const int32_t n = rt.record_count();
  auto link_ok = [&](int32_t v) { return v >= -1 && v < n; };
  const auto& h = rt.header();
  if (!link_ok(h.first_root) || !link_ok(h.last_root) || !link_ok(h.free_head) || h.free_count < 0 || h.free_count > n)
    return "header out of range";
  return "";
}

// The free list holds the free count's records, each free.
std::string check_free_list(const NLX_RE_ROUTING& rt)
{
  const auto& recs = rt.records();
  const int32_t n = rt.record_count();
  auto link_ok = [&](int32_t v) { return v >= -1 && v < n; };
  const auto& h = rt.header();
  int32_t steps = 0;
  // Free records are chained through next_sibling and known by a back link of -1. Counting steps
  // against the free count ends the walk on a cycle, and each link is tested before it is
  // followed.
  for (int32_t f = h.free_head; f != -1; f = recs[size_t(f)].next_sibling) {
    if (++steps > h.free_count || recs[size_t(f)].back_link != -1 || !link_ok(recs[size_t(f)].next_sibling))
      return "broken free list";
  }
  if (steps != h.free_count) return "free list misses free records";
  return "";
}

// Full check on one thread, returning the first problem as text or "" when there is none. The
// order matters: ranges of all links come first, so the walks over the free list and the trees can
// index the array without testing again.
std::string check_structure(const NLX_RE_ROUTING& rt)
{
  const auto& recs = rt.records();
  const int32_t n = rt.record_count();
  const int32_t np = int32_t(rt.port_info().size());
  auto link_ok = [&](int32_t v) { return v >= -1 && v < n; };
  const auto& h = rt.header();
  if (std::string e = check_header(rt); !e.empty()) return e;
  int32_t free_seen = 0;
  for (int32_t r = 0; r < n; ++r) {
    const auto& x = recs[size_t(r)];
    if (!link_ok(x.first_child) || !link_ok(x.next_sibling) || !link_ok(x.parent) || x.back_link < -1 || x.back_link >= n)
      return fmt::format("record {} links outside the array", r);
    // A used record never has -1 here: an only child or only root is both first and last, so it
    // links back to itself. This is what lets -1 mark a free record.
    if (x.back_link == -1) {
      ++free_seen;
      continue;
    }
    if (x.element >= 0 && x.element >= np) return fmt::format("record {} names port {} beyond the port table", r, x.element);
  }
  // The array holds as many free records as the header says, and the list check then finds that
  // many on the list, so none is left off it.
  if (free_seen != h.free_count) return fmt::format("{} free records but the free count says {}", free_seen, h.free_count);
  if (std::string e = check_free_list(rt); !e.empty()) return e;

  // Every used record reached exactly once from the roots, links symmetric.
  std::vector<uint8_t> seen(size_t(n), 0);
  // Walks one sibling list, marks its records as seen and appends them to `out`, so the caller can
  // go on to their children. The `seen` array is shared by all lists, so a record in two lists or
  // twice in one is found.
  auto check_siblings = [&](int32_t first, int32_t parent, std::vector<int32_t>& out) -> std::string {
    if (first == -1) return "";
    int32_t prev = -1, x = first, count = 0;
    while (x != -1) {
      const auto& rec = recs[size_t(x)];
      if (rec.back_link == -1) return fmt::format("free record {} is linked in a tree", x);
      if (seen[size_t(x)]) return fmt::format("record {} is reached twice", x);
      seen[size_t(x)] = 1;
      if (rec.parent != parent) return fmt::format("record {} has parent {} instead of {}", x, rec.parent, parent);
      if (prev != -1 && rec.back_link != prev) return fmt::format("record {} has a wrong back link", x);
      out.push_back(x);
      prev = x;
      x = rec.next_sibling;
      if (++count > n) return "sibling cycle";
    }
    // The first record's back link can only be judged after the walk, when the last sibling is
    // known.
    if (recs[size_t(first)].back_link != prev) return fmt::format("first record {} does not link to the last", first);
    return "";
  };
  std::vector<int32_t> level;
  if ((h.first_root == -1) != (h.last_root == -1)) return "root chain ends disagree";
  std::string e = check_siblings(h.first_root, -1, level);
  if (!e.empty()) return e;
  if (!level.empty() && level.back() != h.last_root) return "last root does not end the root chain";
  // Goes down level by level with a list instead of recursion, so a very deep tree can't exhaust
  // the stack.
  while (!level.empty()) {
    std::vector<int32_t> next;
    for (int32_t r : level) {
      e = check_siblings(recs[size_t(r)].first_child, r, next);
      if (!e.empty()) return e;
    }
    level.swap(next);
  }
  // A used record not seen so far hangs from no root, for example when a group of records have
  // each other as parents.
  for (int32_t r = 0; r < n; ++r)
    if (recs[size_t(r)].back_link != -1 && !seen[size_t(r)]) return fmt::format("record {} is in no tree", r);

  if (rt.split_bits().size() > size_t(n)) return "split bits beyond the array";
  for (int32_t r = 0; r < n; ++r)
    if (std::string problem = check_split_record(rt, r); !problem.empty()) return problem;
  return "";
}
}  // namespace

namespace {

// Routings with fewer records are walked on one thread alone.
constexpr int32_t k_records_on_threads = 65536;

}  // namespace

// Runs the same checks as the walk on one thread, split into jobs, and answers only yes or no. It
// gives no reason, so check_consistency walks again to find the message.
bool NLX_RE_ROUTING::consistent_on_threads(unsigned threads, int32_t records_per_job) const
{
  const size_t per_job = size_t(std::max(1, records_per_job));
  const NLX_RE_ROUTING& rt = *this;
  const auto& recs = m_records;
  const int32_t n = record_count();
  const int32_t np = int32_t(m_port_info.size());
  auto link_ok = [&](int32_t v) { return v >= -1 && v < n; };
  const NLX_RE_ROUTING_HEADER& h = m_header;
  if (!check_header(rt).empty()) return false;
  if (m_ports.size() != m_port_info.size() || m_port_ns.size() != m_port_info.size()) return false;
  if (m_split.size() > size_t(n)) return false;
  std::atomic<bool> broken{false};
  auto runs_over = [&](size_t count, const std::function<void(size_t, size_t)>& job) {
    // Rounds up so that the rest gets a run of its own: 10 records with 4 per job make 3 runs,
    // covering 0 to 3, 4 to 7, and 8 to 9.
    const size_t runs = (count + per_job - 1) / per_job;
    gen_run_jobs(
        runs,
        [&](size_t r) {
          // Once a job has found a fault, those not yet started do nothing. The flag carries no
          // other data, so relaxed order is enough.
          if (!broken.load(std::memory_order_relaxed)) job(r * per_job, std::min(count, (r + 1) * per_job));
        },
        threads);
  };

  // Each record's links and port, the free ones counted; the port records'
  // sink records counted and the sources' roots looked up in the source map.
  std::vector<int32_t> free_in((size_t(n) + per_job - 1) / per_job, 0);
  std::vector<size_t> sinks_in(free_in.size(), 0);
  runs_over(size_t(n), [&](size_t from, size_t to) {
    int32_t free = 0;
    size_t sinks = 0;
    for (size_t i = from; i < to; ++i) {
      const auto& x = recs[i];
      const int32_t r = int32_t(i);
      if (!link_ok(x.first_child) || !link_ok(x.next_sibling) || !link_ok(x.parent) || x.back_link < -1 ||
          x.back_link >= n) {
        broken = true;
        return;
      }
      if (x.back_link == -1) {
        ++free;
        continue;
      }
      if (x.element >= np) {
        broken = true;
        return;
      }
      if (x.element < 0) continue;
      const int32_t pid = x.element;
      if (m_port_ns[size_t(pid)] == NLX_PORT_NS_INPUT && m_ports[size_t(pid)]) ++sinks;
      // Jobs only read the source map here, so they can look it up side by side. A source root
      // must be the very record the map gives for its terminal.
      if (m_port_ns[size_t(pid)] == NLX_PORT_NS_OUTPUT && m_ports[size_t(pid)] && x.parent == -1 &&
          raw_source_record(static_cast<NLX_ATOM_OTERM*>(m_ports[size_t(pid)])) != r) {
        broken = true;
        return;
      }
    }
    free_in[from / per_job] = free;
    sinks_in[from / per_job] = sinks;
  });
  if (broken) return false;
  int32_t free_seen = 0;
  for (int32_t f : free_in) free_seen += f;
  if (free_seen != h.free_count || !check_free_list(rt).empty()) return false;

  // The root chain on this thread; the trees below the roots in runs side
  // by side, each record marked as it is reached (a second reach breaks).
  const std::unique_ptr<std::atomic<uint8_t>[]> seen(new std::atomic<uint8_t>[size_t(n)]);  // each 0
  // One sibling list: every record used, reached once, naming its parent,
  // linked back to the one before it; the first links to the last.
  auto siblings = [&](int32_t first, int32_t parent, std::vector<int32_t>& out) {
    // Needs no step count: in a cycle some record is reached a second time, its mark is already 1,
    // and the walk ends. The exchange is atomic, so if two threads reach one record just one of
    // them sees 0 and the other reports the fault.
    if (first == -1) return true;
    int32_t prev = -1;
    for (int32_t x = first; x != -1; x = recs[size_t(x)].next_sibling) {
      const auto& rec = recs[size_t(x)];
      if (rec.back_link == -1 || seen[size_t(x)].exchange(1, std::memory_order_relaxed) != 0) return false;
      if (rec.parent != parent || (prev != -1 && rec.back_link != prev)) return false;
      out.push_back(x);
      prev = x;
    }
    return recs[size_t(first)].back_link == prev;
  };
  if ((h.first_root == -1) != (h.last_root == -1)) return false;
  std::vector<int32_t> roots;
  if (!siblings(h.first_root, -1, roots)) return false;
  if (!roots.empty() && roots.back() != h.last_root) return false;
  // Each run takes a share of the roots and walks everything below them. Runs are cut by number of
  // roots, so one very large tree stays on a single thread.
  runs_over(roots.size(), [&](size_t from, size_t to) {
    std::vector<int32_t> level(roots.begin() + std::ptrdiff_t(from), roots.begin() + std::ptrdiff_t(to));
    std::vector<int32_t> next;
    while (!level.empty()) {
      next.clear();
      for (int32_t r : level)
        if (!siblings(recs[size_t(r)].first_child, r, next)) {
          broken = true;
          return;
        }
      level.swap(next);
    }
  });
  if (broken) return false;
  // Must come after all trees are walked, as only then does an unset mark mean that no root leads
  // to the record.
  runs_over(size_t(n), [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if ((recs[i].back_link != -1 && seen[i].load(std::memory_order_relaxed) == 0) ||
          !check_split_record(rt, int32_t(i)).empty()) {
        broken = true;
        return;
      }
  });
  if (broken) return false;

  // The maps name their ports' records.
  for (const auto& [o, r] : m_sources)
    if (!is_port_record(r) || get_port_term(raw_element(r)) != o) return false;
  size_t sink_refs = 0;
  for (const auto& [i, l] : m_sinks)
    for (int32_t r : l) {
      // An entry of -1 names no record, so it is left out of the count that is compared with the
      // sink records.
      if (r == -1) continue;
      ++sink_refs;
      if (!is_port_record(r) || get_port_term(raw_element(r)) != i) return false;
    }
  size_t sink_records = 0;
  for (size_t c : sinks_in) sink_records += c;
  // Every counted entry was found to name a record of its terminal, so comparing totals shows
  // missing ones without a search per record: 5 sink records against 4 entries fails.
  return sink_records == sink_refs;
}

std::string NLX_RE_ROUTING::check_consistency() const
{
  // A pass on threads settles the matter. A failure there falls through to the walk below, which
  // finds the fault again and names it, so the second walk is paid for only when something is
  // broken.
  if (record_count() >= k_records_on_threads && gen_worker_thread_count() > 1 &&
      consistent_on_threads(gen_worker_thread_count()))
    return "";
  std::string e = check_structure(*this);
  if (!e.empty()) return e;
  if (m_ports.size() != m_port_info.size() || m_port_ns.size() != m_port_info.size()) return "port vectors differ in size";
  for (const auto& [o, r] : m_sources) {
    if (!is_port_record(r) || get_port_term(raw_element(r)) != o) return fmt::format("source map entry {} is wrong", r);
  }
  size_t sink_refs = 0;
  for (const auto& [i, l] : m_sinks)
    for (int32_t r : l) {
      if (r == -1) continue;
      ++sink_refs;
      if (!is_port_record(r) || get_port_term(raw_element(r)) != i) return fmt::format("sink map entry {} is wrong", r);
    }
  size_t sink_records = 0;
  for (int32_t r = 0; r < record_count(); ++r) {
    if (!is_port_record(r)) continue;
    int32_t pid = raw_element(r);
    if (m_port_ns[size_t(pid)] == NLX_PORT_NS_INPUT && m_ports[size_t(pid)]) ++sink_records;
    // Goes from the records to the map, while the loop over m_sources went from the map to the
    // records. Both are needed, since either side can lack an entry.
    if (m_port_ns[size_t(pid)] == NLX_PORT_NS_OUTPUT && m_ports[size_t(pid)] && raw_parent(r) == -1 &&
        raw_source_record(static_cast<NLX_ATOM_OTERM*>(m_ports[size_t(pid)])) != r)
      return fmt::format("source record {} is missing from the source map", r);
  }
  if (sink_records != sink_refs) return "sink map and sink records disagree";
  return "";
}

// The free list after writes to `records` alone, of a list that passed a
// check before, from the marks: every free record's next one is free (or the
// end) and one place nearer the end, so the list runs from the head's place
// down to the end without a cycle, and it holds them all when the free
// records are as many as the header counts. A record the writes did not
// touch keeps its words and place; its next one, when written, is looked at
// here through the records that name it.
std::string NLX_RE_ROUTING::check_free_list_of(const std::vector<int32_t>& records) const
{
  const FREE_LIST_MARKS& m = m_free_marks;
  const NLX_RE_ROUTING_HEADER& h = m_header;
  // Without exact marks the short check has nothing to rest on, so it reports a failure instead of
  // passing.
  if (!m.exact) return "the free list's marks are lost";
  if (m.free_total != h.free_count)
    return fmt::format("{} free records but the free count says {}", m.free_total, h.free_count);
  if (h.free_head == -1) {
    // Places count down to 0 at the end: with three free records the head has place 2 and the
    // others 1 and 0. No free record may name the head as its next one.
    if (h.free_count != 0) return "free list misses free records";
  } else if (m_records[size_t(h.free_head)].back_link != -1 || m.place[size_t(h.free_head)] != h.free_count - 1 ||
             m.named_count[size_t(h.free_head)] != 0) {
    return "broken free list";
  }
  const int32_t n = record_count();
  for (int32_t r : records) {
    // Indices past the end can occur in the list of writes and have no record left to check.
    if (r < 0 || r >= n) continue;
    const RECORD& x = m_records[size_t(r)];
    // Being the head counts as being named once. So a free record must come to exactly 1, either
    // as head or as the next of one other, and a used record to 0.
    const int32_t named = int32_t(m.named_count[size_t(r)]) + (h.free_head == r ? 1 : 0);
    if (x.back_link != -1) {
      if (named != 0) return fmt::format("used record {} is on the free list", r);
      continue;
    }
    if (named != 1) return fmt::format("free record {} is not in the free list", r);
    const int32_t next = x.next_sibling;
    if (next != -1 && (next < -1 || next >= n || m_records[size_t(next)].back_link != -1)) return "broken free list";
    // The place must be one more than that of the next record, or 0 at the end. As places fall
    // with each step, a cycle can't satisfy this.
    if ((next != -1 && m.place[size_t(next)] < 0) || m.place[size_t(r)] != (next == -1 ? 0 : m.place[size_t(next)] + 1))
      return fmt::format("free record {} is out of place in the free list", r);
    if (h.free_head != r) {
      // The record before may not have been written itself, so the link is also checked from that
      // side: it must be free, name `r`, and lie one place further from the end.
      const int32_t before = m.named_by[size_t(r)];
      if (before < 0 || before >= n || m_records[size_t(before)].back_link != -1 ||
          m_records[size_t(before)].next_sibling != r || m.place[size_t(before)] != m.place[size_t(r)] + 1)
        return fmt::format("free record {} is out of place in the free list", r);
    }
  }
  return "";
}

// Checks the chain of roots without visiting all of them. After a full walk, the marks keep the
// order of the roots and the place of each. Later calls visit the roots written since then one by
// one and jump over the unwritten stretches between them.
std::string NLX_RE_ROUTING::check_root_chain() const
{
  ROOT_CHAIN_MARKS& m = m_root_marks;
  const int32_t n = record_count();
  // Made again once the written roots are many (the walk then costs the
  // chain's length once).
  if (m.valid && m.written.size() > m.order.size() / 8 + 4096) root_marks_drop();
  const bool make = !m.valid;
  // The places in the marked chain of the roots written since.
  std::vector<int32_t> touched;
  if (!make) {
    for (int32_t r : m.written)
      if (const auto it = m.place.find(r); it != m.place.end()) touched.push_back(it->second);
    // Sorted so that the next written place after a given one can be found by binary search.
    std::sort(touched.begin(), touched.end());
  }
  std::vector<int32_t> chain;
  int32_t prev = -1, x = m_header.first_root, count = 0;
  while (x != -1) {
    const RECORD& rec = m_records[size_t(x)];
    // These tests also run on an unwritten root before the jump, because the record before it may
    // have changed and no longer fit its back link.
    if (rec.back_link == -1) return fmt::format("free record {} is linked in a tree", x);
    if (rec.parent != -1) return fmt::format("record {} has parent {} instead of {}", x, rec.parent, -1);
    if (prev != -1 && rec.back_link != prev) return fmt::format("record {} has a wrong back link", x);
    if (!make && !m.written.contains(x)) {
      if (const auto it = m.place.find(x); it != m.place.end()) {
        // `x` and the marked roots after it up to the next written one keep
        // the links the walk that made the marks found: it passed them.
        const int32_t from = it->second;
        // `x` is unwritten, so its own place is not in `touched` and the stretch holds at least
        // one root. With written places 4 and 7, a jump from place 0 ends at the root of place 3
        // and goes on with whatever that one links to now.
        const auto next_written = std::upper_bound(touched.begin(), touched.end(), from);
        const int32_t end = next_written == touched.end() ? int32_t(m.order.size()) : *next_written;
        prev = m.order[size_t(end - 1)];
        x = m_records[size_t(prev)].next_sibling;
        // The skipped roots are counted too, so a chain that leads back into a marked stretch
        // still exceeds the count and ends.
        count += end - from;
        if (count > n) return "sibling cycle";
        continue;
      }
    }
    if (make) chain.push_back(x);
    prev = x;
    x = rec.next_sibling;
    if (++count > n) return "sibling cycle";
  }
  if (m_header.first_root != -1 && m_records[size_t(m_header.first_root)].back_link != prev)
    return fmt::format("first record {} does not link to the last", m_header.first_root);
  // Marks are stored only after the entire walk has passed, since later calls trust them. A call
  // that used existing marks leaves them and the written set as they are, so that set goes on
  // growing until the limit above is reached.
  if (make) {
    m.order = std::move(chain);
    m.place.clear();
    m.place.reserve(m.order.size());
    for (size_t i = 0; i < m.order.size(); ++i) m.place.emplace(m.order[i], int32_t(i));
    m.written.clear();
    m.valid = true;
  }
  return "";
}

// Checks only what writes to `records` and `terms` can have broken: the sibling lists, parents and
// twins around each record, and the map entries of each terminal. The rest is taken to have passed
// an earlier check, so the caller must list every record and terminal it wrote.
std::string NLX_RE_ROUTING::check_consistency_of(const std::vector<int32_t>& records,
                                                 const std::vector<const NLX_ATOM_TERM*>& terms, bool root_chain) const
{
  const int32_t n = record_count();
  const int32_t np = int32_t(m_port_info.size());
  auto link_ok = [&](int32_t v) { return v >= -1 && v < n; };
  if (m_ports.size() != m_port_info.size() || m_port_ns.size() != m_port_info.size())
    return "port vectors differ in size";
  if (m_split.size() > size_t(n)) return "split bits beyond the array";
  if (std::string e = check_header(*this); !e.empty()) return e;
  if (std::string e = check_free_list_of(records); !e.empty()) return e;
  if ((m_header.first_root == -1) != (m_header.last_root == -1)) return "root chain ends disagree";
  // A list of siblings: each used, of `parent`, its back link the one
  // before (the first's the last), within the array's count.
  auto siblings = [&](int32_t first, int32_t parent, int32_t wanted, bool* found) -> std::string {
    if (first == -1) return "";
    int32_t prev = -1, x = first, count = 0;
    while (x != -1) {
      const RECORD& rec = m_records[size_t(x)];
      if (rec.back_link == -1) return fmt::format("free record {} is linked in a tree", x);
      if (rec.parent != parent) return fmt::format("record {} has parent {} instead of {}", x, rec.parent, parent);
      if (prev != -1 && rec.back_link != prev) return fmt::format("record {} has a wrong back link", x);
      if (x == wanted) *found = true;
      prev = x;
      x = rec.next_sibling;
      if (++count > n) return "sibling cycle";
    }
    if (m_records[size_t(first)].back_link != prev)
      return fmt::format("first record {} does not link to the last", first);
    return "";
  };
  if (root_chain) {
    if (std::string e = check_root_chain(); !e.empty()) return e;
    // check_root_chain has shown that the first root links back to the true end of the chain, so
    // comparing that link with last_root is enough.
    if (m_header.first_root != -1 && m_records[size_t(m_header.first_root)].back_link != m_header.last_root)
      return "last root does not end the root chain";
  }
  for (int32_t r : records) {
    if (r < 0 || r >= n) continue;  // records appended and dropped again
    const RECORD& x = m_records[size_t(r)];
    if (!link_ok(x.first_child) || !link_ok(x.next_sibling) || !link_ok(x.parent) || x.back_link < -1 ||
        x.back_link >= n)
      return fmt::format("record {} links outside the array", r);
    // Free: judged with the free list above (the lists it left are walked
    // from its old parent, written too).
    if (x.back_link == -1) continue;
    if (x.element >= 0 && x.element >= np)
      return fmt::format("record {} names port {} beyond the port table", r, x.element);
    bool found = false;
    if (std::string e = siblings(x.first_child, r, -1, &found); !e.empty()) return e;
    if (x.parent != -1) {
      // Correct links around `r` don't prove that it can be reached from its parent, so the
      // parent's list is walked from its start and must contain `r`.
      if (std::string e = siblings(m_records[size_t(x.parent)].first_child, x.parent, r, &found); !e.empty()) return e;
      if (!found) return fmt::format("record {} is not among the children of its parent {}", r, x.parent);
    } else {
      // A root: its neighbours in the root chain link back to it.
      if (x.next_sibling != -1 ? m_records[size_t(x.next_sibling)].back_link != r : m_header.last_root != r)
        return fmt::format("root {} is not linked into the root chain", r);
      if (r == m_header.first_root ? m_records[size_t(r)].back_link != m_header.last_root
                                   : m_records[size_t(x.back_link)].next_sibling != r)
        return fmt::format("root {} is not linked into the root chain", r);
    }
    // Reached from a root: the parents up from it are used, within the
    // array's count.
    int32_t up = r, steps = 0;
    while (m_records[size_t(up)].parent != -1) {
      up = m_records[size_t(up)].parent;
      if (m_records[size_t(up)].back_link == -1) return fmt::format("record {} hangs below free record {}", r, up);
      // More steps upwards than there are records can only mean a cycle.
      if (++steps > n) return fmt::format("record {} is in a cycle of parents", r);
    }
    if (std::string e = check_split_record(*this, r); !e.empty()) return e;
    if (is_split_record(r)) {
      const int32_t t = get_split_twin(r);
      // A write to one half can break the pair although the other half was not written and is not
      // in `records`, so the twin is checked as well.
      if (std::string e = check_split_record(*this, t); !e.empty()) return e;
    }
    // The maps name the port records.
    if (!is_port_record(r)) continue;
    const int32_t pid = raw_element(r);
    const NLX_ATOM_TERM* term = m_ports[size_t(pid)];
    // A port without a terminal has no entry in either map, so there is nothing to compare.
    if (!term) continue;
    if (m_port_ns[size_t(pid)] == NLX_PORT_NS_INPUT) {
      const auto it = m_sinks.find(static_cast<const NLX_ATOM_ITERM*>(term));
      if (it == m_sinks.end() || std::find(it->second.begin(), it->second.end(), r) == it->second.end())
        return "sink map and sink records disagree";
    }
    if (m_port_ns[size_t(pid)] == NLX_PORT_NS_OUTPUT && x.parent == -1 &&
        raw_source_record(static_cast<const NLX_ATOM_OTERM*>(term)) != r)
      return fmt::format("source record {} is missing from the source map", r);
  }
  // The loop above shows that written records are in the maps; this one shows that the maps'
  // entries for the given terminals still name fitting records. It finds entries left behind by a
  // record that was freed or changed. A terminal without an entry is fine.
  for (const NLX_ATOM_TERM* t : terms) {
    if (!t) continue;
    if (t->is_output()) {
      const auto it = m_sources.find(static_cast<const NLX_ATOM_OTERM*>(t));
      if (it != m_sources.end() && (!is_port_record(it->second) || get_port_term(raw_element(it->second)) != t))
        return fmt::format("source map entry {} is wrong", it->second);
    } else {
      const auto it = m_sinks.find(static_cast<const NLX_ATOM_ITERM*>(t));
      if (it == m_sinks.end()) continue;
      for (int32_t r : it->second) {
        if (r == -1) continue;
        if (!is_port_record(r) || get_port_term(raw_element(r)) != t)
          return fmt::format("sink map entry {} is wrong", r);
      }
    }
  }
  return "";
}

// Takes over the arrays of a stored routing, checks them and binds the ports to the attached
// netlist. Returns "" on success. On any error the routing is left empty, including what it held
// before. Ports that can't be resolved are no error and are only counted in `unresolved`, which
// may be null.
std::string NLX_RE_ROUTING::load_raw(std::vector<RECORD> records, NLX_RE_ROUTING_HEADER header,
                                     std::vector<PORT_INFO> ports, std::vector<uint8_t> port_ns, ZTL_BOOL_VECTOR split,
                                     std::vector<uint8_t> flags, boost::unordered_flat_map<int32_t, int32_t> overflow,
                                     boost::unordered_flat_map<int32_t, uint32_t> dorlets, size_t* unresolved)
{
  clear();
  if (port_ns.size() != ports.size()) return "port namespaces and port table differ in size";
  for (uint8_t ns : port_ns)
    if (ns != NLX_PORT_NS_OTHER && ns != NLX_PORT_NS_INPUT && ns != NLX_PORT_NS_OUTPUT) return "bad port namespace";
  // These indices are handed out as twins, so they must lie inside the array before the structure
  // check follows them.
  for (const auto& [r, t] : overflow)
    if (r < 0 || size_t(r) >= records.size() || t < 0 || size_t(t) >= records.size()) return "twin overflow outside the array";
  for (const auto& [r, d] : dorlets)
    if (r < 0 || size_t(r) >= records.size()) return "dorlet id outside the array";
  m_records = std::move(records);
  m_header = header;
  m_port_info = std::move(ports);
  m_port_ns = std::move(port_ns);
  m_ports.assign(m_port_info.size(), nullptr);
  m_split = std::move(split);
  m_flags = std::move(flags);
  // Brings the flags to one byte for every two records, so 3 records need 2 bytes. Missing flags
  // become 0 and surplus bytes are cut off.
  m_flags.resize((m_records.size() + 1) / 2, 0);
  m_twin_overflow = std::move(overflow);
  m_dorlets = std::move(dorlets);
  free_marks_rebuild();
  // Must pass before the binding, which uses each record's element as an index into the port
  // vectors.
  std::string e = check_structure(*this);
  if (!e.empty()) {
    clear();
    return e;
  }
  const size_t missing = update_atom_pointers();
  if (unresolved) *unresolved = missing;
  // The maps are built from the records, so they agree with them unless two
  // trees start at one output port (the source map keeps one of them).
  size_t source_roots = 0;
  // Counts the raw roots bound to an output terminal and compares them with the size of the source
  // map, which has one entry per terminal. Three such roots with two entries mean that two trees
  // share a terminal.
  for (int32_t r = m_header.first_root; r != -1; r = m_records[size_t(r)].next_sibling) {
    const int32_t pid = m_records[size_t(r)].element;
    if (pid >= 0 && m_port_ns[size_t(pid)] == NLX_PORT_NS_OUTPUT && m_ports[size_t(pid)]) ++source_roots;
  }
  if (source_roots != m_sources.size()) {
    clear();
    return "two routing trees start at one output port";
  }
  return "";
}

// Writes one line for each used record, with the raw links in the order element, first child, back
// link, next sibling, parent. It shows the stored halves of split pairs, not the merged view.
std::string NLX_RE_ROUTING::debug_dump(const std::function<std::string(uint32_t)>& element_name) const
{
  std::string out;
  for (int32_t r = 0; r < record_count(); ++r) {
    if (!is_used_record(r)) continue;
    const RECORD& x = m_records[size_t(r)];
    out += fmt::format("{}: {} {} {} {} {} flags={}", r, x.element, x.first_child, x.back_link, x.next_sibling, x.parent,
                       get_port_flags(r));
    if (x.element >= 0) {
      const PORT_INFO& p = m_port_info[size_t(x.element)];
      const char* dir = m_port_ns[size_t(x.element)] == NLX_PORT_NS_OUTPUT ? "out" : "in";
      out += fmt::format(" port {} atom {} {} {}[{}]", x.element, p.atom_id, dir, p.port_id, p.literal_index);
      if (NLX_ATOM_TERM* t = m_ports[size_t(x.element)]) {
        std::string path = t->get_my_node()->get_string_hpath();
        if (!path.empty()) out += fmt::format(" {}", path);
      }
    } else if (x.element == -1) {
      out += " virtual";
    } else {
      // Elements below -1 hold an unsigned 32-bit element id with its top bit set; the cast brings
      // it back, so -2 prints as 4294967294.
      uint32_t gid = uint32_t(x.element);
      out += fmt::format(" element {}", gid);
      if (element_name) out += fmt::format(" {}", element_name(gid));
    }
    if (is_split_record(r)) {
      // Stays -1 when the record has no twin entry, so a broken routing can still be printed.
      int32_t t = -1;
      try {
        t = get_split_twin(r);
      } catch (const std::out_of_range&) {
      }
      out += fmt::format(" split twin={}", t);
    }
    if (auto d = get_dorlet_id(r)) out += fmt::format(" dorlet={}", d);
    out += '\n';
  }
  return out;
}
