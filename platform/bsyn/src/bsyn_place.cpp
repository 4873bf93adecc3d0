#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "bsyn_internal.h"
#include "cfg/cfg.h"
#include "cfg/cfg_fields.h"
#include "dev/dev.h"
#include "gen/gen_threads.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_netlist.h"
#include "place/place_analytic.h"
#include "timing/kem.h"
#include "timing/sta.h"
#include "timing/wiv.h"

namespace {

// Atoms of the periphery: pads, IO buffers, PLLs and clock blocks; LAB
// logic, LUT-RAM, RAM and MAC slices are the core.
bool is_periphery(const NLX_ATOM_NODE* node)
{
  switch (nlx_node_site_class(node)) {
    case DEV_SITE_IO_PAD:
    case DEV_SITE_IO_IBUF:
    case DEV_SITE_IO_OBUF:
    case DEV_SITE_PLL:
    case DEV_SITE_CLKBUF:
    case DEV_SITE_CLK_PULSE:
    case DEV_SITE_CFG:
      return true;
    default:
      return false;
  }
}

std::vector<NLX_ATOM_NODE*> design_nodes(LUR& lur)
{
  std::vector<NLX_ATOM_NODE*> out;
  for (NLX_ATOM_NODE* node : lur.design().netlist().nodes(NLX_TRAVERSE_FLATTEN))
    if (lur.is_alive(node) && nlx_node_site_class(node) >= 0) out.push_back(node);
  return out;
}

using TILE = std::optional<std::pair<int, int>>;

// The early-placement location of every placed atom becomes the middle of
// its tile, and of an unplaced one the middle of the tile `unplaced_tile`
// gives it (when given); the number of atoms whose location changed.
int32_t record_early_locations(LUR& lur, const std::function<TILE(const NLX_ATOM_NODE*)>& unplaced_tile = {})
{
  int32_t changed = 0;
  for (NLX_ATOM_NODE* node : design_nodes(lur)) {
    TILE tile = bsyn::node_tile(lur, node);
    if (!tile && unplaced_tile) tile = unplaced_tile(node);
    if (!tile) continue;
    const float x = float(tile->first) + 0.5f;
    const float y = float(tile->second) + 0.5f;
    float was_x = -1.0f, was_y = -1.0f;
    if (node->get_eplace_location(was_x, was_y) && was_x == x && was_y == y) continue;
    if (lur.set_eplace_location(node, x, y)) ++changed;
  }
  return changed;
}

// The tile of a placed atom, else the tile of its early-placement location.
std::optional<std::pair<int, int>> tile_or_early_tile(const LUR& lur, const NLX_ATOM_NODE* node)
{
  if (node->is_placed()) return bsyn::node_tile(lur, node);
  float x = -1.0f, y = -1.0f;
  if (!node->get_eplace_location(x, y) || x < 0 || y < 0) return std::nullopt;
  return std::pair(int(x), int(y));
}

// The criticality (0..1) of every timed connection into a placed atom: one
// less its setup slack's distance from the worst, over the longest path
// delay (period less worst slack) of the clocks. Empty when nothing is
// timed.
using CRITICALITIES = boost::unordered_flat_map<const NLX_ATOM_ITERM*, float>;

CRITICALITIES criticalities(LUR& lur, KEM_NETLIST& kem, bool analysed = false)
{
  CRITICALITIES out;
  if (!analysed) {
    kem.get_taint_manager()->indicate_atom_netlist_modified();
    kem.update_timing();
  }
  int32_t wns = STA_INFINITE_SLACK;
  int64_t span = 1;
  const WIV_CLOCK_UTIL clocks(&kem);
  for (const auto& [domain, values] : sta_get_wns_map(&kem)) {
    if (!sta_is_valid_slack(values.worst_slack) || values.worst_slack >= STA_INFINITE_SLACK) continue;
    wns = std::min(wns, values.worst_slack);
    span = std::max<int64_t>(span, int64_t(clocks.get_period(domain.clock_id)) - values.worst_slack);
  }
  if (wns == STA_INFINITE_SLACK) return out;
  // The sinks' slacks only read the analysis brought up to date above: they
  // are read in runs on the worker threads (at most 4), and the map is
  // filled on this thread in the sinks' order, as one thread would fill it.
  std::vector<NLX_ATOM_ITERM*> sinks;
  for (NLX_ATOM_NODE* node : design_nodes(lur))
    for (NLX_ATOM_ITERM* in : node->iterms())
      if (!in->is_global() && in->get_source(NLX_TRAVERSE_FLATTEN)) sinks.push_back(in);
  const STA_SLACK_READER reader(kem);
  std::vector<int32_t> slacks(sinks.size());
  constexpr size_t k_run = 2048;
  gen_run_jobs((sinks.size() + k_run - 1) / k_run,
               [&](size_t r) {
                 for (size_t k = r * k_run; k < std::min(sinks.size(), (r + 1) * k_run); ++k)
                   slacks[k] = reader.worst_setup_slack(kem.get_kem_node_from_term(sinks[k]));
               },
               std::min(gen_worker_thread_count(), 4u));
  for (size_t k = 0; k < sinks.size(); ++k) {
    const int32_t slack = slacks[k];
    if (!sta_is_valid_slack(slack) || slack >= STA_INFINITE_SLACK) continue;
    const double c = 1.0 - double(int64_t(slack) - wns) / double(span);
    if (c > 0) out[sinks[k]] = float(std::min(c, 1.0));
  }
  return out;
}

// The scaling file's name (ini apl_floorplan_scaling_file): a file of the
// working folder, so that processes that share the folder can each write
// their own.
const char* const k_floorplan_scaling_file = "apl_floorplan_scaling.txt";

// The analytic placer's options of an early placement; "" or the reason
// they cannot be had.
std::string analytic_options(LUR& lur, const BSYN_EARLY_PLACEMENT_SETTINGS& settings, PLACE_ANALYTIC_OPTIONS& options)
{
  options.write = false;
  options.leave_unplaceable = true;
  options.iterations = settings.iterations;
  options.gap = settings.gap;
  options.refine_effort = settings.refine_effort;
  // Floorplan scaling (ini apl_custom_floorplan_scaling): the cut lines of
  // the scaling file in the working folder stretch the floorplan, and every
  // cell of their grid gets its share of the logic. The switch outlives the
  // file (the split that wrote it removes it and leaves the switch on):
  // without the file there is nothing to scale.
  std::error_code missing;
  std::string scaling_file = cfg_get_value("apl_floorplan_scaling_file");
  if (scaling_file.empty()) scaling_file = k_floorplan_scaling_file;
  if (cfg_is_on("apl_custom_floorplan_scaling", false) &&
      (scaling_file.find('/') != std::string::npos || scaling_file == "." || scaling_file == ".."))
    return fmt::format(
        "the floorplan scaling file '{}' (ini apl_floorplan_scaling_file) is no file name of the "
        "working folder",
        scaling_file);
  if (cfg_is_on("apl_custom_floorplan_scaling", false) && std::filesystem::exists(scaling_file, missing)) {
    std::string why;
    if (!lur.die()) return "the floorplan scaling needs a device";
    if (!place_read_floorplan_scaling(scaling_file, lur.die()->get_width(), lur.die()->get_height(), &options.scaling,
                                      &why))
      return "the floorplan scaling (apl_custom_floorplan_scaling is on): " + why;
  }
  return "";
}

using NODE_SET = boost::unordered_flat_set<const NLX_ATOM_NODE*>;

// The atoms of `to_place` among the design's nodes, in the design's order.
std::vector<NLX_ATOM_NODE*> nodes_to_place(LUR& lur, const std::vector<uint32_t>& to_place, NODE_SET* wanted)
{
  std::vector<uint32_t> ids(to_place.begin(), to_place.end());
  std::sort(ids.begin(), ids.end());
  std::vector<NLX_ATOM_NODE*> nodes;
  wanted->reserve(ids.size());
  for (NLX_ATOM_NODE* node : design_nodes(lur))
    if (std::binary_search(ids.begin(), ids.end(), node->get_id()) && wanted->insert(node).second)
      nodes.push_back(node);
  return nodes;
}

// The early-placement locations of an untimed early placement without the
// engine placing the atoms and taking them back: every atom the analytic
// placer located gets the middle of the tile it would have been placed on,
// every placed atom the middle of its own; the same locations as placing
// through the engine (nothing the placer reads changes), without the
// journal, the timing updates of the placement and its undoing. The number
// of locations changed; nullopt, with nothing changed, when the placer
// fails or leaves an atom of `to_place` without a location (the engine's
// placers then take over).
std::optional<int32_t> untimed_early_locations(LUR& lur, const std::vector<uint32_t>& to_place,
                                               const BSYN_EARLY_PLACEMENT_SETTINGS& settings,
                                               const std::function<void()>& before_writing)
{
  const DEV_DIE_INFO* die = lur.die();
  if (!die || settings.timing_driven) return std::nullopt;
  NODE_SET wanted;
  const std::vector<NLX_ATOM_NODE*> nodes = nodes_to_place(lur, to_place, &wanted);
  std::vector<std::string> problems;
  const PLACE_CONFIG config = PLACE_CONFIG::from_settings(&problems);
  PLACE_ANALYTIC_OPTIONS options;
  if (!analytic_options(lur, settings, options).empty()) return std::nullopt;
  const PLACE_ANALYTIC_RESULT r = place_analytic(lur.design(), config, {}, {}, options);
  if (!r.ok()) return std::nullopt;
  // The last location written for an atom is where the engine would leave it.
  boost::unordered_flat_map<const NLX_ATOM_NODE*, DEV_GID> located;
  located.reserve(wanted.size());
  for (const auto& [node, location] : r.locations)
    if (wanted.contains(node)) located[node] = location;
  for (const NLX_ATOM_NODE* node : nodes)
    if (!located.contains(node)) return std::nullopt;
  before_writing();
  return record_early_locations(lur, [&](const NLX_ATOM_NODE* node) -> TILE {
    const auto it = located.find(node);
    DEV_LOCATION loc;
    if (it == located.end() || !die->get_location(it->second, &loc)) return std::nullopt;
    return std::pair(loc.x, loc.y);
  });
}

// Early placement of the unplaced atoms by the analytic placer, through the
// engine (so the run is journalled and the placed atoms' connections are
// routed next): a wirelength-driven placement first, then, when the design
// is timed, a second one weighing each connection by its criticality on the
// first. Registers in the routing and LUT-RAMs go through the engine's
// incremental placer afterwards. The criticalities on the placement made go
// to `route` for the routing (when given). "" or the reason of a failure.
std::string early_placement(LUR& lur, KEM_NETLIST& kem, const std::vector<uint32_t>& to_place,
                            const BSYN_EARLY_PLACEMENT_SETTINGS& settings, LUR_IMPLEMENT_ARGS* route)
{
  NODE_SET wanted;
  const std::vector<NLX_ATOM_NODE*> nodes = nodes_to_place(lur, to_place, &wanted);
  std::vector<std::string> problems;
  const PLACE_CONFIG config = PLACE_CONFIG::from_settings(&problems);
  PLACE_ANALYTIC_OPTIONS options;
  if (std::string why = analytic_options(lur, settings, options); !why.empty()) return why;
  std::vector<NLX_ATOM_NODE*> placed;
  auto place = [&](const PLACE_TIMING& timing) -> std::string {
    const PLACE_ANALYTIC_RESULT r = place_analytic(lur.design(), config, timing, {}, options);
    if (!r.ok()) return "the analytic placer could not place the atoms: " + r.place.error_text();
    for (const auto& [node, location] : r.locations) {
      if (!wanted.contains(node)) continue;
      if (!lur.set_location(node, location))
        return fmt::format("{} could not take its place: {}", node->get_string_hpath(), lur.last_error());
      placed.push_back(node);
    }
    return "";
  };
  if (std::string why = place({}); !why.empty()) {
    // New LABs go onto free LAB sites only; atoms that must share a LAB in
    // use (a location constraint on a taken tile, a full device) are the
    // incremental placer's, which fills free positions of used LABs.
    for (NLX_ATOM_NODE* node : placed) lur.set_location(node, NLX_LOCATION_UNPLACED);
    if (const LUR_RESULT done = lur.place_nodes(to_place); !done.ok())
      return fmt::format("{}; the incremental placer could not either: {}", why, done.message);
    return "";
  }
  CRITICALITIES critical;
  if (settings.timing_driven) critical = criticalities(lur, kem);
  if (!critical.empty()) {
    for (NLX_ATOM_NODE* node : placed)
      if (!lur.set_location(node, NLX_LOCATION_UNPLACED))
        return fmt::format("{} could not be placed again: {}", node->get_string_hpath(), lur.last_error());
    placed.clear();
    const PLACE_TIMING timing{[&critical](const NLX_ATOM_ITERM* sink) {
      const auto it = critical.find(sink);
      return it == critical.end() ? 0.0f : it->second;
    }};
    if (std::string why = place(timing); !why.empty()) return why;
  }
  std::vector<uint32_t> rest;
  for (const NLX_ATOM_NODE* node : nodes)
    if (!node->is_placed()) rest.push_back(node->get_id());
  if (!rest.empty())
    if (const LUR_RESULT done = lur.place_nodes(rest); !done.ok())
      return fmt::format("the placer could not place the atoms: {}", done.message);
  // The router takes the critical connections first (the engine's range);
  // an untimed design has none.
  if (route && (!critical.empty() || !settings.timing_driven))
    for (const auto& [sink, c] : criticalities(lur, kem))
      route->criticalities[const_cast<NLX_ATOM_ITERM*>(sink)] = std::clamp(c, 0.01f, 0.99f);
  return "";
}

using SETTINGS_FIELDS = CFG_FIELDS<BSYN_EARLY_PLACEMENT_SETTINGS>;

// The table of the settings under one prefix (the keys live as long as the
// process).
const SETTINGS_FIELDS& settings_fields(const std::string& prefix)
{
  using S = BSYN_EARLY_PLACEMENT_SETTINGS;
  using F = SETTINGS_FIELDS;
  static std::mutex guard;
  static std::deque<std::string> keys;
  static std::map<std::string, SETTINGS_FIELDS> tables;
  const std::lock_guard<std::mutex> lock(guard);
  if (auto it = tables.find(prefix); it != tables.end()) return it->second;
  auto key = [&](const char* name) { return keys.emplace_back(prefix + name).c_str(); };
  std::vector<F::FIELD> fields{
      F::int_field(key("iterations"), &S::iterations, 1, 1000),
      F::double_field(key("gap"), &S::gap, 0, 1, true),
      F::double_field(key("refine_effort"), &S::refine_effort, 0, 100),
      F::bool_field(key("timing_driven"), &S::timing_driven),
  };
  return tables.try_emplace(prefix, std::move(fields), "early placement").first->second;
}

}  // namespace

