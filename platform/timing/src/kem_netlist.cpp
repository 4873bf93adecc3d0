// The timing netlist: paged nodes, edges, lookups, corners, the manager, and
// the debug copy / sort / dump.
#include <fmt/format.h>
#include <algorithm>
#include <iterator>

#include "arx/arx_names.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "timing_internal.h"
#include "ztl/ztl_serial.h"

// ------------------------------------------------------------ nodes and edges

const char* kem_edge_kind_name(KEM_EDGE_KIND kind)
{
  switch (kind) {
    case KEM_EDGE_KIND::INTERCONNECT: return "interconnect";
    case KEM_EDGE_KIND::CELL: return "cell";
    case KEM_EDGE_KIND::LAUNCH: return "launch";
    case KEM_EDGE_KIND::CHECK: return "check";
  }
  // Reached only by a value outside the four enumerators, so a bad kind still prints.
  return "?";
}

namespace {

// The name of term t whose atom's path is `path` (empty: the atom has none)
// written into `out`, whose room is kept (the name index writes one name
// per node).
void term_name_on_path_into(std::string& out, const std::string& path, const NLX_ATOM_TERM* t, NLX_ATOM_ID atom_id)
{
  out.clear();
  if (path.empty())
    fmt::format_to(std::back_inserter(out), "atom{}", atom_id);
  else
    out += path;
  // The separator follows the atom part in both forms. An atom with id 7, no path and literal
  // index 3 gives "atom7|", then the port name, then "[3]". term_name_hash feeds the same pieces
  // in the same order, so change the two together.
  out += '|';
  out += t->is_input() ? nlx_input_port_name(t->get_port_type()) : nlx_output_port_name(t->get_port_type());
  if (t->has_literal_index()) fmt::format_to(std::back_inserter(out), "[{}]", t->get_literal_index());
}

std::string term_name_on_path(const std::string& path, const NLX_ATOM_TERM* t, NLX_ATOM_ID atom_id)
{
  std::string out;
  term_name_on_path_into(out, path, t, atom_id);
  return out;
}

}  // namespace

// A term with no atom node passes an empty path and so gets the "atom" plus id form.
std::string kem_term_name(const NLX_ATOM_TERM* t, NLX_ATOM_ID atom_id)
{
  const NLX_ATOM_NODE* a = t->get_my_node();
  return term_name_on_path(a ? a->get_string_hpath() : std::string(), t, atom_id);
}

std::string KEM_NODE::get_name() const
{
  // Pending design edits are applied before the free test, because applying them can free this
  // very node. The object stays readable then, since freed pages go to the graveyard instead of
  // being deleted.
  if (m_netlist) m_netlist->update_structure();
  if (is_free() || !m_term) return "";
  return kem_term_name(m_term, m_atom_id);
}

std::string KEM_NODE::get_debug_id_string() const { return fmt::format("KEM_NODE#{}({})", m_id, get_name()); }

NLX_ATOM_NODE* KEM_NODE::get_atom() const
{
  if (m_netlist) m_netlist->update_structure();
  if (is_free() || !m_term) return nullptr;
  return m_term->get_my_node();
}

NLX_ATOM_ITERM* KEM_NODE::get_iterm() const
{
  // The flag, not the term itself, decides which of the two casts is valid, so m_flags and m_term
  // must be set as a pair. A freed node has a null term, and both getters then return null.
  return (m_flags & KEM_NODE_FLAG_INPUT_PORT) ? static_cast<NLX_ATOM_ITERM*>(m_term) : nullptr;
}

NLX_ATOM_OTERM* KEM_NODE::get_oterm() const
{
  return (m_flags & KEM_NODE_FLAG_INPUT_PORT) ? nullptr : static_cast<NLX_ATOM_OTERM*>(m_term);
}

KEM_NODE* KEM_EDGE::get_from_node() const { return m_netlist ? m_netlist->get_node(m_from) : nullptr; }
KEM_NODE* KEM_EDGE::get_to_node() const { return m_netlist ? m_netlist->get_node(m_to) : nullptr; }

NLX_ATOM_ITERM* KEM_EDGE::get_iterm() const
{
  // Only an interconnect edge ends at an input that stands for the connection itself; the other
  // kinds answer null even if their end is an input.
  if (m_kind != KEM_EDGE_KIND::INTERCONNECT) return nullptr;
  KEM_NODE* n = get_to_node();
  return n ? n->get_iterm() : nullptr;
}

// Overrides the derived delays of one edge. The override lasts until update_edge next handles the
// edge, which writes the derived delays back and clears the mark. On a freed edge the call does
// nothing.
void KEM_EDGE::set_4_delays(int32_t max_rise, int32_t min_rise, int32_t max_fall, int32_t min_fall)
{
  if (is_free()) return;
  m_delays = {max_rise, min_rise, max_fall, min_fall};
  m_annotated = true;
  // Seeds the times at both ends of the edge, so the next timing update picks up the new delays
  // without a full run.
  if (m_netlist) KEM_INTERNAL::note_annotation(*m_netlist, this);
}

KEM_FANIN_EDGE_GROUP::KEM_FANIN_EDGE_GROUP(const KEM_NODE* node, bool fanout)
{
  if (node && !node->is_free() && node->get_netlist())
    m_begin = iterator(node->get_netlist(), fanout ? node->get_first_fanout_edge() : node->get_first_fanin_edge(), fanout);
}


// Counts by walking the linked list, so the cost grows with the number of edges; avoid calling it
// as a loop condition.
size_t KEM_FANIN_EDGE_GROUP::size() const
{
  size_t n = 0;
  for (auto it = begin(); it != end(); ++it) ++n;
  return n;
}

// ------------------------------------------------------------ corners

namespace {
// The position is the corner number: 0 is slow, 1 is fast. Models and corners are matched through
// these strings, so both sides must take them from here.
const char* const CORNER_NAMES[] = {"slow_900mv_100c", "fast_900mv_0c"};
}

// Any number other than 0 or 1 gives an empty name, which matches neither corner in a lookup.
const char* kem_corner_name(int corner) { return corner == 0 || corner == 1 ? CORNER_NAMES[corner] : ""; }

int kem_find_corner(std::string_view name)
{
  for (int i = 0; i < 2; ++i)
    if (name == CORNER_NAMES[i]) return i;
  return -1;
}

