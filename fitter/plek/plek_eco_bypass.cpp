// Bypass-register removal: a register that only passes its data input
// through (clocked, no other control input, output feeding ordinary nodes)
// is taken out by joining its data driver to its fan-outs.
#include "plek_eco_bypass.h"

#include <charconv>
#include <string>
#include <vector>

#include "bsyn/bsyn.h"
#include "lur/lur.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_params.h"
#include "nlx/nlx_routing.h"
#include "obik/obik.h"
#include "place_db/place_db.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_eco_terms.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

namespace {

// Both counters only number the debug lines below. They step before the edit is tried, so a
// removal that fails later has still used up a number, and the first line shows 0.
uint64_t g_removed_count = 0;
uint64_t g_internal_removed_count = 0;

// A missing environment or routing is raised as an internal error, so that it cannot be mistaken
// for an input that is merely unrouted.
NLX_RE_ROUTING& design_routing()
{
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_RE_ROUTING* routing = env ? env->get_routing() : nullptr;
  if (!routing) PLEK_INTERNAL_ERROR("re_routing");
  return *routing;
}

// Serves as the test for "this input is routed": an input without sink records is reached without
// recorded routing.
bool has_sink_records(const NLX_ATOM_ITERM* iterm)
{
  return !design_routing().find_sink_records(iterm).empty();
}

bool is_ale_register(const NLX_ATOM_NODE* node) { return node->is_ff() && node->get_mode() == NLX_PHYS_LAB_REGISTER; }

// A node that doesn't carry the parameter counts as not marked for bypass.
bool bypass_parameter(const NLX_ATOM_NODE* node)
{
  return nlx_get_bool_param(node, NLX_BOOL_PARAM_REGISTER_BYPASS).value_or(false);
}

}  // namespace

// An empty text means the register can be removed; otherwise the text is the reason, which the
// callers put into their error messages.
std::string bypass_register_problem(const NLX_ATOM_NODE* node) { return bsyn_bypass_register_problem(node); }

bool is_bypass_register(const NLX_ATOM_NODE* node) { return bypass_register_problem(node).empty(); }

// Joins the data driver to the fan-outs first and deletes the register second, since deleting it
// first would leave the fan-outs without a driver. Unlike the internal variant, it accepts a
// routed data input and does no routing or placement work itself.
bool remove_bypass_ff(PLEK_ECO_LUR& lur, NLX_ATOM_NODE* node)
{
  if (const std::string problem = bypass_register_problem(node); !problem.empty()) {
    PLEK_DEBUG("Not supported bypass_ff!");
    post_eco_error("ECO: Cannot remove %s as a bypass register: %s.", node->get_string_hpath(), problem);
    return false;
  }
  PLEK_DEBUG("remove_bypass_ff( {} ) === {}", node->get_string_hpath(), g_removed_count++);
  NLX_ATOM_ITERM* d = node->get_input_term_by_type(NLX_IPORT::D, 0);
  if (!d) PLEK_INTERNAL_ERROR("b_iterm");
  if (!d->get_source(NLX_TRAVERSE_FLATTEN)) PLEK_INTERNAL_ERROR("a_oterm");
  size_t fanouts = 0;
  // The count is for the debug line only; a register without a Q output gives 0.
  if (NLX_ATOM_OTERM* q = node->get_output_term_by_type(NLX_OPORT::Q, 0))
    for ([[maybe_unused]] NLX_ATOM_ITERM* port : q->fanout(NLX_TRAVERSE_FLATTEN)) ++fanouts;
  PLEK_DEBUG("bypass_ff had {} fanouts", fanouts);
  if (!bsyn_join_past(lur.engine(), node, d)) {
    post_eco_error("ECO: Cannot remove bypass register %s: %s", node->get_string_hpath(), lur.engine().last_error());
    return false;
  }
  if (!lur.delete_atom(node)) {
    post_eco_error("ECO: Cannot remove bypass register %s: %s", node->get_string_hpath(), lur.engine().last_error());
    return false;
  }
  return true;
}

