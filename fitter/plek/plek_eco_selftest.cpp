// The random self-tests of the edit engine: developer words that apply long
// runs of edits to the loaded design in a fixed pseudo-random order (MT19937
// seeded with 1), keep each edit that legalises and undo the others. Every
// undo is checked: the design's dump after it must equal the dump before the
// edit. The counts are written as debug lines and posted as one information
// line; a word whose undo checks found a difference fails with an error.
//
// The whole run stays in the engine's history (it is not cleared after each
// step), so `undo` takes back everything a run kept.
#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "lur/lur.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "place_db/place_db.h"
#include "plek_eco_bypass.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_eco_terms.h"
#include "plek_eco_translator.h"
#include "plek_eco_wirelut.h"
#include "plek_place_node.h"
#include "plek_utils.h"
#include "plek_volu_moves.h"
#include "zhd/zhd_env.h"

namespace {

// Each word gathers its candidates, then per candidate takes a checkpoint, has UNDO_CHECK dump the
// design, makes the edit and asks whether the result legalises. A failed edit is rolled back and
// the dump compared again; in most words a random share of the good edits goes the same way.
// before() must therefore run right ahead of the edit, and after_undo() right after the roll back.
// The reroute and wire LUT words hold candidates by atom id and port and look them up again at
// each step, since earlier edits may have removed the atom. Some words call the engine directly,
// others run nested `eco` commands through Tcl.
TREN_ENV& env_with_netlist()
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env || !env->get_atom_netlist()) PLEK_INTERNAL_ERROR("netlist");
  return *env;
}

// The largest number of steps a self-test takes: far more than the edits a
// design offers (each run stops when its candidates are used up).
constexpr unsigned long k_max_test_steps = 1000000;

// The count argument: empty means 100; otherwise a whole decimal number from
// 0 to k_max_test_steps. Anything else throws, and the dispatcher reports it
// and undoes the word.
unsigned long test_count(const OBIK_ARGS& args)
{
  const std::string text = eco_word_arg(args, 1);
  if (text.empty()) return 100;
  // With digits alone let through, the conversions below never meet a sign, a blank or trailing
  // text.
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw std::invalid_argument(
        fmt::format("the number of steps \"{}\" is not a whole number from 0 to {}", text, k_max_test_steps));
  // Leading zeros do not count towards the length. For "000" nothing is found and min gives 3, the
  // full size, so no digits remain and the number is 0.
  const size_t first = std::min(text.find_first_not_of('0'), text.size());
  // The limit has seven digits, so longer numbers are refused before std::stoul could overflow on
  // them. "0000000100" has three digits that count and passes; "1000001" has seven and is caught
  // by the comparison.
  if (text.size() - first > 7 || std::stoul(text) > k_max_test_steps)
    throw std::out_of_range(fmt::format("the number of steps \"{}\" is too large (at most {})", text, k_max_test_steps));
  return std::stoul(text);
}

// Swaps each item with one at or before its own place, using a new engine per call, so lists of
// equal length are always permuted alike. The standard leaves the distribution's algorithm to the
// library, so another standard library may give another order. Lists of no or one item stay as
// they are.
template <class T>
void shuffle_fixed(std::vector<T>& items)
{
  std::mt19937 engine(1);
  for (size_t i = 1; i < items.size(); ++i) {
    std::uniform_int_distribution<size_t> pick(0, i);
    std::swap(items[i], items[pick(engine)]);
  }
}

