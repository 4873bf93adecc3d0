// The placer of one partition's unplaced logic, outside a recompile run (the
// divide-and-conquer legalisation) as well as in it: carry chains whole,
// then RAM groups, then the core logic in its name groups, each among the
// partition's own logic (a location holding another partition's atoms is
// never taken).
//
//   eco __internal_test_rr_place_partition <partition>
//       places the unplaced logic of the named partition; refused with the
//       reason when something finds no place (what was placed stays; the
//       word's checkpoint takes it back)
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev.h"
#include "dev/rgv_place.h"
#include "gen/gen.h"
#include "lur/lur.h"
#include "nlx/nlx_netlist.h"
#include "place_db/place_db.h"
#include "plek_eco_lur.h"
#include "plek_eco_recompile.h"
#include "plek_eco_recompile_paths.h"
#include "plek_eco_recompile_trace.h"
#include "plek_eco_words.h"
#include "plek_utils.h"
#include "rapid_recompile/rapid_recompile.h"
#include "zhd/zhd_design.h"

namespace {

std::string short_name(const NLX_ATOM_NODE* n)
{
  const ARX_INSTANCE_NAME* name = n->get_instance_name();
  return name ? name->get_short_hpath() : safe_format("#{}", n->get_id());
}

// The device positions the partition may take (every atom on them is its
// own), in the device's order.
std::vector<RR_XY> rr_partition_positions(PLEK_ECO_LUR& lur, const NLX_ATOM_NETLIST* netlist)
{
  const DEV_DIE_INFO* die = lur.engine().die();
  const RGV_PLACE_INFO* place = die ? die->get_place_info() : nullptr;
  PLACE_DB* db = PLACE_DB::get();
  std::vector<RR_XY> out;
  if (!place || !db) return out;
  db->update(false);
  for (int x = 0; x < place->get_width(); ++x)
    for (int y = 0; y < place->get_height(); ++y) {
      const std::vector<NLX_ATOM_NODE*> atoms = db->get_atoms_at(x, y);
      if (std::all_of(atoms.begin(), atoms.end(), [&](const NLX_ATOM_NODE* a) {
            return a->is_hierarchical() || a->get_parent_netlist() == netlist;
          }))
        out.emplace_back(x, y);
    }
  return out;
}

// The places of the partition's placed logic-analyzer logic.
std::vector<RR_XY> placed_analyzer_positions(const NLX_ATOM_NETLIST& netlist)
{
  std::vector<RR_XY> out;
  PLACE_DB* db = PLACE_DB::get();
  if (!db) return out;
  for (const NLX_ATOM_NODE* n : netlist.cnodes(NLX_TRAVERSE_LOCAL)) {
    if (n->is_hierarchical() || !n->is_placed() || !rr_is_logic_analyzer_node(n)) continue;
    const auto [x, y] = db->get_xy_from_gid(n->get_location_index());
    out.emplace_back(int(x), int(y));
  }
  return out;
}

// The partition's unplaced logic that this placer places: periphery atoms
// (the periphery step's) and pipeline registers (the legaliser's) stay out.
std::vector<NLX_ATOM_NODE*> unplaced_logic_of(NLX_ATOM_NETLIST& netlist)
{
  std::vector<NLX_ATOM_NODE*> nodes;
  for (NLX_ATOM_NODE* n : netlist.nodes(NLX_TRAVERSE_LOCAL))
    if (!n->is_hierarchical() && !n->is_deleted() && !n->is_placed() && !n->is_volu_register() &&
        !rr_is_periphery_atom(n))
      nodes.push_back(n);
  return nodes;
}

}  // namespace

