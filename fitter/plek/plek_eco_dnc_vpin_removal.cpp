// Taking the virtual pins out again: one pin (its fan-out handed back to its
// driver), every placed pin, their marks only, the pins without routing,
// and the removal of all (or the timing-critical) pins with a legalisation
// under a checkpoint that puts them back when the legalisation fails.
#include <algorithm>
#include <functional>
#include <future>
#include <optional>
#include <unordered_set>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "lur/lur_held_deletions.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "obik/obik.h"
#include "plek_eco_dnc_vpins.h"
#include "plek_eco_lur.h"
#include "plek_eco_translator.h"
#include "plek_eco_wirelut.h"
#include "plek_utils.h"
#include "timing/kem.h"
#include "timing/sta.h"
#include "timing/sta_held.h"
#include "zhd/zhd_env.h"

namespace PLEK_ECO_DNC {

namespace {

NLX_ATOM_NETLIST* atom_netlist()
{
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  if (!netlist) PLEK_INTERNAL_ERROR("netlist");
  return netlist;
}

PLEK_ECO_LUR& edit_context()
{
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("eco_lur");
  return *lur;
}

bool is_placed_pin(const NLX_ATOM_NODE* node)
{
  return node->is_lcell_comb() && has_dnc_vpin_bits(node) && node->is_placed();
}

std::string get_atom_type_name(const NLX_ATOM_NODE* node) { return nlx_atom_type_name(node->get_atom_type()); }

}  // namespace

bool remove_wirelut(NLX_ATOM_NODE* node)
{
  if (!node->is_modifiable()) {
    PLEK_DEBUG("Wirelut is not modifiable!");
    return false;
  }
  PLEK_ECO_LUR& lur = edit_context();
  const std::vector<NLX_ATOM_ITERM*> ins = node->iterms();
  NLX_ATOM_ITERM* input = ins.empty() ? nullptr : ins.front();
  NLX_ATOM_OTERM* source = input ? input->get_source(NLX_TRAVERSE_LOCAL) : nullptr;
  const bool input_inverted = input && input->is_inverted();
  std::vector<NLX_ATOM_ITERM*> fanouts;
  for (NLX_ATOM_OTERM* out : node->oterms())
    for (NLX_ATOM_ITERM* port : out->fanout(NLX_TRAVERSE_LOCAL)) fanouts.push_back(port);
  // The real sinks beyond block ports, routed again with their new driver.
  std::vector<NLX_ATOM_ITERM*> beyond;
  for (NLX_ATOM_OTERM* out : node->oterms())
    for (NLX_ATOM_ITERM* t : out->fanout(NLX_TRAVERSE_FLATTEN)) beyond.push_back(t);
  for (NLX_ATOM_ITERM* port : fanouts) {
    const bool invert = port->is_inverted() != input_inverted;
    lur.disconnect(port, true);
    if (source && !lur.engine().connect_to_driver(source, port, invert, NLX_GLOBAL_NONE))
      PLEK_INTERNAL_ERROR("wirelut fanout connect");
  }
  if (input) lur.disconnect(input, true);
  lur.delete_atom(node);
  for (NLX_ATOM_ITERM* t : beyond)
    if (lur.engine().is_alive(t) && t->get_source(NLX_TRAVERSE_FLATTEN)) lur.engine().reroute(t);
  return true;
}

size_t remove_vpin_wireluts()
{
  std::vector<NLX_ATOM_NODE*> pins;
  for (NLX_ATOM_NODE* node : atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN))
    if (is_placed_pin(node)) pins.push_back(node);
  size_t removed = 0;
  for (NLX_ATOM_NODE* node : pins) {
    size_t driven = 0;
    for (NLX_ATOM_ITERM* in : node->iterms())
      if (in->get_source(NLX_TRAVERSE_LOCAL)) ++driven;
    if (driven > 1) PLEK_INTERNAL_ERROR("driving_oterm == nullptr");
    if (remove_wirelut(node)) ++removed;
  }
  PLEK_DEBUG("dnc_remove_vpin_wireluts: removed={}", removed);
  return removed;
}

