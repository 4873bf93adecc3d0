// Tcl's library (list quoting, the command parser) serves the settings files
// also in programs that never create an interpreter; its subsystems must be
// set up before the first call.
#pragma once

#include <tcl.h>

inline void zhd_ensure_tcl_ready()
{
  // Tcl_FindExecutable(NULL) sets up the subsystems once and keeps a name
  // the host gave before.
  static const bool ready = (Tcl_FindExecutable(nullptr), true);
  (void)ready;
}
