// Host commands of the shell that the library and its users evaluate.
#include <fmt/format.h>

#include <array>
#include <cstring>

#include "host_design_commands.h"
#include "host_project_commands.h"
#include "host_timing_commands.h"
#include "host_shell.h"
#include "host_shell_internal.h"
#include "msg/msg.h"
#include "obik/obik.h"

namespace zorvant::host {

namespace {

std::vector<HOST_CALL>& call_log()
{
  static std::vector<HOST_CALL> log;
  return log;
}

std::vector<std::string> words_of(int objc, Tcl_Obj* const objv[])
{
  std::vector<std::string> words;
  for (int i = 0; i < objc; ++i) words.emplace_back(Tcl_GetString(objv[i]));
  return words;
}

int finish(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], int code)
{
  call_log().push_back({words_of(objc, objv), code, Tcl_GetStringResult(interp)});
  return code;
}

int set_error(Tcl_Interp* interp, const std::string& text)
{
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), -1));
  return TCL_ERROR;
}

// post_message ?-type info|warning|error|critical_warning|extra_info? <text>
int post_message_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  std::string type = "info";
  int i = 1;
  if (objc == 4 && std::strcmp(Tcl_GetString(objv[1]), "-type") == 0) {
    type = Tcl_GetString(objv[2]);
    i = 3;
  }
  if (objc - i != 1) {
    Tcl_WrongNumArgs(interp, 1, objv, "?-type type? text");
    return finish(interp, objc, objv, TCL_ERROR);
  }
  MSG_LOG_RECORD r;
  r.channel = MSG_CHANNEL::POST_MESSAGE;
  if (type == "error")
    r.type = MSG_POST_TYPE_ERROR;
  else if (type == "warning" || type == "critical_warning")
    r.type = MSG_POST_TYPE_WARNING;
  else if (type == "info" || type == "extra_info")
    r.type = MSG_POST_TYPE_INFO;
  else
    return finish(interp, objc, objv, set_error(interp, "ERROR: post_message: bad message type \"" + type + "\""));
  r.text = Tcl_GetString(objv[i]);
  msg_log_append(std::move(r));
  Tcl_ResetResult(interp);
  return finish(interp, objc, objv, TCL_OK);
}

// load_package <name>
int load_package_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "package");
    return finish(interp, objc, objv, TCL_ERROR);
  }
  return finish(interp, objc, objv, load_library_package(interp, Tcl_GetString(objv[1])));
}

// Forwards to an eco word of the library: {eco <word> <values...>}.
int forward_to_eco(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], const char* word,
                   const char* default_first = nullptr)
{
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(list);
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("eco", -1));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(word, -1));
  for (int i = 1; i < objc; ++i) {
    const char* v = Tcl_GetString(objv[i]);
    if (i == 1 && default_first && !*v) v = default_first;
    if (*v) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(v, -1));
  }
  int code = Tcl_EvalObjEx(interp, list, 0);
  Tcl_DecrRefCount(list);
  return code;
}

int internal_load_design_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  return finish(interp, objc, objv, forward_to_eco(interp, objc, objv, "load_design", "final"));
}

int internal_commit_design_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  return finish(interp, objc, objv, forward_to_eco(interp, objc, objv, "commit_design"));
}

// A host command whose work is not available in this build: records the call
// and fails with a message that names it.
int not_available_cmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  const char* name = static_cast<const char*>(data);
  return finish(interp, objc, objv, set_error(interp, fmt::format("ERROR: {}: not available in this build yet", name)));
}

// Host commands that later stages of the shell provide; until then they fail clearly.
constexpr std::array k_pending_commands = {
    "_internal_eco_adjust_pll_internal_",
    "_internal_eco_modify_pll_division_internal_",
    "_internal_eco_modify_pll_phase_internal_",
    "_internal_eco_modify_pll_bandwidth_internal_",
    "set_edge_delay",
    "port_translation",
};

// host_call_log ?-clear?: the host commands evaluated so far, as a list of
// {words code result} entries.
int host_call_log_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  if (objc == 2 && std::strcmp(Tcl_GetString(objv[1]), "-clear") == 0) {
    call_log().clear();
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  if (objc != 1) {
    Tcl_WrongNumArgs(interp, 1, objv, "?-clear?");
    return TCL_ERROR;
  }
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const HOST_CALL& call : call_log()) {
    Tcl_Obj* words = Tcl_NewListObj(0, nullptr);
    for (const auto& w : call.words) Tcl_ListObjAppendElement(nullptr, words, Tcl_NewStringObj(w.data(), int(w.size())));
    Tcl_Obj* entry[3] = {words, Tcl_NewIntObj(call.code), Tcl_NewStringObj(call.result.data(), int(call.result.size()))};
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(3, entry));
  }
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

// message_log ?-clear?: the posted messages as {channel type id text} entries.
int message_log_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  if (objc == 2 && std::strcmp(Tcl_GetString(objv[1]), "-clear") == 0) {
    msg_clear_log();
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  if (objc != 1) {
    Tcl_WrongNumArgs(interp, 1, objv, "?-clear?");
    return TCL_ERROR;
  }
  static const char* const channels[] = {"catalogue", "post_message", "debug", "internal_error"};
  static const char* const types[] = {"error", "info", "warning"};
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const MSG_LOG_RECORD& r : msg_log()) {
    Tcl_Obj* entry[4] = {Tcl_NewStringObj(channels[int(r.channel)], -1), Tcl_NewStringObj(types[int(r.type)], -1),
                         Tcl_NewWideIntObj(r.id), Tcl_NewStringObj(r.text.data(), int(r.text.size()))};
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(4, entry));
  }
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

}  // namespace

const std::vector<HOST_CALL>& host_call_log() { return call_log(); }
void clear_host_call_log() { call_log().clear(); }

void create_host_commands(Tcl_Interp* interp)
{
  Tcl_CreateObjCommand(interp, "post_message", post_message_cmd, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "load_package", load_package_cmd, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "_internal_eco_load_design_internal_", internal_load_design_cmd, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "_internal_eco_commit_design_internal_", internal_commit_design_cmd, nullptr, nullptr);
  for (const char* name : k_pending_commands)
    Tcl_CreateObjCommand(interp, name, not_available_cmd, const_cast<char*>(name), nullptr);
  create_project_commands(interp, finish);
  create_design_commands(interp, finish);
  create_timing_commands(interp, finish);
  Tcl_CreateObjCommand(interp, "host_call_log", host_call_log_cmd, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "message_log", message_log_cmd, nullptr, nullptr);
  obik_create_collection_commands(interp);
}

}  // namespace zorvant::host
