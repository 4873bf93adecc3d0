// Tracing and yes-or-no evaluation of the tap flows: the debug gate, the
// implement-result trace, the routing dump and the evaluation of commands.
#include <gtest/gtest.h>
#include <tcl.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lur/lur_types.h"
#include "msg/msg.h"
#include "nlx/nlx_routing.h"
#include "obik/obik.h"
#include "plek_eco_glintrace.h"
#include "plek_eco_glintrace_trace.h"
#include "plek_eco_translator.h"

namespace {

using WORDS = std::vector<std::string>;

// The debug lines of tag PLEK in the log.
std::vector<std::string> debug_lines()
{
  std::vector<std::string> out;
  // The filter looks at the channel alone and keeps log order, so comparing the whole list also
  // catches a stray or repeated debug line.
  for (const MSG_LOG_RECORD& r : msg_log())
    if (r.channel == MSG_CHANNEL::DEBUG) out.push_back(r.text);
  return out;
}

// Gives each test its own interpreter in which post_message is replaced by record, so posted
// messages can be read back from the posted member. The log, the debug switch and the PLEK tag
// level are shared by the process, which is why SetUp sets them afresh.
class glt_trace : public ::testing::Test {
protected:
  void SetUp() override
  {
    Tcl_FindExecutable(nullptr);
    interp = Tcl_CreateInterp();
    // The address of posted travels as client data. It stays valid because TearDown deletes the
    // interpreter before the fixture's members are destroyed.
    Tcl_CreateObjCommand(interp, "post_message", record, &posted, nullptr);
    obik_set_interpreter(interp);
    msg_clear_log();
    msg_set_printing(false);
    msg_set_debug(true);
    msg_set_debug_tag_level("PLEK", 2);
    reset_suppress_errors_flag_for_testing();
  }
  void TearDown() override
  {
    msg_set_debug(false);
    msg_set_printing(true);
    // Detach the interpreter before deleting it, or obik would be left holding a dangling pointer.
    obik_set_interpreter(nullptr);
    Tcl_DeleteInterp(interp);
  }
  static int record(ClientData data, Tcl_Interp*, int objc, Tcl_Obj* const objv[])
  {
    // objv[0] is the command name itself, so a recorded entry starts with "post_message" and its
    // options begin at index 1.
    WORDS w;
    for (int i = 0; i < objc; ++i) w.emplace_back(Tcl_GetString(objv[i]));
    static_cast<std::vector<WORDS>*>(data)->push_back(w);
    return TCL_OK;
  }
  Tcl_Interp* interp = nullptr;
  std::vector<WORDS> posted;
};

TEST_F(glt_trace, DebugLinesAreGatedAndNeverComputeTheirValuesWhileOff)
{
  EXPECT_TRUE(plek_debug_printf(2, "%s=%d", "a", 3));
  msg_set_debug_tag_level("PLEK", 1);
  int computed = 0;
  // The counter shows whether the macro touched its argument: at tag level 1 the line is off, and
  // value() must not run at all.
  auto value = [&] { return ++computed; };
  EXPECT_FALSE(plek_debug_printf(2, "%d", 7));
  PLEK_DEBUG("not {}", value());
  EXPECT_EQ(computed, 0);
  EXPECT_EQ(debug_lines(), (std::vector<std::string>{"a=3"}));
  // A format that does not fit its arguments posts the mismatch listing.
  msg_set_debug_tag_level("PLEK", 2);
  msg_clear_log();
  EXPECT_TRUE(plek_debug_printf(2, "%d %d", 1));
  ASSERT_EQ(debug_lines().size(), 1u);
  // rfind with position 0 can match at the start only, so this is a prefix test; the rest of the
  // listing is not pinned.
  EXPECT_EQ(debug_lines()[0].rfind("ERROR: args not compatible with format string", 0), 0u) << debug_lines()[0];
}

TEST_F(glt_trace, ImplementResultTextsByStatus)
{
  LUR_RESULT r;
  // Statuses 13 and 23 both mean success, but their texts differ in the capital letter; 5 is the
  // no-route case.
  r.status = 13;
  trace_lur_result(r);
  r.status = 23;
  trace_lur_result(r);
  r.status = 5;
  trace_lur_result(r);
  EXPECT_EQ(debug_lines(), (std::vector<std::string>{"LUR implement result: success!", "LUR implement result: Success!",
                                                     "LUR implement result: no-route"}));
}

TEST_F(glt_trace, RoutingDumpReplacesTheFile)
{
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("glt_trace_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  NLX_RE_ROUTING routing;
  routing.insert_element_root(0x80000005u);
  const std::string path = (dir / "r.rt").string();
  ASSERT_TRUE(dump_routing(routing, path));
  // The second dump must overwrite the first: if it appended, the file would hold the text twice
  // and differ from debug_dump() below.
  ASSERT_TRUE(dump_routing(routing, path));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), routing.debug_dump());
  EXPECT_FALSE(text.str().empty());
  // The parent directories do not exist, so the file cannot be opened and the answer is false.
  EXPECT_FALSE(dump_routing(routing, (dir / "no" / "such" / "r.rt").string()));
  std::filesystem::remove_all(dir);
}

TEST_F(glt_trace, EvaluationAnswersTheIntegerAndPostsAFailure)
{
  struct CASE {
    WORDS words;
    bool answer;
    const char* trace;
  };
  // The pair in brackets is a status and the integer read. "1 + 1" gives (0 2) and so true; "0" is
  // read well but is false. An empty list or a plain string is no integer and gives (1 0), yet
  // posts no warning, because the command itself did not fail.
  const CASE cases[] = {
      {{"expr", "1 + 1"}, true, "TCL: true (0 2) [expr {1 + 1}]"},
      {{"expr", "0"}, false, "TCL: false (0 0) [expr 0]"},
      {{"list"}, false, "TCL: false (1 0) [list]"},
      {{"set", "x", "[exit] $y"}, false, "TCL: false (1 0) [set x {[exit] $y}]"},
  };
  for (const CASE& c : cases) {
    msg_clear_log();
    EXPECT_EQ(glt_eval_tcl_words_traced(interp, c.words), c.answer) << c.trace;
    EXPECT_EQ(debug_lines(), (std::vector<std::string>{c.trace}));
  }
  EXPECT_STREQ(Tcl_GetVar(interp, "x", 0), "[exit] $y") << "words pass as data";
  EXPECT_TRUE(posted.empty());
  msg_clear_log();
  // Here the command itself raises an error, so besides the trace a warning is posted. It quotes
  // the command as a Tcl list, which is where the braces around "no {luck}" come from.
  EXPECT_FALSE(glt_eval_tcl_words_traced(interp, {"error", "no {luck}"}));
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], (WORDS{"post_message", "-type", "warning", "ECO: \"error {no {luck}}\" failed: no {luck}"}));
  EXPECT_EQ(debug_lines(), (std::vector<std::string>{"TCL: false (1 0) [error {no {luck}}]"}));
  // The tap flows' evaluation is this one.
  posted.clear();
  msg_clear_log();
  EXPECT_TRUE(eval_tcl_bool(interp, {"expr", "3"}));
  EXPECT_FALSE(eval_tcl_bool(interp, {"error", "x"}));
  EXPECT_EQ(debug_lines(), (std::vector<std::string>{"TCL: true (0 3) [expr 3]", "TCL: false (1 0) [error x]"}));
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0][2], "warning");
}

}  // namespace
