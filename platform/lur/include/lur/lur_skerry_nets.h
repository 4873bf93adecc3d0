// Routing records <-> nets of the router (SKERRY_ROUTER), shared by the edit
// engine's route step and the compile flow's route stage.
//
// - Occupancy: elements that records of nets outside a call use are
//   obstacles, owned by LUR_SKERRY_OTHER.
// - Nets: one per driver of the sinks to route. Its tree is the driver's
//   records (element records from the driver's output element down), its
//   sinks the requested ones plus every sink it already reaches, so that the
//   paths of the others are kept. A net with a sink on the clock network
//   (lur_skerry_is_global_sink) may use it. The elements of the net's records are lent
//   to it (owned by its id) for the call; give_back() returns them.
// - Results are written back through the routing writers: new element
//   records under their parents, a sink record under each new sink's pin
//   element; branches the router let go that lead to no sink are erased.
// - A register on a wire splits a connection in two nets: the one into its
//   data input ends at the wire, the one from its output starts at the wire
//   without recording it again (lur_skerry_is_routing_register).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "lur/lur_types.h"
#include "skerry/skerry.h"

class DEV_DIE_INFO;
class NLX_ATOM_ITERM;
class NLX_ATOM_NODE;
class NLX_ATOM_OTERM;
class NLX_ATOM_TERM;
class NLX_RE_ROUTING;
class RGV_ROUTE_GRAPH;

// Owner of the elements used by nets that are not part of a call.
constexpr uint32_t LUR_SKERRY_OTHER = SKERRY_MAX_NET_ID;

// "<atom path>.<PORT>" (or "atom <id>.<PORT>" for an unnamed atom).
std::string lur_skerry_term_label(const NLX_ATOM_TERM* term);

// True when the element is part of the clock network (ordinary nets stay off it).
bool lur_skerry_is_clock_element(const RGV_ROUTE_GRAPH& graph, uint32_t node);

// True when the connection into the input runs over the clock network: the
// input is global, or it can be entered only from clock elements (a clock
// buffer's input). The net then may use the clock network.
bool lur_skerry_is_global_sink(const DEV_DIE_INFO* die, const NLX_ATOM_ITERM* sink);

// A pipeline register placed on a wire (mode 403 at a routing gid): the net
// into its data input ends at the wire, the net of its output starts there
// (SKERRY_NET::register_source; the output's source record holds the wire's
// fan-out as children). Its other inputs (the clock) have no element.
bool lur_skerry_is_routing_register(const NLX_ATOM_NODE* node);

// Makes every element that a record of `rt` uses owned by
// LUR_SKERRY_OTHER; answers how many elements that is.
size_t lur_skerry_mark_used_elements(const NLX_RE_ROUTING& rt, SKERRY_ROUTER& router);

// One driver's net of a call.
struct LUR_SKERRY_PLAN {
  NLX_ATOM_OTERM* driver = nullptr;
  int32_t root = -1;                                            // the driver's source record
  boost::unordered_flat_map<uint32_t, int32_t> record_of;       // element node -> its record in the tree
  std::vector<std::pair<NLX_ATOM_ITERM*, uint32_t>> new_sinks;  // requested sinks and their pin elements
  std::vector<uint32_t> claimed;                                // nodes lent to the net for the call
  SKERRY_NET net;
};

// A requested sink that takes no part in the call, with its implement
// status (LUR_IMPLEMENT_*) and the reason.
struct LUR_SKERRY_REFUSAL {
  NLX_ATOM_ITERM* sink = nullptr;
  uint8_t status = 0;
  std::string why;
};

// The router's budget for a connection from the edit engine's budgets of
// its segments (LUR_IMPLEMENT_ARGS::delay_budgets, driver first): the path
// must take at least the sum of the bounded minimums and at most the sum of
// the maximums (unbounded when any maximum is). INT_MAX on a side means that
// side is unbounded; a minimum above the maximum is lowered to it.
SKERRY_DELAY_BUDGET lur_skerry_path_budget(std::span<const LUR_DELAY_BUDGET> segments);
// The budget of the connection into `t`: when the path it belongs to (`t`
// itself, or the end point past the registers in the routing that `t`
// feeds one after the other) has one budget per segment (one more than its
// registers), the budget of the segment ending at `t`; otherwise, for an end
// point, lur_skerry_path_budget of its list. None when no budget applies.
std::optional<SKERRY_DELAY_BUDGET> lur_skerry_sink_budget(
    const boost::unordered_flat_map<NLX_ATOM_ITERM*, std::vector<LUR_DELAY_BUDGET>>& budgets, NLX_ATOM_ITERM* t);

// Per-sink weights of the router; an empty function (or no value) keeps
// the router's default.
struct LUR_SKERRY_WEIGHTS {
  std::function<std::optional<float>(NLX_ATOM_ITERM*)> criticality;
  std::function<std::optional<SKERRY_DELAY_BUDGET>(NLX_ATOM_ITERM*)> budget;
};

class LUR_SKERRY_NETS {
public:
  // The router must work on the die's route graph; its occupancy must hold
  // the elements in use (lur_skerry_mark_used_elements, or kept in step).
  LUR_SKERRY_NETS(NLX_RE_ROUTING& routing, const DEV_DIE_INFO* die, SKERRY_ROUTER& router);
  LUR_SKERRY_NETS(const LUR_SKERRY_NETS&) = delete;
  LUR_SKERRY_NETS& operator=(const LUR_SKERRY_NETS&) = delete;
  ~LUR_SKERRY_NETS();

  // Builds the nets of the sinks (grouped by driver, in order of first
  // appearance). Sinks that cannot take part are refused.
  void plan(std::span<NLX_ATOM_ITERM* const> sinks, const LUR_SKERRY_WEIGHTS& weights = {});

  // The nets with something to route, in plan order (copies of their nets).
  const std::vector<LUR_SKERRY_PLAN*>& active() const { return m_active; }
  std::vector<SKERRY_NET> nets() const;
  const std::vector<LUR_SKERRY_REFUSAL>& refusals() const { return m_refusals; }
  void refuse(NLX_ATOM_ITERM* sink, uint8_t status, std::string why);

  // Writes a successful result of routing nets() back into the records
  // under the change name; answers the sinks routed now (plan order).
  std::vector<NLX_ATOM_ITERM*> write_back(const SKERRY_RESULT& result, const std::string& change);

  // Returns the nodes lent to the nets to LUR_SKERRY_OTHER (done by the
  // destructor as well).
  void give_back();

private:
  NLX_RE_ROUTING& m_rt;
  const DEV_DIE_INFO* m_die;
  SKERRY_ROUTER& m_router;
  std::vector<LUR_SKERRY_PLAN> m_plans;
  std::vector<LUR_SKERRY_PLAN*> m_active;
  std::vector<LUR_SKERRY_REFUSAL> m_refusals;
  bool m_lent = false;
};
