// Netlist collections handed to the Tcl command layer: the input ports of a
// node, the output ports of a node, and the nodes of an atom netlist filtered
// by an optional basic type and a wildcard pattern on their names. Tcl gets a
// collection handle and walks it through the layer (collection_foreach ...).
//
// The iterators never keep positions that an edit of the netlist could leave
// dangling: port collections find their node again by atom id at every step,
// and the node collection keeps list indexes, not list pointers. Collections
// made for the loaded design also remember which netlist object they walk
// (its serial number); once that netlist is no longer the loaded one they are
// empty, and a new request builds a new collection over the current netlist.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "ztl/ztl_regexp.h"

// The atom netlist of the loaded design's root partition; null without a design.
NLX_ATOM_NETLIST* get_loaded_atom_netlist();

namespace PLEK {

// Which netlist object a collection was made for. An unset guard always
// holds; a set one holds while that netlist object is the loaded design's.
struct NETLIST_GUARD {
  const NLX_ATOM_NETLIST* netlist = nullptr;
  uint64_t serial = 0;
  bool active = false;
  bool holds() const;
};
// The guard for a netlist: set when it is (inside) the loaded design's netlist.
NETLIST_GUARD guard_for(const NLX_ATOM_NETLIST* netlist);

// The valid input (IS_INPUT) or output ports of one node, in slot order; the
// element id is the port index.
template <bool IS_INPUT>
class PORT_RANGE {
public:
  explicit PORT_RANGE(const NLX_ATOM_NODE* node);
  void rewind();
  void next();
  bool at_end() const;
  bool has_elements() const;
  unsigned current_id() const;
  size_t count() const;

private:
  const NLX_ATOM_NODE* node() const;
  size_t first_valid(size_t from) const;
  const NLX_ATOM_NETLIST* m_netlist = nullptr;  // the node's netlist; null when it has none
  const NLX_ATOM_NODE* m_direct = nullptr;      // the node itself when it is in no netlist
  NLX_ATOM_ID m_atom_id = NLX_INVALID_ATOM_ID;
  size_t m_current = 0;  // slot index
};

// The node filter: an optional basic type and a wildcard pattern matched
// against the whole short hierarchical name (format 0, else format 2).
struct NODE_FILTER {
  std::optional<NLX_ATOM_BASIC_TYPE> type;
  std::string pattern;
  std::shared_ptr<const ZTL_REGEXP> regexp;  // compiled from the rewritten pattern
  bool passes(const NLX_ATOM_NODE* node) const;
};

// The nodes of the flattening walk of a netlist (boxes replaced by their
// insides, inner boundary ports and skip-marked atoms left out) that pass the
// filter; the element id is the atom id.
class NODE_RANGE {
public:
  NODE_RANGE(const NLX_ATOM_NETLIST* netlist, NODE_FILTER filter);
  void rewind();
  void next();
  bool at_end() const;
  bool has_elements() const;
  unsigned current_id() const;
  size_t count() const;

private:
  struct POSITION {
    const NLX_ATOM_NETLIST* netlist;
    size_t index;
  };
  const NLX_ATOM_NODE* at(const POSITION& p) const;
  void settle(POSITION& cur, std::vector<POSITION>& stack) const;
  const NLX_ATOM_NETLIST* m_netlist;
  NODE_FILTER m_filter;
  POSITION m_current;
  std::vector<POSITION> m_stack;  // enclosing positions, innermost last
};

// A collection over one of the ranges above, as the Tcl layer sees it.
template <class RANGE>
class COLLECTION_ITER : public OBIK_TCL_COLLECTION_ITER {
public:
  COLLECTION_ITER(RANGE range, NETLIST_GUARD guard)
      : m_range(std::move(range)), m_guard(guard), m_size(m_range.count())
  {
    m_range.rewind();
  }
  unsigned current_id() const override;
  void rewind() override
  {
    if (m_guard.holds()) m_range.rewind();
  }
  void next() override;
  bool is_done() const override { return !m_guard.holds() || m_range.at_end(); }
  bool has_elements() const override { return m_guard.holds() && m_range.has_elements(); }
  // The count taken when the collection was made; 0 once its netlist is gone.
  size_t size() const override { return m_guard.holds() ? m_size : 0; }

private:
  RANGE m_range;
  NETLIST_GUARD m_guard;
  size_t m_size;
};

using IPORT_COLLECTION_ITER = COLLECTION_ITER<PORT_RANGE<true>>;
using OPORT_COLLECTION_ITER = COLLECTION_ITER<PORT_RANGE<false>>;
using NODE_COLLECTION_ITER = COLLECTION_ITER<NODE_RANGE>;

// Handles of the node's input / output port collections; the same node asked
// again gets the same handle while its netlist stays loaded.
std::string create_iport_iterator(const NLX_ATOM_NODE& node);
std::string create_oport_iterator(const NLX_ATOM_NODE& node);
// A new filtered-node iterator, owned by the caller until handed to the layer.
std::unique_ptr<OBIK_TCL_COLLECTION_ITER> make_node_collection_iter(const NLX_ATOM_NETLIST& netlist,
                                                                    std::optional<NLX_ATOM_BASIC_TYPE> type,
                                                                    const std::string& pattern);

// Number of collections built by the three functions above (tests).
size_t collections_built();

}  // namespace PLEK

// The handle of the node collection cached under `key` (the caller makes the
// key determine the type and the pattern); built on the first request.
std::string get_cached_node_collection(const NLX_ATOM_NETLIST& netlist, std::optional<NLX_ATOM_BASIC_TYPE> type,
                                       const std::string& key, const std::string& pattern);

namespace PLEK {

// Names of the atom basic types as scripts write them (upper case):
// "COMB", "REGISTER", "IO", ... ; nothing for an unknown name.
std::optional<NLX_ATOM_BASIC_TYPE> basic_type_from_name(const std::string& upper_case_name);
// The name of a basic type; "UNKNOWN" for a number without one.
std::string basic_type_name(NLX_ATOM_BASIC_TYPE type);

// A node of the netlist or of any netlist nested in it, by atom id; null when none.
NLX_ATOM_NODE* find_atom_in_netlist_tree(const NLX_ATOM_NETLIST& netlist, NLX_ATOM_ID id);

}  // namespace PLEK
