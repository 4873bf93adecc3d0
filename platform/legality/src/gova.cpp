// The ALE legality engine (rules in gova.h).
#include "legality/gova.h"

#include <algorithm>
#include <mutex>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

#include "legality/r7m.h"
#include "msg/msg.h"
#include "nlx/nlx_netlist.h"
#include "legality_internal.h"
#include "place/lab_rules.h"

namespace {

// Built on first use and shared by all code in this file, so a verdict set through one call
// affects each later check until clear_node_overrides. legality_checks.cpp keeps its own table, so
// a verdict set here does not reach check_atom there.
LEGALITY_NODE_OVERRIDES& overrides()
{
  static LEGALITY_NODE_OVERRIDES o;
  return o;
}

std::string label(const NLX_ATOM_NODE* n) { return legality_node_label(n); }

// Tries the flattened source first and falls back to the local one, so an input counts as undriven
// only when both traversals find nothing.
const NLX_ATOM_OTERM* driver_of(const NLX_ATOM_ITERM* t)
{
  if (const NLX_ATOM_OTERM* o = t->get_source(NLX_TRAVERSE_FLATTEN)) return o;
  return t->get_source(NLX_TRAVERSE_LOCAL);
}

// Inputs of these types are left out of lut_signals, so clocks and control signals do not use up
// the LUT input limits.
bool is_control_input(uint16_t type)
{
  return type == NLX_IPORT::CLK || type == NLX_IPORT::SECONDARY_3 || type == NLX_IPORT::SECONDARY_2 ||
         type == NLX_IPORT::ARITH || type == NLX_IPORT::LUTRAM_CLK;
}

// Distinct input signals of a LUT-kind node.
std::vector<const NLX_ATOM_OTERM*> lut_signals(const NLX_ATOM_NODE* n)
{
  // Undriven inputs are skipped and a repeated driver counts once: inputs read from A, B and A
  // give two signals.
  std::vector<const NLX_ATOM_OTERM*> out;
  for (NLX_ATOM_ITERM* t : n->iterms()) {
    if (is_control_input(t->get_port_type())) continue;
    const NLX_ATOM_OTERM* d = driver_of(t);
    if (d && std::find(out.begin(), out.end(), d) == out.end()) out.push_back(d);
  }
  return out;
}

// Whether a drives b directly (some input of b reads an output of a).
bool drives(const NLX_ATOM_NODE* a, const NLX_ATOM_NODE* b)
{
  for (NLX_ATOM_ITERM* t : b->iterms())
    if (const NLX_ATOM_OTERM* d = driver_of(t); d && d->get_my_node() == a) return true;
  return false;
}

GOVA_RESULT illegal(GOVA_RULE rule, std::vector<int> slots, std::string text)
{
  GOVA_RESULT r;
  r.legal = 0;
  r.rule = rule;
  r.slots = std::move(slots);
  r.text = std::move(text);
  return r;
}

}  // namespace

const char* gova_rule_name(GOVA_RULE rule)
{
  switch (rule) {
    case GOVA_RULE::NONE: return "none";
    case GOVA_RULE::SLOT: return "slot";
    case GOVA_RULE::OVERRIDE: return "override";
    case GOVA_RULE::EXCLUSIVE: return "exclusive";
    case GOVA_RULE::LUT_INPUTS: return "lut_inputs";
    case GOVA_RULE::ALE_INPUTS: return "ale_inputs";
    case GOVA_RULE::HALF_CONTROL: return "half_control";
    case GOVA_RULE::ALE_CLOCK: return "ale_clock";
  }
  // Reached when no case matches. The switch has no default label, so a compiler that warns about
  // unhandled enumerators can point out a new rule without a name.
  return "none";
}

// ------------------------------------------------------------ arguments

