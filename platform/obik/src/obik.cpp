/*
 * Holds the process-wide state behind the Tcl command layer and connects C++ command procedures to
 * the interpreter. The host sets the interpreter first; a package then opens a set-up, registers
 * its callback table and closes the set-up, and registration and removal both act on the innermost
 * open one. Tcl reaches the registered procedures through a shared trampoline, which counts
 * running commands and turns exceptions into Tcl errors. The remaining helpers evaluate scripts
 * and rely on Tcl's own list code to split and quote words.
 */
#include "obik/obik.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "msg/msg.h"

namespace {

struct PACKAGE_SETUP {
  std::string ns;
  std::string version;
  bool unregistering = false;
};

struct REGISTERED_COMMAND {
  Tcl_ObjCmdProc* proc = nullptr;
  std::string full_name;
};

struct OBIK_STATE {
  Tcl_Interp* interp = nullptr;
  // Programs that link the library at start-up run before Tcl exists, so no
  // static announcement happens unless the host asks for it.
  bool dynamically_loading = true;
  bool ipc_sh_mode = false;
  std::vector<PACKAGE_SETUP> setups;
  std::vector<std::string> package_order;
  // Tcl holds a raw pointer to each record as client data, so the records sit behind unique_ptr
  // and stay put when the vector grows.
  std::map<std::string, std::vector<std::unique_ptr<REGISTERED_COMMAND>>> commands;  // by namespace
  std::vector<std::unique_ptr<OBIK_TCL_COLLECTION_ITER>> collections;
  int constructed = 0;
  int running = 0;  // registered commands running now
};

// A local static is built on first use, so start-up code in other translation units can call in
// before this one's globals are set up.
OBIK_STATE& state()
{
  static OBIK_STATE s;
  return s;
}

// Every command runs through here: a C++ exception must never cross Tcl's C frames.
int trampoline(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  auto* cmd = static_cast<REGISTERED_COMMAND*>(data);
  // The destructor lowers the count on every way out, exceptions included. A command that
  // evaluates another one sees the count go from 1 to 2 and back.
  struct RUNNING {
    RUNNING() { ++state().running; }
    ~RUNNING() { --state().running; }
  } running;
  try {
    return cmd->proc(nullptr, interp, objc, objv);
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(("internal error: " + e.condition).c_str(), -1));
  } catch (const std::exception& e) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj((std::string("internal error: ") + e.what()).c_str(), -1));
  } catch (...) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("internal error: unknown exception", -1));
  }
  return TCL_ERROR;
}

// Resolves the name from the global namespace and accepts one that is already gone, for example
// because a script deleted it.
void delete_command_quietly(Tcl_Interp* interp, const std::string& name)
{
  Tcl_Command token = Tcl_FindCommand(interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY);
  if (token) Tcl_DeleteCommandFromToken(interp, token);
}

}  // namespace

// ------------------------------------------------------------- interpreter

Tcl_Interp* obik_get_interpreter() { return state().interp; }
void obik_set_interpreter(Tcl_Interp* interp) { state().interp = interp; }
bool obik_is_dynamically_loading() { return state().dynamically_loading; }
void obik_set_dynamically_loading(bool on) { state().dynamically_loading = on; }
bool obik_is_ipc_sh_mode() { return state().ipc_sh_mode; }
void obik_set_ipc_sh_mode(bool on) { state().ipc_sh_mode = on; }

// ----------------------------------------------------------- package set-up

void obik_begin_package_setup(const char* ns, const char* version, const char*, const char*, bool unregistering)
{
  state().setups.push_back({ns ? ns : "", version ? version : "", unregistering});
}

