// Timing utilities (WIV_): the atom-netlist taint set that drives the
// incremental update, the change tracker that feeds it from the netlist and
// routing change hooks, the clock utility, and the accessories object.
//
// How edits reach the timing
// - Every change of the netlist, the placement and the routing passes one of
//   the nlx change hooks (NLX_CHANGE_LISTENER, NLX_RE_ROUTING_LISTENER). The
//   change tracker turns them into taints: a connection made or cut taints
//   its sink atom (whose connections in are derived again, which drops the
//   old driver's edge and adds the new one); a location, mode or term change
//   taints the atom; a routing record whose path to its root changed (its
//   element, its parent, whether it is in use, its die) and a sink term whose
//   sink records changed taint the connections that end below them, and only
//   those, so a new branch on a net of many sinks leaves the other sinks'
//   delays alone. A connection through a box or a boundary port of a child
//   netlist taints the atoms at its flattened ends (the atom inputs below
//   its sink, the atom output above its source). Boxes and boundary ports
//   added, removed or renumbered, box ports made, id changes and unreported
//   routing rewrites (NLX_RE_ROUTING::clear, compress, load_raw) taint
//   everything.
// - The process has one listener of each kind. WIV_CHANGE_TRACKER installs
//   itself and forwards every event to the listener that was installed before
//   it; an edit engine that owns the listener slot instead keeps a tracker that
//   is not installed and forwards the events to it.
// - A query of the timing netlist processes the taint set (KEM_NETLIST::
//   update_timing); afterwards the netlist reflects the atom netlist exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "nlx/nlx_listener.h"
#include "nlx/nlx_routing.h"
#include "timing/timing_fwd.h"
#include "ztl/ztl_containers.h"

struct STA_DOMAIN;

class WIV_ATOM_NETLIST_TAINT_MANAGER {
public:
  explicit WIV_ATOM_NETLIST_TAINT_MANAGER(KEM_NETLIST* netlist) : m_netlist(netlist) {}

  // ---- the reported view (what the library reads and clears)
  // True when no change is pending and nobody marked one since the last update.
  bool wiv_reflects_atom_netlist_exactly() const { return m_reflects; }
  // Atoms changed since the timing netlist last matched the atom netlist
  // (bit i = atom id i), until cleared.
  const ZTL_BOOL_VECTOR& get_set_of_tainted_atom_ids() const { return m_reported; }
  std::vector<NLX_ATOM_ID> get_tainted_atom_ids() const;
  // Clear the reported view only: pending changes stay pending, so the timing
  // netlist still catches up at the next query.
  void clear_tainted_atom_ids() { m_reported.clear(); }
  void indicate_wiv_reflects_atom_netlist_exactly()
  {
    m_reported.clear();
    m_reflects = true;
  }

  // ---- marking changes
  void taint_atom(NLX_ATOM_ID atom);
  // A routing record of the timed design whose path to its root changed:
  // the connections whose sink records hang below it (as the records stand
  // at the next update) are timed again. Nothing is reported for it.
  void taint_route_record(int32_t record);
  // The connections into an atom are timed again (its routing changed); the
  // atom is reported.
  void taint_connections_into(NLX_ATOM_ID atom);
  // Everything is derived again at the next update (hierarchy edits,
  // renumbered atoms, routing replaced wholesale, a corner change).
  void taint_everything();
  // Names changed: the name index and the clock-domain names are rebuilt.
  void note_names_changed() { m_names_changed = true; }
  // Told that the netlist was modified in ways the hooks do not report.
  void indicate_atom_netlist_modified() { taint_everything(); }
  // Atom ids at or above this bound are processed but not listed in the
  // reported bit set.
  static constexpr NLX_ATOM_ID REPORTED_ID_LIMIT = 1u << 26;

  // ---- the pending work (the timing netlist's side)
  bool has_pending() const
  {
    return m_everything || !m_pending.empty() || !m_route_records.empty() || !m_sinks.empty() || m_names_changed;
  }
  bool everything_pending() const { return m_everything; }
  bool names_changed() const { return m_names_changed; }
  // Hands over the pending atoms (ascending) and clears them.
  std::vector<NLX_ATOM_ID> take_pending(bool* everything, bool* names_changed);
  // Hands over the routing records and the atoms whose connections in are
  // to be timed again (each ascending) and clears them; call before
  // take_pending (which clears them too).
  void take_pending_connections(std::vector<int32_t>* route_records, std::vector<NLX_ATOM_ID>* sinks);
  // The update finished: the reported view is cleared.
  void mark_reflected();

