/*
 * Turns one Tcl call into a run of the given body, leaving the body's answer or an error text as
 * the interpreter's result.
 */
#include "host_status_command.h"

#include <fmt/format.h>

#include "msg/msg.h"

namespace zorvant::host {

int run_status_command(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], const char* name,
                       HOST_CALL_RECORDER record, const HOST_STATUS_BODY& body)
{
  HOST_WORDS words;
  for (int i = 1; i < objc; ++i) {
    int length = 0;
    const char* text = Tcl_GetStringFromObj(objv[i], &length);
    words.emplace_back(text, size_t(length));
  }
  Tcl_Obj* result = nullptr;
  ZHD_STATUS status;
  // A C++ exception must never cross Tcl's C frames.
  try {
    status = body(words, &result);
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    status = ZHD_STATUS::fail("internal error: " + e.condition);
  } catch (const std::exception& e) {
    status = ZHD_STATUS::fail(std::string("internal error: ") + e.what());
  } catch (...) {
    status = ZHD_STATUS::fail("internal error: unknown exception");
  }
  int code = TCL_OK;
  if (status) {
    // Without an answer the result is cleared, so text left there earlier cannot pass for this
    // command's answer.
    if (result)
      Tcl_SetObjResult(interp, result);
    else
      Tcl_ResetResult(interp);
  } else {
    if (result) {  // an answer made before the failure is dropped
      // Taking and dropping a reference frees a new object with count zero, but spares one still
      // held elsewhere.
      Tcl_IncrRefCount(result);
      Tcl_DecrRefCount(result);
    }
    std::string text = fmt::format("ERROR: {}: {}", name, status.error);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), int(text.size())));
    code = TCL_ERROR;
  }
  // Runs last, once the interpreter holds the final result; the recorder's return value replaces
  // the code.
  return record ? record(interp, objc, objv, code) : code;
}

}  // namespace zorvant::host
