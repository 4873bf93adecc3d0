// Netlists, black boxes and hierarchy pairs.
#include <algorithm>
#include <atomic>

#include <boost/unordered/unordered_flat_map.hpp>

#include "arx/arx_names.h"
#include "msg/msg.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx_internal.h"

// ---------------------------------------------------------------- netlist

namespace {
// Relaxed order is enough, since a serial has to be unique but orders no other memory.
std::atomic<uint64_t> s_next_netlist_serial{1};
}

NLX_ATOM_NETLIST::NLX_ATOM_NETLIST(ARX_NAMESPACE* ns, bool modifiable)
    : m_serial(s_next_netlist_serial.fetch_add(1, std::memory_order_relaxed)), m_ns(ns), m_modifiable(modifiable)
{
}

NLX_ATOM_NETLIST::~NLX_ATOM_NETLIST()
{
  // Children first: their boundary ports pair with our boxes.
  for (auto& c : m_children) {
    // The node destructor reads its box's child pointer, so that pointer must be null before the
    // children are destroyed and the boxes deleted further down.
    if (c->m_parent_box) {
      if (NLX_BOX_DATA* b = NLX_ATOM_NODE_ACCESS::box(c->m_parent_box)) b->child = nullptr;
    }
  }
  m_children.clear();
  std::vector<NLX_ATOM_NODE*> doomed;
  // Listed nodes are deleted only by a netlist that owns them, but tombstoned nodes are deleted in
  // either case.
  if (m_own) doomed = m_nodes;
  doomed.insert(doomed.end(), m_deleted.begin(), m_deleted.end());
  // Nodes that outlive the netlist must not keep pointing at it, and those about to be deleted
  // must not reach it from their destructors.
  for (NLX_ATOM_NODE* n : m_nodes) NLX_ATOM_NODE_ACCESS::set_netlist(n, nullptr);
  for (NLX_ATOM_NODE* n : m_deleted) NLX_ATOM_NODE_ACCESS::set_netlist(n, nullptr);
  for (NLX_ATOM_NODE* n : doomed) delete n;
  // Its atoms leave untold: indexes over locations are built anew.
  if (!m_nodes.empty() || !m_deleted.empty()) nlx_placement_changed();
  // The box may have been given another child since, and that link has to stay.
  if (m_parent_box)
    if (NLX_BOX_DATA* b = NLX_ATOM_NODE_ACCESS::box(m_parent_box))
      if (b->child == this) b->child = nullptr;
}

// Local and raw counts are the length of the node list; other modes walk the iterator and cost
// time in proportion to the atoms visited. Tombstoned nodes have left the list and do not count.
size_t NLX_ATOM_NETLIST::size(int traverse) const
{
  if (traverse == NLX_TRAVERSE_LOCAL || traverse == NLX_TRAVERSE_RAW) return m_nodes.size();
  size_t n = 0;
  for (auto it = NLX_ATOM_ITERATOR<1>::begin(this, NLX_TRAVERSE(traverse)); !it.at_end(); ++it) ++n;
  return n;
}

NLX_ATOM_NODE* NLX_ATOM_NETLIST::get_atom_by_id(NLX_ATOM_ID id) const
{
  auto it = m_by_id.find(id);
  return it == m_by_id.end() ? nullptr : it->second;
}

// Scans the list and gives 0 for an empty netlist.
NLX_ATOM_ID NLX_ATOM_NETLIST::get_max_atom_id() const
{
  NLX_ATOM_ID m = 0;
  for (auto* n : m_nodes) m = std::max(m, n->get_id());
  return m;
}

size_t NLX_ATOM_NETLIST::position_of(const NLX_ATOM_NODE* node) const
{
  auto it = std::find(m_nodes.begin(), m_nodes.end(), node);
  return it == m_nodes.end() ? npos : size_t(it - m_nodes.begin());
}

