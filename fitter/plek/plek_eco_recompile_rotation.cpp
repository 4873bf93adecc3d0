/*
 * Tries to raise negative slack by exchanging ALPs inside their LABs and by reassigning the inputs
 * of LUTs. try_ale_rotation first derives a delay budget for each timed input, then collects
 * failing inputs and LABs and rotates LAB pairs, groups of up to three and single LABs, and last
 * orders LUT inputs in the LABs it tried. A try is applied through the engine, legalised, scored
 * against the budgets and undone by a checkpoint; the best one is then applied again. The slack
 * sum of the whole design decides what stays, and a run without a gain goes back to its start.
 */
#include "plek_eco_recompile_rotation.h"

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <optional>
#include <numeric>
#include <random>

#include "cfg/cfg.h"
#include "dev/dev.h"
#include "dev/dev_device.h"
#include "dev/dev_enums.h"
#include "dev/rgv_place.h"
#include "gen/gen.h"
#include "legality/r7m.h"
#include "lur/lur.h"
#include "lur/lur_util.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_lutmask.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_types.h"
#include "place_db/place_db.h"
#include "plek_eco_lur.h"
#include "plek_eco_masks.h"
#include "plek_eco_translator.h"
#include "plek_place_node.h"
#include "plek_timing_utils.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

namespace {

// Gives -1 without a die, for an unplaced atom and for an id the die does not know; the LAB
// context skips such atoms.
int sublocation_of(const DEV_DIE_INFO* die, uint32_t gid)
{
  DEV_LOCATION loc;
  if (!die || gid == DEV_ILLEGAL_GLOBAL_ID || !die->get_location(gid, &loc)) return -1;
  return loc.n;
}

std::string port_text(const NLX_ATOM_ITERM* t) { return nlx_input_port_name(t->get_port_type()); }

}  // namespace

// ---------------------------------------------------------------- LAB contexts

LAB_PERMUTATION_CONTEXT::LAB_PERMUTATION_CONTEXT(const DEV_DIE_INFO* die, PLACE_DB& db, int lab_x, int lab_y)
    : x(lab_x), y(lab_y)
{
  if (!die) PLEK_INTERNAL_ERROR("m_die_info");
  // Only a LAB has ALPs to exchange.
  const RGV_PLACE_INFO* place = die->get_place_info();
  const DEV_GID block = place ? place->get_location_id(1, x, y, 0) : DEV_GID(-1);
  const RGV_PLACE_BLOCK* b = block == DEV_GID(-1) ? nullptr : place->get_place_block(block);
  if (!b || b->get_element_enum() != DEV_ELEMENT_LAB) movable = false;
  // The database is refreshed before the query, so the atoms listed are those of the current
  // placement.
  db.update(false);
  m_atom_vector = db.get_atoms_at(x, y, PLACE_DB_PLACE_LOCATIONS);
  if (m_atom_vector.empty()) movable = false;
  // Slots are indexed by sub-location: slot e of ALP a is entry a * ALP_SLOTS + e, and an empty
  // place stays null.
  slots.assign(LAB_ALPS * ALP_SLOTS, nullptr);
  for (NLX_ATOM_NODE* atom : m_atom_vector) {
    if (!atom->is_placed()) continue;
    const int sub = sublocation_of(die, atom->get_location_index());
    if (sub < 0) continue;
    // One chain cell pins its whole ALP, because the carry chain ties it to its neighbours.
    // Several chain cells in one ALP give a single entry.
    if (atom->is_lcell_comb() && CUT_LCELL_UTIL::is_atom_part_of_chain(atom)) chain_alps.insert(sub / ALP_SLOTS);
    // An atom outside the ALP slots cannot be recorded in the table, so the whole LAB is left
    // alone.
    if (sub >= LAB_ALPS * ALP_SLOTS)
      movable = false;
    else
      slots[size_t(sub)] = atom;
  }
  if (chain_alps.size() >= size_t(LAB_ALPS)) movable = false;
  if (!movable) return;
  if (!movable) return;
  // perm holds positions among the free ALPs, not ALP numbers. Each chain ALP takes one off the
  // end, so the values stay 0 to n-1: in a LAB of ten ALPs with chains in ALPs 2 and 3, perm is 0
  // to 7.
  perm.resize(size_t(LAB_ALPS));
  std::iota(perm.begin(), perm.end(), 0);
  for (int chain_idx : chain_alps) {
    PLEK_ASSERT(chain_idx < 10);
    perm.pop_back();
  }
  if (perm.size() < 2) movable = false;
}

// Counts down over the ALPs without chain cells. With chains in ALPs 0 and 2, position 0 is ALP 1
// and position 1 is ALP 3; a position past the last free ALP gives -1.
int LAB_PERMUTATION_CONTEXT::alp_of_position(int d) const
{
  for (int alp = 0; alp < LAB_ALPS; ++alp)
    if (!chain_alps.count(alp) && d-- == 0) return alp;
  return -1;
}

