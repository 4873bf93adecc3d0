// The netlist and placement checks of the eco command and of the commit.
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "gen/gen.h"
#include "lur/lur_util.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "arx/arx_names.h"
#include "legality/legality_checks.h"
#include "place/lab_rules.h"
#include "place/place_check.h"
#include "place_db/place_db.h"
#include "plek_eco_commit.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_utils.h"
#include "ztl/ztl_hash_lite.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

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

}  // namespace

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

bool run_check_netlist()
{
  if (cfg_is_on("plek_eco_skip_check_netlist", false)) return true;
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return true;
  if (!netlist_legality_ok(env)) return false;
  if (root_snapshot() > k_snapshot_placed && !check_nodes_placed(env->get_atom_netlist())) return false;
  if (!fitter_netlist_ok(env)) return false;
  return lutram_legality_ok(env);
}

bool check_placement()
{
  GEN_PROFILER profile(PLEK_TAG, "check_placement");
  if (cfg_is_on("plek_eco_skip_check_placement", false)) return true;
  ZHD_PARTITION* root = ZHD_ROOT::get().get_root_partition();
  NLX_ATOM_NETLIST* netlist = root ? root->get_netlist() : nullptr;
  if (!netlist) PLEK_INTERNAL_ERROR("netlist");
  if (root_snapshot() < k_snapshot_placed) return true;
  PLACE_DB* place_db = PLACE_DB::get();
  if (!place_db) {
    // A design built without a device has no placement database; its
    // placement cannot be checked, so it does not pass.
    post_eco_error("%s", "ECO: the placement cannot be checked: the loaded design has no placement database.");
    return false;
  }

  ZTL_HASH_LITE_SET<uint32_t> visited;  // starts at ztl_hash_lite_get_next_prime(60) buckets
  size_t tested = 0;
  size_t illegal = 0;
  MSG_POST* error = nullptr;
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN)) {
    if (node->is_volu_register() || node->is_lutram()) continue;
    const uint32_t location = node->get_location_index();
    if (location == NLX_LOCATION_UNPLACED || visited.contains(location)) continue;
    std::vector<NLX_ATOM_NODE*> ale = place_db->get_ale_atoms_of(location);
    if (ale.empty()) continue;
    for (const NLX_ATOM_NODE* atom : ale) visited.insert(atom->get_location_index());
    ++tested;
    if (ale_is_legal(place_db->get_die_info(), ale)) continue;
    PLEK_DEBUG("FAILED due to an illegal ALE!");
    if (!error) error = msg_PLEK_CHECK_PLACEMENT_FOUND_ILLEGAL_ALE();
    for (const NLX_ATOM_NODE* atom : ale) {
      PLEK_DEBUG("ATOM {}: {}", atom->get_id(), short_name(atom));
      error->add_msg(msg_PLEK_ILLEGAL_ALE_NODE(short_name(atom)));
    }
    ++illegal;
  }
  PLEK_DEBUG("Found {} illegal ALEs after checking {} ales", illegal, tested);
  if (error) {
    // Posted as it is: an illegal placement is an error even when errors are
    // otherwise posted as warnings.
    error->post();
    delete error;
  }
  // Carry chains in consecutive chain positions.
  std::vector<NLX_ATOM_NODE*> cells;
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN))
    if (node->is_lcell_comb()) cells.push_back(node);
  const std::vector<std::string> chains = place_chain_check(place_db->get_die_info(), cells);
  for (const std::string& problem : chains) post_eco_error("ECO: Illegal placement: %s", problem);
  return illegal == 0 && chains.empty();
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
