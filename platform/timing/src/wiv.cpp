// Taint set, change tracker, clock utility and accessories.
#include <algorithm>
#include <fmt/format.h>

#include "nlx/nlx_design.h"
#include "nlx/nlx_iterators.h"
#include "timing_internal.h"

// ------------------------------------------------------------ taint manager

std::vector<NLX_ATOM_ID> WIV_ATOM_NETLIST_TAINT_MANAGER::get_tainted_atom_ids() const
{
  // The scan runs by index, so the ids come out in ascending order. Ids from REPORTED_ID_LIMIT
  // upwards are not recorded and so do not appear, although they still become pending.
  std::vector<NLX_ATOM_ID> out;
  for (size_t i = 0; i < m_reported.size(); ++i)
    if (m_reported.test(i)) out.push_back(NLX_ATOM_ID(i));
  return out;
}

// Feeds two separate records: the reported set, for get_tainted_atom_ids(), and the pending set,
// for the next take_pending(). Once everything is tainted the pending set is not filled, since the
// flag already covers the atom.
void WIV_ATOM_NETLIST_TAINT_MANAGER::taint_atom(NLX_ATOM_ID atom)
{
  if (atom == NLX_INVALID_ATOM_ID) return;
  m_reflects = false;
  if (atom < REPORTED_ID_LIMIT) m_reported.set(atom);
  if (!m_everything) m_pending.insert(atom);
}

// A record id is not an atom id, so the reported set is left alone here.
void WIV_ATOM_NETLIST_TAINT_MANAGER::taint_route_record(int32_t record)
{
  if (record < 0) return;
  m_reflects = false;
  if (!m_everything) m_route_records.insert(record);
}

// Narrower than taint_atom(): the atom goes into the sink set, which asks only for the connections
// into it, and not into the pending atoms.
void WIV_ATOM_NETLIST_TAINT_MANAGER::taint_connections_into(NLX_ATOM_ID atom)
{
  if (atom == NLX_INVALID_ATOM_ID) return;
  m_reflects = false;
  if (atom < REPORTED_ID_LIMIT) m_reported.set(atom);
  if (!m_everything) m_sinks.insert(atom);
}

// The flag replaces the detailed sets, and the other taint methods add nothing to them until
// take_pending() resets it. The reported set is not filled with all atoms; it keeps just those
// named one by one.
void WIV_ATOM_NETLIST_TAINT_MANAGER::taint_everything()
{
  m_everything = true;
  m_pending.clear();
  m_route_records.clear();
  m_sinks.clear();
  m_reflects = false;
}

// Hands over the connection work and empties it. take_pending() clears the same two sets without
// returning them, so a caller that wants them must call this method first. Sorting makes the order
// independent of how the sets iterate.
void WIV_ATOM_NETLIST_TAINT_MANAGER::take_pending_connections(std::vector<int32_t>* route_records,
                                                              std::vector<NLX_ATOM_ID>* sinks)
{
  route_records->assign(m_route_records.begin(), m_route_records.end());
  std::sort(route_records->begin(), route_records->end());
  sinks->assign(m_sinks.begin(), m_sinks.end());
  std::sort(sinks->begin(), sinks->end());
  m_route_records.clear();
  m_sinks.clear();
}

// Hands over the pending atoms and both flags, then resets them so that later changes start a new
// round. Both pointers must be valid. The reported set and the reflected state are left for
// mark_reflected().
std::vector<NLX_ATOM_ID> WIV_ATOM_NETLIST_TAINT_MANAGER::take_pending(bool* everything, bool* names_changed)
{
  std::vector<NLX_ATOM_ID> out(m_pending.begin(), m_pending.end());
  std::sort(out.begin(), out.end());
  *everything = m_everything;
  *names_changed = m_names_changed;
  m_pending.clear();
  m_route_records.clear();
  m_sinks.clear();
  m_everything = false;
  m_names_changed = false;
  return out;
}

// Ends a round by emptying the reported set. Pending work is not touched, so it has to be taken
// separately.
void WIV_ATOM_NETLIST_TAINT_MANAGER::mark_reflected()
{
  m_reported.clear();
  m_reflects = true;
}