std::vector<RR_XY> rr_sort_candidates(std::vector<RR_XY> candidates, const std::vector<RR_XY>& targets,
                                      bool sum_of_distances)
{
  auto distance = [](RR_XY a, RR_XY b) { return std::abs(a.first - b.first) + std::abs(a.second - b.second); };
  std::vector<RR_XY> from = targets;
  if (from.empty()) from.emplace_back(120, 10);
  auto sum_to = [&](RR_XY p) {
    int64_t sum = 0;
    for (const RR_XY& t : from) sum += distance(p, t);
    return sum;
  };
  std::vector<std::pair<int64_t, RR_XY>> keyed;
  keyed.reserve(candidates.size());
  if (sum_of_distances) {
    for (const RR_XY& p : candidates) keyed.emplace_back(sum_to(p), p);
  } else {
    // The candidate nearest all targets together; the others by their distance to it.
    std::optional<RR_XY> centre;
    int64_t best = INT64_MAX;
    for (const RR_XY& p : candidates)
      if (const int64_t s = sum_to(p); s < best) {
        best = s;
        centre = p;
      }
    for (const RR_XY& p : candidates) keyed.emplace_back(centre ? distance(p, *centre) : 0, p);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < keyed.size(); ++i) candidates[i] = keyed[i].second;
  return candidates;
}

std::vector<int> rr_partitions_of(const std::vector<NLX_ATOM_NODE*>& nodes)
{
  std::vector<int> out;
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return out;
  std::unordered_set<const NLX_ATOM_NETLIST*> netlists;
  for (const NLX_ATOM_NODE* n : nodes)
    if (!n->is_deleted()) netlists.insert(n->get_parent_netlist());
  for (const auto& p : design->partitions())
    if (p->get_netlist() && netlists.count(p->get_netlist())) out.push_back(p->get_id());
  return out;
}

namespace {

bool place_partition_logic(int partition_id, std::string* why, RR_PARTITION_PLACEMENT& r)
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) PLEK_INTERNAL_ERROR("design");
  const ZHD_PARTITION* partition = nullptr;
  for (const auto& p : design->partitions())
    if (p->get_id() == partition_id) partition = p.get();
  if (!partition) return *why = safe_format("the design has no partition with id {}", partition_id), false;
  NLX_ATOM_NETLIST* netlist = partition->get_netlist();
  if (!netlist) return *why = safe_format("partition {} has no netlist", partition->get_name()), false;
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("eco_lur");
  // The candidates nearest the partition's placed analyzer logic first, so
  // that new logic without placed connections lands beside it.
  std::vector<RR_XY> candidates = rr_partition_positions(*lur, netlist);
  PLEK_DEBUG("Considering {} locations for partition {}", candidates.size(), partition_id);
  const bool sum_of_distances = cfg_is_on("eco_recompile_update_locs_use_dvec", true);
  const std::vector<RR_XY> analyzer = placed_analyzer_positions(*netlist);
  candidates = rr_sort_candidates(std::move(candidates), analyzer, sum_of_distances);
  if (cfg_is_on("eco_recompile_update_locs_verbose", false))
    for (const RR_XY& p : candidates) PLEK_DEBUG("RRPP candidate {},{}", p.first, p.second);

  // The partition's own logic only: blocks inside it are partitions of their own.
  std::vector<NLX_ATOM_NODE*> nodes = unplaced_logic_of(*netlist);
  PLEK_DEBUG("Placing {} unplaced atoms of partition {}", nodes.size(), partition_id);
  if (nodes.empty()) return true;
  static const std::unordered_map<const NLX_ATOM_NODE*, uint32_t> k_no_hints;
  const auto& hints = r.hints ? *r.hints : k_no_hints;

  RR_PLACE_SETTINGS own;
  if (r.settings) {
    own = *r.settings;
  } else {
    own = RR_PLACE_SETTINGS::from_ini();
    own.counts_at_start = rr_lab_input_counts(*lur, own);
  }
  own.candidate_order = std::move(candidates);
  const RR_PLACE_SETTINGS& settings = own;
  // Carry chains first, each whole: the placed cells of a changed chain and
  // the feedback registers it takes along join the atoms to place.
  const std::unordered_set<const NLX_ATOM_NODE*> wanted(nodes.begin(), nodes.end());
  const RR_CHAIN_RESULT chains = rr_place_chains(*lur, nodes, settings.force_clock_check);
  for (const std::vector<RR_CHAIN>* list : {&chains.chains, &chains.failed})
    for (const RR_CHAIN& chain : *list)
      for (NLX_ATOM_NODE* cell : chain)
        for (NLX_ATOM_NODE* n : {cell, RR_CHAIN_PLACER::chain_feedback_register(cell)}) {
          if (!n) continue;
          if (!wanted.count(n)) {
            nodes.push_back(n);
            ++r.chain_moved;
          } else if (n->is_placed()) {
            ++r.placed;
          }
        }
  r.chains_placed += chains.chains.size();
  r.chains_failed += chains.failed.size();
  r.nodes.insert(r.nodes.end(), nodes.begin(), nodes.end());
  if (!chains.failed.empty()) {
    const NLX_ATOM_NODE* head = chains.failed.front().front();
    PLEK_DEBUG("RRPP failed - chain with head node {}", head->get_id());
    *why = safe_format("the carry chain of {} ({} cells) finds no place among partition {}'s logic", short_name(head),
                       chains.failed.front().size(), partition->get_name());
    return false;
  }
  r.placed += rr_place_ram_groups(*lur, nodes, settings.force_clock_check);
  for (const NLX_ATOM_NODE* n : nodes)
    if (n->is_ram() && !n->is_placed()) {
      PLEK_DEBUG("RRPP failed - RAM group {}", rr_ram_logical_name(n));
      *why = safe_format("RAM {} of memory {} finds no place among partition {}'s logic", short_name(n),
                         rr_ram_logical_name(n), partition->get_name());
      return false;
    }
  if (cfg_is_on("rr_glt_internal_volu", false)) {
    r.converted += rr_convert_registers_to_volu(*lur, *netlist);
    nodes = unplaced_logic_of(*netlist);
  }
  std::vector<NLX_ATOM_NODE*> core;
  for (NLX_ATOM_NODE* n : nodes)
    if (!n->is_placed() && !n->is_volu_register()) core.push_back(n);
  std::vector<NLX_ATOM_NODE*> along;
  r.placed += rr_place_core_nodes(*lur, core, settings, hints, &along);
  r.nodes.insert(r.nodes.end(), along.begin(), along.end());
  r.taken_along.insert(r.taken_along.end(), along.begin(), along.end());
  core.insert(core.end(), along.begin(), along.end());
  std::vector<std::string> left;
  for (const NLX_ATOM_NODE* n : core)
    if (!n->is_placed()) left.push_back(short_name(n));
  if (!left.empty()) {
    *why = safe_format("{} atoms of partition {} find no place among its logic (first: {})", left.size(),
                       partition->get_name(), left.front());
    return false;
  }
  return true;
}

}  // namespace