bool GOVA_ARGS::put(int slot, const NLX_ATOM_NODE* node)
{
  // A null node is refused without being recorded, so an absent node does not make check() fail.
  if (!node) return false;
  // The range test must come before the array access. The first node keeps an occupied slot; the
  // later one goes to the rejected list with the slot it asked for, which check() turns into a
  // SLOT violation.
  if (slot < 0 || slot >= GOVA_ALE_SLOTS || m_slots[size_t(slot)]) {
    m_rejected.emplace_back(slot, node);
    return false;
  }
  m_slots[size_t(slot)] = node;
  return true;
}

bool GOVA_ND_ARGS::add_lut_node(int index, const NLX_ATOM_NODE* node)
{
  // A bad index becomes -1, which put() rejects and records, instead of reaching lut_slot with a
  // value that could land on another slot.
  return put(index == 0 || index == 1 ? lut_slot(index) : -1, node);
}

bool GOVA_ND_ARGS::add_ff_node(int index, const NLX_ATOM_NODE* node)
{
  return put(index >= 0 && index < 4 ? ff_slot(index) : -1, node);
}

void GOVA_ARGS::populate_from_r7m(const R7M_INTERFACE* r7m)
{
  // Each call starts over, so with no metadata no node is exclusive.
  m_exclusive.clear();
  if (!r7m || !r7m->has_atom_metadata()) return;
  // Looks only at nodes already in slots, so call this after the nodes are added; one added later
  // is not marked exclusive.
  for (const NLX_ATOM_NODE* n : m_slots)
    if (n && r7m->get_atom_metadata(n, "EXCLUSIVE_ALE_GROUP") == "1") m_exclusive.push_back(n);
}

bool GOVA_ARGS::is_exclusive(const NLX_ATOM_NODE* node) const
{
  return std::find(m_exclusive.begin(), m_exclusive.end(), node) != m_exclusive.end();
}

// ------------------------------------------------------------ engine

bool GOVA_ENGINE::is_family_supported(int base_family)
{
  return base_family == 29 || base_family == 43 || base_family == 44 || base_family == 52;
}

std::unique_ptr<GOVA_ENGINE> GOVA_ENGINE::create(int base_family, int device)
{
  if (!is_family_supported(base_family)) MSG_INTERNAL_ERROR::report("Family not supported", "gova", __FILE__, __LINE__);
  return std::unique_ptr<GOVA_ENGINE>(new GOVA_ENGINE(base_family, device));
}

void GOVA_ENGINE::set_node_override(const NLX_ATOM_NODE* node, bool legal) { overrides().set(node, legal); }

void GOVA_ENGINE::clear_node_overrides() { overrides().clear(); }