WIV_ATOM_NETLIST_TAINT_MANAGER* wiv_get_atom_netlist_taint_manager()
{
  KEM_NETLIST* kem = KEM_MANAGER::get()->get_kem_netlist();
  return kem ? kem->get_taint_manager() : nullptr;
}

// ------------------------------------------------------------ change tracker

namespace {

// Boxes and the boundary ports of child netlists: their changes rewire the
// flattened connections.
bool is_hierarchy(const NLX_ATOM_NODE* n)
{
  if (!n) return false;
  if (n->is_box()) return true;
  if (!n->is_port()) return false;
  const NLX_ATOM_NETLIST* nl = n->get_parent_netlist();
  // A port counts as hierarchy when its netlist sits inside a box, and also when it has no netlist
  // yet. A port of a top netlist is treated as an ordinary atom.
  return !nl || nl->get_parent_blackbox() != nullptr;
}

}  // namespace

// Remembers the current netlist and routing listeners and takes their place. The callbacks pass
// each event on to them, so the listeners form a chain. With install false nothing is registered
// and the destructor restores nothing.
WIV_CHANGE_TRACKER::WIV_CHANGE_TRACKER(KEM_NETLIST* kem, bool install) : m_kem(kem), m_installed(install)
{
  if (!install) return;
  m_prev_netlist = nlx_change_listener();
  m_prev_routing = nlx_re_routing_listener();
  nlx_set_change_listener(this);
  nlx_set_re_routing_listener(this);
}

WIV_CHANGE_TRACKER::~WIV_CHANGE_TRACKER()
{
  if (!m_installed) return;
  // The old listener is put back only while this tracker is still the current one, so that a
  // listener installed later is not thrown out. Trackers should therefore be destroyed in the
  // reverse order of their installation.
  if (nlx_change_listener() == this) nlx_set_change_listener(m_prev_netlist);
  if (nlx_re_routing_listener() == this) nlx_set_re_routing_listener(m_prev_routing);
}

// Without a fixed netlist the manager is looked up on each call, so the tracker follows the
// current netlist. The result can be null.
WIV_ATOM_NETLIST_TAINT_MANAGER* WIV_CHANGE_TRACKER::target() const
{
  if (m_kem) return m_kem->get_taint_manager();
  return wiv_get_atom_netlist_taint_manager();
}

// Atoms of other designs are none of this netlist's business (atoms in no
// netlist yet may be on their way in).
bool WIV_CHANGE_TRACKER::is_timed_design(const WIV_ATOM_NETLIST_TAINT_MANAGER* t, const NLX_ATOM_NODE* node) const
{
  if (const NLX_ATOM_NETLIST* nl = node->get_parent_netlist(); nl && t->netlist()) {
    // Climbs from the atom's netlist through the enclosing boxes to the top one. The depth limit
    // ends the climb if the boxes form a loop.
    for (int depth = 0; depth < 4096 && nl->get_parent_blackbox(); ++depth) {
      const NLX_ATOM_NETLIST* up = nl->get_parent_blackbox()->get_parent_netlist();
      if (!up) break;
      nl = up;
    }
    // An atom is refused only when a real top netlist was reached and it is not the timed one. If
    // the climb stopped early, at a box that has no netlist or at the depth limit, the atom counts
    // as timed.
    if (!nl->get_parent_blackbox() && nl != &t->netlist()->get_design().netlist()) return false;
  }
  return true;
}

void WIV_CHANGE_TRACKER::taint_node(const NLX_ATOM_NODE* node)
{
  WIV_ATOM_NETLIST_TAINT_MANAGER* t = target();
  if (!t || !node || !is_timed_design(t, node)) return;
  // A changed box or boundary port can rewire connections anywhere below it, so its own id would
  // not be enough.
  if (is_hierarchy(node))
    t->taint_everything();
  else
    t->taint_atom(node->get_id());
}

void WIV_CHANGE_TRACKER::taint_term(const NLX_ATOM_TERM* term)
{
  if (term) taint_node(term->get_my_node());
}

