// Host commands of the shell that the library and its users evaluate.
#include <fmt/format.h>

#include <array>
#include <cstring>

#include "host_design_commands.h"
#include "host_eco_fitter_commands.h"
#include "host_edge_delay_command.h"
#include "host_pll_commands.h"
#include "host_project_commands.h"
#include "host_shell.h"
#include "host_shell_internal.h"
#include "host_timing_commands.h"
#include "msg/msg.h"
#include "obik/obik.h"

namespace zorvant::host {

namespace {

constexpr size_t k_call_log_entries = 1000;
constexpr size_t k_call_log_bytes = size_t(16) << 20;
constexpr size_t k_call_log_text = 4096;

MSG_RECENT_LOG<HOST_CALL>& call_log()
{
  static MSG_RECENT_LOG<HOST_CALL> log(k_call_log_entries, k_call_log_bytes);
  return log;
}

// A word or result as the call log keeps it: whole up to 4 KiB, else its start
// (cut between characters) and its length.
std::string logged_text(const char* text, size_t size)
{
  if (size <= k_call_log_text) return std::string(text, size);
  size_t keep = k_call_log_text;
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return fmt::format("{}... ({} bytes in all)", std::string_view(text, keep), size);
}

std::string logged_text(Tcl_Obj* obj)
{
  int size = 0;
  const char* text = Tcl_GetStringFromObj(obj, &size);
  return logged_text(text, size_t(size));
}

int finish(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], int code)
{
  if (call_log().max_entries() == 0) return code;
  HOST_CALL call;
  size_t bytes = sizeof call;
  for (int i = 0; i < objc; ++i) {
    call.words.push_back(logged_text(objv[i]));
    bytes += sizeof(std::string) + call.words.back().size();
  }
  call.code = code;
  call.result = logged_text(Tcl_GetObjResult(interp));
  bytes += call.result.size();
  call_log().push(std::move(call), bytes);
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
  const std::string name = Tcl_GetString(objv[1]);
  // The recompile engine and eco_fitter are the host's own packages; the
  // others are the library's.
  if (name == "rapid_recompile") return finish(interp, objc, objv, load_rapid_recompile_package(interp));
  if (is_eco_fitter_package(name)) return load_eco_fitter_package(interp, finish);
  return finish(interp, objc, objv, load_library_package(interp, name));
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
    "port_translation",
};

// The options shared by the two log commands: `-clear` empties the log,
// `-limit ?n?` answers (after setting) how many entries it keeps; 0 switches it
// off. Answers true when an option was handled (`*code` set) and false when
// the command was called without words and should list the log.
bool log_options(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], void (*clear)(), size_t (*limit)(),
                 void (*set_limit)(size_t), int* code)
{
  *code = TCL_OK;
  const char* option = objc >= 2 ? Tcl_GetString(objv[1]) : "";
  if (objc == 1) return false;
  if (objc == 2 && std::strcmp(option, "-clear") == 0) {
    clear();
    Tcl_ResetResult(interp);
    return true;
  }
  if ((objc == 2 || objc == 3) && std::strcmp(option, "-limit") == 0) {
    if (objc == 3) {
      Tcl_WideInt n = 0;
      if (Tcl_GetWideIntFromObj(nullptr, objv[2], &n) != TCL_OK || n < 0) {
        *code = set_error(interp, fmt::format("ERROR: {}: -limit needs a whole number of entries, 0 or more, not \"{}\"",
                                              Tcl_GetString(objv[0]), Tcl_GetString(objv[2])));
        return true;
      }
      set_limit(size_t(n));
    }
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(Tcl_WideInt(limit())));
    return true;
  }
  Tcl_WrongNumArgs(interp, 1, objv, "?-clear | -limit ?entries??");
  *code = TCL_ERROR;
  return true;
}

// host_call_log ?-clear | -limit ?n??: the newest host commands evaluated, as
// a list of {words code result} entries, oldest first.
int host_call_log_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  int code = TCL_OK;
  if (log_options(interp, objc, objv, clear_host_call_log, host_call_log_max_entries, set_host_call_log_max_entries,
                  &code))
    return code;
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const HOST_CALL& call : host_call_log()) {
    Tcl_Obj* words = Tcl_NewListObj(0, nullptr);
    for (const auto& w : call.words) Tcl_ListObjAppendElement(nullptr, words, Tcl_NewStringObj(w.data(), int(w.size())));
    Tcl_Obj* entry[3] = {words, Tcl_NewIntObj(call.code), Tcl_NewStringObj(call.result.data(), int(call.result.size()))};
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(3, entry));
  }
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

// message_log ?-clear | -limit ?n??: the newest posted messages as {channel
// type id text} entries, oldest first.
int message_log_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  int code = TCL_OK;
  if (log_options(interp, objc, objv, msg_clear_log, msg_log_max_records, msg_set_log_max_records, &code)) return code;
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

const std::deque<HOST_CALL>& host_call_log() { return call_log().entries(); }
void clear_host_call_log() { call_log().clear(); }
size_t host_call_log_max_entries() { return call_log().max_entries(); }
void set_host_call_log_max_entries(size_t entries) { call_log().set_max_entries(entries); }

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
  create_edge_delay_command(interp, finish);
  create_pll_commands(interp, finish);
  Tcl_CreateObjCommand(interp, "host_call_log", host_call_log_cmd, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "message_log", message_log_cmd, nullptr, nullptr);
  obik_create_collection_commands(interp);
}

}  // namespace zorvant::host
