// What changed in a design since a point in time: the atoms, routing records
// and locations every write since then touched, heard from the netlist and
// routing writers (the same events the edit engine journals), whether or not
// an edit engine exists. A check that passed over the whole design at that
// point need only look again at what the scope names; `unscoped()` says why
// a change cannot be narrowed that way (then everything must be looked at).
//
// Writes the libraries do not report (see docs/edit-engine.md, "Not
// journalled") are not heard either: whoever makes them drops the scope.
// A scope reads nothing of its design while it hears (designs report their
// own destruction), so it may outlive it; a term or atom leaving the design
// makes the scope unscoped (which records still name it only a walk tells).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "nlx/nlx_listener.h"
#include "nlx/nlx_routing.h"

class LUR;
class NLX_DESIGN;

// The routing check of lur_check_routing over the nets of `drivers` alone,
// for a design whose other nets passed it and are unchanged since: their own
// problems, and any routing element one of them stands on that another
// record of the design's routing holds too (the engine's element use tells).
// Nets that start at a register on a wire are answered as a problem (the
// net ending at the register may be outside the list): the whole check
// tells. Empty when they pass.
std::vector<std::string> lur_check_routing_of(LUR& engine, std::vector<NLX_ATOM_OTERM*> drivers);

// How many records of the engine's design's routing stand on the routing
// element `node` (its routing-graph node id; counts stop at 65535). Counted
// once on the first call, kept in step with every routing write after.
uint32_t lur_routing_element_use(LUR& engine, uint32_t node);

class LUR_CHANGE_SCOPE final : public NLX_CHANGE_LISTENER, public NLX_RE_ROUTING_LISTENER {
public:
  // Starts listening to the writes on `design` (its netlists and its routing;
  // writes to atoms of other designs, or of no netlist, are not heard).
  explicit LUR_CHANGE_SCOPE(const NLX_DESIGN& design);
  ~LUR_CHANGE_SCOPE() override;
  LUR_CHANGE_SCOPE(const LUR_CHANGE_SCOPE&) = delete;
  LUR_CHANGE_SCOPE& operator=(const LUR_CHANGE_SCOPE&) = delete;

  const NLX_DESIGN& design() const { return m_design; }
  // Forgets what was heard: the scope starts again from now.
  void restart();
  // Ids of the atoms whose fields, terms, parameters, connections (either
  // end) or membership changed, and of the atoms a changed routing port names.
  const boost::unordered_flat_set<NLX_ATOM_ID>& atoms() const { return m_atoms; }
  // Routing records written (and the parents they left or joined).
  const boost::unordered_flat_set<int32_t>& records() const { return m_records; }
  // Locations atoms left.
  const boost::unordered_flat_set<uint32_t>& locations_left() const { return m_locations; }
  // Entries of the routing's port table written or appended.
  const boost::unordered_flat_set<int32_t>& ports() const { return m_ports; }
  // Whether a root joined, left or moved in the chain of roots (or the
  // chain's ends changed).
  bool root_chain_written() const { return m_root_chain; }
  // Why the changes cannot be narrowed to these lists ("" when they can).
  const std::string& unscoped() const { return m_unscoped; }
  // Number of writes heard since the start.
  uint64_t writes() const { return m_writes; }

