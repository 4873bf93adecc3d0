/*
 * Shared groundwork for the optimisation passes: it reduces timing maps to a few worst figures,
 * fills settings with clamped values, words a result as one line, and supplies the helpers that
 * trials are built from. In a trial such as those of hold fixing, the caller takes a checkpoint,
 * edits, picks a site from locations_near and calls implement; restoring the checkpoint afterwards
 * is the caller's job, as nothing here rolls back. BSYN_TIMING::none stands for a missing slack
 * and has to be tested before a slack is subtracted or printed.
 */
#include <algorithm>
#include <climits>
#include <cmath>

#include <fmt/format.h>

#include "arx/arx_names.h"
#include "bsyn_internal.h"
#include "cfg/cfg.h"
#include "dev/dev.h"
#include "nlx/nlx_netlist.h"
#include "timing/sta.h"

namespace {

// Folds the clock domains into one worst slack and one sum of negative slack. A domain without a
// valid slack is skipped whole, its sum and endpoint count included; if none is valid, wns stays
// none. `failing` is added to, not reset, so the caller must hand in a started count.
void worst_of(const WIV_INCR_WNS_MAP& map, int32_t& wns, int64_t& tns, int32_t* failing)
{
  wns = BSYN_TIMING::none;
  tns = 0;
  for (const auto& [domain, values] : map) {
    if (!sta_is_valid_slack(values.worst_slack)) continue;
    wns = std::min(wns, values.worst_slack);
    tns += values.total_negative_slack;
    if (failing) *failing += values.failing_endpoints;
  }
}

// The lower bound also applies to the present value handed in: with low 0, a -5 from either place
// comes out as 0.
int read_int(const char* key, int value, int low)
{
  return std::max(low, cfg_get_int_value(key, value));
}

}  // namespace

// Setup passes null for the endpoint count, so only hold failures are counted.
BSYN_TIMING bsyn_measure(KEM_NETLIST& kem)
{
  BSYN_TIMING t;
  worst_of(sta_get_wns_map(&kem), t.setup_wns, t.setup_tns, nullptr);
  worst_of(sta_get_hold_wns_map(&kem), t.hold_wns, t.hold_tns, &t.hold_failing);
  return t;
}

void bsyn_config_from_ini(BSYN_HOLD_CONFIG& c)
{
  c.max_rounds = read_int("bsyn_hold_max_rounds", c.max_rounds, 0);
  c.max_inputs_per_round = read_int("bsyn_hold_max_inputs", c.max_inputs_per_round, 0);
  c.place_radius = read_int("bsyn_hold_place_radius", c.place_radius, 0);
  // At least 1, because locations_near treats this as its limit and would return no site at all
  // for 0.
  c.max_place_tries = read_int("bsyn_hold_place_tries", c.max_place_tries, 1);
  // Kept within 1 to 100 because hold fixing divides by it: a miss of 50 ps at 40 percent asks for
  // (5000 + 39) / 40 = 125 ps of maximum delay. Zero would divide by zero, and above 100 the delay
  // asked for could be less than the miss.
  c.min_delay_percent = std::min(100, read_int("bsyn_hold_min_delay_percent", c.min_delay_percent, 1));
  // Not negative, so that the first delay a detour asks for stays above zero; the detour loop
  // doubles it to make progress.
  c.detour_margin_ps = read_int("bsyn_hold_detour_margin_ps", c.detour_margin_ps, 0);
  c.setup_budget_ps = read_int("bsyn_hold_setup_budget_ps", c.setup_budget_ps, 0);
  c.max_upstream = read_int("bsyn_hold_max_upstream", c.max_upstream, 0);
}

void bsyn_config_from_ini(BSYN_SKEW_CONFIG& c)
{
  c.max_passes = read_int("bsyn_skew_max_passes", c.max_passes, 0);
  c.max_registers = read_int("bsyn_skew_max_registers", c.max_registers, 0);
  // The same key feeds the BSYN_PHYSYN_CONFIG overload, so one setting changes both.
  c.critical_range_ps = read_int("bsyn_critical_range_ps", c.critical_range_ps, 0);
}

void bsyn_config_from_ini(BSYN_PHYSYN_CONFIG& c)
{
  c.critical_range_ps = read_int("bsyn_critical_range_ps", c.critical_range_ps, 0);
  c.max_nodes = read_int("bsyn_max_nodes", c.max_nodes, 0);
  c.max_passes = read_int("bsyn_max_passes", c.max_passes, 0);
  c.place_radius = read_int("bsyn_place_radius", c.place_radius, 0);
  c.max_steps = read_int("bsyn_max_steps", c.max_steps, 0);
  c.max_move_fanout = read_int("bsyn_max_move_fanout", c.max_move_fanout, 1);
  c.retime_max_luts = read_int("bsyn_retime_max_luts", c.retime_max_luts, 1);
  c.retime_max_passes = read_int("bsyn_retime_max_passes", c.retime_max_passes, 1);
}

