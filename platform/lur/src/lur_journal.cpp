// The journal: the listener hub that hears every netlist, name and routing
// write, the entries the engines record, and their undo through the same
// writers.
#include <algorithm>
#include <cstring>

#include "arx/arx_interfaces.h"
#include "dev/dev.h"
#include "lur_impl.h"
#include "msg/msg.h"
#include "nlx/nlx_device.h"

// ---------------------------------------------------------------- the hub
//
// Each event goes to every engine's journal, then to the listeners of its
// timing step (which follows changes while the engines hold the slots), then
// to the listener that held the slot before the hub.

namespace {

// The hub holds the three process-wide listener slots while at least one engine or change scope is
// registered. For each change, all engines journal it before any timing step hears of it, so a
// step that reacts with a write of its own finds the first change already recorded.
class LUR_LISTENER_HUB final : public NLX_CHANGE_LISTENER, public NLX_RE_ROUTING_LISTENER, public ARX_NAME_LISTENER {
public:
  void add(LUR::IMPL* e)
  {
    // Tested before the push: the hub takes the slots only when the first engine or scope arrives,
    // and a second install would have to look past itself for the earlier listeners.
    if (m_engines.empty() && m_scopes.empty()) install();
    m_engines.push_back(e);
  }
  void remove(LUR::IMPL* e)
  {
    std::erase(m_engines, e);
    if (m_engines.empty() && m_scopes.empty()) uninstall();
  }
  // Change scopes hear every event after the engines, with or without one.
  void add(LUR_CHANGE_SCOPE* s)
  {
    if (m_engines.empty() && m_scopes.empty()) install();
    m_scopes.push_back(s);
  }
  void remove(LUR_CHANGE_SCOPE* s)
  {
    std::erase(m_scopes, s);
    if (m_engines.empty() && m_scopes.empty()) uninstall();
  }
  LUR::IMPL* impl_of(const LUR& engine) const
  {
    // Engines are matched by address; the result is null for one that is not registered.
    for (LUR::IMPL* e : m_engines)
      if (&e->owner == &engine) return e;
    return nullptr;
  }
  LUR* latest_on(const NLX_DESIGN& design) const
  {
    // Searched from the back, so the engine registered last wins: with A and then B on the same
    // design the answer is B, and A again once B is removed.
    for (auto it = m_engines.rbegin(); it != m_engines.rend(); ++it)
      if (&(*it)->design == &design) return &(*it)->owner;
    return nullptr;
  }

  // ---- netlist
  void on_node_attached(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n, size_t pos, long bb) override
  {
    for (auto* e : m_engines) e->ev_node_attached(nl, n, pos, bb);
    for (auto* e : m_engines)
      if (e->step_nlx) e->step_nlx->on_node_attached(nl, n, pos, bb);
    for (auto* s : m_scopes) s->on_node_attached(nl, n, pos, bb);
    if (m_nlx) m_nlx->on_node_attached(nl, n, pos, bb);
  }
  void on_node_detached(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n, size_t pos, long bb) override
  {
    for (auto* e : m_engines) e->ev_node_detached(nl, n, pos, bb);
    for (auto* e : m_engines)
      if (e->step_nlx) e->step_nlx->on_node_detached(nl, n, pos, bb);
    for (auto* s : m_scopes) s->on_node_detached(nl, n, pos, bb);
    if (m_nlx) m_nlx->on_node_detached(nl, n, pos, bb);
  }
  void on_node_deleted(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n) override
  {
    for (auto* e : m_engines) e->ev_node_deleted(nl, n);
    for (auto* e : m_engines)
      if (e->step_nlx) e->step_nlx->on_node_deleted(nl, n);
    for (auto* s : m_scopes) s->on_node_deleted(nl, n);
    if (m_nlx) m_nlx->on_node_deleted(nl, n);
  }
  void on_node_undeleted(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n) override
  {
    for (auto* e : m_engines) e->ev_node_undeleted(nl, n);
    for (auto* e : m_engines)
      if (e->step_nlx) e->step_nlx->on_node_undeleted(nl, n);
    for (auto* s : m_scopes) s->on_node_undeleted(nl, n);
    if (m_nlx) m_nlx->on_node_undeleted(nl, n);
  }
  void on_connected(NLX_ATOM_ITERM* i, NLX_ATOM_OTERM* o, NLX_ATOM_ITERM* next) override
  {
    for (auto* e : m_engines) e->ev_connected(i, o, next);
    for (auto* e : m_engines)
      if (e->step_nlx) e->step_nlx->on_connected(i, o, next);
    for (auto* s : m_scopes) s->on_connected(i, o, next);
    if (m_nlx) m_nlx->on_connected(i, o, next);
  }
  void on_disconnected(NLX_ATOM_ITERM* i, NLX_ATOM_OTERM* o, NLX_ATOM_ITERM* next) override
  {
    for (auto* e : m_engines) e->ev_disconnected(i, o, next);
    for (auto* e : m_engines)
      if (e->step_nlx) e->step_nlx->on_disconnected(i, o, next);
    for (auto* s : m_scopes) s->on_disconnected(i, o, next);
    if (m_nlx) m_nlx->on_disconnected(i, o, next);
  }
  void on_term_attached(NLX_ATOM_TERM* t, size_t slot) override
  {
    for (auto* e : m_engines) e->ev_term_attached(t, slot);
    for (auto* e : m_engines)
      if (e->step_nlx) e->step_nlx->on_term_attached(t, slot);
    for (auto* s : m_scopes) s->on_term_attached(t, slot);
    if (m_nlx) m_nlx->on_term_attached(t, slot);
  }
  void on_term_detached(NLX_ATOM_TERM* t, size_t slot) override
  {
    for (auto* e : m_engines) e->ev_term_detached(t, slot);
    for (auto* e : m_engines)
      if (e->step_nlx) e->step_nlx->on_term_detached(t, slot);
    for (auto* s : m_scopes) s->on_term_detached(t, slot);
    if (m_nlx) m_nlx->on_term_detached(t, slot);
  }
  void on_node_field(NLX_ATOM_NODE* n, NLX_NODE_FIELD f, uint64_t old, uint64_t now) override
  {
    for (auto* e : m_engines) e->ev_node_field(n, f, old, now);
    for (auto* e : m_engines)
      if (e->step_nlx) e->step_nlx->on_node_field(n, f, old, now);
    for (auto* s : m_scopes) s->on_node_field(n, f, old, now);
    if (m_nlx) m_nlx->on_node_field(n, f, old, now);
  }
  void on_term_field(NLX_ATOM_TERM* t, NLX_TERM_FIELD f, uint64_t old, uint64_t now) override
  {
    for (auto* e : m_engines) e->ev_term_field(t, f, old, now);
    for (auto* e : m_engines)
      if (e->step_nlx) e->step_nlx->on_term_field(t, f, old, now);
    for (auto* s : m_scopes) s->on_term_field(t, f, old, now);
    if (m_nlx) m_nlx->on_term_field(t, f, old, now);
  }
  void on_parameter(NLX_ATOM_NODE* n, const NLX_PARAM* old, const NLX_PARAM* now) override
  {
    for (auto* e : m_engines) e->ev_parameter(n, old, now);
    for (auto* e : m_engines)
      if (e->step_nlx) e->step_nlx->on_parameter(n, old, now);
    for (auto* s : m_scopes) s->on_parameter(n, old, now);
    if (m_nlx) m_nlx->on_parameter(n, old, now);
  }
  void on_id_changed(NLX_ATOM_NODE* n, NLX_ATOM_ID old, NLX_ATOM_ID now) override
  {
    for (auto* e : m_engines) e->ev_id_changed(n, old, now);
    for (auto* e : m_engines)
      if (e->step_nlx) e->step_nlx->on_id_changed(n, old, now);
    for (auto* s : m_scopes) s->on_id_changed(n, old, now);
    if (m_nlx) m_nlx->on_id_changed(n, old, now);
  }
  void on_box_port(NLX_ATOM_NODE* box, const std::string& name, NLX_ATOM_ITERM* oi, NLX_ATOM_OTERM* oo,
                   NLX_ATOM_ITERM* ni, NLX_ATOM_OTERM* no) override
  {
    // The journal takes only the old pair of terminals, which is all that undo needs; steps,
    // scopes and the earlier listener get both pairs.
    for (auto* e : m_engines) e->ev_box_port(box, name, oi, oo);
    for (auto* e : m_engines)
      if (e->step_nlx) e->step_nlx->on_box_port(box, name, oi, oo, ni, no);
    for (auto* s : m_scopes) s->on_box_port(box, name, oi, oo, ni, no);
    if (m_nlx) m_nlx->on_box_port(box, name, oi, oo, ni, no);
  }