// Checks the undos of one run against the dump taken before each edit. Of
// the edits that are kept, every other one (drawn from its own MT19937
// seeded with 1) is taken back at once and checked the same way.
class UNDO_CHECK {
public:
  // Dumps the whole design as text, so each checked edit costs a full dump, and a second one when
  // it is undone.
  void before() { m_before = dump(); }
  // Draws with even odds rather than taking strict turns. The counter moves only when the draw
  // says yes, and each call uses up a draw, so ask once per kept edit and undo the edit whenever
  // the answer is true.
  bool undo_kept_edit() { return std::bernoulli_distribution(0.5)(m_draw) && (++m_undone, true); }
  size_t undone() const { return m_undone; }
  void after_undo(const std::string& what)
  {
    ++m_checks;
    if (dump() == m_before) return;
    ++m_mismatches;
    PLEK_DEBUG("Undo of {} left the design changed", what);
    // Only the first difference is kept for the error line; the debug lines name each one.
    if (m_first.empty()) m_first = what;
  }
  // Posts the outcome; false when an undo left a difference.
  bool report(const std::string& word, const std::string& counts) const
  {
    // Posted whatever the outcome, so a failing run still shows its counts ahead of the error.
    post_tcl_message("info", "ECO: %s: %s, %d of them undone again; %d undos checked, %d left the design changed.",
                     word, counts, int(m_undone), int(m_checks), int(m_mismatches));
    if (m_mismatches == 0) return true;
    post_eco_error("ECO: %s: undoing %s did not give the design back as it was.", word, m_first);
    return false;
  }

private:
  static std::string dump() { return nlx_dump_design(env_with_netlist().get_nlx_design()); }
  std::string m_before;
  std::string m_first;
  // Separate from the engine of shuffle_fixed and seeded alike in each UNDO_CHECK, so the draws
  // repeat from run to run.
  std::mt19937 m_draw{1};
  size_t m_undone = 0;
  size_t m_checks = 0;
  size_t m_mismatches = 0;
};

// Any status but success counts as a failure. Nothing is rolled back here: the caller must restore
// its own checkpoint.
bool legalizes(PLEK_ECO_LUR& lur)
{
  LUR_RESULT result;
  lur.legalize(result, nullptr);
  return result.status == LUR_IMPLEMENT_SUCCESS;
}

// ------------------------------------------------------------ port filters

bool in_periphery(const NLX_ATOM_NODE* node) { return node->is_io() || node->is_pll(); }

NLX_ATOM_ITERM* data_input(const NLX_ATOM_NODE* node) { return node->get_input_term_by_type(NLX_IPORT::D, 0); }
NLX_ATOM_OTERM* data_output(const NLX_ATOM_NODE* node) { return node->get_output_term_by_type(NLX_OPORT::Q, 0); }

// From the port's driving node, stepping back over one pipeline register
// with single fan-outs: whether exactly one end lies in the periphery.
bool periphery_core_from(const NLX_ATOM_ITERM* port, const NLX_ATOM_OTERM* source)
{
  const NLX_ATOM_NODE* d = source->get_my_node();
  if (d->is_volu_register()) {
    // The register may feed this port alone, and below, its driver may feed the register alone;
    // otherwise the connection is shared with other loads and is left out.
    if (source->has_fanout_greater_than(1, NLX_TRAVERSE_FLATTEN)) return false;
    const NLX_ATOM_ITERM* in = data_input(d);
    const NLX_ATOM_OTERM* before = in ? in->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
    if (!before || before->has_fanout_greater_than(1, NLX_TRAVERSE_FLATTEN)) return false;
    d = before->get_my_node();
  }
  // Still a pipeline register after one step back means two in a row, which is not taken.
  if (d->is_volu_register()) return false;
  // True when just one end is an I/O or PLL: I/O to LUT passes, LUT to LUT and PLL to I/O do not.
  return in_periphery(port->get_my_node()) != in_periphery(d);
}

bool is_periphery_core_connection(const NLX_ATOM_ITERM* port)
{
  const NLX_ATOM_OTERM* source = port->get_source(NLX_TRAVERSE_FLATTEN);
  if (port->is_global() || !source) return false;
  return periphery_core_from(port, source);
}

bool is_direct_periphery_core_connection(const NLX_ATOM_ITERM* port)
{
  const NLX_ATOM_NODE* node = port->get_my_node();
  if (port->is_global() || node->is_port() || node->is_box()) return false;
  const NLX_ATOM_OTERM* source = port->get_source(NLX_TRAVERSE_FLATTEN);
  // The flattened and the local traversal must name the same output, so a connection whose driver
  // differs between the two views is not direct.
  if (!source || source != port->get_source(NLX_TRAVERSE_LOCAL) || source->get_my_node()->is_port()) return false;
  return periphery_core_from(port, source);
}

