// The netlist and placement checks of the eco command and of the commit.
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "gen/gen.h"
#include "gen/gen_threads.h"
#include "legality/legality_checks.h"
#include "lur/lur.h"
#include "lur/lur_change_scope.h"
#include "lur/lur_skerry_nets.h"
#include "lur/lur_util.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_design_records.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_driver_marks.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_kept_image.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "place/lab_rules.h"
#include "place/place_check.h"
#include "place_db/place_db.h"
#include "plek_eco_commit.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_snapshot_files.h"
#include "ztl/ztl_hash_lite.h"

namespace {

constexpr int k_snapshot_placed = 8;
constexpr int k_snapshot_routed = 9;
// Most connectivity problems posted one by one; the rest are counted.
constexpr size_t k_max_listed_routing_problems = 20;

int root_snapshot() { return int(ZHD_DATABASE_UTILS::get_current_snapshot().value()); }

std::string short_name(const NLX_ATOM_NODE* node)
{
  if (const ARX_INSTANCE_NAME* name = node->get_instance_name()) return name->get_short_hpath();
  return safe_format("atom{}", node->get_id());
}

// Netlist legality: every reference of the design is sound (names, types,
// slots, connections, routing records naming live ports).
bool netlist_legality_ok(TREN_ENV* env)
{
  const std::string problem = nlx_check_saveable(env->get_nlx_design());
  if (problem.empty()) return true;
  post_eco_error("ECO: Netlist check failed: %s", problem);
  return false;
}

// Whether an input of the node lost its driver: the driver was deleted and
// nothing connected the input since (optional inputs never connected, and
// inputs disconnected on purpose, are not).
bool has_input_without_driver(const NLX_ATOM_NODE* node)
{
  if (node->is_hierarchical()) return false;
  for (const NLX_ATOM_ITERM* t : node->iterms())
    if (nlx_lost_its_driver(t)) return true;
  return false;
}

// No input lost its driver; each one that did is posted (the first ones by
// name, with the driver that was deleted where it is known).
bool inputs_driven_ok(TREN_ENV* env)
{
  size_t undriven = 0;
  for (const NLX_ATOM_NODE* node : env->get_atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) {
    if (!has_input_without_driver(node)) continue;
    for (const NLX_ATOM_ITERM* t : node->iterms()) {
      if (!nlx_lost_its_driver(t) || ++undriven > k_max_listed_routing_problems) continue;
      const std::string driver = nlx_deleted_driver_name(t);
      post_eco_error("ECO: Netlist check failed: the input %s of %s has no driver: its driver%s was deleted.",
                     get_iterm_name(t), short_name(node), driver.empty() ? "" : " " + driver);
    }
  }
  if (undriven > k_max_listed_routing_problems)
    post_eco_error("ECO: Netlist check failed: ... and %d more inputs whose driver was deleted",
                   int(undriven - k_max_listed_routing_problems));
  return undriven == 0;
}

// The fitter netlist check: the chip routing is consistent with itself and
// with the netlist it refers to; from routed on, every connection is routed
// the way the compile flow's connectivity check wants it, so that a commit
// never stores a design the flow rejects.
bool fitter_netlist_ok(TREN_ENV* env)
{
  const std::string problem = env->get_routing()->check_consistency();
  if (!problem.empty()) {
    post_eco_error("ECO: Routing check failed: %s", problem);
    return false;
  }
  if (root_snapshot() < k_snapshot_routed) return true;
  const std::vector<std::string> problems = lur_check_routing(env->get_nlx_design());
  if (problems.empty()) return true;
  for (size_t i = 0; i < problems.size() && i < k_max_listed_routing_problems; ++i)
    post_eco_error("ECO: Routing check failed: %s", problems[i]);
  if (problems.size() > k_max_listed_routing_problems)
    post_eco_error("ECO: Routing check failed: ... and %d more problems",
                   int(problems.size() - k_max_listed_routing_problems));
  post_eco_error("ECO: The routing fails the connectivity check (%d problem%s). Route the changed connections "
                 "with eco legalize, or undo the changes.",
                 int(problems.size()), problems.size() == 1 ? "" : "s");
  return false;
}

// LUTRAM legality: every placed LUTRAM sits on a site that suits it.
bool lutram_legality_ok(TREN_ENV* env)
{
  PLACE_DB* place_db = PLACE_DB::get();
  const DEV_DEVICE* device = env->get_dev_device();
  if (!place_db || !device) return true;
  bool ok = true;
  for (NLX_ATOM_NODE* node : env->get_atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) {
    if (!node->is_lutram() || !node->is_placed()) continue;
    const std::string problem = nlx_check_location(device, place_db->get_die_info(), node, node->get_location_index());
    if (problem.empty()) continue;
    post_eco_error("ECO: LUTRAM %s is not placed legally: %s", node->get_string_hpath(), problem);
    ok = false;
  }
  return ok;
}

// Legality of the atoms of one ALE under the LAB rules (the rules the placer
// and the edit engine keep to). Atoms outside LABs have no ALE rules.
bool ale_is_legal(const DEV_DIE_INFO* die, const std::vector<NLX_ATOM_NODE*>& ale)
{
  for (const LAB_PLACED& lab : lab_group_placed_atoms(die, ale))
    if (!lab_check(lab.atoms).legal()) return false;
  return true;
}

// What the design's writers touched since the checks last passed over the
// whole design (at `g_checked_snapshot`); null until they have, and after
// a design is loaded or unloaded.
std::unique_ptr<LUR_CHANGE_SCOPE> g_checked;
int g_checked_snapshot = 0;
// The whole design was found saveable when `g_checked` last (re)started: a
// pass of the checks with the netlist check, not switched off.
bool g_checked_saveable = false;

bool checks_switched_off()
{
  return cfg_is_on("plek_eco_skip_check_netlist", false) || cfg_is_on("plek_eco_skip_check_placement", false);
}

// Whether every check passes on what `scope` names, in a design that passed
// every check over the whole design when the scope started: a problem the
// whole check would find lies in an atom, a routing tree or an ALE the
// writes since touched. False also when that cannot be told; then the whole
// check decides (and says what it finds).
bool changes_pass(TREN_ENV* env, const LUR_CHANGE_SCOPE& scope, int snapshot)
{
  if (!scope.unscoped().empty()) return false;
  if (scope.writes() == 0) return true;
  const NLX_DESIGN& design = env->get_nlx_design();
  const NLX_RE_ROUTING& rt = design.routing();
  PLACE_DB* place_db = PLACE_DB::get();
  const DEV_DEVICE* device = env->get_dev_device();
  LUR* engine = LUR::engine_of(design);
  if (!place_db || !device) return false;
  const DEV_DIE_INFO* die = place_db->get_die_info();

  // The atoms still in the design, and the records of their terms.
  std::vector<NLX_ATOM_NODE*> nodes;
  boost::unordered_flat_set<int32_t> records(scope.records().begin(), scope.records().end());
  for (NLX_ATOM_ID id : scope.atoms()) {
    NLX_ATOM_NODE* node = nlx_find_atom_below(&design.netlist(), id);
    if (!node || node->is_deleted()) continue;
    if (node->is_hierarchical()) return false;
    nodes.push_back(node);
    for (const NLX_ATOM_ITERM* t : node->iterms())
      for (int32_t r : rt.raw_sink_records(t)) records.insert(r);
    for (const NLX_ATOM_OTERM* t : node->oterms()) records.insert(rt.raw_source_record(t));
  }

  // Netlist legality, placed atoms and LUTRAM sites.
  for (int32_t r : records)
    if (!nlx_check_saveable_record(design, r).empty()) return false;
  for (const NLX_ATOM_NODE* node : nodes) {
    if (snapshot > k_snapshot_placed && is_lut_or_lab_ff(node) && !node->is_placed()) return false;
    if (has_input_without_driver(node)) return false;
    if (node->is_lutram() && node->is_placed() &&
        !nlx_check_location(device, die, node, node->get_location_index()).empty())
      return false;
  }
  // The routing records' structure where it was written.
  std::vector<const NLX_ATOM_TERM*> terms;
  for (const NLX_ATOM_NODE* node : nodes) {
    for (const NLX_ATOM_ITERM* t : node->iterms()) terms.push_back(t);
    for (const NLX_ATOM_OTERM* t : node->oterms()) terms.push_back(t);
  }
  if (!rt.check_consistency_of({records.begin(), records.end()}, terms, scope.root_chain_written()).empty())
    return false;

  // The nets of the changed atoms (their outputs and the drivers of their
  // inputs) and of the changed records' trees.
  if (snapshot >= k_snapshot_routed) {
    std::vector<NLX_ATOM_OTERM*> drivers;
    for (const NLX_ATOM_NODE* node : nodes) {
      for (NLX_ATOM_OTERM* o : node->oterms()) drivers.push_back(o);
      for (const NLX_ATOM_ITERM* t : node->iterms())
        if (NLX_ATOM_OTERM* o = t->get_source()) drivers.push_back(o);
    }
    for (int32_t r : records) {
      if (!rt.is_used_record(r)) continue;
      const int32_t root = rt.get_root(r);
      if (!rt.is_port_record(root)) continue;
      NLX_ATOM_TERM* t = rt.get_port_term(rt.raw_element(root));
      if (t && t->is_output()) drivers.push_back(static_cast<NLX_ATOM_OTERM*>(t));
    }
    // A register on a wire pairs its net with the net into it: the whole
    // check looks at such pairs.
    for (NLX_ATOM_OTERM* o : drivers) {
      if (lur_skerry_is_routing_register(o->get_my_node())) return false;
      for (NLX_ATOM_ITERM* t : o->fanout(NLX_TRAVERSE_FLATTEN, true))
        if (lur_skerry_is_routing_register(t->get_my_node())) return false;
    }
    // The element counts are the engine's.
    if (!drivers.empty() && (!engine || !lur_check_routing_of(*engine, std::move(drivers)).empty())) return false;
  }

  // The ALEs the changed atoms stand on or left, and their carry chains.
  boost::unordered_flat_set<uint32_t> locations(scope.locations_left().begin(), scope.locations_left().end());
  std::vector<NLX_ATOM_NODE*> cells;
  for (NLX_ATOM_NODE* node : nodes) {
    if (node->is_lcell_comb()) cells.push_back(node);
    if (!node->is_volu_register() && !node->is_lutram() && node->is_placed())
      locations.insert(node->get_location_index());
  }
  for (uint32_t location : locations) {
    const std::vector<NLX_ATOM_NODE*> ale = place_db->get_ale_atoms_of(location);
    if (!ale.empty() && !ale_is_legal(die, ale)) return false;
  }
  return place_chain_check(die, cells).empty();
}

}  // namespace