// A connection through a box or a boundary port of a child netlist changes
// only what its flattened ends time: the atom inputs below the sink term
// and the atom output above the source term. An end that is an atom is
// tainted as it is. A connection into an atom is all the sink's: deriving
// its connections in again drops the edge from the old driver and adds the
// one from the new, whose own edges and cell arcs do not depend on what it
// drives, so the source is left alone (a driver of many sinks would have
// every one of them timed again).
void WIV_CHANGE_TRACKER::taint_connection(const NLX_ATOM_ITERM* sink, const NLX_ATOM_OTERM* source)
{
  if (sink) {
    if (!is_hierarchy(sink->get_my_node())) {
      taint_node(sink->get_my_node());
      return;
    }
    // Crosses the boundary to the matching output term on the other side and follows its flattened
    // fanout, so the atoms reached are real sinks, however deep the nesting.
    if (const NLX_ATOM_OTERM* through = nlx_hier_get_equivalent_oterm(sink))
      for (const NLX_ATOM_ITERM* s : through->cfanout(NLX_TRAVERSE_FLATTEN)) taint_node(s->get_my_node());
  }
  // Reached only when there is no sink or the sink is a box or boundary port; a plain atom sink
  // has returned above.
  if (source) {
    if (!is_hierarchy(source->get_my_node())) {
      taint_node(source->get_my_node());
    } else if (const NLX_ATOM_ITERM* through = nlx_hier_get_equivalent_iterm(source)) {
      if (const NLX_ATOM_OTERM* driver = through->get_source(NLX_TRAVERSE_FLATTEN)) taint_node(driver->get_my_node());
    }
  }
}

// Every connection a term takes part in.
void WIV_CHANGE_TRACKER::taint_connections_of(const NLX_ATOM_TERM* term)
{
  if (!term) return;
  if (term->is_input()) {
    const auto* in = static_cast<const NLX_ATOM_ITERM*>(term);
    // An unconnected input passes a null source, which taint_connection() accepts.
    taint_connection(in, in->get_source(NLX_TRAVERSE_LOCAL));
  } else {
    const auto* out = static_cast<const NLX_ATOM_OTERM*>(term);
    for (const NLX_ATOM_ITERM* s : out->cfanout(NLX_TRAVERSE_LOCAL)) taint_connection(s, out);
    // The loop does not taint the source for sinks that are plain atoms, and does not run at all
    // without fanout. This extra call with no sink makes sure that the driver is tainted.
    taint_connection(nullptr, out);
  }
}

// Compares by address with the routing of the timed design. It is false as well when there is no
// manager or netlist, so callers may use target() without a null test once this returns true.
bool WIV_CHANGE_TRACKER::is_timed_routing(const NLX_RE_ROUTING* routing) const
{
  const WIV_ATOM_NETLIST_TAINT_MANAGER* t = target();
  return t && t->netlist() && &t->netlist()->get_design().routing() == routing;
}

// The driver of the tree holding `record` (the port of its raw root).
void WIV_CHANGE_TRACKER::taint_tree_of(NLX_RE_ROUTING* rt, int32_t record)
{
  if (!is_timed_routing(rt)) return;
  int32_t root = -1;
  int32_t steps = 0;
  // Follows the raw parent links and remembers the last valid record, which is the root when the
  // climb ends by itself. The step count stops it on a loop.
  for (int32_t cur = record; cur != -1 && rt->is_valid_id(cur); cur = rt->raw_parent(cur)) {
    if (++steps > rt->record_count()) break;
    root = cur;
  }
  if (root == -1) return;
  // The element of a root record is used as an index into the port table, whose entry names the
  // driving atom; an index outside the table is ignored.
  const int32_t port = rt->raw_element(root);
  if (port >= 0 && size_t(port) < rt->port_info().size()) target()->taint_atom(rt->port_info()[size_t(port)].atom_id);
}