  // ---- names
  void on_name_created(ARX_INSTANCE_NAME* n) override
  {
    // Name changes go to the journals and to the earlier listener only. Neither timing steps nor
    // change scopes are told of them.
    for (auto* e : m_engines) e->ev_name_created(n);
    if (m_arx) m_arx->on_name_created(n);
  }
  void on_flags_changed(ARX_INSTANCE_NAME* n, uint32_t old, uint32_t now) override
  {
    for (auto* e : m_engines) e->ev_name_flags(n, old);
    if (m_arx) m_arx->on_flags_changed(n, old, now);
  }
  void on_origin_changed(ARX_INSTANCE_NAME* n, ARX_INSTANCE_NAME* old, ARX_INSTANCE_NAME* now) override
  {
    for (auto* e : m_engines) e->ev_name_origin(n, old);
    if (m_arx) m_arx->on_origin_changed(n, old, now);
  }
  void on_interface_changed(ARX_INSTANCE_NAME* n, const ARX_INTERFACE_DESCRIPTION& old) override
  {
    for (auto* e : m_engines) e->ev_name_interface(n, old);
    if (m_arx) m_arx->on_interface_changed(n, old);
  }

  // ---- routing
  void on_record_written(NLX_RE_ROUTING* rt, int32_t id, const NLX_RE_ROUTING_RECORD& old,
                         const NLX_RE_ROUTING_RECORD& now) override
  {
    for (auto* e : m_engines) e->ev_record_written(rt, id, old, now);
    for (auto* e : m_engines)
      if (e->step_rt) e->step_rt->on_record_written(rt, id, old, now);
    for (auto* s : m_scopes) s->on_record_written(rt, id, old, now);
    if (m_rt) m_rt->on_record_written(rt, id, old, now);
  }
  void on_record_appended(NLX_RE_ROUTING* rt, int32_t id) override
  {
    for (auto* e : m_engines) e->ev_record_appended(rt, id);
    for (auto* e : m_engines)
      if (e->step_rt) e->step_rt->on_record_appended(rt, id);
    for (auto* s : m_scopes) s->on_record_appended(rt, id);
    if (m_rt) m_rt->on_record_appended(rt, id);
  }
  void on_header_written(NLX_RE_ROUTING* rt, const NLX_RE_ROUTING_HEADER& old, const NLX_RE_ROUTING_HEADER& now) override
  {
    for (auto* e : m_engines) e->ev_header(rt, old);
    for (auto* e : m_engines)
      if (e->step_rt) e->step_rt->on_header_written(rt, old, now);
    for (auto* s : m_scopes) s->on_header_written(rt, old, now);
    if (m_rt) m_rt->on_header_written(rt, old, now);
  }
  void on_port_appended(NLX_RE_ROUTING* rt, int32_t pid) override
  {
    for (auto* e : m_engines) e->ev_port_appended(rt, pid);
    for (auto* e : m_engines)
      if (e->step_rt) e->step_rt->on_port_appended(rt, pid);
    for (auto* s : m_scopes) s->on_port_appended(rt, pid);
    if (m_rt) m_rt->on_port_appended(rt, pid);
  }
  void on_port_written(NLX_RE_ROUTING* rt, int32_t pid, const NLX_RE_ROUTING_PORT_INFO& old,
                       const NLX_RE_ROUTING_PORT_INFO& now) override
  {
    for (auto* e : m_engines) e->ev_port_written(rt, pid, old);
    for (auto* e : m_engines)
      if (e->step_rt) e->step_rt->on_port_written(rt, pid, old, now);
    for (auto* s : m_scopes) s->on_port_written(rt, pid, old, now);
    if (m_rt) m_rt->on_port_written(rt, pid, old, now);
  }
  void on_split_written(NLX_RE_ROUTING* rt, int32_t id, bool old, bool now) override
  {
    for (auto* e : m_engines) e->ev_split(rt, id, old);
    for (auto* e : m_engines)
      if (e->step_rt) e->step_rt->on_split_written(rt, id, old, now);
    for (auto* s : m_scopes) s->on_split_written(rt, id, old, now);
    if (m_rt) m_rt->on_split_written(rt, id, old, now);
  }
  void on_flags_written(NLX_RE_ROUTING* rt, int32_t id, uint8_t old, uint8_t now) override
  {
    for (auto* e : m_engines) e->ev_flags(rt, id, old);
    for (auto* e : m_engines)
      if (e->step_rt) e->step_rt->on_flags_written(rt, id, old, now);
    for (auto* s : m_scopes) s->on_flags_written(rt, id, old, now);
    if (m_rt) m_rt->on_flags_written(rt, id, old, now);
  }
  void on_twin_overflow_written(NLX_RE_ROUTING* rt, int32_t id, std::optional<int32_t> old,
                                std::optional<int32_t> now) override
  {
    for (auto* e : m_engines) e->ev_twin(rt, id, old);
    for (auto* e : m_engines)
      if (e->step_rt) e->step_rt->on_twin_overflow_written(rt, id, old, now);
    for (auto* s : m_scopes) s->on_twin_overflow_written(rt, id, old, now);
    if (m_rt) m_rt->on_twin_overflow_written(rt, id, old, now);
  }
  void on_dorlet_written(NLX_RE_ROUTING* rt, int32_t id, uint32_t old, uint32_t now) override
  {
    for (auto* e : m_engines) e->ev_dorlet(rt, id, old);
    for (auto* e : m_engines)
      if (e->step_rt) e->step_rt->on_dorlet_written(rt, id, old, now);
    for (auto* s : m_scopes) s->on_dorlet_written(rt, id, old, now);
    if (m_rt) m_rt->on_dorlet_written(rt, id, old, now);
  }
  void on_source_map_written(NLX_RE_ROUTING* rt, const NLX_ATOM_OTERM* o, int32_t old, int32_t now) override
  {
    for (auto* e : m_engines) e->ev_source_map(rt, o, old);
    for (auto* e : m_engines)
      if (e->step_rt) e->step_rt->on_source_map_written(rt, o, old, now);
    for (auto* s : m_scopes) s->on_source_map_written(rt, o, old, now);
    if (m_rt) m_rt->on_source_map_written(rt, o, old, now);
  }
  void on_sink_map_inserted(NLX_RE_ROUTING* rt, const NLX_ATOM_ITERM* i, size_t pos, int32_t id) override
  {
    for (auto* e : m_engines) e->ev_sink_inserted(rt, i, pos, id);
    for (auto* e : m_engines)
      if (e->step_rt) e->step_rt->on_sink_map_inserted(rt, i, pos, id);
    for (auto* s : m_scopes) s->on_sink_map_inserted(rt, i, pos, id);
    if (m_rt) m_rt->on_sink_map_inserted(rt, i, pos, id);
  }
  void on_sink_map_erased(NLX_RE_ROUTING* rt, const NLX_ATOM_ITERM* i, size_t pos, int32_t id) override
  {
    for (auto* e : m_engines) e->ev_sink_erased(rt, i, pos, id);
    for (auto* e : m_engines)
      if (e->step_rt) e->step_rt->on_sink_map_erased(rt, i, pos, id);
    for (auto* s : m_scopes) s->on_sink_map_erased(rt, i, pos, id);
    if (m_rt) m_rt->on_sink_map_erased(rt, i, pos, id);
  }
  void on_edit_begin(NLX_RE_ROUTING* rt, const std::string& change) override
  {
    // The start and end of an edit are passed on but not journalled: they change no state, and
    // undo works from the single writes between them.
    for (auto* e : m_engines)
      if (e->step_rt) e->step_rt->on_edit_begin(rt, change);
    for (auto* s : m_scopes) s->on_edit_begin(rt, change);
    if (m_rt) m_rt->on_edit_begin(rt, change);
  }
  void on_edit_end(NLX_RE_ROUTING* rt, const std::string& change, int changes) override
  {
    for (auto* e : m_engines)
      if (e->step_rt) e->step_rt->on_edit_end(rt, change, changes);
    for (auto* s : m_scopes) s->on_edit_end(rt, change, changes);
    if (m_rt) m_rt->on_edit_end(rt, change, changes);
  }

private:
  // Whoever holds each slot is remembered before the hub takes it, so that events can still be
  // passed on and uninstall can put the earlier listener back.
  void install()
  {
    // A listener installed after the hub and gone since may have put the
    // hub itself back into a slot: never forward to ourselves.
    m_nlx = nlx_change_listener() == this ? nullptr : nlx_change_listener();
    m_rt = nlx_re_routing_listener() == this ? nullptr : nlx_re_routing_listener();
    m_arx = arx_name_listener() == this ? nullptr : arx_name_listener();
    nlx_set_change_listener(this);
    nlx_set_re_routing_listener(this);
    arx_set_name_listener(this);
  }
  void uninstall()
  {
    // A slot is handed back only while the hub itself sits in it. A listener installed on top of
    // the hub stays where it is; if it still forwards events here, the hub has no engines, scopes
    // or earlier listeners left and does nothing with them.
    if (nlx_change_listener() == this) nlx_set_change_listener(m_nlx);
    if (nlx_re_routing_listener() == this) nlx_set_re_routing_listener(m_rt);
    if (arx_name_listener() == this) arx_set_name_listener(m_arx);
    m_nlx = nullptr;
    m_rt = nullptr;
    m_arx = nullptr;
  }