namespace {

// Whether the whole checks can run and count (a design, its ECO state, a
// placed snapshot, neither check switched off).
bool whole_checks_count(TREN_ENV* env, int snapshot)
{
  return env && is_state_loaded() && snapshot >= k_snapshot_placed && !checks_switched_off();
}

}  // namespace

bool changes_pass_checks()
{
  TREN_ENV* env = TREN_ENV::get_env();
  const int snapshot = root_snapshot();
  if (!whole_checks_count(env, snapshot) || !g_checked || &g_checked->design() != &env->get_nlx_design() ||
      g_checked_snapshot != snapshot)
    return false;
  GEN_PROFILER profile(PLEK_TAG, "check_changes");
  return changes_pass(env, *g_checked, snapshot);
}

// What the design's writers touched since the snapshot store's kept image
// of generation `g_image_generation`.
std::unique_ptr<LUR_CHANGE_SCOPE> g_image_changes;
uint64_t g_image_generation = 0;

void forget_commit_checks()
{
  forget_retiming_bits();
  g_checked.reset();
  g_checked_saveable = false;
  g_image_changes.reset();
  g_image_generation = 0;
}

// What a scope heard written, as the store takes it (complete when every
// write was heard by atom, record or port).
static NLX_IMAGE_CHANGES changes_heard(const LUR_CHANGE_SCOPE& heard)
{
  NLX_IMAGE_CHANGES changes;
  changes.atoms.assign(heard.atoms().begin(), heard.atoms().end());
  changes.records.assign(heard.records().begin(), heard.records().end());
  changes.ports.assign(heard.ports().begin(), heard.ports().end());
  changes.complete = heard.unscoped().empty();
  return changes;
}

