// Divide-and-conquer merge steps (plek_eco_dnc_merge.h).
#include "plek_eco_dnc_merge.h"

#include <malloc.h>
#include <signal.h>
#include <sys/utsname.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/ranges.h>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "dev/rgv_route.h"
#include "gen/gen.h"
#include "gen/gen_threads.h"
#include "legality/r7m.h"
#include "lur/lur.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_driver_marks.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "nlx/owlt.h"
#include "obik/obik.h"
#include "place_db/place_db.h"
#include "plek_dev_utils.h"
#include "plek_eco_dnc_helpers.h"
#include "plek_eco_dnc_restore.h"
#include "plek_eco_dnc_shell.h"
#include "plek_eco_dnc_svg.h"
#include "plek_eco_dnc_top_routing.h"
#include "plek_eco_dnc_vpins.h"
#include "plek_eco_lur.h"
#include "plek_eco_recompile.h"
#include "plek_eco_reroute.h"
#include "plek_eco_stamp.h"
#include "plek_eco_stamp_hierarchy.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "skerry/skerry.h"
#include "timing/kem.h"
#include "x3n3/x3n3.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_partition_db.h"
#include "zhd/zhd_timing_analysis.h"

namespace {

constexpr uint32_t UNPLACED = 0xFFFFFFFFu;

bool in_routing(uint32_t location) { return location != UNPLACED && (location & 0x80000000u) != 0; }

std::string short_name(const NLX_ATOM_NODE* node)
{
  return node && node->get_instance_name() ? node->get_instance_name()->get_short_hpath(0) : std::string();
}

NLX_ATOM_NETLIST* atom_netlist()
{
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  if (!netlist) PLEK_INTERNAL_ERROR("netlist");
  return netlist;
}

NLX_RE_ROUTING& chip_routing()
{
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_RE_ROUTING* routing = env ? env->get_routing() : nullptr;
  if (!routing) PLEK_INTERNAL_ERROR("routing");
  return *routing;
}

// Routing elements any used record of the routing holds.
boost::unordered_flat_set<uint32_t> used_elements(const NLX_RE_ROUTING& rt)
{
  boost::unordered_flat_set<uint32_t> used;
  for (int32_t r = rt.next_used_unsplit_record(-1); r != -1; r = rt.next_used_unsplit_record(r))
    if (rt.is_routing_element(r)) used.insert(rt.element_gid(r));
  return used;
}

void dump(bool on, const char* stem)
{
  if (!on) return;
  if (const std::string why = debug_dump_netlist(stem, false); !why.empty()) PLEK_DEBUG("dnc dump {}: {}", stem, why);
}

bool is_vpin_atom(const NLX_ATOM_NODE* n)
{
  if (!n->is_lcell_comb()) return false;
  if (n->test_bit(NLX_ATOM_BITS_ECO_MODIFIED)) return true;
  return n->get_instance_name() && n->get_instance_name()->get_unit_name().starts_with("vpin_dnc");
}

bool is_split_partition(const ZHD_PARTITION& p) { return !p.is_top() && p.get_name().starts_with("dcp_"); }

std::string lower(std::string s)
{
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

}  // namespace

// ------------------------------------------------------------ locations

void dnc_set_node_location(NLX_ATOM_NODE* node, uint32_t location, bool direct)
{
  if (!node) PLEK_INTERNAL_ERROR("node");
  if (direct) {
    if (location == UNPLACED) {
      node->set_location(0, UNPLACED);
      return;
    }
    // The element kind follows the location (the engine's own setter knows it).
    DEV_ELEMENT_ENUM_VALUE kind = 0;
    if (PLEK_ECO_LUR* lur = PLEK_ECO_LUR::exists() ? PLEK_ECO_LUR::get_instance() : nullptr)
      if (const NLX_ATOM_NODE* other = lur->engine().get_atom_at(location)) kind = other->get_location_element();
    node->set_location(kind, location);
    return;
  }
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("lur");
  if (!lur->engine().set_location(node, location))
    PLEK_DEBUG("dnc_set_node_location: {} to {} refused: {}", short_name(node), location, lur->engine().last_error());
}

std::vector<FLOATING_VOLU> collect_floating_volu()
{
  NLX_ATOM_NETLIST* netlist = atom_netlist();
  const NLX_RE_ROUTING& rt = chip_routing();
  std::vector<FLOATING_VOLU> out;
  for (NLX_ATOM_NODE* n : netlist->nodes(NLX_TRAVERSE_FLATTEN)) {
    const uint32_t loc = n->get_location_index();
    if (n->is_volu_register() && in_routing(loc)) out.push_back({n, loc});
  }
  // The routing's elements are gathered only when a register sits on one
  // (a design without pipeline registers on wires has none to look up).
  if (out.empty()) return out;
  const boost::unordered_flat_set<uint32_t> used = used_elements(rt);
  std::erase_if(out, [&](const FLOATING_VOLU& v) { return used.contains(v.location); });
  return out;
}

std::vector<FLOATING_VOLU> unplace_floating_volu(bool use_lur)
{
  const bool debug = cfg_is_on("dnc_debug", false);
  std::vector<FLOATING_VOLU> out = collect_floating_volu();
  for (const FLOATING_VOLU& v : out) {
    if (debug)
      PLEK_DEBUG("unplace_floating_volu id={} gid={} name={}", v.node->get_id(), v.location, short_name(v.node));
    dnc_set_node_location(v.node, UNPLACED, !use_lur);
  }
  return out;
}

void dnc_svt_unplace_volu()
{
  NLX_ATOM_NETLIST* netlist = atom_netlist();
  if (!cfg_is_on("dnc_svt_unplace_volu", false)) return;
  for (NLX_ATOM_NODE* n : netlist->nodes(NLX_TRAVERSE_FLATTEN))
    if (in_routing(n->get_location_index())) n->set_location(0, UNPLACED);
}

void dnc_displace_floating_p2c_volu(const std::vector<FLOATING_VOLU>& volus)
{
  NLX_RE_ROUTING& rt = chip_routing();
  const bool displace = cfg_is_on("dnc_displace_p2c_volu", true);
  boost::unordered_flat_map<uint32_t, int32_t> record_of;
  for (int32_t r = rt.next_used_unsplit_record(-1); r != -1; r = rt.next_used_unsplit_record(r))
    if (rt.is_routing_element(r)) record_of.emplace(rt.element_gid(r), r);
  std::vector<NLX_ATOM_NODE*> displaced;
  std::vector<int32_t> rip_up;
  boost::unordered_flat_set<const NLX_ATOM_NODE*> restored;
  for (const FLOATING_VOLU& v : volus) {
    auto it = record_of.find(v.location);
    if (it != record_of.end()) {
      if (displace) {
        displaced.push_back(v.node);
        continue;
      }
      rip_up.push_back(it->second);
    }
    dnc_set_node_location(v.node, v.location, true);
    restored.insert(v.node);
  }
  if (!rip_up.empty()) {
    std::vector<NLX_ATOM_ITERM*> ports;
    for (int32_t r : rip_up)
      for (int32_t leaf : rt.leaves(r))
        if (rt.is_port_record(leaf))
          if (NLX_ATOM_TERM* t = rt.get_port_term(rt.raw_element(leaf)); t && t->is_input())
            ports.push_back(static_cast<NLX_ATOM_ITERM*>(t));
    PLEK_DEBUG("Rip up routing for {} iterms for floating P2C VOLU", ports.size());
    if (!ports.empty()) {
      NLX_RE_ROUTING_MODIFIER mod(rt, "dnc_restore_floating_volu_locations");
      for (NLX_ATOM_ITERM* t : ports) mod.erase(t);
      const boost::unordered_flat_set<uint32_t> used = used_elements(rt);
      for (NLX_ATOM_NODE* n : atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN))
        if (n->is_volu_register() && in_routing(n->get_location_index()) && !used.contains(n->get_location_index()) &&
            !restored.contains(n))
          n->set_location(0, UNPLACED);
    }
  }
  for (const NLX_ATOM_NODE* n : displaced) PLEK_DEBUG("displaced_volu={} name={}", n->get_id(), short_name(n));
}

// ------------------------------------------------------------ dissolving

const OWLT::DETAIL::DEFINITION* dnc_partition_id_trait()
{
  return OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get().find_or_create_definition(
      OWLT::OBJECT_KIND::NODE, OWLT::TYPE_INT32, PIV_TRAIT_NAME("dnc_partition_id", "dnc_partition"));
}

int dnc_partition_id_of(const NLX_ATOM_NODE* node, int fallback)
{
  const OWLT::DETAIL::DEFINITION* def = dnc_partition_id_trait();
  const OWLT::TRAIT_TABLE& table = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
  if (const int32_t* v = def ? table.get_value_impl<OWLT::TYPE_INT32>(*def, node) : nullptr) return *v;
  if (const int32_t* d = def ? table.default_value_impl<OWLT::TYPE_INT32>(*def) : nullptr) return *d;
  return fallback;
}

bool dnc_dissolve_partitions(std::string* why)
{
  GEN_PROFILER profile(PLEK_TAG, "dnc_dissolve_partitions", "DNC");
  ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  const ZHD_PARTITION* top = design ? design->get_top_partition() : nullptr;
  if (!top) return true;
  if (cfg_is_on("dnc_record_membership_on_dissolve", true)) {
    const OWLT::DETAIL::DEFINITION* def = dnc_partition_id_trait();
    OWLT::TRAIT_TABLE& table = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
    for (const auto& p : design->partitions()) {
      if (!p || !is_split_partition(*p) || !p->get_netlist()) continue;
      const int number = std::atoi(p->get_name().c_str() + 4);
      if (number <= 0) {
        // A name of the user's that only looks like a split partition.
        if (why) *why = safe_format("partition {} has no split partition number after \"dcp_\"", p->get_name());
        return false;
      }
      // One undo entry for the partition: the atoms that had no value of
      // their own lose it again, the others get their old value back.
      const bool journal = PLEK_ECO_LUR::exists();
      auto before = std::make_shared<std::vector<std::pair<NLX_ATOM_NODE*, std::optional<OWLT::VALUE>>>>();
      for (NLX_ATOM_NODE* n : p->get_netlist()->nodes(NLX_TRAVERSE_LOCAL)) {
        if (n->is_box() || is_vpin_atom(n)) continue;
        if (journal) {
          const OWLT::VALUE* v = table.find_value(*def, n);
          before->emplace_back(n, v ? std::optional<OWLT::VALUE>(*v) : std::nullopt);
        }
        table.set_value(*def, n, int32_t(number - 1));
      }
      if (journal && !before->empty())
        PLEK_ECO_LUR::get_instance()->engine().journal_undo_action(
            [&table, def, before]() {
              for (auto it = before->rbegin(); it != before->rend(); ++it) {
                if (it->second)
                  table.set_value(*def, it->first, *it->second);
                else
                  table.reset_value(*def, it->first);
              }
            },
            before->capacity() * sizeof(before->front()));
    }
  }
  // The partitions in the top's namespace, and the split's partitions
  // whatever their namespace (a block made by finalize_partition has one of
  // its own).
  std::vector<std::string> names;
  const ARX_NAMESPACE* top_ns = top->get_arx();
  for (const auto& p : design->partitions())
    if (p && !p->is_top() && (p->get_arx() == top_ns || is_split_partition(*p))) names.push_back(p->get_name());
  // A partition inside another one goes first: its parent still holds it.
  std::stable_sort(names.begin(), names.end(), [design](const std::string& a, const std::string& b) {
    auto depth = [design](const std::string& n) {
      int d = 0;
      for (const ZHD_PARTITION* p = design->find_partition(n); p && p->get_parent(); p = p->get_parent()) ++d;
      return d;
    };
    return depth(a) > depth(b);
  });
  for (const std::string& name : names) {
    PLEK_DEBUG("dissolve_partition {}", name);
    dissolve_partition(name, false);
  }
  return true;
}

