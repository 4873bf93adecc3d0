// Whole-netlist checkers (rules in legality_checks.h).
#include "legality/legality_checks.h"

#include <mutex>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "cfg/cfg.h"
#include "dev/dev.h"
#include "nlx/nlx_design.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_netlist.h"
#include "legality_internal.h"

namespace {

// Holds the verdicts set through CUT_ATOM_LEGALITY; those set through GOVA_ENGINE live in a
// separate table and are not seen here.
LEGALITY_NODE_OVERRIDES& overrides()
{
  static LEGALITY_NODE_OVERRIDES o;
  return o;
}

std::string label(const NLX_ATOM_NODE* n) { return legality_node_label(n); }

// Whether the function depends on variable v.
bool depends_on(uint64_t table, uint32_t inputs, uint32_t v)
{
  const uint32_t rows = 1u << inputs;
  for (uint32_t r = 0; r < rows; ++r) {
    // Visits only rows where v is 0 and compares each with its partner where v is 1. For two
    // inputs and table 0xA, v = 0 differs at once (bits 0 and 1), while v = 1 compares bits 0 with
    // 2 and 1 with 3, finds them equal and returns false.
    if (r & (1u << v)) continue;
    if (((table >> r) & 1u) != ((table >> (r | (1u << v))) & 1u)) return true;
  }
  return false;
}

// A missing term counts as undriven, while a constant counts as driven.
bool driven(const NLX_ATOM_ITERM* t) { return t && (t->get_source(NLX_TRAVERSE_LOCAL) || t->is_vcc_or_gnd()); }

}  // namespace

CUT_ATOM_LEGALITY::CUT_ATOM_LEGALITY(int family, int drc_detail_limit) : m_family(family), m_limit(drc_detail_limit) {}

void CUT_ATOM_LEGALITY::add(std::string text)
{
  // A limit of zero or less means no cap. The cap drops only text; check_atom tracks its verdict
  // separately, so a failure past the limit still counts.
  if (m_limit > 0 && int(m_messages.size()) >= m_limit) return;
  m_messages.push_back(std::move(text));
}

void CUT_ATOM_LEGALITY::set_node_override(const NLX_ATOM_NODE* node, bool legal) { overrides().set(node, legal); }

void CUT_ATOM_LEGALITY::clear_node_overrides() { overrides().clear(); }

bool CUT_ATOM_LEGALITY::check_atom(const NLX_ATOM_NODE* node, int)
{
  if (!node) return false;
  // An override of either kind replaces all the checks below, and it is looked up before the
  // hierarchical test so that it applies to those nodes too.
  if (std::optional<bool> verdict = overrides().find(node)) {
    if (!*verdict) add(fmt::format("{}: marked illegal", label(node)));
    return *verdict;
  }
  if (node->is_hierarchical()) return true;
  bool ok = true;
  for (NLX_ATOM_ITERM* t : node->iterms()) {
    if (driven(t)) continue;
    add(fmt::format("{}: input {} has no source", label(node), nlx_input_port_name(t->get_port_type())));
    ok = false;
  }
  // The loop above sees only terms the node has; this also catches a register with no clock term.
  // A clock term that exists but is undriven gets both messages.
  if (node->is_ff() && !driven(node->get_input_term_by_type(NLX_IPORT::CLK))) {
    add(fmt::format("{}: register without a clock", label(node)));
    ok = false;
  }
  if (CUT_LCELL_UTIL::is_arithmetic_cell(node)) {
    // The operands are the mask's two low quarters over DATAA..DATAD.
    const uint64_t t = node->get_lutmask().get_value();
    for (uint32_t v = 0; v < 4; ++v) {
      // Bits 0 to 15 and 16 to 31 are tested as separate 4-input tables. An operand matters if
      // either depends on it, and one that both ignore may have no term.
      if (!depends_on(t & 0xFFFF, 4, v) && !depends_on(t >> 16 & 0xFFFF, 4, v)) continue;
      if (driven(node->get_input_term_by_type(uint16_t(NLX_IPORT::DATAA + v)))) continue;
      add(fmt::format("{}: the sum depends on {}, which is not connected", label(node),
                      nlx_input_port_name(uint16_t(NLX_IPORT::DATAA + v))));
      ok = false;
    }
  } else if (node->get_atom_type() == NLX_ATOM_TYPE_LCELL_COMB) {
    const NLX_LUTMASK m = node->get_lutmask();
    // Adding v to DATAA relies on the data port types being consecutive. A missing term is
    // accepted when the mask ignores that input, but a term present without a source has already
    // failed above.
    for (uint32_t v = 0; v < m.get_num_inputs() && v < 6; ++v) {
      if (!depends_on(m.get_value(), m.get_num_inputs(), v)) continue;
      if (driven(node->get_input_term_by_type(uint16_t(NLX_IPORT::DATAA + v)))) continue;
      add(fmt::format("{}: the LUT mask depends on {}, which is not connected", label(node),
                      nlx_input_port_name(uint16_t(NLX_IPORT::DATAA + v))));
      ok = false;
    }
  }
  return ok;
}