void offer_image_changes()
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env || !g_image_changes || &g_image_changes->design() != &env->get_nlx_design()) return;
  zhd_offer_image_changes(env->get_nlx_design(), g_image_generation, changes_heard(*g_image_changes));
}

void offer_saveable_changes()
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env || !g_checked || !g_checked_saveable || &g_checked->design() != &env->get_nlx_design()) return;
  zhd_offer_saveable_since(env->get_nlx_design(), changes_heard(*g_checked));
}

bool start_image_beside_port_map()
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env || !cfg_is_on("eco_commit_image_beside_port_map", true)) return false;
  const NLX_DESIGN& design = env->get_nlx_design();
  if (zhd_kept_image_generation(design) != 0) return false;
  // Heard from before the image is begun: whatever is written after it,
  // the store brings it in step with.
  auto heard = std::make_unique<LUR_CHANGE_SCOPE>(design);
  if (!zhd_start_kept_image_aside(design)) return false;
  g_image_changes = std::move(heard);
  g_image_generation = 0;
  return true;
}

void join_image_beside_port_map()
{
  g_image_generation = zhd_join_kept_image_aside();
  if (g_image_generation == 0) g_image_changes.reset();
}

void follow_stored_image()
{
  TREN_ENV* env = TREN_ENV::get_env();
  const uint64_t generation = env ? zhd_kept_image_generation(env->get_nlx_design()) : 0;
  if (generation == 0) {
    g_image_changes.reset();
    g_image_generation = 0;
    return;
  }
  if (g_image_changes && &g_image_changes->design() == &env->get_nlx_design()) {
    if (generation == g_image_generation) return;
    g_image_changes->restart();
  } else {
    g_image_changes = std::make_unique<LUR_CHANGE_SCOPE>(env->get_nlx_design());
  }
  g_image_generation = generation;
}

