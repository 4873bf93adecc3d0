/*
 * Finds and tries places for one netlist node on the live design in two ways: a weighted random
 * search that spreads from the centroid of the node's neighbours, and a ring or sample search
 * inside a given box. Both go through gid_after_move, which moves the node in the shared edit
 * engine and leaves it there, so the search must keep each move or restore a checkpoint. Guards
 * put back the design and the STA mode when a scope ends early. Refused trials are counted in a
 * tally, from which the failure message takes its shares and reasons.
 */
#include "plek_place_node.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <unordered_set>

#include <fmt/format.h>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev.h"
#include "gen/gen.h"
#include "legality/gote_volu_manager.h"
#include "lur/lur.h"
#include "lur/lur_failure.h"
#include "lur/lur_util.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "place_db/place_db.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_utils.h"
#include "timing/kem.h"
#include "timing/sta.h"
#include "plek_timing_utils.h"
#include "zhd/zhd_assignments.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"

namespace {

// The switch that adds the trial and search lines of the placement library,
// read once per process.
bool place_debug_switch()
{
  static const bool on = cfg_is_on("plek_debug_place_node", false);
  return on;
}

// Asserts instead of returning null, which lets the callers use the result unchecked.
const DEV_DIE_INFO* current_die()
{
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  PLEK_ASSERT(device);
  const DEV_DIE_INFO* die = device->get_die_info();
  PLEK_ASSERT(die);
  return die;
}

const DEV_DIE_INFO* die_or_current(const DEV_DIE_INFO* die) { return die ? die : current_die(); }

// The text of a result for the debug lines (never an internal error).
std::string result_debug_text(const LUR_FIND_LOC_RESULT& r)
{
  if (r.status == LUR_FIND_LOC_ILLEGAL_OPERATION) return lur_implement_status_text(r.implement_status);
  return lur_find_loc_status_text(r.status);
}

// Restores `id` when the scope ends, unless released.
class RESTORE_GUARD {
public:
  explicit RESTORE_GUARD(LUR_CHECKPOINT_ID id) : m_id(id) {}
  // The engine is asked for only if it exists, so that unwinding without an edit context does
  // nothing.
  ~RESTORE_GUARD()
  {
    if (m_armed && PLEK_ECO_LUR::exists()) PLEK_ECO_LUR::get_instance()->restore_checkpoint(m_id);
  }
  // Moves the point of return forward. prob_search_coords does this at each new best trial, so
  // that its guard ends the search on the best state instead of the first one.
  void set(LUR_CHECKPOINT_ID id) { m_id = id; }
  LUR_CHECKPOINT_ID id() const { return m_id; }
  // To be called once the present state is to be kept, or after restoring by hand; otherwise the
  // destructor takes the design back.
  void release() { m_armed = false; }

private:
  LUR_CHECKPOINT_ID m_id;
  bool m_armed = true;
};

// Puts the implement STA mode back when the scope ends.
class STA_MODE_GUARD {
public:
  // `mode` is the mode to put back, not one to switch to; the caller sets the trial mode itself
  // after creating the guard.
  explicit STA_MODE_GUARD(uint8_t mode) : m_mode(mode) {}
  ~STA_MODE_GUARD()
  {
    if (PLEK_ECO_LUR::exists())
      PLEK_ECO_LUR::get_instance()->engine().set_implement_sta_option(LUR_IMPLEMENT_STA_MODE(m_mode));
  }

private:
  uint8_t m_mode;
};

// Routing the edit engine holds pending for the next legalisation besides
// the node's own connections (work left by earlier words, such as the
// connections of nodes place_all placed).
bool other_pending_work(PLEK_ECO_LUR* lur, const NLX_ATOM_NODE* node)
{
  for (NLX_ATOM_ITERM* sink : lur->engine().get_modified_atoms().candidate_iterms_to_route) {
    // A connection belongs to the node if the node is at either end. One without a source counts
    // as other work unless its sink is on the node.
    const NLX_ATOM_OTERM* source = sink->get_source();
    if (sink->get_my_node() != node && (!source || source->get_my_node() != node)) return true;
  }
  return false;
}

// A search whose trials legalise routes, in every trial, all the work that
// is pending; this does that work once before the search, so that a trial
// routes the moving node's connections only. Every trial that is kept
// carries that work anyway. The node is taken out meanwhile (every trial
// moves it), so its own connections wait for the trials. Returns the
// checkpoint the trials go back to: the state with the work done, or `start`
// (restored) when there was nothing to do or the work does not legalise on
// its own (the trials then carry it, as without this step); in that case
// `failure`, when given, receives the engine's words.
LUR_CHECKPOINT_ID settle_pending_work(PLEK_ECO_LUR* lur, NLX_ATOM_NODE* node, LUR_CHECKPOINT_ID start,
                                      std::string* failure = nullptr)
{
  if (!other_pending_work(lur, node)) return start;
  // If the node cannot be taken out, nothing is settled and the trials carry the pending work.
  if (node->is_placed() && !lur->set_location(node, NLX_LOCATION_UNPLACED)) return start;
  const LUR_RESULT r = lur->engine().implement(LUR_IMPLEMENT_ARGS{});
  if (r.status == LUR_IMPLEMENT_SUCCESS) {
    PLEK_DEBUG("Pending routing done before the placement search: {} connections", r.ir_iterms.size());
    // In this state a node that was placed is now out of its site. A caller that may have to give
    // up needs its own checkpoint from before this call to get the node back.
    return lur->get_checkpoint_id();
  }
  PLEK_DEBUG("Pending routing left to the placement trials: {}", r.message);
  // Callers recognise a refusal by a non-empty `failure`, so an empty engine message is replaced
  // by the status text.
  if (failure) *failure = r.message.empty() ? std::string(lur_implement_status_text(r.status)) : r.message;
  lur->restore_checkpoint(start);
  return start;
}

}  // namespace

// ------------------------------------------------------------ slacks

bool ensure_placement_timing()
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return false;
  KEM_NETLIST* kem = get_timing_netlist(false);
  // The addresses are compared because a timing netlist may exist for a design other than the one
  // now loaded; such a netlist does not count, and a new one is asked for below.
  if (kem && &kem->get_design() == &env->get_nlx_design()) return true;
  if (!env->get_wiv_utility_or_create_if_necessary()) {
    PLEK_DEBUG("No timing for the placement search: {}", env->last_error());
    return false;
  }
  return get_timing_netlist(false) != nullptr;
}