bool NLX_ATOM_NETLIST::attach(NLX_ATOM_NODE* node, size_t pos, size_t bb_pos)
{
  // The refusals come before the first change, so a false return leaves node and netlist as they
  // were. A tombstoned node has to go through undelete_node.
  if (!node || node->get_parent_netlist() || node->is_deleted()) return false;
  if (m_by_id.contains(node->get_id())) return false;
  // Clamping lets callers pass SIZE_MAX to mean the end, as add_node does.
  pos = std::min(pos, m_nodes.size());
  m_nodes.insert(m_nodes.begin() + long(pos), node);
  // Stays -1 for a node that is no box, which tells the listener that the box list was not
  // touched.
  long bb = -1;
  if (node->is_box()) {
    bb_pos = std::min(bb_pos, m_boxes.size());
    m_boxes.insert(m_boxes.begin() + long(bb_pos), node);
    bb = long(bb_pos);
  }
  m_by_id.emplace(node->get_id(), node);
  NLX_ATOM_NODE_ACCESS::set_netlist(node, this);
  if (node->is_port()) m_ports_valid = false;
  // The node must have its netlist by now: the log entry takes the old listing (none) from here
  // but reads the new one from the node.
  nlx_placement_moved(node, nullptr, node->get_location_index(), node->get_id());
  if (auto* l = nlx_change_listener()) l->on_node_attached(this, node, pos, bb);
  return true;
}

bool NLX_ATOM_NETLIST::detach(NLX_ATOM_NODE* node)
{
  if (!node || node->get_parent_netlist() != this || node->is_deleted()) return false;
  // Taken before the erase, so that attaching at the reported position puts the node back between
  // its old neighbours.
  size_t pos = position_of(node);
  MSG_ASSERT(pos != npos, "nlx_atom_netlist");
  m_nodes.erase(m_nodes.begin() + long(pos));
  long bb = -1;
  if (node->is_box()) {
    auto it = std::find(m_boxes.begin(), m_boxes.end(), node);
    MSG_ASSERT(it != m_boxes.end(), "nlx_atom_netlist");
    bb = long(it - m_boxes.begin());
    m_boxes.erase(it);
  }
  m_by_id.erase(node->get_id());
  NLX_ATOM_NODE_ACCESS::set_netlist(node, nullptr);
  if (node->is_port()) m_ports_valid = false;
  // The ground term belongs to a node of this netlist and must not be kept once that node has
  // left.
  if (m_gnd && m_gnd->get_my_node() == node) m_gnd = nullptr;
  nlx_placement_moved(node, this, node->get_location_index(), node->get_id());
  if (auto* l = nlx_change_listener()) l->on_node_detached(this, node, pos, bb);
  return true;
}

namespace {

// Positions of a list from which entries are taken out one after another:
// where an entry stands once the entries taken before it are gone.
class TAKEN_POSITIONS {
public:
  // A binary indexed tree counting the entries already taken. Its indexes start at 1, hence the
  // extra element.
  explicit TAKEN_POSITIONS(size_t size) : m_tree(size + 1, 0) {}
  // The present position of the entry first at `original`, which is then
  // taken out.
  size_t take(size_t original)
  {
    size_t before = 0;
    // i & (~i + 1) is the lowest set bit of i. Of 8 entries, taking 2 marks tree cells 3, 4 and 8;
    // taking 5 then reads cells 5 and 4, finds one entry gone before it and answers 4. An entry
    // may be taken once only, or the count is off.
    for (size_t i = original; i > 0; i -= i & (~i + 1)) before += m_tree[i];
    for (size_t i = original + 1; i < m_tree.size(); i += i & (~i + 1)) ++m_tree[i];
    return original - before;
  }

private:
  std::vector<size_t> m_tree;
};

}  // namespace

size_t NLX_ATOM_NETLIST::remove_nodes(const std::vector<NLX_ATOM_NODE*>& nodes) { return take_nodes(nodes, false); }

size_t NLX_ATOM_NETLIST::delete_nodes(const std::vector<NLX_ATOM_NODE*>& nodes) { return take_nodes(nodes, true); }

