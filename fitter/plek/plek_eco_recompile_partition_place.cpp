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
#include <string>
#include <vector>

#include "arx/arx_names.h"
#include "gen/gen.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_lur.h"
#include "plek_eco_recompile.h"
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

}  // namespace

bool eco_rr_place_partition(int partition_id, std::string* why)
{
  GEN_PROFILER profile(PLEK_TAG, "eco_rr_place_partition");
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

  // The partition's own logic only: blocks inside it are partitions of their own.
  std::vector<NLX_ATOM_NODE*> nodes;
  for (NLX_ATOM_NODE* n : netlist->nodes(NLX_TRAVERSE_LOCAL))
    if (!n->is_hierarchical() && !n->is_deleted() && !n->is_placed()) nodes.push_back(n);
  PLEK_DEBUG("Placing {} unplaced atoms of partition {}", nodes.size(), partition_id);
  if (nodes.empty()) return true;

  RR_PLACE_SETTINGS settings = RR_PLACE_SETTINGS::from_ini();
  settings.counts_at_start = rr_lab_input_counts(*lur, settings);
  const RR_CHAIN_RESULT chains = rr_place_chains(*lur, nodes, settings.force_clock_check);
  if (!chains.failed.empty()) {
    const NLX_ATOM_NODE* head = chains.failed.front().front();
    PLEK_DEBUG("RRPP failed - chain with head node {}", head->get_id());
    *why = safe_format("the carry chain of {} ({} cells) finds no place among partition {}'s logic", short_name(head),
                       chains.failed.front().size(), partition->get_name());
    return false;
  }
  rr_place_ram_groups(*lur, nodes, settings.force_clock_check);
  for (const NLX_ATOM_NODE* n : nodes)
    if (n->is_ram() && !n->is_placed()) {
      PLEK_DEBUG("RRPP failed - RAM group {}", rr_ram_logical_name(n));
      *why = safe_format("RAM {} of memory {} finds no place among partition {}'s logic", short_name(n),
                         rr_ram_logical_name(n), partition->get_name());
      return false;
    }
  std::vector<NLX_ATOM_NODE*> core;
  for (NLX_ATOM_NODE* n : nodes)
    if (!n->is_placed()) core.push_back(n);
  rr_place_core_nodes(*lur, core, settings);
  std::vector<std::string> left;
  for (const NLX_ATOM_NODE* n : core)
    if (!n->is_placed()) left.push_back(short_name(n));
  if (!left.empty()) {
    for (const std::string& n : left) PLEK_DEBUG("UNPLACED: {}", n);
    *why = safe_format("{} atoms of partition {} find no place among its logic (first: {})", left.size(),
                       partition->get_name(), left.front());
    return false;
  }
  return true;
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