KEM_TIMING_MODEL KEM_TIMING_MODEL::create_default_timing_model(const void*, int corner, bool exclude_from_setup)
{
  // The first argument is ignored, and the family is the same 29 that get_model_for_corner falls
  // back on when it has no netlist.
  KEM_TIMING_MODEL m(29, 2, KEM_DEFAULT_MODEL_SET, corner);
  m.set_analysis_flag(exclude_from_setup);
  return m;
}

// find_corner(model) looks a corner up by this text, so it has to stay exactly the corner name.
std::string KEM_TIMING_MODEL::get_debug_string() const { return kem_corner_name(m_corner); }

// Only stores the netlist pointer: the netlist is still under construction when its initializer
// list makes this manager. The percentages set here hold until the netlist's constructor calls
// set_scales with those of its delay model.
KEM_CORNER_MANAGER::KEM_CORNER_MANAGER(KEM_NETLIST* netlist) : m_netlist(netlist)
{
  for (int i = 0; i < 2; ++i) {
    auto c = std::make_unique<KEM_CORNER>();
    c->m_index = i;
    c->m_name = CORNER_NAMES[i];
    c->m_percent = i == 0 ? 100 : 60;
    m_corners.push_back(std::move(c));
  }
}

// Marks no delay as stale. A caller that changes the scales of a built netlist must also taint it,
// as set_delay_model does.
void KEM_CORNER_MANAGER::set_scales(int32_t slow_percent, int32_t fast_percent)
{
  m_corners[0]->m_percent = slow_percent;
  m_corners[1]->m_percent = fast_percent;
}

std::vector<std::pair<KEM_TIMING_MODEL, KEM_CORNER*>> KEM_CORNER_MANAGER::models_and_corners() const
{
  std::vector<std::pair<KEM_TIMING_MODEL, KEM_CORNER*>> out;
  for (const auto& c : m_corners) out.emplace_back(get_model_for_corner(c.get()), c.get());
  return out;
}

std::vector<KEM_TIMING_MODEL> KEM_CORNER_MANAGER::get_loaded_timing_models() const
{
  std::vector<KEM_TIMING_MODEL> out;
  for (const auto& c : m_corners) out.push_back(get_model_for_corner(c.get()));
  return out;
}

KEM_CORNER* KEM_CORNER_MANAGER::find_corner(std::string_view name) const
{
  for (const auto& c : m_corners)
    if (c->get_name() == name) return c.get();
  return nullptr;
}

KEM_CORNER* KEM_CORNER_MANAGER::find_corner(const KEM_TIMING_MODEL& model) const
{
  return find_corner(model.get_debug_string());
}

bool KEM_CORNER_MANAGER::change_corner(const KEM_TIMING_MODEL& model) { return change_corner(find_corner(model)); }

bool KEM_CORNER_MANAGER::change_corner(const KEM_CORNER* corner)
{
  // A null corner, such as a failed lookup hands over, is refused and the current corner stays.
  if (!corner) return false;
  for (size_t i = 0; i < m_corners.size(); ++i) {
    // Compares pointers, not names, so a corner that belongs to another netlist's manager is
    // refused even if its name is the same.
    if (m_corners[i].get() != corner) continue;
    // Choosing the current corner again succeeds without tainting, which spares a complete
    // derivation. After a real change the work waits for the next update of the netlist.
    if (int(i) != m_current) {
      m_current = int(i);
      // Every delay is derived again at the new scale.
      m_netlist->get_taint_manager()->taint_everything();
    }
    return true;
  }
  return false;
}

KEM_TIMING_MODEL KEM_CORNER_MANAGER::get_model_for_corner(const KEM_CORNER* corner) const
{
  int family = m_netlist ? m_netlist->get_design().family() : 29;
  // A null corner is treated as corner 0, the slow one.
  return KEM_TIMING_MODEL(family, 2, KEM_DEFAULT_MODEL_SET, corner ? corner->get_index() : 0);
}

// ------------------------------------------------------------ internal writers

KEM_NODE* KEM_INTERNAL::alloc_node(KEM_NETLIST& nl, NLX_ATOM_TERM* term, NLX_ATOM_ID atom, uint32_t flags)
{
  KEM_NETLIST_DATA& d = *nl.m_data;
  // Ids are handed out in sequence and a freed id is not reused; only sort closes the gaps.
  // m_node_count is therefore the number of slots ever used since then, not the number of live
  // nodes.
  const uint32_t id = nl.m_node_count;
  // KEM_FREE_ID marks a free slot, so numbering has to stop before it reaches that value.
  if (id == KEM_FREE_ID - 1) MSG_INTERNAL_ERROR::report("node id space left", "kem_netlist", __FILE__, __LINE__);
  // The high bits of an id choose the page and the low bits the slot. If a page had 1024 slots, id
  // 2050 would be slot 2 of page 2.
  const uint32_t page = id >> KEM_NODE_PAGE_BITS;
  if (page >= nl.m_pages.size()) {
    nl.m_pages.resize(page + 1, nullptr);
    d.page_live.resize(page + 1, 0);
  }
  // The entry is null for a page not yet used, but also for one that free_node retired while it
  // still had unused slots. The remaining ids of that page then get fresh memory.
  if (!nl.m_pages[page]) nl.m_pages[page] = new KEM_NODE[KEM_NODE_PAGE_SIZE];
  KEM_NODE* n = &nl.m_pages[page][id & (KEM_NODE_PAGE_SIZE - 1)];
  n->m_id = id;
  n->m_flags = flags;
  n->m_atom_id = atom;
  d.note_map_endpoint(id);
  n->m_first_in = KEM_NONE;
  n->m_first_out = KEM_NONE;
  n->m_check_fanins = 0;
  n->m_term = term;
  n->m_netlist = &nl;
  ++nl.m_node_count;
  ++d.page_live[page];
  ++d.live_nodes;
  d.term_to_node[term] = id;
  d.atom_nodes[atom].push_back(id);
  d.names_dirty = true;
  // Has to follow the increment of m_node_count, which it compares with the array size, and
  // precede the first use of level[id].
  grow_state(nl);
  d.level[id] = 0;
  // The node has no edges yet, so no edge change would seed it; without these two entries an
  // unconnected node would be left out of an incremental update.
  d.arrival_seeds.push_back(id);
  d.required_seeds.push_back(id);
  if (!(flags & KEM_NODE_FLAG_INPUT_PORT)) d.source_checks.push_back(id);
  return n;
}