// A record whose path to its root changed: the connections ending below it.
void WIV_CHANGE_TRACKER::taint_route_record(NLX_RE_ROUTING* rt, int32_t record)
{
  if (is_timed_routing(rt)) target()->taint_route_record(record);
}

// A sink term whose sink records changed: the connections into its atom. A
// term of a box or a boundary port times nothing itself; the tree's driver
// is tainted then, as it always was.
void WIV_CHANGE_TRACKER::taint_route_sink(NLX_RE_ROUTING* rt, const NLX_ATOM_ITERM* sink, int32_t record)
{
  if (!is_timed_routing(rt)) return;
  WIV_ATOM_NETLIST_TAINT_MANAGER* t = target();
  // A null sink, or a sink atom of another design, taints nothing.
  const NLX_ATOM_NODE* node = sink ? sink->get_my_node() : nullptr;
  if (node && is_hierarchy(node))
    taint_tree_of(rt, record);
  else if (node && is_timed_design(t, node))
    t->taint_connections_into(node->get_id());
}

// Like the callbacks below, it passes the event on with unchanged arguments whether or not
// anything was tainted. Dropping that call would cut off the listener installed before this one.
void WIV_CHANGE_TRACKER::on_node_attached(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n, size_t pos, long bb)
{
  taint_node(n);
  if (m_prev_netlist) m_prev_netlist->on_node_attached(nl, n, pos, bb);
}
void WIV_CHANGE_TRACKER::on_node_detached(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n, size_t pos, long bb)
{
  taint_node(n);
  if (m_prev_netlist) m_prev_netlist->on_node_detached(nl, n, pos, bb);
}
void WIV_CHANGE_TRACKER::on_node_deleted(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n)
{
  taint_node(n);
  if (m_prev_netlist) m_prev_netlist->on_node_deleted(nl, n);
}
void WIV_CHANGE_TRACKER::on_node_undeleted(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n)
{
  taint_node(n);
  if (m_prev_netlist) m_prev_netlist->on_node_undeleted(nl, n);
}
void WIV_CHANGE_TRACKER::on_connected(NLX_ATOM_ITERM* i, NLX_ATOM_OTERM* o, NLX_ATOM_ITERM* next)
{
  taint_connection(i, o);
  if (m_prev_netlist) m_prev_netlist->on_connected(i, o, next);
}
void WIV_CHANGE_TRACKER::on_disconnected(NLX_ATOM_ITERM* i, NLX_ATOM_OTERM* o, NLX_ATOM_ITERM* next)
{
  taint_connection(i, o);
  if (m_prev_netlist) m_prev_netlist->on_disconnected(i, o, next);
}
void WIV_CHANGE_TRACKER::on_term_attached(NLX_ATOM_TERM* t, size_t slot)
{
  // For a box or boundary port only the connections through this term are tainted. Going through
  // taint_term() would taint everything, because taint_node() does so for hierarchy.
  if (t && is_hierarchy(t->get_my_node()))
    taint_connections_of(t);
  else
    taint_term(t);
  if (m_prev_netlist) m_prev_netlist->on_term_attached(t, slot);
}
void WIV_CHANGE_TRACKER::on_term_detached(NLX_ATOM_TERM* t, size_t slot)
{
  // The same choice as for attaching: the connections of a hierarchy term, or else the whole atom.
  if (t && is_hierarchy(t->get_my_node()))
    taint_connections_of(t);
  else
    taint_term(t);
  if (m_prev_netlist) m_prev_netlist->on_term_detached(t, slot);
}
// Location, mode and type changes taint the node. A new name changes no delay, so it only sets the
// names flag that take_pending() hands out. Other fields are just passed on.
void WIV_CHANGE_TRACKER::on_node_field(NLX_ATOM_NODE* n, NLX_NODE_FIELD f, uint64_t old, uint64_t now)
{
  switch (f) {
    case NLX_NODE_FIELD::LOCATION_INDEX:
    case NLX_NODE_FIELD::LOCATION_ELEMENT:
    case NLX_NODE_FIELD::MODE:
    case NLX_NODE_FIELD::ATOM_TYPE:
    case NLX_NODE_FIELD::BASIC_TYPE: taint_node(n); break;
    case NLX_NODE_FIELD::INSTANCE_NAME:
      if (WIV_ATOM_NETLIST_TAINT_MANAGER* t = target()) t->note_names_changed();
      break;
    default: break;
  }
  if (m_prev_netlist) m_prev_netlist->on_node_field(n, f, old, now);
}
// Works as on_node_field() does, with the term's node as the thing tainted. For a term of a box
// that means everything.
void WIV_CHANGE_TRACKER::on_term_field(NLX_ATOM_TERM* t, NLX_TERM_FIELD f, uint64_t old, uint64_t now)
{
  switch (f) {
    case NLX_TERM_FIELD::PORT_TYPE:
    case NLX_TERM_FIELD::LITERAL_INDEX:
    case NLX_TERM_FIELD::PORT_INDEX:
    case NLX_TERM_FIELD::USAGE:
    case NLX_TERM_FIELD::CONSTANT:
    case NLX_TERM_FIELD::EXCLUDED: taint_term(t); break;
    case NLX_TERM_FIELD::INSTANCE_NAME:
      if (WIV_ATOM_NETLIST_TAINT_MANAGER* m = target()) m->note_names_changed();
      break;
    default: break;
  }
  if (m_prev_netlist) m_prev_netlist->on_term_field(t, f, old, now);
}
void WIV_CHANGE_TRACKER::on_parameter(NLX_ATOM_NODE* n, const NLX_PARAM* old, const NLX_PARAM* now)
{
  // A pad's delay chains time its own input and the input buffers it feeds.
  // A register's retiming bit times its own edges.
  if (n && n->is_ff()) taint_node(n);
  if (n && n->is_io_pad()) {
    taint_node(n);
    // Follows the direct fanout links and not the flattened ones, so a sink that is a box or a
    // boundary port makes taint_node() taint everything.
    for (NLX_ATOM_OTERM* o : n->oterms())
      for (NLX_ATOM_ITERM* s = o->get_first_fanout(); s; s = s->get_next_fanout()) taint_node(s->get_my_node());
  }
  if (m_prev_netlist) m_prev_netlist->on_parameter(n, old, now);
}
void WIV_CHANGE_TRACKER::on_id_changed(NLX_ATOM_NODE* n, NLX_ATOM_ID old, NLX_ATOM_ID now)
{
  // Pending atoms and sinks are stored by id, and a renumbering makes those ids stale. Tainting
  // everything clears the stored sets and does not depend on ids.
  if (WIV_ATOM_NETLIST_TAINT_MANAGER* t = target()) t->taint_everything();
  if (m_prev_netlist) m_prev_netlist->on_id_changed(n, old, now);
}
void WIV_CHANGE_TRACKER::on_box_port(NLX_ATOM_NODE* box, const std::string& name, NLX_ATOM_ITERM* oi,
                                     NLX_ATOM_OTERM* oo, NLX_ATOM_ITERM* ni, NLX_ATOM_OTERM* no)
{
  // Swapping the terms behind a box port can rewire any connection through the box, so no attempt
  // is made to find the atoms concerned.
  if (WIV_ATOM_NETLIST_TAINT_MANAGER* t = target()) t->taint_everything();
  if (m_prev_netlist) m_prev_netlist->on_box_port(box, name, oi, oo, ni, no);
}

