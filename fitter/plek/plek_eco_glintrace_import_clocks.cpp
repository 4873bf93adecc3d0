// Clock repair and legalisation of a tap partition import
// (plek_eco_glintrace_import_clocks.h).
#include "plek_eco_glintrace_import_clocks.h"

#include <unordered_set>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "gen/gen.h"
#include "legality/r7m.h"
#include "lur/lur.h"
#include "nlx/cut_atom.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "nlx/owlt.h"
#include "obik/obik.h"
#include "plek_eco_dnc_jiv.h"
#include "plek_eco_dnc_top_routing.h"
#include "plek_eco_glintrace_geometry.h"
#include "plek_eco_glintrace_pipeline.h"
#include "plek_eco_lur.h"
#include "plek_utils.h"
#include "x3n3/x3n3.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

// Repairs clocks whose imported routes collided, then legalises the import and finishes it.
// glt_repair_bad_clocks erases the given clocks and the debug partitions' rooted clocks, then has
// clock allocation route them anew. glt_import_legalize runs the legaliser and, if that fails,
// uses glt_expand_clock_names to choose clocks to redo before one more try. glt_import_final_steps
// then runs closing steps, each behind its own setting. The functions pass no state to each other
// directly; they work on the global design, trait table and legaliser instance.
const OWLT::DETAIL::DEFINITION& clock_root_trait()
{
  // The definition is created if nobody has used the trait yet, so callers can always dereference
  // the result.
  return *OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get().find_or_create_definition(
      OWLT::OBJECT_KIND::OTERM, OWLT::TYPE_TEXT, PIV_TRAIT_NAME(PLEK_DNC::CLK_TREE_ROOT_TRAIT, "clock"));
}

std::vector<NLX_ATOM_NETLIST*> mbx_netlists()
{
  std::vector<NLX_ATOM_NETLIST*> out;
  if (const ZHD_DESIGN* design = ZHD_ROOT::get().get_design())
    for (const auto& p : design->partitions())
      if (p && p->is_mbx() && p->get_netlist()) out.push_back(p->get_netlist());
  return out;
}

// Makes every partition but the debug partitions read-only or writable
// again (ini glt_fake_non_modifiable and glt_fake_non_modifiable_restore):
// the clock repair then leaves the user's clocks as they are.
void set_user_partitions_read_only(bool read_only)
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return;
  for (const auto& p : design->partitions()) {
    if (!p || p->is_mbx()) continue;
    ZHD_STATE* state = p->get_state(ZHD_PARTITION::s_unspecified);
    if (!state) continue;
    if (read_only)
      PLEK_DEBUG("GLT: set partition read_only: {}", p->get_name());
    else
      PLEK_DEBUG("GLT: unset partition read_only: {}", p->get_name());
    ZHD_UTILS::set_read_only_status(state, read_only);
  }
}

std::string short_name(const NLX_ATOM_OTERM* term)
{
  // The term's own name comes first, then its node's, then the display name. The result also
  // serves as a clock name in the redo_clocks command.
  const ARX_INSTANCE_NAME* name = term->get_instance_name();
  if (!name && term->get_my_node()) name = term->get_my_node()->get_instance_name();
  return name ? name->get_short_hpath(0) : get_oterm_display_name(term);
}

}  // namespace