void KEM_INTERNAL::grow_state(KEM_NETLIST& nl)
{
  KEM_NETLIST_DATA& d = *nl.m_data;
  if (d.level.size() < nl.m_node_count) {
    // Grows to twice the size plus 1024, so adding nodes one at a time seldom moves the arrays.
    // The first node gives 1024 entries, and node number 1025 gives 2 * 1024 + 1024 = 3072. The
    // three arrays keep equal lengths, and entries past m_node_count are spare.
    size_t n = std::max<size_t>(nl.m_node_count, 2 * d.level.size() + 1024);
    d.level.resize(n, 0);
    d.arr.resize(n);
    d.req.resize(n);
    ++d.stats.state_moves;
  }
}

// Sizes the arrays once before a known number of nodes is added, so that grow_state need not move
// them. It never shrinks them and does not count as a state move.
void KEM_INTERNAL::reserve_state(KEM_NETLIST& nl, size_t nodes)
{
  KEM_NETLIST_DATA& d = *nl.m_data;
  if (d.level.size() >= nodes) return;
  d.level.resize(nodes, 0);
  d.arr.resize(nodes);
  d.req.resize(nodes);
}

void KEM_INTERNAL::free_node(KEM_NETLIST& nl, KEM_NODE* n)
{
  // The edges go first, while the node still has its id and flags: remove_edge finds both ends by
  // id and seeds the neighbours. Each removal moves the list head on, which ends the loops.
  KEM_NETLIST_DATA& d = *nl.m_data;
  while (n->m_first_in != KEM_NONE) remove_edge(nl, nl.get_edge(n->m_first_in));
  while (n->m_first_out != KEM_NONE) remove_edge(nl, nl.get_edge(n->m_first_out));
  const uint32_t id = n->m_id;
  d.note_map_endpoint(id);
  if (n->m_flags & KEM_NODE_FLAG_CLOCK_SOURCE) {
    auto it = d.domain_of_source.find(id);
    // The domain is marked dead but stays in place, because domain_of_source holds positions in
    // the domains vector and erasing one would shift those after it.
    if (it != d.domain_of_source.end()) d.domains[it->second].alive = false;
    d.domains_dirty = true;
  }
  auto t = d.term_to_node.find(n->m_term);
  // The term may already have been given a newer node, whose entry replaced this one. Comparing
  // the id keeps that newer entry.
  if (t != d.term_to_node.end() && t->second == id) d.term_to_node.erase(t);
  auto a = d.atom_nodes.find(n->m_atom_id);
  if (a != d.atom_nodes.end()) {
    auto& v = a->second;
    v.erase(std::remove(v.begin(), v.end(), id), v.end());
    // An atom without nodes leaves no empty list behind.
    if (v.empty()) d.atom_nodes.erase(a);
  }
  // Releases the tags early, since the slot itself stays unused until sort renumbers the nodes.
  d.arr[id].clear();
  d.req[id].clear();
  // From here on the node reads as free to code that still holds a pointer to it. This must come
  // after the lookups above, which need its id, term and atom.
  n->m_id = KEM_FREE_ID;
  n->m_flags = 0;
  n->m_term = nullptr;
  n->m_atom_id = NLX_INVALID_ATOM_ID;
  --d.live_nodes;
  d.names_dirty = true;
  const uint32_t page = id >> KEM_NODE_PAGE_BITS;
  // The table keeps its length and gets a null entry, so the other ids still map to their pages.
  if (--d.page_live[page] == 0) {
    // Keep the memory for pointers held outside; the page leaves the table.
    d.node_graveyard.push_back(nl.m_pages[page]);
    nl.m_pages[page] = nullptr;
  }
}

// Links a new edge between two live nodes. With `seeded` false the edge is only counted and the
// maps marked stale, so the caller must arrange for the times to be computed, as a build of the
// whole netlist does.
KEM_EDGE* KEM_INTERNAL::add_edge(KEM_NETLIST& nl, uint32_t from, uint32_t to, KEM_EDGE_KIND kind, uint32_t flags,
                                 const std::array<int32_t, 4>& delays, bool seeded)
{
  KEM_NETLIST_DATA& d = *nl.m_data;
  KEM_NODE* a = nl.get_node(from);
  KEM_NODE* b = nl.get_node(to);
  if (!a || !b) MSG_INTERNAL_ERROR::report("edge ends are live nodes", "kem_netlist", __FILE__, __LINE__);
  const uint32_t id = nl.m_edge_count;
  if (id == KEM_FREE_ID - 1) MSG_INTERNAL_ERROR::report("edge id space left", "kem_netlist", __FILE__, __LINE__);
  const uint32_t page = id >> KEM_EDGE_PAGE_BITS;
  if (page >= nl.m_edge_pages.size()) {
    nl.m_edge_pages.resize(page + 1, nullptr);
    d.edge_page_live.resize(page + 1, 0);
  }
  if (!nl.m_edge_pages[page]) nl.m_edge_pages[page] = new KEM_EDGE[KEM_EDGE_PAGE_SIZE];
  KEM_EDGE* e = &nl.m_edge_pages[page][id & (KEM_EDGE_PAGE_SIZE - 1)];
  e->m_id = id;
  e->m_flags = flags;
  e->m_kind = kind;
  e->m_from = from;
  e->m_to = to;
  e->m_delays = delays;
  e->m_annotated = false;
  e->m_slack = STA_NO_SLACK;
  e->m_slack_ratio = 0.0f;
  e->m_netlist = &nl;
  // Appended at the heads of both lists.
  e->m_prev_out = KEM_NONE;
  // Both lists run from newest to oldest. If a node's fanout is 5, 2 and edge 9 is added, 9 points
  // on to 5, 5 points back to 9, and the head becomes 9.
  e->m_next_out = a->m_first_out;
  if (a->m_first_out != KEM_NONE) nl.get_edge(a->m_first_out)->m_prev_out = id;
  a->m_first_out = id;
  e->m_prev_in = KEM_NONE;
  e->m_next_in = b->m_first_in;
  if (b->m_first_in != KEM_NONE) nl.get_edge(b->m_first_in)->m_prev_in = id;
  b->m_first_in = id;
  // remove_edge takes this count down again, so it equals the number of check edges in the node's
  // fanin.
  if (kind == KEM_EDGE_KIND::CHECK) ++b->m_check_fanins;
  ++nl.m_edge_count;
  ++d.edge_page_live[page];
  ++d.live_edges;
  if (!seeded) {
    ++d.stats.edges_changed;
    d.maps_valid = false;
    return e;
  }
  note_edge_change(nl, e, true);
  // A check edge passes no arrival on to its end node; it only bears on the required time there,
  // so it is not listed.
  if (kind != KEM_EDGE_KIND::CHECK) d.added_edges.push_back(id);
  return e;
}