// For a register whose data input has no routing of its own while its output may have some. The
// output's routing is handed to the data driver, the fan-outs are moved over one by one, and the
// register is deleted; the edit is rolled back if the logic element left behind is illegal.
bool remove_internal_bypass_ff(PLEK_ECO_LUR& lur, NLX_ATOM_NODE* node)
{
  if (const std::string problem = bypass_register_problem(node); !problem.empty()) {
    post_eco_error("ECO: Cannot remove %s as an internal bypass register: %s.", node->get_string_hpath(), problem);
    return false;
  }
  NLX_ATOM_ITERM* d = node->get_input_term_by_type(NLX_IPORT::D, 0);
  if (!d) PLEK_INTERNAL_ERROR("b_iterm");
  if (has_sink_records(d)) {
    post_eco_error("ECO: Cannot remove %s as an internal bypass register: its data input is routed.",
                   node->get_string_hpath());
    return false;
  }
  NLX_ATOM_OTERM* q = node->get_output_term_by_type(NLX_OPORT::Q, 0);
  NLX_ATOM_OTERM* source = d->get_source(NLX_TRAVERSE_FLATTEN);
  if (!q || !source) PLEK_INTERNAL_ERROR("a_oterm");
  PLEK_DEBUG("remove_internal_bypass_ff( {} ) === {}", node->get_string_hpath(), g_internal_removed_count++);
  // Taken before the first change, so that the legality check at the end can undo the whole
  // removal.
  const LUR_CHECKPOINT_ID cp = lur.get_checkpoint_id();
  // The register's output routing becomes the data driver's. It replaces the
  // driver's own routing: the driver's other routed fan-outs are routed
  // again by the next legalisation.
  std::vector<NLX_ATOM_ITERM*> other_routed;
  // This list has to be built before the move, because afterwards the lost records no longer show
  // which fan-outs had been routed.
  for (NLX_ATOM_ITERM* port : source->fanout(NLX_TRAVERSE_FLATTEN))
    if (port != d && has_sink_records(port)) other_routed.push_back(port);
  if (!lur.engine().move_port_map_and_routing(q, source)) {
    post_eco_error("ECO: Cannot remove internal bypass register %s: %s", node->get_string_hpath(),
                   lur.engine().last_error());
    return false;
  }
  // Only fan-outs that lost their records in the move need a new route.
  for (NLX_ATOM_ITERM* port : other_routed)
    if (!has_sink_records(port)) lur.reroute(port);
  // Both flags are read while the data input is still connected; the fan-out loop needs them after
  // the disconnect.
  const bool d_global = d->is_global();
  const bool d_inverted = d->is_inverted();
  lur.disconnect(d, true);
  // The fan-outs are copied first because the next loop disconnects them, which changes the very
  // list being walked.
  std::vector<NLX_ATOM_ITERM*> fanouts;
  for (NLX_ATOM_ITERM* port : q->fanout(NLX_TRAVERSE_FLATTEN)) fanouts.push_back(port);
  for (NLX_ATOM_ITERM* port : fanouts) {
    const bool global = port->is_global() || d_global;
    // Two inversions cancel out. With an inverted data input, an inverted fan-out becomes plain
    // (true != true is false) and a plain one becomes inverted (false != true is true).
    const bool inverted = port->is_inverted() != d_inverted;
    lur.disconnect(port, false);
    lur.connect_to_driver(port, source, false, inverted, global);
  }
  // Location and id are saved now because the node must not be read once it has been deleted.
  const uint32_t location = node->get_location_index();
  const uint32_t id = node->get_id();
  if (!lur.delete_atom(node)) {
    post_eco_error("ECO: Cannot remove internal bypass register %s: %s", node->get_string_hpath(),
                   lur.engine().last_error());
    return false;
  }
  if (location != NLX_LOCATION_UNPLACED)
    if (PLACE_DB* db = PLACE_DB::get()) {
      std::vector<NLX_ATOM_NODE*> ale = db->get_ale_atoms_of(DEV_GID(location));
      // Atoms without a placement don't take part in the check, and a logic element left with no
      // placed atoms needs none.
      std::erase_if(ale, [](const NLX_ATOM_NODE* n) { return !n->is_placed(); });
      if (!ale.empty() && !check_ale_nodes_legality(ale)) {
        PLEK_DEBUG("Undoing internal bypass node {} due to ALE legality", id);
        lur.restore_checkpoint(cp);
        post_eco_error("ECO: Removing internal bypass register %u would leave its logic element illegal; "
                       "it stays.",
                       unsigned(id));
        return false;
      }
    }
  return true;
}

namespace {

// An empty name is reported as not found without a search.
NLX_ATOM_NODE* lookup(const std::string& name)
{
  NLX_ATOM_NODE* node = name.empty() ? nullptr : find_node_by_name(name);
  if (!node) {
    PLEK_DEBUG("Failed to find node: {}", name);
    post_node_text_not_found(name);
  }
  return node;
}

bool parse_remove_bypass_ff(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string name = eco_word_arg(args, 1);
  NLX_ATOM_NODE* node = lookup(name);
  if (!node) return false;
  PLEK_DEBUG("remove_bypass_ff( {} )", name);
  return remove_bypass_ff(lur, node);
}

bool parse_remove_internal_bypass_ff(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string name = eco_word_arg(args, 1);
  NLX_ATOM_NODE* node = lookup(name);
  if (!node) return false;
  PLEK_DEBUG("remove_internal_bypass_ff( {} )", name);
  return remove_internal_bypass_ff(lur, node);
}

// The nodes of the design in traversal order (into child netlists).
std::vector<NLX_ATOM_NODE*> all_nodes()
{
  std::vector<NLX_ATOM_NODE*> out;
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env || !env->get_atom_netlist()) PLEK_INTERNAL_ERROR("netlist");
  for (NLX_ATOM_NODE* node : env->get_atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) out.push_back(node);
  return out;
}