void dnc_dissolve_user_partitions()
{
  GEN_PROFILER profile(PLEK_TAG, "dnc_dissolve_user_partitions", "DNC");
  if (!cfg_is_on("dnc_flatten_partitions", true)) return;
  const bool keep_fx = cfg_is_on("dnc_keep_fx_macro_partition", false);
  ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  std::vector<std::pair<std::string, int>> candidates;
  if (design)
    for (const auto& p : design->partitions()) {
      if (!p || p->is_top() || is_split_partition(*p)) continue;
      if (keep_fx && (p->get_name() == "fx_macro" || p->get_name() == "fx_macro_top")) continue;
      if (!p->get_netlist() || !p->get_netlist()->get_parent_blackbox()) continue;
      int depth = 0;
      for (const ZHD_PARTITION* q = p->get_parent(); q; q = q->get_parent()) ++depth;
      PLEK_DEBUG("Found partition={} depth={}", p->get_name(), depth);
      candidates.emplace_back(p->get_name(), depth);
    }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& [name, depth] : candidates) {
    PLEK_DEBUG("dissolve_partition={} depth={}", name, depth);
    dissolve_partition(name, true);
  }
  for (const auto& [key, value] : DNC_FLATTENED_DESIGN_SETTINGS) cfg_set_value(key, value);
}

// ------------------------------------------------------------ partitioned top

bool dnc_load_partitioned_top(std::string* why)
{
  GEN_PROFILER profile(PLEK_TAG, "dnc_load_partitioned_top", "DNC");
  const std::string file = "ptop.zdb";
  ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  ZHD_PARTITION* root = design ? design->get_top_partition() : nullptr;
  if (!root || !root->get_netlist()) {
    *why = "no design is loaded";
    return false;
  }
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    *why = safe_format(
        "the partitioned top {} is missing (a partition compile writes it at its post_bsyn stage); "
        "the merge goes on with the design's own top",
        file);
    PLEK_DEBUG("Missing {} - continue flow without it!?", file);
    return false;
  }
  if (!load_state(root->get_name(), file, "", false)) {
    *why = safe_format("the partitioned top {} cannot be loaded into the root partition", file);
    PLEK_DEBUG("Error: import partition {} failed!", "root_partition");
    return false;
  }
  const auto [slot, partition] = find_partition_and_state(root->get_name(), "");
  if (!partition || slot == ZHD_PARTITION::DEFAULT || !partition->has_state(slot)) PLEK_INTERNAL_ERROR("partition");
  if (cfg_is_on("dnc_debug")) dump(true, "ptop.zdb");
  partition->remove_state(slot);
  // The root keeps its ports and the partitions' blocks; its own logic goes.
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("lur");
  std::vector<NLX_ATOM_NODE*> doomed;
  for (NLX_ATOM_NODE* n : root->get_netlist()->nodes(NLX_TRAVERSE_LOCAL))
    if (!n->is_port() && !n->is_box()) doomed.push_back(n);
  for (NLX_ATOM_NODE* n : doomed) {
    unregister_node_names(n);
    lur->engine().delete_atom(n);
  }
  NLX_RE_ROUTING_MODIFIER mod(chip_routing(), "dnc_load_shell_world_update");
  mod.split_at_all_routing_registers();
  return true;
}

// ------------------------------------------------------------ isolation set-up

std::vector<NLX_ATOM_NODE*> dnc_isolation_nodes(const std::string& isolate)
{
  std::vector<std::string> patterns = PLEK_DNC::split_at(isolate, ',');
  for (std::string& p : patterns) p = lower(p);
  std::vector<NLX_ATOM_NODE*> out;
  for (NLX_ATOM_NODE* n : atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) {
    const std::string name = lower(short_name(n));
    for (const std::string& p : patterns)
      if (name.starts_with(p)) {
        out.push_back(n);
        break;
      }
  }
  return out;
}

bool setup_ilm_compile(std::string* why, DNC_ISOLATION_OUTCOME* outcome)
{
  return setup_ilm_compile(cfg_get_value("dnc_isolate"), why, outcome);
}

bool setup_ilm_compile(const std::string& isolate, std::string* why, DNC_ISOLATION_OUTCOME* outcome)
{
  GEN_PROFILER profile(PLEK_TAG, "dnc_setup_ilm_compile", "DNC");
  const bool debug = cfg_is_on("dnc_debug", false);
  PLEK_DEBUG("tokens={}, cmd={}", PLEK_DNC::split_at(isolate, ',').size(), isolate);
  if (!TREN_ENV::get_env() || !atom_netlist()) {
    *why = "no fitter design is loaded";
    return false;
  }
  const std::vector<NLX_ATOM_NODE*> nodes = dnc_isolation_nodes(isolate);
  if (nodes.empty()) {
    *why = safe_format("no node's name starts with a pattern of dnc_isolate \"{}\"; the design is unchanged", isolate);
    return false;
  }
  PLEK_ECO_LUR* eco = PLEK_ECO_LUR::get_instance();
  if (!eco) PLEK_INTERNAL_ERROR("lur");
  dump(debug, "dnc_ilm_initial");
  // What stays: the interface logic model of the nodes of interest, the
  // periphery and the nodes themselves.
  PLEK_DNC::NODE_SET keep;
  PLEK_DNC::dnc_get_ilm_nodes(keep, nodes, -1);
  PLEK_DEBUG("dnc_nodes={}, keep_nodes={}", nodes.size(), keep.size());
  // Inputs open before the cut stay open; those the cut leaves open are tied off.
  ZTL_HASH_LITE_SET<const NLX_ATOM_ITERM*> unconnected;
  for (NLX_ATOM_NODE* n : atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN))
    for (NLX_ATOM_ITERM* t : n->iterms())
      if (!t->is_connected(false)) unconnected.insert(t);
  const size_t removed = PLEK_DNC::dnc_depop_netlist(*eco, keep, -1, false);
  PLEK_DNC::tie_off_timing_ilm_inputs(*eco, nullptr, unconnected);
  dump(debug, "dnc_ilm_reduced");
  if (outcome) *outcome = {nodes.size(), keep.size(), removed};
  return true;
}

// ------------------------------------------------------------ legalisation

DNC_LEGALIZE_OUTCOME dnc_legalize(Tcl_Interp* interp, bool build_timing)
{
  GEN_PROFILER profile(PLEK_TAG, "dnc_legalize", "DNC");
  DNC_LEGALIZE_OUTCOME out;
  const bool debug = cfg_is_on("dnc_legalize_debug", false);
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) PLEK_INTERNAL_ERROR("env");
  NLX_ATOM_NETLIST* netlist = atom_netlist();
  auto eval = [interp](std::vector<std::string> words) {
    if (obik_tcl_eval_words(interp, words) != TCL_OK) PLEK_DEBUG("TCL: eval failed: {}", Tcl_GetStringResult(interp));
  };
  dump(debug, "dnc_legalize-initial");
  if (cfg_is_on("dnc_legalize_x3n3", false)) {
    env->indicate_that_atom_netlist_is_modified();
    env->run_x3n3_prefit();
  }
  if (build_timing && cfg_is_on("dnc_legalize_psdat", true)) {
    env->indicate_that_atom_netlist_is_modified();
    zhd_analyse_timing(*env, 0, 2);
  }
  const bool flow_place = cfg_is_on("dnc_flow_place", false);
  const bool flow_route = cfg_is_on("dnc_flow_route", false);
  const bool hand_over = flow_place || (flow_route && cfg_is_on("dnc_flow_route_use_vpr_router", false));
  eval({"eco", "set_snapshot", hand_over ? "placed" : flow_route ? "routed" : "final"});

  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("lur");
  // Connections the dissolve joined through the blocks are queued already;
  // the implement below routes them with the rest.
  PLEK_DEBUG("dnc_legalize: {} connections queued at the start", lur->engine().get_pending_sinks().size());
  dump(debug, "dnc_legalize-lur_init");
  if (cfg_is_on("dnc_try_rr_placer", false)) {
    // The recompile placer puts the top partition's unplaced logic beside its
    // own; what it leaves unplaced the engine places below. (Its placements
    // go through this edit context, which therefore stays as it is.)
    const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
    std::string why;
    if (design && !design->partitions().empty() &&
        !eco_rr_place_partition_standalone(design->partitions().front()->get_id(), &why))
      PLEK_DEBUG("dnc_legalize: the recompile placer left logic of the top partition to the engine: {}", why);
  }
  if (cfg_is_on("dnc_disable_port_rotation", false))
    lur->engine().force_skerry_instance("eco_stamp", {{"skerry_enable_virtual_nodes", "off"}});
  const bool incremental = cfg_is_on("dnc_merge_incr_updates", false);
  if (incremental) {
    eval({"eco", "enable_ista", "INCREMENTAL"});
  } else {
    eval({"eco", "disable_ista"});
    eval({"eco", "disable_idat"});
  }

  std::vector<uint32_t> unplaced;
  for (NLX_ATOM_NODE* n : netlist->nodes(NLX_TRAVERSE_FLATTEN)) {
    if (n->get_location_index() != UNPLACED || n->is_hierarchical() || n->is_volu_register()) continue;
    PLEK_DEBUG("DNC_LEGALIZE BAD found unplaced node id={} name={}", n->get_id(), short_name(n));
    unplaced.push_back(n->get_id());
    if (n->is_lcell_comb() || n->is_ff()) lur->engine().set_location(n, UNPLACED);
  }
  out.unplaced = unplaced.size();
  dump(debug, "dnc_legalize-lur_notify_pl");
  std::error_code ec;
  if (std::filesystem::exists("dnc_constraints.txt", ec) && cfg_is_on("dnc_use_txt_constraints", true) &&
      !cfg_is_on("dnc_use_netlist_clk_regions", false))
    PLEK_DEBUG(
        "dnc_legalize: the clock-region constraints of dnc_constraints.txt are applied by the split's "
        "constraints reader, which this build does not have; the engine places without them");
  if (cfg_is_on("dnc_place_first", false)) {
    PLEK_DEBUG("Ask LUR to place {} nodes...", unplaced.size());
    (void)lur->engine().place_nodes(unplaced);
    PLEK_DEBUG("iterms_to_route={} after ECO placement", lur->engine().get_pending_sinks().size());
    if (cfg_is_on("dnc_post_place_nodes_x3n3", true)) env->run_x3n3_prefit();
  }
  if (!hand_over) (void)unplace_floating_volu(true);
  dump(debug, "dnc_legalize-lur_notify_rt");
  route_all(*lur, hand_over ? ROUTE_ALL_MODE::GLOBALS : ROUTE_ALL_MODE::MISSING);
  dump(debug, "dnc_legalize-lur_notify_rt2");
  const std::vector<NLX_ATOM_ITERM*> pending = lur->engine().get_pending_sinks();
  out.to_route = pending.size();
  for (const NLX_ATOM_ITERM* t : pending) {
    if (hand_over && !t->is_global()) continue;
    const NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN);
    PLEK_DEBUG("reroute_iterm={}:{} src={} dst={} global={} name={}", t->get_my_node()->get_id(), get_iterm_name(t),
               src ? src->get_my_node()->get_location_index() : UNPLACED, t->get_my_node()->get_location_index(),
               t->is_global(), src ? get_oterm_name(src) : std::string("null_source"));
  }
  dump(debug, "dnc_legalize-mid");
  // The merged design's global connections left unrouted (the clock pin's
  // connection to its clock buffer, whose route the shell's load drops with
  // the other global inputs' routing) are searched for towards their inputs
  // rather than through every node of their box: robot_rl's clock pin on
  // the die's far side cost a quarter of the legalisation (ini
  // dnc_merge_global_estimate, on; off searches as before).
  lur->engine().force_skerry_instance(
      "eco_dnc", {{"skerry_enable_congestion_rebate_manager", "on"},
                  {"skerry_global_estimate", cfg_is_on("dnc_merge_global_estimate", true) ? "on" : "off"}});
  LUR_IMPLEMENT_ARGS& args = lur->implement_args();
  args.aggressive_routability = true;
  args.report_no_routes = true;
  args.do_placement = true;
  const LUR_RESULT result = lur->engine().implement(args);
  PLEK_DEBUG("IMPORT_RT: reroute ok={} rerouted={} iterms_to_route={}", result.ok(), result.rerouted.size(),
             out.to_route);
  if (!result.ok()) {
    out.failed = result.failed.size();
    PLEK_DEBUG("IMPORT_RT: failed to route {} iterms", result.failed.size());
    for (const NLX_ATOM_LOGICAL_PORT& p : result.failed) {
      const NLX_ATOM_NODE* sink = env->get_design()->get_nlx_atom_node(p.atom_id);
      const NLX_ATOM_ITERM* t =
          sink ? sink->get_input_term_by_type(DB_INPUT_PORT_TYPE(p.port_id), p.literal_index) : nullptr;
      const NLX_ATOM_OTERM* src = t ? t->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
      if (!src) continue;
      PLEK_DEBUG("failed_iterm DNC{}->DNC{} {}:{}->{}:{} {}->{}", dnc_partition_id_of(src->get_my_node(), 0),
                 dnc_partition_id_of(sink, 0), src->get_my_node()->get_id(), get_oterm_name(src), sink->get_id(),
                 get_iterm_name(t), short_name(src->get_my_node()), short_name(sink));
    }
    out.why = safe_format("the merged design could not be made legal: {}{}",
                          result.message.empty() ? std::string("the implement failed") : result.message,
                          out.failed ? safe_format(" ({} connections not routed)", out.failed) : std::string());
    return out;
  }
  if (!hand_over && cfg_is_on("dnc_generate_directives", true)) {
    if (HEVX_BUNDLE* bundle = HEVX_BUNDLE_SINGLETON::get_bundle()) {
      std::unique_ptr<R7M_DIRECTIVE_GENERATOR> gen =
          R7M_DIRECTIVE_GENERATOR::create(env->get_base_family_code(), &env->get_nlx_design(), bundle);
      if (gen) gen->run();
    } else {
      PLEK_DEBUG("dnc_legalize: no configuration bundle, no directives to generate");
    }
  }
  if (cfg_is_on("dnc_merge_legalize_update_timing", false) && !incremental) {
    GEN_PROFILER timing(PLEK_TAG, "dnc_merge_post_legalize_timing_update", "DNC");
    PLEK_ECO_LUR::destroy();
    env->indicate_that_atom_netlist_is_modified();
    zhd_analyse_timing(*env, 0, 2);
  }
  if (hand_over) PLEK_DEBUG("dnc_legalize: the port translation of the hand-over is the fitter's own in this build");
  dump(debug, "dnc_legalize-final");
  out.ok = true;
  return out;
}

