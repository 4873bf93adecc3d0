// The developer word of the divide-and-conquer merge steps:
//   __internal_test_dnc save_top_routing <file> [cross]
//   __internal_test_dnc load_top_routing <file> | erase_top_routing
//   __internal_test_dnc dissolve_partitions | dissolve_user_partitions
//   __internal_test_dnc legalize | unplace_floating_volu | load_partitioned_top
//   __internal_test_dnc setup_ilm_compile [patterns]
// runs one step of the merge on the loaded design (one `eco undo` step);
//   __internal_test_dnc_merge
// runs the whole merge (not undoable: it stamps the partitions).
#include <filesystem>

#include "plek_eco_dnc_merge.h"
#include "plek_eco_dnc_top_routing.h"
#include "plek_eco_translator.h"
#include "plek_eco_words.h"
#include "plek_utils.h"

namespace {

// Adds the word's own prefix so that the handlers pass only the bare cause; a reason "x" is
// reported as "ECO: __internal_test_dnc: x". The whole-merge word uses a different prefix and does
// not come through here.
PLEK_WORD_OUTCOME refuse(const std::string& why)
{
  return PLEK_WORD_OUTCOME::refused("ECO: __internal_test_dnc: " + why);
}

// Serves both directions of the routing file: `save` picks the transfer method and the verb in the
// missing-file message. Both checks of the name come before the transfer object exists, so a
// refused name never reaches either method.
PLEK_WORD_OUTCOME top_routing(const PLEK_WORD_CALL& call, bool save)
{
  const std::string file = call.arg(2);
  if (file.empty()) return refuse(safe_format("{}_top_routing needs a file", save ? "save" : "load"));
  if (!plek_name_stays_in_folder(file))
    return refuse(safe_format("file \"{}\" lies outside the working folder", file));
  PLEK_DNC::DNC_TOP_ROUTING t;
  t.m_file_name = file;
  // Only the exact text `cross` turns this on; anything else in this place, or nothing, leaves it
  // off without a message.
  t.m_cross_compile = call.arg(3) == "cross";
  const PLEK_DNC::TOP_ROUTING_OUTCOME out = save ? t.save_top_routing() : t.load_top_routing();
  if (!out.ok) return refuse(out.why);
  // Only loading reports counts, because records can be skipped without the load as a whole
  // failing.
  if (!save)
    post_tcl_message(
        "info", "%s",
        safe_format("ECO: top-level routing file {}: {} records applied, {} skipped", file, out.applied, out.skipped));
  return PLEK_WORD_OUTCOME::done();
}

// Compares argument 1 with the step names in turn and returns from the branch that matches, so an
// unknown or absent step falls through to the refusal at the end. A new step needs both a branch
// here and its name in that refusal's list.
PLEK_WORD_OUTCOME handle_internal_test_dnc(const PLEK_WORD_CALL& call)
{
  const std::string what = call.arg(1);
  std::string why;
  if (what == "save_top_routing") return top_routing(call, true);
  if (what == "load_top_routing") return top_routing(call, false);
  if (what == "erase_top_routing") {
    const size_t n = PLEK_DNC::erase_top_routing();
    post_tcl_message("info", "%s", safe_format("ECO: the routing of {} global and clock inputs erased", n));
    return PLEK_WORD_OUTCOME::done();
  }
  // The step gives its reason through the pointer, and `why` is read only after the step has
  // returned false.
  if (what == "dissolve_partitions") return dnc_dissolve_partitions(&why) ? PLEK_WORD_OUTCOME::done() : refuse(why);
  if (what == "dissolve_user_partitions") {
    dnc_dissolve_user_partitions();
    return PLEK_WORD_OUTCOME::done();
  }
  if (what == "legalize") {
    const DNC_LEGALIZE_OUTCOME out = dnc_legalize(call.interp);
    return out.ok ? PLEK_WORD_OUTCOME::done() : refuse(out.why);
  }
  if (what == "unplace_floating_volu") {
    const size_t n = unplace_floating_volu(true).size();
    post_tcl_message("info", "%s", safe_format("ECO: {} floating pipeline registers unplaced", n));
    return PLEK_WORD_OUTCOME::done();
  }
  if (what == "load_partitioned_top") return dnc_load_partitioned_top(&why) ? PLEK_WORD_OUTCOME::done() : refuse(why);
  if (what == "setup_ilm_compile") {
    DNC_ISOLATION_OUTCOME isolated;
    // With no patterns given, the overload that takes none is called, so an empty string is never
    // passed on as a pattern.
    const bool ok =
        call.arg(2).empty() ? setup_ilm_compile(&why, &isolated) : setup_ilm_compile(call.arg(2), &why, &isolated);
    if (!ok) return refuse(why);
    post_tcl_message("info", "%s",
                     safe_format("ECO: isolation set-up: {} node(s) of interest, {} kept, {} removed",
                                 isolated.nodes_of_interest, isolated.kept, isolated.removed));
    return PLEK_WORD_OUTCOME::done();
  }
  return refuse(
      safe_format("\"{}\" is no step of the merge (save_top_routing, load_top_routing, "
                  "erase_top_routing, dissolve_partitions, dissolve_user_partitions, legalize, unplace_floating_volu, "
                  "load_partitioned_top, setup_ilm_compile)",
                  what));
}

// The whole merge: its stamping of the partitions cannot be undone.
PLEK_WORD_OUTCOME handle_internal_test_dnc_merge(const PLEK_WORD_CALL& call)
{
  const DNC_MERGE_OUTCOME out = dnc_merge_and_legalize(call.interp);
  // The refusal comes first, so the details of the outcome are posted only for a merge that
  // succeeded.
  if (!out.ok) return PLEK_WORD_OUTCOME::refused("ECO: dnc merge: " + out.why);
  dnc_post_merge_outcome(out, "ECO: dnc merge: ");
  return PLEK_WORD_OUTCOME::done();
}

// The undo modes differ on purpose of the words: a single step runs under one checkpoint, while
// the whole merge is registered with STEPS. Both report their result in the ONE_ZERO form.
const PLEK_ECO_WORD k_dnc_merge_words[] = {
    {"__internal_test_dnc_merge", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::STEPS, PLEK_RESULT::ONE_ZERO,
     handle_internal_test_dnc_merge},
    {"__internal_test_dnc", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT_NO_LEGALIZE, PLEK_RESULT::ONE_ZERO,
     handle_internal_test_dnc},
};
PLEK_REGISTER_ECO_WORDS(k_dnc_merge_words);

}  // namespace
