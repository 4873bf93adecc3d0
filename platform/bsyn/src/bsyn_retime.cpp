// Retiming across one LUT: the registers in front of a LUT move to its
// output (forward), or the register behind a LUT moves to its inputs
// (backward).
#include <algorithm>
#include <set>

#include "bsyn_internal.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_params.h"
#include "nlx/nlx_types.h"
#include "timing/kem.h"
#include "timing/sta.h"

namespace {

using namespace bsyn;

constexpr uint16_t k_power_up_param = 120;
constexpr int64_t k_power_up_high = 1;

bool better(const BSYN_TIMING& now, const BSYN_TIMING& was)
{
  if (now.setup_wns == BSYN_TIMING::none) return false;
  const bool setup = now.setup_wns > was.setup_wns || (now.setup_wns == was.setup_wns && now.setup_tns > was.setup_tns);
  const bool hold = was.hold_wns == BSYN_TIMING::none ||
                    (now.hold_wns != BSYN_TIMING::none && now.hold_wns >= std::min(was.hold_wns, 0) &&
                     now.hold_tns >= was.hold_tns);
  return setup && hold;
}

// A register that may move: an ALE register with only its data input and
// clock connected, not bypassed, starting low.
bool movable_register(const NLX_ATOM_NODE* reg)
{
  if (!reg || !reg->is_ff() || reg->get_mode() != NLX_PHYS_LAB_REGISTER || !changeable(reg)) return false;
  if (nlx_get_bool_param(reg, NLX_BOOL_PARAM_REGISTER_BYPASS).value_or(false)) return false;
  if (nlx_get_enum_param(reg, k_power_up_param).value_or(0) == k_power_up_high) return false;
  return bsyn_bypass_register_problem(reg).empty();
}

// The connected inputs of a LUT when all are plain data inputs; with the
// LUT's value when each reads a low register (`low_output`). Empty for any
// other node.
std::vector<NLX_ATOM_ITERM*> lut_data_inputs(const NLX_ATOM_NODE* lut, bool* low_output)
{
  std::vector<NLX_ATOM_ITERM*> out;
  if (!lut->is_lcell_comb() || !lut->is_placed() || !changeable(lut) || lut->oterms().size() != 1) return {};
  uint64_t index = 0;
  for (NLX_ATOM_ITERM* in : lut->iterms()) {
    if (!in->is_connected(false)) continue;
    const uint16_t port = in->get_port_type();
    if (port < NLX_IPORT::DATAA || port > NLX_IPORT::DATAA + 5 || in->get_global() != 0) return {};
    if (!in->get_source(NLX_TRAVERSE_FLATTEN)) return {};
    if (in->is_inverted()) index |= uint64_t(1) << (port - NLX_IPORT::DATAA);
    out.push_back(in);
  }
  *low_output = ((lut->get_lutmask().get_value() >> index) & 1) == 0;
  return out;
}

// The registers that feed every connected input of `lut` and nothing else,
// all on one clock, starting low; with the LUT's value at their start
// values low too, so that the register after the LUT starts as the LUT's
// output did. Empty when the LUT is no such candidate.
std::vector<NLX_ATOM_NODE*> registers_in_front(const NLX_ATOM_NODE* lut)
{
  bool low = false;
  const std::vector<NLX_ATOM_ITERM*> inputs = lut_data_inputs(lut, &low);
  if (inputs.empty() || !low) return {};
  std::vector<NLX_ATOM_NODE*> out;
  const NLX_ATOM_OTERM* clock = nullptr;
  bool clock_inverted = false;
  for (NLX_ATOM_ITERM* in : inputs) {
    NLX_ATOM_OTERM* q = in->get_source(NLX_TRAVERSE_FLATTEN);
    NLX_ATOM_NODE* reg = q->get_my_node();
    // The LUT the only reader.
    if (!movable_register(reg) || q->has_fanout_greater_than(1, NLX_TRAVERSE_FLATTEN)) return {};
    const NLX_ATOM_ITERM* clk = reg->get_input_term_by_type(NLX_IPORT::CLK, 0);
    const NLX_ATOM_OTERM* source = clk ? clk->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
    if (!source || (clock && (source != clock || clk->is_inverted() != clock_inverted))) return {};
    clock = source;
    clock_inverted = clk->is_inverted();
    out.push_back(reg);
  }
  return out;
}

// The LUT whose output only the register reads, when the register may move
// to the LUT's inputs.
NLX_ATOM_NODE* lut_behind(const NLX_ATOM_NODE* reg)
{
  if (!movable_register(reg)) return nullptr;
  const NLX_ATOM_ITERM* d = reg->get_input_term_by_type(NLX_IPORT::D, 0);
  NLX_ATOM_OTERM* out = d ? d->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
  NLX_ATOM_NODE* lut = out ? out->get_my_node() : nullptr;
  if (!lut || !lut->is_lcell_comb() || d->is_inverted() || out->has_fanout_greater_than(1, NLX_TRAVERSE_FLATTEN))
    return nullptr;
  bool low = false;
  if (lut_data_inputs(lut, &low).empty() || !low) return nullptr;
  return lut;
}

// Places the new registers beside `near`, implements, and keeps the result
// when timing is better than `was`; restores `start` otherwise.
bool place_and_keep(LUR& lur, KEM_NETLIST& kem, const std::vector<NLX_ATOM_NODE*>& regs, const NLX_ATOM_NODE* near,
                    LUR_IMPLEMENT_ARGS& args, LUR_CHECKPOINT_ID start, const BSYN_TIMING& was, BSYN_RESULT& r)
{
  const auto tile = node_tile(lur, near);
  for (NLX_ATOM_NODE* reg : regs) {
    const std::vector<uint32_t> sites = tile ? locations_near(lur, reg, *tile, 1, 1, std::nullopt, near)
                                             : std::vector<uint32_t>{};
    if (sites.empty() || !lur.set_location(reg, sites.front())) {
      debug("retiming: no site for {} near {}", reg->get_string_hpath(), near->get_string_hpath());
      lur.restore_checkpoint(start);
      return false;
    }
  }
  if (implement(lur, r.trials, args)) {
    const BSYN_TIMING now = bsyn_measure(kem);
    debug("retiming at {}: setup {} / {} -> {} / {}, hold {} -> {}", near->get_string_hpath(), was.setup_wns,
          was.setup_tns, now.setup_wns, now.setup_tns, was.hold_wns, now.hold_wns);
    if (better(now, was)) return true;
  }
  lur.restore_checkpoint(start);
  return false;
}

// A copy of `reg` (same clock), its data input disconnected.
NLX_ATOM_NODE* register_copy(LUR& lur, NLX_ATOM_NODE* reg, NLX_ATOM_NODE* beside)
{
  NLX_ATOM_NODE* copy = lur.duplicate_atom(reg, unique_name_beside(beside, "retimed"), 0);
  NLX_ATOM_OTERM* q = copy ? copy->get_output_term_by_type(NLX_OPORT::Q, 0) : nullptr;
  NLX_ATOM_ITERM* d = copy ? copy->get_input_term_by_type(NLX_IPORT::D, 0) : nullptr;
  if (!q || !d) return nullptr;
  if (!q->get_instance_name()) q->set_instance_name(copy->get_instance_name());
  lur.disconnect(d, true);
  return copy;
}

// Moves the registers in front of the LUT to its output.
bool retime_forward(LUR& lur, KEM_NETLIST& kem, NLX_ATOM_NODE* lut, const std::vector<NLX_ATOM_NODE*>& regs,
                    BSYN_RESULT& r)
{
  const BSYN_TIMING was = bsyn_measure(kem);
  NLX_ATOM_OTERM* lut_out = lut->get_preferred_oterm();
  if (!lut_out) return false;
  const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
  auto give_up = [&](const char* why) {
    debug("retiming: {}: {}: {}", lut->get_string_hpath(), why, lur.last_error());
    lur.restore_checkpoint(start);
    return false;
  };
  NLX_ATOM_NODE* reg = register_copy(lur, regs.front(), lut);
  if (!reg) return give_up("no copy of the register");
  NLX_ATOM_OTERM* q = reg->get_output_term_by_type(NLX_OPORT::Q, 0);
  NLX_ATOM_ITERM* d = reg->get_input_term_by_type(NLX_IPORT::D, 0);
  std::vector<NLX_ATOM_ITERM*> sinks;
  for (NLX_ATOM_ITERM* sink : lut_out->fanout(NLX_TRAVERSE_FLATTEN)) sinks.push_back(sink);
  for (NLX_ATOM_ITERM* sink : sinks) {
    if (!changeable(sink->get_my_node())) return give_up("a reader cannot be changed");
    redrive(lur, sink, q);
  }
  if (!lur.connect_to_driver(lut_out, d, false, 0)) return give_up("the copy cannot read the LUT");
  for (NLX_ATOM_NODE* old : regs) {
    NLX_ATOM_ITERM* old_d = old->get_input_term_by_type(NLX_IPORT::D, 0);
    if (!old_d || !bsyn_join_past(lur, old, old_d) || !lur.delete_atom(old)) return give_up("a register stays");
  }
  LUR_IMPLEMENT_ARGS args;
  for (NLX_ATOM_ITERM* in : lut->iterms()) args.criticalities[in] = 0.99f;
  args.criticalities[d] = 0.99f;
  for (NLX_ATOM_ITERM* sink : sinks) args.criticalities[sink] = 0.99f;
  return place_and_keep(lur, kem, {reg}, lut, args, start, was, r);
}

// Moves the register behind the LUT to the LUT's inputs: one copy per input.
bool retime_backward(LUR& lur, KEM_NETLIST& kem, NLX_ATOM_NODE* reg, NLX_ATOM_NODE* lut, BSYN_RESULT& r)
{
  const BSYN_TIMING was = bsyn_measure(kem);
  bool low = false;
  const std::vector<NLX_ATOM_ITERM*> inputs = lut_data_inputs(lut, &low);
  NLX_ATOM_ITERM* d = reg->get_input_term_by_type(NLX_IPORT::D, 0);
  const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
  auto give_up = [&](const char* why) {
    debug("retiming: {}: {}: {}", reg->get_string_hpath(), why, lur.last_error());
    lur.restore_checkpoint(start);
    return false;
  };
  LUR_IMPLEMENT_ARGS args;
  std::vector<NLX_ATOM_NODE*> copies;
  for (NLX_ATOM_ITERM* in : inputs) {
    NLX_ATOM_OTERM* source = in->get_source(NLX_TRAVERSE_FLATTEN);
    NLX_ATOM_NODE* copy = register_copy(lur, reg, reg);
    if (!copy) return give_up("no copy of the register");
    NLX_ATOM_ITERM* copy_d = copy->get_input_term_by_type(NLX_IPORT::D, 0);
    if (!lur.connect_to_driver(source, copy_d, false, 0)) return give_up("a copy cannot read the LUT's input");
    // The LUT input keeps its own inversion, now over the register.
    redrive(lur, in, copy->get_output_term_by_type(NLX_OPORT::Q, 0));
    args.criticalities[copy_d] = 0.99f;
    args.criticalities[in] = 0.99f;
    copies.push_back(copy);
  }
  std::vector<NLX_ATOM_ITERM*> sinks;
  if (NLX_ATOM_OTERM* q = reg->get_output_term_by_type(NLX_OPORT::Q, 0))
    for (NLX_ATOM_ITERM* sink : q->fanout(NLX_TRAVERSE_FLATTEN)) {
      if (!changeable(sink->get_my_node())) return give_up("a reader cannot be changed");
      sinks.push_back(sink);
    }
  if (!bsyn_join_past(lur, reg, d) || !lur.delete_atom(reg)) return give_up("the register stays");
  for (NLX_ATOM_ITERM* sink : sinks) args.criticalities[sink] = 0.99f;
  return place_and_keep(lur, kem, copies, lut, args, start, was, r);
}

// The registers whose data input is within the critical range, worst first.
std::vector<NLX_ATOM_NODE*> critical_registers(LUR& lur, KEM_NETLIST& kem, const BSYN_PHYSYN_CONFIG& config,
                                               int32_t wns)
{
  std::vector<std::pair<int32_t, NLX_ATOM_NODE*>> found;
  for (NLX_ATOM_NODE* node : lur.design().netlist().nodes(NLX_TRAVERSE_FLATTEN)) {
    if (!node->is_ff()) continue;
    const NLX_ATOM_ITERM* d = node->get_input_term_by_type(NLX_IPORT::D, 0);
    const int32_t slack = d ? sta_get_term_setup_slack(kem, d) : BSYN_TIMING::none;
    if (!sta_is_valid_slack(slack) || int64_t(slack) > int64_t(wns) + config.critical_range_ps) continue;
    // Moving back hands the LUT's delay to the paths from the register: only
    // worth a try when its readers have more slack than its data input.
    if (const NLX_ATOM_OTERM* q = node->get_output_term_by_type(NLX_OPORT::Q, 0)) {
      int32_t out_slack = BSYN_TIMING::none;
      for (const NLX_ATOM_ITERM* sink : q->fanout(NLX_TRAVERSE_FLATTEN)) {
        const int32_t s = sta_get_term_setup_slack(kem, sink);
        if (sta_is_valid_slack(s)) out_slack = std::min(out_slack, s);
      }
      if (out_slack != BSYN_TIMING::none && out_slack <= slack) continue;
    }
    found.push_back({slack, node});
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<NLX_ATOM_NODE*> out;
  for (const auto& [slack, node] : found) {
    if (int(out.size()) >= config.max_nodes) break;
    out.push_back(node);
  }
  return out;
}

}  // namespace

BSYN_RESULT bsyn_retime(LUR& lur, KEM_NETLIST& kem, const BSYN_PHYSYN_CONFIG& config)
{
  BSYN_RESULT r;
  r.before = bsyn_measure(kem);
  r.after = r.before;
  if (std::string why = refusal_before_run(lur); !why.empty()) {
    r.error = why;
    return r;
  }
  if (r.before.setup_wns == BSYN_TIMING::none) {
    r.note = "nothing to do: the design has no timed setup paths";
    r.ok = true;
    return r;
  }
  std::set<const NLX_ATOM_NODE*> candidates;
  for (int pass = 0; pass < std::max(config.max_passes, 1); ++pass) {
    int kept = 0;
    std::vector<NLX_ATOM_NODE*> luts;
    for (NLX_ATOM_NODE* node : lur.design().netlist().nodes(NLX_TRAVERSE_FLATTEN))
      if (node->is_lcell_comb()) luts.push_back(node);
    for (NLX_ATOM_NODE* lut : luts) {
      if (!lur.is_alive(lut)) continue;
      const std::vector<NLX_ATOM_NODE*> regs = registers_in_front(lut);
      if (regs.empty()) continue;
      candidates.insert(lut);
      if (retime_forward(lur, kem, lut, regs, r)) {
        ++kept;
        ++r.added_nodes;
        r.removed_nodes += int32_t(regs.size());
      }
    }
    for (NLX_ATOM_NODE* reg : critical_registers(lur, kem, config, bsyn_measure(kem).setup_wns)) {
      NLX_ATOM_NODE* lut = lur.is_alive(reg) ? lut_behind(reg) : nullptr;
      if (!lut) continue;
      candidates.insert(lut);
      bool low = false;
      const size_t inputs = lut_data_inputs(lut, &low).size();
      if (retime_backward(lur, kem, reg, lut, r)) {
        ++kept;
        r.added_nodes += int32_t(inputs);
        ++r.removed_nodes;
      }
    }
    if (kept == 0) break;
  }
  r.candidates = int32_t(candidates.size());
  if (r.candidates == 0) r.note = "nothing to do: no register can move past a LUT";
  r.after = bsyn_measure(kem);
  r.ok = true;
  return r;
}
