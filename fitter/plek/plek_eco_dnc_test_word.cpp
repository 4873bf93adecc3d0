// The developer word of the divide-and-conquer split: its pieces one at a
// time on the loaded design.
//
//   eco __internal_test_dnc_split keep
//       the top-keep policy: {periph_ips {<instance> <count> ...}
//       global_drivers {<node> ...}}, sorted by name
//   eco __internal_test_dnc_split members <names>
//       the members that the expansion gives for a cell holding the named
//       nodes (a Tcl list of short hierarchical names), in the order taken
//   eco __internal_test_dnc_split forget
//       the settings read once per process are read again at the next use
//   eco __internal_test_dnc_split svg <file>
//       the floorplan picture of the partitions into <file> (a plain file
//       name of the project folder)
//   eco __internal_test_dnc_split flow_active [0|1]
//       sets (or reads) whether the compile's partitioned design is set up
//   eco __internal_test_dnc_split grid
//       the partition grid: {<name> {xmin ymin xmax ymax} ...} of its
//       partitions, or the reason it has none
//   eco __internal_test_dnc_split crossings
//       the crossing report of the loaded split: {pairs {<s>,<d> <count>
//       ...} kinds {<kind> <count> ...}} (0 the top)
//   eco __internal_test_dnc_split clock_regions
//       the clock region constraints of dnc_constraints.txt: {added refused}
//   eco __internal_test_dnc_split router_settings
//       the router settings of the flow's instance, as a dict
//   eco __internal_test_dnc_split membership
//       the nodes of the design by their dnc_partition_id trait:
//       {<value> <count> ...} in value order, nodes without it left out
//   eco __internal_test_dnc_split jiv | jiv_wrapper
//       the clock allocation of a partition compile (dnc_clocks_run_jiv),
//       or of a live routed design (eco_run_jiv_wrapper)
//   eco __internal_test_dnc_split static_clocks
//       the static clock routing of the split: {<clocks> <grown from their
//       routing> <not placed> <sectors reached> <elements added>}
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "arx/arx_names.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_dnc_grid.h"
#include "plek_eco_dnc_jiv.h"
#include "plek_eco_dnc_keep.h"
#include "plek_eco_dnc_merge.h"
#include "plek_eco_dnc_partitions.h"
#include "plek_eco_dnc_stages.h"
#include "plek_eco_dnc_static_clocks.h"
#include "plek_eco_dnc_svg.h"
#include "plek_eco_words.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"
#include "ztl/ztl_hash_lite.h"

namespace {

Tcl_Obj* name_list(std::vector<std::string> names, bool sort)
{
  if (sort) std::sort(names.begin(), names.end());
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const std::string& n : names)
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(n.c_str(), int(n.size())));
  return list;
}

std::string node_name(const NLX_ATOM_NODE* node)
{
  const ARX_INSTANCE_NAME* name = node->get_instance_name();
  return name ? name->get_short_hpath() : safe_format("#{}", node->get_id());
}

PLEK_WORD_OUTCOME keep_result(Tcl_Interp* interp)
{
  const DNC_TOP_KEEP_POLICY policy;
  std::vector<std::string> ips;
  std::vector<std::pair<std::string, uint64_t>> counted;
  for (const auto& [iname, count] : policy.periph_ips()) counted.emplace_back(iname->get_short_hpath(), count);
  std::sort(counted.begin(), counted.end());
  for (const auto& [n, c] : counted) {
    ips.push_back(n);
    ips.push_back(std::to_string(c));
  }
  std::vector<std::string> drivers;
  for (const auto& [node, _] : policy.global_drivers()) drivers.push_back(node_name(node));
  Tcl_Obj* out = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, out, Tcl_NewStringObj("periph_ips", -1));
  Tcl_ListObjAppendElement(nullptr, out, name_list(ips, false));
  Tcl_ListObjAppendElement(nullptr, out, Tcl_NewStringObj("global_drivers", -1));
  Tcl_ListObjAppendElement(nullptr, out, name_list(drivers, true));
  Tcl_SetObjResult(interp, out);
  return PLEK_WORD_OUTCOME::done();
}

PLEK_WORD_OUTCOME members_result(Tcl_Interp* interp, const std::string& names)
{
  std::vector<std::string> words;
  if (!obik_split_list(names, &words))
    return PLEK_WORD_OUTCOME::refused("ECO: __internal_test_dnc_split members: the names are no Tcl list");
  ZTL_HASH_LITE_SET<std::string> cell;
  for (const std::string& w : words) cell.insert(w);
  const DNC_TOP_KEEP_POLICY policy;
  std::vector<std::string> members;
  for (const NLX_ATOM_NODE* n :
       policy.expand_partition_region_nodes([&](NLX_ATOM_NODE* node) { return cell.contains(node_name(node)); }))
    members.push_back(node_name(n));
  Tcl_SetObjResult(interp, name_list(members, false));
  return PLEK_WORD_OUTCOME::done();
}