// Reports the positions that detaching the nodes one by one, in the given order, would report, but
// with one pass over each list instead of a search and an erase per node. Foreign, null,
// tombstoned and repeated nodes are skipped. Unlike detach, the lists have already lost all the
// taken nodes when the listener hears of the first.
size_t NLX_ATOM_NETLIST::take_nodes(const std::vector<NLX_ATOM_NODE*>& nodes, bool tombstone)
{
  boost::unordered_flat_map<const NLX_ATOM_NODE*, size_t> at, box_at;
  at.reserve(nodes.size());
  for (NLX_ATOM_NODE* node : nodes)
    if (node && node->get_parent_netlist() == this && !node->is_deleted()) {
      // npos stands for "position not yet known"; a node given twice still gets a single entry.
      at.emplace(node, npos);
      if (node->is_box()) box_at.emplace(node, npos);
    }
  if (at.empty()) return 0;
  for (size_t i = 0; i < m_nodes.size(); ++i)
    if (auto it = at.find(m_nodes[i]); it != at.end()) it->second = i;
  for (size_t i = 0; i < m_boxes.size(); ++i)
    if (auto it = box_at.find(m_boxes[i]); it != box_at.end()) it->second = i;
  struct TAKEN {
    NLX_ATOM_NODE* node;
    size_t pos;
    long bb;
  };
  std::vector<TAKEN> taken;
  taken.reserve(at.size());
  TAKEN_POSITIONS positions(m_nodes.size()), box_positions(m_boxes.size());
  for (NLX_ATOM_NODE* node : nodes) {
    auto it = at.find(node);
    if (it == at.end() || it->second == npos) continue;  // refused, or given before
    MSG_ASSERT(!node->is_box() || box_at.at(node) != npos, "nlx_atom_netlist");
    // For nodes at 2 and 5 taken in that order the listener is told 2 and then 4, since the second
    // has moved up by one.
    const size_t pos = positions.take(it->second);
    const long bb = node->is_box() ? long(box_positions.take(box_at.at(node))) : -1;
    // Marks the node as taken, so a repeat further along the input is skipped. The key stays in
    // the map, because is_taken asks for keys.
    it->second = npos;
    taken.push_back({node, pos, bb});
  }
  const auto is_taken = [&at](const NLX_ATOM_NODE* node) { return at.contains(node); };
  std::erase_if(m_nodes, is_taken);
  if (!box_at.empty()) std::erase_if(m_boxes, is_taken);
  for (const TAKEN& t : taken) {
    m_by_id.erase(t.node->get_id());
    NLX_ATOM_NODE_ACCESS::set_netlist(t.node, nullptr);
    if (t.node->is_port()) m_ports_valid = false;
    if (m_gnd && m_gnd->get_my_node() == t.node) m_gnd = nullptr;
    nlx_placement_moved(t.node, this, t.node->get_location_index(), t.node->get_id());
    if (auto* l = nlx_change_listener()) l->on_node_detached(this, t.node, t.pos, t.bb);
    if (!tombstone) continue;
    // The node gets its netlist back only after its detachment was reported. The listener thus
    // hears "detached" and then "deleted", the order delete_node gives.
    NLX_ATOM_NODE_ACCESS::set_netlist(t.node, this);
    NLX_ATOM_NODE_ACCESS::set_deleted(t.node, true);
    m_deleted.push_back(t.node);
    if (auto* l = nlx_change_listener()) l->on_node_deleted(this, t.node);
  }
  return taken.size();
}

// The flag has no effect; the node goes to the end of both lists.
bool NLX_ATOM_NETLIST::add_node(NLX_ATOM_NODE* node, bool) { return attach(node, SIZE_MAX, SIZE_MAX); }

bool NLX_ATOM_NETLIST::add_node_at(NLX_ATOM_NODE* node, size_t pos, size_t bb_pos) { return attach(node, pos, bb_pos); }

bool NLX_ATOM_NETLIST::remove_node(NLX_ATOM_NODE* node) { return detach(node); }

// Returns the removed nodes in list order. They belong to no netlist afterwards, so this one will
// not delete them.
std::vector<NLX_ATOM_NODE*> NLX_ATOM_NETLIST::remove_flagged_nodes()
{
  std::vector<NLX_ATOM_NODE*> out;
  for (NLX_ATOM_NODE* n : m_nodes)
    if (n->get_flags() & NLX_NODE_FLAG_REMOVE) out.push_back(n);
  if (out.empty()) return out;
  // Detach from the back so that each reported position is the node's
  // position in the list at that moment (a journal replays them in reverse).
  for (auto it = out.rbegin(); it != out.rend(); ++it) detach(*it);
  return out;
}

// Turns the node into a tombstone: out of the lists and the id index, but still pointing at its
// netlist and kept in m_deleted for undelete_node. Its terms and connections are not touched here.
// The memory goes with purge_deleted_nodes or the destructor.
bool NLX_ATOM_NETLIST::delete_node(NLX_ATOM_NODE* node)
{
  if (!detach(node)) return false;
  NLX_ATOM_NODE_ACCESS::set_netlist(node, this);
  NLX_ATOM_NODE_ACCESS::set_deleted(node, true);
  m_deleted.push_back(node);
  if (auto* l = nlx_change_listener()) l->on_node_deleted(this, node);
  return true;
}