size_t remove_vpin_wirelut_flags()
{
  size_t count = 0;
  for (NLX_ATOM_NODE* node : atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) {
    if (!node->is_placed() || !node->test_bit(NLX_ATOM_BITS_VPIN)) continue;
    if (node->test_bit(NLX_ATOM_BITS_WIRELUT)) ++count;
    node->clear_bit(NLX_ATOM_BITS_WIRELUT);
    node->clear_bit(NLX_ATOM_BITS_VPIN);
  }
  PLEK_DEBUG("dnc_remove_vpin_wirelut_flags: removed_flags={}", count);
  return count;
}

namespace {

// The bands of `depth` columns or rows on both sides of every border of a
// one-row or one-column grid.
std::vector<DNC_BOX> vpin_regions(const PARTITION_INFO& info, int depth)
{
  std::vector<DNC_BOX> bands;
  const auto [columns, rows] = info.get_grid_size();
  if (columns != 1 && rows != 1) return bands;
  const size_t n = info.regions.size();
  for (size_t i = 1; i < n; ++i) {
    const DNC_BOX& b = info.regions[i];
    if (i > 1)
      bands.push_back(columns == 1 ? DNC_BOX{b.lx(), b.ly(), b.hx(), b.ly() + depth - 1}
                                   : DNC_BOX{b.lx(), b.ly(), b.lx() + depth - 1, b.hy()});
    if (i + 1 < n)
      bands.push_back(columns == 1 ? DNC_BOX{b.lx(), b.hy() - depth + 1, b.hx(), b.hy()}
                                   : DNC_BOX{b.hx() - depth + 1, b.ly(), b.hx(), b.hy()});
  }
  return bands;
}

void check_vpin_regions()
{
  if (!fill_vpin_device_cache()) return;
  const VPIN_DEVICE_CACHE& c = vpin_device_cache();
  // The grid of the design's own partitions: the cuts of dnc_cut_command are
  // the split's; without a split here the whole device is one partition.
  const PARTITION_INFO info({}, {}, c.width, c.height);
  const std::vector<DNC_BOX> bands = vpin_regions(info, vpin_bank_depth(15));
  for (NLX_ATOM_NODE* node : atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) {
    if (is_dnc_vpin_node(node) || !node->is_placed() || node->is_hierarchical()) continue;
    const VPIN_COORDINATES at = vpin_location_coordinates(node->get_location_index());
    for (const DNC_BOX& b : bands)
      if (b.contains(at.x, at.y))
        PLEK_DEBUG("Found non-vpin node in vpin_region={},{}-{},{} node={} desc={} xy={},{} name={}", b.lx(), b.ly(),
                   b.hx(), b.hy(), node->get_id(), get_atom_type_name(node), at.x, at.y, node->get_string_hpath());
  }
}

}  // namespace

bool dnc_post_merge_vpin_processing(bool allow_removal)
{
  bool result = true;
  const bool svt = cfg_is_on("dnc_flow_svt", false), km = cfg_is_on("dnc_flow_km", false);
  bool check_regions = false;
  if (svt || km) {
    const bool remove = allow_removal && cfg_is_on("dnc_svt_remove_wireluts", !km);
    if (remove) {
      remove_vpin_wireluts();
    } else if (cfg_is_on("dnc_svt_remove_wirelut_flags", false)) {
      remove_vpin_wirelut_flags();
      result = false;
    }
    if (km) check_regions = cfg_is_on("dnc_check_vpin_regions", false);
  }
  if (check_regions) check_vpin_regions();
  return result;
}

namespace {

// The router criticality of each connection that the removal of `pins` and
// `wires` routes again (each sink beyond them, keyed by its input): one
// timing analysis of the design with the cells still in, where every path
// across a crossing passes its cell, so the worse of the cell's and the
// sink's worst setup slack bounds the connection's. Within ini
// dnc_merge_reroute_critical_range_ps (4000) of the design's worst slack the
// criticality falls from 0.99 to 0; the other connections get none (the
// router's default 0, as before). The timing netlist goes again when the
// design had none, unless `keep_timing`: the edit engine then marks what the
// removal changes, and a timing update afterwards analyses only that.
//
// start() builds the timing netlist and notes the cells, their sinks and
// their timing nodes (all that reads the design); a netlist built from
// nothing is propagated and its slacks read on a thread of its own (ini
// dnc_merge_criticalities_beside_joins, on), which reads the timing netlist
// alone, while the caller takes the pins out: the edits only mark what they
// change, and nothing reads or writes the timing netlist until finish().
// The criticalities are those of the design before the removal either way.
class REROUTE_CRITICALITIES {
public:
  using MAP = boost::unordered_flat_map<NLX_ATOM_ITERM*, float>;