namespace {

// Port slacks for the neighbour weights: without a timing netlist every
// port counts as untimed.
int32_t port_slack(const NLX_ATOM_ITERM* it) { return get_timing_netlist(false) ? iterm_worst_slack(it) : PLEK_NO_SLACK; }
int32_t port_slack(const NLX_ATOM_OTERM* ot) { return get_timing_netlist(false) ? oterm_worst_slack(ot) : PLEK_NO_SLACK; }

}  // namespace

// ------------------------------------------------------------ names

std::string node_short_name(const NLX_ATOM_NODE* node)
{
  if (!node) return "";
  if (const ARX_INSTANCE_NAME* name = node->get_instance_name()) return name->get_short_hpath();
  return node->get_string_hpath();
}

std::string get_location_name(uint32_t gid, const DEV_DIE_INFO* die)
{
  // Tested before the die is looked up, so naming an unplaced node does not need a current device.
  if (gid == DEV_ILLEGAL_GLOBAL_ID) return "Unplaced";
  return die_or_current(die)->location_name(gid);
}

std::string get_node_location_name(const NLX_ATOM_NODE* node, const DEV_DIE_INFO* die)
{
  return get_location_name(node->get_location_index(), die);
}

PLEK_BOX get_device_core_box(const DEV_DIE_INFO* die)
{
  const RGV_PLACE_INFO* place = die_or_current(die)->get_place_info();
  PLEK_ASSERT(place);  // "place_info"
  // The box is inclusive, hence the minus 1: a grid of 100 by 50 gives (0, 0)-(99, 49).
  return PLEK_BOX(0, 0, place->get_width() - 1, place->get_height() - 1);
}

// ------------------------------------------------------------ trial moves

LUR_FIND_LOC_RESULT gid_after_move(NLX_ATOM_NODE* node, PLEK_POINT p, bool legalize)
{
  // Asks the engine for a site at the point, sets the node there and checks it. Once the location
  // is set the node stays, even when the check refuses it, so the caller must restore its
  // checkpoint after a failure.
  const bool dbg = place_debug_switch();
  if (dbg) PLEK_DEBUG("gid_after_move: at ({}, {})", p.first, p.second);
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  LUR_FIND_LOC_RESULT r;
  if (p.first < 0 || p.second < 0) {
    // Outside the device: no location there.
    r.status = LUR_FIND_LOC_ILLEGAL_OPERATION;
    r.implement_status = LUR_IMPLEMENT_ILLEGAL_LOCATION;
  } else {
    // The coordinates are known to be non-negative here, which makes the casts to unsigned exact.
    r = lur->engine().find_location_at_xy(node, {uint32_t(p.first), uint32_t(p.second)}, 0);
  }
  if (dbg) PLEK_DEBUG("\t {}", result_debug_text(r));
  if (!r.success()) return r;
  // The engine offered this site but did not accept the node on it; that is reported as no empty
  // location, with a neutral implement status.
  if (!lur->set_location(node, r.gid)) return {r.gid, LUR_FIND_LOC_NO_EMPTY_LOCATION, LUR_IMPLEMENT_SUCCESS};
  // The placement check comes first: a location the LAB rules refuse is
  // refused without legalising, whose routing covers all the work pending
  // from earlier edits and so grows with the edit history.
  uint8_t status = lur->engine().check_placement_legality(r.gid, LUR_PLACEMENT_LEGALITY_MODE_DEFAULT, false);
  if (legalize && status == LUR_IMPLEMENT_SUCCESS) status = lur->legalize();
  // A refusal by either check becomes the illegal-operation status, and the implement status
  // carries the actual cause. The tally and the message texts depend on that split.
  return {r.gid, status == LUR_IMPLEMENT_SUCCESS ? LUR_FIND_LOC_SUCCESS : LUR_FIND_LOC_ILLEGAL_OPERATION, status};
}

LUR_FIND_LOC_RESULT place_at_gid(NLX_ATOM_NODE* node, bool volu_location, uint32_t gid, const DEV_LOCATION& loc,
                                 bool legalize)
{
  // An illegal id is answered with success although nothing was moved, so a caller has to look at
  // the id as well as the status.
  if (gid == DEV_ILLEGAL_GLOBAL_ID) return {DEV_ILLEGAL_GLOBAL_ID, LUR_FIND_LOC_SUCCESS, LUR_IMPLEMENT_SUCCESS};
  const LUR_FIND_LOC_RESULT refused{gid, LUR_FIND_LOC_NON_LAB_LOCATION, LUR_IMPLEMENT_SUCCESS};
  if (volu_location) {
    const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
    PLEK_ASSERT(device);
    const DEV_DIE_INFO* die = device->get_die_info();
    PLEK_ASSERT(die);
    if (!VOLU::UTIL(device).is_volu(gid, die->get_route_info(), die->get_place_info())) return refused;
  } else {
    TREN_ENV* env = TREN_ENV::get_env();
    PLEK_ASSERT(env && env->get_device());
    const int site = nlx_node_site_class(node);
    // Only flip-flops are matched by their mode; other nodes ask with mode 0.
    const int phys = node->is_ff() ? node->get_mode() : 0;
    if (site < 0 || !env->get_device()->can_atom_type_and_mode_be_placed_at_location(site, phys, loc.x, loc.y, loc.n))
      return refused;
  }
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  // Site kind and constraint are tested before the node is moved, so a refusal up to this point
  // leaves the design untouched. After set_location the node stays at gid whatever the legality
  // check says, and undoing it is up to the caller.
  if (!volu_location && !lur->engine().location_allowed(node, loc.x, loc.y))
    return {gid, LUR_FIND_LOC_CONSTRAINT_CONFLICT, LUR_IMPLEMENT_SUCCESS};
  if (!lur->set_location(node, gid)) return {gid, LUR_FIND_LOC_NO_EMPTY_LOCATION, LUR_IMPLEMENT_SUCCESS};
  const uint8_t status =
      legalize ? lur->legalize()
               : lur->engine().check_placement_legality(gid, LUR_PLACEMENT_LEGALITY_MODE_DEFAULT, false);
  return {gid, status == LUR_IMPLEMENT_SUCCESS ? LUR_FIND_LOC_SUCCESS : LUR_FIND_LOC_ILLEGAL_OPERATION, status};
}

// ------------------------------------------------------------ territory

