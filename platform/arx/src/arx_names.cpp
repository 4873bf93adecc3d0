/*
 * Parses and writes hierarchical paths and keeps the tree of instance names of a namespace. A name
 * is reachable in three ways that must agree: its slot in m_names, indexed by id and owning the
 * object, the m_by_parent map from parent id and unit, and its parent's child list. make_name
 * enters a name in all three, while garbage_collect_names and restore_uncreate_name take it out of
 * them. Setters store the new value, stamp the change through touch() and only then call the
 * listener, which therefore sees the finished state.
 */
#include "arx/arx_names.h"

#include <atomic>
#include <functional>

#include "arx/arx_assignments.h"
#include "arx/arx_interfaces.h"
#include "msg/msg.h"

namespace {
// The function-local static is ready even when another file's static initializer asks for it
// first.
ARX_NAME_LISTENER*& listener_slot()
{
  static ARX_NAME_LISTENER* l = nullptr;
  return l;
}
// The mutes alive on this thread.
thread_local int t_listener_mutes = 0;
}  // namespace

ARX_NAME_LISTENER* arx_name_listener() { return t_listener_mutes > 0 ? nullptr : listener_slot(); }
void arx_set_name_listener(ARX_NAME_LISTENER* l) { listener_slot() = l; }

// A count rather than a switch, so mutes may nest: the listener is heard again only when the
// outermost one ends.
ARX_NAME_LISTENER_MUTE::ARX_NAME_LISTENER_MUTE() { ++t_listener_mutes; }
ARX_NAME_LISTENER_MUTE::~ARX_NAME_LISTENER_MUTE() { --t_listener_mutes; }

// ------------------------------------------------------------------ paths

std::optional<std::vector<ARX_PATH_SEGMENT>> arx_parse_hpath(std::string_view text)
{
  // Text collects in seg.unit until a separator decides what it was. "sub:a|q\[3\]" gives {sub, a}
  // and then a level with no component and unit "q[3]".
  std::vector<ARX_PATH_SEGMENT> out;
  if (!text.empty() && text.front() == '|') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  ARX_PATH_SEGMENT seg;
  bool seen_colon = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      if (i + 1 == text.size()) return std::nullopt;
      // The escaped character is added here without reaching the '|' and ':' tests, which is what
      // makes it an ordinary part of the name.
      seg.unit += text[++i];
    } else if (c == '|') {
      if (seg.unit.empty()) return std::nullopt;
      out.push_back(std::move(seg));
      seg = {};
      seen_colon = false;
    } else if (c == ':') {
      if (seen_colon || seg.unit.empty()) return std::nullopt;
      // What was read so far turns out to be the component; the unit starts afresh. "sub:"
      // therefore fails at the end, its unit being empty.
      seg.component = std::move(seg.unit);
      seg.unit.clear();
      seen_colon = true;
    } else {
      seg.unit += c;
    }
  }
  if (seg.unit.empty()) return std::nullopt;
  out.push_back(std::move(seg));
  return out;
}

std::string arx_escape_unit_name(std::string_view unit)
{
  std::string out;
  out.reserve(unit.size());
  for (char c : unit) {
    if (c == '|' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// --------------------------------------------------------- instance names

std::string ARX_INSTANCE_NAME::get_short_hpath(int format) const
{
  if (!m_parent) return std::string();
  std::vector<const ARX_INSTANCE_NAME*> chain;
  // The walk stops at the name whose parent is null, so the root is left out; the chain is leaf
  // first and is written in reverse.
  for (const ARX_INSTANCE_NAME* n = this; n->m_parent; n = n->m_parent) chain.push_back(n);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!out.empty()) out += '|';
    if (format == 2 && !(*it)->m_component.empty()) {
      out += arx_escape_unit_name((*it)->m_component);
      out += ':';
    }
    out += arx_escape_unit_name((*it)->m_unit);
  }
  return out;
}

std::string ARX_INSTANCE_NAME::get_hpath_to_root() const
{
  std::string root = arx_escape_unit_name(m_ns->get_root()->m_unit);
  if (!m_parent) return root;
  return root + "|" + get_short_hpath(0);
}

std::string ARX_INSTANCE_NAME::get_hierarchy_path(const ARX_INSTANCE_NAME* ref, bool, int format) const
{
  if (!ref || ref == this || !is_descendant_of(ref)) return get_short_hpath(format);
  std::vector<const ARX_INSTANCE_NAME*> chain;
  // is_descendant_of has confirmed that ref lies on the parent chain, so this loop reaches it
  // before running off the root.
  for (const ARX_INSTANCE_NAME* n = this; n != ref; n = n->m_parent) chain.push_back(n);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!out.empty()) out += '|';
    out += arx_escape_unit_name((*it)->m_unit);
  }
  return out;
}

