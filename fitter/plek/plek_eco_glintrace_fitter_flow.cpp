// The tap insertion as a step of the compile flow: `eco glintrace_fitter_flow
// <stage>`, evaluated by the compile after the plan, place and finalize
// stages of a design whose project names a tap file. The flow gate decides
// whether the stage runs the tap insertion; before the final stage the taps
// are only connected, so that the stages that follow place and route them
// with the rest of the design.
#include <optional>
#include <string>

#include "lur/lur_types.h"
#include "obik/obik.h"
#include "plek_eco_glintrace.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_eco_words.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"

namespace {

// The engine state of the edit context a stage asks for.
std::optional<LUR_STATE> stage_engine_state(const std::string& stage)
{
  if (stage == "planned") return LUR_STATE_PLANNED;
  if (stage == "placed") return LUR_STATE_PLACED;
  return std::nullopt;
}

}  // namespace

bool glt_fitter_flow(Tcl_Interp* interp, const std::string& stage)
{
  if (!is_glt_flow_needed()) {
    PLEK_DEBUG("PLEK_ECO_GLINTRACE says not needed!");
    return true;
  }
  const bool loaded_here = check_design_loaded() != 0;
  if (loaded_here) obik_tcl_eval_words(interp, {"eco", "init_design"});
  // An existing edit context keeps its stage.
  PLEK_ECO_LUR::get_instance(stage_engine_state(stage));
  if (!eval_tcl_bool(interp, {"eco", "process_glt"})) return false;
  eval_tcl_bool(interp, {"eco", "report_glt"});
  if (loaded_here) {
    obik_tcl_eval_words(interp, {"eco", "unload_design"});
    clear_name_lookup();
  }
  return true;
}

namespace {

PLEK_WORD_OUTCOME handle_glintrace_fitter_flow(const PLEK_WORD_CALL& call)
{
  return PLEK_WORD_OUTCOME::done(glt_fitter_flow(call.interp, call.arg(1)));
}

const PLEK_ECO_WORD k_glt_fitter_flow_words[] = {
    {"glintrace_fitter_flow", "", PLEK_NEEDS::NOTHING, PLEK_UNDO::STEPS, PLEK_RESULT::ONE_ZERO_OK,
     handle_glintrace_fitter_flow},
};
PLEK_REGISTER_ECO_WORDS(k_glt_fitter_flow_words);

}  // namespace
