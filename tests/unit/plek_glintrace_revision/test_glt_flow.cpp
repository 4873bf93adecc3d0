// The tap revision flow's children, tap file writer and side file: children
// run from an argument vector (never a shell) and their command lines and
// exit codes are posted; a missing program is refused naming the command;
// the tap file round-trips through the tap file reader with every name as
// XML text; the side file refuses what it cannot carry and its reader names
// file and line of a malformed record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "brise/brise.h"
#include "cfg/cfg.h"
#include "obik/obik.h"
#include "plek_child_process.h"
#include "plek_eco_glintrace_children.h"
#include "plek_eco_glintrace_export.h"
#include "plek_eco_glintrace_tapfile.h"
#include "plek_fixture_session.h"

namespace {

namespace fs = std::filesystem;

// A name a child script or a file must carry as text, never run.
const std::string k_hostile = "a [exec touch pwned] $x {\"q\"}\nb";

// Keeps the last word of each recorded call, one per line. For post_message that word is the
// message text, so a test can search one string for a whole posted line including its line end. A
// call without words gives an empty line.
std::string posted(const std::vector<PLEK_FIXTURE_SESSION::WORDS>& calls)
{
  std::string text;
  for (const auto& words : calls) text += (words.empty() ? std::string() : words.back()) + "\n";
  return text;
}

// Each test gets its own session, a record of the post_message calls made in it, and a programs
// folder that starts empty. Tests that need compile programs point zorvant_program_dir at that
// folder and fill it with provide(), so the exit code of each program is chosen by the test.
class glt_flow : public ::testing::Test {
protected:
  void SetUp() override
  {
    // open() returns an error text that is empty on success. It is given the address of m_calls,
    // and TearDown closes the session while that vector still exists.
    ASSERT_EQ(m_session.open("glt_flow", {"post_message"}, &m_calls), "");
    m_programs = m_session.dir / "programs";
    fs::create_directories(m_programs);
  }
  void TearDown() override { m_session.close(); }
  // A program of the suite that ends as `real` does (/bin/true, /bin/false).
  void provide(const std::string& name, const char* real) { fs::create_symlink(real, m_programs / name); }

  // Its dir is the folder the children run in and the place where the tests look for files they
  // may have left.
  PLEK_FIXTURE_SESSION m_session;
  std::vector<PLEK_FIXTURE_SESSION::WORDS> m_calls;
  fs::path m_programs;
};

}  // namespace

TEST_F(glt_flow, ChildWordsAreDataNotShellText)
{
  // The name mixes a shell separator, two forms of command substitution, a Tcl bracket command and
  // both kinds of quote. touch creates a file of exactly this name only if the whole text reaches
  // it as one argument.
  const std::string name = "x;y $(touch z) `w` [exec v] 'q\"";
  PLEK_CHILD_RUN run = plek_run_child({"touch", name}, m_session.dir.string());
  ASSERT_TRUE(run.ran()) << run.error;
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(fs::exists(m_session.dir / name));
  // A shell would have cut the name at the semicolon and created x, and the substitution in
  // $(touch z) would have created z. Their absence shows that the text was not interpreted on the
  // way.
  for (const char* other : {"z", "w", "v", "x"}) EXPECT_FALSE(fs::exists(m_session.dir / other)) << other;
  std::vector<std::string> words;
  // command_text() has to be a well-formed list, so that splitting it gives back the same two
  // words, quotes and brackets included.
  ASSERT_TRUE(obik_split_list(run.command_text(), &words));
  EXPECT_EQ(words, (std::vector<std::string>{"touch", name}));
}