  // ---- netlist events
  void on_node_attached(NLX_ATOM_NETLIST*, NLX_ATOM_NODE* n, size_t, long) override;
  void on_node_detached(NLX_ATOM_NETLIST*, NLX_ATOM_NODE* n, size_t, long) override;
  void on_node_deleted(NLX_ATOM_NETLIST*, NLX_ATOM_NODE* n) override;
  void on_node_undeleted(NLX_ATOM_NETLIST*, NLX_ATOM_NODE* n) override;
  void on_connected(NLX_ATOM_ITERM* i, NLX_ATOM_OTERM* o, NLX_ATOM_ITERM*) override;
  void on_disconnected(NLX_ATOM_ITERM* i, NLX_ATOM_OTERM* o, NLX_ATOM_ITERM*) override;
  void on_term_attached(NLX_ATOM_TERM* t, size_t) override;
  void on_term_detached(NLX_ATOM_TERM* t, size_t) override;
  void on_node_field(NLX_ATOM_NODE* n, NLX_NODE_FIELD f, uint64_t old, uint64_t now) override;
  void on_term_field(NLX_ATOM_TERM* t, NLX_TERM_FIELD, uint64_t, uint64_t) override;
  void on_parameter(NLX_ATOM_NODE* n, const NLX_PARAM*, const NLX_PARAM*) override;
  void on_id_changed(NLX_ATOM_NODE* n, NLX_ATOM_ID old, NLX_ATOM_ID now) override;
  void on_box_port(NLX_ATOM_NODE* box, const std::string&, NLX_ATOM_ITERM*, NLX_ATOM_OTERM*, NLX_ATOM_ITERM*,
                   NLX_ATOM_OTERM*) override;

  // ---- routing events (of the design's routing only)
  void on_record_written(NLX_RE_ROUTING* rt, int32_t id, const NLX_RE_ROUTING_RECORD& old,
                         const NLX_RE_ROUTING_RECORD& now) override;
  void on_record_appended(NLX_RE_ROUTING* rt, int32_t id) override;
  void on_header_written(NLX_RE_ROUTING* rt, const NLX_RE_ROUTING_HEADER&, const NLX_RE_ROUTING_HEADER&) override;
  void on_port_appended(NLX_RE_ROUTING* rt, int32_t) override;
  void on_port_written(NLX_RE_ROUTING* rt, int32_t, const NLX_RE_ROUTING_PORT_INFO& old,
                       const NLX_RE_ROUTING_PORT_INFO& now) override;
  void on_split_written(NLX_RE_ROUTING* rt, int32_t id, bool, bool) override;
  void on_flags_written(NLX_RE_ROUTING* rt, int32_t id, uint8_t, uint8_t) override;
  void on_twin_overflow_written(NLX_RE_ROUTING* rt, int32_t id, std::optional<int32_t>,
                                std::optional<int32_t>) override;
  void on_dorlet_written(NLX_RE_ROUTING* rt, int32_t id, uint32_t, uint32_t) override;
  void on_source_map_written(NLX_RE_ROUTING* rt, const NLX_ATOM_OTERM* o, int32_t old, int32_t now) override;
  void on_sink_map_inserted(NLX_RE_ROUTING* rt, const NLX_ATOM_ITERM* i, size_t, int32_t id) override;
  void on_sink_map_erased(NLX_RE_ROUTING* rt, const NLX_ATOM_ITERM* i, size_t, int32_t id) override;

private:
  bool mine(const NLX_RE_ROUTING* rt);
  bool mine(const NLX_ATOM_NETLIST* nl) const;
  bool mine(const NLX_ATOM_NODE* n) const;
  // A write to `n` when it is an atom of the design; note() takes it as one.
  void node(const NLX_ATOM_NODE* n);
  void note(const NLX_ATOM_NODE* n);
  void record(int32_t r);
  // A node leaving the design, with its terms.
  void leaving(const NLX_ATOM_NODE* n);
  void term_left(const NLX_ATOM_TERM* t);

  const NLX_DESIGN& m_design;  // compared, never read while hearing
  const NLX_ATOM_NETLIST* m_top;
  const NLX_RE_ROUTING* m_routing;
  boost::unordered_flat_set<NLX_ATOM_ID> m_atoms;
  boost::unordered_flat_set<int32_t> m_records;
  boost::unordered_flat_set<uint32_t> m_locations;
  boost::unordered_flat_set<int32_t> m_ports;
  bool m_root_chain = false;
  std::string m_unscoped;
  uint64_t m_writes = 0;
};