// For the back link only the change between -1 and another value counts: going from -1 to 5 taints
// the record, going from 5 to 9 does not.
void WIV_CHANGE_TRACKER::on_record_written(NLX_RE_ROUTING* rt, int32_t id, const NLX_RE_ROUTING_RECORD& old,
                                           const NLX_RE_ROUTING_RECORD& now)
{
  // The delay of a connection is the sum of its records' elements up to the
  // root (timed when the root is its driver): only the element, the parent
  // and the record's use change it; the child and sibling links do not. The
  // records that left a path are named by the record written where it
  // changed (the new path's), or by the sink map when the sink lost them.
  if (old.element != now.element || old.parent != now.parent || (old.back_link == -1) != (now.back_link == -1))
    taint_route_record(rt, id);
  if (m_prev_routing) m_prev_routing->on_record_written(rt, id, old, now);
}
// Appending taints nothing by itself; tainting is left to the callbacks for written records and
// for the sink map.
void WIV_CHANGE_TRACKER::on_record_appended(NLX_RE_ROUTING* rt, int32_t id)
{
  if (m_prev_routing) m_prev_routing->on_record_appended(rt, id);
}
void WIV_CHANGE_TRACKER::on_header_written(NLX_RE_ROUTING* rt, const NLX_RE_ROUTING_HEADER& old,
                                           const NLX_RE_ROUTING_HEADER& now)
{
  if (m_prev_routing) m_prev_routing->on_header_written(rt, old, now);
}
void WIV_CHANGE_TRACKER::on_port_appended(NLX_RE_ROUTING* rt, int32_t port)
{
  if (m_prev_routing) m_prev_routing->on_port_appended(rt, port);
}
void WIV_CHANGE_TRACKER::on_port_written(NLX_RE_ROUTING* rt, int32_t port, const NLX_RE_ROUTING_PORT_INFO& old,
                                         const NLX_RE_ROUTING_PORT_INFO& now)
{
  if (is_timed_routing(rt)) {
    // The port may pass from one atom to another, so both are tainted. An invalid id on either
    // side is ignored by taint_atom().
    target()->taint_atom(old.atom_id);
    target()->taint_atom(now.atom_id);
  }
  if (m_prev_routing) m_prev_routing->on_port_written(rt, port, old, now);
}
void WIV_CHANGE_TRACKER::on_split_written(NLX_RE_ROUTING* rt, int32_t id, bool old, bool now)
{
  taint_route_record(rt, id);
  if (m_prev_routing) m_prev_routing->on_split_written(rt, id, old, now);
}
void WIV_CHANGE_TRACKER::on_flags_written(NLX_RE_ROUTING* rt, int32_t id, uint8_t old, uint8_t now)
{
  if (m_prev_routing) m_prev_routing->on_flags_written(rt, id, old, now);
}
void WIV_CHANGE_TRACKER::on_twin_overflow_written(NLX_RE_ROUTING* rt, int32_t id, std::optional<int32_t> old,
                                                  std::optional<int32_t> now)
{
  if (m_prev_routing) m_prev_routing->on_twin_overflow_written(rt, id, old, now);
}
void WIV_CHANGE_TRACKER::on_dorlet_written(NLX_RE_ROUTING* rt, int32_t id, uint32_t old, uint32_t now)
{
  // The dorlet says which die's element (or which bridge) a record is.
  taint_route_record(rt, id);
  if (m_prev_routing) m_prev_routing->on_dorlet_written(rt, id, old, now);
}
void WIV_CHANGE_TRACKER::on_source_map_written(NLX_RE_ROUTING* rt, const NLX_ATOM_OTERM* o, int32_t old, int32_t now)
{
  // A delay is read from the sink's records up to the root, whose port names
  // the driver: the source map is not read.
  if (m_prev_routing) m_prev_routing->on_source_map_written(rt, o, old, now);
}
// Inserting and erasing a sink record taint alike, since the connections into the sink's atom have
// to be derived again in both cases.
void WIV_CHANGE_TRACKER::on_sink_map_inserted(NLX_RE_ROUTING* rt, const NLX_ATOM_ITERM* i, size_t pos, int32_t id)
{
  taint_route_sink(rt, i, id);
  if (m_prev_routing) m_prev_routing->on_sink_map_inserted(rt, i, pos, id);
}
void WIV_CHANGE_TRACKER::on_sink_map_erased(NLX_RE_ROUTING* rt, const NLX_ATOM_ITERM* i, size_t pos, int32_t id)
{
  // For a sink on a box or boundary port the erased record is the starting point of the climb to
  // the driver.
  taint_route_sink(rt, i, id);
  if (m_prev_routing) m_prev_routing->on_sink_map_erased(rt, i, pos, id);
}
void WIV_CHANGE_TRACKER::on_edit_begin(NLX_RE_ROUTING* rt, const std::string& change)
{
  if (m_prev_routing) m_prev_routing->on_edit_begin(rt, change);
}
void WIV_CHANGE_TRACKER::on_edit_end(NLX_RE_ROUTING* rt, const std::string& change, int changes)
{
  if (m_prev_routing) m_prev_routing->on_edit_end(rt, change, changes);
}

