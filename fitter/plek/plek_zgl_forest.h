// The forest container of the library: trees of values in one node vector,
// addressed by integer ids.
//
// A node holds its value and five links (first child, last child, previous
// sibling, next sibling, parent; -1 for none). Roots are chained through their
// sibling links from `first_root` to `last_root`. A released node stays in the
// vector with previous sibling -2, its next-sibling link chaining the free
// list (last released first reused); `compact` renumbers the live nodes densely.
#pragma once

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "plek_utils.h"

namespace ZGL {

template <class ID, class T>
class FOREST {
public:
  static constexpr ID NONE = -1;
  static constexpr ID RELEASED = -2;

  struct NODE {
    T value{};
    ID first_child = NONE;
    ID last_child = NONE;
    ID prev_sibling = NONE;
    ID next_sibling = NONE;
    ID parent = NONE;
    bool operator==(const NODE&) const = default;
  };

  bool operator==(const FOREST&) const = default;

  // ---- raw data (the serialised form)
  std::vector<NODE>& nodes() { return m_nodes; }
  const std::vector<NODE>& nodes() const { return m_nodes; }
  ID first_root() const { return m_first_root; }
  ID last_root() const { return m_last_root; }
  ID free_head() const { return m_free_head; }
  ID free_count() const { return m_free_count; }
  void set_header(ID first_root, ID last_root, ID free_head, ID free_count)
  {
    m_first_root = first_root;
    m_last_root = last_root;
    m_free_head = free_head;
    m_free_count = free_count;
  }

  bool empty() const { return m_first_root == NONE; }
  size_t node_count() const { return m_nodes.size(); }
  size_t live_count() const { return m_nodes.size() - size_t(m_free_count); }
  bool is_live(ID n) const { return n >= 0 && size_t(n) < m_nodes.size() && m_nodes[size_t(n)].prev_sibling != RELEASED; }
  NODE& node(ID n) { return m_nodes[size_t(n)]; }
  const NODE& node(ID n) const { return m_nodes[size_t(n)]; }
  T& operator[](ID n) { return m_nodes[size_t(n)].value; }
  const T& operator[](ID n) const { return m_nodes[size_t(n)].value; }
  ID first_child(ID n) const { return node(n).first_child; }
  ID last_child(ID n) const { return node(n).last_child; }
  ID next_sibling(ID n) const { return node(n).next_sibling; }
  ID prev_sibling(ID n) const { return node(n).prev_sibling; }
  ID parent(ID n) const { return node(n).parent; }
  bool is_leaf(ID n) const { return node(n).first_child == NONE; }
  void reserve(size_t n) { m_nodes.reserve(n); }

  ID add_node(T value)
  {
    if (m_free_head == NONE) {
      const size_t count = m_nodes.size();
      if (count >= size_t(std::numeric_limits<ID>::max()))
        PLEK_INTERNAL_ERROR("new_id != std:: numeric_limits< ID >::max()");
      NODE n;
      n.value = std::move(value);
      m_nodes.push_back(std::move(n));
      return ID(count);
    }
    const ID id = m_free_head;
    NODE& n = node(id);
    m_free_head = n.next_sibling;
    n.prev_sibling = NONE;
    n.next_sibling = NONE;
    n.value = std::move(value);
    --m_free_count;
    return id;
  }

  ID add_root(T value)
  {
    const ID id = add_node(std::move(value));
    if (m_first_root == NONE)
      m_first_root = m_last_root = id;
    else
      link_after(m_last_root, id);
    return id;
  }

  ID add_last_child(ID parent, T value)
  {
    const ID id = add_node(std::move(value));
    append_child(parent, id);
    return id;
  }

  // Links the unlinked node `n` directly after `s`, under s's parent or in
  // the root list.
  void link_after(ID s, ID n)
  {
    const ID next = node(s).next_sibling;
    const ID p = node(s).parent;
    if (next != NONE)
      node(next).prev_sibling = n;
    else if (p == NONE)
      m_last_root = n;
    else
      node(p).last_child = n;
    node(s).next_sibling = n;
    node(n).prev_sibling = s;
    node(n).next_sibling = next;
    node(n).parent = p;
  }

  // Makes `n` with its subtree the last child of `p`; nothing when n is p or
  // already a child of p.
  void move_under(ID p, ID n)
  {
    if (n == p || node(n).parent == p) return;
    unlink(n);
    append_child(p, n);
  }

  // Releases `n` and every node below it.
  void remove_subtree(ID n)
  {
    while (node(n).first_child != NONE) remove_subtree(node(n).first_child);
    unlink(n);
    NODE& x = node(n);
    x.value = T{};
    x.prev_sibling = RELEASED;
    x.next_sibling = m_free_head;
    m_free_head = n;
    ++m_free_count;
  }

  // Renumbers the live nodes 0..n-1 in ascending old id; returns old -> new
  // (-1 for released nodes).
  std::vector<ID> compact()
  {
    std::vector<ID> mapping(m_nodes.size(), NONE);
    ID next = 0;
    for (size_t i = 0; i < m_nodes.size(); ++i)
      if (m_nodes[i].prev_sibling != RELEASED) mapping[i] = next++;
    remap(mapping);
    return mapping;
  }

