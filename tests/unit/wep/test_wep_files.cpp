/*
 * Turns reports into saved JSON and into plain text, and checks both in memory and as files of a
 * project. The first tests build a report or folder, convert it and compare the result with the
 * expected strings. The tests on the WepProject fixture open a project in a temporary directory,
 * since the report paths and the reports found by name depend on it. Reports, messages and
 * settings are shared by the whole process, so the fixture clears them around each test. The last
 * test follows posted messages into a text panel of the fit report, from the start of a stage to
 * the close of the project.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "cfg/cfg.h"
#include "fio/fio.h"
#include "msg/msg.h"
#include "wep/wep_files.h"
#include "zhd/zhd_project.h"

namespace {

namespace fs = std::filesystem;

// A report with one object of every kind and the awkward cases of each.
std::unique_ptr<WEP_REPORT> sample_report()
{
  auto report = std::make_unique<WEP_REPORT>("top", WEP_REPORT_FIT);
  WEP_FOLDER_OBJECT* root = report->get_main_folder_r();
  // The path creates the folder "Place Stage" and the table inside it, because the last argument
  // asks for absent parts to be made.
  WEP_TABLE_OBJECT* t = wep_get_table_by_name(root, "Place Stage||Global Signal Details", true);
  t->add_row({"Name", "Value", "Hidden"});
  // The 3 is given as a number, not as text, so the round trip can check that it is still an
  // integer afterwards.
  t->add_mixed_row({WEP_CELL("clk"), WEP_CELL(3), WEP_CELL("x")});
  t->add_row({"Clock Region Constraint", "SX0 SY0 SX1 SY1", "y"});
  t->add_row({"q[3] {x}", "line\nbreak", ""});
  // The third column stays in the stored rows but is left out of the rendered text, which is why
  // the expected table below has two columns.
  t->hide_columns({2});
  auto* tcl = static_cast<WEP_TCL_TABLE_OBJECT*>(root->add_object(wep_create_wep_tcl_table("Nodes")));
  tcl->add_row({"Node"});
  tcl->add_cmd_template(wep_create_wep_tcl_table_cmd_template("a", "b", "c", "cmd {%COL_0%}", 1, -1));
  wep_get_folder_by_name(root, "Empty", true);
  // The quotes and the line break have to be escaped in JSON, while the text rendering prints them
  // unchanged.
  root->add_object(new WEP_TEXT_OBJECT("Notes", "first\n\"second\" $x [y]"));
  root->add_object(new WEP_INTERACTIVE_REPORT_DATA_OBJECT("WYN Interactive Report", "{\"a\": [1, 2]}", "json",
                                                          "wyn_interactive_report"));
  // This table has no row at all, not even a header, and renders as "(empty table)". "Nodes" has a
  // header alone and still gets its frame.
  root->add_object(new WEP_TABLE_OBJECT("No rows"));
  return report;
}

// Saving the loaded report again and comparing the two JSON texts covers the whole content at
// once. A value that the writer drops would be absent from both texts, so the lines after it also
// read single values from the loaded objects.
TEST(WepSavedForm, RoundTripKeepsEveryObject)
{
  auto report = sample_report();
  std::string json = wep_report_to_json(*report);
  std::string error;
  auto back = wep_report_from_json(json, "r.rdb", &error);
  ASSERT_NE(back, nullptr) << error;
  EXPECT_EQ(wep_report_to_json(*back), json);
  EXPECT_EQ(back->get_type(), WEP_REPORT_TYPE(WEP_REPORT_FIT));
  WEP_TABLE_OBJECT* t = wep_get_table_by_name(back->get_main_folder_r(), "Place Stage||Global Signal Details");
  ASSERT_NE(t, nullptr);
  // Row 0 is the header, so (1, 1) is the 3 of the first data row.
  EXPECT_EQ(t->get_cell(1, 1)->get_integer(), 3);
  EXPECT_EQ(t->get_cell(3, 1)->get_text(), "line\nbreak");
  EXPECT_TRUE(t->is_column_hidden(2));
  // The cast succeeds only if the loader made a Tcl table again and not a plain one.
  auto* tcl = dynamic_cast<WEP_TCL_TABLE_OBJECT*>(back->get_main_folder_r()->find_object("Nodes"));
  ASSERT_NE(tcl, nullptr);
  EXPECT_EQ(tcl->cmd_templates()[0].command, "cmd {%COL_0%}");
}

TEST(WepSavedForm, BytesThatAreNotUtf8DoNotStopTheSave)
{
  WEP_REPORT report("top", WEP_REPORT_FIT);
  // The literal is in two pieces because a hex escape takes every hex digit that follows it, and
  // "b" is one. Written together it would be the single escape \xffb.
  report.get_main_folder_r()->add_object(new WEP_TEXT_OBJECT("t", "a\xff" "b"));
  std::string error;
  auto back = wep_report_from_json(wep_report_to_json(report), "r", &error);
  ASSERT_NE(back, nullptr) << error;
  // The byte FF cannot occur in UTF-8. It comes back as EF BF BD, the encoding of the replacement
  // character U+FFFD, so such a byte is lost but the report still saves and loads.
  EXPECT_EQ(static_cast<WEP_TEXT_OBJECT*>(back->get_main_folder_r()->find_object("t"))->get_text(), "a\xef\xbf\xbd" "b");
}

TEST(WepSavedForm, DamagedFilesNameTheFileAndTheProblem)
{
  struct CASE {
    const char* text;
    const char* message;
  };
  // The cases go from the outside in: text that does not parse, a wrong top-level value, a wrong
  // format or version, then faulty content. The first "malformed content" case has no "objects"
  // member; the last one has a cell holding true. A repeated name is refused here, although adding
  // to a folder in memory would replace the earlier object.
  const CASE cases[] = {
      {"", "not a saved report (["},
      {"{\"format\": \"zorvant report\", ", "not a saved report"},
      {"[]", "not a saved report"},
      {"{\"format\": \"other\"}", "not a saved report"},
      {"{\"format\": \"zorvant report\", \"version\": 2}", "unsupported version 2 (this build reads version 1)"},
      {"{\"format\": \"zorvant report\", \"version\": 1, \"name\": \"t\", \"label\": 8, \"snapshot\": 0}",
       "malformed content"},
      {"{\"format\": \"zorvant report\", \"version\": 1, \"name\": \"t\", \"label\": 8, \"snapshot\": 0, "
       "\"objects\": [{\"kind\": \"chart\", \"name\": \"c\"}]}",
       "unknown object kind \"chart\""},
      {"{\"format\": \"zorvant report\", \"version\": 1, \"name\": \"t\", \"label\": 8, \"snapshot\": 0, "
       "\"objects\": [{\"kind\": \"text\", \"name\": \"a\", \"text\": \"\"}, {\"kind\": \"text\", \"name\": \"a\", "
       "\"text\": \"\"}]}",
       "two objects named \"a\""},
      {"{\"format\": \"zorvant report\", \"version\": 1, \"name\": \"t\", \"label\": 8, \"snapshot\": 0, "
       "\"objects\": [{\"kind\": \"table\", \"name\": \"a\", \"rows\": [[true]], \"hidden_columns\": []}]}",
       "malformed content"},
  };
  for (const CASE& c : cases) {
    std::string error;
    // The text is passed in directly, and the path serves to show that the error names the file.
    // Each case has to give null, never a partly filled report.
    EXPECT_EQ(wep_report_from_json(c.text, "/p/zdb/top/reports/top.fit.rdb", &error), nullptr) << c.text;
    EXPECT_NE(error.find("report file '/p/zdb/top/reports/top.fit.rdb': "), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << "\ngot: " << error;
  }
}

TEST(WepText, RenderingOfEveryKind)
{
  auto report = sample_report();
  // Section numbers follow the order of the objects in each folder, and a nested folder adds a
  // level, as in 1.1. A column is as wide as its longest visible cell: "Clock Region Constraint"
  // has 23 characters, so with a space on both sides the rule has 25 dashes. A line break inside a
  // cell becomes a space, because a row must stay on one line, while the text object keeps its
  // own.
  EXPECT_EQ(wep_render_report_text(*report),
            "Fitter report for top\n"
            "=====================\n"
            "\n"
            "Contents\n"
            "  1. Place Stage\n"
            "    1.1. Global Signal Details\n"
            "  2. Nodes\n"
            "  3. Empty\n"
            "  4. Notes\n"
            "  5. WYN Interactive Report\n"
            "  6. No rows\n"
            "\n"
            "1. Place Stage\n"
            "\n"
            "1.1. Global Signal Details\n"
            "+-------------------------+-----------------+\n"
            "; Name                    ; Value           ;\n"
            "+-------------------------+-----------------+\n"
            "; clk                     ; 3               ;\n"
            "; Clock Region Constraint ; SX0 SY0 SX1 SY1 ;\n"
            "; q[3] {x}                ; line break      ;\n"
            "+-------------------------+-----------------+\n"
            "\n"
            "2. Nodes\n"
            "+------+\n"
            "; Node ;\n"
            "+------+\n"
            "\n"
            "3. Empty\n"
            "(empty folder)\n"
            "\n"
            "4. Notes\n"
            "first\n"
            "\"second\" $x [y]\n"
            "\n"
            "5. WYN Interactive Report\n"
            "(json data for wyn_interactive_report)\n"
            "{\"a\": [1, 2]}\n"
            "\n"
            "6. No rows\n"
            "(empty table)\n");
  // Without objects there is no contents list, just the title, its underline and a note.
  WEP_REPORT empty("r", WEP_REPORT_STA);
  EXPECT_EQ(wep_render_report_text(empty), "Timing analysis report for r\n============================\n\n(the report holds nothing)\n");
}

TEST(WepText, ColumnsAlignByCharactersNotBytes)
{
  WEP_FOLDER_OBJECT folder("");
  WEP_TABLE_OBJECT* t = wep_get_table_by_name(&folder, "t", true);
  // Each \xc3\xbc pair is one character in two bytes, so this cell has two characters in four
  // bytes. The column is three wide because of "abc", and the cell gets one space of padding.
  // Counting bytes would make the column four wide and leave this cell unpadded.
  t->add_row({"\xc3\xbc\xc3\xbc", "b"});
  t->add_row({"abc", "d"});
  std::string out = wep_render_folder_text(folder, "T", false);
  // The last argument, false, turns the contents list off.
  EXPECT_EQ(out.find("Contents"), std::string::npos);
  EXPECT_NE(out.find("; \xc3\xbc\xc3\xbc  ; b ;\n"), std::string::npos) << out;
  EXPECT_NE(out.find("; abc ; d ;\n"), std::string::npos) << out;
}

TEST(WepText, ChangeReportFileIsWrittenAndAppended)
{
  // The process id in the name keeps test runs that happen at the same time out of each other's
  // directory.
  fs::path dir = fs::temp_directory_path() / ("wep_gen_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  WEP_FOLDER_OBJECT changes("ECO Changes");
  WEP_TABLE_OBJECT* t = wep_get_table_by_name(&changes, WEP_ECO_NODE_CHANGES, true);
  t->add_row({"Node", "Change"});
  t->add_row({"a", "added"});
  WEP_REPORT_GEN gen(&changes, "Fitter ECO Change Report for top");
  gen.add_toc_entry();
  std::string path = (dir / ("top.fit.eco" + FIO_EXTENSION_TYPE_INFO::get_extension_string(126))).string();
  ASSERT_TRUE(gen.write_report_files(path, false));
  std::string once, twice;
  ASSERT_TRUE(fio_read_file(path, &once));
  // Searching backwards from position 0 can match only at the very start, so this tests that the
  // file begins with the title.
  EXPECT_EQ(once.rfind("Fitter ECO Change Report for top\n", 0), 0u);
  EXPECT_NE(once.find("  1. Node Changes\n"), std::string::npos);
  ASSERT_TRUE(gen.write_report_files(path, true));
  ASSERT_TRUE(fio_read_file(path, &twice));
  // Appending puts one line break between the existing content and the new report, and leaves the
  // first copy unchanged.
  EXPECT_EQ(twice, once + "\n" + once);
  fs::remove_all(dir);
}

class WepProject : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The process id and the test name together give each test a directory of its own, even when
    // several run in parallel.
    m_dir = fs::temp_directory_path() /
            ("wep_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short may have left a directory of the same name, so it is removed before
    // the test starts.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    WEP_REPORT::remove_all_reports();
    msg_set_printing(false);
    // Tests look at the last message of the log, which must not come from an earlier test.
    msg_clear_log();
  }
  void TearDown() override
  {
    // A test may have closed the project itself or stopped before opening one. The close comes
    // before the directory is removed, as the project's files are in it.
    if (zhd_is_project_open()) {
      EXPECT_TRUE(zhd_project_close());
    }
    WEP_REPORT::remove_all_reports();
    msg_set_printing(true);
    cfg_clear();
    fs::remove_all(m_dir);
  }
  std::string path(const std::string& leaf) const { return (m_dir / leaf).string(); }
  // A failed read is recorded with EXPECT and gives empty text, because ASSERT cannot be used in a
  // function that returns a value.
  std::string get(const std::string& leaf) const
  {
    std::string text;
    EXPECT_TRUE(fio_read_file(path(leaf), &text)) << leaf;
    return text;
  }
  fs::path m_dir;
};

TEST_F(WepProject, WriteFitterReportWritesTextAndSavedFormThatLoadsBack)
{
  ASSERT_TRUE(zhd_project_new(path("top"), "", false));
  std::vector<std::string> written;
  ASSERT_TRUE(wep_write_fitter_report(&written));  // no design yet: the (empty) fit report
  // The text goes beside the project, the saved form below zdb. An empty second argument to
  // zhd_project_new leaves "top" as the name in both paths; the test that passes "impl" gets paths
  // with that name.
  EXPECT_EQ(written, (std::vector<std::string>{path("top.fit.rpt"), path("zdb/top/reports/top.fit.rdb")}));
  EXPECT_EQ(get("top.fit.rpt"), "Fitter report for top\n=====================\n\n(the report holds nothing)\n");

  WEP_REPORT* fit = WEP_REPORT::get_report("top", WEP_REPORT_FIT);
  ASSERT_NE(fit, nullptr);
  WEP_TABLE_OBJECT* t = wep_get_table_by_name(fit->get_main_folder_r(), "Place Stage||Global Signal Details", true);
  t->add_row({"Name", "clk"});
  // The second write has to replace the files of the first. The row reaches the text because the
  // writer uses the same report object that get_report returned.
  ASSERT_TRUE(wep_write_fitter_report());
  EXPECT_NE(get("top.fit.rpt").find("; Name ; clk ;"), std::string::npos);

  // Another process (or after the reports were dropped) finds the saved report.
  WEP_REPORT::remove_all_reports();
  // Nothing is left in memory, so this lookup has to load the saved form from the project
  // directory.
  WEP_REPORT* again = WEP_REPORT::get_report("top", WEP_REPORT_FIT);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(wep_get_table_by_name(again->get_main_folder_r(), "Place Stage||Global Signal Details"), nullptr);
  // No flow report was written, and a lookup must not create one.
  EXPECT_EQ(WEP_REPORT::get_report("top", WEP_REPORT_FLOW), nullptr);
  // The writes must leave no temporary file anywhere in the project tree.
  for (const auto& e : fs::recursive_directory_iterator(m_dir))
    EXPECT_FALSE(fio_is_temporary_name(e.path().filename().string())) << e.path();
}

TEST_F(WepProject, ADamagedSavedReportIsNeverOverwritten)
{
  ASSERT_TRUE(zhd_project_new(path("top"), "", false));
  ASSERT_TRUE(wep_write_fitter_report());
  // With the report still in memory, the lookup would not need the file and the damage would go
  // unnoticed.
  WEP_REPORT::remove_all_reports();
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the lookup reads the file.
  std::ofstream(path("zdb/top/reports/top.fit.rdb")) << "{ damaged";
  EXPECT_EQ(WEP_REPORT::get_report("top", WEP_REPORT_FIT), nullptr);
  ASSERT_FALSE(msg_log().empty());
  EXPECT_EQ(msg_log().back().type, MSG_POST_TYPE_WARNING);
  EXPECT_NE(msg_log().back().text.find("top.fit.rdb"), std::string::npos) << msg_log().back().text;
  // After the failed load there is no report in memory. Writing a new one now would wipe out the
  // file on disk, so the writer refuses and the bytes stay as they were.
  ZHD_STATUS s = wep_write_fitter_report();
  EXPECT_NE(s.error.find("cannot be read"), std::string::npos) << s.error;
  EXPECT_EQ(get("zdb/top/reports/top.fit.rdb"), "{ damaged");
}

TEST_F(WepProject, CreateAndSaveTheReportDatabase)
{
  EXPECT_EQ(wep_create_report_database("fit").error, "no project is open (use project_open or project_new)");
  EXPECT_EQ(wep_save_report_database().error, "no project is open (use project_open or project_new)");
  ASSERT_TRUE(zhd_project_new(path("top"), "impl", false));
  EXPECT_EQ(wep_create_report_database("fitter").error, "unknown report type \"fitter\" (fit, flow, sta or snap)");
  ASSERT_TRUE(wep_create_report_database("fit"));
  ASSERT_TRUE(wep_create_report_database("sta"));
  // The slash cannot be part of a file name and is saved as %2F. The snapshot number 12 appears as
  // "s12".
  WEP_REPORT::create_report("odd/name", WEP_REPORT_TYPE(WEP_REPORT_SNAPSHOT, 12));
  std::vector<std::string> written;
  ASSERT_TRUE(wep_save_report_database(&written));
  // The files come in order of report name and then type, not of creation: fit was created before
  // sta but is written after it.
  EXPECT_EQ(written, (std::vector<std::string>{path("zdb/impl/reports/impl.sta.rdb"),
                                               path("zdb/impl/reports/impl.fit.rdb"),
                                               path("zdb/impl/reports/odd%2Fname.snap.s12.rdb")}));
}

}  // namespace

TEST_F(WepProject, SplitFitMessageReportCollectsTheMessagesOfItsStage)
{
  // Gives the panel's text, or a fixed phrase if the report or the panel does not exist, so that
  // an absent panel cannot be taken for an empty one.
  auto panel_text = [](const char* name) -> std::string {
    WEP_REPORT* fit = WEP_REPORT::get_report("top", WEP_REPORT_FIT);
    if (!fit) return "no report";
    WEP_FOLDER_OBJECT* folder = wep_get_folder_by_name(fit->get_main_folder_r(), TARP_SPLIT_FIT_MESSAGES_FOLDER, false);
    auto* panel = folder ? dynamic_cast<WEP_TEXT_OBJECT*>(folder->find_object(name)) : nullptr;
    return panel ? panel->get_text() : "no panel";
  };
  // Without a project there is no report to collect into.
  EXPECT_FALSE(tarp_create_split_fit_message_report("finalize"));
  EXPECT_EQ(tarp_split_fit_message_stage(), "");
  ASSERT_TRUE(zhd_project_new(path("top"), "", false));
  EXPECT_FALSE(tarp_create_split_fit_message_report(""));
  // Posted before collecting starts, so it must not show up in the panel.
  msg_post_text(MSG_POST_TYPE_INFO, "before");
  ASSERT_TRUE(tarp_create_split_fit_message_report("finalize"));
  EXPECT_EQ(tarp_split_fit_message_stage(), "finalize");
  EXPECT_EQ(panel_text("Finalize Stage Messages"), "");
  msg_post_text(MSG_POST_TYPE_INFO, "loaded");
  msg_post_text(MSG_POST_TYPE_WARNING, "careful [x] {y}");
  // Debug records reach the log but not the panel: the text expected below has no trace of this
  // line.
  MSG_LOG_RECORD debug;
  debug.channel = MSG_CHANNEL::DEBUG;
  debug.text = "a debug line";
  msg_log_append(debug);
  // Depth 1 indents the line by two spaces, and an id is printed in brackets after the type, which
  // gives "  Error (20810): inner".
  MSG_LOG_RECORD nested;
  nested.channel = MSG_CHANNEL::CATALOGUE;
  nested.type = MSG_POST_TYPE_ERROR;
  nested.id = 20810;
  nested.depth = 1;
  nested.text = "inner";
  msg_log_append(nested);
  EXPECT_EQ(panel_text("Finalize Stage Messages"), "Info: loaded\nWarning: careful [x] {y}\n  Error (20810): inner\n");
  // Written with the fit report.
  ASSERT_TRUE(wep_write_fitter_report());
  EXPECT_NE(get("top.fit.rpt").find("Finalize Stage Messages"), std::string::npos);
  EXPECT_NE(get("top.fit.rpt").find("Warning: careful [x] {y}"), std::string::npos);

  // Another stage starts its own panel; the first one stops collecting.
  const std::string finalize = panel_text("Finalize Stage Messages");
  ASSERT_TRUE(tarp_create_split_fit_message_report("plan"));
  msg_post_text(MSG_POST_TYPE_INFO, "planning");
  EXPECT_EQ(panel_text("Plan Stage Messages"), "Info: planning\n");
  EXPECT_EQ(panel_text("Finalize Stage Messages"), finalize);
  // A new report of the same stage starts empty.
  ASSERT_TRUE(tarp_create_split_fit_message_report("plan"));
  EXPECT_EQ(panel_text("Plan Stage Messages"), "");

  // Only the newest lines are kept.
  for (size_t i = 0; i < 2 * TARP_SPLIT_FIT_MESSAGES_KEPT + 5; ++i) msg_post_text(MSG_POST_TYPE_INFO, std::to_string(i));
  // With K for the kept count, 2K + 5 messages were posted. The panel may hold from K to 2K lines,
  // so it can be trimmed in batches and not on each message. Counting starts at 0, which makes 2K
  // + 4 the last number.
  const std::string kept = panel_text("Plan Stage Messages");
  EXPECT_LE(std::count(kept.begin(), kept.end(), '\n'), ptrdiff_t(2 * TARP_SPLIT_FIT_MESSAGES_KEPT));
  EXPECT_GE(std::count(kept.begin(), kept.end(), '\n'), ptrdiff_t(TARP_SPLIT_FIT_MESSAGES_KEPT));
  EXPECT_TRUE(kept.ends_with(std::to_string(2 * TARP_SPLIT_FIT_MESSAGES_KEPT + 4) + "\n"));

  // Closing the project ends the collection.
  EXPECT_TRUE(zhd_project_close());
  // Dropping the reports first means that a report created by the late message would show up in
  // the final check.
  WEP_REPORT::remove_all_reports();
  EXPECT_EQ(tarp_split_fit_message_stage(), "");
  msg_post_text(MSG_POST_TYPE_INFO, "after the close");
  EXPECT_TRUE(WEP_REPORT::get_all_reports().empty());
}