std::vector<PLEK_BOX> get_routed_clock_region(const NLX_ATOM_OTERM* clock_source)
{
  PLEK_ASSERT(clock_source && !clock_source->get_my_node()->is_hierarchical());
  // The clock regions its routed clock tree reaches, as the edit engine's
  // clock-resource manager sees them; without an edit context a manager on
  // the loaded design answers the same (it reads the routing when asked).
  if (PLEK_ECO_LUR::exists())
    if (const GOTE_VOLU_MANAGER* manager = PLEK_ECO_LUR::get_instance()->engine().get_volu_legality().get_volu_manager())
      return manager->get_routed_clock_region(clock_source);
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return {};
  return GOTE_VOLU_MANAGER(env->get_nlx_design()).get_routed_clock_region(clock_source);
}

// Intersects the regions of the node's global signals. An empty list means no restriction, while a
// list holding one invalid box means that the regions have no common part. Clocks with regions (0,
// 0)-(9, 9) and (5, 5)-(19, 19) leave (5, 5)-(9, 9).
std::vector<PLEK_BOX> get_node_clock_region_boxes(const NLX_ATOM_NODE* node)
{
  std::vector<PLEK_BOX> running;
  for (NLX_ATOM_ITERM* it : node->iterms()) {
    if (!it->is_global()) continue;
    NLX_ATOM_OTERM* source = it->get_source(NLX_TRAVERSE_FLATTEN);
    if (!source || source->get_my_node()->is_hierarchical()) continue;
    const std::vector<PLEK_BOX> boxes = get_routed_clock_region(source);
    if (boxes.empty()) continue;  // no region known for this clock
    running = intersect_box_lists(running, boxes);
    // Has to return at once: intersect_box_lists treats an empty list as no restriction, so the
    // next clock would otherwise bring its full region back in.
    if (running.empty()) return {PLEK_BOX()};
  }
  return running;
}

// Answers true when nothing speaks against the node: it is unplaced, its location is unknown to
// the die, or there is no edit context to ask.
bool inside_location_constraint(const NLX_ATOM_NODE* node)
{
  DEV_LOCATION loc;
  if (!node->is_placed() || !current_die()->get_location(node->get_location_index(), &loc)) return true;
  return !PLEK_ECO_LUR::exists() || PLEK_ECO_LUR::get_instance()->engine().location_allowed(node, loc.x, loc.y);
}

std::vector<PLEK_BOX> get_constraint_region_boxes(const NLX_LOCATION_CONSTRAINT& constraint)
{
  std::vector<PLEK_BOX> boxes;
  const TREN_ENV* env = TREN_ENV::get_env();
  if (!env || constraint.region < 0) return boxes;
  if (const NLX_PLACE_REGION* region = env->get_nlx_design().location_constraints().region(constraint.region))
    for (const NLX_TILE_BOX& b : region->boxes) boxes.emplace_back(b.xmin, b.ymin, b.xmax, b.ymax);
  return boxes;
}

std::vector<PLEK_BOX> get_node_territory(const NLX_ATOM_NODE* node)
{
  // The node's locked box (set by a location assignment) and its place
  // region, from the fitter design's location constraints.
  PLEK_BOX locked;
  std::vector<PLEK_BOX> regions;
  if (TREN_ENV* env = TREN_ENV::get_env())
    if (const NLX_LOCATION_CONSTRAINT* c = env->get_design()->get_atom_location_constraint(node->get_id())) {
      if (c->has_locked()) locked = PLEK_BOX(c->locked.xmin, c->locked.ymin, c->locked.xmax, c->locked.ymax);
      regions = get_constraint_region_boxes(*c);
    }
  const std::vector<PLEK_BOX> clocks = get_node_clock_region_boxes(node);
  // With neither region nor clock limits the locked box stands alone. If that is unset too, the
  // single invalid box tells place_one_node to use the whole core.
  if (regions.empty() && clocks.empty()) return {locked};
  std::vector<PLEK_BOX> l;
  // An unset lock stays out of the list, since an empty list leaves the intersection as it is.
  // Region (0, 0)-(20, 20), clock (10, 0)-(30, 20) and lock (15, 5)-(15, 5) come down to the
  // locked point.
  if (locked.is_valid()) l.push_back(locked);
  std::vector<PLEK_BOX> territory = intersect_box_lists(intersect_box_lists(regions, clocks), l);
  // Boxes that have no common part: no restriction can be honoured; the
  // search then works on the whole device.
  if (territory.empty()) territory.push_back(PLEK_BOX());
  return territory;
}

namespace {

std::optional<PLEK_POINT> node_xy(const NLX_ATOM_NODE* node, const DEV_DIE_INFO* die)
{
  // A null die gives no point here rather than falling back to the current die, so with one the
  // neighbour lists below stay empty.
  if (!node->is_placed() || !die) return std::nullopt;
  DEV_LOCATION loc;
  if (!die->get_location(node->get_location_index(), &loc)) return std::nullopt;
  return PLEK_POINT{loc.x, loc.y};
}

const NLX_RE_ROUTING* design_routing()
{
  TREN_ENV* env = TREN_ENV::get_env();
  return env ? env->get_routing() : nullptr;
}

}  // namespace

std::vector<WEIGHTED_POINT> get_weighted_fanin(const NLX_ATOM_NODE* node, const DEV_DIE_INFO* die, bool critical_only)
{
  std::vector<WEIGHTED_POINT> out;
  const NLX_RE_ROUTING* routing = design_routing();
  if (!routing) return out;
  for (NLX_ATOM_ITERM* it : node->iterms()) {
    // The source is taken from the routing, which can differ from the netlist's source when the
    // signal passes through another node on its way.
    NLX_ATOM_OTERM* src = LUR_UTIL::get_route_source(it, *routing);
    if (!src || it->is_global()) continue;
    if (critical_only && port_slack(it) == PLEK_NO_SLACK) continue;
    const auto xy = node_xy(src->get_my_node(), die);
    if (!xy) continue;
    // A routed source that is not the logical one pulls half as hard. A direct neighbour at x = 10
    // and an indirect one at x = 40 give a centroid of (10 + 0.5 * 40) / 1.5 = 20.
    const float w = src == it->get_source(NLX_TRAVERSE_FLATTEN) ? 1.0f : 0.5f;
    out.push_back({xy->first, xy->second, w});
  }
  return out;
}