  std::vector<LUR::IMPL*> m_engines;
  std::vector<LUR_CHANGE_SCOPE*> m_scopes;
  // The earlier holders of the three slots, not owned by the hub. Each is null while the hub is
  // not installed, or when its slot was empty.
  NLX_CHANGE_LISTENER* m_nlx = nullptr;
  NLX_RE_ROUTING_LISTENER* m_rt = nullptr;
  ARX_NAME_LISTENER* m_arx = nullptr;
};

LUR_LISTENER_HUB& hub()
{
  // Never destroyed: designs held by other libraries' statics are destroyed
  // at process exit in an order this library does not control, and their
  // destruction still reports to the hub.
  static LUR_LISTENER_HUB* h = new LUR_LISTENER_HUB;
  return *h;
}

// What a, b, c, i and field mean depends on the kind alone, so each ev_ method that fills an entry
// and the matching case in undo_entry must be changed together. Values that do not fit here go
// into the words of v after the call.
LUR_JOURNAL_ENTRY entry(LUR_JK kind, void* a = nullptr, void* b = nullptr, void* c = nullptr, int32_t i = 0,
                        uint8_t field = 0)
{
  LUR_JOURNAL_ENTRY e;
  e.kind = kind;
  e.a = a;
  e.b = b;
  e.c = c;
  e.i = i;
  e.field = field;
  return e;
}

// The low half goes to word 0 and the high half to word 1: 0x100000005 is stored as 5 and 1.
void put_u64(LUR_JOURNAL_ENTRY& e, uint64_t v)
{
  e.v[0] = int32_t(uint32_t(v));
  e.v[1] = int32_t(uint32_t(v >> 32));
}
// Each word passes through uint32_t before it is widened. A low word of 0xFFFFFFFF is stored as
// -1, and widening that directly would fill the high half with ones.
uint64_t get_u64(const LUR_JOURNAL_ENTRY& e) { return uint64_t(uint32_t(e.v[0])) | (uint64_t(uint32_t(e.v[1])) << 32); }
// The new value of a field entry (words 2 and 3).
void put_new_u64(LUR_JOURNAL_ENTRY& e, uint64_t v)
{
  e.v[2] = int32_t(uint32_t(v));
  e.v[3] = int32_t(uint32_t(v >> 32));
}
uint64_t get_new_u64(const LUR_JOURNAL_ENTRY& e)
{
  return uint64_t(uint32_t(e.v[2])) | (uint64_t(uint32_t(e.v[3])) << 32);
}

}  // namespace

void lur_hub_register(LUR::IMPL* engine) { hub().add(engine); }
void lur_hub_unregister(LUR::IMPL* engine) { hub().remove(engine); }
void lur_hub_register(LUR_CHANGE_SCOPE* scope) { hub().add(scope); }
LUR::IMPL* lur_hub_impl_of(const LUR& engine) { return hub().impl_of(engine); }
void lur_hub_unregister(LUR_CHANGE_SCOPE* scope) { hub().remove(scope); }

LUR* LUR::engine_of(const NLX_DESIGN& design) { return hub().latest_on(design); }

// ------------------------------------------------------------- ownership

bool LUR::IMPL::owns(const NLX_ATOM_NETLIST* nl)
{
  if (!nl) return true;  // a node in no netlist: its changes may reach the design later
  // Only a positive answer is remembered, so a run of events in one netlist looks up its top
  // netlist once, while a foreign netlist is looked up each time.
  if (nl == last_owned) return true;
  if (nl->top_netlist() != &design.netlist()) return false;
  last_owned = nl;
  return true;
}

bool LUR::IMPL::in_design(const NLX_ATOM_NODE* n)
{
  // This test uses the pointer alone and comes before n is dereferenced. The rest is stricter than
  // owns: a node in no netlist passes there but is not in the design.
  if (!held_deleted.empty() && held_deleted.contains(n)) return false;
  return n && !n->is_deleted() && n->get_parent_netlist() && owns(n->get_parent_netlist());
}

// ------------------------------------------------------------- indexes

namespace {

// Whether the netlist lies inside the box (in its child netlist or deeper);
// a nesting deeper than the walk goes counts as inside, so that the box is
// walked again rather than taken as noted.
bool netlist_inside(const NLX_ATOM_NETLIST* nl, const NLX_ATOM_NODE* box)
{
  // Climbs one enclosing box per turn. For a netlist in box B, itself inside box A, the question
  // about A meets B first, moves to the netlist that lists B, and then finds A.
  for (size_t depth = 0; nl && depth <= 256; ++depth) {
    const NLX_ATOM_NODE* around = nl->get_parent_blackbox();
    if (!around) return false;
    if (around == box) return true;
    nl = around->get_parent_netlist();
  }
  // Reaching here with a null netlist means the chain ended at a box listed nowhere, so the answer
  // is no; a non-null one means the depth limit stopped the climb.
  return nl != nullptr;
}

}  // namespace

bool LUR::IMPL::port_map_box_noted(const NLX_ATOM_NODE* box, uint64_t since) const
{
  if (!port_map_nodes.contains(const_cast<NLX_ATOM_NODE*>(box))) return false;
  // Every node that is inside the box now and was not at `since` entered a
  // netlist inside it since: its change is logged (a list change no single
  // atom tells, or more than the log keeps, ends the log, and then nothing
  // is known). The newest change of a node says where it is listed now, so
  // a node it leaves inside the box is alive and can be asked whether it
  // is a box (whose inside came with it untold).
  std::vector<NLX_PLACEMENT_CHANGE> changes;
  if (!nlx_placement_changes_since(since, changes)) return false;
  boost::unordered_flat_set<const NLX_ATOM_NODE*> seen;
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    // The walk runs from newest to oldest, so the first change met for a node is its latest, and
    // the older ones say nothing about where it is now.
    if (!seen.insert(it->node).second) continue;
    // A node that is now in no netlist, or in one outside the box, cannot be missing from the
    // notes about this box.
    if (!it->now_in || !netlist_inside(it->now_in, box)) continue;
    if (it->node->is_box() || !port_map_nodes.contains(const_cast<NLX_ATOM_NODE*>(it->node))) return false;
  }
  return true;
}

void LUR::IMPL::port_map_touch(NLX_ATOM_NODE* n)
{
  if (!n->is_box()) {
    port_map_nodes.insert(n);
    return;
  }
  // A box's inside is walked again only when the notes may lack a node of
  // it: the nodes all noted already, the walk would insert nothing.
  const uint64_t now = nlx_placement_generation();
  if (const auto it = port_map_boxes.find(n); it != port_map_boxes.end() && port_map_box_noted(n, it->second)) {
    // The box is now known to be complete up to this generation, so the next check has only later
    // changes to look through.
    it->second = now;
    return;
  }
  lur_for_node_and_inside(n, [&](const NLX_ATOM_NODE* x) { port_map_nodes.insert(const_cast<NLX_ATOM_NODE*>(x)); });
  // The generation stored was read before the walk, so a placement change that came during it
  // would count as later and be looked at again.
  port_map_boxes[n] = now;
}

void LUR::IMPL::clock_use_touch(const NLX_ATOM_NODE* n)
{
  // Hierarchy changes move the real drivers of the inputs inside boxes.
  if (clock_use_all) return;
  // Once clock_use_all is set, the list of single nodes adds nothing, so it is emptied and later
  // touches return at the first test.
  if (n->is_hierarchical()) {
    clock_use_all = true;
    clock_use_nodes.clear();
    return;
  }
  clock_use_nodes.insert(n);
}