GLT_CLOCK_REPAIR glt_repair_bad_clocks(Tcl_Interp* interp, const std::vector<NLX_ATOM_OTERM*>& bad)
{
  GLT_CLOCK_REPAIR repair;
  // With nothing to repair, neither partition status nor settings are touched.
  if (bad.empty()) return repair;
  GEN_PROFILER profile(PLEK_TAG, "glt_import_redo_clocks");
  // Has to come before the loop over `bad`, whose modifiable test is what passes over clocks of
  // protected partitions.
  if (cfg_is_on("glt_fake_non_modifiable", false)) set_user_partitions_read_only(true);
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) PLEK_INTERNAL_ERROR("routing");
  NLX_RE_ROUTING& routing = env->get_nlx_design().routing();
  OWLT::TRAIT_TABLE& traits = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
  const OWLT::DETAIL::DEFINITION& root = clock_root_trait();
  {
    // The block ends this edit before clock allocation starts working on the same routing.
    NLX_RE_ROUTING_MODIFIER edit(routing, "glt_bad_clocks");
    for (NLX_ATOM_OTERM* out : bad) {
      PLEK_DEBUG("GLT_IMPORT: bad_clock={}", get_oterm_display_name(out));
      const NLX_ATOM_NODE* node = out->get_my_node();
      // A skipped clock is not counted; if all are skipped, no debug clock is erased and no
      // allocation runs.
      if (!node || !node->is_modifiable()) continue;
      edit.erase(out);
      // The trait describes the root of the tree just erased, so the two are dropped together.
      traits.reset_value(root, out);
      PLEK_DEBUG("GLT_IMPORT: reroute_bad_clock={}", get_oterm_display_name(out));
      ++repair.rerouted;
    }
    if (repair.rerouted > 0) {
      // The mapping service exists once a mapping was made; a design that
      // made none has nothing to drop, and the service is made empty here.
      R7M_INTERFACE* r7m = R7M_INTERFACE::get_or_create_instance();
      for (NLX_ATOM_NETLIST* netlist : mbx_netlists())
        for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_LOCAL))
          for (NLX_ATOM_OTERM* out : node->oterms()) {
            // Only outputs that carry a clock root are redone. A bad clock inside a debug
            // partition lost its trait in the loop above, so it is not counted a second time.
            if (!out || !traits.find_value(root, out)) continue;
            edit.erase(out);
            traits.reset_value(root, out);
            PLEK_DEBUG("GLT_IMPORT: reroute_mbx_clock={}", get_oterm_display_name(out));
            // The sinks' mappings belong to the erased clock route and would not fit a new one.
            for (NLX_ATOM_ITERM* sink : out->fanout(NLX_TRAVERSE_FLATTEN)) r7m->delete_atom_mapping(sink);
            ++repair.mbx_rerouted;
          }
    }
  }
  if (repair.rerouted > 0) {
    // Must be on before the wrapper runs; this function leaves it on afterwards.
    cfg_set_on("dnc_preserve_live_routing");
    // A failed allocation is reported, not raised. The old routes are already erased by then, so
    // the caller has to check `allocated` and not just the counts.
    if (PLEK_DNC::DNC_STEP s = PLEK_DNC::eco_run_jiv_wrapper(interp); s.ok)
      repair.allocated = true;
    else
      repair.problem = s.why;
    PLEK_DEBUG("GLT_IMPORT: clock allocation {}", repair.allocated ? std::string("done") : repair.problem);
  }
  if (cfg_is_on("glt_fake_non_modifiable_restore", false)) set_user_partitions_read_only(false);
  return repair;
}

std::vector<std::string> glt_expand_clock_names(const LUR_RESULT& result, const LUR_MODIFICATION_INFO& modified,
                                                const NLX_ATOM_NETLIST& top)
{
  std::vector<std::string> names;
  std::unordered_set<const NLX_ATOM_OTERM*> clocks;
  // Null clocks are ignored and repeats dropped, so a clock behind ten failed inputs is named
  // once, in the order first met.
  auto add = [&](const NLX_ATOM_OTERM* clock) {
    if (clock && clocks.insert(clock).second) names.push_back(short_name(clock));
  };
  for (const NLX_ATOM_LOGICAL_PORT& port : result.failed) {
    const NLX_ATOM_NODE* atom = top.get_atom_by_id(port.atom_id);
    if (!atom) continue;
    const NLX_ATOM_ITERM* in = atom->get_input_term_by_type(DB_INPUT_PORT_TYPE(port.port_id), port.literal_index);
    const NLX_ATOM_OTERM* src = in ? in->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
    const NLX_ATOM_NODE* src_node = src ? src->get_my_node() : nullptr;
    // When a pipeline register drives the failed input, the clock to redo is the one feeding that
    // register, not the net that failed.
    if (src_node && CUT_ATOM_UTIL::is_volu_marked_reg(src_node)) add(volu_reg_global_clock_source(*src_node));
  }
  if (cfg_is_on("glt_import_retry_reroute_clk_out", true)) {
    const std::vector<NLX_ATOM_NETLIST*> mbx = mbx_netlists();
    const std::unordered_set<const NLX_ATOM_NETLIST*> debug(mbx.begin(), mbx.end());
    for (const NLX_ATOM_ITERM* in : modified.candidate_iterms_to_route) {
      if (!in->is_global()) continue;
      const NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_FLATTEN);
      // Of the candidate global inputs, only those driven from a debug partition count, which
      // keeps the user's clocks out of this part of the list.
      if (src && src->get_my_node() && debug.contains(src->get_my_node()->get_parent_netlist())) add(src);
    }
  }
  return names;
}