// Collects the sinks the routing reaches and the logical sinks, each once even if several outputs
// lead to it. The vectors keep the order of discovery and the sets only filter duplicates, so the
// result does not depend on hash order.
std::vector<WEIGHTED_POINT> get_weighted_fanout(const NLX_ATOM_NODE* node, const DEV_DIE_INFO* die,
                                                bool critical_only)
{
  std::vector<WEIGHTED_POINT> out;
  const NLX_RE_ROUTING* routing = design_routing();
  if (!routing) return out;
  std::vector<const NLX_ATOM_ITERM*> direct;
  std::unordered_set<const NLX_ATOM_ITERM*> direct_seen;
  std::vector<NLX_ATOM_ITERM*> routed;
  std::unordered_set<const NLX_ATOM_ITERM*> routed_seen;
  for (NLX_ATOM_OTERM* ot : node->oterms()) {
    if (critical_only && port_slack(ot) == PLEK_NO_SLACK) continue;
    for (const NLX_ATOM_ITERM* sink : ot->cfanout(NLX_TRAVERSE_FLATTEN))
      if (direct_seen.insert(sink).second) direct.push_back(sink);
    for (NLX_ATOM_ITERM* sink : LUR_UTIL::get_route_dests(ot, *routing))
      if (routed_seen.insert(sink).second) routed.push_back(sink);
  }
  for (NLX_ATOM_ITERM* sink : routed) {
    const auto xy = node_xy(sink->get_my_node(), die);
    if (!xy) continue;
    // A routed sink that is also a logical sink of the node weighs 1, one reached only through the
    // routing 0.5.
    out.push_back({xy->first, xy->second, direct_seen.count(sink) ? 1.0f : 0.5f});
  }
  // Direct sinks the routing does not reach yet (the connections of a new
  // node) are neighbours all the same.
  for (const NLX_ATOM_ITERM* sink : direct) {
    if (routed_seen.count(sink)) continue;
    const auto xy = node_xy(sink->get_my_node(), die);
    if (xy) out.push_back({xy->first, xy->second, 1.0f});
  }
  return out;
}

// Gives one start point per valid territory box: the centre clamped into that box. A centre of
// (50, 10) and a box (0, 0)-(39, 39) start at (39, 10). A given hint replaces the centroid but is
// clamped the same way.
std::vector<PLEK_POINT> centroid_start_points(const NLX_ATOM_NODE* node, PLEK_POINT hint,
                                              const std::vector<PLEK_BOX>& territory, const DEV_DIE_INFO* die)
{
  PLEK_POINT centre = hint;
  if (hint == PLEK_NO_POINT) {
    std::vector<WEIGHTED_POINT> fin = get_weighted_fanin(node, die, true);
    std::vector<WEIGHTED_POINT> fout = get_weighted_fanout(node, die, true);
    // Neighbours on timed ports decide alone; only when there are none do all placed neighbours
    // count.
    if (fin.empty() && fout.empty()) {
      fin = get_weighted_fanin(node, die, false);
      fout = get_weighted_fanout(node, die, false);
    }
    centre = weighted_centroid(fin, fout);
    if (centre == PLEK_NO_POINT) {
      // No placed neighbour: start where the node is, else in the middle of
      // the first territory box.
      if (const auto xy = node_xy(node, die))
        centre = *xy;
      else if (!territory.empty() && territory.front().is_valid())
        centre = {(territory.front().lx() + territory.front().hx()) / 2,
                  (territory.front().ly() + territory.front().hy()) / 2};
      else
        return {};
    }
    PLEK_DEBUG("centroid ({}, {})", centre.first, centre.second);
  }
  std::vector<PLEK_POINT> out;
  for (const PLEK_BOX& b : territory)
    if (b.is_valid()) out.push_back(clamp_to_box(centre, b));
  return out;
}

// ------------------------------------------------------------ coordinate search

namespace {

void report_prob_search(int timed, int illegal, const std::vector<PLEK_POINT>& starts,
                        const std::vector<PLACE_CANDIDATE>& tried, const PLACE_CANDIDATE& best, int mode)
{
  if (mode != 1 && mode != 2) return;
  // build_search_report requires at least one tried point.
  if (tried.empty()) return;  // nothing was tried: nothing to show
  for (const std::string& line : build_search_report(timed, illegal, starts, tried, best)) {
    if (mode == 1)
      PLEK_DEBUG("{}", line);
    else
      fmt::print("{}\n", line);
  }
}

}  // namespace

namespace {
std::optional<std::string> neighbour_lab_problem(NLX_ATOM_NODE* node);
}  // namespace

