// Clock allocation of the divide-and-conquer flow (see the header).
#include "plek_eco_dnc_jiv.h"

#include <string>
#include <vector>

#include "bsyn/bsyn.h"
#include "cfg/cfg.h"
#include "gen/gen.h"
#include "lur/lur.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "nlx/owlt.h"
#include "plek_eco_dnc_helpers.h"
#include "plek_eco_dnc_shell.h"
#include "plek_eco_dnc_top_routing.h"
#include "plek_eco_lur.h"
#include "plek_eco_reroute.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_timing_analysis.h"

namespace PLEK_DNC {

namespace {

// Null when there is no environment, or when the environment has no routing; each caller tests the
// result before using it.
NLX_RE_ROUTING* routing_of_design()
{
  TREN_ENV* env = TREN_ENV::get_env();
  return env ? env->get_routing() : nullptr;
}

// The netlist dump is written only with `debug`, and a dump that fails is just logged, so it can't
// stop the flow. The cookie line is logged in either case, as long as a design is loaded.
void dump_and_log(bool debug, const char* stem)
{
  if (debug)
    if (const std::string why = debug_dump_netlist(stem, false); !why.empty()) PLEK_DEBUG("{}", why);
  if (TREN_ENV* env = TREN_ENV::get_env())
    if (env->get_design()) PLEK_DEBUG("{} cookie={}", stem, env->get_design()->get_cookie());
}

}  // namespace

// The cache holds element words and not record numbers, because the restore looks the records up
// afresh after the allocation. If record 12 holds element 70 and its parent record holds element
// 50, the entry is 70 -> 50.
DNC_JIV_ROUTING_CACHE dnc_pre_jiv_cache_routing()
{
  DNC_JIV_ROUTING_CACHE cache;
  const NLX_RE_ROUTING* rt = routing_of_design();
  if (!rt || !cfg_is_on("dnc_pre_jiv_cache_routing", false)) return cache;
  // -1 is both the start value and the end mark of the record walk.
  for (int32_t r = rt->next_used_unsplit_record(-1); r != -1; r = rt->next_used_unsplit_record(r)) {
    if (!rt->is_routing_element(r)) continue;
    const int32_t parent = rt->get_parent(r);
    // Roots have no parent (-1) and so get no entry; a pair is kept only when both ends are
    // routing elements.
    if (parent != -1 && rt->is_routing_element(parent)) cache.emplace(rt->raw_element(r), rt->raw_element(parent));
  }
  return cache;
}

// Works in two steps: it first maps the present element words to records and lists the moves, then
// makes them. With the cached pair 70 -> 50, if 70 is now a root in record 31 and 50 sits in
// record 9, the move is (9, 31).
size_t dnc_post_jiv_restore_routing(const DNC_JIV_ROUTING_CACHE& cache)
{
  NLX_RE_ROUTING* rt = routing_of_design();
  if (!rt || cache.empty()) return 0;
  boost::unordered_flat_map<int32_t, int32_t> record_of;
  for (int32_t r = rt->next_used_unsplit_record(-1); r != -1; r = rt->next_used_unsplit_record(r))
    if (rt->is_routing_element(r)) record_of.emplace(rt->raw_element(r), r);
  std::vector<std::pair<int32_t, int32_t>> moves;  // (parent record, root record)
  for (int32_t root : rt->roots()) {
    if (rt->is_split_record(root) || !rt->is_routing_element(root)) continue;
    const auto parent = cache.find(rt->raw_element(root));
    if (parent == cache.end()) continue;
    // When the parent element has no record any more, the tree stays a root.
    if (const auto at = record_of.find(parent->second); at != record_of.end()) moves.emplace_back(at->second, root);
  }
  PLEK_DEBUG("dnc_post_jiv_restore_routing found {} connections to make", moves.size());
  // Returns before a modifier is opened on the routing when there is nothing to move.
  if (moves.empty()) return 0;
  NLX_RE_ROUTING_MODIFIER modifier(*rt, "dnc_post_jiv_restore_routing");
  size_t moved = 0;
  // The moves come from a finished list because each one turns a root into a child, which changes
  // the set the loop above walks. A refused move isn't counted, so the result can be lower than
  // the number logged.
  for (const auto& [parent, root] : moves)
    if (modifier.move_tree_under(parent, root)) ++moved;
  return moved;
}

DNC_STEP dnc_physical_clock_allocation()
{
  // In this mode neither the timing analysis nor the full allocation below is reached.
  if (cfg_is_on("dnc_preserve_live_routing", false)) {
    if (!allocate_unrouted_clocks(nullptr))
      return DNC_STEP::fail("the clock allocation could not route every clock (the error before names the clock)");
    return {};
  }
  TREN_ENV* env = TREN_ENV::get_env();
  PLEK_ECO_LUR* eco = PLEK_ECO_LUR::get_instance();
  if (!env || !eco) return DNC_STEP::fail("no design is loaded");
  // The allocation below takes its timing netlist from this analysis, so a design without one is
  // refused here.
  TREN_WIV_UTILITY* wiv = zhd_analyse_timing(*env, 0, 2);
  if (!wiv || !wiv->get_kem_netlist()) return DNC_STEP::fail("the design has no timing: " + env->last_error());
  const BSYN_RESULT r = bsyn_clock_allocation(eco->engine(), *wiv->get_kem_netlist());
  if (!r.ok) return DNC_STEP::fail(r.error);
  PLEK_DEBUG("dnc clock allocation: {}", r.note);
  return {};
}

// The order matters: locations are filled before the allocation that needs them, and the routing
// is cached before the allocation can disturb it.
DNC_STEP dnc_clocks_run_jiv(Tcl_Interp* interp)
{
  GEN_PROFILER profile(PLEK_TAG, "dnc_clocks_run_jiv", "DNC");
  const bool debug = cfg_is_on("dnc_debug", false);
  if (cfg_is_on("dnc_eplace_cache", false)) {
    // A missing or unreadable cache leaves the locations to the fill below.
    bool loaded = false;
    if (const DNC_STEP s = read_eplace_cache(&loaded); !s.ok) PLEK_DEBUG("dnc_clocks_run_jiv: {}", s.why);
    // Fills only what the cache file did not supply; the write that follows then stores the
    // complete set for a later run.
    if (DNC_STEP s = set_missing_eplace_locations(interp, true); !s.ok) return s;
    if (DNC_STEP s = write_eplace_cache(); !s.ok) return s;
  } else if (DNC_STEP s = set_missing_eplace_locations(interp, true); !s.ok) {
    return s;
  }
  dump_and_log(debug, "dnc_flow_pre_jiv");
  const DNC_JIV_ROUTING_CACHE cache = dnc_pre_jiv_cache_routing();
  if (DNC_STEP s = dnc_physical_clock_allocation(); !s.ok) return s;
  dnc_post_jiv_restore_routing(cache);
  dump_and_log(debug, "dnc_flow_post_jiv");
  return {};
}

DNC_STEP eco_run_jiv_wrapper(Tcl_Interp* interp)
{
  GEN_PROFILER profile(PLEK_TAG, "eco_run_jiv_wrapper");
  std::string why;
  if (!dnc_init_device_cache(&why)) return DNC_STEP::fail(why);
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_RE_ROUTING* rt = routing_of_design();
  if (!env || !rt) PLEK_INTERNAL_ERROR("routing");
  PLEK_ECO_LUR* eco = PLEK_ECO_LUR::get_instance();
  if (!eco) return DNC_STEP::fail("no design is loaded");
  // A clock-tree-root mark of an output that no longer drives routing goes.
  const OWLT::DETAIL::DEFINITION* root_trait = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get().find_or_create_definition(
      OWLT::OBJECT_KIND::OTERM, OWLT::TYPE_TEXT, PIV_TRAIT_NAME(CLK_TREE_ROOT_TRAIT, "clock"));
  OWLT::TRAIT_TABLE& table = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
  if (const ZHD_DESIGN* design = ZHD_ROOT::get().get_design())
    for (const auto& p : design->partitions()) {
      if (!p || !p->get_netlist()) continue;
      for (NLX_ATOM_NODE* node : p->get_netlist()->nodes(NLX_TRAVERSE_LOCAL))
        for (NLX_ATOM_OTERM* out : node->oterms()) {
          if (!out || !table.find_value(*root_trait, out)) continue;
          const int32_t record = rt->find_source_record_for_port(out, NLX_ATOM_LOGICAL_PORT());
          PLEK_DEBUG("JIV_WRAPPER: found trait on oterm={}:{} rt_id={} name={}", node->get_id(), out->get_port_type(),
                     record, out->get_string_hpath());
          // Only the mark is removed; the output and its connections stay as they are.
          if (record == -1) table.reset_value(*root_trait, out);
        }
    }
  NLX_ATOM_NETLIST* netlist = env->get_atom_netlist();
  if (!netlist) PLEK_INTERNAL_ERROR("netlist");
  // Placed nodes without an early-placement location take their place's.
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN)) {
    if (nlx_is_hierarchical(node) || node->is_io() || node->is_pll() || node->is_clkbuf()) continue;
    float x = -1.0f, y = -1.0f;
    // One coordinate of 0 or more is enough to count as located, so (3, -1) is left alone while
    // (-1, -1) is filled in.
    const bool located = node->get_eplace_location(x, y) && (x >= 0 || y >= 0);
    if (located || node->get_location_index() == NLX_LOCATION_UNPLACED) continue;
    const DNC_LOCATION_COORDINATES at = get_location_coordinates(node->get_location_index());
    // A node placed at column 12, row 7 gets (12.0, 7.0). An index outside the device gives -1
    // coordinates and is skipped.
    if (at.x >= 0 && at.y >= 0) eco->engine().set_eplace_location(node, float(at.x), float(at.y));
  }
  {
    // The inner block bounds the override: its destructor writes the old value back on the early
    // return as well as on success. While it is on, dnc_physical_clock_allocation takes its branch
    // for unrouted clocks only.
    const DNC_SCOPED_INI_SETTING preserve("dnc_preserve_live_routing", true);
    if (DNC_STEP s = dnc_clocks_run_jiv(interp); !s.ok) return s;
    dnc_remove_global_virtual_nodes();
  }
  return {};
}

}  // namespace PLEK_DNC