void KEM_INTERNAL::remove_edge(KEM_NETLIST& nl, KEM_EDGE* e)
{
  if (!e) MSG_INTERNAL_ERROR::report("edge to remove is live", "kem_netlist", __FILE__, __LINE__);
  KEM_NETLIST_DATA& d = *nl.m_data;
  // Runs before the unlinking, because it reads the kind and both ends, which are cleared below.
  note_edge_change(nl, e, true);
  // Must follow note_edge_change, which asks for new levels only while the count is above zero.
  // Lowering it first would miss that request when the last loop edge is removed.
  if (e->m_flags & KEM_EDGE_FLAG_LOOP) --d.loop_edges;
  KEM_NODE* a = nl.get_node(e->m_from);
  KEM_NODE* b = nl.get_node(e->m_to);
  // An edge without a predecessor is the head, so the node's own field has to move on. In the list
  // 9, 5, 2, removing 5 links 9 and 2, while removing 9 makes 5 the head with no predecessor.
  if (e->m_prev_out != KEM_NONE)
    nl.get_edge(e->m_prev_out)->m_next_out = e->m_next_out;
  else
    a->m_first_out = e->m_next_out;
  if (e->m_next_out != KEM_NONE) nl.get_edge(e->m_next_out)->m_prev_out = e->m_prev_out;
  if (e->m_prev_in != KEM_NONE)
    nl.get_edge(e->m_prev_in)->m_next_in = e->m_next_in;
  else
    b->m_first_in = e->m_next_in;
  if (e->m_next_in != KEM_NONE) nl.get_edge(e->m_next_in)->m_prev_in = e->m_prev_in;
  if (e->m_kind == KEM_EDGE_KIND::CHECK) --b->m_check_fanins;
  const uint32_t id = e->m_id;
  e->m_id = KEM_FREE_ID;
  e->m_flags = 0;
  e->m_from = e->m_to = KEM_NONE;
  // The links are wiped, so a loop that removes edges must take the next id beforehand or restart
  // from the head, as free_node does.
  e->m_next_in = e->m_prev_in = e->m_next_out = e->m_prev_out = KEM_NONE;
  --d.live_edges;
  const uint32_t page = id >> KEM_EDGE_PAGE_BITS;
  if (--d.edge_page_live[page] == 0) {
    d.edge_graveyard.push_back(nl.m_edge_pages[page]);
    nl.m_edge_pages[page] = nullptr;
  }
}

bool KEM_INTERNAL::update_edge(KEM_NETLIST& nl, KEM_EDGE* e, uint32_t flags, const std::array<int32_t, 4>& delays)
{
  // The loop mark comes from the edge as it stands, not from the caller, so deriving an edge again
  // neither loses it nor upsets the loop_edges count.
  flags = (flags & ~uint32_t(KEM_EDGE_FLAG_LOOP)) | (e->m_flags & KEM_EDGE_FLAG_LOOP);
  // An annotated edge is rewritten even when its numbers match, because the annotation itself has
  // to be dropped. The return value tells whether anything changed.
  if (e->m_flags == flags && e->m_delays == delays && !e->m_annotated) return false;
  // Switching the clock flag can alter which nodes act as clock sources, so it is noted as a
  // structural change; new delays alone are not.
  const bool clock_changed = ((e->m_flags ^ flags) & KEM_EDGE_FLAG_CLOCK) != 0;
  e->m_flags = flags;
  e->m_delays = delays;
  e->m_annotated = false;
  note_edge_change(nl, e, clock_changed);
  return true;
}

void KEM_INTERNAL::note_edge_change(KEM_NETLIST& nl, const KEM_EDGE* e, bool structural)
{
  KEM_NETLIST_DATA& d = *nl.m_data;
  ++d.stats.edges_changed;
  d.maps_valid = false;
  // A check bears on the required time at its end node. Other edges bear on the arrival at their
  // end and, except for launch edges, on the required time at their start.
  if (e->m_kind == KEM_EDGE_KIND::CHECK) {
    d.required_seeds.push_back(e->m_to);
    d.note_map_endpoint(e->m_to);
  } else {
    d.arrival_seeds.push_back(e->m_to);
    if (e->m_kind != KEM_EDGE_KIND::LAUNCH) d.required_seeds.push_back(e->m_from);
  }
  if (!structural) return;
  // With a loop present, adding or removing an edge elsewhere can change which edges close a loop,
  // so the levels cannot be patched locally.
  if (d.loop_edges > 0) d.need_relevel = true;
  if (e->m_kind == KEM_EDGE_KIND::INTERCONNECT) {
    const KEM_NODE* to = nl.get_node(e->m_to);
    // The driver of a clock pin may start or stop being a clock source when this connection
    // changes, so it is queued to be looked at again.
    if (to && (to->m_flags & (KEM_NODE_FLAG_CLOCK_PIN | KEM_NODE_FLAG_CLOCK_THROUGH_IN))) {
      d.source_checks.push_back(e->m_from);
      // A clock that enters through this input leaves by the atom's clock-through outputs, so
      // their standing can change with it and they are queued too.
      if (to->m_flags & KEM_NODE_FLAG_CLOCK_THROUGH_IN) {
        auto a = d.atom_nodes.find(to->m_atom_id);
        if (a != d.atom_nodes.end())
          for (uint32_t id : a->second) {
            const KEM_NODE* o = nl.get_node(id);
            if (o && (o->m_flags & KEM_NODE_FLAG_CLOCK_THROUGH_OUT)) d.source_checks.push_back(id);
          }
      }
    }
  }
}

// New delays leave the graph as it is, so only the seeds are noted, without clock source checks or
// new levels.
void KEM_INTERNAL::note_annotation(KEM_NETLIST& nl, KEM_EDGE* e) { note_edge_change(nl, e, false); }

// ------------------------------------------------------------ netlist

KEM_NETLIST::KEM_NETLIST(NLX_DESIGN& design, const TIMING_CONSTRAINTS& constraints, const TIMING_DELAY_MODEL& model,
                         NO_BUILD)
    : m_design(&design), m_corners(std::make_unique<KEM_CORNER_MANAGER>(this)),
      m_data(std::make_unique<KEM_NETLIST_DATA>(this))
{
  // The checks return an error text, empty when all is well. A constructor cannot hand that text
  // back, so invalid constraints or an invalid model are replaced by the defaults; a caller that
  // wants the message has to check first, as create_kem_netlist does.
  m_data->constraints = timing_check_constraints(constraints).empty() ? constraints : TIMING_CONSTRAINTS();
  m_data->model = model.check().empty() ? model : TIMING_DELAY_MODEL();
  m_corners->set_scales(m_data->model.slow_corner_percent, m_data->model.fast_corner_percent);
}