bool is_single_volu_core_connection(const NLX_ATOM_ITERM* port)
{
  const NLX_ATOM_NODE* n = port->get_my_node();
  if (port->is_global() || in_periphery(n)) return false;
  const NLX_ATOM_OTERM* source = port->get_source(NLX_TRAVERSE_FLATTEN);
  // The port is a load here: its driver must be a pipeline register, and the driver before that
  // neither a second such register nor in the periphery.
  if (!n->is_volu_register()) {
    if (!source) return false;
    const NLX_ATOM_NODE* s = source->get_my_node();
    if (!s->is_ff() || !s->is_volu_register()) return false;
    const NLX_ATOM_ITERM* in = data_input(s);
    const NLX_ATOM_OTERM* t = in ? in->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
    return t && !t->get_my_node()->is_volu_register() && !in_periphery(t->get_my_node());
  }
  // The port belongs to the pipeline register itself here. Neither its driver nor any of its loads
  // may be another one, so the chain is one register long.
  if (!source || source->get_my_node()->is_volu_register()) return false;
  if (const NLX_ATOM_OTERM* q = data_output(n))
    for (const NLX_ATOM_ITERM* fanout : q->fanout(NLX_TRAVERSE_FLATTEN))
      if (fanout->get_my_node()->is_volu_register()) return false;
  return true;
}

bool is_wire_lut_input(const NLX_ATOM_ITERM* port)
{
  const NLX_ATOM_NODE* node = port->get_my_node();
  return !port->is_global() && !node->is_port() && !node->is_box() && atom_is_wire_lut(node);
}

// ------------------------------------------------------------ candidates

std::vector<NLX_ATOM_LOGICAL_PORT> collect_shuffled_test_ports(bool (*filter)(const NLX_ATOM_ITERM*))
{
  // The filter is asked once per input, before the first edit of the run. A port whose
  // surroundings change later is still tried.
  std::vector<NLX_ATOM_LOGICAL_PORT> out;
  for (NLX_ATOM_NODE* node : env_with_netlist().get_atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN))
    for (NLX_ATOM_ITERM* port : node->iterms())
      if (filter(port)) out.push_back(port->get_logical_port());
  shuffle_fixed(out);
  return out;
}

NLX_ATOM_NODE* atom_by_id(uint32_t id)
{
  // Searches the netlists of the whole design and takes the first match; null means that the atom
  // is gone.
  for (NLX_ATOM_NETLIST* netlist : env_with_netlist().get_nlx_design().all_netlists())
    if (NLX_ATOM_NODE* node = netlist->get_atom_by_id(id)) return node;
  return nullptr;
}

// Turns a stored candidate back into a live port, or null when its atom no longer exists.
NLX_ATOM_ITERM* port_of(const NLX_ATOM_LOGICAL_PORT& lp)
{
  NLX_ATOM_NODE* node = atom_by_id(lp.atom_id);
  return node ? node->get_input_term_by_type(DB_INPUT_PORT_TYPE(lp.port_id), lp.literal_index) : nullptr;
}

bool run_random_reroute_test(PLEK_ECO_LUR& lur, const std::string& word, unsigned long limit,
                             bool (*filter)(const NLX_ATOM_ITERM*))
{
  const std::vector<NLX_ATOM_LOGICAL_PORT> candidates = collect_shuffled_test_ports(filter);
  UNDO_CHECK check;
  unsigned long attempts = 0;
  unsigned long successes = 0;
  for (const NLX_ATOM_LOGICAL_PORT& lp : candidates) {
    if (attempts >= limit) break;
    NLX_ATOM_ITERM* port = port_of(lp);
    // A candidate that has vanished is passed over without counting as an attempt, so the limit
    // applies to reroutes really made.
    if (!port) continue;
    const LUR_CHECKPOINT_ID c = lur.get_checkpoint_id();
    check.before();
    // Whether the reroute worked is judged by the legalisation that follows, not by this call.
    lur.engine().reroute(port, false, false);
    if (legalizes(lur)) {
      // Counts edits that legalised, including those taken back again just below.
      ++successes;
      if (check.undo_kept_edit()) {
        lur.restore_checkpoint(c);
        check.after_undo("the kept reroute of " + get_iterm_name(port));
      }
    } else {
      lur.restore_checkpoint(c);
      check.after_undo("the reroute of " + get_iterm_name(port));
    }
    ++attempts;
  }
  PLEK_DEBUG("Successfully rerouted {} of {} attempted connections (requested={}, candidates={})", successes,
             attempts, limit, candidates.size());
  return check.report(word, fmt::format("rerouted {} of {} attempted connections ({} candidates)", successes,
                                        attempts, candidates.size()));
}