TEST_F(glt_flow, ExitCodesAndRunnerErrors)
{
  // A non-zero exit code is an outcome of a child that ran, not a runner error: ran() stays true
  // and error is not used. Callers have to look at exit_code separately.
  PLEK_CHILD_RUN failed = plek_run_child({"false"}, "");
  ASSERT_TRUE(failed.ran()) << failed.error;
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.outcome_text(), "false: exit code 1");
  // Here no child was started, so ran() is false and error carries the reason. outcome_text()
  // still begins with the command line, followed by a colon.
  PLEK_CHILD_RUN missing = plek_run_child({"zorvant_no_such_program", "p"}, "");
  EXPECT_FALSE(missing.ran());
  EXPECT_NE(missing.error.find("program zorvant_no_such_program is not found"), std::string::npos) << missing.error;
  EXPECT_NE(missing.outcome_text().find("zorvant_no_such_program p: "), std::string::npos);
  // The program true does exist, so the refusal can come only from the working folder, and the
  // error has to say so.
  PLEK_CHILD_RUN nowhere = plek_run_child({"true"}, (m_session.dir / "no_such_folder").string());
  EXPECT_FALSE(nowhere.ran());
  EXPECT_NE(nowhere.error.find("folder"), std::string::npos) << nowhere.error;
}

TEST_F(glt_flow, CompileCommandsFollowTheSwitches)
{
  using CMDS = std::vector<GLT_COMMAND>;
  // With neither switch set there are two commands, synthesis and then fit. The vectors are
  // compared in order, so a swap of the two would fail as well.
  EXPECT_EQ(glt_compile_commands("p", "r"), (CMDS{{"zorvant_syn", "p", "-c", "r"}, {"zorvant_fit", "p", "-c", "r"}}));
  {
    // The split switch leaves synthesis alone and divides the fit into a planning run and a run
    // for the remaining stages.
    CFG_SCOPED_VALUE split("glt_use_split_fit", "on");
    EXPECT_EQ(glt_compile_commands("p", "r"),
              (CMDS{{"zorvant_syn", "p", "-c", "r"},
                    {"zorvant_fit", "p", "-c", "r", "--plan"},
                    {"zorvant_fit", "p", "-c", "r", "--place", "--route", "--retime", "--final"}}));
    // The split switch is still on here, so the single expected command also shows that the flow
    // switch takes precedence over it.
    CFG_SCOPED_VALUE flow("glt_use_flow_compile", "on");
    EXPECT_EQ(glt_compile_commands("p", "r"),
              (CMDS{{"zorvant_sh", "--flow", "compile", "p", "-c", "r", "-end", "fitter"}}));
  }
}

TEST_F(glt_flow, AFailingSynthesisIsFollowedByTheFitAndEveryExitCodeIsPosted)
{
  provide("zorvant_syn", "/bin/false");
  provide("zorvant_fit", "/bin/true");
  CFG_SCOPED_VALUE dir("zorvant_program_dir", m_programs.string());
  std::vector<PLEK_CHILD_RUN> runs;
  std::string why;
  // The result is true although synthesis exits with 1: glt_compile_revision() reports failure for
  // a child it cannot run, and leaves the judgement of exit codes to the caller through runs.
  ASSERT_TRUE(glt_compile_revision("glt1", "p", &runs, &why)) << why;
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].exit_code, 1);
  EXPECT_EQ(runs[1].exit_code, 0);
  EXPECT_EQ(runs[0].folder, m_session.dir.string());
  const std::string log = posted(m_calls);
  // A child posts a line when it is started and another with its exit code. The searches check
  // that the lines are present, not their order.
  EXPECT_NE(log.find("GLT child: running zorvant_syn p -c glt1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("GLT child: zorvant_syn p -c glt1: exit code 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("GLT child: zorvant_fit p -c glt1: exit code 0\n"), std::string::npos) << log;
  // The outcomes are joined in run order with a semicolon and a space, with none after the last.
  EXPECT_EQ(glt_child_outcomes(runs), "zorvant_syn p -c glt1: exit code 1; zorvant_fit p -c glt1: exit code 0");
}

