// Partitions a recompile discovers: blocks of the new netlist that are no
// partition of the loaded design (PARTITION assignments made since the
// compile). Once the root partition is committed, the loaded atoms under
// such a block's instance are moved into a block of the loaded design with
// the same instance and namespace, and the design gets the partition; the
// driver then compares and commits it like any other.
#include <string>
#include <vector>

#include "arx/arx_names.h"
#include "nlx/nlx_block.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_recompile.h"
#include "plek_eco_stamp.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "rapid_recompile/rapid_recompile.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_partitions.h"
#include "zhd/zhd_project.h"
#include "zhd/zpr.h"

namespace {

// The logic analyzer's instance: its partition is the debug partition.
constexpr std::string_view k_analyzer_instance = "mbx_glintrace_inst";

// The atoms of `netlist` whose names lie under `instance`, in netlist order.
std::vector<NLX_ATOM_NODE*> atoms_under(const NLX_ATOM_NETLIST& netlist, const std::string& instance)
{
  const std::string prefix = zhd_partition_name_prefix(instance);
  std::vector<NLX_ATOM_NODE*> out;
  if (prefix.empty()) return out;
  for (const NLX_ATOM_NODE* c : netlist.cnodes()) {
    NLX_ATOM_NODE* n = const_cast<NLX_ATOM_NODE*>(c);
    if (n->is_hierarchical() || !n->get_instance_name()) continue;
    if (zhd_flat_name(n->get_instance_name()).starts_with(prefix)) out.push_back(n);
  }
  return out;
}

// Makes partition `wanted` of the loaded design from the atoms of the root
// netlist under its instance. Every change is journaled: a refused or undone
// recompile takes the partition back.
bool make_partition(const RR_NEW_PARTITION& wanted, ZHD_DESIGN& zdesign, std::string* why)
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) PLEK_INTERNAL_ERROR("env");
  ZHD_PARTITION* root = zdesign.get_top_partition();
  NLX_ATOM_NETLIST* top = root ? root->get_netlist() : nullptr;
  if (!top) PLEK_INTERNAL_ERROR("root_netlist");
  const std::vector<NLX_ATOM_NODE*> members = atoms_under(*top, wanted.instance);
  if (members.empty()) {
    *why =
        safe_format("new partition {} (instance {}) takes no atom of the loaded design", wanted.name, wanted.instance);
    return false;
  }
  if (const std::string problem = zhd_partition_name_problem(wanted.name); !problem.empty()) {
    *why = safe_format("new partition {} cannot be made: {}", wanted.name, problem);
    return false;
  }
  ARX_NAMESPACE* names = top->get_namespace();
  if (!names) PLEK_INTERNAL_ERROR("root_ns");
  ARX_INSTANCE_NAME* instance = names->create_instance_name_from_path(wanted.instance);
  if (!instance) {
    *why = safe_format("new partition {}: '{}' cannot name a block", wanted.name, wanted.instance);
    return false;
  }
  for (const NLX_ATOM_NODE* n : top->cnodes())
    if (n->get_instance_name() == instance) {
      *why = safe_format("new partition {}: '{}' is the name of an atom, not of a hierarchy instance", wanted.name,
                         wanted.instance);
      return false;
    }

  NLX_BLOCK_REQUEST request;
  request.instance = instance;
  request.namespace_name = wanted.name;
  request.members = members;
  request.before_move = [](NLX_ATOM_NODE* node) { unregister_node_names(node); };
  // Recorded before the block is made, so that a restore runs it after the
  // block's journaled changes are undone (as a partition the shell makes).
  auto made = std::make_shared<NLX_BLOCK>();
  journal_stamp_undo([made, design = &env->get_nlx_design(), names, instance]() {
    if (!made->box) return;
    names->get_model_linker()->unlink(instance, made->names->get_root());
    NLX_ATOM_BLACKBOX(made->box).set_child_netlist(nullptr);
    made->netlist->set_namespace(nullptr);
    design->remove_namespace(made->names);
  });
  *made = nlx_make_block(env->get_nlx_design(), request);
  ZHD_PARTITION* partition =
      zdesign.add_partition(wanted.name, made->box->get_string_hpath(), zdb_partition_vlnv(wanted.name), root);
  if (!partition) PLEK_INTERNAL_ERROR("partition");
  journal_stamp_undo([design = &zdesign, partition]() { design->remove_partition(partition); });
  if (wanted.instance == k_analyzer_instance) partition->set_mbx(true);
  // A partition the project makes partially reconfigurable is one from the
  // start (its wire LUTs come with the new netlist), as a compile makes it.
  if (const ZHD_PROJECT* project = zhd_get_open_project();
      project && zpr_is_assigned_pr_instance(project->assignments(), wanted.instance))
    partition->set_pr_partition(true);
  ZHD_STATE* state = partition->get_state(ZHD_PARTITION::DEFAULT);
  state->set_netlist(made->netlist);
  state->set_database_state(true);
  // The root's path with the partition's location: same snapshot and iteration.
  ZDB_PATH path = root->get_state(ZHD_PARTITION::DEFAULT)->get_path();
  path.set_location(zdb_partition_vlnv(wanted.name));
  state->set_path(path);
  mark_name_lookup_stale();
  PLEK_DEBUG("RR discovered partition {} (instance {}) with {} atoms, {} input and {} output ports", wanted.name,
             wanted.instance, members.size(), made->input_ports, made->output_ports);
  return true;
}

}  // namespace

bool rr_discover_partitions(const std::string& parent, std::string* why)
{
  ZHD_DESIGN* zdesign = ZHD_ROOT::get().get_design();
  if (!zdesign) PLEK_INTERNAL_ERROR("design");
  for (const RR_NEW_PARTITION& p : RR_ENGINE::get().new_partitions_of(parent))
    if (!make_partition(p, *zdesign, why)) return false;
  return true;
}