namespace {

// What the netlist check found: nothing, only inputs that lost their driver
// (the design is sound otherwise, so that the placement check can run and
// say what it finds too), or anything else.
enum class NETLIST_FINDINGS { NONE, LOST_DRIVERS, OTHER };

// `sound` is called once the design's references are found sound (or not
// looked at), before the rest of the checks.
NETLIST_FINDINGS netlist_findings(const std::function<void()>& sound = {})
{
  auto go_on = [&] {
    if (sound) sound();
  };
  if (cfg_is_on("plek_eco_skip_check_netlist", false)) {
    go_on();
    return NETLIST_FINDINGS::NONE;
  }
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) {
    go_on();
    return NETLIST_FINDINGS::NONE;
  }
  if (!netlist_legality_ok(env)) return NETLIST_FINDINGS::OTHER;
  go_on();
  const bool driven = inputs_driven_ok(env);
  if (root_snapshot() > k_snapshot_placed && !check_nodes_placed(env->get_atom_netlist()))
    return NETLIST_FINDINGS::OTHER;
  if (!fitter_netlist_ok(env) || !lutram_legality_ok(env)) return NETLIST_FINDINGS::OTHER;
  return driven ? NETLIST_FINDINGS::NONE : NETLIST_FINDINGS::LOST_DRIVERS;
}

}  // namespace

