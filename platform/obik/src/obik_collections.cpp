// Collections handed to Tcl, and the Tcl commands that walk them.
#include <map>
#include <memory>

#include "obik/obik.h"

namespace {

// Maps handle strings to iterators. Owned entries are deleted with the table; borrowed ones are
// bare pointers whose objects the caller must keep alive while the handle is in use. Both maps
// draw names from the one counter, so a handle tells nothing about ownership.
struct COLLECTION_TABLE {
  std::map<std::string, std::unique_ptr<OBIK_TCL_COLLECTION_ITER>> owned;
  std::map<std::string, OBIK_TCL_COLLECTION_ITER*> borrowed;
  unsigned next = 0;
};

COLLECTION_TABLE& table()
{
  // Built on the first call, so a collection may be registered even during static initialisation.
  static COLLECTION_TABLE t;
  return t;
}

// On an unknown handle the error text is already in the interpreter, so callers just return
// TCL_ERROR.
OBIK_TCL_COLLECTION_ITER* collection_arg(Tcl_Interp* interp, Tcl_Obj* handle)
{
  OBIK_TCL_COLLECTION_ITER* iter = obik_find_collection(Tcl_GetString(handle));
  if (!iter)
    Tcl_SetObjResult(interp, Tcl_NewStringObj(
                                 (std::string("ERROR: unknown collection handle ") + Tcl_GetString(handle)).c_str(), -1));
  return iter;
}

int collection_size_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "handle");
    return TCL_ERROR;
  }
  OBIK_TCL_COLLECTION_ITER* iter = collection_arg(interp, objv[1]);
  if (!iter) return TCL_ERROR;
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(Tcl_WideInt(iter->size())));
  return TCL_OK;
}

int collection_to_list_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "handle");
    return TCL_ERROR;
  }
  OBIK_TCL_COLLECTION_ITER* iter = collection_arg(interp, objv[1]);
  if (!iter) return TCL_ERROR;
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  // The cursor lives in the iterator itself, so a walk must rewind first or it would resume where
  // the last one ended.
  for (iter->rewind(); !iter->is_done(); iter->next()) {
    std::string s = iter->current_string();
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(s.data(), int(s.size())));
  }
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

int collection_foreach_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  if (objc != 4) {
    Tcl_WrongNumArgs(interp, 1, objv, "varName handle body");
    return TCL_ERROR;
  }
  OBIK_TCL_COLLECTION_ITER* iter = collection_arg(interp, objv[2]);
  if (!iter) return TCL_ERROR;
  for (iter->rewind(); !iter->is_done(); iter->next()) {
    std::string s = iter->current_string();
    // TCL_LEAVE_ERR_MSG leaves the reason in the interpreter, for instance when the variable is
    // read-only.
    if (!Tcl_ObjSetVar2(interp, objv[1], nullptr, Tcl_NewStringObj(s.data(), int(s.size())), TCL_LEAVE_ERR_MSG))
      return TCL_ERROR;
    int code = Tcl_EvalObjEx(interp, objv[3], 0);
    // Break ends the loop yet the command still succeeds; an error or a return from the body goes
    // to the caller unchanged.
    if (code == TCL_BREAK) break;
    if (code == TCL_CONTINUE || code == TCL_OK) continue;
    return code;
  }
  // Drops the result of the last body run, so the loop returns an empty string.
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace

std::string OBIK_TCL_COLLECTION_ITER::current_string() const { return std::to_string(current_id()); }

// With take_ownership the iterator must come from new, since a unique_ptr will delete it. The
// first handle is "_col0", the next "_col1".
std::string obik_create_collection(OBIK_TCL_COLLECTION_ITER* iter, bool take_ownership)
{
  std::string handle = "_col" + std::to_string(table().next++);
  if (take_ownership)
    table().owned[handle].reset(iter);
  else
    table().borrowed[handle] = iter;
  return handle;
}

OBIK_TCL_COLLECTION_ITER* obik_find_collection(const std::string& handle)
{
  auto it = table().owned.find(handle);
  if (it != table().owned.end()) return it->second.get();
  auto b = table().borrowed.find(handle);
  return b != table().borrowed.end() ? b->second : nullptr;
}

void obik_create_collection_commands(Tcl_Interp* interp)
{
  Tcl_CreateObjCommand(interp, "collection_size", collection_size_cmd, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "collection_to_list", collection_to_list_cmd, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "collection_foreach", collection_foreach_cmd, nullptr, nullptr);
}
