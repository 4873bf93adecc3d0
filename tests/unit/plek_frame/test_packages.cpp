/*
 * Loads the command packages into a Tcl interpreter and checks what a script then sees: the
 * commands present, their error messages, and the words that forwarding commands pass on to the
 * host. The tests drive the packages through Tcl scripts and also call the init, register and
 * unregister functions directly. These functions depend on the interpreter set with
 * obik_set_interpreter, and without one they raise an internal error.
 */
#include <gtest/gtest.h>

#include "frame_fixture.h"
#include "gen/gen.h"
#include "plek_tcl_args_auto.h"

namespace {

class Packages : public InterpTest {
protected:
  // The length -1 makes Tcl read the script up to its terminating null. The next evaluation
  // replaces the result, so a message has to be compared before eval is called again.
  int eval(const std::string& script) { return Tcl_EvalEx(interp, script.c_str(), -1, 0); }
};

}  // namespace

TEST_F(Packages, InitRegistersItsCommandsAndAnnouncesTheOthers)
{
  ASSERT_TRUE(obik_is_dynamically_loading());  // linked at start-up: no static announcement at load
  EXPECT_EQ(Netlist_Init(interp), TCL_OK);
  EXPECT_EQ(eval("package present ::zorvant::netlist"), TCL_OK);
  EXPECT_EQ(result(), "1.0");
  // Netlist_Init announced the other four as static packages.
  ASSERT_EQ(eval("load {} Eco"), TCL_OK) << result();
  // With an empty file name, load looks for a static package of the given name and runs its init
  // procedure, so no library file is involved.
  ASSERT_EQ(eval("load {} Eco_advanced; load {} Fitter_draw; load {} Fitter_utilities"), TCL_OK) << result();
  // The sizes add up to 53 + 1 + 17 + 21 + 16 = 108, the number of command records.
  const std::pair<const char*, size_t> counts[] = {{"::zorvant::eco", 53},
                                                   {"::zorvant::eco_advanced", 1},
                                                   {"::zorvant::fitter_draw", 17},
                                                   {"::zorvant::fitter_utilities", 21},
                                                   {"::zorvant::netlist", 16}};
  for (auto [ns, n] : counts) {
    EXPECT_EQ(obik_package_commands(ns).size(), n) << ns;
    ASSERT_EQ(eval(std::string("package present ") + ns), TCL_OK) << ns;
  }
  EXPECT_EQ(obik_package_commands("::zorvant::eco_advanced").at(0), "::zorvant::eco_advanced::eco");
  // The command name eco::report_partitions contains a namespace separator itself, so the command
  // sits one namespace deeper than the others.
  ASSERT_EQ(eval("info commands ::zorvant::eco::eco::report_partitions"), TCL_OK);
  EXPECT_EQ(result(), "::zorvant::eco::eco::report_partitions");

  // A command checks its arguments before it asks for a design.
  EXPECT_EQ(eval("::zorvant::netlist::get_netlist_node_id"), TCL_ERROR);
  EXPECT_EQ(result(), "ERROR: get_netlist_node_id: missing required option -name");
  // With -name given the argument check passes, and the call gets as far as the missing netlist.
  EXPECT_EQ(eval("::zorvant::netlist::get_netlist_node_id -name x"), TCL_ERROR);
  EXPECT_EQ(result(), "ERROR: Netlist not loaded");
  // Help succeeds without the required -name and without a netlist, so it is handled ahead of both
  // checks.
  EXPECT_EQ(eval("::zorvant::netlist::get_netlist_node_id -help"), TCL_OK);

  // Unloading a package removes its commands.
  EXPECT_EQ(Netlist_Unload(interp, 0), TCL_OK);
  EXPECT_TRUE(obik_package_commands("::zorvant::netlist").empty());
  ASSERT_EQ(eval("info commands ::zorvant::netlist::*"), TCL_OK);
  EXPECT_EQ(result(), "");
  for (auto fn : {Eco_Unload, Eco_advanced_Unload, Fitter_draw_Unload, Fitter_utilities_Unload})
    EXPECT_EQ(fn(interp, 0), TCL_OK);
}