bool bsyn_early_placement_settings(const std::string& prefix, BSYN_EARLY_PLACEMENT_SETTINGS* settings, std::string* why)
{
  const SETTINGS_FIELDS& table = settings_fields(prefix);
  BSYN_EARLY_PLACEMENT_SETTINGS read = *settings;
  for (const CFG_FIELD_KEY& k : table.keys())
    if (const std::optional<std::string> text = cfg_find(k.key); text && !text->empty())
      if (std::string problem; !table.set(read, k.key, *text, &problem)) {
        if (why) *why = problem;
        return false;
      }
  *settings = read;
  return true;
}

BSYN_RESULT bsyn_place_stage(LUR& lur, KEM_NETLIST& kem, BSYN_PLACE_STAGE stage, const std::function<void()>& analyse)
{
  BSYN_RESULT r;
  // The timing before: the caller's analysis (run here, or on its own
  // thread beside an untimed placer), then the figures. Taken before the
  // design changes and before any return.
  std::thread beside;
  bool measured = false;
  auto measure_before = [&] {
    if (measured) return;
    if (beside.joinable())
      beside.join();
    else if (analyse)
      analyse();
    r.before = bsyn_measure(kem);
    r.after = r.before;
    measured = true;
  };
  struct JOIN {
    std::thread& t;
    ~JOIN()
    {
      if (t.joinable()) t.join();
    }
  } join_on_exit{beside};
  const bool locations_only = stage == BSYN_PLACE_STAGE::EARLY_LOCATIONS;
  const bool early = stage == BSYN_PLACE_STAGE::EARLY_PLACEMENT || locations_only;
  BSYN_EARLY_PLACEMENT_SETTINGS settings;
  if (std::string why; early && !bsyn_early_placement_settings("apl_", &settings, &why)) {
    measure_before();
    r.error = "bad early-placement settings: " + why;
    return r;
  }
  const bool direct = locations_only && cfg_is_on("murl_apl_locations_direct", true);
  if (analyse && direct && !settings.timing_driven && lur.die())
    beside = std::thread(analyse);
  else
    measure_before();

  std::vector<uint32_t> to_place;
  std::vector<NLX_ATOM_NODE*> to_place_nodes;
  int32_t core_left = 0;
  for (NLX_ATOM_NODE* node : design_nodes(lur)) {
    if (node->is_placed()) continue;
    if (!bsyn::changeable(node)) {
      measure_before();
      r.error = fmt::format("{} is not placed and its partition may not be changed", node->get_string_hpath());
      return r;
    }
    if (early || is_periphery(node)) {
      to_place.push_back(node->get_id());
      to_place_nodes.push_back(node);
    } else
      ++core_left;
  }

  const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
  auto fail = [&](const std::string& why) {
    measure_before();
    if (const LUR_RESTORE_RESULT back = lur.restore_checkpoint(start); !back)
      r.error = fmt::format("{}; the design could not be taken back: {}", why, back.message);
    else
      r.error = why;
    r.after = r.before;
    return r;
  };
  // An untimed run for the locations alone leaves the design as it was:
  // the timing after is the timing before.
  if (direct && !to_place.empty())
    if (const std::optional<int32_t> set = untimed_early_locations(lur, to_place, settings, measure_before)) {
      r.note = fmt::format(
          "{} atom(s) placed for their early-placement locations and taken back to unplaced, {} "
          "early-placement location(s) set",
          to_place.size(), *set);
      r.ok = true;
      return r;
    }
  measure_before();
  LUR_IMPLEMENT_ARGS route;
  if (!to_place.empty() && early) {
    if (const std::string why = early_placement(lur, kem, to_place, settings, locations_only ? nullptr : &route);
        !why.empty())
      return fail(why);
  } else if (!to_place.empty()) {
    const LUR_RESULT placed = lur.place_nodes(to_place);
    if (!placed.ok()) return fail(fmt::format("the placer could not place the atoms: {}", placed.message));
  }
  int32_t early_set = 0;
  if (early) early_set = record_early_locations(lur);
  if (locations_only) {
    // The locations are what was asked for: the atoms placed for them go
    // back to unplaced, so nothing is left to route.
    for (NLX_ATOM_NODE* node : to_place_nodes) {
      if (node->is_placed() && !lur.set_location(node, NLX_LOCATION_UNPLACED))
        return fail(
            fmt::format("{} could not be taken back to unplaced: {}", node->get_string_hpath(), lur.last_error()));
    }
    r.placed_nodes = 0;
    r.after = bsyn_measure(kem);
    r.note = fmt::format(
        "{} atom(s) placed for their early-placement locations and taken back to unplaced, {} "
        "early-placement location(s) set",
        to_place.size(), early_set);
    r.ok = true;
    return r;
  }
  // The placed atoms' connections (and any other pending ones) are routed;
  // connections of core atoms left for a later stage stay unrouted.
  if (!lur.get_pending_sinks().empty() || !lur.get_tainted_nets().empty()) {
    ++r.trials;
    const LUR_RESULT done = lur.implement(route);
    if (!done.ok() && !(core_left > 0 && done.status == LUR_IMPLEMENT_INCOMPLETE_PLACEMENT))
      return fail(fmt::format("the design could not be routed after placement: {}", done.message));
  }
  r.placed_nodes = int32_t(to_place.size());
  r.after = bsyn_measure(kem);
  r.note = fmt::format("{} atom(s) placed", to_place.size());
  if (early) r.note += fmt::format(", {} early-placement location(s) set", early_set);
  if (core_left > 0) r.note += fmt::format(", {} core atom(s) left for the placer", core_left);
  r.ok = true;
  return r;
}