  void start(const std::vector<NLX_ATOM_NODE*>& pins, const std::vector<NLX_ATOM_NODE*>& wires, bool keep_timing)
  {
    m_range = cfg_get_int_value("dnc_merge_reroute_critical_range_ps", 4000);
    TREN_ENV* env = TREN_ENV::get_env();
    if (!env || m_range <= 0) return;
    m_env = env;
    m_drop_timing = !env->wiv_is_on() && !keep_timing;
    const bool beside = cfg_is_on("dnc_merge_criticalities_beside_joins", true);
    {
      std::optional<STA_HOLD_FULL_PROPAGATION_SCOPE> hold;
      if (beside) hold.emplace();
      TREN_WIV_UTILITY* wiv = env->get_wiv_utility_or_create_if_necessary(0, 2, 5);
      m_kem = wiv ? wiv->get_kem_netlist() : nullptr;
      if (!m_kem) {
        PLEK_DEBUG("reroute_criticalities: no timing ({}); the connections are routed without criticalities",
                   env->last_error());
        return;
      }
      m_kem->update_timing();
    }
    boost::unordered_flat_set<const NLX_ATOM_NODE*> going(pins.begin(), pins.end());
    going.insert(wires.begin(), wires.end());
    // Each cell's and sink's timing nodes, the atoms in the order they are
    // read, each once.
    boost::unordered_flat_set<NLX_ATOM_ID> noted;
    auto note = [&](const NLX_ATOM_NODE* atom) {
      if (noted.insert(atom->get_id()).second) m_atoms.push_back(m_kem->get_nodes_of_atom(atom->get_id()));
    };
    for (const NLX_ATOM_NODE* cell : going) {
      CELL& c = m_cells.emplace_back();
      c.id = cell->get_id();
      note(cell);
      for (NLX_ATOM_OTERM* o : cell->oterms())
        for (NLX_ATOM_ITERM* t : o->fanout(NLX_TRAVERSE_FLATTEN))
          if (!going.contains(t->get_my_node())) {
            c.sinks.emplace_back(t, t->get_my_node()->get_id());
            note(t->get_my_node());
          }
    }
    if (sta_full_propagation_held(*m_kem)) {
      m_work = std::async(std::launch::async, [this] { analyse(); });
    } else {
      // Up to date already (a netlist kept from before): read here.
      const STA_SLACK_READER up_to_date(*m_kem);
      analyse();
    }
  }

  // The criticalities; the timing netlist dropped when the design had none
  // and it is not kept.
  MAP finish()
  {
    if (m_work.valid()) m_work.get();
    if (!m_kem) return std::move(m_out);
    if (m_drop_timing) m_env->delete_wiv_utility_completely();
    PLEK_DEBUG("reroute_criticalities: worst slack {} ps, {} cells and sinks within {} ps, {} connections critical",
               m_worst, m_slacks, m_range, m_out.size());
    return std::move(m_out);
  }

private:
  struct CELL {
    NLX_ATOM_ID id = NLX_INVALID_ATOM_ID;
    std::vector<std::pair<NLX_ATOM_ITERM*, NLX_ATOM_ID>> sinks;  // beyond the cells going, each with its atom
  };