void LUR::IMPL::touch(NLX_ATOM_NODE* n)
{
  port_map_touch(n);
  clock_use_touch(n);
}

// Collects the nodes that are on their way out: those the netlists keep as deleted, and those undo
// took out of their netlist and nothing has put back. An orphan that is in a netlist again, or is
// flagged deleted, is passed over in the second loop.
boost::unordered_flat_set<const NLX_ATOM_NODE*> LUR::IMPL::doomed_nodes() const
{
  boost::unordered_flat_set<const NLX_ATOM_NODE*> doomed;
  for (NLX_ATOM_NETLIST* nl : netlists())
    for (NLX_ATOM_NODE* n : nl->deleted_nodes()) doomed.insert(n);
  for (NLX_ATOM_NODE* n : orphans)
    if (!n->get_parent_netlist() && !n->is_deleted()) doomed.insert(n);
  return doomed;
}

// The unplaced value is ignored here and in occ_remove, so callers can pass the old and new
// location of a move without testing either. The generation rises with each change, which lets a
// reader notice that what it holds about locations is out of date.
void LUR::IMPL::occ_add(uint32_t gid, NLX_ATOM_NODE* n)
{
  if (gid == NLX_LOCATION_UNPLACED) return;
  occupancy.add(gid, n);
  ++location_generation;
}

void LUR::IMPL::occ_remove(uint32_t gid, NLX_ATOM_NODE* n)
{
  if (gid == NLX_LOCATION_UNPLACED) return;
  // When the node was not listed at this location nothing has changed, and the generation stays as
  // it is.
  if (!occupancy.remove(gid, n)) return;
  ++location_generation;
}

void LUR::IMPL::track_unplaced(NLX_ATOM_NODE* n, bool present)
{
  // With present set, membership is worked out anew and not simply added: a node that has just
  // been placed, or has no site class (a negative one), drops out of the set. That is why
  // ev_node_field can pass true for a move in either direction.
  if (present && !n->is_placed() && nlx_node_site_class(n) >= 0)
    unplaced.insert(n);
  else
    unplaced.erase(n);
}

// Rebuilds both indexes from the netlists as they stand. It adds to the occupancy directly and
// raises the generation once for the whole rebuild.
void LUR::IMPL::build_occupancy()
{
  occupancy.clear();
  unplaced.clear();
  for (NLX_ATOM_NETLIST* nl : netlists())
    for (NLX_ATOM_NODE* n : nl->raw_nodes()) {
      if (n->is_placed()) occupancy.add(n->get_location_index(), n);
      track_unplaced(n, true);
    }
  ++location_generation;
}

// Counts how many routing records use each routing node, once; from then on ev_record_written
// keeps the counts current. It does nothing without a die or when the counts already exist. The
// dirty list starts empty, so it names only nodes that changed after this point.
void LUR::IMPL::element_use_enable()
{
  if (element_use.enabled || !die) return;
  const uint32_t count = die->get_route_info()->get_node_count();
  element_use.count.assign(count, 0);
  element_use.is_dirty.assign(count, 0);
  element_use.dirty.clear();
  element_use.enabled = true;
  const NLX_RE_ROUTING& rt = design.routing();
  for (int32_t r = 0; r < rt.record_count(); ++r)
    if (rt.is_routing_element(r)) {
      uint32_t node = rt.element_node_id(r);
      if (node < count && element_use.count[node] < 0xFFFF) ++element_use.count[node];
    }
}

void LUR::IMPL::element_use_change(int32_t word, int delta)
{
  // A record's word may hold something other than a routing element; such words use no node and
  // are skipped. For the rest, the node number is the word without its marker bit.
  if (!NLX_RE_ROUTING::is_routing_element_value(word)) return;
  const uint32_t node = uint32_t(word) & ~NLX_RE_ROUTING::ELEMENT_BIT;
  if (node >= element_use.count.size()) return;
  uint16_t& c = element_use.count[node];
  const bool was_used = c != 0;
  if (delta > 0 && c < 0xFFFF) ++c;
  if (delta < 0 && c > 0) --c;
  // A node is dirty when it passes between used and unused, not whenever its count moves: 1 to 2
  // and 2 to 1 leave it alone, 1 to 0 lists it. The flag keeps it from being listed twice, so 0 to
  // 1 to 0 gives one listing, although the node ends as it began.
  if (was_used != (c != 0) && !element_use.is_dirty[node]) {
    element_use.is_dirty[node] = 1;
    element_use.dirty.push_back(node);
  }
}

// ---------------------------------------------------------- engine state

void LUR_ORDERED_SET::push_back(void* x)
{
  // The member must not be in the set already: emplace would leave its old link in place while the
  // tail moved on, and the chain would break. set_add tests for this before calling.
  m_links.emplace(x, LINK{m_tail, nullptr});
  if (m_tail)
    m_links.find(m_tail)->second.next = x;
  else
    m_head = x;
  m_tail = x;
  if (m_items_valid) m_items.push_back(x);
}

// Undoes one addition. Later changes to the set have been undone by then, so the member must be
// last again; anything else means the set changed without the journal.
void LUR_ORDERED_SET::pop_back(void* x)
{
  MSG_ASSERT(m_tail == x, "lur_journal");
  remove(x);
}

// Unlinks the member and returns the one before it, or null when it was the first. set_remove
// journals that neighbour so that insert_after can restore the position. Removing something that
// is not a member is a programming error and asserts.
void* LUR_ORDERED_SET::remove(void* x)
{
  auto it = m_links.find(x);
  MSG_ASSERT(it != m_links.end(), "lur_set_member");
  const LINK link = it->second;
  m_links.erase(it);
  if (link.prev)
    m_links.find(link.prev)->second.next = link.next;
  else
    m_head = link.next;
  if (link.next)
    m_links.find(link.next)->second.prev = link.prev;
  else
    m_tail = link.prev;
  // Taking the last member off keeps the cached vector usable. Any other removal only marks it
  // stale, so many removals in a row cost one rebuild at the next call of items and not one shift
  // each.
  if (m_items_valid && !m_items.empty() && m_items.back() == x)
    m_items.pop_back();
  else
    m_items_valid = false;
  return link.prev;
}

// Puts a member back where remove found it; a null before means the front. From A, B, C, removing
// B returns A, and insert_after(A, B) gives A, B, C again. On an empty set before and the tail are
// both null, which takes the push_back path.
void LUR_ORDERED_SET::insert_after(void* before, void* x)
{
  // A member before it that is gone too (taken out where nothing journals)
  // leaves no place: the end.
  if (before == m_tail || (before && !contains(before))) {
    push_back(x);
    return;
  }
  void* next = before ? m_links.find(before)->second.next : m_head;
  m_links.emplace(x, LINK{before, next});
  // There is a next member here: the case where x would come last has already gone to push_back.
  m_links.find(next)->second.prev = x;
  if (before)
    m_links.find(before)->second.next = x;
  else
    m_head = x;
  m_items_valid = false;
}

void LUR_ORDERED_SET::erase_if(const std::function<bool(void*)>& drop)
{
  // Works on a copy, because remove can shorten the very vector items returns. These removals are
  // not journalled, so undo does not bring the members back.
  for (void* x : std::vector<void*>(items()))
    if (drop(x)) remove(x);
}

// Gives the members in order from a vector that is rebuilt by following the links when it is
// stale. The reference is to that shared vector, so a caller must copy it before changing the set
// while walking it.
const std::vector<void*>& LUR_ORDERED_SET::items() const
{
  if (!m_items_valid) {
    m_items.clear();
    m_items.reserve(m_links.size());
    for (void* x = m_head; x; x = m_links.find(x)->second.next) m_items.push_back(x);
    m_items_valid = true;
  }
  return m_items;
}

void LUR::IMPL::set_add(LUR_SET which, void* x)
{
  LUR_ORDERED_SET& s = sets[which];
  // A null or repeated member makes no entry. An entry for a member that was not really added
  // would make undo take out one that was there before.
  if (!x || s.contains(x)) return;
  s.push_back(x);
  push(entry(LUR_JK::SET_ADD, x, nullptr, nullptr, 0, which));
}

