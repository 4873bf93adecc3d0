// Hooks of the compile of a tap revision.
#include "plek_eco_glintrace_compile.h"

#include <filesystem>
#include <unordered_set>

#include "arx/arx_assignments.h"
#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "gen/gen.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_dnc_top_routing.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

// Prepares a loaded design at two points of a tap revision's compile. glt_init_compile picks the
// hook: the begin hook brings in the saved top-level routing and turns settings on, the load hook
// edits the namespaces and then prunes the netlists. The load hook's namespace edits go through
// for_each_partition_namespace, which passes over the kept partition. Both hooks change the shared
// design in place and report problems to the log or as messages, so neither gives the caller a
// failure to handle.
bool dump_switch() { return cfg_is_on("eco_recompile_debug", false) || cfg_is_on("glt_debug", false); }

void dump(bool on, const char* stem)
{
  // A dump that fails leaves a line in the log and nothing else, so turning the debug settings on
  // cannot stop a compile.
  if (!on) return;
  if (std::string why = debug_dump_netlist(stem, false); !why.empty()) PLEK_DEBUG("glt dump {}: {}", stem, why);
}

TREN_ENV& require_env()
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) PLEK_INTERNAL_ERROR("tren_design");
  return *env;
}

void begin_hook(bool dumps)
{
  GEN_PROFILER profile(PLEK_TAG, "glt_init_compile");
  dump(dumps, "glt_init_compile_begin");
  TREN_ENV& env = require_env();
  if (cfg_is_on("glt_init_get_wiv_utility", true)) env.get_wiv_utility_or_create_if_necessary(0, 2, 6);
  if (cfg_is_on("glt_load_top_routing", true)) {
    // The top-level routing the revision flow saved from the base design.
    const std::string path = ZHD_ROOT::get().get_revision() + ".fit.rt";
    // Neither failure ends the compile: a file that cannot be opened is a debug line, while one
    // that opens but does not load gives the user a warning.
    const PLEK_DNC::TOP_ROUTING_OUTCOME loaded = PLEK_DNC::load_top_routing_file(path);
    if (!loaded.opened)
      PLEK_DEBUG("glt_init_compile: no top-level routing file {}", path);
    else if (!loaded.ok)
      post_tcl_message("warning", "ECO: %s; the tap revision is compiled without the base compile's routing",
                       loaded.why);
  }
  cfg_set_on("dnc_preserve_live_routing");
  cfg_set_on("x3n3_dont_check_r7m_mappings");
  dump(dumps, "glt_init_compile_end");
  // Marked after the routing load and the settings; the optional second request for the timing
  // utility comes after this mark.
  env.indicate_that_atom_netlist_is_modified();
  if (cfg_is_on("glt_init_rebuild_wiv", false)) env.get_wiv_utility_or_create_if_necessary(0, 2, 6);
}

void load_hook(bool dumps)
{
  dump(dumps, "glt_load_gids_begin");
  for_each_partition_namespace(remove_sdc_source_files);
  for_each_partition_namespace(switch_off_assignments);
  if (cfg_is_on("glt_load_gids_prune_netlist", true)) prune_dangling_nodes(cfg_get_int_value("glt_prune_netlist_iters", 5));
  dump(dumps, "glt_load_gids_end");
}

bool is_dangling(const NLX_ATOM_NODE& node, bool top)
{
  // An input port can be pruned in the top partition only; in other partitions it stays even when
  // nothing reads it.
  if (node.is_partition_box() || node.is_output() || (node.is_input() && !top)) return false;
  // A pad is a pin of the device: an output pin drives nothing in the
  // netlist and is kept like an output port.
  if (node.is_io_pad()) return false;
  // One output with local fan-out is enough to keep the node. A node without output terms falls
  // through and counts as dangling, which is why the kinds to keep are sorted out above.
  for (const NLX_ATOM_OTERM* out : node.oterms())
    if (out->has_fanout(NLX_TRAVERSE_LOCAL)) return false;
  return true;
}

}  // namespace

bool glt_partition_is_kept(const ZHD_PARTITION& partition) { return partition.is_mbx(); }

bool glt_init_compile(const std::string& stage)
{
  const bool dumps = dump_switch();
  PLEK_DEBUG("glt_init_compile: stage={}", stage);
  if (stage == "load_gids")
    load_hook(dumps);
  else
    begin_hook(dumps);
  return true;
}

