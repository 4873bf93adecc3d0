// Developer tracing and yes-or-no Tcl evaluation of the logic-analyzer tap
// flows: the printf-style debug entry, the trace of an edit-engine implement
// result, the routing dump, and the evaluation of an eco or host command for
// a truth value.
#pragma once

#include <tcl.h>

#include <string>
#include <vector>

#include "msg/msg.h"
#include "plek_utils.h"

struct LUR_RESULT;
class NLX_RE_ROUTING;

// Posts one debug line of tag PLEK at `level` when that level is enabled;
// the printf-style format is filled safely (a format that does not fit its
// arguments posts the mismatch listing). True when the line was posted. No
// argument is formatted while the level is off.
template <typename... Args>
bool plek_debug_printf(MSG_D_LEVEL level, const char* format, const Args&... args)
{
  if (!msg_debug_enabled(level)) return false;
  plek_debug_line(safe_printf(format, args...));
  return true;
}

// "LUR implement result: <status text>" at level 2.
void trace_lur_result(const LUR_RESULT& result);

// Writes the routing's text dump to `path` (an existing file is replaced).
// A path that cannot be written writes nothing and answers false.
bool dump_routing(const NLX_RE_ROUTING& routing, const std::string& path);

// Evaluates one command given as words (each word passed as it stands, so
// names need no quoting) and answers whether its result reads as a non-zero
// integer. A command that ends in a Tcl error answers false and its error
// text is posted as a warning (the flow that asked goes on); the trace line
// "TCL: <answer> (<code> <value>) [<command>]" follows every call. This is
// the evaluation the tap flows install as their eval_tcl_bool.
bool glt_eval_tcl_words_traced(Tcl_Interp* interp, const std::vector<std::string>& words);
