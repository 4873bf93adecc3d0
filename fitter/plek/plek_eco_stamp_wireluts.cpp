// Partial-reconfiguration wire LUTs of partition netlists
// (plek_eco_stamp_wireluts.h).
#include "plek_eco_stamp_wireluts.h"

#include <algorithm>

#include "arx/arx_names.h"
#include "dev/dev_device.h"
#include "lur/lur.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_netlist_queries.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zpr.h"

namespace {

// A node without an instance name gets an empty string instead of failing, so it still takes part
// in the lists and maps built below.
std::string unit_name(const NLX_ATOM_NODE* node)
{
  const ARX_INSTANCE_NAME* name = node->get_instance_name();
  return name ? name->get_unit_name() : std::string();
}

// Unit name -> node; the first node of a name wins. Sorted by name, so that
// the moves run in one order every time.
std::map<std::string, NLX_ATOM_NODE*> collect_pr_wireluts_by_name(NLX_ATOM_NETLIST* netlist,
                                                                  bool (*predicate)(const NLX_ATOM_NODE*))
{
  std::map<std::string, NLX_ATOM_NODE*> out;
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN))
    if (predicate(node)) out.emplace(unit_name(node), node);
  return out;
}

// Null when there is no current device; the caller has to check before asking for coordinates.
const DEV_DIE_INFO* die_info()
{
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  return device ? device->get_die_info() : nullptr;
}

}  // namespace

bool is_pr_wirelut(const NLX_ATOM_NODE* node)
{
  return ZPR::WIRELUTS::is_pr_input_wirelut(node) || ZPR::WIRELUTS::is_pr_output_wirelut(node);
}

// Gives (unit name, location index) pairs for the nodes the predicate accepts, and an empty list
// for a null netlist. Unlike the name map above, it keeps nodes that share a name.
PR_WIRELUT_LIST collect_pr_wireluts(const NLX_ATOM_NETLIST* netlist,
                                    const std::function<bool(const NLX_ATOM_NODE*)>& predicate)
{
  PR_WIRELUT_LIST out;
  if (!netlist) return out;
  for (const NLX_ATOM_NODE* node : netlist->cnodes(NLX_TRAVERSE_FLATTEN))
    if (predicate(node)) out.emplace_back(unit_name(node), unsigned(node->get_location_index()));
  // Traversal order may differ between netlists; sorting by name, then location, lets two lists be
  // compared entry by entry and makes the front entry predictable.
  std::stable_sort(out.begin(), out.end());
  return out;
}

bool has_pr_wireluts(const NLX_ATOM_NETLIST* netlist)
{
  if (!netlist) return false;
  for (const NLX_ATOM_NODE* node : netlist->cnodes(NLX_TRAVERSE_FLATTEN))
    if (is_pr_wirelut(node)) return true;
  return false;
}

// Names, locations and number of entries must all agree. Two netlists without such wire LUTs, or
// null ones, also match, since both lists are empty.
bool pr_wireluts_match(const NLX_ATOM_NETLIST* a, const NLX_ATOM_NETLIST* b)
{
  return collect_pr_wireluts(a, is_pr_wirelut) == collect_pr_wireluts(b, is_pr_wirelut);
}

// Shifts the box by the distance from the partition's first wire LUT to that of `netlist`. Only
// the front entries of the sorted lists are used, so the result relies on both naming the same
// wire LUT and on one shift holding for the whole box.
CORE_BOX pr_relocation_offset(const ZHD_PARTITION* partition, const NLX_ATOM_NETLIST* netlist, const CORE_BOX& box)
{
  if (!is_pr_impl_partition(partition, netlist)) PLEK_INTERNAL_ERROR("Partition is not a PR IMPL partition");
  const PR_WIRELUT_LIST src = collect_pr_wireluts(netlist, is_pr_wirelut);
  const PR_WIRELUT_LIST dst = collect_pr_wireluts(partition->get_netlist(), is_pr_wirelut);
  if (src.empty() || dst.empty()) PLEK_INTERNAL_ERROR("!src_wls.empty() && !dst_wls.empty()");
  const DEV_DIE_INFO* die = die_info();
  // Without die information both ends become (-1, -1), so the shift is zero and the box comes back
  // unchanged.
  auto xy = [die](unsigned location) {
    const auto p = die ? location_xyz(die, location) : std::nullopt;
    return p ? std::pair<int, int>(std::get<0>(*p), std::get<1>(*p)) : std::pair<int, int>(-1, -1);
  };
  const auto [sx, sy] = xy(src.front().second);
  const auto [dx, dy] = xy(dst.front().second);
  // With the source at (30, 12) and the destination at (10, 4) the shift is (20, 8): a box (10,
  // 4)-(15, 9) becomes (30, 12)-(35, 17).
  return CORE_BOX(int16_t(box.lx() + sx - dx), int16_t(box.ly() + sy - dy), int16_t(box.hx() + sx - dx),
                  int16_t(box.hy() + sy - dy));
}