BSYN_RESULT bsyn_partition_stage(LUR& lur, KEM_NETLIST& kem, const PLACE_CUT_GRID& grid,
                                 const PLACE_PARTITION_OPTIONS& options, PLACE_PARTITION_RESULT* partition,
                                 bool analysed)
{
  BSYN_RESULT r;
  r.before = bsyn_measure(kem);
  r.after = r.before;
  // The cut keeps off the critical connections of the design as timed now.
  PLACE_PARTITION_OPTIONS timed = options;
  CRITICALITIES critical;
  if (options.timing_weight > 0 && !options.criticality) {
    critical = criticalities(lur, kem, analysed);
    if (!critical.empty())
      timed.criticality = [&critical](const NLX_ATOM_ITERM* in) {
        const auto it = critical.find(in);
        return it == critical.end() ? 0.0f : it->second;
      };
  }
  PLACE_PARTITION_RESULT p = place_partition(lur.design(), grid, timed);
  if (!p.ok()) {
    r.error = "the partitioner could not partition the design: " + p.error;
    return r;
  }
  int32_t changed = 0;
  for (size_t i = 0; i < p.atoms.size(); ++i) {
    NLX_ATOM_NODE* node = p.atoms[i];
    if (!lur.is_alive(node) || !bsyn::changeable(node)) continue;
    const DEV_BOX box = grid.cell_box(p.cell[i]);
    float x = float(box.lx() + box.hx() + 1) / 2.0f;
    float y = float(box.ly() + box.hy() + 1) / 2.0f;
    // An atom whose tile lies in another cell goes to the tile of its own
    // cell nearest to it, not to the cell's middle: the atoms of a cell
    // keep their spread, which the virtual pins' assignment reads.
    if (const auto tile = tile_or_early_tile(lur, node)) {
      x = float(std::clamp(tile->first, box.lx(), box.hx())) + 0.5f;
      y = float(std::clamp(tile->second, box.ly(), box.hy())) + 0.5f;
    }
    float was_x = -1.0f, was_y = -1.0f;
    if (node->get_eplace_location(was_x, was_y) && was_x == x && was_y == y) continue;
    if (lur.set_eplace_location(node, x, y)) ++changed;
  }
  std::string loads;
  for (size_t c = 0; c < p.load.size(); ++c)
    loads += fmt::format("{}{}/{}", loads.empty() ? "" : " ", p.load[c], p.capacity[c]);
  std::vector<std::string> moved;
  if (p.pieces_moved > 0)
    moved.push_back(fmt::format("{} piece(s) of critical paths, {} core atom(s), moved to the rest of their paths",
                                p.pieces_moved, p.piece_atoms_moved));
  if (p.lone_atoms_moved > 0)
    moved.push_back(fmt::format("{} atom(s) moved on their own to the cell of their nets", p.lone_atoms_moved));
  const std::string pieces = moved.empty() ? "" : fmt::format(" ({})", fmt::join(moved, "; "));
  r.note = fmt::format(
      "{} atom(s) partitioned into {} cell(s) (core atoms/sites per cell: {}), {} of {} nets cut{}, {} "
      "early-placement location(s) set",
      p.atoms.size(), grid.cells(), loads, p.cut_nets, p.nets, pieces, changed);
  r.after = bsyn_measure(kem);
  r.ok = true;
  if (partition) *partition = std::move(p);
  return r;
}