bool cut_legality_check_atom_netlist(int family, int drc_detail_limit, const NLX_ATOM_NETLIST* netlist, void*, bool,
                                     bool, const std::vector<uint32_t>&, std::vector<std::string>* messages)
{
  if (!netlist) return false;
  CUT_ATOM_LEGALITY check(family, drc_detail_limit);
  check.set_post_fit_mode(true);
  bool ok = true;
  // Carries on after a failure so that messages cover the whole netlist, up to the limit.
  for (const NLX_ATOM_NODE* n : netlist->raw_nodes())
    if (!check.check_atom(n, 2)) ok = false;
  // Replaces the caller's list instead of appending to it. A null netlist returns earlier and
  // leaves the list untouched.
  if (messages) *messages = check.messages();
  return ok;
}

int cut_get_drc_detail_message_limit_from_global_namespace(void*)
{
  return cfg_get_int_value("cut_drc_detail_message_limit", 100);
}

bool VORB_NETLIST_CHECK_OP::netlist_is_ok()
{
  m_messages.clear();
  // The set must cover all netlists before any input is checked, since a driver may belong to a
  // netlist visited later and would otherwise be reported as outside the design.
  boost::unordered_flat_set<const NLX_ATOM_NODE*> live;
  for (const NLX_ATOM_NETLIST* nl : m_design.all_netlists())
    for (const NLX_ATOM_NODE* n : nl->raw_nodes()) live.insert(n);
  for (const NLX_ATOM_NETLIST* nl : m_design.all_netlists())
    for (const NLX_ATOM_NODE* n : nl->raw_nodes()) {
      for (NLX_ATOM_ITERM* t : n->iterms()) {
        const NLX_ATOM_OTERM* s = t->get_source(NLX_TRAVERSE_LOCAL);
        // An input without a source is not an error in this check.
        if (s && !live.contains(s->get_my_node()))
          m_messages.push_back(fmt::format("{}: input {} is driven by a node outside the design", label(n),
                                           nlx_input_port_name(t->get_port_type())));
      }
      // Tests the link from the other side: each sink in an output's fanout list must name that
      // output as its local source.
      for (NLX_ATOM_OTERM* o : n->oterms())
        for (const NLX_ATOM_ITERM* t = o->get_first_fanout(); t; t = t->get_next_fanout())
          if (t->get_source(NLX_TRAVERSE_LOCAL) != o)
            m_messages.push_back(fmt::format("{}: output {} lists a sink it does not drive", label(n),
                                             nlx_output_port_name(o->get_port_type())));
    }
  return m_messages.empty();
}

bool TREN_CHECK_LUTRAM_LEGALITY_OP::check()
{
  m_messages.clear();
  const DEV_DEVICE* dev = m_design.device();
  // Without a device there is no die, so the placement test is skipped and only the clock test
  // runs.
  const DEV_DIE_INFO* die = dev ? dev->get_die_info() : nullptr;
  for (const NLX_ATOM_NETLIST* nl : m_design.all_netlists())
    for (const NLX_ATOM_NODE* n : nl->raw_nodes()) {
      if (!n->is_lutram()) continue;
      // Either clock port is enough; the message appears only when both are undriven.
      if (!driven(n->get_input_term_by_type(NLX_IPORT::LUTRAM_CLK)) && !driven(n->get_input_term_by_type(NLX_IPORT::CLK)))
        m_messages.push_back(fmt::format("{}: LUT-RAM without a write clock", label(n)));
      // Unplaced nodes, and locations that are not place ids, are passed over.
      if (die && n->is_placed() && dev_gid_is_place(n->get_location_index())) {
        const RGV_PLACE_BLOCK* b = die->get_place_info()->get_place_block(n->get_location_index());
        if (!b || b->get_element_enum() != DEV_ELEMENT_RLAB_LUT)
          m_messages.push_back(fmt::format("{}: LUT-RAM outside an RLAB ({})", label(n),
                                           die->location_name(n->get_location_index())));
      }
    }
  return m_messages.empty();
}