KEM_NETLIST::KEM_NETLIST(NLX_DESIGN& design, const TIMING_CONSTRAINTS& constraints, const TIMING_DELAY_MODEL& model)
    : KEM_NETLIST(design, constraints, model, NO_BUILD())
{
  // The netlist starts without nodes; tainting everything makes the update below build them from
  // the design.
  m_data->taint.taint_everything();
  update_timing();
}

KEM_NETLIST::~KEM_NETLIST()
{
  // A page is either in its table or in the graveyard, never in both, so it is deleted once.
  // Retired pages leave null entries, on which delete[] does nothing.
  for (KEM_NODE* p : m_pages) delete[] p;
  for (KEM_NODE* p : m_data->node_graveyard) delete[] p;
  for (KEM_EDGE* p : m_edge_pages) delete[] p;
  for (KEM_EDGE* p : m_data->edge_graveyard) delete[] p;
}

size_t KEM_NETLIST::get_live_node_count() const { return m_data->live_nodes; }
size_t KEM_NETLIST::get_live_edge_count() const { return m_data->live_edges; }
const TIMING_CONSTRAINTS& KEM_NETLIST::get_constraints() const { return m_data->constraints; }
const TIMING_DELAY_MODEL& KEM_NETLIST::get_delay_model() const { return m_data->model; }
WIV_ATOM_NETLIST_TAINT_MANAGER* KEM_NETLIST::get_taint_manager() { return &m_data->taint; }
const KEM_UPDATE_STATS& KEM_NETLIST::get_last_update_stats() const { return m_data->stats; }

// Returns an error text and changes nothing when the constraints are invalid, or an empty string
// on success. The comparisons must come before the new constraints are stored, since they need the
// old ones.
std::string KEM_NETLIST::set_constraints(const TIMING_CONSTRAINTS& c)
{
  std::string e = timing_check_constraints(c);
  if (!e.empty()) return e;
  if (c.propagated_clocks != m_data->constraints.propagated_clocks) m_data->need_full = true;
  // Edge delays change cell edges: every edge is derived again.
  if (c.edge_delays != m_data->constraints.edge_delays) {
    m_data->taint.taint_everything();
    m_data->need_full = true;
  }
  // Only input and output delays changed (a partition's border budgets set
  // aside and put back): the nodes whose delay changed are seeded when the
  // delays are resolved, and the analysis and the design maps follow from
  // them alone, as after an edit.
  TIMING_CONSTRAINTS same_delays = c;
  // Giving the new set the old input and output delays leaves only the other differences to
  // compare. If just one input delay changed, the sets are now equal, only_node_delays is true and
  // no full analysis is asked for.
  same_delays.input_delays = m_data->constraints.input_delays;
  same_delays.output_delays = m_data->constraints.output_delays;
  const bool only_node_delays = same_delays == m_data->constraints;
  if (c.input_delays != m_data->constraints.input_delays || c.output_delays != m_data->constraints.output_delays) {
    m_data->node_delays_dirty = true;
    if (!only_node_delays) m_data->need_full = true;
  }
  if (only_node_delays) {
    m_data->constraints = c;
    m_data->maps_valid = false;
    return "";
  }
  m_data->constraints = c;
  // Some other constraint changed, so the clock domains are worked out again and the design maps
  // are rebuilt as a whole.
  m_data->domains_dirty = true;
  m_data->maps_valid = false;
  m_data->maps_full = true;
  return "";
}

std::string KEM_NETLIST::set_delay_model(const TIMING_DELAY_MODEL& model)
{
  std::string e = model.check();
  if (!e.empty()) return e;
  // Setting an equal model is free; without this test each such call would derive every delay
  // again.
  if (model == m_data->model) return "";
  m_data->model = model;
  m_corners->set_scales(model.slow_corner_percent, model.fast_corner_percent);
  m_data->domains_dirty = true;
  m_data->taint.taint_everything();
  return "";
}

// Runs no analysis itself; it marks the maps to be rebuilt in full, even if both switches keep
// their values.
void KEM_NETLIST::set_analysis(bool long_paths, bool short_paths)
{
  m_data->long_paths = long_paths;
  m_data->short_paths = short_paths;
  m_data->maps_valid = false;
  m_data->maps_full = true;
}
bool KEM_NETLIST::analyses_long_paths() const { return m_data->long_paths; }
bool KEM_NETLIST::analyses_short_paths() const { return m_data->short_paths; }

// Applies pending design edits to nodes and edges but does not recompute times. The lookups call
// it first so that they do not return nodes the design has dropped; with nothing pending it costs
// one test.
void KEM_NETLIST::update_structure()
{
  if (m_data->taint.has_pending()) kem_process_taints(*this);
}

void KEM_NETLIST::update_timing() { sta_update(*this); }

void KEM_NETLIST::full_update_timing()
{
  m_data->taint.taint_everything();
  // Tainting alone would still allow an incremental analysis; this flag makes the update start
  // from scratch.
  m_data->need_full = true;
  sta_update(*this);
}

KEM_NODE* KEM_NETLIST::get_kem_node_from_term(const NLX_ATOM_TERM* term)
{
  if (!term) return nullptr;
  // Must run before the search, because processing edits can add and erase entries of the map.
  update_structure();
  auto it = m_data->term_to_node.find(term);
  return it == m_data->term_to_node.end() ? nullptr : get_node(it->second);
}

KEM_NODE* KEM_NETLIST::get_kem_node_from_iterm(const NLX_ATOM_ITERM* iterm)
{
  KEM_NODE* n = get_kem_node_from_term(iterm);
  // A term whose node lies on the other side, input or output, gives null, so a caller can rely on
  // the direction.
  return n && n->may_be_input_port() ? n : nullptr;
}

KEM_NODE* KEM_NETLIST::get_kem_node_from_oterm(const NLX_ATOM_OTERM* oterm)
{
  KEM_NODE* n = get_kem_node_from_term(oterm);
  return n && !n->may_be_input_port() ? n : nullptr;
}