bool parse_random_test_route_pins(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const unsigned long limit = test_count(args);
  PLEK_DEBUG("Perform {} random pin reroutes", limit);
  return run_random_reroute_test(lur, "__internal_test_reroute_pins", limit, is_periphery_core_connection);
}

bool parse_random_test_route_volus(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const unsigned long limit = test_count(args);
  PLEK_DEBUG("Perform {} random k=1 c2c volu reroutes", limit);
  return run_random_reroute_test(lur, "__internal_test_reroute_volus", limit, is_single_volu_core_connection);
}

// ------------------------------------------------------------ VOLU registers

// Takes a VOLU register out again by hand: its data input's driver drives
// its fan-out once more, and the register it was made from is no bypass
// register any longer. False when the node is not such a register now.
bool take_out_volu(PLEK_ECO_LUR& lur, NLX_ATOM_NODE* volu)
{
  // Callers may pass nodes that earlier steps deleted or that were never pipeline registers, so
  // being alive is tested before anything else is read. Each false answer comes before the first
  // edit and leaves nothing to undo.
  if (!lur.engine().is_alive(volu) || !volu->is_volu_register()) return false;
  NLX_ATOM_ITERM* d = data_input(volu);
  NLX_ATOM_OTERM* q = data_output(volu);
  // Read before the disconnect below, after which the data input no longer leads to its driver.
  NLX_ATOM_OTERM* source = d ? d->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
  if (!source || !q) return false;
  lur.engine().disconnect(d, false);
  // Copied first, because reconnecting a port takes it off the very fan-out list that would be
  // walked.
  std::vector<NLX_ATOM_ITERM*> fanout;
  for (NLX_ATOM_ITERM* port : q->fanout(NLX_TRAVERSE_FLATTEN)) fanout.push_back(port);
  // Each load's own inversion is passed along, so that changing the driver does not change the
  // polarity it sees.
  for (NLX_ATOM_ITERM* port : fanout) lur.connect_to_driver(port, source, false, port->is_inverted(), false);
  lur.delete_atom(volu);
  // The register was made from the node that drives its data input, so the bypass mark is cleared
  // there.
  lur.engine().set_atom_parameter(source->get_my_node(), LUR_BOOL_PARAM{NLX_BOOL_PARAM_REGISTER_BYPASS}, false);
  return true;
}

