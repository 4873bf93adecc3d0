// Removal of nodes that only pass a signal on: bypass registers and wire LUTs.
#include <algorithm>
#include <functional>

#include "bsyn_internal.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_lutmask.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_params.h"
#include "nlx/nlx_types.h"
#include "timing/kem.h"

std::string bsyn_bypass_register_problem(const NLX_ATOM_NODE* node)
{
  if (!node->is_ff()) return "it is no register";
  size_t driven = 0;
  size_t connected = 0;
  for (const NLX_ATOM_ITERM* in : node->iterms()) {
    const NLX_ATOM_OTERM* source = in->get_source(NLX_TRAVERSE_LOCAL);
    if (in->get_port_type() == NLX_IPORT::D && source && !source->get_my_node()->is_hierarchical()) ++driven;
    if (in->get_port_type() == NLX_IPORT::CLK && source) ++driven;
    if (in->is_connected(false)) ++connected;
  }
  if (connected > driven || driven != 2)
    return "a bypass register has a driven data input and clock and no other connected input";
  if (const NLX_ATOM_OTERM* q = node->get_output_term_by_type(NLX_OPORT::Q, 0))
    for (const NLX_ATOM_ITERM* port : q->fanout(NLX_TRAVERSE_LOCAL))
      if (port->get_my_node()->is_hierarchical()) return "its output feeds a hierarchy node";
  if (!node->is_modifiable()) return "it is in a read-only partition";
  return "";
}

NLX_ATOM_ITERM* bsyn_wire_lut_input(const NLX_ATOM_NODE* node)
{
  // A cell in arithmetic mode adds: it never only passes a signal on.
  if (!node || !node->is_lcell_comb() || CUT_LCELL_UTIL::is_arithmetic_cell(node)) return nullptr;
  const NLX_LUTMASK& mask = node->get_lutmask();
  // The one data input whose value the output follows; every other input is
  // unconnected.
  int follows = -1;
  for (uint32_t v = 0; v < 6; ++v)
    if (mask.depends_on(v)) {
      if (follows >= 0) return nullptr;
      follows = int(v);
    }
  if (follows < 0 || mask.get_value() != NLX_LUTMASK::variable_mask(uint32_t(follows))) return nullptr;
  NLX_ATOM_ITERM* input = node->get_input_term_by_type(uint16_t(NLX_IPORT::DATAA + follows), 0);
  if (!input) return nullptr;
  for (const NLX_ATOM_ITERM* in : node->iterms())
    if (in != input && in->is_connected()) return nullptr;
  return input;
}

bool bsyn_join_past(LUR& lur, NLX_ATOM_NODE* node, NLX_ATOM_ITERM* input)
{
  NLX_ATOM_OTERM* source = input->get_source(NLX_TRAVERSE_FLATTEN);
  if (!source) return false;
  std::vector<NLX_ATOM_ITERM*> fanouts;
  for (NLX_ATOM_OTERM* out : node->oterms())
    for (NLX_ATOM_ITERM* port : out->fanout(NLX_TRAVERSE_FLATTEN)) fanouts.push_back(port);
  const int global = input->get_global();
  // Each fan-out reads what the input read: an inversion on the input moves
  // onto the fan-outs.
  const bool inverted = input->is_inverted();
  lur.disconnect(input, true);
  for (NLX_ATOM_ITERM* port : fanouts) {
    LUR_CONNECTION c = lur.disconnect(port, true);
    c.driver = source->get_logical_port();
    c.global_type = global;
    c.invert = c.invert != inverted;
    if (!lur.connect(c)) return false;
  }
  return true;
}