bool NLX_ATOM_NETLIST::undelete_node(NLX_ATOM_NODE* node, size_t pos, size_t bb_pos)
{
  auto it = std::find(m_deleted.begin(), m_deleted.end(), node);
  if (it == m_deleted.end()) return false;
  // Another node may have taken the id while this one was deleted. The check comes before any
  // change, so the tombstone stays intact.
  if (m_by_id.contains(node->get_id())) return false;
  m_deleted.erase(it);
  // attach refuses nodes that are deleted or have a netlist, so both marks must be cleared first.
  // The listener hears "undeleted" before "attached", the reverse of a deletion.
  NLX_ATOM_NODE_ACCESS::set_deleted(node, false);
  NLX_ATOM_NODE_ACCESS::set_netlist(node, nullptr);
  if (auto* l = nlx_change_listener()) l->on_node_undeleted(this, node);
  bool ok = attach(node, pos, bb_pos);
  MSG_ASSERT(ok, "nlx_atom_netlist");
  return true;
}

void NLX_ATOM_NETLIST::purge_deleted_nodes()
{
  std::vector<NLX_ATOM_NODE*> doomed;
  // The list is emptied first, so m_deleted holds no dying node while the destructors run.
  doomed.swap(m_deleted);
  for (NLX_ATOM_NODE* n : doomed) {
    NLX_ATOM_NODE_ACCESS::set_netlist(n, nullptr);
    delete n;
  }
}

// Expects the node to carry its new id already. Tombstoned nodes are not in the index and are
// ignored.
void NLX_ATOM_NETLIST::id_changed(NLX_ATOM_NODE* n, NLX_ATOM_ID old)
{
  if (n->is_deleted()) return;
  auto it = m_by_id.find(old);
  // While ids are being exchanged the old id may already lead to another node, whose entry must
  // survive.
  if (it != m_by_id.end() && it->second == n) m_by_id.erase(it);
  m_by_id.insert_or_assign(n->get_id(), n);
}

// Numbers the nodes in list order from `first`. The callback is told of each node, also of those
// that keep their id, while the log and the listener hear of real changes only.
void NLX_ATOM_NETLIST::reindex_ids(NLX_ATOM_ID first, const std::function<void(NLX_ATOM_ID, NLX_ATOM_ID)>& cb)
{
  // New ids can collide with old ones on the way: ids 5, 1 renumbered from 1 give the first node 1
  // while the second still has it. The index is therefore rebuilt after the loop.
  m_by_id.clear();
  NLX_ATOM_ID next = first;
  for (NLX_ATOM_NODE* n : m_nodes) {
    NLX_ATOM_ID old = n->get_id();
    NLX_ATOM_ID now = next++;
    NLX_ATOM_NODE_ACCESS::set_id(n, now);
    if (old != now) nlx_placement_moved(n, nlx_listed_in(n), n->get_location_index(), old);
    if (old != now)
      if (auto* l = nlx_change_listener()) l->on_id_changed(n, old, now);
    if (cb) cb(old, now);
  }
  for (NLX_ATOM_NODE* n : m_nodes) m_by_id.emplace(n->get_id(), n);
  // Three nodes from 10 take 10 to 12 and leave `next` at 13, so ids up to 12 count as used. An
  // empty netlist used none and raises nothing.
  if (next != first) nlx_raise_next_id_past(next - 1);
}

const NLX_ATOM_NETLIST* NLX_ATOM_NETLIST::top_netlist() const
{
  const NLX_ATOM_NETLIST* x = this;
  // Bounded: a hierarchy is never deeper than its netlists are many.
  for (int depth = 0; x && x->m_parent_box && depth < 4096; ++depth) x = x->m_parent_box->get_parent_netlist();
  // Null when a box on the way up is in no netlist, or when the bound ended the climb.
  return x && !x->m_parent_box ? x : nullptr;
}

// This netlist owns the child; the box just points at it. A child the box had before is unlinked
// by set_child_netlist, not destroyed.
NLX_ATOM_NETLIST* NLX_ATOM_NETLIST::create_child_netlist(NLX_ATOM_NODE* box, ARX_NAMESPACE* ns, bool modifiable)
{
  if (!box || !box->is_box()) return nullptr;
  m_children.push_back(std::make_unique<NLX_ATOM_NETLIST>(ns, modifiable));
  NLX_ATOM_NETLIST* c = m_children.back().get();
  NLX_ATOM_BLACKBOX(box).set_child_netlist(c);
  return c;
}

