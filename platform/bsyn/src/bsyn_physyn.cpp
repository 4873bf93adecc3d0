// Physical synthesis on critical paths: rerouting, LUT pin rewiring, re-placement
// and driver duplication.
#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "bsyn_internal.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_types.h"
#include "timing/kem.h"
#include "timing/sta.h"

namespace {

using namespace bsyn;

bool better(const BSYN_TIMING& now, const BSYN_TIMING& was)
{
  if (now.setup_wns == BSYN_TIMING::none) return false;
  const bool setup = now.setup_wns > was.setup_wns || (now.setup_wns == was.setup_wns && now.setup_tns > was.setup_tns);
  const bool hold = was.hold_wns == BSYN_TIMING::none || (now.hold_wns != BSYN_TIMING::none &&
                                                          now.hold_wns >= std::min(was.hold_wns, 0));
  return setup && hold;
}

// The placed atoms on the paths within the range of the worst setup slack,
// worst first.
std::vector<NLX_ATOM_NODE*> critical_atoms(KEM_NETLIST& kem, const BSYN_PHYSYN_CONFIG& config)
{
  std::vector<NLX_ATOM_NODE*> out;
  std::set<const NLX_ATOM_NODE*> seen;
  for (const auto& [node, slack] : sta_get_crit_range_nodes(&kem, nullptr, config.critical_range_ps)) {
    NLX_ATOM_NODE* atom = node ? node->get_atom() : nullptr;
    if (!atom || atom->is_port() || atom->is_box() || !atom->is_placed() || !changeable(atom)) continue;
    if (config.only && !config.only(atom)) continue;
    if (!seen.insert(atom).second) continue;
    out.push_back(atom);
    if (int(out.size()) >= config.max_nodes) break;
  }
  return out;
}

struct POINT_SUM {
  double x = 0, y = 0, weight = 0;
  void add(std::optional<std::pair<int, int>> tile, double w)
  {
    if (!tile) return;
    x += tile->first * w;
    y += tile->second * w;
    weight += w;
  }
  std::optional<std::pair<int, int>> centre() const
  {
    if (weight <= 0) return std::nullopt;
    return std::make_pair(int(std::lround(x / weight)), int(std::lround(y / weight)));
  }
};

bool is_critical(KEM_NETLIST& kem, const NLX_ATOM_TERM* term, int32_t wns, int32_t range)
{
  const int32_t slack = sta_get_term_setup_slack(kem, term);
  return sta_is_valid_slack(slack) && int64_t(slack) <= int64_t(wns) + range;
}

// Places `node` (placed or not) at sites around the points in turn, keeping
// the first site whose implemented timing is better than `was`; restores
// `start` after every refused site. True when a site was kept.
bool try_sites(LUR& lur, KEM_NETLIST& kem, NLX_ATOM_NODE* node, const std::vector<std::pair<int, int>>& points,
               int radius, std::optional<std::pair<int, int>> skip, const BSYN_TIMING& was, BSYN_RESULT& r)
{
  const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
  // The node's connections are the ones that matter: the router weighs
  // their delay above its wire cost.
  LUR_IMPLEMENT_ARGS args;
  for (NLX_ATOM_ITERM* in : node->iterms()) args.criticalities[in] = 0.99f;
  for (NLX_ATOM_OTERM* out : node->oterms())
    for (NLX_ATOM_ITERM* sink : out->fanout(NLX_TRAVERSE_FLATTEN)) args.criticalities[sink] = 0.99f;
  std::set<uint32_t> tried;
  for (const auto& point : points)
    for (uint32_t gid : locations_near(lur, node, point, radius, 2, skip)) {
      if (!tried.insert(gid).second) continue;
      if (lur.set_location(node, gid) && implement(lur, r.trials, args)) {
        const BSYN_TIMING now = bsyn_measure(kem);
        debug("physical synthesis: {} at {}: setup {} / {} -> {} / {}, hold {} -> {}", node->get_string_hpath(), gid,
              was.setup_wns, was.setup_tns, now.setup_wns, now.setup_tns, was.hold_wns, now.hold_wns);
        if (better(now, was)) return true;
      }
      lur.restore_checkpoint(start);
    }
  return false;
}

// The tiles a LUT on a critical path is tried at: those of its critical
// drivers and sinks (where the connection becomes local to a LAB), then
// steps of one tile from its own tile towards the centre of them.
std::vector<std::pair<int, int>> target_tiles(LUR& lur, KEM_NETLIST& kem, const BSYN_PHYSYN_CONFIG& config,
                                              NLX_ATOM_NODE* lut, int32_t wns, std::pair<int, int> here)
{
  std::vector<std::pair<int, int>> tiles;
  POINT_SUM sum;
  auto add = [&](const NLX_ATOM_TERM* term, const NLX_ATOM_NODE* other) {
    if (!is_critical(kem, term, wns, config.critical_range_ps)) return;
    const auto tile = node_tile(lur, other);
    if (!tile || *tile == here) return;
    sum.add(tile, 1);
    if (std::find(tiles.begin(), tiles.end(), *tile) == tiles.end()) tiles.push_back(*tile);
  };
  for (NLX_ATOM_ITERM* in : lut->iterms())
    if (NLX_ATOM_OTERM* driver = in->get_source(NLX_TRAVERSE_FLATTEN)) add(in, driver->get_my_node());
  for (NLX_ATOM_OTERM* out : lut->oterms())
    for (NLX_ATOM_ITERM* sink : out->fanout(NLX_TRAVERSE_FLATTEN)) add(sink, sink->get_my_node());
  if (const auto centre = sum.centre()) {
    const int dx = centre->first - here.first, dy = centre->second - here.second;
    const int steps = std::max(std::abs(dx), std::abs(dy));
    for (int k = 1; k <= std::min(steps, config.max_steps); ++k) {
      const std::pair<int, int> step{here.first + int(std::lround(double(dx) * k / steps)),
                                     here.second + int(std::lround(double(dy) * k / steps))};
      if (std::find(tiles.begin(), tiles.end(), step) == tiles.end()) tiles.push_back(step);
    }
  }
  return tiles;
}

// Moves the LUT next to the nodes of its critical connections.
bool replace_lut(LUR& lur, KEM_NETLIST& kem, const BSYN_PHYSYN_CONFIG& config, NLX_ATOM_NODE* lut, BSYN_RESULT& r)
{
  const BSYN_TIMING was = bsyn_measure(kem);
  const auto here = node_tile(lur, lut);
  if (!here) return false;
  // Moving a LUT reroutes its whole output net: a wide one gets a copy for
  // its critical inputs instead.
  size_t fanout = 0;
  for (NLX_ATOM_OTERM* out : lut->oterms())
    for ([[maybe_unused]] NLX_ATOM_ITERM* sink : out->fanout(NLX_TRAVERSE_FLATTEN)) ++fanout;
  if (fanout > size_t(config.max_move_fanout)) return false;
  const std::vector<std::pair<int, int>> tiles = target_tiles(lur, kem, config, lut, was.setup_wns, *here);
  if (tiles.empty() || !try_sites(lur, kem, lut, tiles, config.place_radius, here, was, r)) return false;
  ++r.moved_nodes;
  debug("physical synthesis: moved {}", lut->get_string_hpath());
  return true;
}

// Routes the critical connections into the node again, their delay weighing
// above wire cost.
bool reroute_inputs(LUR& lur, KEM_NETLIST& kem, const BSYN_PHYSYN_CONFIG& config, NLX_ATOM_NODE* node, BSYN_RESULT& r)
{
  const BSYN_TIMING was = bsyn_measure(kem);
  LUR_IMPLEMENT_ARGS args;
  std::vector<NLX_ATOM_ITERM*> inputs;
  for (NLX_ATOM_ITERM* in : node->iterms())
    if (in->get_global() == 0 && in->get_source(NLX_TRAVERSE_FLATTEN) &&
        is_critical(kem, in, was.setup_wns, config.critical_range_ps)) {
      inputs.push_back(in);
      args.criticalities[in] = 0.99f;
    }
  if (inputs.empty()) return false;
  const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
  bool marked = true;
  for (NLX_ATOM_ITERM* in : inputs) marked = marked && lur.reroute(in);
  if (marked && implement(lur, r.trials, args)) {
    const BSYN_TIMING now = bsyn_measure(kem);
    debug("physical synthesis: reroute into {}: setup {} / {} -> {} / {}", node->get_string_hpath(), was.setup_wns,
          was.setup_tns, now.setup_wns, now.setup_tns);
    if (better(now, was)) {
      r.detours += int32_t(inputs.size());
      return true;
    }
  }
  lur.restore_checkpoint(start);
  return false;
}

// Gives the critical fan-out of the LUT a copy of its own near it.
bool duplicate_lut(LUR& lur, KEM_NETLIST& kem, const BSYN_PHYSYN_CONFIG& config, NLX_ATOM_NODE* lut, BSYN_RESULT& r)
{
  const BSYN_TIMING was = bsyn_measure(kem);
  NLX_ATOM_OTERM* out = lut->get_preferred_oterm();
  if (!out || lut->oterms().size() != 1) return false;
  std::vector<NLX_ATOM_ITERM*> critical;
  size_t others = 0;
  for (NLX_ATOM_ITERM* sink : out->fanout(NLX_TRAVERSE_LOCAL)) {
    if (sink->get_global() != 0 || !changeable(sink->get_my_node())) {
      ++others;
      continue;
    }
    if (is_critical(kem, sink, was.setup_wns, config.critical_range_ps))
      critical.push_back(sink);
    else
      ++others;
  }
  if (critical.empty() || others == 0) return false;
  const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
  NLX_ATOM_NODE* copy = lur.duplicate_atom(lut, unique_name_beside(lut, "dup"), 0);
  NLX_ATOM_OTERM* copy_out = copy ? copy->get_preferred_oterm() : nullptr;
  if (!copy_out) {
    debug("physical synthesis: no copy of {}: {}", lut->get_string_hpath(), lur.last_error());
    lur.restore_checkpoint(start);
    return false;
  }
  if (!copy_out->get_instance_name()) copy_out->set_instance_name(copy->get_instance_name());
  POINT_SUM sum;
  for (NLX_ATOM_ITERM* sink : critical) {
    sum.add(node_tile(lur, sink->get_my_node()), 2);
    redrive(lur, sink, copy_out);
  }
  for (NLX_ATOM_ITERM* in : copy->iterms())
    if (NLX_ATOM_OTERM* driver = in->get_source(NLX_TRAVERSE_FLATTEN)) sum.add(node_tile(lur, driver->get_my_node()), 1);
  std::vector<std::pair<int, int>> tiles;
  for (NLX_ATOM_ITERM* sink : critical)
    if (const auto tile = node_tile(lur, sink->get_my_node());
        tile && std::find(tiles.begin(), tiles.end(), *tile) == tiles.end())
      tiles.push_back(*tile);
  if (const auto centre = sum.centre(); centre && std::find(tiles.begin(), tiles.end(), *centre) == tiles.end())
    tiles.push_back(*centre);
  if (try_sites(lur, kem, copy, tiles, config.place_radius, std::nullopt, was, r)) {
    ++r.added_nodes;
    debug("physical synthesis: copied {} for {} critical input(s)", lut->get_string_hpath(), critical.size());
    return true;
  }
  lur.restore_checkpoint(start);
  return false;
}

// The LUT's inputs go to the pins in the order of their setup slack, the most
// critical onto the fastest pin (a LUT's pins differ in delay, DATAA the
// fastest); the mask is permuted with them, so the function stays. Pins tied
// to a constant stay where they are; only the pins the mask has are used.
bool rewire_inputs(LUR& lur, KEM_NETLIST& kem, NLX_ATOM_NODE* lut, BSYN_RESULT& r)
{
  const NLX_LUTMASK mask = lut->get_lutmask();
  const uint32_t pins = std::min<uint32_t>(mask.get_num_inputs(), 6);
  struct INPUT {
    NLX_ATOM_ITERM* term;
    uint32_t pin;
    int32_t slack;
  };
  std::vector<INPUT> driven;
  std::vector<bool> free(pins, true);
  for (NLX_ATOM_ITERM* in : lut->iterms()) {
    const uint16_t port = in->get_port_type();
    const bool data = port >= NLX_IPORT::DATAA && port < NLX_IPORT::DATAA + pins;
    if (!in->is_connected(false)) continue;
    if (!data) return false;
    free[port - NLX_IPORT::DATAA] = false;
    if (!in->get_source(NLX_TRAVERSE_FLATTEN)) continue;  // tied to a constant: stays
    if (in->get_global() != 0) return false;
    const int32_t slack = sta_get_term_setup_slack(kem, in);
    driven.push_back({in, uint32_t(port - NLX_IPORT::DATAA), sta_is_valid_slack(slack) ? slack : INT32_MAX});
  }
  if (driven.empty()) return false;
  std::vector<uint32_t> targets;
  for (const INPUT& in : driven) targets.push_back(in.pin);
  for (uint32_t pin = 0; pin < pins; ++pin)
    if (free[pin]) targets.push_back(pin);
  std::sort(targets.begin(), targets.end());
  std::stable_sort(driven.begin(), driven.end(), [](const INPUT& a, const INPUT& b) { return a.slack < b.slack; });
  // order[v]: the pin variable v goes to. Constant pins and pins beyond the
  // mask stay; the free pins take what the driven inputs leave.
  std::array<uint32_t, 6> order{0, 1, 2, 3, 4, 5};
  std::array<bool, 6> taken{}, placed{};
  bool moves = false;
  for (size_t k = 0; k < driven.size(); ++k) {
    order[driven[k].pin] = targets[k];
    taken[targets[k]] = placed[driven[k].pin] = true;
    moves = moves || driven[k].pin != targets[k];
  }
  if (!moves) return false;
  for (uint32_t pin = 0; pin < 6; ++pin)
    if (pin >= pins || !free[pin]) {
      if (!placed[pin]) taken[pin] = placed[pin] = true;  // order[pin] == pin
    }
  uint32_t next = 0;
  for (uint32_t pin = 0; pin < 6; ++pin) {
    if (placed[pin]) continue;
    while (taken[next]) ++next;
    order[pin] = next;
    taken[next] = true;
  }
  NLX_LUTMASK permuted = mask;
  permuted.permute_inputs(order);

  const BSYN_TIMING was = bsyn_measure(kem);
  const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
  struct MOVE {
    NLX_ATOM_OTERM* driver;
    bool invert;
    uint32_t pin;
  };
  std::vector<MOVE> moves_made;
  for (const INPUT& in : driven) {
    moves_made.push_back({in.term->get_source(NLX_TRAVERSE_LOCAL), in.term->is_inverted(), order[in.pin]});
    lur.disconnect(in.term, true);
  }
  LUR_IMPLEMENT_ARGS args;
  bool connected = lur.set_lutmask(lut, permuted);
  for (const MOVE& m : moves_made) {
    NLX_ATOM_ITERM* sink =
        connected
            ? lur.connect_to_driver(NLX_ATOM_LOGICAL_PORT(m.driver),
                                    NLX_ATOM_LOGICAL_PORT(lut->get_id(), NLX_IPORT::DATAA + m.pin, 0), m.invert, 0)
            : nullptr;
    connected = sink != nullptr;
    if (sink) args.criticalities[sink] = 0.99f;
  }
  if (connected && implement(lur, r.trials, args)) {
    const BSYN_TIMING now = bsyn_measure(kem);
    debug("physical synthesis: pins of {} rewired: setup {} / {} -> {} / {}", lut->get_string_hpath(), was.setup_wns,
          was.setup_tns, now.setup_wns, now.setup_tns);
    if (better(now, was)) {
      ++r.rewired_nodes;
      return true;
    }
  }
  lur.restore_checkpoint(start);
  return false;
}

}  // namespace

BSYN_RESULT bsyn_physical_synthesis(LUR& lur, KEM_NETLIST& kem, const BSYN_PHYSYN_CONFIG& config)
{
  BSYN_RESULT r;
  if (!setup_run_starts(lur, kem, r)) return r;
  for (int pass = 0; pass < config.max_passes; ++pass) {
    int kept = 0;
    for (NLX_ATOM_NODE* node : critical_atoms(kem, config)) {
      if (!lur.is_alive(node)) continue;
      if (config.reroute && reroute_inputs(lur, kem, config, node, r)) ++kept;
      // A chain cell keeps its chain position and its one carry-out sink.
      if (!node->is_lcell_comb() || CUT_LCELL_UTIL::is_arithmetic_cell(node)) continue;
      if (config.rewire && rewire_inputs(lur, kem, node, r)) ++kept;
      if (config.replace && replace_lut(lur, kem, config, node, r)) ++kept;
      if (config.duplicate && duplicate_lut(lur, kem, config, node, r)) ++kept;
    }
    debug("physical synthesis pass {}: {} change(s) kept", pass, kept);
    if (kept == 0) break;
  }
  r.after = bsyn_measure(kem);
  r.ok = true;
  return r;
}