bool eco_rr_place_partition(int partition_id, std::string* why, RR_PARTITION_PLACEMENT* run)
{
  GEN_PROFILER profile(PLEK_TAG, "eco_rr_place_partition");
  RR_PARTITION_PLACEMENT local;
  RR_PARTITION_PLACEMENT& r = run ? *run : local;
  const bool ok = place_partition_logic(partition_id, why, r);
  // A caller that passes its run traces the placement with the rest of its atoms.
  if (PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance(); lur && !run) rr_trace_placement(*lur, r.nodes);
  return ok;
}

bool eco_rr_place_partition_standalone(int partition_id, std::string* why)
{
  // No recompile result: no placer hints from it.
  return eco_rr_place_partition(partition_id, why);
}

namespace {

PLEK_WORD_OUTCOME handle_rr_place_partition(const PLEK_WORD_CALL& call)
{
  const std::string name = call.arg(1);
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  const ZHD_PARTITION* partition = design ? design->find_partition(name) : nullptr;
  if (!partition)
    return PLEK_WORD_OUTCOME::refused(safe_format("ECO: rr_place_partition: the design has no partition \"{}\"", name));
  std::string why;
  if (!eco_rr_place_partition_standalone(partition->get_id(), &why))
    return PLEK_WORD_OUTCOME::refused("ECO: rr_place_partition: " + why);
  return PLEK_WORD_OUTCOME::done();
}

const PLEK_ECO_WORD k_rr_place_partition_words[] = {
    {"__internal_test_rr_place_partition", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT_NO_LEGALIZE,
     PLEK_RESULT::ONE_ZERO, handle_rr_place_partition},
};
PLEK_REGISTER_ECO_WORDS(k_rr_place_partition_words);

}  // namespace
