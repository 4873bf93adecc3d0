// Tracing and yes-or-no Tcl evaluation of the logic-analyzer tap flows.
#include "plek_eco_glintrace_trace.h"

#include <fstream>

#include "lur/lur_types.h"
#include "nlx/nlx_routing.h"
#include "obik/obik.h"
#include "plek_eco_glintrace.h"
#include "plek_eco_translator.h"

void trace_lur_result(const LUR_RESULT& result)
{
  plek_debug_printf(PLEK_DEBUG_LEVEL, "%s", safe_printf("LUR implement result: %s", lur_status_text(result.status)));
}

bool dump_routing(const NLX_RE_ROUTING& routing, const std::string& path)
{
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out) return false;
  out << routing.debug_dump();
  out.close();
  return bool(out);
}

namespace {

// The command as Tcl text, each word a quoted list element (for the trace).
std::string command_text(const std::vector<std::string>& words)
{
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += obik_quote_word(w);
  }
  return out;
}

}  // namespace

bool glt_eval_tcl_words_traced(Tcl_Interp* interp, const std::vector<std::string>& words)
{
  if (!interp) PLEK_INTERNAL_ERROR("interp");
  const std::string command = command_text(words);
  const int code = obik_tcl_eval_words(interp, words);
  if (code != TCL_OK) {
    // The command was expected to answer; its failure is the flow's to
    // weigh, so it is a warning that keeps the reason.
    const std::string why = Tcl_GetStringResult(interp);
    PLEK_DEBUG("TCL: false ({} 0) [{}]", code, command);
    post_tcl_message("warning", "ECO: \"%s\" failed: %s", command, why);
    return false;
  }
  int value = 0;
  const int read = Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &value);
  const bool answer = read == TCL_OK && value != 0;
  PLEK_DEBUG("TCL: {} ({} {}) [{}]", answer, read, read == TCL_OK ? value : 0, command);
  return answer;
}

namespace {

// The tap flows evaluate their yes-or-no commands through the traced evaluation.
[[maybe_unused]] const bool k_traced_eval_installed = [] {
  glt_set_eval_tcl_bool(glt_eval_tcl_words_traced);
  return true;
}();

}  // namespace
