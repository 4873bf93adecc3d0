// A library test session on the fixture project: a fresh interpreter whose
// given host commands only record their words, clean settings and message
// log, the fixture project written to a temporary folder and opened, a
// design built at a snapshot, and the clean-up of all of it.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "fixture_designs.h"
#include "msg/msg.h"
#include "obik/obik.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_tcl_args_auto.h"
#include "plek_eco_translator.h"
#include "wep/wep.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

class PLEK_FIXTURE_SESSION {
public:
  using WORDS = std::vector<std::string>;

  // Starts the session; the recorded commands' words go to `calls`. Answers
  // "" or what went wrong.
  std::string open(const std::string& tag, std::initializer_list<const char*> recorded, std::vector<WORDS>* calls)
  {
    Tcl_FindExecutable(nullptr);
    interp = Tcl_CreateInterp();
    for (const char* command : recorded) Tcl_CreateObjCommand(interp, command, record, calls, nullptr);
    obik_set_interpreter(interp);
    cfg_clear();
    msg_clear_log();
    msg_set_printing(false);
    reset_suppress_errors_flag_for_testing();
    dir = std::filesystem::temp_directory_path() /
          (tag + "_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    if (std::string e = fixture_write_project(dir.string()); !e.empty()) return e;
    ZHD_STATUS s = zhd_project_open((dir / FIXTURE_PROJECT).string(), "");
    return s ? std::string() : s.error;
  }

  // Builds the fitter's design of the open project at `snapshot`.
  // Runs one eco word (the eco command's argument processing, then the
  // dispatcher); the Tcl result is the word's.
  bool eco_word(const WORDS& words)
  {
    std::vector<Tcl_Obj*> objv;
    objv.push_back(Tcl_NewStringObj("eco", -1));
    for (const std::string& w : words) objv.push_back(Tcl_NewStringObj(w.c_str(), -1));
    for (Tcl_Obj* o : objv) Tcl_IncrRefCount(o);
    OBIK_ARGS args;
    bool help = false;
    EXPECT_EQ(process_eco_arguments(&args, &help, int(objv.size()), objv.data()), TCL_OK);
    Tcl_ResetResult(interp);
    const bool ok = PLEK_ECO_LUR::process_command(words.at(0), interp, args);
    for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
    return ok;
  }

  static std::string load(decltype(ZHD_BUILD_OPTIONS::snapshot) snapshot, const char* stage)
  {
    ZHD_BUILD_OPTIONS o;
    o.snapshot = snapshot;
    o.stage = stage;
    ZHD_STATUS s = zhd_create_fitter_netlist(o);
    return s ? std::string() : s.error;
  }

  void close()
  {
    reset_eco_lur();
    reset_eco_state();
    clear_name_lookup();
    zhd_delete_fitter_netlist();
    // A close that fails leaves nothing a later test reads: the next session opens its own project.
    if (zhd_is_project_open()) (void)zhd_project_close(false);
    WEP_REPORT::remove_all_reports();
    obik_set_interpreter(nullptr);
    if (interp) Tcl_DeleteInterp(interp);
    interp = nullptr;
    cfg_clear();
    msg_set_printing(true);
    reset_suppress_errors_flag_for_testing();
    std::filesystem::remove_all(dir);
  }

  Tcl_Interp* interp = nullptr;
  std::filesystem::path dir;

private:
  static int record(ClientData data, Tcl_Interp*, int objc, Tcl_Obj* const objv[])
  {
    WORDS words;
    for (int i = 0; i < objc; ++i) words.emplace_back(Tcl_GetString(objv[i]));
    static_cast<std::vector<WORDS>*>(data)->push_back(std::move(words));
    return TCL_OK;
  }
};