  void remap(const std::vector<ID>& mapping)
  {
    if (mapping.size() != m_nodes.size()) PLEK_INTERNAL_ERROR("Mapping vector is not sized correctly");
    ID highest = NONE;
    std::vector<bool> taken(m_nodes.size(), false);
    for (size_t i = 0; i < m_nodes.size(); ++i) {
      const bool live = m_nodes[i].prev_sibling != RELEASED;
      const ID to = mapping[i];
      if (!live && to != NONE) PLEK_INTERNAL_ERROR("Cannot map invalid IDs");
      if (to != NONE && (to < 0 || size_t(to) >= m_nodes.size())) PLEK_INTERNAL_ERROR("Cannot map to an out-of-range ID");
      if (live && to == NONE) PLEK_INTERNAL_ERROR("Must map valid IDs");
      if (to != NONE) {
        if (taken[size_t(to)]) PLEK_INTERNAL_ERROR("Duplicate entries found in mapping vector");
        taken[size_t(to)] = true;
        if (to > highest) highest = to;
      }
    }
    auto map_id = [&](ID v) { return v < 0 ? v : mapping[size_t(v)]; };
    std::vector<NODE> moved(size_t(highest + 1));
    std::vector<bool> filled(moved.size(), false);
    for (size_t i = 0; i < m_nodes.size(); ++i) {
      if (mapping[i] == NONE) continue;
      NODE n = std::move(m_nodes[i]);
      n.first_child = map_id(n.first_child);
      n.last_child = map_id(n.last_child);
      n.prev_sibling = map_id(n.prev_sibling);
      n.next_sibling = map_id(n.next_sibling);
      n.parent = map_id(n.parent);
      moved[size_t(mapping[i])] = std::move(n);
      filled[size_t(mapping[i])] = true;
    }
    m_first_root = map_id(m_first_root);
    m_last_root = map_id(m_last_root);
    m_free_head = NONE;
    m_free_count = 0;
    m_nodes = std::move(moved);
    for (ID i = ID(m_nodes.size()) - 1; i >= 0; --i) {
      if (filled[size_t(i)]) continue;
      m_nodes[size_t(i)].prev_sibling = RELEASED;
      m_nodes[size_t(i)].next_sibling = m_free_head;
      m_free_head = i;
      ++m_free_count;
    }
  }

  // ---- walks
  ID leftmost_leaf(ID n) const
  {
    if (n == NONE) return NONE;
    while (node(n).first_child != NONE) n = node(n).first_child;
    return n;
  }
  // The post-order walk from the leftmost leaf of the first root.
  ID postorder_begin() const { return leftmost_leaf(m_first_root); }
  ID postorder_next(ID n) const
  {
    if (node(n).next_sibling != NONE) return leftmost_leaf(node(n).next_sibling);
    return node(n).parent;
  }
  ID leaf_begin() const { return postorder_begin(); }
  ID leaf_next(ID n) const
  {
    for (;;) {
      while (node(n).next_sibling == NONE) {
        n = node(n).parent;
        if (n == NONE) return NONE;
      }
      return leftmost_leaf(node(n).next_sibling);
    }
  }
  // Pre-order from the first root; `skip` steps past the node's subtree.
  ID preorder_begin() const { return m_first_root; }
  ID preorder_next(ID n, bool skip_subtree = false) const
  {
    if (!skip_subtree && node(n).first_child != NONE) return node(n).first_child;
    while (n != NONE && node(n).next_sibling == NONE) n = node(n).parent;
    return n == NONE ? NONE : node(n).next_sibling;
  }
  std::vector<ID> roots() const
  {
    std::vector<ID> out;
    for (ID r = m_first_root; r != NONE; r = node(r).next_sibling) out.push_back(r);
    return out;
  }
  std::vector<ID> children(ID n) const
  {
    std::vector<ID> out;
    for (ID c = node(n).first_child; c != NONE; c = node(c).next_sibling) out.push_back(c);
    return out;
  }
  // The leaves below `n` (n itself when it has no children), left to right.
  std::vector<ID> leaves_below(ID n) const
  {
    std::vector<ID> out;
    std::vector<ID> stack{n};
    while (!stack.empty()) {
      const ID x = stack.back();
      stack.pop_back();
      if (node(x).first_child == NONE) {
        out.push_back(x);
        continue;
      }
      for (ID c = node(x).last_child; c != NONE; c = node(c).prev_sibling) stack.push_back(c);
    }
    return out;
  }

private:
  void append_child(ID p, ID n)
  {
    if (node(p).last_child == NONE) {
      node(p).first_child = node(p).last_child = n;
      node(n).parent = p;
      node(n).prev_sibling = node(n).next_sibling = NONE;
    } else {
      link_after(node(p).last_child, n);
    }
  }
  void unlink(ID n)
  {
    const ID prev = node(n).prev_sibling;
    const ID next = node(n).next_sibling;
    const ID q = node(n).parent;
    if (prev != NONE)
      node(prev).next_sibling = next;
    else if (q == NONE)
      m_first_root = next;
    else
      node(q).first_child = next;
    if (next != NONE)
      node(next).prev_sibling = prev;
    else if (q == NONE)
      m_last_root = prev;
    else
      node(q).last_child = prev;
    node(n).prev_sibling = node(n).next_sibling = node(n).parent = NONE;
  }

  std::vector<NODE> m_nodes;
  ID m_first_root = NONE;
  ID m_last_root = NONE;
  ID m_free_head = NONE;
  ID m_free_count = 0;
};

}  // namespace ZGL