// ------------------------------------------------------------ the merge driver

namespace {

// The build of the router's map of least costs on a thread (null when the
// settings leave it to the router, or the die's routing graph is not built
// yet: its build is not started for this).
std::unique_ptr<SKERRY_EARLY_LOOKAHEAD> merge_lookahead_ahead()
{
  if (!cfg_is_on("dnc_merge_lookahead_ahead", true)) return nullptr;
  const DEV_DIE_INFO* die = dev_current_die();
  const RGV_DIE_INFO* info = die ? die->get_rgv_die_info() : nullptr;
  if (!info || !info->is_route_graph_built()) return nullptr;
  const RGV_ROUTE_GRAPH* graph = info->get_route_graph();
  if (!graph || !graph->edge_area().whole) return nullptr;
  // The nodes' facts of the whole die beside the map (ini
  // dnc_merge_router_facts, on): each of the merge's routers (the
  // legalisation's, the pins' removal's, the timing step's) builds its
  // records from them instead of decoding the graph, on a die whose facts
  // a flat route leaves out (more nodes than SKERRY_FACTS_WHOLE_DIE_NODES).
  SKERRY_FACT_TILES tiles;
  if (cfg_is_on("dnc_merge_router_facts", true) && graph->width() > 0 && graph->height() > 0)
    tiles = {0, 0, graph->width() - 1, graph->height() - 1};
  return std::make_unique<SKERRY_EARLY_LOOKAHEAD>(*graph, SKERRY_CONFIG{}, tiles);
}

}  // namespace

DNC_MERGE_SERVICES& dnc_merge_services()
{
  static DNC_MERGE_SERVICES services;
  return services;
}

bool is_dnc_vpin_node(const NLX_ATOM_NODE* node) { return node && is_vpin_atom(node); }

// The border routing of compiled partitions' states saved on the threads
// that read their databases (dnc_save_border_routing on the stored state
// alone, which its import would run on the merge's thread), by file and
// read (STAMP_READ_AHEAD::taken_read).
struct DNC_BORDER_SAVES {
  struct SAVED {
    const NLX_ATOM_NETLIST* netlist = nullptr;  // the stored state's netlist it was saved from
    DNC_BORDER_SAVE save;
    DNC_EXTRA_ROUTING extra;
  };
  bool single_vpin_is_src = true;
  std::mutex mutex;
  std::map<std::pair<std::string, uint64_t>, SAVED> saved;
};

namespace {

struct MERGE_STATE {
  // The databases read for the imports and the border routing saved where
  // each was read (null when the merge reads them itself).
  const STAMP_READ_AHEAD* databases = nullptr;
  DNC_BORDER_SAVES* border_saves = nullptr;
  bool debug = false;
  bool svt = false;
  bool km = false;
  bool single_vpin_is_src = true;
  boost::unordered_flat_map<uint32_t, NLX_ATOM_NODE*> placed;
  boost::unordered_flat_map<std::string, NLX_ATOM_NODE*> base_vpins;
  size_t conflicts = 0;
  // The border routing the stored partitions leave to the restore.
  DNC_EXTRA_ROUTING extra;
};

// Records the placed nodes and the base vpins of the live design; the base
// vpins lose their output routing (the partitions' own vpins take over).
void register_base_vpins(MERGE_STATE& m)
{
  if (!cfg_is_on("dnc_base_vpin_cleanup", true)) return;
  NLX_RE_ROUTING_MODIFIER mod(chip_routing(), "dnc_base_vpin_cleanup");
  std::vector<NLX_ATOM_NODE*> nodes;
  for (NLX_ATOM_NODE* n : atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) nodes.push_back(n);
  for (NLX_ATOM_NODE* n : nodes) {
    if (n->is_placed()) m.placed.emplace(n->get_location_index(), n);
    if (!is_vpin_atom(n)) continue;
    const std::string unit = n->get_instance_name() ? n->get_instance_name()->get_unit_name() : std::string();
    if (m.debug) PLEK_DEBUG("Register base vpin: {}", unit);
    m.base_vpins.emplace(unit, n);
    if (NLX_ATOM_OTERM* o = n->get_preferred_oterm()) mod.erase(o);
  }
}

// The border routing of a stored state saved where its database was read,
// into `m.extra` as the save on this thread would put it: false (nothing
// taken) when the state loaded is not the one read there (its load read the
// file again, e.g. because it changed since) or the save ran otherwise.
bool take_border_save(MERGE_STATE& m, const std::string& file, const NLX_ATOM_NETLIST& stored, DNC_BORDER_SAVE* out)
{
  if (!m.border_saves || !m.databases) return false;
  const uint64_t read = m.databases->taken_read(file);
  if (read == 0) return false;
  DNC_BORDER_SAVES::SAVED s;
  {
    std::lock_guard<std::mutex> lock(m.border_saves->mutex);
    auto it = m.border_saves->saved.find({file, read});
    if (it == m.border_saves->saved.end()) return false;
    s = std::move(it->second);
    m.border_saves->saved.erase(it);
  }
  if (s.netlist != &stored || m.border_saves->single_vpin_is_src != m.single_vpin_is_src || m.debug) return false;
  for (auto& [t, paths] : s.extra.input_routing) m.extra.input_routing.insert_or_assign(t, std::move(paths));
  for (auto& [t, paths] : s.extra.global_input_routing)
    m.extra.global_input_routing.insert_or_assign(t, std::move(paths));
  for (auto& [t, symbols] : s.extra.global_input_mapping) m.extra.global_input_mapping.emplace(t, std::move(symbols));
  for (auto& [t, paths] : s.extra.output_routing) m.extra.output_routing.emplace(t, std::move(paths));
  *out = std::move(s.save);
  return true;
}

// Why a partition's pin cannot take over the boundary port its base twin
// drives: what stands in the way.
std::string join_refusal(const NLX_ATOM_NODE* base, const NLX_ATOM_ITERM* bp_in, const NLX_ATOM_ITERM* dst,
                         const NLX_ATOM_OTERM* driver)
{
  if (!bp_in) return safe_format("the twin {} does not drive exactly one boundary port", short_name(base));
  if (!dst)
    return safe_format("the compiled partition has no boundary port {} with an input",
                       short_name(bp_in->get_my_node()));
  return safe_format("the port {} is driven by {} in the compiled partition", short_name(bp_in->get_my_node()),
                     short_name(driver->get_my_node()));
}

// The stored netlist of a partition made ready for stamping: its vpins
// joined to the boundary ports their base twins drive, emulation
// write-back registers and nodes whose place is taken unplaced.
bool prepare_stored_partition(MERGE_STATE& m, const std::string& name, NLX_ATOM_NETLIST& stored,
                              NLX_RE_ROUTING* routing, std::string* why)
{
  if (routing) {
    DNC_BORDER_SAVE saved;
    if (!take_border_save(m, name + ".zdb", stored, &saved))
      saved = dnc_save_border_routing(stored, *routing, m.single_vpin_is_src, m.debug, m.extra);
    if (!saved.ok) {
      *why = safe_format("the border routing of partition {} cannot be saved: {}", name, saved.why);
      return false;
    }
    PLEK_DEBUG("dnc_import_rt: partition={} saved inputs={} globals={} outputs={} paths={} left_in_place={}", name,
               saved.inputs, saved.globals, saved.outputs, saved.paths, saved.multi_die);
  }
  boost::unordered_flat_map<std::string, NLX_ATOM_NODE*> ports;
  if (!m.base_vpins.empty())
    for (NLX_ATOM_NODE* n : stored.nodes(NLX_TRAVERSE_LOCAL))
      if (n->is_port()) ports.emplace(short_name(n), n);
  std::vector<NLX_ATOM_NODE*> nodes;
  for (NLX_ATOM_NODE* n : stored.nodes(NLX_TRAVERSE_LOCAL)) nodes.push_back(n);
  for (NLX_ATOM_NODE* n : nodes) {
    if (!is_vpin_atom(n) || m.svt || m.km) continue;
    if (m.debug) PLEK_DEBUG("Processing child vpin {} {}", n->get_id(), short_name(n));
    NLX_ATOM_OTERM* out = n->get_preferred_oterm();
    const ARX_INSTANCE_NAME* iname = n->get_instance_name();
    if (!out || !iname) {
      *why = safe_format("virtual pin {} of partition {} has no output or no name", n->get_id(), name);
      return false;
    }
    if (!ARX_INSTANCE_NAME_FLAG::test_flag(iname->get_flags(), ARX_INAME_FLAG_INPUT_PIN)) {
      auto it = m.base_vpins.find(iname->get_unit_name());
      if (it == m.base_vpins.end()) {
        if (m.debug) PLEK_DEBUG("Base is missing vpin: {}", iname->get_unit_name());
      } else {
        NLX_ATOM_OTERM* base_out = it->second->get_preferred_oterm();
        NLX_ATOM_ITERM* bp_in = base_out && base_out->has_fanout_exactly(1, NLX_TRAVERSE_LOCAL)
                                    ? base_out->get_first_fanout(NLX_TRAVERSE_LOCAL)
                                    : nullptr;
        auto port = bp_in ? ports.find(short_name(bp_in->get_my_node())) : ports.end();
        NLX_ATOM_ITERM* dst = port != ports.end() ? port->second->get_input_term(0) : nullptr;
        // The partition's export gives the pin its port back: joined already.
        const NLX_ATOM_OTERM* driver = dst ? dst->get_source(NLX_TRAVERSE_LOCAL) : nullptr;
        if (!dst || (driver && driver != out)) {
          *why = safe_format(
              "virtual pin {} of partition {} cannot be joined to the boundary port its twin in the "
              "top drives: {}",
              iname->get_unit_name(), name, join_refusal(it->second, bp_in, dst, driver));
          return false;
        }
        if (!driver) out->insert_fanout(dst);
      }
    }
    n->clear_bit(NLX_ATOM_BITS_VPIN);
    if (routing) {
      DNC_STORED_ROUTING_PAUSE pause;
      NLX_RE_ROUTING_MODIFIER(*routing, "dnc_import_rt").erase(out);
    }
  }
  for (NLX_ATOM_NODE* n : nodes) {
    if (is_vpin_atom(n) || !n->is_placed()) continue;
    const ARX_INSTANCE_NAME* iname = n->get_instance_name();
    if (n->is_ff() && iname && iname->get_parent() && !iname->get_parent()->is_root() &&
        iname->get_unit_name().find("EMULATION_WB_FLOP") != std::string::npos) {
      PLEK_DEBUG("EMU_FLOP: partition={} has node={} placed at gid={} name={}", name, n->get_id(),
                 n->get_location_index(), short_name(n));
      n->set_location(0, UNPLACED);
      continue;
    }
    const uint32_t g = n->get_location_index();
    auto [it, fresh] = m.placed.emplace(g, n);
    if (fresh) continue;
    PLEK_DEBUG("BAD: partition={} has node={} placed at gid={} pre_node={} n={} p={}", name, n->get_id(), g,
               it->second->get_id(), short_name(n), short_name(it->second));
    n->set_location(0, UNPLACED);
    if (!in_routing(g)) ++m.conflicts;
  }
  return true;
}

bool import_partition_state(MERGE_STATE& m, const std::string& name, bool last, std::string* why)
{
  const std::string file = name + ".zdb";
  if (!load_state(name, file, "", true)) {
    PLEK_DEBUG("Error: import partition {} failed!", name);
    *why = safe_format("the compiled partition {} cannot be imported from {}", name, file);
    return false;
  }
  const auto [slot, partition] = find_partition_and_state(name, "");
  ZHD_STATE* state = partition && partition->has_state(slot) ? partition->get_state(slot) : nullptr;
  NLX_ATOM_NETLIST* stored = state ? state->get_netlist() : nullptr;
  if (!stored) PLEK_INTERNAL_ERROR("partition->has_state( st )");
  NLX_RE_ROUTING* routing = state->get_design() ? &state->get_design()->routing() : nullptr;
  if (!prepare_stored_partition(m, name, *stored, routing, why)) {
    partition->remove_state(slot);
    return false;
  }
  using BATCH = PLEK_ECO_STAMP::BATCH_MODE;
  if (!PLEK_ECO_STAMP::activate_state(name, "", last ? BATCH::NONE : BATCH::BATCH, true)) {
    *why = safe_format("the compiled partition {} cannot be stamped into the design", name);
    return false;
  }
  return true;
}

}  // namespace

