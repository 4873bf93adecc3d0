// An interpreter handed to the command layer, as the host shell does.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>

#include <string>
#include <vector>

#include "msg/msg.h"
#include "obik/obik.h"

class InterpTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    interp = Tcl_CreateInterp();
    obik_set_interpreter(interp);
    MSG_INTERNAL_ERROR::set_test_mode(true);
    msg_set_printing(false);
  }
  void TearDown() override
  {
    obik_set_interpreter(nullptr);
    Tcl_DeleteInterp(interp);
  }

  // Words as Tcl objects (kept alive by the fixture).
  std::vector<Tcl_Obj*> objs(const std::vector<std::string>& words)
  {
    std::vector<Tcl_Obj*> out;
    for (const auto& w : words) {
      Tcl_Obj* o = Tcl_NewStringObj(w.c_str(), -1);
      Tcl_IncrRefCount(o);
      keep.push_back(o);
      out.push_back(o);
    }
    return out;
  }
  ~InterpTest() override
  {
    for (Tcl_Obj* o : keep) Tcl_DecrRefCount(o);
  }

  std::string result() const { return Tcl_GetStringResult(interp); }

  Tcl_Interp* interp = nullptr;
  std::vector<Tcl_Obj*> keep;
};