  // Reads the timing netlist alone (on the thread when the propagation was
  // held).
  void analyse()
  {
    const STA_AS_ANALYSED_SCOPE as_analysed;
    (void)sta_finish_held_propagation(*m_kem);
    const WIV_INCR_WNS_MAP map = sta_get_wns_map(m_kem);
    for (const auto& [domain, values] : map)
      if (values.worst_slack != STA_NO_SLACK && (m_worst == STA_NO_SLACK || values.worst_slack < m_worst))
        m_worst = values.worst_slack;
    // Each cell's and sink's worst setup slack within the range of the
    // design's worst (the least over the atom's timing nodes), read for
    // those atoms alone: the scan of every timing node of the design for
    // the nodes within the range gave the same for them.
    boost::unordered_flat_map<NLX_ATOM_ID, int32_t> slack;
    if (m_worst != STA_NO_SLACK && !map.empty()) {
      int64_t ref = INT32_MAX;
      for (const auto& [domain, values] : map) ref = std::min<int64_t>(ref, values.worst_slack);
      const STA_SLACK_READER reader(*m_kem);
      for (const std::vector<KEM_NODE*>& nodes : m_atoms)
        for (KEM_NODE* node : nodes) {
          const int32_t s = reader.worst_setup_slack(node);
          if (s == STA_NO_SLACK || int64_t(s) > ref + m_range) continue;
          auto [it, fresh] = slack.emplace(node->get_atom_id(), s);
          if (!fresh) it->second = std::min(it->second, s);
        }
    }
    m_slacks = slack.size();
    for (const CELL& cell : m_cells) {
      const auto at_cell = slack.find(cell.id);
      if (at_cell == slack.end()) continue;
      for (const auto& [t, atom] : cell.sinks) {
        const auto at_sink = slack.find(atom);
        if (at_sink == slack.end()) continue;
        const double above = double(std::max(at_cell->second, at_sink->second)) - m_worst;
        const float c = float(0.99 * (1.0 - above / m_range));
        if (c >= 0.01f) m_out[t] = c;
      }
    }
  }

  int32_t m_range = 0;
  TREN_ENV* m_env = nullptr;
  bool m_drop_timing = false;
  KEM_NETLIST* m_kem = nullptr;
  std::vector<CELL> m_cells;
  std::vector<std::vector<KEM_NODE*>> m_atoms;
  std::future<void> m_work;
  int32_t m_worst = STA_NO_SLACK;
  size_t m_slacks = 0;
  MAP m_out;
};

// Removes `pins` (and the wire LUTs `wires`) under a checkpoint and
// legalises; a failed legalisation restores the checkpoint. With
// `timing_driven` and `keep_timing` the timing netlist of the criticalities
// stays (reroute_criticalities).
VPIN_REROUTE_RESULT remove_and_reroute(Tcl_Interp* interp, const std::vector<NLX_ATOM_NODE*>& pins,
                                       const char* pre_legalize_key, const std::vector<NLX_ATOM_NODE*>& wires = {},
                                       bool timing_driven = false, DNC_VPIN_JOINER* joiner = nullptr,
                                       bool keep_timing = false)
{
  VPIN_REROUTE_RESULT r;
  PLEK_ECO_LUR& lur = edit_context();
  r.found = pins.size();
  if (cfg_is_on(pre_legalize_key, true)) {
    if (interp) (void)obik_tcl_eval_words(interp, {"eco", "enable_ista", "INCREMENTAL"});
    LUR_RESULT first;
    if (lur.legalize(first).status != LUR_IMPLEMENT_SUCCESS)
      PLEK_DEBUG("initial legalisation before the removal: {}", lur_implement_status_text(first.status));
  }
  const LUR_CHECKPOINT_ID checkpoint = lur.engine().get_checkpoint_id();
  // The connections beyond the cells taken out, with the criticality one
  // timing analysis of the design (the cells still in) gives each; the pins
  // go while it runs (no pin's removal routes or reads a criticality).
  REROUTE_CRITICALITIES analysis;
  if (timing_driven) analysis.start(pins, wires, keep_timing);
  // The cells leave the netlist's list together after the last one's
  // removal (each cut out at its own, as before): one by one, each searched
  // and shifted the top's list of atoms.
  lur_hold_deletions(lur.engine());
  for (NLX_ATOM_NODE* node : pins)
    if (joiner ? joiner->remove(node) : remove_wirelut(node)) ++r.removed;
  const REROUTE_CRITICALITIES::MAP critical = analysis.finish();
  // A criticality set before (eco set_router_criticality) comes back after.
  auto& criticalities = lur.implement_args().criticalities;
  boost::unordered_flat_map<NLX_ATOM_ITERM*, float> earlier;
  for (const auto& [t, c] : critical) {
    if (const auto it = criticalities.find(t); it != criticalities.end()) earlier.emplace(t, it->second);
    criticalities[t] = c;
  }
  // The routes beyond the route-throughs' wire LUTs are kept too, joined as
  // the pins' are (ini dnc_merge_keep_route_through_routes, on): each such
  // cell fed up to a few hundred sinks in the diagonal partition, whose
  // routes (joined beyond their pins a moment before) were all routed again
  // from the driver, most of the removal's routing. A sink whose criticality
  // is at least ini dnc_merge_route_through_reroute_criticality percent (80)
  // is routed again timing-driven all the same: its kept route ran through
  // the neighbour's area.
  const bool join_wires = joiner && cfg_is_on("dnc_merge_keep_route_through_routes", true);
  const float least =
      float(std::clamp(cfg_get_int_value("dnc_merge_route_through_reroute_criticality", 80), 0, 101)) / 100.0f;
  const std::function<bool(const NLX_ATOM_ITERM*)> reroute = [&](const NLX_ATOM_ITERM* t) {
    const auto it = critical.find(const_cast<NLX_ATOM_ITERM*>(t));
    return it != critical.end() && it->second >= least;
  };
  for (NLX_ATOM_NODE* node : wires) {
    if (joiner && !join_wires) joiner->count_routed_again(node);
    if (join_wires ? joiner->remove(node, reroute) : remove_wirelut(node)) ++r.route_throughs;
  }
  lur_release_deletions(lur.engine());
  if (joiner) joiner->release_search_state();
  PLEK_DEBUG("removed={} route_throughs={}", r.removed, r.route_throughs);
  LUR_IMPLEMENT_ARGS& args = lur.implement_args();
  args.aggressive_routability = true;
  args.report_no_routes = false;
  args.do_placement = false;
  LUR_RESULT result;
  lur.legalize(result);
  for (const auto& [t, c] : critical) criticalities.erase(t);
  for (const auto& [t, c] : earlier) criticalities[t] = c;
  r.legalized = result.status == LUR_IMPLEMENT_SUCCESS;
  if (!r.legalized) {
    PLEK_DEBUG("restore_and_reroute_vpins legalize failed!");
    r.why = safe_format("the legalisation after the removal failed ({}); the pins are back",
                        lur_implement_status_text(result.status));
    lur.engine().restore_checkpoint(checkpoint);
  }
  dnc_post_merge_vpin_processing(false);
  return r;
}

}  // namespace