// Collects up to the given number of registers, then removes each through its own eco call. A
// refused removal doesn't stop the loop or change the result, which is true even when nothing was
// removed.
bool parse_remove_all_bypass_ff(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  const std::string text = eco_word_arg(args, 1);
  // No limit without a number.
  uint64_t limit = UINT64_MAX;
  if (!text.empty()) {
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Leading digits are enough, so "12abc" gives 12. Text such as "abc" or "-1", or a number too
    // large for 64 bits, leaves the limit off.
    if (ec == std::errc() && end != text.data()) limit = n;
  }
  if (!interp) PLEK_INTERNAL_ERROR("tcl_interp");
  std::vector<std::string> candidates;
  for (NLX_ATOM_NODE* node : all_nodes()) {
    if (!is_ale_register(node) || !bypass_parameter(node) || !is_bypass_register(node)) continue;
    // Names are kept instead of pointers because each nested call looks its node up again by name.
    candidates.push_back(node->get_string_hpath());
    if (candidates.size() >= limit) break;
  }
  PLEK_ECO_STATE& eco = get_eco_state();
  const bool saved = eco.auto_legalize;
  // Forced on for the nested calls only; the caller's setting is put back after the loop.
  eco.auto_legalize = true;
  size_t removed = 0;
  for (const std::string& name : candidates) {
    PLEK_DEBUG("ECO_TEST_INTERNAL: eco remove_bypass_ff {{{}}}", name);
    if (obik_tcl_eval_words(interp, {"eco", "remove_bypass_ff", name}) == TCL_OK) ++removed;
  }
  // A limit of -1 in this line means that none was given.
  PLEK_DEBUG("Removed {} bypass nodes, attempted={}, maximum={}", removed, candidates.size(),
             limit == UINT64_MAX ? int64_t(-1) : int64_t(limit));
  get_eco_state().auto_legalize = saved;
  return true;
}

// Removes the candidates directly and legalises once at the end, unlike the variant above. Success
// depends on that legalisation alone: a candidate that is refused posts its own error and is
// merely left out of the count.
bool parse_remove_all_internal_bypass_ff(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS&)
{
  std::vector<NLX_ATOM_NODE*> candidates;
  for (NLX_ATOM_NODE* node : all_nodes()) {
    if (!is_ale_register(node) || !bypass_parameter(node)) continue;
    NLX_ATOM_ITERM* d = node->get_input_term_by_type(NLX_IPORT::D, 0);
    NLX_ATOM_OTERM* q = node->get_output_term_by_type(NLX_OPORT::Q, 0);
    if (!d || has_sink_records(d) || !q) continue;
    bool ok = true;
    // A connection to any input other than data and clock rules the register out.
    for (NLX_ATOM_ITERM* in : node->iterms())
      if (!in->is_used_as(NLX_IPORT::D) && !in->is_used_as(NLX_IPORT::CLK)) ok = false;
    // One unrouted fan-out is enough to rule the register out; a register with no fan-outs passes
    // this test.
    for (NLX_ATOM_ITERM* port : q->fanout(NLX_TRAVERSE_FLATTEN))
      if (!has_sink_records(port)) ok = false;
    if (ok) candidates.push_back(node);
  }
  size_t removed = 0;
  for (NLX_ATOM_NODE* node : candidates)
    if (remove_internal_bypass_ff(lur, node)) ++removed;
  LUR_RESULT result;
  lur.legalize(result, nullptr);
  PLEK_DEBUG("Removed {} internal bypass nodes, attempted {}", removed, candidates.size());
  if (result.status != LUR_IMPLEMENT_SUCCESS) post_legalize_failure();
  return result.status == LUR_IMPLEMENT_SUCCESS;
}

// The first word must keep its spelling, as parse_remove_all_bypass_ff calls it by name through
// the interpreter.
const PLEK_ECO_WORD k_bypass_words[] = {
    {"remove_bypass_ff", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_remove_bypass_ff},
    {"remove_all_bypass_ff", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_remove_all_bypass_ff},
    {"remove_internal_bypass_ff", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_remove_internal_bypass_ff},
    {"remove_all_internal_bypass_ff", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_remove_all_internal_bypass_ff},
};
PLEK_REGISTER_ECO_WORDS(k_bypass_words);

}  // namespace