namespace {

// Whether the merge's flow writes the partitioned top "ptop.zdb": a flow
// that partitions its compile part way (at post_watm or post_bsyn), not one
// of the monolithic flows.
bool partitioned_top_flow()
{
  return (cfg_is_on("dnc_flow_post_watm", false) || cfg_is_on("dnc_flow_post_bsyn", false)) &&
         !cfg_is_on("dnc_flow_regions", false) && !cfg_is_on("dnc_flow_vpins", false);
}

// An atom's name without the split partitions it passed through
// ("dcp_2|a|q" is "a|q"): the name it has in the design before the split
// and after the merge.
std::string plain_atom_name(const NLX_ATOM_NODE* node)
{
  const ARX_INSTANCE_NAME* iname = node->get_instance_name();
  std::string name = iname ? iname->get_short_hpath(0) : std::string();
  while (name.starts_with("dcp_")) {
    size_t i = 4;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
    if (i == 4 || i >= name.size() || name[i] != '|') break;
    name.erase(0, i + 1);
  }
  return name;
}

// Whether a node is an atom of the user's design, not one the split made
// for the compiles apart (boundary ports, blocks, virtual pins, tie-offs,
// route-through and delay wire LUTs), which the merge may take out.
bool is_source_atom(const NLX_ATOM_NODE* n)
{
  if (n->is_port() || n->is_box() || n->is_hierarchical() || is_vpin_atom(n) || n->test_bit(NLX_ATOM_BITS_ECO_MODIFIED))
    return false;
  const ARX_INSTANCE_NAME* iname = n->get_instance_name();
  if (!iname) return false;
  const std::string& unit = iname->get_unit_name();
  for (const char* made : {"empty_box", "eco_sf_oport", "eco_rw_", "eco_rtwire_", "dnc_delay_"})
    if (unit.starts_with(made)) return false;
  return true;
}

// The atoms' names of a partition database read whole (read aside, on any
// thread): "" or why it cannot be read. `traits`: the trait definitions it
// holds, which its read on the process's thread would have made.
std::string read_database_atoms(const std::string& file, boost::unordered_flat_set<std::string>& names,
                                NLX_PENDING_TRAITS* traits)
{
  NLX_ASIDE_READ aside;
  std::string why;
  {
    ZHD_PARTITION_DB db;
    if (read_partition_database_file(file, &db, &why) && db.netlist)
      for (const NLX_ATOM_NODE* n : db.netlist->nodes(NLX_TRAVERSE_FLATTEN))
        if (is_source_atom(n)) names.insert(plain_atom_name(n));
  }
  *traits = aside.take_traits();
  return why;
}

// Why the merged design is not the design as split ("" when it is): atoms
// of `source` missing, inputs whose driver was deleted (inputs left
// unconnected on purpose are not); the first few of each named. The atoms'
// names are worked out on the worker threads, each over a run of the atoms
// in netlist order (the look reads the design and `source` alone): a run
// keeps the names of `source` it found (their places in the set, which
// nothing changes meanwhile) and its first undriven inputs, and the runs
// are taken in order, so the message names what one look in netlist order
// named.
std::string merged_design_problem(const boost::unordered_flat_set<std::string>& source)
{
  NLX_ATOM_NETLIST* netlist = atom_netlist();
  std::vector<const NLX_ATOM_NODE*> atoms;
  for (const NLX_ATOM_NODE* n : netlist->nodes(NLX_TRAVERSE_FLATTEN))
    if (!n->is_hierarchical()) atoms.push_back(n);
  struct RUN {
    std::vector<const std::string*> found;
    std::vector<std::string> undriven;
    size_t undriven_count = 0;
  };
  constexpr size_t k_run_atoms = 4096;
  std::vector<RUN> runs((atoms.size() + k_run_atoms - 1) / k_run_atoms);
  gen_run_jobs(runs.size(), [&](size_t r) {
    RUN& run = runs[r];
    const size_t end = std::min(atoms.size(), (r + 1) * k_run_atoms);
    for (size_t i = r * k_run_atoms; i < end; ++i) {
      const NLX_ATOM_NODE* n = atoms[i];
      if (auto it = source.find(plain_atom_name(n)); it != source.end()) run.found.push_back(&*it);
      for (const NLX_ATOM_ITERM* t : n->iterms())
        if (nlx_lost_its_driver(t) && ++run.undriven_count <= 5)
          run.undriven.push_back(safe_format("{} of {}", get_iterm_name(t), short_name(n)));
    }
  });
  std::vector<const std::string*> found;
  std::vector<std::string> undriven;
  size_t undriven_count = 0;
  for (RUN& run : runs) {
    found.insert(found.end(), run.found.begin(), run.found.end());
    for (std::string& u : run.undriven)
      if (undriven.size() < 5) undriven.push_back(std::move(u));
    undriven_count += run.undriven_count;
  }
  std::sort(found.begin(), found.end(), std::less<const std::string*>());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::vector<std::string> missing;
  size_t missing_count = 0;
  if (found.size() < source.size())
    for (const std::string& name : source)
      if (!std::binary_search(found.begin(), found.end(), &name, std::less<const std::string*>()) &&
          ++missing_count <= 5)
        missing.push_back(name);
  if (missing_count == 0 && undriven_count == 0) return {};
  std::sort(missing.begin(), missing.end());
  std::string why = "the merged design is not the design as split:";
  if (missing_count > 0)
    why += safe_format(" {} of its {} atom(s) are missing ({}{})", missing_count, source.size(),
                       fmt::join(missing, ", "), missing_count > missing.size() ? ", ..." : "");
  if (undriven_count > 0)
    why += safe_format("{} {} input(s) have no driver ({}{})", missing_count > 0 ? ";" : "", undriven_count,
                       fmt::join(undriven, ", "), undriven_count > undriven.size() ? ", ..." : "");
  return why;
}

}  // namespace

// glibc keeps the free space at the top of a thread's malloc arena up to
// its trim threshold, which grows with the large blocks freed (to 64 MB),
// and malloc_trim gives back only free chunks inside an arena, not that
// top; no other thread allocates there. The states the merge's helpers read
// are freed, in large part, by the activations on the merge's thread (the
// stored routing once copied, the stored design's shell): with the
// threshold as it grows, robot_rl's merge kept 20-40 MB more resident to
// its end than read on one thread. While an object of this class lives,
// the threshold is low, so that such a top is given back as it is freed;
// at its end the free pages inside every arena go too, and the threshold
// is left at the highest the allocator's own would reach (fixed from then
// on: a set threshold no longer grows).
class DNC_MERGE_ARENAS {
public:
  DNC_MERGE_ARENAS()
  {
#ifdef __GLIBC__
    mallopt(M_TRIM_THRESHOLD, k_low);
#endif
  }
  ~DNC_MERGE_ARENAS()
  {
#ifdef __GLIBC__
    malloc_trim(0);
    mallopt(M_TRIM_THRESHOLD, k_high);
#endif
  }
  DNC_MERGE_ARENAS(const DNC_MERGE_ARENAS&) = delete;
  DNC_MERGE_ARENAS& operator=(const DNC_MERGE_ARENAS&) = delete;

private:
  static constexpr int k_low = 1 << 20;
  static constexpr int k_high = 64 << 20;
};

namespace {

std::string machine_name()
{
  struct utsname u {};
  return uname(&u) == 0 ? std::string(u.nodename) : std::string();
}

// The last line of a compile's log that says an error, else its last line
// ("" without a log).
std::string last_log_error(const std::string& log)
{
  std::ifstream in(log);
  std::string line, last, error;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    last = line;
    if (line.starts_with("Error")) error = line;
  }
  return error.empty() ? last : error;
}