std::vector<KEM_NODE*> KEM_NETLIST::get_nodes_of_atom(NLX_ATOM_ID atom)
{
  update_structure();
  std::vector<KEM_NODE*> out;
  auto it = m_data->atom_nodes.find(atom);
  if (it != m_data->atom_nodes.end())
    for (uint32_t id : it->second)
      if (KEM_NODE* n = get_node(id)) out.push_back(n);
  // The stored list is in order of creation, which depends on the edit history; sorting gives
  // callers the canonical order instead.
  std::sort(out.begin(), out.end(), kem_canonical_less);
  return out;
}

namespace {

// FNV-1a over a node's name, taken piece by piece: the name index hashes each
// node's name from its atom's path and its term without making the string.
struct NAME_HASH {
  uint64_t h = 14695981039346656037ull;
  // Needed apart from h, because an empty path selects the "atom" plus id form of a name.
  bool empty = true;  // no character taken yet
  void add(char c)
  {
    // The cast keeps the result the same whether char is signed or not. Characters are taken one
    // at a time, so hashing a name in pieces equals hashing it whole, which is what lets name_hash
    // find it.
    h = (h ^ uint8_t(c)) * 1099511628211ull;
    empty = false;
  }
  void add(std::string_view s)
  {
    for (const char c : s) add(c);
  }
};

using PATH_HASHES = boost::unordered_flat_map<const ARX_INSTANCE_NAME*, NAME_HASH>;

// The hash of an instance name's path as NLX_ATOM_NODE::get_string_hpath
// writes it (ARX_INSTANCE_NAME::get_short_hpath: the escaped units below the
// root joined by '|'); the paths of the names above it are kept in `above`.
NAME_HASH path_hash(const ARX_INSTANCE_NAME* n, PATH_HASHES& above, bool keep)
{
  // The root adds nothing to the path, and neither does a missing name.
  if (!n || !n->get_parent()) return {};
  if (keep)
    if (const auto it = above.find(n); it != above.end()) return it->second;
  // Names above the atom are always kept, since many atoms share them. The atom's own name is not
  // kept by find_node, which holds on to the last path itself.
  NAME_HASH h = path_hash(n->get_parent(), above, true);
  if (!h.empty) h.add('|');
  for (const char c : n->get_unit_name()) {
    // The escapes must match those of the real path, or find_node would miss the node. Unit "b|c"
    // below unit "a" is hashed as a|b\|c.
    if (c == '|' || c == ':' || c == '\\') h.add('\\');
    h.add(c);
  }
  if (keep) above.emplace(n, h);
  return h;
}

// The hash of the name of term t (term_name_on_path_into) from its atom's
// path hash.
uint64_t term_name_hash(NAME_HASH h, const NLX_ATOM_TERM* t, NLX_ATOM_ID atom_id)
{
  // h is a copy, so the caller can use the same path hash again for the atom's next term.
  if (h.empty) h.add(fmt::format("atom{}", atom_id));
  h.add('|');
  h.add(t->is_input() ? nlx_input_port_name(t->get_port_type()) : nlx_output_port_name(t->get_port_type()));
  if (t->has_literal_index()) h.add(fmt::format("[{}]", t->get_literal_index()));
  return h.h;
}

uint64_t name_hash(std::string_view name)
{
  NAME_HASH h;
  h.add(name);
  return h.h;
}

}  // namespace

KEM_NODE* KEM_NETLIST::find_node(std::string_view name, int)
{
  update_structure();
  KEM_NETLIST_DATA& d = *m_data;
  if (d.names_dirty) {
    // The names are hashed, not made: a lookup makes the names of the few
    // nodes of its hash and compares them.
    d.name_index.clear();
    d.name_index_more.clear();
    d.name_index.reserve(d.live_nodes);
    PATH_HASHES above;
    // The terms of an atom lie next to each other: its path is hashed once
    // for them.
    const NLX_ATOM_NODE* path_of = nullptr;
    NAME_HASH path;
    // Ids are visited in rising order, so of several nodes with one name the lowest id is tried
    // first.
    for (uint32_t id = 0; id < m_node_count; ++id) {
      KEM_NODE* n = get_node(id);
      if (!n) continue;
      const NLX_ATOM_NODE* a = n->m_term->get_my_node();
      if (!a)
        path = {};
      else if (a != path_of)
        path = path_hash(a->get_instance_name(), above, false);
      // Also set to null for a term without an atom, which makes the next atom compute its path
      // afresh.
      path_of = a;
      const uint64_t h = term_name_hash(path, n->m_term, n->m_atom_id);
      // A hash already present means an equal name or a collision, and both go to the overflow
      // list. If nodes 4, 9 and 12 share a hash, the index holds 4 and the list 9 and 12, and a
      // lookup tries them in that order.
      if (!d.name_index.emplace(h, id).second) d.name_index_more[h].push_back(id);
    }
    d.names_dirty = false;
  }
  const uint64_t h = name_hash(name);
  const auto first = d.name_index.find(h);
  if (first == d.name_index.end()) return nullptr;
  // The first node of that name, as the index of the names themselves kept
  // it.
  const auto named = [&](uint32_t id) {
    KEM_NODE* n = get_node(id);
    // An equal hash is no proof, so the real name is built and compared.
    return n && kem_term_name(n->m_term, n->m_atom_id) == name ? n : nullptr;
  };
  if (KEM_NODE* n = named(first->second)) return n;
  if (const auto more = d.name_index_more.find(h); more != d.name_index_more.end())
    for (const uint32_t id : more->second)
      if (KEM_NODE* n = named(id)) return n;
  return nullptr;
}

KEM_EDGE* KEM_NETLIST::get_ic_edge_to_iterm(const NLX_ATOM_ITERM* iterm)
{
  KEM_NODE* n = get_kem_node_from_iterm(iterm);
  if (!n) return nullptr;
  for (KEM_EDGE* e : fanin(n))
    if (e->get_kind() == KEM_EDGE_KIND::INTERCONNECT) return e;
  return nullptr;
}

// ------------------------------------------------------------ copy, sort, dump

