// Retiming by register moves on the timing graph: a register at the end of a
// critical path moves back across the fanout-free cone of LUTs in front of
// it (one to `retime_max_luts` LUTs in one move, deepest along the latest
// arriving input first), and the registers at the start of a critical path
// move forward across the LUT they all feed. Start values are carried over:
// forward, the new register starts at the LUT's value over the old start
// values; backward, the new registers start at values the cone maps to the
// old start value (a justification through the cone's LUTs). So the circuit
// shows the same values at its outputs in every cycle from the start.
#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "bsyn_internal.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_params.h"
#include "nlx/nlx_types.h"
#include "timing/kem.h"
#include "timing/sta.h"

namespace {

using namespace bsyn;

bool better(const BSYN_TIMING& now, const BSYN_TIMING& was)
{
  if (now.setup_wns == BSYN_TIMING::none) return false;
  const bool setup = now.setup_wns > was.setup_wns || (now.setup_wns == was.setup_wns && now.setup_tns > was.setup_tns);
  const bool hold = was.hold_wns == BSYN_TIMING::none ||
                    (now.hold_wns != BSYN_TIMING::none && now.hold_wns >= std::min(was.hold_wns, 0) &&
                     now.hold_tns >= was.hold_tns);
  return setup && hold;
}

// A register without a declared high start value starts low (as the
// simulation and the device's reset take it).
bool starts_high(const NLX_ATOM_NODE* reg)
{
  return nlx_get_enum_param(reg, NLX_ENUM_PARAM_POWER_UP).value_or(NLX_POWER_UP_LOW) == NLX_POWER_UP_HIGH;
}

// A register that may move: an ALE register with only its data input and
// clock connected, not bypassed, its data input not inverted.
bool movable_register(const NLX_ATOM_NODE* reg)
{
  if (!reg || !reg->is_ff() || reg->get_mode() != NLX_PHYS_LAB_REGISTER || !changeable(reg)) return false;
  if (nlx_get_bool_param(reg, NLX_BOOL_PARAM_REGISTER_BYPASS).value_or(false)) return false;
  const NLX_ATOM_ITERM* d = reg->get_input_term_by_type(NLX_IPORT::D, 0);
  if (!d || d->is_inverted()) return false;
  return bsyn_bypass_register_problem(reg).empty();
}

const NLX_ATOM_OTERM* clock_of(const NLX_ATOM_NODE* reg, bool* inverted)
{
  const NLX_ATOM_ITERM* clk = reg->get_input_term_by_type(NLX_IPORT::CLK, 0);
  *inverted = clk && clk->is_inverted();
  return clk ? clk->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
}

// A LUT registers may cross: one output (COMBOUT), data inputs only, each
// driven or constant; `driven` gets the driven inputs and `fixed` the index
// bits of the constant ones.
struct LUT_VIEW {
  std::vector<NLX_ATOM_ITERM*> driven;
  uint32_t fixed = 0;
};

std::optional<LUT_VIEW> lut_view(const NLX_ATOM_NODE* lut)
{
  if (!lut || !lut->is_lcell_comb() || !lut->is_placed() || !changeable(lut) || CUT_LCELL_UTIL::is_arithmetic_cell(lut))
    return std::nullopt;
  if (lut->oterms().size() != 1 || lut->oterms().front()->get_port_type() != NLX_OPORT::COMBOUT) return std::nullopt;
  LUT_VIEW view;
  for (NLX_ATOM_ITERM* in : lut->iterms()) {
    const uint16_t port = in->get_port_type();
    const bool data = port >= NLX_IPORT::DATAA && port <= NLX_IPORT::DATAF;
    if (in->get_source(NLX_TRAVERSE_FLATTEN)) {
      if (!data || in->get_global() != 0 || in->get_source(NLX_TRAVERSE_FLATTEN)->get_my_node()->is_hierarchical())
        return std::nullopt;
      view.driven.push_back(in);
    } else if (in->is_connected(false)) {
      if (!data) return std::nullopt;
      if ((in->is_vcc() ? 1 : 0) != (in->is_inverted() ? 1 : 0)) view.fixed |= 1u << (port - NLX_IPORT::DATAA);
    }
  }
  if (view.driven.empty()) return std::nullopt;
  return view;
}

// The LUT's value when its driven input k reads bit k of `bits` (before the
// input's own inversion).
bool lut_value(const NLX_ATOM_NODE* lut, const LUT_VIEW& view, uint32_t bits)
{
  uint32_t index = view.fixed;
  for (size_t k = 0; k < view.driven.size(); ++k) {
    const NLX_ATOM_ITERM* in = view.driven[k];
    const uint32_t x = ((bits >> k) & 1u) ^ (in->is_inverted() ? 1u : 0u);
    index |= x << (in->get_port_type() - NLX_IPORT::DATAA);
  }
  return (lut->get_lutmask().get_value() >> index) & 1u;
}

NLX_ATOM_OTERM* lut_output(const NLX_ATOM_NODE* lut) { return lut->oterms().front(); }

size_t fanout_count(const NLX_ATOM_OTERM* out)
{
  size_t n = 0;
  for ([[maybe_unused]] NLX_ATOM_ITERM* t : out->fanout(NLX_TRAVERSE_FLATTEN)) ++n;
  return n;
}

// ------------------------------------------------------------ backward

// A fanout-free cone of LUTs behind a register: the root drives only the
// register's data input, every other LUT drives only one input of a cone LUT.
struct CONE {
  std::vector<NLX_ATOM_NODE*> luts;  // root first
  bool contains(const NLX_ATOM_NODE* n) const { return std::find(luts.begin(), luts.end(), n) != luts.end(); }
};

// The cone LUT behind a leaf input, when it may join the cone.
NLX_ATOM_NODE* joinable_lut(const NLX_ATOM_ITERM* in, const CONE& cone)
{
  const NLX_ATOM_OTERM* source = in->get_source(NLX_TRAVERSE_FLATTEN);
  NLX_ATOM_NODE* lut = source ? source->get_my_node() : nullptr;
  if (!lut || cone.contains(lut) || !lut_view(lut) || fanout_count(source) != 1) return nullptr;
  return lut;
}

// The cones of growing depth behind `reg`: each adds the LUT behind the leaf
// input with the worst setup slack that can join. Empty when the register
// cannot move back.
std::vector<CONE> cones_behind(KEM_NETLIST& kem, const NLX_ATOM_NODE* reg, int max_luts)
{
  std::vector<CONE> out;
  if (!movable_register(reg)) return out;
  const NLX_ATOM_ITERM* d = reg->get_input_term_by_type(NLX_IPORT::D, 0);
  const NLX_ATOM_OTERM* source = d->get_source(NLX_TRAVERSE_FLATTEN);
  NLX_ATOM_NODE* root = source ? source->get_my_node() : nullptr;
  if (!root || !lut_view(root) || fanout_count(source) != 1) return out;
  CONE cone{{root}};
  out.push_back(cone);
  while (int(cone.luts.size()) < max_luts) {
    NLX_ATOM_NODE* next = nullptr;
    int32_t worst = BSYN_TIMING::none;
    for (const NLX_ATOM_NODE* lut : cone.luts) {
      const LUT_VIEW view = *lut_view(lut);
      for (NLX_ATOM_ITERM* in : view.driven) {
        NLX_ATOM_NODE* behind = joinable_lut(in, cone);
        const int32_t slack = sta_get_term_setup_slack(kem, in);
        if (!behind || !sta_is_valid_slack(slack) || slack >= worst) continue;
        worst = slack;
        next = behind;
      }
    }
    if (!next) break;
    cone.luts.push_back(next);
    out.push_back(cone);
  }
  return out;
}

// Values for the cone's leaf inputs (as their sources must read, before the
// inputs' inversions) that make `lut` give `want`; false when there are none.
bool justify(const CONE& cone, const NLX_ATOM_NODE* lut, bool want, std::map<const NLX_ATOM_ITERM*, bool>& leaves)
{
  const LUT_VIEW view = *lut_view(lut);
  const uint32_t combinations = 1u << view.driven.size();
  for (uint32_t bits = 0; bits < combinations; ++bits) {
    if (lut_value(lut, view, bits) != want) continue;
    std::map<const NLX_ATOM_ITERM*, bool> tried = leaves;
    bool ok = true;
    for (size_t k = 0; k < view.driven.size() && ok; ++k) {
      const NLX_ATOM_ITERM* in = view.driven[k];
      const NLX_ATOM_NODE* behind = in->get_source(NLX_TRAVERSE_FLATTEN)->get_my_node();
      const bool bit = (bits >> k) & 1u;
      if (cone.contains(behind))
        ok = justify(cone, behind, bit, tried);
      else
        tried[in] = bit;
    }
    if (ok) {
      leaves = std::move(tried);
      return true;
    }
  }
  return false;
}

// A copy of `reg` (same clock) starting at `high`, its data input
// disconnected.
NLX_ATOM_NODE* register_copy(LUR& lur, NLX_ATOM_NODE* reg, NLX_ATOM_NODE* beside, bool high)
{
  NLX_ATOM_NODE* copy = lur.duplicate_atom(reg, unique_name_beside(beside, "retimed"), 0);
  NLX_ATOM_OTERM* q = copy ? copy->get_output_term_by_type(NLX_OPORT::Q, 0) : nullptr;
  NLX_ATOM_ITERM* d = copy ? copy->get_input_term_by_type(NLX_IPORT::D, 0) : nullptr;
  if (!q || !d) return nullptr;
  if (!q->get_instance_name()) q->set_instance_name(copy->get_instance_name());
  lur.disconnect(d, true);
  if (!lur.set_powers_up(copy, high)) return nullptr;
  return copy;
}

// New registers and where they go.
struct PLACED_REGISTER {
  NLX_ATOM_NODE* reg;
  NLX_ATOM_NODE* near;
};

// Places the new registers beside the nodes they serve and implements; the
// timing after, or nothing (the caller restores) when the registers find no
// sites or implement fails. An ALE may have no input left for the new
// register's data, or its LAB no clock line: the next free sites nearby are
// tried, up to `k_site_tries` in all.
constexpr int k_site_tries = 4;

std::optional<BSYN_TIMING> place_and_implement(LUR& lur, KEM_NETLIST& kem, const std::vector<PLACED_REGISTER>& regs,
                                               const LUR_IMPLEMENT_ARGS& args, BSYN_RESULT& r)
{
  const LUR_CHECKPOINT_ID unplaced = lur.get_checkpoint_id();
  for (int attempt = 0; attempt < k_site_tries; ++attempt) {
    // One after the other, so that each sees the sites the others took.
    bool placed = true;
    for (size_t k = 0; k < regs.size() && placed; ++k) {
      const auto tile = node_tile(lur, regs[k].near);
      const std::vector<uint32_t> sites =
          tile ? locations_near(lur, regs[k].reg, *tile, 1, attempt + 1, std::nullopt, regs[k].near) : std::vector<uint32_t>{};
      placed = !sites.empty() && lur.set_location(regs[k].reg, sites.back());
      if (!placed) debug("retiming: no site for {} near {}", regs[k].reg->get_string_hpath(), regs[k].near->get_string_hpath());
    }
    if (placed && implement(lur, r.trials, args)) return bsyn_measure(kem);
    lur.restore_checkpoint(unplaced);
    if (!placed) break;
  }
  return std::nullopt;
}

struct MOVE {
  BSYN_TIMING timing;
  int32_t added = 0;
  int32_t removed = 0;
};

// Moves `reg` back across `cone`: a register (shared per source and start
// value) on every leaf input, the cone's root driving what the register drove.
std::optional<MOVE> retime_backward(LUR& lur, KEM_NETLIST& kem, NLX_ATOM_NODE* reg, const CONE& cone, BSYN_RESULT& r)
{
  auto give_up = [&](const char* why) -> std::optional<MOVE> {
    debug("retiming: {} stays: {}: {}", reg->get_string_hpath(), why, lur.last_error());
    return std::nullopt;
  };
  std::map<const NLX_ATOM_ITERM*, bool> leaves;
  if (!justify(cone, cone.luts.front(), starts_high(reg), leaves)) {
    debug("retiming: no start values behind {}", reg->get_string_hpath());
    return std::nullopt;
  }
  // Every leaf input (an input of a cone LUT not driven from the cone) gets
  // a register; inputs the justification left free start low.
  std::vector<NLX_ATOM_ITERM*> leaf_inputs;
  for (const NLX_ATOM_NODE* lut : cone.luts) {
    const LUT_VIEW view = *lut_view(lut);
    for (NLX_ATOM_ITERM* in : view.driven)
      if (!cone.contains(in->get_source(NLX_TRAVERSE_FLATTEN)->get_my_node())) leaf_inputs.push_back(in);
  }
  LUR_IMPLEMENT_ARGS args;
  MOVE move;
  std::vector<PLACED_REGISTER> placed;
  std::map<std::pair<const NLX_ATOM_OTERM*, bool>, NLX_ATOM_NODE*> shared;
  for (NLX_ATOM_ITERM* in : leaf_inputs) {
    NLX_ATOM_OTERM* source = in->get_source(NLX_TRAVERSE_FLATTEN);
    const auto it = leaves.find(in);
    const bool high = it != leaves.end() && it->second;
    NLX_ATOM_NODE*& copy = shared[{source, high}];
    if (!copy) {
      copy = register_copy(lur, reg, in->get_my_node(), high);
      if (!copy) return give_up("no copy of the register");
      NLX_ATOM_ITERM* copy_d = copy->get_input_term_by_type(NLX_IPORT::D, 0);
      if (!lur.connect_to_driver(source, copy_d, false, 0)) return give_up("a copy cannot read its input");
      args.criticalities[copy_d] = 0.99f;
      placed.push_back({copy, in->get_my_node()});
      ++move.added;
    }
    // The input keeps its own inversion, now over the register.
    redrive(lur, in, copy->get_output_term_by_type(NLX_OPORT::Q, 0));
    args.criticalities[in] = 0.99f;
  }
  // What the register drove (its own new copies among them, on a loop) reads
  // the root now.
  NLX_ATOM_ITERM* d = reg->get_input_term_by_type(NLX_IPORT::D, 0);
  std::vector<NLX_ATOM_ITERM*> sinks;
  for (NLX_ATOM_ITERM* sink : reg->get_output_term_by_type(NLX_OPORT::Q, 0)->fanout(NLX_TRAVERSE_FLATTEN)) {
    if (!changeable(sink->get_my_node())) return give_up("a reader cannot be changed");
    sinks.push_back(sink);
  }
  if (!bsyn_join_past(lur, reg, d) || !lur.delete_atom(reg)) return give_up("the register cannot go");
  ++move.removed;
  for (NLX_ATOM_ITERM* sink : sinks) args.criticalities[sink] = 0.99f;
  const auto timing = place_and_implement(lur, kem, placed, args, r);
  if (!timing) return std::nullopt;
  move.timing = *timing;
  return move;
}

// ------------------------------------------------------------ forward

// The registers on the LUT's driven inputs, when each is one that may move
// and all share one clock; empty otherwise.
std::vector<NLX_ATOM_NODE*> registers_in_front(const NLX_ATOM_NODE* lut)
{
  const auto view = lut_view(lut);
  if (!view) return {};
  std::vector<NLX_ATOM_NODE*> out;
  const NLX_ATOM_OTERM* clock = nullptr;
  bool clock_inverted = false;
  for (NLX_ATOM_ITERM* in : view->driven) {
    NLX_ATOM_OTERM* q = in->get_source(NLX_TRAVERSE_FLATTEN);
    NLX_ATOM_NODE* reg = q->get_my_node();
    if (!movable_register(reg) || q->get_port_type() != NLX_OPORT::Q) return {};
    bool inverted = false;
    const NLX_ATOM_OTERM* source = clock_of(reg, &inverted);
    if (!source || (clock && (source != clock || inverted != clock_inverted))) return {};
    clock = source;
    clock_inverted = inverted;
    if (std::find(out.begin(), out.end(), reg) == out.end()) out.push_back(reg);
  }
  for (NLX_ATOM_ITERM* sink : lut_output(lut)->fanout(NLX_TRAVERSE_FLATTEN))
    if (!changeable(sink->get_my_node()) || sink->get_my_node()->is_hierarchical()) return {};
  return out;
}

// Moves the registers in front of the LUT to its output: one register there
// starting at the LUT's value over their start values; the LUT reads what
// they read, and a register that drives nothing else goes.
std::optional<MOVE> retime_forward(LUR& lur, KEM_NETLIST& kem, NLX_ATOM_NODE* lut, const std::vector<NLX_ATOM_NODE*>& regs,
                                   BSYN_RESULT& r)
{
  const LUT_VIEW view = *lut_view(lut);
  uint32_t bits = 0;
  for (size_t k = 0; k < view.driven.size(); ++k)
    if (starts_high(view.driven[k]->get_source(NLX_TRAVERSE_FLATTEN)->get_my_node())) bits |= 1u << k;
  const bool high = lut_value(lut, view, bits);
  MOVE move;
  NLX_ATOM_OTERM* out = lut_output(lut);
  std::vector<NLX_ATOM_ITERM*> sinks;
  for (NLX_ATOM_ITERM* sink : out->fanout(NLX_TRAVERSE_FLATTEN)) sinks.push_back(sink);
  NLX_ATOM_NODE* reg = register_copy(lur, regs.front(), lut, high);
  if (!reg) return std::nullopt;
  ++move.added;
  NLX_ATOM_OTERM* q = reg->get_output_term_by_type(NLX_OPORT::Q, 0);
  NLX_ATOM_ITERM* d = reg->get_input_term_by_type(NLX_IPORT::D, 0);
  LUR_IMPLEMENT_ARGS args;
  for (NLX_ATOM_ITERM* sink : sinks) {
    redrive(lur, sink, q);
    args.criticalities[sink] = 0.99f;
  }
  if (!lur.connect_to_driver(out, d, false, 0)) return std::nullopt;
  args.criticalities[d] = 0.99f;
  // The LUT reads the registers' data sources (after the redrive above, so
  // that a register fed back from the LUT is read through the new one).
  for (NLX_ATOM_ITERM* in : view.driven) {
    NLX_ATOM_NODE* old = in->get_source(NLX_TRAVERSE_FLATTEN)->get_my_node();
    NLX_ATOM_OTERM* source = old->get_input_term_by_type(NLX_IPORT::D, 0)->get_source(NLX_TRAVERSE_FLATTEN);
    if (!source) return std::nullopt;
    redrive(lur, in, source);
    args.criticalities[in] = 0.99f;
  }
  for (NLX_ATOM_NODE* old : regs) {
    if (old->get_output_term_by_type(NLX_OPORT::Q, 0)->has_fanout(NLX_TRAVERSE_FLATTEN)) continue;
    lur.disconnect(old->get_input_term_by_type(NLX_IPORT::D, 0), true);
    if (!lur.delete_atom(old)) return std::nullopt;
    ++move.removed;
  }
  const auto timing = place_and_implement(lur, kem, {{reg, lut}}, args, r);
  if (!timing) return std::nullopt;
  move.timing = *timing;
  return move;
}

// ------------------------------------------------------------ candidates

int32_t worst_fanout_slack(KEM_NETLIST& kem, const NLX_ATOM_OTERM* out)
{
  int32_t worst = BSYN_TIMING::none;
  for (const NLX_ATOM_ITERM* sink : out->fanout(NLX_TRAVERSE_FLATTEN)) {
    const int32_t s = sta_get_term_setup_slack(kem, sink);
    if (sta_is_valid_slack(s)) worst = std::min(worst, s);
  }
  return worst;
}

// Registers whose data input is within the critical range, worst first, and
// whose output paths have more slack (moving back hands them delay).
std::vector<NLX_ATOM_NODE*> critical_registers(LUR& lur, KEM_NETLIST& kem, const BSYN_PHYSYN_CONFIG& config, int32_t wns)
{
  std::vector<std::pair<int32_t, NLX_ATOM_NODE*>> found;
  for (NLX_ATOM_NODE* node : lur.design().netlist().nodes(NLX_TRAVERSE_FLATTEN)) {
    if (!node->is_ff()) continue;
    const NLX_ATOM_ITERM* d = node->get_input_term_by_type(NLX_IPORT::D, 0);
    const int32_t slack = d ? sta_get_term_setup_slack(kem, d) : STA_NO_SLACK;
    if (!sta_is_valid_slack(slack) || int64_t(slack) > int64_t(wns) + config.critical_range_ps) continue;
    if (!movable_register(node)) {
      debug("retiming: {} (setup {}) cannot move: {}", node->get_string_hpath(), slack, bsyn_bypass_register_problem(node));
      continue;
    }
    if (const int32_t out = worst_fanout_slack(kem, node->get_output_term_by_type(NLX_OPORT::Q, 0)); out <= slack) {
      debug("retiming: {} (setup {}) stays: its output paths have {}", node->get_string_hpath(), slack, out);
      continue;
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

// LUTs read only by movable registers on one clock whose paths through the
// LUT are within the critical range, worst first, when the registers' own
// data inputs have more slack (moving forward hands them the LUT's delay).
std::vector<std::pair<NLX_ATOM_NODE*, std::vector<NLX_ATOM_NODE*>>> critical_luts(LUR& lur, KEM_NETLIST& kem,
                                                                                   const BSYN_PHYSYN_CONFIG& config,
                                                                                   int32_t wns)
{
  std::vector<std::pair<int32_t, NLX_ATOM_NODE*>> found;
  for (NLX_ATOM_NODE* node : lur.design().netlist().nodes(NLX_TRAVERSE_FLATTEN)) {
    if (!node->is_lcell_comb()) continue;
    const auto view = lut_view(node);
    if (!view) continue;
    const int32_t slack = sta_get_term_setup_slack(kem, lut_output(node));
    if (!sta_is_valid_slack(slack) || int64_t(slack) > int64_t(wns) + config.critical_range_ps) continue;
    found.push_back({slack, node});
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<NLX_ATOM_NODE*, std::vector<NLX_ATOM_NODE*>>> out;
  for (const auto& [slack, lut] : found) {
    if (int(out.size()) >= config.max_nodes) break;
    std::vector<NLX_ATOM_NODE*> regs = registers_in_front(lut);
    if (regs.empty()) continue;
    int32_t before = BSYN_TIMING::none;
    for (NLX_ATOM_NODE* reg : regs)
      before = std::min(before, sta_get_term_setup_slack(kem, reg->get_input_term_by_type(NLX_IPORT::D, 0)));
    if (sta_is_valid_slack(before) && before <= slack) continue;
    out.push_back({lut, std::move(regs)});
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
  auto keep = [&](const MOVE& m) {
    r.added_nodes += m.added;
    r.removed_nodes += m.removed;
  };
  for (int pass = 0; pass < std::max(config.retime_max_passes, 1); ++pass) {
    int kept = 0;
    // Backward: for each critical register, the shallowest cone whose
    // crossing improves timing (each depth one trial from the same start);
    // the registers it leaves may move on in the next pass.
    for (NLX_ATOM_NODE* reg : critical_registers(lur, kem, config, bsyn_measure(kem).setup_wns)) {
      if (!lur.is_alive(reg)) continue;
      const std::vector<CONE> cones = cones_behind(kem, reg, std::max(config.retime_max_luts, 1));
      if (cones.empty()) {
        debug("retiming: {} cannot move back: no LUT in front of it drives only it", reg->get_string_hpath());
        continue;
      }
      candidates.insert(reg);
      const BSYN_TIMING was = bsyn_measure(kem);
      const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
      for (size_t k = 0; k < cones.size(); ++k) {
        const std::optional<MOVE> move = retime_backward(lur, kem, reg, cones[k], r);
        if (move)
          debug("retiming back {} across {} LUT(s): setup {} / {} -> {} / {}", reg->get_string_hpath(), k + 1,
                was.setup_wns, was.setup_tns, move->timing.setup_wns, move->timing.setup_tns);
        if (move && better(move->timing, was)) {
          keep(*move);
          ++kept;
          break;
        }
        lur.restore_checkpoint(start);
      }
    }
    // Forward: the registers in front of a critical LUT move to its output.
    for (auto& [lut, regs] : critical_luts(lur, kem, config, bsyn_measure(kem).setup_wns)) {
      if (!lur.is_alive(lut) || registers_in_front(lut) != regs) continue;
      candidates.insert(lut);
      const BSYN_TIMING was = bsyn_measure(kem);
      const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
      const std::optional<MOVE> move = retime_forward(lur, kem, lut, regs, r);
      debug("retiming forward across {}: setup {} / {} -> {}", lut->get_string_hpath(), was.setup_wns, was.setup_tns,
            move ? move->timing.setup_wns : BSYN_TIMING::none);
      if (move && better(move->timing, was)) {
        keep(*move);
        ++kept;
      } else {
        lur.restore_checkpoint(start);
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
