// The fixture of the merge tests: the fixture project's design loaded at
// its final snapshot, the working folder the project's, `eco` words run
// through the word table.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nlx/nlx_routing.h"
#include "plek_eco_tcl.h"
#include "plek_eco_words.h"
#include "plek_fixture_session.h"
#include "plek_tcl_args_auto_gen.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

// Opens a session for each test, loads the design and moves the process into the session's folder;
// TearDown goes back and closes the session. In between, run_word turns plain strings into Tcl
// objects, parses them and runs the word. The netlist and routing accessors read global state, so
// they are for use after SetUp.
class dnc_merge_fixture : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The suite name, not the test name: tests of one suite open their sessions under the same
    // tag.
    const std::string tag = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
    ASSERT_EQ(m_session.open(tag, {"post_message"}, &m_calls), "");
    MSG_INTERNAL_ERROR::set_test_mode(true);
    ASSERT_EQ(m_session.load(ZHD_SNAPSHOT_BASE::final, "finalize"), "");
    init_eco_state(snapshot_enum_from_name(ZHD_ROOT::get().get_current_snapshot_name()));
    m_cwd = std::filesystem::current_path();
    std::filesystem::current_path(m_session.dir);
  }
  void TearDown() override
  {
    std::filesystem::current_path(m_cwd);
    m_session.close();
  }
  // Runs one word of the eco command.
  bool run_word(const PLEK_FIXTURE_SESSION::WORDS& words)
  {
    std::vector<Tcl_Obj*> objv{Tcl_NewStringObj("eco", -1)};
    for (const std::string& w : words) objv.push_back(Tcl_NewStringObj(w.c_str(), -1));
    // New Tcl objects start at reference count zero; this reference keeps them alive until the
    // matching decrement below.
    for (Tcl_Obj* o : objv) Tcl_IncrRefCount(o);
    OBIK_ARGS args;
    bool help = false;
    // A parse failure marks the test failed, yet the word still runs; the returned bool reflects
    // the word's code alone.
    EXPECT_EQ(process_eco_arguments(&args, &help, int(objv.size()), objv.data()), TCL_OK);
    const int code = plek_run_eco_word(PLEK_WORD_CALL{words.at(0), m_session.interp, args});
    for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
    return code == TCL_OK;
  }
  static NLX_ATOM_NETLIST& top() { return *ZHD_ROOT::get().get_design()->get_top_partition()->get_netlist(); }
  static NLX_RE_ROUTING& routing() { return *TREN_ENV::get_env()->get_routing(); }

  PLEK_FIXTURE_SESSION m_session;
  std::vector<PLEK_FIXTURE_SESSION::WORDS> m_calls;
  std::filesystem::path m_cwd;
};