// Legalises at most twice. `why` must not be null: it is cleared on success and filled on failure.
bool glt_import_legalize(Tcl_Interp* interp, std::string* why)
{
  PLEK_ECO_LUR* eco = PLEK_ECO_LUR::get_instance();
  if (!eco) PLEK_INTERNAL_ERROR("lur");
  LUR_RESULT result;
  {
    GEN_PROFILER profile(PLEK_TAG, "glt_import_legalize");
    eco->legalize(result, interp);
  }
  bool ok = result.ok();
  PLEK_DEBUG("GLT_LEGALIZE: reroute ok={} rerouted={}", ok, result.rerouted.size());
  if (!ok && cfg_is_on("glt_import_retry_cr", true)) {
    GEN_PROFILER profile(PLEK_TAG, "glt_import_legalize_expand_cr");
    // The clocks are chosen from the failed inputs of the last implement result, not from
    // `result`.
    const LUR_RESULT* full = last_implement_result();
    NLX_ATOM_NETLIST* top = eco->env() ? eco->env()->get_atom_netlist() : nullptr;
    std::vector<std::string> names;
    if (full && top) names = glt_expand_clock_names(*full, eco->engine().get_modified_atoms(), *top);
    // Without a clock to redo, a second run is not tried and the first failure stands.
    if (!names.empty()) {
      std::string regions = "CR:CHIP";
      // Names clk_a and clk_b give "CR:CHIP,clk_a,clk_b", passed as a single word of the command.
      for (const std::string& name : names) regions += "," + name;
      if (interp) obik_tcl_eval_words(interp, {"eco", "redo_clocks", regions});
      LUR_RESULT again;
      eco->legalize(again, interp);
      ok = again.ok();
      PLEK_DEBUG("GLT_LEGALIZE_EXPAND_CLK_REGIONS: reroute ok={} rerouted={} clocks={}", ok, again.rerouted.size(),
                 regions);
    }
  }
  if (ok) {
    why->clear();
  } else {
    // Fetched again because the second run may have replaced the earlier result. An empty message
    // falls back to the legaliser's own failure text.
    const LUR_RESULT* full = last_implement_result();
    *why = full && !full->message.empty() ? full->message : last_legalize_failure();
  }
  return ok;
}

void glt_import_final_steps(Tcl_Interp* interp)
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return;
  if (cfg_is_on("glt_import_generate_directives", true)) {
    if (HEVX_BUNDLE* bundle = HEVX_BUNDLE_SINGLETON::get_bundle()) {
      std::unique_ptr<R7M_DIRECTIVE_GENERATOR> generator =
          R7M_DIRECTIVE_GENERATOR::create(env->get_base_family_code(), &env->get_nlx_design(), bundle);
      // create may give no generator, in which case the step is skipped.
      if (generator) generator->run();
    } else {
      PLEK_DEBUG("glt_import: no configuration bundle, no directives to generate");
    }
  }
  if (cfg_is_on("glt_import_split_at_all_routing_registers", true)) {
    NLX_RE_ROUTING_MODIFIER edit(env->get_nlx_design().routing(), "glt_post_legalize_split");
    edit.split_at_all_routing_registers();
  }
  if (cfg_is_on("glt_import_final_timing_rebuild", true) && interp) {
    // The legaliser instance is destroyed before timing is rebuilt, so pointers from
    // get_instance() must not be kept across this call.
    PLEK_ECO_LUR::destroy();
    obik_tcl_eval_words(interp, {"eco", "full_update_timing"});
  }
  // Drawn before the pipeline registers are moved; glt_final.svg below is drawn after, so the two
  // can be compared.
  if (cfg_is_on("glt_import_dump_svg", true) && interp)
    obik_tcl_eval_words(interp, {"eco", "dump_svg", "glt_import.svg"});
  if (cfg_is_on("glt_import_replace_volu", true) && interp) fixup_volu_pipeline_locations(interp);
  if (cfg_is_on("glt_import_dump_svg", true) && interp)
    obik_tcl_eval_words(interp, {"eco", "dump_svg", "glt_final.svg"});
}