// Draws points from a weighted pool, tries each on the live design and adds its neighbours, so the
// search grows outwards from the starts and faster where trials went well. On return the guard has
// put the design at the best trial's checkpoint, or at the trial's own checkpoint if none was
// better than the start value. In that case the returned point is (-1, -1).
PLACE_CANDIDATE prob_search_coords(const std::vector<PLEK_POINT>& starts, const std::vector<PLEK_BOX>& territory,
                                   PLACE_TRIAL trial, int trials, int report_mode, bool all_slacks)
{
  // The design returns to the trial's checkpoint whatever way the search ends.
  RESTORE_GUARD rollback(trial.checkpoint);
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();

  // The slacks begin at the lowest value, so the first trial with real timing becomes the best.
  // The liveliness of 100 is what later improvements build on.
  PLACE_CANDIDATE best;
  best.liveliness = 100;
  // Marks points when they enter the pool, not when they are drawn, so a neighbour reached from
  // two sides is added once.
  boost::unordered_flat_map<PLEK_POINT, bool> visited;
  CANDIDATE_POOL pool;
  for (const PLEK_POINT& p : starts) {
    visited.emplace(p, true);
    PLACE_CANDIDATE c;
    c.x = p.first;
    c.y = p.second;
    c.liveliness = 100;
    pool.insert(c);
  }
  // The fixed seed makes the search repeatable: the same design and arguments draw the same
  // points.
  std::mt19937 engine(0);
  int timed = 0, illegal = 0;
  std::vector<PLACE_CANDIDATE> tried;
  static constexpr PLEK_POINT k_offsets[] = {{0, -1}, {-1, 0}, {0, 1}, {1, 0}};

  if (trials >= 1) {
    while (pool.has_weight()) {
      PLACE_CANDIDATE c = pool.draw(engine);
      const LUR_FIND_LOC_RESULT r = gid_after_move(trial.node, {c.x, c.y}, true);
      bool worse = false;
      if (!r.success()) {
        // Must come before the restore and before the next trial, because the tally reads the
        // engine's latest refusal.
        if (trial.tally) tally_location(*trial.tally, r, PLEK_BOX(c.x, c.y, c.x, c.y));
        lur->restore_checkpoint(rollback.id());
        // The product is cut to an integer. A factor of 0.5 would turn 100 into 50, and since a
        // point weighs its liveliness + 1, its neighbours would enter the draw with 51 instead of
        // 101.
        c.liveliness = int(float(c.liveliness) * trial.illegal_factor);
        c.wns = c.node = PLEK_NO_TRIAL_SLACK;
        worse = true;
      } else {
        if (!trial.node->is_placed()) {
          c.wns = c.node = PLEK_NO_TRIAL_SLACK;
        } else {
          c.wns = design_wns();
          c.node = node_worst_slack(trial.node, all_slacks);
        }
        if (trial.debug) PLEK_DEBUG("eval(({}, {})): wns {}, node {}", c.x, c.y, c.wns, c.node);
        if (candidate_better(c, best)) {
          // The best state so far becomes the place to return to. A legal trial that is no better
          // is not taken back at once; the next trial moves the node on from it, and a later
          // restore removes it.
          rollback.set(lur->get_checkpoint_id());
          // Each improvement passes the previous best by one: from the initial 100 the first gives
          // 101, the next 102. The neighbours of the newest best are thus the likeliest draws.
          c.liveliness = best.liveliness + 1;
        } else if (candidate_equal(c, best)) {
          c.liveliness = best.liveliness;
        } else {
          c.liveliness = int(float(c.liveliness) * trial.worse_factor);
          worse = true;
        }
      }
      tried.push_back(c);
      if (c.node == PLEK_NO_TRIAL_SLACK)
        ++illegal;
      else
        ++timed;
      // A trial at least as good as the best and with positive node slack ends the search at once,
      // even if the design's worst slack is still negative.
      if (!worse && !candidate_better(best, c) && c.node > 0) {
        report_prob_search(timed, illegal, starts, tried, c, report_mode);
        return c;
      }
      if (candidate_better(c, best)) best = c;
      // Refused points hand on neighbours too, with their reduced liveliness, so the search can
      // cross a patch of illegal sites.
      for (const PLEK_POINT& off : k_offsets) {
        const PLEK_POINT n{c.x + off.first, c.y + off.second};
        if (!in_any_box(n, territory) || visited.count(n)) continue;
        visited.emplace(n, true);
        PLACE_CANDIDATE nc;
        nc.x = n.first;
        nc.y = n.second;
        nc.liveliness = c.liveliness;
        pool.insert(nc);
      }
      // Fifty trials without timing cost as much as one with timing, the division rounding down.
      // With trials = 10 the search stops after 10 timed trials, or after 4 timed and 300 untimed
      // ones.
      if (illegal / 50 + timed >= trials) break;
    }
  }
  report_prob_search(timed, illegal, starts, tried, best, report_mode);
  return best;
}

// Runs the coordinate search and keeps its best place only if it beats the starting slacks. True
// therefore means that the node has a place the caller can live with, new or old; false means that
// no trial gave a usable one, with the messages already posted. Except after an improvement, the
// design goes back to the state on entry.
bool place_one_node(NLX_ATOM_NODE* node, int32_t start_node_slack, int32_t start_wns, PLEK_POINT hint, int trials,
                    const DEV_DIE_INFO* die, bool all_slacks)
{
  const bool dbg = place_debug_switch();
  ensure_placement_timing();
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  const LUR_CHECKPOINT_ID h = lur->get_checkpoint_id();
  RESTORE_GUARD guard(h);  // an exception leaving the search returns to h
  const std::string start_name = get_node_location_name(node, die);

  std::vector<PLEK_BOX> territory = get_node_territory(node);
  PLEK_ASSERT(!territory.empty());
  if (!territory.front().is_valid()) territory = {get_device_core_box(die)};

  // A refusal that holds wherever the node goes ends the word before any
  // trial, with the engine's reason.
  if (const std::optional<std::string> problem = neighbour_lab_problem(node)) {
    lur->restore_checkpoint(h);
    guard.release();
    post_eco_error("ECO: A legal location for %s is not found.", node_short_name(node));
    post_eco_message(msg_PLEK_ECO_FAILED_PLACEMENT(node_short_name(node), *problem));
    return false;
  }
  // Work pending from earlier edits that does not legalise without the node
  // fails every trial, which would carry it (and route all of it) again and
  // again: the word ends at once and says why.
  std::string pending_failure;
  const LUR_CHECKPOINT_ID settled = settle_pending_work(lur, node, h, &pending_failure);
  // Unlike place_in_box, which goes on with its trials, this search treats pending work that does
  // not legalise as final.
  if (!pending_failure.empty()) {
    lur->restore_checkpoint(h);
    guard.release();
    post_eco_error("ECO: A legal location for %s is not found.", node_short_name(node));
    post_eco_message(msg_PLEK_ECO_FAILED_PLACEMENT(
        node_short_name(node),
        safe_format("the work pending from earlier edits, which does not legalize wherever the node goes ({})",
                    pending_failure)));
    return false;
  }
  const std::vector<PLEK_POINT> starts = centroid_start_points(node, hint, territory, die);
  PLACE_FAILURE_TALLY tally;
  tally.node = node;
  PLACE_TRIAL trial;
  trial.node = node;
  // Refused trials go back to the settled state, so the pending routing is not done again. The
  // outer checkpoint h stays the one for giving up.
  trial.checkpoint = settled;
  trial.debug = dbg;
  trial.tally = &tally;
  const PLACE_CANDIDATE best = prob_search_coords(starts, territory, trial, trials, dbg ? 1 : 0, all_slacks);

  if (best.x == -1 && best.y == -1) {
    // The search left the design at the settled state, where the node may be out of its site and
    // other routing done. Going back to h undoes both.
    lur->restore_checkpoint(h);
    guard.release();
    post_eco_error("ECO: A legal location for %s is not found.", node_short_name(node));
    // What was tried: the refused locations by cause.
    long refused = 0;
    for (const auto& [key, count] : tally.counts) refused += count;
    PLEK_BOX hull;
    // The message names one region, so several territory boxes are shown as the box around them
    // all.
    for (const PLEK_BOX& b : territory) hull = hull.unite(b);
    post_eco_message(failed_placement_message(
        tally, node_short_name(node), safe_format("after {} refused location{} {}", refused, refused == 1 ? "" : "s",
                                                  region_text(hull, true))));
    return false;
  }
  // WNS decides and node slack breaks ties. From a start of -200 and -50, a result of -200 and -30
  // is better, while -210 and 40 is not.
  const bool better = best.wns > start_wns || (best.wns == start_wns && best.node > start_node_slack);
  if (better) {
    // Nothing is restored here: the guard inside the search already left the design at the best
    // trial.
    guard.release();
    PLEK_DEBUG("Successfully placed node at {} (wns {} ps, node {} ps) from {} (wns {} ps, node {} ps): {} {}",
               get_node_location_name(node, die), best.wns, best.node, start_name, start_wns, start_node_slack,
               node->get_id(), node_short_name(node));
    return true;
  }
  lur->restore_checkpoint(h);
  guard.release();
  PLEK_DEBUG("The node remains at {} (wns {} ps, node {} ps) because no location better than the original is found: {}",
             get_node_location_name(node, die), start_wns, start_node_slack, node_short_name(node));
  return true;
}