void LUR::IMPL::set_remove(LUR_SET which, void* x)
{
  LUR_ORDERED_SET& s = sets[which];
  if (!s.contains(x)) return;
  // The neighbour is recorded as the place to return to; undo passes it to insert_after.
  void* before = s.remove(x);
  push(entry(LUR_JK::SET_REMOVE, x, before, nullptr, 0, which));
}

void LUR::IMPL::note_changed(NLX_ATOM_NODE* n)
{
  // The cheaper tests come first, as this runs for nearly every netlist event. A node outside the
  // design, such as one still being built in no netlist, is not noted.
  if (recording() && n && !sets[LUR_SET_CHANGED].contains(n) && in_design(n)) set_add(LUR_SET_CHANGED, n);
}

void LUR::IMPL::note_created(NLX_ATOM_NODE* n)
{
  if (!recording() || !n) return;
  set_add(LUR_SET_CREATED, n);
  set_add(LUR_SET_CHANGED, n);
}

void LUR::IMPL::note_moved(NLX_ATOM_NODE* n)
{
  if (recording() && n && !sets[LUR_SET_MOVED].contains(n)) set_add(LUR_SET_MOVED, n);
}

void LUR::IMPL::mark_pending(NLX_ATOM_ITERM* t) { set_add(LUR_SET_PENDING, t); }
void LUR::IMPL::unmark_pending(NLX_ATOM_ITERM* t) { set_remove(LUR_SET_PENDING, t); }

void LUR::IMPL::set_rowclock_delay(int rowclock, int value)
{
  // The settings are the design's (saved with it, read by the timing analysis).
  const int old = design.get_rowclock_delay(uint32_t(rowclock));
  // Values below -1 count as -1, so setting -5 where the old value is -1 changes nothing and
  // leaves no entry.
  if (old == std::max(value, -1)) return;
  design.set_rowclock_delay(uint32_t(rowclock), value);
  push(entry(LUR_JK::ROWCLOCK_DELAY, nullptr, nullptr, nullptr, rowclock));
  journal.back().v[0] = old;
}

void LUR::IMPL::set_iterm_rowclock(const NLX_ATOM_ITERM* t, int rowclock)
{
  auto it = iterm_rowclock.find(t);
  // A missing key and a negative value mean the same, namely no setting. Going from none to 3
  // therefore records -1 as the old value, and undo erases the key instead of storing -1.
  int old = it == iterm_rowclock.end() ? -1 : it->second;
  if (old == rowclock) return;
  if (rowclock < 0)
    iterm_rowclock.erase(t);
  else
    iterm_rowclock[t] = rowclock;
  push(entry(LUR_JK::ROWCLOCK_ITERM, const_cast<NLX_ATOM_ITERM*>(t), nullptr, nullptr, rowclock));
  journal.back().v[0] = old;
}

// ---------------------------------------------------------- netlist events

void LUR::IMPL::ev_node_attached(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n, size_t, long)
{
  if (!owns(nl)) return;
  // The indexes are brought up to date even when nothing is being recorded. Undo goes through the
  // same writers, so these lines also keep the indexes right during a replay; only the part after
  // the recording test concerns the journal.
  touch(n);
  if (n->is_placed()) occ_add(n->get_location_index(), n);
  track_unplaced(n, true);
  if (!recording()) return;
  // ev_node_undeleted came just before and named this node. The attach then stands for the whole
  // undelete, so that undo deletes the node again and does not merely remove it from the netlist.
  if (undeleting == n) {
    undeleting = nullptr;
    push(entry(LUR_JK::NODE_UNDELETED, nl, n));
    return;
  }
  push(entry(LUR_JK::NODE_ATTACHED, nl, n));
  // An older id means a node that existed before and is being put back or moved. Undo uses the
  // same limit to decide which removed nodes to keep as orphans.
  if (n->get_id() >= first_new_id) set_add(LUR_SET_CREATED, n);
  note_changed(n);
}

void LUR::IMPL::ev_node_detached(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n, size_t pos, long bb)
{
  if (!owns(nl)) return;
  touch(n);
  if (n->is_placed()) occ_remove(n->get_location_index(), n);
  track_unplaced(n, false);
  if (!recording()) return;
  // The position in the node list goes into the two value words and the position among the boxes
  // into i, so that undo can put the node back exactly where it stood. A negative box position is
  // passed on as 0.
  LUR_JOURNAL_ENTRY e = entry(LUR_JK::NODE_DETACHED, nl, n, nullptr, int32_t(bb));
  put_u64(e, pos);
  push(e);
}

void LUR::IMPL::ev_node_deleted(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n)
{
  if (!owns(nl) || !recording()) return;
  // delete_node reports the detach first: that entry becomes the deletion.
  MSG_ASSERT(!journal.empty() && journal.back().kind == LUR_JK::NODE_DETACHED && journal.back().b == n, "lur_journal");
  // The detach entry already holds the netlist, the node and both positions, so changing its kind
  // is enough. A second entry would make undo attach the node twice.
  journal.back().kind = LUR_JK::NODE_DELETED;
}

void LUR::IMPL::ev_node_undeleted(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n)
{
  // Nothing is journalled yet: the attach that follows finds this node here and writes the entry.
  if (owns(nl) && recording()) undeleting = n;
}

void LUR::IMPL::ev_connected(NLX_ATOM_ITERM* i, NLX_ATOM_OTERM* o, NLX_ATOM_ITERM*)
{
  // One end in the design is enough, as undo must restore a connection that crosses its edge too.
  if (!owns_node(i->get_my_node()) && !owns_node(o->get_my_node())) return;
  clock_use_touch(i->get_my_node());
  if (o->get_my_node()->is_hierarchical()) clock_use_touch(o->get_my_node());
  if (!recording()) return;
  push(entry(LUR_JK::CONNECTED, i));
  note_changed(i->get_my_node());
}

void LUR::IMPL::ev_disconnected(NLX_ATOM_ITERM* i, NLX_ATOM_OTERM* o, NLX_ATOM_ITERM* next)
{
  if (!owns_node(i->get_my_node()) && !owns_node(o->get_my_node())) return;
  clock_use_touch(i->get_my_node());
  if (o->get_my_node()->is_hierarchical()) clock_use_touch(o->get_my_node());
  if (!recording()) return;
  // The source and the next sink are kept because undo hands both back to nlx_connect. A CONNECTED
  // entry needs only the sink, since its undo is a plain disconnect.
  push(entry(LUR_JK::DISCONNECTED, i, o, next));
  note_changed(i->get_my_node());
}

void LUR::IMPL::ev_term_attached(NLX_ATOM_TERM* t, size_t)
{
  if (!owns_node(t->get_my_node())) return;
  // A term taking a slot may move its siblings' device pins.
  touch(t->get_my_node());
  if (!recording()) return;
  push(entry(LUR_JK::TERM_ATTACHED, t));
  note_changed(t->get_my_node());
}

void LUR::IMPL::ev_term_detached(NLX_ATOM_TERM* t, size_t slot)
{
  if (!owns_node(t->get_my_node())) return;
  touch(t->get_my_node());
  // The term is noted by itself as well as through its node, because the node no longer lists it.
  port_map_terms.insert(t);
  if (!recording()) return;
  LUR_JOURNAL_ENTRY e = entry(LUR_JK::TERM_DETACHED, t);
  put_u64(e, slot);
  push(e);
  note_changed(t->get_my_node());
}

void LUR::IMPL::ev_node_field(NLX_ATOM_NODE* n, NLX_NODE_FIELD f, uint64_t old, uint64_t now)
{
  if (!owns_node(n)) return;
  touch(n);
  const bool location = f == NLX_NODE_FIELD::LOCATION_INDEX;
  // A node in no netlist is not in the occupancy index, so a move made then must not enter it;
  // ev_node_attached adds the node with whatever location it has by that time.
  if (location && in_design(n)) {
    occ_remove(uint32_t(old), n);
    occ_add(uint32_t(now), n);
    track_unplaced(n, true);
  }
  if (!recording()) return;
  LUR_JOURNAL_ENTRY e = entry(LUR_JK::NODE_FIELD, n, nullptr, nullptr, 0, uint8_t(f));
  put_u64(e, old);
  // Undo writes back the old value alone. The new one is there to check that the field still holds
  // what this entry left in it.
  put_new_u64(e, now);
  push(e);
  note_changed(n);
  if (location) note_moved(n);
}