TEST_F(Packages, InitReturnsOkWhenProvidingFails)
{
  // Tcl refuses to provide one package in two versions, so this earlier 2.0 makes the package's
  // own provide fail.
  ASSERT_EQ(eval("package provide ::zorvant::fitter_draw 2.0"), TCL_OK);
  EXPECT_NE(plek_fitter_draw_register_tcl(), TCL_OK);
  // The init function does not pass the failure on, so its return value cannot tell a caller that
  // the package was not provided.
  EXPECT_EQ(Fitter_draw_Init(interp), TCL_OK);
  plek_fitter_draw_unregister_tcl();
}

TEST_F(Packages, NoInterpreterIsAnInternalError)
{
  obik_set_interpreter(nullptr);
  try {
    plek_netlist_unregister_tcl();
    FAIL();
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    EXPECT_EQ(e.condition, "A Tcl interpreter must exist before unregistering ::zorvant::netlist!");
  }
  try {
    plek_eco_register_tcl();
    FAIL();
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    EXPECT_EQ(e.condition, "A Tcl interpreter must exist before registering ::zorvant::eco!");
  }
  // The interpreter is put back so that whatever runs after the test body finds the fixture's one
  // again.
  obik_set_interpreter(interp);
}

TEST_F(Packages, ForwardingCommandsPassValuesInTheirFixedOrder)
{
  ASSERT_EQ(Eco_Init(interp), TCL_OK);
  // A stand-in host command that returns the words it received.
  ASSERT_EQ(eval("foreach c {_internal_eco_load_design_internal_ _internal_eco_commit_design_internal_ "
                 "_internal_eco_adjust_pll_internal_ _internal_eco_modify_pll_division_internal_ "
                 "_internal_eco_modify_pll_phase_internal_ _internal_eco_modify_pll_bandwidth_internal_} "
                 "{proc $c args {return \"[llength $args]:[join $args |]\"}}"),
            TCL_OK);
  // The host's answer is the word count, a colon and the words joined by bars. The order is fixed
  // whatever the caller typed: "4 -ip P -to T -counter m" arrives as m, T, P, 4. An omitted
  // -snapshot is still passed as one empty word, hence "1:" and not "0:". Values such as {$T} and
  // {[P]} must arrive without being substituted a second time.
  const std::pair<const char*, const char*> cases[] = {
      {"eco_load_design", "1:"},
      {"eco_load_design -snap routed", "1:routed"},
      {"eco_commit_design", "0:"},
      {"adjust_pll_refclk -to {a b} -refclk x\\}y", "2:x}y|a b"},
      {"eco_modify_pll_division 4 -ip P -to T -counter m", "4:m|T|P|4"},
      {"eco_modify_pll_phase -counter c1 -to {$T} -ip {[P]} 9", "4:c1|$T|[P]|9"},
      {"eco_modify_pll_bandwidth low -ip P -to T", "3:T|P|low"},
  };
  for (auto [call, expected] : cases) {
    ASSERT_EQ(eval(std::string("::zorvant::eco::") + call), TCL_OK) << call << " -> " << result();
    EXPECT_EQ(result(), expected) << call;
  }
  // Help and argument errors evaluate nothing; a host failure is returned as it is.
  ASSERT_EQ(eval("proc _internal_eco_adjust_pll_internal_ args {error {host says no}}"), TCL_OK);
  EXPECT_EQ(eval("::zorvant::eco::eco_modify_pll_bandwidth -help"), TCL_OK);
  // The host command would fail by now, so getting the message about -to shows that the host was
  // not reached.
  EXPECT_EQ(eval("::zorvant::eco::adjust_pll_refclk -refclk r"), TCL_ERROR);
  EXPECT_EQ(result(), "ERROR: adjust_pll_refclk: missing required option -to");
  EXPECT_EQ(eval("::zorvant::eco::adjust_pll_refclk -refclk r -to t"), TCL_ERROR);
  EXPECT_EQ(result(), "host says no");
  // Renaming a command to an empty name deletes it in Tcl.
  ASSERT_EQ(eval("rename _internal_eco_commit_design_internal_ {}"), TCL_OK);
  EXPECT_EQ(eval("::zorvant::eco::eco_commit_design"), TCL_ERROR);
  // The wording of this error comes from Tcl, so the check looks only for the command name in it.
  EXPECT_NE(result().find("_internal_eco_commit_design_internal_"), std::string::npos);
  plek_eco_unregister_tcl();
}