void for_each_partition_namespace(std::function<void(ARX_NAMESPACE&)> fn)
{
  // Keyed by pointer, so a namespace shared by several partitions, or by a partition and the top
  // netlist, is handed to `fn` once.
  std::unordered_set<const ARX_NAMESPACE*> done;
  if (const ZHD_DESIGN* design = ZHD_ROOT::get().get_design())
    for (const auto& p : design->partitions()) {
      if (glt_partition_is_kept(*p)) continue;
      if (ARX_NAMESPACE* names = p->get_arx(); names && done.insert(names).second) fn(*names);
    }
  if (TREN_ENV* env = TREN_ENV::get_env())
    if (NLX_ATOM_NETLIST* top = env->get_atom_netlist())
      if (ARX_NAMESPACE* names = top->get_namespace(); names && done.insert(names).second) fn(*names);
}

void remove_sdc_source_files(ARX_NAMESPACE& names)
{
  for (const auto& component : names.get_source_components()) {
    ARX_SECTION* root = component->get_root_section();
    // Collected first: destroying while walking would skip entries.
    const std::vector<ARX_ASSIGNMENT*> sdc = root->find_assignments(ARX_ASGN_SDC_STATEMENT);
    for (ARX_ASSIGNMENT* a : sdc) {
      // Logged before the destroy, because `a` must not be read afterwards.
      PLEK_DEBUG("destroy_sdc={}", a->get_value_str());
      if (ARX_SECTION* section = a->get_section()) section->destroy_assignment(a);
    }
  }
}

void switch_off_assignments(ARX_NAMESPACE& names)
{
  for (const auto& component : names.get_source_components())
    for (ARX_ASSIGNMENT* a : component->get_root_section()->all_assignments())
      for (int kind : GLT_SWITCHED_OFF_ASSIGNMENT_KINDS)
        if (a->get_jpf_type() == kind) {
          PLEK_DEBUG("Found asgn={} val={} target={}", kind, a->get_value_str(), a->get_target_str());
          a->set_value("OFF");
        }
}

// Works from the loads back to the drivers, one layer a pass. With a feeding b feeding c and c
// driving nothing, pass 1 removes c, pass 2 b, pass 3 a, and pass 4 finds nothing and stops; with
// `passes` at 2, a would stay.
size_t prune_dangling_nodes(int passes)
{
  TREN_ENV& env = require_env();
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return 0;
  NLX_RE_ROUTING* routing = env.get_routing();
  size_t removed = 0;
  for (const auto& p : design->partitions()) {
    if (glt_partition_is_kept(*p) || !p->get_netlist()) continue;
    NLX_ATOM_NETLIST& netlist = *p->get_netlist();
    for (int pass = 0; pass < passes; ++pass) {
      // Collected before anything is deleted, so the netlist is not changed while it is walked.
      std::vector<NLX_ATOM_NODE*> dangling;
      for (NLX_ATOM_NODE* node : netlist.nodes(NLX_TRAVERSE_LOCAL))
        if (is_dangling(*node, p->is_top())) dangling.push_back(node);
      if (dangling.empty()) break;
      for (NLX_ATOM_NODE* node : dangling) {
        // The node leaves the routing while it still exists; the edit object's scope ends before
        // the netlist is touched.
        if (routing) {
          NLX_RE_ROUTING_MODIFIER edit(*routing, "glt_prune_dangling");
          edit.erase(node);
        }
        // Disconnecting takes away the driver's fan-out, which is what lets the next pass see that
        // driver as dangling.
        for (NLX_ATOM_ITERM* in : node->iterms())
          if (in->get_source(NLX_TRAVERSE_LOCAL)) in->disconnect_from_source(2);
        PLEK_DEBUG("GLT1: remove dangling node id={} name={}", node->get_id(),
                   node->get_instance_name() ? node->get_instance_name()->get_short_hpath() : std::string());
        netlist.delete_node(node);
        ++removed;
      }
    }
  }
  // With nothing removed, the name lookup and the netlist's state stay as they were.
  if (removed) {
    mark_name_lookup_stale();
    env.indicate_that_atom_netlist_is_modified();
  }
  return removed;
}