bool place_node_with_timing(NLX_ATOM_NODE* node, uint8_t sta_mode, int trials, PLEK_POINT hint,
                            const DEV_DIE_INFO* die, bool all_slacks)
{
  ensure_placement_timing();
  // A node placed outside its location constraint (set after it was placed)
  // counts as unplaced: any legal location inside is better.
  const bool outside = node->is_placed() && !inside_location_constraint(node);
  // The starting slack is read before the engine is switched to incremental timing.
  const int32_t start_node = node->is_placed() && !outside ? node_worst_slack(node, true) : PLEK_NO_TRIAL_SLACK;
  STA_MODE_GUARD mode(sta_mode);
  PLEK_ECO_LUR::get_instance()->engine().set_implement_sta_option(LUR_STA_INCR_ONLY);
  // With the lowest value on both sides of the comparison, a node outside its constraint cannot
  // win by staying where it is once a timed trial succeeds.
  const int32_t start_wns = outside ? PLEK_NO_TRIAL_SLACK : design_wns();
  return place_one_node(node, start_node, start_wns, hint, trials, die, all_slacks);
}

// ------------------------------------------------------------ failure counts

CLOCK_REGION_VERDICT get_clock_region_verdict(const NLX_ATOM_NODE* node, const PLEK_BOX& box)
{
  // Sorts a refused box by how it lies to the clock regions; the kind is also the index into
  // k_clock_reasons. For regions (0, 0)-(9, 9) and (20, 0)-(29, 9), a point (40, 5) is outside the
  // hull and gives 1, (15, 5) lies in the gap and gives 2, and (5, 5) is inside a region and gives
  // 3. Kind 0 stands for regions that do not overlap.
  CLOCK_REGION_VERDICT v;
  if (!node->is_ff()) return v;
  const std::vector<PLEK_BOX> regions = get_node_clock_region_boxes(node);
  if (regions.empty()) return v;
  if (!regions.front().is_valid()) {
    v.kind = 0;
    return v;
  }
  PLEK_BOX hull;
  for (const PLEK_BOX& r : regions) hull = hull.unite(r);
  if (!box.intersects(hull)) {
    v.kind = 1;
    v.boxes = {hull};
    return v;
  }
  for (const PLEK_BOX& r : regions)
    if (box.intersects(r)) {
      v.kind = 3;
      return v;
    }
  v.kind = 2;
  v.boxes = regions;
  return v;
}

// Counts a refusal under its pair of find and implement status; successes are ignored. Call it
// straight after the refused trial, since it takes the reason from the engine's last refusal.
void tally_location(PLACE_FAILURE_TALLY& tally, const LUR_FIND_LOC_RESULT& r, const PLEK_BOX& box)
{
  if (r.success()) return;
  const std::pair<int, int> key{int(r.status), int(r.implement_status)};
  ++tally.counts[key];
  const bool lab_rules = r.status == LUR_FIND_LOC_ALP_LEGALITY ||
                         (r.status == LUR_FIND_LOC_ILLEGAL_OPERATION && (r.implement_status == LUR_IMPLEMENT_ALP_LEGALITY ||
                                                                         r.implement_status == LUR_IMPLEMENT_LAB_LEGALITY));
  // Only the first reason for a status pair is kept, so the message shows one example and not the
  // latest.
  if (lab_rules && !tally.reasons.contains(key) && PLEK_ECO_LUR::exists())
    if (const std::string& why = lur_last_site_refusal(PLEK_ECO_LUR::get_instance()->engine()); !why.empty())
      tally.reasons.emplace(key, why);
  if (r.status == LUR_FIND_LOC_CLOCK_LEGALITY) {
    CLOCK_REGION_VERDICT v = tally.node ? get_clock_region_verdict(tally.node, box) : CLOCK_REGION_VERDICT{};
    // try_emplace stores the boxes with the first verdict of a kind and leaves them alone
    // afterwards; only the count grows.
    auto [it, fresh] = tally.clock_counts.try_emplace(v.kind, std::move(v.boxes), 0);
    ++it->second.second;
  }
}

void tally_find_status(PLACE_FAILURE_TALLY& tally, const LUR_FIND_LOC_RESULT& r)
{
  ++tally.counts[{int(r.status), int(r.implement_status)}];
}

namespace {

const char* const k_clock_reasons[] = {
    "the node being driven by global signals with non-overlapping regions",
    "the node being driven by one or more global signals that are only available within the region ",
    "the node being driven by one or more global signals that are only available within the regions: ",
    "row legality failure",
    "clock legality failure",
};

std::string clock_reason_text(int kind, const std::vector<PLEK_BOX>& boxes)
{
  // A kind outside 0 to 4 gives an empty reason, which keeps the table access in range.
  std::string text = kind >= 0 && kind <= 4 ? k_clock_reasons[kind] : "";
  for (size_t i = 0; i < boxes.size(); ++i) {
    const PLEK_BOX& b = boxes[i];
    // The last box is written without a comma and always in the two-corner form, even for a single
    // point.
    if (i + 1 < boxes.size())
      text += region_text(b, false) + ", ";
    else
      text += safe_format("({}, {}) -> ({}, {})", b.lx(), b.ly(), b.hx(), b.hy());
  }
  return text;
}

// Shares reach this as whole percents rounded down, so 1 refusal in 300 arrives as 0 and is shown
// as "<1".
std::string share_text(long percent) { return percent < 1 ? std::string("<1") : std::to_string(percent); }

}  // namespace