NLX_ATOM_NODE* NLX_ATOM_NETLIST::get_boundary_port(std::string_view unit_name) const
{
  // Built on first use; the routing checks ask from several threads at once,
  // so one of them builds it while the others wait.
  if (!m_ports_valid.load(std::memory_order_acquire)) {
    // Attaching, detaching and renaming ports clear the flag without this mutex, so they must not
    // run beside lookups.
    const std::lock_guard<std::mutex> lock(m_ports_mutex);
    // A thread that waited for the mutex finds the map already built. The mutex gives the
    // ordering, so a relaxed load will do.
    if (!m_ports_valid.load(std::memory_order_relaxed)) {
      m_ports.clear();
      for (NLX_ATOM_NODE* n : m_nodes)
        if (n->is_port() && n->get_instance_name())
          m_ports.emplace(n->get_instance_name()->get_unit_name_str(), n);
      // Set last: a thread that reads true with acquire also sees the filled map.
      m_ports_valid.store(true, std::memory_order_release);
    }
  }
  auto it = m_ports.find(std::string(unit_name));
  return it == m_ports.end() ? nullptr : it->second;
}

bool NLX_ATOM_NETLIST::set_created_from(std::string_view key, std::string_view value)
{
  // The first value for a key stays; a second one is refused with false.
  return m_created_from.emplace(std::string(key), std::string(value)).second;
}

void NLX_ATOM_NETLIST::clear_all_flags(uint32_t mask)
{
  for (NLX_ATOM_NODE* n : m_nodes)
    if (n->get_flags() & mask) n->clear_flags(mask);
}

void NLX_ATOM_NETLIST::clear_compiler_placed_regions(int type)
{
  std::erase_if(m_regions, [&](const NLX_COMPILER_PLACED_REGION& r) { return r.type == type; });
}

// -------------------------------------------------------------- black boxes

NLX_ATOM_BLACKBOX::NLX_ATOM_BLACKBOX(NLX_ATOM_NODE* box) : m_node(box)
{
  if (!box || !box->is_box()) MSG_INTERNAL_ERROR::report("box->is_box()", "nlx_atom_blackbox", __FILE__, __LINE__);
}

NLX_ATOM_NETLIST* NLX_ATOM_BLACKBOX::get_child_netlist() const { return nlx_box_child(m_node); }

void NLX_ATOM_BLACKBOX::set_child_netlist(NLX_ATOM_NETLIST* child)
{
  NLX_BOX_DATA& b = NLX_ATOM_NODE_ACCESS::ensure_box(m_node);
  if (b.child == child) return;
  // The old child may belong to another box by now, and its link is then left alone.
  if (b.child && b.child->get_parent_blackbox() == m_node) NLX_ATOM_NODE_ACCESS::set_parent_box(b.child, nullptr);
  b.child = child;
  if (child) NLX_ATOM_NODE_ACCESS::set_parent_box(child, m_node);
  // A whole subtree appears or goes at once, so the placement log is dropped rather than given an
  // entry per atom.
  nlx_placement_changed();
}

namespace {
// One past the highest literal in use, starting from 0: terms 0 and 3 give 4, and gaps are not
// filled. Terms of other port types do not count.
uint16_t next_box_literal(NLX_ATOM_NODE* box, bool input)
{
  int m = -1;
  if (input) {
    for (auto* t : box->input_slots())
      if (t && t->get_port_type() == NLX_IPORT::D) m = std::max(m, int(t->get_literal_index()));
  } else {
    for (auto* t : box->output_slots())
      if (t && t->get_port_type() == NLX_OPORT::BOUNDARY) m = std::max(m, int(t->get_literal_index()));
  }
  return uint16_t(m + 1);
}
}  // namespace

NLX_ATOM_ITERM* NLX_ATOM_BLACKBOX::create_port_iterm(std::string_view port_name)
{
  // Asking again for a port that has this direction returns the existing term.
  if (NLX_ATOM_ITERM* t = get_iterm(port_name)) return t;
  NLX_ATOM_ITERM* t = m_node->insert_unordered_fanin_term(NLX_IPORT::D, next_box_literal(m_node, true));
  // The output of the same name is passed along, because set_port_by_name replaces both directions
  // and would otherwise drop it.
  set_port_by_name(port_name, t, get_oterm(port_name));
  return t;
}