// Whether a compile still marked as running has written its database: the
// file is there and newer than the compile's mark (a database left by an
// earlier compile is older; one of the same second, where the file system
// keeps whole seconds, is left to the read after the compile ends). The
// compile writes it whole under another name and renames it, so what is
// there reads whole.
// The size and time of a compile's database (none when it is not there).
std::optional<std::pair<uintmax_t, std::filesystem::file_time_type>> database_identity(const std::string& name)
{
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(name + ".zdb", ec);
  if (ec) return std::nullopt;
  const auto time = std::filesystem::last_write_time(name + ".zdb", ec);
  if (ec) return std::nullopt;
  return std::pair(size, time);
}

bool database_written_since_mark(const std::string& name)
{
  std::error_code ec;
  const auto mark = std::filesystem::last_write_time(name + ".compiling", ec);
  if (ec) return false;
  const auto database = std::filesystem::last_write_time(name + ".zdb", ec);
  return !ec && database > mark;
}

}  // namespace

DNC_COMPILE_LOOK dnc_look_at_compile(const std::string& name)
{
  DNC_COMPILE_LOOK look;
  const std::string database = name + ".zdb", log = "z" + name + ".txt";
  // The makefile's job removes the mark after its compile has written the
  // database, or after it has written the failure mark: looked at in this
  // order, a compile ending meanwhile is seen as ended.
  if (std::ifstream mark(name + ".compiling"); mark) {
    std::string host;
    long pid = 0;
    if (mark >> host >> pid && pid > 0 && host == machine_name() && kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
      look.status = DNC_COMPILE_STATUS::GONE;
      look.why = safe_format(
          "the compile of {} ended without writing {} (the make job {} marked in {}.compiling is gone: killed?); "
          "run make again",
          name, database, pid, name);
      return look;
    }
    look.status = DNC_COMPILE_STATUS::RUNNING;
    return look;
  }
  // A compile can fail after writing its database: its job writes the
  // failure mark, removes the running mark and only then does make delete
  // the database. A failure mark not older than the database is that
  // compile's (one left from an earlier run is older than a database
  // written since).
  std::error_code ec;
  const auto failed_at = std::filesystem::last_write_time(name + ".failed", ec);
  const bool failed_mark = !ec;
  const auto written_at = std::filesystem::last_write_time(database, ec);
  if (!ec && !(failed_mark && failed_at >= written_at)) {
    look.status = DNC_COMPILE_STATUS::READY;
    return look;
  }
  if (std::ifstream failed(name + ".failed"); failed) {
    std::string status;
    failed >> status;
    const std::string said = last_log_error(log);
    look.status = DNC_COMPILE_STATUS::FAILED;
    look.why = safe_format("the compile of {} failed (exit status {}; its log {}{}{})", name,
                           status.empty() ? "unknown" : status, log, said.empty() ? "" : " says: ", said);
    return look;
  }
  look.why = safe_format("{} is missing and no compile of it runs", database);
  return look;
}

// The watch of the compiles on a thread of its own, and the reads of their
// databases, each on a thread of its own as soon as it is there; but the
// database the merge is waiting for when its compile ends is read by the
// merge's thread itself, idle meanwhile, instead of a thread started for
// it. A compile writes its database before it ends (its summary, its
// exit and its job's end follow: robot_rl's partitions 0.15 s): the
// database is read as soon as it is there (newer than the compile's mark)
// and the merge may import it at once; after the imports it waits for
// every compile to end and refuses when one failed or wrote a database it
// took again since (another size or time). A read begun before the
// compile ended that fails is left to the read after it ends.
struct DNC_COMPILE_WAIT::WATCH {
  using CLOCK = std::chrono::steady_clock;
  STAMP_READ_AHEAD* databases = nullptr;
  std::string folder;  // the scratch folders' (STAMP_READ_AHEAD::prepare_reads_aside)
  std::vector<std::string> names;
  unsigned threads = 2;
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  std::string stopped;                                              // why a compile keeps the merge from going on
  boost::unordered_flat_map<std::string, CLOCK::time_point> ended;  // seen with its database there
  boost::unordered_flat_set<std::string> read;                      // its database read
  boost::unordered_flat_set<std::string> claimed;                   // its database's read started
  boost::unordered_flat_set<std::string> early;                     // ... before its compile ended
  boost::unordered_flat_set<std::string> early_failed;              // read before it ended, not read whole
  // The databases read before their compiles ended, as they were then
  // (size, time): the merge may take them at once (await_all_ended checks
  // that the compiles left them so).
  boost::unordered_flat_map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> early_files;
  std::string awaited;                                              // the database the merge's thread waits for
  unsigned reading = 0;
  std::optional<CLOCK::time_point> all_ended;
  std::vector<std::thread> readers;
  std::thread watcher;

  void watch()
  {
    for (;;) {
      std::vector<std::string> running;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (stop || !stopped.empty()) return;
        for (const std::string& n : names)
          if (!ended.contains(n)) running.push_back(n);
      }
      if (running.empty()) return;
      for (const std::string& n : running) {
        const DNC_COMPILE_LOOK look = dnc_look_at_compile(n);
        if (look.status == DNC_COMPILE_STATUS::RUNNING) {
          if (!database_written_since_mark(n)) continue;
          std::lock_guard<std::mutex> lock(mutex);
          if (claimed.contains(n) || early_failed.contains(n)) continue;
          const std::optional<std::pair<uintmax_t, std::filesystem::file_time_type>> file = database_identity(n);
          if (!file) continue;
          claimed.insert(n);
          early.insert(n);
          early_files.insert_or_assign(n, *file);
          readers.emplace_back([this, n] { read_database(n); });
          continue;
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (look.status != DNC_COMPILE_STATUS::READY) {
          stopped = look.why;
          changed.notify_all();
          return;
        }
        ended.emplace(n, CLOCK::now());
        if (ended.size() == names.size()) all_ended = CLOCK::now();
        changed.notify_all();
        // Read, or being read, since it was written; or read by the merge's
        // thread, which waits for it.
        if (claimed.contains(n) || n == awaited) continue;
        claimed.insert(n);
        readers.emplace_back([this, n] { read_database(n); });
      }
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return stop; });
    }
  }

  void read_database(const std::string& name)
  {
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return stop || reading < threads; });
      if (stop) return;
      ++reading;
    }
    read_claimed(name);
  }
  // Reads a database claimed, `reading` counted for it.
  void read_claimed(const std::string& name)
  {
    const std::string file = name + ".zdb";
    // What a read throws is said as why it does not read (on a thread of
    // its own it would end the process).
    std::string why;
    try {
      why = databases->read_aside(file, folder);
    } catch (const std::exception& x) {
      why = safe_format("its read stopped: {}", x.what());
    }
    std::lock_guard<std::mutex> lock(mutex);
    --reading;
    if (!why.empty() && early.contains(name)) {
      // Read before its compile ended: read again once it has.
      claimed.erase(name);
      early_failed.insert(name);
      early_files.erase(name);
    } else if (!why.empty() && stopped.empty()) {
      stopped = safe_format("the database {} cannot be read: {}", file, why);
    }
    early.erase(name);
    if (why.empty()) read.insert(name);
    changed.notify_all();
  }

  ~WATCH()
  {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
      changed.notify_all();
    }
    if (watcher.joinable()) watcher.join();
    for (std::thread& reader : readers) reader.join();
  }
};

DNC_COMPILE_WAIT::DNC_COMPILE_WAIT(std::vector<std::string> names, unsigned threads)
    : pause([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }),
      m_pending(std::move(names)),
      m_threads(threads)
{}

DNC_COMPILE_WAIT::~DNC_COMPILE_WAIT() = default;

double DNC_COMPILE_WAIT::since_last_ended() const
{
  std::optional<std::chrono::steady_clock::time_point> last;
  if (m_watch) {
    std::lock_guard<std::mutex> lock(m_watch->mutex);
    last = m_watch->all_ended;
  } else if (m_all_ended) {
    last = m_last_ended;
  }
  return last ? std::chrono::duration<double>(std::chrono::steady_clock::now() - *last).count() : -1.0;
}

std::string DNC_COMPILE_WAIT::await(const std::string& name, STAMP_READ_AHEAD& databases)
{
  if (m_threads <= 1) return await_on_this_thread(name, databases);
  using CLOCK = std::chrono::steady_clock;
  if (!m_watch) {
    m_watch = std::make_unique<WATCH>();
    m_watch->databases = &databases;
    m_watch->folder = databases.prepare_reads_aside();
    m_watch->names = m_pending;
    m_watch->threads = m_threads;
    m_watch->watcher = std::thread([w = m_watch.get()] { w->watch(); });
  }
  WATCH& w = *m_watch;
  const auto started = CLOCK::now();
  std::unique_lock<std::mutex> lock(w.mutex);
  w.awaited = name;
  // Its database read, once its compile has ended or, read as soon as the
  // compile wrote it, at once (await_all_ended checks that the compile
  // ended and left the file as it was read).
  const auto taken = [&] { return w.read.contains(name) && (w.ended.contains(name) || w.early_files.contains(name)); };
  for (;;) {
    w.changed.wait(
        lock, [&] { return taken() || !w.stopped.empty() || (w.ended.contains(name) && !w.claimed.contains(name)); });
    if (taken() || !w.stopped.empty()) break;
    // Its compile ended while this thread waited for it: read here.
    w.claimed.insert(name);
    ++w.reading;
    lock.unlock();
    w.read_claimed(name);
    lock.lock();
  }
  w.awaited.clear();
  // The time awaited: while its compile ran, then while its database was read.
  const auto now = CLOCK::now();
  const auto ended = w.ended.contains(name) ? std::clamp(w.ended.at(name), started, now) : now;
  waited_s += std::chrono::duration<double>(ended - started).count();
  read_s += std::chrono::duration<double>(now - ended).count();
  if (!taken()) return w.stopped;
  lock.unlock();
  return databases.keep_reads_aside();
}

std::string DNC_COMPILE_WAIT::await_all_ended()
{
  if (!m_watch) return {};
  WATCH& w = *m_watch;
  std::unique_lock<std::mutex> lock(w.mutex);
  w.changed.wait(lock, [&] { return !w.stopped.empty() || w.ended.size() == w.names.size(); });
  if (!w.stopped.empty()) return w.stopped;
  for (const auto& [name, file] : w.early_files)
    if (w.read.contains(name) && database_identity(name) != std::optional(file))
      return safe_format(
          "the database {}.zdb was written again after the merge had read it, before its compile ended; run make "
          "again",
          name);
  return {};
}

std::string DNC_COMPILE_WAIT::await_on_this_thread(const std::string& name, STAMP_READ_AHEAD& databases)
{
  using CLOCK = std::chrono::steady_clock;
  for (;;) {
    // Every database there is read, side by side; a compile that failed
    // stops the merge at once, whichever it is.
    std::vector<std::string> ready;
    for (const std::string& n : m_pending) {
      const DNC_COMPILE_LOOK look = dnc_look_at_compile(n);
      if (look.status == DNC_COMPILE_STATUS::READY)
        ready.push_back(n);
      else if (look.status != DNC_COMPILE_STATUS::RUNNING)
        return look.why;
    }
    if (!ready.empty()) {
      const auto started = CLOCK::now();
      if (ready.size() == m_pending.size()) {
        m_last_ended = started;
        m_all_ended = true;
      }
      std::vector<std::string> files;
      for (const std::string& n : ready) files.push_back(n + ".zdb");
      size_t failed = 0;
      const std::string why = databases.read_side_by_side(files, m_threads, {}, &failed);
      read_s += std::chrono::duration<double>(CLOCK::now() - started).count();
      if (!why.empty()) return safe_format("the database {} cannot be read: {}", files[failed], why);
      std::erase_if(m_pending, [&](const std::string& n) { return std::ranges::count(ready, n) > 0; });
    }
    if (std::ranges::count(m_pending, name) == 0) return {};
    const auto started = CLOCK::now();
    pause();
    waited_s += std::chrono::duration<double>(CLOCK::now() - started).count();
  }
}