// Moves LAB registers into VOLU registers (three forward, one backward, in
// turn), takes the VOLU registers of every other kept move out again by
// hand, and removes the bypass registers the other kept moves left behind.
bool parse_internal_test(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const unsigned long limit = test_count(args);
  PLEK_DEBUG("Perform {} random commands", limit);
  TREN_ENV& env = env_with_netlist();
  if (!env.get_routing()) PLEK_INTERNAL_ERROR("routing");
  // Kept in netlist order, not shuffled.
  std::vector<NLX_ATOM_NODE*> registers;
  for (NLX_ATOM_NODE* node : env.get_atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN))
    if (node->is_ff() && node->get_mode() == NLX_PHYS_LAB_REGISTER) registers.push_back(node);

  UNDO_CHECK check;
  std::vector<NLX_ATOM_NODE*> undo_list;
  std::vector<NLX_ATOM_NODE*> bypass_list;
  uint32_t attempts = 0;
  uint32_t moved = 0;
  for (NLX_ATOM_NODE* node : registers) {
    if (attempts >= limit) break;
    // An earlier move may have deleted this register or changed its mode, so both are checked
    // again.
    if (!lur.engine().is_alive(node) || node->get_mode() != NLX_PHYS_LAB_REGISTER) continue;
    const LUR_CHECKPOINT_ID c = lur.get_checkpoint_id();
    check.before();
    // Depends on the moves that succeeded, not on the attempts: moves 0, 1 and 2 go forward, 3
    // goes backward, 4 forward again. After a failure the next register is tried in the same
    // direction.
    const bool forward = moved % 4 != 3;
    const std::string name = node_short_name(node);
    if (!plek_move_register_to_volu(lur, node, forward)) {
      // A refusal may come after the first edits.
      lur.restore_checkpoint(c);
      check.after_undo("the refused conversion of " + name);
      // A refused register does not count towards the limit.
      continue;
    }
    if (legalizes(lur)) {
      // Read before the count goes up, so moves 0, 2, 4 are taken out by hand later and 1, 3, 5
      // lose their bypass register. The backward moves 3, 7, 11 are odd and always land in the
      // second list.
      if (moved % 2 == 0) {
        // Lists all loads of the moved register, one entry per port, so a node can appear twice or
        // be no pipeline register at all. take_out_volu answers false for those.
        if (NLX_ATOM_OTERM* q = data_output(node))
          for (NLX_ATOM_ITERM* port : q->fanout(NLX_TRAVERSE_FLATTEN)) undo_list.push_back(port->get_my_node());
      } else {
        bypass_list.push_back(node);
      }
      ++moved;
    } else {
      lur.restore_checkpoint(c);
      check.after_undo("the conversion of " + name);
    }
    ++attempts;
  }
  PLEK_DEBUG("Attempted to move {} FFs into VOLUs (num_moved={}, num_requested={})", attempts, moved, limit);

  // The hand-made undo runs without a checkpoint of its own in the original;
  // here it has one, so that a design that does not legalise afterwards is
  // given back as it was before the undo instead of stopping the process.
  const LUR_CHECKPOINT_ID before_undo = lur.get_checkpoint_id();
  uint32_t undone = 0;
  for (NLX_ATOM_NODE* volu : undo_list)
    if (take_out_volu(lur, volu)) ++undone;
  bool undo_ok = true;
  // All registers are taken out first and legalised once, so one failure gives the whole batch
  // back and the count returns to 0. With nothing taken out there is nothing to legalise.
  if (undone > 0 && !legalizes(lur)) {
    lur.restore_checkpoint(before_undo);
    undo_ok = false;
    undone = 0;
  }
  PLEK_DEBUG("Undid {} FFs into VOLUs", undone);

  uint32_t removed = 0;
  for (NLX_ATOM_NODE* reg : bypass_list) {
    if (!lur.engine().is_alive(reg)) continue;
    NLX_ATOM_OTERM* q = data_output(reg);
    // A register with 1000 loads or more keeps its place and is not removed; 999 is still allowed.
    if (q && q->has_fanout_greater_than(999, NLX_TRAVERSE_FLATTEN)) continue;
    const LUR_CHECKPOINT_ID c = lur.get_checkpoint_id();
    check.before();
    // The name is taken while the register still exists, since the removal may delete it before
    // the message is built.
    const std::string name = node_short_name(reg);
    remove_bypass_ff(lur, reg);
    if (legalizes(lur)) {
      ++removed;
    } else {
      lur.restore_checkpoint(c);
      check.after_undo("the removal of bypass register " + name);
    }
  }
  PLEK_DEBUG("Removed {} bypass registers (attempted {})", removed, bypass_list.size());
  const bool ok = check.report("__internal_test",
                               fmt::format("moved {} of {} registers tried into VOLU registers, took {} VOLU "
                                           "registers out by hand, removed {} of {} bypass registers",
                                           moved, attempts, undone, removed, bypass_list.size()));
  if (!undo_ok)
    post_eco_error("%s", "ECO: __internal_test: the design did not legalise after the VOLU registers were taken out "
                         "by hand; the run was taken back.");
  // Both checks have posted their messages by now, so a run that fails twice reports both reasons.
  return ok && undo_ok;
}

// ------------------------------------------------------------ placement moves