void obik_register_callbacks(const OBIK_CALLBACK* callbacks)
{
  MSG_ASSERT(!state().setups.empty(), "OBIK");
  const PACKAGE_SETUP& setup = state().setups.back();
  Tcl_Interp* interp = state().interp;
  // Without an interpreter nothing is recorded either, so the host has to set one before packages
  // register.
  if (!interp || !callbacks) return;
  auto& list = state().commands[setup.ns];
  // A package registered again keeps its first place in the order.
  if (std::find(state().package_order.begin(), state().package_order.end(), setup.ns) == state().package_order.end())
    state().package_order.push_back(setup.ns);
  for (const OBIK_CALLBACK* row = callbacks; row->name; ++row) {
    auto cmd = std::make_unique<REGISTERED_COMMAND>();
    cmd->proc = row->proc;
    cmd->full_name = setup.ns + "::" + row->name;
    auto existing = std::find_if(list.begin(), list.end(),
                                 [&](const auto& c) { return c->full_name == cmd->full_name; });
    if (existing != list.end()) {
      // Registering a package again replaces its commands.
      delete_command_quietly(interp, cmd->full_name);
      // The record may go only now: the Tcl command deleted above held a pointer to it.
      list.erase(existing);
    }
    Tcl_CreateObjCommand(interp, cmd->full_name.c_str(), trampoline, cmd.get(), nullptr);
    list.push_back(std::move(cmd));
  }
}

int obik_running_commands() { return state().running; }

void obik_end_package_setup()
{
  if (!state().setups.empty()) state().setups.pop_back();
}

void obik_unregister_package(Tcl_Interp* interp)
{
  if (state().setups.empty() || !interp) return;
  const std::string ns = state().setups.back().ns;
  auto it = state().commands.find(ns);
  if (it == state().commands.end()) return;
  // The names live in the records, so the commands are deleted before the records are erased.
  for (auto& cmd : it->second) delete_command_quietly(interp, cmd->full_name);
  state().commands.erase(it);
  auto& order = state().package_order;
  order.erase(std::remove(order.begin(), order.end(), ns), order.end());
}

std::vector<std::string> obik_package_commands(const std::string& ns)
{
  std::vector<std::string> out;
  auto it = state().commands.find(ns);
  if (it != state().commands.end())
    for (auto& cmd : it->second) out.push_back(cmd->full_name);
  return out;
}

std::vector<std::string> obik_registered_packages() { return state().package_order; }

// ------------------------------------------------------------- evaluation

int obik_tcl_eval(Tcl_Interp* interp, const char* text, bool)
{
  return Tcl_EvalEx(interp, text ? text : "", -1, 0);
}

int obik_tcl_eval_words(Tcl_Interp* interp, const std::vector<std::string>& words)
{
  // Tcl runs a list by its elements without a second round of substitution, so a word such as $x
  // or one with spaces arrives as it is. The reference held here keeps the list alive until the
  // release below.
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(list);
  for (const auto& w : words) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(w.data(), int(w.size())));
  int code = Tcl_EvalObjEx(interp, list, 0);
  Tcl_DecrRefCount(list);
  return code;
}

void obik_error_msg_impl(Tcl_Interp* interp, const char* fmt, ...)
{
  // Longer text is cut to 4095 bytes plus the terminating NUL.
  char buffer[4096];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, ap);
  va_end(ap);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(buffer, -1));
}

bool obik_split_list(const std::string& text, std::vector<std::string>* out)
{
  int count = 0;
  const char** elements = nullptr;
  if (Tcl_SplitList(nullptr, text.c_str(), &count, &elements) != TCL_OK) return false;
  // Tcl returns the pointers and the strings in one block, so the words are copied out first and a
  // single Tcl_Free then releases everything.
  out->assign(elements, elements + count);
  Tcl_Free(reinterpret_cast<char*>(elements));
  return true;
}

// Lets Tcl do the quoting by printing a one-element list: a b becomes {a b}, and an empty word
// becomes {}.
std::string obik_quote_word(const std::string& word)
{
  Tcl_Obj* obj = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(obj);
  Tcl_ListObjAppendElement(nullptr, obj, Tcl_NewStringObj(word.data(), int(word.size())));
  std::string out = Tcl_GetString(obj);
  Tcl_DecrRefCount(obj);
  return out;
}