void LUR::IMPL::ev_term_field(NLX_ATOM_TERM* t, NLX_TERM_FIELD f, uint64_t old, uint64_t now)
{
  if (!owns_node(t->get_my_node())) return;
  touch(t->get_my_node());
  if (!recording()) return;
  LUR_JOURNAL_ENTRY e = entry(LUR_JK::TERM_FIELD, t, nullptr, nullptr, 0, uint8_t(f));
  put_u64(e, old);
  put_new_u64(e, now);
  push(e);
  note_changed(t->get_my_node());
}

void LUR::IMPL::ev_parameter(NLX_ATOM_NODE* n, const NLX_PARAM* old, const NLX_PARAM* now)
{
  if (!owns_node(n)) return;
  clock_use_touch(n);
  if (!recording()) return;
  LUR_JOURNAL_ENTRY e = entry(LUR_JK::PARAMETER, n);
  // An old parameter is copied whole into param_store, and i is its index there. If there was
  // none, i is -1, and the kind and id of the new one are enough for undo to remove it; now must
  // then not be null.
  if (old) {
    e.i = int32_t(param_store.size());
    param_store.push_back(*old);
  } else {
    e.i = -1;
    e.v[0] = int32_t(now->kind);
    e.v[1] = now->id;
  }
  push(e);
  note_changed(n);
}

void LUR::IMPL::ev_id_changed(NLX_ATOM_NODE* n, NLX_ATOM_ID old, NLX_ATOM_ID)
{
  if (!recording() || !owns_node(n)) return;
  push(entry(LUR_JK::ID_CHANGED, n, nullptr, nullptr, int32_t(old)));
}

void LUR::IMPL::ev_box_port(NLX_ATOM_NODE* box, const std::string& name, NLX_ATOM_ITERM* old_i, NLX_ATOM_OTERM* old_o)
{
  if (!owns_node(box)) return;
  clock_use_touch(box);
  if (!recording()) return;
  // The index is taken before the text is stored: with 2 texts in the store, the entry gets 2 and
  // the store grows to 3. Undo checks exactly that, 2 + 1 == 3, before it takes the last text.
  push(entry(LUR_JK::BOX_PORT, box, old_i, old_o, int32_t(text_store.size())));
  text_store.push_back(name);
  note_changed(box);
}

// ------------------------------------------------------------ name events

namespace {
bool owns_namespace(const NLX_DESIGN& d, const ARX_NAMESPACE* ns)
{
  for (const auto& p : d.namespaces())
    if (p.get() == ns) return true;
  return false;
}
}  // namespace

void LUR::IMPL::ev_name_created(ARX_INSTANCE_NAME* n)
{
  if (recording() && owns_namespace(design, n->get_namespace())) push(entry(LUR_JK::NAME_CREATED, n));
}

void LUR::IMPL::ev_name_flags(ARX_INSTANCE_NAME* n, uint32_t old)
{
  if (recording() && owns_namespace(design, n->get_namespace()))
    push(entry(LUR_JK::NAME_FLAGS, n, nullptr, nullptr, int32_t(old)));
}

void LUR::IMPL::ev_name_origin(ARX_INSTANCE_NAME* n, ARX_INSTANCE_NAME* old)
{
  if (recording() && owns_namespace(design, n->get_namespace())) push(entry(LUR_JK::NAME_ORIGIN, n, old));
}

// The description a change replaced goes back through the namespace's own
// writer; the name is alive then, as every later change is undone first.
void LUR::IMPL::ev_name_interface(ARX_INSTANCE_NAME* n, const ARX_INTERFACE_DESCRIPTION& old)
{
  if (!recording() || !owns_namespace(design, n->get_namespace())) return;
  // An estimate of the memory the saved description holds, which entry_bytes adds to the size of
  // the entry. It has to be taken here, since a stored function does not tell the size of what it
  // captured.
  size_t bytes = 0;
  for (const ARX_INTERFACE_TYPE& t : old.types) {
    bytes += sizeof t + t.type.size();
    for (const ARX_INTERFACE_PORT& p : t.ports) bytes += sizeof p + p.name.size() + p.role.size() + p.signal.size();
    for (const auto& [name, value] : t.params) bytes += sizeof name * 2 + name.size() + value.size();
  }
  // The old description is captured by value because the reference is good only during this event.
  // The action, its size and the entry are pushed together and must stay in step: the entry
  // carries no index and finds its action by order alone.
  undo_actions.push_back([n, old] { n->get_namespace()->set_interface_description(n, old); });
  undo_action_bytes.push_back(bytes);
  push(LUR_JOURNAL_ENTRY{LUR_JK::UNDO_ACTION});
}

// --------------------------------------------------------- routing events

void LUR::IMPL::ev_record_written(NLX_RE_ROUTING* rt, int32_t id, const NLX_RE_ROUTING_RECORD& old,
                                  const NLX_RE_ROUTING_RECORD& now)
{
  // The hub passes on events from the routing of every design, so those of other designs are
  // dropped here.
  if (rt != &design.routing()) return;
  // A root whose links to the other roots alone changed keeps its tree.
  const bool root_chain = old.parent == -1 && now.parent == -1 && old.back_link != -1 && now.back_link != -1 &&
                          old.element == now.element && old.first_child == now.first_child;
  if (volu_manager && !root_chain) clock_routing_records.insert(id);
  // A record with a back_link of -1 counts as not in use. Changing a live record from element X to
  // element Y takes one from X and adds one to Y; freeing it only takes one from X. A write that
  // alters neither the element nor this state leaves the counts alone.
  if (element_use.enabled && (old.element != now.element || (old.back_link == -1) != (now.back_link == -1))) {
    if (old.back_link != -1) element_use_change(old.element, -1);
    if (now.back_link != -1) element_use_change(now.element, +1);
  }
  if (!recording_routing()) return;
  LUR_JOURNAL_ENTRY e = entry(LUR_JK::RT_RECORD, rt, nullptr, nullptr, id);
  // The words follow the order in which undo_entry fills an NLX_RE_ROUTING_RECORD again; the sixth
  // is not used by this kind.
  e.v = {old.element, old.first_child, old.back_link, old.next_sibling, old.parent, 0};
  push(e);
}

void LUR::IMPL::ev_record_appended(NLX_RE_ROUTING* rt, int32_t id)
{
  // The id is enough here: undo runs newest first, so the record is the last one again when it is
  // popped.
  if (rt == &design.routing() && recording_routing()) push(entry(LUR_JK::RT_APPEND, rt, nullptr, nullptr, id));
}

void LUR::IMPL::ev_header(NLX_RE_ROUTING* rt, const NLX_RE_ROUTING_HEADER& old)
{
  if (rt != &design.routing() || !recording_routing()) return;
  LUR_JOURNAL_ENTRY e = entry(LUR_JK::RT_HEADER, rt);
  e.v = {old.first_root, old.last_root, old.free_head, old.free_count, 0, 0};
  push(e);
}

void LUR::IMPL::ev_port_appended(NLX_RE_ROUTING* rt, int32_t pid)
{
  if (rt == &design.routing() && recording_routing()) push(entry(LUR_JK::RT_PORT_APPEND, rt, nullptr, nullptr, pid));
}

void LUR::IMPL::ev_port_written(NLX_RE_ROUTING* rt, int32_t pid, const NLX_RE_ROUTING_PORT_INFO& old)
{
  if (rt != &design.routing() || !recording_routing()) return;
  LUR_JOURNAL_ENTRY e = entry(LUR_JK::RT_PORT, rt, nullptr, nullptr, pid);
  e.v = {int32_t(old.atom_id), int32_t(old.port_id), old.literal_index, old.twin_offset, 0, 0};
  push(e);
}

void LUR::IMPL::ev_split(NLX_RE_ROUTING* rt, int32_t id, bool old)
{
  if (rt == &design.routing() && recording_routing())
    push(entry(LUR_JK::RT_SPLIT, rt, nullptr, nullptr, id, old ? 1 : 0));
}

void LUR::IMPL::ev_flags(NLX_RE_ROUTING* rt, int32_t id, uint8_t old)
{
  if (rt == &design.routing() && recording_routing()) push(entry(LUR_JK::RT_FLAGS, rt, nullptr, nullptr, id, old));
}

void LUR::IMPL::ev_twin(NLX_RE_ROUTING* rt, int32_t id, std::optional<int32_t> old)
{
  if (rt != &design.routing() || !recording_routing()) return;
  // The field tells whether there was an old value and word 0 holds it, so an old value of 0
  // (field 1) differs from no value at all (field 0).
  LUR_JOURNAL_ENTRY e = entry(LUR_JK::RT_TWIN, rt, nullptr, nullptr, id, old ? 1 : 0);
  e.v[0] = old.value_or(0);
  push(e);
}