NLX_ATOM_OTERM* NLX_ATOM_BLACKBOX::create_port_oterm(std::string_view port_name)
{
  if (NLX_ATOM_OTERM* t = get_oterm(port_name)) return t;
  NLX_ATOM_OTERM* t = m_node->insert_unordered_fanout_term(NLX_OPORT::BOUNDARY, next_box_literal(m_node, false));
  set_port_by_name(port_name, get_iterm(port_name), t);
  return t;
}

// Sets both directions of a port at once, with null clearing one. Clearing both keeps the entry,
// so the indexes stored in by_name stay right. An unknown name with two nulls adds nothing.
void NLX_ATOM_BLACKBOX::set_port_by_name(std::string_view port_name, NLX_ATOM_ITERM* iterm, NLX_ATOM_OTERM* oterm)
{
  NLX_BOX_DATA& b = NLX_ATOM_NODE_ACCESS::ensure_box(m_node);
  MSG_ASSERT(!iterm || iterm->get_my_node() == m_node, "nlx_atom_blackbox");
  MSG_ASSERT(!oterm || oterm->get_my_node() == m_node, "nlx_atom_blackbox");
  std::string key(port_name);
  auto it = b.by_name.find(key);
  NLX_ATOM_ITERM* old_i = nullptr;
  NLX_ATOM_OTERM* old_o = nullptr;
  if (it == b.by_name.end()) {
    if (!iterm && !oterm) return;
    // The index is the size before the push, which is where the new port will stand.
    b.by_name.emplace(key, b.ports.size());
    b.ports.push_back(NLX_BOX_PORT{key, iterm, oterm});
  } else {
    NLX_BOX_PORT& p = b.ports[it->second];
    old_i = p.iterm;
    old_o = p.oterm;
    if (old_i == iterm && old_o == oterm) return;
    p.iterm = iterm;
    p.oterm = oterm;
  }
  b.changed();
  if (auto* l = nlx_change_listener()) l->on_box_port(m_node, key, old_i, old_o, iterm, oterm);
}

// Takes back the addition of a port. Only the last entry can go, and only with both terms cleared,
// since removing one from the middle would shift the indexes in by_name. The listener is not told.
bool NLX_ATOM_BLACKBOX::restore_drop_port(std::string_view port_name)
{
  NLX_BOX_DATA* b = NLX_ATOM_NODE_ACCESS::box(m_node);
  if (!b || b->ports.empty()) return false;
  const NLX_BOX_PORT& last = b->ports.back();
  if (last.name != port_name || last.iterm || last.oterm) return false;
  // `last` refers into the port list, so the name must be used before pop_back destroys it.
  b->by_name.erase(last.name);
  b->ports.pop_back();
  b->changed();
  return true;
}

// Null for an unknown name, and also for a port that has only an output.
NLX_ATOM_ITERM* NLX_ATOM_BLACKBOX::get_iterm(std::string_view port_name) const
{
  NLX_BOX_DATA* b = NLX_ATOM_NODE_ACCESS::box(m_node);
  if (!b) return nullptr;
  auto it = b->by_name.find(port_name);
  return it == b->by_name.end() ? nullptr : b->ports[it->second].iterm;
}

NLX_ATOM_OTERM* NLX_ATOM_BLACKBOX::get_oterm(std::string_view port_name) const
{
  NLX_BOX_DATA* b = NLX_ATOM_NODE_ACCESS::box(m_node);
  if (!b) return nullptr;
  auto it = b->by_name.find(port_name);
  return it == b->by_name.end() ? nullptr : b->ports[it->second].oterm;
}

// Gives a reference into the port list, so do not hold it while ports are added or dropped. An
// empty string means the term has no port name, which the hierarchy functions test for.
const std::string& NLX_ATOM_BLACKBOX::get_name(const NLX_ATOM_TERM* term) const
{
  static const std::string empty;
  NLX_BOX_DATA* b = NLX_ATOM_NODE_ACCESS::box(m_node);
  if (!b || !term) return empty;
  const size_t i = b->port_of(term);
  return i < b->ports.size() ? b->ports[i].name : empty;
}

size_t NLX_ATOM_BLACKBOX::port_count() const
{
  NLX_BOX_DATA* b = NLX_ATOM_NODE_ACCESS::box(m_node);
  return b ? b->ports.size() : 0;
}