bool ARX_INSTANCE_NAME::is_descendant_of(const ARX_INSTANCE_NAME* ancestor) const
{
  // Starts at the parent: a name is not its own descendant.
  for (const ARX_INSTANCE_NAME* n = m_parent; n; n = n->m_parent)
    if (n == ancestor) return true;
  return false;
}

ARX_INSTANCE_NAME* ARX_INSTANCE_NAME::find_in_children(std::string_view unit, int) const
{
  return m_ns->find_child(this, unit);
}

ARX_INSTANCE_NAME* ARX_INSTANCE_NAME::find_in_descendants(std::string_view path, bool, int) const
{
  auto segs = arx_parse_hpath(path);
  if (!segs) return nullptr;
  const ARX_INSTANCE_NAME* cur = this;
  for (const auto& s : *segs) {
    ARX_INSTANCE_NAME* next = m_ns->find_child(cur, s.unit);
    // find_child also returns destroyed names, so they are filtered here; a destroyed level hides
    // everything below it.
    if (!next || next->is_destroyed()) return nullptr;
    // A component written in the path must match; one left out matches any.
    if (!s.component.empty() && next->m_component != s.component) return nullptr;
    cur = next;
  }
  return const_cast<ARX_INSTANCE_NAME*>(cur);
}

void ARX_INSTANCE_NAME::set_flags(uint32_t flags)
{
  // Writing the same value takes no stamp and tells no listener, so readers see no false change.
  if (flags == m_flags) return;
  uint32_t old = m_flags;
  m_flags = flags;
  m_ns->touch(m_id);
  if (auto* l = arx_name_listener()) l->on_flags_changed(this, old, flags);
}

void ARX_INSTANCE_NAME::set_origin(ARX_INSTANCE_NAME* origin)
{
  if (origin == m_origin) return;
  ARX_INSTANCE_NAME* old = m_origin;
  m_origin = origin;
  m_ns->touch(m_id);
  if (auto* l = arx_name_listener()) l->on_origin_changed(this, old, origin);
}

const ARX_INSTANCE_NAME* ARX_INSTANCE_NAME::get_base_name() const
{
  const ARX_INSTANCE_NAME* n = this;
  // An origin chain is never longer than the namespace; a longer walk is a cycle.
  size_t limit = m_ns->id_bound() + 1;
  while (n->m_origin && n->m_origin != n && limit-- > 0) n = n->m_origin;
  return n;
}

// -------------------------------------------------------------- namespace

size_t ARX_NAMESPACE::KEY_HASH::operator()(const KEY& k) const
{
  // The unit hashed a word at a time (boost's hash of a string view went a
  // byte at a time: most of a design load's time in its names), the parent
  // mixed in; the map mixes the result again.
  return std::hash<std::string_view>{}(k.unit) ^ (uint64_t(k.parent) * 0x9E3779B97F4A7C15ull);
}

ARX_NAMESPACE::ARX_NAMESPACE(std::string root_unit, std::string root_component)
    : m_linker(std::make_unique<ARX_MODEL_LINKER>())
{
  // The root takes id 0 and has no parent, so it gets no entry in m_by_parent. get_root() relies
  // on it being first in m_names.
  make_name(nullptr, std::move(root_unit), std::move(root_component), 0);
}

ARX_NAMESPACE::~ARX_NAMESPACE() = default;

void ARX_NAMESPACE::touch(uint32_t id)
{
  static std::atomic<uint64_t> last{0};
  // Stamps start at 1, which leaves 0 for a run never written. Relaxed order is enough to make the
  // numbers unique across threads; it orders no other data.
  m_stamp = last.fetch_add(1, std::memory_order_relaxed) + 1;
  // With 1024 names per run, id 2050 falls in run 2.
  const size_t run = id / k_names_per_run;
  if (run >= m_run_stamps.size()) m_run_stamps.resize(std::max(run + 1, run_count()));
  m_run_stamps[run] = m_stamp;
}

