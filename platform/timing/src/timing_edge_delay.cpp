// Edge-delay constraints given to a live timing netlist (set_edge_delay).
#include "timing/edge_delay.h"

#include <map>

#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "timing/kem.h"
#include "timing/wiv.h"
#include "timing_internal.h"

namespace {

// Scans every atom netlist of the design in turn and returns the first combinational cell whose
// hierarchical path equals the given one exactly; null slots are skipped, and no match gives null.
NLX_ATOM_NODE* find_lut(const NLX_DESIGN& design, const std::string& path)
{
  for (NLX_ATOM_NETLIST* netlist : design.all_netlists())
    for (NLX_ATOM_NODE* node : netlist->raw_nodes())
      if (node && node->is_lcell_comb() && node->get_string_hpath() == path) return node;
  return nullptr;
}

// A null node, or one without an input terminal, counts as no data input. The range test relies on
// DATAA to DATAH being consecutive in the enum.
bool is_data_input(const KEM_NODE* node)
{
  const NLX_ATOM_ITERM* term = node ? node->get_iterm() : nullptr;
  if (!term) return false;
  const auto type = term->get_port_type();
  return type >= NLX_IPORT::DATAA && type <= NLX_IPORT::DATAH;
}

}  // namespace

bool timing_apply_edge_delay(KEM_NETLIST& kem, const std::string& statement, bool immediate,
                             TIMING_EDGE_DELAY_APPLIED* applied, std::string* why)
{
  std::map<std::string, TIMING_EDGE_DELAY> parsed;
  std::string problem;
  if (!timing_parse_edge_delay(statement, &parsed, &problem)) {
    if (why) *why = problem.empty() ? "the statement is no set_edge_delay" : problem;
    return false;
  }
  const auto& [path, bounds] = *parsed.begin();
  NLX_ATOM_NODE* lut = find_lut(kem.get_design(), path);
  if (!lut) {
    if (why) *why = "the design has no LUT named \"" + path + "\"";
    return false;
  }

  // The bounds join the constraints: a bound the statement leaves out keeps
  // its earlier value. A change taints the arcs, derived again at the next
  // update.
  TIMING_CONSTRAINTS constraints = kem.get_constraints();
  TIMING_EDGE_DELAY& kept = constraints.edge_delays[path];
  // A negative bound means not given. With 500/100 kept as max/min, a statement giving only max
  // 300 leaves 300/100.
  if (bounds.max_ps >= 0) kept.max_ps = bounds.max_ps;
  if (bounds.min_ps >= 0) kept.min_ps = bounds.min_ps;
  const TIMING_EDGE_DELAY now = kept;
  // An empty string means the constraints were accepted; otherwise it is the reason passed to the
  // caller.
  if (std::string refused = kem.set_constraints(constraints); !refused.empty()) {
    if (why) *why = refused;
    return false;
  }

  size_t written = 0;
  if (immediate) {
    // The data arcs carry the bounds now, over any delay annotated on them.
    WIV_ACCESSORIES* accessories = &kem.data().accessories;
    for (NLX_ATOM_OTERM* out : lut->oterms()) {
      KEM_NODE* node = kem.get_kem_node_from_oterm(out);
      if (!node) continue;
      for (KEM_EDGE* edge : kem.fanin(node)) {
        if (!edge || edge->get_kind() != KEM_EDGE_KIND::CELL || !is_data_input(edge->get_from_node())) continue;
        // Starting from the present delays keeps the pair without a bound: {400, 200, 450, 220}
        // with only max 300 becomes {300, 200, 300, 220}.
        std::array<int32_t, 4> d = edge->get_4_delays();
        if (now.max_ps >= 0) d[0] = d[2] = now.max_ps;
        if (now.min_ps >= 0) d[1] = d[3] = now.min_ps;
        accessories->override_edge_delays(edge, d[0], d[1], d[2], d[3], true);
        ++written;
      }
    }
    // One update after the loops covers all the overridden arcs.
    kem.update_timing();
  }
  // Filled on success only; the arc count stays 0 unless immediate was asked for.
  if (applied) *applied = {path, now, written};
  return true;
}
