// Walks of the netlist: atoms (NLX_ATOM_ITERATOR) and sinks of an output
// (NLX_ATOM_FANOUT_ITERATOR). Both expose their state as plain fields.
//
// Atom walk, for T = (a, B, c) where B's child netlist is (p, d, q) with
// boundary ports p, q:
//   mode 0 LOCAL   a, B, c
//   mode 1 FLATTEN a, d, c        (boxes replaced by their insides, inner ports skipped)
//   mode 2 NESTING a, p, d, q, B, c  (insides first, then the box)
//   mode 3 RAW     a, B, c        (skip-marked atoms included)
// A box without a child netlist, or with an empty one, is an ordinary atom.
// Top-level boundary ports are yielded in every mode. Skip-marked atoms are
// left out unless m_keep_marked (or mode 3); a marked box with a child is
// still entered (only the box itself is left out). With m_use_blackbox_list,
// a non-modifiable netlist is walked by its black-box list; in mode 1 a box
// whose child has atoms but an empty walked list is neither entered nor
// yielded (in mode 2 it is yielded).
//
// Sink walk of an output:
//   mode 0 LOCAL   the raw list minus excluded terms (boundary terms included)
//   mode 1 FLATTEN through hierarchy-equivalent outputs; a term that leads
//                  elsewhere is never returned itself
//   mode 2 NESTING like 1, and each boundary term after the terms reached
//                  through it (also when its inside has no sinks)
//   mode 3 RAW     the raw list, nothing filtered
#pragma once

#include <type_traits>
#include <utility>
#include <vector>

#include "msg/msg.h"
#include "nlx/nlx_netlist.h"

template <int IS_CONST = 0>
class NLX_ATOM_ITERATOR {
public:
  using NETLIST = std::conditional_t<IS_CONST != 0, const NLX_ATOM_NETLIST, NLX_ATOM_NETLIST>;
  using NODE_PTR = std::conditional_t<IS_CONST != 0, const NLX_ATOM_NODE*, NLX_ATOM_NODE*>;
  using value_type = NODE_PTR;
  using difference_type = std::ptrdiff_t;
  using reference = NODE_PTR;
  using pointer = void;
  using iterator_category = std::forward_iterator_tag;

  struct POSITION {
    NLX_ATOM_NODE* const* it = nullptr;  // position in a list of atom pointers
    NETLIST* netlist = nullptr;
  };

  POSITION m_current;
  std::vector<POSITION> m_stack;  // saved (position, netlist) pairs, innermost last
  NLX_TRAVERSE m_traverse = NLX_TRAVERSE_LOCAL;
  bool m_use_blackbox_list = false;
  bool m_keep_marked = false;

  NLX_ATOM_ITERATOR() = default;

  static NLX_ATOM_ITERATOR begin(NETLIST* nl, NLX_TRAVERSE t, bool use_bb = false, bool keep_marked = false)
  {
    NLX_ATOM_ITERATOR i = make(nl, t, use_bb, keep_marked);
    i.m_current.it = i.list_begin(nl);
    i.advance();
    return i;
  }
  static NLX_ATOM_ITERATOR end(NETLIST* nl, NLX_TRAVERSE t, bool use_bb = false, bool keep_marked = false)
  {
    NLX_ATOM_ITERATOR i = make(nl, t, use_bb, keep_marked);
    i.m_current.it = i.list_end(nl);
    return i;
  }

  NODE_PTR operator*() const { return *m_current.it; }
  // The step: past the current atom, then settled on the next one to yield.
  NLX_ATOM_ITERATOR& operator++()
  {
    ++m_current.it;
    advance();
    return *this;
  }
  NLX_ATOM_ITERATOR operator++(int)
  {
    NLX_ATOM_ITERATOR r = *this;
    ++*this;
    return r;
  }
  bool operator==(const NLX_ATOM_ITERATOR& o) const { return m_current.it == o.m_current.it; }
  bool at_end() const { return m_stack.empty() && m_current.it == list_end(m_current.netlist); }

  // From the current position (just moved, or a first position): settles on
  // the next atom the mode yields, or at the end of the walk.
  void advance()
  {
    descend();
    for (;;) {
      if (m_traverse == NLX_TRAVERSE_RAW) return;
      if (m_current.it == list_end(m_current.netlist) && m_stack.empty()) return;
      const NLX_ATOM_NODE* a = *m_current.it;
      bool skip = !m_keep_marked && a->is_skip_marked();
      if (!skip) {
        if (m_traverse != NLX_TRAVERSE_FLATTEN) return;
        if (a->is_box()) {
          const NLX_ATOM_NETLIST* child = a->get_child_netlist();
          if (!child || child->atom_count() == 0) return;
          skip = true;  // its inside stands in its place
        } else if (!(a->is_port() && !m_stack.empty())) {
          return;
        }
      }
      ++m_current.it;
      descend();
    }
  }