bool parse_internal_test_plc(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  const unsigned long limit = test_count(args);
  // On unless configured otherwise: the moves then run as nested `eco move_node` commands, and
  // without it straight through the engine.
  const bool use_tcl = cfg_is_on("lur_internal_test_use_tcl_api", true);
  PLACE_DB* db = PLACE_DB::get();
  if (!db) PLEK_INTERNAL_ERROR("place_db");
  std::vector<NLX_ATOM_NODE*> atoms;
  size_t combs = 0;
  size_t ffs = 0;
  for (NLX_ATOM_NODE* node : env_with_netlist().get_atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) {
    if (node->is_lcell_comb()) {
      PLEK_DEBUG("Adding placeable lcell comb id {} {}", node->get_id(), node_short_name(node));
      atoms.push_back(node);
      ++combs;
    } else if (node->is_ff() && node->get_mode() == NLX_PHYS_LAB_REGISTER) {
      PLEK_DEBUG("Adding placeable lcell ff id {} {}", node->get_id(), node_short_name(node));
      atoms.push_back(node);
      ++ffs;
    }
  }
  // Must leave before the loop, which takes the step number modulo the number of atoms.
  if (atoms.empty()) {
    PLEK_DEBUG("No placeable objects");
    post_tcl_message("info", "%s", "ECO: __internal_test_plc: no placeable LUTs or registers.");
    return true;
  }
  PLEK_DEBUG("Got {} combs and {} ffs that can be placed", combs, ffs);
  PLEK_DEBUG("Performing {} random placement commands", limit);
  if (!interp) PLEK_INTERNAL_ERROR("tcl_interp");
  PLEK_ECO_STATE& eco = get_eco_state();
  // Restored after the loop; a return added in between would have to restore it too.
  const bool saved_auto_legalize = eco.auto_legalize;
  // The Tcl branch never calls legalizes itself and depends on this setting.
  if (use_tcl) eco.auto_legalize = true;
  shuffle_fixed(atoms);
  UNDO_CHECK check;
  unsigned long moved = 0;
  unsigned long tried = 0;
  // Counts turns, not moves: an atom that is unplaced or has no free neighbour uses one up. The
  // list is walked round and round, so three atoms and a limit of 7 give 0, 1, 2, 0, 1, 2, 0.
  for (unsigned long j = 0; j < limit; ++j) {
    NLX_ATOM_NODE* node = atoms[j % atoms.size()];
    if (!lur.engine().is_alive(node) || !node->is_placed()) continue;
    const uint32_t gid = node->get_location_index();
    const auto [x, y] = db->get_xy_from_gid(gid);
    PLEK_DEBUG("Finding new placement for node {} {} at gid {}", node->get_id(), node_short_name(node), gid);
    std::vector<std::pair<uint32_t, uint32_t>> points;
    // The coordinates are unsigned, so stepping down from 0 would wrap round. Stepping up needs no
    // such test, as the core box below rejects points beyond the edge.
    if (x > 0) points.emplace_back(x - 1, y);
    if (y > 0) points.emplace_back(x, y - 1);
    points.emplace_back(x + 1, y);
    points.emplace_back(x, y + 1);
    const PLEK_BOX core = get_device_core_box(nullptr);
    uint32_t target = 0xFFFFFFFFu;
    // The first neighbour inside the core that offers a location wins, tried in the order lower x,
    // lower y, higher x, higher y. All ones means that none was found.
    for (const auto& p : points) {
      if (!core.contains(int(p.first), int(p.second))) continue;
      const LUR_FIND_LOC_RESULT r = lur.engine().find_location_at_xy(node, p, 0);
      if (r.gid != 0xFFFFFFFFu) {
        target = r.gid;
        break;
      }
    }
    if (target == 0xFFFFFFFFu) {
      PLEK_DEBUG("  could not find an alternative location");
      continue;
    }
    ++tried;
    const std::string name = node_short_name(node);
    PLEK_DEBUG("ECO_TEST_INTERNAL: eco move_node {} GID:{}", name, target);
    const LUR_CHECKPOINT_ID c = lur.get_checkpoint_id();
    check.before();
    if (use_tcl) {
      const int code = obik_tcl_eval_words(interp, {"eco", "move_node", name, "GID:" + std::to_string(target)});
      int value = 0;
      // Success takes both a normal Tcl return and a result that is a nonzero integer; a 0 result
      // is a failed move.
      if (code == TCL_OK && Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &value) == TCL_OK && value) {
        PLEK_DEBUG("Successfully moved node {} {} to gid {}", node->get_id(), name, target);
        ++moved;
        if (check.undo_kept_edit()) {
          // Undone through the same Tcl interface as the move, so the `undo` command itself is
          // tested as well.
          obik_tcl_eval_words(interp, {"eco", "undo"});
          check.after_undo("the kept move of " + name);
        }
      } else {
        // No roll back here: the nested command is expected to have undone itself, and this
        // compares the dump to see that it did.
        check.after_undo("the move of " + name);
      }
      continue;
    }
    if (!lur.set_location(node, target)) {
      PLEK_DEBUG("  could not complete move to target location");
      // A refused location is rolled back as well, in case the call had already changed something.
      lur.restore_checkpoint(c);
      check.after_undo("the move of " + name);
    } else if (legalizes(lur)) {
      PLEK_DEBUG("Successfully moved node {} {} to gid {}", node->get_id(), name, target);
      ++moved;
      if (check.undo_kept_edit()) {
        lur.restore_checkpoint(c);
        check.after_undo("the kept move of " + name);
      }
    } else {
      PLEK_DEBUG("  legalization failed!");
      lur.restore_checkpoint(c);
      check.after_undo("the move of " + name);
    }
  }
  get_eco_state().auto_legalize = saved_auto_legalize;
  return check.report("__internal_test_plc",
                      fmt::format("moved {} of {} nodes tried ({} LUTs and {} registers)", moved, tried, combs, ffs));
}

