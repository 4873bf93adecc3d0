// set_edge_delay [-max|-min] <n>ps -from {<lut>|data*} -to {<lut>|combout}
//                [-maintain_existing_unateness] [-immediate]
//
// Fixes the delay of a LUT's data arcs in the timing netlist of the loaded
// design (the session's timing netlist; one is made when there is none).
// The bound stays for every later derivation of the LUT's arcs while that
// timing netlist lives; with -immediate the arcs carry it at once and the
// timing is brought up to date. Answers the LUT's bounds {max min} in ps
// (-1: the delay model's). Every word is data: nothing is evaluated.
#include "host_edge_delay_command.h"

#include "host_status_command.h"

#include <string>

#include "timing/edge_delay.h"
#include "timing/kem.h"
#include "zhd/zhd_env.h"

namespace zorvant::host {

namespace {

// The session's timing netlist, or a new one of the loaded design.
ZHD_STATUS session_timing(KEM_NETLIST** out)
{
  if (KEM_NETLIST* kem = KEM_MANAGER::get()->get_kem_netlist()) {
    *out = kem;
    return ZHD_STATUS::ok();
  }
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return ZHD_STATUS::fail("no design is loaded (load one with eco_load_design)");
  TREN_WIV_UTILITY* wiv = env->get_wiv_utility_or_create_if_necessary(0, 2, 5);
  if (!wiv || !wiv->get_kem_netlist()) return ZHD_STATUS::fail(env->last_error());
  *out = wiv->get_kem_netlist();
  return ZHD_STATUS::ok();
}

ZHD_STATUS set_edge_delay(const HOST_WORDS& words, Tcl_Obj** result)
{
  // The statement the timing library reads: every word braced, so a pin
  // name with blanks stays one word; a closing brace cannot be braced.
  std::string statement = "set_edge_delay";
  bool immediate = false;
  for (const std::string& w : words) {
    if (w.find_first_of("{}") != std::string::npos)
      return ZHD_STATUS::fail("the word \"" + w + "\" holds a brace, which no pin name of a LUT can");
    if (w == "-immediate") immediate = true;
    statement += " {" + w + "}";
  }
  KEM_NETLIST* kem = nullptr;
  if (ZHD_STATUS s = session_timing(&kem); !s) return s;
  TIMING_EDGE_DELAY_APPLIED applied;
  std::string why;
  if (!timing_apply_edge_delay(*kem, statement, immediate, &applied, &why)) return ZHD_STATUS::fail(why);
  Tcl_Obj* bounds[2] = {Tcl_NewIntObj(applied.bounds.max_ps), Tcl_NewIntObj(applied.bounds.min_ps)};
  *result = Tcl_NewListObj(2, bounds);
  return ZHD_STATUS::ok();
}

HOST_CALL_RECORDER& recorder()
{
  static HOST_CALL_RECORDER record = nullptr;
  return record;
}

int run_set_edge_delay(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  return run_status_command(interp, objc, objv, "set_edge_delay", recorder(), set_edge_delay);
}

}  // namespace

void create_edge_delay_command(Tcl_Interp* interp, HOST_CALL_RECORDER record)
{
  recorder() = record;
  Tcl_CreateObjCommand(interp, "set_edge_delay", run_set_edge_delay, nullptr, nullptr);
}

}  // namespace zorvant::host