  // Called by advance only. At the end of a child list: climbs out one level
  // (onto the box whose child was walked). On a box whose child netlist has
  // atoms and a non-empty walked list: enters it, repeatedly. Nothing in the
  // local and raw modes.
  void descend()
  {
    if (m_traverse == NLX_TRAVERSE_LOCAL || m_traverse == NLX_TRAVERSE_RAW) return;
    if (m_current.it == list_end(m_current.netlist)) {
      if (m_stack.empty()) return;
      if (!(m_current.it == list_end(m_current.netlist)))
        MSG_INTERNAL_ERROR::report("m_current.it == get_atom_iterator_end(m_current.netlist)", "PLEK", "nlx_atom_netlist_sys", 855);
      m_current = m_stack.back();
      m_stack.pop_back();
      if (m_current.it == list_end(m_current.netlist))
        MSG_INTERNAL_ERROR::report("m_current.it != get_atom_iterator_end(m_current.netlist)", "PLEK", "nlx_atom_netlist_sys", 859);
      return;
    }
    for (;;) {
      const NLX_ATOM_NODE* a = *m_current.it;
      if (!a) MSG_INTERNAL_ERROR::report("atom", "PLEK", "nlx_atom_netlist_sys", 815);
      if (!a->is_box()) return;
      NETLIST* child = a->get_child_netlist();
      if (!child || child->atom_count() == 0 || list_begin(child) == list_end(child)) return;
      // A cycle of boxes would never end; no real netlist nests this deep.
      if (m_stack.size() > 4096) MSG_INTERNAL_ERROR::report("m_stack.size() <= 4096", "PLEK", "nlx_atom_netlist_sys", 0);
      m_stack.push_back(m_current);
      m_current = POSITION{list_begin(child), child};
    }
  }
  // The read-only form's name of descend.
  void settle() { descend(); }

  NLX_ATOM_NODE* const* list_begin(const NLX_ATOM_NETLIST* nl) const
  {
    return use_bb_list(nl) ? nl->begin_blackboxes() : nl->begin_raw_node_list();
  }
  NLX_ATOM_NODE* const* list_end(const NLX_ATOM_NETLIST* nl) const
  {
    return use_bb_list(nl) ? nl->end_blackboxes() : nl->end_raw_node_list();
  }

private:
  static NLX_ATOM_ITERATOR make(NETLIST* nl, NLX_TRAVERSE t, bool use_bb, bool keep_marked)
  {
    NLX_ATOM_ITERATOR i;
    i.m_current.netlist = nl;
    i.m_traverse = t;
    i.m_use_blackbox_list = use_bb;
    i.m_keep_marked = keep_marked;
    return i;
  }
  bool use_bb_list(const NLX_ATOM_NETLIST* nl) const { return m_use_blackbox_list && !nl->is_modifiable(); }
};

template <int IS_CONST>
class NLX_ATOM_RANGE {
public:
  NLX_ATOM_RANGE(NLX_ATOM_ITERATOR<IS_CONST> b, NLX_ATOM_ITERATOR<IS_CONST> e) : m_begin(std::move(b)), m_end(std::move(e)) {}
  NLX_ATOM_ITERATOR<IS_CONST> begin() const { return m_begin; }
  NLX_ATOM_ITERATOR<IS_CONST> end() const { return m_end; }

private:
  NLX_ATOM_ITERATOR<IS_CONST> m_begin, m_end;
};

inline NLX_ATOM_RANGE<0> NLX_ATOM_NETLIST::nodes(int traverse, bool use_bb, bool keep_marked)
{
  auto t = NLX_TRAVERSE(traverse);
  return {NLX_ATOM_ITERATOR<0>::begin(this, t, use_bb, keep_marked), NLX_ATOM_ITERATOR<0>::end(this, t, use_bb, keep_marked)};
}

inline NLX_ATOM_RANGE<1> NLX_ATOM_NETLIST::cnodes(int traverse, bool use_bb, bool keep_marked) const
{
  auto t = NLX_TRAVERSE(traverse);
  return {NLX_ATOM_ITERATOR<1>::begin(this, t, use_bb, keep_marked), NLX_ATOM_ITERATOR<1>::end(this, t, use_bb, keep_marked)};
}

template <int IS_CONST = 0>
class NLX_ATOM_FANOUT_ITERATOR {
public:
  using TERM_PTR = std::conditional_t<IS_CONST != 0, const NLX_ATOM_ITERM*, NLX_ATOM_ITERM*>;
  using value_type = TERM_PTR;
  using difference_type = std::ptrdiff_t;
  using reference = TERM_PTR;
  using pointer = void;
  using iterator_category = std::forward_iterator_tag;