namespace {

// make starts the merge's job beside the compiles' jobs, and the merge may
// look before a compile's job has marked its compile as running: under make
// (MAKELEVEL in the environment), a compile with neither its database, a
// mark nor a failure is looked at again, up to dnc_merge_mark_wait_s seconds
// (60; a job that never starts, e.g. refused by a cluster's scheduler,
// ends the wait), before the merge says it is missing.
void await_compile_marks(const std::vector<std::string>& compiles)
{
  if (!std::getenv("MAKELEVEL")) return;
  const auto unmarked = [&] {
    return std::ranges::any_of(
        compiles, [](const std::string& n) { return dnc_look_at_compile(n).status == DNC_COMPILE_STATUS::MISSING; });
  };
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::seconds(std::max(0, cfg_get_int_value("dnc_merge_mark_wait_s", 60)));
  while (unmarked() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The order the merge imports the split partitions in: the design's, or the
// one ini dnc_merge_import_order gives (every split partition named once,
// separated by commas), which checks that the merged design does not
// depend on it. "" or why the order given is refused.
std::string merge_import_order(const std::vector<std::string>& names, std::vector<std::string>* order)
{
  *order = names;
  const std::string text = cfg_get_value("dnc_merge_import_order");
  if (text.empty()) return {};
  std::vector<std::string> given;
  for (size_t at = 0; at <= text.size();) {
    const size_t comma = std::min(text.find(',', at), text.size());
    given.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
  for (const std::string& n : given) {
    if (std::ranges::count(names, n) == 0)
      return safe_format("ini dnc_merge_import_order names \"{}\", which is no split partition of the design ({})", n,
                         fmt::join(names, ", "));
    if (std::ranges::count(given, n) > 1)
      return safe_format("ini dnc_merge_import_order names the partition {} twice", n);
  }
  if (given.size() != names.size())
    return safe_format("ini dnc_merge_import_order names {} of the {} split partitions ({}): it must name each once",
                       given.size(), names.size(), fmt::join(names, ", "));
  *order = std::move(given);
  return {};
}

DNC_MERGE_INPUTS read_merge_inputs()
{
  DNC_MERGE_INPUTS in;
  std::vector<std::string> names;
  if (const ZHD_DESIGN* design = ZHD_ROOT::get().get_design())
    for (const auto& p : design->partitions())
      if (p && is_split_partition(*p)) names.push_back(p->get_name());
  if (names.empty()) {
    in.why = "the design holds no divide-and-conquer partition (dcp_<n>): there is nothing to merge";
    return in;
  }
  std::vector<std::string> import_order;
  if (std::string why = merge_import_order(names, &import_order); !why.empty()) {
    in.why = why + "; nothing changed";
    return in;
  }
  std::error_code ec;
  const bool load_shell = cfg_is_on("dnc_merge_load_shell", true);
  // Started beside the compiles (one of them is marked as running), the
  // merge waits for their databases: each compile it needs runs or has
  // written its database; the databases are read as they come.
  std::vector<std::string> compiles;
  if (load_shell) compiles.push_back("shell");
  compiles.insert(compiles.end(), names.begin(), names.end());
  await_compile_marks(compiles);
  const bool waiting = std::ranges::any_of(
      compiles, [](const std::string& n) { return dnc_look_at_compile(n).status == DNC_COMPILE_STATUS::RUNNING; });
  if (waiting && load_shell && !dnc_merge_services().load_shell) {
    in.why =
        "loading the shell shell.zdb into the merged design (the shell loader) is not built yet (switch off "
        "dnc_merge_load_shell to merge without it); nothing changed";
    return in;
  }
  if (waiting) {
    std::vector<std::string> running;
    for (const std::string& n : compiles)
      if (const DNC_COMPILE_LOOK look = dnc_look_at_compile(n); look.status == DNC_COMPILE_STATUS::RUNNING)
        running.push_back(n);
      else if (look.status != DNC_COMPILE_STATUS::READY) {
        in.why = look.why + "; nothing changed";
        return in;
      }
    // Said at once (a make job's output is a file or a pipe): the merge
    // waits from here.
    post_tcl_message("info", "%s",
                     safe_format("ECO: dnc_merge: the compile(s) of {} run: the merge takes each database as its "
                                 "compile ends",
                                 fmt::join(running, ", ")));
    if (Tcl_Channel out = Tcl_GetStdChannel(TCL_STDOUT)) Tcl_Flush(out);
    std::fflush(stdout);
  }
  // A compile that failed (makefile.gmake marks it) says why, also when it
  // had written its database before it failed.
  if (!waiting && load_shell)
    if (const DNC_COMPILE_LOOK look = dnc_look_at_compile("shell"); look.status == DNC_COMPILE_STATUS::FAILED) {
      in.why = look.why + "; nothing changed";
      return in;
    }
  if (!waiting && load_shell && !std::filesystem::exists("shell.zdb", ec)) {
    in.why = safe_format(
        "the shell shell.zdb is missing in {}: the shell compile writes it beside the partition "
        "databases, and the merge needs it to put the top partition's interface back (switch off "
        "dnc_merge_load_shell to merge without it); nothing changed",
        std::filesystem::current_path(ec).string());
    return in;
  }
  if (load_shell && !dnc_merge_services().load_shell) {
    in.why =
        "loading the shell shell.zdb into the merged design (the shell loader) is not built yet (switch off "
        "dnc_merge_load_shell to merge without it); nothing changed";
    return in;
  }
  std::vector<std::string> missing;
  for (const std::string& n : names)
    if (!waiting) {
      if (const DNC_COMPILE_LOOK look = dnc_look_at_compile(n); look.status == DNC_COMPILE_STATUS::FAILED) {
        in.why = look.why + "; nothing changed";
        return in;
      }
      if (!std::filesystem::exists(n + ".zdb", ec)) missing.push_back(n + ".zdb");
    }
  if (!missing.empty()) {
    in.why = safe_format(
        "the compiled partition database{} {} {} missing: each partition compile writes its own; "
        "nothing changed",
        missing.size() > 1 ? "s" : "", fmt::join(missing, ", "), missing.size() > 1 ? "are" : "is");
    return in;
  }
  // Each database is read whole before anything changes: a cut-off file, or
  // one whose unpacking runs out of disk space, refuses the merge here and
  // not half way through it.
  // They are held for the loads of the merge, which take them (the states
  // of the compiled partitions read already) instead of reading each file a
  // second time.
  std::vector<std::string> files;
  if (load_shell) files.push_back("shell.zdb");
  for (const std::string& n : names) files.push_back(n + ".zdb");
  if (waiting) files.clear();
  std::vector<std::string> planned;
  for (const std::string& n : names)
    if (std::filesystem::exists(n + ".planned.zdb", ec)) planned.push_back(n + ".planned.zdb");
  // The files are independent: they are read side by side, ini
  // dnc_merge_read_threads at a time (4 by default; 1: one after another; no
  // more than the machine's cores), each thread reading aside
  // (NLX_ASIDE_READ); what the reads leave for the process (the trait
  // definitions and values) is written on this thread afterwards, in the
  // order reading one after another wrote it. Side by side, the compiled
  // partitions' states are read ahead and held until their loads, which
  // then read nothing; their memory lies in the helpers' arenas, given back
  // as the imports free it (DNC_MERGE_ARENAS). robot_rl: read, shell and
  // import 3.9-4.4 -> 2.6-3.2 s wall, peak 662 -> 658 MB (without the
  // arenas' care, 680-700 MB; the flat compile's ~777 MB).
  struct PLANNED_READ {
    boost::unordered_flat_set<std::string> names;
    NLX_PENDING_TRAITS traits;
    std::string why;
  };
  std::vector<PLANNED_READ> planned_reads(planned.size());
  std::vector<std::function<void()>> also;
  for (size_t i = 0; i < planned.size(); ++i)
    also.push_back([&, i] {
      planned_reads[i].why = read_database_atoms(planned[i], planned_reads[i].names, &planned_reads[i].traits);
    });
  const unsigned threads =
      unsigned(std::clamp(cfg_get_int_value("dnc_merge_read_threads", 4), 1, int(gen_hardware_thread_count())));
  if (threads > 1) in.arenas = std::make_shared<DNC_MERGE_ARENAS>();
  in.databases = std::make_shared<STAMP_READ_AHEAD>();
  // Each compiled partition's border routing is saved where its database is
  // read (a helper's thread, aside, while the merge imports the partitions
  // before it or waits for compiles), not by its import: the save looks at
  // the stored state alone (ini dnc_merge_save_border_on_read, on; off, and
  // with dnc_debug, the import saves it as before).
  if (cfg_is_on("dnc_merge_save_border_on_read", true) && !cfg_is_on("dnc_debug")) {
    auto saves = std::make_shared<DNC_BORDER_SAVES>();
    const bool svt = cfg_is_on("dnc_flow_svt", false), km = cfg_is_on("dnc_flow_km", false);
    saves->single_vpin_is_src = cfg_is_on("dnc_single_vpin_is_src", !svt && !km);
    boost::unordered_flat_set<std::string> partition_files;
    for (const std::string& n : names) partition_files.insert(n + ".zdb");
    in.databases->set_after_read([saves, partition_files](const std::string& file, uint64_t read,
                                                          ZHD_PARTITION_DB& db) {
      if (!partition_files.contains(file) || !db.netlist || !db.design) return;
      DNC_BORDER_SAVES::SAVED s;
      s.netlist = db.netlist;
      s.save = dnc_save_border_routing(*db.netlist, db.design->routing(), saves->single_vpin_is_src, false, s.extra);
      std::lock_guard<std::mutex> lock(saves->mutex);
      saves->saved.insert_or_assign({file, read}, std::move(s));
    });
    in.border_saves = std::move(saves);
  }
  if (waiting) in.compiles = std::make_shared<DNC_COMPILE_WAIT>(compiles, threads);
  size_t failed = 0;
  if (const std::string why = in.databases->read_side_by_side(files, threads, also, &failed); !why.empty()) {
    in.databases.reset();
    in.why = safe_format("the database {} cannot be read: {}; nothing changed", files[failed], why);
    return in;
  }
  for (size_t i = 0; i < planned.size(); ++i) {
    std::string why = planned_reads[i].why;
    if (why.empty()) why = planned_reads[i].traits.apply_definitions();
    if (!why.empty()) {
      in.why = safe_format("the planned database {} of the split cannot be read: {}; nothing changed", planned[i], why);
      return in;
    }
    in.planned_atoms.insert(planned_reads[i].names.begin(), planned_reads[i].names.end());
  }
  return in;
}

}  // namespace

DNC_MERGE_INPUTS dnc_merge_read_inputs()
{
  const auto started = std::chrono::steady_clock::now();
  const double processor = PLEK_DNC::dnc_processor_seconds();
  DNC_MERGE_INPUTS in = read_merge_inputs();
  in.read_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  in.read_processor_s = PLEK_DNC::dnc_processor_seconds() - processor;
  return in;
}

DNC_MERGE_OUTCOME dnc_merge_and_legalize(Tcl_Interp* interp, const DNC_MERGE_INPUTS* inputs)
{
  GEN_PROFILER profile(PLEK_TAG, "dnc_merge_and_legalize", "DNC");
  DNC_MERGE_OUTCOME out;
  // A refusal once the design has begun to change leaves it half merged:
  // it is marked so that no commit stores it.
  bool changed = false;
  struct MARK_HALF_MERGED {
    const DNC_MERGE_OUTCOME& out;
    const bool& changed;
    ~MARK_HALF_MERGED()
    {
      if (!out.ok && changed)
        mark_design_uncommittable("a merge (eco dnc_merge) was refused after it had begun to change it: " + out.why);
    }
  } mark{out, changed};
  MERGE_STATE m;
  m.debug = cfg_is_on("dnc_debug");
  ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  std::vector<std::string> names;
  if (design)
    for (const auto& p : design->partitions())
      if (p && is_split_partition(*p)) names.push_back(p->get_name());
  // Every file the merge reads is there, and reads, before anything changes.
  DNC_MERGE_INPUTS read;
  if (!inputs) {
    read = dnc_merge_read_inputs();
    inputs = &read;
  }
  if (!inputs->why.empty()) {
    out.why = inputs->why;
    return out;
  }
  std::vector<std::string> import_order;
  if (std::string why = merge_import_order(names, &import_order); !why.empty()) {
    out.why = why + "; nothing changed";
    return out;
  }
  // Where the merge's time and memory went, step by step, from the reading
  // of its files on.
  PLEK_DNC::DNC_STEP_TIMES steps;
  const std::string read_time = safe_format("read {:.2f}s, ", inputs->read_s);
  const std::string read_processor = safe_format("read {:.2f}s, ", inputs->read_processor_s);
  // Waiting for the compiles and reading their databases as they came
  // (parts of the shell's and the imports' times), when the merge started
  // beside them.
  std::string late;
  auto lap = [&](const char* name) {
    steps.lap(name);
    out.times = read_time + steps.text() + late;
    out.memory = steps.memory();
    out.processor = read_processor + steps.processor();
  };
  const DNC_MERGE_SERVICES& services = dnc_merge_services();
  const bool load_shell = cfg_is_on("dnc_merge_load_shell", true);
  // The design as split: the loaded design's atoms and the planned ones.
  boost::unordered_flat_set<std::string> source = inputs->planned_atoms;
  for (const NLX_ATOM_NODE* n : atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN))
    if (is_source_atom(n)) source.insert(plain_atom_name(n));
  m.svt = cfg_is_on("dnc_flow_svt", false);
  m.km = cfg_is_on("dnc_flow_km", false);
  m.single_vpin_is_src = cfg_is_on("dnc_single_vpin_is_src", !m.svt && !m.km);
  m.databases = inputs->databases.get();
  m.border_saves = inputs->border_saves.get();
  dump(m.debug, "merge_and_legalize-0-initial");

  // With ini dnc_merge_decode_ahead, each compiled partition's state is read
  // on a thread of its own while the one before it is activated (the first
  // while the shell is loaded): one state read ahead at a time. Off by
  // default: the states read on that thread stay in its allocator's arena
  // once they are the design's, which raised robot_rl's merge peak by ~70 MB
  // for no wall time seen.
  STAMP_READ_AHEAD* ahead = cfg_is_on("dnc_merge_decode_ahead", false) ? inputs->databases.get() : nullptr;
  // Started beside the compiles, the merge waits for each database before
  // its load, reading those that are there meanwhile; the shell's first,
  // before anything changes.
  DNC_COMPILE_WAIT* compiles = inputs->compiles.get();
  if (compiles && load_shell) {
    if (std::string stopped = compiles->await("shell", *inputs->databases); !stopped.empty()) {
      out.why = stopped + "; the merged design is not stored";
      return out;
    }
    lap("shell_wait");
  }
  if (ahead && !import_order.empty()) ahead->decode_ahead(import_order[0] + ".zdb");
  changed = true;
  // The partitions' present nodes give way to the compiled ones.
  for (const std::string& n : names) {
    std::vector<NLX_ATOM_NODE*> nodes;
    for (NLX_ATOM_NODE* node : design->find_partition(n)->get_netlist()->nodes(NLX_TRAVERSE_LOCAL))
      if (!node->is_port() && node->is_placed()) nodes.push_back(node);
    for (NLX_ATOM_NODE* node : nodes) dnc_set_node_location(node, UNPLACED, false);
  }
  lap("unplace");
  std::string why;
  // The partitioned top is written by the flows that partition a compile
  // part way (dnc_flow_post_watm, dnc_flow_post_bsyn) and hold its logic
  // there: its load clears the top's own logic. A ptop.zdb left in the
  // folder by such a flow is no part of another merge, whose top keeps its
  // pads, IO buffers and clock buffers.
  std::error_code ptop_ec;
  if (!partitioned_top_flow()) {
    if (std::filesystem::exists("ptop.zdb", ptop_ec))
      post_tcl_message("info", "%s",
                       "ECO: dnc_merge: ptop.zdb is not loaded: only a flow that partitions the design part way "
                       "through its compile (dnc_flow_post_watm or dnc_flow_post_bsyn) writes the top there");
  } else if (cfg_is_on("dnc_merge_load_ptop", true) && !dnc_load_partitioned_top(&why)) {
    PLEK_DEBUG("{}", why);
  }
  dump(m.debug, "merge_and_legalize-1-ptop");
  lap("ptop");
  if (load_shell && !services.load_shell(&why)) PLEK_DEBUG("dnc_merge: the shell was not loaded: {}", why);
  lap("shell");
  register_base_vpins(m);
  PLEK_DEBUG("Found {} vpins in base design", m.base_vpins.size());
  if (cfg_is_on("dnc_remove_global_virtual_nodes", true))
    PLEK_DEBUG("dnc_merge: {} virtual records under global networks removed",
               PLEK_DNC::dnc_remove_global_virtual_nodes());
  const std::vector<FLOATING_VOLU> floating = unplace_floating_volu(false);
  // The router's map of least costs, which the legalisation's first router
  // would build on the merge's thread (robot_rl on ZX3L: 190 M instructions
  // of its 1,165 M), built on a thread of its own while the merge waits for
  // the compiles and imports them (ini dnc_merge_lookahead_ahead, on): the
  // router takes the same map, waiting for it if it is not finished.
  std::unique_ptr<SKERRY_EARLY_LOOKAHEAD> lookahead_ahead = merge_lookahead_ahead();
  for (size_t i = 0; i < import_order.size(); ++i) {
    const std::string& name = import_order[i];
    if (compiles)
      if (std::string stopped = compiles->await(name, *inputs->databases); !stopped.empty()) {
        out.why = stopped + "; the merged design is not stored";
        return out;
      }
    if (ahead && i + 1 < import_order.size()) ahead->decode_ahead(import_order[i + 1] + ".zdb");
    if (!import_partition_state(m, name, i + 1 == import_order.size(), &out.why)) return out;
    out.imported.push_back(name);
  }
  // A database taken as soon as its compile wrote it is the merge's only
  // once that compile has ended, having left it so; the top routing files
  // are final then too.
  if (compiles)
    if (std::string stopped = compiles->await_all_ended(); !stopped.empty()) {
      out.why = stopped + "; the merged design is not stored";
      return out;
    }
  // Every state the helpers read is the design's now.
  inputs->arenas.reset();
  // The imports' time after the last compile ended: what of the merge's
  // reading and importing its compiles did not hide.
  if (compiles)
    late = safe_format(", wait {:.2f}s, late_read {:.2f}s, after_last {:.2f}s", compiles->waited_s, compiles->read_s,
                       std::max(0.0, compiles->since_last_ended()));
  lap("import");
  // The top routing of the partition compiles, now that their partitions
  // are back where they placed them: the routes of their clock and global
  // inputs (keyed by location) and the trees down to the spines, which the
  // restore below joins the remaining clock inputs to.
  std::string top_routing_note;
  if (cfg_is_on("dnc_merge_load_top_routing", true)) {
    std::vector<std::string> files_read;
    size_t applied = 0;
    const std::vector<std::string> files = PLEK_DNC::merge_top_routing_file_names(names);
    const std::vector<PLEK_DNC::TOP_ROUTING_OUTCOME> loads = PLEK_DNC::load_top_routing_files(files, true);
    for (size_t i = 0; i < loads.size(); ++i) {
      const std::string& file = files[i];
      const PLEK_DNC::TOP_ROUTING_OUTCOME& t = loads[i];
      if (!t.ok && t.opened) {
        out.why = t.why;
        return out;
      }
      if (!t.ok) {
        top_routing_note = safe_format("; no top routing read ({})", t.why);
        PLEK_DEBUG("dnc_merge: {}; the global and clock signals are routed anew", t.why);
        continue;
      }
      files_read.push_back(file);
      applied += t.applied;
    }
    if (!files_read.empty())
      top_routing_note =
          safe_format("; top routing read from {} ({} record(s) applied)", fmt::join(files_read, ", "), applied);
    dump(m.debug, "dnc_merge_after_load_top_routing");
  }
  lap("top_routing");
  out.placement_conflicts = m.conflicts;
  dump(m.debug, "mid_import");
  if (m.svt || m.km) {
    dnc_svt_unplace_volu();
    if (cfg_is_on("dnc_svt_only_import_globals", m.km)) {
      PLEK_DEBUG("IMPORT_RT: KM ignore extra routing input={} output={}", m.extra.input_routing.size(),
                 m.extra.output_routing.size());
      m.extra.input_routing.clear();
      m.extra.output_routing.clear();
    }
    if (m.svt && !m.single_vpin_is_src) {
      m.extra.input_routing.clear();
      if (cfg_is_on("dnc_flow_place", false) || !cfg_is_on("dnc_svt_keep_dst_vpin_input_routing", false)) {
        PLEK_DEBUG("IMPORT_RT: SVT ignore extra routing input={} output={}", m.extra.input_routing.size(),
                   m.extra.output_routing.size());
        m.extra.output_routing.clear();
      }
    }
  }
  // The routing across the partitions' borders, saved from each stored
  // partition before it was stamped, comes back where its wires are free;
  // the rest is routed by the legalisation.
  out.border_paths_saved = m.extra.path_count();
  const DNC_RESTORE_OUTCOME restored = dnc_restore_extra_routing(m.extra);
  lap("restore");
  out.border_paths_restored = restored.paths_restored;
  out.border_summary = safe_format(
      "{} of {} saved border path(s) restored ({} of {} input(s) from the top, {} of {} output(s) to the top or "
      "other partitions, {} of {} clock input(s)); {} left to the legalisation because an end moved{}",
      restored.paths_restored, out.border_paths_saved, restored.top_dnc_imported, restored.top_dnc_total,
      restored.dnc_top_imported, restored.dnc_top_total, restored.clock_imported, restored.clock_total,
      restored.paths_moved, top_routing_note);
  if (!restored.ok) {
    out.why = restored.why;
    return out;
  }
  if (!floating.empty()) dnc_displace_floating_p2c_volu(floating);
  dump(m.debug, "post_import");
  // The virtual pins: in the svt flow that keeps them, those left without
  // routing go; otherwise the flows' own clean-up.
  const bool remove_unrouted = m.svt && !cfg_is_on("dnc_svt_remove_all_vpins", true);
  PLEK_ECO_DNC::dnc_merge_vpin_processing(true);
  dump(m.debug, "post_import_vpins");
  lap("vpins");
  if (PLACE_DB* place_db = PLACE_DB::get()) place_db->update(true);
  if (std::string svg = PLEK_DNC::dump_svg("dnc_merge.svg"); !svg.empty()) PLEK_DEBUG("dnc_merge.svg: {}", svg);
  if (cfg_is_on("dnc_dissolve_after_import", true)) {
    if (!dnc_dissolve_partitions(&why)) {
      out.why = "the merged partitions cannot be dissolved: " + why;
      return out;
    }
    dump(m.debug, "post_dissolve");
  }
  out.crossing_constraints = PLEK_ECO_DNC::dnc_add_timing_constraints_for_partition_crossings().size();
  lap("dissolve");
  if (cfg_is_on("dnc_legalize_after_import", true)) {
    // Nothing reads timing between the legalisation and the timing step,
    // which builds it again from the design as the pins' removal leaves it:
    // a timing netlist built before the legalisation was analysed whole
    // twice for nothing (ini dnc_merge_legalize_builds_timing, off; on
    // builds it there as before).
    const bool rebuild = cfg_is_on("dnc_merge_final_timing_rebuild", true);
    const DNC_LEGALIZE_OUTCOME legal =
        dnc_legalize(interp, !rebuild || cfg_is_on("dnc_merge_legalize_builds_timing", false));
    if (!legal.ok) {
      out.why = legal.why;
      return out;
    }
  }
  // The legalisation's router state (its records of every part of the die
  // its searches went through) is not what the pins' removal needs: it
  // builds its own, and both at once were the merge's largest moment (ini
  // dnc_merge_release_router_state, on; off keeps it as before).
  if (cfg_is_on("dnc_merge_release_router_state", true)) PLEK_ECO_LUR::release_router_search_state();
  lookahead_ahead.reset();
  lap("legalize");
  if (cfg_is_on("dnc_dissolve_after_legalize", false) && !dnc_dissolve_partitions(&why)) {
    out.why = "the merged partitions cannot be dissolved: " + why;
    return out;
  }
  // A joined virtual pin stood for the far side of its crossing while the
  // partitions compiled apart; left in the merged design it would add a cell
  // to every path across a border. The pins go and their connections are
  // routed again under a checkpoint: a removal the legalisation cannot route
  // is taken back whole, and the merge says so. The wire LUTs of the split's
  // route-throughs go with them (ini dnc_merge_remove_route_throughs, on):
  // each carried a crossing between diagonal partitions through a
  // neighbour's area, a cell and a detour on the path. The connections
  // routed again get the criticalities of one timing analysis taken before
  // (ini dnc_merge_reroute_timing_driven, on): without, every connection had
  // criticality 0 and a critical crossing could hang on another sink's
  // branch of its net and zigzag there.
  std::vector<NLX_ATOM_ITERM*> kept_sinks;
  // The timing netlist the removal builds for its criticalities stays for the
  // timing step, which then analyses only what the removal changed (the edit
  // engine marks it, the joins of the kept routes included) instead of
  // building and analysing the whole design a second time (ini
  // dnc_merge_removal_keeps_timing, on; off drops it as before: robot_rl,
  // 75k atoms, 1.3 s less, the merge's peak 615 -> 654 MB, under the flat
  // compile's 715).
  const bool keep_timing = cfg_is_on("dnc_merge_removal_keeps_timing", true);
  bool timing_kept = false;
  if (!m.svt && !m.km && cfg_is_on("dnc_merge_remove_vpins", true)) {
    // The routes beyond the pins are kept, joined to their drivers' routing
    // (ini dnc_merge_keep_vpin_routes, on; off routes every connection
    // beyond a pin again, as before). The joins move routing outside the
    // engine's edits, so they need the timing step after (its timing
    // netlist built afresh, or the removal's brought up to date: the
    // routing's listener marks what the joins move).
    const bool keep =
        cfg_is_on("dnc_merge_keep_vpin_routes", true) && cfg_is_on("dnc_merge_final_timing_rebuild", true);
    const bool route_throughs = cfg_is_on("dnc_merge_remove_route_throughs", true);
    const bool timing_driven = cfg_is_on("dnc_merge_reroute_timing_driven", true);
    PLEK_ECO_DNC::VPIN_JOIN_STATS joins;
    timing_kept = keep && timing_driven && keep_timing;
    const PLEK_ECO_DNC::VPIN_REROUTE_RESULT removal =
        keep ? PLEK_ECO_DNC::dnc_remove_vpins_keeping_routes(interp, &joins, route_throughs, timing_driven, keep_timing)
             : PLEK_ECO_DNC::dnc_remove_and_reroute_vpins(interp, route_throughs, timing_driven);
    out.vpins_found = removal.found;
    out.vpins_removed = removal.legalized ? removal.removed : 0;
    out.route_throughs_removed = removal.legalized ? removal.route_throughs : 0;
    if (removal.found && !removal.legalized) out.vpin_note = removal.why;
    if (keep && removal.legalized) {
      out.vpin_connections_kept = joins.connections_kept;
      out.vpin_connections_rerouted = joins.connections_rerouted;
      kept_sinks = std::move(joins.kept);
    }
    PLEK_DEBUG("dnc_merge: pins' routes joined: pins {} branches {} joined {} left, sinks {} kept {} rerouted, {} pops",
               joins.pins, joins.branches_joined, joins.branches_left, joins.connections_kept,
               joins.connections_rerouted, joins.pops);
  }
  lap("vpin_removal");
  if (cfg_is_on("dnc_merge_final_timing_rebuild", true)) {
    PLEK_ECO_LUR::destroy();
    KEM_NETLIST* kem = timing_kept ? KEM_MANAGER::get()->get_kem_netlist() : nullptr;
    if (kem && TREN_ENV::get_env() && &kem->get_design() == &TREN_ENV::get_env()->get_nlx_design())
      kem->update_timing();
    else if (obik_tcl_eval_words(interp, {"eco", "full_update_timing"}) != TCL_OK)
      PLEK_DEBUG("TCL: eval failed: eco full_update_timing [{}]", Tcl_GetStringResult(interp));
  }
  if (!kept_sinks.empty()) {
    const PLEK_ECO_DNC::DNC_KEPT_REROUTE critical = PLEK_ECO_DNC::dnc_reroute_critical_kept_connections(kept_sinks);
    out.vpin_connections_critical = critical.rerouted;
    out.vpin_connections_undone = critical.undone;
    if (!critical.why.empty()) PLEK_DEBUG("dnc_merge: kept routes: {}", critical.why);
    // The kept routes came back through the edit engine, which marked the
    // atoms the restore changed: the timing follows with those alone.
    if (critical.restored)
      if (KEM_NETLIST* kem = KEM_MANAGER::get()->get_kem_netlist()) kem->update_timing();
  }
  lap("timing");
  if (cfg_is_on("dnc_merge_final_timing_rebuild", true) && !m.svt && !m.km) {
    out.repair = dnc_merge_timing_repair(interp);
    lap("timing_repair");
  }
  // The routing is over: the last router's records (the timing step's and
  // the repair's) and the nodes' facts go before the commit's checks and
  // store, the merge's largest moment.
  if (cfg_is_on("dnc_merge_release_router_state", true)) PLEK_ECO_LUR::release_router_search_state();
  if (cfg_is_on("dnc_merge_router_facts", true)) skerry_drop_node_facts();
  if (remove_unrouted && cfg_is_on("dnc_flow_route", false)) {
    const PLEK_ECO_DNC::VPIN_REROUTE_RESULT critical = PLEK_ECO_DNC::dnc_remove_and_reroute_critical_vpins(interp);
    if (!critical.legalized) PLEK_DEBUG("dnc_merge: the critical virtual pins stay: {}", critical.why);
  }
  // The merged design holds what the split cut apart: every atom of it,
  // every input driven (a top that lost its pads or buffers, a partition
  // that lost atoms, is refused here rather than stored).
  if (std::string problem = merged_design_problem(source); !problem.empty()) {
    out.why = problem;
    return out;
  }
  lap("check");
  if (std::string svg = PLEK_DNC::dump_svg("dnc_legalize.svg"); !svg.empty()) PLEK_DEBUG("dnc_legalize.svg: {}", svg);
  if (cfg_is_on("dnc_generate_fit_reports", true)) {
    GEN_PROFILER reports(PLEK_TAG, "dnc_fit_reports", "DNC");
    std::vector<std::string> stages = {"plan", "place"};
    if (!cfg_is_on("dnc_flow_place", false)) stages.push_back("route");
    if (!cfg_is_on("dnc_flow_place", false) && !cfg_is_on("dnc_flow_route", false)) stages.push_back("retime");
    for (const std::string& s : stages)
      if (obik_tcl_eval_words(interp, {"write_per_stage_report", "-stage", s}) != TCL_OK)
        PLEK_DEBUG("TCL: eval failed: write_per_stage_report -stage {} [{}]", s, Tcl_GetStringResult(interp));
  }
  lap("reports");
  Tcl_ResetResult(interp);
  out.ok = true;
  return out;
}

void dnc_post_merge_outcome(const DNC_MERGE_OUTCOME& out, const std::string& prefix)
{
  post_tcl_message("info", "%s",
                   safe_format("{}{} partitions imported, {} nodes unplaced where their place was taken", prefix,
                               out.imported.size(), out.placement_conflicts));
  post_tcl_message("info", "%s", prefix + out.border_summary);
  if (out.repair.rounds > 0)
    post_tcl_message("info", "%s",
                     safe_format("{}timing repair: worst setup slack {:.3f} -> {:.3f} ns in {} round(s){}{}", prefix,
                                 out.repair.before_ps / 1000.0, out.repair.after_ps / 1000.0, out.repair.rounds,
                                 out.repair.whole_path_rounds + out.repair.border_end_rounds > 0
                                     ? safe_format(" ({} on the worst border paths whole, {} on their crossings' ends)",
                                                   out.repair.whole_path_rounds, out.repair.border_end_rounds)
                                     : std::string(),
                                 out.repair.note.empty() ? std::string() : " (" + out.repair.note + ")"));
  else if (!out.repair.note.empty())
    post_tcl_message("info", "%s", prefix + "no timing repair: " + out.repair.note);
  if (!out.times.empty()) post_tcl_message("info", "%s", prefix + "merge times: " + out.times);
  if (!out.processor.empty()) post_tcl_message("info", "%s", prefix + "merge processor times: " + out.processor);
  if (!out.memory.empty())
    post_tcl_message("info", "%s", prefix + "merge memory (MB resident after each step/peak so far): " + out.memory);
  if (out.vpins_found == 0) return;
  const std::string route_throughs = out.route_throughs_removed
                                         ? safe_format(" and {} route-through wire LUT(s)", out.route_throughs_removed)
                                         : std::string();
  if (out.vpin_note.empty() && out.vpin_connections_kept > 0)
    post_tcl_message("info", "%s",
                     safe_format("{}{} of {} virtual pin(s){} taken out: {} connection(s) beyond them kept their "
                                 "routes, joined to their drivers' routing ({} of them routed again after the timing "
                                 "analysis: on failing or critical paths{}); {} routed again",
                                 prefix, out.vpins_removed, out.vpins_found, route_throughs, out.vpin_connections_kept,
                                 out.vpin_connections_critical,
                                 out.vpin_connections_undone
                                     ? safe_format("; {} more rerouted and taken back: the worst slack came out worse",
                                                   out.vpin_connections_undone)
                                     : std::string(),
                                 out.vpin_connections_rerouted));
  else if (out.vpin_note.empty())
    post_tcl_message("info", "%s",
                     safe_format("{}{} of {} virtual pin(s){} taken out, their connections routed again", prefix,
                                 out.vpins_removed, out.vpins_found, route_throughs));
  else
    post_tcl_message(
        "warning", "%s",
        safe_format("{}the {} virtual pin(s) stay in the merged design: {}", prefix, out.vpins_found, out.vpin_note));
}