void KEM_INTERNAL::copy_into(const KEM_NETLIST& from, KEM_NETLIST& to)
{
  // Everything the target held is deleted, so pointers to its old nodes and edges die here, and
  // the target must not be the source itself.
  for (KEM_NODE* p : to.m_pages) delete[] p;
  for (KEM_EDGE* p : to.m_edge_pages) delete[] p;
  to.m_pages.assign(from.m_pages.size(), nullptr);
  for (size_t i = 0; i < from.m_pages.size(); ++i) {
    // Retired pages stay null in the copy. Ids keep their pages and slots, so edge links, levels
    // and the term map can be copied as they are.
    if (!from.m_pages[i]) continue;
    to.m_pages[i] = new KEM_NODE[KEM_NODE_PAGE_SIZE];
    for (uint32_t s = 0; s < KEM_NODE_PAGE_SIZE; ++s) {
      const KEM_NODE& a = from.m_pages[i][s];
      KEM_NODE& b = to.m_pages[i][s];
      b.m_id = a.m_id;
      b.m_flags = a.m_flags;
      b.m_atom_id = a.m_atom_id;
      b.m_first_in = a.m_first_in;
      b.m_first_out = a.m_first_out;
      b.m_check_fanins = a.m_check_fanins;
      b.m_term = a.m_term;
      b.m_netlist = a.is_free() ? nullptr : &to;
    }
  }
  to.m_node_count = from.m_node_count;
  to.m_edge_pages.assign(from.m_edge_pages.size(), nullptr);
  for (size_t i = 0; i < from.m_edge_pages.size(); ++i) {
    if (!from.m_edge_pages[i]) continue;
    to.m_edge_pages[i] = new KEM_EDGE[KEM_EDGE_PAGE_SIZE];
    for (uint32_t s = 0; s < KEM_EDGE_PAGE_SIZE; ++s) {
      const KEM_EDGE& a = from.m_edge_pages[i][s];
      KEM_EDGE& b = to.m_edge_pages[i][s];
      b.m_id = a.m_id;
      b.m_flags = a.m_flags;
      b.m_from = a.m_from;
      b.m_to = a.m_to;
      b.m_next_out = a.m_next_out;
      b.m_prev_out = a.m_prev_out;
      b.m_next_in = a.m_next_in;
      b.m_prev_in = a.m_prev_in;
      b.m_delays = a.m_delays;
      b.m_slack = a.m_slack;
      b.m_slack_ratio = a.m_slack_ratio;
      b.m_kind = a.m_kind;
      b.m_annotated = a.m_annotated;
      b.m_netlist = a.is_free() ? nullptr : &to;
    }
  }
  to.m_edge_count = from.m_edge_count;
  // Set directly, because change_corner would taint everything although the copied delays already
  // belong to this corner.
  to.m_corners->m_current = from.m_corners->m_current;
  to.m_corners->set_scales(from.m_corners->m_corners[0]->m_percent, from.m_corners->m_corners[1]->m_percent);

  const KEM_NETLIST_DATA& s = *from.m_data;
  KEM_NETLIST_DATA& d = *to.m_data;
  for (KEM_NODE* p : d.node_graveyard) delete[] p;
  for (KEM_EDGE* p : d.edge_graveyard) delete[] p;
  d.node_graveyard.clear();
  d.edge_graveyard.clear();
  d.constraints = s.constraints;
  d.model = s.model;
  // The taint manager is tied to its netlist, so the copy gets its own. The single pending edits
  // are not carried over; if there are any, the whole copy is tainted instead.
  d.taint = WIV_ATOM_NETLIST_TAINT_MANAGER(&to);
  if (s.taint.has_pending()) d.taint.taint_everything();
  d.page_live = s.page_live;
  d.edge_page_live = s.edge_page_live;
  d.live_nodes = s.live_nodes;
  d.live_edges = s.live_edges;
  d.term_to_node = s.term_to_node;
  d.atom_nodes = s.atom_nodes;
  d.names_dirty = true;
  d.name_index.clear();
  d.name_index_more.clear();
  d.level = s.level;
  d.arr = s.arr;
  d.req = s.req;
  d.domains = s.domains;
  d.domain_of_source = s.domain_of_source;
  d.domains_dirty = true;
  d.long_paths = s.long_paths;
  d.short_paths = s.short_paths;
  d.loop_edges = s.loop_edges;
  // The input and output delays the arrival and required times hold: a
  // change of the copy's constraints seeds the nodes they leave.
  d.input_at = s.input_at;
  d.output_at = s.output_at;
  d.node_delays_dirty = s.node_delays_dirty;
  d.need_full = s.need_full;
  d.rowclock_delay_version = s.rowclock_delay_version;
  d.need_relevel = s.need_relevel;
  d.arrival_seeds = s.arrival_seeds;
  d.required_seeds = s.required_seeds;
  d.source_checks = s.source_checks;
  d.added_edges = s.added_edges;
  d.stats = s.stats;
  d.maps_valid = false;
  d.maps_full = true;
}

std::unique_ptr<KEM_NETLIST> KEM_NETLIST::copy() const
{
  // Uses the constructor that builds nothing, since copy_into replaces the contents anyway and an
  // analysis here would be wasted.
  auto nl = std::unique_ptr<KEM_NETLIST>(new KEM_NETLIST(*m_design, m_data->constraints, m_data->model, NO_BUILD()));
  KEM_INTERNAL::copy_into(*this, *nl);
  return nl;
}