  KEM_NETLIST* netlist() const { return m_netlist; }

private:
  KEM_NETLIST* m_netlist;
  boost::unordered_flat_set<NLX_ATOM_ID> m_pending;
  boost::unordered_flat_set<int32_t> m_route_records;
  boost::unordered_flat_set<NLX_ATOM_ID> m_sinks;
  ZTL_BOOL_VECTOR m_reported;
  bool m_everything = false;
  bool m_names_changed = false;
  bool m_reflects = true;
};

// Taint manager of the current timing netlist (null when there is none).
WIV_ATOM_NETLIST_TAINT_MANAGER* wiv_get_atom_netlist_taint_manager();

class WIV_CHANGE_TRACKER : public NLX_CHANGE_LISTENER, public NLX_RE_ROUTING_LISTENER {
public:
  // Events go to the taint manager of `kem` (null: of the current timing
  // netlist at the time of each event). With `install`, the tracker becomes
  // the process's netlist and routing listener and forwards every event to
  // the listeners installed before it; the destructor puts them back (when
  // the tracker is still the installed one).
  explicit WIV_CHANGE_TRACKER(KEM_NETLIST* kem = nullptr, bool install = true);
  ~WIV_CHANGE_TRACKER() override;
  WIV_CHANGE_TRACKER(const WIV_CHANGE_TRACKER&) = delete;
  WIV_CHANGE_TRACKER& operator=(const WIV_CHANGE_TRACKER&) = delete;

  // NLX_CHANGE_LISTENER
  void on_node_attached(NLX_ATOM_NETLIST*, NLX_ATOM_NODE*, size_t, long) override;
  void on_node_detached(NLX_ATOM_NETLIST*, NLX_ATOM_NODE*, size_t, long) override;
  void on_node_deleted(NLX_ATOM_NETLIST*, NLX_ATOM_NODE*) override;
  void on_node_undeleted(NLX_ATOM_NETLIST*, NLX_ATOM_NODE*) override;
  void on_connected(NLX_ATOM_ITERM*, NLX_ATOM_OTERM*, NLX_ATOM_ITERM*) override;
  void on_disconnected(NLX_ATOM_ITERM*, NLX_ATOM_OTERM*, NLX_ATOM_ITERM*) override;
  void on_term_attached(NLX_ATOM_TERM*, size_t) override;
  void on_term_detached(NLX_ATOM_TERM*, size_t) override;
  void on_node_field(NLX_ATOM_NODE*, NLX_NODE_FIELD, uint64_t, uint64_t) override;
  void on_term_field(NLX_ATOM_TERM*, NLX_TERM_FIELD, uint64_t, uint64_t) override;
  void on_parameter(NLX_ATOM_NODE*, const NLX_PARAM*, const NLX_PARAM*) override;
  void on_id_changed(NLX_ATOM_NODE*, NLX_ATOM_ID, NLX_ATOM_ID) override;
  void on_box_port(NLX_ATOM_NODE*, const std::string&, NLX_ATOM_ITERM*, NLX_ATOM_OTERM*, NLX_ATOM_ITERM*,
                   NLX_ATOM_OTERM*) override;

  // NLX_RE_ROUTING_LISTENER
  void on_record_written(NLX_RE_ROUTING*, int32_t, const NLX_RE_ROUTING_RECORD&, const NLX_RE_ROUTING_RECORD&) override;
  void on_record_appended(NLX_RE_ROUTING*, int32_t) override;
  void on_header_written(NLX_RE_ROUTING*, const NLX_RE_ROUTING_HEADER&, const NLX_RE_ROUTING_HEADER&) override;
  void on_port_appended(NLX_RE_ROUTING*, int32_t) override;
  void on_port_written(NLX_RE_ROUTING*, int32_t, const NLX_RE_ROUTING_PORT_INFO&, const NLX_RE_ROUTING_PORT_INFO&) override;
  void on_split_written(NLX_RE_ROUTING*, int32_t, bool, bool) override;
  void on_flags_written(NLX_RE_ROUTING*, int32_t, uint8_t, uint8_t) override;
  void on_twin_overflow_written(NLX_RE_ROUTING*, int32_t, std::optional<int32_t>, std::optional<int32_t>) override;
  void on_dorlet_written(NLX_RE_ROUTING*, int32_t, uint32_t, uint32_t) override;
  void on_source_map_written(NLX_RE_ROUTING*, const NLX_ATOM_OTERM*, int32_t, int32_t) override;
  void on_sink_map_inserted(NLX_RE_ROUTING*, const NLX_ATOM_ITERM*, size_t, int32_t) override;
  void on_sink_map_erased(NLX_RE_ROUTING*, const NLX_ATOM_ITERM*, size_t, int32_t) override;
  void on_edit_begin(NLX_RE_ROUTING*, const std::string&) override;
  void on_edit_end(NLX_RE_ROUTING*, const std::string&, int) override;

private:
  WIV_ATOM_NETLIST_TAINT_MANAGER* target() const;
  void taint_node(const NLX_ATOM_NODE* node);
  void taint_term(const NLX_ATOM_TERM* term);
  void taint_connection(const NLX_ATOM_ITERM* sink, const NLX_ATOM_OTERM* source);
  void taint_connections_of(const NLX_ATOM_TERM* term);
  void taint_tree_of(NLX_RE_ROUTING* routing, int32_t record);
  void taint_route_record(NLX_RE_ROUTING* routing, int32_t record);
  void taint_route_sink(NLX_RE_ROUTING* routing, const NLX_ATOM_ITERM* sink, int32_t record);
  // Whether the node belongs to the design the target times.
  bool is_timed_design(const WIV_ATOM_NETLIST_TAINT_MANAGER* t, const NLX_ATOM_NODE* node) const;
  bool is_timed_routing(const NLX_RE_ROUTING* routing) const;