namespace {

using namespace bsyn;

// No new or worse violation: each analysis keeps its worst slack at or above
// min(before, 0) and its total negative slack no worse.
bool keeps_timing(const BSYN_TIMING& now, const BSYN_TIMING& was)
{
  auto kept = [](int32_t wns, int64_t tns, int32_t was_wns, int64_t was_tns) {
    if (was_wns == BSYN_TIMING::none || wns == BSYN_TIMING::none) return true;
    return wns >= std::min(was_wns, 0) && tns >= was_tns;
  };
  return kept(now.setup_wns, now.setup_tns, was.setup_wns, was.setup_tns) &&
         kept(now.hold_wns, now.hold_tns, was.hold_wns, was.hold_tns);
}

// The input a candidate passes through, null when it is no longer one.
using PASS_INPUT = std::function<NLX_ATOM_ITERM*(NLX_ATOM_NODE*)>;

bool sinks_changeable(const NLX_ATOM_NODE* node)
{
  for (NLX_ATOM_OTERM* out : node->oterms())
    for (NLX_ATOM_ITERM* port : out->fanout(NLX_TRAVERSE_FLATTEN))
      if (!changeable(port->get_my_node())) return false;
  return true;
}

// Takes out the given nodes, each when it is still a candidate; true when
// every one was taken out and the design implements.
bool take_out(LUR& lur, const std::vector<NLX_ATOM_NODE*>& nodes, const PASS_INPUT& pass_input, BSYN_RESULT& r)
{
  for (NLX_ATOM_NODE* node : nodes) {
    NLX_ATOM_ITERM* input = lur.is_alive(node) ? pass_input(node) : nullptr;
    if (!input || !bsyn_join_past(lur, node, input) || !lur.delete_atom(node)) {
      debug("removal: {} not taken out: {}", lur.is_alive(node) ? node->get_string_hpath() : "(deleted node)",
            lur.last_error());
      return false;
    }
  }
  return implement(lur, r.trials);
}

// All candidates at once when that keeps timing; else one at a time, each
// kept when it keeps timing.
BSYN_RESULT remove_pass_through(LUR& lur, KEM_NETLIST& kem, const std::vector<NLX_ATOM_NODE*>& candidates,
                                const PASS_INPUT& pass_input, const char* nothing)
{
  BSYN_RESULT r;
  r.removal = true;
  r.before = bsyn_measure(kem);
  r.after = r.before;
  if (std::string why = refusal_before_run(lur); !why.empty()) {
    r.error = why;
    return r;
  }
  if (candidates.empty()) {
    r.note = nothing;
    r.ok = true;
    return r;
  }
  const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
  if (take_out(lur, candidates, pass_input, r) && keeps_timing(bsyn_measure(kem), r.before)) {
    r.removed_nodes = int32_t(candidates.size());
  } else {
    lur.restore_checkpoint(start);
    for (NLX_ATOM_NODE* node : candidates) {
      const BSYN_TIMING was = bsyn_measure(kem);
      const LUR_CHECKPOINT_ID at = lur.get_checkpoint_id();
      const std::string name = node->get_string_hpath();
      if (take_out(lur, {node}, pass_input, r)) {
        const BSYN_TIMING now = bsyn_measure(kem);
        debug("removal: {}: setup {} / {} -> {} / {}, hold {} / {} -> {} / {}", name, was.setup_wns, was.setup_tns,
              now.setup_wns, now.setup_tns, was.hold_wns, was.hold_tns, now.hold_wns, now.hold_tns);
        if (keeps_timing(now, was)) {
          ++r.removed_nodes;
          continue;
        }
      }
      lur.restore_checkpoint(at);
    }
  }
  r.kept_nodes = int32_t(candidates.size()) - r.removed_nodes;
  r.after = bsyn_measure(kem);
  r.ok = true;
  return r;
}

// The nodes of the engine's design, into child netlists.
template <typename PRED>
std::vector<NLX_ATOM_NODE*> nodes_where(LUR& lur, PRED&& pred)
{
  std::vector<NLX_ATOM_NODE*> out;
  for (NLX_ATOM_NODE* node : lur.design().netlist().nodes(NLX_TRAVERSE_FLATTEN))
    if (changeable(node) && pred(node)) out.push_back(node);
  return out;
}

NLX_ATOM_ITERM* bypass_data_input(NLX_ATOM_NODE* node)
{
  if (!node->is_ff() || node->get_mode() != NLX_PHYS_LAB_REGISTER) return nullptr;
  if (!nlx_get_bool_param(node, NLX_BOOL_PARAM_REGISTER_BYPASS).value_or(false)) return nullptr;
  if (!bsyn_bypass_register_problem(node).empty() || !sinks_changeable(node)) return nullptr;
  return node->get_input_term_by_type(NLX_IPORT::D, 0);
}

NLX_ATOM_ITERM* removable_wire_lut_input(NLX_ATOM_NODE* node)
{
  NLX_ATOM_ITERM* input = bsyn_wire_lut_input(node);
  if (!input || !input->get_source(NLX_TRAVERSE_FLATTEN) || !sinks_changeable(node)) return nullptr;
  // The wire LUTs at the boundary of a partial-reconfiguration partition are
  // the region's fixed interface, not slack to remove.
  if (node->find_parameter(NLX_PARAM_KIND::ENUM, NLX_ENUM_PARAM_PR_WIRELUT)) return nullptr;
  return input;
}

}  // namespace

BSYN_RESULT bsyn_remove_bypass_registers(LUR& lur, KEM_NETLIST& kem)
{
  return remove_pass_through(lur, kem, nodes_where(lur, bypass_data_input), bypass_data_input,
                             "nothing to do: the design has no bypass registers");
}

BSYN_RESULT bsyn_remove_wire_luts(LUR& lur, KEM_NETLIST& kem)
{
  return remove_pass_through(lur, kem, nodes_where(lur, removable_wire_lut_input), removable_wire_lut_input,
                             "nothing to do: the design has no wire LUTs");
}