ARX_INSTANCE_NAME* ARX_NAMESPACE::make_name(ARX_INSTANCE_NAME* parent, std::string unit, std::string component,
                                            uint32_t id)
{
  std::unique_ptr<ARX_INSTANCE_NAME> n(new ARX_INSTANCE_NAME());
  n->m_unit = std::move(unit);
  n->m_component = std::move(component);
  n->m_ns = this;
  n->m_parent = parent;
  n->m_id = id;
  n->m_depth = parent ? parent->m_depth + 1 : 0;
  // The map key built below is a view of raw->m_unit, not of the caller's text. The unit must stay
  // unchanged and the object alive for as long as the entry is in the map.
  ARX_INSTANCE_NAME* raw = n.get();
  // Entered under its parent first: a unit the parent has already leaves
  // everything as it was.
  if (parent && !m_by_parent.try_emplace(KEY{parent->m_id, raw->m_unit}, raw).second) return nullptr;
  // Loading may bring ids out of sequence; the slots skipped over stay null.
  if (id >= m_names.size()) m_names.resize(size_t(id) + 1);
  MSG_ASSERT(!m_names[id], "arx_namespace");
  m_names[id] = std::move(n);
  if (parent) parent->m_children.push_back(raw);
  ++m_live;
  touch(id);
  if (auto* l = arx_name_listener()) l->on_name_created(raw);
  return raw;
}

ARX_INSTANCE_NAME* ARX_NAMESPACE::find_child(const ARX_INSTANCE_NAME* parent, std::string_view unit) const
{
  if (!parent) parent = get_root();
  auto it = m_by_parent.find(KEY{parent->m_id, unit});
  return it == m_by_parent.end() ? nullptr : it->second;
}

ARX_INSTANCE_NAME* ARX_NAMESPACE::create_instance_name(std::string_view unit, std::string_view component,
                                                       std::string_view, ARX_INSTANCE_NAME* parent)
{
  if (unit.empty()) return nullptr;
  if (!parent) parent = get_root();
  MSG_ASSERT(parent->m_ns == this, "arx_namespace");
  // An existing child is returned with the component it already has, and the one passed in is
  // ignored. A destroyed child comes back to life under its old id, with clear_flag stamping the
  // change and telling the listener.
  if (ARX_INSTANCE_NAME* n = find_child(parent, unit)) {
    if (n->is_destroyed()) n->clear_flag(ARX_INAME_FLAG_DESTROYED);
    return n;
  }
  return make_name(parent, std::string(unit), std::string(component), uint32_t(m_names.size()));
}

ARX_INSTANCE_NAME* ARX_NAMESPACE::create_instance_name_from_path(std::string_view path, ARX_INSTANCE_NAME* parent,
                                                                 int)
{
  auto segs = arx_parse_hpath(path);
  if (!segs) return nullptr;
  ARX_INSTANCE_NAME* cur = parent ? parent : get_root();
  // The parser lets no empty unit through, so cur never becomes null here; a null parent would
  // mean the root and misplace the remaining levels.
  for (const auto& s : *segs) cur = create_instance_name(s.unit, s.component, "", cur);
  return cur;
}

ARX_INSTANCE_NAME* ARX_NAMESPACE::create_synthesized_name(ARX_INSTANCE_NAME* from, std::string_view text, bool, bool,
                                                          void*)
{
  if (!from || text.empty()) return nullptr;
  // The root can have no sibling, so a name made from it goes below it as "~text". Otherwise
  // "q[3]" with "lut" gives "q[3]~lut" beside it, and asking again returns that same name.
  ARX_INSTANCE_NAME* parent = from->m_parent ? from->m_parent : from;
  std::string unit = from->m_parent ? from->m_unit + "~" + std::string(text) : "~" + std::string(text);
  ARX_INSTANCE_NAME* n = create_instance_name(unit, "", "", parent);
  if (n != from) n->set_origin(from);
  return n;
}

ARX_INSTANCE_NAME* ARX_NAMESPACE::get_instance_name(std::string_view path) const
{
  return get_root()->find_in_descendants(path);
}

ARX_INSTANCE_NAME* ARX_NAMESPACE::get_instance_name(uint32_t id) const
{
  return id < m_names.size() ? m_names[id].get() : nullptr;
}

std::vector<ARX_INSTANCE_NAME*> ARX_NAMESPACE::local_unordered_names() const
{
  std::vector<ARX_INSTANCE_NAME*> out;
  // m_live still counts destroyed names until they are collected, so this is an upper bound.
  out.reserve(m_live);
  for (const auto& n : m_names)
    if (n && !n->is_destroyed()) out.push_back(n.get());
  return out;
}

