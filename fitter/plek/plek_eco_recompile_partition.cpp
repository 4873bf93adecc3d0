// Partitions in the recompile: where a recompiled partition's logic may go,
// the tie-offs of partition inputs left without a driver, and the clean-up
// of routing that no longer fits its connection.
#include <algorithm>

#include "cfg/cfg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_lur.h"
#include "plek_eco_recompile.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

NLX_ATOM_NODE* rr_atom_by_id(const NLX_DESIGN& design, uint32_t id)
{
  for (const NLX_ATOM_NETLIST* n : design.all_netlists())
    if (NLX_ATOM_NODE* a = n->get_atom_by_id(id)) return a;
  return nullptr;
}

bool rr_location_serves_partition(const NLX_ATOM_NODE* node, const std::vector<NLX_ATOM_NODE*>& atoms)
{
  const NLX_ATOM_NETLIST* mine = node->get_parent_netlist();
  return std::all_of(atoms.begin(), atoms.end(), [&](const NLX_ATOM_NODE* a) {
    return a == node || a->is_hierarchical() || a->get_parent_netlist() == mine;
  });
}

size_t rr_tie_off_black_box_inputs(NLX_DESIGN& design)
{
  size_t tied = 0;
  NLX_ATOM_NETLIST& top = design.netlist();
  std::vector<NLX_ATOM_NODE*> boxes(top.blackboxes().begin(), top.blackboxes().end());
  for (NLX_ATOM_NODE* box : boxes) {
    // The netlist's ground output, else a ground output port of the box.
    NLX_ATOM_OTERM* gnd = top.get_gnd_oterm();
    if (!gnd) {
      NLX_ATOM_BLACKBOX bb(box);
      for (NLX_ATOM_OTERM* o : box->oterms())
        if (bb.get_name(o).ends_with("_mbx_glintrace_inst_gnd")) {
          gnd = o;
          break;
        }
    }
    for (NLX_ATOM_ITERM* t : box->iterms()) {
      if (t->get_source(NLX_TRAVERSE_FLATTEN) || t->is_vcc_or_gnd()) continue;
      PLEK_DEBUG("XR: tie off node id={} gnd={}", box->get_id(), gnd ? int64_t(gnd->get_my_node()->get_id()) : -1);
      // An input that still reads a port leading nowhere leaves it.
      if (t->get_source(NLX_TRAVERSE_LOCAL)) nlx_disconnect(t);
      // Without a ground output the input takes the constant tie.
      if (gnd)
        nlx_connect(t, gnd);
      else
        t->set_gnd();
      ++tied;
    }
  }
  return tied;
}

RR_CLEANUP_COUNTS rr_cross_partition_cleanup(PLEK_ECO_LUR& lur, const std::function<bool(NLX_ATOM_ITERM*)>& reroute)
{
  RR_CLEANUP_COUNTS counts;
  const NLX_RE_ROUTING* routing = lur.env()->get_routing();
  if (!routing) return counts;
  const bool verbose = cfg_is_on("eco_rr_reroute_debug", false);
  NLX_ATOM_NETLIST& netlist = lur.env()->get_nlx_design().netlist();
  for (NLX_ATOM_NODE* n : netlist.nodes(NLX_TRAVERSE_FLATTEN)) {
    if (n->is_hierarchical()) continue;
    if (!n->is_placed()) {
      // An unplaced atom keeps no routing: neither its inputs' branches nor
      // the trees of its outputs.
      for (NLX_ATOM_ITERM* t : n->iterms())
        if (routing->find_sink_record(t) >= 0 && reroute(t)) ++counts.unplaced;
      for (NLX_ATOM_OTERM* o : n->oterms()) {
        if (routing->find_source_record(o) < 0) continue;
        for (NLX_ATOM_ITERM* sink : o->fanout(NLX_TRAVERSE_FLATTEN))
          if (routing->find_sink_record(sink) >= 0 && reroute(sink)) ++counts.unplaced;
      }
      continue;
    }
    for (NLX_ATOM_ITERM* t : n->iterms()) {
      const int32_t sink = routing->find_sink_record(t);
      if (sink < 0) continue;
      const NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN);
      if (!src) {
        if (verbose) PLEK_DEBUG("RR unroute disconnected: {}", get_iterm_name(t));
        counts.disconnected += reroute(t) ? 1 : 0;
        continue;
      }
      // The driver whose tree the route hangs in: back through routing
      // registers that carry no routing of their own.
      bool undriven = false;
      for (size_t steps = 0; src->get_my_node()->is_placed() && src->get_my_node()->is_volu_register() &&
                             routing->find_source_record(src) < 0;
           ++steps) {
        const NLX_ATOM_ITERM* d = src->get_my_node()->get_input_term_by_type(NLX_IPORT::D);
        const NLX_ATOM_OTERM* before = d ? d->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
        if (!before || steps > netlist.size(NLX_TRAVERSE_LOCAL)) {
          undriven = true;
          break;
        }
        src = before;
      }
      if (undriven) continue;
      if (!src->get_my_node()->is_placed() || routing->get_root(sink) != routing->find_source_record(src)) {
        if (verbose) PLEK_DEBUG("Remove invalid routing for iterm {}", get_iterm_name(t));
        counts.mismatched += reroute(t) ? 1 : 0;
      }
    }
  }
  return counts;
}