bool is_route_through_wire_lut(const NLX_ATOM_NODE* node)
{
  const ARX_INSTANCE_NAME* name = node ? node->get_instance_name() : nullptr;
  return name && node->is_lcell_comb() && name->get_unit_name().starts_with("eco_rtwire_") && atom_is_wire_lut(node);
}

namespace {

// Every virtual pin of the design, and with `route_throughs` the wire LUTs
// of the split's route-throughs.
void collect_vpins(bool route_throughs, std::vector<NLX_ATOM_NODE*>& pins, std::vector<NLX_ATOM_NODE*>& wires)
{
  (void)edit_context();
  build_name_lookup(atom_netlist());
  for (NLX_ATOM_NODE* node : atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) {
    if (is_dnc_vpin_node(node))
      pins.push_back(node);
    else if (route_throughs && is_route_through_wire_lut(node))
      wires.push_back(node);
  }
  PLEK_DEBUG("Found vpins={} route_through_wire_luts={}", pins.size(), wires.size());
}

}  // namespace

VPIN_REROUTE_RESULT dnc_remove_and_reroute_vpins(Tcl_Interp* interp, bool route_throughs, bool timing_driven)
{
  std::vector<NLX_ATOM_NODE*> pins, wires;
  collect_vpins(route_throughs, pins, wires);
  return remove_and_reroute(interp, pins, "dnc_reroute_vpins_pre_legalize", wires, timing_driven);
}