const std::string& NLX_ATOM_BLACKBOX::get_port_by_index(size_t i) const
{
  static const std::string empty;
  NLX_BOX_DATA* b = NLX_ATOM_NODE_ACCESS::box(m_node);
  return (b && i < b->ports.size()) ? b->ports[i].name : empty;
}

long NLX_ATOM_BLACKBOX::get_index(std::string_view port_name) const
{
  NLX_BOX_DATA* b = NLX_ATOM_NODE_ACCESS::box(m_node);
  if (!b) return -1;
  auto it = b->by_name.find(port_name);
  return it == b->by_name.end() ? -1 : long(it->second);
}

// ---------------------------------------------------------- hierarchy pairs

namespace {
const std::string* port_unit_name(const NLX_ATOM_NODE* port)
{
  return port->get_instance_name() ? &port->get_instance_name()->get_unit_name_str() : nullptr;
}
}  // namespace

// Crosses one hierarchy boundary forward, from a sink to the term that carries its signal on the
// other side. An input of a box leads to the output term of the input port inside the child; the
// input of an output port inside leads to the box's output outside. The two sides are matched by
// port name. Null means there is no counterpart.
NLX_ATOM_OTERM* nlx_hier_get_equivalent_oterm(const NLX_ATOM_ITERM* iterm)
{
  if (!iterm || iterm->is_deleted()) return nullptr;
  NLX_ATOM_NODE* n = iterm->get_my_node();
  if (n->is_box()) {
    NLX_ATOM_NETLIST* child = nlx_box_child(n);
    if (!child) return nullptr;
    const std::string& name = NLX_ATOM_BLACKBOX(n).get_name(iterm);
    if (name.empty()) return nullptr;
    NLX_ATOM_NODE* p = child->get_boundary_port(name);
    // A port of the same name but the other direction is no counterpart.
    if (!p || !p->test_bit(NLX_ATOM_BITS_INPUT_PORT)) return nullptr;
    return p->get_output_term_by_type(NLX_OPORT::BOUNDARY);
  }
  if (n->is_port() && n->test_bit(NLX_ATOM_BITS_OUTPUT_PORT)) {
    // Going up needs the netlist's parent box; in a top netlist there is none and the walk ends
    // here.
    NLX_ATOM_NETLIST* nl = n->get_parent_netlist();
    NLX_ATOM_NODE* box = nl ? nl->get_parent_blackbox() : nullptr;
    const std::string* name = port_unit_name(n);
    if (!box || !name || n->is_deleted()) return nullptr;
    return NLX_ATOM_BLACKBOX(box).get_oterm(*name);
  }
  return nullptr;
}

// Crosses one boundary backward, from a driver to the sink that feeds it on the other side. A box
// output leads to the input of the output port inside; an input port inside leads to the box's
// input outside. NLX_ATOM_ITERM::get_source repeats this step to find the real driver.
NLX_ATOM_ITERM* nlx_hier_get_equivalent_iterm(const NLX_ATOM_OTERM* oterm)
{
  if (!oterm || oterm->is_deleted()) return nullptr;
  NLX_ATOM_NODE* n = oterm->get_my_node();
  if (n->is_box()) {
    NLX_ATOM_NETLIST* child = nlx_box_child(n);
    if (!child) return nullptr;
    const std::string& name = NLX_ATOM_BLACKBOX(n).get_name(oterm);
    if (name.empty()) return nullptr;
    NLX_ATOM_NODE* p = child->get_boundary_port(name);
    if (!p || !p->test_bit(NLX_ATOM_BITS_OUTPUT_PORT)) return nullptr;
    return p->get_input_term_by_type(NLX_IPORT::D);
  }
  if (n->is_port() && n->test_bit(NLX_ATOM_BITS_INPUT_PORT)) {
    NLX_ATOM_NETLIST* nl = n->get_parent_netlist();
    NLX_ATOM_NODE* box = nl ? nl->get_parent_blackbox() : nullptr;
    const std::string* name = port_unit_name(n);
    if (!box || !name || n->is_deleted()) return nullptr;
    return NLX_ATOM_BLACKBOX(box).get_iterm(*name);
  }
  return nullptr;
}

bool nlx_is_hierarchical(const NLX_ATOM_NODE* node) { return node && node->is_hierarchical(); }