  NLX_ATOM_ITERM* m_current = nullptr;  // position in m_oterm's raw fan-out list (null = its end)
  NLX_ATOM_OTERM* m_oterm = nullptr;
  std::vector<std::pair<NLX_ATOM_ITERM*, NLX_ATOM_OTERM*>> m_stack;  // (boundary term, its output)
  NLX_TRAVERSE m_traverse = NLX_TRAVERSE_LOCAL;
  bool m_include_excluded = false;

  NLX_ATOM_FANOUT_ITERATOR() = default;
  static NLX_ATOM_FANOUT_ITERATOR begin(const NLX_ATOM_OTERM* o, NLX_TRAVERSE t, bool include = false)
  {
    NLX_ATOM_FANOUT_ITERATOR i;
    i.m_oterm = const_cast<NLX_ATOM_OTERM*>(o);
    i.m_traverse = t;
    i.m_include_excluded = include;
    i.m_current = o ? o->get_first_fanout() : nullptr;
    i.settle();
    return i;
  }
  static NLX_ATOM_FANOUT_ITERATOR end(const NLX_ATOM_OTERM* o, NLX_TRAVERSE t, bool include = false)
  {
    NLX_ATOM_FANOUT_ITERATOR i;
    i.m_oterm = const_cast<NLX_ATOM_OTERM*>(o);
    i.m_traverse = t;
    i.m_include_excluded = include;
    return i;
  }

  TERM_PTR operator*() const { return m_current; }
  NLX_ATOM_FANOUT_ITERATOR& operator++()
  {
    advance();
    return *this;
  }
  bool operator==(const NLX_ATOM_FANOUT_ITERATOR& o) const { return m_current == o.m_current; }
  bool at_end() const { return m_current == nullptr; }

  void advance()
  {
    m_current = m_current->get_next_fanout(NLX_TRAVERSE_RAW);
    settle();
  }

  void settle()
  {
    for (;;) {
      if (!m_current) {
        if (m_stack.empty()) return;
        m_current = m_stack.back().first;
        m_oterm = m_stack.back().second;
        m_stack.pop_back();
        if (m_traverse == NLX_TRAVERSE_NESTING) return;  // the boundary term, after its inside
        m_current = m_current->get_next_fanout(NLX_TRAVERSE_RAW);
        continue;
      }
      if (m_traverse == NLX_TRAVERSE_RAW) return;
      if (m_current->is_excluded() && !m_include_excluded) {
        m_current = m_current->get_next_fanout(NLX_TRAVERSE_RAW);
        continue;
      }
      if (m_traverse == NLX_TRAVERSE_FLATTEN || m_traverse == NLX_TRAVERSE_NESTING) {
        if (NLX_ATOM_OTERM* eq = nlx_hier_get_equivalent_oterm(m_current)) {
          if (m_stack.size() > 4096) MSG_INTERNAL_ERROR::report("m_stack.size() <= 4096", "nlx_atom_oterm_sys", __FILE__, __LINE__);
          m_stack.emplace_back(m_current, m_oterm);
          m_oterm = eq;
          m_current = eq->get_first_fanout();
          continue;
        }
      }
      return;
    }
  }
};

template <int IS_CONST>
class NLX_FANOUT_RANGE {
public:
  NLX_FANOUT_RANGE(NLX_ATOM_FANOUT_ITERATOR<IS_CONST> b, NLX_ATOM_FANOUT_ITERATOR<IS_CONST> e) : m_begin(std::move(b)), m_end(std::move(e)) {}
  NLX_ATOM_FANOUT_ITERATOR<IS_CONST> begin() const { return m_begin; }
  NLX_ATOM_FANOUT_ITERATOR<IS_CONST> end() const { return m_end; }

private:
  NLX_ATOM_FANOUT_ITERATOR<IS_CONST> m_begin, m_end;
};

inline NLX_FANOUT_RANGE<0> NLX_ATOM_OTERM::fanout(int traverse, bool include) const
{
  auto t = NLX_TRAVERSE(traverse);
  return {NLX_ATOM_FANOUT_ITERATOR<0>::begin(this, t, include), NLX_ATOM_FANOUT_ITERATOR<0>::end(this, t, include)};
}

inline NLX_FANOUT_RANGE<1> NLX_ATOM_OTERM::cfanout(int traverse, bool include) const
{
  auto t = NLX_TRAVERSE(traverse);
  return {NLX_ATOM_FANOUT_ITERATOR<1>::begin(this, t, include), NLX_ATOM_FANOUT_ITERATOR<1>::end(this, t, include)};
}