std::string clock_region_verdict_text(const CLOCK_REGION_VERDICT& verdict)
{
  return clock_reason_text(verdict.kind, verdict.boxes);
}

// Builds one line per status pair with its share of all refusals, and below the clock line the
// shares of the clock causes. As shares are rounded down they may not add up to 100: three causes
// counted once each show 33. An empty tally gives null.
MSG_POST* failed_placement_message(const PLACE_FAILURE_TALLY& tally, const std::string& node,
                                   const std::string& location)
{
  if (tally.counts.empty()) return nullptr;
  MSG_POST* top = msg_PLEK_ECO_FAILED_PLACEMENT_TOP(node, location);
  long total = 0;
  for (const auto& [key, count] : tally.counts) total += count;
  for (const auto& [key, count] : tally.counts) {
    const LUR_FIND_LOC_RESULT r{0, LUR_FIND_LOC_STATUS(key.first), uint8_t(key.second)};
    // A refused move never carries an inconsistent pair; show what it has.
    // With the engine's words the cause names the LAB and its rule.
    const auto why = tally.reasons.find(key);
    const std::string reason = why == tally.reasons.end() ? std::string() : why->second;
    const std::string cause =
        r.status == LUR_FIND_LOC_ILLEGAL_OPERATION
            ? lur_implement_failure_text(key.second, reason)
            : std::string(lur_find_loc_status_text(key.first)) + (reason.empty() ? "" : " (" + reason + ")");
    MSG_POST* sub = msg_PLEK_ECO_FAILED_PLACEMENT_SUB(share_text(long(count) * 100 / total), cause);
    if (key.first == LUR_FIND_LOC_CLOCK_LEGALITY && !tally.clock_counts.empty()) {
      // The clock causes are measured against the clock refusals alone, so they break down their
      // parent line and not the whole.
      long clock_total = 0;
      for (const auto& [kind, entry] : tally.clock_counts) clock_total += entry.second;
      for (const auto& [kind, entry] : tally.clock_counts)
        sub->add_msg(msg_PLEK_ECO_CLOCK_FAILURE_SUB(share_text(long(entry.second) * 100 / clock_total),
                                                    clock_reason_text(kind, entry.first)));
    }
    top->add_msg(sub);
  }
  return top;
}

// ------------------------------------------------------------ search in a box

namespace {

struct PLACE_IN_BOX_CONTEXT {
  NLX_ATOM_NODE* node = nullptr;
  bool timing_driven = false;
  PLACE_FAILURE_TALLY* tally = nullptr;
  bool check_routing = false;
  uint8_t sta_mode = 3;
};

bool any_negative(const NODE_SLACKS& s) { return s.input_setup < 0 || s.input_hold < 0 || s.output_setup < 0 || s.output_hold < 0; }
int32_t smallest(const NODE_SLACKS& s) { return std::min({s.input_setup, s.input_hold, s.output_setup, s.output_hold}); }

// Tries one point and returns the better of it and `best`. On return the design matches the
// returned result: either the new move is kept, or the checkpoint with the earlier best is
// restored.
std::optional<PLACE_RESULT> try_place_better(const PLACE_IN_BOX_CONTEXT& ctx, PLEK_POINT p,
                                             std::optional<PLACE_RESULT> best)
{
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  const LUR_CHECKPOINT_ID before = lur->get_checkpoint_id();
  STA_MODE_GUARD mode(ctx.sta_mode);
  if (ctx.timing_driven) lur->engine().set_implement_sta_option(LUR_STA_INCR_ONLY);
  const LUR_FIND_LOC_RESULT r = gid_after_move(ctx.node, p, ctx.check_routing);
  if (!r.success()) {
    if (place_debug_switch()) PLEK_DEBUG("gid_after_move Failure: {}", result_debug_text(r));
    tally_location(*ctx.tally, r, PLEK_BOX(p.first, p.second, p.first, p.second));
    lur->restore_checkpoint(before);
    return best;
  }
  PLACE_RESULT now{xy_to_string(p), ctx.timing_driven ? get_node_slacks(ctx.node) : NODE_SLACKS{}};
  if (best) {
    bool better;
    // While either side has a negative slack, the smallest of all four decides: slacks 5, -3, 10,
    // 8 beat -10, 20, 20, 20. Once both are free of violations, hold no longer matters and the
    // smaller setup slack decides. A tie keeps the earlier place.
    if (any_negative(now.slacks) || any_negative(best->slacks))
      better = smallest(now.slacks) > smallest(best->slacks);
    else
      better = std::min(now.slacks.input_setup, now.slacks.output_setup) >
               std::min(best->slacks.input_setup, best->slacks.output_setup);
    if (!better) {
      lur->restore_checkpoint(before);
      return best;
    }
  }
  PLEK_DEBUG("Successfully placed node {} {} at gid {}", ctx.node->get_id(), node_short_name(ctx.node), r.gid);
  return now;
}

// Whether the node, put into the LAB at tile `xy`, leaves that LAB legal at
// one of its free sites (tried one by one and taken back).
bool legal_inside_lab(PLEK_ECO_LUR* lur, NLX_ATOM_NODE* node, std::pair<uint32_t, uint32_t> xy)
{
  LUR& engine = lur->engine();
  const LUR_CHECKPOINT_ID before = lur->get_checkpoint_id();
  for (const LUR_FOUND_GID& site : engine.find_all_locations_at_xy(node, xy).sites) {
    if (!site.usable() || !lur->set_location(node, site.gid)) continue;
    const uint8_t status = engine.check_placement_legality(site.gid, LUR_PLACEMENT_LEGALITY_MODE_DEFAULT, false);
    // Each site is taken back before its status is looked at, so the answer leaves no trace in the
    // design.
    lur->restore_checkpoint(before);
    if (status == LUR_IMPLEMENT_SUCCESS) return true;
  }
  return false;
}

// An unplaced node whose connections leave the LAB of a placed neighbour
// illegal wherever the node goes cannot be placed at all: the signals an ALE
// needs do not depend on where their drivers sit (status 2), and the inputs
// entering a LAB (status 3) drop only when the node joins that LAB, which is
// tried. The refusal with the engine's reason, or nothing.
std::optional<std::string> neighbour_lab_problem(NLX_ATOM_NODE* node)
{
  if (node->is_placed()) return std::nullopt;
  std::vector<uint32_t> where;
  for (NLX_ATOM_ITERM* it : node->iterms())
    if (NLX_ATOM_OTERM* src = it->get_source(NLX_TRAVERSE_FLATTEN); src && src->get_my_node()->is_placed())
      where.push_back(src->get_my_node()->get_location_index());
  for (NLX_ATOM_OTERM* ot : node->oterms())
    for (const NLX_ATOM_ITERM* sink : ot->cfanout(NLX_TRAVERSE_FLATTEN))
      if (sink->get_my_node()->is_placed()) where.push_back(sink->get_my_node()->get_location_index());
  // A neighbour joined by several connections appears several times; sorting and removing repeats
  // checks each site once, in a fixed order.
  std::sort(where.begin(), where.end());
  where.erase(std::unique(where.begin(), where.end()), where.end());
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  LUR& engine = lur->engine();
  const PLACE_DB* db = PLACE_DB::get();
  for (uint32_t gid : where) {
    const uint8_t status = engine.check_placement_legality(gid, LUR_PLACEMENT_LEGALITY_MODE_DEFAULT, false);
    // Only these two refusals are taken as a problem here; a neighbour failing for another cause
    // does not stop the search.
    if (status != LUR_IMPLEMENT_ALP_LEGALITY && status != LUR_IMPLEMENT_LAB_LEGALITY) continue;
    // The text is built before legal_inside_lab runs, because the checks in there can replace the
    // engine's last error.
    const std::string reason = safe_format("{} ({})", lur_implement_status_text(status), engine.last_error());
    if (status == LUR_IMPLEMENT_LAB_LEGALITY && db && legal_inside_lab(lur, node, db->get_xy_from_gid(gid))) continue;
    return reason;
  }
  return std::nullopt;
}

}  // namespace

