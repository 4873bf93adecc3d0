// Forward retiming: the registers in front of a LUT move to its output.
#include <algorithm>
#include <set>

#include "bsyn_internal.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_params.h"
#include "nlx/nlx_types.h"
#include "timing/kem.h"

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

// The registers that feed every connected input of `lut` and nothing else,
// all on one clock, starting low; with the LUT's value at their start
// values low too, so that the register after the LUT starts as the LUT's
// output did. Empty when the LUT is no such candidate.
std::vector<NLX_ATOM_NODE*> registers_in_front(const NLX_ATOM_NODE* lut)
{
  std::vector<NLX_ATOM_NODE*> out;
  if (!lut->is_lcell_comb() || !lut->is_placed() || !changeable(lut)) return {};
  const NLX_ATOM_OTERM* clock = nullptr;
  bool clock_inverted = false;
  uint64_t index = 0;
  for (NLX_ATOM_ITERM* in : lut->iterms()) {
    if (!in->is_connected(false)) continue;
    const uint16_t port = in->get_port_type();
    if (port < NLX_IPORT::DATAA || port > NLX_IPORT::DATAA + 5 || in->get_global() != 0) return {};
    NLX_ATOM_OTERM* q = in->get_source(NLX_TRAVERSE_FLATTEN);
    NLX_ATOM_NODE* reg = q ? q->get_my_node() : nullptr;
    if (!reg || !reg->is_ff() || reg->get_mode() != NLX_PHYS_LAB_REGISTER || !changeable(reg)) return {};
    if (nlx_get_bool_param(reg, NLX_BOOL_PARAM_REGISTER_BYPASS).value_or(false)) return {};
    if (nlx_get_enum_param(reg, k_power_up_param).value_or(0) == k_power_up_high) return {};
    // Data input and clock only, the LUT the only reader.
    if (!bsyn_bypass_register_problem(reg).empty() || q->has_fanout_greater_than(1, NLX_TRAVERSE_FLATTEN)) return {};
    const NLX_ATOM_ITERM* clk = reg->get_input_term_by_type(NLX_IPORT::CLK, 0);
    const NLX_ATOM_OTERM* source = clk ? clk->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
    if (!source || (clock && (source != clock || clk->is_inverted() != clock_inverted))) return {};
    clock = source;
    clock_inverted = clk->is_inverted();
    if (in->is_inverted()) index |= uint64_t(1) << (port - NLX_IPORT::DATAA);
    out.push_back(reg);
  }
  if (out.empty() || ((lut->get_lutmask().get_value() >> index) & 1) != 0) return {};
  return out;
}

// Moves the registers in front of the LUT to its output and keeps the first
// site near the LUT at which timing is better; restores otherwise.
bool retime_forward(LUR& lur, KEM_NETLIST& kem, NLX_ATOM_NODE* lut, const std::vector<NLX_ATOM_NODE*>& regs,
                    BSYN_RESULT& r)
{
  const BSYN_TIMING was = bsyn_measure(kem);
  const auto tile = node_tile(lur, lut);
  NLX_ATOM_OTERM* lut_out = lut->get_preferred_oterm();
  if (!tile || !lut_out || lut->oterms().size() != 1) return false;
  const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
  auto give_up = [&](const char* why) {
    debug("retiming: {}: {}: {}", lut->get_string_hpath(), why, lur.last_error());
    lur.restore_checkpoint(start);
    return false;
  };
  NLX_ATOM_NODE* reg = lur.duplicate_atom(regs.front(), unique_name_beside(lut, "retimed"), 0);
  NLX_ATOM_OTERM* q = reg ? reg->get_output_term_by_type(NLX_OPORT::Q, 0) : nullptr;
  NLX_ATOM_ITERM* d = reg ? reg->get_input_term_by_type(NLX_IPORT::D, 0) : nullptr;
  if (!q || !d) return give_up("no copy of the register");
  if (!q->get_instance_name()) q->set_instance_name(reg->get_instance_name());
  std::vector<NLX_ATOM_ITERM*> sinks;
  for (NLX_ATOM_ITERM* sink : lut_out->fanout(NLX_TRAVERSE_FLATTEN)) sinks.push_back(sink);
  for (NLX_ATOM_ITERM* sink : sinks) {
    if (!changeable(sink->get_my_node())) return give_up("a reader cannot be changed");
    redrive(lur, sink, q);
  }
  lur.disconnect(d, true);
  if (!lur.connect_to_driver(lut_out, d, false, 0)) return give_up("the copy cannot read the LUT");
  for (NLX_ATOM_NODE* old : regs) {
    NLX_ATOM_ITERM* old_d = old->get_input_term_by_type(NLX_IPORT::D, 0);
    if (!old_d || !bsyn_join_past(lur, old, old_d) || !lur.delete_atom(old)) return give_up("a register stays");
  }
  LUR_IMPLEMENT_ARGS args;
  for (NLX_ATOM_ITERM* in : lut->iterms()) args.criticalities[in] = 0.99f;
  args.criticalities[d] = 0.99f;
  for (NLX_ATOM_ITERM* sink : sinks) args.criticalities[sink] = 0.99f;
  const LUR_CHECKPOINT_ID rewired = lur.get_checkpoint_id();
  for (uint32_t gid : locations_near(lur, reg, *tile, 1, 4, std::nullopt, lut)) {
    if (lur.set_location(reg, gid) && implement(lur, r.trials, args)) {
      const BSYN_TIMING now = bsyn_measure(kem);
      debug("retiming: {} at {}: setup {} / {} -> {} / {}, hold {} -> {}", lut->get_string_hpath(), gid,
            was.setup_wns, was.setup_tns, now.setup_wns, now.setup_tns, was.hold_wns, now.hold_wns);
      if (better(now, was)) return true;
    }
    lur.restore_checkpoint(rewired);
  }
  lur.restore_checkpoint(start);
  return false;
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
    if (kept == 0) break;
  }
  r.candidates = int32_t(candidates.size());
  if (r.candidates == 0) r.note = "nothing to do: no LUT is fed only by registers that can move past it";
  r.after = bsyn_measure(kem);
  r.ok = true;
  return r;
}