// ------------------------------------------------------------ clock utility

std::vector<int32_t> WIV_CLOCK_UTIL::get_clock_ids() const
{
  std::vector<int32_t> out;
  // Timing is brought up to date before the domains are refreshed and listed. Domains that are no
  // longer alive stay in the list, so they are skipped here.
  m_kem->update_timing();
  sta_refresh_domains(*m_kem);
  for (const STA_DOMAIN& d : m_kem->data().domains)
    if (d.alive) out.push_back(int32_t(d.id));
  return out;
}

// The getters that take an id go through here, so even a simple query first updates the timing and
// may start a calculation. Negative ids are refused before the cast, which would turn -1 into a
// huge unsigned id.
const STA_DOMAIN* WIV_CLOCK_UTIL::domain(int32_t id) const
{
  if (id < 0) return nullptr;
  m_kem->update_timing();
  return sta_domain(*m_kem, uint32_t(id));
}

std::string WIV_CLOCK_UTIL::get_clock_name(int32_t id) const
{
  const STA_DOMAIN* d = domain(id);
  return d ? d->name : std::string();
}

// Returns the first match in the order of get_clock_ids(), or -1 if no live clock has the name.
int32_t WIV_CLOCK_UTIL::find_clock(const std::string& name) const
{
  for (int32_t id : get_clock_ids())
    if (get_clock_name(id) == name) return id;
  return -1;
}