void LUR::IMPL::ev_dorlet(NLX_RE_ROUTING* rt, int32_t id, uint32_t old)
{
  if (rt != &design.routing() || !recording_routing()) return;
  LUR_JOURNAL_ENTRY e = entry(LUR_JK::RT_DORLET, rt, nullptr, nullptr, id);
  e.v[0] = int32_t(old);
  push(e);
}

void LUR::IMPL::ev_source_map(NLX_RE_ROUTING* rt, const NLX_ATOM_OTERM* o, int32_t old)
{
  // The source is noted for the clock routing even when nothing is recorded, so a replay marks it
  // as well.
  if (rt == &design.routing() && volu_manager) clock_routing_sources.insert(o);
  if (rt == &design.routing() && recording_routing())
    push(entry(LUR_JK::RT_SOURCE_MAP, rt, const_cast<NLX_ATOM_OTERM*>(o), nullptr, old));
}

void LUR::IMPL::ev_sink_inserted(NLX_RE_ROUTING* rt, const NLX_ATOM_ITERM* i, size_t pos, int32_t id)
{
  if (rt != &design.routing() || !recording_routing()) return;
  // Both the position and the id are stored, which lets undo take out this very entry of the sink
  // and not another one of the same sink.
  LUR_JOURNAL_ENTRY e = entry(LUR_JK::RT_SINK_INSERTED, rt, const_cast<NLX_ATOM_ITERM*>(i), nullptr, id);
  put_u64(e, pos);
  push(e);
}

void LUR::IMPL::ev_sink_erased(NLX_RE_ROUTING* rt, const NLX_ATOM_ITERM* i, size_t pos, int32_t id)
{
  if (rt != &design.routing() || !recording_routing()) return;
  LUR_JOURNAL_ENTRY e = entry(LUR_JK::RT_SINK_ERASED, rt, const_cast<NLX_ATOM_ITERM*>(i), nullptr, id);
  put_u64(e, pos);
  push(e);
}

// ------------------------------------------------------------------ undo

void LUR::IMPL::undo_entry(LUR_JOURNAL_ENTRY& e)
{
  // Valid for the RT_ kinds alone. For the others a points to something else, and the cases below
  // cast it anew without touching rt.
  auto* rt = static_cast<NLX_RE_ROUTING*>(e.a);
  switch (e.kind) {
    case LUR_JK::NODE_ATTACHED: {
      auto* nl = static_cast<NLX_ATOM_NETLIST*>(e.a);
      auto* n = static_cast<NLX_ATOM_NODE*>(e.b);
      bool ok = nl->remove_node(n);
      MSG_ASSERT(ok, "lur_journal");
      // A node made since first_new_id now belongs to no netlist, so the engine keeps hold of it.
      // It is not destroyed here because older entries may still point to it. The search keeps it
      // from being listed twice, which would later destroy it twice.
      if (n->get_id() >= first_new_id && std::find(orphans.begin(), orphans.end(), n) == orphans.end())
        orphans.push_back(n);
      break;
    }
    case LUR_JK::NODE_UNDELETED: {
      bool ok = static_cast<NLX_ATOM_NETLIST*>(e.a)->delete_node(static_cast<NLX_ATOM_NODE*>(e.b));
      MSG_ASSERT(ok, "lur_journal");
      break;
    }
    case LUR_JK::NODE_DETACHED: {
      auto* n = static_cast<NLX_ATOM_NODE*>(e.b);
      bool ok = static_cast<NLX_ATOM_NETLIST*>(e.a)->add_node_at(n, size_t(get_u64(e)), size_t(e.i < 0 ? 0 : e.i));
      MSG_ASSERT(ok, "lur_journal");
      // The node belongs to a netlist again, so the engine must no longer treat it as its own to
      // destroy.
      std::erase(orphans, n);
      break;
    }
    case LUR_JK::NODE_DELETED: {
      bool ok = static_cast<NLX_ATOM_NETLIST*>(e.a)->undelete_node(static_cast<NLX_ATOM_NODE*>(e.b), size_t(get_u64(e)),
                                                                   size_t(e.i < 0 ? 0 : e.i));
      MSG_ASSERT(ok, "lur_journal");
      break;
    }
    case LUR_JK::CONNECTED: nlx_disconnect(static_cast<NLX_ATOM_ITERM*>(e.a)); break;
    case LUR_JK::DISCONNECTED:
      nlx_connect(static_cast<NLX_ATOM_ITERM*>(e.a), static_cast<NLX_ATOM_OTERM*>(e.b), static_cast<NLX_ATOM_ITERM*>(e.c));
      break;
    case LUR_JK::TERM_ATTACHED: {
      auto* t = static_cast<NLX_ATOM_TERM*>(e.a);
      if (t->is_input())
        t->get_my_node()->delete_input_term(static_cast<NLX_ATOM_ITERM*>(t));
      else
        t->get_my_node()->delete_output_term(static_cast<NLX_ATOM_OTERM*>(t));
      break;
    }
    case LUR_JK::TERM_DETACHED: {
      auto* t = static_cast<NLX_ATOM_TERM*>(e.a);
      bool ok = t->get_my_node()->undelete_term(t, size_t(get_u64(e)));
      MSG_ASSERT(ok, "lur_journal");
      break;
    }
    case LUR_JK::NODE_FIELD: {
      // Replay meets each field as the entry left it; anything else is a
      // write the journal did not hear.
      auto* n = static_cast<NLX_ATOM_NODE*>(e.a);
      MSG_ASSERT(n->get_field(NLX_NODE_FIELD(e.field)) == get_new_u64(e), "lur_journal");
      n->set_field(NLX_NODE_FIELD(e.field), get_u64(e));
      break;
    }
    case LUR_JK::TERM_FIELD: {
      auto* t = static_cast<NLX_ATOM_TERM*>(e.a);
      MSG_ASSERT(t->get_field(NLX_TERM_FIELD(e.field)) == get_new_u64(e), "lur_journal");
      t->set_field(NLX_TERM_FIELD(e.field), get_u64(e));
      break;
    }
    case LUR_JK::PARAMETER: {
      auto* n = static_cast<NLX_ATOM_NODE*>(e.a);
      if (e.i >= 0) {
        // The saved parameters are used strictly from the back, like the entries themselves. If
        // the index is not that of the last one, the journal and the store no longer match.
        MSG_ASSERT(size_t(e.i) + 1 == param_store.size(), "lur_journal");
        n->set_parameter(param_store.back());
        param_store.pop_back();
      } else {
        n->remove_parameter(NLX_PARAM_KIND(e.v[0]), uint16_t(e.v[1]));
      }
      break;
    }
    case LUR_JK::ID_CHANGED: {
      // This object permits the id change for as long as it lives, hence the braces that end it
      // right after the call.
      NLX_ATOM_ALLOW_ID_MANIPULATION scope;
      static_cast<NLX_ATOM_NODE*>(e.a)->reset_id(NLX_ATOM_ID(e.i));
      break;
    }
    case LUR_JK::BOX_PORT: {
      MSG_ASSERT(size_t(e.i) + 1 == text_store.size(), "lur_journal");
      NLX_ATOM_BLACKBOX box(static_cast<NLX_ATOM_NODE*>(e.a));
      const std::string& name = text_store.back();
      box.set_port_by_name(name, static_cast<NLX_ATOM_ITERM*>(e.b), static_cast<NLX_ATOM_OTERM*>(e.c));
      // With neither an input nor an output before the change, the port did not exist, so the name
      // is dropped as well and no empty port stays behind.
      if (!e.b && !e.c) box.restore_drop_port(name);
      // Comes last because name refers to the text inside the store.
      text_store.pop_back();
      break;
    }
    case LUR_JK::NAME_CREATED: {
      auto* n = static_cast<ARX_INSTANCE_NAME*>(e.a);
      std::unique_ptr<ARX_INSTANCE_NAME> taken = n->get_namespace()->restore_uncreate_name(n);
      if (taken)
        orphan_names.push_back(std::move(taken));
      else
        n->set_flag(ARX_INAME_FLAG_DESTROYED);  // names were collected behind the journal's back
      break;
    }
    case LUR_JK::NAME_FLAGS: static_cast<ARX_INSTANCE_NAME*>(e.a)->set_flags(uint32_t(e.i)); break;
    case LUR_JK::NAME_ORIGIN:
      static_cast<ARX_INSTANCE_NAME*>(e.a)->set_origin(static_cast<ARX_INSTANCE_NAME*>(e.b));
      break;
    // The five words go back in the order ev_record_written stored them.
    case LUR_JK::RT_RECORD: rt->restore_record(e.i, NLX_RE_ROUTING_RECORD{e.v[0], e.v[1], e.v[2], e.v[3], e.v[4]}); break;
    case LUR_JK::RT_APPEND: rt->restore_pop_record(e.i); break;
    case LUR_JK::RT_HEADER: rt->restore_header(NLX_RE_ROUTING_HEADER{e.v[0], e.v[1], e.v[2], e.v[3]}); break;
    case LUR_JK::RT_PORT_APPEND: rt->restore_pop_port(e.i); break;
    case LUR_JK::RT_PORT:
      rt->restore_port_info(e.i, NLX_RE_ROUTING_PORT_INFO{uint32_t(e.v[0]), uint32_t(e.v[1]), int16_t(e.v[2]),
                                                           int16_t(e.v[3])});
      break;
    case LUR_JK::RT_SPLIT: rt->restore_split(e.i, e.field != 0); break;
    case LUR_JK::RT_FLAGS: rt->restore_flags(e.i, e.field); break;
    case LUR_JK::RT_TWIN:
      // A field of 0 restores the absence of a value, whatever word 0 holds.
      rt->restore_twin_overflow(e.i, e.field ? std::optional<int32_t>(e.v[0]) : std::nullopt);
      break;
    case LUR_JK::RT_DORLET: rt->restore_dorlet(e.i, uint32_t(e.v[0])); break;
    case LUR_JK::RT_SOURCE_MAP: rt->restore_source_map(static_cast<NLX_ATOM_OTERM*>(e.b), e.i); break;
    case LUR_JK::RT_SINK_INSERTED:
      rt->restore_sink_map_erase(static_cast<NLX_ATOM_ITERM*>(e.b), size_t(get_u64(e)), e.i);
      break;
    case LUR_JK::RT_SINK_ERASED:
      rt->restore_sink_map_insert(static_cast<NLX_ATOM_ITERM*>(e.b), size_t(get_u64(e)), e.i);
      break;
    case LUR_JK::SET_ADD: sets[e.field].pop_back(e.a); break;
    case LUR_JK::SET_REMOVE: sets[e.field].insert_after(e.b, e.a); break;
    case LUR_JK::ROWCLOCK_DELAY: design.set_rowclock_delay(uint32_t(e.i), int(e.v[0])); break;
    case LUR_JK::ROWCLOCK_ITERM:
      if (e.v[0] < 0)
        iterm_rowclock.erase(static_cast<NLX_ATOM_ITERM*>(e.a));
      else
        iterm_rowclock[static_cast<NLX_ATOM_ITERM*>(e.a)] = e.v[0];
      break;
    case LUR_JK::CONSTRAINT_CLEARED:
      MSG_ASSERT(!constraint_store.empty(), "lur_journal");
      design.location_constraints().set(uint32_t(e.i), constraint_store.back());
      constraint_store.pop_back();
      break;
    case LUR_JK::UNDO_ACTION: {
      MSG_ASSERT(!undo_actions.empty(), "lur_journal");
      // The action is moved out and both stores are shortened before it runs, so they already
      // agree with the journal if it looks at or changes the engine.
      std::function<void()> action = std::move(undo_actions.back());
      undo_actions.pop_back();
      undo_action_bytes.pop_back();
      if (action) action();
      break;
    }
  }
}

