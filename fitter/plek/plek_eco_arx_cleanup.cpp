// Clean-up of instance names: mark what the netlist needs, sweep the rest.
#include "plek_eco_arx_cleanup.h"

#include "arx/arx_names.h"
#include "nlx/nlx_netlist.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"

namespace {

// Mark-and-sweep over the instance names of one namespace. The keep flag sits on the names
// themselves: it is cleared on the local names, set on those the atoms, the root and the
// created-from records lead to, and then spread to ancestors and hierarchy equivalents. Names
// still unmarked are destroyed if their schema allows it. A design-wide entry point runs this for
// the partitions whose namespace is not the top one.
constexpr uint32_t k_keep = ARX_INAME_FLAG_KEEP;

void keep(ARX_INSTANCE_NAME* name)
{
  if (name) name->set_flag(k_keep);
}

// Every instance name of one atom: its own, the names its parameters refer
// to, and the names of its outputs.
void keep_atom_names(ARX_NAMESPACE& ns, const NLX_ATOM_NODE* node)
{
  keep(node->get_instance_name());
  for (uint16_t slot = 0; slot < NLX_ARXID_SLOT_COUNT; ++slot)
    if (const uint32_t id = node->get_arxid_parameter_value(slot); id < ns.id_bound()) keep(ns.get_instance_name(id));
  for (const NLX_ATOM_OTERM* t : node->oterms()) keep(t->get_instance_name());
}

}  // namespace

int arx_cleanup_partition(NLX_ATOM_NETLIST* netlist)
{
  ARX_NAMESPACE* ns = netlist->get_namespace();
  if (!ns) PLEK_INTERNAL_ERROR("ns");
  // Marks left by an earlier run would keep names that nothing needs now.
  for (ARX_INSTANCE_NAME* name : ns->local_unordered_names()) name->clear_flag(k_keep);
  for (const NLX_ATOM_NODE* node : netlist->raw_nodes()) keep_atom_names(*ns, node);
  ARX_INSTANCE_NAME* root = ns->get_rooted_at() ? ns->get_rooted_at() : ns->get_root();
  if (!root) PLEK_INTERNAL_ERROR("root_iname");
  keep(root);
  for (const auto& [from, to] : netlist->get_created_from_map()) {
    keep(root->find_in_descendants(from, false, 1));
    keep(root->find_in_descendants(to, false, 1));
  }
  // The ancestry of every kept name, and its hierarchy equivalent.
  for (ARX_INSTANCE_NAME* name : ns->local_unordered_names()) {
    if (!name->test_flag(k_keep)) continue;
    // The climb ends at the first marked ancestor. Once a|b|c has marked b and a, the climb from
    // a|b|d stops at b.
    for (ARX_INSTANCE_NAME* up = name->get_parent(false); up && !up->test_flag(k_keep); up = up->get_parent(false))
      up->set_flag(k_keep);
    if (ARX_INSTANCE_NAME* equivalent = name->get_hierarchy_equivalent(); equivalent && !equivalent->test_flag(k_keep))
      equivalent->set_flag(k_keep);
  }
  size_t pre = 0;
  int destroyed = 0;
  for (ARX_INSTANCE_NAME* name : ns->local_unordered_names()) {
    ++pre;
    if (name->test_flag(k_keep) || !name->check_schema_flag(ARX_INAME_FLAG_SCHEMA_4)) continue;
    // Only flagged here, because the list is being walked; garbage_collect_names removes the names
    // after the loop.
    name->set_flag(ARX_INAME_FLAG_DESTROYED);
    ++destroyed;
  }
  // Collecting unlinks each destroyed name from its parent's children.
  ns->garbage_collect_names();
  PLEK_DEBUG("arx_cleanup partition={} destroyed={} pre={} post={}", root->get_short_hpath(0), destroyed, pre,
             ns->local_unordered_names().size());
  return destroyed;
}

int arx_cleanup_all_partitions()
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  const ZHD_PARTITION* top = design ? design->get_top_partition() : nullptr;
  if (!top) return 0;
  const ARX_NAMESPACE* top_ns = top->get_netlist() ? top->get_netlist()->get_namespace() : nullptr;
  int destroyed = 0;
  for (const auto& partition : design->partitions()) {
    NLX_ATOM_NETLIST* netlist = partition->get_netlist();
    // The marks come from one netlist's atoms, so sweeping a namespace shared with the top
    // partition could destroy names the top atoms use.
    if (partition->is_top() || !netlist || !netlist->get_namespace() || netlist->get_namespace() == top_ns) continue;
    destroyed += arx_cleanup_partition(netlist);
  }
  return destroyed;
}