int32_t WIV_CLOCK_UTIL::get_period(int32_t id) const
{
  const STA_DOMAIN* d = domain(id);
  return d ? d->period : 0;
}

// An unknown id also gives 0, so this value alone does not tell a missing clock from one without
// uncertainty.
int32_t WIV_CLOCK_UTIL::get_uncertainty(int32_t id) const
{
  const STA_DOMAIN* d = domain(id);
  return d ? d->uncertainty : 0;
}

int32_t WIV_CLOCK_UTIL::get_offset(int32_t id) const
{
  const STA_DOMAIN* d = domain(id);
  return d ? d->offset : 0;
}

bool WIV_CLOCK_UTIL::is_derived(int32_t id) const
{
  const STA_DOMAIN* d = domain(id);
  return d && d->derived;
}

bool WIV_CLOCK_UTIL::is_generated(int32_t id) const
{
  const STA_DOMAIN* d = domain(id);
  return d && d->generated;
}

// The source node of the clock comes first, followed in id order by the clock pins that carry a
// clock arrival tag of this domain. An unknown id gives an empty list.
std::vector<KEM_NODE*> WIV_CLOCK_UTIL::get_clock_nodes(int32_t id) const
{
  std::vector<KEM_NODE*> out;
  const STA_DOMAIN* d = domain(id);
  if (!d) return out;
  out.push_back(m_kem->get_node(d->source));
  const KEM_NETLIST_DATA& data = m_kem->data();
  for (uint32_t n = 0; n < m_kem->get_node_count(); ++n) {
    KEM_NODE* node = m_kem->get_node(n);
    // Node ids can have gaps, for which get_node() returns null.
    if (!node || !node->is_clock_pin()) continue;
    for (const STA_ARR_TAG& t : data.arr[n])
      if (t.is_clock() && t.domain() == uint32_t(id)) {
        out.push_back(node);
        // One matching tag is enough; without the break a pin with several tags of this domain
        // would be listed several times.
        break;
      }
  }
  return out;
}

// The object lives inside the netlist's data, so the pointer must not be kept longer than that
// netlist. It is null when there is no netlist.
WIV_CLOCK_UTIL* wiv_get_clock_util()
{
  KEM_NETLIST* kem = KEM_MANAGER::get()->get_kem_netlist();
  return kem ? &kem->data().clock_util : nullptr;
}