PLEK_WORD_OUTCOME handle_internal_test_dnc(const PLEK_WORD_CALL& call)
{
  const std::string what = call.arg(1);
  if (what == "keep") return keep_result(call.interp);
  if (what == "members") return members_result(call.interp, call.arg(2));
  if (what == "forget") {
    DNC_TOP_KEEP_POLICY::forget_cached_settings();
    return PLEK_WORD_OUTCOME::done();
  }
  if (what == "svg") {
    const std::string file = call.arg(2);
    if (file.empty() || file.find_first_of("/\\") != std::string::npos || file == "." || file == "..")
      return PLEK_WORD_OUTCOME::refused(
          safe_format("ECO: __internal_test_dnc_split svg: \"{}\" is no plain file name of the project folder", file));
    if (std::string why = PLEK_DNC::dump_svg(file); !why.empty())
      return PLEK_WORD_OUTCOME::refused("ECO: __internal_test_dnc_split svg: " + why);
    return PLEK_WORD_OUTCOME::done();
  }
  if (what == "flow_active") {
    const std::string on = call.arg(2);
    if (on == "0" || on == "1")
      dnc_flow_active() = on == "1";
    else if (!on.empty())
      return PLEK_WORD_OUTCOME::refused(
          safe_format("ECO: __internal_test_dnc_split flow_active: \"{}\" is not 0 or 1", on));
    Tcl_SetObjResult(call.interp, Tcl_NewIntObj(dnc_flow_active() ? 1 : 0));
    return PLEK_WORD_OUTCOME::done();
  }
  if (what == "grid") {
    const PLEK_ECO_DNC::PARTITION_INFO grid;
    if (!grid.ok()) return PLEK_WORD_OUTCOME::refused("ECO: __internal_test_dnc_split grid: " + grid.error);
    std::vector<std::string> words;
    for (size_t i = 1; i < grid.pnames.size(); ++i) {
      const DEV_BOX& b = grid.regions[i];
      words.push_back(grid.pnames[i]);
      words.push_back(safe_format("{} {} {} {}", b.lx(), b.ly(), b.hx(), b.hy()));
    }
    Tcl_SetObjResult(call.interp, name_list(words, false));
    return PLEK_WORD_OUTCOME::done();
  }
  if (what == "crossings") {
    const PLEK_ECO_DNC::PARTITION_INFO grid;
    if (!grid.ok()) return PLEK_WORD_OUTCOME::refused("ECO: __internal_test_dnc_split crossings: " + grid.error);
    const PLEK_DNC::DNC_CROSSING_REPORT report = PLEK_DNC::collect_partition_crossing_keys(grid, "test");
    std::vector<std::string> pairs, kinds;
    for (const auto& [key, count] : report.partition_crossings) {
      pairs.push_back(safe_format("{},{}", key.first, key.second));
      pairs.push_back(std::to_string(count));
    }
    for (const auto& [key, count] : report.kinds) {
      kinds.push_back(key);
      kinds.push_back(std::to_string(count));
    }
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("pairs", -1));
    Tcl_ListObjAppendElement(nullptr, list, name_list(pairs, false));
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("kinds", -1));
    Tcl_ListObjAppendElement(nullptr, list, name_list(kinds, false));
    Tcl_SetObjResult(call.interp, list);
    return PLEK_WORD_OUTCOME::done();
  }
  if (what == "clock_regions") {
    const DNC_CLOCK_REGION_OUTCOME r = add_clock_region_constraints();
    if (!r.why.empty()) return PLEK_WORD_OUTCOME::refused("ECO: __internal_test_dnc_split clock_regions: " + r.why);
    Tcl_SetObjResult(call.interp, name_list({std::to_string(r.added), std::to_string(r.refused)}, false));
    return PLEK_WORD_OUTCOME::done();
  }
  if (what == "router_settings") {
    std::vector<std::string> words;
    for (const auto& [k, v] : dnc_router_settings()) {
      words.push_back(k);
      words.push_back(v);
    }
    Tcl_SetObjResult(call.interp, name_list(words, false));
    return PLEK_WORD_OUTCOME::done();
  }
  if (what == "membership") {
    std::map<int, int> counts;
    if (TREN_ENV* env = TREN_ENV::get_env())
      for (const NLX_ATOM_NODE* node : env->get_atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN))
        if (const int id = dnc_partition_id_of(node); id != -1) ++counts[id];
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const auto& [id, count] : counts) {
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(id));
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(count));
    }
    Tcl_SetObjResult(call.interp, list);
    return PLEK_WORD_OUTCOME::done();
  }
  if (what == "jiv" || what == "jiv_wrapper") {
    const PLEK_DNC::DNC_STEP s =
        what == "jiv" ? PLEK_DNC::dnc_clocks_run_jiv(call.interp) : PLEK_DNC::eco_run_jiv_wrapper(call.interp);
    if (!s.ok) return PLEK_WORD_OUTCOME::refused(safe_format("ECO: __internal_test_dnc_split {}: {}", what, s.why));
    Tcl_SetObjResult(call.interp, Tcl_NewIntObj(1));
    return PLEK_WORD_OUTCOME::done();
  }
  if (what == "static_clocks") {
    const PLEK_DNC::DNC_STATIC_CLOCK_OUTCOME r = PLEK_DNC::dnc_create_static_clock_routing(call.interp);
    if (!r.ok()) return PLEK_WORD_OUTCOME::refused(safe_format("ECO: __internal_test_dnc_split {}: {}", what, r.why));
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const size_t n : {r.clocks, r.kept, r.unplaced, r.sectors, r.elements})
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewWideIntObj(Tcl_WideInt(n)));
    Tcl_SetObjResult(call.interp, list);
    return PLEK_WORD_OUTCOME::done();
  }
  return PLEK_WORD_OUTCOME::refused(
      safe_format("ECO: __internal_test_dnc_split: \"{}\" is not keep, members, forget, svg, flow_active, grid, "
                  "crossings, clock_regions, router_settings, membership, jiv, jiv_wrapper or static_clocks",
                  what));
}

const PLEK_ECO_WORD k_dnc_test_words[] = {
    {"__internal_test_dnc_split", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::NOT_UNDOABLE, PLEK_RESULT::CODE,
     handle_internal_test_dnc},
};
PLEK_REGISTER_ECO_WORDS(k_dnc_test_words);

}  // namespace