std::string bsyn_summary(const char* what, const BSYN_RESULT& r)
{
  using bsyn::ns_text;
  std::string text = fmt::format("{}: worst setup slack {} -> {}, worst hold slack {} -> {}", what,
                                 ns_text(r.before.setup_wns), ns_text(r.after.setup_wns),
                                 ns_text(r.before.hold_wns), ns_text(r.after.hold_wns));
  text += fmt::format("; {} node(s) added, {} moved, {} connection(s) rerouted, {} trial(s)", r.added_nodes,
                      r.moved_nodes, r.detours, r.trials);
  if (r.rewired_nodes > 0) text += fmt::format("; {} LUT(s) rewired", r.rewired_nodes);
  if (r.candidates > 0) text += fmt::format("; {} register(s) removed, {} candidate LUT(s)", r.removed_nodes, r.candidates);
  if (r.removal) text += fmt::format("; {} node(s) removed, {} kept", r.removed_nodes, r.kept_nodes);
  if (r.retiming_bits) text += fmt::format("; {} retiming bit(s) {}", r.changed_bits, r.bits_cleared ? "cleared" : "set");
  // The cost is the loss only: 120 ps before and 90 after gives 30, while a gain shows as 0. Both
  // slacks must exist, or the difference would be taken with the none marker.
  if (r.setup_budget >= 0 && r.before.setup_wns != BSYN_TIMING::none && r.after.setup_wns != BSYN_TIMING::none)
    text += fmt::format("; setup cost {} (bound {})", ns_text(std::max(0, r.before.setup_wns - r.after.setup_wns)),
                        ns_text(r.setup_budget));
  if (r.skew)
    text +=
        fmt::format("; {} row-clock delay setting(s) changed over {} row clock(s)", r.changed_settings, r.rowclocks) +
        (r.own_rowclocks > 0 ? fmt::format(", {} register(s) moved onto a row clock of their own", r.own_rowclocks)
                             : std::string());
  // After hold fixing the three causes add up to the total, since each remaining input is counted
  // under exactly one of them.
  if (r.unfixed_inputs > 0)
    text += fmt::format(
        "; {} input(s) still fail hold ({} where the delay needed exceeds the setup slack of the "
        "path, {} where no delay fitted, {} that cannot take a delay)",
        r.unfixed_inputs, r.unfixed_no_room, r.unfixed_no_fit, r.unfixed_not_changeable);
  if (!r.note.empty()) text += "; " + r.note;
  return text;
}

namespace bsyn {

// False means stop, for either of two reasons: nothing to do (ok set, with a note) or a refusal
// (error set). `after` is filled with `before` first, so a summary of a stopped run shows no
// change.
bool setup_run_starts(LUR& lur, KEM_NETLIST& kem, BSYN_RESULT& r)
{
  r.before = bsyn_measure(kem);
  r.after = r.before;
  if (r.before.setup_wns == BSYN_TIMING::none) {
    r.note = "nothing to do: the design has no timed setup paths";
    r.ok = true;
    return false;
  }
  if (std::string why = refusal_before_run(lur); !why.empty()) {
    r.error = why;
    return false;
  }
  return true;
}

std::string ns_text(int32_t ps)
{
  if (ps == BSYN_TIMING::none) return "none";
  return sta_format_slack(ps) + " ns";
}

// Empty without a die, for an unplaced node, or when its location cannot be looked up.
std::optional<std::pair<int, int>> node_tile(const LUR& lur, const NLX_ATOM_NODE* node)
{
  const DEV_DIE_INFO* die = lur.die();
  DEV_LOCATION loc;
  if (!die || !node->is_placed() || !die->get_location(node->get_location_index(), &loc)) return std::nullopt;
  return std::make_pair(loc.x, loc.y);
}

// Collects at most `limit` sites in square rings around xy, nearest ring first. A tile normally
// gives one site; with `beside`, the centre tile gives all its usable ones and may use up the
// limit before any neighbour is looked at.
std::vector<uint32_t> locations_near(LUR& lur, NLX_ATOM_NODE* node, std::pair<int, int> xy, int radius, int limit,
                                     std::optional<std::pair<int, int>> skip, const NLX_ATOM_NODE* beside)
{
  std::vector<uint32_t> out;
  const DEV_DIE_INFO* die = lur.die();
  if (!die) return out;
  const int width = die->get_width(), height = die->get_height();
  auto full = [&] { return int(out.size()) >= limit; };
  // Every usable site of the tile, those in the ALE of `beside` first (a
  // node there reaches it without another input of the ALE).
  auto all_sites = [&](int x, int y) {
    DEV_LOCATION at;
    // Locations whose n gives the same quotient by 6 count as one ALE: n = 13 is in ALE 2, n = 20
    // in ALE 3, one apart. With -1 all distances become 0 and cost alone decides the order.
    const int ale = beside && die->get_location(beside->get_location_index(), &at) && at.n >= 0 ? at.n / 6 : -1;
    std::vector<std::pair<int, LUR_FOUND_GID>> sites;
    for (const LUR_FOUND_GID& site : lur.find_all_locations_at_xy(node, {uint32_t(x), uint32_t(y)}).sites) {
      DEV_LOCATION loc;
      if (!site.usable() || !die->get_location(site.gid, &loc)) continue;
      sites.push_back({ale >= 0 && loc.n >= 0 ? std::abs(loc.n / 6 - ale) : 0, site});
    }
    std::stable_sort(sites.begin(), sites.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second.cost < b.second.cost;
    });
    for (const auto& [distance, site] : sites) {
      if (full()) break;
      out.push_back(site.gid);
    }
  };
  for (int d = 0; d <= radius && !full(); ++d)
    for (int dx = -d; dx <= d && !full(); ++dx)
      for (int dy = -d; dy <= d && !full(); ++dy) {
        // Keeps just the edge of the square: at d = 2, (2, -1) is taken, while (1, 1) was already
        // visited at d = 1.
        if (std::max(std::abs(dx), std::abs(dy)) != d) continue;
        const int x = xy.first + dx, y = xy.second + dy;
        if (x < 0 || y < 0 || x >= width || y >= height) continue;
        if (skip && skip->first == x && skip->second == y) continue;
        if (!lur.location_allowed(node, x, y)) continue;
        if (d == 0 && beside) {
          all_sites(x, y);
          // Without this the single-site search below could add a site of the centre tile a second
          // time.
          continue;
        }
        const LUR_FIND_LOC_RESULT found = lur.find_location_at_xy(node, {uint32_t(x), uint32_t(y)});
        if (found.success()) out.push_back(found.gid);
      }
  return out;
}

