// The change scope: what the writers touched since a point, for checks that
// look again only at that.
#include "lur/lur_change_scope.h"

#include "lur_impl.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"

LUR_CHANGE_SCOPE::LUR_CHANGE_SCOPE(const NLX_DESIGN& design)
    : m_design(design), m_top(&design.netlist()), m_routing(&design.routing())
{
  lur_hub_register(this);
}

LUR_CHANGE_SCOPE::~LUR_CHANGE_SCOPE() { lur_hub_unregister(this); }

void LUR_CHANGE_SCOPE::restart()
{
  m_atoms.clear();
  m_records.clear();
  m_locations.clear();
  m_ports.clear();
  m_root_chain = false;
  m_unscoped.clear();
  m_writes = 0;
}

bool LUR_CHANGE_SCOPE::mine(const NLX_RE_ROUTING* rt)
{
  if (rt != m_routing) return false;
  ++m_writes;
  return true;
}

// Of this design: in its top netlist or a netlist below it. The written
// node's own netlists are read (they exist while it is written), the
// design's never.
bool LUR_CHANGE_SCOPE::mine(const NLX_ATOM_NETLIST* nl) const { return nl && nl->top_netlist() == m_top; }
bool LUR_CHANGE_SCOPE::mine(const NLX_ATOM_NODE* n) const { return n && mine(n->get_parent_netlist()); }

void LUR_CHANGE_SCOPE::node(const NLX_ATOM_NODE* n)
{
  // Writes to atoms of other designs (one loaded aside) or of atoms in no
  // netlist yet (heard when they join one of this design's) are not this
  // design's changes.
  if (mine(n)) note(n);
}

void LUR_CHANGE_SCOPE::note(const NLX_ATOM_NODE* n)
{
  ++m_writes;
  if (!n) return;
  // Connections through a block's boundary run on into its netlist: a change
  // there reaches nets this scope cannot name.
  if (n->is_hierarchical() && m_unscoped.empty()) m_unscoped = "a block or block port changed";
  m_atoms.insert(n->get_id());
}

void LUR_CHANGE_SCOPE::record(int32_t r)
{
  if (r >= 0) m_records.insert(r);
}

void LUR_CHANGE_SCOPE::term_left(const NLX_ATOM_TERM*)
{
  // Records may still name the term; which ones only a walk of the routing
  // tells, and the design may be going away as its terms leave (a scope
  // never reads it while it hears).
  if (m_unscoped.empty()) m_unscoped = "terms left their atoms";
}

void LUR_CHANGE_SCOPE::leaving(const NLX_ATOM_NODE* n)
{
  note(n);
  if (n->get_input_count() || n->get_output_count()) term_left(nullptr);
  if (n->is_placed()) m_locations.insert(n->get_location_index());
}

// ------------------------------------------------------------- netlist

void LUR_CHANGE_SCOPE::on_node_attached(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n, size_t, long)
{
  if (mine(nl)) note(n);
}
void LUR_CHANGE_SCOPE::on_node_detached(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n, size_t, long)
{
  if (mine(nl)) leaving(n);
}
void LUR_CHANGE_SCOPE::on_node_deleted(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n)
{
  if (mine(nl)) leaving(n);
}
void LUR_CHANGE_SCOPE::on_node_undeleted(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n)
{
  if (mine(nl)) note(n);
}

void LUR_CHANGE_SCOPE::on_connected(NLX_ATOM_ITERM* i, NLX_ATOM_OTERM* o, NLX_ATOM_ITERM*)
{
  node(i->get_my_node());
  node(o->get_my_node());
}

void LUR_CHANGE_SCOPE::on_disconnected(NLX_ATOM_ITERM* i, NLX_ATOM_OTERM* o, NLX_ATOM_ITERM*)
{
  node(i->get_my_node());
  node(o->get_my_node());
}

void LUR_CHANGE_SCOPE::on_term_attached(NLX_ATOM_TERM* t, size_t) { node(t->get_my_node()); }

void LUR_CHANGE_SCOPE::on_term_detached(NLX_ATOM_TERM* t, size_t)
{
  if (!mine(t->get_my_node())) return;
  note(t->get_my_node());
  term_left(t);
}

void LUR_CHANGE_SCOPE::on_node_field(NLX_ATOM_NODE* n, NLX_NODE_FIELD f, uint64_t old, uint64_t)
{
  if (!mine(n)) return;
  note(n);
  if (f == NLX_NODE_FIELD::LOCATION_INDEX && uint32_t(old) != NLX_LOCATION_UNPLACED) m_locations.insert(uint32_t(old));
}