size_t ARX_NAMESPACE::garbage_collect_names()
{
  // Children have larger ids than their parents: walking backwards frees a
  // destroyed subtree in one pass.
  std::vector<uint8_t> freed(m_names.size(), 0);
  size_t count = 0;
  // Visits the last id down to 1 and never the root. If destroyed name 5 has only the destroyed
  // child 8, then 8 leaves the child list first and 5 is found empty later in the same walk. A
  // destroyed name with a surviving child stays.
  for (size_t i = m_names.size(); i-- > 1;) {
    ARX_INSTANCE_NAME* n = m_names[i].get();
    if (!n || !n->is_destroyed() || !n->m_children.empty()) continue;
    ARX_INSTANCE_NAME* p = n->m_parent;
    // Must come before the object is freed, since the stored key views its unit.
    m_by_parent.erase(KEY{p->m_id, n->m_unit});
    std::erase(p->m_children, n);
    freed[i] = 1;
    ++count;
  }
  if (count == 0) return 0;
  // The freed objects are still alive in this loop because it reads the id of each origin; they
  // are reset only afterwards. Origins are cleared directly, so the listener is not told.
  for (auto& other : m_names)
    if (other && other->m_origin && freed[other->m_origin->m_id]) {
      other->m_origin = nullptr;
      touch(other->m_id);
    }
  for (size_t i = 1; i < m_names.size(); ++i)
    if (freed[i]) {
      // Only the slot is emptied. m_names does not shrink, so the other ids stay valid and a new
      // name does not reuse this one.
      m_names[i].reset();
      touch(uint32_t(i));
    }
  if (m_interfaces) std::erase_if(m_interfaces->by_id, [&](const auto& entry) { return freed[entry.first] != 0; });
  m_live -= count;
  return count;
}

ARX_SOURCE_COMPONENT* ARX_NAMESPACE::get_component(std::string_view name, std::string_view file)
{
  for (auto& c : m_components)
    if (c->get_name() == name && c->get_file() == file) return c.get();
  m_components.push_back(std::make_unique<ARX_SOURCE_COMPONENT>(std::string(name), std::string(file)));
  return m_components.back().get();
}

ARX_INSTANCE_NAME* ARX_NAMESPACE::restore_name(uint32_t id, ARX_INSTANCE_NAME* parent, std::string unit,
                                               std::string component, uint32_t flags)
{
  // Id 0 belongs to the root, which the constructor made.
  if (id == 0 || !parent || parent->m_ns != this) return nullptr;
  if (id < m_names.size() && m_names[id]) return nullptr;
  // One look-up of the parent and unit: make_name refuses a unit the
  // parent has.
  ARX_INSTANCE_NAME* n = make_name(parent, std::move(unit), std::move(component), id);
  // Written directly: make_name has already stamped the name, and on_flags_changed is not called.
  // The creation call reached the listener while the flags were still 0.
  if (n) n->m_flags = flags;
  return n;
}

std::unique_ptr<ARX_INSTANCE_NAME> ARX_NAMESPACE::restore_uncreate_name(ARX_INSTANCE_NAME* n)
{
  // Only the last slot qualifies: with 8 slots, that is id 7. Anything else would leave a hole,
  // and the next name would not get this id again.
  if (!n || n->m_ns != this || n->m_id == 0 || size_t(n->m_id) + 1 != m_names.size()) return nullptr;
  if (m_names.back().get() != n || !n->m_children.empty()) return nullptr;
  ARX_INSTANCE_NAME* p = n->m_parent;
  auto it = m_by_parent.find(KEY{p->m_id, n->m_unit});
  if (it != m_by_parent.end() && it->second == n) m_by_parent.erase(it);
  std::erase(p->m_children, n);
  // Needed although the name goes away: it moves the namespace's stamp, so readers notice the
  // removal.
  touch(n->m_id);
  std::unique_ptr<ARX_INSTANCE_NAME> out = std::move(m_names.back());
  m_names.pop_back();
  // Drops the stamp of a run that no longer exists: taking back id 1024 leaves 1024 slots and so
  // one run instead of two.
  m_run_stamps.resize(run_count());
  --m_live;
  return out;
}

// ------------------------------------------------------------ model linker

ARX_INSTANCE_NAME* ARX_MODEL_LINKER::lookup(const ARX_INSTANCE_NAME* box, bool) const
{
  auto it = m_links.find(box);
  return it == m_links.end() ? nullptr : it->second;
}

// Linking a box again replaces its earlier child root.
void ARX_MODEL_LINKER::link(const ARX_INSTANCE_NAME* box, ARX_INSTANCE_NAME* child_root) { m_links[box] = child_root; }

bool ARX_MODEL_LINKER::unlink(const ARX_INSTANCE_NAME* box, const ARX_INSTANCE_NAME* child_root)
{
  auto it = m_links.find(box);
  // The child root must be the one linked now, so a late unlink of an old root leaves a newer link
  // in place.
  if (it == m_links.end() || it->second != child_root) return false;
  m_links.erase(it);
  return true;
}