// ------------------------------------------------------------ wire LUTs

bool parse_random_test_periph_wireluts(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  const unsigned long limit = test_count(args);
  if (!interp) PLEK_INTERNAL_ERROR("tcl_interp");
  UNDO_CHECK check;
  // A nested word that fails undoes itself; its undo is checked too.
  auto run = [&](const std::vector<std::string>& words) {
    // Reads three words, so each command passed in needs at least that many.
    PLEK_DEBUG("ECO_TEST_INTERNAL: {} {} {}", words[0], words[1], words[2]);
    check.before();
    const int code = obik_tcl_eval_words(interp, words);
    int value = 0;
    const bool ok = code == TCL_OK && Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &value) == TCL_OK && value;
    if (!ok) {
      check.after_undo(words[1] + " " + words[2]);
    } else if (check.undo_kept_edit()) {
      obik_tcl_eval_words(interp, {"eco", "undo"});
      check.after_undo("the kept " + words[1] + " " + words[2]);
    }
    return ok;
  };
  unsigned long added = 0;
  unsigned long tried = 0;
  for (const NLX_ATOM_LOGICAL_PORT& lp : collect_shuffled_test_ports(is_direct_periphery_core_connection)) {
    // The limit applies to each half by itself: 100 allows 100 additions and then 100 removals.
    if (tried >= limit) break;
    NLX_ATOM_ITERM* port = port_of(lp);
    // Unlike in the reroute test, a candidate that has vanished is an internal error here and is
    // not passed over.
    if (!port) PLEK_INTERNAL_ERROR("iterm");
    ++tried;
    if (run({"eco", "add_wirelut", get_iterm_name(port)})) ++added;
  }
  PLEK_DEBUG("ECO_TEST_INTERNAL tried to add {} wireluts", tried);
  unsigned long removed = 0;
  unsigned long tried_removal = 0;
  // Collected after the additions are done, so wire LUTs that were just added and kept are
  // candidates together with those already in the design.
  for (const NLX_ATOM_LOGICAL_PORT& lp : collect_shuffled_test_ports(is_wire_lut_input)) {
    if (tried_removal >= limit) break;
    NLX_ATOM_NODE* node = atom_by_id(lp.atom_id);
    if (!node) PLEK_INTERNAL_ERROR("node");
    ++tried_removal;
    if (run({"eco", "remove_wirelut", node_short_name(node)})) ++removed;
  }
  PLEK_DEBUG("ECO_TEST_INTERNAL tried to removed {} wireluts", tried_removal);
  (void)lur;
  return check.report("__internal_test_periph_wireluts",
                      fmt::format("added {} of {} wire LUTs tried, removed {} of {}", added, tried, removed,
                                  tried_removal));
}

// The handlers pass the same names to UNDO_CHECK::report as plain text, so renaming a word means
// changing it in both places.
const PLEK_ECO_WORD k_selftest_words[] = {
    {"__internal_test", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_internal_test},
    {"__internal_test_plc", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_internal_test_plc},
    {"__internal_test_reroute_pins", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_random_test_route_pins},
    {"__internal_test_reroute_volus", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_random_test_route_volus},
    {"__internal_test_periph_wireluts", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_random_test_periph_wireluts},
};
PLEK_REGISTER_ECO_WORDS(k_selftest_words);

}  // namespace