void LUR_CHANGE_SCOPE::on_term_field(NLX_ATOM_TERM* t, NLX_TERM_FIELD, uint64_t, uint64_t) { node(t->get_my_node()); }
void LUR_CHANGE_SCOPE::on_parameter(NLX_ATOM_NODE* n, const NLX_PARAM*, const NLX_PARAM*) { node(n); }

void LUR_CHANGE_SCOPE::on_id_changed(NLX_ATOM_NODE* n, NLX_ATOM_ID old, NLX_ATOM_ID)
{
  if (!mine(n)) return;
  note(n);
  m_atoms.insert(old);
}

void LUR_CHANGE_SCOPE::on_box_port(NLX_ATOM_NODE* box, const std::string&, NLX_ATOM_ITERM*, NLX_ATOM_OTERM*,
                                   NLX_ATOM_ITERM*, NLX_ATOM_OTERM*)
{
  node(box);
}

// ------------------------------------------------------------- routing

void LUR_CHANGE_SCOPE::on_record_written(NLX_RE_ROUTING* rt, int32_t id, const NLX_RE_ROUTING_RECORD& old,
                                         const NLX_RE_ROUTING_RECORD& now)
{
  if (!mine(rt)) return;
  record(id);
  // The tree it left and the tree it joined.
  record(old.parent);
  record(now.parent);
  // A root (a used record without parent) joining, leaving or moving in
  // the chain of roots.
  auto root = [](const NLX_RE_ROUTING_RECORD& r) { return r.parent == -1 && r.back_link != -1; };
  if ((root(old) || root(now)) &&
      (root(old) != root(now) || old.next_sibling != now.next_sibling || old.back_link != now.back_link))
    m_root_chain = true;
}

void LUR_CHANGE_SCOPE::on_record_appended(NLX_RE_ROUTING* rt, int32_t id)
{
  if (mine(rt)) record(id);
}

// The list of roots: every root that joins or leaves it is written itself.
void LUR_CHANGE_SCOPE::on_header_written(NLX_RE_ROUTING* rt, const NLX_RE_ROUTING_HEADER& old,
                                         const NLX_RE_ROUTING_HEADER& now)
{
  if (mine(rt) && (old.first_root != now.first_root || old.last_root != now.last_root)) m_root_chain = true;
}

// A new port is named by the record written next.
void LUR_CHANGE_SCOPE::on_port_appended(NLX_RE_ROUTING* rt, int32_t pid)
{
  if (mine(rt)) m_ports.insert(pid);
}

void LUR_CHANGE_SCOPE::on_port_written(NLX_RE_ROUTING* rt, int32_t pid, const NLX_RE_ROUTING_PORT_INFO& old,
                                       const NLX_RE_ROUTING_PORT_INFO& now)
{
  if (!mine(rt)) return;
  m_ports.insert(pid);
  m_atoms.insert(old.atom_id);
  m_atoms.insert(now.atom_id);
}

void LUR_CHANGE_SCOPE::on_split_written(NLX_RE_ROUTING* rt, int32_t id, bool, bool)
{
  if (mine(rt)) record(id);
}

void LUR_CHANGE_SCOPE::on_flags_written(NLX_RE_ROUTING* rt, int32_t id, uint8_t, uint8_t)
{
  if (mine(rt)) record(id);
}

void LUR_CHANGE_SCOPE::on_twin_overflow_written(NLX_RE_ROUTING* rt, int32_t id, std::optional<int32_t> old,
                                                std::optional<int32_t> now)
{
  if (!mine(rt)) return;
  record(id);
  if (old) record(*old);
  if (now) record(*now);
}

void LUR_CHANGE_SCOPE::on_dorlet_written(NLX_RE_ROUTING* rt, int32_t id, uint32_t, uint32_t)
{
  if (mine(rt)) record(id);
}

void LUR_CHANGE_SCOPE::on_source_map_written(NLX_RE_ROUTING* rt, const NLX_ATOM_OTERM* o, int32_t old, int32_t now)
{
  if (!mine(rt)) return;
  note(o->get_my_node());
  record(old);
  record(now);
}

void LUR_CHANGE_SCOPE::on_sink_map_inserted(NLX_RE_ROUTING* rt, const NLX_ATOM_ITERM* i, size_t, int32_t id)
{
  if (!mine(rt)) return;
  note(i->get_my_node());
  record(id);
}

void LUR_CHANGE_SCOPE::on_sink_map_erased(NLX_RE_ROUTING* rt, const NLX_ATOM_ITERM* i, size_t, int32_t id)
{
  if (!mine(rt)) return;
  note(i->get_my_node());
  record(id);
}

uint32_t lur_routing_element_use(LUR& engine, uint32_t node)
{
  LUR::IMPL* m = lur_hub_impl_of(engine);
  if (!m) return 0;
  m->element_use_enable();
  return node < m->element_use.count.size() ? m->element_use.count[node] : 0;
}