std::string LAB_PERMUTATION_CONTEXT::text() const
{
  return safe_printf("LAB_IMAGE(%d,%d) chain_ales=%u", x, y, unsigned(chain_alps.size()));
}

// perm[j] = d moves the atoms of free position d to free position j, so {1, 0} exchanges two ALPs.
// The slots describe the LAB as it was when the context was built, so the design must be in that
// arrangement on entry. A false result can leave atoms moved or unplaced, and the caller has to
// restore a checkpoint.
bool apply_lab_permutation(PLEK_ECO_LUR& lur, const RGV_PLACE_INFO& place, const DEV_DIE_INFO* die,
                           const LAB_PERMUTATION_CONTEXT& c, std::string* why)
{
  const int n = int(c.perm.size());
  std::vector<int> alp(static_cast<size_t>(n), -1);
  for (int d = 0; d < n; ++d) alp[size_t(d)] = c.alp_of_position(d);
  for (int idx : c.perm) PLEK_ASSERT(idx >= 0 && idx < n);
  // The movable atoms leave first, so that every target is free.
  for (int d = 0; d < n; ++d)
    for (int e = 0; e < ALP_SLOTS; ++e)
      if (NLX_ATOM_NODE* atom = c.slots[size_t(ALP_SLOTS * alp[size_t(d)] + e)];
          atom && atom->is_placed() && !lur.set_location(atom, DEV_ILLEGAL_GLOBAL_ID)) {
        if (why) *why = safe_format("{} cannot leave its place: {}", node_short_name(atom), lur.engine().last_error());
        return false;
      }
  // Remembers one location in the LAB, which is all the legality check below needs to find it.
  uint32_t last = DEV_ILLEGAL_GLOBAL_ID;
  for (int j = 0; j < n; ++j) {
    const int d = c.perm[size_t(j)];
    for (int e = 0; e < ALP_SLOTS; ++e) {
      NLX_ATOM_NODE* atom = c.slots[size_t(ALP_SLOTS * alp[size_t(d)] + e)];
      if (!atom) continue;
      const int from = ALP_SLOTS * alp[size_t(d)] + e;
      // The slot inside the ALP stays the same, so a half ALP moves as a whole and keeps its side.
      const int s = ALP_SLOTS * alp[size_t(j)] + e;
      const DEV_GID gid = place.get_location_id(0, c.x, c.y, s);
      PLEK_ASSERT(gid != DEV_GID(DEV_ILLEGAL_GLOBAL_ID));
      PLEK_DEBUG("move lab {},{} sub {} to {} (idx={}, dst={})", c.x, c.y, from, s, d, j);
      if (!lur.set_location(atom, uint32_t(gid))) {
        if (why) *why = safe_format("{} cannot move to sub-location {}: {}", node_short_name(atom), s, lur.engine().last_error());
        return false;
      }
      last = uint32_t(gid);
    }
  }
  if (last == DEV_ILLEGAL_GLOBAL_ID) return true;  // only chain ALPs hold atoms
  auto lab_ok = [&] {
    return lur.engine().check_placement_legality(last, LUR_PLACEMENT_LEGALITY_MODE_DEFAULT, true) == LUR_IMPLEMENT_SUCCESS;
  };
  if (!lab_ok()) {
    if (why) *why = safe_format("the LAB at X{} Y{} is not legal: {}", c.x, c.y, lur.engine().last_error());
    return false;
  }
  // A half ALP with one mapped output: that output also leaves on the
  // half's second LAB output (the mapping of a full half names two).
  if (R7M_INTERFACE* r7m = R7M_INTERFACE::get_instance()) {
    // The slots still show the arrangement before the move. That is enough here: atoms of one half
    // travel together and keep their slot, so h names their half at the new place too, and the
    // loop visits each ALP that could have moved.
    for (int i = 0; i < LAB_ALPS; ++i) {
      if (c.chain_alps.count(i)) continue;
      for (int h = 0; h < 2; ++h) {
        std::vector<const NLX_ATOM_OTERM*> mapped;
        for (int k = 0; k < 3; ++k)
          if (const NLX_ATOM_NODE* atom = c.slots[size_t(ALP_SLOTS * i + 3 * h + k)])
            for (const NLX_ATOM_OTERM* o : atom->oterms())
              if (!r7m->get_atom_mapping(o).empty()) mapped.push_back(o);
        if (mapped.size() != 1) continue;
        const NLX_ATOM_OTERM* o = mapped.front();
        std::vector<R7M_SYMBOL> symbols = r7m->get_atom_mapping(o);
        for (const R7M_SYMBOL& s : symbols)
          PLEK_DEBUG("EXISTING_MAPPING {} for oterm {}:{}", s.name, unsigned(o->get_my_node()->get_id()),
                     nlx_output_port_name(o->get_port_type()));
        // An output that already has two symbols is passed over, so a mapping is extended at most
        // once. The new symbol joins the old one, as the assertion on size 2 demands.
        if (symbols.size() != 1) continue;
        r7m->set_atom_mapping(o, R7M_SYMBOL{R7M_EVX_NAMESPACE, h == 0 ? "b0leout[1]" : "b1leout[1]"}, false);
        PLEK_ASSERT(r7m->get_atom_mapping(o).size() == 2);
      }
    }
    // The mappings have changed since the first check, so the LAB is checked again.
    if (!lab_ok()) {
      if (why) *why = safe_format("the LAB at X{} Y{} is not legal: {}", c.x, c.y, lur.engine().last_error());
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- delays and cost

namespace {

// The delay of the connection into t as the engine reports it; nullopt when
// the connection has no hops (nothing to cache).
std::optional<int32_t> engine_delay(LUR* engine, NLX_ATOM_ITERM* t)
{
  if (!engine) return 0;
  LUR_DELAY_MAP delay_budgets;
  // A delay the engine cannot report becomes 0, which ale_iterm_cost skips.
  if (!engine->get_current_delays_for_connection(t, delay_budgets, nullptr)) return 0;
  // A connection through a pipeline register in the routing is keyed by the
  // end of its path, not by t: no delay of its own.
  auto find_it = delay_budgets.find(t);
  if (find_it == delay_budgets.end() || find_it->second.empty()) return std::nullopt;
  // Adds the largest delay of each hop in 64 bits and clamps at the end, so a long path cannot
  // wrap around.
  int64_t sum = 0;
  for (const LUR_DELAY_BUDGET& b : find_it->second) sum += b.max;
  return int32_t(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

}  // namespace

// Once the cache holds any entry it alone answers, and an input missing from it reads as 0. With
// an empty cache the engine is asked each time and nothing is stored, so the value follows the
// current routing.
uint32_t current_delay_of_iterm(RR_DELAY_SOURCE& source, NLX_ATOM_ITERM* t)
{
  if (!t || !t->get_source(NLX_TRAVERSE_FLATTEN)) return 0;
  if (!source.cache.empty()) {
    auto it = source.cache.find(t);
    return it == source.cache.end() ? 0 : uint32_t(it->second);
  }
  return uint32_t(engine_delay(source.engine, t).value_or(0));
}

// Fills the cache on demand. A connection without hops gives 0 and no entry, so the engine is
// asked again next time. The first entry stored here also switches current_delay_of_iterm to
// answering from the cache.
int32_t cached_delay_of_iterm(RR_DELAY_SOURCE& source, NLX_ATOM_ITERM* t)
{
  if (!t || !t->get_source(NLX_TRAVERSE_FLATTEN)) return 0;
  if (auto it = source.cache.find(t); it != source.cache.end()) return it->second;
  std::optional<int32_t> d = engine_delay(source.engine, t);
  if (!d) return 0;
  source.cache.emplace(t, *d);
  return *d;
}

// The delay a connection may have before its slack drops to the level, but at least the smallest
// budget. At level 0, delay 500 and slack -200 give 300; slack -600 would give -100, so a smallest
// value of 120 is returned instead.
int32_t delay_budget(int32_t slack, int32_t delay, int32_t level, int32_t smallest)
{
  return std::max(int32_t(std::clamp<int64_t>(int64_t(slack) - level + delay, INT32_MIN, INT32_MAX)), smallest);
}

// The two modes run in opposite directions: slack mode returns the lowest slack, or 0 when none is
// negative, while budget mode returns a sum in which higher is worse. In budget mode, inputs
// without a budget or with a delay of 0 add nothing.
int ale_iterm_cost(const std::vector<LAB_PERMUTATION_CONTEXT*>& contexts, bool slack_mode,
                   const std::unordered_map<const NLX_ATOM_ITERM*, int32_t>& max_db, RR_DELAY_SOURCE& delays)
{
  int64_t result = 0;
  for (const LAB_PERMUTATION_CONTEXT* c : contexts)
    for (NLX_ATOM_NODE* atom : c->m_atom_vector)
      for (NLX_ATOM_ITERM* t : atom->iterms()) {
        if (t->is_global()) continue;
        if (slack_mode) {
          const int32_t s = iterm_worst_slack(t);
          if (s != PLEK_NO_SLACK && s < result) result = s;
          continue;
        }
        auto it = max_db.find(t);
        if (it == max_db.end()) continue;
        const uint32_t cur = current_delay_of_iterm(delays, t);
        if (cur == 0) continue;
        // Counting starts 120 below the budget, so a connection close to its limit already costs
        // something. Delay 400 against budget 450 adds 70; against budget 600 the result is -80
        // and adds nothing.
        const int64_t overage = int64_t(cur) - it->second + 120;
        PLEK_DEBUG("ITERM_COST: current_delay={} max_db={} overage={} {}:{}:{}", cur, it->second, overage,
                   unsigned(atom->get_id()), port_text(t), t->get_literal_index());
        if (overage > 0) result += overage;
      }
  return int(std::clamp<int64_t>(result, INT_MIN, INT_MAX));
}

// ---------------------------------------------------------------- failing LABs

void collect_failing_iterms_of_node(RR_FAILING_LABS& out, PLACE_DB& db, NLX_ATOM_NODE* node, int32_t level)
{
  if (!node->is_placed() || node->is_hierarchical() || !dev_gid_is_place(DEV_GID(node->get_location_index()))) return;
  // The limit falls with each input taken, so an input is recorded only when it is worse than
  // those before it. At level 0, slacks -50, -30 and -80 record the first and the last; the worst
  // failing input of the node is among them in each case.
  int32_t m = level;
  for (NLX_ATOM_ITERM* t : node->iterms()) {
    const int32_t s = iterm_worst_slack(t);
    if (s == PLEK_NO_SLACK || s >= m) continue;
    m = s;
    out.inputs.push_back(t);
    out.input_slack.emplace(t, s);
  }
  // Failing outputs lower the slack of the LAB but are not listed as inputs.
  for (NLX_ATOM_OTERM* o : node->oterms()) {
    const int32_t s = oterm_worst_slack(o);
    if (s != PLEK_NO_SLACK) m = std::min(m, s);
  }
  const auto [x, y] = db.get_xy_from_gid(DEV_GID(node->get_location_index()));
  // Each location that holds a listed placed node gets an entry, with the level as its slack when
  // nothing fails there. Blocks other than LABs are entered too; LAB_PERMUTATION_CONTEXT marks
  // those as not movable.
  auto [it, fresh] = out.lab_slack.try_emplace(RR_FAILING_LABS::key(int(x), int(y)), m);
  if (fresh)
    out.labs.emplace_back(int(x), int(y));
  else
    it->second = std::min(it->second, m);
}

RR_FAILING_LABS find_failing_labs_and_iterms(PLACE_DB& db, const std::vector<NLX_ATOM_NODE*>& nodes, int32_t level)
{
  RR_FAILING_LABS out;
  db.update(false);
  for (NLX_ATOM_NODE* n : nodes)
    if (!n->is_deleted()) collect_failing_iterms_of_node(out, db, n, level);
  // Both sorts put the worst slack first, and being stable they keep equal slacks in the order
  // met, so the same design gives the same sequence of tries.
  std::stable_sort(out.inputs.begin(), out.inputs.end(), [&](const NLX_ATOM_ITERM* a, const NLX_ATOM_ITERM* b) {
    return out.input_slack.at(a) < out.input_slack.at(b);
  });
  std::stable_sort(out.labs.begin(), out.labs.end(), [&](const auto& a, const auto& b) {
    return out.lab_slack.at(RR_FAILING_LABS::key(a.first, a.second)) <
           out.lab_slack.at(RR_FAILING_LABS::key(b.first, b.second));
  });
  return out;
}

// ---------------------------------------------------------------- LUT input order

uint64_t permute_truth_table(uint64_t table, const std::vector<int>& order)
{
  // order[v] is the new place of variable v, and variables past the end of a shorter order stay
  // put: {1, 0} exchanges the first two and leaves the other four.
  std::array<uint32_t, 6> to{0, 1, 2, 3, 4, 5};
  for (size_t v = 0; v < order.size() && v < 6; ++v) to[v] = uint32_t(order[v]);
  NLX_LUTMASK mask(6, table);
  mask.permute_inputs(to);
  return mask.get_value();
}

std::vector<int> lut_input_order(const NLX_ATOM_NODE* node)
{
  // An arithmetic cell reads its mask as two operands over fixed inputs: its
  // inputs keep their order.
  if (!node->is_lcell_comb() || !node->is_modifiable() || CUT_LCELL_UTIL::is_arithmetic_cell(node)) return {};
  // The reordering treats the mask as a table of six variables, so a cell that also uses DATAG or
  // DATAH is left as it is.
  for (DB_INPUT_PORT_TYPE type : {NLX_IPORT::DATAG, NLX_IPORT::DATAH})
    if (const NLX_ATOM_ITERM* t = node->get_input_term_by_type(type, 0); t && t->is_connected()) return {};
  std::vector<std::pair<int32_t, int>> driven;  // (slack, variable)
  std::vector<int> open;
  for (int v = 0; v < 6; ++v) {
    const NLX_ATOM_ITERM* t = node->get_input_term_by_type(DB_INPUT_PORT_TYPE(NLX_IPORT::DATAA + v), 0);
    if (!t || !t->is_connected()) {
      open.push_back(v);
      continue;
    }
    // A constant tie or a global input stays where it is, and so does the LUT.
    if (!t->get_source(NLX_TRAVERSE_LOCAL) || t->is_global() || !is_iterm_modifiable(t)) return {};
    const int32_t s = iterm_worst_slack(t);
    // An input without a known slack sorts behind those that have one.
    driven.emplace_back(s == PLEK_NO_SLACK ? INT32_MAX : s, v);
  }
  if (driven.size() < 2) return {};
  std::stable_sort(driven.begin(), driven.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Driven inputs take the places from DATAA on, worst slack first, and the open ones follow. With
  // A at 20, B at -80, C at -30 and the rest open, the order is {2, 0, 1, 3, 4, 5}.
  std::vector<int> order(6, -1);
  int next = 0;
  for (const auto& [s, v] : driven) order[size_t(v)] = next++;
  for (int v : open) order[size_t(v)] = next++;
  // An order that changes nothing is returned as empty, so callers read an empty result as nothing
  // to do.
  for (int v = 0; v < 6; ++v)
    if (order[size_t(v)] != v) return order;
  return {};
}

// All moving inputs are disconnected before the first one is connected again, because in an
// exchange each target is still taken by the other signal. A false result can leave the cell half
// rewired; the caller restores its checkpoint.
bool apply_lut_input_order(PLEK_ECO_LUR& lur, NLX_ATOM_NODE* node, const std::vector<int>& order)
{
  LUR& engine = lur.engine();
  std::vector<std::pair<LUR_CONNECTION, int>> moved;
  for (int v = 0; v < 6; ++v) {
    NLX_ATOM_ITERM* t = node->get_input_term_by_type(DB_INPUT_PORT_TYPE(NLX_IPORT::DATAA + v), 0);
    if (!t || !t->get_source(NLX_TRAVERSE_LOCAL) || order[size_t(v)] == v) continue;
    moved.emplace_back(engine.disconnect(t, true), order[size_t(v)]);
  }
  for (auto& [connection, to] : moved) {
    connection.sink.port_id = uint16_t(NLX_IPORT::DATAA + to);
    connection.sink.literal_index = 0;
    if (!engine.connect(connection)) {
      PLEK_DEBUG("LUT input order of {}: {}", node_short_name(node), engine.last_error());
      return false;
    }
  }
  // The mask is permuted by the same order as the wires, which keeps the logic function of the LUT
  // unchanged.
  const uint64_t table = permute_truth_table(node->get_lutmask().get_value(), order);
  if (!engine.set_lutmask(node, NLX_LUTMASK(6, table))) {
    PLEK_DEBUG("LUT input order of {}: {}", node_short_name(node), engine.last_error());
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- the repair

namespace {

bool legalized(PLEK_ECO_LUR& lur)
{
  LUR_RESULT result;
  const bool ok = lur.legalize(result, nullptr).status == LUR_IMPLEMENT_SUCCESS;
  PLEK_DEBUG("TCL: {} ({} {}) [{}]", ok, 0, ok ? 1 : 0, "eco legalize");
  return ok;
}

// Runs the tries for try_ale_rotation and holds references to the design, the placement database
// and the result, which must outlive it. budgets() has to run before rotate(): without budgets
// each cost is 0 and no arrangement is tried.
class ALE_ROTATION {
public:
  ALE_ROTATION(PLEK_ECO_LUR& lur, PLACE_DB& db, ALE_ROTATION_RESULT& result, int32_t level)
      : m_lur(lur), m_db(db), m_die(lur.engine().die()), m_result(result), m_level(level)
  {
    m_delays.engine = &lur.engine();
    // A negative setting becomes 0, which means no random tries at all.
    m_effort = std::max(cfg_get_int_value("eco_recompile_arot_effort", 32), 0);
  }

  // Delays and delay budgets of the connections into the listed atoms.
  void budgets(const std::vector<NLX_ATOM_NODE*>& atoms)
  {
    const int32_t smallest = cfg_get_int_value("eco_recompile_smallest_max_db", 120);
    size_t cached = 0;
    for (NLX_ATOM_NODE* atom : atoms) {
      if (atom->is_deleted() || !atom->is_placed()) continue;
      for (NLX_ATOM_ITERM* t : atom->iterms()) {
        if (!t->get_source(NLX_TRAVERSE_FLATTEN)) continue;
        std::optional<int32_t> d = engine_delay(m_delays.engine, t);
        if (!d) continue;
        m_delays_at_start[t] = *d;
        ++cached;
        PLEK_DEBUG("ITERM_DELAY {} for {}:{}:{}", *d, unsigned(atom->get_id()), port_text(t), t->get_literal_index());
      }
    }
    PLEK_DEBUG("Cached iterm delays for {} iterms", cached);
    // The second pass needs the delays of the first one. An input without a slack or without a
    // delay of its own gets no budget and so has no weight in the cost.
    for (NLX_ATOM_NODE* atom : atoms) {
      if (atom->is_deleted() || !atom->is_placed()) continue;
      for (NLX_ATOM_ITERM* t : atom->iterms()) {
        if (!t->get_source(NLX_TRAVERSE_FLATTEN)) continue;
        const int32_t s = iterm_worst_slack(t);
        if (s == PLEK_NO_SLACK) continue;
        auto d = m_delays_at_start.find(t);
        if (d == m_delays_at_start.end()) {
          PLEK_DEBUG("BAD: missing delay for iterm {}:{}:{}", unsigned(atom->get_id()), port_text(t), t->get_literal_index());
          continue;
        }
        const int32_t budget = delay_budget(s, d->second, m_level, smallest);
        m_max_db[t] = budget;
        // The slack as counted from the level.
        PLEK_DEBUG("ITERM_MAXDB {} = {} + {} for {}:{}:{}", budget, int64_t(s) - m_level, d->second,
                   unsigned(atom->get_id()), port_text(t), t->get_literal_index());
      }
    }
  }

  // One rotation over the LABs: `effort` random arrangements, each legalised
  // and scored; the best one (the starting one unless a try scored lower)
  // stays. Every try starts from the starting arrangement. True when the
  // arrangement changed.
  bool rotate(const std::vector<std::pair<int, int>>& labs, unsigned seed)
  {
    const RGV_PLACE_INFO* place = m_die ? m_die->get_place_info() : nullptr;
    if (!place) PLEK_INTERNAL_ERROR("place_info");
    std::vector<std::unique_ptr<LAB_PERMUTATION_CONTEXT>> owned;
    std::vector<LAB_PERMUTATION_CONTEXT*> contexts;
    bool supported = true;
    for (const auto& [x, y] : labs) {
      owned.push_back(std::make_unique<LAB_PERMUTATION_CONTEXT>(m_die, m_db, x, y));
      contexts.push_back(owned.back().get());
    }
    // One LAB that cannot be rearranged drops the whole group, before a rotation is counted or
    // anything is moved. The loop still goes through all of them to trace each unsupported one.
    for (const LAB_PERMUTATION_CONTEXT* c : contexts)
      if (!c->movable) {
        PLEK_DEBUG("Unsupported lab: {}", c->text());
        supported = false;
      }
    if (!supported) return false;
    ++m_result.rotations;
    std::string name = "LAB";
    for (const auto& [x, y] : labs) name += safe_format("/{},{}", x, y);
    // The cache is emptied and not filled again during the tries, so each score reads the delays
    // of the arrangement just legalised.
    m_delays.cache.clear();
    const int start_cost = ale_iterm_cost(contexts, false, m_max_db, m_delays);
    int best_cost = start_cost;
    LUR& engine = m_lur.engine();
    // Set for the tries only. No path leaves the method before it is cleared again, and the chosen
    // arrangement is applied with it off.
    engine.set_implement_skip_idat(true);
    PLEK_DEBUG("ale_rotations START {} iterm_slack={} best={}", name, start_cost, best_cost);
    // The best arrangement starts as the identity, so if no try scores lower, the loop after the
    // tries finds no change.
    for (LAB_PERMUTATION_CONTEXT* c : contexts) c->best = c->perm;
    // A fixed seed makes the sequence of arrangements repeatable from run to run.
    std::mt19937 generator(seed);
    const LUR_CHECKPOINT_ID start = m_lur.get_checkpoint_id();
    // The cost sums overages, so it is never below 0: once the best
    // arrangement costs 0, no other can be better and the tries stop (a LAB
    // group without an input over its budget is not tried at all).
    for (int k = 0; k < m_effort && best_cost > 0; ++k) {
      for (LAB_PERMUTATION_CONTEXT* c : contexts) std::shuffle(c->perm.begin(), c->perm.end(), generator);
      if (!place_all(contexts, *place) || !legalized(m_lur)) {
        m_lur.restore_checkpoint(start);
        continue;
      }
      const int cost = ale_iterm_cost(contexts, false, m_max_db, m_delays);
      PLEK_DEBUG("ale_rotations WORK {} cost={} best={} cached={}", name, cost, best_cost, m_delays.cache.size());
      if (cost < best_cost) {
        best_cost = cost;
        for (LAB_PERMUTATION_CONTEXT* c : contexts) c->best = c->perm;
      }
      // Even the best try is undone, since the next one has to start from the arrangement the
      // slots describe.
      m_lur.restore_checkpoint(start);
    }
    engine.set_implement_skip_idat(false);
    bool changed = false;
    for (LAB_PERMUTATION_CONTEXT* c : contexts) {
      c->perm = c->best;
      for (size_t j = 0; j < c->perm.size(); ++j) changed = changed || c->perm[j] != int(j);
    }
    int final_cost = start_cost;
    if (changed) {
      // The winner is placed and legalised once more. If that fails now, the starting checkpoint
      // comes back and the rotation reports no change. The final cost is only traced; the caller
      // judges by the slack of the design.
      if (place_all(contexts, *place) && legalized(m_lur)) {
        final_cost = ale_iterm_cost(contexts, false, m_max_db, m_delays);
      } else {
        m_lur.restore_checkpoint(start);
        changed = false;
      }
    }
    PLEK_DEBUG("ale_rotations DONE {} changed worst cost from {} to {} ({}) use_idat={}", name, start_cost, final_cost,
               best_cost, false);
    return changed;
  }

  // The inputs of the LUTs in the LABs with a failing input (at most
  // `limit` of them, worst first), ordered by criticality one LUT at a time;
  // a LUT's new order stays only when it legalises and the design's timing
  // got better.
  void order_lut_inputs(const std::vector<std::pair<int, int>>& labs, int32_t slack_limit, int limit)
  {
    std::vector<std::pair<int32_t, NLX_ATOM_NODE*>> luts;
    for (const auto& [x, y] : labs)
      for (NLX_ATOM_NODE* atom : m_db.get_atoms_at(x, y, PLACE_DB_PLACE_LOCATIONS)) {
        int32_t worst = INT32_MAX;
        for (const NLX_ATOM_ITERM* t : atom->iterms())
          if (const int32_t s = iterm_worst_slack(t); s != PLEK_NO_SLACK) worst = std::min(worst, s);
        // A LUT must fail the level and also lie within the slack limit. The order test drops
        // cells that are no plain LUT and those already in order.
        if (worst < m_level && worst <= slack_limit && !lut_input_order(atom).empty()) luts.emplace_back(worst, atom);
      }
    std::stable_sort(luts.begin(), luts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // A limit of zero or less leaves no LUT to try.
    if (int(luts.size()) > limit) luts.resize(size_t(std::max(limit, 0)));
    for (const auto& [worst, atom] : luts) {
      const std::vector<int> order = lut_input_order(atom);  // the slacks of the LUTs before it moved
      if (order.empty()) continue;
      const LUR_CHECKPOINT_ID before = m_lur.get_checkpoint_id();
      const int64_t cost = design_negative_wns_sum(m_level);
      const bool ok = apply_lut_input_order(m_lur, atom, order) && legalized(m_lur);
      // A step that failed gets its old cost as the new one, so the trace shows it as taken back.
      const int64_t after = ok ? design_negative_wns_sum(m_level) : cost;
      PLEK_DEBUG("LUT_INPUT_ORDER: {} {} worst slack {}: WNS cost {} -> {}{}", unsigned(atom->get_id()),
                 node_short_name(atom), worst, cost, after, ok && after > cost ? "" : " (taken back)");
      // The slack sum has to rise here; an equal one is undone. Rotations are treated differently
      // and stay on a tie.
      if (ok && after > cost) {
        ++m_result.luts_reordered;
        continue;
      }
      m_lur.restore_checkpoint(before);
    }
  }

private:
  // Stops at the first LAB that refuses, with earlier ones already moved, so rotate restores its
  // checkpoint on false.
  bool place_all(const std::vector<LAB_PERMUTATION_CONTEXT*>& contexts, const RGV_PLACE_INFO& place)
  {
    for (const LAB_PERMUTATION_CONTEXT* c : contexts) {
      std::string why;
      if (!apply_lab_permutation(m_lur, place, m_die, *c, &why)) {
        PLEK_DEBUG("ale_rotations: {}", why);
        return false;
      }
    }
    return true;
  }

  PLEK_ECO_LUR& m_lur;
  PLACE_DB& m_db;
  const DEV_DIE_INFO* m_die;
  ALE_ROTATION_RESULT& m_result;
  int32_t m_level = 0;  // slack below this fails
  RR_DELAY_SOURCE m_delays;
  std::unordered_map<const NLX_ATOM_ITERM*, int32_t> m_delays_at_start;
  std::unordered_map<const NLX_ATOM_ITERM*, int32_t> m_max_db;
  int m_effort = 32;
};

}  // namespace

ALE_ROTATION_RESULT try_ale_rotation(PLEK_ECO_LUR& lur, int32_t pre_wns, const std::vector<NLX_ATOM_NODE*>& listed,
                                     int32_t level)
{
  GEN_PROFILER profile(PLEK_TAG, "try_ale_rotation");
  ALE_ROTATION_RESULT result;
  PLACE_DB* db = PLACE_DB::get();
  if (!db) PLEK_INTERNAL_ERROR("place_db");
  std::vector<NLX_ATOM_NODE*> atoms = listed;
  // An empty list stands for the whole flattened netlist without its hierarchical nodes.
  if (atoms.empty())
    for (NLX_ATOM_NODE* n : lur.env()->get_nlx_design().netlist().nodes(NLX_TRAVERSE_FLATTEN))
      if (!n->is_hierarchical()) atoms.push_back(n);
  // Only slacks within 100 of the worst one are worked on, and none above the level. At level 0, a
  // worst slack of -500 gives a limit of -400, while -40 gives 0 rather than 60.
  const int32_t slack_limit = int32_t(std::min<int64_t>(int64_t(pre_wns) + 100, level));
  const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
  result.before = result.after = design_negative_wns_sum(level);
  // A design without negative slack cannot get better.
  if (result.before >= 0) return result;

  ALE_ROTATION rotation(lur, *db, result, level);
  rotation.budgets(atoms);
  RR_FAILING_LABS failing = find_failing_labs_and_iterms(*db, atoms, level);
  const int ops = cfg_get_int_value("eco_recompile_arot_ops", 5);
  std::vector<std::pair<int, int>> tried;
  auto lab_of = [&](const NLX_ATOM_NODE* n) {
    const auto [x, y] = db->get_xy_from_gid(DEV_GID(n->get_location_index()));
    return std::pair<int, int>{int(x), int(y)};
  };
  // Each rotation stays only when the design's timing is no worse after it.
  auto rotate = [&](const std::vector<std::pair<int, int>>& labs, unsigned seed) {
    const LUR_CHECKPOINT_ID before = lur.get_checkpoint_id();
    const int64_t cost = design_negative_wns_sum(level);
    // A false result means that rotate left the starting arrangement in place, so there is nothing
    // to compare or undo.
    if (rotation.rotate(labs, seed)) {
      const int64_t after = design_negative_wns_sum(level);
      PLEK_DEBUG("ale_rotations WNS cost {} -> {}{}", cost, after, after < cost ? " (taken back)" : "");
      if (after < cost)
        lur.restore_checkpoint(before);
      else
        ++result.improved;
    }
    // LABs are noted even when their rotation was taken back, as ordering LUT inputs may still
    // help there.
    for (const auto& lab : labs)
      if (std::find(tried.begin(), tried.end(), lab) == tried.end()) tried.push_back(lab);
  };
  if (cfg_is_on("eco_recompile_ale_rotation_lab_pairs", true)) {
    GEN_PROFILER pairs(PLEK_TAG, "eco_recompile_ale_rotation_lab_pairs");
    // The counter is also the seed of the shuffle. Starting from 1, an ops setting of 5 lets four
    // pairs through.
    int counter = 1;
    std::unordered_set<std::string> seen;
    for (NLX_ATOM_ITERM* t : failing.inputs) {
      const int32_t slack = failing.input_slack.at(t);
      const NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN);
      if (!src || !src->get_my_node()->is_placed() || !t->get_my_node()->is_placed()) continue;
      const auto from = lab_of(src->get_my_node());
      const auto to = lab_of(t->get_my_node());
      PLEK_DEBUG("FAILING_ITERM: {},{} -> {},{} slack={}", from.first, from.second, to.first, to.second, slack);
      // A connection inside one LAB is no pair.
      if (from == to || slack > slack_limit) continue;
      // The key has a direction, so a connection back from the second LAB to the first counts as
      // another pair.
      if (!seen.insert(safe_format("{},{}->{},{}", from.first, from.second, to.first, to.second)).second) continue;
      if (counter < ops) rotate({from, to}, unsigned(counter));
      ++counter;
    }
  }
  if (cfg_is_on("eco_recompile_ale_rotation_lab_groups", true)) {
    GEN_PROFILER groups(PLEK_TAG, "eco_recompile_ale_rotation_lab_groups");
    int counter = 0;
    std::vector<std::pair<int, int>> group;
    for (const auto& lab : failing.labs) {
      const int32_t slack = failing.lab_slack.at(RR_FAILING_LABS::key(lab.first, lab.second));
      PLEK_DEBUG("FAILING_LAB_GROUP: {},{} slack={}", lab.first, lab.second, slack);
      // The slacks are those collected before the pair pass. Seven LABs within the limit give
      // groups of three, three and one with seeds 0, 1 and 2; the last, short group is rotated
      // after the loop.
      if (counter < ops && slack <= slack_limit) group.push_back(lab);
      if (group.size() == 3) {
        rotate(group, unsigned(counter));
        group.clear();
        ++counter;
      }
    }
    if (!group.empty() && counter < ops) rotate(group, unsigned(counter));
  }
  if (cfg_is_on("eco_recompile_ale_rotation_single_lab", true)) {
    GEN_PROFILER singles(PLEK_TAG, "eco_recompile_ale_rotation_single_lab");
    // Earlier passes may have changed the slacks, so the failing LABs are collected again before
    // single ones are chosen.
    failing = find_failing_labs_and_iterms(*db, atoms, level);
    int counter = 0;
    for (const auto& lab : failing.labs) {
      const int32_t slack = failing.lab_slack.at(RR_FAILING_LABS::key(lab.first, lab.second));
      PLEK_DEBUG("FAILING_LAB: {},{} slack={}", lab.first, lab.second, slack);
      if (counter < ops && slack <= slack_limit) {
        rotate({lab}, unsigned(counter));
        ++counter;
      }
    }
  }
  // The LUT inputs in the LABs tried: the most critical signal on the fastest input.
  if (cfg_is_on("eco_recompile_ale_rotation_lut_inputs", true) && !tried.empty())
    rotation.order_lut_inputs(tried, slack_limit, cfg_get_int_value("eco_recompile_arot_lut_ops", 16));
  result.after = design_negative_wns_sum(level);
  // Steps that stayed on a tie do not count as a gain: unless the slack sum rose over the whole
  // run, everything goes back to the first checkpoint.
  result.kept = result.after > result.before;
  if (!result.kept) {
    lur.restore_checkpoint(start);
    result.after = result.before;
  }
  return result;
}