// ------------------------------------------------------------ accessories

void WIV_ACCESSORIES::begin_report_timing(const void*) { m_calls.push_back("begin_report_timing"); }
void WIV_ACCESSORIES::end_report_timing() { m_calls.push_back("end_report_timing"); }
// Only logs the call with its arguments; the figures themselves come from fmax_summary().
void WIV_ACCESSORIES::report_fmax_summary(const std::string& label, bool flag)
{
  m_calls.push_back(fmt::format("report_fmax_summary {} {}", label, flag ? 1 : 0));
}
// Builds one row for each entry of the worst slack map that has a clock id of 0 or more. A clock
// without a valid slack still gets a row, with its name, id and period filled in and the slack and
// frequency left at their defaults.
std::vector<WIV_FMAX_ROW> WIV_ACCESSORIES::fmax_summary() const
{
  std::vector<WIV_FMAX_ROW> rows;
  if (!m_kem) return rows;
  const WIV_CLOCK_UTIL clocks(m_kem);
  for (const auto& [domain, values] : sta_get_wns_map(m_kem)) {
    if (domain.clock_id < 0) continue;
    WIV_FMAX_ROW row;
    row.clock = domain.name;
    row.clock_id = domain.clock_id;
    row.period_ps = clocks.get_period(domain.clock_id);
    if (!sta_is_valid_slack(values.worst_slack)) {
      rows.push_back(row);
      continue;
    }
    row.worst_slack_ps = values.worst_slack;
    // The time the worst path needs is the period minus the slack: 10000 ps with a slack of 2000
    // needs 8000 ps, or 125 MHz, and with a slack of -2500 it needs 12500 ps, or 80 MHz. The
    // subtraction is done in 64 bits so that a large negative slack cannot overflow.
    const int64_t needed = int64_t(row.period_ps) - values.worst_slack;
    // A slack equal to or above the period leaves nothing to divide by, so the frequency keeps its
    // default.
    if (needed > 0) row.fmax_mhz = 1.0e6 / double(needed);
    rows.push_back(row);
  }
  return rows;
}

void WIV_ACCESSORIES::report_operation(const std::string& label, bool flag)
{
  m_calls.push_back(fmt::format("report_operation {} {}", label, flag ? 1 : 0));
}
void WIV_ACCESSORIES::run_style_analysis(int params, int mode, bool flag)
{
  m_calls.push_back(fmt::format("run_style_analysis {} {} {}", params, mode, flag ? 1 : 0));
}
// Passes the four delays to the edge in the given order and logs them. A null or free edge is
// refused with false and leaves no log entry. The final_value flag is only logged and does not
// affect the delays.
bool WIV_ACCESSORIES::override_edge_delays(KEM_EDGE* edge, int32_t a, int32_t b, int32_t c, int32_t d, bool final_value)
{
  if (!edge || edge->is_free()) return false;
  edge->set_4_delays(a, b, c, d);
  m_calls.push_back(fmt::format("override_edge_delays {} {} {} {} {} {}", edge->get_id(), a, b, c, d, final_value ? 1 : 0));
  return true;
}

// The same ownership applies as for wiv_get_clock_util(): the netlist holds the object, and
// without a netlist the result is null.
WIV_ACCESSORIES* wiv_get_accessories()
{
  KEM_NETLIST* kem = KEM_MANAGER::get()->get_kem_netlist();
  return kem ? &kem->data().accessories : nullptr;
}

// Only leaves a log entry through report_operation(), with both flags written into the label: true
// and false give "report_operation enable_timing_on_all_corners 1 0 1", where the last 1 is the
// fixed flag. The unnamed pointer is ignored, and a null netlist makes the call do nothing.
void WIV_INCR::enable_timing_on_all_corners(KEM_NETLIST* kem, const void*, bool a, bool b)
{
  if (kem) kem->data().accessories.report_operation(fmt::format("enable_timing_on_all_corners {} {}", a ? 1 : 0, b ? 1 : 0), true);
}