// Counts the trial before its outcome is known, so failed ones are included. On false the edits
// are still in place for the caller to restore.
bool implement(LUR& lur, int32_t& trials, const LUR_IMPLEMENT_ARGS& args)
{
  ++trials;
  const LUR_RESULT result = lur.implement(args);
  if (result.status != LUR_IMPLEMENT_SUCCESS) debug("implement: status {}: {}", int(result.status), result.message);
  return result.status == LUR_IMPLEMENT_SUCCESS;
}

// Takes the lowest free number among the siblings of `base`: for a leaf "r" and tag "hold_delay",
// "r~hold_delay0", then "r~hold_delay1". A node without a name uses its atom id and goes under the
// root; null if no namespace is found.
ARX_INSTANCE_NAME* unique_name_beside(NLX_ATOM_NODE* base, const char* tag)
{
  ARX_INSTANCE_NAME* from = base->get_instance_name();
  NLX_ATOM_NETLIST* netlist = base->get_parent_netlist();
  ARX_NAMESPACE* names = from ? from->get_namespace() : netlist ? netlist->get_namespace() : nullptr;
  if (!names) return nullptr;
  ARX_INSTANCE_NAME* parent = from && from->get_parent() ? from->get_parent() : names->get_root();
  const std::string leaf = from ? from->get_unit_name() : fmt::format("atom{}", base->get_id());
  for (int k = 0;; ++k) {
    const std::string unit = fmt::format("{}~{}{}", leaf, tag, k);
    if (!parent->find_in_children(unit)) return names->create_instance_name(unit, "", "", parent);
  }
}

// Empty text means the run may start; pending sinks or tainted nets alone are enough to refuse.
std::string refusal_before_run(LUR& lur)
{
  // Implement would take unfinished edits along with the algorithm's own,
  // and a trial's restore would not tell them apart.
  if (!lur.get_pending_sinks().empty() || !lur.get_tainted_nets().empty())
    return "the design has edits that are not legalised yet (run \"eco legalize\" first)";
  return "";
}

// Accepts null and answers false; the node and its netlist must both allow changes.
bool changeable(const NLX_ATOM_NODE* node)
{
  const NLX_ATOM_NETLIST* netlist = node ? node->get_parent_netlist() : nullptr;
  return netlist && netlist->is_modifiable() && node->is_modifiable() && !node->is_skip_marked();
}

void redrive(LUR& lur, NLX_ATOM_ITERM* sink, NLX_ATOM_OTERM* driver)
{
  // Read before the disconnect, while the old connection still stands, and handed to the new one
  // so the sink sees the same polarity. A delay LUT put in front is itself fed without inversion,
  // so the signal is inverted once, not twice.
  const bool invert = sink->is_inverted();
  lur.disconnect(sink, true);
  lur.connect_to_driver(driver, sink, invert, 0);
}

}  // namespace bsyn