  KEM_NETLIST* m_kem;
  bool m_installed;
  NLX_CHANGE_LISTENER* m_prev_netlist = nullptr;
  NLX_RE_ROUTING_LISTENER* m_prev_routing = nullptr;
};

// The clocks of the current timing netlist.
class WIV_CLOCK_UTIL {
public:
  explicit WIV_CLOCK_UTIL(KEM_NETLIST* kem) : m_kem(kem) {}
  // Ids of the live clock domains, ascending.
  std::vector<int32_t> get_clock_ids() const;
  // "" for an unknown id.
  std::string get_clock_name(int32_t id) const;
  // -1 for an unknown name.
  int32_t find_clock(const std::string& name) const;
  // Period and uncertainty used for the domain (0 for an unknown id).
  int32_t get_period(int32_t id) const;
  int32_t get_uncertainty(int32_t id) const;
  // The rising edge within the period (0 unless the clock is a phase-shifted
  // PLL output or generated from one), whether the clock is derived (a PLL
  // output whose period and offset follow the PLL's counters and reference
  // clock, or a clock generated by a clock pulse block, whose period, edge
  // and uncertainty are those of the clock at the block's input) and
  // whether it is the latter.
  int32_t get_offset(int32_t id) const;
  bool is_derived(int32_t id) const;
  bool is_generated(int32_t id) const;
  // The clock source followed by the clock pins the domain reaches.
  std::vector<KEM_NODE*> get_clock_nodes(int32_t id) const;

private:
  // The live clock domain of an id after a timing update; null for none.
  const STA_DOMAIN* domain(int32_t id) const;
  KEM_NETLIST* m_kem;
};
// Clock utility of the current timing netlist (null when there is none).
WIV_CLOCK_UTIL* wiv_get_clock_util();

// One clock domain of an fmax summary: the worst setup slack of the paths it
// captures and the frequency at which that path would just meet its
// relationship (1 / (period - slack)); no frequency (0) when the domain
// captures no timed path or the path is not shorter than zero.
struct WIV_FMAX_ROW {
  std::string clock;
  int32_t clock_id = -1;
  int32_t period_ps = 0;
  int32_t worst_slack_ps = 0;
  double fmax_mhz = 0.0;
};

// Report hooks and the edge-delay override of a timing netlist. Reports have
// no effect here beyond being recorded, but for the fmax summary, which
// fmax_summary() computes.
class WIV_ACCESSORIES {
public:
  explicit WIV_ACCESSORIES(KEM_NETLIST* kem) : m_kem(kem) {}
  KEM_NETLIST* get_kem_netlist() const { return m_kem; }
  void begin_report_timing(const void* facade);
  void end_report_timing();
  void report_fmax_summary(const std::string& label, bool flag);
  // The fmax of every clock domain of the timing netlist (timing brought up
  // to date first), by domain name.
  std::vector<WIV_FMAX_ROW> fmax_summary() const;
  void report_operation(const std::string& label, bool flag);
  void run_style_analysis(int params, int mode, bool flag);
  // Writes four delays onto an edge of the current timing netlist (see
  // KEM_EDGE::set_4_delays). False when the edge is null.
  bool override_edge_delays(KEM_EDGE* edge, int32_t max_rise, int32_t min_rise, int32_t max_fall, int32_t min_fall,
                            bool final_value);
  const std::vector<std::string>& recorded_calls() const { return m_calls; }
  void clear_recorded_calls() { m_calls.clear(); }

private:
  KEM_NETLIST* m_kem;
  std::vector<std::string> m_calls;
};
// Accessories of the current timing netlist (null when there is none).
WIV_ACCESSORIES* wiv_get_accessories();

namespace WIV_INCR {
// Every corner is available at all times here: recorded only.
void enable_timing_on_all_corners(KEM_NETLIST* kem, const void* facade, bool a, bool b);
}  // namespace WIV_INCR