void KEM_INTERNAL::sort(KEM_NETLIST& nl)
{
  // Edits are applied before renumbering, so that dropped nodes are gone and new ones get their
  // place in the order.
  nl.update_structure();
  KEM_NETLIST_DATA& d = *nl.m_data;
  // The seeds are dropped below: the required times they wait for first.
  if (d.arrival_seeds.empty() && !d.need_full) sta_finish_required(nl);
  std::vector<KEM_NODE*> live;
  live.reserve(d.live_nodes);
  for (uint32_t id = 0; id < nl.m_node_count; ++id)
    if (KEM_NODE* n = nl.get_node(id)) live.push_back(n);
  // Nodes that compare equal keep their order by old id, so the outcome is repeatable.
  std::stable_sort(live.begin(), live.end(), kem_canonical_less);
  // Maps old ids to new ones; freed ids stay KEM_NONE. If the sorted order is 8, 3, 5, then 8
  // becomes 0, 3 becomes 1 and 5 becomes 2.
  std::vector<uint32_t> new_id(nl.m_node_count, KEM_NONE);
  for (size_t i = 0; i < live.size(); ++i) new_id[live[i]->m_id] = uint32_t(i);

  const uint32_t count = uint32_t(live.size());
  std::vector<KEM_NODE*> pages((count + KEM_NODE_PAGE_SIZE - 1) / KEM_NODE_PAGE_SIZE, nullptr);
  std::vector<uint16_t> page_live(pages.size(), 0);
  std::vector<uint32_t> level(count, 0);
  std::vector<STA_ARR_TAGS> arr(count);
  std::vector<STA_REQ_TAGS> req(count);
  for (size_t i = 0; i < live.size(); ++i) {
    const KEM_NODE* a = live[i];
    const uint32_t page = uint32_t(i) >> KEM_NODE_PAGE_BITS;
    if (!pages[page]) pages[page] = new KEM_NODE[KEM_NODE_PAGE_SIZE];
    KEM_NODE& b = pages[page][i & (KEM_NODE_PAGE_SIZE - 1)];
    b.m_id = uint32_t(i);
    b.m_flags = a->m_flags;
    b.m_atom_id = a->m_atom_id;
    // Edge ids do not change in a sort, so the list heads are still valid; only the node ids
    // inside the edges are rewritten below.
    b.m_first_in = a->m_first_in;
    b.m_first_out = a->m_first_out;
    b.m_check_fanins = a->m_check_fanins;
    b.m_term = a->m_term;
    b.m_netlist = &nl;
    ++page_live[page];
    level[i] = d.level[a->m_id];
    arr[i] = d.arr[a->m_id];
    req[i] = d.req[a->m_id];
  }
  for (uint32_t id = 0; id < nl.m_edge_count; ++id)
    if (KEM_EDGE* e = nl.get_edge(id)) {
      e->m_from = new_id[e->m_from];
      e->m_to = new_id[e->m_to];
    }
  for (auto& [term, id] : d.term_to_node) id = new_id[id];
  for (auto& [atom, ids] : d.atom_nodes)
    for (uint32_t& id : ids) id = new_id[id];
  boost::unordered_flat_map<uint32_t, uint32_t> sources;
  for (auto& dom : d.domains) {
    // A domain whose source was freed gets KEM_NONE, and the map rebuilt from these sources leaves
    // it out.
    if (dom.source != KEM_NONE) dom.source = dom.source < new_id.size() ? new_id[dom.source] : KEM_NONE;
    if (dom.source != KEM_NONE) sources[dom.source] = dom.id;
  }
  d.domain_of_source = std::move(sources);
  // Old pages keep their memory but read as free.
  for (KEM_NODE* p : nl.m_pages) {
    if (!p) continue;
    for (uint32_t s = 0; s < KEM_NODE_PAGE_SIZE; ++s) {
      // Code that still holds a pointer from before the sort finds a free node, not stale data; it
      // has to look the node up again.
      p[s].m_id = KEM_FREE_ID;
      p[s].m_term = nullptr;
    }
    d.node_graveyard.push_back(p);
  }
  nl.m_pages = std::move(pages);
  // The numbering is dense now, so the slot count equals the number of live nodes.
  nl.m_node_count = count;
  d.page_live = std::move(page_live);
  d.level = std::move(level);
  d.arr = std::move(arr);
  d.req = std::move(req);
  d.node_delays_dirty = true;
  d.names_dirty = true;
  // The node seeds are ids of the old numbering and would now name different nodes.
  d.arrival_seeds.clear();
  d.required_seeds.clear();
  d.source_checks.clear();
  d.added_edges.clear();
}

void KEM_NETLIST::sort() { KEM_INTERNAL::sort(*this); }

std::string KEM_NETLIST::dump_text()
{
  // Brings the analysis up to date first, so the text shows no stale levels or delays.
  update_timing();
  std::string out = fmt::format("timing netlist: {} nodes ({} slots, {} pages), {} edges ({} ids), corner {}\n",
                                m_data->live_nodes, m_node_count, m_pages.size(), m_data->live_edges, m_edge_count,
                                m_corners->get_current_corner()->get_name());
  for (uint32_t id = 0; id < m_node_count; ++id) {
    KEM_NODE* n = get_node(id);
    // Freed ids are skipped, so the printed numbers can have gaps. Node numbers follow the edit
    // history unless sort was called before.
    if (!n) continue;
    out += fmt::format("node {} {} atom={} flags=0x{:x} level={}\n", id, kem_term_name(n->m_term, n->m_atom_id),
                       n->m_atom_id, n->m_flags, m_data->level[id]);
  }
  for (uint32_t id = 0; id < m_edge_count; ++id) {
    KEM_EDGE* e = get_edge(id);
    if (!e) continue;
    auto dl = e->get_4_delays();
    out += fmt::format("edge {} {} {} -> {} delays {} {} {} {} flags=0x{:x}{}\n", id, kem_edge_kind_name(e->get_kind()),
                       e->get_from_node_id(), e->get_to_node_id(), dl[0], dl[1], dl[2], dl[3], e->get_flags(),
                       e->has_annotated_delay() ? " annotated" : "");
  }
  return out;
}

bool KEM_NETLIST::dump_netlist(const std::string& path, std::string* error)
{
  // The whole text is made before the file is touched, and the write is atomic, so a failure
  // leaves no half-written dump under this path.
  std::string text = dump_text();
  std::string e;
  if (!ztl_write_file_atomically(path, text, false, &e)) {
    if (error) *error = fmt::format("cannot write the timing netlist to {}: {}", path, e);
    return false;
  }
  return true;
}

// ------------------------------------------------------------ manager

KEM_MANAGER* KEM_MANAGER::get()
{
  // Never destroyed: a design still loaded at process exit drops its timing
  // netlist through the manager, possibly after the statics made later than
  // its own are gone.
  static auto* manager = new KEM_MANAGER;
  return manager;
}

KEM_NETLIST* KEM_MANAGER::create_kem_netlist(NLX_DESIGN& design, const TIMING_CONSTRAINTS& constraints,
                                            std::string* error)
{
  std::string e = timing_check_constraints(constraints);
  TIMING_DELAY_MODEL model;
  // The model is read only if the constraints passed, so the first error is the one reported. On
  // either error the netlist in memory stays as it was.
  if (e.empty()) model = TIMING_DELAY_MODEL::from_ini(&e);
  if (!e.empty()) {
    if (error) *error = e;
    return nullptr;
  }
  if (error) error->clear();
  // Drops the old netlist before building the new one; the assignment alone would keep both in
  // memory during the build.
  m_netlist.reset();
  m_netlist = std::make_unique<KEM_NETLIST>(design, constraints, model);
  return m_netlist.get();
}

// Takes ownership and destroys the netlist held before, along with its nodes and edges. The
// returned pointer is borrowed, and is null if null was passed in.
KEM_NETLIST* KEM_MANAGER::set_kem_netlist(std::unique_ptr<KEM_NETLIST> netlist)
{
  m_netlist = std::move(netlist);
  return m_netlist.get();
}

// Pointers returned earlier by create_kem_netlist or set_kem_netlist are dangling after this call.
void KEM_MANAGER::delete_kem_netlist_in_memory() { m_netlist.reset(); }