// Undoes the newest entry first until pos entries are left: with 8 entries, undo_to(5) undoes
// numbers 7, 6 and 5. Each step relies on the state right after its own change, so the order
// cannot be altered.
void LUR::IMPL::undo_to(size_t pos)
{
  // The undo goes through the ordinary writers, whose events come back to this engine. Raised here
  // so that they count as replay: if they were journalled again, the loop below would never reach
  // pos.
  ++replaying;
  undeleting = nullptr;
  while (journal.size() > pos) {
    // Copied and popped before it is undone, so the entry does not depend on the journal's storage
    // while the writers run.
    LUR_JOURNAL_ENTRY e = journal.back();
    journal.pop_back();
    undo_entry(e);
  }
  --replaying;
}

// Empties the journal together with all the stores its entries draw on, since either is useless
// without the other. cleared_below moves up to next_id, so every mark given out so far lies below
// it. The orphans are left for free_orphans.
void LUR::IMPL::clear_history()
{
  journal.clear();
  param_store.clear();
  text_store.clear();
  constraint_store.clear();
  undo_actions.clear();
  undo_action_bytes.clear();
  marks.clear();
  cleared_below = next_id;
  undeleting = nullptr;
}

void LUR::IMPL::free_orphans()
{
  // An orphan that is back in a netlist belongs to that netlist, and a deleted one is left alone
  // too; only nodes held by nobody else are destroyed. Entries point to these nodes and names
  // directly, so this may run only when no entry that is still kept names them.
  for (NLX_ATOM_NODE* n : orphans)
    if (!n->get_parent_netlist() && !n->is_deleted()) NLX_ATOM_FACTORY::destroy_node(n);
  orphans.clear();
  orphan_names.clear();
}

// Gives the memory of one entry together with what it holds in the stores, and counts in used how
// many store items have been passed. Calls must therefore start at the first entry and go through
// the journal in order with the same counter: the third BOX_PORT entry met reads text_store[2].
size_t LUR::IMPL::entry_bytes(const LUR_JOURNAL_ENTRY& e, STORE_COUNTS& used) const
{
  size_t bytes = sizeof e;
  switch (e.kind) {
  case LUR_JK::PARAMETER:
    if (e.i >= 0) {
      bytes += sizeof(NLX_PARAM);
      ++used.params;
    }
    break;
  case LUR_JK::BOX_PORT:
    bytes += sizeof(std::string) + text_store[used.texts++].capacity();
    break;
  case LUR_JK::CONSTRAINT_CLEARED:
    bytes += sizeof(NLX_LOCATION_CONSTRAINT);
    ++used.constraints;
    break;
  case LUR_JK::UNDO_ACTION:
    bytes += sizeof(std::function<void()>) + undo_action_bytes[used.actions++];
    break;
  default:
    break;
  }
  return bytes;
}

void LUR::IMPL::drop_history_before(size_t pos)
{
  STORE_COUNTS dropped;
  // The sizes are ignored; this loop is run for the counts, which tell how many items at the front
  // of each store belong to the entries being dropped.
  for (size_t k = 0; k < pos; ++k) entry_bytes(journal[k], dropped);
  journal.drop_front(pos);
  param_store.erase(param_store.begin(), param_store.begin() + std::ptrdiff_t(dropped.params));
  text_store.erase(text_store.begin(), text_store.begin() + std::ptrdiff_t(dropped.texts));
  constraint_store.erase(constraint_store.begin(), constraint_store.begin() + std::ptrdiff_t(dropped.constraints));
  // The actions go in order, oldest first, as a restore past them would run
  // them last.
  undo_actions.erase(undo_actions.begin(), undo_actions.begin() + std::ptrdiff_t(dropped.actions));
  undo_action_bytes.erase(undo_action_bytes.begin(), undo_action_bytes.begin() + std::ptrdiff_t(dropped.actions));
  // Entries that name their store item by index follow the store.
  for (size_t k = 0; k < journal.size(); ++k) {
    LUR_JOURNAL_ENTRY& e = journal[k];
    // With 2 parameters dropped, an entry that named item 3 now names item 1. An index of -1 means
    // that nothing was stored and must stay as it is, or undo would take the wrong branch.
    if (e.kind == LUR_JK::PARAMETER && e.i >= 0) e.i -= int32_t(dropped.params);
    if (e.kind == LUR_JK::BOX_PORT) e.i -= int32_t(dropped.texts);
  }
  // The marks lie in order of position, which the binary search needs. A mark exactly at pos is
  // kept, as everything after it is still there: with pos 10 and marks at 4, 10 and 15, the first
  // goes and the others become 0 and 5.
  auto first_kept = std::lower_bound(marks.begin(), marks.end(), pos,
                                     [](const auto& mark, size_t p) { return mark.second < p; });
  marks.erase(marks.begin(), first_kept);
  for (auto& mark : marks) mark.second -= pos;
  // The oldest mark still kept sets the limit. With none left, it is next_id, which puts every
  // mark given out so far below it.
  trimmed_below = marks.empty() ? next_id : marks.front().first;
}