// Tries points of the box until one is good enough and leaves the node there. Without timing the
// first legal point ends the search; with timing it goes on until no slack is negative, and
// settles for the best legal point if that never happens. On failure the design returns to the
// state on entry and the tally is posted.
bool place_in_box(NLX_ATOM_NODE* node, const PLEK_BOX& box, bool check_routing, uint8_t sta_mode, int samples,
                  bool timing_driven, PLEK_POINT centre)
{
  GEN_PROFILER profile(PLEK_TAG, "place_in_box");
  PLEK_DEBUG("place_in_box: ({}, {}, {}, {})", box.lx(), box.ly(), box.hx(), box.hy());
  PLEK_ASSERT(box.is_valid());
  // Slacks are read after each move, and they mean something only when the trial was routed.
  PLEK_ASSERT(!timing_driven || check_routing);
  if (const std::optional<std::string> problem = neighbour_lab_problem(node)) {
    post_eco_error("ECO: A legal location for %s is not found.", node_short_name(node));
    post_eco_message(msg_PLEK_ECO_FAILED_PLACEMENT(node_short_name(node), *problem));
    return false;
  }
  if (timing_driven) ensure_placement_timing();
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  RESTORE_GUARD guard(lur->get_checkpoint_id());  // an exception returns to the state on entry
  // The returned checkpoint is not needed, since each trial takes its own from the current state.
  // The guard keeps the entry state, so a failed search undoes the settled routing as well.
  if (check_routing) settle_pending_work(lur, node, guard.id());
  PLACE_FAILURE_TALLY tally;
  tally.node = node;
  const PLACE_IN_BOX_CONTEXT ctx{node, timing_driven, &tally, check_routing, sta_mode};

  std::optional<PLACE_RESULT> best;
  auto done = [&]() { return best && (!timing_driven || !any_negative(best->slacks)); };
  const uint64_t area = uint64_t(box.extent(0)) * uint64_t(box.extent(1));
  bool finished = false;
  // A box with fewer points than samples is searched in full, nearest points first; a larger one
  // is sampled. With 100 samples, 9 by 9 is walked in rings and 10 by 10 is sampled. A negative
  // count wraps to a huge number and so selects the rings.
  if (area < uint64_t(int64_t(samples))) {
    // Rings around the box's centre, or around the given point out to the
    // farthest corner of the box.
    const bool around = centre != PLEK_NO_POINT && box.contains(centre.first, centre.second);
    // The radius must reach the farthest side: for the box (0, 0)-(9, 9) and centre (2, 3) it is
    // max(2, 7, 3, 6) = 7. About the box's own centre half the longer side is enough, rounded up,
    // so 9 by 5 gives 5.
    const int r = around ? std::max({centre.first - box.lx(), box.hx() - centre.first, centre.second - box.ly(),
                                     box.hy() - centre.second})
                         : int(std::ceil(double(std::max(box.extent(0), box.extent(1))) * 0.5));
    for (int d = 0; d <= r && !finished; ++d)
      for (const PLEK_POINT& p : around ? ring_around_point(box, centre, d) : ring_around_box_center(box, d)) {
        best = try_place_better(ctx, p, best);
        if (done()) {
          finished = true;
          break;
        }
      }
  } else {
    // The fixed seed repeats the same points on each run. Drawing y before x is part of that
    // sequence, so swapping the two changes which points are tried. Points may repeat, so
    // `samples` counts trials and not distinct places.
    std::mt19937 engine(0);
    for (int i = 0; i < samples; ++i) {
      std::uniform_int_distribution<int> ys(box.ly(), box.hy());
      const int y = ys(engine);
      std::uniform_int_distribution<int> xs(box.lx(), box.hx());
      const int x = xs(engine);
      best = try_place_better(ctx, {x, y}, best);
      if (done()) break;
    }
  }
  // The best place is accepted even if some slack is still negative; try_place_better has left the
  // design on it, so only the guard has to be released.
  if (best) {
    guard.release();
    post_eco_message(msg_PLEK_PLACED_NODE(node_short_name(node), get_node_location_name(node, nullptr)));
    return true;
  }
  lur->restore_checkpoint(guard.id());
  guard.release();
  post_eco_error("ECO: A legal location for %s is not found.", node_short_name(node));
  post_eco_message(failed_placement_message(tally, node_short_name(node), region_text(box, true)));
  return false;
}