namespace {

// Where the placement check looks, taken on the process's thread: `run`
// false passes without looking (switched off, or not placed yet).
struct PLACEMENT_SCOPE {
  bool run = false;
  bool no_netlist = false;
  NLX_ATOM_NETLIST* netlist = nullptr;
  PLACE_DB* place_db = nullptr;
  // ALEs whose LAB rules one job checks (ini
  // plek_eco_check_placement_ales_per_job, 1,024).
  size_t ales_per_job = 1024;
};

PLACEMENT_SCOPE placement_scope()
{
  PLACEMENT_SCOPE scope;
  if (cfg_is_on("plek_eco_skip_check_placement", false)) return scope;
  ZHD_PARTITION* root = ZHD_ROOT::get().get_root_partition();
  scope.netlist = root ? root->get_netlist() : nullptr;
  if (!scope.netlist) {
    scope.no_netlist = true;
    return scope;
  }
  if (root_snapshot() < k_snapshot_placed) return scope;
  scope.run = true;
  scope.ales_per_job = size_t(std::max(1, cfg_get_int_value("plek_eco_check_placement_ales_per_job", 1024)));
  scope.place_db = PLACE_DB::get();
  // Brought up to date here: the look below only reads it.
  if (scope.place_db) scope.place_db->size();
  return scope;
}

// What the placement check found: the ALEs whose atoms break the LAB rules
// (their atoms), the carry chains out of their positions.
struct PLACEMENT_FINDINGS {
  size_t tested = 0;
  std::vector<std::vector<const NLX_ATOM_NODE*>> illegal;
  std::vector<std::string> chains;
};

// Reads the design and the placement database, writes nothing: it may run
// on any thread while the process's thread reads the design too.
PLACEMENT_FINDINGS find_placement_problems(const PLACEMENT_SCOPE& scope)
{
  PLACEMENT_FINDINGS found;
  if (!scope.run || !scope.place_db) return found;
  PLACE_DB* place_db = scope.place_db;
  // The ALEs in the order their first atoms come in the netlist, each once;
  // their LAB rules (most of the look) are then checked on the worker
  // threads, and the illegal ones taken in that order.
  std::vector<std::vector<NLX_ATOM_NODE*>> ales;
  ZTL_HASH_LITE_SET<uint32_t> visited;  // starts at ztl_hash_lite_get_next_prime(60) buckets
  for (NLX_ATOM_NODE* node : scope.netlist->nodes(NLX_TRAVERSE_FLATTEN)) {
    if (node->is_volu_register() || node->is_lutram()) continue;
    const uint32_t location = node->get_location_index();
    if (location == NLX_LOCATION_UNPLACED || visited.contains(location)) continue;
    std::vector<NLX_ATOM_NODE*> ale = place_db->get_ale_atoms_of(location);
    if (ale.empty()) continue;
    for (const NLX_ATOM_NODE* atom : ale) visited.insert(atom->get_location_index());
    ales.push_back(std::move(ale));
  }
  found.tested = ales.size();
  const size_t per_job = scope.ales_per_job;
  std::vector<uint8_t> legal(ales.size());
  const size_t runs = (ales.size() + per_job - 1) / per_job;
  gen_run_jobs(runs, [&](size_t r) {
    for (size_t i = r * per_job; i < std::min(ales.size(), (r + 1) * per_job); ++i)
      legal[i] = ale_is_legal(place_db->get_die_info(), ales[i]);
  });
  for (size_t i = 0; i < ales.size(); ++i)
    if (!legal[i]) found.illegal.emplace_back(ales[i].begin(), ales[i].end());
  // Carry chains in consecutive chain positions.
  std::vector<NLX_ATOM_NODE*> cells;
  for (NLX_ATOM_NODE* node : scope.netlist->nodes(NLX_TRAVERSE_FLATTEN))
    if (node->is_lcell_comb()) cells.push_back(node);
  found.chains = place_chain_check(place_db->get_die_info(), cells);
  return found;
}

// Posts what the placement check found (on the process's thread); whether
// the placement passes.
bool post_placement_findings(const PLACEMENT_SCOPE& scope, const PLACEMENT_FINDINGS& found)
{
  if (scope.no_netlist) PLEK_INTERNAL_ERROR("netlist");
  if (!scope.run) return true;
  if (!scope.place_db) {
    // A design built without a device has no placement database; its
    // placement cannot be checked, so it does not pass.
    post_eco_error("%s", "ECO: the placement cannot be checked: the loaded design has no placement database.");
    return false;
  }
  MSG_POST* error = nullptr;
  for (const std::vector<const NLX_ATOM_NODE*>& ale : found.illegal) {
    PLEK_DEBUG("FAILED due to an illegal ALE!");
    if (!error) error = msg_PLEK_CHECK_PLACEMENT_FOUND_ILLEGAL_ALE();
    for (const NLX_ATOM_NODE* atom : ale) {
      PLEK_DEBUG("ATOM {}: {}", atom->get_id(), short_name(atom));
      error->add_msg(msg_PLEK_ILLEGAL_ALE_NODE(short_name(atom)));
    }
  }
  PLEK_DEBUG("Found {} illegal ALEs after checking {} ales", found.illegal.size(), found.tested);
  if (error) {
    // Posted as it is: an illegal placement is an error even when errors are
    // otherwise posted as warnings.
    error->post();
    delete error;
  }
  for (const std::string& problem : found.chains) post_eco_error("ECO: Illegal placement: %s", problem);
  return found.illegal.empty() && found.chains.empty();
}

}  // namespace