VPIN_REROUTE_RESULT dnc_remove_vpins_keeping_routes(Tcl_Interp* interp, VPIN_JOIN_STATS* stats, bool route_throughs,
                                                    bool timing_driven, bool keep_timing)
{
  std::vector<NLX_ATOM_NODE*> pins, wires;
  collect_vpins(route_throughs, pins, wires);
  DNC_VPIN_JOINER joiner;
  VPIN_REROUTE_RESULT r =
      remove_and_reroute(interp, pins, "dnc_reroute_vpins_pre_legalize", wires, timing_driven, &joiner, keep_timing);
  if (stats) {
    *stats = joiner.stats();
    // A sink that kept its route may have gone since with a later cell (a
    // pin or a route-through's wire LUT beyond a pin): only the sinks still
    // in the design are kept, while the edit engine still knows the others.
    const LUR& engine = edit_context().engine();
    if (r.legalized)
      std::erase_if(stats->kept, [&](const NLX_ATOM_ITERM* t) { return !engine.is_alive(t); });
    else
      stats->kept.clear();
    const std::vector<const NLX_ATOM_ITERM*>& later = stats->routed_again_later;
    stats->connections_kept =
        size_t(std::count_if(stats->kept.begin(), stats->kept.end(), [&](const NLX_ATOM_ITERM* t) {
          return !std::binary_search(later.begin(), later.end(), t);
        }));
  }
  return r;
}

VPIN_REROUTE_RESULT dnc_remove_and_reroute_critical_vpins(Tcl_Interp* interp)
{
  TREN_ENV* env = TREN_ENV::get_env();
  TREN_WIV_UTILITY* wiv = env ? env->get_wiv_utility_or_create_if_necessary() : nullptr;
  KEM_NETLIST* kem = wiv ? wiv->get_kem_netlist() : nullptr;
  if (!kem) {
    VPIN_REROUTE_RESULT r;
    r.why = safe_format("the design has no timing netlist ({})", env ? env->last_error() : std::string("no design"));
    return r;
  }
  wiv->perform_quick_timing_analysis(false);
  build_name_lookup(atom_netlist());
  const WIV_INCR_WNS_MAP map = sta_get_wns_map(kem);
  const std::vector<std::pair<KEM_NODE*, int32_t>> critical = sta_get_crit_range_nodes(kem, &map, 0);
  std::vector<NLX_ATOM_NODE*> pins;
  std::unordered_set<NLX_ATOM_NODE*> seen;
  for (const auto& [timing_node, slack] : critical) {
    if (!timing_node) PLEK_INTERNAL_ERROR("timing_atom");
    NLX_ATOM_NODE* atom = env->get_design()->get_nlx_atom_node(timing_node->get_atom_id());
    if (atom && is_dnc_vpin_node(atom) && seen.insert(atom).second) pins.push_back(atom);
  }
  PLEK_DEBUG("Found crit_vpins={}, crit_nodes={}", pins.size(), critical.size());
  return remove_and_reroute(interp, pins, "dnc_reroute_critical_pins_pre_legalize");
}

size_t dnc_remove_unrouted_vpins()
{
  TREN_ENV* env = TREN_ENV::get_env();
  const NLX_RE_ROUTING* routing = env ? env->get_routing() : nullptr;
  std::vector<NLX_ATOM_NODE*> unrouted;
  size_t total = 0;
  for (NLX_ATOM_NODE* node : atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) {
    if (!node->is_lcell_comb() || !node->test_bit(NLX_ATOM_BITS_VPIN) || !node->test_bit(NLX_ATOM_BITS_WIRELUT))
      continue;
    ++total;
    bool routed = false;
    if (routing) {
      for (NLX_ATOM_ITERM* in : node->iterms())
        if (!routing->find_sink_records_for_port(in, NLX_ATOM_LOGICAL_PORT(in)).empty()) routed = true;
      for (NLX_ATOM_OTERM* out : node->oterms()) {
        if (routed) break;
        if (routing->find_source_record_for_port(out, NLX_ATOM_LOGICAL_PORT(out)) != -1) {
          routed = true;
          break;
        }
        for (NLX_ATOM_ITERM* fan : out->fanout(NLX_TRAVERSE_FLATTEN))
          if (!routing->find_sink_records_for_port(fan, NLX_ATOM_LOGICAL_PORT(fan)).empty()) routed = true;
      }
    }
    if (!routed) unrouted.push_back(node);
  }
  size_t removed = 0;
  for (NLX_ATOM_NODE* node : unrouted)
    if (remove_wirelut(node)) ++removed;
  PLEK_DEBUG("remove_unrouted_vpins: removed {} vpins of {}, {} total vpins", removed, unrouted.size(), total);
  return removed;
}

}  // namespace PLEK_ECO_DNC