TEST_F(glt_flow, AMissingProgramIsRefusedNamingTheCommand)
{
  // Nothing was provided, so the folder exists but is empty and the lookup of the first program
  // fails.
  CFG_SCOPED_VALUE dir("zorvant_program_dir", m_programs.string());
  std::vector<PLEK_CHILD_RUN> runs;
  std::string why;
  EXPECT_FALSE(glt_compile_revision("glt1", "p", &runs, &why));
  // The run that could not start is recorded too, and the fit is not attempted after it. Compare
  // the test above, where a synthesis that ran and failed is still followed by the fit.
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_NE(why.find("could not run a child: zorvant_syn p -c glt1: program zorvant_syn is not found in"),
            std::string::npos)
      << why;
  // The random tap run wraps the same kind of failure in its own message, which names the tap file
  // first and then the command in parentheses.
  EXPECT_FALSE(run_glt_random_tap_process("p", "p", "t.glt", &runs, &why));
  EXPECT_NE(why.find("Failed to create GLT file: t.glt (zorvant_fit --tcl_eval "), std::string::npos) << why;
}

TEST_F(glt_flow, RandomTapChildFailsOnItsExitCode)
{
  // Unlike the compile, this run takes a non-zero exit code as failure, so a child that started
  // and ended with 1 gives false and its outcome inside the parentheses.
  provide("zorvant_fit", "/bin/false");
  CFG_SCOPED_VALUE dir("zorvant_program_dir", m_programs.string());
  std::vector<PLEK_CHILD_RUN> runs;
  std::string why;
  EXPECT_FALSE(run_glt_random_tap_process("p", "p", "t.glt", &runs, &why));
  EXPECT_NE(why.find(": exit code 1)"), std::string::npos) << why;
}

TEST_F(glt_flow, NamesInChildScriptsAreListElements)
{
  // The command is three words: the program, --tcl_eval and one script. The file name therefore
  // passes through Tcl and has to be quoted for it, which the argument vector alone would not do.
  const GLT_COMMAND command = glt_random_tap_command("p", "r", k_hostile + ".glt");
  ASSERT_EQ(command.size(), 3u);
  EXPECT_EQ(command[1], "--tcl_eval");
  // The script's last command holds the name as one word of the eco command.
  const std::string checked = glt_tcl_checked_command({"eco", "glt_random_tap", k_hostile + ".glt"});
  EXPECT_NE(command[2].find(checked), std::string::npos);
  std::vector<std::string> words;
  ASSERT_TRUE(obik_split_list(glt_tcl_command({"eco", "glt_import", k_hostile, "t.glt"}), &words));
  EXPECT_EQ(words, (std::vector<std::string>{"eco", "glt_import", k_hostile, "t.glt"}));
  // Evaluated, the script sees the name as text: nothing runs.
  Tcl_Interp* interp = Tcl_CreateInterp();
  // eco is replaced by a procedure that returns its second argument. With the words x and the
  // hostile name, index 1 is the name. Wrong quoting would show as an error for the unset variable
  // x, or as a result that differs from the name.
  const std::string script = "proc eco {args} {return [lindex $args 1]}; " + glt_tcl_command({"eco", "x", k_hostile});
  ASSERT_EQ(Tcl_Eval(interp, script.c_str()), TCL_OK) << Tcl_GetStringResult(interp);
  EXPECT_EQ(std::string(Tcl_GetStringResult(interp)), k_hostile);
  Tcl_DeleteInterp(interp);
  // exec in this interpreter would run touch in the test's own current folder, hence the relative
  // path and not the session folder.
  EXPECT_FALSE(fs::exists("pwned"));
}

// ------------------------------------------------------------ tap file writer