// Rules run in a fixed order and the first one broken is returned, so a result names one rule even
// if the ALE breaks several. Later rules can rely on the slot checks having passed.
GOVA_RESULT GOVA_ENGINE::check(const GOVA_ARGS& args) const
{
  // SLOT: nodes that found no slot, then nodes that do not suit theirs.
  if (!args.rejected().empty()) {
    // Only the first rejection is reported. put() rejects a non-null node for two reasons, so an
    // in-range slot here means it was occupied and node_at(slot) is the node holding it.
    const auto& [slot, node] = args.rejected().front();
    return illegal(GOVA_RULE::SLOT, {slot},
                   slot >= 0 && slot < GOVA_ALE_SLOTS
                       ? fmt::format("{}: slot {} already holds {}", label(node), slot, label(args.node_at(slot)))
                       : fmt::format("{}: no such slot in an ALE", label(node)));
  }
  for (int s = 0; s < GOVA_ALE_SLOTS; ++s)
    if (const NLX_ATOM_NODE* n = args.node_at(s); n && !lab_site_fits(n, s))
      return illegal(GOVA_RULE::SLOT, {s},
                     fmt::format("{}: cannot sit on slot {} ({})", label(n), s,
                                 s % 3 == 0 ? "a LUT slot" : "a register slot"));

  // find() returns an optional, and an empty one does not equal false, so nodes without a verdict
  // pass. A verdict of legal does not excuse a node from the other rules here.
  for (int s = 0; s < GOVA_ALE_SLOTS; ++s)
    if (const NLX_ATOM_NODE* n = args.node_at(s); n && overrides().find(n) == false)
      return illegal(GOVA_RULE::OVERRIDE, {s}, fmt::format("{}: marked illegal in any ALE", label(n)));

  if (!args.ignore_mapping())
    for (int s = 0; s < GOVA_ALE_SLOTS; ++s) {
      const NLX_ATOM_NODE* n = args.node_at(s);
      if (!n || !args.is_exclusive(n)) continue;
      // Neighbours wired directly to the exclusive node, in either direction, may stay. A LUT on
      // slot 0 accepts the register it feeds, but an unrelated register on slot 4 returns slots
      // {0, 4}. A link through a third node does not count.
      for (int o = 0; o < GOVA_ALE_SLOTS; ++o) {
        const NLX_ATOM_NODE* m = args.node_at(o);
        if (!m || m == n || drives(n, m) || drives(m, n)) continue;
        return illegal(GOVA_RULE::EXCLUSIVE, {s, o},
                       fmt::format("{} needs the ALE to itself (EXCLUSIVE_ALE_GROUP) but {} shares it", label(n),
                                   label(m)));
      }
    }

  if (args.check_inputs()) {
    for (int s : {0, 3}) {
      const NLX_ATOM_NODE* n = args.node_at(s);
      if (!n) continue;
      const size_t k = lut_signals(n).size();
      if (k > size_t(GOVA_MAX_ALE_INPUTS))
        return illegal(GOVA_RULE::LUT_INPUTS, {s},
                       fmt::format("{}: {} distinct input signals (at most {})", label(n), k, GOVA_MAX_ALE_INPUTS));
      // A LUT above lut_inputs() but within the maximum is legal only while the other LUT slot is
      // empty. If lut_inputs() is 5 and the maximum allows 6, a 6-signal LUT on slot 3 passes
      // alone and returns {3, 0} once slot 0 is filled.
      const int other = s == 0 ? 3 : 0;
      if (k > size_t(args.lut_inputs()) && args.node_at(other))
        return illegal(GOVA_RULE::LUT_INPUTS, {s, other},
                       fmt::format("{}: a {}-input LUT takes both LUTs of the ALE, but {} sits on slot {}", label(n),
                                   k, label(args.node_at(other)), other));
    }
  }

  // The LAB rules on the ALE alone (its slots are the positions of a LAB's
  // first ALE) give the input, half and clock rules.
  std::vector<LAB_ATOM> atoms;
  for (int s = 0; s < GOVA_ALE_SLOTS; ++s)
    if (const NLX_ATOM_NODE* n = args.node_at(s)) atoms.push_back({s, n});
  LAB_CHECK_RESULT lab = lab_check(atoms);
  struct MAP {
    LAB_RULE from;
    GOVA_RULE to;
    bool on;
  } const order[] = {
      {LAB_RULE::ALE_INPUTS, GOVA_RULE::ALE_INPUTS, args.check_inputs()},
      {LAB_RULE::HALF_CONTROL, GOVA_RULE::HALF_CONTROL, args.check_registers()},
      {LAB_RULE::CLOCKS, GOVA_RULE::ALE_CLOCK, args.check_registers()},
  };
  // Table order decides which violation is reported, whatever order lab_check lists them in: an
  // input violation wins over a clock one. Violations of LAB rules absent from the table are
  // ignored. The positions in v.z serve directly as slots because the atoms were numbered by slot.
  for (const MAP& m : order) {
    if (!m.on) continue;
    for (const LAB_VIOLATION& v : lab.violations)
      if (v.rule == m.from) return illegal(m.to, v.z, v.text);
  }
  return GOVA_RESULT{};
}
