// The virtual-pin step's pass through the min-cost-flow placer, and its
// comparison with the in-order picker on one split.
#include <unordered_set>

#include "cfg/cfg.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_dnc_vpins.h"
#include "plek_vpin_flow.h"
#include "zhd/zhd_env.h"

namespace PLEK_ECO_DNC {

// Runs the placer on the caller's data. Marking and availability go through the callbacks in the
// input, so the usage bookkeeping stays with the caller.
bool run_vpin_flow_placer(const VPIN_FLOW_PLACER_INPUT& input, std::string* why)
{
  // The cache has to be filled first, because the split below reads its die_info.
  if (!fill_vpin_device_cache()) {
    if (why) *why = "no device is loaded";
    return false;
  }
  const VPIN_FLOW_SPLIT split = vpin_flow_split(input.info, vpin_device_cache().die_info);
  VPIN_FLOW_PLACER placer(input.mark_used, input.is_available, split, input.crossings, input.banks,
                          input.assigned_sources, input.inner_oterms, input.inner_iterms, input.key_use_counts,
                          input.xlimit, input.ylimit, vpin_flow_records());
  const bool ok = placer.run();
  // The reason is written only on failure; on success the caller's string keeps its content.
  if (!ok && why) *why = placer.failure_reason();
  return ok;
}

}  // namespace PLEK_ECO_DNC

namespace PLEK_ECO_DNC {

// A trial run: the flow placer and a first-fit picker work on the same banks, and neither splices
// a pin into the netlist. The result holds the counts and costs of both.
VPIN_FLOW_COMPARISON compare_vpin_flow_with_in_order(const PARTITION_INFO& info)
{
  VPIN_FLOW_COMPARISON out;
  if (!fill_vpin_device_cache()) {
    out.why = "no device is loaded";
    return out;
  }
  VPIN_BANK_MAP banks = create_vpin_interface(info);
  std::vector<NLX_ATOM_ITERM*> crossings = collect_partition_crossings(info);
  VPIN_INNER_OTERM_MAP inner_oterms;
  VPIN_INNER_ITERM_MAP inner_iterms;
  std::unordered_set<NLX_ATOM_OTERM*> sources;
  for (NLX_ATOM_ITERM* c : crossings) {
    // A crossing without a bank key takes no part in either run and is not counted.
    if (crossing_bank_key(info, c).empty()) continue;
    ++out.crossings;
    inner_oterms.emplace(c, nlx_hier_get_equivalent_oterm(c));
    NLX_ATOM_OTERM* src = c->get_source(NLX_TRAVERSE_LOCAL);
    // Crossings with a common source keep its first entry. Three crossings from one output count
    // as three crossings but one source.
    inner_iterms.emplace(src, nlx_hier_get_equivalent_iterm(src));
    sources.insert(src);
  }
  out.sources = sources.size();
  const bool km = cfg_is_on("dnc_flow_km", false);
  // Both caps apply per pin key: 300 in the km flow and 80 otherwise, unless set.
  const int xlimit = cfg_get_int_value("dnc_vpin_xlimit", km ? 300 : 80);
  const int ylimit = cfg_get_int_value("dnc_vpin_ylimit", km ? 300 : 80);

  // The flow placer's timing view, as the assignment builds it; its
  // annotations are derived again afterwards.
  TREN_ENV* env = TREN_ENV::get_env();
  if (env) {
    env->indicate_that_atom_netlist_is_modified();
    (void)env->get_wiv_utility_or_create_if_necessary(0, 2, 5);
  }

  // The flow placer, its choices recorded instead of spliced in.
  VPIN_USAGE flow_usage;
  // Each run has its own usage record, so pins taken by the flow placer are still free for the
  // picker.
  flow_usage.xlimit = xlimit;
  flow_usage.ylimit = ylimit;
  VPIN_ASSIGNED_SOURCES flow_sources;
  VPIN_FLOW_RECORDS records = vpin_flow_records();
  // Returning the crossing's own node gives the placer a non-null result, where a null would mean
  // a refused pin, and leaves the netlist alone.
  records.connect = [](VPIN_INFO*, NLX_ATOM_ITERM* c, const VPIN_FLOW_RECORDS::OTERM_OF&,
                       const VPIN_FLOW_RECORDS::ITERM_OF&, bool) { return c->get_my_node(); };
  const VPIN_FLOW_SPLIT split = vpin_flow_split(info, vpin_device_cache().die_info);
  VPIN_FLOW_PLACER placer([&flow_usage](VPIN_INFO* v) { mark_vpin_used(flow_usage, v); },
                          [&flow_usage](VPIN_INFO* v) { return is_vpin_available(flow_usage, v); }, split, crossings,
                          banks, flow_sources, inner_oterms, inner_iterms, flow_usage.key_use_counts, xlimit, ylimit,
                          records);
  // The counts and the cost are read after a failed run too, so "why" has to be looked at before
  // they are compared.
  if (!placer.run()) out.why = placer.failure_reason();
  out.flow_placed = size_t(placer.placed_count());
  out.flow_cost = placer.total_cost();

  // The in-order picker on the same banks and caps: each source, in
  // crossing order, takes the first available pin of its bank, priced by
  // the placer's own cost model.
  VPIN_USAGE usage;
  usage.xlimit = xlimit;
  usage.ylimit = ylimit;
  std::unordered_set<NLX_ATOM_OTERM*> served;
  for (NLX_ATOM_ITERM* c : crossings) {
    const std::string key = crossing_bank_key(info, c);
    NLX_ATOM_OTERM* src = c->get_source(NLX_TRAVERSE_LOCAL);
    // One pin serves all crossings of a source. A source whose bank is missing or full is not
    // marked as served, so a later crossing of it may still find a pin in another bank.
    if (key.empty() || served.contains(src)) continue;
    const std::vector<VPIN_INFO*>* bank = banks.lookup(key);
    if (!bank) continue;
    for (VPIN_INFO* v : *bank) {
      if (!v || !is_vpin_available(usage, v)) continue;
      mark_vpin_used(usage, v);
      served.insert(src);
      const auto [x, y] = vpin_flow_location_xy(vpin_device_cache().die_info, uint32_t(v->m_gid));
      int64_t cost = 0;
      // Uses the placer after its run as a price list only.
      placer.connection_cost(src, c, x, y, cost);
      out.in_order_cost += cost;
      ++out.in_order_placed;
      break;
    }
  }
  // The banks own their pins, so they are released only after the picker's last use of them.
  release_vpin_banks(banks);
  if (env) env->indicate_that_atom_netlist_is_modified();
  return out;
}

}  // namespace PLEK_ECO_DNC
