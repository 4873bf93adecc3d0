/*
 * Lets Tcl collections walk the ports of an atom or the atoms of a whole netlist tree. Ranges hold
 * the position and find the next valid element, and COLLECTION_ITER wraps a range and refuses to
 * read or advance past the end. A guard ties a collection to the loaded netlist by pointer and
 * serial number. Handles are cached for the whole process, and an entry is reused only while the
 * serial it was stored with still matches. A range must be rewound before its first element is
 * read.
 */
#include "plek_iterators.h"

#include <unordered_map>

#include "arx/arx_names.h"
#include "gen/gen.h"
#include "nlx/naf_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"

// Null means that no root partition is loaded or that it has no netlist. The name of the root
// partition plays no part here.
NLX_ATOM_NETLIST* get_loaded_atom_netlist()
{
  ZHD_ROOT& root = ZHD_ROOT::get();
  if (!root.has_root_partition()) return nullptr;
  return root.get_root_partition()->get_netlist();
}

namespace PLEK {

namespace {

// A broken invariant of the iterators: the Tcl layer asks is_done first.
[[noreturn]] void iterator_error(const char* condition)
{
  // The function does not return, so callers can use a pointer right after the null test that
  // leads here.
  MSG_INTERNAL_ERROR::report(condition, PLEK_TAG, "plek_iterators", __LINE__);
}

// Climbs from a child netlist through the box that contains it until no parent netlist is left.
// Null in gives null out.
const NLX_ATOM_NETLIST* top_of(const NLX_ATOM_NETLIST* netlist)
{
  // Boxes nest finitely; the bound only protects against a corrupt chain.
  for (int depth = 0; netlist && depth < 4096; ++depth) {
    NLX_ATOM_NODE* box = netlist->get_parent_blackbox();
    if (!box || !box->get_parent_netlist()) return netlist;
    netlist = box->get_parent_netlist();
  }
  return netlist;
}

// Counts collections actually built. A cache hit leaves it unchanged, so collections_built shows
// whether the caches work.
size_t s_built = 0;

struct CACHED_HANDLE {
  std::string handle;
  uint64_t serial = 0;  // of the top netlist the collection walks
};

// Process-wide caches: port handles per atom id, node handles per key.
struct COLLECTION_CACHES {
  std::unordered_map<uint32_t, CACHED_HANDLE> iports;
  std::unordered_map<uint32_t, CACHED_HANDLE> oports;
  std::unordered_map<std::string, CACHED_HANDLE> nodes;
};

COLLECTION_CACHES& caches()
{
  static COLLECTION_CACHES* c = new COLLECTION_CACHES();  // lives until the process ends
  return *c;
}

template <class ITER, class RANGE>
std::string port_handle(const NLX_ATOM_NODE& node, std::unordered_map<uint32_t, CACHED_HANDLE>& cache)
{
  const NLX_ATOM_NETLIST* top = top_of(node.get_parent_netlist());
  const uint64_t serial = top ? top->get_serial() : 0;
  auto it = cache.find(node.get_id());
  // A stored handle counts only if the top netlist still has the same serial. Otherwise a new
  // collection is built and overwrites the entry below.
  if (it != cache.end() && it->second.serial == serial) return it->second.handle;
  ++s_built;
  std::string handle = obik_create_collection(new ITER(RANGE(&node), guard_for(node.get_parent_netlist())), true);
  cache[node.get_id()] = CACHED_HANDLE{handle, serial};
  return handle;
}

}  // namespace

// ------------------------------------------------------------------ guard

bool NETLIST_GUARD::holds() const
{
  // An inactive guard has nothing to compare and always holds.
  if (!active) return true;
  const NLX_ATOM_NETLIST* loaded = get_loaded_atom_netlist();
  // Compare the pointer first: only the loaded netlist is dereferenced.
  return loaded && loaded == netlist && loaded->get_serial() == serial;
}

// Only netlists under the loaded root are guarded, and the guard records their top. For another
// netlist the result is a default guard without a netlist.
NETLIST_GUARD guard_for(const NLX_ATOM_NETLIST* netlist)
{
  const NLX_ATOM_NETLIST* top = top_of(netlist);
  if (!top || top != get_loaded_atom_netlist()) return {};
  return NETLIST_GUARD{top, top->get_serial(), true};
}

// ------------------------------------------------------------------ ports

template <bool IS_INPUT>
PORT_RANGE<IS_INPUT>::PORT_RANGE(const NLX_ATOM_NODE* node)
{
  m_netlist = node->get_parent_netlist();
  m_atom_id = node->get_id();
  // The node pointer is kept only for an atom without a parent netlist. Otherwise the range stores
  // netlist and id and looks the atom up on each use, so a lookup that finds nothing simply ends
  // the range.
  if (!m_netlist) m_direct = node;
}

template <bool IS_INPUT>
const NLX_ATOM_NODE* PORT_RANGE<IS_INPUT>::node() const
{
  return m_netlist ? m_netlist->get_atom_by_id(m_atom_id) : m_direct;
}

template <bool IS_INPUT>
size_t PORT_RANGE<IS_INPUT>::first_valid(size_t from) const
{
  const NLX_ATOM_NODE* n = node();
  if (!n) return 0;
  const size_t slots = IS_INPUT ? n->get_input_count() : n->get_output_count();
  // Empty slots are passed over. With terms in slots 0 and 2 of three, the walk goes 0, 2, 3, and
  // 3 equals the slot count, which at_end reads as finished.
  while (from < slots) {
    const NLX_ATOM_TERM* t =
        IS_INPUT ? static_cast<const NLX_ATOM_TERM*>(n->get_input_term(from)) : n->get_output_term(from);
    if (t) return from;
    ++from;
  }
  return slots;
}

template <bool IS_INPUT>
void PORT_RANGE<IS_INPUT>::rewind()
{
  m_current = first_valid(0);
}

template <bool IS_INPUT>
void PORT_RANGE<IS_INPUT>::next()
{
  m_current = first_valid(m_current + 1);
}

template <bool IS_INPUT>
bool PORT_RANGE<IS_INPUT>::at_end() const
{
  const NLX_ATOM_NODE* n = node();
  if (!n) return true;
  return m_current >= (IS_INPUT ? n->get_input_count() : n->get_output_count());
}

template <bool IS_INPUT>
bool PORT_RANGE<IS_INPUT>::has_elements() const
{
  const NLX_ATOM_NODE* n = node();
  return n && first_valid(0) < (IS_INPUT ? n->get_input_count() : n->get_output_count());
}

// Returns the port index of the term, which is not necessarily its slot number. An empty slot or a
// missing atom is an internal error.
template <bool IS_INPUT>
unsigned PORT_RANGE<IS_INPUT>::current_id() const
{
  const NLX_ATOM_NODE* n = node();
  const NLX_ATOM_TERM* t = nullptr;
  if (n) t = IS_INPUT ? static_cast<const NLX_ATOM_TERM*>(n->get_input_term(m_current)) : n->get_output_term(m_current);
  if (!t) iterator_error("!is_done()");
  return t->get_port_index();
}

template <bool IS_INPUT>
size_t PORT_RANGE<IS_INPUT>::count() const
{
  const NLX_ATOM_NODE* n = node();
  if (!n) return 0;
  return IS_INPUT ? n->iterms().size() : n->oterms().size();
}

// The member templates are defined in a source file, so both variants must be instantiated here
// for other units to link.
template class PORT_RANGE<true>;
template class PORT_RANGE<false>;

// ------------------------------------------------------------------ nodes

bool NODE_FILTER::passes(const NLX_ATOM_NODE* node) const
{
  // The type is compared first, as it is cheap. A node then passes if either of two forms of its
  // name matches exactly. A node without an instance name is matched as an empty string.
  if (type && node->get_basic_type() != *type) return false;
  if (pattern.empty()) return true;
  const ARX_INSTANCE_NAME* name = node->get_instance_name();
  const std::string f0 = name ? name->get_short_hpath(0) : std::string();
  if (regexp->exact_match_exists(f0)) return true;
  const std::string f2 = name ? name->get_short_hpath(2) : std::string();
  return regexp->exact_match_exists(f2);
}

// The start position is stored raw and may rest on a node that the filter rejects. rewind moves it
// to the first one that passes.
NODE_RANGE::NODE_RANGE(const NLX_ATOM_NETLIST* netlist, NODE_FILTER filter)
    : m_netlist(netlist), m_filter(std::move(filter)), m_current{netlist, 0}
{
}

const NLX_ATOM_NODE* NODE_RANGE::at(const POSITION& p) const
{
  const auto& list = p.netlist->raw_nodes();
  return p.index < list.size() ? list[p.index] : nullptr;
}

// From `cur`: descends into boxes with a non-empty inside, climbs out of
// finished child lists, skips skip-marked atoms and inner boundary ports, and
// stops on the first node that passes the filter or at the end.
void NODE_RANGE::settle(POSITION& cur, std::vector<POSITION>& stack) const
{
  for (;;) {
    const NLX_ATOM_NODE* n = at(cur);
    if (!n) {
      if (stack.empty()) return;
      // The stack holds the position of the box itself, so the index must move on after the climb
      // or the box would be entered again. A list a, box(b, c), d is visited as a, b, c, d.
      cur = stack.back();
      stack.pop_back();
      ++cur.index;
      continue;
    }
    // A box with atoms is entered even when it carries the skip mark: only
    // the box itself is left out (as NLX_ATOM_ITERATOR walks).
    if (n->is_box()) {
      const NLX_ATOM_NETLIST* child = n->get_child_netlist();
      if (child && !child->raw_nodes().empty()) {
        // Stops a runaway descent, which a box chain that contains itself would cause.
        if (stack.size() >= 4096) iterator_error("m_stack.size() < 4096");
        stack.push_back(cur);
        cur = POSITION{child, 0};
        continue;
      }
    }
    if (n->is_skip_marked()) {
      ++cur.index;
      continue;
    }
    // A non-empty stack means the walk is inside a box. Ports there are only the boundary of the
    // box, while ports of the starting netlist are kept.
    if (n->is_port() && !stack.empty()) {
      ++cur.index;
      continue;
    }
    if (m_filter.passes(n)) return;
    ++cur.index;
  }
}

void NODE_RANGE::rewind()
{
  m_stack.clear();
  m_current = POSITION{m_netlist, 0};
  settle(m_current, m_stack);
}

void NODE_RANGE::next()
{
  ++m_current.index;
  settle(m_current, m_stack);
}

bool NODE_RANGE::at_end() const { return m_stack.empty() && !at(m_current); }

// Walks with its own position and stack, so a question in the middle of an iteration does not
// disturb it.
bool NODE_RANGE::has_elements() const
{
  POSITION cur{m_netlist, 0};
  std::vector<POSITION> stack;
  settle(cur, stack);
  return !(stack.empty() && !at(cur));
}

unsigned NODE_RANGE::current_id() const
{
  const NLX_ATOM_NODE* n = at(m_current);
  if (!n) iterator_error("!is_done()");
  return n->get_id();
}

// Walks the whole tree again on each call, with a local position. The loop condition is the at_end
// test applied to that position.
size_t NODE_RANGE::count() const
{
  POSITION cur{m_netlist, 0};
  std::vector<POSITION> stack;
  size_t count = 0;
  for (settle(cur, stack); !(stack.empty() && !at(cur)); ++cur.index, settle(cur, stack)) ++count;
  return count;
}

// ------------------------------------------------------------------ collections

template <class RANGE>
unsigned COLLECTION_ITER<RANGE>::current_id() const
{
  // Stepping or reading at the end is an internal error, so callers must ask is_done first.
  if (is_done()) iterator_error("!is_done()");
  return m_range.current_id();
}

template <class RANGE>
void COLLECTION_ITER<RANGE>::next()
{
  if (is_done()) iterator_error("!is_done()");
  m_range.next();
}

template class COLLECTION_ITER<PORT_RANGE<true>>;
template class COLLECTION_ITER<PORT_RANGE<false>>;
template class COLLECTION_ITER<NODE_RANGE>;

std::string create_iport_iterator(const NLX_ATOM_NODE& node)
{
  return port_handle<IPORT_COLLECTION_ITER, PORT_RANGE<true>>(node, caches().iports);
}

std::string create_oport_iterator(const NLX_ATOM_NODE& node)
{
  return port_handle<OPORT_COLLECTION_ITER, PORT_RANGE<false>>(node, caches().oports);
}

std::unique_ptr<OBIK_TCL_COLLECTION_ITER> make_node_collection_iter(const NLX_ATOM_NETLIST& netlist,
                                                                    std::optional<NLX_ATOM_BASIC_TYPE> type,
                                                                    const std::string& pattern)
{
  // The conversion changes its argument in place, so it works on a copy. The filter keeps the
  // original pattern for its test for emptiness, and copies of the filter share one compiled
  // expression.
  std::string rewritten = pattern;
  gen_wildcard_to_reg_expr(rewritten, false);
  NODE_FILTER filter{type, pattern, std::make_shared<const ZTL_REGEXP>(rewritten, false)};
  ++s_built;
  return std::make_unique<NODE_COLLECTION_ITER>(NODE_RANGE(&netlist, std::move(filter)), guard_for(&netlist));
}

size_t collections_built() { return s_built; }

}  // namespace PLEK