// Hands the routing at the live wire LUTs to their namesakes in the destination netlist. Inputs
// get new sinks under the old parents, outputs keep their tree and change its source. The result
// records the new sink ids per destination input and the root id per destination output. Wire LUTs
// found only in the destination are ignored.
PR_WIRELUT_ROUTING move_pr_wirelut_routing(NLX_ATOM_NETLIST* src_netlist, NLX_ATOM_NETLIST* dst_netlist,
                                           NLX_RE_ROUTING& routing, LUR& engine)
{
  PR_WIRELUT_ROUTING out;
  const auto live_inputs = collect_pr_wireluts_by_name(src_netlist, ZPR::WIRELUTS::is_pr_input_wirelut);
  const auto live_outputs = collect_pr_wireluts_by_name(src_netlist, ZPR::WIRELUTS::is_pr_output_wirelut);
  const auto dst_iwirelut = collect_pr_wireluts_by_name(dst_netlist, ZPR::WIRELUTS::is_pr_input_wirelut);
  const auto dst_owirelut = collect_pr_wireluts_by_name(dst_netlist, ZPR::WIRELUTS::is_pr_output_wirelut);
  NLX_RE_ROUTING_MODIFIER mod(routing, "eco_activate_state_pr_rt");
  for (const auto& [name, live] : live_inputs) {
    NLX_ATOM_ITERM* live_in = live->iterms().empty() ? nullptr : live->iterms().front();
    const auto find = dst_iwirelut.find(name);
    if (find == dst_iwirelut.end()) PLEK_INTERNAL_ERROR("find != dst_iwirelut.end()");
    NLX_ATOM_ITERM* dst_in = find->second->iterms().empty() ? nullptr : find->second->iterms().front();
    // The routing elements stay where they are and only the terminal changes, so both wire LUTs
    // must sit at the same location.
    if (live->get_location_index() != find->second->get_location_index())
      PLEK_INTERNAL_ERROR(safe_format("Input wirelut location {} from src netlist is different from location {} in "
                                      "dst netlist for {}",
                                      live->get_location_index(), find->second->get_location_index(), name)
                              .c_str());
    if (!live_in || !dst_in) continue;
    // The entry is made even when no sink follows, so an unrouted input appears with an empty
    // list.
    std::vector<int32_t>& made = out.inputs[dst_in];
    // A copy, so that the loop does not walk the sink records while insert_sink is changing the
    // routing.
    const std::vector<int32_t> sinks(routing.find_sink_records(live_in).begin(),
                                     routing.find_sink_records(live_in).end());
    // A sink without a parent has no branch to hang on and is dropped: sinks 7 (parent 3) and 9
    // (parent -1) yield one new sink, under 3.
    for (int32_t r : sinks)
      if (const int32_t parent = routing.get_parent(r); parent != -1) made.push_back(mod.insert_sink(parent, dst_in));
    // Last, because the parents above are read from the live sinks' own records.
    mod.erase(live_in);
  }
  for (const auto& [name, live] : live_outputs) {
    NLX_ATOM_OTERM* live_out = live->get_preferred_oterm();
    const auto find = dst_owirelut.find(name);
    if (find == dst_owirelut.end()) PLEK_INTERNAL_ERROR("find != dst_owirelut.end()");
    NLX_ATOM_OTERM* dst_out = find->second->get_preferred_oterm();
    if (live->get_location_index() != find->second->get_location_index())
      PLEK_INTERNAL_ERROR(safe_format("Output wirelut location {} from src netlist is different from location {} in "
                                      "dst netlist for {}",
                                      live->get_location_index(), find->second->get_location_index(), name)
                              .c_str());
    if (!live_out || !dst_out) continue;
    // A live output without routing has no tree to hand over.
    if (routing.find_source_record(live_out) < 0) {
      // The live output is still cut from its fan-out, as in the routed case, but gets no
      // o_mapping entry.
      engine.disconnect(live_out, false);
      continue;
    }
    // Done before the disconnect below, so that the tree already belongs to dst_out when live_out
    // loses its connections.
    const int32_t root = routing.replace_source(live_out, dst_out);
    out.o_mapping[dst_out] = root;
    if (out.o_mapping.at(dst_out) == -1) PLEK_INTERNAL_ERROR("o_mapping.at(dst_wl_oterm) != ZGL::INVALID_ID");
    engine.disconnect(live_out, false);
  }
  return out;
}