BSYN_RESULT bsyn_clock_allocation(LUR& lur, KEM_NETLIST& kem, const BSYN_CLOCK_FILTER& only)
{
  BSYN_RESULT r;
  r.before = bsyn_measure(kem);
  r.after = r.before;
  const DEV_DIE_INFO* die = lur.die();
  if (!die) {
    r.error = "the design has no device";
    return r;
  }
  if (!lur.get_pending_sinks().empty() || !lur.get_tainted_nets().empty()) {
    r.error = "the design has edits that are not legalised yet (run \"eco legalize\" first)";
    return r;
  }
  // The clocks: drivers of global inputs of placed atoms, in netlist order,
  // with the sectors their sinks lie in.
  std::vector<NLX_ATOM_OTERM*> clocks;
  std::vector<std::set<int>> sectors;
  std::map<NLX_ATOM_OTERM*, size_t> index;
  for (NLX_ATOM_NODE* node : design_nodes(lur))
    for (NLX_ATOM_ITERM* in : node->iterms()) {
      if (!in->is_global()) continue;
      NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_FLATTEN);
      if (!src || (only && !only(src))) continue;
      if (!bsyn::changeable(node) || !bsyn::changeable(src->get_my_node())) {
        r.error = fmt::format("the clock {} reaches {}, whose partition may not be changed",
                              src->get_string_hpath(), node->get_string_hpath());
        return r;
      }
      auto [it, fresh] = index.try_emplace(src, clocks.size());
      if (fresh) {
        clocks.push_back(src);
        sectors.emplace_back();
      }
      if (const auto tile = bsyn::node_tile(lur, node))
        if (const int k = die->get_sectors().sector_of(tile->first, tile->second); k >= 0) sectors[it->second].insert(k);
    }
  if (clocks.empty()) {
    r.note = "nothing to do: the design has no global clocks";
    r.ok = true;
    return r;
  }
  const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
  for (NLX_ATOM_OTERM* clock : clocks)
    if (!lur.taint_oterm(clock)) {
      r.error = fmt::format("the clock {} cannot be ripped up: {}", clock->get_string_hpath(), lur.last_error());
      lur.restore_checkpoint(start);
      return r;
    }
  ++r.trials;
  const LUR_RESULT done = lur.implement(LUR_IMPLEMENT_ARGS{});
  if (!done.ok()) {
    const LUR_RESTORE_RESULT back = lur.restore_checkpoint(start);
    r.error = fmt::format("the clocks could not be allocated again: {}{}", done.message,
                          back ? std::string() : "; the design could not be taken back: " + back.message);
    return r;
  }
  size_t reached = 0;
  for (const std::set<int>& s : sectors) reached += s.size();
  r.after = bsyn_measure(kem);
  r.note = fmt::format("{} clock(s) allocated again over the sector clock network, reaching {} of {} sector(s) in all",
                       clocks.size(), reached, clocks.size() * size_t(die->get_sectors().count()));
  r.ok = true;
  return r;
}