bool run_commit_checks()
{
  if (changes_pass_checks()) {
    PLEK_DEBUG("ECO: the checks passed on what changed since they last passed ({} atoms, {} records)",
               g_checked->atoms().size(), g_checked->records().size());
    g_checked->restart();
    g_checked_saveable = true;
    return true;
  }
  // The placement check reads what the netlist check reads and writes
  // nothing: once the design's references are found sound, it looks on a
  // thread of its own while the rest of the netlist check runs, and what it
  // found is posted after the netlist check's messages, where it ran before
  // (not at all when the netlist check found more than lost drivers).
  const PLACEMENT_SCOPE scope = placement_scope();
  PLACEMENT_FINDINGS placement;
  bool looking = false;
  NETLIST_FINDINGS netlist = NETLIST_FINDINGS::NONE;
  std::exception_ptr look_failed;  // what the look threw, thrown again here
  {
    std::jthread look;
    netlist = netlist_findings([&] {
      try {
        look = std::jthread([&] {
          try {
            placement = find_placement_problems(scope);
          } catch (...) {
            look_failed = std::current_exception();
          }
        });
        looking = true;
      } catch (const std::system_error&) {
        // No thread to be had: it looks afterwards.
      }
    });
  }
  if (look_failed) std::rethrow_exception(look_failed);
  if (!looking && netlist != NETLIST_FINDINGS::OTHER) placement = find_placement_problems(scope);
  const bool placement_ok = netlist != NETLIST_FINDINGS::OTHER && post_placement_findings(scope, placement);
  const bool passed = netlist == NETLIST_FINDINGS::NONE && placement_ok;
  // From a pass on, the writes are heard, so that the next checks can look
  // at what they touched alone; after a failure the scope keeps growing from
  // the last pass.
  TREN_ENV* env = TREN_ENV::get_env();
  const int snapshot = root_snapshot();
  if (passed && whole_checks_count(env, snapshot)) {
    if (!g_checked || &g_checked->design() != &env->get_nlx_design())
      g_checked = std::make_unique<LUR_CHANGE_SCOPE>(env->get_nlx_design());
    else
      g_checked->restart();
    g_checked_snapshot = snapshot;
    g_checked_saveable = true;
  }
  return passed;
}

bool check_nodes_placed(NLX_ATOM_NETLIST* netlist)
{
  bool ok = true;
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN)) {
    if (!is_lut_or_lab_ff(node) || node->get_location_index() != NLX_LOCATION_UNPLACED) continue;
    post_eco_error("ECO: Node %s is not placed.", node->get_string_hpath());
    ok = false;
  }
  return ok;
}

bool run_check_netlist() { return netlist_findings() == NETLIST_FINDINGS::NONE; }

bool check_placement()
{
  GEN_PROFILER profile(PLEK_TAG, "check_placement");
  const PLACEMENT_SCOPE scope = placement_scope();
  return post_placement_findings(scope, find_placement_problems(scope));
}

bool check_netlist_structure()
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return true;
  VORB_NETLIST_CHECK_OP check(env->get_nlx_design());
  if (check.netlist_is_ok()) return true;
  constexpr size_t k_shown = 20;
  const std::vector<std::string>& problems = check.messages();
  for (size_t i = 0; i < problems.size() && i < k_shown; ++i)
    post_eco_error("ECO: Netlist structure check failed: %s", problems[i]);
  if (problems.size() > k_shown)
    post_eco_error("ECO: Netlist structure check failed: %s",
                   safe_format("{} more problems not shown", problems.size() - k_shown));
  return false;
}
