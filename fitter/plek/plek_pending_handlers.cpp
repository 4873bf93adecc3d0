// Commands whose work is not available in this build yet: each checks its
// arguments (so help and argument errors work), then fails with a clear error.
// A command leaves this list when its handler is written; every command of
// the five packages has one now, so the list is empty.
#include "plek_tcl_args_auto.h"

#define PLEK_PENDING_HANDLER(handler, record)                                      \
  int plek_##handler(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) \
  {                                                                               \
    return plek_not_available(PLEK_CMD_##record, interp, objc, objv);             \
  }