// The key alone selects the entry, and type and pattern are not compared on a hit. A caller must
// therefore use different keys for different filters. A changed serial leads to a new collection
// under the same key.
std::string get_cached_node_collection(const NLX_ATOM_NETLIST& netlist, std::optional<NLX_ATOM_BASIC_TYPE> type,
                                       const std::string& key, const std::string& pattern)
{
  auto& cache = PLEK::caches().nodes;
  const uint64_t serial = netlist.get_serial();
  auto it = cache.find(key);
  if (it != cache.end() && it->second.serial == serial) return it->second.handle;
  // The release passes the iterator on as a raw pointer, so this function no longer owns it.
  std::string handle = obik_create_collection(PLEK::make_node_collection_iter(netlist, type, pattern).release(), true);
  cache[key] = PLEK::CACHED_HANDLE{handle, serial};
  return handle;
}

namespace PLEK {

std::optional<NLX_ATOM_BASIC_TYPE> basic_type_from_name(const std::string& upper_case_name)
{
  NAF_TRANSLATOR names;
  // The existence test comes first so that an unknown name gives an empty result and is never
  // passed to the lookup.
  if (!names.exists_atom_basic_type_by_string(upper_case_name)) return std::nullopt;
  return names.get_atom_basic_type_by_string(upper_case_name);
}

std::string basic_type_name(NLX_ATOM_BASIC_TYPE type) { return NAF_TRANSLATOR().get_debug_string_name(type); }

// Searches the given netlist first and then the netlists it owns, at any depth, and returns the
// first match or null. The list is used as a stack, so the last child is tried before its
// siblings.
NLX_ATOM_NODE* find_atom_in_netlist_tree(const NLX_ATOM_NETLIST& netlist, NLX_ATOM_ID id)
{
  std::vector<const NLX_ATOM_NETLIST*> todo{&netlist};
  while (!todo.empty()) {
    const NLX_ATOM_NETLIST* nl = todo.back();
    todo.pop_back();
    if (NLX_ATOM_NODE* node = nl->get_atom_by_id(id)) return node;
    for (const auto& child : nl->owned_children()) todo.push_back(child.get());
  }
  return nullptr;
}

}  // namespace PLEK