namespace {

// Runs the writer on text in memory. A refusal is reported as a test failure here, and the text
// produced so far is still returned for the caller's own checks.
std::string written(const std::string& template_text, const std::string& clock, const std::vector<std::string>& signals)
{
  std::istringstream in(template_text);
  std::ostringstream out;
  EXPECT_TRUE(write_postfit_glt_text(in, out, clock, signals));
  return out.str();
}

// Reads the template that glt_template_path() names. If it cannot be opened the result is empty
// text, and the parse in the round-trip test fails.
std::string installed_template()
{
  std::ifstream in(glt_template_path());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(glt_tap_file_writer, RoundTripsThroughTheReaderWithNamesAsXmlText)
{
  // Each name strains one layer: an index in brackets, Tcl and XML characters with a line end, the
  // sequence that closes a CDATA section, and a quote with a backslash, which the trigger
  // expression must escape.
  const std::vector<std::string> signals = {"q[3]", k_hostile, "x]]>y & <z>", "it's\\"};
  const std::string text = written(installed_template(), "clk \"main\" & <b>", signals);
  BRISE_TAP_FILE f;
  std::string error;
  ASSERT_TRUE(brise_parse_tap_text(text, "t.glt", &f, &error)) << error << "\n" << text;
  EXPECT_EQ(f.analyzer, "mbx_glintrace_inst");
  EXPECT_EQ(f.clock, "clk \"main\" & <b>");
  ASSERT_EQ(f.taps.size(), signals.size());
  for (size_t i = 0; i < signals.size(); ++i) {
    EXPECT_EQ(f.taps[i].signal, signals[i]);
    EXPECT_EQ(f.taps[i].tap_mode, "probeonly");
  }
  EXPECT_EQ(f.reserved_data_nodes, 64);
  EXPECT_EQ(f.reserved_trigger_nodes, 64);
  EXPECT_EQ(f.reserved_storage_qualifier_nodes, 16);
  EXPECT_EQ(f.sample_depth, 512);
  EXPECT_EQ(f.trigger, "(mbpm('X',{'q[3]'}) && variable(1)) || (mbpm('X',{'" + k_hostile +
                           "'}) && variable(1)) || (mbpm('X',{'x]]>y & <z>'}) && variable(1)) || "
                           "(mbpm('X',{'it\\'s\\\\'}) && variable(1))");
  EXPECT_NE(text.find("<presentation>"), std::string::npos);
  EXPECT_EQ(text.find("template trigger"), std::string::npos);
}

TEST(glt_tap_file_writer, LinesOfTheTemplate)
{
  // Each line exercises one rule: an attribute that appears twice, the clock line, the wire line,
  // the trigger, and a line that has to pass through untouched.
  const std::string tpl =
      "<a reserved_data_nodes=\"128\" sample_depth=\"512\" x=\"1\" sample_depth=\"512\" />\n"
      "<clock name=\"c\" probeonly />\n"
      "<wire probeonly />\n"
      "<trigger name=\"t\"><x/></trigger>\n"
      "<after />\n";
  CFG_SCOPED_VALUE depth("glt_template_sample_depth", "1024");
  const std::string text = written(tpl, "k", {"a", "b", "c"});
  std::istringstream lines(text);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  // Ten lines come from five: the first, the clock, three wires for the three signals, four lines
  // in place of the trigger, and the last.
  ASSERT_EQ(got.size(), 10u) << text;
  // Both occurrences of sample_depth take the configured 1024, while reserved_data_nodes keeps the
  // template's 128.
  EXPECT_EQ(got[0], "<a reserved_data_nodes=\"128\" sample_depth=\"1024\" x=\"1\" sample_depth=\"1024\" />");
  EXPECT_EQ(got[1], "      <clock name=\"k\" polarity=\"posedge\" tap_mode=\"classic\" />");
  EXPECT_EQ(got[2], "          <wire name=\"a\" tap_mode=\"probeonly\" />");
  EXPECT_EQ(got[5].rfind("<presentation>", 0), 0u);
  EXPECT_EQ(got[7],
            "<expression><![CDATA[(mbpm('X',{'a'}) && variable(1)) || (mbpm('X',{'b'}) && variable(1)) || "
            "(mbpm('X',{'c'}) && variable(1))]]>");
  EXPECT_EQ(got[9], "<after />");
  // With the switch off no expression is generated and the template's own trigger line follows the
  // presentation block unchanged. An empty signal list also makes the wire line vanish.
  CFG_SCOPED_VALUE basic_or("glt_template_basic_or", "off");
  const std::string kept = written(tpl, "k", {});
  EXPECT_NE(kept.find("</presentation>\n<trigger name=\"t\"><x/></trigger>\n<after />\n"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("<wire"), std::string::npos);
}

TEST(glt_tap_file_writer, ControlCharactersAreRefused)
{
  EXPECT_EQ(glt_xml_text_problem("a\nb\tc"), "");
  // The literal is split in two because a hex escape takes as many hex digits as follow: written
  // together, the b would join the escape and give the character 0x1b.
  EXPECT_NE(glt_xml_text_problem(std::string("a\x01") + "b").find("control character 0x01"), std::string::npos);
}

// ------------------------------------------------------------ side file

TEST(glt_side_file, RoundTripWithAValueHoldingCommas)
{
  GLT_SIDE_FILE side;
  side.tap_file = "taps.glt";
  // The location is the largest 32-bit value, so a reader that went through a signed integer would
  // not return it.
  side.clocks = {{"glintrace_acq_clk", "pclk", 4294967295u}};
  side.assignments = {{"sect", "NAME", "a,b,,c", "top"}};
  std::string text, why;
  ASSERT_TRUE(glt_side_file_text(side, &text, &why)) << why;
  // An assignment line has its section and name in front and its partition at the end, and
  // whatever lies between is the value. Of sect,NAME,a,b,,c,top the middle a,b,,c is therefore
  // read back whole, with its empty field.
  EXPECT_EQ(text, "taps.glt\nglintrace_acq_clk,pclk,GID:4294967295\nsect,NAME,a,b,,c,top\n");
  GLT_SIDE_FILE back;
  ASSERT_TRUE(glt_parse_side_file(text, "g.zdb.extra", &back, &why)) << why;
  EXPECT_EQ(back.tap_file, "taps.glt");
  ASSERT_EQ(back.clocks.size(), 1u);
  EXPECT_EQ(back.clocks[0].source, "pclk");
  EXPECT_EQ(back.clocks[0].location, 4294967295u);
  ASSERT_EQ(back.assignments.size(), 1u);
  EXPECT_EQ(back.assignments[0].value, "a,b,,c");
  EXPECT_EQ(back.assignments[0].partition, "top");
  GLT_SIDE_FILE clocks_only;
  // The tap file line may be absent. A first line with commas is read as a record, so tap_file
  // stays empty.
  ASSERT_TRUE(glt_parse_side_file("p,s,GID:7\n", "x", &clocks_only, &why)) << why;
  EXPECT_EQ(clocks_only.tap_file, "");
  EXPECT_EQ(clocks_only.clocks.size(), 1u);
}

TEST(glt_side_file, NamesItCannotCarryAreRefused)
{
  struct CASE {
    GLT_SIDE_FILE side;
    const char* why;
  } cases[] = {
      {{"a\nb.glt", {}, {}}, "the tap file \"a\nb.glt\" holds a line end"},
      {{"", {{"p,q", "s", 1}}, {}}, "the port \"p,q\" holds a comma"},
      {{"", {{"p", "s[exec x]\r", 1}}, {}}, "the clock source \"s[exec x]\r\" holds a line end"},
      {{"", {}, {{"s", "n", "v\n", "top"}}}, "the assignment value \"v\n\" holds a line end"},
  };
  for (const CASE& c : cases) {
    std::string text, why;
    EXPECT_FALSE(glt_side_file_text(c.side, &text, &why));
    // rfind with position 0 is a test for a prefix, so the message may go on after the expected
    // words.
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
  }
}

TEST(glt_side_file, MalformedRecordsNameFileAndLine)
{
  struct CASE {
    const char* text;
    const char* why;
  } cases[] = {
      {"t.glt\nalone\n", "g.extra:2: \"alone\" is no side file record"},
      {"p,s\n", "g.extra:1: \"p,s\" has 2 fields"},
      {"t.glt\np,s,7\n", "g.extra:2: \"7\" is no location"},
      {"p,s,GID:\n", "g.extra:1: \"GID:\" is no location"},
      {"p,s,GID:12x\n", "g.extra:1: \"GID:12x\" is no location"},
      {"p,s,GID:-1\n", "g.extra:1: \"GID:-1\" is no location"},
      {",s,GID:1\n", "g.extra:1: a clock line without a port name"},
      {"\n", "g.extra:1: \"\" is no side file record"},
  };
  for (const CASE& c : cases) {
    GLT_SIDE_FILE side;
    std::string why;
    EXPECT_FALSE(glt_parse_side_file(c.text, "g.extra", &side, &why)) << c.text;
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
  }
}
